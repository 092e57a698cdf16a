// GP preschedule and the arithmetic and built-in expansions it dispatches to.
// Every rule builds its nodes bottom-up, makes each compatible with a
// reference node and passes it through the dispatch again, so rules compose.
#include "voragx/voragx_preschedule.h"

#include <cfloat>

#include "common/essl_list.h"
#include "middle/dominator.h"
#include "middle/rewrite_operands_first.h"

namespace essl {
namespace {

// One context serves one run of the pass. The nodes and types that the rules build come from
// ctx->pool and outlive the run, while visited and the member offset cache live in a temporary
// pool that _essl_voragx_preschedule destroys at its end.
typedef voragx_preschedule_context ctx_t;

// Bit patterns of the expansion constants.
constexpr u32 PI_HALF_BITS = 0x3FC90FDBu;
constexpr u32 PI_BITS = 0x40490FDBu;
constexpr u32 INV_PI_BITS = 0x3EA2F983u;
// handle_sin multiplies coefficient i by J to the power 2i + 1, where J is the angle in units of
// pi. The first one has the same bits as PI_BITS, since sin(pi J) starts with pi J.
constexpr u32 SIN_COEFF_BITS[4] = {0x40490FDBu, 0xC0A5524Eu, 0x40232A70u, 0xBF195EA4u};
// create_atan_approximation multiplies coefficient i by t to the power 2i + 1, so the six terms
// run from t to t^11. They serve t from 0 to 1; larger ratios are inverted before the sum.
constexpr u32 ATAN_COEFF_BITS[6] = {0x3F7FFFB6u, 0xBEAA7E45u, 0x3E4854C7u, 0xBDF84C35u, 0x3D6B6D54u, 0xBC5CDD30u};

// Copying the bytes keeps the exact bit pattern of the constant, with no rounding of a decimal
// literal, and avoids reading an integer through a float pointer, which the aliasing rules forbid.
float from_bits(u32 b)
{
    float f;
    static_assert(sizeof f == sizeof b, "float is 32 bits");
    __builtin_memcpy(&f, &b, sizeof f);
    return f;
}

unsigned type_size(const node *n) { return _essl_get_type_size(n->hdr.type); }
// Matrices, arrays and structs count as one component: no rule splits them.
unsigned vec_size(const node *n)
{
    // A node without a type counts as one component. The dispatch asks for the width before it
    // looks at the kind of a node, and handle_store allows for stores that have no type.
    return n->hdr.type != nullptr && _essl_type_has_vec_size(n->hdr.type) ? _essl_get_type_vec_size(n->hdr.type) : 1;
}
node *child(const node *n, unsigned i) { return _essl_node_get_child(n, i); }

// Makes n compatible with ref and lowers it further.
node *fin(ctx_t *ctx, node *n, const node *ref)
{
    // Null passes straight through here and in un, bin, tern and call, so a rule can nest these
    // helpers and let a failed allocation surface as a null result. The node must be made
    // compatible before the dispatch, which picks its rule by the type.
    if (n == nullptr) return nullptr;
    _essl_ensure_compatible_node(n, ref);
    return voragx_preschedule_single_node(ctx, n);
}

// Constants are held in the target's scalar form, so they are written with float_to_scalar and
// read back with scalar_to_float. The node comes back without having passed the dispatch, which
// leaves constants as they are in any case.
node *create_float_constant(ctx_t *ctx, float value, unsigned n)
{
    node *c = _essl_new_constant_expression(ctx->pool, n);
    if (c == nullptr) return nullptr;
    c->hdr.type = _essl_get_type_with_default_size_for_target(ctx->typestor_ctx, TYPE_FLOAT, n, ctx->desc);
    if (c->hdr.type == nullptr) return nullptr;
    for (unsigned i = 0; i < n; ++i) c->expr.u.value[i] = ctx->desc->float_to_scalar(value);
    return c;
}

node *create_int_constant(ctx_t *ctx, int value, unsigned n)
{
    node *c = _essl_new_constant_expression(ctx->pool, n);
    if (c == nullptr) return nullptr;
    c->hdr.type = _essl_get_type_with_default_size_for_target(ctx->typestor_ctx, TYPE_INT, n, ctx->desc);
    if (c->hdr.type == nullptr) return nullptr;
    for (unsigned i = 0; i < n; ++i) c->expr.u.value[i] = ctx->desc->int_to_scalar(value);
    return c;
}

const type_specifier *get_scalar_type(ctx_t *ctx, const type_specifier *t)
{
    return _essl_get_type_with_given_vec_size(ctx->typestor_ctx, t, 1);
}

// Builds the swizzle but does not lower it. pre_handle_block depends on this: it takes components
// of phi sources that have not been rewritten yet, and handle_swizzle could not resolve those.
node *create_scalar_swizzle(ctx_t *ctx, node *n, unsigned i)
{
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, n);
    if (s == nullptr) return nullptr;
    s->expr.u.swizzle = _essl_create_scalar_swizzle(i);
    _essl_ensure_compatible_node(s, n);
    // The scalar type is set after the node was made compatible with n, so that the result has one
    // component although n is a vector.
    s->hdr.type = get_scalar_type(ctx, n->hdr.type);
    return s->hdr.type != nullptr ? s : nullptr;
}

// Returns component i of n, which must already be rewritten. For a split vector the result is the
// constructor's own child, so one node can have several parents: build new nodes around it and do
// not change it in place.
node *scalar_of(ctx_t *ctx, node *n, unsigned i)
{
    // A component of a vector already split into its components, or of a constant, is taken as the swizzle rule
    // would take it, without the swizzle node the rule drops at once: long shaders read millions of components.
    const bool split = n->hdr.kind == EXPR_KIND_BUILTIN_CONSTRUCTOR;
    // Component 0 of a constant with a single component is left to the swizzle rule, which returns
    // that constant itself, so no copy is made.
    if (split || (n->hdr.kind == EXPR_KIND_CONSTANT && !(i == 0 && type_size(n) == 1))) {
        const type_specifier *t = get_scalar_type(ctx, n->hdr.type);
        if (t == nullptr) return nullptr;
        if (split) {
            assert(i < _essl_node_get_n_children(n));
            return child(n, i);
        }
        assert(i < type_size(n));
        node *c = _essl_new_constant_expression(ctx->pool, 1);
        if (c == nullptr) return nullptr;
        c->expr.u.value[0] = n->expr.u.value[i];
        _essl_ensure_compatible_node(c, n);
        c->hdr.type = t;
        return c;
    }
    // What remains goes through handle_swizzle: scalars at index 0, which come back unchanged,
    // values that do not matter, and texture results, for which it reports an error.
    return voragx_preschedule_single_node(ctx, create_scalar_swizzle(ctx, n, i));
}

node *un(ctx_t *ctx, expression_operator op, node *a, const node *ref)
{
    if (a == nullptr) return nullptr;
    return fin(ctx, _essl_new_unary_expression(ctx->pool, op, a), ref);
}

node *bin(ctx_t *ctx, node *a, expression_operator op, node *b, const node *ref)
{
    if (a == nullptr || b == nullptr) return nullptr;
    return fin(ctx, _essl_new_binary_expression(ctx->pool, a, op, b), ref);
}

node *tern(ctx_t *ctx, expression_operator op, node *a, node *b, node *c, const node *ref)
{
    if (a == nullptr || b == nullptr || c == nullptr) return nullptr;
    return fin(ctx, _essl_new_ternary_expression(ctx->pool, op, a, b, c), ref);
}

// A null b makes a call with one operand, as for FLOOR or SQRT.
node *call(ctx_t *ctx, expression_operator op, node *a, node *b, const node *ref)
{
    if (a == nullptr) return nullptr;
    return fin(ctx, _essl_new_builtin_function_call_expression(ctx->pool, op, a, b, nullptr), ref);
}

// Asks for one component whatever the width of ref. When the operation around it is a vector one,
// split_operand hands the same scalar to each component.
node *fconst(ctx_t *ctx, float v, const node *ref) { return fin(ctx, create_float_constant(ctx, v, 1), ref); }

node *csel(ctx_t *ctx, node *c, node *t, node *f, const node *ref)
{
    return tern(ctx, EXPR_OP_CONDITIONAL_SELECT, c, t, f, ref);
}

// The dispatch turns the subtraction into an addition of the negated operand at once, so what
// callers get back holds no SUB node.
node *sub(ctx_t *ctx, node *a, node *b, const node *ref) { return bin(ctx, a, EXPR_OP_SUB, b, ref); }

// Repeats a scalar across the width of ref. For a vec3 the pattern is 0, 0, 0 with the fourth
// index undefined, and lowering it gives a constructor whose three children are the same node n.
node *extend_with_swizzle(ctx_t *ctx, node *n, const node *ref)
{
    assert(_essl_get_type_size(n->hdr.type) == 1);
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, n);
    if (s == nullptr) return nullptr;
    s->expr.u.swizzle = _essl_create_undef_swizzle();
    for (unsigned i = 0; i < type_size(ref) && i < 4; ++i) s->expr.u.swizzle.indices[i] = 0;
    return fin(ctx, s, ref);
}

// ---- 1. Arithmetic and logic ----

node *handle_sub(ctx_t *ctx, node *n)
{
    // The negation follows the type of the second operand, not that of n. In a vec3 minus a scalar
    // it therefore stays one scalar negation, and the addition broadcasts it.
    node *neg = un(ctx, EXPR_OP_NEGATE, child(n, 1), child(n, 1));
    return bin(ctx, child(n, 0), EXPR_OP_ADD, neg, n);
}

// Truth values are held as the numbers 1.0 and 0.0, so 1 - x flips them: 1 - 1 is 0 and 1 - 0 is
// 1. The same encoding lets MIN and MAX act as "and" and "or" in other rules.
node *handle_not(ctx_t *ctx, node *n) { return sub(ctx, fconst(ctx, 1.0f, n), child(n, 0), n); }

node *handle_logical_xor(ctx_t *ctx, node *n)
{
    assert(type_size(n) == 1);
    // For truth values "exactly one is set" is the same as "not equal". The NE is lowered again
    // into the maximum of a < b and b < a, so 1 and 0 give 1, and 1 and 1 give 0.
    return bin(ctx, child(n, 0), EXPR_OP_NE, child(n, 1), n);
}

