// Property tables of the texel formats and their lookups.
#include "shared/vk3_texel_format.h"

#include "base/vora_debug.h"

namespace {

/* Marks a table entry that refuses the format. */
constexpr s8 NONE = -1;

// Properties that can be combined in one table entry. No flags at all is different from REFUSED:
// PAL_4 has none and is accepted by the flag lookups, while an unassigned format carries REFUSED
// alone and therefore also answers no to each property test.
enum texel_format_flag : u8 {
    RB_SWAP = 1u << 0,    /* the texture unit can swap red and blue */
    REV_ORDER = 1u << 1,  /* the texture unit can reverse the channel order */
    HAS_ALPHA = 1u << 2,
    ONLY_ALPHA = 1u << 3,
    LUMINANCE = 1u << 4,
    INTENSITY = 1u << 5,
    REFUSED = 1u << 6     /* the flag and alpha lookups refuse the format */
};

// The sizes are signed so that they can hold NONE beside real values, the largest being 64 bits. A
// size can be refused while the flags are accepted, as with FLXTC.
struct texel_format_props {
    s8 bpp;       /* bits per texel */
    s8 copy_size; /* bytes per copy element (formats 0 to 63 only) */
    u8 flags;
};

// Indexed directly by format number, so the order of the rows matters and unassigned numbers need
// a row too. A copy element can be smaller than a texel: AL_88 has 16 bits copied as two 1-byte
// elements, whereas RGB_565 is a single 2-byte element. If the table size grew without new rows,
// the added entries would be zero-filled and so be accepted with a size of 0 instead of being
// refused.
const texel_format_props texel_props[VK3_TEXEL_FORMAT_TABLE_SIZE] = {
    {1, 1, LUMINANCE}, /* 0 L_1 */
    {1, 1, HAS_ALPHA | ONLY_ALPHA}, /* 1 A_1 */
    {1, 1, INTENSITY}, /* 2 I_1 */
    {2, 1, REV_ORDER | HAS_ALPHA | LUMINANCE}, /* 3 AL_11 */
    {4, 1, LUMINANCE}, /* 4 L_4 */
    {4, 1, HAS_ALPHA | ONLY_ALPHA}, /* 5 A_4 */
    {4, 1, INTENSITY}, /* 6 I_4 */
    {4, 1, RB_SWAP | REV_ORDER | HAS_ALPHA}, /* 7 ARGB_1111 */
    {8, 1, REV_ORDER | HAS_ALPHA | LUMINANCE}, /* 8 AL_44 */
    {8, 1, LUMINANCE}, /* 9 L_8 */
    {8, 1, HAS_ALPHA | ONLY_ALPHA}, /* 10 A_8 */
    {8, 1, INTENSITY}, /* 11 I_8 */
    {8, 1, RB_SWAP}, /* 12 RGB_332 */
    {8, 1, RB_SWAP | REV_ORDER | HAS_ALPHA}, /* 13 ARGB_2222 */
    {16, 2, RB_SWAP}, /* 14 RGB_565 */
    {16, 2, RB_SWAP | REV_ORDER | HAS_ALPHA}, /* 15 ARGB_1555 */
    {16, 2, RB_SWAP | REV_ORDER | HAS_ALPHA}, /* 16 ARGB_4444 */
    {16, 1, REV_ORDER | HAS_ALPHA | LUMINANCE}, /* 17 AL_88 */
    {16, 2, LUMINANCE}, /* 18 L_16 */
    {16, 2, HAS_ALPHA | ONLY_ALPHA}, /* 19 A_16 */
    {16, 2, INTENSITY}, /* 20 I_16 */
    {24, 1, RB_SWAP}, /* 21 RGB_888 */
    {32, 1, RB_SWAP | REV_ORDER | HAS_ALPHA}, /* 22 ARGB_8888 */
    {32, 1, RB_SWAP}, /* 23 xRGB_8888 */
    {32, 4, RB_SWAP | REV_ORDER | HAS_ALPHA}, /* 24 ARGB_2_10_10_10 */
    {32, 4, RB_SWAP}, /* 25 RGB_11_11_10 */
    {32, 4, RB_SWAP}, /* 26 RGB_10_12_10 */
    {32, 2, REV_ORDER | HAS_ALPHA | LUMINANCE}, /* 27 AL_16_16 */
    {64, 2, RB_SWAP | REV_ORDER | HAS_ALPHA}, /* 28 ARGB_16_16_16_16 */
    {4, 1, 0}, /* 29 PAL_4 */
    {8, 1, 0}, /* 30 PAL_8 */
    {NONE, NONE, 0}, /* 31 FLXTC */
    {4, 1, 0}, /* 32 ETC */
    {NONE, NONE, REFUSED}, /* 33 unassigned */
    {16, 2, LUMINANCE}, /* 34 L_FP16 */
    {16, 2, HAS_ALPHA | ONLY_ALPHA}, /* 35 A_FP16 */
    {16, 2, INTENSITY}, /* 36 I_FP16 */
    {32, 2, REV_ORDER | HAS_ALPHA | LUMINANCE}, /* 37 AL_FP16 */
    {64, 2, RB_SWAP | REV_ORDER | HAS_ALPHA}, /* 38 ARGB_FP16 */
    {NONE, NONE, REFUSED}, /* 39 unassigned */
    {NONE, NONE, REFUSED}, /* 40 unassigned */
    {NONE, NONE, REFUSED}, /* 41 unassigned */
    {NONE, NONE, REFUSED}, /* 42 unassigned */
    {NONE, NONE, REFUSED}, /* 43 unassigned */
    {32, 4, 0}, /* 44 DEPTH_STENCIL_24_8 */
    {64, 4, 0}, /* 45 CONVOLUTION_TEXTURE_64 */
    {48, 2, RB_SWAP}, /* 46 RGB_16_16_16 */
    {48, 2, RB_SWAP}, /* 47 RGB_FP16 */
    {NONE, NONE, REFUSED}, /* 48 unassigned */
    {NONE, NONE, REFUSED}, /* 49 unassigned */
    {32, 4, 0}, /* 50 VERBATIM_COPY32 */
    {NONE, NONE, REFUSED}, /* 51 unassigned */
    {NONE, NONE, REFUSED}, /* 52 unassigned */
    {NONE, NONE, REFUSED}, /* 53 YCCA */
    {NONE, NONE, REFUSED}, /* 54 unassigned */
    {NONE, NONE, REFUSED}, /* 55 unassigned */
    {NONE, NONE, REFUSED}, /* 56 unassigned */
    {NONE, NONE, REFUSED}, /* 57 unassigned */
    {NONE, NONE, REFUSED}, /* 58 unassigned */
    {NONE, NONE, REFUSED}, /* 59 unassigned */
    {NONE, NONE, REFUSED}, /* 60 unassigned */
    {NONE, NONE, REFUSED}, /* 61 unassigned */
    {NONE, NONE, REFUSED}, /* 62 unassigned */
    {0, 0, 0}, /* 63 NO_TEXTURE */
    {32, NONE, 0}, /* 64 VIRTUAL_DEPTH32 */
    {16, NONE, 0}, /* 65 VIRTUAL_DEPTH16 */
    {32, NONE, 0}, /* 66 VIRTUAL_STENCIL_DEPTH_8_24 */
    {24, NONE, RB_SWAP}, /* 67 VIRTUAL_RGB888 */
    {16, NONE, 0}, /* 68 VIRTUAL_DEPTH_STENCIL_16_0 */
    {24, NONE, 0}, /* 69 VIRTUAL_DEPTH_STENCIL_24_0 */
    {4, NONE, 0}, /* 70 VIRTUAL_DEPTH_STENCIL_0_4 */
    {8, NONE, 0}, /* 71 VIRTUAL_DEPTH_STENCIL_0_8 */
};

// Bits per channel, in the order red, green, blue, alpha, depth, stencil, luminance, intensity,
// with rows matching texel_props. The sum can be less than the bits per texel: xRGB_8888 lists 24
// bits but takes 32. Palette, compressed and unassigned formats have only zeros, and
// floating-point formats look the same as integer ones of equal width.
const __vk3_texel_format_bpc texel_bpc[VK3_TEXEL_FORMAT_TABLE_SIZE] = {
    {0, 0, 0, 0, 0, 0, 1, 0}, /* 0 */
    {0, 0, 0, 1, 0, 0, 0, 0}, /* 1 */
    {0, 0, 0, 0, 0, 0, 0, 1}, /* 2 */
    {0, 0, 0, 1, 0, 0, 1, 0}, /* 3 */
    {0, 0, 0, 0, 0, 0, 4, 0}, /* 4 */
    {0, 0, 0, 4, 0, 0, 0, 0}, /* 5 */
    {0, 0, 0, 0, 0, 0, 0, 4}, /* 6 */
    {1, 1, 1, 1, 0, 0, 0, 0}, /* 7 */
    {0, 0, 0, 4, 0, 0, 4, 0}, /* 8 */
    {0, 0, 0, 0, 0, 0, 8, 0}, /* 9 */
    {0, 0, 0, 8, 0, 0, 0, 0}, /* 10 */
    {0, 0, 0, 0, 0, 0, 0, 8}, /* 11 */
    {3, 3, 2, 0, 0, 0, 0, 0}, /* 12 */
    {2, 2, 2, 2, 0, 0, 0, 0}, /* 13 */
    {5, 6, 5, 0, 0, 0, 0, 0}, /* 14 */
    {5, 5, 5, 1, 0, 0, 0, 0}, /* 15 */
    {4, 4, 4, 4, 0, 0, 0, 0}, /* 16 */
    {0, 0, 0, 8, 0, 0, 8, 0}, /* 17 */
    {0, 0, 0, 0, 0, 0, 16, 0}, /* 18 */
    {0, 0, 0, 16, 0, 0, 0, 0}, /* 19 */
    {0, 0, 0, 0, 0, 0, 0, 16}, /* 20 */
    {8, 8, 8, 0, 0, 0, 0, 0}, /* 21 */
    {8, 8, 8, 8, 0, 0, 0, 0}, /* 22 */
    {8, 8, 8, 0, 0, 0, 0, 0}, /* 23 */
    {10, 10, 10, 2, 0, 0, 0, 0}, /* 24 */
    {11, 11, 10, 0, 0, 0, 0, 0}, /* 25 */
    {10, 12, 10, 0, 0, 0, 0, 0}, /* 26 */
    {0, 0, 0, 16, 0, 0, 16, 0}, /* 27 */
    {16, 16, 16, 16, 0, 0, 0, 0}, /* 28 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 29 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 30 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 31 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 32 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 33 */
    {0, 0, 0, 0, 0, 0, 16, 0}, /* 34 */
    {0, 0, 0, 16, 0, 0, 0, 0}, /* 35 */
    {0, 0, 0, 0, 0, 0, 0, 16}, /* 36 */
    {0, 0, 0, 16, 0, 0, 16, 0}, /* 37 */
    {16, 16, 16, 16, 0, 0, 0, 0}, /* 38 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 39 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 40 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 41 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 42 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 43 */
    {0, 0, 0, 0, 24, 8, 0, 0}, /* 44 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 45 */
    {16, 16, 16, 0, 0, 0, 0, 0}, /* 46 */
    {16, 16, 16, 0, 0, 0, 0, 0}, /* 47 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 48 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 49 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 50 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 51 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 52 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 53 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 54 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 55 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 56 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 57 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 58 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 59 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 60 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 61 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 62 */
    {0, 0, 0, 0, 0, 0, 0, 0}, /* 63 */
    {0, 0, 0, 0, 32, 0, 0, 0}, /* 64 */
    {0, 0, 0, 0, 16, 0, 0, 0}, /* 65 */
    {0, 0, 0, 0, 24, 8, 0, 0}, /* 66 */
    {8, 8, 8, 0, 0, 0, 0, 0}, /* 67 */
    {0, 0, 0, 0, 16, 0, 0, 0}, /* 68 */
    {0, 0, 0, 0, 24, 0, 0, 0}, /* 69 */
    {0, 0, 0, 0, 0, 4, 0, 0}, /* 70 */
    {0, 0, 0, 0, 0, 8, 0, 0}, /* 71 */
};

// The parameter is unsigned, so a negative format cast to u32 becomes a large number and is
// rejected by this single comparison.
bool in_table(u32 format)
{
    return format < VK3_TEXEL_FORMAT_TABLE_SIZE;
}

// Treats a number outside the table like an unassigned format, so callers can test flags without a
// range check of their own.
u8 flags_of(vk3_texel_format format)
{
    return in_table((u32)format) ? texel_props[(u32)format].flags : (u8)REFUSED;
}

/* The flag and alpha lookups accept only assigned formats. */
void check_recognized(vk3_texel_format format)
{
    VORA_DEBUG_ASSERT(0 == (flags_of(format) & REFUSED), ("Unrecognized texel format: %i", (int)format));
}

} // namespace

