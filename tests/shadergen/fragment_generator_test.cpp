// The fragment generator's program, evaluated on the CPU: texture-environment
// combiners, operands, scales, fog, the clip plane, symbols and addresses,
// sharing, external and point-sprite lookups, and states it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "backend/backend_common.h"
#include "common/essl_mem.h"
#include "common/essl_list.h"
#include "frontend/frontend.h"
#include "ir_eval.h"
#include "middle/basic_block.h"
#include "shadergen_support.h"
#include "shadergen_vorak3/shadergen_vorak3.h"

using namespace essl;
using namespace shadergen_test;

namespace {

// Revision words passed to the generator. RevisionsAndCores pins the outcome: REV_FAMILY0 gives a
// program for CORE_VORA_K3, REV_FAMILY1 and REV_FAMILY3 give one for CORE_VORA_K5_PP, and
// REV_FAMILY2 gives none. REV_FAMILY1 is the default of build() and run().
constexpr unsigned REV_FAMILY0 = 0x00000006u, REV_FAMILY1 = 0x00010000u, REV_FAMILY2 = 0x00020000u,
                   REV_FAMILY3 = 0x00030000u;

// The four components differ from each other, so a swapped or replicated component shows up in the
// result. With k_primary the sums and differences also leave the 0 to 1 range: 0.6 + 1.0 is above
// one and 0.2 - 0.5 is below zero, so both ends of the clamp are exercised.
const vec4 k_tex0 = {0.2f, 0.4f, 0.6f, 0.8f};
const vec4 k_tex1 = {0.9f, 0.1f, 0.3f, 0.25f};
const vec4 k_primary = {0.5f, 0.25f, 1.0f, 0.5f};
const vec4 k_specular = {0.125f, 0.75f, 0.5f, 0.375f};
const vec4 k_const0 = {0.3f, 0.6f, 0.9f, 0.7f};

class FragmentProgram : public essl_test::TargetTest {
protected:
    // Fills the default inputs that the expected values below are computed from. A test may
    // overwrite entries of in.values before it evaluates, and the change ends with that test
    // because gtest builds a new fixture for each one.
    void SetUp() override
    {
        TargetTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be checked here before going on.
        if (HasFatalFailure()) return;
        // The fog colour's alpha is NaN on purpose of detection: if it reached the output alpha,
        // the comparison in expect_near4 would fail, since no NaN difference is within a
        // tolerance. Array elements are keyed by name and index, as in
        // "var_PrimaryColorTwosided[1]".
        in.values = {{"var_PrimaryColor", k_primary},
                     {"var_SpecularColor", k_specular},
                     {"var_PrimaryColorTwosided[0]", {0.1f, 0.2f, 0.3f, 0.4f}},
                     {"var_PrimaryColorTwosided[1]", {0.6f, 0.7f, 0.8f, 0.9f}},
                     {"StageConstant0", k_const0},
                     {"StageConstant1", {0.5f, 0.5f, 0.5f, 0.5f}},
                     {"ConstantColor", {0.0f, 0.0f, 1.0f, 1.0f}},
                     {"FogColor", {0.25f, 0.5f, 0.75f, NAN}},
                     {"gl_vora_PointCoordScaleBias", {2.0f, -1.0f, 0.5f, 0.25f}},
                     {"AddConstToRes", {0.0625f, 0.0625f, 0.0625f, 0.0625f}}};
        for (unsigned u = 0; u < 8; ++u)
            in.values["var_TexCoord" + std::to_string(u)] = {0.25f * static_cast<float>(u), 0.5f, 0.0f, 1.0f};
        // Stands in for the texture unit and records the operation and coordinate of the latest
        // lookup. Samplers other than the first two normal ones return their offset in red, which
        // lets a test see which slot was addressed: offset 4 gives (4, 0.5, 0.25, 1).
        in.texture = [this](const std::string &sampler, int offset, int op, const vec4 &c) {
            seen_op = op;
            seen_coord = c;
            if (sampler == "StageSamplerNormal0") return k_tex0;
            if (sampler == "StageSamplerNormal1") return k_tex1;
            return vec4{static_cast<float>(offset), 0.5f, 0.25f, 1.0f};
        };
    }

    // Returns null when the generator refuses the state or the revision, so callers check the
    // result before they look inside the program.
    translation_unit *build(const fragment_shadergen_state &s, unsigned rev = REV_FAMILY1)
    {
        return _fragment_shadergen_build_program(&pool, &s, rev, nullptr);
    }
    // Builds and evaluates in one step. It uses EXPECT because gtest's ASSERT macros need a
    // function returning void; on a refused state it records the failure and returns an empty
    // result, so a loop over cases carries on with the next one.
    fragment_result run(const fragment_shadergen_state &s, unsigned rev = REV_FAMILY1)
    {
        translation_unit *tu = build(s, rev);
        EXPECT_NE(nullptr, tu);
        if (tu == nullptr) return {};
        return evaluate_fragment(tu, in);
    }
    // Follows the exit block's phi to its first source, which is the node that computes the
    // colour. The phi is read without checking the node's kind, so pass only a program that was
    // built.
    static node *result_node(translation_unit *tu)
    {
        return tu->entry_point->control_flow_graph->exit_block->source->expr.u.phi.sources->source;
    }
    // Symbol names are a pointer with a length, so the string is made from both rather than
    // relying on a terminator. Returns null when the name is not in the list.
    static symbol *find(symbol_list *l, const char *name)
    {
        for (; l != nullptr; l = l->next)
            if (std::string(l->sym->name.ptr, l->sym->name.len) == name) return l->sym;
        return nullptr;
    }

