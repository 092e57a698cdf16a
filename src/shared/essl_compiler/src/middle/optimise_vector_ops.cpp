// Vector operation simplification. Each rule returns the node itself, a
// replacement, or null when memory ran out; a replacement goes through the rules
// again, so chains fold completely. The walk keeps its own stack.
#include "middle/optimise_vector_ops.h"
#include "middle/rewrite_operands_first.h"

#include <cstdint>
#include <cstring>

namespace essl {

namespace {

// Simplifies vector expressions across a function's control-flow graph. The entry point hands each
// block to an operands-first walk, which calls rewrite on the nodes it reaches; rewrite applies
// the rule for the node's kind until the node comes back unchanged. Because operands are finished
// first, facts stored about them in the shared context, such as components known to be zero and
// the sources of a combine, are ready when a dot product or an outer combine asks for them. A null
// result means that memory ran out, and it stops the pass.
typedef optimise_vector_ops_context ctx_t;

// Gives 1 for a node without a type or whose type has no vector size, so callers can treat such a
// node as a single component.
unsigned vec_size(const node *n)
{
    const type_specifier *t = n->hdr.type;
    return t != nullptr && _essl_type_has_vec_size(t) ? _essl_get_type_vec_size(t) : 1;
}

bool is_op(const node *n, node_kind kind, expression_operator op)
{
    return n != nullptr && n->hdr.kind == (unsigned)kind && n->expr.operation == op;
}

bool is_swizzle(const node *n) { return is_op(n, EXPR_KIND_UNARY, EXPR_OP_SWIZZLE); }

bool is_constant(const node *n) { return n != nullptr && n->hdr.kind == EXPR_KIND_CONSTANT; }

node *create_float_constant(ctx_t *ctx, float value, unsigned size, scalar_size_specifier scalar_size)
{
    node *c = _essl_new_constant_expression(ctx->pool, size);
    ESSL_CHECK(c);
    for (unsigned i = 0; i < size; ++i) c->expr.u.value[i] = ctx->desc->float_to_scalar(value);
    c->hdr.type = _essl_get_type_with_size(ctx->typestor_ctx, TYPE_FLOAT, size, scalar_size);
    ESSL_CHECK(c->hdr.type);
    return c;
}

// The sizes must agree as well as the indices: taking .xy of a four-component value has indices 0,
// 1 but drops two components, so it must stay. A negative, unset index also counts as a
// difference.
bool is_identity_swizzle(const node *n)
{
    const node *operand = n->hdr.children[0];
    unsigned size = vec_size(n);
    if (operand == nullptr || size != vec_size(operand)) return false;
    for (unsigned i = 0; i < size && i < 4; ++i)
        if (n->expr.u.swizzle.indices[i] != (int)i) return false;
    return true;
}

// Folds two swizzles into one that reads the inner operand directly: .yx over .zw has indices
// (1,0) over (2,3) and becomes (3,2), or .wz. The work is done on a clone, so neither old swizzle
// changes for its other users.
node *handle_swizzle_of_swizzle(ctx_t *ctx, node *n)
{
    node *inner = n->hdr.children[0];
    node *c = _essl_clone_node(ctx->pool, n);
    ESSL_CHECK(c);
    c->expr.u.swizzle = _essl_combine_swizzles(n->expr.u.swizzle, inner->expr.u.swizzle);
    c->hdr.children[0] = inner->hdr.children[0];
    return c;
}

// The index is written out even when it is out of range, but not when it is no constant, so the
// output may be used only after a true result.
bool is_valid_subvector_access_idx(ctx_t *ctx, const node *v, const node *idx, int *out)
{
    if (!is_constant(idx)) return false;
    int k = ctx->desc->scalar_to_int(idx->expr.u.value[0]);
    *out = k;
    return k >= 0 && (unsigned)k < vec_size(v);
}

// Turns a constant index into a one-component swizzle, so v[2] becomes v.z and can fold with the
// swizzles below it. A computed or out-of-range index leaves the node as it is.
node *handle_subvector_access(ctx_t *ctx, node *n)
{
    node *v = n->hdr.children[0];
    int k;
    if (!is_valid_subvector_access_idx(ctx, v, n->hdr.children[1], &k)) return n;
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, v);
    ESSL_CHECK(s);
    _essl_ensure_compatible_node(s, n);
    s->expr.u.swizzle = _essl_create_undef_swizzle();
    s->expr.u.swizzle.indices[0] = (signed char)k;
    return s;
}

// Replaces writing one component at a constant index by a combine of the old vector and the
// scalar. For index 2 of four, the scalar's swizzle is (-1,-1,0,-1) and the combiner mask is
// (0,0,1,0): component 2 comes from child 1, the others from child 0.
node *handle_subvector_update(ctx_t *ctx, node *n)
{
    node *idx = n->hdr.children[0], *scalar = n->hdr.children[1], *v = n->hdr.children[2];
    if (!is_constant(idx)) return n;
    int k = ctx->desc->scalar_to_int(idx->expr.u.value[0]);
    unsigned size = vec_size(v);
    // A write outside the vector changes no component, so the result is the old vector. The check
    // also keeps k within the index arrays filled below.
    if (k < 0 || (unsigned)k >= size) return v;
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, scalar);
    ESSL_CHECK(s);
    _essl_ensure_compatible_node(s, v);
    s->expr.u.swizzle = _essl_create_undef_swizzle();
    s->expr.u.swizzle.indices[k] = 0;
    node *cmb = _essl_new_vector_combine_expression(ctx->pool, 2);
    ESSL_CHECK(cmb);
    _essl_ensure_compatible_node(cmb, v);
    _essl_node_set_child(cmb, 0, v);
    _essl_node_set_child(cmb, 1, s);
    cmb->expr.u.combiner = _essl_create_undef_combiner();
    for (unsigned i = 0; i < size && i < 4; ++i) cmb->expr.u.combiner.mask[i] = i == (unsigned)k ? 1 : 0;
    return cmb;
}

