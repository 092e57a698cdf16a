// The interpreter's units on one-word programs assembled field by field.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim/pp/pp_interp.h"
#include "sim/pp/pp_run.h"
#include "pp_asm.h"

namespace {

using namespace vora_sim::pp;
using namespace pp_asm;

// Checks the arithmetic, lookup, load, store and varying units by running short hand-assembled
// programs and comparing the final r0 with values worked out by hand. Simple cases go straight to
// the Interpreter through run(), which serves instruction words from a vector and supplies only a
// fragment position. Cases that need uniforms, a stack, varyings or a point coordinate go through
// run_env() and vora_sim_pp_run_program on a quad, of which lane 0 is examined. Operands mostly
// come from constants embedded in the word, read as r12 and r13, so a case carries its own input.
std::vector<float> run(const std::vector<u32> &words)
{
    Interpreter interp([&words](u32 address, u32 *dst, u32 count) {
        // The address is in bytes and count in words. A fetch that runs past the program fails
        // instead of reading beyond the vector.
        if (address / 4u + count > words.size()) return false;
        std::memcpy(dst, &words[address / 4u], count * 4u);
        return true;
    });
    FragmentInput in;
    // Distinct values for x and y, so that the position case can tell the two apart; it expects
    // 3.5 and 7.5 back.
    in.position[0] = 3.5f;
    in.position[1] = 7.5f;
    FragmentResult out;
    std::string error;
    // A non-fatal check, since the fatal kind cannot be used in a function that returns a value.
    // After a failure the colour is still returned and the caller's comparison goes on.
    EXPECT_TRUE(interp.run(0, words[0] & 0x1Fu, in, &out, &error)) << error;
    return std::vector<float>(out.color, out.color + 4);
}

TEST(PpUnits, OperationsAndOutputModes)
{
    struct Case {
        const char *name;
        // Raw fields are {value, bit width} pairs, in the order in which they are packed. A
        // component is numbered register * 4 + component, so 12 * 4 + 1 is r12.y. A write mask of
        // 0 keeps a result out of the registers: in the case where the adder reads the multiplier
        // directly, the square reaches it only through that path, giving 2 * 2 + 2 = 6 for the
        // second component.
        std::vector<u32> words;
        // All four components of r0, including those the program does not write, which are
        // expected to be 0. In the minimum case swizzle 0x00 repeats r12.x, so the second operand
        // is -|2| = -2 everywhere and wins against each component.
        std::vector<float> expected;
    } cases[] = {
        {"mul4 saturated square",
         assemble({{Unit::Mul4, join({vec(12), vec(12), {{0, 4}, {0xF, 4}, {1, 2}, {0, 5}}})}}, {kTwo, kHalf, kMinusOne, kQuarter}),
         {1.0f, 0.25f, 1.0f, 0.0625f}},
        {"mul4 min with negated absolute operand",
         assemble({{Unit::Mul4, join({vec(12), vec(12, 0x00, true, true), {{0, 4}, {0xF, 4}, {0, 2}, {16, 5}}})}},
                  {kTwo, kHalf, kMinusOne, kQuarter}),
         {-2.0f, -2.0f, -2.0f, -2.0f}},
        {"add4 hadd4 replicated",
         assemble({{Unit::Add4, join({vec(12), vec(0), {{0, 4}, {0xF, 4}, {0, 2}, {17, 5}, {0, 1}}})}}, {kOne, kTwo, kHalf, kQuarter}),
         {3.75f, 3.75f, 3.75f, 3.75f}},
        {"add4 reads the multiplier directly",
         assemble({{Unit::Mul4, join({vec(12), vec(12), {{0, 4}, {0, 4}, {0, 2}, {0, 5}}})},
                   {Unit::Add4, join({vec(0), vec(12), {{0, 4}, {0xF, 4}, {0, 2}, {0, 5}, {1, 1}}})}},
                  {kOne, kTwo, kHalf, kQuarter}),
         {2.0f, 6.0f, 0.75f, 0.3125f}},
        {"add1 floor into r0.y, scalar multiplier feeding it",
         assemble({{Unit::Mul1, {{12 * 4 + 1, 6}, {0, 1}, {0, 1}, {12 * 4 + 3, 6}, {0, 1}, {0, 1}, {0, 6}, {0, 1}, {0, 2}, {0, 5}}},
                   {Unit::Add1, {{0, 6}, {0, 1}, {0, 1}, {0, 8}, {1, 6}, {1, 1}, {0, 2}, {12, 5}, {1, 1}}}},
                  {kOne, kFour, kHalf, kHalf}),
         {0.0f, 2.0f, 0.0f, 0.0f}},
        {"lut reciprocal",
         assemble({{Unit::Lut, {{0, 2}, {0, 4}, {0, 8}, {0, 1}, {0, 1}, {12 * 4 + 0, 6}, {0, 2}, {0, 6}}}}, {kFour}),
         {0.25f, 0.0f, 0.0f, 0.0f}},
        {"lut vector by scalar",
         assemble({{Unit::Lut, {{3, 2}, {0xE4, 8}, {13, 4}, {0, 1}, {1, 1}, {12 * 4 + 1, 6}, {0xF, 4}, {0, 4}}}}, {kOne, kTwo},
                  {kOne, kHalf, kQuarter, kMinusOne}),
         {-2.0f, -1.0f, -0.5f, 2.0f}},
        {"store moves a whole register",
         assemble({{Unit::Store, {{0, 4}, {13 * 4, 6}, {2, 2}, {0, 6}, {0, 6}, {0, 1}, {0, 16}}}}, {}, {kOne, kTwo, kHalf, kQuarter}),
         {1.0f, 2.0f, 0.5f, 0.25f}},
        {"varying unit position",
         assemble({{Unit::Var, {{11, 5}, {0, 2}, {0, 2}, {0, 1}, {15, 4}, {0, 1}, {0, 1}, {0, 8}, {0xF0, 8}, {0, 2}}}}, {}),
         {3.5f, 7.5f, 0.0f, 1.0f}},
        {"vector adder extended swizzle",
         assemble({{Unit::Add4, {{12, 4}, {0, 8}, {0, 1}, {1, 1}, {3, 3}, {2, 3}, {1, 3}, {0, 3}, {0, 2},
                                  {0, 4}, {0xF, 4}, {0, 2}, {22, 5}, {0, 1}}}},
                  {kOne, kTwo, kHalf, kQuarter}),
         {-0.25f, -0.5f, -2.0f, -1.0f}},
    };
    // Exact comparison works because the expected results are sums of a few powers of two, which a
    // float holds without rounding.
    for (const Case &c : cases) EXPECT_EQ(c.expected, run(c.words)) << c.name;
}

} // namespace

