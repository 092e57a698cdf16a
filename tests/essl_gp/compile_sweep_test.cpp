// Whole vertex-shader compilations through the public interface with the
// n-th allocation failing, for every n until one succeeds: each ends in an
// error (no container), and destroying the compiler returns every block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "essl/essl_compiler.h"

namespace gp_test {
namespace {

unsigned g_calls = 0;
unsigned g_fail_at = 0;
long g_live = 0;

void *sweep_alloc(essl_size_t n)
{
    if (++g_calls == g_fail_at) return nullptr;
    void *p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) ++g_live;
    return p;
}

void sweep_free(void *p)
{
    if (p != nullptr) --g_live;
    std::free(p);
}

struct setting {
    compiler_option option;
    int value;
};

// Compiles with allocation n failing; true when the compile succeeded.
bool compile_failing_at(const std::string &src, unsigned n, const std::vector<setting> &settings)
{
    g_calls = 0;
    g_fail_at = n;
    g_live = 0;
    int len = static_cast<int>(src.size());
    bool succeeded = false;
    compiler_context *ctx =
        _essl_new_compiler(SHADER_KIND_VERTEX_SHADER, src.data(), &len, 1, 0x3, sweep_alloc, sweep_free);
    if (ctx != nullptr) {
        bool options_ok = true;
        for (const setting &s : settings) options_ok = options_ok && _essl_set_compiler_option(ctx, s.option, s.value) == 0;
        if (options_ok) {
            int r = _essl_run_compiler(ctx);
            succeeded = r == 0;
            if (succeeded) {
                EXPECT_GT(_essl_get_binary_shader_size(ctx), 0u);
            } else {
                EXPECT_TRUE(r == -1 || r == -2) << r;
                EXPECT_EQ(0u, _essl_get_binary_shader_size(ctx)) << "a container after a failed compile";
            }
        }
        _essl_destroy_compiler(ctx);
    }
    EXPECT_EQ(0, g_live) << "allocation " << n << " failing leaks";
    return succeeded;
}

void sweep(const std::string &src, const std::vector<setting> &settings)
{
    ASSERT_TRUE(compile_failing_at(src, 0, settings)) << "the shader must compile";
    const unsigned total = g_calls;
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
