// Live ranges: a backward sweep over the blocks in output order. While the
// sweep runs, the variable map holds each variable's first point; liveness that
// flows around loops is pushed into the already processed blocks of the loop.
#include "backend/liveness.h"
#include "common/work_counters.h"

#include "backend/phi_first_sources.h"
#include "common/order_tree.h"

#include "common/essl_list.h"

namespace essl {

namespace {

constexpr int MAX_INSTRUCTION_CYCLES = 10000;

node *skip_transfers(node **ref)
{
    node *n = *ref;
    while (n->hdr.kind == EXPR_KIND_TRANSFER) n = n->hdr.children[0];
    *ref = n;
    return n;
}

live_delimiter *first_point(liveness_context *ctx, node *var)
{
    return static_cast<live_delimiter *>(_essl_ptrdict_lookup(&ctx->var_to_range, var));
}

// A variable of the sweep: `listed` while it is on the sweep's `live` or
// `joined` list.
struct sweep_var {
    sweep_var *next;
    node *var;
    unsigned order;  // rank of its first insertion into the variable map
    essl_bool listed;
};

}  // namespace

// The end masks one transfer gives each of a block's predecessors that come before it in output
// order, held once for all of them (var -> mask, in the order the transfer visits the variables)
// until each predecessor takes them into its own end masks, when it is next looked at: a block
// that many branches join no longer fills a table of every live variable for each of them at once.
struct shared_end_masks {
    ptrdict masks;
    unsigned n_takers;
};

struct pending_end_masks {
    pending_end_masks *next;
    shared_end_masks *shared;
};

// The variables whose first point may be live, kept while the sweep runs, so
// that the transfer of liveness to a block's predecessors looks at these and
// not at every variable seen so far. A variable joins when a live point
// becomes its first point, or its first point gains liveness wrapped around a
// loop, and leaves when a transfer finds its first point dead. A transfer takes
// them in the order of the variable map (first insertion), as a walk of the
// map would, so that the points come out the same.
struct liveness_sweep {
    ptrdict vars;        // node -> sweep_var
    unsigned n_vars;
    sweep_var *live;     // by order
    sweep_var *joined;   // joined since the last transfer, in no order
    // The phis' first sources per predecessor.
    phi_first_sources first_sources;
    // The blocks' end masks share their tables; by output position, whether a block lies
    // between the target and the source of an edge that goes back in output order, where
    // liveness that flows around a loop reads and writes its end masks after the sweep has
    // passed it, until it passes the first block of the run of such blocks. The end masks of
    // any other block are done with once the sweep reaches it.
    ptrdict_recycler end_tables;
    bool *in_loop;
    // The end masks of a loop's blocks the sweep has passed are read and raised only by liveness
    // that flows around the loop. By output position, whether such a block's table holds only the
    // masks that differ from the next block's (a mask of 0 included, tagged with `OWN_END_MASK`);
    // every `FULL_END_TABLE_RUN`th block of a run keeps all of its own, so a look-up passes few tables.
    bool *refers_on;
    // The end masks of the passed block `full_block` (-1 for none) in full, for the next block
    // to be compared with: that block's own table, or `full_copy`.
    ptrdict *full;
    ptrdict full_copy;
    int full_block;
    unsigned n_referring;  // blocks that refer on since the last that keeps all its masks
    // By output position, the shared end masks a block has yet to take into its own, newest first.
    pending_end_masks **pending;
};

namespace {

// Notes that var's first point is now one with live_mask; `added` when var
// has just entered the variable map.
memerr note_first_point(liveness_context *ctx, node *var, essl_bool added, unsigned live_mask)
{
    liveness_sweep *s = ctx->sweep;
    if (s == nullptr || (!added && live_mask == 0)) return MEM_OK;
    sweep_var *v = added ? nullptr : static_cast<sweep_var *>(_essl_ptrdict_lookup(&s->vars, var));
    if (v == nullptr) {
        v = LIST_NEW(ctx->pool, sweep_var);
        ESSL_CHECK(v);
        v->var = var;
        v->order = s->n_vars++;
        v->listed = ESSL_FALSE;
        ESSL_CHECK(_essl_ptrdict_insert(&s->vars, var, v));
    }
    if (live_mask != 0 && !v->listed) {
        v->listed = ESSL_TRUE;
        v->next = s->joined;
        s->joined = v;
    }
    return MEM_OK;
}

// Takes the variables whose first point is dead off a list; keeps the order.
sweep_var *drop_dead(liveness_context *ctx, sweep_var *list)
{
    for (sweep_var **pp = &list; *pp != nullptr;) {
        sweep_var *v = *pp;
        ESSL_COUNT_WORK(ctx->n_transfer_visits);
        if (first_point(ctx, v->var)->live_mask != 0) {
            pp = &v->next;
        } else {
            v->listed = ESSL_FALSE;
            *pp = v->next;
        }
    }
    return list;
}

int compare_order(generic_list *a, generic_list *b)
{
    unsigned x = reinterpret_cast<sweep_var *>(a)->order;
    unsigned y = reinterpret_cast<sweep_var *>(b)->order;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The variables whose first point is live, in the order of the variable map.
sweep_var *live_variables(liveness_context *ctx)
{
    liveness_sweep *s = ctx->sweep;
    sweep_var *joined = reinterpret_cast<sweep_var *>(
        _essl_list_sort(reinterpret_cast<generic_list *>(drop_dead(ctx, s->joined)), compare_order));
    sweep_var *live = drop_dead(ctx, s->live);
    s->joined = nullptr;
    sweep_var **tail = &s->live;
    while (live != nullptr && joined != nullptr) {
        sweep_var **from = live->order < joined->order ? &live : &joined;
        *tail = *from;
        *from = (*from)->next;
        tail = &(*tail)->next;
    }
    *tail = live != nullptr ? live : joined;
    return s->live;
}

memerr push_point(liveness_context *ctx, node *var, live_delimiter *d)
{
    d->next = first_point(ctx, var);
    assert(d->next == 0 || d->next->position <= d->position);
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->var_to_range, var, d));
    return note_first_point(ctx, var, d->next == nullptr ? ESSL_TRUE : ESSL_FALSE, d->live_mask);
}

memerr add_stop(liveness_context *ctx, node *var, int position, unsigned mask)
{
    live_delimiter *d = _essl_liveness_new_delimiter(ctx->pool, nullptr, LIVE_STOP, position);
    ESSL_CHECK(d);
    d->mask = mask;
    d->live_mask = mask;
    return push_point(ctx, var, d);
}

memerr add_restart(liveness_context *ctx, node *var, int position, unsigned mask)
{
    live_delimiter *d = _essl_liveness_new_delimiter(ctx->pool, nullptr, LIVE_RESTART, position);
    ESSL_CHECK(d);
    d->mask = mask;
    return push_point(ctx, var, d);
}

unsigned end_mask(basic_block *b, node *var)
{
    return (unsigned)(uintptr_t)_essl_ptrdict_lookup(&b->var_live_mask_at_end, var);
}

memerr set_end_mask(basic_block *b, node *var, unsigned mask)
{
    if (mask == 0) {
        _essl_ptrdict_remove(&b->var_live_mask_at_end, var);
        return MEM_OK;
    }
    return _essl_ptrdict_insert(&b->var_live_mask_at_end, var, reinterpret_cast<void *>((uintptr_t)mask));
}

// Marks a mask a block's table holds of its own, where the table refers on to the next block's.
constexpr uintptr_t OWN_END_MASK = 0x10;
constexpr unsigned FULL_END_TABLE_RUN = 32;

// The end mask of var at a loop block the sweep has passed.
unsigned passed_end_mask(liveness_context *ctx, const basic_block *b, node *var)
{
    const liveness_sweep *s = ctx->sweep;
    for (unsigned i = (unsigned)b->output_visit_number;; ++i) {
        const uintptr_t v = (uintptr_t)_essl_ptrdict_lookup(&ctx->cfg->output_sequence[i]->var_live_mask_at_end, var);
        if (!s->refers_on[i]) return (unsigned)v;
        if (v != 0) return (unsigned)(v & ~OWN_END_MASK);
    }
}

// Raises the end mask of var at a loop block the sweep has passed from old to mask; the block
// above that refers on to this one keeps old as its own.
memerr set_passed_end_mask(liveness_context *ctx, basic_block *b, node *var, unsigned old, unsigned mask)
{
    liveness_sweep *s = ctx->sweep;
    const unsigned i = (unsigned)b->output_visit_number;
    if (i > 0 && s->refers_on[i - 1]) {
        ptrdict *above = &ctx->cfg->output_sequence[i - 1]->var_live_mask_at_end;
        if (_essl_ptrdict_lookup(above, var) == nullptr) {
            ESSL_CHECK(_essl_ptrdict_insert(above, var, reinterpret_cast<void *>(OWN_END_MASK | old)));
        }
    }
    const uintptr_t own = s->refers_on[i] ? OWN_END_MASK | mask : mask;
    ESSL_CHECK(_essl_ptrdict_insert(&b->var_live_mask_at_end, var, reinterpret_cast<void *>(own)));
    if (s->full_block == (int)i && s->full != &b->var_live_mask_at_end) {
        ESSL_CHECK(_essl_ptrdict_insert(s->full, var, reinterpret_cast<void *>((uintptr_t)mask)));
    }
    return MEM_OK;
}

void release_full_copy(liveness_sweep *s)
{
    if (s->full == &s->full_copy) _essl_ptrdict_release(&s->full_copy);
    s->full = nullptr;
    s->full_block = -1;
}

// Keeps the end masks of a loop block the sweep is about to pass: where the next block's are
// known in full, only the masks that differ from them, and the block's full masks for the block
// above to be compared with.
memerr keep_passed_end_masks(liveness_context *ctx, basic_block *a)
{
    liveness_sweep *s = ctx->sweep;
    const int i = a->output_visit_number;
    ptrdict *own = &a->var_live_mask_at_end;
    if (s->full_block != i + 1 || s->n_referring + 1 >= FULL_END_TABLE_RUN) {
        release_full_copy(s);
        s->full = own;
        s->full_block = i;
        s->n_referring = 0;
        return MEM_OK;
    }
    ptrdict differ;
    ESSL_CHECK(_essl_ptrdict_init_recycled(&differ, ctx->pool, &s->end_tables));
    ptrdict_iter it;
    void *value;
    _essl_ptrdict_iter_init(&it, own);
    for (node *var; (var = static_cast<node *>(_essl_ptrdict_next(&it, &value))) != nullptr;) {
        if (_essl_ptrdict_lookup(s->full, var) != value) {
            ESSL_CHECK(_essl_ptrdict_insert(&differ, var, reinterpret_cast<void *>(OWN_END_MASK | (uintptr_t)value)));
        }
    }
    _essl_ptrdict_iter_init(&it, s->full);
    for (node *var; (var = static_cast<node *>(_essl_ptrdict_next(&it, &value))) != nullptr;) {
        if (!_essl_ptrdict_has_key(own, var)) {
            ESSL_CHECK(_essl_ptrdict_insert(&differ, var, reinterpret_cast<void *>(OWN_END_MASK)));
        }
    }
    release_full_copy(s);
    s->full_copy = *own;
    s->full = &s->full_copy;
    s->full_block = i;
    *own = differ;
    s->refers_on[i] = true;
    ++s->n_referring;
    return MEM_OK;
}

// Takes the shared end masks given to b into its own, in the order they were given, as if each
// had been set on b when it was given.
memerr take_pending_end_masks(liveness_context *ctx, basic_block *b)
{
    liveness_sweep *s = ctx->sweep;
    pending_end_masks *list = s->pending[b->output_visit_number];
    if (list == nullptr) return MEM_OK;
    s->pending[b->output_visit_number] = nullptr;
    // Newest first as given: reversed into the order they were given in.
    pending_end_masks *ordered =
        reinterpret_cast<pending_end_masks *>(_essl_list_reverse(reinterpret_cast<generic_list *>(list)));
    for (pending_end_masks *p = ordered; p != nullptr; p = p->next) {
        shared_end_masks *shared = p->shared;
        ptrdict_iter it;
        void *value;
        _essl_ptrdict_iter_init(&it, &shared->masks);
        for (node *var; (var = static_cast<node *>(_essl_ptrdict_next(&it, &value))) != nullptr;) {
            ESSL_CHECK(set_end_mask(b, var, end_mask(b, var) | (unsigned)(uintptr_t)value));
        }
        if (--shared->n_takers == 0) _essl_ptrdict_release(&shared->masks);
    }
    return MEM_OK;
}

// Gives the live masks of the live variables to every predecessor of b that is not an exit,
// all of which come before b in output order, through one shared table.
memerr share_end_masks(liveness_context *ctx, basic_block *b, sweep_var *live)
{
    liveness_sweep *s = ctx->sweep;
    shared_end_masks *shared = static_cast<shared_end_masks *>(_essl_mempool_alloc(ctx->pool, sizeof(*shared)));
    ESSL_CHECK(shared);
    ESSL_CHECK(_essl_ptrdict_init_recycled(&shared->masks, ctx->pool, &s->end_tables));
    shared->n_takers = 0;
    for (sweep_var *v = live; v != nullptr; v = v->next) {
        unsigned m = first_point(ctx, v->var)->live_mask;
        if (m != 0) ESSL_CHECK(_essl_ptrdict_insert(&shared->masks, v->var, reinterpret_cast<void *>((uintptr_t)m)));
    }
    for (predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
        basic_block *p = l->block;
        if (p->termination == TERM_KIND_EXIT) continue;
        pending_end_masks *e = static_cast<pending_end_masks *>(_essl_mempool_alloc(ctx->pool, sizeof(*e)));
        ESSL_CHECK(e);
        e->shared = shared;
        LIST_INSERT_FRONT(&s->pending[p->output_visit_number], e);
        ++shared->n_takers;
    }
    if (shared->n_takers == 0) _essl_ptrdict_release(&shared->masks);
    return MEM_OK;
}

essl_bool is_predecessor(const basic_block *p, const basic_block *b)
{
    for (const predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
        if (l->block == p) return ESSL_TRUE;
    }
    return ESSL_FALSE;
}

essl_bool output_predecessor_is_predecessor(liveness_context *ctx, basic_block *b)
{
    int idx = b->output_visit_number;
    return idx > 0 && is_predecessor(ctx->cfg->output_sequence[idx - 1], b) ? ESSL_TRUE : ESSL_FALSE;
}

// Updates the points of a variable inside an already processed block from d
// down to the block's bottom; returns the mask live at the block's top. The
// walk goes down first and then updates the points on the way back up.
unsigned update_inside_block(liveness_context *ctx, basic_block *p, live_delimiter *start, unsigned m,
                             essl_bool linear_entry, essl_bool *oom)
{
    const int end = _essl_liveness_block_bottom(p);
    const int top = _essl_liveness_block_top(p);
    assert(start->position >= end);
    unsigned n_walk = 1;
    live_delimiter *d = start;
    while (d->next != nullptr && (d->next->position > end || (d->next->position == end && d->next->kind == LIVE_USE))) {
        d = d->next;
        ++n_walk;
    }
    live_delimiter **walk = static_cast<live_delimiter **>(_essl_mempool_alloc(ctx->pool, n_walk * sizeof(live_delimiter *)));
    if (walk == nullptr) {
        *oom = ESSL_TRUE;
        return 0;
    }
    d = start;
    for (unsigned i = 0; i < n_walk; ++i, d = d->next) walk[i] = d;
    d = walk[n_walk - 1];
    live_delimiter *nx = d->next;
    if (nx != nullptr && nx->position == end) {
        assert(nx->kind == LIVE_STOP);
        nx->live_mask |= m;
        unsigned after = nx->next != nullptr ? nx->next->live_mask : 0;
        nx->mask = nx->live_mask & ~after;
    } else {
        live_delimiter *s = _essl_liveness_new_delimiter(ctx->pool, nullptr, LIVE_STOP, end);
        if (s == nullptr) {
            *oom = ESSL_TRUE;
            return 0;
        }
        s->live_mask = m;
        s->mask = m & ~(nx != nullptr ? nx->live_mask : 0u);
        s->next = nx;
        d->next = s;
    }
    unsigned top_mask = m;
    for (unsigned i = n_walk; i-- > 0;) {
        d = walk[i];
        nx = d->next;
        if (d->position > top) {
            assert(nx == 0 || nx->position != top || nx->kind == LIVE_RESTART);
            if (nx != nullptr && nx->kind == LIVE_RESTART && nx->position == top) {
                // Nothing is live above a restart: what it resumes is live at the top.
                top_mask = nx->mask;
            } else if (nx != nullptr && nx->position <= top && nx->position >= end) {
                top_mask = nx->live_mask;
                if (!linear_entry && top_mask != 0) {
                    live_delimiter *r = _essl_liveness_new_delimiter(ctx->pool, nullptr, LIVE_RESTART, top);
                    if (r == nullptr) {
                        *oom = ESSL_TRUE;
                        return 0;
                    }
                    r->mask = top_mask;
                    r->next = nx;
                    d->next = r;
                    if (d->kind == LIVE_STOP) d->mask = d->live_mask;
                }
            }
        } else if (d->kind == LIVE_RESTART) {
            // The restart resumes everything now live below it, including what
            // the wrapped liveness just added.
            top_mask = nx->live_mask;
            d->mask = top_mask;
        } else {
            assert(d->kind == LIVE_USE || d->kind == LIVE_DEF || d->kind == LIVE_STOP);
            if (d->kind == LIVE_DEF) {
                d->live_mask = (d->live_mask | nx->live_mask) & ~d->mask;
            } else {
                d->live_mask = d->live_mask | nx->live_mask;
            }
            top_mask = d->live_mask;
        }
    }
    return top_mask;
}

// Liveness of var with mask m reaches the end of block p over a back edge
// into block f.
memerr propagate_wrapped(liveness_context *ctx, node *var, unsigned m, basic_block *p, basic_block *f)
{
    // The sweep has passed p: it took all the end masks given to it then.
    assert(ctx->sweep->pending[p->output_visit_number] == nullptr);
    unsigned e = passed_end_mask(ctx, p, var);
    if ((m & ~e) == 0) return MEM_OK;
    ESSL_CHECK(set_passed_end_mask(ctx, p, var, e, m | e));
    m |= e;
    essl_bool linear_entry = output_predecessor_is_predecessor(ctx, p);
    live_delimiter *first = first_point(ctx, var);
    unsigned top_mask;
    if (first == nullptr || first->position < _essl_liveness_block_bottom(p)) {
        ESSL_CHECK(add_stop(ctx, var, _essl_liveness_block_bottom(p), m));
        top_mask = m;
    } else {
        essl_bool oom = ESSL_FALSE;
        top_mask = update_inside_block(ctx, p, first, m, linear_entry, &oom);
        if (oom) return MEM_ERROR;
        ESSL_CHECK(note_first_point(ctx, var, ESSL_FALSE, first->live_mask));
    }
    for (predecessor_list *q = p->predecessors; q != nullptr; q = q->next) {
        if (q->block->output_visit_number < f->output_visit_number) {
            ESSL_CHECK(take_pending_end_masks(ctx, q->block));
            ESSL_CHECK(set_end_mask(q->block, var, end_mask(q->block, var) | top_mask));
        } else {
            ESSL_CHECK(propagate_wrapped(ctx, var, top_mask, q->block, f));
        }
    }
    return MEM_OK;
}

memerr transfer_to_predecessors(liveness_context *ctx, basic_block *b, basic_block *a)
{
    essl_bool a_is_pred = ESSL_FALSE;
    for (predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
        if (l->block->termination != TERM_KIND_EXIT && l->block == a) a_is_pred = ESSL_TRUE;
    }
    // Transfers to the predecessors change only the points of the variable at
    // hand and never make a dead first point live: the live variables stay
    // the same through both walks.
    sweep_var *live = live_variables(ctx);
    unsigned n_earlier = 0;
    bool all_earlier = true;
    for (predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
        if (l->block->termination == TERM_KIND_EXIT) continue;
        if (l->block->output_visit_number < b->output_visit_number) {
            ++n_earlier;
        } else {
            all_earlier = false;
        }
    }
    // No liveness wraps around a loop here: each predecessor's end masks change by this transfer
    // alone, and can take it later from one table for all.
    const bool shared = all_earlier && n_earlier > 1;
    if (shared) ESSL_CHECK(share_end_masks(ctx, b, live));
    for (sweep_var *v = shared ? nullptr : live; v != nullptr; v = v->next) {
        node *var = v->var;
        unsigned m = first_point(ctx, var)->live_mask;
        if (m == 0) continue;
        for (predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
            basic_block *p = l->block;
            if (p->termination == TERM_KIND_EXIT) continue;
            if (p->output_visit_number < b->output_visit_number) {
                ESSL_CHECK(take_pending_end_masks(ctx, p));
                ESSL_CHECK(set_end_mask(p, var, end_mask(p, var) | m));
            } else {
                ESSL_CHECK(propagate_wrapped(ctx, var, m, p, b));
            }
        }
    }
    if (!a_is_pred) {
        for (sweep_var *v = live; v != nullptr; v = v->next) {
            unsigned m = first_point(ctx, v->var)->live_mask;
            if (m != 0) ESSL_CHECK(add_restart(ctx, v->var, _essl_liveness_block_top(b), m));
        }
    }
    ESSL_CHECK(take_pending_end_masks(ctx, a));
    ptrdict_iter it;
    void *value;
    _essl_ptrdict_iter_init(&it, &a->var_live_mask_at_end);
    for (node *var; (var = static_cast<node *>(_essl_ptrdict_next(&it, &value))) != nullptr;) {
        unsigned e = (unsigned)(uintptr_t)value;
        if (e == 0) continue;
        live_delimiter *first = first_point(ctx, var);
        unsigned cur = first != nullptr ? first->live_mask : 0;
        if (!(a_is_pred && e == cur)) ESSL_CHECK(add_stop(ctx, var, _essl_liveness_block_bottom(a), e));
    }
    const bool *in_loop = ctx->sweep->in_loop;
    if (in_loop[a->output_visit_number]) return keep_passed_end_masks(ctx, a);
    _essl_ptrdict_release(&a->var_live_mask_at_end);
    // No edge goes back over a, so no later transfer reaches the loop blocks from b on either.
    release_full_copy(ctx->sweep);
    for (unsigned i = (unsigned)b->output_visit_number; i < ctx->cfg->n_blocks && in_loop[i]; ++i) {
        _essl_ptrdict_release(&ctx->cfg->output_sequence[i]->var_live_mask_at_end);
    }
    return MEM_OK;
}

// The first source of the phi from block b; phis are scanned outside a sweep.
memerr first_source_from(liveness_context *ctx, phi_list *phi, basic_block *b, phi_source **out)
{
    if (ctx->sweep != nullptr) return _essl_phi_first_source_from(&ctx->sweep->first_sources, phi->phi_node, b, out);
    *out = nullptr;
    for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next) {
        ESSL_COUNT_WORK(ctx->n_transfer_visits);
        if (src->join_block == b) {
            *out = src;
            break;
        }
    }
    return MEM_OK;
}