// Removes a multiplication by 1 and turns one by -1 into a negation. The dispatch splits vectors
// first, so n is scalar here. A factor of 0 is kept as a product, because 0 times an infinity or a
// NaN is not 0.
node *handle_mul(ctx_t *ctx, node *n)
{
    node *a = child(n, 0), *b = child(n, 1);
    node *c, *o;
    if (a->hdr.kind == EXPR_KIND_CONSTANT) {
        c = a;
        o = b;
    } else if (b->hdr.kind == EXPR_KIND_CONSTANT) {
        c = b;
        o = a;
    } else {
        return n;
    }
    if (_essl_is_node_all_value(ctx->desc, c, 1.0f)) return o;
    if (_essl_is_node_all_value(ctx->desc, c, -1.0f)) return un(ctx, EXPR_OP_NEGATE, o, n);
    return n;
}

node *handle_trunc(ctx_t *ctx, node *n);

// The reciprocal of an integer divisor, rounded to nearest, may lie just below
// 1/b, and an exact multiple q*b times it then truncates to q-1 (574 / 41 gave
// 13). A folded reciprocal moves to the nearest float at or beyond 1/b, which
// keeps every quotient of |a| below 2^23 exact. A computed one cannot, so the
// quotient is scaled by 1 + 2^-22 before truncation: that outweighs the
// roundings of the reciprocal and the two products and keeps every quotient of
// |a| below 2^21 exact.
constexpr u32 INT_QUOTIENT_SCALE_BITS = 0x3F800002u;

// Changes the constant r in place. That is possible because handle_rcp has just built it for this
// one division and nothing else refers to it yet.
void round_reciprocal_away_from_zero(ctx_t *ctx, node *r, const node *b)
{
    for (unsigned i = 0; i < type_size(r) && i < type_size(b); ++i) {
        float f = ctx->desc->scalar_to_float(r->expr.u.value[i]);
        const double d = ctx->desc->scalar_to_float(b->expr.u.value[i]);
        // A zero, infinite or NaN reciprocal and a zero divisor are left as they are. With a
        // divisor of 0 the product tested below could not reach 1 however far f moved.
        if (!(f != 0.0f && __builtin_isfinite(f) && d != 0.0)) continue;
        // The step goes away from zero on either side, so a negative reciprocal grows in magnitude
        // as well. The product of two floats, of 24 significant bits each, is exact in a double,
        // so the test sees its true value.
        const float away = f > 0.0f ? __builtin_inff() : -__builtin_inff();
        while (__builtin_fabs(static_cast<double>(f) * d) < 1.0) f = __builtin_nextafterf(f, away);
        r->expr.u.value[i] = ctx->desc->float_to_scalar(f);
    }
}

// Turns a / b into a * rcp(b), with a truncation after it for integers. The product is scaled
// before the truncation when b is not constant, and the reciprocal is adjusted when it is.
node *handle_div(ctx_t *ctx, node *n)
{
    node *a = child(n, 0), *b = child(n, 1);
    node *r = _essl_new_builtin_function_call_expression(ctx->pool, EXPR_OP_FUN_RCP, b, nullptr, nullptr);
    if (r == nullptr) return nullptr;
    _essl_ensure_compatible_node(r, b);
    // The type is cloned because the change to float must not reach the type that n uses. The
    // width comes from b, so dividing a vec3 by a scalar needs one reciprocal instead of three.
    type_specifier *t = _essl_clone_type(ctx->pool, n->hdr.type);
    if (t == nullptr) return nullptr;
    t->basic_type = TYPE_FLOAT;
    t->u.basic.vec_size = vec_size(b);
    r->hdr.type = t;
    r = voragx_preschedule_single_node(ctx, r);
    if (r == nullptr) return nullptr;
    const bool int_div = n->hdr.type->basic_type == TYPE_INT;
    const bool folded = r->hdr.kind == EXPR_KIND_CONSTANT && b->hdr.kind == EXPR_KIND_CONSTANT;
    // This has to come before the multiplication is built, because handle_mul looks at the value
    // of a constant factor to decide whether a product is needed at all.
    if (int_div && folded) round_reciprocal_away_from_zero(ctx, r, b);
    node *q;
    // For 1 / b the reciprocal already is the quotient. If b is scalar and the result a vector, it
    // still has to be widened, since no multiplication follows that would broadcast it.
    if (a->hdr.kind == EXPR_KIND_CONSTANT && _essl_is_node_all_value(ctx->desc, a, 1.0f)) {
        q = r;
        if (type_size(r) == 1 && type_size(n) > 1) q = extend_with_swizzle(ctx, r, n);
    } else {
        q = bin(ctx, a, EXPR_OP_MUL, r, n);
    }
    if (q == nullptr) return nullptr;
    if (int_div) {
        if (!folded) {
            // A float constant as wide as the quotient, like the reciprocal.
            node *k = create_float_constant(ctx, from_bits(INT_QUOTIENT_SCALE_BITS), type_size(q));
            if (k == nullptr) return nullptr;
            k->hdr.source_offset = n->hdr.source_offset;
            q = bin(ctx, q, EXPR_OP_MUL, voragx_preschedule_single_node(ctx, k), n);
            if (q == nullptr) return nullptr;
        }
        // Truncation goes toward zero as integer division does: 7 / 2 gives 3.5 and then 3, and -7
        // / 2 gives -3.5 and then -3, where a floor would give -4.
        node *tr = _essl_new_builtin_function_call_expression(ctx->pool, EXPR_OP_FUN_TRUNC, q, nullptr, nullptr);
        return fin(ctx, tr, n);
    }
    return q;
}

node *handle_vector_builtin_function(ctx_t *ctx, node *n);

// The dispatch comes here before it splits vectors, so a constant vector is folded in one piece
// and handle_div still finds a constant. Other vectors are split afterwards, and a scalar RCP
// stays as it is.
node *handle_rcp(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    if (x->hdr.kind == EXPR_KIND_CONSTANT) {
        unsigned size = type_size(x);
        node *c = _essl_new_constant_expression(ctx->pool, size);
        if (c == nullptr) return nullptr;
        _essl_ensure_compatible_node(c, n);
        // A reciprocal split from an integer division takes the integer type of
        // its operand; folded in that type it would be a whole number (1/41 = 0).
        if (c->hdr.type->basic_type != TYPE_FLOAT) {
            type_specifier *t = _essl_clone_type(ctx->pool, c->hdr.type);
            if (t == nullptr) return nullptr;
            t->basic_type = TYPE_FLOAT;
            c->hdr.type = t;
        }
        for (unsigned i = 0; i < size; ++i) {
            // Each component is folded as 1.0 / x. A division does not use the third operand,
            // which is filled with 0.0.
            c->expr.u.value[i] = ctx->desc->constant_fold(c->hdr.type, EXPR_OP_DIV, ctx->desc->float_to_scalar(1.0f),
                                                          x->expr.u.value[i], ctx->desc->float_to_scalar(0.0f));
        }
        return c;
    }
    if (vec_size(n) > 1) return handle_vector_builtin_function(ctx, n);
    return n;
}

node *handle_abs(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    assert(type_size(x) == 1);
    // The larger of x and -x: for -3 that is max(-3, 3) = 3. The node x is shared by both
    // operands, so its value is computed once.
    return call(ctx, EXPR_OP_FUN_MAX, x, un(ctx, EXPR_OP_NEGATE, x, n), n);
}

node *handle_clamp(ctx_t *ctx, node *n)
{
    node *x = child(n, 0), *lo = child(n, 1), *hi = child(n, 2);
    // With two constant bounds the CLAMP node itself is kept, one per component for a vector.
    // Run-time bounds need the MIN and MAX below.
    if (lo->hdr.kind == EXPR_KIND_CONSTANT && hi->hdr.kind == EXPR_KIND_CONSTANT) {
        return vec_size(n) > 1 ? handle_vector_builtin_function(ctx, n) : n;
    }
    // The lower bound is applied last and wins if the bounds cross: with lo = 2 and hi = 1 the
    // result is 2. For x = 5 between 0 and 3 the minimum gives 3 and the maximum keeps it.
    return call(ctx, EXPR_OP_FUN_MAX, lo, call(ctx, EXPR_OP_FUN_MIN, x, hi, n), n);
}

node *handle_ceil(ctx_t *ctx, node *n)
{
    // ceil(x) is -floor(-x): 1.25 becomes -1.25, the floor gives -2, and the second negation gives
    // 2.
    node *neg = un(ctx, EXPR_OP_NEGATE, child(n, 0), n);
    return un(ctx, EXPR_OP_NEGATE, call(ctx, EXPR_OP_FUN_FLOOR, neg, nullptr, n), n);
}

node *handle_fract(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    // Because the floor goes down for negative numbers too, the result is not negative: for -0.25
    // it is -0.25 - (-1) = 0.75.
    return sub(ctx, x, call(ctx, EXPR_OP_FUN_FLOOR, x, nullptr, n), n);
}

// Whether the constant y is a power of two with a normal reciprocal, which
// makes y * fract(x / y) exact.
bool has_exact_reciprocal(ctx_t *ctx, const node *y)
{
    if (y->hdr.kind != EXPR_KIND_CONSTANT) return false;
    for (unsigned i = 0; i < type_size(y); ++i) {
        int e;
        const double m = __builtin_frexp(ctx->desc->scalar_to_float(y->expr.u.value[i]), &e);
        // frexp gives a power of two as 0.5 * 2^e: 4 is 0.5 * 2^3, and its reciprocal is 2^(1 - 3)
        // = 0.25. The bounds on e keep 2^(1 - e) between 2^-126 and 2^127, the normal range. A
        // zero has the fraction 0 and is turned down.
        if (!(m == 0.5 || m == -0.5) || e < -126 || e > 127) return false;
    }
    return true;
}

