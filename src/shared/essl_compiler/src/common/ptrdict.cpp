// Pointer-keyed hash map iterating in insertion order.
#include "common/ptrdict.h"

#include <string.h>

namespace essl {

namespace {

constexpr unsigned INITIAL_LOG2_SIZE = 5;

// Marks a removed slot; a private address no caller can hold as a key.
const char dummy_text[] = "<dummy>";
void *const TOMBSTONE = const_cast<char *>(dummy_text);

memerr alloc_slots(ptrdict *pd, unsigned log2_size)
{
    size_t n = (size_t)1 << log2_size;
    ptrdict_entry *e = static_cast<ptrdict_entry *>(_essl_mempool_alloc(pd->pool, n * sizeof(ptrdict_entry)));
    ESSL_CHECK(e);
    for (size_t i = 0; i < n; ++i) {
        e[i].next = -1;
        e[i].prev = -1;
    }
    pd->entries = e;
    pd->log2_size = log2_size;
    pd->mask = (unsigned)(n - 1);
    pd->n_filled = 0;
    pd->n_active = 0;
    pd->first = -1;
    pd->last = -1;
    return MEM_OK;
}

// The slot holding the key, else the first tombstone met, else the empty slot that ended the probe.
unsigned ptrdict_lookup(const ptrdict *pd, const void *key)
{
    assert(key != nullptr);
    uintptr_t k = (uintptr_t)key;
    uint32_t h = (uint32_t)((uint32_t)k * 0x9E406CB5u);
    unsigned idx = (unsigned)(h >> (32 - pd->log2_size)) & pd->mask;
    unsigned step = (unsigned)(k >> 6) & pd->mask;
    if ((step & 1u) == 0) step = (step + 1) & pd->mask;
    int tomb = -1;
    for (;;) {
        const ptrdict_entry *e = &pd->entries[idx];
        if (e->key == key) return idx;
        if (e->key == nullptr) return tomb >= 0 ? (unsigned)tomb : idx;
        if (e->key == TOMBSTONE && tomb < 0) tomb = (int)idx;
        idx = (idx + step) & pd->mask;
    }
}

void ptrdict_insert(ptrdict *pd, unsigned idx, void *key, void *value)
{
    ptrdict_entry *e = &pd->entries[idx];
    if (e->key == nullptr || e->key == TOMBSTONE) {
        pd->n_filled += 1;
        pd->n_active += 1;
        e->prev = pd->last;
        e->next = -1;
        if (pd->last >= 0) pd->entries[pd->last].next = (int)idx;
        pd->last = (int)idx;
        if (pd->first < 0) pd->first = (int)idx;
    }
    e->key = key;
    e->value = value;
}

void ptrdict_insert_noresize(ptrdict *pd, void *key, void *value)
{
    ptrdict_insert(pd, ptrdict_lookup(pd, key), key, value);
}

/* Rebuilds the slots without removed keys: twice as many if at least a quarter are live, else as
 * many (a table whose keys come and go does not grow with the number of keys it has seen). */
memerr ptrdict_resize(ptrdict *pd)
{
    ptrdict old = *pd;
    const unsigned log2_size = 4u * old.n_active >= old.mask + 1u ? old.log2_size + 1 : old.log2_size;
    ESSL_CHECK(alloc_slots(pd, log2_size));
    for (int i = old.first; i >= 0; i = old.entries[i].next)
        ptrdict_insert_noresize(pd, old.entries[i].key, old.entries[i].value);
    assert(pd->n_active == old.n_active);
    return MEM_OK;
}

memerr ptrdict_check_resize(ptrdict *pd)
{
    if (2u * pd->n_filled >= pd->mask + 1u) return ptrdict_resize(pd);
    return MEM_OK;
}

}  // namespace

memerr _essl_ptrdict_init(ptrdict *pd, mempool *pool)
{
    pd->pool = pool;
    pd->entries = nullptr;
    return alloc_slots(pd, INITIAL_LOG2_SIZE);
}

memerr _essl_ptrdict_insert(ptrdict *pd, void *key, void *value)
{
    assert(key != nullptr);
    ptrdict_insert_noresize(pd, key, value);
    return ptrdict_check_resize(pd);
}

void *_essl_ptrdict_lookup(ptrdict *pd, const void *key)
{
    const ptrdict_entry *e = &pd->entries[ptrdict_lookup(pd, key)];
    return e->key == key ? e->value : nullptr;
}

essl_bool _essl_ptrdict_has_key(ptrdict *pd, const void *key)
{
    return pd->entries[ptrdict_lookup(pd, key)].key == key ? ESSL_TRUE : ESSL_FALSE;
}

int _essl_ptrdict_remove(ptrdict *pd, const void *key)
{
    unsigned idx = ptrdict_lookup(pd, key);
    ptrdict_entry *e = &pd->entries[idx];
    if (e->key != key) return 0;
    if (e->prev >= 0)
        pd->entries[e->prev].next = e->next;
    else
        pd->first = e->next;
    if (e->next >= 0)
        pd->entries[e->next].prev = e->prev;
    else
        pd->last = e->prev;
    e->key = TOMBSTONE;
    e->value = nullptr;
    e->next = -1;
    e->prev = -1;
    pd->n_active -= 1;
    return 1;
}

memerr _essl_ptrdict_clear(ptrdict *pd)
{
    for (unsigned i = 0; i <= pd->mask; ++i) {
        pd->entries[i].key = nullptr;
        pd->entries[i].value = nullptr;
        pd->entries[i].next = -1;
        pd->entries[i].prev = -1;
    }
    pd->n_filled = 0;
    pd->n_active = 0;
    pd->first = -1;
    pd->last = -1;
    return MEM_OK;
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
