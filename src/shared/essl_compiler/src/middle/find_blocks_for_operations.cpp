// Operation placement: for every operation, the earliest and latest block it may
// be computed in, and the cheapest block between them. Operand chains grow with
// the length of a function, so both walks keep their own stacks.
#include "middle/find_blocks_for_operations.h"

#include "common/essl_list.h"
#include "middle/node_walk_stack.h"

namespace essl {

namespace {

node_status status_of(find_blocks_context *ctx, node *n)
{
    return (node_status)(uintptr_t)_essl_ptrdict_lookup(&ctx->visited_nodes, n);
}

memerr set_status(find_blocks_context *ctx, node *n, node_status s)
{
    return _essl_ptrdict_insert(&ctx->visited_nodes, n, (void *)(uintptr_t)s);
}

// Of two blocks on one dominator chain, the one the other dominates; a missing
// block stands for the entry block.
basic_block *deeper(basic_block *a, basic_block *b)
{
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    return a->postorder_visit_number <= b->postorder_visit_number ? a : b;
}

// Jump tables over the dominator tree, indexed by postorder number: up[k][i] is
// the ancestor 2^k levels above block i (-1 past the entry), cheapest[k][i] the
// cheapest of the 2^k blocks from i upwards, the deepest on a tie. A node's best
// block is then found in logarithmic time instead of by walking a dominator
// chain that grows with the length of the function.
struct dominator_tables {
    bool valid;  // the numbering was current; else every query walks the chain
    unsigned levels;
    int *depth;
    int **up;
    int **cheapest;
};

memerr build_dominator_tables(find_blocks_context *ctx, mempool *tmp, dominator_tables *t)
{
    control_flow_graph *cfg = ctx->cfg;
    unsigned n = cfg->n_blocks;
    t->valid = false;
    for (unsigned i = 0; i < n; ++i) {
        basic_block *b = cfg->postorder_sequence[i];
        basic_block *d = b->immediate_dominator;
        if (b->postorder_visit_number != (int)i || d == nullptr) return MEM_OK;
        if (d != b && (d->postorder_visit_number <= (int)i || d->postorder_visit_number >= (int)n ||
                       cfg->postorder_sequence[d->postorder_visit_number] != d))
            return MEM_OK;
    }
    t->valid = true;
    t->depth = (int *)_essl_mempool_alloc(tmp, sizeof(int) * (n + 1));
    ESSL_CHECK(t->depth);
    int max_depth = 0;
    int *parent = (int *)_essl_mempool_alloc(tmp, sizeof(int) * (n + 1));
    ESSL_CHECK(parent);
    // A dominator ends after the blocks it dominates, so it has the higher number.
    for (unsigned i = n; i-- > 0;) {
        basic_block *b = cfg->postorder_sequence[i];
        basic_block *d = b->immediate_dominator;
        if (d == b) {
            parent[i] = -1;
            t->depth[i] = 0;
        } else {
            parent[i] = d->postorder_visit_number;
            t->depth[i] = t->depth[parent[i]] + 1;
        }
        if (t->depth[i] > max_depth) max_depth = t->depth[i];
    }
    t->levels = 1;
    while ((1 << t->levels) <= max_depth + 1) ++t->levels;
    t->up = (int **)_essl_mempool_alloc(tmp, sizeof(int *) * t->levels);
    t->cheapest = (int **)_essl_mempool_alloc(tmp, sizeof(int *) * t->levels);
    ESSL_CHECK(t->up && t->cheapest);
    for (unsigned k = 0; k < t->levels; ++k) {
        t->up[k] = (int *)_essl_mempool_alloc(tmp, sizeof(int) * (n + 1));
        t->cheapest[k] = (int *)_essl_mempool_alloc(tmp, sizeof(int) * (n + 1));
        ESSL_CHECK(t->up[k] && t->cheapest[k]);
        for (unsigned i = 0; i < n; ++i) {
            if (k == 0) {
                t->up[0][i] = parent[i];
                t->cheapest[0][i] = (int)i;
                continue;
            }
            int mid = t->up[k - 1][i];
            t->up[k][i] = mid < 0 ? -1 : t->up[k - 1][mid];
            int low = t->cheapest[k - 1][i];
            int high = mid < 0 ? low : t->cheapest[k - 1][mid];
            t->cheapest[k][i] =
                cfg->postorder_sequence[high]->cost < cfg->postorder_sequence[low]->cost ? high : low;
        }
    }
    return MEM_OK;
}

// The nearest common dominator of two blocks: by the tables in logarithmic
// time, else by walking the dominator chains (which grow with the length of
// the function).
basic_block *common_dominator(find_blocks_context *ctx, const dominator_tables *t, basic_block *a, basic_block *b)
{
    control_flow_graph *cfg = ctx->cfg;
    int x = a->postorder_visit_number, y = b->postorder_visit_number;
    auto numbered = [&](int k, basic_block *blk) {
        return k >= 0 && k < (int)cfg->n_blocks && cfg->postorder_sequence[k] == blk;
    };
    if (!t->valid || !numbered(x, a) || !numbered(y, b)) return _essl_common_dominator(a, b);
    if (t->depth[x] < t->depth[y]) {
        int z = x;
        x = y;
        y = z;
    }
    for (unsigned k = 0, climb = (unsigned)(t->depth[x] - t->depth[y]); climb != 0; ++k, climb >>= 1)
        if (climb & 1u) x = t->up[k][x];
    if (x != y) {
        for (unsigned k = t->levels; k-- > 0;) {
            if (t->up[k][x] != t->up[k][y]) {
                x = t->up[k][x];
                y = t->up[k][y];
            }
        }
        x = t->up[0][x];
        // Two roots: no common dominator in the tables.
        if (x < 0) return _essl_common_dominator(a, b);
    }
    return cfg->postorder_sequence[x];
}

basic_block *common_or_other(find_blocks_context *ctx, const dominator_tables *t, basic_block *a, basic_block *b)
{
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    return common_dominator(ctx, t, a, b);
}

struct p1_frame {
    p1_frame *next;
    node *s;
    node *u;
    unsigned next_child;
    bool walk;
};

struct p1_stack {
    mempool *pool;
    p1_frame *top;
    p1_frame *free_frames;
    const dominator_tables *tables;
};

memerr p1_enter(find_blocks_context *ctx, p1_stack *st, node *s, node *u)
{
    bool must_walk = false;
    if (status_of(ctx, s) != NS_PASS_1) {
        if (status_of(ctx, s) != NS_CLEARED) {
            s->expr.earliest_block = nullptr;
            s->expr.latest_block = nullptr;
        }
        ESSL_CHECK(set_status(ctx, s, NS_PASS_1));
        if (s->hdr.is_control_dependent) {
            control_dependent_operation *op =
                static_cast<control_dependent_operation *>(_essl_ptrdict_lookup(&ctx->cfg->control_dependence, s));
            assert(op != nullptr && "control-dependent operation without entry");
            s->expr.earliest_block = op->block;
            s->expr.latest_block = op->block;
        }
        must_walk = true;
    }
    basic_block *old = s->expr.latest_block;
    s->expr.latest_block = common_or_other(ctx, st->tables, u->expr.latest_block, old);
    p1_frame *f = st->free_frames;
    if (f != nullptr) {
        st->free_frames = f->next;
    } else {
        f = LIST_NEW(st->pool, p1_frame);
        ESSL_CHECK(f);
    }
    f->s = s;
    f->u = u;
    f->next_child = 0;
    f->walk = must_walk || s->expr.latest_block != old;
    f->next = st->top;
    st->top = f;
    return MEM_OK;
}

memerr handle_source_pass1(find_blocks_context *ctx, p1_stack *st, node *s, node *u)
{
    ESSL_CHECK(p1_enter(ctx, st, s, u));
    while (st->top != nullptr) {
        p1_frame *f = st->top;
        if (f->walk && f->next_child < f->s->hdr.n_children) {
            node *c = f->s->hdr.children[f->next_child++];
            if (c != nullptr) ESSL_CHECK(p1_enter(ctx, st, c, f->s));
            continue;
        }
        f->u->expr.earliest_block = deeper(f->u->expr.earliest_block, f->s->expr.earliest_block);
        st->top = f->next;
        f->next = st->free_frames;
        st->free_frames = f;
    }
    return MEM_OK;
}

memerr preset(find_blocks_context *ctx, node *n, basic_block *b)
{
    n->expr.earliest_block = b;
    n->expr.latest_block = b;
    return set_status(ctx, n, NS_CLEARED);
}

typedef memerr (*root_fun)(find_blocks_context *ctx, void *state, node *root);

// The phi sources a block hands to one successor: for each phi of the
// successor, in list order, the first of its sources that joins from the block.
struct phi_root {
    phi_root *next;
    node *source;
};

struct phi_root_group {
    phi_root_group *next;
    basic_block *successor;
    phi_root *first;
    phi_root **tail;
};

// Join block -> its phi_root_group list. Made by one walk over every phi's
// sources: looking a block's sources up phi by phi would cost each predecessor
// of a join a walk over all the join's sources.
memerr collect_phi_roots(find_blocks_context *ctx, mempool *tmp, ptrdict *groups)
{
    control_flow_graph *cfg = ctx->cfg;
    ESSL_CHECK(_essl_ptrdict_init(groups, tmp));
    ptrdict last_phi;  // join block -> the phi that last took a source from it
    ESSL_CHECK(_essl_ptrdict_init(&last_phi, tmp));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *s = cfg->postorder_sequence[i];
        for (phi_list *p = s->phi_nodes; p != nullptr; p = p->next) {
            for (phi_source *src = p->phi_node->expr.u.phi.sources; src != nullptr; src = src->next) {
                basic_block *j = src->join_block;
                if (j == nullptr || _essl_ptrdict_lookup(&last_phi, j) == p) continue;
                ESSL_CHECK(_essl_ptrdict_insert(&last_phi, j, p));
                // The phis of one block are walked together, so the group of
                // (j, s), if any, is the newest of j's.
                phi_root_group *g = static_cast<phi_root_group *>(_essl_ptrdict_lookup(groups, j));
                if (g == nullptr || g->successor != s) {
                    phi_root_group *ng = LIST_NEW(tmp, phi_root_group);
                    ESSL_CHECK(ng);
                    ng->successor = s;
                    ng->tail = &ng->first;
                    ng->next = g;
                    ESSL_CHECK(_essl_ptrdict_insert(groups, j, ng));
                    g = ng;
                }
                phi_root *r = LIST_NEW(tmp, phi_root);
                ESSL_CHECK(r);
                r->source = src->source;
                *g->tail = r;
                g->tail = &r->next;
            }
        }
    }
    return MEM_OK;
}

// The places in a block where values are needed, in their fixed order.
memerr for_each_root(find_blocks_context *ctx, ptrdict *phi_roots, basic_block *b, root_fun fun, void *state)
{
    phi_root_group *groups = static_cast<phi_root_group *>(_essl_ptrdict_lookup(phi_roots, b));
    for (unsigned i = 0; groups != nullptr && i < b->n_successors; ++i) {
        for (phi_root_group *g = groups; g != nullptr; g = g->next) {
            if (g->successor != b->successors[i]) continue;
            for (phi_root *r = g->first; r != nullptr; r = r->next) ESSL_CHECK(fun(ctx, state, r->source));
            break;
        }
    }
    if (b->source != nullptr) ESSL_CHECK(fun(ctx, state, b->source));
    for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
        ESSL_CHECK(fun(ctx, state, op->op));
    return fun(ctx, state, b->top_depth);
}

memerr pass1_root(find_blocks_context *ctx, void *state, node *root)
{
    return handle_source_pass1(ctx, static_cast<p1_stack *>(state), root, ctx->current_block->bottom_depth);
}

// The cheapest block from `latest` up the dominator tree to `earliest`, the
// deepest on a tie; up to the entry block when `earliest` does not dominate
// `latest` (a value used where its definition does not dominate).
basic_block *cheapest_between(find_blocks_context *ctx, const dominator_tables *t, basic_block *latest,
                              basic_block *earliest)
{
    control_flow_graph *cfg = ctx->cfg;
    int l = latest->postorder_visit_number, e = earliest->postorder_visit_number;
    auto numbered = [&](int k, basic_block *b) {
        return k >= 0 && k < (int)cfg->n_blocks && cfg->postorder_sequence[k] == b;
    };
    if (!t->valid || !numbered(l, latest) || !numbered(e, earliest)) {
        basic_block *best = latest;
        for (basic_block *b = latest; b != nullptr; b = b->immediate_dominator) {
            if (b->cost < best->cost) best = b;
            if (b == earliest) break;
            // The entry block ends the chain: an earliest block off the chain (a value
            // used where its definition does not dominate) must not loop forever.
            assert(b->immediate_dominator != b && "earliest block does not dominate the latest one");
            if (b->immediate_dominator == b) break;
        }
        return best;
    }
    bool dominates = false;
    if (t->depth[e] <= t->depth[l]) {
        int x = l, climb = t->depth[l] - t->depth[e];
        for (unsigned k = 0; x >= 0 && climb != 0; ++k, climb >>= 1)
            if (climb & 1) x = t->up[k][x];
        dominates = x == e;
    }
    assert(dominates && "earliest block does not dominate the latest one");
    int count = dominates ? t->depth[l] - t->depth[e] + 1 : t->depth[l] + 1;
    int best = -1, x = l;
    for (unsigned k = 0; x >= 0 && count != 0; ++k, count >>= 1) {
        if (!(count & 1)) continue;
        int c = t->cheapest[k][x];
        if (best < 0 || cfg->postorder_sequence[c]->cost < cfg->postorder_sequence[best]->cost) best = c;
        x = t->up[k][x];
    }
    return cfg->postorder_sequence[best];
}

void choose_best_block(find_blocks_context *ctx, const dominator_tables *t, node *n)
{
    assert(n->expr.latest_block != nullptr);
    basic_block *earliest = n->expr.earliest_block != nullptr ? n->expr.earliest_block : ctx->cfg->entry_block;
    basic_block *latest = n->expr.latest_block;
    if (n->hdr.kind == EXPR_KIND_CONSTANT) {
        n->expr.best_block = latest;
        return;
    }
    n->expr.best_block = cheapest_between(ctx, t, latest, earliest);
}

struct p2_state {
    mempool *tmp;
    const dominator_tables *tables;
};

memerr pass2_root(find_blocks_context *ctx, void *state, node *root)
{
    p2_state *st = static_cast<p2_state *>(state);
    node_walk_stack stack(st->tmp);
    auto push = [&](node *n) { return stack.push(n); };
    ESSL_CHECK(push(root));
    while (!stack.empty()) {
        node *n = stack.pop();
        if (status_of(ctx, n) == NS_PASS_2) continue;
        ESSL_CHECK(set_status(ctx, n, NS_PASS_2));
        n->expr.best_block = nullptr;
        choose_best_block(ctx, st->tables, n);
        for (unsigned i = 0; i < n->hdr.n_children; ++i) ESSL_CHECK(push(n->hdr.children[i]));
        if (n->hdr.is_control_dependent) {
            control_dependent_operation *op =
                static_cast<control_dependent_operation *>(_essl_ptrdict_lookup(&ctx->cfg->control_dependence, n));
            assert(op != nullptr);
            if (op->dependencies != nullptr) {
                for (operation_dependency *d = op->dependencies; d != nullptr; d = d->next)
                    ESSL_CHECK(push(d->dependent_on->op));
            } else {
                ESSL_CHECK(push(ctx->current_block->top_depth));
            }
        }
    }
    return MEM_OK;
}

memerr pass1(find_blocks_context *ctx, ptrdict *phi_roots, p1_stack *st)
{
    control_flow_graph *cfg = ctx->cfg;
    for (unsigned j = cfg->n_blocks; j-- > 0;) {
        basic_block *b = cfg->postorder_sequence[j];
        ctx->current_block = b;
        if (b->top_depth == nullptr) {
            b->top_depth = _essl_new_phi_expression(ctx->pool, b);
            ESSL_CHECK(b->top_depth);
        }
        if (b->bottom_depth == nullptr) {
            b->bottom_depth = _essl_new_phi_expression(ctx->pool, b);
            ESSL_CHECK(b->bottom_depth);
        }
        ESSL_CHECK(preset(ctx, b->top_depth, b));
        ESSL_CHECK(preset(ctx, b->bottom_depth, b));
        for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) ESSL_CHECK(preset(ctx, p->phi_node, b));
        ESSL_CHECK(for_each_root(ctx, phi_roots, b, pass1_root, st));
    }
    return MEM_OK;
}