node *handle_mod(ctx_t *ctx, node *n)
{
    node *x = child(n, 0), *y = child(n, 1);
    node *q = bin(ctx, x, EXPR_OP_DIV, y, n);
    // For 10.5 mod 4 the quotient is 2.625, its fraction 0.625, and 4 * 0.625 = 2.5.
    if (has_exact_reciprocal(ctx, y)) return bin(ctx, y, EXPR_OP_MUL, call(ctx, EXPR_OP_FUN_FRACT, q, nullptr, n), n);
    // Otherwise r = x - y * floor(x / y). The quotient, a product with a
    // rounded reciprocal, may lie just below a whole k where x / y is k or a
    // little more; r then comes out as y, or a little beyond it, and one y is
    // taken off again: where r >= y for a positive constant y, r <= y for a
    // negative one, (r - y) * y >= 0 for a run-time one. For whole x and y the
    // product and the difference are exact, and every |x| below 2^23 gives the
    // exact remainder.
    node *r = sub(ctx, x, bin(ctx, y, EXPR_OP_MUL, call(ctx, EXPR_OP_FUN_FLOOR, q, nullptr, n), n), n);
    if (r == nullptr) return nullptr;
    node *beyond;
    // Reading one component is enough, because the dispatch has already split a vector mod. A c of
    // 0 stands for a y that is not constant and leads to the run-time test.
    const float c = y->hdr.kind == EXPR_KIND_CONSTANT ? ctx->desc->scalar_to_float(y->expr.u.value[0]) : 0.0f;
    if (c > 0.0f) {
        beyond = bin(ctx, r, EXPR_OP_GE, y, n);
    } else if (c < 0.0f) {
        beyond = bin(ctx, r, EXPR_OP_LE, y, n);
    } else {
        beyond = bin(ctx, bin(ctx, sub(ctx, r, y, n), EXPR_OP_MUL, y, n), EXPR_OP_GE, fconst(ctx, 0.0f, n), n);
    }
    // The comparison yields 1.0 or 0.0, so y * beyond is either y or 0 and no select is needed.
    // For 6 mod 3 with a quotient just below 2 the floor is 1, r is 6 - 3 = 3, and taking off 3
    // gives 0.
    return sub(ctx, r, bin(ctx, y, EXPR_OP_MUL, beyond, n), n);
}

node *handle_sqrt(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    // 1 / inversesqrt(x) alone may miss a whole root by an ulp (6.9999995 for
    // 49). x * inversesqrt(x) errs by as much on the other side, so their mean
    // is within an ulp and exact at squares. The product takes the reciprocal
    // root kept within the positive finite floats, so that a zero or infinite x
    // gives a product of x itself (not 0 * inf), and the mean stays x.
    node *r = call(ctx, EXPR_OP_FUN_INVERSESQRT, x, nullptr, n);
    // handle_div recognises the constant 1 and returns the bare reciprocal of r, so no
    // multiplication is added here.
    node *s = bin(ctx, fconst(ctx, 1.0f, n), EXPR_OP_DIV, r, n);
    // For x = 0, r is infinite and is cut to FLT_MAX: s is 0 and p is 0 * FLT_MAX = 0. For an
    // infinite x, r is 0 and is raised to FLT_MIN: s and p are both infinite. The mean is x in
    // both cases.
    node *finite_r = call(ctx, EXPR_OP_FUN_MIN, call(ctx, EXPR_OP_FUN_MAX, r, fconst(ctx, FLT_MIN, n), n),
                          fconst(ctx, FLT_MAX, n), n);
    node *p = bin(ctx, x, EXPR_OP_MUL, finite_r, n);
    // Adding before halving cannot overflow for a finite x, since the root of the largest float is
    // only about 1.8e19.
    return bin(ctx, bin(ctx, s, EXPR_OP_ADD, p, n), EXPR_OP_MUL, fconst(ctx, 0.5f, n), n);
}

node *handle_trunc(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    // A floor is already a whole number, so it is returned as it stands instead of being wrapped
    // in three more operations.
    if (x->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && x->expr.operation == EXPR_OP_FUN_FLOOR) return x;
    node *ab = call(ctx, EXPR_OP_FUN_ABS, x, nullptr, x);
    // The floor is taken of the magnitude and the sign put back, which rounds toward zero: -2.7
    // becomes -1 * floor(2.7) = -2. For x = 0 the sign is 0 and so is the result.
    return bin(ctx, call(ctx, EXPR_OP_FUN_SIGN, x, nullptr, n), EXPR_OP_MUL, call(ctx, EXPR_OP_FUN_FLOOR, ab, nullptr, n),
               n);
}

node *handle_dot(ctx_t *ctx, node *n)
{
    node *a = child(n, 0), *b = child(n, 1);
    // The width comes from the operand, because the result n is a scalar.
    unsigned k = vec_size(a);
    node *p[4] = {};
    for (unsigned i = 0; i < k && i < 4; ++i) {
        p[i] = bin(ctx, scalar_of(ctx, a, i), EXPR_OP_MUL, scalar_of(ctx, b, i), n);
        if (p[i] == nullptr) return nullptr;
    }
    switch (k) {
    case 1: return p[0];
    case 2: return bin(ctx, p[0], EXPR_OP_ADD, p[1], n);
    case 3: return bin(ctx, bin(ctx, p[0], EXPR_OP_ADD, p[1], n), EXPR_OP_ADD, p[2], n);
    default:
        // Adding in pairs lets the two inner sums be computed independently, so four products need
        // two levels of additions instead of three.
        return bin(ctx, bin(ctx, p[0], EXPR_OP_ADD, p[1], n), EXPR_OP_ADD, bin(ctx, p[2], EXPR_OP_ADD, p[3], n), n);
    }
}

node *handle_length(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    // The length of a scalar is its magnitude, exactly; the square root, a
    // reciprocal of a reciprocal square root, gave 6.9999995 for 7.
    if (type_size(x) == 1) return call(ctx, EXPR_OP_FUN_ABS, x, nullptr, n);
    // For (3, 4) the dot product is 9 + 16 = 25 and the root 5.
    return call(ctx, EXPR_OP_FUN_SQRT, call(ctx, EXPR_OP_FUN_DOT, x, x, n), nullptr, n);
}

node *handle_normalize(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    node *d = _essl_new_builtin_function_call_expression(ctx->pool, EXPR_OP_FUN_DOT, x, x, nullptr);
    if (d == nullptr) return nullptr;
    _essl_ensure_compatible_node(d, n);
    // The dot product is a single number although n is a vector, so its type is set by hand before
    // it is lowered. The scalar reciprocal root made from it is then broadcast by the
    // multiplication at the end.
    d->hdr.type = get_scalar_type(ctx, n->hdr.type);
    if (d->hdr.type == nullptr) return nullptr;
    d = voragx_preschedule_single_node(ctx, d);
    if (d == nullptr) return nullptr;
    node *r = call(ctx, EXPR_OP_FUN_INVERSESQRT, d, nullptr, d);
    return bin(ctx, x, EXPR_OP_MUL, r, n);
}

node *handle_all_any(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    // On values of 0.0 and 1.0 the maximum is 1 if at least one component is set, and the minimum
    // is 1 if all of them are.
    expression_operator f = n->expr.operation == EXPR_OP_FUN_ANY ? EXPR_OP_FUN_MAX : EXPR_OP_FUN_MIN;
    unsigned k = vec_size(x);
    // Components 0 and 1 are read without a check of the width, so x must be a vector of at least
    // two components.
    node *r = call(ctx, f, scalar_of(ctx, x, 0), scalar_of(ctx, x, 1), n);
    if (k == 3) return call(ctx, f, r, scalar_of(ctx, x, 2), n);
    if (k == 4) return call(ctx, f, r, call(ctx, f, scalar_of(ctx, x, 2), scalar_of(ctx, x, 3), n), n);
    return r;
}

// A whole exponent from 0 to 29; the range is checked before any conversion.
essl_bool is_suitable_pow_exp(ctx_t *ctx, node *b)
{
    if (b->hdr.kind != EXPR_KIND_CONSTANT || type_size(b) != 1) return ESSL_FALSE;
    float v = ctx->desc->scalar_to_float(b->expr.u.value[0]);
    // Written as a negated range test so that a NaN, which fails both comparisons, is turned down
    // too.
    if (!(v >= 0.0f && v <= 29.0f)) return ESSL_FALSE;
    return static_cast<float>(static_cast<int>(v)) == v;
}

// Raises x to the power y by repeated squaring. For y = 5 it squares x, squares again to get x^4,
// and multiplies by the x kept for the odd bit: three products. The largest exponent let through,
// 29, takes seven.
node *integer_pow(ctx_t *ctx, node *x, int y, node *compatible_node)
{
    assert(y >= 0 && "y >= 0");
    if (x == nullptr) return nullptr;
    // Only the outermost call can meet 0, since halving a y of 2 or more gives at least 1. The
    // result is 1 whatever x is.
    if (y == 0) return fin(ctx, create_float_constant(ctx, 1.0f, type_size(x)), compatible_node);
    if (y == 1) return x;
    node *s = bin(ctx, x, EXPR_OP_MUL, x, compatible_node);
    node *p = integer_pow(ctx, s, y >> 1, compatible_node);
    if ((y & 1) == 0) return p;
    return bin(ctx, x, EXPR_OP_MUL, p, compatible_node);
}

node *handle_pow(ctx_t *ctx, node *n)
{
    node *x = child(n, 0), *y = child(n, 1);
    // Small whole exponents are done by multiplication, so pow(-2, 3) gives -8. The general route
    // below goes through log2, which has no value for a negative x.
    if (is_suitable_pow_exp(ctx, y)) {
        float v = ctx->desc->scalar_to_float(y->expr.u.value[0]);
        return integer_pow(ctx, x, static_cast<int>(v), n);
    }
    node *l = call(ctx, EXPR_OP_FUN_LOG2, x, nullptr, n);
    return call(ctx, EXPR_OP_FUN_EXP2, bin(ctx, l, EXPR_OP_MUL, y, n), nullptr, n);
}

node *handle_exp2(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    // The value goes through fixed point: x is converted first, and FIXED_EXP2 takes the converted
    // number. The two nodes skip the dispatch, which has no rule for them and would hand them back
    // unchanged.
    node *fx = _essl_new_builtin_function_call_expression(ctx->pool, EXPR_OP_FUN_VORAGX_FLOAT_TO_FIXED, x, nullptr, nullptr);
    if (fx == nullptr) return nullptr;
    _essl_ensure_compatible_node(fx, x);
    node *e = _essl_new_builtin_function_call_expression(ctx->pool, EXPR_OP_FUN_VORAGX_FIXED_EXP2, fx, nullptr, nullptr);
    if (e == nullptr) return nullptr;
    _essl_ensure_compatible_node(e, n);
    if (!ctx->opts->voragx_exp2_workaround) return e;
    // The condition x + 1 is zero only for x = -1, and a zero condition selects the last operand:
    // the constant 0.5, which is 2^-1. Other inputs keep the computed value e.
    node *c = bin(ctx, x, EXPR_OP_ADD, fconst(ctx, 1.0f, n), n);
    return csel(ctx, c, e, fconst(ctx, 0.5f, n), n);
}

node *handle_log2(ctx_t *ctx, node *n)
{
    // The reverse order of handle_exp2: the logarithm is produced in fixed point, and a second
    // node turns it into a float.
    node *l = _essl_new_builtin_function_call_expression(ctx->pool, EXPR_OP_FUN_VORAGX_LOG2_FIXED, child(n, 0), nullptr,
                                                         nullptr);
    if (l == nullptr) return nullptr;
    _essl_ensure_compatible_node(l, n);
    node *f = _essl_new_builtin_function_call_expression(ctx->pool, EXPR_OP_FUN_VORAGX_FIXED_TO_FLOAT, l, nullptr, nullptr);
    if (f == nullptr) return nullptr;
    _essl_ensure_compatible_node(f, l);
    return f;
}