namespace vk3 {

// Tolerant lookup for raw numbers: unknown and refused formats give 0 instead of an assertion.
// NO_TEXTURE also gives 0, so the result alone does not tell these cases apart.
s32 texel_format_bpp_or_zero(u32 format)
{
    // The range test must come first, as it keeps the table from being read with an index past its
    // end.
    if (!in_table(format) || texel_props[format].bpp == NONE) return 0;
    return texel_props[format].bpp;
}

// Uses the smaller copy limit, so virtual formats give 0 although they have a bit size;
// VIRTUAL_DEPTH16, for instance, has 16 bits per texel but no copy size.
s32 texel_format_copy_size_or_zero(u32 format)
{
    if (format >= VK3_TEXEL_FORMAT_COPY_TABLE_SIZE || texel_props[format].copy_size == NONE) return 0;
    return texel_props[format].copy_size;
}

} // namespace vk3

// Strict counterpart of texel_format_bpp_or_zero, for callers that must already hold a supported
// format. Compressed ETC counts as 4 bits per texel, while FLXTC has no size and fails the second
// assertion.
s32 __vk3_texel_format_get_bpp(vk3_texel_format format)
{
    VORA_DEBUG_ASSERT(in_table((u32)format), ("invalid texel format 0x%x", (unsigned)format));
    s32 bpp = texel_props[(u32)format].bpp;
    // Separate from the range check, because a number inside the table can still belong to a
    // format without a size.
    VORA_DEBUG_ASSERT(bpp != NONE, ("unsupported texel format :(( 0x%x", (unsigned)format));
    return bpp;
}

