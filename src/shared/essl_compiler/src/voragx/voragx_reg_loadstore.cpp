// GP work-register spill code: loads, stores, their undoing and the load-after-store delays.
#include "voragx/voragx_reg_loadstore.h"

#include <cassert>
#include <initializer_list>

#include "backend/abstract_scheduler.h"
#include "common/essl_list.h"
#include "voragx/voragx_liveness.h"
#include "voragx/voragx_scheduler.h"
#include "voragx/voragx_slot.h"

namespace essl {

namespace {

// A stored work-register value can be loaded from the third word after the store on.
const int STORE_TO_LOAD_DISTANCE = 3;

// An empty block gives null, so callers that loop over successor links from here simply skip it;
// the chain ends with null at the block's last word.
voragx_instruction_word *earliest(basic_block *b)
{
    return static_cast<voragx_instruction_word *>(b->earliest_instruction_word);
}

voragx_instruction_word *latest(basic_block *b)
{
    return static_cast<voragx_instruction_word *>(b->latest_instruction_word);
}

// The current cycle of a word, also while word insertions are batched.
int cycle_of(const loadstore_context *ctx, voragx_instruction_word *w)
{
    // Cycles count down in program order, so the cycle of a store minus the cycle of a later word
    // is the distance between them. Positions in live ranges are ten times the cycle plus a place
    // inside the word. The spill code here uses 5 for load results, 4 for move reservations and 2
    // for the inputs of stores. Position 125 is thus a load result in the word at cycle 12.
    return _essl_liveness_word_cycle(ctx->liv_ctx, reinterpret_cast<instruction_word *>(w));
}

// A jump with a condition source goes on into the following block when it is not taken. Without a
// source it does so when its single successor is also the next block. A block that ends in any
// other way does not count.
essl_bool falls_through(const basic_block *b)
{
    if (b->termination != TERM_KIND_JUMP) return ESSL_FALSE;
    if (b->source != nullptr) return ESSL_TRUE;
    return b->n_successors == 1 && b->successors[0] == b->next;
}

// The empty words a load in lword needs after a store of the same work register in swords.
int needed_delay(const loadstore_context *ctx, voragx_instruction_word *lword, voragx_instruction_word *const swords[2])
{
    // The result is the largest shortfall over all pairs of load slots and store units, since
    // empty words put between the two groups lengthen every such distance alike.
    int needed = 0;
    for (int u = 0; u < 2; ++u) {
        voragx_instruction **unit = u == 0 ? lword->u.real_slots.load0 : lword->u.real_slots.load1;
        for (int i = 0; i < 4; ++i) {
            voragx_instruction *ld = unit[i];
            if (ld == nullptr || ld->address_offset < 0) continue;
            // An offset is four times the register plus the component: 23 is component 3 of
            // register 5, which a store holds in store_zw as argument 1. Registers are compared by
            // their plain numbers here, so merged virtual registers must already have been
            // rewritten to their representative.
            int reg = ld->address_offset / 4;
            int comp = ld->address_offset % 4;
            for (int s = 0; s < 2; ++s) {
                voragx_instruction_word *sw = swords[s];
                if (sw == nullptr) continue;
                voragx_instruction *st = comp < 2 ? sw->u.real_slots.store_xy : sw->u.real_slots.store_zw;
                if (st == nullptr || st->address_offset < 0 || st->address_offset / 4 != reg) continue;
                // A store unit covers two components but may write just one of them; a null
                // argument means this component is left alone and the load need not wait for it.
                if (st->args[comp & 1].arg == nullptr) continue;
                // A store in the word directly before the load gives d = 1 and asks for 2 empty
                // words; d = 2 asks for 1; from d = 3 on nothing is needed.
                int d = cycle_of(ctx, sw) - cycle_of(ctx, lword);
                if (d <= 2 && STORE_TO_LOAD_DISTANCE - d > needed) needed = STORE_TO_LOAD_DISTANCE - d;
            }
        }
    }
    return needed;
}

// Both tests accept a null slot, so callers can pass the slots of a word unchecked.
essl_bool is_work_reg_store(const voragx_instruction *i) { return i != nullptr && i->opcode == VORAGX_STORE_WORK_REG; }
essl_bool is_work_reg_load(const voragx_instruction *i) { return i != nullptr && i->opcode == VORAGX_LOAD_WORK_REG; }

// After such a word the next one in output order is not what runs next, so pairs reaching across
// it say nothing about timing. Branches with other opcodes do not cut the sequence, because
// control may fall through them.
essl_bool ends_straight_line(const voragx_instruction_word *w)
{
    const voragx_instruction *br = w->u.real_slots.branch;
    return br != nullptr && (br->opcode == VORAGX_JMP || br->opcode == VORAGX_CALL || br->opcode == VORAGX_RET);
}

// A work-register store two words before a work-register load: the same register is a hazard,
// different registers must not share a physical register.
memerr compare_pair(loadstore_context *ctx, interference_graph_context *graph, voragx_instruction *st,
                    voragx_instruction *ld, essl_bool *hazard)
{
    if (!is_work_reg_store(st) || !is_work_reg_load(ld)) return MEM_OK;
    assert(ld->instr_node != nullptr);
    // The lookup gives the representative of merged registers, so two different numbers can still
    // turn out to be the same register.
    virtual_reg *sreg = _essl_voragx_virtual_reg_get(ctx->vr_ctx, st->address_offset / 4);
    virtual_reg *lreg = _essl_voragx_virtual_reg_get(ctx->vr_ctx, ld->address_offset / 4);
    if (sreg == lreg) {
        *hazard = ESSL_TRUE;
        return MEM_OK;
    }
    // The edge joins the variables that stand for the two virtual registers, which is how the
    // allocation of physical registers learns to keep them apart.
    return _essl_interference_graph_register_edge(graph, sreg->virtual_var, lreg->virtual_var);
}

// Slides a window of three words over the output order, across block borders too, and compares the
// stores of the oldest word with the loads of the newest. Pairs in the same register are returned
// as hazards for the caller to pull apart; pairs in different registers become edges of the graph.
memerr build_conflict_graph(loadstore_context *ctx, interference_graph_context **graph_out,
                            voragx_instruction_word_conflict_list **hazards_out)
{
    interference_graph_context *graph =
        static_cast<interference_graph_context *>(_essl_mempool_alloc(ctx->pool, sizeof(*graph)));
    ESSL_CHECK(graph);
    ESSL_CHECK(_essl_interference_graph_init(graph, ctx->pool));
    voragx_instruction_word_conflict_list *hazards = nullptr;
    voragx_instruction_word *p = nullptr;
    voragx_instruction_word *pp = nullptr;
    control_flow_graph *cfg = ctx->cfg;
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        basic_block *block = cfg->output_sequence[b];
        for (voragx_instruction_word *w = earliest(block); w != nullptr; w = w->successor) {
            if (pp != nullptr) {
                voragx_real_slots *ps = &pp->u.real_slots;
                voragx_real_slots *ws = &w->u.real_slots;
                essl_bool hazard = ESSL_FALSE;
                // Slots 0 and 1 of both load units are compared with store_xy, and slots 2 and 3
                // with store_zw, so a load is only checked against the store unit covering its own
                // component.
                for (int i = 0; i < 4; ++i) {
                    voragx_instruction *st = i < 2 ? ps->store_xy : ps->store_zw;
                    ESSL_CHECK(compare_pair(ctx, graph, st, ws->load0[i], &hazard));
                    ESSL_CHECK(compare_pair(ctx, graph, st, ws->load1[i], &hazard));
                }
                // One word between them is enough, however many of the pairs collide.
                if (hazard) {
                    voragx_instruction_word_conflict_list *h = static_cast<voragx_instruction_word_conflict_list *>(
                        _essl_mempool_alloc(ctx->pool, sizeof(*h)));
                    ESSL_CHECK(h);
                    h->sword = pp;
                    h->lword = w;
                    h->lblock = block;
                    // Adding at the front leaves the hazards in reverse program order.
                    h->next = hazards;
                    hazards = h;
                }
            }
            // Forgetting both earlier words means the first two words after an unconditional
            // transfer are compared with nothing.
            if (ends_straight_line(w)) {
                p = pp = nullptr;
            } else {
                pp = p;
                p = w;
            }
        }
    }
    *graph_out = graph;
    *hazards_out = hazards;
    return MEM_OK;
}

}  // namespace

