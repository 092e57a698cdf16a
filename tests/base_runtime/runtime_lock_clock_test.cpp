// A timed lock waits its whole time-out however the wall clock moves meanwhile. The
// wall clock of this program can be moved: gettimeofday is defined here, ahead of the
// C library's, and reads the real clock plus an offset the test sets.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <chrono>

#include "base/vora_runtime.h"

namespace {
std::atomic<long long> wall_clock_offset_us{0};
} // namespace

extern "C" int gettimeofday(struct timeval *tv, void *)
{
    struct timespec now;
    if (0 != clock_gettime(CLOCK_REALTIME, &now)) return -1;
    const long long us = (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000 + wall_clock_offset_us.load();
    tv->tv_sec = (time_t)(us / 1000000);
    tv->tv_usec = (suseconds_t)(us % 1000000);
    return 0;
}

TEST(RuntimeLockClock, TimedLockWaitsItsTimeOutWhateverTheWallClockSays)
{
    vora_lock_handle lock = _vora_sys_lock_create();
    ASSERT_NE(nullptr, lock);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_sys_lock_timed_lock(lock, 1000));

    // A deadline taken from a wall clock 5 s behind would end a 200 ms wait at once.
    wall_clock_offset_us = -5000000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VORA_ERR_TIMEOUT, _vora_sys_lock_timed_lock(lock, 200000));
    const auto waited = std::chrono::steady_clock::now() - start;
    wall_clock_offset_us = 0;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(waited).count(), 200000);

    _vora_sys_lock_unlock(lock);
    _vora_sys_lock_destroy(lock);
}
