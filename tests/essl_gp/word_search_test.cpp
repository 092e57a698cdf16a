// The scheduler's search for the lowest word of a block where a pattern fits:
// it jumps over words where every unit the pattern needs is taken, and chooses
// the word a walk over every word would.
#include <algorithm>
#include <random>
#include <vector>

#include "backend/backend_common.h"
#include "common/work_counters.h"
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

    // Both contexts empty again.
    void reset()
    {
        ctx = {};
        walk_ctx = {};
        init(&ctx);
        init(&walk_ctx);
    }
    // A search from `first` through the index and a walk choose the same word and leave it alike;
    // *found or *refused counts the outcome.
    void expect_same_choice(int first, const std::vector<voragx_pattern_element> &p, unsigned *found, unsigned *refused)
    {
        voragx_instruction_word *a = find(&ctx, first, p);
        voragx_instruction_word *b = walk(&walk_ctx, first, p);
        ASSERT_EQ(b == nullptr, a == nullptr);
        if (a == nullptr) {
            ++*refused;
            return;
        }
        ++*found;
        ASSERT_EQ(b->cycle, a->cycle);
        ASSERT_EQ(b->used_slots, a->used_slots);
        ASSERT_EQ(b->n_moves_available, a->n_moves_available);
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
        reset();
        for (int step = 0; step < 400; ++step) {
            if (ctx.earliest_instruction_word == nullptr || rng() % 8 == 0) {
                const voragx_schedule_classes used = rng() & 0xfff;
                ASSERT_NE(nullptr, add(&ctx, used));
                ASSERT_NE(nullptr, add(&walk_ctx, used));
            }
            const std::vector<voragx_pattern_element> p = pattern(ops[rng() % (sizeof ops / sizeof ops[0])]);
            const int first = 1 + static_cast<int>(rng() % static_cast<unsigned>(ctx.earliest_cycle));
            ASSERT_NO_FATAL_FAILURE(expect_same_choice(first, p, &found, &refused))
                << "step " << step << ", opcode " << p[0].opcode;
        }
    }
    EXPECT_GT(found, 1000u);
    EXPECT_GT(refused, 1000u);
}

// Constant loads: one that finds a word's constant load unit taken can only share it or reuse an
// equal load there; an indexed one that would take the free unit needs a load address register
// free four words above, where its address is set; a value moved out of another word than its
// use's needs a move there.
class GpIndexedLoadSearchTest : public GpWordSearchTest {
protected:
    node *index_node() { return value(); }
    // A load of the constant at offset, through index (none when null).
    node *load(node *index, int offset)
    {
        node *n = _essl_new_node(&pool, EXPR_KIND_LOAD, index != nullptr ? 1 : 0);
        if (index != nullptr) _essl_node_set_child(n, 0, index);
        _essl_create_extra_info(&pool, n)->address_offset = offset;
        return n;
    }
    // The scheduler's pattern for the load res: indexed when it has an index.
    std::vector<voragx_pattern_element> load_pattern(node *res)
    {
        node **out = static_cast<node **>(_essl_mempool_alloc(&pool, sizeof(node *)));
        *out = res;
        std::vector<voragx_pattern_element> p(3);
        p[0].opcode = VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD;
        p[0].out = out;
        p[1].opcode = VORAGX_LOAD_CONSTANT;
        p[1].out = out;
        p[2].opcode = VORAGX_FINISH;
        if (_essl_node_get_n_children(res) == 0) return p;
        p.resize(8);
        p[1].opcode = VORAGX_LOAD_CONSTANT_INDEXED;
        for (int k = 2; k < 6; ++k) p[k].opcode = VORAGX_NEXT_CYCLE;
        p[6].opcode = VORAGX_SET_LOAD_ADDRESS;
        p[6].inputs[0] = _essl_node_get_child(res, 0);
        p[6].int_arg = 4;
        p[7].opcode = VORAGX_FINISH;
        return p;
    }
    // Puts a load of `n` into component comp of the constant load unit of the top words of both
    // contexts.
    void put_load(node *n, int comp, int address_reg)
    {
        for (voragx_scheduler_context *c : {&ctx, &walk_ctx}) {
            op(c->earliest_instruction_word, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT_INDEXED, n, nullptr, nullptr,
               comp)
                ->address_reg = address_reg;
        }
    }
    unsigned long long searches() const { return _essl_work_counters().gp_slot_searches; }
};

