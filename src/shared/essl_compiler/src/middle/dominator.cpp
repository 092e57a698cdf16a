// Block orders, predecessor lists, immediate dominators (by semi-dominators over
// a depth-first numbering) and dominance frontiers of a function's graph.
#include "middle/dominator.h"

#include "common/essl_list.h"

namespace essl {

namespace {

// Appends `pred` to b's predecessor list; `tails` holds the end of every
// block's list by output position, so a join of many branches costs no walk.
memerr add_predecessor(mempool *pool, control_flow_graph *fb, predecessor_list ***tails, basic_block *b,
                       basic_block *pred)
{
    predecessor_list *p = LIST_NEW(pool, predecessor_list);
    ESSL_CHECK(p);
    p->block = pred;
    const int k = b->output_visit_number;
    if (!_essl_in_output_sequence(fb, b)) {
        // Not a block of the chain: no tail recorded for it.
        predecessor_list **tail = &b->predecessors;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = p;
        return MEM_OK;
    }
    if (tails[k] == nullptr) tails[k] = &b->predecessors;
    *tails[k] = p;
    tails[k] = &p->next;
    return MEM_OK;
}

// One frame of the depth-first walk: the block and the next successor to look at.
struct dfs_frame {
    basic_block *block;
    unsigned next_succ;
};

// The iterative form: intersects the candidates by postorder number until nothing
// changes. Kept for a graph whose entry block has predecessors.
void iterate_immediate_dominators(control_flow_graph *fb)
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
}

// Semi-dominators over a depth-first numbering with a compressed ancestor
// forest: near-linear in the size of the graph, where intersecting candidates
// walks dominator chains that grow with the length of the function (a join
// of many discards walks one chain per predecessor). The dominator tree is
// unique, so both forms give the same result.
memerr compute_immediate_dominators(control_flow_graph *fb, mempool *tmp)
{
    const unsigned n = fb->n_blocks;
    basic_block *entry = fb->entry_block;
    if (entry == nullptr) return MEM_OK;
    auto in_chain = [&](const basic_block *b) { return _essl_in_output_sequence(fb, b); };
    bool regular = entry->predecessors == nullptr && in_chain(entry);
    for (unsigned i = 0; regular && i < n; ++i) {
        const basic_block *b = fb->output_sequence[i];
        for (unsigned k = 0; k < b->n_successors; ++k) regular = regular && in_chain(b->successors[k]);
    }
    if (!regular) {
        iterate_immediate_dominators(fb);
        return MEM_OK;
    }
    // All arrays below are indexed by depth-first preorder number, except
    // `number`, which is indexed by output position.
    int *number = static_cast<int *>(_essl_mempool_alloc(tmp, (n + 1) * sizeof(int)));
    basic_block **vertex = static_cast<basic_block **>(_essl_mempool_alloc(tmp, (n + 1) * sizeof(basic_block *)));
    int *parent = static_cast<int *>(_essl_mempool_alloc(tmp, (n + 1) * sizeof(int)));
    int *semi = static_cast<int *>(_essl_mempool_alloc(tmp, (n + 1) * sizeof(int)));
    int *idom = static_cast<int *>(_essl_mempool_alloc(tmp, (n + 1) * sizeof(int)));
    int *ancestor = static_cast<int *>(_essl_mempool_alloc(tmp, (n + 1) * sizeof(int)));
    int *label = static_cast<int *>(_essl_mempool_alloc(tmp, (n + 1) * sizeof(int)));
    int *bucket = static_cast<int *>(_essl_mempool_alloc(tmp, (n + 1) * sizeof(int)));
    int *bucket_next = static_cast<int *>(_essl_mempool_alloc(tmp, (n + 1) * sizeof(int)));
    int *path = static_cast<int *>(_essl_mempool_alloc(tmp, (n + 1) * sizeof(int)));
    dfs_frame *stack = static_cast<dfs_frame *>(_essl_mempool_alloc(tmp, (n + 1) * sizeof(dfs_frame)));
    if (!number || !vertex || !parent || !semi || !idom || !ancestor || !label || !bucket || !bucket_next || !path ||
        !stack)
        return MEM_ERROR;
    for (unsigned i = 0; i < n; ++i) number[i] = -1;

    unsigned count = 0;
    unsigned depth = 0;
    auto visit = [&](basic_block *b, int from) {
        int v = (int)count++;
        number[b->output_visit_number] = v;
        vertex[v] = b;
        parent[v] = from;
        semi[v] = v;
        label[v] = v;
        ancestor[v] = -1;
        bucket[v] = -1;
        idom[v] = -1;
        stack[depth].block = b;
        stack[depth].next_succ = 0;
        ++depth;
    };
    visit(entry, -1);
    while (depth > 0) {
        dfs_frame *f = &stack[depth - 1];
        basic_block *x = f->block;
        if (f->next_succ < x->n_successors) {
            basic_block *s = x->successors[f->next_succ++];
            if (number[s->output_visit_number] < 0) visit(s, number[x->output_visit_number]);
            continue;
        }
        --depth;
    }

    // The vertex of least semi-dominator on v's path in the forest, compressing
    // the path on the way (without recursion: the forest is as deep as the graph).
    auto eval = [&](int v) -> int {
        if (ancestor[v] < 0) return v;
        unsigned len = 0;
        for (int x = v; ancestor[ancestor[x]] >= 0; x = ancestor[x]) path[len++] = x;
        while (len-- > 0) {
            int x = path[len];
            int a = ancestor[x];
            if (semi[label[a]] < semi[label[x]]) label[x] = label[a];
            ancestor[x] = ancestor[a];
        }
        return label[v];
    };

    for (unsigned i = count; i-- > 1;) {
        int w = (int)i;
        for (predecessor_list *p = vertex[w]->predecessors; p != nullptr; p = p->next) {
            int v = number[p->block->output_visit_number];
            if (v < 0) continue;
            int u = eval(v);
            if (semi[u] < semi[w]) semi[w] = semi[u];
        }
        bucket_next[w] = bucket[semi[w]];
        bucket[semi[w]] = w;
        int pw = parent[w];
        ancestor[w] = pw;
        for (int v = bucket[pw]; v >= 0; v = bucket_next[v]) {
            int u = eval(v);
            idom[v] = semi[u] < semi[v] ? u : pw;
        }
        bucket[pw] = -1;
    }
    for (unsigned i = 1; i < count; ++i) {
        int w = (int)i;
        if (idom[w] != semi[w]) idom[w] = idom[idom[w]];
    }

    for (unsigned i = 0; i < n; ++i) fb->output_sequence[i]->immediate_dominator = nullptr;
    entry->immediate_dominator = entry;
    for (unsigned i = 1; i < count; ++i) vertex[i]->immediate_dominator = vertex[idom[i]];
    return MEM_OK;
}

memerr frontier_of_block(void *pool, basic_block *b)
{
    if (b->predecessors == nullptr || b->predecessors->next == nullptr) return MEM_OK;
    for (predecessor_list *p = b->predecessors; p != nullptr; p = p->next) {
        basic_block *runner = p->block;
        while (runner != b->immediate_dominator) {
            // b's entries are all made here, each at the front of its list: a
            // walk from an earlier predecessor that passed this block and went on
            // up to b's dominator left b in front, and the rest of the chain has it.
            if (runner->dominance_frontier != nullptr && runner->dominance_frontier->block == b) break;
            dominance_frontier_list *e = LIST_NEW(static_cast<mempool *>(pool), dominance_frontier_list);
            ESSL_CHECK(e);
            e->block = b;
            e->next = runner->dominance_frontier;
            runner->dominance_frontier = e;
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
    predecessor_list ***tails =
        static_cast<predecessor_list ***>(_essl_mempool_alloc(&tmp, (n + 1) * sizeof(predecessor_list **)));
    if (stack == nullptr || tails == nullptr) {
        _essl_mempool_destroy(&tmp);
        return MEM_ERROR;
    }
    unsigned depth = 0;
    unsigned counter = 0;
    memerr ok = MEM_OK;
    auto enter = [&](basic_block *x) -> memerr {
        x->postorder_visit_number = 1;
        for (unsigned i = 0; i < x->n_successors; ++i) ESSL_CHECK(add_predecessor(pool, fb, tails, x->successors[i], x));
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

memerr _essl_compute_dominance_frontier(control_flow_graph *fb, mempool *pool)
{
    // One list cell per frontier entry: a block with an empty frontier costs nothing.
    for (unsigned i = 0; i < fb->n_blocks; ++i) fb->postorder_sequence[i]->dominance_frontier = nullptr;
    ESSL_CHECK(_essl_postorder_visit(pool, fb, frontier_of_block));
    // The lists were built front first: turn them into the order the entries were found.
    for (unsigned i = 0; i < fb->n_blocks; ++i) {
        basic_block *b = fb->postorder_sequence[i];
        dominance_frontier_list *reversed = nullptr;
        while (b->dominance_frontier != nullptr) {
            dominance_frontier_list *e = b->dominance_frontier;
            b->dominance_frontier = e->next;
            e->next = reversed;
            reversed = e;
        }
        b->dominance_frontier = reversed;
    }
    return MEM_OK;
}

memerr _essl_compute_dominance_information(mempool *pool, symbol *s)
{
    control_flow_graph *fb = s->control_flow_graph;
    ESSL_CHECK(fb);
    for (basic_block *b = fb->entry_block; b != nullptr; b = b->next) {
        b->immediate_dominator = nullptr;
        b->postorder_visit_number = 0;
        b->dominance_frontier = nullptr;
    }
    ESSL_CHECK(_essl_basic_block_setup_postorder_sequence(fb, pool));
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    memerr ok = compute_immediate_dominators(fb, &tmp);
    _essl_mempool_destroy(&tmp);
    ESSL_CHECK(ok);
    return _essl_compute_dominance_frontier(fb, pool);
}

}  // namespace essl
