// The block sweep of the liveness calculation on long branchy programs: the
// transfers between blocks look at the variables live there, not at every
// variable met so far, and the ranges stay those of the plain construction.
#include <algorithm>
#include <list>
#include <map>
#include <random>
#include <tuple>

#include "backend_support.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

using LivenessSweep = BackendTest;

// n if/else diamonds in a row, each with a condition value t and a local in
// each arm; x is defined in the entry and used in every head. With `loop`
// the block after the last diamond jumps back to the first head.
struct diamonds {
    toy_program p;
    node *x = nullptr;
    std::vector<node *> locals;
};

void build_diamonds(diamonds &d, mempool *pool, unsigned n, bool loop)
{
    d.x = toy_value(pool, 2);
    std::vector<std::vector<unsigned>> succ;
    std::vector<std::vector<toy_word_spec>> words;
    succ.push_back({1});
    words.push_back({{d.x, nullptr, nullptr, 0, 0}});
    for (unsigned i = 0; i < n; ++i) {
        const unsigned head = 1 + 3 * i;
        node *t = toy_value(pool, 1), *a = toy_value(pool, 3), *b = toy_value(pool, 1);
        d.locals.insert(d.locals.end(), {t, a, b});
        succ.push_back({head + 1, head + 2});
        words.push_back({{t, d.x, nullptr, 1, 0}, {nullptr, t, nullptr, 1, 0}});
        succ.push_back({head + 3});
        words.push_back({{a, d.x, nullptr, 2, 0}, {nullptr, a, nullptr, 5, 0}});
        succ.push_back({head + 3});
        words.push_back({{b, t, nullptr, 1, 0}, {nullptr, b, d.x, 1, 3}});
    }
    const unsigned tail = 1 + 3 * n;
    if (loop) {
        succ.push_back({1, tail + 1});
        words.push_back({{nullptr, d.x, nullptr, 3, 0}});
        succ.push_back({});
        words.push_back({{nullptr, nullptr, nullptr, 0, 0}});
    } else {
        succ.push_back({});
        words.push_back({{nullptr, d.x, nullptr, 3, 0}});
    }
    toy_build(d.p, pool, succ, words);
}

// n values defined in the entry and read at the exit, across n if-then blocks in a row: with
// self_loops, each then arm loops on itself; with outer_loop, all the blocks lie inside one loop,
// between its head and the edge back to it. Every block ends with all the values live. The peak
// memory of the sweep over it, less what was allocated before.
enum class if_then_loops { none, self_loops, outer_loop };

size_t peak_over_if_then_run(mempool *pool, mempool_tracker *tracker, unsigned n, if_then_loops loops, unsigned *n_blocks)
{
    toy_program p;
    std::vector<node *> values;
    std::vector<std::vector<unsigned>> succ;
    std::vector<std::vector<toy_word_spec>> words(1);
    succ.push_back({1});
    for (unsigned i = 0; i < n; ++i) {
        values.push_back(toy_value(pool, 4));
        words[0].push_back({values.back(), nullptr, nullptr, 0, 0});
    }
    for (unsigned i = 0; i < n; ++i) {
        const unsigned head = 1 + 2 * i;
        node *t = toy_value(pool, 1), *local = toy_value(pool, 1);
        succ.push_back({head + 1, head + 2});
        words.push_back({{t, values[i], nullptr, 1, 0}, {nullptr, t, nullptr, 1, 0}});
        succ.push_back(loops == if_then_loops::self_loops ? std::vector<unsigned>{head + 1, head + 2}
                                                          : std::vector<unsigned>{head + 2});
        words.push_back({{local, t, nullptr, 1, 0}, {nullptr, local, nullptr, 1, 0}});
    }
    if (loops == if_then_loops::outer_loop) {
        succ.push_back({1, 2 + 2 * n});
        words.push_back({{nullptr, nullptr, nullptr, 0, 0}});
    }
    succ.push_back({});
    words.emplace_back();
    for (unsigned i = 0; i + 1 < n; i += 2) words.back().push_back({nullptr, values[i], values[i + 1], 0xF, 0xF});
    toy_build(p, pool, succ, words);
    const size_t before = tracker->size_allocated;
    tracker->peak_allocated = before;
    liveness_context *ctx = toy_liveness(p);
    EXPECT_NE(nullptr, ctx);
    *n_blocks = p.cfg->n_blocks;
    return tracker->peak_allocated - before;
}

