// Room in a PP word: resolution of schedule-class requests into units,
// sharing of varying and load instructions, the search for a word, and
// embedded-constant placement.
#include <algorithm>
#include <iterator>
#include <vector>

#include "pp_support.h"

#include "backend/abstract_scheduler.h"
#include "vorak3/vorak3_scheduler.h"
#include "vorak3/vorak3_slot_allocation.h"

using namespace essl;

namespace pp_test {
namespace {

class PpConstantsTest : public PpTest {
protected:
    node *constant(std::initializer_list<float> vals)
    {
        node *c = _essl_new_constant_expression(&pool, static_cast<unsigned>(vals.size()));
        c->hdr.type = fvec(static_cast<unsigned>(vals.size()));
        unsigned i = 0;
        for (float v : vals) c->expr.u.value[i++] = desc->float_to_scalar(v);
        return c;
    }
    // A load of the vec4 uniform "u" (one symbol for the whole test) at the given offset.
    node *uniform_load(int offset)
    {
        if (uniform_u == nullptr) {
            symbol *u = _essl_new_variable_symbol_with_default_qualifiers(
                &pool, _essl_cstring_to_string_nocopy("u"), fvec(4), SCOPE_GLOBAL, ADDRESS_SPACE_UNIFORM, 0);
            uniform_u = static_cast<symbol_list *>(_essl_mempool_alloc(&pool, sizeof(symbol_list)));
            uniform_u->sym = u;
        }
        node *n = _essl_new_load_expression(&pool, ADDRESS_SPACE_UNIFORM, nullptr);
        n->hdr.type = fvec(4);
        node_extra *ex = _essl_create_extra_info(&pool, n);
        ex->address_symbols = uniform_u;
        ex->address_offset = offset;
        return n;
    }
    // A move out of register 15 (the load unit's result) in the given slot of w.
    void put_load_result_move(vk3_instruction_word *w, vk3_schedule_classes slot)
    {
        put(w, slot, VK3_MOV)->args[0].reg_index = VK3_REG_LOAD_RESULT;
    }
    symbol_list *uniform_u = nullptr;
};

TEST_F(PpConstantsTest, SharedEntriesAndSecondBlock)
{
    vk3_instruction_word *w = word();
    swizzle_pattern swz;
    int reg = -1;
    ASSERT_TRUE(_essl_vorak3_fit_constants(w, desc, constant({1.0f, 2.0f, 1.0f}), &swz, &reg));
    EXPECT_EQ(VK3_REG_CONSTANT0, reg);
    EXPECT_EQ(2u, w->n_embedded_entries[0]);
    EXPECT_EQ((std::vector<int>{0, 1, 0, -1}),
              (std::vector<int>{swz.indices[0], swz.indices[1], swz.indices[2], swz.indices[3]}));

    // 2.0 is shared; -0.0 differs from 0.0 by its bits.
    ASSERT_TRUE(_essl_vorak3_fit_constants(w, desc, constant({2.0f, 0.0f, -0.0f}), &swz, &reg));
    EXPECT_EQ(VK3_REG_CONSTANT0, reg);
    EXPECT_EQ(4u, w->n_embedded_entries[0]);
    EXPECT_EQ(1, swz.indices[0]);
    EXPECT_EQ(2, swz.indices[1]);
    EXPECT_EQ(3, swz.indices[2]);

    // A trial changes no committed count; block 0 is full, so block 1 takes the value.
    EXPECT_TRUE(_essl_vorak3_fit_constants(w, desc, constant({5.0f}), nullptr, nullptr));
    EXPECT_EQ(0u, w->n_embedded_entries[1]);
    ASSERT_TRUE(_essl_vorak3_fit_constants(w, desc, constant({5.0f}), &swz, &reg));
    EXPECT_EQ(VK3_REG_CONSTANT1, reg);
    EXPECT_EQ(1u, w->n_embedded_entries[1]);

    // A reserved (non-shareable) entry is never shared.
    node *other = _essl_new_dont_care_expression(&pool, fvec(1));
    ASSERT_TRUE(_essl_vorak3_fit_constants(w, desc, other, &swz, &reg));
    EXPECT_EQ(2u, w->n_embedded_entries[1]);
    ASSERT_TRUE(_essl_vorak3_fit_constants(w, desc, constant({0.0f}), &swz, &reg));
    EXPECT_EQ(VK3_REG_CONSTANT0, reg);  // the shareable 0.0 of block 0
    EXPECT_EQ(2, swz.indices[0]);

    EXPECT_FALSE(_essl_vorak3_fit_constants(w, desc, constant({7.0f, 8.0f, 9.0f}), &swz, &reg));
}

TEST_F(PpConstantsTest, CoalescingCandidates)
{
    EXPECT_TRUE(_essl_vorak3_is_coalescing_candidate(_essl_new_load_expression(&pool, ADDRESS_SPACE_UNIFORM, nullptr)));
    EXPECT_TRUE(_essl_vorak3_is_coalescing_candidate(
        _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_VK3_POS, nullptr, nullptr, nullptr)));
    EXPECT_FALSE(_essl_vorak3_is_coalescing_candidate(
        _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_SIN, nullptr, nullptr, nullptr)));
}

