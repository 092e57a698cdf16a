// The type checker. The walk types the tree bottom-up and hands every node to
// the constant folder right after typing it; the first error ends the check.
// Afterwards user calls are bound to their definitions and precisions resolved.
#include "frontend/typecheck.h"

#include <math.h>

#include "common/essl_symbol.h"

namespace essl {

namespace {

// Gives the expressions of a parsed shader their types and reports the first language rule that is
// broken. _essl_typecheck runs a recursive walk whose step for one node picks a rule by the node's
// category and kind. Expression rules rely on typed children, while a function is declared before
// its body is walked. Declarations fill the signature index and the map from prototypes to
// definitions in typecheck_context; calls read the index during the walk and go through the map
// after it. Failure travels up as a null node or MEM_ERROR. _essl_typecheck_init must have set up
// the context first.
#define TC_FAIL(code, n, ...)                                                             \
    do {                                                                                  \
        (void)_essl_error(ctx->err_context, (code), (n)->hdr.source_offset, __VA_ARGS__); \
        return nullptr;                                                                   \
    } while (0)

// The result is dropped, so a warning does not end the check. It is a single expression and can
// stand as the body of an if without braces; like TC_FAIL it expects a variable named ctx in
// scope.
#define TC_WARN(n, ...) (void)_essl_warning(ctx->err_context, ERR_WARNING, (n)->hdr.source_offset, __VA_ARGS__)

// Every name and type printed into a message is copied into a pool first;
// a failed copy marks the log as out of memory and fails the check.
#define TC_NAME(var, expr)                           \
    const char *var = (expr);                        \
    if (var == nullptr) {                            \
        _essl_error_out_of_memory(ctx->err_context); \
        return nullptr;                              \
    }

// The limit holds for one array level: 65536 elements pass and 65537 are refused in
// resolve_array_sizes. Nested levels and structures are bounded as a whole by MAX_TYPE_SIZE.
constexpr int MAX_ARRAY_SIZE = 65536;
// Scalar components of one type.
constexpr unsigned MAX_TYPE_SIZE = 1u << 28;

// Null of any pointer type after marking the log as out of memory.
struct null_result {
    // The target type is deduced from the return type of the caller, so the same statement serves
    // functions that return node * and const type_specifier *.
    template <typename T>
    operator T *() const
    {
        return nullptr;
    }
};

// For functions that return a pointer. Those that return memerr log the failure themselves and
// return MEM_ERROR, since null_result converts to pointers alone.
null_result out_of_memory(typecheck_context *ctx)
{
    _essl_error_out_of_memory(ctx->err_context);
    return null_result();
}

// A string carries its length, while %s needs a terminated text. The copy is made in the pool of
// the error context; callers test for null, mostly through TC_NAME.
const char *cname(typecheck_context *ctx, string s) { return _essl_string_to_cstring(ctx->err_context->pool, s); }

const char *tname(typecheck_context *ctx, const type_specifier *t)
{
    return _essl_get_type_name(ctx->err_context->pool, t);
}

// The kinds whose vector size the checks below read from u.basic; a matrix is a kind of its own,
// with its column type as child_type.
bool is_basic_kind(type_basic b) { return b == TYPE_INT || b == TYPE_FLOAT || b == TYPE_BOOL; }

bool is_matrix(const type_specifier *t) { return t->basic_type == TYPE_MATRIX_OF; }

bool is_float_matrix(const type_specifier *t) { return is_matrix(t) && t->child_type->basic_type == TYPE_FLOAT; }

bool is_ifb(const type_specifier *t) { return is_basic_kind(t->basic_type); }

// The operands arithmetic_type accepts. Bool is left out, so adding two bvec2 values is refused
// even though their types are equal.
bool is_ifm(const type_specifier *t)
{
    return t->basic_type == TYPE_INT || t->basic_type == TYPE_FLOAT || is_float_matrix(t);
}

// The arguments a built-in constructor accepts. Bool is in here, so vec2(true, 1.0) passes the
// test.
bool is_ifbm(const type_specifier *t) { return is_ifb(t) || is_float_matrix(t); }

// Vector size of a scalar or vector; 0 for anything else.
unsigned vec_size(const type_specifier *t) { return is_ifb(t) ? t->u.basic.vec_size : 0; }

// Structures, arrays, matrices and samplers have vec_size 0 here and so never count as scalars.
bool is_scalar(const type_specifier *t) { return vec_size(t) == 1; }

// What a structure holds at any depth, worked out once per member list (struct_flags):
// structures that share member structures are not walked once per path.
constexpr uintptr_t STRUCT_FLAGS_KNOWN = 1;
constexpr uintptr_t STRUCT_HAS_SAMPLER = 2;
constexpr uintptr_t STRUCT_HAS_ARRAY = 4;

// Collects the flags from the members and recurses into member structures. With A holding a
// sampler2D and B holding an array of two A, the array sets 4 for B, the walk down to A returns 3,
// of which 2 is kept, and B ends up with 7.
uintptr_t struct_flags(typecheck_context *ctx, const type_specifier *t)
{
    // Without a member list there is no key to store under and nothing to find.
    if (t->members == nullptr) return STRUCT_FLAGS_KNOWN;
    // The flags are stored as the pointer value itself. The known bit makes a structure with
    // neither sampler nor array read back as 1, apart from the null of a failed lookup.
    uintptr_t flags = reinterpret_cast<uintptr_t>(_essl_ptrdict_lookup(&ctx->struct_flags, t->members));
    if (flags != 0) return flags;
    flags = STRUCT_FLAGS_KNOWN;
    for (const single_declarator *m = t->members; m != nullptr; m = m->next) {
        const type_specifier *base = m->type;
        // Tested before base walks down to the element type. An array of unresolved size counts as
        // well, so the stored answer stays right when resolve_array_sizes later settles the size.
        if (base->basic_type == TYPE_ARRAY_OF || base->basic_type == TYPE_UNRESOLVED_ARRAY_OF) flags |= STRUCT_HAS_ARRAY;
        while (base->child_type != nullptr) base = base->child_type;
        if (base->basic_type == TYPE_STRUCT) {
            flags |= struct_flags(ctx, base) & (STRUCT_HAS_SAMPLER | STRUCT_HAS_ARRAY);
        } else if (_essl_type_is_or_has_sampler(base)) {
            flags |= STRUCT_HAS_SAMPLER;
        }
    }
    // Without room to keep it, the answer is worked out again next time.
    (void)_essl_ptrdict_insert(&ctx->struct_flags, t->members, reinterpret_cast<void *>(flags));
    return flags;
}

// _essl_type_is_or_has_sampler, with structures looked up in struct_flags.
bool has_sampler(typecheck_context *ctx, const type_specifier *t)
{
    // Arrays are stripped first, so an array of structures is answered from the flags of its
    // element structure.
    const type_specifier *base = t;
    while (base->child_type != nullptr) base = base->child_type;
    if (base->basic_type == TYPE_STRUCT) return (struct_flags(ctx, base) & STRUCT_HAS_SAMPLER) != 0;
    return _essl_type_is_or_has_sampler(t);
}

bool type_is_or_has_array(typecheck_context *ctx, const type_specifier *t)
{
    // The outermost level is enough, since an array type starts with its array node; matrices also
    // have a child_type but are no arrays.
    if (t->basic_type == TYPE_ARRAY_OF || t->basic_type == TYPE_UNRESOLVED_ARRAY_OF) return true;
    return t->basic_type == TYPE_STRUCT && (struct_flags(ctx, t) & STRUCT_HAS_ARRAY) != 0;
}

bool has_unresolved(const type_specifier *t)
{
    // Follows element types only: a structure ends the walk, and unresolved arrays among its
    // members are not seen here.
    for (; t != nullptr; t = t->child_type) {
        if (t->basic_type == TYPE_UNRESOLVED_ARRAY_OF) return true;
    }
    return false;
}

// Type equality that never looks into an array of unresolved size.
bool types_equal(const type_specifier *a, const type_specifier *b)
{
    // A missing type equals nothing, not even another missing one, so an untyped operand ends in a
    // mismatch.
    if (a == nullptr || b == nullptr) return false;
    // Unresolved sizes are expressions whose values are not settled yet, so such types count as
    // equal only when they are the same object.
    if (has_unresolved(a) || has_unresolved(b)) return a == b;
    return _essl_type_equal(a, b) != 0;
}

// Takes away the qualifiers of a declared type, so that an expression reading a const variable
// does not pass const on to what is computed from it. Callers treat null as out of memory.
const type_specifier *unqualified(typecheck_context *ctx, const type_specifier *t)
{
    return _essl_get_unqualified_type(ctx->pool, t);
}

// The one type that conditions, comparisons and logical operators use; callers treat null as out
// of memory.
const type_specifier *scalar_bool(typecheck_context *ctx)
{
    return _essl_get_type(ctx->typestor_context, TYPE_BOOL, 1);
}

// True for the warn behaviour alone: with any other behaviour the extension gives no message here.
bool warn_enabled(typecheck_context *ctx, extension ext)
{
    return _essl_get_extension_behavior(ctx->lang_desc, ext) == BEHAVIOR_WARN;
}

// Declared ahead because resolve_array_sizes types size expressions through the same walk that
// calls it.
node *typecheck(typecheck_context *ctx, node *n);

/* Array sizes */

uint64_t capped_size_product(uint64_t n, uint64_t each)
{
    // Also keeps the division below from dividing by zero.
    if (n == 0 || each == 0) return 0;
    // Dividing first tests the product without forming it. With n = 4 the bound is 268435457 / 4 =
    // 67108864: that many components in each give exactly 1 << 28, and one more gives the capped
    // value.
    return each > (MAX_TYPE_SIZE + 1ull) / n ? MAX_TYPE_SIZE + 1ull : n * each;
}

// The size of a type whose array sizes are resolved, held at MAX_TYPE_SIZE + 1; the
// size of each structure is kept in struct_sizes.
uint64_t checked_type_size(typecheck_context *ctx, const type_specifier *t)
{
    // Recurses down the element types, so a matrix counts columns times column size, 9 for mat3.
    // Products are capped at each level, which keeps them far from 64-bit overflow.
    switch (t->basic_type) {
    case TYPE_ARRAY_OF:
        // A zero or negative size counts as no components instead of turning into a huge unsigned
        // number.
        return capped_size_product(t->u.array_size > 0 ? (uint64_t)t->u.array_size : 0,
                                   checked_type_size(ctx, t->child_type));
    case TYPE_MATRIX_OF: return capped_size_product(t->u.matrix_n_columns, checked_type_size(ctx, t->child_type));
    case TYPE_STRUCT: {
        // Sizes are stored plus one, so that a stored size of 0 differs from the null of a missing
        // entry; the next line takes the one off again.
        uintptr_t known = reinterpret_cast<uintptr_t>(_essl_ptrdict_lookup(&ctx->struct_sizes, t->members));
        if (known != 0) return known - 1;
        uint64_t size = 0;
        // Stops once the limit is passed. A member adds at most MAX_TYPE_SIZE + 1, so the sum
        // cannot run away before it is capped below.
        for (const single_declarator *m = t->members; m != nullptr && size <= MAX_TYPE_SIZE; m = m->next)
            size += checked_type_size(ctx, m->type);
        return size <= MAX_TYPE_SIZE ? size : MAX_TYPE_SIZE + 1ull;
    }
    default: return t->u.basic.vec_size;
    }
}

// Turns unresolved arrays into arrays with a number, level by level from the outside in. An array
// type is cloned and *t is pointed at the clone, while members of a structure are updated in their
// shared list. The node n only gives the source position of errors.
memerr resolve_array_sizes(typecheck_context *ctx, const type_specifier **t, node *n)
{
    const type_specifier *ty = *t;
    if (ty->basic_type == TYPE_STRUCT) {
        // An entry in struct_sizes also means that the members are resolved, so a member list is
        // not worked through twice.
        if (ty->members == nullptr || _essl_ptrdict_has_key(&ctx->struct_sizes, ty->members)) return MEM_OK;
        for (single_declarator *m = ty->members; m != nullptr; m = m->next)
            ESSL_CHECK(resolve_array_sizes(ctx, &m->type, n));
        // Follows the loop, since the size is computed from the array_size values it has just set.
        uint64_t size = checked_type_size(ctx, ty);
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->struct_sizes, ty->members, reinterpret_cast<void *>((uintptr_t)size + 1)));
        return MEM_OK;
    }
    // Scalars, vectors and matrices have no size to settle, and an array resolved here had its
    // element type done by the last line.
    if (ty->basic_type != TYPE_UNRESOLVED_ARRAY_OF) return MEM_OK;
    // The walk also folds the expression, so a size such as 2 * 3 can come back as a constant
    // node.
    node *size = typecheck(ctx, ty->u.unresolved_array_size);
    ESSL_CHECK(size);
    // The type may be shared with other declarations, so the result goes into a clone and the
    // original keeps its unresolved form.
    type_specifier *copy = _essl_clone_type(ctx->pool, ty);
    if (copy == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    // Set before the tests, so that a refused size leaves *t as an unresolved array that holds the
    // checked expression.
    copy->u.unresolved_array_size = size;
    *t = copy;
    bool integral = _essl_node_is_constant(size) && size->hdr.kind == EXPR_KIND_CONSTANT &&
                    size->hdr.type->basic_type == TYPE_INT && size->hdr.type->u.basic.vec_size == 1;
    // Sizes are target scalars: one that is not a finite 32-bit value is no integer at all.
    float value = integral ? ctx->desc->scalar_to_float(size->expr.u.value[0]) : 0.0f;
    // The bounds are 2^31 and -2^31, which a float holds exactly. The test goes before
    // scalar_to_int, so that the conversion is asked only for values that fit in an int; NaN and
    // infinity fail isfinite.
    if (!integral || !isfinite(value) || value >= 2147483648.0f || value < -2147483648.0f) {
        (void)_essl_error(ctx->err_context, ERR_SEM_EXPRESSION_INTEGRAL_CONSTANT, n->hdr.source_offset,
                          "Array size must be a constant integral expression\n");
        return MEM_ERROR;
    }
    int array_size = ctx->desc->scalar_to_int(size->expr.u.value[0]);
    copy->basic_type = TYPE_ARRAY_OF;
    copy->u.array_size = array_size;
    // Zero and negative sizes such as -1 end here, after the value has passed as an integer.
    if (array_size <= 0) {
        (void)_essl_error(ctx->err_context, ERR_SEM_ARRAY_SIZE_GREATER_ZERO, n->hdr.source_offset,
                          "Array size must be greater than zero\n");
        return MEM_ERROR;
    }
    // Later stages allocate per element.
    if (array_size > MAX_ARRAY_SIZE) {
        (void)_essl_error(ctx->err_context, ERR_SEM_EXPRESSION_INTEGRAL_CONSTANT, n->hdr.source_offset,
                          "Array size too large\n");
        return MEM_ERROR;
    }
    // Goes on with the element type of the clone, so inner levels are also replaced without
    // touching the original type.
    return resolve_array_sizes(ctx, &copy->child_type, n);
}

// Resolves the array sizes of a type and refuses a type too large to lay out: every
// later size, offset and sampler count of it must fit in 32 bits, also after a
// target's padding has multiplied it.
memerr typecheck_array_size(typecheck_context *ctx, const type_specifier **t, node *n)
{
    // Has to come first: the size below is computed from array_size, which an unresolved array
    // does not have yet.
    ESSL_CHECK(resolve_array_sizes(ctx, t, n));
    // An array of 65536 structures that each hold float[4096] has exactly 1 << 28 components and
    // passes; with float[8192] it has twice that and is refused, although both array sizes are
    // within MAX_ARRAY_SIZE.
    if (checked_type_size(ctx, *t) > MAX_TYPE_SIZE) {
        (void)_essl_error(ctx->err_context, ERR_SEM_EXPRESSION_INTEGRAL_CONSTANT, n->hdr.source_offset,
                          "Type size too large\n");
        return MEM_ERROR;
    }
    return MEM_OK;
}

/* L-values */

node *check_lvalue(typecheck_context *ctx, node *n, node *pos)
{
    // Follows members, swizzles and subscripts down to the variable they select from and tests
    // that. Returns n when it can be written, else null with the error placed at pos, the node
    // that wants to write.
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY:
        if (n->expr.operation == EXPR_OP_MEMBER) return check_lvalue(ctx, n->hdr.children[0], pos) ? n : nullptr;
        if (n->expr.operation == EXPR_OP_SWIZZLE) {
            // An assignment to v.xx would write x twice, with two values that may differ, so a
            // component may appear once.
            bool seen[4] = {false, false, false, false};
            for (int i = 0; i < 4; ++i) {
                int idx = n->expr.u.swizzle.indices[i];
                // Slots beyond the selected components hold no index from 0 to 3 and are passed
                // over.
                if (idx < 0 || idx > 3) continue;
                if (seen[idx])
                    TC_FAIL(ERR_SEM_LVALUE_SWIZZLE_DUPLICATE_COMPONENTS, pos,
                            "L-value swizzle contains duplicate components\n");
                seen[idx] = true;
            }
            return check_lvalue(ctx, n->hdr.children[0], pos) ? n : nullptr;
        }
        break;
    case EXPR_KIND_BINARY:
        // Only the indexed operand must be writable; the subscript can be any expression.
        if (n->expr.operation == EXPR_OP_INDEX) return check_lvalue(ctx, n->hdr.children[0], pos) ? n : nullptr;
        break;
    case EXPR_KIND_VARIABLE_REFERENCE: {
        symbol *s = n->expr.u.sym;
        // typecheck_variable_reference left the unqualified type on the node; the declared type
        // with its qualifiers goes back on here. Callers hold the operand type from before this
        // call, so their comparisons still use the unqualified one.
        n->hdr.type = s->type;
        // A const can be recorded on the symbol or on its type, and either one is enough to refuse
        // the write.
        if (s->qualifier.variable == VAR_QUAL_CONSTANT || (s->type->type_qual & TYPE_QUAL_NOMODIFY) != 0)
            TC_FAIL(ERR_SEM_ASSIGNMENT_NOT_LVALUE, pos, "L-value is constant\n");
        // Read-only inputs are known by address space. A variable in a space not listed here
        // counts as writable.
        switch ((address_space_kind)s->address_space) {
        case ADDRESS_SPACE_UNIFORM: TC_FAIL(ERR_SEM_ASSIGNMENT_NOT_LVALUE, pos, "Cannot modify a uniform variable\n");
        case ADDRESS_SPACE_FRAGMENT_VARYING:
            TC_FAIL(ERR_SEM_ASSIGNMENT_NOT_LVALUE, pos, "Cannot modify a varying variable inside a fragment shader\n");
        case ADDRESS_SPACE_ATTRIBUTE:
            TC_FAIL(ERR_SEM_ASSIGNMENT_NOT_LVALUE, pos, "Cannot modify an attribute variable\n");
        default: return n;
        }
    }
    // Children are folded before their parent, so a reference that the folder replaced by its
    // value arrives as a constant node.
    case EXPR_KIND_CONSTANT: TC_FAIL(ERR_SEM_ASSIGNMENT_NOT_LVALUE, pos, "L-value is constant\n");
    default: break;
    }
    // Reached by the kinds without a case, such as calls and constructors, and by the unary and
    // binary operators that select no part of a variable.
    TC_FAIL(ERR_SEM_ASSIGNMENT_NOT_LVALUE, pos, "Operand is not an lvalue\n");
}

