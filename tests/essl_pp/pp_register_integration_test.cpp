// Register integration on hand-built words: registers and swizzles written
// into operands and results, dead instructions dropped.
#include "pp_alloc_support.h"

#include "vorak3/vorak3_regalloc.h"

using namespace essl;

namespace pp_test {
namespace {

// Checks the step that turns finished allocations into operand and result fields, without running
// the allocator. Nodes get their register and placement by hand, one word is built around them,
// and integrate wraps that word in a graph and runs the pass. The tests then read the rewritten
// instructions, or find their slots emptied.
class PpIntegrationTest : public PpAllocTest {
protected:
    // placement gives the register component that holds each value component: {1, 2} puts the
    // value's x in y and its y in z. Positions not listed stay undefined.
    node *allocated(unsigned n, int reg, std::initializer_list<int> placement)
    {
        node *v = value(n);
        node_extra *x = _essl_get_extra_info(v);
        x->reg_allocated = 1;
        x->out_reg = reg;
        x->reg_swizzle = _essl_create_undef_swizzle();
        int c = 0;
        for (int p : placement) x->reg_swizzle.indices[c++] = static_cast<signed char>(p);
        return v;
    }
    void integrate(vk3_instruction_word *w) { _essl_vorak3_integrate_allocations(graph({{w}})->control_flow_graph); }
};

std::vector<int> swz(const swizzle_pattern &s) { return {s.indices[0], s.indices[1], s.indices[2], s.indices[3]}; }

TEST_F(PpIntegrationTest, ArithmeticResultPlacedInYZRotatesItsOperands)
{
    node *a = allocated(2, 0, {0, 1}), *r = allocated(2, 2, {1, 2});
    vk3_instruction_word *w = word();
    vk3_instruction *add = put(w, VK3_SC_ADD4, VK3_ADD);
    read(add, 0, a, {0, 1});
    set_vec(&add->args[1], VK3_REG_CONSTANT0, {1, 0, -1, -1});
    write(add, r, 0x3);
    integrate(w);
    ASSERT_EQ(add, w->add4);
    EXPECT_EQ(2, add->out_reg);
    EXPECT_EQ((std::vector<int>{-1, 1, 2, -1}), swz(add->output_swizzle));
    EXPECT_EQ(0, add->args[0].reg_index);
    EXPECT_EQ(nullptr, add->args[0].arg);
    // The adder works lane by lane, so a result placed in y and z needs its inputs there too: lane
    // y reads a's component 0 and lane z its component 1.
    EXPECT_EQ((std::vector<int>{-1, 0, 1, -1}), swz(add->args[0].swizzle));
    EXPECT_EQ((std::vector<int>{-1, 1, 0, -1}), swz(add->args[1].swizzle)) << "registers without a node rotate too";
}

TEST_F(PpIntegrationTest, LookupOperandOnlyFollowsItsOwnPlacement)
{
    node *a = allocated(1, 3, {2}), *r = allocated(1, 1, {3});
    vk3_instruction_word *w = word();
    vk3_instruction *rcp = put(w, VK3_SC_LUT, VK3_RCP);
    read(rcp, 0, a, {0});
    write(rcp, r, 0x1);
    integrate(w);
    EXPECT_EQ(1, rcp->out_reg);
    EXPECT_EQ((std::vector<int>{-1, -1, -1, 3}), swz(rcp->output_swizzle));
    EXPECT_EQ(3, rcp->args[0].reg_index);
    // The result goes to w, yet the operand stays in the first swizzle slot and merely names
    // component 2, where a lives.
    EXPECT_EQ((std::vector<int>{2, -1, -1, -1}), swz(rcp->args[0].swizzle));
}

TEST_F(PpIntegrationTest, TextureResultComponentsFollowTheRegisterPlacement)
{
    node *uv = allocated(2, 1, {2, 3}), *t = allocated(4, 4, {1, 2, 3, 0});
    vk3_instruction_word *w = word();
    vk3_instruction *tex = put(w, VK3_SC_TEX, VK3_TEX);
    read(tex, 1, uv, {0, 1});
    write(tex, t, 0xf);
    integrate(w);
    EXPECT_EQ(4, tex->out_reg);
    // This is the inverse of the placement {1, 2, 3, 0}: result component 3 was placed in register
    // x, so x takes 3, y takes 0, and so on.
    EXPECT_EQ((std::vector<int>{3, 0, 1, 2}), swz(tex->output_swizzle));
    EXPECT_EQ((std::vector<int>{2, 3, -1, -1}), swz(tex->args[1].swizzle));
}

TEST_F(PpIntegrationTest, DeadVaryingStaysOnlyBesideATextureLookup)
{
    for (bool with_texture : {false, true}) {
        SCOPED_TRACE(with_texture);
        vk3_instruction_word *w = word();
        vk3_instruction *var = put(w, VK3_SC_VAR, VK3_VAR);
        var->output_swizzle = _essl_create_undef_swizzle();
        vk3_instruction *add = put(w, VK3_SC_ADD4, VK3_ADD);
        add->output_swizzle = _essl_create_undef_swizzle();
        if (with_texture) write(put(w, VK3_SC_TEX, VK3_TEX), allocated(4, 0, {0, 1, 2, 3}), 0xf);
        put(w, VK3_SC_BRANCH, VK3_GLOB_END);
        integrate(w);
        EXPECT_EQ(nullptr, w->add4);
        ASSERT_NE(nullptr, w->branch) << "side effects keep an instruction";
        // The varying has no live result in either round. Beside a lookup it keeps its slot but
        // writes no register; the equally dead add goes both times.
        if (with_texture) {
            ASSERT_EQ(var, w->var);
            EXPECT_EQ(VK3_REG_NONE, var->out_reg);
        } else {
            EXPECT_EQ(nullptr, w->var);
        }
    }
}

}  // namespace
}  // namespace pp_test