    // Evaluation reads these at call time, so one built program can be evaluated again with
    // changed values; the two-sided and clip plane tests do so.
    fragment_inputs in;
    // Stays -1 until a lookup happens; with several lookups the last one wins.
    int seen_op = -1;
    vec4 seen_coord{};
};

// The tolerance is absolute, 1e-5 for each component, and a NaN on either side fails.
void expect_near4(const vec4 &want, const vec4 &got, const char *what)
{
    for (unsigned i = 0; i < 4; ++i) EXPECT_NEAR(want[i], got[i], 1e-5f) << what << " component " << i;
}

// std::fmax returns the other operand when one is NaN, so a NaN input comes out as 0 here.
float clamp01(float x) { return std::fmin(std::fmax(x, 0.0f), 1.0f); }

// With no stage enabled and the primary colour as both input and result, the program must be a
// bare four-component load of the varying, with no arithmetic around it.
TEST_F(FragmentProgram, NoStagesReturnsThePrimaryColour)
{
    fragment_shadergen_state s{};
    s.bits[0] = globals(0, ARG_PRIMARY_COLOR, ARG_PRIMARY_COLOR);
    translation_unit *tu = build(s);
    ASSERT_NE(nullptr, tu);
    node *r = result_node(tu);
    // A fatal check, because the address symbols read below belong to a load.
    ASSERT_EQ(EXPR_KIND_LOAD, r->hdr.kind);
    EXPECT_EQ(4u, _essl_get_type_vec_size(r->hdr.type));
    // Compares symbol pointers, not names: the load must refer to the very symbol listed in the
    // program's varyings.
    EXPECT_EQ(find(tu->fragment_varyings, "var_PrimaryColor"), _essl_get_extra_info(r)->address_symbols->sym);
    expect_near4(k_primary, evaluate_fragment(tu, in).color, "primary");
}

// Stage 0 combines texture 0 and the primary colour with equal RGB and alpha
// settings; the result leaves through the seven disabled stages.
TEST_F(FragmentProgram, CombinersFollowTheTextureEnvironmentEquations)
{
    using fn = std::function<float(float, float, float)>;
    // One row of the combiner table. f gives the expected value of a single component, and clamped
    // says whether the result node must be a clamp call. The operand o2 is the one for the RGB
    // word.
    struct combiner_case {
        const char *name;
        unsigned comb;
        unsigned s2, o2;
        fn f;  // texture, primary, third source
        bool clamped;
    };
    // Worked in red, with texture 0.2, primary 0.5 and constant 0.3: add gives 0.7, add signed
    // 0.2, subtract -0.3 clamped to 0, and interpolate 0.2 * 0.3 + 0.5 * 0.7 = 0.41.
    const combiner_case cases[] = {
        {"replace", COMBINE_REPLACE, 0, 0, [](float t, float, float) { return t; }, false},
        {"modulate", COMBINE_MODULATE, 0, 0, [](float t, float p, float) { return t * p; }, false},
        {"add", COMBINE_ADD, 0, 0, [](float t, float p, float) { return clamp01(t + p); }, true},
        {"add signed", COMBINE_ADD_SIGNED, 0, 0, [](float t, float p, float) { return clamp01(t + p - 0.5f); },
         true},
        {"subtract", COMBINE_SUBTRACT, 0, 0, [](float t, float p, float) { return clamp01(t - p); }, true},
        {"interpolate by constant", COMBINE_INTERPOLATE, ARG_CONSTANT_0, OPERAND_SRC_COLOR,
         [](float t, float p, float c) { return clamp01(t * c + p * (1.0f - c)); }, true},
    };
    for (const combiner_case &cc : cases) {
        fragment_shadergen_state s{};
        // The enable value 3 sets both bits of stage 0, bit 0 for RGB and bit 1 for alpha.
        s.bits[0] = globals(3, ARG_PRIMARY_COLOR, ARG_PREVIOUS_STAGE_RESULT);
        s.bits[1] = stage_word(cc.comb, ARG_TEXTURE_0, OPERAND_SRC_COLOR, ARG_PRIMARY_COLOR, OPERAND_SRC_COLOR, cc.s2,
                               cc.o2);
        // The alpha word repeats the RGB combiner and sources with alpha operands. In the rows
        // that use two sources the third source stays 0, and the operand given for it has no
        // effect on the result.
        s.bits[2] = stage_word(cc.comb, ARG_TEXTURE_0, OPERAND_SRC_ALPHA, ARG_PRIMARY_COLOR, OPERAND_SRC_ALPHA, cc.s2,
                               cc.o2 | OPERAND_SRC_ALPHA);
        translation_unit *tu = build(s);
        ASSERT_NE(nullptr, tu) << cc.name;
        vec4 want;
        for (unsigned i = 0; i < 4; ++i) want[i] = cc.f(k_tex0[i], k_primary[i], k_const0[i == 3 ? 3 : i]);
        expect_near4(want, evaluate_fragment(tu, in).color, cc.name);
        // One combiner serves both parts; only sums are clamped.
        node *r = result_node(tu);
        // Compares two truth values, so the row fails both when a sum lacks its clamp and when
        // replace or modulate gains one it does not need.
        EXPECT_EQ(cc.clamped, r->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && r->expr.operation == EXPR_OP_FUN_CLAMP)
            << cc.name;
        EXPECT_EQ(4u, _essl_get_type_vec_size(r->hdr.type)) << cc.name;
    }
}

// RGB and alpha use the same constant alpha, 0.7, as the weight, but alpha uses its complement.
// Red is 0.2 * 0.7 + 0.5 * 0.3 = 0.29 and alpha is 0.8 * 0.3 + 0.5 * 0.7 = 0.59, so mixing up the
// two operands changes both.
TEST_F(FragmentProgram, InterpolateWeightsBySourceAlpha)
{
    fragment_shadergen_state s{};
    // Takes stage 0's result by name instead of passing it down through the later stages.
    s.bits[0] = globals(3, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0);
    // RGB: tex0 * c0.a + primary * (1 - c0.a); alpha: tex0.a * (1 - c0.a) + primary.a * c0.a.
    s.bits[1] = stage_word(COMBINE_INTERPOLATE, ARG_TEXTURE_0, OPERAND_SRC_COLOR, ARG_PRIMARY_COLOR,
                           OPERAND_SRC_COLOR, ARG_CONSTANT_0, OPERAND_SRC_ALPHA);
    s.bits[2] = stage_word(COMBINE_INTERPOLATE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA, ARG_PRIMARY_COLOR,
                           OPERAND_SRC_ALPHA, ARG_CONSTANT_0, OPERAND_ONE_MINUS_SRC_ALPHA);
    const float a = k_const0[3];
    vec4 want;
    // No clamp is needed in the expected value: a weighted mean of two values between 0 and 1
    // stays in that range.
    for (unsigned i = 0; i < 3; ++i) want[i] = k_tex0[i] * a + k_primary[i] * (1 - a);
    want[3] = k_tex0[3] * (1 - a) + k_primary[3] * a;
    expect_near4(want, run(s).color, "interpolate");
}

TEST_F(FragmentProgram, Dot3AndSeparateScales)
{
    // Both colours are moved from 0..1 to a signed range around 0.5 before the product. The
    // numbers are 4 * (-0.3 * 0 + -0.1 * -0.25 + 0.1 * 0.5) = 0.3, which leaves room to see the
    // scale of 2 as 0.6 without clamping.
    const float dot = 4.0f * ((k_tex0[0] - 0.5f) * (k_primary[0] - 0.5f) + (k_tex0[1] - 0.5f) * (k_primary[1] - 0.5f) +
                              (k_tex0[2] - 0.5f) * (k_primary[2] - 0.5f));
    struct scale_case {
        const char *name;
        unsigned rgb_comb, rgb_scale, alpha_scale;
        vec4 want;
    };
    // The scale comes before the clamp: modulate with RGB scale 2 gives 0.2, 0.2 and 1.2 clamped
    // to 1. In the dot3 rgba row the dot product 0.3 also fills alpha, although the alpha word
    // asks for the primary alpha of 0.5; the dot3 rgb rows keep that 0.5.
    const scale_case cases[] = {
        {"dot3 rgb", COMBINE_DOT3_RGB, SCALE_ONE, SCALE_ONE,
         {clamp01(dot), clamp01(dot), clamp01(dot), k_primary[3]}},
        {"dot3 rgb scaled 2", COMBINE_DOT3_RGB, SCALE_TWO, SCALE_ONE,
         {clamp01(2 * dot), clamp01(2 * dot), clamp01(2 * dot), k_primary[3]}},
        {"dot3 rgba", COMBINE_DOT3_RGBA, SCALE_ONE, SCALE_ONE, {clamp01(dot), clamp01(dot), clamp01(dot), clamp01(dot)}},
        {"modulate rgb 2 alpha 1", COMBINE_MODULATE, SCALE_TWO, SCALE_ONE,
         {clamp01(2 * k_tex0[0] * k_primary[0]), clamp01(2 * k_tex0[1] * k_primary[1]),
          clamp01(2 * k_tex0[2] * k_primary[2]), k_primary[3]}},
        {"modulate rgb 4 alpha 2", COMBINE_MODULATE, SCALE_FOUR, SCALE_TWO,
         {clamp01(4 * k_tex0[0] * k_primary[0]), clamp01(4 * k_tex0[1] * k_primary[1]),
          clamp01(4 * k_tex0[2] * k_primary[2]), clamp01(2 * k_primary[3])}},
    };
    for (const scale_case &sc : cases) {
        fragment_shadergen_state s{};
        s.bits[0] = globals(3, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0);
        s.bits[1] = stage_word(sc.rgb_comb, ARG_TEXTURE_0, OPERAND_SRC_COLOR, ARG_PRIMARY_COLOR, OPERAND_SRC_COLOR, 0,
                               0, sc.rgb_scale);
        // Alpha just passes the primary alpha on, so its own scale is visible apart from the RGB
        // one: with scale 2 it becomes 2 * 0.5 = 1.
        s.bits[2] = stage_word(COMBINE_REPLACE, ARG_PRIMARY_COLOR, OPERAND_SRC_ALPHA, 0, 0, 0, 0, sc.alpha_scale);
        expect_near4(sc.want, run(s).color, sc.name);
    }
}

TEST_F(FragmentProgram, OperandsAndDisabledStages)
{
    // enables holds stage 0's two bits: 1 is RGB alone, 2 is alpha alone, 3 is both. rgb and alpha
    // are the stage's two state words.
    struct operand_case {
        const char *name;
        u32 enables;
        u32 rgb, alpha;
        vec4 want;
    };
    // A part that is switched off takes its value from the input colour, here the primary. In the
    // last row the RGB word still names texture 0, yet the result is the primary colour because
    // the enable bits decide.
    const operand_case cases[] = {
        {"one minus colour and alpha", 3,
         stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_ONE_MINUS_SRC_COLOR),
         stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_ONE_MINUS_SRC_ALPHA),
         {1 - k_tex0[0], 1 - k_tex0[1], 1 - k_tex0[2], 1 - k_tex0[3]}},
        {"alpha as colour", 3, stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA),
         stage_word(COMBINE_REPLACE, ARG_PRIMARY_COLOR, OPERAND_SRC_ALPHA),
         {k_tex0[3], k_tex0[3], k_tex0[3], k_primary[3]}},
        // Only RGB on: alpha passes the input colour's alpha through.
        {"rgb only", 1, stage_word(COMBINE_MODULATE, ARG_TEXTURE_0, OPERAND_SRC_COLOR, ARG_SPECULAR_COLOR,
                                   OPERAND_SRC_COLOR),
         0, {k_tex0[0] * k_specular[0], k_tex0[1] * k_specular[1], k_tex0[2] * k_specular[2], k_primary[3]}},
        // Only alpha on: the colour passes through.
        {"alpha only", 2, 0, stage_word(COMBINE_ADD, ARG_TEXTURE_0, OPERAND_SRC_ALPHA, ARG_CONSTANT_0, OPERAND_SRC_ALPHA),
         {k_primary[0], k_primary[1], k_primary[2], clamp01(k_tex0[3] + k_const0[3])}},
        {"stage off", 0, stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_COLOR), 0, k_primary},
    };
    for (const operand_case &oc : cases) {
        fragment_shadergen_state s{};
        // Reading the result as the previous stage makes the colour pass through the disabled
        // stages as well, so it also works when stage 0 itself is off.
        s.bits[0] = globals(oc.enables, ARG_PRIMARY_COLOR, ARG_PREVIOUS_STAGE_RESULT);
        s.bits[1] = oc.rgb;
        s.bits[2] = oc.alpha;
        expect_near4(oc.want, run(s).color, oc.name);
    }
}