// ---- 2. Comparisons ----

node *handle_comparison(ctx_t *ctx, node *n)
{
    // Leaves only LT and GE on scalars. LE and GT swap their operands, EQ is the minimum of two
    // GE, and NE the maximum of two LT. For 2 == 3 the tests 3 >= 2 and 2 >= 3 give 1 and 0, so
    // the result is 0.
    node *a = child(n, 0), *b = child(n, 1);
    if (n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL) {
        expression_operator op = EXPR_OP_UNKNOWN;
        switch (n->expr.operation) {
        case EXPR_OP_FUN_LESSTHAN: op = EXPR_OP_LT; break;
        case EXPR_OP_FUN_LESSTHANEQUAL: op = EXPR_OP_LE; break;
        case EXPR_OP_FUN_EQUAL: op = EXPR_OP_EQ; break;
        case EXPR_OP_FUN_NOTEQUAL: op = EXPR_OP_NE; break;
        case EXPR_OP_FUN_GREATERTHANEQUAL: op = EXPR_OP_GE; break;
        case EXPR_OP_FUN_GREATERTHAN: op = EXPR_OP_GT; break;
        default: assert(0 && "not a comparison"); return n;
        }
        // The function forms are rewritten as operators and sent through the dispatch again, so
        // the rules below exist once for both.
        return bin(ctx, a, op, b, n);
    }
    // The operand decides, not the result: comparing two vectors with EQ gives a single truth
    // value, so the width of n would not show that they are vectors.
    const bool scalar = vec_size(a) <= 1;
    node *res = nullptr;
    switch (n->expr.operation) {
    case EXPR_OP_LE: res = bin(ctx, b, EXPR_OP_GE, a, n); break;
    case EXPR_OP_GT: res = bin(ctx, b, EXPR_OP_LT, a, n); break;
    case EXPR_OP_EQ:
        if (scalar) {
            res = call(ctx, EXPR_OP_FUN_MIN, bin(ctx, b, EXPR_OP_GE, a, n), bin(ctx, a, EXPR_OP_GE, b, n), n);
        } else {
            // The inner EQUAL is made compatible with a, the vector, so that it is split into one
            // comparison per component. ALL then joins them into the scalar n.
            return call(ctx, EXPR_OP_FUN_ALL, call(ctx, EXPR_OP_FUN_EQUAL, a, b, a), nullptr, n);
        }
        break;
    case EXPR_OP_NE:
        if (scalar) {
            res = call(ctx, EXPR_OP_FUN_MAX, bin(ctx, a, EXPR_OP_LT, b, n), bin(ctx, b, EXPR_OP_LT, a, n), n);
        } else {
            return call(ctx, EXPR_OP_FUN_ANY, call(ctx, EXPR_OP_FUN_NOTEQUAL, a, b, a), nullptr, n);
        }
        break;
    default:
        if (vec_size(n) > 1) return nullptr;  // the dispatch splits vector LT and GE before
        return n;
    }
    return res;
}

// ---- 3. Type conversion ----

node *handle_type_convert(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    type_basic s = x->hdr.type->basic_type, t = n->hdr.type->basic_type;
    if (t == TYPE_BOOL && (s == TYPE_FLOAT || s == TYPE_INT)) {
        // The zero is a float constant for integer sources as well, since whole numbers are held
        // as floats. It is as wide as x, so the comparison can be split component by component.
        node *z = create_float_constant(ctx, 0.0f, vec_size(x));
        if (z == nullptr) return nullptr;
        z->hdr.source_offset = n->hdr.source_offset;
        return call(ctx, EXPR_OP_FUN_NOTEQUAL, x, z, n);
    }
    // An int is held as a float with a whole value, so the conversion only has to drop the
    // fraction.
    if (s == TYPE_FLOAT && t == TYPE_INT) return call(ctx, EXPR_OP_FUN_TRUNC, x, nullptr, n);
    // A whole number has no sign of its own, but one held as a float may be
    // -0.0 (-i of 0, int(-0.5)); converted, it is +0.0, which x + 0.0 makes it.
    if (s == TYPE_INT && t == TYPE_FLOAT) {
        node *z = create_float_constant(ctx, 0.0f, vec_size(x));
        if (z == nullptr) return nullptr;
        z->hdr.source_offset = n->hdr.source_offset;
        return bin(ctx, x, EXPR_OP_ADD, voragx_preschedule_single_node(ctx, z), n);
    }
    // The remaining conversions need no operation: a bool is already 0.0 or 1.0. The operand keeps
    // its own type here, a case that fin_component has to allow for.
    return x;
}

// ---- 4. Trigonometry ----

node *handle_sin(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    // For x = 4, A is 1.273, B is 1.773 and k is 1, which leaves J = 0.273. The polynomial gives
    // sin(0.273 pi), about 0.757, and because k is odd the result is negated to -0.757.
    node *A = bin(ctx, x, EXPR_OP_MUL, fconst(ctx, from_bits(INV_PI_BITS), n), n);
    node *B = bin(ctx, A, EXPR_OP_ADD, fconst(ctx, 0.5f, n), n);
    // x / pi = k + J with k = floor(B) whole, and sin(x) = (-1)^k sin(pi J). The
    // sign is taken from the parity of that same k (half of k, less its floor,
    // is 0 or 0.5 exactly): a second reduction of x by 2 pi rounds on its own
    // and near an odd multiple of pi/2 picked the other side (sin(pi/2) was -1).
    node *k = call(ctx, EXPR_OP_FUN_FLOOR, B, nullptr, n);
    node *C = bin(ctx, k, EXPR_OP_MUL, fconst(ctx, 0.5f, n), n);
    node *E = sub(ctx, C, call(ctx, EXPR_OP_FUN_FLOOR, C, nullptr, n), n);
    // The next three steps move the parity away from the border of the sign test. An even k has E
    // = 0 and ends with I = 0.25; an odd k has E = 0.5 and ends with I = -0.25.
    node *F = bin(ctx, E, EXPR_OP_ADD, fconst(ctx, -0.25f, n), n);
    node *H = sub(ctx, F, call(ctx, EXPR_OP_FUN_FLOOR, F, nullptr, n), n);
    node *I = bin(ctx, H, EXPR_OP_ADD, fconst(ctx, -0.5f, n), n);
    // J is what is left of x / pi after the nearest whole number is taken off. It stays within
    // about half a unit of 0, the range that the polynomial has to cover.
    node *J = sub(ctx, A, k, n);
    node *K = bin(ctx, J, EXPR_OP_MUL, J, n);
    node *P = J;
    node *acc = bin(ctx, fconst(ctx, from_bits(SIN_COEFF_BITS[0]), n), EXPR_OP_MUL, J, n);
    for (int i = 1; i < 4; ++i) {
        // P steps through J^3, J^5 and J^7, because K is J squared. One more multiplication per
        // term is enough for the next power.
        P = bin(ctx, P, EXPR_OP_MUL, K, n);
        node *term = bin(ctx, fconst(ctx, from_bits(SIN_COEFF_BITS[i]), n), EXPR_OP_MUL, P, n);
        acc = bin(ctx, term, EXPR_OP_ADD, acc, n);
    }
    if (acc == nullptr || I == nullptr) return nullptr;
    node *c = bin(ctx, I, EXPR_OP_LT, fconst(ctx, 0.0f, n), n);
    return csel(ctx, c, un(ctx, EXPR_OP_NEGATE, acc, n), acc, n);
}

// Builds atan(u / v), or atan(u) when v is null. It works on magnitudes first, then puts the angle
// into the right quadrant from the signs of v and u.
node *create_atan_approximation(ctx_t *ctx, node *u, node *v, node *ref)
{
    node *au = call(ctx, EXPR_OP_FUN_ABS, u, nullptr, ref);
    node *av, *hi, *lo;
    if (v != nullptr) {
        av = call(ctx, EXPR_OP_FUN_ABS, v, nullptr, ref);
    } else {
        av = fconst(ctx, 1.0f, ref);
    }
    hi = call(ctx, EXPR_OP_FUN_MAX, au, av, ref);
    lo = call(ctx, EXPR_OP_FUN_MIN, au, av, ref);
    // Dividing the smaller magnitude by the larger keeps t between 0 and 1 for inputs of any size,
    // with RCC of hi serving as 1 / hi.
    node *t = bin(ctx, lo, EXPR_OP_MUL, call(ctx, EXPR_OP_FUN_RCC, hi, nullptr, ref), ref);
    node *t2 = bin(ctx, t, EXPR_OP_MUL, t, ref);
    node *P = t;
    node *acc = bin(ctx, fconst(ctx, from_bits(ATAN_COEFF_BITS[0]), ref), EXPR_OP_MUL, t, ref);
    for (int i = 1; i < 6; ++i) {
        P = bin(ctx, P, EXPR_OP_MUL, t2, ref);
        node *term = bin(ctx, fconst(ctx, from_bits(ATAN_COEFF_BITS[i]), ref), EXPR_OP_MUL, P, ref);
        acc = bin(ctx, term, EXPR_OP_ADD, acc, ref);
    }
    if (acc == nullptr) return nullptr;
    // When |u| is the larger one, t is the inverted ratio and the angle is pi/2 less the sum. For
    // atan(2), t is 0.5, the sum about 0.464 and the result about 1.107.
    node *r = csel(ctx, bin(ctx, av, EXPR_OP_LT, au, ref), sub(ctx, fconst(ctx, from_bits(PI_HALF_BITS), ref), acc, ref),
                   acc, ref);
    // With two arguments the sides are taken from the signs of u and v, zeros
    // included, as 1/u and 1/v keep them (1/-0.0 is -inf): atan(-0.0, -1.0) is
    // -pi and atan(0.0, -0.0) pi, where u < 0.0 and v < 0.0 gave pi and 0.
    node *su = u, *sv = v;
    if (v != nullptr) {
        su = call(ctx, EXPR_OP_FUN_RCP, u, nullptr, ref);
        sv = call(ctx, EXPR_OP_FUN_RCP, v, nullptr, ref);
        // A negative v mirrors the angle to the other side of the vertical axis: u = 1 and v = -1
        // give pi/4 first, then pi - pi/4 = 3 pi/4. The sign of u is applied after this, so the
        // order of the two selects matters.
        r = csel(ctx, bin(ctx, sv, EXPR_OP_LT, fconst(ctx, 0.0f, ref), ref),
                 sub(ctx, fconst(ctx, from_bits(PI_BITS), ref), r, ref), r, ref);
    }
    if (r == nullptr || su == nullptr) return nullptr;
    return csel(ctx, bin(ctx, su, EXPR_OP_LT, fconst(ctx, 0.0f, ref), ref), un(ctx, EXPR_OP_NEGATE, r, ref), r, ref);
}

