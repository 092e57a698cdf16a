// Placement of embedded constants in a PP word's two constant blocks, and the
// operations whose instruction several nodes may share.
#ifndef ESSL_VORAK3_SLOT_ALLOCATION_H
#define ESSL_VORAK3_SLOT_ALLOCATION_H

#include "common/essl_target.h"
#include "vorak3/vorak3_instruction.h"

namespace essl {

essl_bool _essl_vorak3_fit_float_constants(vk3_instruction_word *word, const float *vals, unsigned n_vals,
                                           essl_bool is_shareable, swizzle_pattern *res_swizzle, int *res_reg);
essl_bool _essl_vorak3_fit_constants(vk3_instruction_word *word, target_descriptor *desc, node *constant,
                                     swizzle_pattern *res_swizzle, int *res_reg);
essl_bool _essl_vorak3_is_coalescing_candidate(node *a);

}  // namespace essl

#endif
