/*
 * Checks the pointer dictionary and set, the string and general dictionaries, the priority queue
 * and the unique-name table. Most keys are addresses inside static arrays, used for identity,
 * which makes their numeric order known and independent of the heap. The tests look past the calls
 * into mask, n_filled and array_size, because growth points and memory use are part of what they
 * pin down. Expected orders and sizes follow from the sequence of operations, so a change to
 * growth or removal rules shows up here as well as a wrong lookup.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "common/essl_dict.h"
#include "common/general_dict.h"
#include "common/priority_queue.h"
#include "common/ptrdict.h"
#include "common/ptrset.h"
#include "common/unique_names.h"
#include "essl_test_support.h"

using namespace essl;
using essl_test::failing_allocator;
using essl_test::PoolTest;

namespace {

// A null key ends the walk, so null cannot serve as a key here. The value is not wanted, and the
// iterator accepts a null pointer for it.
std::vector<void *> keys_in_order(ptrdict *pd)
{
    std::vector<void *> out;
    ptrdict_iter it;
    _essl_ptrdict_iter_init(&it, pd);
    for (void *k = _essl_ptrdict_next(&it, nullptr); k != nullptr; k = _essl_ptrdict_next(&it, nullptr)) out.push_back(k);
    return out;
}

std::vector<void *> keys_reversed(ptrdict *pd)
{
    std::vector<void *> out;
    ptrdict_reverse_iter it;
    _essl_ptrdict_reverse_iter_init(&it, pd);
    for (void *k = _essl_ptrdict_reverse_next(&it, nullptr); k != nullptr; k = _essl_ptrdict_reverse_next(&it, nullptr))
        out.push_back(k);
    return out;
}

string str(const char *s) { return _essl_cstring_to_string_nocopy(s); }

}  // namespace

TEST_F(PoolTest, PtrdictKeepsInsertionOrder)
{
    ptrdict pd;
    ASSERT_TRUE(_essl_ptrdict_init(&pd, &pool));
    // A fresh table has 32 slots. The mask is the slot count less one, so the tests below read the
    // size as mask + 1.
    EXPECT_EQ(pd.mask, 31u);
    EXPECT_EQ(pd.log2_size, 5u);
    static char objs[100];
    // Numeric order of the keys differs from the insertion order.
    std::vector<void *> order = {&objs[50], &objs[3], &objs[99], &objs[0], &objs[64]};
    for (size_t i = 0; i < order.size(); ++i) ASSERT_TRUE(_essl_ptrdict_insert(&pd, order[i], &objs[i]));
    EXPECT_EQ(keys_in_order(&pd), order);
    // Re-inserting keeps the place and takes the new value.
    ASSERT_TRUE(_essl_ptrdict_insert(&pd, &objs[3], &objs[77]));
    EXPECT_EQ(keys_in_order(&pd), order);
    EXPECT_EQ(_essl_ptrdict_lookup(&pd, &objs[3]), &objs[77]);
    // Removing and inserting again moves the key to the end.
    EXPECT_EQ(_essl_ptrdict_remove(&pd, &objs[3]), 1);
    ASSERT_TRUE(_essl_ptrdict_insert(&pd, &objs[3], nullptr));
    std::vector<void *> moved = {&objs[50], &objs[99], &objs[0], &objs[64], &objs[3]};
    EXPECT_EQ(keys_in_order(&pd), moved);
    EXPECT_EQ(keys_reversed(&pd), std::vector<void *>(moved.rbegin(), moved.rend()));
    // A stored null value and an absent key look alike to lookup only.
    EXPECT_EQ(_essl_ptrdict_lookup(&pd, &objs[3]), nullptr);
    EXPECT_TRUE(_essl_ptrdict_has_key(&pd, &objs[3]));
    EXPECT_EQ(_essl_ptrdict_lookup(&pd, &objs[4]), nullptr);
    EXPECT_FALSE(_essl_ptrdict_has_key(&pd, &objs[4]));
    EXPECT_EQ(_essl_ptrdict_remove(&pd, &objs[4]), 0);
    EXPECT_EQ(_essl_ptrdict_size(&pd), 5u);
}

TEST_F(PoolTest, PtrdictGrowsAtHalfFullAndClears)
{
    ptrdict pd;
    ASSERT_TRUE(_essl_ptrdict_init(&pd, &pool));
    // Removal from an empty table finds nothing and returns 0; any address will do as the key.
    EXPECT_EQ(_essl_ptrdict_remove(&pd, &pd), 0);
    static long objs[64];
    std::vector<void *> order;
    for (int i = 0; i < 15; ++i) {
        // 37 shares no factor with 64, so the keys are distinct and scattered: indices 0, 37, 10,
        // 47 and so on. Index 63 does not occur in these 15 steps and is left for the insertion
        // that triggers growth.
        order.push_back(&objs[(i * 37) % 64]);
        ASSERT_TRUE(_essl_ptrdict_insert(&pd, order.back(), order.back()));
    }
    EXPECT_EQ(pd.mask + 1, 32u);
    order.push_back(&objs[63]);
    // The sixteenth key makes the 32-slot table half full and doubles it. Insertion order must
    // survive the move to the new table.
    ASSERT_TRUE(_essl_ptrdict_insert(&pd, order.back(), nullptr));
    EXPECT_EQ(pd.mask + 1, 64u);
    EXPECT_EQ(keys_in_order(&pd), order);
    // Clearing empties the table but keeps its 64 slots.
    ASSERT_TRUE(_essl_ptrdict_clear(&pd));
    EXPECT_EQ(pd.mask + 1, 64u);
    EXPECT_TRUE(keys_in_order(&pd).empty());
    EXPECT_EQ(_essl_ptrdict_size(&pd), 0u);
}

/* A table, with the tables its growth left behind in the pool, costs a few dozen bytes a key: the
 * hash index holds four-byte positions and each entry is kept once, in an array half the index's
 * length (slots that held the entries themselves cost twice as much). */
