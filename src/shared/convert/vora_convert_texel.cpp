// Per-texel colour conversion: unpacking a texel into R, G, B, A, the colour
// rules (premultiplication, colour space, luminance) and packing again.
#include <string.h>

#include "shared/convert/vora_convert.h"
#include "shared/convert/vora_convert_internal.h"

/* Linear to sRGB. */
const u8 vora_convert_linear_to_nonlinear_lut[256] = {
      0,  13,  22,  28,  33,  38,  42,  46,  49,  53,  56,  58,  61,  64,  66,  68,
     71,  73,  75,  77,  79,  81,  83,  85,  86,  88,  90,  91,  93,  95,  96,  98,
     99, 101, 102, 103, 105, 106, 108, 109, 110, 112, 113, 114, 115, 116, 118, 119,
    120, 121, 122, 123, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136,
    137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 147, 148, 149, 150, 151,
    152, 153, 154, 154, 155, 156, 157, 158, 159, 159, 160, 161, 162, 163, 163, 164,
    165, 166, 167, 167, 168, 169, 170, 170, 171, 172, 173, 173, 174, 175, 175, 176,
    177, 178, 178, 179, 180, 180, 181, 182, 182, 183, 184, 184, 185, 186, 186, 187,
    188, 188, 189, 190, 190, 191, 192, 192, 193, 194, 194, 195, 195, 196, 197, 197,
    198, 199, 199, 200, 200, 201, 202, 202, 203, 203, 204, 205, 205, 206, 206, 207,
    207, 208, 209, 209, 210, 210, 211, 211, 212, 213, 213, 214, 214, 215, 215, 216,
    216, 217, 218, 218, 219, 219, 220, 220, 221, 221, 222, 222, 223, 223, 224, 224,
    225, 226, 226, 227, 227, 228, 228, 229, 229, 230, 230, 231, 231, 232, 232, 233,
    233, 234, 234, 235, 235, 236, 236, 237, 237, 237, 238, 238, 239, 239, 240, 240,
    241, 241, 242, 242, 243, 243, 244, 244, 245, 245, 246, 246, 246, 247, 247, 248,
    248, 249, 249, 250, 250, 251, 251, 251, 252, 252, 253, 253, 254, 254, 255, 255
};

/* sRGB to linear. */
const u8 vora_convert_nonlinear_to_linear_lut[256] = {
      0,   0,   0,   0,   0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,
      1,   1,   2,   2,   2,   2,   2,   2,   2,   2,   3,   3,   3,   3,   3,   4,
      4,   4,   4,   4,   5,   5,   5,   5,   5,   6,   6,   6,   6,   7,   7,   7,
      8,   8,   8,   8,   9,   9,   9,  10,  10,  10,  11,  11,  12,  12,  12,  13,
     13,  14,  14,  14,  15,  15,  16,  16,  17,  17,  18,  18,  18,  19,  19,  20,
     21,  21,  22,  22,  23,  23,  24,  24,  25,  26,  26,  27,  27,  28,  29,  29,
     30,  31,  31,  32,  33,  33,  34,  35,  35,  36,  37,  38,  38,  39,  40,  41,
     41,  42,  43,  44,  45,  45,  46,  47,  48,  49,  50,  51,  51,  52,  53,  54,
     55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,
     71,  72,  73,  74,  76,  77,  78,  79,  80,  81,  82,  84,  85,  86,  87,  88,
     90,  91,  92,  93,  95,  96,  97,  99, 100, 101, 103, 104, 105, 107, 108, 109,
    111, 112, 114, 115, 116, 118, 119, 121, 122, 124, 125, 127, 128, 130, 131, 133,
    134, 136, 138, 139, 141, 142, 144, 146, 147, 149, 151, 152, 154, 156, 157, 159,
    161, 163, 164, 166, 168, 170, 172, 173, 175, 177, 179, 181, 183, 184, 186, 188,
    190, 192, 194, 196, 198, 200, 202, 204, 206, 208, 210, 212, 214, 216, 218, 220,
    222, 224, 226, 229, 231, 233, 235, 237, 239, 242, 244, 246, 248, 250, 253, 255
};

