// Graph colouring's memory follows the size of the interference graph: on a clique of ranges that
// each gain live components twice on the way down (as a vector whose halves are written one after
// the other), the peak of the compiler's allocation tracker during the call stays within a small
// constant per edge, and every allocation that fails ends the call with an error and nothing held.
#include <random>
#include <vector>

#include "backend/graph_coloring.h"
#include "backend_support.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

using GraphColouringMemory = BackendTest;

int unit_cost(graph_coloring_context *, live_range *) { return 1; }

live_delimiter *point(mempool *pool, node *v, live_delimiter_kind kind, int position, unsigned mask,
                      unsigned live_mask)
{
    node **ref = static_cast<node **>(_essl_mempool_alloc(pool, sizeof(node *)));
    *ref = v;
    live_delimiter *d = _essl_liveness_new_delimiter(pool, ref, kind, position);
    d->mask = mask;
    d->live_mask = live_mask;
    return d;
}

// A clique of n ranges that each gain live components twice on the way down; null when out of memory.
liveness_context *clique(mempool *pool, target_descriptor *desc, int n_ranges, std::vector<live_range *> *ranges)
{
    liveness_context *ctx = _essl_liveness_create_context(pool, nullptr, desc, nullptr, nullptr, nullptr, nullptr);
    if (ctx == nullptr) return nullptr;
    for (int i = 0; i < n_ranges; ++i) {
        node *v = toy_value(pool, 4);
        int top = 100000 - 10 * i;
        // x and y written at the top, z and w just below, everything read at the bottom.
        live_delimiter *p0 = point(pool, v, LIVE_DEF, top, 0x3, 0x0);
        live_delimiter *p1 = point(pool, v, LIVE_DEF, top - 5, 0xC, 0x3);
        live_delimiter *p2 = point(pool, v, LIVE_USE, 20, 0xF, 0xF);
        p0->next = p1;
        p1->next = p2;
        live_range *r = _essl_liveness_new_live_range(pool, v, p0);
        if (r == nullptr) return nullptr;
        ranges->push_back(r);
    }
    for (auto it = ranges->rbegin(); it != ranges->rend(); ++it) {
        if (!_essl_liveness_insert_range(ctx, *it)) return nullptr;
    }
    return ctx;
}

// Colours the clique with four registers; the peak of the tracker during the call. All but the
// last four ranges to go are potential spills, and every range is ordered.
size_t colour_clique(mempool *pool, target_descriptor *desc, mempool_tracker &tracker, liveness_context *ctx,
                     int n_ranges, interference_graph_context *conflicts)
{
    const size_t before = tracker.size_allocated;
    tracker.peak_allocated = before;
    essl_bool ok = ESSL_FALSE;
    EXPECT_TRUE(_essl_sort_live_ranges_by_graph_coloring(pool, ctx, 4, unit_cost, nullptr, &ok,
                                                         _essl_graph_coloring_default_is_definitely_colorable,
                                                         conflicts, desc, nullptr));
    EXPECT_TRUE(ok);
    const size_t peak = tracker.peak_allocated - before;
    int spills = 0, ordered = 0;
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        spills += r->potential_spill;
        ordered += 1;
    }
    EXPECT_EQ(n_ranges, ordered);
    EXPECT_EQ(n_ranges - 4, spills);
    return peak;
}

TEST_F(GraphColouringMemory, PeakBytesStayWithinAConstantPerEdge)
{
    for (int n_ranges : {100, 400}) {
        SCOPED_TRACE(n_ranges);
        std::vector<live_range *> ranges;
        liveness_context *ctx = clique(&pool, desc, n_ranges, &ranges);
        ASSERT_NE(nullptr, ctx);
        const size_t peak = colour_clique(&pool, desc, tracker, ctx, n_ranges, nullptr);
        // Every pair of ranges interferes: an edge each way.
        const size_t edges = (size_t)n_ranges * (size_t)(n_ranges - 1);
        EXPECT_LE(peak, 48 * edges + 2048 * (size_t)n_ranges) << "edges " << edges;
    }
}

