// Unit resolution: an abstract request (an adder, a move, ...) becomes the
// first free unit of a fixed preference order, varying and load instructions
// already in a word are shared, and a move out of a pseudo register is elided
// when its reader sits in the same word. Embedded constants: values are placed
// in the first block that can take all of them, sharing bit-identical entries
// that came from constant nodes. A trial (no result pointers) leaves the
// committed entry counts unchanged.
#include "vorak3/vorak3_slot_allocation.h"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "backend/abstract_scheduler.h"
#include "common/work_counters.h"
#include "vorak3/vorak3_scheduler.h"

namespace essl {

namespace {

// Compares bit patterns, not numeric values: 0.0 and -0.0 count as different, while two NaNs with
// the same bits count as equal. Constant sharing depends on this, since a numeric comparison would
// let a request for -0.0 land on an entry holding 0.0.
bool float_equals(float a, float b)
{
    u32 x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// Bits 18 to 26. At most one may be set in a request, and none may be left once units have been
// chosen.
constexpr vk3_schedule_classes ABSTRACT_BITS = (1u << 27) - (1u << 18);
// Both pairs contain the shared bit, so taking either the lookup unit or the store unit this way
// makes the other pair unavailable in the same word.
constexpr vk3_schedule_classes LUT_PAIR = VK3_SC_LUT | VK3_SC_LUT_STORE_SHARED;
constexpr vk3_schedule_classes STORE_PAIR = VK3_SC_STORE | VK3_SC_LUT_STORE_SHARED;

// Width-specific forms of the abstract requests.
enum vk3_internal_schedule_classes : unsigned {
    // Nothing left for the scalar and move cases to pick: either the request is fully concrete, or
    // it carries one of the two vector classes that the default case resolves.
    VK3_ISC_NONE = 0,
    VK3_ISC_ADD_OR_MUL_SCALAR = 0x1,
    VK3_ISC_MUL_SCALAR = 0x2,
    VK3_ISC_PLAIN_MUL_SCALAR = 0x4,
    VK3_ISC_ADD_SCALAR = 0x8,
    VK3_ISC_MOVE_SCALAR = 0x10,
    VK3_ISC_MOVE_VECTOR = 0x20,
    VK3_ISC_MOVE_WITH_MODIFIERS_SCALAR = 0x40,
    VK3_ISC_MOVE_WITH_MODIFIERS_VECTOR = 0x80,
    VK3_ISC_PSEUDO_MOVE_SCALAR = 0x100,
    VK3_ISC_PSEUDO_MOVE_VECTOR = 0x200
};

// With several bits in `units`, all of them must be free; a pair with one half taken is not free.
bool is_free(vk3_schedule_classes used, vk3_schedule_classes units) { return (used & units) == 0; }

// The LUT unit moves a value by multiplying it with 1.0, which must fit the
// word's constants; the fit is committed.
bool lut_pair_with_one_free(vk3_instruction_word *word, vk3_schedule_classes used)
{
    if (!is_free(used, LUT_PAIR)) return false;
    const float one = 1.0f;
    swizzle_pattern swz;
    int reg;
    // Passing both result pointers is what makes the fit permanent. Callers therefore try this
    // last, after the arithmetic units, and take the pair whenever it succeeds, so the 1.0 is not
    // committed for a unit that then goes unused.
    return _essl_vorak3_fit_float_constants(word, &one, 1, ESSL_TRUE, &swz, &reg) != 0;
}

// The first free unit of `order` (0 ends it); 0 when none is free.
vk3_schedule_classes first_free(vk3_schedule_classes used, std::initializer_list<vk3_schedule_classes> order)
{
    for (vk3_schedule_classes u : order)
        if (is_free(used, u)) return u;
    // Zero doubles as the failure value, which works because no unit has an empty mask.
    return 0;
}

bool is_shareable_opcode(vk3_opcode op)
{
    switch (op) {
    case VK3_VAR:
    case VK3_POS:
    case VK3_POINT:
    case VK3_MISC_VAL:
    case VK3_LD_UNIFORM:
    case VK3_LD_STACK:
    case VK3_LD_REL:
        return true;
    default:
        return false;
    }
}

// Whether the value of `a` is what `instr` already computes.
bool can_be_replaced_by(node *a, const vk3_instruction *instr)
{
    // `a` may be null when the request has no load operation; the answer is then false and nothing
    // is shared.
    if (instr == nullptr || !is_shareable_opcode(instr->opcode)) return false;
    node *b = instr->instr_node;
    if (a == nullptr || b == nullptr) return false;
    node_extra *ax = _essl_get_extra_info(a);
    node_extra *bx = _essl_get_extra_info(b);
    assert(ax != nullptr && "(a)->expr.info != 0");
    assert(bx != nullptr && "(b)->expr.info != 0");
    if (ax == nullptr || bx == nullptr) return false;
    // Identity settles the question before the structural checks, so the same node matches even if
    // it is not a coalescing candidate.
    if (a == b) return true;
    if (a->hdr.kind != b->hdr.kind) return false;
    const node_kind k = static_cast<node_kind>(a->hdr.kind);
    if ((k == EXPR_KIND_UNARY || k == EXPR_KIND_BINARY || k == EXPR_KIND_BUILTIN_FUNCTION_CALL) &&
        a->expr.operation != b->expr.operation)
        return false;
    const unsigned n = _essl_node_get_n_children(a);
    if (n != _essl_node_get_n_children(b)) return false;
    // Children are compared by pointer, so two separate subtrees that compute the same value do
    // not match.
    for (unsigned i = 0; i < n; ++i)
        if (_essl_node_get_child(a, i) != _essl_node_get_child(b, i)) return false;
    if (!_essl_vorak3_output_modifiers_can_be_coalesced(&ax->u.vk3_modifiers, &bx->u.vk3_modifiers)) return false;
    if (!_essl_vorak3_is_coalescing_candidate(a)) return false;
    // For a load, equal children are not enough: the address symbols and the constant offset must
    // agree too, or two loads from different places would be merged.
    if (k != EXPR_KIND_LOAD) return true;
    return _essl_address_symbol_lists_equal(ax->address_symbols, bx->address_symbols) &&
           ax->address_offset == bx->address_offset;
}

bool is_pseudo_mov(const vk3_instruction *i, int reg)
{
    // A null argument node together with a register index marks an operand read straight from a
    // register, which is how a move out of a pseudo register appears.
    return i != nullptr && i->opcode == VK3_MOV && i->args[0].arg == nullptr && i->args[0].reg_index == reg;
}

// Whether the word moves the pseudo register into a work register in a unit whose result a reader
// in this word can still take: one outside `unavailable`, the units at the reader's stage and later
// (a slot's instruction carries its unit as its schedule class).
bool word_has_mov_for_pseudo_register(const vk3_instruction_word *w, int reg, vk3_schedule_classes unavailable)
{
    for (const vk3_instruction *i : {w->mul4, w->mul1, w->add4, w->add1, w->lut, w->store}) {
        if (is_pseudo_mov(i, reg) && (i->schedule_class & unavailable) == 0) return true;
    }
    return false;
}

// Cycle of a sub-cycle, rounding towards minus infinity.
int cycle_of(int subcycle) { return subcycle >= 0 ? subcycle / 4 : -((-subcycle + 3) / 4); }

}  // namespace

// Units a reader at `stage` cannot take a result from within its own word. Stages are numbered
// backwards, so 3 is the first to execute: a reader there blocks bits 0 to 9 (0x3ff), while one at
// stage 0 blocks only bits 7 to 9 (0x380).
vk3_schedule_classes subcycle_use_mask(int stage)
{
    switch (stage) {
    case 0:
        return 0x380;
    case 1:
        return 0x3e0;
    case 2:
        return 0x3f8;
    case 3:
        return 0x3ff;
    default:
        assert(0);
        return 0;
    }
}

// Returns the resolved units and flags, or 0 when the word cannot take the request. It does not
// mark the units as used in the word, but a move placed in the lookup unit may already have added
// 1.0 to the word's constants.
vk3_schedule_classes _essl_vorak3_allocate_slots(vk3_instruction_word *word, vk3_schedule_classes wanted,
                                                 vk3_schedule_classes used,
                                                 vk3_schedule_classes subcycles_unavailable_mask, node *load_op,
                                                 int same_cycle, essl_bool is_vector)
{
    // Units too late for the reader are treated as taken, so the unit choices below need no
    // separate stage test.
    used |= subcycles_unavailable_mask;
    vk3_schedule_classes slots = wanted;
    const vk3_schedule_classes abstract = slots & ABSTRACT_BITS;
    // A power-of-two test: clearing the lowest set bit must leave nothing, so zero or one abstract
    // class passes.
    assert((abstract & (abstract - 1)) == 0);

    // Instructions that need derivatives and those that forbid them cannot share a word, whatever
    // units are free.
    if (((slots & VK3_SC_DERIVATIVE) && (used & VK3_SC_NO_DERIVATIVE)) ||
        ((slots & VK3_SC_NO_DERIVATIVE) && (used & VK3_SC_DERIVATIVE)))
        return 0;

    unsigned internal = VK3_ISC_NONE;
    // The two vector classes skip this translation and stay in `slots` for the default case
    // further down. A vector request for an adder or multiplier is turned into one of them here
    // and takes the same path.
    if (abstract != 0 && abstract != VK3_SC_VECTOR_ADD_OR_MUL && abstract != VK3_SC_VECTOR_BY_SCALAR_MUL) {
        slots &= ~abstract;
        switch (abstract) {
        case VK3_SC_ADD_OR_MUL:
            if (is_vector)
                slots |= VK3_SC_VECTOR_ADD_OR_MUL;
            else
                internal = VK3_ISC_ADD_OR_MUL_SCALAR;
            break;
        case VK3_SC_MUL_UNIT:
            if (is_vector)
                slots |= VK3_SC_MUL4;
            else
                internal = VK3_ISC_MUL_SCALAR;
            break;
        case VK3_SC_PLAIN_MUL:
            if (is_vector)
                slots |= VK3_SC_MUL4;
            else
                internal = VK3_ISC_PLAIN_MUL_SCALAR;
            break;
        case VK3_SC_ADD_UNIT:
            if (is_vector)
                slots |= VK3_SC_ADD4;
            else
                internal = VK3_ISC_ADD_SCALAR;
            break;
        case VK3_SC_MOVE:
            internal = is_vector ? VK3_ISC_MOVE_VECTOR : VK3_ISC_MOVE_SCALAR;
            break;
        case VK3_SC_MOVE_WITH_MODIFIERS:
            internal = is_vector ? VK3_ISC_MOVE_WITH_MODIFIERS_VECTOR : VK3_ISC_MOVE_WITH_MODIFIERS_SCALAR;
            break;
        case VK3_SC_PSEUDO_REGISTER_MOVE:
            internal = is_vector ? VK3_ISC_PSEUDO_MOVE_VECTOR : VK3_ISC_PSEUDO_MOVE_SCALAR;
            break;
        default:
            assert(0);
            return 0;
        }
    }
    const bool pseudo_move = internal == VK3_ISC_PSEUDO_MOVE_SCALAR || internal == VK3_ISC_PSEUDO_MOVE_VECTOR;

    // Swapping the unit bit for the reuse flag has to happen before the conflict test, which would
    // otherwise reject the word because its varying unit is taken. The check uses the stage mask
    // rather than `used`, since `used` normally contains the very unit to be shared.
    if ((slots & VK3_SC_VAR) && word->var != nullptr && !(subcycles_unavailable_mask & VK3_SC_VAR) &&
        can_be_replaced_by(load_op, word->var))
        slots = (slots & ~VK3_SC_VAR) | VK3_SC_REUSE_VAR;
    if ((slots & VK3_SC_LOAD) && word->load != nullptr && !(subcycles_unavailable_mask & VK3_SC_LOAD) &&
        can_be_replaced_by(load_op, word->load)) {
        slots = (slots & ~VK3_SC_LOAD) | VK3_SC_REUSE_LOAD;
        // The word already copies the load result to a work register early enough for the reader,
        // so a second move is dropped and no unit is picked. When all readers are in this word,
        // the switch below elides the move instead.
        if (!same_cycle && pseudo_move &&
            word_has_mov_for_pseudo_register(word, VK3_REG_LOAD_RESULT, subcycles_unavailable_mask)) {
            slots |= VK3_SC_ELIDED_MOVE;
            internal = VK3_ISC_NONE;
        }
    }

    // Covers the concrete units, including a MUL4 or ADD4 substituted for a vector request above;
    // units picked in the switch are checked as they are picked.
    if (slots & used & VK3_SC_ALL_RESOURCES) return 0;

    vk3_schedule_classes unit = 0;
    switch (internal) {
    case VK3_ISC_PSEUDO_MOVE_SCALAR:
    case VK3_ISC_PSEUDO_MOVE_VECTOR:
        // Readers in the same word can read the pseudo register directly, so the move costs no
        // unit.
        if (same_cycle) {
            slots |= VK3_SC_ELIDED_MOVE;
            break;
        }
        slots |= VK3_SC_PSEUDO_MOVE;
        unit = first_free(used, {VK3_SC_ADD4, VK3_SC_MUL4});
        if (internal == VK3_ISC_PSEUDO_MOVE_SCALAR) {
            // Scalar moves replace the vector choice made just above: the narrow units are tried
            // first, and the store pair becomes a further option before the lookup pair.
            unit = first_free(used, {VK3_SC_ADD1, VK3_SC_MUL1, VK3_SC_ADD4, VK3_SC_MUL4});
            if (unit == 0 && is_free(used, STORE_PAIR)) unit = STORE_PAIR;
        }
        if (unit == 0 && lut_pair_with_one_free(word, used)) unit = LUT_PAIR;
        if (unit == 0) return 0;
        slots |= unit;
        break;
    case VK3_ISC_ADD_OR_MUL_SCALAR:
    case VK3_ISC_MOVE_WITH_MODIFIERS_SCALAR:
        unit = first_free(used, {VK3_SC_ADD1, VK3_SC_MUL1, VK3_SC_ADD4, VK3_SC_MUL4});
        if (unit == 0) return 0;
        slots |= unit;
        break;
    case VK3_ISC_MUL_SCALAR:
        unit = first_free(used, {VK3_SC_MUL1, VK3_SC_MUL4});
        if (unit == 0) return 0;
        slots |= unit;
        break;
    case VK3_ISC_PLAIN_MUL_SCALAR:
        // The lookup pair multiplies the two operands itself here, so unlike a move it needs no
        // 1.0 among the constants.
        unit = first_free(used, {VK3_SC_MUL1, LUT_PAIR, VK3_SC_MUL4});
        if (unit == 0) return 0;
        slots |= unit;
        break;
    case VK3_ISC_ADD_SCALAR:
        unit = first_free(used, {VK3_SC_ADD1, VK3_SC_ADD4});
        if (unit == 0) return 0;
        slots |= unit;
        break;
    case VK3_ISC_MOVE_SCALAR:
    case VK3_ISC_MOVE_VECTOR:
        unit = internal == VK3_ISC_MOVE_SCALAR ? first_free(used, {VK3_SC_ADD1, VK3_SC_MUL1, VK3_SC_ADD4, VK3_SC_MUL4})
                                               : first_free(used, {VK3_SC_ADD4, VK3_SC_MUL4});
        if (unit == 0 && lut_pair_with_one_free(word, used)) unit = LUT_PAIR;
        if (unit == 0) return 0;
        slots |= unit;
        break;
    case VK3_ISC_MOVE_WITH_MODIFIERS_VECTOR:
        unit = first_free(used, {VK3_SC_ADD4, VK3_SC_MUL4});
        if (unit == 0) return 0;
        slots |= unit;
        break;
    default:
        if (slots & VK3_SC_VECTOR_ADD_OR_MUL) {
            unit = first_free(used, {VK3_SC_ADD4, VK3_SC_MUL4});
            if (unit == 0) return 0;
            slots = (slots & ~VK3_SC_VECTOR_ADD_OR_MUL) | unit;
        } else if (slots & VK3_SC_VECTOR_BY_SCALAR_MUL) {
            unit = first_free(used, {LUT_PAIR, VK3_SC_MUL4});
            if (unit == 0) return 0;
            slots = (slots & ~VK3_SC_VECTOR_BY_SCALAR_MUL) | unit;
        }
        break;
    }
#ifndef NDEBUG
    // Every abstract class has been resolved to concrete units.
    constexpr vk3_schedule_classes RESOLVED_BITS = ((1u << 11) - (1u << 0)) | ((1u << 18) - (1u << 12));
    // Allows bits 0 to 10 and 12 to 17. An abstract bit left over, from 18 up, would trip this.
    assert((slots & ~RESOLVED_BITS) == 0);
#endif
    return slots;
}

// Gives the finder a set of units of which at least one must be free, or 0 when no such shortcut
// is valid. The set must cover every unit the allocator could choose for the request; leaving one
// out would make the search skip words that could take it.
vk3_schedule_classes _essl_vorak3_request_units(vk3_schedule_classes wanted, essl_bool is_vector)
{
    // A taken varying or load unit may still be shared, so a word cannot be ruled out by looking
    // at free units alone.
    if (wanted & (VK3_SC_VAR | VK3_SC_LOAD)) return 0;
    const vk3_schedule_classes concrete = wanted & VK3_SC_ALL_RESOURCES;
    // Every unit a request names must be free; one of them is enough to test,
    // an indexed one where there is one.
    if (concrete != 0) {
        const vk3_schedule_classes indexed = concrete & VK3_SC_INDEXED_UNITS;
        const vk3_schedule_classes from = indexed != 0 ? indexed : concrete;
        // Isolates the lowest set bit: 0xC gives 0x4.
        return from & (0u - from);
    }
    const vk3_schedule_classes add_or_mul4 = VK3_SC_ADD4 | VK3_SC_MUL4;
    const vk3_schedule_classes any_arith = add_or_mul4 | VK3_SC_ADD1 | VK3_SC_MUL1;
    // A lookup-unit pair needs the lookup unit.
    switch (wanted & ABSTRACT_BITS) {
    case VK3_SC_VECTOR_ADD_OR_MUL:
        return add_or_mul4;
    case VK3_SC_VECTOR_BY_SCALAR_MUL:
        return VK3_SC_LUT | VK3_SC_MUL4;
    case VK3_SC_ADD_OR_MUL:
        return is_vector ? add_or_mul4 : any_arith;
    case VK3_SC_MUL_UNIT:
        return is_vector ? VK3_SC_MUL4 : VK3_SC_MUL1 | VK3_SC_MUL4;
    case VK3_SC_PLAIN_MUL:
        return is_vector ? VK3_SC_MUL4 : VK3_SC_MUL1 | VK3_SC_LUT | VK3_SC_MUL4;
    case VK3_SC_ADD_UNIT:
        return is_vector ? VK3_SC_ADD4 : VK3_SC_ADD1 | VK3_SC_ADD4;
    case VK3_SC_MOVE:
        return (is_vector ? add_or_mul4 : any_arith) | VK3_SC_LUT;
    case VK3_SC_MOVE_WITH_MODIFIERS:
        return is_vector ? add_or_mul4 : any_arith;
    default:
        // Pseudo register moves end up here: they may be elided and need no free unit, so every
        // word has to be examined.
        return 0;
    }
}

namespace {

// The lowest cycle from `cycle` on whose word has `unit` free; one past the
// newest word when none has. Follows and then shortens the recorded runs of
// words with the unit taken.
int next_cycle_with_unit_free(vorak3_scheduler_context *ctx, int unit, int cycle, int top)
{
    // The table has one row per cycle and one column per indexed unit; this points at the column
    // for `unit`. An entry greater than its own cycle c says the unit is taken from c up to, but
    // not including, that entry. Any other value says nothing, and the word itself is checked.
    // Recorded runs are trusted without another look, so a unit must not become free again while
    // its entries stand.
    unsigned short *const until = ctx->unit_taken_until + (unit - VK3_FIRST_INDEXED_UNIT);
    const vk3_schedule_classes bit = 1u << unit;
    int c = cycle;
    while (c <= top) {
        const int next = until[c * VK3_N_INDEXED_UNITS];
        if (next > c) {
            c = next;
        } else if (ctx->word_at_cycle[c]->used_slots & bit) {
            until[c * VK3_N_INDEXED_UNITS] = static_cast<unsigned short>(c + 1);
            c += 1;
        } else {
            break;
        }
    }
    // Points every entry visited straight at the result. If cycles 3, 4 and 5 are taken and 6 is
    // free, the first walk records 4, 5 and 6, and this loop rewrites all three to 6, so the next
    // search from 3 gets there in one step.
    for (int x = cycle; x < c;) {
        unsigned short &e = until[x * VK3_N_INDEXED_UNITS];
        const int next = e;
        e = static_cast<unsigned short>(c);
        x = next;
    }
    return c;
}

// The lowest cycle from `cycle` on whose word has one of `units` (indexed
// units) free.
int next_cycle_with_room(vorak3_scheduler_context *ctx, vk3_schedule_classes units, int cycle, int top)
{
    // Each unit is searched separately and the nearest hit wins. The start value means no room,
    // and also caps a search that begins beyond `top`.
    int best = top + 1;
    for (int u = VK3_FIRST_INDEXED_UNIT; u < VK3_FIRST_INDEXED_UNIT + VK3_N_INDEXED_UNITS; ++u)
        if (units & (1u << u)) {
            const int c = next_cycle_with_unit_free(ctx, u, cycle, top);
            if (c < best) best = c;
        }
    return best;
}

}  // namespace

// Searches from the latest word towards earlier ones, with cycle numbers rising on the way, and
// returns the first word that can take the request. On success `*maskp` is replaced by the
// resolved units; on failure it is untouched and the result is null. The units and `constant` are
// only tested here, so the caller still has to record both in the word.
vk3_instruction_word *_essl_vorak3_find_free_slots(vorak3_scheduler_context *ctx, vk3_schedule_classes *maskp,
                                                   node *n, node *constant, node *load_op, essl_bool is_vector)
{
    const int use = _essl_scheduler_get_earliest_use(n);
    const int use_cycle = cycle_of(use);
    const int latest_use_cycle = cycle_of(_essl_scheduler_get_latest_use(n));
    // Rounding towards minus infinity keeps the stage within 0 to 3 for negative sub-cycles as
    // well: -5 is cycle -2, stage 3.
    vk3_schedule_classes subcycle_mask = subcycle_use_mask(use - 4 * use_cycle);
    // A uniform-style load or a texture lookup with its varying is blocked
    // only by a reader in the first stage.
    const vk3_schedule_classes request = *maskp & ~(VK3_SC_DERIVATIVE | VK3_SC_NO_DERIVATIVE);
    // Of the four stage masks only 0x3ff has any of bits 0 to 2, so for stages 0 to 2 the mask
    // becomes empty.
    if (request == 0x4008004 || request == 0x4008003) subcycle_mask &= 0x7;
    // With the words indexed by cycle, only words with a free unit the request
    // needs are tried: the others cannot take it.
    const vk3_schedule_classes units = _essl_vorak3_request_units(*maskp, is_vector);
    // Jumping needs both tables and a request whose candidate units are all indexed; with an
    // unindexed unit among them, a word could have room that the table does not show.
    const bool jump = ctx->word_at_cycle != nullptr && ctx->unit_taken_until != nullptr && units != 0 &&
                      (units & ~VK3_SC_INDEXED_UNITS) == 0 && ctx->latest_instruction_word != nullptr;
    const int top = jump ? ctx->earliest_instruction_word->cycle : 0;
    vk3_instruction_word *w = ctx->latest_instruction_word;
    if (jump) {
        // Starts at the use cycle or at the latest word, whichever is higher, because words below
        // the use cycle execute after the reader.
        const int from = next_cycle_with_room(ctx, units, w->cycle > use_cycle ? w->cycle : use_cycle, top);
        w = from <= top ? ctx->word_at_cycle[from] : nullptr;
    }
    while (w != nullptr) {
        ESSL_COUNT_WORK(ctx->n_words_visited);
        const bool last = w == ctx->earliest_instruction_word;
        if (w->cycle >= use_cycle) {
            // Candidate words are never below the earliest use's cycle, so matching the latest
            // use's cycle means all the readers are in this word.
            int same_cycle = w->cycle == latest_use_cycle;
            if (w->branch != nullptr) {
                for (int i = 0; i < 3; ++i) {
                    if (w->branch->args[i].arg == n) {
                        // The branch reads no pseudo register: the move is needed.
                        same_cycle = 0;
                        // Bits 7 to 9 are the units blocked even for a reader at stage 0; their
                        // results come too late for the branch as well.
                        subcycle_mask |= 0x380;
                    }
                }
            }
            // A word that executes entirely before the reader has no stage limits. This must
            // follow the branch check, which may just have added some.
            if (w->cycle > use_cycle) subcycle_mask = 0;
            // A trial fit: null result pointers keep the word's entry counts as they were, even if
            // the units then turn out not to fit.
            if (constant == nullptr || _essl_vorak3_fit_constants(w, ctx->desc, constant, nullptr, nullptr)) {
                vk3_schedule_classes r =
                    _essl_vorak3_allocate_slots(w, *maskp, w->used_slots, w->cycle == use_cycle ? subcycle_mask : 0,
                                                load_op, same_cycle, is_vector);
                if (r != 0) {
                    *maskp = r;
                    return w;
                }
            }
        }
        if (last) break;
        if (jump) {
            const int next = next_cycle_with_room(ctx, units, w->cycle + 1, top);
            w = next <= top ? ctx->word_at_cycle[next] : nullptr;
        } else {
            w = w->predecessor;
        }
    }
    return nullptr;
}

// All the values must end up in one block, because the result is a single register plus a swizzle.
// With 3 entries in block 0 and two new values, the first would take index 3 and the second finds
// the block full, so the whole set is retried in block 1.
essl_bool _essl_vorak3_fit_float_constants(vk3_instruction_word *word, const float *vals, unsigned n_vals,
                                           essl_bool is_shareable, swizzle_pattern *res_swizzle, int *res_reg)
{
    assert(n_vals <= 4);
    for (unsigned k = 0; k < 2; ++k) {
        // Counts on a local copy. Entries written past the committed count are scratch until the
        // count is stored, which makes trials and half-finished fits harmless.
        unsigned n = word->n_embedded_entries[k];
        swizzle_pattern swz;
        for (signed char &c : swz.indices) c = -1;
        bool fits = true;
        for (unsigned j = 0; j < n_vals && fits; ++j) {
            bool found = false;
            if (is_shareable) {
                // The range includes entries added earlier in this same call, so repeated values
                // collapse: 1, 1, 0, 1 in an empty block uses two entries and gives swizzle 0, 0,
                // 1, 0.
                for (unsigned i = 0; i < n; ++i) {
                    if (word->is_embedded_constant_shareable[k][i] &&
                        float_equals(word->embedded_constants[k][i], vals[j])) {
                        swz.indices[j] = static_cast<signed char>(i);
                        found = true;
                        break;
                    }
                }
            }
            if (found) continue;
            if (n == 4) {
                fits = false;
                break;
            }
            word->embedded_constants[k][n] = vals[j];
            word->is_embedded_constant_shareable[k][n] = is_shareable;
            swz.indices[j] = static_cast<signed char>(n);
            ++n;
        }
        if (!fits) continue;
        // Both pointers are needed to commit; with just one of them the call is still a trial and
        // writes no result.
        if (res_swizzle != nullptr && res_reg != nullptr) {
            word->n_embedded_entries[k] = n;
            *res_reg = VK3_REG_CONSTANT0 + static_cast<int>(k);
            *res_swizzle = swz;
        }
        return ESSL_TRUE;
    }
    return ESSL_FALSE;
}

essl_bool _essl_vorak3_fit_constants(vk3_instruction_word *word, target_descriptor *desc, node *constant,
                                     swizzle_pattern *res_swizzle, int *res_reg)
{
    if (constant->hdr.kind == EXPR_KIND_CONSTANT) {
        assert(constant->hdr.type->basic_type != TYPE_MATRIX_OF);
        unsigned n = constant->hdr.type->u.basic.vec_size;
        assert(n <= 4);
        float vals[4] = {0, 0, 0, 0};
        // The extra bound keeps the array access in range when asserts are compiled out.
        for (unsigned i = 0; i < n && i < 4; ++i) vals[i] = desc->scalar_to_float(constant->expr.u.value[i]);
        return _essl_vorak3_fit_float_constants(word, vals, n < 4 ? n : 4, ESSL_TRUE, res_swizzle, res_reg);
    }
    // Any other node reserves a single entry holding zero. Being unshareable, it takes a fresh
    // entry even if a zero is present, and no later constant can be mapped onto it.
    const float zero = 0.0f;
    return _essl_vorak3_fit_float_constants(word, &zero, 1, ESSL_FALSE, res_swizzle, res_reg);
}

// Loads qualify by node kind, but a built-in call only for these three operations. Other nodes are
// shared only when they are the very same node.
essl_bool _essl_vorak3_is_coalescing_candidate(node *a)
{
    if (a->hdr.kind == EXPR_KIND_LOAD) return ESSL_TRUE;
    if (a->hdr.kind != EXPR_KIND_BUILTIN_FUNCTION_CALL) return ESSL_FALSE;
    expression_operator op = a->expr.operation;
    return op == EXPR_OP_FUN_VK3_POS || op == EXPR_OP_FUN_VK3_POINT || op == EXPR_OP_FUN_VK3_MISC_VAL;
}

}  // namespace essl
