// The scheduling information walks a number of phi sources linear in the
// graph: a loop with many breaks sends many blocks into one exit whose phis
// each take a source from every break, and no block may walk the sources of
// all the others to find its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backend/extra_info.h"
#include "essl/essl_compiler.h"

namespace {

void *test_alloc(essl_size_t n) { return std::malloc(n); }
void test_free(void *p) { std::free(p); }

std::string break_values(int n)
{
    std::string src = "precision mediump float;\nuniform float b;\nvarying vec2 v;\nvoid main() {\n"
                      "float a = v.x;\nfloat d = v.y;\nfloat r = 0.0;\nfor (int i = 0; i < 100; i++) {\n";
    for (int i = 0; i < n; ++i) {
        const std::string c = std::to_string(i % 7);
        src += "a = a * b + " + c + ".5; if (a > " + c + ".5) { r = a; break; } d = d + a;\n";
    }
    return src + "}\ngl_FragColor = vec4(a, d, r, 1.0);\n}\n";
}

unsigned long long extra_info_work(const std::string &src)
{
    const unsigned long long before = essl::_essl_calculate_extra_info_phi_sources_walked();
    const int len = (int)src.size();
    compiler_context *ctx =
        _essl_new_compiler(SHADER_KIND_FRAGMENT_SHADER, src.data(), &len, 1, 0x10002, test_alloc, test_free);
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return 0;
    const int result = _essl_run_compiler(ctx);
    std::string log(_essl_get_error_log_size(ctx) + 1, '\0');
    _essl_get_error_log(ctx, &log[0], log.size());
    EXPECT_EQ(result, 0) << log;
    _essl_destroy_compiler(ctx);
    return essl::_essl_calculate_extra_info_phi_sources_walked() - before;
}

}  // namespace

TEST(ExtraInfoCost, ManyBreaksIntoOneExitWalkPhiSourcesLinearly)
{
    const unsigned long long small = extra_info_work(break_values(60));
    const unsigned long long large = extra_info_work(break_values(480));
    EXPECT_GT(small, 0u);
    // Eight times the breaks: a linear walk grows eightfold, a walk over the
    // exit's phi sources per break sixty-four-fold.
    EXPECT_LE(large, 10 * small + 1000) << "small " << small << " large " << large;
    EXPECT_LE(large, 100ull * 480) << "small " << small << " large " << large;
}
