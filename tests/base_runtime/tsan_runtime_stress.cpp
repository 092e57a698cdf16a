// Threaded stress of atomics, locks and wait handles, run under
// ThreadSanitizer: counters guarded by each lock kind must come out exact and
// the checker must see every hand-over as ordered.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/vora_runtime.h"

namespace {

// Runs short multi-threaded scenarios against the runtime's atomics, mutexes, locks, spinlocks,
// wait handles and thread keys. Tests either hand a lambda to run_threads, which starts a fixed
// group and joins it, or pair the main thread with threads of their own. The data they share is
// mostly plain variables ordered by nothing but the primitive under test, so a primitive that
// fails to order threads shows up as a wrong value or a reported race.
constexpr int kThreads = 4;
constexpr int kRounds = 5000;

// Each thread gets its own copy of body, so results have to leave through reference captures.
// Because every thread is joined before the return, callers can then read plain variables without
// a lock.
template <typename Body> void run_threads(Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (std::thread &t : threads) t.join();
}

} // namespace

TEST(RuntimeStress, AtomicIncrementsAndDecrementsBalance)
{
    vora_atomic_int counter;
    // Each thread finishes its 5000 increments before its first decrement, so the value never
    // drops below 7 and peaks at no more than 20007.
    _vora_sys_atomic_initialize(&counter, 7);
    run_threads([&](int) {
        for (int i = 0; i < kRounds; ++i) _vora_sys_atomic_inc(&counter);
        for (int i = 0; i < kRounds; ++i) _vora_sys_atomic_dec_and_return(&counter);
    });
    EXPECT_EQ(7u, _vora_sys_atomic_get(&counter));
}

// The thread that drops the last reference sees every write made before the
// other threads' decrements.
TEST(RuntimeStress, LastDecrementSeesEarlierWrites)
{
    for (int round = 0; round < 200; ++round) {
        struct Shared {
            vora_atomic_int refs;
            int slots[kThreads];
        } shared;
        _vora_sys_atomic_initialize(&shared.refs, kThreads);
        // Stays at -1 if no thread sees the count reach zero. Otherwise the last thread adds up 1
        // + 2 + 3 + 4 = 10.
        int sum = -1;
        run_threads([&](int t) {
            shared.slots[t] = t + 1;
            if (0 == _vora_sys_atomic_dec_and_return(&shared.refs)) {
                int s = 0;
                for (int v : shared.slots) s += v;
                sum = s;
            }
        });
        ASSERT_EQ(kThreads * (kThreads + 1) / 2, sum);
    }
}

TEST(RuntimeStress, EveryLockKindSerialisesItsCounter)
{
    vora_mutex_handle mutex = _vora_sys_mutex_create();
    vora_lock_handle lock = _vora_sys_lock_create();
    vora_spinlock_handle spin = _vora_sys_spinlock_create();
    vora_mutex_handle stat = _vora_sys_mutex_static(VORA_STATIC_MUTEX_USER);
    ASSERT_TRUE(mutex && lock && spin && stat);
    long by_mutex = 0, by_lock = 0, by_spin = 0, by_static = 0, by_try = 0;

    run_threads([&](int) {
        // With 1000 passes on each of 4 threads, every counter must end at 4000; one lost update
        // makes it smaller.
        for (int i = 0; i < kRounds / 5; ++i) {
            _vora_sys_mutex_lock(mutex);
            ++by_mutex;
            _vora_sys_mutex_unlock(mutex);

            _vora_sys_lock_lock(lock);
            ++by_lock;
            _vora_sys_lock_unlock(lock);

            _vora_sys_spinlock_lock(spin);
            ++by_spin;
            _vora_sys_spinlock_unlock(spin);

            _vora_sys_mutex_lock(stat);
            ++by_static;
            _vora_sys_mutex_unlock(stat);

            // A timed attempt may give up under contention, so it is repeated until the lock is
            // really held. Leaving the loop without it would break both the count and the unlock
            // below.
            while (VORA_ERR_NO_ERROR != _vora_sys_lock_timed_lock(lock, 100)) {
            }
            ++by_try;
            _vora_sys_lock_unlock(lock);
        }
    });
    const long expected = kThreads * (kRounds / 5);
    EXPECT_EQ(expected, by_mutex);
    EXPECT_EQ(expected, by_lock);
    EXPECT_EQ(expected, by_spin);
    EXPECT_EQ(expected, by_static);
    EXPECT_EQ(expected, by_try);
    _vora_sys_mutex_destroy(mutex);
    _vora_sys_lock_destroy(lock);
    _vora_sys_spinlock_destroy(spin);
}

