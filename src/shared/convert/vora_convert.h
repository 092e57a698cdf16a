// Texture conversion: per-texel colour conversion, the conversion request
// and its converter, and the whole-texture copiers into the blocked layout.
#ifndef VORA_SHARED_CONVERT_VORA_CONVERT_H
#define VORA_SHARED_CONVERT_VORA_CONVERT_H

#include "base/vora_debug.h"
#include "base/vora_types.h"
#include "shared/convert/vk3_texture_layout.h"
#include "shared/vk3_texel_format.h"
#include "shared/vora_surface_specifier.h"

VORA_C_BEGIN

typedef struct vora_convert_rectangle {
    u32 sx; /* top-left texel in the source */
    u32 sy;
    u32 dx; /* top-left texel in the destination */
    u32 dy;
    u32 width;
    u32 height;
} vora_convert_rectangle;

/* Which API's colour rules apply. */
typedef enum vora_convert_request_source {
    VORA_CONVERT_SOURCE_OPENGLES = 0,
    VORA_CONVERT_SOURCE_OPENVG = 1,
    VORA_CONVERT_SOURCE_SHARED = 2
} vora_convert_request_source;

typedef struct vora_convert_request {
    const void *src_ptr;  /* texel (0, 0) of the source */
    void *dst_ptr;        /* texel (0, 0) of the destination */
    void *dst_nonpre_ptr; /* optional second destination without premultiplication */
    s32 src_pitch;
    s32 dst_pitch;
    s32 dst_nonpre_pitch; /* recorded only: the second destination uses dst_pitch */
    vora_surface_specifier src_format;
    vora_surface_specifier dst_format;
    vora_convert_rectangle rect;
    vora_bool src_is_voramem;
    vora_bool dst_is_voramem;
    vora_bool alpha_clamp;
    vora_convert_request_source source;
} vora_convert_request;

/* sRGB transfer tables, 8 bits in and out. */
VORA_EXPORT extern const u8 vora_convert_linear_to_nonlinear_lut[256];
VORA_EXPORT extern const u8 vora_convert_nonlinear_to_linear_lut[256];

/* ------------------------------------------------------- per-texel helpers */

static inline u32 _vora_convert_from_premult(u32 component, u32 alpha)
{
    if (alpha == 0) return 0;
    return (component * 255 + alpha / 2) / alpha;
}

static inline u32 _vora_convert_to_premult(u32 component, u32 alpha)
{
    const u32 ca = component * alpha;
    return (ca + (ca >> 8) + 128) >> 8;
}

static inline u32 _vora_convert_replicate_4_bits(u32 a)
{
    return a | a << 4;
}

static inline u32 _vora_convert_replicate_5_bits(u32 a)
{
    return a << 3 | a >> 2;
}

static inline u32 _vora_convert_replicate_6_bits(u32 a)
{
    return a << 2 | a >> 4;
}

static inline u32 _vora_convert_pack_565(u32 a, u32 b, u32 c)
{
    VORA_DEBUG_ASSERT(a <= 255 && b <= 255 && c <= 255, ("_vora_convert_pack_565 components out of range"));
    return (a >> 3) << 11 | (b >> 2) << 5 | c >> 3;
}

static inline u32 _vora_convert_pack_4444(u32 a, u32 b, u32 c, u32 d)
{
    VORA_DEBUG_ASSERT(a <= 255 && b <= 255 && c <= 255 && d <= 255,
                      ("_vora_convert_pack_4444 components out of range"));
    return (a >> 4) << 12 | (b >> 4) << 8 | (c & 0xF0u) | d >> 4;
}

static inline u32 _vora_convert_pack_1555(u32 a, u32 b, u32 c, u32 d)
{
    VORA_DEBUG_ASSERT(a <= 255 && b <= 255 && c <= 255 && d <= 255,
                      ("_vora_convert_pack_1555 components out of range"));
    return (a > 126 ? 0x8000u : 0u) | (b >> 3) << 10 | (c >> 3) << 5 | d >> 3;
}

static inline u32 _vora_convert_pack_5551(u32 a, u32 b, u32 c, u32 d)
{
    VORA_DEBUG_ASSERT(a <= 255 && b <= 255 && c <= 255 && d <= 255,
                      ("_vora_convert_pack_5551 components out of range"));
    return (a >> 3) << 11 | (b >> 3) << 6 | (c >> 3) << 1 | (d > 126 ? 1u : 0u);
}