// Covers the distances that place_use does not check: it ignores stores made in other blocks, so a
// load near the top of a block may come too soon after a store at the end of the block falling
// into it. The last two words before each fall-through border are compared with the first two
// after it, and the missing empty words are added at the end of the earlier block. Needs
// ctx->liv_ctx to be set.
memerr _essl_voragx_insert_work_register_delays(loadstore_context *ctx)
{
    control_flow_graph *cfg = ctx->cfg;
    basic_block *prev = nullptr;  // the previous block, while it falls through into the current one
    // The words go in as one batch, opened at the first: each insertion renumbering every word and
    // range made the delays cost the insertions times the function.
    bool batch_open = false;
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        basic_block *block = cfg->output_sequence[b];
        essl_bool through = falls_through(block);
        if (through && b + 1 < cfg->n_blocks && latest(block) != nullptr) {
            basic_block *next = cfg->output_sequence[b + 1];
            voragx_instruction_word *lwords[2] = {earliest(next), nullptr};
            if (lwords[0] != nullptr) {
                lwords[1] = lwords[0]->successor;
                // When the next block has a single word, the second word after the border is the
                // first of the block behind it, provided control falls through there as well.
                if (lwords[1] == nullptr && falls_through(next) && b + 2 < cfg->n_blocks) {
                    lwords[1] = earliest(cfg->output_sequence[b + 2]);
                }
            }
            // Likewise on the store side: a block of one word lets the last word of its
            // predecessor, if that falls through, come within two words of the border.
            voragx_instruction_word *swords[2] = {latest(block), latest(block)->predecessor};
            if (swords[1] == nullptr && prev != nullptr) swords[1] = latest(prev);
            int needed = 0;
            for (int i = 0; i < 2; ++i) {
                if (lwords[i] == nullptr) continue;
                int n = needed_delay(ctx, lwords[i], swords);
                if (n > needed) needed = n;
            }
            if (needed > 0 && !batch_open) {
                ESSL_CHECK(_essl_voragx_begin_word_insertions(ctx->liv_ctx));
                batch_open = true;
            }
            // The words go at the border itself, so they lie between every store and load compared
            // above, and the larger of the two needs covers both load words.
            for (int i = 0; i < needed; ++i) {
                ESSL_CHECK(_essl_voragx_insert_word_after(ctx->pool, ctx->liv_ctx, latest(block), block));
            }
        }
        prev = through ? block : nullptr;
    }
    if (batch_open) _essl_liveness_end_word_insertions(ctx->liv_ctx);
    return MEM_OK;
}

// Inserts words until no store lies exactly two words before a load of the same register, then
// hands the graph of that final layout to the virtual registers. Without the option nothing is
// inserted and no graph is set.
memerr _essl_voragx_produce_conflict_graph(loadstore_context *ctx, liveness_context *liv_ctx)
{
    if (!ctx->opts->voragx_work_reg_readwrite_workaround) return MEM_OK;
    // An inserted word can create a new hazard: a store directly before the load was at distance 1
    // and is now at distance 2. The words are therefore compared afresh after each round, and the
    // graph of a round that found hazards is dropped because its pairs have moved.
    for (;;) {
        interference_graph_context *graph = nullptr;
        voragx_instruction_word_conflict_list *hazards = nullptr;
        ESSL_CHECK(build_conflict_graph(ctx, &graph, &hazards));
        if (hazards == nullptr) {
            _essl_voragx_virtual_reg_set_conflict_graph(ctx->vr_ctx, graph);
            return MEM_OK;
        }
        for (voragx_instruction_word_conflict_list *h = hazards; h != nullptr; h = h->next) {
            voragx_instruction_word *before = h->lword;
            // The store is two words ahead of the load, so a word put before the load's
            // predecessor separates them just as well, and it keeps the inseparable pair together.
            if (_essl_voragx_inseparable_from_predecessor(before)) before = before->predecessor;
            ESSL_CHECK(_essl_voragx_insert_word_before(ctx->pool, liv_ctx, before, h->lblock));
        }
    }
}

}  // namespace essl

// ---------------------------------------------------------------------------
// Spill placement: stores after definitions, loads before uses.

