// The geometry processor's walk over a command list in GPU memory: from the start address to the
// end address, following jump commands from one block to the next.
#ifndef VORA_SIM_GP_CMDLIST_H
#define VORA_SIM_GP_CMDLIST_H

#include <vector>

#include "sim/kernel/sim_kernel.h"

namespace vora_sim {

/* Upper word of a jump command; its lower word is the target address. */
constexpr u32 kGpCmdJump = 0xF0000000u;

struct GpCommandWalk {
    std::vector<u64> commands; /* every command other than the jumps, in execution order */
    std::vector<u32> blocks;   /* start address of every block entered, the first one included */
    bool complete = false;     /* the walk reached the end address */
};

/* Reads the list through the device view of GPU memory. Stops at the end address, at an address
 * no mapping covers, or after max_commands commands (a list that loops never ends). */
GpCommandWalk walk_gp_command_list(const Kernel &kernel, u32 start, u32 end, size_t max_commands = 1u << 20);

} // namespace vora_sim

#endif
