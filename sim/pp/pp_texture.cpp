// The texture unit's sampler.
#include "sim/pp/pp_texture.h"

#include <cmath>
#include <cstring>

#include "sim/pp/pp_format.h"
#include "sim/pp/pp_isa.h"

namespace vora_sim {
namespace pp {

namespace {

// Samples one texture for one coordinate. sample_texture unpacks the descriptor into a Texture,
// rejecting state it can't honour before any texel is read, then has a Sampler fetch one texel or
// four for a bilinear blend. Each fetch wraps the indices, turns them into a GPU address, reads
// through the caller's callback and decodes the bits with the format table's field layout. The
// texel bias is applied last, to the final colour.
enum Channel : u8 { kR, kG, kB, kA, kL, kI, kX };

struct Field {
    Channel channel;
    u8 bits;
};

// The field widths of an entry add up to `bits`, which is a whole number of bytes and at most 64;
// decode and the 8-byte texel buffer rely on this. A format may swap only if it has both red and
// blue fields.
struct TexelFormat {
    u32 value;
    u32 bits;            /* bits per texel */
    bool fp16;           /* fields are half-precision floats */
    bool can_swap;       /* red/blue swap supported */
    bool can_reverse;    /* order inversion supported */
    int n;
    Field fields[4];     /* most significant first */
};

constexpr TexelFormat kFormats[] = {
    {9, 8, false, false, false, 1, {{kL, 8}}},
    {10, 8, false, false, false, 1, {{kA, 8}}},
    {11, 8, false, false, false, 1, {{kI, 8}}},
    {12, 8, false, true, false, 3, {{kR, 3}, {kG, 3}, {kB, 2}}},
    {13, 8, false, true, true, 4, {{kA, 2}, {kR, 2}, {kG, 2}, {kB, 2}}},
    {14, 16, false, true, false, 3, {{kR, 5}, {kG, 6}, {kB, 5}}},
    {15, 16, false, true, true, 4, {{kA, 1}, {kR, 5}, {kG, 5}, {kB, 5}}},
    {16, 16, false, true, true, 4, {{kA, 4}, {kR, 4}, {kG, 4}, {kB, 4}}},
    {17, 16, false, false, true, 2, {{kA, 8}, {kL, 8}}},
    {18, 16, false, false, false, 1, {{kL, 16}}},
    {19, 16, false, false, false, 1, {{kA, 16}}},
    {20, 16, false, false, false, 1, {{kI, 16}}},
    {21, 24, false, true, false, 3, {{kR, 8}, {kG, 8}, {kB, 8}}},
    {22, 32, false, true, true, 4, {{kA, 8}, {kR, 8}, {kG, 8}, {kB, 8}}},
    {23, 32, false, true, false, 4, {{kX, 8}, {kR, 8}, {kG, 8}, {kB, 8}}},
    {24, 32, false, true, true, 4, {{kA, 2}, {kR, 10}, {kG, 10}, {kB, 10}}},
    {25, 32, false, true, false, 3, {{kR, 11}, {kG, 11}, {kB, 10}}},
    {26, 32, false, true, false, 3, {{kR, 10}, {kG, 12}, {kB, 10}}},
    {27, 32, false, false, true, 2, {{kA, 16}, {kL, 16}}},
    {28, 64, false, true, true, 4, {{kA, 16}, {kR, 16}, {kG, 16}, {kB, 16}}},
    {34, 16, true, false, false, 1, {{kL, 16}}},
    {35, 16, true, false, false, 1, {{kA, 16}}},
    {36, 16, true, false, false, 1, {{kI, 16}}},
    {37, 32, true, false, true, 2, {{kA, 16}, {kL, 16}}},
    {38, 64, true, true, true, 4, {{kA, 16}, {kR, 16}, {kG, 16}, {kB, 16}}},
    {46, 48, false, true, false, 3, {{kR, 16}, {kG, 16}, {kB, 16}}},
    {47, 48, true, true, false, 3, {{kR, 16}, {kG, 16}, {kB, 16}}},
};

const TexelFormat *find_format(u32 value)
{
    for (const TexelFormat &f : kFormats) {
        if (f.value == value) return &f;
    }
    return nullptr;
}

// A descriptor after unpacking. `fields` is the format's field list with the descriptor's
// inversion and swap already applied, so decode must use it rather than format->fields.
struct Texture {
    const TexelFormat *format = nullptr;
    Field fields[4];
    u32 bytes = 0;
    u32 width = 1, height = 1;
    u32 wrap_s = 1, wrap_t = 1;
    bool blocked = false;
    bool normalized = true;
    bool cube = false;
    bool one_d = false;
    bool point_min = false, point_mag = false;
    u32 bias = 0;
    u32 base = 0;
};

// Position of a texel inside its 16x16 block. Each bit pair of the slot holds x^y below y, so
// every 2x2 group is visited in the order (0,0), (1,0), (1,1), (0,1). For x = 2, y = 3 the low
// pair is 3 and the next is 2, giving slot 11.
u32 block_slot(u32 x, u32 y)
{
    u32 slot = 0;
    for (u32 k = 0; k < 4; ++k) {
        u32 xb = (x >> k) & 1u;
        u32 yb = (y >> k) & 1u;
        slot |= (xb ^ yb) << (2 * k);
        slot |= yb << (2 * k + 1);
    }
    return slot;
}

/* Texel index along one axis after the wrap mode. */
s64 wrap(s64 i, u32 size, u32 mode)
{
    s64 n = size;
    switch (mode) {
    case 0: { /* repeat */
        // C++ remainders take the sign of the dividend, hence the correction: with n = 4, index -1
        // gives -1 and then 3.
        s64 r = i % n;
        return r < 0 ? r + n : r;
    }
    case 4: { /* mirrored repeat */
        s64 period = 2 * n;
        s64 r = i % period;
        if (r < 0) r += period;
        // The second half of the period runs backwards and repeats the edge texel: with n = 4,
        // index 4 maps to 3 and index -1 (r = 7) to 0.
        return r < n ? r : period - 1 - r;
    }
    default: /* clamp to edge */
        return i < 0 ? 0 : (i >= n ? n - 1 : i);
    }
}

// Keeps references to the texture and the read callback, so both must outlive it.
class Sampler {
public:
    Sampler(const Texture &t, const MemoryRead &read, std::string *error) : t_(t), read_(read), error_(error) {}