constexpr vk3_schedule_classes LUT_PAIR = VK3_SC_LUT | VK3_SC_LUT_STORE_SHARED;
constexpr vk3_schedule_classes STORE_PAIR = VK3_SC_STORE | VK3_SC_LUT_STORE_SHARED;
constexpr vk3_schedule_classes ALL_ARITH = VK3_SC_ADD1 | VK3_SC_ADD4 | VK3_SC_MUL1 | VK3_SC_MUL4;
constexpr vk3_schedule_classes PSEUDO_LOAD = 0x4008004;

TEST_F(PpConstantsTest, RequestsResolveToTheFirstFreeUnit)
{
    struct Case {
        vk3_schedule_classes wanted, used;
        bool vector, same_cycle;
        vk3_schedule_classes want;
    } cases[] = {
        // A scalar add prefers the scalar adder, a vector add only the vector adder.
        {VK3_SC_ADD_UNIT, 0, false, false, VK3_SC_ADD1},
        {VK3_SC_ADD_UNIT, VK3_SC_ADD1, false, false, VK3_SC_ADD4},
        {VK3_SC_ADD_UNIT, 0, true, false, VK3_SC_ADD4},
        {VK3_SC_ADD_UNIT, VK3_SC_ADD4, true, false, 0},
        {VK3_SC_ADD_OR_MUL, VK3_SC_ADD1 | VK3_SC_MUL1, false, false, VK3_SC_ADD4},
        {VK3_SC_ADD_OR_MUL, VK3_SC_ADD4, true, false, VK3_SC_MUL4},
        {VK3_SC_PLAIN_MUL, VK3_SC_MUL1, false, false, LUT_PAIR},
        {VK3_SC_PLAIN_MUL, VK3_SC_MUL1 | VK3_SC_STORE, false, false, LUT_PAIR},
        {VK3_SC_PLAIN_MUL, VK3_SC_MUL1 | VK3_SC_LUT_STORE_SHARED, false, false, VK3_SC_MUL4},
        {VK3_SC_VECTOR_BY_SCALAR_MUL, 0, true, false, LUT_PAIR},
        {VK3_SC_VECTOR_BY_SCALAR_MUL, VK3_SC_LUT, true, false, VK3_SC_MUL4},
        {VK3_SC_MOVE_WITH_MODIFIERS, ALL_ARITH, false, false, 0},
        // Moves fall back to the lookup unit (times 1.0) only when all four are taken.
        {VK3_SC_MOVE, VK3_SC_ADD1 | VK3_SC_MUL1 | VK3_SC_ADD4, false, false, VK3_SC_MUL4},
        {VK3_SC_MOVE, ALL_ARITH, false, false, LUT_PAIR},
        {VK3_SC_MOVE, VK3_SC_ADD4 | VK3_SC_MUL4, true, false, LUT_PAIR},
        // Out of the load result: a scalar may use the store pair, a vector may not.
        {PSEUDO_LOAD, ALL_ARITH, false, false, VK3_SC_LOAD | VK3_SC_PSEUDO_MOVE | STORE_PAIR},
        {PSEUDO_LOAD, ALL_ARITH, true, false, VK3_SC_LOAD | VK3_SC_PSEUDO_MOVE | LUT_PAIR},
        {PSEUDO_LOAD, ALL_ARITH | LUT_PAIR, true, false, 0},
        // The reader in the same word takes the pseudo register: no unit.
        {PSEUDO_LOAD, ALL_ARITH | LUT_PAIR, true, true, VK3_SC_LOAD | VK3_SC_PSEUDO_MOVE | VK3_SC_ELIDED_MOVE},
        // Derivatives never share a word with what excludes them, and the other way round.
        {VK3_SC_ADD_UNIT | VK3_SC_DERIVATIVE, VK3_SC_NO_DERIVATIVE, false, false, 0},
        {PSEUDO_LOAD | VK3_SC_NO_DERIVATIVE, VK3_SC_DERIVATIVE, false, true, 0},
        {VK3_SC_ADD_UNIT | VK3_SC_DERIVATIVE, VK3_SC_DERIVATIVE, false, false, VK3_SC_ADD1 | VK3_SC_DERIVATIVE},
        // Concrete units are taken as asked, or not at all.
        {VK3_SC_LUT, 0, false, false, VK3_SC_LUT},
        {VK3_SC_LUT, VK3_SC_LUT, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.wanted << " used " << c.used << (c.vector ? " vec" : ""));
        vk3_instruction_word *w = word();
        EXPECT_EQ(c.want, _essl_vorak3_allocate_slots(w, c.wanted, c.used, 0, nullptr, c.same_cycle, c.vector));
        EXPECT_EQ(0u, w->used_slots);
        // A move by the lookup unit commits the constant 1.0.
        const bool lut_move = (c.want & LUT_PAIR) == LUT_PAIR &&
                              (c.wanted == VK3_SC_MOVE || (c.wanted & VK3_SC_PSEUDO_REGISTER_MOVE));
        EXPECT_EQ(lut_move ? 1u : 0u, w->n_embedded_entries[0]);
    }
}

