// Phi elimination over toy programs: random graphs end without phi nodes and
// with consistent ranges; loops and conflicting sources get moves.
#include "backend/eliminate_phi_nodes.h"
#include "backend_support.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

class PhiElimination : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
    }
    // Empty when every range is ordered and its definitions and uses carry the
    // live masks the points below them imply.
    static std::string check(liveness_context *ctx)
    {
        for (live_range *r = ctx->var_ranges; r; r = r->next) {
            for (live_delimiter *d = r->points; d; d = d->next) {
                unsigned below = d->next ? d->next->live_mask : 0u;
                if (d->next && d->next->position > d->position) return "points out of order";
                if (d->kind == LIVE_DEF && d->live_mask != (below & ~d->mask)) {
                    std::string out = "definition mask:";
                    for (live_delimiter *x = r->points; x; x = x->next)
                        out += " " + std::to_string(x->position) + "/k" + std::to_string(x->kind) + "/m" +
                               std::to_string(x->mask) + "/l" + std::to_string(x->live_mask);
                    return out;
                }
                if (d->kind == LIVE_USE && d->live_mask != (below | d->mask)) return "use mask";
                if (d->var_ref && *d->var_ref != r->var) return "reference names another variable";
            }
        }
        return "";
    }
    struct phi_record {
        node **use_slot;                // a use of the phi in the code
        std::vector<node **> sources;  // the phi's source slots
    };
    // Every phi's uses and sources name one variable afterwards.
    static bool merged(const std::vector<phi_record> &phis)
    {
        for (const phi_record &p : phis) {
            for (node **s : p.sources) {
                if (*s != *p.use_slot) return false;
            }
        }
        return true;
    }
    static std::vector<phi_record> record_phis(toy_program &p)
    {
        std::vector<phi_record> out;
        for (unsigned b = 0; b < p.cfg->n_blocks; ++b) {
            for (phi_list *pl = p.cfg->output_sequence[b]->phi_nodes; pl; pl = pl->next) {
                phi_record r{nullptr, {}};
                for (toy_word *w : p.words[b])
                    for (auto &u : w->uses)
                        if (u == pl->phi_node) r.use_slot = &u;
                for (phi_source *s = pl->phi_node->expr.u.phi.sources; s; s = s->next) r.sources.push_back(&s->source);
                if (r.use_slot != nullptr) out.push_back(r);
            }
        }
        return out;
    }
    static int n_moves(toy_program &p)
    {
        int n = 0;
        for (auto &ws : p.words)
            for (toy_word *w : ws) n += w->move_dst != nullptr;
        return n;
    }
    static bool no_phis(toy_program &p)
    {
        for (unsigned b = 0; b < p.cfg->n_blocks; ++b)
            if (p.cfg->output_sequence[b]->phi_nodes != nullptr) return false;
        return true;
    }
    error_context err{};
};

TEST_F(PhiElimination, RandomProgramsEndWithoutPhiNodes)
{
    std::mt19937 rng(99);
    int done = 0;
    for (int seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE(seed);
        toy_program p;
        toy_random_program(p, &pool, rng);
        std::vector<phi_record> phis = record_phis(p);
        liveness_context *ctx = toy_liveness(p, &err);
        ASSERT_NE(nullptr, ctx);
        if (!_essl_eliminate_phi_nodes(&pool, ctx, toy_insert_move, nullptr)) continue;  // no room for a move
        ++done;
        EXPECT_TRUE(no_phis(p));
        EXPECT_EQ("", check(ctx));
        EXPECT_TRUE(merged(phis));
        for (live_range *r = ctx->var_ranges; r; r = r->next) {
            EXPECT_NE(nullptr, r->points);
            EXPECT_EQ(r, _essl_ptrdict_lookup(&ctx->var_to_range, r->var));
        }
    }
    EXPECT_GT(done, 250);
}

