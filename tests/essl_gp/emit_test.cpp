/*
 * Emits machine code from hand-built instruction words and compares single bit fields with
 * expected encodings, with the device model's encoder and decoder, and once with the values the
 * model computes. An instruction word has 128 bits, stored as four 32-bit units with the lowest
 * bits first. Most tests build a function, place instructions with put() and call emit_main(),
 * which adds the function to the unit, makes it the entry point and emits everything. Tests that
 * emit in a loop must first reset the buffer and the function list, or code() would still point at
 * the first case's output.
 */
#include <cstring>
#include <string>

#include "gp_support.h"
#include "sim/gp/gp_interp.h"
#include "sim/gp/gp_isa.h"
#include "voragx/voragx_emit.h"

using namespace essl;

namespace gp_test {
namespace {

// Collects n bits from bit `first` upwards, lowest bit first, and may cross from one 32-bit unit
// into the next: bits(w, 63, 4) takes bit 31 of w[1] and then bits 0 to 2 of w[2]. n must be at
// most 32, the width of the result.
unsigned bits(const u32 *w, unsigned first, unsigned n)
{
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) v |= ((w[(first + i) / 32] >> ((first + i) % 32)) & 1u) << i;
    return v;
}

class EmitTest : public GpTest {
protected:
    const u32 *code() { return _essl_output_buffer_get_raw_pointer(&buf); }
    // Emits a one-function program with `main` as entry point.
    void emit_main(symbol *main_fn, bool relative = false)
    {
        add_function(main_fn);
        tu.entry_point = main_fn;
        ASSERT_TRUE(_essl_voragx_emit_translation_unit(&err, &buf, &tu, relative ? ESSL_TRUE : ESSL_FALSE));
    }
};

TEST_F(EmitTest, EmptyWordEncodesTheDefaults)
{
    symbol *f = function("main", {1});
    emit_main(f);
    ASSERT_EQ(4u, _essl_output_buffer_get_word_position(&buf));
    const u32 expected[4] = {0xAD4AD6B5u, 0x038002B5u, 0x0007FF80u, 0x000AD500u};
    EXPECT_EQ(0, std::memcmp(expected, code(), sizeof expected));
    // The model has its own encoder, so a match shows that emitter and model agree on the fields
    // of an unused slot.
    u32 model[4];
    vora_sim::gp::encode_word(vora_sim::gp::empty_word(), model);
    EXPECT_EQ(0, std::memcmp(expected, model, sizeof expected));
    EXPECT_EQ(0, word(f, 0, 0)->emit_address);
}

TEST_F(EmitTest, LoadAndStoreFields)
{
    // Offsets count components, four to a register, so 1202 / 4 gives constant register 300 and 25
    // / 4 gives work register 6. Attributes and output registers have 16 added in their five-bit
    // field: attribute 3 becomes 19 and output register 2 becomes 18.
    struct Case {
        const char *what;
        voragx_schedule_classes cls;
        voragx_opcode op;
        int offset;
        unsigned first_bit, width, value;
    } cases[] = {
        {"attribute 3 in load0", VORAGX_SC_LOAD0, VORAGX_LOAD_INPUT_REG, 12, 58, 5, 19},
        {"work register 6 in load0", VORAGX_SC_LOAD0, VORAGX_LOAD_WORK_REG, 25, 58, 5, 6},
        {"work register 9 in load1", VORAGX_SC_LOAD1, VORAGX_LOAD_WORK_REG, 36, 63, 4, 9},
        {"constant register 300", VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, 1202, 46, 9, 300},
        {"work register 5 by store unit 1", VORAGX_SC_STORE_ZW, VORAGX_STORE_WORK_REG, 20, 95, 5, 5},
        {"output register 2 by store unit 0", VORAGX_SC_STORE_XY, VORAGX_STORE_OUTPUT_REG, 8, 90, 5, 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _essl_output_buffer_init(&buf, &pool);
        tu.functions = nullptr;
        symbol *f = function("main", {1});
        voragx_instruction *i = put(word(f, 0, 0), c.cls, c.op);
        i->address_offset = c.offset;
        // Only the stores take a source register here; the loads are described fully by their
        // offset.
        if (c.cls == VORAGX_SC_STORE_XY || c.cls == VORAGX_SC_STORE_ZW) i->args[0].reg_index = 2;
        emit_main(f);
        EXPECT_EQ(c.value, bits(code(), c.first_bit, c.width));
    }
}

TEST_F(EmitTest, ProductSignIsTheExclusiveOrOfOperandNegations)
{
    // The first pass negates one operand and expects sign bit 1; the second negates both, the
    // signs cancel, and the bit must be 0. The register fields must not change in either pass.
    for (int both = 0; both < 2; ++both) {
        _essl_output_buffer_init(&buf, &pool);
        tu.functions = nullptr;
        symbol *f = function("main", {1});
        voragx_instruction *m = put(word(f, 0, 0), VORAGX_SC_MUL0, VORAGX_MUL);
        m->args[0].reg_index = 0;
        m->args[1].reg_index = 12;
        m->args[1].negate = 1;
        m->args[0].negate = both;
        emit_main(f);
        EXPECT_EQ(both ? 0u : 1u, bits(code(), 20, 1));
        EXPECT_EQ(0u, bits(code(), 0, 5));
        EXPECT_EQ(12u, bits(code(), 5, 5));
    }
}

TEST_F(EmitTest, MovesUnderSharedOpcodes)
{
    symbol *f = function("main", {1});
    voragx_instruction_word *w = word(f, 0, 0);
    voragx_instruction *mx = put(w, VORAGX_SC_ADD0, VORAGX_MAX);
    mx->args[0].reg_index = 0;
    mx->args[1].reg_index = 1;
    // Both adders share one opcode field, so with a max in the first adder the move in the second
    // has to be written as the max of a value with itself.
    voragx_instruction *mv = put(w, VORAGX_SC_ADD1, VORAGX_MOV);
    mv->args[0].reg_index = 2;
    mv->args[0].negate = 1;
    voragx_instruction *mm = put(w, VORAGX_SC_MUL1, VORAGX_MOV);
    mm->args[0].reg_index = 3;
    emit_main(f);
    EXPECT_EQ(7u, bits(code(), 83, 3));
    EXPECT_EQ(2u, bits(code(), 32, 5));
    EXPECT_EQ(2u, bits(code(), 37, 5));  // second input repeats the first under max
    EXPECT_EQ(1u, bits(code(), 44, 1));
    // The second input needs the same negation as the first: max(-x, -x) is -x, but max(-x, x)
    // would be the absolute value.
    EXPECT_EQ(1u, bits(code(), 45, 1));
    EXPECT_EQ(22u, bits(code(), 15, 5));
}

TEST_F(EmitTest, AddressRegisterPairFromLookupAndMisc)
{
    symbol *f = function("main", {1});
    // Both units write an address register in the same word: the lookup unit register 2 and the
    // misc unit register 3.
    voragx_instruction_word *w = word(f, 0, 0);
    voragx_instruction *l = put(w, VORAGX_SC_LUT, VORAGX_SET_ADDRESS);
    l->address_reg = 2;
    l->args[0].reg_index = 0;
    voragx_instruction *m = put(w, VORAGX_SC_MISC, VORAGX_SET_ADDRESS);
    m->address_reg = 3;
    m->args[0].reg_index = 1;
    emit_main(f);
    EXPECT_EQ(11u, bits(code(), 86, 4));
    EXPECT_EQ(2u, bits(code(), 103, 3));
    EXPECT_EQ(1u, bits(code(), 111, 5));
}

// A function of `n` words with a jump in word `from` to the block that starts at word `to`.
TEST_F(EmitTest, JumpTargetsAndBanks)
{
    // The address field holds the low eight bits and the bank tells the rest. Absolute 300 is 256
    // + 44, giving address 44 in bank 1, while 10 lies in bank 3. Relative jumps store the
    // distance: 3 - 5 = -2 gives 0xFE in bank 3, and 5 - 2 = 3 gives 3 in bank 0.
    struct Case {
        int n_words, from, to;
        bool relative;
        unsigned address, bank;
    } cases[] = {
        {12, 0, 10, false, 10, 3},
        {302, 0, 300, false, 44, 1},
        {6, 5, 3, true, 0xFE, 3},
        {6, 2, 5, true, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        _essl_output_buffer_init(&buf, &pool);
        tu.functions = nullptr;
        // The first block is exactly c.to words long, so the second one starts at the jump target.
        symbol *f = function("main", {c.to, c.n_words - c.to});
        // Finds word `from` in the block that holds it: for a jump from 5 to 3 that is word 5 - 3
        // = 2 of the second block.
        voragx_instruction_word *w = word(f, c.from < c.to ? 0 : 1, c.from < c.to ? c.from : c.from - c.to);
        voragx_instruction *j = put(w, VORAGX_SC_BRANCH, VORAGX_JMP);
        j->jump_target = block(f, 1);
        emit_main(f, c.relative);
        const u32 *jw = code() + 4 * c.from;
        EXPECT_EQ(c.address, bits(jw, 120, 8));
        EXPECT_EQ(c.bank, bits(jw, 69, 2));
        EXPECT_EQ(4u, bits(jw, 116, 4));
        // The model's helper rebuilds absolute targets only, so relative cases rest on the field
        // checks above.
        if (!c.relative) {
            vora_sim::gp::Word d;
            vora_sim::gp::decode_word(jw, &d);
            u32 target = 0;
            ASSERT_TRUE(vora_sim::gp::absolute_branch_target(d, &target));
            EXPECT_EQ(static_cast<u32>(c.to), target);
        }
    }
}

TEST_F(EmitTest, JumpToAnEmptyBlockFollowsItsSuccessor)
{
    // The middle block has no words and thus no address of its own; the jump must land on the
    // block after it, at word 2.
    symbol *f = function("main", {2, 0, 1});
    put(word(f, 0, 0), VORAGX_SC_BRANCH, VORAGX_JMP)->jump_target = block(f, 1);
    emit_main(f);
    EXPECT_EQ(2u, bits(code(), 120, 8));
    EXPECT_EQ(3u, bits(code(), 69, 2));
}

TEST_F(EmitTest, EntryPointIsEmittedLastAndCallsReachTheCallee)
{
    symbol *main_fn = function("main", {2});
    symbol *helper = function("helper", {3});
    symbol *pilot = function("pilot", {1});
    pilot->opt.pilot.is_proactive_func = ESSL_TRUE;
    voragx_instruction *call = put(word(main_fn, 0, 0), VORAGX_SC_BRANCH, VORAGX_CALL);
    call->call_target = helper;
    // Main is added first on purpose, so that the order of the output cannot simply come from the
    // order of the list.
    add_function(main_fn);
    add_function(pilot);
    add_function(helper);
    tu.entry_point = main_fn;
    ASSERT_TRUE(_essl_voragx_emit_translation_unit(&err, &buf, &tu, ESSL_FALSE));
    // Helper and main have 3 + 2 words of four units each, 20 in all; the pilot is left out and
    // keeps the emit address -1. Start and end addresses count 32-bit units too, so main starts at
    // 3 * 4 = 12.
    EXPECT_EQ(20u, _essl_output_buffer_get_word_position(&buf));
    EXPECT_EQ(0, helper->control_flow_graph->start_address);
    EXPECT_EQ(12, helper->control_flow_graph->end_address);
    EXPECT_EQ(12, main_fn->control_flow_graph->start_address);
    EXPECT_EQ(12, word(main_fn, 0, 0)->emit_address);
    EXPECT_EQ(0u, bits(code() + 12, 120, 8));
    EXPECT_EQ(3u, bits(code() + 12, 69, 2));
    EXPECT_EQ(2u, bits(code() + 12, 116, 4));
    EXPECT_EQ(-1, word(pilot, 0, 0)->emit_address);
}

TEST_F(EmitTest, SingleFunctionCountsFromItsOwnStart)
{
    // One unit ahead of the function tells its position in the buffer from its own word count:
    // start_address is 1, yet the jump to the second word is encoded as 1, counted from the
    // function's start.
    ASSERT_TRUE(_essl_output_buffer_append_int32(&buf, 0xDEADBEEF));
    symbol *f = function("pilot", {1, 1});
    put(word(f, 0, 0), VORAGX_SC_BRANCH, VORAGX_JMP)->jump_target = block(f, 1);
    ASSERT_TRUE(_essl_voragx_emit_function(&err, &buf, &tu, f));
    EXPECT_EQ(9u, _essl_output_buffer_get_word_position(&buf));
    EXPECT_EQ(1u, bits(code() + 1, 120, 8));
    EXPECT_EQ(1, f->control_flow_graph->start_address);
}

TEST_F(EmitTest, NullFunctionEntryFailsTheEmission)
{
    symbol_list *l = LIST_NEW(&pool, symbol_list);
    LIST_INSERT_BACK(&tu.functions, l);
    EXPECT_FALSE(_essl_voragx_emit_translation_unit(&err, &buf, &tu, ESSL_FALSE));
}

// out = attribute 0 * constant 0 componentwise (x, y), run on the device model.
TEST_F(EmitTest, EmittedWordRunsOnTheModel)
{
    symbol *f = function("main", {1});
    voragx_instruction_word *w = word(f, 0, 0);
    for (int c = 0; c < 2; ++c) {
        put(w, VORAGX_SC_LOAD0, VORAGX_LOAD_INPUT_REG, c)->address_offset = c;
        put(w, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, c)->address_offset = c;
    }
    voragx_instruction *m0 = put(w, VORAGX_SC_MUL0, VORAGX_MUL);
    // Register numbers depend on the reading unit: 0 and 1 give the multipliers attribute x and y,
    // 12 and 13 give constant x and y, while the store below reads the adder's sum through 0 and
    // the products through 2 and 3.
    m0->args[0].reg_index = 0;
    m0->args[1].reg_index = 12;
    voragx_instruction *m1 = put(w, VORAGX_SC_MUL1, VORAGX_MUL);
    m1->args[0].reg_index = 1;
    m1->args[1].reg_index = 13;
    m1->args[1].negate = 1;
    voragx_instruction *a0 = put(w, VORAGX_SC_ADD0, VORAGX_ADD);
    a0->args[0].reg_index = 0;
    a0->args[1].reg_index = 13;
    voragx_instruction *s = put(w, VORAGX_SC_STORE_XY, VORAGX_STORE_OUTPUT_REG);
    // Offset 4 is the first component of output register 1, so the results appear from outputs[4]
    // on.
    s->address_offset = 4;
    s->args[0].reg_index = 2;
    s->args[1].reg_index = 3;
    voragx_instruction *s2 = put(w, VORAGX_SC_STORE_ZW, VORAGX_STORE_OUTPUT_REG);
    s2->address_offset = 4;
    s2->args[0].reg_index = 0;
    emit_main(f);
    float constants[4] = {3, 5, 0, 0};
    float inputs[16 * 4] = {2, 7};
    float outputs[16 * 4] = {};
    std::string error;
    ASSERT_TRUE(vora_sim_gp_run_program(code(), 4, constants, 1, inputs, 1, outputs, &error)) << error;
    // x = 2 * 3 = 6, y = 7 * -5 = -35 and z = 2 + 5 = 7, all within one instruction word.
    EXPECT_EQ(6.0f, outputs[4]);
    EXPECT_EQ(-35.0f, outputs[5]);
    EXPECT_EQ(7.0f, outputs[6]);
}

}  // namespace
}  // namespace gp_test
