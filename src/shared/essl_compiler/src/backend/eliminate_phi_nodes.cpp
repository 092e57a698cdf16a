// Phi elimination on live ranges, with moves where a source and its phi overlap.
#include "backend/eliminate_phi_nodes.h"
#include "common/work_counters.h"

#include <algorithm>
#include <climits>

#include "backend/range_merge.h"
#include "common/essl_list.h"

namespace essl {

namespace {

// Ranges that phi elimination keeps indexed from phi to phi: one per component
// of a few values carried through a run of loops, each of at least
// CHAIN_MIN_POINTS points.
constexpr unsigned N_CHAINS = 16;
constexpr unsigned long CHAIN_MIN_POINTS = 64;

// A phi that named a value among its sources when the users were indexed.
struct phi_user {
    phi_user *next;
    phi_list *pl;
};

struct phi_elim_context {
    mempool *pool;
    liveness_context *liv;
    insert_move_callback insert_move;
    void *callback_ctx;
    ptrdict phi_to_node;
    ptrdict var_ref_to_phi;
    ptrdict range_replace;
    // Value -> its phi users (phi_user list, in block and phi order), so that
    // finding a phi's users does not walk every phi of the function.
    ptrdict users;
    // Move targets made since the users were indexed, while the index is in
    // use (else null): the index knows nothing about them.
    ptrset *new_values;
    // Scratch memory of the merging phase, and the merger of the phi ranges.
    mempool *tmp;
    range_merger *merger;
    // While merging: an index of the range that sources were last split from,
    // so that a split looks only at the points near its move.
    range_merger *splitter;
    // While merging: indexes of the largest ranges merged into lately, kept
    // from phi to phi, so that a chain of phis each taking the one before as a
    // source (a run of loops carrying values) does not walk the grown ranges at
    // every phi. Any split drops them.
    range_merger *chains[N_CHAINS];
    // Ranges some of whose points may still name an earlier variable: a range
    // appended by the chain index keeps the names of its points until they are
    // read, which only splits and the end of the merging do.
    ptrset *unnamed;
    // The phi-source slots that some point names, found when the merging starts
    // (a split moves such a point and renames its slot; no point takes a slot).
    ptrset *point_slots;
    // Ranges whose live masks and mask are exactly what a correction of the
    // range computes (exact_range, by range); valid in generation `generation`,
    // which an inserted cycle ends.
    ptrdict exact;
    unsigned generation;
    // Set when a move went into a word of its own: the positions above it moved.
    essl_bool cycle_inserted;
    // Scratch list of the points a split walks past.
    live_delimiter **walked;
    unsigned walked_capacity;
};

// Per exact range: how many of its points are live in each component, so that
// its mask follows a change of a few points.
struct exact_range {
    unsigned generation;
    unsigned live_count[4];
};

essl_bool is_predecessor(const basic_block *p, const basic_block *b)
{
    for (const predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
        if (l->block == p) return ESSL_TRUE;
    }
    return ESSL_FALSE;
}

// Where the join block reads its branch condition: the moves for a phi go
// between the block's bottom and this position.
int source_position(liveness_context *ctx, basic_block *join)
{
    int subcycle = 4 * join->bottom_cycle + (ctx->desc != nullptr ? ctx->desc->branch_condition_subcycle : 0);
    return 2 * ((5 * subcycle) / 4 + 1);
}

essl_bool covers(liveness_context *liv, const live_range *r, int bottom, int top)
{
    for (const live_delimiter *d = r->points; d != nullptr && d->next != nullptr; d = d->next) {
        ESSL_COUNT_WORK(liv->n_phi_visits);
        const live_delimiter *e = d->next;
        if (e->live_mask != 0 && e->position < top && d->position > bottom) return ESSL_TRUE;
    }
    return ESSL_FALSE;
}

essl_bool covers_source(phi_elim_context *ctx, const live_range *r, const phi_source *s)
{
    return covers(ctx->liv, r, _essl_liveness_block_bottom(s->join_block), source_position(ctx->liv, s->join_block));
}

[[maybe_unused]] essl_bool check_range(const live_range *r)
{
    for (const live_delimiter *d = r->points; d != nullptr; d = d->next) {
        unsigned below = d->next != nullptr ? d->next->live_mask : 0u;
        if (d->next != nullptr && d->next->position > d->position) return ESSL_FALSE;
        if (d->kind == LIVE_DEF && d->live_mask != (below & ~d->mask)) return ESSL_FALSE;
        if (d->kind == LIVE_USE && d->live_mask != (below | d->mask)) return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

// Whether every point's live mask is what _essl_liveness_correct_live_range
// computes from the points below it, and the range's mask their union.
[[maybe_unused]] essl_bool masks_exact(const live_range *r)
{
    unsigned union_mask = 0;
    for (const live_delimiter *d = r->points; d != nullptr; d = d->next) {
        unsigned below = d->next != nullptr ? d->next->live_mask : 0u;
        if (d->next != nullptr && d->next->position > d->position) return ESSL_FALSE;
        unsigned want = (d->kind == LIVE_USE || d->kind == LIVE_STOP) ? (d->mask | below) : (below & ~d->mask);
        if (d->live_mask != want) return ESSL_FALSE;
        union_mask |= d->live_mask;
    }
    return union_mask == r->mask ? ESSL_TRUE : ESSL_FALSE;
}

live_range *current_range(phi_elim_context *ctx, node *var)
{
    live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->liv->var_to_range, var));
    while (r != nullptr) {
        live_range *next = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->range_replace, r));
        if (next == nullptr) break;
        assert(r->points == nullptr);
        r = next;
    }
    // Its positions are read from here on, until the ranges are released.
    _essl_liveness_use_range(ctx->liv, r);
    return r;
}

// One source per predecessor. The predecessors are counted on the list, which
// the dominance information rebuilds; the block's predecessor_count may be
// left stale by the passes that rewire the graph before it.
[[maybe_unused]] essl_bool phi_node_complete(node *phi)
{
    basic_block *b = phi->expr.u.phi.block;
    int n = 0;
    for (phi_source *s = phi->expr.u.phi.sources; s != nullptr; s = s->next) {
        if (!is_predecessor(s->join_block, b)) return ESSL_FALSE;
        ++n;
    }
    int n_predecessors = 0;
    for (const predecessor_list *l = b->predecessors; l != nullptr; l = l->next) ++n_predecessors;
    return n == n_predecessors ? ESSL_TRUE : ESSL_FALSE;
}

