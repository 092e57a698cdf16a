// GP interpreter: hand-assembled programs run over vertices, unit semantics, the reach and
// latency checks, and clean failures on unmodelled encodings and hostile programs.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>

#include "gp_asm.h"

using namespace gpasm;

namespace {

/* The vertex entry point's viewport transform of gl_Position, scheduled as the compiler's
 * patterns place it: P in input register 0, the viewport transform in constant registers 35
 * and 36, the clamp bounds of 1/w in constant register 0, gl_Position to output register 2.
 *   inv = clamp(1 / P.w, -1e10, 1e10)
 *   xyz = (P.z == P.w) ? (P.xy * V0.xy * inv, V0.z) : P.xyz * V0.xyz * inv
 *   gl_Position = (xyz + V1.xyz, inv) */
Program viewport_program()
{
    Program p;
    p << WordBuilder().load0_input(0).loadc(35)
             .mul(0, kMulMul, LD0 + X, C + X).mul(1, kMulMul, LD0 + Y, C + Y)           /* a, b */
             .add(0, kAddSge, LD0 + Z, LD0 + W).add(1, kAddSge, LD0 + W, LD0 + Z);      /* z >= w, w >= z */
    p << WordBuilder().load0_input(0).loadc(35)
             .mul(0, kMulExpWrap, LD0 + W, LD0 + W).mul(1, kMulExpWrap, LD0 + Z, C + Z) /* rcp start, c */
             .lut(kLutRcp, LD0 + W)
             .add(0, kAddMin, ADD0_1, ADD1_1).add(1, kAddMin, MUL0_1, MUL0_1)           /* eq, move a */
             .misc(kMiscMov, MUL1_1);                                                  /* move b */
    p << WordBuilder()
             .mul(0, kMulMulAdd, LUT_1, MUL0_1).mul(1, kMulMulAdd, LUT_1, LD0_1 + W)    /* 1 / P.w */
             .add_mov(0, ADD1_1).add_mov(1, MISC_1).misc(kMiscMov, MUL1_1);           /* a, b, c */
    p << WordBuilder().add_mov(0, ADD0_1).add_mov(1, ADD1_1).misc(kMiscMov, MISC_1)
             .mul(0, kMulMul, ADD0_2, kSelLutPrev);                                    /* eq */
    p << WordBuilder().loadc(0).misc(kMiscClamp, MUL0_2)                               /* inv */
             .add_mov(0, ADD0_1).add_mov(1, ADD1_1).mul(0, kMulMul, MISC_1, kSelLutPrev)
             .mul_mov(1, MUL0_1);
    p << WordBuilder().mul(0, kMulMul, ADD0_1, MISC_1).mul(1, kMulMul, ADD1_1, MISC_1) /* a * inv, b * inv */
             .add_mov(0, MUL0_1).add_mov(1, MUL1_1).misc(kMiscMov, MISC_1);
    p << WordBuilder().loadc(36).mul(0, kMulMul, ADD0_1, MISC_1).mul_mov(1, ADD1_1)   /* c * inv */
             .add(0, kAddAdd, MUL0_1, C + X).add(1, kAddAdd, MUL1_1, C + Y).misc(kMiscMov, MISC_1);
    p << WordBuilder().loadc(35).mul(0, kMulCsel, MUL0_1, MUL1_1).mul(1, kMulCsel, C + Z, kSelUnused)
             .add_mov(0, ADD0_1).add_mov(1, ADD1_1).misc(kMiscMov, MISC_1);
    p << WordBuilder().loadc(36).add(0, kAddAdd, MUL0_1, C + Z).add_mov(1, ADD0_1)
             .mul(1, kMulMul, ADD1_1, kSelLutPrev).misc(kMiscMov, MISC_1)
             .store_out(0, 2, kStoreAdd1, kStoreMul1).store_out(1, 2, kStoreAdd0, kStoreMisc);
    return p;
}

void viewport_registers(Regs &regs)
{
    regs.set_const(0, -1.0e10f, 1.0e10f);
    regs.set_const(35, 10, 20, 0.5f, 0);
    regs.set_const(36, 5, 6, 0.5f, 0);
    regs.set_input(0, 0, 2, 4, 1, 2);
    regs.set_input(1, 0, 3, 4, 2, 2); /* P.z == P.w */
}

Result run_one(const Program &p, Regs &regs) { return run(p, regs); }

} // namespace

TEST(GpInterp, ViewportTransformOfTheVertexEntryPoint)
{
    Program p = viewport_program();
    Regs regs(2);
    viewport_registers(regs);
    std::string error;
    ASSERT_TRUE(vora_sim_gp_run_program(p.words.data(), p.words.size(), regs.constants.data(), kConstantRegisters,
                                        regs.inputs.data(), 2, regs.outputs.data(), &error))
        << error;
    const float want[2][4] = {{15, 46, 0.75f, 0.5f}, {20, 46, 1.0f, 0.5f}};
    for (unsigned v = 0; v < 2; ++v)
        for (u32 c = 0; c < 4; ++c) EXPECT_EQ(regs.out(v, 2, c), want[v][c]) << "vertex " << v << " component " << c;
    EXPECT_EQ(regs.out(0, 0, 0), -99.0f); /* other outputs untouched */

    Result r = run(p, regs);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(regs.written[0], 0xF00u);
}