node *handle_trig(ctx_t *ctx, node *n)
{
    node *x = child(n, 0);
    switch (n->expr.operation) {
    case EXPR_OP_FUN_COS:
        // The cosine is the sine a quarter turn ahead, so it shares the reduction and the
        // polynomial of handle_sin.
        return call(ctx, EXPR_OP_FUN_SIN, bin(ctx, x, EXPR_OP_ADD, fconst(ctx, from_bits(PI_HALF_BITS), n), n), nullptr, n);
    case EXPR_OP_FUN_TAN:
        return bin(ctx, call(ctx, EXPR_OP_FUN_SIN, x, nullptr, n), EXPR_OP_DIV, call(ctx, EXPR_OP_FUN_COS, x, nullptr, n),
                   n);
    case EXPR_OP_FUN_ASIN: {
        // An angle whose sine is x has the cosine sqrt(1 - x * x), so the two-argument arctangent
        // finds it. For x = 1 the second argument is 0 and the result is pi/2.
        node *s = call(ctx, EXPR_OP_FUN_SQRT, sub(ctx, fconst(ctx, 1.0f, n), bin(ctx, x, EXPR_OP_MUL, x, n), n), nullptr, n);
        return call(ctx, EXPR_OP_FUN_ATAN, x, s, n);
    }
    case EXPR_OP_FUN_ACOS: {
        // The same pair as for the arcsine, with the arguments exchanged. For x = -1 it asks for
        // the angle of (0, -1), which is pi, so results run from 0 to pi.
        node *s = call(ctx, EXPR_OP_FUN_SQRT, sub(ctx, fconst(ctx, 1.0f, n), bin(ctx, x, EXPR_OP_MUL, x, n), n), nullptr, n);
        return call(ctx, EXPR_OP_FUN_ATAN, s, x, n);
    }
    case EXPR_OP_FUN_ATAN:
        if (_essl_node_get_n_children(n) == 1) return create_atan_approximation(ctx, x, nullptr, n);
        assert(_essl_node_get_n_children(n) == 2);
        return create_atan_approximation(ctx, x, child(n, 1), n);
    default: return handle_sin(ctx, n);
    }
}

// ---- Scalarisation ----

// Makes component c of the split vector node n compatible with its reference
// operand and lowers it. A float n keeps float components: an operand of
// another type (an int or bool vector converted to float, which makes no node
// or one whose first operand is the int) would make a square root, a mod or a
// conversion to int of the component take it for an int.
node *fin_component(ctx_t *ctx, node *c, const node *ref, const node *n)
{
    if (c == nullptr) return nullptr;
    _essl_ensure_compatible_node(c, ref);
    if (n->hdr.type->basic_type == TYPE_FLOAT && c->hdr.type->basic_type != TYPE_FLOAT) {
        c->hdr.type = get_scalar_type(ctx, n->hdr.type);
        if (c->hdr.type == nullptr) return nullptr;
    }
    return voragx_preschedule_single_node(ctx, c);
}

// Applies a unary operation to each component and gathers the results in a constructor. That
// constructor has one scalar child per component, the form that scalar_of relies on when it picks
// children by index.
node *handle_unary_vector_expression(ctx_t *ctx, node *n)
{
    unsigned k = vec_size(n);
    node *res = _essl_new_builtin_constructor_expression(ctx->pool, k);
    if (res == nullptr) return nullptr;
    _essl_ensure_compatible_node(res, n);
    for (unsigned i = 0; i < k; ++i) {
        node *a = scalar_of(ctx, child(n, 0), i);
        if (a == nullptr) return nullptr;
        node *c = _essl_new_unary_expression(ctx->pool, n->expr.operation, a);
        if (c == nullptr) return nullptr;
        // The operator's extra data is copied to each component's node, since a newly made node
        // has only the operator and its operand.
        c->expr.u = n->expr.u;
        c = fin_component(ctx, c, a, n);
        if (c == nullptr) return nullptr;
        _essl_node_set_child(res, i, c);
    }
    return voragx_preschedule_single_node(ctx, res);
}

// Component i of an operand of a split operation: scalars are broadcast.
node *split_operand(ctx_t *ctx, node *a, unsigned i, bool always)
{
    // The flag is set for operations with one operand, whose component is then always taken. With
    // several operands, a scalar beside a vector is reused as it is for every component.
    if (!always && vec_size(a) < 2) return a;
    return scalar_of(ctx, a, i);
}

// Splits an operation of up to three operands into scalar ones. ref_op names the operand whose
// type the components follow: a select passes 1, because operand 0 is the condition and not a
// value.
node *split_generic(ctx_t *ctx, node *n, unsigned n_ops, unsigned ref_op)
{
    unsigned k = vec_size(n);
    node *res = _essl_new_builtin_constructor_expression(ctx->pool, k);
    if (res == nullptr) return nullptr;
    _essl_ensure_compatible_node(res, n);
    for (unsigned i = 0; i < k; ++i) {
        node *ops[3] = {};
        for (unsigned j = 0; j < n_ops; ++j) {
            ops[j] = split_operand(ctx, child(n, j), i, n_ops == 1);
            if (ops[j] == nullptr) return nullptr;
        }
        node *c;
        if (n->hdr.kind == EXPR_KIND_BINARY) {
            c = _essl_new_binary_expression(ctx->pool, ops[0], n->expr.operation, ops[1]);
        } else if (n->hdr.kind == EXPR_KIND_TERNARY) {
            c = _essl_new_ternary_expression(ctx->pool, n->expr.operation, ops[0], ops[1], ops[2]);
        } else {
            // Slots beyond n_ops are still null from the initialisation, so calls with one or two
            // operands get the right number.
            c = _essl_new_builtin_function_call_expression(ctx->pool, n->expr.operation, ops[0], ops[1], ops[2]);
        }
        c = fin_component(ctx, c, ops[ref_op], n);
        if (c == nullptr) return nullptr;
        _essl_node_set_child(res, i, c);
    }
    return voragx_preschedule_single_node(ctx, res);
}

node *handle_vector_builtin_function(ctx_t *ctx, node *n) { return split_generic(ctx, n, _essl_node_get_n_children(n), 0); }

// The table is indexed by the distance from EXPR_OP_FUN_TEXTURE1D, so its order must follow that
// of the operators. Some names stand in it more than once, because several operators share a name.
const char *texture_function_name(expression_operator op)
{
    static const char *const names[] = {
        "texture1D", "texture1DProj", "texture1DLod", "texture1DProjLod", "texture2D", "texture2DProj",
        "texture2DProj", "texture2DLod", "texture2DProjLod", "texture2DProjLod", "texture3D", "texture3DProj",
        "texture3DLod", "texture3DProjLod", "textureCube", "textureCubeLod", "shadow2D", "shadow2DProj",
        "shadow2DLod", "shadow2DProjLod", "texture2D", "texture2DProj", "texture2DProj", "texture2DLodEXT",
        "texture2DProjLodEXT", "texture2DProjLodEXT", "textureCubeLodEXT", "texture2DGradEXT",
        "texture2DProjGradEXT", "texture2DProjGradEXT", "textureCubeGradEXT"};
    unsigned i = static_cast<unsigned>(op) - EXPR_OP_FUN_TEXTURE1D;
    // An operator below the first one wraps round to a huge unsigned number, so this single
    // comparison catches both ends of the range.
    return i < sizeof names / sizeof names[0] ? names[i] : "texture";
}

node *handle_swizzle(ctx_t *ctx, node *n)
{
    node *a = child(n, 0);
    const swizzle_pattern &swz = n->expr.u.swizzle;
    unsigned k = type_size(n);
    // A wide swizzle becomes a constructor of single components. An undefined index, below 0,
    // yields a value that does not matter, which the dispatch replaces by 0.0.
    if (k >= 2) {
        node *res = _essl_new_builtin_constructor_expression(ctx->pool, k);
        if (res == nullptr) return nullptr;
        _essl_ensure_compatible_node(res, n);
        for (unsigned i = 0; i < k; ++i) {
            node *c = swz.indices[i] < 0 ? fin(ctx, _essl_new_dont_care_expression(ctx->pool, get_scalar_type(ctx, n->hdr.type)), a)
                                         : scalar_of(ctx, a, static_cast<unsigned>(swz.indices[i]));
            if (c == nullptr) return nullptr;
            _essl_node_set_child(res, i, c);
        }
        return voragx_preschedule_single_node(ctx, res);
    }
    if (swz.indices[0] < 0 && swz.indices[1] < 0 && swz.indices[2] < 0 && swz.indices[3] < 0) {
        return fin(ctx, _essl_new_dont_care_expression(ctx->pool, n->hdr.type), n);
    }
    if (a->hdr.kind == EXPR_KIND_BUILTIN_CONSTRUCTOR) {
        assert(swz.indices[0] >= 0 && swz.indices[0] < static_cast<int>(_essl_node_get_n_children(a)));
        // The operand is already split, so the swizzle disappears and the chosen child takes its
        // place.
        return child(a, static_cast<unsigned>(swz.indices[0]));
    }
    if (swz.indices[0] == 0 && type_size(a) == 1) return a;
    if (a->hdr.kind == EXPR_KIND_CONSTANT) {
        assert(swz.indices[0] >= 0 && swz.indices[0] < static_cast<int>(type_size(a)));
        node *c = _essl_new_constant_expression(ctx->pool, 1);
        if (c == nullptr) return nullptr;
        c->expr.u.value[0] = a->expr.u.value[swz.indices[0]];
        return fin(ctx, c, n);
    }
    if (a->hdr.kind == EXPR_KIND_DONT_CARE) return fin(ctx, _essl_new_dont_care_expression(ctx->pool, n->hdr.type), n);
    // process_node_w leaves texture operations whole, so one with a vector result is noticed here,
    // when a component is taken from it.
    if (_essl_node_is_texture_operation(a)) {
        (void)_essl_error(ctx->error_context, ERR_LP_UNDEFINED_IDENTIFIER, a->hdr.source_offset,
                          "Function '%s' not supported on target\n", texture_function_name(a->expr.operation));
        return nullptr;
    }
    // A vector operand is expected to be a constructor or a constant by now. That holds only
    // because operands are rewritten before the nodes that use them.
    assert(0 && "uh-oh, wayward swizzle");
    return nullptr;
}

