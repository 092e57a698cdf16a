// Doubly linked list of data pointers.
#include "base/vora_linked_list.h"

#include "base/vora_debug.h"
#include "base/vora_runtime.h"

// Keeps untyped data pointers in a doubly linked list, with new entries joining at the tail.
// Inserting data allocates an entry and links it; removal unlinks an entry, frees it and returns
// its successor, which is how the emptying and teardown loops walk the list. The data itself is
// not freed here, so only the callback given when emptying can release it. The list carries a
// mutex, but inserting, removing and reading do not take it: callers bracket such sequences with
// the lock and unlock calls.
VORA_API vora_err_code __vora_linked_list_init(vora_linked_list *list)
{
    VORA_DEBUG_ASSERT_POINTER(list);
    list->first = NULL;
    list->last = NULL;
    list->list_mutex = _vora_sys_mutex_create();
    if (NULL == list->list_mutex) return VORA_ERR_OUT_OF_MEMORY;
    return VORA_ERR_NO_ERROR;
}

VORA_API void __vora_linked_list_deinit(vora_linked_list *list)
{
    // A null mutex marks a list whose init failed or that was already torn down, so a second call
    // does nothing.
    if (NULL == list || NULL == list->list_mutex) return;

    // The mutex goes first and the removals below run without it, so no other thread may still be
    // using the list.
    _vora_sys_mutex_destroy(list->list_mutex);
    list->list_mutex = NULL;

    // Only the entries are freed and their data pointers are dropped, so data that needs releasing
    // calls for emptying with a callback beforehand.
    vora_linked_list_entry *entry = list->first;
    while (NULL != entry) entry = __vora_linked_list_remove_entry(list, entry);

    VORA_DEBUG_ASSERT(NULL == list->first && NULL == list->last, ("List has not been emptied correctly\n"));
    VORA_DEBUG_ASSERT((NULL == list->first) == (NULL == list->last), ("List is in inconsistent state\n"));
}

VORA_API vora_linked_list *__vora_linked_list_alloc(void)
{
    vora_linked_list *list = static_cast<vora_linked_list *>(_vora_sys_malloc(sizeof(vora_linked_list)));
    if (NULL == list) return NULL;
    // Init fails only for want of a mutex, so the bare record is all there is to release.
    if (VORA_ERR_NO_ERROR != __vora_linked_list_init(list)) {
        _vora_sys_free(list);
        return NULL;
    }
    return list;
}

VORA_API void __vora_linked_list_free(vora_linked_list *list)
{
    __vora_linked_list_deinit(list);
    _vora_sys_free(list);
}

VORA_API void __vora_linked_list_empty(vora_linked_list *list, vora_linked_list_cb_func callback)
{
    VORA_DEBUG_ASSERT_POINTER(list);

    vora_linked_list_entry *entry = list->first;
    while (NULL != entry) {
        // The callback sees the data while its entry is still linked, before the pointer is
        // cleared and the entry freed.
        if (NULL != callback) callback(entry->data);
        entry->data = NULL;
        entry = __vora_linked_list_remove_entry(list, entry);
    }
}

// Takes ownership of the entry, which must come from _vora_sys_malloc because removal passes it to
// _vora_sys_free.
VORA_API void __vora_linked_list_insert_entry(vora_linked_list *list, vora_linked_list_entry *entry)
{
    VORA_DEBUG_ASSERT_POINTER(list);
    VORA_DEBUG_ASSERT_POINTER(entry);

    entry->next = NULL;
    if (NULL != list->last) {
        entry->prev = list->last;
        list->last->next = entry;
        list->last = entry;
        return;
    }
    VORA_DEBUG_ASSERT(NULL == list->first, ("List is in inconsistent state\n"));
    entry->prev = NULL;
    list->first = entry;
    list->last = entry;
}

VORA_API vora_err_code __vora_linked_list_insert_data(vora_linked_list *list, void *data)
{
    VORA_DEBUG_ASSERT_POINTER(list);

    vora_linked_list_entry *entry =
        static_cast<vora_linked_list_entry *>(_vora_sys_malloc(sizeof(vora_linked_list_entry)));
    if (NULL == entry) return VORA_ERR_OUT_OF_MEMORY;
    entry->data = data;
    __vora_linked_list_insert_entry(list, entry);
    return VORA_ERR_NO_ERROR;
}

VORA_API vora_linked_list_entry *__vora_linked_list_remove_entry(vora_linked_list *list,
                                                                 vora_linked_list_entry *entry)
{
    VORA_DEBUG_ASSERT_POINTER(list);
    VORA_DEBUG_ASSERT_POINTER(entry);

    vora_linked_list_entry *next = entry->next;
    vora_linked_list_entry *prev = entry->prev;

    // A missing neighbour means the entry sits at that end, so the list's own pointer moves
    // instead. For a sole entry both are null, and first and last both become NULL.
    if (NULL != prev) {
        prev->next = next;
    } else {
        list->first = next;
    }
    if (NULL != next) {
        next->prev = prev;
    } else {
        list->last = prev;
    }

    entry->next = NULL;
    entry->prev = NULL;
    _vora_sys_free(entry);
    return next;
}

VORA_API vora_linked_list_entry *__vora_linked_list_get_first_entry(vora_linked_list *list)
{
    VORA_DEBUG_ASSERT_POINTER(list);
    return list->first;
}

VORA_API vora_linked_list_entry *__vora_linked_list_get_last_entry(vora_linked_list *list)
{
    VORA_DEBUG_ASSERT_POINTER(list);
    return list->last;
}

// Not for use on an entry already removed, since that one has been freed; carry on from the
// pointer removal returned.
VORA_API vora_linked_list_entry *__vora_linked_list_get_next_entry(vora_linked_list_entry *entry)
{
    VORA_DEBUG_ASSERT_POINTER(entry);
    return entry->next;
}

VORA_API void __vora_linked_list_lock(vora_linked_list *list)
{
    VORA_DEBUG_ASSERT_POINTER(list);
    VORA_DEBUG_ASSERT_POINTER(list->list_mutex);
    _vora_sys_mutex_lock(list->list_mutex);
}

VORA_API void __vora_linked_list_unlock(vora_linked_list *list)
{
    VORA_DEBUG_ASSERT_POINTER(list);
    VORA_DEBUG_ASSERT_POINTER(list->list_mutex);
    _vora_sys_mutex_unlock(list->list_mutex);
}