/* One-word programs: a, b, c in input register 0, the result stored from the unit. */
TEST(GpInterp, UnitArithmetic)
{
    struct Case {
        const char *name;
        float a, b, c;
        std::function<void(WordBuilder &)> build;
        float want;
    };
    auto add = [](u32 op, bool na, bool nb) {
        return [=](WordBuilder &w) { w.add(0, op, LD0 + X, op == kAddFloor || op == kAddSign ? kSelUnused : LD0 + Y, na, nb).store_out(0, 0, kStoreAdd0); };
    };
    const Case cases[] = {
        {"a - b", 5, 2, 0, add(kAddAdd, false, true), 3},
        {"floor(-a)", 1.5f, 0, 0, add(kAddFloor, true, false), -2},
        {"sign(-a)", 3, 0, 0, add(kAddSign, true, false), -1},
        {"sign(0)", 0, 0, 0, add(kAddSign, false, false), 0},
        {"a >= b", 2, 2, 0, add(kAddSge, false, false), 1},
        {"a < b", 2, 2, 0, add(kAddSlt, false, false), 0},
        {"min(a, -b)", 1, 3, 0, add(kAddMin, false, true), -3},
        {"max(a, b)", 1, 3, 0, add(kAddMax, false, false), 3},
        {"-(a * b)", 3, 4, 0, [](WordBuilder &w) { w.mul(1, kMulMul, LD0 + X, LD0 + Y, true).store_out(0, 0, kStoreMul1); }, -12},
        {"csel false", 0, 7, 9,
         [](WordBuilder &w) { w.mul(0, kMulCsel, LD0 + Y, LD0 + X, true).mul(1, kMulCsel, LD0 + Z, kSelUnused).store_out(0, 0, kStoreMul0); }, -7},
        {"csel true", 2, 7, 9,
         [](WordBuilder &w) { w.mul(0, kMulCsel, LD0 + Y, LD0 + X).mul(1, kMulCsel, LD0 + Z, kSelUnused).store_out(0, 0, kStoreMul0); }, 9},
        {"clamp high", 5, 0, 0, [](WordBuilder &w) { w.loadc(1).misc(kMiscClamp, LD0 + X).store_out(0, 0, kStoreMisc); }, 2},
        {"clamp low", -5, 0, 0, [](WordBuilder &w) { w.loadc(1).misc(kMiscClamp, LD0 + X).store_out(0, 0, kStoreMisc); }, -1},
        {"lut output 0", 5, 0, 0, [](WordBuilder &w) { w.lut(kLutOutput0, kSelUnused).store_out(0, 0, kStoreLut); }, 0},
        {"lut output 1", 5, 0, 0, [](WordBuilder &w) { w.lut(kLutOutput1, kSelUnused).store_out(0, 0, kStoreLut); }, 1},
    };
    for (const Case &c : cases) {
        WordBuilder w;
        w.load0_input(0);
        c.build(w);
        Program p;
        p << w;
        Regs regs;
        regs.set_input(0, 0, c.a, c.b, c.c);
        regs.set_const(1, -1, 2);
        Result r = run_one(p, regs);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(regs.out(0, 0, 0), c.want) << c.name;
    }
}

/* The reciprocal-like, exponential and logarithm sequences as the compiler's patterns lay them
 * out, the result read two words after the multiply-add. */
TEST(GpInterp, LookupSequences)
{
    struct Case {
        const char *name;
        u32 op;
        float x, want;
    };
    const Case cases[] = {
        {"rcp(4)", kLutRcp, 4, 0.25f},
        {"rcp(0)", kLutRcp, 0, INFINITY},
        {"rsq(4)", kLutRsq, 4, 0.5f},
        {"rcc(0)", kLutRcc, 0, FLT_MAX},
        {"rcc(-0)", kLutRcc, -0.0f, -FLT_MAX},
        {"exp2(3)", kLutEx2, 3, 8},
        {"exp2(-1)", kLutEx2, -1, 0.5f},
        {"log2(8)", kLutLg2, 8, 3},
        {"log2(0.25)", kLutLg2, 0.25f, -2},
    };
    for (const Case &c : cases) {
        Regs regs;
        regs.set_input(0, 0, c.x);
        Result r = run_one(lookup_sequence(c.op), regs);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(regs.out(0, 0, 0), c.want) << c.name;
    }
}

/* Only the multiply-add of the next word reads the approximation a reciprocal-like lookup gives:
 * any other reader (another unit of that word, or a store of the lookup's own word) is refused,
 * not served the exact function. Moves through the lookup unit stay readable. Word 0 turns input
 * 0.x (4) into a fixed-point value for EX2; word 1 runs the lookup with mul0's square beside it;
 * the reader is in word 2 or, for a store, in word 1. */
