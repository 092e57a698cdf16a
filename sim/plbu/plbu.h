// The device model's polygon-list builder (PLBU): runs a GP job's PLBU command list. It keeps the
// builder's registers, loads the bin pointers from the tile-list pointer array, saves and restores
// registers through GPU memory and, at the end of the list, closes every bin's list with an End of
// list command at the bin's write position, so the pixel processor finds each bin terminated.
// Binning of draws (the geometry processor's output) is not modelled yet: a draw command fails
// the job with a message rather than leaving its primitives out.
//
// Commands (64 bits; bits 60-63 select):
//   0x1 register write (register 0x100-0x10F in bits 32-43), 0x2 load tile pointers (address in
//   bits 0-31, count - 1 in bits 32-43, bits 56-63 0x28), 0x3 bin stride, 0x5 end of list,
//   0x7 scissor, 0x8 render state and vertex base, 0x9 load register, 0xA store register,
//   0xD end of a save sequence, 0x0 draw.
#ifndef VORA_SIM_PLBU_H
#define VORA_SIM_PLBU_H

#include <string>
#include <vector>

#include "base/os/linux/vora_uku_records.h"
#include "base/vora_types.h"

namespace vora_sim {

class Kernel;

namespace plbu {

struct PlbuReport {
    u32 status = 0;             /* a vora_job_completion_status value */
    std::string error;          /* why the job failed; empty on success */
    u32 registers[16] = {};     /* registers 0x100-0x10F at the end */
    std::vector<u32> bins;      /* each bin's write position at the end */
    u32 bin_stride = 0;
    u32 scissor[4] = {};        /* top, bottom, left, right */
    u64 commands = 0;
    bool ended = false;         /* an end-of-list command ran */
};

/* Runs the PLBU command list from start to end in the kernel model's GPU memory. */
PlbuReport run_plbu(Kernel &kernel, u32 start, u32 end);

/* The kernel model's GP executor: runs the job's PLBU list; failures are described on standard
 * error. */
u32 execute_gp_job(const _vora_uk_gp_start_job_s &job);

/* Makes the kernel model execute GP jobs' PLBU lists with this model. */
void install_plbu_model();

} // namespace plbu
} // namespace vora_sim

#endif
