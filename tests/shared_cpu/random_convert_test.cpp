// Seeded random conversion requests against a per-texel model of the
// converter written here from the format tables and the blocked layout: every
// byte of the destinations and of guard areas around them is compared.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

constexpr vk3_texture_addressing_mode LINEAR = VK3_TEXTURE_ADDRESSING_MODE_LINEAR;
constexpr vk3_texture_addressing_mode BLOCKED = VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED;
// At least this many bytes lie before the first texel byte and after the last one. run_params()
// compares whole buffers, so a write that strays into them counts as a mismatch.
constexpr size_t GUARD = 64;

/* ------------------------------------------------------------ format model */

struct fmt_info {
    vk3_texel_format f;
    // Bits per texel. Zero makes model() refuse the format, and the 4 given for ETC is an average:
    // a 4x4 block takes 8 bytes, 64 bits over 16 texels.
    u32 bpp;
    // Only alpha_mask() reads this. The xRGB and intensity rows hold 0 although pack() and
    // unpack() do carry an alpha value for those formats.
    u32 abits; /* alpha bits */
};

// pick_format() indexes this table with a random number, so adding or moving a row changes what
// existing seeds draw. A format without a row counts as one of zero bits and is refused.
const fmt_info formats[] = {
    {VK3_TEXEL_FORMAT_L_1, 1, 0},
    {VK3_TEXEL_FORMAT_A_1, 1, 1},
    {VK3_TEXEL_FORMAT_I_1, 1, 0},
    {VK3_TEXEL_FORMAT_AL_11, 2, 1},
    {VK3_TEXEL_FORMAT_L_4, 4, 0},
    {VK3_TEXEL_FORMAT_A_4, 4, 4},
    {VK3_TEXEL_FORMAT_I_4, 4, 0},
    {VK3_TEXEL_FORMAT_AL_44, 8, 4},
    {VK3_TEXEL_FORMAT_L_8, 8, 0},
    {VK3_TEXEL_FORMAT_A_8, 8, 8},
    {VK3_TEXEL_FORMAT_I_8, 8, 0},
    {VK3_TEXEL_FORMAT_RGB_332, 8, 0},
    {VK3_TEXEL_FORMAT_RGB_565, 16, 0},
    {VK3_TEXEL_FORMAT_ARGB_1555, 16, 1},
    {VK3_TEXEL_FORMAT_ARGB_4444, 16, 4},
    {VK3_TEXEL_FORMAT_AL_88, 16, 8},
    {VK3_TEXEL_FORMAT_L_16, 16, 0},
    {VK3_TEXEL_FORMAT_RGB_888, 24, 0},
    {VK3_TEXEL_FORMAT_ARGB_8888, 32, 8},
    {VK3_TEXEL_FORMAT_xRGB_8888, 32, 0},
    {VK3_TEXEL_FORMAT_ARGB_2_10_10_10, 32, 2},
    {VK3_TEXEL_FORMAT_AL_16_16, 32, 16},
    {VK3_TEXEL_FORMAT_ARGB_16_16_16_16, 64, 16},
    {VK3_TEXEL_FORMAT_AL_FP16, 32, 16},
    {VK3_TEXEL_FORMAT_ARGB_FP16, 64, 16},
    {VK3_TEXEL_FORMAT_ETC, 4, 0},
    {VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8, 32, 0},
    {VK3_TEXEL_FORMAT_RGB_16_16_16, 48, 0},
    {VK3_TEXEL_FORMAT_VERBATIM_COPY32, 32, 0},
    {VK3_TEXEL_FORMAT_VIRTUAL_DEPTH32, 32, 0},
    {VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16, 16, 0},
    {VK3_TEXEL_FORMAT_VIRTUAL_STENCIL_DEPTH_8_24, 32, 0},
    {VK3_TEXEL_FORMAT_VIRTUAL_RGB888, 24, 0},
    {VK3_TEXEL_FORMAT_NO_TEXTURE, 0, 0},
    {VK3_TEXEL_FORMAT_PAL_8, 8, 0},
};

const fmt_info &info(vk3_texel_format f)
{
    for (const fmt_info &i : formats) {
        if (i.f == f) return i;
    }
    // The fallback is static because a reference to it leaves the function. Its zero bpp is what
    // turns an unlisted format into a refusal in model().
    static const fmt_info none = {VK3_TEXEL_FORMAT_NO_TEXTURE, 0, 0};
    return none;
}

// Formats that may enter the last route of model(). Others, such as AL_11, L_16 or the 64-bit
// ones, can still be carried out by the earlier copy, mask, depth and block routes, which do not
// ask this function.
bool general_format(vk3_texel_format f)
{
    switch (f) {
    case VK3_TEXEL_FORMAT_L_1: case VK3_TEXEL_FORMAT_A_1: case VK3_TEXEL_FORMAT_I_1:
    case VK3_TEXEL_FORMAT_L_4: case VK3_TEXEL_FORMAT_A_4: case VK3_TEXEL_FORMAT_I_4:
    case VK3_TEXEL_FORMAT_AL_44: case VK3_TEXEL_FORMAT_L_8: case VK3_TEXEL_FORMAT_A_8:
    case VK3_TEXEL_FORMAT_I_8: case VK3_TEXEL_FORMAT_RGB_565: case VK3_TEXEL_FORMAT_ARGB_1555:
    case VK3_TEXEL_FORMAT_ARGB_4444: case VK3_TEXEL_FORMAT_AL_88: case VK3_TEXEL_FORMAT_RGB_888:
    case VK3_TEXEL_FORMAT_ARGB_8888: case VK3_TEXEL_FORMAT_xRGB_8888: case VK3_TEXEL_FORMAT_VIRTUAL_RGB888:
        return true;
    default:
        return false;
    }
}

// Such a texel holds nothing but alpha, so forcing alpha to one would erase its whole content;
// model() refuses that combination on either side before it looks at any route.
bool is_alpha_only(vk3_texel_format f)
{
    return f == VK3_TEXEL_FORMAT_A_1 || f == VK3_TEXEL_FORMAT_A_4 || f == VK3_TEXEL_FORMAT_A_8 ||
           f == VK3_TEXEL_FORMAT_A_16 || f == VK3_TEXEL_FORMAT_A_FP16;
}

// Feeds bits 16 and 32 of rules_of(). Intensity formats are left out on purpose of the rule: going
// from I_8 to L_8 takes the weighted RGB sum in apply_rules(), while going from L_8 to AL_88 does
// not.
bool has_luminance(vk3_texel_format f)
{
    switch (f) {
    case VK3_TEXEL_FORMAT_L_1: case VK3_TEXEL_FORMAT_AL_11: case VK3_TEXEL_FORMAT_L_4:
    case VK3_TEXEL_FORMAT_AL_44: case VK3_TEXEL_FORMAT_L_8: case VK3_TEXEL_FORMAT_AL_88:
    case VK3_TEXEL_FORMAT_L_16: case VK3_TEXEL_FORMAT_AL_16_16:
        return true;
    default:
        return false;
    }
}

/* Channel orders the unpacker (pack = false) or packer takes. */
bool key_ok(const vora_surface_specifier &s, bool pack)
{
    // model() has to ask this before it calls unpack() or pack(): each format accepted here has a
    // case in both of them, and one that is not accepted may end in their ADD_FAILURE branch.
    const bool sw = s.red_blue_swap, rv = s.reverse_order, a1 = s.alpha_to_one;
    switch (s.texel_format) {
    case VK3_TEXEL_FORMAT_L_1: case VK3_TEXEL_FORMAT_I_1: case VK3_TEXEL_FORMAT_L_4:
    case VK3_TEXEL_FORMAT_I_4: case VK3_TEXEL_FORMAT_L_8: case VK3_TEXEL_FORMAT_I_8:
        return !sw && !rv;
    case VK3_TEXEL_FORMAT_A_1: case VK3_TEXEL_FORMAT_A_4: case VK3_TEXEL_FORMAT_A_8:
        // Forced alpha is turned down here as well as at the top of model(), since alpha is the
        // only channel of these formats.
        return !sw && !rv && !a1;
    case VK3_TEXEL_FORMAT_AL_44: case VK3_TEXEL_FORMAT_AL_88:
        return !sw;
    case VK3_TEXEL_FORMAT_RGB_565: case VK3_TEXEL_FORMAT_RGB_888: case VK3_TEXEL_FORMAT_VIRTUAL_RGB888:
    case VK3_TEXEL_FORMAT_xRGB_8888:
        return !rv;
    case VK3_TEXEL_FORMAT_ARGB_1555: case VK3_TEXEL_FORMAT_ARGB_4444:
        // Only packing is refused: unpack() can replace the alpha it has read by 255, but pack()
        // has no forced-alpha branch for these two formats.
        return !(pack && a1);
    case VK3_TEXEL_FORMAT_ARGB_8888:
        return true;
    default:
        return false;
    }
}

// Widens a field to 8 bits by repeating its top bits at the bottom, so that 0 stays 0 and the
// largest value becomes 255. The 5-bit value 21 gives 21 << 3 | 21 >> 2 = 168 + 5 = 173. Eight-bit
// fields pass through unchanged.
u32 rep(u32 v, u32 bits)
{
    switch (bits) {
    case 1: return v ? 255 : 0;
    case 4: return v << 4 | v;
    case 5: return v << 3 | v >> 2;
    case 6: return v << 2 | v >> 4;
    default: return v;
    }
}