TEST(GpInterp, OnlyTheMultiplyAddReadsAnUnrefinedLookup)
{
    const auto finish = [](WordBuilder &w) { w.mul(0, kMulMulAdd, LUT_1, MUL0_1).mul(1, kMulMulAdd, LUT_1, LD0_1 + X); };
    struct Case {
        const char *name;
        u32 op;
        bool in_lookup_word;
        std::function<void(WordBuilder &)> reader;
        const char *refusal; /* null: runs and stores `want` */
        float want;
    };
    const Case cases[] = {
        {"adder", kLutRcp, false, [](WordBuilder &w) { w.add(0, kAddAdd, LUT_1, LD0_1 + X).store_out(0, 0, kStoreAdd0); },
         "add0 operand 0 (lut@-1) reads the unrefined RCP lookup of word 1", 0},
        {"adder beside the multiply-add", kLutRcp, false,
         [&](WordBuilder &w) { finish(w); w.add(1, kAddMin, LUT_1, LD0_1 + X); },
         "add1 operand 0 (lut@-1) reads the unrefined RCP lookup of word 1", 0},
        {"move through an adder", kLutRsq, false, [](WordBuilder &w) { w.add_mov(1, LUT_1).store_out(0, 0, kStoreAdd1); },
         "add1 operand 0 (lut@-1) reads the unrefined RSQ lookup of word 1", 0},
        {"MUL", kLutLg2, false, [](WordBuilder &w) { w.mul(1, kMulMul, LUT_1, LD0_1 + X).store_out(0, 0, kStoreMul1); },
         "mul1 operand 0 (lut@-1) reads the unrefined LG2 lookup of word 1", 0},
        {"move through a multiplier", kLutEx2, false, [](WordBuilder &w) { w.mul_mov(0, LUT_1); },
         "mul0 operand 0 (lut@-1) reads the unrefined EX2 lookup of word 1", 0},
        {"misc", kLutRcc, false, [](WordBuilder &w) { w.misc(kMiscMov, LUT_1).store_out(0, 0, kStoreMisc); },
         "misc operand (lut@-1) reads the unrefined RCC lookup of word 1", 0},
        {"lookup unit", kLutRsq, false, [](WordBuilder &w) { w.lut(kLutMov, LUT_1); },
         "lut operand (lut@-1) reads the unrefined RSQ lookup of word 1", 0},
        {"store of the lookup's own word", kLutRcp, true, [](WordBuilder &w) { w.store_out(0, 0, kStoreLut); },
         "store0 x (lut) reads the unrefined RCP lookup of word 1", 0},
        {"adder after a MOV", kLutMov, false, [](WordBuilder &w) { w.add(0, kAddAdd, LUT_1, LD0_1 + X).store_out(0, 0, kStoreAdd0); },
         nullptr, 8},
        {"store of a MOV's own word", kLutMov, true, [](WordBuilder &w) { w.store_out(0, 0, kStoreLut); }, nullptr, 4},
    };
    for (const Case &c : cases) {
        const u32 in = c.op == kLutEx2 ? MISC_1 : LD0 + X;
        WordBuilder lookup;
        lookup.load0_input(0).lut(c.op, in).mul(0, kMulExpWrap, in, in);
        WordBuilder next;
        c.reader(c.in_lookup_word ? lookup : next);
        Program p;
        p << WordBuilder().load0_input(0).misc(kMiscFloatToFixed, LD0 + X) << lookup << next;
        Regs regs;
        regs.set_input(0, 0, 4);
        Result r = run_one(p, regs);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
            EXPECT_EQ(regs.out(0, 0, 0), c.want) << c.name;
            continue;
        }
        EXPECT_FALSE(r.ok) << c.name << ": the run gave " << regs.out(0, 0, 0);
        EXPECT_EQ(r.fault, RunFault::Unmodelled) << c.name << ": " << r.error;
        EXPECT_NE(r.error.find(c.refusal), std::string::npos) << c.name << ": " << r.error;
    }
}

/* The multiply-add that finishes a reciprocal-like lookup reads three operands (the lookup's
 * result, the previous mul0's exponent-wrapping square and, in mul1, the value the lookup was
 * taken of): a word whose operands do not belong together is refused, not answered with the exact
 * function of the lookup's operand. x = 4 in input 0.x, 8 in 0.y. */
