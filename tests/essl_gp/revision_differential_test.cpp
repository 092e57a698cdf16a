// Vertex shaders compiled for each class of hardware revision, with the
// options the revision sets (instruction-word limit, exp2 and constant-store
// workarounds), run on the device model and compared with the graph
// interpreter: a workaround must not change what a shader computes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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

// What differs on the GP: revision 1 has 256 words and the add, exp2 and
// constant-store workarounds; revision 2 the exp2 and constant-store workarounds;
// the later revisions none of those.
const std::vector<essl_test::revision_class> &CLASSES = essl_test::revision_classes();
using essl_test::env_count;

// A clean refusal: the program or its registers do not fit the revision.
bool refused(const e2e_result &r)
{
    return r.reached == e2e_result::stage::back_end &&
           (r.message.find("F0003") != std::string::npos ||
            r.message.find("F0002: VoraGX register allocation failed") != std::string::npos ||
            r.message.find("Insufficient VoraGX work register space") != std::string::npos ||
            r.message.find("Shader too long") != std::string::npos);
}

// Shader options by seed: plain, every feature, and (one seed in three) the
// exponentials that the exp2 workaround rewrites; the model approximates
// those, so such shaders are compared between revisions only.
essl_random::options generator_options(unsigned seed)
{
    essl_random::options o = seed % 2 == 0 ? essl_random::all_features() : essl_random::options();
    o.discard = false;
    o.more_builtins = seed % 3 == 0;
    return o;
}

// The shader compiled for each revision, run over the input sets, gives the
// interpreter's values; the results by revision, in the order given.
std::vector<e2e_result> expect_matches_on(const char *src, const std::vector<named_values> &sets,
                                          std::initializer_list<e2e_options> variants, float tolerance = 1e-4f)
{
    std::vector<e2e_result> results;
    for (const e2e_options &o : variants) {
        e2e_result r = compile_and_run(src, sets, o);
        std::string why;
        EXPECT_TRUE(r.ok()) << "revision 0x" << std::hex << o.hw_rev << ": " << r.message;
        if (r.ok()) {
            EXPECT_TRUE(outputs_match(r, &why, tolerance)) << "revision 0x" << std::hex << o.hw_rev << ": " << why;
        }
        results.push_back(r);
    }
    return results;
}

std::vector<named_values> with_viewport(std::initializer_list<named_values> sets)
{
    std::vector<named_values> out;
    for (named_values v : sets) {
        v.insert(VIEWPORT.begin(), VIEWPORT.end());
        out.push_back(v);
    }
    return out;
}

// Revisions 1 and 2 select 0.5 for exp2 of exactly -1; every other argument,
// a vector's other components, and exp2 reached through pow() and exp(),
// keep the value they have without the workaround.
TEST(GpRevisionDifferential, Exp2WorkaroundKeepsEveryValue)
{
    const char *src =
        "attribute vec4 a; attribute vec2 b; uniform float y; varying vec4 v0; varying vec4 v1;\n"
        "void main() {\n"
        "  v0 = exp2(a);\n"
        "  v1 = vec4(exp2(b.x), pow(b.y, y), exp(a.x * 0.6931472), exp2(a.y - a.z));\n"
        "  gl_Position = vec4(exp2(b.x - 1.0), 0.0, 0.0, 1.0);\n"
        "}\n";
    const std::vector<named_values> sets = with_viewport({
        {{"a", {-1.0f, 0.5f, -1.0f, 3.0f}}, {"b", {-1.0f, 2.0f}}, {"y", {-1.0f}}},
        {{"a", {-0.999f, -1.0f, 0.0f, -2.5f}}, {"b", {0.0f, 4.0f}}, {"y", {-0.5f}}},
        {{"a", {-1.001f, -3.0f, -2.0f, 1.0f}}, {"b", {-2.0f, 0.5f}}, {"y", {2.0f}}},
    });
    const auto rs = expect_matches_on(src, sets,
                                      {e2e_options::for_revision(1), e2e_options::for_revision(2),
                                       e2e_options::for_revision(3), e2e_options::for_revision(0x10000)});
    ASSERT_EQ(4u, rs.size());
    if (!rs[1].ok() || !rs[2].ok()) return;
    // The workaround is in the code of revision 2 only (a select per exp2).
    EXPECT_GT(rs[1].words, rs[2].words);
    const std::vector<float> &v0 = rs[1].model[0].at("v0");
    ASSERT_EQ(4u, v0.size());
    EXPECT_EQ(0.5f, v0[0]);
    EXPECT_EQ(0.5f, v0[2]);
    EXPECT_EQ(8.0f, v0[3]);
    EXPECT_EQ(0.5f, rs[1].model[0].at("v1")[0]);
}

