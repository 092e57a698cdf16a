// A pool fixture for the compiler's unit tests on the failing allocator: every
// block the pool took must be back when the test ends.
#ifndef ESSL_TEST_SUPPORT_H
#define ESSL_TEST_SUPPORT_H

#include "tests/support/essl/test_kit.h"

namespace essl_test {

class PoolTest : public TargetTest {
protected:
    PoolTest()
    {
        alloc = failing_allocator::alloc;
        free_fn = failing_allocator::release;
    }
    void SetUp() override
    {
        failing_allocator::reset();
        TargetTest::SetUp();
    }
    void TearDown() override
    {
        TargetTest::TearDown();
        EXPECT_EQ(failing_allocator::live(), 0u);
    }
};

}  // namespace essl_test

#endif
