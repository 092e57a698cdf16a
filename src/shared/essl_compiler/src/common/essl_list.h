// Intrusive singly linked lists: any record whose first member is the link to
// the next record of its kind.
#ifndef ESSL_LIST_H
#define ESSL_LIST_H

#include "common/essl_mem.h"

namespace essl {

struct generic_list {
    generic_list *next;
};

typedef int (*list_compare_fun)(generic_list *a, generic_list *b);

void *_essl_list_new(mempool *pool, size_t size);
void _essl_list_insert_front(generic_list **link, generic_list *elem);
void _essl_list_insert_back(generic_list **link, generic_list *elem);
void _essl_list_remove(generic_list **link);
unsigned _essl_list_length(const generic_list *list);
// Elements this thread's appends at the back have walked past so far: a list built
// by such appends costs the square of its length.
unsigned long long _essl_list_insert_back_steps();
generic_list *_essl_list_reverse(generic_list *list);
generic_list **_essl_list_find(generic_list **link, const generic_list *elem);
generic_list *_essl_list_sort(generic_list *list, list_compare_fun compare);

// Typed shorthands for records that start with their `next` link.
#define LIST_NEW(pool, type) static_cast<type *>(::essl::_essl_list_new((pool), sizeof(type)))
#define LIST_INSERT_FRONT(link, elem) \
    ::essl::_essl_list_insert_front(reinterpret_cast<::essl::generic_list **>(link), reinterpret_cast<::essl::generic_list *>(elem))
#define LIST_INSERT_BACK(link, elem) \
    ::essl::_essl_list_insert_back(reinterpret_cast<::essl::generic_list **>(link), reinterpret_cast<::essl::generic_list *>(elem))
#define LIST_REMOVE(link) ::essl::_essl_list_remove(reinterpret_cast<::essl::generic_list **>(link))
#define LIST_LENGTH(list) ::essl::_essl_list_length(reinterpret_cast<const ::essl::generic_list *>(list))

}  // namespace essl

#endif
