// Register allocation of a fragment shader whose n vectors are all live at once: the
// interference graph is one dense clique, and the compiler's peak bytes still grow about
// linearly with n (three times the values cost at most 3.5 times the bytes). An allocation
// that runs many rounds does not keep the reservation tables of the rounds before, nor the
// spills and live ranges that a split has made useless.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/essl/test_kit.h"

namespace {

using essl_test::failing_allocator;

std::string values_live_at_once(int n)
{
    std::string src = "precision mediump float;\nvarying vec4 a;\nuniform vec4 u;\nvoid main() {\n";
    for (int i = 0; i < n; ++i) src += "vec4 t" + std::to_string(i) + " = a * " + std::to_string(i) + ".5 + u;\n";
    src += "vec4 s = t0;\n";
    for (int i = 1; i < n; ++i) src += "s += t" + std::to_string(i) + ";\n";
    return src + "gl_FragColor = s;\n}\n";
}

size_t peak_bytes(int n)
{
    const std::string src = values_live_at_once(n);
    failing_allocator::reset();
    const essl_test::compile_result c = essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, src, 0x10002, {},
                                                           failing_allocator::alloc, failing_allocator::release);
    EXPECT_TRUE(c.created);
    if (!c.created) return 0;
    EXPECT_EQ(0, c.result) << n;
    return failing_allocator::peak_bytes();
}

TEST(PpLiveValuesMemory, PeakBytesGrowLinearlyWithValuesLiveAtOnce)
{
    const size_t small = peak_bytes(400);
    const size_t large = peak_bytes(1200);
    EXPECT_LE((double)large, 3.5 * (double)small) << small << " then " << large << " bytes";
}

// Each product needs the old vector while the new one is summed: with few registers
// nearly every allocation round spills, then splits a word and starts again.
std::string repeated_products(int n)
{
    std::string src = "precision mediump float;\nuniform mat4 m;\nvarying vec4 s;\nvoid main() {\nvec4 x = s;\n";
    for (int i = 0; i < n; ++i) src += "x = m * x;\n";
    return src + "gl_FragColor = x;\n}\n";
}

TEST(PpLiveValuesMemory, AllocationRoundsDoNotKeepEarlierReservationTables)
{
    const std::string src = repeated_products(30);
    const struct {
        int registers, result;
    } cases[] = {
        {4, 0},   // converges after many rounds
        {3, -2},  // runs out of rounds
    };
    for (const auto &k : cases) {
        // About 1.5 MB; over 14 MB while every round kept its reservation tables to the end.
        failing_allocator::reset(0, true, 6u << 20);
        const essl_test::compile_result c =
            essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, src, 0x10002,
                               {{COMPILER_OPTION_NUM_VORAK3_REGISTERS, k.registers}}, failing_allocator::alloc,
                               failing_allocator::release);
        ASSERT_TRUE(c.created);
        EXPECT_EQ(k.result, c.result) << k.registers << " registers: " << failing_allocator::peak_bytes()
                                      << " bytes at most\n" << c.log;
        if (k.result != 0) {
            EXPECT_NE(std::string::npos, c.log.find("F0002")) << c.log;
        }
        EXPECT_EQ(0u, failing_allocator::live());
    }
}

TEST(PpLiveValuesMemory, SplitsReleaseTheSpillsMadeBeforeThem)
{
    // Every one of the allocation's 42 rounds spills twice before it splits a word. About
    // 3 MB; 13 MB while the spills of every round were kept to the end.
    failing_allocator::reset(0, true, 7u << 20);
    const essl_test::compile_result c =
        essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, repeated_products(100), 0x10002,
                           {{COMPILER_OPTION_NUM_VORAK3_REGISTERS, 3}}, failing_allocator::alloc,
                           failing_allocator::release);
    ASSERT_TRUE(c.created);
    EXPECT_EQ(-2, c.result) << failing_allocator::peak_bytes() << " bytes at most\n" << c.log;
    EXPECT_NE(std::string::npos, c.log.find("F0002")) << c.log;
    EXPECT_EQ(0u, failing_allocator::live());
}

