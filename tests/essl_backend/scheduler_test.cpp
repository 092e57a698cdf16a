// Scheduling information and the generic list scheduler on a diamond graph
// (0 -> 1, 0 -> 2, 1 -> 3, 2 -> 3), and the cycle-indexed word table.
#include "backend/abstract_scheduler.h"
#include "backend_support.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

// Drives the list scheduler by hand over four small blocks and checks which operation it offers in
// which block. The fixture builds the diamond without instruction words; tests hang operations on
// it with preset use counts, then repeat begin block, next operation, schedule and finish block,
// from the last block back to the first. An operation becomes available once its unscheduled uses
// are gone, so these counts must agree with the uses a test consumes. The last three tests instead
// check computed depths, loop headers and the lookup of words by cycle.
class Scheduler : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        toy_build(p, &pool, {{1, 2}, {3}, {3}, {}}, {{}, {}, {}, {}});
        cfg = p.cfg;
        for (unsigned i = 0; i < 4; ++i) {
            b[i] = cfg->output_sequence[i];
            b[i]->cost = 1.0f;
            b[i]->top_depth = _essl_new_phi_expression(&pool, b[i]);
            b[i]->bottom_depth = _essl_new_phi_expression(&pool, b[i]);
        }
        // Dominators are set by hand because the scheduler moves operations along them. Block 3
        // hangs off block 0, not off 1 or 2, since either arm can reach it.
        b[1]->immediate_dominator = b[2]->immediate_dominator = b[3]->immediate_dominator = b[0];
        // The diamond's postorder: 3, 1, 2, 0 would do as well; the toy graph numbers 3 - i.
    }
    // Creates a negation with its use counts filled in directly, so a test need not run
    // _essl_calculate_extra_info first. `uses` has to match the uses the test schedules or
    // forgets; with a higher count the operation would not become ready.
    node *op(basic_block *best, int uses, node *child = nullptr)
    {
        node *n = _essl_new_unary_expression(&pool, EXPR_OP_NEGATE, child);
        n->hdr.type = fvec(1);
        n->expr.best_block = best;
        node_extra *ex = _essl_create_extra_info(&pool, n);
        ex->unscheduled_use_count = ex->original_use_count = uses;
        return n;
    }
    // Makes all operations tie, which leaves the order of availability to decide.
    static int same_priority(node *, int) { return 1; }
    static int depth_priority(node *n, int) { return _essl_get_extra_info(n)->operation_depth; }
    toy_program p;
    control_flow_graph *cfg = nullptr;
    basic_block *b[4] = {};
};

