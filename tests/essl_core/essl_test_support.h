// Allocators and a pool fixture for the compiler's unit tests.
#ifndef ESSL_TEST_SUPPORT_H
#define ESSL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "common/essl_mem.h"

namespace essl_test {

// A malloc-backed allocator that counts calls, can fail the n-th call (1-based)
// and every later one, and remembers what is outstanding.
struct counting_allocator {
    static unsigned calls;
    static unsigned fail_at;      // 0: never fail
    static bool fail_after;       // keep failing once the first failure fired
    static unsigned frees;
    static std::set<void *> *live;

    static void reset(unsigned fail_at_call = 0, bool keep_failing = true)
    {
        calls = 0;
        frees = 0;
        fail_at = fail_at_call;
        fail_after = keep_failing;
        if (live == nullptr) live = new std::set<void *>();
        live->clear();
    }
    // Fails the next call (and, with keep_failing, every later one) without forgetting anything.
    static void fail_next(bool keep_failing)
    {
        fail_at = calls + 1;
        fail_after = keep_failing;
    }
    static void *alloc(essl_size_t size)
    {
        calls += 1;
        if (fail_at != 0 && (calls == fail_at || (fail_after && calls > fail_at))) return nullptr;
        void *p = std::malloc(size == 0 ? 1 : size);
        live->insert(p);
        return p;
    }
    static void release(void *p)
    {
        frees += 1;
        EXPECT_EQ(live->erase(p), 1u) << "free of memory not handed out";
        std::free(p);
    }
    static size_t outstanding() { return live->size(); }
};

// A tracker and a default pool on the counting allocator.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        counting_allocator::reset();
        essl::_essl_mempool_tracker_init(&tracker, counting_allocator::alloc, counting_allocator::release);
        ASSERT_TRUE(essl::_essl_mempool_init(&pool, 0, &tracker));
    }
    void TearDown() override
    {
        essl::_essl_mempool_destroy(&pool);
        EXPECT_EQ(counting_allocator::outstanding(), 0u);
    }
    essl::mempool_tracker tracker;
    essl::mempool pool;
};

}  // namespace essl_test

#endif
