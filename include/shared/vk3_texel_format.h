// Texel formats of the pixel processor's texture unit, their property
// lookups, and the enumerations of the texture descriptor's fields.
#ifndef VORA_SHARED_VK3_TEXEL_FORMAT_H
#define VORA_SHARED_VK3_TEXEL_FORMAT_H

#include "base/vora_types.h"

VORA_C_BEGIN

typedef enum vk3_texel_format {
    // Numbers without a name here are 33, 39 to 43, 48, 49, 51, 52 and 54 to 62. A loop over the
    // table range therefore meets values that are no format, and a lookup must not assume that an
    // in-range number has a name.
    VK3_TEXEL_FORMAT_L_1 = 0,
    VK3_TEXEL_FORMAT_A_1 = 1,
    VK3_TEXEL_FORMAT_I_1 = 2,
    VK3_TEXEL_FORMAT_AL_11 = 3,
    VK3_TEXEL_FORMAT_L_4 = 4,
    VK3_TEXEL_FORMAT_A_4 = 5,
    VK3_TEXEL_FORMAT_I_4 = 6,
    VK3_TEXEL_FORMAT_ARGB_1111 = 7,
    VK3_TEXEL_FORMAT_AL_44 = 8,
    VK3_TEXEL_FORMAT_L_8 = 9,
    VK3_TEXEL_FORMAT_A_8 = 10,
    VK3_TEXEL_FORMAT_I_8 = 11,
    VK3_TEXEL_FORMAT_RGB_332 = 12,
    VK3_TEXEL_FORMAT_ARGB_2222 = 13,
    VK3_TEXEL_FORMAT_RGB_565 = 14,
    VK3_TEXEL_FORMAT_ARGB_1555 = 15,
    VK3_TEXEL_FORMAT_ARGB_4444 = 16,
    VK3_TEXEL_FORMAT_AL_88 = 17,
    VK3_TEXEL_FORMAT_L_16 = 18,
    VK3_TEXEL_FORMAT_A_16 = 19,
    VK3_TEXEL_FORMAT_I_16 = 20,
    VK3_TEXEL_FORMAT_RGB_888 = 21,
    VK3_TEXEL_FORMAT_ARGB_8888 = 22,
    VK3_TEXEL_FORMAT_xRGB_8888 = 23,
    VK3_TEXEL_FORMAT_ARGB_2_10_10_10 = 24,
    VK3_TEXEL_FORMAT_RGB_11_11_10 = 25,
    VK3_TEXEL_FORMAT_RGB_10_12_10 = 26,
    VK3_TEXEL_FORMAT_AL_16_16 = 27,
    VK3_TEXEL_FORMAT_ARGB_16_16_16_16 = 28,
    VK3_TEXEL_FORMAT_PAL_4 = 29,
    VK3_TEXEL_FORMAT_PAL_8 = 30,
    VK3_TEXEL_FORMAT_FLXTC = 31,
    VK3_TEXEL_FORMAT_ETC = 32,
    VK3_TEXEL_FORMAT_L_FP16 = 34,
    VK3_TEXEL_FORMAT_A_FP16 = 35,
    VK3_TEXEL_FORMAT_I_FP16 = 36,
    VK3_TEXEL_FORMAT_AL_FP16 = 37,
    VK3_TEXEL_FORMAT_ARGB_FP16 = 38,
    VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8 = 44,
    VK3_TEXEL_FORMAT_CONVOLUTION_TEXTURE_64 = 45,
    VK3_TEXEL_FORMAT_RGB_16_16_16 = 46,
    VK3_TEXEL_FORMAT_RGB_FP16 = 47,
    VK3_TEXEL_FORMAT_VERBATIM_COPY32 = 50,
    VK3_TEXEL_FORMAT_YCCA = 53,
    VK3_TEXEL_FORMAT_NO_TEXTURE = 63,
    // From here on the values no longer fit the descriptor's 6-bit field. Stored there unmapped,
    // 64 would keep only its low six bits and read back as 0, which is VK3_TEXEL_FORMAT_L_1. A
    // virtual format needs a real one in its place before it reaches a descriptor.
    VK3_TEXEL_FORMAT_VIRTUAL_DEPTH32 = 64,
    VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16 = 65,
    VK3_TEXEL_FORMAT_VIRTUAL_STENCIL_DEPTH_8_24 = 66,
    VK3_TEXEL_FORMAT_VIRTUAL_RGB888 = 67,
    VK3_TEXEL_FORMAT_VIRTUAL_DEPTH_STENCIL_16_0 = 68,
    VK3_TEXEL_FORMAT_VIRTUAL_DEPTH_STENCIL_24_0 = 69,
    VK3_TEXEL_FORMAT_VIRTUAL_DEPTH_STENCIL_0_4 = 70,
    // The highest value. VK3_TEXEL_FORMAT_TABLE_SIZE is this number plus one, so a format added
    // behind it needs the size and the tables extended too.
    VK3_TEXEL_FORMAT_VIRTUAL_DEPTH_STENCIL_0_8 = 71
} vk3_texel_format;

