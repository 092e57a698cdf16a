// Dictionary keyed by any record through the user's hash and compare functions.
#include "common/general_dict.h"

#include "common/open_hash_table.h"

namespace essl {

namespace {

// Only the address matters: removed slots are recognised by pointer, so a key with the same text
// is not mistaken for the marker.
const char dummy_text[] = "<dummy>";
const void *const TOMBSTONE = dummy_text;

struct record_keys {
    typedef general_dict table;
    typedef general_dict_entry entry;
    typedef const void *key;
    static bool is_empty(const general_dict_entry *e) { return e->key == nullptr; }
    static bool is_tombstone(const general_dict_entry *e) { return e->key == TOMBSTONE; }
    // The cheap hash test comes first and spares most calls of equals_fun. The probe tests for
    // empty and removed slots before this, so equals_fun never gets either marker as the stored
    // key.
    static bool matches(const general_dict *d, const general_dict_entry *e, const void *k, uint32_t h)
    {
        return e->hash == h && d->equals_fun(d->desc, k, e->key);
    }
    static void set_tombstone(general_dict_entry *e) { e->key = TOMBSTONE; }
    static void set_empty(general_dict_entry *e) { e->key = nullptr; }
};

typedef open_hash_table<record_keys> table;

}  // namespace

memerr _essl_general_dict_init(general_dict *d, mempool *pool, const target_descriptor *desc,
                               general_dict_equals_fun equals_fun, general_dict_hash_fun hash_fun)
{
    d->pool = pool;
    d->desc = desc;
    d->equals_fun = equals_fun;
    d->hash_fun = hash_fun;
    d->entries = nullptr;
    // Comes last because the allocation uses d->pool. With 32 slots, the insertion that fills the
    // 20th makes 8 * 20 reach 5 * 32 and doubles the table.
    return table::alloc_entries(d, table::INITIAL_SLOTS);
}

memerr _essl_general_dict_insert(general_dict *d, const void *key, void *value)
{
    // A null key marks an empty slot, so it can't be stored.
    assert(key != nullptr);
    return table::insert(d, key, d->hash_fun(d->desc, key), value);
}

void *_essl_general_dict_lookup(general_dict *d, const void *key)
{
    general_dict_entry *e = table::find_slot(d, key, d->hash_fun(d->desc, key));
    // Null also comes back for a key stored with a null value; _essl_general_dict_has_key tells
    // the two apart.
    return table::is_live(e) ? e->value : nullptr;
}

essl_bool _essl_general_dict_has_key(general_dict *d, const void *key)
{
    return table::is_live(table::find_slot(d, key, d->hash_fun(d->desc, key))) ? ESSL_TRUE : ESSL_FALSE;
}

int _essl_general_dict_remove(general_dict *d, const void *key)
{
    return table::remove(d, key, d->hash_fun(d->desc, key));
}

memerr _essl_general_dict_clear(general_dict *d)
{
    table::clear(d);
    return MEM_OK;
}

unsigned _essl_general_dict_size(const general_dict *d) { return d->n_active; }

}  // namespace essl
