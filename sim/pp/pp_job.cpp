// The device model's pixel processor: tile-list walk, rasterisation, shading and write-back.
#include "sim/pp/pp_job.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/vora_job_types.h"
#include "sim/pp/pp_format.h"
#include "sim/pp/pp_interp.h"

namespace vora_sim {
namespace pp {

namespace {

/* Frame register indices. */
enum : int {
    kRegListAddr = 0,
    kRegRswBase = 1,
    kRegVertexBase = 2,
    kRegFeatures = 3,
    kRegZClear = 4,
    kRegStencilClear = 5,
    // Without kFeatureFpTilebuffer this one word holds four bytes, component 0 lowest; with it,
    // this word and the next hold four half floats.
    kRegClear0 = 6,
    // write_back uses the low 14 bits of this and the next register as the last column and row
    // still written, so both limits are inclusive.
    kRegBBoxLeftRight = 10,
    kRegBBoxBottom = 11,
};

/* Write-back register indices (byte offset / 4). */
enum : int {
    kWbSource = 0,
    kWbAddr,
    kWbFormat,
    kWbAaFormat,
    kWbLayout,
    kWbScanline,
    kWbFlags,
    kWbMrtEnable,
    kWbMrtOffset,
    kWbTestEnable,
};

constexpr u32 kFeatureFpTilebuffer = 1;
constexpr u32 kFeatureOriginLowerLeft = 0x20;

constexpr u32 kSourceNone = 0;
constexpr u32 kSourceZStencil = 1;
constexpr u32 kSourceArgb = 2;

constexpr u32 kFlagDirtyBit = 1;
constexpr u32 kFlagBoundingBox = 2;
constexpr u32 kFlagSwapRedBlue = 4;

// Bounds the commands read from one list. Jumps count too, so a list that jumps back to itself
// ends in a fault instead of hanging the model.
constexpr u32 kTileListCommandLimit = 1u << 20;

// Kinds of failure, turned into job statuses by status_of. Unmodelled marks settings the model
// declines to simulate, as distinct from Illegal ones.
enum class Fault { None, Memory, Illegal, Unmodelled };

// Filled in by Core::fail; a kind still None after a run means success.
struct Failure {
    Fault kind = Fault::None;
    std::string what;
};

/* The 16x16 tile buffer. */
struct Tile {
    // Position in tiles, not pixels: tile 2 starts at pixel 32.
    u32 x = 0, y = 0;
    // Indexed row by row as y * 16 + x in all three arrays; the interleaved order of layout 2 is
    // applied only on write-back.
    float color[256][4];
    // 24-bit depth. Draws read depth and stencil but do not change them, so both hold their clear
    // values until write-back.
    u32 depth[256];
    u32 stencil[256];
};

/* Slot of pixel (x, y) inside a 16x16 block-interleaved tile. */
u32 block_slot(u32 x, u32 y)
{
    // Each bit pair of the slot comes from one bit of x and y: the low bit is x ^ y, the high bit
    // is y. For (3, 1), k = 0 gives 2 and k = 1 gives 4, so the slot is 6.
    u32 slot = 0;
    for (u32 k = 0; k < 4; ++k) {
        u32 xb = (x >> k) & 1u;
        u32 yb = (y >> k) & 1u;
        slot |= (xb ^ yb) << (2 * k);
        slot |= yb << (2 * k + 1);
    }
    return slot;
}

// Clamps to 0..1 and rounds to nearest: 0.5 in 5 bits is 0.5 * 31 + 0.5 = 16. The negated
// comparison also sends NaN to 0, which keeps it out of the integer conversion.
u32 unorm(float v, u32 bits)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return (1u << bits) - 1u;
    double scaled = static_cast<double>(v) * static_cast<double>((1u << bits) - 1u) + 0.5;
    return static_cast<u32>(scaled);
}

// Runs one core's share of a job. It keeps references to the registers, memory and report, so
// these must outlive it. Its methods return false once a fault is recorded, and callers pass that
// straight up.
class Core {
public:
    // The interpreter asks for instruction memory in words, hence the factor 4; the count is
    // widened before the multiplication so that it cannot wrap in 32 bits.
    Core(const PpJobRegisters &regs, GpuMemory &mem, PpJobReport &report)
        : regs_(regs), mem_(mem), report_(report),
          interp_([&mem](u32 address, u32 *dst, u32 count) { return mem.read(address, dst, static_cast<size_t>(count) * 4u); })
    {
    }

