// Graph colouring of live ranges: interference sweep, simplification, potential spills, allocation order.
#include "backend/graph_coloring.h"

#include <stdint.h>
#include <string.h>

namespace essl {

namespace {

constexpr unsigned char mask_n_comps[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// The set bits of a word, inline whatever instructions the target has.
inline unsigned bit_count(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (unsigned)((x * 0x0101010101010101ull) >> 56);
}

essl_bool participates(const live_range *r) { return !r->spilled && !r->allocated; }

// The default test's decision from its counts of the neighbours not removed (c[k]: those whose
// side of the edge has k components), for a range with the given flags and mask components.
inline essl_bool colourable_by_counts(int n_regs, bool fixed, bool locked, unsigned n_comps, const unsigned *c,
                                      unsigned unlocked_or_clashing)
{
    if (fixed) return ESSL_FALSE;
    const long long regs = n_regs;
    if (locked) return (long long)unlocked_or_clashing < regs ? ESSL_TRUE : ESSL_FALSE;
    const long long c1 = c[1], c2 = c[2], c3 = c[3], c4 = c[4];
    switch (n_comps) {
    case 1: return c1 + 2 * c2 + 3 * c3 + 4 * c4 < 4 * regs ? ESSL_TRUE : ESSL_FALSE;
    case 2: {
        long long f = regs - c3 - c4;
        if (c2 < f) return c1 < 3 * f - 2 * c2 ? ESSL_TRUE : ESSL_FALSE;
        return c1 < 2 * f - c2 ? ESSL_TRUE : ESSL_FALSE;
    }
    case 3: return c1 + 2 * c2 + 2 * c3 + 2 * c4 < 2 * regs ? ESSL_TRUE : ESSL_FALSE;
    case 4: return c1 + c2 + c3 + c4 < regs ? ESSL_TRUE : ESSL_FALSE;
    default: return ESSL_TRUE;
    }
}

essl_bool colourable_by_counts(int n_regs, const live_range *range, const unsigned c[5], unsigned unlocked_or_clashing)
{
    return colourable_by_counts(n_regs, range->fixed != 0, range->locked != 0, mask_n_comps[range->mask], c,
                                unlocked_or_clashing);
}

// Whether an edge counts towards its owner's locked-range test.
bool unlocked_or_clashing(const graph_edge *e)
{
    return !e->target->range->locked || (e->this_mask & e->other_mask) != 0;
}

void push_front(graph_node **list, graph_node *n)
{
    n->next = *list;
    if (*list != nullptr) (*list)->pprev = &n->next;
    *list = n;
    n->pprev = list;
}

void unlink_node(graph_node *n)
{
    *n->pprev = n->next;
    if (n->next != nullptr) n->next->pprev = n->pprev;
    n->next = nullptr;
    n->pprev = nullptr;
}

// A graph that is simplified by the default test may be kept as a matrix over its nodes, where a
// removal scans its node's row. When it comes from the sweep alone and every range has one mask
// wherever it is live (steady_mask below), both masks of every edge are the steady masks of its
// two nodes, and a bit per ordered pair holds the graph; otherwise, with the pairs of a conflict
// graph too, a byte per ordered pair holds the edge's masks, this one's in the low half and the
// other's in the high half. Either holds up to MATRIX_MAX_NODES nodes. Other graphs keep edge
// records, as do those where a matrix would take more memory than the records.
enum matrix_kind { NO_MATRIX, BIT_MATRIX, BYTE_MATRIX };
constexpr unsigned MATRIX_MAX_NODES = 32768;

// The mask a range has live wherever it is live (0 when never), or 0x10 when it changes.
unsigned steady_mask(const live_range *r)
{
    unsigned m = 0;
    for (const live_delimiter *p = r->points; p != nullptr; p = p->next) {
        const unsigned below = p->next != nullptr ? p->next->live_mask : 0u;
        if (below == 0) continue;
        if (m != 0 && below != m) return 0x10;
        m = below;
    }
    return m;
}

// The kind of matrix the graph may be kept as (see above); *n_ranges is the number of nodes.
matrix_kind matrix_allowed(const graph_coloring_context *ctx, interference_graph_context *conflict_vars,
                           unsigned *n_ranges)
{
    if (ctx->is_definitely_colorable != _essl_graph_coloring_default_is_definitely_colorable) return NO_MATRIX;
    // A conflict edge takes all of the other side's components, which only a byte matrix holds, and
    // a byte matrix only while every pair comes both ways (an object that interferes with everything
    // keeps its pairs one way).
    bool conflicts = false;
    if (conflict_vars != nullptr) {
        if (conflict_vars->has_wildcard) return NO_MATRIX;
        interference_graph_iter it;
        _essl_interference_graph_iter_init(&it, conflict_vars);
        void *other = nullptr;
        conflicts = _essl_interference_graph_next(&it, &other) != nullptr;
    }
    unsigned n = 0;
    bool steady = true;
    for (const live_range *r = ctx->liv_ctx->var_ranges; r != nullptr; r = r->next) {
        if (!participates(r) || r->points == nullptr) continue;
        n += 1;
        if (steady && steady_mask(r) > 0xF) steady = false;
    }
    *n_ranges = n;
    if (n > MATRIX_MAX_NODES) return NO_MATRIX;
    return steady && !conflicts ? BIT_MATRIX : BYTE_MATRIX;
}

// The edges of the graph under construction that may be looked up again, keyed by the unordered
// pair of node indices. A slot holds either direction of the pair; the other one is its twin.
// Only a node that comes alive again after a dead stretch meets neighbours it may have had
// before it was last live, so only the edges of such nodes are indexed, with those that a
// conflict graph adds afterwards. Between two nodes live at the same time the edge is found
// through their live slots instead: all such pairs have an edge, made when the later of the two
// came alive, so a table over pairs of slots holds them, and it never outgrows the edges.
struct edge_slot {
    unsigned lo;
    unsigned hi;
    graph_edge *edge;
};

struct graph_builder {
    mempool *pool;
    // The graph as a bit or byte matrix (see matrix_allowed), row by row, and the node of each row.
    // A bit matrix row has words_per_row words and starts row_stride words after the one before.
    uint64_t *bits;
    unsigned words_per_row;
    unsigned row_stride;
    // For each 64 rows of a matrix, the groups of 64 columns [stripe_lo, stripe_hi) hold all the
    // pairs the sweep recorded in them (a word of a bit matrix row is one group).
    unsigned *stripe_lo;
    unsigned *stripe_hi;
    uint8_t *masks;
    unsigned n_rows;
    graph_node **by_row;
    // The pair index, made at its first entry, in a pool of its own that a grown index replaces.
    edge_slot *slots;
    mempool slots_pool;
    unsigned mask;
    unsigned n_filled;
    unsigned n_nodes;
    unsigned n_twinless;
    // For live slots i > j, an edge between their nodes (either direction) at i * (i - 1) / 2 + j;
    // in a pool of its own, so that a grown table replaces the old one and goes after the sweep.
    graph_edge **live_pairs;
    size_t live_pairs_capacity;
    mempool live_pairs_pool;
    bool has_live_pairs_pool;
    // Released slots, for reuse, and the number of slots handed out so far.
    unsigned *free_slots;
    unsigned n_free_slots;
    unsigned n_live_slots;
    unsigned stamp;
    // The build's work for graph_coloring_work.
    unsigned long long n_steps;
};

uint32_t pair_hash(uint32_t lo, uint32_t hi)
{
    uint32_t h = lo * 0x9E3779B1u ^ (hi + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

edge_slot *find_slot(edge_slot *slots, unsigned mask, unsigned lo, unsigned hi)
{
    for (unsigned i = pair_hash(lo, hi) & mask;; i = (i + 1) & mask) {
        edge_slot *s = &slots[i];
        if (s->edge == nullptr || (s->lo == lo && s->hi == hi)) return s;
    }
}

void release_slots(graph_builder *b)
{
    if (b->slots != nullptr) _essl_mempool_destroy(&b->slots_pool);
    b->slots = nullptr;
    b->mask = 0;
}

memerr grow_slots(graph_builder *b)
{
    if (b->mask >= 0x3FFFFFFFu) return MEM_ERROR;
    const unsigned n_slots = b->slots == nullptr ? 1024 : 2 * (b->mask + 1);
    const size_t bytes = (size_t)n_slots * sizeof(edge_slot);
    mempool fresh;
    edge_slot *slots = nullptr;
    if (_essl_mempool_init(&fresh, bytes, _essl_mempool_get_tracker(b->pool))) {
        slots = static_cast<edge_slot *>(_essl_mempool_alloc(&fresh, bytes));
    }
    if (slots == nullptr) {
        _essl_mempool_destroy(&fresh);
        return MEM_ERROR;
    }
    const unsigned mask = n_slots - 1;
    if (b->slots != nullptr) {
        for (unsigned i = 0; i <= b->mask; ++i) {
            if (b->slots[i].edge != nullptr) *find_slot(slots, mask, b->slots[i].lo, b->slots[i].hi) = b->slots[i];
        }
    }
    release_slots(b);
    b->slots_pool = fresh;
    b->slots = slots;
    b->mask = mask;
    return MEM_OK;
}

// The graph's size is its edges: three words each.
static_assert(sizeof(graph_edge) <= 3 * sizeof(void *), "graph_edge grew");

// The edge between the same nodes in the other direction, null while there is none.
graph_edge *twin(graph_edge *e)
{
    switch (e->twin_kind) {
    case TWIN_PAIRED: return e->second ? e - 1 : e + 1;
    case TWIN_SELF: return e;
    default: return nullptr;
    }
}

// Room for the two directions of a pair of nodes, neither in use yet.
graph_edge *new_edge_pair(graph_builder *b)
{
    graph_edge *e = static_cast<graph_edge *>(_essl_mempool_alloc(b->pool, 2 * sizeof(graph_edge)));
    if (e == nullptr) return nullptr;
    e[1].second = 1;
    return e;
}

// Puts e into use as the edge from n1 to n2, at the front of n1's edges.
void link_edge(graph_edge *e, graph_node *n1, graph_node *n2)
{
    e->target = n2;
    e->next = n1->edges;
    n1->edges = e;
    n1->n_edges += 1;
}

memerr index_edge(graph_builder *b, graph_edge *e, unsigned lo, unsigned hi)
{
    if (b->slots == nullptr || 2 * (b->n_filled + 1) > b->mask + 1) ESSL_CHECK(grow_slots(b));
    edge_slot *s = find_slot(b->slots, b->mask, lo, hi);
    assert(s->edge == nullptr);
    s->lo = lo;
    s->hi = hi;
    s->edge = e;
    b->n_filled += 1;
    return MEM_OK;
}

void release_live_pairs(graph_builder *b)
{
    if (b->has_live_pairs_pool) _essl_mempool_destroy(&b->live_pairs_pool);
    b->has_live_pairs_pool = false;
    b->live_pairs = nullptr;
    b->live_pairs_capacity = 0;
}

// Gives a node that comes alive a live slot, growing the table of live pairs when the slot is new.
memerr take_live_slot(graph_builder *b, graph_node *n)
{
    if (b->n_free_slots > 0) {
        n->live_slot = b->free_slots[--b->n_free_slots];
        return MEM_OK;
    }
    unsigned slot = b->n_live_slots;
    // Pairs (slot, j) for j < slot occupy the entries up to slot * (slot + 1) / 2.
    uint64_t needed = (uint64_t)slot * (slot + 1) / 2;
    if (needed > b->live_pairs_capacity) {
        uint64_t capacity = 2 * (uint64_t)b->live_pairs_capacity;
        if (capacity < needed) capacity = needed;
        if (capacity < 64) capacity = 64;
        if (capacity > SIZE_MAX / sizeof(graph_edge *)) return MEM_ERROR;
        const size_t bytes = (size_t)capacity * sizeof(graph_edge *);
        mempool fresh;
        graph_edge **pairs = nullptr;
        if (_essl_mempool_init(&fresh, bytes, _essl_mempool_get_tracker(b->pool))) {
            pairs = static_cast<graph_edge **>(_essl_mempool_alloc(&fresh, bytes));
        }
        if (pairs == nullptr) {
            _essl_mempool_destroy(&fresh);
            return MEM_ERROR;
        }
        for (size_t i = 0; i < b->live_pairs_capacity; ++i) pairs[i] = b->live_pairs[i];
        release_live_pairs(b);
        b->live_pairs_pool = fresh;
        b->has_live_pairs_pool = true;
        b->live_pairs = pairs;
        b->live_pairs_capacity = (size_t)capacity;
    }
    n->live_slot = slot;
    b->n_live_slots += 1;
    return MEM_OK;
}

void release_live_slot(graph_builder *b, graph_node *n) { b->free_slots[b->n_free_slots++] = n->live_slot; }

graph_edge **live_pair(graph_builder *b, const graph_node *n1, const graph_node *n2)
{
    size_t i = n1->live_slot, j = n2->live_slot;
    if (i < j) {
        size_t t = i;
        i = j;
        j = t;
    }
    assert(i != j);
    return &b->live_pairs[i * (i - 1) / 2 + j];
}

bool indexed(const graph_node *n1, const graph_node *n2) { return n1->restarts || n2->restarts; }

// The edges in both directions between two nodes known to have none yet; the one from n1.
graph_edge *add_edge_pair(graph_builder *b, graph_node *n1, graph_node *n2)
{
    graph_edge *e1 = new_edge_pair(b);
    if (e1 == nullptr) return nullptr;
    graph_edge *e2 = e1 + 1;
    link_edge(e1, n1, n2);
    link_edge(e2, n2, n1);
    e1->twin_kind = e2->twin_kind = TWIN_PAIRED;
    e1->this_mask = e2->other_mask = n1->live_mask;
    e1->other_mask = e2->this_mask = n2->live_mask;
    if (indexed(n1, n2) && !index_edge(b, e1, n1->index < n2->index ? n1->index : n2->index,
                                       n1->index < n2->index ? n2->index : n1->index)) {
        return nullptr;
    }
    return e1;
}

// The edge from n1 to n2 of an indexed pair, made (and indexed) when there is none.
graph_edge *find_or_add_edge(graph_builder *b, graph_node *n1, graph_node *n2)
{
    unsigned lo = n1->index < n2->index ? n1->index : n2->index;
    unsigned hi = n1->index < n2->index ? n2->index : n1->index;
    graph_edge *reverse = nullptr;
    if (b->slots != nullptr) {
        edge_slot *s = find_slot(b->slots, b->mask, lo, hi);
        if (s->edge != nullptr) {
            if (n1 == n2 || s->edge->target == n2) return s->edge;
            if (s->edge->twin_kind != TWIN_NONE) return twin(s->edge);
            reverse = s->edge;
        }
    }
    if (reverse != nullptr) {
        // The one-way edge the other way was made first of its pair; this one is the second.
        assert(!reverse->second);
        graph_edge *e = reverse + 1;
        link_edge(e, n1, n2);
        e->twin_kind = reverse->twin_kind = TWIN_PAIRED;
        b->n_twinless -= 1;
        return e;
    }
    graph_edge *e = new_edge_pair(b);
    ESSL_CHECK(e);
    link_edge(e, n1, n2);
    ESSL_CHECK(index_edge(b, e, lo, hi));
    if (n1 == n2) {
        e->twin_kind = TWIN_SELF;
    } else {
        b->n_twinless += 1;
    }
    return e;
}

// The edge from n1 to n2 with both nodes' live components added; null when out of memory.
graph_edge *record_interference(graph_builder *b, graph_node *n1, graph_node *n2)
{
    graph_edge *e = find_or_add_edge(b, n1, n2);
    if (e == nullptr) return nullptr;
    e->this_mask |= n1->live_mask;
    e->other_mask |= n2->live_mask;
    return e;
}

// The interference of node n, which gains live components, with the live node l: a new pair of
// edges at n's first gain, found by slot while n stays live, and by index when n comes alive again.
memerr interfere(graph_builder *b, graph_node *n, graph_node *l, unsigned old_mask)
{
    graph_edge *e;
    if (!n->was_live) {
        // Before a node's first gain it was never live, so it has no edges yet.
        e = add_edge_pair(b, n, l);
        ESSL_CHECK(e);
    } else if (old_mask != 0) {
        e = *live_pair(b, n, l);
        assert(e != nullptr);
        graph_edge *back = twin(e);
        if (e->target != l) {
            back = e;
            e = twin(e);
        }
        e->this_mask |= n->live_mask;
        e->other_mask |= l->live_mask;
        back->this_mask |= l->live_mask;
        back->other_mask |= n->live_mask;
        return MEM_OK;
    } else {
        assert(indexed(n, l));
        e = record_interference(b, n, l);
        ESSL_CHECK(e);
        ESSL_CHECK(record_interference(b, l, n));
    }
    *live_pair(b, n, l) = e;
    return MEM_OK;
}

// Adds the edges of the conflict graph, which take all of the other side's components. In a byte
// matrix a pair's cell takes them; its pairs come both ways (matrix_allowed), so the matrix stays
// symmetric. In edge records the pairs of one object come together, so its node's edges are
// marked on its neighbours first; a pair not found that way has no edge from it, and at most a
// one-way edge the other way, made here and indexed.
memerr add_conflicts(graph_coloring_context *ctx, graph_builder *b, interference_graph_context *conflict_vars)
{
    interference_graph_iter it;
    _essl_interference_graph_iter_init(&it, conflict_vars);
    void *var2 = nullptr;
    void *last = nullptr;
    graph_node *na = nullptr;
    for (void *a; (a = _essl_interference_graph_next(&it, &var2)) != nullptr;) {
        assert(var2 != ((void *)0));
        if (a != last) {
            last = a;
            na = static_cast<graph_node *>(_essl_ptrdict_lookup(&ctx->var_to_node, a));
            if (na != nullptr && b->masks == nullptr) {
                b->stamp += 1;
                for (graph_edge *e = na->edges; e != nullptr; e = e->next) {
                    e->target->mark = b->stamp;
                    e->target->mark_edge = e;
                }
            }
        }
        graph_node *nb =
            var2 != nullptr ? static_cast<graph_node *>(_essl_ptrdict_lookup(&ctx->var_to_node, var2)) : nullptr;
        assert(na != nullptr && nb != nullptr);
        if (na == nullptr || nb == nullptr) continue;
        if (b->masks != nullptr) {
            uint8_t *m = &b->masks[(size_t)na->row * b->n_rows + nb->row];
            if (*m == 0) na->n_edges += 1;
            *m = (uint8_t)((*m & 0xFu) | na->live_mask | 0xF0u);
            na->has_conflict = 1;
            nb->has_conflict = 1;
            continue;
        }
        graph_edge *e = nb->mark == b->stamp ? nb->mark_edge : find_or_add_edge(b, na, nb);
        ESSL_CHECK(e);
        e->this_mask |= na->live_mask;
        e->other_mask = 0xF;
    }
    return MEM_OK;
}

// The next point of every range in the sweep, highest position first. Its moves are those of the
// compiler's priority queue, so points at equal positions come out in the same order, but an
// entry carries its range, and its node once the range has one, and nothing is looked up by
// element.
struct point_heap {
    struct entry {
        int position;
        live_delimiter *point;
        live_range *range;
        graph_node *node;
    };
    entry *items;
    unsigned n;

    void move_up(unsigned i)
    {
        while (i > 0) {
            unsigned parent = (i - 1) / 2;
            if (!(items[parent].position < items[i].position)) break;
            entry t = items[parent];
            items[parent] = items[i];
            items[i] = t;
            i = parent;
        }
    }

    void move_down(unsigned i)
    {
        for (;;) {
            unsigned left = 2 * i + 1;
            if (left >= n) break;
            unsigned child = left;
            if (left + 1 < n && items[left + 1].position > items[left].position) child = left + 1;
            if (items[i].position >= items[child].position) break;
            entry t = items[child];
            items[child] = items[i];
            items[i] = t;
            i = child;
        }
    }

    void insert(live_delimiter *d, live_range *r, graph_node *node)
    {
        items[n] = {d->position, d, r, node};
        n += 1;
        move_up(n - 1);
    }

    entry remove_first()
    {
        entry top = items[0];
        n -= 1;
        if (n != 0) {
            items[0] = items[n];
            move_down(0);
        }
        return top;
    }
};

memerr init_point_heap(point_heap *queue, graph_coloring_context *ctx, mempool *pool, unsigned n_ranges)
{
    queue->n = 0;
    queue->items = static_cast<point_heap::entry *>(
        _essl_mempool_alloc(pool, (size_t)(n_ranges == 0 ? 1 : n_ranges) * sizeof(point_heap::entry)));
    ESSL_CHECK(queue->items);
    for (live_range *r = ctx->liv_ctx->var_ranges; r != nullptr; r = r->next) {
        if (participates(r) && r->points != nullptr) queue->insert(r->points, r, nullptr);
    }
    return MEM_OK;
}

// Whether a matrix over the n nodes takes less memory than edge records would: the sweep is
// run once without a graph to count how often a node gains components while others are live,
// which bounds the number of edges. Small matrices are always taken.
memerr matrix_pays(graph_coloring_context *ctx, mempool *pool, unsigned n_ranges, matrix_kind kind, bool *pays)
{
    const uint64_t matrix_bytes = (uint64_t)n_ranges * n_ranges / (kind == BIT_MATRIX ? 8 : 1);
    *pays = true;
    if (matrix_bytes <= 512 * 1024) return MEM_OK;
    point_heap queue;
    ESSL_CHECK(init_point_heap(&queue, ctx, pool, n_ranges));
    uint64_t live = 0, meetings = 0;
    while (queue.n > 0) {
        const point_heap::entry e = queue.remove_first();
        live_delimiter *d = e.point;
        if (d->next != nullptr) queue.insert(d->next, e.range, nullptr);
        const unsigned old_mask = d == e.range->points ? 0u : d->live_mask;
        const unsigned new_mask = d->next != nullptr ? d->next->live_mask : 0u;
        if ((new_mask & ~old_mask) != 0) meetings += old_mask != 0 ? live - 1 : live;
        if (new_mask != 0 && old_mask == 0) live += 1;
        if (new_mask == 0 && old_mask != 0) live -= 1;
    }
    // Two edge records of three words each per meeting at most.
    *pays = matrix_bytes <= meetings * 6 * sizeof(void *);
    return MEM_OK;
}

// The nibbles of a byte-matrix cell swapped: the edge's masks as the other node sees them.
inline uint8_t swap_halves(uint8_t m) { return (uint8_t)(m << 4 | m >> 4); }

// The sweep put each pair's masks in the row of the node that gained components while the other
// was live. This makes the byte matrix symmetric, cell (i, j) taking its mirror (j, i) with the
// halves swapped, one tile of 64 x 64 cells and its mirror image at a time, whose lines stay in
// the caches; and each row's edges, its cells that hold any, are counted as they become final.
// Tiles outside the column groups the sweep wrote to are neither read nor written.
memerr symmetrise_bytes(graph_builder *b)
{
    const unsigned n = b->n_rows, n_groups = (n + 63) / 64;
    uint16_t *const n_edges = static_cast<uint16_t *>(
        _essl_mempool_alloc(b->pool, (size_t)(n == 0 ? 1 : n) * sizeof(uint16_t)));
    ESSL_CHECK(n_edges);
    uint8_t a[64][64];
    for (unsigned bi = 0; bi < n_groups; ++bi) {
        for (unsigned bj = bi; bj < n_groups; ++bj) {
            const bool has_a = bj >= b->stripe_lo[bi] && bj < b->stripe_hi[bi];
            const bool has_m = bi != bj && bi >= b->stripe_lo[bj] && bi < b->stripe_hi[bj];
            if (!has_a && !has_m) continue;
            const unsigned i0 = bi * 64, j0 = bj * 64;
            const unsigned ni = n - i0 < 64 ? n - i0 : 64, nj = n - j0 < 64 ? n - j0 : 64;
            for (unsigned x = 0; x < ni; ++x) {
                const uint8_t *row = b->masks + (size_t)(i0 + x) * n + j0;
                for (unsigned y = 0; y < nj; ++y) a[x][y] = row[y];
            }
            for (unsigned y = 0; y < nj; ++y) {
                const uint8_t *row = b->masks + (size_t)(j0 + y) * n + i0;
                for (unsigned x = 0; x < ni; ++x) a[x][y] |= swap_halves(row[x]);
            }
            for (unsigned x = 0; x < ni; ++x) {
                uint8_t *row = b->masks + (size_t)(i0 + x) * n + j0;
                unsigned edges = 0;
                for (unsigned y = 0; y < nj; ++y) {
                    row[y] = a[x][y];
                    edges += a[x][y] != 0;
                }
                n_edges[i0 + x] = (uint16_t)(n_edges[i0 + x] + edges);
            }
            if (bi == bj) continue;
            for (unsigned y = 0; y < nj; ++y) {
                uint8_t *row = b->masks + (size_t)(j0 + y) * n + i0;
                unsigned edges = 0;
                for (unsigned x = 0; x < ni; ++x) {
                    row[x] = swap_halves(a[x][y]);
                    edges += a[x][y] != 0;
                }
                n_edges[j0 + y] = (uint16_t)(n_edges[j0 + y] + edges);
            }
        }
    }
    for (unsigned r = 0; r < n; ++r) b->by_row[r]->n_edges = n_edges[r];
    return MEM_OK;
}

memerr build_interference(graph_coloring_context *ctx, graph_builder *b, interference_graph_context *conflict_vars,
                          matrix_kind kind)
{
    const bool matrix = kind != NO_MATRIX;
    unsigned n_ranges = 0;
    for (live_range *r = ctx->liv_ctx->var_ranges; r != nullptr; r = r->next) {
        if (participates(r) && r->points != nullptr) n_ranges += 1;
    }
    point_heap queue;
    ESSL_CHECK(init_point_heap(&queue, ctx, b->pool, n_ranges));
    b->free_slots =
        static_cast<unsigned *>(_essl_mempool_alloc(b->pool, (size_t)(n_ranges == 0 ? 1 : n_ranges) * sizeof(unsigned)));
    ESSL_CHECK(b->free_slots);
    // The live masks of the rows of a byte matrix.
    uint8_t *row_mask = nullptr;
    if (kind == BYTE_MATRIX) {
        b->n_rows = n_ranges;
        b->masks = static_cast<uint8_t *>(
            _essl_mempool_alloc(b->pool, n_ranges == 0 ? 1 : (size_t)n_ranges * n_ranges));
        b->by_row = static_cast<graph_node **>(
            _essl_mempool_alloc(b->pool, (size_t)(n_ranges == 0 ? 1 : n_ranges) * sizeof(graph_node *)));
        row_mask = static_cast<uint8_t *>(_essl_mempool_alloc(b->pool, n_ranges == 0 ? 1 : n_ranges));
        const size_t n_groups = n_ranges == 0 ? 1 : (n_ranges + 63) / 64;
        b->stripe_lo = static_cast<unsigned *>(_essl_mempool_alloc(b->pool, 2 * n_groups * sizeof(unsigned)));
        ESSL_CHECK(b->masks);
        ESSL_CHECK(b->by_row);
        ESSL_CHECK(row_mask);
        ESSL_CHECK(b->stripe_lo);
        b->stripe_hi = b->stripe_lo + n_groups;
        for (size_t i = 0; i < n_groups; ++i) b->stripe_lo[i] = (unsigned)n_groups;
    } else if (matrix) {
        b->words_per_row = (n_ranges + 63) / 64;
        // Long rows take whole cache lines and start on one, so that the same word of many rows
        // is a line per row.
        b->row_stride = b->words_per_row >= 32 ? (b->words_per_row + 7) & ~7u : b->words_per_row;
        const size_t words = (size_t)(n_ranges == 0 ? 1 : n_ranges) * (b->row_stride == 0 ? 1 : b->row_stride) + 8;
        uint64_t *bits = static_cast<uint64_t *>(_essl_mempool_alloc(b->pool, words * sizeof(uint64_t)));
        const size_t n_stripes = b->words_per_row == 0 ? 1 : b->words_per_row;
        b->stripe_lo = static_cast<unsigned *>(_essl_mempool_alloc(b->pool, 2 * n_stripes * sizeof(unsigned)));
        b->by_row = static_cast<graph_node **>(
            _essl_mempool_alloc(b->pool, (size_t)(n_ranges == 0 ? 1 : n_ranges) * sizeof(graph_node *)));
        ESSL_CHECK(bits);
        ESSL_CHECK(b->stripe_lo);
        ESSL_CHECK(b->by_row);
        b->bits = bits + (8 - (uintptr_t)bits / sizeof(uint64_t) % 8) % 8;
        b->stripe_hi = b->stripe_lo + n_stripes;
        for (size_t i = 0; i < n_stripes; ++i) b->stripe_lo[i] = b->words_per_row;
    }
    // In a matrix, the rows of the live nodes, how many they are, and words [live_lo, live_hi)
    // that hold them all.
    uint64_t *live_rows = nullptr;
    unsigned n_live = 0, live_lo = 0, live_hi = 0;
    if (matrix) {
        const size_t words = (n_ranges + 63) / 64;
        live_rows = static_cast<uint64_t *>(_essl_mempool_alloc(b->pool, (words == 0 ? 1 : words) * sizeof(uint64_t)));
        ESSL_CHECK(live_rows);
    }
    graph_node *live = nullptr;
    while (queue.n > 0) {
        const point_heap::entry e = queue.remove_first();
        live_delimiter *d = e.point;
        live_range *r = e.range;
        // A range's node is looked up at its first point and then travels with its points.
        graph_node *n = e.node;
        if (n == nullptr) n = static_cast<graph_node *>(_essl_ptrdict_lookup(&ctx->var_to_node, r->var));
        if (n == nullptr) {
            n = static_cast<graph_node *>(_essl_mempool_alloc(b->pool, sizeof(graph_node)));
            ESSL_CHECK(n);
            n->range = r;
            n->index = b->n_nodes++;
            if (matrix) {
                n->row = n->index;
                n->steady_mask = kind == BIT_MATRIX ? steady_mask(r) : 0;
                b->by_row[n->row] = n;
            } else {
                // Edge records look up the edges of a node that comes alive again by pair.
                unsigned mask = 0;
                int starts = 0;
                for (live_delimiter *p = r->points; p != nullptr; p = p->next) {
                    unsigned below = p->next != nullptr ? p->next->live_mask : 0u;
                    if (mask == 0 && below != 0) starts += 1;
                    mask = below;
                }
                n->restarts = starts > 1;
            }
            push_front(&ctx->nodes, n);
            ESSL_CHECK(_essl_ptrdict_insert(&ctx->var_to_node, r->var, n));
        }
        if (d->next != nullptr) queue.insert(d->next, r, n);
        unsigned old_mask = n->live_mask;
        unsigned new_mask = d->next != nullptr ? d->next->live_mask : 0u;
        n->live_mask = new_mask;
        if (row_mask != nullptr) row_mask[n->row] = (uint8_t)new_mask;
        if ((new_mask & ~old_mask) != 0) {
            unsigned *lo = matrix ? &b->stripe_lo[n->row / 64] : nullptr;
            unsigned *hi = matrix ? &b->stripe_hi[n->row / 64] : nullptr;
            if (matrix) {
                while (live_lo < live_hi && live_rows[live_lo] == 0) ++live_lo;
                while (live_hi > live_lo && live_rows[live_hi - 1] == 0) --live_hi;
            }
            if (kind == BIT_MATRIX) {
                // Only n's row takes the live rows here (the matrix is made symmetric later): a
                // word at a time, or a bit per live node when they are few against their words.
                uint64_t *row = b->bits + (size_t)n->row * b->row_stride;
                if ((size_t)n_live * 8 < live_hi - live_lo) {
                    b->n_steps += n_live;
                    for (graph_node *l = live; l != nullptr; l = l->next) {
                        if (l == n) continue;
                        const unsigned w = l->row / 64;
                        row[w] |= (uint64_t)1 << (l->row % 64);
                        if (w < *lo) *lo = w;
                        if (w + 1 > *hi) *hi = w + 1;
                    }
                } else if (live_lo < live_hi) {
                    b->n_steps += live_hi - live_lo;
                    for (unsigned w = live_lo; w < live_hi; ++w) row[w] |= live_rows[w];
                    row[n->row / 64] &= ~((uint64_t)1 << (n->row % 64));
                    if (live_lo < *lo) *lo = live_lo;
                    if (live_hi > *hi) *hi = live_hi;
                }
            } else if (matrix) {
                // Only n's row takes the pairs here (see symmetrise_bytes): from the live rows in
                // order, so that the row is written front to back, or a live node at a time when
                // they are few against their words.
                uint8_t *row = b->masks + (size_t)n->row * b->n_rows;
                if ((size_t)n_live * 8 < live_hi - live_lo) {
                    for (graph_node *l = live; l != nullptr; l = l->next) {
                        if (l != n) row[l->row] |= (uint8_t)(new_mask | l->live_mask << 4);
                    }
                } else {
                    for (unsigned w = live_lo; w < live_hi; ++w) {
                        for (uint64_t z = live_rows[w]; z != 0; z &= z - 1) {
                            const unsigned l = w * 64 + (unsigned)__builtin_ctzll(z);
                            if (l != n->row) row[l] |= (uint8_t)(new_mask | (unsigned)row_mask[l] << 4);
                        }
                    }
                }
                if (live_lo < live_hi) {
                    if (live_lo < *lo) *lo = live_lo;
                    if (live_hi > *hi) *hi = live_hi;
                }
            } else {
                if (old_mask == 0) ESSL_CHECK(take_live_slot(b, n));
                for (graph_node *l = live; l != nullptr; l = l->next) {
                    if (l != n) ESSL_CHECK(interfere(b, n, l, old_mask));
                }
            }
            n->was_live = 1;
        }
        if (new_mask != 0 && old_mask == 0) {
            unlink_node(n);
            push_front(&live, n);
            if (live_rows != nullptr) {
                const unsigned w = n->row / 64;
                live_rows[w] |= (uint64_t)1 << (n->row % 64);
                n_live += 1;
                if (live_lo >= live_hi) {
                    live_lo = w;
                    live_hi = w + 1;
                } else if (w < live_lo) {
                    live_lo = w;
                } else if (w + 1 > live_hi) {
                    live_hi = w + 1;
                }
            }
        } else if (new_mask == 0 && old_mask != 0) {
            unlink_node(n);
            push_front(&ctx->nodes, n);
            if (!matrix) release_live_slot(b, n);
            if (live_rows != nullptr) {
                live_rows[n->row / 64] &= ~((uint64_t)1 << (n->row % 64));
                n_live -= 1;
            }
        }
    }
    assert(live == nullptr);
    release_live_pairs(b);
    if (kind == BYTE_MATRIX) ESSL_CHECK(symmetrise_bytes(b));
    if (conflict_vars != nullptr) ESSL_CHECK(add_conflicts(ctx, b, conflict_vars));
    return MEM_OK;
}

// A binary min-heap of fixed capacity over records ordered by less().
template <typename T, bool (*less)(const T &, const T &)>
struct min_heap {
    T *items;
    unsigned n;
    // Items moved or looked at while the order is kept: the heap's work.
    unsigned long long n_steps;

    memerr init(mempool *pool, unsigned capacity)
    {
        n = 0;
        n_steps = 0;
        items = static_cast<T *>(_essl_mempool_alloc(pool, (size_t)(capacity == 0 ? 1 : capacity) * sizeof(T)));
        return items != nullptr ? MEM_OK : MEM_ERROR;
    }

    void push(const T &t)
    {
        unsigned i = n++;
        n_steps += 1;
        while (i > 0) {
            unsigned parent = (i - 1) / 2;
            n_steps += 1;
            if (!less(t, items[parent])) break;
            items[i] = items[parent];
            i = parent;
        }
        items[i] = t;
    }

    T pop()
    {
        T top = items[0];
        T last = items[--n];
        sift_down(0, last);
        return top;
    }

    // Restores the heap order over all items at once.
    void heapify()
    {
        for (unsigned k = n / 2; k-- > 0;) sift_down(k, items[k]);
    }

    // Moves t down from slot i to where the heap order holds and stores it there (the slot
    // past the end when the heap is empty).
    void sift_down(unsigned i, T t)
    {
        n_steps += 1;
        for (;;) {
            unsigned child = 2 * i + 1;
            if (child >= n) break;
            n_steps += 1;
            if (child + 1 < n && less(items[child + 1], items[child])) child += 1;
            if (!less(items[child], t)) break;
            items[i] = items[child];
            i = child;
        }
        items[i] = t;
    }
};

// A node queued for removal: by simplification pass, then by list order.
struct candidate {
    unsigned pass;
    unsigned index;
};

bool candidate_less(const candidate &a, const candidate &b)
{
    return a.pass != b.pass ? a.pass < b.pass : a.index < b.index;
}

// A spill candidate with its cost and the value it had when queued.
struct spill_entry {
    float value;
    unsigned index;
    unsigned n_edges;
    int cost;
};

bool spill_less(const spill_entry &a, const spill_entry &b)
{
    return a.value != b.value ? a.value < b.value : a.index < b.index;
}

// What the simplification of a graph kept as a bit matrix needs of a node, held as arrays by
// row, so that a removal, which touches every neighbour, and a spill scan, which reads every
// open row, read no node or range and work on the 64 rows of a matrix word with plain lane-wise
// arithmetic. The arrays run to whole words of the matrix; rows past the last node are zero
// but for their infinite spill cost. Counts fit 16 bits, as the matrix has at most
// MATRIX_MAX_NODES rows.
struct dense_rows {
    // For an open row that is a spill candidate, its spill cost as a float; infinity for every
    // other row.
    float *open_spill_cost;
    // The row's list index.
    int32_t *index;
    uint16_t *n_edges;
    // A removal's cheap test, as a margin that reaches 0 where the row may have become
    // colourable: a locked range is colourable exactly when it counts fewer than n_regs
    // neighbours (n_regs - 1 - counted), an unlocked one with components is not with 4 * n_regs
    // edges or more to neighbours with components (four registers' worth; 4 * n_regs - 1 -
    // edges), and one without components is always tested (INT16_MAX - edges).
    int16_t *margin;
    // The counts of the default test (see graph_node), c[k] for the neighbours with k > 0
    // components; kept where the steady masks are of more than one kind.
    uint16_t *c[5];
    // The neighbours counted by a locked range's test, while the rows are first counted.
    uint16_t *n_unlocked_or_clashing;
    uint16_t *steady_mask;
    // The row's edges in the whole graph, and words [lo, hi) of the matrix that hold them.
    uint16_t *degree;
    uint16_t *lo;
    uint16_t *hi;
    // The components of the range's mask, also as a float for the spill scan.
    uint8_t *n_comps;
    float *comps;
    uint8_t *fixed;
    uint8_t *locked;
    uint8_t *removed;
    // Whether every steady mask has the same number of components, so that c[k] of that
    // number is the edge count and the others are 0.
    bool one_kind;
};

bool dense_colourable(int n_regs, const dense_rows &d, unsigned t)
{
    if (d.fixed[t]) return false;
    if (d.locked[t]) return d.margin[t] >= 0;
    unsigned c[5] = {0, 0, 0, 0, 0};
    if (d.one_kind) {
        c[mask_n_comps[d.steady_mask[t]]] = d.n_edges[t];
    } else {
        for (unsigned k = 1; k < 5; ++k) c[k] = d.c[k][t];
    }
    return colourable_by_counts(n_regs, false, false, d.n_comps[t], c, 0) != ESSL_FALSE;
}

// Lanes over the rows of a matrix word, 16 or 8 rows at a time: plain C++ on GCC's vector types,
// which every target builds (as two halves or one lane at a time where it has no such vectors).
// Loads and stores go through memcpy, as the arrays are aligned for their elements only; vectors
// are passed by reference, which keeps the calling convention out of it.
typedef uint16_t u16x16 __attribute__((vector_size(32)));
typedef int16_t i16x16 __attribute__((vector_size(32)));
typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef int32_t i32x16 __attribute__((vector_size(64)));

// 16 copies of v: a vector plus a scalar, which is promoted to int, is refused where the compiler
// cannot see that the value fits a lane. Vectors go by reference, as elsewhere here, so that the
// plain build's calling convention does not depend on AVX.
#define SPLAT16(type, v)                                                                  \
    type                                                                                  \
    {                                                                                     \
        (v), (v), (v), (v), (v), (v), (v), (v), (v), (v), (v), (v), (v), (v), (v), (v) \
    }

template <typename V>
inline void load_lanes(V &v, const void *p)
{
    memcpy(&v, p, sizeof v);
}

template <typename V>
inline void store_lanes(void *p, const V &v)
{
    memcpy(p, &v, sizeof v);
}

template <typename V>
inline bool any_lane(const V &v)
{
    uint64_t h[sizeof(V) / 8];
    memcpy(h, &v, sizeof h);
    uint64_t any = 0;
    for (uint64_t x : h) any |= x;
    return any != 0;
}

// On x86-64 the functions with lane-wise loops are also built for processors with AVX2 (twice
// the lanes per instruction), chosen at the call when the processor has it; the results are the
// same. The AVX2 builds inline everything they call, so vectors never cross between the two.
#if defined(__x86_64__) && !defined(VORA_NO_SIMD)
#define LANE_WISE_AVX2 1
#define LANE_WISE_TARGET_AVX2 __attribute__((target("avx2"), flatten))

// Whether the processor runs AVX2 code; asked once.
bool have_avx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}
#else
#define LANE_WISE_AVX2 0
#endif

// Up to this many open neighbours in a matrix word, a removal visits them bit by bit rather
// than updating the word's 64 rows lane-wise.
constexpr unsigned SPARSE_WORD_ROWS = 6;

constexpr uint32_t NOT_TIED = UINT32_MAX;

struct simplifier {
    graph_coloring_context *ctx;
    mempool *pool;
    // For a bit matrix: its nodes by row, the open rows, and the row of each list index (the
    // rows hold their list index).
    // A row is open while its node is neither removed nor queued for removal: the counts and
    // edge counts of the others are not read again, since every queued node is removed before
    // the next spill choice.
    dense_rows rows;
    bool dense;
    uint64_t *open;
    unsigned *row_of_index;
    // The rows whose range is not locked, and the components every steady mask has.
    const uint64_t *unlocked_rows;
    unsigned common_steady;
    // For each matrix word: the edges every open row of it among pending_rows has lost, and by
    // which its margin has risen, since they were last applied to the rows' arrays (such a row's
    // edge count is its n_edges less that, its margin its margin plus that); and a margin no open
    // row of it holds more than (a closed row holds INT16_MIN).
    uint16_t *pending;
    uint64_t *pending_rows;
    int16_t *most_margin;
    // For the spill scan, for each matrix word: a (value, list index) no greater than that of
    // any candidate among its rows, exact unless the word is stale (its rows lost edges or
    // candidates since); and a tree over the words by it: node i holds the least of nodes 2i and
    // 2i + 1, word w is node word_leaves + w, and the leaves past the last word never win. A
    // bound is kept as the value's bits above the list index: values are never negative, so the
    // bits of floats order as their values do, and the index leads to the word.
    uint8_t *word_stale;
    uint64_t *word_tree;
    // For each matrix word, as last bounded: the candidates with the cost, components and edge
    // count of the least one (its group, less the rows closed since), the group's row of the
    // least list index (NOT_TIED when there is none, or a removal since has lowered the edge
    // count of some of the group only), and the least value of the other candidates. While the
    // group's rows have the same value, that row is open, and its value is below the others' old
    // least (values only grow), its value and index are the word's least.
    uint64_t *word_group;
    uint32_t *word_tied;
    float *word_others;
    unsigned word_leaves;
    bool words_bounded;
    // The bit or byte matrix of the graph, when it is kept as one (see graph_builder).
    uint64_t *bits;
    unsigned words_per_row;
    unsigned row_stride;
    const unsigned *stripe_lo;
    const unsigned *stripe_hi;
    const uint8_t *masks;
    unsigned n_rows;
    graph_node *const *by_row;
    graph_node **by_index;
    unsigned n_nodes;
    unsigned n_unfixed;
    // Whether removals are decided by the counting form of the default test.
    bool counting;
    min_heap<candidate, candidate_less> candidates;
    unsigned pass;
    bool spill_queue_built;
    min_heap<spill_entry, spill_less> spills;
    // Edge counts lowered since the spill queue was last brought up to date: a bound on its
    // stale entries; and since the last spill choice.
    unsigned long long n_lowered;
    unsigned long long n_lowered_since_choice;
};

bool counted_colourable(const simplifier *s, const graph_node *n)
{
    return colourable_by_counts(s->ctx->n_regs, n->range, n->n_by_comps, n->n_unlocked_or_clashing) != ESSL_FALSE;
}

// Calls f(node, masks of the edge from n) for every neighbour of n in the byte matrix.
template <typename F>
void for_each_byte_neighbour(const simplifier *s, const graph_node *n, F f)
{
    const uint8_t *row = s->masks + (size_t)n->row * s->n_rows;
    for (unsigned j = 0; j < s->n_rows; ++j) {
        if (row[j] != 0) f(s->by_row[j], row[j]);
    }
}

// The neighbour t of the removed node n no longer counts n, whose edge to t had the given masks
// (n's side, t's side).
void uncount(simplifier *s, graph_node *t, unsigned n_side, unsigned t_side, const graph_node *n,
             const graph_node *current)
{
    t->n_by_comps[mask_n_comps[n_side]] -= 1;
    if (!n->range->locked || (n_side & t_side) != 0) t->n_unlocked_or_clashing -= 1;
    if (!t->queued && counted_colourable(s, t)) {
        // Within a pass, a node later in the list is still met in it and an earlier one in
        // the next; after a spill, every one is met in the next pass.
        t->queued = 1;
        s->candidates.push({current == nullptr || t->index > current->index ? s->pass : s->pass + 1, t->index});
    }
}

void lower_edges(simplifier *s, graph_node *t)
{
    t->n_edges -= 1;
    s->n_lowered += 1;
}

// Takes an open row out of the open set (it is queued or removed), and out of the spill scan.
inline void close_row(simplifier *s, unsigned t)
{
    s->open[t / 64] &= ~((uint64_t)1 << (t % 64));
    s->word_group[t / 64] &= ~((uint64_t)1 << (t % 64));
    s->rows.open_spill_cost[t] = __builtin_inff();
    s->rows.margin[t] = INT16_MIN;
    s->word_stale[t / 64] = 1;
}

// The lanes of the 16 bits of x from bit o on: all ones where the bit is set.
inline void bit_lanes(u16x16 &lanes, uint64_t x, unsigned o)
{
    const u16x16 lane_bits = {1u << 0, 1u << 1, 1u << 2,  1u << 3,  1u << 4,  1u << 5,  1u << 6,  1u << 7,
                              1u << 8, 1u << 9, 1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15};
    const u16x16 m = SPLAT16(u16x16, (uint16_t)(x >> o));
    lanes = (u16x16)((m & lane_bits) == lane_bits);
}

// The lanes of word w's pending count, for the 16 rows from row o on.
inline void pending_lanes(u16x16 &lanes, const simplifier *s, unsigned w, unsigned o)
{
    bit_lanes(lanes, s->pending_rows[w], o);
    lanes &= SPLAT16(u16x16, s->pending[w]);
}

// The edge counts of rows o to o + 15 of word w less their word's pending count, widened to 32-bit
// integers (which convert lane-wise to floats) in two halves of 8.
inline void edge_count_halves(i32x8 (&halves)[2], const simplifier *s, unsigned w, unsigned o)
{
    u16x16 edges, pending;
    load_lanes(edges, s->rows.n_edges + (size_t)w * 64 + o);
    pending_lanes(pending, s, w, o);
    edges -= pending;
    const i32x16 wide = __builtin_convertvector(edges, i32x16);
    memcpy(halves, &wide, sizeof halves);
}

// The pending count of row t.
inline unsigned pending_of(const simplifier *s, unsigned t)
{
    return (s->pending_rows[t / 64] >> (t % 64) & 1u) != 0 ? s->pending[t / 64] : 0u;
}

// Applies word w's pending edges and margins to its open rows; with exact, makes its most margin
// exact too.
inline void apply_pending(simplifier *s, unsigned w, bool exact)
{
    const unsigned p = s->pending[w];
    if (p == 0 && !exact) return;
    s->pending[w] = 0;
    const uint64_t open = s->open[w];
    const uint64_t rows = open & s->pending_rows[w];
    const size_t base = (size_t)w * 64;
    const u16x16 p_lanes = SPLAT16(u16x16, (uint16_t)p);
    i16x16 most = SPLAT16(i16x16, (int16_t)INT16_MIN);
    for (unsigned o = 0; o < 64; o += 16) {
        u16x16 m, r, e;
        i16x16 left;
        bit_lanes(m, open, o);
        bit_lanes(r, rows, o);
        load_lanes(e, s->rows.n_edges + base + o);
        e -= r & p_lanes;
        store_lanes(s->rows.n_edges + base + o, e);
        load_lanes(left, s->rows.margin + base + o);
        left += (i16x16)(r & p_lanes);
        store_lanes(s->rows.margin + base + o, left);
        const i16x16 above = (left > most) & (i16x16)m;
        most = (left & above) | (most & ~above);
    }
    if (exact) {
        int16_t m = INT16_MIN;
        for (unsigned k = 0; k < 16; ++k) {
            if (most[k] > m) m = most[k];
        }
        s->most_margin[w] = m;
    } else {
        const int m = s->most_margin[w] + (int)p;
        s->most_margin[w] = (int16_t)(m < INT16_MAX ? m : INT16_MAX);
    }
}

// The removal of n from a bit matrix: each open neighbour loses an edge and no longer counts n.
// In a word with many open neighbours the counts of all 64 rows change at once, each by its lane
// of the word's bits, and only rows whose margin reaches 0 in some lane are visited one by one.
// The neighbours that may have become colourable are tested and queued in row order.
void remove_dense(simplifier *s, const graph_node *n, const graph_node *current)
{
    const unsigned r = n->row;
    const dense_rows &d = s->rows;
    d.removed[r] = 1;
    close_row(s, r);
    const unsigned n_steady = d.steady_mask[r], n_kind = mask_n_comps[n_steady];
    // The arrays in locals, which the stores through them cannot change. n's kind of count
    // changes where counts are kept by kind and n has components.
    uint16_t *const n_edges = d.n_edges, *const counts = d.one_kind || n_kind == 0 ? nullptr : d.c[n_kind];
    int16_t *const margin = d.margin;
    const uint16_t *const steady_mask = d.steady_mask;
    // A locked row counts n when n is not locked or shares a component with the row's steady
    // mask, which holds for every row when it shares one with all; an unlocked row's margin
    // rises where n has components.
    const bool counted_by_all = d.locked[r] == 0 || (n_steady & s->common_steady) != 0;
    const bool raises_unlocked = n_kind != 0;
    const int n_regs = s->ctx->n_regs;
    const unsigned next_pass = s->pass + 1;
    const unsigned later_than = current != nullptr ? current->index : 0;
    const uint64_t *row = s->bits + (size_t)r * s->row_stride;
    const u16x16 n_steady_lanes = SPLAT16(u16x16, (uint16_t)n_steady);
    // Every neighbour, removed or not, has n among its edges still.
    const unsigned long long lowered = d.degree[r];
    unsigned long long visited = 0;
    const unsigned lo = d.lo[r], hi = d.hi[r];
    for (unsigned w = lo; w < hi; ++w) {
        const uint64_t open = s->open[w];
        if (open == 0) continue;
        const uint64_t y = row[w] & open;
        if (y == 0) continue;
        s->word_stale[w] = 1;
        if ((s->word_group[w] & ~y) != 0) s->word_tied[w] = NOT_TIED;
        const unsigned n_open = bit_count(y);
        visited += n_open;
        // The rows whose margin n's removal raises, and the locked ones where that depends on
        // their steady mask.
        const uint64_t unlocked = s->unlocked_rows[w];
        const uint64_t raised = (raises_unlocked ? y & unlocked : 0) | (counted_by_all ? y & ~unlocked : 0);
        const uint64_t by_steady = counted_by_all ? 0 : y & ~unlocked;
        if (counts == nullptr && raised == y) {
            // Every row of y loses an edge and its margin rises: that waits in the word's pending
            // count, while the rows are those it holds, until a margin may have reached 0.
            if (s->pending[w] != 0 && y != (s->pending_rows[w] & open)) apply_pending(s, w, false);
            if (s->pending[w] == 0) s->pending_rows[w] = y;
            s->pending[w] += 1;
            if (s->most_margin[w] + (int)s->pending[w] < 0) continue;
            apply_pending(s, w, true);
            if (s->most_margin[w] < 0) continue;
            for (uint64_t z = y; z != 0; z &= z - 1) {
                const unsigned t = w * 64 + (unsigned)__builtin_ctzll(z);
                if (margin[t] < 0 || !dense_colourable(n_regs, d, t)) continue;
                close_row(s, t);
                const unsigned index = (unsigned)d.index[t];
                s->candidates.push({current == nullptr || index > later_than ? s->pass : next_pass, index});
            }
            continue;
        }
        apply_pending(s, w, false);
        // Margins rise by at most one here.
        if (s->most_margin[w] < INT16_MAX) s->most_margin[w] += 1;
        const bool sparse = n_open <= SPARSE_WORD_ROWS;
        if (!sparse) {
            const size_t base = (size_t)w * 64;
            u16x16 flagged = {};
            // Most often every neighbour's margin rises and only edge counts are kept.
            if (counts == nullptr && raised == y) {
                for (unsigned o = 0; o < 64; o += 16) {
                    u16x16 m, e;
                    i16x16 left;
                    bit_lanes(m, y, o);
                    load_lanes(e, n_edges + base + o);
                    e += m;
                    store_lanes(n_edges + base + o, e);
                    load_lanes(left, margin + base + o);
                    left -= (i16x16)m;
                    store_lanes(margin + base + o, left);
                    flagged |= m & (u16x16)(left >= 0);
                }
            }
            for (unsigned o = 0; o < 64 && !(counts == nullptr && raised == y); o += 16) {
                u16x16 m, e, c, raise, steady;
                i16x16 left;
                bit_lanes(m, y, o);
                if (raised == y) {
                    raise = m;
                } else {
                    bit_lanes(raise, raised, o);
                }
                load_lanes(e, n_edges + base + o);
                e += m;
                store_lanes(n_edges + base + o, e);
                if (counts != nullptr) {
                    load_lanes(c, counts + base + o);
                    c += m;
                    store_lanes(counts + base + o, c);
                }
                if (by_steady != 0) {
                    u16x16 checked;
                    load_lanes(steady, steady_mask + base + o);
                    bit_lanes(checked, by_steady, o);
                    raise |= checked & (u16x16)((steady & n_steady_lanes) != 0);
                }
                // Lanes of all ones are -1: subtracting them adds 1.
                load_lanes(left, margin + base + o);
                left -= (i16x16)raise;
                store_lanes(margin + base + o, left);
                flagged |= m & (u16x16)(left >= 0);
            }
            if (!any_lane(flagged)) continue;
        }
        for (uint64_t z = y; z != 0; z &= z - 1) {
            const unsigned bit = (unsigned)__builtin_ctzll(z), t = w * 64 + bit;
            if (sparse) {
                n_edges[t] -= 1;
                if (counts != nullptr) counts[t] -= 1;
                if (((raised >> bit) & 1u) != 0 ||
                    (((by_steady >> bit) & 1u) != 0 && (steady_mask[t] & n_steady) != 0)) {
                    margin[t] += 1;
                }
            }
            if (margin[t] < 0 || !dense_colourable(n_regs, d, t)) continue;
            // As in uncount.
            close_row(s, t);
            const unsigned index = (unsigned)d.index[t];
            s->candidates.push({current == nullptr || index > later_than ? s->pass : next_pass, index});
        }
    }
    s->n_lowered += lowered;
    s->n_lowered_since_choice += lowered;
    if (s->ctx->work != nullptr) s->ctx->work->removal_steps += (hi > lo ? hi - lo : 0) + visited;
}

#if LANE_WISE_AVX2
LANE_WISE_TARGET_AVX2 void remove_dense_avx2(simplifier *s, const graph_node *n, const graph_node *current)
{
    remove_dense(s, n, current);
}
#endif

void remove_dense_lane_wise(simplifier *s, const graph_node *n, const graph_node *current)
{
#if LANE_WISE_AVX2
    if (have_avx2()) return remove_dense_avx2(s, n, current);
#endif
    remove_dense(s, n, current);
}

void remove_node(simplifier *s, graph_node *n, graph_node *current)
{
    graph_coloring_context *ctx = s->ctx;
    n->removed = 1;
    if (!n->range->fixed) s->n_unfixed -= 1;
    unlink_node(n);
    n->next = ctx->removed_nodes;
    ctx->removed_nodes = n;
    if (s->dense) {
        remove_dense_lane_wise(s, n, current);
        return;
    }
    if (s->masks != nullptr) {
        for_each_byte_neighbour(s, n, [s, n, current](graph_node *t, unsigned m) {
            if (t->n_edges > 0) lower_edges(s, t);
            if (t->removed) return;
            // The mirror cell holds this cell's halves swapped unless the conflict graph paired
            // the two nodes, so it is read (a line of another row) only where both have such pairs.
            const unsigned back = n->has_conflict && t->has_conflict
                                      ? s->masks[(size_t)t->row * s->n_rows + n->row]
                                      : swap_halves((uint8_t)m);
            assert(back == s->masks[(size_t)t->row * s->n_rows + n->row]);
            uncount(s, t, back >> 4, back & 0xFu, n, current);
        });
        return;
    }
    for (graph_edge *e = n->edges; e != nullptr; e = e->next) {
        graph_node *t = e->target;
        if (t->n_edges > 0) lower_edges(s, t);
        if (!s->counting || t->removed) continue;
        // The neighbour no longer counts this node; by then n's own removal is past.
        graph_edge *back = twin(e);
        uncount(s, t, back->other_mask, back->this_mask, n, current);
    }
}

// What the spill choice reads of the node at a list index.
struct spill_view {
    bool removed;
    unsigned n_edges;
    unsigned n_comps;
};

spill_view view_of(const simplifier *s, unsigned index)
{
    if (s->dense) {
        const unsigned t = s->row_of_index[index];
        if (s->rows.removed[t]) return {true, 0, 0};
        return {false, (unsigned)s->rows.n_edges[t] - pending_of(s, t), s->rows.n_comps[t]};
    }
    const graph_node *n = s->by_index[index];
    return {n->removed != 0, n->n_edges, mask_n_comps[n->range->mask]};
}

spill_entry spill_entry_for(unsigned index, const spill_view &v, int cost)
{
    unsigned divisor = v.n_comps * v.n_edges;
    spill_entry e;
    e.index = index;
    e.n_edges = v.n_edges;
    e.cost = cost;
    e.value = divisor == 0 ? 0.0f : (float)cost / (float)divisor;
    return e;
}

// Drops the entries of removed nodes and of nodes left without edges, gives every other entry
// its node's current value, and rebuilds the heap.
void refresh_spills(simplifier *s)
{
    unsigned kept = 0;
    for (unsigned i = 0; i < s->spills.n; ++i) {
        spill_entry e = s->spills.items[i];
        const spill_view v = view_of(s, e.index);
        if (v.removed) continue;
        if (v.n_edges != e.n_edges) {
            if (v.n_comps * v.n_edges == 0) continue;
            e = spill_entry_for(e.index, v, e.cost);
        }
        s->spills.items[kept++] = e;
    }
    s->spills.n = kept;
    s->spills.heapify();
    s->n_lowered = 0;
}

// The least (value, list index) of the candidates among the 64 rows of matrix word w, the value
// being the float quotient of spill_entry_for; (infinity, INT32_MAX) when there is none. Rows
// that are no candidates have an infinite cost, which gives them an infinite value or none
// (0 / 0), either never below a candidate's.
// A spill choice's (value, list index) as one integer that orders as the pair does, for values
// that are not negative (the bits of such floats order as their values do).
inline uint64_t spill_key(float value, int32_t index)
{
    uint32_t value_bits;
    memcpy(&value_bits, &value, sizeof value_bits);
    return (uint64_t)value_bits << 32 | (uint32_t)index;
}

void least_in_word(const simplifier *s, unsigned w, float *least_value, int32_t *least_index)
{
    const float infinity = __builtin_inff();
    *least_value = infinity;
    *least_index = INT32_MAX;
    if (s->open[w] == 0) return;
    const dense_rows &d = s->rows;
    const size_t base = (size_t)w * 64;
    // The least (value, list index) lane by lane, then across the lanes.
    f32x8 least = {infinity, infinity, infinity, infinity, infinity, infinity, infinity, infinity};
    i32x8 first = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    for (unsigned g = 0; g < 64; g += 16) {
        i32x8 e[2];
        edge_count_halves(e, s, w, g);
        for (unsigned h = 0; h < 2; ++h) {
            f32x8 cost, comps;
            i32x8 index;
            load_lanes(cost, d.open_spill_cost + base + g + 8 * h);
            load_lanes(comps, d.comps + base + g + 8 * h);
            load_lanes(index, d.index + base + g + 8 * h);
            const f32x8 value = cost / (__builtin_convertvector(e[h], f32x8) * comps);
            const i32x8 before = (value < least) | ((value == least) & (index < first));
            least = (f32x8)(((i32x8)value & before) | ((i32x8)least & ~before));
            first = (index & before) | (first & ~before);
        }
    }
    uint64_t key = UINT64_MAX;
    for (unsigned k = 0; k < 8; ++k) {
        const uint64_t lane = spill_key(least[k], first[k]);
        if (lane < key) key = lane;
    }
    const uint32_t value_bits = (uint32_t)(key >> 32);
    memcpy(least_value, &value_bits, sizeof value_bits);
    *least_index = *least_value < infinity ? (int32_t)(uint32_t)key : INT32_MAX;
}

// Word w's group, as kept by bound_word, of its least candidate row least, and the least value of
// its other candidates. Rows that are no candidates have an infinite cost, so they are in no
// group and their value, infinite or none, never counts.
void group_in_word(simplifier *s, unsigned w, unsigned least)
{
    const float infinity = __builtin_inff();
    const dense_rows &d = s->rows;
    const size_t base = (size_t)w * 64;
    const float cost = d.open_spill_cost[least], comps = d.comps[least];
    const int32_t edges = (int32_t)(uint16_t)(d.n_edges[least] - pending_of(s, least));
    const f32x8 cost_lanes = {cost, cost, cost, cost, cost, cost, cost, cost};
    const f32x8 comps_lanes = {comps, comps, comps, comps, comps, comps, comps, comps};
    const i32x8 edges_lanes = {edges, edges, edges, edges, edges, edges, edges, edges};
    f32x8 others = {infinity, infinity, infinity, infinity, infinity, infinity, infinity, infinity};
    uint64_t group = 0;
    for (unsigned g = 0; g < 64; g += 16) {
        i32x8 e[2];
        edge_count_halves(e, s, w, g);
        for (unsigned h = 0; h < 2; ++h) {
            f32x8 row_cost, row_comps;
            load_lanes(row_cost, d.open_spill_cost + base + g + 8 * h);
            load_lanes(row_comps, d.comps + base + g + 8 * h);
            const f32x8 value = row_cost / (__builtin_convertvector(e[h], f32x8) * row_comps);
            const i32x8 same = (row_cost == cost_lanes) & (row_comps == comps_lanes) & (e[h] == edges_lanes);
            const i32x8 below = (value < others) & ~same;
            others = (f32x8)(((i32x8)value & below) | ((i32x8)others & ~below));
            for (unsigned k = 0; k < 8; ++k) group |= (uint64_t)(same[k] & 1) << (g + 8 * h + k);
        }
    }
    float least_other = infinity;
    for (unsigned k = 0; k < 8; ++k) {
        if (others[k] < least_other) least_other = others[k];
    }
    s->word_group[w] = group;
    s->word_others[w] = least_other;
}

// The spill choice below from the rows of a bit matrix: values only grow as rows lose edges, so
// a word's last least (value, list index) bounds those of its rows from below. The word of the
// least bound is brought up to date until it is one that is, whose least is then the least of
// all.
// Brings the bound of word w up to date.
inline void bound_word(simplifier *s, unsigned w, unsigned long long *looked_at)
{
    s->word_stale[w] = 0;
    float value = __builtin_inff();
    int32_t index = INT32_MAX;
    const dense_rows &d = s->rows;
    const uint32_t tied = s->word_tied[w];
    bool kept = false;
    if (tied != NOT_TIED && (s->word_group[w] >> (tied % 64) & 1u) != 0) {
        // The same arithmetic as least_in_word's lanes.
        const uint16_t edges = (uint16_t)(d.n_edges[tied] - pending_of(s, tied));
        value = d.open_spill_cost[tied] / ((float)(int32_t)edges * d.comps[tied]);
        index = d.index[tied];
        kept = value < s->word_others[w];
    }
    if (kept) {
        *looked_at += 1;
    } else {
        *looked_at += bit_count(s->open[w]);
        least_in_word(s, w, &value, &index);
        uint32_t least_row = NOT_TIED;
        if (index != INT32_MAX) {
            least_row = s->row_of_index[index];
            group_in_word(s, w, least_row);
        }
        s->word_tied[w] = least_row;
    }
    uint64_t *const tree = s->word_tree;
    unsigned i = s->word_leaves + w;
    uint64_t key = spill_key(value, index);
    tree[i] = key;
    for (; i > 1; i /= 2) {
        const uint64_t other = tree[i ^ 1u];
        if (other < key) key = other;
        tree[i / 2] = key;
    }
}

void scan_spills(simplifier *s, graph_node **best)
{
    const unsigned n_words = s->words_per_row;
    if (n_words == 0) return;
    uint64_t *const tree = s->word_tree;
    unsigned long long looked_at = 0;
    if (!s->words_bounded) {
        s->words_bounded = true;
        for (unsigned w = 0; w < n_words; ++w) bound_word(s, w, &looked_at);
    }
    const uint64_t none = spill_key(__builtin_inff(), INT32_MAX);
    while (tree[1] < none) {
        const unsigned w = s->row_of_index[(uint32_t)tree[1]] / 64;
        if (!s->word_stale[w]) break;
        bound_word(s, w, &looked_at);
    }
    s->spills.n_steps += looked_at;
    const uint64_t key = tree[1];
    const uint32_t value_bits = (uint32_t)(key >> 32);
    float value;
    memcpy(&value, &value_bits, sizeof value);
    if (value < 1e9f) *best = s->by_index[(uint32_t)key];
}

#if LANE_WISE_AVX2
LANE_WISE_TARGET_AVX2 void scan_spills_avx2(simplifier *s, graph_node **best) { scan_spills(s, best); }
#endif

void scan_spills_lane_wise(simplifier *s, graph_node **best)
{
#if LANE_WISE_AVX2
    if (have_avx2()) return scan_spills_avx2(s, best);
#endif
    scan_spills(s, best);
}

// The node with the smallest spill value below 1e9, the first in list order on a tie; null
// when there is none. Spill costs are taken to depend on the range alone, and are asked once
// per node. A node's value only grows as its neighbours go, so a queued value is a lower bound
// and an entry whose edge count moved is queued again with its new value.
memerr select_spill(simplifier *s, graph_node **best)
{
    graph_coloring_context *ctx = s->ctx;
    *best = nullptr;
    if (!s->spill_queue_built) {
        ESSL_CHECK(s->spills.init(s->pool, s->n_nodes));
        s->spill_queue_built = true;
        for (graph_node *n = ctx->nodes; n != nullptr; n = n->next) {
            if (n->range->fixed) continue;
            int cost = ctx->spillcost(ctx, n->range);
            if (cost < 0) continue;
            const spill_view v = view_of(s, n->index);
            if (s->dense && v.n_comps != 0 && (s->open[n->row / 64] >> (n->row % 64) & 1u) != 0) {
                s->rows.open_spill_cost[n->row] = (float)cost;
            }
            if (v.n_comps * v.n_edges == 0) continue;
            s->spills.push(spill_entry_for(n->index, v, cost));
        }
        s->n_lowered = 0;
    }
    // Where the removals since the last choice lowered the edge counts of about every candidate
    // (a dense graph kept as a bit matrix), the candidates are scanned instead: the queue's values
    // stay lower bounds of the current ones for later choices.
    if (s->dense && 2 * s->n_lowered_since_choice >= s->n_unfixed) {
        s->n_lowered_since_choice = 0;
        scan_spills_lane_wise(s, best);
        return MEM_OK;
    }
    s->n_lowered_since_choice = 0;
    // Stale entries met at the top are queued again one by one; once a few have been met while
    // edge counts lowered since the last rebuild may have made most of the queue stale (a dense
    // graph, where every spill lowers the edge count of most nodes), the rest are brought up to
    // date all at once and the heap is rebuilt. The heap holds the same nodes with their current
    // values either way, so the choice is the same.
    unsigned stale = 0;
    while (s->spills.n > 0) {
        if (stale >= s->spills.n / 64 + 8 && s->n_lowered >= s->spills.n / 2) {
            refresh_spills(s);
            stale = 0;
        }
        spill_entry top = s->spills.pop();
        graph_node *n = s->by_index[top.index];
        const spill_view v = view_of(s, top.index);
        if (v.removed) continue;
        if (v.n_edges != top.n_edges) {
            stale += 1;
            // Without edges left the node can never be chosen again.
            if (v.n_comps * v.n_edges != 0) s->spills.push(spill_entry_for(top.index, v, top.cost));
            continue;
        }
        if (top.value < 1e9f) {
            *best = n;
        } else {
            s->spills.push(top);
        }
        return MEM_OK;
    }
    return MEM_OK;
}

// One pass of the caller's test over the list in order.
bool callback_pass(simplifier *s)
{
    bool removed_any = false;
    for (graph_node *n = s->ctx->nodes; n != nullptr;) {
        graph_node *next = n->next;
        if (s->ctx->is_definitely_colorable(s->ctx, n)) {
            remove_node(s, n, n);
            removed_any = true;
        }
        n = next;
    }
    return removed_any;
}

// The same pass with the default test from counts: only the queued nodes of this pass are met,
// in list order.
bool counted_pass(simplifier *s)
{
    bool removed_any = false;
    while (s->candidates.n > 0 && s->candidates.items[0].pass == s->pass) {
        graph_node *n = s->by_index[s->candidates.pop().index];
        remove_node(s, n, n);
        removed_any = true;
    }
    return removed_any;
}

unsigned bit_count_of_set(const uint64_t *set, size_t n_words)
{
    unsigned n = 0;
    for (size_t w = 0; w < n_words; ++w) n += bit_count(set[w]);
    return n;
}

typedef uint64_t u64x4 __attribute__((vector_size(32)));

// Transposes a 64 x 64 block of bits held as 64 words: bit j of word k goes to bit k of word j.
// The off-diagonal quarters of ever smaller squares swap places, four words at a time; in the
// squares of 2 and 1 rows the words that swap share a lane group.
void transpose_block(uint64_t a[64])
{
    u64x4 v[16];
    for (unsigned i = 0; i < 16; ++i) load_lanes(v[i], a + 4 * i);
    uint64_t m = 0x00000000FFFFFFFFull;
    for (unsigned j = 32; j >= 4; j >>= 1, m ^= m << j) {
        const unsigned jv = j / 4;
        for (unsigned i = 0; i < 16; ++i) {
            if ((i & jv) != 0) continue;
            const u64x4 t = ((v[i] >> j) ^ v[i | jv]) & m;
            v[i | jv] ^= t;
            v[i] ^= t << j;
        }
    }
    const u64x4 first_two = {~0ull, ~0ull, 0, 0}, even = {~0ull, 0, ~0ull, 0};
    for (unsigned i = 0; i < 16; ++i) {
        u64x4 x = v[i];
        u64x4 t = ((x >> 2) ^ u64x4{x[2], x[3], x[2], x[3]}) & 0x3333333333333333ull;
        t = u64x4{t[0], t[1], t[0], t[1]};
        x ^= ((t << 2) & first_two) | (t & ~first_two);
        t = ((x >> 1) ^ u64x4{x[1], x[1], x[3], x[3]}) & 0x5555555555555555ull;
        t = u64x4{t[0], t[0], t[2], t[2]};
        x ^= ((t << 1) & even) | (t & ~even);
        store_lanes(a + 4 * i, x);
    }
}

// The counts of the default test over a bit matrix's rows, added up from the final words of the
// matrix: what sets of rows a row's words are counted against (see init_dense).
struct row_counter {
    dense_rows *d;
    unsigned n_nodes;
    size_t words;
    const uint64_t *by_comps;
    const uint64_t *unlocked;
    // For word w, the rows a row with steady mask k counts in its locked-range test at
    // counted[w * 16 + k].
    const uint64_t *counted;
    bool count_kinds;
    bool comps_used[5];
    bool count_unlocked;
};

// Adds word w of the 64 rows from stripe * 64 on, held in x, to their counts and spans. Each
// row meets its words in increasing order (see symmetrise_and_count), so the first one starts
// its span and the last one ends it.
void count_words(const row_counter &rc, unsigned stripe, unsigned w, const uint64_t x[64])
{
    dense_rows &d = *rc.d;
    const unsigned first = stripe * 64, n = rc.n_nodes - first < 64 ? rc.n_nodes - first : 64;
    uint16_t *const n_edges = d.n_edges + first, *const lo = d.lo + first, *const hi = d.hi + first;
    for (unsigned k = 0; k < n; ++k) {
        const uint64_t v = x[k];
        if (v == 0) continue;
        n_edges[k] += bit_count(v);
        if (lo[k] == UINT16_MAX) lo[k] = (uint16_t)w;
        hi[k] = (uint16_t)(w + 1);
    }
    if (rc.count_kinds) {
        for (unsigned c = 1; c < 5; ++c) {
            if (!rc.comps_used[c]) continue;
            const uint64_t set = rc.by_comps[c * rc.words + w];
            uint16_t *const counts = d.c[c] + first;
            for (unsigned k = 0; k < n; ++k) counts[k] += bit_count(x[k] & set);
        }
    }
    if (rc.count_unlocked) {
        for (uint64_t locked = ~rc.unlocked[stripe]; locked != 0; locked &= locked - 1) {
            const unsigned k = (unsigned)__builtin_ctzll(locked);
            if (k >= n) break;
            d.n_unlocked_or_clashing[first + k] += bit_count(x[k] & rc.counted[w * 16 + d.steady_mask[first + k]]);
        }
    }
}

// The sweep put each edge of a bit matrix in the row of the node that gained components while
// the other was live. This makes the matrix symmetric: block (bi, bj) of 64 x 64 bits, a, and its
// mirror image (bj, bi), m, become a | T(m) and m | T(a), one tile of 8 x 8 blocks at a time,
// whose lines stay in the caches; and every block is counted as it becomes final, so that the
// matrix is read once. Blocks outside the words the sweep wrote to are neither read nor written.
// A row of block bj meets its words in increasing order: those of blocks bi < bj as mirror
// images, in the tiles of earlier blocks or earlier in its own tile, then its own from bj on.
void symmetrise_and_count(simplifier *s, const row_counter &rc)
{
    const unsigned n = s->n_nodes, n_blocks = s->words_per_row;
    const size_t stride = s->row_stride;
    uint64_t a[64], m[64], t[64];
    for (unsigned ti = 0; ti < n_blocks; ti += 8) {
        for (unsigned tj = ti; tj < n_blocks; tj += 8) {
            for (unsigned bi = ti; bi < ti + 8 && bi < n_blocks; ++bi) {
                for (unsigned bj = bi > tj ? bi : tj; bj < tj + 8 && bj < n_blocks; ++bj) {
                    const bool has_a = bj >= s->stripe_lo[bi] && bj < s->stripe_hi[bi];
                    const bool has_m = bi != bj && bi >= s->stripe_lo[bj] && bi < s->stripe_hi[bj];
                    if (!has_a && !has_m) continue;
                    uint64_t *const a_words = s->bits + (size_t)bi * 64 * stride + bj;
                    uint64_t *const m_words = s->bits + (size_t)bj * 64 * stride + bi;
                    const unsigned n_a = n - bi * 64 < 64 ? n - bi * 64 : 64;
                    const unsigned n_m = n - bj * 64 < 64 ? n - bj * 64 : 64;
                    uint64_t any_a = 0, any_m = 0;
                    if (has_a) {
                        for (unsigned k = 0; k < 64; ++k) {
                            a[k] = k < n_a ? a_words[k * stride] : 0;
                            any_a |= a[k];
                        }
                    }
                    if (has_m) {
                        for (unsigned k = 0; k < 64; ++k) {
                            m[k] = k < n_m ? m_words[k * stride] : 0;
                            any_m |= m[k];
                        }
                    }
                    if (bi == bj) {
                        if (any_a == 0) continue;
                        memcpy(t, a, sizeof t);
                        transpose_block(t);
                        for (unsigned k = 0; k < 64; ++k) a[k] |= t[k];
                        for (unsigned k = 0; k < n_a; ++k) a_words[k * stride] = a[k];
                        count_words(rc, bi, bj, a);
                        continue;
                    }
                    if (any_a == 0 && any_m == 0) continue;
                    // The final block (bi, bj) in a, its mirror image in m.
                    if (any_a == 0) {
                        memcpy(a, m, sizeof a);
                        transpose_block(a);
                        for (unsigned k = 0; k < n_a; ++k) a_words[k * stride] = a[k];
                    } else if (any_m == 0) {
                        memcpy(m, a, sizeof m);
                        transpose_block(m);
                        for (unsigned k = 0; k < n_m; ++k) m_words[k * stride] = m[k];
                    } else {
                        memcpy(t, m, sizeof t);
                        transpose_block(t);
                        for (unsigned k = 0; k < 64; ++k) a[k] |= t[k];
                        memcpy(m, a, sizeof m);
                        transpose_block(m);
                        for (unsigned k = 0; k < n_a; ++k) a_words[k * stride] = a[k];
                        for (unsigned k = 0; k < n_m; ++k) m_words[k * stride] = m[k];
                    }
                    count_words(rc, bi, bj, a);
                    count_words(rc, bj, bi, m);
                }
            }
        }
    }
}

// The rows of a bit matrix and the default test's counts, each a popcount of the node's row
// against the set of rows of a kind, taken as the matrix is made symmetric; the nodes colourable
// from the start are queued.
memerr init_dense(simplifier *s, mempool *pool)
{
    const unsigned n_nodes = s->n_nodes;
    const size_t wpr = s->words_per_row;
    const size_t words = wpr == 0 ? 1 : wpr;
    // The row arrays in one piece, those of 4-byte elements first, then the spill scan's per
    // word arrays.
    const size_t n_padded = words * 64;
    const size_t row_bytes = 3 * sizeof(float) + 11 * sizeof(uint16_t) + 4 * sizeof(uint8_t);
    unsigned leaves = 1;
    while (leaves < words) leaves *= 2;
    const size_t word_bytes = (2 * leaves + 2 * words) * sizeof(uint64_t) +
                              words * (sizeof(uint32_t) + sizeof(float) + 2 * sizeof(uint16_t) + sizeof(uint8_t));
    char *piece = static_cast<char *>(_essl_mempool_alloc(pool, n_padded * row_bytes + word_bytes));
    s->row_of_index = static_cast<unsigned *>(_essl_mempool_alloc(pool, (size_t)(n_nodes + 1) * sizeof(unsigned)));
    // The open rows, then those by component count of their steady mask, by component of
    // it, and those whose range is not locked; then the sets of row_counter::counted.
    uint64_t *sets = static_cast<uint64_t *>(_essl_mempool_alloc(pool, (11 + 16) * words * sizeof(uint64_t)));
    ESSL_CHECK(piece);
    ESSL_CHECK(s->row_of_index);
    ESSL_CHECK(sets);
    dense_rows &d = s->rows;
    d.open_spill_cost = reinterpret_cast<float *>(piece);
    d.index = reinterpret_cast<int32_t *>(piece + n_padded * 4);
    d.comps = reinterpret_cast<float *>(piece + n_padded * 8);
    uint16_t *halves = reinterpret_cast<uint16_t *>(piece + n_padded * 12);
    d.n_edges = halves;
    d.margin = reinterpret_cast<int16_t *>(halves + n_padded);
    d.c[0] = nullptr;
    for (unsigned k = 1; k < 5; ++k) d.c[k] = halves + (1 + k) * n_padded;
    d.n_unlocked_or_clashing = halves + 6 * n_padded;
    d.steady_mask = halves + 7 * n_padded;
    d.degree = halves + 8 * n_padded;
    d.lo = halves + 9 * n_padded;
    d.hi = halves + 10 * n_padded;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(halves + 11 * n_padded);
    d.n_comps = bytes;
    d.fixed = bytes + n_padded;
    d.locked = bytes + 2 * n_padded;
    d.removed = bytes + 3 * n_padded;
    // The words get their bounds at the first scan.
    char *word_arrays = piece + n_padded * row_bytes;
    s->word_tree = reinterpret_cast<uint64_t *>(word_arrays);
    s->word_leaves = leaves;
    s->word_group = s->word_tree + 2 * leaves;
    s->pending_rows = s->word_group + words;
    s->word_tied = reinterpret_cast<uint32_t *>(s->pending_rows + words);
    s->word_others = reinterpret_cast<float *>(s->word_tied + words);
    s->pending = reinterpret_cast<uint16_t *>(s->word_others + words);
    s->most_margin = reinterpret_cast<int16_t *>(s->pending + words);
    s->word_stale = reinterpret_cast<uint8_t *>(s->most_margin + words);
    for (unsigned i = 1; i < 2 * leaves; ++i) s->word_tree[i] = UINT64_MAX;
    for (size_t w = 0; w < words; ++w) {
        s->word_group[w] = 0;
        s->pending_rows[w] = 0;
        s->word_tied[w] = NOT_TIED;
    }
    s->dense = true;
    s->open = sets;
    uint64_t *by_comps = sets + words, *by_component = sets + 6 * words, *unlocked = sets + 10 * words;
    uint64_t *counted = sets + 11 * words;
    for (size_t r = 0; r < n_padded; ++r) d.open_spill_cost[r] = __builtin_inff();
    // Counts stay below MATRIX_MAX_NODES = 2^15, so a limit of INT16_MAX rules every row in.
    static_assert(MATRIX_MAX_NODES <= 0x8000, "dense row counts are below 2^15");
    const long long regs = s->ctx->n_regs > 0 ? s->ctx->n_regs : 0;
    const int16_t locked_limit = (int16_t)(regs - 1 < INT16_MAX ? regs - 1 : INT16_MAX);
    const int16_t unlocked_limit = (int16_t)(4 * regs - 1 < INT16_MAX ? 4 * regs - 1 : INT16_MAX);
    for (unsigned r = 0; r < n_nodes; ++r) {
        const graph_node *n = s->by_row[r];
        const live_range *range = n->range;
        d.steady_mask[r] = (uint16_t)n->steady_mask;
        d.n_comps[r] = mask_n_comps[range->mask];
        d.comps[r] = (float)d.n_comps[r];
        d.fixed[r] = range->fixed != 0;
        d.locked[r] = range->locked != 0;
        d.lo[r] = UINT16_MAX;
        s->row_of_index[n->index] = r;
        d.index[r] = (int32_t)n->index;
        const size_t w = r / 64;
        const uint64_t bit = (uint64_t)1 << (r % 64);
        s->open[w] |= bit;
        by_comps[mask_n_comps[n->steady_mask] * words + w] |= bit;
        for (unsigned k = 0; k < 4; ++k) {
            if ((n->steady_mask >> k) & 1u) by_component[k * words + w] |= bit;
        }
        if (!range->locked) unlocked[w] |= bit;
    }
    // A set that holds no row or every row needs no popcount against it.
    row_counter rc{};
    rc.d = &d;
    rc.n_nodes = n_nodes;
    rc.words = words;
    rc.by_comps = by_comps;
    rc.unlocked = unlocked;
    rc.counted = counted;
    bool all_one_kind = false;
    unsigned n_unlocked = 0;
    s->common_steady = 0xF;
    for (unsigned r = 0; r < n_nodes; ++r) {
        rc.comps_used[mask_n_comps[d.steady_mask[r]]] = true;
        n_unlocked += d.locked[r] == 0;
        s->common_steady &= d.steady_mask[r];
    }
    s->unlocked_rows = unlocked;
    for (unsigned c = 0; c < 5; ++c) {
        all_one_kind = all_one_kind || bit_count_of_set(by_comps + c * words, wpr) == n_nodes;
    }
    const bool all_counted = n_unlocked == n_nodes;
    rc.count_kinds = !all_one_kind;
    rc.count_unlocked = !all_counted;
    if (!all_counted) {
        for (size_t w = 0; w < wpr; ++w) {
            for (unsigned k = 0; k < 16; ++k) {
                uint64_t set = unlocked[w];
                for (unsigned c = 0; c < 4; ++c) {
                    if ((k >> c) & 1u) set |= by_component[c * words + w];
                }
                counted[w * 16 + k] = set;
            }
        }
    }
    d.one_kind = all_one_kind;
    symmetrise_and_count(s, rc);
    for (unsigned r = 0; r < n_nodes; ++r) {
        const unsigned e = d.n_edges[r];
        d.degree[r] = (uint16_t)e;
        if (d.locked[r]) {
            d.margin[r] = (int16_t)(locked_limit - (int)d.n_unlocked_or_clashing[r]);
        } else {
            unsigned with_comps = 0;
            if (all_one_kind) {
                with_comps = mask_n_comps[d.steady_mask[r]] != 0 ? e : 0;
            } else {
                for (unsigned k = 1; k < 5; ++k) with_comps += d.c[k][r];
            }
            const int limit = d.n_comps[r] == 0 ? INT16_MAX : unlocked_limit;
            d.margin[r] = (int16_t)(limit - (int)with_comps);
        }
        if (dense_colourable(s->ctx->n_regs, d, r)) {
            s->open[r / 64] &= ~((uint64_t)1 << (r % 64));
            d.margin[r] = INT16_MIN;
            s->candidates.push({0, (unsigned)d.index[r]});
        }
    }
    for (size_t w = 0; w < wpr; ++w) apply_pending(s, (unsigned)w, true);
    return MEM_OK;
}

#if LANE_WISE_AVX2
LANE_WISE_TARGET_AVX2 memerr init_dense_avx2(simplifier *s, mempool *pool) { return init_dense(s, pool); }
#endif

memerr init_dense_lane_wise(simplifier *s, mempool *pool)
{
#if LANE_WISE_AVX2
    if (have_avx2()) return init_dense_avx2(s, pool);
#endif
    return init_dense(s, pool);
}

memerr init_simplifier(simplifier *s, graph_coloring_context *ctx, mempool *pool, const graph_builder *b,
                       bool counting)
{
    const unsigned n_nodes = b->n_nodes;
    // Counts, flags and the per-row and per-word arrays start empty; init_dense makes the arrays.
    *s = simplifier{};
    s->ctx = ctx;
    s->pool = pool;
    s->bits = b->bits;
    s->words_per_row = b->words_per_row;
    s->row_stride = b->row_stride;
    s->stripe_lo = b->stripe_lo;
    s->stripe_hi = b->stripe_hi;
    s->masks = b->masks;
    s->n_rows = b->n_rows;
    s->by_row = b->by_row;
    s->n_nodes = n_nodes;
    s->counting = counting;
    s->by_index = static_cast<graph_node **>(_essl_mempool_alloc(pool, (size_t)(n_nodes + 1) * sizeof(graph_node *)));
    ESSL_CHECK(s->by_index);
    unsigned i = 0;
    for (graph_node *n = ctx->nodes; n != nullptr; n = n->next) {
        n->index = i;
        s->by_index[i++] = n;
        if (!n->range->fixed) s->n_unfixed += 1;
    }
    if (!s->counting) return MEM_OK;
    ESSL_CHECK(s->candidates.init(pool, n_nodes));
    if (s->bits != nullptr) return init_dense_lane_wise(s, pool);
    for (graph_node *n = ctx->nodes; n != nullptr; n = n->next) {
        if (s->masks != nullptr) {
            for_each_byte_neighbour(s, n, [n](const graph_node *t, unsigned m) {
                n->n_by_comps[mask_n_comps[m >> 4]] += 1;
                if (!t->range->locked || ((m & 0xFu) & (m >> 4)) != 0) n->n_unlocked_or_clashing += 1;
            });
        }
        for (graph_edge *e = n->edges; e != nullptr; e = e->next) {
            n->n_by_comps[mask_n_comps[e->other_mask]] += 1;
            if (unlocked_or_clashing(e)) n->n_unlocked_or_clashing += 1;
        }
        if (counted_colourable(s, n)) {
            n->queued = 1;
            s->candidates.push({0, n->index});
        }
    }
    return MEM_OK;
}

// Removes every node in the order of the simplification; *ok is whether it completed.
memerr simplify(graph_coloring_context *ctx, mempool *pool, const graph_builder *b, bool counting, essl_bool *ok)
{
    simplifier s;
    ESSL_CHECK(init_simplifier(&s, ctx, pool, b, counting));
    *ok = ESSL_FALSE;
    while (s.n_unfixed > 0) {
        bool removed_any = s.counting ? counted_pass(&s) : callback_pass(&s);
        s.pass += 1;
        if (removed_any) continue;
        graph_node *best = nullptr;
        ESSL_CHECK(select_spill(&s, &best));
        if (ctx->work != nullptr) ctx->work->spill_queue_steps = s.spills.n_steps;
        if (best == nullptr) return MEM_OK;
        best->range->potential_spill = 1;
        remove_node(&s, best, nullptr);
    }
    while (ctx->nodes != nullptr) remove_node(&s, ctx->nodes, nullptr);
    *ok = ESSL_TRUE;
    return MEM_OK;
}

memerr colour(graph_coloring_context *ctx, mempool *pool, interference_graph_context *conflict_vars, essl_bool *ok)
{
    graph_builder b{};
    b.pool = pool;
    ESSL_CHECK(_essl_ptrdict_init(&ctx->var_to_node, pool));
    unsigned n_ranges = 0;
    matrix_kind kind = matrix_allowed(ctx, conflict_vars, &n_ranges);
    bool pays = false;
    if (kind != NO_MATRIX) ESSL_CHECK(matrix_pays(ctx, pool, n_ranges, kind, &pays));
    if (!pays) kind = NO_MATRIX;
    const memerr built = build_interference(ctx, &b, conflict_vars, kind);
    if (ctx->work != nullptr) ctx->work->build_steps = b.n_steps;
    release_live_pairs(&b);
    release_slots(&b);
    ESSL_CHECK(built);
    // The default test is kept from counts, which follow each edge back from its target; a
    // one-way edge (only a malformed conflict graph makes one) leaves the test to walk the edges.
    bool counting = ctx->is_definitely_colorable == _essl_graph_coloring_default_is_definitely_colorable &&
                    b.n_twinless == 0;
    ESSL_CHECK(simplify(ctx, pool, &b, counting, ok));
    if (!*ok) return MEM_OK;
    liveness_context *liv_ctx = ctx->liv_ctx;
    live_range *others = nullptr;
    live_range **tail = &others;
    for (live_range *r = liv_ctx->var_ranges; r != nullptr;) {
        live_range *next = r->next;
        if (!participates(r) || _essl_ptrdict_lookup(&ctx->var_to_node, r->var) == nullptr) {
            r->next = nullptr;
            *tail = r;
            tail = &r->next;
        }
        r = next;
    }
    for (graph_node *n = ctx->removed_nodes; n != nullptr; n = n->next) {
        n->range->next = nullptr;
        *tail = n->range;
        tail = &n->range->next;
    }
    liv_ctx->var_ranges = others;
    return MEM_OK;
}

}  // namespace

essl_bool _essl_graph_coloring_default_is_definitely_colorable(graph_coloring_context *ctx, graph_node *n)
{
    live_range *range = n->range;
    if (range->fixed) return ESSL_FALSE;
    unsigned c[5] = {0, 0, 0, 0, 0};
    unsigned n_unlocked_or_clashing = 0;
    for (graph_edge **ep = &n->edges; *ep != nullptr;) {
        graph_edge *e = *ep;
        if (e->target->removed) {
            *ep = e->next;
            continue;
        }
        c[mask_n_comps[e->other_mask]] += 1;
        if (unlocked_or_clashing(e)) n_unlocked_or_clashing += 1;
        ep = &e->next;
    }
    return colourable_by_counts(ctx->n_regs, range, c, n_unlocked_or_clashing);
}

// The graph, its edge index and the simplification's queues live in a pool of their own that
// goes when the call returns; the caller's pool serves only the spill-cost callback.
memerr _essl_sort_live_ranges_by_graph_coloring(mempool *pool, liveness_context *liv_ctx, int n_regs,
                                                spillcost_func spillcost, void *userdata, essl_bool *ok,
                                                is_definitely_colorable_fun is_definitely_colorable,
                                                interference_graph_context *conflict_vars, target_descriptor *,
                                                unique_name_context *, graph_coloring_work *work)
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
    ctx.work = work;
    if (work != nullptr) *work = graph_coloring_work{};
    mempool graph_pool;
    memerr result = _essl_mempool_init(&graph_pool, 64 * 1024, _essl_mempool_get_tracker(pool));
    if (result) result = colour(&ctx, &graph_pool, conflict_vars, ok);
    _essl_mempool_destroy(&graph_pool);
    return result;
}

}  // namespace essl