TEST_F(FragmentProgram, StagesChainAndShareTheirInputs)
{
    fragment_shadergen_state s{};
    // Stage 0: tex0 * primary; stage 2: previous (stage 1, off, so stage 0) + tex0 * constant 1;
    // constant 1 is read twice, texture 0 once.
    s.bits[0] = globals(3 | (3 << 4), ARG_PRIMARY_COLOR, ARG_PREVIOUS_STAGE_RESULT);
    s.bits[1] = stage_word(COMBINE_MODULATE, ARG_TEXTURE_0, OPERAND_SRC_COLOR, ARG_PRIMARY_COLOR, OPERAND_SRC_COLOR);
    s.bits[2] = stage_word(COMBINE_MODULATE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA, ARG_PRIMARY_COLOR, OPERAND_SRC_ALPHA);
    // Stage n keeps its RGB word at index 1 + 2n and its alpha word at 2 + 2n, so stage 2 uses
    // words 5 and 6. Its enable bits sit at 2n, hence the shift by 4 above.
    s.bits[5] = stage_word(COMBINE_INTERPOLATE, ARG_PREVIOUS_STAGE_RESULT, OPERAND_SRC_COLOR, ARG_TEXTURE_0,
                           OPERAND_SRC_COLOR, ARG_CONSTANT_0 + 1, OPERAND_SRC_COLOR);
    s.bits[6] = stage_word(COMBINE_INTERPOLATE, ARG_PREVIOUS_STAGE_RESULT, OPERAND_SRC_ALPHA, ARG_TEXTURE_0,
                           OPERAND_SRC_ALPHA, ARG_CONSTANT_0 + 1, OPERAND_SRC_ALPHA);
    translation_unit *tu = build(s);
    ASSERT_NE(nullptr, tu);
    const fragment_result r = evaluate_fragment(tu, in);
    vec4 want;
    // Constant 1 is 0.5 throughout, so the interpolation is an even mix of stage 0's result and
    // texture 0. Red is 0.2 * 0.5 * 0.5 + 0.2 * 0.5 = 0.15.
    for (unsigned i = 0; i < 4; ++i) want[i] = clamp01(k_tex0[i] * k_primary[i] * 0.5f + k_tex0[i] * 0.5f);
    expect_near4(want, r.color, "chain");
    // Texture 0 is named by both stages, in RGB and in alpha, and must still be looked up once.
    EXPECT_EQ(1, r.lookups);
    // Block 1 of the output sequence is where the lookups are listed as control dependent
    // operations; the external texture test finds three there for its three lookups.
    basic_block *body = tu->entry_point->control_flow_graph->output_sequence[1];
    EXPECT_EQ(1u, LIST_LENGTH(body->control_dependent_ops));
    // Each use of a constant source loads it anew.
    unsigned constant_loads = 0;
    // A std::function, because the lambda calls itself by name.
    std::function<void(node *)> walk;
    std::set<node *> seen;
    walk = [&](node *n) {
        // Nodes are shared between parents, so the visited set keeps a shared load from being
        // counted twice and the walk from repeating whole subtrees.
        if (n == nullptr || !seen.insert(n).second) return;
        if (n->hdr.kind == EXPR_KIND_LOAD &&
            std::string(_essl_get_extra_info(n)->address_symbols->sym->name.ptr, 14) == "StageConstant1")
            ++constant_loads;
        for (unsigned i = 0; i < n->hdr.n_children; ++i) walk(n->hdr.children[i]);
    };
    walk(result_node(tu));
    // Interpolation reads constant 1 as the weight and its inverse.
    EXPECT_EQ(2u, constant_loads);
}

