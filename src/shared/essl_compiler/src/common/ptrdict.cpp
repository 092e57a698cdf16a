// Pointer-keyed hash map iterating in insertion order.
#include "common/ptrdict.h"

#include <string.h>

namespace essl {

namespace {

constexpr unsigned INITIAL_LOG2_SIZE = 5;

// Entries the array holds for an index of 2^log2_size slots: the index stays at most half full.
constexpr size_t capacity_of(unsigned log2_size) { return (size_t)1 << (log2_size - 1); }

/* An empty dictionary without a table. */
void forget_table(ptrdict *pd)
{
    pd->entries = nullptr;
    pd->index = nullptr;
    pd->n_filled = 0;
    pd->n_active = 0;
    pd->first = -1;
    pd->last = -1;
}

/* A table of 2^log2_size slots given back to the recycler; its memory holds the next free one. */
void give_table(ptrdict_recycler *r, unsigned log2_size, void *mem)
{
    *static_cast<void **>(mem) = r->free_tables[log2_size];
    r->free_tables[log2_size] = mem;
}

/* One block holds the entry array and the index behind it. Only the index is cleared: an entry is
 * written when it is appended, before anything reads it. */
memerr alloc_table(ptrdict *pd, unsigned log2_size)
{
    const size_t n = (size_t)1 << log2_size;
    const size_t entry_bytes = capacity_of(log2_size) * sizeof(ptrdict_entry);
    char *mem = nullptr;
    if (pd->recycler != nullptr && pd->recycler->free_tables[log2_size] != nullptr) {
        mem = static_cast<char *>(pd->recycler->free_tables[log2_size]);
        pd->recycler->free_tables[log2_size] = *reinterpret_cast<void **>(mem);
    } else {
        mem = static_cast<char *>(_essl_mempool_alloc_unzeroed(pd->pool, entry_bytes + n * sizeof(uint32_t)));
    }
    ESSL_CHECK(mem);
    memset(mem + entry_bytes, 0, n * sizeof(uint32_t));
    pd->entries = reinterpret_cast<ptrdict_entry *>(mem);
    pd->index = reinterpret_cast<uint32_t *>(mem + entry_bytes);
    pd->log2_size = log2_size;
    pd->mask = (unsigned)(n - 1);
    return MEM_OK;
}

/* The home slot keeps the low address bits (folded with the bits above the table's reach), so keys
 * allocated one after another land in nearby slots and a walk in allocation order touches the index
 * a cache line at a time. Collisions step by an odd stride from a multiplicative hash. */
inline unsigned home_slot(const ptrdict *pd, uintptr_t k)
{
    const unsigned fold = 3 + pd->log2_size;
    const uintptr_t high = fold < sizeof(uintptr_t) * 8 ? k >> fold : 0;
    return (unsigned)((k >> 3) ^ high) & pd->mask;
}

inline unsigned probe_step(const ptrdict *pd, uintptr_t k)
{
    return ((unsigned)((uint32_t)k * 0x9E406CB5u >> (32 - pd->log2_size)) | 1u) & pd->mask;
}

/* The slot holding the key, else the first slot of a removed entry met, else the empty slot that
 * ended the probe. found tells which. */
unsigned find_slot(const ptrdict *pd, const void *key, bool *found)
{
    assert(key != nullptr);
    const uintptr_t k = (uintptr_t)key;
    unsigned idx = home_slot(pd, k);
    const unsigned step = probe_step(pd, k);
    int removed = -1;
    for (;;) {
        const uint32_t v = pd->index[idx];
        if (v == 0) {
            *found = false;
            return removed >= 0 ? (unsigned)removed : idx;
        }
        const void *held = pd->entries[v - 1].key;
        if (held == key) {
            *found = true;
            return idx;
        }
        if (held == nullptr && removed < 0) removed = (int)idx;
        idx = (idx + step) & pd->mask;
    }
}

// Slot of a key known to be absent from an index without removed entries.
unsigned empty_slot(const ptrdict *pd, const void *key)
{
    const uintptr_t k = (uintptr_t)key;
    unsigned idx = home_slot(pd, k);
    const unsigned step = probe_step(pd, k);
    while (pd->index[idx] != 0) idx = (idx + step) & pd->mask;
    return idx;
}

/* Rebuilds the index without removed entries and packs the live entries to the front of the entry
 * array, in their order: twice as many slots if at least a quarter are live, else as many (a table
 * whose keys come and go does not grow with the number of keys it has seen). Positions change, so
 * iterators do not survive it. On failure the table is as it was. */
memerr rebuild(ptrdict *pd)
{
    const unsigned old_log2 = pd->log2_size;
    ptrdict_entry *old = pd->entries;
    const int old_first = pd->first;
    if (4u * pd->n_active >= pd->mask + 1u) {
        ESSL_CHECK(alloc_table(pd, old_log2 + 1));
    } else {
        memset(pd->index, 0, ((size_t)pd->mask + 1) * sizeof(uint32_t));
    }
    ptrdict_entry *e = pd->entries;
    int n = 0;
    for (int i = old_first; i >= 0;) {
        const int next = old[i].next;
        e[n].key = old[i].key;
        e[n].value = old[i].value;
        e[n].prev = n - 1;
        e[n].next = n + 1;
        pd->index[empty_slot(pd, e[n].key)] = (uint32_t)n + 1;
        ++n;
        i = next;
    }
    assert((unsigned)n == pd->n_active);
    if (pd->recycler != nullptr && pd->entries != old) give_table(pd->recycler, old_log2, old);
    if (n > 0) e[n - 1].next = -1;
    pd->first = n > 0 ? 0 : -1;
    pd->last = n - 1;
    pd->n_filled = (unsigned)n;
    return MEM_OK;
}

}  // namespace

memerr _essl_ptrdict_init(ptrdict *pd, mempool *pool) { return _essl_ptrdict_init_recycled(pd, pool, nullptr); }

void _essl_ptrdict_recycler_init(ptrdict_recycler *r)
{
    for (void *&t : r->free_tables) t = nullptr;
}

memerr _essl_ptrdict_init_recycled(ptrdict *pd, mempool *pool, ptrdict_recycler *recycler)
{
    pd->pool = pool;
    pd->recycler = recycler;
    forget_table(pd);
    return alloc_table(pd, INITIAL_LOG2_SIZE);
}

memerr _essl_ptrdict_insert(ptrdict *pd, void *key, void *value)
{
    assert(key != nullptr);
    bool found;
    unsigned idx = find_slot(pd, key, &found);
    if (found) {
        pd->entries[pd->index[idx] - 1].value = value;
        return MEM_OK;
    }
    if (pd->n_filled >= capacity_of(pd->log2_size)) {
        // A growth that failed earlier left the array full: grow before the key can be added.
        ESSL_CHECK(rebuild(pd));
        idx = find_slot(pd, key, &found);
    }
    const int pos = (int)pd->n_filled;
    ptrdict_entry *e = &pd->entries[pos];
    e->key = key;
    e->value = value;
    e->next = -1;
    e->prev = pd->last;
    if (pd->last >= 0)
        pd->entries[pd->last].next = pos;
    else
        pd->first = pos;
    pd->last = pos;
    pd->index[idx] = (uint32_t)pos + 1;
    pd->n_filled += 1;
    pd->n_active += 1;
    if (pd->n_filled >= capacity_of(pd->log2_size)) return rebuild(pd);
    return MEM_OK;
}

void *_essl_ptrdict_lookup(ptrdict *pd, const void *key)
{
    bool found;
    const unsigned idx = find_slot(pd, key, &found);
    return found ? pd->entries[pd->index[idx] - 1].value : nullptr;
}

essl_bool _essl_ptrdict_has_key(ptrdict *pd, const void *key)
{
    bool found;
    find_slot(pd, key, &found);
    return found ? ESSL_TRUE : ESSL_FALSE;
}

int _essl_ptrdict_remove(ptrdict *pd, const void *key)
{
    bool found;
    const unsigned idx = find_slot(pd, key, &found);
    if (!found) return 0;
    ptrdict_entry *e = &pd->entries[pd->index[idx] - 1];
    if (e->prev >= 0)
        pd->entries[e->prev].next = e->next;
    else
        pd->first = e->next;
    if (e->next >= 0)
        pd->entries[e->next].prev = e->prev;
    else
        pd->last = e->prev;
    // The slot keeps pointing at the emptied entry, which probes step over as removed.
    e->key = nullptr;
    e->value = nullptr;
    e->next = -1;
    e->prev = -1;
    pd->n_active -= 1;
    return 1;
}

memerr _essl_ptrdict_clear(ptrdict *pd)
{
    memset(pd->index, 0, ((size_t)pd->mask + 1) * sizeof(uint32_t));
    pd->n_filled = 0;
    pd->n_active = 0;
    pd->first = -1;
    pd->last = -1;
    return MEM_OK;
}

void _essl_ptrdict_release(ptrdict *pd)
{
    assert(pd->recycler != nullptr);
    if (pd->entries != nullptr) give_table(pd->recycler, pd->log2_size, pd->entries);
    forget_table(pd);
}

unsigned _essl_ptrdict_size(const ptrdict *pd) { return pd->n_active; }

void _essl_ptrdict_iter_init(ptrdict_iter *it, ptrdict *pd)
{
    assert(it != nullptr && pd != nullptr);
    it->dictionary = pd;
    it->idx = pd->first;
}

ptrdict_entry *_essl_ptrdict_next_entry(ptrdict_iter *it)
{
    if (it->idx < 0) return nullptr;
    ptrdict_entry *e = &it->dictionary->entries[it->idx];
    it->idx = e->next;
    return e;
}

void *_essl_ptrdict_next(ptrdict_iter *it, void **value)
{
    ptrdict_entry *e = _essl_ptrdict_next_entry(it);
    if (value != nullptr) *value = e != nullptr ? e->value : nullptr;
    return e != nullptr ? e->key : nullptr;
}

void *_essl_ptrdict_get_key(const ptrdict_entry *entry)
{
    assert(entry != nullptr);
    return entry->key;
}

void *_essl_ptrdict_get_value(const ptrdict_entry *entry)
{
    assert(entry != nullptr);
    return entry->value;
}

void _essl_ptrdict_set_value(ptrdict_entry *entry, void *value)
{
    assert(entry != nullptr);
    entry->value = value;
}

void _essl_ptrdict_reverse_iter_init(ptrdict_reverse_iter *it, ptrdict *pd)
{
    assert(it != nullptr && pd != nullptr);
    it->dictionary = pd;
    it->idx = pd->last;
}

void *_essl_ptrdict_reverse_next(ptrdict_reverse_iter *it, void **value)
{
    if (it->idx < 0) {
        if (value != nullptr) *value = nullptr;
        return nullptr;
    }
    ptrdict_entry *e = &it->dictionary->entries[it->idx];
    it->idx = e->prev;
    if (value != nullptr) *value = e->value;
    return e->key;
}

}  // namespace essl