namespace {

/* Runs `words` on a quad whose lane 0 has the given varyings, with 16 uniforms 0.5 * i and a
 * stack of four rows whose pointer starts at row 2; returns lane 0's r0. */
std::vector<float> run_env(const std::vector<u32> &words, const std::vector<float> &varyings = {}, u32 uniform_count = 16)
{
    // Static, because the run stores only a pointer to the array. Row n starts at element 4 * n,
    // so row 1 reads 2, 2.5, 3, 3.5.
    static const float uniforms[16] = {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6.5f, 7, 7.5f};
    PpProgramRun run;
    run.words = words.data();
    run.word_count = words.size();
    run.env.uniforms = uniforms;
    // A count below 16 hides the tail of the array without changing it. With 14, row 3 still
    // yields elements 12 and 13, while 14 and 15 count as absent.
    run.env.uniform_count = uniform_count;
    run.env.stack_rows = 4;
    // Starting in the middle leaves room on both sides: offset -1 reaches row 1 and offset 1
    // reaches row 3, both inside the four rows.
    run.env.stack_pointer = 2;
    // Varyings are filled as a flat list of components, two to a pair, so pair 1 is elements 2 and
    // 3. The list must not be longer than the lane's array, as nothing checks it here. Components
    // left out keep their initial value.
    for (size_t i = 0; i < varyings.size(); ++i) run.quad.lane[0].varyings[i] = varyings[i];
    run.quad.lane[0].point_coord[0] = 0.25f;
    run.quad.lane[0].point_coord[1] = 0.75f;
    PpProgramResult result;
    // Non-fatal, so a program that fails still yields a colour; a case that expects failure has to
    // call the runner itself.
    EXPECT_TRUE(vora_sim_pp_run_program(run, &result)) << result.error;
    return std::vector<float>(result.quad.lane[0].color, result.quad.lane[0].color + 4);
}

// Move through the vector multiplier; the second operand is a filler. Swizzle 0xE4 keeps the
// component order, two bits each from the low end: 0, 1, 2, 3. Moving from r15 picks up what a
// load in the same word fetched, which is how the load cases bring their result into r0.
Fields mov4(u32 from, u32 to = 0, u32 mask = 0xF, u32 swizzle = 0xE4) { return vec_alu(31, vec(from, swizzle), vec(0), to, mask); }

// A word with no units, put first where the word under test must not be the program's first.
const Word kPad = word({});

// Covers the units that need surroundings: uniforms, stack, indexed registers, varyings and the
// two-step arctangent. Several cases spread over words, the first filling r1 and later ones
// storing or loading it, so the order of the words matters.
TEST(PpUnits, LoadsStoresVaryingsAndLookups)
{
    const float pi = 3.14159265358979f;
    struct Case {
        const char *name;
        // Store offsets are 16-bit patterns: 0xFFFF is -1, so with the pointer at 2 the stack case
        // writes row 1, and the load at -1 reads it back. The relative case meets at one address
        // from two sides: the store uses r1.w + 1 = 4 + 1 and the load r1.x + 4 = 1 + 4, both 5.
        // An indexed register access adds the index to the component number, so index 3 on r0.x
        // writes r0.w.
        std::vector<u32> words;
        // Empty for cases that take their input from constants or uniforms. In the indexed cases
        // each element equals its own position, so the result names the pair that was read: base 3
        // plus 1 is pair 4, elements 8 and 9, and base 3 minus 1 is pair 2, elements 4 and 5.
        std::vector<float> varyings;
        // The lea case yields (2 + 1) * 4 = 12, an address counted in components. The cube case
        // has its largest component in z, so for (0, 0.5, 2) the coordinates are (0 / 2 + 1) / 2 =
        // 0.5 and (-0.5 / 2 + 1) / 2 = 0.375, followed by the magnitude 2 and face 4. The select
        // case takes r12 where r12 > r13 and r13 elsewhere, so 2 against 3 gives 3.
        std::vector<float> expected;
    } cases[] = {
        {"uniform row", program({word({{Unit::Load, load(0, 2, 1)}, {Unit::Mul4, mov4(15)}})}), {}, {2, 2.5f, 3, 3.5f}},
        /* (offset 1 + index 2) * 2: components 6 and 7; the index reads an embedded constant, so a pad word leads. */
        {"indexed uniform pair", program({kPad, word({{Unit::Load, load(0, 1, 1, 12 * 4)}, {Unit::Mul4, mov4(15)}}, {kTwo})}), {},
         {3, 3.5f, 0, 0}},
        /* The load unit reads entry 2 of block 1 as the word carries it, as every unit does. */
        {"index from block 1 entry 2",
         program({kPad, word({{Unit::Load, load(0, 1, 1, 13 * 4 + 2)}, {Unit::Mul4, mov4(15)}}, {}, {kFive, kFive, kTwo})}), {},
         {3, 3.5f, 0, 0}},
        {"stack store and load",
         program({word({{Unit::Mul4, mov4(12, 1)}}, {kOne, kTwo, kThree, kFour}),
                  word({{Unit::Store, store(3, 1 * 4, 2, 0, 0, false, 0xFFFF)}}),
                  word({{Unit::Load, load(3, 2, -1)}, {Unit::Mul4, mov4(15)}})}),
         {}, {1, 2, 3, 4}},
        {"relative store and load of one component",
         program({word({{Unit::Mul4, mov4(12, 1)}}, {kOne, kTwo, kThree, kFour}),
                  word({{Unit::Store, store(2, 1 * 4 + 2, 0, 1 * 4 + 3, 0, false, 1)}}),
                  word({{Unit::Load, load(2, 0, 4, -1, 1 * 4 + 0)}, {Unit::Mul4, mov4(15)}})}),
         {}, {3, 0, 0, 0}},
        {"one component to one component", program({word({{Unit::Store, store(1, 0, 0, 12 * 4 + 1, 0, false, 2)}}, {kOne, kFive})}), {},
         {0, 0, 5, 0}},
        {"sub-register store at an index", program({word({{Unit::Store, store(1, 0, 0, 12 * 4 + 1, 12 * 4, true, 0)}}, {kThree, kFive})}),
         {}, {0, 0, 0, 5}},
        {"sub-register load at an index",
         program({word({{Unit::Mul4, mov4(12, 1)}}, {kOne, kTwo, kThree, kFour}),
                  word({{Unit::Store, store(5, 1 * 4, 0, 0, 12 * 4, true, 0)}}, {kTwo})}),
         {}, {3, 0, 0, 0}},
        {"lea", program({word({{Unit::Store, store(6, 0, 2, 0, 0, false, 1)}})}), {}, {12, 0, 0, 0}},
        {"varying pair", program({word({{Unit::Var, var(0, 1, 0, 15, 1 << 2, 0, 0x3)}})}), {9, 9, 5, 6}, {5, 6, 0, 0}},
        /* A run-time index is operand 0 and takes its sign modifiers: base 3, plus or minus r12.x. */
        {"varying pair at an index", program({kPad, word({{Unit::Var, var(0, 1, 0, 12, 3 << 2, 0, 0x3)}}, {kOne})}),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {8, 9, 0, 0}},
        {"varying pair at a negated index",
         program({kPad, word({{Unit::Var, var(0, 1, 0, 12, 3 << 2, 0, 0x3, 0, true)}}, {kOne})}), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {4, 5, 0, 0}},
        {"varying pair at an absolute index",
         program({kPad, word({{Unit::Var, var(0, 1, 0, 12, 3 << 2, 0, 0x3, 0, false, true)}}, {kMinusOne})}),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {8, 9, 0, 0}},
        {"varying pair at a negated absolute index",
         program({kPad, word({{Unit::Var, var(0, 1, 0, 12, 3 << 2, 0, 0x3, 0, true, true)}}, {kMinusOne})}),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {4, 5, 0, 0}},
        {"varying divided by z", program({word({{Unit::Var, var(2, 3, 0, 15, 0, 0, 0xF)}})}), {2, 4, 2, 3}, {1, 2, 1, 1.5f}},
        {"cube transform", program({kPad, word({{Unit::Var, var(9, 0, 0, 12, 0xE4, 0, 0xF)}}, {kZero, kHalf, kTwo, kOne})}), {},
         {0.5f, 0.375f, 2, 4}},
        {"point coordinate", program({word({{Unit::Var, var(12, 0, 0, 15, 0, 0, 0xF)}})}), {}, {0.25f, 0.75f, 0, 1}},
        {"norm3", program({kPad, word({{Unit::Var, var(10, 0, 1, 13, 0xE4, 0, 0xF)}}, {}, {kThree, kFour, kZero, kFive})}), {},
         {0.6f, 0.8f, 0, 5}},
        {"register load", program({word({{Unit::Mul4, mov4(12, 1)}}, {kOne, kTwo, kThree, kFour}),
                                   word({{Unit::Load, load(4, 2, 1)}, {Unit::Mul4, mov4(15)}})}),
         {}, {1, 2, 3, 4}},
        {"clamped reciprocal of zero", program({word({{Unit::Lut, lut_fn(1, 12 * 4, 0)}}, {kZero})}), {}, {FLT_MAX, 0, 0, 0}},
        {"sine in turns", program({word({{Unit::Lut, lut_fn(6, 12 * 4, 0)}}, {kQuarter})}), {}, {1, 0, 0, 0}},
        /* atan2(1, -1) = 3 pi / 4 through the two steps, with it1.x * it1.y in between. */
        {"two-argument arctangent",
         program({word({{Unit::Lut, {{1, 2}, {9, 4}, {0, 1}, {0, 1}, {12 * 4 + 1, 6}, {0, 1}, {0, 1}, {12 * 4, 6}, {0x7, 4}, {1, 4}}}},
                       {kOne, kMinusOne}),
                  word({{Unit::Mul1, sca_alu(0, sca(4), sca(5), 4)}}),
                  word({{Unit::Lut, {{2, 2}, {0xE4, 8}, {1, 4}, {0, 8}, {0, 2}, {0, 6}}}})}),
         {}, {3 * pi / 4, 0, 0, 0}},
        {"one-argument arctangent",
         program({word({{Unit::Lut, {{1, 2}, {8, 4}, {0, 8}, {0, 1}, {0, 1}, {12 * 4, 6}, {0x7, 4}, {1, 4}}}}, {kOne}),
                  word({{Unit::Lut, {{2, 2}, {0xE4, 8}, {1, 4}, {0, 8}, {0, 2}, {0, 6}}}})}),
         {}, {pi / 4, 0, 0, 0}},
        {"vector select on the vector multiplier",
         program({word({{Unit::Mul4, vec_alu(13, vec(12), vec(13), 0, 0)}, {Unit::Add4, vec_add(19, vec(12), vec(13), 0, 0xF)}},
                       {kOne, kZero, kFive, kTwo}, {kZero, kOne, kFour, kThree})}),
         {}, {1, 1, 5, 3}},
    };
    for (const Case &c : cases) {
        std::vector<float> got = run_env(c.words, c.varyings);
        ASSERT_EQ(4u, got.size()) << c.name;
        // The tolerance grows with the expected value: about 1e-6 near 0, but some 3.4e32 for
        // FLT_MAX. An infinite result still fails there, because its distance from FLT_MAX is
        // infinite, so the clamp is really tested.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.expected[i], got[i], 1e-6 * (1 + std::fabs(c.expected[i]))) << c.name << " component " << i;
    }
    /* Without block 1 there is no entry 2 to read, in the first stage as elsewhere. */
    {
        // The index names r13.z, while the word embeds constants for r12 alone. The pad word keeps
        // this the same program shape as the working case above, so the absent block is what
        // differs.
        const std::vector<u32> words = program({kPad, word({{Unit::Load, load(0, 1, 1, 13 * 4 + 2)}, {Unit::Mul4, mov4(15)}}, {kTwo})});
        // Runs directly instead of through run_env, which reports a failed run as a test failure.
        // No uniforms are set up, as the message checked below concerns the constant block.
        PpProgramRun run;
        run.words = words.data();
        run.word_count = words.size();
        PpProgramResult result;
        EXPECT_FALSE(vora_sim_pp_run_program(run, &result));
        EXPECT_NE(std::string::npos, result.error.find("reads constant block 1, which the instruction does not carry")) << result.error;
    }
    /* A row load past the last of 14 uniforms reads 0 there. */
    EXPECT_EQ((std::vector<float>{6, 6.5f, 0, 0}), run_env(program({word({{Unit::Load, load(0, 2, 3)}, {Unit::Mul4, mov4(15)}})}), {}, 14));
}

} // namespace