TEST(GpInterp, MultiplyAddOperandsMustBelongToTheLookup)
{
    const auto rcp_start = [](WordBuilder &w) { w.lut(kLutRcp, LD0 + X).mul(0, kMulExpWrap, LD0 + X, LD0 + X); };
    const auto rcp_finish = [](WordBuilder &w) {
        w.mul(0, kMulMulAdd, LUT_1, MUL0_1).mul(1, kMulMulAdd, LUT_1, LD0_1 + X);
    };
    struct Case {
        const char *name;
        std::function<void(WordBuilder &)> start, finish;
        bool refused;
    };
    const Case cases[] = {
        {"mul1 reads another value than the lookup's operand", rcp_start,
         [](WordBuilder &w) { w.mul(0, kMulMulAdd, LUT_1, MUL0_1).mul(1, kMulMulAdd, LUT_1, LD0_1 + Y); }, true},
        {"the previous mul0 wrapped another value",
         [](WordBuilder &w) { w.lut(kLutRcp, LD0 + X).mul(0, kMulExpWrap, LD0 + Y, LD0 + Y); }, rcp_finish, true},
        {"the previous mul0 is a plain product",
         [](WordBuilder &w) { w.lut(kLutRcp, LD0 + X).mul(0, kMulMul, LD0 + X, LD0 + X); }, rcp_finish, true},
        {"the previous lookup unit only moved a value",
         [](WordBuilder &w) { w.lut(kLutMov, LD0 + X).mul(0, kMulExpWrap, LD0 + X, LD0 + X); }, rcp_finish, true},
        {"the sequence as the compiler lays it out", rcp_start, rcp_finish, false},
    };
    for (const Case &c : cases) {
        Program p;
        WordBuilder w0;
        w0.load0_input(0);
        c.start(w0);
        p << w0;
        WordBuilder w1;
        c.finish(w1);
        p << w1;
        p.empty();
        p << WordBuilder().mul_mov(0, MUL0_2).store_out(0, 0, kStoreMul0);
        Regs regs;
        regs.set_input(0, 0, 4, 8);
        Result r = run_one(p, regs);
        if (!c.refused) {
            ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
            EXPECT_EQ(regs.out(0, 0, 0), 0.25f) << c.name;
            continue;
        }
        EXPECT_FALSE(r.ok) << c.name << ": the run gave " << regs.out(0, 0, 0);
        EXPECT_NE(r.error.find("MUL_ADD"), std::string::npos) << c.name << ": " << r.error;
    }
}

/* Reads the reach table or the register latencies forbid, and encodings without a meaning in
 * the model: each ends the run with the fault kind and a message naming the cause. */
