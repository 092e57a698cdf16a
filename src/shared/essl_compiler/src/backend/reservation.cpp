// The register reservation table and the search for a register that fits a live range.
#include "backend/reservation.h"

#include <climits>

#include "common/work_counters.h"

namespace essl {

namespace {

// Register components receiving x, y, z and w, x's in the top digit. The first
// six send w to component 3, the next six z, then y, then x.
constexpr unsigned short perm_swizzles[24] = {
    0x0123, 0x0213, 0x1023, 0x1203, 0x2013, 0x2103, 0x0132, 0x0231, 0x1032, 0x1230, 0x2031, 0x2130,
    0x0312, 0x0321, 0x1302, 0x1320, 0x2301, 0x2310, 0x3012, 0x3021, 0x3102, 0x3120, 0x3201, 0x3210,
};

constexpr unsigned ALL_PERMUTATIONS = (1u << 24) - 1u;

constexpr unsigned char number_of_ones[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

unsigned image_of(unsigned mask, const swizzle_pattern *swz)
{
    unsigned img = 0;
    for (unsigned c = 0; c < 4; ++c) {
        if ((mask >> c & 1u) && swz->indices[c] >= 0) img |= 1u << swz->indices[c];
    }
    return img;
}

// Larger programs are served by the list walk alone.
constexpr int MAX_INDEX_SIZE = 1 << 22;

memerr refresh_masks(reservation_context *ctx);

memerr index_segment(reservation_context *ctx, reg_reservation *r)
{
    const int p = r->start_position;
    if (ctx->index_size == 0) return MEM_OK;
    if (p < 0 || p >= ctx->index_size || ctx->seg_at[p] != nullptr) {
        ESSL_CHECK(refresh_masks(ctx));
        ctx->index_size = 0;
        return MEM_OK;
    }
    ctx->seg_at[p] = r;
    ctx->seg_bits[p >> 6] |= 1ull << (p & 63);
    ctx->seg_summary[p >> 12] |= 1ull << (p >> 6 & 63);
    return MEM_OK;
}

memerr new_segment(reservation_context *ctx, reg_reservation **out, int position)
{
    reg_reservation *r = static_cast<reg_reservation *>(_essl_mempool_alloc(ctx->pool, sizeof(reg_reservation)));
    ESSL_CHECK(r);
    // While the tree holds what is taken, masks are made when first needed.
    if (!ctx->masks_stale) {
        r->masks = static_cast<unsigned char *>(_essl_mempool_alloc(ctx->pool, (size_t)ctx->numregs + 1));
        ESSL_CHECK(r->masks);
    }
    r->start_position = position;
    ESSL_CHECK(index_segment(ctx, r));
    *out = r;
    return MEM_OK;
}

// The indexed segment with the smallest start position at or above p, or null.
reg_reservation *lowest_segment_from(const reservation_context *ctx, int p)
{
    if (p < 0) p = 0;
    if (p >= ctx->index_size) return nullptr;
    int w = p >> 6;
    unsigned long long bits = ctx->seg_bits[w] & (~0ull << (p & 63));
    if (bits == 0) {
        const int n_words = (ctx->index_size + 63) >> 6;
        int sw = (w + 1) >> 6;
        unsigned long long summary =
            (w + 1) < n_words ? ctx->seg_summary[sw] & (~0ull << ((w + 1) & 63)) : 0ull;
        const int n_summary = (n_words + 63) >> 6;
        while (summary == 0) {
            if (++sw >= n_summary) return nullptr;
            summary = ctx->seg_summary[sw];
        }
        w = (sw << 6) + __builtin_ctzll(summary);
        bits = ctx->seg_bits[w];
    }
    return ctx->seg_at[(w << 6) + __builtin_ctzll(bits)];
}

// Where the list walk from s, stepping on while the next segment starts at or
// above p, stops.
reg_reservation *walk_from(const reservation_context *ctx, reg_reservation *s, int p)
{
    if (ctx->index_size == 0) {
        while (s->next != nullptr && s->next->start_position >= p) s = s->next;
        return s;
    }
    // Segments lie in the list by falling start position: the walk ends on the
    // lowest start at or above p, unless that lies before s.
    reg_reservation *t = lowest_segment_from(ctx, p);
    return t != nullptr && t->start_position <= s->start_position ? t : s;
}

// The position tree (see reservation_context). Node n covers [nl, nr]. Per
// component, a bit per register of the block that has it taken somewhere
// below the node (any) and taken across all of it (across).
template <typename Word>
struct tree_node {
    tree_node *kids[2];
    Word any[4];
    Word across[4];
};

using wide_node = tree_node<unsigned long long>;
using narrow_node = tree_node<unsigned char>;

constexpr int MAX_BLOCK_REGS = 64;

int n_blocks(const reservation_context *ctx, int numregs) { return (numregs + ctx->block_regs - 1) / ctx->block_regs; }

// Per component, the registers of a block that have it taken in a stretch.
struct block_taken {
    unsigned long long c[4];
};

// The components taken in register i of a block.
unsigned taken_mask(const block_taken &t, int i)
{
    return (unsigned)((t.c[0] >> i & 1u) | (t.c[1] >> i & 1u) << 1 | (t.c[2] >> i & 1u) << 2 | (t.c[3] >> i & 1u) << 3);
}

template <typename Word>
void add_any(block_taken *t, const tree_node<Word> *n)
{
    for (int c = 0; c < 4; ++c) t->c[c] |= n->any[c];
}

template <typename Word>
void add_across(block_taken *t, const tree_node<Word> *n)
{
    for (int c = 0; c < 4; ++c) t->c[c] |= n->across[c];
}

// Marks mask as taken in the register `bit` stands for at the positions [lo, hi] under *n.
template <typename Word>
memerr tree_reserve(mempool *pool, tree_node<Word> **n, int nl, int nr, int lo, int hi, Word bit, unsigned mask)
{
    if (hi < nl || nr < lo) return MEM_OK;
    if (*n == nullptr) {
        *n = static_cast<tree_node<Word> *>(_essl_mempool_alloc(pool, sizeof(tree_node<Word>)));
        ESSL_CHECK(*n);
    }
    tree_node<Word> *t = *n;
    const bool whole = lo <= nl && nr <= hi;
    for (int c = 0; c < 4; ++c) {
        if ((mask >> c & 1u) == 0) continue;
        t->any[c] = (Word)(t->any[c] | bit);
        if (whole) t->across[c] = (Word)(t->across[c] | bit);
    }
    if (whole) return MEM_OK;
    const int mid = nl + (nr - nl) / 2;
    ESSL_CHECK(tree_reserve(pool, &t->kids[0], nl, mid, lo, hi, bit, mask));
    return tree_reserve(pool, &t->kids[1], mid + 1, nr, lo, hi, bit, mask);
}

// The components taken somewhere in the positions [lo, hi] under n, node by node.
template <typename Word>
void tree_taken_by_nodes(reservation_context *ctx, const tree_node<Word> *n, int nl, int nr, int lo, int hi,
                         block_taken *t)
{
    if (n == nullptr || hi < nl || nr < lo) return;
    ESSL_COUNT_WORK(ctx->search_work);
    if (lo <= nl && nr <= hi) {
        add_any(t, n);
        return;
    }
    const int mid = nl + (nr - nl) / 2;
    add_across(t, n);
    tree_taken_by_nodes(ctx, n->kids[0], nl, mid, lo, hi, t);
    tree_taken_by_nodes(ctx, n->kids[1], mid + 1, nr, lo, hi, t);
}

template <typename Word>
void add_kid_any(block_taken *t, const tree_node<Word> *n, int k)
{
    if (n->kids[k] != nullptr) add_any(t, n->kids[k]);
}

// The same, on the two paths that a query follows: down to the node where [lo, hi] parts
// between the halves, then along its left edge to lo and its right edge to hi, taking the
// children wholly inside on the way.
template <typename Word>
block_taken tree_taken(reservation_context *ctx, const tree_node<Word> *n, int lo, int hi)
{
    block_taken taken = {{0, 0, 0, 0}};
    int nl = 0, nr = ctx->tree_leaves - 1;
    if (lo > hi) {
        tree_taken_by_nodes(ctx, n, nl, nr, lo, hi, &taken);
        return taken;
    }
    int mid = 0;
    for (;;) {
        if (n == nullptr || hi < nl || nr < lo) return taken;
        ESSL_COUNT_WORK(ctx->search_work);
        if (lo <= nl && nr <= hi) {
            add_any(&taken, n);
            return taken;
        }
        add_across(&taken, n);
        mid = nl + (nr - nl) / 2;
        if (hi <= mid) {
            n = n->kids[0];
            nr = mid;
        } else if (lo > mid) {
            n = n->kids[1];
            nl = mid + 1;
        } else {
            break;
        }
    }
    // [lo, mid] under the left child: the stretches up to its right end.
    int l = nl, r = mid;
    for (const tree_node<Word> *m = n->kids[0]; m != nullptr;) {
        ESSL_COUNT_WORK(ctx->search_work);
        if (lo <= l) {
            add_any(&taken, m);
            break;
        }
        add_across(&taken, m);
        const int half = l + (r - l) / 2;
        if (lo <= half) {
            add_kid_any(&taken, m, 1);
            m = m->kids[0];
            r = half;
        } else {
            m = m->kids[1];
            l = half + 1;
        }
    }
    // [mid + 1, hi] under the right child: the stretches from its left end.
    l = mid + 1;
    r = nr;
    for (const tree_node<Word> *m = n->kids[1]; m != nullptr;) {
        ESSL_COUNT_WORK(ctx->search_work);
        if (r <= hi) {
            add_any(&taken, m);
            break;
        }
        add_across(&taken, m);
        const int half = l + (r - l) / 2;
        if (hi > half) {
            add_kid_any(&taken, m, 0);
            m = m->kids[1];
            l = half + 1;
        } else {
            m = m->kids[0];
            r = half;
        }
    }
    return taken;
}

// What block b has taken in the positions [lo, hi].
block_taken block_query(reservation_context *ctx, int b, int lo, int hi)
{
    if (ctx->block_regs == MAX_BLOCK_REGS) return tree_taken(ctx, static_cast<const wide_node *>(ctx->tree[b]), lo, hi);
    return tree_taken(ctx, static_cast<const narrow_node *>(ctx->tree[b]), lo, hi);
}

// Marks mask as taken in reg at the positions [lo, hi].
memerr block_reserve(reservation_context *ctx, int reg, int lo, int hi, unsigned mask)
{
    const int b = reg / ctx->block_regs, i = reg % ctx->block_regs;
    const int top = ctx->tree_leaves - 1;
    if (ctx->block_regs == MAX_BLOCK_REGS) {
        wide_node *root = static_cast<wide_node *>(ctx->tree[b]);
        ESSL_CHECK(tree_reserve(ctx->pool, &root, 0, top, lo, hi, 1ull << i, mask));
        ctx->tree[b] = root;
        return MEM_OK;
    }
    narrow_node *root = static_cast<narrow_node *>(ctx->tree[b]);
    ESSL_CHECK(tree_reserve(ctx->pool, &root, 0, top, lo, hi, (unsigned char)(1u << i), mask));
    ctx->tree[b] = root;
    return MEM_OK;
}

// The components of reg taken somewhere in the positions [lo, hi].
unsigned reg_taken(reservation_context *ctx, int reg, int lo, int hi)
{
    return taken_mask(block_query(ctx, reg / ctx->block_regs, lo, hi), reg % ctx->block_regs);
}

bool tree_in_use(const reservation_context *ctx) { return ctx->tree_leaves != 0 && ctx->index_size != 0; }

// Sets every segment's masks from the tree, making the ones not made yet. A
// segment holds one mask per register over all its positions, so the
// components taken anywhere in it are its mask. The last segment never holds
// a reservation.
memerr refresh_masks(reservation_context *ctx)
{
    if (!ctx->masks_stale) return MEM_OK;
    for (reg_reservation *s = ctx->reservations; s != nullptr; s = s->next) {
        if (s->masks == nullptr) {
            s->masks = static_cast<unsigned char *>(_essl_mempool_alloc(ctx->pool, (size_t)ctx->numregs + 1));
            ESSL_CHECK(s->masks);
        }
        if (s->next == nullptr) continue;
        const int w = ctx->block_regs;
        for (int b = 0; b < n_blocks(ctx, ctx->numregs); ++b) {
            const block_taken t = block_query(ctx, b, s->next->start_position + 1, s->start_position);
            for (int i = 0; i < w && b * w + i < ctx->numregs; ++i) s->masks[b * w + i] = (unsigned char)taken_mask(t, i);
        }
    }
    ctx->masks_stale = 0;
    return MEM_OK;
}

memerr split_segment(reservation_context *ctx, reg_reservation *res, int position)
{
    assert(position < res->start_position);
    assert(res->next == 0 || position > res->next->start_position);
    reg_reservation *r;
    ESSL_CHECK(new_segment(ctx, &r, position));
    if (r->masks != nullptr) {
        for (int i = 0; i < ctx->numregs; ++i) r->masks[i] = res->masks[i];
    }
    r->next = res->next;
    res->next = r;
    return MEM_OK;
}

void reserve(reservation_context *ctx, reg_reservation *res, int reg, unsigned mask)
{
    if (reg < 0 || reg >= ctx->numregs) return;
    assert((res->masks[reg] & mask) == 0);
    res->masks[reg] = (unsigned char)(res->masks[reg] | mask);
}

// The next point at a lower position than d's group.
live_delimiter *skip_same_position(live_delimiter *d)
{
    while (d->next != nullptr && d->next->position == d->position) d = d->next;
    return d;
}

// Whether var conflicts with every variable: it has an edge even to the
// context itself, which is no variable of the graph.
bool conflicts_with_everything(reservation_context *ctx, void *var)
{
    return _essl_interference_graph_has_edge(ctx->conflict_vars, var, ctx) != ESSL_FALSE;
}

constexpr int MAX_NEIGHBOUR_REGS = 64;

void mark_register_of(reservation_context *ctx, void *var, void *other, bool *taken)
{
    if (other == var) return;
    const intptr_t reg = reinterpret_cast<intptr_t>(_essl_ptrdict_lookup(&ctx->var_to_reg, other)) - 1;
    if (reg >= 0 && reg < ctx->numregs) taken[reg] = true;
}

// The registers already given to a neighbour of var in conflict_vars: found
// through var's own neighbours and the variables that conflict with
// everything, or through the variables given a register, whichever of the two
// dictionaries is the smaller to walk.
void neighbour_registers(reservation_context *ctx, void *var, bool *taken)
{
    for (int r = 0; r < ctx->numregs; ++r) taken[r] = false;
    ptrdict *edges = _essl_interference_graph_get_edges(ctx->conflict_vars, var);
    ptrdict_iter it;
    if (edges != nullptr && edges->log2_size > ctx->var_to_reg.log2_size) {
        _essl_ptrdict_iter_init(&it, &ctx->var_to_reg);
        void *value = nullptr;
        for (void *other; (other = _essl_ptrdict_next(&it, &value)) != nullptr;) {
            ESSL_COUNT_WORK(ctx->search_work);
            const intptr_t reg = reinterpret_cast<intptr_t>(value) - 1;
            if (other != var && reg >= 0 && reg < ctx->numregs && !taken[reg] &&
                _essl_interference_graph_has_edge(ctx->conflict_vars, var, other)) {
                taken[reg] = true;
            }
        }
        return;
    }
    if (edges != nullptr) {
        _essl_ptrdict_iter_init(&it, edges);
        for (void *other; (other = _essl_ptrdict_next(&it, nullptr)) != nullptr;) {
            ESSL_COUNT_WORK(ctx->search_work);
            mark_register_of(ctx, var, other, taken);
        }
    }
    for (reservation_var_list *w = ctx->wildcard_vars; w != nullptr; w = w->next) {
        ESSL_COUNT_WORK(ctx->search_work);
        mark_register_of(ctx, var, w->var, taken);
    }
}

}  // namespace

reservation_context *_essl_create_reservation_context(mempool *pool, int numregs, int first_position,
                                                      interference_graph_context *conflict_vars)
{
    reservation_context *ctx =
        static_cast<reservation_context *>(_essl_mempool_alloc(pool, sizeof(reservation_context)));
    ESSL_CHECK(ctx);
    ctx->pool = pool;
    ctx->numregs = numregs;
    ctx->conflict_vars = conflict_vars;
    for (unsigned p = 0; p < 24; ++p) {
        for (unsigned c = 0; c < 4; ++c) {
            ctx->permutation_swizzles[p].indices[c] = (signed char)(perm_swizzles[p] >> (12 - 4 * c) & 0xFu);
        }
    }
    for (unsigned v = 0; v < 16; ++v) {
        for (unsigned p = 0; p < 24; ++p) {
            unsigned img = image_of(v, &ctx->permutation_swizzles[p]);
            for (unsigned r = 0; r < 16; ++r) {
                if ((r & img) == 0) ctx->permutation_masks[v][r] |= 1u << p;
            }
        }
    }
    ctx->index_size = 0;
    ctx->tree_leaves = 0;
    ctx->tree = nullptr;
    ctx->block_regs = numregs <= 8 ? 8 : MAX_BLOCK_REGS;
    ctx->masks_stale = 0;
    ctx->search_work = 0;
    ctx->neighbour_taken = nullptr;
    ctx->neighbour_capacity = 0;
    ctx->wildcard_vars = nullptr;
    if (first_position >= 0 && first_position < MAX_INDEX_SIZE - 1) {
        const int size = first_position + 2;
        const size_t n_words = ((size_t)size + 63) / 64;
        ctx->seg_at = static_cast<reg_reservation **>(_essl_mempool_alloc(pool, (size_t)size * sizeof(reg_reservation *)));
        ESSL_CHECK(ctx->seg_at);
        ctx->seg_bits = static_cast<unsigned long long *>(_essl_mempool_alloc(pool, n_words * sizeof(unsigned long long)));
        ESSL_CHECK(ctx->seg_bits);
        ctx->seg_summary =
            static_cast<unsigned long long *>(_essl_mempool_alloc(pool, (n_words + 63) / 64 * sizeof(unsigned long long)));
        ESSL_CHECK(ctx->seg_summary);
        ctx->index_size = size;
        if (numregs > 0) {
            ctx->tree = static_cast<void **>(_essl_mempool_alloc(pool, (size_t)n_blocks(ctx, numregs) * sizeof(void *)));
            ESSL_CHECK(ctx->tree);
            ctx->tree_leaves = size;
            ctx->masks_stale = 1;
        }
    }
    ESSL_CHECK(new_segment(ctx, &ctx->reservations, first_position + 1));
    if (conflict_vars != nullptr) ESSL_CHECK(_essl_ptrdict_init(&ctx->var_to_reg, pool));
    return ctx;
}

memerr _essl_new_reservation(reservation_context *ctx, reg_reservation **next_ptr, int position)
{
    ESSL_CHECK(refresh_masks(ctx));
    ctx->tree_leaves = 0;  // the empty segment frees components, which the tree cannot undo
    reg_reservation *r;
    ESSL_CHECK(new_segment(ctx, &r, position));
    r->next = *next_ptr;
    assert(r->next == 0 || r->next->start_position < position);
    *next_ptr = r;
    return MEM_OK;
}

memerr _essl_reservation_add_registers(reservation_context *ctx, int numregs)
{
    if (numregs <= ctx->numregs) return MEM_OK;
    if (ctx->tree != nullptr) {
        void **tree = static_cast<void **>(_essl_mempool_alloc(ctx->pool, (size_t)n_blocks(ctx, numregs) * sizeof(void *)));
        ESSL_CHECK(tree);
        for (int b = 0; b < n_blocks(ctx, ctx->numregs); ++b) tree[b] = ctx->tree[b];
        ctx->tree = tree;
    }
    for (reg_reservation *s = ctx->reservations; s != nullptr; s = s->next) {
        if (s->masks == nullptr) continue;
        if (ctx->masks_stale) {
            s->masks = nullptr;  // made afresh from the tree when needed
            continue;
        }
        unsigned char *masks = static_cast<unsigned char *>(_essl_mempool_alloc(ctx->pool, (size_t)numregs + 1));
        ESSL_CHECK(masks);
        for (int i = 0; i < ctx->numregs; ++i) masks[i] = s->masks[i];
        s->masks = masks;
    }
    ctx->numregs = numregs;
    return MEM_OK;
}

memerr _essl_reservation_allocate_reg(reservation_context *ctx, live_range *range, int reg, swizzle_pattern *swz)
{
    if (!tree_in_use(ctx)) ESSL_CHECK(refresh_masks(ctx));
    reg_reservation *s = ctx->reservations;
    if (range->start_position < INT_MAX) {
        s = walk_from(ctx, s, range->start_position + 1);
    } else {
        while (s->next != nullptr && s->next->start_position > range->start_position) s = s->next;
    }
    live_delimiter *d = range->points != nullptr ? skip_same_position(range->points) : nullptr;
    while (d != nullptr && d->next != nullptr) {
        live_delimiter *e = d->next;
        unsigned m = image_of(e->live_mask, swz);
        // Segments start at d and at e; the stretch takes the ones from d's
        // down to the one above e's.
        reg_reservation *top = walk_from(ctx, s, d->position);
        if (top->start_position != d->position) {
            ESSL_CHECK(split_segment(ctx, top, d->position));
            top = top->next;
        }
        reg_reservation *bottom = walk_from(ctx, top, e->position);
        if (bottom->start_position != e->position) ESSL_CHECK(split_segment(ctx, bottom, e->position));
        if (tree_in_use(ctx) && reg >= 0 && reg < ctx->numregs) {
            assert((reg_taken(ctx, reg, e->position + 1, d->position) & m) == 0);
            if (m != 0) {
                ESSL_CHECK(block_reserve(ctx, reg, e->position + 1, d->position, m));
                ctx->masks_stale = 1;
            }
        } else {
            for (reg_reservation *x = top; x->start_position > e->position; x = x->next) reserve(ctx, x, reg, m);
        }
        s = top;
        d = skip_same_position(e);
    }
    if (ctx->conflict_vars != nullptr) {
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->var_to_reg, range->var, reinterpret_cast<void *>((intptr_t)reg + 1)));
        if (conflicts_with_everything(ctx, range->var)) {
            reservation_var_list *w =
                static_cast<reservation_var_list *>(_essl_mempool_alloc(ctx->pool, sizeof(reservation_var_list)));
            ESSL_CHECK(w);
            w->var = range->var;
            w->next = ctx->wildcard_vars;
            ctx->wildcard_vars = w;
        }
    }
    return MEM_OK;
}

