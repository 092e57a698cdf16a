// Faults of the back-end framework found by compiling random shaders, each
// reduced to a shader that reaches it.
#include <gtest/gtest.h>

#include "tests/support/essl/test_kit.h"

namespace {

// Two inlined calls whose early returns the middle end folds away leave a join
// block whose predecessor count is higher than its list of predecessors; phi
// elimination must go by the list (a debug build stopped on its check).
TEST(BackendFaults, PhiJoinAfterFoldedEarlyReturnsCompiles)
{
    const char *src =
        "uniform vec3 u0; uniform vec3 u1; attribute float a0; attribute vec3 a1;\n"
        "vec4 f0(in vec4 p1, in vec3 p2) {\n"
        "  if ((p1.w >= 0.75)) return clamp((((p2.yzzy / (abs(u0.xzyy) + vec4(1.0))) / (abs(mix(p1, u1.zxzz, "
        "fract(p1.yyzz))) + vec4(1.0))) - (-step(a1.y, u0.x))), -8.0, 8.0);\n"
        "  return clamp(floor(a1.xyyx), -8.0, 8.0);\n"
        "}\n"
        "void main() {\n"
        "  float t6 = clamp((a0 / 0.5), -8.0, 8.0);\n"
        "  vec4 r7[2];\n"
        "  r7[1] = clamp(clamp((f0(clamp(a1.yzxz, -8.0, 8.0), clamp(u0.zyy, -8.0, 8.0)) * f0(clamp(a1.yzyz, -8.0, "
        "8.0), clamp(a1, -8.0, 8.0))), (-0.75), 3.25), -8.0, 8.0);\n"
        "  gl_Position = (clamp(normalize(vec4(0.75) + abs(vec4(3.75, (-2.00), 2.00, 2.25))), -8.0, 8.0) + "
        "vec4(t6));\n"
        "}\n";
    const essl_test::compile_result c = essl_test::compile(SHADER_KIND_VERTEX_SHADER, src, 0x3);
    ASSERT_TRUE(c.created);
    EXPECT_EQ(0, c.result) << c.log;
    EXPECT_GT(c.binary.size(), 0u);
}

}  // namespace
