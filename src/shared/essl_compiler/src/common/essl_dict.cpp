// String-keyed dictionary over the open-addressing hash table.
#include "common/essl_dict.h"
#include "common/work_counters.h"

#include "common/open_hash_table.h"

namespace essl {

namespace {

// Maps strings to pointers by plugging a key policy, string_keys, into the shared open_hash_table
// template. Each call that takes a key hashes it once with string_hash and hands key and hash to
// the table, which uses the policy to judge slots. Slot state lives in the key pointer: null means
// empty, and the address of this array marks a removed entry. A caller's own "<dummy>" text sits
// at another address, so it stays an ordinary key.
const char dummy_text[] = "<dummy>";
const string TOMBSTONE_KEY = {dummy_text, 7};

// FNV-1a over the bytes, then a finalising mix so that names differing in a few
// characters spread over the whole table instead of forming runs that linear
// probing would walk.
uint32_t string_hash(string s)
{
    // A null pointer marks an empty slot, so it cannot serve as a key.
    assert(s.ptr != nullptr);
    uint32_t h = 2166136261u;
    for (int i = 0; i < s.len; ++i) {
        h ^= (unsigned char)s.ptr[i];
        h *= 16777619u;
    }
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

struct string_keys {
    typedef dict table;
    typedef dict_entry entry;
    typedef string key;
    static bool is_empty(const dict_entry *e) { return e->key.ptr == nullptr; }
    static bool is_tombstone(const dict_entry *e) { return e->key.ptr == dummy_text; }
    static bool matches(const dict *, const dict_entry *e, string k, uint32_t h)
    {
        ESSL_COUNT_WORK(thread_work.dict_key_comparisons);
        // The stored hash rules out most mismatches before any bytes are compared.
        if (e->hash != h) return false;
        if (e->key.ptr == k.ptr) return true;
        // A negative length hashes no bytes, so such keys share one hash and can match by pointer
        // only.
        return e->key.len >= 0 && k.len >= 0 && _essl_string_cmp(e->key, k) == 0;
    }
    static void set_tombstone(dict_entry *e) { e->key = TOMBSTONE_KEY; }
    static void set_empty(dict_entry *e)
    {
        e->key.ptr = nullptr;
        e->key.len = 0;
    }
};

typedef open_hash_table<string_keys> table;

}  // namespace

memerr _essl_dict_init(dict *d, mempool *pool)
{
    d->pool = pool;
    d->entries = nullptr;
    return table::alloc_entries(d, table::INITIAL_SLOTS);
}

memerr _essl_dict_init_with_slots(dict *d, mempool *pool, unsigned n_slots)
{
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4.
    assert(n_slots >= 2 && (n_slots & (n_slots - 1)) == 0);
    d->pool = pool;
    d->entries = nullptr;
    return table::alloc_entries(d, n_slots);
}

memerr _essl_dict_insert(dict *d, string key, void *value) { return table::insert(d, key, string_hash(key), value); }

void *_essl_dict_lookup(dict *d, string key)
{
    dict_entry *e = table::find_slot(d, key, string_hash(key));
    // Null also comes back for a key stored with a null value; _essl_dict_has_key tells the two
    // apart.
    return table::is_live(e) ? e->value : nullptr;
}

essl_bool _essl_dict_has_key(dict *d, string key)
{
    return table::is_live(table::find_slot(d, key, string_hash(key))) ? ESSL_TRUE : ESSL_FALSE;
}

int _essl_dict_remove(dict *d, string key) { return table::remove(d, key, string_hash(key)); }

memerr _essl_dict_clear(dict *d)
{
    table::clear(d);
    return MEM_OK;
}

unsigned _essl_dict_size(const dict *d) { return d->n_active; }

void _essl_dict_iter_init(dict_iter *it, dict *d)
{
    it->dictionary = d;
    it->idx = 0;
}

string _essl_dict_next(dict_iter *it, void **value)
{
    dict *d = it->dictionary;
    while (it->idx <= d->mask) {
        const dict_entry *e = &d->entries[it->idx];
        // Step on before returning, so that the next call resumes behind this slot.
        it->idx += 1;
        if (table::is_live(e)) {
            if (value != nullptr) *value = e->value;
            return e->key;
        }
    }
    // The end is signalled by a null key pointer, since a live entry may hold a null value.
    if (value != nullptr) *value = nullptr;
    string end = {nullptr, 0};
    return end;
}

}  // namespace essl