// Every load address register is taken in every word but four in a row: the load goes in the
// word just below them, and the words below that are passed over without a slot search; a word
// whose unit holds a load of the same vector through the same index is shared.
TEST_F(GpIndexedLoadSearchTest, LoadIsSearchedForOnlyWhereItsAddressCanBeSet)
{
    const voragx_schedule_classes addresses = VORAGX_SC_ADDRESS_1 | VORAGX_SC_ADDRESS_2 | VORAGX_SC_ADDRESS_3;
    const int n_words = 3000, free_from = 2500;
    for (int i = 1; i <= n_words; ++i) {
        const voragx_schedule_classes used = i > free_from && i <= free_from + 4 ? 0 : addresses;
        ASSERT_NE(nullptr, add(&ctx, used));
        ASSERT_NE(nullptr, add(&walk_ctx, used));
    }
    node *index = index_node();
    const auto p = load_pattern(load(index, 4 * 7));
    const unsigned long long before = searches();
    voragx_instruction_word *a = find(&ctx, 1, p);
    voragx_instruction_word *b = walk(&walk_ctx, 1, p);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(free_from, a->cycle);
    EXPECT_EQ(b->cycle, a->cycle);
    EXPECT_EQ(b->used_slots, a->used_slots);
    EXPECT_LE(searches() - before, 8u);  // a walk runs 2,500

    // Component x of the same vector through the same index, in word 1000 of a fresh pair of
    // blocks: y shares the unit there without an address of its own.
    reset();
    for (int i = 1; i <= n_words; ++i) {
        ASSERT_NE(nullptr, add(&ctx, addresses));
        ASSERT_NE(nullptr, add(&walk_ctx, addresses));
        if (i == 700) put_load(load(index_node(), 4 * 7), 0, 2);  // another index
        if (i == 1000) put_load(load(index, 4 * 7), 0, 2);
    }
    const auto y = load_pattern(load(index, 4 * 7 + 1));
    const unsigned long long before_shared = searches();
    a = find(&ctx, 1, y);
    b = walk(&walk_ctx, 1, y);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1000, a->cycle);
    EXPECT_EQ(b->cycle, a->cycle);
    EXPECT_EQ(2, address);
    EXPECT_LE(searches() - before_shared, 4u);
}

// A load without an index, used in word 1, in a block where only word 2000 has a move left
// (every other one spends its moves on values passing through): it goes in word 1 itself or in
// word 2000, and the words between are passed over without a slot search.
TEST_F(GpIndexedLoadSearchTest, ValueMovedOutOfAnotherWordIsSearchedForOnlyWhereAMoveIsLeft)
{
    const int n_words = 3000;
    for (int i = 1; i <= n_words; ++i) {
        for (voragx_scheduler_context *c : {&ctx, &walk_ctx}) {
            ASSERT_NE(nullptr, add(c, VORAGX_SC_LOAD_CONST));
            c->earliest_instruction_word->n_moves_available = i == 2000 ? 1 : 0;
        }
    }
    const auto p = load_pattern(load(nullptr, 4 * 5));
    // The unit is taken everywhere: only its own word (1) could take it, and it cannot.
    const unsigned long long before = searches();
    EXPECT_EQ(nullptr, find(&ctx, 1, p));
    EXPECT_LE(searches() - before, 2u);
    // The same block with words 1 and 2000 free.
    reset();
    for (int i = 1; i <= n_words; ++i) {
        for (voragx_scheduler_context *c : {&ctx, &walk_ctx}) {
            ASSERT_NE(nullptr, add(c, i == 1 || i == 2000 ? 0 : VORAGX_SC_LOAD_CONST));
            c->earliest_instruction_word->n_moves_available = i == 2000 ? 1 : 0;
        }
    }
    const unsigned long long before_free = searches();
    voragx_instruction_word *a = find(&ctx, 2, p);
    voragx_instruction_word *b = walk(&walk_ctx, 2, p);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(2000, a->cycle);
    EXPECT_EQ(b->cycle, a->cycle);
    EXPECT_EQ(0, a->n_moves_available);
    EXPECT_LE(searches() - before_free, 2u);  // a walk runs 1,999
}

