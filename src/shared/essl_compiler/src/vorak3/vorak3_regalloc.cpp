// PP register allocation of one function: colouring order, registers and
// component placements from the reservation table, word splits where values
// that cannot be spilled crowd one word, spills elsewhere, at most 21 rounds.
#include "vorak3/vorak3_regalloc.h"

#include <cassert>

#include "backend/eliminate_phi_nodes.h"
#include "backend/graph_coloring.h"
#include "common/essl_list.h"
#include "vorak3/vorak3_liveness.h"
#include "vorak3/vorak3_spill.h"

namespace essl {

namespace {

constexpr int MAX_ITERATIONS = 21;
constexpr size_t TEMP_POOL_BLOCK_SIZE = 1024;

int first_position(const control_flow_graph *cfg) { return 10 * cfg->entry_block->top_cycle + 9; }

// The temporary pools of one allocation. A reservation table is dropped at the
// next reset and the context's set and dictionary at the next split, so each
// lives in a pool cleared there: a function that takes many rounds then holds
// the memory of one round, not of all of them.
struct temp_pools {
    mempool table;    // the reservation table
    mempool context;  // unallocated_ranges and hash_load_range; the final clean-up
};

// A round's reservation table is made when its ranges are given registers,
// after colouring, which does not read it: the colouring's graph and the table
// are never held at once. A reset or a split drops it.
memerr fresh_reservation_table(regalloc_context *ctx, temp_pools *temp)
{
    ESSL_CHECK(_essl_mempool_clear(&temp->table));
    ctx->res_ctx = _essl_create_reservation_context(&temp->table, ctx->numregs, first_position(ctx->cfg), nullptr);
    ESSL_CHECK(ctx->res_ctx);
    return MEM_OK;
}

memerr drop_reservation_table(regalloc_context *ctx, temp_pools *temp)
{
    ctx->res_ctx = nullptr;
    return _essl_mempool_clear(&temp->table);
}

memerr init_context(regalloc_context *ctx, temp_pools *temp)
{
    ESSL_CHECK(_essl_mempool_clear(&temp->context));
    ESSL_CHECK(_essl_ptrset_init(&ctx->unallocated_ranges, &temp->context));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->hash_load_range, &temp->context));
    ctx->used_regs = 0;
    ctx->failed_range = nullptr;
    return drop_reservation_table(ctx, temp);
}

int last_position(const live_range *r)
{
    int pos = r->start_position;
    for (const live_delimiter *d = r->points; d != nullptr; d = d->next) pos = d->position;
    return pos;
}

memerr prepare(regalloc_context *ctx)
{
    for (live_range *r = ctx->liv_ctx->var_ranges; r != nullptr; r = r->next) {
        if (r->spill_range || r->start_position / 10 == last_position(r) / 10) r->unspillable = 1;
    }
    return _essl_liveness_mark_fixed_ranges(ctx->liv_ctx);
}

memerr colour(regalloc_context *ctx, unique_name_context *names)
{
    essl_bool ok = ESSL_FALSE;
    return _essl_sort_live_ranges_by_graph_coloring(ctx->pool, ctx->liv_ctx, ctx->numregs, _essl_vorak3_spill_cost,
                                                    ctx, &ok, _essl_graph_coloring_default_is_definitely_colorable,
                                                    nullptr, ctx->desc, names);
}

live_range *range_of(regalloc_context *ctx, node *var)
{
    return static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->liv_ctx->var_to_range, var));
}

memerr allocate_preallocated(regalloc_context *ctx, preallocated_var *list)
{
    for (preallocated_var *p = list; p != nullptr; p = p->next) {
        live_range *r = range_of(ctx, p->var);
        if (r == nullptr || r->allocated) continue;
        ESSL_CHECK(_essl_vorak3_allocate_reg(ctx, r, p->allocation.reg, p->allocation.swizzle));
    }
    return MEM_OK;
}

memerr allocate_range(regalloc_context *ctx, live_range *r)
{
    if (r->allocated || r->spilled) return MEM_OK;
    assert(r->points != nullptr);
    swizzle_pattern swz;
    const int reg = _essl_reservation_find_available_reg(ctx->res_ctx, r, &swz);
    // A range that colouring did not mark as a potential spill can still find
    // no register when colouring gave up on fixed ranges; it is spilled (or
    // its word split) like any other.
    if (reg < 0) return _essl_ptrset_insert(&ctx->unallocated_ranges, r);
    return _essl_vorak3_allocate_reg(ctx, r, reg, swz);
}

memerr allocate_all(regalloc_context *ctx, temp_pools *temp)
{
    ESSL_CHECK(fresh_reservation_table(ctx, temp));
    for (basic_block *b = ctx->cfg->entry_block; b != nullptr; b = b->next) {
        ESSL_CHECK(allocate_preallocated(ctx, b->preallocated_uses));
        ESSL_CHECK(allocate_preallocated(ctx, b->preallocated_defs));
    }
    for (live_range *r = ctx->liv_ctx->var_ranges; r != nullptr; r = r->next) ESSL_CHECK(allocate_range(ctx, r));
    return MEM_OK;
}