    // Renders from a tile list, or from bins when the list address is 0 and dlbu[0] is set. In a
    // tile list a tile reaches memory when the next one begins or the list ends. On a fault the
    // open tile is dropped, while tiles written earlier stay in memory.
    bool run(Failure *failure)
    {
        // Must come first, since fail() writes through this pointer.
        failure_ = failure;
        if (regs_.frame[kRegFeatures] & kFeatureOriginLowerLeft) {
            return fail(Fault::Unmodelled, "a lower-left origin is not modelled");
        }
        // Checked before any drawing, so a job with unsupported targets leaves memory untouched.
        if (!check_write_back_units()) return false;
        if (regs_.frame[kRegListAddr] == 0 && regs_.dlbu[0] != 0) return run_binned();
        u32 at = regs_.frame[kRegListAddr];
        bool tile_open = false;
        for (u32 n = 0;; ++n) {
            if (n >= kTileListCommandLimit) return fail(Fault::Illegal, "the tile list does not end");
            u32 cmd[2];
            if (!read(at, cmd, sizeof cmd, "tile list command")) return false;
            u32 low = cmd[0], high = cmd[1];
            // Begins a tile, with x in bits 0-7 and y in bits 8-15 of the high word: 0xB8000203 is
            // tile (3, 2).
            if (low == 0 && (high & 0xFFFF0000u) == 0xB8000000u) {
                // There is a single tile buffer, so the previous tile has to be written out before
                // begin_tile clears it.
                if (tile_open && !write_back()) return false;
                begin_tile(high & 0xFFu, (high >> 8) & 0xFFu);
                tile_open = true;
                at += 8;
            } else if (high == 0xB0000000u && (low & 0xE0000003u) == 0xE0000002u) {
                // A jump: the target is stored shifted right by 3, with its tag bits masked off. A
                // low word of 0xE0000402 leaves 0x400 and continues at 0x2000. Targets are
                // therefore multiples of 32.
                at = (low & 0x1FFFFFFCu) << 3;
            } else if (low == 0 && high == 0xBC000000u) {
                break;
            } else if (is_draw_command(high)) {
                // Draws need an open tile because begin_tile sets up the buffer and the base
                // addresses they use.
                if (!tile_open) return fail(Fault::Illegal, fmt("%s before any tile at 0x%08X", command_name(high), at));
                if (!draw_command(low, high)) return false;
                at += 8;
            } else {
                return fail(Fault::Illegal, fmt("unknown tile list command 0x%08X 0x%08X at 0x%08X", low, high, at));
            }
        }
        // The last tile has no following begin command to trigger its write-back.
        if (tile_open && !write_back()) return false;
        return true;
    }

private:
    /* Walks the tile grid and renders each tile from its bin's list. */
    bool run_binned()
    {
        const u32 *d = regs_.dlbu;
        // Both grid sizes are stored less one: 0x00040003 means 4 x 5 tiles.
        u32 tiles_x = (d[1] & 0xFFFFu) + 1u, tiles_y = (d[1] >> 16) + 1u;
        /* Tile coordinates are 8-bit: a larger grid cannot be rendered (and its tile count may
         * not even fit 32 bits). */
        if (tiles_x > 256 || tiles_y > 256) return fail(Fault::Illegal, fmt("a grid of %u x %u tiles", tiles_x, tiles_y));
        // Scales are powers of two: a bin covers 2^scale_x by 2^scale_y tiles. The fields can hold
        // up to 63, so the limit below also keeps the shifts within 32 bits.
        u32 scale_x = d[2] & 0x3Fu, scale_y = (d[2] >> 16) & 0x3Fu;
        u32 slot_bytes = 128u << ((d[2] >> 28) & 3u);
        if (scale_x >= 16 || scale_y >= 16) return fail(Fault::Illegal, fmt("binning scales %u, %u", scale_x, scale_y));
        // Rounds up so that a partly filled last column still gets a bin: 5 tiles at scale 1 need
        // 3 bins.
        u32 bins_x = (tiles_x + (1u << scale_x) - 1u) >> scale_x;
        // A count of 0 means one core; as a step it would keep the loop below from advancing.
        u32 cores = regs_.cores == 0 ? 1u : regs_.cores;
        // Cores share the grid by interleaving: with 4 cores, core 1 renders tiles 1, 5, 9 and so
        // on, counted along the rows.
        for (u32 i = regs_.core; i < tiles_x * tiles_y; i += cores) {
            u32 tx = i % tiles_x, ty = i / tiles_x;
            begin_tile(tx, ty);
            // With both scales 1 and 3 bins per row, tile (5, 3) uses bin (3 >> 1) * 3 + (5 >> 1)
            // = 5, which at 128 bytes per slot starts 640 bytes after d[0]. 64-bit arithmetic lets
            // the check below see an address that runs over.
            u64 bin = static_cast<u64>(ty >> scale_y) * bins_x + (tx >> scale_x);
            u64 at64 = d[0] + bin * slot_bytes;
            if (at64 >= 0x100000000ull) return fail(Fault::Memory, "bin list past the end of the address space");
            u32 at = static_cast<u32>(at64);
            for (u32 n = 0;; ++n) {
                if (n >= kTileListCommandLimit) return fail(Fault::Illegal, "a bin list does not end");
                u32 cmd[2];
                if (!read(at, cmd, sizeof cmd, "bin list command")) return false;
                // Bin lists carry no begin-tile command, as the position comes from the grid; one
                // found here is reported as unknown.
                if (cmd[0] == 0 && cmd[1] == 0xBC000000u) break;
                if (cmd[1] == 0xB0000000u && (cmd[0] & 0xE0000003u) == 0xE0000002u) {
                    at = (cmd[0] & 0x1FFFFFFCu) << 3;
                } else if (is_draw_command(cmd[1])) {
                    if (!draw_command(cmd[0], cmd[1])) return false;
                    at += 8;
                } else {
                    return fail(Fault::Illegal, fmt("unknown bin list command 0x%08X 0x%08X at 0x%08X", cmd[0], cmd[1], at));
                }
            }
            // Tiles with an empty bin are written too, so their clear values reach memory.
            if (!write_back()) return false;
        }
        return true;
    }

