// The 64-byte texture descriptor read by the texture unit: sixteen
// little-endian words, descriptor bit n being bit (n mod 32) of word n / 32.
// Fields may cross a word boundary.
#ifndef VORA_SHARED_VK3_TEXTURE_DESCRIPTOR_H
#define VORA_SHARED_VK3_TEXTURE_DESCRIPTOR_H

#include "base/vora_debug.h"
#include "base/vora_types.h"
#include "shared/vk3_texel_format.h"

#define VK3_TD_WORDS 16
#define VK3_TD_SIZE 64

typedef u32 vk3_td[VK3_TD_WORDS];

VORA_C_BEGIN

/* Clears the descriptor and sets every field's default. */
VORA_EXPORT void vk3_texture_descriptor_set_defaults(u32 *dest);

/* Field with highest bit left_index and lowest bit right_index (at most 32 bits), shifted down to bit 0. */
VORA_EXPORT u32 _vk3_td_get(u32 *dest, u32 left_index, u32 right_index);

/* Writes the field's bits of value (bits above the field's width are dropped). */
VORA_EXPORT void _vk3_td_set(u32 *dest, u32 left_index, u32 right_index, u32 value);

VORA_C_END

/* Writes one field and checks that it reads back as written. */
#define VK3_TD_SET_CHECKED_(name, dest, left, right, value)                                               \
    do {                                                                                                   \
        u32 *td_dest_ = (dest);                                                                            \
        u32 td_value_ = (u32)(value);                                                                      \
        _vk3_td_set(td_dest_, (left), (right), td_value_);                                                 \
        VORA_DEBUG_ASSERT(_vk3_td_get(td_dest_, (left), (right)) == td_value_,                             \
                          ("Value set in " name " is different from what was retrieved\n"));              \
    } while (0)

#define VORA_TD_SET_TEXEL_FORMAT(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_TEXEL_FORMAT", dest, 5, 0, v)
#define VORA_TD_SET_TEXEL_ORDER_INVERT(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_TEXEL_ORDER_INVERT", dest, 6, 6, v)
#define VORA_TD_SET_TEXEL_RED_BLUE_SWAP(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_TEXEL_RED_BLUE_SWAP", dest, 7, 7, v)
#define VORA_TD_SET_TEXEL_BIAS_SELECT(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_TEXEL_BIAS_SELECT", dest, 9, 8, v)
#define VORA_TD_SET_PALETTE_FORMAT(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_PALETTE_FORMAT", dest, 12, 11, v)
#define VORA_TD_SET_TEXTURE_FORMAT(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_TEXTURE_FORMAT", dest, 41, 39, v)
#define VORA_TD_SET_TEXTURE_DIMENSIONALITY(dest, v) \
    VK3_TD_SET_CHECKED_("VORA_TD_SET_TEXTURE_DIMENSIONALITY", dest, 43, 42, v)
#define VORA_TD_SET_MIPMAPPING_MODE(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_MIPMAPPING_MODE", dest, 74, 73, v)
#define VORA_TD_SET_POINT_SAMPLE_MINIFY(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_POINT_SAMPLE_MINIFY", dest, 75, 75, v)
#define VORA_TD_SET_POINT_SAMPLE_MAGNIFY(dest, v) \
    VK3_TD_SET_CHECKED_("VORA_TD_SET_POINT_SAMPLE_MAGNIFY", dest, 76, 76, v)
#define VORA_TD_SET_WRAP_MODE_S(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_WRAP_MODE_S", dest, 79, 77, v)
#define VORA_TD_SET_WRAP_MODE_T(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_WRAP_MODE_T", dest, 82, 80, v)
#define VORA_TD_SET_WRAP_MODE_R(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_WRAP_MODE_R", dest, 85, 83, v)
#define VORA_TD_SET_TEXTURE_DIMENSION_S(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_TEXTURE_DIMENSION_S", dest, 98, 86, v)
#define VORA_TD_SET_TEXTURE_DIMENSION_T(dest, v) \
    VK3_TD_SET_CHECKED_("VORA_TD_SET_TEXTURE_DIMENSION_T", dest, 111, 99, v)
#define VORA_TD_SET_TEXTURE_DIMENSION_R(dest, v) \
    VK3_TD_SET_CHECKED_("VORA_TD_SET_TEXTURE_DIMENSION_R", dest, 124, 112, v)
#define VORA_TD_SET_TEXTURE_ADDRESSING_MODE(dest, v) \
    VK3_TD_SET_CHECKED_("VORA_TD_SET_TEXTURE_ADDRESSING_MODE", dest, 206, 205, v)
#define VORA_TD_SET_SHADOW_MAPPING_CMP_FUNC(dest, v) \
    VK3_TD_SET_CHECKED_("VORA_TD_SET_SHADOW_MAPPING_CMP_FUNC", dest, 210, 208, v)
#define VORA_TD_SET_MIPMAP_ADDRESS_0(dest, v) VK3_TD_SET_CHECKED_("VORA_TD_SET_MIPMAP_ADDRESS_0", dest, 247, 222, v)

#endif