namespace essl {

namespace {

// The range travels with its delimiter because position_of needs both to convert a position while
// insertions are batched.
struct queued_delimiter {
    live_delimiter *delim;
    live_range *range;
};

voragx_instruction **store_unit(voragx_instruction_word *w, int comp)
{
    return comp < 2 ? &w->u.real_slots.store_xy : &w->u.real_slots.store_zw;
}

voragx_schedule_classes store_class(int comp) { return comp < 2 ? VORAGX_SC_STORE_XY : VORAGX_SC_STORE_ZW; }

// Positions may repeat but must not rise along the list; the first point is the earliest in the
// program and has the highest position.
essl_bool ranges_ordered(const live_range *r)
{
    for (const live_delimiter *d = r->points; d != nullptr && d->next != nullptr; d = d->next) {
        if (d->next->position > d->position) return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

[[maybe_unused]] essl_bool all_ranges_ordered(const liveness_context *liv)
{
    for (const live_range *r = liv->var_ranges; r != nullptr; r = r->next) {
        if (!ranges_ordered(r)) return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

live_range *range_of(loadstore_context *ctx, node *var)
{
    return static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->liv_ctx->var_to_range, var));
}

essl_bool batching(const loadstore_context *ctx) { return ctx->liv_ctx->batch != nullptr; }

// The current form of a position of a range, also while word insertions are batched.
int position_of(const loadstore_context *ctx, const live_range *r, int position)
{
    return _essl_liveness_position(ctx->liv_ctx, r, position);
}

// The live range of a temporary, made current when insertions are batched.
memerr temporary_range(loadstore_context *ctx, node *t, live_range **out)
{
    *out = nullptr;
    // Temporaries made during the batch are not yet in var_to_range, so they are looked for among
    // the batch's own ranges first.
    if (batching(ctx)) {
        if (live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->new_ranges, t))) {
            ESSL_CHECK(_essl_liveness_make_range_current(ctx->liv_ctx, r));  // it may have been parked
            *out = r;
            return MEM_OK;
        }
    }
    live_range *r = range_of(ctx, t);
    if (r != nullptr) ESSL_CHECK(_essl_liveness_make_range_current(ctx->liv_ctx, r));
    *out = r;
    return MEM_OK;
}

// Enters a new temporary's range: at once, or while insertions are batched,
// as a current range that joins the context when the batch ends.
memerr add_temporary_range(loadstore_context *ctx, live_range *r)
{
    // Without an open batch the positions in the range are already final, and the liveness context
    // can take it directly.
    if (!batching(ctx)) return _essl_liveness_insert_range(ctx->liv_ctx, r);
    // The range's points are current already: let the batch convert only a
    // batch-start position while it takes the range on.
    live_delimiter *points = r->points;
    r->points = nullptr;
    r->start_position = ctx->anchor_position;
    ESSL_CHECK(_essl_liveness_make_range_current(ctx->liv_ctx, r));
    r->points = points;
    r->start_position = points->position;
    // The pending list keeps the ranges in order of creation for end_batch; the dictionary lets
    // temporary_range find them until then.
    r->next = nullptr;
    if (ctx->pending_last != nullptr) {
        ctx->pending_last->next = r;
    } else {
        ctx->pending_first = r;
    }
    ctx->pending_last = r;
    return _essl_ptrdict_insert(&ctx->new_ranges, r->var, r);
}

// Batches the word insertions of the spill placement, so that each costs
// about the logarithm of the function's length instead of a renumbering of all
// of it. The queues order the delimiters of the spilled ranges by their
// batch-start positions, which keep the order of the current ones; a spilled
// range that the batch keeps current would not, and then words are inserted
// one at a time.
memerr begin_batch(loadstore_context *ctx)
{
    ctx->pending_first = ctx->pending_last = nullptr;
    control_flow_graph *cfg = ctx->cfg;
    voragx_instruction_word *first = nullptr;
    for (unsigned b = 0; b < cfg->n_blocks && first == nullptr; ++b) first = earliest(cfg->output_sequence[b]);
    // A function without any words has no position to anchor new ranges to, so no batch is opened.
    if (first == nullptr) return MEM_OK;
    // This is a load position in the function's first word, taken before any insertion, so it is a
    // valid batch-start position for add_temporary_range to have converted. A first word at cycle
    // 40 gives 405.
    ctx->anchor_position = 10 * first->cycle + 5;
    ESSL_CHECK(_essl_ptrdict_init(&ctx->new_ranges, ctx->temp_pool));
    ESSL_CHECK(_essl_voragx_begin_word_insertions(ctx->liv_ctx));
    // From here on batching() tells the other steps which way to go; with no batch open they
    // insert words and enter ranges one at a time.
    if (!batching(ctx)) return MEM_OK;
    for (live_range *r = ctx->unallocated_ranges; r != nullptr; r = r->next) {
        if (r->batch_current) {
            _essl_liveness_end_word_insertions(ctx->liv_ctx);
            return MEM_OK;
        }
    }
    return MEM_OK;
}

// Closes the batch first and enters the new temporaries afterwards, so the insertion meets a
// context whose positions are final.
memerr end_batch(loadstore_context *ctx)
{
    if (!batching(ctx)) return MEM_OK;
    _essl_liveness_end_word_insertions(ctx->liv_ctx);
    for (live_range *r = ctx->pending_first; r != nullptr;) {
        // The link is read first because entering the range into the context may reuse it.
        live_range *next = r->next;
        r->batch_current = 0;
        ESSL_CHECK(_essl_liveness_insert_range(ctx->liv_ctx, r));
        r = next;
    }
    ctx->pending_first = ctx->pending_last = nullptr;
    return MEM_OK;
}

// A temporary is a spill expression whose single operand is the spilled variable. This is the way
// back from a temporary's range to the range it came from.
node *spilled_operand(const node *spill)
{
    assert(spill->hdr.kind == EXPR_KIND_UNARY && spill->expr.operation == EXPR_OP_SPILL);
    return spill->hdr.children[0];
}

node *new_temporary(loadstore_context *ctx, node *var)
{
    node *t = _essl_new_unary_expression(ctx->pool, EXPR_OP_SPILL, var);
    ESSL_CHECK(t);
    _essl_ensure_compatible_node(t, var);
    ESSL_CHECK(_essl_create_extra_info(ctx->pool, t));
    return t;
}

// Points a slot at temporary t, entering the reference in t's live range.
memerr rewrite_reference(loadstore_context *ctx, node **slot, node *t, live_delimiter_kind kind, int position,
                         essl_bool locked)
{
    *slot = t;
    // The mask is 1 because a temporary holds one scalar.
    live_delimiter *d = _essl_liveness_new_delimiter(ctx->liv_ctx->pool, slot, kind, position);
    ESSL_CHECK(d);
    d->mask = 1;
    d->locked = locked ? 1 : 0;
    live_range *r = nullptr;
    ESSL_CHECK(temporary_range(ctx, t, &r));
    if (r != nullptr) {
        // A use must come after the temporary's definition, so callers enter the definition first.
        assert(kind != LIVE_USE || position < r->points->position);
        live_delimiter **pp = &r->points;
        while (*pp != nullptr && (*pp)->position > position) pp = &(*pp)->next;
        // The new point goes in front of others at the same position. If this very reference is
        // already there, nothing is added; that happens when one word plays two roles and its
        // reservations are rewritten twice.
        for (live_delimiter *q = *pp; q != nullptr && q->position == position; q = q->next) {
            if (q->var_ref == slot && q->kind == static_cast<unsigned>(kind)) return MEM_OK;
        }
        d->next = *pp;
        *pp = d;
        r->start_position = r->points->position;
        if (locked) r->locked = 1;
    } else {
        r = _essl_liveness_new_live_range(ctx->liv_ctx->pool, t, d);
        ESSL_CHECK(r);
        // The mark lets a later round recognise the range as a temporary, both for undoing the
        // spill and for tidying the ranges at the end.
        r->spill_range = 1;
        ESSL_CHECK(add_temporary_range(ctx, r));
    }
    assert(ranges_ordered(r));
    return MEM_OK;
}

// A reservation is first made in the name of the spilled variable; this turns it into a locked use
// of the temporary at place 4 of its word. A null word is accepted for loads that need no move.
memerr rewrite_move_reservations(loadstore_context *ctx, voragx_instruction_word *w, node *var, node *t)
{
    if (w == nullptr) return MEM_OK;
    for (int i = 0; i < VORAGX_MAX_MOVES; ++i) {
        // Entries that already name the temporary are matched too, so the call can be repeated for
        // the same word; rewrite_reference then finds the point and adds nothing.
        if (w->reserved_moves[i] != nullptr && (w->reserved_moves[i] == var || w->reserved_moves[i] == t)) {
            ESSL_CHECK(rewrite_reference(ctx, &w->reserved_moves[i], t, LIVE_USE, 10 * cycle_of(ctx, w) + 4, ESSL_TRUE));
        }
    }
    return MEM_OK;
}

// Works only while the reservation still names the variable, that is, before
// rewrite_move_reservations has replaced it by a temporary.
void release_move_reservation(voragx_instruction_word *w, node *var)
{
    for (int i = 0; i < VORAGX_MAX_MOVES; ++i) {
        if (w->reserved_moves[i] == var) {
            w->reserved_moves[i] = nullptr;
            w->n_moves_available = w->n_moves_available + 1;
            w->n_moves_reserved = w->n_moves_reserved - 1;
            assert(w->n_moves_reserved >= 0);
            return;
        }
    }
    assert(0 && "no move reservation to release");
}

essl_bool reserve_move(loadstore_context *ctx, voragx_instruction_word *w, node *var)
{
    return _essl_voragx_reserve_move(ctx->cfg, ctx->desc, w, var);
}

// --- Reverting -------------------------------------------------------------

memerr restore(live_range *spilled, live_delimiter *d)
{
    // Finds the point of the spilled range that owns the same reference, gives it the temporary's
    // position and makes the reference name the variable again. Failure means that the spill code
    // created the reference itself, which revert_spill_range uses for telling the two kinds of
    // move reservation apart.
    for (live_delimiter *s = spilled->points; s != nullptr; s = s->next) {
        if (s->var_ref == d->var_ref) {
            s->position = d->position;
            *s->var_ref = spilled->var;
            return MEM_OK;
        }
    }
    return MEM_ERROR;
}

// Compares the address of the node field, not the node in it, because the delimiter identifies one
// particular slot.
voragx_instruction *load_slot_with_node(voragx_instruction_word *w, node **ref)
{
    voragx_real_slots *s = &w->u.real_slots;
    for (int k = 0; k < 4; ++k) {
        voragx_instruction *units[3] = {s->load0[k], s->load1[k], s->load_const[k]};
        for (voragx_instruction *i : units) {
            if (i != nullptr && &i->instr_node == ref) return i;
        }
    }
    return nullptr;
}

void empty_load_slot(voragx_instruction_word *w, voragx_instruction *inst)
{
    voragx_real_slots *s = &w->u.real_slots;
    for (int k = 0; k < 4; ++k) {
        if (s->load0[k] == inst) s->load0[k] = nullptr;
        if (s->load1[k] == inst) s->load1[k] = nullptr;
    }
}

// Undoes one spill range; 0 only when the range does not match the words.
essl_bool revert_spill_range(loadstore_context *ctx, live_range *spill, live_range *spilled)
{
    // Points and words both run in program order, so a single walk over the words serves the whole
    // range. The cycles are read straight from the words, which requires that no batch is open.
    control_flow_graph *cfg = ctx->cfg;
    unsigned b = 0;
    voragx_instruction_word *w = cfg->n_blocks > 0 ? earliest(cfg->output_sequence[0]) : nullptr;
    for (live_delimiter *d = spill->points; d != nullptr; d = d->next) {
        for (;;) {
            while (w == nullptr && ++b < cfg->n_blocks) w = earliest(cfg->output_sequence[b]);
            if (w == nullptr) return ESSL_FALSE;
            // For position 125 the walk passes cycle 13, as 130 is still above it, and stops at
            // cycle 12, where 120 is not.
            if (10 * w->cycle <= d->position) break;
            w = w->successor;
        }
        if (d->var_ref == nullptr) continue;  // stops and restarts carry no reference
        switch (d->position % 10) {
        case 5: {
            voragx_instruction *inst = load_slot_with_node(w, d->var_ref);
            assert(inst != nullptr);
            if (inst == nullptr) return ESSL_FALSE;
            // A work-register load was put there by the spill and disappears. Any other
            // instruction in a load slot is the program's own definition and gets its variable
            // back.
            if (inst->opcode == VORAGX_LOAD_WORK_REG) {
                empty_load_slot(w, inst);
            } else if (!restore(spilled, d)) {
                assert(0 && "no delimiter to restore");
                return ESSL_FALSE;
            }
            break;
        }
        case 4:
            // A reservation unknown to the spilled range was added for the temporary, so it is
            // cleared and its move returned to the word's free ones.
            if (!restore(spilled, d)) {
                assert(*d->var_ref != nullptr);
                *d->var_ref = nullptr;
                w->n_moves_available = w->n_moves_available + 1;
                w->n_moves_reserved = w->n_moves_reserved - 1;
                assert(w->n_moves_reserved >= 0);
            }
            break;
        case 3:
            if (!restore(spilled, d)) {
                assert(0 && "no delimiter to restore");
                return ESSL_FALSE;
            }
            break;
        case 2: {
            voragx_instruction *st = nullptr;
            int arg = -1;
            for (voragx_instruction *cand : {w->u.real_slots.store_xy, w->u.real_slots.store_zw}) {
                for (int a = 0; a < 2 && cand != nullptr; ++a) {
                    if (&cand->args[a].arg == d->var_ref) {
                        st = cand;
                        arg = a;
                    }
                }
            }
            assert(st != nullptr);
            if (st == nullptr) return ESSL_FALSE;
            if (st->opcode == VORAGX_STORE_WORK_REG) {
                st->args[arg].arg = nullptr;
                // One store can serve two variables, one in each argument. The instruction and its
                // slot are given up only once the other argument is empty as well.
                if (st->args[1 - arg].arg == nullptr) {
                    if (w->u.real_slots.store_xy == st) {
                        w->u.real_slots.store_xy = nullptr;
                        w->used_slots &= ~VORAGX_SC_STORE_XY;
                    } else {
                        w->u.real_slots.store_zw = nullptr;
                        w->used_slots &= ~VORAGX_SC_STORE_ZW;
                    }
                }
            } else if (!restore(spilled, d)) {
                assert(0 && "no delimiter to restore");
                return ESSL_FALSE;
            }
            break;
        }
        default: assert(0 && "unexpected spill position"); return ESSL_FALSE;
        }
    }
    // The restored points have taken new positions, so the range is brought into a consistent
    // state once all of them are back.
    _essl_liveness_correct_live_range(spilled);
    return ESSL_TRUE;
}

// If a temporary found no register, spilling its variable did not help. Every temporary of that
// variable is then undone, including those that did get a register, and the variable becomes an
// ordinary unspilled range for the next allocation.
memerr revert_failed_spills(loadstore_context *ctx, essl_bool *reverted)
{
    *reverted = ESSL_FALSE;
    ptrset marked;
    ESSL_CHECK(_essl_ptrset_init(&marked, ctx->temp_pool));
    for (live_range *r = ctx->unallocated_ranges; r != nullptr; r = r->next) {
        // Several temporaries can lead to the same variable; the set keeps that range once.
        if (!r->spill_range) continue;
        live_range *spilled = range_of(ctx, spilled_operand(r->var));
        assert(spilled != nullptr && spilled->spilled);
        if (spilled == nullptr) continue;
        spilled->unspillable = 1;
        ESSL_CHECK(_essl_ptrset_insert(&marked, spilled));
    }
    if (_essl_ptrset_size(&marked) == 0) return MEM_OK;
    // The list is edited through the pointer to the current link, so a removed range can be
    // unlinked without knowing its predecessor. Its dictionary entry goes as well, otherwise
    // range_of would still find it.
    for (live_range **pp = &ctx->liv_ctx->var_ranges; *pp != nullptr;) {
        live_range *r = *pp;
        live_range *spilled = r->spill_range ? range_of(ctx, spilled_operand(r->var)) : nullptr;
        if (spilled == nullptr || !spilled->unspillable) {
            pp = &r->next;
            continue;
        }
        essl_bool ok = revert_spill_range(ctx, r, spilled);
        assert(ok);
        (void)ok;
        *pp = r->next;
        _essl_ptrdict_remove(&ctx->liv_ctx->var_to_range, r->var);
    }
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, &marked);
    // The unspillable flag serves just as a mark during the removal above and is cleared again
    // here.
    for (live_range *r; (r = static_cast<live_range *>(_essl_ptrset_next(&it))) != nullptr;) {
        r->spilled = 0;
        r->unspillable = 0;
    }
    *reverted = ESSL_TRUE;
    return MEM_OK;
}

// --- Stores ----------------------------------------------------------------

// Whether `var` can be stored in `w`, and at which register and component.
essl_bool can_store(loadstore_context *ctx, node *var, voragx_instruction_word *w, int *reg, int *comp)
{
    // A variable with several definitions gets its register and component at the first store; the
    // later stores must hit the same place. The unit then has to be empty, or be a work-register
    // store to that register whose argument for this component is still free.
    virtual_reg_context *vr = ctx->vr_ctx;
    if (_essl_voragx_virtual_reg_allocated(vr, var)) {
        int r = 0, k = 0;
        _essl_voragx_virtual_reg_get_allocation(vr, var, &r, &k);
        *reg = r;
        *comp = k;
        voragx_instruction *st = *store_unit(w, k);
        if (st == nullptr) return ESSL_TRUE;
        return st->opcode == VORAGX_STORE_WORK_REG && st->args[k & 1].arg == nullptr &&
               _essl_voragx_virtual_reg_get(vr, st->address_offset / 4) == _essl_voragx_virtual_reg_get(vr, r);
    }
    // A new variable tries the four components in turn, beginning after the one chosen last, which
    // spreads the values over both store units. With next_comp at 3 the order is 3, 0, 1, 2. An
    // empty unit is reported with register -1, which tells place_store to allocate a fresh one.
    for (int i = 0; i < 4; ++i) {
        int c = (ctx->next_comp + i) % 4;
        voragx_instruction *st = *store_unit(w, c);
        if (st == nullptr) {
            ctx->next_comp = c + 1;
            *reg = -1;
            *comp = c;
            return ESSL_TRUE;
        }
        if (st->opcode == VORAGX_STORE_WORK_REG && st->args[c & 1].arg == nullptr) {
            ctx->next_comp = c + 1;
            // The unit already writes half of some register, so the variable can join that
            // register, provided no other variable owns the component.
            virtual_reg *rep = _essl_voragx_virtual_reg_get(vr, st->address_offset / 4);
            *reg = static_cast<int>(rep->index);
            *comp = c;
            return rep->vars[c] == nullptr;
        }
    }
    return ESSL_FALSE;
}

// Puts the variable into the store unit of word s, fixes its register and component, and splits
// off a temporary that lives from the definition to the store. A record of the store is kept for
// place_loads, which needs to know how recent it is.
memerr place_store(loadstore_context *ctx, live_range *range, live_delimiter *def, voragx_instruction_word *def_word,
                   voragx_instruction_word *result_word, voragx_instruction_word *s, int reg, int comp)
{
    node *var = range->var;
    voragx_instruction **unit = store_unit(s, comp);
    // A unit that is already filled holds a store to the same register, as can_store has checked,
    // and just gains a second argument.
    if (*unit == nullptr) {
        int subcycle = 0;
        essl_bool failed = ESSL_FALSE;
        voragx_instruction *st = _essl_voragx_create_slot_instruction(ctx->pool, s, store_class(comp),
                                                                      VORAGX_STORE_WORK_REG, nullptr, &subcycle, 0,
                                                                      &failed);
        ESSL_CHECK(st);
        st->args[0].reg_index = -1;
        st->args[1].reg_index = -1;
        s->used_slots |= store_class(comp);
    }
    voragx_instruction *st = *unit;
    loadstore_allocation *a = LIST_NEW(ctx->temp_pool, loadstore_allocation);
    ESSL_CHECK(a);
    a->var = var;
    a->definition = def;
    a->def_word = def_word;
    a->result_word = result_word;
    a->store_word = s;
    a->block = ctx->current_block;
    a->store = st;
    a->index = comp % 2;
    a->range = range;
    LIST_INSERT_FRONT(&ctx->stores, a);
    if (reg == -1) {
        virtual_reg *r = _essl_voragx_virtual_reg_allocate(ctx->vr_ctx);
        ESSL_CHECK(r);
        reg = static_cast<int>(r->index);
    }
    // A store addresses the pair of components it covers: register 3 with component 3 gives offset
    // 14, and the value goes into argument 1.
    st->address_offset = reg * 4 + (comp & ~1);
    st->args[comp % 2].arg = var;
    st->args[comp % 2].reg_index = -1;
    ESSL_CHECK(_essl_voragx_virtual_reg_assign(ctx->vr_ctx, var, reg, comp));
    node *t = new_temporary(ctx, var);
    ESSL_CHECK(t);
    // The definition opens the temporary's range, so it is entered before the store's use and the
    // reservations.
    ESSL_CHECK(rewrite_reference(ctx, def->var_ref, t, LIVE_DEF, position_of(ctx, range, def->position), def->locked));
    ESSL_CHECK(rewrite_reference(ctx, &st->args[comp % 2].arg, t, LIVE_USE, 10 * cycle_of(ctx, s) + 2, ESSL_FALSE));
    ESSL_CHECK(rewrite_move_reservations(ctx, def_word, var, t));
    ESSL_CHECK(rewrite_move_reservations(ctx, result_word, var, t));
    return rewrite_move_reservations(ctx, s, var, t);
}

// The match is on the address of the result field, so another definition in the same word is not
// mistaken for it.
essl_bool is_mul_add_result(voragx_instruction_word *w, live_delimiter *def)
{
    voragx_instruction *m = w->u.real_slots.mul0;
    return m != nullptr && m->opcode == VORAGX_MUL_ADD && &m->instr_node == def->var_ref;
}

// The words in output order, from the entry block on. The definitions come in
// program order, so a cursor finds the word of each without a table of cycles
// that every inserted word would make stale.
struct word_cursor {
    // A null word means the start of the block. The cursor holds a word rather than a cycle, so it
    // stays valid when insertions renumber the function.
    unsigned block;
    voragx_instruction_word *word;
};

// The word at the current cycle `cycle`, looked for from the cursor on; null
// when the words pass below that cycle or end first.
voragx_instruction_word *scan_for_cycle(loadstore_context *ctx, word_cursor *c, int cycle, basic_block **block_out)
{
    control_flow_graph *cfg = ctx->cfg;
    for (; c->block < cfg->n_blocks; ++c->block) {
        basic_block *b = cfg->output_sequence[c->block];
        if (c->word == nullptr) c->word = earliest(b);
        for (; c->word != nullptr; c->word = c->word == latest(b) ? nullptr : c->word->successor) {
            const int wc = cycle_of(ctx, c->word);
            if (wc == cycle) {
                *block_out = b;
                return c->word;
            }
            // Cycles fall along the words, so once they drop below the wanted one it cannot come
            // any more.
            if (wc < cycle) return nullptr;
        }
    }
    return nullptr;
}

// The word at the current cycle `cycle`, with the cursor moved on to it.
voragx_instruction_word *word_at_cycle(loadstore_context *ctx, word_cursor *c, int cycle, basic_block **block_out)
{
    if (!batching(ctx)) {
        return static_cast<voragx_instruction_word *>(
            _essl_instruction_word_at_cycle(ctx->pool, ctx->cfg, cycle, block_out));
    }
    if (voragx_instruction_word *w = scan_for_cycle(ctx, c, cycle, block_out)) return w;
    *c = {0, nullptr};  // not at or after the cursor: look from the start
    return scan_for_cycle(ctx, c, cycle, block_out);
}

// Looks for a store place in the word where the result is ready and in the two words after it. If
// none will do, it adds an empty word there and starts over.
memerr place_definition(loadstore_context *ctx, live_range *range, live_delimiter *def, word_cursor *cursor)
{
    node *var = range->var;
    for (;;) {
        basic_block *block = nullptr;
        // Words inserted later in the program raise the cycles of the earlier ones, so the
        // definition's word is looked up again in every round.
        voragx_instruction_word *dw = word_at_cycle(ctx, cursor, position_of(ctx, range, def->position) / 10, &block);
        assert(dw != nullptr);
        if (dw == nullptr) return MEM_ERROR;
        ctx->current_block = block;
        voragx_instruction_word *rw = dw;
        voragx_instruction_word *reserved_in = nullptr;
        if (is_mul_add_result(dw, def)) {
            // The result of this operation is taken two words after it starts, and needs a move in
            // that word unless a locked use shows that one is already reserved.
            rw = dw->successor->successor;
            assert(rw != nullptr);
            live_delimiter *nx = def->next;
            if (!(nx != nullptr && nx->kind == LIVE_USE && nx->locked &&
                  position_of(ctx, range, nx->position) == 10 * cycle_of(ctx, rw) + 4)) {
                while (!reserve_move(ctx, rw, var)) {
                    // Either way the word in front of rw is afterwards the second one after dw.
                    // Inserting before rw makes it the new word; inserting before rw's inseparable
                    // predecessor pushes that predecessor into the place. That is why rw steps
                    // back by one.
                    voragx_instruction_word *before =
                        _essl_voragx_inseparable_from_predecessor(rw) ? rw->predecessor : rw;
                    ESSL_CHECK(_essl_voragx_insert_word_before(ctx->pool, ctx->liv_ctx, before, block));
                    rw = rw->predecessor;
                }
                reserved_in = rw;
            }
        }
        int reg = -1, comp = 0;
        if (can_store(ctx, var, rw, &reg, &comp)) {
            return place_store(ctx, range, def, dw, rw, rw, reg, comp);
        }
        voragx_instruction_word *s1 = rw->successor;
        // A later word can take the store only if a move there holds the value. The reservation
        // comes last in the test, so nothing needs releasing when the store unit does not fit.
        if (s1 != nullptr && can_store(ctx, var, s1, &reg, &comp) && reserve_move(ctx, s1, var)) {
            return place_store(ctx, range, def, dw, rw, s1, reg, comp);
        }
        voragx_instruction_word *s2 = s1 != nullptr ? s1->successor : nullptr;
        if (s2 != nullptr && can_store(ctx, var, s2, &reg, &comp) && reserve_move(ctx, s2, var)) {
            return place_store(ctx, range, def, dw, rw, s2, reg, comp);
        }
        // The next round reserves the move again, so keeping this one would use up two.
        if (reserved_in != nullptr) release_move_reservation(reserved_in, var);
        // In the next round the new word is the first after rw, or the second if rw cannot be
        // parted from its successor. Both are among the places tried.
        voragx_instruction_word *after = _essl_voragx_inseparable_from_successor(rw) ? rw->successor : rw;
        ESSL_CHECK(_essl_voragx_insert_word_after(ctx->pool, ctx->liv_ctx, after, block));
    }
}

// All definitions are queued before the first word is inserted. The order in the queue stays right
// afterwards, because insertions shift positions without swapping them.
memerr place_stores(loadstore_context *ctx)
{
    for (live_range *r = ctx->unallocated_ranges; r != nullptr; r = r->next) {
        r->spilled = 1;
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
            assert(d->next == nullptr || d->next->position <= d->position);
            if (d->kind != LIVE_DEF) continue;
            assert(!_essl_priqueue_has_element(&ctx->var_defs, d));
            queued_delimiter *q = static_cast<queued_delimiter *>(_essl_mempool_alloc(ctx->temp_pool, sizeof(*q)));
            ESSL_CHECK(q);
            q->delim = d;
            q->range = r;
            ESSL_CHECK(_essl_priqueue_insert(&ctx->var_defs, position_of(ctx, r, d->position), q));
        }
    }
    word_cursor cursor = {0, nullptr};
    while (_essl_priqueue_n_elements(&ctx->var_defs) > 0) {
        queued_delimiter *q = static_cast<queued_delimiter *>(_essl_priqueue_remove_first(&ctx->var_defs));
        ESSL_CHECK(place_definition(ctx, q->range, q->delim, &cursor));
    }
    return MEM_OK;
}

