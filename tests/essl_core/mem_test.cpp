/*
 * Exercises the memory pool through the fixture's pool and tracker, comparing the addresses handed
 * out and the tracker's counters with exact expected values. Pieces are cut from a current block,
 * and requests that do not fit it bring in further blocks. Pools on one tracker share its counters
 * and its out-of-memory state, which the tests with a second pool rely on. The failing allocator
 * supplies failures and a call count.
 */
#include <cstdint>
#include <cstring>

#include "essl_test_support.h"

using namespace essl;
using essl_test::failing_allocator;
using essl_test::PoolTest;

namespace {

// p must point to n readable bytes; with n of 0 nothing is read and the result is true.
bool all_zero(const void *p, size_t n)
{
    const unsigned char *c = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (c[i] != 0) return false;
    return true;
}

}  // namespace

TEST_F(PoolTest, SmallPiecesAreAlignedForPointers)
{
    char *a = static_cast<char *>(_essl_mempool_alloc(&pool, 5));
    char *b = static_cast<char *>(_essl_mempool_alloc(&pool, 3));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Requests round up to multiples of 8: 5 takes 8 bytes and 3 takes 8, hence the distance of 8
    // and the 16 bytes used.
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(tracker.size_used, 16u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    // A zero-byte request sits at the current position and does not advance it.
    char *z = static_cast<char *>(_essl_mempool_alloc(&pool, 0));
    char *c = static_cast<char *>(_essl_mempool_alloc(&pool, 1));
    EXPECT_EQ(z, b + 8);
    EXPECT_EQ(c, z);
}

TEST_F(PoolTest, LargeRequestGetsDedicatedBlockAndCurrentBlockKeepsServing)
{
    char *first = static_cast<char *>(_essl_mempool_alloc(&pool, 100));
    char *big = static_cast<char *>(_essl_mempool_alloc(&pool, 4000));
    char *next = static_cast<char *>(_essl_mempool_alloc(&pool, 8));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(tracker.blocks_allocated, 2u);
    // 100 rounds up to 104, so landing at first + 104 shows that the block made for the 4000-byte
    // piece did not become the current one.
    EXPECT_EQ(next, first + 104);
    EXPECT_TRUE(all_zero(big, 4000));
    // Larger than the block size: always its own block.
    char *huge = static_cast<char *>(_essl_mempool_alloc(&pool, 10000));
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(tracker.blocks_allocated, 3u);
    EXPECT_EQ(static_cast<char *>(_essl_mempool_alloc(&pool, 8)), next + 8);
}

TEST_F(PoolTest, RequestThatDoesNotFitStartsNewCurrentBlock)
{
    char *first = static_cast<char *>(_essl_mempool_alloc(&pool, 3000));
    char *second = static_cast<char *>(_essl_mempool_alloc(&pool, 1500));
    char *third = static_cast<char *>(_essl_mempool_alloc(&pool, 8));
    ASSERT_NE(second, nullptr);
    // 3000 + 1500 exceeds the 4096-byte block, and this time the new block replaces the current
    // one: 1500 rounds up to 1504, where third then starts.
    EXPECT_EQ(tracker.blocks_allocated, 2u);
    EXPECT_EQ(third, second + 1504);
    EXPECT_NE(third, first + 3000);
}

TEST_F(PoolTest, PiecesAreZeroFilledInReusedMemory)
{
    // Memory handed back by free and obtained again must still come out zeroed.
    mempool other;
    ASSERT_TRUE(_essl_mempool_init(&other, 0, &tracker));
    // Filling the pieces with nonzero bytes makes stale data visible if the allocator hands the
    // same memory back after destroy.
    memset(_essl_mempool_alloc(&other, 2000), 0xab, 2000);
    memset(_essl_mempool_alloc(&other, 6000), 0xcd, 6000);
    _essl_mempool_destroy(&other);
    ASSERT_TRUE(_essl_mempool_init(&other, 0, &tracker));
    EXPECT_TRUE(all_zero(_essl_mempool_alloc(&other, 2000), 2000));
    EXPECT_TRUE(all_zero(_essl_mempool_alloc(&other, 6000), 6000));
    _essl_mempool_destroy(&other);
}

TEST_F(PoolTest, DestroyRestoresTrackerCounters)
{
    // The fixture's pool shares this tracker, so the counters are compared with a snapshot rather
    // than with zero.
    size_t allocated = tracker.size_allocated, size = tracker.size, used = tracker.size_used;
    unsigned blocks = tracker.blocks_allocated;
    mempool other;
    ASSERT_TRUE(_essl_mempool_init(&other, 1024, &tracker));
    for (size_t n : {5u, 700u, 900u, 5000u, 3u, 1024u}) ASSERT_NE(_essl_mempool_alloc(&other, n), nullptr);
    EXPECT_GT(tracker.blocks_allocated, blocks + 2);
    size_t peak = tracker.peak_allocated;
    _essl_mempool_destroy(&other);
    EXPECT_EQ(tracker.size_allocated, allocated);
    EXPECT_EQ(tracker.size, size);
    EXPECT_EQ(tracker.size_used, used);
    EXPECT_EQ(tracker.blocks_allocated, blocks);
    // The peak is a high-water mark, so giving blocks back must not lower it.
    EXPECT_EQ(tracker.peak_allocated, peak);
    EXPECT_EQ(other.last_block, nullptr);
    _essl_mempool_destroy(&other);  // a pool without blocks is left alone
}

TEST_F(PoolTest, FailureIsStickyForEveryPoolOnTheTracker)
{
    failing_allocator::fail_next(false);  // only the next call fails
    // 8000 bytes exceed the block size, which forces an allocator call for the injected failure to
    // hit.
    EXPECT_EQ(_essl_mempool_alloc(&pool, 8000), nullptr);
    EXPECT_TRUE(tracker.out_of_memory_encountered);
    unsigned counted = tracker.allocations;
    EXPECT_EQ(_essl_mempool_alloc(&pool, 8), nullptr);  // would fit, but the tracker is out of memory
    EXPECT_EQ(tracker.allocations, counted);
    mempool other;
    EXPECT_EQ(_essl_mempool_init(&other, 0, &tracker), 0u);
}

TEST_F(PoolTest, InjectedFailureFiresAtTheNthRequest)
{
    // The count is of pool requests, not allocator calls: three 4-byte pieces fit one block, yet
    // the third is refused.
    tracker.fail_on_allocation = 3;
    EXPECT_NE(_essl_mempool_alloc(&pool, 4), nullptr);
    EXPECT_NE(_essl_mempool_alloc(&pool, 4), nullptr);
    EXPECT_FALSE(tracker.out_of_memory_encountered);
    EXPECT_EQ(_essl_mempool_alloc(&pool, 4), nullptr);
    EXPECT_TRUE(tracker.out_of_memory_encountered);
}

TEST_F(PoolTest, RequestsBeyondTheAllocatorsRangeFailCleanly)
{
    unsigned before = failing_allocator::calls();
    EXPECT_EQ(_essl_mempool_alloc(&pool, SIZE_MAX), nullptr);
    EXPECT_TRUE(tracker.out_of_memory_encountered);
    // Rounding SIZE_MAX up would wrap around to a small number, so the request has to be turned
    // down before the allocator is called.
    EXPECT_EQ(failing_allocator::calls(), before);
}

TEST_F(PoolTest, ClearStartsAgainWithSameBlockSize)
{
    ASSERT_NE(_essl_mempool_alloc(&pool, 3000), nullptr);
    ASSERT_NE(_essl_mempool_alloc(&pool, 3000), nullptr);
    EXPECT_TRUE(_essl_mempool_clear(&pool));
    // Two pieces of 3000 cannot share 4096 bytes, so clear goes from two blocks back to one.
    EXPECT_EQ(tracker.blocks_allocated, 1u);
    EXPECT_EQ(pool.block_size, 4096u);
    EXPECT_EQ(_essl_mempool_get_tracker(&pool), &tracker);
}

// A pool cleared once per item of a long list reuses its block: no allocator call per clear, and the
// pieces handed out afterwards are zeroed although the block held other data.
TEST_F(PoolTest, ClearKeepsABlockAndStillHandsOutZeroedPieces)
{
    unsigned char *p = static_cast<unsigned char *>(_essl_mempool_alloc(&pool, 100));
    ASSERT_NE(p, nullptr);
    memset(p, 0xab, 100);
    ASSERT_NE(_essl_mempool_alloc(&pool, 3000), nullptr);
    ASSERT_NE(_essl_mempool_alloc(&pool, 9000), nullptr);
    const size_t used_before = tracker.size_used;
    ASSERT_TRUE(_essl_mempool_clear(&pool));
    EXPECT_EQ(tracker.blocks_allocated, 1u);
    EXPECT_LT(tracker.size_used, used_before);
    // Read after the first clear, so the 100 rounds below must be served entirely from the block
    // that was kept.
    const unsigned calls = failing_allocator::calls();
    for (int round = 0; round < 100; ++round) {
        unsigned char *q = static_cast<unsigned char *>(_essl_mempool_alloc(&pool, 100));
        ASSERT_NE(q, nullptr);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], 0) << "round " << round;
        memset(q, 0xcd, 100);
        ASSERT_TRUE(_essl_mempool_clear(&pool));
    }
    EXPECT_EQ(failing_allocator::calls(), calls);
}
