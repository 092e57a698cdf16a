// Texture descriptor bit fields and defaults.
#include "shared/vk3_texture_descriptor.h"

#include <string.h>

namespace {

/* Mask of the low `bits` bits, bits 1 to 32. */
u32 low_mask(u32 bits)
{
    // A shift by 32 is undefined for a 32-bit value, so a full-width field takes the constant. A
    // width of 6 gives 0x3F.
    return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
}

void check_field(u32 left_index, u32 right_index)
{
    // The order test comes first because the unsigned difference after it would wrap if the
    // indices were swapped. A width of at most 32 means a field touches two words at the most.
    VORA_DEBUG_ASSERT(left_index >= right_index && left_index - right_index < 32 && left_index < VK3_TD_WORDS * 32,
                      ("invalid texture descriptor field %u..%u", left_index, right_index));
}

} // namespace

u32 _vk3_td_get(u32 *dest, u32 left_index, u32 right_index)
{
    VORA_DEBUG_ASSERT_POINTER(dest);
    check_field(left_index, right_index);
    const u32 w = right_index / 32;
    const u32 r = right_index % 32;
    if (left_index / 32 == w) {
        return (dest[w] >> r) & low_mask(left_index - right_index + 1);
    }
    /* The field crosses into the next word, so r is above 0. */
    const u32 low = dest[w] >> r;
    // Field 98..86 starts at bit 22 of word 2: low holds its lower 10 bits, and the 3 bits taken
    // from word 3 are moved up by 10.
    const u32 high = dest[left_index / 32] & low_mask(left_index % 32 + 1);
    return low | (high << (32 - r));
}

void _vk3_td_set(u32 *dest, u32 left_index, u32 right_index, u32 value)
{
    VORA_DEBUG_ASSERT_POINTER(dest);
    check_field(left_index, right_index);
    const u32 width = left_index - right_index + 1;
    // Surplus bits must go before the shift, or they would be ORed into the neighbouring field.
    value &= low_mask(width);
    const u32 w = right_index / 32;
    const u32 r = right_index % 32;
    if (left_index / 32 == w) {
        const u32 mask = low_mask(width) << r;
        dest[w] = (dest[w] & ~mask) | (value << r);
        return;
    }
    const u32 low_bits = 32 - r;
    // The left shift pushes the bits that belong to the next word off the top, while the bits
    // below r are kept.
    dest[w] = (dest[w] & low_mask(r)) | (value << r);
    const u32 high_mask = low_mask(left_index % 32 + 1);
    dest[w + 1] = (dest[w + 1] & ~high_mask) | ((value >> low_bits) & high_mask);
}

void vk3_texture_descriptor_set_defaults(u32 *dest)
{
    VORA_DEBUG_ASSERT_POINTER(dest);
    // The setters change only their own bits, so bits that no setter covers get their zero here.
    memset(dest, 0, VK3_TD_SIZE);
    VORA_TD_SET_TEXEL_FORMAT(dest, VK3_TEXEL_FORMAT_xRGB_8888);
    VORA_TD_SET_TEXEL_ORDER_INVERT(dest, 0);
    VORA_TD_SET_TEXEL_RED_BLUE_SWAP(dest, 0);
    VORA_TD_SET_TEXEL_BIAS_SELECT(dest, VK3_TEXEL_BIAS_NONE);
    VORA_TD_SET_PALETTE_FORMAT(dest, VK3_PALETTE_FORMAT_RGB_565);
    VORA_TD_SET_TEXTURE_FORMAT(dest, VK3_TEXTURE_FORMAT_NORMALIZED);
    VORA_TD_SET_TEXTURE_DIMENSIONALITY(dest, VK3_TEXTURE_DIMENSIONALITY_2D);
    VORA_TD_SET_MIPMAPPING_MODE(dest, VK3_MIPMAP_MODE_NEAREST);
    VORA_TD_SET_POINT_SAMPLE_MINIFY(dest, 0);
    VORA_TD_SET_POINT_SAMPLE_MAGNIFY(dest, 0);
    VORA_TD_SET_WRAP_MODE_S(dest, VK3_TEXTURE_WRAP_MODE_CLAMP_TO_EDGE);
    VORA_TD_SET_WRAP_MODE_T(dest, VK3_TEXTURE_WRAP_MODE_CLAMP_TO_EDGE);
    VORA_TD_SET_WRAP_MODE_R(dest, VK3_TEXTURE_WRAP_MODE_CLAMP_TO_EDGE);
    VORA_TD_SET_TEXTURE_DIMENSION_S(dest, 1);
    VORA_TD_SET_TEXTURE_DIMENSION_T(dest, 1);
    VORA_TD_SET_TEXTURE_DIMENSION_R(dest, 1);
    VORA_TD_SET_TEXTURE_ADDRESSING_MODE(dest, VK3_TEXTURE_ADDRESSING_MODE_LINEAR);
    VORA_TD_SET_SHADOW_MAPPING_CMP_FUNC(dest, VK3_SHADOW_MAPPING_COMPARE_FUNC_ALWAYS_FAIL);
    // Field 247..222 crosses words: 2 bits go to word 6 and 24 to word 7.
    VORA_TD_SET_MIPMAP_ADDRESS_0(dest, 0);
}