int _essl_reservation_find_available_permutations(reservation_context *ctx, live_range *range, int reg)
{
    reg_reservation *s = walk_from(ctx, ctx->reservations, range->start_position);
    unsigned result = ALL_PERMUTATIONS;
    if (range->points == nullptr) return (int)result;
    if (tree_in_use(ctx) && reg >= 0 && reg < ctx->numregs) {
        // The stretch above a point e, taken from the segment s reached so
        // far, meets the segments over the positions e + 1 up to s's start; a
        // permutation fits them all exactly when it avoids every component
        // taken in any of them.
        for (live_delimiter *e = range->points->next; e != nullptr; e = e->next) {
            const unsigned v = e->live_mask;
            if (v != 0 && e->position < s->start_position) {
                const int lo = e->position + 1 > 0 ? e->position + 1 : 0;
                result &= ctx->permutation_masks[v][reg_taken(ctx, reg, lo, s->start_position)];
                if (result == 0) return 0;
            }
            s = walk_from(ctx, s, e->position);
            if (s->next == nullptr) return (int)result;
        }
        return (int)result;
    }
    if (!refresh_masks(ctx)) return 0;
    for (live_delimiter *e = range->points->next; e != nullptr; e = e->next) {
        unsigned v = e->live_mask;
        if (v == 0) {
            s = walk_from(ctx, s, e->position);
            if (s->next == nullptr) return (int)result;
            continue;
        }
        while (s->next != nullptr && s->next->start_position >= e->position) {
            result &= ctx->permutation_masks[v][s->masks[reg]];
            if (result == 0) return 0;
            s = s->next;
        }
        if (s->next == nullptr) return (int)result;
        if (e->position < s->start_position) result &= ctx->permutation_masks[v][s->masks[reg]];
        if (result == 0) return 0;
    }
    return (int)result;
}