TEST_F(PoolTest, PtrdictTablesCostFewBytesPerKey)
{
    static long objs[4000];
    // Taken before the initialisation so that the first table is counted too.
    const size_t before = _essl_mempool_get_tracker(&pool)->size_used;
    ptrdict pd;
    ASSERT_TRUE(_essl_ptrdict_init(&pd, &pool));
    for (long &o : objs) ASSERT_TRUE(_essl_ptrdict_insert(&pd, &o, &o));
    // 4000 keys stay below half of 8192, while 4096 slots would have been half full at 2048. The
    // outgrown tables of 32 to 4096 slots add up to 8160 slots, nearly as many as the last one,
    // and the byte limit covers them too.
    EXPECT_EQ(pd.mask + 1, 8192u);
    const size_t bytes = _essl_mempool_get_tracker(&pool)->size_used - before;
    EXPECT_LE(bytes, 80u * 4000u);
    for (long &o : objs) ASSERT_EQ(_essl_ptrdict_lookup(&pd, &o), &o);
}

/* Dictionaries that share a recycler take the tables that others gave back, grown out of or
 * released: one after another, each filled and released, they cost the pool no more than one, and
 * a table taken again holds none of its old keys. */
TEST_F(PoolTest, PtrdictRecyclerReusesReleasedTables)
{
    static long objs[1000];
    ptrdict_recycler recycler;
    _essl_ptrdict_recycler_init(&recycler);
    size_t first_cost = 0;
    for (int round = 0; round < 20; ++round) {
        const size_t before = _essl_mempool_get_tracker(&pool)->size_used;
        ptrdict pd;
        ASSERT_TRUE(_essl_ptrdict_init_recycled(&pd, &pool, &recycler));
        // Each round keeps a different half of the keys, in a different order.
        std::vector<void *> keys;
        // 7 shares no factor with 1000, so each round picks 500 distinct keys. Equal counts mean
        // the same series of table sizes in each round, which is why later rounds can run on
        // returned tables alone.
        for (int i = 0; i < 1000; ++i) {
            if ((i + round) % 2 == 0) keys.push_back(&objs[(i * 7 + round * 13) % 1000]);
        }
        for (void *k : keys) ASSERT_TRUE(_essl_ptrdict_insert(&pd, k, k));
        EXPECT_EQ(keys_in_order(&pd), keys);
        for (long &o : objs) ASSERT_EQ(_essl_ptrdict_has_key(&pd, &o), std::count(keys.begin(), keys.end(), &o) == 1);
        const size_t cost = _essl_mempool_get_tracker(&pool)->size_used - before;
        if (round == 0) first_cost = cost;
        else EXPECT_EQ(cost, 0u) << "round " << round;
        // Hands the tables back before pd goes out of scope. The recycler lives outside the loop
        // and carries them to the next round, which otherwise would have to take new memory from
        // the pool.
        _essl_ptrdict_release(&pd);
    }
    // Without a cost in the first round, the zero costs of the later ones would prove nothing.
    EXPECT_GT(first_cost, 0u);
}