node *handle_builtin_constructor(ctx_t *ctx, node *n)
{
    unsigned out_n = type_size(n);
    unsigned nc = _essl_node_get_n_children(n);
    // With a child for each component there is nothing to flatten. This also ends the recursion
    // for the rules that build such a constructor and pass it through the dispatch.
    if (nc >= out_n) return n;
    assert(n->hdr.type->basic_type != TYPE_MATRIX_OF);
    node *res = _essl_new_builtin_constructor_expression(ctx->pool, out_n);
    if (res == nullptr) return nullptr;
    _essl_ensure_compatible_node(res, n);
    unsigned out_idx = 0;
    for (unsigned i = 0; i < nc; ++i) {
        node *c = child(n, i);
        unsigned cs = type_size(c);
        // Flattens the operands in order: vec4(v, x, y) with a two-component v becomes v.x, v.y,
        // x, y. The sizes must add up to the width of the result, so a vector made from one scalar
        // has to be expanded before this pass.
        for (unsigned j = 0; j < cs; ++j) {
            node *s = cs == 1 ? c : scalar_of(ctx, c, j);
            if (s == nullptr) return nullptr;
            assert(out_idx < out_n);
            _essl_node_set_child(res, out_idx++, s);
        }
    }
    assert(out_idx == out_n && "out_idx == out_n");
    return voragx_preschedule_single_node(ctx, res);
}

node *handle_vector_combine(ctx_t *ctx, node *n)
{
    unsigned k = vec_size(n);
    node *res = _essl_new_builtin_constructor_expression(ctx->pool, k);
    if (res == nullptr) return nullptr;
    _essl_ensure_compatible_node(res, n);
    for (unsigned i = 0; i < k; ++i) {
        assert(n->expr.u.combiner.mask[i] != -1);
        // The mask tells which operand supplies component i, and it is taken from the same
        // position there. A mask of 0, 1, 0, 1 gives a.x, b.y, a.z, b.w.
        node *c = scalar_of(ctx, child(n, static_cast<unsigned>(n->expr.u.combiner.mask[i])), i);
        if (c == nullptr) return nullptr;
        _essl_node_set_child(res, i, c);
    }
    return voragx_preschedule_single_node(ctx, res);
}

// Makes the condition of a select. The bool type is set explicitly, after the node was made
// compatible with ref, because ref has the type of the selected values.
node *bool_lt(ctx_t *ctx, node *a, node *b, const node *ref)
{
    node *lt = _essl_new_binary_expression(ctx->pool, a, EXPR_OP_LT, b);
    if (lt == nullptr) return nullptr;
    _essl_ensure_compatible_node(lt, ref);
    lt->hdr.type = _essl_get_type_with_default_size_for_target(ctx->typestor_ctx, TYPE_BOOL, 1, ctx->desc);
    return voragx_preschedule_single_node(ctx, lt);
}

// The constant takes over the type of the index k, so that both sides of the comparison agree.
node *index_const(ctx_t *ctx, int v, node *k)
{
    node *c = create_int_constant(ctx, v, 1);
    if (c != nullptr) c->hdr.type = k->hdr.type;
    return c;
}

node *handle_subvector_access(ctx_t *ctx, node *n)
{
    node *v = child(n, 0), *k = child(n, 1);
    unsigned sz = vec_size(v);
    assert(sz > 1);
    // Picks v[k] with at most three selects. For k = 2 of four, 0 < 2 gives v[1], 2 < 2 fails and
    // gives v[2], and 1 < 2 then chooses the latter. An index below 0 reads the first component,
    // one beyond the end the last.
    node *xy = csel(ctx, bool_lt(ctx, index_const(ctx, 0, k), k, n), scalar_of(ctx, v, 1), scalar_of(ctx, v, 0), n);
    if (sz == 2) return xy;
    node *zw = sz == 3 ? scalar_of(ctx, v, 2)
                       : csel(ctx, bool_lt(ctx, index_const(ctx, 2, k), k, n), scalar_of(ctx, v, 3), scalar_of(ctx, v, 2), n);
    return csel(ctx, bool_lt(ctx, index_const(ctx, 1, k), k, n), zw, xy, n);
}

node *handle_subvector_update(ctx_t *ctx, node *n)
{
    node *k = child(n, 0), *s = child(n, 1), *v = child(n, 2);
    unsigned sz = vec_size(v);
    node *res = _essl_new_builtin_constructor_expression(ctx->pool, sz);
    if (res == nullptr) return nullptr;
    _essl_ensure_compatible_node(res, n);
    node *kj = k;
    for (unsigned j = 0; j < sz; ++j) {
        // kj is k - j, used directly as the condition: it is zero at the addressed component
        // alone, which then takes s, while the others keep v. For k = 2 it runs 2, 1, 0, -1. With
        // k out of range the vector stays unchanged.
        node *c = _essl_new_ternary_expression(ctx->pool, EXPR_OP_CONDITIONAL_SELECT, kj, scalar_of(ctx, v, j), s);
        if (c == nullptr || _essl_node_get_child(c, 1) == nullptr) return nullptr;
        _essl_ensure_compatible_node(c, n);
        c->hdr.type = s->hdr.type;
        c = voragx_preschedule_single_node(ctx, c);
        if (c == nullptr) return nullptr;
        _essl_node_set_child(res, j, c);
        if (j + 1 < sz) {
            // The countdown adds a float constant to the index, which works because whole numbers
            // are held as floats.
            kj = bin(ctx, kj, EXPR_OP_ADD, fconst(ctx, -1.0f, kj), kj);
            if (kj == nullptr) return nullptr;
        }
    }
    return voragx_preschedule_single_node(ctx, res);
}

// ---- Memory accesses ----

int wrap14(int v)
{
    // Keeps the low 14 bits and reads them as a signed number from -8192 to 8191. So 8191 + 1
    // becomes -8192, and -1 has the bits 0x3FFF and comes back as -1.
    unsigned u = static_cast<unsigned>(v) & 0x3FFFu;
    return (u & 0x2000u) ? static_cast<int>(u) - 0x4000 : static_cast<int>(u);
}

// Walks from an address down to its variable. Constant parts add up in info->address_offset,
// run-time indices are summed in *dyn, and the variable joins info->address_symbols. The caller
// must set info->address_multiplier first, as it is a divisor here, and must start *dyn at null,
// which some addresses leave untouched.
memerr process_address(ctx_t *ctx, node *access, node_extra *info, node *address, node **dyn)
{
    address_space_kind as = access->expr.u.load_store.address_space;
    for (;;) {
        if (address == nullptr) return MEM_ERROR;
        if (address->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
            symbol_list *l = LIST_NEW(ctx->pool, symbol_list);
            if (l == nullptr) return MEM_ERROR;
            l->sym = address->expr.u.sym;
            symbol_list **tail = const_cast<symbol_list **>(&info->address_symbols);
            while (*tail != nullptr) tail = &(*tail)->next;
            *tail = l;
            *dyn = nullptr;
            return MEM_OK;
        }
        if (address->hdr.kind == EXPR_KIND_UNARY && address->expr.operation == EXPR_OP_MEMBER) {
            int member_offset;
            if (!_essl_cached_member_offset(ctx->member_offsets, ctx->desc, address->expr.u.member, as, &member_offset))
                return MEM_ERROR;
            info->address_offset = wrap14(info->address_offset + member_offset);
            address = child(address, 0);
            continue;
        }
        if (address->hdr.kind == EXPR_KIND_BINARY && address->expr.operation == EXPR_OP_INDEX) {
            node *c0 = child(address, 0), *idx = child(address, 1);
            assert(c0 != nullptr && idx != nullptr && idx->hdr.type != nullptr);
            int stride = static_cast<int>(ctx->desc->get_array_stride(ctx->desc, address->hdr.type, as));
            if (idx->hdr.kind == EXPR_KIND_CONSTANT) {
                // The product is formed in 64 bits and cut to 14 bits before the sum, so a large
                // constant index cannot overflow an int.
                long long off = static_cast<long long>(ctx->desc->scalar_to_int(idx->expr.u.value[0])) * stride;
                info->address_offset = wrap14(static_cast<int>(static_cast<unsigned long long>(off) & 0x3FFFu) +
                                              info->address_offset);
                address = c0;
                continue;
            }
            // The run-time part counts in units of address_multiplier, which the callers set to 4.
            // A stride of 4 uses the index as it is, and a stride of 16 multiplies it by 4. A
            // stride below 4 cannot be expressed.
            unsigned scale = static_cast<unsigned>(stride) / static_cast<unsigned>(info->address_multiplier);
            assert(scale > 0);
            node *term = idx;
            if (scale != 1) {
                node *sc = create_int_constant(ctx, static_cast<int>(scale), 1);
                if (sc == nullptr) return MEM_ERROR;
                _essl_ensure_compatible_node(sc, idx);
                term = _essl_new_binary_expression(ctx->pool, idx, EXPR_OP_MUL, sc);
                if (term == nullptr) return MEM_ERROR;
                _essl_ensure_compatible_node(term, idx);
            }
            // The base comes first, because reaching the variable resets *dyn to null. A term
            // stored before this call would be lost.
            if (!process_address(ctx, access, info, c0, dyn)) return MEM_ERROR;
            if (*dyn == nullptr) {
                *dyn = term;
            } else {
                node *sum = _essl_new_binary_expression(ctx->pool, *dyn, EXPR_OP_ADD, term);
                if (sum == nullptr) return MEM_ERROR;
                _essl_ensure_compatible_node(sum, idx);
                *dyn = sum;
            }
            return MEM_OK;
        }
        return MEM_OK;
    }
}

// Follows the first operand, which is the base in both member and index nodes, down to the
// variable. Returns null if the chain ends in something else.
node *root_variable(node *address)
{
    while (address != nullptr && address->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) {
        if (_essl_node_get_n_children(address) == 0) return nullptr;
        address = child(address, 0);
    }
    return address;
}

// The split load leaves the control-dependence bookkeeping; its entry leaves
// the lists at the sweep after the walk.
memerr remove_control_dependence(ctx_t *ctx, node *n)
{
    if (!n->hdr.is_control_dependent) return MEM_OK;
    return _essl_remove_control_dependent_op(ctx->cfg, n, ctx->pool);
}