/* Expressions */

node *typecheck_swizzle(typecheck_context *ctx, node *n, const type_specifier *lht)
{
    // Turns the letters into component indices 0 to 3, with a result size equal to the number of
    // letters: .bgr on a vec4 gives the indices 2, 1, 0 and a vec3.
    string sel = n->expr.u.member_string;
    // Tested ahead of the loop because the pattern has four slots.
    if (sel.len > 4) {
        // TC_NAME declares a variable and then tests it in a separate statement, so it needs a
        // braced block around it.
        TC_NAME(s, cname(ctx, sel));
        TC_FAIL(ERR_SEM_ILLEGAL_FIELD_SELECTOR, n, "Vector swizzle \"%s\" is bigger than 4\n", s);
    }
    swizzle_pattern swz = _essl_create_undef_swizzle();
    // One bit for each letter set: 1 for xyzw, 2 for rgba, 4 for stpq. A mix leaves more than one
    // bit, as .xg gives 3, and an empty selector leaves 0; the test after the loop refuses both.
    unsigned sets = 0;
    for (int i = 0; i < sel.len; ++i) {
        int idx;
        unsigned set;
        switch (sel.ptr[i]) {
        case 'x':
            idx = 0;
            set = 1;
            break;
        case 'y':
            idx = 1;
            set = 1;
            break;
        case 'z':
            idx = 2;
            set = 1;
            break;
        case 'w':
            idx = 3;
            set = 1;
            break;
        case 'r':
            idx = 0;
            set = 2;
            break;
        case 'g':
            idx = 1;
            set = 2;
            break;
        case 'b':
            idx = 2;
            set = 2;
            break;
        case 'a':
            idx = 3;
            set = 2;
            break;
        case 's':
            idx = 0;
            set = 4;
            break;
        case 't':
            idx = 1;
            set = 4;
            break;
        case 'p':
            idx = 2;
            set = 4;
            break;
        case 'q':
            idx = 3;
            set = 4;
            break;
        default: TC_FAIL(ERR_SEM_ILLEGAL_FIELD_SELECTOR, n, "Swizzle field selector '%c' unknown\n", sel.ptr[i]);
        }
        // A vec2 has the indices 0 and 1, so .z with index 2 is refused.
        if ((unsigned)idx >= lht->u.basic.vec_size)
            TC_FAIL(ERR_SEM_ILLEGAL_FIELD_SELECTOR, n, "Swizzle field selector out of range\n");
        swz.indices[i] = (signed char)idx;
        sets |= set;
    }
    if (sets != 1 && sets != 2 && sets != 4) {
        TC_NAME(s, cname(ctx, sel));
        TC_FAIL(ERR_SEM_FIELD_SELECTORS_SAME_SET, n, "Vector swizzle \"%s\" mixes components from different sets\n", s);
    }
    // Keeps the scalar kind of the operand and changes the size, so .xy of an ivec4 is an ivec2
    // and a single letter gives a scalar.
    const type_specifier *t = _essl_get_type_with_given_vec_size(ctx->typestor_context, lht, (unsigned)sel.len);
    if (t == nullptr) return out_of_memory(ctx);
    n->hdr.type = t;
    // The node is now decided: typecheck_unary returns a swizzle node as it is when it meets it
    // again.
    n->expr.operation = EXPR_OP_SWIZZLE;
    n->expr.u.swizzle = swz;
    return n;
}

