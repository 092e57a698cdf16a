// Expansion of twelve built-in functions into basic arithmetic, swizzles and
// simpler built-ins, and removal of transfer nodes. The walk keeps its own stack:
// operand chains grow with the length of a function.
#include "middle/expand_builtin_functions.h"
#include "middle/rewrite_operands_first.h"

#include <cstring>

namespace essl {

namespace {

// Replaces calls such as mix, reflect or refract in a function's control flow graph with trees of
// simpler operations. The entry point at the end fills one context and walks the blocks; for each
// node a switch picks a handler, which builds the replacement from the call's own operands and
// returns its root. Small constructors below the constants give each new node a type modelled on
// an existing one. They return null on failure, and that null travels up through the handlers to
// the walk. Operands are often used twice, so a result may be a graph with shared nodes and not a
// strict tree.
constexpr uint32_t PI_OVER_180_BITS = 0x3C8EFA35u;
constexpr uint32_t ONE_EIGHTY_OVER_PI_BITS = 0x42652EE1u;
constexpr uint32_t LOG2_E_BITS = 0x3FB8AA3Bu;
constexpr uint32_t LN_2_BITS = 0x3F317218u;

// Copies the bit pattern instead of converting the number, so each constant is exactly the
// intended float: 0x3F317218 gives about 0.693147, the natural logarithm of 2.
float from_bits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

typedef expand_builtin_functions_context ctx_t;

node *create_float_constant(ctx_t *ctx, float value, unsigned vec_size, scalar_size_specifier scalar_size)
{
    node *c = _essl_new_constant_expression(ctx->pool, vec_size);
    ESSL_CHECK(c);
    // Every component gets the same value, converted by the target descriptor so that the constant
    // is in the target's own number format.
    for (unsigned i = 0; i < vec_size; ++i) c->expr.u.value[i] = ctx->desc->float_to_scalar(value);
    c->hdr.type = _essl_get_type_with_size(ctx->typestor_ctx, TYPE_FLOAT, vec_size, scalar_size);
    ESSL_CHECK(c->hdr.type);
    return c;
}

// The constant has one component even when the call yields a vector; only the scalar size follows
// the call. Operators here may therefore mix a scalar with a vector.
node *call_constant(ctx_t *ctx, node *call, float value)
{
    return create_float_constant(ctx, value, 1, _essl_get_scalar_size_for_type(call->hdr.type));
}

// The node `like` supplies the type of the result. A null operand gives a null result, so handlers
// can nest these calls and check only the last one.
node *binary(node *like, node *a, expression_operator op, node *b, mempool *pool)
{
    if (a == nullptr || b == nullptr) return nullptr;
    node *n = _essl_new_binary_expression(pool, a, op, b);
    ESSL_CHECK(n);
    _essl_ensure_compatible_node(n, like);
    return n;
}

// Only the first operand is checked, because null is the normal value for an unused second or
// third. A caller that passes freshly made nodes there must check them itself.
node *builtin(ctx_t *ctx, node *like, expression_operator op, node *a0, node *a1, node *a2)
{
    if (a0 == nullptr) return nullptr;
    node *n = _essl_new_builtin_function_call_expression(ctx->pool, op, a0, a1, a2);
    ESSL_CHECK(n);
    _essl_ensure_compatible_node(n, like);
    return n;
}

node *swizzle(ctx_t *ctx, node *like, node *operand, int i0, int i1, int i2)
{
    node *n = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, operand);
    ESSL_CHECK(n);
    _essl_ensure_compatible_node(n, like);
    // Starts from an undefined swizzle, so the component slots after the third stay undefined.
    n->expr.u.swizzle = _essl_create_undef_swizzle();
    n->expr.u.swizzle.indices[0] = (signed char)i0;
    n->expr.u.swizzle.indices[1] = (signed char)i1;
    n->expr.u.swizzle.indices[2] = (signed char)i2;
    return n;
}

const type_specifier *scalar_of(ctx_t *ctx, const type_specifier *t)
{
    return _essl_get_type_with_given_vec_size(ctx->typestor_ctx, t, 1);
}

const type_specifier *scalar_bool(ctx_t *ctx, const type_specifier *like)
{
    return _essl_get_type_with_size(ctx->typestor_ctx, TYPE_BOOL, 1, _essl_get_scalar_size_for_type(like));
}

node *arg(node *call, unsigned i) { return call->hdr.children[i]; }

node *handle_radians(ctx_t *ctx, node *call)
{
    return binary(call, arg(call, 0), EXPR_OP_MUL, call_constant(ctx, call, from_bits(PI_OVER_180_BITS)), ctx->pool);
}

node *handle_degrees(ctx_t *ctx, node *call)
{
    return binary(call, arg(call, 0), EXPR_OP_MUL, call_constant(ctx, call, from_bits(ONE_EIGHTY_OVER_PI_BITS)),
                  ctx->pool);
}

// Uses e^x = 2^(x * log2 e): for x = 1 the scaled value is about 1.4427, and exp2 of that is about
// 2.718.
node *handle_exp(ctx_t *ctx, node *call)
{
    node *scaled = binary(call, arg(call, 0), EXPR_OP_MUL, call_constant(ctx, call, from_bits(LOG2_E_BITS)), ctx->pool);
    return builtin(ctx, call, EXPR_OP_FUN_EXP2, scaled, nullptr, nullptr);
}

// Uses ln x = log2 x * ln 2: for x = 8 this is 3 * 0.6931, about 2.079.
node *handle_log(ctx_t *ctx, node *call)
{
    node *l = builtin(ctx, call, EXPR_OP_FUN_LOG2, arg(call, 0), nullptr, nullptr);
    return binary(call, l, EXPR_OP_MUL, call_constant(ctx, call, from_bits(LN_2_BITS)), ctx->pool);
}

node *handle_distance(ctx_t *ctx, node *call)
{
    // The difference is typed after the first operand, not the call: the call's result is a
    // scalar, while the points may be vectors.
    node *diff = binary(arg(call, 0), arg(call, 0), EXPR_OP_SUB, arg(call, 1), ctx->pool);
    return builtin(ctx, call, EXPR_OP_FUN_LENGTH, diff, nullptr, nullptr);
}

// Computes y * a + x * (1 - a): x = 2, y = 10, a = 0.25 gives 2.5 + 1.5 = 4. The weight may be a
// scalar beside vector x and y, so 1 - a is built in the weight's type and only the products take
// the call's.
node *handle_mix(ctx_t *ctx, node *call)
{
    node *x = arg(call, 0), *y = arg(call, 1), *a = arg(call, 2);
    node *one = create_float_constant(ctx, 1.0f, _essl_get_type_size(a->hdr.type),
                                      _essl_get_scalar_size_for_type(a->hdr.type));
    ESSL_CHECK(one);
    one->hdr.type = a->hdr.type;
    node *one_minus_a = binary(a, one, EXPR_OP_SUB, a, ctx->pool);
    node *ya = binary(call, y, EXPR_OP_MUL, a, ctx->pool);
    node *xa = binary(call, x, EXPR_OP_MUL, one_minus_a, ctx->pool);
    return binary(call, ya, EXPR_OP_ADD, xa, ctx->pool);
}

// Compares edge <= x and converts the boolean to the call's type, so x equal to the edge gives 1.
node *handle_step(ctx_t *ctx, node *call)
{
    node *cmp = builtin(ctx, call, EXPR_OP_FUN_LESSTHANEQUAL, arg(call, 0), arg(call, 1), nullptr);
    ESSL_CHECK(cmp);
    // The type is cloned before its basic type changes; writing to the call's own type object
    // would turn the call, and whatever else shares that type, into a boolean.
    type_specifier *t = _essl_clone_type(ctx->pool, call->hdr.type);
    ESSL_CHECK(t);
    t->basic_type = TYPE_BOOL;
    cmp->hdr.type = t;
    node *conv = _essl_new_type_convert_expression(ctx->pool, EXPR_OP_IMPLICIT_TYPE_CONVERT, cmp);
    ESSL_CHECK(conv);
    _essl_ensure_compatible_node(conv, call);
    return conv;
}

// With t = clamp((x - e0) / (e1 - e0), 0, 1), the result is t * t * (3 - 2t). Edges 0 and 4 with x
// = 1 give t = 0.25 and 0.0625 * 2.5 = 0.15625.
node *handle_smoothstep(ctx_t *ctx, node *call)
{
    node *e0 = arg(call, 0), *e1 = arg(call, 1), *x = arg(call, 2);
    node *num = binary(call, x, EXPR_OP_SUB, e0, ctx->pool);
    // Typed after the edge, since the edges may be scalars while x is a vector.
    node *den = binary(e0, e1, EXPR_OP_SUB, e0, ctx->pool);
    node *q = binary(call, num, EXPR_OP_DIV, den, ctx->pool);
    node *t = builtin(ctx, call, EXPR_OP_FUN_CLAMP, q, call_constant(ctx, call, 0.0f), call_constant(ctx, call, 1.0f));
    ESSL_CHECK(t);
    // The clamp constructor does not check its two bounds, so a constant that could not be made is
    // caught here.
    if (t->hdr.children[1] == nullptr || t->hdr.children[2] == nullptr) return nullptr;
    node *tt = binary(call, t, EXPR_OP_MUL, t, ctx->pool);
    node *t2 = binary(call, t, EXPR_OP_MUL, call_constant(ctx, call, 2.0f), ctx->pool);
    node *poly = binary(call, call_constant(ctx, call, 3.0f), EXPR_OP_SUB, t2, ctx->pool);
    return binary(call, tt, EXPR_OP_MUL, poly, ctx->pool);
}

// Computes a.yzx * b.zxy - a.zxy * b.yzx. For a = (1,0,0) and b = (0,1,0) the first product is
// (0,0,1), the second is zero, and the result is (0,0,1).
node *handle_cross(ctx_t *ctx, node *call)
{
    node *a = arg(call, 0), *b = arg(call, 1);
    node *a_yzx = swizzle(ctx, call, a, 1, 2, 0);
    node *b_zxy = swizzle(ctx, call, b, 2, 0, 1);
    node *a_zxy = swizzle(ctx, call, a, 2, 0, 1);
    node *b_yzx = swizzle(ctx, call, b, 1, 2, 0);
    node *l = binary(call, a_yzx, EXPR_OP_MUL, b_zxy, ctx->pool);
    node *r = binary(call, a_zxy, EXPR_OP_MUL, b_yzx, ctx->pool);
    return binary(call, l, EXPR_OP_SUB, r, ctx->pool);
}

node *dot_of(ctx_t *ctx, node *call, node *p, node *q)
{
    node *d = builtin(ctx, call, EXPR_OP_FUN_DOT, p, q, nullptr);
    ESSL_CHECK(d);
    // The constructor typed the dot product like the call, which may be a vector; it is narrowed
    // to one component here.
    d->hdr.type = scalar_of(ctx, call->hdr.type);
    ESSL_CHECK(d->hdr.type);
    return d;
}

// Selects n when dot(nref, i) < 0 and -n otherwise, so a dot product of exactly zero gives -n.
node *handle_faceforward(ctx_t *ctx, node *call)
{
    node *n = arg(call, 0), *i = arg(call, 1), *nref = arg(call, 2);
    node *d = dot_of(ctx, call, nref, i);
    ESSL_CHECK(d);
    node *cmp = binary(call, d, EXPR_OP_LT, call_constant(ctx, call, 0.0f), ctx->pool);
    ESSL_CHECK(cmp);
    cmp->hdr.type = scalar_bool(ctx, call->hdr.type);
    ESSL_CHECK(cmp->hdr.type);
    node *neg = _essl_new_unary_expression(ctx->pool, EXPR_OP_NEGATE, n);
    ESSL_CHECK(neg);
    _essl_ensure_compatible_node(neg, call);
    node *sel = _essl_new_ternary_expression(ctx->pool, EXPR_OP_CONDITIONAL_SELECT, cmp, n, neg);
    ESSL_CHECK(sel);
    _essl_ensure_compatible_node(sel, call);
    return sel;
}

node *handle_reflect(ctx_t *ctx, node *call)
{
    node *i = arg(call, 0), *n = arg(call, 1);
    node *d = dot_of(ctx, call, n, i);
    ESSL_CHECK(d);
    node *inner;
    // Both orders give i - 2 * dot(n, i) * n. With the flag bit clear, the doubling is done on the
    // scalar dot product; with it set, on the vector product.
    if ((ctx->flags & 2u) == 0) {
        node *d2 = binary(d, d, EXPR_OP_MUL, call_constant(ctx, call, 2.0f), ctx->pool);
        inner = binary(call, d2, EXPR_OP_MUL, n, ctx->pool);
    } else {
        node *dn = binary(call, d, EXPR_OP_MUL, n, ctx->pool);
        inner = binary(call, dn, EXPR_OP_MUL, call_constant(ctx, call, 2.0f), ctx->pool);
    }
    return binary(call, i, EXPR_OP_SUB, inner, ctx->pool);
}

// With d = dot(n, i) and k = 1 - eta * eta * (1 - d * d), the result is zero for k < 0, else eta *
// i - (eta * d + sqrt(k)) * n. For eta = 1.5 and d = -0.5, k is 1 - 0.75 * 2.25 = -0.6875, so the
// result is zero.
node *handle_refract(ctx_t *ctx, node *call)
{
    node *i = arg(call, 0), *n = arg(call, 1), *eta = arg(call, 2);
    node *d = builtin(ctx, call, EXPR_OP_FUN_DOT, n, i, nullptr);
    ESSL_CHECK(d);
    // The scalar steps up to the square root are modelled on this node, so they take eta's type
    // and not the vector type of the call.
    d->hdr.type = eta->hdr.type;
    node *dd = binary(d, d, EXPR_OP_MUL, d, ctx->pool);
    node *ee = binary(d, eta, EXPR_OP_MUL, eta, ctx->pool);
    node *one_minus = binary(d, call_constant(ctx, call, 1.0f), EXPR_OP_SUB, dd, ctx->pool);
    node *prod = binary(d, one_minus, EXPR_OP_MUL, ee, ctx->pool);
    node *k = binary(d, call_constant(ctx, call, 1.0f), EXPR_OP_SUB, prod, ctx->pool);
    node *cmp = binary(d, k, EXPR_OP_LT, call_constant(ctx, call, 0.0f), ctx->pool);
    ESSL_CHECK(cmp);
    cmp->hdr.type = scalar_bool(ctx, call->hdr.type);
    ESSL_CHECK(cmp->hdr.type);
    node *root = builtin(ctx, d, EXPR_OP_FUN_SQRT, k, nullptr, nullptr);
    node *de = binary(d, d, EXPR_OP_MUL, eta, ctx->pool);
    node *sum = binary(d, root, EXPR_OP_ADD, de, ctx->pool);
    node *ie = binary(call, i, EXPR_OP_MUL, eta, ctx->pool);
    node *ns = binary(call, n, EXPR_OP_MUL, sum, ctx->pool);
    node *diff = binary(call, ie, EXPR_OP_SUB, ns, ctx->pool);
    // A failure in any of the root, sum or product nodes above arrives here as null, so this one
    // check covers them.
    ESSL_CHECK(diff);
    node *zero = create_float_constant(ctx, 0.0f, _essl_get_type_size(call->hdr.type),
                                       _essl_get_scalar_size_for_type(call->hdr.type));
    ESSL_CHECK(zero);
    zero->hdr.type = call->hdr.type;
    node *sel = _essl_new_ternary_expression(ctx->pool, EXPR_OP_CONDITIONAL_SELECT, cmp, zero, diff);
    ESSL_CHECK(sel);
    _essl_ensure_compatible_node(sel, call);
    return sel;
}

// Returns the node itself when there is nothing to rewrite, and null on failure. The handlers emit
// no built-in that this switch expands, so their results need no second round.
node *expand_builtin_functions_single_node(ctx_t *ctx, node *n)
{
    // A transfer node is dropped by handing its single source to its users.
    if (n->hdr.kind == EXPR_KIND_TRANSFER) return n->hdr.children[0];
    if (n->hdr.kind != EXPR_KIND_BUILTIN_FUNCTION_CALL) return n;
    switch (n->expr.operation) {
    case EXPR_OP_FUN_RADIANS: return handle_radians(ctx, n);
    case EXPR_OP_FUN_DEGREES: return handle_degrees(ctx, n);
    case EXPR_OP_FUN_EXP: return handle_exp(ctx, n);
    case EXPR_OP_FUN_LOG: return handle_log(ctx, n);
    case EXPR_OP_FUN_MIX: return handle_mix(ctx, n);
    case EXPR_OP_FUN_STEP: return handle_step(ctx, n);
    case EXPR_OP_FUN_SMOOTHSTEP: return handle_smoothstep(ctx, n);
    case EXPR_OP_FUN_DISTANCE: return handle_distance(ctx, n);
    case EXPR_OP_FUN_CROSS: return handle_cross(ctx, n);
    case EXPR_OP_FUN_FACEFORWARD: return handle_faceforward(ctx, n);
    case EXPR_OP_FUN_REFLECT: return handle_reflect(ctx, n);
    case EXPR_OP_FUN_REFRACT: return handle_refract(ctx, n);
    default: return n;
    }
}

node *rewrite_node(void *ctx, node *n) { return expand_builtin_functions_single_node((ctx_t *)ctx, n); }

}  // namespace

memerr _essl_expand_builtin_functions(pass_run_context *pr_ctx, symbol *func)
{
    ctx_t ctx;
    ctx.pool = pr_ctx->pool;
    ctx.cfg = func->control_flow_graph;
    ESSL_CHECK(ctx.cfg);
    ctx.desc = pr_ctx->desc;
    ctx.typestor_ctx = pr_ctx->ts_ctx;
    ctx.flags = pr_ctx->desc->expand_builtins_options;
    // One visited table serves all blocks, so it is set up once before the loop and not per block.
    ESSL_CHECK(_essl_ptrdict_init(&ctx.visited, pr_ctx->tmp_pool));
    for (unsigned i = 0; i < ctx.cfg->n_blocks; ++i)
        ESSL_CHECK(_essl_rewrite_block_operands_first(pr_ctx->tmp_pool, &ctx.visited, ctx.cfg->postorder_sequence[i],
                                                      rewrite_node, &ctx));
    return MEM_OK;
}

}  // namespace essl
