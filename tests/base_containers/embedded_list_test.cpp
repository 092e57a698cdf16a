// Intrusive circular list: head and member states, ordering, and the checks
// against dirty inserts and removal of members that are on no list.
#include <gtest/gtest.h>

#include <vector>

#include "base/vora_embedded_list.h"
#include "check_death.h"

namespace {

// Checks an intrusive circular list, in which the links sit inside the items and a separate head
// closes the ring. Each test starts with an empty head and four items whose links are null. Tests
// link items through the list functions, then read the order back with forward and backward, which
// convert each link to its enclosing item. The death tests run the forbidden calls in a child
// process, so the parent's list is unchanged between them.
struct item {
    int value;
    vora_embedded_list_link link;
};

item *item_of(vora_embedded_list_link *l)
{
    // Steps back from the link to the start of its item: with link at offset 8, a link at address
    // 108 belongs to the item at 100. The head is not inside an item, so it must never be passed
    // here.
    return reinterpret_cast<item *>(reinterpret_cast<char *>(l) - offsetof(item, link));
}

struct EmbeddedList : ::testing::Test {
    vora_embedded_list_link head;
    // Value-initialised so that both link pointers start null, the state an insert demands;
    // leftover values would count as dirty.
    item items[4] = {};
    void SetUp() override
    {
        // An empty ring is a head that points to itself in both directions, so the traversals
        // below stop before their first step.
        head.next = &head;
        head.prev = &head;
        for (int i = 0; i < 4; ++i) items[i].value = i;
    }
    std::vector<int> forward()
    {
        std::vector<int> out;
        for (vora_embedded_list_link *l = _vora_embedded_list_get_next(&head); l != &head;
             l = _vora_embedded_list_get_next(l))
            out.push_back(item_of(l)->value);
        return out;
    }
    // Follows only prev, so comparing it with forward exposes a ring that is correct in one
    // direction and broken in the other.
    std::vector<int> backward()
    {
        std::vector<int> out;
        for (vora_embedded_list_link *l = _vora_embedded_list_get_prev(&head); l != &head;
             l = _vora_embedded_list_get_prev(l))
            out.push_back(item_of(l)->value);
        return out;
    }
};

TEST_F(EmbeddedList, EmptyHeadAndCleanMemberStates)
{
    EXPECT_TRUE(_vora_embedded_list_is_empty(&head));
    // An unlinked member has null links and not a self-reference, yet is_empty must accept both
    // forms.
    EXPECT_TRUE(_vora_embedded_list_is_empty(&items[0].link));

    _vora_embedded_list_insert_tail(&head, &items[0].link);
    EXPECT_FALSE(_vora_embedded_list_is_empty(&head));
    EXPECT_FALSE(_vora_embedded_list_is_empty(&items[0].link));
    // The sole member's neighbours are both the head, which does not count as a next or previous
    // member.
    EXPECT_FALSE(_vora_embedded_list_has_next(&head, &items[0].link));
    EXPECT_FALSE(_vora_embedded_list_has_prev(&head, &items[0].link));

    _vora_embedded_list_remove(&items[0].link);
    EXPECT_TRUE(_vora_embedded_list_is_empty(&head));
    EXPECT_EQ(&head, head.next);
    EXPECT_EQ(&head, head.prev);
    // Removal must null the links again, otherwise the item could not be reinserted.
    EXPECT_EQ(nullptr, items[0].link.next);
    EXPECT_EQ(nullptr, items[0].link.prev);
}

TEST_F(EmbeddedList, InsertPositionsAndTraversal)
{
    for (int i : {1, 2}) _vora_embedded_list_insert_tail(&head, &items[i].link);
    _vora_embedded_list_insert_after(&head, &items[0].link); // front
    EXPECT_EQ((std::vector<int>{0, 1, 2}), forward());
    EXPECT_EQ((std::vector<int>{2, 1, 0}), backward());

    // Next to a member rather than the head.
    _vora_embedded_list_remove(&items[1].link);
    // Item 1 can go back in because its removal cleared its links. The order goes from 0, 2 to 0,
    // 1, 2, and then to 0, 1, 3, 2 once 3 is placed before 2.
    _vora_embedded_list_insert_after(&items[0].link, &items[1].link);
    _vora_embedded_list_insert_before(&items[2].link, &items[3].link);
    EXPECT_EQ((std::vector<int>{0, 1, 3, 2}), forward());

    EXPECT_TRUE(_vora_embedded_list_has_next(&head, &items[0].link));
    EXPECT_FALSE(_vora_embedded_list_has_prev(&head, &items[0].link));
    EXPECT_TRUE(_vora_embedded_list_has_prev(&head, &items[2].link));
    EXPECT_FALSE(_vora_embedded_list_has_next(&head, &items[2].link));

    // Removing from the middle and both ends keeps the ring closed.
    _vora_embedded_list_remove(&items[1].link);
    EXPECT_EQ((std::vector<int>{0, 3, 2}), forward());
    _vora_embedded_list_remove(&items[0].link);
    _vora_embedded_list_remove(&items[2].link);
    EXPECT_EQ((std::vector<int>{3}), forward());
    EXPECT_EQ((std::vector<int>{3}), backward());
}

using EmbeddedListDeathTest = EmbeddedList;

TEST_F(EmbeddedListDeathTest, ContractViolationsEndTheProcess)
{
    _vora_embedded_list_insert_tail(&head, &items[0].link);
    // The newline right after "element" pins the short message of insert_after, while the other
    // two inserts also print addresses.
    EXPECT_CHECK_FAILS(_vora_embedded_list_insert_after(&head, &items[0].link), "List insert of dirty element\n");
    EXPECT_CHECK_FAILS(_vora_embedded_list_insert_tail(&head, &items[0].link),
                       "List insert of dirty element 0x[0-9A-F]+: next = 0x[0-9A-F]+, prev = 0x[0-9A-F]+\n");
    EXPECT_CHECK_FAILS(_vora_embedded_list_insert_before(&head, &items[0].link), "List insert of dirty element 0x");
    // Both links of item 1 are null here, so this shows that next is checked first; setting next
    // afterwards lets the following call reach the prev check.
    EXPECT_CHECK_FAILS(_vora_embedded_list_remove(&items[1].link), "Null pointer link->next\n");
    items[1].link.next = &head;
    EXPECT_CHECK_FAILS(_vora_embedded_list_remove(&items[1].link), "Null pointer link->prev\n");
    EXPECT_CHECK_FAILS(_vora_embedded_list_remove(nullptr), "Null pointer link\n");
}

} // namespace
