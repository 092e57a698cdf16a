// Doubly linked list of data pointers with its own mutex. The list owns its
// entries, never the data. None of the operations takes the mutex: callers
// that share a list bracket their sequences of calls with lock and unlock.
#ifndef VORA_BASE_LINKED_LIST_H
#define VORA_BASE_LINKED_LIST_H

#include "base/vora_runtime.h"
#include "base/vora_types.h"

typedef struct vora_linked_list_entry {
    struct vora_linked_list_entry *next;
    struct vora_linked_list_entry *prev;
    void *data; /* the caller's pointer */
} vora_linked_list_entry;

/* Embedded in its owner or allocated by __vora_linked_list_alloc. first and
 * last are both null or both set. */
typedef struct vora_linked_list {
    vora_linked_list_entry *first;
    vora_linked_list_entry *last;
    vora_mutex_handle list_mutex; /* null once deinitialised */
} vora_linked_list;

typedef void *vora_linked_list_cb_param;
typedef void (*vora_linked_list_cb_func)(vora_linked_list_cb_param data);

/* VORA_ERR_OUT_OF_MEMORY when the mutex cannot be created. */
VORA_API vora_err_code __vora_linked_list_init(vora_linked_list *list);
/* Destroys the mutex and frees every entry; a second call does nothing. */
VORA_API void __vora_linked_list_deinit(vora_linked_list *list);
VORA_API vora_linked_list *__vora_linked_list_alloc(void);
VORA_API void __vora_linked_list_free(vora_linked_list *list);
/* Calls callback (when given) on each entry's data, first to last, and frees
 * every entry. */
VORA_API void __vora_linked_list_empty(vora_linked_list *list, vora_linked_list_cb_func callback);
/* Appends an entry the caller has allocated with _vora_sys_malloc. */
VORA_API void __vora_linked_list_insert_entry(vora_linked_list *list, vora_linked_list_entry *entry);
VORA_API vora_err_code __vora_linked_list_insert_data(vora_linked_list *list, void *data);
/* Unlinks and frees the entry; returns the entry that followed it. */
VORA_API vora_linked_list_entry *__vora_linked_list_remove_entry(vora_linked_list *list,
                                                                 vora_linked_list_entry *entry);
VORA_API vora_linked_list_entry *__vora_linked_list_get_first_entry(vora_linked_list *list);
VORA_API vora_linked_list_entry *__vora_linked_list_get_last_entry(vora_linked_list *list);
VORA_API vora_linked_list_entry *__vora_linked_list_get_next_entry(vora_linked_list_entry *entry);
VORA_API void __vora_linked_list_lock(vora_linked_list *list);
VORA_API void __vora_linked_list_unlock(vora_linked_list *list);

#endif