// Two locks used as tokens: each is taken on one thread and released on the
// other, and the data written under one token is seen under the other.
TEST(RuntimeStress, CrossThreadLockHandOver)
{
    vora_lock_handle empty = _vora_sys_lock_create();
    vora_lock_handle full = _vora_sys_lock_create();
    ASSERT_TRUE(empty && full);
    // Taking full before the threads start makes the consumer block until the producer has written
    // item 1. Since empty starts free, the producer goes first.
    _vora_sys_lock_lock(full);
    constexpr int kItems = 2000;
    int payload = 0;
    int mismatches = 0;
    std::thread producer([&] {
        for (int i = 1; i <= kItems; ++i) {
            _vora_sys_lock_lock(empty);
            payload = i;
            _vora_sys_lock_unlock(full);
        }
    });
    std::thread consumer([&] {
        for (int i = 1; i <= kItems; ++i) {
            _vora_sys_lock_lock(full);
            if (payload != i) ++mismatches;
            _vora_sys_lock_unlock(empty);
        }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(0, mismatches);
    // The consumer's last pass leaves full locked and empty released, so full is released here
    // before both are destroyed.
    _vora_sys_lock_unlock(full);
    _vora_sys_lock_destroy(empty);
    _vora_sys_lock_destroy(full);
}

TEST(RuntimeStress, WaitHandlesAcrossThreads)
{
    for (int round = 0; round < 300; ++round) {
        vora_base_wait_handle h = _vora_base_arch_sys_wait_handle_create();
        ASSERT_NE(nullptr, h);
        int result = 0;
        std::thread trigger([&] {
            result = round;
            _vora_base_arch_sys_wait_handle_trigger(h);
        });
        // Odd rounds block without a limit; even rounds wait in slices on the same handle, which
        // stays usable after a timeout.
        if (round % 2)
            _vora_base_arch_sys_wait_handle_wait(h);
        else
            while (VORA_ERR_TIMEOUT == _vora_base_arch_sys_wait_handle_timed_wait(h, 50)) {
            }
        // Checked before the join on purpose: only the trigger and wait order this read after the
        // write to result.
        EXPECT_EQ(round, result);
        trigger.join();
    }
}

/* A waiter that times out and gives up races the trigger: whichever drops its reference last frees
 * the handle, once. */
TEST(RuntimeStress, AbandonRacesTrigger)
{
    for (int round = 0; round < 300; ++round) {
        vora_base_wait_handle h = _vora_base_arch_sys_wait_handle_create();
        ASSERT_NE(nullptr, h);
        std::thread trigger([h, round] {
            // Zero to six yields here against timeouts of 0 to 2 below give 21 combinations, so
            // 300 rounds meet each at least 14 times.
            for (int i = 0; i < round % 7; ++i) std::this_thread::yield();
            _vora_base_arch_sys_wait_handle_trigger(h);
        });
        if (VORA_ERR_TIMEOUT == _vora_base_arch_sys_wait_handle_timed_wait(h, (u64)(round % 3))) {
            _vora_base_arch_sys_wait_handle_abandon(h);
        }
        trigger.join();
    }
}

TEST(RuntimeStress, AutoInitRaceCreatesOneLock)
{
    for (int round = 0; round < 50; ++round) {
        // Starts null in every round, so all four threads race to create the mutex afresh.
        volatile vora_mutex_handle shared = nullptr;
        vora_mutex_handle seen[kThreads] = {};
        run_threads([&](int t) {
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_sys_mutex_auto_init(&shared));
            seen[t] = shared;
            _vora_sys_mutex_lock(seen[t]);
            _vora_sys_mutex_unlock(seen[t]);
        });
        for (vora_mutex_handle m : seen) EXPECT_EQ(seen[0], m);
        // All entries should name the same mutex, so it is destroyed once.
        _vora_sys_mutex_destroy(seen[0]);
    }
}

TEST(RuntimeStress, ThreadKeysFromManyThreads)
{
    run_threads([](int t) {
        // Each thread stores the address of its own element, so a slot shared between threads
        // would hand back another thread's address.
        static int values[kThreads];
        for (int i = 0; i < 100; ++i) {
            // A failed ASSERT returns from the lambda only: that thread stops while the others
            // carry on.
            ASSERT_EQ(VORA_ERR_NO_ERROR,
                      _vora_sys_thread_key_set_data(VORA_THREAD_KEY_GLES_CONTEXT, &values[t], nullptr));
            ASSERT_EQ(&values[t], _vora_sys_thread_key_get_data(VORA_THREAD_KEY_GLES_CONTEXT));
        }
    });
}