/* Number of texel format values covered by the property tables (0 to 71). */
#define VK3_TEXEL_FORMAT_TABLE_SIZE 72
/* Number of values that fit the descriptor's 6-bit format field (0 to 63). */
#define VK3_TEXEL_FORMAT_COPY_TABLE_SIZE 64

typedef enum vk3_texel_bias {
    VK3_TEXEL_BIAS_NONE = 0,
    VK3_TEXEL_BIAS_X_MINUS_HALF = 1,
    VK3_TEXEL_BIAS_X_MINUS_HALF_X2 = 2,
    VK3_TEXEL_BIAS_ONE_MINUS_X = 3
} vk3_texel_bias;

// Numbered apart from vk3_texel_format: RGB_565 is 0 here but 14 there, so a cast between the two
// enumerations picks the wrong layout. The three layouts each add up to 16 bits, or two bytes per
// palette entry.
typedef enum vk3_palette_format {
    VK3_PALETTE_FORMAT_RGB_565 = 0,
    VK3_PALETTE_FORMAT_ARGB_1555 = 1,
    VK3_PALETTE_FORMAT_ARGB_4444 = 2
} vk3_palette_format;

// The values 0 to 3 combine two bits: 1 for non-normalized and 2 for shadow map, so 3 is both. The
// cube map stands apart as 4 and has no shadow or non-normalized variant.
typedef enum vk3_texture_format {
    VK3_TEXTURE_FORMAT_NORMALIZED = 0,
    VK3_TEXTURE_FORMAT_NON_NORMALIZED = 1,
    VK3_TEXTURE_FORMAT_NORMALIZED_SHADOW_MAP = 2,
    VK3_TEXTURE_FORMAT_NON_NORMALIZED_SHADOW_MAP = 3,
    VK3_TEXTURE_FORMAT_CUBE_MAP = 4
} vk3_texture_format;

// The value is the number of dimensions minus one.
typedef enum vk3_texture_dimensionality {
    VK3_TEXTURE_DIMENSIONALITY_1D = 0,
    VK3_TEXTURE_DIMENSIONALITY_2D = 1,
    VK3_TEXTURE_DIMENSIONALITY_3D = 2
} vk3_texture_dimensionality;

typedef enum vk3_mipmap_mode {
    VK3_MIPMAP_MODE_NEAREST = 0,
    VK3_MIPMAP_MODE_DITHER = 1,
    VK3_MIPMAP_MODE_PERFORMANCE_TRILINEAR = 2,
    VK3_MIPMAP_MODE_QUALITY_TRILINEAR = 3
} vk3_mipmap_mode;

// Adding 4 to one of the first four modes gives its mirrored counterpart: clamp to edge is 1 and
// mirrored clamp to edge is 5. Keep this pairing when changing values.
typedef enum vk3_texture_wrap_mode {
    VK3_TEXTURE_WRAP_MODE_REPEAT = 0,
    VK3_TEXTURE_WRAP_MODE_CLAMP_TO_EDGE = 1,
    VK3_TEXTURE_WRAP_MODE_CLAMP_TO_ZERO_ONE = 2,
    VK3_TEXTURE_WRAP_MODE_CLAMP_TO_BORDER = 3,
    VK3_TEXTURE_WRAP_MODE_MIRRORED_REPEAT = 4,
    VK3_TEXTURE_WRAP_MODE_MIRRORED_CLAMP_TO_EDGE = 5,
    VK3_TEXTURE_WRAP_MODE_MIRRORED_CLAMP_TO_MINUS_1_1 = 6,
    VK3_TEXTURE_WRAP_MODE_MIRRORED_CLAMP_TO_BORDER = 7
} vk3_texture_wrap_mode;

