// PP register allocation on hand-built words: values that fit, spills with a
// direct load into the load unit's result register, and the iteration limit.
#include "pp_alloc_support.h"

#include "backend/graph_coloring.h"
#include "vorak3/vorak3_liveness.h"
#include "vorak3/vorak3_regalloc.h"
#include "vorak3/vorak3_relocation.h"
#include "vorak3/vorak3_spill.h"

using namespace essl;

namespace pp_test {
namespace {

// Runs the register allocator on graphs of hand-made instruction words and checks the registers,
// swizzles, spill code and relocations it leaves behind. Input words define values and a last word
// consumes them, so the register count passed to allocate decides whether the values fit, one is
// spilled or allocation fails. A separate case asks for spill costs straight from the live ranges,
// without allocating. The last test generates shaders with nested loops and compares their
// compiled results with the device model.
class PpRegallocTest : public PpAllocTest {
protected:
    // The write mask has one bit per component of v: a vec3 gives (1 << 3) - 1 = 7, a vec4 gives
    // 15. Nothing else is put in the word, so its store unit is free for a spill.
    vk3_instruction_word *input(node *v)
    {
        vk3_instruction_word *w = word();
        write(put(w, VK3_SC_VAR, VK3_VAR), v, (1u << _essl_get_type_vec_size(v->hdr.type)) - 1u);
        return w;
    }
    // The relocation context is a local, so the head of its list is copied to the fixture before
    // returning, after a failed allocation too. Spill loads and stores show up in that list.
    bool allocate(symbol *f, int numregs)
    {
        vorak3_relocation_context rel;
        if (!_essl_vorak3_relocations_init(&rel, &pool, tu, &err)) return false;
        relocations = nullptr;
        const bool ok = _essl_vorak3_allocate_registers(&pool, f, desc, numregs, &rel, nullptr) != 0;
        relocations = rel.normal_relocations;
        return ok;
    }
    static int count_words(symbol *f)
    {
        int n = 0;
        control_flow_graph *cfg = f->control_flow_graph;
        for (unsigned b = 0; b < cfg->n_blocks; ++b) {
            auto *last = static_cast<vk3_instruction_word *>(cfg->output_sequence[b]->latest_instruction_word);
            // The walk stops after the block's latest word whatever its successor holds, and a
            // null earliest word adds nothing to the count.
            for (auto *w = static_cast<vk3_instruction_word *>(cfg->output_sequence[b]->earliest_instruction_word);
                 w != nullptr; w = w == last ? nullptr : w->successor)
                ++n;
        }
        return n;
    }
    vorak3_relocation *relocations = nullptr;
};

TEST_F(PpRegallocTest, FittingProgramAllocatesWithoutSpillsAndEndsInRegisterZero)
{
    node *a = value(4), *b = value(2), *r = value(4);
    vk3_instruction_word *w0 = input(a), *w1 = input(b), *w2 = word();
    vk3_instruction *mul = put(w2, VK3_SC_MUL4, VK3_MUL);
    read(mul, 0, a, {0, 1, 2, 3});
    read(mul, 1, b, {0, 1, 0, 1});
    write(mul, r, 0xf);
    symbol *f = graph({{w0, w1, w2}});
    // Naming r as the exit block's source makes it the program's result, which the checks below
    // expect in register 0 with its components in x, y, z, w order.
    f->control_flow_graph->exit_block->source = r;
    ASSERT_TRUE(allocate(f, 6)) << log();
    EXPECT_EQ(3, count_words(f));
    EXPECT_EQ(nullptr, relocations) << "nothing was spilled";
    EXPECT_EQ(0, mul->out_reg);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(c, mul->output_swizzle.indices[c]);
    EXPECT_EQ(0, _essl_get_extra_info(r)->out_reg);
    // Both operands are read in w2, and a fills all four components of its register, which leaves
    // no room there for b.
    EXPECT_NE(mul->args[0].reg_index, mul->args[1].reg_index);
    EXPECT_EQ(nullptr, mul->args[0].arg);
}

TEST_F(PpRegallocTest, SpilledValueIsStoredWhereDefinedAndLoadedStraightIntoTheLoadResult)
{
    node *a = value(4), *b = value(4), *r = value(4);
    vk3_instruction_word *w0 = input(a), *w1 = input(b), *w2 = word();
    vk3_instruction *add = put(w2, VK3_SC_ADD4, VK3_ADD);
    read(add, 0, a, {0, 1, 2, 3});
    read(add, 1, b, {0, 1, 2, 3});
    write(add, r, 0xf);
    symbol *f = graph({{w0, w1, w2}});
    f->control_flow_graph->exit_block->source = r;
    // With one register, a and b cannot both be held when w2 reads them: they need eight
    // components and the register has four. The checks expect a to go to the stack and b to stay
    // in register 0.
    ASSERT_TRUE(allocate(f, 1)) << log();
    EXPECT_EQ(3, count_words(f)) << "the load and the store found room in existing words";
    ASSERT_NE(nullptr, w0->store);
    EXPECT_EQ(VK3_ST_STACK, w0->store->opcode);
    EXPECT_EQ(4, w0->store->address_multiplier);
    ASSERT_NE(nullptr, w2->load);
    EXPECT_EQ(VK3_LD_STACK, w2->load->opcode);
    EXPECT_EQ(VK3_REG_LOAD_RESULT, w2->load->out_reg);
    // The load sits in the same word as its reader and passes the value through the load result
    // register, so a takes no part of register 0 in w2.
    EXPECT_EQ(VK3_REG_LOAD_RESULT, add->args[0].reg_index);
    EXPECT_EQ(0, add->args[1].reg_index);
    // One relocation belongs to the store in w0 and one to the load in w2. Both name a symbol
    // called spill; compare returns 0 on equal strings.
    int n = 0;
    for (vorak3_relocation *rel = relocations; rel != nullptr; rel = rel->next) {
        ++n;
        EXPECT_EQ(0, std::string(rel->source_symbol->name.ptr, rel->source_symbol->name.len).compare("spill"));
    }
    EXPECT_EQ(2, n);
}

TEST_F(PpRegallocTest, SpilledVec3UsesAMultiplierOfFour)
{
    node *a = value(3), *b = value(4), *r = value(4);
    vk3_instruction_word *w0 = input(a), *w1 = input(b), *w2 = word();
    vk3_instruction *add = put(w2, VK3_SC_ADD4, VK3_ADD);
    read(add, 0, a, {0, 1, 2, 2});
    read(add, 1, b, {0, 1, 2, 3});
    write(add, r, 0xf);
    symbol *f = graph({{w0, w1, w2}});
    f->control_flow_graph->exit_block->source = r;
    ASSERT_TRUE(allocate(f, 1)) << log();
    ASSERT_NE(nullptr, w0->store);
    // A vec3 steps by four components, not three, and the load must use the same multiplier as the
    // store to reach the same slot.
    EXPECT_EQ(4, w0->store->address_multiplier);
    ASSERT_NE(nullptr, w2->load);
    EXPECT_EQ(4, w2->load->address_multiplier);
}

TEST_F(PpRegallocTest, HopelessPressureFailsWithTheAllocationError)
{
    // Four vec4 values read by one word's two adders and two multipliers
    // cannot all be in a single register.
    node *v[4] = {value(4), value(4), value(4), value(4)};
    node *m4 = value(4), *m1 = value(1), *r = value(4), *s = value(1);
    vk3_instruction_word *w[4] = {input(v[0]), input(v[1]), input(v[2]), input(v[3])};
    vk3_instruction_word *last = word();
    vk3_instruction *mul4 = put(last, VK3_SC_MUL4, VK3_MUL), *mul1 = put(last, VK3_SC_MUL1, VK3_MUL);
    vk3_instruction *add4 = put(last, VK3_SC_ADD4, VK3_ADD), *add1 = put(last, VK3_SC_ADD1, VK3_ADD);
    read(mul4, 0, v[0], {0, 1, 2, 3});
    read(mul4, 1, v[1], {0, 1, 2, 3});
    write(mul4, m4, 0xf);
    read(mul1, 0, v[2], {0});
    read(mul1, 1, v[3], {1});
    write(mul1, m1, 0x1);
    // m4 and m1 are made and used inside this word, so the pressure comes from the four inputs:
    // sixteen components against the four of one register.
    read(add4, 0, m4, {0, 1, 2, 3});
    read(add4, 1, v[2], {3, 2, 1, 0});
    write(add4, r, 0xf);
    read(add1, 0, m1, {0});
    read(add1, 1, v[3], {3});
    write(add1, s, 0x1);
    vk3_instruction *st = put(last, VK3_SC_STORE, VK3_ST_STACK);
    read(st, 1, s, {0});
    symbol *f = graph({{w[0], w[1], w[2], w[3], last}});
    f->control_flow_graph->exit_block->source = r;
    EXPECT_FALSE(allocate(f, 1));
    EXPECT_NE(std::string::npos, log().find("F0002")) << log();
    EXPECT_NE(std::string::npos, log().find("register allocation failed for fragment shader.")) << log();
}

// In the first case the definition costs 10 x 5 = 50 and the using word 2 x 5 x 2 = 20, together
// 70. Adjacent words raise that to 70000, and the unspillable flag gives 1000000 whatever the sum.
TEST_F(PpRegallocTest, SpillCostWeighsWordsAndPunishesShortRanges)
{
    struct Case {
        const char *what;
        int def_word;       // index of the defining word among four
        bool two_uses;      // a second read in the using word
        bool unspillable;
        int cost;
    } cases[] = {
        // Definition with a free store unit: 10 x block weight 5; first use of a word: 2 x 5 x 2.
        {"two words apart", 0, false, false, 10 * 5 + 2 * 5 * 2},
        {"a second use in the same word is free", 0, true, false, 10 * 5 + 2 * 5 * 2},
        {"adjacent words", 1, false, false, 1000 * (10 * 5 + 2 * 5 * 2)},
        {"unspillable", 0, false, true, 1000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        node *a = value(4), *r = value(4);
        std::vector<vk3_instruction_word *> ws;
        // The add is in word 2, so def_word 0 leaves a word between definition and use, while
        // def_word 1 makes them neighbours.
        for (int k = 0; k < 3; ++k) ws.push_back(k == c.def_word ? input(a) : word());
        vk3_instruction *add = put(ws[2], VK3_SC_ADD4, VK3_ADD);
        read(add, 0, a, {0, 1, 2, 3});
        if (c.two_uses) {
            read(add, 1, a, {3, 2, 1, 0});
        } else {
            // A constant fills the second operand without adding another read of a.
            set_vec(&add->args[1], VK3_REG_CONSTANT0);
        }
        write(add, r, 0xf);
        vk3_instruction *st = put(ws[2], VK3_SC_STORE, VK3_ST_STACK);
        read(st, 1, r, {0, 1, 2, 3});
        symbol *f = graph({ws});
        liveness_context *liv = _essl_vorak3_calculate_live_ranges(&pool, f->control_flow_graph, desc, &err);
        ASSERT_NE(nullptr, liv);
        live_range *range = range_of(liv, a);
        ASSERT_NE(nullptr, range);
        range->unspillable = c.unspillable ? 1 : 0;
        graph_coloring_context gc{};
        gc.pool = &pool;
        gc.liv_ctx = liv;
        EXPECT_EQ(c.cost, _essl_vorak3_spill_cost(&gc, range));
    }
}

}  // namespace
}  // namespace pp_test

// Allocation of shaders whose deeply nested values cost more to spill than an unspillable piece:
// colouring kept leaving the piece out while the nested values filled its word, and every round
// only split a word until the allocation gave up. They now compile, and compute the shader's
// values on the device model.
#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

// In the generated shader x counts the innermost passes, trips to the power of depth: 2 trips and
// 4 levels give 16.
std::string nested_loops(int depth, int trips, int live_floats)
{
    std::string src = "precision mediump float;\nvarying vec4 a;\nvoid main() {\nfloat x = 0.0;\n";
    for (int j = 0; j < live_floats; ++j) {
        src += "float y" + std::to_string(j) + " = a.x * " + std::to_string(j + 1) + ".0;\n";
    }
    for (int k = 0; k < depth; ++k) {
        const std::string i = "i" + std::to_string(k);
        src += "for (int " + i + " = 0; " + i + " < " + std::to_string(trips) + "; " + i + "++) {\n";
    }
    src += "x += 1.0;\n";
    // Updating the y values in the innermost body keeps them live through the enclosing loops, and
    // the final sum keeps them in use. With a.x = 0.5 and a.y = 0.25, y1 starts at 1.0 and goes to
    // 0.75, then 0.625.
    for (int j = 0; j < live_floats; ++j) {
        src += "y" + std::to_string(j) + " = y" + std::to_string(j) + " * 0.5 + a.y;\n";
    }
    src += std::string(depth, '}') + "\ngl_FragColor = vec4(x";
    for (int j = 0; j < live_floats; ++j) src += " + y" + std::to_string(j);
    return src + ");\n}\n";
}

TEST(PpRegalloc, DeeplyNestedValuesDoNotStallTheAllocation)
{
    const struct {
        int depth, trips, live_floats;
    } cases[] = {
        {31, 1, 0},  // one loop counter per level, 31 levels
        {45, 1, 0},
        {4, 2, 30},  // thirty values live through four nested loops
        {5, 2, 30},
    };
    const pp_e2e::inputs in = {{"a", {0.5f, 0.25f, 0.0f, 1.0f}}};
    for (const auto &c : cases) {
        const std::string src = nested_loops(c.depth, c.trips, c.live_floats);
        std::string why;
        EXPECT_TRUE(pp_e2e::model_agrees(src, in, {}, &why))
            << c.depth << " levels, " << c.live_floats << " live values: " << why;
    }
}

}  // namespace
