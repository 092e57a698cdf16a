// GP liveness marking and word insertion.
#include "voragx/voragx_liveness.h"

#include "voragx/voragx_slot.h"

namespace essl {
namespace {

int def_position(int subcycle) { return (subcycle * 5 / 4) * 2 + 1; }
int use_position(int subcycle) { return (subcycle * 5 / 4 + 1) * 2; }

// Follows transfers to the value they stand for.
node *resolve(node *n)
{
    while (n != nullptr && n->hdr.kind == EXPR_KIND_TRANSFER) n = _essl_node_get_child(n, 0);
    return n;
}

memerr mark_def(liveness_context *ctx, voragx_instruction *i, int subcycle)
{
    if (i == nullptr || i->instr_node == nullptr) return MEM_OK;
    i->instr_node = resolve(i->instr_node);
    return _essl_liveness_mark_def(ctx, &i->instr_node, def_position(subcycle), 1, ESSL_FALSE);
}

memerr mark_uses(liveness_context *ctx, voragx_instruction_word *w, voragx_instruction *i, int subcycle, bool pair_slot)
{
    if (i == nullptr) return MEM_OK;
    bool two_inputs = false;
    if (i->opcode == VORAGX_MOV && (i->schedule_class == VORAGX_SC_ADD0 || i->schedule_class == VORAGX_SC_ADD1)) {
        voragx_opcode a0 = w->u.real_slots.add0 != nullptr ? w->u.real_slots.add0->opcode : VORAGX_NOP;
        voragx_opcode a1 = w->u.real_slots.add1 != nullptr ? w->u.real_slots.add1->opcode : VORAGX_NOP;
        int common = _essl_voragx_get_add_slot_opcode(a0, a1);
        two_inputs = common >= 0 && common != 1 && common != 2 && common != 4 && common != 5 &&
                     _essl_voragx_add_slot_move_needs_two_inputs(common);
    }
    for (int k = 0; k < 2; ++k) {
        if (i->args[k].arg == nullptr) continue;
        i->args[k].arg = resolve(i->args[k].arg);
        if (i->args[k].arg == nullptr) return MEM_ERROR;
        bool accepts_lut = !(pair_slot && k == 1) && !(k == 0 && two_inputs);
        if (!_essl_liveness_mark_use(ctx, &i->args[k].arg, use_position(subcycle), 1, ESSL_FALSE,
                                     accepts_lut ? ESSL_TRUE : ESSL_FALSE))
            return MEM_ERROR;
    }
    return MEM_OK;
}

memerr mark_block(liveness_context *ctx, basic_block *block, void *)
{
    for (voragx_instruction_word *w = static_cast<voragx_instruction_word *>(block->latest_instruction_word);
         w != nullptr; w = w->predecessor) {
        voragx_real_slots &s = w->u.real_slots;
        const int c = w->cycle;
        voragx_instruction *late[3] = {s.branch, s.store_xy, s.store_zw};
        for (voragx_instruction *i : late) ESSL_CHECK(mark_def(ctx, i, 4 * c));
        for (voragx_instruction *i : late) ESSL_CHECK(mark_uses(ctx, w, i, 4 * c, false));
        voragx_instruction *arith[6] = {s.add0, s.add1, s.mul0, s.mul1, s.lut, s.misc};
        for (voragx_instruction *i : arith) ESSL_CHECK(mark_def(ctx, i, 4 * c + 1));
        for (int k = 0; k < 6; ++k) ESSL_CHECK(mark_uses(ctx, w, arith[k], 4 * c + 1, k < 4));
        for (int k = 0; k < VORAGX_MAX_MOVES; ++k) {
            if (w->reserved_moves[k] == nullptr) continue;
            w->reserved_moves[k] = resolve(w->reserved_moves[k]);
            if (w->reserved_moves[k] == nullptr) return MEM_ERROR;
            ESSL_CHECK(_essl_liveness_mark_use(ctx, &w->reserved_moves[k], 10 * c + 4, 1, ESSL_TRUE, ESSL_TRUE));
        }
        for (int k = 0; k < 4; ++k) {
            voragx_instruction *loads[3] = {s.load0[k], s.load1[k], s.load_const[k]};
            for (voragx_instruction *i : loads) ESSL_CHECK(mark_def(ctx, i, 4 * c + 2));
            for (voragx_instruction *i : loads) ESSL_CHECK(mark_uses(ctx, w, i, 4 * c + 2, false));
        }
    }
    return MEM_OK;
}

unsigned mask_from_node(node *n)
{
    return (1u << _essl_get_type_vec_size(n->hdr.type)) - 1u;
}

// The lowest sub-cycle whose definition position is at or above position
// (def_position does not fall as the sub-cycle grows).
int lowest_subcycle_at_or_above(int position)
{
    int s = position / 10 * 4 - 8;
    while (def_position(s) >= position) s -= 4;
    while (def_position(s) < position) ++s;
    return s;
}

void insert_cycle_into_instructions(basic_block *block, int position)
{
    const int lowest = lowest_subcycle_at_or_above(position);
    for (voragx_instruction_word *w = static_cast<voragx_instruction_word *>(block->earliest_instruction_word);
         w != nullptr; w = w->successor) {
        if (10 * w->cycle + 9 > position) w->cycle = static_cast<short>(w->cycle + 1);
        for (voragx_instruction *i : w->u.dummy_slots.slot) {
            if (i != nullptr && i->subcycle >= lowest) i->subcycle += 4;
        }
    }
}

// Batched insertion needs every instruction in its word's cycle, and each in
// one slot only (the renumbering above would move one in two slots twice).
essl_bool instructions_in_cycle(const instruction_word *iw)
{
    const voragx_instruction_word *w = reinterpret_cast<const voragx_instruction_word *>(iw);
    for (int k = 0; k < VORAGX_N_SLOTS; ++k) {
        const voragx_instruction *i = w->u.dummy_slots.slot[k];
        if (i == nullptr) continue;
        if (i->subcycle < 0 || i->subcycle / 4 != w->cycle) return ESSL_FALSE;
        for (int j = 0; j < k; ++j) {
            if (w->u.dummy_slots.slot[j] == i) return ESSL_FALSE;
        }
    }
    return ESSL_TRUE;
}

void move_instructions(instruction_word *iw, int cycles)
{
    voragx_instruction_word *w = reinterpret_cast<voragx_instruction_word *>(iw);
    for (voragx_instruction *i : w->u.dummy_slots.slot) {
        if (i != nullptr) i->subcycle += 4 * cycles;
    }
}

const word_cycle_ops k_word_cycle_ops = {instructions_in_cycle, move_instructions};

instruction_word *head(voragx_instruction_word *w) { return reinterpret_cast<instruction_word *>(w); }

int current_cycle(const liveness_context *ctx, voragx_instruction_word *w)
{
    return _essl_liveness_word_cycle(ctx, head(w));
}

// Whether r holds a fixed-point value, remembered in the range, since this is
// asked of every range for every inserted word. Ranges keep their var.
constexpr unsigned VAR_CLASS_FLOAT = 1, VAR_CLASS_FIXEDPOINT = 2;

bool is_fixedpoint_cached(live_range *r)
{
    if (r->var_class == 0 || r->var == nullptr) {
        const bool fixed = _essl_voragx_is_fixedpoint_range(r);
        if (r->var == nullptr) return fixed;
        r->var_class = fixed ? VAR_CLASS_FIXEDPOINT : VAR_CLASS_FLOAT;
    }
    assert((r->var_class == VAR_CLASS_FIXEDPOINT) == (_essl_voragx_is_fixedpoint_range(r) != ESSL_FALSE));
    return r->var_class == VAR_CLASS_FIXEDPOINT;
}

essl_bool select_fixedpoint(live_range *r) { return is_fixedpoint_cached(r) ? ESSL_TRUE : ESSL_FALSE; }

// A fixed-point value live across the word gets a move reserved in it. The
// fixed-point ranges, in list order, are those the cycle insertion just
// selected (the list does not change in between).
memerr reserve_move_for_fixed_point_range(liveness_context *ctx, voragx_instruction_word *w)
{
    const int c = current_cycle(ctx, w);
    assert(ctx->select == select_fixedpoint);
    for (unsigned k = 0; k < ctx->n_selected; ++k) {
        live_range *r = ctx->selected[k];
        for (live_delimiter *d = r->points; d != nullptr && d->next != nullptr; d = d->next) {
            if (!(d->position > 10 * c + 9 && d->next->position < 10 * c)) continue;
            ESSL_CHECK(_essl_voragx_reserve_move(ctx->cfg, ctx->desc, w, r->var));
            int e = -1;
            for (int k = 0; k < VORAGX_MAX_MOVES; ++k) {
                if (w->reserved_moves[k] == r->var) e = k;
            }
            assert(e >= 0);
            live_delimiter *u = _essl_liveness_new_delimiter(ctx->pool, &w->reserved_moves[e], LIVE_USE, 10 * c + 4);
            ESSL_CHECK(u);
            ++ctx->n_range_edits;
            u->mask = 1;
            u->live_mask = 1;
            u->locked = 1;
            u->next = d->next;
            d->next = u;
            break;
        }
    }
    return MEM_OK;
}

void move_branch_down(voragx_instruction_word *from, voragx_instruction_word *to)
{
    voragx_instruction *b = from->u.real_slots.branch;
    from->u.real_slots.branch = nullptr;
    from->used_slots &= ~VORAGX_SC_BRANCH;
    to->u.real_slots.branch = b;
    to->used_slots |= VORAGX_SC_BRANCH;
    b->subcycle += 4 * (to->cycle - from->cycle);
}

memerr move_condition_down(liveness_context *ctx, voragx_instruction_word *w, voragx_instruction_word *nw)
{
    voragx_instruction *m = w->u.real_slots.misc;
    assert(m != nullptr);
    w->u.real_slots.misc = nullptr;
    w->used_slots &= ~VORAGX_SC_MISC;
    w->n_moves_available = w->n_moves_available + 1;
    nw->u.real_slots.misc = m;
    nw->used_slots |= VORAGX_SC_MISC;
    nw->n_moves_available = nw->n_moves_available - 1;
    m->subcycle += 4 * (nw->cycle - w->cycle);
    node *cond = m->args[0].arg;
    if (cond == nullptr) return MEM_OK;
    live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->var_to_range, cond));
    if (r == nullptr) return MEM_OK;
    ESSL_CHECK(_essl_liveness_make_range_current(ctx, r));
    ++ctx->n_range_edits;
    const int c = current_cycle(ctx, w);
    live_delimiter *above = nullptr;
    for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
        if (d->var_ref == &m->args[0].arg && d->kind == LIVE_USE) {
            d->position -= 10;
            if (above != nullptr && above->kind == LIVE_DEF && above->position == 10 * c + 5) {
                essl_bool ok = _essl_voragx_reserve_move(ctx->cfg, ctx->desc, w, cond);
                assert(ok);
                (void)ok;
                int e = -1;
                for (int k = 0; k < VORAGX_MAX_MOVES; ++k) {
                    if (w->reserved_moves[k] == cond) e = k;
                }
                /* The move may have been reserved for the value already (a spilled
                 * value's load): its use is then in the range once. */
                essl_bool entered = ESSL_FALSE;
                for (const live_delimiter *q = r->points; q != nullptr && !entered; q = q->next) {
                    entered = q->var_ref == &w->reserved_moves[e] && q->kind == LIVE_USE;
                }
                if (!entered) {
                    live_delimiter *u = _essl_liveness_new_delimiter(ctx->pool, &w->reserved_moves[e], LIVE_USE,
                                                                     10 * c + 4);
                    ESSL_CHECK(u);
                    u->mask = 1;
                    u->locked = 1;
                    u->next = above->next;
                    above->next = u;
                }
            }
            _essl_liveness_correct_live_range(r);
            break;
        }
        above = d;
    }
    return MEM_OK;
}

}  // namespace