// x is used in both arms. Scheduling z in block 2 leaves one use open; scheduling y in block 1
// closes the last, and x becomes ready in block 0, the nearest block that dominates both uses.
TEST_F(Scheduler, LastUseMakesOperationReadyInTheCommonDominator)
{
    node *x = op(b[0], 2);
    node *y = op(b[1], 1, x), *z = op(b[2], 1, x);
    b[1]->source = y;
    b[2]->source = z;
    scheduler_context ctx;
    ASSERT_TRUE(_essl_scheduler_init(&ctx, &pool, cfg, same_priority, nullptr));
    // A failed ASSERT returns from the test at once, so the release is tied to scope instead of
    // standing at the end.
    const scheduler_release_guard release{&ctx};
    // The first block begun is block 3, which has no source here and so offers nothing.
    ASSERT_NE(nullptr, _essl_scheduler_begin_block(&ctx, 0));
    EXPECT_FALSE(_essl_scheduler_more_operations(&ctx));
    ASSERT_TRUE(_essl_scheduler_finish_block(&ctx));

    ASSERT_EQ(b[2], _essl_scheduler_begin_block(&ctx, 40));
    ASSERT_EQ(z, _essl_scheduler_next_operation(&ctx));
    ASSERT_TRUE(_essl_scheduler_schedule_operation(&ctx, z, 44));
    EXPECT_FALSE(_essl_scheduler_is_operation_partially_scheduled_estimate(&ctx, x));  // best block is 0
    // One of x's two uses is still open, so block 2 must not offer it.
    EXPECT_FALSE(_essl_scheduler_more_operations(&ctx));
    ASSERT_TRUE(_essl_scheduler_finish_block(&ctx));

    ASSERT_EQ(b[1], _essl_scheduler_begin_block(&ctx, 60));
    ASSERT_EQ(y, _essl_scheduler_next_operation(&ctx));
    ASSERT_TRUE(_essl_scheduler_schedule_operation(&ctx, y, 62));
    // x goes into the ready set of block 0, not of the block whose operation closed the last use.
    EXPECT_TRUE(_essl_ptrset_has(&b[0]->ready_operations, x));
    EXPECT_FALSE(_essl_scheduler_more_operations(&ctx));
    ASSERT_TRUE(_essl_scheduler_finish_block(&ctx));
    // Cycles count up towards the start of the program, so of the uses at 44 and 62 the larger is
    // the earliest and the smaller the latest.
    EXPECT_EQ(62, _essl_scheduler_get_earliest_use(x));
    EXPECT_EQ(44, _essl_scheduler_get_latest_use(x));

    ASSERT_EQ(b[0], _essl_scheduler_begin_block(&ctx, 80));
    EXPECT_EQ(x, _essl_scheduler_next_operation(&ctx));
    ASSERT_TRUE(_essl_scheduler_schedule_operation(&ctx, x, 84));
    ASSERT_TRUE(_essl_scheduler_finish_block(&ctx));
    EXPECT_FALSE(_essl_scheduler_more_blocks(&ctx));
}

TEST_F(Scheduler, TiesPostponementPhiSourcesAndForgottenUses)
{
    // v has two uses because the phi in block 3 takes it from both predecessors. No node refers to
    // `gone`; its single use exists so that it can be forgotten below.
    node *a = op(b[1], 1), *c = op(b[1], 1), *late = op(b[1], 1), *gone = op(b[1], 1), *v = op(b[1], 2);
    node *root = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_MAX, a, c, late);
    root->hdr.type = fvec(1);
    // root is not made by op(), so it needs its own extra info; its one use stands for being the
    // block's source.
    node_extra *rx = _essl_create_extra_info(&pool, root);
    rx->unscheduled_use_count = 1;
    b[1]->source = root;
    node *phi = toy_add_phi(p, 3, 1, {v, v});
    (void)phi;
    scheduler_context ctx;
    ASSERT_TRUE(_essl_scheduler_init(&ctx, &pool, cfg, same_priority, nullptr));
    const scheduler_release_guard release{&ctx};
    // Steps over blocks 3 and 2 to make block 1 the current one.
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(nullptr, _essl_scheduler_begin_block(&ctx, 0));
        ASSERT_TRUE(_essl_scheduler_finish_block(&ctx));
    }
    ASSERT_EQ(b[1], _essl_scheduler_begin_block(&ctx, 100));
    // v feeds only the phi of block 3: live to the very end of block 1.
    EXPECT_EQ(-999, _essl_scheduler_get_latest_use(v));
    EXPECT_EQ(0, _essl_scheduler_get_earliest_use(v));
    ASSERT_EQ(root, _essl_scheduler_next_operation(&ctx));
    ASSERT_TRUE(_essl_scheduler_schedule_operation(&ctx, root, 104));
    // Equal priorities: the operation made available first wins.
    ASSERT_EQ(a, _essl_scheduler_next_operation(&ctx));
    ASSERT_TRUE(_essl_scheduler_schedule_operation(&ctx, a, 108));
    ASSERT_EQ(c, _essl_scheduler_next_operation(&ctx));
    // Block 1's immediate dominator is its output-order predecessor.
    ASSERT_TRUE(_essl_scheduler_postpone_operation(&ctx, c));
    EXPECT_TRUE(_essl_ptrset_has(&b[0]->ready_operations, c));
    // A use that disappears unscheduled leaves nothing to schedule.
    ASSERT_TRUE(_essl_scheduler_forget_unscheduled_use(&ctx, gone));
    // Of root's operands, a is scheduled and c now waits in block 0, which leaves late.
    ASSERT_EQ(late, _essl_scheduler_next_operation(&ctx));
    ASSERT_TRUE(_essl_scheduler_schedule_operation(&ctx, late, 112));
    EXPECT_FALSE(_essl_scheduler_more_operations(&ctx));
    ASSERT_TRUE(_essl_scheduler_finish_block(&ctx));
}

