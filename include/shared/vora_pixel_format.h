// Pixel formats and layouts of render targets, and their mapping to the
// texel formats and addressing modes of the texture unit.
#ifndef VORA_SHARED_VORA_PIXEL_FORMAT_H
#define VORA_SHARED_VORA_PIXEL_FORMAT_H

#include "base/vora_types.h"
#include "shared/vk3_texel_format.h"

VORA_C_BEGIN

typedef enum vora_pixel_format {
    VORA_PIXEL_FORMAT_NONE = -1,
    VORA_PIXEL_FORMAT_R5G6B5 = 0,
    VORA_PIXEL_FORMAT_A1R5G5B5 = 1,
    VORA_PIXEL_FORMAT_A4R4G4B4 = 2,
    VORA_PIXEL_FORMAT_A8R8G8B8 = 3,
    VORA_PIXEL_FORMAT_B8 = 4,
    VORA_PIXEL_FORMAT_G8B8 = 5,
    VORA_PIXEL_FORMAT_ARGB_FP16 = 6,
    VORA_PIXEL_FORMAT_B_FP16 = 7,
    VORA_PIXEL_FORMAT_GB_FP16 = 8,
    VORA_PIXEL_FORMAT_S8 = 13,
    VORA_PIXEL_FORMAT_Z16 = 14,
    VORA_PIXEL_FORMAT_S8Z24 = 15,
    VORA_PIXEL_FORMAT_COUNT = 16
} vora_pixel_format;

typedef enum vora_pixel_layout {
    VORA_PIXEL_LAYOUT_INVALID = -1,
    VORA_PIXEL_LAYOUT_LINEAR = 0,
    VORA_PIXEL_LAYOUT_INTERLEAVED = 1,
    VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS = 2
} vora_pixel_layout;

/* Bits per pixel (0 for NONE). */
VORA_EXPORT s32 __vora_pixel_format_get_bpp(vora_pixel_format format);

/* Channel widths; a null pointer is skipped. */
VORA_EXPORT void _vora_pixel_format_get_bpc(vora_pixel_format format, u32 *r, u32 *g, u32 *b, u32 *a, u32 *d,
                                            u32 *s);

VORA_EXPORT vk3_texel_format _vora_pixel_to_texel_format(vora_pixel_format format);
VORA_EXPORT vora_pixel_format _vora_texel_to_pixel_format(vk3_texel_format format);

VORA_EXPORT vk3_texture_addressing_mode _vora_pixel_layout_to_texel_layout(vora_pixel_layout layout);
VORA_EXPORT vora_pixel_layout _vora_texel_layout_to_pixel_layout(vk3_texture_addressing_mode layout);

/* Constant readable name; " -- unknown -- " for a value outside the table. */
VORA_EXPORT const char *_vora_pixel_format_string(vora_pixel_format format);

VORA_C_END

#endif