node *new_move_target(phi_elim_context *ctx, node *source)
{
    node *t = _essl_new_unary_expression(ctx->pool, EXPR_OP_IDENTITY, source);
    ESSL_CHECK(t);
    _essl_ensure_compatible_node(t, source);
    ESSL_CHECK(_essl_create_extra_info(ctx->pool, t));
    if (ctx->new_values != nullptr) ESSL_CHECK(_essl_ptrset_insert(ctx->new_values, t));
    return t;
}

void count_live(exact_range *e, unsigned live_mask, int sign)
{
    for (unsigned c = 0; c < 4; ++c) {
        if ((live_mask >> c) & 1u) e->live_count[c] += (unsigned)sign;
    }
}

// The exactness record of r, null when r is not known to be exact.
exact_range *exact_record(phi_elim_context *ctx, live_range *r)
{
    exact_range *e = static_cast<exact_range *>(_essl_ptrdict_lookup(&ctx->exact, r));
    return e != nullptr && e->generation == ctx->generation ? e : nullptr;
}

// Corrects the whole range and records it as exact.
memerr correct_whole_range(phi_elim_context *ctx, live_range *r)
{
    _essl_liveness_correct_live_range(r);
    exact_range *e = static_cast<exact_range *>(_essl_ptrdict_lookup(&ctx->exact, r));
    if (e == nullptr) {
        e = static_cast<exact_range *>(_essl_mempool_alloc(ctx->tmp, sizeof(exact_range)));
        ESSL_CHECK(e);
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->exact, r, e));
    }
    e->generation = ctx->generation;
    for (unsigned c = 0; c < 4; ++c) e->live_count[c] = 0;
    for (const live_delimiter *d = r->points; d != nullptr; d = d->next) {
        ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
        count_live(e, d->live_mask, 1);
    }
    return MEM_OK;
}

// A range that something other than a split changed (a merge into it).
void forget_exact(phi_elim_context *ctx, live_range *r)
{
    exact_range *e = static_cast<exact_range *>(_essl_ptrdict_lookup(&ctx->exact, r));
    if (e != nullptr) e->generation = ctx->generation - 1;
    if (ctx->splitter != nullptr && _essl_range_merger_indexes(ctx->splitter, r)) _essl_range_merger_invalidate(ctx->splitter);
}

memerr push_walked(phi_elim_context *ctx, unsigned n, live_delimiter *d)
{
    if (n == ctx->walked_capacity) {
        unsigned cap = ctx->walked_capacity != 0 ? 2 * ctx->walked_capacity : 32;
        live_delimiter **a = static_cast<live_delimiter **>(_essl_mempool_alloc(ctx->tmp, cap * sizeof(live_delimiter *)));
        ESSL_CHECK(a);
        for (unsigned i = 0; i < n; ++i) a[i] = ctx->walked[i];
        ctx->walked = a;
        ctx->walked_capacity = cap;
    }
    ctx->walked[n] = d;
    return MEM_OK;
}

// The chain index of r, null when none indexes it.
range_merger *chain_of(phi_elim_context *ctx, const live_range *r)
{
    for (unsigned i = 0; i < N_CHAINS; ++i) {
        if (ctx->chains[i] != nullptr && _essl_range_merger_indexes(ctx->chains[i], r)) return ctx->chains[i];
    }
    return nullptr;
}

// Names every point of the ranges appended by the chain index after its range's
// variable, as each merge would have done at once. With a block (a move about
// to go there), a range that a chain index still indexes gets only its points
// in that block named, which are all that the move's insertion reads (the
// words of the block and the phi sources it ends in): the rest keep their
// names until a later call, when the index no longer serves the range or the
// merging ends.
memerr name_points(phi_elim_context *ctx, const basic_block *block = nullptr)
{
    if (ctx->unnamed == nullptr || _essl_ptrset_size(ctx->unnamed) == 0) return MEM_OK;
    live_range *kept[N_CHAINS];
    unsigned n_kept = 0;
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, ctx->unnamed);
    for (live_range *r = static_cast<live_range *>(_essl_ptrset_next(&it)); r != nullptr;
         r = static_cast<live_range *>(_essl_ptrset_next(&it))) {
        range_merger *chain =
            block != nullptr && r->points != nullptr && n_kept < N_CHAINS ? chain_of(ctx, r) : nullptr;
        live_delimiter *d = r->points;
        int bottom = INT_MIN;
        if (chain != nullptr) {
            const int top = _essl_liveness_block_top(block);
            bottom = _essl_liveness_block_bottom(block);
            live_delimiter *above = _essl_range_merger_last_above(chain, top);
            if (above != nullptr) d = above->next;
            kept[n_kept++] = r;
        }
        for (; d != nullptr && d->position >= bottom; d = d->next) {
            ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
            if (d->var_ref != nullptr) {
                assert(*d->var_ref != nullptr);
                *d->var_ref = r->var;
            }
        }
    }
    ESSL_CHECK(_essl_ptrset_clear(ctx->unnamed));
    for (unsigned i = 0; i < n_kept; ++i) ESSL_CHECK(_essl_ptrset_insert(ctx->unnamed, kept[i]));
    return MEM_OK;
}

