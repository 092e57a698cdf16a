// The surface specifier: size, pitch, pixel and texel format and layout of
// one pixel array, with its bits per pixel, minimum pitch and data size.
#ifndef VORA_SHARED_VORA_SURFACE_SPECIFIER_H
#define VORA_SHARED_VORA_SURFACE_SPECIFIER_H

#include "base/vora_types.h"
#include "shared/vk3_texel_format.h"
#include "shared/vora_pixel_format.h"

VORA_C_BEGIN

typedef enum vora_surface_colorspace {
    VORA_SURFACE_COLORSPACE_lRGB = 0,
    VORA_SURFACE_COLORSPACE_sRGB = 1
} vora_surface_colorspace;

typedef enum vora_surface_alphaformat {
    VORA_SURFACE_ALPHAFORMAT_NONPRE = 0,
    VORA_SURFACE_ALPHAFORMAT_PRE = 1
} vora_surface_alphaformat;

typedef struct vora_surface_specifier {
    u16 width;                        /* pixels per row */
    u16 height;                       /* rows */
    u16 pitch;                        /* bytes per row of the linear layout; 0: the minimum pitch */
    vora_pixel_format pixel_format;   /* NONE when only ever read as a texture */
    vk3_texel_format texel_format;    /* NO_TEXTURE when it cannot be read as a texture */
    vora_pixel_layout pixel_layout;
    vk3_texture_addressing_mode texel_layout;
    vora_bool red_blue_swap;          /* red and blue exchanged in memory */
    vora_bool reverse_order;          /* channel order reversed in memory */
    vora_bool premultiplied_alpha;    /* a vora_surface_alphaformat value */
    vora_surface_colorspace colorspace;
    vora_bool alpha_to_one;           /* alpha is read as one */
} vora_surface_specifier;

/* Fills every field; the colour space comes before the alpha format here. */
static inline void _vora_surface_specifier_ex(vora_surface_specifier *output, u16 width, u16 height, u16 pitch,
                                              vora_pixel_format pformat, vk3_texel_format tformat,
                                              vora_pixel_layout playout, vk3_texture_addressing_mode tlayout,
                                              vora_bool rbswap, vora_bool revorder,
                                              vora_surface_colorspace colorspace,
                                              vora_surface_alphaformat alpha_format, vora_bool alpha_to_one)
{
    output->width = width;
    output->height = height;
    output->pitch = pitch;
    output->pixel_format = pformat;
    output->texel_format = tformat;
    output->pixel_layout = playout;
    output->texel_layout = tlayout;
    output->red_blue_swap = rbswap;
    output->reverse_order = revorder;
    output->premultiplied_alpha = (vora_bool)alpha_format;
    output->colorspace = colorspace;
    output->alpha_to_one = alpha_to_one;
}

VORA_EXPORT u32 _vora_surface_specifier_bpp(const vora_surface_specifier *format);
VORA_EXPORT u32 _vora_surface_specifier_calculate_minimum_pitch(const vora_surface_specifier *format);
VORA_EXPORT u32 _vora_surface_specifier_datasize(const vora_surface_specifier *format);

VORA_C_END

#endif