// The usable layouts are 0 to 3. INVALID lies just past them and would need a third bit, so it
// must be caught before the value goes into a two-bit field.
typedef enum vk3_texture_addressing_mode {
    VK3_TEXTURE_ADDRESSING_MODE_LINEAR = 0,
    VK3_TEXTURE_ADDRESSING_MODE_2D_INTERLEAVED = 1,
    VK3_TEXTURE_ADDRESSING_MODE_3D_INTERLEAVED = 2,
    VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED = 3,
    VK3_TEXTURE_ADDRESSING_MODE_INVALID = 4
} vk3_texture_addressing_mode;

// Built from three bits: 1 for less, 2 for equal, 4 for greater. Less than or equal is 1 + 2 = 3,
// not equal is 1 + 4 = 5. The opposite test is therefore the value XOR 7: less than (1) becomes
// greater than or equal (6).
typedef enum vk3_shadow_mapping_compare_func {
    VK3_SHADOW_MAPPING_COMPARE_FUNC_ALWAYS_FAIL = 0,
    VK3_SHADOW_MAPPING_COMPARE_FUNC_LESS_THAN = 1,
    VK3_SHADOW_MAPPING_COMPARE_FUNC_EQUAL = 2,
    VK3_SHADOW_MAPPING_COMPARE_FUNC_LESS_THAN_OR_EQUAL = 3,
    VK3_SHADOW_MAPPING_COMPARE_FUNC_GREATER_THAN = 4,
    VK3_SHADOW_MAPPING_COMPARE_FUNC_NOT_EQUAL = 5,
    VK3_SHADOW_MAPPING_COMPARE_FUNC_GREATER_THAN_OR_EQUAL = 6,
    VK3_SHADOW_MAPPING_COMPARE_FUNC_ALWAYS_SUCCEED = 7
} vk3_shadow_mapping_compare_func;

/* Bits of each channel of one texel format. */
typedef struct __vk3_texel_format_bpc {
    u32 r;
    u32 g;
    u32 b;
    u32 a;
    u32 d;
    u32 s;
    u32 l;
    u32 i;
} __vk3_texel_format_bpc;

/* Bits per texel; accepts 0 to 71. */
VORA_EXPORT s32 __vk3_texel_format_get_bpp(vk3_texel_format format);

/* Whole bytes per texel. */
static inline s32 __vk3_texel_format_get_size(vk3_texel_format format)
{
    // Rounds up, so a 1-bit texel gives (1 + 7) / 8 = 1 and a 24-bit one 31 / 8 = 3. For formats
    // below 8 bits this is not a basis for row sizes: 16 texels of 1 bit fill 2 bytes, not 16.
    // Compute those from the bits per texel.
    return (__vk3_texel_format_get_bpp(format) + 7) / 8;
}

/* Size of the unit in which texture conversion copies the format; accepts 0 to 63. */
VORA_EXPORT s32 __vk3_texel_format_get_bytes_per_copy_element(vk3_texel_format format);

/* Which channel swaps the texture unit can apply to the format. */
VORA_EXPORT void __vk3_texel_format_flag_support(vk3_texel_format format, vora_bool *rb, vora_bool *ro);

VORA_EXPORT vora_bool __vk3_texel_format_has_alpha(vk3_texel_format format);
VORA_EXPORT vora_bool __vk3_texel_format_is_alpha(vk3_texel_format format);
VORA_EXPORT vora_bool __vk3_texel_format_has_luminance(vk3_texel_format format);
VORA_EXPORT vora_bool __vk3_texel_format_is_intensity(vk3_texel_format format);

// The outputs follow the field order of __vk3_texel_format_bpc. All eight are u32 pointers, so the
// compiler does not notice two swapped arguments.
VORA_EXPORT void __vk3_texel_format_get_bpc(vk3_texel_format format, u32 *r, u32 *g, u32 *b, u32 *a, u32 *d,
                                            u32 *s, u32 *l, u32 *i);
VORA_EXPORT u8 __vk3_texel_format_get_abits(vk3_texel_format format);

VORA_C_END

#ifdef __cplusplus
namespace vk3 {
/* Bits per texel, or 0 for a value without an entry: for callers that refuse such formats themselves. */
s32 texel_format_bpp_or_zero(u32 format);
/* Copy element size, or 0 for a value without an entry. */
s32 texel_format_copy_size_or_zero(u32 format);
} // namespace vk3
#endif

#endif
