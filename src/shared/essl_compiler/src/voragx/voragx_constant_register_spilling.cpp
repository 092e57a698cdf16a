// Constant-register spilling: each chosen work register gets a thread-local
// vec4; its loads become constant loads in a word inserted before, its stores
// constant-register stores in a word inserted after.
#include "voragx/voragx_constant_register_spilling.h"

#include <cassert>
#include <initializer_list>

#include "common/essl_list.h"
#include "common/essl_str.h"
#include "voragx/voragx_liveness.h"
#include "voragx/voragx_scheduler.h"
#include "voragx/voragx_slot.h"

namespace essl {

namespace {

voragx_instruction_word *earliest(basic_block *b)
{
    return static_cast<voragx_instruction_word *>(b->earliest_instruction_word);
}

voragx_instruction_word *latest(basic_block *b)
{
    return static_cast<voragx_instruction_word *>(b->latest_instruction_word);
}

// Maps a work-register access to its allocated register: the offset counts components, so offset
// 13 is component 1 of virtual register 3, and that register's alloc_reg is returned. Virtual
// registers that share an alloc_reg therefore share one reg_usage entry and are spilled together.
// The result indexes reg_usage directly, so registers must already be allocated.
int physical_reg(constreg_context *ctx, const voragx_instruction *i)
{
    int r = _essl_voragx_virtual_reg_get(ctx->vr_ctx, i->address_offset / 4)->alloc_reg;
    assert(r >= 0 && r < ctx->vr_ctx->n_regs_used);
    return r;
}

// Counts words, not instructions: the eight load slots of one word share a cycle, so reading x, y
// and z of a register there adds one to n_loads. That matches the cost of spilling, since
// spill_loads inserts one word per register and reading word.
void count_load(constreg_context *ctx, const voragx_instruction *i, int cycle)
{
    if (i == nullptr || i->opcode != VORAGX_LOAD_WORK_REG) return;
    reg_usage *u = &ctx->reg_usage[physical_reg(ctx, i)];
    if (u->last_loaded_cycle != cycle) ++u->n_loads;
    u->last_loaded_cycle = cycle;
}

// Works like count_load: a register written through both store units of a word counts once,
// because spill_stores covers both halves with one store word.
void count_store(constreg_context *ctx, const voragx_instruction *i, int cycle)
{
    if (i == nullptr || i->opcode != VORAGX_STORE_WORK_REG) return;
    reg_usage *u = &ctx->reg_usage[physical_reg(ctx, i)];
    if (u->last_stored_cycle != cycle) ++u->n_stores;
    u->last_stored_cycle = cycle;
}

// The register's usage when `i` is a work-register access of a spilled register.
reg_usage *spilled_usage(constreg_context *ctx, const voragx_instruction *i, voragx_opcode opcode)
{
    if (i == nullptr || i->opcode != opcode) return nullptr;
    reg_usage *u = &ctx->reg_usage[physical_reg(ctx, i)];
    // A null constreg marks a register that stays in work memory, so callers can treat null as
    // nothing to do.
    return u->constreg != nullptr ? u : nullptr;
}

symbol *new_spill_variable(constreg_context *ctx)
{
    const type_specifier *t = _essl_get_type_with_size(ctx->ts_ctx, TYPE_FLOAT, 4, SIZE_FP32);
    ESSL_CHECK(t);
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    return _essl_new_variable_symbol(ctx->pool, _essl_cstring_to_string_nocopy("spill"), t, q, SCOPE_LOCAL,
                                     ADDRESS_SPACE_THREAD_LOCAL, 0);
}

// Places an instruction in word `w` and marks its unit as used. Both argument register indices
// start at -1; the caller fills in arguments, address register and offset afterwards. Null is
// returned when no instruction could be created.
voragx_instruction *new_slot_instruction(constreg_context *ctx, voragx_instruction_word *w,
                                         voragx_schedule_classes cls, voragx_opcode op, node *out, int vec_idx)
{
    int subcycle = 0;
    essl_bool failed = ESSL_FALSE;
    // An embedded constant names its position in the word instead of a unit.
    const int mask = op == VORAGX_CONSTANT ? vec_idx : static_cast<int>(cls);
    voragx_instruction *i =
        _essl_voragx_create_slot_instruction(ctx->pool, w, mask, op, out, &subcycle, vec_idx, &failed);
    ESSL_CHECK(i);
    i->instr_node = out;
    i->args[0].reg_index = -1;
    i->args[1].reg_index = -1;
    w->used_slots |= cls;
    return i;
}

// Rewrites the node in place instead of replacing it, so live ranges and arguments that point to
// it stay valid while it becomes a plain copy.
void make_identity(node *n)
{
    n->hdr.kind = EXPR_KIND_UNARY;
    n->expr.operation = EXPR_OP_IDENTITY;
}

// Gives up the unit's bit in used_slots once its four lanes are empty. While one lane still holds
// a load, for instance of a register that is not spilled, the bit has to stay set.
void unit_cleared(voragx_instruction_word *w, voragx_instruction **unit, voragx_schedule_classes cls)
{
    for (int k = 0; k < 4; ++k) {
        if (unit[k] != nullptr) return;
    }
    w->used_slots &= ~cls;
}

// Moves all loads of `u` in word `w`, from both load units, into one new word ahead of it. Since
// the slots are emptied here, rewrite_word finds no second load of the same register and inserts
// no further word for it.
memerr spill_loads(constreg_context *ctx, voragx_instruction_word *w, basic_block *block, reg_usage *u)
{
    // A word tied to its predecessor must stay directly behind it, so the new word goes in front
    // of the pair.
    voragx_instruction_word *before = _essl_voragx_inseparable_from_predecessor(w) ? w->predecessor : w;
    voragx_instruction_word *s = _essl_voragx_insert_word_before(ctx->pool, ctx->liv_ctx, before, block);
    ESSL_CHECK(s);
    // Remembers which register this word reads; insert_delay_words uses the entry to measure the
    // distance from an earlier store.
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->load_words, s, u));
    for (int k = 0; k < 4; ++k) {
        for (int unit = 0; unit < 2; ++unit) {
            voragx_instruction **slots = unit == 0 ? w->u.real_slots.load0 : w->u.real_slots.load1;
            if (spilled_usage(ctx, slots[k], VORAGX_LOAD_WORK_REG) != u) continue;
            node *n = slots[k]->instr_node;
            make_identity(n);
            // Component k always goes to lane k of the new word. If load0 and load1 both read
            // component k, the first one creates the constant load and the second one has to share
            // it.
            voragx_instruction *existing = s->u.real_slots.load_const[k];
            if (existing == nullptr) {
                voragx_instruction *ld =
                    new_slot_instruction(ctx, s, VORAGX_SC_LOAD_CONST, VORAGX_LOAD_CONSTANT, n, k);
                ESSL_CHECK(ld);
                // The offset holds just the component for now. The relocation ties it to the
                // variable, whose address is settled when the driver resolves relocations.
                ld->address_offset = k;
                ESSL_CHECK(_essl_voragx_add_address_offset_relocation(ctx->rel_ctx, u->constreg, ld));
                // The loaded value needs a move in the new word to stay available to its users.
                // The word is fresh and takes at most one reservation per lane, so success is
                // asserted rather than handled.
                essl_bool ok = _essl_voragx_reserve_move(ctx->cfg, ctx->liv_ctx->desc, s, n);
                assert(ok);
                (void)ok;
            } else {
                // For the shared lane, each reference in the second node's live range is pointed
                // at the node of the existing load. Delimiters without a var_ref have nothing to
                // redirect.
                live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->liv_ctx->var_to_range, n));
                assert(r != nullptr);
                for (live_delimiter *d = r != nullptr ? r->points : nullptr; d != nullptr; d = d->next) {
                    if (d->var_ref != nullptr) *d->var_ref = existing->instr_node;
                }
            }
            slots[k] = nullptr;
            unit_cleared(w, slots, unit == 0 ? VORAGX_SC_LOAD0 : VORAGX_SC_LOAD1);
        }
    }
    return MEM_OK;
}