namespace {

// Bits of a conversion rule word, built by _vora_convert_setup_conversion_rules and read by
// _vora_convert_texel_internal and conversion_rules_keep_colors. The names are local to this file,
// so other code carries the word as a plain u32.
enum : u32 {
    RULE_SRC_LINEAR = 1u << 0,
    RULE_SRC_PREMULT = 1u << 1,
    RULE_DST_LINEAR = 1u << 2,
    RULE_DST_PREMULT = 1u << 3,
    RULE_SRC_LUMINANCE = 1u << 4,
    RULE_DST_LUMINANCE = 1u << 5
};

// Flag bits placed above the format's low byte. They must match the shifts written out in
// format_key.
enum : u32 { KEY_RB_SWAP = 1u << 9, KEY_REV_ORDER = 1u << 10, KEY_ALPHA_TO_ONE = 1u << 11 };

// Indices into a four-entry colour array. Alpha comes last so that loops from R to B touch colour
// only.
enum { R = 0, G = 1, B = 2, A = 3 };

// Packs the format and its three order flags into one word that key_supported and the switches can
// test. Each flag is masked to one bit so it cannot spill into the next; swap together with
// alpha-to-one adds 0xA00 to the format.
u32 format_key(const vora_surface_specifier *spec)
{
    return ((u32)spec->texel_format & 0xFFu) | ((u32)(spec->red_blue_swap & 1) << 9) |
           ((u32)(spec->reverse_order & 1) << 10) | ((u32)(spec->alpha_to_one & 1) << 11);
}

/* The channel-order flags of a key: red/blue swap, reverse order, alpha to one. */
struct key_flags {
    // The declaration order matters: callers unpack this struct with structured bindings, which
    // assign by position.
    bool swap, rev, a2one;
    explicit key_flags(u32 key)
        : swap((key & KEY_RB_SWAP) != 0), rev((key & KEY_REV_ORDER) != 0), a2one((key & KEY_ALPHA_TO_ONE) != 0)
    {
    }
};

/* Whether unpacking (or packing) accepts the key: the channel orders each
 * format has, and the formats that take the alpha-to-one flag. */
bool key_supported(u32 key, bool packing)
{
    const auto [swap, rev, a2one] = key_flags(key);
    // Bit 8 and the bits above 11 have no meaning in a key, and format_key leaves them clear.
    if (key & ~(0xFFu | KEY_RB_SWAP | KEY_REV_ORDER | KEY_ALPHA_TO_ONE)) return false;
    switch (key & 0xFFu) {
    case VK3_TEXEL_FORMAT_L_1:
    case VK3_TEXEL_FORMAT_I_1:
    case VK3_TEXEL_FORMAT_L_4:
    case VK3_TEXEL_FORMAT_I_4:
    case VK3_TEXEL_FORMAT_L_8:
    case VK3_TEXEL_FORMAT_I_8:
        return !swap && !rev;
    case VK3_TEXEL_FORMAT_A_1:
    case VK3_TEXEL_FORMAT_A_4:
    case VK3_TEXEL_FORMAT_A_8:
        // Alpha-to-one is refused because it would overwrite the only channel these formats carry.
        return !swap && !rev && !a2one;
    case VK3_TEXEL_FORMAT_AL_11:
    case VK3_TEXEL_FORMAT_AL_44:
    case VK3_TEXEL_FORMAT_AL_88:
        // Reverse order exchanges the alpha and luminance halves. There is no red or blue to swap.
        return !swap;
    case VK3_TEXEL_FORMAT_RGB_565:
    case VK3_TEXEL_FORMAT_RGB_888:
    case VK3_TEXEL_FORMAT_VIRTUAL_RGB888:
    case VK3_TEXEL_FORMAT_xRGB_8888:
        return !rev;
    case VK3_TEXEL_FORMAT_ARGB_1555:
    case VK3_TEXEL_FORMAT_ARGB_4444:
        // Unpacking can force alpha after the fields are read, but the packing cases for these two
        // formats ignore the flag, so it is refused there.
        return !(packing && a2one);
    case VK3_TEXEL_FORMAT_ARGB_8888:
        return true;
    default:
        return false;
    }
}

inline u32 bit_to_8(u32 v)
{
    return v ? 255u : 0u;
}

// Rounds an 8-bit value to the nearest of 16 levels, as 3855 / 65536 is almost exactly 15 / 255
// and 32768 adds the half. So 8 gives 0, 9 gives 1, 17 gives 1 and 255 gives 15, with no overflow
// past 15.
inline u32 q4(u32 c)
{
    return (c * 3855u + 32768u) >> 16;
}

// The threshold lies between 127 and 128, matching the alpha test used for ARGB 1555.
inline u32 bit_of(u32 c)
{
    return c > 127 ? 1u : 0u;
}

void set_rgba(u32 *color, u32 r, u32 g, u32 b, u32 a)
{
    color[R] = r;
    color[G] = g;
    color[B] = b;
    color[A] = a;
}

/* Four fields from the most significant down, (first, second, third, fourth). */
struct field4 {
    u32 f[4];
};

// Walks from the lowest field up, so the widths are listed from the top but consumed from the
// last. A width of 0 yields 0 and moves nothing, which lets three-field formats use the same code:
// 0xF81F with widths 0, 5, 6, 5 gives 0, 31, 0, 31.
field4 split4(u32 texel, u32 w0, u32 w1, u32 w2, u32 w3)
{
    field4 out;
    const u32 widths[4] = {w0, w1, w2, w3};
    u32 shift = 0;
    for (int k = 3; k >= 0; k--) {
        out.f[k] = (texel >> shift) & ((1u << widths[k]) - 1u);
        shift += widths[k];
    }
    return out;
}

// Brings a field of the given width to 8 bits. The default case is for 8-bit fields, which pass
// through as they are.
u32 widen(u32 v, u32 bits)
{
    switch (bits) {
    case 1:
        return bit_to_8(v);
    case 4:
        return _vora_convert_replicate_4_bits(v);
    case 5:
        return _vora_convert_replicate_5_bits(v);
    case 6:
        return _vora_convert_replicate_6_bits(v);
    default:
        return v;
    }
}

/* The 8-bit value of a one-channel texel (luminance, alpha or intensity). */
u32 single_channel(const vora_surface_specifier *surfspec, u32 texel, const char *what)
{
    // The width comes from the format, so one helper serves the 1-, 4- and 8-bit variants. The
    // texel must arrive already isolated: a 4-bit texel of 0x12 fails the assertion because the
    // neighbouring bits were not masked off.
    const u32 bits = (u32)__vk3_texel_format_get_bpp(surfspec->texel_format);
    VORA_DEBUG_ASSERT(texel < (1u << bits), ("This is not %s %u-bit %s value: %X\n", bits == 8 ? "an" : "a", bits,
                                             what, texel));
    return widen(texel, bits);
}

} // namespace

