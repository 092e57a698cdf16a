// Named list: flat and hashed storage, growth, removal markers, iteration,
// unused names and the refusal of null items.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "base/vora_named_list.h"
#include "check_death.h"

namespace {

// A distinct non-null pointer per name used here, with 32-bit pointers too (the list only
// stores it): name * 16 + 16 would wrap to null or collide there for names near 2^32.
void *item(u32 name) { return reinterpret_cast<void *>(static_cast<uintptr_t>(name ^ 0xA5A5A5A5u)); }

// The test's own copy of the table hash: multiply modulo 2^32 and keep the top log2_size bits.
// Name 256 gives 0x406CB500, so 8 bits select slot 64 and 9 bits slot 128. log2_size must be from
// 1 to 32 to keep the shift in range.
u32 slot_of(u32 name, u32 log2_size) { return (u32)(name * 0x9E406CB5u) >> (32u - log2_size); }

// Gives each test a fresh list and reads the table directly where the public calls can't show
// slots or markers. A test that frees the list itself must set l to null, or TearDown frees it
// again.
struct NamedList : ::testing::Test {
    vora_named_list *l = nullptr;
    void SetUp() override
    {
        l = __vora_named_list_allocate();
        ASSERT_NE(nullptr, l);
    }
    void TearDown() override
    {
        if (l) __vora_named_list_free(l, nullptr);
    }
    // Scans the whole table without using the hash, so it finds an entry wherever probing has put
    // it. The result 0xFFFFFFFF means absent and is far above the table indexes used here.
    u32 hash_slot_holding(u32 name)
    {
        for (u32 i = 0; i < l->size; ++i) {
            vora_hash_list_entry *e = l->list[i];
            // A null slot is empty, and a slot holding the address of the list itself is a removal
            // marker. Both must be ruled out before the name is read, as neither points to an
            // entry.
            if (e && e != reinterpret_cast<vora_hash_list_entry *>(l) && e->name == name) return i;
        }
        return 0xFFFFFFFFu;
    }
    u32 markers()
    {
        u32 n = 0;
        for (u32 i = 0; i < l->size; ++i) n += l->list[i] == reinterpret_cast<vora_hash_list_entry *>(l);
        return n;
    }
    // Collects names in the order of iteration. It also expects each item to be item(name), so it
    // suits only lists filled that way.
    std::vector<u32> iterate_names()
    {
        std::vector<u32> names;
        u32 it = 0;
        for (void *d = __vora_named_list_iterate_begin(l, &it); d; d = __vora_named_list_iterate_next(l, &it)) {
            EXPECT_EQ(item(it), d);
            names.push_back(it);
        }
        return names;
    }
};

TEST_F(NamedList, FreshListShape)
{
    EXPECT_EQ(8u, l->log2_size);
    EXPECT_EQ(256u, l->size);
    EXPECT_EQ(0u, l->max);
    EXPECT_EQ(0u, __vora_named_list_size(l));
    EXPECT_EQ(nullptr, __vora_named_list_get(l, 0));
    EXPECT_EQ(nullptr, __vora_named_list_get(l, 12345));
    // Starts from a value other than 0 to show that beginning on an empty list gives null whatever
    // the iterator held before.
    u32 it = 99;
    EXPECT_EQ(nullptr, __vora_named_list_iterate_begin(l, &it));
}

TEST_F(NamedList, InsertGetSetRemoveForFlatAndHashedNames)
{
    // 255 is the last flat name and 256 the first hashed one; 0 and 0xFFFFFFFF are the ends of the
    // name range.
    for (u32 name : {0u, 5u, 255u, 256u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(name);
        // Each round leaves its name stored, so the size at the start of a round climbs from 0 to
        // 5.
        const u32 before = __vora_named_list_size(l);
        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, name, item(name)));
        EXPECT_EQ(item(name), __vora_named_list_get(l, name));
        // The second insert offers a different item, so the lookup after it would reveal an
        // overwrite.
        EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, __vora_named_list_insert(l, name, item(name + 1)));
        EXPECT_EQ(item(name), __vora_named_list_get(l, name));

