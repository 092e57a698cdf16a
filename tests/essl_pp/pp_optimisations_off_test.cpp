// Fragment shaders compiled with optimisation switches off, run on the device
// model and compared with the graph interpreter; the shaders that random runs
// with those switches found, reduced.
#include <gtest/gtest.h>

#include <string>

#include "pp_differential_support.h"
#include "tests/support/essl/pp_end_to_end_support.h"
#include "tests/support/essl/option_switch_shaders.h"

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
    const std::string src = option_switch_shaders::out_argument_index(false);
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
    const std::string src = option_switch_shaders::nested_loops(false);
    const float want[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    expect_agrees(src, ISSUE_INPUTS, want);
}

// The vertex shader that showed the fault on the GP, as a fragment shader.
TEST(PpOptimisationsOff, VertexShaderBodyWithLoopEntryAndGlobalsOff)
{
    const std::string src = option_switch_shaders::clamped_chain(false);
    expect_agrees(src, ISSUE_INPUTS);
}

}  // namespace

namespace {

// With the loop-entry rewrite off the outer loop tests its counter at its top, and an access
// moved up into that block, with what uses it, ran with the counter past the vector; by default
// an access under an if ran whichever way the if went, as a select's operand.
TEST(PpOptimisationsOff, ComponentChosenAtRunTimeRunsOnlyWhereTheSourceReachesIt)
{
    for (const option_switch_shaders::component_case &c : option_switch_shaders::COMPONENT_CASES) {
        SCOPED_TRACE(c.what);
        const float want[4] = {c.want, c.want, c.want, c.want};
        expect_agrees(option_switch_shaders::run_time_component_index(false, c), ISSUE_INPUTS, want);
    }
}

}  // namespace
