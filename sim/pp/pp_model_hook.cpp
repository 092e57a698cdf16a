// Connects the pixel-processor model to the kernel model: started PP jobs run on the model's GPU
// memory from the kernel model's thread.
#include <cstdio>

#include "sim/kernel/sim_kernel.h"
#include "sim/pp/pp_job.h"

namespace vora_sim {
namespace pp {

namespace {

class KernelMemory : public GpuMemory {
public:
    bool read(u32 address, void *dst, size_t size) override { return Kernel::instance().gpu_read(address, dst, size); }
    bool write(u32 address, const void *src, size_t size) override { return Kernel::instance().gpu_write(address, src, size); }
};

} // namespace

u32 execute_pp_job(const _vora_uk_pp_start_job_s &job)
{
    KernelMemory mem;
    PpJobReport report = run_pp_job(job, mem);
    if (!report.error.empty()) std::fprintf(stderr, "vora pp model: job failed (status 0x%X): %s\n", report.status, report.error.c_str());
    return report.status;
}

void install_pp_model()
{
    Kernel::instance().set_pp_executor(execute_pp_job);
}

} // namespace pp
} // namespace vora_sim
