// Chains of calls in which every function calls the two before it grow exponentially when
// inlined. Past a bound the program is refused with the message for too many instructions,
// in both stages, before the copies outgrow a memory ceiling; short chains still compile.
// Many globals passed along many calls are refused the same way before their arguments
// are built.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/essl/test_kit.h"

namespace {

using essl_test::failing_allocator;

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
    failing_allocator::reset(0, true, (size_t)256 << 20);  // the memory ceiling
    const essl_test::compile_result c =
        essl_test::compile(vertex ? SHADER_KIND_VERTEX_SHADER : SHADER_KIND_FRAGMENT_SHADER, src, 0x10002, {},
                           failing_allocator::alloc, failing_allocator::release);
    EXPECT_TRUE(c.created);
    if (!c.created) return {-3, ""};
    return {c.result, c.log};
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

// n globals that only f uses, and main calling f n times: every call passes every global
// along, which inlining copies with each copy of f.
std::string globals_passed_to_calls(int n, bool vertex)
{
    std::string src = vertex ? "attribute vec4 a;\n" : "precision mediump float;\nvarying vec4 a;\n";
    for (int i = 0; i < n; ++i) src += "float g" + std::to_string(i) + ";\n";
    src += "void f() { g0 += 1.0; }\nvoid main() {\ng0 = a.x;\n";
    for (int i = 0; i < n; ++i) src += "f();\n";
    return src + (vertex ? "gl_Position" : "gl_FragColor") + " = vec4(g0);\n}\n";
}

TEST(InlineBoundCost, ManyGlobalsPassedToManyCallsAreRefusedWithinAMemoryCeiling)
{
    struct size_case {
        int n;
        bool refused;
    };
    for (bool vertex : {false, true}) {
        for (size_case c : {size_case{40, false}, size_case{512, true}}) {
            SCOPED_TRACE(testing::Message() << (vertex ? "vertex" : "fragment") << " n " << c.n);
            failing_allocator::reset(0, true, (size_t)32 << 20);
            const essl_test::compile_result r =
                essl_test::compile(vertex ? SHADER_KIND_VERTEX_SHADER : SHADER_KIND_FRAGMENT_SHADER,
                                   globals_passed_to_calls(c.n, vertex), 0x10002, {}, failing_allocator::alloc,
                                   failing_allocator::release);
            ASSERT_TRUE(r.created);
            if (c.refused) {
                EXPECT_EQ(-2, r.result);
                EXPECT_EQ("0:1: F0003: Maximum number of compiler supported instructions (10000) exceeded.\n", r.log);
            } else {
                EXPECT_EQ(0, r.result) << r.log;
            }
        }
    }
}

}  // namespace