// The split of split_liveness that keeps all but one phi-source use, on an
// indexed range: the walk starts at the last point at or above the move's
// read, and when the range is exact, only the points between the move and
// the phi-source use get their live masks recomputed. The result is the same
// as the walk from the first point and the correction of the whole range.
// Returns the new range's points (null when out of memory).
live_delimiter *split_near_move(phi_elim_context *ctx, live_range *s, live_delimiter *use, live_delimiter *def,
                                node *target, int r, int w, node **phi_use_slot)
{
    range_merger *ix = ctx->splitter;
    live_delimiter *d = _essl_range_merger_last_above(ix, r - 1);
    assert(d != nullptr);
    if (d == nullptr) d = s->points;
    while (d->next != nullptr && d->next->position >= r) {
        ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
        d = d->next;
    }
    assert(d->next != nullptr && d->next->position < w);
    assert(d->next->live_mask != 0);
    (void)w;
    if (d->next == nullptr) return nullptr;
    unsigned m = d->next->live_mask;
    use->mask = use->live_mask = m;
    def->mask = m;
    def->live_mask = 0;
    use->next = d->next;
    d->next = use;
    _essl_range_merger_linked(ix, use);
    // The points between the new use and the phi-source use, in list order.
    unsigned n = 0;
    live_delimiter *prev = use;
    live_delimiter **delimp = &use->next;
    while (*delimp != nullptr && (*delimp)->var_ref != phi_use_slot) {
        ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
        ESSL_CHECK(push_walked(ctx, n++, *delimp));
        prev = *delimp;
        delimp = &(*delimp)->next;
    }
    assert(*delimp != nullptr && (*delimp)->kind == LIVE_USE);
    if (*delimp == nullptr) return nullptr;
    live_delimiter *phi_use = *delimp;
    *delimp = phi_use->next;
    phi_use->next = nullptr;
    if (_essl_range_merger_indexes(ix, s)) _essl_range_merger_unlinked(ix, phi_use, prev);
    *phi_use_slot = target;
    def->next = phi_use;
    exact_range *e = exact_record(ctx, s);
    if (e == nullptr) {
        ESSL_CHECK(correct_whole_range(ctx, s));
    } else {
        // Below the phi-source use nothing changes; above the new use neither,
        // as the use is live in all that was live there.
        count_live(e, phi_use->live_mask, -1);
        count_live(e, m, 1);
        unsigned below = *delimp != nullptr ? (*delimp)->live_mask : 0u;
        for (unsigned i = n; i-- > 0;) {
            live_delimiter *x = ctx->walked[i];
            ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
            unsigned live = (x->kind == LIVE_USE || x->kind == LIVE_STOP) ? (x->mask | below) : (below & ~x->mask);
            count_live(e, x->live_mask, -1);
            count_live(e, live, 1);
            x->live_mask = live;
            below = live;
        }
        assert((use->mask | below) == m);
        unsigned mask = 0;
        for (unsigned c = 0; c < 4; ++c) {
            if (e->live_count[c] != 0) mask |= 1u << c;
        }
        s->mask = mask;
        assert(masks_exact(s));
    }
    return def;
}

// Splits range s at a move reading at r and writing at w; returns the range of
// the move's result.
live_range *split_liveness(phi_elim_context *ctx, live_range *s, int r, int w, node **src_ref, node **dst_ref,
                           liveness_split_mode mode, basic_block *b, node **phi_use_slot)
{
    assert(*dst_ref);
    assert(r > w);
    assert(r < s->points->position);
    node *target = *dst_ref;
    live_delimiter *use = _essl_liveness_new_delimiter(ctx->pool, src_ref, LIVE_USE, r);
    ESSL_CHECK(use);
    live_delimiter *def = _essl_liveness_new_delimiter(ctx->pool, dst_ref, LIVE_DEF, w);
    ESSL_CHECK(def);
    if (mode == LIVENESS_SPLIT_KEEP_ALL_EXCEPT_PHI_USE && ctx->splitter != nullptr) {
        essl_bool usable = ESSL_FALSE;
        ESSL_CHECK(_essl_range_merger_index(ctx->splitter, s, &usable));
        if (usable) {
            live_delimiter *new_points = split_near_move(ctx, s, use, def, target, r, w, phi_use_slot);
            ESSL_CHECK(new_points);
            live_range *nr = _essl_liveness_new_live_range(ctx->pool, target, new_points);
            ESSL_CHECK(nr);
            _essl_liveness_correct_live_range(nr);
            return nr;
        }
    }
    const int top = _essl_liveness_block_top(b);
    live_delimiter *above_head = nullptr, *last_above = nullptr;
    live_delimiter **top_delimp = &s->points;
    live_delimiter *d = s->points;
    if (mode == LIVENESS_SPLIT_KEEP_TO_START) {
        while (d != nullptr && d->position > top) {
            ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
            if (d->var_ref != nullptr) *d->var_ref = target;
            last_above = d;
            d = d->next;
        }
        if (last_above != nullptr) {
            above_head = s->points;
            top_delimp = &last_above->next;
        }
        d = *top_delimp;
    }
    while (d->next != nullptr && d->next->position >= r) {
        ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
        d = d->next;
    }
    assert(d->next != nullptr && d->next->position < w);
    assert(d->next->live_mask != 0);
    if (d->next == nullptr) return nullptr;
    unsigned m = d->next->live_mask;
    use->mask = use->live_mask = m;
    def->mask = m;
    def->live_mask = 0;
    live_delimiter *new_points;
    if (mode == LIVENESS_SPLIT_KEEP_TO_START) {
        assert((*top_delimp)->position == ((b->top_cycle) * 10 + 9));
        live_delimiter *after = d->next;
        d->next = use;
        use->next = nullptr;
        s->points = *top_delimp;
        def->next = after;
        for (live_delimiter *x = after; x != nullptr; x = x->next) {
            if (x->var_ref != nullptr) *x->var_ref = target;
        }
        if (above_head != nullptr) {
            last_above->next = def;
            new_points = above_head;
        } else {
            new_points = def;
        }
    } else {
        use->next = d->next;
        d->next = use;
        live_delimiter **delimp = &use->next;
        while (*delimp != nullptr && (*delimp)->var_ref != phi_use_slot) {
            ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
            delimp = &(*delimp)->next;
        }
        assert(*delimp != nullptr && (*delimp)->kind == LIVE_USE);
        if (*delimp == nullptr) return nullptr;
        live_delimiter *phi_use = *delimp;
        *delimp = phi_use->next;
        phi_use->next = nullptr;
        *phi_use_slot = target;
        def->next = phi_use;
        new_points = def;
    }
    live_range *nr = _essl_liveness_new_live_range(ctx->pool, target, new_points);
    ESSL_CHECK(nr);
    if (ctx->tmp != nullptr) {
        if (ctx->splitter != nullptr && _essl_range_merger_indexes(ctx->splitter, s)) _essl_range_merger_invalidate(ctx->splitter);
        ESSL_CHECK(correct_whole_range(ctx, s));
    } else {
        for (const live_delimiter *x = s->points; x != nullptr; x = x->next) ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
        _essl_liveness_correct_live_range(s);
    }
    _essl_liveness_correct_live_range(nr);
    return nr;
}