namespace vora_convert {

bool texel_unpack_supported(const vora_surface_specifier *spec)
{
    return key_supported(format_key(spec), false);
}

// Stricter than texel_unpack_supported: ARGB 1555 and ARGB 4444 with alpha-to-one can be read but
// not written.
bool texel_pack_supported(const vora_surface_specifier *spec)
{
    return key_supported(format_key(spec), true);
}

/* The quantiser is read off the per-texel routines: unpacking a texel whose
 * bytes are their own indices tells which byte feeds which channel (255: a
 * forced alpha), and packing channels 0x11 to 0x44 tells which channel feeds
 * which nibble, so the two can never disagree. */
bool pick_quantiser_4444(const vora_surface_specifier *src, const vora_surface_specifier *dst, quantiser_4444 *q)
{
    if (src->texel_format != VK3_TEXEL_FORMAT_ARGB_8888 && src->texel_format != VK3_TEXEL_FORMAT_xRGB_8888) {
        return false;
    }
    if (dst->texel_format != VK3_TEXEL_FORMAT_ARGB_4444) return false;
    if (!texel_unpack_supported(src) || !texel_pack_supported(dst)) return false;
    u32 byte_of[4];
    // Byte n of this texel holds the value n, so each channel comes back as the index of its
    // source byte. Plain ARGB 8888 gives R, G, B, A = 2, 1, 0, 3.
    _vora_convert_texel_to_color_channels(src, 0x03020100u, byte_of);
    // These values round to the nibbles 1 to 4, so each nibble of the packed result names its
    // channel plus one. Plain ARGB 4444 gives 0x4123: the lowest nibble is 3, meaning blue, which
    // plain ARGB 8888 keeps in byte 0, so shift[0] is 0.
    const u32 channels[4] = {0x11, 0x22, 0x33, 0x44};
    const u32 packed = _vora_convert_color_channels_to_texel(dst, channels);
    // Built in a local so that *q is untouched on every false return.
    quantiser_4444 out = {{0, 0, 0, 0}, 0};
    for (u32 k = 0; k < 4; k++) {
        const u32 channel = ((packed >> (4 * k)) & 0xFu) - 1;
        // A nibble of 0 wraps round to a huge value when 1 is subtracted, so this test catches it
        // along with nibbles above 4.
        if (channel > 3) return false;
        const u32 byte = byte_of[channel];
        // 255 cannot be mistaken for a byte index, as those stop at 3. It appears when the source
        // has alpha-to-one set.
        if (byte == 255) {
            out.forced = (u16)(out.forced | 0xFu << (4 * k));
        } else if (byte <= 3) {
            out.shift[k] = (u8)(8 * byte);
        } else {
            return false;
        }
    }
    *q = out;
    return true;
}

// Answers for _vora_convert_texel_internal without running it, so each condition here mirrors a
// step there and the two must change together.
bool conversion_rules_keep_colors(const vora_surface_specifier *dest, u32 conv_rules)
{
    // Premultiplication on both sides still counts as a change, since the colours are clamped to
    // alpha, divided by it and multiplied again.
    if (conv_rules & (RULE_SRC_PREMULT | RULE_DST_PREMULT)) return false;
    // This destination snaps alpha to 0 or 255 whatever the rules say.
    if (dest->texel_format == VK3_TEXEL_FORMAT_ARGB_1555) return false;
    if ((conv_rules & (RULE_SRC_LUMINANCE | RULE_DST_LUMINANCE)) == RULE_DST_LUMINANCE) return false;
    const u32 spaces = conv_rules & (RULE_SRC_LINEAR | RULE_DST_LINEAR);
    // With both sides linear or neither, no lookup table is applied.
    return spaces == 0 || spaces == (RULE_SRC_LINEAR | RULE_DST_LINEAR);
}

} // namespace vora_convert

