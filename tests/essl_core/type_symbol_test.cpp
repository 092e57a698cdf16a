/*
 * Checks the type storage, the type queries and the symbol tables directly, without parsing any
 * shader. A fixture owns one type storage built on the base fixture's pool, and its small helpers
 * fetch basic types from that storage or assemble structures by hand. The tests then compare
 * pointers where sharing matters and call the equality functions where only meaning matters. The
 * last test leaves types behind and follows symbols through nested scopes.
 */
#include <string>

#include "common/essl_target.h"
#include "common/symbol_table.h"
#include "common/work_counters.h"
#include "essl_test_support.h"

using namespace essl;
using essl_test::PoolTest;

namespace {

// Types made through the helpers live in the pool or the storage, so tests compare and drop
// pointers freely and release nothing themselves.
class TypeTest : public PoolTest {
protected:
    void SetUp() override
    {
        // The base class must run first, because the type storage is initialised from the pool.
        PoolTest::SetUp();
        ASSERT_TRUE(_essl_typestorage_init(&ts, &pool));
    }
    const type_specifier *basic(type_basic bt, unsigned vec, scalar_size_specifier size = SIZE_BITS32)
    {
        return _essl_get_type_with_size(&ts, bt, vec, size);
    }
    const type_specifier *sampler(type_basic bt) { return _essl_get_type(&ts, bt, 1); }
    // Builds a structure whose members keep the order of the list and are numbered from 0. A null
    // name leaves the structure unnamed. The name is not copied, so the caller's characters must
    // outlive the type.
    type_specifier *structure(const char *name, std::initializer_list<const type_specifier *> members)
    {
        type_specifier *t = _essl_new_type(&pool);
        t->basic_type = TYPE_STRUCT;
        if (name != nullptr) t->name = _essl_cstring_to_string_nocopy(name);
        qualifier_set q;
        _essl_init_qualifier_set(&q);
        // Points at the pointer that the next member has to fill: first the head of the list, then
        // the next field of the last member. The first member therefore needs no special case.
        single_declarator **link = &t->members;
        int index = 0;
        for (const type_specifier *m : members) {
            *link = _essl_new_single_declarator(&pool, m, q, nullptr, t, 0);
            (*link)->index = index++;
            link = &(*link)->next;
        }
        return t;
    }
    std::string name(const type_specifier *t) { return _essl_get_type_name(&pool, t); }
    typestorage_context ts;
};

// The characters are not copied either; the tests pass only literals, which live for the whole
// run.
string str(const char *s) { return _essl_cstring_to_string_nocopy(s); }

}  // namespace

TEST_F(TypeTest, SharedAndFreshTypes)
{
    // Asking twice for a common type gives the same object, so pointer comparison is enough here.
    // The tables are indexed by vector size minus one, which puts vec3 at index 2.
    EXPECT_EQ(_essl_get_type(&ts, TYPE_FLOAT, 3), _essl_get_type(&ts, TYPE_FLOAT, 3));
    EXPECT_EQ(_essl_get_type(&ts, TYPE_FLOAT, 3), ts.float_types_32[2]);
    EXPECT_EQ(_essl_get_type_with_size_and_signedness(&ts, TYPE_INT, 2, SIZE_BITS16, INT_UNSIGNED), ts.uint_types_16[1]);
    // Samplers are the opposite: each request makes a new object, and only the equality function
    // shows that the two mean the same type.
    const type_specifier *s1 = sampler(TYPE_SAMPLER_2D), *s2 = sampler(TYPE_SAMPLER_2D);
    EXPECT_NE(s1, s2);
    EXPECT_TRUE(_essl_type_equal(s1, s2));
    // 8-bit floats and 64-bit bools are not shared, so each request gives a distinct object.
    EXPECT_NE(basic(TYPE_FLOAT, 1, SIZE_BITS8), basic(TYPE_FLOAT, 1, SIZE_BITS8));
    EXPECT_NE(basic(TYPE_BOOL, 2, SIZE_BITS64), basic(TYPE_BOOL, 2, SIZE_BITS64));
    // A vector size of 5 is accepted as asked, but it too gets a new object every time.
    EXPECT_NE(basic(TYPE_FLOAT, 5), basic(TYPE_FLOAT, 5));
    EXPECT_EQ(basic(TYPE_FLOAT, 5)->u.basic.vec_size, 5u);
    // With zeroed options the fragment target's default float is 16 bits wide, so the request
    // lands in the 16-bit table, at index 1 for two components.
    compiler_options opts = {};
    target_descriptor *frag = _essl_new_target_descriptor(&pool, TARGET_FRAGMENT_SHADER, &opts);
    EXPECT_EQ(_essl_get_type_with_default_size_for_target(&ts, TYPE_FLOAT, 2, frag), ts.float_types_16[1]);
}

