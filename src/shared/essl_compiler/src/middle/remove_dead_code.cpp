// Per-component liveness from the stores and block sources backwards, then removal
// of unused phis and operations and narrowing of partly used vector combines and
// constructors. Both walks keep their own stacks: operand chains grow with the
// length of a function.
#include "middle/remove_dead_code.h"

#include "middle/node_walk_stack.h"

namespace essl {

namespace {

// Bit 4 lies outside the four component bits, so this value can't equal a real mask, which is at
// most 15.
constexpr unsigned MASK_NOT_SET = 31;

// A null type or one without a vector size counts as a single component and gives 1. Otherwise the
// low bits are set, one for each component: size 3 gives (1 << 3) - 1 = 7.
unsigned full_mask(const type_specifier *t)
{
    if (t == nullptr || !_essl_type_has_vec_size(t)) return 1;
    return (1u << _essl_get_type_vec_size(t)) - 1;
}

unsigned type_size(const type_specifier *t)
{
    if (t == nullptr || !_essl_type_has_vec_size(t)) return 1;
    return _essl_get_type_vec_size(t);
}

// m & (m - 1) clears the lowest set bit, so the loop runs once for each set bit: 1101, 1100, 1000,
// 0 gives 3.
unsigned popcount(unsigned m)
{
    unsigned c = 0;
    for (; m != 0; m &= m - 1) ++c;
    return c;
}

// The bits stay at their result positions, because component c of a combine is read from component
// c of the chosen operand. With combiner {0, 1, 0, 1} and live 0111, operand 0 gets 0101 and
// operand 1 gets 0010.
unsigned mask_from_combiner(combine_pattern cmb, unsigned live, int child)
{
    unsigned m = 0;
    for (unsigned c = 0; c < 4; ++c)
        if ((live & (1u << c)) != 0 && cmb.mask[c] == child) m |= 1u << c;
    return m;
}

// Pairs the set bits of `to` with those of `from`, both in increasing order: entry t
// names the component of `from` it reads.
swizzle_pattern make_mask_transfer_swizzle(unsigned from, unsigned to, unsigned *out_size)
{
    // Entries not assigned below stay undefined. For from 0111 and to 1010, entry 1 reads
    // component 0, entry 3 reads component 1, and the size is 4.
    swizzle_pattern s = _essl_create_undef_swizzle();
    unsigned size = 0;
    unsigned f = 0;
    for (unsigned t = 0; t < 4; ++t) {
        if ((to & (1u << t)) == 0) continue;
        while (f < 4 && (from & (1u << f)) == 0) ++f;
        // When `from` has fewer bits than `to`, the remaining entries stay undefined.
        // narrow_constructor relies on this when it packs a partial mask to the front of a full
        // one.
        if (f >= 4) break;
        s.indices[t] = (signed char)f;
        size = t + 1;
        ++f;
    }
    if (out_size != nullptr) *out_size = size;
    return s;
}

// Components of the coordinate operand that a lookup reads. Zero doubles as the answer "not a
// texture operator", and transfer_liveness_for_expression tests for it.
unsigned texture_coordinate_mask(expression_operator op)
{
    switch (op) {
    case EXPR_OP_FUN_TEXTURE1D:
    case EXPR_OP_FUN_TEXTURE1DLOD: return 1;
    case EXPR_OP_FUN_TEXTURE1DPROJ:
    case EXPR_OP_FUN_TEXTURE1DPROJLOD:
    case EXPR_OP_FUN_TEXTURE2D:
    case EXPR_OP_FUN_TEXTURE2DLOD:
    case EXPR_OP_FUN_TEXTUREEXTERNAL:
    case EXPR_OP_FUN_TEXTURE2DLOD_EXT:
    case EXPR_OP_FUN_TEXTURE2DGRAD_EXT: return 3;
    case EXPR_OP_FUN_TEXTURE2DPROJ:
    case EXPR_OP_FUN_TEXTURE2DPROJLOD:
    case EXPR_OP_FUN_TEXTURE3D:
    case EXPR_OP_FUN_TEXTURE3DLOD:
    case EXPR_OP_FUN_TEXTURECUBE:
    case EXPR_OP_FUN_TEXTURECUBELOD:
    case EXPR_OP_FUN_SHADOW2D:
    case EXPR_OP_FUN_SHADOW2DLOD:
    case EXPR_OP_FUN_TEXTUREEXTERNALPROJ:
    case EXPR_OP_FUN_TEXTURE2DPROJLOD_EXT:
    case EXPR_OP_FUN_TEXTURECUBELOD_EXT:
    case EXPR_OP_FUN_TEXTURE2DPROJGRAD_EXT:
    case EXPR_OP_FUN_TEXTURECUBEGRAD_EXT: return 7;
    case EXPR_OP_FUN_TEXTURE2DPROJ_W:
    case EXPR_OP_FUN_TEXTURE2DPROJLOD_W:
    case EXPR_OP_FUN_TEXTURE3DPROJ:
    case EXPR_OP_FUN_TEXTURE3DPROJLOD:
    case EXPR_OP_FUN_SHADOW2DPROJ:
    case EXPR_OP_FUN_SHADOW2DPROJLOD:
    case EXPR_OP_FUN_TEXTUREEXTERNALPROJ_W:
    case EXPR_OP_FUN_TEXTURE2DPROJLOD_W_EXT:
    case EXPR_OP_FUN_TEXTURE2DPROJGRAD_W_EXT: return 15;
    default: return 0;
    }
}

// Both ends are included. The result depends on the declaration order of the operators, so an
// operator added between two range ends takes on the liveness rule of that range.
bool in_range(expression_operator op, expression_operator lo, expression_operator hi) { return op >= lo && op <= hi; }

// True where result component c needs only component c of each vector operand, so the live mask
// can pass through unchanged. Listing an operator here that mixes components would let needed
// operands be narrowed away.
bool componentwise(expression_operator op)
{
    switch (op) {
    case EXPR_OP_IDENTITY:
    case EXPR_OP_SPILL:
    case EXPR_OP_SPLIT:
    case EXPR_OP_SCHEDULER_SPLIT:
    case EXPR_OP_MEMBER:
    case EXPR_OP_NEGATE:
    case EXPR_OP_PLUS:
    case EXPR_OP_ADD:
    case EXPR_OP_SUB:
    case EXPR_OP_MUL:
    case EXPR_OP_DIV:
    case EXPR_OP_LOGICAL_AND:
    case EXPR_OP_LOGICAL_OR:
    case EXPR_OP_LOGICAL_XOR:
    case EXPR_OP_CONDITIONAL_SELECT:
    case EXPR_OP_FUN_NOT:
    case EXPR_OP_FUN_VK3_DERX:
    case EXPR_OP_FUN_VK3_DERY: return true;
    default:
        return in_range(op, EXPR_OP_FUN_RADIANS, EXPR_OP_FUN_SMOOTHSTEP) ||
               in_range(op, EXPR_OP_FUN_LESSTHAN, EXPR_OP_FUN_NOTEQUAL) ||
               in_range(op, EXPR_OP_FUN_DFDX, EXPR_OP_FUN_FMULN) ||
               in_range(op, EXPR_OP_FUN_VORAGX_FIXED_TO_FLOAT, EXPR_OP_FUN_VORAGX_MUL_EXPWRAP);
    }
}

// Operators where one live result component needs every component of every operand, as a dot
// product does.
bool whole_operands(expression_operator op)
{
    switch (op) {
    case EXPR_OP_NOT:
    case EXPR_OP_SUBVECTOR_ACCESS:
    case EXPR_OP_SUBVECTOR_UPDATE:
    case EXPR_OP_FUN_LENGTH:
    case EXPR_OP_FUN_DISTANCE:
    case EXPR_OP_FUN_DOT:
    case EXPR_OP_FUN_NORMALIZE:
    case EXPR_OP_FUN_REFLECT:
    case EXPR_OP_FUN_REFRACT:
    case EXPR_OP_FUN_ANY:
    case EXPR_OP_FUN_ALL:
    case EXPR_OP_FUN_VK3_ATAN_IT1:
    case EXPR_OP_FUN_VK3_ATAN_IT2:
    case EXPR_OP_FUN_VK3_HADD:
    case EXPR_OP_FUN_VK3_MOV_CUBEMAP: return true;
    default: return in_range(op, EXPR_OP_LT, EXPR_OP_INDEX);
    }
}

unsigned operand_full(const node *n, unsigned i)
{
    node *c = n->hdr.children[i];
    return c != nullptr ? full_mask(c->hdr.type) : 0;
}

// Result component i of a pair addition sums components 2i and 2i+1 of its
// first operand.
unsigned hadd_pair_first_operand_mask(unsigned m)
{
    return ((m & 1u) != 0 ? 0x3u : 0u) | ((m & 2u) != 0 ? 0xCu : 0u);
}

// Components of operand i needed to compute the live components of n. The operand must not be
// null; merge_liveness skips null ones before asking.
unsigned transfer_liveness_for_expression(const node *n, unsigned i)
{
    expression_operator op = n->expr.operation;
    unsigned m = n->hdr.live_mask;
    node *c = n->hdr.children[i];
    // A scalar operand beside a vector result feeds every component, so it needs just bit 0
    // whichever result components are live.
    if (componentwise(op)) return c->hdr.type != nullptr && type_size(c->hdr.type) > 1 ? m : 1;
    if (op == EXPR_OP_SWIZZLE) {
        unsigned r = 0;
        for (unsigned k = 0; k < 4; ++k) {
            if ((m & (1u << k)) == 0) continue;
            int e = n->expr.u.swizzle.indices[k];
            assert(e >= 0 && "undefined swizzle entry under a live component");
            // Each live output marks the input it reads: indices {2, 0} with live 0011 give 0101.
            // The test keeps a negative index out of the shift when asserts are compiled out.
            if (e >= 0) r |= 1u << e;
        }
        return r;
    }
    if (whole_operands(op)) return operand_full(n, i);
    // Each component of a cross product reads the other two. Live x (001) gives 110, live y (010)
    // gives 101 and live z (100) gives 011; the final mask drops bits shifted past z.
    if (op == EXPR_OP_FUN_CROSS) return ((m << 2) | (m << 1) | (m >> 1) | (m >> 2)) & 7;
    // The first vector is only negated or passed on, component by component. The other two go into
    // a dot product that decides the sign, so they are needed whole.
    if (op == EXPR_OP_FUN_FACEFORWARD) return i == 0 ? m : operand_full(n, i);
    if (op == EXPR_OP_FUN_VK3_HADD_PAIR) return i == 0 ? hadd_pair_first_operand_mask(m) : m;
    unsigned coord = texture_coordinate_mask(op);
    // Operand 1 is the coordinate. The remaining operands are taken whole.
    if (coord != 0) return i == 1 ? coord : operand_full(n, i);
    assert(0 && "unexpected operator in liveness");
    return MASK_NOT_SET;
}

// Mask of operand i of a constructor: the live mask dealt out in operand order.
unsigned dealt_mask(const node *n, unsigned i)
{
    // Shifting by the sizes of the earlier operands brings operand i's share down to bit 0. For
    // sizes 2, 1, 1 and live 1010, the operands get 10, 0 and 1. A null operand takes up no
    // positions.
    unsigned m = n->hdr.live_mask;
    for (unsigned k = 0; k < i; ++k) {
        node *c = n->hdr.children[k];
        m >>= c != nullptr ? type_size(c->hdr.type) : 0;
    }
    return m & operand_full(n, i);
}

unsigned operand_mask(const node *n, unsigned i)
{
    unsigned m = n->hdr.live_mask;
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY:
    case EXPR_KIND_BINARY:
    case EXPR_KIND_TERNARY:
    case EXPR_KIND_BUILTIN_FUNCTION_CALL: return transfer_liveness_for_expression(n, i);
    case EXPR_KIND_BUILTIN_CONSTRUCTOR:
        // A lone scalar is copied to all result components, so dealing the mask out would miss it
        // whenever component 0 is dead.
        if (n->hdr.n_children == 1 && type_size(n->hdr.children[0]->hdr.type) == 1) return 1;
        return dealt_mask(n, i);
    case EXPR_KIND_VORAGX_STORE_CONSTRUCTOR: return dealt_mask(n, i);
    case EXPR_KIND_TRANSFER:
    case EXPR_KIND_TYPE_CONVERT: return m;
    case EXPR_KIND_LOAD: return operand_full(n, i);
    // Operand 0 is the address and is needed whole; the stored value needs just the components
    // being written.
    case EXPR_KIND_STORE: return i == 0 ? operand_full(n, i) : m;
    case EXPR_KIND_VECTOR_COMBINE: return mask_from_combiner(n->expr.u.combiner, m, (int)i);
    case EXPR_KIND_VARIABLE_REFERENCE:
    case EXPR_KIND_CONSTANT:
    case EXPR_KIND_FUNCTION_CALL:
    case EXPR_KIND_DONT_CARE: return 0;
    default: assert(0 && "unexpected node kind in liveness"); return MASK_NOT_SET;
    }
}

// Adds the mask to the node and passes what the node needs on to its operands,
// until no mask grows any more.
memerr merge_liveness(node_walk_stack *stack, node *root, unsigned mask)
{
    // A mask that adds no new bit has already been passed on. Bits are only ever added, so a node
    // can be pushed again just a few times, and the walk ends even when phis form a loop.
    if (root == nullptr || (mask & ~root->hdr.live_mask) == 0) return MEM_OK;
    root->hdr.live_mask |= mask;
    ESSL_CHECK(stack->push(root));
    while (stack->top != nullptr) {
        node *n = stack->pop();
        if (n->hdr.live_mask == 0) continue;
        // A phi keeps its inputs in a source list rather than among its children. Each source
        // supplies the whole value, so the mask passes over unchanged.
        if (n->hdr.kind == EXPR_KIND_PHI) {
            for (phi_source *s = n->expr.u.phi.sources; s != nullptr; s = s->next) {
                node *c = s->source;
                if (c == nullptr || (n->hdr.live_mask & ~c->hdr.live_mask) == 0) continue;
                c->hdr.live_mask |= n->hdr.live_mask;
                ESSL_CHECK(stack->push(c));
            }
            continue;
        }
        for (unsigned i = 0; i < n->hdr.n_children; ++i) {
            node *c = n->hdr.children[i];
            if (c == nullptr) continue;
            // Uses the node's mask as it is now, not as it was when pushed. If a node is on the
            // stack twice, the first pop covers both changes and the second finds nothing new.
            unsigned m = operand_mask(n, i);
            assert(m != MASK_NOT_SET && "operand without a mask");
            if ((m & ~c->hdr.live_mask) == 0) continue;
            c->hdr.live_mask |= m;
            ESSL_CHECK(stack->push(c));
        }
    }
    return MEM_OK;
}

// The roots of liveness are block sources and stores. Other control-dependent operations, such as
// loads, become live only when something live uses them. Masks are only added to, so bits set
// before the pass count as live.
memerr mark_all_liveness(node_walk_stack *stack, control_flow_graph *cfg)
{
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        if (b->source != nullptr) ESSL_CHECK(merge_liveness(stack, b->source, full_mask(b->source->hdr.type)));
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
            if (op->op->hdr.kind == EXPR_KIND_STORE)
                ESSL_CHECK(merge_liveness(stack, op->op, full_mask(op->op->hdr.type)));
    }
    return MEM_OK;
}