live_range *split_range(phi_elim_context *ctx, live_range *s, int earliest, int latest, basic_block *b,
                        liveness_split_mode mode, node **phi_use_slot, essl_bool backward)
{
    if (earliest > _essl_liveness_block_top(b)) earliest = _essl_liveness_block_top(b);
    if (latest < _essl_liveness_block_bottom(b)) latest = _essl_liveness_block_bottom(b);
    assert((mode == LIVENESS_SPLIT_KEEP_ALL_EXCEPT_PHI_USE && backward) ||
           (mode == LIVENESS_SPLIT_KEEP_TO_START && !backward));
    node *target = new_move_target(ctx, s->var);
    ESSL_CHECK(target);
    int r = 0, w = 0;
    node **src_ref = nullptr, **dst_ref = nullptr;
    basic_block *entry = ctx->liv->cfg->output_sequence[0];
    const int entry_top = _essl_liveness_block_top(entry);
    const unsigned long long edits = ctx->liv->n_range_edits;
    _essl_liveness_sync_block_words(ctx->liv, b);
    ESSL_CHECK(ctx->insert_move(ctx->callback_ctx, s->var, target, earliest, latest, b, backward, &r, &w, &src_ref,
                                &dst_ref));
    if (_essl_liveness_block_top(entry) != entry_top) {
        // A word of its own: positions moved. The masks still hold unless the
        // insertion changed ranges (a phi-source use moved back to its
        // block's bottom, a use added).
        ctx->cycle_inserted = ESSL_TRUE;
        if (ctx->liv->n_range_edits != edits) ++ctx->generation;
        if (ctx->splitter != nullptr) _essl_range_merger_invalidate(ctx->splitter);
    }
    assert(check_range(s));
    live_range *nr = split_liveness(ctx, s, r, w, src_ref, dst_ref, mode, b, phi_use_slot);
    ESSL_CHECK(nr);
    assert(check_range(s) && check_range(nr));
    return nr;
}

// _essl_liveness_find_preceding_liveness(r, position, mask) as far as a split
// in the block whose top point is top needs it: the same point when that lies
// at or below top; when it lies above, some point above top (with need_above;
// else null). An index of r (ix, when it can index r) lets the walk start at
// the last point above top.
memerr preceding_liveness(phi_elim_context *ctx, range_merger *ix, live_range *r, int position, int top, int mask,
                          essl_bool need_above, live_delimiter **out)
{
    *out = nullptr;
    essl_bool usable = ESSL_FALSE;
    if (ix != nullptr && top > position) ESSL_CHECK(_essl_range_merger_index(ix, r, &usable));
    if (!usable) {
        for (const live_delimiter *d = r->points; d != nullptr && d->position > position; d = d->next) {
            ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
        }
        *out = _essl_liveness_find_preceding_liveness(r, position, mask);
        return MEM_OK;
    }
    live_delimiter *e = _essl_range_merger_last_above(ix, top);
    live_delimiter *found = nullptr;
    for (live_delimiter *d = e != nullptr ? e : r->points; d != nullptr && d->position > position; d = d->next) {
        ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
        if ((int)d->live_mask != mask) found = d;
    }
    if (found == nullptr && e != nullptr && need_above) {
        // Any point above e will do; the first one mostly is one.
        for (live_delimiter *d = r->points; d != e && found == nullptr; d = d->next) {
            ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
            if ((int)d->live_mask != mask) found = d;
        }
    }
    *out = found;
    return MEM_OK;
}

live_range *split_source(phi_elim_context *ctx, live_range *phi_range, phi_source *src)
{
    // The move's insertion reads the variables of the points in the join block,
    // and the split renames them.
    ESSL_CHECK(name_points(ctx, src->join_block));
    ctx->cycle_inserted = ESSL_FALSE;
    live_range *s = current_range(ctx, src->source);
    int p = _essl_liveness_block_bottom(src->join_block);
    const int top = _essl_liveness_block_top(src->join_block);
    unsigned full = (1u << _essl_get_type_vec_size(src->source->hdr.type)) - 1u;
    live_delimiter *phi_end = nullptr, *source_begin = nullptr;
    // Positions above the join block's top are cut to it by split_range.
    ESSL_CHECK(preceding_liveness(ctx, ctx->tmp != nullptr ? ctx->merger : nullptr, phi_range, p, top, 0, ESSL_FALSE,
                                  &phi_end));
    ESSL_CHECK(preceding_liveness(ctx, ctx->splitter, s, p, top, (int)full, ESSL_TRUE, &source_begin));
    if (source_begin == nullptr) return nullptr;
    int earliest = source_begin->position;
    if (phi_end != nullptr && phi_end->position < earliest) earliest = phi_end->position;
    live_range *nr = split_range(ctx, s, earliest, p, src->join_block, LIVENESS_SPLIT_KEEP_ALL_EXCEPT_PHI_USE,
                                 &src->source, ESSL_TRUE);
    // The split changed the points of s alone, unless its move went into a
    // word of its own (which moved positions): the chain indexes of other
    // ranges still hold.
    for (unsigned i = 0; i < N_CHAINS; ++i) {
        if (ctx->chains[i] != nullptr && (ctx->cycle_inserted || _essl_range_merger_indexes(ctx->chains[i], s)))
            _essl_range_merger_invalidate(ctx->chains[i]);
    }
    return nr;
}

struct phi_web_entry {
    phi_web_entry *next;
    node *phi;
};

essl_bool names_source(const phi_list *pl, const node *value)
{
    for (const phi_source *s = pl->phi_node->expr.u.phi.sources; s != nullptr; s = s->next) {
        if (s->source == value) return ESSL_TRUE;
    }
    return ESSL_FALSE;
}

// Adds a phi to the web once, queueing it for its own visit.
memerr add_to_web(mempool *tmp, ptrset *web, phi_web_entry ***tail, node *phi)
{
    if (_essl_ptrset_has(web, phi)) return MEM_OK;
    ESSL_CHECK(_essl_ptrset_insert(web, phi));
    phi_web_entry *e = LIST_NEW(tmp, phi_web_entry);
    ESSL_CHECK(e);
    e->phi = phi;
    **tail = e;
    *tail = &e->next;
    return MEM_OK;
}

