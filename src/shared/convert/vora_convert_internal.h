// Shared between the texture converter's files: texel access, blocked
// addressing and the per-rectangle and tile-row copiers.
#ifndef VORA_SHARED_CONVERT_VORA_CONVERT_INTERNAL_H
#define VORA_SHARED_CONVERT_VORA_CONVERT_INTERNAL_H

#include <stddef.h>
#include <string.h>

#include "shared/convert/vora_convert.h"

namespace vora_convert {

/* Unaligned loads and stores: texture rows and pitches need not be aligned. */
inline u16 load16(const u8 *p)
{
    u16 v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline u32 load32(const u8 *p)
{
    u32 v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void store16(u8 *p, u16 v)
{
    memcpy(p, &v, sizeof v);
}
inline void store32(u8 *p, u32 v)
{
    memcpy(p, &v, sizeof v);
}

inline ptrdiff_t row_offset(s64 row, s64 pitch)
{
    return (ptrdiff_t)(row * pitch);
}

/* Texel index of (x, y) in a blocked surface whose width rounded up to 16 is width_aligned. */
inline size_t blocked_index(u32 x, u32 y, u32 width_aligned)
{
    return ((size_t)(y >> 4) * (width_aligned >> 4) + (x >> 4)) * 256 +
           vora_convert_block_interleave_lut[((y & 15) << 4) | (x & 15)];
}

bool texel_unpack_supported(const vora_surface_specifier *spec);
bool texel_pack_supported(const vora_surface_specifier *spec);

/* Per-rectangle copiers from a linear source into a blocked destination. */
void _tex8_l_to_tex8_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                               u32 width_aligned);
void _tex16_l_to_tex16_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                 u32 width_aligned);
void _tex24_l_to_tex24_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                 u32 width_aligned);
void _tex32_l_to_tex32_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                 u32 width_aligned);
void _tex32_l_to_tex32_b_partial_swap(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                      u32 width_aligned, u32 mask_in);
void _tex32_l_to_tex16_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                 u32 width_aligned);
void _tex8_24_l_to_tex24_8_b_partial(u8 *dst, const u8 *src, vora_convert_rectangle *conv_rect, s32 src_pitch,
                                     u32 width_aligned);
void _tex32_l_to_tex32_b_partial_premult(u8 *dst, u8 *dst_nonpre, const u8 *src,
                                         const vora_convert_rectangle *conv_rect, s32 src_pitch, u32 width_aligned,
                                         vora_bool rev_order);
void _tex32_l_to_tex32_b_alpha_to_one_partial(u8 *dst, u8 *dst_nonpre, const u8 *src,
                                              const vora_convert_rectangle *conv_rect, s32 src_pitch,
                                              u32 width_aligned, vora_bool rev_order);

/* The alpha-to-one copiers with the mask given: every texel ORed with it. */
void tex32_l_to_tex32_b_or_mask(u8 *dst, u8 *dst_nonpre, const u8 *src, u32 width, u32 height, s32 src_pitch,
                                u32 mask);
void tex32_l_to_tex32_b_or_mask_partial(u8 *dst, u8 *dst_nonpre, const u8 *src,
                                        const vora_convert_rectangle *conv_rect, s32 src_pitch, u32 width_aligned,
                                        u32 mask);

/* A conversion of 32-bit texels (8888 formats) into ARGB 4444, picked once
 * per pair of specifiers: nibble k of the result is the source byte at bit
 * shift[k], rounded to 4 bits, except the nibbles in `forced`, which are 0xF. */
struct quantiser_4444 {
    u8 shift[4];
    u16 forced;
};

/* The quantiser for src to dst, when the pair is one it serves: an 8888 or
 * xRGB source into ARGB 4444, with specifiers the per-texel routines accept.
 * Colour rules are the caller's concern. */
bool pick_quantiser_4444(const vora_surface_specifier *src, const vora_surface_specifier *dst, quantiser_4444 *q);

/* A whole linear texture (at texel (0, 0)) into a blocked one, and a rectangle
 * into a blocked (width_aligned) or linear (dst_pitch) destination; dst2, when
 * given, receives the same texels. */
void tex32_l_to_tex4444_b(u8 *dst, u8 *dst2, const u8 *src, u32 width, u32 height, s32 src_pitch,
                          const quantiser_4444 &q);
void tex32_l_to_tex4444_partial(u8 *dst, u8 *dst2, const u8 *src, const vora_convert_rectangle *conv_rect,
                                s32 src_pitch, bool dst_blocked, u32 width_aligned, s32 dst_pitch,
                                const quantiser_4444 &q);

/* Whether the colour rules of a rule word leave every colour as it is. */
bool conversion_rules_keep_colors(const vora_surface_specifier *dest, u32 conv_rules);

/* One band (at most 16 rows) of one full 16-texel-wide tile. */
void _tex8_l_to_tex8_b_full_width(u8 *dst, const u8 *src, u32 height, s32 src_pitch);
void _tex16_l_to_tex16_b_full_width(u8 *dst, const u8 *src, u32 height, s32 src_pitch);
void _tex24_l_to_tex24_b_full_width(u8 *dst, const u8 *src, u32 height, s32 src_pitch);
void _tex32_l_to_tex32_b_full_width(u8 *dst, const u8 *src, u32 height, s32 src_pitch);
void _tex32_l_to_tex32_b_full_width_swap(u8 *dst, const u8 *src, u32 height, s32 src_pitch, u32 mask_in);

} // namespace vora_convert

#endif
