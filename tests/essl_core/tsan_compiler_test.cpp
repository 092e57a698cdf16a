/*
 * Compiles a vertex and a fragment shader 200 times each on two threads at once, each thread
 * counting failures in its own integer that is read only after both joins.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/essl/test_kit.h"

namespace {

// Creates, configures, runs and destroys compilers over and over; reports failures.
void compile_many(shader_kind kind, const std::string &text, int rounds, int *failures)
{
    for (int i = 0; i < rounds; ++i) {
        // Even rounds compile with the loop-entry option at 0 and odd ones at 1, so 200 rounds
        // give 100 of each.
        const essl_test::compile_result r =
            essl_test::compile(kind, text, 0x10000, {{COMPILER_OPTION_OPTIMISE_LOOP_ENTRY, i & 1}});
        if (!r.created) {
            ++*failures;
            continue;
        }
        // Counted apart from the result, so one round can add two failures.
        if (!r.options_ok) ++*failures;
        if (r.result != 0) ++*failures;
    }
}

}  // namespace

TEST(CompilerThreads, TwoCompilersAtOnce)
{
    const std::string vertex = "attribute vec4 p;\nvoid main() { gl_Position = p; }\n";
    const std::string fragment = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    int failures_a = 0, failures_b = 0;
    std::thread a(compile_many, SHADER_KIND_VERTEX_SHADER, vertex, 200, &failures_a);
    std::thread b(compile_many, SHADER_KIND_FRAGMENT_SHADER, fragment, 200, &failures_b);
    a.join();
    b.join();
    EXPECT_EQ(failures_a, 0);
    EXPECT_EQ(failures_b, 0);
}
