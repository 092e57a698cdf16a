// The block sweep of the liveness calculation on long branchy programs: the
// transfers between blocks look at the variables live there, not at every
// variable met so far, and the ranges stay those of the plain construction.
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

// n values defined in the entry and read at the exit, across n if-then blocks in a row, whose
// then arm may loop on itself: every block ends with all of them live. The sweep is done with a
// block's end masks once no transfer can reach it any more (outside loops, once it passes the
// block; in a loop, once it passes the loop's first block), so its memory grows with the blocks
// and the values, not with their product.
TEST_F(LivenessSweep, EndMasksAreReleasedOnceNoTransferReachesThem)
{
    for (bool loops : {false, true}) {
        for (unsigned n : {100u, 400u}) {
            SCOPED_TRACE(std::to_string(n) + (loops ? " with loops" : ""));
            toy_program p;
            std::vector<node *> values;
            std::vector<std::vector<unsigned>> succ;
            std::vector<std::vector<toy_word_spec>> words(1);
            succ.push_back({1});
            for (unsigned i = 0; i < n; ++i) {
                values.push_back(toy_value(&pool, 4));
                words[0].push_back({values.back(), nullptr, nullptr, 0, 0});
            }
            for (unsigned i = 0; i < n; ++i) {
                const unsigned head = 1 + 2 * i;
                node *t = toy_value(&pool, 1), *local = toy_value(&pool, 1);
                succ.push_back({head + 1, head + 2});
                words.push_back({{t, values[i], nullptr, 1, 0}, {nullptr, t, nullptr, 1, 0}});
                succ.push_back(loops ? std::vector<unsigned>{head + 1, head + 2} : std::vector<unsigned>{head + 2});
                words.push_back({{local, t, nullptr, 1, 0}, {nullptr, local, nullptr, 1, 0}});
            }
            succ.push_back({});
            words.emplace_back();
            for (unsigned i = 0; i + 1 < n; i += 2) words.back().push_back({nullptr, values[i], values[i + 1], 0xF, 0xF});
            toy_build(p, &pool, succ, words);
            const size_t before = tracker.size_allocated;
            tracker.peak_allocated = before;
            liveness_context *ctx = toy_liveness(p);
            ASSERT_NE(nullptr, ctx);
            const size_t peak = tracker.peak_allocated - before;
            EXPECT_LE(peak, 2048 * (size_t)(p.cfg->n_blocks + n));
        }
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

}  // namespace
}  // namespace backend_test