// Words whose constant load unit holds loads of other vectors take neither a load of a new
// vector nor an embedded constant, and are jumped over: a block of thousands of such words
// (a large uniform array copied) costs work in proportion to its words, not its words squared.
TEST_F(GpIndexedLoadSearchTest, SearchJumpsOverWordsHoldingLoadsOfOtherVectors)
{
    const int n_words = 1000;
    // Word i holds a load of vector i, but word 700, which is free; every word has a move.
    auto build = [&]() {
        reset();
        for (int i = 1; i <= n_words; ++i) {
            ASSERT_NE(nullptr, add(&ctx, 0));
            ASSERT_NE(nullptr, add(&walk_ctx, 0));
            ctx.earliest_instruction_word->n_moves_available = 1;
            walk_ctx.earliest_instruction_word->n_moves_available = 1;
            if (i != 700) put_load(load(nullptr, 4 * i), 0, 0);
        }
    };
    node *constant = _essl_new_node(&pool, EXPR_KIND_CONSTANT, 0);
    auto constant_pattern = load_pattern(constant);
    constant_pattern[1].opcode = VORAGX_CONSTANT;
    // A load of a new vector and a constant go in the free word; a load of vector 500 shares
    // word 500; above word 700 none finds a word.
    const struct {
        std::vector<voragx_pattern_element> p;
        int cycle;
    } cases[] = {{load_pattern(load(nullptr, 4 * 1500)), 700},
                 {load_pattern(load(nullptr, 4 * 500 + 1)), 500},
                 {constant_pattern, 700}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cycle);
        ASSERT_NO_FATAL_FAILURE(build());
        unsigned found = 0, refused = 0;
        ASSERT_NO_FATAL_FAILURE(expect_same_choice(701, c.p, &found, &refused));
        EXPECT_EQ(1u, refused);
        voragx_instruction_word *a = find(&ctx, 1, c.p);
        voragx_instruction_word *b = walk(&walk_ctx, 1, c.p);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(c.cycle, a->cycle);
        EXPECT_EQ(b->cycle, a->cycle);
    }

    // Every word taken: each search fails, and adds a word holding a load.
    ASSERT_NO_FATAL_FAILURE(build());
    op(ctx.word_by_cycle[700], VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, load(nullptr, 4 * 700));
    const unsigned long long before = ctx.n_words_visited;
    for (int i = 1; i <= n_words; ++i) {
        ASSERT_EQ(nullptr, find(&ctx, 1 + i / 2, load_pattern(load(nullptr, 4 * 2040))));
        ASSERT_EQ(nullptr, find(&ctx, 1 + i / 2, constant_pattern));
        ASSERT_NE(nullptr, add(&ctx, 0));
        op(ctx.earliest_instruction_word, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, load(nullptr, 4 * (n_words + i)));
    }
    // A few index steps for each search; a walk would try n_words^2 words.
    EXPECT_LE(ctx.n_words_visited - before, 16ull * n_words);
}

// Random blocks of words with random load address registers, moves, move reservations,
// constant loads of a few vectors (at run-time indices or not) and embedded constants, searched
// for random constant loads (new ones, equal ones and ones already placed) and moved values from
// random first cycles: the search chooses the word a walk over every word chooses.
TEST_F(GpIndexedLoadSearchTest, ChoosesTheWordAWalkChooses)
{
    unsigned found = 0, refused = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        reset();
        node *indices[2] = {index_node(), index_node()};
        // Loads of three vectors, through either index or none; the ones without an index come
        // twice, so that an equal load may be reused.
        std::vector<node *> loads;
        for (int k = 0; k < 24; ++k) {
            const int offset = static_cast<int>(4 * (rng() % 3) + rng() % 4);
            loads.push_back(load(k % 3 == 2 ? nullptr : indices[k % 3], offset));
        }
        for (int step = 0; step < 400; ++step) {
            if (ctx.earliest_instruction_word == nullptr || rng() % 4 == 0) {
                const voragx_schedule_classes used =
                    (rng() & (VORAGX_SC_LUT | VORAGX_SC_MISC)) | ((rng() % 4 != 0 ? rng() : 0) & 0xe000);
                ASSERT_NE(nullptr, add(&ctx, used));
                ASSERT_NE(nullptr, add(&walk_ctx, used));
                const int moves = static_cast<int>(rng() % 3);
                node *reserved = rng() % 2 == 0 ? loads[rng() % loads.size()] : nullptr;
                const bool fulfilled = rng() % 2 == 0;
                for (voragx_scheduler_context *c : {&ctx, &walk_ctx}) {
                    voragx_instruction_word *w = c->earliest_instruction_word;
                    w->n_moves_available = moves;
                    w->reserved_moves[0] = reserved;
                    w->move_reservation_fulfilled[0] = fulfilled;
                }
                switch (rng() % 4) {
                case 0:
                case 1: {
                    node *n = loads[rng() % loads.size()];
                    put_load(n, _essl_get_extra_info(n)->address_offset & 3, 1 + static_cast<int>(rng() % 3));
                    break;
                }
                case 2:
                    for (voragx_scheduler_context *c : {&ctx, &walk_ctx}) {
                        c->earliest_instruction_word->n_embedded_constants = 1;
                        c->earliest_instruction_word->embedded_constants[0] = value();
                        c->earliest_instruction_word->used_slots |= VORAGX_SC_LOAD_CONST;
                    }
                    break;
                default: break;
                }
            }
            node *res = loads[rng() % loads.size()];
            std::vector<voragx_pattern_element> p;
            if (rng() % 8 == 0) {
                p = pattern(VORAGX_ADD);
                p.insert(p.begin(), p[0]);
                p[0].opcode = VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD;
            } else {
                p = load_pattern(res);
            }
            const int first = 1 + static_cast<int>(rng() % static_cast<unsigned>(ctx.earliest_cycle));
            ASSERT_NO_FATAL_FAILURE(expect_same_choice(first, p, &found, &refused))
                << "step " << step << ", opcode " << p[1].opcode;
        }
    }
    EXPECT_GT(found, 1000u);
    EXPECT_GT(refused, 1000u);
}

}  // namespace
}  // namespace gp_test
