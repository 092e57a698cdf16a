// Output-modifier sets: how scales, clamps, truncation, swizzles and combine
// masks stack up from a consumer down to its producer, and the opcodes and
// move classes that a collected set selects.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/essl/middle_support.h"
#include "backend/backend_common.h"
#include "vorak3/vorak3_output_modifiers.h"

using namespace essl;

namespace {

swizzle_pattern swz(int x, int y, int z, int w)
{
    swizzle_pattern s;
    s.indices[0] = static_cast<signed char>(x);
    s.indices[1] = static_cast<signed char>(y);
    s.indices[2] = static_cast<signed char>(z);
    s.indices[3] = static_cast<signed char>(w);
    return s;
}

vk3_output_modifier_set set_of(vk3_output_mode mode, int exponent)
{
    vk3_output_modifier_set m{};
    m.swizzle = _essl_create_identity_swizzle(4);
    m.mode = mode;
    m.exponent_adjust = exponent;
    return m;
}

// The binary operations of a lowered fragment shader's entry function.
std::vector<node *> binaries(mid_test::lowered &l, expression_operator op)
{
    std::vector<node *> out;
    std::vector<node *> todo = mid_test::operations(l.function("main")->control_flow_graph);
    std::vector<node *> seen;
    while (!todo.empty()) {
        node *n = todo.back();
        todo.pop_back();
        if (n == nullptr) continue;
        bool dup = false;
        for (node *s : seen) dup = dup || s == n;
        if (dup) continue;
        seen.push_back(n);
        if (n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == op) out.push_back(n);
        for (unsigned i = 0; i < n->hdr.n_children; ++i) todo.push_back(n->hdr.children[i]);
    }
    return out;
}

}  // namespace

TEST(PpOutputModifiers, OutputModesCombineOnlyWhereTheHardwareCan)
{
    struct Case {
        vk3_output_mode held;
        int exponent;
        vk3_output_mode added;
        bool accepted;
        vk3_output_mode result;
    };
    const Case cases[] = {
        {VK3_OUTPUT_NORMAL, 0, VK3_OUTPUT_CLAMP_0_1, true, VK3_OUTPUT_CLAMP_0_1},
        {VK3_OUTPUT_CLAMP_0_1, 0, VK3_OUTPUT_NORMAL, true, VK3_OUTPUT_CLAMP_0_1},
        {VK3_OUTPUT_TRUNCATE, 0, VK3_OUTPUT_TRUNCATE, true, VK3_OUTPUT_TRUNCATE},
        // max(clamp(y, 0, 1), 0) and clamp(max(y, 0), 0, 1) are both a clamp to [0, 1].
        {VK3_OUTPUT_CLAMP_0_INF, 0, VK3_OUTPUT_CLAMP_0_1, true, VK3_OUTPUT_CLAMP_0_1},
        {VK3_OUTPUT_CLAMP_0_1, 0, VK3_OUTPUT_CLAMP_0_INF, true, VK3_OUTPUT_CLAMP_0_1},
        // Truncation stacks with no clamp.
        {VK3_OUTPUT_TRUNCATE, 0, VK3_OUTPUT_CLAMP_0_1, false, VK3_OUTPUT_TRUNCATE},
        {VK3_OUTPUT_CLAMP_0_1, 0, VK3_OUTPUT_TRUNCATE, false, VK3_OUTPUT_CLAMP_0_1},
        // clamp(x, 0, 1) * 2.0: the clamp cannot go under the scale; a clamp at zero can.
        {VK3_OUTPUT_NORMAL, 1, VK3_OUTPUT_CLAMP_0_1, false, VK3_OUTPUT_NORMAL},
        {VK3_OUTPUT_NORMAL, -2, VK3_OUTPUT_TRUNCATE, false, VK3_OUTPUT_NORMAL},
        {VK3_OUTPUT_NORMAL, 3, VK3_OUTPUT_CLAMP_0_INF, true, VK3_OUTPUT_CLAMP_0_INF},
        // clamp(clamp(y, 0, 1) * 0.5, 0, 1) is not clamp(y * 0.5, 0, 1), nor is trunc(trunc(y) * 2.0)
        // trunc(y * 2.0): the held mode stands in for the same one only without a scale between them.
        {VK3_OUTPUT_CLAMP_0_1, -1, VK3_OUTPUT_CLAMP_0_1, false, VK3_OUTPUT_CLAMP_0_1},
        {VK3_OUTPUT_TRUNCATE, 1, VK3_OUTPUT_TRUNCATE, false, VK3_OUTPUT_TRUNCATE},
        {VK3_OUTPUT_CLAMP_0_INF, 2, VK3_OUTPUT_CLAMP_0_INF, true, VK3_OUTPUT_CLAMP_0_INF},
    };
    for (const Case &c : cases) {
        vk3_output_modifier_set m = set_of(c.held, c.exponent);
        EXPECT_EQ(c.accepted, output_modifier_prepend_output_mode(&m, c.added) != 0)
            << c.held << " " << c.exponent << " " << c.added;
        EXPECT_EQ(c.result, m.mode) << c.held << " " << c.exponent << " " << c.added;
        EXPECT_EQ(c.exponent, m.exponent_adjust);
    }
}