// Decides the type of a unary node from lht, the type of its operand. A selection after a dot is
// ambiguous until that type is known, so here MEMBER_OR_SWIZZLE becomes MEMBER for a structure and
// SWIZZLE for a vector.
node *typecheck_unary(typecheck_context *ctx, node *n, const type_specifier *lht)
{
    assert(n->hdr.n_children >= 1 && n->hdr.children[0] != nullptr && lht != nullptr);
    switch (n->expr.operation) {
    case EXPR_OP_MEMBER_OR_SWIZZLE:
        if (lht->basic_type == TYPE_ARRAY_OF || lht->basic_type == TYPE_UNRESOLVED_ARRAY_OF) {
            TC_NAME(s, cname(ctx, n->expr.u.member_string));
            TC_FAIL(ERR_SEM_OPERATOR_UNSUPPORTED, n, "Request for member \"%s\" of an array\n", s);
        }
        if (lht->basic_type == TYPE_STRUCT) {
            for (single_declarator *m = lht->members; m != nullptr; m = m->next) {
                if (_essl_string_cmp(m->name, n->expr.u.member_string) != 0) continue;
                const type_specifier *t = unqualified(ctx, m->type);
                if (t == nullptr) return out_of_memory(ctx);
                n->hdr.type = t;
                n->expr.operation = EXPR_OP_MEMBER;
                // Keeps the declarator itself, so the member need not be looked up by name again.
                n->expr.u.member = m;
                return n;
            }
            TC_NAME(sn, cname(ctx, lht->name));
            TC_NAME(s, cname(ctx, n->expr.u.member_string));
            TC_FAIL(ERR_SEM_ILLEGAL_FIELD_SELECTOR, n, "Struct \"%s\" has no member named \"%s\"\n", sn, s);
        }
        // A scalar has size 1 and takes no swizzle, so f.x on a float falls through to the error.
        if (is_ifb(lht) && lht->u.basic.vec_size > 1) return typecheck_swizzle(ctx, n, lht);
        TC_FAIL(ERR_SEM_OPERATOR_UNSUPPORTED, n,
                "Member reference or swizzle attempted on non-structure and non-vector\n");
    case EXPR_OP_MEMBER:
    case EXPR_OP_SWIZZLE: return n;
    case EXPR_OP_NOT: {
        const type_specifier *b = scalar_bool(ctx);
        if (b == nullptr) return out_of_memory(ctx);
        n->hdr.type = b;
        // The comparison is with the scalar type, so a bvec2 operand is refused too.
        if (!types_equal(lht, b)) TC_FAIL(ERR_SEM_OPERATOR_UNSUPPORTED, n, "Operand to ! must have boolean type\n");
        return n;
    }
    case EXPR_OP_PRE_INC:
    case EXPR_OP_POST_INC:
    case EXPR_OP_PRE_DEC:
    case EXPR_OP_POST_DEC:
        // These four operators write to their operand, so it must be an l-value; after that the
        // type rule of negation holds for them as well.
        if (check_lvalue(ctx, n->hdr.children[0], n) == nullptr) return nullptr;
        /* fall through */
    case EXPR_OP_NEGATE:
    case EXPR_OP_PLUS:
        // Integer and float vectors pass too, since the size is not tested; bool, structures,
        // arrays and samplers do not.
        if (lht->basic_type != TYPE_FLOAT && lht->basic_type != TYPE_INT && lht->basic_type != TYPE_MATRIX_OF)
            TC_FAIL(ERR_SEM_OPERATOR_UNSUPPORTED, n,
                    "Arithmetic unary operations only work with integer and floating-point values\n");
        n->hdr.type = lht;
        return n;
    default: return n;
    }
}

// The result type of an arithmetic operator; assign_form for compound assignments.
const type_specifier *arithmetic_type(typecheck_context *ctx, node *n, expression_operator op,
                                      const type_specifier *lht, const type_specifier *rht, bool assign_form)
{
    // The cases below leave result null when no rule fits. Int and float are different kinds and
    // nothing is converted, so 1 + 1.0 ends in the mismatch error.
    if (!is_ifm(lht) || !is_ifm(rht))
        TC_FAIL(ERR_SEM_OPERATOR_UNSUPPORTED, n, "Arithmetic operations not allowed on this type\n");
    const type_specifier *result = nullptr;
    // Two matrices of one size take this path for * as for +, and the result has their common
    // type.
    if (types_equal(lht, rht)) {
        result = lht;
    } else if (lht->basic_type == rht->basic_type) {
        // Same kind but different size: a scalar combines with a whole vector, as in 2.0 * vec3.
        // In an assignment the left side cannot grow, so a float may not take += with a vec3. Two
        // matrices of different size satisfy neither test.
        if (!is_matrix(lht) && is_scalar(lht) && !assign_form)
            result = rht;
        else if (!is_matrix(rht) && is_scalar(rht))
            result = lht;
    } else if (lht->basic_type == TYPE_FLOAT && is_scalar(lht) && is_matrix(rht) && !assign_form) {
        // A float scalar applies to a whole matrix from the left, except in an assignment, where
        // the scalar would have to become a matrix.
        result = rht;
    } else if (is_matrix(lht) && rht->basic_type == TYPE_FLOAT && is_scalar(rht)) {
        result = lht;
    } else if (op == EXPR_OP_MUL) {
        // A row vector times a matrix: its size must equal the row count, and the result has one
        // component per column. The assignment form is let through, since with the square mat2 to
        // mat4 the result has the size of the vector again.
        if (lht->basic_type == TYPE_FLOAT && is_matrix(rht) && _essl_get_matrix_n_rows(rht) == lht->u.basic.vec_size) {
            const type_specifier *u = unqualified(ctx, lht);
            if (u == nullptr) return out_of_memory(ctx);
            result = _essl_get_type_with_given_vec_size(ctx->typestor_context, u, _essl_get_matrix_n_columns(rht));
            if (result == nullptr) return out_of_memory(ctx);
            return result;
        }
        // A matrix times a column vector gives one component per row. As an assignment this would
        // store a vector in a matrix, so it is left out there.
        if (is_matrix(lht) && rht->basic_type == TYPE_FLOAT &&
            rht->u.basic.vec_size == _essl_get_matrix_n_columns(lht) && !assign_form) {
            const type_specifier *u = unqualified(ctx, rht);
            if (u == nullptr) return out_of_memory(ctx);
            result = _essl_get_type_with_given_vec_size(ctx->typestor_context, u, _essl_get_matrix_n_rows(lht));
            if (result == nullptr) return out_of_memory(ctx);
            return result;
        }
    }
    if (result == nullptr) {
        TC_NAME(l, tname(ctx, lht));
        TC_NAME(r, tname(ctx, rht));
        TC_FAIL(ERR_SEM_TYPE_MISMATCH, n, "Type mismatch in arithmetic operation between '%s' and '%s'\n", l, r);
    }
    // The chosen operand type may be qualified, which the result must not inherit.
    result = unqualified(ctx, result);
    if (result == nullptr) return out_of_memory(ctx);
    return result;
}

// Withdraws from the variable behind a node the mark that its indexing is static. A node without a
// symbol, such as a computed subscript, is left alone.
void clear_static_index_flag(const node *n)
{
    if (n == nullptr) return;
    symbol *s = _essl_symbol_for_node(n);
    if (s != nullptr) s->opt.is_indexed_statically = ESSL_FALSE;
}

// Types a subscript and checks constant ones against the size of what is indexed. Arrays and
// matrices yield their child_type, which is a column for a matrix, while a vector yields a scalar
// of its kind.
node *typecheck_index(typecheck_context *ctx, node *n, const type_specifier *lht, const type_specifier *rht)
{
    if (rht->basic_type != TYPE_INT || rht->u.basic.vec_size != 1)
        TC_FAIL(ERR_SEM_ARRAY_PARAMETER_INTEGER, n, "Only integer expression allowed as array subscripts\n");
    node *base = n->hdr.children[0], *index = n->hdr.children[1];
    // The subscript was folded before this node, so a[1 + 1] can already be the constant 2 here.
    bool constant = index->hdr.kind == EXPR_KIND_CONSTANT;
    int value = constant ? ctx->desc->scalar_to_int(index->expr.u.value[0]) : 0;
    const char *negative, *too_big;
    int limit;
    if (lht->basic_type == TYPE_ARRAY_OF || is_matrix(lht)) {
        n->hdr.type = lht->child_type;
        if (lht->basic_type == TYPE_ARRAY_OF) {
            negative = "Negative array subscript\n";
            too_big = "Array subscript too big\n";
            limit = lht->u.array_size;
        } else {
            negative = "Negative matrix subscript\n";
            too_big = "Matrix subscript too big\n";
            limit = (int)lht->u.matrix_n_columns;
        }
        // The mark is lost when the subscript is known only at run time, and in all cases when the
        // target rules the elimination out. A variable used as the subscript loses it as well.
        if (ctx->desc->no_elimination_of_statically_indexed_arrays || !constant) {
            clear_static_index_flag(base);
            clear_static_index_flag(index);
        }
    } else if (is_ifb(lht) && lht->u.basic.vec_size > 1) {
        const type_specifier *t = _essl_get_type_with_given_vec_size(ctx->typestor_context, lht, 1);
        if (t == nullptr) return out_of_memory(ctx);
        n->hdr.type = t;
        negative = "Negative vector subscript\n";
        too_big = "Vector subscript too big\n";
        limit = (int)lht->u.basic.vec_size;
    } else {
        TC_FAIL(ERR_SEM_TYPE_MISMATCH, n, "Only arrays, vectors and matrices can be indexed\n");
    }
    // Only constant subscripts can be judged here. For float a[4] the last one accepted is 3, and
    // 4 is already too big.
    if (constant && value < 0) TC_FAIL(ERR_SEM_ARRAY_INDEX_NEGATIVE, n, "%s", negative);
    if (constant && value >= limit) TC_FAIL(ERR_SEM_ARRAY_INDEX_TOO_BIG, n, "%s", too_big);
    return n;
}

