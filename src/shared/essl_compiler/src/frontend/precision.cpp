// Precision resolution over the checked syntax tree: scoped default precisions,
// one precision per node (from declarations, operands and results), declared
// types rewritten to the target's scalar size, and, for targets that keep
// several precisions, conversion nodes where sizes differ.
#include "frontend/precision.h"

#include "common/essl_symbol.h"

namespace essl {

namespace {

// This list has to agree with the sampler cases in get_default_precision_for_type and scope_entry.
// A sampler type missing here would be passed over by the whole precision pass, because
// type_has_precision_qualification would answer false for it.
bool is_sampler_basic(type_basic b)
{
    return b == TYPE_SAMPLER_2D || b == TYPE_SAMPLER_3D || b == TYPE_SAMPLER_CUBE || b == TYPE_SAMPLER_2D_SHADOW ||
           b == TYPE_SAMPLER_EXTERNAL;
}

// Decides by the innermost basic type, so a matrix of floats counts as a float. Bool is included
// although no precision can be declared for it, since its values still need a size. Structs and
// void answer false, and so does a null type.
bool type_has_precision_qualification(const type_specifier *t)
{
    if (t == nullptr) return false;
    type_basic b = _essl_get_nonderived_basic_type(t);
    return b == TYPE_FLOAT || b == TYPE_INT || b == TYPE_BOOL || is_sampler_basic(b);
}

precision_qualifier get_default_precision_for_type(precision_context *ctx, const type_specifier *t)
{
    const precision_scope *s = ctx->current_scope;
    switch (_essl_get_nonderived_basic_type(t)) {
    case TYPE_FLOAT: return s->prec_float;
    case TYPE_INT: return s->prec_int;
    // Bool has no entry in precision_scope, so its default is fixed and no precision statement can
    // change it.
    case TYPE_BOOL: return PREC_MEDIUM;
    case TYPE_SAMPLER_2D: return s->prec_sampler_2d;
    case TYPE_SAMPLER_3D: return s->prec_sampler_3d;
    case TYPE_SAMPLER_CUBE: return s->prec_sampler_cube;
    case TYPE_SAMPLER_2D_SHADOW: return s->prec_sampler_2d_shadow;
    case TYPE_SAMPLER_EXTERNAL: return s->prec_sampler_external;
    default: return PREC_UNKNOWN;
    }
}

// The category test also keeps statements out, so the downward walks that start with this check
// stop at them.
bool has_type(const node *n)
{
    unsigned cat = _essl_node_kind_category(n);
    return (cat == NODE_KIND_EXPRESSION || cat == NODE_KIND_DECLARATION) && n->hdr.type != nullptr;
}

// Marks the nodes where propagation from outside stops. Their arguments take precision from the
// matching parameter or member in visit_expression, not from the expression around the call.
bool is_user_call_or_struct_constructor(const node *n)
{
    return n->hdr.kind == EXPR_KIND_FUNCTION_CALL || n->hdr.kind == EXPR_KIND_STRUCT_CONSTRUCTOR;
}

// Records p and also replaces the node's type with one of the target's scalar size. That size is a
// single value from the target descriptor and does not depend on p. For a type without precision,
// such as a struct, nothing is stored, so later lookups still give PREC_UNKNOWN.
memerr set_precision_qualifier_for_node(precision_context *ctx, node *n, precision_qualifier p)
{
    if (!type_has_precision_qualification(n->hdr.type)) return MEM_OK;
    ESSL_CHECK(_essl_ptrdict_insert(ctx->node_to_precision_dict, n, reinterpret_cast<void *>((uintptr_t)p)));
    const type_specifier *t =
        _essl_get_type_with_given_size(ctx->typestor_context, n->hdr.type, ctx->desc->get_size_for_type_and_precision);
    ESSL_CHECK(t);
    n->hdr.type = t;
    return MEM_OK;
}

// PREC_UNKNOWN means unresolved, whether the node has no entry or was stored with that value. A
// constant stored as unknown can therefore still receive a precision later.
precision_qualifier get_precision_qualifier_for_node(precision_context *ctx, const node *n)
{
    return (precision_qualifier)(uintptr_t)_essl_ptrdict_lookup(ctx->node_to_precision_dict, n);
}

// Gives every child without a precision the precision p, and so on down.
memerr propagate_precision_upward(precision_context *ctx, node *n, precision_qualifier p)
{
    if (!has_type(n) || is_user_call_or_struct_constructor(n)) return MEM_OK;
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *child = n->hdr.children[i];
        // A child that already has a precision ends the walk on that branch, so its subtree keeps
        // what it resolved earlier. A child whose type takes no precision stays unknown but is
        // still descended into, because operands below it may need p.
        if (child == nullptr || get_precision_qualifier_for_node(ctx, child) != PREC_UNKNOWN) continue;
        ESSL_CHECK(set_precision_qualifier_for_node(ctx, child, p));
        ESSL_CHECK(propagate_precision_upward(ctx, child, p));
    }
    return MEM_OK;
}

// Gives a value without a precision the default of its type in the current scope.
memerr propagate_default_precision_upward(precision_context *ctx, node *n)
{
    if (n == nullptr || !has_type(n) || is_user_call_or_struct_constructor(n)) return MEM_OK;
    if (type_has_precision_qualification(n->hdr.type)) {
        if (get_precision_qualifier_for_node(ctx, n) != PREC_UNKNOWN) return MEM_OK;
        precision_qualifier p = get_default_precision_for_type(ctx, n->hdr.type);
        // A constant is allowed to stay unknown where its type has no default, as a float literal
        // does in a fragment shader without a precision statement. Other expressions are reported.
        // MEM_OK is returned after the report so that the walk goes on and can log further errors.
        if (p == PREC_UNKNOWN && n->hdr.kind != EXPR_KIND_CONSTANT) {
            ESSL_CHECK(_essl_error(ctx->err_context, ERR_SEM_FLOAT_INT_NO_DEFAULT_PRECISION, n->hdr.source_offset,
                                   "no default precision defined for expression\n"));
            return MEM_OK;
        }
        ESSL_CHECK(set_precision_qualifier_for_node(ctx, n, p));
        return propagate_precision_upward(ctx, n, p);
    }
    // The node's own type takes no precision, for example a struct, so the search for unresolved
    // values continues among its operands.
    for (unsigned i = 0; i < n->hdr.n_children; ++i)
        ESSL_CHECK(propagate_default_precision_upward(ctx, n->hdr.children[i]));
    return MEM_OK;
}

memerr default_propagation_of_children(precision_context *ctx, node *n)
{
    for (unsigned i = 0; i < n->hdr.n_children; ++i)
        ESSL_CHECK(propagate_default_precision_upward(ctx, n->hdr.children[i]));
    return MEM_OK;
}

// The declared type with its precision resolved; null after logging when none can be found.
const type_specifier *get_type_with_set_precision(precision_context *ctx, const node *n, const type_specifier *type,
                                                  qualifier_set *qual, const char *word)
{
    // Structs are resolved through their members, each with its own qualifier; qual is not used at
    // this level. The members are rewritten in place and their list is then marked in
    // resolved_members. A later use returns early, so members keep the defaults that were in force
    // at the first visit.
    if (type->basic_type == TYPE_STRUCT) {
        type_specifier *copy = _essl_clone_type(ctx->pool, type);
        ESSL_CHECK(copy);
        // A structure used in several members is resolved once, not once per path to it.
        if (copy->members == nullptr || _essl_ptrset_has(&ctx->resolved_members, copy->members)) return copy;
        for (single_declarator *m = copy->members; m != nullptr; m = m->next) {
            const type_specifier *mt = get_type_with_set_precision(ctx, n, m->type, &m->qualifier, "member");
            ESSL_CHECK(mt);
            m->type = mt;
        }
        ESSL_CHECK(_essl_ptrset_insert(&ctx->resolved_members, copy->members));
        return copy;
    }
    // The same qual is handed down, so the precision found for the element type ends up in the
    // outer declaration's qualifier. With a default of PREC_MEDIUM for float, an unqualified float
    // a[4] gets a sized float as child type, and the qualifier of a becomes PREC_MEDIUM. The type
    // is cloned before its child is replaced, so the type passed in keeps its old child.
    if (type->child_type != nullptr) {
        const type_specifier *child = get_type_with_set_precision(ctx, n, type->child_type, qual, word);
        ESSL_CHECK(child);
        type_specifier *copy = _essl_clone_type(ctx->pool, type);
        ESSL_CHECK(copy);
        copy->child_type = child;
        return copy;
    }
    precision_qualifier p = PREC_UNKNOWN;
    if (qual != nullptr) p = (precision_qualifier)qual->precision;
    if (p == PREC_UNKNOWN) p = get_default_precision_for_type(ctx, type);
    // This test must come before the one for PREC_UNKNOWN. A void return type has no default
    // precision either, and would otherwise be reported as an error.
    if (!type_has_precision_qualification(type)) return type;
    if (p == PREC_UNKNOWN) {
        (void)_essl_error(ctx->err_context, ERR_SEM_FLOAT_INT_NO_DEFAULT_PRECISION, n->hdr.source_offset,
                          "no default precision defined for %s\n", word);
        return nullptr;
    }
    const type_specifier *sized =
        _essl_get_type_with_given_size(ctx->typestor_context, type, ctx->desc->get_size_for_type_and_precision);
    ESSL_CHECK(sized);
    // Writing the result back is what lets later references work: visit_expression reads the
    // precision of variables, members, parameters and functions straight from their qualifiers and
    // does not look up defaults for them.
    if (qual != nullptr) qual->precision = (unsigned)p & 0x7u;
    return sized;
}

// Selects the operands that determine a node's precision. An index expression follows the indexed
// value, an assignment its left side and a texture operation its first operand. So a[i] with a
// lowp a and a highp i is lowp. The count is 0 when there are no children, which callers can use
// directly as a loop bound.
unsigned n_children_for_downwards_propagation(const node *n)
{
    if ((n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == EXPR_OP_INDEX) || n->hdr.kind == EXPR_KIND_ASSIGN ||
        _essl_node_is_texture_operation(n))
        return n->hdr.n_children > 0 ? 1 : 0;
    return n->hdr.n_children;
}

// Expects the operands to have been visited already. Precision comes first from a declaration, if
// the node refers to one, and otherwise from the operands. It is then pushed down to operands that
// are still unresolved. In x + 1.0 with a mediump x, the sum becomes mediump through x, and the
// literal then becomes mediump through the sum.
memerr visit_expression(precision_context *ctx, node *n)
{
    if (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_MEMBER) {
        ESSL_CHECK(
            set_precision_qualifier_for_node(ctx, n, (precision_qualifier)n->expr.u.member->qualifier.precision));
    } else if (n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
        ESSL_CHECK(set_precision_qualifier_for_node(ctx, n, (precision_qualifier)n->expr.u.sym->qualifier.precision));
    } else if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL) {
        // The result takes the precision of the function's declared return value, never that of
        // the arguments. This relies on the function's declaration having been visited before the
        // call, since that visit fills in the qualifiers of the function and its parameters.
        symbol *fun = n->expr.u.fun.sym;
        ESSL_CHECK(set_precision_qualifier_for_node(ctx, n, (precision_qualifier)fun->qualifier.precision));
        single_declarator *param = fun->parameters;
        for (unsigned i = 0; i < n->hdr.n_children && param != nullptr; ++i, param = param->next) {
            node *arg = n->hdr.children[i];
            if (arg == nullptr || _essl_node_kind_category(arg) != NODE_KIND_EXPRESSION) continue;
            // An argument with a precision of its own keeps it, even where the parameter's
            // differs. On targets with several precisions, the later cast pass matches its size to
            // the parameter.
            if (!type_has_precision_qualification(arg->hdr.type) ||
                get_precision_qualifier_for_node(ctx, arg) != PREC_UNKNOWN)
                continue;
            precision_qualifier p = (precision_qualifier)param->qualifier.precision;
            ESSL_CHECK(set_precision_qualifier_for_node(ctx, arg, p));
            ESSL_CHECK(propagate_precision_upward(ctx, arg, p));
        }
        // Arguments that took no precision from a parameter, such as the operands inside a
        // struct-typed argument, fall back to the scope defaults. Returning here also keeps the
        // argument precisions from being combined into the result.
        return default_propagation_of_children(ctx, n);
    } else if (n->hdr.kind == EXPR_KIND_STRUCT_CONSTRUCTOR) {
        // A null qualifier is enough here because a struct type resolves through its members' own
        // qualifiers. The type must be resolved before the loop, which reads those member
        // precisions.
        const type_specifier *t = get_type_with_set_precision(ctx, n, n->hdr.type, nullptr, "struct");
        ESSL_CHECK(t);
        n->hdr.type = t;
        single_declarator *member = t->members;
        for (unsigned i = 0; i < n->hdr.n_children && member != nullptr; ++i, member = member->next) {
            node *arg = n->hdr.children[i];
            if (arg == nullptr || _essl_node_kind_category(arg) != NODE_KIND_EXPRESSION) continue;
            if (!type_has_precision_qualification(arg->hdr.type) ||
                get_precision_qualifier_for_node(ctx, arg) != PREC_UNKNOWN)
                continue;
            precision_qualifier p = (precision_qualifier)member->qualifier.precision;
            ESSL_CHECK(set_precision_qualifier_for_node(ctx, arg, p));
            ESSL_CHECK(propagate_precision_upward(ctx, arg, p));
        }
    }
    // Takes the highest precision among the deciding operands, which depends on the enumerators
    // being ordered from PREC_UNKNOWN upward. Lowp plus highp gives highp. If no operand is
    // resolved, as in 1.0 + 2.0, the node stays unknown until a parent or the scope default
    // settles it.
    if (get_precision_qualifier_for_node(ctx, n) == PREC_UNKNOWN) {
        precision_qualifier highest = PREC_UNKNOWN;
        bool low_int = false;
        unsigned count = n_children_for_downwards_propagation(n);
        for (unsigned i = 0; i < count; ++i) {
            node *child = n->hdr.children[i];
            if (child == nullptr) continue;
            precision_qualifier p = get_precision_qualifier_for_node(ctx, child);
            if (p > highest) highest = p;
            if (p == PREC_LOW && child->hdr.type != nullptr && child->hdr.type->basic_type == TYPE_INT) low_int = true;
        }
        // A lowp integer operand raises a floating-point or matrix result to mediump, so float(i)
        // with a lowp int i is mediump. An integer result such as i + j stays lowp, and a result
        // that is already above lowp is not changed.
        if (highest == PREC_LOW && low_int && n->hdr.type != nullptr &&
            (n->hdr.type->basic_type == TYPE_FLOAT || n->hdr.type->basic_type == TYPE_MATRIX_OF))
            highest = PREC_MEDIUM;
        if (highest != PREC_UNKNOWN) ESSL_CHECK(set_precision_qualifier_for_node(ctx, n, highest));
    }
    precision_qualifier own = get_precision_qualifier_for_node(ctx, n);
    if (own != PREC_UNKNOWN) ESSL_CHECK(propagate_precision_upward(ctx, n, own));
    // The constructor's struct type carries no precision to push down, so values still unresolved
    // in its arguments get the scope defaults.
    if (n->hdr.kind == EXPR_KIND_STRUCT_CONSTRUCTOR) return default_propagation_of_children(ctx, n);
    return MEM_OK;
}

