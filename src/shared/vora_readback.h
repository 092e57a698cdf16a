// Readback draws: the render state word, texture descriptor and quad that reload a surface into
// the tile buffer of the current frame.
#ifndef VORA_SHARED_VORA_READBACK_H
#define VORA_SHARED_VORA_READBACK_H

#include "shared/mem_pool/vora_mem_pool.h"
#include "shared/vk3_rsw.h"
#include "shared/vk3_texel_format.h"
#include "shared/vora_frame_builder.h"

VORA_C_BEGIN

/* Reads src back plane by plane (depth, stencil, colour). */
vora_err_code _vora_internal_frame_readback(vora_frame_builder *frame_builder, vora_surface *src, u32 usage,
                                            u16 offset_x, u16 offset_y, u16 width, u16 height);
/* Reads one plane of src back into the rectangle. */
vora_err_code _vora_internal_frame_readback_specific(vora_frame_builder *frame_builder, vora_surface *src, u32 usage,
                                                     u16 offset_x, u16 offset_y, u16 width, u16 height);
/* Fills the readback RSW except its texture descriptors and write mask. */
void _vora_readback_init_readback_rsw(vk3_rsw *rsw, u32 usage, vk3_texel_format texel_format,
                                      vora_addr readback_shader_address, u32 first_shader_instruction_length,
                                      vora_addr varying_block_address);
/* Allocates and fills the descriptor block of src; gives the table address and the count 1. */
vora_err_code _vora_readback_create_readback_texture_descriptors(vora_mem_pool *pool, vora_surface *src_target,
                                                                 u32 usage, u32 *num_td, u32 *td_remap_local_addr);
void _vora_readback_add_texture_descriptors_to_rsw(vk3_rsw *rsw, vora_addr td_address, u32 num_td, u32 write_mask);

VORA_C_END

#endif