// Takes a field out of a texel by its lowest bit and its width. The width must stay below 32, or
// the shift that builds the mask is undefined. For 0x07E0, shift 5 and width 6 give 63.
u32 fld(u32 t, u32 shift, u32 bits)
{
    return (t >> shift) & ((1u << bits) - 1);
}

void unpack(const vora_surface_specifier &s, u32 t, u32 c[4])
{
    const bool sw = s.red_blue_swap, rv = s.reverse_order;
    // These are the values of channels a format lacks: alpha-only texels unpack to black, and
    // luminance or RGB texels come out opaque.
    u32 r = 0, g = 0, b = 0, a = 255;
    switch (s.texel_format) {
    case VK3_TEXEL_FORMAT_L_1: r = g = b = rep(t & 1, 1); break;
    case VK3_TEXEL_FORMAT_L_4: r = g = b = rep(t & 15, 4); break;
    case VK3_TEXEL_FORMAT_L_8: r = g = b = t & 255; break;
    case VK3_TEXEL_FORMAT_A_1: a = rep(t & 1, 1); break;
    case VK3_TEXEL_FORMAT_A_4: a = rep(t & 15, 4); break;
    case VK3_TEXEL_FORMAT_A_8: a = t & 255; break;
    // Intensity puts the stored value into alpha and leaves the colour white; pack() reads it back
    // from alpha, so a round trip keeps it.
    case VK3_TEXEL_FORMAT_I_1: r = g = b = 255; a = rep(t & 1, 1); break;
    case VK3_TEXEL_FORMAT_I_4: r = g = b = 255; a = rep(t & 15, 4); break;
    case VK3_TEXEL_FORMAT_I_8: r = g = b = 255; a = t & 255; break;
    case VK3_TEXEL_FORMAT_AL_44:
        // Luminance sits in the low nibble and alpha in the high one, and reverse_order exchanges
        // them. The texel 0xA3 gives luminance 0x33 and alpha 0xAA, or luminance 0xAA and alpha
        // 0x33 when reversed.
        r = g = b = rep(rv ? fld(t, 4, 4) : fld(t, 0, 4), 4);
        a = rep(rv ? fld(t, 0, 4) : fld(t, 4, 4), 4);
        break;
    case VK3_TEXEL_FORMAT_AL_88:
        r = g = b = rv ? fld(t, 8, 8) : fld(t, 0, 8);
        a = rv ? fld(t, 0, 8) : fld(t, 8, 8);
        break;
    case VK3_TEXEL_FORMAT_RGB_565:
        r = rep(fld(t, 11, 5), 5), g = rep(fld(t, 5, 6), 6), b = rep(fld(t, 0, 5), 5);
        // The fields are first read as if red were on top and exchanged afterwards, so one set of
        // shifts serves both channel orders.
        if (sw) std::swap(r, b);
        break;
    case VK3_TEXEL_FORMAT_ARGB_1555:
        if (!rv) { /* A R G B, swapped A B G R */
            a = rep(fld(t, 15, 1), 1), r = rep(fld(t, 10, 5), 5), g = rep(fld(t, 5, 5), 5), b = rep(fld(t, 0, 5), 5);
            if (sw) std::swap(r, b);
        } else { /* B G R A, swapped R G B A */
            // In reversed order the single alpha bit moves to the bottom and each colour field
            // sits one bit higher than in the plain order, so 0x0001 is opaque black.
            b = rep(fld(t, 11, 5), 5), g = rep(fld(t, 6, 5), 5), r = rep(fld(t, 1, 5), 5), a = rep(fld(t, 0, 1), 1);
            if (sw) std::swap(r, b);
        }
        break;
    case VK3_TEXEL_FORMAT_ARGB_4444:
        if (!rv) {
            a = rep(fld(t, 12, 4), 4), r = rep(fld(t, 8, 4), 4), g = rep(fld(t, 4, 4), 4), b = rep(fld(t, 0, 4), 4);
        } else {
            b = rep(fld(t, 12, 4), 4), g = rep(fld(t, 8, 4), 4), r = rep(fld(t, 4, 4), 4), a = rep(fld(t, 0, 4), 4);
        }
        if (sw) std::swap(r, b);
        break;
    case VK3_TEXEL_FORMAT_RGB_888:
    case VK3_TEXEL_FORMAT_VIRTUAL_RGB888:
        r = fld(t, 16, 8), g = fld(t, 8, 8), b = fld(t, 0, 8);
        if (sw) std::swap(r, b);
        break;
    case VK3_TEXEL_FORMAT_ARGB_8888:
    case VK3_TEXEL_FORMAT_xRGB_8888:
        if (!rv) {
            // xRGB takes this path too: its unused byte is carried along as alpha and not replaced
            // by 255, unless alpha_to_one is set.
            a = fld(t, 24, 8), r = fld(t, 16, 8), g = fld(t, 8, 8), b = fld(t, 0, 8);
        } else {
            b = fld(t, 24, 8), g = fld(t, 16, 8), r = fld(t, 8, 8), a = fld(t, 0, 8);
        }
        if (sw) std::swap(r, b);
        break;
    default:
        // Reached only when a caller did not ask key_ok() first. It fails the test, so that
        // made-up channel values cannot pass for a result.
        ADD_FAILURE() << "unpack of " << s.texel_format;
    }
    const bool intensity = s.texel_format == VK3_TEXEL_FORMAT_I_1 || s.texel_format == VK3_TEXEL_FORMAT_I_4 ||
                           s.texel_format == VK3_TEXEL_FORMAT_I_8;
    // Intensity texels are exempt because their only value travels in alpha; forcing it to 255
    // would turn each of them into full intensity.
    if (s.alpha_to_one && !intensity) a = 255;
    c[0] = r, c[1] = g, c[2] = b, c[3] = a;
}

// Rounds to the nearest of 16 levels: 8 becomes 0 and 9 becomes 1. Values made by rep() from 4
// bits return exactly, as 0x33 gives 3. The 5-bit and 6-bit fields in pack() are cut off by a
// shift and not rounded.
u32 q4(u32 c)
{
    return (u32)floor(c * 15.0 / 255.0 + 0.5);
}

// Inverse of unpack(): builds the texel bits from four 8-bit channels. It reports through
// ADD_FAILURE for formats it does not know, so key_ok(s, true) has to hold first.
u32 pack(const vora_surface_specifier &s, const u32 c[4])
{
    const bool sw = s.red_blue_swap, rv = s.reverse_order, a1 = s.alpha_to_one;
    u32 r = c[0], g = c[1], b = c[2], a = c[3];
    // Only the local r and b are exchanged. Luminance formats read c[0] directly, which keeps them
    // independent of the swap.
    if (sw) std::swap(r, b);
    switch (s.texel_format) {
    // One-bit formats take the upper half of the range as set: 127 packs to 0 and 128 to 1.
    case VK3_TEXEL_FORMAT_L_1: return c[0] > 127;
    case VK3_TEXEL_FORMAT_A_1: case VK3_TEXEL_FORMAT_I_1: return a > 127;
    case VK3_TEXEL_FORMAT_L_4: return q4(c[0]);
    case VK3_TEXEL_FORMAT_A_4: case VK3_TEXEL_FORMAT_I_4: return q4(a);
    case VK3_TEXEL_FORMAT_L_8: return c[0];
    case VK3_TEXEL_FORMAT_A_8: case VK3_TEXEL_FORMAT_I_8: return a;
    case VK3_TEXEL_FORMAT_AL_44: {
        // The forced alpha has to fill the 4-bit field, hence 15 here, where the 8-bit formats
        // below use 255.
        const u32 af = a1 ? 15 : q4(a);
        return rv ? q4(c[0]) << 4 | af : af << 4 | q4(c[0]);
    }
    case VK3_TEXEL_FORMAT_AL_88: {
        const u32 af = a1 ? 255 : a;
        return rv ? c[0] << 8 | af : af << 8 | c[0];
    }
    // Low bits are dropped, which undoes rep() exactly: 173 >> 3 is 21 again.
    case VK3_TEXEL_FORMAT_RGB_565: return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    case VK3_TEXEL_FORMAT_ARGB_1555: {
        // This is the threshold apply_rules() uses when it snaps alpha to 0 or 255 for this
        // format, so the stored bit agrees with the alpha the colours were multiplied by.
        const u32 abit = a >= 128;
        return rv ? (b >> 3) << 11 | (g >> 3) << 6 | (r >> 3) << 1 | abit
                  : abit << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    }
    case VK3_TEXEL_FORMAT_ARGB_4444:
        return rv ? q4(b) << 12 | q4(g) << 8 | q4(r) << 4 | q4(a) : q4(a) << 12 | q4(r) << 8 | q4(g) << 4 | q4(b);
    case VK3_TEXEL_FORMAT_RGB_888:
    case VK3_TEXEL_FORMAT_VIRTUAL_RGB888:
        // Alpha ends up in bits 24 to 31, but write_texel() stores just three bytes of a 24-bit
        // texel, so it never reaches the buffer.
        return a << 24 | r << 16 | g << 8 | b;
    case VK3_TEXEL_FORMAT_ARGB_8888:
    case VK3_TEXEL_FORMAT_xRGB_8888: {
        const u32 af = a1 ? 255 : a;
        return rv ? b << 24 | g << 16 | r << 8 | af : af << 24 | r << 16 | g << 8 | b;
    }
    default:
        ADD_FAILURE() << "pack of " << s.texel_format;
        return 0;
    }
}

