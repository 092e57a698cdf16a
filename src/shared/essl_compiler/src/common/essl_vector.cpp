// The growable pool-backed array.
#include "common/essl_vector.h"

#include <string.h>

namespace essl {

namespace {

constexpr size_t INITIAL_CAPACITY = 4;

void *alloc_elems(vector *v, size_t count)
{
    // Dividing the limit avoids the overflow that count * elem_size could have, which would yield
    // a block too small for its elements. A zero elem_size is tested first because it can't be a
    // divisor.
    if (v->elem_size != 0 && count > SIZE_MAX / v->elem_size) return nullptr;
    return _essl_mempool_alloc(v->pool, count * v->elem_size);
}

}  // namespace

memerr _essl_vector_init(vector *v, mempool *pool, size_t elem_size, vector_copy_elem_fun copy_fun)
{
    v->pool = pool;
    v->elem_size = elem_size;
    v->copy_fun = copy_fun;
    v->n_elems = 0;
    v->n_elems_allocated = 0;
    v->data = alloc_elems(v, INITIAL_CAPACITY);
    ESSL_CHECK(v->data);
    // Recorded only once the array exists, so the capacity never claims room that isn't there.
    v->n_elems_allocated = INITIAL_CAPACITY;
    return MEM_OK;
}

size_t _essl_vector_size(const vector *v) { return v->n_elems; }

memerr _essl_vector_resize(vector *v, size_t m)
{
    if (v->n_elems_allocated < m) {
        size_t cap = m;
        // Doubling keeps repeated appends cheap: a fifth element gives m = 5 and 2 * 4 = 8, so
        // room for 8 is taken. The first test keeps the doubling from wrapping.
        if (v->n_elems <= SIZE_MAX / 2 && 2 * v->n_elems > cap) cap = 2 * v->n_elems;
        char *nd = static_cast<char *>(alloc_elems(v, cap));
        ESSL_CHECK(nd);
        if (v->copy_fun != nullptr) {
            for (size_t i = 0; i < v->n_elems; ++i) {
                ESSL_CHECK(v->copy_fun(v->pool, nd + i * v->elem_size,
                                       static_cast<const char *>(v->data) + i * v->elem_size));
            }
        } else if (v->n_elems > 0) {
            memcpy(nd, v->data, v->n_elems * v->elem_size);
        }
        // Replaced only after every element is copied, so a failed copy leaves the old array in
        // use. Entry pointers taken before the growth still refer to the old array.
        v->data = nd;
        v->n_elems_allocated = cap;
    }
    // Shrinking keeps the capacity, and slots gained by growing are not written here.
    v->n_elems = m;
    return MEM_OK;
}

void _essl_vector_pop_last(vector *v)
{
    assert(v->n_elems > 0);
    v->n_elems -= 1;
}

void *_essl_vector_get_entry(const vector *v, size_t index)
{
    assert(index < v->n_elems);
    return static_cast<char *>(v->data) + index * v->elem_size;
}

void *_essl_vector_get_last_entry(const vector *v)
{
    assert(v->n_elems > 0);
    return _essl_vector_get_entry(v, v->n_elems - 1);
}

void _essl_vector_set_entry(vector *v, size_t index, const void *data)
{
    // memmove permits data to overlap the entry, even to be the entry itself.
    memmove(_essl_vector_get_entry(v, index), data, v->elem_size);
}

void *_essl_vector_append_entry_space(vector *v)
{
    if (!_essl_vector_resize(v, v->n_elems + 1)) return nullptr;
    return _essl_vector_get_last_entry(v);
}

}  // namespace essl
