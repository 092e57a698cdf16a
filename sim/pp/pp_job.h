// The device model's pixel processor: runs one PP job from its register image. It walks each
// core's tile list, clears the 16x16 tile buffer from the clear registers, rasterises the
// triangles of the list, runs the fragment shader of their render state for every covered pixel
// and writes finished tiles back through the three write-back units.
//
// Tile list commands (8 bytes: low word, high word):
//   Set tile        0,                    0xB8000000 | y << 8 | x
//   Branch          0xE0000002 | addr>>3, 0xB0000000   (reading continues at addr)
//   End of list     0,                    0xBC000000
//   Render state    RSW address >> 3,     0x80000000 | vertex base >> 6
//   Triangle        i0 | i1 << 17,        r << 19 | i2 << 2 | i1 >> 15
//   Quad            i0 | i1 << 17,        0x20000000 | r << 19 | i2 << 2 | i1 >> 15
// A primitive takes its vertices i0, i1 and i2 (four floats x, y, z, w each, window coordinates,
// 16 bytes apart) from the vertex base and its render state word from the render state base +
// r x 64. Each tile starts with the bases of REND_VERTEX_BASE and REND_RSW_BASE; a render state
// command replaces them. The base-driver test kit's polygon (0x00020000, 0x00080008) is thus the
// triangle 0, 1, 2 with render state 1, a projob's (0x00020000, 0x20000008) and the polygon-list
// builder's quads the quad 0, 1, 2 with the state command's render state. A quad is the
// parallelogram v0, v1, v2, v0 + v2 - v1. Any other command is an error.
//
// A pixel is covered when its centre lies strictly inside the primitive. Pixels are shaded by
// quads of 2x2 (uncovered pixels of a quad run as helpers, so derivatives and implicit levels of
// detail see their neighbours). The fragment's colour is register 0 at the end of its shader and
// replaces the tile buffer's colour. The shader's textures come from the render state's texture
// descriptor table (word 12 bits 4-31, count in word 13 bits 14-27). Varyings: without a varying
// stream (word 10 and word 13 bits 0-5 zero) the shader reads none; the one layout modelled is
// the readback's (word 10 = 1, word 13 bits 0-5 = 0x21): two floats per vertex, 8 bytes apart
// from the address in word 15 bits 4-31, read as varying components 0 and 1 and interpolated
// linearly in the window (vertices of different w are refused). Render state beyond these, the
// shader address, its first-instruction length and the colour write enables is not modelled yet
// (no blending, depth or stencil tests or writes, no uniforms); state the model cannot honour
// makes the job fail with a message rather than render something else.
#ifndef VORA_SIM_PP_JOB_H
#define VORA_SIM_PP_JOB_H

#include <cstddef>
#include <string>

#include "base/vora_uku_records.h"
#include "base/vora_types.h"

namespace vora_sim {
namespace pp {

/* The device view of GPU memory. */
class GpuMemory {
public:
    virtual ~GpuMemory() = default;
    virtual bool read(u32 address, void *dst, size_t size) = 0;
    virtual bool write(u32 address, const void *src, size_t size) = 0;
};

/* A job's registers as one core sees them. */
struct PpJobRegisters {
    u32 frame[_VORA_PP_FRAME_REGISTERS] = {};
    u32 wb[3][_VORA_PP_WB_REGISTERS] = {};
    /* Without a tile-list address (REND_LIST_ADDR 0) and with a bin-list address in dlbu[0], the
     * core walks the tile grid itself: dlbu[1] holds the grid size minus 1 (x bits 0-15, y bits
     * 16-31), dlbu[2] the binning scales (x bits 0-5, y bits 16-21) and the bin slot size 128 <<
     * bits 28-29. Each tile renders its bin's list (triangles, branches, ended by End of list);
     * core `core` of `cores` takes every cores-th tile in row-major order. */
    u32 dlbu[_VORA_DLBU_REGISTERS] = {};
    u32 core = 0;
    u32 cores = 1;
};

struct PpJobReport {
    u32 status = 0;          /* a vora_job_completion_status value */
    std::string error;       /* why the job failed; empty on success */
    u64 tiles = 0;
    u64 triangles = 0;
    u64 fragments = 0;       /* shader runs */
};

/* Runs one core's part of a job. */
PpJobReport run_pp_core(const PpJobRegisters &regs, GpuMemory &mem);

/* Runs every core of a job record as the kernel receives it (core k > 0 takes its tile-list
 * address from frame_registers_addr_frame[k - 1]). */
PpJobReport run_pp_job(const _vora_uk_pp_start_job_s &job, GpuMemory &mem);

/* The kernel model's PP executor: runs the job on the model's GPU memory and returns its
 * completion status; a failure is also described on standard error. */
u32 execute_pp_job(const _vora_uk_pp_start_job_s &job);

/* Makes the kernel model execute PP jobs with this model. */
void install_pp_model();

} // namespace pp
} // namespace vora_sim

#endif
