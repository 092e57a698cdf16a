// Merging many ranges into one: the merger gives what merging one range at a
// time gives, and phi elimination over a join with many predecessors, or over
// a run of loops that carry a value, looks at a number of points linear in the
// program.
#include <random>

#include "backend/eliminate_phi_nodes.h"
#include "backend/range_merge.h"
#include "backend_support.h"
#include "common/work_counters.h"
#include "tests/support/essl/test_kit.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

class PhiMergeCost : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
    }
    error_context err{};
};

// A range as plain data, with its references as indexes into a slot table.
struct point_desc {
    int position;
    unsigned kind, mask, live_mask, locked;
    int slot;  // -1: no reference
};

// Random ranges over a coarse grid of positions, so that ranges touch and
// share positions: each lives in a window of its own, mostly live inside it.
std::vector<std::vector<point_desc>> random_ranges(std::mt19937 &rng, unsigned n, int *n_slots)
{
    auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<std::vector<point_desc>> out(n);
    for (auto &r : out) {
        if (uniform(0, 30) == 0) continue;  // now and then an empty range
        int top = uniform(2, 60) * 5, len = uniform(0, 6) * 5;
        int count = uniform(1, 7);
        std::vector<int> pos;
        for (int i = 0; i < count; ++i) pos.push_back(uniform(0, 1) ? top - uniform(0, len / 5) * 5 : top - uniform(0, len));
        std::sort(pos.rbegin(), pos.rend());
        for (unsigned i = 0; i < pos.size(); ++i) {
            point_desc p{};
            p.position = pos[i];
            p.kind = (unsigned)uniform(1, 4);
            p.mask = (unsigned)uniform(0, 15);
            p.live_mask = i == 0 && uniform(0, 5) != 0 ? 0u : (uniform(0, 3) == 0 ? 0u : (unsigned)uniform(1, 15));
            p.locked = uniform(0, 9) == 0;
            p.slot = uniform(0, 3) == 0 ? -1 : (*n_slots)++;
            r.push_back(p);
        }
    }
    return out;
}

struct built {
    std::vector<live_range *> ranges;
    std::vector<node *> slots;
};

built build(mempool *pool, const std::vector<std::vector<point_desc>> &specs, const std::vector<node *> &vars,
            int n_slots)
{
    built b;
    b.slots.assign((size_t)n_slots, nullptr);
    for (size_t i = 0; i < specs.size(); ++i) {
        live_delimiter *head = nullptr, **tail = &head;
        for (const point_desc &p : specs[i]) {
            node **ref = p.slot >= 0 ? &b.slots[(size_t)p.slot] : nullptr;
            if (ref != nullptr) *ref = vars[i];
            live_delimiter *d = _essl_liveness_new_delimiter(pool, ref, (live_delimiter_kind)p.kind, p.position);
            d->var_ref = ref;
            d->mask = p.mask;
            d->live_mask = p.live_mask;
            d->locked = p.locked;
            *tail = d;
            tail = &d->next;
        }
        live_range *r = static_cast<live_range *>(_essl_mempool_alloc(pool, sizeof(live_range)));
        r->var = vars[i];
        r->points = head;
        for (live_delimiter *d = head; d; d = d->next) {
            r->mask |= d->live_mask;
            r->locked |= d->locked;
        }
        if (head) r->start_position = head->position;
        b.ranges.push_back(r);
    }
    return b;
}

std::string describe(const built &b, const live_range *r)
{
    std::string s = "mask " + std::to_string(r->mask) + " locked " + std::to_string(r->locked) + " start " +
                     std::to_string(r->start_position) + ":";
    for (const live_delimiter *d = r->points; d; d = d->next) {
        long slot = d->var_ref ? (long)(d->var_ref - b.slots.data()) : -1;
        s += " " + std::to_string(d->position) + "/k" + std::to_string(d->kind) + "/m" + std::to_string(d->mask) +
             "/l" + std::to_string(d->live_mask) + "/x" + std::to_string(d->locked) + "/s" + std::to_string(slot);
    }
    return s;
}