// The sweep is done with a block's end masks once no transfer can reach it any more (outside
// loops, once it passes the block; in a loop, once it passes the loop's first block), so its
// memory grows with the blocks and the values, not with their product.
TEST_F(LivenessSweep, EndMasksAreReleasedOnceNoTransferReachesThem)
{
    for (if_then_loops loops : {if_then_loops::none, if_then_loops::self_loops}) {
        for (unsigned n : {100u, 400u}) {
            SCOPED_TRACE(std::to_string(n) + (loops == if_then_loops::self_loops ? " with loops" : ""));
            unsigned n_blocks = 0;
            const size_t peak = peak_over_if_then_run(&pool, &tracker, n, loops, &n_blocks);
            EXPECT_LE(peak, 2048 * (size_t)(n_blocks + n));
        }
    }
}

// The same values and if-then blocks inside one loop: liveness that flows around the loop may
// still raise their end masks after the sweep has passed them; their tables are still not each
// kept whole.
TEST_F(LivenessSweep, EndMasksOfTheBlocksOfALoopAreNotEachKeptWhole)
{
    for (unsigned n : {100u, 400u}) {
        SCOPED_TRACE(n);
        unsigned n_blocks = 0;
        const size_t peak = peak_over_if_then_run(&pool, &tracker, n, if_then_loops::outer_loop, &n_blocks);
        EXPECT_LE(peak, 2048 * (size_t)(n_blocks + n));
    }
}

TEST_F(LivenessSweep, TransfersLookAtTheLiveVariablesOnly)
{
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "straight");
        diamonds d;
        build_diamonds(d, &pool, 400, loop);
        liveness_context *ctx = toy_liveness(d.p);
        ASSERT_NE(nullptr, ctx);
        // At most x and one diamond's condition value are live between blocks;
        // a walk of every variable met so far makes about 1200 * 1200 / 2.
        const unsigned long long blocks = d.p.cfg->n_blocks;
        EXPECT_LE(ctx->n_transfer_visits, 4 * blocks);
        EXPECT_EQ(nullptr, ctx->sweep);

        // The then arm falls through into the else arm, which it does not
        // reach: what is live at the else arm's top restarts there, and x,
        // live after the diamond, stops at the then arm's bottom.
        auto has = [](live_range *r, live_delimiter_kind kind, int position, unsigned mask) {
            for (live_delimiter *q = r != nullptr ? r->points : nullptr; q != nullptr; q = q->next) {
                if (q->kind == kind && q->position == position && q->mask == mask) return true;
            }
            return false;
        };
        auto range = [&](node *v) { return static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->var_to_range, v)); };
        live_range *rx = range(d.x);
        ASSERT_NE(nullptr, rx);
        for (unsigned i = 0; i < 400; ++i) {
            const basic_block *head = d.p.cfg->output_sequence[1 + 3 * i];
            const basic_block *then_arm = d.p.cfg->output_sequence[2 + 3 * i];
            const basic_block *else_arm = d.p.cfg->output_sequence[3 + 3 * i];
            ASSERT_TRUE(has(rx, LIVE_STOP, _essl_liveness_block_bottom(then_arm), 3)) << "diamond " << i;
            ASSERT_TRUE(has(rx, LIVE_RESTART, _essl_liveness_block_top(else_arm), 3)) << "diamond " << i;
            live_range *rt = range(d.locals[3 * i]);
            ASSERT_TRUE(has(rt, LIVE_RESTART, _essl_liveness_block_top(else_arm), 1)) << "diamond " << i;
            for (unsigned k = 0; k < 3; ++k) {
                for (live_delimiter *q = range(d.locals[3 * i + k])->points; q != nullptr; q = q->next) {
                    ASSERT_LE(q->position, _essl_liveness_block_top(head)) << "diamond " << i;
                    ASSERT_GE(q->position, _essl_liveness_block_bottom(else_arm)) << "diamond " << i;
                    if (k == 0 && q->kind != LIVE_STOP) {
                        ASSERT_FALSE(q->position <= _essl_liveness_block_top(then_arm) &&
                                     q->position >= _essl_liveness_block_bottom(then_arm))
                            << "diamond " << i;
                    }
                }
            }
        }
    }
}

