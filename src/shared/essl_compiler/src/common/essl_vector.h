// Growable array of fixed-size elements in pool memory.
#ifndef ESSL_VECTOR_H
#define ESSL_VECTOR_H

#include "common/essl_mem.h"

namespace essl {

// Called for each element when the array moves to a larger block; src is in the old block and dst
// in the new. A null function means a plain byte copy.
typedef memerr (*vector_copy_elem_fun)(mempool *pool, void *dst, const void *src);

struct vector {
    mempool *pool;
    void *data;
    size_t elem_size;
    size_t n_elems;
    // At least n_elems; a resize up to this count leaves data where it is.
    size_t n_elems_allocated;
    vector_copy_elem_fun copy_fun;
};

memerr _essl_vector_init(vector *v, mempool *pool, size_t elem_size, vector_copy_elem_fun copy_fun);
size_t _essl_vector_size(const vector *v);
memerr _essl_vector_resize(vector *v, size_t new_count);
void _essl_vector_pop_last(vector *v);
void *_essl_vector_get_entry(const vector *v, size_t index);
void *_essl_vector_get_last_entry(const vector *v);
void _essl_vector_set_entry(vector *v, size_t index, const void *data);
void *_essl_vector_append_entry_space(vector *v);

}  // namespace essl

#endif