memerr mark_block_ends(liveness_context *ctx, basic_block *b)
{
    int p = _essl_liveness_block_bottom(b);
    for (unsigned i = 0; i < b->n_successors; ++i) {
        for (phi_list *phi = b->successors[i]->phi_nodes; phi != nullptr; phi = phi->next) {
            phi_source *src = nullptr;
            ESSL_CHECK(first_source_from(ctx, phi, b, &src));
            if (src == nullptr) continue;
            node *v = skip_transfers(&src->source);
            ESSL_CHECK(_essl_liveness_mark_use(ctx, &src->source, p, ctx->mask_from_node(v), ESSL_FALSE, ESSL_FALSE));
        }
    }
    for (preallocated_var *pv = b->preallocated_uses; pv != nullptr; pv = pv->next) {
        node *v = skip_transfers(&pv->var);
        ESSL_CHECK(_essl_liveness_mark_use(ctx, &pv->var, p, ctx->mask_from_node(v), ESSL_TRUE, ESSL_FALSE));
    }
    return MEM_OK;
}

memerr mark_block_starts(liveness_context *ctx, basic_block *b)
{
    int p = _essl_liveness_block_top(b);
    for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) {
        node *v = skip_transfers(&phi->phi_node);
        ESSL_CHECK(_essl_liveness_mark_def(ctx, &phi->phi_node, p, ctx->mask_from_node(v), ESSL_FALSE));
    }
    for (preallocated_var *pv = b->preallocated_defs; pv != nullptr; pv = pv->next) {
        node *v = skip_transfers(&pv->var);
        ESSL_CHECK(_essl_liveness_mark_def(ctx, &pv->var, p, ctx->mask_from_node(v), ESSL_TRUE));
    }
    return MEM_OK;
}

