/*
 * Checks the search that assigns the elements of an instruction pattern to the units, constants
 * and moves of instruction words. Each test builds a function with a block of a few words, sends
 * patterns through a fixture helper, and reads the answer from the helper's result arrays and from
 * the bookkeeping of the word itself. A request that fits leaves its marks in the word, so the
 * order of requests inside a test matters. The last two tests check general rules: a failed search
 * changes nothing, and the units named for a pattern are really required.
 */
#include <cstring>
#include <set>

#include "gp_support.h"
#include "voragx/voragx_slot.h"

using namespace essl;

namespace gp_test {
namespace {

// Requests of one test share the result members, so an expectation on slots, transfers or address
// has to follow directly after the request it is about.
class SlotTest : public GpTest {
protected:
    node *value() { return _essl_new_node(&pool, EXPR_KIND_BINARY, 0); }
    // The search compares loads by address, here one symbol plus an offset, both kept in the extra
    // info; the child is left unset.
    node *load(symbol *s, int offset)
    {
        node *n = _essl_new_node(&pool, EXPR_KIND_LOAD, 1);
        node_extra *x = _essl_create_extra_info(&pool, n);
        symbol_list *l = LIST_NEW(&pool, symbol_list);
        l->sym = s;
        x->address_symbols = l;
        x->address_offset = offset;
        return n;
    }
    voragx_pattern_element el(voragx_opcode op, node **out = nullptr, int int_arg = 0)
    {
        voragx_pattern_element e{};
        e.opcode = op;
        e.out = out;
        e.int_arg = int_arg;
        return e;
    }
    // Takes the pattern by value because it appends the closing FINISH, which the tests therefore
    // leave out.
    bool fit(voragx_instruction_word *w, std::vector<voragx_pattern_element> p,
             reservation_style style = VORAGX_RESERVATION_DELETE)
    {
        p.push_back(el(VORAGX_FINISH));
        return _essl_voragx_allocate_slots(nullptr, desc, w, -1, ESSL_FALSE, slots, transfers, style, VORAGX_PERFORM_CSE,
                                           &address, p.data());
    }
    // Entry 0 answers for the first pattern element: a mask of units for an operation, a position
    // from 0 to 3 for an embedded constant.
    int slots[VORAGX_MAX_PATTERN_ENTRIES] = {};
    node *transfers[VORAGX_MAX_PATTERN_ENTRIES] = {};
    int address = -1;
};

// The minimum leaves one move fewer than the addition, 3 against 4: it takes its own adder and
// also rules out a move in the other one. So the same move lands in the free adder of the first
// word but in a multiplier of the second.
TEST_F(SlotTest, AdderPairCostsMovesByWhatItDestroys)
{
    symbol *f = function("main", {2});
    voragx_instruction_word *w = word(f, 0, 0);
    node *a = value(), *m = value();
    ASSERT_TRUE(fit(w, {el(VORAGX_ADD, &a)}));
    EXPECT_EQ(static_cast<int>(VORAGX_SC_ADD1), slots[0]);
    EXPECT_EQ(4, w->n_moves_available);
    voragx_instruction_word *w2 = word(f, 0, 1);
    ASSERT_TRUE(fit(w2, {el(VORAGX_MIN, &m)}));
    EXPECT_EQ(3, w2->n_moves_available);
    // A move still fits beside the add under the shared opcode, not beside the min.
    node *mv = value();
    ASSERT_TRUE(fit(w, {el(VORAGX_MOV, &mv)}));
    EXPECT_EQ(static_cast<int>(VORAGX_SC_ADD0), slots[0]);
    ASSERT_TRUE(fit(w2, {el(VORAGX_MOV, &mv)}));
    EXPECT_EQ(static_cast<int>(VORAGX_SC_MUL1), slots[0]);
}

// Of three words, index 2 has none after it and index 1 has one, so both refuse; index 0 has two.
// The mask in the result names both multipliers, since the one operation occupies the pair.
TEST_F(SlotTest, MultiplyAddNeedsTwoWordsAfterIt)
{
    symbol *f = function("main", {3});
    node *r = value();
    EXPECT_FALSE(fit(word(f, 0, 2), {el(VORAGX_MUL_ADD, &r)}));
    EXPECT_FALSE(fit(word(f, 0, 1), {el(VORAGX_MUL_ADD, &r)}));
    EXPECT_TRUE(fit(word(f, 0, 0), {el(VORAGX_MUL_ADD, &r)}));
    EXPECT_EQ(static_cast<int>(VORAGX_SC_MUL0 | VORAGX_SC_MUL1), slots[0]);
}

// Four components make a vector: offsets 4 and 5 both lie in vector 1, offset 9 in vector 2. The
// load at 5 can therefore join the one at 4, and the load at 9 cannot.
TEST_F(SlotTest, LoadsShareAUnitReadingTheSameVector)
{
    symbol *f = function("main", {1});
    voragx_instruction_word *w = word(f, 0, 0);
    symbol *u = var("u", ADDRESS_SPACE_UNIFORM, 4);
    node *l0 = load(u, 4), *l1 = load(u, 5), *other = load(u, 9);
    // The load already in the unit is set up by hand with its node and offset, since that is what
    // a new load is compared with.
    voragx_instruction *i0 = put(w, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, 0);
    i0->instr_node = l0;
    i0->address_offset = 4;
    EXPECT_FALSE(fit(w, {el(VORAGX_LOAD_CONSTANT, &other)}));
    ASSERT_TRUE(fit(w, {el(VORAGX_LOAD_CONSTANT, &l1)}));
    EXPECT_EQ(static_cast<int>(VORAGX_SC_LOAD_CONST), slots[0]);
    // The same load again is reused, not placed.
    node *again = load(u, 4);
    ASSERT_TRUE(fit(w, {el(VORAGX_LOAD_CONSTANT, &again)}));
    EXPECT_EQ(l0, transfers[0]);
    // Embedded constants keep constant-register loads out of the unit.
    voragx_instruction_word *w2 = word(f, 0, 0);
    w2->n_embedded_constants = 1;
    EXPECT_FALSE(fit(w2, {el(VORAGX_LOAD_CONSTANT, &other)}));
}

// Locked constants ask for exact positions, here 0 and 1, while plain ones take what is free.
// After the locked pair c1 gets 2, c2 gets 3, and c3 finds all four taken. In the second word a
// plain constant comes first, and the locked pair is refused.
TEST_F(SlotTest, LockedAndPlainEmbeddedConstants)
{
    symbol *f = function("main", {2});
    voragx_instruction_word *w = word(f, 0, 0);
    node *lo = value(), *hi = value(), *c1 = value(), *c2 = value(), *c3 = value(), *out = value();
    ASSERT_TRUE(fit(w, {el(VORAGX_LOCKED_CONSTANT, &lo, 0), el(VORAGX_LOCKED_CONSTANT, &hi, 1), el(VORAGX_CLAMP, &out)}));
    EXPECT_TRUE(w->embedded_constants_locked);
    ASSERT_TRUE(fit(w, {el(VORAGX_CONSTANT, &c1)}));
    EXPECT_EQ(2, slots[0]);
    ASSERT_TRUE(fit(w, {el(VORAGX_CONSTANT, &c2)}));
    EXPECT_EQ(3, slots[0]);
    EXPECT_FALSE(fit(w, {el(VORAGX_CONSTANT, &c3)}));
    voragx_instruction_word *w2 = word(f, 0, 1);
    ASSERT_TRUE(fit(w2, {el(VORAGX_CONSTANT, &c1)}));
    EXPECT_FALSE(fit(w2, {el(VORAGX_LOCKED_CONSTANT, &lo, 0), el(VORAGX_LOCKED_CONSTANT, &hi, 1), el(VORAGX_CLAMP, &out)}));
}

// Reserving the same value twice costs one move, not two. When the value's own addition lands in
// the word, the deleted reservation gives its move back and the adder uses one, 4 + 1 - 1, so the
// count stays at 4.
TEST_F(SlotTest, MoveReservations)
{
    symbol *f = function("main", {1});
    voragx_instruction_word *w = word(f, 0, 0);
    node *v = value();
    ASSERT_TRUE(_essl_voragx_reserve_move(nullptr, desc, w, v));
    EXPECT_EQ(4, w->n_moves_available);
    ASSERT_TRUE(_essl_voragx_reserve_move(nullptr, desc, w, v));
    EXPECT_EQ(4, w->n_moves_available);
    EXPECT_EQ(1, w->n_moves_reserved);
    // Placing the value's producer here serves (deletes) the reservation.
    ASSERT_TRUE(fit(w, {el(VORAGX_ADD, &v)}));
    EXPECT_EQ(0, w->n_moves_reserved);
    EXPECT_EQ(4, w->n_moves_available);
}

TEST_F(SlotTest, AddressRegistersPairInLookupAndMisc)
{
    symbol *f = function("main", {3});
    voragx_instruction_word *w = word(f, 0, 0);
    node *i1 = value(), *i2 = value();
    ASSERT_TRUE(fit(w, {el(VORAGX_SET_LOAD_ADDRESS, &i1, 2)}));
    EXPECT_EQ(1, address);
    EXPECT_EQ(static_cast<int>(VORAGX_SC_LUT), slots[0]);
    // The chosen address register counts as taken in the word after the setter, but no longer in
    // the one after that.
    EXPECT_TRUE(word(f, 0, 1)->used_slots & VORAGX_SC_ADDRESS_1);
    EXPECT_FALSE(word(f, 0, 2)->used_slots & VORAGX_SC_ADDRESS_1);
    // The test supplies the instruction for the lookup unit, with its register number, so the
    // second setter meets a unit already in use and has to pair with it from the misc unit.
    voragx_instruction *lut = _essl_new_voragx_instruction(&pool, VORAGX_SC_LUT, VORAGX_SET_ADDRESS, 0);
    lut->address_reg = 1;
    w->u.real_slots.lut = lut;
    ASSERT_TRUE(fit(w, {el(VORAGX_SET_STORE_ADDRESS, &i2, 1)}));
    EXPECT_EQ(0, address);
    EXPECT_EQ(static_cast<int>(VORAGX_SC_MISC), slots[0]);
}

// A search that fails after placing earlier elements leaves the word as it was.
TEST_F(SlotTest, FailedAllocationLeavesTheWordUnchanged)
{
    // With two words, only one follows word 0, so the multiply-add cannot fit and the search is
    // certain to fail at its last element.
    symbol *f = function("main", {2});
    voragx_instruction_word *w = word(f, 0, 0);
    node *r1 = value(), *r2 = value(), *k = value(), *a = value(), *m = value(), *x = value();
    ASSERT_TRUE(_essl_voragx_reserve_move(nullptr, desc, w, r1));
    ASSERT_TRUE(_essl_voragx_reserve_move(nullptr, desc, w, r2));
    ASSERT_TRUE(fit(w, {el(VORAGX_CONSTANT, &k)}));
    // Copied after the reservations and the constant, so the undo has to restore a partly filled
    // word, not an empty one.
    voragx_instruction_word before = *w;
    // Serves r1's reservation, takes the adders, a multiplier and a constant, then fails on the multiply-add.
    EXPECT_FALSE(fit(w, {el(VORAGX_ADD, &r1), el(VORAGX_CONSTANT, &a), el(VORAGX_MUL, &m),
                         el(VORAGX_MUL_ADD, &x)}));
    EXPECT_EQ(before.used_slots, w->used_slots);
    EXPECT_EQ(before.n_moves_available, w->n_moves_available);
    EXPECT_EQ(before.n_moves_reserved, w->n_moves_reserved);
    EXPECT_EQ(before.n_embedded_constants, w->n_embedded_constants);
    EXPECT_EQ(0, std::memcmp(before.add_opcodes, w->add_opcodes, sizeof w->add_opcodes));
    EXPECT_EQ(0, std::memcmp(before.mul_opcodes, w->mul_opcodes, sizeof w->mul_opcodes));
    EXPECT_EQ(0, std::memcmp(&before.u, &w->u, sizeof w->u));
    // The index of a reservation may change when it is undone, so the reserved nodes are compared
    // as sets.
    std::set<node *> rb, ra;
    for (int i = 0; i < VORAGX_MAX_MOVES; ++i) {
        if (before.reserved_moves[i] != nullptr) rb.insert(before.reserved_moves[i]);
        if (w->reserved_moves[i] != nullptr) ra.insert(w->reserved_moves[i]);
    }
    EXPECT_EQ(rb, ra);
}

// The units a pattern is said to need are needed: with all of them taken in a
// word, whatever else is free there, the pattern does not fit. Only elements
// that cannot share or reuse what a word holds name units, and only those of
// the word's own cycle count.
TEST_F(SlotTest, PatternUnitsAreTakenOrTheWordCannotTakeThePattern)
{
    // Starting in the middle of five words leaves two on either side for patterns that reach into
    // neighbouring cycles.
    symbol *f = function("main", {5});
    node *r = value(), *a = value(), *b = value(), *k = _essl_new_node(&pool, EXPR_KIND_CONSTANT, 0);
    const voragx_pattern_element next = el(VORAGX_NEXT_CYCLE), extra = el(VORAGX_SCHEDULE_EXTRA);
    std::vector<std::vector<voragx_pattern_element>> patterns;
    for (int op = VORAGX_CONSTANT; op <= VORAGX_STORE_CONSTANT; ++op) {
        if (op == VORAGX_SCHEDULE_EXTRA || op == VORAGX_SET_ADDRESS) continue;
        const voragx_opcode o = static_cast<voragx_opcode>(op);
        patterns.push_back({el(o, o == VORAGX_CONSTANT || o == VORAGX_LOCKED_CONSTANT ? &k : &r, 1)});
    }
    // The scheduler's patterns that place more than one element.
    patterns.push_back({el(VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD, &k), el(VORAGX_CONSTANT, &k)});
    patterns.push_back({el(VORAGX_MUL_ADD, &r), next, el(VORAGX_RCP), el(VORAGX_MUL_EXPWRAP)});
    patterns.push_back({el(VORAGX_STORE_CONSTANT, &r), extra, el(VORAGX_STORE_SELECT_ADDRESS_REG),
                        el(VORAGX_SET_STORE_ADDRESS, nullptr, 1), el(VORAGX_RESERVE_MOV, &a), el(VORAGX_RESERVE_MOV, &b)});
    patterns.push_back({el(VORAGX_JMP_COND), el(VORAGX_MOV_MISC)});
    patterns.push_back({el(VORAGX_CLAMP, &r), el(VORAGX_LOCKED_CONSTANT, &a, 0), el(VORAGX_LOCKED_CONSTANT, &b, 1)});
    patterns.push_back({el(VORAGX_FIXED_TO_FLOAT, &r), next, el(VORAGX_RESERVE_MOV_MISC), next, el(VORAGX_MUL_ADD, &a)});
    patterns.push_back({el(VORAGX_OUTPUT_0, &r), next, el(VORAGX_ADD, &a)});

    // Untouched copies, put back before each trial, because a request that fits leaves marks, in
    // neighbouring words too if the pattern spans cycles.
    std::vector<voragx_instruction_word> fresh;
    for (unsigned i = 0; i < 5; ++i) fresh.push_back(*word(f, 0, i));
    voragx_instruction_word *w = word(f, 0, 2);
    std::set<voragx_opcode> unindexed;
    for (std::vector<voragx_pattern_element> &p : patterns) {
        p.push_back(el(VORAGX_FINISH));
        const voragx_schedule_classes units = _essl_voragx_pattern_units(p.data());
        EXPECT_EQ(0u, units & ~VORAGX_SC_INDEXED_UNITS);
        // Size 2 means one element plus the FINISH just added, so only single elements enter the
        // set compared at the end.
        if (units == 0 && p.size() == 2) unindexed.insert(p[0].opcode);
        if (units == 0) continue;
        unsigned fitted = 0;
        for (voragx_schedule_classes used = 0; used < 0x1000; ++used) {
            for (unsigned i = 0; i < 5; ++i) *word(f, 0, i) = fresh[i];
            w->used_slots = used;
            if (_essl_voragx_allocate_slots(nullptr, desc, w, -1, ESSL_FALSE, slots, transfers,
                                            VORAGX_RESERVATION_DELETE, VORAGX_PERFORM_CSE, &address, p.data())) {
                ++fitted;
                // If the units were 0b110, a fit at used 0b010 would be fine, as one of them was
                // still free; a fit at 0b110 would disprove the claim.
                EXPECT_NE(units, used & units) << "opcode " << p[0].opcode << ", used " << std::hex << used;
            }
        }
        // A pattern that never fits would pass the loop above without proving anything.
        EXPECT_GT(fitted, 0u) << "opcode " << p[0].opcode;
    }
    const std::set<voragx_opcode> may_share = {
        VORAGX_CONSTANT,   VORAGX_LOCKED_CONSTANT,   VORAGX_OUTPUT_0,          VORAGX_OUTPUT_1,
        VORAGX_RESERVE_MOV, VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD, VORAGX_SET_LOAD_ADDRESS, VORAGX_SET_STORE_ADDRESS,
        VORAGX_LOAD_INPUT_REG, VORAGX_LOAD_WORK_REG, VORAGX_LOAD_CONSTANT, VORAGX_LOAD_CONSTANT_INDEXED};
    EXPECT_EQ(may_share, unindexed);
}

}  // namespace
}  // namespace gp_test
