// Fragment shaders compiled for each class of hardware revision, with the
// options the revision sets (store workaround, add-with-scale workaround,
// unsafe-store errors), run on the device model and compared with the graph
// interpreter: a workaround must not change what a shader computes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pp_differential_support.h"
#include "tests/support/essl/pp_end_to_end_support.h"
#include "tests/support/essl/random_shader.h"
#include "tests/support/essl/revision_classes.h"

namespace {

using pp_diff::comparable_on_the_pp;
using pp_diff::differs;

// What differs on the PP: revisions 1 and 2 have the store workaround and
// unsafe-store errors, 1 to 5 no output scale on additions; family 1 has no
// hidden scale uniforms.
const std::vector<essl_test::revision_class> &CLASSES = essl_test::revision_classes();
using essl_test::env_count;

pp_e2e::compile_options for_revision(unsigned rev, int registers = 6)
{
    pp_e2e::compile_options o;
    o.hw_rev = rev;
    o.options_from_revision = true;
    o.registers = registers;
    return o;
}

const std::string PREAMBLE = std::string("precision mediump float;\n") + pp_e2e::STANDARD_UNIFORMS;

// Revisions 1 and 2 refuse a shader with stack stores unless the shader turns
// the refusal into a warning; it does, so that the store workaround runs.
const char LET_STORES[] = "#pragma QEX_issue_3558_error(off)\n";

// Odd seeds: plain shaders; even seeds: every feature of the generator; one
// seed in four: the approximated built-ins too.
essl_random::options generator_options(unsigned seed)
{
    essl_random::options o;
    if (seed % 2 == 0) o = essl_random::all_features();
    o.more_builtins = seed % 4 == 1;
    o.discard = seed % 3 == 0;
    o.float_precision = "mediump";
    return o;
}

// Revisions 1 to 5 keep power-of-two scales off additions (a separate
// multiplication scales the sum); revision 6 and family 1 fold the scale into
// the adder. Both give the interpreter's values, for sums small and large,
// with clamps and with the sum used again.
TEST(PpRevisionDifferential, AdditionsWithAnOutputScale)
{
    struct scaled_sum {
        const char *body;
        bool folds;  // the scale goes into the adder where no workaround keeps it off
    };
    const scaled_sum bodies[] = {
        {"gl_FragColor = (v0 + a) * 4.0;\n", true},
        {"gl_FragColor = (v0 - b) * 0.5;\n", true},
        {"gl_FragColor = vec4((v0.x + v1.y) * 8.0, (v0.y + s) * 2.0, (v0.z - v0.w) * 0.25, (v1.x + v1.y) * 0.125);\n",
         true},
        {"gl_FragColor = clamp((v0 + a) * 4.0, 0.0, 1.0);\n", true},
        {"vec4 t = v0 + b;\ngl_FragColor = t * 4.0 + t;\n", false},
        {"gl_FragColor = vec4(v1 * 2.0 + (v0.xy + a.zw) * 4.0, (v0.zw + b.xy) * 2.0);\n", true},
    };
    struct value_set {
        const char *name;
        std::vector<float> v0, v1;
    };
    const value_set values[] = {
        {"small", {0.5f, -1.5f, 2.25f, 3.0f}, {-0.75f, 1.25f}},
        {"sums near the half-float limit", {16000.0f, -16000.0f, 30000.0f, -30000.0f}, {8000.0f, 7000.0f}},
    };
    const unsigned revisions[] = {3, 5, 6, 0x10000};
    for (const scaled_sum &b : bodies) {
        const std::string src =
            PREAMBLE + "varying vec4 v0;\nvarying vec2 v1;\nvoid main() {\n" + b.body + "}\n";
        std::vector<std::vector<unsigned>> code;  // by revision
        for (const value_set &vs : values) {
            pp_e2e::inputs in = pp_e2e::standard_uniforms();
            in["v0"] = vs.v0;
            in["v1"] = vs.v1;
            for (unsigned rev : revisions) {
                pp_e2e::outcome model;
                EXPECT_EQ("", differs(src, in, for_revision(rev), &model))
                    << "revision 0x" << std::hex << rev << std::dec << ", " << vs.name << " values\n" << src;
                if (&vs == &values[0]) code.push_back(model.code);
            }
        }
        ASSERT_EQ(4u, code.size());
        EXPECT_EQ(code[0], code[1]) << src;
        EXPECT_EQ(code[2], code[3]) << src;
        EXPECT_EQ(b.folds, code[1] != code[2]) << src;
    }
}

// Family 0 scales the fragment coordinate by the hidden uniform
// gl_vora_FragCoordScale and scales and biases the point coordinate by
// gl_vora_PointCoordScaleBias (x, y scale; z, w bias); family 1 reads both as
// they come. The model's fragment sits at (0.5, 0.5, 0, 1) with point
// coordinate (0, 0); the interpreter is given the coordinates the shader
// must see.
TEST(PpRevisionDifferential, FragmentAndPointCoordinateScales)
{
    const std::string src = "precision mediump float;\n"
                            "uniform vec4 u;\n"
                            "void main() { gl_FragColor = gl_FragCoord * u + vec4(gl_PointCoord, gl_PointCoord * 2.0); }\n";
    pp_e2e::inputs in;
    in["u"] = {1.0f, 2.0f, 0.5f, 0.25f};
    in["gl_vora_FragCoordScale"] = {2.0f, 0.5f, 4.0f, 0.0f};
    in["gl_vora_PointCoordScaleBias"] = {1.0f, -1.0f, 0.25f, 1.0f};
    for (unsigned rev : {1u, 4u, 6u, 0x10000u}) {
        const bool scaled = rev < 0x10000;
        in["gl_FragCoord"] = scaled ? std::vector<float>{1.0f, 0.25f, 0.0f, 1.0f} : std::vector<float>{0.5f, 0.5f, 0.0f, 1.0f};
        in["gl_PointCoord"] = scaled ? std::vector<float>{0.25f, 1.0f} : std::vector<float>{0.0f, 0.0f};
        pp_e2e::outcome model;
        EXPECT_EQ("", differs(src, in, for_revision(rev), &model)) << "revision 0x" << std::hex << rev;
        const float want[4] = {scaled ? 1.25f : 0.5f, scaled ? 1.5f : 1.0f, scaled ? 0.5f : 0.0f, scaled ? 2.25f : 0.25f};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(want[k], model.color[k]) << "revision 0x" << std::hex << rev << ", component " << k;
    }
}

// Family 0 scales derivatives by the hidden uniform gl_vora_DerivativeScale
// (x for dFdx, y for dFdy; a negative y flips them for a lower-left origin;
// fwidth takes x for both, which is the same while x and y differ only in
// sign); family 1 takes them as they come. The quad's varyings change by 1
// to the right and, for v.x, by -0.25 (v.y by 1) downwards.
TEST(PpRevisionDifferential, DerivativeScale)
{
    const std::string src = "#extension GL_OES_standard_derivatives : enable\n"
                            "precision mediump float;\n"
                            "varying vec2 v;\n"
                            "uniform vec4 u;\n"
                            "void main() { gl_FragColor = vec4(dFdx(v.x), dFdy(v.y), dFdx(v.y * u.x), fwidth(v.x)); }\n";
    pp_e2e::inputs in;
    in["v"] = {0.5f, 2.0f};
    in["u"] = {2.0f, 0.0f, 0.0f, 0.0f};
    in["gl_vora_DerivativeScale"] = {2.0f, -2.0f, 0.0f, 0.0f};
    const pp_e2e::inputs lanes[3] = {{{"v", {1.5f, 2.25f}}}, {{"v", {0.25f, 3.0f}}}, {{"v", {1.25f, 3.25f}}}};
    for (unsigned rev : {1u, 4u, 6u, 0x10000u}) {
        const pp_e2e::outcome m = pp_e2e::run_quad_on_model(src, in, lanes, for_revision(rev));
        ASSERT_TRUE(m.ran) << std::hex << rev << ": " << m.log << m.run_error;
        const bool scaled = rev < 0x10000;
        const float want[4] = {scaled ? 2.0f : 1.0f, scaled ? -2.0f : 1.0f, scaled ? 1.0f : 0.5f, scaled ? 2.5f : 1.25f};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(want[k], m.color[k]) << "revision 0x" << std::hex << rev << ", component " << k;
    }
}

// Each seed's shader runs at one revision of every class (in turn within a
// class) and gives the interpreter's values; a workaround changes no
// arithmetic, so the model's colour is that of family 1 (the first class)
// bit for bit, or every revision discards the fragment. Set PP_REVISION_SEEDS
// (and PP_REVISION_FIRST) to search more seeds locally.
TEST(PpRevisionDifferential, RandomShadersGiveTheInterpreterValuesOnEveryRevision)
{
    static const int REGISTERS[] = {3, 4, 6, 8};
    const unsigned seeds = env_count("PP_REVISION_SEEDS", 30), first = env_count("PP_REVISION_FIRST", 1);
    unsigned checked = 0, failures = 0;
    for (unsigned seed = first; seed < first + seeds && failures < 5; ++seed) {
        std::mt19937 rng(seed);
        essl_random::shader_interface iface;
        const std::string src = LET_STORES + essl_random::random_fragment_shader(rng, generator_options(seed), &iface);
        if (!comparable_on_the_pp(src)) continue;
        ++checked;
        const pp_e2e::inputs in = pp_e2e::random_inputs(rng, iface);
        const int registers = REGISTERS[seed % 4];
        bool have_reference = false, seed_failed = false;
        pp_e2e::outcome reference;
        for (const essl_test::revision_class &c : CLASSES) {
            const unsigned rev = c.revisions[seed % c.revisions.size()];
            pp_e2e::outcome model;
            std::string why = differs(src, in, for_revision(rev, registers), &model);
            if (why.empty() && model.ran) {
                if (!have_reference) {
                    have_reference = true;
                    reference = model;
                } else if (model.discarded != reference.discarded ||
                           (!model.discarded && std::memcmp(model.color, reference.color, sizeof model.color) != 0)) {
                    // A discarded fragment has no colour: its registers hold whatever the program left.
                    why = "not the colour of the first revision that ran it";
                }
            }
            if (!why.empty()) {
                seed_failed = true;
                ADD_FAILURE() << c.name << ", revision 0x" << std::hex << rev << std::dec << ", seed " << seed << ", "
                              << registers << " registers: " << why << "\n"
                              << src;
            }
        }
        if (seed_failed) ++failures;
    }
    EXPECT_LE(seeds / 4, checked);
}

}  // namespace