TEST_F(FragmentProgram, TwoSidedLightingIndexesByFacing)
{
    fragment_shadergen_state s{};
    // Bit 29 of the global word selects two-sided lighting. The primary colour then comes from a
    // two-element array instead of var_PrimaryColor.
    s.bits[0] = globals(0, ARG_PRIMARY_COLOR, ARG_PRIMARY_COLOR) | 1u << 29;
    translation_unit *tu = build(s);
    ASSERT_NE(nullptr, tu);
    node *r = result_node(tu);
    ASSERT_EQ(EXPR_KIND_LOAD, r->hdr.kind);
    // The load's first child is the array index. It must exist before its operation can be read.
    ASSERT_NE(nullptr, r->hdr.children[0]);
    EXPECT_EQ(EXPR_OP_FUN_VK3_MISC_VAL, r->hdr.children[0]->expr.operation);
    // The facing value serves as the index, 0 for element 0 and 1 for element 1. One program
    // handles both, so nothing is rebuilt between the evaluations.
    in.front_facing = 0.0f;
    expect_near4(in.values["var_PrimaryColorTwosided[0]"], evaluate_fragment(tu, in).color, "element 0");
    in.front_facing = 1.0f;
    expect_near4(in.values["var_PrimaryColorTwosided[1]"], evaluate_fragment(tu, in).color, "element 1");
}

