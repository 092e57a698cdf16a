// Liveness over toy programs: a property test of the incremental edits against
// fresh computations over random control-flow graphs, and the edge cases.
#include <algorithm>
#include <cstring>
#include <random>

#include "backend_support.h"
#include "common/work_counters.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

// Shared fixture for the tests over toy programs. Each test builds a small control-flow graph,
// calculates its ranges with toy_liveness, then looks ranges up by value and compares their points
// with positions worked out by hand or with a second calculation.
class Liveness : public BackendTest {
protected:
    void SetUp() override
    {
        // The error context takes the pool of the base fixture, so the base SetUp has to run
        // first.
        BackendTest::SetUp();
        ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
    }
    live_range *range_of(liveness_context *ctx, node *v)
    {
        return static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->var_to_range, v));
    }
    // Reduces a range to position and kind pairs, in list order, which is highest position first
    // because positions fall as the program runs. A word at cycle c reads at 10c+4 and writes at
    // 10c+3, so a definition at cycle 5 shows as 53; a block spans 10 * top_cycle + 9 down to 10 *
    // bottom_cycle. The range is dereferenced unchecked and must not be null.
    std::vector<std::pair<int, unsigned>> points(live_range *r)
    {
        std::vector<std::pair<int, unsigned>> out;
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) out.push_back({d->position, (unsigned)d->kind});
        return out;
    }
    std::string log()
    {
        return backend_test::error_log(&err);
    }
    error_context err{};
};

// Keeps one context up to date through edits and holds it against a context calculated anew from
// the same program after each step: three insertions, a repair of damaged ranges, the dead
// definition step and pairwise merges.
TEST_F(Liveness, IncrementalEditsMatchFreshComputation)
{
    // One generator feeds all 300 programs, so the number in the trace is an iteration, not a
    // seed: a program depends on the draws made for those before it.
    std::mt19937 rng(1234);
    for (int seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE(seed);
        toy_program p;
        toy_random_program(p, &pool, rng);
        liveness_context *inc = toy_liveness(p, &err);
        ASSERT_NE(nullptr, inc);
        ASSERT_EQ("", toy_compare(inc, toy_liveness(p, &err)));
        // The insertions pile up on the same context, so an error left by the first one can also
        // surface after the second or third.
        for (int edit = 0; edit < 3; ++edit) {
            unsigned b = std::uniform_int_distribution<unsigned>(0, p.cfg->n_blocks - 1)(rng);
            basic_block *blk = p.cfg->output_sequence[b];
            int c = std::uniform_int_distribution<int>(blk->bottom_cycle, blk->top_cycle)(rng);
            // Offset 1 lies below the word's read (+4) and write (+3) but above the bottom of the
            // cycle. At cycle 7 the insertion is at 71, under the points at 74 and 73.
            ASSERT_TRUE(_essl_liveness_insert_cycle(inc, 10 * c + 1, blk, toy_insert_cycle));
            liveness_context *fresh = toy_liveness(p, &err);
            ASSERT_NE(nullptr, fresh);
            ASSERT_EQ("", toy_compare(inc, fresh)) << "after inserting at cycle " << c << " of block " << b;
            _essl_liveness_assert_identical(inc, fresh);
        }
        // A range whose points are out of order and whose masks are lost is
        // repaired (points at one position keep their order).
        for (live_range *r = inc->var_ranges; r != nullptr; r = r->next) {
            std::vector<live_delimiter *> pts;
            for (live_delimiter *d = r->points; d != nullptr; d = d->next) pts.push_back(d);
            // Ranges run from high to low positions, so an ascending sort turns the list round.
            // Stability matters: points sharing a position must stay in their order, since the
            // repair does not reorder them.
            std::stable_sort(pts.begin(), pts.end(),
                             [](live_delimiter *x, live_delimiter *y) { return x->position < y->position; });
            for (size_t i = 0; i < pts.size(); ++i) {
                pts[i]->next = i + 1 < pts.size() ? pts[i + 1] : nullptr;
                pts[i]->live_mask = 0;
            }
            // Kinds, positions and masks are left alone; the order and the live masks have to be
            // rebuilt from them.
            r->points = pts.front();
            _essl_liveness_correct_live_range(r);
        }
        liveness_context *fresh = toy_liveness(p, &err);
        ASSERT_EQ("", toy_compare(inc, fresh)) << "after correcting";

        // The same post-steps on both give the same ranges.
        ASSERT_TRUE(_essl_liveness_fix_dead_definitions(&pool, inc->var_ranges, nullptr));
        ASSERT_TRUE(_essl_liveness_fix_dead_definitions(&pool, fresh->var_ranges, nullptr));
        ASSERT_EQ("", toy_compare(inc, fresh)) << "after fixing dead definitions";
        std::vector<node *> vars;
        for (live_range *r = inc->var_ranges; r != nullptr; r = r->next) vars.push_back(r->var);
        // The pairs are disjoint, so no range takes part in two merges. The values are collected
        // beforehand, and each pair is looked up in both contexts because each has its own ranges.
        for (size_t i = 0; i + 1 < vars.size(); i += 2) {
            auto lookup = [&](liveness_context *c, node *v) {
                return static_cast<live_range *>(_essl_ptrdict_lookup(&c->var_to_range, v));
            };
            live_range *a1 = lookup(inc, vars[i]), *b1 = lookup(inc, vars[i + 1]);
            live_range *a2 = lookup(fresh, vars[i]), *b2 = lookup(fresh, vars[i + 1]);
            essl_bool m1 = _essl_liveness_merge_live_ranges(a1, b1);
            essl_bool m2 = _essl_liveness_merge_live_ranges(a2, b2);
            // Whether a merge is accepted or refused must agree too; refusals are as much part of
            // the result as the merged ranges.
            ASSERT_EQ(m1, m2);
        }
        ASSERT_EQ("", toy_compare(inc, fresh)) << "after merging";
    }
}

