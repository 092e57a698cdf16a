// The indexed max-heap of pointers used by the schedulers and the colouring.
#include "common/priority_queue.h"

#include <string.h>

namespace essl {

namespace {

// Keeps a binary heap in an array, largest priority at index 0, and beside it a dictionary from
// each element to its array position. Inserting puts the element at the end and moves it up;
// removing fills the gap with the last element and moves that to its place. Every move goes
// through set_at, so that array and dictionary stay in step and an element can be found without a
// search.
constexpr unsigned INITIAL_CAPACITY = 10;

// Positions are stored as index + 1 so that index 0 is not a null value.
void set_at(priqueue *q, unsigned idx, pq_element e)
{
    q->array[idx] = e;
    // Cannot fail: the element is already a key of the dictionary.
    (void)_essl_ptrdict_insert(&q->position, e.element, reinterpret_cast<void *>((uintptr_t)idx + 1));
}

// The element must be in the queue: a missing key looks up as null, and subtracting 1 from that
// would wrap to a huge index.
unsigned index_of(priqueue *q, const void *element)
{
    assert(_essl_ptrdict_has_key(&q->position, element));
    return (unsigned)((uintptr_t)_essl_ptrdict_lookup(&q->position, element) - 1);
}

void move_up(priqueue *q, unsigned idx)
{
    while (idx > 0) {
        unsigned parent = (idx - 1) / 2;
        // Equal priorities do not swap, yet ties do not leave in insertion order: with A, B and C
        // all at 5, removing A puts C at the root, so C leaves before B.
        if (!(q->array[parent].priority < q->array[idx].priority)) break;
        pq_element p = q->array[parent];
        set_at(q, parent, q->array[idx]);
        set_at(q, idx, p);
        idx = parent;
    }
}

void move_down(priqueue *q, unsigned idx)
{
    for (;;) {
        unsigned left = 2 * idx + 1;
        if (left >= q->n_elements) break;
        unsigned child = left;
        unsigned right = left + 1;
        // The larger child has to be the one that rises, or it would end up below its smaller
        // sibling.
        if (right < q->n_elements && q->array[right].priority > q->array[left].priority) child = right;
        if (q->array[idx].priority >= q->array[child].priority) break;
        pq_element c = q->array[child];
        set_at(q, child, q->array[idx]);
        set_at(q, idx, c);
        idx = child;
    }
}

// The key of the removed element goes last; the count has already dropped, so the moves no longer
// reach its old array slot.
void *remove_at(priqueue *q, unsigned idx)
{
    assert(idx < q->n_elements);
    void *removed = q->array[idx].element;
    q->n_elements -= 1;
    if (idx != q->n_elements) {
        set_at(q, idx, q->array[q->n_elements]);
        // The moved element may belong above its new place as well as below it.
        move_down(q, idx);
        // In the heap 10, 3, 9, 2, 1, 8, removing index 3 puts 8 there, below the 3 at index 1, so
        // it must rise. If the element went down instead, this call finds nothing to move.
        move_up(q, idx);
    }
    _essl_ptrdict_remove(&q->position, removed);
    return removed;
}

}  // namespace

memerr _essl_priqueue_init(priqueue *q, mempool *pool)
{
    q->pool = pool;
    q->n_elements = 0;
    q->array_size = 0;
    q->array = static_cast<pq_element *>(_essl_mempool_alloc(pool, INITIAL_CAPACITY * sizeof(pq_element)));
    ESSL_CHECK(q->array);
    q->array_size = INITIAL_CAPACITY;
    return _essl_ptrdict_init(&q->position, pool);
}

memerr _essl_priqueue_insert(priqueue *q, int priority, void *element)
{
    assert(element != nullptr);
    // An element already queued is taken out first, so inserting it again changes its priority.
    // That also frees an array slot, so the array does not grow in this case.
    if (_essl_ptrdict_has_key(&q->position, element)) remove_at(q, index_of(q, element));
    if (q->n_elements == q->array_size) {
        pq_element *na =
            static_cast<pq_element *>(_essl_mempool_alloc(q->pool, 2 * (size_t)q->array_size * sizeof(pq_element)));
        ESSL_CHECK(na);
        memcpy(na, q->array, q->n_elements * sizeof(pq_element));
        q->array = na;
        q->array_size *= 2;
    }
    unsigned idx = q->n_elements;
    q->array[idx].priority = priority;
    q->array[idx].element = element;
    q->n_elements += 1;
    // The position is stored even when the dictionary fails to grow.
    memerr ok = _essl_ptrdict_insert(&q->position, element, reinterpret_cast<void *>((uintptr_t)idx + 1));
    // Moving comes after the dictionary insert because set_at counts on the element already being
    // a key.
    move_up(q, idx);
    return ok;
}

void *_essl_priqueue_remove_first(priqueue *q)
{
    assert(q->n_elements > 0);
    return remove_at(q, 0);
}

void *_essl_priqueue_peek_first(const priqueue *q)
{
    assert(q->n_elements > 0);
    return q->array[0].element;
}

void *_essl_priqueue_remove(priqueue *q, void *element) { return remove_at(q, index_of(q, element)); }

essl_bool _essl_priqueue_has_element(priqueue *q, const void *element)
{
    return _essl_ptrdict_has_key(&q->position, element);
}

int _essl_priqueue_get_priority(priqueue *q, const void *element) { return q->array[index_of(q, element)].priority; }

unsigned _essl_priqueue_n_elements(const priqueue *q) { return q->n_elements; }

}  // namespace essl
