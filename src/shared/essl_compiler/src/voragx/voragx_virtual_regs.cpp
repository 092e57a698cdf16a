// GP virtual work registers for spilled scalars and their mapping onto physical registers.
#include "voragx/voragx_virtual_regs.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "backend/graph_coloring.h"
#include "backend/reservation.h"

namespace essl {

namespace {

// Initial length of the register table; allocation doubles it when full, so it goes 10, 20, 40.
const int INITIAL_CAPACITY = 10;

// var_to_reg holds register number + 1 so that register 0 is not a null value.
void *reg_to_value(int reg) { return reinterpret_cast<void *>(static_cast<intptr_t>(reg) + 1); }
// Undoes the offset of one: a stored 1 is register 0, and a null value comes out as -1.
int value_to_reg(void *v) { return static_cast<int>(reinterpret_cast<intptr_t>(v) - 1); }

essl_bool is_work_reg_load(const voragx_instruction *i)
{
    return i != nullptr && i->opcode == VORAGX_LOAD_WORK_REG;
}

essl_bool is_work_reg_store(const voragx_instruction *i)
{
    return i != nullptr && i->opcode == VORAGX_STORE_WORK_REG;
}

// One bit per component: a size of 3 gives (1 << 3) - 1 = 7, and sizes of 4 or more give all four
// bits.
unsigned mask_from_node(node *n)
{
    unsigned size = _essl_get_type_vec_size(n->hdr.type);
    return size >= 4 ? 0xFu : (1u << size) - 1u;
}

// Merges the up to four component loads of a unit into one use of their register, where entry i
// reads component i. Entries without a node are ignored. The use sits at 10 * cycle + 6, above the
// store position of the same word; since positions fall as execution proceeds, a word's loads come
// before its stores.
memerr mark_load_unit(liveness_context *liv, virtual_reg_context *ctx, voragx_instruction **unit, int cycle)
{
    unsigned mask = 0;
    int reg = -1;
    for (int i = 0; i < 4; ++i) {
        if (is_work_reg_load(unit[i]) && unit[i]->instr_node != nullptr) {
            int r = unit[i]->address_offset / 4;
            // Only one register is recorded for the whole unit, so its entries must all name the
            // same one.
            assert(reg < 0 || reg == r);
            reg = r;
            mask |= 1u << i;
        }
    }
    // Without this exit an idle unit would look up register -1.
    if (mask == 0) return MEM_OK;
    // The lookup follows merges, so coalesced registers are tracked as one variable with one live
    // range.
    virtual_reg *vr = _essl_voragx_virtual_reg_get(ctx, reg);
    return _essl_liveness_mark_use(liv, &vr->virtual_var, 10 * cycle + 6, mask, ESSL_TRUE, ESSL_FALSE);
}

// A store unit writes a pair of components. Offset 6 is register 1, and (6 % 4) & 2 = 2 shifts the
// pair's mask up, so two present arguments give 3 << 2 = 12, the upper pair. An argument that is
// null leaves its component undefined by this store.
memerr mark_store(liveness_context *liv, virtual_reg_context *ctx, voragx_instruction *st, int cycle)
{
    if (!is_work_reg_store(st)) return MEM_OK;
    unsigned mask = (st->args[0].arg != nullptr ? 1u : 0u) | (st->args[1].arg != nullptr ? 2u : 0u);
    mask <<= (st->address_offset % 4) & 2;
    virtual_reg *vr = _essl_voragx_virtual_reg_get(ctx, st->address_offset / 4);
    return _essl_liveness_mark_def(liv, &vr->virtual_var, 10 * cycle + 1, mask, ESSL_TRUE);
}

// Walks the block backwards and marks stores before loads within each word, so positions only
// rise: 10 * cycle + 1, then 10 * cycle + 6, then the word before it.
memerr block_liveness(liveness_context *liv, basic_block *block, void *data)
{
    virtual_reg_context *ctx = static_cast<virtual_reg_context *>(data);
    for (voragx_instruction_word *w = static_cast<voragx_instruction_word *>(block->latest_instruction_word);
         w != nullptr; w = w->predecessor) {
        voragx_real_slots *s = &w->u.real_slots;
        ESSL_CHECK(mark_store(liv, ctx, s->store_xy, w->cycle));
        ESSL_CHECK(mark_store(liv, ctx, s->store_zw, w->cycle));
        ESSL_CHECK(mark_load_unit(liv, ctx, s->load0, w->cycle));
        ESSL_CHECK(mark_load_unit(liv, ctx, s->load1, w->cycle));
    }
    return MEM_OK;
}

// All ranges cost the same, so cost gives no reason to prefer spilling one over another.
int unit_spill_cost(graph_coloring_context *, live_range *) { return 1; }

// Replaces the register and keeps the component: offset 9 is register 2, component 1, and becomes
// 1 if register 2 was given physical register 0. Run it once per instruction, since afterwards the
// offset no longer names a virtual register.
void rewrite_address(virtual_reg_context *ctx, voragx_instruction *i)
{
    virtual_reg *vr = _essl_voragx_virtual_reg_get(ctx, i->address_offset / 4);
    assert(vr->alloc_reg >= 0);
    i->address_offset = vr->alloc_reg * 4 + i->address_offset % 4;
}

void integrate(virtual_reg_context *ctx, control_flow_graph *cfg)
{
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        for (voragx_instruction_word *w =
                 static_cast<voragx_instruction_word *>(cfg->output_sequence[b]->earliest_instruction_word);
             w != nullptr; w = w->successor) {
            voragx_real_slots *s = &w->u.real_slots;
            for (int i = 0; i < 4; ++i) {
                if (is_work_reg_load(s->load0[i])) rewrite_address(ctx, s->load0[i]);
                if (is_work_reg_load(s->load1[i])) rewrite_address(ctx, s->load1[i]);
            }
            if (is_work_reg_store(s->store_xy)) rewrite_address(ctx, s->store_xy);
            if (is_work_reg_store(s->store_zw)) rewrite_address(ctx, s->store_zw);
        }
    }
}

// Reserves a register for every range, starting with n registers and doubling
// them whenever a range finds none. More registers leave the first fit of
// every range placed so far where it is, so the table grows in place and
// the ranges go on from the one that did not fit.
memerr reserve(virtual_reg_context *ctx, mempool *pool, liveness_context *liv, int n, int first_position)
{
    reservation_context *res = _essl_create_reservation_context(pool, n, first_position, ctx->conflict_graph);
    ESSL_CHECK(res);
    ctx->n_regs_used = 0;
    for (live_range *r = liv->var_ranges; r != nullptr; r = r->next) {
        // The swizzle is passed by pointer to the search and then to the allocation, so it is set
        // back to identity before every search, retries included.
        swizzle_pattern swz = _essl_create_identity_swizzle(4);
        int reg = _essl_reservation_find_available_reg(res, r, &swz);
        while (reg < 0) {
            // Only ranges that colouring flagged as possible spills may fail to find a register.
            assert(r->potential_spill);
            n *= 2;
            ESSL_CHECK(_essl_reservation_add_registers(res, n));
            swz = _essl_create_identity_swizzle(4);
            reg = _essl_reservation_find_available_reg(res, r, &swz);
        }
        // Finds the owner through the variable the liveness pass marked. Marks go through the
        // merge lookup, so a coalesced register never turns up here.
        virtual_reg *vr = static_cast<virtual_reg *>(_essl_ptrdict_lookup(&ctx->virtual_var_to_reg, r->var));
        assert(vr != nullptr && !vr->coalesced);
        vr->alloc_reg = reg;
        ESSL_CHECK(_essl_reservation_allocate_reg(res, r, reg, &swz));
        // Tracks the highest register taken plus one. A result above the physical count is how the
        // caller learns that the ranges did not fit.
        if (reg + 1 > ctx->n_regs_used) ctx->n_regs_used = reg + 1;
    }
    return MEM_OK;
}

}  // namespace