        EXPECT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_set(l, name, item(name + 1)));
        EXPECT_EQ(item(name + 1), __vora_named_list_get(l, name));
        // Only the first insert counted: the refused one and the replacing set leave the size
        // alone.
        EXPECT_EQ(before + 1, __vora_named_list_size(l));

        EXPECT_EQ(item(name + 1), __vora_named_list_remove(l, name));
        EXPECT_EQ(nullptr, __vora_named_list_get(l, name));
        EXPECT_EQ(nullptr, __vora_named_list_remove(l, name));
        EXPECT_EQ(before, __vora_named_list_size(l));

        EXPECT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_set(l, name, item(name))); // set inserts when absent
        EXPECT_EQ(item(name), __vora_named_list_get(l, name));
    }
    // Flat are 0, 5 and 255; hashed are 256, 1000 and 0xFFFFFFFF.
    EXPECT_EQ(3u, l->num_elements_flat);
    EXPECT_EQ(3u, l->num_elements_hash);
    EXPECT_EQ(0xFFFFFFFFu, l->max);
}

TEST_F(NamedList, MaxFollowsInsertEvenWhenItFails)
{
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, 700, item(700)));
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, __vora_named_list_insert(l, 700, item(1)));
    EXPECT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_set(l, 12, item(12))); // flat set leaves max alone
    EXPECT_EQ(700u, l->max);
    // max is a high-water mark. Removing its name does not lower it, so the search for unused
    // names still goes on from 700.
    __vora_named_list_remove(l, 700);
    EXPECT_EQ(700u, l->max);
}

// Lookup and removal report an absent name by returning null, so a stored null could not be told
// from no item. Name 5 tests the flat storage and 300 the hashed one.
TEST_F(NamedList, NullItemsAreRefused)
{
    for (u32 name : {5u, 300u}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, __vora_named_list_insert(l, name, nullptr));
        EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, __vora_named_list_set(l, name, nullptr));
        EXPECT_EQ(0u, __vora_named_list_size(l));

        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, name, item(name)));
        // A refused set must not act as a removal: the old item and the count both stay.
        EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, __vora_named_list_set(l, name, nullptr));
        EXPECT_EQ(item(name), __vora_named_list_get(l, name));
        EXPECT_EQ(1u, __vora_named_list_size(l));
        __vora_named_list_remove(l, name);
    }
    EXPECT_EQ(0u, l->num_elements_flat);
    EXPECT_EQ(0u, l->num_elements_hash);
}

TEST_F(NamedList, HashSlots)
{
    const struct {
        u32 name, slot;
    } cases[] = {{256, 64}, {257, 222}, {1000, 43}};
    // The three slots differ, so no probing happens and each entry sits exactly at its hash. For
    // 257 the product is 0xDEAD21B5, whose top byte 0xDE is slot 222.
    for (const auto &c : cases) {
        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, c.name, item(c.name)));
        EXPECT_EQ(c.slot, hash_slot_holding(c.name)) << c.name;
    }
    // Flat names never enter the table, hashed names never enter flat.
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, 255, item(255)));
    EXPECT_EQ(0xFFFFFFFFu, hash_slot_holding(255));
    // The index is 0, the cell that name 256 would take if its low byte alone chose the place.
    EXPECT_EQ(nullptr, l->flat[256 & 0xFF]);
}

TEST_F(NamedList, GrowsAtTheHalfFullInsertAndKeepsEverything)
{
    // A removed item leaves a marker that growth drops.
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, 100000, item(100000)));
    __vora_named_list_remove(l, 100000);
    ASSERT_EQ(1u, markers());
    // Adds a flat item to show that growth depends on hashed items alone: after the loop below the
    // list holds 128 items, but only 127 of them are hashed, and the table keeps its size.
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, 3, item(3)));

    for (u32 i = 0; i < 127; ++i) ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, 256 + i * 7, item(256 + i * 7)));
    EXPECT_EQ(256u, l->size);
    EXPECT_EQ(8u, l->log2_size);

    // This is hashed item 128, half of 256 slots, and it doubles the table. Every entry has to be
    // placed anew, since its slot depends on the table size.
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, 256 + 127 * 7, item(256 + 127 * 7)));
    EXPECT_EQ(512u, l->size);
    EXPECT_EQ(9u, l->log2_size);
    EXPECT_EQ(0u, markers());
    EXPECT_EQ(128u, l->num_elements_hash);
    EXPECT_EQ(1u, l->num_elements_flat);
    EXPECT_EQ(129u, __vora_named_list_size(l));
    // The name was removed before the growth, yet max keeps it.
    EXPECT_EQ(100000u, l->max);
    for (u32 i = 0; i < 128; ++i) {
        const u32 name = 256 + i * 7;
        EXPECT_EQ(item(name), __vora_named_list_get(l, name)) << name;
    }
    EXPECT_EQ(item(3), __vora_named_list_get(l, 3));
    // The grown table hashes with one bit more.
    EXPECT_EQ(128u, slot_of(256, 9));
    EXPECT_EQ(128u, hash_slot_holding(256));
}

