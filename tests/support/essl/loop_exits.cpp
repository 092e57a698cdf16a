/*
 * Builds a shader whose one loop has n conditional exits, compiles it, and checks that a work
 * counter grows no faster than linearly between 60 and 480 exits. expect_linear_in_exits drives
 * the rest for both stages: it generates the text, takes the counter's movement across a compile,
 * and hands the two figures to the growth check. Since the counter is read as a difference, it
 * needs no reset, but nothing else may move it during a compile.
 */
#include "tests/support/essl/loop_exits.h"
#include "tests/support/essl/test_kit.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "essl/essl_compiler.h"

namespace essl_work {

std::string loop_exits(int n, const loop_exits_options &o)
{
    std::string src = o.fragment ? "precision mediump float;\nuniform float b;\nvarying vec2 v;\nvoid main() {\n"
                                 : "uniform float b;\nattribute vec2 v;\nvoid main() {\n";
    src += "float a = v.x;\nfloat d = v.y;\nfloat r = 0.0;\n";
    if (o.folding_breaks) src += "const float k = 2.0;\n";
    src += "for (int i = 0; i < 100; i++) {\n";
    for (int i = 0; i < n; ++i) {
        // The constants repeat every seven exits, so i = 9 gives "a = a * b + 2.5; if (a > 2.5)".
        const std::string c = std::to_string(i % 7);
        src += "a = a * b + " + c + ".5; if (a > " + c + ".5) { r = a; break; } d = d + a;\n";
        // Folded away: its phi sources are dropped while the exit's other
        // sources are still being folded.
        if (o.folding_breaks && i % 5 == 4) src += "if (k < 1.0) { r = d; break; }\n";
    }
    src += "}\n";
    for (int i = 0; o.if_else_chains && i < n; ++i) {
        const std::string c = std::to_string(i % 5);
        src += "if (d > " + c + ".25) { r = r + d; } else if (a < " + c + ".0) { } else { a = a * d; }\n";
    }
    src += o.fragment ? "gl_FragColor = vec4(a, d, r, 1.0);\n}\n" : "gl_Position = vec4(a, d, r, 1.0);\n}\n";
    return src;
}

unsigned long long compile_counting(const std::string &src, bool fragment, unsigned long long (*counter)(),
                                    bool expect_success)
{
    const unsigned long long before = counter();
    const int len = (int)src.size();
    compiler_context *ctx =
        _essl_new_compiler(fragment ? SHADER_KIND_FRAGMENT_SHADER : SHADER_KIND_VERTEX_SHADER, src.data(), &len, 1,
                           0x10002, essl_test::malloc_alloc, essl_test::malloc_free);
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return 0;
    const int result = _essl_run_compiler(ctx);
    // The extra byte keeps the buffer non-empty, so &log[0] is valid even for an empty log.
    std::string log(_essl_get_error_log_size(ctx) + 1, '\0');
    _essl_get_error_log(ctx, &log[0], log.size());
    if (expect_success) {
        EXPECT_EQ(result, 0) << log;
    }
    _essl_destroy_compiler(ctx);
    return counter() - before;
}

void expect_linear_growth(unsigned long long small, unsigned long long large, unsigned long long per_exit_cap)
{
    EXPECT_GT(small, 0u);
    // The constant absorbs fixed costs: small = 1000 allows 11000, which passes an eightfold 8000
    // and rejects a sixty-four-fold 64000.
    EXPECT_LE(large, 10 * small + 1000) << "small " << small << " large " << large;
    // 480 must match the larger size used in expect_linear_in_exits.
    EXPECT_LE(large, per_exit_cap * 480) << "small " << small << " large " << large;
}

void expect_linear_in_exits(loop_exits_options o, unsigned long long (*counter)(), bool fragment_must_compile,
                            unsigned long long per_exit_cap)
{
    for (const bool fragment : {true, false}) {
        SCOPED_TRACE(fragment ? "fragment" : "vertex");
        o.fragment = fragment;
        const auto work = [&](int n) {
            return compile_counting(loop_exits(n, o), fragment, counter, fragment && fragment_must_compile);
        };
        // The two calls may be evaluated in either order, which is harmless because each takes its
        // own starting count.
        expect_linear_growth(work(60), work(480), per_exit_cap);
    }
}

}  // namespace essl_work
