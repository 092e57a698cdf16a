// Constant folding of a function's graph. Operand chains grow with the length of
// a function, so the node fold keeps its own stack. Branches are resolved only in
// favour of a forward edge, and only while the exit block stays reachable.
#include "middle/optimise_constant_fold.h"
#include "common/work_counters.h"

#include <cstdint>

#include "middle/dominator.h"
#include "middle/optimise_basic_blocks.h"

namespace essl {

namespace {

constexpr int BLOCK_REACHED = -1;
constexpr int BLOCK_DEAD = -1;

bool block_is_dead(const basic_block *b) { return b->output_visit_number == BLOCK_DEAD; }

bool has_successor(const basic_block *b, const basic_block *s)
{
    for (unsigned i = 0; i < b->n_successors; ++i)
        if (b->successors[i] == s) return true;
    return false;
}

// Unlinks the phi sources whose predecessor is dead or no longer leads to the phi's
// block; returns how many remain and adds how many went to `dropped`.
unsigned drop_dead_phi_sources(node *phi, unsigned *dropped)
{
    basic_block *block = phi->expr.u.phi.block;
    unsigned kept = 0;
    for (phi_source **p = &phi->expr.u.phi.sources; *p != nullptr;) {
        basic_block *from = (*p)->join_block;
        if (!block_is_dead(from) && has_successor(from, block)) {
            ++kept;
            p = &(*p)->next;
        } else {
            *p = (*p)->next;
            ++*dropped;
        }
    }
    return kept;
}

void unlink_phi(node *phi)
{
    basic_block *block = phi->expr.u.phi.block;
    for (phi_list **p = &block->phi_nodes; *p != nullptr; p = &(*p)->next) {
        if ((*p)->phi_node == phi) {
            *p = (*p)->next;
            return;
        }
    }
}

bool is_swizzle_of_constant(const node *n)
{
    return n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_SWIZZLE && n->hdr.n_children == 1 &&
           n->hdr.children[0] != nullptr && n->hdr.children[0]->hdr.kind == EXPR_KIND_CONSTANT;
}

// Graph swizzles are positional: entry i gives result component i, and an
// undefined entry leaves that component free (it takes the operand's first
// component). The expression folder packs the defined entries instead.
node *fold_swizzle(optimise_constant_fold_context *ctx, node *n)
{
    node *a = n->hdr.children[0];
    unsigned count = _essl_get_type_size(n->hdr.type);
    node *c = _essl_new_constant_expression(ctx->cf_ctx.pool, count);
    ESSL_CHECK(c);
    _essl_ensure_compatible_node(c, n);
    for (unsigned i = 0; i < count; ++i) {
        int idx = i < 4 ? n->expr.u.swizzle.indices[i] : -1;
        c->expr.u.value[i] = a->expr.u.value[idx >= 0 ? idx : 0];
    }
    return c;
}

// A phi that many blocks feed (a loop left by many breaks) is indexed by
// predecessor, so that each block finds its own sources without walking those
// of all the others. Short source lists are walked directly.
constexpr unsigned DIRECT_WALK_LIMIT = 8;

struct indexed_source {
    indexed_source *next;
    phi_source *src;
};

struct sources_of_block {
    indexed_source *first;
    indexed_source *last;
};

struct phi_source_index {
    ptrdict by_block;  // join block -> sources_of_block, in list order
    bool current;      // false once sources of the phi were unlinked
};

// Marks the phi's index as out of date; it is built again when next needed.
void forget_phi_index(optimise_constant_fold_context *ctx, node *phi)
{
    phi_source_index *idx = (phi_source_index *)_essl_ptrdict_lookup(&ctx->phi_index, phi);
    if (idx != nullptr) idx->current = false;
}

phi_source_index *index_phi_sources(optimise_constant_fold_context *ctx, node *phi)
{
    phi_source_index *idx = (phi_source_index *)_essl_ptrdict_lookup(&ctx->phi_index, phi);
    if (idx != nullptr && idx->current) return idx;
    idx = (phi_source_index *)_essl_mempool_alloc(ctx->temp_pool, sizeof(phi_source_index));
    ESSL_CHECK(idx);
    ESSL_CHECK(_essl_ptrdict_init(&idx->by_block, ctx->temp_pool));
    idx->current = true;
    for (phi_source *src = phi->expr.u.phi.sources; src != nullptr; src = src->next) {
        ESSL_COUNT_WORK(thread_work.constant_fold_phi_sources_walked);
        indexed_source *e = (indexed_source *)_essl_mempool_alloc(ctx->temp_pool, sizeof(indexed_source));
        ESSL_CHECK(e);
        e->next = nullptr;
        e->src = src;
        sources_of_block *list = (sources_of_block *)_essl_ptrdict_lookup(&idx->by_block, src->join_block);
        if (list == nullptr) {
            list = (sources_of_block *)_essl_mempool_alloc(ctx->temp_pool, sizeof(sources_of_block));
            ESSL_CHECK(list);
            list->first = e;
            ESSL_CHECK(_essl_ptrdict_insert(&idx->by_block, src->join_block, list));
        } else {
            list->last->next = e;
        }
        list->last = e;
    }
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->phi_index, phi, idx));
    return idx;
}

