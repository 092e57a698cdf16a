// PP interpreter: operand order of comparisons, output modes and special values (zero, negative
// zero, NaN, infinities) on one-word programs assembled field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sim/pp/pp_interp.h"
#include "pp_asm.h"

namespace {

using namespace vora_sim::pp;
using namespace pp_asm;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
constexpr u16 kHalfNaN = 0x7E00, kMinusZero = 0x8000, kMinusQuarter = 0xB400, kMinusTwo = 0xC000,
              kMinusOneAndHalf = 0xBE00, kOneAndThreeQuarters = 0x3F00, kEight = 0x4800;

/* Runs the program on one fragment; r0 at the end. */
std::vector<float> run(const std::vector<u32> &words)
{
    Interpreter interp([&words](u32 address, u32 *dst, u32 count) {
        if (address / 4u + count > words.size()) return false;
        std::memcpy(dst, &words[address / 4u], count * 4u);
        return true;
    });
    FragmentInput in;
    FragmentResult out;
    std::string error;
    EXPECT_TRUE(interp.run(0, words[0] & 0x1Fu, in, &out, &error)) << error;
    return std::vector<float>(out.color, out.color + 4);
}

/* Same bits, so that -0 differs from +0 and every NaN matches every NaN. */
bool same(float a, float b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

/* Vector multiplier or adder `op`(r12, r13) into r0. */
std::vector<u32> vec_op(bool adder, u32 op, const std::vector<u16> &a, const std::vector<u16> &b, u32 mode = 0)
{
    Fields f = adder ? vec_add(op, vec(12), vec(13), 0, 0xF, mode) : vec_alu(op, vec(12), vec(13), 0, 0xF, mode);
    return assemble({{adder ? Unit::Add4 : Unit::Mul4, f}}, a, b);
}

/* Lookup function `func` of each component of r12, one word per component, into r0. */
std::vector<u32> lut_each(u32 func, const std::vector<u16> &a)
{
    std::vector<Word> words;
    for (u32 i = 0; i < 4; ++i) words.push_back(word({{Unit::Lut, lut_fn(func, 12 * 4 + i, i)}}, a));
    return program(words);
}

} // namespace

TEST(PpSpecialValues, ComparisonsModesAndPoles)
{
    const std::vector<u16> a = {kOne, kThree, kHalfNaN, kZero};
    const std::vector<u16> b = {kThree, kOne, kOne, kMinusZero};
    struct Case {
        const char *name;
        std::vector<u32> words;
        std::vector<float> expected;
    } cases[] = {
        /* Comparisons compare operand 0 against operand 1 and give 1 or 0. */
        {"mul4 cmpgt", vec_op(false, 13, a, b), {0, 1, 0, 0}},
        {"mul4 cmpge", vec_op(false, 14, a, b), {0, 1, 0, 1}},
        {"mul4 cmpne", vec_op(false, 12, a, b), {1, 1, 1, 0}},
        {"add4 cmpgt", vec_op(true, 9, a, b), {0, 1, 0, 0}},
        {"add4 cmpge", vec_op(true, 10, a, b), {0, 1, 0, 1}},
        {"add4 cmpeq", vec_op(true, 11, a, b), {0, 0, 0, 1}},
        {"mul1 cmpgt into r0.x",
         assemble({{Unit::Mul1, sca_alu(13, sca(12 * 4 + 1), sca(12 * 4 + 0), 0)}}, a), {1, 0, 0, 0}},
        {"add1 cmpge against a negated operand into r0.y",
         assemble({{Unit::Add1, sca_add(10, sca(12 * 4 + 3), sca(12 * 4 + 0, false, true), 1)}}, a), {0, 1, 0, 0}},
        /* Logic on truth values: not(0), not(-0), not(2), not(NaN). */
        {"mul4 not", vec_op(false, 8, {kZero, kMinusZero, kTwo, kHalfNaN}, {}), {1, 1, 0, 0}},
        /* Min and max with one NaN operand give the other operand. */
        {"mul4 min", vec_op(false, 16, {kHalfNaN, kOne, kTwo, kMinusOne}, {kOne, kHalfNaN, kOne, kZero}), {1, 1, 1, -1}},
        {"add4 max", vec_op(true, 15, {kHalfNaN, kOne, kTwo, kMinusOne}, {kOne, kHalfNaN, kOne, kMinusTwo}), {1, 1, 2, -1}},
        /* Scaled forms scale the sum or product. */
        {"mul4 mul_d2", vec_op(false, 7, {kOne, kThree, kMinusTwo, kZero}, {kTwo, kTwo, kThree, kFive}), {1, 3, -3, 0}},
        {"add4 add_x4", vec_op(true, 2, {kOne, kThree, kMinusTwo, kZero}, {kTwo, kTwo, kThree, kFive}), {12, 20, 4, 20}},
        /* One-operand adder functions. */
        {"add4 frac", vec_op(true, 4, {kMinusQuarter, kOneAndThreeQuarters, kMinusTwo, kZero}, {}), {0.75f, 0.75f, 0, 0}},
        {"add4 floor", vec_op(true, 12, {kMinusQuarter, kOneAndThreeQuarters, kMinusTwo, kMinusOneAndHalf}, {}), {-1, 1, -2, -2}},
        {"add4 ceil", vec_op(true, 13, {kMinusQuarter, kOneAndThreeQuarters, kMinusTwo, kMinusOneAndHalf}, {}),
         {-0.0f, 2, -2, -1}},
        /* Output modes: clamp to [0, 1] and to [0, inf) take NaN to 0; truncation goes toward 0. */
        {"mov clamp 0..1", vec_op(false, 31, {kHalfNaN, kMinusOne, kTwo, kHalf}, {}, 1), {0, 0, 1, 0.5f}},
        {"mov clamp 0..inf", vec_op(false, 31, {kHalfNaN, kMinusOne, kTwo, kHalf}, {}, 2), {0, 0, 2, 0.5f}},
        {"mov truncate", vec_op(false, 31, {kMinusOneAndHalf, kOneAndThreeQuarters, kMinusQuarter, kTwo}, {}, 3),
         {-1, 1, -0.0f, 2}},
        /* The lookup functions at their poles: rcp, rcc, sqrt, rsq, exp (2^x), log (log2). */
        {"rcp", lut_each(0, {kZero, kMinusZero, kFour, kMinusTwo}), {kInf, -kInf, 0.25f, -0.5f}},
        {"sqrt", lut_each(2, {kZero, kMinusOne, kFour, kMinusZero}), {0, kNaN, 2, -0.0f}},
        {"rsq", lut_each(3, {kZero, kMinusOne, kFour, kMinusZero}), {kInf, kNaN, 0.5f, -kInf}},
        {"exp", lut_each(4, {kThree, kMinusOne, kZero, kEight}), {8, 0.5f, 1, 256}},
        {"log", lut_each(5, {kEight, kZero, kMinusOne, kOne}), {3, -kInf, kNaN, 0}},
    };
    for (const auto &c : cases) {
        std::vector<float> got = run(c.words);
        ASSERT_EQ(4u, got.size()) << c.name;
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(same(c.expected[static_cast<size_t>(i)], got[static_cast<size_t>(i)]))
                << c.name << " component " << i << ": got " << got[static_cast<size_t>(i)] << ", want " << c.expected[static_cast<size_t>(i)];
    }
}

/* A conditional jump compares operand 0 against operand 1: `jmp if r12.x < r12.y`. */
TEST(PpSpecialValues, BranchComparesOperandZeroAgainstOperandOne)
{
    struct Case {
        u16 x, y;
        u32 cmp;
        bool taken;
    } cases[] = {
        {kOne, kThree, kCmpLt, true}, {kThree, kOne, kCmpLt, false}, {kOne, kThree, kCmpGe, false},
        {kThree, kOne, kCmpGe, true}, {kHalfNaN, kOne, kCmpNe, true}, {kHalfNaN, kOne, kCmpLe, false},
        {kMinusZero, kZero, kCmpEq, true},
    };
    for (const Case &c : cases) {
        Word jump = word({{Unit::Mul4, vec_alu(31, vec(12), vec(0), 0, 0xF)}, {Unit::Branch, branch(0, c.cmp, 12 * 4, 12 * 4 + 1)}},
                         {c.x, c.y});
        jump.jump_to = 2;
        Word fall = word({{Unit::Mul4, vec_alu(31, vec(12), vec(0), 0, 0xF)}}, {kFive, kFive, kFive, kFive});
        fall.eop = true;
        fall.stop = true;
        Word target = word({});
        target.eop = true;
        std::vector<float> got = run(assemble_program({jump, fall, target}));
        EXPECT_EQ(c.taken, got[0] != 5.0f) << "compare " << c.cmp << " of " << c.x << " and " << c.y;
    }
}
