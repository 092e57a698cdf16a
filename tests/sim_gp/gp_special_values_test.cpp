// GP interpreter: operand order of the non-commutative units and the special values (zero,
// negative zero, NaN, infinities) that differential tests lean on, one word per case (for a lookup,
// the words of its refining sequence).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

#include "gp_asm.h"

using namespace gpasm;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

/* Same bits, so that -0 differs from +0 and every NaN matches every NaN. */
bool same(float a, float b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

} // namespace

/* a, b, c in input register 0; the word stores one unit's result to output register 0.x. */
TEST(GpSpecialValues, OperandOrderAndSpecialValues)
{
    struct Case {
        const char *name;
        float a, b, c;
        std::function<void(WordBuilder &)> build;
        float want;
    };
    auto add = [](u32 op, bool na = false, bool nb = false) {
        return [=](WordBuilder &w) { w.add(1, op, LD0 + X, LD0 + Y, na, nb).store_out(0, 0, kStoreAdd1); };
    };
    auto add1 = [](u32 op, bool na = false) {
        return [=](WordBuilder &w) { w.add(0, op, LD0 + X, kSelUnused, na).store_out(0, 0, kStoreAdd0); };
    };
    auto csel = [](WordBuilder &w) {
        /* mul0: (value if false, condition), mul1: (value if true, unused). */
        w.mul(0, kMulCsel, LD0 + Z, LD0 + X).mul(1, kMulCsel, LD0 + Y, kSelUnused).store_out(0, 0, kStoreMul0);
    };
    const Case cases[] = {
        /* Comparisons: the first operand against the second, 1 or 0. */
        {"1 >= 3", 1, 3, 0, add(kAddSge), 0},
        {"3 >= 1", 3, 1, 0, add(kAddSge), 1},
        {"1 < 3", 1, 3, 0, add(kAddSlt), 1},
        {"3 < 1", 3, 1, 0, add(kAddSlt), 0},
        {"1 >= -3", 1, 3, 0, add(kAddSge, false, true), 1},
        {"-1 < -3", 1, 3, 0, add(kAddSlt, true, true), 0},
        {"-0 >= 0", 0, 0, 0, add(kAddSge, true, false), 1},
        {"NaN >= 1", kNaN, 1, 0, add(kAddSge), 0},
        {"NaN < 1", kNaN, 1, 0, add(kAddSlt), 0},
        {"1 < NaN", 1, kNaN, 0, add(kAddSlt), 0},
        /* Min and max with one NaN operand give the other operand. */
        {"min(NaN, 2)", kNaN, 2, 0, add(kAddMin), 2},
        {"max(2, NaN)", 2, kNaN, 0, add(kAddMax), 2},
        {"max(x, -x) of -3", -3, 0, 0, [](WordBuilder &w) { w.add(0, kAddMax, LD0 + X, LD0 + X, false, true).store_out(0, 0, kStoreAdd0); }, 3},
        /* One-operand adder functions. */
        {"floor(-0.5)", -0.5f, 0, 0, add1(kAddFloor), -1},
        {"floor(-(-2.5))", -2.5f, 0, 0, add1(kAddFloor, true), 2},
        {"sign(NaN)", kNaN, 0, 0, add1(kAddSign), 0},
        {"sign(-0)", -0.0f, 0, 0, add1(kAddSign), 0},
        /* A move through an adder adds a negated select 22 (-0): -0 stays -0. */
        {"adder move of -0", -0.0f, 0, 0, [](WordBuilder &w) { w.add_mov(0, LD0 + X).store_out(0, 0, kStoreAdd0); }, -0.0f},
        {"adder sum -0 + -0", -0.0f, -0.0f, 0, add(kAddAdd), -0.0f},
        /* A multiplier's negate bit negates the product; a move is a product with select 22 (1). */
        {"-(2 * 3)", 2, 3, 0, [](WordBuilder &w) { w.mul(0, kMulMul, LD0 + X, LD0 + Y, true).store_out(0, 0, kStoreMul0); }, -6},
        {"multiplier move of -0", -0.0f, 0, 0, [](WordBuilder &w) { w.mul_mov(1, LD0 + X).store_out(0, 0, kStoreMul1); }, -0.0f},
        {"negated multiplier move of NaN", kNaN, 0, 0, [](WordBuilder &w) { w.mul_mov(1, LD0 + X, true).store_out(0, 0, kStoreMul1); }, kNaN},
        /* Conditional select: any non-zero condition, NaN included, picks the true value. */
        {"csel NaN", kNaN, 7, 9, csel, 7},
        {"csel -0", -0.0f, 7, 9, csel, 9},
        {"csel -1", -1, 7, 9, csel, 7},
    };
    for (const Case &c : cases) {
        WordBuilder w;
        w.load0_input(0);
        c.build(w);
        Program p;
        p << w;
        Regs regs;
        regs.set_input(0, 0, c.a, c.b, c.c);
        Result r = run(p, regs);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_TRUE(same(c.want, regs.out(0, 0, 0))) << c.name << ": got " << regs.out(0, 0, 0) << ", want " << c.want;
    }
}

/* Lookup functions at their poles, read as the compiler reads them: refined by the multiply-add
 * of the next word. */
TEST(GpSpecialValues, LookupFunctionsAtTheirPoles)
{
    struct Case {
        const char *name;
        u32 op;
        float x, want;
    };
    const Case cases[] = {
        {"rcp(-0)", kLutRcp, -0.0f, -kInf},
        {"rcp(inf)", kLutRcp, kInf, 0},
        {"rcc(-0)", kLutRcc, -0.0f, -FLT_MAX},
        {"rcc(0)", kLutRcc, 0, FLT_MAX},
        {"rsq(0)", kLutRsq, 0, kInf},
        {"rsq(-1)", kLutRsq, -1, kNaN},
        {"rsq(4)", kLutRsq, 4, 0.5f},
        {"lg2(0)", kLutLg2, 0, -kInf},
        {"lg2(-1)", kLutLg2, -1, kNaN},
    };
    for (const Case &c : cases) {
        Regs regs;
        regs.set_input(0, 0, c.x);
        Result r = run(lookup_sequence(c.op), regs);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_TRUE(same(c.want, regs.out(0, 0, 0))) << c.name << ": got " << regs.out(0, 0, 0) << ", want " << c.want;
    }
}

/* The conditional jump tests the misc result of its own word against 0: -0 falls through, NaN
 * and negative values jump. */
TEST(GpSpecialValues, ConditionalJumpTestsAgainstZero)
{
    struct Case {
        float cond;
        bool taken;
    };
    const Case cases[] = {{0.0f, false}, {-0.0f, false}, {kNaN, true}, {-1.0f, true}, {1e-30f, true}};
    for (const Case &c : cases) {
        Program p;
        p << WordBuilder().load0_input(0).misc(kMiscMov, LD0 + X).branch(kBranchJmpCond, 2);
        p << WordBuilder().lut(kLutOutput0, kSelUnused).store_out(0, 1, kStoreLut); /* fall-through path */
        p << WordBuilder().lut(kLutOutput1, kSelUnused).store_out(0, 2, kStoreLut);
        Regs regs;
        regs.set_input(0, 0, c.cond);
        Result r = run(p, regs);
        ASSERT_TRUE(r.ok) << r.error;
        bool fell_through = (regs.written[0] >> (1 * 4)) & 1u;
        EXPECT_EQ(!c.taken, fell_through) << "condition " << c.cond;
        EXPECT_EQ(1.0f, regs.out(0, 2, 0));
    }
}
