// Hash table keyed by any record, hashed and compared by the user's functions.
#ifndef ESSL_GENERAL_DICT_H
#define ESSL_GENERAL_DICT_H

#include "common/essl_mem.h"

namespace essl {

struct target_descriptor;

// Keys that compare equal must hash alike, since the hash picks the first slot probed and is
// compared before this function is called.
typedef essl_bool (*general_dict_equals_fun)(const target_descriptor *desc, const void *a, const void *b);
typedef uint32_t (*general_dict_hash_fun)(const target_descriptor *desc, const void *key);

struct general_dict_entry {
    uint32_t hash;
    // Only the pointer is kept, so the record must outlive its entry and the parts that are hashed
    // or compared must not change meanwhile.
    const void *key;
    void *value;
};

struct general_dict {
    // Counts live and removed slots, so it sets when to grow; n_active counts live ones only.
    unsigned n_filled;
    unsigned n_active;
    // Slot count less one; the count is a power of two.
    unsigned mask;
    general_dict_entry *entries;
    general_dict_equals_fun equals_fun;
    general_dict_hash_fun hash_fun;
    mempool *pool;
    const target_descriptor *desc;
};

memerr _essl_general_dict_init(general_dict *d, mempool *pool, const target_descriptor *desc,
                               general_dict_equals_fun equals_fun, general_dict_hash_fun hash_fun);
memerr _essl_general_dict_insert(general_dict *d, const void *key, void *value);
void *_essl_general_dict_lookup(general_dict *d, const void *key);
essl_bool _essl_general_dict_has_key(general_dict *d, const void *key);
int _essl_general_dict_remove(general_dict *d, const void *key);
memerr _essl_general_dict_clear(general_dict *d);
unsigned _essl_general_dict_size(const general_dict *d);

}  // namespace essl

#endif