/* The sRGB curves rounded to 8 bits, with the entries the tables hold one off. */
struct srgb_tables {
    u8 to_srgb[256], to_linear[256];
    srgb_tables()
    {
        // Both lists hold indices, not values: `low` marks to_srgb entries one below the rounded
        // curve, `high` marks to_linear entries one above it. For index 4 the curve gives 33.6,
        // which rounds to 34, and the table holds 33.
        const int low[] = {4, 8, 11, 15, 27, 35, 45, 51, 75, 83, 123, 126, 129, 140, 160, 167, 217};
        const int high[] = {31, 36, 65, 74, 80, 89, 97, 100, 107, 214};
        for (int i = 0; i < 256; i++) {
            const double c = i / 255.0;
            // Both curves have a straight piece near black and a power piece above it; the two
            // limits, 0.0031308 and 0.04045, are the same point seen from the linear and from the
            // encoded side.
            const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1 / 2.4) - 0.055;
            const double d = c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
            to_srgb[i] = (u8)floor(255 * e + 0.5);
            to_linear[i] = (u8)floor(255 * d + 0.5);
        }
        for (int i : low) to_srgb[i]--;
        for (int i : high) to_linear[i]++;
    }
};
const srgb_tables srgb;

// Packs what apply_rules() needs into one number: 1 source linear, 2 source premultiplied, 4
// destination linear, 8 destination premultiplied, 16 source with luminance, 32 destination with
// luminance. A linear ARGB source into a premultiplied sRGB one gives 1 + 8 = 9.
u32 rules_of(const vora_surface_specifier &s, const vora_surface_specifier &d)
{
    return (s.colorspace == VORA_SURFACE_COLORSPACE_lRGB ? 1u : 0u) | (s.premultiplied_alpha == 1 ? 2u : 0u) |
           (d.colorspace == VORA_SURFACE_COLORSPACE_lRGB ? 4u : 0u) | (d.premultiplied_alpha == 1 ? 8u : 0u) |
           (has_luminance(s.texel_format) ? 16u : 0u) | (has_luminance(d.texel_format) ? 32u : 0u);
}

u32 to_pre(u32 c, u32 a)
{
    const u32 ca = c * a;
    return (ca + (ca >> 8) + 128) >> 8;
}

// The order of the steps is part of the result: undo premultiplication, settle the alpha, change
// the colour encoding, then premultiply. Encoding premultiplied colours, or multiplying before the
// encoding, would give other bytes.
void apply_rules(const vora_surface_specifier &d, u32 rules, u32 c[4])
{
    if (rules & 2) {
        // Colours are capped at alpha first, so the quotient cannot exceed 255, and zero alpha
        // gives black without a division. For colour 50 and alpha 100 this is (12750 + 50) / 100 =
        // 128.
        for (int k = 0; k < 3; k++) c[k] = c[3] ? (std::min(c[k], c[3]) * 255 + c[3] / 2) / c[3] : 0;
    }
    // This comes before premultiplication, so the colours are multiplied by the 0 or 255 that the
    // one stored bit stands for and not by the original alpha. Alpha 100 thus yields black in a
    // premultiplied destination.
    if (d.texel_format == VK3_TEXEL_FORMAT_ARGB_1555) c[3] = c[3] < 128 ? 0 : 255;
    // True when the destination has luminance and the source has none. Two formats with luminance
    // skip the weighted sum and only change their encoding below.
    if ((rules & 48) == 32) {
        if (!(rules & 1)) {
            for (int k = 0; k < 3; k++) c[k] = srgb.to_linear[c[k]];
        }
        // The sum is taken on linear values, which is why an sRGB source is decoded above. The
        // weights add up to 255, so white stays 255 after the division.
        u32 l = (54 * c[0] + 182 * c[1] + 19 * c[2]) / 255;
        // For L_1 the linear value is kept, so the threshold in pack() is applied to linear light
        // even if the destination is marked sRGB.
        if (!(rules & 4) && d.texel_format != VK3_TEXEL_FORMAT_L_1) l = srgb.to_srgb[l];
        // The source alpha is dropped on this path, so AL_44 and AL_88 destinations become opaque.
        c[0] = c[1] = c[2] = l, c[3] = 255;
    } else if ((rules & 5) == 1) {
        // Alpha is never put through the curves; the loops stop at the third channel. When both
        // sides have the same encoding neither branch runs.
        for (int k = 0; k < 3; k++) c[k] = srgb.to_srgb[c[k]];
    } else if ((rules & 5) == 4) {
        for (int k = 0; k < 3; k++) c[k] = srgb.to_linear[c[k]];
    }
    if (rules & 8) {
        for (int k = 0; k < 3; k++) c[k] = to_pre(c[k], c[3]);
    }
}

/* ------------------------------------------------------------- the request */

/* A surface in a buffer with guard bytes on both sides. */
struct surface {
    vora_surface_specifier spec;
    s32 pitch = 0; /* as the request will hold it */
    std::vector<u8> mem;
    size_t base = 0; /* offset of texel (0, 0) in mem */
    // Texel (0, 0) is kept as an offset and not as a pointer, so a copied surface, such as the
    // expected one in run_params(), refers to its own buffer.
    u8 *ptr() { return mem.data() + base; }
};

// Texel index in the blocked layout: the width is padded to whole 16x16 tiles, tiles run row by
// row, and each takes 256 slots. With w = 35 there are 3 tiles across, so texel (20, 18) lies in
// tile 1 * 3 + 1 = 4, at 1024 + slot_by_bits(4, 2).
u32 slot(u32 x, u32 y, u32 w)
{
    const u32 wa = (w + 15) & ~15u;
    return ((y / 16) * (wa / 16) + x / 16) * 256 + slot_by_bits(x & 15, y & 15);
}

struct params {
    vora_surface_specifier src, dst;
    vora_convert_rectangle rect;
    // Pitches as handed to the request initializer. The surfaces are built from what the request
    // holds afterwards, which can differ for blocked layouts.
    s32 src_pitch, dst_pitch;
    // Asks for a second destination, which gets the texels without the premultiplication that is
    // then added for the first.
    bool nonpre;
    u32 src_misalign, dst_misalign; /* bytes past a 64-byte boundary */
    // Decides whether colour rules apply at all: model() leaves out apply_rules() for
    // VORA_CONVERT_SOURCE_OPENGLES and only repacks the channels.
    vora_convert_request_source source;
};

size_t row_bytes(const vora_surface_specifier &s)
{
    // Rounds up to whole bytes, so 13 texels of one bit take (13 + 7) / 8 = 2 bytes.
    return ((size_t)s.width * info(s.texel_format).bpp + 7) / 8;
}

/* The bytes a linear surface spans: the lowest offset from texel (0, 0) it
 * reaches (negative pitches run backwards) and the total. ETC rows are rows
 * of blocks, each four texel rows apart and stored forwards. */
void linear_span(const vora_surface_specifier &s, s32 pitch, ptrdiff_t *lowest, size_t *span)
{
    // The last row is counted with its padding, because the whole-row copy in model() moves pitch
    // * height bytes, padding after the last row included.
    s64 units = s.height, unit_pitch = pitch, unit_len = std::max<s64>(row_bytes(s), std::abs(pitch));
    if (s.texel_format == VK3_TEXEL_FORMAT_ETC) {
        // A 10x6 surface has two rows of blocks, 4 * pitch apart, each with three 8-byte blocks.
        units = (s.height + 3) / 4, unit_pitch = 4 * (s64)pitch;
        unit_len = std::max<s64>((s.width + 3) / 4 * 8, 4 * (s64)std::abs(pitch));
    }
    // Offset of the last row, negative for a backward pitch. Three rows at pitch -20 put it at
    // -40, so the lowest offset is -40 and the span is 20 + 40 = 60 bytes.
    const s64 last = (units > 0 ? units - 1 : 0) * unit_pitch;
    *lowest = (ptrdiff_t)std::min<s64>(0, last);
    *span = (size_t)(std::max<s64>(0, last) + unit_len - *lowest);
}

