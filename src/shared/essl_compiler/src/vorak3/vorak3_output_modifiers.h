// Output modifiers of PP arithmetic units: the modifier-set operations that
// collect a chain of folded operations (scale, clamp, truncate, swizzle,
// component mask) from the consumer down to its producer, and the opcode and
// move-class choices that read a collected set.
#ifndef ESSL_VORAK3_OUTPUT_MODIFIERS_H
#define ESSL_VORAK3_OUTPUT_MODIFIERS_H

#include "vorak3/vorak3_instruction.h"

namespace essl {

void output_modifier_init(vk3_output_modifier_set *mods, node *t);
essl_bool output_modifier_prepend_exponent_adjust(vk3_output_modifier_set *mods, int e);
essl_bool output_modifier_prepend_output_mode(vk3_output_modifier_set *mods, vk3_output_mode mode);
void output_modifier_prepend_swizzle(vk3_output_modifier_set *mods, swizzle_pattern swz);
void output_modifier_prepend_mask(vk3_output_modifier_set *mods, combine_pattern combiner, int k);

unsigned live_mask_from_swizzle(swizzle_pattern swz);
essl_bool is_scalar_to_scalar_swizzle(swizzle_pattern swz);
essl_bool is_scalar_to_vector_swizzle(swizzle_pattern swz);

enum ignore_use_count { NO_IGNORE_USE_COUNT = 0, IGNORE_USE_COUNT = 1 };

vk3_opcode get_exponent_adjusted_opcode(node *n);
vk3_schedule_classes get_mov_schedule_class(node *n);

}  // namespace essl

#endif
