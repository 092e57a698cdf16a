// Register allocation of a fragment shader whose n vectors are all live at once: the
// interference graph is one dense clique, and the compiler's peak bytes still grow about
// linearly with n (three times the values cost at most 3.5 times the bytes).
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

}  // namespace