// Sizes a buffer for the surface and its guards, fills it with random bytes and places texel (0,
// 0). The pitch must be the one the request holds, or the buffer would not match what the
// converter addresses.
void make_surface(surface &out, const vora_surface_specifier &s, s32 pitch, u32 misalign, std::mt19937 &gen)
{
    out.spec = s;
    out.pitch = pitch;
    const u32 bpp = info(s.texel_format).bpp;
    size_t span = 0;
    size_t first_row = 0; /* offset of row 0 within the span */
    const bool blocked = s.texel_layout == BLOCKED;
    if (blocked && s.texel_format == VK3_TEXEL_FORMAT_ETC) {
        // Asking for one byte per texel and halving the answer gives the half byte per texel of
        // ETC.
        span = blocked_bytes(s.width, s.height, 1) / 2;
    } else if (blocked && bpp % 8 == 0) {
        span = blocked_bytes(s.width, s.height, bpp / 8);
    } else {
        // Sub-byte formats come here even when marked blocked, since read_texel() and
        // write_texel() address them by pitch in any layout.
        ptrdiff_t lowest = 0;
        linear_span(s, pitch, &lowest, &span);
        first_row = (size_t)-lowest;
    }
    /* Guards on both sides and room to place the texels at the asked misalignment. */
    out.mem.resize(span + 2 * GUARD + 128);
    // Random content everywhere, padding and guards included, makes a byte that was wrongly
    // written or wrongly left alone show up in the comparison.
    for (auto &b : out.mem) b = (u8)gen();
    // Moves up to the next 64-byte boundary and then off it by the asked amount. If the address
    // after the guard ends in 16, 48 bytes are added; the outer % 64 turns a full 64 into 0 when
    // it is already aligned.
    const size_t start = GUARD + (64 - ((uintptr_t)(out.mem.data() + GUARD) & 63)) % 64 + misalign;
    // With a backward pitch row 0 is the last one in memory, so texel (0, 0) lies first_row bytes
    // above the start of the span. The misalignment then applies to the lowest row.
    out.base = start + first_row;
}

u32 get_bytes(const u8 *p, u32 n)
{
    u32 t = 0;
    // Lowest byte first, so the value does not depend on the host's byte order. Of 48-bit and
    // 64-bit texels only the low 32 bits are returned; model() moves those with copy_texel().
    for (u32 k = 0; k < n && k < 4; k++) t |= (u32)p[k] << (8 * k);
    return t;
}

void put_bytes(u8 *p, u32 t, u32 n)
{
    // Bytes beyond the fourth are set to zero because t has nothing for them; the test of k also
    // avoids a shift by 32 or more.
    for (u32 k = 0; k < n; k++) p[k] = (u8)(k < 4 ? t >> (8 * k) : 0);
}

/* Offset of a texel of `bytes` bytes, blocked or linear. */
ptrdiff_t offset_of(const surface &s, u32 x, u32 y, u32 bytes)
{
    // Blocked texels are found by the surface width alone and ignore the pitch. All other layouts,
    // unknown ones included, are addressed as rows.
    if (s.spec.texel_layout == BLOCKED) return (ptrdiff_t)slot(x, y, s.spec.width) * bytes;
    // The casts come before the products, so that a negative pitch moves backwards and does not
    // wrap in unsigned arithmetic.
    return (ptrdiff_t)y * s.pitch + (ptrdiff_t)x * bytes;
}

u32 read_texel(const surface &s, u32 x, u32 y)
{
    const u32 bpp = info(s.spec.texel_format).bpp;
    const u8 *base = s.mem.data() + s.base;
    // The leftmost texel is in the lowest bit: x = 10 is bit 2 of byte 1. In the 4-bit case below,
    // even x takes the low nibble.
    if (bpp == 1) return (base[(ptrdiff_t)y * s.pitch + (x >> 3)] >> (x & 7)) & 1;
    if (bpp == 4) {
        const u8 b = base[(ptrdiff_t)y * s.pitch + (x >> 1)];
        return (x & 1) ? b >> 4 : b & 15;
    }
    return get_bytes(base + offset_of(s, x, y, bpp / 8), bpp / 8);
}

void write_texel(surface &s, u32 x, u32 y, u32 t)
{
    const u32 bpp = info(s.spec.texel_format).bpp;
    u8 *base = s.mem.data() + s.base;
    if (bpp == 1) {
        u8 &b = base[(ptrdiff_t)y * s.pitch + (x >> 3)];
        // Only the addressed bit changes. Neighbours in the same byte may lie outside the
        // rectangle, and the comparison expects them to keep their old value.
        b = (u8)((b & ~(1u << (x & 7))) | (t & 1) << (x & 7));
    } else if (bpp == 4) {
        u8 &b = base[(ptrdiff_t)y * s.pitch + (x >> 1)];
        const u32 sh = (x & 1) ? 4 : 0;
        b = (u8)((b & ~(15u << sh)) | (t & 15) << sh);
    } else {
        put_bytes(base + offset_of(s, x, y, bpp / 8), t, bpp / 8);
    }
}

/* Copies one whole texel of any byte size. */
void copy_texel(surface &d, const surface &s, u32 dx, u32 dy, u32 sx, u32 sy, u32 bytes)
{
    // Works on bytes and not on a 32-bit value, so it also suits 48-bit and 64-bit texels. Source
    // and destination may have different layouts, as each offset is worked out from its own
    // surface.
    memcpy(d.mem.data() + d.base + offset_of(d, dx, dy, bytes), s.mem.data() + s.base + offset_of(s, sx, sy, bytes),
           bytes);
}

u64 alpha_mask(const vora_surface_specifier &s, u32 bpp)
{
    // xRGB has no alpha in the table, but forcing alpha to one fills its unused byte, so it counts
    // as 8 bits here.
    const u32 a = s.texel_format == VK3_TEXEL_FORMAT_xRGB_8888 ? 8 : info(s.texel_format).abits;
    if (a == 0 || a > bpp) return 0;
    const u64 bits = ((u64)1 << a) - 1;
    // Alpha lies at the top of the texel, or at the bottom when reversed. For ARGB_2_10_10_10 this
    // gives 3 << 30 = 0xC0000000, or 3 when reversed.
    return s.reverse_order ? bits : bits << (bpp - a);
}

/* What the converter must do with the request: false when it refuses it.
 * The destinations are updated in place. */
