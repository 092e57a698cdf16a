#include "common/general_dict.h"

namespace essl {

namespace {

constexpr unsigned INITIAL_SLOTS = 32;

const char dummy_text[] = "<dummy>";
const void *const TOMBSTONE = dummy_text;

bool is_live(const general_dict_entry *e) { return e->key != nullptr && e->key != TOMBSTONE; }

general_dict_entry *find_slot(general_dict *d, const void *key, uint32_t h)
{
    unsigned idx = h & d->mask;
    general_dict_entry *tomb = nullptr;
    for (;;) {
        general_dict_entry *e = &d->entries[idx];
        if (e->key == nullptr) return tomb != nullptr ? tomb : e;
        if (e->key == TOMBSTONE) {
            if (tomb == nullptr) tomb = e;
        } else if (e->hash == h && d->equals_fun(d->desc, key, e->key)) {
            return e;
        }
        idx = (idx + 1) & d->mask;
    }
}

memerr alloc_entries(general_dict *d, unsigned n_slots)
{
    assert((n_slots & (n_slots - 1)) == 0);
    general_dict_entry *e =
        static_cast<general_dict_entry *>(_essl_mempool_alloc(d->pool, (size_t)n_slots * sizeof(general_dict_entry)));
    ESSL_CHECK(e);
    d->entries = e;
    d->mask = n_slots - 1;
    d->n_filled = 0;
    d->n_active = 0;
    return MEM_OK;
}

void insert_hashed(general_dict *d, const void *key, uint32_t h, void *value)
{
    general_dict_entry *e = find_slot(d, key, h);
    if (e->key == nullptr) d->n_filled += 1;
    if (!is_live(e)) d->n_active += 1;
    e->key = key;
    e->hash = h;
    e->value = value;
}

}  // namespace

memerr _essl_general_dict_init(general_dict *d, mempool *pool, const target_descriptor *desc,
                               general_dict_equals_fun equals_fun, general_dict_hash_fun hash_fun)
{
    d->pool = pool;
    d->desc = desc;
    d->equals_fun = equals_fun;
    d->hash_fun = hash_fun;
    d->entries = nullptr;
    return alloc_entries(d, INITIAL_SLOTS);
}

memerr _essl_general_dict_insert(general_dict *d, const void *key, void *value)
{
    assert(key != nullptr);
    insert_hashed(d, key, d->hash_fun(d->desc, key), value);
    if (8u * d->n_filled >= 5u * (d->mask + 1)) {
        general_dict old = *d;
        ESSL_CHECK(alloc_entries(d, (old.mask + 1) * 2));
        for (unsigned i = 0; i <= old.mask; ++i) {
            const general_dict_entry *e = &old.entries[i];
            if (is_live(e)) insert_hashed(d, e->key, e->hash, e->value);
        }
    }
    return MEM_OK;
}

void *_essl_general_dict_lookup(general_dict *d, const void *key)
{
    general_dict_entry *e = find_slot(d, key, d->hash_fun(d->desc, key));
    return is_live(e) ? e->value : nullptr;
}

essl_bool _essl_general_dict_has_key(general_dict *d, const void *key)
{
    return is_live(find_slot(d, key, d->hash_fun(d->desc, key))) ? ESSL_TRUE : ESSL_FALSE;
}

int _essl_general_dict_remove(general_dict *d, const void *key)
{
    general_dict_entry *e = find_slot(d, key, d->hash_fun(d->desc, key));
    if (!is_live(e)) return 0;
    e->key = TOMBSTONE;
    e->hash = 0;
    e->value = nullptr;
    d->n_active -= 1;
    return 1;
}

memerr _essl_general_dict_clear(general_dict *d)
{
    for (unsigned i = 0; i <= d->mask; ++i) {
        d->entries[i].key = nullptr;
        d->entries[i].hash = 0;
        d->entries[i].value = nullptr;
    }
    d->n_filled = 0;
    d->n_active = 0;
    return MEM_OK;
}

unsigned _essl_general_dict_size(const general_dict *d) { return d->n_active; }

}  // namespace essl