TEST(PpLiveValuesMemory, AnAllocationOfManyRoundsTakesLittleMoreThanOneOfOneRound)
{
    // At six registers the products allocate in one round; at three every one of the 42
    // rounds computes the live ranges afresh after its split.
    const std::string src = repeated_products(100);
    size_t peak[2] = {0, 0};
    const struct {
        int registers, result;
    } cases[] = {{6, 0}, {3, -2}};
    for (int i = 0; i < 2; ++i) {
        failing_allocator::reset();
        const essl_test::compile_result c =
            essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, src, 0x10002,
                               {{COMPILER_OPTION_NUM_VORAK3_REGISTERS, cases[i].registers}},
                               failing_allocator::alloc, failing_allocator::release);
        ASSERT_TRUE(c.created);
        EXPECT_EQ(cases[i].result, c.result) << c.log;
        EXPECT_EQ(0u, failing_allocator::live());
        peak[i] = failing_allocator::peak_bytes();
    }
    // About 1.7 times; 8.8 times while each split kept the live ranges it replaced.
    EXPECT_LE((double)peak[1], 3.0 * (double)peak[0]) << peak[0] << " then " << peak[1] << " bytes";
}

// Struct types S0 (two vectors) to S<depth>, each holding two of the one before: 2^(depth + 1) vectors.
std::string nested_struct_types(int depth)
{
    std::string src = "struct S0 { vec4 a; vec4 b; };\n";
    for (int i = 1; i <= depth; ++i) {
        const std::string in = "S" + std::to_string(i - 1);
        src += "struct S" + std::to_string(i) + " { " + in + " a; " + in + " b; };\n";
    }
    return src;
}

// The fragment shader compiles while its allocations stay within the budget.
void expect_compiles_within(const std::string &src, size_t budget)
{
    failing_allocator::reset(0, true, budget);
    const essl_test::compile_result c =
        essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, src, 0x10002, {}, failing_allocator::alloc,
                           failing_allocator::release);
    ASSERT_TRUE(c.created);
    EXPECT_EQ(0, c.result) << failing_allocator::peak_bytes() << " bytes at most\n" << c.log;
    EXPECT_EQ(0u, failing_allocator::live());
}

// A structure of 512 vectors compared whole joins the false edges of its 512 part comparisons
// in one block; the copy compared again later keeps all its vectors live through them.
TEST(PpLiveValuesMemory, ValuesLiveThroughABlockOfManyPredecessorsAreNotCopiedToEachOfThem)
{
    std::string src = "precision mediump float;\nuniform vec4 u;\n" + nested_struct_types(8);
    src += "uniform S8 us;\nvoid main() {\nS8 x = us;\nbool b = x == us;\n";
    src += "x.b.b.b.b.b.b.b.b.a += u;\nb = b && x == us;\ngl_FragColor = b ? u : -u;\n}\n";
    // About 12 MB; 45 MB while each of the join's predecessors held a table of every live value.
    expect_compiles_within(src, 24u << 20);
}

// The same comparison inside a loop: the 2,048 blocks of the first comparison lie between the loop's
// head and the edge back to it, and every one of them ends with all the structure's vectors live.
TEST(PpLiveValuesMemory, ValuesLiveThroughTheBranchesOfALoopAreNotCopiedToEachOfThem)
{
    std::string src = "precision mediump float;\nvarying vec4 w;\nuniform vec4 u;\n" + nested_struct_types(10);
    src += "uniform S10 us;\nvoid main() {\nS10 x = us;\nS10 y = us;\nbool b = true;\nx.a.a.a.a.a.a.a.a.a.a.a = w;\n";
    src += "for (int i = 0; i < 2; i++) {\nb = b && x == us;\ny = x;\nx.b.b.b.b.b.b.b.b.b.b.a += w;\n}\n";
    src += "b = b && x == y;\ngl_FragColor = b ? u : -u;\n}\n";
    // About 60 MB; 320 MB while each block of the loop kept a table of every value live at its end.
    expect_compiles_within(src, 96u << 20);
}

}  // namespace
