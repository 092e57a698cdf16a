// Dominance on graphs built by hand: immediate dominators, frontiers and
// predecessor lists against dominator sets computed the slow way, on random
// graphs (loops, irreducible loops, self loops, doubled edges) and on long
// branch chains whose joins and exit gather many predecessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "middle/dominator.h"
#include "tests/support/essl/test_kit.h"

using namespace essl;

namespace {

// A function graph over blocks 0..n-1, chained in index order, block 0 the entry.
class graph {
public:
    explicit graph(const std::vector<std::vector<int>> &succ) : succ_(succ)
    {
        _essl_mempool_tracker_init(&tracker_, essl_test::malloc_alloc, essl_test::malloc_free);
        ok_ = _essl_mempool_init(&pool_, 0, &tracker_) != MEM_ERROR;
        if (!ok_) return;
        cfg_ = static_cast<control_flow_graph *>(_essl_mempool_alloc(&pool_, sizeof(control_flow_graph)));
        sym_ = static_cast<symbol *>(_essl_mempool_alloc(&pool_, sizeof(symbol)));
        ok_ = cfg_ != nullptr && sym_ != nullptr;
        for (size_t i = 0; ok_ && i < succ.size(); ++i) {
            basic_block *b = _essl_new_basic_block_with_n_successors(&pool_, (unsigned)succ[i].size());
            ok_ = b != nullptr;
            index_[b] = (int)blocks_.size();
            blocks_.push_back(b);
        }
        if (!ok_) return;
        for (size_t i = 0; i < succ.size(); ++i) {
            basic_block *b = blocks_[i];
            b->next = i + 1 < blocks_.size() ? blocks_[i + 1] : nullptr;
            b->n_successors = (unsigned)succ[i].size();
            for (size_t k = 0; k < succ[i].size(); ++k) b->successors[k] = blocks_[succ[i][k]];
            b->termination = succ[i].empty() ? TERM_KIND_EXIT : TERM_KIND_JUMP;
        }
        cfg_->entry_block = blocks_[0];
        cfg_->exit_block = blocks_.back();
        sym_->control_flow_graph = cfg_;
    }
    ~graph()
    {
        if (ok_ || cfg_ != nullptr) _essl_mempool_destroy(&pool_);
    }
    graph(const graph &) = delete;
    graph &operator=(const graph &) = delete;

    bool compute() { return ok_ && _essl_compute_dominance_information(&pool_, sym_) != MEM_ERROR; }
    int index(const basic_block *b) const
    {
        auto it = index_.find(b);
        return it != index_.end() ? it->second : -1;
    }
    basic_block *block(int i) { return blocks_[i]; }
    // Bytes in use in the graph's pool.
    size_t bytes() const { return tracker_.size_used; }
    int size() const { return (int)blocks_.size(); }
    int idom(int i) { return index(blocks_[i]->immediate_dominator); }
    std::vector<int> frontier(int i)
    {
        std::vector<int> out;
        for (dominance_frontier_list *f = blocks_[i]->dominance_frontier; f != nullptr; f = f->next)
            out.push_back(index(f->block));
        return out;
    }
    std::vector<int> predecessors(int i)
    {
        std::vector<int> out;
        for (predecessor_list *p = blocks_[i]->predecessors; p != nullptr; p = p->next) out.push_back(index(p->block));
        return out;
    }

private:
    std::vector<std::vector<int>> succ_;
    mempool_tracker tracker_;
    mempool pool_;
    bool ok_ = false;
    control_flow_graph *cfg_ = nullptr;
    symbol *sym_ = nullptr;
    std::vector<basic_block *> blocks_;
    std::map<const basic_block *, int> index_;
};

// Dominator sets by the textbook iteration (every block reachable from 0).
std::vector<std::set<int>> dominator_sets(const std::vector<std::vector<int>> &succ)
{
    const int n = (int)succ.size();
    std::vector<std::vector<int>> pred(n);
    for (int i = 0; i < n; ++i)
        for (int s : succ[i]) pred[s].push_back(i);
    std::set<int> all;
    for (int i = 0; i < n; ++i) all.insert(i);
    std::vector<std::set<int>> dom(n, all);
    dom[0] = {0};
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 1; i < n; ++i) {
            std::set<int> d = all;
            for (int p : pred[i]) {
                std::set<int> x;
                std::set_intersection(d.begin(), d.end(), dom[p].begin(), dom[p].end(), std::inserter(x, x.begin()));
                d.swap(x);
            }
            d.insert(i);
            if (d != dom[i]) {
                dom[i] = d;
                changed = true;
            }
        }
    }
    return dom;
}