// The plain construction: every block keeps a table of its end masks for the whole sweep, and
// each variable's points are a list with the first point in front.
class plain_liveness {
public:
    struct point {
        live_delimiter_kind kind;
        unsigned mask, live_mask;
        int position;
        node **var_ref;
    };
    using point_list = std::list<point>;

    explicit plain_liveness(toy_program &p) : cfg_(p.cfg), p_(p), end_(p.cfg->n_blocks)
    {
        for (int i = (int)cfg_->n_blocks - 1; i >= 0; --i) {
            basic_block *b = cfg_->output_sequence[i];
            const int bottom = _essl_liveness_block_bottom(b);
            for (unsigned k = 0; k < b->n_successors; ++k) {
                for (phi_list *phi = b->successors[k]->phi_nodes; phi != nullptr; phi = phi->next) {
                    for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next) {
                        if (src->join_block != b) continue;
                        mark(LIVE_USE, &src->source, bottom, toy_mask_from_node(src->source));
                        break;
                    }
                }
            }
            for (auto w = p_.words[i].rbegin(); w != p_.words[i].rend(); ++w) {
                toy_word *t = *w;
                const int c = t->hdr.cycle;
                if (t->def != nullptr) mark(LIVE_DEF, &t->def, 10 * c + 3, toy_mask_from_node(t->def));
                for (unsigned u = 0; u < 2; ++u) {
                    if (t->uses[u] != nullptr) mark(LIVE_USE, &t->uses[u], 10 * c + 4, t->use_masks[u]);
                }
            }
            for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) {
                mark(LIVE_DEF, &phi->phi_node, _essl_liveness_block_top(b), toy_mask_from_node(phi->phi_node));
            }
            if (i > 0) transfer(b, cfg_->output_sequence[i - 1]);
        }
        for (auto &v : points) {
            for (auto d = std::next(v.second.begin()); d != v.second.end();) {
                auto after = std::next(d);
                const unsigned below = after != v.second.end() ? after->live_mask : 0u;
                d = d->kind == LIVE_STOP && d->live_mask == below ? v.second.erase(d) : after;
            }
        }
    }

    std::map<node *, point_list> points;

