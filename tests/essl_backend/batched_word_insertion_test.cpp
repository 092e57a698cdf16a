// Batched word insertion over toy programs: the same random insertions made one
// at a time and as one batch give the same words, block cycles and ranges, and
// the current values read during the batch are those of the one-at-a-time run.
#include <random>
#include <vector>

#include "backend_support.h"
#include "toy_target.h"

using namespace essl;

namespace backend_test {
namespace {

unsigned g_renumbered_blocks = 0;  // calls of the one-at-a-time renumbering

void counting_insert_cycle(basic_block *block, int position)
{
    ++g_renumbered_blocks;
    toy_insert_cycle(block, position);
}

class BatchedWordInsertion : public BackendTest {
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
        const int cycle = _essl_liveness_word_cycle(ctx, &anchor->hdr);
        toy_word *w = static_cast<toy_word *>(_essl_mempool_alloc(&pool, sizeof(toy_word)));
        basic_block *blk = p.cfg->output_sequence[b];
        if (!_essl_liveness_insert_word_cycle(ctx, &anchor->hdr, before ? ESSL_TRUE : ESSL_FALSE, &w->hdr, blk,
                                              counting_insert_cycle))
            return false;
        w->hdr.cycle = static_cast<short>(before ? cycle + 1 : cycle);
        toy_link_word(p, b, before ? k : k + 1, w);
        return true;
    }

    // Per range its start, then per point its kind, masks and position.
    std::vector<std::vector<int>> positions(liveness_context *ctx)
    {
        std::vector<std::vector<int>> out;
        for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
            out.push_back({-1, _essl_liveness_position(ctx, r, r->start_position)});
            for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
                out.push_back({(int)d->kind, (int)d->mask, (int)d->live_mask, _essl_liveness_position(ctx, r, d->position)});
            }
        }
        return out;
    }

    std::vector<int> cycles(toy_program &p, liveness_context *ctx)
    {
        std::vector<int> out;
        for (unsigned b = 0; b < p.words.size(); ++b) {
            out.push_back(p.cfg->output_sequence[b]->top_cycle);
            out.push_back(p.cfg->output_sequence[b]->bottom_cycle);
            for (toy_word *w : p.words[b]) out.push_back(_essl_liveness_word_cycle(ctx, &w->hdr));
        }
        return out;
    }

    std::string log()
    {
        return backend_test::error_log(&err);
    }

    error_context err{};
};