TEST_F(NamedList, RemovalMarkersKeepProbeChainsAndAreReused)
{
    // Three names of one hash slot form a probe chain.
    std::vector<u32> chain;
    // Searches upwards for names that hash to slot 64 like 256, which is itself the first one
    // found.
    for (u32 n = 256; chain.size() < 3; ++n)
        if (slot_of(n, 8) == slot_of(256, 8)) chain.push_back(n);
    for (u32 n : chain) ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, n, item(n)));
    const u32 first_slot = hash_slot_holding(chain[0]);
    // A colliding name goes to the next slot, here from 64 to 65; the modulo covers a chain that
    // runs past the end of the table.
    EXPECT_EQ((first_slot + 1) % 256, hash_slot_holding(chain[1]));

    // Removal leaves a marker and not an empty slot. An empty slot would end the probing at once
    // and hide the two names behind it.
    EXPECT_EQ(item(chain[0]), __vora_named_list_remove(l, chain[0]));
    EXPECT_EQ(1u, markers());
    EXPECT_EQ(item(chain[1]), __vora_named_list_get(l, chain[1]));
    EXPECT_EQ(item(chain[2]), __vora_named_list_get(l, chain[2]));

    // A name further down the chain is still refused as a duplicate.
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, __vora_named_list_insert(l, chain[2], item(1)));
    EXPECT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_set(l, chain[2], item(chain[2])));
    EXPECT_EQ(2u, l->num_elements_hash);

    // Now the name is absent from the whole chain, so the entry takes the marker's place at the
    // head.
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, chain[0], item(chain[0])));
    EXPECT_EQ(first_slot, hash_slot_holding(chain[0]));
    EXPECT_EQ(0u, markers());
}

TEST_F(NamedList, IterationOrder)
{
    for (u32 n : {1000u, 7u, 3u}) ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, n, item(n)));
    EXPECT_EQ((std::vector<u32>{3, 7, 1000}), iterate_names());

    // Hashed names come in table order, not name order.
    for (u32 n : {256u, 257u}) ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, n, item(n)));
    EXPECT_EQ((std::vector<u32>{3, 7, 1000, 256, 257}), iterate_names()); // slots 43, 64, 222

    // Only hashed items.
    for (u32 n : {3u, 7u}) __vora_named_list_remove(l, n);
    EXPECT_EQ((std::vector<u32>{1000, 256, 257}), iterate_names());
}

TEST_F(NamedList, RemovingTheCurrentItemDuringIterationVisitsEveryItemOnce)
{
    // The same list serves each set of names in turn, so every round must leave it empty. The
    // names are written in ascending order because they are compared with the sorted result. In
    // {5, 5000} the last flat item is gone before iteration moves on to the table.
    const std::vector<std::vector<u32>> contents = {{3, 7}, {1, 2, 3, 4}, {0, 200, 255, 256, 1000}, {5, 5000}};
    for (const auto &names : contents) {
        for (u32 n : names) ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, n, item(n)));
        std::vector<u32> seen;
        u32 it = 0;
        for (void *d = __vora_named_list_iterate_begin(l, &it); d; d = __vora_named_list_iterate_next(l, &it)) {
            seen.push_back(it);
            // The iterator is a name, and that name is no longer stored when the next step starts
            // from it.
            EXPECT_EQ(d, __vora_named_list_remove(l, it));
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(names, seen);
        EXPECT_EQ(0u, __vora_named_list_size(l));
    }
}

