// Merging many live ranges into one without walking the receiving range each time.
#include "backend/range_merge.h"
#include "common/work_counters.h"

#include <climits>

namespace essl {

struct range_merger {
    mempool *pool;
    live_range *range;  // the indexed range, null when none
    int cap;            // positions 0 .. cap - 1 can be indexed (a multiple of 64)
    // The last point of the range at each occupied position.
    live_delimiter **last_at;
    // Occupied positions, and one bit per non-zero word of them.
    unsigned long long *bits;
    unsigned long long *summary;
    // The occupied positions, to clear them again.
    int *used;
    unsigned n_used;
    unsigned long long visits;
    // While summary_valid: the last point of the indexed range and the union of
    // its points' live masks and lock flags. Kept up to date by builds and
    // merges into the range; an index that its user edits point by point
    // (phi elimination's splits) has none.
    bool summary_valid;
    live_delimiter *tail;
    unsigned or_live_mask, or_locked;
    unsigned long n_points;
};

namespace {

int lowest_bit(unsigned long long x) { return __builtin_ctzll(x); }
int highest_bit(unsigned long long x) { return 63 - __builtin_clzll(x); }

bool occupied(const range_merger *m, int p) { return ((m->bits[p >> 6] >> (p & 63)) & 1u) != 0; }

// The lowest occupied position at or above p, or -1.
int next_at_or_above(const range_merger *m, int p)
{
    if (p < 0) p = 0;
    if (p >= m->cap) return -1;
    unsigned w = (unsigned)p >> 6;
    unsigned long long x = m->bits[w] & (~0ull << (p & 63));
    if (x != 0) return (int)(w << 6) + lowest_bit(x);
    const unsigned n_words = (unsigned)m->cap >> 6;
    const unsigned n_summary = (n_words + 63) >> 6;
    unsigned sw = w + 1;
    if (sw >= n_words) return -1;
    unsigned s = sw >> 6;
    unsigned long long y = m->summary[s] & (~0ull << (sw & 63));
    for (;;) {
        if (y != 0) {
            unsigned w2 = (s << 6) + (unsigned)lowest_bit(y);
            return (int)(w2 << 6) + lowest_bit(m->bits[w2]);
        }
        if (++s >= n_summary) return -1;
        y = m->summary[s];
    }
}

// The highest occupied position at or below p, or -1.
int next_at_or_below(const range_merger *m, int p)
{
    if (p < 0) return -1;
    if (p >= m->cap) p = m->cap - 1;
    unsigned w = (unsigned)p >> 6;
    unsigned long long x = m->bits[w] & (~0ull >> (63 - (p & 63)));
    if (x != 0) return (int)(w << 6) + highest_bit(x);
    if (w == 0) return -1;
    unsigned sw = w - 1;
    unsigned s = sw >> 6;
    unsigned long long y = m->summary[s] & (~0ull >> (63 - (sw & 63)));
    for (;;) {
        if (y != 0) {
            unsigned w2 = (s << 6) + (unsigned)highest_bit(y);
            return (int)(w2 << 6) + highest_bit(m->bits[w2]);
        }
        if (s == 0) return -1;
        y = m->summary[--s];
    }
}

void set_last(range_merger *m, int p, live_delimiter *d)
{
    m->last_at[p] = d;
    if (!occupied(m, p)) {
        m->bits[p >> 6] |= 1ull << (p & 63);
        m->summary[p >> 12] |= 1ull << ((p >> 6) & 63);
        m->used[m->n_used++] = p;
        ESSL_COUNT_WORK(m->visits);
    }
}

// The first point of the range at an occupied position.
live_delimiter *first_at(const range_merger *m, int p)
{
    int above = next_at_or_above(m, p + 1);
    return above < 0 ? m->range->points : m->last_at[above]->next;
}

void clear(range_merger *m)
{
    for (unsigned i = 0; i < m->n_used; ++i) {
        int p = m->used[i];
        m->last_at[p] = nullptr;
        m->bits[p >> 6] = 0;
        m->summary[p >> 12] = 0;
    }
    m->visits += m->n_used;
    m->n_used = 0;
    m->range = nullptr;
    m->summary_valid = false;
}

// Indexes r for positions below need. *usable is false when r's points cannot
// be indexed (a negative position or points out of order).
memerr build(range_merger *m, live_range *r, int need, essl_bool *usable)
{
    clear(m);
    *usable = ESSL_FALSE;
    if (need > m->cap) {
        long long want = (long long)m->cap * 2;
        if (want < need) want = need;
        want = (want + 63) / 64 * 64;
        if (want > INT_MAX / 2) return MEM_OK;
        int cap = (int)want;
        live_delimiter **last_at =
            static_cast<live_delimiter **>(_essl_mempool_alloc(m->pool, sizeof(live_delimiter *) * (size_t)cap));
        ESSL_CHECK(last_at);
        unsigned long long *bits =
            static_cast<unsigned long long *>(_essl_mempool_alloc(m->pool, sizeof(unsigned long long) * (size_t)(cap >> 6)));
        ESSL_CHECK(bits);
        unsigned long long *summary = static_cast<unsigned long long *>(
            _essl_mempool_alloc(m->pool, sizeof(unsigned long long) * (size_t)((cap + 4095) >> 12)));
        ESSL_CHECK(summary);
        int *used = static_cast<int *>(_essl_mempool_alloc(m->pool, sizeof(int) * (size_t)cap));
        ESSL_CHECK(used);
        m->cap = cap;
        m->last_at = last_at;
        m->bits = bits;
        m->summary = summary;
        m->used = used;
    }
    unsigned live = 0, locked = 0;
    unsigned long n_points = 0;
    live_delimiter *tail = nullptr;
    for (live_delimiter *d = r->points; d != nullptr; d = d->next, ++n_points) {
        ESSL_COUNT_WORK(m->visits);
        if (d->position < 0 || d->position >= m->cap || (d->next != nullptr && d->next->position > d->position)) {
            clear(m);
            return MEM_OK;
        }
        if (d->next == nullptr || d->next->position != d->position) set_last(m, d->position, d);
        live |= d->live_mask;
        locked |= d->locked;
        tail = d;
    }
    m->range = r;
    m->summary_valid = true;
    m->tail = tail;
    m->or_live_mask = live;
    m->or_locked = locked;
    m->n_points = n_points;
    *usable = ESSL_TRUE;
    return MEM_OK;
}

// Whether into (indexed) is live anywhere from is live: the live stretch above
// each first point of a position in from against the receiving stretches it
// meets. *usable is false when from's points are out of order.
bool interferes(range_merger *m, live_range *from, essl_bool *usable)
{
    *usable = ESSL_TRUE;
    int above = m->cap;  // the stretch above the first point reaches up without end
    for (live_delimiter *d = from->points; d != nullptr;) {
        const int p = d->position;
        ESSL_COUNT_WORK(m->visits);
        if (p < 0) {
            *usable = ESSL_FALSE;
            return false;
        }
        if (d->live_mask != 0) {
            // Receiving stretches that start inside (p, above).
            for (int q = next_at_or_above(m, p); q >= 0 && q < above; q = next_at_or_above(m, q + 1)) {
                ESSL_COUNT_WORK(m->visits);
                if (first_at(m, q)->live_mask != 0) return true;
            }
            // The receiving stretch that reaches up past p from below.
            if (!occupied(m, p)) {
                int q = next_at_or_below(m, p - 1);
                if (q >= 0 && first_at(m, q)->live_mask != 0) return true;
            }
        }
        above = p;
        live_delimiter *e = d->next;
        while (e != nullptr && e->position == p) {
            ESSL_COUNT_WORK(m->visits);
            e = e->next;
        }
        if (e != nullptr && e->position > p) {
            *usable = ESSL_FALSE;
            return false;
        }
        d = e;
    }
    return false;
}

}  // namespace

range_merger *_essl_range_merger_create(mempool *pool)
{
    range_merger *m = static_cast<range_merger *>(_essl_mempool_alloc(pool, sizeof(range_merger)));
    ESSL_CHECK(m);
    m->pool = pool;
    m->summary_valid = false;
    return m;
}

void _essl_range_merger_invalidate(range_merger *m) { clear(m); }

memerr _essl_range_merger_merge(range_merger *m, live_range *into, live_range *from, essl_bool *merged)
{
    if (into == from) {
        *merged = ESSL_TRUE;
        return MEM_OK;
    }
    assert(into->var != nullptr);
    essl_bool usable = into->points != nullptr && from->points != nullptr ? ESSL_TRUE : ESSL_FALSE;
    if (usable) {
        int need = (into->points->position > from->points->position ? into->points->position
                                                                     : from->points->position) + 1;
        if (m->range != into || need > m->cap) ESSL_CHECK(build(m, into, need, &usable));
    }
    bool conflict = false;
    if (usable) conflict = interferes(m, from, &usable);
    if (!usable) {
        // Empty or unordered lists: the plain merge, which renames and
        // recomputes everything itself.
        clear(m);
        *merged = _essl_liveness_merge_live_ranges(into, from);
        return MEM_OK;
    }
    if (conflict) {
        *merged = ESSL_FALSE;
        return MEM_OK;
    }
    // Each point goes before the receiving points of its position when it is
    // live above itself, else after them; points of one position from `from`
    // keep their order.
    live_delimiter *list = from->points;
    from->points = nullptr;
    live_delimiter *prev = nullptr;
    unsigned mask = into->mask, locked = into->locked;
    while (list != nullptr) {
        live_delimiter *q = list;
        list = list->next;
        const int p = q->position;
        ESSL_COUNT_WORK(m->visits);
        live_delimiter *after;
        if (prev != nullptr && prev->position == p && q->live_mask != 0) {
            after = prev;
        } else {
            int g = next_at_or_above(m, q->live_mask != 0 ? p + 1 : p);
            after = g < 0 ? nullptr : m->last_at[g];
        }
        if (after == nullptr) {
            q->next = into->points;
            into->points = q;
        } else {
            q->next = after->next;
            after->next = q;
        }
        if (q->next == nullptr || q->next->position != p) set_last(m, p, q);
        if (q->next == nullptr) m->tail = q;
        ++m->n_points;
        m->or_live_mask |= q->live_mask;
        m->or_locked |= q->locked;
        prev = q;
        mask |= q->live_mask;
        locked |= q->locked;
        if (q->var_ref != nullptr) {
            assert(*q->var_ref != nullptr);
            *q->var_ref = into->var;
        }
    }
    into->mask = mask;
    into->locked = locked;
    into->start_position = into->points->position;
    *merged = ESSL_TRUE;
    return MEM_OK;
}

memerr _essl_range_merger_append_below(range_merger *m, live_range *into, live_range *from, essl_bool *appended)
{
    *appended = ESSL_FALSE;
    if (m->range != from || !m->summary_valid || into == from || into->points == nullptr || from->points == nullptr)
        return MEM_OK;
    // The whole of into lies below the last point of from, and into is not live
    // above its first point: no stretch of one meets a stretch of the other, and
    // each point of from goes above every point of into.
    const int top = into->points->position;
    if (into->points->live_mask != 0 || top < 0 || m->tail->position <= top) return MEM_OK;
    unsigned live = 0, locked = 0;
    unsigned long n_points = 0;
    live_delimiter *tail = nullptr;
    for (live_delimiter *d = into->points; d != nullptr; d = d->next, ++n_points) {
        ESSL_COUNT_WORK(m->visits);
        if (d->position < 0 || (d->next != nullptr && d->next->position > d->position)) return MEM_OK;
        live |= d->live_mask;
        locked |= d->locked;
        tail = d;
    }
    for (live_delimiter *d = into->points; d != nullptr; d = d->next) {
        if (d->next == nullptr || d->next->position != d->position) set_last(m, d->position, d);
    }
    // The merge gives into the union of both masks and lock flags; the points
    // of from keep the names they have.
    into->mask |= m->or_live_mask;
    into->locked |= m->or_locked;
    m->tail->next = into->points;
    into->points = from->points;
    from->points = nullptr;
    into->start_position = into->points->position;
    m->range = into;
    m->tail = tail;
    m->or_live_mask |= live;
    m->or_locked |= locked;
    m->n_points += n_points;
    *appended = ESSL_TRUE;
    return MEM_OK;
}

memerr _essl_range_merger_absorb(range_merger *m, live_range *into, live_range *from, essl_bool *tried,
                                 essl_bool *merged)
{
    *tried = ESSL_FALSE;
    *merged = ESSL_FALSE;
    if (m->range != from || !m->summary_valid || into == from || into->points == nullptr || from->points == nullptr)
        return MEM_OK;
    if (into->points->position < 0 || into->points->position >= m->cap) return MEM_OK;
    unsigned long n_points = 0;
    for (const live_delimiter *d = into->points; d != nullptr; d = d->next) {
        ESSL_COUNT_WORK(m->visits);
        if (++n_points > m->n_points) return MEM_OK;
    }
    // The test is the same from either side; from's index serves it.
    essl_bool usable = ESSL_TRUE;
    const bool conflict = interferes(m, into, &usable);
    if (!usable) return MEM_OK;
    *tried = ESSL_TRUE;
    if (conflict) return MEM_OK;
    // The merge puts into's points of a position after from's points there that
    // lead it live, and before the rest; into's points of one position stay
    // together and in order.
    live_delimiter *head = from->points;
    from->points = nullptr;
    unsigned live = 0, locked = 0;
    for (live_delimiter *q = into->points; q != nullptr;) {
        const int p = q->position;
        live_delimiter *last = q;
        live |= q->live_mask;
        locked |= q->locked;
        while (last->next != nullptr && last->next->position == p) {
            last = last->next;
            ESSL_COUNT_WORK(m->visits);
            live |= last->live_mask;
            locked |= last->locked;
        }
        live_delimiter *rest = last->next;
        const int g = next_at_or_above(m, p + 1);
        live_delimiter *after = g < 0 ? nullptr : m->last_at[g];
        for (live_delimiter *x = after != nullptr ? after->next : head;
             x != nullptr && x->position == p && x->live_mask != 0; x = x->next) {
            ESSL_COUNT_WORK(m->visits);
            after = x;
        }
        if (after == nullptr) {
            last->next = head;
            head = q;
        } else {
            last->next = after->next;
            after->next = q;
        }
        if (last->next == nullptr || last->next->position != p) set_last(m, p, last);
        if (last->next == nullptr) m->tail = last;
        q = rest;
    }
    into->points = head;
    into->mask = m->or_live_mask | live;
    into->locked = m->or_locked | locked;
    into->start_position = head->position;
    m->range = into;
    m->or_live_mask |= live;
    m->or_locked |= locked;
    m->n_points += n_points;
    *merged = ESSL_TRUE;
    return MEM_OK;
}

essl_bool _essl_range_merger_finish_indexed(range_merger *m, live_range *into)
{
    if (m->range != into || !m->summary_valid || into->points == nullptr) return ESSL_FALSE;
    into->mask = m->or_live_mask;
    into->locked = m->or_locked;
    into->start_position = into->points->position;
    return ESSL_TRUE;
}

void _essl_range_merger_finish(range_merger *m, live_range *into)
{
    unsigned mask = 0, locked = 0;
    for (live_delimiter *d = into->points; d != nullptr; d = d->next) {
        ESSL_COUNT_WORK(m->visits);
        mask |= d->live_mask;
        locked |= d->locked;
        if (d->var_ref != nullptr) {
            assert(*d->var_ref != nullptr);
            *d->var_ref = into->var;
        }
    }
    into->mask = mask;
    into->locked = locked;
    if (into->points != nullptr) into->start_position = into->points->position;
}

memerr _essl_range_merger_index(range_merger *m, live_range *r, essl_bool *usable)
{
    if (m->range == r && r != nullptr) {
        *usable = ESSL_TRUE;
        return MEM_OK;
    }
    *usable = ESSL_FALSE;
    clear(m);
    if (r == nullptr || r->points == nullptr) return MEM_OK;
    return build(m, r, r->points->position + 1, usable);
}

essl_bool _essl_range_merger_indexes(const range_merger *m, const live_range *r)
{
    return m->range == r && r != nullptr ? ESSL_TRUE : ESSL_FALSE;
}

live_delimiter *_essl_range_merger_last_above(range_merger *m, int position)
{
    assert(m->range != nullptr);
    ESSL_COUNT_WORK(m->visits);
    int q = next_at_or_above(m, position + 1);
    return q < 0 ? nullptr : m->last_at[q];
}

void _essl_range_merger_linked(range_merger *m, live_delimiter *d)
{
    assert(m->range != nullptr);
    assert(d->next == nullptr || d->next->position < d->position);
    const int p = d->position;
    // A position occupied a second time is listed twice among the used ones:
    // before that list could overflow, the index is dropped.
    if (p < 0 || p >= m->cap || (!occupied(m, p) && m->n_used == (unsigned)m->cap)) {
        clear(m);
        return;
    }
    m->summary_valid = false;
    set_last(m, p, d);
}

void _essl_range_merger_unlinked(range_merger *m, live_delimiter *d, live_delimiter *prev)
{
    assert(m->range != nullptr);
    const int p = d->position;
    ESSL_COUNT_WORK(m->visits);
    m->summary_valid = false;
    if (p < 0 || p >= m->cap || m->last_at[p] != d) return;
    if (prev != nullptr && prev->position == p) {
        m->last_at[p] = prev;
        return;
    }
    m->last_at[p] = nullptr;
    m->bits[p >> 6] &= ~(1ull << (p & 63));
    if (m->bits[p >> 6] == 0) m->summary[p >> 12] &= ~(1ull << ((p >> 6) & 63));
}

unsigned long _essl_range_merger_indexed_points(const range_merger *m)
{
    return m->range != nullptr && m->summary_valid ? m->n_points : 0;
}

unsigned long long _essl_range_merger_visits(const range_merger *m) { return m->visits; }

}  // namespace essl