/* The same insertions and removals on keys at other addresses grow the table at the same points
 * (the compiler's memory use must not depend on where the heap put its records), and keys that
 * come and go do not grow it at all. */
TEST_F(PoolTest, PtrdictGrowsByItsOperationsNotByItsKeysAddresses)
{
    // The same key number maps to two address layouts: consecutive longs, and longs about 40
    // apart. The added k % 7 makes the spacing uneven and stays below 40, so two key numbers
    // cannot share an address.
    static long near[300], far_apart[300 * 40];
    ptrdict a, b;
    ASSERT_TRUE(_essl_ptrdict_init(&a, &pool));
    ASSERT_TRUE(_essl_ptrdict_init(&b, &pool));
    // Models which keys are present and so chooses between insertion and removal. Each insertion
    // therefore brings a new key, and each removal must find its key and return 1.
    std::vector<bool> in(300, false);
    unsigned rng = 12345;
    for (int op = 0; op < 20000; ++op) {
        // A fixed seed makes the sequence repeatable, and unsigned arithmetic wraps by definition.
        // The shift drops the low bits, which repeat with short periods in this kind of generator.
        rng = rng * 1103515245u + 12345u;
        const unsigned k = (rng >> 8) % 300;
        void *ka = &near[k];
        void *kb = &far_apart[k * 40 + (k % 7)];
        if (in[k]) {
            ASSERT_EQ(1, _essl_ptrdict_remove(&a, ka));
            ASSERT_EQ(1, _essl_ptrdict_remove(&b, kb));
        } else {
            ASSERT_TRUE(_essl_ptrdict_insert(&a, ka, ka));
            ASSERT_TRUE(_essl_ptrdict_insert(&b, kb, kb));
        }
        in[k] = !in[k];
        ASSERT_EQ(a.mask, b.mask) << "after operation " << op;
    }
    EXPECT_EQ(_essl_ptrdict_size(&a), (unsigned)std::count(in.begin(), in.end(), true));
    // 300 live keys can exceed half of 512 but not half of 1024. Entries that were removed must
    // not push the table beyond that.
    EXPECT_LE(a.mask + 1, 1024u);

    ptrdict churn;
    ASSERT_TRUE(_essl_ptrdict_init(&churn, &pool));
    // One key at most is live at a time, so 12000 insertions with their removals must fit in the
    // first 32 slots.
    for (long &key : far_apart) {
        ASSERT_TRUE(_essl_ptrdict_insert(&churn, &key, &key));
        ASSERT_EQ(1, _essl_ptrdict_remove(&churn, &key));
    }
    EXPECT_EQ(churn.mask + 1, 32u);
    EXPECT_EQ(_essl_ptrdict_size(&churn), 0u);
}

