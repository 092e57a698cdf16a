// The scheduler's search for the lowest word of a block where a pattern fits:
// it jumps over words where every unit the pattern needs is taken, and chooses
// the word a walk over every word would.
#include <algorithm>
#include <random>
#include <vector>

#include "gp_support.h"
#include "voragx/voragx_scheduler.h"

using namespace essl;

namespace gp_test {
namespace {

class GpWordSearchTest : public GpTest {
protected:
    void SetUp() override
    {
        GpTest::SetUp();
        if (HasFatalFailure()) return;
        init(&ctx);
        init(&walk_ctx);
    }
    void init(voragx_scheduler_context *c)
    {
        c->pool = &pool;
        c->desc = desc;
        c->earliest_cycle = 1;
        c->error_context = &err;
    }
    voragx_instruction_word *add(voragx_scheduler_context *c, voragx_schedule_classes used)
    {
        if (!_essl_voragx_add_word(c)) return nullptr;
        c->earliest_instruction_word->used_slots = used;
        return c->earliest_instruction_word;
    }
    node *value() { return _essl_new_node(&pool, EXPR_KIND_BINARY, 0); }
    std::vector<voragx_pattern_element> pattern(voragx_opcode op)
    {
        node **out = static_cast<node **>(_essl_mempool_alloc(&pool, sizeof(node *)));
        *out = value();
        voragx_pattern_element e{}, fin{};
        e.opcode = op;
        e.out = out;
        fin.opcode = VORAGX_FINISH;
        return {e, fin};
    }
    voragx_instruction_word *find(voragx_scheduler_context *c, int first, const std::vector<voragx_pattern_element> &p)
    {
        return _essl_voragx_find_word(c, first, 4 * first, first, slots, transfers, &address, p.data());
    }
    // The reference: every word from `first` up is tried.
    voragx_instruction_word *walk(voragx_scheduler_context *c, int first, const std::vector<voragx_pattern_element> &p)
    {
        if (c->earliest_instruction_word == nullptr) return nullptr;
        for (int cycle = std::max<int>(first, c->latest_instruction_word->cycle); cycle <= c->earliest_instruction_word->cycle;
             ++cycle) {
            voragx_instruction_word *w = c->word_by_cycle[cycle];
            if (_essl_voragx_allocate_slots(nullptr, desc, w, 4 * first, cycle == first ? ESSL_TRUE : ESSL_FALSE, slots,
                                            transfers, VORAGX_RESERVATION_DELETE, VORAGX_PERFORM_CSE, &address,
                                            p.data()))
                return w;
        }
        return nullptr;
    }

    voragx_scheduler_context ctx{}, walk_ctx{};
    int slots[VORAGX_MAX_PATTERN_ENTRIES] = {};
    node *transfers[VORAGX_MAX_PATTERN_ENTRIES] = {};
    int address = -1;
};

// The word found is the first from the use with a free unit the pattern
// needs, and words whose units are all taken are jumped over, not tried: a
// block where every search for an adder fails (all words hold two, as when
// thousands of values are added up) costs work in proportion to its words.
TEST_F(GpWordSearchTest, SearchJumpsOverWordsWithoutAFreeUnit)
{
    const int n_words = 3000;
    const voragx_schedule_classes arith = VORAGX_SC_ADD0 | VORAGX_SC_ADD1 | VORAGX_SC_MUL0 | VORAGX_SC_MUL1;
    for (int i = 1; i <= n_words; ++i) ASSERT_NE(nullptr, add(&ctx, i % 7 == 0 ? VORAGX_SC_MUL0 | VORAGX_SC_MUL1 : arith));
    for (int use : {1, 7, 8, 1000, 2994, 2995}) {
        SCOPED_TRACE(use);
        const int want = (use + 6) / 7 * 7;
        voragx_instruction_word *w = find(&ctx, use, pattern(VORAGX_ADD));
        if (want > n_words) {
            EXPECT_EQ(nullptr, w);
        } else {
            ASSERT_NE(nullptr, w);
            EXPECT_EQ(want, w->cycle);
        }
        // A move may also take the misc unit, free everywhere.
        w = find(&ctx, use, pattern(VORAGX_MOV));
        ASSERT_NE(nullptr, w);
        EXPECT_EQ(use, w->cycle);
        EXPECT_EQ(static_cast<int>(VORAGX_SC_MISC), slots[0]);
    }
    for (int i = 7; i <= n_words; i += 7) ctx.word_by_cycle[i]->used_slots |= VORAGX_SC_ADD0 | VORAGX_SC_ADD1;
    const unsigned long long before = ctx.n_words_visited;
    for (int i = 0; i < n_words; ++i) {
        ASSERT_EQ(nullptr, find(&ctx, 1 + i / 2, pattern(VORAGX_ADD)));
        ASSERT_NE(nullptr, add(&ctx, VORAGX_SC_ADD0 | VORAGX_SC_ADD1));
    }
    // A few index steps for each adder and search; a walk would try n_words^2 / 4 words.
    EXPECT_LE(ctx.n_words_visited - before, 16ull * n_words);
}

// Random blocks filled by random patterns from random first cycles, once
// through the search and once through a walk over every word: the same word
// is chosen every time, as the runs the index keeps age over the fill.
TEST_F(GpWordSearchTest, ChoosesTheWordAWalkChooses)
{
    const voragx_opcode ops[] = {VORAGX_ADD,  VORAGX_MIN,     VORAGX_SET_IF_BOTH, VORAGX_MUL,  VORAGX_MUL_EXPWRAP,
                                 VORAGX_MOV,  VORAGX_NEGATE,  VORAGX_MOV_MISC,    VORAGX_RCP,  VORAGX_MUL_ADD,
                                 VORAGX_CSEL, VORAGX_JMP,     VORAGX_STORE_OUTPUT_REG, VORAGX_CONSTANT};
    unsigned found = 0, refused = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        ctx = {};
        walk_ctx = {};
        init(&ctx);
        init(&walk_ctx);
        for (int step = 0; step < 400; ++step) {
            if (ctx.earliest_instruction_word == nullptr || rng() % 8 == 0) {
                const voragx_schedule_classes used = rng() & 0xfff;
                ASSERT_NE(nullptr, add(&ctx, used));
                ASSERT_NE(nullptr, add(&walk_ctx, used));
            }
            const std::vector<voragx_pattern_element> p = pattern(ops[rng() % (sizeof ops / sizeof ops[0])]);
            const int first = 1 + static_cast<int>(rng() % static_cast<unsigned>(ctx.earliest_cycle));
            voragx_instruction_word *a = find(&ctx, first, p);
            voragx_instruction_word *b = walk(&walk_ctx, first, p);
            ASSERT_EQ(b == nullptr, a == nullptr) << "step " << step << ", opcode " << p[0].opcode;
            if (a == nullptr) {
                ++refused;
                continue;
            }
            ++found;
            ASSERT_EQ(b->cycle, a->cycle) << "step " << step << ", opcode " << p[0].opcode;
            ASSERT_EQ(b->used_slots, a->used_slots);
        }
    }
    EXPECT_GT(found, 1000u);
    EXPECT_GT(refused, 1000u);
}

}  // namespace
}  // namespace gp_test
