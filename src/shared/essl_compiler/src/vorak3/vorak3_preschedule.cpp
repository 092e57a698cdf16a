// PP preschedule: the graph walk, the dispatch and the rules for arithmetic,
// comparisons, conversions and built-in functions. Every node a rule makes is
// lowered again at once, so rules compose (a division made by one rule becomes
// a reciprocal and a multiplication, and so on); a map from each original node
// to its replacement keeps shared subexpressions shared.
#include "vorak3/vorak3_preschedule.h"

#include <cassert>

#include "common/symbol_table.h"
#include "vorak3/vorak3_lowering.h"

namespace essl {

namespace {

typedef vorak3_preschedule_context ctx_t;

constexpr u32 INV_2PI_BITS = 0x3E22F983u;

float from_bits(u32 b)
{
    float f;
    __builtin_memcpy(&f, &b, sizeof f);
    return f;
}

node *child(const node *n, unsigned i) { return i < _essl_node_get_n_children(n) ? _essl_node_get_child(n, i) : nullptr; }

unsigned vec_size(const node *n)
{
    return n->hdr.type != nullptr && _essl_type_has_vec_size(n->hdr.type) ? _essl_get_type_vec_size(n->hdr.type) : 1;
}

const type_specifier *with_vec_size(ctx_t *ctx, const type_specifier *t, unsigned size)
{
    return _essl_get_type_with_given_vec_size(ctx->typestor_ctx, t, size);
}

// Gives n the reference node's type, position and invariance (and `type` when
// given), then lowers it.
node *fin(ctx_t *ctx, node *n, const node *ref, const type_specifier *type = nullptr)
{
    if (n == nullptr) return nullptr;
    _essl_ensure_compatible_node(n, ref);
    if (type != nullptr) n->hdr.type = type;
    return vorak3_preschedule_single_node(ctx, n);
}

node *create_float_constant(ctx_t *ctx, float value, unsigned k)
{
    node *c = _essl_new_constant_expression(ctx->pool, k);
    if (c == nullptr) return nullptr;
    c->hdr.type = _essl_get_type_with_default_size_for_target(ctx->typestor_ctx, TYPE_FLOAT, k, ctx->desc);
    if (c->hdr.type == nullptr) return nullptr;
    for (unsigned i = 0; i < k; ++i) c->expr.u.value[i] = ctx->desc->float_to_scalar(value);
    return c;
}

node *fconst(ctx_t *ctx, float value, unsigned k, const node *ref)
{
    node *c = create_float_constant(ctx, value, k);
    if (c == nullptr) return nullptr;
    c->hdr.source_offset = ref->hdr.source_offset;
    return vorak3_preschedule_single_node(ctx, c);
}

node *un(ctx_t *ctx, expression_operator op, node *a, const node *ref, const type_specifier *type = nullptr)
{
    if (a == nullptr) return nullptr;
    return fin(ctx, _essl_new_unary_expression(ctx->pool, op, a), ref, type);
}

node *bin(ctx_t *ctx, node *a, expression_operator op, node *b, const node *ref, const type_specifier *type = nullptr)
{
    if (a == nullptr || b == nullptr) return nullptr;
    return fin(ctx, _essl_new_binary_expression(ctx->pool, a, op, b), ref, type);
}

node *call(ctx_t *ctx, expression_operator op, node *a, node *b, const node *ref, const type_specifier *type = nullptr)
{
    if (a == nullptr) return nullptr;
    return fin(ctx, _essl_new_builtin_function_call_expression(ctx->pool, op, a, b, nullptr), ref, type);
}

node *swizzle(ctx_t *ctx, node *a, swizzle_pattern swz, const node *ref, const type_specifier *type)
{
    if (a == nullptr) return nullptr;
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, a);
    if (s == nullptr) return nullptr;
    s->expr.u.swizzle = swz;
    return fin(ctx, s, ref, type);
}

// Component i of a, as a one-component value.
node *component(ctx_t *ctx, node *a, unsigned i, const node *ref)
{
    if (a == nullptr) return nullptr;
    const type_specifier *t = with_vec_size(ctx, a->hdr.type, 1);
    if (t == nullptr) return nullptr;
    return swizzle(ctx, a, _essl_create_scalar_swizzle(i), ref, t);
}

swizzle_pattern broadcast(unsigned component, unsigned size)
{
    swizzle_pattern s = _essl_create_undef_swizzle();
    for (unsigned i = 0; i < size && i < 4; ++i) s.indices[i] = static_cast<signed char>(component);
    return s;
}

bool is_all_value(ctx_t *ctx, const node *n, float v) { return _essl_is_node_all_value(ctx->desc, n, v) != 0; }

// ---- Arithmetic ----

node *handle_sub(ctx_t *ctx, node *n)
{
    node *y = child(n, 1);
    node *neg = un(ctx, EXPR_OP_NEGATE, y, y);
    return bin(ctx, child(n, 0), EXPR_OP_ADD, neg, n);
}

// A swizzle of more than one component whose defined indices all name one
// component c becomes the one-component swizzle selecting c.
node *narrow_replicating_swizzle(ctx_t *ctx, node *x, bool *changed)
{
    if (x->hdr.kind != EXPR_KIND_UNARY || x->expr.operation != EXPR_OP_SWIZZLE) return x;
    int c = -1, defined = 0;
    for (signed char i : x->expr.u.swizzle.indices) {
        if (i < 0) continue;
        if (c >= 0 && i != c) return x;
        c = i;
        ++defined;
    }
    if (defined < 2) return x;
    *changed = true;
    node *base = child(x, 0);
    const type_specifier *t = with_vec_size(ctx, x->hdr.type, 1);
    if (base == nullptr || t == nullptr) return nullptr;
    return swizzle(ctx, base, _essl_create_scalar_swizzle(static_cast<unsigned>(c)), x, t);
}

node *handle_mul(ctx_t *ctx, node *n)
{
    node *x = child(n, 0), *y = child(n, 1);
    if (x == nullptr || y == nullptr) return nullptr;
    // The constant goes second.
    if (x->hdr.kind == EXPR_KIND_CONSTANT && y->hdr.kind != EXPR_KIND_CONSTANT) return bin(ctx, y, EXPR_OP_MUL, x, n);
    bool changed = false;
    node *nx = narrow_replicating_swizzle(ctx, x, &changed);
    node *ny = narrow_replicating_swizzle(ctx, y, &changed);
    if (nx == nullptr || ny == nullptr) return nullptr;
    if (!changed) return n;
    return bin(ctx, nx, EXPR_OP_MUL, ny, n);
}

// The reciprocal of an integer divisor d as the program holds it, a
// half-precision constant. Rounded to nearest it may lie just below 1/d, and an
// exact multiple q*d times it then truncates to q-1; the nearest half-precision
// value at or beyond 1/d (away from zero) gives the exact quotient for every
// |x| < 1024. A divisor whose reciprocal has no normal half-precision value
// (0, or |d| > 16384) keeps the folded reciprocal.
scalar_type integer_divisor_reciprocal(ctx_t *ctx, const type_specifier *type, scalar_type d)
{
    const scalar_type folded =
        ctx->desc->constant_fold(type, EXPR_OP_DIV, ctx->desc->float_to_scalar(1.0f), d, ctx->desc->float_to_scalar(0.0f));
    const float r = ctx->desc->scalar_to_float(folded);
    const double a = r < 0.0f ? -static_cast<double>(r) : static_cast<double>(r);
    if (!(a >= 0x1p-14 && a <= 1.0)) return folded;
    const float fd = ctx->desc->scalar_to_float(d);
    const double ad = fd < 0.0f ? -static_cast<double>(fd) : static_cast<double>(fd);
    int e;
    (void)__builtin_frexp(a, &e);
    const double ulp = __builtin_ldexp(1.0, e - 11);
    double h = __builtin_ceil(a / ulp) * ulp;
    // h has 11 significant bits and ad at most 24, so the product is exact.
    while (h * ad < 1.0) h += ulp;
    return ctx->desc->float_to_scalar(static_cast<float>(r < 0.0f ? -h : h));
}

node *integer_divisor_reciprocal_constant(ctx_t *ctx, node *y, const node *ref, const type_specifier *rt)
{
    const unsigned k = vec_size(y);
    node *c = _essl_new_constant_expression(ctx->pool, k);
    if (c == nullptr) return nullptr;
    _essl_ensure_compatible_node(c, ref);
    c->hdr.type = rt;
    for (unsigned i = 0; i < k; ++i) c->expr.u.value[i] = integer_divisor_reciprocal(ctx, rt, y->expr.u.value[i]);
    return c;
}

node *handle_div(ctx_t *ctx, node *n)
{
    node *x = child(n, 0), *y = child(n, 1);
    if (x == nullptr || y == nullptr) return nullptr;
    type_specifier *rt = _essl_clone_type(ctx->pool, n->hdr.type);
    if (rt == nullptr) return nullptr;
    rt->basic_type = TYPE_FLOAT;
    rt->u.basic.vec_size = vec_size(y);
    node *r = n->hdr.type->basic_type == TYPE_INT && y->hdr.kind == EXPR_KIND_CONSTANT
                  ? integer_divisor_reciprocal_constant(ctx, y, n, rt)
                  : call(ctx, EXPR_OP_FUN_RCP, y, nullptr, n, rt);
    if (r == nullptr) return nullptr;
    node *res;
    if (x->hdr.kind == EXPR_KIND_CONSTANT && is_all_value(ctx, x, 1.0f)) {
        res = r;
        if (vec_size(r) == 1 && vec_size(n) > 1) res = swizzle(ctx, r, broadcast(0, vec_size(n)), n, n->hdr.type);
    } else {
        res = bin(ctx, x, EXPR_OP_MUL, r, n);
    }
    if (res != nullptr && n->hdr.type->basic_type == TYPE_INT) {
        // A computed reciprocal, rounded to nearest, may lie just below 1/y, and
        // an exact multiple q*y times it then truncates to q-1 (41 / 41 gave 0).
        // The quotient grows by 2^-14 of itself (the smallest normal
        // half-precision constant) first: that outweighs the roundings and keeps
        // every quotient of |x| below 2^13 exact.
        if (y->hdr.kind != EXPR_KIND_CONSTANT) {
            node *scale = fconst(ctx, 0x1p-14f, 1, n);
            res = bin(ctx, res, EXPR_OP_ADD, bin(ctx, res, EXPR_OP_MUL, scale, n), n);
        }
        res = call(ctx, EXPR_OP_FUN_TRUNC, res, nullptr, n);
    }
    return res;
}

// The base of a chain of swizzles and the mapping from x's components to it;
// an entry naming a component the base does not have (a scalar operand of a
// vector operation) is undefined.
node *follow_swizzles(node *x, swizzle_pattern *m)
{
    *m = _essl_create_identity_swizzle(4);
    while (x != nullptr && x->hdr.kind == EXPR_KIND_UNARY && x->expr.operation == EXPR_OP_SWIZZLE) {
        for (signed char &c : m->indices)
            if (c >= 0) c = x->expr.u.swizzle.indices[c];
        x = child(x, 0);
    }
    if (x != nullptr) {
        const int size = static_cast<int>(vec_size(x));
        for (signed char &c : m->indices)
            if (c >= size) c = -1;
    }
    return x;
}

// (x.s) + z where x's base is a sum of two swizzles of one node N: a pair
// addition of N and z. Sets *matched when the shape matched; the result is
// then the replacement (n itself when the indices do not allow it), null on
// failure.
node *try_pair_addition(ctx_t *ctx, node *n, node *x, node *z, bool *matched)
{
    swizzle_pattern s, a, b;
    *matched = false;
    node *inner = follow_swizzles(x, &s);
    if (inner == nullptr || inner->hdr.kind != EXPR_KIND_BINARY || inner->expr.operation != EXPR_OP_ADD) return n;
    node *na = follow_swizzles(child(inner, 0), &a);
    node *nb = follow_swizzles(child(inner, 1), &b);
    if (na == nullptr || na != nb) return n;
    *matched = true;
    const unsigned k = vec_size(n);
    swizzle_pattern p = _essl_create_undef_swizzle();
    for (unsigned i = 0; i < k; ++i) {
        const int si = s.indices[i];
        if (si < 0 || a.indices[si] < 0 || b.indices[si] < 0) return n;
        p.indices[2 * i] = a.indices[si];
        p.indices[2 * i + 1] = b.indices[si];
    }
    if (k == 2 && _essl_get_type_size(z->hdr.type) != 2) return n;
    const type_specifier *t = with_vec_size(ctx, n->hdr.type, 2 * k);
    if (t == nullptr) return nullptr;
    node *pair = swizzle(ctx, na, p, n, t);
    return call(ctx, EXPR_OP_FUN_VK3_HADD_PAIR, pair, z, n);
}

node *handle_add(ctx_t *ctx, node *n)
{
    if (_essl_get_type_size(n->hdr.type) > 2) return n;
    node *x = child(n, 0), *y = child(n, 1);
    if (x == nullptr || y == nullptr) return nullptr;
    bool matched;
    node *r = try_pair_addition(ctx, n, x, y, &matched);
    if (matched) return r;
    return try_pair_addition(ctx, n, y, x, &matched);
}

node *handle_vector_equality(ctx_t *ctx, node *n)
{
    node *x = child(n, 0), *y = child(n, 1);
    if (x == nullptr || y == nullptr) return nullptr;
    if (vec_size(x) < 2) return n;
    const bool eq = n->expr.operation == EXPR_OP_EQ;
    node *cmp = _essl_new_builtin_function_call_expression(ctx->pool, eq ? EXPR_OP_FUN_EQUAL : EXPR_OP_FUN_NOTEQUAL,
                                                           x, y, nullptr);
    cmp = fin(ctx, cmp, x);
    return call(ctx, eq ? EXPR_OP_FUN_ALL : EXPR_OP_FUN_ANY, cmp, nullptr, n);
}

bool is_comparison_operator(const node *c)
{
    const expression_operator op = c->expr.operation;
    if (c->hdr.kind == EXPR_KIND_BINARY) return op >= EXPR_OP_LT && op <= EXPR_OP_GT;
    if (c->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL) return op >= EXPR_OP_FUN_LESSTHAN && op <= EXPR_OP_FUN_NOTEQUAL;
    return false;
}

node *handle_select(ctx_t *ctx, node *n)
{
    node *cond = child(n, 0);
    if (cond == nullptr) return nullptr;
    if (is_comparison_operator(cond)) return n;
    node *zero = fconst(ctx, 0.0f, 1, cond);
    node *ne = bin(ctx, cond, EXPR_OP_NE, zero, cond);
    if (ne == nullptr) return nullptr;
    node *copy = _essl_clone_node(ctx->pool, n);
    if (copy == nullptr) return nullptr;
    _essl_node_set_child(copy, 0, ne);
    return vorak3_preschedule_single_node(ctx, copy);
}

node *handle_conversion(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    if (x == nullptr) return nullptr;
    const type_basic to = n->hdr.type->basic_type, from = x->hdr.type->basic_type;
    if (to == TYPE_BOOL && (from == TYPE_FLOAT || from == TYPE_INT)) {
        node *zero = fconst(ctx, 0.0f, vec_size(x), n);
        if (zero == nullptr) return nullptr;
        return call(ctx, EXPR_OP_FUN_NOTEQUAL, x, zero, n);
    }
    if (to == TYPE_INT && from == TYPE_FLOAT) return call(ctx, EXPR_OP_FUN_TRUNC, x, nullptr, n);
    // A whole number has no sign of its own, but one held as a float may be
    // -0.0 (int(-0.5), -i of 0, -1 / 2); converted, it is +0.0, which x + 0.0 makes it.
    if (to == TYPE_FLOAT && from == TYPE_INT) {
        node *zero = fconst(ctx, 0.0f, 1, n);
        if (zero == nullptr) return nullptr;
        return bin(ctx, x, EXPR_OP_ADD, zero, n);
    }
    return x;
}

// ---- Built-in functions ----

bool is_lut_operation(expression_operator op)
{
    switch (op) {
    case EXPR_OP_FUN_EXP2:
    case EXPR_OP_FUN_LOG2:
    case EXPR_OP_FUN_SQRT:
    case EXPR_OP_FUN_INVERSESQRT:
    case EXPR_OP_FUN_RCP:
    case EXPR_OP_FUN_RCC:
    case EXPR_OP_FUN_SIN_0_1:
    case EXPR_OP_FUN_COS_0_1:
        return true;
    default:
        return false;
    }
}

// A vector combine whose component i is component 0 of per_component(i).
template <typename F>
node *scalarise(ctx_t *ctx, node *n, F per_component)
{
    const unsigned k = vec_size(n);
    node *comb = _essl_new_vector_combine_expression(ctx->pool, k);
    if (comb == nullptr) return nullptr;
    for (unsigned i = 0; i < k; ++i) {
        node *r = per_component(i);
        if (r == nullptr) return nullptr;
        swizzle_pattern swz = _essl_create_undef_swizzle();
        swz.indices[i] = 0;
        node *s = swizzle(ctx, r, swz, n, n->hdr.type);
        if (s == nullptr) return nullptr;
        _essl_node_set_child(comb, i, s);
        comb->expr.u.combiner.mask[i] = static_cast<signed char>(i);
    }
    return fin(ctx, comb, n);
}

node *handle_lut(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    if (x == nullptr) return nullptr;
    const expression_operator op = n->expr.operation;
    if (vec_size(n) >= 2) {
        assert(vec_size(x) >= 2);
        const type_specifier *t1 = with_vec_size(ctx, n->hdr.type, 1);
        if (t1 == nullptr) return nullptr;
        return scalarise(ctx, n, [&](unsigned i) { return call(ctx, op, component(ctx, x, i, n), nullptr, n, t1); });
    }
    if (op == EXPR_OP_FUN_RCP && x->hdr.kind == EXPR_KIND_CONSTANT) {
        assert(vec_size(x) == 1);
        node *c = _essl_new_constant_expression(ctx->pool, 1);
        if (c == nullptr) return nullptr;
        _essl_ensure_compatible_node(c, n);
        c->expr.u.value[0] = ctx->desc->constant_fold(n->hdr.type, EXPR_OP_DIV, ctx->desc->float_to_scalar(1.0f),
                                                      x->expr.u.value[0], ctx->desc->float_to_scalar(0.0f));
        return c;
    }
    return n;
}

node *times_inv_2pi(ctx_t *ctx, node *x)
{
    node *c = fconst(ctx, from_bits(INV_2PI_BITS), 1, x);
    return bin(ctx, x, EXPR_OP_MUL, c, x);
}

node *handle_sin_cos(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    if (x == nullptr) return nullptr;
    const expression_operator op = n->expr.operation == EXPR_OP_FUN_SIN ? EXPR_OP_FUN_SIN_0_1 : EXPR_OP_FUN_COS_0_1;
    return call(ctx, op, times_inv_2pi(ctx, x), nullptr, n);
}

node *handle_tan(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    if (x == nullptr) return nullptr;
    node *t = times_inv_2pi(ctx, x);
    node *s = call(ctx, EXPR_OP_FUN_SIN_0_1, t, nullptr, n);
    node *c = call(ctx, EXPR_OP_FUN_COS_0_1, t, nullptr, n);
    return bin(ctx, s, EXPR_OP_DIV, c, n);
}

node *new_atan(ctx_t *ctx, node *y, node *x, const node *ref)
{
    if (y == nullptr || x == nullptr) return nullptr;
    return fin(ctx, _essl_new_builtin_function_call_expression(ctx->pool, EXPR_OP_FUN_ATAN, y, x, nullptr), ref);
}

node *handle_asin_acos(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    if (x == nullptr) return nullptr;
    node *xx = bin(ctx, x, EXPR_OP_MUL, x, n);
    node *diff = bin(ctx, fconst(ctx, 1.0f, 1, n), EXPR_OP_SUB, xx, n);
    node *s = call(ctx, EXPR_OP_FUN_SQRT, diff, nullptr, n);
    return n->expr.operation == EXPR_OP_FUN_ASIN ? new_atan(ctx, x, s, n) : new_atan(ctx, s, x, n);
}

// The x operand the hardware arctangent needs for atan(y, x) to follow the
// signs of the two-argument arctangent. The hardware adds +-pi where x < 0 and
// takes the angle of y * (1/x): x = -0.0 would give -pi/2 for y > 0 where
// +pi/2 is right, and a zero x and y the angle of NaN. For y != 0, x + 0.0
// turns -0.0 into +0.0; for y = +-0.0 only the side of x counts, and 1/x keeps
// it for a zero x as well (1/-0.0 = -inf gives +-pi, 1/+0.0 = +inf +-0).
node *arctangent_x(ctx_t *ctx, node *y, node *x, const node *ref)
{
    node *zero = fconst(ctx, 0.0f, 1, ref);
    node *y_zero = bin(ctx, y, EXPR_OP_EQ, zero, ref);
    node *x_plus_zero = bin(ctx, x, EXPR_OP_ADD, zero, ref);
    node *rcp = call(ctx, EXPR_OP_FUN_RCP, x, nullptr, ref);
    if (y_zero == nullptr || x_plus_zero == nullptr || rcp == nullptr) return nullptr;
    return fin(ctx, _essl_new_ternary_expression(ctx->pool, EXPR_OP_CONDITIONAL_SELECT, y_zero, rcp, x_plus_zero), ref);
}

node *scalar_atan(ctx_t *ctx, node *n, node *y, node *x)
{
    const type_specifier *t3 = with_vec_size(ctx, n->hdr.type, 3);
    const type_specifier *t1 = with_vec_size(ctx, n->hdr.type, 1);
    if (t3 == nullptr || t1 == nullptr) return nullptr;
    if (x == nullptr) {
        node *it1 = call(ctx, EXPR_OP_FUN_VK3_ATAN_IT1, y, nullptr, n, t3);
        return call(ctx, EXPR_OP_FUN_VK3_ATAN_IT2, it1, nullptr, n, t1);
    }
    node *xs = arctangent_x(ctx, y, x, n);
    if (xs == nullptr) return nullptr;
    node *t = call(ctx, EXPR_OP_FUN_VK3_ATAN_IT1, y, xs, n, t3);
    if (t == nullptr) return nullptr;
    node *u = bin(ctx, component(ctx, t, 0, n), EXPR_OP_MUL, component(ctx, t, 1, n), n, t1);
    if (u == nullptr) return nullptr;
    node *v = _essl_new_vector_combine_expression(ctx->pool, 2);
    if (v == nullptr) return nullptr;
    _essl_node_set_child(v, 0, t);
    _essl_node_set_child(v, 1, u);
    v->expr.u.combiner = _essl_create_undef_combiner();
    v->expr.u.combiner.mask[0] = 1;
    v->expr.u.combiner.mask[1] = 0;
    v->expr.u.combiner.mask[2] = 0;
    v = fin(ctx, v, t);
    return call(ctx, EXPR_OP_FUN_VK3_ATAN_IT2, v, nullptr, n, t1);
}

node *handle_atan(ctx_t *ctx, node *n)
{
    const unsigned count = _essl_node_get_n_children(n);
    assert(count == 1 || count == 2);
    node *y = child(n, 0);
    node *x = count == 2 ? child(n, 1) : nullptr;
    if (y == nullptr || (count == 2 && x == nullptr)) return nullptr;
    if (vec_size(n) == 1) return scalar_atan(ctx, n, y, x);
    const type_specifier *t1 = with_vec_size(ctx, n->hdr.type, 1);
    if (t1 == nullptr) return nullptr;
    if (x == nullptr) {
        return scalarise(ctx, n, [&](unsigned i) {
            return call(ctx, EXPR_OP_FUN_ATAN, component(ctx, y, i, n), nullptr, n, t1);
        });
    }
    return scalarise(ctx, n, [&](unsigned i) {
        node *yi = component(ctx, y, i, n), *xi = component(ctx, x, i, n);
        if (yi == nullptr || xi == nullptr) return static_cast<node *>(nullptr);
        return fin(ctx, _essl_new_builtin_function_call_expression(ctx->pool, EXPR_OP_FUN_ATAN, yi, xi, nullptr), n, t1);
    });
}

node *handle_pow(ctx_t *ctx, node *n)
{
    node *x = child(n, 0), *y = child(n, 1);
    if (x == nullptr || y == nullptr) return nullptr;
    node *l = call(ctx, EXPR_OP_FUN_LOG2, x, nullptr, n);
    return call(ctx, EXPR_OP_FUN_EXP2, bin(ctx, l, EXPR_OP_MUL, y, n), nullptr, n);
}

node *handle_sign(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    if (x == nullptr) return nullptr;
    node *gt = bin(ctx, x, EXPR_OP_GT, fconst(ctx, 0.0f, 1, n), n);
    node *lt = bin(ctx, x, EXPR_OP_LT, fconst(ctx, 0.0f, 1, n), n);
    return bin(ctx, gt, EXPR_OP_SUB, lt, n);
}

// Whether every component of the constant y is a power of two whose reciprocal
// a half-precision constant holds exactly (1/y normal: |y| from 2^-15 to 2^14).
bool has_exact_half_reciprocal(ctx_t *ctx, const node *y)
{
    if (y->hdr.kind != EXPR_KIND_CONSTANT) return false;
    for (unsigned i = 0; i < vec_size(y); ++i) {
        const double d = ctx->desc->scalar_to_float(y->expr.u.value[i]);
        int e;
        const double m = __builtin_frexp(d, &e);
        if (!(m == 0.5 || m == -0.5) || e < -14 || e > 15) return false;
    }
    return true;
}

// 1.0 where r has reached y or gone past it, away from zero (r >= y for a
// positive y, r <= y for a negative one, (r - y) * y >= 0 for a y of either
// sign), else 0.0; typed like ref. y is as wide as r, the divisor itself
// (maybe one component) tells its sign.
node *beyond_divisor(ctx_t *ctx, node *r, node *y, const node *divisor, const node *ref)
{
    const bool vector = vec_size(ref) > 1;
    if (divisor->hdr.kind == EXPR_KIND_CONSTANT) {
        bool positive = true, negative = true;
        for (unsigned i = 0; i < vec_size(divisor); ++i) {
            const float v = ctx->desc->scalar_to_float(divisor->expr.u.value[i]);
            positive = positive && v > 0.0f;
            negative = negative && v < 0.0f;
        }
        if (positive) return vector ? call(ctx, EXPR_OP_FUN_GREATERTHANEQUAL, r, y, ref) : bin(ctx, r, EXPR_OP_GE, y, ref);
        if (negative) return vector ? call(ctx, EXPR_OP_FUN_LESSTHANEQUAL, r, y, ref) : bin(ctx, r, EXPR_OP_LE, y, ref);
    }
    node *t = bin(ctx, bin(ctx, r, EXPR_OP_SUB, y, ref), EXPR_OP_MUL, y, ref);
    node *zero = fconst(ctx, 0.0f, vec_size(ref), ref);
    if (t == nullptr || zero == nullptr) return nullptr;
    return vector ? call(ctx, EXPR_OP_FUN_GREATERTHANEQUAL, t, zero, ref) : bin(ctx, t, EXPR_OP_GE, zero, ref);
}

node *handle_mod(ctx_t *ctx, node *n)
{
    node *x = child(n, 0), *y = child(n, 1);
    if (x == nullptr || y == nullptr) return nullptr;
    node *q = bin(ctx, x, EXPR_OP_DIV, y, n);
    // A divisor with an exact reciprocal makes y * fract(x / y) exact.
    if (has_exact_half_reciprocal(ctx, y)) return bin(ctx, y, EXPR_OP_MUL, call(ctx, EXPR_OP_FUN_FRACT, q, nullptr, n), n);
    // Otherwise r = x - y * floor(x / y). The quotient, taken with a rounded
    // reciprocal, may lie just below a whole k where x / y is k or a little
    // more; r then comes out as y, or a little beyond it, and one y is taken
    // off again. For whole x and y the product and the difference are exact,
    // and every |x| and |y| up to 2048 give the exact remainder (every |x|
    // below 2^23 with a run-time divisor).
    node *r = bin(ctx, x, EXPR_OP_SUB, bin(ctx, y, EXPR_OP_MUL, call(ctx, EXPR_OP_FUN_FLOOR, q, nullptr, n), n), n);
    node *yr = y;
    if (vec_size(y) == 1 && vec_size(n) > 1) yr = swizzle(ctx, y, broadcast(0, vec_size(n)), n, n->hdr.type);
    if (r == nullptr || yr == nullptr) return nullptr;
    return bin(ctx, r, EXPR_OP_SUB, bin(ctx, yr, EXPR_OP_MUL, beyond_divisor(ctx, r, yr, y, n), n), n);
}

node *handle_clamp(ctx_t *ctx, node *n)
{
    node *x = child(n, 0), *lo = child(n, 1), *hi = child(n, 2);
    if (x == nullptr || lo == nullptr || hi == nullptr) return nullptr;
    if (is_all_value(ctx, lo, 0.0f) && is_all_value(ctx, hi, 1.0f) && vec_size(n) == vec_size(x)) return n;
    return call(ctx, EXPR_OP_FUN_MIN, call(ctx, EXPR_OP_FUN_MAX, x, lo, n), hi, n);
}

node *handle_max(ctx_t *ctx, node *n)
{
    node *x = child(n, 0), *y = child(n, 1);
    if (x == nullptr || y == nullptr) return nullptr;
    if (is_all_value(ctx, x, 0.0f) && !is_all_value(ctx, y, 0.0f)) return call(ctx, EXPR_OP_FUN_MAX, y, x, n);
    return n;
}

// The sum of the components of v: v.x + v.y for two, a horizontal add beyond.
node *sum_components(ctx_t *ctx, node *v, const node *ref, const type_specifier *type)
{
    if (v == nullptr) return nullptr;
    const unsigned k = vec_size(v);
    if (k == 1) return v;
    if (k == 2) {
        node *a = swizzle(ctx, v, _essl_create_scalar_swizzle(0), ref, type);
        node *b = swizzle(ctx, v, _essl_create_scalar_swizzle(1), ref, type);
        return bin(ctx, a, EXPR_OP_ADD, b, ref, type);
    }
    return call(ctx, EXPR_OP_FUN_VK3_HADD, v, nullptr, ref, type);
}

node *handle_dot(ctx_t *ctx, node *n)
{
    node *x = child(n, 0), *y = child(n, 1);
    if (x == nullptr || y == nullptr) return nullptr;
    node *p = bin(ctx, x, EXPR_OP_MUL, y, x);
    return sum_components(ctx, p, n, n->hdr.type);
}

node *dot_self(ctx_t *ctx, node *x, const node *ref)
{
    const type_specifier *t1 = with_vec_size(ctx, ref->hdr.type, 1);
    if (t1 == nullptr) return nullptr;
    return fin(ctx, _essl_new_builtin_function_call_expression(ctx->pool, EXPR_OP_FUN_DOT, x, x, nullptr), ref, t1);
}

node *handle_length(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    if (x == nullptr) return nullptr;
    if (vec_size(x) == 3) {
        // The hardware normalisation leaves the length in w.
        const type_specifier *t4 = with_vec_size(ctx, n->hdr.type, 4);
        if (t4 == nullptr) return nullptr;
        node *norm = call(ctx, EXPR_OP_FUN_NORMALIZE, x, nullptr, n, t4);
        return swizzle(ctx, norm, _essl_create_scalar_swizzle(3), n, n->hdr.type);
    }
    return call(ctx, EXPR_OP_FUN_SQRT, dot_self(ctx, x, n), nullptr, n);
}

node *handle_normalize(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    if (x == nullptr) return nullptr;
    if (vec_size(x) == 3) return n;
    node *d = dot_self(ctx, x, n);
    if (d == nullptr) return nullptr;
    node *r = call(ctx, EXPR_OP_FUN_INVERSESQRT, d, nullptr, n, d->hdr.type);
    return bin(ctx, r, EXPR_OP_MUL, x, n);
}

node *handle_any_all(ctx_t *ctx, node *n)
{
    node *v = child(n, 0);
    if (v == nullptr) return nullptr;
    const bool all = n->expr.operation == EXPR_OP_FUN_ALL;
    node *k = fconst(ctx, all ? static_cast<float>(vec_size(v)) : 0.0f, 1, n);
    node *s = sum_components(ctx, v, n, n->hdr.type);
    return bin(ctx, s, all ? EXPR_OP_EQ : EXPR_OP_NE, k, n);
}

// x, or x scaled by the hidden derivative-scale uniform's given component.
node *derivative_operand(ctx_t *ctx, node *x, unsigned scale_component)
{
    if (!ctx->desc->options->vorak3_derivative_scale) return x;
    symbol *sym = ctx->tu != nullptr && ctx->tu->root != nullptr
                      ? _essl_symbol_table_lookup(ctx->tu->root->stmt.child_scope,
                                                  _essl_cstring_to_string_nocopy("gl_vora_DerivativeScale"))
                      : nullptr;
    if (sym == nullptr) return nullptr;
    node *ref = _essl_new_variable_reference_expression(ctx->pool, sym);
    if (ref == nullptr) return nullptr;
    ref->hdr.type = sym->type;
    ref->hdr.source_offset = x->hdr.source_offset;
    ref = vorak3_preschedule_single_node(ctx, ref);
    if (ref == nullptr) return nullptr;
    node *load = _essl_new_load_expression(ctx->pool, ADDRESS_SPACE_UNIFORM, ref);
    if (load == nullptr) return nullptr;
    load = fin(ctx, load, ref);
    if (load == nullptr) return nullptr;
    node *d = swizzle(ctx, load, broadcast(scale_component, 4), x, x->hdr.type);
    return bin(ctx, x, EXPR_OP_MUL, d, x);
}

node *handle_derivative(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    if (x == nullptr) return nullptr;
    const bool dx = n->expr.operation == EXPR_OP_FUN_DFDX;
    node *s = derivative_operand(ctx, x, dx ? 0 : 1);
    if (s == nullptr) return nullptr;
    _essl_node_set_child(n, 0, s);
    return call(ctx, dx ? EXPR_OP_FUN_VK3_DERX : EXPR_OP_FUN_VK3_DERY, s, nullptr, n);
}

node *control_dependent_derivative(ctx_t *ctx, expression_operator op, node *s, node *n)
{
    node *d = _essl_new_builtin_function_call_expression(ctx->pool, op, s, nullptr, nullptr);
    if (d == nullptr) return nullptr;
    _essl_ensure_compatible_node(d, n);
    d->hdr.is_control_dependent = 1;
    if (_essl_clone_control_dependent_op(n, d, ctx->cfg, ctx->pool) == nullptr) return nullptr;
    node *r = vorak3_preschedule_single_node(ctx, d);
    if (r == nullptr || !_essl_ptrdict_insert(&ctx->visited, r, r)) return nullptr;
    return r;
}

node *handle_fwidth(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    if (x == nullptr) return nullptr;
    node *s = derivative_operand(ctx, x, 0);
    if (s == nullptr) return nullptr;
    node *dx = control_dependent_derivative(ctx, EXPR_OP_FUN_VK3_DERX, s, n);
    node *dy = control_dependent_derivative(ctx, EXPR_OP_FUN_VK3_DERY, s, n);
    if (dx == nullptr || dy == nullptr) return nullptr;
    return bin(ctx, call(ctx, EXPR_OP_FUN_ABS, dx, nullptr, n), EXPR_OP_ADD, call(ctx, EXPR_OP_FUN_ABS, dy, nullptr, n),
               n);
}

node *handle_builtin(ctx_t *ctx, node *n)
{
    const expression_operator op = n->expr.operation;
    switch (op) {
    case EXPR_OP_FUN_SIN:
    case EXPR_OP_FUN_COS:
        return handle_sin_cos(ctx, n);
    case EXPR_OP_FUN_TAN:
        return handle_tan(ctx, n);
    case EXPR_OP_FUN_ASIN:
    case EXPR_OP_FUN_ACOS:
        return handle_asin_acos(ctx, n);
    case EXPR_OP_FUN_ATAN:
        return handle_atan(ctx, n);
    case EXPR_OP_FUN_POW:
        return handle_pow(ctx, n);
    case EXPR_OP_FUN_SIGN:
        return handle_sign(ctx, n);
    case EXPR_OP_FUN_MOD:
        return handle_mod(ctx, n);
    case EXPR_OP_FUN_MAX:
        return handle_max(ctx, n);
    case EXPR_OP_FUN_CLAMP:
        return handle_clamp(ctx, n);
    case EXPR_OP_FUN_LENGTH:
        return handle_length(ctx, n);
    case EXPR_OP_FUN_DOT:
        return handle_dot(ctx, n);
    case EXPR_OP_FUN_NORMALIZE:
        return handle_normalize(ctx, n);
    case EXPR_OP_FUN_ANY:
    case EXPR_OP_FUN_ALL:
        return handle_any_all(ctx, n);
    case EXPR_OP_FUN_DFDX:
    case EXPR_OP_FUN_DFDY:
        return handle_derivative(ctx, n);
    case EXPR_OP_FUN_FWIDTH:
        return handle_fwidth(ctx, n);
    default:
        if (is_lut_operation(op)) return handle_lut(ctx, n);
        if (op >= EXPR_OP_FUN_TEXTURE1D && op <= EXPR_OP_FUN_TEXTURECUBEGRAD_EXT) return vorak3_preschedule_texture_operation(ctx, n);
        return n;
    }
}

// ---- Graph walk ----

}  // namespace