TEST_F(PoolTest, PtrdictIterationSurvivesRemovalOfTheReturnedEntry)
{
    ptrdict pd;
    ASSERT_TRUE(_essl_ptrdict_init(&pd, &pool));
    static int objs[10];
    for (int &o : objs) ASSERT_TRUE(_essl_ptrdict_insert(&pd, &o, &o));
    ptrdict_iter it;
    _essl_ptrdict_iter_init(&it, &pd);
    int visited = 0;
    void *value = nullptr;
    for (void *k = _essl_ptrdict_next(&it, &value); k != nullptr; k = _essl_ptrdict_next(&it, &value)) {
        EXPECT_EQ(k, value);
        // Removes the entries visited as numbers 0, 2, 4, 6 and 8 while the iterator stands on
        // them. All ten must still be visited, and the odd-numbered five remain.
        if (visited % 2 == 0) {
            EXPECT_EQ(_essl_ptrdict_remove(&pd, k), 1);
        }
        ++visited;
    }
    // The step that ends the walk also sets the value to null.
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(visited, 10);
    EXPECT_EQ(_essl_ptrdict_size(&pd), 5u);
    ptrdict_iter again;
    _essl_ptrdict_iter_init(&again, &pd);
    ptrdict_entry *e = _essl_ptrdict_next_entry(&again);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(_essl_ptrdict_get_key(e), &objs[1]);
    // The entry refers to the table itself, so a value set through it is what a later lookup
    // returns.
    _essl_ptrdict_set_value(e, &objs[9]);
    EXPECT_EQ(_essl_ptrdict_get_value(e), &objs[9]);
    EXPECT_EQ(_essl_ptrdict_lookup(&pd, &objs[1]), &objs[9]);
}

TEST_F(PoolTest, PtrdictFailedGrowthKeepsTheEntry)
{
    ptrdict pd;
    ASSERT_TRUE(_essl_ptrdict_init(&pd, &pool));
    static int objs[16];
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(_essl_ptrdict_insert(&pd, &objs[i], nullptr));
    failing_allocator::fail_next(true);
    ASSERT_NE(_essl_mempool_alloc(&pool, 3000), nullptr);  // fills the block so growth needs a new one
    // The sixteenth key calls for a larger table that cannot be allocated. The call reports
    // failure, yet the key is already stored in the old 32 slots, so a failed insertion does not
    // mean that the key is absent.
    EXPECT_FALSE(_essl_ptrdict_insert(&pd, &objs[15], &objs[0]));
    EXPECT_EQ(pd.mask + 1, 32u);
    EXPECT_EQ(_essl_ptrdict_lookup(&pd, &objs[15]), &objs[0]);
    EXPECT_EQ(keys_in_order(&pd).size(), 16u);
}

TEST_F(PoolTest, PtrsetOperations)
{
    ptrset a, b;
    ASSERT_TRUE(_essl_ptrset_init(&a, &pool));
    ASSERT_TRUE(_essl_ptrset_init(&b, &pool));
    EXPECT_TRUE(_essl_ptrset_equal(&a, &b));
    static int objs[6];
    for (int i : {0, 1, 2}) ASSERT_TRUE(_essl_ptrset_insert(&a, &objs[i]));
    ASSERT_TRUE(_essl_ptrset_insert(&a, &objs[1]));
    EXPECT_EQ(_essl_ptrset_size(&a), 3u);
    for (int i : {4, 2, 3}) ASSERT_TRUE(_essl_ptrset_insert(&b, &objs[i]));
    EXPECT_TRUE(_essl_ptrset_is_subset(&b, &b));
    EXPECT_FALSE(_essl_ptrset_is_subset(&a, &b));
    // The union appends the members that a lacks in b's order. a holds 0, 1, 2 and b holds 4, 2,
    // 3, so 2 keeps its place and 4 and 3 follow.
    ASSERT_TRUE(_essl_ptrset_union(&a, &b));
    std::vector<void *> got;
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, &a);
    for (void *e = _essl_ptrset_next(&it); e != nullptr; e = _essl_ptrset_next(&it)) got.push_back(e);
    EXPECT_EQ(got, (std::vector<void *>{&objs[0], &objs[1], &objs[2], &objs[4], &objs[3]}));
    got.clear();
    ptrset_reverse_iter rit;
    _essl_ptrset_reverse_iter_init(&rit, &a);
    for (void *e = _essl_ptrset_reverse_next(&rit); e != nullptr; e = _essl_ptrset_reverse_next(&rit)) got.push_back(e);
    EXPECT_EQ(got.front(), &objs[3]);
    EXPECT_TRUE(_essl_ptrset_is_subset(&b, &a));
    // With the same set on both sides, the union inserts members that are already there and the
    // size stays at 5.
    ASSERT_TRUE(_essl_ptrset_union(&a, &a));
    EXPECT_EQ(_essl_ptrset_size(&a), 5u);
    ASSERT_TRUE(_essl_ptrset_difference(&a, &b));
    EXPECT_EQ(_essl_ptrset_size(&a), 2u);
    EXPECT_FALSE(_essl_ptrset_has(&a, &objs[2]));
    // Here the set being emptied is also the one that names the members to remove, so the walk has
    // to bear the removal of its own entries.
    ASSERT_TRUE(_essl_ptrset_difference(&b, &b));
    EXPECT_EQ(_essl_ptrset_size(&b), 0u);
    EXPECT_TRUE(_essl_ptrset_is_subset(&b, &a));
    EXPECT_EQ(_essl_ptrset_remove(&a, &objs[0]), 1);
    EXPECT_EQ(_essl_ptrset_remove(&a, &objs[0]), 0);
    ASSERT_TRUE(_essl_ptrset_clear(&a));
    EXPECT_EQ(_essl_ptrset_size(&a), 0u);
}

