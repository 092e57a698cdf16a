// The open-addressing table (linear probing, tombstones, grown to twice its size
// at 5/8 full) behind the string-keyed and the record-keyed dictionaries. Traits
// gives the table and entry records, the key type and how a slot's key is tested
// and marked: is_empty, is_tombstone, matches(table, entry, key, hash),
// set_tombstone and set_empty.
#ifndef ESSL_OPEN_HASH_TABLE_H
#define ESSL_OPEN_HASH_TABLE_H

#include "common/essl_mem.h"

namespace essl {

template <typename Traits>
struct open_hash_table {
    typedef typename Traits::table table;
    typedef typename Traits::entry entry;
    typedef typename Traits::key key;

    static constexpr unsigned INITIAL_SLOTS = 32;

    static bool is_live(const entry *e) { return !Traits::is_empty(e) && !Traits::is_tombstone(e); }

    // The slot holding the key, else the first tombstone met, else the empty slot that ended the probe.
    static entry *find_slot(table *d, key k, uint32_t h)
    {
        unsigned idx = h & d->mask;
        entry *tomb = nullptr;
        for (;;) {
            entry *e = &d->entries[idx];
            if (Traits::is_empty(e)) return tomb != nullptr ? tomb : e;
            if (Traits::is_tombstone(e)) {
                if (tomb == nullptr) tomb = e;
            } else if (Traits::matches(d, e, k, h)) {
                return e;
            }
            idx = (idx + 1) & d->mask;
        }
    }

    static memerr alloc_entries(table *d, unsigned n_slots)
    {
        assert((n_slots & (n_slots - 1)) == 0);
        entry *e = static_cast<entry *>(_essl_mempool_alloc(d->pool, (size_t)n_slots * sizeof(entry)));
        ESSL_CHECK(e);
        d->entries = e;
        d->mask = n_slots - 1;
        d->n_filled = 0;
        d->n_active = 0;
        return MEM_OK;
    }

    static void insert_hashed(table *d, key k, uint32_t h, void *value)
    {
        entry *e = find_slot(d, k, h);
        if (Traits::is_empty(e)) d->n_filled += 1;
        if (!is_live(e)) d->n_active += 1;
        e->key = k;
        e->hash = h;
        e->value = value;
    }

    static memerr insert(table *d, key k, uint32_t h, void *value)
    {
        insert_hashed(d, k, h, value);
        if (8u * d->n_filled < 5u * (d->mask + 1)) return MEM_OK;
        table old = *d;
        ESSL_CHECK(alloc_entries(d, (old.mask + 1) * 2));
        for (unsigned i = 0; i <= old.mask; ++i) {
            const entry *e = &old.entries[i];
            if (is_live(e)) insert_hashed(d, e->key, e->hash, e->value);
        }
        return MEM_OK;
    }

    static int remove(table *d, key k, uint32_t h)
    {
        entry *e = find_slot(d, k, h);
        if (!is_live(e)) return 0;
        Traits::set_tombstone(e);
        e->hash = 0;
        e->value = nullptr;
        d->n_active -= 1;
        return 1;
    }

    static void clear(table *d)
    {
        for (unsigned i = 0; i <= d->mask; ++i) {
            Traits::set_empty(&d->entries[i]);
            d->entries[i].hash = 0;
            d->entries[i].value = nullptr;
        }
        d->n_filled = 0;
        d->n_active = 0;
    }
};

}  // namespace essl

#endif