// Gives the place to store a new default, or null for a type whose default cannot be set, bool
// among them. The cases must match those of get_default_precision_for_type, or a stored default
// would not be read back.
precision_qualifier *scope_entry(precision_scope *s, type_basic t)
{
    switch (t) {
    case TYPE_FLOAT: return &s->prec_float;
    case TYPE_INT: return &s->prec_int;
    case TYPE_SAMPLER_2D: return &s->prec_sampler_2d;
    case TYPE_SAMPLER_3D: return &s->prec_sampler_3d;
    case TYPE_SAMPLER_CUBE: return &s->prec_sampler_cube;
    case TYPE_SAMPLER_2D_SHADOW: return &s->prec_sampler_2d_shadow;
    case TYPE_SAMPLER_EXTERNAL: return &s->prec_sampler_external;
    default: return nullptr;
    }
}

// Operands are visited before the nodes that use them, since an expression derives its precision
// from its children. Functions are the exception: their return type and parameters must be
// resolved before the body, where references read them. Children go in source order, so a
// precision statement affects only what follows it in its scope.
memerr calculate_precision(precision_context *ctx, node *n)
{
    bool is_function = n->hdr.kind == DECL_KIND_FUNCTION;
    if (is_function) ESSL_CHECK(_essl_precision_visit_single_node(ctx, n));
    unsigned cat = _essl_node_kind_category(n);
    // The kind is tested first because stmt.child_scope is meaningful only for statements and the
    // translation unit.
    bool opens_scope =
        (cat == NODE_KIND_STATEMENT || n->hdr.kind == NODE_KIND_TRANSLATION_UNIT) && n->stmt.child_scope != nullptr;
    if (opens_scope) ESSL_CHECK(_essl_precision_enter_scope(ctx));
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *child = n->hdr.children[i];
        if (child != nullptr) ESSL_CHECK(calculate_precision(ctx, child));
    }
    if (opens_scope) _essl_precision_leave_scope(ctx);
    if (!is_function) ESSL_CHECK(_essl_precision_visit_single_node(ctx, n));
    return MEM_OK;
}