TEST_F(PpConstantsTest, TheLookupUnitMovesOnlyWhenOneFits)
{
    vk3_instruction_word *w = word();
    const float full[4] = {2, 3, 4, 5};
    ASSERT_TRUE(_essl_vorak3_fit_float_constants(w, full, 4, ESSL_TRUE, nullptr, nullptr));
    swizzle_pattern swz;
    int reg;
    ASSERT_TRUE(_essl_vorak3_fit_float_constants(w, full, 4, ESSL_TRUE, &swz, &reg));
    ASSERT_TRUE(_essl_vorak3_fit_float_constants(w, full, 4, ESSL_FALSE, &swz, &reg));
    EXPECT_EQ(VK3_REG_CONSTANT1, reg);
    // Both blocks full: no 1.0 fits, so no lookup-unit move.
    EXPECT_EQ(0u, _essl_vorak3_allocate_slots(w, VK3_SC_MOVE, ALL_ARITH, 0, nullptr, 0, ESSL_FALSE));
    // A shareable 1.0 already there is reused.
    vk3_instruction_word *v = word();
    const float one = 1.0f;
    ASSERT_TRUE(_essl_vorak3_fit_float_constants(v, &one, 1, ESSL_TRUE, &swz, &reg));
    EXPECT_EQ(LUT_PAIR, _essl_vorak3_allocate_slots(v, VK3_SC_MOVE, ALL_ARITH, 0, nullptr, 0, ESSL_FALSE));
    EXPECT_EQ(1u, v->n_embedded_entries[0]);
}

// Loads of one uniform at one offset share the load instruction (and the move
// out of its result); another offset does not.
TEST_F(PpConstantsTest, IdenticalLoadsShareTheLoadUnit)
{
    vk3_instruction_word *w = word();
    vk3_instruction *ld = put(w, VK3_SC_LOAD, VK3_LD_UNIFORM);
    ld->instr_node = uniform_load(4);
    w->used_slots = VK3_SC_LOAD;
    EXPECT_EQ(VK3_SC_REUSE_LOAD | VK3_SC_PSEUDO_MOVE | VK3_SC_ADD1,
              _essl_vorak3_allocate_slots(w, PSEUDO_LOAD, w->used_slots, 0, uniform_load(4), 0, ESSL_FALSE));
    EXPECT_EQ(0u, _essl_vorak3_allocate_slots(w, PSEUDO_LOAD, w->used_slots, 0, uniform_load(8), 0, ESSL_FALSE));
    // The move out of register 15 already in the word is shared too.
    put_load_result_move(w, VK3_SC_ADD1);
    w->used_slots |= VK3_SC_ADD1;
    EXPECT_EQ(VK3_SC_REUSE_LOAD | VK3_SC_PSEUDO_MOVE | VK3_SC_ELIDED_MOVE,
              _essl_vorak3_allocate_slots(w, PSEUDO_LOAD, w->used_slots, 0, uniform_load(4), 0, ESSL_FALSE));
    // A load unit made unavailable by a reader in the first stage is not shared.
    EXPECT_EQ(0u,
              _essl_vorak3_allocate_slots(w, PSEUDO_LOAD, w->used_slots, VK3_SC_LOAD, uniform_load(4), 0, ESSL_FALSE));
}