// An extra operation serves one use of a value that still has another use to come, so it must work
// on a copy and leave the original to be scheduled later.
TEST_F(Scheduler, ExtraOperationCopiesSharedValues)
{
    node *leaf = op(b[0], 1);
    node *shared = op(b[0], 2, leaf);
    // Puts shared in the state where one of its two uses has been scheduled.
    _essl_get_extra_info(shared)->scheduled_use_count = 1;
    _essl_get_extra_info(shared)->unscheduled_use_count = 1;
    scheduler_context ctx;
    ASSERT_TRUE(_essl_scheduler_init(&ctx, &pool, cfg, same_priority, nullptr));
    const scheduler_release_guard release{&ctx};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(nullptr, _essl_scheduler_begin_block(&ctx, 0));
        ASSERT_TRUE(_essl_scheduler_finish_block(&ctx));
    }
    ASSERT_NE(nullptr, _essl_scheduler_begin_block(&ctx, 0));
    node *ref = shared;
    // The reference is passed by address because the call redirects it to the copy.
    ASSERT_TRUE(_essl_scheduler_schedule_extra_operation(&ctx, &ref, 20));
    EXPECT_NE(shared, ref);
    // The scheduled use moved from shared to the copy, so the count falls from 1 to 0. The copy
    // reads leaf too: leaf gains a scheduled use while the one from shared stays open.
    EXPECT_EQ(0, _essl_get_extra_info(shared)->scheduled_use_count);
    EXPECT_EQ(1, _essl_get_extra_info(leaf)->scheduled_use_count);
    EXPECT_EQ(1, _essl_get_extra_info(leaf)->unscheduled_use_count);
}

TEST_F(Scheduler, ExtraInfoDepthsAndUseCounts)
{
    // Block 1 holds a control-dependent operation with no dependencies and no
    // uses; block 3's branch condition adds two operands from block 0.
    node *x = _essl_new_unary_expression(&pool, EXPR_OP_NEGATE, nullptr);
    // x is both operands of the addition, which counts as two uses.
    node *y = _essl_new_binary_expression(&pool, x, EXPR_OP_ADD, x);
    b[3]->source = y;
    node *cd = _essl_new_load_expression(&pool, ADDRESS_SPACE_UNIFORM, nullptr);
    cd->hdr.is_control_dependent = 1;
    control_dependent_operation *cdo = LIST_NEW(&pool, control_dependent_operation);
    cdo->op = cd;
    cdo->block = b[1];
    b[1]->control_dependent_ops = cdo;
    // The operation is entered twice, in the block's list above and in the graph's dictionary by
    // node.
    ASSERT_TRUE(_essl_ptrdict_insert(&cfg->control_dependence, cd, cdo));
    ASSERT_TRUE(_essl_calculate_extra_info(cfg, _essl_voragx_op_weight_scheduler, &pool));
    EXPECT_EQ(2, _essl_get_extra_info(x)->original_use_count);
    EXPECT_EQ(1, _essl_get_extra_info(y)->unscheduled_use_count);
    EXPECT_EQ(0, _essl_get_extra_info(x)->operation_depth);  // negation weighs nothing
    EXPECT_EQ(1, _essl_get_extra_info(y)->operation_depth);
    node_extra *cx = _essl_get_extra_info(cd);
    // Nothing reads cd, yet it counts one use, so it is not taken for dead.
    EXPECT_EQ(1, cx->original_use_count);
    EXPECT_GE(cx->operation_depth, _essl_get_extra_info(b[1]->top_depth)->operation_depth + 2);
    // These are the starting values before a use is recorded: the earliest use is a maximum and
    // starts very low, the latest is a minimum and starts very high.
    EXPECT_EQ(-999999, cx->earliest_use);
    EXPECT_EQ(9999999, cx->latest_use);

    symbol_list l1{nullptr, nullptr}, l2{nullptr, nullptr}, l3{nullptr, nullptr};
    symbol *s = var("s", fvec(1), ADDRESS_SPACE_UNIFORM);
    l1.sym = l2.sym = l3.sym = s;
    // l3 holds s twice. Separate list entries with the same symbol compare equal, but a longer
    // list does not.
    l3.next = &l2;
    EXPECT_TRUE(_essl_address_symbol_lists_equal(nullptr, nullptr));
    EXPECT_TRUE(_essl_address_symbol_lists_equal(&l1, &l2));
    EXPECT_FALSE(_essl_address_symbol_lists_equal(&l1, &l3));
}

