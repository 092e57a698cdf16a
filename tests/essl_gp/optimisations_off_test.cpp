// Vertex shaders compiled with optimisation switches off, run on the device
// model and compared with the graph interpreter; the shaders that random runs
// with those switches found, reduced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/essl/gp_end_to_end.h"

namespace gp_test {
namespace {

const named_values VIEWPORT = {{"gl_vora_ViewportTransform", {10, 20, 0.5f, 0, 5, 6, 0.5f, 0}},
                               {"gl_vora_PointSizeParameters", {1, 64, 0, 0}}};

// The option sets the shaders below must agree under.
std::vector<std::pair<const char *, e2e_options>> option_sets()
{
    const e2e_options plain;
    return {{"defaults", plain},
            {"loop entry and globals off", plain.loop_entry_and_globals_off()},
            {"optimisations off", plain.optimisations_off()}};
}

// Runs src with u = (1, 2, 3, 4) and v = (2, 3, 5, 7) under each option set;
// the varying o must agree with the interpreter and, where `want` is given, be it.
void expect_agrees(const std::string &src, const float *want = nullptr)
{
    named_values in = VIEWPORT;
    in["u"] = {1.0f, 2.0f, 3.0f, 4.0f};
    in["v"] = {2.0f, 3.0f, 5.0f, 7.0f};
    for (const auto &set : option_sets()) {
        SCOPED_TRACE(set.first);
        e2e_result r = compile_and_run(src, in, set.second);
        ASSERT_TRUE(r.ok()) << r.message;
        std::string why;
        EXPECT_TRUE(outputs_match(r, &why)) << why << "\n" << src;
        if (want == nullptr) continue;
        const std::vector<float> &o = r.model[0]["o"];
        ASSERT_EQ(4u, o.size());
        for (int i = 0; i < 4; ++i) EXPECT_EQ(want[i], o[i]) << "component " << i;
    }
}

TEST(GpOptimisationsOff, OutArgumentIndexIsTakenAtTheCall)
{
    const char *src = "attribute vec4 v; varying vec4 o;\n"
                      "int gk = 0;\n"
                      "void set2(out float a) { gk = 0; a = 7.0; }\n"
                      "void main() {\n"
                      "  float arr[3]; arr[0] = 0.0; arr[1] = 0.0; arr[2] = 0.0;\n"
                      "  gk = int(v.x) - 1; set2(arr[gk]);\n"
                      "  o = vec4(arr[0], arr[1], arr[2], float(gk)); gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n"
                      "}\n";
    const float want[4] = {0.0f, 7.0f, 0.0f, 0.0f};
    expect_agrees(src, want);
}

// With the loop-entry rewrite off the outer loop's test block exits to the block
// after the if around it. A value used there and in the inner loop's exit path
// is resumed at the top of the inner loop's exit block; liveness carried round
// the outer loop read that restart as dead and left the inner loop without the
// value, whose register the ternary then took.
TEST(GpOptimisationsOff, ValueLiveRoundNestedLoopsWithTheirTestsOnTop)
{
    const char *src =
        "uniform vec4 u; attribute vec4 v; varying vec4 o;\n"
        "float g0 = 1.0; float GA[3];\n"
        "void main() {\n"
        "  float A[4]; vec4 w = vec4(1.0, 2.0, 3.0, 4.0);\n"
        "  for (int i = 0; i < 4; i++) A[i] = 0.0;\n"
        "  for (int i = 0; i < 3; i++) GA[i] = 0.0;\n"
        "  w.wz = vec2(0.0, v.z);\n"
        "  if (1.0 > 0.0) { if (1.0 >= g0) {\n"
        "    for (int k0 = 0; k0 < 3; k0++) {\n"
        "      for (int k1 = 0; k1 < 1; k1++) { GA[int(0.0)] = ((u[3] != 0.0) ? A[int(0.0)] : 0.0); }\n"
        "      if ((v.x < 9.0) || (0.0 >= (g0 + w.z))) continue;\n"
        "    } } }\n"
        "  o = vec4(g0, GA[1], w.x, A[2]); gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n"
        "}\n";
    const float want[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    expect_agrees(src, want);
}

// The same fault in a vertex shader from the same search: f1 came out as 1, not -0.
TEST(GpOptimisationsOff, VertexShaderWithLoopEntryAndGlobalsOff)
{
    const char *src =
        "uniform vec4 u; attribute vec4 v; varying vec4 o;\n"
        "float g0 = 1.0; float GA[3];\n"
        "void main() {\n"
        "float f0 = 0.0; float f1 = 0.0; float f2 = 0.0; float A[4]; vec4 w = vec4(1.0, 2.0, 3.0, 4.0);\n"
        "for (int i = 0; i < 4; i++) A[i] = 0.0;\n"
        "for (int i = 0; i < 3; i++) GA[i] = 0.0;\n"
        "  w.wzy = clamp(vec3(v.x, v.x, (A[int(0.0)] - u[3])), -500.0, 500.0);\n"
        "  g0 = (floor(w.y * 0.5) + abs(f1));\n"
        "  f1 = clamp((((0.0 < 0.0) || (0.0 == v.x)) ? (((0.0 <= 0.0) && (((-5.0 > v.x) ? u[2] : g0) != f0)) ? f0 : "
        "A[int(0.0)]) : (GA[int(0.0)] * -2.0)), -500.0, 500.0);\n"
        "  f0 = clamp(max(((((v.z >= 0.0) ? w.z : A[int(clamp(g0, 0.0, 3.0))]) <= min(-1.0, A[int(v.x)])) ? "
        "GA[int(clamp(v.z, 0.0, 2.0))] : v.y), floor(v.y * 0.5)), -500.0, 500.0);\n"
        "  for (int k0 = 0; k0 < 1; k0++) {\n"
        "    if (w.y > floor(A[int(clamp(f0, 0.0, 3.0))] * 0.5)) {\n"
        "      w.xz = clamp(vec2((A[int(clamp(f1, 0.0, 3.0))] * 2.0), 0.0), -500.0, 500.0);\n"
        "    }\n"
        "    for (int k1 = 0; k1 < 3; k1++) {\n"
        "      f0 = clamp((((abs(A[int(clamp(w.w, 0.0, 3.0))]) <= GA[int(0.0)]) || (0.0 == 3.0)) ? "
        "(A[int(clamp(g0, 0.0, 3.0))] * 2.0) : f2), -500.0, 500.0);\n"
        "    }\n"
        "    GA[int(clamp(w.x, 0.0, 2.0))] = 0.0;\n"
        "  }\n"
        "o = vec4(f0, f1, f2 + A[0], g0 + GA[1] + w.x + A[2]); gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n"
        "}\n";
    expect_agrees(src);
}

}  // namespace
}  // namespace gp_test
