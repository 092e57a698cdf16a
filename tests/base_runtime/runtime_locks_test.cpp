// Locks, static mutexes, thread keys, threads, wait handles and atomics.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/os/linux/vora_osu.h"
#include "base/vora_runtime.h"
#include "tests/support/vora_test_support.h"

namespace {

using vora_test::StdoutCapture;

using Clock = std::chrono::steady_clock;

long long elapsed_us(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count();
}

// Waits until pred holds, for thirty seconds at most: a guard against a hang.
template <typename Pred> bool eventually(Pred pred)
{
    for (int i = 0; i < 30000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

} // namespace

TEST(RuntimeLocks, TimedLockTimesOutOnHeldLockAndTakesFreeOne)
{
    vora_lock_handle lock = _vora_sys_lock_create();
    ASSERT_NE(nullptr, lock);

    // A free lock is taken without waiting for the time-out: with a time-out of 100 s, a
    // wait for it would show far beyond any delay a loaded machine adds.
    auto start = Clock::now();
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_lock_timed_lock(lock, 100000000ull));
    EXPECT_LT(elapsed_us(start), 30000000);

    start = Clock::now();
    EXPECT_EQ(VORA_ERR_TIMEOUT, _vora_sys_lock_timed_lock(lock, 1000));
    EXPECT_GE(elapsed_us(start), 1000);

    // A time-out with a carry into the seconds, and one far beyond 32 bits of
    // microseconds, which must not wrap into an immediate or past deadline.
    std::atomic<int> result{1};
    std::thread waiter([&] { result = _vora_sys_lock_timed_lock(lock, 0x100000000ull); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, result.load());
    start = Clock::now();
    EXPECT_EQ(VORA_ERR_TIMEOUT, _vora_sys_lock_timed_lock(lock, 999999 + 1500));
    EXPECT_GE(elapsed_us(start), 1001499);
    _vora_sys_lock_unlock(lock); // wakes the waiter, which now holds it
    waiter.join();
    EXPECT_EQ(VORA_ERR_NO_ERROR, result.load());
    _vora_sys_lock_unlock(lock);
    _vora_sys_lock_destroy(lock);
}

TEST(RuntimeLocks, TimedLockThatTimesOutAsTheLockIsFreedTakesIt)
{
    // The waiter's deadline passes while the holder's release is under way (its one signal may be
    // spent on this waiter): the waiter takes the freed lock instead of reporting a time-out and
    // leaving it free with other waiters blocked. A round counts only when the guard was taken
    // before the waiter's deadline could pass: on a loaded machine the holder may be held up past
    // it, and the waiter then rightly times out on the held lock.
    const u64 timeout_us = 50000;
    _vora_osu_lock_t *lock = _vora_osu_lock_init(_VORA_OSU_LOCKFLAG_ANYUNLOCK, 0, 0);
    ASSERT_NE(nullptr, lock);
    bool counted = false;
    for (int round = 0; round < 20 && !counted; ++round) {
        ASSERT_EQ(_VORA_OSU_ERR_OK, _vora_osu_lock_wait(lock, _VORA_OSU_LOCKMODE_RW));
        std::atomic<int> result{1};
        const auto start = Clock::now();
        std::thread waiter([&] { result = _vora_osu_lock_timed_wait(lock, _VORA_OSU_LOCKMODE_RW, timeout_us); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the waiter sleeps on the condition

        // The release, done by hand with the guard held past the waiter's deadline.
        const int locked = pthread_mutex_lock(&lock->l.mutex);
        counted = elapsed_us(start) < (long long)timeout_us;
        std::this_thread::sleep_for(std::chrono::microseconds(timeout_us + 40000));
        lock->locked_as = _VORA_OSU_LOCKMODE_UNDEF;
        lock->state = VORA_FALSE;
        pthread_cond_signal(&lock->condition);
        if (locked == 0) pthread_mutex_unlock(&lock->l.mutex);
        waiter.join();
        ASSERT_EQ(0, locked);

        if (counted) {
            EXPECT_EQ(_VORA_OSU_ERR_OK, result.load());
            EXPECT_EQ(VORA_TRUE, lock->state);
        }
        if (lock->state) _vora_osu_lock_signal(lock, _VORA_OSU_LOCKMODE_RW);
    }
    EXPECT_TRUE(counted) << "the guard was never taken before the waiter's deadline";
    _vora_osu_lock_term(lock);
}

TEST(RuntimeLocks, LockReleasedByAnotherThreadWakesAThird)
{
    vora_lock_handle lock = _vora_sys_lock_create();
    ASSERT_NE(nullptr, lock);
    _vora_sys_lock_lock(lock); // taken here

    std::atomic<bool> third_in{false};
    std::thread third([&] {
        _vora_sys_lock_lock(lock);
        third_in = true;
        _vora_sys_lock_unlock(lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(third_in.load());
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_sys_lock_try_lock(lock));

    std::thread releaser([&] { _vora_sys_lock_unlock(lock); });
    releaser.join();
    third.join();
    EXPECT_TRUE(third_in.load());

    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_lock_try_lock(lock));
    _vora_sys_lock_unlock(lock);
    _vora_sys_lock_destroy(lock);
}

TEST(RuntimeLocks, MutexTryLockFailsWhileHeldElsewhere)
{
    vora_mutex_handle mutex = _vora_sys_mutex_create();
    ASSERT_NE(nullptr, mutex);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        _vora_sys_mutex_lock(mutex);
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        _vora_sys_mutex_unlock(mutex);
        stage = 3;
    });
    ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_sys_mutex_try_lock(mutex));
    stage = 2;
    holder.join();
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_mutex_try_lock(mutex));
    _vora_sys_mutex_unlock(mutex);
    _vora_sys_mutex_destroy(mutex);
}

TEST(RuntimeLocks, SpinlockCannotBeTried)
{
    vora_spinlock_handle spin = _vora_sys_spinlock_create();
    ASSERT_NE(nullptr, spin);
    StdoutCapture capture;
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_sys_spinlock_try_lock(spin));
    const std::string out = capture.finish();
    EXPECT_NE(std::string::npos, out.find("ERROR: In file: src/base/os/linux/vora_osu_locks.cpp")) << out;
    EXPECT_NE(std::string::npos, out.find("\ntrywait() is not implemented for spinlocks\n\n")) << out;