// Revision 1's add workaround is read by nothing: additions, subtractions
// and sums that cancel compile for it as for revision 2 (the same container)
// and give the interpreter's values.
TEST(GpRevisionDifferential, AdditionsOnRevisionOne)
{
    const char *src =
        "attribute vec4 a; attribute vec4 b; uniform vec4 u; uniform float s; varying vec4 v0; varying vec4 v1;\n"
        "void main() {\n"
        "  v0 = (a + b) + (u - a) + s;\n"
        "  v1 = vec4(a.x + a.y + a.z + a.w, b.x - b.x, (a.y + 1e20) - 1e20, -(u.x + s) + b.w);\n"
        "  gl_Position = a + b.wzyx;\n"
        "}\n";
    const std::vector<named_values> sets = with_viewport({
        {{"a", {1.5f, -2.25f, 0.0f, 3.0f}}, {"b", {-1.5f, 2.25f, -0.0f, 1.0f}}, {"u", {4, -4, 0.5f, -0.5f}}, {"s", {-0.0f}}},
        {{"a", {1e30f, -1e30f, 7.0f, 0.25f}}, {"b", {-1e30f, 1e30f, -7.0f, 2.0f}}, {"u", {0, 0, 0, 0}}, {"s", {1.0f}}},
    });
    const auto rs = expect_matches_on(src, sets, {e2e_options::for_revision(1), e2e_options::for_revision(2)});
    ASSERT_EQ(2u, rs.size());
    EXPECT_EQ(rs[0].container, rs[1].container);
}

// Revisions 1 and 2 give writable variables in constant registers (globals
// kept in memory, arrays indexed at run time) even sizes and alignments;
// reads and writes of them, whole and by component, keep their values, also
// with few work registers (the workaround refuses to spill to constant
// registers, so such a shader may be refused).
TEST(GpRevisionDifferential, ConstantStoreWorkaroundKeepsStoredValues)
{
    const char *src =
        "attribute vec4 a; uniform int n; varying vec4 v0; varying vec4 v1;\n"
        "float g0; vec3 g1; float g2[3]; vec3 g3[2]; vec2 g4;\n"
        "void main() {\n"
        "  g0 = a.x; g1 = a.yzw; g4 = a.wx;\n"
        "  for (int i = 0; i < 3; i++) { g2[i] = a[i] * float(i + 1); if (i < 2) g3[i] = a.xyz + float(i); }\n"
        "  g2[n] += g0; g3[n - 1].y = g1.x; g1.z = g2[2 - n];\n"
        "  v0 = vec4(g0, g1) + vec4(g2[0], g2[1], g2[2], g4.y);\n"
        "  v1 = vec4(g3[0] * g4.x, g3[1].y);\n"
        "  gl_Position = a;\n"
        "}\n";
    const std::vector<named_values> sets = with_viewport({
        {{"a", {1.5f, -2.25f, 0.5f, 3.0f}}, {"n", {1.0f}}},
        {{"a", {-0.75f, 4.0f, -3.5f, 0.125f}}, {"n", {2.0f}}},
    });
    for (bool globals : {true, false}) {
        SCOPED_TRACE(globals ? "globals in registers" : "globals kept in memory");
        std::vector<std::vector<unsigned>> containers;  // by revision, with 16 registers
        for (unsigned rev : {1u, 2u, 3u}) {
            for (int regs : {16, 5}) {
                e2e_options o = e2e_options::for_revision(rev);
                o.optimise_globals = globals;
                o.work_registers = regs;
                e2e_result r = compile_and_run(src, sets, o);
                std::string why;
                if (regs == 16) containers.push_back(r.container);
                if (rev <= 2 && regs < 16 && r.message.find("Insufficient VoraGX work register space") != std::string::npos)
                    continue;
                ASSERT_TRUE(r.ok()) << "revision " << rev << ", " << regs << " registers: " << r.message;
                EXPECT_TRUE(outputs_match(r, &why)) << "revision " << rev << ", " << regs << " registers: " << why;
            }
        }
        // The layout of revision 2 is its own; revision 1 shares it.
        ASSERT_EQ(3u, containers.size());
        EXPECT_EQ(containers[0], containers[1]);
        EXPECT_NE(containers[1], containers[2]);
    }
}