// Moves the stores of `u` in word `w` into one new word behind it, which sets address register 0
// to the variable's address and stores through it. Both store units are handled in one call, so
// the second check in rewrite_word fires only when store_zw writes a different spilled register.
memerr spill_stores(constreg_context *ctx, voragx_instruction_word *w, basic_block *block, reg_usage *u)
{
    // As with loads, an inseparable pair must not be split, so the store goes behind the second
    // word of the pair.
    voragx_instruction_word *after = _essl_voragx_inseparable_from_successor(w) ? w->successor : w;
    // A store word already placed here belongs to an earlier word (one inseparable from its
    // successor): go past it, so that the stores keep their program order and a dead store of
    // an earlier word never overwrites this one.
    while (after->successor != nullptr && _essl_ptrdict_lookup(&ctx->store_words, after->successor) != nullptr) {
        after = after->successor;
    }
    voragx_instruction_word *s = _essl_voragx_insert_word_after(ctx->pool, ctx->liv_ctx, after, block);
    ESSL_CHECK(s);
    // The inserted word may hold the block's branch. The store needs the branch slot itself for
    // the address-register select, so in that case another word is placed in front of the
    // branching one and used instead.
    if (s->u.real_slots.branch != nullptr) {
        s = _essl_voragx_insert_word_before(ctx->pool, ctx->liv_ctx, s, block);
        ESSL_CHECK(s);
    }
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->store_words, s, u));
    node *address = _essl_new_variable_reference_expression(ctx->pool, u->constreg);
    ESSL_CHECK(address);
    // The address reference is built by hand at this late stage, so its type and its extra info,
    // with the variable as sole address symbol, are filled in here as well.
    address->hdr.type = u->constreg->type;
    node_extra *x = _essl_create_extra_info(ctx->pool, address);
    symbol_list *syms = LIST_NEW(ctx->pool, symbol_list);
    ESSL_CHECK(x);
    ESSL_CHECK(syms);
    syms->sym = u->constreg;
    x->address_symbols = syms;
    assert(s->n_embedded_constants == 0);
    s->embedded_constants[0] = address;
    s->n_embedded_constants = 1;
    // The address sits at embedded position 0, which the assertion above shows to be free; the
    // set-address instruction below takes it as its argument.
    ESSL_CHECK(new_slot_instruction(ctx, s, VORAGX_SC_LOAD_CONST, VORAGX_CONSTANT, address, 0));
    voragx_instruction *set = new_slot_instruction(ctx, s, VORAGX_SC_LUT, VORAGX_SET_ADDRESS, nullptr, 0);
    ESSL_CHECK(set);
    set->args[0].arg = address;
    set->address_reg = 0;
    // The bit for address register 0 is set by hand, because new_slot_instruction marks only the
    // unit that the instruction itself occupies.
    s->used_slots |= VORAGX_SC_ADDRESS_0;
    voragx_instruction *sel =
        new_slot_instruction(ctx, s, VORAGX_SC_BRANCH, VORAGX_STORE_SELECT_ADDRESS_REG, nullptr, 0);
    ESSL_CHECK(sel);
    sel->address_reg = 0;
    for (int unit = 0; unit < 2; ++unit) {
        const voragx_schedule_classes cls = unit == 0 ? VORAGX_SC_STORE_XY : VORAGX_SC_STORE_ZW;
        voragx_instruction **wslot = unit == 0 ? &w->u.real_slots.store_xy : &w->u.real_slots.store_zw;
        voragx_instruction *st = new_slot_instruction(ctx, s, cls, VORAGX_STORE_CONSTANT, nullptr, 0);
        ESSL_CHECK(st);
        st->address_offset = 0;
        st->address_reg = 0;
        // Both store units receive a constant store, but a half that `w` does not write to this
        // register keeps empty arguments. A store of x and y alone thus leaves the zw instruction
        // without values.
        if (spilled_usage(ctx, *wslot, VORAGX_STORE_WORK_REG) != u) continue;
        for (int a = 0; a < 2; ++a) {
            st->args[a] = (*wslot)->args[a];
            if (st->args[a].arg == nullptr) continue;
            // The stored value becomes a copy with a move reserved in the store word, because the
            // value now has to reach that word instead of `w`.
            make_identity(st->args[a].arg);
            essl_bool ok = _essl_voragx_reserve_move(ctx->cfg, ctx->liv_ctx->desc, s, st->args[a].arg);
            assert(ok);
            (void)ok;
        }
        *wslot = nullptr;
        w->used_slots &= ~cls;
    }
    return MEM_OK;
}

