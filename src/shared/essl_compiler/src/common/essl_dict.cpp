#include "common/essl_dict.h"

namespace essl {

namespace {

constexpr unsigned INITIAL_SLOTS = 32;

const char dummy_text[] = "<dummy>";
const string TOMBSTONE_KEY = {dummy_text, 7};

bool is_empty(const dict_entry *e) { return e->key.ptr == nullptr; }
bool is_tombstone(const dict_entry *e) { return e->key.ptr == dummy_text; }

uint32_t string_hash(string s)
{
    assert(s.ptr != nullptr);
    uint32_t h = 1337;
    for (int i = 0; i < s.len; ++i) h = h * 5u + (unsigned char)s.ptr[i];
    return h;
}

bool keys_match(const dict_entry *e, string k, uint32_t h)
{
    if (e->hash != h) return false;
    if (e->key.ptr == k.ptr) return true;
    return e->key.len >= 0 && k.len >= 0 && _essl_string_cmp(e->key, k) == 0;
}

dict_entry *find_slot(dict *d, string k, uint32_t h)
{
    unsigned idx = h & d->mask;
    dict_entry *tomb = nullptr;
    for (;;) {
        dict_entry *e = &d->entries[idx];
        if (is_empty(e)) return tomb != nullptr ? tomb : e;
        if (is_tombstone(e)) {
            if (tomb == nullptr) tomb = e;
        } else if (keys_match(e, k, h)) {
            return e;
        }
        idx = (idx + 1) & d->mask;
    }
}

memerr alloc_entries(dict *d, unsigned n_slots)
{
    assert((n_slots & (n_slots - 1)) == 0);
    dict_entry *e = static_cast<dict_entry *>(_essl_mempool_alloc(d->pool, (size_t)n_slots * sizeof(dict_entry)));
    ESSL_CHECK(e);
    d->entries = e;
    d->mask = n_slots - 1;
    d->n_filled = 0;
    d->n_active = 0;
    return MEM_OK;
}

void insert_hashed(dict *d, string key, uint32_t h, void *value)
{
    dict_entry *e = find_slot(d, key, h);
    if (is_empty(e)) d->n_filled += 1;
    if (is_empty(e) || is_tombstone(e)) d->n_active += 1;
    e->key = key;
    e->hash = h;
    e->value = value;
}

memerr grow(dict *d)
{
    dict old = *d;
    ESSL_CHECK(alloc_entries(d, (old.mask + 1) * 2));
    for (unsigned i = 0; i <= old.mask; ++i) {
        const dict_entry *e = &old.entries[i];
        if (!is_empty(e) && !is_tombstone(e)) insert_hashed(d, e->key, e->hash, e->value);
    }
    return MEM_OK;
}

}  // namespace

memerr _essl_dict_init(dict *d, mempool *pool)
{
    d->pool = pool;
    d->entries = nullptr;
    return alloc_entries(d, INITIAL_SLOTS);
}

memerr _essl_dict_insert(dict *d, string key, void *value)
{
    insert_hashed(d, key, string_hash(key), value);
    if (8u * d->n_filled >= 5u * (d->mask + 1)) return grow(d);
    return MEM_OK;
}

void *_essl_dict_lookup(dict *d, string key)
{
    dict_entry *e = find_slot(d, key, string_hash(key));
    return (is_empty(e) || is_tombstone(e)) ? nullptr : e->value;
}

essl_bool _essl_dict_has_key(dict *d, string key)
{
    dict_entry *e = find_slot(d, key, string_hash(key));
    return (is_empty(e) || is_tombstone(e)) ? ESSL_FALSE : ESSL_TRUE;
}

int _essl_dict_remove(dict *d, string key)
{
    dict_entry *e = find_slot(d, key, string_hash(key));
    if (is_empty(e) || is_tombstone(e)) return 0;
    e->key = TOMBSTONE_KEY;
    e->hash = 0;
    e->value = nullptr;
    d->n_active -= 1;
    return 1;
}

memerr _essl_dict_clear(dict *d)
{
    for (unsigned i = 0; i <= d->mask; ++i) {
        d->entries[i].key.ptr = nullptr;
        d->entries[i].key.len = 0;
        d->entries[i].hash = 0;
        d->entries[i].value = nullptr;
    }
    d->n_filled = 0;
    d->n_active = 0;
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
        it->idx += 1;
        if (!is_empty(e) && !is_tombstone(e)) {
            if (value != nullptr) *value = e->value;
            return e->key;
        }
    }
    if (value != nullptr) *value = nullptr;
    string end = {nullptr, 0};
    return end;
}

}  // namespace essl