TEST(PpOutputModifiers, OneScalePerSetAndScaleUnderClampFolds)
{
    // clamp(x * 2.0, 0, 1): the clamp is collected first, the scale below it folds.
    vk3_output_modifier_set m = set_of(VK3_OUTPUT_NORMAL, 0);
    EXPECT_TRUE(output_modifier_prepend_output_mode(&m, VK3_OUTPUT_CLAMP_0_1));
    EXPECT_TRUE(output_modifier_prepend_exponent_adjust(&m, 1));
    EXPECT_EQ(1, m.exponent_adjust);
    EXPECT_EQ(VK3_OUTPUT_CLAMP_0_1, m.mode);
    // A multiplication by 1.0 changes nothing, even over an existing scale.
    EXPECT_TRUE(output_modifier_prepend_exponent_adjust(&m, 0));
    EXPECT_EQ(1, m.exponent_adjust);
    // A second scale is refused and leaves the first.
    EXPECT_FALSE(output_modifier_prepend_exponent_adjust(&m, 1));
    EXPECT_FALSE(output_modifier_prepend_exponent_adjust(&m, -3));
    EXPECT_EQ(1, m.exponent_adjust);
}

TEST(PpOutputModifiers, SwizzleQueriesAndLiveMasks)
{
    struct Case {
        swizzle_pattern s;
        unsigned live;
        bool scalar_to_scalar;
        bool scalar_to_vector;
    };
    const Case cases[] = {
        {swz(0, 0, 0, -1), 0x1, false, true},   // v.xxx replicates
        {swz(-1, 2, -1, 2), 0x4, false, true},
        {swz(0, -1, -1, -1), 0x1, true, false},
        {swz(-1, -1, -1, 3), 0x8, true, false},
        {swz(2, 1, 0, -1), 0x7, false, false},  // v.zyx
        {swz(0, 0, 1, -1), 0x3, false, false},  // two inputs, one read twice
        {swz(-1, -1, -1, -1), 0x0, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.live, live_mask_from_swizzle(c.s));
        EXPECT_EQ(c.scalar_to_scalar, is_scalar_to_scalar_swizzle(c.s) != 0);
        EXPECT_EQ(c.scalar_to_vector, is_scalar_to_vector_swizzle(c.s) != 0);
    }
}