// Pins every component access at a run-time index to its latest block, the block where its uses
// first meet, as if it were control dependent there, and places everything again: what uses it
// then stays below it too. Higher up, the index may be one the program never uses there (past a
// loop's exit test, say), and an index outside the vector has no defined effect on the device.
// Nothing changes for a function without such accesses.
memerr pin_component_accesses(find_blocks_context *ctx, mempool *tmp, ptrdict *phi_roots, p1_stack *st)
{
    node_walk_stack pinned(tmp);
    ptrdict_iter it;
    _essl_ptrdict_iter_init(&it, &ctx->visited_nodes);
    for (void *k; (k = _essl_ptrdict_next(&it, nullptr)) != nullptr;) {
        node *n = static_cast<node *>(k);
        if (_essl_component_index_at_run_time(n) && !n->hdr.is_control_dependent) ESSL_CHECK(pinned.push(n));
    }
    if (pinned.empty()) return MEM_OK;
    ESSL_CHECK(_essl_ptrdict_clear(&ctx->visited_nodes));
    while (!pinned.empty()) {
        node *n = pinned.pop();
        ESSL_CHECK(preset(ctx, n, n->expr.latest_block));
    }
    return pass1(ctx, phi_roots, st);
}

memerr find_blocks(find_blocks_context *ctx, mempool *tmp, bool pin)
{
    control_flow_graph *cfg = ctx->cfg;
    ESSL_CHECK(_essl_ptrdict_init(&ctx->visited_nodes, tmp));
    // Placement changes no block and no block cost: one set of tables serves
    // both walks.
    dominator_tables tables;
    ESSL_CHECK(build_dominator_tables(ctx, tmp, &tables));
    ptrdict phi_roots;
    ESSL_CHECK(collect_phi_roots(ctx, tmp, &phi_roots));
    p1_stack st = {tmp, nullptr, nullptr, &tables};
    ESSL_CHECK(pass1(ctx, &phi_roots, &st));
    if (pin) ESSL_CHECK(pin_component_accesses(ctx, tmp, &phi_roots, &st));
    ESSL_CHECK(_essl_ptrdict_clear(&ctx->visited_nodes));
    p2_state state = {tmp, &tables};
    for (unsigned j = 0; j < cfg->n_blocks; ++j) {
        ctx->current_block = cfg->postorder_sequence[j];
        ESSL_CHECK(for_each_root(ctx, &phi_roots, ctx->current_block, pass2_root, &state));
    }
    return MEM_OK;
}

}  // namespace