// Checks the computed information against the definitions: the immediate
// dominator is the strict dominator that all others dominate; y is in the
// frontier of x when x dominates a predecessor of y but not strictly y itself,
// and a frontier lists its blocks in postorder; every edge gives one
// predecessor entry.
void check(graph &g, const std::vector<std::vector<int>> &succ)
{
    const int n = g.size();
    std::vector<std::set<int>> dom = dominator_sets(succ);
    EXPECT_EQ(g.idom(0), 0);
    for (int i = 1; i < n; ++i) {
        int expected = -1;
        for (int d : dom[i]) {
            if (d == i) continue;
            bool dominated_by_all = true;
            for (int e : dom[i])
                if (e != i && dom[d].count(e) == 0) dominated_by_all = false;
            if (dominated_by_all) expected = d;
        }
        EXPECT_EQ(g.idom(i), expected) << "block " << i;
    }
    std::vector<std::vector<int>> pred(n);
    for (int i = 0; i < n; ++i)
        for (int s : succ[i]) pred[s].push_back(i);
    for (int x = 0; x < n; ++x) {
        std::set<int> expected;
        for (int y = 0; y < n; ++y) {
            bool strictly = dom[y].count(x) != 0 && x != y;
            for (int p : pred[y])
                if (dom[p].count(x) != 0 && !strictly) expected.insert(y);
        }
        std::vector<int> got = g.frontier(x);
        EXPECT_EQ(std::set<int>(got.begin(), got.end()), expected) << "block " << x;
        EXPECT_EQ(got.size(), expected.size()) << "block " << x;
        for (size_t k = 1; k < got.size(); ++k)
            EXPECT_LT(g.block(got[k - 1])->postorder_visit_number, g.block(got[k])->postorder_visit_number);
    }
    for (int i = 0; i < n; ++i) {
        std::vector<int> got = g.predecessors(i);
        std::sort(got.begin(), got.end());
        std::vector<int> expected = pred[i];
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << "block " << i;
    }
}

// Random graphs: a spanning tree from the entry keeps every block reachable;
// the other edges go anywhere but to the entry (a function's entry block has
// no predecessors), back edges and self loops included.
std::vector<std::vector<int>> random_graph(std::mt19937 &rng, int n)
{
    std::vector<std::vector<int>> succ(n);
    for (int i = 1; i < n; ++i) succ[rng() % i].push_back(i);
    int extra = (int)(rng() % (unsigned)(2 * n));
    for (int k = 0; k < extra; ++k) {
        int a = (int)(rng() % (unsigned)n);
        if (succ[a].size() >= 3) continue;
        succ[a].push_back(1 + (int)(rng() % (unsigned)(n - 1)));
    }
    return succ;
}

}  // namespace

TEST(DominanceGraph, RandomGraphsMatchDominatorSets)
{
    for (unsigned seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(seed);
        int n = 2 + (int)(rng() % 40);
        std::vector<std::vector<int>> succ = random_graph(rng, n);
        graph g(succ);
        ASSERT_TRUE(g.compute()) << "seed " << seed;
        SCOPED_TRACE(seed);
        check(g, succ);
        if (HasFailure()) break;
    }
}

TEST(DominanceGraph, SmallShapes)
{
    const std::vector<std::vector<std::vector<int>>> shapes = {
        {{}},                                  // the entry alone
        {{1}, {}},                             // straight line
        {{1, 1}, {}},                          // both edges to one block
        {{1}, {1, 2}, {}},                     // self loop
        {{1, 2}, {2}, {1}},                    // irreducible loop entered from both sides
        {{1, 2}, {3}, {3}, {1, 4}, {}},        // loop whose header has a predecessor from outside
        {{1, 4}, {2, 3}, {4}, {4}, {}},        // a join of three predecessors
        {{1}, {2, 5}, {3, 4}, {1}, {1}, {}},   // nested loop tails to one header
    };
    for (size_t k = 0; k < shapes.size(); ++k) {
        graph g(shapes[k]);
        ASSERT_TRUE(g.compute()) << "shape " << k;
        SCOPED_TRACE(k);
        check(g, shapes[k]);
    }
}