TEST_F(PoolTest, StringDictHashesAndGrowth)
{
    dict d;
    ASSERT_TRUE(_essl_dict_init(&d, &pool));
    // An empty text with a valid pointer is an ordinary key. Iteration below ends on a null
    // pointer, not on length 0, so this key does not stop it.
    string empty = {"", 0};
    ASSERT_TRUE(_essl_dict_insert(&d, empty, &d));
    ASSERT_TRUE(_essl_dict_insert(&d, str("a"), &pool));
    // The hashes of the empty text and of a (FNV-1a, finally mixed) pick their slots.
    const uint32_t empty_hash = 2872998923u;
    const uint32_t a_hash = 444641715u;
    // The low five bits choose the slot in the 32-slot table: 11 for the empty text and 19 for
    // "a". They do not collide, so both sit in their first slot.
    EXPECT_EQ(d.entries[empty_hash & 31].hash, empty_hash);
    EXPECT_EQ(d.entries[empty_hash & 31].key.len, 0);
    EXPECT_EQ(d.entries[a_hash & 31].hash, a_hash);
    // Equal text under another pointer finds and replaces the binding.
    char other_a[] = "a";
    string a2 = {other_a, 1};
    EXPECT_EQ(_essl_dict_lookup(&d, a2), &pool);
    ASSERT_TRUE(_essl_dict_insert(&d, a2, &tracker));
    EXPECT_EQ(_essl_dict_size(&d), 2u);
    // Replacing a binding also takes over the new key's pointer, so the characters of the latest
    // key have to outlive the binding.
    EXPECT_EQ(d.entries[a_hash & 31].key.ptr, other_a);
    EXPECT_EQ(_essl_dict_lookup(&d, str("a")), &tracker);

    static std::vector<std::string> names;
    names.clear();
    // All names are built before any c_str() is taken. The dictionary borrows those pointers, and
    // a later push_back could move the strings.
    for (int i = 0; i < 30; ++i) names.push_back("name" + std::to_string(i));
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(_essl_dict_insert(&d, str(names[i].c_str()), nullptr));
    EXPECT_EQ(d.n_filled, 19u);
    EXPECT_EQ(d.mask + 1, 32u);
    // Removal leaves a tombstone: 18 keys are live while n_filled stays at 19. Tombstones count
    // towards growth, so the next insertion doubles the table although the number of live keys
    // only returns to 19.
    EXPECT_EQ(_essl_dict_remove(&d, str(names[0].c_str())), 1);
    EXPECT_EQ(_essl_dict_remove(&d, str(names[0].c_str())), 0);
    EXPECT_EQ(d.n_filled, 19u);
    EXPECT_FALSE(_essl_dict_has_key(&d, str(names[0].c_str())));
    ASSERT_TRUE(_essl_dict_insert(&d, str(names[17].c_str()), nullptr));
    EXPECT_EQ(d.mask + 1, 64u);
    EXPECT_EQ(d.n_filled, 19u);  // tombstones are dropped on growth
    EXPECT_EQ(_essl_dict_size(&d), 19u);

    // Iteration visits every live key once, in slot order.
    dict_iter it;
    _essl_dict_iter_init(&it, &d);
    unsigned seen = 0;
    unsigned last_slot = 0;
    for (string k = _essl_dict_next(&it, nullptr); k.ptr != nullptr; k = _essl_dict_next(&it, nullptr)) {
        // The index is read after the step and must rise with each key, starting above 0. No slot
        // can then be returned twice.
        EXPECT_GT(it.idx, last_slot);
        last_slot = it.idx;
        EXPECT_TRUE(_essl_dict_has_key(&d, k));
        ++seen;
    }
    EXPECT_EQ(seen, 19u);
    ASSERT_TRUE(_essl_dict_clear(&d));
    _essl_dict_iter_init(&it, &d);
    // Preset to a non-null value, so the check shows that the end of the walk writes null.
    void *v = &d;
    EXPECT_EQ(_essl_dict_next(&it, &v).ptr, nullptr);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(d.mask + 1, 64u);
}

