// Random fragment shaders of the generator's further shapes (uniform arrays and
// structs, computed indices, int and bool vectors, returns from main, global
// aggregates, ternary chains, comma sequences, loops with run-time trip counts,
// gl_FragCoord, gl_FrontFacing and gl_PointCoord, many varyings) compiled for
// the PP and run on the device model, compared with the graph interpreter; and
// the shaders that such runs found, reduced.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pp_differential_support.h"
#include "tests/support/essl/pp_end_to_end_support.h"
#include "tests/support/essl/random_shader.h"
#include "tests/support/essl/revision_classes.h"

namespace {

using pp_diff::comparable_on_the_pp;
using pp_diff::compile_options_for;
using pp_diff::describe;
using pp_diff::differs;

// The model's fragment inputs besides the varyings, as the interpreter reads them.
void add_special_inputs(pp_e2e::inputs *in)
{
    (*in)["gl_FragCoord"] = std::vector<float>(essl_random::SPECIAL_FRAG_COORD, essl_random::SPECIAL_FRAG_COORD + 4);
    (*in)["gl_PointCoord"] = std::vector<float>(essl_random::SPECIAL_POINT_COORD, essl_random::SPECIAL_POINT_COORD + 2);
    (*in)["gl_FrontFacing"] = {1.0f};
}

// The inputs, one line each: name, count, values.
std::string list_inputs(const pp_e2e::inputs &in)
{
    std::string s;
    for (const auto &kv : in) {
        s += kv.first + " " + std::to_string(kv.second.size());
        for (float f : kv.second) s += " " + std::to_string(f);
        s += "\n";
    }
    return s;
}

essl_random::options shape_options(unsigned seed)
{
    essl_random::options o = essl_random::all_shapes();
    o.discard = seed % 3 == 0;
    o.float_precision = seed % 4 == 0 ? "highp" : "mediump";
    if (seed % 5 == 1) o.max_varyings = 8;
    if (seed % 5 == 2) {  // deeper and longer: more functions, nesting and values live at once
        o.max_statements = 10;
        o.max_block_depth = 3;
        o.max_functions = 4;
        o.max_loop_count = 6;
    }
    return o;
}

// A global read at a run-time index is a relative load whose base operand is
// the zero constant; the load unit, in the first stage of its word, reads it as
// entry 2 of constant block 1 without the word carrying that block. The model
// refused such words ("reads constant block 1, which the instruction does not
// carry").
TEST(PpShapeDifferential, RelativeLoadOfAGlobalAtARunTimeIndex)
{
    const char *const bodies[] = {
        "mat4 g = mat4(-4.0);\nvoid main() { gl_FragColor = g[int(clamp(abs(v0), 0.0, 3.0))]; }\n",
        "vec4 g[3];\nvoid main() {\n  g[0] = vec4(1.0, 2.0, 3.0, 4.0); g[1] = vec4(-1.5); g[2] = vec4(v0);\n"
        "  int k = int(clamp(v0, 0.0, 2.0));\n  g[k].yz += vec2(0.5, 0.25);\n  gl_FragColor = g[k] + g[2 - k];\n}\n",
        "mat2 g = mat2(3.0, -0.25, -3.0, -0.5);\n"
        "void main() { g[0][0] = v0; gl_FragColor = vec4(g[int(clamp(v0, 0.0, 1.0))], g[1]); }\n",
    };
    for (const char *body : bodies) {
        const std::string src = std::string("precision mediump float;\nvarying float v0;\n") + body;
        for (float v : {-3.5f, 1.5f, 2.25f})
            for (int regs : {3, 6})
                for (bool workaround : {false, true}) {
                    pp_e2e::compile_options o;
                    o.registers = regs;
                    o.store_workaround = workaround;
                    EXPECT_EQ("", differs(src, {{"v0", {v}}}, o)) << describe(o) << ", v0 = " << v << "\n" << src;
                }
    }
}

// Set PP_SHAPES_FIRST / PP_SHAPES_COUNT to search more seeds locally.
TEST(PpShapeDifferential, RandomFragmentShadersOfFurtherShapesGiveTheInterpreterValues)
{
    const unsigned first = essl_test::env_count("PP_SHAPES_FIRST", 1),
                   count = essl_test::env_count("PP_SHAPES_COUNT", 150),
                   max_failures = essl_test::env_count("PP_SHAPES_FAILURES", 5);
    unsigned failures = 0, checked = 0;
    for (unsigned seed = first; seed < first + count && failures < max_failures; ++seed) {
        std::mt19937 rng(seed);
        essl_random::shader_interface iface;
        const std::string src = essl_random::random_fragment_shader(rng, shape_options(seed), &iface);
        if (!comparable_on_the_pp(src)) continue;
        ++checked;
        pp_e2e::inputs in = pp_e2e::random_inputs(rng, iface);
        add_special_inputs(&in);
        const pp_e2e::compile_options o = compile_options_for(seed);
        const std::string why = differs(src, in, o);
        if (!why.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ", " << describe(o) << ": " << why << "\n" << src << "inputs:\n" << list_inputs(in);
        }
    }
    EXPECT_LE(count / 4, checked);
}

}  // namespace
