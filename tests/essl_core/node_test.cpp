/*
 * Tests the syntax tree's node layer: constructors, child arrays, cloning, rewriting, queries and
 * the small algebra of swizzles and combiners. The static asserts at the top fix enum values at
 * compile time, so a renumbered enum stops the build. NodeTest then adds type storage, a target
 * descriptor and one symbol to the pool fixture, and its helpers build the variable and constant
 * nodes from which tests assemble expressions. Nodes and their child arrays come from the
 * fixture's pool, so some tests watch the tracker and the failing allocator to see when memory is
 * taken.
 */
#include <vector>

#include "common/error_codes.h"
#include "common/essl_node.h"
#include "common/essl_symbol.h"
#include "common/essl_target.h"
#include "essl_test_support.h"

using namespace essl;
using essl_test::failing_allocator;
using essl_test::PoolTest;

// The numbers the back ends and the built-in table rely on.
static_assert(EXPR_KIND_UNARY == 33 && EXPR_KIND_BINARY == 34 && EXPR_KIND_TERNARY == 36, "node kinds");
static_assert(EXPR_KIND_VARIABLE_REFERENCE == 37 && EXPR_KIND_CONSTANT == 38, "node kinds");
static_assert(EXPR_KIND_BUILTIN_FUNCTION_CALL == 40 && EXPR_KIND_BUILTIN_CONSTRUCTOR == 41, "node kinds");
static_assert(EXPR_KIND_PHI == 43 && EXPR_KIND_DONT_CARE == 44 && EXPR_KIND_TRANSFER == 45, "node kinds");
static_assert(EXPR_KIND_LOAD == 46 && EXPR_KIND_STORE == 47 && EXPR_KIND_DEPEND == 48, "node kinds");
static_assert(EXPR_KIND_TYPE_CONVERT == 49 && EXPR_KIND_VECTOR_COMBINE == 50, "node kinds");
static_assert(EXPR_KIND_VORAGX_STORE_CONSTRUCTOR == 51 && STMT_KIND_COMPOUND == 75, "node kinds");
// The mask is binary 11100000, so the top three bits of a kind give its category: 38 masks to 32,
// 75 to 64, 99 to 96, and 128 stays 128.
static_assert(DECL_KIND_PRECISION == 99 && NODE_KIND_TRANSLATION_UNIT == 128 && NODE_KIND_MASK == 224, "node kinds");
static_assert(EXPR_OP_UNKNOWN == 0 && EXPR_OP_IDENTITY == 1 && EXPR_OP_SPILL == 2, "operators");
static_assert(EXPR_OP_MEMBER == 6 && EXPR_OP_SWIZZLE == 7 && EXPR_OP_NOT == 8 && EXPR_OP_NEGATE == 13, "operators");
static_assert(EXPR_OP_ADD == 15 && EXPR_OP_SUB == 16 && EXPR_OP_MUL == 17 && EXPR_OP_DIV == 18, "operators");
static_assert(EXPR_OP_LT == 19 && EXPR_OP_LE == 20 && EXPR_OP_EQ == 21 && EXPR_OP_NE == 22, "operators");
static_assert(EXPR_OP_GE == 23 && EXPR_OP_GT == 24 && EXPR_OP_INDEX == 25, "operators");
static_assert(EXPR_OP_LOGICAL_XOR == 29 && EXPR_OP_SUBVECTOR_ACCESS == 30, "operators");
static_assert(EXPR_OP_CONDITIONAL_SELECT == 37 && EXPR_OP_SUBVECTOR_UPDATE == 38, "operators");
static_assert(EXPR_OP_FUN_RADIANS == 41 && EXPR_OP_FUN_SIN == 43 && EXPR_OP_FUN_ABS == 56, "operators");
static_assert(EXPR_OP_FUN_FRACT == 60 && EXPR_OP_FUN_MIN == 62 && EXPR_OP_FUN_MAX == 63, "operators");
static_assert(EXPR_OP_FUN_CLAMP == 64 && EXPR_OP_FUN_DOT == 70 && EXPR_OP_FUN_NORMALIZE == 72, "operators");
static_assert(EXPR_OP_FUN_LESSTHAN == 77 && EXPR_OP_FUN_NOTEQUAL == 82, "operators");
static_assert(EXPR_OP_FUN_ANY == 83 && EXPR_OP_FUN_ALL == 84 && EXPR_OP_FUN_NOT == 85, "operators");
static_assert(EXPR_OP_FUN_TEXTURE1D == 86 && EXPR_OP_FUN_TEXTURE2D == 90 && EXPR_OP_FUN_TEXTURE2DPROJ == 91,
              "operators");
