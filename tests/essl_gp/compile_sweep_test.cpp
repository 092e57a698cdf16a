// Whole vertex-shader compilations through the public interface with the
// n-th allocation failing, for every n until one succeeds: each ends in an
// error (no container), and destroying the compiler returns every block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/essl/test_kit.h"

namespace gp_test {
namespace {

using essl_test::failing_allocator;
using setting = essl_test::option_setting;

// Compiles with allocation n failing; true when the compile succeeded.
bool compile_failing_at(const std::string &src, unsigned n, const std::vector<setting> &settings)
{
    failing_allocator::reset(n, false);
    const essl_test::compile_result c = essl_test::compile(SHADER_KIND_VERTEX_SHADER, src, 0x3, settings,
                                                           failing_allocator::alloc, failing_allocator::release);
    bool succeeded = false;
    if (c.created && c.options_ok) {
        succeeded = c.result == 0;
        if (succeeded) {
            EXPECT_GT(c.binary.size(), 0u);
        } else {
            EXPECT_TRUE(c.result == -1 || c.result == -2) << c.result;
            EXPECT_EQ(0u, c.binary.size()) << "a container after a failed compile";
        }
    }
    EXPECT_EQ(0u, failing_allocator::live()) << "allocation " << n << " failing leaks";
    return succeeded;
}

void sweep(const std::string &src, const std::vector<setting> &settings)
{
    ASSERT_TRUE(compile_failing_at(src, 0, settings)) << "the shader must compile";
    const unsigned total = failing_allocator::calls();
    for (unsigned n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        bool ok = compile_failing_at(src, n, settings);
        if (::testing::Test::HasFailure()) return;
        if (ok) return;
    }
}

const char LOOPING_SHADER[] =
    "attribute vec4 pos; uniform vec4 a; uniform vec4 b; uniform int n; varying vec4 v;\n"
    "void main() { vec4 acc = vec4(0.0); for (int i = 0; i < 6; i++) { if (i == n) continue;\n"
    "  acc += a * float(i) + b.wzyx * exp2(pos.x); }\n"
    "  mat3 m = mat3(a.xyz, b.xyz, a.wzy); v = vec4(m * (m * pos.xyz), sin(acc.w)); gl_Position = acc; }\n";

// Eight loop-carried scalars do not fit one work register.
const char SPILLING_SHADER[] =
    "uniform vec4 a; uniform vec4 b; uniform int n;\n"
    "void main() { vec4 x = a; vec4 y = b; for (int i = 0; i < 4; i++) { if (i == n) break; x = x * y; y = y.yzwx; }\n"
    "  gl_Position = x + y; }\n";

TEST(GpCompileSweep, EveryFailingAllocationEndsInAnError)
{
    sweep(LOOPING_SHADER, {});
}

// Two work registers push spilling on to constant-register memory; the
// read/write workarounds add the conflict graph and the constant-register
// interference.
TEST(GpCompileSweep, SpillPathsAndWorkarounds)
{
    sweep(SPILLING_SHADER, {{COMPILER_OPTION_NUM_VORAGX_WORK_REGISTERS, 1},
                           {COMPILER_OPTION_VORAGX_WORK_REG_READWRITE_WORKAROUND, 1},
                           {COMPILER_OPTION_VORAGX_CONSTANT_REG_READWRITE_WORKAROUND, 1}});
}

}  // namespace
}  // namespace gp_test
