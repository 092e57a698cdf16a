// Whole compilations through the public interface of shaders that once upset
// the compiler's bookkeeping: each ends in the expected result with a log or a
// container, never in an internal check failing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "essl/essl_compiler.h"

namespace gp_test {
namespace {

void *plain_alloc(essl_size_t n) { return std::malloc(n == 0 ? 1 : n); }
void plain_free(void *p) { std::free(p); }

struct regression_case {
    const char *name;
    shader_kind kind;
    const char *source;
    bool compiles;
};

const regression_case cases[] = {
    // A loop condition on a never-written counter: the counter is spilled, and
    // the word that splits the loop's branch reserves the move its load had
    // reserved already.
    {"uninitialised_loop_counter", SHADER_KIND_VERTEX_SHADER,
     "varying mediump float out0;\n"
     "void main()\n"
     "{\n"
     "    int i;\n"
     "    for (; i < 10; i++) { }\n"
     "    out0 = 1.0;\n"
     "    gl_Position = vec4(0.0);\n"
     "}\n",
     true},
    {"uninitialised_loop_counter_in_a_function", SHADER_KIND_VERTEX_SHADER,
     "uniform mediump float in0;\n"
     "varying mediump float out0;\n"
     "float func(float a)\n"
     "{\n"
     "    int i;\n"
     "    for (; i < 10; i++) { continue; }\n"
     "    return a;\n"
     "}\n"
     "void main()\n"
     "{\n"
     "    out0 = func(in0);\n"
     "    gl_Position = vec4(0.0);\n"
     "}\n",
     true},
};

class CompileRegression : public ::testing::TestWithParam<regression_case> {};

TEST_P(CompileRegression, EndsInTheExpectedResult)
{
    const regression_case &c = GetParam();
    const std::string src = c.source;
    const int len = static_cast<int>(src.size());
    compiler_context *ctx = _essl_new_compiler(c.kind, src.data(), &len, 1, 0x10002, plain_alloc, plain_free);
    ASSERT_NE(nullptr, ctx);
    const int r = _essl_run_compiler(ctx);
    std::string log(_essl_get_error_log_size(ctx) + 1, '\0');
    _essl_get_error_log(ctx, &log[0], static_cast<essl_size_t>(log.size()));
    if (c.compiles) {
        EXPECT_EQ(0, r) << log;
        EXPECT_GT(_essl_get_binary_shader_size(ctx), 0u);
    } else {
        EXPECT_EQ(-2, r);
        EXPECT_GT(_essl_get_n_errors(ctx), 0) << log;
    }
    _essl_destroy_compiler(ctx);
}

// With function inlining off, calls reach the back ends, which have no call
// lowering: both refuse them with a message (the GP scheduler met the call of
// the entry point's wrapper unprepared, even for a shader without functions).
TEST(CompileWithoutInlining, CallsAreRefusedWithAMessage)
{
    const struct {
        shader_kind kind;
        const char *source;
        const char *message;
    } cases[] = {
        {SHADER_KIND_VERTEX_SHADER, "attribute vec4 p;\nvoid main() { gl_Position = p; }\n",
         "GP does not support function calls; enable function inlining."},
        {SHADER_KIND_VERTEX_SHADER,
         "attribute vec4 p;\nvec4 twice(vec4 x) { return x * 2.0; }\nvoid main() { gl_Position = twice(p); }\n",
         "GP does not support function calls; enable function inlining."},
        {SHADER_KIND_FRAGMENT_SHADER,
         "precision mediump float;\nuniform float u;\nfloat twice(float x) { return x * 2.0; }\n"
         "void main() { gl_FragColor = vec4(twice(u)); }\n",
         "PP does not support function calls; enable function inlining."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        const std::string src = c.source;
        const int len = static_cast<int>(src.size());
        compiler_context *ctx = _essl_new_compiler(c.kind, src.data(), &len, 1, 0x10000, plain_alloc, plain_free);
        ASSERT_NE(nullptr, ctx);
        ASSERT_EQ(0, _essl_set_compiler_option(ctx, COMPILER_OPTION_ENABLE_FUNCTION_INLINING, 0));
        EXPECT_EQ(-2, _essl_run_compiler(ctx));
        std::string log(_essl_get_error_log_size(ctx) + 1, '\0');
        _essl_get_error_log(ctx, &log[0], static_cast<essl_size_t>(log.size()));
        EXPECT_NE(std::string::npos, log.find(c.message)) << log;
        EXPECT_EQ(0u, _essl_get_binary_shader_size(ctx));
        _essl_destroy_compiler(ctx);
    }
}

INSTANTIATE_TEST_SUITE_P(Shaders, CompileRegression, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<regression_case> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace gp_test