memerr sweep_blocks(liveness_context *ctx)
{
    control_flow_graph *cfg = ctx->cfg;
    for (int i = (int)cfg->n_blocks - 1; i >= 0; --i) {
        basic_block *b = cfg->output_sequence[i];
        ESSL_CHECK(mark_block_ends(ctx, b));
        ESSL_CHECK(ctx->block_func(ctx, b, ctx->block_func_data));
        ESSL_CHECK(mark_block_starts(ctx, b));
        if (i > 0) ESSL_CHECK(transfer_to_predecessors(ctx, b, cfg->output_sequence[i - 1]));
    }
    return MEM_OK;
}

// The mean length of the range's live stretches, worked out once per sort: a comparison must
// not walk the points of a long range again.
unsigned sort_weight(live_range *r)
{
    if (r->sort_weight_known) return r->sort_weight;
    long long sum = 0;
    long long n = 0;
    for (live_delimiter *d = r->points; d != nullptr && d->next != nullptr; d = d->next) {
        ESSL_COUNT_WORK(thread_work.sort_weight_points);
        if (d->next->live_mask != 0) {
            sum += (long long)d->position - d->next->position;
            ++n;
        }
    }
    long long w = n != 0 ? sum / n : 0;
    r->sort_weight = w > 0x7fffffff ? 0x7fffffffu : (unsigned)w;
    r->sort_weight_known = 1;
    return r->sort_weight;
}

int compare_sort_weight(generic_list *a, generic_list *b)
{
    unsigned wa = sort_weight(reinterpret_cast<live_range *>(a));
    unsigned wb = sort_weight(reinterpret_cast<live_range *>(b));
    return wa < wb ? -1 : wa > wb ? 1 : 0;
}

int compare_position_descending(generic_list *a, generic_list *b)
{
    int pa = reinterpret_cast<live_delimiter *>(a)->position;
    int pb = reinterpret_cast<live_delimiter *>(b)->position;
    return pa > pb ? -1 : pa < pb ? 1 : 0;
}

essl_bool points_identical(live_delimiter *a, live_delimiter *b)
{
    while (a != nullptr && b != nullptr) {
        int pos = a->position;
        if (b->position != pos) return ESSL_FALSE;
        live_delimiter *ga = a, *gb = b;
        unsigned na = 0, nb = 0;
        while (a != nullptr && a->position == pos) {
            ++na;
            a = a->next;
        }
        while (b != nullptr && b->position == pos) {
            ++nb;
            b = b->next;
        }
        if (na != nb) return ESSL_FALSE;
        for (live_delimiter *x = ga; x != a; x = x->next) {
            essl_bool found = ESSL_FALSE;
            for (live_delimiter *y = gb; y != b && !found; y = y->next) {
                found = x->mask == y->mask && x->var_ref == y->var_ref && x->locked == y->locked;
            }
            if (!found) return ESSL_FALSE;
        }
    }
    return a == nullptr && b == nullptr ? ESSL_TRUE : ESSL_FALSE;
}

[[maybe_unused]] essl_bool contexts_identical(liveness_context *ctx1, liveness_context *ctx2)
{
    unsigned n = 0;
    for (live_range *r1 = ctx1->var_ranges; r1 != nullptr; r1 = r1->next) {
        if (r1->spilled) continue;
        live_range *r2 = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx2->var_to_range, r1->var));
        if (r2 == nullptr || !points_identical(r1->points, r2->points)) return ESSL_FALSE;
        ++n;
    }
    return n == _essl_ptrdict_size(&ctx2->var_to_range) ? ESSL_TRUE : ESSL_FALSE;
}

memerr append_selected(liveness_context *ctx, live_range *r)
{
    if (ctx->n_selected == ctx->selected_capacity) {
        unsigned cap = ctx->selected_capacity != 0 ? 2 * ctx->selected_capacity : 16;
        live_range **a = static_cast<live_range **>(_essl_mempool_alloc(ctx->pool, cap * sizeof(live_range *)));
        ESSL_CHECK(a);
        for (unsigned i = 0; i < ctx->n_selected; ++i) a[i] = ctx->selected[i];
        ctx->selected = a;
        ctx->selected_capacity = cap;
    }
    ctx->selected[ctx->n_selected++] = r;
    return MEM_OK;
}


// Batched word insertion. Every word of the function has a node in an order
// tree kept in program order, so that a word's current cycle is found from its
// rank: the cycles fall by one from word to word down to the last word's,
// which no insertion changes. A point of a range that is not kept current
// keeps its batch-start position; it belongs to the word of that cycle, at
// sub-position position % 10. Inserting a word before a word moves the points
// at its sub-position 9 into the new word, inserting one after it those at
// sub-position 0; all other points move with their word. `moved_top` and
// `moved_bottom` record where such points went (the first insertion takes
// them; later ones find none left).
struct batch_word {
    instruction_word *word;
    int node;  // in the batch's tree
    batch_word *moved_top;
    batch_word *moved_bottom;
};

}  // namespace

struct liveness_batch {
    const word_cycle_ops *ops;
    ptrdict words;           // instruction_word -> batch_word
    batch_word **by_cycle;   // the batch-start words, by cycle - lowest
    int lowest;              // the last word's cycle
    unsigned n_start;        // words at the start
    order_tree tree;         // the words in program order
    unsigned *inserted;      // insertions per block output index
    live_range **current;    // ranges made current on request
    unsigned n_current;
    unsigned current_capacity;
    live_range **shifted;    // of those, the ones that are not parked
    unsigned n_shifted;
    unsigned shifted_capacity;
    live_range **unordered;  // ranges kept current from the start
    unsigned n_unordered;
    unsigned unordered_capacity;
};

