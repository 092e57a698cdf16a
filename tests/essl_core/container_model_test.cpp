// Seeded random operation sequences on the pool containers, checked step by step
// against standard-library models of the same contents and order.
#include <algorithm>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/essl_dict.h"
#include "common/general_dict.h"
#include "common/output_buffer.h"
#include "common/priority_queue.h"
#include "common/ptrdict.h"
#include "common/ptrset.h"
#include "essl_test_support.h"

using namespace essl;
using essl_test::PoolTest;

namespace {

// Keys from a fixed array so that their addresses are stable; a small key range makes
// removals and re-insertions of the same key frequent.
constexpr int N_KEYS = 300;
// Only the addresses matter; the bytes are never read. Being one array, it also lets a key's index
// be recovered by pointer subtraction.
char key_storage[N_KEYS];
void *key_at(int i) { return &key_storage[i]; }
// Adding 1 to i keeps the value non-null even for key 0 at step 0, which gives 1000, so a stored
// value cannot be mistaken for a failed lookup. One key gets a different value at each step, which
// exposes stale entries.
void *value_of(int i, unsigned gen) { return reinterpret_cast<void *>((uintptr_t)(i + 1) * 1000 + gen); }

// Walks the dictionary in both directions and compares keys, values and order with the model. Its
// assertions leave only this function, so the caller must check for fatal failures itself.
void check_ptrdict(ptrdict *pd, const std::list<std::pair<int, void *>> &model)
{
    ASSERT_EQ(_essl_ptrdict_size(pd), model.size());
    // Removed entries may still occupy filled slots until the table is rebuilt, so the filled
    // count can exceed the active one but never fall below it.
    ASSERT_LE(pd->n_active, pd->n_filled);
    std::vector<std::pair<void *, void *>> fwd, rev;
    ptrdict_iter it;
    _essl_ptrdict_iter_init(&it, pd);
    void *v = nullptr;
    // A null key ends the walk, which is why null cannot be used as a key in these tests.
    for (void *k = _essl_ptrdict_next(&it, &v); k != nullptr; k = _essl_ptrdict_next(&it, &v)) fwd.push_back({k, v});
    ptrdict_reverse_iter rit;
    _essl_ptrdict_reverse_iter_init(&rit, pd);
    for (void *k = _essl_ptrdict_reverse_next(&rit, &v); k != nullptr; k = _essl_ptrdict_reverse_next(&rit, &v))
        rev.push_back({k, v});
    std::vector<std::pair<void *, void *>> expected;
    for (const auto &e : model) expected.push_back({key_at(e.first), e.second});
    ASSERT_EQ(fwd, expected);
    std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(rev, expected);
}

// Compared by id through the callbacks below, so two separate records with the same id are the
// same key.
struct rec_key {
    int id;
};

essl_bool rec_equals(const target_descriptor *, const void *a, const void *b)
{
    // The table must not pass an empty or removed slot to the callback, which would have no key to
    // compare.
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    return static_cast<const rec_key *>(a)->id == static_cast<const rec_key *>(b)->id ? ESSL_TRUE : ESSL_FALSE;
}

// Few distinct hashes so that probe runs are long and tombstones sit inside them.
uint32_t rec_hash(const target_descriptor *, const void *k) { return (uint32_t)(static_cast<const rec_key *>(k)->id % 7); }

}  // namespace