static_assert(EXPR_OP_FUN_TEXTURE2DPROJ_W == 92 && EXPR_OP_FUN_TEXTURE2DLOD == 93, "operators");
static_assert(EXPR_OP_FUN_TEXTURE2DPROJLOD == 94 && EXPR_OP_FUN_TEXTURE2DPROJLOD_W == 95, "operators");
static_assert(EXPR_OP_FUN_TEXTURECUBE == 100 && EXPR_OP_FUN_TEXTURECUBELOD == 101, "operators");
static_assert(EXPR_OP_FUN_TEXTUREEXTERNAL == 106 && EXPR_OP_FUN_TEXTUREEXTERNALPROJ == 107, "operators");
static_assert(EXPR_OP_FUN_TEXTUREEXTERNALPROJ_W == 108 && EXPR_OP_FUN_TEXTURE2DLOD_EXT == 109, "operators");
static_assert(EXPR_OP_FUN_TEXTURECUBEGRAD_EXT == 116 && EXPR_OP_FUN_DFDX == 117 && EXPR_OP_FUN_FWIDTH == 119,
              "operators");
static_assert(EXPR_OP_FUN_TRUNC == 120 && EXPR_OP_FUN_RCP == 121 && EXPR_OP_FUN_RCC == 122, "operators");
static_assert(EXPR_OP_FUN_SIN_0_1 == 123 && EXPR_OP_FUN_COS_0_1 == 124 && EXPR_OP_FUN_FMULN == 130, "operators");
static_assert(EXPR_OP_FUN_VK3_ATAN_IT1 == 131 && EXPR_OP_FUN_VK3_HADD == 133 && EXPR_OP_FUN_VK3_POS == 135,
              "operators");
static_assert(EXPR_OP_FUN_VK3_LD_RGB == 138 && EXPR_OP_FUN_VK3_DERY == 141 && EXPR_OP_FUN_VK3_MOV_CUBEMAP == 142,
              "operators");
static_assert(EXPR_OP_FUN_VORAGX_FIXED_TO_FLOAT == 143 && EXPR_OP_FUN_VORAGX_FLOAT_TO_FIXED == 144, "operators");
static_assert(EXPR_OP_FUN_VORAGX_FIXED_EXP2 == 145 && EXPR_OP_FUN_VORAGX_LOG2_FIXED == 146, "operators");
static_assert(EXPR_OP_FUN_VORAGX_MUL_EXPWRAP == 147 && EXPR_OP_COUNT == 148, "operators");
static_assert(ADDRESS_SPACE_UNKNOWN == 0 && ADDRESS_SPACE_ATTRIBUTE == 4 && ADDRESS_SPACE_REGISTER == 9,
              "address spaces");
static_assert(TYPE_MATRIX_OF == 5 && TYPE_SAMPLER_EXTERNAL == 10 && TYPE_UNRESOLVED_ARRAY_OF == 13, "types");
static_assert(SIZE_FP16 == 2 && SIZE_FP32 == 3 && SYM_KIND_VARIABLE == 1 && SCOPE_ARGUMENT == 3 &&
                  SCOPE_GLOBAL == 4,
              "symbols");
static_assert(VAR_QUAL_UNIFORM == 4 && VARYING_QUAL_CENTROID == 2 && PREC_HIGH == 3, "qualifiers");
static_assert(TARGET_VERTEX_SHADER == 1 && TARGET_FRAGMENT_SHADER == 2 && CORE_VORA_K5_PP == 7, "targets");
static_assert(sizeof(scalar_type) == 4 && sizeof(swizzle_pattern) == 4, "scalars and swizzles");
static_assert(ADDRESS_SPACE_THREAD_LOCAL == 1 && ADDRESS_SPACE_GLOBAL == 2 && ADDRESS_SPACE_UNIFORM == 3 &&
                  ADDRESS_SPACE_VERTEX_VARYING == 5 && ADDRESS_SPACE_FRAGMENT_VARYING == 6 &&
                  ADDRESS_SPACE_FRAGMENT_SPECIAL == 7 && ADDRESS_SPACE_FRAGMENT_OUT == 8,
              "address spaces");
static_assert(TYPE_UNKNOWN == 0 && TYPE_VOID == 1 && TYPE_FLOAT == 2 && TYPE_INT == 3 && TYPE_BOOL == 4 &&
                  TYPE_SAMPLER_2D == 6 && TYPE_SAMPLER_3D == 7 && TYPE_SAMPLER_CUBE == 8 &&
                  TYPE_SAMPLER_2D_SHADOW == 9 && TYPE_STRUCT == 11 && TYPE_ARRAY_OF == 12,
              "types");