// n_virtual_regs and conflict_graph are not set here, so the context relies on the pool handing
// out zeroed memory.
virtual_reg_context *_essl_voragx_virtual_reg_init(mempool *pool, compiler_options *opts)
{
    virtual_reg_context *ctx = static_cast<virtual_reg_context *>(_essl_mempool_alloc(pool, sizeof(*ctx)));
    ESSL_CHECK(ctx);
    ctx->pool = pool;
    ctx->n_regs = opts->n_voragx_work_registers;
    ctx->regs_capacity = INITIAL_CAPACITY;
    ctx->regs = static_cast<virtual_reg **>(_essl_mempool_alloc(pool, sizeof(virtual_reg *) * INITIAL_CAPACITY));
    ESSL_CHECK(ctx->regs);
    ESSL_CHECK(_essl_ptrdict_init(&ctx->var_to_reg, pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->virtual_var_to_reg, pool));
    ctx->vr_type = _essl_new_basic_type(pool, TYPE_FLOAT, 4, SIZE_FP32, INT_SIGNED);
    ESSL_CHECK(ctx->vr_type);
    return ctx;
}

virtual_reg *_essl_voragx_virtual_reg_allocate(virtual_reg_context *ctx)
{
    // Only the table of pointers moves when it grows, so virtual_reg pointers handed out earlier
    // stay valid.
    if (ctx->n_virtual_regs == ctx->regs_capacity) {
        int cap = ctx->regs_capacity * 2;
        virtual_reg **regs = static_cast<virtual_reg **>(_essl_mempool_alloc(ctx->pool, sizeof(virtual_reg *) * cap));
        ESSL_CHECK(regs);
        std::memcpy(regs, ctx->regs, sizeof(virtual_reg *) * ctx->regs_capacity);
        ctx->regs = regs;
        ctx->regs_capacity = cap;
    }
    virtual_reg *vr = static_cast<virtual_reg *>(_essl_mempool_alloc(ctx->pool, sizeof(*vr)));
    ESSL_CHECK(vr);
    vr->index = static_cast<unsigned>(ctx->n_virtual_regs);
    // -1 marks a register with no physical one yet; rewrite_address() asserts that it has been
    // replaced.
    vr->alloc_reg = -1;
    // A node made just for this register serves as its variable in the liveness pass, and the
    // dictionary leads back from it to the register.
    vr->virtual_var = _essl_new_dont_care_expression(ctx->pool, ctx->vr_type);
    ESSL_CHECK(vr->virtual_var);
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->virtual_var_to_reg, vr->virtual_var, vr));
    ctx->regs[ctx->n_virtual_regs++] = vr;
    return vr;
}