/* Conversions between scalar sizes (targets with several precisions only) */

node *new_type_conversion(precision_context *ctx, node *child, const node *parent, scalar_size_specifier size)
{
    const type_specifier *t = child->hdr.type;
    if (t->basic_type == TYPE_ARRAY_OF) return child;  // no conversion form for arrays; never asked for
    node *conv;
    if (t->basic_type == TYPE_MATRIX_OF) {
        conv = _essl_new_builtin_constructor_expression(ctx->pool, 1);
        ESSL_CHECK(conv);
        _essl_node_set_child(conv, 0, child);
    } else {
        conv = _essl_new_type_convert_expression(ctx->pool, EXPR_OP_IMPLICIT_TYPE_CONVERT, child);
        ESSL_CHECK(conv);
    }
    _essl_ensure_compatible_node(conv, parent);
    const type_specifier *ct = _essl_get_type_with_given_size(ctx->typestor_context, t, size);
    ESSL_CHECK(ct);
    conv->hdr.type = ct;
    return conv;
}

// Converts the children in the half-open range from start_child to one_past_last_child, clamped to
// the children that exist, so a variable without an initializer passes through with nothing to do.
// Null children and children already of the right size are left alone.
memerr insert_bitwise_casts_for_children_with_specific_type(precision_context *ctx, node *n, unsigned start_child,
                                                            unsigned one_past_last_child, scalar_size_specifier size,
                                                            type_basic basic)
{
    for (unsigned i = start_child; i < one_past_last_child && i < n->hdr.n_children; ++i) {
        node *child = n->hdr.children[i];
        if (child == nullptr) continue;
        // A conversion here may change only the scalar size, never the basic type. An int operand
        // under a float target means that the caller picked the wrong children.
        assert(_essl_get_nonderived_basic_type(child->hdr.type) == basic);
        (void)basic;
        if (!type_has_precision_qualification(child->hdr.type)) continue;
        if (_essl_get_scalar_size_for_type(child->hdr.type) == size) continue;
        node *conv = new_type_conversion(ctx, child, n, size);
        ESSL_CHECK(conv);
        n->hdr.children[i] = conv;
    }
    return MEM_OK;
}

