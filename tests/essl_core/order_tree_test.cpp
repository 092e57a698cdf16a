#include <vector>

#include "common/order_tree.h"
#include "essl_test_support.h"

using namespace essl;
using essl_test::failing_allocator;
using essl_test::PoolTest;

namespace {

// Checks the tree against the node sequence it should hold and returns its depth.
int check_against(const order_tree *t, const std::vector<int> &seq)
{
    EXPECT_EQ(t->n, (int)seq.size());
    for (int r = 0; r < (int)seq.size(); ++r) {
        EXPECT_EQ(_essl_order_tree_select(t, r), seq[r]) << "rank " << r;
        EXPECT_EQ(_essl_order_tree_rank(t, seq[r]), r) << "node " << seq[r];
    }
    int depth = 0;
    for (int x = 0; x < t->n; ++x) {
        int d = 0;
        for (int p = x; p >= 0; p = t->parent[p]) ++d;
        if (d > depth) depth = d;
    }
    return depth;
}

}  // namespace

// Insertions at the front, the back, the middle and next to earlier insertions,
// from built trees of several sizes and past the first reserved capacity.
TEST_F(PoolTest, OrderTreeRanksFollowInsertions)
{
    for (int built : {0, 1, 7, 100}) {
        SCOPED_TRACE(built);
        order_tree t;
        _essl_order_tree_init(&t);
        ASSERT_TRUE(_essl_order_tree_reserve(&pool, &t, built));
        _essl_order_tree_build(&t, built);
        std::vector<int> seq;
        for (int i = 0; i < built; ++i) seq.push_back(i);
        check_against(&t, seq);
        unsigned lcg = 12345;
        for (int k = 0; k < 300; ++k) {
            lcg = lcg * 1103515245u + 12345u;
            const int n = (int)seq.size();
            const int choice[] = {0, n, n / 2, (int)((lcg >> 8) % (unsigned)(n + 1))};
            const int rank = choice[k % 4];
            ASSERT_TRUE(_essl_order_tree_reserve(&pool, &t, t.n + 1));
            const int x = _essl_order_tree_insert_at_rank(&t, rank);
            EXPECT_EQ(x, n);
            seq.insert(seq.begin() + rank, x);
        }
        check_against(&t, seq);
    }
}

// Appending in order, the worst case of an unbalanced search tree, keeps the
// tree shallow: its priorities rotate new nodes up.
TEST_F(PoolTest, OrderTreeStaysShallowUnderAppends)
{
    order_tree t;
    _essl_order_tree_init(&t);
    ASSERT_TRUE(_essl_order_tree_reserve(&pool, &t, 1));
    _essl_order_tree_build(&t, 1);
    std::vector<int> seq = {0};
    for (int k = 1; k < 4000; ++k) {
        ASSERT_TRUE(_essl_order_tree_reserve(&pool, &t, t.n + 1));
        seq.push_back(_essl_order_tree_insert_at_rank(&t, t.n));
    }
    EXPECT_LT(check_against(&t, seq), 60);
}

// A failed growth leaves the tree as it was.
TEST_F(PoolTest, OrderTreeKeepsItsNodesWhenGrowthFails)
{
    order_tree t;
    _essl_order_tree_init(&t);
    ASSERT_TRUE(_essl_order_tree_reserve(&pool, &t, 10));
    _essl_order_tree_build(&t, 10);
    const int capacity = t.capacity;
    failing_allocator::fail_next(true);
    EXPECT_FALSE(_essl_order_tree_reserve(&pool, &t, 100000));
    failing_allocator::stop_failing();
    EXPECT_EQ(t.capacity, capacity);
    check_against(&t, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
}