    const PpJobRegisters &regs_;
    GpuMemory &mem_;
    PpJobReport &report_;
    Interpreter interp_;
    Failure *failure_ = nullptr;
    Tile tile_;
    u32 rsw_base_ = 0;    /* render state base and vertex base of the tile's draws */
    u32 vertex_base_ = 0;

    // Returns false so that callers can record a fault and leave in one statement. It overwrites
    // any earlier fault, so a caller must return at once and not carry on.
    bool fail(Fault kind, const std::string &what)
    {
        failure_->kind = kind;
        failure_->what = what;
        return false;
    }

    bool read(u32 address, void *dst, size_t size, const char *what)
    {
        if (mem_.read(address, dst, size)) return true;
        return fail(Fault::Memory, fmt("%s at 0x%08X lies outside GPU memory", what, address));
    }

    bool write(u32 address, const void *src, size_t size)
    {
        if (mem_.write(address, src, size)) return true;
        return fail(Fault::Memory, fmt("write-back to 0x%08X lies outside GPU memory", address));
    }

    // Rejects settings that the later steps do not handle. pack and write_back rely on this: they
    // treat any layout other than 0 as 2 and let the last format of each source fall into a
    // default case. A format or layout accepted here needs its own case there.
    bool check_write_back_units()
    {
        for (int u = 0; u < 3; ++u) {
            const u32 *wb = regs_.wb[u];
            u32 source = wb[kWbSource];
            if (source == kSourceNone) continue;
            if (source != kSourceArgb && source != kSourceZStencil) {
                /* The source field holds 0-3; 3 names a source the model does not give a meaning to. */
                if (source == 3) return fail(Fault::Unmodelled, fmt("write-back unit %d: source 3 is not modelled", u));
                return fail(Fault::Illegal, fmt("write-back unit %d: unknown source %u", u, source));
            }
            if (wb[kWbAaFormat] != 0) return fail(Fault::Unmodelled, fmt("write-back unit %d: downsampling is not modelled", u));
            if (wb[kWbLayout] == 1) return fail(Fault::Unmodelled, fmt("write-back unit %d: layout 1 is not modelled", u));
            if (wb[kWbLayout] != 0 && wb[kWbLayout] != 2) {
                return fail(Fault::Illegal, fmt("write-back unit %d: unknown layout %u", u, wb[kWbLayout]));
            }
            // A length of 0 would place the start of every row at the same address.
            if (wb[kWbScanline] == 0) return fail(Fault::Illegal, fmt("write-back unit %d: scanline length 0", u));
            if (wb[kWbFlags] & ~(kFlagDirtyBit | kFlagBoundingBox | kFlagSwapRedBlue)) {
                return fail(Fault::Unmodelled, fmt("write-back unit %d: target flags 0x%X are not modelled", u, wb[kWbFlags]));
            }
            if (wb[kWbMrtEnable] != 0) return fail(Fault::Unmodelled, fmt("write-back unit %d: multiple render targets are not modelled", u));
            if (wb[kWbTestEnable] != 0) return fail(Fault::Unmodelled, fmt("write-back unit %d: the global test is not modelled", u));
            u32 format = wb[kWbFormat];
            bool colour = format <= 5;
            bool depth = format == 13 || format == 14 || format == 15;
            if (source == kSourceArgb ? !colour : !depth) {
                // Formats up to 15 that do not suit the source count as unmodelled, higher ones as
                // illegal: for a colour source 9 is unmodelled and 16 illegal.
                return fail(format > 15 ? Fault::Illegal : Fault::Unmodelled,
                            fmt("write-back unit %d: pixel format %u is not modelled for source %u", u, format, source));
            }
        }
        return true;
    }