TEST(GpInterp, FaultsAreReportedWithTheirCause)
{
    auto rcp_start = [](Program &p) {
        p << WordBuilder().load0_input(0).lut(kLutRcp, LD0 + X).mul(0, kMulExpWrap, LD0 + X, LD0 + X);
        p << WordBuilder().mul(0, kMulMulAdd, LUT_1, MUL0_1).mul(1, kMulMulAdd, LUT_1, LD0_1 + X);
    };
    struct Case {
        const char *name;
        std::function<void(Program &)> build;
        RunFault fault;
        const char *text;
    };
    const Case cases[] = {
        {"before the first word", [](Program &p) { p << WordBuilder().add_mov(0, ADD0_1).store_out(0, 0, kStoreAdd0); },
         RunFault::Program, "no word ran that long before"},
        {"idle unit", [](Program &p) { p.empty(); p << WordBuilder().add_mov(0, ADD0_1); }, RunFault::Program,
         "add0 of word 0 computed nothing"},
        {"multiply-add one word on", [&](Program &p) { rcp_start(p); p << WordBuilder().add_mov(0, MUL0_1); },
         RunFault::Program, "runs MUL_ADD; its result is readable two words later"},
        {"multiply-add stored one word on", [&](Program &p) { rcp_start(p); p << WordBuilder().store_out(0, 0, kStoreMul0Prev); },
         RunFault::Program, "store select 5"},
        {"partner multiplier", [&](Program &p) { rcp_start(p); p.empty(); p << WordBuilder().add_mov(0, MUL1_2); },
         RunFault::Program, "mul1 of word 1 has no result of its own"},
        {"work register too soon",
         [](Program &p) {
             p << WordBuilder().load0_input(0).mul_mov(0, LD0 + X).store(0, 5, kStoreMul0);
             p.empty();
             p << WordBuilder().load1(5).add_mov(0, LD1 + X);
         },
         RunFault::Program, "work register 5.x, loaded in word 2, was stored 2 cycle(s) before"},
        {"work register never written", [](Program &p) { p << WordBuilder().load1(3).add_mov(0, LD1 + Y); },
         RunFault::Program, "work register 3.y, loaded in word 0, was never written"},
        {"fixed point stored",
         [](Program &p) { p << WordBuilder().load0_input(0).misc(kMiscFloatToFixed, LD0 + X).store_out(0, 0, kStoreMisc); },
         RunFault::Program, "stores a fixed-point value"},
        {"fixed point added",
         [](Program &p) {
             p << WordBuilder().load0_input(0).misc(kMiscFloatToFixed, LD0 + X);
             p << WordBuilder().add(0, kAddAdd, MISC_1, MISC_1);
         },
         RunFault::Program, "reads a fixed-point value"},
        {"EX2 of a float", [](Program &p) { p << WordBuilder().load0_input(0).lut(kLutEx2, LD0 + X); }, RunFault::Program,
         "needs a fixed-point value"},
        {"unused operand", [](Program &p) { p << WordBuilder().load0_input(0).add(0, kAddAdd, LD0 + X, kSelUnused); }, RunFault::Program,
         "select is 21"},
        {"address register too soon",
         [](Program &p) {
             p << WordBuilder().loadc(0).lut(kLutSetAddress0 + 1, C + X);
             p.empty(2);
             p << WordBuilder().loadc(0, 1).add_mov(0, C + Y);
         },
         RunFault::Program, "address register 1, set 3 cycle(s) before; loads see it from the fourth cycle on"},
        {"address register never set", [](Program &p) { p << WordBuilder().loadc(0, 2).add_mov(0, C + Y); },
         RunFault::Program, "address register 2, which was never set"},
        {"constant beyond the file", [](Program &p) { p << WordBuilder().loadc(400).add_mov(0, C + Y); },
         RunFault::Program, "reads constant register 400, beyond the 304 given"},
        {"condition missing", [](Program &p) { p << WordBuilder().branch(kBranchJmpCond, 0); }, RunFault::Program,
         "JMP_COND condition"},
        {"return without call", [](Program &p) { p << WordBuilder().branch(kBranchRet, 0); }, RunFault::Program,
         "RET without a CALL"},
        {"jump past the end", [](Program &p) { p << WordBuilder().branch(kBranchJmp, 2); }, RunFault::Program,
         "branch to instruction 2, beyond the program's end 1"},
        {"endless loop", [](Program &p) { p << WordBuilder().branch(kBranchJmp, 0); }, RunFault::Limit, "more than 1000 words"},
        {"operand select 9", [](Program &p) { p << WordBuilder().misc(kMiscMov, 9); }, RunFault::Unmodelled,
         "operand select 9 is not modelled"},
        {"LOG", [](Program &p) { p << WordBuilder().load0_input(0).lut(kLutLog, LD0 + X); }, RunFault::Unmodelled,
         "lookup function LOG (6) is not modelled"},
        {"SET_IF_BOTH", [](Program &p) { p << WordBuilder().load0_input(0).add(0, kAddSetIfBoth, LD0 + X, LD0 + Y); },
         RunFault::Unmodelled, "adder opcode 3 (SET_IF_BOTH)"},
        {"EXP_FLOOR", [](Program &p) { p << WordBuilder().load0_input(0).misc(kMiscExpFloor, LD0 + X); },
         RunFault::Unmodelled, "misc function EXP_FLOOR (0)"},
        {"multiplier OUTPUT_1", [](Program &p) { p << WordBuilder().load0_input(0).mul(0, kMulOutput1, LD0 + X, LD0 + Y); },
         RunFault::Unmodelled, "multiplier opcode 2 (OUTPUT_1)"},
        {"free-standing MUL_ADD", [](Program &p) { p << WordBuilder().load0_input(0).mul(0, kMulMulAdd, LD0 + X, LD0 + Y); },
         RunFault::Unmodelled, "MUL_ADD is modelled only"},
        {"LOOP_START", [](Program &p) { p << WordBuilder().branch(kBranchLoopStart, 0); }, RunFault::Unmodelled,
         "branch operation 6 (LOOP_START)"},
        {"bank 0", [](Program &p) { WordBuilder w; w.branch(kBranchJmp, 0).w.ram_rom_select = 0; p << w; },
         RunFault::Unmodelled, "bank 0"},
    };
    for (const Case &c : cases) {
        Program p;
        c.build(p);
        Regs regs;
        regs.set_input(0, 0, 1, 2, 3, 4);
        Result r = run(p, regs, kConstantRegisters, 1000);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.fault, c.fault) << c.name << ": " << r.error;
        EXPECT_NE(r.error.find(c.text), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(r.error.rfind("vertex 0, word ", 0), 0u) << c.name << ": " << r.error;
        EXPECT_NE(r.error.find("\nword "), std::string::npos) << c.name << ": the message carries the word's disassembly";
    }
}

TEST(GpInterp, LatenciesAllowTheThirdAndFourthCycle)
{
    Program p;
    /* A value stored to work register 5 and read back three words later; an address register
     * set from constant 0.x (= 5) and used by a constant load four words later. */
    p << WordBuilder().load0_input(0).loadc(0).mul_mov(0, LD0 + Y).store(1, 5, kStoreNone, kStoreMul0)
             .lut(kLutSetAddress0 + 3, C + X);
    p.empty(2);
    p << WordBuilder().load1(5).add_mov(0, LD1 + W);
    p << WordBuilder().loadc(1, 3).add_mov(1, C + Z).mul_mov(0, ADD0_1)
             .store_out(0, 0, kStoreMul0, kStoreAdd1);
    Regs regs;
    regs.set_const(0, 5);
    regs.set_const(6, 0, 0, 42);
    regs.set_input(0, 0, 1, 7);
    Result r = run(p, regs);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(regs.out(0, 0, 0), 7.0f);
    EXPECT_EQ(regs.out(0, 0, 1), 42.0f); /* const r(1 + 5) */
}

