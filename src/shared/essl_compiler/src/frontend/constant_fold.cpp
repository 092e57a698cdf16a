// Constant folding of expression nodes: a node whose operands are constants is
// replaced by a constant holding the value the target's scalar hooks compute.
#include "frontend/constant_fold.h"

#include "common/essl_symbol.h"

namespace essl {

namespace {

// Constants are made through the target's hook because the representation of a scalar belongs to
// the target. The folds below also pass this value for operands that an operator does not use.
scalar_type zero(constant_fold_context *ctx) { return ctx->desc->float_to_scalar(0.0f); }
scalar_type one(constant_fold_context *ctx) { return ctx->desc->float_to_scalar(1.0f); }

unsigned min_u(unsigned a, unsigned b) { return a < b ? a : b; }
unsigned max_u(unsigned a, unsigned b) { return a > b ? a : b; }

// Narrower than `_essl_node_is_constant`, which also accepts struct constructors. This test must
// come before any read of `expr.u.value`.
bool is_constant_kind(const node *n) { return n != nullptr && n->hdr.kind == EXPR_KIND_CONSTANT; }

// A new constant of n_values values that stands in for `old`.
node *new_constant(constant_fold_context *ctx, node *old, unsigned n_values)
{
    // A null result means that memory ran out and the log already says so. Callers pass the null
    // upwards, where it differs from returning the original node, which means "not folded".
    node *c = _essl_new_constant_expression(ctx->pool, n_values);
    if (c == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    _essl_ensure_compatible_node(c, old);
    return c;
}

// An operand that replaces its parent takes the parent's type, position and invariance.
node *replace_by(node *n, node *operand)
{
    // Changes the operand itself instead of a copy, which suits an operand whose parent is being
    // dropped.
    _essl_ensure_compatible_node(operand, n);
    return operand;
}

// A copy of a constant value that stands in for `n`.
node *copy_for(constant_fold_context *ctx, node *n, node *operand)
{
    // The value belongs to a symbol that other references may share, so it is cloned before its
    // type and position are changed to those of `n`.
    node *c = _essl_clone_node(ctx->pool, operand);
    if (c == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    _essl_ensure_compatible_node(c, n);
    return c;
}

unsigned size_of(const node *n) { return _essl_get_type_size(n->hdr.type); }

/* Values of a component-wise result over operands of at most `count` components. The back ends
 * narrow a replicating swizzle to its scalar (`v.wwww * s` becomes `v.w * s` typed vec4), so
 * scalar operands can stand for a wider result: their value is repeated for every component. */
unsigned broadcast_count(const node *n, unsigned count)
{
    const unsigned result = size_of(n);
    return count == 1 && result > 1 ? result : count;
}

// Structs are compared member by member, recursively, stopping at the first difference. Other
// values, whole vectors and matrices included, go to the target in one call that leaves a single
// truth value in `r`. If either side is a struct constructor, the other must be one too, with the
// same number of members.
bool values_equal(constant_fold_context *ctx, const node *a, const node *b)
{
    if (a->hdr.kind == EXPR_KIND_STRUCT_CONSTRUCTOR || b->hdr.kind == EXPR_KIND_STRUCT_CONSTRUCTOR) {
        assert(a->hdr.kind == b->hdr.kind && a->hdr.n_children == b->hdr.n_children);
        for (unsigned i = 0; i < a->hdr.n_children; ++i) {
            if (!values_equal(ctx, a->hdr.children[i], b->hdr.children[i])) return false;
        }
        return true;
    }
    scalar_type r;
    ctx->desc->constant_fold_sized(EXPR_OP_EQ, &r, size_of(a), a->expr.u.value, b->expr.u.value, nullptr, a->hdr.type,
                                   b->hdr.type);
    return ctx->desc->scalar_to_bool(r) != 0;
}

// Returns the replacement node, `n` itself when nothing can be folded, or null when the operand is
// missing or memory runs out. The other fold functions keep the same convention.
node *fold_unary(constant_fold_context *ctx, node *n)
{
    node *a = n->hdr.children[0];
    if (a == nullptr) return nullptr;
    switch (n->expr.operation) {
    case EXPR_OP_MEMBER:
        if (a->hdr.kind == EXPR_KIND_STRUCT_CONSTRUCTOR && _essl_node_is_constant(a)) {
            int index = n->expr.u.member->index;
            assert(index >= 0 && (unsigned)index < a->hdr.n_children);
            // The member's value already exists as a child of the constructor, so that node is
            // returned as it stands, without a copy.
            return a->hdr.children[index];
        }
        return n;
    case EXPR_OP_SWIZZLE: {
        if (!is_constant_kind(a)) return n;
        unsigned count = _essl_get_type_vec_size(n->hdr.type);
        node *c = new_constant(ctx, n, count);
        ESSL_CHECK(c);
        // Negative indices mark unused places and take up no output. Indices 2, 0, -1, -1 applied
        // to (5, 6, 7) give (7, 5).
        unsigned out = 0;
        for (unsigned i = 0; i < 4 && out < count; ++i) {
            int idx = n->expr.u.swizzle.indices[i];
            if (idx < 0) continue;
            c->expr.u.value[out++] = a->expr.u.value[idx];
        }
        return c;
    }
    case EXPR_OP_NOT:
    case EXPR_OP_NEGATE:
    case EXPR_OP_PLUS: {
        if (!is_constant_kind(a)) return n;
        const unsigned sa = size_of(a);
        const unsigned count = broadcast_count(n, sa);
        node *c = new_constant(ctx, n, count);
        ESSL_CHECK(c);
        // The operand's index is held at its last component, so a scalar typed as a vec4 has its
        // single value read four times.
        for (unsigned i = 0; i < count; ++i)
            c->expr.u.value[i] = ctx->desc->constant_fold(n->hdr.type, n->expr.operation, a->expr.u.value[min_u(i, sa - 1)],
                                                          zero(ctx), zero(ctx));
        return c;
    }
    default: return n;
    }
}

bool is_matrix(const node *n) { return n->hdr.type->basic_type == TYPE_MATRIX_OF; }

node *binary_op(constant_fold_context *ctx, node *n, node *a, node *b)
{
    unsigned sa = size_of(a), sb = size_of(b);
    // A product of a matrix with a vector or another matrix mixes components, so the target
    // computes it as a whole. A matrix times a scalar fails the size tests and is folded component
    // by component below.
    if (n->expr.operation == EXPR_OP_MUL && (is_matrix(a) || is_matrix(b)) && sa > 1 && sb > 1) {
        // For square matrices the smaller operand has the size of the result: a mat3 times a vec3
        // has sizes 9 and 3 and gives 3 values, while two mat3 operands give 9.
        unsigned count = min_u(sa, sb);
        node *c = new_constant(ctx, n, count);
        ESSL_CHECK(c);
        ctx->desc->constant_fold_sized(EXPR_OP_MUL, c->expr.u.value, count, a->expr.u.value, b->expr.u.value, nullptr,
                                       a->hdr.type, b->hdr.type);
        return c;
    }
    // The wider operand sets the count and a scalar is repeated to match: 2 * (1, 2, 3) has sizes
    // 1 and 3, so three values are computed, (2, 4, 6).
    unsigned count = broadcast_count(n, max_u(sa, sb));
    node *c = new_constant(ctx, n, count);
    ESSL_CHECK(c);
    for (unsigned i = 0; i < count; ++i)
        c->expr.u.value[i] = ctx->desc->constant_fold(n->hdr.type, n->expr.operation, a->expr.u.value[min_u(i, sa - 1)],
                                                      b->expr.u.value[min_u(i, sb - 1)], zero(ctx));
    return c;
}

node *fold_binary(constant_fold_context *ctx, node *n)
{
    node *a = n->hdr.children[0];
    node *b = n->hdr.n_children > 1 ? n->hdr.children[1] : nullptr;
    if (a == nullptr || b == nullptr) return nullptr;
    switch (n->expr.operation) {
    case EXPR_OP_ADD:
    case EXPR_OP_SUB:
    case EXPR_OP_MUL:
    case EXPR_OP_DIV:
    case EXPR_OP_LT:
    case EXPR_OP_LE:
    case EXPR_OP_GE:
    case EXPR_OP_GT:
    case EXPR_OP_LOGICAL_AND:
    case EXPR_OP_LOGICAL_OR:
    case EXPR_OP_LOGICAL_XOR:
        if (is_constant_kind(a) && is_constant_kind(b)) return binary_op(ctx, n, a, b);
        return n;
    case EXPR_OP_EQ:
    case EXPR_OP_NE: {
        // This wider test lets struct constructors through, so comparisons of whole constant
        // structs are folded as well.
        if (!_essl_node_is_constant(a) || !_essl_node_is_constant(b)) return n;
        bool e = values_equal(ctx, a, b);
        if (n->expr.operation == EXPR_OP_NE) e = !e;
        node *c = new_constant(ctx, n, size_of(n));
        ESSL_CHECK(c);
        c->expr.u.value[0] = ctx->desc->bool_to_scalar(e ? 1 : 0);
        return c;
    }
    case EXPR_OP_INDEX: {
        if (!is_constant_kind(a) || !is_constant_kind(b)) return n;
        int i = ctx->desc->scalar_to_int(b->expr.u.value[0]);
        // An element is `k` consecutive values. Indexing a mat3 with 1 has k = 3 and total = 9, so
        // values 3, 4 and 5 are taken, which is the second column.
        unsigned k = size_of(n);
        unsigned total = size_of(a);
        // An index outside the operand leaves the node unfolded. The sign is tested before the
        // cast to unsigned, and a zero element size is replaced by 1 so that the division is
        // defined.
        if (i < 0 || (unsigned)i >= total / (k == 0 ? 1 : k)) return n;
        node *c = new_constant(ctx, n, k);
        ESSL_CHECK(c);
        for (unsigned j = 0; j < k; ++j) c->expr.u.value[j] = a->expr.u.value[(unsigned)i * k + j];
        return c;
    }
    case EXPR_OP_CHAIN:
        // A constant left operand has no effect beyond its value, which this operator discards, so
        // the right operand can take the node's place even if it is not constant itself.
        if (_essl_node_is_constant(a)) return replace_by(n, b);
        return n;
    default: return n;
    }
}

node *fold_ternary(constant_fold_context *ctx, node *n)
{
    if (n->hdr.n_children < 3) return nullptr;
    node *cond = n->hdr.children[0], *t = n->hdr.children[1], *f = n->hdr.children[2];
    if (cond == nullptr || t == nullptr || f == nullptr) return nullptr;
    if (n->expr.operation != EXPR_OP_CONDITIONAL) return n;
    // Both branches must be constant, not just the chosen one. The chosen branch then replaces the
    // whole expression.
    if (!is_constant_kind(cond) || !_essl_node_is_constant(t) || !_essl_node_is_constant(f)) return n;
    return replace_by(n, ctx->desc->scalar_to_bool(cond->expr.u.value[0]) ? t : f);
}

// Gives null for an argument that is absent, and `arg_size` gives 0 for the same one. The argument
// must be a plain constant, which the caller has checked with `all_arguments_constant`.
const scalar_type *arg_values(const node *n, unsigned i)
{
    return i < n->hdr.n_children && n->hdr.children[i] != nullptr ? n->hdr.children[i]->expr.u.value : nullptr;
}

unsigned arg_size(const node *n, unsigned i)
{
    return i < n->hdr.n_children && n->hdr.children[i] != nullptr ? size_of(n->hdr.children[i]) : 0;
}

const type_specifier *arg_type(const node *n, unsigned i)
{
    return i < n->hdr.n_children && n->hdr.children[i] != nullptr ? n->hdr.children[i]->hdr.type : nullptr;
}

// Folds by the shape of the function: component by component with scalars repeated, or over whole
// vectors in one call to the target. A, B and C are the argument sizes, T is the size of the
// result and V its vector size where the type has one. The null checks must come before the loops,
// because the size of an absent argument is 0 and subtracting 1 from it would wrap.
node *builtin_function_call(constant_fold_context *ctx, node *n)
{
    expression_operator op = n->expr.operation;
    const type_specifier *type = n->hdr.type;
    const scalar_type *a = arg_values(n, 0), *b = arg_values(n, 1), *c = arg_values(n, 2);
    unsigned A = arg_size(n, 0), B = arg_size(n, 1), C = arg_size(n, 2);
    unsigned T = _essl_get_type_size(type);
    unsigned V = _essl_type_has_vec_size(type) ? _essl_get_type_vec_size(type) : T;
    node *r;
    switch (op) {
    case EXPR_OP_FUN_RADIANS:
    case EXPR_OP_FUN_DEGREES:
    case EXPR_OP_FUN_SIN:
    case EXPR_OP_FUN_COS:
    case EXPR_OP_FUN_TAN:
    case EXPR_OP_FUN_ASIN:
    case EXPR_OP_FUN_ACOS:
    case EXPR_OP_FUN_EXP:
    case EXPR_OP_FUN_LOG:
    case EXPR_OP_FUN_EXP2:
    case EXPR_OP_FUN_LOG2:
    case EXPR_OP_FUN_SQRT:
    case EXPR_OP_FUN_INVERSESQRT:
    case EXPR_OP_FUN_ABS:
    case EXPR_OP_FUN_SIGN:
    case EXPR_OP_FUN_FLOOR:
    case EXPR_OP_FUN_CEIL:
    case EXPR_OP_FUN_FRACT:
    case EXPR_OP_FUN_NOT:
    case EXPR_OP_FUN_DFDX:
    case EXPR_OP_FUN_DFDY:
    case EXPR_OP_FUN_FWIDTH:
    case EXPR_OP_FUN_RCP:
        // The loop reads T components of the argument, so a narrower argument leaves the call
        // unfolded.
        if (a == nullptr || A < T) return n;
        r = new_constant(ctx, n, T);
        ESSL_CHECK(r);
        for (unsigned i = 0; i < T; ++i)
            r->expr.u.value[i] = ctx->desc->constant_fold(type, op, a[i], zero(ctx), zero(ctx));
        return r;
    case EXPR_OP_FUN_ATAN:
        if (a == nullptr) return n;
        r = new_constant(ctx, n, V);
        ESSL_CHECK(r);
        // With a single argument the second operand becomes 1, since atan(y) equals atan(y, 1).
        for (unsigned i = 0; i < A && i < V; ++i)
            r->expr.u.value[i] = ctx->desc->constant_fold(type, op, a[i], b != nullptr ? b[i] : one(ctx), one(ctx));
        return r;
    case EXPR_OP_FUN_POW:
    case EXPR_OP_FUN_MOD:
    case EXPR_OP_FUN_MIN:
    case EXPR_OP_FUN_MAX:
    case EXPR_OP_FUN_STEP:
    case EXPR_OP_FUN_LESSTHAN:
    case EXPR_OP_FUN_LESSTHANEQUAL:
    case EXPR_OP_FUN_GREATERTHAN:
    case EXPR_OP_FUN_GREATERTHANEQUAL:
    case EXPR_OP_FUN_EQUAL:
    case EXPR_OP_FUN_NOTEQUAL: {
        if (a == nullptr || b == nullptr) return n;
        r = new_constant(ctx, n, V);
        ESSL_CHECK(r);
        // The widest argument sets the count, limited to V so that writes stay inside the new
        // constant. For min((4, 1, 9), 3) the sizes are 3 and 1, and the scalar is reused three
        // times to give (3, 1, 3).
        unsigned count = min_u(max_u(A, B), V);
        for (unsigned i = 0; i < count; ++i)
            r->expr.u.value[i] = ctx->desc->constant_fold(type, op, a[min_u(i, A - 1)], b[min_u(i, B - 1)], zero(ctx));
        return r;
    }
    case EXPR_OP_FUN_CLAMP:
    case EXPR_OP_FUN_MIX:
    case EXPR_OP_FUN_SMOOTHSTEP: {
        if (a == nullptr || b == nullptr || c == nullptr) return n;
        r = new_constant(ctx, n, V);
        ESSL_CHECK(r);
        // Works as in the two-argument case, with a third operand: clamp((-1, 5), 0, 2) has sizes
        // 2, 1 and 1 and gives (0, 2).
        unsigned count = min_u(max_u(max_u(A, B), C), V);
        for (unsigned i = 0; i < count; ++i)
            r->expr.u.value[i] =
                ctx->desc->constant_fold(type, op, a[min_u(i, A - 1)], b[min_u(i, B - 1)], c[min_u(i, C - 1)]);
        return r;
    }
    case EXPR_OP_FUN_LENGTH:
    case EXPR_OP_FUN_NORMALIZE:
    case EXPR_OP_FUN_ANY:
    case EXPR_OP_FUN_ALL:
        if (a == nullptr) return n;
        r = new_constant(ctx, n, T);
        ESSL_CHECK(r);
        // The hook receives the size of the argument, not of the result: the length of a vec3
        // passes 3 and writes one value.
        ctx->desc->constant_fold_sized(op, r->expr.u.value, A, a, nullptr, nullptr, arg_type(n, 0), nullptr);
        // The PP lowers length() of a vec3 to this normalisation typed with four components:
        // the hardware leaves the length in w, so the folded value must carry it too.
        if (op == EXPR_OP_FUN_NORMALIZE && A == 3 && T == 4)
            ctx->desc->constant_fold_sized(EXPR_OP_FUN_LENGTH, r->expr.u.value + 3, A, a, nullptr, nullptr,
                                           arg_type(n, 0), nullptr);
        return r;
    case EXPR_OP_FUN_DISTANCE:
    case EXPR_OP_FUN_DOT:
    case EXPR_OP_FUN_CROSS:
    case EXPR_OP_FUN_REFLECT:
    case EXPR_OP_FUN_MATRIXCOMPMULT:
        // The hook takes one size for both vectors, so they must agree. The result may be smaller,
        // as with a dot product.
        if (a == nullptr || b == nullptr || A != B) return n;
        r = new_constant(ctx, n, T);
        ESSL_CHECK(r);
        ctx->desc->constant_fold_sized(op, r->expr.u.value, A, a, b, nullptr, arg_type(n, 0), arg_type(n, 1));
        return r;
    case EXPR_OP_FUN_FACEFORWARD:
    case EXPR_OP_FUN_REFRACT:
        // The third argument is left out of the size comparison because it may be a scalar, as the
        // ratio in refract is.
        if (a == nullptr || b == nullptr || c == nullptr || A != B) return n;
        r = new_constant(ctx, n, V);
        ESSL_CHECK(r);
        ctx->desc->constant_fold_sized(op, r->expr.u.value, A, a, b, c, arg_type(n, 0), arg_type(n, 1));
        return r;
    default: return n;
    }
}

// Values are laid out column by column: the entry for column c and row r of a matrix is at c *
// rows + r. A lone scalar and a matrix built from a matrix have rules of their own; other argument
// lists are joined end to end.
node *constructor(constant_fold_context *ctx, node *n)
{
    const type_specifier *type = n->hdr.type;
    unsigned T = _essl_get_type_size(type);
    if (n->hdr.n_children == 0) return n;
    node *first = n->hdr.children[0];
    unsigned A = size_of(first);
    node *r = new_constant(ctx, n, T);
    ESSL_CHECK(r);
    scalar_type *out = r->expr.u.value;
    // A single scalar fills a vector but sets just the diagonal of a matrix: vec3(2) gives (2, 2,
    // 2), and mat2(3) gives 3, 0, 0, 3.
    if (n->hdr.n_children == 1 && A == 1 && T > 1) {
        scalar_type v = ctx->desc->convert_scalar(type, first->expr.u.value[0]);
        if (type->basic_type == TYPE_MATRIX_OF) {
            unsigned rows = _essl_get_matrix_n_rows(type), cols = _essl_get_matrix_n_columns(type);
            for (unsigned c = 0; c < cols; ++c)
                for (unsigned row = 0; row < rows; ++row) out[c * rows + row] = c == row ? v : zero(ctx);
        } else {
            for (unsigned i = 0; i < T; ++i) out[i] = v;
        }
        return r;
    }
    // The part that both matrices cover is copied and the rest comes from the identity matrix. A
    // mat3 made from a mat2 holding 1, 2, 3, 4 becomes 1, 2, 0, 3, 4, 0, 0, 0, 1. The source has
    // its own row count, hence the two different strides.
    if (n->hdr.n_children == 1 && first->hdr.type->basic_type == TYPE_MATRIX_OF && type->basic_type == TYPE_MATRIX_OF) {
        unsigned rs = _essl_get_matrix_n_rows(first->hdr.type), cs = _essl_get_matrix_n_columns(first->hdr.type);
        unsigned rd = _essl_get_matrix_n_rows(type), cd = _essl_get_matrix_n_columns(type);
        for (unsigned c = 0; c < cd; ++c) {
            for (unsigned row = 0; row < rd; ++row) {
                if (c < min_u(cs, cd) && row < min_u(rs, rd))
                    out[c * rd + row] = first->expr.u.value[c * rs + row];
                else
                    out[c * rd + row] = c == row ? one(ctx) : zero(ctx);
            }
        }
        return r;
    }
    // Components are taken in argument order until the result is full, so vec3(vec2(1, 2), 3)
    // gives (1, 2, 3) and vec2(vec3(1, 2, 3)) drops the 3. Each value is converted to the result's
    // type.
    unsigned filled = 0;
    for (unsigned i = 0; i < n->hdr.n_children && filled < T; ++i) {
        node *arg = n->hdr.children[i];
        unsigned size = size_of(arg);
        for (unsigned j = 0; j < size && filled < T; ++j)
            out[filled++] = ctx->desc->convert_scalar(type, arg->expr.u.value[j]);
    }
    for (; filled < T; ++filled) out[filled] = zero(ctx);
    return r;
}

// A struct constructor among the arguments counts as not constant here, because the folds read
// values directly from the argument nodes.
bool all_arguments_constant(const node *n)
{
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        const node *c = n->hdr.children[i];
        if (c != nullptr && c->hdr.kind != EXPR_KIND_CONSTANT) return false;
    }
    return true;
}

}  // namespace

// Stores the pointers and allocates nothing, so it cannot fail. The pool, descriptor and error
// context must outlive the folding context.
memerr _essl_constant_fold_init(constant_fold_context *ctx, mempool *pool, target_descriptor *desc,
                                error_context *e_ctx)
{
    ctx->pool = pool;
    ctx->desc = desc;
    ctx->err_context = e_ctx;
    return MEM_OK;
}

// Looks at one node and does not descend, so the operands of a nested expression must be folded
// first. The caller must put the returned node in the place of `n`: it may be `n` itself, a new
// constant or one of the operands. Null means that an operand was missing or memory ran out.
node *_essl_constant_fold_single_node(constant_fold_context *ctx, node *n)
{
    assert(n != nullptr);
    if (_essl_node_kind_category(n) != NODE_KIND_EXPRESSION) return n;
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY:
        if (n->hdr.n_children < 1) return nullptr;
        return fold_unary(ctx, n);
    case EXPR_KIND_BINARY:
        if (n->hdr.n_children < 2) return nullptr;
        return fold_binary(ctx, n);
    case EXPR_KIND_TERNARY: return fold_ternary(ctx, n);
    case EXPR_KIND_VARIABLE_REFERENCE: {
        symbol *s = n->expr.u.sym;
        // A variable is replaced just when it is declared constant and its initialiser is already
        // a constant. Otherwise the reference stays.
        if (s == nullptr || s->kind != SYM_KIND_VARIABLE || s->qualifier.variable != VAR_QUAL_CONSTANT ||
            s->body == nullptr || !_essl_node_is_constant(s->body))
            return n;
        return copy_for(ctx, n, s->body);
    }
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        if (!all_arguments_constant(n)) return n;
        return builtin_function_call(ctx, n);
    case EXPR_KIND_BUILTIN_CONSTRUCTOR:
        if (!all_arguments_constant(n)) return n;
        return constructor(ctx, n);
    case EXPR_KIND_TYPE_CONVERT: {
        node *a = n->hdr.n_children > 0 ? n->hdr.children[0] : nullptr;
        if (a == nullptr) return nullptr;
        if (!is_constant_kind(a)) return n;
        unsigned count = size_of(n);
        node *c = new_constant(ctx, n, count);
        ESSL_CHECK(c);
        // Reads as many operand values as the result has, so the operand must have at least that
        // many components.
        for (unsigned i = 0; i < count; ++i)
            c->expr.u.value[i] = ctx->desc->convert_scalar(n->hdr.type, a->expr.u.value[i]);
        return c;
    }
    default: return n;
    }
}

}  // namespace essl
