// The framework's memory pool: piece placement, dedicated and new blocks, the
// allocation limit, refused huge requests, and destruction.
#include "mem.h"

#include <gtest/gtest.h>

#include <stdint.h>

namespace {

// Runs a pool through init, alloc and destroy and checks where pieces land and how the blocks are
// linked. A test sets up the pool with its own block size, keeps the pointers it gets and compares
// their distances, which is why addresses are turned into integers here. Tests about blocks save
// last_block before allocating, so they can tell whether a request stayed in the current block,
// went behind it or opened a new one. The fixture destroys the pool after each of its tests, while
// the failure cases use a pool of their own.
uintptr_t addr(const void* p)
{
    return (uintptr_t)p;
}

// The pool starts uninitialised, so a test has to call _test_mempool_init before it allocates.
// TearDown also runs after a failed ASSERT, so the blocks are released then too.
struct PoolTest : testing::Test {
    mempool pool;
    void TearDown() override
    {
        _test_mempool_destroy(&pool);
    }
};

TEST_F(PoolTest, DefaultBlockSizeAndInitialState)
{
    ASSERT_EQ(_test_mempool_init(&pool, 0), MEM_OK);
    EXPECT_EQ(pool.block_size, 4096u);
    EXPECT_EQ(default_block_size, 4096u);
    ASSERT_NE(pool.last_block, nullptr);
    EXPECT_EQ(pool.last_block->size, 4096u);
    EXPECT_EQ(pool.last_block->previous_block, nullptr);
    EXPECT_EQ(pool.allocations, 0u);
    EXPECT_EQ(pool.max_allocations, -1);
}

TEST_F(PoolTest, PiecesAreRoundedTo16AndAlignedInTheirBlock)
{
    ASSERT_EQ(_test_mempool_init(&pool, 0), MEM_OK);
    void* a = _test_mempool_alloc(&pool, 5);
    void* b = _test_mempool_alloc(&pool, 5);
    EXPECT_EQ(addr(b) - addr(a), 16u);
    // An empty request returns the next free position without advancing it, so two in a row give
    // the same pointer.
    void* c = _test_mempool_alloc(&pool, 0);
    void* d = _test_mempool_alloc(&pool, 0);
    EXPECT_EQ(addr(c), addr(b) + 16);
    EXPECT_EQ(c, d);
    for (size_t size : {1u, 17u, 33u, 100u}) {
        void* p = _test_mempool_alloc(&pool, size);
        // Alignment is measured from the start of the block, not as an absolute address.
        EXPECT_EQ((addr(p) - addr(pool.last_block)) % 16, 0u) << size;
    }
    // Empty requests count too: 2 + 2 + 4 = 8.
    EXPECT_EQ(pool.allocations, 8u);
}

TEST_F(PoolTest, LargeRequestGetsDedicatedBlockBehindCurrent)
{
    ASSERT_EQ(_test_mempool_init(&pool, 256), MEM_OK);
    mempool_block* first = pool.last_block;
    void* a = _test_mempool_alloc(&pool, 16);
    // 300 exceeds the block size of 256, so the piece gets a block of exactly 300 bytes. It is
    // linked behind the current block, which keeps serving small requests.
    void* big = _test_mempool_alloc(&pool, 300);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(pool.last_block, first);
    ASSERT_NE(first->previous_block, nullptr);
    EXPECT_EQ(first->previous_block->size, 300u);
    EXPECT_EQ(first->previous_block->data, big);
    void* b = _test_mempool_alloc(&pool, 16);
    EXPECT_EQ(addr(b), addr(a) + 16);
}

TEST_F(PoolTest, RequestLargerThanRestOpensNewStandardBlock)
{
    ASSERT_EQ(_test_mempool_init(&pool, 256), MEM_OK);
    mempool_block* first = pool.last_block;
    // Seven pieces of 32 use 224 of 256 bytes. The 32 left cannot hold 64, yet 64 fits a standard
    // block, so a new one becomes current.
    for (int i = 0; i < 7; i++) {
        ASSERT_NE(_test_mempool_alloc(&pool, 32), nullptr);
    }
    EXPECT_EQ(first->space_used, 224u);
    void* p = _test_mempool_alloc(&pool, 64);
    ASSERT_NE(pool.last_block, first);
    EXPECT_EQ(pool.last_block->previous_block, first);
    EXPECT_EQ(pool.last_block->size, 256u);
    EXPECT_EQ(p, pool.last_block->data);
    void* q = _test_mempool_alloc(&pool, 8);
    EXPECT_EQ(addr(q), addr(p) + 64);
}

TEST_F(PoolTest, ExactFitStaysInCurrentBlock)
{
    ASSERT_EQ(_test_mempool_init(&pool, 250), MEM_OK);
    mempool_block* first = pool.last_block;
    _test_mempool_alloc(&pool, 200);
    // 200 is rounded to 208, and 208 + 42 is exactly 250.
    void* rest = _test_mempool_alloc(&pool, 42);
    EXPECT_EQ(pool.last_block, first);
    EXPECT_EQ(addr(rest), addr(first->data) + 208);
    // The unrounded fit leaves space_used past the end, so even an empty request goes elsewhere.
    EXPECT_EQ(first->space_used, 256u);
    void* next = _test_mempool_alloc(&pool, 0);
    EXPECT_NE(pool.last_block, first);
    EXPECT_EQ(next, pool.last_block->data);
}

TEST_F(PoolTest, AllocationLimitRefusesTheNthRequest)
{
    ASSERT_EQ(_test_mempool_init(&pool, 0), MEM_OK);
    pool.max_allocations = 3;
    EXPECT_NE(_test_mempool_alloc(&pool, 8), nullptr);
    EXPECT_NE(_test_mempool_alloc(&pool, 8), nullptr);
    // A limit of 3 lets two requests through and refuses the third. Refused calls are counted as
    // well, so four calls leave 4.
    EXPECT_EQ(_test_mempool_alloc(&pool, 8), nullptr);
    EXPECT_EQ(_test_mempool_alloc(&pool, 8), nullptr);
    EXPECT_EQ(pool.allocations, 4u);
}

TEST_F(PoolTest, HugeRequestsAreRefusedWithoutWrapping)
{
    ASSERT_EQ(_test_mempool_init(&pool, 64), MEM_OK);
    testing::internal::CaptureStderr();
    // Adding a header or rounding up would wrap the largest of these sizes to a small number and
    // hand out far too little memory.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 8, SIZE_MAX - 64, SIZE_MAX / 2}) {
        EXPECT_EQ(_test_mempool_alloc(&pool, size), nullptr) << size;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_NE(_test_mempool_alloc(&pool, 16), nullptr);
}

TEST(Pool, FailedInitialisationAndDestroy)
{
    mempool pool;
    testing::internal::CaptureStderr();
    EXPECT_EQ(_test_mempool_init(&pool, SIZE_MAX - 4), MEM_ERROR);
    std::string err = testing::internal::GetCapturedStderr();
    // The message has to appear twice, once at the very start and once after a line break.
    EXPECT_EQ(err.find("Null result in testbench/unit_framework/mem:"), 0u) << err;
    EXPECT_NE(err.find("\nNull result in testbench/unit_framework/mem:"), std::string::npos) << err;
    EXPECT_EQ(pool.last_block, nullptr);
    EXPECT_EQ(_test_mempool_alloc(&pool, 8), nullptr);
    EXPECT_EQ(_test_mempool_destroy(&pool), MEM_ERROR);
    // The failed destroy is followed by ending the mutex by hand, before the same pool is
    // initialised again below.
    vora_tpi_mutex_term(&pool.mutex);

    EXPECT_EQ(_test_mempool_init(nullptr, 0), MEM_ERROR);
    EXPECT_EQ(_test_mempool_alloc(nullptr, 8), nullptr);
    EXPECT_EQ(_test_mempool_destroy(nullptr), MEM_ERROR);

    ASSERT_EQ(_test_mempool_init(&pool, 0), MEM_OK);
    EXPECT_EQ(_test_mempool_destroy(&pool), MEM_OK);
    EXPECT_EQ(pool.last_block, nullptr);
    EXPECT_EQ(_test_mempool_destroy(&pool), MEM_ERROR);
}

} // namespace