memerr reset_allocations(regalloc_context *ctx, temp_pools *temp)
{
    ESSL_CHECK(_essl_ptrset_clear(&ctx->unallocated_ranges));
    ESSL_CHECK(drop_reservation_table(ctx, temp));
    ctx->used_regs = 0;
    for (live_range *r = ctx->liv_ctx->var_ranges; r != nullptr; r = r->next) {
        node_extra *x = _essl_get_extra_info(r->var);
        if (r->allocated && x != nullptr && x->out_reg <= VK3_MAX_RESERVED_REGISTER) {
            r->allocated = 0;
            x->reg_allocated = 0;
        }
        r->potential_spill = 0;
    }
    return MEM_OK;
}

// Before a split releases the spill pool: the values spilled since the last
// split no longer name their spill symbols, which go with it.
void forget_spill_symbols(regalloc_context *ctx)
{
    for (live_range *r = ctx->liv_ctx->var_ranges; r != nullptr; r = r->next) {
        if (r->spilled) _essl_get_extra_info(r->var)->spill.spill_symbol = nullptr;
    }
}

live_range *first_unspillable_unallocated(regalloc_context *ctx)
{
    for (live_range *r = ctx->liv_ctx->var_ranges; r != nullptr; r = r->next) {
        if (r->unspillable && _essl_ptrset_has(&ctx->unallocated_ranges, r)) return r;
    }
    return nullptr;
}

memerr add_exit_value_use(mempool *pool, control_flow_graph *cfg)
{
    basic_block *exit = cfg->exit_block;
    if (exit == nullptr || exit->source == nullptr) return MEM_OK;
    preallocated_var *p = static_cast<preallocated_var *>(_essl_mempool_alloc(pool, sizeof(preallocated_var)));
    ESSL_CHECK(p);
    p->var = exit->source;
    p->allocation.reg = 0;
    p->allocation.swizzle = _essl_create_identity_swizzle(_essl_get_type_vec_size(exit->source->hdr.type));
    p->next = exit->preallocated_uses;
    exit->preallocated_uses = p;
    return MEM_OK;
}

// Components a definition writes but no later point reads were given no
// reservation, so the register component may hold another value there (phi
// moves write the whole vector while only part of it flows on). Such
// components are not written.
memerr drop_dead_writes(regalloc_context *ctx, mempool *temp)
{
    ptrdict writer;
    ESSL_CHECK(_essl_ptrdict_init(&writer, temp));
    for (unsigned b = 0; b < ctx->cfg->n_blocks; ++b) {
        basic_block *block = ctx->cfg->output_sequence[b];
        vk3_instruction_word *last = static_cast<vk3_instruction_word *>(block->latest_instruction_word);
        for (vk3_instruction_word *w = static_cast<vk3_instruction_word *>(block->earliest_instruction_word);
             w != nullptr; w = w == last ? nullptr : w->successor) {
            vk3_instruction *units[6] = {w->var, w->mul4, w->mul1, w->add4, w->add1, w->lut};
            for (vk3_instruction *i : units) {
                if (i != nullptr && i->instr_node != nullptr) ESSL_CHECK(_essl_ptrdict_insert(&writer, &i->instr_node, i));
            }
        }
    }
    for (live_range *r = ctx->liv_ctx->var_ranges; r != nullptr; r = r->next) {
        if (r->spilled) continue;
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
            if (d->kind != LIVE_DEF || d->var_ref == nullptr) continue;
            vk3_instruction *i = static_cast<vk3_instruction *>(_essl_ptrdict_lookup(&writer, d->var_ref));
            if (i == nullptr) continue;
            const live_delimiter *below = d->next;
            while (below != nullptr && below->position >= d->position) below = below->next;
            const unsigned live = below != nullptr ? below->live_mask : 0u;
            for (int p = 0; p < 4; ++p) {
                if ((live >> p & 1u) == 0) i->output_swizzle.indices[p] = -1;
            }
        }
    }
    return MEM_OK;
}

enum class round_result { failed, done, split };

round_result allocation_round(regalloc_context *ctx, temp_pools *temp, unique_name_context *names)
{
    if (!prepare(ctx) || !colour(ctx, names) || !allocate_all(ctx, temp)) return round_result::failed;
    while (_essl_ptrset_size(&ctx->unallocated_ranges) != 0) {
        live_range *failed = first_unspillable_unallocated(ctx);
        if (failed != nullptr) {
            ctx->failed_range = failed;
            basic_block *block = nullptr;
            vk3_instruction_word *w = _essl_vorak3_find_word_for_spill(ctx, failed, &block);
            if (w == nullptr || block == nullptr) return round_result::failed;
            if (!_essl_vorak3_split_word(ctx, w, block) || !reset_allocations(ctx, temp)) return round_result::failed;
            forget_spill_symbols(ctx);
            // Nothing refers to the earlier live ranges and spills any longer: the fresh live
            // ranges hold nothing of them.
            if (!_essl_mempool_clear(ctx->liveness_pool) || !_essl_mempool_clear(ctx->spill_pool))
                return round_result::failed;
            ctx->liv_ctx = _essl_vorak3_calculate_live_ranges(ctx->liveness_pool, ctx->cfg, ctx->desc,
                                                              ctx->rel_ctx->err_ctx);
            if (ctx->liv_ctx == nullptr || !init_context(ctx, temp)) return round_result::failed;
            // Words inserted from now on belong to the function, and outlive these ranges.
            ctx->liv_ctx->pool = ctx->pool;
            return round_result::split;
        }
        if (!_essl_vorak3_create_spill_ranges(ctx) || !reset_allocations(ctx, temp) || !prepare(ctx) ||
            !colour(ctx, names) || !allocate_all(ctx, temp))
            return round_result::failed;
    }
    return round_result::done;
}