// Whether the phi's own range covers a source of a phi connected to it. The
// web is walked through a queue: a set that grows while it is iterated may
// skip the members added on the way.
memerr phi_needs_split(phi_elim_context *ctx, mempool *tmp, node *phi, essl_bool *needs)
{
    *needs = ESSL_FALSE;
    live_range *r = current_range(ctx, phi);
    if (r == nullptr) return MEM_OK;
    ptrset web;
    ESSL_CHECK(_essl_ptrset_init(&web, tmp));
    phi_web_entry *queue = nullptr;
    phi_web_entry **tail = &queue;
    ESSL_CHECK(add_to_web(tmp, &web, &tail, phi));
    control_flow_graph *cfg = ctx->liv->cfg;
    for (phi_web_entry *e = queue; e != nullptr; e = e->next) {
        node *p = e->phi;
        for (phi_source *s = p->expr.u.phi.sources; s != nullptr; s = s->next) {
            if (s->source != p && covers_source(ctx, r, s)) {
                *needs = ESSL_TRUE;
                return MEM_OK;
            }
            if (s->source->hdr.kind == EXPR_KIND_PHI) ESSL_CHECK(add_to_web(tmp, &web, &tail, s->source));
        }
        if (_essl_ptrset_has(ctx->new_values, p)) {
            for (unsigned i = 0; i < cfg->n_blocks; ++i) {
                for (phi_list *pl = cfg->output_sequence[i]->phi_nodes; pl != nullptr; pl = pl->next) {
                    if (names_source(pl, p)) ESSL_CHECK(add_to_web(tmp, &web, &tail, pl->phi_node));
                }
            }
            continue;
        }
        // A source slot only ever changes to a new move target, so the phis
        // naming p now are among those that named it when indexed.
        for (phi_user *u = static_cast<phi_user *>(_essl_ptrdict_lookup(&ctx->users, p)); u != nullptr;
             u = u->next) {
            if (names_source(u->pl, p)) ESSL_CHECK(add_to_web(tmp, &web, &tail, u->pl->phi_node));
        }
    }
    return MEM_OK;
}

// Indexes every phi under each value it names as a source, once per value.
memerr index_phi_users(phi_elim_context *ctx, mempool *tmp)
{
    control_flow_graph *cfg = ctx->liv->cfg;
    ESSL_CHECK(_essl_ptrdict_init(&ctx->users, tmp));
    ctx->new_values = static_cast<ptrset *>(_essl_mempool_alloc(tmp, sizeof(ptrset)));
    ESSL_CHECK(ctx->new_values);
    ESSL_CHECK(_essl_ptrset_init(ctx->new_values, tmp));
    ptrdict tails;
    ESSL_CHECK(_essl_ptrdict_init(&tails, tmp));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        for (phi_list *pl = cfg->output_sequence[i]->phi_nodes; pl != nullptr; pl = pl->next) {
            for (phi_source *s = pl->phi_node->expr.u.phi.sources; s != nullptr; s = s->next) {
                phi_user *last = static_cast<phi_user *>(_essl_ptrdict_lookup(&tails, s->source));
                if (last != nullptr && last->pl == pl) continue;
                phi_user *u = LIST_NEW(tmp, phi_user);
                ESSL_CHECK(u);
                u->pl = pl;
                if (last != nullptr)
                    last->next = u;
                else
                    ESSL_CHECK(_essl_ptrdict_insert(&ctx->users, s->source, u));
                ESSL_CHECK(_essl_ptrdict_insert(&tails, s->source, u));
            }
        }
    }
    return MEM_OK;
}

memerr split_phi_ranges(phi_elim_context *ctx, mempool *tmp)
{
    control_flow_graph *cfg = ctx->liv->cfg;
    ESSL_CHECK(index_phi_users(ctx, tmp));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        for (phi_list *pl = b->phi_nodes; pl != nullptr; pl = pl->next) {
            assert(phi_node_complete(pl->phi_node));
            essl_bool needs = ESSL_FALSE;
            ESSL_CHECK(phi_needs_split(ctx, tmp, pl->phi_node, &needs));
            if (!needs) continue;
            live_range *r = current_range(ctx, pl->phi_node);
            int earliest_position = r->points->position;
            assert(earliest_position == ((b->top_cycle) * 10 + 9));
            live_range *nr = split_range(ctx, r, earliest_position, source_position(ctx->liv, b), b,
                                         LIVENESS_SPLIT_KEEP_TO_START, nullptr, ESSL_FALSE);
            ESSL_CHECK(nr);
            ESSL_CHECK(_essl_liveness_insert_range(ctx->liv, nr));
            _essl_liveness_release_ranges(ctx->liv);
        }
    }
    return MEM_OK;
}

memerr build_maps(phi_elim_context *ctx)
{
    control_flow_graph *cfg = ctx->liv->cfg;
    ESSL_CHECK(_essl_ptrdict_init(&ctx->phi_to_node, ctx->pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->var_ref_to_phi, ctx->pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->range_replace, ctx->pool));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        for (phi_list *pl = cfg->output_sequence[i]->phi_nodes; pl != nullptr; pl = pl->next) {
            ESSL_CHECK(_essl_ptrdict_insert(&ctx->phi_to_node, pl, pl->phi_node));
            ESSL_CHECK(_essl_ptrdict_insert(&ctx->var_ref_to_phi, &pl->phi_node, pl));
            for (phi_source *s = pl->phi_node->expr.u.phi.sources; s != nullptr; s = s->next) {
                ESSL_CHECK(_essl_ptrdict_insert(&ctx->var_ref_to_phi, &s->source, pl));
            }
        }
    }
    return MEM_OK;
}

// The window of a phi source: the positions above its join block's bottom up
// to the source position, where a range that is live covers the source.
struct source_window {
    int bottom, top;
    phi_source *src;
};

void set_window(phi_elim_context *ctx, source_window *w)
{
    w->bottom = _essl_liveness_block_bottom(w->src->join_block);
    w->top = source_position(ctx->liv, w->src->join_block);
}

// The values of the phi's sources whose windows a range covers, as far as the
// split test needs them: none, one (which) or more than one. Valid while no
// split has happened since it was made.
struct covered_values {
    unsigned generation;
    unsigned n;  // 0, 1 or 2 (two or more)
    node *value;
    // The windows that gave the first value and, with two, the second one.
    unsigned first, second;
};

// The windows lie in distinct join blocks, sorted by position, so each live
// stretch of the range finds the windows it meets by a binary search; the
// walk stops at the second value.
void find_covered_values(phi_elim_context *ctx, const live_range *r, const source_window *w, unsigned n,
                         covered_values *c)
{
    c->n = 0;
    c->value = nullptr;
    // Stretches that end at or above the highest window top meet no window: with
    // an index of the range, the walk starts below them.
    const live_delimiter *first = r->points;
    range_merger *chain = n != 0 ? chain_of(ctx, r) : nullptr;
    if (chain != nullptr) {
        int top = w[0].top;
        for (unsigned i = 1; i < n; ++i) top = std::max(top, w[i].top);
        const live_delimiter *above = _essl_range_merger_last_above(chain, top - 1);
        if (above != nullptr) first = above;
    }
    for (const live_delimiter *d = first; d != nullptr && d->next != nullptr; d = d->next) {
        ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
        const live_delimiter *e = d->next;
        if (e->live_mask == 0) continue;
        // Windows with e->position < top and d->position > bottom.
        const source_window *i =
            std::upper_bound(w, w + n, e->position, [](int p, const source_window &x) { return p < x.top; });
        for (; i != w + n && i->bottom < d->position; ++i) {
            ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
            node *v = i->src->source;
            if (c->n == 0) {
                c->n = 1;
                c->value = v;
                c->first = (unsigned)(i - w);
            } else if (v != c->value) {
                c->n = 2;
                c->second = (unsigned)(i - w);
                return;
            }
        }
    }
}