// Merges every other range into range 0, in a random order and some twice,
// once one at a time and once through the merger; counts the merges and
// refusals and reports the first difference.
std::string merge_both_ways(mempool *pool, std::mt19937 &rng, const std::vector<std::vector<point_desc>> &specs,
                            int n_slots, int *merges, int *refusals)
{
    const unsigned n = (unsigned)specs.size();
    std::vector<node *> vars;
    for (unsigned i = 0; i < n; ++i) vars.push_back(toy_value(pool, 1));
    std::vector<unsigned> order;
    for (unsigned i = 1; i < n; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), rng);
    if (n > 2) order.push_back(order[0]);
    order.push_back(0);

    built one = build(pool, specs, vars, n_slots), all = build(pool, specs, vars, n_slots);
    range_merger *m = _essl_range_merger_create(pool);
    if (m == nullptr) return "no merger";
    for (unsigned i : order) {
        essl_bool expected = _essl_liveness_merge_live_ranges(one.ranges[0], one.ranges[i]);
        essl_bool got = ESSL_FALSE;
        if (!_essl_range_merger_merge(m, all.ranges[0], all.ranges[i], &got)) return "out of memory";
        if (expected != got) return "merging range " + std::to_string(i) + ": " + describe(one, one.ranges[0]);
        if (i != 0) (expected ? *merges : *refusals) += 1;
    }
    _essl_range_merger_finish(m, all.ranges[0]);
    for (unsigned i = 0; i < n; ++i) {
        std::string a = describe(one, one.ranges[i]), b = describe(all, all.ranges[i]);
        if (a != b) return "range " + std::to_string(i) + ":\n  " + a + "\n  " + b;
    }
    for (int s = 0; s < n_slots; ++s) {
        if (one.slots[(size_t)s] != all.slots[(size_t)s]) return "slot " + std::to_string(s);
    }
    return "";
}

TEST_F(PhiMergeCost, MergerMatchesMergingOneRangeAtATime)
{
    std::mt19937 rng(7);
    int merges = 0, refusals = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        int n_slots = 0;
        auto specs = random_ranges(rng, 2 + rng() % 12, &n_slots);
        EXPECT_EQ("", merge_both_ways(&pool, rng, specs, n_slots, &merges, &refusals));
    }
    EXPECT_GT(merges, 400);
    EXPECT_GT(refusals, 400);
}

// Names every point of r after r's variable, as merging renames the points of the range it
// takes in.
void name_points_after(live_range *r)
{
    for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
        if (d->var_ref != nullptr) *d->var_ref = r->var;
    }
}

// The first n ranges of the two builds describe alike, and so do their first n_slots slots.
void expect_same_ranges(const built &one, const built &all, unsigned n, int n_slots)
{
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(describe(one, one.ranges[i]), describe(all, all.ranges[i]));
    for (int k = 0; k < n_slots; ++k) EXPECT_EQ(one.slots[(size_t)k], all.slots[(size_t)k]) << "slot " << k;
}

// Appending a range that lies above another, through an index of the upper
// one, gives what the merge gives once the points are named after the lower
// range; a pair that does not lie so is left as it was.
TEST_F(PhiMergeCost, AppendingARangeAboveMatchesMergingIt)
{
    std::mt19937 rng(13);
    int appended_count = 0;
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        int n_slots = 0;
        auto specs = random_ranges(rng, 2, &n_slots);
        if (round % 3 != 0) {
            for (point_desc &p : specs[1]) p.position += 400;  // range 1 above range 0
        }
        if (round % 2 == 0 && !specs[0].empty()) specs[0][0].live_mask = 0;
        std::vector<node *> vars{toy_value(&pool, 1), toy_value(&pool, 1)};
        built one = build(&pool, specs, vars, n_slots), all = build(&pool, specs, vars, n_slots);
        range_merger *m = _essl_range_merger_create(&pool);
        ASSERT_NE(nullptr, m);
        essl_bool usable = ESSL_FALSE, appended = ESSL_FALSE;
        ASSERT_TRUE(_essl_range_merger_index(m, all.ranges[1], &usable));
        ASSERT_TRUE(_essl_range_merger_append_below(m, all.ranges[0], all.ranges[1], &appended));
        if (!appended) {
            expect_same_ranges(one, all, 2, 0);
            continue;
        }
        ++appended_count;
        EXPECT_TRUE(_essl_liveness_merge_live_ranges(one.ranges[0], one.ranges[1]));
        name_points_after(all.ranges[0]);
        EXPECT_TRUE(_essl_range_merger_finish_indexed(m, all.ranges[0]));
        expect_same_ranges(one, all, 2, n_slots);
        // The index now serves the merged range: another range below it appends too.
        EXPECT_TRUE(_essl_range_merger_indexes(m, all.ranges[0]));
    }
    EXPECT_GT(appended_count, 100);
}

