// Graph colouring keeps its results while its cost follows the graph's size: on random range
// sets (dense overlaps, locked, fixed, unspillable and excluded ranges, conflict edges) the
// order, the potential spills and the success flag equal those of a plain transcription of the
// algorithm that walks lists and asks every node in every pass.
#include <deque>
#include <initializer_list>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "backend/graph_coloring.h"
#include "backend_support.h"
#include "common/priority_queue.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

constexpr unsigned char n_comps[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// The reference: list walks for every lookup, the test asked of every node in every pass and
// the spill costs asked afresh for every choice.
struct reference {
    graph_coloring_context ctx{};
    std::deque<graph_node> nodes;
    std::deque<graph_edge> edges;
    std::map<void *, graph_node *> var_to_node;

    graph_edge *edge(graph_node *a, graph_node *b)
    {
        for (graph_edge *e = a->edges; e != nullptr; e = e->next)
            if (e->target == b) return e;
        edges.emplace_back();
        graph_edge *e = &edges.back();
        e->target = b;
        e->next = a->edges;
        a->edges = e;
        a->n_edges += 1;
        return e;
    }

    static void unlink(graph_node **list, graph_node *n)
    {
        for (graph_node **p = list; *p != nullptr; p = &(*p)->next) {
            if (*p == n) {
                *p = n->next;
                return;
            }
        }
    }

    void remove(graph_node *n)
    {
        n->removed = 1;
        unlink(&ctx.nodes, n);
        n->next = ctx.removed_nodes;
        ctx.removed_nodes = n;
        for (graph_edge *e = n->edges; e != nullptr; e = e->next)
            if (e->target->n_edges > 0) e->target->n_edges -= 1;
    }

    bool run(mempool *pool, interference_graph_context *conflicts)
    {
        priqueue q;
        ptrdict point_range;
        EXPECT_TRUE(_essl_priqueue_init(&q, pool));
        EXPECT_TRUE(_essl_ptrdict_init(&point_range, pool));
        for (live_range *r = ctx.liv_ctx->var_ranges; r != nullptr; r = r->next) {
            if (r->spilled || r->allocated || r->points == nullptr) continue;
            EXPECT_TRUE(_essl_priqueue_insert(&q, r->points->position, r->points));
            EXPECT_TRUE(_essl_ptrdict_insert(&point_range, r->points, r));
        }
        graph_node *live = nullptr;
        while (_essl_priqueue_n_elements(&q) > 0) {
            live_delimiter *d = static_cast<live_delimiter *>(_essl_priqueue_remove_first(&q));
            live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&point_range, d));
            if (d->next != nullptr) {
                EXPECT_TRUE(_essl_priqueue_insert(&q, d->next->position, d->next));
                EXPECT_TRUE(_essl_ptrdict_insert(&point_range, d->next, r));
            }
            graph_node *&n = var_to_node[r->var];
            if (n == nullptr) {
                nodes.emplace_back();
                n = &nodes.back();
                n->range = r;
                n->next = ctx.nodes;
                ctx.nodes = n;
            }
            unsigned old_mask = n->live_mask, new_mask = d->next != nullptr ? d->next->live_mask : 0u;
            n->live_mask = new_mask;
            if ((new_mask & ~old_mask) != 0) {
                for (graph_node *l = live; l != nullptr; l = l->next) {
                    if (l == n) continue;
                    graph_edge *e = edge(n, l);
                    e->this_mask |= n->live_mask;
                    e->other_mask |= l->live_mask;
                    e = edge(l, n);
                    e->this_mask |= l->live_mask;
                    e->other_mask |= n->live_mask;
                }
            }
            if (new_mask != 0 && old_mask == 0) {
                unlink(&ctx.nodes, n);
                n->next = live;
                live = n;
            } else if (new_mask == 0 && old_mask != 0) {
                unlink(&live, n);
                n->next = ctx.nodes;
                ctx.nodes = n;
            }
        }
        if (conflicts != nullptr) {
            interference_graph_iter it;
            _essl_interference_graph_iter_init(&it, conflicts);
            void *b = nullptr;
            for (void *a; (a = _essl_interference_graph_next(&it, &b)) != nullptr;) {
                graph_edge *e = edge(var_to_node.at(a), var_to_node.at(b));
                e->this_mask |= var_to_node.at(a)->live_mask;
                e->other_mask = 0xF;
            }
        }
        for (;;) {
            bool unfixed = false;
            for (graph_node *n = ctx.nodes; n != nullptr; n = n->next) unfixed = unfixed || !n->range->fixed;
            if (!unfixed) break;
            bool removed_any = false;
            for (graph_node *n = ctx.nodes; n != nullptr;) {
                graph_node *next = n->next;
                if (ctx.is_definitely_colorable(&ctx, n)) {
                    remove(n);
                    removed_any = true;
                }
                n = next;
            }
            if (removed_any) continue;
            graph_node *best = nullptr;
            float best_value = 1e9f;
            for (graph_node *n = ctx.nodes; n != nullptr; n = n->next) {
                if (n->range->fixed) continue;
                int cost = ctx.spillcost(&ctx, n->range);
                unsigned divisor = n_comps[n->range->mask] * n->n_edges;
                if (cost < 0 || divisor == 0) continue;
                float value = (float)cost / (float)divisor;
                if (value < best_value) {
                    best_value = value;
                    best = n;
                }
            }
            if (best == nullptr) return false;
            best->range->potential_spill = 1;
            remove(best);
        }
        while (ctx.nodes != nullptr) remove(ctx.nodes);
        live_range *others = nullptr, **tail = &others;
        for (live_range *r = ctx.liv_ctx->var_ranges; r != nullptr;) {
            live_range *next = r->next;
            if (r->spilled || r->allocated || var_to_node.count(r->var) == 0) {
                r->next = nullptr;
                *tail = r;
                tail = &r->next;
            }
            r = next;
        }
        for (graph_node *n = ctx.removed_nodes; n != nullptr; n = n->next) {
            n->range->next = nullptr;
            *tail = n->range;
            tail = &n->range->next;
        }
        ctx.liv_ctx->var_ranges = others;
        return true;
    }
};

