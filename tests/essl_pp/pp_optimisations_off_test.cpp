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
