// Random vertex shaders compiled through the GP back end and run on the
// device model, compared with the graph interpreter; and the shaders that
// such runs found, reduced.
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

// Two registers: every work register moves to constant-register memory. The
// empty loop splits the code into blocks; the inverse square roots make words
// that are inseparable from their successors, whose spill stores go one word
// further down. A dead store there must not land after the next word's live
// store to the same component.
TEST(GpRandomDifferential, ConstantSpillStoresKeepTheirOrder)
{
    const char *src =
        "attribute vec4 a0; attribute vec4 a1; uniform vec4 u0; uniform float s; uniform mat4 m;\n"
        "varying vec4 v0; varying vec4 v1;\n"
        "void main() {\n"
        "  vec4 t1 = abs(a1);\n"
        "  if (a0.w < a1.w) { for (int i = 0; i < 2; i++) { } }\n"
        "  vec4 t0 = s + u0;\n"
        "  v0 = abs(u0) + t1;\n"
        "  v1 = vec4(s) + t0 + t1;\n"
        "  gl_Position = vec4((inversesqrt(abs(inversesqrt(abs((m * a1)) + 0.5)) + 0.5)).xyz, 2.0);\n"
        "}\n";
    named_values in = VIEWPORT;
    in["a0"] = {1.5f, -2.0f, 0.25f, 2.5f};
    in["a1"] = {-1.25f, 2.75f, -0.5f, 1.0f};
    in["u0"] = {-2.5f, 1.75f, 0.5f, -1.0f};
    in["s"] = {1.25f};
    in["m"] = {0.5f, -1.5f, 2.0f, 1.0f, -0.25f, 1.25f, -2.75f, 0.75f,
               2.5f, 0.0f, -1.0f, 1.5f, -0.5f, 2.25f, 1.75f, -2.0f};
    e2e_result r = compile_and_run(src, in, e2e_options::with_registers(2));
    ASSERT_TRUE(r.ok()) << r.message;
    std::string why;
    EXPECT_TRUE(outputs_match(r, &why)) << why;
}

// g0 lives in constant registers (globals kept in memory). The last word of
// the block before the branch has only its lookup unit free, and t.x flows on
// to the first word of the taken block as the second operand of an addition;
// a lookup-unit move there reads as 0 in that operand, so the value must be
// carried by another unit (or a register).
TEST(GpRandomDifferential, LookupMoveAtABlockEndIsNotASecondAdderOperand)
{
    const char *src =
        "uniform vec3 u0;\n"
        "vec4 g0 = vec4(2.50, 0.25, 0.75, 1.75);\n"
        "void main() {\n"
        "  vec4 t = normalize(vec4(1.00, 2.0, u0.x, g0.w));\n"
        "  gl_Position = (u0.x > t.y) ? (g0.zwxy + t) : -t.wzwy;\n"
        "}\n";
    std::vector<named_values> sets(2, VIEWPORT);
    sets[0]["u0"] = {3.0f, -2.25f, 0.0f};
    sets[1]["u0"] = {-1.5f, 3.75f, -2.5f};
    for (int regs : {5, 16}) {
        e2e_result r = compile_and_run(src, sets, e2e_options::with_registers(regs).globals_kept());
        ASSERT_TRUE(r.ok()) << r.message;
        std::string why;
        EXPECT_TRUE(outputs_match(r, &why)) << regs << " registers: " << why;
    }
}

