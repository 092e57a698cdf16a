// Named list: a map from 32-bit names to non-null pointers. Names 0..255 live
// in a flat array indexed by the name; larger names live in an open-addressing
// hash table (linear probing) that doubles when half full. The list hands out
// unused names, iterates over its items (one iteration at a time) and carries
// a mutex that its users take around their own sequences of calls; none of
// the operations takes it.
#ifndef VORA_BASE_NAMED_LIST_H
#define VORA_BASE_NAMED_LIST_H

#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "base/vora_types.h"

#define VORA_NAMED_LIST_FLAT_SIZE 256u

/* One hashed item. */
typedef struct vora_hash_list_entry {
    u32 name;
    void *data;
} vora_hash_list_entry;

typedef struct vora_named_list {
    /* Hash slots: null (empty), an entry, or the removal marker. */
    vora_hash_list_entry **list;
    u32 max; /* largest name ever passed to insert */
    u32 log2_size;
    u32 size;
    u32 num_elements;
    u32 num_elements_flat;
    u32 num_elements_hash;
    void *flat[VORA_NAMED_LIST_FLAT_SIZE]; /* null means absent */
    vora_mutex_handle list_mutex;
    /* Iteration state. */
    u32 num_elements_iterated_flat_array;
    u32 last_hash_index;
} vora_named_list;

VORA_API vora_named_list *__vora_named_list_allocate(void);
/* Calls freefunc (when given) on every stored item, then frees the list. */
VORA_API void __vora_named_list_free(vora_named_list *hlist, void (*freefunc)(void *data));
/* VORA_ERR_FUNCTION_FAILED for a name in use or null data,
 * VORA_ERR_OUT_OF_MEMORY when the item cannot be stored. */
VORA_API vora_err_code __vora_named_list_insert(vora_named_list *hlist, u32 name, void *data);
/* Replaces the item of a name or inserts it; null data is refused
 * (VORA_ERR_FUNCTION_FAILED): use remove to take an item out. */
VORA_API vora_err_code __vora_named_list_set(vora_named_list *hlist, u32 name, void *data);
/* The removed item, or null when the name is absent. */
VORA_API void *__vora_named_list_remove(vora_named_list *hlist, u32 name);
/* Hash-table lookup of a name above 255; null when absent. */
VORA_API void *__vora_named_list_get_non_flat(vora_named_list *hlist, u32 name);
/* First item (its name in *iterator), null when the list is empty. */
VORA_API void *__vora_named_list_iterate_begin(vora_named_list *hlist, u32 *iterator);
/* The item after the name in *iterator, null at the end. Flat names come in
 * ascending order, then hashed names in table order. */
VORA_API void *__vora_named_list_iterate_next(vora_named_list *hlist, u32 *iterator);
/* A name not in use (never 0), or 0 when none is left. */
VORA_API u32 __vora_named_list_get_unused_name(vora_named_list *hlist);
VORA_API void __vora_named_list_lock(vora_named_list *hlist);
VORA_API void __vora_named_list_unlock(vora_named_list *hlist);
VORA_API u32 __vora_named_list_size(vora_named_list *hlist);

/* The item of a name, null when absent; small names cost one array access. */
static inline void *__vora_named_list_get(vora_named_list *hlist, u32 name)
{
    VORA_DEBUG_ASSERT_POINTER(hlist);
    if (name < VORA_NAMED_LIST_FLAT_SIZE) return hlist->flat[name];
    return __vora_named_list_get_non_flat(hlist, name);
}

#endif
