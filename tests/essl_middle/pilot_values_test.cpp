// Pilot shaders compute what the shader computed: uniform-only calculations in
// branches, loops, calls, indexing and integer arithmetic give the same outputs
// when the pilots run first as without them.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/support/essl/lir_interpreter.h"
#include "middle/proactive_calculations.h"
#include "tests/support/essl/middle_support.h"
#include "common/essl_list.h"

using namespace essl;
using mid_test::lowered;
using mid_test::stage;

namespace {

// A row holds only the functions of one shader; the declarations they use come from VERTEX or
// FRAGMENT, chosen by kind and put in front of source.
struct pilot_case {
    const char *name;
    stage kind;
    const char *source;
};

// The names here must match the keys that inputs() fills. Results are read back through col, so a
// vertex case has to write it for its calculation to be compared.
const char VERTEX[] = "uniform mat4 m; uniform vec4 p; uniform vec4 q; uniform int ni; uniform float big[4];\n"
                      "struct L { vec4 c; float f; }; uniform L lt;\n"
                      "attribute vec4 pos; varying vec4 col;\n";
const char FRAGMENT[] = "precision mediump float;\nuniform sampler2D t; uniform vec2 c; uniform vec4 k; uniform int ni;\n"
                        "uniform float big[4]; varying vec4 v;\n";

// Most rows mix uniform-only work with pos or v, which differ per vertex or fragment, so part of
// the calculation has to stay in the main shader while the rest may move.
const pilot_case CASES[] = {
    {"store_in_branch_on_attribute", stage::vertex,
     "void main() { if (pos.x > 0.0) col = m * p * 2.0 + p * 3.0; else col = pos; gl_Position = pos; }"},
    {"uniform_value_used_in_loop", stage::vertex,
     "void main() { vec4 a = m * p * 2.0 + q * 3.0; vec4 r = pos; for (int i = 0; i < 3; i++) r += a * float(i); "
     "col = r; gl_Position = pos; }"},
    {"uniform_index_into_uniform_array", stage::vertex,
     "void main() { col = m * (p * big[ni]) + q * big[3 - ni] * 2.0; gl_Position = pos; }"},
    {"integer_arithmetic", stage::vertex,
     "void main() { int a = ni * 3 + ni * ni * 2 - 7; col = vec4(float(a), float(a / 2), float(-a), 1.0) * p.x * 2.0; "
     "gl_Position = pos; }"},
    {"comparisons_and_selects", stage::vertex,
     "void main() { vec4 a = m * p; col = vec4(lessThan(a, q)) * 2.0 + (a.x > q.x ? a : q) * 3.0 + pos; "
     "gl_Position = pos; }"},
    {"uniform_struct_members", stage::vertex,
     "void main() { col = m * lt.c * lt.f * 2.0 + lt.c * 3.0; gl_Position = pos; }"},
    {"inlined_call_on_uniforms", stage::vertex,
     "vec4 f(vec4 a, float s) { if (s > 1.0) return a * s * 2.0; return m * a * 3.0; } "
     "void main() { col = f(p, q.x) + f(q, p.y) * pos; gl_Position = pos; }"},
    {"value_reaching_a_phi", stage::vertex,
     "void main() { vec4 a = pos; if (pos.y > 0.0) a = m * p * 2.0 + q * 3.0; col = a; gl_Position = pos; }"},
    {"fragment_lookup_in_branch_on_varying", stage::fragment,
     "void main() { vec4 r = v; if (v.x > 0.5) r = texture2D(t, c * 2.0) * k + v; gl_FragColor = r; }"},
    {"fragment_uniform_arithmetic_of_each_size", stage::fragment,
     "void main() { float a = k.x * k.y * k.z + c.x * 2.0 + big[ni]; vec2 b = c * k.zw * 3.0 + vec2(big[1]) * c; "
     "vec3 d = k.xyz * k.w * 2.0 + k.zyx * 3.0; gl_FragColor = v * vec4(a, b.y, d.z, 1.0) + vec4(d, b.x); }"},
    {"fragment_integer_result", stage::fragment,
     "void main() { int a = ni * ni * 3 + ni * 5 - 2; ivec2 b = ivec2(ni * 7, a * 2) * 3; "
     "gl_FragColor = v * vec4(float(a), vec2(b), 1.0); }"},
};

// One map serves both stages, so a shader is also handed values for names it does not declare.
std::map<std::string, std::vector<float>> inputs(float seed)
{
    std::map<std::string, std::vector<float>> in;
    std::vector<float> mat;
    // Indices 0, 5, 10 and 15 are multiples of 5, so the diagonal is -1.5 for every seed; the
    // other elements vary with it.
    for (int i = 0; i < 16; ++i) mat.push_back(seed * (float)(i % 5) - 1.5f);
    in["m"] = mat;
    in["p"] = {0.5f * seed, -1.0f, 2.0f, 0.25f};
    in["q"] = {1.5f, seed, -0.5f, 3.0f};
    in["k"] = {seed, 0.5f, -2.0f, 1.25f};
    in["c"] = {0.25f, seed * 0.5f};
    // Both values keep ni and 3 - ni inside big[4]. In integer_arithmetic, 2 gives a = 6 + 8 - 7 =
    // 7 and 1 gives a = -2, so a / 2 is tried on an odd value and on a negative one.
    in["ni"] = {seed > 0.0f ? 2.0f : 1.0f};
    in["big"] = {1.0f, -2.0f, seed, 4.0f};
    // The struct is passed flattened in member order: four floats for c, then 1.5 for f.
    in["lt"] = {seed, 2.0f, -1.0f, 0.5f, 1.5f};
    // x and y have opposite signs, so a positive and a negative seed between them take both sides
    // of the tests on pos.x and pos.y.
    in["pos"] = {seed, -seed, 0.5f, 1.0f};
    in["v"] = {0.75f * seed, 0.25f, seed, 1.0f};
    return in;
}

// Each call builds a new interpreter, so nothing carries over between seeds. The pilots run before
// the entry point, which may read what they computed.
std::vector<float> outputs(lowered &l, stage kind, const std::map<std::string, std::vector<float>> &in)
{
    lir_test::interpreter it(l.desc());
    for (const auto &kv : in) it.set_input(kv.first, kv.second);
    EXPECT_TRUE(it.run_pilot_shaders(l.tu())) << it.error();
    EXPECT_TRUE(it.run(l.entry())) << it.error();
    // A fragment colour may come back as the entry point's result instead of a named output; the
    // empty vector selects that fallback.
    std::vector<float> r = it.output(kind == stage::vertex ? "col" : "gl_FragColor");
    return r.empty() ? it.return_value() : r;
}

}  // namespace