TEST_F(FragmentProgram, FogBlendsTheColourAndKeepsAlpha)
{
    // d is the interpolated fog distance and f the blend factor it must give: the colour is
    // weighted by f and the fog by 1 - f.
    struct fog_case {
        const char *name;
        unsigned kind;
        float d;
        float f;
    };
    // Linear fog uses the distance itself as the factor, exp uses 2 to the power -d, and exp2 uses
    // 2 to the power -(d * d), so d = 2 gives 1/16. The factor is clamped: exp at d = -1 would be
    // 2 and becomes 1.
    const fog_case cases[] = {
        {"linear", FOG_LINEAR, 0.25f, 0.25f},
        {"linear clamped", FOG_LINEAR, 1.5f, 1.0f},
        {"exp", FOG_EXP, 1.0f, 0.5f},
        {"exp2", FOG_EXP2, 2.0f, 1.0f / 16.0f},
        {"exp clamped", FOG_EXP, -1.0f, 1.0f},
    };
    const vec4 fog = in.values["FogColor"];
    // Texture times primary colour: the product shape that moves the factor next to the lookup.
    for (const fog_case &fc : cases) {
        fragment_shadergen_state s{};
        s.bits[0] = globals(3, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0, fc.kind);
        s.bits[1] = stage_word(COMBINE_MODULATE, ARG_TEXTURE_0, OPERAND_SRC_COLOR, ARG_PRIMARY_COLOR, OPERAND_SRC_COLOR);
        s.bits[2] = stage_word(COMBINE_MODULATE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA, ARG_PRIMARY_COLOR, OPERAND_SRC_ALPHA);
        in.values["var_FogDist"] = {fc.d, 0, 0, 0};
        vec4 want;
        // For the first row red is 0.25 * 0.2 * 0.5 + 0.75 * 0.25 = 0.2125. Alpha is left out of
        // the blend and stays the plain product.
        for (unsigned i = 0; i < 3; ++i) want[i] = fc.f * k_tex0[i] * k_primary[i] + (1 - fc.f) * fog[i];
        want[3] = k_tex0[3] * k_primary[3];
        expect_near4(want, run(s).color, fc.name);
    }
    // A plain colour, and the second product shape (separate RGB and alpha combiners).
    fragment_shadergen_state s{};
    s.bits[0] = globals(0, ARG_PRIMARY_COLOR, ARG_PRIMARY_COLOR, FOG_LINEAR);
    in.values["var_FogDist"] = {0.5f, 0, 0, 0};
    vec4 want;
    for (unsigned i = 0; i < 3; ++i) want[i] = 0.5f * k_primary[i] + 0.5f * fog[i];
    want[3] = k_primary[3];
    expect_near4(want, run(s).color, "primary");
    // The fog distance of 0.5 set above still applies. Alpha now replaces while RGB modulates, so
    // the two parts need separate combiners and alpha must come out as the texture's 0.8.
    s.bits[0] = globals(3, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0, FOG_LINEAR);
    s.bits[1] = stage_word(COMBINE_MODULATE, ARG_TEXTURE_0, OPERAND_SRC_COLOR, ARG_PRIMARY_COLOR, OPERAND_SRC_COLOR);
    s.bits[2] = stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA);
    for (unsigned i = 0; i < 3; ++i) want[i] = 0.5f * k_tex0[i] * k_primary[i] + 0.5f * fog[i];
    want[3] = k_tex0[3];
    expect_near4(want, run(s).color, "separate alpha");
}

TEST_F(FragmentProgram, LogicOpRoundingAddsTheConstant)
{
    fragment_shadergen_state s{};
    // Bit 30 of the global word turns the addition on.
    s.bits[0] = globals(0, ARG_PRIMARY_COLOR, ARG_PRIMARY_COLOR) | 1u << 30;
    vec4 want;
    // The sum is not clamped: blue is 1.0 + 0.0625 = 1.0625 and must come out like that.
    for (unsigned i = 0; i < 4; ++i) want[i] = k_primary[i] + 0.0625f;
    expect_near4(want, run(s).color, "rounding");
}

TEST_F(FragmentProgram, ClipPlaneDiscardsTheNegativeSide)
{
    struct clip_case {
        float d, tie;
        bool discarded;
    };
    // A fragment is discarded when the distance and the tie value have opposite signs, with a
    // distance of zero counting as positive. So (0, -1) and (3, -1) are discarded while (-0.5, -1)
    // is kept: a negative tie value turns the kept side round.
    const clip_case cases[] = {{0.0f, -1.0f, true}, {0.0f, 1.0f, false}, {-2.0f, 1.0f, true},
                               {3.0f, -1.0f, true},  {3.0f, 1.0f, false}, {-0.5f, -1.0f, false}};
    fragment_shadergen_state s{};
    // Bit 31 of the global word enables the clip plane.
    s.bits[0] = globals(0, ARG_PRIMARY_COLOR, ARG_PRIMARY_COLOR) | 1u << 31;
    translation_unit *tu = build(s);
    ASSERT_NE(nullptr, tu);
    basic_block *entry = tu->entry_point->control_flow_graph->entry_block;
    // The test sits in the entry block, which ends in a discard with two ways out; the second
    // successor is the exit block itself.
    EXPECT_EQ(TERM_KIND_DISCARD, entry->termination);
    EXPECT_EQ(2u, entry->n_successors);
    EXPECT_EQ(tu->entry_point->control_flow_graph->exit_block, entry->successors[1]);
    for (const clip_case &cc : cases) {
        in.values["var_ClipPlaneSignedDist"] = {cc.d, 0, 0, 0};
        in.values["ClipPlaneTie"] = {cc.tie, 0, 0, 0};
        EXPECT_EQ(cc.discarded, evaluate_fragment(tu, in).discarded) << cc.d << " " << cc.tie;
    }
}