// Merging a range into a smaller one through an index of the larger gives what
// the merge gives once the points are named after the smaller range; a pair
// that interferes is left as it was. The index then serves the merged range
// for the next merge into it.
TEST_F(PhiMergeCost, AbsorbingALargerRangeMatchesMergingIt)
{
    std::mt19937 rng(17);
    int absorbed = 0, refused = 0;
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        int n_slots = 0;
        auto specs = random_ranges(rng, 3, &n_slots);
        if (specs[0].size() > specs[1].size()) std::swap(specs[0], specs[1]);
        if (round % 2 == 0) {
            // Mostly dead points, so that more pairs merge.
            for (auto &r : specs) {
                for (point_desc &p : r) {
                    if (rng() % 3 != 0) p.live_mask = 0;
                }
            }
        }
        std::vector<node *> vars{toy_value(&pool, 1), toy_value(&pool, 1), toy_value(&pool, 1)};
        built one = build(&pool, specs, vars, n_slots), all = build(&pool, specs, vars, n_slots);
        range_merger *m = _essl_range_merger_create(&pool);
        ASSERT_NE(nullptr, m);
        essl_bool usable = ESSL_FALSE, tried = ESSL_FALSE, merged = ESSL_FALSE;
        ASSERT_TRUE(_essl_range_merger_index(m, all.ranges[1], &usable));
        ASSERT_TRUE(_essl_range_merger_absorb(m, all.ranges[0], all.ranges[1], &tried, &merged));
        if (!tried || !merged) {
            if (tried) {
                ++refused;
                EXPECT_FALSE(_essl_liveness_merge_live_ranges(one.ranges[0], one.ranges[1]));
            }
            expect_same_ranges(one, all, 3, 0);
            continue;
        }
        ++absorbed;
        EXPECT_TRUE(_essl_range_merger_indexes(m, all.ranges[0]));
        EXPECT_TRUE(_essl_liveness_merge_live_ranges(one.ranges[0], one.ranges[1]));
        ASSERT_TRUE(_essl_range_merger_merge(m, all.ranges[0], all.ranges[2], &merged));
        EXPECT_EQ(_essl_liveness_merge_live_ranges(one.ranges[0], one.ranges[2]), merged);
        name_points_after(all.ranges[0]);
        if (!_essl_range_merger_finish_indexed(m, all.ranges[0])) _essl_range_merger_finish(m, all.ranges[0]);
        expect_same_ranges(one, all, 3, n_slots);
    }
    EXPECT_GT(absorbed, 400);
    EXPECT_GT(refused, 30);
}

// The same with the ranges that liveness gives for random toy programs.
TEST_F(PhiMergeCost, MergerMatchesMergingOneRangeAtATimeOnToyPrograms)
{
    std::mt19937 rng(11);
    int merges = 0, refusals = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        toy_program p;
        toy_random_program(p, &pool, rng);
        liveness_context *ctx = toy_liveness(p, &err);
        ASSERT_NE(nullptr, ctx);
        std::vector<std::vector<point_desc>> specs;
        int n_slots = 0;
        for (live_range *r = ctx->var_ranges; r; r = r->next) {
            specs.emplace_back();
            for (live_delimiter *d = r->points; d; d = d->next)
                specs.back().push_back({d->position, d->kind, d->mask, d->live_mask, d->locked,
                                        d->var_ref ? n_slots++ : -1});
        }
        EXPECT_EQ("", merge_both_ways(&pool, rng, specs, n_slots, &merges, &refusals));
    }
    EXPECT_GT(merges, 100);
    EXPECT_GT(refusals, 100);
}

TEST_F(PhiMergeCost, JoinOfManyExitsCostsLinearWork)
{
    for (unsigned k : {50u, 400u}) {
        SCOPED_TRACE(k);
        // A chain of k exits into one join whose phi takes v_i from block i:
        // every v_i merges into the phi's range.
        toy_program p;
        toy_exit_chain(p, &pool, k, 1);
        liveness_context *ctx = toy_liveness(p, &err);
        ASSERT_NE(nullptr, ctx);
        const unsigned long long points = toy_count_points(ctx);
        ASSERT_TRUE(_essl_eliminate_phi_nodes(&pool, ctx, toy_insert_move, nullptr));
        // One variable for the phi and all of its sources, and no move.
        node *var = p.words[k + 1][0]->uses[0];
        for (unsigned i = 1; i <= k; ++i) {
            EXPECT_EQ(var, p.words[i][0]->def);
            EXPECT_EQ(nullptr, p.words[i][0]->move_dst);
        }
        // Merging range after range into the phi's, and testing each source's
        // range against the windows of all the others, looked at about
        // k * k / 2 points and k * k windows.
        EXPECT_LE(ctx->n_phi_visits, 20 * (points + k)) << "points " << points;
    }
}

