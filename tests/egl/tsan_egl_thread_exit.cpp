// Threads that end, and processes that exit, while other threads are inside EGL: a thread that ends
// with a context current releases its bindings under the locks the other threads' calls hold, and
// the unload clean-up leaves in place what a running call may still use.
#include <unistd.h>

#include <atomic>
#include <thread>

#include "egl/egl_display.h"
#include "egl/egl_sync.h"
#include "egl_made_context.h"
#include "egl_window_fixture.h"

namespace {

using egl_test::bind_gles_on_this_thread;
using egl_test::config_by_id;
using egl_test::fill16;
using egl_test::made_context;
using egl_test::open_fake_display;
using egl_test::pixel_at;
using egl_test::run_in_child;

u32 flags_of(EGLDisplay dpy) { return __egl_display_flags(__egl_get_display_ptr(dpy)); }

/* Ends the scenario's process if it hangs, so that the test fails instead. */
void hang_guard() { alarm(120); }

enum class ending { surface_destroyed, display_terminated };

/* A thread makes a context current on a window surface, the surface is destroyed or the display
 * terminated, and the thread ends without releasing it: its thread-key destructor frees the surface
 * (and, on the terminating display, the display's lists and back-end record) while another thread
 * keeps swapping and querying on the display. */
TEST(EglThreadExitTsan, EndingThreadReleasesItsBindingsUnderTheLocks)
{
    run_in_child([] {
        hang_guard();
        EGLDisplay dpy = open_fake_display(32, 16, 32);
        EGLConfig config = config_by_id(dpy, 28);
        for (ending how : {ending::surface_destroyed, ending::display_terminated}) {
            for (int round = 0; round < 12; ++round) {
                SCOPED_TRACE(round);
                if (0 == (flags_of(dpy) & EGL_DISPLAY_INITIALIZED)) {
                    ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
                    config = config_by_id(dpy, 28);
                }
                fbdev_window native{8, 8};
                EGLSurface surface = eglCreateWindowSurface(dpy, config, &native, nullptr);
                ASSERT_NE(EGL_NO_SURFACE, surface);

                std::atomic<int> phase{0};
                std::thread binder([&] {
                    bind_gles_on_this_thread();
                    EGLContext ctx = made_context(dpy, config);
                    EXPECT_EQ(EGL_TRUE, eglMakeCurrent(dpy, surface, surface, ctx));
                    phase.store(1);
                    while (2 != phase.load()) std::this_thread::yield();
                    /* Ends with the context and surface current. */
                });
                while (1 != phase.load()) std::this_thread::yield();
                if (ending::surface_destroyed == how) {
                    ASSERT_EQ(EGL_TRUE, eglDestroySurface(dpy, surface));
                } else {
                    ASSERT_EQ(EGL_TRUE, eglTerminate(dpy));
                    ASSERT_EQ((u32)(EGL_DISPLAY_INITIALIZED | EGL_DISPLAY_TERMINATING), flags_of(dpy));
                }

                std::atomic<bool> stop{false};
                std::atomic<int> calls{0};
                std::thread caller([&] {
                    EGLint value = 0;
                    while (!stop.load(std::memory_order_relaxed)) {
                        /* Refused (the surface is destroyed or the display terminating), but each
                         * looks the surface up. */
                        EXPECT_EQ(EGL_FALSE, eglSwapBuffers(dpy, surface));
                        EXPECT_EQ(EGL_FALSE, eglQuerySurface(dpy, surface, EGL_WIDTH, &value));
                        (void)eglGetConfigAttrib(dpy, config, EGL_CONFIG_ID, &value);
                        calls.fetch_add(1, std::memory_order_relaxed);
                    }
                    EXPECT_EQ(EGL_TRUE, eglReleaseThread());
                });
                while (calls.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
                phase.store(2);
                binder.join();
                const int after_end = calls.load(std::memory_order_relaxed);
                while (calls.load(std::memory_order_relaxed) < after_end + 2) std::this_thread::yield();
                stop.store(true);
                caller.join();

                /* The ended thread's bindings are gone, and with them what they held. */
                EGLint value = 0;
                if (ending::surface_destroyed == how) {
                    EXPECT_EQ(EGL_FALSE, eglQuerySurface(dpy, surface, EGL_WIDTH, &value));
                    EXPECT_EQ(EGL_BAD_SURFACE, eglGetError());
                } else {
                    EXPECT_EQ(0u, flags_of(dpy));
                    EXPECT_EQ(0u, __egl_get_main_context()->displays_open);
                }
            }
        }
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
    });
}

/* The unload clean-up runs (as it does when main returns) while one thread has a window surface
 * locked and three wait on a sync that nobody signals. The locking thread then writes its pixels,
 * unlocks, swaps and queries as if nothing happened, and the process exits with the waiters still
 * waiting. */
TEST(EglThreadExitTsan, UnloadWhileOtherThreadsAreInsideEglKeepsWhatTheyUse)
{
    run_in_child([] {
        hang_guard();
        /* A single-screen framebuffer: the window draws into a buffer of its own that the swap
         * copies to the display memory. */
        EGLDisplay dpy = open_fake_display(32, 16, 16);
        vora_fbdev_fake *device = vora_fbdev_fake_device();
        EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, nullptr);
        ASSERT_NE(EGL_NO_SYNC_KHR, sync);
        egl_sync *sync_record = __egl_get_sync_ptr(sync, dpy);
        ASSERT_NE(nullptr, sync_record);

        for (int i = 0; i < 3; ++i) {
            std::thread([dpy, sync] { (void)eglClientWaitSyncKHR(dpy, sync, 0, EGL_FOREVER_KHR); }).detach();
        }
        /* Each waiter holds a reference on the sync while it waits. */
        while (_vora_sys_atomic_get(&sync_record->references) < 4) std::this_thread::yield();

        std::atomic<int> phase{0};
        EGLBoolean unlocked = EGL_FALSE;
        EGLBoolean swapped = EGL_FALSE;
        EGLint width = 0;
        std::thread drawer([&] {
            auto window = egl_test::create_window(dpy, 16, 8);
            ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, window.surface, nullptr));
            const EGLint pitch = egl_test::query(dpy, window.surface, EGL_BITMAP_PITCH_KHR);
            unsigned char *pixels = egl_test::bitmap(dpy, window.surface);
            phase.store(1);
            while (2 != phase.load()) std::this_thread::yield();
            fill16(pixels, (size_t)pitch, 16, 8, 0x07E0);
            unlocked = eglUnlockSurfaceKHR(dpy, window.surface);
            swapped = eglSwapBuffers(dpy, window.surface);
            (void)eglQuerySurface(dpy, window.surface, EGL_WIDTH, &width);
            (void)eglDestroySurface(dpy, window.surface);
            (void)eglReleaseThread();
        });
        while (1 != phase.load()) std::this_thread::yield();

        vora_egl_cleanup_internal();
        EXPECT_EQ(1u, __egl_main_initialized());
        phase.store(2);
        drawer.join();
        EXPECT_EQ(EGL_TRUE, unlocked);
        EXPECT_EQ(EGL_TRUE, swapped);
        EXPECT_EQ(16, width);
        EXPECT_EQ(0x07E0, pixel_at(device->memory, 64, 15, 7));
        /* The process exits now, the waiters still inside eglClientWaitSyncKHR. */
    });
}

} // namespace

