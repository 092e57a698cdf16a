// Modifier sets are built from the consumer towards the producer, so every
// prepend applies the new modifier before those already in the set.
#include "vorak3/vorak3_output_modifiers.h"

#include <cassert>

#include "common/compiler_options.h"
#include "vorak3/vorak3_scheduler.h"

namespace essl {

// Moves scales, clamps, truncations, swizzles and vector combines out of the node graph and into
// output modifiers on the operations that produce their inputs. process_modifier starts with a
// neutral set and walks down through process_modifier_helper, which prepends one modifier per
// folded node until it meets an operation that must remain. That operation takes the set if it has
// room, otherwise a new move or multiply carries it. Folded nodes stay in the graph as DEPEND
// nodes, and trans_node names the node whose register receives the result. Selection later reads
// the stored set to choose opcodes and schedule classes.
void output_modifier_init(vk3_output_modifier_set *mods, node *t)
{
    mods->exponent_adjust = 0;
    mods->swizzle = _essl_create_identity_swizzle(_essl_get_type_size(t->hdr.type));
    mods->mode = VK3_OUTPUT_NORMAL;
    mods->trans_node = t;
}

// The set holds one scale, and a second is refused even where the sum would fit: with an adjust of
// 1 present, another factor of 2 returns 0. A refusal leaves the set unchanged, so the caller can
// still use it.
essl_bool output_modifier_prepend_exponent_adjust(vk3_output_modifier_set *mods, int e)
{
    if (e == 0) return 1;
    if (mods->exponent_adjust != 0) return 0;
    mods->exponent_adjust = e;
    return 1;
}

// Returns 0 without touching the set when the new mode cannot be merged, which lets the caller
// keep the node as a real operation.
essl_bool output_modifier_prepend_output_mode(vk3_output_modifier_set *mods, vk3_output_mode mode)
{
    if (mode == VK3_OUTPUT_NORMAL) return 1;
    // The set's own clamp or truncation comes after its scale, so it stands in for this one only
    // when there is no scale between them, or when it is a clamp at zero, which commutes with it.
    if (mode == mods->mode) return mods->exponent_adjust == 0 || mode == VK3_OUTPUT_CLAMP_0_INF;
    if (mods->mode != VK3_OUTPUT_NORMAL) {
        // Truncation and a clamp cannot share the single mode field, so the pair is refused in
        // either order.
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
    // The set's swizzle is the outer one and the new one is applied before it, so the argument
    // order matters.
    mods->swizzle = _essl_combine_swizzles(mods->swizzle, swz);
}

// Restricts the set to the components that operand k supplies to a vector combine. In a vec4 built
// from two vec2 values, operand 1 writes only the last two components.
void output_modifier_prepend_mask(vk3_output_modifier_set *mods, combine_pattern combiner, int k)
{
    output_modifier_prepend_swizzle(mods, _essl_create_swizzle_from_combiner(combiner, k));
}

// Gives the source components that a swizzle reads, one bit each; negative indices are undefined
// and skipped. The pattern {2, 0, -1, -1} gives binary 101.
unsigned live_mask_from_swizzle(swizzle_pattern swz)
{
    unsigned mask = 0;
    for (int i = 0; i < 4; ++i) {
        if (swz.indices[i] >= 0) mask |= 1u << swz.indices[i];
    }
    return mask;
}

// True when exactly one result component is defined, whichever position it has.
essl_bool is_scalar_to_scalar_swizzle(swizzle_pattern swz)
{
    int n_defined = 0;
    for (int i = 0; i < 4; ++i) {
        if (swz.indices[i] >= 0) ++n_defined;
    }
    return n_defined == 1;
}

// True when at least two result components are defined and all read the same source: {0, 0, 0, -1}
// qualifies, while {0, 1, -1, -1} and {0, -1, -1, -1} do not.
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

namespace {

typedef vorak3_scheduler_context sctx_t;

// A modifier changes the value for all readers, so a producer may take one only if it has a single
// reader. The original count is checked as well as the current ones.
bool has_single_use(const node_extra *ex)
{
    return ex->scheduled_use_count + ex->unscheduled_use_count == 1 && ex->original_use_count == 1;
}

bool is_builtin(const node *n, expression_operator op)
{
    return n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && n->expr.operation == op;
}

bool is_binary(const node *n, expression_operator op) { return n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == op; }

unsigned vec_size(const node *n) { return _essl_get_type_vec_size(n->hdr.type); }

node *operand(const node *n, unsigned i) { return i < _essl_node_get_n_children(n) ? _essl_node_get_child(n, i) : nullptr; }

// The exponent of a power-of-two scale constant, or 4 when c is none.
int scale_exponent(const target_descriptor *desc, const node *c)
{
    // The index minus 3 is the exponent, so the order matters: 0.25 at index 1 gives -2. The value
    // 4 is free to mean no match because it lies outside -3 to 3.
    static const float scales[7] = {0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
    for (int i = 0; i < 7; ++i)
        if (_essl_is_node_all_value(desc, c, scales[i])) return i - 3;
    return 4;
}

// Changes the folded node in place, so nodes that refer to it stay connected. Its live mask
// shrinks to the components the modifiers still read.
void make_placeholder(node *n, const vk3_output_modifier_set *mods)
{
    n->hdr.kind = EXPR_KIND_DEPEND;
    n->expr.operation = EXPR_OP_UNKNOWN;
    n->hdr.live_mask &= live_mask_from_swizzle(mods->swizzle);
}

// Declared ahead because the helper and fold_vector_combine call each other.
node *process_modifier_helper(sctx_t *ctx, vk3_output_modifier_set *mods, node *n, essl_bool *unhook_node,
                              ignore_use_count should_ignore_use_count);

// Every operand of a vector combine writes its own components of the result.
node *fold_vector_combine(sctx_t *ctx, vk3_output_modifier_set *mods, node *n)
{
    const unsigned count = _essl_node_get_n_children(n);
    node *ret = _essl_new_depend_expression(ctx->pool, count);
    if (ret == nullptr) return nullptr;
    _essl_ensure_compatible_node(ret, n);
    ret->hdr.live_mask = n->hdr.live_mask & live_mask_from_swizzle(mods->swizzle);
    if (!make_node_schedulable(ctx, ret, 1337)) return nullptr;
    for (unsigned k = 0; k < count; ++k) {
        // Each operand works on its own copy, since the walk below it prepends further modifiers
        // that must not leak into the next operand. The copies share trans_node, so the operands
        // write parts of the same register.
        vk3_output_modifier_set tmp = *mods;
        output_modifier_prepend_mask(&tmp, n->expr.u.combiner, static_cast<int>(k));
        node *op = _essl_node_get_child(n, k);
        if (op == nullptr) return nullptr;
        essl_bool unhook_child = ESSL_FALSE;
        node *c = process_modifier_helper(ctx, &tmp, op, &unhook_child, NO_IGNORE_USE_COUNT);
        if (c == nullptr) return nullptr;
        // The returned node becomes a child of ret, so the old edge from the combine is dropped
        // when the helper asks for it.
        if (unhook_child) _essl_node_set_child(n, k, nullptr);
        _essl_node_set_child(ret, k, c);
    }
    // Done last, as the loop above still reads the combiner and the children of n.
    n->hdr.kind = EXPR_KIND_DEPEND;
    n->expr.operation = EXPR_OP_UNKNOWN;
    return ret;
}

// Walks from consumer to producer and returns the node that finally computes the value.
// *unhook_node tells the caller to drop its edge to n, because n was not folded away. For clamp(x
// * 2.0, 0.0, 1.0) the clamp sets the mode, the multiply adds exponent 1, and an addition
// producing x can take both. For a unit clamp followed by * 2.0 the clamp is refused, so it stays
// an operation and a new multiply applies the scale.
node *process_modifier_helper(sctx_t *ctx, vk3_output_modifier_set *mods, node *n, essl_bool *unhook_node,
                              ignore_use_count should_ignore_use_count)
{
    *unhook_node = ESSL_FALSE;
    node_extra *ex = _essl_get_extra_info(n);
    if (ex == nullptr) return nullptr;
    bool found = false, incompatible = false;
    node *next_node = nullptr;
    // The first call ignores the use count because n is the node being selected. Further down, a
    // node with several readers ends the walk.
    if (should_ignore_use_count == IGNORE_USE_COUNT || has_single_use(ex)) {
        vk3_output_mode mode = VK3_OUTPUT_NORMAL;
        bool is_mode_fold = false;
        if (is_builtin(n, EXPR_OP_FUN_TRUNC)) {
            mode = VK3_OUTPUT_TRUNCATE;
            is_mode_fold = true;
        } else if (is_builtin(n, EXPR_OP_FUN_MAX) && operand(n, 1) != nullptr &&
                   _essl_is_node_all_value(ctx->desc, operand(n, 1), 0.0f)) {
            mode = VK3_OUTPUT_CLAMP_0_INF;
            is_mode_fold = true;
        } else if (is_builtin(n, EXPR_OP_FUN_CLAMP) && operand(n, 1) != nullptr && operand(n, 2) != nullptr &&
                   _essl_is_node_all_value(ctx->desc, operand(n, 1), 0.0f) &&
                   _essl_is_node_all_value(ctx->desc, operand(n, 2), 1.0f)) {
            mode = VK3_OUTPUT_CLAMP_0_1;
            is_mode_fold = true;
        }
        if (is_mode_fold) {
            next_node = operand(n, 0);
            if (next_node == nullptr) return nullptr;
            found = true;
            // The size is compared first, so a mismatch leaves the set without the mode.
            // Incompatible means that n remains an operation and the modifiers gathered so far
            // must be applied after it.
            incompatible = vec_size(next_node) != vec_size(n) || !output_modifier_prepend_output_mode(mods, mode);
        } else if (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_SWIZZLE) {
            found = true;
            next_node = operand(n, 0);
            if (next_node == nullptr) return nullptr;
            if (is_scalar_to_vector_swizzle(n->expr.u.swizzle))
                incompatible = true;
            else
                output_modifier_prepend_swizzle(mods, n->expr.u.swizzle);
        } else if (n->hdr.kind == EXPR_KIND_VECTOR_COMBINE) {
            return fold_vector_combine(ctx, mods, n);
        } else if (is_binary(n, EXPR_OP_MUL)) {
            node *a = operand(n, 0), *b = operand(n, 1);
            if (a == nullptr || b == nullptr) return nullptr;
            const int e = scale_exponent(ctx->desc, b);
            if (e != 4) {
                found = true;
                next_node = a;
                incompatible = vec_size(a) != vec_size(n) || !output_modifier_prepend_exponent_adjust(mods, e);
            }
        }
    }

    if (found && !incompatible) {
        essl_bool unhook_child = ESSL_FALSE;
        // The recursion comes before n is changed, and next_node is still child 0 of n when the
        // loop below checks it.
        node *res = process_modifier_helper(ctx, mods, next_node, &unhook_child, NO_IGNORE_USE_COUNT);
        if (res == nullptr) return nullptr;
        make_placeholder(n, mods);
        const unsigned count = _essl_node_get_n_children(n);
        for (unsigned i = 0; i < count; ++i) {
            node *c = _essl_node_get_child(n, i);
            if (c == nullptr) continue;
            if (i == 0) {
                assert(next_node == c && "next_node == child");
                if (unhook_child) _essl_node_set_child(n, 0, nullptr);
            } else {
                // The bounds of a clamp or the scale of a multiply are gone.
                if (!_essl_scheduler_forget_unscheduled_use(ctx->sctx, c)) return nullptr;
                _essl_node_set_child(n, i, nullptr);
            }
        }
        return res;
    }

    *unhook_node = ESSL_TRUE;
    const bool single = has_single_use(ex);
    const bool identity = _essl_vorak3_output_modifier_is_identity(mods);
    // With a neutral set only the destination matters. A node can write to another node's register
    // if it has a single use and supports redirection; without that a move is needed.
    bool absorb = identity && (mods->trans_node == nullptr || mods->trans_node == n ||
                               (single && _essl_vorak3_can_handle_redirection(n)));
    // A set that is not neutral needs a slot for each part: one for modifiers at all, one for a
    // clamp or truncation, and one for a swizzle. A scale fits only on a multiply or an addition,
    // the two operations get_exponent_adjusted_opcode handles, and additions are excluded while
    // the overflow workaround is on.
    if (!absorb && !incompatible && _essl_vorak3_has_output_modifier_slot(n) &&
        (mods->mode == VK3_OUTPUT_NORMAL || _essl_vorak3_has_output_modifier_and_truncsat_slot(n)) &&
        (_essl_is_identity_swizzle_sized(mods->swizzle, 4) ||
         _essl_vorak3_has_output_modifier_and_swizzle_slot(n, is_scalar_to_scalar_swizzle(mods->swizzle))) &&
        single &&
        (mods->exponent_adjust == 0 || is_binary(n, EXPR_OP_MUL) ||
         (is_binary(n, EXPR_OP_ADD) && !ctx->desc->options->vorak3_add_with_scale_overflow_workaround)))
        absorb = true;
    if (absorb) {
        // The whole set replaces what the node held before, including trans_node, which later
        // stops selection from folding this node again.
        ex->u.vk3_modifiers = *mods;
        n->hdr.live_mask &= live_mask_from_swizzle(mods->swizzle);
        return n;
    }

    // A move carries the modifiers; a scale becomes a multiply.
    node *new_node;
    if (mods->exponent_adjust != 0) {
        const int e = mods->exponent_adjust;
        // Shifting by e + 3 keeps the shift count non-negative for exponents down to -3: e = -2
        // gives 2 / 8 = 0.25, and e = 3 gives 64 / 8 = 8.
        node *c = create_float_constant(ctx, static_cast<float>(1 << (e + 3)) / 8.0f, 1);
        if (c == nullptr || !make_node_schedulable(ctx, c, 1)) return nullptr;
        // The constant is a scalar and comes first, the order that handle_mul uses for a vector by
        // scalar multiply.
        new_node = _essl_new_binary_expression(ctx->pool, c, EXPR_OP_MUL, n);
        if (new_node == nullptr) return nullptr;
        _essl_ensure_compatible_node(new_node, n);
        if (!make_node_schedulable(ctx, new_node, ex->operation_depth + 1)) return nullptr;
    } else {
        new_node = create_mov_node(ctx, n);
        if (new_node == nullptr) return nullptr;
    }
    new_node->hdr.live_mask = n->hdr.live_mask & live_mask_from_swizzle(mods->swizzle);
    node_extra *nx = _essl_get_extra_info(new_node);
    nx->u.vk3_modifiers = *mods;
    // The multiply already applies the scale; leaving the exponent in place would apply it twice.
    // For a move it is zero anyway.
    nx->u.vk3_modifiers.exponent_adjust = 0;
    return new_node;
}

}  // namespace

// Returns the node that now computes the value, or n itself when nothing was folded, and null on
// failure.
node *process_modifier(vorak3_scheduler_context *ctx, node *n)
{
    node_extra *ex = _essl_get_extra_info(n);
    assert(ex != nullptr && "(n)->expr.info != 0");
    if (ex == nullptr) return nullptr;
    vk3_output_modifier_set mods;
    // An earlier redirection is kept as the target, so a fold inside a chain still writes to the
    // final register.
    output_modifier_init(&mods, ex->u.vk3_modifiers.trans_node != nullptr ? ex->u.vk3_modifiers.trans_node : n);
    essl_bool unhook = ESSL_FALSE;
    node *ret = process_modifier_helper(ctx, &mods, n, &unhook, IGNORE_USE_COUNT);
    if (ret == nullptr) return nullptr;
    if (unhook) {
        // Nothing was folded, so n stays an operation. Naming itself as target marks it as
        // settled, and the next selection pass emits an instruction.
        ex->u.vk3_modifiers.trans_node = n;
        return n;
    }
    // The DEPEND node gets the computing node as a child, so the scheduler still reaches it
    // through n.
    if (!_essl_node_append_child(n, ret, ctx->pool)) return nullptr;
    return ret;
}

// Picks the opcode variant with the scale built in: an adjust of -1 on an addition is index 2,
// VK3_ADD_D2. A node without extra info counts as unscaled.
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

// A move with a neutral modifier set can go in the plain move class; one with modifiers must be
// limited to the class that can apply them.
vk3_schedule_classes get_mov_schedule_class(node *n)
{
    node_extra *ex = _essl_get_extra_info(n);
    if (ex != nullptr && !_essl_vorak3_output_modifier_is_identity(&ex->u.vk3_modifiers)) {
        return VK3_SC_MOVE_WITH_MODIFIERS;
    }
    return VK3_SC_MOVE;
}

}  // namespace essl
