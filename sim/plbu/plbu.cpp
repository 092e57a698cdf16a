// The device model's polygon-list builder.
#include "sim/plbu/plbu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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
// Closing command, 8 bytes long. append_quad keeps that much room free behind what it appends, so
// end_lists can write this without needing a new block.
constexpr u32 kEndOfList[2] = {0u, 0xBC000000u};
// Has to stay a power of two, because append_quad uses kBlockBytes - 1 as a mask to find block
// boundaries.
constexpr u32 kBlockBytes = 512;
// Cannot equal a real state: command 0x8 accepts only a render state address and a vertex base
// whose low six bits are zero, so the first quad in a bin is preceded by its state.
constexpr u64 kNoState = ~0ull;

constexpr u32 kRegVertices = 0x100;
constexpr u32 kRegIndices = 0x101;
constexpr u32 kRegHeapNext = 0x103;
constexpr u32 kRegHeapEnd = 0x104;
// First of four consecutive registers, 0x105 to 0x108, that clip_box copies out together as
// floats.
constexpr u32 kRegViewportTop = 0x105;
constexpr u32 kRegTileGrid = 0x109;
constexpr u32 kRegListConfig = 0x10C;

/* Register values a draw needs, since the model gives them no meaning of its own. */
struct FixedRegister {
    u32 reg;
    u32 value;
};
constexpr FixedRegister kDrawRegisters[] = {{0x10A, 0}, {0x10B, 0x200}, {0x10E, 0}, {0x10F, 0x3F800000u}};

/* Inclusive pixel rectangle. */
struct Rect {
    // Both ends belong to the rectangle, so a single pixel has x0 == x1. Signed, because quads and
    // viewports may start left of or above pixel 0.
    s64 x0, y0, x1, y1;
    bool empty() const { return x0 > x1 || y0 > y1; }
};

