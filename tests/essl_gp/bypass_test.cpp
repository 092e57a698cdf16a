/*
 * Checks how the bypass pass turns operand nodes into register codes and how its additions to a
 * word are undone. Each case places instructions by hand in the words of a function; the
 * allocation cases add that function to the translation unit first, because the pass is handed the
 * unit and not the function. The first case also emits the words and runs them on the simulator,
 * so its codes are confirmed by arithmetic as well as by number. The rollback case calls its
 * function directly, without running the allocation.
 */
#include <string>

#include "gp_support.h"
#include "sim/gp/gp_interp.h"
#include "voragx/voragx_bypass.h"
#include "voragx/voragx_emit.h"

using namespace essl;

namespace gp_test {
namespace {

class BypassTest : public GpTest {
protected:
    // The tests use a node only for its identity: the same pointer as one instruction's result and
    // another's operand joins producer and user, so separate values need separate nodes.
    node *value() { return _essl_new_node(&pool, EXPR_KIND_BINARY, 0); }
};

// out2 = (P.x * V0.x + V1.x, P.y * V0.y + V1.y, P.z): results reach their users
// through the previous word, moves in the store's word, and the nearest of two
// producers of one value.
TEST_F(BypassTest, OperandsGetTheCodeOfTheirNearestSourceAndRunOnTheModel)
{
    symbol *f = function("main", {3});
    voragx_instruction_word *a = word(f, 0, 0), *b = word(f, 0, 1), *c = word(f, 0, 2);
    node *p[3], *v0[2], *v1[2];
    for (int k = 0; k < 3; ++k) {
        p[k] = value();
        op(a, VORAGX_SC_LOAD0, VORAGX_LOAD_INPUT_REG, p[k], nullptr, nullptr, k)->address_offset = k;
    }
    for (int k = 0; k < 2; ++k) {
        v0[k] = value();
        v1[k] = value();
        // Addresses count components, four to a register: 35 * 4 + 1 is the y of constant register
        // 35. Words a and b use the same load slot for different registers.
        op(a, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, v0[k], nullptr, nullptr, k)->address_offset = 35 * 4 + k;
        op(b, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, v1[k], nullptr, nullptr, k)->address_offset = 36 * 4 + k;
    }
    node *m0 = value(), *m1 = value(), *z = value(), *s0 = value(), *s1 = value();
    op(a, VORAGX_SC_MUL0, VORAGX_MUL, m0, p[0], v0[0]);
    op(a, VORAGX_SC_MUL1, VORAGX_MUL, m1, p[1], v0[1]);
    op(a, VORAGX_SC_ADD0, VORAGX_MOV, z, p[2]);
    op(b, VORAGX_SC_ADD0, VORAGX_ADD, s0, m0, v1[0]);
    op(b, VORAGX_SC_ADD1, VORAGX_ADD, s1, m1, v1[1]);
    // With z as both result and operand the value is handed on by one word; a and b now both
    // produce z, and the move in c has to choose between them.
    op(b, VORAGX_SC_MISC, VORAGX_MOV, z, z);
    op(c, VORAGX_SC_ADD0, VORAGX_MOV, s0, s0);
    op(c, VORAGX_SC_ADD1, VORAGX_MOV, s1, s1);
    op(c, VORAGX_SC_MISC, VORAGX_MOV, z, z);
    voragx_instruction *xy = op(c, VORAGX_SC_STORE_XY, VORAGX_STORE_OUTPUT_REG, nullptr, s0, s1);
    voragx_instruction *zw = op(c, VORAGX_SC_STORE_ZW, VORAGX_STORE_OUTPUT_REG, nullptr, z, nullptr);
    xy->address_offset = zw->address_offset = 8;
    add_function(f);
    tu.entry_point = f;
    ASSERT_TRUE(_essl_voragx_integrate_bypass_allocations(&pool, &tu));
    EXPECT_EQ(0, a->u.real_slots.mul0->args[0].reg_index);
    EXPECT_EQ(13, a->u.real_slots.mul1->args[1].reg_index);
    // The product comes from mul0 of the word before (18), v1 from the constant load of b itself
    // (12).
    EXPECT_EQ(18, b->u.real_slots.add0->args[0].reg_index);
    EXPECT_EQ(12, b->u.real_slots.add0->args[1].reg_index);
    EXPECT_EQ(16, b->u.real_slots.misc->args[0].reg_index);
    EXPECT_EQ(20, c->u.real_slots.misc->args[0].reg_index);  // the nearer producer of z
    // The store reads z from the misc slot of its own word as code 4; 7 is the code of an operand
    // that has no source.
    EXPECT_EQ(4, zw->args[0].reg_index);
    EXPECT_EQ(7, zw->args[1].reg_index);
    EXPECT_EQ(nullptr, xy->args[0].arg);

    ASSERT_TRUE(_essl_voragx_emit_translation_unit(&err, &buf, &tu, ESSL_FALSE));
    float constants[37 * 4] = {};
    constants[35 * 4] = 10, constants[35 * 4 + 1] = 20, constants[36 * 4] = 5, constants[36 * 4 + 1] = 6;
    float inputs[16 * 4] = {2, 4, 1, 2};
    float outputs[16 * 4] = {};
    std::string error;
    ASSERT_TRUE(vora_sim_gp_run_program(_essl_output_buffer_get_raw_pointer(&buf), 12, constants, 37, inputs, 1,
                                        outputs, &error))
        << error;
    // 2 * 10 + 5 = 25, 4 * 20 + 6 = 86, and the third input component passes through unchanged.
    EXPECT_EQ(25.0f, outputs[8]);
    EXPECT_EQ(86.0f, outputs[9]);
    EXPECT_EQ(1.0f, outputs[10]);
}

// A load relocated to an address that is not a multiple of four moves to the
// component it names; an output store to z and w moves its operands up by two.
TEST_F(BypassTest, LoadsAndOutputStoresAreAlignedToTheirComponents)
{
    symbol *f = function("main", {1});
    voragx_instruction_word *w = word(f, 0, 0);
    node *u = value(), *s = value();
    // Address 14 is component 2 of register 3, so the load leaves position 0 for position 2 and
    // its reader gets 12 + 2 = 14.
    op(w, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, u, nullptr, nullptr, 0)->address_offset = 4 * 3 + 2;
    op(w, VORAGX_SC_ADD0, VORAGX_MOV, s, u);
    voragx_instruction *xy = op(w, VORAGX_SC_STORE_XY, VORAGX_STORE_OUTPUT_REG, nullptr, s, s);
    voragx_instruction *zw = op(w, VORAGX_SC_STORE_ZW, VORAGX_STORE_OUTPUT_REG, nullptr, nullptr, nullptr);
    // Address 6 is component 2 of register 1: the pair given to the xy store ends up in zw with
    // add0's code 0, and xy is left with 7.
    xy->address_offset = zw->address_offset = 4 * 1 + 2;
    add_function(f);
    ASSERT_TRUE(_essl_voragx_integrate_bypass_allocations(&pool, &tu));
    EXPECT_EQ(nullptr, w->u.real_slots.load_const[0]);
    ASSERT_NE(nullptr, w->u.real_slots.load_const[2]);
    EXPECT_EQ(14, w->u.real_slots.add0->args[0].reg_index);
    EXPECT_EQ(7, xy->args[0].reg_index);
    EXPECT_EQ(7, xy->args[1].reg_index);
    EXPECT_EQ(0, zw->args[0].reg_index);
    EXPECT_EQ(0, zw->args[1].reg_index);
}

TEST_F(BypassTest, RollbackRestoresTheWordBeforeAllocation)
{
    symbol *f = function("main", {1});
    voragx_instruction_word *w = word(f, 0, 0);
    put(w, VORAGX_SC_ADD0, VORAGX_ADD);
    w->add_opcodes[0] = VORAGX_ADD;
    // The saved state holds the add alone; the move and the load put in after this point are what
    // the rollback has to take out again.
    w->used_slots_before_reg_alloc = w->used_slots;
    w->n_moves_available_before_reg_alloc = w->n_moves_available;
    w->n_moves_reserved = 1;
    w->move_reservation_fulfilled[0] = true;
    put(w, VORAGX_SC_MUL1, VORAGX_MOV);
    w->mul_opcodes[1] = VORAGX_MOV;
    put(w, VORAGX_SC_LOAD1, VORAGX_LOAD_WORK_REG, 3);
    w->n_moves_available = 2;
    _essl_voragx_rollback_bypass_network(f);
    EXPECT_NE(nullptr, w->u.real_slots.add0);
    EXPECT_EQ(nullptr, w->u.real_slots.mul1);
    EXPECT_EQ(nullptr, w->u.real_slots.load1[3]);
    EXPECT_EQ(VORAGX_NOP, w->mul_opcodes[1]);
    EXPECT_EQ(VORAGX_ADD, w->add_opcodes[0]);
    EXPECT_EQ(5, w->n_moves_available);
    EXPECT_EQ(VORAGX_SC_ADD0, w->used_slots);
    EXPECT_FALSE(w->move_reservation_fulfilled[0]);
}

}  // namespace
}  // namespace gp_test
