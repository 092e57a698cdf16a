// Nested scopes cost memory by the names they declare, not a fixed table each: a
// program of many small blocks and functions, which declare a name or none, keeps its
// peak memory within a few hundred bytes per block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <cstdint>

#include "essl/essl_compiler.h"
#include "tests/support/essl/test_kit.h"

namespace {

using essl_test::failing_allocator;

// The peak bytes of compiling the vertex shader; fails the test unless it compiles.
size_t compile_peak(const std::string &src)
{
    failing_allocator::reset();
    const essl_test::compile_result c = essl_test::compile(SHADER_KIND_VERTEX_SHADER, src, 0x10002, {},
                                                           failing_allocator::alloc, failing_allocator::release);
    EXPECT_TRUE(c.created);
    if (!c.created) return 0;
    EXPECT_EQ(c.result, 0) << src.substr(0, 200);
    EXPECT_EQ(failing_allocator::live_bytes(), 0u);
    return failing_allocator::peak_bytes();
}

std::string repeated(const std::string &before, const std::string &piece, int n, const std::string &after)
{
    std::string s = before;
    for (int i = 0; i < n; ++i) s += piece;
    return s + after;
}

std::string functions(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += "float f" + std::to_string(i) + "(float a) { return a; }\n";
    return s + "void main() { gl_Position = vec4(0.0); }\n";
}

TEST(ScopeMemory, SmallScopesCostTheirNames)
{
    const int n = 8000;
    const size_t base = compile_peak("void main() { gl_Position = vec4(0.0); }\n");
    const struct {
        const char *what;
        std::string src;
        size_t bytes_each;  // ceiling per block or function above the empty shader
    } rows[] = {
        {"empty blocks", repeated("void main() {\n", "{ }\n", n, "gl_Position = vec4(0.0); }\n"), 600},
        {"blocks of one name", repeated("void main() {\n", "{ float x; }\n", n, "gl_Position = vec4(0.0); }\n"),
         1900},
        {"functions of one parameter", functions(n), 2200},
    };
    for (const auto &r : rows) {
        const size_t peak = compile_peak(r.src);
        EXPECT_LE(peak, base + r.bytes_each * n) << r.what << ": " << (peak - base) / n << " bytes each";
    }
}

}  // namespace