struct fold_frame {
    fold_frame *below;
    node *n;
    unsigned next_child;
};

node *lookup(optimise_constant_fold_context *ctx, node *n, bool *found)
{
    *found = _essl_ptrdict_has_key(&ctx->node_map, n) != 0;
    return *found ? (node *)_essl_ptrdict_lookup(&ctx->node_map, n) : nullptr;
}

// Folds the node and everything below it, operands before their users; each node
// is folded once and its result recorded in the node map.
node *fold_node(optimise_constant_fold_context *ctx, node *root)
{
    bool found;
    node *done = lookup(ctx, root, &found);
    if (found) return done;
    fold_frame *free_frames = nullptr;
    fold_frame *top = nullptr;
    node *result = nullptr;
    auto push = [&](node *n) -> bool {
        fold_frame *f = free_frames;
        if (f != nullptr) free_frames = f->below;
        else f = (fold_frame *)_essl_mempool_alloc(ctx->temp_pool, sizeof(fold_frame));
        if (f == nullptr) return false;
        f->n = n;
        f->next_child = 0;
        f->below = top;
        top = f;
        return true;
    };
    ESSL_CHECK(push(root));
    while (top != nullptr) {
        node *n = top->n;
        node *r;
        if (n->hdr.kind == EXPR_KIND_PHI) {
            unsigned dropped = 0;
            unsigned kept = drop_dead_phi_sources(n, &dropped);
            if (dropped != 0) forget_phi_index(ctx, n);
            assert(kept >= 1 && "phi left without a source");
            if (kept == 1) {
                r = n->expr.u.phi.sources->source;
                unlink_phi(n);
            } else {
                r = n;
            }
        } else {
            bool pushed = false;
            while (top->next_child < n->hdr.n_children) {
                unsigned i = top->next_child;
                node *child = n->hdr.children[i];
                if (child == nullptr) {
                    ++top->next_child;
                    continue;
                }
                node *mapped = lookup(ctx, child, &found);
                if (!found) {
                    ESSL_CHECK(push(child));
                    pushed = true;
                    break;
                }
                n->hdr.children[i] = mapped;
                ++top->next_child;
            }
            if (pushed) continue;
            if (n->hdr.kind == EXPR_KIND_TRANSFER) {
                r = n->hdr.children[0];
            } else if (is_swizzle_of_constant(n)) {
                r = fold_swizzle(ctx, n);
                ESSL_CHECK(r);
            } else {
                r = _essl_constant_fold_single_node(&ctx->cf_ctx, n);
                ESSL_CHECK(r);
            }
        }
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->node_map, n, r));
        fold_frame *f = top;
        top = f->below;
        f->below = free_frames;
        free_frames = f;
        result = r;
    }
    return result;
}

// Folds the sources of the phi whose predecessor is b, in list order, walking
// the list as it stands after each fold.
memerr fold_phi_sources_from(optimise_constant_fold_context *ctx, node *phi, basic_block *b)
{
    phi_source *src = phi->expr.u.phi.sources;
    unsigned length = 0;
    for (phi_source *s = src; s != nullptr && length <= DIRECT_WALK_LIMIT; s = s->next) ++length;
    if (length > DIRECT_WALK_LIMIT) {
        phi_source_index *idx = index_phi_sources(ctx, phi);
        ESSL_CHECK(idx);
        sources_of_block *list = (sources_of_block *)_essl_ptrdict_lookup(&idx->by_block, b);
        if (list == nullptr) return MEM_OK;
        for (indexed_source *e = list->first; e != nullptr; e = e->next) {
            ESSL_COUNT_WORK(thread_work.constant_fold_phi_sources_walked);
            node *r = fold_node(ctx, e->src->source);
            ESSL_CHECK(r);
            e->src->source = r;
            // Folding reached the phi itself and unlinked some of its sources:
            // go on along the list as it now stands.
            if (!idx->current) {
                src = e->src->next;
                break;
            }
        }
        if (idx->current) return MEM_OK;
    }
    for (; src != nullptr; src = src->next) {
        ESSL_COUNT_WORK(thread_work.constant_fold_phi_sources_walked);
        if (src->join_block != b) continue;
        node *r = fold_node(ctx, src->source);
        ESSL_CHECK(r);
        src->source = r;
    }
    return MEM_OK;
}