// --- Loads -----------------------------------------------------------------

voragx_instruction **load_unit(voragx_instruction_word *w, int unit)
{
    return unit == 0 ? w->u.real_slots.load0 : w->u.real_slots.load1;
}

voragx_schedule_classes load_class(int unit) { return unit == 0 ? VORAGX_SC_LOAD0 : VORAGX_SC_LOAD1; }

// Reads the store's argument, which place_store has already changed from the variable to its
// temporary.
node *store_temporary(const loadstore_allocation *l) { return l->store->args[l->index].arg; }

// Uses the same limit as the delays between blocks: with the store at cycle 20, a load at cycle 18
// is too early and one at 17 is not. Words ahead of the store give a negative distance and count
// as too recent too.
essl_bool store_too_recent(const loadstore_context *ctx, const loadstore_allocation *l, voragx_instruction_word *w)
{
    return l != nullptr && cycle_of(ctx, l->store_word) - cycle_of(ctx, w) <= 2;
}

// One way of loading for a use in W: the word and unit of the load, the word in which a move
// carries the value on, and whether the unit must already load the register or must still be free.
struct load_candidate {
    int word;  // 0 = W, 1 = P, 2 = PP, 3 = PPP
    int unit;
    int move;  // -1 = none
    bool loaded;
};