bool _essl_component_index_at_run_time(const node *n)
{
    const node *index = nullptr;
    if (n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == EXPR_OP_SUBVECTOR_ACCESS) {
        index = n->hdr.n_children > 1 ? n->hdr.children[1] : nullptr;
    } else if (n->hdr.kind == EXPR_KIND_TERNARY && n->expr.operation == EXPR_OP_SUBVECTOR_UPDATE) {
        index = n->hdr.n_children > 0 ? n->hdr.children[0] : nullptr;
    }
    return index != nullptr && index->hdr.kind != EXPR_KIND_CONSTANT;
}

int _essl_takes_component_at_run_time_index(node *root, basic_block *block, block_gone_fun gone, const void *state,
                                            mempool *tmp, ptrset *walked)
{
    node_walk_stack stack(tmp);
    if (!stack.push(root)) return -1;
    while (!stack.empty()) {
        node *n = stack.pop();
        if (_essl_ptrset_has(walked, n)) continue;
        // Work placed in a block gone since, or not placed at all, may now run in this one.
        const basic_block *latest = n->expr.latest_block;
        if (latest != block && latest != nullptr && !gone(state, latest)) continue;
        if (_essl_component_index_at_run_time(n)) return 1;
        if (!_essl_ptrset_insert(walked, n)) return -1;
        for (unsigned i = 0; i < n->hdr.n_children; ++i) {
            if (!stack.push(n->hdr.children[i])) return -1;
        }
    }
    return 0;
}