// Decides whether word `w` still needs its reserved move for `n`: a remaining load produces it, a
// remaining store consumes it, or its live range is a fixed-point one. A node without a live range
// does not qualify by the last test.
essl_bool keeps_reservation(constreg_context *ctx, voragx_instruction_word *w, node *n)
{
    voragx_real_slots *s = &w->u.real_slots;
    for (int k = 0; k < 4; ++k) {
        for (voragx_instruction *i : {s->load0[k], s->load1[k], s->load_const[k]}) {
            if (i != nullptr && i->instr_node == n) return ESSL_TRUE;
        }
    }
    for (voragx_instruction *st : {s->store_xy, s->store_zw}) {
        if (st != nullptr && (st->args[0].arg == n || st->args[1].arg == n)) return ESSL_TRUE;
    }
    live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->liv_ctx->var_to_range, n));
    return r != nullptr && _essl_voragx_is_fixedpoint_range(r);
}

memerr rewrite_word(constreg_context *ctx, voragx_instruction_word *w, basic_block *block)
{
    for (int j = 0; j < 4; ++j) {
        for (int unit = 0; unit < 2; ++unit) {
            voragx_instruction *i = unit == 0 ? w->u.real_slots.load0[j] : w->u.real_slots.load1[j];
            if (reg_usage *u = spilled_usage(ctx, i, VORAGX_LOAD_WORK_REG)) ESSL_CHECK(spill_loads(ctx, w, block, u));
        }
    }
    if (reg_usage *u = spilled_usage(ctx, w->u.real_slots.store_xy, VORAGX_STORE_WORK_REG)) {
        ESSL_CHECK(spill_stores(ctx, w, block, u));
    }
    if (reg_usage *u = spilled_usage(ctx, w->u.real_slots.store_zw, VORAGX_STORE_WORK_REG)) {
        ESSL_CHECK(spill_stores(ctx, w, block, u));
    }
    for (int m = 0; m < VORAGX_MAX_MOVES; ++m) {
        node *n = w->reserved_moves[m];
        if (n == nullptr || keeps_reservation(ctx, w, n)) continue;
        w->reserved_moves[m] = nullptr;
        // Both counters change together, so that available plus reserved moves stay constant and
        // later passes can use the freed move.
        w->n_moves_available = w->n_moves_available + 1;
        w->n_moves_reserved = w->n_moves_reserved - 1;
    }
    return MEM_OK;
}