bool all_zero(ctx_t *ctx, const node *n) { return is_constant(n) && _essl_is_node_all_value(ctx->desc, n, 0.0f); }

// The operand, broadcast to the result's size when it has one component; null
// when it fits neither way (through `fits`).
node *as_result(ctx_t *ctx, node *result, node *operand, bool *fits)
{
    unsigned size = vec_size(operand), want = vec_size(result);
    *fits = size == want || size == 1;
    if (!*fits || size == want) return operand;
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, operand);
    ESSL_CHECK(s);
    _essl_ensure_compatible_node(s, result);
    s->expr.u.swizzle = _essl_create_undef_swizzle();
    // Each component of the result reads component 0 of the operand; a scalar widened to three
    // components gets (0,0,0,-1).
    for (unsigned i = 0; i < want && i < 4; ++i) s->expr.u.swizzle.indices[i] = 0;
    return s;
}

// Adding zero gives the other operand, tried with the zero on either side. When a scalar is added
// to a zero vector, the scalar is broadcast so that the replacement keeps the size of the sum.
node *handle_add(ctx_t *ctx, node *n)
{
    for (int zero = 0; zero < 2; ++zero) {
        if (!all_zero(ctx, n->hdr.children[zero])) continue;
        bool fits;
        node *r = as_result(ctx, n, n->hdr.children[1 - zero], &fits);
        // The flag is set before anything is allocated, so a null pointer returned here can only
        // mean that memory ran out. When the operand does not fit, the loop tries the other side.
        if (fits) return r;
    }
    return n;
}

// The zero operand itself becomes the product, broadcast if it is a scalar. The other operand is
// not examined, so the fold applies whatever its value is.
node *handle_mul(ctx_t *ctx, node *n)
{
    for (int zero = 0; zero < 2; ++zero) {
        if (!all_zero(ctx, n->hdr.children[zero])) continue;
        bool fits;
        node *r = as_result(ctx, n, n->hdr.children[zero], &fits);
        if (fits) return r;
    }
    return n;
}

// One raised to a power is one, and pow gives a result of the same type as its base, so the
// constant base can stand in without a broadcast.
node *handle_pow(ctx_t *ctx, node *n)
{
    node *base = n->hdr.children[0];
    return is_constant(base) && _essl_is_node_all_value(ctx->desc, base, 1.0f) ? base : n;
}

