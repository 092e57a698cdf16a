// Types, qualifier sets and declarators: construction, comparison and sizes.
#include "common/essl_type.h"

#include <string.h>

#include "common/essl_target.h"
#include "common/work_counters.h"

namespace essl {

namespace {

// Finds the array in ts that _essl_typestorage_init filled for this combination. nullptr means
// that none is kept, as for samplers, 8-bit floats and 64-bit booleans; the caller then makes a
// new type.
const type_specifier **storage_array(typestorage_context *ts, type_basic bt, scalar_size_specifier size,
                                     integer_signedness_specifier sign)
{
    bool uns = sign == INT_UNSIGNED;
    switch (bt) {
    case TYPE_FLOAT:
        if (size == SIZE_BITS16) return ts->float_types_16;
        if (size == SIZE_BITS32) return ts->float_types_32;
        if (size == SIZE_BITS64) return ts->float_types_64;
        return nullptr;
    case TYPE_INT:
        if (size == SIZE_BITS8) return uns ? ts->uint_types_8 : ts->sint_types_8;
        if (size == SIZE_BITS16) return uns ? ts->uint_types_16 : ts->sint_types_16;
        if (size == SIZE_BITS32) return uns ? ts->uint_types_32 : ts->sint_types_32;
        if (size == SIZE_BITS64) return uns ? ts->uint_types_64 : ts->sint_types_64;
        return nullptr;
    case TYPE_BOOL:
        if (size == SIZE_BITS8) return ts->bool_types_8;
        if (size == SIZE_BITS16) return ts->bool_types_16;
        if (size == SIZE_BITS32) return ts->bool_types_32;
        return nullptr;
    default: return nullptr;
    }
}

// Rules out the types that are built from others, so samplers pass as well.
bool is_basic(const type_specifier *t)
{
    return t->child_type == nullptr && t->basic_type != TYPE_STRUCT && t->basic_type != TYPE_MATRIX_OF &&
           t->basic_type != TYPE_ARRAY_OF && t->basic_type != TYPE_UNRESOLVED_ARRAY_OF;
}

enum class basic_compare { vec_size, vec_and_scalar_size, scalar_size };

// The choice in how matters for basic types alone; the children of matrices and arrays go through
// _essl_type_equal and so are compared by vec_size. Qualifiers and signedness play no part: a
// qualified float equals a plain one.
int types_equal(const type_specifier *a, const type_specifier *b, basic_compare how)
{
    assert(a != nullptr && b != nullptr);
    if (a == b) return 1;
    if (a->basic_type != b->basic_type) return 0;
    switch (a->basic_type) {
    case TYPE_MATRIX_OF:
        return a->u.matrix_n_columns == b->u.matrix_n_columns && _essl_type_equal(a->child_type, b->child_type);
    case TYPE_ARRAY_OF:
        return a->u.array_size == b->u.array_size && _essl_type_equal(a->child_type, b->child_type);
    case TYPE_UNRESOLVED_ARRAY_OF: assert(!"arrays of unresolved size cannot be compared"); return 0;
    case TYPE_STRUCT:
        // A struct without a name equals nothing but itself, which the pointer test above has
        // already handled.
        if (a->name.ptr == nullptr || b->name.ptr == nullptr || a->name.len <= 0 || b->name.len <= 0) return 0;
        // Comparing the members pointer as well keeps apart two declarations that reuse a name,
        // while copies made by _essl_clone_type still match because they share the list.
        return _essl_string_cmp(a->name, b->name) == 0 && a->members == b->members;
    default: break;
    }
    // Vectors of 2 and 4 components with one scalar size are equal under scalar_size alone; 16-bit
    // and 32-bit vectors of 4 are equal under vec_size alone.
    switch (how) {
    case basic_compare::vec_size: return a->u.basic.vec_size == b->u.basic.vec_size;
    case basic_compare::vec_and_scalar_size:
        return a->u.basic.vec_size == b->u.basic.vec_size && a->u.basic.scalar_size == b->u.basic.scalar_size;
    case basic_compare::scalar_size: return a->u.basic.scalar_size == b->u.basic.scalar_size;
    }
    return 0;
}

bool is_plain_sampler(type_basic bt)
{
    return bt == TYPE_SAMPLER_2D || bt == TYPE_SAMPLER_3D || bt == TYPE_SAMPLER_CUBE || bt == TYPE_SAMPLER_2D_SHADOW;
}

// A matrix or array type over `child`, taking over its qualifier; the caller sets the count.
type_specifier *new_type_of(mempool *pool, type_basic basic_type, const type_specifier *child)
{
    type_specifier *t = _essl_new_type(pool);
    ESSL_CHECK(t);
    t->basic_type = basic_type;
    t->type_qual = child->type_qual;
    t->child_type = child;
    return t;
}

}  // namespace

type_specifier *_essl_new_type(mempool *pool)
{
    return static_cast<type_specifier *>(_essl_mempool_alloc(pool, sizeof(type_specifier)));
}

type_specifier *_essl_new_basic_type(mempool *pool, type_basic basic_type, unsigned vec_size,
                                     scalar_size_specifier scalar_size, integer_signedness_specifier signedness)
{
    assert(signedness == INT_SIGNED || basic_type == TYPE_INT);
    type_specifier *t = _essl_new_type(pool);
    ESSL_CHECK(t);
    t->basic_type = basic_type;
    t->type_qual = TYPE_QUAL_NONE;
    t->u.basic.vec_size = vec_size;
    t->u.basic.scalar_size = (unsigned)scalar_size & 0xfu;
    t->u.basic.int_signedness = (unsigned)signedness & 0x3u;
    return t;
}

void _essl_init_qualifier_set(qualifier_set *qual)
{
    qual->variable = VAR_QUAL_NONE;
    qual->varying = VARYING_QUAL_NONE;
    qual->precision = PREC_UNKNOWN;
    qual->direction = DIR_NONE;
    qual->group.ptr = "";
    qual->group.len = 0;
}

// The name is copied as pointer and length, so its characters must live as long as the declarator.
// The new entry is not linked into a list here.
single_declarator *_essl_new_single_declarator(mempool *pool, const type_specifier *type, qualifier_set qual,
                                               const string *name, const type_specifier *parent_type,
                                               int source_offset)
{
    single_declarator *d = static_cast<single_declarator *>(_essl_mempool_alloc(pool, sizeof(single_declarator)));
    ESSL_CHECK(d);
    d->type = type;
    d->qualifier = qual;
    if (name != nullptr) d->name = *name;
    d->parent_type = parent_type;
    d->source_offset = source_offset;
    return d;
}

// A shallow copy: child_type and members still point to what the original uses. Changing a field
// of the copy stays local, but changing what it points to alters both types.
type_specifier *_essl_clone_type(mempool *pool, const type_specifier *t)
{
    type_specifier *c = _essl_new_type(pool);
    ESSL_CHECK(c);
    *c = *t;
    return c;
}

// Clears the qualifier of the outermost type alone. An array made by new_type_of takes over its
// element's qualifier, and the element keeps its own after this call. The given type may be
// shared, so the change goes into a clone.
const type_specifier *_essl_get_unqualified_type(mempool *pool, const type_specifier *t)
{
    if (t->type_qual == TYPE_QUAL_NONE) return t;
    type_specifier *c = _essl_clone_type(pool, t);
    ESSL_CHECK(c);
    c->type_qual = TYPE_QUAL_NONE;
    return c;
}

type_specifier *_essl_new_matrix_of_type(mempool *pool, const type_specifier *column_type, unsigned n_columns)
{
    type_specifier *t = new_type_of(pool, TYPE_MATRIX_OF, column_type);
    ESSL_CHECK(t);
    t->u.matrix_n_columns = n_columns;
    return t;
}

type_specifier *_essl_new_array_of_type(mempool *pool, const type_specifier *element_type, int n_elements)
{
    type_specifier *t = new_type_of(pool, TYPE_ARRAY_OF, element_type);
    ESSL_CHECK(t);
    t->u.array_size = n_elements;
    return t;
}

// The size stays an expression node here. Such a type can't be compared or measured yet:
// types_equal, type_size and samplers_num assert when they meet one.
type_specifier *_essl_new_unresolved_array_of_type(mempool *pool, const type_specifier *element_type, node *size)
{
    type_specifier *t = new_type_of(pool, TYPE_UNRESOLVED_ARRAY_OF, element_type);
    ESSL_CHECK(t);
    t->u.unresolved_array_size = size;
    return t;
}

// Fills the shared types: 14 rows times 4 vector sizes make 56. It must run before the lookups,
// which hand out entries of these arrays without testing them.
memerr _essl_typestorage_init(typestorage_context *ts, mempool *pool)
{
    ts->pool = pool;
    struct row {
        const type_specifier **arr;
        type_basic bt;
        scalar_size_specifier size;
        integer_signedness_specifier sign;
    };
    // The rows must cover the same combinations as storage_array; a size added there alone would
    // hand out an entry that was never filled here.
    const row rows[] = {
        {ts->sint_types_8, TYPE_INT, SIZE_BITS8, INT_SIGNED},    {ts->uint_types_8, TYPE_INT, SIZE_BITS8, INT_UNSIGNED},
        {ts->bool_types_8, TYPE_BOOL, SIZE_BITS8, INT_SIGNED},   {ts->sint_types_16, TYPE_INT, SIZE_BITS16, INT_SIGNED},
        {ts->uint_types_16, TYPE_INT, SIZE_BITS16, INT_UNSIGNED}, {ts->bool_types_16, TYPE_BOOL, SIZE_BITS16, INT_SIGNED},
        {ts->float_types_16, TYPE_FLOAT, SIZE_BITS16, INT_SIGNED}, {ts->sint_types_32, TYPE_INT, SIZE_BITS32, INT_SIGNED},
        {ts->uint_types_32, TYPE_INT, SIZE_BITS32, INT_UNSIGNED}, {ts->bool_types_32, TYPE_BOOL, SIZE_BITS32, INT_SIGNED},
        {ts->float_types_32, TYPE_FLOAT, SIZE_BITS32, INT_SIGNED}, {ts->sint_types_64, TYPE_INT, SIZE_BITS64, INT_SIGNED},
        {ts->uint_types_64, TYPE_INT, SIZE_BITS64, INT_UNSIGNED}, {ts->float_types_64, TYPE_FLOAT, SIZE_BITS64, INT_SIGNED},
    };
    for (unsigned vec = 1; vec <= 4; ++vec) {
        for (const row &r : rows) {
            type_specifier *t = _essl_new_basic_type(pool, r.bt, vec, r.size, r.sign);
            ESSL_CHECK(t);
            r.arr[vec - 1] = t;
        }
    }
    return MEM_OK;
}

const type_specifier *_essl_get_type_with_size_and_signedness(typestorage_context *ts, type_basic basic_type,
                                                              unsigned vec_size, scalar_size_specifier scalar_size,
                                                              integer_signedness_specifier signedness)
{
    assert(basic_type != TYPE_STRUCT);
    if (signedness != INT_UNSIGNED) signedness = INT_SIGNED;
    // Sizes 1 to 4 of a stored combination give the shared object, so repeated calls return the
    // same pointer. It must not be modified, as its other users would see the change. Anything
    // else gets a new object per call, so types should be compared with _essl_type_equal, not by
    // pointer.
    if (vec_size >= 1 && vec_size <= 4) {
        const type_specifier **arr = storage_array(ts, basic_type, scalar_size, signedness);
        if (arr != nullptr) return arr[vec_size - 1];
    }
    return _essl_new_basic_type(ts->pool, basic_type, vec_size, scalar_size, INT_SIGNED);
}

const type_specifier *_essl_get_type_with_size(typestorage_context *ts, type_basic basic_type, unsigned vec_size,
                                               scalar_size_specifier scalar_size)
{
    return _essl_get_type_with_size_and_signedness(ts, basic_type, vec_size, scalar_size, INT_SIGNED);
}

const type_specifier *_essl_get_type(typestorage_context *ts, type_basic basic_type, unsigned vec_size)
{
    return _essl_get_type_with_size(ts, basic_type, vec_size, SIZE_BITS32);
}

// Goes through the 32-bit type and then swaps the scalar size. If the target's size is
// SIZE_BITS16, a float of vec_size 4 moves from float_types_32[3] to float_types_16[3].
const type_specifier *_essl_get_type_with_default_size_for_target(typestorage_context *ts, type_basic basic_type,
                                                                  unsigned vec_size, const target_descriptor *desc)
{
    const type_specifier *t = _essl_get_type(ts, basic_type, vec_size);
    ESSL_CHECK(t);
    return _essl_get_type_with_given_size(ts, t, desc->get_size_for_type_and_precision);
}

const type_specifier *_essl_get_type_with_given_size(typestorage_context *ts, const type_specifier *t,
                                                     scalar_size_specifier scalar_size)
{
    assert(t->basic_type != TYPE_STRUCT);
    // Works from the inside out: the innermost type gets the new size, then each matrix or array
    // level is cloned around it, since the given levels may be in use elsewhere. An array of
    // matrices takes two such clones. The assertion above also catches a struct inside an array,
    // through the recursion.
    if (t->child_type != nullptr) {
        const type_specifier *child = _essl_get_type_with_given_size(ts, t->child_type, scalar_size);
        ESSL_CHECK(child);
        type_specifier *c = _essl_clone_type(ts->pool, t);
        ESSL_CHECK(c);
        c->child_type = child;
        return c;
    }
    if (t->u.basic.scalar_size == (unsigned)scalar_size) return t;
    if (t->type_qual == TYPE_QUAL_NONE) return _essl_get_type_with_size(ts, t->basic_type, t->u.basic.vec_size, scalar_size);
    type_specifier *c = _essl_clone_type(ts->pool, t);
    ESSL_CHECK(c);
    c->u.basic.scalar_size = (unsigned)scalar_size & 0xfu;
    return c;
}

const type_specifier *_essl_get_type_with_given_vec_size(typestorage_context *ts, const type_specifier *t,
                                                         unsigned vec_size)
{
    // Matrices, arrays and structs have no vector size of their own to replace, so callers must
    // expect nullptr for them.
    if (!is_basic(t)) return nullptr;
    if (t->u.basic.vec_size == vec_size) return t;
    if (t->type_qual == TYPE_QUAL_NONE) {
        return _essl_get_type_with_size_and_signedness(ts, t->basic_type, vec_size,
                                                       (scalar_size_specifier)t->u.basic.scalar_size,
                                                       (integer_signedness_specifier)t->u.basic.int_signedness);
    }
    type_specifier *c = _essl_clone_type(ts->pool, t);
    ESSL_CHECK(c);
    c->u.basic.vec_size = vec_size;
    return c;
}

namespace {

// Counts in 64 bits, held at the 32-bit maximum: a count too large for the 32-bit
// results never wraps to a small one.
constexpr uint64_t COUNT_CAP = UINT32_MAX;

// Both inputs are at most COUNT_CAP, so the 64-bit sum itself can't wrap.
uint64_t capped_sum(uint64_t a, uint64_t b) { return a + b > COUNT_CAP ? COUNT_CAP : a + b; }

uint64_t capped_product(uint64_t n, uint64_t each)
{
    if (n == 0 || each == 0) return 0;
    // Dividing tests the product before it is formed. For 65536 times 65536, COUNT_CAP / n is
    // 65535, less than each, so the result is the cap instead of 4294967296.
    return each > COUNT_CAP / n ? COUNT_CAP : n * each;
}

// Expects an array or a matrix. A negative array size counts as no elements; cast directly, it
// would turn into a huge unsigned number.
uint64_t element_count(const type_specifier *t)
{
    if (t->basic_type == TYPE_ARRAY_OF) return t->u.array_size > 0 ? (uint64_t)t->u.array_size : 0;
    return t->u.matrix_n_columns;
}

// Counts scalar components, not bytes, and adds no padding. A matrix of 4 columns with vec_size 4
// is 16, and a struct of a 3-component vector and an array of two floats is 3 + 2 = 5.
uint64_t type_size(const type_specifier *t)
{
    switch (t->basic_type) {
    case TYPE_ARRAY_OF:
    case TYPE_MATRIX_OF: return capped_product(element_count(t), type_size(t->child_type));
    case TYPE_UNRESOLVED_ARRAY_OF: assert(!"an array of unresolved size has no size"); return 0;
    case TYPE_STRUCT: {
        uint64_t size = 0;
        for (const single_declarator *m = t->members; m != nullptr; m = m->next)
            size = capped_sum(size, type_size(m->type));
        return size;
    }
    default: return t->u.basic.vec_size;
    }
}

// Multiplies along arrays and sums over struct members, like type_size, but a leaf counts 1 if it
// is exactly sampler_type and 0 otherwise. An array of 2 structs that each hold an array of 3 such
// samplers gives 2 * 3 = 6.
uint64_t samplers_num(const type_specifier *t, type_basic sampler_type)
{
    switch (t->basic_type) {
    case TYPE_UNKNOWN:
    case TYPE_UNRESOLVED_ARRAY_OF: assert(!"samplers of an incomplete type"); return 0;
    case TYPE_STRUCT: {
        uint64_t n = 0;
        for (const single_declarator *m = t->members; m != nullptr; m = m->next)
            n = capped_sum(n, samplers_num(m->type, sampler_type));
        return n;
    }
    case TYPE_ARRAY_OF:
    case TYPE_MATRIX_OF: return capped_product(element_count(t), samplers_num(t->child_type, sampler_type));
    default: return t->basic_type == sampler_type ? 1u : 0u;
    }
}

}  // namespace

// The cast loses nothing because the count is held at the 32-bit maximum; a result of UINT32_MAX
// can therefore mean that many or more.
unsigned _essl_get_type_size(const type_specifier *t) { return (unsigned)type_size(t); }

unsigned _essl_get_type_vec_size(const type_specifier *t)
{
    assert(t->basic_type != TYPE_UNKNOWN && t->basic_type != TYPE_MATRIX_OF && t->basic_type != TYPE_STRUCT &&
           t->basic_type != TYPE_ARRAY_OF && t->basic_type != TYPE_UNRESOLVED_ARRAY_OF);
    return t->u.basic.vec_size;
}

essl_bool _essl_type_has_vec_size(const type_specifier *t)
{
    return (t->basic_type == TYPE_FLOAT || t->basic_type == TYPE_INT || t->basic_type == TYPE_BOOL) ? ESSL_TRUE
                                                                                                     : ESSL_FALSE;
}

unsigned _essl_get_matrix_n_columns(const type_specifier *t)
{
    assert(t->basic_type == TYPE_MATRIX_OF);
    return t->u.matrix_n_columns;
}

// A column is a vector, so its component count is the number of rows: 2 columns of vec_size 3 make
// 3 rows.
unsigned _essl_get_matrix_n_rows(const type_specifier *t)
{
    assert(t->basic_type == TYPE_MATRIX_OF && _essl_type_has_vec_size(t->child_type));
    return t->child_type->u.basic.vec_size;
}

const type_specifier *_essl_get_single_matrix_column_type(const type_specifier *t)
{
    assert(t->basic_type == TYPE_MATRIX_OF);
    return t->child_type;
}

scalar_size_specifier _essl_get_scalar_size_for_type(const type_specifier *t)
{
    while (t->child_type != nullptr) t = t->child_type;
    assert(t->basic_type != TYPE_STRUCT);
    return (scalar_size_specifier)t->u.basic.scalar_size;
}

// For an array of float matrices this passes two levels and returns TYPE_FLOAT.
type_basic _essl_get_nonderived_basic_type(const type_specifier *t)
{
    while (t->child_type != nullptr) t = t->child_type;
    return t->basic_type;
}

// Offsets are in the scalar components of type_size. For members of 3 components, an array of two
// floats and 2 components they are 0, 3 and 5. The member is found by its address, so a declarator
// from another list gives -1.
int _essl_get_type_member_offset(const type_specifier *t, const single_declarator *member)
{
    uint64_t offset = 0;
    for (const single_declarator *m = t->members; m != nullptr; m = m->next) {
        // The running sum may reach the unsigned maximum, which as an int would become -1 and be
        // mistaken for a failed search; hence this second limit.
        if (m == member) return offset > INT32_MAX ? INT32_MAX : (int)offset;
        offset = capped_sum(offset, type_size(m->type));
    }
    return -1;
}

unsigned _essl_get_specified_samplers_num(const type_specifier *t, type_basic sampler_type)
{
    return (unsigned)samplers_num(t, sampler_type);
}

int _essl_size_of_scalar(scalar_size_specifier size)
{
    switch (size) {
    case SIZE_BITS8: return 1;
    case SIZE_BITS16: return 2;
    case SIZE_BITS32: return 4;
    case SIZE_BITS64: return 8;
    default: assert(!"unknown scalar size"); return 0;
    }
}

int _essl_type_equal(const type_specifier *a, const type_specifier *b)
{
    return types_equal(a, b, basic_compare::vec_size);
}

essl_bool _essl_type_with_scalar_size_equal(const type_specifier *a, const type_specifier *b)
{
    return types_equal(a, b, basic_compare::vec_and_scalar_size) ? ESSL_TRUE : ESSL_FALSE;
}

essl_bool _essl_type_scalar_part_equal(const type_specifier *a, const type_specifier *b)
{
    return types_equal(a, b, basic_compare::scalar_size) ? ESSL_TRUE : ESSL_FALSE;
}

// Looks through nested arrays but doesn't enter structs, so a struct that holds a sampler gives
// ESSL_FALSE.
essl_bool _essl_is_sampler_type(const type_specifier *t)
{
    while (t->basic_type == TYPE_ARRAY_OF) t = t->child_type;
    return (is_plain_sampler(t->basic_type) || t->basic_type == TYPE_SAMPLER_EXTERNAL) ? ESSL_TRUE : ESSL_FALSE;
}

essl_bool _essl_type_is_or_has_sampler(const type_specifier *t)
{
    if (is_plain_sampler(t->basic_type)) return ESSL_TRUE;
    switch (t->basic_type) {
    case TYPE_ARRAY_OF:
    case TYPE_UNRESOLVED_ARRAY_OF:
    case TYPE_MATRIX_OF: return _essl_type_is_or_has_sampler(t->child_type);
    case TYPE_STRUCT:
        for (const single_declarator *m = t->members; m != nullptr; m = m->next) {
            if (_essl_type_is_or_has_sampler(m->type)) return ESSL_TRUE;
        }
        return ESSL_FALSE;
    default: return ESSL_FALSE;
    }
}

namespace {

// Member lists of the struct types found not control dependent during one query.
// A struct nested n deep holds its inner types 2^n times over; each is judged once.
struct judged_structs {
    // Member lists serve as keys because clones of a struct share them while their type_specifier
    // addresses differ. Entries from n on are unset.
    const single_declarator *members[64];
    unsigned n = 0;
};

essl_bool is_control_dependent(const type_specifier *t, essl_bool is_indexed_by_constant, judged_structs *judged)
{
    switch (t->basic_type) {
    case TYPE_ARRAY_OF: return is_indexed_by_constant ? ESSL_FALSE : ESSL_TRUE;
    case TYPE_MATRIX_OF: return ESSL_TRUE;
    case TYPE_STRUCT:
        // A struct met again was judged not control dependent: the query would have ended otherwise.
        for (unsigned i = 0; i < judged->n; ++i) {
            if (judged->members[i] == t->members) return ESSL_FALSE;
        }
        for (const single_declarator *m = t->members; m != nullptr; m = m->next) {
            ESSL_COUNT_WORK(thread_work.control_dependence_members_walked);
            // Inner types are asked with ESSL_FALSE, so an array inside a struct makes the struct
            // control dependent even if the outer access is constant. That also keeps a struct's
            // verdict independent of the flag, which is what allows it to be reused.
            if (is_control_dependent(m->type, ESSL_FALSE, judged)) return ESSL_TRUE;
        }
        // A full table only stops keeping further types; the result stays the same.
        if (judged->n < sizeof judged->members / sizeof judged->members[0]) judged->members[judged->n++] = t->members;
        return ESSL_FALSE;
    default: return ESSL_FALSE;
    }
}

}  // namespace

// Each query starts with an empty table on the stack, so no verdict is carried over between
// queries or threads.
essl_bool _essl_is_type_control_dependent(const type_specifier *t, essl_bool is_indexed_by_constant)
{
    judged_structs judged;
    return is_control_dependent(t, is_indexed_by_constant, &judged);
}

}  // namespace essl
