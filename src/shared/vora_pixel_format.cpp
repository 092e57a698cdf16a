// Pixel format table and the conversions between pixel and texel terms.
#include "shared/vora_pixel_format.h"

#include "base/vora_debug.h"

namespace {

// One row of the format table. In each assigned row bpp is the sum of the channel widths, as in
// R5G6B5 with 5 + 6 + 5 = 16 or S8Z24 with 24 + 8 = 32, so a changed channel needs its bpp changed
// too.
struct pixel_format_props {
    // False marks a value inside the table's range that has no format; lookup() then treats it
    // like a value out of range.
    bool assigned;
    s32 bpp;
    u8 r, g, b, a, d, s;
    // NO_TEXTURE where the pixel format has no texel counterpart, as for B8 or Z16.
    vk3_texel_format texel_format;
    const char *name;
};

// Indexed directly by the enum value, so the rows must stay in enum order and the unassigned ones
// must keep their places. Rows missing at the end would be zero-filled, hence unassigned.
constexpr pixel_format_props pixel_props[VORA_PIXEL_FORMAT_COUNT] = {
    {true, 16, 5, 6, 5, 0, 0, 0, VK3_TEXEL_FORMAT_RGB_565, "R5G6B5"},
    {true, 16, 5, 5, 5, 1, 0, 0, VK3_TEXEL_FORMAT_ARGB_1555, "A1R5G5B5"},
    {true, 16, 4, 4, 4, 4, 0, 0, VK3_TEXEL_FORMAT_ARGB_4444, "A4R4G4B4"},
    {true, 32, 8, 8, 8, 8, 0, 0, VK3_TEXEL_FORMAT_ARGB_8888, "A8R8G8B8"},
    {true, 8, 0, 0, 8, 0, 0, 0, VK3_TEXEL_FORMAT_NO_TEXTURE, "B8"},
    {true, 16, 0, 8, 8, 0, 0, 0, VK3_TEXEL_FORMAT_NO_TEXTURE, "G8B8"},
    {true, 64, 16, 16, 16, 16, 0, 0, VK3_TEXEL_FORMAT_ARGB_FP16, "ARGB_FP16"},
    {true, 16, 0, 0, 16, 0, 0, 0, VK3_TEXEL_FORMAT_NO_TEXTURE, "B_FP16"},
    {true, 32, 0, 16, 16, 0, 0, 0, VK3_TEXEL_FORMAT_NO_TEXTURE, "GB_FP16"},
    {false, 0, 0, 0, 0, 0, 0, 0, VK3_TEXEL_FORMAT_NO_TEXTURE, nullptr},
    {false, 0, 0, 0, 0, 0, 0, 0, VK3_TEXEL_FORMAT_NO_TEXTURE, nullptr},
    {false, 0, 0, 0, 0, 0, 0, 0, VK3_TEXEL_FORMAT_NO_TEXTURE, nullptr},
    {false, 0, 0, 0, 0, 0, 0, 0, VK3_TEXEL_FORMAT_NO_TEXTURE, nullptr},
    {true, 8, 0, 0, 0, 0, 0, 8, VK3_TEXEL_FORMAT_NO_TEXTURE, "S8"},
    {true, 16, 0, 0, 0, 0, 16, 0, VK3_TEXEL_FORMAT_NO_TEXTURE, "Z16"},
    {true, 32, 0, 0, 0, 0, 24, 8, VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8, "S8Z24"},
};

// Kept outside the table but marked as assigned: NONE is a valid answer with 0 bits in each
// channel, not an unknown format.
constexpr pixel_format_props none_props = {true, 0, 0, 0, 0, 0, 0, 0, VK3_TEXEL_FORMAT_NO_TEXTURE, "NONE"};

/* The format's entry, or null for a value outside the table. */
const pixel_format_props *lookup(vora_pixel_format format)
{
    // Tested ahead of the range check, so NONE resolves whatever its numeric value is.
    if (format == VORA_PIXEL_FORMAT_NONE) return &none_props;
    // The range tests must stay to the left of the table read, which they keep within bounds.
    if (format < 0 || format >= VORA_PIXEL_FORMAT_COUNT || !pixel_props[format].assigned) return nullptr;
    return &pixel_props[format];
}

// For callers that need a real entry. The format must be NONE or an assigned row, since the
// pointer is dereferenced right after the assert.
const pixel_format_props &checked_lookup(vora_pixel_format format)
{
    const pixel_format_props *props = lookup(format);
    VORA_DEBUG_ASSERT(props != nullptr, ("missing pixel format: %d", (int)format));
    return *props;
}

} // namespace

