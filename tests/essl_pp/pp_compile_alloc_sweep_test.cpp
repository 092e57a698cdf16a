// Allocation-failure sweep over a whole fragment compilation through the
// public entry: failing the n-th allocation, for every n until the compile
// succeeds, always ends in an error result with nothing left allocated.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/essl/test_kit.h"

namespace {

using essl_test::failing_allocator;

// The compile result with the n-th allocation failing (-1: none fails).
int compile_with_budget(const char *src, long budget, int registers, std::string *log = nullptr)
{
    failing_allocator::reset(budget < 0 ? 0 : static_cast<unsigned>(budget) + 1);
    const essl_test::compile_result c = essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, src, 0x10000,
                                                           {{COMPILER_OPTION_NUM_VORAK3_REGISTERS, registers}},
                                                           failing_allocator::alloc, failing_allocator::release);
    if (!c.created) return -2;
    if (log != nullptr) *log = c.log;
    return c.result;
}

TEST(PpCompileAllocationSweep, EveryFailureIsCleanUntilTheCompileSucceeds)
{
    // Texturing, a dynamic uniform index, a loop, a discard, and spilling with
    // three registers: every back-end phase allocates on the way.
    static const char src[] =
        "precision mediump float;\n"
        "uniform sampler2D t; uniform vec4 arr[4]; uniform int n; uniform vec4 a, b; varying vec4 v;\n"
        "void main() {\n"
        "  if (v.z < -2.0) discard;\n"
        "  vec4 acc = texture2D(t, v.xy);\n"
        "  for (int i = 0; i < 3; i++) acc += arr[i] * v;\n"
        "  vec4 p = a * b, q = a + v, r = b - v, w = p * q + r;\n"
        "  gl_FragColor = acc + arr[n] + p + q + r + w * (q - p);\n"
        "}\n";
    std::string log;
    ASSERT_EQ(0, compile_with_budget(src, -1, 3, &log)) << log;
    ASSERT_EQ(0u, failing_allocator::live());
    long n = 0;
    for (; n < 200000; ++n) {
        int r = compile_with_budget(src, n, 3);
        ASSERT_EQ(0u, failing_allocator::live()) << "leak with allocation " << n << " failing";
        if (r == 0) break;
        ASSERT_NE(0, r) << n;
    }
    EXPECT_LT(n, 200000);
    std::printf("PP compile allocation sweep: %ld failing allocations, each a clean failure\n", n);
    failing_allocator::reset();
}

}  // namespace