    _vora_sys_spinlock_lock(spin);
    _vora_sys_spinlock_unlock(spin);
    _vora_sys_spinlock_lock(spin);
    _vora_sys_spinlock_unlock(spin);
    _vora_sys_spinlock_destroy(spin);
}

TEST(RuntimeLocks, StaticMutexes)
{
    vora_mutex_handle seen[3];
    for (int id = 0; id < 3; ++id) {
        seen[id] = _vora_sys_mutex_static((vora_static_mutex)id);
        ASSERT_NE(nullptr, seen[id]);
        EXPECT_EQ(seen[id], _vora_sys_mutex_static((vora_static_mutex)id));
        for (int j = 0; j < id; ++j) EXPECT_NE(seen[j], seen[id]);
        _vora_sys_mutex_lock(seen[id]);
        _vora_sys_mutex_unlock(seen[id]);
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_mutex_try_lock(seen[id]));
        _vora_sys_mutex_unlock(seen[id]);
    }
    EXPECT_EQ(nullptr, _vora_sys_mutex_static(VORA_STATIC_MUTEX_MAX));
    // Destroying a static mutex leaves it usable.
    _vora_sys_mutex_destroy(seen[2]);
    _vora_sys_mutex_lock(seen[2]);
    _vora_sys_mutex_unlock(seen[2]);
}

TEST(RuntimeLocks, AutoInitCreatesOnce)
{
    volatile vora_mutex_handle mutex = nullptr;
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_mutex_auto_init(&mutex));
    vora_mutex_handle first = mutex;
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_mutex_auto_init(&mutex));
    EXPECT_EQ(first, mutex);
    _vora_sys_mutex_destroy(first);

    volatile vora_lock_handle lock = nullptr;
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_lock_auto_init(&lock));
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_lock_timed_lock(lock, 10));
    _vora_sys_lock_unlock(lock);
    _vora_sys_lock_destroy(lock);
}

