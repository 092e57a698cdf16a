// Constant folding walks a number of phi sources linear in the graph: a loop
// with many breaks sends many blocks into one exit whose phis each take a
// source from every break, and no block may walk the sources of all the others.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "essl/essl_compiler.h"
#include "middle/optimise_constant_fold.h"

namespace {

void *test_alloc(essl_size_t n) { return std::malloc(n); }
void test_free(void *p) { std::free(p); }

// A loop with `n` conditional breaks, each updating the carried values, and
// every fifth break followed by one whose condition folds to false.
std::string break_values(int n, bool fragment)
{
    std::string src = fragment ? "precision mediump float;\nuniform float b;\nvarying vec2 v;\nvoid main() {\n"
                               : "uniform float b;\nattribute vec2 v;\nvoid main() {\n";
    src += "float a = v.x;\nfloat d = v.y;\nfloat r = 0.0;\nconst float k = 2.0;\n"
           "for (int i = 0; i < 100; i++) {\n";
    for (int i = 0; i < n; ++i) {
        const std::string c = std::to_string(i % 7);
        src += "a = a * b + " + c + ".5; if (a > " + c + ".5) { r = a; break; } d = d + a;\n";
        // Some breaks fold away: their phi sources are dropped while the exit's
        // other sources are still being folded.
        if (i % 5 == 4) src += "if (k < 1.0) { r = d; break; }\n";
    }
    src += "}\n";
    src += fragment ? "gl_FragColor = vec4(a, d, r, 1.0);\n}\n" : "gl_Position = vec4(a, d, r, 1.0);\n}\n";
    return src;
}

unsigned long long fold_work(const std::string &src, bool fragment)
{
    const unsigned long long before = essl::_essl_optimise_constant_fold_phi_sources_walked();
    const int len = (int)src.size();
    compiler_context *ctx =
        _essl_new_compiler(fragment ? SHADER_KIND_FRAGMENT_SHADER : SHADER_KIND_VERTEX_SHADER, src.data(), &len, 1,
                           0x10002, test_alloc, test_free);
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return 0;
    (void)_essl_run_compiler(ctx);
    _essl_destroy_compiler(ctx);
    return essl::_essl_optimise_constant_fold_phi_sources_walked() - before;
}

}  // namespace

TEST(ConstantFoldCost, ManyBreaksIntoOneExitWalkPhiSourcesLinearly)
{
    for (const bool fragment : {true, false}) {
        SCOPED_TRACE(fragment ? "fragment" : "vertex");
        const unsigned long long small = fold_work(break_values(60, fragment), fragment);
        const unsigned long long large = fold_work(break_values(480, fragment), fragment);
        EXPECT_GT(small, 0u);
        // Eight times the breaks: a linear walk grows eightfold, a walk over the
        // exit's phi sources per break sixty-four-fold.
        EXPECT_LE(large, 10 * small + 1000) << "small " << small << " large " << large;
        EXPECT_LE(large, 100ull * 480) << "small " << small << " large " << large;
    }
}