    // Resets the buffer and also the two base addresses, so a render state command in one tile has
    // no effect on the next.
    void begin_tile(u32 x, u32 y)
    {
        ++report_.tiles;
        rsw_base_ = regs_.frame[kRegRswBase];
        vertex_base_ = regs_.frame[kRegVertexBase];
        tile_.x = x;
        tile_.y = y;
        float clear[4];
        if (regs_.frame[kRegFeatures] & kFeatureFpTilebuffer) {
            u32 rg = regs_.frame[kRegClear0], ba = regs_.frame[kRegClear0 + 1];
            // Half floats are not clamped here, so clear colours outside 0..1 survive in the tile
            // until unorm packs them.
            clear[0] = half_to_float(static_cast<u16>(rg & 0xFFFFu));
            clear[1] = half_to_float(static_cast<u16>(rg >> 16));
            clear[2] = half_to_float(static_cast<u16>(ba & 0xFFFFu));
            clear[3] = half_to_float(static_cast<u16>(ba >> 16));
        } else {
            u32 abgr = regs_.frame[kRegClear0];
            // Bytes map to 0..1: 0xFF000080 gives component 0 the value 128 / 255 and component 3
            // the value 1.
            for (int i = 0; i < 4; ++i) clear[i] = static_cast<float>((abgr >> (8 * i)) & 0xFFu) / 255.0f;
        }
        for (int p = 0; p < 256; ++p) {
            for (int i = 0; i < 4; ++i) tile_.color[p][i] = clear[i];
            // Kept to 24 bits so that pack can put the stencil into the byte above.
            tile_.depth[p] = regs_.frame[kRegZClear] & 0xFFFFFFu;
            tile_.stencil[p] = regs_.frame[kRegStencilClear] & 0xFFu;
        }
    }

    // Decides by the top four bits. The begin, jump and end commands start with 0xB and so cannot
    // be mistaken for draws.
    static bool is_draw_command(u32 high)
    {
        u32 kind = high >> 28;
        return kind == 0x0 || kind == 0x2 || kind == 0x8;
    }

    // Meant for words that passed is_draw_command; the default case then stands for kind 8.
    static const char *command_name(u32 high)
    {
        switch (high >> 28) {
        case 0x0: return "triangle";
        case 0x2: return "quad";
        default: return "render state command";
        }
    }

    /* A render state command or a primitive of a tile or bin list. */
    bool draw_command(u32 low, u32 high)
    {
        if (high >> 28 == 0x8) {
            // These bits would be lost in the shifts below, so a set one is a fault and not a
            // silently shortened address.
            if ((low >> 29) != 0 || (high & 0x0C000000u) != 0) {
                return fail(Fault::Illegal, fmt("render state command 0x%08X 0x%08X", low, high));
            }
            // Both bases hold for the draws that follow in this tile, until another such command
            // or the next begin_tile.
            rsw_base_ = low << 3;
            vertex_base_ = (high & 0x03FFFFFFu) << 6;
            return true;
        }
        // Three 17-bit indices packed across the two words; the second takes 15 bits from the low
        // word and its top two from the high one. Low 0x00040001 with high 0x0000000C gives 1, 2
        // and 3.
        u32 index[3] = {low & 0x1FFFFu, low >> 17 | (high & 3u) << 15, (high >> 2) & 0x1FFFFu};
        // Bits 19-27 select one of 512 render states of 64 bytes, counted from the current base.
        u64 rsw = rsw_base_ + static_cast<u64>((high >> 19) & 0x1FFu) * 64u;
        if (rsw >= 0x100000000ull) return fail(Fault::Memory, "render state word past the end of the address space");
        return draw_primitive(high >> 28 == 0x2, static_cast<u32>(rsw), index);
    }