TEST(RuntimeThreadKeys, ValuesArePerThread)
{
    // Key 0 is never set in this program.
    EXPECT_EQ(nullptr, _vora_sys_thread_key_get_data(VORA_THREAD_KEY_EGL_CONTEXT));

    int a = 1, b = 2;
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_thread_key_set_data(VORA_THREAD_KEY_DUMP_CALLBACK, &a, nullptr));
    EXPECT_EQ(&a, _vora_sys_thread_key_get_data(VORA_THREAD_KEY_DUMP_CALLBACK));
    std::thread other([&] {
        EXPECT_EQ(nullptr, _vora_sys_thread_key_get_data(VORA_THREAD_KEY_DUMP_CALLBACK));
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_thread_key_set_data(VORA_THREAD_KEY_DUMP_CALLBACK, &b, nullptr));
        EXPECT_EQ(&b, _vora_sys_thread_key_get_data(VORA_THREAD_KEY_DUMP_CALLBACK));
    });
    other.join();
    EXPECT_EQ(&a, _vora_sys_thread_key_get_data(VORA_THREAD_KEY_DUMP_CALLBACK));
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_thread_key_set_data(VORA_THREAD_KEY_DUMP_CALLBACK, nullptr, nullptr));
}

namespace {

std::atomic<int> first_destructor_runs{0};
std::atomic<int> second_destructor_runs{0};
void first_destructor(void *) { ++first_destructor_runs; }
void second_destructor(void *) { ++second_destructor_runs; }

} // namespace

TEST(RuntimeThreadKeys, FirstDestructorStays)
{
    /* The key's first destructor stays for the process: counted from here, a repeated run sees the
     * same two runs. */
    const int first_before = first_destructor_runs.load();
    static int value;
    std::thread t([] {
        EXPECT_EQ(VORA_ERR_NO_ERROR,
                  _vora_sys_thread_key_set_data(VORA_THREAD_KEY_INSTRUMENTED_DATA, &value, first_destructor));
    });
    t.join();
    std::thread u([] {
        EXPECT_EQ(VORA_ERR_NO_ERROR,
                  _vora_sys_thread_key_set_data(VORA_THREAD_KEY_INSTRUMENTED_DATA, &value, second_destructor));
    });
    u.join();
    EXPECT_EQ(2, first_destructor_runs.load() - first_before);
    EXPECT_EQ(0, second_destructor_runs.load());
}

TEST(RuntimeThreadKeys, KeysBeyondTheTableAreRefused)
{
    int v = 0;
    StdoutCapture capture;
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_sys_thread_key_set_data(VORA_THREAD_KEY_MAX, &v, nullptr));
    EXPECT_EQ(nullptr, _vora_sys_thread_key_get_data(VORA_THREAD_KEY_MAX));
    const std::string out = capture.finish();
    EXPECT_NE(std::string::npos, out.find("\nUnknown Vora Thread Key: 00000007\n")) << out;
    EXPECT_NE(std::string::npos,
              out.find("\nInvalid thread key 7 specified, only values in range 0 - 6 are acceptable\n"))
        << out;
}

namespace {

void *thread_exit_code(void *param)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(*static_cast<u32 *>(param) + 1));
}

void *go_idle(void *)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(_vora_osu_thread_set_idle_scheduling_policy() ==
                                                           _VORA_OSU_ERR_OK));
}

} // namespace