// `pool` supplies the nodes that stay in the graph, `scratch` the sets and the stack. `removed`
// holds control-dependent operations, not nodes, while `handled` holds nodes already queued.
// Marking and removal use the same stack in turn, each leaving it empty on success.
struct dead_code_context {
    mempool *pool;
    mempool *scratch;
    typestorage_context *ts;
    ptrset removed;
    ptrset handled;
    node_walk_stack stack;
};

// Changes the node in place, so users that point at it stay valid and it keeps its type and live
// mask. Callers must first read what they need from the old operands, since children[0] is
// overwritten.
void rewrite_to_swizzle(node *n, node *operand, swizzle_pattern swz)
{
    _essl_swizzle_patch_dontcares(&swz, type_size(n->hdr.type));
    n->hdr.kind = EXPR_KIND_UNARY;
    n->expr.operation = EXPR_OP_SWIZZLE;
    n->hdr.n_children = 1;
    n->hdr.children[0] = operand;
    n->expr.u.swizzle = swz;
}

node *new_swizzle(dead_code_context *ctx, node *operand, swizzle_pattern swz, const type_specifier *t)
{
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, operand);
    ESSL_CHECK(s);
    s->hdr.type = t;
    s->hdr.source_offset = operand->hdr.source_offset;
    s->expr.u.swizzle = swz;
    // Nodes made here come after marking, so they must bring their own mask; detach_dead_nodes
    // expects a nonzero one on each operand it reaches.
    s->hdr.live_mask = _essl_mask_from_swizzle_output(swz);
    return s;
}