TEST_F(NamedList, UnusedNames)
{
    // With max at 0 the first candidate is max + 1 = 1; name 0 is not handed out even though it is
    // free.
    EXPECT_EQ(1u, __vora_named_list_get_unused_name(l));
    // Flat names stored by set leave max at 0, so max + 1 is in use.
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_set(l, 0, item(0)));
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_set(l, 1, item(1)));
    EXPECT_EQ(2u, __vora_named_list_get_unused_name(l));
    // Fills all flat names while max stays 0, so the search has to step from 1 past 255 to reach
    // 256.
    for (u32 n = 2; n < 256; ++n) ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_set(l, n, item(n)));
    EXPECT_EQ(0u, l->max);
    EXPECT_EQ(256u, __vora_named_list_get_unused_name(l));

    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, 300, item(300)));
    EXPECT_EQ(301u, __vora_named_list_get_unused_name(l));

    // With max at the top the search starts again at 1, skipping names in use.
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, 0xFFFFFFFFu, item(0xFFFFFFFFu)));
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, 256, item(256)));
    // max + 1 would wrap to 0. Counting from 1 instead, 1 to 255 are taken as flat names and 256
    // was just inserted.
    EXPECT_EQ(257u, __vora_named_list_get_unused_name(l));

    // Every name handed out is free to insert.
    for (int i = 0; i < 50; ++i) {
        // The 50 rounds get 257 to 299, step over 300, which is in use, and end at 307.
        const u32 n = __vora_named_list_get_unused_name(l);
        ASSERT_NE(0u, n);
        ASSERT_EQ(nullptr, __vora_named_list_get(l, n));
        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, n, item(n)));
    }
}

// Global because the free function receives only the item and no context pointer.
std::vector<void *> g_freed;
void record_free(void *data) { g_freed.push_back(data); }

TEST_F(NamedList, FreeHandsEveryItemToTheFreeFunction)
{
    std::set<void *> stored;
    for (u32 n : {0u, 9u, 255u, 256u, 4096u, 0x80000000u}) {
        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(l, n, item(n)));
        stored.insert(item(n));
    }
    // Removal hands the item back to the caller, so freeing the list must not pass it on.
    __vora_named_list_remove(l, 4096);
    stored.erase(item(4096));
    g_freed.clear();
    __vora_named_list_free(l, record_free);
    // Keeps TearDown from freeing the list a second time.
    l = nullptr;
    EXPECT_EQ(stored, std::set<void *>(g_freed.begin(), g_freed.end()));
    // The set comparison hides repeats, so the count is needed to catch an item freed twice.
    EXPECT_EQ(stored.size(), g_freed.size());
}

TEST_F(NamedList, LockHoldsTheListMutex)
{
    __vora_named_list_lock(l);
    vora_err_code other = VORA_ERR_NO_ERROR;
    // Tries from a second thread, since a recursive mutex would let its owner lock again and prove
    // nothing. Joining before the result is read also rules out a data race on it.
    std::thread([&] { other = _vora_sys_mutex_try_lock(l->list_mutex); }).join();
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, other);
    __vora_named_list_unlock(l);
    std::thread([&] {
        other = _vora_sys_mutex_try_lock(l->list_mutex);
        // A mutex has to be unlocked by the thread that locked it, so this happens inside the
        // lambda.
        if (VORA_ERR_NO_ERROR == other) _vora_sys_mutex_unlock(l->list_mutex);
    }).join();
    EXPECT_EQ(VORA_ERR_NO_ERROR, other);
}

using NamedListDeathTest = NamedList;

// GoogleTest runs suites whose names end in DeathTest before the others, and so ahead of the test
// that starts threads.
TEST_F(NamedListDeathTest, ContractViolationsEndTheProcess)
{
    EXPECT_CHECK_FAILS(__vora_named_list_insert(nullptr, 1, item(1)), "Null pointer hlist\n");
    EXPECT_CHECK_FAILS(__vora_named_list_get(nullptr, 1), "Null pointer hlist\n");
    EXPECT_CHECK_FAILS(__vora_named_list_iterate_next(l, nullptr), "Null pointer iterator\n");
    // Makes the total disagree with the flat and hashed counts, which are both 0.
    l->num_elements = 3;
    EXPECT_CHECK_FAILS(__vora_named_list_size(l), "Incorrect counting of objects in list\n");
    // Restores the total so that TearDown frees a consistent list.
    l->num_elements = 0;
}

} // namespace