// A node whose operands are lowered first, each node once. The walk keeps its
// own stack, so an operand chain as long as the shader costs no call depth;
// the frames stay with the pass for the walks of the other roots.
struct vorak3_walk_frame {
    node *n;
    unsigned next_child;
    phi_source *next_source;
};

namespace {

typedef vorak3_walk_frame walk_frame;

struct walk_stack {
    walk_frame *frames;
    unsigned size;
};

memerr push(ctx_t *ctx, walk_stack *st, node *n)
{
    if (st->size == ctx->walk_capacity) {
        const unsigned capacity = ctx->walk_capacity == 0 ? 64 : 2 * ctx->walk_capacity;
        auto *frames = static_cast<walk_frame *>(_essl_mempool_alloc(ctx->visited.pool, capacity * sizeof(walk_frame)));
        ESSL_CHECK(frames);
        for (unsigned i = 0; i < st->size; ++i) frames[i] = st->frames[i];
        st->frames = ctx->walk_frames = frames;
        ctx->walk_capacity = capacity;
    }
    st->frames[st->size++] = {n, 0, n->hdr.kind == EXPR_KIND_PHI ? n->expr.u.phi.sources : nullptr};
    return MEM_OK;
}

node *lowered(ctx_t *ctx, node *n) { return static_cast<node *>(_essl_ptrdict_lookup(&ctx->visited, n)); }

node *process_node(ctx_t *ctx, node *root)
{
    assert(root != nullptr);
    if (root == nullptr) return nullptr;
    if (_essl_ptrdict_has_key(&ctx->visited, root)) return lowered(ctx, root);
    walk_stack st{ctx->walk_frames, 0};
    if (!push(ctx, &st, root)) return nullptr;
    while (st.size > 0) {
        walk_frame *f = &st.frames[st.size - 1];
        node *pending = nullptr;
        if (f->n->hdr.kind == EXPR_KIND_PHI) {
            // Phi sources that are phis themselves are lowered as phis of their block.
            for (; f->next_source != nullptr; f->next_source = f->next_source->next) {
                node *src = f->next_source->source;
                if (src->hdr.kind == EXPR_KIND_PHI) continue;
                if (!_essl_ptrdict_has_key(&ctx->visited, src)) {
                    pending = src;
                    break;
                }
                f->next_source->source = lowered(ctx, src);
            }
        } else {
            for (; f->next_child < _essl_node_get_n_children(f->n); ++f->next_child) {
                node *c = _essl_node_get_child(f->n, f->next_child);
                if (c == nullptr || c->hdr.kind == EXPR_KIND_PHI) continue;
                if (!_essl_ptrdict_has_key(&ctx->visited, c)) {
                    pending = c;
                    break;
                }
                _essl_node_set_child(f->n, f->next_child, lowered(ctx, c));
            }
        }
        if (pending != nullptr) {
            if (!push(ctx, &st, pending)) return nullptr;
            continue;
        }
        node *n = f->n;
        --st.size;
        node *res = vorak3_preschedule_single_node(ctx, n);
        if (res == nullptr || !_essl_ptrdict_insert(&ctx->visited, n, res)) return nullptr;
    }
    return lowered(ctx, root);
}

memerr handle_block(ctx_t *ctx, basic_block *b)
{
    if (b->source != nullptr) {
        b->source = process_node(ctx, b->source);
        ESSL_CHECK(b->source);
    }
    for (control_dependent_operation **p = &b->control_dependent_ops; *p != nullptr;) {
        control_dependent_operation *cur = *p;
        node *original = cur->op;
        assert(original->hdr.is_control_dependent);
        node *r = process_node(ctx, original);
        ESSL_CHECK(r);
        if (r->hdr.is_control_dependent) {
            cur->op = r;
            p = &cur->next;
            continue;
        }
        // The operation lost its control dependence: it leaves the bookkeeping,
        // and its entry leaves the list at the sweep after the walk.
        ESSL_CHECK(_essl_remove_control_dependent_op(ctx->cfg, original, ctx->pool));
        p = &cur->next;
    }
    for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) {
        phi->phi_node = process_node(ctx, phi->phi_node);
        ESSL_CHECK(phi->phi_node);
    }
    return MEM_OK;
}

}  // namespace

