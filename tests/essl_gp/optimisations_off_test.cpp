// Vertex shaders compiled with optimisation switches off, run on the device
// model and compared with the graph interpreter; the shaders that random runs
// with those switches found, reduced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/essl/gp_end_to_end.h"
#include "tests/support/essl/option_switch_shaders.h"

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
    const std::string src = option_switch_shaders::out_argument_index(true);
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
    const std::string src = option_switch_shaders::nested_loops(true);
    const float want[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    expect_agrees(src, want);
}

// The same fault in a vertex shader from the same search: f1 came out as 1, not -0.
TEST(GpOptimisationsOff, VertexShaderWithLoopEntryAndGlobalsOff)
{
    const std::string src = option_switch_shaders::clamped_chain(true);
    expect_agrees(src);
}

// The PP's shapes of a component chosen by a loop's counter: by default an access under an if
// ran whichever way the if went, as a select's operand, past the vector.
TEST(GpOptimisationsOff, ComponentChosenAtRunTimeRunsOnlyWhereTheSourceReachesIt)
{
    for (const option_switch_shaders::component_case &c : option_switch_shaders::COMPONENT_CASES) {
        SCOPED_TRACE(c.what);
        const float want[4] = {c.want, c.want, c.want, c.want};
        expect_agrees(option_switch_shaders::run_time_component_index(true, c), want);
    }
}

}  // namespace
}  // namespace gp_test
