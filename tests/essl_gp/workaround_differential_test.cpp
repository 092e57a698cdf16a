// Random vertex shaders compiled with the GP constant-register read/write
// workaround and run on the device model with its matching check on: no
// constant-register access may follow a store to the same register by exactly
// three cycles. Few work registers move values to constant-register memory,
// where spill stores and loads meet; globals kept in memory add stores of
// their own.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/support/essl/gp_end_to_end.h"
#include "tests/support/essl/random_shader.h"
#include "tests/support/essl/revision_classes.h"

namespace gp_test {
namespace {

const named_values VIEWPORT = {{"gl_vora_ViewportTransform", {10, 20, 0.5f, 0, 5, 6, 0.5f, 0}},
                               {"gl_vora_PointSizeParameters", {1, 64, 0, 0}}};

// A clean refusal of the back end: the program or its register needs do not
// fit, or allocation did not settle within its iteration limit.
bool refused(const e2e_result &r)
{
    return r.reached == e2e_result::stage::back_end &&
           (r.message.find("F0003") != std::string::npos || r.message.find("F0002: VoraGX register allocation failed") !=
                                                                   std::string::npos);
}

e2e_options constant_reg_workaround(e2e_options o)
{
    o.constant_reg_readwrite_workaround = true;
    return o;
}

// Two work registers: every spilled register moves to constant-register
// memory, each spill store in a word of its own after the word that computed
// the value. Two of them, to the same spill variable, came three cycles apart.
TEST(GpWorkaroundDifferential, SpillStoresOfOneConstantRegisterAreParted)
{
    const char *src =
        "uniform float u0; uniform vec2 u1;\n"
        "attribute vec2 a0; attribute vec3 a1; attribute vec2 a2;\n"
        "varying vec3 v0; varying float v1; varying vec2 v2;\n"
        "vec4 g0 = vec4(-1.25);\n"
        "vec2 g1 = vec2(3.50);\n"
        "void main() {\n"
        "  g1.y = clamp(g0.w, -8.0, 8.0);\n"
        "  vec4 t2 = clamp(g0, -8.0, 8.0);\n"
        "  g0 = clamp(t2.zwzw, -8.0, 8.0);\n"
        "  float r3[2];\n"
        "  r3[0] = clamp((-(((a2.x < g0.w) && (g1.y != a1.x)) ? u1.x : 0.25)), -8.0, 8.0);\n"
        "  r3[1] = clamp(a2.x, -8.0, 8.0);\n"
        "  gl_Position = (clamp(((step(vec4(-2.75, 0.00, 2.25, -0.50), a2.yxyx) * a0.yxyx) / 0.5), -8.0, 8.0)\n"
        "                 + vec4(r3[0]));\n"
        "  v0 = (clamp((((u0 > a2.y) ? (-a2.yxx) : u1.xyy) + a0.yxy), -8.0, 8.0) + vec3(r3[0]));\n"
        "  v1 = (clamp((((!(g1.x != 2.00)) && (!(g0.x >= g0.w))) ? (-abs(a0.x)) : dot((a1.zy * a2), g0.zw)),\n"
        "              -8.0, 8.0) + r3[0]);\n"
        "  v2 = (clamp(((a2.x <= -2.00) ? g1 : (-(-vec2(1.75)))), -8.0, 8.0) + vec2(r3[0]));\n"
        "}\n";
    std::vector<named_values> sets(2, VIEWPORT);
    sets[0]["u0"] = {0.5f};
    sets[0]["u1"] = {-1.5f, 2.25f};
    sets[0]["a0"] = {1.25f, -0.75f};
    sets[0]["a1"] = {2.5f, -3.25f, 0.5f};
    sets[0]["a2"] = {-2.5f, 1.75f};
    sets[1] = sets[0];
    sets[1]["u0"] = {-3.0f};
    sets[1]["a2"] = {0.75f, -1.25f};
    e2e_result r = compile_and_run(src, sets, e2e_options::with_registers(2).read_write_workarounds());
    ASSERT_TRUE(r.ok()) << r.message;
    std::string why;
    EXPECT_TRUE(outputs_match(r, &why)) << why;
}

// With the work-register read/write workaround: an allocation round that undoes a failed spill
// must still keep apart the registers of a store and a load two words later. The round after
// the undo allocated without the conflict graph and gave both halves of such a pair work
// register 1 (the model refuses the load of 1.w two cycles after the store to 1.z).
TEST(GpWorkaroundDifferential, RegistersOfAStoreAndALoadTwoWordsLaterStayApartAfterAnUndoneSpill)
{
    const char *src =
        "struct S0 {\n"
        "    float f0;\n"
        "    mat2 f1;\n"
        "};\n"
        "uniform vec3 u0;\n"
        "uniform float u1;\n"
        "attribute vec2 a0;\n"
        "varying float v0;\n"
        "varying vec3 v1;\n"
        "varying vec2 v2;\n"
        "float g1 = 1.00;\n"
        "vec3 g2 = vec3((-3.00), (-2.25), 1.75);\n"
        "\n"
        "void main()\n"
        "{\n"
        "    vec3 t3 = clamp(clamp((fract(u0.zxy) * (g2 + vec3(4.00, 4.00, 2.25))), (-1.75), 3.50), -8.0, 8.0);\n"
        "    float r4[2];\n"
        "    r4[0] = clamp((u1 + g2.x), -8.0, 8.0);\n"
        "    r4[1] = clamp(((!((g2.z == g2.y) && (a0.x <= (-4.00)))) ? t3.y : u1), -8.0, 8.0);\n"
        "    vec4 t5 = clamp(u0.yzzy, -8.0, 8.0);\n"
        "    vec2 r6[2];\n"
        "    r6[0] = clamp((min(dot(t5.x, g2.z), (-g2.z)) + normalize(vec2(1.50) + abs(normalize(vec2(1.00) +"
        " abs(a0))))), -8.0, 8.0);\n"
        "    r6[1] = clamp(normalize(vec2(1.00) + abs(t5.yw)), -8.0, 8.0);\n"
        "    gl_Position = (clamp((vec4(greaterThanEqual((mat2(mat4(clamp(u0.xzxz, -8.0, 8.0), clamp(normaliz"
        "e(vec4(0.75) + abs(a0.xyxx)), -8.0, 8.0), clamp((t5 / (-2.0)), -8.0, 8.0), clamp((vec4((-3.00), (-1."
        "00), (-3.50), (-2.75)) / (abs(r6[1].xxxy) + vec4(1.0))), -8.0, 8.0))))[1], (r6[1].xx / 2.0)), int(cl"
        "amp((r6[0].x / (abs(u1) + 1.0)), -8.0, 8.0)), clamp(g1, -8.0, 8.0)) * abs(t5)), -8.0, 8.0) + r6[0].y"
        "yyx);\n"
        "    v0 = (clamp((a0.y * (g1 / (abs((t5.w * r6[1].y)) + 1.0))), -8.0, 8.0) + r6[0].y);\n"
        "    v1 = (clamp(((((g1 <= 1.75) && (r6[0].y >= 3.00)) && ((-0.25) >= a0.x)) ? ((g2 - g2) / (abs(((t5"
        ".x != 0.75) ? t5.z : u0.y)) + 1.0)) : (-vec3(clamp(g2, -8.0, 8.0)))), -8.0, 8.0) + r6[0].xyx);\n"
        "    v2 = (clamp(((S0(clamp(u1, -8.0, 8.0), mat2(clamp(vec2(g1, r6[0].x), -8.0, 8.0), clamp((r6[1].yy"
        " + t5.wx), -8.0, 8.0)))).f1[1] * (mat2(clamp(t5.y, -8.0, 8.0)) * u1)), -8.0, 8.0) + t5.wx);\n"
        "}\n";
    std::vector<named_values> sets(2, VIEWPORT);
    sets[0]["u0"] = {0.75f, -1.5f, 2.25f};
    sets[0]["u1"] = {-0.5f};
    sets[0]["a0"] = {1.25f, -2.75f};
    sets[1] = sets[0];
    sets[1]["u1"] = {3.0f};
    sets[1]["a0"] = {-4.5f, 0.5f};
    e2e_result r = compile_and_run(src, sets, e2e_options().read_write_workarounds());
    ASSERT_TRUE(r.ok()) << r.message;
    std::string why;
    EXPECT_TRUE(outputs_match(r, &why)) << why;
}

struct campaign {
    const char *name;
    bool all_features;
    unsigned first_seed;
    e2e_options opts;
};

const campaign CAMPAIGNS[] = {
    {"4 registers", true, 5000, constant_reg_workaround(e2e_options::with_registers(4))},
    {"3 registers, globals kept", true, 5100,
     constant_reg_workaround(e2e_options::with_registers(3).globals_kept().without_pilots())},
    {"2 registers, both read/write workarounds", false, 5200, e2e_options::with_registers(2).read_write_workarounds()},
    {"16 registers, globals kept", true, 5300, constant_reg_workaround(e2e_options::with_registers(16).globals_kept())},
};
constexpr unsigned SEEDS_PER_CAMPAIGN = 40;

// Set GP_WORKAROUND_FIRST / GP_WORKAROUND_COUNT to search other seeds locally
// (the first seed is added to each campaign's own).
TEST(GpWorkaroundDifferential, RandomShadersPassTheConstantRegisterCheck)
{
    const unsigned first = essl_test::env_count("GP_WORKAROUND_FIRST", 0),
                   count = essl_test::env_count("GP_WORKAROUND_COUNT", SEEDS_PER_CAMPAIGN);
    for (const campaign &c : CAMPAIGNS) {
        unsigned compiled = 0;
        for (unsigned seed = c.first_seed + first; seed < c.first_seed + first + count; ++seed) {
            std::mt19937 rng(seed);
            essl_random::options eo = c.all_features ? essl_random::all_features() : essl_random::options();
            essl_random::shader_interface iface;
            const std::string src = essl_random::random_vertex_shader(rng, eo, &iface);
            const std::vector<named_values> sets = random_input_sets(rng, iface, VIEWPORT, 2);
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed) + ":\n" + src);
            e2e_result r = compile_and_run(src, sets, c.opts);
            if (refused(r)) continue;
            if (!r.ok()) {
                ADD_FAILURE() << r.message;
                continue;
            }
            ++compiled;
            drop_clamped_positions(&r);
            std::string why;
            EXPECT_TRUE(outputs_match(r, &why)) << why;
        }
        EXPECT_GE(compiled, count * 4 / 5) << c.name << ": too many shaders refused";
    }
}

}  // namespace
}  // namespace gp_test
