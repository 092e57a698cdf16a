// Starting a block in the list scheduler walks the phi sources that leave it,
// not every source of its successors' phis: after a loop with many breaks one
// join point has a phi source from each of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "essl/essl_compiler.h"
#include "backend/abstract_scheduler.h"

namespace {

void *test_alloc(essl_size_t n) { return std::malloc(n); }
void test_free(void *p) { std::free(p); }

// A loop with `n` conditional breaks, each leaving with three carried values,
// then a chain of `n` if/else blocks that all join where they started.
std::string many_exits(int n, bool fragment)
{
    std::string src = fragment ? "precision mediump float;\nuniform float b;\nvarying vec2 v;\nvoid main() {\n"
                                 "float a = v.x;\nfloat d = v.y;\n"
                               : "uniform float b;\nattribute vec2 v;\nvoid main() {\nfloat a = v.x;\nfloat d = v.y;\n";
    src += "float r = 0.0;\nfor (int i = 0; i < 100; i++) {\n";
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i % 7);
        src += "a = a * b + " + k + ".5; if (a > " + k + ".5) { r = a; break; } d = d + a;\n";
    }
    src += "}\n";
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i % 5);
        src += "if (d > " + k + ".25) { r = r + d; } else if (a < " + k + ".0) { } else { a = a * d; }\n";
    }
    src += fragment ? "gl_FragColor = vec4(a, d, r, 1.0);\n}\n" : "gl_Position = vec4(a, d, r, 1.0);\n}\n";
    return src;
}

// Phi sources that block starts walk while compiling the shader.
unsigned long long schedule_work(const std::string &src, bool fragment)
{
    const unsigned long long before = essl::_essl_scheduler_phi_sources_walked();
    const int len = (int)src.size();
    compiler_context *ctx =
        _essl_new_compiler(fragment ? SHADER_KIND_FRAGMENT_SHADER : SHADER_KIND_VERTEX_SHADER, src.data(), &len, 1,
                           0x10002, test_alloc, test_free);
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return 0;
    const int result = _essl_run_compiler(ctx);
    std::string log(_essl_get_error_log_size(ctx) + 1, '\0');
    _essl_get_error_log(ctx, &log[0], log.size());
    // A long vertex shader is refused for its length, after scheduling.
    if (fragment) {
        EXPECT_EQ(result, 0) << log;
    }
    _essl_destroy_compiler(ctx);
    return essl::_essl_scheduler_phi_sources_walked() - before;
}

}  // namespace

TEST(SchedulerPhiSourceCost, BlockStartsWalkOnlyTheirOwnPhiSources)
{
    for (const bool fragment : {true, false}) {
        SCOPED_TRACE(fragment ? "fragment" : "vertex");
        const unsigned long long small = schedule_work(many_exits(60, fragment), fragment);
        const unsigned long long large = schedule_work(many_exits(480, fragment), fragment);
        EXPECT_GT(small, 0u);
        // Eight times the branches: the sources that leave the blocks grow
        // eightfold, all sources of a join point times its predecessors
        // sixty-four-fold.
        EXPECT_LE(large, 10 * small + 1000) << "small " << small << " large " << large;
        EXPECT_LE(large, 100ull * 480) << "small " << small << " large " << large;
    }
}