// Block 1 loops on itself: p = phi(a from 0, b from 1), b = f(p), and p is
// still needed after the loop, so the phi's range covers b's source position.
TEST_F(PhiElimination, LoopPhiNeededAfterTheLoopGetsAMoveInTheHeader)
{
    node *a = toy_value(&pool, 1), *b = toy_value(&pool, 1);
    toy_program p;
    toy_build(p, &pool, {{1}, {1, 2}, {}},
              {{{a, nullptr, nullptr, 0, 0}},
               {{b, nullptr, nullptr, 1, 0}, {nullptr, nullptr, nullptr, 0, 0}},
               {{nullptr, nullptr, nullptr, 1, 0}}});
    node *phi = toy_add_phi(p, 1, 1, {a, b});
    p.words[1][0]->uses[0] = phi;
    p.words[2][0]->uses[0] = phi;
    std::vector<phi_record> phis = record_phis(p);
    liveness_context *ctx = toy_liveness(p, &err);
    ASSERT_NE(nullptr, ctx);
    ASSERT_TRUE(_essl_eliminate_phi_nodes(&pool, ctx, toy_insert_move, nullptr));
    EXPECT_TRUE(no_phis(p));
    EXPECT_EQ("", check(ctx));
    // The phi and both sources are one variable; a copy of it made at the top
    // of the loop is what the loop body and the code after the loop read.
    ASSERT_EQ(1, n_moves(p));
    node *loop_var = *phis[0].sources[0];
    EXPECT_EQ(loop_var, *phis[0].sources[1]);
    EXPECT_EQ(loop_var, p.words[1][0]->move_src);
    EXPECT_EQ(p.words[1][0]->move_dst, p.words[1][0]->uses[0]);
    EXPECT_EQ(p.words[1][0]->move_dst, p.words[2][0]->uses[0]);
    EXPECT_EQ(loop_var, p.words[1][0]->def);
}

TEST_F(PhiElimination, PhiOfItselfNeedsNoMove)
{
    node *a = toy_value(&pool, 2);
    toy_program p;
    toy_build(p, &pool, {{1}, {1, 2}, {}},
              {{{a, nullptr, nullptr, 0, 0}}, {{nullptr, nullptr, nullptr, 0, 0}}, {{nullptr, nullptr, nullptr, 0, 0}}});
    node *phi = toy_add_phi(p, 1, 2, {a, nullptr});
    phi->expr.u.phi.sources->next->source = phi;
    p.words[1][0]->uses[0] = phi;
    p.words[1][0]->use_masks[0] = 3;
    p.words[2][0]->uses[0] = phi;
    p.words[2][0]->use_masks[0] = 3;
    liveness_context *ctx = toy_liveness(p, &err);
    ASSERT_NE(nullptr, ctx);
    ASSERT_TRUE(_essl_eliminate_phi_nodes(&pool, ctx, toy_insert_move, nullptr));
    EXPECT_EQ(0, n_moves(p));
    EXPECT_EQ("", check(ctx));
    EXPECT_EQ(p.words[1][0]->uses[0], p.words[2][0]->uses[0]);
}

// 0 -> 1, 0 -> 2, 1 -> 2; p = phi(a from 0, b from 1) and a is used again after
// the join, so a cannot become p: a move in block 0 carries it over.
TEST_F(PhiElimination, SourceLiveAfterTheJoinIsSplit)
{
    node *a = toy_value(&pool, 1), *b = toy_value(&pool, 1);
    toy_program p;
    toy_build(p, &pool, {{2, 1}, {2}, {}},
              {{{a, nullptr, nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}},
               {{b, nullptr, nullptr, 0, 0}},
               {{nullptr, nullptr, a, 1, 1}}});
    node *phi = toy_add_phi(p, 2, 1, {a, b});
    p.words[2][0]->uses[0] = phi;
    p.words[2][0]->use_masks[0] = 1;
    std::vector<phi_record> phis = record_phis(p);
    liveness_context *ctx = toy_liveness(p, &err);
    ASSERT_NE(nullptr, ctx);
    ASSERT_TRUE(_essl_eliminate_phi_nodes(&pool, ctx, toy_insert_move, nullptr));
    EXPECT_EQ("", check(ctx));
    EXPECT_TRUE(merged(phis));
    EXPECT_EQ(1, n_moves(p));
    EXPECT_EQ(a, p.words[0][1]->move_src);  // as late as possible in the join block
    EXPECT_EQ(a, p.words[2][0]->uses[1]);
    EXPECT_NE(a, p.words[2][0]->uses[0]);
}

}  // namespace
}  // namespace backend_test