// Writes four values of 0 to 255 in R, G, B, A order. Each case places the fields by position and
// uses swap and rev to decide which is red and which is blue; formats without alpha report 255.
// The key must pass key_supported for unpacking.
void _vora_convert_texel_to_color_channels(const vora_surface_specifier *surfspec, u32 texel, u32 *color)
{
    VORA_DEBUG_ASSERT_POINTER(color);
    VORA_DEBUG_ASSERT_POINTER(surfspec);
    const u32 key = format_key(surfspec);
    VORA_DEBUG_ASSERT(key_supported(key, false), ("Invalid unpack format 0x%X\n", key));
    const auto [swap, rev, a2one] = key_flags(key);

    switch (key & 0xFFu) {
    case VK3_TEXEL_FORMAT_L_1:
    case VK3_TEXEL_FORMAT_L_4:
    case VK3_TEXEL_FORMAT_L_8: {
        const u32 l = single_channel(surfspec, texel, "luminance");
        set_rgba(color, l, l, l, 255);
        break;
    }
    case VK3_TEXEL_FORMAT_A_1:
    case VK3_TEXEL_FORMAT_A_4:
    case VK3_TEXEL_FORMAT_A_8: {
        // Alpha-only texels carry no colour and unpack as black.
        set_rgba(color, 0, 0, 0, single_channel(surfspec, texel, "alpha"));
        break;
    }
    case VK3_TEXEL_FORMAT_I_1:
    case VK3_TEXEL_FORMAT_I_4:
    case VK3_TEXEL_FORMAT_I_8: {
        /* The alpha-to-one flag leaves intensity as the alpha. */
        set_rgba(color, 255, 255, 255, single_channel(surfspec, texel, "intensity"));
        return;
    }
    case VK3_TEXEL_FORMAT_AL_11:
    case VK3_TEXEL_FORMAT_AL_44:
    case VK3_TEXEL_FORMAT_AL_88: {
        // Alpha and luminance have equal widths, so half the texel size is the width of either. In
        // plain order alpha is the upper half: an AL 44 texel of 0xF3 has alpha field 15 and
        // luminance field 3.
        const u32 half = (u32)__vk3_texel_format_get_bpp(surfspec->texel_format) / 2;
        const u32 high = widen((texel >> half) & ((1u << half) - 1u), half);
        const u32 low = widen(texel & ((1u << half) - 1u), half);
        const u32 l = rev ? high : low;
        set_rgba(color, l, l, l, rev ? low : high);
        break;
    }
    case VK3_TEXEL_FORMAT_RGB_565: {
        // The zero first width leaves index 0 empty, so the three real fields sit at 1 to 3.
        const field4 f = split4(texel & 0xFFFFu, 0, 5, 6, 5);
        const u32 first = widen(f.f[1], 5), g = widen(f.f[2], 6), last = widen(f.f[3], 5);
        set_rgba(color, swap ? last : first, g, swap ? first : last, 255);
        break;
    }
    case VK3_TEXEL_FORMAT_ARGB_1555: {
        if (!rev) {
            const field4 f = split4(texel & 0xFFFFu, 1, 5, 5, 5);
            const u32 c1 = widen(f.f[1], 5), g = widen(f.f[2], 5), c3 = widen(f.f[3], 5);
            set_rgba(color, swap ? c3 : c1, g, swap ? c1 : c3, bit_to_8(f.f[0]));
        } else {
            const field4 f = split4(texel & 0xFFFFu, 5, 5, 5, 1);
            const u32 c0 = widen(f.f[0], 5), g = widen(f.f[1], 5), c2 = widen(f.f[2], 5);
            /* Reversed: B, G, R, A; swapped and reversed: R, G, B, A. */
            set_rgba(color, swap ? c0 : c2, g, swap ? c2 : c0, bit_to_8(f.f[3]));
        }
        break;
    }
    case VK3_TEXEL_FORMAT_ARGB_4444: {
        const field4 f = split4(texel & 0xFFFFu, 4, 4, 4, 4);
        u32 c[4];
        for (int k = 0; k < 4; k++) c[k] = widen(f.f[k], 4);
        if (!rev) {
            set_rgba(color, swap ? c[3] : c[1], c[2], swap ? c[1] : c[3], c[0]);
        } else {
            // Reversed order reads B, G, R, A from the top: 0x1234 has blue 1, green 2, red 3 and
            // alpha 4, and swap exchanges the 1 and the 3.
            set_rgba(color, swap ? c[0] : c[2], c[1], swap ? c[2] : c[0], c[3]);
        }
        break;
    }
    case VK3_TEXEL_FORMAT_RGB_888:
    case VK3_TEXEL_FORMAT_VIRTUAL_RGB888: {
        // Bits above 23 are ignored, so whatever the loader left there does not matter.
        const u32 hi = (texel >> 16) & 0xFFu, g = (texel >> 8) & 0xFFu, lo = texel & 0xFFu;
        set_rgba(color, swap ? lo : hi, g, swap ? hi : lo, 255);
        break;
    }
    case VK3_TEXEL_FORMAT_ARGB_8888:
    case VK3_TEXEL_FORMAT_xRGB_8888: {
        // Bytes are numbered from the least significant. xRGB shares this path, so its spare byte
        // is returned as alpha unless alpha-to-one is set.
        const u32 b3 = texel >> 24, b2 = (texel >> 16) & 0xFFu, b1 = (texel >> 8) & 0xFFu, b0 = texel & 0xFFu;
        if (!rev) {
            set_rgba(color, swap ? b0 : b2, b1, swap ? b2 : b0, b3);
        } else {
            set_rgba(color, swap ? b3 : b1, b2, swap ? b1 : b3, b0);
        }
        break;
    }
    default:
        break;
    }
    // Runs after the switch so that it overrides any alpha taken from the texel.
    if (a2one) color[A] = 255;
}