// Decides the type of a binary node from the types of both operands, which must be known by now.
// Operators without a case keep the type the node came with.
node *typecheck_binary(typecheck_context *ctx, node *n, const type_specifier *lht, const type_specifier *rht)
{
    assert(lht != nullptr && rht != nullptr);
    expression_operator op = n->expr.operation;
    switch (op) {
    case EXPR_OP_ADD:
    case EXPR_OP_SUB:
    case EXPR_OP_MUL:
    case EXPR_OP_DIV: {
        // The false stands for the plain form, in which the right operand may set the result type.
        const type_specifier *t = arithmetic_type(ctx, n, op, lht, rht, false);
        if (t == nullptr) return nullptr;
        n->hdr.type = t;
        return n;
    }
    case EXPR_OP_EQ:
    case EXPR_OP_NE:
    case EXPR_OP_LT:
    case EXPR_OP_LE:
    case EXPR_OP_GE:
    case EXPR_OP_GT: {
        // No conversion takes place, so comparing an int with a float is an error. After this test
        // the two types are equal, and the checks below look at the left one alone.
        if (!types_equal(lht, rht)) {
            TC_NAME(l, tname(ctx, lht));
            TC_NAME(r, tname(ctx, rht));
            TC_FAIL(ERR_SEM_TYPE_MISMATCH, n, "Cannot compare '%s' with '%s'\n", l, r);
        }
        if (op == EXPR_OP_EQ || op == EXPR_OP_NE) {
            // A void call has no value to compare.
            if (lht->basic_type == TYPE_VOID) TC_FAIL(ERR_SEM_OPERATOR_UNSUPPORTED, n, "Cannot compare void values\n");
            // Looks inside structures as well, so two values of one structure type with an array
            // member cannot be compared.
            if (type_is_or_has_array(ctx, lht)) TC_FAIL(ERR_SEM_OPERATOR_UNSUPPORTED, n, "Cannot compare arrays\n");
            if (has_sampler(ctx, lht))
                TC_FAIL(ERR_SEM_OPERATOR_UNSUPPORTED, n, "Cannot compare samplers\n");
        } else {
            // Ordering is for single numbers. Bool, matrices and structures stop at the kind,
            // vectors at the size in the next test.
            if (lht->basic_type != TYPE_INT && lht->basic_type != TYPE_FLOAT)
                TC_FAIL(ERR_SEM_OPERATOR_UNSUPPORTED, n, "Cannot compare non-scalar types\n");
            if (lht->u.basic.vec_size > 1)
                TC_FAIL(ERR_SEM_OPERATOR_UNSUPPORTED, n, "Cannot compare vectors or matrices\n");
        }
        const type_specifier *b = scalar_bool(ctx);
        if (b == nullptr) return out_of_memory(ctx);
        n->hdr.type = b;
        return n;
    }
    case EXPR_OP_LOGICAL_AND:
    case EXPR_OP_LOGICAL_OR:
    case EXPR_OP_LOGICAL_XOR: {
        const type_specifier *b = scalar_bool(ctx);
        if (b == nullptr) return out_of_memory(ctx);
        n->hdr.type = b;
        if (!types_equal(lht, b) || !types_equal(rht, b))
            TC_FAIL(ERR_SEM_OPERATOR_UNSUPPORTED, n, "Operands to &&, || and ^^ must have boolean type\n");
        return n;
    }
    // The comma operator: its value, and so its type, is that of the right operand.
    case EXPR_OP_CHAIN: n->hdr.type = rht; return n;
    case EXPR_OP_INDEX: return typecheck_index(ctx, n, lht, rht);
    default: return n;
    }
}

// Checks that the target can be written, then that its type may be assigned at all, and last that
// the value fits. Plain assignment needs equal types; the compound forms ask arithmetic_type what
// the operator yields.
node *typecheck_assign(typecheck_context *ctx, node *n, const type_specifier *lht, const type_specifier *rht)
{
    assert(lht != nullptr && rht != nullptr);
    if (check_lvalue(ctx, n->hdr.children[0], n) == nullptr) return nullptr;
    if (type_is_or_has_array(ctx, lht))
        TC_FAIL(ERR_SEM_ASSIGNMENT_NOT_LVALUE, n, "Cannot assign to arrays or structs with arrays\n");
    // A sampler inside a structure blocks the assignment of the whole structure.
    if (has_sampler(ctx, lht))
        TC_FAIL(ERR_SEM_ASSIGNMENT_NOT_LVALUE, n, "Cannot modify sampler variable\n");
    expression_operator arith;
    switch (n->expr.operation) {
    case EXPR_OP_ASSIGN: {
        if (!types_equal(lht, rht)) {
            TC_NAME(r, tname(ctx, rht));
            TC_NAME(l, tname(ctx, lht));
            TC_FAIL(ERR_SEM_TYPE_MISMATCH, n, "Type mismatch, cannot convert from '%s' to '%s'\n", r, l);
        }
        const type_specifier *t = unqualified(ctx, lht);
        if (t == nullptr) return out_of_memory(ctx);
        n->hdr.type = t;
        return n;
    }
    case EXPR_OP_ADD_ASSIGN: arith = EXPR_OP_ADD; break;
    case EXPR_OP_SUB_ASSIGN: arith = EXPR_OP_SUB; break;
    case EXPR_OP_MUL_ASSIGN: arith = EXPR_OP_MUL; break;
    case EXPR_OP_DIV_ASSIGN: arith = EXPR_OP_DIV; break;
    default: return n;
    }
    // The true refuses combinations whose result would not fit the left side, such as a float *=
    // vec3.
    const type_specifier *t = arithmetic_type(ctx, n, arith, lht, rht, true);
    if (t == nullptr) return nullptr;
    n->hdr.type = t;
    return n;
}

// Both branches must have one type, and that type without its qualifiers becomes the type of the
// node. Nothing is converted, so c ? 1 : 1.0 is an error.
node *typecheck_ternary(typecheck_context *ctx, node *n)
{
    assert(n->hdr.n_children == 3);
    const type_specifier *c = n->hdr.children[0]->hdr.type;
    const type_specifier *a = n->hdr.children[1]->hdr.type;
    const type_specifier *b = n->hdr.children[2]->hdr.type;
    // Lowering takes the condition as one branch condition, so it must be a scalar.
    if (c->basic_type != TYPE_BOOL || c->u.basic.vec_size != 1)
        TC_FAIL(ERR_SEM_TERNARY_PARAMETER_BOOL, n, "?: parameter must be of boolean type\n");
    if (!types_equal(a, b))
        TC_FAIL(ERR_SEM_TERNARY_TYPE_MISMATCH, n, "2nd and 3rd parameters of ?: must have the same type\n");
    // The result would be a sampler picked at run time; structures that hold a sampler are covered
    // too.
    if (has_sampler(ctx, a) || has_sampler(ctx, b))
        TC_FAIL(ERR_SEM_ASSIGNMENT_NOT_LVALUE, n, "Sampler can't be an l-value\n");
    const type_specifier *t = unqualified(ctx, a);
    if (t == nullptr) return out_of_memory(ctx);
    n->hdr.type = t;
    return n;
}

// Gives a reference the type of its symbol without qualifiers. For a declared variable that type
// has the array sizes which typecheck_variable_declaration settled earlier in the walk.
node *typecheck_variable_reference(typecheck_context *ctx, node *n)
{
    symbol *s = n->expr.u.sym;
    type_basic b = s->type->basic_type;
    if (b == TYPE_SAMPLER_2D_SHADOW && warn_enabled(ctx, EXTENSION_GL_EXT_SHADOW_SAMPLERS)) {
        TC_NAME(nm, cname(ctx, s->name));
        TC_WARN(n, "Extension 'GL_EXT_shadow_samplers' used, variable '%s' with type 'sampler2DShadow' referred\n", nm);
    }
    if (b == TYPE_SAMPLER_3D && warn_enabled(ctx, EXTENSION_GL_OES_TEXTURE_3D)) {
        TC_NAME(nm, cname(ctx, s->name));
        TC_WARN(n, "Extension 'GL_OES_texture_3D' used, variable '%s' with type 'sampler3D' referred\n", nm);
    }
    // The address space and the extension are tested first, so names are compared only where they
    // can matter. The last argument of each comparison is the length of the literal.
    if (s->address_space == ADDRESS_SPACE_FRAGMENT_SPECIAL && warn_enabled(ctx, EXTENSION_GL_QEX_FRAMEBUFFER_READ) &&
        (_essl_string_cstring_count_cmp(s->name, "gl_FBColor", 10) == 0 ||
         _essl_string_cstring_count_cmp(s->name, "gl_FBDepth", 10) == 0 ||
         _essl_string_cstring_count_cmp(s->name, "gl_FBStencil", 12) == 0)) {
        TC_NAME(nm, cname(ctx, s->name));
        TC_WARN(n, "Extension 'GL_QEX_framebuffer_read' used, variable '%s' referred\n", nm);
    }
    const type_specifier *t = unqualified(ctx, s->type);
    if (t == nullptr) return out_of_memory(ctx);
    n->hdr.type = t;
    return n;
}

// Overload chains run through next, and loops over them stop at the first symbol that is neither
// kind.
bool is_function_symbol(const symbol *s)
{
    return s->kind == SYM_KIND_FUNCTION || s->kind == SYM_KIND_BUILTIN_FUNCTION;
}

// A function's parameter types, or a call's argument types, under the function's
// name: the key of the signature index.
struct signature_key {
    // One key type for both sides lets a call be looked up directly among declarations, with no
    // parameter list built for it.
    string name;
    const single_declarator *params;  // a function's parameters, or
    const node *call;                 // when set, the arguments of this call
};

// Walks the types of a key in order; null past the last one.
struct signature_cursor {
    // A function key moves param and a call key moves i; the other stays where it started.
    const single_declarator *param;
    const node *call;
    unsigned i;
    explicit signature_cursor(const signature_key *k) : param(k->params), call(k->call), i(0) {}
    // Callers ask this before next(), which reads the current entry without testing for the end. A
    // call without arguments and a function without parameters are done at once.
    bool done() const { return call != nullptr ? i >= call->hdr.n_children : param == nullptr; }
    const type_specifier *next()
    {
        // The argument must be present and typed; typecheck_call tests that before it makes the
        // key.
        if (call != nullptr) return call->hdr.children[i++]->hdr.type;
        const type_specifier *t = param->type;
        param = param->next;
        return t;
    }
};

// Folds both 32-bit halves of v into h, the low half first. A small v still takes two rounds, the
// second one with a zero half.
uint32_t mix(uint32_t h, uint64_t v)
{
    for (int i = 0; i < 2; ++i, v >>= 32) {
        h ^= (uint32_t)v;
        h *= 16777619u;
        h ^= h >> 15;
    }
    return h;
}