TEST_F(TypeTest, Equalities)
{
    const type_specifier *vec3 = basic(TYPE_FLOAT, 3), *vec3h = basic(TYPE_FLOAT, 3, SIZE_BITS16);
    // Plain equality ignores the scalar width; the scalar-size variant is the one that tells a
    // 32-bit vec3 from a 16-bit one.
    EXPECT_TRUE(_essl_type_equal(vec3, vec3h));
    EXPECT_FALSE(_essl_type_with_scalar_size_equal(vec3, vec3h));
    const type_specifier *f = basic(TYPE_FLOAT, 1), *vec4 = basic(TYPE_FLOAT, 4);
    EXPECT_FALSE(_essl_type_equal(f, vec4));
    EXPECT_FALSE(_essl_type_with_scalar_size_equal(f, vec4));
    // This comparison leaves out the vector size, so float and vec4 match.
    EXPECT_TRUE(_essl_type_scalar_part_equal(f, vec4));
    EXPECT_FALSE(_essl_type_equal(f, basic(TYPE_INT, 1)));
    // Two structures built separately differ even with the same name and the same members. A clone
    // of a named structure still equals its original.
    type_specifier *a = structure("Light", {f, vec3});
    type_specifier *b = structure("Light", {f, vec3});
    EXPECT_FALSE(_essl_type_equal(a, b));
    type_specifier *a2 = _essl_clone_type(&pool, a);
    EXPECT_TRUE(_essl_type_equal(a, a2));
    // An unnamed structure equals only itself; here even a clone counts as another type.
    type_specifier *u = structure(nullptr, {f});
    type_specifier *u2 = _essl_clone_type(&pool, u);
    EXPECT_TRUE(_essl_type_equal(u, u));
    EXPECT_FALSE(_essl_type_equal(u, u2));
    // Array equality takes the element comparison, which ignores width, and adds the length: 2
    // against 2 passes, 2 against 3 does not.
    EXPECT_TRUE(_essl_type_equal(_essl_new_array_of_type(&pool, vec3, 2), _essl_new_array_of_type(&pool, vec3h, 2)));
    EXPECT_FALSE(_essl_type_equal(_essl_new_array_of_type(&pool, vec3, 2), _essl_new_array_of_type(&pool, vec3, 3)));
    EXPECT_TRUE(_essl_type_equal(_essl_new_matrix_of_type(&pool, vec3, 3), _essl_new_matrix_of_type(&pool, vec3, 3)));
}

