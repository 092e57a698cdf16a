#include "backend/reservation.h"

#include <climits>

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

void index_segment(reservation_context *ctx, reg_reservation *r)
{
    const int p = r->start_position;
    if (ctx->index_size == 0) return;
    if (p < 0 || p >= ctx->index_size || ctx->seg_at[p] != nullptr) {
        ctx->index_size = 0;
        return;
    }
    ctx->seg_at[p] = r;
    ctx->seg_bits[p >> 6] |= 1ull << (p & 63);
    ctx->seg_summary[p >> 12] |= 1ull << (p >> 6 & 63);
}

memerr new_segment(reservation_context *ctx, reg_reservation **out, int position)
{
    reg_reservation *r = static_cast<reg_reservation *>(_essl_mempool_alloc(ctx->pool, sizeof(reg_reservation)));
    ESSL_CHECK(r);
    r->masks = static_cast<unsigned char *>(_essl_mempool_alloc(ctx->pool, (size_t)ctx->numregs + 1));
    ESSL_CHECK(r->masks);
    r->start_position = position;
    index_segment(ctx, r);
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

memerr split_segment(reservation_context *ctx, reg_reservation *res, int position)
{
    assert(position < res->start_position);
    assert(res->next == 0 || position > res->next->start_position);
    reg_reservation *r;
    ESSL_CHECK(new_segment(ctx, &r, position));
    for (int i = 0; i < ctx->numregs; ++i) r->masks[i] = res->masks[i];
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
    }
    ESSL_CHECK(new_segment(ctx, &ctx->reservations, first_position + 1));
    if (conflict_vars != nullptr) ESSL_CHECK(_essl_ptrdict_init(&ctx->var_to_reg, pool));
    return ctx;
}

memerr _essl_new_reservation(reservation_context *ctx, reg_reservation **next_ptr, int position)
{
    reg_reservation *r;
    ESSL_CHECK(new_segment(ctx, &r, position));
    r->next = *next_ptr;
    assert(r->next == 0 || r->next->start_position < position);
    *next_ptr = r;
    return MEM_OK;
}

memerr _essl_reservation_allocate_reg(reservation_context *ctx, live_range *range, int reg, swizzle_pattern *swz)
{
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
        if (s->next == nullptr || s->next->start_position < d->position) ESSL_CHECK(split_segment(ctx, s, d->position));
        s = s->next;
        while (s->next != nullptr && s->next->start_position > e->position) {
            reserve(ctx, s, reg, m);
            s = s->next;
        }
        if (s->next == nullptr || s->next->start_position < e->position) ESSL_CHECK(split_segment(ctx, s, e->position));
        reserve(ctx, s, reg, m);
        d = skip_same_position(e);
    }
    if (ctx->conflict_vars != nullptr) {
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->var_to_reg, range->var, reinterpret_cast<void *>((intptr_t)reg + 1)));
    }
    return MEM_OK;
}

int _essl_reservation_find_available_permutations(reservation_context *ctx, live_range *range, int reg)
{
    reg_reservation *s = walk_from(ctx, ctx->reservations, range->start_position);
    unsigned result = ALL_PERMUTATIONS;
    if (range->points == nullptr) return (int)result;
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

int _essl_reservation_find_available_reg(reservation_context *ctx, live_range *range, swizzle_pattern *swz_out)
{
    for (int reg = 0; reg < ctx->numregs; ++reg) {
        if (ctx->conflict_vars != nullptr) {
            essl_bool taken = ESSL_FALSE;
            ptrdict_iter it;
            void *value;
            _essl_ptrdict_iter_init(&it, &ctx->var_to_reg);
            for (void *v; !taken && (v = _essl_ptrdict_next(&it, &value)) != nullptr;) {
                if ((intptr_t)value - 1 == reg && v != range->var &&
                    _essl_interference_graph_has_edge(ctx->conflict_vars, range->var, v)) {
                    taken = ESSL_TRUE;
                }
            }
            if (taken) continue;
        }
        unsigned perms = (unsigned)_essl_reservation_find_available_permutations(ctx, range, reg);
        int p = -1;
        if (range->locked) {
            if (perms & 1u) p = 0;
        } else if (perms != 0) {
            if (number_of_ones[range->mask] == 1) {
                for (int i = 23; i >= 0 && p < 0; --i)
                    if (perms >> i & 1u) p = i;
            } else {
                for (int i = 0; i < 24 && p < 0; ++i)
                    if (perms >> i & 1u) p = i;
            }
        }
        if (p < 0) continue;
        for (unsigned c = 0; c < 4; ++c) {
            swz_out->indices[c] = (range->mask >> c & 1u) ? ctx->permutation_swizzles[p].indices[c] : (signed char)-1;
        }
        return reg;
    }
    return -1;
}

}  // namespace essl