TEST(PpOutputModifiers, InitSwizzleAndMaskFollowTheValue)
{
    mid_test::lowered l("precision mediump float; uniform vec3 a; uniform vec3 b; void main() { gl_FragColor = vec4(a * b, 1.0); }");
    ASSERT_TRUE(l.ok()) << l.log();
    std::vector<node *> muls = binaries(l, EXPR_OP_MUL);
    ASSERT_EQ(1u, muls.size());
    node *mul = muls[0];

    vk3_output_modifier_set m;
    output_modifier_init(&m, mul);
    EXPECT_EQ(mul, m.trans_node);
    EXPECT_EQ(VK3_OUTPUT_NORMAL, m.mode);
    EXPECT_EQ(0, m.exponent_adjust);
    EXPECT_EQ((std::vector<int>{0, 1, 2, -1}),
              (std::vector<int>{m.swizzle.indices[0], m.swizzle.indices[1], m.swizzle.indices[2], m.swizzle.indices[3]}));

    // (a * b).zyx: the producer writes component 2 into x, 1 into y, 0 into z.
    output_modifier_prepend_swizzle(&m, swz(2, 1, 0, -1));
    EXPECT_EQ((std::vector<int>{2, 1, 0, -1}),
              (std::vector<int>{m.swizzle.indices[0], m.swizzle.indices[1], m.swizzle.indices[2], m.swizzle.indices[3]}));

    // Below the swizzle, a combine whose operand 1 supplies y and z: that operand
    // writes only the result components reading them (y from y, x from z).
    combine_pattern comb;
    comb.mask[0] = 0;
    comb.mask[1] = 1;
    comb.mask[2] = 1;
    comb.mask[3] = 0;
    output_modifier_prepend_mask(&m, comb, 1);
    EXPECT_EQ((std::vector<int>{2, 1, -1, -1}),
              (std::vector<int>{m.swizzle.indices[0], m.swizzle.indices[1], m.swizzle.indices[2], m.swizzle.indices[3]}));
    EXPECT_EQ(0x6u, live_mask_from_swizzle(m.swizzle));
}

TEST(PpOutputModifiers, ExponentSelectsScaledOpcodesAndModifiersSelectMoveClass)
{
    mid_test::lowered l("precision mediump float; uniform vec4 a; uniform vec4 b; void main() { gl_FragColor = a * b + a; }");
    ASSERT_TRUE(l.ok()) << l.log();
    std::vector<node *> adds = binaries(l, EXPR_OP_ADD);
    std::vector<node *> muls = binaries(l, EXPR_OP_MUL);
    ASSERT_EQ(1u, adds.size());
    ASSERT_EQ(1u, muls.size());
    node_extra *add_ex = _essl_create_extra_info(l.pool(), adds[0]);
    node_extra *mul_ex = _essl_create_extra_info(l.pool(), muls[0]);
    ASSERT_NE(nullptr, add_ex);
    ASSERT_NE(nullptr, mul_ex);

    const vk3_opcode add_ops[] = {VK3_ADD_D8, VK3_ADD_D4, VK3_ADD_D2, VK3_ADD, VK3_ADD_X2, VK3_ADD_X4, VK3_ADD_X8};
    const vk3_opcode mul_ops[] = {VK3_MUL_D8, VK3_MUL_D4, VK3_MUL_D2, VK3_MUL, VK3_MUL_X2, VK3_MUL_X4, VK3_MUL_X8};
    for (int e = -3; e <= 3; ++e) {
        add_ex->u.vk3_modifiers.exponent_adjust = e;
        mul_ex->u.vk3_modifiers.exponent_adjust = e;
        EXPECT_EQ(add_ops[e + 3], get_exponent_adjusted_opcode(adds[0])) << e;
        EXPECT_EQ(mul_ops[e + 3], get_exponent_adjusted_opcode(muls[0])) << e;
    }

    add_ex->u.vk3_modifiers = set_of(VK3_OUTPUT_NORMAL, 0);
    EXPECT_EQ(VK3_SC_MOVE, get_mov_schedule_class(adds[0]));
    add_ex->u.vk3_modifiers.mode = VK3_OUTPUT_CLAMP_0_INF;
    EXPECT_EQ(VK3_SC_MOVE_WITH_MODIFIERS, get_mov_schedule_class(adds[0]));
    add_ex->u.vk3_modifiers = set_of(VK3_OUTPUT_NORMAL, -1);
    EXPECT_EQ(VK3_SC_MOVE_WITH_MODIFIERS, get_mov_schedule_class(adds[0]));
    add_ex->u.vk3_modifiers = set_of(VK3_OUTPUT_NORMAL, 0);
    add_ex->u.vk3_modifiers.swizzle = swz(1, 0, 2, 3);
    EXPECT_EQ(VK3_SC_MOVE_WITH_MODIFIERS, get_mov_schedule_class(adds[0]));
}