// Separates the address into a constant and a run-time part, then splits a vector load into one
// scalar load per component.
node *handle_load(ctx_t *ctx, node *n)
{
    assert(n->hdr.type->basic_type != TYPE_MATRIX_OF);
    node_extra *info = _essl_create_extra_info(ctx->pool, n);
    if (info == nullptr) return nullptr;
    info->address_multiplier = 4;
    node *dyn = nullptr;
    if (_essl_node_get_n_children(n) > 0 && child(n, 0) != nullptr) {
        if (!process_address(ctx, n, info, child(n, 0), &dyn)) return nullptr;
        // The run-time part replaces the address. With a fully constant address the operand
        // becomes null, and the extra info alone says where to read.
        _essl_node_set_child(n, 0, dyn);
    }
    unsigned k = type_size(n);
    if (k == 1) return n;
    const type_specifier *old_type = n->hdr.type;
    // The load is given the scalar type before it is cloned, so that the clones are scalar. The
    // constructor that gathers them gets the old vector type back.
    n->hdr.type = get_scalar_type(ctx, old_type);
    if (n->hdr.type == nullptr) return nullptr;
    node *res = _essl_new_builtin_constructor_expression(ctx->pool, k);
    if (res == nullptr) return nullptr;
    _essl_ensure_compatible_node(res, n);
    res->hdr.type = old_type;
    for (unsigned i = 0; i < k; ++i) {
        node *c = _essl_clone_node(ctx->pool, n);
        if (c == nullptr) return nullptr;
        // Marks the clone as already rewritten. Were the walk to handle it again, process_address
        // would take the run-time part for a whole address.
        if (!_essl_ptrdict_insert(&ctx->visited, c, c)) return nullptr;
        if (n->hdr.is_control_dependent && _essl_clone_control_dependent_op(n, c, ctx->cfg, ctx->pool) == nullptr)
            return nullptr;
        node_extra *ci = _essl_create_extra_info(ctx->pool, c);
        if (ci == nullptr) return nullptr;
        *ci = *info;
        // Components lie next to each other, so a vec4 at offset 8 is read from 8, 9, 10 and 11.
        ci->address_offset = wrap14(info->address_offset + static_cast<int>(i));
        _essl_node_set_child(res, i, c);
    }
    // This has to follow the loop, because the clones take their control dependence from the entry
    // of n.
    if (!remove_control_dependence(ctx, n)) return nullptr;
    return voragx_preschedule_single_node(ctx, res);
}

node *handle_store(ctx_t *ctx, node *n)
{
    for (;;) {
        node *value = child(n, 1);
        // A vector value is wrapped in a STORE_CONSTRUCTOR of its scalars. The test for that kind
        // makes the second round leave the loop, and the dispatch has no rule that would change
        // such a node.
        if (value != nullptr && vec_size(value) >= 2 && value->hdr.kind != EXPR_KIND_VORAGX_STORE_CONSTRUCTOR) {
            unsigned k = vec_size(value);
            node *sc = _essl_new_node(ctx->pool, EXPR_KIND_VORAGX_STORE_CONSTRUCTOR, k);
            if (sc == nullptr) return nullptr;
            _essl_ensure_compatible_node(sc, value);
            for (unsigned i = 0; i < k; ++i) {
                node *c = scalar_of(ctx, value, i);
                if (c == nullptr) return nullptr;
                _essl_node_set_child(sc, i, c);
            }
            sc = voragx_preschedule_single_node(ctx, sc);
            if (sc == nullptr) return nullptr;
            _essl_node_set_child(n, 1, sc);
            continue;
        }
        break;
    }
    node *address = child(n, 0);
    if (address == nullptr) return n;
    node *var_ref = root_variable(address);
    assert(var_ref != nullptr && "var_ref != 0");
    if (var_ref == nullptr) return nullptr;
    node *dyn = nullptr;
    if (var_ref->expr.u.sym->address_space == ADDRESS_SPACE_VERTEX_VARYING) {
        assert(n->hdr.type == nullptr || n->hdr.type->basic_type != TYPE_MATRIX_OF);
        node_extra *info = _essl_create_extra_info(ctx->pool, n);
        if (info == nullptr) return nullptr;
        info->address_multiplier = 4;
        if (!process_address(ctx, n, info, address, &dyn)) return nullptr;
        if (dyn != nullptr) {
            // Outputs are addressed by register number in the word: no index at run time.
            (void)_essl_error(ctx->error_context, ERR_LP_UNDEFINED_IDENTIFIER, n->hdr.source_offset,
                              "Indexing a vertex shader output with a non-constant expression is not supported on "
                              "target\n");
            return nullptr;
        }
        // The whole location is now in the extra info, so the address operand is dropped.
        _essl_node_set_child(n, 0, nullptr);
        return n;
    }
    // The reference is cloned because the address info is attached to it. Another access may use
    // the same node with a different offset.
    node *clone = _essl_clone_node(ctx->pool, var_ref);
    if (clone == nullptr) return nullptr;
    node_extra *ci = _essl_create_extra_info(ctx->pool, clone);
    if (ci == nullptr) return nullptr;
    ci->address_multiplier = 4;
    if (!process_address(ctx, n, ci, address, &dyn)) return nullptr;
    node *addr = clone;
    if (dyn != nullptr) {
        addr = _essl_new_binary_expression(ctx->pool, clone, EXPR_OP_ADD, dyn);
        if (addr == nullptr) return nullptr;
        _essl_ensure_compatible_node(addr, dyn);
    }
    _essl_node_set_child(n, 0, addr);
    node_extra *info = _essl_create_extra_info(ctx->pool, n);
    if (info == nullptr) return nullptr;
    // The store carries the same symbols, multiplier and offset as the reference, so the location
    // can be read from either node. The symbol list itself is shared.
    info->address_symbols = ci->address_symbols;
    info->address_multiplier = ci->address_multiplier;
    info->address_offset = ci->address_offset;
    return n;
}

// ---- Pass driver ----

memerr pre_handle_block(ctx_t *ctx, basic_block *b)
{
    // A conditional branch must fall through to successors[0]. If successors[1] is the block that
    // follows, the two are exchanged and the condition inverted, which leaves the meaning of the
    // branch as it was.
    if (b->termination == TERM_KIND_JUMP && b->source != nullptr && b->n_successors > 1 &&
        b->successors[1]->output_visit_number == b->output_visit_number + 1) {
        node *c = b->source;
        while (c->hdr.kind == EXPR_KIND_TRANSFER) c = child(c, 0);
        basic_block *t = b->successors[0];
        b->successors[0] = b->successors[1];
        b->successors[1] = t;
        node *neg;
        expression_operator op = EXPR_OP_UNKNOWN;
        if (c->hdr.kind == EXPR_KIND_BINARY) {
            switch (c->expr.operation) {
            case EXPR_OP_LT: op = EXPR_OP_GE; break;
            case EXPR_OP_GE: op = EXPR_OP_LT; break;
            case EXPR_OP_LE: op = EXPR_OP_GT; break;
            case EXPR_OP_GT: op = EXPR_OP_LE; break;
            case EXPR_OP_EQ: op = EXPR_OP_NE; break;
            case EXPR_OP_NE: op = EXPR_OP_EQ; break;
            default: break;
            }
        }
        if (op != EXPR_OP_UNKNOWN) {
            // A comparison is inverted by its operator, which needs no additional node: a < b
            // becomes a >= b. Other conditions are wrapped in a NOT. Both are still unlowered, and
            // handle_block rewrites them when it reaches the source.
            neg = _essl_new_binary_expression(ctx->pool, child(c, 0), op, child(c, 1));
        } else {
            neg = _essl_new_unary_expression(ctx->pool, EXPR_OP_NOT, c);
        }
        if (neg == nullptr) return MEM_ERROR;
        _essl_ensure_compatible_node(neg, c);
        b->source = neg;
    }
    if (b->termination == TERM_KIND_JUMP && b->source != nullptr &&
        b->successors[0]->output_visit_number != b->output_visit_number + 1) {
        // Neither way out of the branch falls through: the code would run on
        // into the wrong block. Refuse the graph rather than miscompile it.
        (void)_essl_error(ctx->error_context, ERR_INTERNAL_COMPILER_ERROR, 0,
                          "A conditional branch without a fall-through successor reached the VoraGX back end.\n");
        return MEM_ERROR;
    }
    for (phi_list **p = &b->phi_nodes; *p != nullptr;) {
        node *phi = (*p)->phi_node;
        unsigned size = type_size(phi);
        // The scalar phis made below are added to the end of this same list. The walk meets them
        // later and steps over them here.
        if (size == 1) {
            p = &(*p)->next;
            continue;
        }
        assert(size <= 4);
        node *parts[4] = {};
        for (unsigned i = 0; i < size; ++i) {
            node *np = _essl_new_phi_expression(ctx->pool, phi->expr.u.phi.block);
            if (np == nullptr) return MEM_ERROR;
            _essl_ensure_compatible_node(np, phi);
            np->hdr.type = get_scalar_type(ctx, phi->hdr.type);
            if (np->hdr.type == nullptr) return MEM_ERROR;
            for (phi_source *s = phi->expr.u.phi.sources; s != nullptr; s = s->next) {
                phi_source *ns = LIST_NEW(ctx->pool, phi_source);
                if (ns == nullptr) return MEM_ERROR;
                ns->join_block = s->join_block;
                // The source may belong to a block that has not been rewritten, so the swizzle is
                // stored unlowered and handle_block resolves it later.
                ns->source = create_scalar_swizzle(ctx, s->source, i);
                if (ns->source == nullptr) return MEM_ERROR;
                LIST_INSERT_FRONT(&np->expr.u.phi.sources, ns);
            }
            phi_list *nl = LIST_NEW(ctx->pool, phi_list);
            if (nl == nullptr) return MEM_ERROR;
            nl->phi_node = np;
            LIST_INSERT_BACK(&b->phi_nodes, nl);
            parts[i] = np;
        }
        // The old phi node is turned into a constructor of the scalar phis in place, so nodes that
        // already refer to it stay valid. It then leaves the phi list.
        phi->hdr.kind = EXPR_KIND_BUILTIN_CONSTRUCTOR;
        if (!_essl_node_set_n_children(phi, size, ctx->pool)) return MEM_ERROR;
        for (unsigned i = 0; i < size; ++i) _essl_node_set_child(phi, i, parts[i]);
        *p = (*p)->next;
    }
    return MEM_OK;
}

// Rewrites one node whose operands are already rewritten. Texture operations
// stay as they are; the GP scheduler rejects them.
node *process_node_w(void *vctx, node *n)
{
    ctx_t *ctx = static_cast<ctx_t *>(vctx);
    return _essl_node_is_texture_operation(n) ? n : voragx_preschedule_single_node(ctx, n);
}

