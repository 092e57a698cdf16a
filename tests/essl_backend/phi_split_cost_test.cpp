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

TEST_F(PhiSplitCost, ManySplitsOfOneRangeCostLinearWork)
{
    for (unsigned k : {40u, 160u, 640u}) {
        SCOPED_TRACE(k);
        // Two phis of the join take the same chain of values.
        toy_program p;
        toy_exit_chain(p, &pool, k, 2);
        liveness_context *ctx = toy_liveness(p, &err);
        ASSERT_NE(nullptr, ctx);
        const unsigned long long points = toy_count_points(ctx);
        // Each exit block's phi-source uses are found without a scan of the
        // k sources of each phi (k * k / 2 sources per phi).
        EXPECT_LE(ctx->n_transfer_visits, 8 * (points + k)) << "points " << points;
        ASSERT_TRUE(_essl_eliminate_phi_nodes(&pool, ctx, toy_insert_move, nullptr));

        // The chain and the first phi share a variable; the second phi gets
        // its own, which each exit block sets with a move of v_i.
        toy_word *join = p.words[k + 1][0];
        node *first = join->uses[0], *second = join->uses[1];
        EXPECT_NE(first, second);
        for (unsigned i = 1; i <= k; ++i) {
            EXPECT_EQ(first, p.words[i][0]->def);
            toy_word *move = p.words[i][1];
            ASSERT_NE(nullptr, move->move_dst) << "block " << i;
            EXPECT_EQ(first, move->move_src);
            EXPECT_EQ(second, move->move_dst);
        }
        // A fresh computation over the rewritten code agrees with the
        // ranges phi elimination left.
        liveness_context *fresh = toy_liveness(p, &err);
        ASSERT_NE(nullptr, fresh);
        EXPECT_EQ("", toy_compare(ctx, fresh));

        // Splitting the long range from its start and correcting all of it
        // at every move looked at about 2 * k * k points.
        EXPECT_LE(ctx->n_phi_visits, 30 * (points + k)) << "points " << points;
    }
}

}  // namespace
}  // namespace backend_test