bool model(const params &p, const surface &src, surface &dst, surface *nonpre)
{
    // The routes below are tried in order and the first that matches decides, so moving one can
    // change both the bytes written and what is refused. No route writes before its last refusal,
    // so a refused request leaves the destinations as they were.
    const vora_surface_specifier &sf = p.src, &df = p.dst;
    const vora_convert_rectangle &r = p.rect;
    // The sums are 64 bits wide, so large offsets cannot wrap round to a small value. Only the
    // destination is checked against its size; draw() makes the source large enough for the
    // rectangle.
    if ((u64)r.dx + r.width > df.width || (u64)r.dy + r.height > df.height) return false;
    if (sf.texel_format == VK3_TEXEL_FORMAT_xRGB_8888 && sf.reverse_order) return false;
    if ((is_alpha_only(sf.texel_format) && sf.alpha_to_one) || (is_alpha_only(df.texel_format) && df.alpha_to_one)) {
        return false;
    }
    const bool sb = sf.texel_layout == BLOCKED, db = df.texel_layout == BLOCKED;
    const bool sl = sf.texel_layout == LINEAR, dl = df.texel_layout == LINEAR;
    const bool swizzle = sl && db, deswizzle = sb && dl;
    // Equal layouts pass whatever they are. Of the unequal pairs only linear to blocked and
    // blocked to linear are carried out.
    if (sf.texel_layout != df.texel_layout && !swizzle && !deswizzle) return false;
    const u32 sbpp = info(sf.texel_format).bpp, dbpp = info(df.texel_format).bpp;
    if (sbpp == 0 || dbpp == 0) return false;
    const u32 sB = sbpp / 8;
    const bool subbyte = sbpp % 8 != 0;
    const bool a2one = sf.alpha_to_one || df.alpha_to_one;
    // alpha_to_one and pixel_format are not compared here; the routes test a2one on their own
    // wherever it matters.
    const bool same = sf.texel_format == df.texel_format && sf.red_blue_swap == df.red_blue_swap &&
                      sf.reverse_order == df.reverse_order && sf.premultiplied_alpha == df.premultiplied_alpha &&
                      sf.colorspace == df.colorspace;
    const bool same_texels = sf.texel_format == df.texel_format && sf.premultiplied_alpha == df.premultiplied_alpha;
    const u64 offsets = (u64)r.sx + r.sy + r.dx + r.dy;
    // The rectangle already fits the destination, so neither side can be larger than the surface,
    // and comparing the sums is enough to show that both are equal.
    const bool subarea = offsets > 0 || (u64)r.width + r.height != (u64)df.width + df.height;
    const bool rbmis = sf.red_blue_swap != df.red_blue_swap;
    const bool vg = p.source != VORA_CONVERT_SOURCE_OPENGLES;
    const auto each = [&](const std::function<void(u32, u32, u32, u32)> &fn) {
        for (u32 v = 0; v < r.height; v++) {
            for (u32 u = 0; u < r.width; u++) fn(r.sx + u, r.sy + v, r.dx + u, r.dy + v);
        }
    };
    // Valid only once key_ok() has accepted both sides, since unpack() and pack() fail the test
    // for anything else.
    const auto convert = [&](u32 t, u32 rules) {
        u32 c[4];
        unpack(sf, t, c);
        if (vg) apply_rules(df, rules, c);
        return pack(df, c);
    };

    /* Alpha forced to one on 32-bit texels of one format. */
    const bool float_alpha = sf.texel_format == VK3_TEXEL_FORMAT_AL_FP16 || sf.texel_format == VK3_TEXEL_FORMAT_ARGB_FP16;
    // Blocked sources with a blocked or linear destination are left to the general route, which
    // converts channel by channel.
    if (a2one && same && sbpp == 32 && !(sb && db) && !deswizzle && !float_alpha) {
        // Zero for formats without an alpha field, such as DEPTH_STENCIL_24_8; the route is then a
        // plain copy.
        const u32 m = (u32)alpha_mask(sf, 32);
        each([&](u32 sx, u32 sy, u32 dx, u32 dy) {
            const u32 t = read_texel(src, sx, sy) | m;
            write_texel(dst, dx, dy, t);
            if (nonpre) write_texel(*nonpre, dx, dy, t);
        });
        return true;
    }
    /* Red/blue swap between linear 8888 surfaces. */
    if (sl && dl && sf.pixel_format == VORA_PIXEL_FORMAT_A8R8G8B8 && df.pixel_format == VORA_PIXEL_FORMAT_A8R8G8B8 &&
        rbmis && sf.colorspace == df.colorspace && !nonpre && sbpp == 32 && dbpp == 32) {
        if (!a2one && sf.reverse_order == df.reverse_order && same_texels) {
            // The mask picks the red and blue bytes, and rotating the texel by 16 bits exchanges
            // them: 0x11223344 becomes 0x11443322. With reversed order alpha is the lowest byte,
            // so red and blue are the other pair.
            const u32 m = df.reverse_order ? 0xFF00FF00u : 0x00FF00FFu;
            each([&](u32 sx, u32 sy, u32 dx, u32 dy) {
                const u32 t = read_texel(src, sx, sy);
                write_texel(dst, dx, dy, (m & (t >> 16 | t << 16)) | (t & ~m));
            });
            return true;
        }
        // The two sides differ in more than the swap here, or alpha is forced, so the texel goes
        // through unpack() and pack(). This still ends the route: a refused order does not fall
        // through to the general one.
        if (!key_ok(sf, false) || !key_ok(df, true)) return false;
        const u32 m = sf.alpha_to_one ? (u32)alpha_mask(sf, 32) : 0;
        const u32 rules = rules_of(sf, df);
        each([&](u32 sx, u32 sy, u32 dx, u32 dy) { write_texel(dst, dx, dy, convert(read_texel(src, sx, sy) | m, rules)); });
        return true;
    }
    /* Whole textures into the blocked layout. */
    if (swizzle && !subbyte && !subarea) {
        // Forced alpha rules out the plain copy only if the format has an alpha field in the
        // texel. RGB_565 with alpha_to_one is still copied as it is.
        const bool forced = a2one && alpha_mask(sf, sbpp) != 0;
        if (same && !nonpre && !forced) {
            each([&](u32 sx, u32 sy, u32 dx, u32 dy) { copy_texel(dst, src, dx, dy, sx, sy, sB); });
            return true;
        }
        // Writes premultiplied texels to the first destination and the untouched ones to the
        // second, whichever request source is set. A source that is premultiplied already is left
        // to the general route, which copies it.
        if (same && nonpre && sf.texel_format == VK3_TEXEL_FORMAT_ARGB_8888 && sf.red_blue_swap &&
            !sf.alpha_to_one && sf.premultiplied_alpha != 1) {
            const bool rv = sf.reverse_order;
            each([&](u32 sx, u32 sy, u32 dx, u32 dy) {
                const u32 t = read_texel(src, sx, sy);
                const u32 a = rv ? t & 255 : t >> 24;
                u32 out = 0;
                for (u32 k = 0; k < 4; k++) {
                    const u32 c = (t >> (8 * k)) & 255;
                    const bool is_alpha = rv ? k == 0 : k == 3;
                    // Alpha itself is kept and each other byte is scaled by it: 0x80FF0000 becomes
                    // 0x80800000, because to_pre(255, 128) is 128.
                    out |= (is_alpha ? c : to_pre(c, a)) << (8 * k);
                }
                write_texel(dst, dx, dy, out);
                write_texel(*nonpre, dx, dy, t);
            });
            return true;
        }
        if (!same && rbmis && sbpp == 32 && dbpp == 32 && !nonpre && sf.colorspace == df.colorspace &&
            sf.reverse_order == df.reverse_order && same_texels && !a2one) {
            // Same exchange as between linear surfaces, but here no particular pixel_format is
            // required.
            const u32 m = sf.reverse_order ? 0xFF00FF00u : 0x00FF00FFu;
            each([&](u32 sx, u32 sy, u32 dx, u32 dy) {
                const u32 t = read_texel(src, sx, sy);
                write_texel(dst, dx, dy, (m & (t >> 16 | t << 16)) | (t & ~m));
            });
            return true;
        }
    }
    /* Plain copy between linear surfaces. */
    if (!a2one && !subbyte && sl && dl && same && !nonpre) {
        // With equal forward pitches and a full-size rectangle the converter moves rows in one
        // piece, so destination padding changes too and the model must copy it. The rectangle fits
        // and is full size, so dy is 0 here, while sy may still be nonzero.
        if (p.src_pitch > 0 && p.src_pitch == p.dst_pitch && (u64)r.sx + r.dx == 0 &&
            (u64)r.width + r.height == (u64)df.width + df.height) {
            /* Whole rows, padding included. */
            memcpy(dst.mem.data() + dst.base + (ptrdiff_t)r.dy * dst.pitch,
                   src.mem.data() + src.base + (ptrdiff_t)r.sy * src.pitch, (size_t)src.pitch * r.height);
        } else {
            each([&](u32 sx, u32 sy, u32 dx, u32 dy) { copy_texel(dst, src, dx, dy, sx, sy, sB); });
        }
        return true;
    }
    /* ETC blocks. */
    if (sf.texel_format == VK3_TEXEL_FORMAT_ETC && df.texel_format == VK3_TEXEL_FORMAT_ETC && swizzle) {
        // Rectangles with an offset are refused. Width and height are rounded up to whole 4x4
        // blocks below.
        if (offsets > 0) return false;
        const u32 wb = (r.width + 3) / 4, hb = (r.height + 3) / 4;
        const u32 tiles_across = (df.width + 15) / 16;
        for (u32 by = 0; by < hb; by++) {
            for (u32 bx = 0; bx < wb; bx++) {
                // A 16x16 tile holds 4x4 blocks, 16 in all. At a width of 35 there are 3 tiles
                // across, so block (5, 1) lies in tile 1, at 16 + slot_by_bits(1, 1), and takes 8
                // bytes from there.
                const u32 tile = (by / 4) * tiles_across + bx / 4;
                const u32 s = tile * 16 + slot_by_bits(bx % 4, by % 4);
                memcpy(dst.mem.data() + dst.base + (size_t)s * 8,
                       src.mem.data() + src.base + (ptrdiff_t)by * 4 * src.pitch + (ptrdiff_t)bx * 8, 8);
            }
        }
        return true;
    }
    /* Depth and stencil into textures. */
    if (swizzle) {
        // Only the first destination is written. If a second one was given, the comparison expects
        // it to stay untouched.
        const auto depth = [&](const std::function<u32(u32)> &fn) {
            each([&](u32 sx, u32 sy, u32 dx, u32 dy) { write_texel(dst, dx, dy, fn(read_texel(src, sx, sy))); });
            return true;
        };
        if (sf.texel_format == VK3_TEXEL_FORMAT_VIRTUAL_DEPTH32 && df.texel_format == VK3_TEXEL_FORMAT_L_16) {
            // Keeps the upper half of the depth value: 0x12345678 is stored as 0x1234.
            return depth([](u32 t) { return t >> 16; });
        }
        if (sf.texel_format == VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16 && df.texel_format == VK3_TEXEL_FORMAT_L_16) {
            return depth([](u32 t) { return t; });
        }
        if (sf.texel_format == VK3_TEXEL_FORMAT_VIRTUAL_STENCIL_DEPTH_8_24 &&
            df.texel_format == VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8) {
            // Rotates the texel by one byte, so the lowest byte becomes the highest: 0x11223344
            // gives 0x44112233.
            return depth([](u32 t) { return t << 24 | t >> 8; });
        }
    }
    /* The general path. */
    if (!general_format(sf.texel_format) || !general_format(df.texel_format)) return false;
    const u32 rules_nonpre = rules_of(sf, df);
    // A second destination implies that the first one gets premultiplied colours, even if its own
    // specifier does not say so.
    const u32 rules_pre = rules_nonpre | (nonpre ? 8u : 0u);
    // True when texels go through unchanged: equal specifiers, no forced alpha and, unless the
    // source is OpenGL ES, no premultiplication to add for the first destination.
    const bool pass = same && !a2one && (!vg || rules_pre == rules_nonpre);
    if (pass && sbpp >= 8) {
        each([&](u32 sx, u32 sy, u32 dx, u32 dy) {
            copy_texel(dst, src, dx, dy, sx, sy, sB);
            if (nonpre) copy_texel(*nonpre, src, dx, dy, sx, sy, sB);
        });
        return true;
    }
    // Channel orders count only if something is converted; an unchanged sub-byte texel needs no
    // order check.
    if (!pass && (!key_ok(sf, false) || !key_ok(df, true))) return false;
    each([&](u32 sx, u32 sy, u32 dx, u32 dy) {
        const u32 t = read_texel(src, sx, sy);
        write_texel(dst, dx, dy, pass ? t : convert(t, rules_pre));
        // The second destination gets the raw texel whenever both specifiers agree, even if the
        // first one had to be converted.
        if (nonpre) write_texel(*nonpre, dx, dy, same ? t : convert(t, rules_nonpre));
    });
    return true;
}