// Handles only comparisons that carry the gl_pos_eq mark, and only when both sides pick one
// component from the very same node.
node *handle_eq(ctx_t *ctx, node *n)
{
    if (!n->hdr.gl_pos_eq) return n;
    node *a = n->hdr.children[0], *b = n->hdr.children[1];
    if (!is_swizzle(a) || !is_swizzle(b) || a->hdr.children[0] != b->hdr.children[0] || vec_size(a) != 1 ||
        vec_size(b) != 1)
        return n;
    unsigned count = _essl_get_type_size(n->hdr.type);
    node *c = _essl_new_constant_expression(ctx->pool, count);
    ESSL_CHECK(c);
    _essl_ensure_compatible_node(c, n);
    // The answer comes from the component indices, not from values: p.x against p.x gives true,
    // p.x against p.y gives false.
    c->expr.u.value[0] = ctx->desc->bool_to_scalar(a->expr.u.swizzle.indices[0] == b->expr.u.swizzle.indices[0]);
    for (unsigned i = 1; i < count; ++i) c->expr.u.value[i] = c->expr.u.value[0];
    return c;
}

// Only the first value of the constant condition is read, and it picks the whole of child 1 or
// child 2.
node *handle_conditional_select(ctx_t *ctx, node *n)
{
    node *cond = n->hdr.children[0];
    if (!is_constant(cond)) return n;
    return ctx->desc->scalar_to_bool(cond->expr.u.value[0]) ? n->hdr.children[1] : n->hdr.children[2];
}

// Entries of `zero_components`: bit c for a component known to be 0.0, and this bit
// so that no entry is null.
constexpr uintptr_t ZERO_COMPONENTS_KNOWN = 16;

// Whether component c of the node's value is known to be 0.0; follows swizzles and
// combines down to a node whose components are already known.
bool is_component_fp_zero(ctx_t *ctx, const node *n, int c)
{
    for (;;) {
        // A negative index comes from an unset swizzle slot. Nothing is known about such a
        // component, so the answer is false, which only means that no simplification relies on it.
        if (n == nullptr || c < 0 || c >= 4) return false;
        void *known = _essl_ptrdict_lookup(&ctx->zero_components, n);
        // An entry settles the question both ways. The value 16 says that no component is known to
        // be zero; 20, which is 16 + 4, says that component 2 is.
        if (known != nullptr) return ((reinterpret_cast<uintptr_t>(known) >> c) & 1) != 0;
        if (is_constant(n)) return (unsigned)c < _essl_get_type_size(n->hdr.type) &&
                                   ctx->desc->scalar_to_float(n->expr.u.value[c]) == 0.0f;
        if (is_swizzle(n)) {
            c = n->expr.u.swizzle.indices[c];
            n = n->hdr.children[0];
            continue;
        }
        if (n->hdr.kind == EXPR_KIND_VECTOR_COMBINE) {
            // The mask chooses a child for each component but does not move components: result
            // component c is component c of that child, so c stays the same for the next round.
            int child = n->expr.u.combiner.mask[c];
            if (child < 0 || (unsigned)child >= n->hdr.n_children) return false;
            n = n->hdr.children[child];
            continue;
        }
        return false;
    }
}

node *reduced_operand(ctx_t *ctx, node *operand, swizzle_pattern swz, unsigned count)
{
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, operand);
    ESSL_CHECK(s);
    _essl_ensure_compatible_node(s, operand);
    // The type shrinks to the number of kept components but stays based on the operand's own type,
    // so it must be set after the call that makes the node compatible with the operand.
    s->hdr.type = _essl_get_type_with_given_vec_size(ctx->typestor_ctx, operand->hdr.type, count);
    ESSL_CHECK(s->hdr.type);
    s->expr.u.swizzle = swz;
    return s;
}

// Drops component pairs in which one side is known to be zero, since they add nothing to the sum.
// With b.w known to be zero, the mask goes from 15 to 7, the pattern is (0,1,2,-1), and a
// four-component dot becomes a three-component one.
node *handle_dot(ctx_t *ctx, node *n)
{
    node *a = n->hdr.children[0], *b = n->hdr.children[1];
    if (a == nullptr || b == nullptr) return n;
    unsigned size = vec_size(a);
    unsigned full = (1u << size) - 1, mask = full;
    for (unsigned c = 0; c < size; ++c)
        if (is_component_fp_zero(ctx, b, (int)c)) mask &= ~(1u << c);
    // The first operand is searched only when the second gave nothing. No zero is missed: a
    // shortened dot is a new node that comes back here through rewrite, and by then the second
    // operand has no known zeros left.
    if (mask == full)
        for (unsigned c = 0; c < size; ++c)
            if (is_component_fp_zero(ctx, a, (int)c)) mask &= ~(1u << c);
    if (mask == full) return n;
    // With each pair dropped the sum is zero, and a dot product is a scalar, hence a single
    // component.
    if (mask == 0) return create_float_constant(ctx, 0.0f, 1, _essl_get_scalar_size_for_type(n->hdr.type));
    swizzle_pattern swz = _essl_create_undef_swizzle();
    unsigned count = 0;
    // Packs the kept indices to the front, so a mask of binary 0101 gives (0,2,-1,-1) and a count
    // of 2. Both operands use this one pattern, which keeps their components paired.
    for (unsigned c = 0; c < size; ++c)
        if (mask & (1u << c)) swz.indices[count++] = (signed char)c;
    node *ra = reduced_operand(ctx, a, swz, count);
    node *rb = reduced_operand(ctx, b, swz, count);
    if (ra == nullptr || rb == nullptr) return nullptr;
    node *d = _essl_new_builtin_function_call_expression(ctx->pool, EXPR_OP_FUN_DOT, ra, rb, nullptr);
    ESSL_CHECK(d);
    _essl_ensure_compatible_node(d, n);
    return d;
}