// Equal types (types_equal) hash alike.
uint32_t type_hash(uint32_t h, const type_specifier *t)
{
    // Walks down the element types and mixes in the kind together with a size or an address that
    // belongs to it.
    for (; t != nullptr; t = t->child_type) {
        h = mix(h, (uint64_t)t->basic_type);
        switch (t->basic_type) {
        case TYPE_ARRAY_OF: h = mix(h, (uint64_t)(uint32_t)t->u.array_size); break;
        case TYPE_MATRIX_OF: h = mix(h, t->u.matrix_n_columns); break;
        // Structures go in by the address of the member list, without a look at the members. This
        // counts on equal structures sharing that list.
        case TYPE_STRUCT: return mix(h, (uint64_t)reinterpret_cast<uintptr_t>(t->members));
        // types_equal compares these by object, so the address is the matching hash.
        case TYPE_UNRESOLVED_ARRAY_OF: return mix(h, (uint64_t)reinterpret_cast<uintptr_t>(t));
        // The signedness of an int stays out of the hash. Types that collide are told apart by
        // signatures_equal.
        default: h = mix(h, t->u.basic.vec_size); break;
        }
    }
    return h;
}

// The hash depends on the name and the sequence of types alone, so a declared f(float, vec2) and a
// call with a float and a vec2 argument get the same value. That is what lets a call find its
// declaration.
uint32_t signature_hash(const target_descriptor *, const void *key)
{
    const signature_key *k = static_cast<const signature_key *>(key);
    uint32_t h = 2166136261u;
    // The cast gives the same value for a character whether char is signed or not.
    for (int i = 0; i < k->name.len; ++i) h = mix(h, (unsigned char)k->name.ptr[i]);
    for (signature_cursor c(k); !c.done();) h = type_hash(h, c.next());
    return h;
}

// Must agree with signature_hash: keys that are equal here have to hash alike. Parameter
// directions and return types are not part of a signature.
essl_bool signatures_equal(const target_descriptor *, const void *a, const void *b)
{
    const signature_key *x = static_cast<const signature_key *>(a);
    const signature_key *y = static_cast<const signature_key *>(b);
    if (_essl_string_cmp(x->name, y->name) != 0) return ESSL_FALSE;
    signature_cursor cx(x), cy(y);
    while (!cx.done() && !cy.done()) {
        if (!types_equal(cx.next(), cy.next())) return ESSL_FALSE;
    }
    // One list may be the start of the other, as with f(float) and f(float, float), so both must
    // have ended.
    return cx.done() && cy.done() ? ESSL_TRUE : ESSL_FALSE;
}

// The declarations checked so far with the parameter types of the key, newest first.
symbol_list *declarations_with_signature(typecheck_context *ctx, const signature_key *key)
{
    // Null when there are none. The key includes the types, so declarations of other overloads of
    // the name are not in the list.
    return static_cast<symbol_list *>(_essl_general_dict_lookup(&ctx->function_signatures, key));
}

// The built-in overloads of the name of `s`, the tail of its overload chain; the
// chain is walked once per name, from the first declaration checked.
memerr builtin_overloads_of(typecheck_context *ctx, string name, symbol *chain, symbol **out)
{
    // A name without built-in overloads is stored with null, so presence has to be asked apart
    // from the value.
    if (_essl_dict_has_key(&ctx->builtin_overloads, name)) {
        *out = static_cast<symbol *>(_essl_dict_lookup(&ctx->builtin_overloads, name));
        return MEM_OK;
    }
    // User functions stand in front of the built-in ones in the chain. The first symbol behind
    // them starts the tail if it is a built-in function, and otherwise there is none.
    symbol *p = chain;
    while (p != nullptr && p->kind == SYM_KIND_FUNCTION) p = p->next;
    *out = p != nullptr && p->kind == SYM_KIND_BUILTIN_FUNCTION ? p : nullptr;
    return _essl_dict_insert(&ctx->builtin_overloads, name, *out);
}

// Compares the argument types with the parameters one by one, without conversions. It serves the
// built-in overloads, which are not in the signature index.
bool overload_matches(const node *n, const symbol *s)
{
    const single_declarator *p = s->parameters;
    unsigned i = 0;
    for (; i < n->hdr.n_children && p != nullptr; ++i, p = p->next) {
        const node *arg = n->hdr.children[i];
        if (arg == nullptr || !types_equal(arg->hdr.type, p->type)) return false;
    }
    // Too few and too many arguments both fail here.
    return i == n->hdr.n_children && p == nullptr;
}

// A type's name as the prototype list prints it.
const char *get_type_string_name(typecheck_context *ctx, const type_specifier *t)
{
    // The text is built in the shared ctx->strbuf, which is emptied on each call, and then copied
    // into the pool. A returned name thus outlives later calls.
    string_buffer *b = ctx->strbuf;
    (void)_essl_string_buffer_reset(b);
    memerr ok = MEM_OK;
    switch (t->basic_type) {
    case TYPE_VOID: ok = _essl_string_buffer_put_str(b, "void"); break;
    case TYPE_FLOAT:
    case TYPE_INT:
    case TYPE_BOOL: {
        bool uns = t->basic_type == TYPE_INT && t->u.basic.int_signedness == INT_UNSIGNED;
        const char *scalar = t->basic_type == TYPE_FLOAT  ? "float"
                             : t->basic_type == TYPE_BOOL ? "bool"
                             : uns                        ? "unsigned"
                                                          : "int";
        const char *vec = t->basic_type == TYPE_FLOAT  ? "vec"
                          : t->basic_type == TYPE_BOOL ? "bvec"
                          : uns                        ? "uvec"
                                                       : "ivec";
        // A size of 1 prints the bare scalar name, a larger one the vector prefix and the size,
        // such as ivec3.
        if (t->u.basic.vec_size == 1)
            ok = _essl_string_buffer_put_str(b, scalar);
        else
            ok = _essl_string_buffer_put_formatted(b, "%s%u", vec, t->u.basic.vec_size);
        break;
    }
    case TYPE_SAMPLER_2D: ok = _essl_string_buffer_put_str(b, "sampler2D"); break;
    case TYPE_SAMPLER_3D: ok = _essl_string_buffer_put_str(b, "sampler3D"); break;
    case TYPE_SAMPLER_CUBE: ok = _essl_string_buffer_put_str(b, "samplerCube"); break;
    case TYPE_SAMPLER_EXTERNAL: ok = _essl_string_buffer_put_str(b, "samplerExternalOES"); break;
    case TYPE_STRUCT:
        ok = _essl_string_buffer_put_str(b, "struct ");
        if (ok) ok = _essl_string_buffer_put_string(b, &t->name);
        break;
    case TYPE_ARRAY_OF: {
        // The recursive call uses the same buffer, so the element name is finished and copied
        // first, and the buffer emptied again before the array text goes in.
        const char *elem = get_type_string_name(ctx, t->child_type);
        ESSL_CHECK(elem);
        (void)_essl_string_buffer_reset(b);
        ok = _essl_string_buffer_put_formatted(b, "%s[%d]", elem, t->u.array_size);
        break;
    }
    default: ok = _essl_string_buffer_put_str(b, "?"); break;
    }
    ESSL_CHECK(ok);
    return _essl_string_buffer_to_string(b, ctx->pool);
}

// Lists the candidates of a failed call in one message, such as: Expected prototype is 'f (float,
// vec2)' or 'f (int)'. The caller has logged the error already and drops this result, so a failure
// here does not change the outcome.
memerr log_prototypes(typecheck_context *ctx, node *n, symbol *head)
{
    // A buffer of its own, since get_type_string_name empties ctx->strbuf for each parameter.
    string_buffer *list = _essl_new_string_buffer(ctx->err_context->pool);
    ESSL_CHECK(list);
    ESSL_CHECK(_essl_string_buffer_put_str(list, "Expected prototype is"));
    bool first = true;
    for (symbol *s = head; s != nullptr && is_function_symbol(s); s = s->next) {
        if (!first) ESSL_CHECK(_essl_string_buffer_put_str(list, " or"));
        first = false;
        ESSL_CHECK(_essl_string_buffer_put_str(list, " '"));
        ESSL_CHECK(_essl_string_buffer_put_string(list, &s->name));
        ESSL_CHECK(_essl_string_buffer_put_str(list, " ("));
        for (single_declarator *p = s->parameters; p != nullptr; p = p->next) {
            const char *tn = get_type_string_name(ctx, p->type);
            ESSL_CHECK(tn);
            ESSL_CHECK(_essl_string_buffer_put_str(list, tn));
            if (p->next != nullptr) ESSL_CHECK(_essl_string_buffer_put_str(list, ", "));
        }
        ESSL_CHECK(_essl_string_buffer_put_str(list, ")'"));
    }
    ESSL_CHECK(_essl_string_buffer_put_str(list, "\n"));
    char *text = _essl_string_buffer_to_string(list, ctx->err_context->pool);
    ESSL_CHECK(text);
    // Passed through %s so that the text itself is not read as a format.
    return _essl_warning(ctx->err_context, ERR_WARNING, n->hdr.source_offset, "%s", text);
}

// Works on the operation of the node, so typecheck_call stores it first. The range tests need the
// operators of one family to stay next to each other in the enumeration.
void builtin_call_warnings(typecheck_context *ctx, node *n, const char *name)
{
    expression_operator op = n->expr.operation;
    if ((op == EXPR_OP_FUN_SHADOW2D || op == EXPR_OP_FUN_SHADOW2DPROJ) &&
        warn_enabled(ctx, EXTENSION_GL_EXT_SHADOW_SAMPLERS))
        TC_WARN(n, "Extension 'GL_EXT_shadow_samplers' used, function call to '%s'\n", name);
    if (op >= EXPR_OP_FUN_TEXTURE3D && op <= EXPR_OP_FUN_TEXTURE3DPROJLOD &&
        warn_enabled(ctx, EXTENSION_GL_OES_TEXTURE_3D))
        TC_WARN(n, "Extension 'GL_OES_texture_3D' used, function call to '%s'\n", name);
    if (op >= EXPR_OP_FUN_TEXTUREEXTERNAL && op <= EXPR_OP_FUN_TEXTUREEXTERNALPROJ_W &&
        warn_enabled(ctx, EXTENSION_GL_OES_TEXTURE_EXTERNAL))
        TC_WARN(n, "Extension 'GL_OES_texture_external' used, function call to '%s'\n", name);
    if (op >= EXPR_OP_FUN_TEXTURE2DLOD_EXT && op <= EXPR_OP_FUN_TEXTURECUBEGRAD_EXT &&
        warn_enabled(ctx, EXTENSION_GL_EXT_SHADER_TEXTURE_LOD))
        TC_WARN(n, "Extension 'GL_EXT_shader_texture_lod' used, function call to '%s'\n", name);
    if (op >= EXPR_OP_FUN_DFDX && op <= EXPR_OP_FUN_FWIDTH && warn_enabled(ctx, EXTENSION_GL_OES_STANDARD_DERIVATIVES))
        TC_WARN(n, "Extension 'GL_OES_standard_derivatives' used, function call to '%s'\n", name);
}