TEST_F(TypeTest, SizesOffsetsAndSamplers)
{
    const type_specifier *f = basic(TYPE_FLOAT, 1), *vec3 = basic(TYPE_FLOAT, 3);
    const type_specifier *mat2 = _essl_new_matrix_of_type(&pool, basic(TYPE_FLOAT, 2), 2);
    // Sizes count scalars, not bytes: 3 elements of 2 columns with 2 rows each make 12.
    EXPECT_EQ(_essl_get_type_size(_essl_new_array_of_type(&pool, mat2, 3)), 12u);
    // The float takes one scalar and the vec3 three, giving size 4. No padding goes between them,
    // so the vec3 starts at offset 1.
    type_specifier *s = structure("S", {f, vec3});
    EXPECT_EQ(_essl_get_type_size(s), 4u);
    EXPECT_EQ(_essl_get_type_member_offset(s, s->members->next), 1);
    EXPECT_EQ(_essl_get_type_member_offset(s, s->members), 0);
    type_specifier *other = structure("T", {f});
    // A member that belongs to another structure yields -1, which cannot be mistaken for the valid
    // offset 0.
    EXPECT_EQ(_essl_get_type_member_offset(s, other->members), -1);
    // The vector type supplies the rows and the count supplies the columns, so two vec3 columns
    // give 3 rows and 2 columns.
    EXPECT_EQ(_essl_get_matrix_n_rows(_essl_new_matrix_of_type(&pool, vec3, 2)), 3u);
    EXPECT_EQ(_essl_get_matrix_n_columns(_essl_new_matrix_of_type(&pool, vec3, 2)), 2u);
    // Both queries look through the array and the matrix down to the float inside.
    EXPECT_EQ(_essl_get_scalar_size_for_type(_essl_new_array_of_type(&pool, mat2, 3)), SIZE_BITS32);
    EXPECT_EQ(_essl_get_nonderived_basic_type(_essl_new_array_of_type(&pool, mat2, 3)), TYPE_FLOAT);
    // Unlike the type sizes above, these are bytes per scalar.
    EXPECT_EQ(_essl_size_of_scalar(SIZE_BITS8), 1);
    EXPECT_EQ(_essl_size_of_scalar(SIZE_FP16), 2);
    EXPECT_EQ(_essl_size_of_scalar(SIZE_BITS64), 8);

    // The two sampler queries disagree on an array of external samplers: the first looks through
    // the array and says yes, the second says no.
    const type_specifier *ext_array = _essl_new_array_of_type(&pool, sampler(TYPE_SAMPLER_EXTERNAL), 2);
    EXPECT_TRUE(_essl_is_sampler_type(ext_array));
    EXPECT_FALSE(_essl_type_is_or_has_sampler(ext_array));
    // For a structure holding a 2D sampler the answers swap, since the structure is not itself a
    // sampler but has one.
    type_specifier *holder = structure("H", {f, sampler(TYPE_SAMPLER_2D)});
    EXPECT_FALSE(_essl_is_sampler_type(holder));
    EXPECT_TRUE(_essl_type_is_or_has_sampler(holder));
    // Three holders with one 2D sampler each, plus the direct one, make 4. Only the requested
    // sampler kind is counted, hence 0 for cube.
    type_specifier *nested = structure("N", {_essl_new_array_of_type(&pool, holder, 3), sampler(TYPE_SAMPLER_2D)});
    EXPECT_EQ(_essl_get_specified_samplers_num(nested, TYPE_SAMPLER_2D), 4u);
    EXPECT_EQ(_essl_get_specified_samplers_num(nested, TYPE_SAMPLER_CUBE), 0u);

    // Counts past 32 bits stay at the 32-bit maximum instead of wrapping (here to 0).
    const type_specifier *mat4 = _essl_new_matrix_of_type(&pool, basic(TYPE_FLOAT, 4), 4);
    // One of these holds 16 * 65536 = 2^20 scalars, so an array of 65536 reaches 2^36, whose low
    // 32 bits are all zero.
    type_specifier *big = structure("B", {_essl_new_array_of_type(&pool, mat4, 65536)});
    EXPECT_EQ(_essl_get_type_size(_essl_new_array_of_type(&pool, big, 65536)), UINT32_MAX);
    // The first member alone is already at the maximum, so adding the trailing float must not wrap
    // the sum round to 0.
    type_specifier *huge = structure("C", {_essl_new_array_of_type(&pool, big, 65536), f});
    EXPECT_EQ(_essl_get_type_size(huge), UINT32_MAX);
    // Offsets are signed because -1 means not found, so they stop at the signed maximum instead.
    EXPECT_EQ(_essl_get_type_member_offset(huge, huge->members->next), INT32_MAX);
    // 65536 * 65536 samplers is exactly 2^32, the smallest count that no longer fits.
    type_specifier *samplers = structure("T", {_essl_new_array_of_type(&pool, sampler(TYPE_SAMPLER_2D), 65536)});
    EXPECT_EQ(_essl_get_specified_samplers_num(_essl_new_array_of_type(&pool, samplers, 65536), TYPE_SAMPLER_2D),
              UINT32_MAX);

    // The last argument changes the answer for a plain array only: the array counts when it is
    // false and not when it is true. A matrix counts even with it set, and so does an array inside
    // a structure.
    EXPECT_TRUE(_essl_is_type_control_dependent(_essl_new_array_of_type(&pool, f, 2), ESSL_FALSE));
    EXPECT_FALSE(_essl_is_type_control_dependent(_essl_new_array_of_type(&pool, f, 2), ESSL_TRUE));
    EXPECT_TRUE(_essl_is_type_control_dependent(mat2, ESSL_TRUE));
    EXPECT_TRUE(_essl_is_type_control_dependent(structure("A", {f, _essl_new_array_of_type(&pool, f, 2)}), ESSL_TRUE));
    EXPECT_FALSE(_essl_is_type_control_dependent(s, ESSL_FALSE));
    EXPECT_FALSE(_essl_is_type_control_dependent(vec3, ESSL_FALSE));
}

