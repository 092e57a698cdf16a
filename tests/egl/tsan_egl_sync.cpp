// Reusable syncs under contention: waiters with and without time-outs against a thread that
// signals and unsignals, and destruction while waiters are still arriving; fences destroyed while
// their work completes on another thread.
#include <atomic>
#include <thread>
#include <vector>

#include "egl/egl_common.h"
#include "egl/egl_sync.h"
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

} // namespace