namespace {

int batch_cycle(const liveness_batch *b, const batch_word *w)
{
    return b->lowest + (b->tree.n - 1 - _essl_order_tree_rank(&b->tree, w->node));
}

batch_word *batch_word_of(const liveness_batch *b, const instruction_word *w)
{
    batch_word *bw = static_cast<batch_word *>(_essl_ptrdict_lookup(const_cast<ptrdict *>(&b->words), const_cast<instruction_word *>(w)));
    assert(bw != nullptr);
    return bw;
}

// The word that now holds the points a batch-start position names.
batch_word *holder(const liveness_batch *b, int position)
{
    batch_word *w = b->by_cycle[position / 10 - b->lowest];
    const int sub = position % 10;
    if (sub == 9) {
        while (w->moved_top != nullptr) {
            if (w->moved_top->moved_top != nullptr) w->moved_top = w->moved_top->moved_top;
            w = w->moved_top;
        }
    } else if (sub == 0) {
        while (w->moved_bottom != nullptr) {
            if (w->moved_bottom->moved_bottom != nullptr) w->moved_bottom = w->moved_bottom->moved_bottom;
            w = w->moved_bottom;
        }
    }
    return w;
}

int current_position(const liveness_batch *b, int position)
{
    return 10 * batch_cycle(b, holder(b, position)) + position % 10;
}

instruction_word *first_word(basic_block *block) { return static_cast<instruction_word *>(block->earliest_instruction_word); }

// The block's words in order: words may be linked across blocks, so the walk
// stops at the block's last word.
instruction_word *next_word(basic_block *block, instruction_word *w)
{
    return w == block->latest_instruction_word ? nullptr : w->successor;
}

// Whether the words of the function have the shape batching needs; counts them.
essl_bool batchable(liveness_context *ctx, const word_cycle_ops *ops, unsigned *n_words, int *lowest)
{
    control_flow_graph *cfg = ctx->cfg;
    if (cfg->entry_block == nullptr || cfg->entry_block->earliest_instruction_word == nullptr) return ESSL_FALSE;
    unsigned n = 0;
    int previous = 0;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *block = cfg->output_sequence[i];
        if (block->phi_nodes != nullptr) return ESSL_FALSE;
        if ((block->earliest_instruction_word == nullptr) != (block->latest_instruction_word == nullptr)) return ESSL_FALSE;
        instruction_word *last = nullptr;
        for (instruction_word *w = first_word(block); w != nullptr; w = next_word(block, w)) {
            if (n != 0 && w->cycle != previous - 1) return ESSL_FALSE;
            if (!ops->instructions_in_cycle(w)) return ESSL_FALSE;
            previous = w->cycle;
            last = w;
            ++n;
        }
        if (last != block->latest_instruction_word) return ESSL_FALSE;
    }
    if (n == 0 || previous < 0) return ESSL_FALSE;
    *n_words = n;
    *lowest = previous;
    return ESSL_TRUE;
}

// Whether the points of a range lie by falling position, each in a word's
// cycle; a range that does not is kept current through the batch.
essl_bool points_in_words(const live_range *r, int lowest, unsigned n_words)
{
    const long long low = 10LL * lowest, high = 10LL * (lowest + (long long)n_words) - 1;
    if (r->start_position < low || r->start_position > high) return ESSL_FALSE;
    for (const live_delimiter *d = r->points; d != nullptr; d = d->next) {
        if (d->position < low || d->position > high) return ESSL_FALSE;
        if (d->next != nullptr && d->next->position > d->position) return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

memerr append_range(mempool *pool, live_range ***a, unsigned *n, unsigned *capacity, live_range *r)
{
    if (*n == *capacity) {
        unsigned cap = *capacity != 0 ? 2 * *capacity : 8;
        live_range **grown = static_cast<live_range **>(_essl_mempool_alloc(pool, cap * sizeof(live_range *)));
        ESSL_CHECK(grown);
        for (unsigned i = 0; i < *n; ++i) grown[i] = (*a)[i];
        *a = grown;
        *capacity = cap;
    }
    (*a)[(*n)++] = r;
    return MEM_OK;
}

memerr append_current(liveness_context *ctx, liveness_batch *b, live_range *r)
{
    ESSL_CHECK(append_range(ctx->pool, &b->current, &b->n_current, &b->current_capacity, r));
    ESSL_CHECK(append_range(ctx->pool, &b->shifted, &b->n_shifted, &b->shifted_capacity, r));
    r->batch_current = 1;
    return MEM_OK;
}

void shift_current_range(live_range *r, int position)
{
    ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
    if (r->start_position >= position) r->start_position += 10;
    for (live_delimiter *d = r->points; d != nullptr && d->position >= position; d = d->next) {
        ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
        d->position += 10;
    }
}

// Parking. Shifting every current range at every insertion costs the
// insertions times the ranges. A position 10 * cycle + s with s from 1 to 8
// stays with its word whatever is inserted (only s = 9 moves into a word
// inserted before it, and s = 0 into one inserted after it), so a range whose
// positions are all of that kind can hold its words' tree nodes instead
// (10 * node + s) and pass insertions untouched until it is used again.
bool parkable_position(const liveness_batch *b, int position)
{
    const int sub = position % 10;
    return position >= 10 * b->lowest && position / 10 - b->lowest < b->tree.n && sub >= 1 && sub <= 8;
}

int park_position(const liveness_batch *b, int position)
{
    ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
    const int rank = b->tree.n - 1 - (position / 10 - b->lowest);
    return 10 * _essl_order_tree_select(&b->tree, rank) + position % 10;
}

int unpark_position(const liveness_batch *b, int handle)
{
    ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
    return 10 * (b->lowest + b->tree.n - 1 - _essl_order_tree_rank(&b->tree, handle / 10)) + handle % 10;
}

bool park(liveness_batch *b, live_range *r)
{
    if (!parkable_position(b, r->start_position)) return false;
    for (const live_delimiter *d = r->points; d != nullptr; d = d->next) {
        if (!parkable_position(b, d->position)) return false;
    }
    r->start_position = park_position(b, r->start_position);
    for (live_delimiter *d = r->points; d != nullptr; d = d->next) d->position = park_position(b, d->position);
    r->batch_parked = 1;
    return true;
}

memerr unpark(liveness_context *ctx, liveness_batch *b, live_range *r)
{
    r->start_position = unpark_position(b, r->start_position);
    for (live_delimiter *d = r->points; d != nullptr; d = d->next) d->position = unpark_position(b, d->position);
    r->batch_parked = 0;
    return append_range(ctx->pool, &b->shifted, &b->n_shifted, &b->shifted_capacity, r);
}
}  // namespace

liveness_context *_essl_liveness_create_context(mempool *pool, control_flow_graph *cfg, target_descriptor *desc,
                                                block_liveness_handler block_func, void *block_func_data,
                                                mask_from_node_fun mask_from_node, error_context *error_context)
{
    liveness_context *ctx = static_cast<liveness_context *>(_essl_mempool_alloc(pool, sizeof(liveness_context)));
    ESSL_CHECK(ctx);
    ctx->pool = pool;
    ctx->cfg = cfg;
    ctx->desc = desc;
    ctx->block_func = block_func;
    ctx->block_func_data = block_func_data;
    ctx->error_context = error_context;
    ctx->mask_from_node = mask_from_node;
    ctx->var_ranges = nullptr;
    ctx->select = nullptr;
    ctx->selected = nullptr;
    ctx->n_selected = 0;
    ctx->selected_capacity = 0;
    ctx->batch = nullptr;
    ctx->deferral = nullptr;
    ctx->word_ops = nullptr;
    ctx->sweep = nullptr;
    ctx->n_transfer_visits = 0;
    ctx->n_phi_visits = 0;
    ctx->n_range_edits = 0;
    ESSL_CHECK(_essl_ptrdict_init(&ctx->var_to_range, pool));
    return ctx;
}

live_delimiter *_essl_liveness_new_delimiter(mempool *pool, node **var_ref, live_delimiter_kind kind, int position)
{
    live_delimiter *d = static_cast<live_delimiter *>(_essl_mempool_alloc(pool, sizeof(live_delimiter)));
    ESSL_CHECK(d);
    d->kind = kind;
    d->position = position;
    d->var_ref = kind == LIVE_DEF || kind == LIVE_USE ? var_ref : nullptr;
    return d;
}

memerr _essl_liveness_mark_use(liveness_context *ctx, node **var_ref, int position, unsigned mask, essl_bool locked,
                               essl_bool accepts_lut)
{
    node *var = skip_transfers(var_ref);
    live_delimiter *first = first_point(ctx, var);
    live_delimiter *d = _essl_liveness_new_delimiter(ctx->pool, var_ref, LIVE_USE, position);
    ESSL_CHECK(d);
    d->mask = mask;
    d->live_mask = mask | (first != nullptr ? first->live_mask : 0u);
    d->locked = locked ? 1 : 0;
    d->use_accepts_lut = accepts_lut ? 1 : 0;
    return push_point(ctx, var, d);
}

memerr _essl_liveness_mark_def(liveness_context *ctx, node **var_ref, int position, unsigned mask, essl_bool locked)
{
    node *var = skip_transfers(var_ref);
    live_delimiter *first = first_point(ctx, var);
    live_delimiter *d = _essl_liveness_new_delimiter(ctx->pool, var_ref, LIVE_DEF, position);
    ESSL_CHECK(d);
    d->mask = mask;
    d->live_mask = (first != nullptr ? first->live_mask : 0u) & ~mask;
    d->locked = locked ? 1 : 0;
    return push_point(ctx, var, d);
}

live_range *_essl_liveness_new_live_range(mempool *pool, node *var, live_delimiter *points)
{
    assert(points != nullptr);
    live_range *r = static_cast<live_range *>(_essl_mempool_alloc(pool, sizeof(live_range)));
    ESSL_CHECK(r);
    r->var = var;
    r->points = points;
    r->start_position = points->position;
    unsigned mask = 0, locked = 0;
    for (live_delimiter *d = points; d != nullptr; d = d->next) {
        mask |= d->live_mask;
        locked |= d->locked;
    }
    r->mask = mask;
    r->locked = locked;
    return r;
}

namespace {
memerr deferral_insert_range(liveness_context *ctx, live_range *range);
void deferral_remove_range(liveness_context *ctx, live_range *range);
}  // namespace

memerr _essl_liveness_insert_range(liveness_context *ctx, live_range *range)
{
    assert(ctx->batch == nullptr);
    range->next = ctx->var_ranges;
    ctx->var_ranges = range;
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->var_to_range, range->var, range));
    if (ctx->deferral != nullptr) ESSL_CHECK(deferral_insert_range(ctx, range));
    return MEM_OK;
}

void _essl_liveness_remove_range(liveness_context *ctx, live_range *range)
{
    assert(ctx->batch == nullptr);
    if (ctx->deferral != nullptr) deferral_remove_range(ctx, range);
    for (live_range **p = &ctx->var_ranges; *p != nullptr; p = &(*p)->next) {
        if (*p == range) {
            *p = range->next;
            break;
        }
    }
    _essl_ptrdict_remove(&ctx->var_to_range, range->var);
}