node *typecheck_call(typecheck_context *ctx, node *n)
{
    // The node arrives with the head of an overload chain; which overload is meant is decided
    // below from the argument types.
    symbol *head = n->expr.u.fun.sym;
    assert(head != nullptr);
    symbol *match = nullptr;
    // The chain from head holds the user functions declared before the call, which
    // are the ones checked so far, newest first, and then the built-in overloads:
    // the first match is the newest user function with the argument types, else a
    // built-in overload.
    bool typed = true;
    // Keys and comparisons read the type of each argument, so a missing node or type must be found
    // first; such a call ends as one without a match.
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        if (n->hdr.children[i] == nullptr || n->hdr.children[i]->hdr.type == nullptr) typed = false;
    }
    symbol *builtins = nullptr;
    if (typed && is_function_symbol(head)) {
        if (head->kind == SYM_KIND_FUNCTION) {
            signature_key key = {head->name, nullptr, n};
            symbol_list *same = declarations_with_signature(ctx, &key);
            // The head of the list is the latest declaration with these types. It may be a
            // prototype, from which bind_calls_to_definitions later moves on to the body.
            if (same != nullptr) match = same->sym;
            if (!builtin_overloads_of(ctx, head->name, head, &builtins)) return out_of_memory(ctx);
        } else {
            builtins = head;
        }
        for (symbol *s = builtins; match == nullptr && s != nullptr && is_function_symbol(s); s = s->next) {
            if (overload_matches(n, s)) match = s;
        }
    }
    // A name whose head symbol is no function also ends here.
    if (match == nullptr) {
        TC_NAME(name, cname(ctx, head->name));
        (void)_essl_error(ctx->err_context, ERR_SEM_TYPE_MISMATCH, n->hdr.source_offset,
                          "No matching overload for function '%s' found\n", name);
        (void)log_prototypes(ctx, n, head);
        return nullptr;
    }
    // The match has as many parameters as the call has arguments, so i stays within the children.
    unsigned i = 0;
    for (single_declarator *p = match->parameters; p != nullptr; p = p->next, ++i) {
        if (p->qualifier.direction != DIR_OUT && p->qualifier.direction != DIR_INOUT) continue;
        if ((p->type->type_qual & TYPE_QUAL_NOMODIFY) != 0) {
            TC_NAME(name, cname(ctx, match->name));
            TC_FAIL(ERR_LP_SYNTAX_ERROR, n, "In function '%s' parameter %d has both 'const' and '%s' qualifier \n",
                    name, (int)i + 1, p->qualifier.direction == DIR_OUT ? "out" : "inout");
        }
        // The callee writes back through this argument, so a literal or a const variable passed to
        // an out or inout parameter is refused.
        if (check_lvalue(ctx, n->hdr.children[i], n) == nullptr) return nullptr;
    }
    n->expr.u.fun.sym = match;
    const type_specifier *t = unqualified(ctx, match->type);
    if (t == nullptr) return out_of_memory(ctx);
    n->hdr.type = t;
    if (match->kind == SYM_KIND_BUILTIN_FUNCTION) {
        n->hdr.kind = EXPR_KIND_BUILTIN_FUNCTION_CALL;
        // Set before builtin_call_warnings, which reads it.
        n->expr.operation = match->builtin_function;
        TC_NAME(name, cname(ctx, match->name));
        builtin_call_warnings(ctx, n, name);
        return n;
    }
    n->hdr.kind = EXPR_KIND_FUNCTION_CALL;
    // The definition may follow the call in the source, so the node is kept until the whole tree
    // has been walked.
    ESSL_CHECK(_essl_ptrset_insert(&ctx->function_calls, n));
    return n;
}

// Checks the arguments of constructors such as vec3 or mat2 by counting components; the type to
// construct is on the node already. Int, float and bool arguments may be mixed.
node *typecheck_builtin_constructor(typecheck_context *ctx, node *n)
{
    const type_specifier *t = n->hdr.type;
    unsigned nc = n->hdr.n_children;
    // Two forms are free of the count: a matrix from one matrix of any size, and a vector or
    // matrix from a single scalar, as in vec3(1.0) or mat2(1.0).
    if (nc == 1) {
        const type_specifier *a = n->hdr.children[0]->hdr.type;
        if (is_matrix(t) && is_matrix(a)) return n;
        if (is_ifb(a) && a->u.basic.vec_size == 1 && ((is_ifb(t) && t->u.basic.vec_size > 1) || is_matrix(t))) return n;
    }
    unsigned needed = _essl_get_type_size(t);
    unsigned have = 0;
    unsigned i = 0;
    // Stops as soon as there is enough. vec3(vec2, vec2) has 2 and then 4 components and is
    // accepted, the surplus lying in the last argument used; vec2(1.0, 2.0, 3.0) stops after two
    // with one argument left, which is an error below.
    for (; i < nc && have < needed; ++i) {
        const type_specifier *a = n->hdr.children[i]->hdr.type;
        // The single-matrix form returned above, so a matrix argument here stands among several.
        if (is_matrix(a) && is_matrix(t))
            TC_FAIL(ERR_SEM_CONSTRUCTOR_MATRIX_FROM_MATRIX, n, "Cannot construct a matrix from more than one matrix\n");
        if (!is_ifbm(a)) {
            TC_NAME(an, tname(ctx, a));
            TC_FAIL(ERR_SEM_TYPE_MISMATCH, n, "Cannot use arguments of type '%s' for built-in constructors\n", an);
        }
        have += _essl_get_type_size(a);
    }
    if (have < needed) TC_FAIL(ERR_SEM_CONSTRUCTOR_TOO_FEW_ARGS, n, "Too few arguments for constructor\n");
    if (i < nc) TC_FAIL(ERR_SEM_CONSTRUCTOR_ARG_UNUSED, n, "Argument unused in constructor\n");
    return n;
}

node *typecheck_struct_constructor(typecheck_context *ctx, node *n)
{
    // The members' array sizes, as a declaration of the structure type resolves them.
    ESSL_CHECK(typecheck_array_size(ctx, &n->hdr.type, n));
    // Read after the sizes are resolved: types_equal compares unresolved arrays by object and
    // could refuse an argument of the right size.
    const single_declarator *m = n->hdr.type->members;
    unsigned i = 0;
    for (; i < n->hdr.n_children && m != nullptr; ++i, m = m->next) {
        const type_specifier *a = n->hdr.children[i]->hdr.type;
        if (!types_equal(a, m->type)) {
            TC_NAME(an, tname(ctx, a));
            TC_NAME(mn, tname(ctx, m->type));
            TC_FAIL(ERR_SEM_CONSTRUCTOR_WRONG_ARGS, n, "Type mismatch, cannot convert argument #%u from '%s' to '%s'\n",
                    i + 1, an, mn);
        }
    }
    // The loop ends with the shorter list, so what is left on one side tells too many arguments
    // from too few.
    if (i < n->hdr.n_children)
        TC_FAIL(ERR_SEM_CONSTRUCTOR_ARG_UNUSED, n, "Too many arguments for struct constructor\n");
    if (m != nullptr) TC_FAIL(ERR_SEM_CONSTRUCTOR_TOO_FEW_ARGS, n, "Too few arguments for struct constructor\n");
    return n;
}

// Settles the types of the operands first, then hands the node to the rule for its kind.
node *typecheck_expression(typecheck_context *ctx, node *n)
{
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *c = n->hdr.children[i];
        if (c == nullptr || _essl_node_kind_category(c) != NODE_KIND_EXPRESSION || c->hdr.type == nullptr) continue;
        // The rules below read array sizes, so an operand type that still has an expression as its
        // size is resolved on the child first.
        if (has_unresolved(c->hdr.type)) ESSL_CHECK(typecheck_array_size(ctx, &c->hdr.type, c));
    }
    // Null for a node without that operand; the unary, binary and assignment rules assert that
    // theirs are present.
    const type_specifier *lht =
        n->hdr.n_children > 0 && n->hdr.children[0] != nullptr ? n->hdr.children[0]->hdr.type : nullptr;
    const type_specifier *rht =
        n->hdr.n_children > 1 && n->hdr.children[1] != nullptr ? n->hdr.children[1]->hdr.type : nullptr;
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY: return typecheck_unary(ctx, n, lht);
    case EXPR_KIND_BINARY: return typecheck_binary(ctx, n, lht, rht);
    case EXPR_KIND_ASSIGN: return typecheck_assign(ctx, n, lht, rht);
    case EXPR_KIND_TERNARY: return typecheck_ternary(ctx, n);
    case EXPR_KIND_VARIABLE_REFERENCE: return typecheck_variable_reference(ctx, n);
    case EXPR_KIND_FUNCTION_CALL:
    case EXPR_KIND_BUILTIN_FUNCTION_CALL: return typecheck_call(ctx, n);
    case EXPR_KIND_BUILTIN_CONSTRUCTOR: return typecheck_builtin_constructor(ctx, n);
    case EXPR_KIND_STRUCT_CONSTRUCTOR: return typecheck_struct_constructor(ctx, n);
    default: return n;
    }
}

/* Statements and declarations */

node *check_condition(typecheck_context *ctx, node *n, node *cond, const char *message)
{
    // Shared by the statements with a condition. The statement node itself gets the bool type, and
    // a null condition is refused with the same message as one of the wrong type.
    const type_specifier *b = scalar_bool(ctx);
    if (b == nullptr) return out_of_memory(ctx);
    n->hdr.type = b;
    if (cond == nullptr || !types_equal(cond->hdr.type, b)) TC_FAIL(ERR_SEM_IF_PARAMETER_BOOL, n, "%s", message);
    return n;
}

// The node arrives with the expected return type in hdr.type, and the value is compared with that.
// A missing type counts as void.
node *typecheck_return(typecheck_context *ctx, node *n)
{
    const type_specifier *r = n->hdr.type;
    node *value = n->hdr.n_children > 0 ? n->hdr.children[0] : nullptr;
    bool is_void = r == nullptr || r->basic_type == TYPE_VOID;
    if (value != nullptr && is_void)
        TC_FAIL(ERR_SEM_VOID_FUNCTION_RETURNS_VALUE, n,
                "Function declared void but return statement has an argument\n");
    if (value == nullptr && !is_void)
        TC_FAIL(ERR_SEM_FUNCTION_DOES_NOT_RETURN_VALUE, n,
                "Function declared with a return value but return statement has no argument.\n");
    // The tests above leave a value only together with a type that is not void, so r is set here.
    if (value != nullptr && !types_equal(value->hdr.type, r)) {
        TC_NAME(v, tname(ctx, value->hdr.type));
        TC_NAME(rn, tname(ctx, r));
        TC_FAIL(ERR_SEM_RETURN_TYPE_MISMATCH, n, "Type mismatch, cannot convert from '%s' to '%s'\n", v, rn);
    }
    return n;
}