namespace {

thread_local unsigned long long searches_made = 0;

// Whether reg has been given to a neighbour of var, by a walk over the
// variables given a register.
bool given_to_neighbour(reservation_context *ctx, void *var, int reg)
{
    ptrdict_iter it;
    void *value;
    _essl_ptrdict_iter_init(&it, &ctx->var_to_reg);
    for (void *v; (v = _essl_ptrdict_next(&it, &value)) != nullptr;) {
        ESSL_COUNT_WORK(ctx->search_work);
        if ((intptr_t)value - 1 == reg && v != var && _essl_interference_graph_has_edge(ctx->conflict_vars, var, v)) {
            return true;
        }
    }
    return false;
}

// The permutation a range takes from the set that fits, or -1.
int pick_permutation(const live_range *range, unsigned perms)
{
    if (range->locked) return (perms & 1u) != 0 ? 0 : -1;
    if (perms == 0) return -1;
    if (number_of_ones[range->mask] == 1) {
        for (int i = 23; i >= 0; --i)
            if (perms >> i & 1u) return i;
    }
    for (int i = 0; i < 24; ++i)
        if (perms >> i & 1u) return i;
    return -1;
}

// The same search as _essl_reservation_find_available_permutations on the
// tree, for the candidate registers of block b (a bit per register) at once:
// the first candidate under which some permutation fits, with the set of
// them in *perms_out (just the identity for a locked range), or -1.
int first_fit_in_block(reservation_context *ctx, live_range *range, int b, unsigned long long candidates,
                       unsigned *perms_out)
{
    unsigned perms[MAX_BLOCK_REGS];
    for (int i = 0; i < ctx->block_regs; ++i) perms[i] = ALL_PERMUTATIONS;
    reg_reservation *s = walk_from(ctx, ctx->reservations, range->start_position);
    for (live_delimiter *e = range->points->next; e != nullptr && candidates != 0; e = e->next) {
        const unsigned v = e->live_mask;
        if (v != 0 && e->position < s->start_position) {
            const int lo = e->position + 1 > 0 ? e->position + 1 : 0;
            const block_taken taken = block_query(ctx, b, lo, s->start_position);
            if (range->locked) {
                // Only the identity counts: it fits where no component of v is taken.
                for (int c = 0; c < 4; ++c)
                    if (v >> c & 1u) candidates &= ~taken.c[c];
            } else {
                for (unsigned long long left = candidates; left != 0; left &= left - 1) {
                    const int i = __builtin_ctzll(left);
                    perms[i] &= ctx->permutation_masks[v][taken_mask(taken, i)];
                    if (perms[i] == 0) candidates &= ~(1ull << i);
                }
            }
        }
        s = walk_from(ctx, s, e->position);
        if (s->next == nullptr) break;
    }
    if (candidates == 0) return -1;
    const int i = __builtin_ctzll(candidates);
    *perms_out = range->locked ? 1u : perms[i];
    return i;
}

}  // namespace