// Negative for some ranges (unspillable), zero for others, from the range's own content.
int content_cost(graph_coloring_context *, live_range *r)
{
    int n = 0;
    for (live_delimiter *d = r->points; d != nullptr; d = d->next) ++n;
    return (r->start_position * 7 + n * 3) % 11 - 2;
}

// Costs on both sides of 2^24, past which a float holds only even integers: different costs, and
// spill values of different quotients, then often round to the same float, where list order
// decides.
int large_cost(graph_coloring_context *, live_range *r)
{
    int n = 0;
    for (live_delimiter *d = r->points; d != nullptr; d = d->next) ++n;
    return (1 << 24) - 8 + (r->start_position * 7 + n * 3) % 17;
}

// A test other than the default: fewer neighbours left than registers.
essl_bool few_neighbours(graph_coloring_context *ctx, graph_node *n)
{
    int left = 0;
    for (graph_edge *e = n->edges; e != nullptr; e = e->next) left += !e->target->removed;
    return !n->range->fixed && left < ctx->n_regs;
}

struct shape {
    const char *what;
    int n_ranges, span, max_step, max_points;
    bool conflicts;
    // Every range keeps one live mask wherever it is live (dead stretches aside).
    bool steady = false;
    // Every mask is the first component alone, where the default test's bound on edges is tight.
    bool one_component = false;
};

struct outcome {
    bool ok;
    std::vector<int> order;
    std::vector<int> spills;
    bool operator==(const outcome &o) const { return ok == o.ok && order == o.order && spills == o.spills; }
};

using GraphColouringCost = BackendTest;

