// Static cycle count: blocks are visited from the last in output order to the
// first, each entry holding the shortest and longest count to the function's end.
#include "backend/static_cycle_count.h"

namespace essl {
namespace {

// Finds the cycle range of the entry function in one backward pass over its blocks.
// _essl_calc_static_cycle_counts allocates one entry per block, indexed by output position, and
// calls visit_block on each; that adds the block's cost and the jump's cost to a successor's
// entry, and merge widens the range with the sum. The order matters, because a successor's entry
// must be filled before it is read. A jump to the same or an earlier position is a loop, which
// leaves the maximum unknown.
void merge(basic_block_entry *e, int k, const basic_block_entry *s)
{
    if (k + s->max_number_of_cycles > e->max_number_of_cycles) e->max_number_of_cycles = k + s->max_number_of_cycles;
    if (k + s->min_number_of_cycles < e->min_number_of_cycles) e->min_number_of_cycles = k + s->min_number_of_cycles;
}

void visit_block(cycle_count_context *ctx, basic_block *b)
{
    const int c = ctx->cycles_for_block(b);
    const int pos = b->output_visit_number;
    basic_block_entry *e = &ctx->entries[pos];
    // Starts above real counts so that the first merge replaces it. A block whose only edge goes
    // backward keeps it, and adding a cost to it never lowers a predecessor's minimum.
    e->min_number_of_cycles = 999999999;
    e->max_number_of_cycles = 0;
    switch (b->termination) {
    case TERM_KIND_JUMP:
        if (b->source != nullptr) {
            basic_block *taken = b->successors[1];
            // Only a later block has its entry filled by now; a backward edge is left out of both
            // bounds.
            if (taken->output_visit_number > pos) {
                merge(e, c + ctx->cycles_for_jump(JUMP_TAKEN), &ctx->entries[taken->output_visit_number]);
            } else {
                ctx->max_cycles_unknown = ESSL_TRUE;
            }
            merge(e, c + ctx->cycles_for_jump(JUMP_NOT_TAKEN), &ctx->entries[b->successors[0]->output_visit_number]);
        } else {
            basic_block *succ = b->successors[0];
            if (succ->output_visit_number <= pos) {
                ctx->max_cycles_unknown = ESSL_TRUE;
                break;
            }
            int k = c;
            // The next block in output order is reached by falling through, at no jump cost. With
            // a block cost of 5 and a jump cost of 2, k is 5 there and 7 elsewhere.
            if (succ->output_visit_number != pos + 1) k += ctx->cycles_for_jump(JUMP_TAKEN);
            merge(e, k, &ctx->entries[succ->output_visit_number]);
        }
        break;
    case TERM_KIND_DISCARD:
    case TERM_KIND_EXIT:
        e->min_number_of_cycles = c;
        e->max_number_of_cycles = c;
        break;
    default: assert(0 && "block without termination"); break;
    }
}

}  // namespace

memerr _essl_calc_static_cycle_counts(mempool *pool, translation_unit *tu, static_cycle_counts *result)
{
    const target_descriptor *desc = tu->desc;
    // A target without cost callbacks is no failure: -1 marks the counts as not available.
    if (desc->cycles_for_block == nullptr || desc->cycles_for_jump == nullptr) {
        result->min_number_of_cycles = -1;
        result->max_number_of_cycles = -1;
        result->n_instruction_words = -1;
        result->max_cycles_unknown = ESSL_TRUE;
        return MEM_OK;
    }
    control_flow_graph *cfg = tu->entry_point->control_flow_graph;
    if (cfg == nullptr || cfg->n_blocks == 0) {
        result->min_number_of_cycles = 0;
        result->max_number_of_cycles = 0;
        result->n_instruction_words = 0;
        result->max_cycles_unknown = ESSL_FALSE;
        return MEM_OK;
    }
    cycle_count_context ctx = {};
    ctx.cycles_for_block = desc->cycles_for_block;
    ctx.cycles_for_jump = desc->cycles_for_jump;
    ctx.entries = static_cast<basic_block_entry *>(_essl_mempool_alloc(pool, sizeof(basic_block_entry) * cfg->n_blocks));
    if (ctx.entries == nullptr) return MEM_ERROR;
    // The test comes before the decrement, so the unsigned index runs from n_blocks - 1 down to 0
    // without wrapping.
    for (unsigned i = cfg->n_blocks; i-- > 0;) {
        basic_block *b = cfg->output_sequence[i];
        visit_block(&ctx, b);
        // Sums every block once, whichever path is taken, and leaves jump costs out.
        ctx.n_instruction_words += ctx.cycles_for_block(b);
    }
    result->min_number_of_cycles = ctx.entries[0].min_number_of_cycles;
    result->max_number_of_cycles = ctx.max_cycles_unknown ? -1 : ctx.entries[0].max_number_of_cycles;
    result->n_instruction_words = ctx.n_instruction_words;
    result->max_cycles_unknown = ctx.max_cycles_unknown;
    return MEM_OK;
}

}  // namespace essl