// Splits every source whose range covers another source of the phi with a
// different value. Sources whose values share a range look at it once, until
// a split changes ranges or values. A split changes liveness and the value of
// one window only within its join block (a word inserted there moves what lies
// above it together with the windows above), so a range found to cover two
// windows of distinct values still does so while neither window was split.
memerr split_covering_sources(phi_elim_context *ctx, node *phi)
{
    unsigned n = 0;
    for (phi_source *s = phi->expr.u.phi.sources; s != nullptr; s = s->next) ++n;
    source_window *w = static_cast<source_window *>(_essl_mempool_alloc(ctx->tmp, sizeof(source_window) * (n + 1)));
    ESSL_CHECK(w);
    unsigned k = 0;
    for (phi_source *s = phi->expr.u.phi.sources; s != nullptr; s = s->next, ++k) {
        w[k].src = s;
        set_window(ctx, &w[k]);
    }
    std::sort(w, w + n, [](const source_window &a, const source_window &b) { return a.bottom < b.bottom; });
    // Distinct join blocks give windows that do not overlap; should two
    // overlap, every window is tried for each source.
    bool disjoint = true;
    for (unsigned i = 0; i + 1 < n; ++i) {
        if (w[i].top > w[i + 1].bottom || w[i].top < w[i].bottom) disjoint = false;
    }
    ptrdict covered;
    ESSL_CHECK(_essl_ptrdict_init(&covered, ctx->tmp));
    unsigned generation = 0;
    // Per window, the generation its source was split in (0: not split), and
    // per source its window.
    unsigned *split_in = static_cast<unsigned *>(_essl_mempool_alloc(ctx->tmp, sizeof(unsigned) * (n + 1)));
    ESSL_CHECK(split_in);
    ptrdict window_of;
    ESSL_CHECK(_essl_ptrdict_init(&window_of, ctx->tmp));
    for (unsigned i = 0; i < n; ++i) {
        split_in[i] = 0;
        ESSL_CHECK(_essl_ptrdict_insert(&window_of, w[i].src, &w[i]));
    }
    control_flow_graph *cfg = ctx->liv->cfg;
    for (phi_source *s = phi->expr.u.phi.sources; s != nullptr; s = s->next) {
        live_range *sr = current_range(ctx, s->source);
        bool split = false;
        if (disjoint) {
            // A covered window of another value belongs to another source.
            covered_values *c = static_cast<covered_values *>(_essl_ptrdict_lookup(&covered, sr));
            if (c == nullptr) {
                c = static_cast<covered_values *>(_essl_mempool_alloc(ctx->tmp, sizeof(covered_values)));
                ESSL_CHECK(c);
                ESSL_CHECK(_essl_ptrdict_insert(&covered, sr, c));
                c->generation = generation + 1;
                c->n = 0;
            }
            const bool still = c->generation == generation ||
                               (c->n == 2 && split_in[c->first] <= c->generation && split_in[c->second] <= c->generation);
            if (!still) {
                find_covered_values(ctx, sr, w, n, c);
                c->generation = generation;
            }
            split = c->n == 2 || (c->n == 1 && c->value != s->source);
        } else {
            for (phi_source *o = phi->expr.u.phi.sources; o != nullptr && !split; o = o->next) {
                if (o == s || o->source == s->source) continue;
                split = covers_source(ctx, sr, o);
            }
        }
        if (split) {
            const int top = _essl_liveness_block_top(cfg->output_sequence[0]);
            live_range *pr = current_range(ctx, phi);
            live_range *nr = split_source(ctx, pr, s);
            ESSL_CHECK(nr);
            ESSL_CHECK(_essl_liveness_insert_range(ctx->liv, nr));
            // The split changed ranges; a move in a word of its own moved the
            // positions of everything above it.
            ++generation;
            const source_window *sw = static_cast<const source_window *>(_essl_ptrdict_lookup(&window_of, s));
            if (sw != nullptr) {
                split_in[sw - w] = generation;
            } else {
                for (unsigned i = 0; i < n; ++i) split_in[i] = generation;
            }
            if (ctx->cycle_inserted || sr == pr) _essl_range_merger_invalidate(ctx->merger);
            if (_essl_liveness_block_top(cfg->output_sequence[0]) != top) {
                for (unsigned i = 0; i < n; ++i) set_window(ctx, &w[i]);
            }
        }
    }
    return MEM_OK;
}

// Whether a value names a range that was merged into another: a phi source
// whose point was appended by the chain index and not named since.
bool names_merged_range(phi_elim_context *ctx, node *value)
{
    live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->liv->var_to_range, value));
    return r != nullptr && r->points == nullptr && _essl_ptrdict_lookup(&ctx->range_replace, r) != nullptr;
}

// The range that the range of value was merged into, through every later merge.
live_range *merged_range(phi_elim_context *ctx, node *value)
{
    live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->liv->var_to_range, value));
    while (r != nullptr) {
        ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
        live_range *next = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->range_replace, r));
        if (next == nullptr) break;
        r = next;
    }
    return r;
}

// Records the phi-source slots that points name.
memerr find_point_slots(phi_elim_context *ctx)
{
    ESSL_CHECK(_essl_ptrset_init(ctx->point_slots, ctx->tmp));
    for (live_range *r = ctx->liv->var_ranges; r != nullptr; r = r->next) {
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) {
            ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
            if (d->var_ref != nullptr && _essl_ptrdict_has_key(&ctx->var_ref_to_phi, d->var_ref))
                ESSL_CHECK(_essl_ptrset_insert(ctx->point_slots, d->var_ref));
        }
    }
    return MEM_OK;
}