int cycle(constreg_context *ctx, voragx_instruction_word *w)
{
    return _essl_liveness_word_cycle(ctx->liv_ctx, reinterpret_cast<instruction_word *>(w));
}

// Keeps a constant-register store at least four cycles before the next load
// of the same register.
memerr insert_delay_words(constreg_context *ctx)
{
    ptrdict next_load;
    ESSL_CHECK(_essl_ptrdict_init(&next_load, ctx->pool));
    control_flow_graph *cfg = ctx->cfg;
    for (unsigned b = cfg->n_blocks; b-- > 0;) {
        basic_block *block = cfg->output_sequence[b];
        for (voragx_instruction_word *w = latest(block); w != nullptr; w = w->predecessor) {
            const voragx_instruction *br = w->u.real_slots.branch;
            // A jump word drops the recorded loads, so loads placed behind it in output order do
            // not delay the stores ahead of it.
            if (br != nullptr && br->opcode == VORAGX_JMP) ESSL_CHECK(_essl_ptrdict_clear(&next_load));
            if (void *u = _essl_ptrdict_lookup(&ctx->store_words, w)) {
                voragx_instruction_word *l = static_cast<voragx_instruction_word *>(_essl_ptrdict_lookup(&next_load, u));
                // Each inserted word raises the distance by one, so the cycles are read afresh on
                // each turn. A store at cycle 9 with its load at cycle 8 gets three words, which
                // brings the distance from 1 to 4.
                while (l != nullptr && cycle(ctx, w) - cycle(ctx, l) < 4) {
                    ESSL_CHECK(_essl_voragx_insert_word_after(ctx->pool, ctx->liv_ctx, w, block));
                }
            }
            // Overwrites a later load of the same register, because going backwards the newest
            // entry is the closest one and the only one that can be too near.
            if (void *u = _essl_ptrdict_lookup(&ctx->load_words, w)) ESSL_CHECK(_essl_ptrdict_insert(&next_load, u, w));
        }
    }
    return MEM_OK;
}

}  // namespace