    /* The render state's varying stream: none, or the layout readback draws use. */
    bool varying_layout(const u32 rsw[16], bool *present)
    {
        u32 format = rsw[10], layout = rsw[13] & 0x3Fu;
        *present = format != 0 || layout != 0;
        // The accepted layout is two floats per vertex, which draw_primitive reads with a fixed
        // stride of 8 bytes; another layout accepted here needs a matching read there.
        if (*present && (format != 1 || layout != 0x21)) {
            return fail(Fault::Unmodelled, fmt("varying layout (render state word 10 0x%08X, word 13 bits 0-5 0x%02X) is not modelled",
                                               format, layout));
        }
        return true;
    }

    // Draws one primitive into the open tile: fetches vertices and render state, rejects what is
    // not modelled, then tests the tile's pixels in 2x2 groups and shades each group with a
    // covered pixel. Depth is interpolated for the shader but not tested here.
    bool draw_primitive(bool quad, u32 rsw_address, const u32 index[3])
    {
        // Counts quads as well as triangles, once for each tile they are drawn in, even if no
        // pixel is covered.
        ++report_.triangles;
        // Four floats per vertex. The first two are compared directly with pixel centres, so they
        // are already in window pixels.
        float v[3][4];
        for (int i = 0; i < 3; ++i) {
            u64 address = vertex_base_ + static_cast<u64>(index[i]) * 16u;
            if (address >= 0x100000000ull) return fail(Fault::Memory, "vertex past the end of the address space");
            if (!read(static_cast<u32>(address), v[i], sizeof v[i], "vertex array")) return false;
        }
        u32 rsw[16];
        if (!read(rsw_address, rsw, sizeof rsw, "render state word")) return false;
        // Word 9 shares its bits: a 64-byte aligned shader address, and in bits 0-4 the length of
        // the shader's first instruction, which run_quad needs to start.
        u32 shader = rsw[9] & 0xFFFFFFC0u;
        u32 first_length = rsw[9] & 0x1Fu;
        if (shader == 0 || first_length == 0) {
            return fail(Fault::Illegal, fmt("render state word at 0x%08X names no shader", rsw_address));
        }
        u32 write_enables = rsw[2] >> 28;
        if (write_enables != 0 && write_enables != 0xF) {
            return fail(Fault::Unmodelled, "partial colour write enables are not modelled");
        }
        // Infinities or NaN could make the edge weights NaN; their comparisons all fail, so the
        // primitive would vanish without an error.
        for (int i = 0; i < 3; ++i) {
            for (int c = 0; c < 4; ++c) {
                if (!std::isfinite(v[i][c])) return fail(Fault::Illegal, "vertex with a non-finite coordinate");
            }
        }
        if (rsw[3] & 0x1C01u) return fail(Fault::Unmodelled, "depth or stencil writes from the render state are not modelled");
        bool varyings = false;
        if (!varying_layout(rsw, &varyings)) return false;
        float attr[3][2] = {};
        if (varyings) {
            u32 stream = rsw[15] & 0xFFFFFFF0u;
            for (int i = 0; i < 3; ++i) {
                u64 address = stream + static_cast<u64>(index[i]) * 8u;
                if (address >= 0x100000000ull) return fail(Fault::Memory, "varying past the end of the address space");
                if (!read(static_cast<u32>(address), attr[i], sizeof attr[i], "varying stream")) return false;
            }
            // Varyings are interpolated linearly across the window, which is exact only when the
            // three w values are equal.
            if (v[0][3] != v[1][3] || v[1][3] != v[2][3]) {
                return fail(Fault::Unmodelled, "perspective-correct varyings (vertices of different w) are not modelled");
            }
        }
        /* Edge functions in double precision; the sign of the area orients them. A quad is the
         * parallelogram v0, v1, v2, v0 + v2 - v1: the points whose weights of v0 and v2 both lie
         * strictly between 0 and 1. */
        double x0 = v[0][0], y0 = v[0][1], x1 = v[1][0], y1 = v[1][1], x2 = v[2][0], y2 = v[2][1];
        // Twice the signed area: (0,0), (16,0), (0,16) gives 256, and swapping two vertices gives
        // -256. The sign also decides front_facing.
        double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
        // Covers no pixel and would divide by zero below. Coming after the checks, it still lets a
        // degenerate primitive report bad state.
        if (area == 0.0) return true;
        ProgramEnv env;
        env.td_table_address = rsw[12] & 0xFFFFFFF0u;
        env.td_count = (rsw[13] >> 14) & 0x3FFFu;
        env.memory = [this](u32 address, void *dst, size_t size) { return mem_.read(address, dst, size); };
        env.has_varyings = varyings;
        env.has_uniforms = false; /* the render state names no uniforms */
        /* Pixels are shaded by quads of 2x2; uncovered pixels of a quad run as helpers. */
        for (u32 qy = 0; qy < 16; qy += 2) {
            for (u32 qx = 0; qx < 16; qx += 2) {
                QuadInput quad_in;
                bool any = false;
                // Bit 0 of the lane is the x step and bit 1 the y step, so lane 3 is the lower or
                // upper right pixel depending on the origin, at (qx + 1, qy + 1).
                for (int lane = 0; lane < 4; ++lane) {
                    u32 px = qx + (lane & 1), py = qy + (lane >> 1);
                    double cx = tile_.x * 16.0 + px + 0.5;
                    double cy = tile_.y * 16.0 + py + 0.5;
                    // Each weight is proportional to the distance from the edge opposite its
                    // vertex, and the three add up to the area. For the triangle (0,0), (16,0),
                    // (0,16), the centre (0.5, 0.5) gives 240, 8 and 8, together 256.
                    double w0 = (x2 - x1) * (cy - y1) - (y2 - y1) * (cx - x1);
                    double w1 = (x0 - x2) * (cy - y2) - (y0 - y2) * (cx - x2);
                    double w2 = (x1 - x0) * (cy - y0) - (y1 - y0) * (cx - x0);
                    // Flipping the signs makes inside weights positive for either winding, so back
                    // faces are drawn as well.
                    if (area < 0) {
                        w0 = -w0;
                        w1 = -w1;
                        w2 = -w2;
                    }
                    double a = area < 0 ? -area : area;
                    // For a quad w1 is left untested because it turns negative beyond the v0-v2
                    // diagonal; at the fourth corner the weights are 1, -1, 1 times the area.
                    quad_in.covered[lane] = quad ? w0 > 0 && w2 > 0 && w0 < a && w2 < a : w0 > 0 && w1 > 0 && w2 > 0;
                    any = any || quad_in.covered[lane];
                    // Not clamped: helper pixels and the far half of a quad get values
                    // extrapolated on the same plane.
                    double b0 = w0 / a, b1 = w1 / a, b2 = w2 / a;
                    u32 slot = py * 16 + px;
                    FragmentInput &in = quad_in.lane[lane];
                    in.position[0] = static_cast<float>(cx);
                    in.position[1] = static_cast<float>(cy);
                    in.position[2] = static_cast<float>(b0 * v[0][2] + b1 * v[1][2] + b2 * v[2][2]);
                    in.position[3] = static_cast<float>(b0 * v[0][3] + b1 * v[1][3] + b2 * v[2][3]);
                    in.front_facing = area > 0;
                    for (int c = 0; varyings && c < 2; ++c) {
                        in.varyings[c] = static_cast<float>(b0 * attr[0][c] + b1 * attr[1][c] + b2 * attr[2][c]);
                    }
                    // Read at draw time, so the shader sees the colours left by earlier primitives
                    // of this tile.
                    for (int i = 0; i < 4; ++i) in.tile_color[i] = tile_.color[slot][i];
                    // 16777215 is 2^24 - 1, so the largest stored depth becomes 1.0.
                    in.tile_depth = static_cast<float>(tile_.depth[slot]) / 16777215.0f;
                    in.tile_stencil = tile_.stencil[slot];
                }
                if (!any) continue;
                // Counted before shading, so pixels the shader discards are included.
                for (int lane = 0; lane < 4; ++lane) report_.fragments += quad_in.covered[lane] ? 1u : 0u;
                QuadResult out;
                std::string error;
                if (!interp_.run_quad(shader, first_length, env, quad_in, &out, &error)) {
                    // Any reason other than Unmodelled or Memory is reported as an illegal job.
                    RunFault why = interp_.last_fault();
                    Fault kind = why == RunFault::Unmodelled ? Fault::Unmodelled
                                 : why == RunFault::Memory   ? Fault::Memory
                                                             : Fault::Illegal;
                    return fail(kind,
                                fmt("shader at 0x%08X, quad at pixel (%u, %u): ", shader, tile_.x * 16 + qx, tile_.y * 16 + qy) + error);
                }
                for (int lane = 0; lane < 4; ++lane) {
                    // With colour writes off the shader has still run, so its faults are reported
                    // although the tile stays as it was.
                    if (!quad_in.covered[lane] || out.lane[lane].discarded || write_enables == 0) continue;
                    u32 slot = (qy + (lane >> 1)) * 16 + qx + (lane & 1);
                    // The shader's colour replaces the old one outright; no blending follows, and
                    // values are not clamped until pack.
                    for (int i = 0; i < 4; ++i) tile_.color[slot][i] = out.lane[lane].color[i];
                }
            }
        }
        return true;
    }