namespace {

struct key_rec {
    int a, b;
};
int equals_calls;
// The second argument has to be a real key, not the "<dummy>" marker. The first int of the keys
// used here is 0, 1 or 2 and contains a zero byte, so reading a record as text stops within that
// int.
essl_bool rec_equals(const target_descriptor *, const void *x, const void *y)
{
    ++equals_calls;
    EXPECT_NE(x, nullptr);
    EXPECT_NE(y, nullptr);
    EXPECT_STRNE(static_cast<const char *>(y), "<dummy>");
    const key_rec *p = static_cast<const key_rec *>(x), *q = static_cast<const key_rec *>(y);
    return p->a == q->a && p->b == q->b;
}
// Equal records have equal a fields and so equal hashes, as any lookup needs. The 30 inserted keys
// share three hash values, ten keys to each.
uint32_t rec_hash(const target_descriptor *, const void *k)
{
    // A poor hash, so that probing runs over live slots and tombstones.
    return (uint32_t)static_cast<const key_rec *>(k)->a;
}

}  // namespace

TEST_F(PoolTest, GeneralDictUsesTheUsersFunctions)
{
    general_dict d;
    ASSERT_TRUE(_essl_general_dict_init(&d, &pool, nullptr, rec_equals, rec_hash));
    static key_rec keys[40];
    for (int i = 0; i < 40; ++i) keys[i] = {i % 3, i};
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(_essl_general_dict_insert(&d, &keys[i], &keys[i]));
    EXPECT_EQ(d.mask + 1, 64u);
    // A separate record with the contents of keys[4], since 4 % 3 is 1. Finding it shows that keys
    // match by the user's comparison and not by address.
    key_rec probe = {1, 4};
    EXPECT_EQ(_essl_general_dict_lookup(&d, &probe), &keys[4]);
    EXPECT_EQ(_essl_general_dict_remove(&d, &probe), 1);
    EXPECT_EQ(_essl_general_dict_remove(&d, &probe), 0);
    EXPECT_FALSE(_essl_general_dict_has_key(&d, &probe));
    // keys[7] is {1, 7}, with the same hash as the removed record and inserted after it. The
    // search must go on past the tombstone to reach it.
    EXPECT_TRUE(_essl_general_dict_has_key(&d, &keys[7]));
    EXPECT_EQ(_essl_general_dict_size(&d), 29u);
    ASSERT_TRUE(_essl_general_dict_clear(&d));
    EXPECT_EQ(_essl_general_dict_size(&d), 0u);
    EXPECT_GT(equals_calls, 0);
}