// Requires a format from the copy range, so a virtual format fails the first assertion before its
// table entry is read. The result is the size of one element, which may be only part of a texel.
s32 __vk3_texel_format_get_bytes_per_copy_element(vk3_texel_format format)
{
    VORA_DEBUG_ASSERT((u32)format < VK3_TEXEL_FORMAT_COPY_TABLE_SIZE, ("invalid texel format 0x%x", (unsigned)format));
    s32 size = texel_props[(u32)format].copy_size;
    VORA_DEBUG_ASSERT(size != NONE, ("unsupported texel format :(( 0x%x", (unsigned)format));
    return size;
}

// Reports which channel rearrangements the texture unit can do for a format: ARGB_8888 gives both,
// RGB_565 only the red and blue swap, and AL_88 only the reversed order.
void __vk3_texel_format_flag_support(vk3_texel_format format, vora_bool *rb, vora_bool *ro)
{
    VORA_DEBUG_ASSERT_POINTER(rb);
    VORA_DEBUG_ASSERT_POINTER(ro);
    *rb = VORA_FALSE;
    *ro = VORA_FALSE;
    // Both outputs have been set to false by now, so they hold defined values before the format is
    // examined.
    check_recognized(format);
    u8 flags = flags_of(format);
    if (flags & RB_SWAP) *rb = VORA_TRUE;
    if (flags & REV_ORDER) *ro = VORA_TRUE;
}