    // Turns one tile slot into the target's pixel value and its size in bytes. It relies on
    // check_write_back_units having matched the format to the source.
    bool pack(u32 unit, u32 slot, u32 *value, u32 *bytes)
    {
        const u32 *wb = regs_.wb[unit];
        u32 format = wb[kWbFormat];
        if (wb[kWbSource] == kSourceZStencil) {
            u32 z = tile_.depth[slot], s = tile_.stencil[slot];
            switch (format) {
            case 13: *value = s; *bytes = 1; return true;
            // Keeps the upper 16 of the 24 depth bits: 0xFFFFFF becomes 0xFFFF.
            case 14: *value = z >> 8; *bytes = 2; return true;
            default: *value = (s << 24) | z; *bytes = 4; return true;
            }
        }
        float c[4];
        // Works on a copy, so a red-blue swap for one unit does not affect the tile the other
        // units read.
        std::memcpy(c, tile_.color[slot], sizeof c);
        if (wb[kWbFlags] & kFlagSwapRedBlue) std::swap(c[0], c[2]);
        switch (format) {
        // Red 1, green 0.5 and blue 0 pack as 31 << 11 | 32 << 5 = 0xFC00.
        case 0: *value = unorm(c[0], 5) << 11 | unorm(c[1], 6) << 5 | unorm(c[2], 5); *bytes = 2; return true;
        case 1: *value = unorm(c[3], 1) << 15 | unorm(c[0], 5) << 10 | unorm(c[1], 5) << 5 | unorm(c[2], 5); *bytes = 2; return true;
        case 2: *value = unorm(c[3], 4) << 12 | unorm(c[0], 4) << 8 | unorm(c[1], 4) << 4 | unorm(c[2], 4); *bytes = 2; return true;
        case 3: *value = unorm(c[3], 8) << 24 | unorm(c[0], 8) << 16 | unorm(c[1], 8) << 8 | unorm(c[2], 8); *bytes = 4; return true;
        // One byte from component 2, which after a red-blue swap is the tile's component 0.
        case 4: *value = unorm(c[2], 8); *bytes = 1; return true;
        default: *value = unorm(c[1], 8) << 8 | unorm(c[2], 8); *bytes = 2; return true;
        }
    }

