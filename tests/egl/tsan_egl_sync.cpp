// Reusable syncs under contention: waiters with and without time-outs against a thread that
// signals and unsignals, and destruction while waiters are still arriving; fences destroyed while
// their work completes on another thread; a fence's chain flushed by a waiter on a later fence
// while a waiter on the earlier one is about to look at its chain.
#include <atomic>
#include <thread>
#include <vector>

#include "egl/egl_common.h"
#include "egl/egl_sync.h"
#include "egl_gpu_window_fixture.h"
#include "egl_test_support.h"

namespace {

TEST(EglSyncTsan, WaitersAgainstSignalUnsignalAndDestroy)
{
    egl_test::run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        for (int round = 0; round < 6; ++round) {
            EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, nullptr);
            ASSERT_NE(EGL_NO_SYNC_KHR, sync);
            std::atomic<bool> gone{false};
            std::vector<std::thread> waiters;
            for (int i = 0; i < 3; ++i) {
                waiters.emplace_back([&, i] {
                    const EGLTimeKHR timeouts[] = {0, 200000, 1000000};
                    for (int n = 0; !gone.load(); ++n) {
                        EGLTimeKHR timeout = timeouts[(n + i) % 3];
                        EGLint result = eglClientWaitSyncKHR(dpy, sync, 0, timeout);
                        if (EGL_FALSE == result) {
                            EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
                            break;
                        }
                        EXPECT_TRUE(0x30F5 == result || 0x30F6 == result) << result;
                    }
                    (void)eglReleaseThread();
                });
            }
            std::thread signaller([&] {
                for (int n = 0; n < 200; ++n)
                    EXPECT_EQ(EGL_TRUE,
                              eglSignalSyncKHR(dpy, sync, 0 == n % 2 ? EGL_SIGNALED_KHR : EGL_UNSIGNALED_KHR));
                (void)eglReleaseThread();
            });
            signaller.join();
            EXPECT_EQ(EGL_TRUE, eglDestroySyncKHR(dpy, sync));
            gone.store(true);
            for (auto &w : waiters) w.join();
        }
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
    });
}

TEST(EglSyncTsan, ForeverWaitersReleasedByDestroy)
{
    egl_test::run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        for (int round = 0; round < 20; ++round) {
            EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, nullptr);
            std::vector<std::thread> waiters;
            for (int i = 0; i < 3; ++i) {
                waiters.emplace_back([&] {
                    EGLint result = eglClientWaitSyncKHR(dpy, sync, 0, EGL_FOREVER_KHR);
                    EXPECT_TRUE(0x30F6 == result || EGL_FALSE == result) << result;
                    (void)eglReleaseThread();
                });
            }
            if (0 == round % 2) std::this_thread::yield();
            EXPECT_EQ(EGL_TRUE, eglDestroySyncKHR(dpy, sync));
            for (auto &w : waiters) w.join();
        }
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
    });
}

/* A fence's work completes on the notification thread while the application destroys the fence:
 * exactly one of the two disposes of the record, whichever comes second, and neither touches it
 * afterwards (the sanitizers report a use after free, a double free or a leak). */
TEST(EglSyncTsan, FenceDestroyedWhileItsWorkCompletes)
{
    egl_test::run_in_child([] {
        for (int round = 0; round < 300; ++round) {
            egl_sync *sync = _egl_create_sync();
            ASSERT_NE(nullptr, sync);
            sync->type = EGL_SYNC_FENCE_KHR;
            sync->condition = EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR;
            sync->fence_mutex = _vora_sys_mutex_create();
            ASSERT_NE(nullptr, sync->fence_mutex);
            std::atomic<int> ready{0};
            auto start_together = [&ready] {
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
            };
            std::thread completion([&] {
                start_together();
                __egl_sync_fence_cb(nullptr, sync);
            });
            start_together();
            _egl_destroy_sync(sync);
            completion.join();
        }
    });
}

/* Two fences of one thread, the later one's node the child of the earlier one's. A waiter on the
 * later fence flushes both nodes (the earlier one as its parent) and so clears the earlier fence's
 * chain, under the sync lock only, while a waiter on the earlier fence, stopped at its fence mutex,
 * then looks at that chain. */
TEST(EglSyncTsan, WaiterOnAnEarlierFenceAfterALaterOnesWaiterFlushedItsChain)
{
    egl_test::run_in_child([] {
        egl_gpu_test::gpu_display display(64, 64, 128, 32, true);
        const EGLDisplay dpy = display.dpy;
        egl_sync *fences[2] = {};
        egl_sync_node *nodes[2] = {};
        EGLSyncKHR handles[2] = {};
        for (int i = 0; i < 2; ++i) {
            fences[i] = _egl_create_sync();
            ASSERT_NE(nullptr, fences[i]);
            fences[i]->type = EGL_SYNC_FENCE_KHR;
            fences[i]->condition = EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR;
            fences[i]->fence_mutex = _vora_sys_mutex_create();
            fences[i]->dpy = dpy;
            nodes[i] = static_cast<egl_sync_node *>(_vora_sys_calloc(1, sizeof(egl_sync_node)));
            ASSERT_NE(nullptr, nodes[i]);
            nodes[i]->sync = fences[i];
            nodes[i]->sync_handle = _vora_sync_handle_new(__egl_get_main_context()->base_ctx);
            ASSERT_NE(nullptr, nodes[i]->sync_handle);
            fences[i]->fence_chain = nodes[i];
            handles[i] = __egl_add_sync_handle(fences[i], dpy);
            ASSERT_NE(EGL_NO_SYNC_KHR, handles[i]);
        }
        nodes[0]->child = nodes[1];
        nodes[1]->parent = nodes[0];
        _vora_sync_handle_add_to_sync_handle(nodes[1]->sync_handle, nodes[0]->sync_handle);

        /* The earlier fence's waiter stops with its reference taken, before it looks at the chain. */
        _vora_sys_mutex_lock(fences[0]->fence_mutex);
        EGLint results[2] = {};
        std::thread earlier([&] {
            results[0] = eglClientWaitSyncKHR(dpy, handles[0], 0, EGL_FOREVER_KHR);
            (void)eglReleaseThread();
        });
        while (_vora_sys_atomic_get(&fences[0]->references) < 2) std::this_thread::yield();
        /* The later fence's waiter flushes both nodes. It tells of its return with a relaxed store,
         * which orders nothing, so the earlier waiter learns nothing of the flush from this thread. */
        std::atomic<bool> later_done{false};
        std::thread later([&] {
            results[1] = eglClientWaitSyncKHR(dpy, handles[1], 0, EGL_FOREVER_KHR);
            later_done.store(true, std::memory_order_relaxed);
            (void)eglReleaseThread();
        });
        while (!later_done.load(std::memory_order_relaxed)) std::this_thread::yield();
        _vora_sys_mutex_unlock(fences[0]->fence_mutex);
        earlier.join();
        later.join();
        EXPECT_EQ(EGL_CONDITION_SATISFIED_KHR, results[0]);
        EXPECT_EQ(EGL_CONDITION_SATISFIED_KHR, results[1]);
        for (EGLSyncKHR handle : handles) EXPECT_EQ(EGL_TRUE, eglDestroySyncKHR(dpy, handle));
    });
}

} // namespace
