// PP spilling: the spill cost for graph colouring, the cutting of a spilled
// range into one range per word, direct loads into the load unit's result
// register, and the stack loads and stores that finish the job.
#include "vorak3/vorak3_spill.h"

#include <cassert>
#include <climits>

#include "backend/abstract_scheduler.h"
#include "common/essl_str.h"
#include "vorak3/vorak3_slot_allocation.h"

namespace essl {

namespace {

// Turns values that found no register into stack traffic, in two phases. The first gives each
// unallocated range a stack symbol, cuts it into one-word pieces with nodes and live ranges of
// their own, and puts some of them straight into the load result register. The other pieces need
// registers before the second phase, which points operands at the new nodes and adds loads and
// stores. The pieces' live ranges and the spill fields of the nodes' extra info carry the state
// between the phases. A position is ten times the cycle plus a place in the word, and both fall as
// execution advances.
constexpr int UNSPILLABLE_COST = 1000000;
constexpr int ADJACENT_WORDS_FACTOR = 1000;
constexpr vk3_schedule_classes STORE_BUSY = VK3_SC_STORE | VK3_SC_LUT_STORE_SHARED | VK3_SC_DERIVATIVE;

// Storing in the defining word is cheap when the store unit is free and the
// value exists before the store unit reads.
int def_cost(const vk3_instruction_word *w, int sub_position)
{
    // A definition at place 5 with the STORE_BUSY units free costs 10. One at place 1 comes after
    // the store unit's read at place 2 and costs 30, as does a word that was not found.
    if (w != nullptr && sub_position > 2 && (w->used_slots & STORE_BUSY) == 0) return 10;
    return 30;
}

// Block costs grow tenfold per loop level; past this weight (nine levels) the
// weight stays, so that it and the sums below stay in range.
constexpr double MAX_BLOCK_WEIGHT = 1e9;

int block_weight(const basic_block *b)
{
    if (b == nullptr) return 1;
    const double w = b->cost * 4.0;
    // The added 1 lets a block of cost 0 still weigh something; a cost of 10 gives 41. The limit
    // is tested on the double because converting a value too large for int would be undefined.
    return w < MAX_BLOCK_WEIGHT ? static_cast<int>(w) + 1 : static_cast<int>(MAX_BLOCK_WEIGHT) + 1;
}

// Adds to a spill cost, which stops at INT_MAX (the most expensive) rather
// than wrapping round to a negative cost, which would make the range never
// spill.
void add_cost(long long *cost, long long term)
{
    *cost += term;
    if (*cost > INT_MAX) *cost = INT_MAX;
}

unsigned vec_size(const node *n) { return _essl_get_type_vec_size(n->hdr.type); }

// A three-component value takes four slots on the stack, as type_size pads it in thread-local
// space, so its address is counted in fours.
int access_multiplier(unsigned n) { return n == 3 ? 4 : static_cast<int>(n); }

swizzle_pattern identity_over(unsigned mask) { return _essl_create_identity_swizzle_from_mask(mask); }

memerr make_spill_symbol(regalloc_context *ctx, node *v)
{
    node_extra *x = _essl_get_extra_info(v);
    if (x == nullptr) x = _essl_create_extra_info(ctx->pool, v);
    ESSL_CHECK(x);
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    symbol *s = _essl_new_variable_symbol(ctx->spill_pool, _essl_cstring_to_string_nocopy("spill"), v->hdr.type, q,
                                          SCOPE_LOCAL, ADDRESS_SPACE_THREAD_LOCAL, 0);
    ESSL_CHECK(s);
    x->spill.spill_symbol = s;
    return MEM_OK;
}

// A range under construction for one word. tail points at the link that takes the next delimiter,
// at first the head field of this same object, so a copied piece needs tail set again. below is
// the mask still live after the last access so far and becomes the mask of the closing stop.
struct piece {
    int cycle;
    live_delimiter *head;
    live_delimiter **tail;
    bool has_def;
    unsigned below;
};

memerr append(mempool *pool, piece *p, live_delimiter_kind kind, node **ref, int position, unsigned mask,
              unsigned live_mask, live_delimiter **out)
{
    live_delimiter *d = _essl_liveness_new_delimiter(pool, ref, kind, position);
    ESSL_CHECK(d);
    d->mask = mask;
    d->live_mask = live_mask;
    d->next = nullptr;
    *p->tail = d;
    p->tail = &d->next;
    if (out != nullptr) *out = d;
    return MEM_OK;
}

memerr close_piece(regalloc_context *ctx, piece *p, node *v)
{
    liveness_context *liv = ctx->liv_ctx;
    if (p->has_def) {
        live_delimiter *stop = nullptr;
        // The stop at the very end of the word stands for the store that insert_spills will write.
        // A piece that only reads gets none, since the stack already holds the value.
        ESSL_CHECK(append(ctx->spill_pool, p, LIVE_STOP, nullptr, 10 * p->cycle, p->below, p->below, &stop));
        stop->locked = ctx->desc->options->vorak3_store_workaround || vec_size(v) > 1 ? 1 : 0;
    }
    node *s = _essl_new_unary_expression(ctx->spill_pool, EXPR_OP_SPILL, v);
    ESSL_CHECK(s);
    _essl_ensure_compatible_node(s, v);
    node_extra *sx = _essl_create_extra_info(ctx->spill_pool, s);
    ESSL_CHECK(sx);
    live_range *r = _essl_liveness_new_live_range(ctx->spill_pool, s, p->head);
    ESSL_CHECK(r);
    _essl_liveness_correct_live_range(r);
    r->spill_range = 1;
    ESSL_CHECK(_essl_liveness_insert_range(liv, r));
    basic_block *block = nullptr;
    // Word and block are kept as pointers because insert_spills adds words, which changes cycles;
    // a lookup by the old position could then hit another word.
    sx->spill.sv.word = _essl_vorak3_find_word_for_spill(ctx, r, &block);
    sx->spill.sv.block = block;
    return MEM_OK;
}

// Cuts a spilled range into one range per word that defines or uses it.
memerr cut_into_pieces(regalloc_context *ctx, live_range *range)
{
    node *v = range->var;
    piece p = {0, nullptr, nullptr, false, 0};
    bool open = false;
    for (live_delimiter *d = range->points; d != nullptr; d = d->next) {
        const int cycle = d->position / 10;
        const bool access = d->kind == LIVE_DEF || d->kind == LIVE_USE;
        // A definition at 35 and uses at 24 and 22 become two pieces: 35 with a stop at 30, and a
        // restart at 29 followed by 24 and 22. Old stops and restarts open no piece, so a word
        // that the value merely lives through gets none.
        if (!open || cycle != p.cycle) {
            if (open) ESSL_CHECK(close_piece(ctx, &p, v));
            open = false;
            if (!access) continue;
            p = piece{cycle, nullptr, nullptr, false, 0};
            p.tail = &p.head;
            open = true;
            // live_mask tells what is live just before the delimiter. A load is thus needed before
            // a use, and also before a definition that writes some components while others must
            // survive, but not before one with nothing live ahead of it.
            if (d->live_mask != 0)
                ESSL_CHECK(append(ctx->spill_pool, &p, LIVE_RESTART, nullptr, 10 * cycle + 9, d->live_mask,
                                  d->live_mask, nullptr));
        }
        if (!access) continue;
        live_delimiter *c = nullptr;
        // The copy shares var_ref with the original delimiter, so that insert_spills can redirect
        // that very operand or result to the piece's node.
        ESSL_CHECK(append(ctx->spill_pool, &p, static_cast<live_delimiter_kind>(d->kind), d->var_ref, d->position,
                          d->mask, d->live_mask, &c));
        c->locked = d->locked;
        c->use_accepts_lut = d->use_accepts_lut;
        if (d->kind == LIVE_DEF) p.has_def = true;
        p.below = d->next != nullptr ? d->next->live_mask : 0u;
    }
    if (open) ESSL_CHECK(close_piece(ctx, &p, v));
    return MEM_OK;
}

unsigned count_components(unsigned mask)
{
    unsigned n = 0;
    for (; mask != 0; mask >>= 1) n += mask & 1u;
    return n;
}

int last_position(const live_range *r)
{
    int pos = r->start_position;
    for (const live_delimiter *d = r->points; d != nullptr; d = d->next) pos = d->position;
    return pos;
}

// Compares the addresses of operand fields, not the nodes, because other instructions of the word
// may read the same node.
bool reads_in_branch(const vk3_instruction_word *w, node **ref)
{
    if (w->branch == nullptr) return false;
    for (int k = 0; k < 3; ++k)
        if (ref == &w->branch->args[k].arg) return true;
    return false;
}

// A piece that only reads the value, after the load unit, can take the value
// straight from the load unit's result register.
bool qualifies_for_direct_load(const live_range *r)
{
    if (!r->spill_range || r->points == nullptr || r->points->kind != LIVE_RESTART) return false;
    node_extra *x = _essl_get_extra_info(r->var);
    const vk3_instruction_word *w = static_cast<const vk3_instruction_word *>(x->spill.sv.word);
    if (w == nullptr) return false;
    // The scan starts behind the restart, whose own place 9 would fail the test. A use at place 7
    // or 8 is too early for the loaded value.
    for (const live_delimiter *d = r->points->next; d != nullptr; d = d->next) {
        if (d->kind == LIVE_DEF || d->position % 10 > 6) return false;
        if (d->var_ref != nullptr && reads_in_branch(w, d->var_ref)) return false;
    }
    return true;
}

bool better_candidate(const live_range *a, const live_range *b)
{
    // The load unit serves one piece per word, so the one with more components wins. On a tie the
    // lower last position wins, which is the later read; if that is equal too, the piece found
    // first stays.
    const unsigned na = count_components(a->mask), nb = count_components(b->mask);
    if (na != nb) return na > nb;
    return last_position(a) < last_position(b);
}

memerr assign_direct_loads(regalloc_context *ctx)
{
    // The map from word to piece belongs to ctx, so it can hold pieces allocated by an earlier
    // call; those are neither displaced nor allocated again. Choosing first and allocating in a
    // second loop lets a better piece replace one picked before it.
    ptrdict *cand = &ctx->hash_load_range;
    for (live_range *r = ctx->liv_ctx->var_ranges; r != nullptr; r = r->next) {
        if (r->allocated || !qualifies_for_direct_load(r)) continue;
        vk3_instruction_word *w = static_cast<vk3_instruction_word *>(_essl_get_extra_info(r->var)->spill.sv.word);
        live_range *old = static_cast<live_range *>(_essl_ptrdict_lookup(cand, w));
        if (old != nullptr) {
            if (old->allocated || !better_candidate(r, old)) continue;
        } else {
            // A first candidate alone needs this test: an entry in the map shows that the unit was
            // free, and the unit is not marked as used before insert_spills runs.
            if ((w->used_slots & VK3_SC_LOAD) != 0) continue;
            assert(w->load == nullptr);
        }
        ESSL_CHECK(_essl_ptrdict_insert(cand, w, r));
    }
    ptrdict_iter it;
    void *val;
    _essl_ptrdict_iter_init(&it, cand);
    while (_essl_ptrdict_next(&it, &val) != nullptr) {
        live_range *r = static_cast<live_range *>(val);
        if (r->allocated) continue;
        // This register is also the signal to insert_spills: such a piece is loaded in its own
        // word, while others get an extra word in front.
        ESSL_CHECK(_essl_vorak3_allocate_reg(ctx, r, VK3_REG_LOAD_RESULT,
                                             _essl_create_identity_swizzle(vec_size(r->var))));
    }
    return MEM_OK;
}

memerr add_spill_relocation(regalloc_context *ctx, node *v, vk3_instruction *inst)
{
    // The symbol comes from the original value, not the piece, so that the pieces of one value
    // share one stack variable. The relocation takes the multiplier from the instruction, so
    // callers must set address_multiplier first.
    symbol *sym = _essl_get_extra_info(v)->spill.spill_symbol;
    assert(sym != nullptr);
    return _essl_vorak3_add_address_offset_relocation(ctx->rel_ctx, VK3_RELOC_VARIABLE, sym, ctx->function, 1,
                                                      inst->address_multiplier, inst);
}

memerr store_spill(regalloc_context *ctx, node *s, node *v, vk3_instruction_word *w)
{
    const unsigned n = vec_size(s);
    vk3_instruction *st = _essl_new_vorak3_instruction(ctx->pool, VK3_SC_STORE, VK3_ST_STACK, 4 * w->cycle);
    ESSL_CHECK(st);
    st->args[1].arg = s;
    st->args[1].swizzle = _essl_create_identity_swizzle(n);
    st->address_multiplier = access_multiplier(n);
    ESSL_CHECK(add_spill_relocation(ctx, v, st));
    assert(w->store == nullptr);
    w->store = st;
    // With these units marked, a second piece ending in this word fails the STORE_BUSY test, and
    // its store goes to a new word.
    w->used_slots |= VK3_SC_STORE | VK3_SC_LUT_STORE_SHARED | VK3_SC_NO_DERIVATIVE;
    return MEM_OK;
}

memerr load_spill(regalloc_context *ctx, node *s, node *v, vk3_instruction_word *w, vk3_schedule_classes classes,
                  unsigned mask)
{
    const unsigned n = vec_size(s);
    vk3_schedule_classes sc = _essl_vorak3_allocate_slots(w, classes, w->used_slots, 0, s, 0, n != 0 ? ESSL_TRUE : ESSL_FALSE);
    sc &= VK3_SC_ALL_RESOURCES;
    assert(sc != 0);
    if (sc == 0) return MEM_ERROR;
    w->used_slots |= sc;
    // When a move was requested, the piece lives in an ordinary register that is filled from the
    // load result within the same word. Otherwise its register is the load result itself and the
    // load alone is enough.
    vk3_schedule_classes rest = sc & ~VK3_SC_LOAD;
    if (rest != 0) {
        vk3_instruction *mov = _essl_vorak3_create_slot_instruction(ctx->pool, w, &rest, VK3_MOV);
        ESSL_CHECK(mov);
        mov->instr_node = s;
        mov->output_swizzle = identity_over(mask);
        mov->output_mode = VK3_OUTPUT_NORMAL;
        mov->args[0].reg_index = VK3_REG_LOAD_RESULT;
        mov->args[0].swizzle = _essl_create_identity_swizzle(n);
    }
    assert(w->load == nullptr);
    vk3_schedule_classes lc = VK3_SC_LOAD;
    vk3_instruction *ld = _essl_vorak3_create_slot_instruction(ctx->pool, w, &lc, VK3_LD_STACK);
    ESSL_CHECK(ld);
    ld->out_reg = VK3_REG_LOAD_RESULT;
    ld->output_swizzle = identity_over(mask);
    ld->output_mode = VK3_OUTPUT_NORMAL;
    ld->address_multiplier = access_multiplier(n);
    assert(_essl_get_type_vec_size(_essl_get_extra_info(v)->spill.spill_symbol->type) >= n);
    return add_spill_relocation(ctx, v, ld);
}

}  // namespace

vk3_instruction_word *_essl_vorak3_find_word_for_spill(regalloc_context *ctx, live_range *range, basic_block **block)
{
    *block = nullptr;
    return static_cast<vk3_instruction_word *>(
        _essl_instruction_word_at_cycle(ctx->pool, ctx->cfg, range->start_position / 10, block));
}

int _essl_vorak3_spill_cost(graph_coloring_context *gc_ctx, live_range *range)
{
    if (range->unspillable) {
        const regalloc_context *ra = static_cast<const regalloc_context *>(gc_ctx->userdata);
        return ra != nullptr && ra->unspillable_costs_most ? INT_MAX : UNSPILLABLE_COST;
    }
    control_flow_graph *cfg = gc_ctx->liv_ctx->cfg;
    long long cost = 0;
    int cycle = -1, weight = 1, def_sub = 0, last = range->start_position;
    bool pending_def = false;
    vk3_instruction_word *word = nullptr;
    for (live_delimiter *d = range->points; d != nullptr; d = d->next) {
        // Becomes 2 at the first delimiter of a word, so further uses there add nothing: one load
        // serves them. With weight 5 that first use costs 2 * 5 * 2 = 20, or 50 when the load unit
        // is taken.
        int vicinity = 0;
        const int c = d->position / 10;
        if (c != cycle) {
            // Definitions are charged once per word, by the place of the last one, since one store
            // after it is enough. This has to happen before word and weight change to those of the
            // next word.
            if (pending_def) add_cost(&cost, (long long)def_cost(word, def_sub) * weight);
            pending_def = false;
            basic_block *b = nullptr;
            word = static_cast<vk3_instruction_word *>(_essl_instruction_word_at_cycle(gc_ctx->pool, cfg, c, &b));
            weight = block_weight(b);
            vicinity = 2;
            cycle = c;
        }
        switch (d->kind) {
        case LIVE_DEF:
            pending_def = true;
            def_sub = d->position % 10;
            break;
        case LIVE_USE:
            add_cost(&cost, (long long)vicinity * weight * (word != nullptr && (word->used_slots & VK3_SC_LOAD) != 0 ? 5 : 2));
            break;
        case LIVE_STOP:
        case LIVE_RESTART:
            break;
        default:
            assert(0 && "unknown live delimiter");
            break;
        }
        last = d->position;
    }
    if (pending_def) add_cost(&cost, (long long)def_cost(word, def_sub) * weight);
    // Holds back ranges within one word or two adjacent ones, where the pieces would hardly be
    // shorter than the range. The cost is at most INT_MAX here, so the product fits in long long
    // and is clamped below. A cost of 70 over cycles 3 and 2 becomes 70000.
    if (range->start_position / 10 - last / 10 <= 1) cost = cost * ADJACENT_WORDS_FACTOR;
    return cost > INT_MAX ? INT_MAX : static_cast<int>(cost);
}

memerr _essl_vorak3_create_spill_ranges(regalloc_context *ctx)
{
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, &ctx->unallocated_ranges);
    for (live_range *r; (r = static_cast<live_range *>(_essl_ptrset_next(&it))) != nullptr;) {
        ESSL_CHECK(make_spill_symbol(ctx, r->var));
        ESSL_CHECK(cut_into_pieces(ctx, r));
        r->spilled = 1;
    }
    // Runs after the last range has been cut, since pieces of different values compete for the
    // load unit of one word.
    return assign_direct_loads(ctx);
}