// For nodes whose operands have the same basic type as the result, so the size to match is read
// from the node itself.
memerr insert_bitwise_casts_for_children(precision_context *ctx, node *n, unsigned start_child,
                                         unsigned one_past_last_child)
{
    if (!type_has_precision_qualification(n->hdr.type)) return MEM_OK;
    return insert_bitwise_casts_for_children_with_specific_type(ctx, n, start_child, one_past_last_child,
                                                                _essl_get_scalar_size_for_type(n->hdr.type),
                                                                _essl_get_nonderived_basic_type(n->hdr.type));
}

// Returns the node that the parent must link in, which is n itself except for a comparison whose
// result had to be converted. The children must have been handled first, because their final types
// decide which casts are needed.
node *insert_bitwise_casts_single_node(precision_context *ctx, node *n)
{
    unsigned nc = n->hdr.n_children;
    switch ((node_kind)n->hdr.kind) {
    case STMT_KIND_RETURN:
        // A return statement is given the function's return type so that its operand is matched to
        // that. A plain return has no operand, and a void type makes the helper do nothing.
        n->hdr.type = ctx->curr_function_return_type;
        if (nc > 0 && n->hdr.children[0] != nullptr) ESSL_CHECK(insert_bitwise_casts_for_children(ctx, n, 0, 1));
        return n;
    case DECL_KIND_VARIABLE: ESSL_CHECK(insert_bitwise_casts_for_children(ctx, n, 0, 1)); return n;
    case EXPR_KIND_VARIABLE_REFERENCE:
    case EXPR_KIND_CONSTANT:
    case EXPR_KIND_BUILTIN_CONSTRUCTOR:
    case EXPR_KIND_TYPE_CONVERT: return n;
    case EXPR_KIND_FUNCTION_CALL: {
        // Arguments are matched to the declared parameter types one at a time, since each
        // parameter can have its own basic type. The one-child range from i to i + 1 serves that
        // purpose.
        single_declarator *p = n->expr.u.fun.sym->parameters;
        for (unsigned i = 0; i < nc && p != nullptr; ++i, p = p->next) {
            if (!type_has_precision_qualification(p->type)) continue;
            ESSL_CHECK(insert_bitwise_casts_for_children_with_specific_type(
                ctx, n, i, i + 1, _essl_get_scalar_size_for_type(p->type), _essl_get_nonderived_basic_type(p->type)));
        }
        return n;
    }
    case EXPR_KIND_STRUCT_CONSTRUCTOR: {
        single_declarator *m = n->hdr.type->members;
        for (unsigned i = 0; i < nc && m != nullptr; ++i, m = m->next) {
            if (!type_has_precision_qualification(m->type)) continue;
            ESSL_CHECK(insert_bitwise_casts_for_children_with_specific_type(
                ctx, n, i, i + 1, _essl_get_scalar_size_for_type(m->type), _essl_get_nonderived_basic_type(m->type)));
        }
        return n;
    }
    // Only children 1 and 2, the two alternatives, share the result's type. Child 0 is the
    // condition and is left as it is.
    case EXPR_KIND_TERNARY: ESSL_CHECK(insert_bitwise_casts_for_children(ctx, n, 1, 3)); return n;
    case EXPR_KIND_VECTOR_COMBINE: ESSL_CHECK(insert_bitwise_casts_for_children(ctx, n, 0, nc)); return n;
    case EXPR_KIND_UNARY:
    case EXPR_KIND_BINARY:
    case EXPR_KIND_ASSIGN:
    case EXPR_KIND_BUILTIN_FUNCTION_CALL: {
        expression_operator op = n->expr.operation;
        if (_essl_node_is_texture_operation(n)) return n;
        if (op == EXPR_OP_INDEX) {
            // An indexed array is left alone because new_type_conversion has no form for arrays.
            // For a vector or matrix only child 0 is matched to the result; the index in child 1
            // has a type unrelated to it.
            if (n->hdr.children[0]->hdr.type->basic_type == TYPE_ARRAY_OF) return n;
            ESSL_CHECK(insert_bitwise_casts_for_children(ctx, n, 0, 1));
            return n;
        }
        if (op == EXPR_OP_MEMBER || op == EXPR_OP_CHAIN) return n;
        // A comparison yields bool while its operands may be float or int, so the operand size
        // cannot be read from the result type as in the general case below. The basic type is
        // taken from the first operand. Matrices and structs return early without casts.
        if (_essl_is_node_comparison(n)) {
            const type_specifier *t0 = n->hdr.children[0]->hdr.type;
            if (!type_has_precision_qualification(t0) || t0->basic_type == TYPE_MATRIX_OF) return n;
            scalar_size_specifier size = ctx->desc->get_size_for_type_and_precision;
            assert(size != SIZE_UNKNOWN);
            assert(get_precision_qualifier_for_node(ctx, n) != PREC_UNKNOWN);
            ESSL_CHECK(insert_bitwise_casts_for_children_with_specific_type(ctx, n, 0, nc, size,
                                                                            _essl_get_nonderived_basic_type(t0)));
            // The comparison itself is made to yield the size its operands have, and a conversion
            // back to the former type is put above it. The parent thus still sees the type it saw
            // before, and the caller replaces n with the conversion.
            if (_essl_get_scalar_size_for_type(n->hdr.type) != size) {
                const type_specifier *former = n->hdr.type;
                const type_specifier *sized = _essl_get_type_with_given_size(ctx->typestor_context, former, size);
                ESSL_CHECK(sized);
                n->hdr.type = sized;
                node *conv = _essl_new_type_convert_expression(ctx->pool, EXPR_OP_IMPLICIT_TYPE_CONVERT, n);
                ESSL_CHECK(conv);
                _essl_ensure_compatible_node(conv, n);
                conv->hdr.type = former;
                return conv;
            }
            return n;
        }
        ESSL_CHECK(insert_bitwise_casts_for_children(ctx, n, 0, nc));
        return n;
    }
    default:
        // A new expression kind needs its own case above. Without one it trips this assertion, or
        // where assertions are disabled passes through with its operand sizes unmatched.
        assert(_essl_node_kind_category(n) != NODE_KIND_EXPRESSION && "expression kind without a conversion rule");
        return n;
    }
}