/* ---------------------------------------------------------------- the draw */

vk3_texel_format pick_format(std::mt19937 &gen)
{
    /* Mostly formats the general path takes, now and then the others. */
    static const vk3_texel_format common[] = {
        VK3_TEXEL_FORMAT_L_1,       VK3_TEXEL_FORMAT_A_1,       VK3_TEXEL_FORMAT_I_1,
        VK3_TEXEL_FORMAT_L_4,       VK3_TEXEL_FORMAT_A_4,       VK3_TEXEL_FORMAT_I_4,
        VK3_TEXEL_FORMAT_AL_44,     VK3_TEXEL_FORMAT_L_8,       VK3_TEXEL_FORMAT_A_8,
        VK3_TEXEL_FORMAT_I_8,       VK3_TEXEL_FORMAT_RGB_565,   VK3_TEXEL_FORMAT_ARGB_1555,
        VK3_TEXEL_FORMAT_ARGB_4444, VK3_TEXEL_FORMAT_AL_88,     VK3_TEXEL_FORMAT_RGB_888,
        VK3_TEXEL_FORMAT_ARGB_8888, VK3_TEXEL_FORMAT_ARGB_8888, VK3_TEXEL_FORMAT_ARGB_8888,
        VK3_TEXEL_FORMAT_xRGB_8888, VK3_TEXEL_FORMAT_VIRTUAL_RGB888,
    };
    // One draw in five comes from the whole table, which brings in formats that take a special
    // route or are refused.
    if (gen() % 5 == 0) return formats[gen() % (sizeof formats / sizeof formats[0])].f;
    // ARGB_8888 fills 3 of the 20 entries, so it is drawn more often; several routes in model()
    // take nothing else.
    return common[gen() % (sizeof common / sizeof common[0])];
}

// One case in six gives 1 to 4 texels, one gives 15 to 65 at or next to a multiple of 16, where
// tiles begin and end, and the rest give 1 to 300. The size is never zero, which draw() relies on
// when it divides by it.
u32 pick_size(std::mt19937 &gen)
{
    switch (gen() % 6) {
    case 0: return 1 + gen() % 4;
    case 1: return 16 * (1 + gen() % 4) + (gen() % 3) - 1;
    default: return 1 + gen() % 300;
    }
}

s32 pick_pitch(const vora_surface_specifier &s, std::mt19937 &gen)
{
    size_t minimal = row_bytes(s);
    // ETC rows of blocks lie four pitches apart, so a quarter of their length has to fit in one
    // pitch. A width of 5 needs two blocks, 16 bytes, and thus a pitch of 4, where row_bytes()
    // gives 3.
    if (s.texel_format == VK3_TEXEL_FORMAT_ETC) minimal = std::max(minimal, (size_t)(s.width + 3) / 4 * 2);
    size_t pitch = minimal;
    if (gen() % 2) pitch += gen() % 3 == 0 ? 64 : gen() % 40;
    // NO_TEXTURE has zero bits per texel and would give a pitch of 0.
    if (pitch == 0) pitch = 1;
    return gen() % 4 == 0 ? -(s32)pitch : (s32)pitch;
}

// Builds one request from the seed alone. Inserting or removing a gen() call shifts all later
// draws, so a seed noted earlier would then stand for another request.
params draw(u32 seed)
{
    std::mt19937 gen(seed);
    params p;
    vk3_texel_format sf = pick_format(gen);
    vk3_texel_format df = gen() % 2 ? sf : pick_format(gen);
    if (gen() % 10 == 0) {
        /* The depth routes and ETC take their own pairs. */
        const vk3_texel_format pairs[][2] = {
            {VK3_TEXEL_FORMAT_VIRTUAL_DEPTH32, VK3_TEXEL_FORMAT_L_16},
            {VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16, VK3_TEXEL_FORMAT_L_16},
            {VK3_TEXEL_FORMAT_VIRTUAL_STENCIL_DEPTH_8_24, VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8},
            {VK3_TEXEL_FORMAT_ETC, VK3_TEXEL_FORMAT_ETC},
        };
        const u32 k = gen() % 4;
        sf = pairs[k][0], df = pairs[k][1];
    }
    const u32 W = pick_size(gen);
    const u32 H = pick_size(gen);
    /* The rectangle: whole (often), partial, at an edge, empty, now and then outside. */
    vora_convert_rectangle r = {0, 0, 0, 0, W, H};
    // 0 to 3 keep the whole rectangle, 4 to 7 give a partial one, 8 an empty one and 9 one that
    // leaves the destination.
    const u32 shape = gen() % 10;
    if (shape >= 4 && shape < 8) {
        r.width = 1 + gen() % W, r.height = 1 + gen() % H;
        // The offsets are drawn after the size, from what is left over, so the rectangle always
        // fits the destination.
        r.dx = gen() % (W - r.width + 1), r.dy = gen() % (H - r.height + 1);
        if (shape == 5) r.dx = W - r.width; /* right edge */
        if (shape == 6) r.dy = H - r.height; /* bottom edge */
        r.sx = gen() % 3 == 0 ? 0 : gen() % 20, r.sy = gen() % 3 == 0 ? 0 : gen() % 20;
    } else if (shape == 8) {
        // Either the width is 0 and the height anything up to H, or the width is W and the height
        // 0, so the area is zero in both cases.
        r.width = gen() % 2 ? 0 : W, r.height = r.width ? 0 : gen() % (H + 1);
        r.dx = gen() % (W - r.width + 1), r.dy = gen() % (H - r.height + 1);
    } else if (shape == 9) {
        r.width = 1 + gen() % W, r.height = 1 + gen() % H;
        // The right edge lands 1 to 3 texels past W, so model() must refuse this request whatever
        // the formats are.
        r.dx = W - r.width + 1 + gen() % 3, r.dy = gen() % 2 ? 0 : H;
    }
    // The source always covers the rectangle and in a third of the draws is up to 19 texels wider.
    // The minimum of 1 is for empty rectangles.
    const u32 SW = std::max<u32>(1, r.sx + r.width + (gen() % 3 ? 0 : gen() % 20));
    const u32 SH = std::max<u32>(1, r.sy + r.height + (gen() % 3 ? 0 : gen() % 20));
    const auto flags = [&](vk3_texel_format f) {
        spec_flags fl;
        /* Mostly the channel orders the format has. */
        vora_surface_specifier probe = texture_spec(f, LINEAR, 1, 1);
        probe.red_blue_swap = VORA_TRUE;
        // An order the packer takes is chosen one time in three, any other one time in twenty, so
        // refusals are covered without crowding out conversions.
        fl.rbswap = gen() % (key_ok(probe, true) ? 3 : 20) == 0;
        probe.red_blue_swap = VORA_FALSE, probe.reverse_order = VORA_TRUE;
        fl.revorder = gen() % (key_ok(probe, true) ? 3 : 20) == 0;
        fl.alpha_to_one = gen() % 6 == 0;
        fl.colorspace = gen() % 3 == 0 ? VORA_SURFACE_COLORSPACE_sRGB : VORA_SURFACE_COLORSPACE_lRGB;
        fl.alpha = gen() % 4 == 0 ? VORA_SURFACE_ALPHAFORMAT_PRE : VORA_SURFACE_ALPHAFORMAT_NONPRE;
        // The linear red/blue route asks for this pixel format on both sides, and it is given only
        // to 32-bit texels.
        if (info(f).bpp == 32 && gen() % 2) fl.pixel_format = VORA_PIXEL_FORMAT_A8R8G8B8;
        return fl;
    };
    spec_flags sfl = flags(sf), dfl = flags(df);
    if (gen() % 2) { /* often the same set of flags, or one flag apart */
        // Independent flags seldom agree, and many routes need equal specifiers or exactly one
        // difference, so half of the draws start from the same set.
        dfl = sfl;
        switch (gen() % 4) {
        case 0: dfl.rbswap = !dfl.rbswap; break;
        case 1: dfl.alpha = dfl.alpha ? VORA_SURFACE_ALPHAFORMAT_NONPRE : VORA_SURFACE_ALPHAFORMAT_PRE; break;
        case 2: dfl.alpha_to_one = !dfl.alpha_to_one; break;
        default: break;
        }
        // The copied flags may carry the 32-bit pixel format over to a destination of another
        // texel size.
        if (info(df).bpp != 32) dfl.pixel_format = VORA_PIXEL_FORMAT_NONE;
    }
    const auto layout = [&]() {
        const u32 k = gen() % 8;
        return k < 4 ? LINEAR : k < 7 ? BLOCKED : VK3_TEXTURE_ADDRESSING_MODE_2D_INTERLEAVED;
    };
    vk3_texture_addressing_mode sl = layout(), dl = layout();
    // Linear into blocked is the only direction with an ETC block route, and the depth routes need
    // it as well.
    if (sf == VK3_TEXEL_FORMAT_ETC || gen() % 3 == 0) sl = LINEAR, dl = BLOCKED;
    // Two scenarios in eight overwrite formats, flags and layouts drawn above, because their
    // routes need conditions that seldom meet by chance.
    const u32 scenario = gen() % 8;
    if (scenario == 0) {
        /* A premultiplied upload beside a non-premultiplied copy. */
        sf = df = VK3_TEXEL_FORMAT_ARGB_8888;
        sfl.rbswap = true, sfl.alpha_to_one = false;
        dfl = sfl;
        sl = LINEAR, dl = BLOCKED;
    } else if (scenario == 1) {
        /* Red and blue exchanged between linear 8888 surfaces. */
        sf = gen() % 4 ? VK3_TEXEL_FORMAT_ARGB_8888 : VK3_TEXEL_FORMAT_xRGB_8888;
        df = gen() % 4 ? VK3_TEXEL_FORMAT_ARGB_8888 : VK3_TEXEL_FORMAT_xRGB_8888;
        sfl.pixel_format = dfl.pixel_format = VORA_PIXEL_FORMAT_A8R8G8B8;
        // The linear red/blue route needs opposite swaps and equal colour spaces.
        dfl.rbswap = !sfl.rbswap, dfl.colorspace = sfl.colorspace;
        sl = dl = LINEAR;
    }
    p.src = texture_spec(sf, sl, (u16)SW, (u16)SH, sfl);
    p.dst = texture_spec(df, dl, (u16)W, (u16)H, dfl);
    p.rect = r;
    p.src_pitch = pick_pitch(p.src, gen);
    p.dst_pitch = pick_pitch(p.dst, gen);
    p.nonpre = scenario == 0 ? gen() % 4 != 0 : scenario == 1 ? gen() % 8 == 0 : gen() % 4 == 0;
    p.src_misalign = gen() % 3 == 0 ? gen() % 4 : 0;
    p.dst_misalign = gen() % 3 == 0 ? 1 + gen() % 3 : 0;
    p.source = (vora_convert_request_source)(gen() % 3);
    return p;
}