namespace {

using egl_test::bind_gles_on_this_thread;
using egl_test::config_by_id;
using egl_test::made_context;
using egl_test::open_fake_display;
using egl_test::run_in_child;

/* eglMakeCurrent holds the mutexes of the surfaces it names, not the main lock, and changes the
 * surfaces it makes current and those it stops using, while other threads query and destroy those
 * surfaces under the main and sync locks. */
TEST(EglMakeCurrentTsan, SwitchingSurfacesWhileOtherThreadsQueryAndDestroyThem)
{
    run_in_child([] {
        alarm(120);
        EGLDisplay dpy = open_fake_display(32, 16, 32);
        EGLConfig config = config_by_id(dpy, 28);
        fbdev_window natives[2] = {{8, 8}, {8, 8}};
        for (int round = 0; round < 20; ++round) {
            EGLSurface a = eglCreateWindowSurface(dpy, config, &natives[0], nullptr);
            EGLSurface b = eglCreateWindowSurface(dpy, config, &natives[1], nullptr);
            ASSERT_NE(EGL_NO_SURFACE, a);
            ASSERT_NE(EGL_NO_SURFACE, b);
            std::atomic<bool> done{false};
            std::thread binder([&] {
                bind_gles_on_this_thread();
                EGLContext ctx = made_context(dpy, config);
                for (int i = 0; i < 50; ++i) {
                    (void)eglMakeCurrent(dpy, a, a, ctx);
                    (void)eglMakeCurrent(dpy, b, b, ctx);
                }
                done.store(true);
                EXPECT_EQ(EGL_TRUE, eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
                EXPECT_EQ(EGL_TRUE, eglDestroyContext(dpy, ctx));
                EXPECT_EQ(EGL_TRUE, eglReleaseThread());
            });
            std::thread querier([&] {
                EGLint value = 0;
                while (!done.load()) {
                    (void)eglQuerySurface(dpy, a, EGL_WIDTH, &value);
                    (void)eglQuerySurface(dpy, b, EGL_WIDTH, &value);
                }
                /* Destroyed while the binder may still have it current. */
                EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, a));
                EXPECT_EQ(EGL_TRUE, eglReleaseThread());
            });
            binder.join();
            querier.join();
            EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, b));
        }
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        alarm(0);
    });
}

} // namespace
