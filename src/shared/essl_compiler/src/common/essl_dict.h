// Hash table from counted strings to pointers (open addressing, linear probing).
#ifndef ESSL_DICT_H
#define ESSL_DICT_H

#include "common/essl_str.h"

namespace essl {

struct dict_entry {
    uint32_t hash;
    string key;
    void *value;
};

struct dict {
    unsigned n_filled;
    unsigned n_active;
    unsigned mask;
    dict_entry *entries;
    mempool *pool;
};

struct dict_iter {
    dict *dictionary;
    unsigned idx;
};

memerr _essl_dict_init(dict *d, mempool *pool);
// A dictionary that starts with `n_slots` slots (a power of two) instead of the
// default: for the many that hold only a name or two.
memerr _essl_dict_init_with_slots(dict *d, mempool *pool, unsigned n_slots);
memerr _essl_dict_insert(dict *d, string key, void *value);
void *_essl_dict_lookup(dict *d, string key);
essl_bool _essl_dict_has_key(dict *d, string key);
int _essl_dict_remove(dict *d, string key);
memerr _essl_dict_clear(dict *d);
unsigned _essl_dict_size(const dict *d);
// Live slots this thread has compared with a key in all string dictionaries so far:
// the probe work, which stays linear in the lookups while names spread well.
unsigned long long _essl_dict_key_comparisons();
void _essl_dict_iter_init(dict_iter *it, dict *d);
string _essl_dict_next(dict_iter *it, void **value);

}  // namespace essl

#endif