/* Runs one request against the model; returns a description on a mismatch. */
std::string run_params(const params &p, u32 seed)
{
    // Buffer contents come from a generator seeded differently from the one in draw(), so they do
    // not repeat the numbers that shaped the request.
    std::mt19937 gen(seed ^ 0x5EEDu);
    vora_convert_request req;
    /* The request rounds blocked pitches; the surfaces use what it holds. */
    surface src, dst, nonpre;
    // The request is set up without buffers first, because their size depends on the pitches it
    // settles on; the three pointers are filled in once the surfaces exist.
    _vora_convert_request_initialize(&req, nullptr, p.dst_pitch, &p.dst, nullptr, p.src_pitch, &p.src, nullptr,
                                     p.dst_pitch, &p.rect, VORA_FALSE, VORA_FALSE, VORA_FALSE, p.source);
    make_surface(src, p.src, req.src_pitch, p.src_misalign, gen);
    make_surface(dst, p.dst, req.dst_pitch, p.dst_misalign, gen);
    if (p.nonpre) make_surface(nonpre, p.dst, req.dst_pitch, p.dst_misalign, gen);
    req.src_ptr = src.ptr();
    req.dst_ptr = dst.ptr();
    req.dst_nonpre_ptr = p.nonpre ? nonpre.ptr() : nullptr;

    // Copied before the conversion, so the expected buffers start from the same random bytes.
    // Whatever model() does not write must then be unchanged in the real ones too, guards and
    // padding included.
    surface exp_dst = dst, exp_nonpre = nonpre;
    const bool expected = model(p, src, exp_dst, p.nonpre ? &exp_nonpre : nullptr);
    const std::vector<u8> src_before = src.mem;
    vora_bool done = VORA_FALSE;
    captured_output([&] { done = _vora_convert_texture(&req); });

    char what[400];
    snprintf(what, sizeof what,
             "seed %u: src fmt %d layout %d %ux%u pitch %d sw%d rv%d a1%d pre%d cs%d pf%d mis%u; "
             "dst fmt %d layout %d %ux%u pitch %d sw%d rv%d a1%d pre%d cs%d pf%d mis%u; rect %u,%u -> %u,%u %ux%u; "
             "nonpre %d source %d",
             seed, p.src.texel_format, p.src.texel_layout, p.src.width, p.src.height, req.src_pitch,
             (int)p.src.red_blue_swap, (int)p.src.reverse_order, (int)p.src.alpha_to_one, (int)p.src.premultiplied_alpha,
             (int)p.src.colorspace, p.src.pixel_format, p.src_misalign, p.dst.texel_format, p.dst.texel_layout,
             p.dst.width, p.dst.height, req.dst_pitch, (int)p.dst.red_blue_swap, (int)p.dst.reverse_order,
             (int)p.dst.alpha_to_one, (int)p.dst.premultiplied_alpha, (int)p.dst.colorspace, p.dst.pixel_format, p.dst_misalign,
             p.rect.sx, p.rect.sy, p.rect.dx, p.rect.dy, p.rect.width, p.rect.height, p.nonpre, p.source);
    // The verdict comes first: if one side refused and the other did not, a byte difference would
    // only be a consequence of that.
    if ((done != 0) != expected) return std::string(what) + (expected ? ": refused" : ": carried out");
    if (src.mem != src_before) return std::string(what) + ": source changed";
    const auto first_diff = [](const surface &got, const surface &want) -> std::string {
        for (size_t i = 0; i < got.mem.size(); i++) {
            if (got.mem[i] != want.mem[i]) {
                // The offset is counted from texel (0, 0), so a negative one means the leading
                // guard or a row stored backwards.
                return "byte " + std::to_string((ptrdiff_t)i - (ptrdiff_t)got.base) + " is " +
                       std::to_string(got.mem[i]) + ", want " + std::to_string(want.mem[i]);
            }
        }
        return "";
    };
    std::string diff = first_diff(dst, exp_dst);
    if (!diff.empty()) return std::string(what) + ": destination " + diff;
    if (p.nonpre) {
        diff = first_diff(nonpre, exp_nonpre);
        if (!diff.empty()) return std::string(what) + ": second destination " + diff;
    }
    return "";
}


// Each seed gives one request, and the loop ends after ten mismatches. To repeat a reported seed
// alone, set VORA_CONVERT_SOAK_FIRST to it and VORA_CONVERT_SOAK_SEEDS to 1.
TEST(RandomConvert, RandomRequestsMatchThePerTexelModel)
{
    int failures = 0;
    const u32 n = getenv("VORA_CONVERT_SOAK_SEEDS") ? (u32)atoi(getenv("VORA_CONVERT_SOAK_SEEDS")) : 2000;
    const u32 first = getenv("VORA_CONVERT_SOAK_FIRST") ? (u32)atoi(getenv("VORA_CONVERT_SOAK_FIRST")) : 1;
    for (u32 seed = first; seed < first + n && failures < 10; seed++) {
        const std::string fail = run_params(draw(seed), seed);
        if (!fail.empty()) {
            ADD_FAILURE() << fail;
            failures++;
        }
    }
}

// Fixed requests for the tests below: source and destination have the same size, and rows are
// packed without padding and run forwards. The request source is the shared one, so colour rules
// apply unless the caller changes it.
params request(vk3_texel_format sf, vk3_texture_addressing_mode sl, spec_flags sfl, vk3_texel_format df,
               vk3_texture_addressing_mode dl, spec_flags dfl, u32 w, u32 h, vora_convert_rectangle rect,
               bool nonpre = false, u32 dst_misalign = 0)
{
    params p;
    p.src = texture_spec(sf, sl, (u16)w, (u16)h, sfl);
    p.dst = texture_spec(df, dl, (u16)w, (u16)h, dfl);
    p.rect = rect;
    p.src_pitch = (s32)row_bytes(p.src);
    p.dst_pitch = (s32)row_bytes(p.dst);
    p.nonpre = nonpre;
    p.src_misalign = 0;
    p.dst_misalign = dst_misalign;
    p.source = VORA_CONVERT_SOURCE_SHARED;
    return p;
}

spec_flags with_alpha_to_one()
{
    spec_flags f;
    f.alpha_to_one = VORA_TRUE;
    return f;
}

/* Alpha forced to one on formats whose alpha a mask cannot force (wider than
 * 32 bits, or half floats, where all ones is not 1.0) is refused, not copied
 * with the alpha left as it was or made NaN. */
TEST(RandomConvert, AlphaIsForcedOnlyWhereAMaskCanForceIt)
{
    // The first case shows the path: the specifiers are the same, but alpha is forced on a format
    // with a 16-bit alpha field, so the whole-texture copy is skipped, and general_format() then
    // turns the format down.
    const spec_flags none;
    const struct {
        const char *what;
        params p;
    } cases[] = {
        {"16-bit alpha of 64-bit texels, whole texture",
         request(VK3_TEXEL_FORMAT_ARGB_16_16_16_16, LINEAR, with_alpha_to_one(), VK3_TEXEL_FORMAT_ARGB_16_16_16_16,
                 BLOCKED, none, 8, 192, {0, 0, 0, 0, 8, 192})},
        {"half-float alpha of 64-bit texels, whole texture",
         request(VK3_TEXEL_FORMAT_ARGB_FP16, LINEAR, none, VK3_TEXEL_FORMAT_ARGB_FP16, BLOCKED, with_alpha_to_one(),
                 20, 3, {0, 0, 0, 0, 20, 3})},
        {"half-float alpha of 32-bit texels, linear",
         request(VK3_TEXEL_FORMAT_AL_FP16, LINEAR, with_alpha_to_one(), VK3_TEXEL_FORMAT_AL_FP16, LINEAR, none, 5, 4,
                 {1, 0, 0, 1, 4, 3})},
        {"half-float alpha of 32-bit texels, whole texture",
         request(VK3_TEXEL_FORMAT_AL_FP16, LINEAR, with_alpha_to_one(), VK3_TEXEL_FORMAT_AL_FP16, BLOCKED, none, 17,
                 17, {0, 0, 0, 0, 17, 17}, true)},
    };
    for (const auto &c : cases) EXPECT_EQ("", run_params(c.p, 7)) << c.what;
}

