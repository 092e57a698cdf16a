// The 16x16 block-interleaved texture layout: reference copies between the
// linear layout and the blocked layout, also for ETC-compressed textures.
#ifndef VORA_SHARED_CONVERT_VK3_TEXTURE_LAYOUT_H
#define VORA_SHARED_CONVERT_VK3_TEXTURE_LAYOUT_H

#include "base/vora_types.h"
#include "shared/vk3_texel_format.h"

VORA_C_BEGIN

/* Slot of texel (x, y) inside a 16x16 tile, indexed by y * 16 + x. */
VORA_EXPORT extern const u8 vora_convert_block_interleave_lut[256];

/* Copies a whole texture (mip level) between layouts; always returns VORA_ERR_NO_ERROR. */
VORA_EXPORT vora_err_code _vk3_texture_swizzle(void *dest, vk3_texture_addressing_mode dest_mode, const void *src,
                                               vk3_texture_addressing_mode src_mode, s32 width, s32 height,
                                               vk3_texel_format format, int dst_pitch, int src_pitch);

VORA_EXPORT void _vk3_texture_interleave_16x16_blocked(void *dest, const void *src, s32 width, s32 height,
                                                       int src_pitch, vk3_texel_format texel_format);
VORA_EXPORT void _vk3_texture_interleave_16x16_blocked_etc(void *dest, const void *src, s32 width, s32 height,
                                                           int src_pitch, vk3_texel_format texel_format);
VORA_EXPORT void _vk3_texture_deinterleave_16x16_blocked(void *dest, const void *src, s32 width, s32 height,
                                                         int dst_pitch, vk3_texel_format texel_format);

/* Interleaves one tile of at most 16 x 16 elements into the 256 slots at dst. */
VORA_EXPORT void _vk3_texture_interleave_2d(void *dst, const void *src, s32 width, s32 height, int src_pitch,
                                            vk3_texel_format texel_format, s32 texels_per_block);

VORA_C_END

#endif
