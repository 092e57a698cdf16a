// Shared and plain memory references.
#include <algorithm>
#include <cstdint>

#include "base/vora_mem_ref.h"
#include "mem_fixture.h"

namespace {

using namespace mem_test;

using MemRef = MemTest;

// Exercises the shared reference, which keeps an owner count and a usage count, and the plain one
// with a single count. Each test creates a reference, moves its counts, then drops the last one
// and takes a total allocated size of zero as proof that the memory went too. Misuse is provoked
// on purpose and must trip a named check.
TEST_F(MemRef, SharedCountsOwnersAndUsages)
{
    vora_shared_mem_ref *ref = _vora_shared_mem_ref_alloc_mem(nullptr, 1000, 64, kRightsAll);
    ASSERT_NE(nullptr, ref);
    ASSERT_NE(nullptr, ref->vora_memory);
    EXPECT_EQ(1024u, _vora_base_common_mem_get_total_allocated_size());

    struct Step {
        void (*op)(vora_shared_mem_ref *);
        u32 owners, usage;
    };
    // A new reference starts at one owner and no usage. Usage calls move both counts, owner calls
    // move only the owners: 1/0 becomes 2/1, 3/1, 4/1, then 3/1, 2/0 and 1/0.
    const Step steps[] = {
        {_vora_shared_mem_ref_usage_addref, 2, 1},
        {_vora_shared_mem_ref_owner_addref, 3, 1},
        {_vora_shared_mem_ref_owner_addref, 4, 1},
        {_vora_shared_mem_ref_owner_deref, 3, 1},
        {_vora_shared_mem_ref_usage_deref, 2, 0},
        {_vora_shared_mem_ref_owner_deref, 1, 0},
    };
    for (const Step &s : steps) {
        s.op(ref);
        EXPECT_EQ(s.owners, _vora_sys_atomic_get(&ref->owners));
        EXPECT_EQ((int)s.usage, _vora_shared_mem_ref_get_usage_ref_count(ref));
    }
    EXPECT_MEM_CHECK_FAILS(_vora_shared_mem_ref_usage_deref(ref), "inconsistent usage ref count");
    // The refused usage drop must have left the single owner in place, because this call frees the
    // block through it.
    _vora_shared_mem_ref_owner_deref(ref);
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
}

TEST_F(MemRef, SharedWrapsExistingMemoryAndFreesIt)
{
    vora_mem_handle mem = _vora_mem_alloc(nullptr, 64, 64, kRightsAll);
    // The reference takes the block over: the test never frees `mem` itself.
    vora_shared_mem_ref *ref = _vora_shared_mem_ref_alloc_existing_mem(mem);
    ASSERT_NE(nullptr, ref);
    EXPECT_EQ(mem, ref->vora_memory);
    _vora_shared_mem_ref_owner_deref(ref);
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());

    // A reference may hold no memory at all, and its last drop must cope with that.
    vora_shared_mem_ref *empty = _vora_shared_mem_ref_alloc();
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(nullptr, empty->vora_memory);
    _vora_shared_mem_ref_owner_deref(empty);

    EXPECT_EQ(nullptr, _vora_shared_mem_ref_alloc_mem(nullptr, 0, 64, kRightsAll));
}

TEST_F(MemRef, SharedMisuseIsCaught)
{
    vora_shared_mem_ref *ref = _vora_shared_mem_ref_alloc();
    // Owners are now 2 and usage 1. The counts are then forced by hand to reach states that
    // balanced calls don't produce.
    _vora_shared_mem_ref_usage_addref(ref);
    /* The last owner must not go while a usage remains. */
    _vora_sys_atomic_set(&ref->owners, 1);
    EXPECT_MEM_CHECK_FAILS(_vora_shared_mem_ref_owner_deref(ref), "Owner count reached zero while usage is 1");
    _vora_sys_atomic_set(&ref->owners, 0);
    EXPECT_MEM_CHECK_FAILS(_vora_shared_mem_ref_owner_addref(ref), "trying to addref an unreferenced _vora_shared_mem_ref");
    EXPECT_MEM_CHECK_FAILS(_vora_shared_mem_ref_owner_deref(ref), "inconsistent owner ref count: 0");
    // Restores counts that match one usage and one plain owner, so the two drops below end at zero
    // and release the reference.
    _vora_sys_atomic_set(&ref->owners, 2);
    _vora_shared_mem_ref_usage_deref(ref);
    _vora_shared_mem_ref_owner_deref(ref);
}

TEST_F(MemRef, PlainReferenceFreesItsBlockOnItsOnlyDrop)
{
    vora_mem_ref *ref = _vora_mem_ref_alloc_mem(nullptr, 100, 8, VORA_GP_READ | VORA_CPU_READ | VORA_CPU_WRITE);
    ASSERT_NE(nullptr, ref);
    EXPECT_EQ(1u, _vora_sys_atomic_get(&ref->ref_count));
    // 100 bytes become 128: sizes round up to 64 even when the requested alignment is 8.
    EXPECT_EQ(128u, _vora_mem_size_get(ref->vora_memory));
    _vora_mem_ref_deref(ref);
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());

    EXPECT_EQ(nullptr, _vora_mem_ref_alloc_mem(nullptr, 0, 64, kRightsAll));
    // Beyond what a 32-bit device allocation holds: 2^33 where size_t has room, else its largest value.
    EXPECT_EQ(nullptr, _vora_mem_ref_alloc_mem(nullptr, (size_t)std::min<u64>(1ull << 33, SIZE_MAX), 64, kRightsAll));
    vora_mem_ref *empty = _vora_mem_ref_alloc();
    ASSERT_NE(nullptr, empty);
    _vora_mem_ref_deref(empty);
}

} // namespace
