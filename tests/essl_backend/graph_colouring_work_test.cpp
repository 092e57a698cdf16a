// Graph colouring's choice of spills on a clique: every spill lowers the edge count of every
// other candidate, so the spill queue's order must be restored without queueing each one again.
#include <vector>

#include "backend/graph_coloring.h"
#include "backend_support.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

using GraphColouringWork = BackendTest;

int unit_cost(graph_coloring_context *, live_range *) { return 1; }

// Ranges i = 0..n-1 all live across one stretch; range i is written at its own position and read
// at the bottom. Returns the potential-spill flags in allocation order.
std::vector<bool> colour_clique(mempool *pool, target_descriptor *desc, int n, int n_regs, graph_coloring_work *work)
{
    liveness_context *ctx = _essl_liveness_create_context(pool, nullptr, desc, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(nullptr, ctx);
    std::vector<live_range *> ranges;
    for (int i = 0; i < n; ++i) {
        node *v = toy_value(pool, 4);
        node **def_ref = static_cast<node **>(_essl_mempool_alloc(pool, sizeof(node *)));
        node **use_ref = static_cast<node **>(_essl_mempool_alloc(pool, sizeof(node *)));
        *def_ref = *use_ref = v;
        live_delimiter *def = _essl_liveness_new_delimiter(pool, def_ref, LIVE_DEF, 100000 - 10 * i);
        live_delimiter *use = _essl_liveness_new_delimiter(pool, use_ref, LIVE_USE, 20 + (i % 7));
        def->mask = 0xF;
        use->mask = 0xF;
        use->live_mask = 0xF;
        def->next = use;
        live_range *r = _essl_liveness_new_live_range(pool, v, def);
        EXPECT_NE(nullptr, r);
        ranges.push_back(r);
    }
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) EXPECT_TRUE(_essl_liveness_insert_range(ctx, *it));
    essl_bool ok = ESSL_FALSE;
    EXPECT_TRUE(_essl_sort_live_ranges_by_graph_coloring(pool, ctx, n_regs, unit_cost, nullptr, &ok,
                                                         _essl_graph_coloring_default_is_definitely_colorable,
                                                         nullptr, desc, nullptr, work));
    EXPECT_TRUE(ok);
    std::vector<bool> order;
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) order.push_back(r->potential_spill != 0);
    return order;
}

TEST_F(GraphColouringWork, SpillQueueWorkOnACliqueIsQuadraticAtMost)
{
    for (int n : {200, 800}) {
        SCOPED_TRACE(n);
        graph_coloring_work work{};
        std::vector<bool> order = colour_clique(&pool, desc, n, 4, &work);
        const unsigned long long steps = work.spill_queue_steps;
        ASSERT_EQ((size_t)n, order.size());
        int spills = 0;
        for (bool spilled : order) spills += spilled;
        EXPECT_EQ(n - 4, spills);
        // Every spill brings the remaining candidates up to date: a constant number of steps
        // each, where queueing each stale entry again costs a logarithmic number.
        EXPECT_LE(steps, 2ull * (unsigned long long)n * (unsigned long long)n) << "steps " << steps;
    }
}

// The clique is kept as a bit matrix: a range that comes alive takes the live set into its row a
// word at a time, and a removal updates each neighbour still in the graph once, so that no pair
// of ranges is visited twice.
TEST_F(GraphColouringWork, CliqueIsBuiltByRowWordsAndEachPairUpdatedOnce)
{
    for (int n : {200, 800}) {
        SCOPED_TRACE(n);
        graph_coloring_work work{};
        std::vector<bool> order = colour_clique(&pool, desc, n, 4, &work);
        ASSERT_EQ((size_t)n, order.size());
        const unsigned long long words = (n + 63) / 64, pairs = (unsigned long long)n * (n - 1) / 2;
        EXPECT_LE(work.build_steps, (unsigned long long)n * words);
        EXPECT_LE(work.removal_steps, pairs + (unsigned long long)n * words);
    }
}

}  // namespace
}  // namespace backend_test