// Works from the leaves up and stores each returned node back into its parent, since a child may
// have been replaced by a conversion.
node *insert_bitwise_casts(precision_context *ctx, node *n)
{
    bool is_function = n->hdr.kind == DECL_KIND_FUNCTION;
    if (is_function) {
        assert(ctx->curr_function_return_type == nullptr);
        // Set before descending because the return statements in the body read it, and cleared
        // afterwards. The assertion holds as long as function declarations are not nested. The
        // type already has its final size from the first pass.
        ctx->curr_function_return_type = n->decl.sym->type;
    }
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *child = n->hdr.children[i];
        if (child == nullptr) continue;
        node *r = insert_bitwise_casts(ctx, child);
        ESSL_CHECK(r);
        n->hdr.children[i] = r;
    }
    if (is_function) ctx->curr_function_return_type = nullptr;
    unsigned cat = _essl_node_kind_category(n);
    // Nodes of other kinds come back unchanged, which is why the root of a translation unit is
    // never replaced.
    if (cat == NODE_KIND_EXPRESSION || n->hdr.kind == DECL_KIND_VARIABLE || n->hdr.kind == STMT_KIND_RETURN)
        return insert_bitwise_casts_single_node(ctx, n);
    return n;
}

}  // namespace

// Must run before any other call on ctx. The context must also stay at the same address
// afterwards, because current_scope is set to point at global_scope inside it.
memerr _essl_precision_init_context(precision_context *ctx, mempool *pool, target_descriptor *desc,
                                    typestorage_context *typestor_context, error_context *err_context)
{
    ctx->pool = pool;
    ctx->desc = desc;
    ctx->typestor_context = typestor_context;
    ctx->err_context = err_context;
    ctx->curr_function_return_type = nullptr;
    ctx->node_to_precision_dict = static_cast<ptrdict *>(_essl_mempool_alloc(pool, sizeof(ptrdict)));
    ESSL_CHECK(ctx->node_to_precision_dict);
    ESSL_CHECK(_essl_ptrdict_init(ctx->node_to_precision_dict, pool));
    ESSL_CHECK(_essl_ptrset_init(&ctx->resolved_members, pool));
    precision_scope *g = &ctx->global_scope;
    g->parent_scope = nullptr;
    g->prec_sampler_2d = PREC_LOW;
    g->prec_sampler_3d = PREC_LOW;
    g->prec_sampler_cube = PREC_LOW;
    g->prec_sampler_2d_shadow = PREC_LOW;
    g->prec_sampler_external = PREC_LOW;
    // Vertex shaders start with highp for float and int. Other targets start with no float
    // default, so an unqualified float there is an error until a precision statement supplies one.
    if (desc->kind == TARGET_VERTEX_SHADER) {
        g->prec_float = PREC_HIGH;
        g->prec_int = PREC_HIGH;
    } else {
        g->prec_float = PREC_UNKNOWN;
        g->prec_int = PREC_MEDIUM;
    }
    ctx->current_scope = g;
    return MEM_OK;
}