// Marks the blocks that lie between the target and the source of an edge that goes back in
// output order (a loop's blocks).
memerr mark_loop_blocks(liveness_context *ctx, liveness_sweep *s)
{
    control_flow_graph *cfg = ctx->cfg;
    const unsigned n = cfg->n_blocks;
    s->in_loop = static_cast<bool *>(_essl_mempool_alloc(ctx->pool, (n + 1) * sizeof(bool)));
    int *starts = static_cast<int *>(_essl_mempool_alloc(ctx->pool, (n + 1) * sizeof(int)));
    ESSL_CHECK(s->in_loop);
    ESSL_CHECK(starts);
    for (unsigned i = 0; i < n; ++i) {
        basic_block *b = cfg->output_sequence[i];
        for (predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
            const int from = l->block->output_visit_number;
            if (from < (int)i) continue;
            starts[i] += 1;
            starts[from < (int)n ? from + 1 : (int)n] -= 1;
        }
    }
    int open = 0;
    for (unsigned i = 0; i < n; ++i) {
        open += starts[i];
        s->in_loop[i] = open > 0;
    }
    return MEM_OK;
}

memerr _essl_liveness_calculate_live_ranges(liveness_context *ctx)
{
    control_flow_graph *cfg = ctx->cfg;
    liveness_sweep *s = static_cast<liveness_sweep *>(_essl_mempool_alloc(ctx->pool, sizeof(liveness_sweep)));
    ESSL_CHECK(s);
    _essl_ptrdict_recycler_init(&s->end_tables);
    ESSL_CHECK(mark_loop_blocks(ctx, s));
    s->refers_on = static_cast<bool *>(_essl_mempool_alloc(ctx->pool, (cfg->n_blocks + 1) * sizeof(bool)));
    ESSL_CHECK(s->refers_on);
    for (unsigned i = 0; i < cfg->n_blocks; ++i) s->refers_on[i] = false;
    s->full = nullptr;
    s->full_block = -1;
    s->n_referring = 0;
    s->pending = static_cast<pending_end_masks **>(
        _essl_mempool_alloc(ctx->pool, (cfg->n_blocks + 1) * sizeof(pending_end_masks *)));
    ESSL_CHECK(s->pending);
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        ESSL_CHECK(_essl_ptrdict_init_recycled(&cfg->output_sequence[i]->var_live_mask_at_end, ctx->pool,
                                               &s->end_tables));
    }
    ESSL_CHECK(_essl_ptrdict_init(&s->vars, ctx->pool));
    ESSL_CHECK(_essl_phi_first_sources_init(&s->first_sources, ctx->pool, &ctx->n_transfer_visits));
    s->n_vars = 0;
    s->live = nullptr;
    s->joined = nullptr;
    ctx->sweep = s;
    ctx->n_transfer_visits = 0;
    const memerr swept = sweep_blocks(ctx);
    ctx->sweep = nullptr;
    ESSL_CHECK(swept);
    ptrdict_iter it;
    void *value;
    _essl_ptrdict_iter_init(&it, &ctx->var_to_range);
    for (node *var; (var = static_cast<node *>(_essl_ptrdict_next(&it, &value))) != nullptr;) {
        live_delimiter *first = static_cast<live_delimiter *>(value);
        assert(first->live_mask == 0);
        for (live_delimiter **pp = &first->next; *pp != nullptr;) {
            live_delimiter *d = *pp;
            unsigned below = d->next != nullptr ? d->next->live_mask : 0u;
            if (d->kind == LIVE_STOP && d->live_mask == below) {
                *pp = d->next;
            } else {
                pp = &d->next;
            }
        }
        live_range *r = _essl_liveness_new_live_range(ctx->pool, var, first);
        ESSL_CHECK(r);
        if (var->hdr.kind == EXPR_KIND_UNARY && var->expr.operation == EXPR_OP_SPILL) r->spill_range = 1;
        ESSL_CHECK(_essl_liveness_insert_range(ctx, r));
    }
    _essl_liveness_assert_identical(ctx, ctx);
    return MEM_OK;
}

essl_bool _essl_liveness_merge_live_ranges(live_range *range1, live_range *range2)
{
    if (range1 == range2) return ESSL_TRUE;
    live_delimiter *d1 = range1->points, *d2 = range2->points;
    while (d1 != nullptr && d2 != nullptr) {
        if (d1->live_mask != 0 && d2->live_mask != 0) return ESSL_FALSE;
        int p1 = d1->position, p2 = d2->position;
        if (p1 >= p2) {
            while (d1 != nullptr && d1->position == p1) d1 = d1->next;
        }
        if (p2 >= p1) {
            while (d2 != nullptr && d2->position == p2) d2 = d2->next;
        }
    }
    live_delimiter *list = range2->points;
    range2->points = nullptr;
    live_delimiter **pp = &range1->points;
    while (list != nullptr) {
        live_delimiter *q = list;
        list = list->next;
        while (*pp != nullptr &&
               !((*pp)->position < q->position || ((*pp)->position == q->position && q->live_mask != 0))) {
            pp = &(*pp)->next;
        }
        q->next = *pp;
        *pp = q;
        pp = &q->next;
    }
    assert(range1->var != nullptr);
    unsigned mask = 0, locked = 0;
    for (live_delimiter *d = range1->points; d != nullptr; d = d->next) {
        mask |= d->live_mask;
        locked |= d->locked;
        if (d->var_ref != nullptr) {
            assert(*d->var_ref != nullptr);
            *d->var_ref = range1->var;
        }
    }
    range1->mask = mask;
    range1->locked = locked;
    if (range1->points != nullptr) range1->start_position = range1->points->position;
    return ESSL_TRUE;
}

live_range *_essl_liveness_sort_live_ranges(live_range *ranges)
{
    for (live_range *r = ranges; r != nullptr; r = r->next) r->sort_weight_known = 0;
    return reinterpret_cast<live_range *>(
        _essl_list_sort(reinterpret_cast<generic_list *>(ranges), compare_sort_weight));
}

memerr _essl_liveness_fix_dead_definitions(mempool *pool, live_range *ranges, ptrset *var_refs)
{
    for (live_range *r = ranges; r != nullptr; r = r->next) {
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
            if (d->kind != LIVE_DEF || d->mask == 0) continue;
            if (var_refs != nullptr && !_essl_ptrset_has(var_refs, d->var_ref)) continue;
            unsigned dead = d->mask & ~(d->next != nullptr ? d->next->live_mask : 0u);
            if (dead == 0) continue;
            live_delimiter *cur = d;
            essl_bool inserted = ESSL_FALSE;
            while (cur->next != nullptr && cur->next->position == d->position) {
                live_delimiter *nn = cur->next->next;
                if (nn != nullptr && (nn->live_mask & dead) != 0) {
                    live_delimiter *s = _essl_liveness_new_delimiter(pool, nullptr, LIVE_STOP, d->position);
                    ESSL_CHECK(s);
                    s->mask = dead;
                    s->live_mask = dead | cur->next->live_mask;
                    s->next = cur->next;
                    cur->next = s;
                    inserted = ESSL_TRUE;
                    break;
                }
                cur = cur->next;
                cur->live_mask |= dead;
            }
            if (!inserted) {
                live_delimiter *s = _essl_liveness_new_delimiter(pool, nullptr, LIVE_STOP, d->position - 1);
                ESSL_CHECK(s);
                s->mask = dead;
                s->live_mask = dead | (cur->next != nullptr ? cur->next->live_mask : 0u);
                s->next = cur->next;
                cur->next = s;
            }
            r->mask |= dead;
        }
    }
    return MEM_OK;
}

namespace {
// Whether the points lie by falling position, each live mask is what a
// correction of the range computes from the points below it, and the range's
// mask and start are what it sets.
[[maybe_unused]] bool range_masks_hold(const live_range *r)
{
    unsigned union_mask = 0;
    for (const live_delimiter *d = r->points; d != nullptr; d = d->next) {
        const unsigned below = d->next != nullptr ? d->next->live_mask : 0u;
        if (d->next != nullptr && d->next->position > d->position) return false;
        const unsigned want = (d->kind == LIVE_USE || d->kind == LIVE_STOP) ? (d->mask | below) : (below & ~d->mask);
        if (d->live_mask != want) return false;
        union_mask |= d->live_mask;
    }
    return union_mask == r->mask && (r->points == nullptr || r->start_position == r->points->position);
}

// Puts the use of a phi source that an inserted cycle moved back at the bottom
// of its block and corrects the range; a use still at the bottom changes
// nothing, the range's masks already hold (checked in Debug). Returns the
// point of the use, or null when the range has none.
live_delimiter *keep_phi_use_at_bottom(liveness_context *ctx, live_range *r, phi_source *src, int bottom)
{
    for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
        if (d->var_ref != &src->source) continue;
        if (d->position != bottom) {
            d->position = bottom;
            for (const live_delimiter *x = r->points; x != nullptr; x = x->next) {
                ESSL_COUNT_WORK(thread_work.liveness_insertion_corrections);
            }
            ++ctx->n_range_edits;
            _essl_liveness_correct_live_range(r);
        } else {
            assert(range_masks_hold(r));
        }
        return d;
    }
    return nullptr;
}
}  // namespace

namespace {
// A phi source whose use sits at the bottom of its join block, with the block
// of its phi.
struct deferred_source {
    basic_block *phi_block;
    phi_source *src;
};

}  // namespace

struct liveness_deferral {
    mempool pool;
    essl_bool started;         // a cycle was inserted: the line exists
    essl_bool eager;           // positions do not suit the line: renumber at once
    essl_bool words_deferred;  // words of the blocks above an insertion are renumbered on request
    // The line of positions: one node per position, in position order, so that
    // a node's rank is its position. An inserted cycle puts ten new nodes at
    // its position, and a node thus keeps naming the same place of the program
    // while the positions above it grow. A parked range holds -(node + 1) for
    // each position, and gets the ranks back when used.
    order_tree line;
    int *pending;              // per block output index: cycles its words lag behind
    live_range **in_use;
    unsigned n_in_use;
    unsigned in_use_capacity;
    live_range **pinned;       // kept current throughout: the selected ranges, and ranges the line cannot hold
    unsigned n_pinned;
    unsigned pinned_capacity;
    // Ranges released since the last inserted cycle: they keep their positions,
    // which stay right until a cycle is inserted, and are parked then unless in
    // use again. A range used and released again and again between insertions
    // is thus not parked and unparked at every use.
    live_range **released;
    unsigned n_released;
    essl_bool (*selected_for)(live_range *range);
    // Phi-source slot -> its use point (or `ambiguous`), and per block output
    // index the phi sources whose join block it is.
    ptrdict slot_point;
    deferred_source **sources;
    unsigned *n_sources;
    unsigned n_ranges;  // ranges inserted so far
};

