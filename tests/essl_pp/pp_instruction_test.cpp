// The PP instruction model: placement of instructions in their units and the
// opcode, output-modifier and node predicates.
#include "pp_support.h"

using namespace essl;

namespace pp_test {
namespace {

// Adds nothing to PpTest; it only gives these tests a suite name of their own.
class PpInstructionTest : public PpTest {};

// Places four instructions in one word through two shared masks, checking after each pair which
// unit was filled, what is left in the mask and which subcycle was given.
TEST_F(PpInstructionTest, RequestsAreCreatedConsumerFirst)
{
    // The word is built for cycle 5, so its subcycles start at 5 * 4 = 20, and each expected
    // subcycle below is 20 plus an offset from 0 to 3.
    vk3_instruction_word *w = _essl_new_vorak3_instruction_word(&pool, 5);
    EXPECT_EQ(-1, w->emit_adr);
    EXPECT_EQ(-1, w->bran_bit);
    // The mask is both input and output: each call removes the class it used, so the same variable
    // must go to both calls and ends at 0.
    vk3_schedule_classes mask = VK3_SC_MUL4 | VK3_SC_ADD4;
    vk3_instruction *add = _essl_vorak3_create_slot_instruction(&pool, w, &mask, VK3_ADD);
    vk3_instruction *mul = _essl_vorak3_create_slot_instruction(&pool, w, &mask, VK3_MUL);
    EXPECT_EQ(0u, mask);
    EXPECT_EQ(w->add4, add);
    EXPECT_EQ(w->mul4, mul);
    // The adder gets 21 and the multiplier 22: the consumer, requested first, has the lower
    // number, so subcycles count against the flow of data.
    EXPECT_EQ(5 * 4 + 1, add->subcycle);
    EXPECT_EQ(5 * 4 + 2, mul->subcycle);
    EXPECT_EQ(-1, add->out_reg);
    EXPECT_EQ(-1, add->args[0].reg_index);
    // Argument swizzles start unset at -1, whereas the output swizzle starts as the identity, with
    // index 3 holding 3.
    EXPECT_EQ(-1, add->args[0].swizzle.indices[0]);
    EXPECT_EQ(3, add->output_swizzle.indices[3]);

    // Classes without a unit make an instruction in no slot.
    mask = VK3_SC_ELIDED_MOVE | VK3_SC_VAR;
    // Of the two classes offered, the elided move is taken first and the VAR bit stays in the mask
    // for the next call.
    vk3_instruction *moved = _essl_vorak3_create_slot_instruction(&pool, w, &mask, VK3_MOV);
    EXPECT_EQ(VK3_SC_ELIDED_MOVE, moved->schedule_class);
    // With no unit to occupy, the move sits at offset 0 of the cycle, subcycle 20.
    EXPECT_EQ(5 * 4, moved->subcycle);
    vk3_instruction *var = _essl_vorak3_create_slot_instruction(&pool, w, &mask, VK3_VAR);
    EXPECT_EQ(w->var, var);
    EXPECT_EQ(5 * 4 + 3, var->subcycle);
}

// Symmetric means that the two arguments may change places without changing the result.
TEST_F(PpInstructionTest, OpcodePredicates)
{
    for (vk3_opcode op : {VK3_ADD, VK3_ADD_D8, VK3_MUL, VK3_MUL_D8, VK3_AND, VK3_MIN, VK3_MAX})
        EXPECT_TRUE(_essl_vorak3_opcode_is_symmetric(op)) << op;
    for (vk3_opcode op : {VK3_MUL_W1, VK3_HADD3, VK3_CMP, VK3_SEL})
        EXPECT_FALSE(_essl_vorak3_opcode_is_symmetric(op)) << op;
    for (vk3_opcode op : {VK3_JMP, VK3_CALL, VK3_RET, VK3_KILL, VK3_ALT_KILL, VK3_GLOB_END, VK3_ST_STACK, VK3_ST_REL})
        EXPECT_TRUE(_essl_vorak3_opcode_has_side_effects(op)) << op;
    // Writing a register is not a side effect, while the stack and relative stores above are.
    for (vk3_opcode op : {VK3_ST_SUBREG, VK3_ST_REG, VK3_LD_STACK, VK3_MOV})
        EXPECT_FALSE(_essl_vorak3_opcode_has_side_effects(op)) << op;
}

// Each set differs from the identity in one field, so a wrong answer points at the field that was
// misjudged.
TEST_F(PpInstructionTest, OutputModifierIdentityAndCoalescing)
{
    vk3_output_modifier_set id{0, nullptr, {{0, 1, 2, 3}}, VK3_OUTPUT_NORMAL};
    // A component of -1 is unused: only 0 and 2 are kept, each in its own place.
    vk3_output_modifier_set partial{0, nullptr, {{0, -1, 2, -1}}, VK3_OUTPUT_NORMAL};
    vk3_output_modifier_set scaled{1, nullptr, {{0, 1, 2, 3}}, VK3_OUTPUT_NORMAL};
    vk3_output_modifier_set clamped{0, nullptr, {{0, 1, 2, 3}}, VK3_OUTPUT_CLAMP_0_1};
    vk3_output_modifier_set moved{0, nullptr, {{1, 1, 2, 3}}, VK3_OUTPUT_NORMAL};
    EXPECT_TRUE(_essl_vorak3_output_modifier_is_identity(&id));
    // Keeping components in place is not enough for an identity; all four must be present.
    EXPECT_FALSE(_essl_vorak3_output_modifier_is_identity(&partial));
    // Unused components do not conflict: 0 and 2 are the same in both sets, so the two can share
    // one modifier.
    EXPECT_TRUE(_essl_vorak3_output_modifiers_can_be_coalesced(&id, &partial));
    EXPECT_FALSE(_essl_vorak3_output_modifiers_can_be_coalesced(&id, &scaled));
    EXPECT_FALSE(_essl_vorak3_output_modifiers_can_be_coalesced(&clamped, &id));
    // Here component 0 is wanted from both 0 and 1, which one swizzle cannot give.
    EXPECT_FALSE(_essl_vorak3_output_modifiers_can_be_coalesced(&id, &moved));
}

// Builds one node of each kind and compares five predicates with a table. The answers are not
// nested: a node may accept redirection without having an output modifier slot, as the constant
// and the colour read do.
TEST_F(PpInstructionTest, NodePredicates)
{
    node *x = _essl_new_dont_care_expression(&pool, fvec(4));
    node *c = _essl_new_constant_expression(&pool, 1);
    // The constant's type is set by hand to a single component before the predicates see it.
    c->hdr.type = fvec(1);
    node *add = _essl_new_binary_expression(&pool, x, EXPR_OP_ADD, x);
    node *clamp = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_CLAMP, x, x, x);
    node *tex = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_TEXTURE2D, x, x, nullptr);
    node *sin = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_SIN, x, nullptr, nullptr);
    node *rsq = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_INVERSESQRT, x, nullptr, nullptr);
    node *norm = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_NORMALIZE, x, nullptr, nullptr);
    node *it2 = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_VK3_ATAN_IT2, x, nullptr, nullptr);
    node *rgb = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_VK3_LD_RGB, nullptr, nullptr, nullptr);
    node *varying = _essl_new_load_expression(&pool, ADDRESS_SPACE_FRAGMENT_VARYING, nullptr);
    node *uniform = _essl_new_load_expression(&pool, ADDRESS_SPACE_UNIFORM, nullptr);
    // The two swizzle columns are the same predicate asked with ESSL_FALSE and ESSL_TRUE; sin and
    // inversesqrt differ between them, accepting a swizzle only in the scalar case.
    struct {
        const char *what;
        node *n;
        bool redirect, slot, swizzle_vec, swizzle_scalar, truncsat;
    } rows[] = {
        {"add", add, true, true, true, true, true},
        {"clamp", clamp, false, false, false, false, false},
        {"texture", tex, false, false, false, false, false},
        {"constant", c, true, false, false, false, false},
        {"sin", sin, true, true, false, true, true},
        {"inversesqrt", rsq, true, true, false, true, true},
        {"normalize", norm, true, true, false, false, true},
        {"atan step 2", it2, true, true, false, true, false},
        {"colour read", rgb, true, false, false, false, false},
        {"varying load", varying, true, true, false, false, false},
        {"uniform load", uniform, false, false, false, false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NE(nullptr, r.n);
        // Comparing with 0 first turns any nonzero answer into true, so it can be matched with the
        // bool column.
        EXPECT_EQ(r.redirect, _essl_vorak3_can_handle_redirection(r.n) != 0);
        EXPECT_EQ(r.slot, _essl_vorak3_has_output_modifier_slot(r.n) != 0);
        EXPECT_EQ(r.swizzle_vec, _essl_vorak3_has_output_modifier_and_swizzle_slot(r.n, ESSL_FALSE) != 0);
        EXPECT_EQ(r.swizzle_scalar, _essl_vorak3_has_output_modifier_and_swizzle_slot(r.n, ESSL_TRUE) != 0);
        EXPECT_EQ(r.truncsat, _essl_vorak3_has_output_modifier_and_truncsat_slot(r.n) != 0);
    }
}

