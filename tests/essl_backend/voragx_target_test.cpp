// The GP descriptor and its type layout, in scalar components.
#include "backend_support.h"
#include "common/work_counters.h"

using namespace essl;

namespace backend_test {
namespace {

using VoragxTarget = BackendTest;

// Size, alignment and stride are checked apart because they differ: a float has size 1 and
// alignment 1 but takes a stride of 4 in an array. A vec3 has size 3 and alignment 4, so three of
// them take 3 * 4 = 12. Matrix columns also lie 4 apart, which gives mat2 a size of 8 although its
// alignment is 2.
TEST_F(VoragxTarget, LayoutOfTypes)
{
    struct Case {
        const char *what;
        const type_specifier *t;
        address_space_kind as;
        unsigned alignment, size, stride;
    };
    // The float lies at 0 and the vec3 at the next multiple of 4, so the size is 4 + 3 = 7. The
    // stride rounds that up to 8, and two elements take 16.
    const type_specifier *s = structure({{"a", fvec(1)}, {"b", fvec(3)}});
    const Case cases[] = {
        {"float", fvec(1), ADDRESS_SPACE_UNIFORM, 1, 1, 4},
        {"vec2", fvec(2), ADDRESS_SPACE_UNIFORM, 2, 2, 4},
        {"vec3", fvec(3), ADDRESS_SPACE_UNIFORM, 4, 3, 4},
        {"vec3[3]", array(fvec(3), 3), ADDRESS_SPACE_UNIFORM, 4, 12, 12},
        {"float attribute", fvec(1), ADDRESS_SPACE_ATTRIBUTE, 4, 1, 4},
        {"vec2 attribute", fvec(2), ADDRESS_SPACE_ATTRIBUTE, 4, 2, 4},
        {"mat2", mat(2), ADDRESS_SPACE_UNIFORM, 2, 8, 8},
        {"mat3", mat(3), ADDRESS_SPACE_UNIFORM, 4, 12, 12},
        {"mat4", mat(4), ADDRESS_SPACE_UNIFORM, 4, 16, 16},
        {"struct {float; vec3}", s, ADDRESS_SPACE_UNIFORM, 4, 7, 8},
        {"struct[2]", array(s, 2), ADDRESS_SPACE_UNIFORM, 4, 16, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.alignment, desc->get_type_alignment(desc, c.t, c.as));
        EXPECT_EQ(c.size, desc->get_type_size(desc, c.t, c.as));
        EXPECT_EQ(c.stride, desc->get_array_stride(desc, c.t, c.as));
        EXPECT_EQ(4u, desc->get_address_multiplier(desc, c.t, c.as));
    }
    // The gap at 1 to 3 is padding before the vec3.
    EXPECT_EQ(0, desc->get_type_member_offset(desc, s->members, ADDRESS_SPACE_UNIFORM));
    EXPECT_EQ(4, desc->get_type_member_offset(desc, s->members->next, ADDRESS_SPACE_UNIFORM));
}

using TypeLayoutCost = BackendTest;

// Checks the results and the cost together: the counter of walked members must grow with the
// distinct types, not with the type tree.
TEST_F(TypeLayoutCost, NestedStructLayoutWalksEachTypeOnce)
{
    // S0 {vec4 a; vec3 b;} and Sk {S(k-1) a; float f; S(k-1) b;}: the type tree
    // doubles with each level, the distinct types grow by one. In uniform space
    // Sk has size 2^(k+3) - 1 and its b lies at 2^(k+2), on either target.
    for (target_kind kind : {TARGET_VERTEX_SHADER, TARGET_FRAGMENT_SHADER}) {
        SCOPED_TRACE(kind == TARGET_VERTEX_SHADER ? "GP" : "PP");
        new_target(kind);
        // S1 shows the pattern: a takes 0 to 6, f fills 7, b starts at 8 and ends the struct at 15
        // = 2^4 - 1. The depth must be at least 1, as S0 has no third member to ask for.
        auto walk = [&](int depth) {
            const type_specifier *t = structure({{"a", fvec(4)}, {"b", fvec(3)}});
            for (int k = 0; k < depth; ++k) t = structure({{"a", t}, {"f", fvec(1)}, {"b", t}});
            // The counter is a running total, so only the difference around the three queries
            // counts.
            const unsigned long long before = _essl_work_counters().type_layout_members_walked;
            EXPECT_EQ((1u << (depth + 3)) - 1, desc->get_type_size(desc, t, ADDRESS_SPACE_UNIFORM));
            EXPECT_EQ(4u, desc->get_type_alignment(desc, t, ADDRESS_SPACE_UNIFORM));
            EXPECT_EQ(1 << (depth + 2),
                      desc->get_type_member_offset(desc, t->members->next->next, ADDRESS_SPACE_UNIFORM));
            return _essl_work_counters().type_layout_members_walked - before;
        };
        // The distinct types have 2 + 3 * 8 = 26 members at depth 8 and 50 at depth 16, about
        // twice as many. A factor of 3 leaves room for that, while a walk of the whole tree would
        // grow about 256 times.
        const unsigned long long shallow = walk(8), deep = walk(16);
        EXPECT_LT(deep, 3 * shallow);
    }
}

// Each level adds one distinct type, so size and offset are easy to predict while the number of
// types outgrows the table.
TEST_F(TypeLayoutCost, StructChainsLongerThanTheTableWalkEachTypeOnce)
{
    // S0 {vec4 a;} and Sk {S(k-1) a; float f;}, also with the inner struct in an
    // array, {S(k-1) a[1]; float f;}: more distinct struct types than one query keeps
    // in its table. In uniform space Sk has size 4 + k (4k + 1 with the arrays, whose
    // elements lie 4-aligned), its f lying one before the end, on either target.
    const int depth = 76;
    for (target_kind kind : {TARGET_VERTEX_SHADER, TARGET_FRAGMENT_SHADER}) {
        new_target(kind);
        for (bool arrays : {false, true}) {
            SCOPED_TRACE(std::string(kind == TARGET_VERTEX_SHADER ? "GP" : "PP") + (arrays ? " arrays" : ""));
            const type_specifier *t = structure({{"a", fvec(4)}});
            unsigned size = 4;
            for (int k = 1; k <= depth; ++k) {
                t = structure({{"a", arrays ? array(t, 1) : t}, {"f", fvec(1)}});
                // An array element is rounded up to a multiple of 4 before f is added. The sizes
                // run 4, 5, 9, 13 with arrays, as 5 rounds to 8 and f makes 9, against 4, 5, 6, 7
                // without. At depth 76 this gives 305 and 80.
                size = (arrays ? (size + 3) / 4 * 4 : size) + 1;
            }
            // The three queries below share one budget. There are 2 * 76 + 1 = 153 members, so one
            // walk for each query makes about 459, under the limit of 612; walking everything
            // twice for each query would make 918 and fail.
            const unsigned long long before = _essl_work_counters().type_layout_members_walked;
            EXPECT_EQ(size, desc->get_type_size(desc, t, ADDRESS_SPACE_UNIFORM));
            EXPECT_EQ(4u, desc->get_type_alignment(desc, t, ADDRESS_SPACE_UNIFORM));
            EXPECT_EQ(static_cast<int>(size - 1),
                      desc->get_type_member_offset(desc, t->members->next, ADDRESS_SPACE_UNIFORM));
            // Each query walks the 2 * depth + 1 members of the distinct types about once.
            EXPECT_LT(_essl_work_counters().type_layout_members_walked - before, 4u * (2 * depth + 1));
            // The first member lies at 0 without a walk of its type: a path through the first
            // members of a deep struct costs one step a member.
            const unsigned long long first = _essl_work_counters().type_layout_members_walked;
            // Asks for the first member of the outermost struct, whose type is nested 75 levels
            // deep, so a walk into it would show in the counter.
            EXPECT_EQ(0, desc->get_type_member_offset(desc, t->members, ADDRESS_SPACE_UNIFORM));
            EXPECT_EQ(1u, _essl_work_counters().type_layout_members_walked - first);
        }
    }
}

// Sizes in the global, thread local and register spaces become even: a float goes from 1 to 2, a
// vec3 from 3 to 4. A mat2 already has 8 and stays. Uniform space must keep its usual layout with
// the option on.
TEST_F(VoragxTarget, ConstantStoreWorkaroundRoundsWriteableSpacesToPairs)
{
    // No new target is made after this, so the descriptor has to take the option into account when
    // it is queried.
    opts->voragx_constant_store_workaround = 1;
    const type_specifier *f = fvec(1);
    EXPECT_EQ(2u, desc->get_type_alignment(desc, f, ADDRESS_SPACE_GLOBAL));
    EXPECT_EQ(2u, desc->get_type_size(desc, f, ADDRESS_SPACE_GLOBAL));
    EXPECT_EQ(2u, desc->get_type_size(desc, f, ADDRESS_SPACE_THREAD_LOCAL));
    EXPECT_EQ(4u, desc->get_type_size(desc, fvec(3), ADDRESS_SPACE_REGISTER));
    EXPECT_EQ(1u, desc->get_type_alignment(desc, f, ADDRESS_SPACE_UNIFORM));
    EXPECT_EQ(1u, desc->get_type_size(desc, f, ADDRESS_SPACE_UNIFORM));
    EXPECT_EQ(8u, desc->get_type_size(desc, mat(2), ADDRESS_SPACE_GLOBAL));
}

// Pins the descriptor's values as literals, so that a change to one of them has to be made here as
// well.
TEST_F(VoragxTarget, DescriptorValuesAndCore)
{
    EXPECT_STREQ("voragx", desc->name);
    EXPECT_EQ(TARGET_VERTEX_SHADER, desc->kind);
    EXPECT_EQ(CORE_VORA_GX, desc->core);
    EXPECT_EQ(65, desc->csel_weight_limit);
    EXPECT_EQ(10, desc->blockelim_weight_limit);
    EXPECT_EQ(6u, desc->control_dep_options);
    EXPECT_EQ(0u, desc->expand_builtins_options);
    EXPECT_EQ(1, desc->no_store_load_forwarding_optimisation);
    EXPECT_EQ(1, desc->enable_vscpu_calc);
    EXPECT_EQ(1, desc->has_entry_point);
    // Compared as a plain value: despite the name, no type or precision is passed.
    EXPECT_EQ(SIZE_FP32, desc->get_size_for_type_and_precision);
    EXPECT_EQ(SERIALIZER_OPT_WRITE_PROGRAM_ADDRESSES, desc->serializer_opts);
    EXPECT_EQ(5, desc->cycles_for_jump(JUMP_TAKEN));
    EXPECT_EQ(0, desc->cycles_for_jump(JUMP_NOT_TAKEN));

    // The core follows the hardware revision. Going back to 0x1 shows that the newer core does not
    // stick.
    set_hw_rev(0x10000);
    EXPECT_EQ(CORE_VORA_K5_GP, desc->core);
    set_hw_rev(0x1);
    EXPECT_EQ(CORE_VORA_GX, desc->core);
}

TEST_F(VoragxTarget, IndexableMemoryAndBlockCycles)
{
    // Of the three address spaces tried, only attributes cannot be indexed.
    EXPECT_FALSE(desc->is_variable_in_indexable_memory(var("a", fvec(4), ADDRESS_SPACE_ATTRIBUTE)));
    EXPECT_TRUE(desc->is_variable_in_indexable_memory(var("u", fvec(4), ADDRESS_SPACE_UNIFORM)));
    EXPECT_TRUE(desc->is_variable_in_indexable_memory(var("g", fvec(4), ADDRESS_SPACE_GLOBAL)));

    basic_block *b = _essl_new_basic_block(&pool);
    ASSERT_NE(nullptr, b);
    // A new block has no words yet and must cost 0, not fail on its null word pointers.
    EXPECT_EQ(0, desc->cycles_for_block(b));
    // The words are not linked to each other, so the cost can come only from the cycles of the
    // first and last word.
    instruction_word w1{}, w2{};
    w1.cycle = 7;
    w2.cycle = 4;
    b->earliest_instruction_word = &w1;
    b->latest_instruction_word = &w1;
    // Both ends are the same word: 7 - 7 + 1 = 1.
    EXPECT_EQ(1, desc->cycles_for_block(b));
    b->latest_instruction_word = &w2;
    // Cycles fall towards the end of a block, so the span is 7 - 4 + 1 = 4. Cycles without a word
    // count too.
    EXPECT_EQ(4, desc->cycles_for_block(b));
}

// The scheduler and realistic weights are separate scales: a division costs 10 in the first and 5
// in the second. Negation and phi weigh nothing for the scheduler.
TEST_F(VoragxTarget, OperationWeights)
{
    // The two loads differ only in address space, which alone must make the uniform one cost 2
    // instead of 1. They have no address operand, so the weights must not depend on one.
    node *load = _essl_new_load_expression(&pool, ADDRESS_SPACE_ATTRIBUTE, nullptr);
    node *uload = _essl_new_load_expression(&pool, ADDRESS_SPACE_UNIFORM, nullptr);
    node *x = _essl_new_constant_expression(&pool, 1);
    node *div = _essl_new_binary_expression(&pool, x, EXPR_OP_DIV, x);
    node *sin = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_SIN, x, nullptr, nullptr);
    node *atan = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_ATAN, x, nullptr, nullptr);
    node *neg = _essl_new_unary_expression(&pool, EXPR_OP_NEGATE, x);
    node *add = _essl_new_binary_expression(&pool, x, EXPR_OP_ADD, x);
    node *phi = _essl_new_phi_expression(&pool, nullptr);
    EXPECT_EQ(1, desc->get_op_weight_scheduler(load));
    EXPECT_EQ(2, desc->get_op_weight_scheduler(uload));
    EXPECT_EQ(10, desc->get_op_weight_scheduler(div));
    EXPECT_EQ(5, desc->get_op_weight_realistic(div));
    EXPECT_EQ(20, desc->get_op_weight_scheduler(sin));
    EXPECT_EQ(15, desc->get_op_weight_realistic(atan));
    EXPECT_EQ(0, desc->get_op_weight_scheduler(neg));
    EXPECT_EQ(1, desc->get_op_weight_realistic(add));
    EXPECT_EQ(0, desc->get_op_weight_scheduler(phi));
}

}  // namespace
}  // namespace backend_test