TEST_F(TypeTest, ControlDependenceJudgesEachNestedStructOnce)
{
    // S0 {vec4; float} and Sk {S(k-1); S(k-1)}: the type tree doubles with each
    // level, the distinct types grow by one. A matrix after the nest is still found.
    const type_specifier *f = basic(TYPE_FLOAT, 1), *vec4 = basic(TYPE_FLOAT, 4);
    const type_specifier *mat2 = _essl_new_matrix_of_type(&pool, basic(TYPE_FLOAT, 2), 2);
    auto walk = [&](int depth) {
        const type_specifier *t = structure("S0", {vec4, f});
        // Both members point at the same type object. At depth 16 the tree has 2^16 = 65536 S0
        // leaves but only 17 distinct structures.
        for (int k = 0; k < depth; ++k) t = structure("S", {t, t});
        // The counter keeps running across calls, so only the difference belongs to this walk.
        const unsigned long long before = _essl_work_counters().control_dependence_members_walked;
        EXPECT_FALSE(_essl_is_type_control_dependent(t, ESSL_FALSE));
        EXPECT_TRUE(_essl_is_type_control_dependent(structure("M", {t, mat2}), ESSL_TRUE));
        return _essl_work_counters().control_dependence_members_walked - before;
    };
    const unsigned long long shallow = walk(8), deep = walk(16);
    // Going from depth 8 to 16 takes the distinct structures from 9 to 17, a little under twice
    // the work. Walking the whole tree would cost about 256 times as much and break the bound.
    EXPECT_LT(deep, 3 * shallow);
}

TEST_F(TypeTest, VariantsKeepQualifiers)
{
    const type_specifier *vec4 = basic(TYPE_FLOAT, 4);
    // An unqualified type is looked up in the shared tables, and one that already has the
    // requested size comes back unchanged.
    EXPECT_EQ(_essl_get_type_with_given_size(&ts, vec4, SIZE_BITS16), ts.float_types_16[3]);
    EXPECT_EQ(_essl_get_type_with_given_size(&ts, vec4, SIZE_BITS32), vec4);
    // The qualifier must go on a clone. The vec4 is shared by all users of the storage, so
    // changing it in place would qualify it for them too.
    type_specifier *ro = _essl_clone_type(&pool, vec4);
    ro->type_qual = TYPE_QUAL_NOMODIFY;
    const type_specifier *ro16 = _essl_get_type_with_given_size(&ts, ro, SIZE_BITS16);
    // A shared entry carries no qualifier, so the qualified type needs an object of its own at the
    // new size.
    EXPECT_NE(ro16, ts.float_types_16[3]);
    EXPECT_EQ(ro16->type_qual, TYPE_QUAL_NOMODIFY);
    EXPECT_EQ(ro16->u.basic.scalar_size, (unsigned)SIZE_BITS16);
    // Resizing an array rebuilds the array around a resized element, and that element again comes
    // from the shared table.
    const type_specifier *arr = _essl_new_array_of_type(&pool, vec4, 2);
    const type_specifier *arr16 = _essl_get_type_with_given_size(&ts, arr, SIZE_BITS16);
    EXPECT_NE(arr16, arr);
    EXPECT_EQ(arr16->child_type, ts.float_types_16[3]);
    EXPECT_NE(_essl_get_type_with_given_size(&ts, arr, SIZE_BITS32), arr);  // always a copy
    EXPECT_EQ(_essl_get_type_with_given_vec_size(&ts, vec4, 2), ts.float_types_32[1]);
    EXPECT_EQ(_essl_get_type_with_given_vec_size(&ts, vec4, 4), vec4);
    // An array has no vector size to change, so the answer is null and callers have to check for
    // it.
    EXPECT_EQ(_essl_get_type_with_given_vec_size(&ts, arr, 2), nullptr);
    const type_specifier *ro2 = _essl_get_type_with_given_vec_size(&ts, ro, 2);
    EXPECT_EQ(ro2->type_qual, TYPE_QUAL_NOMODIFY);
    EXPECT_EQ(ro2->u.basic.vec_size, 2u);
    // A type without qualifiers is returned as it is, not copied.
    EXPECT_EQ(_essl_get_unqualified_type(&pool, vec4), vec4);
    EXPECT_EQ(_essl_get_unqualified_type(&pool, ro)->type_qual, TYPE_QUAL_NONE);
    // Matrices and arrays take over the qualifier of the type they are built from.
    EXPECT_EQ(_essl_new_matrix_of_type(&pool, ro, 2)->type_qual, TYPE_QUAL_NOMODIFY);
    EXPECT_EQ(_essl_new_unresolved_array_of_type(&pool, ro, nullptr)->type_qual, TYPE_QUAL_NOMODIFY);
}

