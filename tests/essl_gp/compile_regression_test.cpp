// Whole compilations through the public interface of shaders that once upset
// the compiler's bookkeeping: each ends in the expected result with a log or a
// container, never in an internal check failing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/essl/test_kit.h"

namespace gp_test {
namespace {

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
    const essl_test::compile_result r = essl_test::compile(c.kind, c.source, 0x10002);
    ASSERT_TRUE(r.created);
    if (c.compiles) {
        EXPECT_EQ(0, r.result) << r.log;
        EXPECT_GT(r.binary.size(), 0u);
    } else {
        EXPECT_EQ(-2, r.result);
        EXPECT_GT(r.n_errors, 0) << r.log;
    }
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
        const essl_test::compile_result r =
            essl_test::compile(c.kind, c.source, 0x10000, {{COMPILER_OPTION_ENABLE_FUNCTION_INLINING, 0}});
        ASSERT_TRUE(r.created);
        ASSERT_TRUE(r.options_ok);
        EXPECT_EQ(-2, r.result);
        EXPECT_NE(std::string::npos, r.log.find(c.message)) << r.log;
        EXPECT_EQ(0u, r.binary.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Shaders, CompileRegression, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<regression_case> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace gp_test