    // Fetches and decodes the texel at unwrapped indices; x and y may be negative or past the
    // edge. Returns false with the message set if the address overflows or the read fails.
    bool texel(s64 x, s64 y, u32 face, float rgba[4])
    {
        // Cube faces clamp at their edges whatever wrap modes the descriptor holds.
        u32 ux = static_cast<u32>(wrap(x, t_.width, t_.cube ? 1 : t_.wrap_s));
        u32 uy = static_cast<u32>(wrap(y, t_.height, t_.cube ? 1 : t_.wrap_t));
        u64 index;
        u64 texels;
        if (t_.blocked) {
            u64 tiles_across = (t_.width + 15u) / 16u;
            // Blocks are stored row by row, 256 texels each, and partial blocks at the edges take
            // full space. With width 20 there are 2 blocks across, so texel (17, 1) is block 1,
            // slot 2: index 258.
            index = (static_cast<u64>(uy / 16u) * tiles_across + ux / 16u) * 256u + block_slot(ux % 16u, uy % 16u);
            texels = tiles_across * ((t_.height + 15u) / 16u) * 256u;
        } else {
            index = static_cast<u64>(uy) * t_.width + ux;
            texels = static_cast<u64>(t_.width) * t_.height;
        }
        // Each face starts on a 64-byte boundary: a linear 5x5 face of 3-byte texels needs 75
        // bytes and takes 128.
        u64 face_bytes = (texels * t_.bytes + 63u) & ~static_cast<u64>(63u);
        u64 address = t_.base + face * face_bytes + index * t_.bytes;
        // The sum is kept in 64 bits so that an overflow is caught here instead of wrapping to a
        // low address in the cast below.
        if (address + t_.bytes > 0x100000000ull) {
            *error_ = "texel address beyond the address space";
            return false;
        }
        u8 raw[8] = {};
        if (!read_(static_cast<u32>(address), raw, t_.bytes)) {
            *error_ = fmt("texel at 0x%08X lies outside GPU memory", static_cast<u32>(address));
            return false;
        }
        u64 value = 0;
        // Assembles the bytes little-endian, so the format's first field ends up in the highest
        // bits.
        for (u32 i = 0; i < t_.bytes; ++i) value |= static_cast<u64>(raw[i]) << (8 * i);
        decode(value, rgba);
        return true;
    }

private:
    const Texture &t_;
    const MemoryRead &read_;
    std::string *error_;

