// Pointer-keyed hash map that iterates in insertion order.
#ifndef ESSL_PTRDICT_H
#define ESSL_PTRDICT_H

#include "common/essl_mem.h"

namespace essl {

struct ptrdict_entry {
    void *key;
    void *value;
    int next;
    int prev;
};

struct ptrdict {
    /* Live keys plus removals since the slots were last rebuilt: a bound on the slots in use that
     * does not depend on where the keys' probes meet removed slots, so the table grows at the
     * same points whatever the keys' addresses. */
    unsigned n_filled;
    unsigned n_active;
    unsigned mask;
    unsigned log2_size;
    ptrdict_entry *entries;
    mempool *pool;
    int first;
    int last;
};

struct ptrdict_iter {
    ptrdict *dictionary;
    int idx;
};

struct ptrdict_reverse_iter {
    ptrdict *dictionary;
    int idx;
};

memerr _essl_ptrdict_init(ptrdict *pd, mempool *pool);
memerr _essl_ptrdict_insert(ptrdict *pd, void *key, void *value);
void *_essl_ptrdict_lookup(ptrdict *pd, const void *key);
essl_bool _essl_ptrdict_has_key(ptrdict *pd, const void *key);
int _essl_ptrdict_remove(ptrdict *pd, const void *key);
memerr _essl_ptrdict_clear(ptrdict *pd);
unsigned _essl_ptrdict_size(const ptrdict *pd);
void _essl_ptrdict_iter_init(ptrdict_iter *it, ptrdict *pd);
void *_essl_ptrdict_next(ptrdict_iter *it, void **value);
ptrdict_entry *_essl_ptrdict_next_entry(ptrdict_iter *it);
void *_essl_ptrdict_get_key(const ptrdict_entry *entry);
void *_essl_ptrdict_get_value(const ptrdict_entry *entry);
void _essl_ptrdict_set_value(ptrdict_entry *entry, void *value);
void _essl_ptrdict_reverse_iter_init(ptrdict_reverse_iter *it, ptrdict *pd);
void *_essl_ptrdict_reverse_next(ptrdict_reverse_iter *it, void **value);

}  // namespace essl

#endif
