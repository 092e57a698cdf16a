// Reusable sync objects: creation, attributes, signalling, waits with and without time-outs, waits
// released by other threads and destruction while a thread waits; the fence record's mutex outliving
// a waiter, and a fence destroyed while a waiter is about to flush its chain.
#include <chrono>
#include <thread>

#include "egl/egl_handle.h"
#include "egl/egl_main.h"
#include "egl/egl_sync.h"
#include "egl_gpu_window_fixture.h"
#include "egl_test_support.h"

namespace {

using egl_test::memory_display;
using egl_test::run_in_child;

EGLint attrib(EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute)
{
    EGLint value = -1;
    if (EGL_TRUE != eglGetSyncAttribKHR(dpy, sync, attribute, &value)) return -1;
    return value;
}

/* Blocks until some thread is waiting on the sync (holds a waiter's reference). */
void wait_for_waiter(EGLDisplay dpy, EGLSyncKHR handle)
{
    egl_sync *sync = __egl_get_sync_ptr(handle, dpy);
    ASSERT_NE(nullptr, sync);
    while (_vora_sys_atomic_get(&sync->references) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(EglSync, ReusableSyncSignalsAndTimesOut)
{
    run_in_child([] {
        EGLDisplay dpy = memory_display();
        EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, nullptr);
        EXPECT_EQ(reinterpret_cast<EGLSyncKHR>(0x30000001u), sync);
        EXPECT_EQ(0x30FA, attrib(dpy, sync, EGL_SYNC_TYPE_KHR));
        EXPECT_EQ(0x30F3, attrib(dpy, sync, EGL_SYNC_STATUS_KHR));
        EXPECT_EQ(-1, attrib(dpy, sync, EGL_SYNC_CONDITION_KHR));
        EXPECT_EQ(EGL_BAD_ATTRIBUTE, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglGetSyncAttribKHR(dpy, sync, EGL_SYNC_TYPE_KHR, nullptr));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());

        EXPECT_EQ(0x30F5, eglClientWaitSyncKHR(dpy, sync, 0, 0));
        /* Flags are checked only for a wait that may block. */
        EXPECT_EQ(0x30F5, eglClientWaitSyncKHR(dpy, sync, 2, 0));
        EXPECT_EQ(EGL_FALSE, eglClientWaitSyncKHR(dpy, sync, 2, 1000));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        EXPECT_EQ(0x30F5, eglClientWaitSyncKHR(dpy, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, 999));

        EXPECT_EQ(EGL_TRUE, eglSignalSyncKHR(dpy, sync, EGL_SIGNALED_KHR));
        EXPECT_EQ(EGL_TRUE, eglSignalSyncKHR(dpy, sync, EGL_SIGNALED_KHR));
        EXPECT_EQ(0x30F2, attrib(dpy, sync, EGL_SYNC_STATUS_KHR));
        for (EGLTimeKHR timeout : {EGLTimeKHR{0}, EGLTimeKHR{1000000}, EGLTimeKHR{EGL_FOREVER_KHR}})
            EXPECT_EQ(0x30F6, eglClientWaitSyncKHR(dpy, sync, 2, timeout));

        EXPECT_EQ(EGL_TRUE, eglSignalSyncKHR(dpy, sync, EGL_UNSIGNALED_KHR));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0x30F5, eglClientWaitSyncKHR(dpy, sync, 0, 5000000));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));

        EXPECT_EQ(EGL_FALSE, eglSignalSyncKHR(dpy, sync, EGL_SYNC_FENCE_KHR));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        EXPECT_EQ(EGL_TRUE, eglDestroySyncKHR(dpy, sync));
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglSignalSyncKHR(dpy, sync, EGL_SIGNALED_KHR));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglClientWaitSyncKHR(dpy, sync, 0, 0));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglDestroySyncKHR(dpy, sync));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
    });
}

TEST(EglSync, CreationErrors)
{
    run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EXPECT_EQ(EGL_NO_SYNC_KHR, eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, nullptr));
        EXPECT_EQ(EGL_NOT_INITIALIZED, eglGetError());
        EXPECT_EQ(EGL_NO_SYNC_KHR, eglCreateSyncKHR(reinterpret_cast<EGLDisplay>(7), EGL_SYNC_REUSABLE_KHR, nullptr));
        EXPECT_EQ(EGL_BAD_DISPLAY, eglGetError());

        dpy = memory_display();
        const EGLint non_empty[] = {EGL_SYNC_STATUS_KHR, EGL_SIGNALED_KHR, EGL_NONE};
        const EGLint empty[] = {EGL_NONE};
        EXPECT_EQ(EGL_NO_SYNC_KHR, eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, non_empty));
        EXPECT_EQ(EGL_BAD_ATTRIBUTE, eglGetError());
        EXPECT_EQ(EGL_NO_SYNC_KHR, eglCreateSyncKHR(dpy, 0, nullptr));
        EXPECT_EQ(EGL_BAD_ATTRIBUTE, eglGetError());
        /* A fence needs a current display and draw surface. */
        EXPECT_EQ(EGL_NO_SYNC_KHR, eglCreateSyncKHR(dpy, EGL_SYNC_FENCE_KHR, nullptr));
        EXPECT_EQ(EGL_BAD_MATCH, eglGetError());
        EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, empty);
        EXPECT_NE(EGL_NO_SYNC_KHR, sync);
        EXPECT_EQ(EGL_FALSE, eglSignalSyncKHR(dpy, reinterpret_cast<EGLSyncKHR>(0x30000055u), EGL_SIGNALED_KHR));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        /* Terminating the display destroys the sync and forgets its handle. */
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        EXPECT_EQ(EGL_FALSE, eglSignalSyncKHR(dpy, sync, EGL_SIGNALED_KHR));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
    });
}

