// GP slot allocation. The search works in place on the words and undoes every
// mark of a failing branch, so a failed request leaves the words as they were.
#include "voragx/voragx_slot.h"

#include <cstring>

namespace essl {
namespace {

// Fits an instruction pattern into a word and the words above it by depth-first search, and
// reports where its elements went. rec walks the pattern and hands an element to place, which
// tries the possible units in order of preference. The take_ helper for a unit marks the word and
// calls rec for the remaining elements, so a choice stands only when everything after it fits too.
// The branches share the words' used_slots, move counters, constants and reservations, plus the
// caller's slots, transfer_nodes and address. The entry points at the end start this search or
// check cheaply beforehand whether it could succeed.
typedef voragx_slot_context sctx;
typedef voragx_pattern_element elem;

bool rec(sctx *c, voragx_instruction_word *w, int eus, bool same_cycle, int i, const elem *rest);

// A cycle spans four subcycles: loads sit at 2, arithmetic at 1 and stores at 0, and a higher
// cycle is earlier in the program. The element must lie strictly above the use. With eus 21, word
// 5 gives 22 for a load, which fits, but 21 for arithmetic, which does not; arithmetic has to go
// up to word 6, at 25.
bool load_ok(const voragx_instruction_word *w, int eus) { return w->cycle * 4 + 2 > eus; }
bool arith_ok(const voragx_instruction_word *w, int eus) { return w->cycle * 4 + 1 > eus; }
bool store_ok(const voragx_instruction_word *w, int eus) { return w->cycle * 4 > eus; }

// Decides whether a value already computed in a word can stand in for another. Distinct nodes
// match only when they are of the same kind, have no operand that is not null and agree on
// operation, constant or address. Kinds without a rule here are treated as different, which costs
// a unit but cannot merge two values wrongly.
bool nodes_equal(const target_descriptor *desc, node *a, node *b)
{
    if (a == b) return true;
    if (a == nullptr || b == nullptr || a->hdr.kind != b->hdr.kind) return false;
    unsigned n = _essl_node_get_n_children(a);
    if (n != _essl_node_get_n_children(b)) return false;
    for (unsigned k = 0; k < n; ++k) {
        if (_essl_node_get_child(a, k) != nullptr || _essl_node_get_child(b, k) != nullptr) return false;
    }
    switch (a->hdr.kind) {
    case EXPR_KIND_BINARY:
    case EXPR_KIND_TERNARY:
    case EXPR_KIND_BUILTIN_FUNCTION_CALL: return a->expr.operation == b->expr.operation;
    case EXPR_KIND_CONSTANT: {
        // The bits are compared instead of using ==, so 0.0 and -0.0 stay distinct while two NaNs
        // with the same bits match. Element 0 alone is looked at.
        float fa = desc->scalar_to_float(a->expr.u.value[0]), fb = desc->scalar_to_float(b->expr.u.value[0]);
        return std::memcmp(&fa, &fb, sizeof fa) == 0;
    }
    case EXPR_KIND_LOAD: {
        node_extra *xa = _essl_get_extra_info(a), *xb = _essl_get_extra_info(b);
        return xa != nullptr && xb != nullptr && _essl_address_symbol_lists_equal(xa->address_symbols, xb->address_symbols) &&
               xa->address_offset == xb->address_offset;
    }
    default: return false;
    }
}

// The groups of instructions find_reuse may search. These are flags of their own, not the unit
// bits of used_slots.
enum reuse_units : unsigned { R_LOAD0 = 1, R_LOAD1 = 2, R_LC = 4, R_LUT = 8 };

// The node of the first of the n instructions of group whose node equals res (nodes_equal), or
// null. A node with an operand equals only itself, so res's operands are looked at once.
node *equal_node_in(const target_descriptor *desc, const voragx_instruction *const *group, int n, node *res)
{
    bool plain = true;
    for (unsigned k = 0; k < _essl_node_get_n_children(res) && plain; ++k) plain = _essl_node_get_child(res, k) == nullptr;
    for (int k = 0; k < n; ++k) {
        const voragx_instruction *in = group[k];
        if (in != nullptr && (in->instr_node == res || (plain && nodes_equal(desc, in->instr_node, res))))
            return in->instr_node;
    }
    return nullptr;
}

// The groups are searched in the order load0, load1, load_const, lut, and the first match wins.
// Only instructions already present in the word are seen: units that the running search has marked
// hold no instruction yet.
node *find_reuse(sctx *c, voragx_instruction_word *w, unsigned units, node *res)
{
    if (!c->cse_enabled || res == nullptr) return nullptr;
    voragx_real_slots &s = w->u.real_slots;
    voragx_instruction *const *groups[3] = {s.load0, s.load1, s.load_const};
    const unsigned bits[3] = {R_LOAD0, R_LOAD1, R_LC};
    for (int g = 0; g < 3; ++g) {
        if (!(units & bits[g])) continue;
        if (node *found = equal_node_in(c->desc, groups[g], 4, res)) return found;
    }
    if (units & R_LUT) return equal_node_in(c->desc, &s.lut, 1, res);
    return nullptr;
}

// The first reservation of a move for res in w that is not yet fulfilled, or -1.
int open_reservation(const voragx_instruction_word *w, const node *res)
{
    for (int k = 0; k < VORAGX_MAX_MOVES; ++k) {
        if (w->reserved_moves[k] == res && !w->move_reservation_fulfilled[k]) return k;
    }
    return -1;
}

// A reused element takes no unit, so slots[i] keeps the 0 that rec gave it and transfer_nodes[i]
// names the node to read instead. If the rest of the pattern fails after the reuse, the entry is
// cleared and the caller goes on to take a real unit.
bool try_reuse(sctx *c, voragx_instruction_word *w, int eus, bool same, int i, const elem *rest, unsigned units, node *res)
{
    node *found = find_reuse(c, w, units, res);
    if (found == nullptr) return false;
    c->transfer_nodes[i] = found;
    if (rec(c, w, eus, same, i + 1, rest + 1)) return true;
    c->transfer_nodes[i] = nullptr;
    return false;
}

// A plain unit: misc also spends one of the word's moves.
bool take_plain(sctx *c, voragx_instruction_word *w, int eus, bool same, int i, const elem *rest,
                voragx_schedule_classes bit)
{
    if (w->used_slots & bit) return false;
    if (bit == VORAGX_SC_MISC) {
        // The misc unit can itself hold a move, so any use of it lowers the count. With none
        // available, the remaining capacity is already promised to reservations and misc must be
        // left to them.
        if (w->n_moves_available <= 0) return false;
        w->n_moves_available = w->n_moves_available - 1;
    }
    w->used_slots |= bit;
    c->slots[i] = static_cast<int>(bit);
    if (rec(c, w, eus, same, i + 1, rest + 1)) return true;
    w->used_slots &= ~bit;
    if (bit == VORAGX_SC_MISC) w->n_moves_available = w->n_moves_available + 1;
    c->slots[i] = 0;
    return false;
}

// Tells whether op0 in add0 and op1 in add1 can share a word. VORAGX_SET_IF_BOTH is accepted in
// add0 alone, with add1 empty. Otherwise an empty slot goes with anything, equal opcodes go
// together, and a move can sit beside an add, but a move beside VORAGX_MIN is refused.
bool add_slot_match(voragx_opcode op0, voragx_opcode op1)
{
    if (op1 == VORAGX_SET_IF_BOTH) return false;
    if (op0 == VORAGX_NOP || op1 == VORAGX_NOP) return true;
    if (op0 == VORAGX_SET_IF_BOTH) return false;
    if (op0 == op1) return true;
    return (op0 == VORAGX_MOV && op1 == VORAGX_ADD) || (op0 == VORAGX_ADD && op1 == VORAGX_MOV);
}

// A move counts as a multiplication here, so the two mix freely. VORAGX_MUL_EXPWRAP is accepted in
// mul0 only, and the other slot must then be empty, a multiplication or a move.
bool mul_slot_match(voragx_opcode op0, voragx_opcode op1)
{
    if (op1 == VORAGX_MUL_EXPWRAP) return false;
    if (op0 == VORAGX_NOP || op1 == VORAGX_NOP) return true;
    if (op0 == VORAGX_MOV) op0 = VORAGX_MUL;
    if (op1 == VORAGX_MOV) op1 = VORAGX_MUL;
    return (op0 == VORAGX_MUL_EXPWRAP && op1 == VORAGX_MUL) || op0 == op1;
}

// One view of either the adders or the multipliers, so that take_pair serves both. ops points into
// the word: writing through a copied view changes the word itself. match expects the opcode of
// slot 0 first.
struct pair_view {
    voragx_opcode *ops;
    voragx_schedule_classes bits[2];
    bool (*match)(voragx_opcode, voragx_opcode);
};

pair_view add_pair(voragx_instruction_word *w) { return {w->add_opcodes, {VORAGX_SC_ADD0, VORAGX_SC_ADD1}, add_slot_match}; }
pair_view mul_pair(voragx_instruction_word *w) { return {w->mul_opcodes, {VORAGX_SC_MUL0, VORAGX_SC_MUL1}, mul_slot_match}; }

// Counts the slots of the pair that could still receive a move: 2 for an empty pair, 1 when add1
// holds VORAGX_ADD, 0 when it holds VORAGX_MIN. The take functions compare this count before and
// after a placement to find how many moves it costs.
int offer(const pair_view &p)
{
    return (p.ops[0] == VORAGX_NOP && p.match(VORAGX_MOV, p.ops[1]) ? 1 : 0) +
           (p.ops[1] == VORAGX_NOP && p.match(p.ops[0], VORAGX_MOV) ? 1 : 0);
}

bool slot_free(const voragx_instruction_word *w, const pair_view &p, int k)
{
    return p.ops[k] == VORAGX_NOP && !(w->used_slots & p.bits[k]);
}

// Inserts op into the pair: add1 (mul1) first, else add0 (mul0).
bool take_pair(sctx *c, voragx_instruction_word *w, int eus, bool same, int i, const elem *rest, pair_view p,
               voragx_opcode op)
{
    int k;
    // For VORAGX_SET_IF_BOTH and VORAGX_MUL_EXPWRAP the match fails here, which sends them to slot
    // 0. The choice is made once: when the rest of the pattern fails, the other slot is not tried.
    if (slot_free(w, p, 1) && p.match(p.ops[0], op)) {
        k = 1;
    } else if (slot_free(w, p, 0) && p.match(op, p.ops[1])) {
        k = 0;
    } else {
        return false;
    }
    int before = offer(p);
    p.ops[k] = op;
    // In an empty adder pair, VORAGX_ADD costs one move (2 to 1) and VORAGX_MIN costs two (2 to
    // 0), since no move may sit beside it. A second VORAGX_MIN then costs nothing. If the word
    // cannot spare the loss, the opcode is taken out again, because a move reserved earlier could
    // otherwise find no slot.
    int loss = before - offer(p);
    if (w->n_moves_available < loss) {
        p.ops[k] = VORAGX_NOP;
        return false;
    }
    w->n_moves_available = w->n_moves_available - loss;
    w->used_slots |= p.bits[k];
    c->slots[i] = static_cast<int>(p.bits[k]);
    if (rec(c, w, eus, same, i + 1, rest + 1)) return true;
    w->used_slots &= ~p.bits[k];
    p.ops[k] = VORAGX_NOP;
    w->n_moves_available = w->n_moves_available + loss;
    c->slots[i] = 0;
    return false;
}

bool take_both_muls(sctx *c, voragx_instruction_word *w, int eus, bool same, int i, const elem *rest, voragx_opcode op)
{
    pair_view p = mul_pair(w);
    if (!slot_free(w, p, 0) || !slot_free(w, p, 1)) return false;
    // Both slots are empty at this point, so the loss is 2: neither multiplier can hold a move
    // afterwards.
    int loss = offer(p);
    if (w->n_moves_available < loss) return false;
    p.ops[0] = p.ops[1] = op;
    w->n_moves_available = w->n_moves_available - loss;
    w->used_slots |= VORAGX_SC_MUL0 | VORAGX_SC_MUL1;
    c->slots[i] = static_cast<int>(VORAGX_SC_MUL0 | VORAGX_SC_MUL1);
    if (rec(c, w, eus, same, i + 1, rest + 1)) return true;
    w->used_slots &= ~(VORAGX_SC_MUL0 | VORAGX_SC_MUL1);
    p.ops[0] = p.ops[1] = VORAGX_NOP;
    w->n_moves_available = w->n_moves_available + loss;
    c->slots[i] = 0;
    return false;
}

bool take_stores(sctx *c, voragx_instruction_word *w, int eus, bool same, int i, const elem *rest)
{
    // A store claims both halves whatever it writes, so a word takes one store element, and
    // slots[i] carries both bits.
    const voragx_schedule_classes both = VORAGX_SC_STORE_XY | VORAGX_SC_STORE_ZW;
    if (w->used_slots & both) return false;
    w->used_slots |= both;
    c->slots[i] = static_cast<int>(both);
    if (rec(c, w, eus, same, i + 1, rest + 1)) return true;
    w->used_slots &= ~both;
    c->slots[i] = 0;
    return false;
}

bool constant_unit_blocked(const voragx_instruction_word *w)
{
    // The constant load unit serves either loads or embedded constants. A taken unit with no
    // embedded constant belongs to loads; one with constants stays open until four entries are
    // filled.
    return ((w->used_slots & VORAGX_SC_LOAD_CONST) && w->n_embedded_constants == 0) || w->n_embedded_constants == 4;
}

bool take_constant(sctx *c, voragx_instruction_word *w, int eus, bool same, int i, const elem *rest, node *res)
{
    if (constant_unit_blocked(w)) return false;
    // The whole mask is saved because earlier constants may already hold the unit. Clearing the
    // bit on failure would free it under them.
    voragx_schedule_classes old_used = w->used_slots;
    int n = w->n_embedded_constants;
    w->used_slots |= VORAGX_SC_LOAD_CONST;
    w->embedded_constants[n] = res;
    w->n_embedded_constants = n + 1;
    // For embedded constants slots[i] is the component, 0 to 3, not a unit bit. A 0 here is
    // therefore a valid position.
    c->slots[i] = n;
    if (rec(c, w, eus, same, i + 1, rest + 1)) return true;
    w->embedded_constants[n] = nullptr;
    w->n_embedded_constants = n;
    w->used_slots = old_used;
    c->slots[i] = 0;
    return false;
}

bool take_locked_constant(sctx *c, voragx_instruction_word *w, int eus, bool same, int i, const elem *rest, node *res)
{
    // A locked constant must land in the component the pattern names. That works only while the
    // filled entries end at or before it.
    int k = rest->int_arg;
    assert(k >= 0 && k < 4);
    if (constant_unit_blocked(w) || w->n_embedded_constants > k) return false;
    voragx_schedule_classes old_used = w->used_slots;
    bool old_locked = w->embedded_constants_locked;
    int n = w->n_embedded_constants;
    w->used_slots |= VORAGX_SC_LOAD_CONST;
    w->embedded_constants_locked = true;
    // Skipped components become null entries and still count as used. With n = 1 and k = 3,
    // entries 1 and 2 are null, entry 3 holds the constant and the count becomes 4, so the word
    // takes no further constant. A failure clears entries 1 to 3 and returns the count to 1.
    for (int j = n; j < k; ++j) w->embedded_constants[j] = nullptr;
    w->embedded_constants[k] = res;
    w->n_embedded_constants = k + 1;
    c->slots[i] = k;
    if (rec(c, w, eus, same, i + 1, rest + 1)) return true;
    for (int j = n; j <= k; ++j) w->embedded_constants[j] = nullptr;
    w->n_embedded_constants = n;
    w->embedded_constants_locked = old_locked;
    w->used_slots = old_used;
    c->slots[i] = 0;
    return false;
}

// Relies on the four address register bits being consecutive, starting at VORAGX_SC_ADDRESS_0.
voragx_schedule_classes address_bit(int r) { return VORAGX_SC_ADDRESS_0 << r; }

// The register must be free in n words, counted from w downwards through the successors. Running
// past the last word is a refusal, so mark_address can later mark the full span.
bool address_reservable(voragx_instruction_word *w, int r, int n)
{
    for (int k = 0; k < n; ++k, w = w->successor) {
        if (w == nullptr || (w->used_slots & address_bit(r))) return false;
    }
    return true;
}

void mark_address(voragx_instruction_word *w, int r, int n, bool set)
{
    for (int k = 0; k < n && w != nullptr; ++k, w = w->successor) {
        if (set) {
            w->used_slots |= address_bit(r);
        } else {
            w->used_slots &= ~address_bit(r);
        }
    }
}

// Register 0 is kept for store addresses; load addresses use 1 to 3.
bool address_acceptable(voragx_opcode op, int r) { return op == VORAGX_SET_STORE_ADDRESS ? r == 0 : r >= 1 && r <= 3; }

bool take_address(sctx *c, voragx_instruction_word *w, int eus, bool same, int i, const elem *rest)
{
    const voragx_opcode op = rest->opcode;
    // int_arg gives the number of words the register stays occupied. Zero or less means the word
    // of the address set alone.
    const int n = rest->int_arg > 0 ? rest->int_arg : 1;
    voragx_schedule_classes unit;
    int r = -1;
    if (!(w->used_slots & VORAGX_SC_LUT)) {
        // With the lookup unit free, the lowest acceptable register that is free over the whole
        // span is chosen. If there is none, the request fails without trying misc.
        for (int k = 0; k < 4 && r < 0; ++k) {
            if (address_acceptable(op, k) && address_reservable(w, k, n)) r = k;
        }
        unit = VORAGX_SC_LUT;
    } else {
        const voragx_instruction *lut = w->u.real_slots.lut;
        if ((w->used_slots & VORAGX_SC_MISC) || w->n_moves_available <= 0 || lut == nullptr ||
            lut->opcode != VORAGX_SET_ADDRESS || lut->address_reg < 0)
            return false;
        // A second address set goes into misc and must use the other register of the pair, 0 with
        // 1 or 2 with 3. If lut sets register 2, this one can only set 3; if lut sets register 1,
        // the partner is 0, which only a store address accepts.
        int partner = lut->address_reg ^ 1;
        if (address_acceptable(op, partner) && address_reservable(w, partner, n)) r = partner;
        unit = VORAGX_SC_MISC;
    }
    if (r < 0) return false;
    mark_address(w, r, n, true);
    w->used_slots |= unit;
    if (unit == VORAGX_SC_MISC) w->n_moves_available = w->n_moves_available - 1;
    // The caller has a single address result, so the previous value is put back when the rest of
    // the pattern fails.
    int old_address = *c->address;
    *c->address = r;
    c->slots[i] = static_cast<int>(unit);
    if (rec(c, w, eus, same, i + 1, rest + 1)) return true;
    *c->address = old_address;
    if (unit == VORAGX_SC_MISC) w->n_moves_available = w->n_moves_available + 1;
    w->used_slots &= ~unit;
    mark_address(w, r, n, false);
    c->slots[i] = 0;
    return false;
}

voragx_instruction **load_unit_slots(voragx_instruction_word *w, voragx_schedule_classes bit)
{
    return bit == VORAGX_SC_LOAD0 ? w->u.real_slots.load0
           : bit == VORAGX_SC_LOAD1 ? w->u.real_slots.load1
                                    : w->u.real_slots.load_const;
}

// Whether the load res may share a taken load unit holding comps: its component is free and all
// the unit's loads read the same vector through the same address register (*shared_reg).
bool shares_load_unit(const voragx_instruction *const *comps, node *res, int *shared_reg)
{
    node_extra *x = _essl_get_extra_info(res);
    if (x == nullptr) return false;
    // The low two bits of the offset select the component and the offset divided by 4 selects the
    // vector. Offsets 5 and 6 are components 1 and 2 of vector 1 and can share a unit; offset 8
    // starts vector 2 and cannot.
    const int comp = x->address_offset & 3;
    if (comps[comp] != nullptr) return false;
    *shared_reg = -1;
    bool any = false;
    for (int k = 0; k < 4; ++k) {
        const voragx_instruction *in = comps[k];
        if (in == nullptr) continue;
        // An embedded constant occupies the unit in a different way, and an instruction without a
        // node offers no address to compare, so both rule out sharing.
        if (in->opcode == VORAGX_CONSTANT || in->instr_node == nullptr) return false;
        node_extra *ix = _essl_get_extra_info(in->instr_node);
        if (ix == nullptr || !_essl_address_symbol_lists_equal(ix->address_symbols, x->address_symbols) ||
            ix->address_offset / 4 != x->address_offset / 4)
            return false;
        // The address operands are compared by pointer: the same node, or none on both sides. Two
        // separately computed indices are not taken as equal.
        node *ia = _essl_node_get_n_children(in->instr_node) > 0 ? _essl_node_get_child(in->instr_node, 0) : nullptr;
        node *ra = _essl_node_get_n_children(res) > 0 ? _essl_node_get_child(res, 0) : nullptr;
        if (ia != ra) return false;
        if (any && in->address_reg != *shared_reg) return false;
        *shared_reg = in->address_reg;
        any = true;
    }
    // A unit that is marked as taken but holds no instruction gives nothing to compare with, so it
    // is not shared.
    return any;
}

// A free load unit is taken; a taken one is shared when all its loads read the same vector.
bool take_load(sctx *c, voragx_instruction_word *w, int eus, bool same, int i, const elem *rest, node *res,
               voragx_schedule_classes bit)
{
    assert(res != nullptr && "loads need an out node");
    if (!(w->used_slots & bit)) {
        w->used_slots |= bit;
        c->slots[i] = static_cast<int>(bit);
        if (rec(c, w, eus, same, i + 1, rest + 1)) return true;
        w->used_slots &= ~bit;
        c->slots[i] = 0;
        return false;
    }
    int shared_reg = -1;
    if (!shares_load_unit(load_unit_slots(w, bit), res, &shared_reg)) return false;
    essl_bool old_override = c->no_address_needed_override;
    int old_address = *c->address;
    // The loads already there have set up the address, so a later address element of this pattern
    // must not claim another register; place reads this flag and skips it. The flag is put back on
    // success too, whereas the shared register stays in *address as the result.
    c->no_address_needed_override = ESSL_TRUE;
    *c->address = shared_reg;
    c->slots[i] = static_cast<int>(bit);
    bool ok = rec(c, w, eus, same, i + 1, rest + 1);
    c->no_address_needed_override = old_override;
    if (!ok) {
        *c->address = old_address;
        c->slots[i] = 0;
    }
    return ok;
}

bool take_reservation(sctx *c, voragx_instruction_word *w, int eus, bool same, int i, const elem *rest, node *res)
{
    // -1 tells the caller that nothing was reserved, as opposed to an entry number from 0 up. This
    // holds when there is no value or when the use is in the same word and reads it directly.
    c->slots[i] = -1;
    if ((rest->opcode == VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD && same) || res == nullptr)
        return rec(c, w, eus, same, i + 1, rest + 1);
    // A reservation promises a slot for a move without choosing it. Lowering n_moves_available
    // makes take_pair and take_plain refuse placements that would use up the last slot.
    if (w->n_moves_available < 1) return false;
    int e = -1;
    for (int k = 0; k < VORAGX_MAX_MOVES && e < 0; ++k) {
        if (w->reserved_moves[k] == nullptr) e = k;
    }
    assert(e >= 0 && "no free move reservation entry");
    if (e < 0) return false;
    w->reserved_moves[e] = res;
    w->move_reservation_fulfilled[e] = false;
    w->n_moves_reserved = w->n_moves_reserved + 1;
    w->n_moves_available = w->n_moves_available - 1;
    c->slots[i] = e;
    bool ok = rec(c, w, eus, same, i + 1, rest + 1);
    bool withdraw = !ok;
    // Whether the next element was met by reuse is known only after the recursion, so this check
    // has to come here. If the reused node already has a reservation in this word, a second one
    // for the same value would waste a move and is withdrawn.
    if (ok && i + 1 < VORAGX_MAX_PATTERN_ENTRIES && c->transfer_nodes[i + 1] != nullptr) {
        for (int k = 0; k < VORAGX_MAX_MOVES; ++k) {
            if (k != e && w->reserved_moves[k] == c->transfer_nodes[i + 1]) withdraw = true;
        }
    }
    if (withdraw) {
        w->reserved_moves[e] = nullptr;
        w->n_moves_reserved = w->n_moves_reserved - 1;
        w->n_moves_available = w->n_moves_available + 1;
        if (!ok) c->slots[i] = 0;
    }
    return ok;
}

// rec uses this to keep loads from consuming a move reservation, since they go into load units and
// not into slots that can hold a move.
bool is_load(voragx_opcode op)
{
    return op == VORAGX_LOAD_INPUT_REG || op == VORAGX_LOAD_WORK_REG || op == VORAGX_LOAD_CONSTANT ||
           op == VORAGX_LOAD_CONSTANT_INDEXED;
}

// Checks the timing of the element, then joins its candidate units with ||. Since a candidate
// succeeds only together with the rest of the pattern, moving to the next operand of || is the
// backtracking step. The order expresses preference: reuse comes before taking a new unit.
bool place(sctx *c, voragx_instruction_word *w, int eus, bool same, int i, const elem *rest, node *res)
{
    const voragx_opcode op = rest->opcode;
    switch (op) {
    case VORAGX_CONSTANT:
        if (!load_ok(w, eus)) return false;
        return try_reuse(c, w, eus, same, i, rest, R_LC, res) || take_constant(c, w, eus, same, i, rest, res);
    case VORAGX_LOCKED_CONSTANT:
        return load_ok(w, eus) && take_locked_constant(c, w, eus, same, i, rest, res);
    case VORAGX_OUTPUT_0:
    case VORAGX_OUTPUT_1:
        if (!arith_ok(w, eus)) return false;
        return try_reuse(c, w, eus, same, i, rest, R_LUT, res) || take_plain(c, w, eus, same, i, rest, VORAGX_SC_LUT);
    case VORAGX_NEGATE:
        if (!arith_ok(w, eus)) return false;
        // A negation is placed as a move, with the multipliers preferred and misc not offered. A
        // plain move prefers the adders and falls back to misc last.
        return take_pair(c, w, eus, same, i, rest, mul_pair(w), VORAGX_MOV) ||
               take_pair(c, w, eus, same, i, rest, add_pair(w), VORAGX_MOV);
    case VORAGX_MOV:
        if (!arith_ok(w, eus)) return false;
        return take_pair(c, w, eus, same, i, rest, add_pair(w), VORAGX_MOV) ||
               take_pair(c, w, eus, same, i, rest, mul_pair(w), VORAGX_MOV) ||
               take_plain(c, w, eus, same, i, rest, VORAGX_SC_MISC);
    case VORAGX_RESERVE_MOV:
    case VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD: return take_reservation(c, w, eus, same, i, rest, res);
    case VORAGX_MOV_MISC:
    case VORAGX_RESERVE_MOV_MISC:
    case VORAGX_EXP_FLOOR:
    case VORAGX_FLOOR_LOG:
    case VORAGX_DIV_EXP_FLOOR_LOG:
    case VORAGX_FLOAT_TO_FIXED:
    case VORAGX_FIXED_TO_FLOAT:
    case VORAGX_CLAMP:
    case VORAGX_FRAC_FIXED_TO_FLOAT: return arith_ok(w, eus) && take_plain(c, w, eus, same, i, rest, VORAGX_SC_MISC);
    case VORAGX_MOV_LUT:
    case VORAGX_RCC:
    case VORAGX_EX2:
    case VORAGX_LG2:
    case VORAGX_RSQ:
    case VORAGX_RCP:
    case VORAGX_LOG:
    case VORAGX_EXP: return arith_ok(w, eus) && take_plain(c, w, eus, same, i, rest, VORAGX_SC_LUT);
    case VORAGX_ADD:
    case VORAGX_FLOOR:
    case VORAGX_SIGN:
    case VORAGX_SET_IF_BOTH:
    case VORAGX_SGE:
    case VORAGX_SLT:
    case VORAGX_MIN:
    case VORAGX_MAX: return arith_ok(w, eus) && take_pair(c, w, eus, same, i, rest, add_pair(w), op);
    case VORAGX_MUL:
    case VORAGX_MUL_EXPWRAP: return arith_ok(w, eus) && take_pair(c, w, eus, same, i, rest, mul_pair(w), op);
    case VORAGX_MUL_ADD:
        // A multiply-add needs at least two words below this one, so it is refused in the last two
        // words.
        if (!arith_ok(w, eus) || w->successor == nullptr || w->successor->successor == nullptr) return false;
        return take_both_muls(c, w, eus, same, i, rest, op);
    case VORAGX_CSEL: return arith_ok(w, eus) && take_both_muls(c, w, eus, same, i, rest, op);
    case VORAGX_SET_LOAD_ADDRESS:
    case VORAGX_SET_STORE_ADDRESS:
        if (!arith_ok(w, eus)) return false;
        // The load shares a unit whose address is already set, so this element takes nothing and
        // its slot stays 0.
        if (c->no_address_needed_override) return rec(c, w, eus, same, i + 1, rest + 1);
        return take_address(c, w, eus, same, i, rest);
    case VORAGX_RET:
    case VORAGX_CALL:
    case VORAGX_JMP_COND_NOT_CONSTANT:
    case VORAGX_JMP_COND:
    case VORAGX_JMP:
    case VORAGX_CALL_COND:
    case VORAGX_LOOP_START:
    case VORAGX_REPEAT_START:
    case VORAGX_LOOP_END:
    case VORAGX_REPEAT_END:
    case VORAGX_STORE_SELECT_ADDRESS_REG:
        return store_ok(w, eus) && take_plain(c, w, eus, same, i, rest, VORAGX_SC_BRANCH);
    case VORAGX_LOAD_INPUT_REG:
        if (!load_ok(w, eus)) return false;
        return try_reuse(c, w, eus, same, i, rest, R_LOAD0, res) ||
               take_load(c, w, eus, same, i, rest, res, VORAGX_SC_LOAD0);
    case VORAGX_LOAD_WORK_REG:
        if (!load_ok(w, eus)) return false;
        // load1 is tried first, which leaves load0 open for input registers, as those can go
        // nowhere else.
        return try_reuse(c, w, eus, same, i, rest, R_LOAD0 | R_LOAD1, res) ||
               take_load(c, w, eus, same, i, rest, res, VORAGX_SC_LOAD1) ||
               take_load(c, w, eus, same, i, rest, res, VORAGX_SC_LOAD0);
    case VORAGX_LOAD_CONSTANT:
    case VORAGX_LOAD_CONSTANT_INDEXED:
        if (!load_ok(w, eus)) return false;
        // Embedded constants already own the unit, so a load from memory can only reuse an equal
        // one.
        if (w->n_embedded_constants > 0) return try_reuse(c, w, eus, same, i, rest, R_LC, res);
        return try_reuse(c, w, eus, same, i, rest, R_LC, res) ||
               take_load(c, w, eus, same, i, rest, res, VORAGX_SC_LOAD_CONST);
    case VORAGX_STORE_WORK_REG:
    case VORAGX_STORE_OUTPUT_REG:
    case VORAGX_STORE_CONSTANT: return store_ok(w, eus) && take_stores(c, w, eus, same, i, rest);
    default: assert(0 && "opcode not allowed in a pattern"); return false;
    }
}

// Places the elements from rest on, the first of them in w, and returns true with the marks left
// in place. i counts placed elements only: markers such as VORAGX_NEXT_CYCLE take no index, so
// slots and transfer_nodes are packed and a reader must skip the markers in the same way.
bool rec(sctx *c, voragx_instruction_word *w, int eus, bool same_cycle, int i, const elem *rest)
{
    for (;;) {
        if (rest->opcode == VORAGX_FINISH) return true;
        // Patterns are written from the result back to its inputs, so the next cycle is the word
        // above. Without such a word the branch fails. From here on the elements are no longer in
        // the word of the use.
        if (rest->opcode == VORAGX_NEXT_CYCLE) {
            if (w->predecessor == nullptr) return false;
            w = w->predecessor;
            same_cycle = false;
            ++rest;
            continue;
        }
        if (rest->opcode == VORAGX_SCHEDULE_EXTRA) {
            ++rest;
            continue;
        }
        break;
    }
    assert(i < VORAGX_MAX_PATTERN_ENTRIES);
    if (i >= VORAGX_MAX_PATTERN_ENTRIES) return false;
    // A branch that was given up may have left values at this index, so both results start afresh.
    c->slots[i] = 0;
    c->transfer_nodes[i] = nullptr;
    const voragx_opcode op = rest->opcode;
    assert(op != VORAGX_UNKNOWN && op != VORAGX_NOP);
    node *res = rest->out != nullptr ? *rest->out : nullptr;
    int served = -1;
    // If a move for this value was reserved in the word, the element takes the reservation's
    // place. Constants and loads do not occupy a move slot, and a conditional reservation in the
    // word of the use needs no move, so these leave it alone.
    if (res != nullptr && op != VORAGX_CONSTANT && op != VORAGX_LOCKED_CONSTANT && !is_load(op) &&
        !(op == VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD && same_cycle)) {
        const int k = open_reservation(w, res);
        if (k >= 0) {
            // With VORAGX_RESERVATION_KEEP, an open reservation already answers the request. The
            // search ends here with success and takes nothing more, so asking twice for the same
            // value does not cost a second move.
            if (c->res_style == VORAGX_RESERVATION_KEEP) return true;
            if (c->res_style == VORAGX_RESERVATION_DELETE) {
                w->reserved_moves[k] = nullptr;
                w->n_moves_reserved = w->n_moves_reserved - 1;
            } else {
                w->move_reservation_fulfilled[k] = true;
            }
            // The promised move is handed back so that the placement can spend it. With none
            // available, a reserved value gets 1 here and a move in an adder brings it back to 0;
            // without this step the reserved value would be refused its own slot.
            w->n_moves_available = w->n_moves_available + 1;
            served = k;
        }
    }
    if (place(c, w, eus, same_cycle, i, rest, res)) return true;
    // No placement worked, so the reservation is opened again and the move it holds is subtracted
    // once more. Both styles undo exactly what was done before the call to place.
    if (served >= 0) {
        if (c->res_style == VORAGX_RESERVATION_DELETE) {
            for (int k = 0; k < VORAGX_MAX_MOVES; ++k) {
                if (w->reserved_moves[k] == nullptr) {
                    w->reserved_moves[k] = res;
                    w->move_reservation_fulfilled[k] = false;
                    break;
                }
            }
            w->n_moves_reserved = w->n_moves_reserved + 1;
        } else {
            w->move_reservation_fulfilled[served] = false;
        }
        w->n_moves_available = w->n_moves_available - 1;
    }
    c->slots[i] = 0;
    return false;
}

// The units `place` may put `op` in, when it must take one of them.
voragx_schedule_classes element_units(voragx_opcode op)
{
    const voragx_schedule_classes adders = VORAGX_SC_ADD0 | VORAGX_SC_ADD1;
    const voragx_schedule_classes multipliers = VORAGX_SC_MUL0 | VORAGX_SC_MUL1;
    switch (op) {
    case VORAGX_NEGATE: return adders | multipliers;
    case VORAGX_MOV: return adders | multipliers | VORAGX_SC_MISC;
    case VORAGX_MOV_MISC:
    case VORAGX_RESERVE_MOV_MISC:
    case VORAGX_EXP_FLOOR:
    case VORAGX_FLOOR_LOG:
    case VORAGX_DIV_EXP_FLOOR_LOG:
    case VORAGX_FLOAT_TO_FIXED:
    case VORAGX_FIXED_TO_FLOAT:
    case VORAGX_CLAMP:
    case VORAGX_FRAC_FIXED_TO_FLOAT: return VORAGX_SC_MISC;
    case VORAGX_MOV_LUT:
    case VORAGX_RCC:
    case VORAGX_EX2:
    case VORAGX_LG2:
    case VORAGX_RSQ:
    case VORAGX_RCP:
    case VORAGX_LOG:
    case VORAGX_EXP: return VORAGX_SC_LUT;
    case VORAGX_ADD:
    case VORAGX_FLOOR:
    case VORAGX_SIGN:
    case VORAGX_SET_IF_BOTH:
    case VORAGX_SGE:
    case VORAGX_SLT:
    case VORAGX_MIN:
    case VORAGX_MAX: return adders;
    case VORAGX_MUL:
    case VORAGX_MUL_EXPWRAP: return multipliers;
    // Both multipliers are taken: the first must be free.
    case VORAGX_MUL_ADD:
    // One bit is enough as a condition because take_both_muls fails if either multiplier is taken.
    // The same reasoning gives stores VORAGX_SC_STORE_XY alone.
    case VORAGX_CSEL: return VORAGX_SC_MUL0;
    case VORAGX_RET:
    case VORAGX_CALL:
    case VORAGX_JMP_COND_NOT_CONSTANT:
    case VORAGX_JMP_COND:
    case VORAGX_JMP:
    case VORAGX_CALL_COND:
    case VORAGX_LOOP_START:
    case VORAGX_REPEAT_START:
    case VORAGX_LOOP_END:
    case VORAGX_REPEAT_END:
    case VORAGX_STORE_SELECT_ADDRESS_REG: return VORAGX_SC_BRANCH;
    case VORAGX_STORE_WORK_REG:
    case VORAGX_STORE_OUTPUT_REG:
    case VORAGX_STORE_CONSTANT: return VORAGX_SC_STORE_XY;
    // No unit can be demanded here: a load may be reused or shared, a reservation takes no unit,
    // and an address set may be skipped. 0 means no condition.
    default: return 0;
    }
}

}  // namespace

voragx_schedule_classes _essl_voragx_pattern_units(const voragx_pattern_element *pattern)
{
    // Every element up to the first VORAGX_NEXT_CYCLE goes into the word itself,
    // and a search only takes units, so any one of them gives a condition.
    for (const elem *e = pattern; e->opcode != VORAGX_FINISH && e->opcode != VORAGX_NEXT_CYCLE; ++e) {
        // A pattern that starts with a reservation followed by VORAGX_MUL yields the multiplier
        // bits, since the reservation gives 0. The caller may pass over words where both
        // multipliers are taken. A result of 0 for the whole pattern means no word can be ruled
        // out this way.
        const voragx_schedule_classes units = element_units(e->opcode);
        if (units != 0) return units;
    }
    return 0;
}

// A quick test that changes nothing. ESSL_FALSE means the full search would fail at this word;
// ESSL_TRUE means only that it is worth trying, as units and timing are not examined in full.
essl_bool _essl_voragx_pattern_may_fit(const target_descriptor *desc, const voragx_instruction_word *word,
                                       essl_bool same_cycle, const voragx_pattern_element *pattern)
{
    const elem *e = pattern;
    if (e->opcode == VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD) {
        // Outside the word of the use, a move: a free one or one reserved there for this value.
        if (!same_cycle && e->out != nullptr && *e->out != nullptr && word->n_moves_available < 1 &&
            open_reservation(word, *e->out) < 0)
            return ESSL_FALSE;
        ++e;
    }
    const bool indexed = e->opcode == VORAGX_LOAD_CONSTANT_INDEXED;
    if ((!indexed && e->opcode != VORAGX_LOAD_CONSTANT) || e->out == nullptr || *e->out == nullptr) return ESSL_TRUE;
    node *res = *e->out;
    const voragx_instruction *const *comps = word->u.real_slots.load_const;
    if (equal_node_in(desc, comps, 4, res) != nullptr) return ESSL_TRUE;  // reused
    // Without an equal load to reuse, a word with embedded constants has no room for a load, as in
    // place.
    if (word->n_embedded_constants > 0) return ESSL_FALSE;
    if (word->used_slots & VORAGX_SC_LOAD_CONST) {
        // Shared, reading through the unit's address register, or not at all.
        int shared_reg = -1;
        return shares_load_unit(comps, res, &shared_reg) ? ESSL_TRUE : ESSL_FALSE;
    }
    if (!indexed) return ESSL_TRUE;
    // A fresh indexed load: its address is set the pattern's cycles above, in a load address
    // register (1 to 3) free there.
    const voragx_instruction_word *w = word;
    // Follows the markers upwards to the word where the next element would go. Reaching the top of
    // the block first means that the search would fail there as well.
    for (++e; e->opcode == VORAGX_NEXT_CYCLE || e->opcode == VORAGX_SCHEDULE_EXTRA; ++e) {
        if (e->opcode == VORAGX_SCHEDULE_EXTRA) continue;
        w = w->predecessor;
        if (w == nullptr) return ESSL_FALSE;
    }
    if (e->opcode != VORAGX_SET_LOAD_ADDRESS) return ESSL_TRUE;
    const voragx_schedule_classes load_addresses = VORAGX_SC_ADDRESS_1 | VORAGX_SC_ADDRESS_2 | VORAGX_SC_ADDRESS_3;
    // One free register among the three is enough to let the search try; whether it stays free for
    // the needed number of words is left to address_reservable.
    return (w->used_slots & load_addresses) != load_addresses ? ESSL_TRUE : ESSL_FALSE;
}

// Runs the search from element 0. On success the marks stay in the words and slots holds, by kind
// of element, a unit bit, a constant's component, a reservation entry, -1 for no reservation, or 0
// when nothing was taken. *address is -1 when the pattern neither set nor shared an address
// register.
essl_bool _essl_voragx_allocate_slots(control_flow_graph *cfg, const target_descriptor *desc,
                                      voragx_instruction_word *word, int earliest_use_subcycle, essl_bool same_cycle,
                                      int *slots, node **transfer_nodes, reservation_style res_style,
                                      cse_enable cse_enabled, int *address, const voragx_pattern_element *pattern)
{
    voragx_slot_context c = {desc, cfg, res_style, slots, transfer_nodes, address, ESSL_FALSE,
                             cse_enabled == VORAGX_PERFORM_CSE ? ESSL_TRUE : ESSL_FALSE};
    *address = -1;
    return rec(&c, word, earliest_use_subcycle, same_cycle != 0, 0, pattern) ? ESSL_TRUE : ESSL_FALSE;
}

// Wraps a single move in a pattern of one element and returns the unit bit it received, or 0 if
// the word has no room. The search looks at dst to find an open reservation; src is carried in the
// pattern but not read by it.
voragx_schedule_classes _essl_voragx_allocate_move(control_flow_graph *cfg, const target_descriptor *desc,
                                                   voragx_instruction_word *word, reservation_style res_style,
                                                   voragx_opcode opcode, node *src, node **dst)
{
    voragx_pattern_element pattern[2] = {};
    pattern[0].opcode = opcode;
    pattern[0].out = dst;
    pattern[0].inputs[0] = src;
    pattern[1].opcode = VORAGX_FINISH;
    int slots[VORAGX_MAX_PATTERN_ENTRIES] = {};
    node *transfers[VORAGX_MAX_PATTERN_ENTRIES] = {};
    int address = -1;
    // A use at subcycle -1 lies below every word from cycle 0 up, so the timing tests pass. Reuse
    // is switched off because the caller needs a real unit.
    if (!_essl_voragx_allocate_slots(cfg, desc, word, -1, ESSL_FALSE, slots, transfers, res_style,
                                     VORAGX_DONT_PERFORM_CSE, &address, pattern))
        return 0;
    return static_cast<voragx_schedule_classes>(slots[0]);
}

// Reserves a move for n without choosing its slot. It succeeds without a further reservation if
// one for n is still open, and fails when the word has no move available. The slot number is
// dropped, as later placements find the reservation by its node.
essl_bool _essl_voragx_reserve_move(control_flow_graph *cfg, const target_descriptor *desc,
                                    voragx_instruction_word *word, node *n)
{
    node *target = n;
    voragx_pattern_element pattern[2] = {};
    pattern[0].opcode = VORAGX_RESERVE_MOV;
    pattern[0].out = &target;
    pattern[1].opcode = VORAGX_FINISH;
    int slots[VORAGX_MAX_PATTERN_ENTRIES] = {};
    node *transfers[VORAGX_MAX_PATTERN_ENTRIES] = {};
    int address = -1;
    return _essl_voragx_allocate_slots(cfg, desc, word, -1, ESSL_FALSE, slots, transfers, VORAGX_RESERVATION_KEEP,
                                       VORAGX_DONT_PERFORM_CSE, &address, pattern);
}

// Turns a move tied to the misc unit into a plain reservation, so that misc becomes free for an
// operation that needs it. The moved value keeps its claim on the word but may now end up in an
// adder or multiplier.
void _essl_voragx_demote_misc_move_reservation(control_flow_graph *cfg, const target_descriptor *desc,
                                               voragx_instruction_word *word)
{
    voragx_instruction *misc = word->u.real_slots.misc;
    assert(misc != nullptr && misc->opcode == VORAGX_RESERVE_MOV_MISC && misc->args[0].arg != nullptr);
    node *operand = misc->args[0].arg;
    word->u.real_slots.misc = nullptr;
    word->used_slots &= ~VORAGX_SC_MISC;
    // The move that misc had spent must be returned first, because a reservation is refused when
    // none is available. If the operand already has an open reservation, that one is kept and the
    // returned move remains available.
    word->n_moves_available = word->n_moves_available + 1;
    (void)_essl_voragx_reserve_move(cfg, desc, word, operand);
}

}  // namespace essl