// The order sets the preference: units that already load the register come before free ones, and
// the farthest word, PPP, is left for last. A load1 needs no move only in W itself, while a load0
// needs none in W or in P.
constexpr load_candidate LOAD_CANDIDATES[] = {
    {0, 1, -1, true},  {0, 0, -1, true},  {1, 0, -1, true},  {1, 1, 1, true},  {2, 0, 1, true},  {2, 1, 2, true},
    {2, 0, 2, true},   {0, 1, -1, false}, {0, 0, -1, false}, {1, 0, -1, false}, {2, 1, 2, false}, {2, 0, 2, false},
    {1, 1, 1, false},  {2, 0, 1, false},  {3, 0, 2, true},   {3, 0, 2, false}};

// Loads the variable in word d, rewrites the use in w, and turns the reservations made for it in
// d, m and w into uses of the same temporary. It depends on place_store having given the variable
// its register and component.
memerr place_load(loadstore_context *ctx, live_range *range, live_delimiter *use, voragx_instruction_word *d, int unit,
                  voragx_instruction_word *m, voragx_instruction_word *w, ptrdict *last_use)
{
    node *var = range->var;
    assert(cycle_of(ctx, d) >= cycle_of(ctx, w));
    int reg = 0, comp = 0;
    _essl_voragx_virtual_reg_get_allocation(ctx->vr_ctx, var, &reg, &comp);
    d->used_slots |= load_class(unit);
    voragx_instruction **slots = load_unit(d, unit);
    node *t = nullptr;
    // The slot index equals the component, so a filled slot already loads this very value and its
    // temporary can serve the new use as well.
    if (slots[comp] != nullptr) {
        t = slots[comp]->instr_node;
        assert(t != nullptr);
        assert(_essl_voragx_virtual_reg_get(ctx->vr_ctx, slots[comp]->address_offset / 4) ==
               _essl_voragx_virtual_reg_get(ctx->vr_ctx, reg));
    } else {
        t = new_temporary(ctx, var);
        ESSL_CHECK(t);
        int subcycle = 0;
        essl_bool failed = ESSL_FALSE;
        voragx_instruction *ld = _essl_voragx_create_slot_instruction(ctx->pool, d, load_class(unit),
                                                                      VORAGX_LOAD_WORK_REG, t, &subcycle, comp,
                                                                      &failed);
        ESSL_CHECK(ld);
        ld->args[0].reg_index = -1;
        ld->args[1].reg_index = -1;
        // Entered before the uses below, since the definition opens the range of the new
        // temporary.
        ESSL_CHECK(rewrite_reference(ctx, &ld->instr_node, t, LIVE_DEF, 10 * cycle_of(ctx, d) + 5, ESSL_FALSE));
        ld->address_offset = reg * 4 + comp;
    }
    ESSL_CHECK(rewrite_reference(ctx, use->var_ref, t, LIVE_USE, position_of(ctx, range, use->position), use->locked));
    ESSL_CHECK(rewrite_move_reservations(ctx, d, var, t));
    ESSL_CHECK(rewrite_move_reservations(ctx, m, var, t));
    ESSL_CHECK(rewrite_move_reservations(ctx, w, var, t));
    return _essl_ptrdict_insert(last_use, var, t);
}