// One random range set, the same for a given seed; colours it with the library or the reference.
outcome colour_random(mempool *pool, target_descriptor *desc, const shape &s, unsigned seed, int n_regs,
                      is_definitely_colorable_fun test, bool use_reference, spillcost_func cost = content_cost)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return (int)(rng() % (unsigned)n); };
    liveness_context *ctx = _essl_liveness_create_context(pool, nullptr, desc, nullptr, nullptr, nullptr, nullptr);
    std::vector<live_range *> ranges;
    for (int i = 0; i < s.n_ranges; ++i) {
        node *v = toy_value(pool, 4);
        int position = 10 + pick(s.span);
        int n_points = 2 + pick(s.max_points - 1);
        const unsigned steady_mask = s.one_component ? 1 : 1 + pick(15);
        live_delimiter *head = nullptr, **tail = &head;
        for (int k = 0; k < n_points; ++k) {
            node **ref = static_cast<node **>(_essl_mempool_alloc(pool, sizeof(node *)));
            *ref = v;
            static const live_delimiter_kind kinds[4] = {LIVE_DEF, LIVE_USE, LIVE_STOP, LIVE_RESTART};
            live_delimiter *d = _essl_liveness_new_delimiter(pool, ref, k == 0 ? LIVE_DEF : kinds[pick(4)], position);
            d->mask = s.one_component ? 1 : 1 + pick(15);
            d->live_mask = k == 0 ? 0 : (pick(5) == 0 ? 0 : 1 + pick(15));
            if (s.steady && d->live_mask != 0) d->live_mask = steady_mask;
            d->locked = pick(12) == 0;
            *tail = d;
            tail = &d->next;
            position -= pick(s.max_step + 1);
            if (position < 0) position = 0;
        }
        live_range *r = _essl_liveness_new_live_range(pool, v, head);
        r->fixed = pick(25) == 0;
        r->spilled = pick(30) == 0;
        r->allocated = pick(30) == 0;
        ranges.push_back(r);
    }
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) _essl_liveness_insert_range(ctx, *it);
    interference_graph_context g;
    interference_graph_context *conflicts = nullptr;
    if (s.conflicts) {
        EXPECT_TRUE(_essl_interference_graph_init(&g, pool));
        conflicts = &g;
        std::vector<live_range *> in;
        for (live_range *r : ranges)
            if (!r->spilled && !r->allocated) in.push_back(r);
        for (int k = 0; k < s.n_ranges && !in.empty(); ++k) {
            live_range *a = in[pick((int)in.size())], *b = in[pick((int)in.size())];
            EXPECT_TRUE(_essl_interference_graph_register_edge(&g, a->var, b->var));
        }
    }
    outcome o;
    essl_bool ok = 0;
    if (use_reference) {
        reference ref;
        ref.ctx.pool = pool;
        ref.ctx.liv_ctx = ctx;
        ref.ctx.n_regs = n_regs;
        ref.ctx.spillcost = cost;
        ref.ctx.is_definitely_colorable = test;
        ok = ref.run(pool, conflicts);
    } else {
        EXPECT_TRUE(_essl_sort_live_ranges_by_graph_coloring(pool, ctx, n_regs, cost, nullptr, &ok, test, conflicts,
                                                             desc, nullptr));
    }
    std::map<live_range *, int> id;
    for (size_t i = 0; i < ranges.size(); ++i) id[ranges[i]] = (int)i;
    o.ok = ok != 0;
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) o.order.push_back(id.at(r));
    for (size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i]->potential_spill) o.spills.push_back((int)i);
    return o;
}

// Colours one random range set with the library and with the reference and expects the same
// allocation order and spills; the library's outcome.
outcome expect_as_the_list_walk(mempool *pool, target_descriptor *desc, const shape &s, unsigned seed, int n_regs,
                                is_definitely_colorable_fun test, spillcost_func cost = content_cost)
{
    outcome got = colour_random(pool, desc, s, seed, n_regs, test, false, cost);
    outcome want = colour_random(pool, desc, s, seed, n_regs, test, true, cost);
    EXPECT_EQ(want.ok, got.ok);
    EXPECT_EQ(want.order, got.order);
    EXPECT_EQ(want.spills, got.spills);
    return got;
}

