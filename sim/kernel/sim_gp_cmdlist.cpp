// The geometry processor's walk over a command list.
#include "sim/kernel/sim_gp_cmdlist.h"

namespace vora_sim {

// Collects the commands of a list by reading eight bytes at a time and moving to the target at
// each jump. Jumps count towards the step limit too, so a cycle made only of jumps still ends,
// with complete left false.
GpCommandWalk walk_gp_command_list(const Kernel &kernel, u32 start, u32 end, size_t max_commands)
{
    GpCommandWalk walk;
    walk.blocks.push_back(start);
    u32 address = start;
    size_t steps = 0;
    while (address != end && steps++ < max_commands) {
        u64 cmd = 0;
        if (!kernel.gpu_read(address, &cmd, sizeof(cmd))) return walk;
        if ((u32)(cmd >> 32) == kGpCmdJump) {
            address = (u32)cmd;
            walk.blocks.push_back(address);
            continue;
        }
        walk.commands.push_back(cmd);
        address += 8;
    }
    walk.complete = address == end;
    return walk;
}

} // namespace vora_sim