// Each scope starts as a full copy of the enclosing one, so a lookup reads only the current scope
// and never walks the parents. Changes made inside stay in the copy.
memerr _essl_precision_enter_scope(precision_context *ctx)
{
    precision_scope *s = static_cast<precision_scope *>(_essl_mempool_alloc(ctx->pool, sizeof(precision_scope)));
    ESSL_CHECK(s);
    *s = *ctx->current_scope;
    // Has to follow the copy, which would otherwise overwrite it with the enclosing scope's own
    // parent.
    s->parent_scope = ctx->current_scope;
    ctx->current_scope = s;
    return MEM_OK;
}

// Going back to the parent restores its defaults untouched. The global scope has no parent and
// stays current.
void _essl_precision_leave_scope(precision_context *ctx)
{
    if (ctx->current_scope->parent_scope != nullptr) ctx->current_scope = ctx->current_scope->parent_scope;
}

memerr _essl_precision_visit_single_node(precision_context *ctx, node *n)
{
    switch ((node_kind)n->hdr.kind) {
    case DECL_KIND_PRECISION: {
        precision_qualifier *entry = scope_entry(ctx->current_scope, n->decl.prec_type);
        // Overwrites the default in the current scope only. Nodes resolved earlier keep the
        // precision they have, and leaving the scope drops the new value.
        if (entry != nullptr) *entry = n->decl.prec_decl;
        return default_propagation_of_children(ctx, n);
    }
    case DECL_KIND_VARIABLE: {
        symbol *s = n->decl.sym;
        const type_specifier *t = get_type_with_set_precision(ctx, n, s->type, &s->qualifier, "variable");
        ESSL_CHECK(t);
        s->type = t;
        n->hdr.type = t;
        // Read only after get_type_with_set_precision, which may have just filled in the qualifier
        // from the scope default. An initializer that is still unresolved then takes the
        // variable's precision, so the literal in highp float x = 1.0 becomes highp.
        precision_qualifier p = (precision_qualifier)s->qualifier.precision;
        ESSL_CHECK(set_precision_qualifier_for_node(ctx, n, p));
        return propagate_precision_upward(ctx, n, p);
    }
    case DECL_KIND_FUNCTION: {
        symbol *f = n->decl.sym;
        const type_specifier *rt = get_type_with_set_precision(ctx, n, f->type, &f->qualifier, "return value");
        ESSL_CHECK(rt);
        f->type = rt;
        for (single_declarator *p = f->parameters; p != nullptr; p = p->next) {
            const type_specifier *pt = get_type_with_set_precision(ctx, n, p->type, &p->qualifier, "parameter");
            ESSL_CHECK(pt);
            p->type = pt;
            // References in the body go through the parameter's symbol, not its declarator, so
            // both the type and the qualifier have to be copied over. A parameter can lack a
            // symbol, and then there is nothing to update.
            if (p->sym != nullptr) {
                p->sym->type = pt;
                p->sym->qualifier = p->qualifier;
            }
        }
        return default_propagation_of_children(ctx, n);
    }
    default: break;
    }
    unsigned cat = _essl_node_kind_category(n);
    if (cat == NODE_KIND_EXPRESSION) return visit_expression(ctx, n);
    // This is the last chance for values that neither their operands nor their context resolved:
    // directly under a statement or declaration they take the scope default, or are reported if
    // there is none.
    if (cat == NODE_KIND_STATEMENT || cat == NODE_KIND_DECLARATION || n->hdr.kind == NODE_KIND_TRANSLATION_UNIT)
        return default_propagation_of_children(ctx, n);
    return MEM_OK;
}

// The cast pass must come second, since it compares the sizes that the first pass wrote into the
// types. When the target does not keep several precisions, the tree gets precisions and sized
// types but no conversion nodes.
memerr _essl_calculate_precision(precision_context *ctx, node *root)
{
    ESSL_CHECK(calculate_precision(ctx, root));
    if (ctx->desc->has_multi_precision) {
        node *r = insert_bitwise_casts(ctx, root);
        ESSL_CHECK(r);
        assert(r == root);
    }
    return MEM_OK;
}

}  // namespace essl