    // Copies the tile to each enabled unit's target, covered or not, within the bounding box if
    // one is set. A fault partway leaves the pixels already written in memory.
    bool write_back()
    {
        for (u32 u = 0; u < 3; ++u) {
            const u32 *wb = regs_.wb[u];
            if (wb[kWbSource] == kSourceNone) continue;
            u32 right = 0xFFFFFFFFu, bottom = 0xFFFFFFFFu;
            if (wb[kWbFlags] & kFlagBoundingBox) {
                right = regs_.frame[kRegBBoxLeftRight] & 0x3FFFu;
                bottom = regs_.frame[kRegBBoxBottom] & 0x3FFFu;
            }
            for (u32 py = 0; py < 16; ++py) {
                for (u32 px = 0; px < 16; ++px) {
                    u32 x = tile_.x * 16 + px, y = tile_.y * 16 + py;
                    if (x > right || y > bottom) continue;
                    u32 value = 0, bytes = 0;
                    if (!pack(u, py * 16 + px, &value, &bytes)) return false;
                    u64 offset;
                    if (wb[kWbLayout] == 0) {
                        // Linear layout: the scanline length counts units of 8 bytes. With length
                        // 16 and 4-byte pixels, (3, 2) lies at 2 * 16 * 8 + 3 * 4 = 268.
                        offset = static_cast<u64>(y) * wb[kWbScanline] * 8u + static_cast<u64>(x) * bytes;
                    } else {
                        // Here the scanline length counts 16x16 blocks per row. With length 4 and
                        // 4-byte pixels, (18, 17) is in block 1 * 4 + 1 = 5 at slot 7, so the
                        // offset is (5 * 256 + 7) * 4 = 5148.
                        u64 block = static_cast<u64>(y / 16) * wb[kWbScanline] + x / 16;
                        offset = (block * 256u + block_slot(px, py)) * bytes;
                    }
                    u64 address = wb[kWbAddr] + offset;
                    // Tests the end of the pixel, so one whose last byte is at 0xFFFFFFFF is still
                    // accepted.
                    if (address + bytes > 0x100000000ull) return fail(Fault::Memory, "write-back past the end of the address space");
                    // Split by hand so that memory is little-endian on any host; only the first
                    // `bytes` entries are written.
                    u8 le[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
                                static_cast<u8>(value >> 24)};
                    if (!write(static_cast<u32>(address), le, bytes)) return false;
                }
            }
        }
        return true;
    }
};

// Unmodelled falls to the default, which keeps limits of the model apart from jobs that are
// illegal.
u32 status_of(Fault kind)
{
    switch (kind) {
    case Fault::None: return VORA_JOB_STATUS_END_SUCCESS;
    case Fault::Memory: return VORA_JOB_STATUS_END_SEG_FAULT;
    case Fault::Illegal: return VORA_JOB_STATUS_END_ILLEGAL_JOB;
    default: return VORA_JOB_STATUS_END_UNKNOWN_ERR;
    }
}

} // namespace

PpJobReport run_pp_core(const PpJobRegisters &regs, GpuMemory &mem)
{
    PpJobReport report;
    Failure failure;
    Core core(regs, mem, report);
    // The return value is not needed, as failure.kind carries the outcome; the counters keep what
    // was done before a fault.
    core.run(&failure);
    report.status = status_of(failure.kind);
    report.error = failure.what;
    return report;
}

// Runs the cores one after another and adds up their counters. The first failing core ends the
// job; its partial counts are included and its number is put before the message.
PpJobReport run_pp_job(const _vora_uk_pp_start_job_s &job, GpuMemory &mem)
{
    PpJobReport total;
    total.status = VORA_JOB_STATUS_END_SUCCESS;
    u32 cores = job.num_cores == 0 ? 1u : job.num_cores;
    // Also bounds the per-core list addresses indexed below.
    if (cores > _VORA_PP_MAX_SUB_JOBS) {
        total.status = VORA_JOB_STATUS_END_ILLEGAL_JOB;
        total.error = fmt("%u cores requested", cores);
        return total;
    }
    for (u32 k = 0; k < cores; ++k) {
        PpJobRegisters regs;
        // The copy sizes come from the destination, so the job's register arrays must be at least
        // as long.
        std::memcpy(regs.frame, job.frame_registers, sizeof regs.frame);
        // Core 0 uses the list address in the shared frame registers, core k the entry k - 1; the
        // other frame registers are the same for all cores.
        if (k > 0) regs.frame[kRegListAddr] = job.frame_registers_addr_frame[k - 1];
        std::memcpy(regs.dlbu, job.dlbu_registers, sizeof regs.dlbu);
        // These two choose the core's tiles in run_binned; with tile lists the separate list
        // addresses divide the work.
        regs.core = k;
        regs.cores = cores;
        std::memcpy(regs.wb[0], job.wb0_registers, sizeof regs.wb[0]);
        std::memcpy(regs.wb[1], job.wb1_registers, sizeof regs.wb[1]);
        std::memcpy(regs.wb[2], job.wb2_registers, sizeof regs.wb[2]);
        PpJobReport r = run_pp_core(regs, mem);
        total.tiles += r.tiles;
        total.triangles += r.triangles;
        total.fragments += r.fragments;
        if (r.status != VORA_JOB_STATUS_END_SUCCESS) {
            total.status = r.status;
            total.error = fmt("core %u: ", k) + r.error;
            return total;
        }
    }
    return total;
}

} // namespace pp
} // namespace vora_sim
