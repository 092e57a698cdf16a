// Deferred positions over toy programs: the same random cycle insertions made
// with every position renumbered at once and with positions deferred give the
// same words, block cycles, ranges and selections, and a range in use reads
// the positions the eager run has.
#include <random>
#include <vector>

#include "backend_support.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

class DeferredPositions : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
    }

    // Inserts a word next to word k of block b and links it, the way a back end does.
    bool insert(toy_program &p, liveness_context *ctx, unsigned b, unsigned k, bool before)
    {
        toy_word *anchor = p.words[b][k];
        basic_block *blk = p.cfg->output_sequence[b];
        _essl_liveness_sync_block_words(ctx, blk);
        const int cycle = anchor->hdr.cycle;
        toy_word *w = static_cast<toy_word *>(_essl_mempool_alloc(&pool, sizeof(toy_word)));
        if (!_essl_liveness_insert_word_cycle(ctx, &anchor->hdr, before ? ESSL_TRUE : ESSL_FALSE, &w->hdr, blk,
                                              toy_insert_cycle))
            return false;
        w->hdr.cycle = static_cast<short>(before ? cycle + 1 : cycle);
        toy_link_word(p, b, before ? k : k + 1, w);
        return true;
    }

    static std::vector<int> points(const live_range *r)
    {
        std::vector<int> out = {r->start_position, (int)r->mask};
        for (const live_delimiter *d = r->points; d != nullptr; d = d->next) {
            out.insert(out.end(), {(int)d->kind, (int)d->mask, (int)d->live_mask, d->position});
        }
        return out;
    }

    static std::vector<std::vector<int>> all_points(liveness_context *ctx)
    {
        std::vector<std::vector<int>> out;
        for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) out.push_back(points(r));
        return out;
    }

    static std::vector<int> cycles(toy_program &p)
    {
        std::vector<int> out;
        for (unsigned b = 0; b < p.words.size(); ++b) {
            out.push_back(p.cfg->output_sequence[b]->top_cycle);
            out.push_back(p.cfg->output_sequence[b]->bottom_cycle);
            for (toy_word *w : p.words[b]) out.push_back(w->hdr.cycle);
        }
        return out;
    }

    static live_range *nth(liveness_context *ctx, unsigned n)
    {
        live_range *r = ctx->var_ranges;
        for (; r != nullptr && n > 0; --n) r = r->next;
        return r;
    }

    error_context err{};
};

TEST_F(DeferredPositions, MatchRenumberingAtEveryInsertion)
{
    unsigned deferred_words = 0;
    for (int seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE(seed);
        toy_program a, b;
        toy_random_twins(a, b, &pool, seed);
        liveness_context *eager = toy_liveness(a, &err);
        liveness_context *lazy = toy_liveness(b, &err);
        ASSERT_NE(nullptr, eager);
        ASSERT_NE(nullptr, lazy);
        // Every other program has its words renumbered on request.
        if (seed % 2 == 0) lazy->word_ops = &toy_word_ops;
        ASSERT_TRUE(_essl_liveness_begin_deferred_positions(lazy));
        std::mt19937 rng(seed * 31 + 7);
        auto uniform = [&rng](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
        unsigned n_ranges = 0;
        for (live_range *r = eager->var_ranges; r != nullptr; r = r->next) ++n_ranges;
        const unsigned n_insertions = uniform(1, 25);
        for (unsigned i = 0; i < n_insertions; ++i) {
            // Some ranges are in use before the insertion, and read after it.
            std::vector<unsigned> used;
            for (unsigned n = uniform(0, 4); n > 0 && n_ranges > 0; --n) {
                const unsigned k = uniform(0, n_ranges - 1);
                _essl_liveness_use_range(lazy, nth(lazy, k));
                used.push_back(k);
            }
            unsigned blk = uniform(0, (unsigned)a.words.size() - 1);
            if (a.words[blk].empty()) continue;
            const unsigned k = uniform(0, (unsigned)a.words[blk].size() - 1);
            const bool before = uniform(0, 1) == 0;
            eager->select = lazy->select = uniform(0, 2) == 0 ? toy_two_components : nullptr;
            ASSERT_TRUE(insert(a, eager, blk, k, before));
            ASSERT_TRUE(insert(b, lazy, blk, k, before));
            for (unsigned u : used) ASSERT_EQ(points(nth(eager, u)), points(nth(lazy, u))) << "range " << u;
            // The selected ranges, in list order, and current.
            ASSERT_EQ(eager->n_selected, lazy->n_selected);
            for (unsigned s = 0; s < eager->n_selected; ++s) {
                ASSERT_EQ(points(eager->selected[s]), points(lazy->selected[s]));
            }
            // The words of the insertion's block are current.
            for (unsigned y = 0; y < a.words[blk].size(); ++y) {
                ASSERT_EQ(a.words[blk][y]->hdr.cycle, b.words[blk][y]->hdr.cycle);
            }
            if (uniform(0, 2) == 0) _essl_liveness_release_ranges(lazy);
        }
        if (lazy->deferral != nullptr && seed % 2 == 0) ++deferred_words;
        _essl_liveness_end_deferred_positions(lazy);
        ASSERT_EQ(nullptr, lazy->deferral);
        ASSERT_EQ(cycles(a), cycles(b));
        ASSERT_EQ(all_points(eager), all_points(lazy));
        for (live_range *r = lazy->var_ranges; r != nullptr; r = r->next) {
            EXPECT_FALSE(r->parked || r->deferred_listed || r->deferred_pinned || r->deferred_released);
        }
    }
    EXPECT_GT(deferred_words, 100u);
}

// The entry block's first word may not pass cycle 10000 while its words wait
// to be renumbered.
TEST_F(DeferredPositions, LimitOfCyclesCountsWordsNotYetRenumbered)
{
    node *v = toy_value(&pool, 1);
    toy_program p;
    toy_build(p, &pool, {{1}, {}}, {{{v, nullptr, nullptr, 0, 0}}, {{nullptr, v, nullptr, 1, 0}, {nullptr, v, nullptr, 1, 0}}});
    p.words[0][0]->hdr.cycle = 9998;
    p.cfg->output_sequence[0]->top_cycle = p.cfg->output_sequence[0]->bottom_cycle = 9998;
    liveness_context *ctx = toy_liveness(p, &err);
    ASSERT_NE(nullptr, ctx);
    ctx->word_ops = &toy_word_ops;
    ASSERT_TRUE(_essl_liveness_begin_deferred_positions(ctx));
    // Two words in the second block lift the entry block's word to 10000.
    ASSERT_TRUE(insert(p, ctx, 1, 0, true));
    ASSERT_TRUE(insert(p, ctx, 1, 0, true));
    EXPECT_EQ("", error_log(&err));
    EXPECT_FALSE(insert(p, ctx, 1, 0, true));
    EXPECT_NE(std::string::npos, error_log(&err).find("Maximum number of compiler supported instructions (10000)"));
    _essl_liveness_end_deferred_positions(ctx);
    EXPECT_EQ(10001, p.words[0][0]->hdr.cycle);
}

}  // namespace
}  // namespace backend_test
