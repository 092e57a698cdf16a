// PP liveness over hand-built words: unit positions, same-word channels and
// the dead definitions that still take a register.
#include "pp_alloc_support.h"

#include "vorak3/vorak3_liveness.h"

using namespace essl;

namespace pp_test {
namespace {

// The fixture skips the scheduler: each test builds its instruction words by hand, links them into
// a graph and runs only the live-range calculation. That calculation also edits the instructions
// it is given, so the tests check the instructions as well as the ranges.
class PpLivenessTest : public PpAllocTest {
protected:
    liveness_context *run(symbol *f) { return _essl_vorak3_calculate_live_ranges(&pool, f->control_flow_graph, desc, &err); }

    // A word whose varying unit defines v.
    vk3_instruction_word *input(node *v)
    {
        vk3_instruction_word *w = word();
        vk3_instruction *i = put(w, VK3_SC_VAR, VK3_VAR);
        // One mask bit per component of v, counted from x: a vec2 gives (1 << 2) - 1 = 0x3 and a
        // vec4 gives 0xf.
        write(i, v, (1u << _essl_get_type_vec_size(v->hdr.type)) - 1u);
        return w;
    }
};

// Positions fall as execution proceeds, so a range starts at its highest number and ends at its
// lowest. Here a starts at 38, the adder reads it at 24 and writes r at 23, and the store reads r
// at 12.
TEST_F(PpLivenessTest, UnitPositionsAndLockedVaryingDefinitions)
{
    node *a = value(4), *r = value(4);
    vk3_instruction_word *w0 = input(a), *w1 = word(), *w2 = word();
    vk3_instruction *add = put(w1, VK3_SC_ADD4, VK3_ADD);
    read(add, 0, a, {0, 1, 2, 3});
    read(add, 1, a, {3, 2, 1, 0});
    write(add, r, 0xf);
    vk3_instruction *st = put(w2, VK3_SC_STORE, VK3_ST_STACK);
    read(st, 1, r, {0, 1, 2, 3});
    liveness_context *ctx = run(graph({{w0, w1, w2}}));
    ASSERT_NE(nullptr, ctx);
    live_range *ra = range_of(ctx, a), *rr = range_of(ctx, r);
    ASSERT_NE(nullptr, ra);
    ASSERT_NE(nullptr, rr);
    // w0 has cycle 3: the varying writes at 38; the adder of cycle 2 reads at 24.
    EXPECT_EQ(38, ra->start_position);
    EXPECT_TRUE(ra->locked);
    EXPECT_EQ(23, rr->start_position);
    EXPECT_TRUE(rr->locked) << "the store's read is locked";
    // The delimiters run from the definition to the last read, so the tail of the list gives the
    // end of the range. A range without points would leave 0 here and fail the check.
    int last = 0;
    for (live_delimiter *d = rr->points; d != nullptr; d = d->next) last = d->position;
    EXPECT_EQ(12, last);
}

// A product consumed by the adder of its own word travels over the channel between the two units
// and takes no register. One more reader outside that adder, here the lookup unit in the same
// word, brings the register back.
TEST_F(PpLivenessTest, MultiplierResultReadOnlyByItsAdderUsesTheChannel)
{
    node *a = value(4), *x = value(4), *m = value(4), *r = value(4), *other = value(1);
    struct Case {
        bool second_reader;
    } cases[] = {{false}, {true}};
    // The words are built anew for each case because the calculation rewrites their operands; only
    // the value nodes are shared.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second_reader);
        vk3_instruction_word *w0 = input(a), *w1 = input(x), *w2 = word(), *w3 = word();
        vk3_instruction *mul = put(w2, VK3_SC_MUL4, VK3_MUL);
        read(mul, 0, a, {0, 1, 2, 3});
        read(mul, 1, a, {0, 0, 0, 0});
        write(mul, m, 0xf);
        vk3_instruction *add = put(w2, VK3_SC_ADD4, VK3_ADD);
        read(add, 0, x, {0, 1, 2, 3});
        read(add, 1, m, {0, 1, 2, 3});  // the symmetric add takes it in its second operand
        write(add, r, 0xf);
        if (c.second_reader) {
            vk3_instruction *lut = put(w2, VK3_SC_LUT, VK3_RCP);
            read(lut, 0, m, {1});
            write(lut, other, 0x1);
        }
        vk3_instruction *st = put(w3, VK3_SC_STORE, VK3_ST_STACK);
        read(st, 1, r, {0, 1, 2, 3});
        liveness_context *ctx = run(graph({{w0, w1, w2, w3}}));
        ASSERT_NE(nullptr, ctx);
        // The swap is expected in both cases, so it does not depend on whether m ends up in the
        // channel or in a register.
        EXPECT_EQ(x, add->args[1].arg) << "the operands were swapped";
        if (c.second_reader) {
            EXPECT_NE(nullptr, range_of(ctx, m));
            EXPECT_EQ(m, mul->instr_node);
            EXPECT_EQ(m, add->args[0].arg);
        } else {
            // With m in the channel, nothing may still refer to it: no range, no output register
            // or node on the multiplier, and no node on the adder's first operand. A reference
            // left behind would have the allocator look for a value that has no range.
            EXPECT_EQ(nullptr, range_of(ctx, m));
            EXPECT_EQ(VK3_REG_NONE, mul->out_reg);
            EXPECT_EQ(nullptr, mul->instr_node);
            EXPECT_EQ(nullptr, add->args[0].arg);
            EXPECT_EQ(VK3_REG_NONE, add->args[0].reg_index);
        }
    }
}

// Unlike the multiplier's channel, which serves one operand of the adder, the texture result can
// feed both operands of the multiplier at once, each with its own swizzle. Both reads turn into
// the fixed texture-result register and t gets no range.
TEST_F(PpLivenessTest, TextureResultReadInItsOwnWordNeedsNoRegister)
{
    node *uv = value(2), *t = value(4), *r = value(4);
    vk3_instruction_word *w0 = input(uv), *w1 = word(), *w2 = word();
    vk3_instruction *tex = put(w1, VK3_SC_TEX, VK3_TEX);
    read(tex, 1, uv, {0, 1});
    write(tex, t, 0xf);
    vk3_instruction *mul = put(w1, VK3_SC_MUL4, VK3_MUL);
    read(mul, 0, t, {0, 1, 2, 3});
    read(mul, 1, t, {3, 3, 3, 3});
    write(mul, r, 0xf);
    vk3_instruction *st = put(w2, VK3_SC_STORE, VK3_ST_STACK);
    read(st, 1, r, {0, 1, 2, 3});
    liveness_context *ctx = run(graph({{w0, w1, w2}}));
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(nullptr, range_of(ctx, t));
    EXPECT_EQ(nullptr, tex->instr_node);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(nullptr, mul->args[k].arg);
        EXPECT_EQ(VK3_REG_TEXTURE_RESULT, mul->args[k].reg_index);
    }
}