TEST(PilotValues, CalculationsMovedIntoPilotsKeepTheOutputs)
{
    unsigned moved = 0;
    for (const pilot_case &c : CASES) {
        SCOPED_TRACE(c.name);
        mid_test::lower_options o;
        o.inline_functions = true;
        o.optimise_globals = c.kind == stage::vertex;
        o.vertex_output_rewrites = false;
        std::string src = std::string(c.kind == stage::vertex ? VERTEX : FRAGMENT) + c.source;
        lowered l(src, c.kind, o);
        ASSERT_TRUE(l.ok()) << l.log();
        // The reference results must be taken before the pass runs, because it changes the same
        // lowered unit in place.
        std::vector<std::vector<float>> before;
        const float seeds[] = {1.0f, -0.75f, 2.5f};
        for (float s : seeds) before.push_back(outputs(l, c.kind, inputs(s)));
        pass_run_context ctx = mid_test::pass_context(l);
        ASSERT_TRUE(_essl_run_lir_tu_pass(&ctx, _essl_optimise_constant_input_calculations, "pilot_shader"));
        // This adds up pilot functions over all cases, so a single case may yield none without
        // failing the test.
        moved += LIST_LENGTH(l.tu()->proactive_funcs);
        for (symbol_list *f = l.tu()->functions; f != nullptr; f = f->next)
            mid_test::check_graph(f->sym->control_flow_graph);
        for (size_t i = 0; i < before.size(); ++i) {
            std::vector<float> after = outputs(l, c.kind, inputs(seeds[i]));
            // Stops on a size mismatch, since the loop below indexes both vectors with the same j.
            ASSERT_EQ(after.size(), before[i].size());
            // The tolerance is absolute near zero and relative for large values: 0.0001 for an
            // expected 0, 0.0021 for an expected 20.
            for (size_t j = 0; j < after.size(); ++j)
                EXPECT_NEAR(after[j], before[i][j], 1e-4 * (1.0 + std::fabs(before[i][j]))) << "seed " << i << " component " << j;
        }
    }
    // The table exercises the pilots, not only the shapes that stay.
    EXPECT_GE(moved, 4u);
}
