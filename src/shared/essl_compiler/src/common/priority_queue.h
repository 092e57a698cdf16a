// Max-heap of pointers with integer priorities that can find, re-prioritise and remove any element.
#ifndef ESSL_PRIORITY_QUEUE_H
#define ESSL_PRIORITY_QUEUE_H

#include "common/ptrdict.h"

namespace essl {

// Pairs each queued pointer with its priority in a heap array, and tracks where in the array each
// pointer lies. Pointers must be non-null and are held once each.
struct pq_element {
    int priority;
    void *element;
};

// The first n_elements of the array_size slots are in use, and the children of slot i are 2i + 1
// and 2i + 2. The position dictionary stores slot plus one, and must change with every move in the
// array.
struct priqueue {
    mempool *pool;
    unsigned n_elements;
    unsigned array_size;
    pq_element *array;
    ptrdict position;
};

memerr _essl_priqueue_init(priqueue *q, mempool *pool);
memerr _essl_priqueue_insert(priqueue *q, int priority, void *element);
void *_essl_priqueue_remove_first(priqueue *q);
void *_essl_priqueue_peek_first(const priqueue *q);
void *_essl_priqueue_remove(priqueue *q, void *element);
essl_bool _essl_priqueue_has_element(priqueue *q, const void *element);
int _essl_priqueue_get_priority(priqueue *q, const void *element);
unsigned _essl_priqueue_n_elements(const priqueue *q);

}  // namespace essl

#endif
