// The slot search marks words in place and undoes a failing branch: a request
// that does not fit must leave every word of the block exactly as it was, and
// one that fits must leave the move count consistent with what it took. Random
// patterns are placed into words that fill up over the run, so that most
// requests fail deep in the search after several elements were marked.
#include <random>
#include <set>
#include <vector>

#include "gp_support.h"
#include "voragx/voragx_slot.h"

using namespace essl;

namespace gp_test {
namespace {

// Compares the state of words before and after a request. Snapshots keep node pointers, so they
// show which node holds a constant or a reservation, not merely how many there are.
class SlotUndoRandom : public GpTest {
protected:
    struct snapshot {
        voragx_schedule_classes used;
        int moves, reserved, n_consts;
        bool locked;
        voragx_opcode add[2], mul[2];
        node *consts[4];
        // The index of a reservation carries no meaning and may change on undo, but its node and
        // fulfilled flag must come back; a multiset compares just that, and still counts
        // duplicates.
        std::multiset<std::pair<node *, bool>> reservations;
        bool operator==(const snapshot &o) const
        {
            // Opcodes and constants are compared by position, unlike reservations: a constant that
            // came back at another index would count as a change.
            return used == o.used && moves == o.moves && reserved == o.reserved && n_consts == o.n_consts &&
                   locked == o.locked && add[0] == o.add[0] && add[1] == o.add[1] && mul[0] == o.mul[0] &&
                   mul[1] == o.mul[1] && consts[0] == o.consts[0] && consts[1] == o.consts[1] &&
                   consts[2] == o.consts[2] && consts[3] == o.consts[3] && reservations == o.reservations;
        }
    };
    static snapshot take(const voragx_instruction_word *w)
    {
        snapshot s{w->used_slots, w->n_moves_available, w->n_moves_reserved, w->n_embedded_constants,
                   w->embedded_constants_locked, {w->add_opcodes[0], w->add_opcodes[1]},
                   {w->mul_opcodes[0], w->mul_opcodes[1]},
                   {w->embedded_constants[0], w->embedded_constants[1], w->embedded_constants[2],
                    w->embedded_constants[3]},
                   {}};
        for (int k = 0; k < VORAGX_MAX_MOVES; ++k)
            if (w->reserved_moves[k] != nullptr) s.reservations.insert({w->reserved_moves[k], w->move_reservation_fulfilled[k]});
        return s;
    }

    node *value() { return _essl_new_node(&pool, EXPR_KIND_BINARY, 0); }
    static voragx_pattern_element directive(voragx_opcode op)
    {
        voragx_pattern_element e{};
        e.opcode = op;
        return e;
    }