TEST(EglSync, ForeverWaitIsReleasedByAnotherThread)
{
    run_in_child([] {
        EGLDisplay dpy = memory_display();
        EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, nullptr);
        EGLint result = 0;
        std::thread waiter([&] { result = eglClientWaitSyncKHR(dpy, sync, 0, EGL_FOREVER_KHR); });
        wait_for_waiter(dpy, sync);
        EXPECT_EQ(EGL_TRUE, eglSignalSyncKHR(dpy, sync, EGL_SIGNALED_KHR));
        waiter.join();
        EXPECT_EQ(0x30F6, result);
        EXPECT_EQ(EGL_TRUE, eglDestroySyncKHR(dpy, sync));
    });
}

/* Destroying a sync wakes its waiters, and the record is freed only after they have let go of it
 * (a use after free here is caught under AddressSanitizer). */
TEST(EglSync, DestroyWakesTheWaiter)
{
    run_in_child([] {
        EGLDisplay dpy = memory_display();
        EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, nullptr);
        EGLint results[2] = {};
        std::thread waiters[2];
        for (int i = 0; i < 2; ++i) {
            waiters[i] = std::thread([&, i] {
                results[i] = eglClientWaitSyncKHR(dpy, sync, 0, 0 == i ? EGL_FOREVER_KHR : 10000000000ull);
            });
        }
        egl_sync *record = __egl_get_sync_ptr(sync, dpy);
        while (_vora_sys_atomic_get(&record->references) < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(EGL_TRUE, eglDestroySyncKHR(dpy, sync));
        for (auto &w : waiters) w.join();
        EXPECT_EQ(0x30F6, results[0]);
        EXPECT_EQ(0x30F6, results[1]);
        EXPECT_EQ(EGL_FALSE, eglClientWaitSyncKHR(dpy, sync, 0, 0));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
    });
}

/* A fence's mutex stays usable for a waiter that still holds a reference while the fence is
 * destroyed: it goes with the last reference. */
TEST(EglSync, FenceMutexOutlivesTheWaiter)
{
    run_in_child([] {
        egl_sync *sync = _egl_create_sync();
        ASSERT_NE(nullptr, sync);
        sync->type = EGL_SYNC_FENCE_KHR;
        sync->condition = EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR;
        sync->fence_mutex = _vora_sys_mutex_create();
        __egl_sync_fence_cb(nullptr, sync); /* the fence's work completed */
        EXPECT_EQ((EGLenum)EGL_SIGNALED_KHR, sync->status);

        _egl_addref_sync(sync); /* a waiter between dropping the sync lock and taking the mutex */
        std::thread destroyer([sync] { _egl_destroy_sync(sync); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        _vora_sys_mutex_lock(sync->fence_mutex);
        _vora_sys_mutex_unlock(sync->fence_mutex);
        _vora_sys_lock_lock(sync->lock);
        _vora_sys_lock_unlock(sync->lock);
        _egl_deref_sync(sync);
        destroyer.join();
    });
}

/* eglDestroySyncKHR flushes a fence that is still in its chain and whose work is done, so the fence
 * completes at once, under the sync lock, while another thread waits on it and waits for that lock
 * to flush the same chain: the completion leaves the record to the waiter's reference instead of
 * waiting for the waiter. */
TEST(EglSync, FenceDestroyedWhileAWaiterFlushesItsChain)
{
    run_in_child([] {
        egl_gpu_test::gpu_display display(64, 64, 128, 32, true);
        EGLDisplay dpy = display.dpy;
        egl_sync *sync = _egl_create_sync();
        ASSERT_NE(nullptr, sync);
        sync->type = EGL_SYNC_FENCE_KHR;
        sync->condition = EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR;
        sync->fence_mutex = _vora_sys_mutex_create();
        sync->dpy = dpy;
        egl_sync_node *node = static_cast<egl_sync_node *>(_vora_sys_calloc(1, sizeof(egl_sync_node)));
        ASSERT_NE(nullptr, node);
        node->sync = sync;
        node->sync_handle = _vora_sync_handle_new(__egl_get_main_context()->base_ctx);
        ASSERT_NE(nullptr, node->sync_handle);
        sync->fence_chain = node;
        EGLSyncKHR handle = __egl_add_sync_handle(sync, dpy);
        ASSERT_NE(EGL_NO_SYNC_KHR, handle);

        /* The waiter stops with its reference taken, before it looks at the chain. */
        _vora_sys_mutex_lock(sync->fence_mutex);
        EGLint result = 0;
        std::thread waiter([&] {
            result = eglClientWaitSyncKHR(dpy, handle, 0, EGL_FOREVER_KHR);
            (void)eglReleaseThread();
        });
        wait_for_waiter(dpy, handle);
        __egl_sync_mutex_lock();
        _vora_sys_mutex_unlock(sync->fence_mutex);
        /* Lets the waiter find the chain and block on the sync lock. */
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)__egl_remove_sync_handle(sync, dpy);
        _egl_destroy_sync(sync);
        __egl_sync_mutex_unlock();
        waiter.join();
        EXPECT_EQ(0x30F6, result);
    });
}

} // namespace