// Merges sr into r as _essl_range_merger_merge does, through a chain index
// when one indexes either range.
memerr merge_source(phi_elim_context *ctx, live_range *r, live_range *sr, essl_bool *merged)
{
    range_merger *chain = chain_of(ctx, sr);
    range_merger *into_chain = chain_of(ctx, r);
    if (chain != nullptr) {
        essl_bool appended = ESSL_FALSE;
        ESSL_CHECK(_essl_range_merger_append_below(chain, r, sr, &appended));
        if (appended) {
            *merged = ESSL_TRUE;
            if (into_chain != nullptr) _essl_range_merger_invalidate(into_chain);
            if (_essl_range_merger_indexes(ctx->merger, r) || _essl_range_merger_indexes(ctx->merger, sr))
                _essl_range_merger_invalidate(ctx->merger);
            if (_essl_range_merger_indexes(ctx->splitter, sr)) _essl_range_merger_invalidate(ctx->splitter);
            return _essl_ptrset_insert(ctx->unnamed, r);
        }
        if (into_chain == nullptr) {
            // A smaller range merged with the indexed one through its index (an
            // inner loop's phi taking the range that holds the loops before).
            essl_bool tried = ESSL_FALSE;
            ESSL_CHECK(_essl_range_merger_absorb(chain, r, sr, &tried, merged));
            if (tried) {
                if (!*merged) return MEM_OK;
                if (_essl_range_merger_indexes(ctx->merger, r) || _essl_range_merger_indexes(ctx->merger, sr))
                    _essl_range_merger_invalidate(ctx->merger);
                if (_essl_range_merger_indexes(ctx->splitter, sr)) _essl_range_merger_invalidate(ctx->splitter);
                return _essl_ptrset_insert(ctx->unnamed, r);
            }
        }
    }
    if (into_chain != nullptr) {
        if (_essl_range_merger_indexes(ctx->merger, r)) _essl_range_merger_invalidate(ctx->merger);
        ESSL_CHECK(_essl_range_merger_merge(into_chain, r, sr, merged));
        if (*merged && chain != nullptr) _essl_range_merger_invalidate(chain);
        return MEM_OK;
    }
    ESSL_CHECK(_essl_range_merger_merge(ctx->merger, r, sr, merged));
    if (*merged && chain != nullptr) _essl_range_merger_invalidate(chain);
    return MEM_OK;
}

// _essl_range_merger_finish after the merges into a range; a range a chain
// index indexes gets its mask from the index and its points named later. A
// range finished by a walk over its points that holds more of them than the
// smallest chain range (and at least CHAIN_MIN_POINTS) takes that chain index,
// for the next phi that takes it as a source.
memerr finish_merges(phi_elim_context *ctx, live_range *into)
{
    range_merger *chain = chain_of(ctx, into);
    if (chain != nullptr && _essl_range_merger_finish_indexed(chain, into))
        return _essl_ptrset_insert(ctx->unnamed, into);
    _essl_range_merger_finish(ctx->merger, into);
    if (chain != nullptr) return MEM_OK;
    range_merger *victim = ctx->chains[0];
    for (unsigned i = 1; i < N_CHAINS; ++i) {
        if (_essl_range_merger_indexed_points(ctx->chains[i]) < _essl_range_merger_indexed_points(victim))
            victim = ctx->chains[i];
    }
    unsigned long have = _essl_range_merger_indexed_points(victim);
    if (have < CHAIN_MIN_POINTS) have = CHAIN_MIN_POINTS - 1;
    unsigned long n = 0;
    for (const live_delimiter *d = into->points; d != nullptr && n <= have; d = d->next) {
        ESSL_COUNT_WORK(ctx->liv->n_phi_visits);
        ++n;
    }
    if (n <= have) return MEM_OK;
    essl_bool usable = ESSL_FALSE;
    return _essl_range_merger_index(victim, into, &usable);
}

memerr merge_phi(phi_elim_context *ctx, phi_list *pl)
{
    // An earlier merge may have rewritten pl->phi_node to the variable of the
    // range it joined: the phi and its sources are those recorded up front.
    node *phi = static_cast<node *>(_essl_ptrdict_lookup(&ctx->phi_to_node, pl));
    // The sources are compared by the variables they name: a source slot that a
    // point names is named after the range that holds the point, as the merges
    // that moved the point would have done.
    for (phi_source *s = phi->expr.u.phi.sources; s != nullptr; s = s->next) {
        if (names_merged_range(ctx, s->source) && _essl_ptrset_has(ctx->point_slots, &s->source))
            s->source = merged_range(ctx, s->source)->var;
    }
    ESSL_CHECK(split_covering_sources(ctx, phi));
    // The merger indexes the phi's range once and merges each source into it
    // without walking the range again; the range's own points are renamed and
    // its mask recomputed once, after the last merge into it.
    _essl_range_merger_invalidate(ctx->merger);
    live_range *merged_into = nullptr;
    for (phi_source *s = phi->expr.u.phi.sources; s != nullptr; s = s->next) {
        live_range *r = current_range(ctx, phi);
        live_range *sr = current_range(ctx, s->source);
        assert(check_range(sr));
        if (merged_into != nullptr && merged_into != r) {
            ESSL_CHECK(finish_merges(ctx, merged_into));
            merged_into = nullptr;
        }
        essl_bool merged = ESSL_FALSE;
        ESSL_CHECK(merge_source(ctx, r, sr, &merged));
        if (merged) {
            if (sr != r) {
                forget_exact(ctx, r);
                ESSL_CHECK(_essl_ptrdict_insert(&ctx->range_replace, sr, r));
                merged_into = r;
            }
        } else {
            live_range *nr = split_source(ctx, r, s);
            ESSL_CHECK(nr);
            // The split changed only the source's range, unless its move went
            // into a word of its own.
            if (ctx->cycle_inserted || sr == r) _essl_range_merger_invalidate(ctx->merger);
            ESSL_CHECK(_essl_liveness_insert_range(ctx->liv, nr));
            forget_exact(ctx, r);
            // The move's range goes into r outside the chain indexes.
            if (range_merger *chain = chain_of(ctx, r)) _essl_range_merger_invalidate(chain);
            ESSL_CHECK(_essl_range_merger_merge(ctx->merger, r, nr, &merged));
            assert(merged);
            if (!merged) return MEM_ERROR;
            ESSL_CHECK(_essl_ptrdict_insert(&ctx->range_replace, nr, r));
            merged_into = r;
        }
    }
    if (merged_into != nullptr) ESSL_CHECK(finish_merges(ctx, merged_into));
    assert(check_range(current_range(ctx, phi)));
    return MEM_OK;
}