TEST_F(TypeTest, Names)
{
    const type_specifier *vec3 = basic(TYPE_FLOAT, 3);
    // A matrix prints its rows before its columns, so two vec3 columns read mat3x2, while a square
    // one prints a single number.
    const struct {
        const type_specifier *t;
        const char *expected;
    } cases[] = {
        {_essl_new_basic_type(&pool, TYPE_VOID, 1, SIZE_BITS32, INT_SIGNED), "void"},
        {basic(TYPE_FLOAT, 1), "float"},
        {vec3, "vec3"},
        {basic(TYPE_INT, 2), "ivec2"},
        {basic(TYPE_BOOL, 4), "bvec4"},
        {basic(TYPE_INT, 1), "int"},
        {_essl_new_matrix_of_type(&pool, basic(TYPE_FLOAT, 4), 4), "mat4"},
        {_essl_new_matrix_of_type(&pool, vec3, 2), "mat3x2"},
        {sampler(TYPE_SAMPLER_2D), "sampler2D"},
        {sampler(TYPE_SAMPLER_3D), "sampler3D"},
        {sampler(TYPE_SAMPLER_CUBE), "samplerCube"},
        {sampler(TYPE_SAMPLER_2D_SHADOW), "sampler2DShadow"},
        {sampler(TYPE_SAMPLER_EXTERNAL), "samplerExternalOES"},
        {structure(nullptr, {vec3}), "unnamed struct"},
        {structure("Light", {vec3}), "struct Light"},
        {_essl_new_array_of_type(&pool, basic(TYPE_FLOAT, 1), 4), "float[4]"},
        {_essl_new_array_of_type(&pool, _essl_new_matrix_of_type(&pool, vec3, 3), 12345), "mat3[12345]"},
    };
    for (const auto &c : cases) EXPECT_EQ(name(c.t), c.expected);
    // Texts are cut to the buffer: 27 characters for anything but a named structure.
    std::string long_name(40, 'L');
    // A named structure is not cut: the prefix of 7 characters and the 40 letters all come back.
    EXPECT_EQ(name(structure(long_name.c_str(), {vec3})), "struct " + long_name);
    // Uncut, this would be 18 characters of sampler name and three suffixes of 9 each, 45 in all.
    const type_specifier *deep = _essl_new_array_of_type(
        &pool, _essl_new_array_of_type(&pool, _essl_new_array_of_type(&pool, sampler(TYPE_SAMPLER_EXTERNAL), 1000000), 1000000),
        1000000);
    EXPECT_EQ(name(deep).size(), 27u);
}