// Folds what a block computes: the phi sources it feeds into its successors, its
// control-dependent operations (dropping those that became constants) and its source.
memerr fold_block_nodes(optimise_constant_fold_context *ctx, basic_block *b)
{
    for (unsigned i = 0; i < b->n_successors; ++i) {
        basic_block *s = b->successors[i];
        if (s == nullptr) continue;
        for (phi_list *phi = s->phi_nodes; phi != nullptr; phi = phi->next)
            ESSL_CHECK(fold_phi_sources_from(ctx, phi->phi_node, b));
    }
    for (control_dependent_operation **p = &b->control_dependent_ops; *p != nullptr;) {
        node *r = fold_node(ctx, (*p)->op);
        ESSL_CHECK(r);
        (*p)->op = r;
        if (r->hdr.kind == EXPR_KIND_CONSTANT) *p = (*p)->next;
        else p = &(*p)->next;
    }
    if (b->source != nullptr) {
        node *r = fold_node(ctx, b->source);
        ESSL_CHECK(r);
        b->source = r;
    }
    return MEM_OK;
}

// Which blocks lie on a cycle of the graph as it stands before folding, and in
// which strongly connected component; plus the state of the exit search.
//
// Blocks are numbered by their position in the postorder sequence; the fold visits
// them from the highest number down, so at the time a block b is folded, the blocks
// numbered above it are done (their successors are final and they are live or
// dead for good) and those below it are untouched (their successors are as before
// folding, and none is dead). Two facts let a search stop early, each only when a
// search from that block would certainly leave b's component avoiding b:
// - escapes[x]: from x, successors numbered lower than their block lead out of x's
//   component. Such a path uses untouched blocks only while x is numbered below b.
// - back_target[x]: the highest-numbered block reached from x by such lower-numbered
//   steps and then one step to a block numbered as high or higher; when that block
//   is done and has a way out (`until`), so has x.
// `until[x]` is kept for done live blocks: x has a way out of its component through
// done blocks, and through untouched blocks numbered at most until[x], by the two
// facts above; it holds while the block being folded is numbered above until[x]
// (-1: for good). Done blocks never change again, so the value only goes down.
struct cycle_info {
    ptrdict number;         // block -> its position in the postorder sequence + 1
    ptrdict seen;           // block -> number of the search that reached it
    basic_block **stack;    // n_blocks + 1 entries
    uintptr_t search;
    unsigned *component;    // by position: the component's number (from 1) when on a cycle, else 0
    unsigned char *escapes;
    int *back_target;       // position, or -1
    unsigned char *done;    // folded and live
    int *until;
    unsigned **preds;       // by position: positions of the predecessors before folding
    unsigned *n_preds;
    unsigned *pending;      // work list for `until`
};

constexpr int NO_WAY_OUT = 0x7fffffff;

// The block's position + 1, or 0 when it is not in the sequence.
unsigned position_of(cycle_info *ci, basic_block *b)
{
    return (unsigned)(uintptr_t)_essl_ptrdict_lookup(&ci->number, b);
}

unsigned component_of(cycle_info *ci, basic_block *b)
{
    unsigned k = position_of(ci, b);
    return k == 0 ? 0 : ci->component[k - 1];
}