// Needed ahead of its definition because handle_vector_combine simplifies the nodes it builds, and
// rewrite leads back into that handler.
node *rewrite(ctx_t *ctx, node *n);

/* Vector combines */

struct collect_item {
    collect_item *below;
    // The node being visited, with a pattern that tells for each component of the outer combine
    // which component of this node supplies it, or -1 for none.
    node_swizzle_type_conv at;
    // The position directly under the last combine passed on the way down. It lets a source that
    // is not merged keep the swizzles and conversions between that combine and the leaf.
    node_swizzle_type_conv entry;
};

// Four is enough because a pattern has four slots, each combine gives a slot to one child, and a
// source that supplies no slot is dropped.
const int MAX_COMBINER_SOURCES = 4;

bool swizzle_is_empty(const swizzle_pattern &swz)
{
    for (int i = 0; i < 4; ++i)
        if (swz.indices[i] >= 0) return false;
    return true;
}

// The sources of a combine as collect_combiner_sources gives them.
struct combine_sources {
    int count;
    combiner_source_info src[MAX_COMBINER_SOURCES];
};

// Where component i of `at` maps to, through a pattern that is relative to a node's own components.
swizzle_pattern compose(const swizzle_pattern &at, const swizzle_pattern &own)
{
    // For example, (1,0,-1,-1) through (2,3,-1,-1) gives (3,2,-1,-1); a slot that is unset or out
    // of range stays unset.
    swizzle_pattern r = _essl_create_undef_swizzle();
    for (int i = 0; i < 4; ++i) {
        int k = at.indices[i];
        r.indices[i] = k >= 0 && k < 4 ? own.indices[k] : -1;
    }
    return r;
}

// Appends the sources of a combine handled before, as seen through `at`; false when
// they are not known.
bool append_known_sources(ctx_t *ctx, const node_swizzle_type_conv &at, combiner_source_info *out, int *count)
{
    // There is one table for each state of the walk. Under a conversion a second conversion is a
    // leaf, while without one the walk passes through it, so the same combine can have different
    // sources in the two states.
    const combine_sources *known = static_cast<const combine_sources *>(
        _essl_ptrdict_lookup(&ctx->combine_sources[at.type_conv != nullptr ? 1 : 0], at.n));
    if (known == nullptr) return false;
    for (int k = 0; k < known->count; ++k) {
        combiner_source_info s = known->src[k];
        s.last.swz = compose(at.swz, s.last.swz);
        // The outer pattern may read only part of the inner combine; a source that supplies none
        // of those components is left out.
        if (swizzle_is_empty(s.last.swz)) continue;
        s.first_after_last_vector_combine.swz = compose(at.swz, s.first_after_last_vector_combine.swz);
        // The second table was filled with the combine's own type as a placeholder, so the
        // conversion really met above it has to replace that here.
        if (at.type_conv != nullptr) s.last.type_conv = s.first_after_last_vector_combine.type_conv = at.type_conv;
        assert(*count < MAX_COMBINER_SOURCES && "more than four combine sources");
        if (*count >= MAX_COMBINER_SOURCES) return true;
        out[(*count)++] = s;
    }
    return true;
}

