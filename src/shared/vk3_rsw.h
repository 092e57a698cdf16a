// Render state words: the 64-byte record from which the pixel processor takes the state of a draw,
// the field encoder every RSW writer uses, and the frame builder's dummy RSW.
// Freestanding: checked on 32-bit targets by tests/layout/rsw_layout.cpp.
#ifndef VORA_SHARED_VK3_RSW_H
#define VORA_SHARED_VK3_RSW_H

#include "base/vora_types.h"

/* Sixteen little-endian 32-bit words, stored 64-byte aligned in GPU memory. */
typedef struct vk3_rsw {
    u32 words[16];
} vk3_rsw;

#define VK3_RSW_WORDS 16u
#define VK3_RSW_SIZE 64u

/* Replaces the bits `_bitmask` << `shift` of word `subword` by `value` << `shift` (clear, then
 * exclusive or). The value is not masked: callers pass values that fit the field. A shift of 32
 * or more, or a word index past the record, leaves the record unchanged. */
static inline void __vk3_rsw_encode(vk3_rsw *rsw, u32 subword, u32 _bitmask, u32 shift, u32 value)
{
    if (shift >= 32u || subword >= VK3_RSW_WORDS) return;
    rsw->words[subword] &= ~(_bitmask << shift);
    rsw->words[subword] ^= value << shift;
}

#ifdef __cplusplus
extern "C" {
#endif

/* Fills a dummy RSW that runs the shader at `dummy_shader_addr` (first instruction
 * `first_instr_len` words long) and writes all four sample planes. */
void __vk3_rsw_dummy(vk3_rsw *rsw, u32 dummy_shader_addr, s32 first_instr_len);

#ifdef __cplusplus
}
#endif

#endif