TEST_F(TypeTest, SymbolsAndScopes)
{
    symbol *v = _essl_new_variable_symbol_with_default_qualifiers(&pool, str("x"), basic(TYPE_FLOAT, 1), SCOPE_LOCAL,
                                                                   ADDRESS_SPACE_THREAD_LOCAL, 5);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, (unsigned)SYM_KIND_VARIABLE);
    // The address and the indices below start at -1, so a symbol that was merely zeroed would fail
    // here.
    EXPECT_EQ(v->address, -1);
    EXPECT_EQ(v->opt.external_index, -1);
    EXPECT_EQ(v->opt.grad_index, -1);
    EXPECT_EQ(v->opt.pilot.proactive_uniform_num, -1);
    EXPECT_TRUE(v->opt.is_indexed_statically);
    EXPECT_EQ(v->scope, (unsigned)SCOPE_LOCAL);
    EXPECT_EQ(v->address_space, (unsigned)ADDRESS_SPACE_THREAD_LOCAL);
    EXPECT_EQ(v->source_offset, 5);
    // The default group is an empty string with a real pointer, which is not the same as a null
    // string.
    EXPECT_EQ(v->qualifier.group.len, 0);
    EXPECT_NE(v->qualifier.group.ptr, nullptr);
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    q.precision = PREC_HIGH;
    symbol *fn = _essl_new_function_symbol(&pool, str("f"), basic(TYPE_FLOAT, 1), q, 0);
    // Only the variable constructor above sets this flag; a function symbol leaves it false.
    EXPECT_FALSE(fn->opt.is_indexed_statically);
    EXPECT_EQ(fn->qualifier.precision, (unsigned)PREC_HIGH);
    EXPECT_EQ(fn->address, -1);
    EXPECT_EQ(_essl_new_builtin_function_name_symbol(&pool, str("max"), 0)->kind,
              (unsigned)SYM_KIND_BUILTIN_FUNCTION_NAME);
    EXPECT_EQ(_essl_new_type_symbol(&pool, str("S"), basic(TYPE_FLOAT, 1), 0)->kind, (unsigned)SYM_KIND_TYPE);

    scope global;
    // A null scope is reported as failure through the return value.
    EXPECT_EQ(_essl_symbol_scope_init(nullptr, &pool), 0u);
    ASSERT_TRUE(_essl_symbol_scope_init(&global, &pool));
    symbol *outer = _essl_new_symbol(&pool, str("x"), SYM_KIND_VARIABLE, 0);
    ASSERT_TRUE(_essl_symbol_scope_insert(&global, str("x"), outer));
    ASSERT_TRUE(_essl_symbol_scope_insert(&global, str("f"), fn));
    scope *inner = _essl_symbol_table_begin_scope(&global);
    ASSERT_NE(inner, nullptr);
    // The full lookup climbs to the parent scope; the current-scope lookup stops at the empty
    // inner one.
    EXPECT_EQ(_essl_symbol_table_lookup(inner, str("x")), outer);
    EXPECT_EQ(_essl_symbol_table_lookup_current_scope(inner, str("x")), nullptr);
    // From here on the inner x hides the outer one, which stays in the global scope untouched.
    ASSERT_TRUE(_essl_symbol_scope_insert(inner, str("x"), v));
    EXPECT_EQ(_essl_symbol_table_lookup(inner, str("x")), v);
    // Inserting the same name again in one scope is allowed, and lookups then return the newer
    // symbol.
    symbol *later = _essl_new_symbol(&pool, str("x"), SYM_KIND_VARIABLE, 9);
    ASSERT_TRUE(_essl_symbol_scope_insert(inner, str("x"), later));
    EXPECT_EQ(_essl_symbol_table_lookup(inner, str("x")), later);
    scope_iter it;
    // Iteration visits the replaced name once, with its latest symbol, and does not go on to the
    // parent scope.
    _essl_symbol_table_iter_init(&it, inner);
    EXPECT_EQ(_essl_symbol_table_next(&it), later);
    EXPECT_EQ(_essl_symbol_table_next(&it), nullptr);
    // Ending a scope hands back its parent, where x means the outer symbol again.
    EXPECT_EQ(_essl_symbol_table_end_scope(inner), &global);
    EXPECT_EQ(_essl_symbol_table_lookup(&global, str("x")), outer);
    EXPECT_EQ(later->source_offset, 9);  // nothing was freed
    EXPECT_EQ(_essl_symbol_table_end_scope(nullptr), nullptr);
    EXPECT_EQ(_essl_symbol_table_lookup_current_scope(nullptr, str("x")), nullptr);
    EXPECT_EQ(_essl_symbol_scope_insert(nullptr, str("x"), v), 0u);
    int seen = 0;
    _essl_symbol_table_iter_init(&it, &global);
    while (_essl_symbol_table_next(&it) != nullptr) ++seen;
    // The global scope still holds just x and f; nothing inserted into the inner scope leaked into
    // it.
    EXPECT_EQ(seen, 2);
}
