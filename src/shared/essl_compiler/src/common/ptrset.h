// Set of pointers that iterates in insertion order, built on the pointer dictionary.
#ifndef ESSL_PTRSET_H
#define ESSL_PTRSET_H

#include "common/ptrdict.h"

namespace essl {

// Wraps the pointer dictionary and its two iterators in types of their own, so that a set cannot
// be passed where a dictionary is expected. A set must be initialised before use.
struct ptrset {
    ptrdict dict;
};

struct ptrset_iter {
    ptrdict_iter it;
};

// Follows the links backwards from the last element inserted. As with the forward iterator, an
// insertion that rebuilds the dictionary's table invalidates it.
struct ptrset_reverse_iter {
    ptrdict_reverse_iter it;
};

memerr _essl_ptrset_init(ptrset *s, mempool *pool);
memerr _essl_ptrset_clear(ptrset *s);
essl_bool _essl_ptrset_has(ptrset *s, const void *elem);
memerr _essl_ptrset_insert(ptrset *s, void *elem);
int _essl_ptrset_remove(ptrset *s, const void *elem);
unsigned _essl_ptrset_size(const ptrset *s);
void _essl_ptrset_iter_init(ptrset_iter *it, ptrset *s);
void *_essl_ptrset_next(ptrset_iter *it);
void _essl_ptrset_reverse_iter_init(ptrset_reverse_iter *it, ptrset *s);
void *_essl_ptrset_reverse_next(ptrset_reverse_iter *it);
memerr _essl_ptrset_union(ptrset *s, ptrset *b);
memerr _essl_ptrset_difference(ptrset *s, ptrset *b);
essl_bool _essl_ptrset_is_subset(ptrset *subset, ptrset *set);
essl_bool _essl_ptrset_equal(ptrset *a, ptrset *b);

}  // namespace essl

#endif