essl_bool _essl_voragx_is_fixedpoint_range(const live_range *range)
{
    const node *n = range->var;
    return n != nullptr && n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL &&
           (n->expr.operation == EXPR_OP_FUN_VORAGX_FLOAT_TO_FIXED || n->expr.operation == EXPR_OP_FUN_VORAGX_LOG2_FIXED);
}

liveness_context *_essl_voragx_calculate_live_ranges(mempool *pool, control_flow_graph *cfg, target_descriptor *desc,
                                                      error_context *err)
{
    liveness_context *ctx = _essl_liveness_create_context(pool, cfg, desc, mark_block, nullptr, mask_from_node, err);
    if (ctx == nullptr || !_essl_liveness_calculate_live_ranges(ctx)) return nullptr;
    ctx->word_ops = &k_word_cycle_ops;
    return ctx;
}

memerr _essl_voragx_begin_word_insertions(liveness_context *ctx)
{
    return _essl_liveness_begin_word_insertions(ctx, &k_word_cycle_ops, select_fixedpoint);
}

voragx_instruction_word *_essl_voragx_insert_word_before(mempool *pool, liveness_context *ctx,
                                                          voragx_instruction_word *word, basic_block *block)
{
    assert(!_essl_voragx_inseparable_from_predecessor(word));
    const int cycle = current_cycle(ctx, word);
    voragx_instruction_word *nw = _essl_new_voragx_instruction_word(pool, cycle + 1);
    if (nw == nullptr) return nullptr;
    ctx->select = select_fixedpoint;
    if (!_essl_liveness_insert_word_cycle(ctx, head(word), ESSL_TRUE, head(nw), block, insert_cycle_into_instructions))
        return nullptr;
    nw->cycle = static_cast<short>(cycle + 1);
    nw->original_cycle = nw->cycle;
    nw->predecessor = word->predecessor;
    nw->successor = word;
    if (word->predecessor != nullptr) {
        word->predecessor->successor = nw;
    } else {
        block->earliest_instruction_word = nw;
    }
    word->predecessor = nw;
    if (!reserve_move_for_fixed_point_range(ctx, nw)) return nullptr;
    return nw;
}

