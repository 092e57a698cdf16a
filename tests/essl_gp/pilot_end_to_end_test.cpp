// Vertex shaders whose uniform-only calculations move into pilot shaders: the
// pilots run on the GP model before the shader and the shader's varyings match
// the graph interpreter's, and the same shaders compiled without pilots agree.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/essl/gp_end_to_end.h"

namespace gp_test {
namespace {

// One shader with the number of pilots expected when it is compiled with default options.
struct pilot_case {
    const char *name;
    const char *source;
    size_t pilots;  // pilot shaders the container carries
};

// The matrix product alone accounts for four pilots, so the last case, which adds a uniform-only
// varying to it, has a fifth candidate and must still report four. The pressure test picks that
// case by its index, 3, so new entries belong after it.
const pilot_case CASES[] = {
    {"product of two uniform matrices times an attribute",
     "attribute vec4 pos; uniform mat4 proj; uniform mat4 view;\n"
     "void main() { gl_Position = (proj * view) * pos; }",
     4},
    {"varying from uniforms only",
     "attribute vec4 pos; uniform mat4 m; uniform vec4 v; uniform float s; varying vec4 c;\n"
     "void main() { c = m * v * s + v; gl_Position = pos; }",
     1},
    {"three-component varying",
     "attribute vec4 pos; uniform vec3 a; uniform vec3 b; uniform float k; varying vec3 c;\n"
     "void main() { c = normalize(cross(a, b)) * k + a * b / (abs(b) + 1.0); gl_Position = pos; }",
     1},
    {"five candidates: the four heaviest become pilots",
     "attribute vec4 pos; uniform mat4 proj; uniform mat4 view; uniform vec4 u; uniform vec4 w; varying vec4 c;\n"
     "void main() { c = u * w + w * w + u / (abs(w) + 1.0);\n"
     "  gl_Position = (proj * view) * pos; }",
     4},
};

// One set serves all the shaders, so it has a value for every attribute and uniform that CASES
// declares; a new name there needs an entry here. The braced list is evaluated from left to right,
// so an entry added in the middle changes the random values of those after it.
named_values random_inputs(std::mt19937 &rng)
{
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    auto many = [&](int n) {
        std::vector<float> v;
        for (int i = 0; i < n; ++i) v.push_back(dist(rng));
        return v;
    };
    return {{"gl_vora_ViewportTransform", {10, 20, 0.5f, 0, 5, 6, 0.5f, 0}},
            {"gl_vora_PointSizeParameters", {1, 64, 0, 0}},
            {"pos", many(4)},
            {"proj", many(16)},
            {"view", many(16)},
            {"m", many(16)},
            {"v", many(4)},
            {"s", many(1)},
            {"a", many(3)},
            {"b", many(3)},
            {"k", many(1)},
            {"u", many(4)},
            {"w", many(4)}};
}

// Puts two model runs into one result, a in the interpreter's place, so that outputs_match can
// compare them with the tolerance used elsewhere in these tests.
bool same_values(const std::vector<named_values> &a, const std::vector<named_values> &b, std::string *why)
{
    e2e_result as_result;
    as_result.oracle = a;
    as_result.model = b;
    return outputs_match(as_result, why, 2e-4f);
}

TEST(GpPilotEndToEnd, PilotsRunOnTheModelBeforeTheShader)
{
    // A fixed seed keeps the inputs the same from run to run. The generator is shared by the
    // cases, so adding one in the middle changes the inputs of those that follow.
    std::mt19937 rng(5);
    for (const pilot_case &c : CASES) {
        SCOPED_TRACE(c.name);
        std::vector<named_values> sets;
        for (int i = 0; i < 3; ++i) sets.push_back(random_inputs(rng));
        e2e_result with = compile_and_run(c.source, sets);
        ASSERT_TRUE(with.ok()) << with.message;
        EXPECT_EQ(c.pilots, with.pilots);
        std::string why;
        EXPECT_TRUE(outputs_match(with, &why, 2e-4f)) << why;

        e2e_result without = compile_and_run(c.source, sets, e2e_options().without_pilots());
        ASSERT_TRUE(without.ok()) << without.message;
        // Without this check the comparison below could pass with pilots still present in both
        // runs.
        EXPECT_EQ(0u, without.pilots);
        EXPECT_TRUE(same_values(without.model, with.model, &why)) << why;
    }
}

// Four pilots (the most a shader gets) compiled like the shader: few work registers and the constant
// register workarounds apply to them as well.
TEST(GpPilotEndToEnd, PilotsUnderRegisterPressureAndWorkarounds)
{
    std::mt19937 rng(9);
    std::vector<named_values> sets = {random_inputs(rng), random_inputs(rng)};
    for (int variant = 0; variant < 3; ++variant) {
        // Fresh options for each variant keep the settings apart: few registers, then the store
        // workaround, then the two read/write workarounds together.
        e2e_options o;
        if (variant == 0) o.work_registers = 3;
        if (variant == 1) o.constant_store_workaround = true;
        if (variant == 2) o.constant_reg_readwrite_workaround = o.work_reg_readwrite_workaround = true;
        SCOPED_TRACE(variant);
        e2e_result r = compile_and_run(CASES[3].source, sets, o);
        ASSERT_TRUE(r.ok()) << r.message;
        // The count must stay at four: a candidate dropped under pressure would still give
        // matching outputs, and only this line would show it.
        EXPECT_EQ(CASES[3].pilots, r.pilots);
        std::string why;
        EXPECT_TRUE(outputs_match(r, &why, 2e-4f)) << why;
    }
}

}  // namespace
}  // namespace gp_test