private:
    static bool is_pred(const basic_block *p, const basic_block *b)
    {
        for (const predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
            if (l->block == p) return true;
        }
        return false;
    }
    unsigned front_live(node *v)
    {
        auto it = points.find(v);
        return it == points.end() ? 0u : it->second.front().live_mask;
    }
    void push(node *v, point d) { points[v].push_front(d); }
    void mark(live_delimiter_kind kind, node **ref, int position, unsigned mask)
    {
        const unsigned before = front_live(*ref);
        push(*ref, {kind, mask, kind == LIVE_USE ? before | mask : before & ~mask, position, ref});
    }
    void transfer(basic_block *b, basic_block *a)
    {
        const bool a_is_pred = is_pred(a, b);
        for (auto &v : points) {
            const unsigned m = v.second.front().live_mask;
            if (m == 0) continue;
            for (predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
                if (l->block->termination == TERM_KIND_EXIT) continue;
                if (l->block->output_visit_number < b->output_visit_number) {
                    end_[l->block->output_visit_number][v.first] |= m;
                } else {
                    wrap(v.first, m, l->block, b);
                }
            }
        }
        if (!a_is_pred) {
            for (auto &v : points) {
                const unsigned m = v.second.front().live_mask;
                if (m != 0) push(v.first, {LIVE_RESTART, m, 0, _essl_liveness_block_top(b), nullptr});
            }
        }
        for (auto &e : end_[a->output_visit_number]) {
            if (e.second != 0 && !(a_is_pred && e.second == front_live(e.first))) {
                push(e.first, {LIVE_STOP, e.second, e.second, _essl_liveness_block_bottom(a), nullptr});
            }
        }
    }
    void wrap(node *v, unsigned m, basic_block *p, basic_block *f)
    {
        unsigned &e = end_[p->output_visit_number][v];
        if ((m & ~e) == 0) return;
        m |= e;
        e = m;
        const int idx = p->output_visit_number;
        const bool linear_entry = idx > 0 && is_pred(cfg_->output_sequence[idx - 1], p);
        const int end = _essl_liveness_block_bottom(p);
        unsigned top_mask = m;
        if (points.count(v) == 0 || points[v].front().position < end) {
            push(v, {LIVE_STOP, m, m, end, nullptr});
        } else {
            top_mask = inside(points[v], p, m, linear_entry);
        }
        for (predecessor_list *q = p->predecessors; q != nullptr; q = q->next) {
            if (q->block->output_visit_number < f->output_visit_number) {
                end_[q->block->output_visit_number][v] |= top_mask;
            } else {
                wrap(v, top_mask, q->block, f);
            }
        }
    }
    // The points down to the block's bottom are updated from the lowest one up.
    unsigned inside(point_list &l, basic_block *p, unsigned m, bool linear_entry)
    {
        const int end = _essl_liveness_block_bottom(p), top = _essl_liveness_block_top(p);
        std::vector<point_list::iterator> walk{l.begin()};
        for (auto nx = std::next(walk.back());
             nx != l.end() && (nx->position > end || (nx->position == end && nx->kind == LIVE_USE)); ++nx) {
            walk.push_back(nx);
        }
        auto nx = std::next(walk.back());
        if (nx != l.end() && nx->position == end) {
            nx->live_mask |= m;
            const auto after = std::next(nx);
            nx->mask = nx->live_mask & ~(after != l.end() ? after->live_mask : 0u);
        } else {
            l.insert(nx, {LIVE_STOP, m & ~(nx != l.end() ? nx->live_mask : 0u), m, end, nullptr});
        }
        unsigned top_mask = m;
        for (auto i = walk.rbegin(); i != walk.rend(); ++i) {
            auto d = *i;
            nx = std::next(d);
            if (d->position > top) {
                if (nx != l.end() && nx->kind == LIVE_RESTART && nx->position == top) {
                    top_mask = nx->mask;
                } else if (nx != l.end() && nx->position <= top && nx->position >= end) {
                    top_mask = nx->live_mask;
                    if (!linear_entry && top_mask != 0) {
                        l.insert(nx, {LIVE_RESTART, top_mask, 0, top, nullptr});
                        if (d->kind == LIVE_STOP) d->mask = d->live_mask;
                    }
                }
            } else if (d->kind == LIVE_RESTART) {
                top_mask = nx->live_mask;
                d->mask = top_mask;
            } else {
                d->live_mask = d->kind == LIVE_DEF ? (d->live_mask | nx->live_mask) & ~d->mask
                                                   : d->live_mask | nx->live_mask;
                top_mask = d->live_mask;
            }
        }
        return top_mask;
    }

    control_flow_graph *cfg_;
    toy_program &p_;
    std::vector<std::map<node *, unsigned>> end_;
};

// Empty when the context's ranges are the plain construction's, point for point (points at one
// position in any order).
std::string compare_with_plain(liveness_context *ctx, const plain_liveness &plain)
{
    unsigned n = 0;
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next, ++n) {
        auto it = plain.points.find(r->var);
        if (it == plain.points.end()) return "a range the plain construction lacks";
        std::vector<plain_liveness::point> got, want(it->second.begin(), it->second.end());
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
            got.push_back({(live_delimiter_kind)d->kind, d->mask, d->live_mask, d->position, d->var_ref});
        }
        auto key = [](const plain_liveness::point &x) {
            return std::make_tuple(-x.position, (int)x.kind, x.mask, x.live_mask, x.var_ref);
        };
        auto by_key = [&](const plain_liveness::point &x, const plain_liveness::point &y) { return key(x) < key(y); };
        std::sort(got.begin(), got.end(), by_key);
        std::sort(want.begin(), want.end(), by_key);
        if (got.size() != want.size()) {
            return std::to_string(got.size()) + " points, the plain construction " + std::to_string(want.size());
        }
        for (size_t i = 0; i < got.size(); ++i) {
            if (key(got[i]) != key(want[i])) {
                return "point at " + std::to_string(got[i].position) + " kind " + std::to_string(got[i].kind) +
                       " mask " + std::to_string(got[i].mask) + " live " + std::to_string(got[i].live_mask) +
                       "; the plain construction's at " + std::to_string(want[i].position) + " kind " +
                       std::to_string(want[i].kind) + " mask " + std::to_string(want[i].mask) + " live " +
                       std::to_string(want[i].live_mask);
            }
        }
    }
    return n == plain.points.size() ? "" : "range counts differ";
}