// Colours each shape with seeds 1..n_seeds, each register count and both spill costs under the
// default test, expecting the list walk's outcome each time; the spills in all, or -1 at the first
// difference.
template <size_t N>
int default_test_spills_as_the_list_walk(mempool *pool, target_descriptor *desc, const shape (&shapes)[N],
                                         unsigned n_seeds, std::initializer_list<int> regs)
{
    int spills = 0;
    for (const shape &s : shapes) {
        for (unsigned seed = 1; seed <= n_seeds; ++seed) {
            for (int n_regs : regs) {
                for (spillcost_func cost : {content_cost, large_cost}) {
                    SCOPED_TRACE(testing::Message() << s.what << " seed " << seed << " regs " << n_regs
                                                    << (cost == content_cost ? " content" : " large"));
                    const outcome got = expect_as_the_list_walk(
                        pool, desc, s, seed, n_regs, _essl_graph_coloring_default_is_definitely_colorable, cost);
                    if (testing::Test::HasFailure()) return -1;
                    spills += (int)got.spills.size();
                }
            }
        }
    }
    return spills;
}

TEST_F(GraphColouringCost, SameOrderAndSpillsAsTheListWalk)
{
    const shape shapes[] = {
        {"sparse", 60, 2000, 40, 4, false},
        {"dense", 120, 200, 60, 5, false},
        {"nearly one clique", 150, 30, 300, 3, false},
        {"many points per range", 50, 400, 20, 12, false},
        {"with conflict edges", 80, 500, 50, 4, true},
        {"steady masks with conflict edges", 120, 200, 60, 5, true, true},
        {"steady masks, dense", 150, 200, 60, 5, false, true},
        {"steady masks, nearly one clique", 200, 30, 300, 3, false, true},
        {"steady masks, sparse", 120, 3000, 40, 8, false, true},
    };
    const is_definitely_colorable_fun tests[] = {_essl_graph_coloring_default_is_definitely_colorable,
                                                 few_neighbours};
    int spills = 0, failures = 0;
    for (const shape &s : shapes) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            for (int n_regs = 1; n_regs <= 4; ++n_regs) {
                for (is_definitely_colorable_fun test : tests) {
                    SCOPED_TRACE(testing::Message() << s.what << " seed " << seed << " regs " << n_regs
                                                    << (test == tests[0] ? " default" : " custom"));
                    const outcome got = expect_as_the_list_walk(&pool, desc, s, seed, n_regs, test);
                    if (HasFailure()) return;
                    spills += (int)got.spills.size();
                    failures += !got.ok;
                }
            }
        }
    }
    // The cases reach both the spill choice and the failure to simplify.
    EXPECT_GT(spills, 50);
    EXPECT_GT(failures, 5);
}

TEST_F(GraphColouringCost, SameSpillsAsTheListWalkWhenSpillValuesRoundAlike)
{
    const shape shapes[] = {
        {"steady masks, dense", 150, 200, 60, 5, false, true},
        {"steady masks, nearly one clique", 200, 30, 300, 3, false, true},
        {"dense", 120, 200, 60, 5, false},
    };
    int spills = 0;
    for (const shape &s : shapes) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            for (int n_regs = 1; n_regs <= 4; ++n_regs) {
                SCOPED_TRACE(testing::Message() << s.what << " seed " << seed << " regs " << n_regs);
                const is_definitely_colorable_fun test = _essl_graph_coloring_default_is_definitely_colorable;
                const outcome got = expect_as_the_list_walk(&pool, desc, s, seed, n_regs, test, large_cost);
                if (HasFailure()) return;
                spills += (int)got.spills.size();
            }
        }
    }
    EXPECT_GT(spills, 50);
}

// With many registers a range turns colourable while most of its neighbours are still in the
// graph, so removals meet it in matrix words with many open rows, where the counts change
// lane-wise and a cheap test picks the rows to test, at its bounds where every mask has one
// component; locked ranges, costs of 0 and spill values that round alike take part. Without
// registers every candidate is spilled in turn, down to those left without edges, which are no
// candidates.
TEST_F(GraphColouringCost, SameOrderAndSpillsAsTheListWalkWhereRangesTurnColourableAmongManyNeighbours)
{
    const shape shapes[] = {
        {"steady masks, dense", 150, 200, 60, 5, false, true},
        {"steady masks, nearly one clique", 200, 30, 300, 3, false, true},
        {"one component, nearly one clique", 200, 30, 300, 3, false, true, true},
    };
    EXPECT_GT(default_test_spills_as_the_list_walk(&pool, desc, shapes, 4, {0, 8, 16, 24}), 100);
}