// Lengthens the life of the store's temporary up to this use instead of loading. The value has not
// been in memory long enough to be read back.
memerr read_stored_value(loadstore_context *ctx, live_range *range, live_delimiter *use, voragx_instruction_word *w,
                         const loadstore_allocation *l, ptrdict *last_use)
{
    node *var = range->var;
    node *t = store_temporary(l);
    ESSL_CHECK(rewrite_reference(ctx, use->var_ref, t, LIVE_USE, position_of(ctx, range, use->position), ESSL_FALSE));
    ESSL_CHECK(rewrite_move_reservations(ctx, w, var, t));
    return _essl_ptrdict_insert(last_use, var, t);
}

// The slots of a unit share one register, so the first filled one answers for all. An empty unit
// gives false; it is covered by the candidates that ask for a free one.
essl_bool unit_loads_register(loadstore_context *ctx, voragx_instruction_word *w, int unit, int reg)
{
    voragx_instruction **slots = load_unit(w, unit);
    for (int k = 0; k < 4; ++k) {
        if (slots[k] == nullptr) continue;
        if (slots[k]->opcode != VORAGX_LOAD_WORK_REG) return ESSL_FALSE;
        int lreg = slots[k]->address_offset / 4;
        if (_essl_voragx_virtual_reg_get(ctx->vr_ctx, lreg) == _essl_voragx_virtual_reg_get(ctx->vr_ctx, reg))
            return ESSL_TRUE;
        // A unit loading another virtual register can still be shared if the two can be merged
        // into one. The merge remains even if place_use then turns the candidate down.
        return _essl_voragx_virtual_reg_coalesce(ctx->vr_ctx, lreg, reg);
    }
    return ESSL_FALSE;
}