// For a coalesced register, `index` names the register it was merged into, so the chain is
// followed to its end: if 3 went into 1 and 1 later into 0, asking for 3 returns 0.
virtual_reg *_essl_voragx_virtual_reg_get(virtual_reg_context *ctx, int reg)
{
    assert(reg >= 0 && reg < ctx->n_virtual_regs);
    virtual_reg *vr = ctx->regs[reg];
    while (vr->coalesced) vr = ctx->regs[vr->index];
    return vr;
}

// The dictionary keeps the number as given, while the component is recorded on the register that
// number currently resolves to. Later merges therefore need no change to the dictionary.
memerr _essl_voragx_virtual_reg_assign(virtual_reg_context *ctx, node *var, int reg, int comp)
{
    assert(comp >= 0 && comp < 4);
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->var_to_reg, var, reg_to_value(reg)));
    _essl_voragx_virtual_reg_get(ctx, reg)->vars[comp] = var;
    return MEM_OK;
}

essl_bool _essl_voragx_virtual_reg_allocated(virtual_reg_context *ctx, node *var)
{
    return _essl_ptrdict_has_key(&ctx->var_to_reg, var);
}

// `var` must have been assigned. The register returned is the number it was assigned with, which
// may since have been merged away; the component is searched for in the surviving register, which
// works because merging keeps components in place.
void _essl_voragx_virtual_reg_get_allocation(virtual_reg_context *ctx, node *var, int *reg, int *comp)
{
    assert(_essl_voragx_virtual_reg_allocated(ctx, var));
    *reg = value_to_reg(_essl_ptrdict_lookup(&ctx->var_to_reg, var));
    virtual_reg *vr = _essl_voragx_virtual_reg_get(ctx, *reg);
    *comp = -1;
    for (int c = 0; c < 4; ++c) {
        if (vr->vars[c] == var) *comp = c;
    }
    assert(*comp >= 0);
}