    void decode(u64 value, float rgba[4]) const
    {
        // Channels the format lacks keep these defaults: a luminance texel gets alpha 1, an
        // alpha-only texel black.
        rgba[0] = rgba[1] = rgba[2] = 0.0f;
        rgba[3] = 1.0f;
        u32 shift = t_.format->bits;
        for (int i = 0; i < t_.format->n; ++i) {
            const Field &f = t_.fields[i];
            // Walks down from the top bit. In format 14 the first field has shift 16 - 5 = 11, so
            // 0xF800 gives raw 31 and red 31 / 31 = 1.0. An unused kX field still moves the shift
            // on.
            shift -= f.bits;
            u32 raw = static_cast<u32>((value >> shift) & ((1ull << f.bits) - 1u));
            float v = t_.format->fp16 ? half_to_float(static_cast<u16>(raw))
                                      : static_cast<float>(static_cast<double>(raw) / static_cast<double>((1ull << f.bits) - 1u));
            switch (f.channel) {
            case kR: rgba[0] = v; break;
            case kG: rgba[1] = v; break;
            case kB: rgba[2] = v; break;
            case kA: rgba[3] = v; break;
            case kL: rgba[0] = rgba[1] = rgba[2] = v; break;
            case kI: rgba[0] = rgba[1] = rgba[2] = rgba[3] = v; break;
            case kX: break;
            }
        }
    }
};

// Maps a 0..1 value to -0.5..0.5 (1), to -1..1 (2) or to its complement (3); 0 leaves it alone.
float texel_bias(float v, u32 bias)
{
    switch (bias) {
    case 1: return v - 0.5f;
    case 2: return (v - 0.5f) * 2.0f;
    case 3: return 1.0f - v;
    default: return v;
    }
}

SampleFault refuse(std::string *error, const std::string &what)
{
    *error = what + " is not modelled";
    return SampleFault::Unmodelled;
}

} // namespace

// Extracts bits high..low, at most 32 of them, numbered from bit 0 of td[0]. Two words are joined
// because a field may straddle them: bits 98..86 take the top 10 bits of td[2] and the low 3 of
// td[3]. The last word has no successor and is read alone.
u32 td_field(const u32 *td, u32 high, u32 low)
{
    u32 width = high - low + 1;
    u32 w = low / 32u, r = low % 32u;
    u64 both = td[w];
    if (w + 1 < 16) both |= static_cast<u64>(td[w + 1]) << 32;
    u64 value = both >> r;
    return width >= 32 ? static_cast<u32>(value) : static_cast<u32>(value & ((1ull << width) - 1u));
}

SampleFault sample_texture(const u32 td[16], const MemoryRead &read, const float coord[4], float lod, float rgba[4],
                           std::string *error)
{
    Texture t;
    u32 format = td_field(td, 5, 0);
    t.format = find_format(format);
    if (t.format == nullptr) return refuse(error, fmt("texel format %u", format));
    bool invert = td_field(td, 6, 6) != 0;
    bool swap = td_field(td, 7, 7) != 0;
    if ((invert && !t.format->can_reverse) || (swap && !t.format->can_swap)) {
        *error = fmt("texel format %u does not support the channel order of the descriptor", format);
        return SampleFault::Program;
    }
    for (int i = 0; i < t.format->n; ++i) {
        // Inversion moves whole fields with their widths, while the swap only renames channels in
        // place: format 12 swapped reads blue from 3 bits and red from 2.
        Field f = t.format->fields[invert ? t.format->n - 1 - i : i];
        if (swap && f.channel == kR) f.channel = kB;
        else if (swap && f.channel == kB) f.channel = kR;
        t.fields[i] = f;
    }
    t.bytes = t.format->bits / 8u;
    t.bias = td_field(td, 9, 8);
    u32 texture_format = td_field(td, 41, 39);
    u32 dimensionality = td_field(td, 43, 42);
    t.point_min = td_field(td, 75, 75) != 0;
    t.point_mag = td_field(td, 76, 76) != 0;
    t.wrap_s = td_field(td, 79, 77);
    t.wrap_t = td_field(td, 82, 80);
    t.width = td_field(td, 98, 86);
    t.height = td_field(td, 111, 99);
    u32 addressing = td_field(td, 206, 205);
    t.base = td_field(td, 247, 222) * 64u;
    switch (texture_format) {
    case 0: break;
    case 1: t.normalized = false; break;
    case 4: t.cube = true; break;
    case 2:
    case 3: return refuse(error, "shadow-map comparison");
    default: *error = fmt("unknown texture format %u", texture_format); return SampleFault::Program;
    }
    if (dimensionality == 2) return refuse(error, "a 3D texture");
    if (dimensionality == 3) {
        *error = "unknown texture dimensionality 3";
        return SampleFault::Program;
    }
    t.one_d = dimensionality == 0;
    for (u32 mode : {t.wrap_s, t.wrap_t}) {
        // After this check, clamp is the only mode that reaches wrap's default case.
        if (mode != 0 && mode != 1 && mode != 4) return refuse(error, fmt("wrap mode %u", mode));
    }
    if (addressing == 3) {
        t.blocked = true;
    } else if (addressing != 0) {
        return refuse(error, fmt("texture addressing mode %u", addressing));
    }
    // wrap divides by the sizes, so zero must be stopped before any fetch.
    if (t.width == 0 || t.height == 0) {
        *error = "texture descriptor with a zero dimension";
        return SampleFault::Program;
    }
    // With one row and coordinate 0.5 the row fraction in the filter is 0, and row 1 wraps back to
    // row 0 in every mode, so no second row is touched.
    if (t.one_d) t.height = 1;

    float s = coord[0], tc = t.one_d ? 0.5f : coord[1];
    u32 face = 0;
    if (t.cube) {
        // Written as a negated range test so that NaN is refused too; the fraction is dropped
        // afterwards, so 5.7 selects face 5.
        if (!(coord[3] >= 0.0f && coord[3] < 6.0f)) {
            *error = fmt("cube map face %g out of range", static_cast<double>(coord[3]));
            return SampleFault::Program;
        }
        face = static_cast<u32>(coord[3]);
    }
    if (!std::isfinite(s) || !std::isfinite(tc) || std::fabs(s) > 1e6f || std::fabs(tc) > 1e6f) {
        /* Far-out coordinates wrap or clamp like any other; keep them in a range integers hold. */
        s = std::isnan(s) ? 0.0f : (s > 1e6f ? 1e6f : (s < -1e6f ? -1e6f : s));
        tc = std::isnan(tc) ? 0.0f : (tc > 1e6f ? 1e6f : (tc < -1e6f ? -1e6f : tc));
    }
    double u = t.normalized || t.cube ? static_cast<double>(s) * t.width : s;
    double v = t.normalized || t.cube ? static_cast<double>(tc) * t.height : tc;
    // A lod of exactly 0 counts as magnification.
    bool point = lod > 0.0f ? t.point_min : t.point_mag;
    Sampler sampler(t, read, error);
    if (point) {
        if (!sampler.texel(static_cast<s64>(std::floor(u)), static_cast<s64>(std::floor(v)), face, rgba)) {
            return SampleFault::Memory;
        }
    } else {
        // Texel centres lie at half positions, hence the shift: u = 2.25 gives fu = 1.75, so texel
        // 1 weighs 0.25 and texel 2 weighs 0.75.
        double fu = u - 0.5, fv = v - 0.5;
        s64 x0 = static_cast<s64>(std::floor(fu)), y0 = static_cast<s64>(std::floor(fv));
        double au = fu - static_cast<double>(x0), av = fv - static_cast<double>(y0);
        float c[4][4];
        for (int i = 0; i < 4; ++i) {
            // Bit 0 of i steps in x and bit 1 in y. Each neighbour is wrapped on its own, so under
            // repeat the last column blends with the first.
            if (!sampler.texel(x0 + (i & 1), y0 + (i >> 1), face, c[i])) return SampleFault::Memory;
        }
        for (int k = 0; k < 4; ++k) {
            double top = c[0][k] * (1.0 - au) + c[1][k] * au;
            double bottom = c[2][k] * (1.0 - au) + c[3][k] * au;
            rgba[k] = static_cast<float>(top * (1.0 - av) + bottom * av);
        }
    }
    for (int k = 0; k < 4; ++k) rgba[k] = texel_bias(rgba[k], t.bias);
    return SampleFault::None;
}

} // namespace pp
} // namespace vora_sim
