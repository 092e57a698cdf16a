// Lowering, inlining and the middle-end passes cost no more than linear memory in the size of the source:
// a source four times larger must compile within eight times the peak bytes of the
// smaller one. The allocator refuses anything past that cap, so a cost that grows
// faster ends early in a failed compilation instead of running long.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/support/essl/test_kit.h"

namespace {

using essl_test::failing_allocator;

// Compiles a fragment shader under the cap (0: none); the compiler's result code.
int compile(const std::string &src, size_t cap)
{
    failing_allocator::reset(0, true, cap);
    const essl_test::compile_result c = essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, src, 0x10002, {},
                                                           failing_allocator::alloc, failing_allocator::release);
    if (!c.created) return -100;
    EXPECT_EQ(failing_allocator::live_bytes(), 0u);
    return c.result;
}

std::string n_str(int i) { return std::to_string(i); }

std::string struct_decl(int members)
{
    std::string src = "precision mediump float;\nstruct S {";
    for (int i = 0; i < members; ++i) src += " float m" + n_str(i) + ";";
    return src + " };\n";
}

// Many reads of the last member of a wide uniform struct.
std::string uniform_member_reads(int k)
{
    const int members = 300 * k, reads = 100 * k;
    std::string src = struct_decl(members) + "uniform S s;\nvoid main() { float x = 0.0;\n";
    for (int i = 0; i < reads; ++i) src += "x += s.m" + n_str(members - 1) + ";\n";
    return src + "gl_FragColor = vec4(x); }\n";
}

// The same through a local copy, a struct that lives in SSA values.
std::string local_member_reads(int k)
{
    const int members = 300 * k, reads = 100 * k;
    std::string src = struct_decl(members) + "uniform S s;\nvoid main() { S t = s; float x = 0.0;\n";
    for (int i = 0; i < reads; ++i) src += "x += t.m" + n_str(members - 1 - i % 3) + ";\n";
    return src + "gl_FragColor = vec4(x); }\n";
}

// f<k> calls f<k-1>: each function is called once, so inlining moves every body once.
std::string call_chain(int k)
{
    const int n = 60 * k;
    std::string src = "precision mediump float;\nfloat f0(float a) { return a; }\n";
    for (int i = 1; i < n; ++i)
        src += "float f" + n_str(i) + "(float a) { return f" + n_str(i - 1) + "(a) + 1.0; }\n";
    return src + "void main() { gl_FragColor = vec4(f" + n_str(n - 1) + "(1.0)); }\n";
}

// Each statement builds a vector whose last components come from the vector before:
// the combines form one chain through the whole function.
std::string combine_chain(int k)
{
    std::string src = "precision mediump float;\nuniform float u;\nvoid main() { vec4 x = vec4(u);\n";
    for (int i = 0; i < 200 * k; ++i) src += "x = vec4(mat2(x.xy, x.zw) * x.xy, x.zw);\n";
    return src + "gl_FragColor = x; }\n";
}

struct family {
    const char *name;
    std::string (*make)(int);
};

void PrintTo(const family &f, std::ostream *os) { *os << f.name; }

class lowering_cost : public ::testing::TestWithParam<family> {};

TEST_P(lowering_cost, four_times_the_source_within_eight_times_the_memory)
{
    ASSERT_EQ(compile(GetParam().make(1), 0), 0);
    const size_t base = failing_allocator::peak_bytes();
    EXPECT_EQ(compile(GetParam().make(4), 8 * base), 0) << "peak bytes " << base << " at 1x";
    EXPECT_LE(failing_allocator::peak_bytes(), 8 * base);
}

INSTANTIATE_TEST_SUITE_P(sources, lowering_cost,
                         ::testing::Values(family{"uniform_member_reads", uniform_member_reads},
                                           family{"local_member_reads", local_member_reads},
                                           family{"call_chain", call_chain},
                                           family{"combine_chain", combine_chain}),
                         [](const ::testing::TestParamInfo<family> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Every variable reference and assignment is lowered through a walk of its aggregate parts.
// The walks share their work items, so a straight-line shader reading a thousand values
// costs the allocator a few calls per statement, not one or more per reference.
TEST(LoweringAllocatorCalls, VariableReferencesDoNotEachTakeABlock)
{
    std::string src = "precision mediump float;\nvarying vec4 a;\nuniform vec4 u;\nvoid main() {\n";
    const int n = 1000;
    for (int i = 0; i < n; ++i) src += "vec4 t" + n_str(i) + " = a * " + n_str(i) + ".5 + u;\n";
    src += "vec4 s = t0;\n";
    for (int i = 1; i < n; ++i) src += "s += t" + n_str(i) + ";\n";
    src += "gl_FragColor = s;\n}\n";
    ASSERT_EQ(compile(src, 0), 0);
    EXPECT_LE(failing_allocator::calls(), 4u * n) << "allocator calls for " << n << " statements";
}

}  // namespace