TEST(RuntimeThreads, CreateAndJoinWithExitCode)
{
    u32 param = 41;
    _vora_osu_thread_t *thread = nullptr;
    ASSERT_EQ(_VORA_OSU_ERR_OK, _vora_osu_create_thread(&thread, thread_exit_code, &param));
    ASSERT_NE(nullptr, thread);
    u32 code = 0;
    EXPECT_EQ(_VORA_OSU_ERR_OK, _vora_osu_wait_for_thread(thread, &code));
    EXPECT_EQ(42u, code);

    ASSERT_EQ(_VORA_OSU_ERR_OK, _vora_osu_create_thread(&thread, go_idle, nullptr));
    EXPECT_EQ(_VORA_OSU_ERR_OK, _vora_osu_wait_for_thread(thread, &code));
    EXPECT_EQ(1u, code);
}

TEST(RuntimeWaitHandles, TriggerBeforeWaitReturnsAtOnce)
{
    vora_base_wait_handle h = _vora_base_arch_sys_wait_handle_create();
    ASSERT_NE(nullptr, h);
    _vora_base_arch_sys_wait_handle_trigger(h);
    // The wait runs on a thread, so that a lost trigger fails the test instead of hanging
    // it; a second trigger then lets the waiter end.
    std::atomic<bool> returned{false};
    std::thread waiter([h, &returned] {
        _vora_base_arch_sys_wait_handle_wait(h); // frees the handle: LeakSanitizer sees no leak
        returned = true;
    });
    const bool in_time = vora_test::poll_until([&] { return returned.load(); }, std::chrono::seconds(30));
    if (!in_time) _vora_base_arch_sys_wait_handle_trigger(h);
    waiter.join();
    EXPECT_TRUE(in_time) << "the trigger before the wait was lost";
}

TEST(RuntimeWaitHandles, TriggerFromAnotherThreadWakesWaiter)
{
    vora_base_wait_handle h = _vora_base_arch_sys_wait_handle_create();
    ASSERT_NE(nullptr, h);
    /* The trigger is seen through the flag set before it: a clock taken after the thread started
     * may already be late by the trigger thread's whole sleep on a busy machine. */
    std::atomic<bool> triggered{false};
    std::thread trigger([h, &triggered] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        triggered = true;
        _vora_base_arch_sys_wait_handle_trigger(h);
    });
    _vora_base_arch_sys_wait_handle_wait(h);
    EXPECT_TRUE(triggered.load());
    trigger.join();
}

TEST(RuntimeWaitHandles, TimedOutWaitKeepsHandleAlive)
{
    vora_base_wait_handle h = _vora_base_arch_sys_wait_handle_create();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(VORA_ERR_TIMEOUT, _vora_base_arch_sys_wait_handle_timed_wait(h, 1000));
    _vora_base_arch_sys_wait_handle_trigger(h);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_sys_wait_handle_timed_wait(h, 1000));

    // Abandoned before or after the trigger: freed either way.
    h = _vora_base_arch_sys_wait_handle_create();
    ASSERT_NE(nullptr, h);
    _vora_base_arch_sys_wait_handle_abandon(h);
    _vora_base_arch_sys_wait_handle_trigger(h);
    h = _vora_base_arch_sys_wait_handle_create();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(VORA_ERR_TIMEOUT, _vora_base_arch_sys_wait_handle_timed_wait(h, 100));
    _vora_base_arch_sys_wait_handle_trigger(h);
    _vora_base_arch_sys_wait_handle_abandon(h);
}

TEST(RuntimeAtomics, ValuesAreUnsignedAndWrap)
{
    vora_atomic_int a;
    _vora_sys_atomic_initialize(&a, 0);
    EXPECT_EQ(4294967295u, _vora_sys_atomic_dec_and_return(&a));
    EXPECT_EQ(0u, _vora_sys_atomic_inc_and_return(&a));
    _vora_sys_atomic_inc(&a);
    _vora_sys_atomic_inc(&a);
    _vora_sys_atomic_dec(&a);
    EXPECT_EQ(1u, _vora_sys_atomic_get(&a));
    _vora_sys_atomic_set(&a, 0xFFFFFFFFu);
    EXPECT_EQ(0xFFFFFFFFu, _vora_sys_atomic_get(&a));
    EXPECT_EQ(0u, _vora_sys_atomic_inc_and_return(&a));
}