// A conflict graph (the geometry processor's under its work-register workaround) leaves a dense
// graph in a byte per ordered pair of nodes: in edge records it took some thirty.
TEST_F(GraphColouringMemory, DenseGraphWithConflictEdgesTakesAByteAPair)
{
    const int n_ranges = 400;
    std::vector<live_range *> ranges;
    liveness_context *ctx = clique(&pool, desc, n_ranges, &ranges);
    ASSERT_NE(nullptr, ctx);
    interference_graph_context conflicts;
    ASSERT_TRUE(_essl_interference_graph_init(&conflicts, &pool));
    for (int i = 0; i + 1 < n_ranges; i += 2)
        ASSERT_TRUE(_essl_interference_graph_register_edge(&conflicts, ranges[i]->var, ranges[i + 1]->var));
    const size_t peak = colour_clique(&pool, desc, tracker, ctx, n_ranges, &conflicts);
    EXPECT_LE(peak, (size_t)n_ranges * n_ranges + 2048 * (size_t)n_ranges);
}

// A dense graph of more than eight thousand ranges whose masks change also takes a byte per
// ordered pair of nodes: in edge records a clique of them took some thirty.
TEST_F(GraphColouringMemory, LargeDenseGraphOfChangingMasksTakesAByteAPair)
{
    const int n_ranges = 8300;
    std::vector<live_range *> ranges;
    liveness_context *ctx = clique(&pool, desc, n_ranges, &ranges);
    ASSERT_NE(nullptr, ctx);
    const size_t peak = colour_clique(&pool, desc, tracker, ctx, n_ranges, nullptr);
    EXPECT_LE(peak, (size_t)n_ranges * n_ranges + 2048 * (size_t)n_ranges);
}

// Ranges that overlap densely, come alive again after dead stretches and gain components while
// live, with conflict edges between some of them (a node with itself among them).
liveness_context *mixed_ranges(mempool *pool, target_descriptor *desc, interference_graph_context *conflicts)
{
    std::mt19937 rng(7);
    auto pick = [&rng](int n) { return (int)(rng() % (unsigned)n); };
    liveness_context *ctx = _essl_liveness_create_context(pool, nullptr, desc, nullptr, nullptr, nullptr, nullptr);
    if (ctx == nullptr || !_essl_interference_graph_init(conflicts, pool)) return nullptr;
    std::vector<live_range *> ranges;
    for (int i = 0; i < 40; ++i) {
        node *v = toy_value(pool, 4);
        int position = 400 - pick(60);
        live_delimiter *head = point(pool, v, LIVE_DEF, position, 0xF, 0), *last = head;
        for (int k = 0; k < 6; ++k) {
            position -= 1 + pick(40);
            live_delimiter *d = point(pool, v, LIVE_USE, position, 0xF, k % 3 == 2 ? 0 : 1u << pick(4) | 1u << pick(4));
            last->next = d;
            last = d;
        }
        ranges.push_back(_essl_liveness_new_live_range(pool, v, head));
    }
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        if (!_essl_liveness_insert_range(ctx, *it)) return nullptr;
    }
    for (int k = 0; k < 30; ++k) {
        if (!_essl_interference_graph_register_edge(conflicts, ranges[pick(40)]->var, ranges[pick(40)]->var)) {
            return nullptr;
        }
    }
    if (!_essl_interference_graph_register_edge(conflicts, ranges[3]->var, ranges[3]->var)) return nullptr;
    return ctx;
}

TEST_F(GraphColouringMemory, FailingAllocationsEndInAnErrorAndReleaseEverything)
{
    bool completed = false;
    for (unsigned k = 1; k < 10000 && !completed; ++k) {
        SCOPED_TRACE(k);
        interference_graph_context conflicts;
        liveness_context *ctx = mixed_ranges(&pool, desc, &conflicts);
        ASSERT_NE(nullptr, ctx);
        const size_t before = tracker.size_allocated;
        tracker.fail_on_allocation = tracker.allocations + k;
        essl_bool ok = ESSL_FALSE;
        memerr result = _essl_sort_live_ranges_by_graph_coloring(
            &pool, ctx, 2, unit_cost, nullptr, &ok, _essl_graph_coloring_default_is_definitely_colorable, &conflicts,
            desc, nullptr);
        completed = result != MEM_ERROR;
        EXPECT_EQ(completed, !tracker.out_of_memory_encountered);
        EXPECT_EQ(before, tracker.size_allocated);
        tracker.fail_on_allocation = 0;
        tracker.out_of_memory_encountered = ESSL_FALSE;
    }
    EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace backend_test