// Folding on whole shaders: the instructions that the scheduler writes.
#include "pp_preschedule_support.h"

namespace pp_test {
namespace {

class PpModifierFoldingTest : public PpLoweredTest {
protected:
    std::string schedule(const std::string &decls, const std::string &body)
    {
        if (!compile("precision mediump float;\n" + decls + "\nvoid main() {\n" + body + "\n}\n")) return "<front end>";
        if (!schedule_entry()) return "<schedule>";
        return words();
    }
    // Opcode, output mode and written components of every arithmetic instruction, in program order.
    std::string arithmetic()
    {
        std::string s;
        for (vk3_instruction_word *w : word_list()) {
            for (vk3_instruction *i : {w->mul4, w->mul1, w->add4, w->add1, w->lut}) {
                if (i == nullptr) continue;
                if (!s.empty()) s += " ";
                s += opcode_name(i->opcode);
                if (i->output_mode != VK3_OUTPUT_NORMAL) s += "/m" + std::to_string(i->output_mode);
                s += ".";
                for (signed char c : i->output_swizzle.indices) s += c < 0 ? '-' : "xyzw"[c];
            }
        }
        return s;
    }
};

TEST_F(PpModifierFoldingTest, ChainsFoldWhereTheModifiersCombine)
{
    struct Case {
        const char *body, *want;
    } cases[] = {
        // Clamp at zero over a unit clamp is a unit clamp.
        {"gl_FragColor = max(clamp(a * b, 0.0, 1.0), 0.0);", "mov.xyzw mul/m1.xyzw"},
        // Truncation over a clamp cannot combine: a move truncates (and the conversion back
        // to float adds +0.0).
        {"gl_FragColor = vec4(ivec4(clamp(a * b, 0.0, 1.0)));", "mov.xyzw mul/m1.xyzw mov/m3.xyzw add.xyzw"},
        // Scale then clamp fold together; a clamp under a scale does not.
        {"gl_FragColor = clamp(a * b * 2.0, 0.0, 1.0);", "mov.xyzw mul_x2/m1.xyzw"},
        {"gl_FragColor = clamp(a * b, 0.0, 1.0) * 2.0;", "mov.xyzw mul/m1.xyzw mul.xyzw"},
        // A permuting swizzle becomes the producer's output swizzle; a replicating one a move.
        {"gl_FragColor = vec4((a * b).zyx, 1.0);", "mov.xyzw mul.xyz- mov.---w"},
        {"gl_FragColor = vec4((a * b).xxx, 1.0);", "mov.xyzw mul.xyzw mov.xyz- mov.---w"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_NE("<front end>", schedule("uniform vec4 a, b;", c.body));
        EXPECT_EQ(c.want, arithmetic());
        next();
    }
}

}  // namespace
}  // namespace pp_test

// The folded chains compute the shader's values on the device model.
#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

// A clamp or truncation under a power-of-two scale, itself under the same clamp or truncation:
// the inner one must still apply (v * 3.0 has components above 1.0, v * 6.0 fractions).
TEST(PpOutputModifiers, SameModeUnderAScaleKeepsItsValue)
{
    const char *const bodies[] = {
        "gl_FragColor = clamp(clamp(v * 3.0, 0.0, 1.0) * 0.5, 0.0, 1.0);",
        "gl_FragColor = vec4(ivec4(vec4(ivec4(v * 6.0)) * 2.0));",
        "gl_FragColor = max(max(v * 3.0, 0.0) * 0.5, 0.0);",
    };
    const pp_e2e::inputs in = {{"v", {0.25f, 0.75f, -0.5f, 1.0f}}};
    for (const char *body : bodies) {
        const std::string src = std::string("precision mediump float;\nvarying vec4 v;\nvoid main() { ") + body + " }\n";
        std::string why;
        EXPECT_TRUE(pp_e2e::model_agrees(src, in, {}, &why)) << body << ": " << why;
    }
}

}  // namespace