TEST(GpInterp, BranchesAndTheBypassAcrossThem)
{
    {   /* conditional jump over a word, per vertex */
        Program p;
        p << WordBuilder().load0_input(0).misc(kMiscMov, LD0 + X).branch(kBranchJmpCond, 2);
        p << WordBuilder().load0_input(0).mul_mov(0, LD0 + Y).store_out(0, 1, kStoreMul0);
        p << WordBuilder().load0_input(0).mul_mov(0, LD0 + Z).store_out(0, 2, kStoreMul0);
        Regs regs(2);
        regs.set_input(0, 0, 1, 10, 20);
        regs.set_input(1, 0, 0, 30, 40);
        Result r = run(p, regs);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(regs.out(0, 1, 0), -99.0f);
        EXPECT_EQ(regs.out(0, 2, 0), 20.0f);
        EXPECT_EQ(regs.out(1, 1, 0), 30.0f);
        EXPECT_EQ(regs.out(1, 2, 0), 40.0f);
        EXPECT_EQ(regs.written[0], 1u << 8);
        EXPECT_EQ(regs.written[1], (1u << 4) | (1u << 8));
    }
    {   /* a taken jump keeps the bypass network and gives stores time to land */
        Program p;
        p << WordBuilder().load0_input(0).mul_mov(0, LD0 + X).store(0, 4, kStoreMul0).add_mov(0, LD0 + Y)
                 .branch(kBranchJmp, 3);
        p.empty(2);
        p << WordBuilder().load1(4).mul_mov(0, ADD0_1).add_mov(0, LD1 + X).store_out(0, 0, kStoreAdd0, kStoreMul0);
        Regs regs;
        regs.set_input(0, 0, 3, 4);
        Result r = run(p, regs);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(regs.out(0, 0, 0), 3.0f);
        EXPECT_EQ(regs.out(0, 0, 1), 4.0f);
    }
    {   /* call and return */
        Program p;
        p << WordBuilder().branch(kBranchCall, 2);
        p << WordBuilder().load0_input(0).mul_mov(0, LD0 + X).store_out(0, 0, kStoreMul0).branch(kBranchJmp, 4);
        p << WordBuilder().load0_input(0).mul_mov(0, LD0 + Y).store_out(0, 1, kStoreMul0).branch(kBranchRet, 0);
        p.empty();
        Regs regs;
        regs.set_input(0, 0, 5, 6);
        Result r = run(p, regs);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(regs.out(0, 0, 0), 5.0f);
        EXPECT_EQ(regs.out(0, 1, 0), 6.0f);
    }
}

/* Globals live in constant registers: a store through an address register is seen by the same
 * vertex four cycles later, and never by the next vertex or the caller. */
TEST(GpInterp, ConstantRegisterStoresStayWithTheirVertex)
{
    Program p;
    p << WordBuilder().loadc(5).add_mov(0, C + X).store_out(1, 1, kStoreAdd0);
    p << WordBuilder().loadc(0).lut(kLutSetAddress0, C + X).mul_mov(0, C + Y).store_const(0, 0, kStoreMul0);
    p.empty(3);
    p << WordBuilder().loadc(5).add_mov(0, C + X).store_out(0, 0, kStoreAdd0);
    Regs regs(2);
    regs.set_const(0, 5, 7.5f);
    regs.set_const(5, 1.25f);
    Result r = run(p, regs);
    ASSERT_TRUE(r.ok) << r.error;
    for (unsigned v = 0; v < 2; ++v) {
        EXPECT_EQ(regs.out(v, 1, 2), 1.25f) << v;
        EXPECT_EQ(regs.out(v, 0, 0), 7.5f) << v;
    }
    EXPECT_EQ(regs.constants[20], 1.25f);
}

/* Input x goes to constant register 5 (address register 0, set from constant 0.x in word 0) in
 * word 1; `distance` cycles later a second access reaches register `reg`: a load of component
 * `comp` passed on to output register 0, or, for comp < 0, a store of input y to register 5
 * again. */
Program constant_access_after_store(int distance, u32 reg, int comp)
{
    Program p;
    p << WordBuilder().loadc(0).lut(kLutSetAddress0, C + X);
    p << WordBuilder().load0_input(0).mul_mov(0, LD0 + X).store_const(0, 0, kStoreMul0);
    p.empty(static_cast<unsigned>(distance - 1));
    if (comp >= 0)
        p << WordBuilder().loadc(reg).add_mov(0, C + static_cast<u32>(comp)).store_out(0, 0, kStoreAdd0);
    else
        p << WordBuilder().load0_input(0).mul_mov(0, LD0 + Y).store_const(1, 0, kStoreNone, kStoreMul0);
    return p;
}

Result run_constant_access(const Program &p, bool readwrite_check, Regs *regs_out = nullptr)
{
    Regs regs;
    regs.set_const(0, 5);
    regs.set_const(5, 0.5f, 0.25f);
    regs.set_const(6, 0.75f);
    regs.set_input(0, 0, 3, 4);
    ProgramRun r = program_run(p, regs);
    r.constant_reg_readwrite_check = readwrite_check;
    Result res;
    res.ok = run_program(r, &res.error, &res.fault);
    if (regs_out != nullptr) *regs_out = regs;
    return res;
}

/* A load sees a constant-register store from the fourth cycle on (a work register's from the
 * third); earlier it is a fault of the program. */