// The branch conditions and the selects of the loop body carry values from a
// block into its successors and on into theirs; a value there was given a
// third downstream move where the routing keeps room for two, which wrote past
// its record (a crash, or a stopped checked build).
TEST(GpRandomDifferential, ValueCarriedThroughTwoLevelsOfSuccessors)
{
    const char *src =
        "struct S0 { vec4 f0; mat2 f1; };\n"
        "uniform vec2 u0; uniform float u1; attribute vec3 a0;\n"
        "vec4 g1 = vec4(0.25, 0.75, -0.75, 1.0);\n"
        "void main() {\n"
        "  vec2 t45 = clamp((((clamp(u1, -3.25, 2.25) > ((u1 == u1) ? 2.75 : g1.w)) ? a0.zx\n"
        "                      : ((!(a0.z >= 4.0)) ? step(u0.y, u0.yx) : (a0.zy / 4.0))) + (g1.y / 2.0)), -8.0, 8.0);\n"
        "  vec2 t46 = u0;\n"
        "  vec2 t47 = t46;\n"
        "  for (int i = 3; i > 0; i--) {\n"
        "    if ((((u0.x == u0.x) || (a0.x != float(i))) && any(greaterThan(vec3(1.25, 1.75, 3.0), a0))) &&\n"
        "        (((u0.y != t46.x) || (u1 != -2.25)) && (float(i) > t47.y))) {\n"
        "      float t51 = clamp(((((t45.x >= g1.z) ^^ (float(i) < u0.y)) ? S0(u0.yxxy, mat2(vec2(3.25), vec2(2.0, 2.0)))\n"
        "          : ((t46.x < a0.z) ? S0(t47.yyxy, mat2((a0 * a0), (!(2.75 != 4.0))))\n"
        "          : ((a0.z >= u0[int(mod(float(i), 2.0))]) ? S0(u0.yxxx, mat2(ivec2(t46.xy), (t46.y == -1.0), int(2.25)))\n"
        "          : S0(g1.zxxx, mat2(t47.xy, u0.xx)))))).f1[1][0], -8.0, 8.0);\n"
        "    }\n"
        "    int w = 0;\n"
        "    w++;\n"
        "  }\n"
        "}\n";
    std::vector<named_values> sets(2, VIEWPORT);
    sets[0]["a0"] = {-1.25f, 2.75f, 3.75f};
    sets[0]["u0"] = {0.0f, -1.75f};
    sets[0]["u1"] = {-1.5f};
    sets[1]["a0"] = {-2.75f, -3.25f, 3.5f};
    sets[1]["u0"] = {3.75f, -1.75f};
    sets[1]["u1"] = {-1.5f};
    e2e_result r = compile_and_run(src, sets, e2e_options::with_registers(16).without_pilots());
    ASSERT_TRUE(r.ok()) << r.message;
    std::string why;
    EXPECT_TRUE(outputs_match(r, &why)) << why;
}

struct random_case {
    const char *name;
    bool all_features;
    unsigned first_seed;
    e2e_options opts;
};

// 16 work registers; the read/write workarounds; 2 and 3 registers, so that
// spilling goes on to constant-register memory; globals in memory and no
// pilot shaders; the loop-entry rewrite and global-variable inlining off, and
// every optimisation switch but inlining off.
const random_case CASES[] = {
    {"plain, 16 registers", false, 0, e2e_options::with_registers(16)},
    {"all features, read/write workarounds", true, 100, e2e_options().read_write_workarounds()},
    {"all features, 2 registers", true, 600, e2e_options::with_registers(2)},
    {"plain, 3 registers", false, 1300, e2e_options::with_registers(3)},
    {"all features, 4 registers, globals kept", true, 400,
     e2e_options::with_registers(4).globals_kept().without_pilots()},
    {"all features, loop entry and globals off", true, 1700, e2e_options().loop_entry_and_globals_off()},
    {"plain, optimisations off", false, 1800, e2e_options().optimisations_off()},
    {"all features, 5 registers, optimisations off", true, 1900, e2e_options::with_registers(5).optimisations_off()},
};
constexpr unsigned SEEDS_PER_CASE = 60;

// A clean refusal of the back end: the program or its register needs do not
// fit, or allocation did not settle within its iteration limit.
bool refused(const e2e_result &r)
{
    return r.reached == e2e_result::stage::back_end &&
           (r.message.find("F0003") != std::string::npos || r.message.find("F0002: VoraGX register allocation failed") !=
                                                                   std::string::npos);
}

// Set GP_RANDOM_FIRST / GP_RANDOM_COUNT to search other seeds locally (the
// first seed is added to each case's own).
TEST(GpRandomDifferential, RandomShadersMatchTheInterpreter)
{
    const unsigned first = essl_test::env_count("GP_RANDOM_FIRST", 0),
                   count = essl_test::env_count("GP_RANDOM_COUNT", SEEDS_PER_CASE);
    for (const random_case &c : CASES) {
        unsigned compiled = 0;
        for (unsigned seed = c.first_seed + first; seed < c.first_seed + first + count; ++seed) {
            std::mt19937 rng(seed);
            essl_random::options eo = c.all_features ? essl_random::all_features() : essl_random::options();
            eo.discard = false;
            essl_random::shader_interface iface;
            const std::string src = essl_random::random_vertex_shader(rng, eo, &iface);
            const std::vector<named_values> sets = random_input_sets(rng, iface, VIEWPORT, 2);
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed) + ":\n" + src);
            e2e_result r = compile_and_run(src, sets, c.opts);
            if (refused(r)) continue;
            ASSERT_TRUE(r.ok()) << r.message;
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