// Settles the type of a variable, then applies the rules of its qualifier and last those of its
// initializer. The initializer is child 0, typed and folded before this call, or null.
node *typecheck_variable_declaration(typecheck_context *ctx, node *n)
{
    symbol *s = n->decl.sym;
    node *init = n->hdr.children[0];
    n->hdr.type = s->type;
    // The symbol keeps the folded initializer, so the value of a const can be reached through it.
    s->body = init;
    ESSL_CHECK(typecheck_array_size(ctx, &n->hdr.type, n));
    // References read the type from the symbol, so it must get the resolved type and not the one
    // it was declared with.
    s->type = n->hdr.type;
    const type_specifier *t = n->hdr.type;
    /* Arrays of void are refused as void is: their elements hold no value. */
    if (_essl_get_nonderived_basic_type(t) == TYPE_VOID)
        TC_FAIL(ERR_SEM_ILLEGAL_DECLARATION, n, "Cannot declare a variable of type void\n");
    if (t->basic_type == TYPE_SAMPLER_2D_SHADOW && warn_enabled(ctx, EXTENSION_GL_EXT_SHADOW_SAMPLERS)) {
        TC_NAME(nm, cname(ctx, s->name));
        TC_WARN(n, "Extension 'GL_EXT_shadow_samplers' used, variable '%s' declared with type 'sampler2DShadow'\n", nm);
    }
    if (t->basic_type == TYPE_SAMPLER_3D && warn_enabled(ctx, EXTENSION_GL_OES_TEXTURE_3D)) {
        TC_NAME(nm, cname(ctx, s->name));
        TC_WARN(n, "Extension 'GL_OES_texture_3D' used, variable '%s' declared with type 'sampler3D'\n", nm);
    }
    // The scalar kind under arrays and matrices, so TYPE_FLOAT stands for float, vector and matrix
    // types alike.
    type_basic inner = _essl_get_nonderived_basic_type(t);
    bool is_array = false;
    // child_type also links a matrix to its columns, so array levels are looked for by kind; a
    // mat4 attribute is thus no array.
    for (const type_specifier *p = t; p != nullptr; p = p->child_type) {
        if (p->basic_type == TYPE_ARRAY_OF) is_array = true;
    }
    switch ((variable_qualifier)s->qualifier.variable) {
    case VAR_QUAL_CONSTANT:
        if (init == nullptr)
            TC_FAIL(ERR_SEM_CONST_VARIABLE_NO_INITIALIZER, n, "const variable does not have an initializer\n");
        // Operands were folded already, so an initializer computed from other constants, such as
        // 2.0 * 3.0, can count as constant.
        if (!_essl_node_is_constant(init))
            TC_FAIL(ERR_SEM_INITIALIZER_CONSTANT, n, "Initializer for const value must be a constant expression\n");
        break;
    case VAR_QUAL_ATTRIBUTE:
        if (init != nullptr) TC_FAIL(ERR_SEM_ATTRIBUTE_INITIALIZER, n, "Attribute variable with initializer\n");
        if (inner != TYPE_FLOAT || is_array)
            TC_FAIL(ERR_SEM_ILLEGAL_DATA_TYPE_FOR_ATTRIBUTE, n, "Illegal type for attribute variable\n");
        if (ctx->desc->kind != TARGET_VERTEX_SHADER)
            TC_FAIL(ERR_SEM_ATTRIBUTE_OUTSIDE_VERTEX_SHADER, n, "Attribute qualifier only allowed in vertex shaders\n");
        break;
    case VAR_QUAL_VARYING:
        if (init != nullptr) TC_FAIL(ERR_SEM_VARYING_INITIALIZER, n, "Varying variable with initializer\n");
        // Arrays are let through here, unlike for attributes.
        if (inner != TYPE_FLOAT)
            TC_FAIL(ERR_SEM_ILLEGAL_DATA_TYPE_FOR_VARYING, n, "Illegal type for varying variable\n");
        break;
    case VAR_QUAL_UNIFORM:
        if (init != nullptr) TC_FAIL(ERR_SEM_UNIFORM_INITIALIZER, n, "Uniform variable with initializer\n");
        break;
    case VAR_QUAL_PERSISTENT:
        // A persistent global keeps its value from run to run: nothing may re-initialise it.
        if (init != nullptr) TC_FAIL(ERR_SEM_UNIFORM_INITIALIZER, n, "Persistent variable with initializer\n");
        break;
    default: break;
    }
    // Holds for samplers inside structures and arrays too. Function parameters do not pass through
    // here; typecheck_function has its own sampler rule.
    if (s->qualifier.variable != VAR_QUAL_UNIFORM && has_sampler(ctx, t))
        TC_FAIL(ERR_SEM_ILLEGAL_SAMPLER_DECLARATION, n, "Sampler declared without uniform qualifier\n");
    if (init != nullptr) {
        if (!types_equal(init->hdr.type, t)) {
            TC_NAME(in, tname(ctx, init->hdr.type));
            TC_NAME(dn, tname(ctx, t));
            TC_FAIL(ERR_SEM_TYPE_MISMATCH, n, "Type mismatch, cannot convert from '%s' to '%s'\n", in, dn);
        }
        // Equal types are not enough for an array or a structure that holds one: such a variable
        // takes no initializer.
        if (type_is_or_has_array(ctx, init->hdr.type))
            TC_FAIL(ERR_SEM_ASSIGNMENT_NOT_LVALUE, n, "Cannot assign to arrays or structs with arrays\n");
    }
    return n;
}

// 0: different parameter types or counts; 1: same types, some direction differs; 2: same.
int function_signatures_equal(const symbol *f1, const symbol *f2)
{
    // Walks both parameter lists in step and compares types before directions; return types are
    // left to the caller.
    const single_declarator *a = f1->parameters, *b = f2->parameters;
    int result = 2;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (!types_equal(a->type, b->type)) return 0;
        // Noted but not returned at once, since a later pair of different types still makes the
        // two functions separate overloads, with result 0.
        if (a->qualifier.direction != b->qualifier.direction) result = 1;
    }
    if (a != nullptr || b != nullptr) return 0;
    return result;
}

// Compares the declaration of f with an earlier symbol p of its name.
memerr compare_with_earlier_declaration(typecheck_context *ctx, node *n, symbol *f, symbol *p)
{
    int eq = function_signatures_equal(f, p);
    // Different parameter types make another overload, which is no conflict.
    if (eq == 0) return MEM_OK;
    const char *name = cname(ctx, f->name);
    if (name == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    if (eq == 1) {
        (void)_essl_error(ctx->err_context, ERR_SEM_FUNCTION_DIFF_REDECL, n->hdr.source_offset,
                          "Function '%s' redeclared with different parameter qualifier(s)\n", name);
        return MEM_ERROR;
    }
    // Two functions cannot differ by return type alone, as a call is matched by its arguments.
    if (!types_equal(f->type, p->type)) {
        (void)_essl_error(ctx->err_context, ERR_SEM_FUNCTION_DIFF_REDECL, n->hdr.source_offset,
                          "Function '%s' redeclared with different return type\n", name);
        return MEM_ERROR;
    }
    // Here f is a definition. It completes an earlier prototype p, recorded as p to f, but may not
    // replace another body or a built-in function.
    if (f->body != nullptr) {
        if (p->body != nullptr || p->kind == SYM_KIND_BUILTIN_FUNCTION) {
            (void)_essl_error(ctx->err_context, ERR_SEM_FUNCTION_REDEFINITION, n->hdr.source_offset,
                              "Function '%s' redefined\n", name);
            return MEM_ERROR;
        }
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->fun_decl_to_def, p, f));
    } else {
        // Here f is a prototype. It is accepted only after a definition, recorded as f to p; a
        // second prototype is refused.
        if (p->body == nullptr) {
            (void)_essl_error(ctx->err_context, ERR_SEM_FUNCTION_DIFF_REDECL, n->hdr.source_offset,
                              "Function '%s' redeclared.\n", name);
            return MEM_ERROR;
        }
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->fun_decl_to_def, f, p));
    }
    return MEM_OK;
}