node *vorak3_preschedule_single_node(vorak3_preschedule_context *ctx, node *n)
{
    if (n == nullptr) return nullptr;
    const expression_operator op = n->expr.operation;
    switch (static_cast<node_kind>(n->hdr.kind)) {
    case EXPR_KIND_BINARY:
        switch (op) {
        case EXPR_OP_ADD: return handle_add(ctx, n);
        case EXPR_OP_SUB: return handle_sub(ctx, n);
        case EXPR_OP_MUL: return handle_mul(ctx, n);
        case EXPR_OP_DIV: return handle_div(ctx, n);
        case EXPR_OP_EQ:
        case EXPR_OP_NE: return handle_vector_equality(ctx, n);
        default: return n;
        }
    case EXPR_KIND_TERNARY:
        return op == EXPR_OP_CONDITIONAL_SELECT ? handle_select(ctx, n) : n;
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        return handle_builtin(ctx, n);
    case EXPR_KIND_DONT_CARE:
        return fin(ctx, create_float_constant(ctx, 0.0f, vec_size(n)), n);
    case EXPR_KIND_TRANSFER:
        return child(n, 0);
    case EXPR_KIND_LOAD:
    case EXPR_KIND_STORE:
        return vorak3_preschedule_memory_operation(ctx, n);
    case EXPR_KIND_TYPE_CONVERT:
        return handle_conversion(ctx, n);
    default:
        return n;
    }
}

