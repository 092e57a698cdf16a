// Vector operation simplification. Each rule returns the node itself, a
// replacement, or null when memory ran out; a replacement goes through the rules
// again, so chains fold completely. The walk keeps its own stack.
#include "middle/optimise_vector_ops.h"
#include "middle/rewrite_operands_first.h"

namespace essl {

namespace {

typedef optimise_vector_ops_context ctx_t;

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

bool is_identity_swizzle(const node *n)
{
    const node *operand = n->hdr.children[0];
    unsigned size = vec_size(n);
    if (operand == nullptr || size != vec_size(operand)) return false;
    for (unsigned i = 0; i < size && i < 4; ++i)
        if (n->expr.u.swizzle.indices[i] != (int)i) return false;
    return true;
}

node *handle_swizzle_of_swizzle(ctx_t *ctx, node *n)
{
    node *inner = n->hdr.children[0];
    node *c = _essl_clone_node(ctx->pool, n);
    ESSL_CHECK(c);
    c->expr.u.swizzle = _essl_combine_swizzles(n->expr.u.swizzle, inner->expr.u.swizzle);
    c->hdr.children[0] = inner->hdr.children[0];
    return c;
}

bool is_valid_subvector_access_idx(ctx_t *ctx, const node *v, const node *idx, int *out)
{
    if (!is_constant(idx)) return false;
    int k = ctx->desc->scalar_to_int(idx->expr.u.value[0]);
    *out = k;
    return k >= 0 && (unsigned)k < vec_size(v);
}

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

node *handle_subvector_update(ctx_t *ctx, node *n)
{
    node *idx = n->hdr.children[0], *scalar = n->hdr.children[1], *v = n->hdr.children[2];
    if (!is_constant(idx)) return n;
    int k = ctx->desc->scalar_to_int(idx->expr.u.value[0]);
    unsigned size = vec_size(v);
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
    for (unsigned i = 0; i < want && i < 4; ++i) s->expr.u.swizzle.indices[i] = 0;
    return s;
}

node *handle_add(ctx_t *ctx, node *n)
{
    for (int zero = 0; zero < 2; ++zero) {
        if (!all_zero(ctx, n->hdr.children[zero])) continue;
        bool fits;
        node *r = as_result(ctx, n, n->hdr.children[1 - zero], &fits);
        if (fits) return r;
    }
    return n;
}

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

node *handle_pow(ctx_t *ctx, node *n)
{
    node *base = n->hdr.children[0];
    return is_constant(base) && _essl_is_node_all_value(ctx->desc, base, 1.0f) ? base : n;
}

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
    c->expr.u.value[0] = ctx->desc->bool_to_scalar(a->expr.u.swizzle.indices[0] == b->expr.u.swizzle.indices[0]);
    for (unsigned i = 1; i < count; ++i) c->expr.u.value[i] = c->expr.u.value[0];
    return c;
}

node *handle_conditional_select(ctx_t *ctx, node *n)
{
    node *cond = n->hdr.children[0];
    if (!is_constant(cond)) return n;
    return ctx->desc->scalar_to_bool(cond->expr.u.value[0]) ? n->hdr.children[1] : n->hdr.children[2];
}

// Whether component c of the node's value is known to be 0.0; follows swizzles and
// combines with an explicit stack.
bool is_component_fp_zero(ctx_t *ctx, const node *n, int c)
{
    for (;;) {
        if (n == nullptr || c < 0 || c >= 4) return false;
        if (is_constant(n)) return (unsigned)c < _essl_get_type_size(n->hdr.type) &&
                                   ctx->desc->scalar_to_float(n->expr.u.value[c]) == 0.0f;
        if (is_swizzle(n)) {
            c = n->expr.u.swizzle.indices[c];
            n = n->hdr.children[0];
            continue;
        }
        if (n->hdr.kind == EXPR_KIND_VECTOR_COMBINE) {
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
    s->hdr.type = _essl_get_type_with_given_vec_size(ctx->typestor_ctx, operand->hdr.type, count);
    ESSL_CHECK(s->hdr.type);
    s->expr.u.swizzle = swz;
    return s;
}

node *handle_dot(ctx_t *ctx, node *n)
{
    node *a = n->hdr.children[0], *b = n->hdr.children[1];
    if (a == nullptr || b == nullptr) return n;
    unsigned size = vec_size(a);
    unsigned full = (1u << size) - 1, mask = full;
    for (unsigned c = 0; c < size; ++c)
        if (is_component_fp_zero(ctx, b, (int)c)) mask &= ~(1u << c);
    if (mask == full)
        for (unsigned c = 0; c < size; ++c)
            if (is_component_fp_zero(ctx, a, (int)c)) mask &= ~(1u << c);
    if (mask == full) return n;
    if (mask == 0) return create_float_constant(ctx, 0.0f, 1, _essl_get_scalar_size_for_type(n->hdr.type));
    swizzle_pattern swz = _essl_create_undef_swizzle();
    unsigned count = 0;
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

node *optimise_vector_ops_single_node(ctx_t *ctx, node *n)
{
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY:
        if (n->expr.operation != EXPR_OP_SWIZZLE || n->hdr.children[0] == nullptr) return n;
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
    case EXPR_KIND_TRANSFER: return n->hdr.children[0];
    default: return n;
    }
}

// Applies the rules until the node stays as it is.
node *rewrite(ctx_t *ctx, node *n)
{
    for (;;) {
        node *r = optimise_vector_ops_single_node(ctx, n);
        if (r == nullptr || r == n) return r;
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
    ESSL_CHECK(_essl_ptrdict_init(&ctx.visited, pr_ctx->tmp_pool));
    for (unsigned i = 0; i < ctx.cfg->n_blocks; ++i)
        ESSL_CHECK(_essl_rewrite_block_operands_first(pr_ctx->tmp_pool, &ctx.visited, ctx.cfg->postorder_sequence[i],
                                                      rewrite_node, &ctx));
    return MEM_OK;
}

}  // namespace essl