TEST_F(PoolTest, PtrdictAndPtrsetFollowAnOrderedModel)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        // The generator's output is fixed by the C++ standard, so a seed and step printed on
        // failure lead back to the same operations.
        std::mt19937 rng(seed);
        ptrdict pd;
        ptrset ps;
        ASSERT_TRUE(_essl_ptrdict_init(&pd, &pool));
        ASSERT_TRUE(_essl_ptrset_init(&ps, &pool));
        std::list<std::pair<int, void *>> model;  // insertion order
        std::vector<int> set_model;
        // Early seeds keep the key range small (mostly churn), later ones let it grow.
        const int range = seed <= 3 ? 40 : N_KEYS;
        for (unsigned step = 0; step < 4000; ++step) {
            int k = (int)(rng() % range);
            // Out of ten draws, five insert, three remove, one looks up, and the last either
            // clears the dictionary or thins it out while iterating.
            unsigned op = rng() % 10;
            auto found = std::find_if(model.begin(), model.end(), [k](const auto &e) { return e.first == k; });
            if (op < 5) {
                void *v = value_of(k, step);
                ASSERT_TRUE(_essl_ptrdict_insert(&pd, key_at(k), v));
                // Inserting an existing key replaces its value but keeps its place in the order. A
                // key that was removed and inserted again goes to the end.
                if (found != model.end())
                    found->second = v;
                else
                    model.push_back({k, v});
                ASSERT_TRUE(_essl_ptrset_insert(&ps, key_at(k)));
                if (std::find(set_model.begin(), set_model.end(), k) == set_model.end()) set_model.push_back(k);
            } else if (op < 8) {
                // Removal returns 1 if the key was there and 0 if not; removing an absent key is
                // not an error.
                ASSERT_EQ(_essl_ptrdict_remove(&pd, key_at(k)), found != model.end() ? 1 : 0);
                if (found != model.end()) model.erase(found);
                auto sf = std::find(set_model.begin(), set_model.end(), k);
                ASSERT_EQ(_essl_ptrset_remove(&ps, key_at(k)), sf != set_model.end() ? 1 : 0);
                if (sf != set_model.end()) set_model.erase(sf);
            } else if (op < 9) {
                ASSERT_EQ(_essl_ptrdict_has_key(&pd, key_at(k)), found != model.end() ? ESSL_TRUE : ESSL_FALSE);
                ASSERT_EQ(_essl_ptrdict_lookup(&pd, key_at(k)), found != model.end() ? found->second : nullptr);
            } else if (step % 500 == 9) {
                // Only the dictionary is cleared, and thinning skips the set too, so the contents
                // of the two drift apart and the set needs its own model.
                ASSERT_TRUE(_essl_ptrdict_clear(&pd));
                model.clear();
            } else {
                // Remove every other entry while iterating, each right after it was returned.
                ptrdict_iter it;
                _essl_ptrdict_iter_init(&it, &pd);
                // The first entry is kept, so A, B, C, D becomes A, C. Removing the entry just
                // returned must not make the iterator skip or repeat the others.
                bool drop = false;
                for (void *key = _essl_ptrdict_next(&it, nullptr); key != nullptr;
                     key = _essl_ptrdict_next(&it, nullptr)) {
                    if (drop) {
                        ASSERT_EQ(_essl_ptrdict_remove(&pd, key), 1);
                        model.remove_if([key](const auto &e) { return key_at(e.first) == key; });
                    }
                    drop = !drop;
                }
            }
            ASSERT_NO_FATAL_FAILURE(check_ptrdict(&pd, model)) << "seed " << seed << " step " << step;
            // The set is compared by size at each step; its contents and order are compared once,
            // after the last step.
            ASSERT_EQ(_essl_ptrset_size(&ps), set_model.size());
        }
        ptrset_iter sit;
        _essl_ptrset_iter_init(&sit, &ps);
        std::vector<void *> got;
        for (void *e = _essl_ptrset_next(&sit); e != nullptr; e = _essl_ptrset_next(&sit)) got.push_back(e);
        std::vector<void *> expected;
        for (int k : set_model) expected.push_back(key_at(k));
        ASSERT_EQ(got, expected) << "seed " << seed;
    }
}