// Operands that supply a live component get consecutive new indices. If all of them do, or none,
// the node stays as it is. One survivor turns the node into a swizzle; several go into a smaller
// combine with the live components packed together, and the node becomes a swizzle that spreads
// them out again.
memerr narrow_vector_combine(dead_code_context *ctx, node *n)
{
    unsigned live = n->hdr.live_mask;
    unsigned count = n->hdr.n_children;
    int new_index[4] = {-1, -1, -1, -1};
    unsigned k = 0;
    for (unsigned i = 0; i < count && i < 4; ++i)
        if (mask_from_combiner(n->expr.u.combiner, live, (int)i) != 0) new_index[i] = (int)k++;
    if (k == count || k == 0) return MEM_OK;
    if (k == 1) {
        node *operand = nullptr;
        swizzle_pattern swz = _essl_create_undef_swizzle();
        for (unsigned c = 0; c < 4; ++c) {
            if ((live & (1u << c)) == 0) continue;
            operand = n->hdr.children[(int)n->expr.u.combiner.mask[c]];
            // Component c of the result came from component c of the operand, so live entries map
            // to themselves and the rest stay undefined.
            swz.indices[c] = (signed char)c;
        }
        rewrite_to_swizzle(n, operand, swz);
        return MEM_OK;
    }
    // Take combiner {0, 1, 2, 2} with live 1001. Operands 0 and 2 survive as 0 and 1, and the new
    // two-component combine is {0, 1}. Operand 0 is read at component 0, operand 2 is swizzled so
    // that component 3 lands at 1, and the final swizzle sends 0 to 0 and 1 to 3.
    unsigned n_live = popcount(live);
    node *cmb = _essl_new_vector_combine_expression(ctx->pool, k);
    ESSL_CHECK(cmb);
    _essl_ensure_compatible_node(cmb, n);
    cmb->hdr.type = _essl_get_type_with_given_vec_size(ctx->ts, n->hdr.type, n_live);
    ESSL_CHECK(cmb->hdr.type);
    cmb->hdr.live_mask = (1u << n_live) - 1;
    cmb->expr.u.combiner = _essl_create_undef_combiner();
    swizzle_pattern packing[4];
    for (unsigned q = 0; q < 4; ++q) packing[q] = _essl_create_undef_swizzle();
    unsigned j = 0;
    for (unsigned c = 0; c < 4; ++c) {
        if ((live & (1u << c)) == 0) continue;
        int q = new_index[(int)n->expr.u.combiner.mask[c]];
        cmb->expr.u.combiner.mask[j] = (signed char)q;
        packing[q].indices[j] = (signed char)c;
        ++j;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (new_index[i] < 0) continue;
        node *operand = n->hdr.children[i];
        swizzle_pattern swz = packing[new_index[i]];
        // An operand whose components already sit at their packed positions is used directly,
        // without an extra node.
        if (!_essl_is_identity_swizzle(swz)) {
            operand = new_swizzle(ctx, operand, swz, cmb->hdr.type);
            ESSL_CHECK(operand);
        }
        _essl_node_set_child(cmb, (unsigned)new_index[i], operand);
    }
    rewrite_to_swizzle(n, cmb, make_mask_transfer_swizzle(cmb->hdr.live_mask, live, nullptr));
    return MEM_OK;
}