// Graphs of many matrix words: the matrix is made symmetric and counted in tiles of several
// blocks of 64 rows, with rows that span a part of the words only, and the spill choice looks at
// many words; the choices are still those of the list walk.
TEST_F(GraphColouringCost, SameOrderAndSpillsAsTheListWalkOnGraphsOfManyMatrixWords)
{
    const shape shapes[] = {
        {"steady masks, wide", 700, 2500, 120, 5, false, true},
        {"steady masks, nearly one clique", 530, 40, 400, 3, false, true},
    };
    EXPECT_GT(default_test_spills_as_the_list_walk(&pool, desc, shapes, 1, {2, 24}), 500);
}

// The default test asked through a function of its own, which keeps the graph as edge records
// and walks the list in every pass: the plain form of what the counting form over a bit matrix
// must match.
essl_bool default_test_by_walk(graph_coloring_context *ctx, graph_node *n)
{
    return _essl_graph_coloring_default_is_definitely_colorable(ctx, n);
}

// A cost that differs from range to range by where it starts.
int start_cost(graph_coloring_context *, live_range *r) { return 5 + (r->start_position * 13) % 29; }

// Ranges with the given mask, each live from its first position down to its second, coloured;
// returns the allocation order (as range numbers) followed by -1 and the potential spills.
std::vector<int> colour_spans(mempool *pool, target_descriptor *desc, unsigned mask,
                              const std::vector<std::pair<int, int>> &spans, int n_regs,
                              is_definitely_colorable_fun test, spillcost_func cost)
{
    liveness_context *ctx = _essl_liveness_create_context(pool, nullptr, desc, nullptr, nullptr, nullptr, nullptr);
    std::vector<live_range *> ranges;
    for (const auto &span : spans) {
        const int top = span.first, bottom = span.second;
        node *v = toy_value(pool, 4);
        node **def_ref = static_cast<node **>(_essl_mempool_alloc(pool, sizeof(node *)));
        node **use_ref = static_cast<node **>(_essl_mempool_alloc(pool, sizeof(node *)));
        *def_ref = *use_ref = v;
        live_delimiter *def = _essl_liveness_new_delimiter(pool, def_ref, LIVE_DEF, top);
        live_delimiter *use = _essl_liveness_new_delimiter(pool, use_ref, LIVE_USE, bottom);
        def->mask = use->mask = use->live_mask = mask;
        def->next = use;
        ranges.push_back(_essl_liveness_new_live_range(pool, v, def));
    }
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) EXPECT_TRUE(_essl_liveness_insert_range(ctx, *it));
    essl_bool ok = ESSL_FALSE;
    EXPECT_TRUE(
        _essl_sort_live_ranges_by_graph_coloring(pool, ctx, n_regs, cost, nullptr, &ok, test, nullptr, desc, nullptr));
    EXPECT_TRUE(ok);
    std::map<live_range *, int> id;
    for (size_t i = 0; i < ranges.size(); ++i) id[ranges[i]] = (int)i;
    std::vector<int> result;
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) result.push_back(id.at(r));
    result.push_back(-1);
    for (size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i]->potential_spill) result.push_back((int)i);
    return result;
}

// A clique of ranges with the given mask that share a middle stretch, each reaching above and
// below it by its own amount, and short ranges below that stretch that meet some of them: the
// clique's rows have different edge counts, and where the matrix words of the clique hold no
// other open row, every spill of a clique member lowers all their counts at once. With one
// component the default test's bound on edges is tight, so that a member turns colourable as
// its margin reaches 0.
std::vector<int> colour_clique_with_tails(mempool *pool, target_descriptor *desc, unsigned mask, int n_clique,
                                          int n_short, int n_regs, is_definitely_colorable_fun test)
{
    std::vector<std::pair<int, int>> spans;
    for (int i = 0; i < n_clique; ++i) spans.push_back({100000 - (i % 13) * 7, 100 + (i * 37) % 4000});
    for (int k = 0; k < n_short; ++k) spans.push_back({4100 - (k * 53) % 4000, 4100 - (k * 53) % 4000 - 30});
    return colour_spans(pool, desc, mask, spans, n_regs, test, start_cost);
}

