// The stand-alone layer's threads, mutexes and barriers, run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>

#include "egl_helper.h"
#include "test_support.h"

namespace {

// Runs threads, a mutex and a barrier of the helper layer, passing a suite in some calls and NULL
// in others. Thread results travel back through the wait call, and shared counts show whether the
// threads ran and whether the mutex kept them apart.
std::atomic<int> counter{0};

u32 add_one(void *param)
{
    counter.fetch_add(1);
    // Mixing in the parameter gives the two threads different results, so swapped handles would
    // show.
    return 0x1000u + (u32)(uintptr_t)param;
}

TEST(StandaloneLayer, ThreadsWithAndWithoutSuite)
{
    recording_suite rs;
    counter = 0;
    u32 a = egl_helper_create_thread(NULL, add_one, (void *)1);
    u32 b = egl_helper_create_thread(rs.get(), add_one, (void *)2);
    ASSERT_NE(0u, a);
    ASSERT_NE(0u, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(0x1001u, egl_helper_wait_for_thread(NULL, a));
    EXPECT_EQ(0x1002u, egl_helper_wait_for_thread(rs.get(), b));
    EXPECT_EQ(2, counter.load());
    // The first wait used the handle up; a second one reports failure, as does handle 0.
    EXPECT_EQ(0xFFFFFFFFu, egl_helper_wait_for_thread(NULL, a));
    EXPECT_EQ(0xFFFFFFFFu, egl_helper_wait_for_thread(NULL, 0));
}

struct barrier_work {
    u32 *mutex;
    u32 *barrier;
    // Plain integers guarded by the mutex alone, so a lock that fails to exclude is a data race
    // ThreadSanitizer can report.
    int inside;
    int max_inside;
};

u32 locked_work(void *param)
{
    barrier_work *w = static_cast<barrier_work *>(param);
    for (int i = 0; i < 100; ++i) {
        egl_helper_mutex_lock(NULL, w->mutex);
        ++w->inside;
        if (w->inside > w->max_inside) w->max_inside = w->inside;
        --w->inside;
        egl_helper_mutex_unlock(NULL, w->mutex);
    }
    egl_helper_barrier_wait(NULL, w->barrier);
    egl_helper_yield();
    return 0;
}

TEST(StandaloneLayer, MutexAndBarrier)
{
    // Three parties: two threads and the test itself, which must also run locked_work or the
    // threads would wait forever.
    barrier_work w = {egl_helper_mutex_create(NULL), egl_helper_barrier_init(NULL, 3), 0, 0};
    ASSERT_NE(nullptr, w.mutex);
    ASSERT_NE(nullptr, w.barrier);
    u32 t1 = egl_helper_create_thread(NULL, locked_work, &w);
    u32 t2 = egl_helper_create_thread(NULL, locked_work, &w);
    locked_work(&w);
    EXPECT_EQ(0u, egl_helper_wait_for_thread(NULL, t1));
    EXPECT_EQ(0u, egl_helper_wait_for_thread(NULL, t2));
    // Reading without the lock is fine here because both threads have been joined.
    EXPECT_EQ(1, w.max_inside);
    egl_helper_barrier_destroy(NULL, w.barrier);
    egl_helper_mutex_destroy(NULL, w.mutex);
    EXPECT_EQ(nullptr, egl_helper_barrier_init(NULL, 0));
}

} // namespace