unsigned long long _essl_reservation_searches() { return searches_made; }

int _essl_reservation_find_available_reg(reservation_context *ctx, live_range *range, swizzle_pattern *swz_out)
{
    ESSL_COUNT_WORK(searches_made);
    // The registers of the neighbours, found once from the neighbours unless
    // the variable conflicts with everything (or there is no room for a flag
    // per register): then by a walk over the variables for each register.
    bool local_taken[MAX_NEIGHBOUR_REGS];
    bool *neighbour_taken = local_taken;
    bool by_neighbours = ctx->conflict_vars != nullptr && !conflicts_with_everything(ctx, range->var);
    if (by_neighbours && ctx->numregs > MAX_NEIGHBOUR_REGS) {
        if (ctx->neighbour_capacity < ctx->numregs) {
            ctx->neighbour_taken = static_cast<bool *>(_essl_mempool_alloc(ctx->pool, (size_t)ctx->numregs * sizeof(bool)));
            ctx->neighbour_capacity = ctx->neighbour_taken != nullptr ? ctx->numregs : 0;
        }
        neighbour_taken = ctx->neighbour_taken;
        by_neighbours = neighbour_taken != nullptr;
    }
    if (by_neighbours) neighbour_registers(ctx, range->var, neighbour_taken);
    auto excluded = [&](int reg) {
        if (by_neighbours) return neighbour_taken[reg];
        return ctx->conflict_vars != nullptr && given_to_neighbour(ctx, range->var, reg);
    };
    // With the tree, a block of registers is searched at once; the first
    // register that fits is the same as one by one.
    const bool by_blocks = tree_in_use(ctx) && range->points != nullptr;
    int reg = -1;
    unsigned perms = 0;
    if (by_blocks) {
        const int w = ctx->block_regs;
        for (int b = 0; b < n_blocks(ctx, ctx->numregs) && reg < 0; ++b) {
            unsigned long long candidates = 0;
            for (int i = 0; i < w && b * w + i < ctx->numregs; ++i) {
                if (!excluded(b * w + i)) candidates |= 1ull << i;
            }
            if (candidates == 0) continue;
            const int i = first_fit_in_block(ctx, range, b, candidates, &perms);
            if (i >= 0) reg = b * w + i;
        }
    } else {
        for (int r = 0; r < ctx->numregs && reg < 0; ++r) {
            if (excluded(r)) continue;
            perms = (unsigned)_essl_reservation_find_available_permutations(ctx, range, r);
            if (pick_permutation(range, perms) >= 0) reg = r;
        }
    }
    if (reg < 0) return -1;
    const int p = pick_permutation(range, perms);
    for (unsigned c = 0; c < 4; ++c) {
        swz_out->indices[c] = (range->mask >> c & 1u) ? ctx->permutation_swizzles[p].indices[c] : (signed char)-1;
    }
    return reg;
}

}  // namespace essl