// Swizzle, absolute value, transfer and a bare operand weigh nothing, while negation weighs 1 like
// a real operation.
TEST_F(PpInstructionTest, OperationWeights)
{
    node *x = _essl_new_dont_care_expression(&pool, fvec(4));
    node *swz = _essl_new_unary_expression(&pool, EXPR_OP_SWIZZLE, x);
    node *neg = _essl_new_unary_expression(&pool, EXPR_OP_NEGATE, x);
    node *abs = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_ABS, x, nullptr, nullptr);
    node *sin = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_SIN, x, nullptr, nullptr);
    node *add = _essl_new_binary_expression(&pool, x, EXPR_OP_ADD, x);
    node *transfer = _essl_new_transfer_expression(&pool, x);
    EXPECT_EQ(0, desc->get_op_weight_scheduler(swz));
    EXPECT_EQ(1, desc->get_op_weight_scheduler(neg));
    EXPECT_EQ(0, desc->get_op_weight_scheduler(abs));
    EXPECT_EQ(1, desc->get_op_weight_scheduler(sin));
    // The addition is asked through the realistic weight, the only use here of that second hook.
    EXPECT_EQ(1, desc->get_op_weight_realistic(add));
    EXPECT_EQ(0, desc->get_op_weight_scheduler(transfer));
    EXPECT_EQ(0, desc->get_op_weight_scheduler(x));
}

}  // namespace
}  // namespace pp_test
