// Graph colouring against a reference written from the algorithm alone (its own nodes, edges
// and default test): random range sets large and sparse enough to be kept as edge records, with
// dead stretches, changing masks, locked and fixed ranges and conflict edges, and small dense ones
// kept as matrices.
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "backend/graph_coloring.h"
#include "backend_support.h"
#include "common/priority_queue.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

// The test builds the same random ranges twice from one seed, colours one set with the library and
// the other with the reference, then compares success, order and spill flags. The reference sweeps
// the ranges' points through a priority queue to find which are live together, adds the conflict
// edges, then takes nodes out of the graph until none is left and relinks the ranges from the last
// one removed to the first. The table here gives the number of set bits in a four-bit mask, so 0xB
// gives 3.
constexpr unsigned char comps_of[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

struct ref_node;
// One direction of an edge, kept in the list of the node it leaves. The masks gather the
// components each end had live whenever the two were recorded together.
struct ref_edge {
    ref_edge *next;
    ref_node *target;
    unsigned this_mask, other_mask;
};
// A node sits on exactly one of the lists (waiting, live or removed) because all of them link
// through next. n_edges is lowered as neighbours are removed, while the edge records themselves
// stay until colourable() drops them.
struct ref_node {
    ref_node *next;
    ref_edge *edges;
    live_range *range;
    unsigned n_edges, live_mask;
    bool removed;
};

// Holds the state of a single run: n_regs and cost must be set first, and run() expects the graph
// to be empty.
struct ref_colouring {
    int n_regs;
    spillcost_func cost;
    // Deques, since push_back leaves existing elements where they are: the lists, edges and by_var
    // all hold raw pointers into them.
    std::deque<ref_node> nodes;
    std::deque<ref_edge> edges;
    std::map<void *, ref_node *> by_var;
    ref_node *list = nullptr, *removed = nullptr;

    static void unlink(ref_node **l, ref_node *n)
    {
        for (ref_node **p = l; *p != nullptr; p = &(*p)->next)
            if (*p == n) {
                *p = n->next;
                return;
            }
    }
    // Finds the edge from a to b or adds an empty one, so a repeated meeting never counts twice in
    // n_edges.
    ref_edge *edge(ref_node *a, ref_node *b)
    {
        for (ref_edge *e = a->edges; e != nullptr; e = e->next)
            if (e->target == b) return e;
        edges.push_back(ref_edge{a->edges, b, 0, 0});
        a->edges = &edges.back();
        a->n_edges += 1;
        return a->edges;
    }
    void record(ref_node *a, ref_node *b)
    {
        ref_edge *e = edge(a, b);
        e->this_mask |= a->live_mask;
        e->other_mask |= b->live_mask;
    }
    // Tells whether n is sure to find a register whatever its remaining neighbours take. Fixed
    // ranges always fail, so they stay until the others are gone.
    bool colourable(ref_node *n)
    {
        live_range *r = n->range;
        if (r->fixed) return false;
        long long c[5] = {0, 0, 0, 0, 0}, counted = 0;
        for (ref_edge **ep = &n->edges; *ep != nullptr;) {
            ref_edge *e = *ep;
            // Edges to removed nodes are unlinked in passing; n_edges needs no change here, as
            // remove() has already lowered it.
            if (e->target->removed) {
                *ep = e->next;
                continue;
            }
            c[comps_of[e->other_mask]] += 1;
            // Two locked ranges compete only if their components overlap, whereas an unlocked
            // neighbour always counts.
            if (!e->target->range->locked || (e->this_mask & e->other_mask) != 0) counted += 1;
            ep = &e->next;
        }
        const long long k = n_regs;
        if (r->locked) return counted < k;
        switch (comps_of[r->mask]) {
        // One component fits while the neighbours can't fill all 4 * k. With k = 2, sizes 4 and 3
        // use 7 of 8 and pass; two of size 4 use 8 and fail.
        case 1: return c[1] + 2 * c[2] + 3 * c[3] + 4 * c[4] < 4 * k;
        case 2: {
            // Neighbours of three or four components each take a whole register, leaving f, which
            // may go negative, hence the signed type. With k = 3 and one such neighbour f is 2:
            // one pair then allows up to three singles (c[1] < 4), two pairs only one (c[1] < 2).
            long long f = k - c[3] - c[4];
            return c[2] < f ? c[1] < 3 * f - 2 * c[2] : c[1] < 2 * f - c[2];
        }
        // A single blocks half a register here, since it takes two to leave no room for three
        // components; anything larger blocks a whole one.
        case 3: return c[1] + 2 * c[2] + 2 * c[3] + 2 * c[4] < 2 * k;
        case 4: return c[1] + c[2] + c[3] + c[4] < k;
        default: return true;
        }
    }
    // Moves n from the waiting list to the head of the removed list. This overwrites n->next, so a
    // caller walking the list must fetch the next node first.
    void remove(ref_node *n)
    {
        n->removed = true;
        unlink(&list, n);
        n->next = removed;
        removed = n;
        for (ref_edge *e = n->edges; e != nullptr; e = e->next) e->target->n_edges -= 1;
    }

    bool run(mempool *pool, liveness_context *liv, interference_graph_context *conflicts)
    {
        priqueue q;
        EXPECT_TRUE(_essl_priqueue_init(&q, pool));
        // The queue holds at most one point per range; the next is queued when its predecessor
        // comes out, and this map leads from a point back to its range.
        std::map<live_delimiter *, live_range *> owner;
        for (live_range *r = liv->var_ranges; r != nullptr; r = r->next) {
            if (r->spilled || r->allocated || r->points == nullptr) continue;
            EXPECT_TRUE(_essl_priqueue_insert(&q, r->points->position, r->points));
            owner[r->points] = r;
        }
        ref_node *live = nullptr;
        while (_essl_priqueue_n_elements(&q) > 0) {
            live_delimiter *d = static_cast<live_delimiter *>(_essl_priqueue_remove_first(&q));
            live_range *r = owner.at(d);
            if (d->next != nullptr) {
                EXPECT_TRUE(_essl_priqueue_insert(&q, d->next->position, d->next));
                owner[d->next] = r;
            }
            ref_node *&n = by_var[r->var];
            if (n == nullptr) {
                nodes.push_back(ref_node{list, nullptr, r, 0, 0, false});
                n = &nodes.back();
                list = n;
            }
            // A point's live_mask describes the stretch leading to it, so what is live after d is
            // read from d->next. The last point gives 0, which puts every node back on the waiting
            // list by the end of the sweep.
            unsigned old_mask = n->live_mask, new_mask = d->next != nullptr ? d->next->live_mask : 0u;
            n->live_mask = new_mask;
            // Only a gained component can create a new overlap. Going from 0x3 to 0xF records
            // against all live nodes; going from 0xF to 0x3 records nothing, as the wider masks
            // are already in the edges.
            if ((new_mask & ~old_mask) != 0) {
                for (ref_node *l = live; l != nullptr; l = l->next) {
                    // A node that gains components while live is itself on this list and would
                    // otherwise get an edge to itself.
                    if (l == n) continue;
                    record(n, l);
                    record(l, n);
                }
            }
            if (new_mask != 0 && old_mask == 0) {
                unlink(&list, n);
                n->next = live;
                live = n;
            } else if (new_mask == 0 && old_mask != 0) {
                // The node goes to the front of the waiting list, whose order later decides both
                // the order of removal and ties between spills.
                unlink(&live, n);
                n->next = list;
                list = n;
            }
        }
        if (conflicts != nullptr) {
            interference_graph_iter it;
            _essl_interference_graph_iter_init(&it, conflicts);
            void *b = nullptr;
            for (void *a; (a = _essl_interference_graph_next(&it, &b)) != nullptr;) {
                ref_edge *e = edge(by_var.at(a), by_var.at(b));
                // All live masks are 0 once the sweep is over, so this adds nothing: a pair that
                // never overlapped keeps this_mask 0. Setting other_mask to 0xF makes the
                // neighbour count as a full register whatever was recorded.
                e->this_mask |= by_var.at(a)->live_mask;
                e->other_mask = 0xF;
            }
        }
        for (;;) {
            bool unfixed = false;
            for (ref_node *n = list; n != nullptr; n = n->next) unfixed = unfixed || !n->range->fixed;
            if (!unfixed) break;
            bool any = false;
            // A removal takes effect at once for the nodes later in the same pass. Passes repeat
            // until one removes nothing, and only then is a single spill chosen.
            for (ref_node *n = list; n != nullptr;) {
                ref_node *next = n->next;
                if (colourable(n)) {
                    remove(n);
                    any = true;
                }
                n = next;
            }
            if (any) continue;
            ref_node *best = nullptr;
            float best_value = 1e9f;
            for (ref_node *n = list; n != nullptr; n = n->next) {
                if (n->range->fixed) continue;
                int c = cost(nullptr, n->range);
                // Cost is spread over components times the low 16 bits of the edge count: cost 6
                // with two components and 12 edges gives 6 / 24 = 0.25, which beats cost 3 with
                // four components and 2 edges, 3 / 8 = 0.375. A negative cost or zero divisor
                // rules a range out.
                unsigned divisor = comps_of[n->range->mask] * (n->n_edges & 0xFFFFu);
                if (c < 0 || divisor == 0) continue;
                float value = (float)c / (float)divisor;
                // Strictly less, so the earliest of equal candidates in the list wins.
                if (value < best_value) {
                    best_value = value;
                    best = n;
                }
            }
            // With no candidate the run fails and var_ranges keeps its order, but spill flags set
            // by earlier rounds remain.
            if (best == nullptr) return false;
            best->range->potential_spill = 1;
            remove(best);
        }
        while (list != nullptr) remove(list);
        live_range *others = nullptr, **tail = &others;
        // Ranges that took no part come first in their old order; next is saved because appending
        // clears the link.
        for (live_range *r = liv->var_ranges; r != nullptr;) {
            live_range *next = r->next;
            if (r->spilled || r->allocated || by_var.count(r->var) == 0) {
                r->next = nullptr;
                *tail = r;
                tail = &r->next;
            }
            r = next;
        }
        // The removed list starts with the last node taken out, so fixed ranges lead and the first
        // node removed ends the order.
        for (ref_node *n = removed; n != nullptr; n = n->next) {
            n->range->next = nullptr;
            *tail = n->range;
            tail = &n->range->next;
        }
        liv->var_ranges = others;
        return true;
    }
};

// Yields -2 to 10, so some ranges can't be spilled: start 13 with 2 points gives 79 % 13 - 2 = -1.
int cost_by_points(graph_coloring_context *, live_range *r)
{
    int n = 0;
    for (live_delimiter *d = r->points; d != nullptr; d = d->next) ++n;
    return (r->start_position * 5 + n * 7) % 13 - 2;
}

struct random_shape {
    const char *what;
    int n_ranges, span, max_step, max_points;
    int dead_one_in;  // a point leaves nothing live below it one time in this many
    bool conflicts;
    bool steady;
};

// Ranges are named by their index of creation, as pointers differ between the two runs.
struct result {
    bool ok;
    std::vector<int> order, spills;
};

// Both calls must draw the same random numbers, so reference is consulted only after the last
// draw.
result colour(mempool *pool, target_descriptor *desc, const random_shape &s, unsigned seed, int n_regs, bool reference)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return (int)(rng() % (unsigned)n); };
    liveness_context *ctx = _essl_liveness_create_context(pool, nullptr, desc, nullptr, nullptr, nullptr, nullptr);
    std::vector<live_range *> ranges;
    for (int i = 0; i < s.n_ranges; ++i) {
        node *v = toy_value(pool, 4);
        int position = 10 + pick(s.span);
        const int n_points = 2 + pick(s.max_points - 1);
        const unsigned steady = 1 + pick(15);
        live_delimiter *head = nullptr, **tail = &head;
        for (int k = 0; k < n_points; ++k) {
            node **ref = static_cast<node **>(_essl_mempool_alloc(pool, sizeof(node *)));
            *ref = v;
            live_delimiter *d = _essl_liveness_new_delimiter(pool, ref, k == 0 ? LIVE_DEF : LIVE_USE, position);
            d->mask = 1 + pick(15);
            // The first point has nothing live before it. Other masks are 1 to 15, so 0 arises
            // only from the dead-stretch draw.
            d->live_mask = k == 0 || pick(s.dead_one_in) == 0 ? 0 : (s.steady ? steady : 1 + pick(15));
            d->locked = pick(10) == 0;
            *tail = d;
            tail = &d->next;
            // A step may be 0 and positions stop at 0, so points can share a position.
            position -= pick(s.max_step + 1);
            if (position < 0) position = 0;
        }
        live_range *r = _essl_liveness_new_live_range(pool, v, head);
        r->fixed = pick(20) == 0;
        r->spilled = pick(40) == 0;
        r->allocated = pick(40) == 0;
        ranges.push_back(r);
    }
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) _essl_liveness_insert_range(ctx, *it);
    interference_graph_context g;
    interference_graph_context *conflicts = nullptr;
    if (s.conflicts) {
        EXPECT_TRUE(_essl_interference_graph_init(&g, pool));
        conflicts = &g;
        std::vector<live_range *> in;
        // Only ranges that get a node may have conflicts, since the reference looks both ends up
        // with at(), which throws on a missing one.
        for (live_range *r : ranges)
            if (!r->spilled && !r->allocated) in.push_back(r);
        for (int k = 0; k < s.n_ranges / 2; ++k) {
            // Both draws may pick the same range, giving a node an edge to itself.
            live_range *a = in[pick((int)in.size())], *b = in[pick((int)in.size())];
            EXPECT_TRUE(_essl_interference_graph_register_edge(&g, a->var, b->var));
        }
    }
    essl_bool ok = ESSL_FALSE;
    if (reference) {
        ref_colouring ref;
        ref.n_regs = n_regs;
        ref.cost = cost_by_points;
        ok = ref.run(pool, ctx, conflicts);
    } else {
        EXPECT_TRUE(_essl_sort_live_ranges_by_graph_coloring(pool, ctx, n_regs, cost_by_points, nullptr, &ok,
                                                             _essl_graph_coloring_default_is_definitely_colorable,
                                                             conflicts, desc, nullptr));
    }
    std::map<live_range *, int> id;
    for (size_t i = 0; i < ranges.size(); ++i) id[ranges[i]] = (int)i;
    result out{ok != 0, {}, {}};
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) out.order.push_back(id.at(r));
    for (size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i]->potential_spill) out.spills.push_back((int)i);
    return out;
}

