// Comparisons of structs holding a struct member, where one side is a
// constant-indexed element of a uniform struct array or a global initialised by
// a constructor: run on the graph interpreter and on the PP and GP device
// models, with the two sides equal and unequal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/essl/gp_end_to_end.h"
#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

// The fragment shader with `test` as the condition that sets the colour to ones.
std::string fragment_shader(const std::string &test)
{
    return "precision mediump float;\n"
           "struct S0 { mat3 f0; vec4 f1; };\n"
           "struct S1 { S0 f0; };\n"
           "uniform S1 ua0[2];\n"
           "uniform S1 ua1;\n"
           "void main() {\n"
           "  gl_FragColor = vec4(0.0);\n"
           "  if (" + test + ") gl_FragColor = vec4(1.0);\n"
           "}\n";
}

// A struct S1 of the fragment shader: 9 matrix components, then the vector.
std::vector<float> fragment_value(float base)
{
    std::vector<float> v;
    for (int i = 0; i < 13; ++i) v.push_back(base + 0.25f * (float)i);
    return v;
}

struct fragment_case {
    const char *name;
    int changed;  // component of ua0[1] that differs from ua1, or -1
    float expected;
};

TEST(StructCompare, FragmentMemberOfUniformArrayElement)
{
    const fragment_case cases[] = {
        {"equal", -1, 0.0f},
        {"matrix differs", 4, 1.0f},
        {"vector differs", 12, 1.0f},
    };
    // Each condition holds exactly when ua0[1] differs from ua1.
    const char *tests[] = {"ua1 != ua0[1]", "ua0[1] != ua1", "!(ua1 == ua0[1])", "ua1.f0 != ua0[1].f0"};
    for (const char *test : tests) {
        for (const fragment_case &c : cases) {
            SCOPED_TRACE(test);
            SCOPED_TRACE(c.name);
            const std::string src = fragment_shader(test);
            std::vector<float> same = fragment_value(0.5f);
            std::vector<float> other = same;
            if (c.changed >= 0) other[(size_t)c.changed] += 1.0f;
            std::vector<float> arr = fragment_value(-3.0f);
            arr.insert(arr.end(), other.begin(), other.end());
            pp_e2e::inputs in;
            in["ua1"] = same;
            in["ua0"] = arr;
            for (bool pilots : {true, false}) {
                SCOPED_TRACE(pilots ? "pilot shaders" : "no pilot shaders");
                pp_e2e::compile_options opts;
                opts.pilot_shaders = pilots;
                pp_e2e::outcome oracle = pp_e2e::run_on_interpreter(src, in, opts);
                if (!oracle.ran) {
                    ADD_FAILURE() << "interpreter: " << oracle.log << oracle.run_error;
                    continue;
                }
                for (int k = 0; k < 4; ++k) EXPECT_EQ(oracle.color[k], c.expected);
                pp_e2e::outcome model = pp_e2e::run_on_model(src, in, opts);
                if (!model.ran) {
                    ADD_FAILURE() << "model: " << model.log << model.run_error;
                    continue;
                }
                for (int k = 0; k < 4; ++k) EXPECT_EQ(model.color[k], c.expected);
            }
        }
    }
}

const char VERTEX[] =
    "struct S0 { mat2 f1; vec2 f2; };\n"
    "struct S1 { mat4 f0; S0 f1; };\n"
    "uniform S1 ua1[2];\n"
    "attribute vec4 a0;\n"
    "S1 g4 = S1(mat4(-4.0), S0(mat2(-3.75), vec2(1.0, -0.75)));\n"
    "void main() {\n"
    "  gl_Position = a0;\n"
    "  if (g4 != ua1[0]) gl_Position = vec4(1.0);\n"
    "}\n";

// g4's value, as uniform components: mat4 column-major, mat2, vec2.
std::vector<float> vertex_global()
{
    std::vector<float> v(16, 0.0f);
    for (int i = 0; i < 4; ++i) v[(size_t)(i * 5)] = -4.0f;
    const float rest[] = {-3.75f, 0.0f, 0.0f, -3.75f, 1.0f, -0.75f};
    v.insert(v.end(), rest, rest + 6);
    return v;
}

TEST(StructCompare, VertexGlobalAgainstUniformArrayElement)
{
    const float a0[] = {0.5f, -0.25f, 0.125f, 1.0f};
    const fragment_case cases[] = {
        {"equal", -1, 0.0f},
        {"outer matrix differs", 5, 1.0f},
        {"inner matrix differs", 17, 1.0f},
        {"inner vector differs", 21, 1.0f},
    };
    for (const fragment_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> elem = vertex_global();
        if (c.changed >= 0) elem[(size_t)c.changed] += 0.5f;
        std::vector<float> arr = elem;
        for (float f : vertex_global()) arr.push_back(f + 2.0f);
        gp_test::named_values in = {{"gl_vora_ViewportTransform", {1, 1, 1, 0, 0, 0, 0, 0}},
                                    {"gl_vora_PointSizeParameters", {1, 64, 0, 0}},
                                    {"a0", std::vector<float>(a0, a0 + 4)},
                                    {"ua1", arr}};
        for (bool pilots : {true, false}) {
            SCOPED_TRACE(pilots ? "pilot shaders" : "no pilot shaders");
            gp_test::e2e_options opts;
            opts.pilot_shaders = pilots;
            gp_test::e2e_result r = gp_test::compile_and_run(VERTEX, in, opts);
            if (!r.ok()) {
                ADD_FAILURE() << r.message;
                continue;
            }
            std::string why;
            EXPECT_TRUE(gp_test::outputs_match(r, &why)) << why;
            ASSERT_EQ(r.oracle.size(), 1u);
            ASSERT_TRUE(r.oracle[0].count("gl_Position") != 0);
            const std::vector<float> &pos = r.oracle[0].at("gl_Position");
            ASSERT_GE(pos.size(), 4u);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(pos[(size_t)k], c.changed < 0 ? a0[k] : 1.0f) << k;
        }
    }
}

}  // namespace