TEST(GpInterp, ConstantRegisterLoadsSeeAStoreFromTheFourthCycle)
{
    for (int distance : {2, 3}) {
        Result r = run_constant_access(constant_access_after_store(distance, 5, X), false);
        EXPECT_FALSE(r.ok) << distance;
        EXPECT_EQ(r.fault, RunFault::Program) << distance;
        EXPECT_NE(r.error.find("constant register 5.x, loaded in word " + std::to_string(distance + 1) + ", was stored " +
                               std::to_string(distance) + " cycle(s) before; loads see a store from the fourth cycle on"),
                  std::string::npos)
            << r.error;
    }
    Regs regs;
    Result r = run_constant_access(constant_access_after_store(4, 5, X), false, &regs);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(regs.out(0, 0, 0), 3.0f);
    /* The component the store left alone keeps its value and is readable at once. */
    r = run_constant_access(constant_access_after_store(1, 5, Y), false, &regs);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(regs.out(0, 0, 0), 0.25f);
}

/* With the read/write check, no load or store may reach a constant register exactly three cycles
 * after a store to it, whatever the components; other distances and other registers pass, and
 * without the check the same programs run. */
TEST(GpInterp, ConstantRegisterReadWriteCheck)
{
    struct Case {
        const char *name;
        int distance;
        u32 reg;
        int comp; /* < 0: a second store */
        const char *refusal; /* null: runs */
    } cases[] = {
        {"load of another component, 3 cycles", 3, 5, Y, "constant register 5, loaded in word 4, was stored exactly 3 cycles before"},
        {"second store, 3 cycles", 3, 5, -1, "store1 writes constant register 5 exactly 3 cycles after a store to it"},
        {"load of another component, 2 cycles", 2, 5, Y, nullptr},
        {"load of another component, 4 cycles", 4, 5, Y, nullptr},
        {"second store, 2 cycles", 2, 5, -1, nullptr},
        {"second store, 4 cycles", 4, 5, -1, nullptr},
        {"load of another register, 3 cycles", 3, 6, X, nullptr},
    };
    for (const Case &c : cases) {
        const Program p = constant_access_after_store(c.distance, c.reg, c.comp);
        Result r = run_constant_access(p, true);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
        } else {
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_EQ(r.fault, RunFault::Program) << c.name;
            EXPECT_NE(r.error.find(c.refusal), std::string::npos) << c.name << ": " << r.error;
            Result unchecked = run_constant_access(p, false);
            EXPECT_TRUE(unchecked.ok) << c.name << ": " << unchecked.error;
        }
    }
}

/* The fixed-function vertex template's layout: attributes up to input register 13, varyings up
 * to output register 12 (point size, clip distance and fog distance in its components), the
 * point-size parameters in constant register 38 and the last constant register readable. */
/* With the work-register read/write check, a load of x or y (z or w) of a work register may not
 * come exactly two cycles after a store unit wrote x or y (z or w) of it, even where the component
 * it reads was written long before; other distances, the other half and other registers pass, and
 * without the check the same programs run. Work register 3 holds (1, 2, 3, 4) from word 0. */
TEST(GpInterp, WorkRegisterReadWriteCheck)
{
    struct Case {
        const char *name;
        int distance;
        int store_unit; /* 0: store0 writes 3.x, 1: store1 writes 3.z */
        u32 reg, comp;  /* the load */
        bool refused;
    } cases[] = {
        {"x stored, y loaded 2 cycles later", 2, 0, 3, Y, true},
        {"z stored, w loaded 2 cycles later", 2, 1, 3, W, true},
        {"x stored, z loaded 2 cycles later", 2, 0, 3, Z, false},
        {"z stored, y loaded 2 cycles later", 2, 1, 3, Y, false},
        {"x stored, y loaded 1 cycle later", 1, 0, 3, Y, false},
        {"x stored, y loaded 3 cycles later", 3, 0, 3, Y, false},
        {"x stored, register 4 loaded 2 cycles later", 2, 0, 4, Y, false},
    };
    for (const Case &c : cases) {
        Program p;
        p << WordBuilder().load0_input(0).mul_mov(0, LD0 + X).mul_mov(1, LD0 + Y).store(0, 3, kStoreMul0, kStoreMul1);
        p << WordBuilder().load0_input(0).mul_mov(0, LD0 + Z).mul_mov(1, LD0 + W).store(1, 3, kStoreMul0, kStoreMul1);
        p << WordBuilder().load0_input(0).mul_mov(0, LD0 + X).mul_mov(1, LD0 + Y).store(0, 4, kStoreMul0, kStoreMul1);
        p.empty(3);
        p << WordBuilder().load0_input(1).mul_mov(0, LD0 + X).store(c.store_unit, 3, kStoreMul0);
        if (c.distance > 1) p.empty(static_cast<unsigned>(c.distance - 1));
        p << WordBuilder().load1(c.reg).add_mov(0, LD1 + c.comp).store_out(0, 0, kStoreAdd0);
        for (bool check : {true, false}) {
            Regs regs;
            regs.set_input(0, 0, 1, 2, 3, 4);
            regs.set_input(0, 1, 9);
            ProgramRun r = program_run(p, regs);
            r.work_reg_readwrite_check = check;
            std::string error;
            RunFault fault = RunFault::None;
            const bool ok = run_program(r, &error, &fault);
            if (check && c.refused) {
                EXPECT_FALSE(ok) << c.name;
                EXPECT_EQ(fault, RunFault::Program) << c.name;
                EXPECT_NE(error.find("work register 3, loaded in word " + std::to_string(6 + c.distance) +
                                     ", was stored exactly 2 cycles before"),
                          std::string::npos)
                    << c.name << ": " << error;
            } else {
                ASSERT_TRUE(ok) << c.name << (check ? " (checked): " : ": ") << error;
                EXPECT_EQ(regs.out(0, 0, 0), static_cast<float>(c.comp + 1)) << c.name;
            }
        }
    }
}