TEST_F(Liveness, TooManyCyclesIsReported)
{
    node *v = toy_value(&pool, 1);
    toy_program p;
    toy_build(p, &pool, {{}}, {{{v, nullptr, nullptr, 0, 0}, {nullptr, v, nullptr, 1, 0}}});
    liveness_context *ctx = toy_liveness(p, &err);
    ASSERT_NE(nullptr, ctx);
    // The word and its block's top are raised together to the limit of 10000, so a single further
    // cycle, asked for at position 11 in cycle 1, must fail and be logged.
    p.words[0][0]->hdr.cycle = 10000;
    p.cfg->entry_block->top_cycle = 10000;
    EXPECT_FALSE(_essl_liveness_insert_cycle(ctx, 11, p.cfg->entry_block, toy_insert_cycle));
    EXPECT_NE(std::string::npos, log().find("F0003"));
    EXPECT_NE(std::string::npos, log().find("Maximum number of compiler supported instructions (10000) exceeded."));
}

// Block 0 defines v, block 1 loops on itself using v, block 2 exits.
TEST_F(Liveness, LoopLivenessAndRestarts)
{
    node *v = toy_value(&pool, 2);
    node *w = toy_value(&pool, 1);
    toy_program p;
    toy_build(p, &pool, {{1}, {1, 2}, {}},
              {{{v, nullptr, nullptr, 0, 0}, {w, nullptr, nullptr, 0, 0}},
               {{nullptr, v, nullptr, 3, 0}, {nullptr, nullptr, nullptr, 0, 0}},
               {{nullptr, w, nullptr, 1, 0}}});
    liveness_context *ctx = toy_liveness(p, &err);
    ASSERT_NE(nullptr, ctx);
    // Cycles: block 0 = 5..4, block 1 = 3..2, block 2 = 1. v is used at the loop
    // top and stays live through the latch (its own bottom, 20).
    live_range *rv = range_of(ctx, v);
    ASSERT_NE(nullptr, rv);
    EXPECT_EQ((std::vector<std::pair<int, unsigned>>{{53, LIVE_DEF}, {34, LIVE_USE}, {20, LIVE_STOP}}), points(rv));
    // Both components of v are needed again on the next trip round the loop, so the stop at the
    // latch carries the full mask 3.
    EXPECT_EQ(3u, rv->points->next->next->live_mask);
    live_range *rw = range_of(ctx, w);
    // w is live all through the loop without being touched there. Each block is entered from the
    // one above it, so its range needs no points between 43 and 14.
    EXPECT_EQ((std::vector<std::pair<int, unsigned>>{{43, LIVE_DEF}, {14, LIVE_USE}}), points(rw));
}