TEST_F(BatchedWordInsertion, MatchesOneInsertionAtATime)
{
    unsigned batched = 0;
    for (int seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE(seed);
        // The same program twice: one takes the insertions one at a time, the
        // other as a batch.
        toy_program a, b;
        toy_random_twins(a, b, &pool, seed);
        liveness_context *one = toy_liveness(a, &err);
        liveness_context *batch = toy_liveness(b, &err);
        ASSERT_NE(nullptr, one);
        ASSERT_NE(nullptr, batch);
        // Phi nodes (kept in every fourth program) make the batch fall back to
        // one insertion at a time.
        if (seed % 4 != 0) {
            for (unsigned i = 0; i < a.cfg->n_blocks; ++i) {
                a.cfg->output_sequence[i]->phi_nodes = nullptr;
                b.cfg->output_sequence[i]->phi_nodes = nullptr;
            }
        }
        // A range whose points are out of order (in every fifth program) is
        // shifted as far as one insertion at a time shifts it.
        if (seed % 5 == 1) {
            for (liveness_context *ctx : {one, batch}) {
                live_range *r = ctx->var_ranges;
                r->points = reinterpret_cast<live_delimiter *>(
                    _essl_list_reverse(reinterpret_cast<generic_list *>(r->points)));
            }
        }
        one->select = toy_two_components;
        ASSERT_TRUE(_essl_liveness_begin_word_insertions(batch, &toy_word_ops, toy_two_components));
        if (batch->batch != nullptr) ++batched;
        const bool is_batched = batch->batch != nullptr;
        g_renumbered_blocks = 0;
        std::mt19937 rng(seed * 31 + 7);
        auto uniform = [&rng](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
        const unsigned n_insertions = uniform(1, 25);
        for (unsigned i = 0; i < n_insertions; ++i) {
            unsigned blk = uniform(0, (unsigned)a.words.size() - 1);
            if (a.words[blk].empty()) continue;
            unsigned k = uniform(0, (unsigned)a.words[blk].size() - 1);
            bool before = uniform(0, 1) == 0;
            ASSERT_TRUE(insert(a, one, blk, k, before));
            const unsigned renumbered = g_renumbered_blocks;
            ASSERT_TRUE(insert(b, batch, blk, k, before));
            // A batched insertion renumbers no word.
            if (is_batched) {
                EXPECT_EQ(renumbered, g_renumbered_blocks);
            }
            if (uniform(0, 3) == 0) {
                // A range asked for keeps its current positions from now on.
                unsigned n = uniform(0, 5);
                live_range *r = batch->var_ranges;
                for (; r != nullptr && n > 0; --n) r = r->next;
                if (r != nullptr) {
                    ASSERT_TRUE(_essl_liveness_make_range_current(batch, r));
                }
            }
            // The current cycles of all words are known during the batch (those
            // of the blocks at its end).
            for (unsigned x = 0; x < a.words.size(); ++x) {
                for (unsigned y = 0; y < a.words[x].size(); ++y) {
                    ASSERT_EQ(a.words[x][y]->hdr.cycle, _essl_liveness_word_cycle(batch, &b.words[x][y]->hdr))
                        << "word " << y << " of block " << x << " after insertion " << i;
                }
            }
            ASSERT_EQ(positions(one), positions(batch)) << "after insertion " << i;
            ASSERT_EQ(one->n_selected, batch->n_selected);
        }
        _essl_liveness_end_word_insertions(batch);
        ASSERT_EQ(nullptr, batch->batch);
        ASSERT_EQ(cycles(a, one), cycles(b, batch));
        ASSERT_EQ(positions(one), positions(batch));
    }
    // Most programs are batched; the rest check the fallback.
    EXPECT_GT(batched, 150u);
}

// Entry block words at cycles 10000 and 9999: a word inserted after the first
// lifts it beyond the limit; one inserted before it leaves it where it is.
TEST_F(BatchedWordInsertion, LimitOfCyclesIsCheckedPerInsertion)
{
    struct row {
        bool batched;
        unsigned anchor;
        bool before;
        bool ok;
    };
    const row rows[] = {{false, 0, true, true}, {true, 0, true, true},   {false, 0, false, false},
                        {true, 0, false, false}, {false, 1, true, false}, {true, 1, true, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "batched " << r.batched << " anchor " << r.anchor << " before " << r.before);
        ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
        node *v = toy_value(&pool, 1);
        toy_program p;
        toy_build(p, &pool, {{}}, {{{v, nullptr, nullptr, 0, 0}, {nullptr, v, nullptr, 1, 0}}});
        p.words[0][0]->hdr.cycle = 10000;
        p.words[0][1]->hdr.cycle = 9999;
        p.cfg->entry_block->top_cycle = 10000;
        p.cfg->entry_block->bottom_cycle = 9999;
        liveness_context *ctx = toy_liveness(p, &err);
        ASSERT_NE(nullptr, ctx);
        if (r.batched) {
            ASSERT_TRUE(_essl_liveness_begin_word_insertions(ctx, &toy_word_ops, nullptr));
            ASSERT_NE(nullptr, ctx->batch);
        }
        EXPECT_EQ(r.ok, insert(p, ctx, 0, r.anchor, r.before) != false);
        EXPECT_EQ(r.ok, log().find("Maximum number of compiler supported instructions (10000) exceeded.") ==
                            std::string::npos);
    }
}

}  // namespace
}  // namespace backend_test