memerr _essl_vorak3_preschedule(mempool *pool, target_descriptor *desc, typestorage_context *ts_ctx,
                                control_flow_graph *cfg, translation_unit *tu)
{
    vorak3_preschedule_context ctx;
    ctx.pool = pool;
    ctx.cfg = cfg;
    ctx.desc = desc;
    ctx.typestor_ctx = ts_ctx;
    ctx.tu = tu;
    ctx.walk_frames = nullptr;
    ctx.walk_capacity = 0;
    // The visited set, the walk's frames and the member offsets go with the pass.
    mempool scratch;
    ESSL_CHECK(_essl_mempool_init(&scratch, 0, _essl_mempool_get_tracker(pool)));
    member_offset_cache offsets;
    ctx.member_offsets = &offsets;
    memerr ok = _essl_ptrdict_init(&ctx.visited, &scratch);
    if (ok == MEM_OK) ok = _essl_member_offset_cache_init(&offsets, &scratch);
    for (unsigned i = 0; ok == MEM_OK && i < cfg->n_blocks; ++i) ok = handle_block(&ctx, cfg->postorder_sequence[i]);
    _essl_mempool_destroy(&scratch);
    ESSL_CHECK(ok);
    _essl_sweep_removed_control_dependent_ops(cfg);
    return MEM_OK;
}

}  // namespace essl