TEST_F(Liveness, BlockNotEnteredFromAboveRestarts)
{
    // 0 -> 2, 1 -> 2 with 1 entered only from 2 (a loop placed above its header).
    node *v = toy_value(&pool, 1);
    toy_program p;
    // One word per block gives cycles 4, 3, 2 and 1. Block 1 lies directly under block 0 but is
    // entered from block 2, so v must stop at 40, the bottom of block 0, and restart at 39, the
    // top of block 1.
    toy_build(p, &pool, {{2}, {2}, {1, 3}, {}},
              {{{v, nullptr, nullptr, 0, 0}},
               {{nullptr, v, nullptr, 1, 0}},
               {{nullptr, nullptr, nullptr, 0, 0}},
               {{nullptr, v, nullptr, 1, 0}}});
    liveness_context *ctx = toy_liveness(p, &err);
    ASSERT_NE(nullptr, ctx);
    live_range *rv = range_of(ctx, v);
    bool restart_at_block1_top = false, stop_at_block0_bottom = false;
    for (live_delimiter *d = rv->points; d != nullptr; d = d->next) {
        if (d->kind == LIVE_RESTART && d->position == _essl_liveness_block_top(p.cfg->output_sequence[1])) {
            restart_at_block1_top = true;
        }
        if (d->kind == LIVE_STOP && d->position == _essl_liveness_block_bottom(p.cfg->output_sequence[0])) {
            stop_at_block0_bottom = true;
        }
    }
    EXPECT_TRUE(restart_at_block1_top);
    EXPECT_TRUE(stop_at_block0_bottom);
}

TEST_F(Liveness, PhiSourceLivesToItsJoinBlockBottom)
{
    node *a = toy_value(&pool, 1), *b = toy_value(&pool, 1);
    toy_program p;
    toy_build(p, &pool, {{1, 2}, {2}, {}},
              {{{a, nullptr, nullptr, 0, 0}, {b, nullptr, nullptr, 0, 0}},
               {{nullptr, nullptr, nullptr, 0, 0}},
               {{nullptr, nullptr, nullptr, 0, 0}}});
    // The sources follow the order of the block's predecessors: a comes from block 0, b from block
    // 1. The phi exists only after the build, so its use is patched into the empty word of block
    // 2.
    node *phi = toy_add_phi(p, 2, 1, {a, b});
    p.words[2][0]->uses[0] = phi;
    p.words[2][0]->use_masks[0] = 1;
    liveness_context *ctx = toy_liveness(p, &err);
    ASSERT_NE(nullptr, ctx);
    // Cycles: block 0 = 4..3, block 1 = 2, block 2 = 1. a flows in from block
    // 0 (bottom 30), b from block 1 (bottom 20), which directly precedes block 2:
    // no stop or restart for it.
    EXPECT_EQ((std::vector<std::pair<int, unsigned>>{{43, LIVE_DEF}, {30, LIVE_USE}}), points(range_of(ctx, a)));
    EXPECT_EQ((std::vector<std::pair<int, unsigned>>{{33, LIVE_DEF}, {20, LIVE_USE}}), points(range_of(ctx, b)));
    // The phi is defined at the top of its block, 19, ahead of the read at 14 by the block's first
    // word.
    EXPECT_EQ((std::vector<std::pair<int, unsigned>>{{19, LIVE_DEF}, {14, LIVE_USE}}), points(range_of(ctx, phi)));
}