// Tries the cheapest source first: the temporary of a store just made, then a temporary already
// used in this word, then the load candidates in order, and finally a load in a newly inserted
// word.
memerr place_use(loadstore_context *ctx, live_range *range, live_delimiter *use, voragx_instruction_word *w,
                 const loadstore_allocation *l, ptrdict *last_use)
{
    node *var = range->var;
    if (store_too_recent(ctx, l, w)) return read_stored_value(ctx, range, use, w, l, last_use);
    if (node *t = static_cast<node *>(_essl_ptrdict_lookup(last_use, var))) {
        return rewrite_reference(ctx, use->var_ref, t, LIVE_USE, position_of(ctx, range, use->position), ESSL_FALSE);
    }
    int reg = 0, comp = 0;
    _essl_voragx_virtual_reg_get_allocation(ctx->vr_ctx, var, &reg, &comp);
    voragx_instruction_word *words[4] = {w, nullptr, nullptr, nullptr};
    for (int i = 1; i < 4; ++i) words[i] = words[i - 1] != nullptr ? words[i - 1]->predecessor : nullptr;
    for (const load_candidate &c : LOAD_CANDIDATES) {
        voragx_instruction_word *d = words[c.word];
        voragx_instruction_word *m = c.move >= 0 ? words[c.move] : nullptr;
        if (d == nullptr || (c.move >= 0 && m == nullptr)) continue;
        if (c.loaded) {
            if (!unit_loads_register(ctx, d, c.unit, reg)) continue;
        } else if (d->used_slots & load_class(c.unit)) {
            continue;
        }
        if (m != nullptr && !reserve_move(ctx, m, var)) continue;
        // The reserved move is given back before the search ends, and the use goes on to the
        // inserted word below.
        if (store_too_recent(ctx, l, d)) {
            if (m != nullptr) release_move_reservation(m, var);
            break;
        }
        return place_load(ctx, range, use, d, c.unit, m, w, last_use);
    }
    // The new word starts out empty, so the move and the load1 it needs are expected to fit.
    voragx_instruction_word *before = _essl_voragx_inseparable_from_predecessor(w) ? w->predecessor : w;
    voragx_instruction_word *nw = _essl_voragx_insert_word_before(ctx->pool, ctx->liv_ctx, before, ctx->current_block);
    ESSL_CHECK(nw);
    essl_bool ok = reserve_move(ctx, nw, var);
    assert(ok);
    (void)ok;
    // This can happen when w is inseparable from its predecessor. Take the store at cycle 10, the
    // predecessor at 8 and w at 7: the new word goes in before the predecessor and gets cycle 9,
    // the store moves to 11, and they are 2 apart. The store's temporary is then carried through
    // the new word's move instead.
    if (store_too_recent(ctx, l, nw)) {
        ESSL_CHECK(rewrite_move_reservations(ctx, nw, var, store_temporary(l)));
        return read_stored_value(ctx, range, use, w, l, last_use);
    }
    return place_load(ctx, range, use, nw, 1, nw, w, last_use);
}

// The comparison sees nothing but the two records, so place_loads first writes the current
// position into each of them.
int compare_definition_descending(generic_list *a, generic_list *b)
{
    int pa = reinterpret_cast<loadstore_allocation *>(a)->position;
    int pb = reinterpret_cast<loadstore_allocation *>(b)->position;
    return pa > pb ? -1 : pa < pb ? 1 : 0;
}

// Walks the words in program order together with two sorted sequences, the uses and the stores.
// Each use thus meets the latest store of its variable before it. The queue is the one
// place_stores has just emptied.
memerr place_loads(loadstore_context *ctx)
{
    for (live_range *r = ctx->unallocated_ranges; r != nullptr; r = r->next) {
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
            if (d->kind != LIVE_USE) continue;
            queued_delimiter *q = static_cast<queued_delimiter *>(_essl_mempool_alloc(ctx->temp_pool, sizeof(*q)));
            ESSL_CHECK(q);
            q->delim = d;
            q->range = r;
            ESSL_CHECK(_essl_priqueue_insert(&ctx->var_defs, position_of(ctx, r, d->position), q));
        }
    }
    for (loadstore_allocation *a = ctx->stores; a != nullptr; a = a->next) {
        a->position = position_of(ctx, a->range, a->definition->position);
    }
    ctx->stores = reinterpret_cast<loadstore_allocation *>(
        _essl_list_sort(reinterpret_cast<generic_list *>(ctx->stores), compare_definition_descending));
    ptrdict last_use, last_store;
    ESSL_CHECK(_essl_ptrdict_init(&last_use, ctx->temp_pool));
    ESSL_CHECK(_essl_ptrdict_init(&last_store, ctx->temp_pool));
    loadstore_allocation *next_store = ctx->stores;
    control_flow_graph *cfg = ctx->cfg;
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        basic_block *block = cfg->output_sequence[b];
        ctx->current_block = block;
        for (voragx_instruction_word *w = earliest(block); w != nullptr; w = w->successor) {
            // The remembered temporaries are valid for one word: several uses in it share a single
            // load, and the next word chooses anew.
            ESSL_CHECK(_essl_ptrdict_clear(&last_use));
            while (_essl_priqueue_n_elements(&ctx->var_defs) > 0) {
                queued_delimiter *q = static_cast<queued_delimiter *>(_essl_priqueue_peek_first(&ctx->var_defs));
                // The position is converted again at each look, because words inserted for earlier
                // uses shift the rest.
                if (position_of(ctx, q->range, q->delim->position) / 10 != cycle_of(ctx, w)) break;
                (void)_essl_priqueue_remove_first(&ctx->var_defs);
                live_delimiter *u = q->delim;
                // With definitions at 95 and 63 and a use at 72, the first is recorded and the
                // second waits. A later store of the same variable replaces the earlier entry.
                for (; next_store != nullptr && position_of(ctx, next_store->range, next_store->definition->position) >
                                                    position_of(ctx, q->range, u->position);
                     next_store = next_store->next) {
                    ESSL_CHECK(_essl_ptrdict_insert(&last_store, next_store->var, next_store));
                }
                // Locked uses get no load of their own; the reservations of a word are rewritten
                // together with the load or store they serve.
                if (u->locked) continue;
                node *var = q->range->var;
                loadstore_allocation *l = static_cast<loadstore_allocation *>(_essl_ptrdict_lookup(&last_store, var));
                // A store in another block says nothing certain about the distance to this use,
                // nor that its value is the one arriving here. The use is loaded from the
                // register, and the delays between blocks are added later.
                if (l != nullptr && l->block != block) l = nullptr;
                ESSL_CHECK(place_use(ctx, q->range, u, w, l, &last_use));
            }
        }
    }
    assert(_essl_priqueue_n_elements(&ctx->var_defs) == 0);
    return MEM_OK;
}