// Operands first, each node once, recorded in `visited`; the walk keeps its
// own stack in `tmp`, since operand chains grow with the shader.
node *process_node(ctx_t *ctx, mempool *tmp, node *n)
{
    assert(n != 0 && "n != 0");
    return _essl_rewrite_operands_first(tmp, &ctx->visited, n, process_node_w, ctx);
}

memerr handle_block(ctx_t *ctx, mempool *tmp, basic_block *b)
{
    if (b->source != nullptr) {
        b->source = process_node(ctx, tmp, b->source);
        if (b->source == nullptr) return MEM_ERROR;
    }
    // Splitting a load can register its clones as control-dependent operations during this walk.
    // They are in visited already, so meeting them does no further work.
    for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) {
        node *r = process_node(ctx, tmp, op->op);
        if (r == nullptr) return MEM_ERROR;
        // A split load comes back as a constructor, which is no control-dependent operation
        // itself. Its clones have their own entries, so this one keeps pointing at the old load.
        if (r->hdr.is_control_dependent) op->op = r;
    }
    for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) {
        node *r = process_node(ctx, tmp, p->phi_node);
        if (r == nullptr) return MEM_ERROR;
        p->phi_node = r;
    }
    return MEM_OK;
}

}  // namespace

// Returns the node to use in place of n: n itself, one of its operands or a new tree. The operands
// must already be lowered. Callers take null as failure and pass it on.
node *voragx_preschedule_single_node(voragx_preschedule_context *ctx, node *n)
{
    if (n == nullptr) return nullptr;
    const unsigned vs = vec_size(n);
    const expression_operator op = n->expr.operation;
    switch (n->hdr.kind) {
    case EXPR_KIND_UNARY:
        if (op == EXPR_OP_NOT) return handle_not(ctx, n);
        if (op == EXPR_OP_SWIZZLE) return handle_swizzle(ctx, n);
        // MEMBER is part of an address and not a value, so it is kept whole for process_address.
        // The same goes for INDEX among the binary operators.
        if (op == EXPR_OP_MEMBER || vs < 2) return n;
        return handle_unary_vector_expression(ctx, n);
    case EXPR_KIND_BINARY:
        if (op == EXPR_OP_DIV) return handle_div(ctx, n);
        if (op == EXPR_OP_SUB) return handle_sub(ctx, n);
        if (op == EXPR_OP_SUBVECTOR_ACCESS) return handle_subvector_access(ctx, n);
        if (_essl_is_node_comparison(n)) {
            // LT and GE are split here, since they are the forms that remain. LE and GT first swap
            // their operands in handle_comparison and come back as one of these.
            if (vs > 1 && op != EXPR_OP_EQ && op != EXPR_OP_NE && op != EXPR_OP_LE && op != EXPR_OP_GT)
                return split_generic(ctx, n, 2, 0);
            return handle_comparison(ctx, n);
        }
        if (op == EXPR_OP_LOGICAL_XOR) return handle_logical_xor(ctx, n);
        if (op == EXPR_OP_INDEX) return n;
        if (vs > 1) return split_generic(ctx, n, 2, 0);
        // Placed after the split, so handle_mul sees scalars and can drop a factor of 1 in one
        // component while the others keep their products.
        if (op == EXPR_OP_MUL) return handle_mul(ctx, n);
        return n;
    case EXPR_KIND_TERNARY:
        if (op == EXPR_OP_SUBVECTOR_UPDATE) return handle_subvector_update(ctx, n);
        if (op == EXPR_OP_CONDITIONAL_SELECT) return vs > 1 ? split_generic(ctx, n, 3, 1) : n;
        return n;
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        // These functions must be caught before the vector split below. NORMALIZE applied to
        // components one by one would lose the length of the vector, and RCP folds a constant
        // vector as a whole.
        switch (op) {
        case EXPR_OP_FUN_RCP: return handle_rcp(ctx, n);
        case EXPR_OP_FUN_TRUNC: return handle_trunc(ctx, n);
        case EXPR_OP_FUN_LENGTH: return handle_length(ctx, n);
        case EXPR_OP_FUN_NORMALIZE: return handle_normalize(ctx, n);
        case EXPR_OP_FUN_DOT: return handle_dot(ctx, n);
        case EXPR_OP_FUN_CLAMP: return handle_clamp(ctx, n);
        default: break;
        }
        if (vs > 1) return handle_vector_builtin_function(ctx, n);
        switch (op) {
        case EXPR_OP_FUN_LESSTHAN:
        case EXPR_OP_FUN_LESSTHANEQUAL:
        case EXPR_OP_FUN_GREATERTHAN:
        case EXPR_OP_FUN_GREATERTHANEQUAL:
        case EXPR_OP_FUN_EQUAL:
        case EXPR_OP_FUN_NOTEQUAL: return handle_comparison(ctx, n);
        case EXPR_OP_FUN_NOT: return handle_not(ctx, n);
        case EXPR_OP_FUN_ABS: return handle_abs(ctx, n);
        case EXPR_OP_FUN_ANY:
        case EXPR_OP_FUN_ALL: return handle_all_any(ctx, n);
        case EXPR_OP_FUN_POW: return handle_pow(ctx, n);
        case EXPR_OP_FUN_EXP2: return handle_exp2(ctx, n);
        case EXPR_OP_FUN_LOG2: return handle_log2(ctx, n);
        case EXPR_OP_FUN_SQRT: return handle_sqrt(ctx, n);
        case EXPR_OP_FUN_CEIL: return handle_ceil(ctx, n);
        case EXPR_OP_FUN_FRACT: return handle_fract(ctx, n);
        case EXPR_OP_FUN_MOD: return handle_mod(ctx, n);
        case EXPR_OP_FUN_COS:
        case EXPR_OP_FUN_SIN:
        case EXPR_OP_FUN_ATAN:
        case EXPR_OP_FUN_TAN:
        case EXPR_OP_FUN_ASIN:
        case EXPR_OP_FUN_ACOS: return handle_trig(ctx, n);
        default: return n;
        }
    case EXPR_KIND_BUILTIN_CONSTRUCTOR: return handle_builtin_constructor(ctx, n);
    case EXPR_KIND_DONT_CARE: return fin(ctx, create_float_constant(ctx, 0.0f, vs), n);
    // A transfer only passes its operand on, so the operand takes its place.
    case EXPR_KIND_TRANSFER: return child(n, 0);
    case EXPR_KIND_LOAD: return handle_load(ctx, n);
    case EXPR_KIND_STORE: return handle_store(ctx, n);
    case EXPR_KIND_TYPE_CONVERT: return handle_type_convert(ctx, n);
    case EXPR_KIND_VECTOR_COMBINE: return handle_vector_combine(ctx, n);
    default: return n;
    }
}

// Gives each two-way branch that is followed by neither of its successors a block to fall through
// into. It has to run before the preschedule, where pre_handle_block refuses such a branch.
memerr _essl_voragx_split_branches_without_fall_through(mempool *pool, symbol *function)
{
    control_flow_graph *cfg = function->control_flow_graph;
    essl_bool changed = ESSL_FALSE;
    for (basic_block *b = cfg->entry_block; b != nullptr; b = b->next) {
        if (b->termination != TERM_KIND_JUMP || b->source == nullptr || b->n_successors != 2) continue;
        basic_block *s0 = b->successors[0];
        basic_block *s1 = b->successors[1];
        if (b->next == s0 || b->next == s1 || s0 == s1) continue;
        // The branch goes on to take s1 only; the edge to s0 gets a block of its
        // own right behind b, which b falls through into and which jumps to s0.
        basic_block *jump = _essl_new_basic_block(pool);
        ESSL_CHECK(jump);
        jump->termination = TERM_KIND_JUMP;
        jump->n_successors = 1;
        jump->successors[0] = s0;
        // The new block has b as its one predecessor. The count of s0 stays as it was, because the
        // new block takes the place of b there.
        jump->predecessor_count = 1;
        jump->cost = b->cost;
        jump->next = b->next;
        b->next = jump;
        b->successors[0] = jump;
        // A phi finds its value by the block that control came from. For s0 that is now the new
        // block, so sources naming b have to be changed; s0 and s1 differ here, so the edge meant
        // is unambiguous.
        for (phi_list *phi = s0->phi_nodes; phi != nullptr; phi = phi->next) {
            for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next)
                if (src->join_block == b) src->join_block = jump;
        }
        changed = ESSL_TRUE;
        // Continues behind the inserted block, which ends in a plain jump and needs no treatment.
        b = jump;
    }
    // New blocks change the graph, so dominance is computed again, once for all insertions and not
    // at all if nothing was inserted.
    if (changed) ESSL_CHECK(_essl_compute_dominance_information(pool, function));
    return MEM_OK;
}

memerr _essl_voragx_preschedule(mempool *pool, target_descriptor *desc, typestorage_context *ts_ctx,
                                control_flow_graph *cfg, compiler_options *opts, struct error_context *error_context)
{
    // Holds what is needed during the pass alone: the visited table, the member offset cache and
    // the stack of the walk. Nodes must not be allocated from it, since it is destroyed before the
    // function returns.
    mempool tmp;
    if (!_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool))) return MEM_ERROR;
    voragx_preschedule_context ctx;
    ctx.pool = pool;
    ctx.cfg = cfg;
    ctx.desc = desc;
    ctx.typestor_ctx = ts_ctx;
    ctx.opts = opts;
    ctx.error_context = error_context;
    member_offset_cache offsets;
    ctx.member_offsets = &offsets;
    memerr ok = _essl_ptrdict_init(&ctx.visited, &tmp);
    if (ok) ok = _essl_member_offset_cache_init(&offsets, &tmp);
    for (unsigned i = 0; ok && i < cfg->n_blocks; ++i) ok = pre_handle_block(&ctx, cfg->postorder_sequence[i]);
    // Starts after the loop above has finished for all blocks. A phi may refer to a value from any
    // block, also around a loop, so vector phis have to be split everywhere before components are
    // taken from them.
    for (unsigned i = 0; ok && i < cfg->n_blocks; ++i) ok = handle_block(&ctx, &tmp, cfg->postorder_sequence[i]);
    // The entries of split loads are taken out here, once nothing walks the lists any more. This
    // also runs after a failure, and before the temporary pool goes away.
    _essl_sweep_removed_control_dependent_ops(cfg);
    _essl_mempool_destroy(&tmp);
    return ok;
}

}  // namespace essl