namespace {

// Stands in the slot map for a slot that more than one point names.
live_delimiter ambiguous_point;

[[maybe_unused]] int handle_position(const order_tree *l, int value) { return value < 0 ? _essl_order_tree_rank(l, -value - 1) : value; }

// Whether every position of r lies on the line.
bool fits_line(const order_tree *l, const live_range *r)
{
    if (r->start_position < 0 || r->start_position >= l->n) return false;
    for (const live_delimiter *d = r->points; d != nullptr; d = d->next) {
        if (d->position < 0 || d->position >= l->n) return false;
    }
    return true;
}

void unpark(liveness_deferral *df, live_range *r)
{
    if (!r->parked) return;
    r->start_position = _essl_order_tree_rank(&df->line, -r->start_position - 1);
    for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
        d->position = _essl_order_tree_rank(&df->line, -d->position - 1);
        ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
    }
    r->parked = 0;
}

void pin(liveness_deferral *df, live_range *r)
{
    if (r->deferred_pinned) return;
    unpark(df, r);
    if (r->deferred_listed) {
        for (unsigned i = 0; i < df->n_in_use; ++i) {
            if (df->in_use[i] == r) {
                df->in_use[i] = df->in_use[--df->n_in_use];
                break;
            }
        }
    }
    assert(df->n_pinned < df->pinned_capacity);
    r->deferred_pinned = 1;
    r->deferred_listed = 1;
    df->pinned[df->n_pinned++] = r;
}

void park(liveness_deferral *df, live_range *r)
{
    if (r->parked || r->deferred_pinned) return;
    if (!fits_line(&df->line, r)) {
        pin(df, r);
        return;
    }
    r->start_position = -_essl_order_tree_select(&df->line, r->start_position) - 1;
    for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
        d->position = -_essl_order_tree_select(&df->line, d->position) - 1;
        ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
    }
    r->parked = 1;
}

// Room for one more range in the lists of ranges in use and pinned.
memerr reserve_ranges(liveness_deferral *df, unsigned n)
{
    if (n > df->in_use_capacity) {
        unsigned cap = 2 * n + 16;
        live_range **a = static_cast<live_range **>(_essl_mempool_alloc(&df->pool, cap * sizeof(live_range *)));
        live_range **b = static_cast<live_range **>(_essl_mempool_alloc(&df->pool, cap * sizeof(live_range *)));
        live_range **c = static_cast<live_range **>(_essl_mempool_alloc(&df->pool, cap * sizeof(live_range *)));
        ESSL_CHECK(a);
        ESSL_CHECK(b);
        ESSL_CHECK(c);
        for (unsigned i = 0; i < df->n_in_use; ++i) a[i] = df->in_use[i];
        for (unsigned i = 0; i < df->n_pinned; ++i) b[i] = df->pinned[i];
        for (unsigned i = 0; i < df->n_released; ++i) c[i] = df->released[i];
        df->in_use = a;
        df->pinned = b;
        df->released = c;
        df->in_use_capacity = df->pinned_capacity = cap;
    }
    return MEM_OK;
}

// The words of a block in order (words may be linked across blocks).
instruction_word *block_word_after(basic_block *block, instruction_word *w)
{
    return w == block->latest_instruction_word ? nullptr : w->successor;
}

// Whether renumbering the words of the blocks above an inserted cycle can
// wait: then an insertion moves every word and instruction of those blocks by
// one cycle and none of the blocks below. So it is when the cycles fall from
// word to word through the blocks in output order, every instruction lies in
// its word's cycle, and each block's words end with its last word.
essl_bool words_can_wait(liveness_context *ctx)
{
    const word_cycle_ops *ops = ctx->word_ops;
    if (ops == nullptr) return ESSL_FALSE;
    control_flow_graph *cfg = ctx->cfg;
    bool any = false;
    int previous = 0;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *block = cfg->output_sequence[i];
        if ((block->earliest_instruction_word == nullptr) != (block->latest_instruction_word == nullptr)) {
            return ESSL_FALSE;
        }
        if (block->latest_instruction_word == nullptr) continue;
        if (static_cast<instruction_word *>(block->latest_instruction_word)->successor != nullptr) return ESSL_FALSE;
        instruction_word *last = nullptr;
        for (instruction_word *w = first_word(block); w != nullptr; w = block_word_after(block, w)) {
            if (any && w->cycle >= previous) return ESSL_FALSE;
            if (!ops->instructions_in_cycle(w)) return ESSL_FALSE;
            previous = w->cycle;
            any = true;
            last = w;
        }
        if (last != block->latest_instruction_word) return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

// Indexes the phi sources by join block, and the use point of each source
// slot.
memerr index_phi_sources(liveness_context *ctx, liveness_deferral *df)
{
    control_flow_graph *cfg = ctx->cfg;
    mempool *pool = &df->pool;
    df->n_sources = static_cast<unsigned *>(_essl_mempool_alloc(pool, (cfg->n_blocks + 1) * sizeof(unsigned)));
    df->sources = static_cast<deferred_source **>(_essl_mempool_alloc(pool, (cfg->n_blocks + 1) * sizeof(deferred_source *)));
    ESSL_CHECK(df->n_sources);
    ESSL_CHECK(df->sources);
    ESSL_CHECK(_essl_ptrdict_init(&df->slot_point, pool));
    ptrset slots;
    ESSL_CHECK(_essl_ptrset_init(&slots, pool));
    for (int pass = 0; pass < 2; ++pass) {
        for (unsigned i = 0; i < cfg->n_blocks; ++i) df->n_sources[i] = 0;
        for (unsigned i = 0; i < cfg->n_blocks; ++i) {
            basic_block *b = cfg->output_sequence[i];
            for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) {
                for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next) {
                    const unsigned j = (unsigned)src->join_block->output_visit_number;
                    if (pass == 1) {
                        df->sources[j][df->n_sources[j]] = {b, src};
                        ESSL_CHECK(_essl_ptrset_insert(&slots, &src->source));
                    }
                    ++df->n_sources[j];
                }
            }
        }
        if (pass == 0) {
            for (unsigned i = 0; i < cfg->n_blocks; ++i) {
                df->sources[i] = static_cast<deferred_source *>(
                    _essl_mempool_alloc(pool, (df->n_sources[i] + 1) * sizeof(deferred_source)));
                ESSL_CHECK(df->sources[i]);
            }
        }
    }
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
            if (d->var_ref == nullptr || !_essl_ptrset_has(&slots, d->var_ref)) continue;
            const bool seen = _essl_ptrdict_lookup(&df->slot_point, d->var_ref) != nullptr;
            ESSL_CHECK(_essl_ptrdict_insert(&df->slot_point, d->var_ref, seen ? &ambiguous_point : d));
        }
    }
    return MEM_OK;
}

// At the first inserted cycle: builds the line over the positions in use,
// parks the ranges not in use and indexes the phi sources. Positions the line
// cannot hold (below 0) leave the insertions eager.
memerr start_deferral(liveness_context *ctx, liveness_deferral *df)
{
    control_flow_graph *cfg = ctx->cfg;
    long long high = 10LL * cfg->entry_block->top_cycle + 9;
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        if (r->start_position < 0) df->eager = ESSL_TRUE;
        if (r->start_position > high) high = r->start_position;
        for (const live_delimiter *d = r->points; d != nullptr; d = d->next) {
            if (d->position < 0) df->eager = ESSL_TRUE;
            if (d->position > high) high = d->position;
        }
    }
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        if (cfg->output_sequence[i]->output_visit_number != (int)i) df->eager = ESSL_TRUE;
    }
    if (high > 4 * 10LL * MAX_INSTRUCTION_CYCLES) df->eager = ESSL_TRUE;
    if (df->eager) return MEM_OK;
    const int n = (int)high + 1;
    ESSL_CHECK(_essl_order_tree_reserve(&df->pool, &df->line, n + 10));
    _essl_order_tree_build(&df->line, n);
    df->words_deferred = words_can_wait(ctx);
    df->pending = static_cast<int *>(_essl_mempool_alloc(&df->pool, (cfg->n_blocks + 1) * sizeof(int)));
    ESSL_CHECK(df->pending);
    for (unsigned i = 0; i < cfg->n_blocks; ++i) df->pending[i] = 0;
    ESSL_CHECK(index_phi_sources(ctx, df));
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        if (!r->deferred_listed) park(df, r);
    }
    df->started = ESSL_TRUE;
    return MEM_OK;
}

void sync_words(liveness_context *ctx, liveness_deferral *df, basic_block *block)
{
    int &p = df->pending[block->output_visit_number];
    if (p == 0) return;
    for (instruction_word *w = first_word(block); w != nullptr; w = block_word_after(block, w)) {
        w->cycle = static_cast<short>(w->cycle + p);
        ctx->word_ops->move_instructions(w, p);
        ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
    }
    p = 0;
}

void shift_range(live_range *r, int position)
{
    if (r->start_position >= position) r->start_position += 10;
    for (live_delimiter *d = r->points; d != nullptr && d->position >= position; d = d->next) {
        d->position += 10;
        ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
    }
    ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
}

// The phi-source uses at the insertion block's bottom stay there: the
// inserted cycle lies above it. Should one have moved, it is put back and its
// range corrected, as an eager insertion does.
void correct_phi_source_use(liveness_context *ctx, liveness_deferral *df, basic_block *insertion_block,
                            phi_source *src)
{
    live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->var_to_range, src->source));
    if (r == nullptr) return;
    const live_delimiter *known = static_cast<const live_delimiter *>(_essl_ptrdict_lookup(&df->slot_point, &src->source));
    if (known == nullptr) return;  // no point names the slot
    const int bottom = _essl_liveness_block_bottom(insertion_block);
#ifdef NDEBUG
    if (known != &ambiguous_point && handle_position(&df->line, known->position) == bottom) return;
#endif
    _essl_liveness_use_range(ctx, r);
    [[maybe_unused]] const live_delimiter *d = keep_phi_use_at_bottom(ctx, r, src, bottom);
    assert(d == nullptr || known == &ambiguous_point || known == d);
}

// Parks the released ranges that are not in use again, before the line changes.
void park_released(liveness_deferral *df)
{
    for (unsigned i = 0; i < df->n_released; ++i) {
        live_range *r = df->released[i];
        if (!r->deferred_released) continue;
        r->deferred_released = 0;
        if (!r->deferred_listed) park(df, r);
    }
    df->n_released = 0;
}