// A move out of register 15 is shared only with a reader that runs after it: one in the lookup
// unit writes at the last stage, too late for a branch of the same word (which reads no pseudo
// register), so that reader gets a move of its own in an earlier unit.
TEST_F(PpConstantsTest, AMoveAtTheReadersStageIsNotShared)
{
    vk3_instruction_word *w = word();
    put(w, VK3_SC_LOAD, VK3_LD_UNIFORM)->instr_node = uniform_load(4);
    put_load_result_move(w, VK3_SC_LUT);
    w->used_slots = VK3_SC_LOAD | LUT_PAIR;
    const vk3_schedule_classes last_stage = subcycle_use_mask(0), adders = subcycle_use_mask(1);
    EXPECT_EQ(VK3_SC_REUSE_LOAD | VK3_SC_PSEUDO_MOVE | VK3_SC_ADD1,
              _essl_vorak3_allocate_slots(w, PSEUDO_LOAD, w->used_slots, last_stage, uniform_load(4), 0, ESSL_FALSE));
    // A reader in a later word takes the lookup unit's move.
    EXPECT_EQ(VK3_SC_REUSE_LOAD | VK3_SC_PSEUDO_MOVE | VK3_SC_ELIDED_MOVE,
              _essl_vorak3_allocate_slots(w, PSEUDO_LOAD, w->used_slots, 0, uniform_load(4), 0, ESSL_FALSE));
    // A move in a multiplier is in time for a reader in the adders; one in the adders is not.
    vk3_instruction_word *v = word();
    put(v, VK3_SC_LOAD, VK3_LD_UNIFORM)->instr_node = uniform_load(4);
    put_load_result_move(v, VK3_SC_ADD4);
    v->used_slots = VK3_SC_LOAD | VK3_SC_ADD4;
    EXPECT_EQ(VK3_SC_REUSE_LOAD | VK3_SC_PSEUDO_MOVE | VK3_SC_MUL1,
              _essl_vorak3_allocate_slots(v, PSEUDO_LOAD, v->used_slots, adders, uniform_load(4), 0, ESSL_FALSE));
    put_load_result_move(v, VK3_SC_MUL4);
    v->used_slots |= VK3_SC_MUL4;
    EXPECT_EQ(VK3_SC_REUSE_LOAD | VK3_SC_PSEUDO_MOVE | VK3_SC_ELIDED_MOVE,
              _essl_vorak3_allocate_slots(v, PSEUDO_LOAD, v->used_slots, adders, uniform_load(4), 0, ESSL_FALSE));
}

