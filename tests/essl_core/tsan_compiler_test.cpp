#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "essl/essl_compiler.h"

namespace {

void *plain_alloc(essl_size_t size) { return std::malloc(size); }
void plain_free(void *p) { std::free(p); }

// Creates, configures, runs and destroys compilers over and over; reports failures.
void compile_many(shader_kind kind, const std::string &text, int rounds, int *failures)
{
    int length = (int)text.size();
    for (int i = 0; i < rounds; ++i) {
        compiler_context *ctx =
            _essl_new_compiler(kind, text.data(), &length, 1, 0x10000, plain_alloc, plain_free);
        if (ctx == nullptr) {
            ++*failures;
            continue;
        }
        if (_essl_set_compiler_option(ctx, COMPILER_OPTION_OPTIMISE_LOOP_ENTRY, i & 1) != 0) ++*failures;
        if (_essl_run_compiler(ctx) != 0) ++*failures;
        std::vector<char> log(_essl_get_error_log_size(ctx));
        _essl_get_error_log(ctx, log.data(), (essl_size_t)log.size());
        _essl_destroy_compiler(ctx);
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