TEST_F(GraphColouringCost, SameOrderAndSpillsAsTheEdgeWalkOnACliqueWithTails)
{
    const struct {
        unsigned mask;
        int n_regs;
    } cases[] = {{0xF, 1}, {0xF, 3}, {0x1, 3}, {0x1, 40}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " regs " << c.n_regs);
        const std::vector<int> got = colour_clique_with_tails(&pool, desc, c.mask, 384, 150, c.n_regs,
                                                              _essl_graph_coloring_default_is_definitely_colorable);
        const std::vector<int> want = colour_clique_with_tails(&pool, desc, c.mask, 384, 150, c.n_regs,
                                                               default_test_by_walk);
        EXPECT_EQ(want, got);
        // Most of the clique is spilled.
        EXPECT_GT(got.size(), 534u + 200u);
    }
}

// One cost for every range.
int same_cost(graph_coloring_context *, live_range *) { return 10; }

// A clique whose members alternate between reaching above its common stretch and reaching below
// it, with one short range above and one below meeting those that reach there: every member has
// the same edge count and cost, so list order decides the spills among them, until a short range
// turns colourable as its neighbours are spilled and lowers the edge counts of the members on
// its side only, whose spill values then rise above the others'.
TEST_F(GraphColouringCost, SameOrderAndSpillsAsTheEdgeWalkWhereAShortRangeSplitsTiedSpillValues)
{
    const struct {
        unsigned mask;
        int n_clique, n_regs;
    } cases[] = {{0x1, 256, 3}, {0x1, 300, 8}, {0xF, 256, 3}, {0x3, 200, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " members " << c.n_clique << " regs " << c.n_regs);
        std::vector<std::pair<int, int>> spans;
        for (int i = 0; i < c.n_clique; ++i)
            spans.push_back(i % 2 == 0 ? std::make_pair(9000, 2000) : std::make_pair(8000, 1000));
        spans.push_back({8600, 8500});
        spans.push_back({1600, 1500});
        const std::vector<int> got = colour_spans(&pool, desc, c.mask, spans, c.n_regs,
                                                  _essl_graph_coloring_default_is_definitely_colorable, same_cost);
        const std::vector<int> want =
            colour_spans(&pool, desc, c.mask, spans, c.n_regs, default_test_by_walk, same_cost);
        EXPECT_EQ(want, got);
    }
}

// Ranges of one clique cost 10, those of another live later cost 30.
int cost_by_clique(graph_coloring_context *, live_range *r) { return r->start_position > 4000 ? 10 : 30; }

// Two cliques live at different times, one three times the other and at three times its cost,
// whose rows share matrix words: the spill values start close, and a spill from one clique lowers
// the edge counts of its own rows of a word only, while the next choice may come from the other.
TEST_F(GraphColouringCost, SameOrderAndSpillsAsTheEdgeWalkWhereCliquesShareMatrixWords)
{
    const struct {
        unsigned mask;
        int n_small, n_regs;
    } cases[] = {{0x1, 101, 3}, {0xF, 101, 1}, {0x1, 61, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " members " << c.n_small << " regs " << c.n_regs);
        std::vector<std::pair<int, int>> spans;
        for (int i = 0; i < 4 * c.n_small; ++i)
            spans.push_back(i % 4 == 0 ? std::make_pair(5000, 4500 - i % 7) : std::make_pair(3000, 2500 - i % 5));
        const std::vector<int> got = colour_spans(&pool, desc, c.mask, spans, c.n_regs,
                                                  _essl_graph_coloring_default_is_definitely_colorable, cost_by_clique);
        const std::vector<int> want =
            colour_spans(&pool, desc, c.mask, spans, c.n_regs, default_test_by_walk, cost_by_clique);
        EXPECT_EQ(want, got);
    }
}

}  // namespace
}  // namespace backend_test