// Tarjan's algorithm without recursion, over the blocks of the chain; then the
// facts for the exit search.
memerr find_cycles(optimise_constant_fold_context *ctx, cycle_info *ci)
{
    control_flow_graph *cfg = ctx->cfg;
    mempool *tmp = ctx->temp_pool;
    unsigned n = cfg->n_blocks;
    ESSL_CHECK(_essl_ptrdict_init(&ci->number, tmp));
    ESSL_CHECK(_essl_ptrdict_init(&ci->seen, tmp));
    ci->search = 0;
    ci->stack = (basic_block **)_essl_mempool_alloc(tmp, sizeof(basic_block *) * (n + 1));
    ESSL_CHECK(ci->stack);
    for (unsigned i = 0; i < n; ++i)
        ESSL_CHECK(_essl_ptrdict_insert(&ci->number, cfg->postorder_sequence[i], (void *)(uintptr_t)(i + 1)));
    struct frame {
        unsigned block, next_successor;
    };
    unsigned m = n + 1;
    unsigned *order = (unsigned *)_essl_mempool_alloc(tmp, sizeof(unsigned) * m);
    unsigned *low = (unsigned *)_essl_mempool_alloc(tmp, sizeof(unsigned) * m);
    unsigned *pending = (unsigned *)_essl_mempool_alloc(tmp, sizeof(unsigned) * m);
    unsigned char *on_pending = (unsigned char *)_essl_mempool_alloc(tmp, m);
    frame *frames = (frame *)_essl_mempool_alloc(tmp, sizeof(frame) * m);
    ci->component = (unsigned *)_essl_mempool_alloc(tmp, sizeof(unsigned) * m);
    ci->escapes = (unsigned char *)_essl_mempool_alloc(tmp, m);
    ci->back_target = (int *)_essl_mempool_alloc(tmp, sizeof(int) * m);
    ci->done = (unsigned char *)_essl_mempool_alloc(tmp, m);
    ci->until = (int *)_essl_mempool_alloc(tmp, sizeof(int) * m);
    ci->preds = (unsigned **)_essl_mempool_alloc(tmp, sizeof(unsigned *) * m);
    ci->n_preds = (unsigned *)_essl_mempool_alloc(tmp, sizeof(unsigned) * m);
    ci->pending = (unsigned *)_essl_mempool_alloc(tmp, sizeof(unsigned) * m);
    ESSL_CHECK(order && low && pending && on_pending && frames && ci->component && ci->escapes && ci->back_target &&
               ci->done && ci->until && ci->preds && ci->n_preds && ci->pending);
    for (unsigned i = 0; i < m; ++i) ci->until[i] = NO_WAY_OUT;
    unsigned counter = 0, n_pending = 0, components = 0;
    for (unsigned root = 0; root < n; ++root) {
        if (order[root] != 0) continue;
        unsigned depth = 0;
        frames[depth++] = {root, 0};
        order[root] = low[root] = ++counter;
        pending[n_pending++] = root;
        on_pending[root] = 1;
        while (depth > 0) {
            frame &f = frames[depth - 1];
            basic_block *b = cfg->postorder_sequence[f.block];
            if (f.next_successor < b->n_successors) {
                basic_block *s = b->successors[f.next_successor++];
                unsigned k = position_of(ci, s);
                if (k == 0) continue;
                --k;
                if (order[k] == 0) {
                    order[k] = low[k] = ++counter;
                    pending[n_pending++] = k;
                    on_pending[k] = 1;
                    frames[depth++] = {k, 0};
                } else if (on_pending[k] && order[k] < low[f.block]) {
                    low[f.block] = order[k];
                }
                continue;
            }
            unsigned v = f.block;
            --depth;
            if (depth > 0 && low[v] < low[frames[depth - 1].block]) low[frames[depth - 1].block] = low[v];
            if (low[v] != order[v]) continue;
            // v is the root of a component: it is a cycle when it has several
            // blocks or a block that jumps to itself.
            unsigned first = n_pending;
            do --first;
            while (pending[first] != v);
            bool cycle = n_pending - first > 1;
            for (unsigned i = 0; i < b->n_successors && !cycle; ++i) cycle = b->successors[i] == b;
            ++components;
            for (unsigned i = first; i < n_pending; ++i) {
                on_pending[pending[i]] = 0;
                if (cycle) ci->component[pending[i]] = components;
            }
            n_pending = first;
        }
    }
    // Lower-numbered successors first, so each block sees its successors' facts.
    for (unsigned i = 0; i < n; ++i) {
        basic_block *b = cfg->postorder_sequence[i];
        ci->back_target[i] = -1;
        for (unsigned j = 0; j < b->n_successors; ++j) {
            unsigned k = position_of(ci, b->successors[j]);
            if (k == 0) continue;
            --k;
            ++ci->n_preds[k];
            if (k >= i) {
                if ((int)k > ci->back_target[i]) ci->back_target[i] = (int)k;
                continue;
            }
            if (ci->component[k] != ci->component[i] || ci->escapes[k]) ci->escapes[i] = 1;
            if (ci->back_target[k] > ci->back_target[i]) ci->back_target[i] = ci->back_target[k];
        }
    }
    for (unsigned i = 0; i < n; ++i) {
        ci->preds[i] = (unsigned *)_essl_mempool_alloc(tmp, sizeof(unsigned) * (ci->n_preds[i] + 1));
        ESSL_CHECK(ci->preds[i]);
        ci->n_preds[i] = 0;
    }
    for (unsigned i = 0; i < n; ++i) {
        basic_block *b = cfg->postorder_sequence[i];
        for (unsigned j = 0; j < b->n_successors; ++j) {
            unsigned k = position_of(ci, b->successors[j]);
            if (k != 0) ci->preds[k - 1][ci->n_preds[k - 1]++] = i;
        }
    }
    return MEM_OK;
}

