// Fragment shaders compiled with optimisation switches off, run on the device
// model and compared with the graph interpreter; the shaders that random runs
// with those switches found, reduced.
#include <gtest/gtest.h>

#include <string>

#include "pp_differential_support.h"
#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

using pp_diff::describe;
using pp_diff::differs;

// The option sets the shaders below must agree under.
std::vector<pp_e2e::compile_options> option_sets()
{
    const pp_e2e::compile_options plain;
    return {plain, plain.loop_entry_and_globals_off(), plain.optimisations_off()};
}

std::string describe_switches(const pp_e2e::compile_options &o)
{
    return describe(o) + (o.loop_entry ? "" : ", no loop entry") + (o.optimise_globals ? "" : ", globals kept") +
           (o.inline_functions ? "" : ", no inlining");
}

void expect_agrees(const std::string &src, const pp_e2e::inputs &in, const float *want = nullptr)
{
    for (const pp_e2e::compile_options &o : option_sets()) {
        pp_e2e::outcome model;
        EXPECT_EQ("", differs(src, in, o, &model)) << describe_switches(o) << "\n" << src;
        if (want == nullptr || !model.ran) continue;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(want[i], model.color[i]) << describe_switches(o) << ", component " << i;
    }
}

// The place an out argument names is fixed when the call is made: a callee that
// changes the index variable must not move the result to another element.
TEST(PpOptimisationsOff, OutArgumentIndexIsTakenAtTheCall)
{
    const std::string src = "precision mediump float;\n"
                            "varying vec4 v;\n"
                            "int gk = 0;\n"
                            "void set2(out float a) { gk = 0; a = 7.0; }\n"
                            "void main() {\n"
                            "  float arr[3]; arr[0] = 0.0; arr[1] = 0.0; arr[2] = 0.0;\n"
                            "  gk = int(v.x) - 1; set2(arr[gk]);\n"
                            "  gl_FragColor = vec4(arr[0], arr[1], arr[2], float(gk));\n"
                            "}\n";
    const float want[4] = {0.0f, 7.0f, 0.0f, 0.0f};
    expect_agrees(src, {{"v", {2.0f, 3.0f, 5.0f, 7.0f}}}, want);
}

}  // namespace

namespace {

const pp_e2e::inputs ISSUE_INPUTS = {{"u", {1.0f, 2.0f, 3.0f, 4.0f}}, {"v", {2.0f, 3.0f, 5.0f, 7.0f}}};

// With the loop-entry rewrite off the outer loop's test block exits to the block
// after the if around it. A value used there and in the inner loop's exit path
// is resumed at the top of the inner loop's exit block; liveness carried round
// the outer loop read that restart as dead and left the inner loop without the
// value, whose register the ternary then took.
TEST(PpOptimisationsOff, ValueLiveRoundNestedLoopsWithTheirTestsOnTop)
{
    const std::string src =
        "precision mediump float;\n"
        "uniform vec4 u; varying vec4 v;\n"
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
        "  gl_FragColor = vec4(g0, GA[1], w.x, A[2]);\n"
        "}\n";
    const float want[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    expect_agrees(src, ISSUE_INPUTS, want);
}

// The vertex shader that showed the fault on the GP, as a fragment shader.
TEST(PpOptimisationsOff, VertexShaderBodyWithLoopEntryAndGlobalsOff)
{
    const std::string src =
        "precision mediump float;\n"
        "uniform vec4 u; varying vec4 v;\n"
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
        "gl_FragColor = vec4(f0, f1, f2 + A[0], g0 + GA[1] + w.x + A[2]);\n"
        "}\n";
    expect_agrees(src, ISSUE_INPUTS);
}

}  // namespace