memerr insert_deferred_cycle(liveness_context *ctx, liveness_deferral *df, int position, basic_block *insertion_block,
                             insert_cycle_callback insert_into_instructions)
{
    park_released(df);
    control_flow_graph *cfg = ctx->cfg;
    const int ib = insertion_block->output_visit_number;
    for (unsigned j = 0; j < cfg->n_blocks; ++j) {
        basic_block *b = cfg->output_sequence[j];
        if ((int)j <= ib) b->top_cycle += 1;
        if ((int)j < ib) b->bottom_cycle += 1;
        if (!df->words_deferred) {
            insert_into_instructions(b, position);
            for (instruction_word *w = first_word(b); w != nullptr; w = block_word_after(b, w)) {
                ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
            }
        } else if ((int)j < ib) {
            ++df->pending[j];
        } else if ((int)j == ib) {
            sync_words(ctx, df, b);
            insert_into_instructions(b, position);
            for (instruction_word *w = first_word(b); w != nullptr; w = block_word_after(b, w)) {
                ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
            }
        }
    }
    ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
    basic_block *entry = cfg->entry_block;
    const instruction_word *first = first_word(entry);
    int highest = entry->top_cycle;
    if (first != nullptr) highest = first->cycle + (df->words_deferred ? df->pending[entry->output_visit_number] : 0);
    if (highest > MAX_INSTRUCTION_CYCLES) {
        _essl_error(ctx->error_context, ERR_RESOURCES_EXHAUSTED, 0,
                    "Maximum number of compiler supported instructions (%d) exceeded.\n", MAX_INSTRUCTION_CYCLES);
        return MEM_ERROR;
    }
    order_tree *l = &df->line;
    if (position > l->n) {
        // Above every position held: nothing is renumbered by the line.
        ESSL_CHECK(_essl_order_tree_reserve(&df->pool, l, position + 10));
        while (l->n < position) _essl_order_tree_insert_at_rank(l, l->n);
    }
    ESSL_CHECK(_essl_order_tree_reserve(&df->pool, l, l->n + 10));
    for (int k = 0; k < 10; ++k) _essl_order_tree_insert_at_rank(l, position);
    for (unsigned i = 0; i < df->n_in_use; ++i) shift_range(df->in_use[i], position);
    for (unsigned i = 0; i < df->n_pinned; ++i) shift_range(df->pinned[i], position);
    if (ctx->select == nullptr) {
        ctx->n_selected = 0;
        df->selected_for = nullptr;
    } else if (df->selected_for != ctx->select) {
        // The selected ranges stay current; later ones join at insert_range.
        ctx->n_selected = 0;
        for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
            if (!ctx->select(r)) continue;
            pin(df, r);
            ESSL_CHECK(append_selected(ctx, r));
        }
        df->selected_for = ctx->select;
    }
    const deferred_source *s = df->sources[ib];
    const unsigned n = df->n_sources[ib];
    for (unsigned i = 0; i < insertion_block->n_successors; ++i) {
        basic_block *succ = insertion_block->successors[i];
        for (unsigned k = 0; k < n; ++k) {
            if (s[k].phi_block == succ) correct_phi_source_use(ctx, df, insertion_block, s[k].src);
        }
    }
    return MEM_OK;
}

memerr deferral_insert_range(liveness_context *ctx, live_range *range)
{
    liveness_deferral *df = ctx->deferral;
    ++df->n_ranges;
    ESSL_CHECK(reserve_ranges(df, df->n_ranges));
    if (df->eager) return MEM_OK;
    _essl_liveness_use_range(ctx, range);
    if (df->started && df->selected_for != nullptr && df->selected_for == ctx->select && ctx->select(range)) {
        // An insertion selects in list order, where the range now comes first.
        pin(df, range);
        ESSL_CHECK(append_selected(ctx, range));
        for (unsigned i = ctx->n_selected - 1; i > 0; --i) ctx->selected[i] = ctx->selected[i - 1];
        ctx->selected[0] = range;
    }
    return MEM_OK;
}

// A range taken out of the list is no longer renumbered: it keeps the
// positions it has now.
void deferral_remove_range(liveness_context *ctx, live_range *range)
{
    liveness_deferral *df = ctx->deferral;
    if (df->eager) return;
    unpark(df, range);
    for (unsigned i = 0; i < df->n_in_use; ++i) {
        if (df->in_use[i] == range) df->in_use[i--] = df->in_use[--df->n_in_use];
    }
    for (unsigned i = 0; i < df->n_pinned; ++i) {
        if (df->pinned[i] == range) df->pinned[i--] = df->pinned[--df->n_pinned];
    }
    for (unsigned i = 0; i < ctx->n_selected; ++i) {
        if (ctx->selected[i] == range) {
            for (unsigned k = i + 1; k < ctx->n_selected; ++k) ctx->selected[k - 1] = ctx->selected[k];
            --ctx->n_selected;
            break;
        }
    }
    range->deferred_listed = 0;
    range->deferred_pinned = 0;
    range->deferred_released = 0;
}

}  // namespace

memerr _essl_liveness_begin_deferred_positions(liveness_context *ctx)
{
    assert(ctx->batch == nullptr && ctx->deferral == nullptr);
    liveness_deferral *df = static_cast<liveness_deferral *>(_essl_mempool_alloc(ctx->pool, sizeof(liveness_deferral)));
    ESSL_CHECK(df);
    ESSL_CHECK(_essl_mempool_init(&df->pool, 0, _essl_mempool_get_tracker(ctx->pool)));
    _essl_order_tree_init(&df->line);
    unsigned n = 0;
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        r->parked = 0;
        r->deferred_listed = 0;
        r->deferred_pinned = 0;
        r->deferred_released = 0;
        ++n;
    }
    ctx->deferral = df;
    df->n_ranges = n;
    if (!reserve_ranges(df, n)) {
        _essl_liveness_end_deferred_positions(ctx);
        return MEM_ERROR;
    }
    return MEM_OK;
}

void _essl_liveness_use_range(liveness_context *ctx, live_range *range)
{
    liveness_deferral *df = ctx->deferral;
    if (df == nullptr || df->eager || range == nullptr) return;
    unpark(df, range);
    if (range->deferred_listed) return;
    assert(df->n_in_use < df->in_use_capacity);
    range->deferred_listed = 1;
    df->in_use[df->n_in_use++] = range;
}

void _essl_liveness_release_ranges(liveness_context *ctx)
{
    liveness_deferral *df = ctx->deferral;
    if (df == nullptr) return;
    for (unsigned i = 0; i < df->n_in_use; ++i) {
        live_range *r = df->in_use[i];
        r->deferred_listed = 0;
        if (df->started && !df->eager && !r->deferred_released) {
            // Parking now is what the next insertion does; the list holds
            // one entry per range but for ranges removed from it since.
            if (df->n_released == df->in_use_capacity) park_released(df);
            r->deferred_released = 1;
            df->released[df->n_released++] = r;
        }
    }
    df->n_in_use = 0;
}

void _essl_liveness_sync_block_words(liveness_context *ctx, basic_block *block)
{
    liveness_deferral *df = ctx->deferral;
    if (df == nullptr || !df->started || df->eager || !df->words_deferred) return;
    sync_words(ctx, df, block);
}

void _essl_liveness_end_deferred_positions(liveness_context *ctx)
{
    liveness_deferral *df = ctx->deferral;
    if (df == nullptr) return;
    if (df->started && !df->eager && df->words_deferred) {
        for (unsigned i = 0; i < ctx->cfg->n_blocks; ++i) sync_words(ctx, df, ctx->cfg->output_sequence[i]);
    }
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        unpark(df, r);
        r->deferred_listed = 0;
        r->deferred_pinned = 0;
        r->deferred_released = 0;
    }
    for (unsigned i = 0; i < df->n_released; ++i) df->released[i]->deferred_released = 0;
    for (unsigned i = 0; i < df->n_in_use; ++i) df->in_use[i]->deferred_listed = 0;
    for (unsigned i = 0; i < df->n_pinned; ++i) {
        df->pinned[i]->deferred_listed = 0;
        df->pinned[i]->deferred_pinned = 0;
    }
    ctx->deferral = nullptr;
    _essl_mempool_destroy(&df->pool);
}

memerr _essl_liveness_insert_cycle(liveness_context *ctx, int position, basic_block *insertion_block,
                                   insert_cycle_callback insert_into_instructions)
{
    assert(ctx->batch == nullptr);
    liveness_deferral *df = ctx->deferral;
    if (df != nullptr && !df->eager) {
        if (!df->started) ESSL_CHECK(start_deferral(ctx, df));
        if (!df->eager) return insert_deferred_cycle(ctx, df, position, insertion_block, insert_into_instructions);
    }
    control_flow_graph *cfg = ctx->cfg;
    int ib = insertion_block->output_visit_number;
    for (unsigned j = 0; j < cfg->n_blocks; ++j) {
        basic_block *b = cfg->output_sequence[j];
        if ((int)j <= ib) b->top_cycle += 1;
        if ((int)j < ib) b->bottom_cycle += 1;
        insert_into_instructions(b, position);
        for (instruction_word *w = first_word(b); w != nullptr; w = block_word_after(b, w)) {
            ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
        }
    }
    ESSL_COUNT_WORK(thread_work.liveness_insertion_work);
    const instruction_word *first = static_cast<const instruction_word *>(cfg->entry_block->earliest_instruction_word);
    int highest = first != nullptr ? first->cycle : cfg->entry_block->top_cycle;
    if (highest > MAX_INSTRUCTION_CYCLES) {
        _essl_error(ctx->error_context, ERR_RESOURCES_EXHAUSTED, 0,
                    "Maximum number of compiler supported instructions (%d) exceeded.\n", MAX_INSTRUCTION_CYCLES);
        return MEM_ERROR;
    }
    // The points of a range lie by falling position: the walk stops at the
    // first one below the inserted cycle.
    ctx->n_selected = 0;
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        shift_range(r, position);
        if (ctx->select != nullptr && ctx->select(r)) ESSL_CHECK(append_selected(ctx, r));
    }
    for (unsigned i = 0; i < insertion_block->n_successors; ++i) {
        for (phi_list *phi = insertion_block->successors[i]->phi_nodes; phi != nullptr; phi = phi->next) {
            for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next) {
                if (src->join_block != insertion_block) continue;
                live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->var_to_range, src->source));
                if (r == nullptr) continue;
                keep_phi_use_at_bottom(ctx, r, src, _essl_liveness_block_bottom(insertion_block));
            }
        }
    }
    return MEM_OK;
}