TEST_F(Scheduler, LoopHeaderTakesDepthOnlyFromForwardEdges)
{
    toy_program lp;
    toy_build(lp, &pool, {{1}, {2}, {1, 3}, {}}, {{}, {}, {}, {}});
    basic_block *blk[4];
    for (unsigned i = 0; i < 4; ++i) {
        blk[i] = lp.cfg->output_sequence[i];
        blk[i]->cost = 1.0f;
        blk[i]->top_depth = _essl_new_phi_expression(&pool, blk[i]);
        blk[i]->bottom_depth = _essl_new_phi_expression(&pool, blk[i]);
    }
    // The latch (block 2) computes a long chain.
    node *chain = nullptr;
    for (int i = 0; i < 5; ++i) chain = _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_SIN, chain, nullptr, nullptr);
    blk[2]->source = chain;
    ASSERT_TRUE(_essl_calculate_extra_info(lp.cfg, _essl_voragx_op_weight_scheduler, &pool));
    // Five chained sines add up to 100, or 20 each.
    EXPECT_EQ(100, _essl_get_extra_info(blk[2]->bottom_depth)->operation_depth);
    // The header is also reached from the latch, whose depth is 100; counting that back edge would
    // make the header depend on its own loop body.
    EXPECT_EQ(0, _essl_get_extra_info(blk[1]->top_depth)->operation_depth);
}

TEST_F(Scheduler, WordTableFollowsInsertedWords)
{
    node *v = toy_value(&pool, 1);
    toy_program wp;
    // Block 0 gets two words and block 1 one, so the cycles from the top are 3, 2 and 1.
    toy_build(wp, &pool, {{1}, {}}, {{{v, nullptr, nullptr, 0, 0}, {nullptr, v, nullptr, 1, 0}}, {{nullptr, v, nullptr, 1, 0}}});
    basic_block *blk = nullptr;
    EXPECT_EQ(&wp.words[0][0]->hdr, _essl_instruction_word_at_cycle(&pool, wp.cfg, 3, &blk));
    EXPECT_EQ(wp.cfg->output_sequence[0], blk);
    EXPECT_EQ(&wp.words[1][0]->hdr, _essl_instruction_word_at_cycle(&pool, wp.cfg, 1, &blk));
    EXPECT_EQ(wp.cfg->output_sequence[1], blk);
    // A new word at the top of block 1 renumbers everything above it.
    toy_word *fresh = static_cast<toy_word *>(_essl_mempool_alloc(&pool, sizeof(toy_word)));
    wp.words[1].insert(wp.words[1].begin(), fresh);
    // Cycles are not updated by the insertion itself. After renumbering, the new word has cycle 2
    // and the first word of block 0 moves from 3 to 4.
    toy_renumber(wp);
    EXPECT_EQ(&fresh->hdr, _essl_instruction_word_at_cycle(&pool, wp.cfg, 2, &blk));
    EXPECT_EQ(wp.cfg->output_sequence[1], blk);
    EXPECT_EQ(&wp.words[0][0]->hdr, _essl_instruction_word_at_cycle(&pool, wp.cfg, 4, &blk));
    EXPECT_EQ(4, wp.cfg->n_instructions);
}

}  // namespace
}  // namespace backend_test