memerr _essl_vorak3_insert_spills(regalloc_context *ctx)
{
    // The words are inserted as one batch: cycles and positions are read
    // through the liveness context, which knows the current ones.
    liveness_context *liv = ctx->liv_ctx;
    ESSL_CHECK(_essl_vorak3_begin_word_insertions(liv));
    for (live_range *r = liv->var_ranges; r != nullptr; r = r->next) {
        if (!r->spill_range) continue;
        node *s = r->var;
        node_extra *sx = _essl_get_extra_info(s);
        assert(sx != nullptr && sx->reg_allocated);
        node *v = _essl_node_get_child(s, 0);
        assert(v != nullptr && _essl_get_extra_info(v) != nullptr);
        vk3_instruction_word *S = static_cast<vk3_instruction_word *>(sx->spill.sv.word);
        basic_block *B = sx->spill.sv.block;
        int latest_def = _essl_liveness_position(liv, r, r->start_position);
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
            switch (d->kind) {
            case LIVE_DEF:
                latest_def = _essl_liveness_position(liv, r, d->position);
                *d->var_ref = s;
                break;
            case LIVE_USE:
                *d->var_ref = s;
                break;
            case LIVE_STOP: {
                vk3_instruction_word *w = S;
                const int c = _essl_liveness_word_cycle(liv, reinterpret_cast<instruction_word *>(S));
                // In cycle 3 a definition at 35 passes, as 35 > 32, and the store joins the word.
                // One at 31 comes after the store unit's read, so the store needs a word of its
                // own behind this one.
                if (!(latest_def > 10 * c + 2 && (S->used_slots & STORE_BUSY) == 0)) {
                    w = _essl_vorak3_insert_word_after(liv, S, B);
                    ESSL_CHECK(w);
                }
                ESSL_CHECK(store_spill(ctx, s, v, w));
                break;
            }
            case LIVE_RESTART: {
                const unsigned mask = d->next != nullptr ? d->next->live_mask : d->live_mask;
                if (sx->out_reg == VK3_REG_LOAD_RESULT) {
                    ESSL_CHECK(load_spill(ctx, s, v, S, VK3_SC_LOAD, mask));
                } else {
                    vk3_instruction_word *w = _essl_vorak3_insert_word_before(liv, S, B);
                    ESSL_CHECK(w);
                    ESSL_CHECK(load_spill(ctx, s, v, w, VK3_SC_LOAD | VK3_SC_MOVE, mask));
                }
                break;
            }
            default:
                assert(0 && "unknown live delimiter");
                return MEM_ERROR;
            }
        }
    }
    _essl_liveness_end_word_insertions(liv);
    return MEM_OK;
}

}  // namespace essl
