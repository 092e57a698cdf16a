// The device model's polygon-list builder (PLBU): runs a GP job's PLBU command list. It keeps the
// builder's registers, loads the bin write positions from the tile-list pointer array, saves and
// restores registers through GPU memory, sorts the primitives of draw commands into the bin lists
// and, at the end of the list, closes every bin's list with an End of list command at its write
// position and stores the positions back into the pointer array, so that a continuation job of
// the same frame (which loads the array again) appends behind them.
//
// Commands (64 bits; bits 60-63 select):
//   0x1 register write (register 0x100-0x10F in bits 32-43), 0x2 load tile pointers (address in
//   bits 0-31, count - 1 in bits 32-43, bits 56-63 0x28), 0x3 bin stride, 0x5 end of list,
//   0x7 scissor, 0x8 render state and vertex base, 0x9 load register, 0xA store register,
//   0xD end of a save sequence, 0x0 draw.
//
// Draws. The model draws what the frame builder's quad writes: mode 0x2F in bits 48-55, the index
// count in bits 24-31 and every other bit 0. Each three 8-bit indices at register 0x101 make one
// quad, a parallelogram through the three vertices with the fourth corner v0 + v2 - v1. Vertices
// are 16 bytes (x, y, z, w as floats, window coordinates) at register 0x100 + index x 16; the
// register must equal the vertex base of the last render-state command. Other draw modes and
// fields, and values of registers 0x10A (0), 0x10B (0x200), 0x10E (0.0) and 0x10F (1.0) other
// than those at a draw, are refused as unmodelled.
//
// Binning. A quad is binned into every bin holding a tile that its pixel bounding box shares
// with the scissor box (open until the first scissor command), the viewport (pixels whose centres lie in [left, right) x [top, bottom))
// and the tile grid (register 0x109). Pixels count as covered when their centre lies strictly
// inside, as the PP model rasterises, so the box is tight. The PP draws whole tiles, so scissor
// and viewport are honoured at tile granularity only: a box edge that cuts a primitive inside a
// tile is refused as unmodelled. Quads without area and quads outside the box are dropped. Bins
// follow the PP's bin grid: tile (x, y) is in bin (y >> scale_y) x stride + (x >> scale_x), the
// scales from register 0x10C; the bin stride command must match the grid.
//
// Bin lists (8-byte commands, low word then high word, as the PP model reads them):
//   Render state and vertex base   RSW address >> 3,   0x80000000 | vertex base >> 6
//   Quad                            i0 | i1 << 17,       0x20000000 | i2 << 2 | i1 >> 15
//   Branch                          0xE0000002 | addr >> 3, 0xB0000000
//   End of list                     0,                   0xBC000000
// The state command precedes a bin's first quad in each job and every change of state. Lists grow
// in 512-byte blocks (the tile lists' bin slots): when a block has no room left for the command
// and a closing command, the list branches to a new 512-byte block taken from the tile heap
// (register 0x103, the next free address, up to register 0x104). A full heap fails the job with
// VORA_JOB_STATUS_END_OOM: heap growth through a stall is not modelled.
#ifndef VORA_SIM_PLBU_H
#define VORA_SIM_PLBU_H

#include <string>
#include <vector>

#include "base/vora_uku_records.h"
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
    u64 primitives = 0;         /* quads binned into at least one bin */
    bool ended = false;         /* an end-of-list command ran */
};

/* Runs the PLBU command list from start to end in the kernel model's GPU memory. */
PlbuReport run_plbu(Kernel &kernel, u32 start, u32 end);

/* The kernel model's GP executor: runs the job's PLBU list and leaves in *heap_current_addr the
 * heap address the list reached; failures are described on standard error. */
u32 execute_gp_job(const _vora_uk_gp_start_job_s &job, u32 *heap_current_addr);

/* Makes the kernel model execute GP jobs' PLBU lists with this model. */
void install_plbu_model();

} // namespace plbu
} // namespace vora_sim

#endif