TEST(GpInterp, FixedFunctionRegisterLayout)
{
    Program p;
    p << WordBuilder().load0_input(13).loadc(38).mul(0, kMulMul, LD0 + X, C + Z).store_out(0, 12, kStoreMul0);
    p << WordBuilder().load0_input(12).loadc(303).add(0, kAddAdd, LD0 + Z, C + W).store_out(1, 12, kStoreAdd0);
    Regs regs;
    regs.set_input(0, 13, 3);
    regs.set_input(0, 12, 0, 0, 0.25f);
    regs.set_const(38, 1, 64, 2);
    regs.set_const(303, 0, 0, 0, 0.5f);
    Result r = run(p, regs);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(regs.out(0, 12, 0), 6.0f);
    EXPECT_EQ(regs.out(0, 12, 1), -99.0f);
    EXPECT_EQ(regs.out(0, 12, 2), 0.75f);
    EXPECT_EQ(regs.written[0], (u64(1) << 48) | (u64(1) << 50));

    Regs small;
    small.set_input(0, 13, 3);
    Result r2 = run(p, small, 38);
    EXPECT_EQ(r2.fault, RunFault::Program);
    EXPECT_NE(r2.error.find("constant register 38, beyond the 38 given"), std::string::npos) << r2.error;
}

/* The program announces one past its last input read; a load of an input register there is a
 * fault of the program (or of its announced address). */
TEST(GpInterp, InputReadsEndWhereTheProgramSays)
{
    Program p;
    p << WordBuilder().load0_input(1).mul_mov(0, LD0 + X).store_out(0, 0, kStoreMul0);
    p << WordBuilder().load0_input(2).mul_mov(0, LD0 + X).store_out(0, 1, kStoreMul0);
    Regs regs;
    ProgramRun r;
    r.words = p.words.data();
    r.nwords = p.words.size();
    r.inputs = regs.inputs.data();
    r.outputs = regs.outputs.data();
    r.nvertices = 1;
    r.last_input_read = 2;
    std::string error;
    EXPECT_TRUE(run_program(r, &error)) << error;
    r.last_input_read = 1;
    RunFault fault = RunFault::None;
    EXPECT_FALSE(run_program(r, &error, &fault));
    EXPECT_EQ(fault, RunFault::Program);
    EXPECT_NE(error.find("vertex 0, word 1: loads input register 2 after the program's last input read (1)"),
              std::string::npos)
        << error;
}

TEST(GpInterp, BadArgumentsFailCleanly)
{
    Program p;
    p.empty();
    Regs regs;
    ProgramRun run_args;
    run_args.words = p.words.data();
    run_args.nwords = 3;
    run_args.inputs = regs.inputs.data();
    run_args.outputs = regs.outputs.data();
    run_args.nvertices = 1;
    std::string error;
    RunFault fault = RunFault::None;
    EXPECT_FALSE(run_program(run_args, &error, &fault));
    EXPECT_EQ(fault, RunFault::Arguments);
    EXPECT_NE(error.find("multiple of four"), std::string::npos) << error;

    run_args.nwords = 4;
    run_args.end = 2;
    EXPECT_FALSE(run_program(run_args, &error, &fault));
    EXPECT_EQ(fault, RunFault::Arguments);

    run_args.end = ~0u;
    run_args.nconstants = 305;
    run_args.constants = regs.constants.data();
    EXPECT_FALSE(run_program(run_args, &error, &fault));
    EXPECT_EQ(fault, RunFault::Arguments);

    EXPECT_FALSE(vora_sim_gp_run_program(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &error));
}

/* Compiled code is outside input: random words either run or fail with a message, never crash. */
TEST(GpInterp, RandomProgramsNeverCrash)
{
    std::mt19937 rng(11);
    Regs regs(2);
    for (size_t i = 0; i < regs.inputs.size(); ++i) regs.inputs[i] = static_cast<float>(static_cast<int>(rng() % 9) - 4);
    for (size_t i = 0; i < regs.constants.size(); ++i) regs.constants[i] = static_cast<float>(rng() % 600) - 100.0f;
    int ran = 0;
    for (int n = 0; n < 3000; ++n) {
        Program p;
        unsigned words = 1 + rng() % 6;
        for (unsigned i = 0; i < words * 4; ++i) p.words.push_back(static_cast<u32>(rng()));
        Result r = run(p, regs, kConstantRegisters, 200);
        if (r.ok)
            ++ran;
        else
            ASSERT_FALSE(r.error.empty());
    }
    (void)ran;
}
