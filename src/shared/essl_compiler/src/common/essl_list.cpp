// Operations on intrusive singly linked lists.
#include "common/essl_list.h"
#include "common/work_counters.h"

namespace essl {

namespace {

// Sorts the first n elements starting at `list`; *rest receives the element behind them.
generic_list *split_and_merge(generic_list *list, unsigned n, generic_list **rest, list_compare_fun compare)
{
    // Needs n >= 1 and at least n elements in the list. The follower is handed out before the link
    // is cut.
    if (n == 1) {
        *rest = list->next;
        list->next = nullptr;
        return list;
    }
    if (n == 2) {
        generic_list *first = list;
        generic_list *second = list->next;
        *rest = second->next;
        // Swaps only on a strictly greater result, so equal elements keep their order.
        if (compare(first, second) > 0) {
            second->next = first;
            first->next = nullptr;
            return second;
        }
        second->next = nullptr;
        return first;
    }
    generic_list *after_a = nullptr;
    // The first half takes the odd element: 5 splits into 3 and 2. This call must come first, as
    // it sets after_a, where the second half starts.
    generic_list *a = split_and_merge(list, (n + 1) / 2, &after_a, compare);
    generic_list *b = split_and_merge(after_a, n / 2, rest, compare);
    generic_list *head = nullptr;
    // Points at the link to fill next, so the first element needs no special case.
    generic_list **tail = &head;
    while (a != nullptr && b != nullptr) {
        // Ties take from a, the earlier half, which keeps the sort stable.
        if (compare(a, b) <= 0) {
            *tail = a;
            a = a->next;
        } else {
            *tail = b;
            b = b->next;
        }
        tail = &(*tail)->next;
    }
    *tail = a != nullptr ? a : b;
    return head;
}

}  // namespace

void *_essl_list_new(mempool *pool, size_t size)
{
    // The record must at least hold its link.
    assert(size >= sizeof(generic_list));
    return _essl_mempool_alloc(pool, size);
}

void _essl_list_insert_front(generic_list **link, generic_list *elem)
{
    elem->next = *link;
    *link = elem;
}

namespace {
}  // namespace

void _essl_list_insert_back(generic_list **link, generic_list *elem)
{
    // Stops at the null link that ends the list, which is the head itself when the list is empty.
    // The link inside elem is left alone, so it must already be null unless a whole chain is being
    // appended.
    for (; *link != nullptr; link = &(*link)->next) ESSL_COUNT_WORK(thread_work.list_insert_back_steps);
    *link = elem;
}

void _essl_list_remove(generic_list **link)
{
    // The removed element keeps its own next link, and its memory is not released here.
    if (*link != nullptr) *link = (*link)->next;
}

unsigned _essl_list_length(const generic_list *list)
{
    unsigned n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

generic_list *_essl_list_reverse(generic_list *list)
{
    generic_list *prev = nullptr;
    while (list != nullptr) {
        // Save the follower before its only link is turned round.
        generic_list *next = list->next;
        list->next = prev;
        prev = list;
        list = next;
    }
    return prev;
}

generic_list **_essl_list_find(generic_list **link, const generic_list *elem)
{
    for (;;) {
        // Tested before the end check, so searching for null yields the terminating link. The
        // result is the link, not the element, and can go straight to _essl_list_remove.
        if (*link == elem) return link;
        if (*link == nullptr) return nullptr;
        link = &(*link)->next;
    }
}

generic_list *_essl_list_sort(generic_list *list, list_compare_fun compare)
{
    // split_and_merge has no case for zero elements.
    if (list == nullptr) return nullptr;
    unsigned n = _essl_list_length(list);
    generic_list *rest = nullptr;
    return split_and_merge(list, n, &rest, compare);
}

}  // namespace essl
