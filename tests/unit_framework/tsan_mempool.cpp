// Concurrent allocation from one framework pool: every piece is distinct and
// writable, and the allocation count adds up.
#include "mem.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <thread>
#include <vector>

// Four threads allocate from one shared pool at the same time and fill each piece. After they are
// joined, the pointers are merged and sorted, so that a piece handed out twice would show as equal
// neighbours.
TEST(PoolThreads, ConcurrentAllocationsAreDistinct)
{
    mempool pool;
    ASSERT_EQ(_test_mempool_init(&pool, 512), MEM_OK);
    const int threads = 4;
    const int per_thread = 2000;
    std::vector<std::vector<void*>> pieces(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; i++) {
                // Sizes run from 1 to 700, on both sides of the 512 given to the pool; i = 19 in
                // thread 0 gives 1 + 703 % 700 = 4.
                size_t size = (size_t)(1 + (i * 37 + t) % 700);
                void* p = _test_mempool_alloc(&pool, size);
                ASSERT_NE(p, nullptr);
                memset(p, t, size);
                // Each worker appends only to its own vector, so no lock is needed.
                pieces[t].push_back(p);
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    std::vector<void*> all;
    for (auto& v : pieces) {
        all.insert(all.end(), v.begin(), v.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(pool.allocations, (uint32_t)(threads * per_thread));
    EXPECT_EQ(_test_mempool_destroy(&pool), MEM_OK);
}