static_assert(ERR_WARNING == 1 && ERR_LP_UNDEFINED_IDENTIFIER == 10 && ERR_LINK_TOO_MANY_ATTRIBUTES == 66 &&
                  ERR_LINK_TOO_MANY_UNIFORMS == 67 && ERR_LINK_TOO_MANY_VARYINGS == 68 && ERR_OUT_OF_MEMORY == 72 &&
                  ERR_INTERNAL_COMPILER_ERROR == 73 && ERR_RESOURCES_EXHAUSTED == 74 && ERR_UNSAFE_CODE == 75,
              "diagnostic codes the back ends log");
static_assert(SCOPE_LOCAL == 1 && VARYING_QUAL_NONE == 0 && VARYING_QUAL_FLAT == 1 && PREC_UNKNOWN == 0 &&
                  PREC_MEDIUM == 2 && CORE_VORA_GX == 2 && CORE_VORA_K3 == 5 && CORE_VORA_K5_GP == 6 &&
                  JUMP_NOT_TAKEN == 0 && JUMP_TAKEN == 1,
              "symbols, qualifiers, cores");
static_assert(EXPR_OP_FUN_VK3_ATAN_IT2 == 132 && EXPR_OP_FUN_VK3_HADD_PAIR == 134 && EXPR_OP_FUN_VK3_POINT == 136 &&
                  EXPR_OP_FUN_VK3_MISC_VAL == 137 && EXPR_OP_FUN_VK3_LD_ZS == 139 && EXPR_OP_FUN_VK3_DERX == 140 &&
                  EXPR_OP_FUN_TEXTURECUBEGRAD_EXT - EXPR_OP_FUN_TEXTURE2DLOD_EXT == 7,
              "operators");

namespace {

// Holds what the node tests share: sym is a global four-component float variable, and the type
// storage and descriptor are built on the pool, which therefore has to be set up first. opts is a
// member, so the address given to the descriptor stays valid for the whole test.
class NodeTest : public PoolTest {
protected:
    void SetUp() override
    {
        PoolTest::SetUp();
        // A fatal assertion in SetUp keeps googletest from running the test body, so the tests may
        // use ts, desc and sym without checking them.
        ASSERT_TRUE(_essl_typestorage_init(&ts, &pool));
        opts = {};
        desc = _essl_new_target_descriptor(&pool, TARGET_VERTEX_SHADER, &opts);
        ASSERT_NE(desc, nullptr);
        sym = _essl_new_variable_symbol_with_default_qualifiers(&pool, _essl_cstring_to_string_nocopy("v"),
                                                                _essl_get_type(&ts, TYPE_FLOAT, 4), SCOPE_GLOBAL,
                                                                ADDRESS_SPACE_GLOBAL, 3);
        ASSERT_NE(sym, nullptr);
    }
    // Each call builds a new node for the same symbol, so nodes can be told apart by address while
    // sharing sym.
    node *var() { return _essl_new_variable_reference_expression(&pool, sym); }
    // Values go through the descriptor because the scalar encoding belongs to the target, even for
    // TYPE_INT. vec and values.size() are passed separately and have to agree, since the type
    // describes the constant's size to code such as _essl_clone_node. The new node is used
    // unchecked, so the pool must still have memory.
    node *constant(type_basic bt, unsigned vec, std::vector<float> values)
    {
        node *c = _essl_new_constant_expression(&pool, (unsigned)values.size());
        c->hdr.type = _essl_get_type(&ts, bt, vec);
        for (size_t i = 0; i < values.size(); ++i) c->expr.u.value[i] = desc->float_to_scalar(values[i]);
        return c;
    }
    typestorage_context ts;
    compiler_options opts;
    target_descriptor *desc;
    symbol *sym;
};

std::vector<int> swz(swizzle_pattern s) { return {s.indices[0], s.indices[1], s.indices[2], s.indices[3]}; }
// Entry i names the input component that output i takes, and -1 marks an output whose content does
// not matter. The casts are needed because braces do not allow narrowing from int.
swizzle_pattern make_swz(int a, int b, int c, int d)
{
    swizzle_pattern s = {{(signed char)a, (signed char)b, (signed char)c, (signed char)d}};
    return s;
}

}  // namespace