TEST_F(PoolTest, StringAndGeneralDictsFollowAMapModel)
{
    std::vector<std::string> texts;
    // 7919 and 1000 share no factor, so the 200 names are all different: i = 1 gives name_919 and
    // i = 2 gives name_838. Equal names would merge keys that the model keeps apart.
    for (int i = 0; i < 200; ++i) texts.push_back("name_" + std::to_string(i * 7919 % 1000));
    // The dictionary is given pointers to these records as keys, so they must stay in place while
    // it is in use.
    static rec_key recs[200];
    for (int i = 0; i < 200; ++i) recs[i].id = i;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        dict d;
        general_dict gd;
        ASSERT_TRUE(_essl_dict_init(&d, &pool));
        // The descriptor may be null here because neither callback looks at it.
        ASSERT_TRUE(_essl_general_dict_init(&gd, &pool, nullptr, rec_equals, rec_hash));
        std::map<int, void *> model;
        const int range = seed <= 3 ? 30 : 200;
        for (unsigned step = 0; step < 4000; ++step) {
            int k = (int)(rng() % range);
            // A fresh copy of the text each time: equal keys need not share storage.
            std::string copy = texts[k];
            string key = {copy.c_str(), (int)copy.size()};
            unsigned op = rng() % 10;
            // Taken before the operation changes anything, since the expected result depends on
            // the state up to this step.
            bool present = model.count(k) != 0;
            if (op < 5) {
                void *v = value_of(k, step);
                // The stored key must outlive the copy: use the table's own text.
                string stored = {texts[k].c_str(), (int)texts[k].size()};
                ASSERT_TRUE(_essl_dict_insert(&d, stored, v));
                ASSERT_TRUE(_essl_general_dict_insert(&gd, &recs[k], v));
                model[k] = v;
            } else if (op < 8) {
                ASSERT_EQ(_essl_dict_remove(&d, key), present ? 1 : 0);
                // A separate record with the same id: finding the entry proves that the callbacks
                // decide, not the address.
                rec_key probe = {k};
                ASSERT_EQ(_essl_general_dict_remove(&gd, &probe), present ? 1 : 0);
                model.erase(k);
            } else if (op < 9 || step % 700 != 0) {
                void *want = present ? model[k] : nullptr;
                ASSERT_EQ(_essl_dict_lookup(&d, key), want);
                ASSERT_EQ(_essl_dict_has_key(&d, key), present ? ESSL_TRUE : ESSL_FALSE);
                rec_key probe = {k};
                ASSERT_EQ(_essl_general_dict_lookup(&gd, &probe), want);
            } else {
                // Needs the last draw on a step that is a multiple of 700, so at most six clears
                // happen per seed and the tables have time to fill in between.
                ASSERT_TRUE(_essl_dict_clear(&d));
                ASSERT_TRUE(_essl_general_dict_clear(&gd));
                model.clear();
            }
            ASSERT_EQ(_essl_dict_size(&d), model.size()) << "seed " << seed << " step " << step;
            ASSERT_EQ(_essl_general_dict_size(&gd), model.size());
            // At least one slot must stay unfilled, or a probe for an absent key would find no
            // empty slot to stop at.
            ASSERT_LT(d.n_filled, d.mask + 1);
            ASSERT_LT(gd.n_filled, gd.mask + 1);
        }
        // Iteration visits each live key exactly once.
        std::map<std::string, void *> seen;
        dict_iter it;
        _essl_dict_iter_init(&it, &d);
        void *v = nullptr;
        // The end is marked by a null text pointer. The emplace fails on a repeated key, which
        // catches an entry that is visited twice.
        for (string s = _essl_dict_next(&it, &v); s.ptr != nullptr; s = _essl_dict_next(&it, &v))
            ASSERT_TRUE(seen.emplace(std::string(s.ptr, (size_t)s.len), v).second);
        // Both sides are sorted maps, so contents are compared but not the order of iteration,
        // unlike in the pointer dictionary test.
        std::map<std::string, void *> expected;
        for (const auto &e : model) expected[texts[e.first]] = e.second;
        ASSERT_EQ(seen, expected) << "seed " << seed;
    }
}

TEST_F(PoolTest, PriorityQueueFollowsAModel)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        priqueue q;
        ASSERT_TRUE(_essl_priqueue_init(&q, &pool));
        std::map<int, int> model;  // element -> priority
        for (unsigned step = 0; step < 3000; ++step) {
            int k = (int)(rng() % 120);
            unsigned op = rng() % 10;
            if (op < 5) {
                // Priorities run from -10 to 9, so negative ones are covered and ties are
                // frequent. Inserting an element already in the queue changes its priority and
                // does not add a second entry.
                int prio = (int)(rng() % 20) - 10;
                ASSERT_TRUE(_essl_priqueue_insert(&q, prio, key_at(k)));
                model[k] = prio;
            } else if (op < 7 && !model.empty()) {
                int top = model.begin()->second;
                // With ties, several elements may rightly come first, so the test compares the
                // priority of the removed element with the highest one and does not demand a
                // particular element.
                for (const auto &e : model) top = std::max(top, e.second);
                void *first = _essl_priqueue_peek_first(&q);
                ASSERT_EQ(_essl_priqueue_remove_first(&q), first);
                int idx = (int)(static_cast<char *>(first) - key_storage);
                // Has to come before the lookup below, because indexing a map with a missing key
                // would add it.
                ASSERT_EQ(model.count(idx), 1u);
                ASSERT_EQ(model[idx], top) << "seed " << seed << " step " << step;
                model.erase(idx);
            } else if (op < 9 && model.count(k) != 0) {
                ASSERT_EQ(_essl_priqueue_remove(&q, key_at(k)), key_at(k));
                model.erase(k);
            } else {
                // Also reached when a removal was drawn but the queue is empty or the key is
                // absent, so both answers get tested. The priority is asked for only when the
                // element is present.
                ASSERT_EQ(_essl_priqueue_has_element(&q, key_at(k)), model.count(k) ? ESSL_TRUE : ESSL_FALSE);
                if (model.count(k)) {
                    ASSERT_EQ(_essl_priqueue_get_priority(&q, key_at(k)), model[k]);
                }
            }
            ASSERT_EQ(_essl_priqueue_n_elements(&q), model.size());
        }
    }
}

