// Intrusive circular doubly linked list. A record that can be queued embeds a
// vora_embedded_list_link; a list is a stand-alone link (the head) whose
// neighbours are the first and last member. Nothing is allocated and nothing
// is locked: each user guards its lists with its own mutex.
//
// An empty head points to itself in both fields (the user initialises it so).
// A member on no list is "clean": both fields null, as in zero-filled records.
#ifndef VORA_BASE_EMBEDDED_LIST_H
#define VORA_BASE_EMBEDDED_LIST_H

#include "base/vora_debug.h"
#include "base/vora_types.h"

typedef struct vora_embedded_list_link {
    struct vora_embedded_list_link *next;
    struct vora_embedded_list_link *prev;
} vora_embedded_list_link;

/* Pointers are printed through 0x%X: only their low 32 bits. */
#define VORA_EMBEDDED_LIST_PTR32_(p) ((unsigned int)(uintptr_t)(p))

/* True for an empty head and for a clean member. */
static inline vora_bool _vora_embedded_list_is_empty(const vora_embedded_list_link *link)
{
    if (link->next == link && link->prev == link) return VORA_TRUE;
    if (NULL == link->next && NULL == link->prev) return VORA_TRUE;
    return VORA_FALSE;
}

static inline vora_bool _vora_embedded_list_has_next(const vora_embedded_list_link *head,
                                                     const vora_embedded_list_link *link)
{
    return (link->next != head) ? VORA_TRUE : VORA_FALSE;
}

static inline vora_bool _vora_embedded_list_has_prev(const vora_embedded_list_link *head,
                                                     const vora_embedded_list_link *link)
{
    return (link->prev != head) ? VORA_TRUE : VORA_FALSE;
}

/* The head comes back after the last member. */
static inline vora_embedded_list_link *_vora_embedded_list_get_next(const vora_embedded_list_link *link)
{
    return link->next;
}

static inline vora_embedded_list_link *_vora_embedded_list_get_prev(const vora_embedded_list_link *link)
{
    return link->prev;
}

/* Puts new_entry right after head: at the front when head is a list head. */
static inline void _vora_embedded_list_insert_after(vora_embedded_list_link *head,
                                                    vora_embedded_list_link *new_entry)
{
    VORA_DEBUG_ASSERT(NULL == new_entry->next && NULL == new_entry->prev, ("List insert of dirty element"));
    new_entry->prev = head;
    new_entry->next = head->next;
    head->next = new_entry;
    new_entry->next->prev = new_entry;
}

/* Puts new_entry right before head: at the back when head is a list head. */
static inline void _vora_embedded_list_insert_before(vora_embedded_list_link *head,
                                                     vora_embedded_list_link *new_entry)
{
    VORA_DEBUG_ASSERT(NULL == new_entry->next && NULL == new_entry->prev,
                      ("List insert of dirty element 0x%X: next = 0x%X, prev = 0x%X",
                       VORA_EMBEDDED_LIST_PTR32_(new_entry), VORA_EMBEDDED_LIST_PTR32_(new_entry->next),
                       VORA_EMBEDDED_LIST_PTR32_(new_entry->prev)));
    new_entry->next = head;
    new_entry->prev = head->prev;
    head->prev = new_entry;
    new_entry->prev->next = new_entry;
}

static inline void _vora_embedded_list_insert_tail(vora_embedded_list_link *head,
                                                   vora_embedded_list_link *new_entry)
{
    _vora_embedded_list_insert_before(head, new_entry);
}

/* Unlinks a member and leaves it clean. */
static inline void _vora_embedded_list_remove(vora_embedded_list_link *link)
{
    VORA_DEBUG_ASSERT_POINTER(link);
    VORA_DEBUG_ASSERT_POINTER(link->next);
    VORA_DEBUG_ASSERT_POINTER(link->prev);
    link->next->prev = link->prev;
    link->prev->next = link->next;
    link->prev = NULL;
    link->next = NULL;
}

#endif