voragx_instruction_word *_essl_voragx_insert_word_after(mempool *pool, liveness_context *ctx,
                                                         voragx_instruction_word *word, basic_block *block)
{
    assert(!_essl_voragx_inseparable_from_successor(word));
    const int cycle = current_cycle(ctx, word);
    voragx_instruction_word *nw = _essl_new_voragx_instruction_word(pool, cycle);
    if (nw == nullptr) return nullptr;
    ctx->select = select_fixedpoint;
    if (!_essl_liveness_insert_word_cycle(ctx, head(word), ESSL_FALSE, head(nw), block, insert_cycle_into_instructions))
        return nullptr;
    nw->cycle = static_cast<short>(cycle);
    nw->original_cycle = nw->cycle;
    nw->predecessor = word;
    nw->successor = word->successor;
    if (word->successor != nullptr) {
        word->successor->predecessor = nw;
    } else {
        block->latest_instruction_word = nw;
    }
    word->successor = nw;
    bool moved = false;
    if (voragx_instruction *b = word->u.real_slots.branch) {
        switch (b->opcode) {
        case VORAGX_JMP_COND_NOT_CONSTANT: assert(0 && "such a word is never split"); return nullptr;
        case VORAGX_JMP_COND:
            if (!move_condition_down(ctx, word, nw)) return nullptr;
            move_branch_down(word, nw);
            moved = true;
            break;
        case VORAGX_RET:
        case VORAGX_JMP:
        case VORAGX_LOOP_END:
        case VORAGX_REPEAT_END:
            move_branch_down(word, nw);
            moved = true;
            break;
        default: break;
        }
    }
    if (!moved && !reserve_move_for_fixed_point_range(ctx, nw)) return nullptr;
    return nw;
}

}  // namespace essl