// Merged virtual registers are still named by their old numbers in the instructions. Offset 14,
// component 2 of register 3, becomes 6 when register 1 represents it.
void rewrite_to_representative(virtual_reg_context *vr, voragx_instruction *i)
{
    if (i == nullptr || (i->opcode != VORAGX_LOAD_WORK_REG && i->opcode != VORAGX_STORE_WORK_REG)) return;
    virtual_reg *rep = _essl_voragx_virtual_reg_get(vr, i->address_offset / 4);
    i->address_offset = static_cast<int>(rep->index) * 4 + i->address_offset % 4;
}

// Whether two delimiter lists hold the same points: equal positions in the
// same order, and at each position the same (kind, mask, reference, lock) set.
[[maybe_unused]] essl_bool same_points(const live_delimiter *a, const live_delimiter *b)
{
    while (a != nullptr && b != nullptr) {
        const int pos = a->position;
        const live_delimiter *ga = a, *gb = b;
        unsigned na = 0, nb = 0;
        for (; a != nullptr && a->position == pos; a = a->next) ++na;
        for (; b != nullptr && b->position == pos; b = b->next) ++nb;
        // If the second list has no point at this position its group is empty, so the counts
        // differ or the positions do.
        if (gb->position != pos || na != nb) return ESSL_FALSE;
        for (const live_delimiter *x = ga; x != a; x = x->next) {
            essl_bool found = ESSL_FALSE;
            for (const live_delimiter *y = gb; y != b && !found; y = y->next) {
                found = x->kind == y->kind && x->mask == y->mask && x->var_ref == y->var_ref && x->locked == y->locked;
            }
            if (!found) return ESSL_FALSE;
        }
    }
    return a == nullptr && b == nullptr ? ESSL_TRUE : ESSL_FALSE;
}

// The spill ranges kept up to date by the pass equal those of a fresh
// computation. (Other ranges may legitimately differ: phi elimination leaves
// a stop where a dead phi took its source.)
[[maybe_unused]] essl_bool spill_ranges_match(liveness_context *incremental, liveness_context *fresh)
{
    // Both directions are checked: the loop here finds missing or differing ranges, the one below
    // finds ranges that should no longer exist.
    for (live_range *r = fresh->var_ranges; r != nullptr; r = r->next) {
        if (!r->spill_range) continue;
        live_range *mine = static_cast<live_range *>(_essl_ptrdict_lookup(&incremental->var_to_range, r->var));
        if (mine == nullptr || !same_points(mine->points, r->points)) return ESSL_FALSE;
    }
    for (live_range *r = incremental->var_ranges; r != nullptr; r = r->next) {
        if (r->spill_range && _essl_ptrdict_lookup(&fresh->var_to_range, r->var) == nullptr) return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

}  // namespace

// Sets up the parts that outlast a single call; the pools, liveness and ranges of a round are
// filled in by _essl_voragx_allocate_register_loadstores. The component rotation starts here and
// goes on from one round to the next.
loadstore_context *_essl_voragx_create_loadstore_context(mempool *pool, control_flow_graph *cfg,
                                                         virtual_reg_context *vr_ctx, compiler_options *opts)
{
    loadstore_context *ctx = static_cast<loadstore_context *>(_essl_mempool_alloc(pool, sizeof(loadstore_context)));
    ESSL_CHECK(ctx);
    ctx->pool = pool;
    ctx->cfg = cfg;
    ctx->desc = nullptr;
    ctx->vr_ctx = vr_ctx;
    ctx->opts = opts;
    ctx->stores = nullptr;
    ctx->next_comp = 0;
    return ctx;
}

// Handles one round of ranges that found no register. If some are temporaries of earlier spills,
// those spills are undone and nothing new is spilled in this round. Otherwise every given range is
// spilled: stores first, then loads, then register numbers, delays and the conflict graph. Both
// outcomes change the words or ranges, so the registers must be allocated again.
memerr _essl_voragx_allocate_register_loadstores(mempool *temp_pool, loadstore_context *ctx, liveness_context *liv_ctx,
                                                 live_range *unallocated_ranges)
{
    ctx->temp_pool = temp_pool;
    ctx->liv_ctx = liv_ctx;
    ctx->unallocated_ranges = unallocated_ranges;
    ctx->stores = nullptr;
    ESSL_CHECK(_essl_priqueue_init(&ctx->var_defs, temp_pool));
    assert(all_ranges_ordered(liv_ctx));
    // The previous graph describes pairs of words and registers that this round is about to
    // change.
    _essl_voragx_virtual_reg_set_conflict_graph(ctx->vr_ctx, nullptr);
    essl_bool reverted = ESSL_FALSE;
    ESSL_CHECK(revert_failed_spills(ctx, &reverted));
    // The next allocation must still keep the registers of the read/write hazards apart.
    if (reverted) return _essl_voragx_produce_conflict_graph(ctx, liv_ctx);
    ESSL_CHECK(begin_batch(ctx));
    // Stores come first because they give each variable the register and component that the loads
    // read from.
    ESSL_CHECK(place_stores(ctx));
    // Loads may merge virtual registers but must not create any; this count checks that.
    [[maybe_unused]] const int n_virtual = ctx->vr_ctx->n_virtual_regs;
    ESSL_CHECK(place_loads(ctx));
    assert(n_virtual == ctx->vr_ctx->n_virtual_regs);
    // The temporaries have to be in var_ranges before the loop below can reach them.
    ESSL_CHECK(end_batch(ctx));
    for (live_range *r = liv_ctx->var_ranges; r != nullptr; r = r->next) {
        if (r->spill_range) _essl_liveness_correct_live_range(r);
    }
    control_flow_graph *cfg = ctx->cfg;
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        for (voragx_instruction_word *w = earliest(cfg->output_sequence[b]); w != nullptr; w = w->successor) {
            for (int k = 0; k < 4; ++k) {
                rewrite_to_representative(ctx->vr_ctx, w->u.real_slots.load0[k]);
                rewrite_to_representative(ctx->vr_ctx, w->u.real_slots.load1[k]);
            }
            rewrite_to_representative(ctx->vr_ctx, w->u.real_slots.store_xy);
            rewrite_to_representative(ctx->vr_ctx, w->u.real_slots.store_zw);
        }
    }
    // This step compares plain register numbers, so it has to follow the rewriting to
    // representatives above; before that, a store and a load of merged registers would look
    // unrelated.
    ESSL_CHECK(_essl_voragx_insert_work_register_delays(ctx));
    // Comes after the delays because every inserted word changes which stores and loads are two
    // words apart.
    ESSL_CHECK(_essl_voragx_produce_conflict_graph(ctx, liv_ctx));
#ifndef NDEBUG
    assert(all_ranges_ordered(liv_ctx));
    // Debug builds compute the live ranges anew from the finished words and compare the spill
    // ranges, which shows any point the pass has missed or misplaced.
    liveness_context *fresh = _essl_voragx_calculate_live_ranges(ctx->pool, cfg, nullptr, liv_ctx->error_context);
    ESSL_CHECK(fresh);
    assert(spill_ranges_match(liv_ctx, fresh));
#endif
    return MEM_OK;
}

}  // namespace essl
