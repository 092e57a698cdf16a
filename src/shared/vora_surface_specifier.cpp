// Bits per pixel, minimum pitch and data size of a surface specifier.
#include "shared/vora_surface_specifier.h"

#include "base/vora_debug.h"

namespace {

u32 gcd(u32 a, u32 b)
{
    // Euclid's method. It ends with the divisor in a, and with b zero from the start it returns a
    // unchanged.
    while (b != 0) {
        u32 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

u32 lcm(u32 a, u32 b)
{
    return a * b / gcd(a, b);
}

/* Sizes beyond 32 bits saturate, so that an allocation of that size fails
 * instead of coming out too small. */
u32 saturate_u32(u64 v)
{
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)v;
}

} // namespace

// A pixel format takes precedence over the texel format. It must be whole bytes, while texel
// formats may be smaller than a byte, so callers compute in bits and round up.
u32 _vora_surface_specifier_bpp(const vora_surface_specifier *format)
{
    VORA_DEBUG_ASSERT_POINTER(format);
    s32 bpp;
    if (format->pixel_format != VORA_PIXEL_FORMAT_NONE) {
        bpp = __vora_pixel_format_get_bpp(format->pixel_format);
        VORA_DEBUG_ASSERT(bpp % 8 == 0, ("invalid bpp"));
    } else {
        VORA_DEBUG_ASSERT(format->texel_format != VK3_TEXEL_FORMAT_NO_TEXTURE,
                          ("Not enough information on bits per pixel"));
        bpp = __vk3_texel_format_get_bpp(format->texel_format);
        VORA_DEBUG_ASSERT(bpp != 0, ("invalid bpp"));
    }
    return (u32)bpp;
}

u32 _vora_surface_specifier_calculate_minimum_pitch(const vora_surface_specifier *format)
{
    VORA_DEBUG_ASSERT_POINTER(format);
    VORA_DEBUG_ASSERT(format->pixel_layout == VORA_PIXEL_LAYOUT_LINEAR,
                      ("only makes sense with linear surface layout"));
    // Pixel formats need rows of a multiple of 8 bytes, texel formats only whole bytes. A row of 5
    // pixels at 16 bits is 10 bytes: the pitch becomes 8 * ((8 + 10 - 1) / 8) = 16 with a pixel
    // format and stays 10 without.
    u32 alignment = 1;
    if (format->pixel_format != VORA_PIXEL_FORMAT_NONE) alignment = lcm(alignment, 8);
    const u32 pitch = (_vora_surface_specifier_bpp(format) * format->width + 7) / 8;
    return alignment * ((alignment + pitch - 1) / alignment);
}

u32 _vora_surface_specifier_datasize(const vora_surface_specifier *format)
{
    VORA_DEBUG_ASSERT_POINTER(format);
    switch (format->pixel_layout) {
    case VORA_PIXEL_LAYOUT_LINEAR: {
        // A given pitch wins over the minimum, so padding between rows is counted, including that
        // of the last row.
        const u64 pitch = format->pitch != 0 ? format->pitch : _vora_surface_specifier_calculate_minimum_pitch(format);
        return saturate_u32(pitch * format->height);
    }
    case VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS: {
        // Both sides grow to whole blocks of 16: 20 x 10 at 4 bits is stored as 32 x 16, which is
        // 512 texels or 256 bytes.
        const u64 w = ((u64)format->width + 15) & ~(u64)15;
        const u64 h = ((u64)format->height + 15) & ~(u64)15;
        return saturate_u32((w * h * _vora_surface_specifier_bpp(format) + 7) / 8);
    }
    default:
        VORA_DEBUG_ASSERT(0, ("Unsupported pixel layout %d", (int)format->pixel_layout));
        return 0;
    }
}