// Families 2 and 3 are valid revisions without a vertex target: the
// compilation stops before the front end, cleanly.
TEST(GpRevisionDifferential, FamiliesWithoutATargetAreRefused)
{
    const std::vector<named_values> sets = with_viewport({{{"a", {1, 2, 3, 4}}}});
    for (unsigned rev : {0x20000u, 0x30000u, 0x30105u}) {
        const e2e_result r = compile_and_run("attribute vec4 a; void main() { gl_Position = a; }", sets,
                                             e2e_options::for_revision(rev));
        EXPECT_FALSE(r.ok()) << std::hex << rev;
        EXPECT_EQ(e2e_result::stage::front_end, r.reached) << std::hex << rev;
    }
}

// Whether two runs' outputs are the same bit for bit (NaN equal to NaN).
bool same_outputs(const std::vector<named_values> &a, const std::vector<named_values> &b, std::string *why)
{
    if (a.size() != b.size()) {
        *why = "not every input set ran";
        return false;
    }
    for (size_t set = 0; set < a.size(); ++set) {
        for (const auto &o : a[set]) {
            auto m = b[set].find(o.first);
            if (m == b[set].end() || m->second.size() != o.second.size()) {
                *why = o.first + " missing";
                return false;
            }
            for (size_t k = 0; k < o.second.size(); ++k) {
                const float x = o.second[k], y = m->second[k];
                if (!(x == y || (std::isnan(x) && std::isnan(y)))) {
                    *why = "set " + std::to_string(set) + " " + o.first + "[" + std::to_string(k) +
                           "]: " + std::to_string(x) + " against " + std::to_string(y);
                    return false;
                }
            }
        }
    }
    return true;
}

// Each seed's shader runs at one revision of every class (in turn within a
// class) and gives the interpreter's values (but for the approximated
// built-ins); a workaround changes no arithmetic, so the model's values are
// those of family 1 (the first class) bit for bit. Every fourth shader keeps
// its globals in memory, where the constant-store workaround lays them out.
// Set GP_REVISION_SEEDS (and GP_REVISION_FIRST) to search more seeds locally.
TEST(GpRevisionDifferential, RandomShadersMatchTheInterpreterOnEveryRevision)
{
    const unsigned seeds = env_count("GP_REVISION_SEEDS", 30), first = env_count("GP_REVISION_FIRST", 1);
    std::vector<unsigned> compiled(CLASSES.size(), 0);
    unsigned failures = 0;
    for (unsigned seed = first; seed < first + seeds && failures < 5; ++seed) {
        std::mt19937 rng(seed);
        essl_random::shader_interface iface;
        const essl_random::options go = generator_options(seed);
        const std::string src = essl_random::random_vertex_shader(rng, go, &iface);
        const std::vector<named_values> sets = random_input_sets(rng, iface, VIEWPORT, 2);
        const e2e_result *reference = nullptr;
        bool seed_failed = false;
        std::vector<e2e_result> results;
        results.reserve(compiled.size());
        for (size_t c = 0; c < compiled.size(); ++c) {
            const unsigned rev = CLASSES[c].revisions[seed % CLASSES[c].revisions.size()];
            e2e_options o = e2e_options::for_revision(rev);
            o.optimise_globals = seed % 4 != 0;
            results.push_back(compile_and_run(src, sets, o));
            e2e_result &r = results.back();
            std::string why;
            if (refused(r)) continue;
            if (!r.ok()) {
                why = r.message;
            } else {
                ++compiled[c];
                drop_clamped_positions(&r);
                if (!go.more_builtins && !outputs_match(r, &why)) {
                    why = "against the interpreter: " + why;
                } else if (reference == nullptr) {
                    reference = &r;
                } else if (!same_outputs(r.model, reference->model, &why)) {
                    why = "against the first revision that compiled it: " + why;
                }
            }
            if (!why.empty()) {
                seed_failed = true;
                ADD_FAILURE() << CLASSES[c].name << ", revision 0x" << std::hex << rev << std::dec << ", seed " << seed
                              << ": " << why << "\n"
                              << src;
            }
        }
        if (seed_failed) ++failures;
    }
    for (size_t c = 0; c < compiled.size(); ++c)
        EXPECT_GE(compiled[c], seeds * 4 / 5) << CLASSES[c].name << ": too many shaders refused";
}

}  // namespace
}  // namespace gp_test