// Merges the second register into the first if no component is occupied in both: one using x and y
// can absorb one using only z. Values are never moved to another component, so a clash refuses the
// merge and changes nothing.
essl_bool _essl_voragx_virtual_reg_coalesce(virtual_reg_context *ctx, int reg1, int reg2)
{
    virtual_reg *a = _essl_voragx_virtual_reg_get(ctx, reg1);
    virtual_reg *b = _essl_voragx_virtual_reg_get(ctx, reg2);
    for (int c = 0; c < 4; ++c) {
        if (a->vars[c] != nullptr && b->vars[c] != nullptr) return ESSL_FALSE;
    }
    if (a == b) return ESSL_TRUE;
    b->coalesced = ESSL_TRUE;
    // `a` is the end of its chain, so its index is still its own place in the table. From here on
    // only the components of `a` count.
    b->index = a->index;
    for (int c = 0; c < 4; ++c) {
        if (b->vars[c] != nullptr) a->vars[c] = b->vars[c];
    }
    return ESSL_TRUE;
}

// Must be set before work registers are allocated, as both the colouring and the reservation read
// it there.
void _essl_voragx_virtual_reg_set_conflict_graph(virtual_reg_context *ctx, interference_graph_context *graph)
{
    ctx->conflict_graph = graph;
}

// Success does not mean that the registers fit. If n_regs_used ends up above n_regs, the
// instructions still carry virtual numbers, so the caller has to compare the two.
memerr _essl_voragx_allocate_work_registers(virtual_reg_context *ctx, control_flow_graph *cfg,
                                            target_descriptor *desc, error_context *err,
                                            unique_name_context *names)
{
    // With enough physical registers the virtual numbers serve as they are: no offset is rewritten
    // and alloc_reg stays -1. Merged registers count too, so 12 allocated with 2 merged away still
    // report 12 used.
    if (ctx->n_virtual_regs <= ctx->n_regs) {
        ctx->n_regs_used = ctx->n_virtual_regs;
        return MEM_OK;
    }
    // Holds the liveness, colouring and reservation data. Failures leave the block below by
    // `break`, so the pool is destroyed on every path after its setup.
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 1024, ctx->pool->tracker));
    memerr ok = MEM_ERROR;
    do {
        liveness_context *liv =
            _essl_liveness_create_context(&tmp, cfg, desc, block_liveness, ctx, mask_from_node, err);
        if (liv == nullptr || !_essl_liveness_calculate_live_ranges(liv)) break;
        if (!_essl_liveness_fix_dead_definitions(&tmp, liv->var_ranges, nullptr)) break;
        essl_bool coloured = ESSL_FALSE;
        // reserve() then places the ranges in the order this call leaves them in.
        if (!_essl_sort_live_ranges_by_graph_coloring(&tmp, liv, ctx->n_regs, unit_spill_cost, nullptr, &coloured,
                                                      _essl_graph_coloring_default_is_definitely_colorable,
                                                      ctx->conflict_graph, desc, names)) {
            break;
        }
        assert(coloured);
        // Lies above every position in the entry block's top cycle: for cycle 20 it is 209,
        // against 206 for loads and 201 for stores.
        int first_position = 10 * cfg->entry_block->top_cycle + 9;
        if (!reserve(ctx, &tmp, liv, ctx->n_regs, first_position)) break;
        // Offsets are rewritten only when everything fits; otherwise they keep their virtual
        // numbers.
        if (ctx->n_regs_used <= ctx->n_regs) integrate(ctx, cfg);
        ok = MEM_OK;
    } while (0);
    _essl_mempool_destroy(&tmp);
    return ok;
}

}  // namespace essl