// Drops or rewrites the points that name phi nodes and phi sources.
void forget_phi_nodes(phi_elim_context *ctx, live_range *r)
{
    control_flow_graph *cfg = ctx->liv->cfg;
    live_delimiter *rev =
        reinterpret_cast<live_delimiter *>(_essl_list_reverse(reinterpret_cast<generic_list *>(r->points)));
    live_delimiter *kept = nullptr;
    unsigned below = 0;
    while (rev != nullptr) {
        live_delimiter *d = rev;
        rev = rev->next;
        phi_list *pl = d->var_ref != nullptr ? static_cast<phi_list *>(_essl_ptrdict_lookup(&ctx->var_ref_to_phi, d->var_ref))
                                             : nullptr;
        if (pl != nullptr) {
            if (d->var_ref == &pl->phi_node) {
                basic_block *b = pl->phi_node->expr.u.phi.block;
                int idx = b->output_visit_number;
                essl_bool linear = idx > 0 && is_predecessor(cfg->output_sequence[idx - 1], b);
                if (below == 0 || linear) continue;
                d->kind = LIVE_RESTART;
                d->mask = below;
                d->live_mask = 0;
                d->var_ref = nullptr;
            } else {
                unsigned diff = d->live_mask & ~below;
                if (diff == 0) continue;
                d->kind = LIVE_STOP;
                d->mask = diff;
                d->var_ref = nullptr;
            }
        }
        d->next = kept;
        kept = d;
        below = d->live_mask;
    }
    r->points = kept;
    if (kept != nullptr) r->start_position = kept->position;
}

memerr eliminate_phi_nodes(mempool *pool, liveness_context *liv, insert_move_callback insert_move,
                           void *callback_ctx)
{
    phi_elim_context ctx;
    ctx.pool = pool;
    ctx.liv = liv;
    ctx.insert_move = insert_move;
    ctx.callback_ctx = callback_ctx;
    ESSL_CHECK(_essl_ptrdict_init(&ctx.range_replace, pool));
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    ctx.new_values = nullptr;
    ctx.tmp = nullptr;
    ctx.merger = nullptr;
    ctx.splitter = nullptr;
    for (unsigned i = 0; i < N_CHAINS; ++i) ctx.chains[i] = nullptr;
    ctx.unnamed = nullptr;
    ctx.point_slots = nullptr;
    ctx.generation = 1;
    ctx.cycle_inserted = ESSL_FALSE;
    ctx.walked = nullptr;
    ctx.walked_capacity = 0;
    memerr split_ok = split_phi_ranges(&ctx, &tmp);
    ctx.new_values = nullptr;
    _essl_mempool_destroy(&tmp);
    ESSL_CHECK(split_ok);
    ESSL_CHECK(build_maps(&ctx));
    control_flow_graph *cfg = liv->cfg;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    ctx.tmp = &tmp;
    ctx.merger = _essl_range_merger_create(&tmp);
    ctx.splitter = _essl_range_merger_create(&tmp);
    ctx.unnamed = static_cast<ptrset *>(_essl_mempool_alloc(&tmp, sizeof(ptrset)));
    ctx.point_slots = static_cast<ptrset *>(_essl_mempool_alloc(&tmp, sizeof(ptrset)));
    memerr merge_ok = ctx.merger != nullptr && ctx.splitter != nullptr && ctx.unnamed != nullptr &&
                              ctx.point_slots != nullptr
                          ? MEM_OK
                          : MEM_ERROR;
    for (unsigned i = 0; i < N_CHAINS && merge_ok; ++i) {
        ctx.chains[i] = _essl_range_merger_create(&tmp);
        if (ctx.chains[i] == nullptr) merge_ok = MEM_ERROR;
    }
    if (merge_ok) merge_ok = _essl_ptrdict_init(&ctx.exact, &tmp);
    if (merge_ok) merge_ok = _essl_ptrset_init(ctx.unnamed, &tmp);
    if (merge_ok) merge_ok = find_point_slots(&ctx);
    for (unsigned i = 0; i < cfg->n_blocks && merge_ok; ++i) {
        for (phi_list *pl = cfg->output_sequence[i]->phi_nodes; pl != nullptr && merge_ok; pl = pl->next) {
            merge_ok = merge_phi(&ctx, pl);
            _essl_liveness_release_ranges(liv);
        }
    }
    if (merge_ok) merge_ok = name_points(&ctx);
    _essl_liveness_end_deferred_positions(liv);
    if (ctx.merger != nullptr) liv->n_phi_visits += _essl_range_merger_visits(ctx.merger);
    if (ctx.splitter != nullptr) liv->n_phi_visits += _essl_range_merger_visits(ctx.splitter);
    for (unsigned i = 0; i < N_CHAINS; ++i) {
        if (ctx.chains[i] != nullptr) liv->n_phi_visits += _essl_range_merger_visits(ctx.chains[i]);
    }
    _essl_mempool_destroy(&tmp);
    ESSL_CHECK(merge_ok);
    for (live_range **rp = &liv->var_ranges; *rp != nullptr;) {
        live_range *r = *rp;
        if (r->points == nullptr) {
            *rp = r->next;
            if (_essl_ptrdict_lookup(&liv->var_to_range, r->var) == r) _essl_ptrdict_remove(&liv->var_to_range, r->var);
        } else {
            rp = &r->next;
        }
    }
    for (live_range *r = liv->var_ranges; r != nullptr; r = r->next) forget_phi_nodes(&ctx, r);
    for (unsigned i = 0; i < cfg->n_blocks; ++i) cfg->output_sequence[i]->phi_nodes = nullptr;
    return MEM_OK;
}

}  // namespace

// Inserted moves renumber positions lazily while phis are eliminated: only
// the ranges a phi works on are kept current.
memerr _essl_eliminate_phi_nodes(mempool *pool, liveness_context *liv, insert_move_callback insert_move,
                                 void *callback_ctx)
{
    ESSL_CHECK(_essl_liveness_begin_deferred_positions(liv));
    const unsigned long long visits = liv->n_phi_visits;
    const memerr ok = eliminate_phi_nodes(pool, liv, insert_move, callback_ctx);
    _essl_liveness_end_deferred_positions(liv);
    thread_work.phi_elimination_points += liv->n_phi_visits - visits;
    return ok;
}

}  // namespace essl