TEST_F(Liveness, DeadDefinitionsMergesAndSortWeights)
{
    node *a = toy_value(&pool, 2), *b = toy_value(&pool, 1), *c = toy_value(&pool, 1), *dead = toy_value(&pool, 1);
    toy_program p;
    toy_build(p, &pool, {{}},
              {{{a, nullptr, nullptr, 0, 0},
                {dead, a, nullptr, 1, 0},
                {b, a, nullptr, 2, 0},
                {c, b, nullptr, 1, 0},
                {nullptr, c, nullptr, 1, 0}}});
    liveness_context *ctx = toy_liveness(p, &err);
    ASSERT_NE(nullptr, ctx);
    ASSERT_TRUE(_essl_liveness_fix_dead_definitions(&pool, ctx->var_ranges, nullptr));
    live_range *rd = range_of(ctx, dead);
    // Nothing reads dead, so the fix gives it a stop one position under its definition. Without
    // that stretch from 43 to 42 it would occupy nothing and could not clash with a.
    EXPECT_EQ((std::vector<std::pair<int, unsigned>>{{43, LIVE_DEF}, {42, LIVE_STOP}}), points(rd));
    EXPECT_EQ(1u, rd->points->next->live_mask);
    EXPECT_EQ(1u, rd->mask);

    // b (33..24) and c (23..14) never live together; a (53..34) and dead do.
    live_range *rb = range_of(ctx, b), *rc = range_of(ctx, c), *ra = range_of(ctx, a);
    EXPECT_FALSE(_essl_liveness_merge_live_ranges(ra, rd));
    // A refused merge must leave the points of both ranges in place.
    EXPECT_EQ(2u, points(rd).size());
    // The word at cycle 2 reads b at 24 before it writes c at 23, so the two can share one range.
    // The merge empties c's range, moves its points to b and rewrites the operands of the words
    // that named c.
    EXPECT_TRUE(_essl_liveness_merge_live_ranges(rb, rc));
    EXPECT_EQ(nullptr, rc->points);
    EXPECT_EQ(b, p.words[0][3]->def);
    EXPECT_EQ(b, p.words[0][4]->uses[0]);
    EXPECT_EQ(4u, points(rb).size());
    EXPECT_TRUE(_essl_liveness_merge_live_ranges(rb, rb));

    // Weights: c (no points left) 0, dead 1, a (9 and 10) 9, b (9 and 9) 9.
    live_range *sorted = _essl_liveness_sort_live_ranges(ctx->var_ranges);
    std::vector<node *> order;
    for (live_range *r = sorted; r != nullptr; r = r->next) order.push_back(r->var);
    ASSERT_EQ(4u, order.size());
    // Only the first two places are fixed by distinct weights. The mean for a is 19 / 2, cut to 9,
    // which ties with b.
    EXPECT_EQ(c, order.at(0));
    EXPECT_EQ(dead, order.at(1));
}

// Ranges sorted by the mean length of their live stretches, stable among equal ones: a few long
// ranges among many short ones, each range's points walked once, not once per comparison.
TEST_F(Liveness, SortWalksEachRangeOnce)
{
    std::mt19937 rng(7);
    std::vector<live_range *> ranges;
    std::vector<unsigned> weights;
    unsigned long long n_points = 0;
    live_range *list = nullptr, **tail = &list;
    for (int i = 0; i < 3000; ++i) {
        live_range *r = LIST_NEW(&pool, live_range);
        ASSERT_NE(nullptr, r);
        // Six ranges get 5000 points and the rest one to six, so a sort that walked the points at
        // each comparison would go far past the allowed count.
        const int n = i % 500 == 0 ? 5000 : 1 + static_cast<int>(rng() % 6);
        int position = 100000;
        long long sum = 0, stretches = 0;
        live_delimiter **link = &r->points;
        for (int k = 0; k < n; ++k) {
            live_delimiter *d = LIST_NEW(&pool, live_delimiter);
            ASSERT_NE(nullptr, d);
            d->position = position;
            d->live_mask = rng() % 3 == 0 ? 0u : 1u;
            *link = d;
            link = &d->next;
            position -= 1 + static_cast<int>(rng() % 40);
        }
        // The reference weight: the mean length of the stretches below a point that is live.
        for (live_delimiter *d = r->points; d != nullptr && d->next != nullptr; d = d->next) {
            // A point's live mask tells what is live in the stretch just above it, so the lower
            // point decides whether the stretch counts. A range with one point has no stretch and
            // weighs 0.
            if (d->next->live_mask != 0) {
                sum += d->position - d->next->position;
                ++stretches;
            }
        }
        n_points += static_cast<unsigned long long>(n);
        weights.push_back(stretches != 0 ? static_cast<unsigned>(sum / stretches) : 0u);
        ranges.push_back(r);
        *tail = r;
        tail = &r->next;
    }
    std::vector<size_t> want(ranges.size());
    // want holds indices: after the stable sort, want[i] is the original place of the range due at
    // place i, with ties in list order.
    for (size_t i = 0; i < want.size(); ++i) want[i] = i;
    std::stable_sort(want.begin(), want.end(), [&](size_t a, size_t b) { return weights[a] < weights[b]; });
    // The counter is shared and keeps running, so only its growth across this one sort is
    // compared.
    const unsigned long long before = _essl_work_counters().sort_weight_points;
    live_range *sorted = _essl_liveness_sort_live_ranges(list);
    EXPECT_LE(_essl_work_counters().sort_weight_points - before, n_points);
    size_t i = 0;
    for (live_range *r = sorted; r != nullptr; r = r->next, ++i) {
        // Keeps the index in bounds should the sorted list come out too long; the count after the
        // loop catches one that is too short.
        ASSERT_LT(i, want.size());
        ASSERT_EQ(ranges[want[i]], r) << "place " << i;
    }
    EXPECT_EQ(want.size(), i);
}