    // The element points into outs, so outs must neither reallocate nor go away while the pattern
    // is in use; the caller reserves the room beforehand.
    voragx_pattern_element random_element(std::mt19937 &rng, std::vector<node *> &outs, const std::vector<node *> &reserved)
    {
        static const voragx_opcode ops[] = {
            VORAGX_ADD,    VORAGX_MIN,         VORAGX_SET_IF_BOTH, VORAGX_MUL,        VORAGX_MUL_EXPWRAP,
            VORAGX_MOV,    VORAGX_NEGATE,      VORAGX_MOV_MISC,    VORAGX_MOV_LUT,    VORAGX_RCP,
            VORAGX_CLAMP,  VORAGX_CONSTANT,    VORAGX_LOCKED_CONSTANT, VORAGX_RESERVE_MOV, VORAGX_SET_LOAD_ADDRESS,
            VORAGX_SET_STORE_ADDRESS, VORAGX_CSEL, VORAGX_MUL_ADD, VORAGX_STORE_OUTPUT_REG, VORAGX_JMP,
            VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD};
        voragx_pattern_element e{};
        e.opcode = ops[rng() % (sizeof ops / sizeof ops[0])];
        // Results are often values that already hold a reservation somewhere.
        node *n = !reserved.empty() && rng() % 3 == 0 ? reserved[rng() % reserved.size()] : value();
        if (e.opcode == VORAGX_CONSTANT) n = _essl_new_node(&pool, EXPR_KIND_CONSTANT, 0);
        outs.push_back(n);
        e.out = &outs.back();
        // Any of the four constant positions may be asked for, including ones already taken, which
        // gives the search a reason to refuse.
        if (e.opcode == VORAGX_LOCKED_CONSTANT) e.int_arg = static_cast<int>(rng() % 4);
        if (e.opcode == VORAGX_SET_LOAD_ADDRESS || e.opcode == VORAGX_SET_STORE_ADDRESS)
            e.int_arg = 1 + static_cast<int>(rng() % 3);
        return e;
    }
};

// Runs 60 rounds of 40 steps on six words that keep their marks through a round. About one step in
// four reserves a move; the others request a pattern of one to five elements.
TEST_F(SlotUndoRandom, FailedSearchesLeaveTheWordsAsTheyWere)
{
    const reservation_style styles[] = {VORAGX_RESERVATION_DELETE, VORAGX_RESERVATION_FULFILL};
    unsigned fitted = 0, refused = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        symbol *f = function("main", {6});
        std::vector<voragx_instruction_word *> words;
        for (unsigned k = 0; k < 6; ++k) words.push_back(word(f, 0, k));
        std::vector<node *> reserved;
        for (unsigned step = 0; step < 40; ++step) {
            voragx_instruction_word *w = words[rng() % words.size()];
            if (rng() % 4 == 0) {
                node *n = value();
                // Only granted reservations are remembered. A node stays in the list even after a
                // later request has served it, so it can be drawn again as a result.
                if (_essl_voragx_reserve_move(nullptr, desc, w, n)) reserved.push_back(n);
                continue;
            }
            std::vector<node *> outs;
            // At most five nodes go in, so this capacity keeps the pointers held by the pattern
            // elements valid.
            outs.reserve(16);
            std::vector<voragx_pattern_element> p;
            const unsigned n = 1 + rng() % 5;
            for (unsigned k = 0; k < n; ++k) {
                // The check on k keeps the directive from coming first, so the first element is
                // always tried in the chosen word itself.
                if (k > 0 && rng() % 5 == 0) p.push_back(directive(VORAGX_NEXT_CYCLE));
                p.push_back(random_element(rng, outs, reserved));
            }
            p.push_back(directive(VORAGX_FINISH));
            // All six words are recorded, not just the chosen one, because a pattern that spans
            // cycles also marks its neighbours.
            std::vector<snapshot> before;
            for (voragx_instruction_word *x : words) before.push_back(take(x));
            int slots[VORAGX_MAX_PATTERN_ENTRIES] = {};
            node *transfers[VORAGX_MAX_PATTERN_ENTRIES] = {};
            int address = -1;
            const bool ok = _essl_voragx_allocate_slots(nullptr, desc, w, -1, rng() % 3 == 0 ? ESSL_TRUE : ESSL_FALSE,
                                                        slots, transfers, styles[rng() % 2], VORAGX_PERFORM_CSE,
                                                        &address, p.data()) != ESSL_FALSE;
            for (size_t k = 0; k < words.size(); ++k) {
                const snapshot after = take(words[k]);
                if (!ok) {
                    EXPECT_TRUE(before[k] == after) << "seed " << seed << ", step " << step << ", word " << k;
                }
                // The bounds hold after a fit as well as after a refusal: a move charged twice
                // could push the count below 0, and one given back twice could push it above 5.
                EXPECT_GE(after.moves, 0) << "seed " << seed << ", step " << step << ", word " << k;
                EXPECT_LE(after.moves, 5) << "seed " << seed << ", step " << step << ", word " << k;
            }
            ok ? ++fitted : ++refused;
        }
    }
    // Both outcomes have to be frequent among the 2400 steps, otherwise the undo or the successful
    // path would hardly have been exercised.
    EXPECT_GT(fitted, 100u);
    EXPECT_GT(refused, 100u);
}

}  // namespace
}  // namespace gp_test