memerr _essl_voragx_constant_register_spilling(mempool *pool, virtual_reg_context *vr_ctx, control_flow_graph *cfg,
                                               typestorage_context *ts_ctx, voragx_relocation_context *rel_ctx,
                                               liveness_context *liv_ctx)
{
    constreg_context ctx;
    ctx.pool = pool;
    ctx.vr_ctx = vr_ctx;
    ctx.cfg = cfg;
    ctx.ts_ctx = ts_ctx;
    ctx.rel_ctx = rel_ctx;
    ctx.liv_ctx = liv_ctx;
    const int n_used = vr_ctx->n_regs_used;
    // At least one entry is requested, so that a function without work registers does not ask for
    // an empty block.
    ctx.reg_usage = static_cast<reg_usage *>(_essl_mempool_alloc(pool, sizeof(reg_usage) * (n_used > 0 ? n_used : 1)));
    ESSL_CHECK(ctx.reg_usage);
    ESSL_CHECK(_essl_ptrdict_init(&ctx.load_words, pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx.store_words, pool));
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        for (voragx_instruction_word *w = earliest(cfg->output_sequence[b]); w != nullptr; w = w->successor) {
            for (int j = 0; j < 4; ++j) {
                count_load(&ctx, w->u.real_slots.load0[j], w->cycle);
                count_load(&ctx, w->u.real_slots.load1[j], w->cycle);
            }
            count_store(&ctx, w->u.real_slots.store_xy, w->cycle);
            count_store(&ctx, w->u.real_slots.store_zw, w->cycle);
        }
    }
    // Two registers are held back below the limit. With n_regs 16 and 18 registers in use, keep is
    // 14 and four registers are spilled; when n_used is not above keep, n_spill is zero or
    // negative and nothing is chosen.
    const int keep = vr_ctx->n_regs - 2 > 0 ? vr_ctx->n_regs - 2 : 0;
    const int n_spill = n_used - keep;
    int threshold = 4;
    // Raises the threshold until enough registers fall below it. This ends because keep is not
    // negative, so n_spill cannot exceed n_used. With access totals 9, 5, 3 and 5 and two to
    // spill, it stops at 6.
    for (;;) {
        int cheap = 0;
        for (int r = 0; r < n_used; ++r) {
            if (ctx.reg_usage[r].n_loads + ctx.reg_usage[r].n_stores < threshold) ++cheap;
        }
        if (cheap >= n_spill) break;
        ++threshold;
    }
    int taken = 0;
    // Takes the first registers below the threshold in index order, not strictly the cheapest. In
    // the example above, registers 1 and 2 are taken and register 3 stays.
    for (int r = 0; r < n_used && taken < n_spill; ++r) {
        if (ctx.reg_usage[r].n_loads + ctx.reg_usage[r].n_stores >= threshold) continue;
        ctx.reg_usage[r].constreg = new_spill_variable(&ctx);
        ESSL_CHECK(ctx.reg_usage[r].constreg);
        ++taken;
    }
    // The words are inserted as one batch: cycles are read through the
    // liveness context, which knows the current ones.
    ESSL_CHECK(_essl_voragx_begin_word_insertions(liv_ctx));
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        basic_block *block = cfg->output_sequence[b];
        // Words inserted ahead of `w` are not visited. Store words inserted behind it are, but
        // they hold no work-register accesses, and their reserved moves survive because their
        // stores still use those nodes.
        for (voragx_instruction_word *w = earliest(block); w != nullptr; w = w->successor) {
            ESSL_CHECK(rewrite_word(&ctx, w, block));
        }
    }
    // Must run after all rewriting, when load_words and store_words are complete, and before the
    // batch ends, since it inserts words too.
    ESSL_CHECK(insert_delay_words(&ctx));
    _essl_liveness_end_word_insertions(liv_ctx);
    return MEM_OK;
}

}  // namespace essl