memerr _essl_find_blocks_for_operations(pass_run_context *pr, symbol *function)
{
    find_blocks_context ctx;
    ctx.pool = pr->pool;
    ctx.cfg = function->control_flow_graph;
    ctx.current_block = nullptr;
    ESSL_CHECK(ctx.cfg);
    return find_blocks(&ctx, pr->tmp_pool, false);
}

memerr _essl_find_blocks_for_operations_func(mempool *pool, symbol *function)
{
    find_blocks_context ctx;
    ctx.pool = pool;
    ctx.cfg = function->control_flow_graph;
    ctx.current_block = nullptr;
    ESSL_CHECK(ctx.cfg);
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    memerr ok = find_blocks(&ctx, &tmp, true);
    _essl_mempool_destroy(&tmp);
    return ok;
}

memerr _essl_calc_op_weight(node *n, basic_block *block, target_descriptor *desc, ptrset *visited, int *out)
{
    // The sum over the block's part of the tree, each node once per set.
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(visited->dict.pool)));
    node_walk_stack stack(&tmp);
    int total = 0;
    memerr ok = stack.push(n);
    while (ok && !stack.empty()) {
        node *x = stack.pop();
        if (_essl_ptrset_has(visited, x) || x->expr.best_block != block) continue;
        if (!_essl_ptrset_insert(visited, x)) {
            ok = MEM_ERROR;
            break;
        }
        unsigned kids = x->hdr.n_children;
        int penalty = kids == 1 ? 3 : kids == 2 ? 2 : 1;
        total += desc->get_op_weight_realistic(x) * penalty;
        for (unsigned i = 0; ok && i < kids; ++i) ok = stack.push(x->hdr.children[i]);
    }
    _essl_mempool_destroy(&tmp);
    ESSL_CHECK(ok);
    *out = total;
    return MEM_OK;
}

}  // namespace essl
