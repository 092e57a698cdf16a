// GP register allocation: the loop that places every value of a function in
// the bypass network, a work register or constant-register memory, the move
// insertion of phi elimination, and the constant fix-up: words whose embedded
// constants match share one uniform constant; each embedded constant becomes a
// load from it.
#include "voragx/voragx_regalloc.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "backend/eliminate_phi_nodes.h"
#include "common/essl_list.h"
#include "common/essl_str.h"
#include "voragx/voragx_bypass.h"
#include "voragx/voragx_constant_register_spilling.h"
#include "voragx/voragx_liveness.h"
#include "voragx/voragx_reg_loadstore.h"
#include "voragx/voragx_scheduler.h"
#include "voragx/voragx_slot.h"
#include "voragx/voragx_virtual_regs.h"

namespace essl {
namespace {

// Decides whether two embedded constants can share one component of a uniform. Address constants
// match when both the symbol lists and the offset agree. Nodes of any kind other than the two
// handled here never match, so a word holding one gets a symbol of its own.
bool constant_equal(const target_descriptor *desc, const node *a, const node *b)
{
    if (a->hdr.kind != b->hdr.kind) return false;
    if (a->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
        node_extra *xa = _essl_get_extra_info(const_cast<node *>(a));
        node_extra *xb = _essl_get_extra_info(const_cast<node *>(b));
        assert(xa != nullptr && xb != nullptr);
        return xa != nullptr && xb != nullptr && _essl_address_symbol_lists_equal(xa->address_symbols, xb->address_symbols) &&
               xa->address_offset == xb->address_offset;
    }
    if (a->hdr.kind == EXPR_KIND_CONSTANT) {
        // The comparison is on the bits of the float, not with ==. So 0.0 and -0.0 stay apart
        // although == calls them equal, and two NaNs with the same bits match although == would
        // not.
        float fa = desc->scalar_to_float(a->expr.u.value[0]), fb = desc->scalar_to_float(b->expr.u.value[0]);
        return std::memcmp(&fa, &fb, sizeof fa) == 0;
    }
    return false;
}

// Tells whether word a can read its constants from the symbol made for word b. The test is
// positional and one-way: {1.0, null, 3.0} fits into {1.0, 2.0, 3.0, 4.0}, but the second does not
// fit into the first, which has fewer constants. A gap in a matches anything; a gap in b matches
// only a gap in a.
bool fits_into(const target_descriptor *desc, const voragx_instruction_word *a, const voragx_instruction_word *b)
{
    if (a->n_embedded_constants > b->n_embedded_constants) return false;
    // A locked word needs a symbol four components wide. new_constant_symbol gives that width to
    // locked words whatever their count, so b qualifies if it is locked too or has four constants
    // itself.
    if (a->embedded_constants_locked && !b->embedded_constants_locked && b->n_embedded_constants != 4) return false;
    for (int i = 0; i < a->n_embedded_constants; ++i) {
        const node *x = a->embedded_constants[i];
        if (x == nullptr) continue;
        const node *y = b->embedded_constants[i];
        if (y == nullptr || !constant_equal(desc, x, y)) return false;
    }
    return true;
}

// Builds a global uniform whose body is the constant initializer for word w, and puts it at the
// front of the unit's uniforms. Returns null when an allocation or a relocation fails; the symbol
// is not linked into the list in that case.
symbol *new_constant_symbol(constant_fixup_context *c, voragx_instruction_word *w)
{
    const target_descriptor *desc = c->tu->desc;
    const unsigned size = w->embedded_constants_locked ? 4u : static_cast<unsigned>(w->n_embedded_constants);
    node *init = _essl_new_constant_expression(c->pool, size);
    const type_specifier *t = _essl_get_type_with_size(c->ts_ctx, TYPE_FLOAT, size, SIZE_FP32);
    if (init == nullptr || t == nullptr) return nullptr;
    init->hdr.type = t;
    char *name = static_cast<char *>(_essl_mempool_alloc(c->pool, 32));
    if (name == nullptr) return nullptr;
    // The prefix takes 19 characters and a 32-bit counter at most 10 digits, so with the
    // terminator the name needs up to 30 of the 32 bytes. The string is not copied into the
    // symbol, which is why it is allocated from the pool.
    std::snprintf(name, 32, "?__voragx_constant_%03u", c->n_constant_symbols_so_far++);
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    q.variable = VAR_QUAL_UNIFORM;
    q.precision = PREC_HIGH;
    symbol *s = _essl_new_variable_symbol(c->pool, _essl_cstring_to_string_nocopy(name), t, q, SCOPE_GLOBAL,
                                          ADDRESS_SPACE_UNIFORM, 0);
    symbol_list *l = LIST_NEW(c->pool, symbol_list);
    if (s == nullptr || l == nullptr) return nullptr;
    s->body = init;
    scalar_type *values = init->expr.u.value;
    for (unsigned i = 0; i < size; ++i) {
        const node *e = i < static_cast<unsigned>(w->n_embedded_constants) ? w->embedded_constants[i] : nullptr;
        // Gaps and the padding of a locked word become 0.0. A locked word with two constants, for
        // instance, gets four components, of which the last two are zero.
        if (e == nullptr) {
            values[i] = desc->float_to_scalar(0.0f);
        } else if (e->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
            node_extra *x = _essl_get_extra_info(const_cast<node *>(e));
            assert(x != nullptr);
            if (x == nullptr) return nullptr;
            // For an address only the offset is known here, so that is what the initializer holds.
            // One relocation per symbol in the list is recorded against component i of this
            // initializer to account for the addresses themselves.
            values[i] = desc->float_to_scalar(static_cast<float>(x->address_offset));
            for (const symbol_list *al = x->address_symbols; al != nullptr; al = al->next) {
                if (!_essl_voragx_add_constant_relocation(c->relocation_context, al->sym, init, static_cast<int>(i),
                                                          4 * w->cycle + 2))
                    return nullptr;
            }
        } else {
            values[i] = e->expr.u.value[0];
        }
    }
    l->sym = s;
    LIST_INSERT_FRONT(&c->tu->uniforms, l);
    return s;
}

// Finds or creates the uniform for one word and turns the word's constants into loads from it. The
// word that caused a symbol to be made stays in the list as its pattern; this is possible because
// the rewrite below changes the instructions but leaves embedded_constants as they were.
memerr fixup_word(constant_fixup_context *c, voragx_instruction_word *w)
{
    symbol *sym = nullptr;
    for (constant_symbol_list *e = c->constants; e != nullptr && sym == nullptr; e = e->next) {
        if (fits_into(c->tu->desc, w, e->word)) sym = e->sym;
    }
    if (sym == nullptr) {
        sym = new_constant_symbol(c, w);
        constant_symbol_list *e = LIST_NEW(c->pool, constant_symbol_list);
        if (sym == nullptr || e == nullptr) return MEM_ERROR;
        e->sym = sym;
        e->word = w;
        LIST_INSERT_FRONT(&c->constants, e);
    }
    // Slot j loads component j of the symbol. This also holds for a shared symbol, since fits_into
    // compared the constants index by index.
    for (int j = 0; j < w->n_embedded_constants; ++j) {
        voragx_instruction *i = w->u.real_slots.load_const[j];
        if (i == nullptr) continue;  // a locked position the pattern left empty
        i->opcode = VORAGX_LOAD_CONSTANT;
        i->address_offset = j;
        i->args[0].arg = nullptr;
        i->args[0].reg_index = -1;
        ESSL_CHECK(_essl_voragx_add_address_offset_relocation(c->relocation_context, sym, i));
    }
    return MEM_OK;
}

}  // namespace

// Runs over the words of all functions with one shared context, so equal constants in different
// functions end up in the same uniform. Functions without a control flow graph are passed over.
memerr _essl_voragx_fixup_constants(mempool *pool, voragx_relocation_context *rel_ctx, translation_unit *tu,
                                    typestorage_context *ts_ctx)
{
    constant_fixup_context c = {pool, rel_ctx, tu, ts_ctx, 0, nullptr};
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        control_flow_graph *cfg = l->sym->control_flow_graph;
        if (cfg == nullptr) continue;
        for (unsigned b = 0; b < cfg->n_blocks; ++b) {
            for (voragx_instruction_word *w =
                     static_cast<voragx_instruction_word *>(cfg->output_sequence[b]->earliest_instruction_word);
                 w != nullptr; w = w->successor) {
                const voragx_instruction *first = w->u.real_slots.load_const[0];
                // The first constant slot decides for the whole word. A word already converted
                // holds VORAGX_LOAD_CONSTANT there and is not converted again.
                if (first == nullptr || first->opcode != VORAGX_CONSTANT) continue;
                ESSL_CHECK(fixup_word(&c, w));
            }
        }
    }
    return MEM_OK;
}

}  // namespace essl

