// Seeded random operation sequences over the named list, checked against a std::map: inserts,
// sets and removals of flat and hashed names (growth and removal markers included), lookups,
// whole iterations (every item once, flat names first in order), unused names and the size.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "base/vora_named_list.h"

namespace {

// Packs name and version into one made-up pointer, so an outdated item of a name can be told from
// the current one. Name 1 with version 2 gives (256 + 2) * 16 + 16 = 4144; the last 16 keeps name
// 0, version 0 from being null. Versions must stay below 256, or they run into the bits of the
// name.
void *item(u32 name, u32 version) { return reinterpret_cast<void *>((static_cast<uintptr_t>(name) << 8 | version) * 16u + 16u); }

class NamedListSequence : public ::testing::TestWithParam<u32> {
protected:
    std::mt19937 rng_;
    std::map<u32, void *> ref_;
    vora_named_list *l_ = nullptr;
    u32 max_ = 0;

    u32 pick(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng_); }

    // One call in three reuses a stored name, so that duplicate inserts, overwriting sets and
    // successful removals come up often; names drawn from the full 32-bit range would hardly ever
    // repeat.
    u32 any_name()
    {
        if (!ref_.empty() && pick(0, 2) == 0) {
            auto it = ref_.begin();
            std::advance(it, pick(0, (u32)ref_.size() - 1));
            return it->first;
        }
        switch (pick(0, 3)) {
        case 0: return pick(0, 255);
        case 1: return pick(256, 2000);
        case 2: return pick(0, 0xFFFFFFFFu);
        default: return 256 + 512 * pick(0, 40); /* names that share hash slots */
        }
    }

    void check_iteration()
    {
        std::set<u32> seen;
        u32 it = 0;
        u32 last_flat = 0;
        bool in_hash = false;
        for (void *d = __vora_named_list_iterate_begin(l_, &it); d != nullptr; d = __vora_named_list_iterate_next(l_, &it)) {
            ASSERT_TRUE(seen.insert(it).second) << "name " << it << " returned twice";
            ASSERT_TRUE(ref_.count(it)) << "iteration returned absent name " << it;
            // The count check has to come first, because operator[] would add an absent name to
            // the reference map and spoil the size checks.
            ASSERT_EQ(ref_[it], d);
            if (it < 256) {
                ASSERT_FALSE(in_hash) << "flat name after hashed ones";
                // The first item has no predecessor; without this test a list starting with name 0
                // would fail against the initial last_flat of 0.
                if (seen.size() > 1) {
                    ASSERT_GT(it, last_flat);
                }
                last_flat = it;
            } else {
                in_hash = true;
            }
        }
        // No repeats, no absent names and equal sizes together prove that each stored item was
        // visited.
        ASSERT_EQ(ref_.size(), seen.size()) << "iteration missed items";
    }

    void step()
    {
        const u32 op = pick(0, 99);
        const u32 name = any_name();
        if (op < 35) {
            void *d = item(name, pick(0, 255));
            if (name > max_) max_ = name;
            const vora_err_code e = __vora_named_list_insert(l_, name, d);
            if (ref_.count(name)) {
                // A refused insert must keep the old item, so the reference map stays as it is.
                ASSERT_EQ(VORA_ERR_FUNCTION_FAILED, e) << name;
            } else {
                ASSERT_EQ(VORA_ERR_NO_ERROR, e) << name;
                ref_[name] = d;
            }
        } else if (op < 50) {
            void *d = item(name, pick(0, 255));
            ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_set(l_, name, d)) << name;
            if (name >= 256 && !ref_.count(name) && name > max_) max_ = name;
            ref_[name] = d;
        } else if (op < 75) {
            void *expected = ref_.count(name) ? ref_[name] : nullptr;
            ASSERT_EQ(expected, __vora_named_list_remove(l_, name)) << name;
            ref_.erase(name);
        } else if (op < 90) {
            void *expected = ref_.count(name) ? ref_[name] : nullptr;
            ASSERT_EQ(expected, __vora_named_list_get(l_, name)) << name;
        } else if (op < 95) {
            const u32 unused = __vora_named_list_get_unused_name(l_);
            ASSERT_NE(0u, unused);
            ASSERT_EQ(0u, ref_.count(unused)) << "unused name " << unused << " is in use";
        } else {
            check_iteration();
        }
        ASSERT_EQ(ref_.size(), __vora_named_list_size(l_));
    }
};

TEST_P(NamedListSequence, AgreesWithAMap)
{
    // A seed repeats its sequence with the same standard library; the mapping done by
    // uniform_int_distribution may differ between libraries.
    rng_.seed(GetParam());
    l_ = __vora_named_list_allocate();
    ASSERT_NE(nullptr, l_);
    // A fatal assertion only leaves the helper it is in, so the loop has to ask for failures
    // itself.
    for (int i = 0; i < 4000 && !HasFatalFailure(); ++i) step();
    check_iteration();
    for (const auto &kv : ref_) EXPECT_EQ(kv.second, __vora_named_list_get(l_, kv.first));
    // The items are numbers and not allocations, so no free function is given.
    __vora_named_list_free(l_, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Seeds, NamedListSequence, ::testing::Values(1u, 2u, 3u, 1234u));

} // namespace