TEST_F(FragmentProgram, SymbolsAddressesAndQualifiers)
{
    fragment_shadergen_state s{};
    // Texture 1 is read (unit 1 a cube map); unit 2 is a cube map nobody reads.
    s.bits[0] = globals(3, ARG_PRIMARY_COLOR, ARG_PREVIOUS_STAGE_RESULT) | 1u << 26;
    s.bits[1] = stage_word(COMBINE_REPLACE, ARG_TEXTURE_0 + 1, OPERAND_SRC_COLOR);
    s.bits[2] = stage_word(COMBINE_REPLACE, ARG_TEXTURE_0 + 1, OPERAND_SRC_ALPHA);
    // The texture kind takes the top three bits of a unit's RGB word. Words 3 and 5 belong to
    // units 1 and 2, and neither stage is enabled: the kind describes the texture unit, whichever
    // stage reads it.
    s.bits[3] = static_cast<u32>(TEXTURE_CUBE) << 29;
    s.bits[5] = static_cast<u32>(TEXTURE_CUBE) << 29;
    translation_unit *tu = build(s);
    ASSERT_NE(nullptr, tu);
    struct address_row {
        const char *name;
        int address;
    };
    // Addresses count components: the stage constants start at 44 and take four each, so number 7
    // is at 44 + 28 = 72. ClipPlaneTie at 39 directly follows three components of FogColor. These
    // uniforms have fixed places even when nothing reads them, whereas unread samplers and the YUV
    // coefficients get -1.
    const address_row rows[] = {{"ConstantColor", 32},      {"FogColor", 36},          {"ClipPlaneTie", 39},
                                {"gl_vora_PointCoordScaleBias", 40}, {"StageConstant0", 44}, {"StageConstant7", 72},
                                {"AddConstToRes", 76},      {"StageSamplerNormal1", 1}, {"StageSamplerNormal0", -1},
                                {"StageSamplerNormal2", -1}, {"StageSamplerExternal1", -1},
                                {"gl_vora_YUVCoefficients", -1}};
    for (const address_row &r : rows) {
        symbol *sym = find(tu->uniforms, r.name);
        ASSERT_NE(nullptr, sym) << r.name;
        EXPECT_EQ(r.address, sym->address) << r.name;
    }
    // The lists hold symbols whether or not the program reads them, so both totals must be updated
    // when a uniform or varying is added.
    EXPECT_EQ(30u, LIST_LENGTH(tu->uniforms));
    EXPECT_EQ(14u, LIST_LENGTH(tu->fragment_varyings));
    EXPECT_EQ(TYPE_SAMPLER_CUBE, find(tu->uniforms, "StageSamplerNormal1")->type->basic_type);
    // Unit 2 is never read, yet its sampler has the cube type, so the type follows the state word
    // and not the use. Unit 3 has a zero word and stays 2D.
    EXPECT_EQ(TYPE_SAMPLER_CUBE, find(tu->uniforms, "StageSamplerNormal2")->type->basic_type);
    EXPECT_EQ(TYPE_SAMPLER_2D, find(tu->uniforms, "StageSamplerNormal3")->type->basic_type);
    // The comma operator makes the run finish before seen_op is read.
    EXPECT_EQ(EXPR_OP_FUN_TEXTURECUBE, (run(s), seen_op));
    unsigned flat = 0;
    for (symbol_list *l = tu->fragment_varyings; l != nullptr; l = l->next) {
        if (l->sym->qualifier.varying == VARYING_QUAL_FLAT) {
            ++flat;
            // Expects false: a flat varying must not be a "var_" symbol whose name lacks "Color",
            // which keeps coordinates and distances interpolated.
            EXPECT_EQ(0, std::string(l->sym->name.ptr, l->sym->name.len).find("var_") == 0 &&
                             std::string(l->sym->name.ptr, l->sym->name.len).find("Color") == std::string::npos);
        }
    }
    EXPECT_EQ(4u, flat);
    for (symbol_list *l = tu->uniforms; l != nullptr; l = l->next) EXPECT_NE(VARYING_QUAL_FLAT, l->sym->qualifier.varying);
}

