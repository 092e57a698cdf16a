// Pointer set iterating in insertion order.
#include "common/ptrset.h"

namespace essl {

// Implements a set as a thin layer over the pointer dictionary, with each element stored as its
// own key and value. The union, difference and subset operations walk one set with an iterator and
// insert into, remove from or query the other.
memerr _essl_ptrset_init(ptrset *s, mempool *pool) { return _essl_ptrdict_init(&s->dict, pool); }

memerr _essl_ptrset_clear(ptrset *s) { return _essl_ptrdict_clear(&s->dict); }

essl_bool _essl_ptrset_has(ptrset *s, const void *elem) { return _essl_ptrdict_has_key(&s->dict, elem); }

// The element must not be null. One already present keeps its place in the order, while one
// removed and inserted again goes to the end.
memerr _essl_ptrset_insert(ptrset *s, void *elem) { return _essl_ptrdict_insert(&s->dict, elem, elem); }

int _essl_ptrset_remove(ptrset *s, const void *elem) { return _essl_ptrdict_remove(&s->dict, elem); }

unsigned _essl_ptrset_size(const ptrset *s) { return _essl_ptrdict_size(&s->dict); }

void _essl_ptrset_iter_init(ptrset_iter *it, ptrset *s) { _essl_ptrdict_iter_init(&it->it, &s->dict); }

// Null marks the end of the walk. The iterator has already stepped on when it returns, so the
// returned element may be removed, but an insertion can move the entries and invalidate the
// iterator.
void *_essl_ptrset_next(ptrset_iter *it) { return _essl_ptrdict_next(&it->it, nullptr); }

void _essl_ptrset_reverse_iter_init(ptrset_reverse_iter *it, ptrset *s)
{
    _essl_ptrdict_reverse_iter_init(&it->it, &s->dict);
}

void *_essl_ptrset_reverse_next(ptrset_reverse_iter *it) { return _essl_ptrdict_reverse_next(&it->it, nullptr); }

memerr _essl_ptrset_union(ptrset *s, ptrset *b)
{
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, b);
    // Inserting into s while walking b is safe only when they differ; a set's union with itself adds nothing.
    if (s == b) return MEM_OK;
    // New elements join the end of s in the order of b: A, B united with B, C gives A, B, C. On
    // failure s keeps what was added so far.
    for (void *e = _essl_ptrset_next(&it); e != nullptr; e = _essl_ptrset_next(&it)) ESSL_CHECK(_essl_ptrset_insert(s, e));
    return MEM_OK;
}

memerr _essl_ptrset_difference(ptrset *s, ptrset *b)
{
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, b);
    // This also works when s and b are the same set, which ends up empty, because the iterator is
    // past each element before it is removed.
    for (void *e = _essl_ptrset_next(&it); e != nullptr; e = _essl_ptrset_next(&it)) _essl_ptrset_remove(s, e);
    return MEM_OK;
}

// An empty subset gives true, as the loop finds no element to fail on.
essl_bool _essl_ptrset_is_subset(ptrset *subset, ptrset *set)
{
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, subset);
    for (void *e = _essl_ptrset_next(&it); e != nullptr; e = _essl_ptrset_next(&it)) {
        if (!_essl_ptrset_has(set, e)) return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

essl_bool _essl_ptrset_equal(ptrset *a, ptrset *b)
{
    // Inclusion both ways ignores order, so sets filled in different sequences can be equal.
    return (_essl_ptrset_is_subset(a, b) && _essl_ptrset_is_subset(b, a)) ? ESSL_TRUE : ESSL_FALSE;
}

}  // namespace essl
