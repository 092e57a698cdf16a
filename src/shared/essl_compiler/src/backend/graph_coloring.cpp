#include "backend/graph_coloring.h"

#include "common/priority_queue.h"

namespace essl {

namespace {

constexpr unsigned char mask_n_comps[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

essl_bool participates(const live_range *r) { return !r->spilled && !r->allocated; }

graph_edge *find_or_add_edge(graph_coloring_context *ctx, graph_node *n1, graph_node *n2)
{
    for (graph_edge *e = n1->edges; e != nullptr; e = e->next) {
        if (e->target == n2) return e;
    }
    graph_edge *e = static_cast<graph_edge *>(_essl_mempool_alloc(ctx->pool, sizeof(graph_edge)));
    if (e == nullptr) return nullptr;
    e->target = n2;
    e->next = n1->edges;
    n1->edges = e;
    n1->n_edges += 1;
    return e;
}

memerr record_interference(graph_coloring_context *ctx, graph_node *n1, graph_node *n2)
{
    graph_edge *e = find_or_add_edge(ctx, n1, n2);
    ESSL_CHECK(e);
    e->this_mask |= n1->live_mask;
    e->other_mask |= n2->live_mask;
    return MEM_OK;
}

void unlink_node(graph_node **list, graph_node *n)
{
    for (graph_node **p = list; *p != nullptr; p = &(*p)->next) {
        if (*p == n) {
            *p = n->next;
            n->next = nullptr;
            return;
        }
    }
}

memerr build_interference(graph_coloring_context *ctx, interference_graph_context *conflict_vars)
{
    priqueue queue;
    ptrdict point_range;
    ESSL_CHECK(_essl_priqueue_init(&queue, ctx->pool));
    ESSL_CHECK(_essl_ptrdict_init(&point_range, ctx->pool));
    for (live_range *r = ctx->liv_ctx->var_ranges; r != nullptr; r = r->next) {
        if (!participates(r) || r->points == nullptr) continue;
        ESSL_CHECK(_essl_priqueue_insert(&queue, r->points->position, r->points));
        ESSL_CHECK(_essl_ptrdict_insert(&point_range, r->points, r));
    }
    graph_node *live = nullptr;
    while (_essl_priqueue_n_elements(&queue) > 0) {
        live_delimiter *d = static_cast<live_delimiter *>(_essl_priqueue_remove_first(&queue));
        live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&point_range, d));
        if (d->next != nullptr) {
            ESSL_CHECK(_essl_priqueue_insert(&queue, d->next->position, d->next));
            ESSL_CHECK(_essl_ptrdict_insert(&point_range, d->next, r));
        }
        graph_node *n = static_cast<graph_node *>(_essl_ptrdict_lookup(&ctx->var_to_node, r->var));
        if (n == nullptr) {
            n = static_cast<graph_node *>(_essl_mempool_alloc(ctx->pool, sizeof(graph_node)));
            ESSL_CHECK(n);
            n->range = r;
            n->next = ctx->nodes;
            ctx->nodes = n;
            ESSL_CHECK(_essl_ptrdict_insert(&ctx->var_to_node, r->var, n));
        }
        unsigned old_mask = n->live_mask;
        unsigned new_mask = d->next != nullptr ? d->next->live_mask : 0u;
        n->live_mask = new_mask;
        if ((new_mask & ~old_mask) != 0) {
            for (graph_node *l = live; l != nullptr; l = l->next) {
                if (l == n) continue;
                ESSL_CHECK(record_interference(ctx, n, l));
                ESSL_CHECK(record_interference(ctx, l, n));
            }
        }
        if (new_mask != 0 && old_mask == 0) {
            unlink_node(&ctx->nodes, n);
            n->next = live;
            live = n;
        } else if (new_mask == 0 && old_mask != 0) {
            unlink_node(&live, n);
            n->next = ctx->nodes;
            ctx->nodes = n;
        }
    }
    if (conflict_vars != nullptr) {
        interference_graph_iter it;
        _essl_interference_graph_iter_init(&it, conflict_vars);
        void *b = nullptr;
        for (void *a; (a = _essl_interference_graph_next(&it, &b)) != nullptr;) {
            assert(b != ((void *)0));
            graph_node *na = static_cast<graph_node *>(_essl_ptrdict_lookup(&ctx->var_to_node, a));
            graph_node *nb = b != nullptr ? static_cast<graph_node *>(_essl_ptrdict_lookup(&ctx->var_to_node, b)) : nullptr;
            assert(na != nullptr && nb != nullptr);
            if (na == nullptr || nb == nullptr) continue;
            graph_edge *e = find_or_add_edge(ctx, na, nb);
            ESSL_CHECK(e);
            e->this_mask |= na->live_mask;
            e->other_mask = 0xF;
        }
    }
    return MEM_OK;
}

void remove_node(graph_coloring_context *ctx, graph_node *n)
{
    n->removed = 1;
    unlink_node(&ctx->nodes, n);
    n->next = ctx->removed_nodes;
    ctx->removed_nodes = n;
    for (graph_edge *e = n->edges; e != nullptr; e = e->next) {
        if (e->target->n_edges > 0) e->target->n_edges -= 1;
    }
}

essl_bool has_unfixed_node(const graph_coloring_context *ctx)
{
    for (const graph_node *n = ctx->nodes; n != nullptr; n = n->next) {
        if (!n->range->fixed) return ESSL_TRUE;
    }
    return ESSL_FALSE;
}

// True when the graph simplified completely.
essl_bool simplify(graph_coloring_context *ctx)
{
    while (has_unfixed_node(ctx)) {
        essl_bool removed_any = ESSL_FALSE;
        for (graph_node *n = ctx->nodes; n != nullptr;) {
            graph_node *next = n->next;
            if (ctx->is_definitely_colorable(ctx, n)) {
                remove_node(ctx, n);
                removed_any = ESSL_TRUE;
            }
            n = next;
        }
        if (removed_any) continue;
        graph_node *best = nullptr;
        float best_value = 1e9f;
        for (graph_node *n = ctx->nodes; n != nullptr; n = n->next) {
            if (n->range->fixed) continue;
            int cost = ctx->spillcost(ctx, n->range);
            if (cost < 0) continue;
            unsigned divisor = mask_n_comps[n->range->mask] * n->n_edges;
            if (divisor == 0) continue;
            float value = (float)cost / (float)divisor;
            if (value < best_value) {
                best_value = value;
                best = n;
            }
        }
        if (best == nullptr) return ESSL_FALSE;
        best->range->potential_spill = 1;
        remove_node(ctx, best);
    }
    while (ctx->nodes != nullptr) remove_node(ctx, ctx->nodes);
    return ESSL_TRUE;
}

}  // namespace

