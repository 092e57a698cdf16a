// Threads and thread keys of the OS layer.
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>

#include "base/os/linux/vora_osu.h"
#include "base/vora_debug.h"

namespace {

// Starts and joins POSIX threads through heap-allocated handles, and maps a fixed range of key
// numbers onto POSIX thread keys that are created on first use. Setting a value creates the key if
// needed, while reading one never does. The creation flags are shared by all threads: they are set
// under a mutex and read without it, and they never go back to false.
constexpr int kThreadKeyCount = _VORA_OSU_THREAD_KEY_MAX;

pthread_key_t thread_keys[kThreadKeyCount];
std::atomic<bool> thread_key_created[kThreadKeyCount];
pthread_mutex_t thread_key_mutex = PTHREAD_MUTEX_INITIALIZER;

void check_key(_vora_osu_thread_key_t key)
{
    VORA_DEBUG_ASSERT((int)key >= 0 && (int)key < kThreadKeyCount,
                      ("(int)key out of range (%2.2f)", (double)(int)key));
}

// Creates the POSIX key once per process; the destructor of the first call
// is the one that stays.
_vora_osu_errcode_t _vora_thread_key_create(_vora_osu_thread_key_t key, void (*destructor)(void *))
{
    _vora_osu_errcode_t result = _VORA_OSU_ERR_OK;
    const int locked = pthread_mutex_lock(&thread_key_mutex);
    VORA_DEBUG_ASSERT(0 == locked, ("failed to lock critical section\n"));
    // Relaxed order is enough here because the mutex already orders the creators. The release
    // store below publishes the key written to thread_keys, and pairs with the acquire loads of
    // the callers that skip the mutex.
    if (!thread_key_created[key].load(std::memory_order_relaxed)) {
        if (0 != pthread_key_create(&thread_keys[key], destructor)) {
            VORA_DEBUG_ERROR(("Failed to create thread key %d", (int)key));
            result = _VORA_OSU_ERR_FAULT;
        } else {
            thread_key_created[key].store(true, std::memory_order_release);
        }
    }
    const int unlocked = pthread_mutex_unlock(&thread_key_mutex);
    VORA_DEBUG_ASSERT(0 == unlocked, ("failed to unlock critical section\n"));
    return result;
}

} // namespace

VORA_C_BEGIN

_vora_osu_errcode_t _vora_osu_create_thread(_vora_osu_thread_t **thread, _vora_osu_threadproc_t threadproc,
                                            void *start_param)
{
    VORA_DEBUG_ASSERT_POINTER(thread);
    VORA_DEBUG_ASSERT_POINTER(threadproc);

    // The handle is owned by the caller until a successful _vora_osu_wait_for_thread frees it. The
    // new thread may run before *thread is written, so threadproc must not count on finding its
    // handle there.
    _vora_osu_thread_t *handle = static_cast<_vora_osu_thread_t *>(malloc(sizeof(_vora_osu_thread_t)));
    if (nullptr == handle) return _VORA_OSU_ERR_FAULT;
    if (0 != pthread_create(handle, nullptr, threadproc, start_param)) {
        free(handle);
        return _VORA_OSU_ERR_FAULT;
    }
    *thread = handle;
    return _VORA_OSU_ERR_OK;
}

_vora_osu_errcode_t _vora_osu_wait_for_thread(_vora_osu_thread_t *thread, u32 *exitcode)
{
    VORA_DEBUG_ASSERT_POINTER(thread);
    void *ret = nullptr;
    // A failed join leaves the handle allocated and exitcode untouched. After a successful one the
    // handle is gone and must not be waited on again.
    if (0 != pthread_join(*thread, &ret)) return _VORA_OSU_ERR_FAULT;
    free(thread);
    if (nullptr != exitcode) *exitcode = (u32)(uintptr_t)ret;
    return _VORA_OSU_ERR_OK;
}

_vora_osu_errcode_t _vora_osu_thread_set_idle_scheduling_policy(void)
{
    struct sched_param param;
    // SCHED_IDLE accepts only priority 0. On Linux the pid 0 passed below means the calling
    // thread, so other threads keep their policy.
    param.sched_priority = 0;
    return (0 == sched_setscheduler(0, SCHED_IDLE, &param)) ? _VORA_OSU_ERR_OK : _VORA_OSU_ERR_FAULT;
}

u32 _vora_osu_thread_get_current(void)
{
    return (u32)(uintptr_t)pthread_self();
}

_vora_osu_errcode_t _vora_osu_thread_key_set_data(_vora_osu_thread_key_t key, void *value,
                                                  void (*destructor)(void *))
{
    check_key(key);
    // The flag spares later calls the mutex. Threads that race past it are sorted out by the
    // second check in _vora_thread_key_create.
    if (!thread_key_created[key].load(std::memory_order_acquire)) {
        if (_VORA_OSU_ERR_OK != _vora_thread_key_create(key, destructor)) return _VORA_OSU_ERR_FAULT;
    }
    int err = pthread_setspecific(thread_keys[key], value);
    VORA_DEBUG_ASSERT(0 == err, ("pthread_setspecific failed with %d\n", err));
    return _VORA_OSU_ERR_OK;
}

void *_vora_osu_thread_key_get_data(_vora_osu_thread_key_t key)
{
    check_key(key);
    // A key not yet created has no valid POSIX key to read, so it gives null, the same answer as a
    // created key for which this thread has set no value.
    if (!thread_key_created[key].load(std::memory_order_acquire)) return nullptr;
    return pthread_getspecific(thread_keys[key]);
}

VORA_C_END