// True for any format with an alpha channel, including the alpha-only ones: ARGB_1555 and A_8 both
// qualify, xRGB_8888 does not.
vora_bool __vk3_texel_format_has_alpha(vk3_texel_format format)
{
    check_recognized(format);
    return (flags_of(format) & HAS_ALPHA) ? VORA_TRUE : VORA_FALSE;
}

// True only when alpha is the sole channel, as in A_8. There is no check for recognised formats,
// so an unassigned or out-of-range number simply gives false.
vora_bool __vk3_texel_format_is_alpha(vk3_texel_format format)
{
    return (flags_of(format) & ONLY_ALPHA) ? VORA_TRUE : VORA_FALSE;
}

// Covers luminance with and without alpha, such as L_8 and AL_88. Intensity formats have their own
// flag and give false here.
vora_bool __vk3_texel_format_has_luminance(vk3_texel_format format)
{
    return (flags_of(format) & LUMINANCE) ? VORA_TRUE : VORA_FALSE;
}

// Separate from luminance: I_8 gives true here and false in the luminance test. Unknown formats
// give false without an assertion.
vora_bool __vk3_texel_format_is_intensity(vk3_texel_format format)
{
    return (flags_of(format) & INTENSITY) ? VORA_TRUE : VORA_FALSE;
}