TEST_F(PoolTest, OutputBufferFollowsABitModel)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        output_buffer ob;
        ASSERT_TRUE(_essl_output_buffer_init(&ob, &pool));
        std::vector<bool> bits;  // every bit appended so far, lowest first
        for (unsigned step = 0; step < 3000; ++step) {
            unsigned op = rng() % 8;
            // Overwriting waits until 40 bits exist, so that a field of up to 32 bits fits and the
            // range for its start cannot underflow: with 40 bits and n = 32, start is 0 to 8.
            if (op < 6 || bits.size() < 40) {
                // Widths run from 0 to 32, both ends included. The value keeps random bits above
                // n, which must not reach the buffer.
                unsigned n = rng() % 33;
                uint32_t v = (uint32_t)rng();
                ASSERT_TRUE(_essl_output_buffer_append_bits(&ob, n, v));
                for (unsigned i = 0; i < n; ++i) bits.push_back(((v >> i) & 1u) != 0);
            } else {
                // Overwrite a field inside what has been written; it may cross into the next word.
                unsigned n = rng() % 33;
                size_t start = rng() % (bits.size() - n + 1);
                uint32_t v = (uint32_t)rng();
                // The position is split into word and bit: start 37 is word 1, bit 5, and a field
                // of 30 bits from there runs into word 2.
                _essl_output_buffer_replace_bits(&ob, start / 32, (unsigned)(start % 32), n, v);
                for (unsigned i = 0; i < n; ++i) bits[start + i] = ((v >> i) & 1u) != 0;
            }
            // The size counts full words only. After 70 bits the position is word 2, bit 6, and
            // the size is 2.
            ASSERT_EQ(_essl_output_buffer_get_word_position(&ob), bits.size() / 32);
            ASSERT_EQ(_essl_output_buffer_get_bit_position(&ob), bits.size() % 32);
            ASSERT_EQ(_essl_output_buffer_get_size(&ob), bits.size() / 32);
        }
        // Every written bit as modelled, and nothing above them in the partly filled word.
        const uint32_t *words = _essl_output_buffer_get_raw_pointer(&ob);
        for (size_t i = 0; i < bits.size(); ++i)
            ASSERT_EQ(((words[i / 32] >> (i % 32)) & 1u) != 0, bits[i]) << "seed " << seed << " bit " << i;
        size_t last = bits.size() / 32;
        unsigned used = (unsigned)(bits.size() % 32);
        // The word at the write position is read even when no bit of it is used, so it must exist
        // and be zero. The shift is at most 31 and therefore well defined.
        ASSERT_EQ(words[last] >> used, 0u) << "seed " << seed;
        // Reading back fields that lie inside one word.
        for (unsigned k = 0; k < 200; ++k) {
            size_t w = rng() % (last + 1);
            unsigned b = rng() % 32;
            // Keeps the field inside its word: for b = 31 the width is 0 or 1, for b = 0 up to 32.
            unsigned n = rng() % (33 - b);
            uint32_t want = 0;
            for (unsigned i = 0; i < n; ++i) {
                size_t at = w * 32 + b + i;
                // Positions past the last written bit are expected to read as zero; they can occur
                // only in the last word.
                if (at < bits.size() && bits[at]) want |= 1u << i;
            }
            ASSERT_EQ(_essl_output_buffer_retrieve_bits(&ob, w, b, n), want);
        }
    }
}