// Neither fb nor dead is read by a later word. The two differ in the mask of their ranges: the
// frame-buffer read keeps all four components, 0xf, while the adder's result drops to 0 although
// its range still exists.
TEST_F(PpLivenessTest, UnreadFrameBufferReadStillOccupiesARegister)
{
    node *fb = value(4), *dead = value(4), *a = value(4);
    vk3_instruction_word *w0 = input(a), *w1 = word(), *w2 = word();
    write(put(w1, VK3_SC_STORE, VK3_LD_RGB), fb, 0xf);
    vk3_instruction *add = put(w1, VK3_SC_ADD4, VK3_ADD);
    read(add, 0, a, {0, 1, 2, 3});
    read(add, 1, a, {0, 1, 2, 3});
    write(add, dead, 0xf);
    put(w2, VK3_SC_BRANCH, VK3_GLOB_END);
    liveness_context *ctx = run(graph({{w0, w1, w2}}));
    ASSERT_NE(nullptr, ctx);
    live_range *rf = range_of(ctx, fb), *rd = range_of(ctx, dead);
    ASSERT_NE(nullptr, rf);
    ASSERT_NE(nullptr, rd);
    EXPECT_EQ(0xfu, rf->mask);
    // A stop delimiter has to close the range explicitly, as there is no read that could end it.
    bool has_stop = false;
    for (live_delimiter *d = rf->points; d != nullptr; d = d->next) has_stop |= d->kind == LIVE_STOP;
    EXPECT_TRUE(has_stop);
    EXPECT_EQ(0u, rd->mask) << "an ordinary dead result needs no register";
}

}  // namespace
}  // namespace pp_test