// The leaves under a combine, in order, each with the swizzle from the combine's
// result to its components; `type_conv` is the conversion met above the combine, if
// any. False when out of memory.
bool collect_combiner_sources(ctx_t *ctx, node *cmb, const type_specifier *type_conv, combiner_source_info *out,
                              int *count)
{
    *count = 0;
    collect_item *top = nullptr;
    auto push = [&](node_swizzle_type_conv at, node_swizzle_type_conv entry) -> bool {
        collect_item *it = static_cast<collect_item *>(_essl_mempool_alloc(ctx->tmp_pool, sizeof(collect_item)));
        if (it == nullptr) return false;
        it->at = at;
        it->entry = entry;
        it->below = top;
        top = it;
        return true;
    };
    node_swizzle_type_conv start = {cmb, _essl_create_identity_swizzle(vec_size(cmb)), type_conv};
    // The outermost combine is pushed without an entry. It is then always split rather than looked
    // up, so each leaf below it has received a real one.
    node_swizzle_type_conv no_entry = {nullptr, _essl_create_undef_swizzle(), nullptr};
    if (!push(start, no_entry)) return false;
    while (top != nullptr) {
        collect_item it = *top;
        top = top->below;
        node *n = it.at.n;
        if (swizzle_is_empty(it.at.swz)) continue;
        if (is_swizzle(n) && n->hdr.children[0] != nullptr) {
            node_swizzle_type_conv next = {n->hdr.children[0], _essl_create_undef_swizzle(), it.at.type_conv};
            for (int i = 0; i < 4; ++i) {
                int k = it.at.swz.indices[i];
                next.swz.indices[i] = k >= 0 && k < 4 ? n->expr.u.swizzle.indices[k] : -1;
            }
            if (!push(next, it.entry)) return false;
        } else if (n->hdr.kind == EXPR_KIND_TYPE_CONVERT && it.at.type_conv == nullptr &&
                   n->hdr.children[0] != nullptr) {
            // A conversion works on each component separately, so the pattern passes through
            // unchanged and only the target type is recorded.
            node_swizzle_type_conv next = {n->hdr.children[0], it.at.swz, n->hdr.type};
            if (!push(next, it.entry)) return false;
        } else if (n->hdr.kind == EXPR_KIND_VECTOR_COMBINE && n != cmb &&
                   append_known_sources(ctx, it.at, out, count)) {
            // The stored list has supplied this combine's sources, so nothing under it is walked
            // again. That keeps long chains of combines from being walked in full at each level.
            continue;
        } else if (n->hdr.kind == EXPR_KIND_VECTOR_COMBINE) {
            // Split the components among the children; pushed in reverse so that
            // the children are taken in order.
            unsigned size = vec_size(n);
            for (unsigned k = n->hdr.n_children; k-- > 0;) {
                node_swizzle_type_conv child = {n->hdr.children[k], _essl_create_undef_swizzle(), it.at.type_conv};
                for (int i = 0; i < 4; ++i) {
                    int c = it.at.swz.indices[i];
                    if (c < 0) continue;
                    assert((unsigned)c < size && "combine component beyond its size");
                    if ((unsigned)c < size && c < 4 && n->expr.u.combiner.mask[c] == (signed char)k)
                        child.swz.indices[i] = (signed char)c;
                }
                if (child.n == nullptr || swizzle_is_empty(child.swz)) continue;
                // The child serves as both position and entry, which restarts the entry at each
                // combine so that it ends up under the innermost one.
                if (!push(child, child)) return false;
            }
        } else {
            assert(*count < MAX_COMBINER_SOURCES && "more than four combine sources");
            if (*count >= MAX_COMBINER_SOURCES) return true;
            out[*count].last = it.at;
            out[*count].first_after_last_vector_combine = it.entry;
            *count += 1;
        }
    }
    return true;
}

bool is_constant_or_dont_care(const node *n)
{
    return is_constant(n) || n->hdr.kind == EXPR_KIND_DONT_CARE;
}