// The search takes the latest word of the block with room that is not after
// the operation's earliest use.
TEST_F(PpConstantsTest, TheSearchStopsAtAFirstStageReader)
{
    vorak3_scheduler_context ctx{};
    ctx.pool = &pool;
    ctx.desc = desc;
    vk3_instruction_word *w1 = _essl_new_vorak3_instruction_word(&pool, 1);
    vk3_instruction_word *w2 = _essl_new_vorak3_instruction_word(&pool, 2);
    vk3_instruction_word *w3 = _essl_new_vorak3_instruction_word(&pool, 3);
    w3->successor = w2;
    w2->predecessor = w3;
    w2->successor = w1;
    w1->predecessor = w2;
    ctx.earliest_instruction_word = w3;
    ctx.latest_instruction_word = w1;
    node *n = _essl_new_load_expression(&pool, ADDRESS_SPACE_UNIFORM, nullptr);
    n->hdr.type = fvec(1);
    node_extra *ex = _essl_create_extra_info(&pool, n);
    struct Case {
        int stage;
        vk3_instruction_word *want;
        vk3_schedule_classes unit;
    } cases[] = {
        // A reader at stage 3 of word 2 blocks that word's load unit: word 3.
        {3, w3, VK3_SC_LOAD},
        // A reader at stage 2 reads the pseudo register in the same word.
        {2, w2, VK3_SC_LOAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stage);
        ex->earliest_use = ex->latest_use = 4 * 2 + c.stage;
        vk3_schedule_classes mask = PSEUDO_LOAD;
        EXPECT_EQ(c.want, _essl_vorak3_find_free_slots(&ctx, &mask, n, nullptr, nullptr, ESSL_FALSE));
        EXPECT_TRUE(mask & c.unit);
    }
    // Same-word readers elide the move; an arithmetic request skips words without room.
    ex->earliest_use = ex->latest_use = 4 * 2 + 1;
    vk3_schedule_classes mask = PSEUDO_LOAD;
    ASSERT_EQ(w2, _essl_vorak3_find_free_slots(&ctx, &mask, n, nullptr, nullptr, ESSL_FALSE));
    EXPECT_TRUE(mask & VK3_SC_ELIDED_MOVE);
    w2->used_slots = ALL_ARITH;
    ex->earliest_use = ex->latest_use = 4 * 1;
    mask = VK3_SC_ADD_UNIT;
    EXPECT_EQ(w1, _essl_vorak3_find_free_slots(&ctx, &mask, n, nullptr, nullptr, ESSL_FALSE));
    w1->used_slots = ALL_ARITH;
    mask = VK3_SC_ADD_UNIT;
    EXPECT_EQ(w3, _essl_vorak3_find_free_slots(&ctx, &mask, n, nullptr, nullptr, ESSL_FALSE));
    w3->used_slots = ALL_ARITH;
    mask = VK3_SC_ADD_UNIT;
    EXPECT_EQ(nullptr, _essl_vorak3_find_free_slots(&ctx, &mask, n, nullptr, nullptr, ESSL_FALSE));
}

// The units a request needs are a necessary condition of every fit: the search
// passes words that have all of them taken without asking.
TEST_F(PpConstantsTest, EveryFitTakesOneOfTheRequestUnits)
{
    // Arithmetic and move requests, whose units are all indexed, then requests for named units.
    const vk3_schedule_classes abstract[] = {
        VK3_SC_VECTOR_ADD_OR_MUL, VK3_SC_VECTOR_BY_SCALAR_MUL, VK3_SC_ADD_OR_MUL, VK3_SC_MUL_UNIT,
        VK3_SC_PLAIN_MUL, VK3_SC_ADD_UNIT, VK3_SC_MOVE, VK3_SC_MOVE_WITH_MODIFIERS, VK3_SC_ADD_UNIT | VK3_SC_DERIVATIVE,
    };
    const vk3_schedule_classes named[] = {
        VK3_SC_MUL4 | VK3_SC_ADD4, VK3_SC_LUT | VK3_SC_LUT_STORE_SHARED, VK3_SC_TEX | VK3_SC_ADD1, VK3_SC_BRANCH,
    };
    std::vector<vk3_schedule_classes> requests(std::begin(abstract), std::end(abstract));
    requests.insert(requests.end(), std::begin(named), std::end(named));
    for (vk3_schedule_classes wanted : requests) {
        for (essl_bool vec : {ESSL_FALSE, ESSL_TRUE}) {
            const vk3_schedule_classes units = _essl_vorak3_request_units(wanted, vec);
            SCOPED_TRACE(::testing::Message() << std::hex << wanted << " vector " << vec);
            ASSERT_NE(0u, units);
            if (std::find(std::begin(abstract), std::end(abstract), wanted) != std::end(abstract)) {
                EXPECT_EQ(0u, units & ~VK3_SC_INDEXED_UNITS);
            }
            for (vk3_schedule_classes used = 0; used <= VK3_SC_ALL_RESOURCES; ++used) {
                vk3_instruction_word *w = word();
                const vk3_schedule_classes r = _essl_vorak3_allocate_slots(w, wanted, used, 0, nullptr, 0, vec);
                if (r != 0) {
                    EXPECT_NE(units, used & units) << std::hex << used << " " << r;
                }
            }
        }
    }
    // Requests that may share a varying or load, or elide a move, need no unit.
    EXPECT_EQ(0u, _essl_vorak3_request_units(PSEUDO_LOAD, ESSL_FALSE));
    EXPECT_EQ(0u, _essl_vorak3_request_units(VK3_SC_VAR | VK3_SC_ADD4, ESSL_TRUE));
    EXPECT_EQ(0u, _essl_vorak3_request_units(VK3_SC_PSEUDO_REGISTER_MOVE, ESSL_TRUE));
}