memerr allocate(regalloc_context *ctx, temp_pools *temp, unique_name_context *names)
{
    ESSL_CHECK(add_exit_value_use(ctx->pool, ctx->cfg));
    ctx->liv_ctx = _essl_vorak3_calculate_live_ranges(ctx->pool, ctx->cfg, ctx->desc, ctx->rel_ctx->err_ctx);
    ESSL_CHECK(ctx->liv_ctx);
    ESSL_CHECK(_essl_eliminate_phi_nodes(ctx->pool, ctx->liv_ctx, _essl_vorak3_phielim_insert_move, ctx->liv_ctx));
    ESSL_CHECK(init_context(ctx, temp));
    // An unspillable range costs less than a deeply nested spillable one, so colouring can keep
    // leaving out an unspillable range while spillable ones fill every register of its word;
    // each round then only splits a word. Such an allocation runs a second set of rounds in
    // which unspillable ranges cost the most. Allocations that converge in the first set are
    // not affected.
    for (int n = 0;; ++n) {
        if (n == MAX_ITERATIONS) ctx->unspillable_costs_most = true;
        if (n == 2 * MAX_ITERATIONS) {
            (void)_essl_error(ctx->rel_ctx->err_ctx, ERR_INTERNAL_COMPILER_ERROR, 0,
                              "%s register allocation failed for fragment shader.\n",
                              _essl_vora_core_name(ctx->desc->core));
            return MEM_ERROR;
        }
        switch (allocation_round(ctx, temp, names)) {
        case round_result::failed: return MEM_ERROR;
        case round_result::split: continue;
        case round_result::done: break;
        }
        ESSL_CHECK(_essl_vorak3_insert_spills(ctx));
        ESSL_CHECK(drop_dead_writes(ctx, &temp->context));
        _essl_vorak3_integrate_allocations(ctx->cfg);
        return MEM_OK;
    }
}

}  // namespace

memerr _essl_vorak3_allocate_reg(regalloc_context *ctx, live_range *range, int reg, swizzle_pattern swz)
{
    if (reg <= VK3_MAX_RESERVED_REGISTER) {
        ESSL_CHECK(_essl_reservation_allocate_reg(ctx->res_ctx, range, reg, &swz));
        if (ctx->used_regs < reg + 1) ctx->used_regs = reg + 1;
    }
    node_extra *x = _essl_get_extra_info(range->var);
    if (x == nullptr) x = _essl_create_extra_info(ctx->pool, range->var);
    ESSL_CHECK(x);
    x->out_reg = reg;
    x->reg_swizzle = swz;
    x->reg_allocated = 1;
    range->allocated = 1;
    return MEM_OK;
}

memerr _essl_vorak3_allocate_registers(mempool *pool, symbol *function, target_descriptor *desc, int numregs,
                                       vorak3_relocation_context *rel_ctx, unique_name_context *names)
{
    temp_pools temp;
    mempool spills, live;
    ESSL_CHECK(_essl_mempool_init(&temp.table, TEMP_POOL_BLOCK_SIZE, _essl_mempool_get_tracker(pool)));
    if (!_essl_mempool_init(&temp.context, TEMP_POOL_BLOCK_SIZE, _essl_mempool_get_tracker(pool))) {
        _essl_mempool_destroy(&temp.table);
        return MEM_ERROR;
    }
    if (!_essl_mempool_init(&spills, pool->block_size, _essl_mempool_get_tracker(pool)) ||
        !_essl_mempool_init(&live, pool->block_size, _essl_mempool_get_tracker(pool))) {
        _essl_mempool_destroy(&spills);
        _essl_mempool_destroy(&temp.context);
        _essl_mempool_destroy(&temp.table);
        return MEM_ERROR;
    }
    regalloc_context ctx{};
    ctx.pool = pool;
    ctx.function = function;
    ctx.cfg = function->control_flow_graph;
    ctx.desc = desc;
    ctx.numregs = numregs;
    ctx.rel_ctx = rel_ctx;
    ctx.spill_pool = &spills;
    ctx.liveness_pool = &live;
    const memerr ok = allocate(&ctx, &temp, names);
    // Spill code and the function's instructions refer to what the last spills made.
    _essl_mempool_give_blocks(pool, &spills);
    _essl_mempool_give_blocks(pool, &live);
    _essl_mempool_destroy(&temp.context);
    _essl_mempool_destroy(&temp.table);
    return ok;
}

}  // namespace essl