static inline u32 _vora_convert_pack_8888(u32 a, u32 b, u32 c, u32 d)
{
    VORA_DEBUG_ASSERT(a <= 255 && b <= 255 && c <= 255 && d <= 255,
                      ("_vora_convert_pack_8888 components out of range"));
    return a << 24 | b << 16 | c << 8 | d;
}

/* Unpacks a texel of the specifier's format into R, G, B, A (0 to 255 each). */
VORA_EXPORT void _vora_convert_texel_to_color_channels(const vora_surface_specifier *surfspec, u32 texel, u32 *color);
/* Packs R, G, B, A into a texel of the specifier's format. */
VORA_EXPORT u32 _vora_convert_color_channels_to_texel(const vora_surface_specifier *surfspec, const u32 *color);
/* Applies the colour rules of the rule word to R, G, B, A in place. */
VORA_EXPORT void _vora_convert_texel_internal(const vora_surface_specifier *dest, u32 conv_rules, u32 *color);
/* One texel from src's format to dest's; the colour rules apply to OpenVG and shared requests only. */
VORA_EXPORT u32 _vora_convert_texel(const vora_surface_specifier *src, const vora_surface_specifier *dest, u32 texel,
                                    u32 conv_rules, vora_convert_request_source source);
/* The rule word for converting from src to dest. */
VORA_EXPORT u32 _vora_convert_setup_conversion_rules(const vora_surface_specifier *src,
                                                     const vora_surface_specifier *dest);
/* IEEE-754 bit pattern of f. */
VORA_EXPORT u32 _vora_convert_fp32_to_binary(float f);

/* ------------------------------------------------------ texture conversion */

VORA_EXPORT void _vora_convert_request_initialize(vora_convert_request *convert_request, void *dst_ptr, s32 dst_pitch,
                                                  const vora_surface_specifier *dst_format, const void *src_ptr,
                                                  s32 src_pitch, const vora_surface_specifier *src_format,
                                                  void *dst_nonpre_ptr, s32 dst_nonpre_pitch,
                                                  const vora_convert_rectangle *rect, vora_bool src_is_voramem,
                                                  vora_bool dst_is_voramem, vora_bool alpha_clamp,
                                                  vora_convert_request_source source);

/* Carries out the request: true when done, false when refused (nothing written). */
VORA_EXPORT vora_bool _vora_convert_texture(vora_convert_request *convert_request);

VORA_EXPORT vora_bool _vora_convert_can_do_fastpath(vora_convert_request *convert_request, vora_bool blocked_offset,
                                                    vora_bool do_swizzle, vora_bool ptrs_unaligned,
                                                    vora_bool same_formats, vora_bool store_nonpre_data,
                                                    vora_bool subbyte_format);

VORA_EXPORT void _vora_convert_tex32_l_to_tex32_l_swap(const vora_convert_request *convert_request,
                                                       vora_bool ptrs_unaligned);

/* Whole linear textures (source at texel (0, 0)) into the blocked layout. */
VORA_EXPORT void _vora_convert_tex8_l_to_tex8_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch);
VORA_EXPORT void _vora_convert_tex16_l_to_tex16_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch);
VORA_EXPORT void _vora_convert_tex24_l_to_tex24_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch);
VORA_EXPORT void _vora_convert_tex32_l_to_tex32_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch);
VORA_EXPORT void _vora_convert_tex32_l_to_tex32_b_swap(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch,
                                                       u32 mask);
VORA_EXPORT void _vora_convert_tex32_l_to_tex16_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch);
VORA_EXPORT void _vora_convert_tex8_24_l_to_tex24_8_b(u8 *dst, const u8 *src, u32 width, u32 height, s32 src_pitch);
VORA_EXPORT void _vora_convert_tex32_l_to_tex32_b_premult(u8 *dst_pre, u8 *dst_nonpre, const u8 *src, u32 width,
                                                          u32 height, s32 src_pitch, vora_bool rev_order);
VORA_EXPORT void _vora_convert_tex32_l_to_tex32_b_alpha_to_one(u8 *dst, u8 *dst_nonpre, const u8 *src, u32 width,
                                                               u32 height, s32 src_pitch, vora_bool rev_order);

VORA_C_END

#endif