namespace essl {

namespace {

constexpr size_t LIVENESS_BLOCK_SIZE = 1024;

voragx_instruction_word *earliest(basic_block *b)
{
    return static_cast<voragx_instruction_word *>(b->earliest_instruction_word);
}

voragx_instruction_word *latest(basic_block *b)
{
    return static_cast<voragx_instruction_word *>(b->latest_instruction_word);
}

// Gives the place of a range's group in the order built by order_ranges. The fixed-point test
// comes first, so a fixed-point range is in group 0 even if it is also a spill range.
int group_of(const live_range *r)
{
    if (_essl_voragx_is_fixedpoint_range(r)) return 0;
    return r->spill_range ? 1 : 2;
}

// Sorted ranges, then stably grouped: fixed-point ranges, spill ranges, the rest.
void order_ranges(liveness_context *liv)
{
    live_range *sorted = _essl_liveness_sort_live_ranges(liv->var_ranges);
    live_range *heads[3] = {nullptr, nullptr, nullptr};
    live_range **tails[3] = {&heads[0], &heads[1], &heads[2]};
    for (live_range *r = sorted; r != nullptr;) {
        // The link is saved before it is cleared, because r becomes the last element of its
        // group's list. Appending at the tail keeps the sorted order within each group.
        live_range *next = r->next;
        int g = group_of(r);
        r->next = nullptr;
        *tails[g] = r;
        tails[g] = &r->next;
        r = next;
    }
    live_range *result = nullptr;
    live_range **tail = &result;
    for (int g = 0; g < 3; ++g) {
        // For an empty group, tails[g] still points at heads[g]. Without this skip the next group
        // would be hung on that local array and be lost from the result.
        if (heads[g] == nullptr) continue;
        *tail = heads[g];
        tail = tails[g];
    }
    *tail = nullptr;
    liv->var_ranges = result;
}

// Links b behind a in place, without copying. Either list may be empty. The pointer b stays valid
// as the start of the tail, which allocation_loop relies on when it walks the unallocated ranges
// after joining them.
live_range *append_ranges(live_range *a, live_range *b)
{
    if (a == nullptr) return b;
    live_range *t = a;
    while (t->next != nullptr) t = t->next;
    t->next = b;
    return a;
}

// Gives one spill pass a scratch pool of its own. The result is kept in ok so that the pool is
// destroyed after a failure as well; nothing that must outlive the pass may be allocated from it.
memerr run_spill_pass(mempool *pool, loadstore_context *ls, liveness_context *liv, live_range *unallocated)
{
    mempool temp;
    ESSL_CHECK(_essl_mempool_init(&temp, LIVENESS_BLOCK_SIZE, _essl_mempool_get_tracker(pool)));
    memerr ok = _essl_voragx_allocate_register_loadstores(&temp, ls, liv, unallocated);
    _essl_mempool_destroy(&temp);
    return ok;
}

// Live ranges computed afresh after a constant-register spill, with the
// spilled ranges of the old context carried over.
liveness_context *recompute_liveness(mempool *liv_pool, control_flow_graph *cfg, target_descriptor *desc,
                                     error_context *err, liveness_context *old)
{
    liveness_context *fresh = _essl_voragx_calculate_live_ranges(liv_pool, cfg, desc, err);
    ESSL_CHECK(fresh);
    for (live_range *r = old->var_ranges; r != nullptr;) {
        // The successor is read first, since r goes into the fresh context's list and its link may
        // change. The carried ranges stay valid because allocation_loop's contexts share liv_pool,
        // which lives until the whole allocation has ended.
        live_range *next = r->next;
        if (r->spilled) ESSL_CHECK(_essl_liveness_insert_range(fresh, r));
        r = next;
    }
    return fresh;
}

// Repeats until everything fits. Each round orders the ranges and tries the bypass network; ranges
// left over are spilled and the round starts again. Once all are placed, work registers are
// assigned, and too high a demand leads to constant-register spilling and another round. Each
// retry first rolls back the bypass network, so the next round places everything anew. The one
// successful exit is the register count check.
memerr allocation_loop(mempool *pool, mempool *liv_pool, symbol *function, voragx_relocation_context *rel_ctx,
                       typestorage_context *ts_ctx, error_context *err, compiler_options *opts,
                       unique_name_context *names, liveness_context *liv)
{
    control_flow_graph *cfg = function->control_flow_graph;
    target_descriptor *desc = rel_ctx->tu->desc;
    const char *core = _essl_vora_core_name(desc->core);
    virtual_reg_context *vr = _essl_voragx_virtual_reg_init(pool, opts);
    ESSL_CHECK(vr);
    loadstore_context *ls = _essl_voragx_create_loadstore_context(pool, cfg, vr, opts);
    ESSL_CHECK(ls);
    int n = 0;
    int previous_cycles = -1;
    int unchanged = 0;
    for (;;) {
        order_ranges(liv);
        // n counts spill passes and constant-register spills, but not restarts made to separate
        // constant-register accesses. With a limit of 2, the rounds at n = 0, 1 and 2 may still
        // spill, and the loop gives up when n reaches 3.
        if (n > opts->max_voragx_regalloc_iterations) {
            if (unchanged > 3) {
                (void)_essl_error(err, ERR_INTERNAL_COMPILER_ERROR, 0,
                                  "%s register allocation failed with convergence for vertex shader.\n", core);
            } else {
                (void)_essl_error(err, ERR_INTERNAL_COMPILER_ERROR, 0,
                                  "%s register allocation failed for vertex shader.\n", core);
            }
            return MEM_ERROR;
        }
        live_range *allocated = nullptr;
        live_range *unallocated = nullptr;
        ESSL_CHECK(_essl_voragx_allocate_bypass_network(pool, function, desc, liv->var_ranges, &allocated,
                                                        &unallocated));
        // Both lists are joined again before anything else, so the liveness context holds the
        // complete set of ranges for the rollback, the spilling and the next round's sort.
        liv->var_ranges = append_ranges(allocated, unallocated);
        if (unallocated != nullptr) {
            _essl_voragx_rollback_bypass_network(function);
            for (live_range *r = unallocated; r != nullptr; r = r->next) {
                // A fixed-point range is not handed to the spill pass. If the bypass network
                // cannot take it, the allocation ends with an error.
                if (_essl_voragx_is_fixedpoint_range(r)) {
                    (void)_essl_error(err, ERR_RESOURCES_EXHAUSTED, 0, "Unable to allocate %s fixed-point ranges.\n",
                                      core);
                    return MEM_ERROR;
                }
            }
            ESSL_CHECK(run_spill_pass(pool, ls, liv, unallocated));
            ++n;
            continue;
        }
        if (opts->voragx_constant_reg_readwrite_workaround) {
            // The words are final unless this finds constant-register accesses
            // to part; then allocation starts again on the longer code.
            essl_bool found = ESSL_FALSE;
            ESSL_CHECK(_essl_voragx_constant_register_hazard(pool, cfg, rel_ctx, &found));
            if (found) {
                _essl_voragx_rollback_bypass_network(function);
                ESSL_CHECK(_essl_voragx_separate_constant_register_accesses(pool, cfg, rel_ctx, liv));
                // The words have changed, so the conflict graph is rebuilt before the next round,
                // as it is after a constant-register spill.
                ESSL_CHECK(_essl_voragx_produce_conflict_graph(ls, liv));
                continue;
            }
        }
        ESSL_CHECK(_essl_voragx_allocate_work_registers(vr, cfg, desc, err, names));
        // The assignment may come back with more registers than exist; the excess shows only in
        // this comparison. With n_regs at 16, a result of 16 is accepted and 17 is not.
        if (vr->n_regs_used <= vr->n_regs) return MEM_OK;
        // Under this workaround constant registers are not used as a fallback for values, so a
        // shortage of work registers is final.
        if (opts->voragx_constant_store_workaround) {
            (void)_essl_error(err, ERR_RESOURCES_EXHAUSTED, 0,
                              "Insufficient VoraGX work register space for vertex shader.\n"
                              "            %d registers needed, but only %d registers are available.\n"
                              "            Note that VoraGX hardware revisions r0p3 and newer do not have\n"
                              "            this limitation.\n",
                              vr->n_regs_used, opts->n_voragx_work_registers);
            return MEM_ERROR;
        }
        _essl_voragx_rollback_bypass_network(function);
        ESSL_CHECK(_essl_voragx_constant_register_spilling(pool, vr, cfg, ts_ctx, rel_ctx, liv));
        liv = recompute_liveness(liv_pool, cfg, desc, err, liv);
        ESSL_CHECK(liv);
        // The load/store context keeps its own pointer to the liveness data. It must be moved to
        // the fresh context, or later passes would work on ranges that no longer match the code.
        ls->liv_ctx = liv;
        ESSL_CHECK(_essl_voragx_produce_conflict_graph(ls, liv));
        ++n;
        const int cycles = cfg->entry_block->top_cycle;
        // Counts consecutive constant-register spills that left the entry block's top cycle the
        // same. Top cycles of 40, 38, 38, 38, 38, 38 give 0, 0, 1, 2, 3, 4, and the last value
        // selects the convergence message above.
        unchanged = cycles == previous_cycles ? unchanged + 1 : 0;
        previous_cycles = cycles;
    }
}

}  // namespace

// Prepares a function and runs the allocation loop on it: miscellaneous move reservations are
// demoted, live ranges computed, phi nodes replaced by moves, then registers assigned. The order
// matters, since the ranges have to describe the demoted words and the phi moves have to be in
// place before allocation.
memerr _essl_voragx_allocate_registers(mempool *pool, symbol *function, voragx_relocation_context *rel_ctx,
                                       translation_unit *tu, typestorage_context *ts_ctx, error_context *err,
                                       compiler_options *opts, unique_name_context *names)
{
    control_flow_graph *cfg = function->control_flow_graph;
    target_descriptor *desc = tu->desc;
    mempool liv_pool;
    ESSL_CHECK(_essl_mempool_init(&liv_pool, LIVENESS_BLOCK_SIZE, _essl_mempool_get_tracker(pool)));
    memerr ok = MEM_ERROR;
    // The single-pass loop lets each failing step break out to the pool's destruction below. Until
    // allocation_loop has run, ok keeps its initial MEM_ERROR.
    do {
        for (unsigned b = 0; b < cfg->n_blocks; ++b) {
            for (voragx_instruction_word *w = earliest(cfg->output_sequence[b]); w != nullptr; w = w->successor) {
                const voragx_instruction *misc = w->u.real_slots.misc;
                if (misc != nullptr && misc->opcode == VORAGX_RESERVE_MOV_MISC) {
                    _essl_voragx_demote_misc_move_reservation(cfg, desc, w);
                }
            }
        }
        liveness_context *liv = _essl_voragx_calculate_live_ranges(&liv_pool, cfg, desc, err);
        if (liv == nullptr) break;
        phielim_context pctx = {pool, cfg, desc, liv};
        if (!_essl_eliminate_phi_nodes(pool, liv, phielim_insert_move, &pctx)) break;
        ok = allocation_loop(pool, &liv_pool, function, rel_ctx, ts_ctx, err, opts, names, liv);
    } while (false);
    _essl_mempool_destroy(&liv_pool);
    return ok;
}

// Callback for phi elimination: puts a move from source to target into a word within the given
// window, adding a word at the block's edge if none will take it. Reports through the output
// pointers where the move reads and writes, and the addresses of its two node references.
memerr phielim_insert_move(void *data, node *source, node *target, int earliest_pos, int latest_pos,
                           basic_block *block, essl_bool backward, int *src_position, int *dst_position,
                           node ***src_ref, node ***dst_ref)
{
    phielim_context *ctx = static_cast<phielim_context *>(data);
    node *dst = target;
    voragx_instruction_word *word = nullptr;
    voragx_schedule_classes cls = 0;
    for (voragx_instruction_word *w = backward ? latest(block) : earliest(block); w != nullptr;
         w = backward ? w->predecessor : w->successor) {
        const int c = w->cycle;
        // Positions fall as execution advances, so earliest_pos is the larger bound. A move in
        // cycle c reads at 10c+4 and writes at 10c+3, and both must lie in the window. For bounds
        // 52 and 31, cycle 5 is too early (54), cycles 4 and 3 fit, and cycle 2 is too late (23).
        if (10 * c + 4 > earliest_pos || 10 * c + 3 < latest_pos) continue;
        cls = _essl_voragx_allocate_move(ctx->cfg, ctx->desc, w, VORAGX_RESERVATION_FULFILL, VORAGX_MOV, source, &dst);
        if (cls != 0) {
            word = w;
            break;
        }
    }
    // No existing word would do, so a new one is added at the end where the search began: after
    // the last word when going backward, before the first when going forward. The asserts require
    // the window to extend past that end of the block.
    if (word == nullptr) {
        if (backward) {
            voragx_instruction_word *last = latest(block);
            assert(latest_pos <= 10 * last->cycle);
            word = _essl_voragx_insert_word_after(ctx->pool, ctx->liv_ctx, last, block);
        } else {
            voragx_instruction_word *first = earliest(block);
            assert(earliest_pos >= 10 * first->cycle + 9);
            word = _essl_voragx_insert_word_before(ctx->pool, ctx->liv_ctx, first, block);
        }
        ESSL_CHECK(word);
        cls = _essl_voragx_allocate_move(ctx->cfg, ctx->desc, word, VORAGX_RESERVATION_FULFILL, VORAGX_MOV, source,
                                         &dst);
        assert(cls != 0);
        // Covers builds without asserts: a fresh word that cannot take the move is reported as a
        // failure instead of going on with class 0.
        if (cls == 0) return MEM_ERROR;
    }
    int subcycle = 0;
    essl_bool failed = ESSL_FALSE;
    voragx_instruction *mov =
        _essl_voragx_create_slot_instruction(ctx->pool, word, static_cast<int>(cls), VORAGX_MOV, target, &subcycle, 0,
                                             &failed);
    ESSL_CHECK(mov);
    mov->args[0].arg = source;
    mov->args[0].reg_index = -1;
    mov->args[1].reg_index = -1;
    mov->instr_node = target;
    // The cycle is read from the chosen word after any insertion. For cycle 7 the caller gets 74
    // as the read position and 73 as the write position. The references point into the move
    // itself, so it must stay where it is while they are in use.
    const int c = word->cycle;
    *src_position = 10 * c + 4;
    *dst_position = 10 * c + 3;
    *src_ref = &mov->args[0].arg;
    *dst_ref = &mov->instr_node;
    // A forward move may make a reservation for the same source in this word redundant. The first
    // matching one is released and the word's counts are adjusted by one.
    if (!backward) {
        for (int i = 0; i < VORAGX_MAX_MOVES; ++i) {
            if (word->reserved_moves[i] != source) continue;
            // The slot's address is taken because the live range identifies the reservation by
            // that address, not by the node stored in it.
            node **ref = &word->reserved_moves[i];
            word->reserved_moves[i] = nullptr;
            word->n_moves_available = word->n_moves_available + 1;
            word->n_moves_reserved = word->n_moves_reserved - 1;
            live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->liv_ctx->var_to_range, source));
            assert(r != nullptr);
            live_delimiter **pp = r != nullptr ? &r->points : nullptr;
            while (pp != nullptr && *pp != nullptr && (*pp)->var_ref != ref) pp = &(*pp)->next;
            assert(pp != nullptr && *pp != nullptr);
            // Unlinks the reservation's delimiter from the source's range; left in place, it would
            // refer to a slot that is now null. The move's own use of the source is not added here
            // but reported through src_ref and src_position.
            if (pp != nullptr && *pp != nullptr) *pp = (*pp)->next;
            break;
        }
    }
    return MEM_OK;
}

}  // namespace essl