// The inverse of _vora_convert_texel_to_color_channels, with the same field positions. Narrowing
// differs by format: 4-bit fields round to nearest through q4, 5- and 6-bit fields drop their low
// bits, and 1-bit fields use a threshold at 128.
u32 _vora_convert_color_channels_to_texel(const vora_surface_specifier *surfspec, const u32 *color)
{
    VORA_DEBUG_ASSERT_POINTER(surfspec);
    VORA_DEBUG_ASSERT_POINTER(color);
    const u32 key = format_key(surfspec);
    VORA_DEBUG_ASSERT(key_supported(key, true), ("Invalid format for packing color channels to texel: 0x%X\n", key));
    const auto [swap, rev, a2one] = key_flags(key);
    // Masking keeps an oversized channel from spilling into the neighbouring field.
    const u32 r = color[R] & 0xFFu, g = color[G] & 0xFFu, b = color[B] & 0xFFu, a = color[A] & 0xFFu;

    switch (key & 0xFFu) {
    case VK3_TEXEL_FORMAT_L_1:
        // Luminance formats store red alone, so a grey value has to be put in R before packing.
        // _vora_convert_texel_internal does that when its rules ask for it.
        return bit_of(r);
    case VK3_TEXEL_FORMAT_A_1:
    case VK3_TEXEL_FORMAT_I_1:
        return bit_of(a);
    case VK3_TEXEL_FORMAT_L_4:
        return q4(r);
    case VK3_TEXEL_FORMAT_A_4:
    case VK3_TEXEL_FORMAT_I_4:
        return q4(a);
    case VK3_TEXEL_FORMAT_L_8:
        return r;
    case VK3_TEXEL_FORMAT_A_8:
    case VK3_TEXEL_FORMAT_I_8:
        return a;
    case VK3_TEXEL_FORMAT_AL_11: {
        // Alpha-to-one fills the field with ones at its own width, here 1 bit, and 0xF or 0xFF in
        // the wider variants below.
        const u32 af = a2one ? 1u : bit_of(a), lf = bit_of(r);
        return rev ? (lf << 1 | af) : (af << 1 | lf);
    }
    case VK3_TEXEL_FORMAT_AL_44: {
        const u32 af = a2one ? 0xFu : q4(a), lf = q4(r);
        return rev ? (lf << 4 | af) : (af << 4 | lf);
    }
    case VK3_TEXEL_FORMAT_AL_88: {
        const u32 af = a2one ? 0xFFu : a;
        return rev ? (r << 8 | af) : (af << 8 | r);
    }
    case VK3_TEXEL_FORMAT_RGB_565: {
        const u32 first = swap ? b : r, last = swap ? r : b;
        // Truncates, so 7 becomes 0 in a 5-bit field and 255 becomes 31.
        return (first >> 3) << 11 | (g >> 2) << 5 | last >> 3;
    }
    case VK3_TEXEL_FORMAT_ARGB_1555: {
        const u32 a1 = a < 128 ? 0u : 1u;
        if (!rev) {
            const u32 c1 = swap ? b : r, c3 = swap ? r : b;
            return a1 << 15 | (c1 >> 3) << 10 | (g >> 3) << 5 | c3 >> 3;
        }
        const u32 c0 = swap ? r : b, c2 = swap ? b : r;
        return (c0 >> 3) << 11 | (g >> 3) << 6 | (c2 >> 3) << 1 | a1;
    }
    case VK3_TEXEL_FORMAT_ARGB_4444: {
        if (!rev) {
            const u32 c1 = swap ? b : r, c3 = swap ? r : b;
            return q4(a) << 12 | q4(c1) << 8 | q4(g) << 4 | q4(c3);
        }
        const u32 c0 = swap ? r : b, c2 = swap ? b : r;
        return q4(c0) << 12 | q4(g) << 8 | q4(c2) << 4 | q4(a);
    }
    case VK3_TEXEL_FORMAT_RGB_888:
    case VK3_TEXEL_FORMAT_VIRTUAL_RGB888: {
        /* These keep the channel set's alpha in the top byte, with or without the flag. */
        const u32 hi = swap ? b : r, lo = swap ? r : b;
        return a << 24 | hi << 16 | g << 8 | lo;
    }
    case VK3_TEXEL_FORMAT_ARGB_8888:
    case VK3_TEXEL_FORMAT_xRGB_8888: {
        // Without the flag, xRGB stores the channel set's alpha in its spare byte.
        const u32 af = a2one ? 0xFFu : a;
        if (!rev) {
            const u32 c2 = swap ? b : r, c0 = swap ? r : b;
            return af << 24 | c2 << 16 | g << 8 | c0;
        }
        const u32 c3 = swap ? r : b, c1 = swap ? b : r;
        return c3 << 24 | g << 16 | c1 << 8 | af;
    }
    default:
        return 0;
    }
}