using GraphColouringReference = BackendTest;

TEST_F(GraphColouringReference, SameOrderAndSpillsAsTheReference)
{
    // Span against range count sets the density: 1600 ranges over 400000 positions, each at most 7
    // * 60 = 420 long, rarely meet, while 150 over 300 mostly do.
    const random_shape shapes[] = {
        {"large sparse, dead stretches", 1600, 400000, 60, 8, 3, false, false},
        {"large sparse, conflicts", 1600, 400000, 60, 6, 4, true, false},
        {"large sparse, steady", 2600, 600000, 60, 6, 4, false, true},
        {"large, many restarts", 1200, 60000, 40, 14, 2, false, false},
        {"small dense", 150, 300, 60, 6, 3, false, false},
        {"small dense, conflicts", 150, 300, 60, 6, 3, true, false},
        {"small dense, steady", 200, 300, 60, 6, 3, false, true},
    };
    int spills = 0, failures = 0;
    for (const random_shape &s : shapes) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            for (int n_regs : {1, 2, 3, 5}) {
                SCOPED_TRACE(testing::Message() << s.what << " seed " << seed << " regs " << n_regs);
                const result got = colour(&pool, desc, s, seed, n_regs, false);
                const result want = colour(&pool, desc, s, seed, n_regs, true);
                EXPECT_EQ(want.ok, got.ok);
                EXPECT_EQ(want.order, got.order);
                EXPECT_EQ(want.spills, got.spills);
                // Stops at the first mismatch instead of repeating it through the remaining
                // combinations.
                if (HasFailure()) return;
                spills += (int)got.spills.size();
                failures += !got.ok;
            }
        }
    }
    // Guards against shapes so easy that the comparison would never reach the spill choice or the
    // failing exit.
    EXPECT_GT(spills, 100);
    EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace backend_test
