// Splitting one range at many moves: two phis of one join take the same chain
// of values, so once the first phi has merged them all, every source of the
// second lives in that one long range and is split from it at a move in its
// own exit block. The work, of the liveness calculation over the many exits
// and of phi elimination, stays linear in the program.
#include "backend/eliminate_phi_nodes.h"
#include "backend_support.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

class PhiSplitCost : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
    }
    error_context err{};
};

// Block 0 defines v_0; block i (1 .. k) computes v_i from v_(i-1) and may
// leave for the join k + 1, where two phis take v_i from block i and the last
// word uses both. Each block has an empty word for a move.
struct two_phi_exits {
    toy_program p;
    std::vector<node *> values;
    node *phi[2];
};

void build_two_phi_exits(two_phi_exits &e, mempool *pool, unsigned k)
{
    std::vector<std::vector<unsigned>> succ(k + 2);
    std::vector<std::vector<toy_word_spec>> words(k + 2);
    node *prev = toy_value(pool, 1);
    words[0].push_back({prev, nullptr, nullptr, 0, 0});
    succ[0] = {1};
    for (unsigned i = 1; i <= k; ++i) {
        node *v = toy_value(pool, 1);
        words[i].push_back({v, prev, nullptr, 1, 0});
        words[i].push_back({nullptr, nullptr, nullptr, 0, 0});
        succ[i] = i < k ? std::vector<unsigned>{i + 1, k + 1} : std::vector<unsigned>{k + 1};
        e.values.push_back(v);
        prev = v;
    }
    words[k + 1].push_back({nullptr, nullptr, nullptr, 0, 0});
    toy_build(e.p, pool, succ, words);
    for (int j = 0; j < 2; ++j) {
        e.phi[j] = toy_add_phi(e.p, k + 1, 1, e.values);
        e.p.words[k + 1][0]->uses[j] = e.phi[j];
        e.p.words[k + 1][0]->use_masks[j] = 1;
    }
}

unsigned long long count_points(liveness_context *ctx)
{
    unsigned long long n = 0;
    for (live_range *r = ctx->var_ranges; r; r = r->next)
        for (live_delimiter *d = r->points; d; d = d->next) ++n;
    return n;
}

TEST_F(PhiSplitCost, ManySplitsOfOneRangeCostLinearWork)
{
    for (unsigned k : {40u, 160u, 640u}) {
        SCOPED_TRACE(k);
        two_phi_exits e;
        build_two_phi_exits(e, &pool, k);
        liveness_context *ctx = toy_liveness(e.p, &err);
        ASSERT_NE(nullptr, ctx);
        const unsigned long long points = count_points(ctx);
        // Each exit block's phi-source uses are found without a scan of the
        // k sources of each phi (k * k / 2 sources per phi).
        EXPECT_LE(ctx->n_transfer_visits, 8 * (points + k)) << "points " << points;
        ASSERT_TRUE(_essl_eliminate_phi_nodes(&pool, ctx, toy_insert_move, nullptr));

        // The chain and the first phi share a variable; the second phi gets
        // its own, which each exit block sets with a move of v_i.
        toy_word *join = e.p.words[k + 1][0];
        node *first = join->uses[0], *second = join->uses[1];
        EXPECT_NE(first, second);
        for (unsigned i = 1; i <= k; ++i) {
            EXPECT_EQ(first, e.p.words[i][0]->def);
            toy_word *move = e.p.words[i][1];
            ASSERT_NE(nullptr, move->move_dst) << "block " << i;
            EXPECT_EQ(first, move->move_src);
            EXPECT_EQ(second, move->move_dst);
        }
        // A fresh computation over the rewritten code agrees with the
        // ranges phi elimination left.
        liveness_context *fresh = toy_liveness(e.p, &err);
        ASSERT_NE(nullptr, fresh);
        EXPECT_EQ("", toy_compare(ctx, fresh));

        // Splitting the long range from its start and correcting all of it
        // at every move looked at about 2 * k * k points.
        EXPECT_LE(ctx->n_phi_visits, 30 * (points + k)) << "points " << points;
    }
}

}  // namespace
}  // namespace backend_test
