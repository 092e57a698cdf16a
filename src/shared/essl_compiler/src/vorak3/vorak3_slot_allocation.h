// Room in PP words: resolution of a schedule-class request into concrete units
// of one word, the search for the latest word of a block with room, placement
// of embedded constants in a word's two constant blocks, and the operations
// whose instruction several nodes may share.
#ifndef ESSL_VORAK3_SLOT_ALLOCATION_H
#define ESSL_VORAK3_SLOT_ALLOCATION_H

#include "common/essl_target.h"
#include "vorak3/vorak3_instruction.h"

namespace essl {

struct vorak3_scheduler_context;

// Units at a stage and at all later stages of a word.
vk3_schedule_classes subcycle_use_mask(int stage);

vk3_schedule_classes _essl_vorak3_allocate_slots(vk3_instruction_word *word, vk3_schedule_classes wanted,
                                                 vk3_schedule_classes used,
                                                 vk3_schedule_classes subcycles_unavailable_mask, node *load_op,
                                                 int same_cycle, essl_bool is_vector);
// Resource units of which a word must have one free for `wanted` to fit:
// _essl_vorak3_allocate_slots fails on a word whose used units include all of
// them. 0 when a request may fit a word without taking a unit (shared varying
// and load instructions, elided moves).
vk3_schedule_classes _essl_vorak3_request_units(vk3_schedule_classes wanted, essl_bool is_vector);
vk3_instruction_word *_essl_vorak3_find_free_slots(vorak3_scheduler_context *ctx, vk3_schedule_classes *maskp,
                                                   node *n, node *constant, node *load_op, essl_bool is_vector);

essl_bool _essl_vorak3_fit_float_constants(vk3_instruction_word *word, const float *vals, unsigned n_vals,
                                           essl_bool is_shareable, swizzle_pattern *res_swizzle, int *res_reg);
essl_bool _essl_vorak3_fit_constants(vk3_instruction_word *word, target_descriptor *desc, node *constant,
                                     swizzle_pattern *res_swizzle, int *res_reg);
essl_bool _essl_vorak3_is_coalescing_candidate(node *a);

}  // namespace essl

#endif