/* Whole-texture uploads with red and blue exchanged or premultiplied give the
 * texels wherever the buffers lie, and a premultiplied source is not
 * premultiplied a second time. */
TEST(RandomConvert, UploadsDoNotDependOnAlignment)
{
    spec_flags swapped;
    swapped.rbswap = VORA_TRUE;
    spec_flags swapped_pre = swapped;
    swapped_pre.alpha = VORA_SURFACE_ALPHAFORMAT_PRE;
    spec_flags pre;
    pre.alpha = VORA_SURFACE_ALPHAFORMAT_PRE;
    const vk3_texel_format F = VK3_TEXEL_FORMAT_ARGB_8888;
    const struct {
        const char *what;
        spec_flags sfl, dfl;
        bool nonpre;
        vora_convert_request_source source;
        u32 src_misalign;
    } cases[] = {
        {"premultiplied beside a copy, source one byte off", swapped, swapped, true, VORA_CONVERT_SOURCE_OPENGLES, 1},
        {"premultiplied source beside a copy", swapped_pre, swapped_pre, true, VORA_CONVERT_SOURCE_SHARED, 0},
        {"premultiplied source beside a copy, one byte off", swapped_pre, swapped_pre, true,
         VORA_CONVERT_SOURCE_SHARED, 1},
        {"premultiplied, red and blue exchanged, one byte off", swapped_pre, pre, false, VORA_CONVERT_SOURCE_SHARED,
         2},
    };
    for (const auto &c : cases) {
        // 35x18 is no multiple of 16 in either direction, so the 3x2 tiles include partly filled
        // ones at the right and at the bottom.
        params p = request(F, LINEAR, c.sfl, F, BLOCKED, c.dfl, 35, 18, {0, 0, 0, 0, 35, 18}, c.nonpre);
        p.source = c.source;
        p.src_misalign = c.src_misalign;
        EXPECT_EQ("", run_params(p, 11)) << c.what;
    }
}

/* Values no caller should pass: unknown formats and layouts (within what
 * their enumerations hold), pitches at the ends of their range around a
 * one-row rectangle. Refused, or carried out on
 * the named texels only. */
TEST(RandomConvert, HostileValuesStayInBounds)
{
    const std::vector<u8> src = random_bytes(256, 3);
    struct row {
        const char *what;
        // Plain integers, so that the rows can name values without an enumerator; they are cast to
        // the enumerations just before use.
        s32 fmt_src, fmt_dst, layout_src, layout_dst;
        s32 src_pitch, dst_pitch;
        bool done;
    };
    const s32 L8 = VK3_TEXEL_FORMAT_L_8, LIN = LINEAR, BLK = BLOCKED;
    const row rows[] = {
        {"format past the tables", 72, L8, LIN, LIN, 16, 16, false},
        {"format 127 both sides", 127, 127, LIN, BLK, 16, 16, false},
        {"unknown destination format", L8, 100, LIN, BLK, 16, 16, false},
        {"unknown layouts, equal", L8, L8, 7, 7, 16, 16, true},
        {"invalid source layout", L8, L8, VK3_TEXTURE_ADDRESSING_MODE_INVALID, LIN, 16, 16, false},
        {"unknown source layout", L8, L8, 6, BLK, 16, 16, false},
        {"largest pitches", L8, L8, LIN, LIN, 0x7FFFFFFF, -0x7FFFFFFF - 1, true},
        {"largest pitches into blocks", L8, L8, LIN, BLK, -0x7FFFFFFF - 1, 0x7FFFFFFF, true},
    };
    for (const row &r : rows) {
        // Both specifiers start as valid 16x1 L_8 surfaces, and only format and layout are
        // replaced by the values of the row.
        vora_surface_specifier s = texture_spec(VK3_TEXEL_FORMAT_L_8, LINEAR, 16, 1);
        vora_surface_specifier d = texture_spec(VK3_TEXEL_FORMAT_L_8, LINEAR, 16, 1);
        s.texel_format = (vk3_texel_format)r.fmt_src, d.texel_format = (vk3_texel_format)r.fmt_dst;
        s.texel_layout = (vk3_texture_addressing_mode)r.layout_src;
        d.texel_layout = (vk3_texture_addressing_mode)r.layout_dst;
        // The middle 256 bytes are the target, one full tile of 8-bit texels, and the 256 bytes on
        // either side catch stray writes.
        std::vector<u8> dst(3 * 256, 0x5A);
        // With a single row the pitch is only ever multiplied by row 0, so even the extreme
        // pitches must not move an access out of the buffers.
        const vora_convert_rectangle rect = {0, 0, 0, 0, 16, 1};
        vora_convert_request req;
        _vora_convert_request_initialize(&req, dst.data() + 256, r.dst_pitch, &d, src.data(), r.src_pitch, &s, nullptr,
                                         0, &rect, VORA_FALSE, VORA_FALSE, VORA_FALSE, VORA_CONVERT_SOURCE_SHARED);
        vora_bool done = VORA_FALSE;
        captured_output([&] { done = _vora_convert_texture(&req); });
        EXPECT_EQ(r.done, done != 0) << r.what;
        // A refused row expects all three parts to hold their fill value still.
        std::vector<u8> want(3 * 256, 0x5A);
        if (r.done) {
            /* One row of 16 texels: linear, or the first row of a tile. */
            for (u32 x = 0; x < 16; x++) want[256 + (r.layout_dst == BLK ? slot_by_bits(x, 0) : x)] = src[x];
        }
        EXPECT_EQ(want, dst) << r.what;
    }
}

/* Large uploads through each dedicated copier at a 64-byte-aligned
 * destination (streaming stores), and three of them at a misaligned one
 * (plain stores). */
TEST(RandomConvert, LargeUploadsMatchThePerTexelModel)
{
    // Each case writes slightly more than 2 MiB of destination texels, such as 745 * 707 * 4 =
    // 2106860 bytes, and no width or height is a multiple of 16, so partial tiles occur as well.
    spec_flags swapped;
    swapped.rbswap = VORA_TRUE;
    spec_flags plain;
    const struct {
        vk3_texel_format sf, df;
        spec_flags sfl, dfl;
        u32 w, h;
        bool nonpre, misaligned_too;
    } cases[] = {
        {VK3_TEXEL_FORMAT_L_8, VK3_TEXEL_FORMAT_L_8, plain, plain, 1501, 1403, false, false},
        {VK3_TEXEL_FORMAT_RGB_565, VK3_TEXEL_FORMAT_RGB_565, plain, plain, 1030, 1027, false, false},
        {VK3_TEXEL_FORMAT_ARGB_8888, VK3_TEXEL_FORMAT_ARGB_8888, plain, plain, 745, 707, false, true},
        {VK3_TEXEL_FORMAT_ARGB_8888, VK3_TEXEL_FORMAT_ARGB_8888, swapped, plain, 745, 707, false, false},
        {VK3_TEXEL_FORMAT_ARGB_8888, VK3_TEXEL_FORMAT_ARGB_8888, swapped, swapped, 745, 707, true, true},
        {VK3_TEXEL_FORMAT_ARGB_8888, VK3_TEXEL_FORMAT_ARGB_8888, with_alpha_to_one(), plain, 745, 707, true, false},
        {VK3_TEXEL_FORMAT_ARGB_8888, VK3_TEXEL_FORMAT_ARGB_4444, plain, plain, 1030, 1027, false, true},
        {VK3_TEXEL_FORMAT_VIRTUAL_STENCIL_DEPTH_8_24, VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8, plain, plain, 745, 707,
         false, false},
    };
    for (const auto &c : cases) {
        // The second pass moves the destination 4 bytes off its 64-byte boundary and runs only for
        // the cases marked for it.
        for (u32 misalign : {0u, 4u}) {
            if (misalign && !c.misaligned_too) continue;
            params p = request(c.sf, LINEAR, c.sfl, c.df, BLOCKED, c.dfl, c.w, c.h, {0, 0, 0, 0, c.w, c.h}, c.nonpre,
                               misalign);
            // With this source the colour rules are skipped, so ARGB_8888 to ARGB_4444 is a plain
            // rounding of each channel by q4().
            p.source = VORA_CONVERT_SOURCE_OPENGLES;
            EXPECT_EQ("", run_params(p, c.w + misalign)) << c.sf << " to " << c.df << ", misaligned by " << misalign;
        }
    }
}

} // namespace
