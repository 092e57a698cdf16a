// GP instruction words: the encodings the compiler's emitter must produce decode to the fields
// they stand for, every bit belongs to exactly one field, and the disassembler names them.
#include <gtest/gtest.h>

#include <random>

#include "sim/gp/gp_disasm.h"
#include "sim/gp/gp_isa.h"

using namespace vora_sim::gp;

namespace {

const u32 kEmpty[4] = {0xAD4AD6B5u, 0x038002B5u, 0x0007FF80u, 0x000AD500u};

Word decoded(const u32 bits[4])
{
    Word w;
    decode_word(bits, &w);
    return w;
}

} // namespace

TEST(GpIsa, EmptyWordIsTheDefaultEncoding)
{
    u32 bits[4];
    encode_word(empty_word(), bits);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bits[i], kEmpty[i]) << "word " << i;

    Word w = decoded(kEmpty);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(w.mul_inputs[k][i], 21u);
            EXPECT_EQ(w.add_inputs[k][i], 21u);
        }
    EXPECT_EQ(w.lut_input, 21u);
    EXPECT_EQ(w.misc_input, 21u);
    EXPECT_EQ(w.address_register_select, 7u);
    for (u32 s : w.out_selects) EXPECT_EQ(s, 7u);
    EXPECT_EQ(w.misc_op, 2u);
    EXPECT_EQ(w.lut_op, 0u);
    EXPECT_EQ(w.branch_op, 0u);
    EXPECT_EQ(w.input_indices[0], 0u);
    EXPECT_EQ(disassemble_word(w, 0), "word 0:\n  (empty)\n");
}

/* Literal encodings written as the empty word plus the bits of one field. */
TEST(GpIsa, FieldsDecodeFromTheirBitPositions)
{
    {   /* attribute 3 in load unit 0: bits 58-62 = 19 */
        u32 b[4] = {kEmpty[0], kEmpty[1] | (19u << 26), kEmpty[2], kEmpty[3]};
        Word w = decoded(b);
        EXPECT_EQ(w.input_indices[0], 19u);
        EXPECT_EQ(w.input_indices[1], 0u);
        EXPECT_NE(disassemble_word(w, 0).find("  load0   input r3\n"), std::string::npos);
    }
    {   /* work register 5 stored by store unit 1: bits 95-99 = 5 */
        u32 b[4] = {kEmpty[0], kEmpty[1], kEmpty[2] | 0x80000000u, kEmpty[3] | 0x2u};
        Word w = decoded(b);
        EXPECT_EQ(w.out_register_selects[1], 5u);
        EXPECT_EQ(w.out_register_selects[0], 0u);
    }
    {   /* output register 2 by store unit 0: bits 90-94 = 18 */
        u32 b[4] = {kEmpty[0], kEmpty[1], kEmpty[2] | (18u << 26), kEmpty[3]};
        Word w = decoded(b);
        EXPECT_EQ(w.out_register_selects[0], 18u);
        EXPECT_EQ(w.out_register_selects[1], 0u);
    }
    {   /* negated product of multiplier 0: bit 20 */
        u32 b[4] = {kEmpty[0] | (1u << 20), kEmpty[1], kEmpty[2], kEmpty[3]};
        Word w = decoded(b);
        EXPECT_EQ(w.mul_input0_negates[0], 1u);
        EXPECT_EQ(w.mul_input0_negates[1], 0u);
    }
}

TEST(GpIsa, BranchTargets)
{
    struct Case {
        u32 address; /* bits 120-127 */
        u32 bank;    /* bits 69-70 */
        bool absolute_ok;
        u32 absolute;
        s32 relative;
    };
    const Case cases[] = {
        {10, 3, true, 10, 0x30A - 1024}, /* absolute jump to 10 */
        {44, 1, true, 300, 300},         /* absolute jump to 300 */
        {0xFE, 3, true, 254, -2},        /* relative jump back by 2 */
        {0, 2, true, 512, 512 - 1024},
        {5, 0, false, 0, 5},             /* bank 0: no absolute target */
    };
    for (const Case &c : cases) {
        u32 b[4] = {kEmpty[0], kEmpty[1], kEmpty[2] | (c.bank << 5), kEmpty[3] | (c.address << 24)};
        Word w = decoded(b);
        EXPECT_EQ(w.branch_address, c.address);
        EXPECT_EQ(w.ram_rom_select, c.bank);
        u32 t = 0;
        EXPECT_EQ(absolute_branch_target(w, &t), c.absolute_ok) << c.address << "/" << c.bank;
        if (c.absolute_ok) {
            EXPECT_EQ(t, c.absolute);
        }
        EXPECT_EQ(relative_branch_offset(w), c.relative) << c.address << "/" << c.bank;
    }
}

/* Every one of the 128 bits lands in one field and comes back: decoding then encoding is the
 * identity on any word. */
TEST(GpIsa, DecodeEncodeRoundTrip)
{
    std::mt19937 rng(7);
    for (int n = 0; n < 2000; ++n) {
        u32 in[4] = {static_cast<u32>(rng()), static_cast<u32>(rng()), static_cast<u32>(rng()), static_cast<u32>(rng())};
        u32 out[4];
        encode_word(decoded(in), out);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(out[i], in[i]) << "word " << i;
    }
    for (int bit = 0; bit < 128; ++bit) {
        u32 in[4] = {0, 0, 0, 0};
        in[bit / 32] = 1u << (bit % 32);
        Word w = decoded(in);
        u32 out[4];
        encode_word(w, out);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(out[i], in[i]) << "bit " << bit;
    }
}

TEST(GpIsa, DisassemblyHasOneLinePerUnit)
{
    Word w = empty_word();
    w.input_indices[0] = 16;
    w.constant_register_index = 2;
    w.mul_op = kMulExpWrap;
    w.mul_inputs[0][0] = w.mul_inputs[0][1] = 3;
    w.mul_inputs[1][0] = 2;
    w.mul_inputs[1][1] = 14;
    w.add_op = kAddAdd;
    w.add_inputs[0][0] = 16;
    w.add_inputs[0][1] = 22;
    w.add_input_negates[0][1] = 1;
    w.lut_op = kLutRcp;
    w.lut_input = 3;
    w.misc_op = kMiscClamp;
    w.misc_input = 26;
    w.out_register_selects[0] = 18;
    w.out_selects[0] = 1;
    w.out_selects[1] = 3;
    w.branch_op = kBranchJmp;
    w.branch_address = 44;
    w.ram_rom_select = 1;
    EXPECT_EQ(disassemble_word(w, 7),
              "word 7:\n"
              "  load0   input r0\n"
              "  loadc   const r2\n"
              "  mul0    MUL_EXPWRAP ld0.w, ld0.w\n"
              "  mul1    MUL_EXPWRAP ld0.z, c.z\n"
              "  add0    ADD add0@-1, -0\n"
              "  lut     RCP ld0.w\n"
              "  misc    CLAMP mul0@-2\n"
              "  store0  out r2.xy = add1, mul1\n"
              "  branch  JMP 300\n");

    u32 prog[9] = {kEmpty[0], kEmpty[1], kEmpty[2], kEmpty[3], kEmpty[0], kEmpty[1], kEmpty[2], kEmpty[3], 0};
    EXPECT_EQ(disassemble_program(prog, 8), "word 0:\n  (empty)\nword 1:\n  (empty)\n");
    EXPECT_NE(disassemble_program(prog, 9).find("error: 1 trailing"), std::string::npos);
}