// Records a folded live block on a cycle as done, with how long it has a way out
// of its component, and passes a way out for good on to the done blocks leading to it.
void mark_done(optimise_constant_fold_context *ctx, cycle_info *ci, basic_block *b)
{
    unsigned k = position_of(ci, b);
    if (k == 0 || ci->component[k - 1] == 0) return;
    unsigned i = k - 1;
    ci->done[i] = 1;
    int until = NO_WAY_OUT;
    for (unsigned j = 0; j < b->n_successors; ++j) {
        unsigned s = position_of(ci, b->successors[j]);
        int v = NO_WAY_OUT;
        if (s == 0 || ci->component[s - 1] != ci->component[i]) {
            v = -1;
        } else if (--s > i) {
            if (ci->done[s]) v = ci->until[s];
        } else if (s < i) {
            int t = ci->back_target[s];
            if (ci->escapes[s]) v = (int)s;
            else if (t > (int)i && ci->until[t] != NO_WAY_OUT) v = ci->until[t] > (int)s ? ci->until[t] : (int)s;
        }
        if (v < until) until = v;
    }
    if (until >= ci->until[i]) return;
    ci->until[i] = until;
    // Only a way out for good is passed on: passing on every better bound could
    // walk the same blocks again for each block folded after them.
    if (until != -1) return;
    unsigned n_work = 0;
    ci->pending[n_work++] = i;
    while (n_work > 0) {
        unsigned y = ci->pending[--n_work];
        basic_block *yb = ctx->cfg->postorder_sequence[y];
        for (unsigned j = 0; j < ci->n_preds[y]; ++j) {
            unsigned c = ci->preds[y][j];
            if (!ci->done[c] || ci->until[c] == -1 || ci->component[c] != ci->component[y] ||
                !has_successor(ctx->cfg->postorder_sequence[c], yb))
                continue;
            ci->until[c] = -1;
            ci->pending[n_work++] = c;
        }
    }
}

// Whether the exit block can be reached from `from` when block `b` goes only to
// `from`. Keeps an infinite loop's test from cutting the only path to the exit.
// Every live block reaches the exit before the cut (lowering gives every loop a
// way out and each resolved branch keeps one), so only a path back to `b` can
// be lost: a block on no cycle needs no search, and the search from a block on a
// cycle ends as soon as it leaves `b`'s component, or meets a block that the
// facts above show to leave it without passing `b`.
int exit_reachable(optimise_constant_fold_context *ctx, cycle_info *ci, basic_block *b, basic_block *from)
{
    control_flow_graph *cfg = ctx->cfg;
    unsigned component = component_of(ci, b);
    if (component == 0) return 2;
    unsigned at = position_of(ci, b) - 1;
    void *search = (void *)++ci->search;
    unsigned depth = 0;
    ESSL_CHECK(_essl_ptrdict_insert(&ci->seen, from, search));
    ci->stack[depth++] = from;
    while (depth > 0) {
        basic_block *x = ci->stack[--depth];
        unsigned k = position_of(ci, x);
        if (x == cfg->exit_block || k == 0 || ci->component[k - 1] != component) return 2;
        unsigned i = k - 1;
        if (i < at) {
            if (ci->escapes[i]) return 2;
            int t = ci->back_target[i];
            if (t > (int)at && ci->until[t] < (int)at) return 2;
        } else if (i > at && ci->until[i] < (int)at) {
            return 2;
        }
        unsigned n = x == b ? 0 : x->n_successors;
        for (unsigned j = 0; j < n; ++j) {
            basic_block *s = x->successors[j];
            if (s == nullptr || block_is_dead(s) || _essl_ptrdict_lookup(&ci->seen, s) == search) continue;
            ESSL_CHECK(_essl_ptrdict_insert(&ci->seen, s, search));
            if (depth <= cfg->n_blocks) ci->stack[depth++] = s;
        }
    }
    return 1;
}