TEST_F(Liveness, TwoComponentsInOneStretchInterfere)
{
    node *a = toy_value(&pool, 2), *b = toy_value(&pool, 2);
    toy_program p;
    // a uses only x, b only y, but both across the same stretch.
    toy_build(p, &pool, {{}},
              {{{a, nullptr, nullptr, 0, 0}, {b, nullptr, nullptr, 0, 0}, {nullptr, a, b, 1, 2}}});
    liveness_context *ctx = toy_liveness(p, &err);
    ASSERT_NE(nullptr, ctx);
    // Here a is live from 33 to 14 with mask 1 and b from 23 to 14 with mask 2. The masks are
    // disjoint, yet the shared stretch is enough to refuse the merge.
    EXPECT_FALSE(_essl_liveness_merge_live_ranges(range_of(ctx, a), range_of(ctx, b)));
}

TEST_F(Liveness, PreallocatedValuesAreLockedAndFixed)
{
    node *in = toy_value(&pool, 4), *other = toy_value(&pool, 1);
    toy_program p;
    toy_build(p, &pool, {{}}, {{{other, in, nullptr, 3, 0}, {nullptr, other, nullptr, 1, 0}}});
    preallocated_var *pv = LIST_NEW(&pool, preallocated_var);
    pv->var = in;
    // No word defines in, so the block's list must name it before the ranges are calculated; that
    // is where its definition at the block top comes from.
    p.cfg->entry_block->preallocated_defs = pv;
    liveness_context *ctx = toy_liveness(p, &err);
    ASSERT_NE(nullptr, ctx);
    ASSERT_TRUE(_essl_liveness_mark_fixed_ranges(ctx));
    live_range *r = range_of(ctx, in), *o = range_of(ctx, other);
    EXPECT_TRUE(r->fixed);
    EXPECT_TRUE(r->locked);
    EXPECT_FALSE(o->fixed);
    // The preallocated definition at the block top defines all of it; x and y are read at 24.
    EXPECT_EQ((std::vector<std::pair<int, unsigned>>{{29, LIVE_DEF}, {24, LIVE_USE}}), points(r));
    // The lookup gives the point above a position for the components asked for: from the read at
    // 24, mask 3 finds the definition at 29, while an empty mask finds nothing.
    EXPECT_EQ(nullptr, _essl_liveness_find_preceding_liveness(r, 24, 0));
    EXPECT_EQ(r->points, _essl_liveness_find_preceding_liveness(r, 24, 3));
    EXPECT_EQ(nullptr, _essl_liveness_find_preceding_liveness(r, 29, 0));
}

}  // namespace
}  // namespace backend_test