// The clone becomes the smaller constructor, and the original node turns into a swizzle that puts
// its components back in place. Operands must not be null. For operand sizes 3 and 1 with live
// 0101, the first is swizzled to {0, 2}, the second is dropped, and the final swizzle reads 0 into
// component 0 and 1 into component 2.
memerr narrow_constructor(dead_code_context *ctx, node *n)
{
    node *copy = _essl_clone_node(ctx->pool, n);
    ESSL_CHECK(copy);
    unsigned remaining = n->hdr.live_mask;
    unsigned kept = 0;
    unsigned total = 0;
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *operand = n->hdr.children[i];
        unsigned full = full_mask(operand->hdr.type);
        unsigned part = remaining & full;
        // This comes before the test for a dead operand, because a dropped operand still uses up
        // its positions in the mask.
        remaining >>= type_size(operand->hdr.type);
        if (part == 0) continue;
        if (part == full) {
            total += type_size(operand->hdr.type);
        } else {
            unsigned size = popcount(part);
            const type_specifier *t = _essl_get_type_with_given_vec_size(ctx->ts, operand->hdr.type, size);
            ESSL_CHECK(t);
            operand = new_swizzle(ctx, operand, make_mask_transfer_swizzle(part, full, nullptr), t);
            ESSL_CHECK(operand);
            operand->hdr.live_mask = (1u << size) - 1;
            total += size;
        }
        // `kept` never passes i, so packing operands to the front doesn't overwrite one still to
        // be read.
        copy->hdr.children[kept++] = operand;
    }
    copy->hdr.n_children = kept;
    copy->hdr.type = _essl_get_type_with_given_vec_size(ctx->ts, n->hdr.type, total);
    ESSL_CHECK(copy->hdr.type);
    copy->hdr.live_mask = (1u << total) - 1;
    rewrite_to_swizzle(n, copy, make_mask_transfer_swizzle(copy->hdr.live_mask, n->hdr.live_mask, nullptr));
    return MEM_OK;
}

