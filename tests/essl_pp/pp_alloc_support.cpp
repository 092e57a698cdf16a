/*
 * Builds straight-line control flow graphs that liveness analysis can run on, and fills in the
 * nodes, operands and results of their words. The graph builder takes the word cycles as already
 * set and derives block bounds and unit subcycles from them. A test ties a write to its reads by
 * passing the same node pointer, which is also the key for finding the live range.
 */
#include "pp_alloc_support.h"

using namespace essl;

namespace pp_test {

symbol *PpAllocTest::graph(const std::vector<std::vector<vk3_instruction_word *>> &blocks)
{
    symbol *f = function(blocks);
    control_flow_graph *cfg = f->control_flow_graph;
    cfg->exit_block = cfg->output_sequence[cfg->n_blocks - 1];
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        basic_block *bb = cfg->output_sequence[b];
        bb->output_visit_number = static_cast<int>(b);
        bb->cost = 1.0f;
        if (b > 0) {
            auto *p = static_cast<predecessor_list *>(_essl_mempool_alloc(&pool, sizeof(predecessor_list)));
            p->block = cfg->output_sequence[b - 1];
            bb->predecessors = p;
            bb->predecessor_count = 1;
        }
    }
    // Empty blocks take the cycle boundary of the block after them.
    int below = 1;
    // Runs from the last block up, because an empty block borrows its bounds from the one after
    // it. If that one has top cycle 2, below is 3: the empty block gets bottom 3 and top 2, and
    // below stays 3.
    for (unsigned b = cfg->n_blocks; b-- > 0;) {
        basic_block *bb = cfg->output_sequence[b];
        auto *first = static_cast<vk3_instruction_word *>(bb->earliest_instruction_word);
        auto *last = static_cast<vk3_instruction_word *>(bb->latest_instruction_word);
        bb->bottom_cycle = last != nullptr ? last->cycle : below;
        bb->top_cycle = first != nullptr ? first->cycle : below - 1;
        for (vk3_instruction_word *w = first; w != nullptr; w = w == last ? nullptr : w->successor) {
            w->original_cycle = w->cycle;
            vk3_instruction *units[10] = {w->var, w->tex, w->load, w->mul4, w->mul1,
                                          w->add4, w->add1, w->lut, w->store, w->branch};
            // Cycles count down, so a higher subcycle is earlier: in cycle 2 a load gets 11, mul4
            // 10, add4 9 and a store 8.
            const int stage[10] = {3, 3, 3, 2, 2, 1, 1, 0, 0, 0};
            for (int k = 0; k < 10; ++k)
                if (units[k] != nullptr) units[k]->subcycle = 4 * w->cycle + stage[k];
        }
        below = bb->top_cycle + 1;
    }
    return f;
}

node *PpAllocTest::value(unsigned n)
{
    node *v = _essl_new_unary_expression(&pool, EXPR_OP_IDENTITY, nullptr);
    v->hdr.type = fvec(n);
    _essl_create_extra_info(&pool, v);
    return v;
}

void PpAllocTest::read(vk3_instruction *i, int k, node *v, std::initializer_list<int> swz)
{
    i->args[k].arg = v;
    i->args[k].reg_index = -1;
    int c = 0;
    // Clearing first leaves unlisted components unread: {0, 1} ends as 0, 1, -1, -1.
    for (signed char &s : i->args[k].swizzle.indices) s = -1;
    for (int s : swz) i->args[k].swizzle.indices[c++] = static_cast<signed char>(s);
}

void PpAllocTest::write(vk3_instruction *i, node *v, unsigned mask)
{
    i->instr_node = v;
    // Mask 5 gives 0, -1, 2, -1: a written component keeps its own position.
    for (int c = 0; c < 4; ++c) i->output_swizzle.indices[c] = static_cast<signed char>((mask >> c) & 1u ? c : -1);
}

live_range *PpAllocTest::range_of(liveness_context *ctx, node *v)
{
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next)
        if (r->var == v) return r;
    return nullptr;
}

}  // namespace pp_test