// Compares the declaration with the earlier symbols of its name in chain order: the
// earlier user declarations, newest first, then the built-in overloads. Only those
// with its parameter types can equal it, so only those are looked at; then the
// declaration joins the index.
memerr typecheck_function_declaration(typecheck_context *ctx, node *n)
{
    symbol *f = n->decl.sym;
    // This key lies on the stack and serves for the lookup; the index itself gets a copy from the
    // pool.
    signature_key probe = {f->name, f->parameters, nullptr};
    symbol_list *same = declarations_with_signature(ctx, &probe);
    for (symbol_list *e = same; e != nullptr; e = e->next)
        ESSL_CHECK(compare_with_earlier_declaration(ctx, n, f, e->sym));
    symbol *builtins = nullptr;
    // The search starts behind f, and builtin_overloads_of passes over the older user functions
    // there, which the list above has covered.
    if (!builtin_overloads_of(ctx, f->name, f->next, &builtins)) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    for (symbol *p = builtins; p != nullptr && is_function_symbol(p); p = p->next)
        ESSL_CHECK(compare_with_earlier_declaration(ctx, n, f, p));
    // Made after the comparisons, so that f is not compared with itself. Key and entry come from
    // the pool because the index refers to them beyond this call.
    symbol_list *e = static_cast<symbol_list *>(_essl_mempool_alloc(ctx->pool, sizeof(symbol_list)));
    signature_key *key = static_cast<signature_key *>(_essl_mempool_alloc(ctx->pool, sizeof(signature_key)));
    if (e == nullptr || key == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    // The older entries hang behind the new one, so a lookup with these types meets f first.
    e->next = same;
    e->sym = f;
    *key = probe;
    if (!_essl_general_dict_insert(&ctx->function_signatures, key, e)) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    return MEM_OK;
}

// Checks the head of a function. It runs before the body is walked, so parameter types and the
// index entry are in place when the body refers to them.
node *typecheck_function(typecheck_context *ctx, node *n)
{
    symbol *f = n->decl.sym;
    if (type_is_or_has_array(ctx, f->type)) TC_FAIL(ERR_SEM_RETURN_TYPE_ARRAY, n, "Function returns an array\n");
    // The qualifier on a function's symbol is taken as the one written on its return type.
    switch ((variable_qualifier)f->qualifier.variable) {
    case VAR_QUAL_ATTRIBUTE:
        TC_FAIL(ERR_SEM_ILLEGAL_QUALIFIER_FOR_RETURN_TYPE, n, "Attribute qualifier used on return type\n");
    case VAR_QUAL_UNIFORM:
        TC_FAIL(ERR_SEM_ILLEGAL_QUALIFIER_FOR_RETURN_TYPE, n, "Uniform qualifier used on return type\n");
    case VAR_QUAL_VARYING:
        TC_FAIL(ERR_SEM_ILLEGAL_QUALIFIER_FOR_RETURN_TYPE, n, "Varying qualifier used on return type\n");
    case VAR_QUAL_CONSTANT:
        TC_FAIL(ERR_SEM_ILLEGAL_QUALIFIER_FOR_RETURN_TYPE, n, "Const qualifier used on return type\n");
    default: break;
    }
    for (single_declarator *p = f->parameters; p != nullptr; p = p->next) {
        ESSL_CHECK(typecheck_array_size(ctx, &p->type, n));
        // The body refers to a parameter through its symbol, which must have the resolved type
        // just as the declarator does.
        if (p->sym != nullptr) p->sym->type = p->type;
        // A parameter of these directions is written back to the argument, which a sampler does
        // not allow.
        if ((p->qualifier.direction == DIR_OUT || p->qualifier.direction == DIR_INOUT) &&
            has_sampler(ctx, p->type))
            TC_FAIL(ERR_SEM_ILLEGAL_SAMPLER_DECLARATION, n, "Samplers cannot have out or inout parameter qualifier\n");
        switch ((variable_qualifier)p->qualifier.variable) {
        case VAR_QUAL_ATTRIBUTE:
            TC_FAIL(ERR_SEM_ATTRIBUTE_INSIDE_FUNCTION, n, "Attribute qualifier used on function parameter\n");
        case VAR_QUAL_VARYING:
            TC_FAIL(ERR_SEM_ATTRIBUTE_INSIDE_FUNCTION, n, "Varying qualifier used on function parameter\n");
        case VAR_QUAL_UNIFORM:
            TC_FAIL(ERR_SEM_ATTRIBUTE_INSIDE_FUNCTION, n, "Uniform qualifier used on function parameter\n");
        default: break;
        }
        // A parameter may be unnamed; its text is then null and is not printed.
        bool named = p->name.ptr != nullptr && p->name.len >= 0;
        type_basic b = p->type->basic_type;
        if (b == TYPE_SAMPLER_2D_SHADOW && warn_enabled(ctx, EXTENSION_GL_EXT_SHADOW_SAMPLERS)) {
            if (named) {
                TC_NAME(nm, cname(ctx, p->name));
                TC_WARN(n, "Extension 'GL_EXT_shadow_samplers' used, parameter '%s' has type 'sampler2DShadow'\n", nm);
            } else {
                TC_WARN(n, "Extension 'GL_EXT_shadow_samplers' used, unnamed parameter has type 'sampler2DShadow'\n");
            }
        }
        if (b == TYPE_SAMPLER_3D && warn_enabled(ctx, EXTENSION_GL_OES_TEXTURE_3D)) {
            if (named) {
                TC_NAME(nm, cname(ctx, p->name));
                TC_WARN(n, "Extension 'GL_OES_texture_3D' used, parameter '%s' has type 'sampler3D'\n", nm);
            } else {
                TC_WARN(n, "Extension 'GL_OES_texture_3D' used, unnamed parameter has type 'sampler3D'\n");
            }
        }
    }
    // Comes last, because the signature is built from the parameter types, and these need their
    // final array sizes before they are hashed.
    ESSL_CHECK(typecheck_function_declaration(ctx, n));
    return n;
}

// Gives warnings only; the node itself passes unchanged.
node *typecheck_precision(typecheck_context *ctx, node *n)
{
    if (n->decl.prec_type == TYPE_SAMPLER_2D_SHADOW && warn_enabled(ctx, EXTENSION_GL_EXT_SHADOW_SAMPLERS))
        TC_WARN(n, "Extension 'GL_EXT_shadow_samplers' used, default precision set\n");
    if (n->decl.prec_type == TYPE_SAMPLER_3D && warn_enabled(ctx, EXTENSION_GL_OES_TEXTURE_3D))
        TC_WARN(n, "Extension 'GL_OES_texture_3D' used, default precision set\n");
    return n;
}

// Picks the rule by kind; kinds without a rule pass unchanged.
node *typecheck_statement_or_declaration(typecheck_context *ctx, node *n)
{
    switch ((node_kind)n->hdr.kind) {
    case STMT_KIND_DISCARD:
        if (ctx->desc->kind != TARGET_FRAGMENT_SHADER)
            TC_FAIL(ERR_SEM_DISCARD_IN_VERTEX_SHADER, n, "discard can only be used in fragment shaders.\n");
        return n;
    case STMT_KIND_RETURN: return typecheck_return(ctx, n);
    case STMT_KIND_IF: return check_condition(ctx, n, n->hdr.children[0], "if() condition must be of boolean type\n");
    case STMT_KIND_WHILE:
        return check_condition(ctx, n, n->hdr.children[0], "while() condition must be of boolean type\n");
    case STMT_KIND_DO:
        // In do and for loops the condition is child 1, not child 0 as in if and while.
        return check_condition(ctx, n, n->hdr.children[1], "while() condition must be of boolean type\n");
    case STMT_KIND_FOR: return check_condition(ctx, n, n->hdr.children[1], "for() condition must be of boolean type\n");
    case STMT_KIND_COND_WHILE:
    case STMT_KIND_COND_FOR:
    case STMT_KIND_UNKNOWN:
    case DECL_KIND_UNKNOWN: assert(!"node kind that the parser never makes"); return n;
    case DECL_KIND_VARIABLE: return typecheck_variable_declaration(ctx, n);
    case DECL_KIND_FUNCTION: return typecheck_function(ctx, n);
    case DECL_KIND_PRECISION: return typecheck_precision(ctx, n);
    default: return n;
    }
}

// The recursive walk. Children are replaced by what the call on them returns, since folding can
// put another node in their place. Null from a step is passed straight up.
node *typecheck(typecheck_context *ctx, node *n)
{
    bool is_function = n->hdr.kind == DECL_KIND_FUNCTION;
    // A function is checked before its children and other nodes after theirs: a body needs the
    // parameter types and the declaration, while an expression needs typed operands. The returned
    // node is not kept, since typecheck_function returns the one it was given.
    if (is_function && _essl_typecheck_single_node(ctx, n) == nullptr) return nullptr;
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *child = n->hdr.children[i];
        if (child == nullptr) continue;
        node *r = typecheck(ctx, child);
        ESSL_CHECK(r);
        n->hdr.children[i] = r;
    }
    if (!is_function) {
        n = _essl_typecheck_single_node(ctx, n);
        ESSL_CHECK(n);
    }
    // States what the folder may count on: an expression that reaches it has a type, and that type
    // is no array of unresolved size.
    assert(_essl_node_kind_category(n) != NODE_KIND_EXPRESSION ||
           (n->hdr.type != nullptr && n->hdr.type->basic_type != TYPE_UNRESOLVED_ARRAY_OF));
    return _essl_constant_fold_single_node(&ctx->cfold_ctx, n);
}

// Points user calls at definitions. A call bound to a prototype D, with the definition F further
// down, looks up D, finds F and stops there because F has a body. It needs fun_decl_to_def
// complete and so runs after the walk.
memerr bind_calls_to_definitions(typecheck_context *ctx)
{
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, &ctx->function_calls);
    for (node *call = static_cast<node *>(_essl_ptrset_next(&it)); call != nullptr;
         call = static_cast<node *>(_essl_ptrset_next(&it))) {
        symbol *s = call->expr.u.fun.sym;
        // A symbol with a body is its own answer; a prototype without an entry gives null and ends
        // the loop.
        while (s != nullptr && s->body == nullptr)
            s = static_cast<symbol *>(_essl_ptrdict_lookup(&ctx->fun_decl_to_def, s));
        if (s == nullptr) {
            const char *name = cname(ctx, call->expr.u.fun.sym->name);
            if (name == nullptr) {
                _essl_error_out_of_memory(ctx->err_context);
                return MEM_ERROR;
            }
            (void)_essl_error(ctx->err_context, ERR_LP_UNDEFINED_IDENTIFIER, call->hdr.source_offset,
                              "Function '%s' not defined\n", name);
            return MEM_ERROR;
        }
        // Changes the call node and not the set, which the iterator is still reading.
        call->expr.u.fun.sym = s;
    }
    return MEM_OK;
}

}  // namespace

// Sets up the context for a check. The dictionaries take their memory from pool, the string buffer
// from the pool of the error context. A failed step returns at once and leaves the context partly
// set up, so it must not be used then.
memerr _essl_typecheck_init(typecheck_context *ctx, mempool *pool, error_context *err_ctx, typestorage_context *ts_ctx,
                            target_descriptor *desc, language_descriptor *lang_desc)
{
    ctx->pool = pool;
    ctx->err_context = err_ctx;
    ctx->typestor_context = ts_ctx;
    ctx->desc = desc;
    ctx->lang_desc = lang_desc;
    ctx->strbuf = _essl_new_string_buffer(err_ctx->pool);
    ESSL_CHECK(ctx->strbuf);
    ESSL_CHECK(_essl_ptrset_init(&ctx->function_calls, pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->fun_decl_to_def, pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->struct_sizes, pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->struct_flags, pool));
    // Equality and hash belong together, and both take a function key or a call key.
    ESSL_CHECK(_essl_general_dict_init(&ctx->function_signatures, pool, desc, signatures_equal, signature_hash));
    ESSL_CHECK(_essl_dict_init(&ctx->builtin_overloads, pool));
    ESSL_CHECK(_essl_precision_init_context(&ctx->prec_ctx, pool, desc, ts_ctx, err_ctx));
    ESSL_CHECK(_essl_constant_fold_init(&ctx->cfold_ctx, pool, desc, err_ctx));
    return MEM_OK;
}

// Runs the walk, the binding and the precision pass in that order. Null means failure, and then
// *node_to_precision_dict is not written. The returned root can differ from the one passed in, so
// callers go on with the result.
node *_essl_typecheck(typecheck_context *ctx, node *root, ptrdict **node_to_precision_dict)
{
    node *checked = typecheck(ctx, root);
    ESSL_CHECK(checked);
    // With another kind of root the binding is left out, and calls keep the overload chosen in the
    // walk.
    if (checked->hdr.kind == NODE_KIND_TRANSLATION_UNIT) ESSL_CHECK(bind_calls_to_definitions(ctx));
    ESSL_CHECK(_essl_calculate_precision(&ctx->prec_ctx, checked));
    if (node_to_precision_dict != nullptr) *node_to_precision_dict = ctx->prec_ctx.node_to_precision_dict;
    return checked;
}

// Types one node whose children are typed already; it neither descends into them nor folds the
// result, which typecheck does around it.
node *_essl_typecheck_single_node(typecheck_context *ctx, node *n)
{
    unsigned cat = _essl_node_kind_category(n);
    if (cat == NODE_KIND_STATEMENT || cat == NODE_KIND_DECLARATION) return typecheck_statement_or_declaration(ctx, n);
    if (cat == NODE_KIND_EXPRESSION) return typecheck_expression(ctx, n);
    // Nodes of other categories have no type rule of their own.
    return n;
}

}  // namespace essl