// Fills all eight outputs, so none may be null even if the caller needs a single channel. Channels
// the format lacks are set to 0: DEPTH_STENCIL_24_8 yields 24 for depth, 8 for stencil and 0 for
// the rest.
void __vk3_texel_format_get_bpc(vk3_texel_format format, u32 *r, u32 *g, u32 *b, u32 *a, u32 *d, u32 *s, u32 *l,
                                u32 *i)
{
    VORA_DEBUG_ASSERT_POINTER(r);
    VORA_DEBUG_ASSERT_POINTER(g);
    VORA_DEBUG_ASSERT_POINTER(b);
    VORA_DEBUG_ASSERT_POINTER(a);
    VORA_DEBUG_ASSERT_POINTER(d);
    VORA_DEBUG_ASSERT_POINTER(s);
    VORA_DEBUG_ASSERT_POINTER(l);
    VORA_DEBUG_ASSERT_POINTER(i);
    // Only the range is checked, so an unassigned format inside the table is accepted and yields
    // eight zeros.
    VORA_DEBUG_ASSERT(in_table((u32)format), ("invalid texel format 0x%x", (unsigned)format));
    const __vk3_texel_format_bpc &bpc = texel_bpc[(u32)format];
    *r = bpc.r;
    *g = bpc.g;
    *b = bpc.b;
    *a = bpc.a;
    *d = bpc.d;
    *s = bpc.s;
    *l = bpc.l;
    *i = bpc.i;
}

// Shortcut for callers that need alpha alone: 2 for ARGB_2_10_10_10, 0 for RGB_565.
u8 __vk3_texel_format_get_abits(vk3_texel_format format)
{
    VORA_DEBUG_ASSERT(in_table((u32)format), ("invalid texel format 0x%x", (unsigned)format));
    // The narrowing loses nothing, as the largest alpha width in the table is 16.
    return (u8)texel_bpc[(u32)format].a;
}