// The shape of a long function of small if/else statements, some of which end
// a branch in a jump to the exit: every join and the exit gather predecessors
// from far down the chain. The result is checked structurally, so the chain
// can be long (the dominator chain is as deep as the function).
TEST(DominanceGraph, LongBranchChainWithJumpsToTheExit)
{
    const int statements = 3000;
    // Per statement: head h, then t, else e, join j; the next head is the join.
    std::vector<std::vector<int>> succ;
    succ.push_back({1});  // entry
    const int exit_placeholder = -1;
    std::vector<int> heads, thens, elses, joins;
    int head = 1;
    succ.push_back({});
    for (int s = 0; s < statements; ++s) {
        int t = (int)succ.size(), e = t + 1, j = t + 2;
        succ.resize(j + 1);
        succ[head] = {t, e};
        succ[t] = {j};
        succ[e] = {s % 5 == 0 ? exit_placeholder : j};
        heads.push_back(head);
        thens.push_back(t);
        elses.push_back(e);
        joins.push_back(j);
        head = j;
    }
    int exit = (int)succ.size();
    succ.push_back({});
    succ[head] = {exit};
    for (auto &s : succ)
        for (int &x : s)
            if (x == exit_placeholder) x = exit;
    graph g(succ);
    ASSERT_TRUE(g.compute());
    EXPECT_EQ(g.idom(exit), heads[0]);
    for (int s = 0; s < statements; ++s) {
        SCOPED_TRACE(s);
        // Where the else branch leaves for the exit, the join has the then branch alone.
        const bool leaves = s % 5 == 0;
        ASSERT_EQ(g.idom(thens[s]), heads[s]);
        ASSERT_EQ(g.idom(elses[s]), heads[s]);
        ASSERT_EQ(g.idom(joins[s]), leaves ? thens[s] : heads[s]);
        ASSERT_EQ(g.frontier(thens[s]), std::vector<int>{leaves ? exit : joins[s]});
        ASSERT_EQ(g.frontier(elses[s]), std::vector<int>{leaves ? exit : joins[s]});
        // The first head dominates the exit; every later one has it in its frontier.
        ASSERT_EQ(g.frontier(heads[s]), s == 0 ? std::vector<int>{} : std::vector<int>{exit});
    }
    // Predecessors come in the order the depth-first walk enters them: the walk
    // goes down the then branches to the last join, then meets the else
    // branches on the way back up.
    std::vector<int> expected{joins.back()};
    for (int s = statements; s-- > 0;)
        if (s % 5 == 0) expected.push_back(elses[s]);
    EXPECT_EQ(g.predecessors(exit), expected);
}

// The orders, dominators and frontiers of a graph take memory in proportion to
// its blocks and edges: a block with an empty or short frontier costs a few list
// cells, not a table. Every pass that changes the graph pays this again, as
// recomputing abandons the old results.
TEST(DominanceGraph, MemoryInProportionToBlocksAndEdges)
{
    for (int statements : {10, 1000}) {
        SCOPED_TRACE(statements);
        // if/else statements in a row, every fourth with a loop around its then branch.
        std::vector<std::vector<int>> succ = {{1}, {}};
        int head = 1;
        for (int s = 0; s < statements; ++s) {
            int t = (int)succ.size(), e = t + 1, j = t + 2;
            succ.resize(j + 1);
            succ[head] = {t, e};
            succ[t] = s % 4 == 0 ? std::vector<int>{t, j} : std::vector<int>{j};
            succ[e] = {j};
            head = j;
        }
        succ[head] = {(int)succ.size()};
        succ.push_back({});
        size_t edges = 0;
        for (const auto &s : succ) edges += s.size();
        graph g(succ);
        const size_t before = g.bytes();
        ASSERT_TRUE(g.compute());
        const size_t used = g.bytes() - before;
        EXPECT_LE(used, 32 * (succ.size() + edges) + 1024) << succ.size() << " blocks, " << edges << " edges";
        // The slow reference is cubic: check the small graph against it.
        if (statements <= 10) check(g, succ);
    }
}
