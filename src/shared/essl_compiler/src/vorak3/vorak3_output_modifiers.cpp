// Modifier sets are built from the consumer towards the producer, so every
// prepend applies the new modifier before those already in the set.
#include "vorak3/vorak3_output_modifiers.h"

#include <cassert>

namespace essl {

void output_modifier_init(vk3_output_modifier_set *mods, node *t)
{
    mods->exponent_adjust = 0;
    mods->swizzle = _essl_create_identity_swizzle(_essl_get_type_size(t->hdr.type));
    mods->mode = VK3_OUTPUT_NORMAL;
    mods->trans_node = t;
}

essl_bool output_modifier_prepend_exponent_adjust(vk3_output_modifier_set *mods, int e)
{
    if (e == 0) return 1;
    if (mods->exponent_adjust != 0) return 0;
    mods->exponent_adjust = e;
    return 1;
}

essl_bool output_modifier_prepend_output_mode(vk3_output_modifier_set *mods, vk3_output_mode mode)
{
    if (mode == mods->mode || mode == VK3_OUTPUT_NORMAL) return 1;
    if (mods->mode != VK3_OUTPUT_NORMAL) {
        if (mods->mode == VK3_OUTPUT_TRUNCATE || mode == VK3_OUTPUT_TRUNCATE) return 0;
        assert(((mods->mode == VK3_OUTPUT_CLAMP_0_1) ^ (mode == VK3_OUTPUT_CLAMP_0_1)) &&
               ((mods->mode == VK3_OUTPUT_CLAMP_0_INF) ^ (mode == VK3_OUTPUT_CLAMP_0_INF)));
        // Clamping at zero and to [0, 1] in either order is a clamp to [0, 1].
        mode = VK3_OUTPUT_CLAMP_0_1;
    }
    // Only a clamp at zero commutes with a power-of-two scale.
    if (mods->exponent_adjust != 0 && mode != VK3_OUTPUT_CLAMP_0_INF) return 0;
    mods->mode = mode;
    return 1;
}

void output_modifier_prepend_swizzle(vk3_output_modifier_set *mods, swizzle_pattern swz)
{
    mods->swizzle = _essl_combine_swizzles(mods->swizzle, swz);
}

void output_modifier_prepend_mask(vk3_output_modifier_set *mods, combine_pattern combiner, int k)
{
    output_modifier_prepend_swizzle(mods, _essl_create_swizzle_from_combiner(combiner, k));
}

unsigned live_mask_from_swizzle(swizzle_pattern swz)
{
    unsigned mask = 0;
    for (int i = 0; i < 4; ++i) {
        if (swz.indices[i] >= 0) mask |= 1u << swz.indices[i];
    }
    return mask;
}

essl_bool is_scalar_to_scalar_swizzle(swizzle_pattern swz)
{
    int n_defined = 0;
    for (int i = 0; i < 4; ++i) {
        if (swz.indices[i] >= 0) ++n_defined;
    }
    return n_defined == 1;
}

essl_bool is_scalar_to_vector_swizzle(swizzle_pattern swz)
{
    int n_defined = 0;
    int source = -1;
    for (int i = 0; i < 4; ++i) {
        int c = swz.indices[i];
        if (c < 0) continue;
        if (source >= 0 && c != source) return 0;
        source = c;
        ++n_defined;
    }
    return n_defined > 1;
}

vk3_opcode get_exponent_adjusted_opcode(node *n)
{
    static const vk3_opcode add_ops[7] = {VK3_ADD_D8, VK3_ADD_D4, VK3_ADD_D2, VK3_ADD,
                                          VK3_ADD_X2, VK3_ADD_X4, VK3_ADD_X8};
    static const vk3_opcode mul_ops[7] = {VK3_MUL_D8, VK3_MUL_D4, VK3_MUL_D2, VK3_MUL,
                                          VK3_MUL_X2, VK3_MUL_X4, VK3_MUL_X8};
    assert(n->hdr.kind == EXPR_KIND_BINARY &&
           (n->expr.operation == EXPR_OP_ADD || n->expr.operation == EXPR_OP_MUL));
    node_extra *ex = _essl_get_extra_info(n);
    int e = ex != nullptr ? ex->u.vk3_modifiers.exponent_adjust : 0;
    assert(e >= -3 && e <= 3);
    if (e < -3 || e > 3) e = 0;
    return n->expr.operation == EXPR_OP_ADD ? add_ops[e + 3] : mul_ops[e + 3];
}

vk3_schedule_classes get_mov_schedule_class(node *n)
{
    node_extra *ex = _essl_get_extra_info(n);
    if (ex != nullptr && !_essl_vorak3_output_modifier_is_identity(&ex->u.vk3_modifiers)) {
        return VK3_SC_MOVE_WITH_MODIFIERS;
    }
    return VK3_SC_MOVE;
}

}  // namespace essl
