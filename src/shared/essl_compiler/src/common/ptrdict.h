// Pointer-keyed hash map that iterates in insertion order.
#ifndef ESSL_PTRDICT_H
#define ESSL_PTRDICT_H

#include "common/essl_mem.h"

namespace essl {

/* An entry of the insertion-ordered entry array. A removed entry keeps its place with a null key
 * until the array is next compacted; next and prev link the live entries. */
struct ptrdict_entry {
    void *key;
    void *value;
    int next;
    int prev;
};

/* Tables given back by dictionaries that share a recycler, by size, for reuse by any of them: for
 * many short-lived dictionaries whose memory their pool would otherwise keep. */
struct ptrdict_recycler {
    void *free_tables[32];
};
/* The entries lie in insertion order in one array; a hash index of mask + 1 slots holds each key's
 * entry position plus one (0: empty). The index is four bytes a slot and the entry array half as
 * long, so a table and its rebuilds touch far less memory than slots holding the entries would.
 * With a recycler, tables come from it and outgrown ones go back to it. */
struct ptrdict {
    /* Entries appended since the index was last rebuilt, removed ones included: a bound on the
     * slots in use that does not depend on where the keys' probes meet removed entries, so the
     * table grows at the same points whatever the keys' addresses. */
    unsigned n_filled;
    unsigned n_active;
    unsigned mask;
    unsigned log2_size;
    ptrdict_entry *entries;
    uint32_t *index;
    mempool *pool;
    ptrdict_recycler *recycler;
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
void _essl_ptrdict_recycler_init(ptrdict_recycler *r);
/* As _essl_ptrdict_init, with tables taken from and given back to the recycler. */
memerr _essl_ptrdict_init_recycled(ptrdict *pd, mempool *pool, ptrdict_recycler *recycler);
/* Gives a recycled dictionary's table back to its recycler; the dictionary is then unusable
 * until it is initialised again. */
void _essl_ptrdict_release(ptrdict *pd);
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