// Walks from a live root and narrows each node before queuing its operands, so dropped operands
// aren't reached and newly made ones are. Nodes enter `handled` when pushed, which keeps shared
// operands from being narrowed twice.
memerr detach_dead_nodes(dead_code_context *ctx, node *root)
{
    if (_essl_ptrset_has(&ctx->handled, root)) return MEM_OK;
    ESSL_CHECK(_essl_ptrset_insert(&ctx->handled, root));
    ESSL_CHECK(ctx->stack.push(root));
    while (ctx->stack.top != nullptr) {
        node *n = ctx->stack.pop();
        if (n->hdr.kind == EXPR_KIND_VECTOR_COMBINE) {
            ESSL_CHECK(narrow_vector_combine(ctx, n));
        } else if (n->hdr.kind == EXPR_KIND_BUILTIN_CONSTRUCTOR && n->hdr.n_children > 1 &&
                   n->hdr.live_mask != full_mask(n->hdr.type) && n->hdr.live_mask != 0) {
            // A single operand is left out because it may be a scalar copied to all components,
            // which can't be dealt out by position. The clone made here is fully live, so it isn't
            // narrowed again when the walk reaches it.
            ESSL_CHECK(narrow_constructor(ctx, n));
        }
        for (unsigned i = 0; i < n->hdr.n_children; ++i) {
            node *c = n->hdr.children[i];
            if (c == nullptr || _essl_ptrset_has(&ctx->handled, c)) continue;
            assert(c->hdr.live_mask != 0 && "live node with a dead operand");
            ESSL_CHECK(_essl_ptrset_insert(&ctx->handled, c));
            ESSL_CHECK(ctx->stack.push(c));
        }
    }
    return MEM_OK;
}

