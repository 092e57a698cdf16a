/*
 * Checks the lookups that the passes share: which opcode two paired operations can be encoded as,
 * what a new word or instruction holds, and when neighbouring words must stay together. The first
 * test needs only opcode values; the second fills a two-word function step by step and asks again
 * after each change.
 */
#include "gp_support.h"

using namespace essl;

namespace gp_test {
namespace {

using InstructionTest = GpTest;

TEST_F(InstructionTest, SharedOpcodesOfUnitPairs)
{
    struct Case {
        voragx_opcode a, b;
        // Expected opcode for the adder pair and for the multiplier pair; -1 means that the two
        // operations share none there.
        int add, mul;
    } cases[] = {
        {VORAGX_NOP, VORAGX_NOP, 0, 0},          {VORAGX_MOV, VORAGX_MIN, 6, -1},
        {VORAGX_MOV, VORAGX_NOP, 0, 0},          {VORAGX_SET_IF_BOTH, VORAGX_MAX, 3, -1},
        {VORAGX_SET_IF_BOTH, VORAGX_MOV, 3, -1}, {VORAGX_SLT, VORAGX_NOP, 5, -1},
        {VORAGX_MUL_EXPWRAP, VORAGX_MUL, -1, 3}, {VORAGX_NOP, VORAGX_CSEL, -1, 4},
        {VORAGX_MUL_ADD, VORAGX_MUL_ADD, -1, 1}, {VORAGX_ADD, VORAGX_MIN, -1, -1},
        {VORAGX_MUL, VORAGX_CSEL, -1, -1},
        // The slot allocator pairs a move with the exponent wrap; the pair must encode.
        {VORAGX_MUL_EXPWRAP, VORAGX_MOV, -1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "," << c.b);
        EXPECT_EQ(c.add, _essl_voragx_get_add_slot_opcode(c.a, c.b));
        EXPECT_EQ(c.mul, _essl_voragx_get_mul_slot_opcode(c.a, c.b));
    }
    // Both are encodings of a move from the table above: 0 when paired with a NOP, 6 when paired
    // with MIN.
    EXPECT_FALSE(_essl_voragx_add_slot_move_needs_two_inputs(0));
    EXPECT_TRUE(_essl_voragx_add_slot_move_needs_two_inputs(6));
}

TEST_F(InstructionTest, NewRecordsAndInseparableWords)
{
    symbol *f = function("main", {2});
    voragx_instruction_word *w0 = word(f, 0, 0), *w1 = word(f, 0, 1);
    EXPECT_EQ(5, w0->n_moves_available);
    EXPECT_EQ(-1, w0->emit_address);
    EXPECT_EQ(VORAGX_NOP, w0->mul_opcodes[1]);
    voragx_instruction *i = put(w1, VORAGX_SC_MUL0, VORAGX_MUL_ADD);
    EXPECT_EQ(-1, i->address_offset);
    EXPECT_EQ(-1, i->args[1].reg_index);
    // One multiply-add leaves the word free; the second, in the other multiplier, ties it to the
    // word before. The tie shows from both sides, on w1 towards its predecessor and on w0 towards
    // its successor.
    EXPECT_FALSE(_essl_voragx_inseparable(w1));
    put(w1, VORAGX_SC_MUL1, VORAGX_MUL_ADD);
    EXPECT_TRUE(_essl_voragx_inseparable(w1));
    EXPECT_TRUE(_essl_voragx_inseparable_from_predecessor(w1));
    EXPECT_TRUE(_essl_voragx_inseparable_from_successor(w0));
    EXPECT_FALSE(_essl_voragx_inseparable_from_predecessor(w0));
}

}  // namespace
}  // namespace gp_test