// Disjoint inputs give a rectangle whose start exceeds its end, which empty() detects: 0..15 and
// 32..47 give 32..15.
Rect intersect(const Rect &a, const Rect &b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

/* The tile and bin grids a draw is binned into. */
struct Grid {
    u32 tiles_x, tiles_y;
    u32 scale_x, scale_y;
    u32 bins_x, bins_y;
};

/* Bounds a finite coordinate well inside the s64 range before it is rounded. */
double bounded(double v) { return std::min(std::max(v, -16777216.0), 16777216.0); }

// Runs one PLBU job. run() feeds commands to execute(), which updates registers and state until a
// draw bins its quads or an end command closes the lists. Bin positions advance in r_.bins and
// reach GPU memory only through end_lists(), so a later job continues the lists by loading the
// same pointer array. Use a new Builder for each job, since nothing here is cleared between runs.
class Builder {
public:
    explicit Builder(Kernel &kernel) : kernel_(kernel) { r_.status = VORA_JOB_STATUS_END_SUCCESS; }

    // Stops at the first failing command or at the end command, and r_.commands counts that
    // command too. A complete list without an end command returns success with ended left false,
    // and its write positions are not stored.
    PlbuReport run(u32 start, u32 end)
    {
        GpCommandWalk walk = walk_gp_command_list(kernel_, start, end);
        for (u64 cmd : walk.commands) {
            ++r_.commands;
            if (!execute(cmd) || r_.ended) return r_;
        }
        // Checked after the loop, so commands found before the break still take effect, and an
        // earlier failure or end command decides the result instead.
        if (!walk.complete) fail(VORA_JOB_STATUS_END_SEG_FAULT, "the PLBU command list leaves GPU memory or does not end");
        return r_;
    }

private:
    Kernel &kernel_;
    PlbuReport r_;
    bool pointers_loaded_ = false;
    // Where the write positions were loaded from; end_lists stores them back to the same place.
    u32 pointer_array_ = 0;
    bool has_state_ = false;
    bool has_scissor_ = false; /* the box is open until the first scissor command */
    u32 rsw_ = 0;
    u32 vertex_base_ = 0;
    // Runs parallel to r_.bins: a pointer load sizes both, and both are indexed by bin number.
    std::vector<u64> bin_state_; /* the state each bin's list last received in this job */

    // Returns false so that callers can fail and leave in one statement. They stop on false
    // without calling fail again, so the first error is the one reported.
    bool fail(u32 status, const std::string &what)
    {
        r_.status = status;
        r_.error = what;
        return false;
    }

    // Does no range check. Numbers taken from a command must be tested against 0x100..0x10F first,
    // as the register write and transfer cases do.
    u32 &reg(u32 number) { return r_.registers[number - kFirstRegister]; }

    static std::string hex(u64 cmd) { return fmt("0x%016llX", static_cast<unsigned long long>(cmd)); }

    // The top four bits select the command, the low word is its value and bits 32 to 43 name a
    // register. For example, 0x1000010B00000200 has selector 1, number 0x10B and value 0x200, so
    // it stores 0x200 in register 0x10B.
    bool execute(u64 cmd)
    {
        u32 value = static_cast<u32>(cmd);
        u32 high = static_cast<u32>(cmd >> 32);
        u32 number = high & 0xFFFu;
        switch (high >> 28) {
        case 0x1:
            if ((high & 0x0FFFF000u) != 0 || number < kFirstRegister || number >= kFirstRegister + kRegisterCount) {
                return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, "register write " + hex(cmd));
            }
            reg(number) = value;
            return true;
        case 0x2: {
            if ((high >> 24) != 0x28u || (value & 0xFu) != 0) {
                return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, "load tile pointers " + hex(cmd));
            }
            // The field holds the count minus one: 0x12B loads 300 pointers, and 0 loads one.
            u32 count = (high & 0xFFFu) + 1u;
            r_.bins.assign(count, 0);
            if (!kernel_.gpu_read(value, r_.bins.data(), count * sizeof(u32))) {
                return fail(VORA_JOB_STATUS_END_SEG_FAULT, fmt("tile pointer array at 0x%08X lies outside GPU memory", value));
            }
            pointers_loaded_ = true;
            pointer_array_ = value;
            // Newly loaded lists count as having no state, so each bin gets the render state again
            // before its next quad.
            bin_state_.assign(count, kNoState);
            return true;
        }
        case 0x3:
            r_.bin_stride = value & 0xFFu;
            return true;
        case 0x5:
            return end_lists();
        case 0x7:
            // The four 15-bit fields are inclusive pixel bounds in the order top, bottom, left,
            // right, as clip_box reads them.
            has_scissor_ = true;
            r_.scissor[0] = static_cast<u32>(cmd & 0x7FFFu);
            r_.scissor[1] = static_cast<u32>((cmd >> 15) & 0x7FFFu);
            r_.scissor[2] = static_cast<u32>((cmd >> 30) & 0x7FFFu);
            r_.scissor[3] = static_cast<u32>((cmd >> 45) & 0x7FFFu);
            return true;
        case 0x8:
            if ((high & 3u) != 0 || (value & 0x3Fu) != 0) {
                return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, "render state and vertex base " + hex(cmd));
            }
            has_state_ = true;
            rsw_ = value;
            // Bits 2 to 27 of the high word carry the base divided by 64. A high word of
            // 0x80001004 gives 0x401, and shifting that left by 6 gives base 0x00010040.
            vertex_base_ = ((high >> 2) & 0x3FFFFFFu) << 6;
            return true;
        case 0x9:
        case 0xA: {
            if (number < kFirstRegister || number >= kFirstRegister + kRegisterCount) {
                return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, "register transfer " + hex(cmd));
            }
            // Points at the register itself, so 0x9 loads it from memory in place and 0xA stores
            // its current value to memory.
            u32 *slot = &reg(number);
            bool ok = (high >> 28) == 0x9 ? kernel_.gpu_read(value, slot, 4) : kernel_.gpu_write(value, slot, 4);
            if (!ok) return fail(VORA_JOB_STATUS_END_SEG_FAULT, fmt("register transfer at 0x%08X lies outside GPU memory", value));
            return true;
        }
        case 0xD:
            if (cmd != 0xD000000000000000ull) return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, "command " + hex(cmd));
            return true;
        case 0x0:
            return draw(cmd);
        default:
            return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, "unknown PLBU command " + hex(cmd));
        }
    }

    /* Closes every bin's list and stores the write positions for the frame's next job. */
    bool end_lists()
    {
        // The position is not moved past the closing command. A later job that loads the pointers
        // overwrites it with its first command, which continues the list.
        for (size_t i = 0; i < r_.bins.size(); ++i) {
            u32 at = r_.bins[i];
            if (!kernel_.gpu_write(at, kEndOfList, sizeof kEndOfList)) {
                return fail(VORA_JOB_STATUS_END_SEG_FAULT, fmt("bin list at 0x%08X lies outside GPU memory", at));
            }
        }
        if (pointers_loaded_ && !kernel_.gpu_write(pointer_array_, r_.bins.data(), r_.bins.size() * sizeof(u32))) {
            return fail(VORA_JOB_STATUS_END_SEG_FAULT, fmt("tile pointer array at 0x%08X lies outside GPU memory", pointer_array_));
        }
        r_.ended = true;
        return true;
    }

    // Mode sits in bits 48 to 55 and the index count in bits 24 to 31: 0x002F000006000000 is mode
    // 0x2F with 6 indices, hence two quads. Malformed input ends as an illegal job, while
    // well-formed input the model does not support ends with the unknown-error status.
    bool draw(u64 cmd)
    {
        u32 mode = static_cast<u32>(cmd >> 48) & 0xFFu;
        u32 count = static_cast<u32>(cmd >> 24) & 0xFFu;
        if (mode != 0x2F) return fail(VORA_JOB_STATUS_END_UNKNOWN_ERR, fmt("draw mode 0x%02X is not modelled", mode));
        if ((cmd & ~(0xFFull << 48 | 0xFFull << 24)) != 0) {
            return fail(VORA_JOB_STATUS_END_UNKNOWN_ERR, "draw command " + hex(cmd) + ": fields besides mode and count are not modelled");
        }
        // A quad takes three indices; bin_quad derives the fourth corner. The 8-bit count allows
        // at most 255 indices, which is the size of the buffer below.
        if (count % 3 != 0) return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, fmt("quad draw of %u indices", count));
        if (!pointers_loaded_) return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, "draw before the tile pointers are loaded");
        if (!has_state_) return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, "draw before a render state and vertex base command");
        for (const FixedRegister &f : kDrawRegisters) {
            if (reg(f.reg) != f.value) {
                return fail(VORA_JOB_STATUS_END_UNKNOWN_ERR,
                            fmt("register 0x%03X = 0x%08X at a draw is not modelled", f.reg, reg(f.reg)));
            }
        }
        // Binning reads vertices through the register, while the bin lists carry vertex_base_.
        // Unless the two agree, a quad would be binned from other vertices than the ones its list
        // names.
        if (reg(kRegVertices) != vertex_base_) {
            return fail(VORA_JOB_STATUS_END_UNKNOWN_ERR, fmt("vertex address 0x%08X apart from the vertex base 0x%08X is not modelled",
                                                             reg(kRegVertices), vertex_base_));
        }
        Grid g;
        Rect clip;
        // grid must come first, because clip_box needs the tile counts. Both have already recorded
        // the error when they return false.
        if (!grid(&g) || !clip_box(g, &clip)) return false;
        u8 indices[255];
        // A count of zero is valid: the state checks still apply, but no index is read and nothing
        // is drawn.
        if (count > 0 && !kernel_.gpu_read(reg(kRegIndices), indices, count)) {
            return fail(VORA_JOB_STATUS_END_SEG_FAULT, fmt("index array at 0x%08X lies outside GPU memory", reg(kRegIndices)));
        }
        for (u32 q = 0; q < count; q += 3) {
            // A failure here does not undo quads already appended, and the job ends without
            // closing its lists.
            if (!bin_quad(&indices[q], g, clip)) return false;
        }
        return true;
    }

    // Each tile count is stored minus one, and bins round up to cover partial groups. Word
    // 0x18000E00 means 25 x 15 tiles; with both scales at 1 that makes 13 x 8 bins, so the stride
    // must be 13 and at least 104 pointers must be loaded.
    bool grid(Grid *g)
    {
        u32 word = reg(kRegTileGrid);
        if ((word & 0x00FF00FFu) != 0) return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, fmt("tile grid word 0x%08X", word));
        g->tiles_x = (word >> 24) + 1u;
        g->tiles_y = ((word >> 8) & 0xFFu) + 1u;
        u32 config = reg(kRegListConfig);
        g->scale_x = config & 0x3Fu;
        g->scale_y = (config >> 16) & 0x3Fu;
        if (g->scale_x >= 16 || g->scale_y >= 16) {
            return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, fmt("binning scales %u, %u", g->scale_x, g->scale_y));
        }
        g->bins_x = (g->tiles_x + (1u << g->scale_x) - 1u) >> g->scale_x;
        g->bins_y = (g->tiles_y + (1u << g->scale_y) - 1u) >> g->scale_y;
        // The stride command keeps only eight bits, so a row of 256 bins matches stride 0.
        if ((g->bins_x & 0xFFu) != r_.bin_stride) {
            return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB,
                        fmt("bin stride %u does not match the %u bins of a row", r_.bin_stride, g->bins_x));
        }
        // Together with the clip to the tile grid, this keeps the bin numbers computed in bin_quad
        // inside r_.bins and bin_state_.
        if (static_cast<size_t>(g->bins_x) * g->bins_y > r_.bins.size()) {
            return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB,
                        fmt("%u x %u bins but %zu tile pointers loaded", g->bins_x, g->bins_y, r_.bins.size()));
        }
        return true;
    }

    /* The pixels a draw may touch: scissor box, viewport and tile grid together. */
    bool clip_box(const Grid &g, Rect *clip)
    {
        float vp[4]; /* top, bottom, left, right */
        std::memcpy(vp, &reg(kRegViewportTop), sizeof vp);
        for (float f : vp) {
            if (!std::isfinite(f)) return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, "viewport with a non-finite edge");
        }
        // A pixel belongs to the viewport when its centre lies at or after the left or top edge
        // and before the right or bottom one. Edges 0 and 400 give pixels 0 to 399.
        Rect viewport = {static_cast<s64>(std::ceil(bounded(vp[2] - 0.5))), static_cast<s64>(std::ceil(bounded(vp[0] - 0.5))),
                         static_cast<s64>(std::ceil(bounded(vp[3] - 0.5))) - 1, static_cast<s64>(std::ceil(bounded(vp[1] - 0.5))) - 1};
        Rect tiles = {0, 0, static_cast<s64>(g.tiles_x) * 16 - 1, static_cast<s64>(g.tiles_y) * 16 - 1};
        *clip = intersect(viewport, tiles);
        // Reorders the scissor's top, bottom, left, right into the rectangle's left, top, right,
        // bottom.
        if (has_scissor_) *clip = intersect(*clip, Rect{r_.scissor[2], r_.scissor[0], r_.scissor[3], r_.scissor[1]});
        return true;
    }

    // Computes the pixels a quad may cover, clips them and appends the quad to each bin they
    // touch. Quads without area or wholly clipped away are skipped as success and not counted.
    bool bin_quad(const u8 *index, const Grid &g, const Rect &clip)
    {
        double x[4], y[4];
        for (int i = 0; i < 3; ++i) {
            float v[4];
            u32 address = reg(kRegVertices) + index[i] * 16u;
            // A vertex is 16 bytes. The first comparison catches an address that wrapped past the
            // top of the 32-bit range.
            if (address < reg(kRegVertices) || !kernel_.gpu_read(address, v, sizeof v)) {
                return fail(VORA_JOB_STATUS_END_SEG_FAULT, fmt("vertex %u at 0x%08X lies outside GPU memory", index[i], address));
            }
            for (float c : v) {
                if (!std::isfinite(c)) return fail(VORA_JOB_STATUS_END_ILLEGAL_JOB, fmt("vertex %u with a non-finite coordinate", index[i]));
            }
            x[i] = v[0];
            y[i] = v[1];
        }
        // Completes a parallelogram in which the second vertex is the corner opposite the derived
        // one: (0,0), (16,0), (16,16) give (0,16).
        x[3] = x[0] + x[2] - x[1];
        y[3] = y[0] + y[2] - y[1];
        // Zero cross product: the three corners lie on one line, so the quad has no area.
        if ((x[0] - x[1]) * (y[2] - y[1]) - (x[2] - x[1]) * (y[0] - y[1]) == 0.0) return true;
        double min_x = *std::min_element(x, x + 4), max_x = *std::max_element(x, x + 4);
        double min_y = *std::min_element(y, y + 4), max_y = *std::max_element(y, y + 4);
        /* Pixels whose centre lies strictly between the extremes. */
        Rect box = {static_cast<s64>(std::floor(bounded(min_x - 0.5))) + 1, static_cast<s64>(std::floor(bounded(min_y - 0.5))) + 1,
                    static_cast<s64>(std::ceil(bounded(max_x - 0.5))) - 1, static_cast<s64>(std::ceil(bounded(max_y - 0.5))) - 1};
        Rect in = intersect(box, clip);
        if (box.empty() || in.empty()) return true;
        // The list entry records no clip edge, so an edge that shortens the box is accepted only
        // on a 16-pixel tile border. For a box of 0..31, clipping to 0..15 passes, while 0..20
        // fails because 21 is not a multiple of 16.
        bool cut = (in.x0 > box.x0 && in.x0 % 16 != 0) || (in.y0 > box.y0 && in.y0 % 16 != 0) ||
                   (in.x1 < box.x1 && (in.x1 + 1) % 16 != 0) || (in.y1 < box.y1 && (in.y1 + 1) % 16 != 0);
        if (cut) {
            return fail(VORA_JOB_STATUS_END_UNKNOWN_ERR,
                        fmt("a scissor or viewport edge inside a tile cuts the quad of pixels (%lld, %lld)-(%lld, %lld): not modelled",
                            static_cast<long long>(box.x0), static_cast<long long>(box.y0), static_cast<long long>(box.x1),
                            static_cast<long long>(box.y1)));
        }
        ++r_.primitives;
        // The second index starts at bit 17 of the first word and would spill into the second; the
        // third starts at bit 2 of the second word. Indices 0, 1, 2 pack to 0x00020000 and
        // 0x20000008.
        u32 quad[2] = {index[0] | static_cast<u32>(index[1]) << 17, 0x20000000u | static_cast<u32>(index[2]) << 2 | index[1] >> 15};
        // Pixel to tile to bin: at scale 1, pixel 40 is in tile 2 and bin 1. The range comes from
        // the bounding box, so a slanted quad also enters bins that only its box touches.
        u32 bx0 = static_cast<u32>(in.x0 / 16) >> g.scale_x, bx1 = static_cast<u32>(in.x1 / 16) >> g.scale_x;
        u32 by0 = static_cast<u32>(in.y0 / 16) >> g.scale_y, by1 = static_cast<u32>(in.y1 / 16) >> g.scale_y;
        for (u32 by = by0; by <= by1; ++by) {
            for (u32 bx = bx0; bx <= bx1; ++bx) {
                if (!append_quad(by * g.bins_x + bx, quad)) return false;
            }
        }
        return true;
    }

    /* Appends a quad to a bin's list, preceded by the render state when the bin lacks it. */
    bool append_quad(u32 bin, const u32 quad[2])
    {
        u64 state = static_cast<u64>(rsw_) << 32 | vertex_base_;
        u32 words[4];
        u32 n = 0;
        // Decided before any change of block. The branch continues the same list, so a new block
        // does not need the state repeated.
        if (bin_state_[bin] != state) {
            words[n++] = rsw_ >> 3;
            words[n++] = 0x80000000u | vertex_base_ >> 6;
        }
        words[n++] = quad[0];
        words[n++] = quad[1];
        u32 bytes = n * 4u;
        u32 at = r_.bins[bin];
        // The next 512-byte boundary above the position, in 64 bits so that the last block of the
        // address space does not wrap. At offset 0x1F0 a bare quad fits exactly (496 + 8 + 8 =
        // 512), but one with state needs 520 and moves to a new block.
        u64 block_end = (static_cast<u64>(at) | (kBlockBytes - 1u)) + 1u;
        if (at + static_cast<u64>(bytes) + 8u > block_end) {
            /* No room for the commands and a closing command: continue in a block from the heap. */
            u64 block = (static_cast<u64>(reg(kRegHeapNext)) + kBlockBytes - 1u) & ~static_cast<u64>(kBlockBytes - 1u);
            // The heap position is rounded up to a whole block, which must end at or before the
            // heap end. From 0x10010 the block is 0x10200, so the end must be at least 0x10400.
            if (block + kBlockBytes > reg(kRegHeapEnd)) {
                return fail(VORA_JOB_STATUS_END_OOM, fmt("the tile heap is full at 0x%08X (end 0x%08X); heap growth is not modelled",
                                                         reg(kRegHeapNext), reg(kRegHeapEnd)));
            }
            u32 next = static_cast<u32>(block);
            // The branch fills the 8 bytes reserved in the old block and holds the new address
            // divided by 8: block 0x10200 gives the word 0xE0002042.
            u32 branch[2] = {0xE0000002u | ((next >> 3) & 0x1FFFFFFCu), 0xB0000000u};
            if (!kernel_.gpu_write(at, branch, sizeof branch)) {
                return fail(VORA_JOB_STATUS_END_SEG_FAULT, fmt("bin list at 0x%08X lies outside GPU memory", at));
            }
            // Bins share this register, so the next block for any bin starts behind this one.
            // execute_gp_job later reports it as the heap position.
            reg(kRegHeapNext) = next + kBlockBytes;
            at = next;
        }
        if (!kernel_.gpu_write(at, words, bytes)) {
            return fail(VORA_JOB_STATUS_END_SEG_FAULT, fmt("bin list at 0x%08X lies outside GPU memory", at));
        }
        // Position and state change only after the write succeeded, so they describe what is
        // really in the list.
        r_.bins[bin] = at + bytes;
        bin_state_[bin] = state;
        return true;
    }
};

} // namespace

