// Encoding of PP instruction words: half-precision constants, word layout and
// lengths, the hand-written programs decoded and encoded again word for word,
// jump fix-up, field range checks and the unsafe-store report.
#include "pp_support.h"

#include <cmath>
#include <limits>
#include <string>

#include "../sim_pp/pp_programs.h"
#include "sim/pp/pp_isa.h"
#include "sim/pp/pp_run.h"

using namespace essl;
namespace sim = vora_sim::pp;

namespace pp_test {
namespace {

// Emits hand-built words and checks the resulting bits directly or through the model's decoder.
// The two helpers below go the other way, from decoded instructions back to compiler words, so
// existing binaries can be put through the emitter.
class PpEmitTest : public PpTest {
protected:
    // Rebuilds a function from a decoded program, one block per word, so that
    // the jump fix-up has to find every target again.
    symbol *from_program(const std::vector<sim::Instruction> &prog);
    // Carries over the constants and the varying, texture, ALU and branch units, so a program
    // passed in should use no others. Jump targets stay open here because the blocks do not exist
    // yet; from_program fills them in.
    vk3_instruction_word *convert(const sim::Instruction &in);
};

void vec_from(vk3_input_argument *a, const sim::VecOperand &v)
{
    a->reg_index = static_cast<int>(v.reg);
    for (int i = 0; i < 4; ++i) a->swizzle.indices[i] = static_cast<signed char>(v.swizzle[i]);
    a->absolute_value = v.abs;
    a->negate = v.neg;
}

// A scalar operand is numbered by component over the whole register file, four to a register:
// number 53 is register 13, component 1.
void sca_from(vk3_input_argument *a, const sim::ScalarOperand &s)
{
    set_sca(a, static_cast<int>(s.sub / 4), static_cast<int>(s.sub % 4));
    a->absolute_value = s.abs;
    a->negate = s.neg;
}

// Turns a hardware operation code into the compiler's opcode. Four neighbouring codes become the
// one compare opcode with the relation in *cmp: 12 to 15 on the multipliers, 8 to 11 on the
// adders. Code 13 is therefore "greater than" on a multiplier but VK3_CEIL on an adder. For other
// codes *cmp is left alone, so the caller must set it beforehand.
vk3_opcode alu_opcode(u32 code, bool adder, vk3_comparison *cmp)
{
    static const vk3_opcode mul[32] = {VK3_MUL,    VK3_MUL_X2, VK3_MUL_X4, VK3_MUL_X8, VK3_MUL_W1, VK3_MUL_D8,
                                       VK3_MUL_D4, VK3_MUL_D2, VK3_NOT,    VK3_AND,    VK3_OR,     VK3_XOR,
                                       VK3_CMP,    VK3_CMP,    VK3_CMP,    VK3_CMP,    VK3_MIN,    VK3_MAX};
    static const vk3_opcode add[32] = {VK3_ADD,   VK3_ADD_X2, VK3_ADD_X4, VK3_ADD_X8, VK3_FRAC,   VK3_ADD_D8,
                                       VK3_ADD_D4, VK3_ADD_D2, VK3_CMP,   VK3_CMP,    VK3_CMP,    VK3_CMP,
                                       VK3_FLOOR, VK3_CEIL,   VK3_MIN,    VK3_MAX,    VK3_HADD3,  VK3_HADD4,
                                       VK3_2X2ADD, VK3_VSEL,  VK3_DERX,   VK3_DERY,   VK3_SWZ,    VK3_SEL};
    static const vk3_comparison cmps[4] = {VK3_CMP_NE, VK3_CMP_GT, VK3_CMP_GE, VK3_CMP_EQ};
    // Codes 28 to 31 mean the same on multipliers and adders and have no entry in either table, so
    // they must be handled before the lookup. The cast relies on the three opcodes from VK3_CONS31
    // on having consecutive values.
    if (code == 31) return VK3_MOV;
    if (code >= 28 && code <= 30) return static_cast<vk3_opcode>(VK3_CONS31 + (code - 28));
    u32 first_cmp = adder ? 8 : 12;
    if (code >= first_cmp && code < first_cmp + 4) *cmp = cmps[code - first_cmp];
    return adder ? add[code] : mul[code];
}

// Tells convert to fill only the first argument for these opcodes. The decoder has a second
// operand field for each ALU unit, and copying it would hand the emitter an argument the operation
// does not have.
bool one_operand(vk3_opcode op)
{
    return op == VK3_MOV || op == VK3_NOT || op == VK3_FRAC || op == VK3_FLOOR || op == VK3_CEIL || op == VK3_HADD3 ||
           op == VK3_HADD4 || op == VK3_SWZ || op == VK3_DERX || op == VK3_DERY;
}

vk3_instruction_word *PpEmitTest::convert(const sim::Instruction &in)
{
    vk3_instruction_word *w = word();
    w->end_of_program_marker = in.end_of_program;
    for (int b = 0; b < 2; ++b) {
        if (!in.const_present[b]) continue;
        // All four entries are marked as used, because entries beyond the count are emitted as
        // zero (WordLengths shows this) and the word would no longer match the original. Finite
        // half values survive the trip through float exactly.
        w->n_embedded_entries[b] = 4;
        for (int j = 0; j < 4; ++j) w->embedded_constants[b][j] = sim::half_to_float(in.const_bits[b][j]);
    }
    if (in.has(sim::Unit::Var)) {
        const sim::VarField &f = in.var;
        static const vk3_opcode ops[] = {VK3_VAR,      VK3_VAR_DIV_Y, VK3_VAR_DIV_Z, VK3_VAR_DIV_W, VK3_MOV,
                                         VK3_MOV_DIV_Y, VK3_MOV_DIV_Z, VK3_MOV_DIV_W, VK3_VAR_CUBE,  VK3_MOV_CUBE,
                                         VK3_NORM3,    VK3_POS,       VK3_POINT,     VK3_MISC_VAL};
        vk3_instruction *i = put(w, VK3_SC_VAR, ops[f.op]);
        vec_from(&i->args[0], f.in);
        // Register number 15 in this field stands for no input register, which the compiler side
        // writes as -1.
        if (f.in.reg == 15) i->args[0].reg_index = -1;
        // Only these operations address a varying. The size field holds the component count less
        // one, and the offset is stored in units of that count: a size of 3 with b23_16 at 20
        // gives a multiplier of 4 and an offset of 5 * 4 = 20.
        if (f.op <= 3 || f.op == 8) {
            i->address_multiplier = static_cast<int>(f.siz) + 1;
            i->address_offset = static_cast<int>(f.b23_16 >> 2) * i->address_multiplier;
            // The two flag bits are in opposite order on the two sides, so 1 becomes 2 and 2
            // becomes 1.
            i->opcode_flags = ((f.b7_8 & 1u) << 1) | ((f.b7_8 >> 1) & 1u);
        }
        if (f.writes)
            set_out(i, static_cast<int>(f.out_reg), f.mask);
        else
            set_out(i, VK3_REG_NONE, 0xf);
        i->output_mode = static_cast<vk3_output_mode>(f.out_mode);
    }
    if (in.has(sim::Unit::Tex)) {
        const sim::TexField &f = in.tex;
        vk3_instruction *i = put(w, VK3_SC_TEX, VK3_TEX);
        // Rebuilds the flag bits one by one: 4 for an explicit level of detail, 8 for lod_select
        // 2, 2 when bit 42 is clear and 1 when bit 43 is set. The test on bit 42 is inverted, so a
        // field with none of these set still gives 2.
        i->opcode_flags = (f.explicit_lod ? 4u : 0u) | (f.lod_select == 2 ? 8u : 0u) | (f.bit42 ? 0u : 2u) |
                          (f.bit43 ? 1u : 0u);
        if (f.sampler_reg) set_sca(&i->args[0], static_cast<int>(f.sampler_sub / 4), static_cast<int>(f.sampler_sub % 4));
        if (f.lod_select == 1) set_sca(&i->args[1], static_cast<int>(f.lod_sub / 4), static_cast<int>(f.lod_sub % 4));
        // The level offset is a count of sixteenths, so 24 becomes 1.5.
        i->lod_offset = static_cast<float>(f.lod_offset16) / 16.0f;
        i->address_offset = static_cast<int>(f.sampler_index);
        i->out_reg = VK3_REG_TEXTURE_RESULT;
        for (int c = 0; c < 4; ++c) i->output_swizzle.indices[c] = static_cast<signed char>(f.swizzle[c]);
        i->output_mode = static_cast<vk3_output_mode>(f.out_mode);
    }
    struct {
        sim::Unit unit;
        vk3_schedule_classes sc;
        const sim::AluField *f;
        bool vector, adder;
    } alus[] = {{sim::Unit::Mul4, VK3_SC_MUL4, &in.mul4, true, false},
                {sim::Unit::Mul1, VK3_SC_MUL1, &in.mul1, false, false},
                {sim::Unit::Add4, VK3_SC_ADD4, &in.add4, true, true},
                {sim::Unit::Add1, VK3_SC_ADD1, &in.add1, false, true}};
    for (const auto &a : alus) {
        if (!in.has(a.unit)) continue;
        // Stays in place for every operation that is not a comparison, as alu_opcode writes cmp
        // only for compare codes.
        vk3_comparison cmp = VK3_CMP_NEVER;
        vk3_opcode op = alu_opcode(a.f->opcode, a.adder, &cmp);
        vk3_instruction *i = put(w, a.sc, op);
        i->compare_function = cmp;
        i->output_mode = static_cast<vk3_output_mode>(a.f->out_mode);
        for (int k = 0; k < (one_operand(op) ? 1 : 2); ++k) {
            if (a.vector)
                vec_from(&i->args[k], a.f->vin[k]);
            else
                sca_from(&i->args[k], a.f->sin[k]);
        }
        // This operation has a swizzle field of its own, which must replace the one vec_from has
        // just copied, so the step comes after the operand loop.
        if (op == VK3_SWZ)
            for (int c = 0; c < 4; ++c) i->args[0].swizzle.indices[c] = static_cast<signed char>(a.f->ext_swizzle[c]);
        // Such an operand comes from no register, so the index set by the operand loop is
        // overwritten. Placed before the loop, this line would have no effect.
        if (a.f->from_mul) i->args[0].reg_index = VK3_REG_NONE;
        if (a.vector) {
            if (a.f->mask != 0)
                set_out(i, static_cast<int>(a.f->out_reg), a.f->mask);
            else
                set_out(i, VK3_REG_NONE, 0);
        } else if (a.f->writes) {
            // The output number splits like a scalar operand, with the component turned into a
            // one-bit mask: 21 is register 5 with mask 2.
            set_out(i, static_cast<int>(a.f->out_sub / 4), 1u << (a.f->out_sub % 4));
        } else {
            set_out(i, VK3_REG_NONE, 0);
        }
    }
    if (in.has(sim::Unit::Branch)) {
        const sim::BranchField &f = in.branch;
        static const vk3_opcode ops[] = {VK3_JMP,  VK3_GLOB_END, VK3_UNKNOWN,  VK3_KILL,    VK3_CALL,
                                         VK3_RET,  VK3_JMP_REL,  VK3_CALL_REL, VK3_ALT_KILL};
        vk3_instruction *i = put(w, VK3_SC_BRANCH, ops[f.op]);
        i->compare_function = static_cast<vk3_comparison>(f.compare);
        // Only relations 1 to 6 compare two values. Outside that range the operand fields carry
        // nothing to compare, so the arguments are left unset.
        if (f.compare >= 1 && f.compare <= 6) {
            set_sca(&i->args[0], static_cast<int>(f.sub0 / 4), static_cast<int>(f.sub0 % 4));
            set_sca(&i->args[1], static_cast<int>(f.sub1 / 4), static_cast<int>(f.sub1 % 4));
        }
    }
    return w;
}

// Works in two passes, since a jump may point forward to a block that is not built until all words
// are converted. With one word to a block, index t names both the decoded instruction and its
// block.
symbol *PpEmitTest::from_program(const std::vector<sim::Instruction> &prog)
{
    std::vector<std::vector<vk3_instruction_word *>> blocks;
    for (const sim::Instruction &in : prog) blocks.push_back({convert(in)});
    symbol *f = function(blocks);
    for (size_t k = 0; k < prog.size(); ++k) {
        if (!prog[k].has(sim::Unit::Branch) || prog[k].branch.op != 0) continue;
        // The target is a signed distance in words from the jumping word. Adding it as unsigned
        // wraps round to the right address for backward jumps: 23 with -20 gives 3.
        u32 target = prog[k].address + static_cast<u32>(prog[k].branch.target);
        for (size_t t = 0; t < prog.size(); ++t)
            if (prog[t].address == target)
                blocks[k][0]->branch->jump_target = f->control_flow_graph->output_sequence[t];
    }
    return f;
}

// A decoding error is recorded without stopping the test, so callers assert the number of
// instructions before they index the result.
std::vector<sim::Instruction> decode(const std::vector<u32> &words)
{
    std::vector<sim::Instruction> prog;
    std::string error;
    EXPECT_TRUE(sim::decode_program(words.data(), words.size(), &prog, &error)) << error;
    return prog;
}

TEST_F(PpEmitTest, HalfPrecisionConversion)
{
    // The table holds the edges of the format: 65504 is the largest finite half and 65520 already
    // rounds to infinity, 6.103515625e-05 is the smallest normal value, and 1e-8 is too small and
    // becomes a zero that keeps its sign. For -2.5 the parts are sign 0x8000, exponent 0x4000 and
    // fraction 0x100, together 0xC100.
    struct {
        float in;
        u32 out;
    } cases[] = {
        {1.0f, 0x3C00},     {-2.5f, 0xC100},   {65504.0f, 0x7BFF}, {65520.0f, 0x7C00},
        {1e-8f, 0x0000},    {-1e-8f, 0x8000},  {0.0f, 0x0000},     {-0.0f, 0x8000},
        {1e30f, 0x7C00},    {-1e30f, 0xFC00},  {0.5f, 0x3800},     {6.103515625e-05f, 0x0400},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
    };
    for (const auto &c : cases) EXPECT_EQ(c.out, _essl_vorak3_to_float16(c.in)) << c.in;
    // A NaN needs a non-zero fraction, or it would read back as the infinity 0x7C00. The sign is
    // kept here too.
    EXPECT_EQ(0x7C01u, _essl_vorak3_to_float16(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(0xFC01u, _essl_vorak3_to_float16(-std::numeric_limits<float>::quiet_NaN()));
}

TEST_F(PpEmitTest, WordLengths)
{
    std::vector<u32> words;
    // An empty word is its header alone.
    ASSERT_TRUE(emit(function({{word()}}), &words));
    ASSERT_EQ(1u, words.size());
    // The low five bits of the header hold the word's own length, header included.
    EXPECT_EQ(1u, words[0] & 0x1f);

    // A varying alone: 32 + 34 bits padded to three words.
    vk3_instruction_word *w = word();
    vk3_instruction *v = put(w, VK3_SC_VAR, VK3_VAR);
    v->address_multiplier = 4;
    set_out(v, 1, 0xf);
    ASSERT_TRUE(emit(function({{w}}), &words));
    ASSERT_EQ(3u, words.size());
    EXPECT_EQ(3u, words[0] & 0x1f);
    // The mask covers bits 7 to 16, one for each of the ten units, and only the varying unit's bit
    // may be set.
    EXPECT_EQ(1u << 7, words[0] & 0x1ff80u);

    // Every unit and both constant blocks: 589 bits, 19 words.
    w = word();
    v = put(w, VK3_SC_VAR, VK3_VAR);
    v->address_multiplier = 4;
    set_out(v, 1, 0xf);
    vk3_instruction *t = put(w, VK3_SC_TEX, VK3_TEX);
    t->opcode_flags = 4;
    put(w, VK3_SC_LOAD, VK3_LD_UNIFORM);
    vk3_instruction *m4 = put(w, VK3_SC_MUL4, VK3_MUL);
    set_vec(&m4->args[0], 1);
    set_vec(&m4->args[1], 12);
    set_out(m4, 2, 0xf);
    vk3_instruction *m1 = put(w, VK3_SC_MUL1, VK3_MUL);
    set_sca(&m1->args[0], 1, 0);
    set_sca(&m1->args[1], 13, 1);
    set_out(m1, 3, 1);
    vk3_instruction *a4 = put(w, VK3_SC_ADD4, VK3_ADD);
    set_vec(&a4->args[0], 2);
    set_vec(&a4->args[1], 15);
    set_out(a4, 0, 0xf);
    vk3_instruction *a1 = put(w, VK3_SC_ADD1, VK3_ADD);
    set_sca(&a1->args[0], 3, 0);
    set_sca(&a1->args[1], 12, 2);
    set_out(a1, 4, 1);
    vk3_instruction *l = put(w, VK3_SC_LUT, VK3_RCP);
    set_sca(&l->args[0], 4, 0);
    set_out(l, 5, 1);
    vk3_instruction *s = put(w, VK3_SC_STORE, VK3_LD_RGB);
    set_out(s, 5, 0xf);
    vk3_instruction *b = put(w, VK3_SC_BRANCH, VK3_GLOB_END);
    b->compare_function = VK3_CMP_ALWAYS;
    w->n_embedded_entries[0] = 4;
    // One entry is enough to make the whole block of four present. The unused three come out as
    // zero, which the last check of this test reads back.
    w->n_embedded_entries[1] = 1;
    w->embedded_constants[1][0] = 2.0f;
    ASSERT_TRUE(emit(function({{w}}), &words));
    ASSERT_EQ(19u, words.size());
    EXPECT_EQ(19u, words[0] & 0x1f);
    // Bits 7 to 18 are the ten unit bits followed by one for each constant block, and this word
    // uses them all. 589 bits do not fit in 18 words (576 bits), so the length is 19.
    EXPECT_EQ(0xfffu << 7, words[0] & (0xfffu << 7));
    std::vector<sim::Instruction> prog = decode(words);
    ASSERT_EQ(1u, prog.size());
    EXPECT_EQ(0x4000u, prog[0].const_bits[1][0]);
    EXPECT_EQ(0u, prog[0].const_bits[1][1]);
}

TEST_F(PpEmitTest, NopUnitsTakeNoBits)
{
    vk3_instruction_word *w = word();
    put(w, VK3_SC_MUL4, VK3_NOP);
    std::vector<u32> words;
    ASSERT_TRUE(emit(function({{w}}), &words));
    ASSERT_EQ(1u, words.size());
    // Bit 10 announces the vector multiplier. A unit holding only a no-op must leave it clear, or
    // a decoder would look for a field that was not written.
    EXPECT_EQ(0u, words[0] & (1u << 10));
}

TEST_F(PpEmitTest, HandWrittenProgramsEncodeWordForWord)
{
    struct {
        const char *name;
        const std::vector<u32> *words;
    } programs[] = {{"dummy", &pp_programs::kDummy},
                    {"simple blue", &pp_programs::kSimpleBlue},
                    {"heavy", &pp_programs::kHeavy},
                    {"texturing", &pp_programs::kTexturing},
                    {"texturing alpha one", &pp_programs::kTexturingAlphaOne}};
    for (const auto &p : programs) {
        SCOPED_TRACE(p.name);
        std::vector<sim::Instruction> prog = decode(*p.words);
        ASSERT_FALSE(prog.empty());
        std::vector<u32> words;
        // Decoding, converting and emitting must give back exactly the input, so a field lost or
        // misplaced at any of these steps shows up as a differing word.
        ASSERT_TRUE(emit(from_program(prog), &words));
        EXPECT_EQ(*p.words, words);
    }
}

TEST_F(PpEmitTest, HeavyShaderJumpsBackwardsToTheirTargets)
{
    std::vector<u32> words;
    ASSERT_TRUE(emit(from_program(decode(pp_programs::kHeavy)), &words));
    std::vector<sim::Instruction> prog = decode(words);
    std::vector<std::pair<int, u32>> jumps;
    for (const sim::Instruction &in : prog)
        if (in.has(sim::Unit::Branch)) jumps.push_back({in.branch.target, in.branch.target_len});
    ASSERT_EQ(2u, jumps.size());
    // Distances are in words from the start of the jumping word. The first jump goes back 3 to a
    // word of length 3, which is the word directly before it. The target's length is stored beside
    // the distance and has to match the word landed on.
    EXPECT_EQ(-3, jumps[0].first);
    EXPECT_EQ(3u, jumps[0].second);
    EXPECT_EQ(-20, jumps[1].first);
    EXPECT_EQ(7u, jumps[1].second);
    // Next-length fields chain the words; the last carries 0 and ends the flow.
    for (size_t k = 0; k + 1 < prog.size(); ++k) EXPECT_EQ(prog[k + 1].length, prog[k].next_length);
    EXPECT_EQ(0u, prog.back().next_length);
    EXPECT_FALSE(prog.back().continues);
}

TEST_F(PpEmitTest, JumpToItselfAndThroughEmptyBlocks)
{
    vk3_instruction_word *a = word(), *b = word(), *c = word();
    vk3_instruction *self = put(a, VK3_SC_BRANCH, VK3_JMP);
    self->compare_function = VK3_CMP_ALWAYS;
    vk3_instruction *fwd = put(b, VK3_SC_BRANCH, VK3_JMP);
    fwd->compare_function = VK3_CMP_LT;
    set_sca(&fwd->args[0], 0, 0);
    set_sca(&fwd->args[1], 12, 0);
    b->n_embedded_entries[0] = 1;
    c->end_of_program_marker = ESSL_TRUE;
    // The third block is left without words. A jump to it has to resolve to the first word after
    // it, the one in block 3.
    symbol *f = function({{a}, {b}, {}, {c}});
    self->jump_target = f->control_flow_graph->output_sequence[0];
    fwd->jump_target = f->control_flow_graph->output_sequence[2];  // empty: lands on c
    std::vector<u32> words;
    ASSERT_TRUE(emit(f, &words));
    std::vector<sim::Instruction> prog = decode(words);
    ASSERT_EQ(3u, prog.size());
    EXPECT_EQ(0, prog[0].branch.target);
    // An unconditional jump never falls through, so the word does not announce a successor. A
    // conditional one does, because the jump may not be taken.
    EXPECT_FALSE(prog[0].continues);  // unconditional jump
    EXPECT_TRUE(prog[1].continues);   // conditional jump
    EXPECT_EQ(static_cast<int>(prog[2].address - prog[1].address), prog[1].branch.target);
    EXPECT_EQ(prog[2].length, prog[1].branch.target_len);
}

TEST_F(PpEmitTest, ProgramStartsWithTheEntryAndCallsFindTheirCallee)
{
    vk3_instruction_word *callee_word = word();
    vk3_instruction *ret = put(callee_word, VK3_SC_BRANCH, VK3_RET);
    ret->compare_function = VK3_CMP_ALWAYS;
    ret->address_offset = 3;
    symbol *callee = function({{callee_word}});
    vk3_instruction_word *call_word = word(), *end_word = word();
    vk3_instruction *call = put(call_word, VK3_SC_BRANCH, VK3_CALL);
    call->compare_function = VK3_CMP_ALWAYS;
    call->call_target = callee;
    end_word->end_of_program_marker = ESSL_TRUE;
    symbol *entry = function({{call_word}, {end_word}});
    auto *l2 = static_cast<symbol_list *>(_essl_mempool_alloc(&pool, sizeof(symbol_list)));
    auto *l1 = static_cast<symbol_list *>(_essl_mempool_alloc(&pool, sizeof(symbol_list)));
    // The callee is deliberately listed before the entry point, while the emitted program has to
    // begin with the entry at address 0. The call is thus emitted before its callee has an
    // address, and its target has to be filled in later.
    l1->sym = callee;  // callees come first in the list
    l1->next = l2;
    l2->sym = entry;
    tu->functions = l1;
    tu->entry_point = entry;

    output_buffer buf;
    ASSERT_TRUE(_essl_output_buffer_init(&buf, &pool));
    ASSERT_TRUE(_essl_vorak3_emit_translation_unit(&err, &buf, tu));
    const u32 *p = _essl_output_buffer_get_raw_pointer(&buf);
    std::vector<u32> words(p, p + _essl_output_buffer_get_size(&buf));
    EXPECT_EQ(0, entry->control_flow_graph->start_address);
    EXPECT_EQ(entry->control_flow_graph->end_address, callee->control_flow_graph->start_address);
    std::vector<sim::Instruction> prog = decode(words);
    ASSERT_EQ(3u, prog.size());
    // The call sits at address 0, so its relative target is the same number as the callee's
    // address.
    EXPECT_EQ(static_cast<int>(prog[2].address), prog[0].branch.target);
    EXPECT_EQ(prog[2].length, prog[0].branch.target_len);
    EXPECT_EQ(0u, prog[1].next_length);  // each function's chain ends at its last word
    EXPECT_EQ(3u, prog[2].branch.b34_19);
}

TEST_F(PpEmitTest, HeaderFlagsOfTransfersAndNeighbourReads)
{
    // Whether the flow continues depends on both opcode and condition: a kill goes on only when
    // conditional, VK3_GLOB_END stops even with a condition, and VK3_ALT_KILL goes on even with
    // the "always" relation.
    struct {
        const char *what;
        vk3_opcode op;
        vk3_comparison cmp;
        bool continues;
    } branches[] = {
        {"unconditional discard", VK3_KILL, VK3_CMP_ALWAYS, false},
        {"conditional end", VK3_GLOB_END, VK3_CMP_LT, false},
        {"alternative discard", VK3_ALT_KILL, VK3_CMP_ALWAYS, true},
        {"conditional discard", VK3_KILL, VK3_CMP_GT, true},
    };
    for (const auto &c : branches) {
        SCOPED_TRACE(c.what);
        vk3_instruction_word *w = word(), *last = word();
        vk3_instruction *b = put(w, VK3_SC_BRANCH, c.op);
        b->compare_function = c.cmp;
        if (c.cmp != VK3_CMP_ALWAYS) {
            set_sca(&b->args[0], 0, 0);
            set_sca(&b->args[1], 0, 1);
        }
        // This form tests a single value, passed as the third argument, instead of comparing the
        // first two. Only the first component is read; -1 marks the others as unused.
        if (c.op == VK3_ALT_KILL) set_vec(&b->args[2], 1, {0, -1, -1, -1});
        std::vector<u32> words;
        ASSERT_TRUE(emit(function({{w, last}}), &words));
        EXPECT_EQ(c.continues, ((words[0] >> 25) & 1u) != 0);
    }

    // An implicit level of detail and a derivative are both differences between neighbouring
    // pixels, so the quad has to run together and header bit 6 must be set. An explicit level
    // needs no neighbour.
    struct {
        const char *what;
        bool rendezvous;
    } reads[] = {{"implicit lod", true}, {"explicit lod", false}, {"derivative", true}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(reads[k].what);
        vk3_instruction_word *w = word();
        if (k < 2) {
            vk3_instruction *t = put(w, VK3_SC_TEX, VK3_TEX);
            t->opcode_flags = k == 1 ? 4u : 0u;
            t->out_reg = VK3_REG_TEXTURE_RESULT;
        } else {
            vk3_instruction *d = put(w, VK3_SC_ADD1, VK3_DERX);
            set_sca(&d->args[0], 1, 0);
            set_out(d, 2, 1);
        }
        std::vector<u32> words;
        ASSERT_TRUE(emit(function({{w}}), &words));
        EXPECT_EQ(reads[k].rendezvous, ((words[0] >> 6) & 1u) != 0);
    }
}

// Offsets that do not fit their field would address other memory once cut.
TEST_F(PpEmitTest, OutOfRangeFieldsFailTheEmission)
{
    // The load offset is a signed 16-bit field, so 32767 passes while 32768 and -32769 do not. The
    // varying offset ends at 63, and 4096 is 2 to the 12th. An offset out of range has to stop the
    // emission, not be cut to its low bits.
    struct {
        const char *what;
        vk3_schedule_classes sc;
        vk3_opcode op;
        int offset;
        bool ok;
    } cases[] = {
        {"uniform load at the top", VK3_SC_LOAD, VK3_LD_UNIFORM, 32767, true},
        {"uniform load past the field", VK3_SC_LOAD, VK3_LD_UNIFORM, 32768, false},
        {"stack load below the field", VK3_SC_LOAD, VK3_LD_STACK, -32769, false},
        {"varying 63", VK3_SC_VAR, VK3_VAR, 63, true},
        {"varying 64", VK3_SC_VAR, VK3_VAR, 64, false},
        {"sampler 4096", VK3_SC_TEX, VK3_TEX, 4096, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vk3_instruction_word *w = word();
        vk3_instruction *i = put(w, c.sc, c.op);
        i->address_offset = c.offset;
        if (c.sc == VK3_SC_VAR) set_out(i, 0, 0xf);
        std::vector<u32> words;
        EXPECT_EQ(c.ok, emit(function({{w}}), &words));
    }
    EXPECT_NE(std::string::npos, log().find("F0003")) << log();

    vk3_instruction_word *w = word();
    vk3_instruction *t = put(w, VK3_SC_TEX, VK3_TEX);
    t->lod_offset = 16.0f;  // 256 sixteenths: one past the signed 9-bit field
    std::vector<u32> words;
    EXPECT_FALSE(emit(function({{w}}), &words));
    // -16.0 is -256 sixteenths, the lowest value of the signed 9-bit field. The same word now
    // emits, so the earlier failure was due to the offset alone.
    t->lod_offset = -16.0f;
    EXPECT_TRUE(emit(function({{w}}), &words));
}

const char k_unsafe_text[] =
    "Emitted unsafe store instructions.\n"
    "            Due to VoraK3 hardware issue 3558, store instructions may hang\n"
    "            the core in VoraK3 hardware revisions r0p1 and r0p2. See the RW718\n"
    "            errata for more details. The compiler emits store instructions\n"
    "            whenever arrays are used or when compiling complex shaders.\n";

TEST_F(PpEmitTest, UnsafeStoresAreReportedOnTheEarliestRevisions)
{
    // Makes a new word and function at each call, so no emission below works on a word that an
    // earlier one has already processed.
    auto store_function = [&]() {
        vk3_instruction_word *w = word();
        vk3_instruction *s = put(w, VK3_SC_STORE, VK3_ST_STACK);
        set_vec(&s->args[1], 1);
        s->address_multiplier = 4;
        s->address_offset = -4;
        return function({{w}});
    };
    std::vector<u32> words;
    // The default revision never reports.
    ASSERT_TRUE(emit(store_function(), &words));
    EXPECT_EQ("", log());

    set_hw_rev(0x0001);
    EXPECT_FALSE(emit(store_function(), &words));
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("F0004")) << text;
    EXPECT_NE(std::string::npos, text.find(std::string(k_unsafe_text) +
                                           "            To turn this error into a warning and risk a hardware hang, "
                                           "use \n            \"#pragma QEX_issue_3558_error(off)\"\n"))
        << text;

    // What the pragma QEX_issue_3558_error(off) switches.
    opts->vorak3_unsafe_store_error = 0;
    // Starting a fresh error context drops the F0004 logged above; otherwise the check that it is
    // absent would fail and the warning count would not stand for this emission alone.
    ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
    ASSERT_TRUE(emit(store_function(), &words));
    text = log();
    EXPECT_EQ(std::string::npos, text.find("F0004")) << text;
    EXPECT_NE(std::string::npos, text.find(k_unsafe_text)) << text;
    EXPECT_EQ(1u, _essl_error_get_n_warnings(&err));

    // A function without stores does not report.
    ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
    opts->vorak3_unsafe_store_error = 1;
    // The revision is still an affected one and the error is switched on again, so the silence
    // here comes only from the word having no store.
    ASSERT_TRUE(emit(function({{word()}}), &words));
    EXPECT_EQ("", log());
}

// The pragma of the shader text turns the report into a warning.
TEST_F(PpEmitTest, PragmaTurnsTheUnsafeStoreErrorIntoAWarning)
{
    set_hw_rev(0x0002);
    static const char src[] =
        "#pragma QEX_issue_3558_error(off)\n"
        "void main() { gl_FragColor = vec4(1.0); }\n";
    // The length leaves out the terminating zero. It is passed by address because the front end
    // takes an array of lengths, here for a single source string.
    int len = static_cast<int>(sizeof src - 1);
    frontend_context *fe = _essl_new_frontend(&pool, desc, src, &len, 1);
    ASSERT_NE(nullptr, fe);
    translation_unit *parsed = _essl_run_frontend(fe);
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(0, opts->vorak3_unsafe_store_error);
    tu = parsed;
    vk3_instruction_word *w = word();
    vk3_instruction *st = put(w, VK3_SC_STORE, VK3_ST_REL);
    set_vec(&st->args[1], 1, {0, -1, -1, -1});
    set_sca(&st->args[2], 2, 0);
    std::vector<u32> words;
    ASSERT_TRUE(emit(function({{w}}), &words));
    EXPECT_EQ(1u, _essl_error_get_n_warnings(&err));
    EXPECT_EQ(0u, _essl_error_get_n_errors(&err));
    EXPECT_NE(std::string::npos, log().find(k_unsafe_text)) << log();
}

TEST_F(PpEmitTest, EmittedBlueShaderRunsOnTheModel)
{
    std::vector<u32> words;
    ASSERT_TRUE(emit(from_program(decode(pp_programs::kSimpleBlue)), &words));
    // The run holds only a pointer into the vector, so words must stay alive and unchanged until
    // the model returns.
    sim::PpProgramRun run;
    run.words = words.data();
    run.word_count = words.size();
    sim::PpProgramResult result;
    ASSERT_TRUE(vora_sim_pp_run_program(run, &result)) << result.error;
    // All four pixels of the quad must give the same colour. The components are 0 and 1, both
    // exact in half precision, so plain equality is enough.
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(0.0f, result.quad.lane[lane].color[0]);
        EXPECT_EQ(0.0f, result.quad.lane[lane].color[1]);
        EXPECT_EQ(1.0f, result.quad.lane[lane].color[2]);
        EXPECT_EQ(1.0f, result.quad.lane[lane].color[3]);
    }
}

}  // namespace
}  // namespace pp_test