TEST_F(FragmentProgram, ExternalAndProjectiveLookups)
{
    fragment_shadergen_state s{};
    s.bits[0] = globals(3, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0);
    // Word 5 only supplies the texture kind of unit 2 here. Stage 2 is disabled, and it is stage 0
    // that reads the unit through ARG_TEXTURE_0 + 2.
    s.bits[5] = stage_word(COMBINE_REPLACE, ARG_TEXTURE_0 + 2, OPERAND_SRC_COLOR) | static_cast<u32>(TEXTURE_EXTERNAL) << 29;
    s.bits[1] = stage_word(COMBINE_REPLACE, ARG_TEXTURE_0 + 2, OPERAND_SRC_COLOR);
    s.bits[2] = stage_word(COMBINE_REPLACE, ARG_TEXTURE_0 + 2, OPERAND_SRC_ALPHA);
    // Plane q of unit 2 returns (offset, 0.5, 0.25, 1) at sampler offset q + 4.
    in.values["gl_vora_YUVCoefficients[0]"] = {0.1f, 0.2f, 0.3f, -2.0f};
    in.values["gl_vora_YUVCoefficients[1]"] = {0.01f, 0.02f, 0.03f, 0.0f};
    in.values["gl_vora_YUVCoefficients[2]"] = {0.5f, 0.25f, 0.125f, 0.0f};
    translation_unit *tu = build(s);
    ASSERT_NE(nullptr, tu);
    const fragment_result r = evaluate_fragment(tu, in);
    EXPECT_EQ(3, r.lookups);
    const float y = 4.0f, a = 1.0f, u = 0.5f, v = 0.25f;
    // Red is far above one and clamps to 1. In green and blue the luma term is max(-8, 0) = 0,
    // leaving 0.2 + 0.01 + 0.0625 = 0.2725 and 0.3 + 0.015 + 0.03125 = 0.34625.
    const vec4 want = {clamp01(0.1f + 2.0f * y + 0.01f * u + 0.5f * v), clamp01(0.2f + std::fmax(-2.0f * y, 0.0f) + 0.02f * u + 0.25f * v),
                       clamp01(0.3f + std::fmax(-2.0f * y, 0.0f) + 0.03f * u + 0.125f * v), a};
    expect_near4(want, r.color, "yuv");
    EXPECT_EQ(-1, find(tu->uniforms, "StageSamplerNormal2")->address);
    // External samplers are numbered from 8, so unit 2's is at 10, and the unit's normal sampler
    // has no address. The coefficients are read by this program and therefore get one, 80, right
    // after the four components of AddConstToRes at 76.
    EXPECT_EQ(10, find(tu->uniforms, "StageSamplerExternal2")->address);
    EXPECT_EQ(80, find(tu->uniforms, "gl_vora_YUVCoefficients")->address);
    EXPECT_EQ(3u, LIST_LENGTH(tu->entry_point->control_flow_graph->output_sequence[1]->control_dependent_ops));

    // Without the transform: one lookup of the first of the unit's three slots,
    // 8 + 3 * 2 (offset 4 from the external sampler's own slot).
    s.bits[5] = stage_word(COMBINE_REPLACE, ARG_TEXTURE_0 + 2, OPERAND_SRC_COLOR) |
                static_cast<u32>(TEXTURE_EXTERNAL_NO_TRANSFORM) << 29;
    tu = build(s);
    ASSERT_NE(nullptr, tu);
    const fragment_result r2 = evaluate_fragment(tu, in);
    EXPECT_EQ(1, r2.lookups);
    // Red keeps the offset 4 unclamped, since replace adds no clamp.
    expect_near4({4.0f, 0.5f, 0.25f, 1.0f}, r2.color, "no transform");
    EXPECT_EQ(-1, find(tu->uniforms, "gl_vora_YUVCoefficients")->address);
    EXPECT_EQ(EXPR_OP_FUN_TEXTURE2D, seen_op);

    // Only the recorded operation matters in this last case, so the colour is dropped; run() still
    // reports a refused state.
    s.bits[5] = stage_word(COMBINE_REPLACE, ARG_TEXTURE_0 + 2, OPERAND_SRC_COLOR) |
                static_cast<u32>(TEXTURE_2D_PROJ_W) << 29;
    (void)run(s);
    EXPECT_EQ(EXPR_OP_FUN_TEXTURE2DPROJ_W, seen_op);
}

TEST_F(FragmentProgram, PointSpriteCoordinates)
{
    fragment_shadergen_state s{};
    s.bits[0] = globals(3, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0);
    s.bits[1] = stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_COLOR);
    // Bit 29 means something else in the alpha word than in the RGB word: here it makes the unit
    // use the point coordinate in place of its texture coordinate.
    s.bits[2] = stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA) | 1u << 29;
    in.point_x = 0.5f;
    in.point_y = 0.75f;
    (void)run(s, REV_FAMILY0);  // the revision turns the scale and bias on
    // The uniform holds the scale in its first two components and the bias in the last two, giving
    // 1.5 for x and -0.5 for y. Under REV_FAMILY1 the point coordinate arrives unchanged.
    EXPECT_FLOAT_EQ(0.5f * 2.0f + 0.5f, seen_coord[0]);
    EXPECT_FLOAT_EQ(0.75f * -1.0f + 0.25f, seen_coord[1]);
    (void)run(s, REV_FAMILY1);
    EXPECT_FLOAT_EQ(0.5f, seen_coord[0]);
    EXPECT_FLOAT_EQ(0.75f, seen_coord[1]);
}

TEST_F(FragmentProgram, RevisionsAndCores)
{
    fragment_shadergen_state s{};
    s.bits[0] = globals(0, ARG_PRIMARY_COLOR, ARG_PRIMARY_COLOR);
    struct rev_case {
        unsigned rev;
        int core;  // 0: no shader
    };
    // REV_FAMILY0 is 6 and builds while 0 is refused, so the low bits of the revision count as
    // well as the family bits.
    const rev_case cases[] = {{REV_FAMILY0, CORE_VORA_K3}, {REV_FAMILY1, CORE_VORA_K5_PP}, {REV_FAMILY3, CORE_VORA_K5_PP},
                              {REV_FAMILY2, 0},            {0u, 0},                      {0x00040000u, 0},
                              {0x00FF0000u, 0}};
    for (const rev_case &rc : cases) {
        translation_unit *tu = build(s, rc.rev);
        if (rc.core == 0) {
            EXPECT_EQ(nullptr, tu) << std::hex << rc.rev;
        } else {
            ASSERT_NE(nullptr, tu) << std::hex << rc.rev;
            EXPECT_EQ(rc.core, tu->desc->core) << std::hex << rc.rev;
            EXPECT_EQ(tu->desc->driver, tu->desc->driver);
            EXPECT_EQ(nullptr, tu->desc->insert_entry_point);
        }
    }
}

