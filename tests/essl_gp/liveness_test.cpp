/*
 * Checks live ranges on hand-filled words, first as calculated and then after words are inserted
 * into the block. Nodes act as the values: an instruction names them as result or operand, and the
 * context maps each node to a list of points running from definition to last use. A position is
 * ten times the word's cycle plus an offset for the unit, so renumbering a word must shift its
 * points by tens. Ranges exist only after _essl_voragx_calculate_live_ranges has filled ctx.
 */
#include "gp_support.h"
#include "voragx/voragx_liveness.h"

using namespace essl;

namespace gp_test {
namespace {

class GpLivenessTest : public GpTest {
protected:
    node *value(expression_operator op = EXPR_OP_ADD)
    {
        node *n = _essl_new_node(&pool, EXPR_KIND_BINARY, 0);
        n->expr.operation = op;
        n->hdr.type = _essl_new_basic_type(&pool, TYPE_FLOAT, 1, SIZE_FP32, INT_SIGNED);
        return n;
    }
    // One block of three words: c = load; s = c + c in the middle word; stored in the last word, which jumps.
    void build()
    {
        f = function("main", {3});
        b = block(f, 0);
        // These must match the cycles that function gave the words, here 3 down to 1.
        b->top_cycle = 3;
        b->bottom_cycle = 1;
        w0 = word(f, 0, 0);
        w1 = word(f, 0, 1);
        w2 = word(f, 0, 2);
        c = value();
        s = value();
        op(w0, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, c);
        op(w1, VORAGX_SC_ADD0, VORAGX_ADD, s, c, c);
        // Stores and jumps define no value, so they have no result node and only their operands
        // add points.
        op(w2, VORAGX_SC_STORE_XY, VORAGX_STORE_OUTPUT_REG, nullptr, s, nullptr);
        op(w2, VORAGX_SC_BRANCH, VORAGX_JMP, nullptr)->jump_target = b;
        ctx = _essl_voragx_calculate_live_ranges(&pool, f->control_flow_graph, desc, &err);
        ASSERT_NE(nullptr, ctx) << log();
    }
    live_range *range(node *n) { return static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->var_to_range, n)); }
    // Needs a node that has a range, since the lookup result is used unchecked.
    std::vector<int> positions(node *n)
    {
        std::vector<int> out;
        for (live_delimiter *d = range(n)->points; d != nullptr; d = d->next) out.push_back(d->position);
        return out;
    }

    symbol *f = nullptr;
    basic_block *b = nullptr;
    voragx_instruction_word *w0 = nullptr, *w1 = nullptr, *w2 = nullptr;
    node *c = nullptr, *s = nullptr;
    liveness_context *ctx = nullptr;
};

TEST_F(GpLivenessTest, DefinitionsAndUsesSitAtTheirUnitsPositions)
{
    build();
    ASSERT_NE(nullptr, range(c));
    ASSERT_NE(nullptr, range(s));
    EXPECT_EQ((std::vector<int>{35, 24, 24}), positions(c));  // load def 10c + 5, adder uses 10c + 4
    EXPECT_EQ((std::vector<int>{23, 12}), positions(s));      // adder def 10c + 3, store use 10c + 2
    // The first point is the definition. Both uses sit at 24, so only the flag tells the operands
    // apart.
    live_delimiter *first_use = range(c)->points->next;
    EXPECT_NE(first_use->use_accepts_lut, first_use->next->use_accepts_lut);  // the second operand refuses lut
}

TEST_F(GpLivenessTest, WordInsertionRenumbersAndKeepsTheBranchLast)
{
    build();
    // The new word takes cycle 1 at the block's end and the older words move up by one. The jump
    // has to move into it, as it must stay in the last word, while the store remains in w2 with
    // subcycle 4 * 2 = 8.
    voragx_instruction_word *nw = _essl_voragx_insert_word_after(&pool, ctx, w2, b);
    ASSERT_NE(nullptr, nw);
    EXPECT_EQ(nw, b->latest_instruction_word);
    EXPECT_EQ(1, nw->cycle);
    EXPECT_EQ(2, w2->cycle);
    EXPECT_EQ(4, w0->cycle);
    ASSERT_NE(nullptr, nw->u.real_slots.branch);
    EXPECT_EQ(nullptr, w2->u.real_slots.branch);
    EXPECT_EQ(4, nw->u.real_slots.branch->subcycle);
    EXPECT_EQ(8, w2->u.real_slots.store_xy->subcycle);
    EXPECT_EQ((std::vector<int>{33, 22}), positions(s));
    EXPECT_EQ(4, b->top_cycle);

    // Inserting before w1 leaves w1 at cycle 3 and lifts only w0, from 4 to 5. So c is now defined
    // at 55 while its uses stay at 34.
    voragx_instruction_word *above = _essl_voragx_insert_word_before(&pool, ctx, w1, b);
    ASSERT_NE(nullptr, above);
    EXPECT_EQ(w0, above->predecessor);
    EXPECT_EQ(4, above->cycle);
    EXPECT_EQ(5, w0->cycle);
    EXPECT_EQ((std::vector<int>{55, 34, 34}), positions(c));
    EXPECT_EQ(4 * 5 + 2, w0->u.real_slots.load_const[0]->subcycle);
}

// Before the insertion fx is defined in cycle 2 and read in cycle 1. Afterwards w0 has cycle 3 and
// the new word cycle 2, so the definition is at 33 and the read still at 14; the reserved move
// adds the point at 24 between them.
TEST_F(GpLivenessTest, FixedPointValueLiveAcrossANewWordGetsAMoveReserved)
{
    f = function("main", {2});
    b = block(f, 0);
    b->top_cycle = 2;
    b->bottom_cycle = 1;
    w0 = word(f, 0, 0);
    w1 = word(f, 0, 1);
    node *x = value();
    node *fx = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_VORAGX_FLOAT_TO_FIXED, x, nullptr, nullptr);
    fx->hdr.type = x->hdr.type;
    // The node's own link to x is cleared; the conversion instruction below names x as its
    // operand.
    _essl_node_set_child(fx, 0, nullptr);
    node *e = value();
    op(w0, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, x);
    op(w0, VORAGX_SC_MISC, VORAGX_FLOAT_TO_FIXED, fx, x);
    op(w1, VORAGX_SC_LUT, VORAGX_EX2, e, fx);
    op(w1, VORAGX_SC_STORE_XY, VORAGX_STORE_OUTPUT_REG, nullptr, e, nullptr);
    ctx = _essl_voragx_calculate_live_ranges(&pool, f->control_flow_graph, desc, &err);
    ASSERT_NE(nullptr, ctx) << log();
    voragx_instruction_word *nw = _essl_voragx_insert_word_before(&pool, ctx, w1, b);
    ASSERT_NE(nullptr, nw);
    EXPECT_EQ(1, nw->n_moves_reserved);
    EXPECT_EQ(fx, nw->reserved_moves[0]);
    EXPECT_EQ((std::vector<int>{33, 24, 14}), positions(fx));
}

}  // namespace
}  // namespace gp_test
