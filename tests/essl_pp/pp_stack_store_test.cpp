// A program whose stack frame needs more than 256 rows runs on the model with
// the stack its compiled form asks for: every store lands inside it and the
// result matches the interpreter's.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

// A local array of 300 rows, indexed at run time, lives in the stack frame.
TEST(PpStackStore, LargeLocalArray)
{
    const std::string src = "precision mediump float;\n"
                            "uniform vec4 u0;\n"
                            "varying vec2 v0;\n"
                            "void main() {\n"
                            "    vec4 a[300];\n"
                            "    for (int i = 0; i < 300; i++) a[i] = u0 * float(i);\n"
                            "    int k = int(v0.x);\n"
                            "    gl_FragColor = a[k] + a[299 - k];\n"
                            "}\n";
    pp_e2e::inputs in;
    in["u0"] = {0.25f, -0.5f, 1.0f, 0.125f};
    in["v0"] = {7.5f, 0.0f};
    std::string why;
    EXPECT_TRUE(pp_e2e::model_agrees(src, in, {}, &why)) << why;
}

}  // namespace