memerr _essl_liveness_begin_word_insertions(liveness_context *ctx, const word_cycle_ops *ops,
                                            essl_bool (*select)(live_range *range))
{
    assert(ctx->batch == nullptr);
    ctx->select = select;
    unsigned n = 0;
    int lowest = 0;
    if (!batchable(ctx, ops, &n, &lowest)) return MEM_OK;  // one insertion at a time
    control_flow_graph *cfg = ctx->cfg;
    liveness_batch *b = static_cast<liveness_batch *>(_essl_mempool_alloc(ctx->pool, sizeof(liveness_batch)));
    ESSL_CHECK(b);
    b->ops = ops;
    b->lowest = lowest;
    b->n_start = n;
    _essl_order_tree_init(&b->tree);
    ESSL_CHECK(_essl_order_tree_reserve(ctx->pool, &b->tree, (int)n));
    b->current = nullptr;
    b->n_current = 0;
    b->current_capacity = 0;
    b->shifted = nullptr;
    b->n_shifted = 0;
    b->shifted_capacity = 0;
    b->unordered = nullptr;
    b->n_unordered = 0;
    b->unordered_capacity = 0;
    ESSL_CHECK(_essl_ptrdict_init(&b->words, ctx->pool));
    b->by_cycle = static_cast<batch_word **>(_essl_mempool_alloc(ctx->pool, n * sizeof(batch_word *)));
    ESSL_CHECK(b->by_cycle);
    b->inserted = static_cast<unsigned *>(_essl_mempool_alloc(ctx->pool, (cfg->n_blocks + 1) * sizeof(unsigned)));
    ESSL_CHECK(b->inserted);
    int k = 0;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *block = cfg->output_sequence[i];
        for (instruction_word *w = first_word(block); w != nullptr; w = next_word(block, w)) {
            batch_word *bw = static_cast<batch_word *>(_essl_mempool_alloc(ctx->pool, sizeof(batch_word)));
            ESSL_CHECK(bw);
            bw->word = w;
            ESSL_CHECK(_essl_ptrdict_insert(&b->words, w, bw));
            b->by_cycle[w->cycle - lowest] = bw;
            bw->node = k++;
        }
    }
    _essl_order_tree_build(&b->tree, (int)n);
    ctx->n_selected = 0;
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        r->batch_current = 0;
        if (select != nullptr && select(r)) {
            ESSL_CHECK(append_selected(ctx, r));
            r->batch_current = 1;
        } else if (!points_in_words(r, lowest, n)) {
            ESSL_CHECK(append_range(ctx->pool, &b->unordered, &b->n_unordered, &b->unordered_capacity, r));
            r->batch_current = 1;
        }
    }
    ctx->batch = b;
    return MEM_OK;
}

memerr _essl_liveness_insert_word_cycle(liveness_context *ctx, instruction_word *word, essl_bool before,
                                        instruction_word *new_word, basic_block *block,
                                        insert_cycle_callback insert_into_instructions)
{
    liveness_batch *b = ctx->batch;
    if (b == nullptr) {
        return _essl_liveness_insert_cycle(ctx, 10 * word->cycle + (before ? 9 : 1), block, insert_into_instructions);
    }
    // The current ranges that can be parked are, before the tree changes; the
    // others are shifted below.
    unsigned kept = 0;
    for (unsigned i = 0; i < b->n_shifted; ++i) {
        if (!park(b, b->shifted[i])) b->shifted[kept++] = b->shifted[i];
    }
    b->n_shifted = kept;
    batch_word *anchor = batch_word_of(b, word);
    const int position = 10 * batch_cycle(b, anchor) + (before ? 9 : 1);
    batch_word *n = static_cast<batch_word *>(_essl_mempool_alloc(ctx->pool, sizeof(batch_word)));
    ESSL_CHECK(n);
    n->word = new_word;
    ESSL_CHECK(_essl_order_tree_reserve(ctx->pool, &b->tree, b->tree.n + 1));
    ESSL_CHECK(_essl_ptrdict_insert(&b->words, new_word, n));
    const int rank = _essl_order_tree_rank(&b->tree, anchor->node) + (before ? 0 : 1);
    n->node = _essl_order_tree_insert_at_rank(&b->tree, rank);
    if (before) {
        if (anchor->moved_top == nullptr) anchor->moved_top = n;
    } else {
        if (anchor->moved_bottom == nullptr) anchor->moved_bottom = n;
    }
    ++b->inserted[block->output_visit_number];
    // The new word is not linked yet: an insertion before the entry block's
    // first word leaves that word's cycle as it was.
    const int highest = batch_cycle(b, batch_word_of(b, first_word(ctx->cfg->entry_block)));
    if (highest > MAX_INSTRUCTION_CYCLES) {
        _essl_error(ctx->error_context, ERR_RESOURCES_EXHAUSTED, 0,
                    "Maximum number of compiler supported instructions (%d) exceeded.\n", MAX_INSTRUCTION_CYCLES);
        return MEM_ERROR;
    }
    for (unsigned i = 0; i < ctx->n_selected; ++i) shift_current_range(ctx->selected[i], position);
    for (unsigned i = 0; i < b->n_shifted; ++i) shift_current_range(b->shifted[i], position);
    for (unsigned i = 0; i < b->n_unordered; ++i) shift_current_range(b->unordered[i], position);
    return MEM_OK;
}

void _essl_liveness_end_word_insertions(liveness_context *ctx)
{
    liveness_batch *b = ctx->batch;
    if (b == nullptr) return;
    for (unsigned i = 0; i < b->n_current; ++i) {
        live_range *r = b->current[i];
        if (!r->batch_parked) continue;
        r->start_position = unpark_position(b, r->start_position);
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) d->position = unpark_position(b, d->position);
        r->batch_parked = 0;
    }
    control_flow_graph *cfg = ctx->cfg;
    int left = b->tree.n;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *block = cfg->output_sequence[i];
        for (instruction_word *w = first_word(block); w != nullptr; w = next_word(block, w)) {
            assert(left > 0);
            const int cycle = b->lowest + (int)--left;
            if (cycle != w->cycle) b->ops->move_instructions(w, cycle - w->cycle);
            w->cycle = static_cast<short>(cycle);
        }
    }
    assert(left == 0);
    unsigned later = 0;
    for (unsigned j = cfg->n_blocks; j-- > 0;) {
        basic_block *block = cfg->output_sequence[j];
        block->bottom_cycle += (int)later;
        later += b->inserted[j];
        block->top_cycle += (int)later;
    }
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        if (r->batch_current) {
            r->batch_current = 0;
            continue;
        }
        r->start_position = 10 * holder(b, r->start_position)->word->cycle + r->start_position % 10;
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
            d->position = 10 * holder(b, d->position)->word->cycle + d->position % 10;
        }
    }
    ctx->batch = nullptr;
}

int _essl_liveness_word_cycle(const liveness_context *ctx, const instruction_word *w)
{
    if (ctx->batch == nullptr) return w->cycle;
    return batch_cycle(ctx->batch, batch_word_of(ctx->batch, w));
}

int _essl_liveness_position(const liveness_context *ctx, const live_range *range, int position)
{
    if (ctx->batch == nullptr) return position;
    if (range->batch_parked) return unpark_position(ctx->batch, position);
    if (range->batch_current) return position;
    return current_position(ctx->batch, position);
}

memerr _essl_liveness_make_range_current(liveness_context *ctx, live_range *range)
{
    if (ctx->deferral != nullptr) _essl_liveness_use_range(ctx, range);
    liveness_batch *b = ctx->batch;
    if (b != nullptr && range->batch_parked) return unpark(ctx, b, range);
    if (b == nullptr || range->batch_current) return MEM_OK;
    range->start_position = current_position(b, range->start_position);
    for (live_delimiter *d = range->points; d != nullptr; d = d->next) d->position = current_position(b, d->position);
    return append_current(ctx, b, range);
}

void _essl_liveness_correct_live_range(live_range *range)
{
    // The sort is stable: a list already in order stays as it is, so only a
    // list out of order is sorted.
    bool ordered = true;
    for (const live_delimiter *d = range->points; d != nullptr && d->next != nullptr && ordered; d = d->next) {
        ordered = d->next->position <= d->position;
    }
    if (!ordered) {
        range->points = reinterpret_cast<live_delimiter *>(
            _essl_list_sort(reinterpret_cast<generic_list *>(range->points), compare_position_descending));
    }
    // Recompute from the end of the program upwards.
    live_delimiter *rev = reinterpret_cast<live_delimiter *>(
        _essl_list_reverse(reinterpret_cast<generic_list *>(range->points)));
    unsigned below = 0, mask = 0;
    for (live_delimiter *d = rev; d != nullptr; d = d->next) {
        assert(d->kind >= LIVE_DEF && d->kind <= LIVE_RESTART);
        if (d->kind == LIVE_USE || d->kind == LIVE_STOP) {
            d->live_mask = d->mask | below;
        } else {
            d->live_mask = below & ~d->mask;
        }
        below = d->live_mask;
        mask |= d->live_mask;
    }
    range->points = reinterpret_cast<live_delimiter *>(_essl_list_reverse(reinterpret_cast<generic_list *>(rev)));
    range->mask = mask;
    if (range->points != nullptr) range->start_position = range->points->position;
}

memerr _essl_liveness_mark_fixed_ranges(liveness_context *ctx)
{
    ptrset refs;
    ESSL_CHECK(_essl_ptrset_init(&refs, ctx->pool));
    control_flow_graph *cfg = ctx->cfg;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        for (preallocated_var *pv = b->preallocated_defs; pv != nullptr; pv = pv->next) {
            ESSL_CHECK(_essl_ptrset_insert(&refs, &pv->var));
        }
        for (preallocated_var *pv = b->preallocated_uses; pv != nullptr; pv = pv->next) {
            ESSL_CHECK(_essl_ptrset_insert(&refs, &pv->var));
        }
    }
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
            if (d->var_ref != nullptr && _essl_ptrset_has(&refs, d->var_ref)) {
                r->fixed = 1;
                break;
            }
        }
    }
    return MEM_OK;
}

live_delimiter *_essl_liveness_find_preceding_liveness(live_range *range, int position, int mask)
{
    live_delimiter *found = nullptr;
    for (live_delimiter *d = range->points; d != nullptr && d->position > position; d = d->next) {
        if ((int)d->live_mask != mask) found = d;
    }
    return found;
}

void _essl_liveness_assert_identical(liveness_context *ctx1, liveness_context *ctx2)
{
    assert(contexts_identical(ctx1, ctx2));
    (void)ctx1;
    (void)ctx2;
}

}  // namespace essl