// A call stays even when its result is unused, since it may have effects beyond that result.
bool control_dependent_operation_removable(const control_dependent_operation *op)
{
    return op->op->hdr.kind != EXPR_KIND_FUNCTION_CALL;
}

memerr remove_dead_nodes(dead_code_context *ctx, control_flow_graph *cfg)
{
    ESSL_CHECK(_essl_ptrset_init(&ctx->removed, ctx->scratch));
    ESSL_CHECK(_essl_ptrset_init(&ctx->handled, ctx->scratch));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        if (b->source != nullptr) ESSL_CHECK(detach_dead_nodes(ctx, b->source));
        // p points at the link itself, so unlinking needs no special case for the first entry.
        // After a removal p stays put and the next entry is looked at.
        for (phi_list **p = &b->phi_nodes; *p != nullptr;) {
            node *phi = (*p)->phi_node;
            if (phi->hdr.live_mask == 0) {
                *p = (*p)->next;
                continue;
            }
            // detach_dead_nodes follows children only, so the sources of a live phi have to be
            // started as roots of their own.
            for (phi_source *s = phi->expr.u.phi.sources; s != nullptr; s = s->next)
                ESSL_CHECK(detach_dead_nodes(ctx, s->source));
            p = &(*p)->next;
        }
        for (control_dependent_operation **p = &b->control_dependent_ops; *p != nullptr;) {
            control_dependent_operation *op = *p;
            if (op->op->hdr.live_mask == 0 && control_dependent_operation_removable(op)) {
                ESSL_CHECK(_essl_ptrset_insert(&ctx->removed, op));
                *p = op->next;
                continue;
            }
            if (op->op->hdr.live_mask != 0) ESSL_CHECK(detach_dead_nodes(ctx, op->op));
            p = &op->next;
        }
    }
    // Dependencies are filtered only after every block has been processed. By then `removed` is
    // complete, so no surviving operation keeps a link to a removed one, whichever block that one
    // was in.
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        for (control_dependent_operation *op = cfg->output_sequence[i]->control_dependent_ops; op != nullptr;
             op = op->next) {
            for (operation_dependency **d = &op->dependencies; *d != nullptr;) {
                if (_essl_ptrset_has(&ctx->removed, (*d)->dependent_on)) *d = (*d)->next;
                else d = &(*d)->next;
            }
        }
    }
    return MEM_OK;
}

}  // namespace

// Marking has to finish for the whole function before removal starts, because a use in a later
// block can still make an earlier node live. A function without a control flow graph counts as a
// failure.
memerr _essl_remove_dead_code(mempool *pool, symbol *function, typestorage_context *ts_ctx)
{
    control_flow_graph *cfg = function->control_flow_graph;
    ESSL_CHECK(cfg);
    dead_code_context ctx;
    ctx.pool = pool;
    ctx.ts = ts_ctx;
    // The walk's stack and the sets of removed and handled nodes go with the pass.
    mempool scratch;
    ESSL_CHECK(_essl_mempool_init(&scratch, 0, _essl_mempool_get_tracker(pool)));
    ctx.scratch = &scratch;
    ctx.stack.pool = &scratch;
    // The result is carried in `ok` instead of returning at once, so the scratch pool is destroyed
    // on failure too.
    memerr ok = mark_all_liveness(&ctx.stack, cfg);
    if (ok == MEM_OK) ok = remove_dead_nodes(&ctx, cfg);
    _essl_mempool_destroy(&scratch);
    return ok;
}

}  // namespace essl
