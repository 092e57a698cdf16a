// State that some EGL calls read without the lock its writers hold: the base context, which the
// thread-state lookup of every entry point reads before taking any lock while a display open or
// close stores it, and a lockable surface's lock flag and swap behaviour, which eglSurfaceAttrib
// reads and writes under the surface's own mutex while locking, unlocking, queries and swaps run
// under the main or sync lock.
#include <atomic>
#include <thread>

#include "base/vora_base_context.h"
#include "egl/egl_main.h"
#include "egl_window_fixture.h"

namespace {

using egl_test::config_by_id;
using egl_test::open_fake_display;
using egl_test::run_in_child;

TEST(EglUnlockedReadsTsan, ThreadStateLookupWhileDisplaysOpenAndClose)
{
    run_in_child([] {
        vora_base_ctx_handle base = _vora_base_context_create();
        ASSERT_NE(nullptr, base);
        __egl_test_set_base_ctx(base);
        EGLDisplay dpy = open_fake_display(32, 16, 32);
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done.load()) EXPECT_EQ(EGL_SUCCESS, eglGetError());
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        });
        for (int round = 0; round < 100; ++round) {
            EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
            EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        }
        done.store(true);
        reader.join();
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        __egl_test_set_base_ctx(nullptr);
        _vora_base_context_destroy(base);
    });
}

TEST(EglUnlockedReadsTsan, SurfaceAttribWhileLockedUnlockedAndQueried)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(32, 16, 32);
        fbdev_window native{8, 8};
        EGLSurface surface = eglCreateWindowSurface(dpy, config_by_id(dpy, 28), &native, nullptr);
        ASSERT_NE(EGL_NO_SURFACE, surface);
        std::atomic<bool> done{false};
        std::thread attrib([&] {
            for (int i = 0; !done.load(); ++i) {
                const EGLint value = 0 == i % 2 ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED;
                /* Refused only while the surface is locked. */
                if (EGL_TRUE != eglSurfaceAttrib(dpy, surface, EGL_SWAP_BEHAVIOR, value)) {
                    EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());
                }
            }
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        });
        for (int round = 0; round < 200; ++round) {
            EGLint value = 0;
            EXPECT_EQ(EGL_TRUE, eglQuerySurface(dpy, surface, EGL_SWAP_BEHAVIOR, &value));
            EXPECT_TRUE(EGL_BUFFER_PRESERVED == value || EGL_BUFFER_DESTROYED == value) << value;
            EXPECT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));
            EXPECT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
            EXPECT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));
        }
        done.store(true);
        attrib.join();
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, surface));
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
    });
}

} // namespace
