#include "voragx/voragx_reg_loadstore.h"

#include <cassert>

#include "voragx/voragx_liveness.h"

namespace essl {

namespace {

// A stored work-register value can be loaded from the third word after the store on.
const int STORE_TO_LOAD_DISTANCE = 3;

voragx_instruction_word *earliest(basic_block *b)
{
    return static_cast<voragx_instruction_word *>(b->earliest_instruction_word);
}

voragx_instruction_word *latest(basic_block *b)
{
    return static_cast<voragx_instruction_word *>(b->latest_instruction_word);
}

essl_bool falls_through(const basic_block *b)
{
    if (b->termination != TERM_KIND_JUMP) return ESSL_FALSE;
    if (b->source != nullptr) return ESSL_TRUE;
    return b->n_successors == 1 && b->successors[0] == b->next;
}

int needed_delay(voragx_instruction_word *lword, voragx_instruction_word *const swords[2])
{
    int needed = 0;
    for (int u = 0; u < 2; ++u) {
        voragx_instruction **unit = u == 0 ? lword->u.real_slots.load0 : lword->u.real_slots.load1;
        for (int i = 0; i < 4; ++i) {
            voragx_instruction *ld = unit[i];
            if (ld == nullptr || ld->address_offset < 0) continue;
            int reg = ld->address_offset / 4;
            int comp = ld->address_offset % 4;
            for (int s = 0; s < 2; ++s) {
                voragx_instruction_word *sw = swords[s];
                if (sw == nullptr) continue;
                voragx_instruction *st = comp < 2 ? sw->u.real_slots.store_xy : sw->u.real_slots.store_zw;
                if (st == nullptr || st->address_offset < 0 || st->address_offset / 4 != reg) continue;
                if (st->args[comp & 1].arg == nullptr) continue;
                int d = sw->cycle - lword->cycle;
                if (d <= 2 && STORE_TO_LOAD_DISTANCE - d > needed) needed = STORE_TO_LOAD_DISTANCE - d;
            }
        }
    }
    return needed;
}

essl_bool is_work_reg_store(const voragx_instruction *i) { return i != nullptr && i->opcode == VORAGX_STORE_WORK_REG; }
essl_bool is_work_reg_load(const voragx_instruction *i) { return i != nullptr && i->opcode == VORAGX_LOAD_WORK_REG; }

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
    virtual_reg *sreg = _essl_voragx_virtual_reg_get(ctx->vr_ctx, st->address_offset / 4);
    virtual_reg *lreg = _essl_voragx_virtual_reg_get(ctx->vr_ctx, ld->address_offset / 4);
    if (sreg == lreg) {
        *hazard = ESSL_TRUE;
        return MEM_OK;
    }
    return _essl_interference_graph_register_edge(graph, sreg->virtual_var, lreg->virtual_var);
}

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
                    h->next = hazards;
                    hazards = h;
                }
            }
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

memerr _essl_voragx_insert_work_register_delays(loadstore_context *ctx)
{
    control_flow_graph *cfg = ctx->cfg;
    basic_block *prev = nullptr;  // the previous block, while it falls through into the current one
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        basic_block *block = cfg->output_sequence[b];
        essl_bool through = falls_through(block);
        if (through && b + 1 < cfg->n_blocks && latest(block) != nullptr) {
            basic_block *next = cfg->output_sequence[b + 1];
            voragx_instruction_word *lwords[2] = {earliest(next), nullptr};
            if (lwords[0] != nullptr) {
                lwords[1] = lwords[0]->successor;
                if (lwords[1] == nullptr && falls_through(next) && b + 2 < cfg->n_blocks) {
                    lwords[1] = earliest(cfg->output_sequence[b + 2]);
                }
            }
            voragx_instruction_word *swords[2] = {latest(block), latest(block)->predecessor};
            if (swords[1] == nullptr && prev != nullptr) swords[1] = latest(prev);
            int needed = 0;
            for (int i = 0; i < 2; ++i) {
                if (lwords[i] == nullptr) continue;
                int n = needed_delay(lwords[i], swords);
                if (n > needed) needed = n;
            }
            for (int i = 0; i < needed; ++i) {
                ESSL_CHECK(_essl_voragx_insert_word_after(ctx->pool, ctx->liv_ctx, latest(block), block));
            }
        }
        prev = through ? block : nullptr;
    }
    return MEM_OK;
}

memerr _essl_voragx_produce_conflict_graph(loadstore_context *ctx, liveness_context *liv_ctx)
{
    if (!ctx->opts->voragx_work_reg_readwrite_workaround) return MEM_OK;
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
            if (_essl_voragx_inseparable_from_predecessor(before)) before = before->predecessor;
            ESSL_CHECK(_essl_voragx_insert_word_before(ctx->pool, liv_ctx, before, h->lblock));
        }
    }
}

}  // namespace essl
