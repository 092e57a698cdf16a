// Inlining a call takes the stores and loads of its arguments and parameters out of
// the block lists they sit in. A block holding thousands of them costs one walk over
// it per call, not one per operation: the list entries stepped over grow linearly
// with the number of variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "essl/essl_compiler.h"
#include "tests/support/essl/test_kit.h"
#include "middle/basic_block.h"

namespace {

std::string globals(int n)
{
    std::string src;
    for (int i = 0; i < n; ++i) src += "float v" + std::to_string(i) + ";\n";
    return src + "void main() { gl_Position = vec4(0.0); }\n";
}

std::string parameters(int n)
{
    std::string src = "uniform float u;\nfloat f(";
    for (int i = 0; i < n; ++i) src += (i ? ", float a" : "float a") + std::to_string(i);
    src += ") { return a0";
    for (int i = 1; i < n; ++i) src += " + a" + std::to_string(i);
    src += "; }\nvoid main() { gl_Position = vec4(f(u";
    for (int i = 1; i < n; ++i) src += ", u + " + std::to_string(i) + ".0";
    return src + ")); }\n";
}

// The removal steps of compiling the vertex shader.
unsigned long long removal_steps(const std::string &src)
{
    const int len = (int)src.size();
    compiler_context *ctx = _essl_new_compiler(SHADER_KIND_VERTEX_SHADER, src.data(), &len, 1, 0x10002,
                                               essl_test::malloc_alloc, essl_test::malloc_free);
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return 0;
    const unsigned long long before = essl::_essl_control_dependent_removal_steps();
    EXPECT_EQ(_essl_run_compiler(ctx), 0) << src.substr(0, 200);
    const unsigned long long steps = essl::_essl_control_dependent_removal_steps() - before;
    _essl_destroy_compiler(ctx);
    return steps;
}

TEST(InlineRemovalCost, StepsGrowLinearly)
{
    const struct {
        const char *what;
        std::string (*make)(int);
        int small, large;
    } rows[] = {
        {"global variables", globals, 729, 6561},
        {"parameters of one call", parameters, 20, 180},
    };
    for (const auto &r : rows) {
        const unsigned long long small = removal_steps(r.make(r.small));
        const unsigned long long large = removal_steps(r.make(r.large));
        const double ratio = (double)r.large / (double)r.small;
        EXPECT_LE((double)large, 2.0 * ratio * (double)small + 1000.0)
            << r.what << ": " << small << " then " << large << " steps";
    }
}

}  // namespace
