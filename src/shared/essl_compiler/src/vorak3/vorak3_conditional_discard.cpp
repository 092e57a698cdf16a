// Folding of discard-only branch targets into their branch. The block B that
// ends in `if (c)` with a taken successor D doing nothing but discard becomes a
// conditional discard on c (successor 0 the continuation, successor 1 the exit
// block), and D goes. The scheduler lets a conditional discard fall through to
// successor 0, so the continuation must be the next block once D is gone.
#include "vorak3/vorak3_conditional_discard.h"

#include "common/essl_type.h"
#include "middle/dominator.h"
#include "middle/optimise_basic_blocks.h"

namespace essl {

namespace {

bool is_removed(const basic_block *b) { return b->output_visit_number == BLOCK_REMOVED; }

bool is_discard_only(const control_flow_graph *cfg, const basic_block *d, const basic_block *branch)
{
    if (d->termination != TERM_KIND_DISCARD || d->source != nullptr || d->phi_nodes != nullptr ||
        d->control_dependent_ops != nullptr || d->n_successors != 1 || d->successors[0] != cfg->exit_block)
        return false;
    if (d->predecessors == nullptr || d->predecessors->block != branch || d->predecessors->next != nullptr)
        return false;
    return true;
}

// True when only removed blocks and `skipped` lie between `earlier` and `later`.
bool directly_after(const control_flow_graph *cfg, const basic_block *later, const basic_block *earlier,
                    const basic_block *skipped)
{
    const int from = earlier->output_visit_number;
    const int to = later->output_visit_number;
    if (from < 0 || to <= from) return false;
    for (int i = from + 1; i < to; ++i) {
        const basic_block *b = cfg->output_sequence[i];
        if (b != skipped && !is_removed(b)) return false;
    }
    return true;
}

bool can_fold(const control_flow_graph *cfg, const basic_block *b)
{
    if (b->termination != TERM_KIND_JUMP || b->source == nullptr || b->n_successors != 2) return false;
    if (_essl_get_type_vec_size(b->source->hdr.type) != 1) return false;
    const basic_block *d = b->successors[1];
    const basic_block *next = b->successors[0];
    if (d == b || d == next || next == cfg->exit_block || !is_discard_only(cfg, d, b)) return false;
    return directly_after(cfg, next, b, d);
}

}  // namespace

memerr _essl_vorak3_make_conditional_discards(mempool *pool, symbol *func)
{
    control_flow_graph *cfg = func->control_flow_graph;
    ESSL_CHECK(cfg);
    bool changed = false;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        if (is_removed(b) || !can_fold(cfg, b)) continue;
        basic_block *d = b->successors[1];
        d->output_visit_number = BLOCK_REMOVED;
        b->termination = TERM_KIND_DISCARD;
        b->successors[1] = cfg->exit_block;
        for (predecessor_list *p = cfg->exit_block->predecessors; p != nullptr; p = p->next)
            if (p->block == d) p->block = b;
        // What the exit's phis took from the discarding block now comes along
        // the discard edge: never used, but it keeps every phi source defined.
        for (phi_list *phi = cfg->exit_block->phi_nodes; phi != nullptr; phi = phi->next)
            for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next)
                if (src->join_block == d) src->join_block = b;
        changed = true;
    }
    if (!changed) return MEM_OK;
    _essl_correct_output_sequence_list(cfg);
    ESSL_CHECK(_essl_compute_dominance_information(pool, func));
    _essl_validate_control_flow_graph(cfg);
    return MEM_OK;
}

}  // namespace essl