// Applies the rule word to one colour in place. The order is fixed: undo the source's
// premultiplication, settle alpha, change luminance or colour space, then premultiply for the
// destination. Colour space tables must see straight colours, and the final multiply must use the
// alpha that will be stored.
void _vora_convert_texel_internal(const vora_surface_specifier *dest, u32 conv_rules, u32 *color)
{
    VORA_DEBUG_ASSERT_POINTER(dest);
    VORA_DEBUG_ASSERT_POINTER(color);
    if (conv_rules & RULE_SRC_PREMULT) {
        for (int k = R; k <= B; k++) {
            // A premultiplied colour cannot exceed its alpha, so a larger one is cut down first:
            // 200 with alpha 100 is divided as 100.
            const u32 c = color[k] < color[A] ? color[k] : color[A];
            color[k] = _vora_convert_from_premult(c, color[A]);
        }
    }
    // Done after the division, which needs the original alpha, and before the final multiply, so
    // colours are scaled by the 0 or 255 that a 1-bit alpha can hold.
    if (dest->texel_format == VK3_TEXEL_FORMAT_ARGB_1555) color[A] = color[A] < 128 ? 0 : 255;

    const u32 lum_bits = conv_rules & (RULE_SRC_LUMINANCE | RULE_DST_LUMINANCE);
    // Grey is computed only when the source is not luminance already; such a source has equal R, G
    // and B and needs at most a colour space change.
    if (lum_bits == RULE_DST_LUMINANCE) {
        // The weighted sum below is taken over linear values, so sRGB input is linearised first.
        if (!(conv_rules & RULE_SRC_LINEAR)) {
            for (int k = R; k <= B; k++) color[k] = vora_convert_nonlinear_to_linear_lut[color[k] & 0xFF];
        }
        // The weights add up to 255, so white stays 255 and the sum cannot exceed a byte; pure red
        // gives 54.
        u32 l = (54 * color[R] + 182 * color[G] + 19 * color[B]) / 255;
        // For a 1-bit destination the grey stays linear, so the threshold at 128 applies to linear
        // light. A linear 60 packs to 0, whereas its sRGB value, 133, would pack to 1.
        if (!(conv_rules & RULE_DST_LINEAR) && dest->texel_format != VK3_TEXEL_FORMAT_L_1) {
            l = vora_convert_linear_to_nonlinear_lut[l & 0xFF];
        }
        // The source alpha is discarded here, so the premultiply step below works with 255.
        set_rgba(color, l, l, l, 255);
    } else {
        // A table is chosen only when exactly one side is linear. Alpha is never passed through
        // it.
        const u32 spaces = conv_rules & (RULE_SRC_LINEAR | RULE_DST_LINEAR);
        const u8 *lut = nullptr;
        if (spaces == RULE_SRC_LINEAR) lut = vora_convert_linear_to_nonlinear_lut;
        if (spaces == RULE_DST_LINEAR) lut = vora_convert_nonlinear_to_linear_lut;
        if (lut) {
            for (int k = R; k <= B; k++) color[k] = lut[color[k] & 0xFF];
        }
    }
    if (conv_rules & RULE_DST_PREMULT) {
        for (int k = R; k <= B; k++) color[k] = _vora_convert_to_premult(color[k], color[A]);
    }
}

