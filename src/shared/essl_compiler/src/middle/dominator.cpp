// Dominance by the iterative algorithm that intersects candidates by postorder number.
#include "middle/dominator.h"

#include "common/essl_list.h"

namespace essl {

namespace {

memerr add_predecessor(mempool *pool, basic_block *b, basic_block *pred)
{
    predecessor_list *p = LIST_NEW(pool, predecessor_list);
    ESSL_CHECK(p);
    p->block = pred;
    predecessor_list **tail = &b->predecessors;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = p;
    return MEM_OK;
}

// One frame of the depth-first walk: the block and the next successor to look at.
struct dfs_frame {
    basic_block *block;
    unsigned next_succ;
};

memerr compute_immediate_dominators(control_flow_graph *fb)
{
    for (unsigned i = 0; i < fb->n_blocks; ++i) fb->output_sequence[i]->immediate_dominator = nullptr;
    fb->entry_block->immediate_dominator = fb->entry_block;
    bool changed = true;
    while (changed) {
        changed = false;
        for (unsigned j = fb->n_blocks; j-- > 0;) {
            basic_block *b = fb->postorder_sequence[j];
            if (b->predecessors == nullptr) continue;
            basic_block *new_idom = b->predecessors->block;
            for (predecessor_list *p = b->predecessors->next; p != nullptr; p = p->next) {
                if (p->block->immediate_dominator != nullptr) new_idom = _essl_common_dominator(p->block, new_idom);
            }
            if (new_idom != b->immediate_dominator) {
                b->immediate_dominator = new_idom;
                changed = true;
            }
        }
    }
    return MEM_OK;
}

memerr frontier_of_block(void *, basic_block *b)
{
    if (b->predecessors == nullptr || b->predecessors->next == nullptr) return MEM_OK;
    for (predecessor_list *p = b->predecessors; p != nullptr; p = p->next) {
        basic_block *runner = p->block;
        while (runner != b->immediate_dominator) {
            ESSL_CHECK(_essl_ptrset_insert(&runner->dominance_frontier, b));
            assert(runner->immediate_dominator != nullptr);
            runner = runner->immediate_dominator;
        }
    }
    return MEM_OK;
}

}  // namespace

memerr _essl_basic_block_setup_postorder_sequence(control_flow_graph *fb, mempool *pool)
{
    unsigned n = 0;
    for (basic_block *b = fb->entry_block; b != nullptr; b = b->next) {
        b->postorder_visit_number = -1;
        b->predecessors = nullptr;
        ++n;
    }
    fb->n_blocks = n;
    fb->postorder_sequence = static_cast<basic_block **>(_essl_mempool_alloc(pool, (n + 1) * sizeof(basic_block *)));
    ESSL_CHECK(fb->postorder_sequence);
    fb->output_sequence = static_cast<basic_block **>(_essl_mempool_alloc(pool, (n + 1) * sizeof(basic_block *)));
    ESSL_CHECK(fb->output_sequence);
    unsigned j = 0;
    for (basic_block *b = fb->entry_block; b != nullptr; b = b->next, ++j) {
        fb->output_sequence[j] = b;
        b->output_visit_number = (int)j;
    }
    // The walk keeps its own stack: a graph's depth grows with the number of statements.
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    dfs_frame *stack = static_cast<dfs_frame *>(_essl_mempool_alloc(&tmp, (n + 1) * sizeof(dfs_frame)));
    if (stack == nullptr) {
        _essl_mempool_destroy(&tmp);
        return MEM_ERROR;
    }
    unsigned depth = 0;
    unsigned counter = 0;
    memerr ok = MEM_OK;
    auto enter = [&](basic_block *x) -> memerr {
        x->postorder_visit_number = 1;
        for (unsigned i = 0; i < x->n_successors; ++i) ESSL_CHECK(add_predecessor(pool, x->successors[i], x));
        stack[depth].block = x;
        stack[depth].next_succ = 0;
        ++depth;
        return MEM_OK;
    };
    if (fb->entry_block != nullptr) ok = enter(fb->entry_block);
    while (ok && depth > 0) {
        dfs_frame *f = &stack[depth - 1];
        basic_block *x = f->block;
        if (f->next_succ < x->n_successors) {
            basic_block *s = x->successors[f->next_succ++];
            if (s->postorder_visit_number == -1) ok = enter(s);
            continue;
        }
        assert(counter < n);
        x->postorder_visit_number = (int)counter;
        fb->postorder_sequence[counter] = x;
        ++counter;
        --depth;
    }
    _essl_mempool_destroy(&tmp);
    ESSL_CHECK(ok);
    assert(counter == n && "unreachable block in the chain");
    return MEM_OK;
}

memerr _essl_postorder_visit(void *context, control_flow_graph *fb, block_visit_fun fun)
{
    for (unsigned i = 0; i < fb->n_blocks; ++i) ESSL_CHECK(fun(context, fb->postorder_sequence[i]));
    return MEM_OK;
}

memerr _essl_reverse_postorder_visit(void *context, control_flow_graph *fb, block_visit_fun fun)
{
    for (unsigned i = fb->n_blocks; i-- > 0;) ESSL_CHECK(fun(context, fb->postorder_sequence[i]));
    return MEM_OK;
}

memerr _essl_compute_dominance_frontier(control_flow_graph *fb)
{
    return _essl_postorder_visit(nullptr, fb, frontier_of_block);
}

memerr _essl_compute_dominance_information(mempool *pool, symbol *s)
{
    control_flow_graph *fb = s->control_flow_graph;
    ESSL_CHECK(fb);
    for (basic_block *b = fb->entry_block; b != nullptr; b = b->next) {
        b->immediate_dominator = nullptr;
        b->postorder_visit_number = 0;
        ESSL_CHECK(_essl_ptrset_init(&b->dominance_frontier, pool));
    }
    ESSL_CHECK(_essl_basic_block_setup_postorder_sequence(fb, pool));
    ESSL_CHECK(compute_immediate_dominators(fb));
    return _essl_compute_dominance_frontier(fb);
}

}  // namespace essl