PlbuReport run_plbu(Kernel &kernel, u32 start, u32 end)
{
    Builder builder(kernel);
    return builder.run(start, end);
}

// Frame registers 2 and 3 bound the command list. An empty list succeeds and leaves the heap
// address as it was; a failed job still reports how far the heap register had moved.
u32 execute_gp_job(const _vora_uk_gp_start_job_s &job, u32 *heap_current_addr)
{
    u32 start = job.frame_registers[2], end = job.frame_registers[3];
    if (start == end) return VORA_JOB_STATUS_END_SUCCESS;
    PlbuReport r = run_plbu(Kernel::instance(), start, end);
    /* Register 0x103 holds the heap's next free address once the list has set it. */
    if (r.registers[kRegHeapNext - kFirstRegister] != 0) *heap_current_addr = r.registers[kRegHeapNext - kFirstRegister];
    if (!r.error.empty()) std::fprintf(stderr, "vora plbu model: job failed (status 0x%X): %s\n", r.status, r.error.c_str());
    return r.status;
}

// Registers with the same Kernel instance that execute_gp_job reads and writes through, so jobs
// and their lists share one GPU memory.
void install_plbu_model() { Kernel::instance().set_gp_executor(execute_gp_job); }

} // namespace plbu
} // namespace vora_sim
