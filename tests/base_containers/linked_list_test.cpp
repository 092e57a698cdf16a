// Linked list of data pointers: ends, removal while walking, emptying with
// and without a callback, deinitialisation and the list's mutex.
#include <gtest/gtest.h>

#include <vector>

#include "base/vora_linked_list.h"
#include "check_death.h"

namespace {

// Checks a doubly linked list whose entries hold pointers to caller data, here the elements of
// this array. The fixture initialises a list before each test and deinitialises it afterwards.
// Tests append with fill, change the list, then compare contents with the expected values and let
// expect_consistent verify the links that a forward walk does not reveal. The death tests run bad
// calls in a child process, but any setup they do on the list happens in the parent.
int values[5] = {10, 11, 12, 13, 14};

struct LinkedList : ::testing::Test {
    vora_linked_list list;
    void SetUp() override { ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_linked_list_init(&list)); }
    // Also runs after a test that has already deinitialised the list, so it depends on a second
    // deinit being harmless.
    void TearDown() override { __vora_linked_list_deinit(&list); }
    // Appends the first n elements of values, so n may be at most 5. A failed ASSERT leaves only
    // this helper, not the calling test.
    void fill(int n)
    {
        for (int i = 0; i < n; ++i) ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_linked_list_insert_data(&list, &values[i]));
    }
    std::vector<int> contents()
    {
        std::vector<int> out;
        for (vora_linked_list_entry *e = __vora_linked_list_get_first_entry(&list); e;
             e = __vora_linked_list_get_next_entry(e))
            out.push_back(*static_cast<int *>(e->data));
        return out;
    }
    void expect_consistent()
    {
        // Either both ends are null or neither is; a list with just one of them set is corrupt.
        EXPECT_EQ(nullptr == list.first, nullptr == list.last);
        if (list.first) {
            EXPECT_EQ(nullptr, list.first->prev);
            EXPECT_EQ(nullptr, list.last->next);
        }
        // Checks that every successor points back to its predecessor. Testing e first covers the
        // empty list.
        for (vora_linked_list_entry *e = list.first; e && e->next; e = e->next) EXPECT_EQ(e, e->next->prev);
    }
};

TEST_F(LinkedList, AppendsInOrder)
{
    EXPECT_EQ(nullptr, __vora_linked_list_get_first_entry(&list));
    EXPECT_EQ(nullptr, __vora_linked_list_get_last_entry(&list));
    fill(3);
    EXPECT_EQ((std::vector<int>{10, 11, 12}), contents());
    EXPECT_EQ(&values[2], __vora_linked_list_get_last_entry(&list)->data);
    expect_consistent();
}

TEST_F(LinkedList, RemoveEntryAtEveryPosition)
{
    // Covers the sole, first, middle and last entry, which differ in whether first, last or both
    // must change.
    const struct {
        int list_size, remove_at;
        std::vector<int> left;
        int following; // value of the returned entry, -1 for null
    } cases[] = {
        {1, 0, {}, -1},
        {3, 0, {11, 12}, 11},
        {3, 1, {10, 12}, 12},
        {3, 2, {10, 11}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.list_size << " remove " << c.remove_at);
        fill(c.list_size);
        vora_linked_list_entry *e = list.first;
        for (int i = 0; i < c.remove_at; ++i) e = e->next;
        vora_linked_list_entry *next = __vora_linked_list_remove_entry(&list, e);
        // Removal returns the entry after the removed one, or null at the end: removing 11 from
        // 10, 11, 12 returns the entry of 12.
        EXPECT_EQ(c.following, next ? *static_cast<int *>(next->data) : -1);
        EXPECT_EQ(c.left, contents());
        expect_consistent();
        // Fill appends, so entries left over from this case would spoil the next one.
        __vora_linked_list_empty(&list, nullptr);
    }
}

TEST_F(LinkedList, RemovingWhileWalkingUsesTheReturnedEntry)
{
    fill(5);
    // The loop has no step of its own because each branch supplies the next entry. 10, 12 and 14
    // are removed, and removing 14 returns null, which ends the walk.
    for (vora_linked_list_entry *e = list.first; e;) {
        if (*static_cast<int *>(e->data) % 2 == 0)
            e = __vora_linked_list_remove_entry(&list, e);
        else
            e = __vora_linked_list_get_next_entry(e);
    }
    EXPECT_EQ((std::vector<int>{11, 13}), contents());
    expect_consistent();
}

// Global because the callback receives only the data pointer and has no context argument; a test
// must clear it before use.
std::vector<int> g_seen;
void record(vora_linked_list_cb_param data) { g_seen.push_back(*static_cast<int *>(data)); }

TEST_F(LinkedList, EmptyCallsTheCallbackFirstToLast)
{
    fill(4);
    g_seen.clear();
    __vora_linked_list_empty(&list, record);
    EXPECT_EQ((std::vector<int>{10, 11, 12, 13}), g_seen);
    EXPECT_EQ(nullptr, list.first);
    EXPECT_EQ(nullptr, list.last);

    fill(2); // a null callback frees the entries only
    __vora_linked_list_empty(&list, nullptr);
    EXPECT_EQ(nullptr, list.first);
    EXPECT_EQ(nullptr, list.last);
}

TEST_F(LinkedList, DeinitFreesEntriesAndIsIdempotent)
{
    fill(3);
    __vora_linked_list_deinit(&list);
    // A null mutex and null ends are the state in which the repeated deinit below, and the one in
    // TearDown, must do nothing harmful.
    EXPECT_EQ(nullptr, list.list_mutex);
    EXPECT_EQ(nullptr, list.first);
    EXPECT_EQ(nullptr, list.last);
    __vora_linked_list_deinit(&list);
    __vora_linked_list_deinit(nullptr);
}

// Uses no fixture because alloc must deliver a list that is already initialised, mutex included.
// The list still holds one entry when it is freed.
TEST(LinkedListAlloc, AllocatedListLifeCycle)
{
    vora_linked_list *l = __vora_linked_list_alloc();
    ASSERT_NE(nullptr, l);
    EXPECT_NE(nullptr, l->list_mutex);
    EXPECT_EQ(VORA_ERR_NO_ERROR, __vora_linked_list_insert_data(l, &values[0]));
    __vora_linked_list_lock(l);
    __vora_linked_list_unlock(l);
    __vora_linked_list_free(l);
    __vora_linked_list_free(nullptr);
}

using LinkedListDeathTest = LinkedList;

TEST_F(LinkedListDeathTest, ContractViolationsEndTheProcess)
{
    EXPECT_CHECK_FAILS(__vora_linked_list_insert_data(nullptr, &values[0]), "Null pointer list\n");
    EXPECT_CHECK_FAILS(__vora_linked_list_remove_entry(&list, nullptr), "Null pointer entry\n");
    EXPECT_CHECK_FAILS(__vora_linked_list_get_next_entry(nullptr), "Null pointer entry\n");

    vora_linked_list_entry stray = {};
    // Set in the parent, since the child starts from a copy of the parent's state.
    list.first = &stray; // first without last
    EXPECT_CHECK_FAILS(__vora_linked_list_insert_data(&list, &values[0]), "List is in inconsistent state\n\n");
    // Must be undone before TearDown, or deinit would meet a first entry that is a local variable
    // and not one the list allocated.
    list.first = nullptr;

    vora_linked_list dead = {nullptr, nullptr, nullptr};
    EXPECT_CHECK_FAILS(__vora_linked_list_lock(&dead), "Null pointer list->list_mutex\n");
}

} // namespace