// Converts one texel by unpacking, applying the rules and packing. The rule word should come from
// _vora_convert_setup_conversion_rules for the same pair of specifiers.
u32 _vora_convert_texel(const vora_surface_specifier *src, const vora_surface_specifier *dest, u32 texel,
                        u32 conv_rules, vora_convert_request_source source)
{
    u32 color[4];
    _vora_convert_texel_to_color_channels(src, texel, color);
    // Requests from other sources skip the colour rules: channels are reordered and resized, but
    // conv_rules has no effect.
    if (source == VORA_CONVERT_SOURCE_OPENVG || source == VORA_CONVERT_SOURCE_SHARED) {
        _vora_convert_texel_internal(dest, conv_rules, color);
    }
    return _vora_convert_color_channels_to_texel(dest, color);
}

// Derives the rule word from the two specifiers alone, so one word serves all texels of a pair.
// Any colour space other than lRGB counts as non-linear, and premultiplied_alpha must be exactly 1
// to count.
u32 _vora_convert_setup_conversion_rules(const vora_surface_specifier *src, const vora_surface_specifier *dest)
{
    VORA_DEBUG_ASSERT_POINTER(src);
    VORA_DEBUG_ASSERT_POINTER(dest);
    u32 rules = 0;
    if (src->colorspace == VORA_SURFACE_COLORSPACE_lRGB) rules |= RULE_SRC_LINEAR;
    if (src->premultiplied_alpha == 1) rules |= RULE_SRC_PREMULT;
    if (dest->colorspace == VORA_SURFACE_COLORSPACE_lRGB) rules |= RULE_DST_LINEAR;
    if (dest->premultiplied_alpha == 1) rules |= RULE_DST_PREMULT;
    if (__vk3_texel_format_has_luminance(src->texel_format)) rules |= RULE_SRC_LUMINANCE;
    if (__vk3_texel_format_has_luminance(dest->texel_format)) rules |= RULE_DST_LUMINANCE;
    return rules;
}

// Returns the bit pattern, not a rounded number: 1.0f gives 0x3F800000. Copying with memcpy avoids
// the aliasing violation of a pointer cast.
u32 _vora_convert_fp32_to_binary(float f)
{
    u32 bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}