// NONE gives 0, so a caller that divides by the result has to rule it out first.
s32 __vora_pixel_format_get_bpp(vora_pixel_format format)
{
    return checked_lookup(format).bpp;
}

// Each output pointer may be null, and that channel is then skipped. A8R8G8B8 gives 8, 8, 8, 8 for
// the colour channels and 0 for depth and stencil.
void _vora_pixel_format_get_bpc(vora_pixel_format format, u32 *r, u32 *g, u32 *b, u32 *a, u32 *d, u32 *s)
{
    const pixel_format_props &props = checked_lookup(format);
    if (r) *r = props.r;
    if (g) *g = props.g;
    if (b) *b = props.b;
    if (a) *a = props.a;
    if (d) *d = props.d;
    if (s) *s = props.s;
}

// Uses the unchecked lookup, so an unknown format gives NO_TEXTURE without an assert, the same
// answer as for a known format that cannot be sampled.
vk3_texel_format _vora_pixel_to_texel_format(vora_pixel_format format)
{
    const pixel_format_props *props = lookup(format);
    return props ? props->texel_format : VK3_TEXEL_FORMAT_NO_TEXTURE;
}

// Not an exact inverse of _vora_pixel_to_texel_format: L_8, A_8 and I_8 all become B8, yet B8 maps
// back to NO_TEXTURE. Texel formats without a case give NONE, with no assert.
vora_pixel_format _vora_texel_to_pixel_format(vk3_texel_format format)
{
    switch (format) {
    case VK3_TEXEL_FORMAT_L_8:
    case VK3_TEXEL_FORMAT_A_8:
    case VK3_TEXEL_FORMAT_I_8:
        return VORA_PIXEL_FORMAT_B8;
    case VK3_TEXEL_FORMAT_RGB_565:
        return VORA_PIXEL_FORMAT_R5G6B5;
    case VK3_TEXEL_FORMAT_ARGB_1555:
        return VORA_PIXEL_FORMAT_A1R5G5B5;
    case VK3_TEXEL_FORMAT_ARGB_4444:
        return VORA_PIXEL_FORMAT_A4R4G4B4;
    case VK3_TEXEL_FORMAT_ARGB_8888:
    // Shares the ARGB result, so a round trip through the pixel format comes back as ARGB_8888.
    case VK3_TEXEL_FORMAT_xRGB_8888:
        return VORA_PIXEL_FORMAT_A8R8G8B8;
    case VK3_TEXEL_FORMAT_ARGB_FP16:
        return VORA_PIXEL_FORMAT_ARGB_FP16;
    case VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8:
        return VORA_PIXEL_FORMAT_S8Z24;
    default:
        return VORA_PIXEL_FORMAT_NONE;
    }
}

// Mirrors _vora_texel_layout_to_pixel_layout; a layout added to one needs its case in the other.
// INVALID is accepted and passed through, while other values assert before they too return
// INVALID.
vk3_texture_addressing_mode _vora_pixel_layout_to_texel_layout(vora_pixel_layout layout)
{
    switch (layout) {
    case VORA_PIXEL_LAYOUT_LINEAR:
        return VK3_TEXTURE_ADDRESSING_MODE_LINEAR;
    case VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS:
        return VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED;
    case VORA_PIXEL_LAYOUT_INVALID:
        return VK3_TEXTURE_ADDRESSING_MODE_INVALID;
    default:
        VORA_DEBUG_ASSERT(0, ("invalid pixel layout: %d\n", (int)layout));
        return VK3_TEXTURE_ADDRESSING_MODE_INVALID;
    }
}

vora_pixel_layout _vora_texel_layout_to_pixel_layout(vk3_texture_addressing_mode layout)
{
    switch (layout) {
    case VK3_TEXTURE_ADDRESSING_MODE_LINEAR:
        return VORA_PIXEL_LAYOUT_LINEAR;
    case VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED:
        return VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS;
    case VK3_TEXTURE_ADDRESSING_MODE_INVALID:
        return VORA_PIXEL_LAYOUT_INVALID;
    default:
        VORA_DEBUG_ASSERT(0, ("invalid texel layout: %d\n", (int)layout));
        return VORA_PIXEL_LAYOUT_INVALID;
    }
}

// Does not return null, as each assigned row has a name and the rest get the placeholder, so it
// can be used to print a bad value.
const char *_vora_pixel_format_string(vora_pixel_format format)
{
    const pixel_format_props *props = lookup(format);
    return props ? props->name : " -- unknown -- ";
}