// Loops one after another that carry a value: the phi of each loop takes the
// phi of the loop before as a source, so the range merged into it holds all
// the loops before. Merging it at every phi made the work grow with the
// square of the loops (8192 loops of a 400-byte shader took 6 s).
TEST(PhiMergeCompileCost, RunOfLoopsCarryingAValueCostsLinearWork)
{
    for (shader_kind kind : {SHADER_KIND_FRAGMENT_SHADER, SHADER_KIND_VERTEX_SHADER}) {
        const bool vertex = kind == SHADER_KIND_VERTEX_SHADER;
        auto work = [&](int loops) {
            std::string src = vertex ? "attribute vec4 a;\n" : "precision mediump float;\nvarying vec4 a;\n";
            src += "uniform vec4 u;\nvoid main() {\n    vec4 x = a;\n";
            for (int i = 0; i < loops; ++i) src += "    for (int i = 0; i < 4; i++) { x = x * u; }\n";
            src += std::string("    ") + (vertex ? "gl_Position" : "gl_FragColor") + " = x;\n}\n";
            const unsigned long long before = _essl_work_counters().phi_elimination_points;
            const essl_test::compile_result c = essl_test::compile(kind, src, 0x10002);
            // The long vertex shader is more than the GP takes: it is refused after its phis are eliminated.
            EXPECT_EQ(vertex && loops > 128 ? -2 : 0, c.result) << c.log;
            return _essl_work_counters().phi_elimination_points - before;
        };
        const unsigned long long small = work(128), large = work(1024);
        SCOPED_TRACE(vertex ? "vertex" : "fragment");
        EXPECT_GT(small, 0u);
        EXPECT_LE(large, 12 * small) << "128 loops: " << small << ", 1024 loops: " << large;
    }
}

// Loops each holding an inner loop, one pair after the other, that carry a
// value: the inner loop's phi takes the range that holds all the loops before
// as a source, and the next outer loop's phi takes the inner one's. Merging
// the grown range into each inner phi walked it at every pair (1,024 pairs of
// a 300-byte vertex shader took 14 s). With the value also kept across the
// inner loop, each inner phi's source is split by a move: the split dropped
// the index of the grown range and named all its points, so the next outer
// phi walked it again (1,024 pairs of a vertex shader took 2 s).
TEST(PhiMergeCompileCost, NestedLoopsCarryingAValueCostLinearWork)
{
    struct loop_pair {
        const char *name, *declarations, *pair, *result;
    };
    const loop_pair cases[] = {
        {"carried", "vec4 x = a;", "for (int i = 0; i < 3; i++) { for (int j = 0; j < 2; j++) { x = x * u; } }", "x"},
        {"kept across the inner loop", "vec4 x = a; vec4 y = u;",
         "for (int i = 0; i < 3; i++) { vec4 s = x; for (int j = 0; j < 2; j++) { x = x * u; } x = x + s; }", "x + y"},
    };
    for (const loop_pair &c : cases) {
        for (shader_kind kind : {SHADER_KIND_FRAGMENT_SHADER, SHADER_KIND_VERTEX_SHADER}) {
            const bool vertex = kind == SHADER_KIND_VERTEX_SHADER;
            auto work = [&](int pairs) {
                std::string src = vertex ? "attribute vec4 a;\n" : "precision mediump float;\nvarying vec4 a;\n";
                src += std::string("uniform vec4 u;\nvoid main() {\n    ") + c.declarations + "\n";
                for (int i = 0; i < pairs; ++i) src += std::string("    ") + c.pair + "\n";
                src += std::string("    ") + (vertex ? "gl_Position" : "gl_FragColor") + " = " + c.result + ";\n}\n";
                const unsigned long long before = _essl_work_counters().phi_elimination_points;
                const essl_test::compile_result r = essl_test::compile(kind, src, 0x10002);
                // The vertex shaders are more than the GP takes: refused after their phis are eliminated.
                EXPECT_EQ(vertex ? -2 : 0, r.result) << r.log;
                return _essl_work_counters().phi_elimination_points - before;
            };
            const unsigned long long small = work(64), large = work(512);
            SCOPED_TRACE(std::string(c.name) + (vertex ? ", vertex" : ", fragment"));
            EXPECT_GT(small, 0u);
            EXPECT_LE(large, 12 * small) << "64 pairs: " << small << ", 512 pairs: " << large;
        }
    }
}

}  // namespace
}  // namespace backend_test