bool loads_equivalent(ctx_t *ctx, const node *a, const node *b)
{
    if (a == b) return true;
    if (a == nullptr || b == nullptr || a->hdr.kind != b->hdr.kind) return false;
    switch ((node_kind)a->hdr.kind) {
    case EXPR_KIND_LOAD:
        // Two loads count as equal only if neither is tied to its place in the control flow and
        // both read the same address space through matching address expressions.
        return !a->hdr.is_control_dependent && !b->hdr.is_control_dependent &&
               a->expr.u.load_store.address_space == b->expr.u.load_store.address_space &&
               loads_equivalent(ctx, a->hdr.children[0], b->hdr.children[0]);
    case EXPR_KIND_VARIABLE_REFERENCE: return a->expr.u.sym == b->expr.u.sym;
    case EXPR_KIND_UNARY:
        return a->expr.operation == EXPR_OP_MEMBER && b->expr.operation == EXPR_OP_MEMBER &&
               a->expr.u.member == b->expr.u.member && loads_equivalent(ctx, a->hdr.children[0], b->hdr.children[0]);
    case EXPR_KIND_BINARY:
        return a->expr.operation == EXPR_OP_INDEX && b->expr.operation == EXPR_OP_INDEX &&
               loads_equivalent(ctx, a->hdr.children[1], b->hdr.children[1]) &&
               loads_equivalent(ctx, a->hdr.children[0], b->hdr.children[0]);
    case EXPR_KIND_CONSTANT: {
        // Without a type the number of values to compare is not known, so the constants are taken
        // as different.
        if (a->hdr.type == nullptr || b->hdr.type == nullptr) return false;
        unsigned size = _essl_get_type_size(a->hdr.type);
        return size == _essl_get_type_size(b->hdr.type) &&
               std::memcmp(a->expr.u.value, b->expr.u.value, size * sizeof(scalar_type)) == 0;
    }
    default: return false;
    }
}

bool can_merge(ctx_t *ctx, const node_swizzle_type_conv &a, const node_swizzle_type_conv &b)
{
    bool same = a.n == b.n || (is_constant_or_dont_care(a.n) && is_constant_or_dont_care(b.n)) ||
                (a.n->hdr.kind == EXPR_KIND_LOAD && loads_equivalent(ctx, a.n, b.n)) ||
                (a.n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && b.n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL &&
                 a.n->expr.operation == b.n->expr.operation && a.n->hdr.n_children == 0 && b.n->hdr.n_children == 0);
    if (!same) return false;
    // A converted source cannot merge with an unconverted one: if either conversion is null, this
    // holds only when both are. Two conversions need the same scalar part, but their vector sizes
    // may differ, because the merged node gets its own size.
    if (a.type_conv == nullptr || b.type_conv == nullptr) return a.type_conv == b.type_conv;
    return _essl_type_scalar_part_equal(a.type_conv, b.type_conv) != 0;
}

node *wrap_conversion(ctx_t *ctx, node *operand, const type_specifier *conv, unsigned size, const node *like)
{
    node *c = _essl_new_type_convert_expression(ctx->pool, EXPR_OP_EXPLICIT_TYPE_CONVERT, operand);
    ESSL_CHECK(c);
    if (like != nullptr) _essl_ensure_compatible_node(c, like);
    // Set last so that it replaces whatever type the node took from its model: the scalar part
    // comes from the conversion, the size from the caller.
    c->hdr.type = _essl_get_type_with_given_vec_size(ctx->typestor_ctx, conv, size);
    ESSL_CHECK(c->hdr.type);
    return c;
}

