// Chains of calls in which every function calls the two before it grow exponentially when
// inlined. Past a bound the program is refused with the message for too many instructions,
// in both stages, before the copies outgrow a memory ceiling; short chains still compile.
#include <gtest/gtest.h>

#include <string>

#include "essl/essl_compiler.h"
#include "tests/essl_typecheck/counting_allocator.h"

namespace {

using ceiling = counting_allocator<(size_t)256 << 20>;

std::string calls_of_two(int n, bool vertex)
{
    std::string src = vertex ? "attribute vec4 a;\n" : "precision mediump float;\nvarying vec4 a;\n";
    src += "float f0(float x) { return x * 1.5; }\nfloat f1(float x) { return x + 2.5; }\n";
    for (int k = 2; k < n; ++k)
        src += "float f" + std::to_string(k) + "(float x) { return f" + std::to_string(k - 1) + "(x) + f" +
               std::to_string(k - 2) + "(x * 0.5); }\n";
    return src + "void main() { " + (vertex ? "gl_Position" : "gl_FragColor") + " = vec4(f" + std::to_string(n - 1) +
           "(a.x)); }\n";
}

struct outcome {
    int result;
    std::string log;
};

outcome compile(const std::string &src, bool vertex)
{
    const int len = (int)src.size();
    ceiling::in_use = 0;
    ceiling::peak = 0;
    compiler_context *ctx = _essl_new_compiler(vertex ? SHADER_KIND_VERTEX_SHADER : SHADER_KIND_FRAGMENT_SHADER,
                                               src.data(), &len, 1, 0x10002, ceiling::alloc, ceiling::release);
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return {-3, ""};
    outcome o;
    o.result = _essl_run_compiler(ctx);
    std::string log(_essl_get_error_log_size(ctx), '\0');
    _essl_get_error_log(ctx, &log[0], (essl_size_t)log.size());
    log.resize(log.size() - 1);
    o.log = log;
    _essl_destroy_compiler(ctx);
    return o;
}

TEST(InlineBoundCost, LongChainsOfCallsAreRefusedWithinAMemoryCeiling)
{
    for (bool vertex : {false, true}) {
        for (int n : {23, 30}) {
            SCOPED_TRACE(testing::Message() << (vertex ? "vertex" : "fragment") << " n " << n);
            outcome o = compile(calls_of_two(n, vertex), vertex);
            EXPECT_EQ(-2, o.result);
            EXPECT_EQ("0:1: F0003: Maximum number of compiler supported instructions (10000) exceeded.\n", o.log);
        }
    }
}

TEST(InlineBoundCost, ShortChainsOfCallsStillCompile)
{
    for (bool vertex : {false, true}) {
        SCOPED_TRACE(vertex ? "vertex" : "fragment");
        outcome o = compile(calls_of_two(12, vertex), vertex);
        EXPECT_EQ(0, o.result) << o.log;
        EXPECT_EQ("", o.log);
    }
}

}  // namespace