TEST_F(NodeTest, ChildArrayGrowth)
{
    node *n = _essl_new_compound_statement(&pool);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(_essl_node_get_n_children(n), 0u);
    // No children yet, but capacity for one: the first slot comes with the node itself.
    EXPECT_EQ(n->hdr.child_array_size, 1u);
    nodeptr *builtin = n->hdr.children;
    node *a = var(), *b = var(), *c = var();
    // Both baselines are read after a, b and c exist, since building those nodes takes pool memory
    // as well.
    unsigned before = failing_allocator::calls();
    size_t used = tracker.size_used;
    ASSERT_TRUE(_essl_node_append_child(n, a, &pool));
    // The first child goes into the slot already there, so neither the array's address nor the
    // pool's usage changes.
    EXPECT_EQ(n->hdr.children, builtin);
    EXPECT_EQ(tracker.size_used, used);
    ASSERT_TRUE(_essl_node_append_child(n, b, &pool));
    // The second child no longer fits the single slot, and the capacity jumps from 1 to 4, leaving
    // room for the prepend that follows.
    EXPECT_EQ(n->hdr.child_array_size, 4u);
    ASSERT_TRUE(_essl_node_prepend_child(n, c, &pool));
    EXPECT_EQ(_essl_node_get_child(n, 0), c);
    EXPECT_EQ(_essl_node_get_child(n, 1), a);
    EXPECT_EQ(_essl_node_get_child(n, 2), b);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(_essl_node_append_child(n, a, &pool));
    // Three children plus six make nine, more than 8, which brings the capacity to 16.
    EXPECT_EQ(n->hdr.child_array_size, 16u);
    EXPECT_EQ(failing_allocator::calls(), before);

    node *two = _essl_new_binary_expression(&pool, a, EXPR_OP_ADD, b);
    ASSERT_TRUE(_essl_node_set_n_children(two, 5, &pool));
    // Setting a count grows the array to exactly that size, unlike append, keeps the existing
    // children and leaves the added slots null.
    EXPECT_EQ(two->hdr.child_array_size, 5u);
    EXPECT_EQ(_essl_node_get_child(two, 1), b);
    for (unsigned i = 2; i < 5; ++i) EXPECT_EQ(_essl_node_get_child(two, i), nullptr);
    ASSERT_TRUE(_essl_node_set_n_children(two, 1, &pool));
    EXPECT_EQ(two->hdr.child_array_size, 5u);
    EXPECT_EQ(_essl_node_get_n_children(two), 1u);
    *_essl_node_get_child_address(two, 0) = c;
    EXPECT_EQ(_essl_node_get_child(two, 0), c);
}

TEST_F(NodeTest, ChildCountsBeyondSixteenBits)
{
    node *n = _essl_new_builtin_constructor_expression(&pool, 0);
    node *a = var();
    // 70000 does not fit in 16 bits: a counter of that width would wrap to 70000 - 65536 = 4464.
    for (unsigned i = 0; i < 70000; ++i) ASSERT_TRUE(_essl_node_append_child(n, a, &pool));
    EXPECT_EQ(_essl_node_get_n_children(n), 70000u);
    node *big = _essl_new_node(&pool, EXPR_KIND_FUNCTION_CALL, 100000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(_essl_node_get_n_children(big), 100000u);
    EXPECT_EQ(_essl_node_get_child(big, 99999), nullptr);
}

TEST_F(NodeTest, ConstructorsSetKindsAndMembers)
{
    node *a = var();
    EXPECT_EQ(a->hdr.kind, (unsigned)EXPR_KIND_VARIABLE_REFERENCE);
    EXPECT_EQ(a->expr.u.sym, sym);
    node *s = _essl_new_unary_expression(&pool, EXPR_OP_SWIZZLE, a);
    // A fresh swizzle node selects nothing until its pattern is filled in; the combiner mask below
    // starts at -1 likewise.
    EXPECT_EQ(swz(s->expr.u.swizzle), (std::vector<int>{-1, -1, -1, -1}));
    node *vc = _essl_new_vector_combine_expression(&pool, 3);
    EXPECT_EQ(_essl_node_get_n_children(vc), 3u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vc->expr.u.combiner.mask[i], -1);
    node *call = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_MAX, nullptr, a, nullptr);
    // The count runs to the last argument that is not null, so nullptr, a, nullptr gives two
    // children with slot 0 empty, and three nulls give none.
    EXPECT_EQ(_essl_node_get_n_children(call), 2u);
    EXPECT_EQ(_essl_node_get_child(call, 0), nullptr);
    EXPECT_EQ(_essl_node_get_child(call, 1), a);
    EXPECT_EQ(_essl_node_get_n_children(_essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_MAX, nullptr,
                                                                                   nullptr, nullptr)),
              0u);
    node *ret = _essl_new_flow_control_statement(&pool, STMT_KIND_RETURN, a);
    EXPECT_EQ(_essl_node_get_child(ret, 0), a);
    EXPECT_EQ(_essl_node_get_n_children(_essl_new_flow_control_statement(&pool, STMT_KIND_BREAK, nullptr)), 0u);
    node *fun = _essl_new_function_declaration(&pool, sym);
    EXPECT_EQ(fun->hdr.kind, (unsigned)DECL_KIND_FUNCTION);
    EXPECT_EQ(_essl_node_get_n_children(fun), 1u);
    EXPECT_EQ(_essl_node_get_child(fun, 0), nullptr);
    node *prec = _essl_new_precision_declaration(&pool, TYPE_FLOAT, PREC_MEDIUM);
    EXPECT_EQ(prec->decl.prec_type, TYPE_FLOAT);
    EXPECT_EQ(prec->decl.prec_decl, PREC_MEDIUM);
    // These header fields are set before the load is built because the constructor copies them
    // from its operand at that moment.
    a->hdr.type = sym->type;
    a->hdr.source_offset = 17;
    a->hdr.is_invariant = 1;
    node *ld = _essl_new_load_expression(&pool, ADDRESS_SPACE_UNIFORM, a);
    EXPECT_EQ(ld->expr.u.load_store.address_space, ADDRESS_SPACE_UNIFORM);
    EXPECT_EQ(ld->hdr.type, sym->type);
    EXPECT_EQ(ld->hdr.source_offset, 17);
    EXPECT_EQ(ld->hdr.is_invariant, 1u);
    node *st = _essl_new_store_expression(&pool, ADDRESS_SPACE_GLOBAL, nullptr, a);
    EXPECT_EQ(st->hdr.type, sym->type);
    node *tr = _essl_new_transfer_expression(&pool, a);
    EXPECT_EQ(tr->hdr.kind, (unsigned)EXPR_KIND_TRANSFER);
    EXPECT_EQ(_essl_new_load_expression(&pool, ADDRESS_SPACE_GLOBAL, nullptr)->hdr.type, nullptr);
    node *tu = _essl_new_translation_unit(&pool, nullptr);
    EXPECT_EQ(_essl_node_kind_category(tu), (unsigned)NODE_KIND_TRANSLATION_UNIT);
    EXPECT_EQ(_essl_node_kind_category(ld), (unsigned)NODE_KIND_EXPRESSION);
    EXPECT_EQ(_essl_node_kind_category(ret), (unsigned)NODE_KIND_STATEMENT);
}