// A random program of many blocks: most fall through to the next and may branch forward or back,
// some only jump (loops within loops, blocks not entered from the block above, and runs of loop
// blocks longer than any table of end masks is kept whole);
// values defined in the entry are read in some blocks only, with random components, and joins
// take some of them through phi nodes.
void build_branchy_loops(toy_program &p, mempool *pool, std::mt19937 &rng)
{
    auto uniform = [&rng](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
    const unsigned n = uniform(20, 160);
    const unsigned n_globals = uniform(3, 24);
    const unsigned reach = uniform(2, 40);
    std::vector<std::vector<unsigned>> succ(n);
    for (unsigned i = 0; i + 1 < n; ++i) {
        const unsigned k = uniform(0, 7);
        const unsigned back = i > 0 ? uniform(i > reach ? i - reach : 1, i) : i + 1;  // a loop, maybe on itself
        const unsigned forward = std::min(n - 1, i + uniform(2, reach));
        if (k == 4 && i > 0) {
            // No fall-through: the block below is entered from elsewhere or not at all.
            succ[i].push_back(uniform(0, 1) == 0 ? back : forward);
            continue;
        }
        succ[i].push_back(i + 1);
        const unsigned t = k <= 1 ? back : k <= 3 ? forward : i + 1;
        if (t != i + 1) succ[i].push_back(t);
    }
    std::vector<node *> globals;
    std::vector<std::vector<toy_word_spec>> words(n);
    for (unsigned g = 0; g < n_globals; ++g) {
        globals.push_back(toy_value(pool, uniform(1, 4)));
        words[0].push_back({globals.back(), nullptr, nullptr, 0, 0});
    }
    auto use = [&](node **v, unsigned *mask) {
        *v = globals[uniform(0, n_globals - 1)];
        const unsigned full = toy_mask_from_node(*v);
        *mask = uniform(0, 1) == 0 ? full : (uniform(1, 15) & full);
        if (*mask == 0) *mask = full;
    };
    for (unsigned b = 1; b < n; ++b) {
        for (unsigned w = uniform(1, 3); w-- > 0;) {
            toy_word_spec s{nullptr, nullptr, nullptr, 0, 0};
            if (uniform(0, 2) != 0) use(&s.use0, &s.mask0);
            if (uniform(0, 3) == 0) use(&s.use1, &s.mask1);
            if (uniform(0, 3) == 0) {
                s.def = toy_value(pool, uniform(1, 4));
                if (s.use1 == nullptr) {
                    words[b].push_back({s.def, s.use0, nullptr, s.mask0, 0});
                    s = {nullptr, s.def, nullptr, toy_mask_from_node(s.def), 0};
                }
            }
            words[b].push_back(s);
        }
    }
    toy_build(p, pool, succ, words);
    for (unsigned b = 1; b < n; ++b) {
        basic_block *blk = p.cfg->output_sequence[b];
        if (blk->predecessor_count < 2 || uniform(0, 2) == 0) continue;
        node *like = globals[uniform(0, n_globals - 1)];
        std::vector<node *> same, sources;
        for (node *g : globals) {
            if (toy_mask_from_node(g) == toy_mask_from_node(like)) same.push_back(g);
        }
        for (int k = 0; k < blk->predecessor_count; ++k) sources.push_back(same[uniform(0, (unsigned)same.size() - 1)]);
        node *phi = toy_add_phi(p, b, like->hdr.type->u.basic.vec_size, sources);
        toy_word *w = p.words[b].back();
        w->uses[1] = phi;
        w->use_masks[1] = toy_mask_from_node(phi);
    }
}

TEST_F(LivenessSweep, LoopsOfManyBranchesGiveThePlainConstructionsRanges)
{
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        toy_program p;
        build_branchy_loops(p, &pool, rng);
        const plain_liveness plain(p);
        liveness_context *ctx = toy_liveness(p);
        ASSERT_NE(nullptr, ctx);
        ASSERT_EQ("", compare_with_plain(ctx, plain));
    }
}

}  // namespace
}  // namespace backend_test