memerr fold_block(optimise_constant_fold_context *ctx, cycle_info *ci, basic_block *b)
{
    if (b->postorder_visit_number != BLOCK_REACHED) {
        b->output_visit_number = BLOCK_DEAD;
        return MEM_OK;
    }
    ESSL_CHECK(fold_block_nodes(ctx, b));
    node *src = b->source;
    if (src != nullptr && src->hdr.kind == EXPR_KIND_CONSTANT) {
        float c = ctx->cf_ctx.desc->scalar_to_float(src->expr.u.value[0]);
        if (b->termination == TERM_KIND_JUMP && b->n_successors == 2) {
            basic_block *survivor = c == 0.0f ? b->successors[0] : b->successors[1];
            if (survivor->output_visit_number > b->output_visit_number) {
                int reach = exit_reachable(ctx, ci, b, survivor);
                ESSL_CHECK(reach);
                if (reach == 2) {
                    b->successors[0] = survivor;
                    b->n_successors = 1;
                    b->source = nullptr;
                }
            }
        } else if (b->termination == TERM_KIND_DISCARD) {
            if (c == 0.0f) b->termination = TERM_KIND_JUMP;
            else b->successors[0] = ctx->cfg->exit_block;
            b->n_successors = 1;
            b->source = nullptr;
        }
    }
    for (unsigned i = 0; i < b->n_successors; ++i) {
        assert(!block_is_dead(b->successors[i]) && "live block leads to a dead one");
        b->successors[i]->postorder_visit_number = BLOCK_REACHED;
    }
    mark_done(ctx, ci, b);
    return MEM_OK;
}

memerr fold_function(optimise_constant_fold_context *ctx)
{
    control_flow_graph *cfg = ctx->cfg;
    ESSL_CHECK(_essl_ptrdict_init(&ctx->node_map, ctx->temp_pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->phi_index, ctx->temp_pool));
    cycle_info ci;
    ESSL_CHECK(find_cycles(ctx, &ci));
    cfg->entry_block->postorder_visit_number = BLOCK_REACHED;
    for (unsigned i = cfg->n_blocks; i-- > 0;) ESSL_CHECK(fold_block(ctx, &ci, cfg->postorder_sequence[i]));
    assert(!block_is_dead(cfg->exit_block) && "exit block became unreachable");
    for (unsigned i = cfg->n_blocks; i-- > 0;) {
        basic_block *b = cfg->postorder_sequence[i];
        for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) {
            unsigned dropped = 0;
            drop_dead_phi_sources(phi->phi_node, &dropped);
        }
    }
    _essl_correct_output_sequence_list(cfg);
    return MEM_OK;
}

}  // namespace

memerr _essl_optimise_constant_fold_nodes_and_blocks(pass_run_context *pr_ctx, symbol *func)
{
    optimise_constant_fold_context ctx;
    ESSL_CHECK(_essl_constant_fold_init(&ctx.cf_ctx, pr_ctx->pool, pr_ctx->desc, pr_ctx->err_ctx));
    ctx.temp_pool = pr_ctx->tmp_pool;
    ctx.cfg = func->control_flow_graph;
    ESSL_CHECK(ctx.cfg);
    memerr result = fold_function(&ctx);
    ESSL_CHECK(_essl_compute_dominance_information(pr_ctx->pool, func));
    _essl_validate_control_flow_graph(ctx.cfg);
    return result;
}

memerr _essl_optimise_constant_fold_nodes(mempool *pool, symbol *function, target_descriptor *desc,
                                          error_context *e_ctx)
{
    optimise_constant_fold_context ctx;
    ESSL_CHECK(_essl_constant_fold_init(&ctx.cf_ctx, pool, desc, e_ctx));
    ctx.cfg = function->control_flow_graph;
    ESSL_CHECK(ctx.cfg);
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    ctx.temp_pool = &tmp;
    memerr result = _essl_ptrdict_init(&ctx.node_map, &tmp) && _essl_ptrdict_init(&ctx.phi_index, &tmp);
    for (unsigned i = ctx.cfg->n_blocks; result && i-- > 0;)
        result = fold_block_nodes(&ctx, ctx.cfg->postorder_sequence[i]);
    _essl_mempool_destroy(&tmp);
    return result;
}

}  // namespace essl