TEST_F(PoolTest, PriorityQueueOrderAndGrowth)
{
    priqueue q;
    ASSERT_TRUE(_essl_priqueue_init(&q, &pool));
    static int e[30];
    ASSERT_TRUE(_essl_priqueue_insert(&q, 3, &e[0]));
    ASSERT_TRUE(_essl_priqueue_insert(&q, 7, &e[1]));
    ASSERT_TRUE(_essl_priqueue_insert(&q, 5, &e[2]));
    // The largest number comes first, so 7 leads 5 and 3.
    EXPECT_EQ(_essl_priqueue_peek_first(&q), &e[1]);
    EXPECT_EQ(_essl_priqueue_get_priority(&q, &e[2]), 5);
    // Inserting a queued element again changes its priority.
    ASSERT_TRUE(_essl_priqueue_insert(&q, 9, &e[0]));
    EXPECT_EQ(_essl_priqueue_n_elements(&q), 3u);
    EXPECT_EQ(_essl_priqueue_remove_first(&q), &e[0]);
    EXPECT_EQ(_essl_priqueue_remove_first(&q), &e[1]);
    EXPECT_EQ(_essl_priqueue_remove_first(&q), &e[2]);
    EXPECT_FALSE(_essl_priqueue_has_element(&q, &e[2]));

    // Ten elements fill the first array exactly, and the eleventh doubles it to 20.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(_essl_priqueue_insert(&q, i, &e[i]));
    EXPECT_EQ(q.array_size, 10u);
    ASSERT_TRUE(_essl_priqueue_insert(&q, 10, &e[10]));
    EXPECT_EQ(q.array_size, 20u);
    for (int i = 10; i >= 0; --i) EXPECT_EQ(_essl_priqueue_remove_first(&q), &e[i]);
}

TEST_F(PoolTest, PriorityQueueRemovalFromTheMiddleKeepsTheHeap)
{
    priqueue q;
    ASSERT_TRUE(_essl_priqueue_init(&q, &pool));
    static int e[6];
    // Each priority is no larger than its parent's, so in a binary heap the elements stay in the
    // array as written: 10 and 20 below 50, and 80 below 90.
    const int prio[6] = {100, 50, 90, 10, 20, 80};
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(_essl_priqueue_insert(&q, prio[i], &e[i]));
    // The last element (80) lands below 50 and must move up.
    EXPECT_EQ(_essl_priqueue_remove(&q, &e[3]), &e[3]);
    std::vector<int> out;
    while (_essl_priqueue_n_elements(&q) > 0) {
        // The priority is read before the removal, while the element is still in the queue.
        out.push_back(_essl_priqueue_get_priority(&q, _essl_priqueue_peek_first(&q)));
        _essl_priqueue_remove_first(&q);
    }
    EXPECT_EQ(out, (std::vector<int>{100, 90, 80, 50, 20}));

    // Equal priorities leave in the order the heap rules fix.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(_essl_priqueue_insert(&q, 1, &e[i]));
    std::vector<void *> ties;
    while (_essl_priqueue_n_elements(&q) > 0) ties.push_back(_essl_priqueue_remove_first(&q));
    // Equal elements do not move past each other. After e[0] leaves, the last element e[3] takes
    // the root and stays there; then e[2] takes its place, and e[1] is left for the end.
    EXPECT_EQ(ties, (std::vector<void *>{&e[0], &e[3], &e[2], &e[1]}));
}

TEST_F(PoolTest, UniqueNames)
{
    unique_name_context names;
    ASSERT_TRUE(_essl_unique_name_init(&names, &pool, "node"));
    static int objs[1000];
    // A plain get does not create a name, so an unknown object gives null.
    EXPECT_EQ(_essl_unique_name_get(&names, &objs[0]), nullptr);
    EXPECT_STREQ(_essl_unique_name_get_or_create(&names, &objs[0]), "node001");
    EXPECT_STREQ(_essl_unique_name_get_or_create(&names, &objs[1]), "node002");
    EXPECT_STREQ(_essl_unique_name_get_or_create(&names, &objs[0]), "node001");
    for (int i = 2; i < 999; ++i) ASSERT_NE(_essl_unique_name_get_or_create(&names, &objs[i]), nullptr);
    // The loop has used the numbers 003 to 999. Three digits are a minimum width, so the next name
    // simply gets a fourth digit.
    EXPECT_STREQ(_essl_unique_name_get_or_create(&names, &objs[999]), "node1000");
    // objs[5] already has a generated name, and the explicit one replaces it.
    ASSERT_TRUE(_essl_unique_name_set(&names, &objs[5], "five"));
    EXPECT_STREQ(_essl_unique_name_get(&names, &objs[5]), "five");
}