TEST_F(NodeTest, CloningSharesChildrenAndDropsPlacement)
{
    node *a = var(), *b = var();
    node *add = _essl_new_binary_expression(&pool, a, EXPR_OP_ADD, b);
    add->hdr.type = sym->type;
    // The pool's address merely serves as a non-null marker; nothing here reads it as a
    // basic_block.
    add->expr.best_block = reinterpret_cast<basic_block *>(&pool);
    add->expr.info = &pool;
    node *copy = _essl_clone_node(&pool, add);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(_essl_node_get_child(copy, 0), a);
    EXPECT_EQ(_essl_node_get_child(copy, 1), b);
    // The children are shared but the arrays are not, which is why replacing child 0 of the copy
    // below leaves add untouched.
    EXPECT_NE(copy->hdr.children, add->hdr.children);
    EXPECT_EQ(copy->expr.best_block, nullptr);
    EXPECT_EQ(copy->expr.info, nullptr);
    EXPECT_EQ(copy->expr.operation, EXPR_OP_ADD);
    _essl_node_set_child(copy, 0, b);
    EXPECT_EQ(_essl_node_get_child(add, 0), a);

    node *decl = _essl_new_variable_declaration(&pool, sym, a);
    node *decl_copy = _essl_clone_node(&pool, decl);
    EXPECT_EQ(decl_copy->decl.sym, sym);
    EXPECT_EQ(_essl_node_get_child(decl_copy, 0), a);

    node *c3 = constant(TYPE_FLOAT, 3, {1.5f, 2.5f, 3.5f});
    node *c3_copy = _essl_clone_node(&pool, c3);
    ASSERT_NE(c3_copy, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(desc->scalar_to_float(c3_copy->expr.u.value[i]), desc->scalar_to_float(c3->expr.u.value[i]));
    // A constant larger than the node record keeps every value.
    node *m4 = _essl_new_constant_expression(&pool, 16);
    // A matrix of four 4-component columns has 16 values, matching the count given to the
    // constructor; the clone depends on the type for this.
    m4->hdr.type = _essl_new_matrix_of_type(&pool, _essl_get_type(&ts, TYPE_FLOAT, 4), 4);
    for (int i = 0; i < 16; ++i) m4->expr.u.value[i] = desc->float_to_scalar((float)i);
    node *m4_copy = _essl_clone_node(&pool, m4);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(desc->scalar_to_float(m4_copy->expr.u.value[i]), (float)i);
    // Without a type the clone cannot tell how many values to copy, so it returns null instead of
    // a partial node.
    node *untyped = _essl_new_constant_expression(&pool, 1);
    EXPECT_EQ(_essl_clone_node(&pool, untyped), nullptr);
}

TEST_F(NodeTest, RewriteToTransfer)
{
    node *a = var();
    node *neg = _essl_new_unary_expression(&pool, EXPR_OP_NEGATE, var());
    neg->hdr.type = sym->type;
    neg->hdr.source_offset = 9;
    // The node changes in place, so parents that point to neg see the transfer without being
    // updated, and its source position survives.
    _essl_rewrite_node_to_transfer(neg, a);
    EXPECT_EQ(neg->hdr.kind, (unsigned)EXPR_KIND_TRANSFER);
    EXPECT_EQ(neg->expr.operation, EXPR_OP_UNKNOWN);
    EXPECT_EQ(_essl_node_get_child(neg, 0), a);
    EXPECT_EQ(neg->hdr.source_offset, 9);
    node *add = _essl_new_binary_expression(&pool, a, EXPR_OP_ADD, a);
    // Rewriting a node to transfer from itself has to do nothing; otherwise add would become its
    // own child and a walk down the tree would never end.
    _essl_rewrite_node_to_transfer(add, add);
    EXPECT_EQ(add->hdr.kind, (unsigned)EXPR_KIND_BINARY);
    EXPECT_EQ(_essl_node_get_n_children(add), 2u);
}

TEST_F(NodeTest, FailedGrowthLeavesTheNodeUnchanged)
{
    node *n = _essl_new_compound_statement(&pool);
    node *a = var();
    ASSERT_TRUE(_essl_node_append_child(n, a, &pool));
    // Set to one above the current count, the limit hits the very next pool request.
    tracker.fail_on_allocation = tracker.allocations + 1;
    EXPECT_FALSE(_essl_node_append_child(n, a, &pool));
    EXPECT_FALSE(_essl_node_set_n_children(n, 9, &pool));
    // Count and capacity must change only once the new array exists, or the node would claim
    // children it has no slots for.
    EXPECT_EQ(_essl_node_get_n_children(n), 1u);
    EXPECT_EQ(n->hdr.child_array_size, 1u);
    EXPECT_EQ(_essl_new_compound_statement(&pool), nullptr);
}

TEST(Swizzles, Calculus)
{
    EXPECT_EQ(swz(_essl_create_undef_swizzle()), (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(swz(_essl_create_scalar_swizzle(2)), (std::vector<int>{2, -1, -1, -1}));
    EXPECT_EQ(swz(_essl_create_identity_swizzle(3)), (std::vector<int>{0, 1, 2, -1}));
    // Positions decide, not the values read: outputs 0, 2 and 3 are defined in (3, -1, 0, 0), so
    // those become 0, 2 and 3.
    EXPECT_EQ(swz(_essl_create_identity_swizzle_from_swizzle(make_swz(3, -1, 0, 0))), (std::vector<int>{0, -1, 2, 3}));
    EXPECT_EQ(swz(_essl_create_identity_swizzle_from_mask(0xa)), (std::vector<int>{-1, 1, -1, 3}));
    // Output i of the result is second[first[i]]: 0, 0, 1 look up 1, 1, 2 in the second pattern,
    // and -1 stays -1.
    EXPECT_EQ(swz(_essl_combine_swizzles(make_swz(0, 0, 1, -1), make_swz(1, 2, 0, -1))),
              (std::vector<int>{1, 1, 2, -1}));
    EXPECT_EQ(swz(_essl_combine_swizzles(_essl_create_undef_swizzle(), make_swz(1, 2, 0, 3))),
              (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(swz(_essl_combine_swizzles(_essl_create_identity_swizzle(4), make_swz(3, -1, 0, 2))),
              (std::vector<int>{3, -1, 0, 2}));
    // A -1 in either pattern ends up as -1: first[0] = 1 finds -1, while first[1] = 3 finds 1.
    EXPECT_EQ(swz(_essl_combine_swizzles(make_swz(1, 3, -1, -1), make_swz(2, -1, 0, 1))),
              (std::vector<int>{-1, 1, -1, -1}));
    // Inverting swaps position and value: output 0 takes input 2, so entry 2 becomes 0; input 3 is
    // not read, so entry 3 is -1.
    EXPECT_EQ(swz(_essl_invert_swizzle(make_swz(2, -1, 0, 1))), (std::vector<int>{2, 3, 0, -1}));
    EXPECT_TRUE(_essl_is_identity_swizzle(_essl_create_undef_swizzle()));
    EXPECT_TRUE(_essl_is_identity_swizzle(make_swz(0, -1, 2, -1)));
    EXPECT_FALSE(_essl_is_identity_swizzle(make_swz(1, -1, -1, -1)));
    // The sized check demands real indices in its first n entries, so an undefined pattern fails
    // it although it passes the unsized one.
    for (unsigned n = 1; n <= 4; ++n) EXPECT_FALSE(_essl_is_identity_swizzle_sized(_essl_create_undef_swizzle(), n));
    EXPECT_TRUE(_essl_is_identity_swizzle_sized(make_swz(0, 1, 3, 3), 2));
    EXPECT_FALSE(_essl_is_identity_swizzle_sized(make_swz(0, 1, 3, 3), 3));
    swizzle_pattern xx = make_swz(0, 0, -1, -1);
    // Component 0 alone is read, giving mask 1, while outputs 0 and 1 are written, giving 1 + 2 =
    // 3.
    EXPECT_EQ(_essl_mask_from_swizzle_input(&xx), 1u);
    EXPECT_EQ(_essl_mask_from_swizzle_output(xx), 3u);
    swizzle_pattern p = make_swz(-1, 2, -1, -1);
    _essl_swizzle_patch_dontcares(&p, 3);
    // Holes among the first three entries take over the index that is in use, 2; entry 3 lies
    // outside the given size and stays -1.
    EXPECT_EQ(swz(p), (std::vector<int>{2, 2, 2, -1}));
    combine_pattern on = _essl_create_on_combiner(2);
    EXPECT_EQ(std::vector<int>(on.mask, on.mask + 4), (std::vector<int>{1, 1, -1, -1}));
    combine_pattern c = {{0, 1, 1, -1}};
    // Outputs assigned to source 1, here 1 and 2, keep their own index, and the others become -1.
    EXPECT_EQ(swz(_essl_create_swizzle_from_combiner(c, 1)), (std::vector<int>{-1, 1, 2, -1}));
    EXPECT_EQ(swz(_essl_create_swizzle_from_combiner(_essl_create_undef_combiner(), 0)),
              (std::vector<int>{-1, -1, -1, -1}));
}

TEST_F(NodeTest, VectorCombineOfTwoValues)
{
    node *left = var();
    left->hdr.type = _essl_get_type(&ts, TYPE_FLOAT, 2);
    node *right = var();
    right->hdr.type = _essl_get_type(&ts, TYPE_FLOAT, 1);
    node *replaced = var();
    replaced->hdr.type = sym->type;
    replaced->hdr.source_offset = 42;
    // With one side null there is nothing to combine, so the other side comes back as it is,
    // without a wrapping node.
    EXPECT_EQ(_essl_create_vector_combine_for_nodes(&pool, &ts, nullptr, right, replaced), right);
    EXPECT_EQ(_essl_create_vector_combine_for_nodes(&pool, &ts, left, nullptr, replaced), left);
    node *comb = _essl_create_vector_combine_for_nodes(&pool, &ts, left, right, replaced);
    ASSERT_NE(comb, nullptr);
    EXPECT_EQ(comb->hdr.kind, (unsigned)EXPR_KIND_VECTOR_COMBINE);
    // The width is the sum of both operands, 2 + 1 = 3, not the four components of replaced, which
    // contributes its source position.
    EXPECT_EQ(comb->hdr.type, _essl_get_type(&ts, TYPE_FLOAT, 3));
    EXPECT_EQ(comb->hdr.source_offset, 42);
    // Outputs 0 and 1 come from child 0, output 2 comes from child 1, and output 3 is unused.
    EXPECT_EQ(std::vector<int>(comb->expr.u.combiner.mask, comb->expr.u.combiner.mask + 4),
              (std::vector<int>{0, 0, 1, -1}));
    node *ls = _essl_node_get_child(comb, 0);
    node *rs = _essl_node_get_child(comb, 1);
    EXPECT_EQ(swz(ls->expr.u.swizzle), (std::vector<int>{0, 1, -1, -1}));
    // Component 0 of right is moved to output 2, the position where the mask selects child 1.
    EXPECT_EQ(swz(rs->expr.u.swizzle), (std::vector<int>{-1, -1, 0, -1}));
    EXPECT_EQ(_essl_node_get_child(ls, 0), left);
    EXPECT_EQ(_essl_node_get_child(rs, 0), right);
    EXPECT_EQ(ls->hdr.type, comb->hdr.type);
}

TEST_F(NodeTest, Queries)
{
    // a[i].x: the access path ends in a.
    node *a = var();
    node *idx = _essl_new_binary_expression(&pool, a, EXPR_OP_INDEX, constant(TYPE_INT, 1, {1}));
    node *x = _essl_new_unary_expression(&pool, EXPR_OP_SWIZZLE, idx);
    EXPECT_EQ(_essl_symbol_for_node(x), sym);
    node *assign = _essl_new_assign_expression(&pool, x, EXPR_OP_ASSIGN, var());
    node *outer = _essl_new_unary_expression(&pool, EXPR_OP_NEGATE, assign);
    EXPECT_EQ(_essl_symbol_for_node(outer), sym);  // the first node may be of any kind
    node *via_add = _essl_new_unary_expression(&pool, EXPR_OP_NEGATE,
                                                _essl_new_binary_expression(&pool, a, EXPR_OP_ADD, a));
    // An addition below the first node is not an access path, so no symbol is reported even though
    // both operands refer to sym.
    EXPECT_EQ(_essl_symbol_for_node(via_add), nullptr);
    EXPECT_EQ(_essl_symbol_for_node(constant(TYPE_FLOAT, 1, {0})), nullptr);
    EXPECT_EQ(_essl_symbol_for_node(_essl_new_function_call_expression(&pool, sym, 0)), nullptr);
    EXPECT_EQ(_essl_symbol_for_node(_essl_new_unary_expression(&pool, EXPR_OP_SWIZZLE, nullptr)), nullptr);

    node *sc = _essl_new_struct_constructor_expression(&pool, 2);
    _essl_node_set_child(sc, 0, constant(TYPE_FLOAT, 1, {1}));
    EXPECT_FALSE(_essl_node_is_constant(sc));  // a missing member
    node *inner = _essl_new_struct_constructor_expression(&pool, 1);
    _essl_node_set_child(inner, 0, constant(TYPE_FLOAT, 1, {2}));
    _essl_node_set_child(sc, 1, inner);
    EXPECT_TRUE(_essl_node_is_constant(sc));
    // Replacing a leaf two levels down flips the answer for sc, so the query has to look through
    // nested constructors afresh and must not rely on an earlier result.
    _essl_node_set_child(inner, 0, var());
    EXPECT_FALSE(_essl_node_is_constant(sc));

    EXPECT_TRUE(_essl_node_is_texture_operation(
        _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_TEXTURE2D, a, a, nullptr)));
    // This operator, 116, is the last texture operator and EXPR_OP_FUN_DFDX, 117, comes right
    // after it, so the two checks pin the upper edge of the range.
    EXPECT_TRUE(_essl_node_is_texture_operation(
        _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_TEXTURECUBEGRAD_EXT, a, a, a)));
    EXPECT_FALSE(_essl_node_is_texture_operation(
        _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_DFDX, a, nullptr, nullptr)));
    EXPECT_TRUE(_essl_is_node_comparison(_essl_new_binary_expression(&pool, a, EXPR_OP_GE, a)));
    EXPECT_TRUE(_essl_is_node_comparison(
        _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_NOTEQUAL, a, a, nullptr)));
    // Indexing is numbered 25, directly after EXPR_OP_GT at 24, so a range test that runs one too
    // far is caught here.
    EXPECT_FALSE(_essl_is_node_comparison(_essl_new_binary_expression(&pool, a, EXPR_OP_INDEX, a)));
    EXPECT_FALSE(_essl_is_node_comparison(_essl_new_binary_expression(&pool, a, EXPR_OP_LOGICAL_AND, a)));

    node *ones = constant(TYPE_FLOAT, 4, {1, 1, 1, 1});
    EXPECT_TRUE(_essl_is_node_all_value(desc, ones, 1.0f));
    EXPECT_FALSE(_essl_is_node_all_value(desc, ones, 0.0f));
    // A node that is not a constant does not qualify, whatever its value might be at run time.
    EXPECT_FALSE(_essl_is_node_all_value(desc, a, 1.0f));

    // The sampler sits inside an array so that the query has to look through to the element type.
    type_specifier *sampler_array = _essl_new_array_of_type(
        &pool, _essl_new_basic_type(&pool, TYPE_SAMPLER_EXTERNAL, 1, SIZE_BITS32, INT_SIGNED), 2);
    symbol *s = _essl_new_variable_symbol_with_default_qualifiers(&pool, _essl_cstring_to_string_nocopy("s"),
                                                                  sampler_array, SCOPE_GLOBAL, ADDRESS_SPACE_UNIFORM, 0);
    EXPECT_TRUE(_essl_is_optimized_sampler_symbol(s));
    EXPECT_FALSE(_essl_is_optimized_sampler_symbol(sym));
}