essl_bool _essl_graph_coloring_default_is_definitely_colorable(graph_coloring_context *ctx, graph_node *n)
{
    live_range *range = n->range;
    if (range->fixed) return ESSL_FALSE;
    int c[5] = {0, 0, 0, 0, 0};
    int unlocked_or_clashing = 0;
    for (graph_edge **ep = &n->edges; *ep != nullptr;) {
        graph_edge *e = *ep;
        if (e->target->removed) {
            *ep = e->next;
            continue;
        }
        c[mask_n_comps[e->other_mask]] += 1;
        if (!e->target->range->locked || (e->this_mask & e->other_mask) != 0) unlocked_or_clashing += 1;
        ep = &e->next;
    }
    const int n_regs = ctx->n_regs;
    if (range->locked) return unlocked_or_clashing < n_regs ? ESSL_TRUE : ESSL_FALSE;
    switch (mask_n_comps[range->mask]) {
    case 1: return c[1] + 2 * c[2] + 3 * c[3] + 4 * c[4] < 4 * n_regs ? ESSL_TRUE : ESSL_FALSE;
    case 2: {
        int f = n_regs - c[3] - c[4];
        if (c[2] < f) return c[1] < 3 * f - 2 * c[2] ? ESSL_TRUE : ESSL_FALSE;
        return c[1] < 2 * f - c[2] ? ESSL_TRUE : ESSL_FALSE;
    }
    case 3: return c[1] + 2 * c[2] + 2 * c[3] + 2 * c[4] < 2 * n_regs ? ESSL_TRUE : ESSL_FALSE;
    case 4: return c[1] + c[2] + c[3] + c[4] < n_regs ? ESSL_TRUE : ESSL_FALSE;
    default: return ESSL_TRUE;
    }
}

memerr _essl_sort_live_ranges_by_graph_coloring(mempool *pool, liveness_context *liv_ctx, int n_regs,
                                                spillcost_func spillcost, void *userdata, essl_bool *ok,
                                                is_definitely_colorable_fun is_definitely_colorable,
                                                interference_graph_context *conflict_vars, target_descriptor *,
                                                unique_name_context *)
{
    graph_coloring_context ctx;
    ctx.pool = pool;
    ctx.liv_ctx = liv_ctx;
    ctx.n_regs = n_regs;
    ctx.spillcost = spillcost;
    ctx.userdata = userdata;
    ctx.nodes = nullptr;
    ctx.removed_nodes = nullptr;
    ctx.is_definitely_colorable = is_definitely_colorable;
    ESSL_CHECK(_essl_ptrdict_init(&ctx.var_to_node, pool));
    ESSL_CHECK(build_interference(&ctx, conflict_vars));
    *ok = simplify(&ctx);
    if (!*ok) return MEM_OK;
    live_range *others = nullptr;
    live_range **tail = &others;
    for (live_range *r = liv_ctx->var_ranges; r != nullptr;) {
        live_range *next = r->next;
        if (!participates(r) || _essl_ptrdict_lookup(&ctx.var_to_node, r->var) == nullptr) {
            r->next = nullptr;
            *tail = r;
            tail = &r->next;
        }
        r = next;
    }
    for (graph_node *n = ctx.removed_nodes; n != nullptr; n = n->next) {
        n->range->next = nullptr;
        *tail = n->range;
        tail = &n->range->next;
    }
    liv_ctx->var_ranges = others;
    return MEM_OK;
}

}  // namespace essl