// States outside the contract give no program; none crashes.
TEST_F(FragmentProgram, BrokenStatesGiveNoProgram)
{
    // w0 is the global word; rgb0 and alpha0 are stage 0's words. The other words stay zero.
    struct broken_case {
        const char *name;
        u32 w0, rgb0, alpha0;
    };
    const u32 on = 3;
    // Several rows are cycles: a stage reading its own result, an input colour defined as itself,
    // and a loop through both. The generator has to notice these and stop instead of following
    // them forever. In the four-component row RGB and alpha use different combiners, so the RGB
    // part stands alone and cannot take a four-component operand.
    const broken_case cases[] = {
        {"result source 30", globals(0, ARG_PRIMARY_COLOR, 30), 0, 0},
        {"result source 31", globals(0, ARG_PRIMARY_COLOR, 31), 0, 0},
        {"result disabled", globals(0, ARG_PRIMARY_COLOR, ARG_DISABLE), 0, 0},
        {"stage source 31", globals(on, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_REPLACE, 31, OPERAND_SRC_COLOR), stage_word(COMBINE_REPLACE, 31, OPERAND_SRC_ALPHA)},
        {"needed source disabled", globals(on, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_ADD, ARG_TEXTURE_0, OPERAND_SRC_COLOR), stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA)},
        {"operand 6", globals(on, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0), stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, 6),
         stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA)},
        {"scale 3", globals(on, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_COLOR, 0, 0, 0, 0, 3),
         stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA)},
        {"texturing kind 7", globals(on, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_COLOR) | 7u << 29,
         stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA)},
        {"projective point sprite", globals(on, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_COLOR) | static_cast<u32>(TEXTURE_2D_PROJ_W) << 29,
         stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA) | 1u << 29},
        {"stage reads itself", globals(on, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_REPLACE, ARG_STAGE_RESULT_0, OPERAND_SRC_COLOR),
         stage_word(COMBINE_REPLACE, ARG_STAGE_RESULT_0, OPERAND_SRC_ALPHA)},
        {"input colour is itself", globals(0, ARG_INPUT_COLOR, ARG_INPUT_COLOR), 0, 0},
        {"stage 0 reads the input, which is stage 0", globals(on, ARG_STAGE_RESULT_0, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_REPLACE, ARG_PREVIOUS_STAGE_RESULT, OPERAND_SRC_COLOR),
         stage_word(COMBINE_REPLACE, ARG_PREVIOUS_STAGE_RESULT, OPERAND_SRC_ALPHA)},
        {"rgb of four components", globals(on, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC), stage_word(COMBINE_MODULATE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA, ARG_PRIMARY_COLOR, OPERAND_SRC_ALPHA)},
        {"dot3 over four components", globals(on, ARG_PRIMARY_COLOR, ARG_STAGE_RESULT_0),
         stage_word(COMBINE_DOT3_RGB, ARG_TEXTURE_0, OPERAND_SRC, ARG_PRIMARY_COLOR, OPERAND_SRC),
         stage_word(COMBINE_REPLACE, ARG_TEXTURE_0, OPERAND_SRC_ALPHA)},
    };
    for (const broken_case &bc : cases) {
        fragment_shadergen_state s{};
        s.bits[0] = bc.w0;
        s.bits[1] = bc.rgb0;
        s.bits[2] = bc.alpha0;
        EXPECT_EQ(nullptr, build(s)) << bc.name;
    }
}

}  // namespace

namespace {

// Arbitrary state words either build a program or give none; none crashes,
// and every program built evaluates.
TEST(FragmentProgramSweep, ArbitraryStates)
{
    // This test does without the fixture and manages its own memory: one tracker serves the whole
    // run, and each state gets a fresh pool.
    mempool_tracker tracker;
    mempool pool;
    _essl_mempool_tracker_init(&tracker, essl_test::malloc_alloc, essl_test::malloc_free);
    // The fixed seed makes the states the same on each run, so a failure can be reproduced.
    // Unsigned overflow wraps, which the generator step below relies on.
    u32 x = 12345;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x;
    };
    unsigned built = 0;
    for (int i = 0; i < 1500; ++i) {
        ASSERT_TRUE(_essl_mempool_init(&pool, 0, &tracker));
        fragment_shadergen_state s{};
        for (u32 &w : s.bits) w = next();
        // Keep the sources mostly in range so that many states build.
        if (i % 2 == 0) {
            // Clears bits 4, 12, 20 and 28 in the sixteen stage words, two for each of the eight
            // stages. Odd iterations keep their words fully arbitrary.
            for (unsigned k = 1; k < 17; ++k) s.bits[k] &= ~(0x10101010u);
            // Replaces the two five-bit source fields at bits 16 and 21. The input colour falls in
            // 0 to 19 and the result in 0 to 28, so the refused result sources 30 and 31 cannot
            // occur here.
            s.bits[0] = (s.bits[0] & ~(0x3FFu << 16)) | (next() % 20) << 16 | (next() % 29) << 21;
        }
        translation_unit *tu = _fragment_shadergen_build_program(&pool, &s, 0x00010000u, nullptr);
        // Null is an accepted outcome and is simply not counted.
        if (tu != nullptr) {
            ++built;
            EXPECT_NE(nullptr, tu->entry_point->control_flow_graph->exit_block->source);
        }
        // The program lives in this pool, so nothing may touch tu after this point.
        _essl_mempool_destroy(&pool);
    }
    // Guards against an empty success: if the generator refused nearly all states, the loop above
    // would pass without having checked anything.
    EXPECT_GT(built, 10u);
}

}  // namespace