// A block's words as the scheduler makes them, indexed by cycle.
class PpWordSearchTest : public PpConstantsTest {
protected:
    void SetUp() override
    {
        PpConstantsTest::SetUp();
        sctx.pool = &pool;
        sctx.desc = desc;
        sctx.earliest_cycle = 1;
        sctx.word_at_cycle_capacity = 4;
        sctx.word_at_cycle = static_cast<vk3_instruction_word **>(
            _essl_mempool_alloc(&pool, sctx.word_at_cycle_capacity * sizeof(vk3_instruction_word *)));
        sctx.unit_taken_until = static_cast<unsigned short *>(_essl_mempool_alloc(
            &pool, sctx.word_at_cycle_capacity * VK3_N_INDEXED_UNITS * sizeof(unsigned short)));
        ASSERT_NE(nullptr, sctx.unit_taken_until);
        n = _essl_new_binary_expression(&pool, nullptr, EXPR_OP_ADD, nullptr);
        n->hdr.type = fvec(4);
        ex = _essl_create_extra_info(&pool, n);
    }
    vk3_instruction_word *add(vk3_schedule_classes used)
    {
        vk3_instruction_word *w = add_word(&sctx);
        if (w == nullptr) return nullptr;
        if (sctx.latest_instruction_word == nullptr || sctx.latest_instruction_word->cycle > w->cycle)
            sctx.latest_instruction_word = w;
        w->used_slots = used;
        return w;
    }
    vk3_instruction_word *find(int use_cycle, vk3_schedule_classes request)
    {
        ex->earliest_use = ex->latest_use = 4 * use_cycle;
        vk3_schedule_classes mask = request;
        return _essl_vorak3_find_free_slots(&sctx, &mask, n, nullptr, nullptr, ESSL_TRUE);
    }
    vorak3_scheduler_context sctx{};
    node *n = nullptr;
    node_extra *ex = nullptr;
};

// The word found is the first from the use with room, and words whose units
// are all taken are jumped over, not walked: a block where every request for
// an adder fails (all words hold one, as when thousands of values are added
// up) costs work in proportion to its words.
TEST_F(PpWordSearchTest, SearchJumpsOverWordsWithoutAFreeUnit)
{
    const int n_words = 3000;
    for (int i = 1; i <= n_words; ++i) ASSERT_NE(nullptr, add(i % 7 == 0 ? VK3_SC_MUL4 : VK3_SC_ADD4 | VK3_SC_MUL4));
    for (int use : {1, 7, 8, 1000, 2994, 2995}) {
        SCOPED_TRACE(use);
        const int want = (use + 6) / 7 * 7;
        vk3_instruction_word *w = find(use, VK3_SC_ADD_UNIT);
        if (want > n_words) {
            EXPECT_EQ(nullptr, w);
        } else {
            ASSERT_NE(nullptr, w);
            EXPECT_EQ(want, w->cycle);
        }
        // A move may also take the lookup unit, which a first-stage reader
        // blocks in its own word.
        w = find(use, VK3_SC_MOVE);
        ASSERT_NE(nullptr, w);
        EXPECT_EQ(use % 7 == 0 ? use : use + 1, w->cycle);
    }
    for (int i = 7; i <= n_words; i += 7) sctx.word_at_cycle[i]->used_slots |= VK3_SC_ADD4;
    const unsigned long long before = sctx.n_words_visited;
    for (int i = 0; i < n_words; ++i) {
        ASSERT_EQ(nullptr, find(1 + i / 2, VK3_SC_ADD_UNIT));
        ASSERT_NE(nullptr, add(VK3_SC_ADD4));
    }
    EXPECT_LE(sctx.n_words_visited - before, 4ull * n_words);
}

}  // namespace
}  // namespace pp_test