// Merges the first two sources of a vector combine that read the same value.
node *handle_vector_combine(ctx_t *ctx, node *cmb)
{
    combiner_source_info src[MAX_COMBINER_SOURCES];
    int count = 0;
    if (!collect_combiner_sources(ctx, cmb, nullptr, src, &count)) return nullptr;
    assert(count >= 1 && "vector combine without sources");
    // Remembered for the combines above this one, also as seen under a conversion (any
    // type marks that state; the conversion met is filled in where they are used).
    for (int state = 0; state < 2 && cmb->hdr.type != nullptr; ++state) {
        combine_sources *known =
            static_cast<combine_sources *>(_essl_mempool_alloc(ctx->tmp_pool, sizeof(combine_sources)));
        ESSL_CHECK(known);
        if (state == 0) {
            known->count = count;
            for (int i = 0; i < count; ++i) known->src[i] = src[i];
        } else if (!collect_combiner_sources(ctx, cmb, cmb->hdr.type, known->src, &known->count)) {
            return nullptr;
        }
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->combine_sources[state], cmb, known));
    }
    // Only the first matching pair is merged in one call. The smaller combine is a new node, so
    // rewrite sends it back here and further pairs are found in later rounds, until none is left
    // and the combine is returned unchanged.
    int mi = -1, mj = -1;
    for (int i = 0; i < count && mi < 0; ++i)
        for (int j = i + 1; j < count && mi < 0; ++j)
            if (can_merge(ctx, src[i].last, src[j].last)) {
                mi = i;
                mj = j;
            }
    if (mi < 0) return cmb;
    const node_swizzle_type_conv &a = src[mi].last, &b = src[mj].last;
    unsigned size = vec_size(cmb);
    node *m;
    if (is_constant_or_dont_care(a.n)) {
        m = _essl_new_constant_expression(ctx->pool, size);
        ESSL_CHECK(m);
        _essl_ensure_compatible_node(m, cmb);
        for (unsigned c = 0; c < size; ++c) {
            // Zero is the default for a component that neither constant supplies, including those
            // covered by a don't-care. Constants that fill slots 0 and 3 with p and q merge into
            // (p,0,0,q).
            m->expr.u.value[c] = ctx->desc->float_to_scalar(0.0f);
            const node_swizzle_type_conv *from =
                is_constant(a.n) && a.swz.indices[c] >= 0 ? &a : is_constant(b.n) && b.swz.indices[c] >= 0 ? &b : nullptr;
            if (from == nullptr) continue;
            unsigned k = (unsigned)from->swz.indices[c];
            if (k < _essl_get_type_size(from->n->hdr.type)) m->expr.u.value[c] = from->n->expr.u.value[k];
        }
    } else {
        // Both sources now read through the first one's node. That is valid because can_merge
        // accepted the two as the same value, even if they are separate loads.
        m = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, a.n);
        ESSL_CHECK(m);
        _essl_ensure_compatible_node(m, cmb);
        // The swizzle goes beneath any conversion, so it needs the scalar type of the unconverted
        // node and not that of the combine.
        m->hdr.type = _essl_get_type_with_given_vec_size(ctx->typestor_ctx, a.n->hdr.type, size);
        ESSL_CHECK(m->hdr.type);
        m->expr.u.swizzle = _essl_create_undef_swizzle();
        for (int c = 0; c < 4; ++c) {
            assert(!(a.swz.indices[c] >= 0 && b.swz.indices[c] >= 0) && "merged sources overlap");
            // Each slot belongs to at most one of the two sources, so the patterns interleave:
            // (0,-1,-1,-1) and (-1,3,-1,-1) give (0,3,-1,-1).
            m->expr.u.swizzle.indices[c] = a.swz.indices[c] >= 0 ? a.swz.indices[c] : b.swz.indices[c];
        }
        _essl_swizzle_patch_dontcares(&m->expr.u.swizzle, size);
    }
    if (a.type_conv != nullptr) {
        m = wrap_conversion(ctx, m, a.type_conv, size, cmb);
        ESSL_CHECK(m);
    }
    m = rewrite(ctx, m);
    ESSL_CHECK(m);
    // With just two sources the merged node supplies the whole result, and no combine is needed
    // around it.
    if (count == 2) return m;

    node *r = _essl_new_vector_combine_expression(ctx->pool, (unsigned)count - 1);
    ESSL_CHECK(r);
    _essl_ensure_compatible_node(r, cmb);
    _essl_node_set_child(r, 0, m);
    swizzle_pattern kept[MAX_COMBINER_SOURCES];
    unsigned child = 1;
    for (int i = 0; i < count; ++i) {
        if (i == mi || i == mj) continue;
        const node_swizzle_type_conv &e = src[i].first_after_last_vector_combine;
        node *operand = e.n;
        // This conversion was met above the last combine, and the new combine is built without it,
        // so it has to be applied again to the operand. It covers the operand's full size because
        // the swizzle comes after it.
        if (e.type_conv != nullptr) {
            operand = wrap_conversion(ctx, operand, e.type_conv, vec_size(e.n), nullptr);
            ESSL_CHECK(operand);
            operand->hdr.source_offset = e.n->hdr.source_offset;
        }
        node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, operand);
        ESSL_CHECK(s);
        _essl_ensure_compatible_node(s, cmb);
        s->expr.u.swizzle = e.swz;
        // Saved before the rewrite, which may return a different node, such as the operand itself
        // for an identity swizzle; the mask below still needs the pattern.
        kept[child] = e.swz;
        s = rewrite(ctx, s);
        ESSL_CHECK(s);
        _essl_node_set_child(r, child++, s);
    }
    for (int h = 0; h < 4; ++h) {
        // Child 0, the merged source, takes each slot that no other child claims. If sources 0 and
        // 2 were merged while 1 and 3 fill slots 1 and 3, the mask is (0,1,0,2).
        r->expr.u.combiner.mask[h] = 0;
        for (unsigned k = 1; k < child; ++k)
            if (kept[k].indices[h] >= 0) {
                r->expr.u.combiner.mask[h] = (signed char)k;
                break;
            }
    }
    return r;
}

