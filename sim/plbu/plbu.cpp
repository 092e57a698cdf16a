// The device model's polygon-list builder.
#include "sim/plbu/plbu.h"

#include <cstdio>

#include "base/vora_job_types.h"
#include "sim/kernel/sim_gp_cmdlist.h"
#include "sim/kernel/sim_kernel.h"
#include "sim/pp/pp_format.h"

namespace vora_sim {
namespace plbu {

namespace {

using pp::fmt;

constexpr u32 kFirstRegister = 0x100;
constexpr u32 kRegisterCount = 16;
constexpr u32 kEndOfList[2] = {0u, 0xBC000000u};

} // namespace

PlbuReport run_plbu(Kernel &kernel, u32 start, u32 end)
{
    PlbuReport r;
    r.status = VORA_JOB_STATUS_END_SUCCESS;
    auto fail = [&r](u32 status, const std::string &what) {
        r.status = status;
        r.error = what;
        return r;
    };
    GpCommandWalk walk = walk_gp_command_list(kernel, start, end);
    for (u64 cmd : walk.commands) {
        ++r.commands;
        u32 value = static_cast<u32>(cmd);
        u32 high = static_cast<u32>(cmd >> 32);
        u32 reg = high & 0xFFFu;
        switch (high >> 28) {
        case 0x1:
            if ((high & 0x0FFFF000u) != 0 || reg < kFirstRegister || reg >= kFirstRegister + kRegisterCount) {
                return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, fmt("register write 0x%016llX", static_cast<unsigned long long>(cmd)));
            }
            r.registers[reg - kFirstRegister] = value;
            break;
        case 0x2: {
            if ((high >> 24) != 0x28u || (value & 0xFu) != 0) {
                return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, fmt("load tile pointers 0x%016llX", static_cast<unsigned long long>(cmd)));
            }
            u32 count = (high & 0xFFFu) + 1u;
            r.bins.assign(count, 0);
            if (!kernel.gpu_read(value, r.bins.data(), count * sizeof(u32))) {
                return fail(VORA_JOB_STATUS_END_SEG_FAULT, fmt("tile pointer array at 0x%08X lies outside GPU memory", value));
            }
            break;
        }
        case 0x3:
            r.bin_stride = value & 0xFFu;
            break;
        case 0x5:
            for (u32 at : r.bins) {
                if (!kernel.gpu_write(at, kEndOfList, sizeof kEndOfList)) {
                    return fail(VORA_JOB_STATUS_END_SEG_FAULT, fmt("bin list at 0x%08X lies outside GPU memory", at));
                }
            }
            r.ended = true;
            return r;
        case 0x7:
            r.scissor[0] = static_cast<u32>(cmd & 0x7FFFu);
            r.scissor[1] = static_cast<u32>((cmd >> 15) & 0x7FFFu);
            r.scissor[2] = static_cast<u32>((cmd >> 30) & 0x7FFFu);
            r.scissor[3] = static_cast<u32>((cmd >> 45) & 0x7FFFu);
            break;
        case 0x8:
            break;
        case 0x9:
        case 0xA: {
            if (reg < kFirstRegister || reg >= kFirstRegister + kRegisterCount) {
                return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, fmt("register transfer 0x%016llX", static_cast<unsigned long long>(cmd)));
            }
            u32 *slot = &r.registers[reg - kFirstRegister];
            bool ok = (high >> 28) == 0x9 ? kernel.gpu_read(value, slot, 4) : kernel.gpu_write(value, slot, 4);
            if (!ok) return fail(VORA_JOB_STATUS_END_SEG_FAULT, fmt("register transfer at 0x%08X lies outside GPU memory", value));
            break;
        }
        case 0xD:
            if (cmd != 0xD000000000000000ull) {
                return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, fmt("command 0x%016llX", static_cast<unsigned long long>(cmd)));
            }
            break;
        case 0x0:
            return fail(VORA_JOB_STATUS_END_UNKNOWN_ERR, "binning of draw commands is not modelled");
        default:
            return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, fmt("unknown PLBU command 0x%016llX", static_cast<unsigned long long>(cmd)));
        }
    }
    if (!walk.complete) return fail(VORA_JOB_STATUS_END_SEG_FAULT, "the PLBU command list leaves GPU memory or does not end");
    return r;
}

u32 execute_gp_job(const _vora_uk_gp_start_job_s &job)
{
    u32 start = job.frame_registers[2], end = job.frame_registers[3];
    if (start == end) return VORA_JOB_STATUS_END_SUCCESS;
    PlbuReport r = run_plbu(Kernel::instance(), start, end);
    if (!r.error.empty()) std::fprintf(stderr, "vora plbu model: job failed (status 0x%X): %s\n", r.status, r.error.c_str());
    return r.status;
}

void install_plbu_model() { Kernel::instance().set_gp_executor(execute_gp_job); }

} // namespace plbu
} // namespace vora_sim