node *optimise_vector_ops_single_node(ctx_t *ctx, node *n)
{
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY:
        if (n->expr.operation != EXPR_OP_SWIZZLE || n->hdr.children[0] == nullptr) return n;
        // Tested before the identity case, so a chain is first reduced to one swizzle and the next
        // round can find that the reduced one is an identity.
        if (is_swizzle(n->hdr.children[0])) return handle_swizzle_of_swizzle(ctx, n);
        return is_identity_swizzle(n) ? n->hdr.children[0] : n;
    case EXPR_KIND_BINARY:
        switch (n->expr.operation) {
        case EXPR_OP_SUBVECTOR_ACCESS: return handle_subvector_access(ctx, n);
        case EXPR_OP_ADD: return handle_add(ctx, n);
        case EXPR_OP_MUL: return handle_mul(ctx, n);
        case EXPR_OP_EQ: return handle_eq(ctx, n);
        default: return n;
        }
    case EXPR_KIND_TERNARY:
        if (n->expr.operation == EXPR_OP_SUBVECTOR_UPDATE) return handle_subvector_update(ctx, n);
        if (n->expr.operation == EXPR_OP_CONDITIONAL_SELECT) return handle_conditional_select(ctx, n);
        return n;
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        if (n->expr.operation == EXPR_OP_FUN_POW) return handle_pow(ctx, n);
        if (n->expr.operation == EXPR_OP_FUN_DOT) return handle_dot(ctx, n);
        return n;
    case EXPR_KIND_VECTOR_COMBINE: return handle_vector_combine(ctx, n);
    case EXPR_KIND_TRANSFER: return n->hdr.children[0];
    default: return n;
    }
}

// Records which components of a rewritten swizzle or combine are known to be 0.0, so
// that a dot product above a long chain of them does not walk it again.
memerr remember_zero_components(ctx_t *ctx, node *n)
{
    // Other kinds need no entry: a constant is checked directly, and for the rest nothing is
    // known.
    if (!is_swizzle(n) && n->hdr.kind != EXPR_KIND_VECTOR_COMBINE) return MEM_OK;
    uintptr_t mask = ZERO_COMPONENTS_KNOWN;
    for (int c = 0; c < 4; ++c)
        if (is_component_fp_zero(ctx, n, c)) mask |= (uintptr_t)1 << c;
    return _essl_ptrdict_insert(&ctx->zero_components, n, reinterpret_cast<void *>(mask));
}

// Applies the rules until the node stays as it is.
node *rewrite(ctx_t *ctx, node *n)
{
    for (;;) {
        node *r = optimise_vector_ops_single_node(ctx, n);
        if (r == nullptr) return nullptr;
        // Facts are recorded only once the node is stable, so entries describe the nodes that
        // users above will see. Failing to record is passed on as null, like any other lack of
        // memory.
        if (r == n) return remember_zero_components(ctx, r) ? r : nullptr;
        n = r;
    }
}

node *rewrite_node(void *ctx, node *n) { return rewrite((ctx_t *)ctx, n); }

}  // namespace

memerr _essl_optimise_vector_ops(pass_run_context *pr_ctx, symbol *func)
{
    ctx_t ctx;
    ctx.pool = pr_ctx->pool;
    ctx.cfg = func->control_flow_graph;
    ESSL_CHECK(ctx.cfg);
    ctx.desc = pr_ctx->desc;
    ctx.typestor_ctx = pr_ctx->ts_ctx;
    ctx.tmp_pool = pr_ctx->tmp_pool;
    ESSL_CHECK(_essl_ptrdict_init(&ctx.visited, pr_ctx->tmp_pool));
    // These tables are keyed by node address and last for the whole function, so a node must not
    // change once it has an entry. The rules keep to this by building new nodes instead of editing
    // old ones.
    ESSL_CHECK(_essl_ptrdict_init(&ctx.combine_sources[0], pr_ctx->tmp_pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx.combine_sources[1], pr_ctx->tmp_pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx.zero_components, pr_ctx->tmp_pool));
    for (unsigned i = 0; i < ctx.cfg->n_blocks; ++i)
        ESSL_CHECK(_essl_rewrite_block_operands_first(pr_ctx->tmp_pool, &ctx.visited, ctx.cfg->postorder_sequence[i],
                                                      rewrite_node, &ctx));
    return MEM_OK;
}

}  // namespace essl
