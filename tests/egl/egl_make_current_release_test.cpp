// eglMakeCurrent that releases the last current objects of a terminating display and with them the
// display, unless an EGL image still exists. No client API can make a context current in this
// build, so the tests enter one by hand (egl_made_context.h).
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/vora_base_context.h"
#include "egl/egl_display.h"
#include "egl/egl_image.h"
#include "egl_made_context.h"
#include "egl_random_calls.h"

namespace {

using egl_test::bind_gles_on_this_thread;
using egl_test::config_by_id;
using egl_test::made_context;
using egl_test::open_fake_display;
using egl_test::run_in_child;

u32 flags_of(EGLDisplay dpy) { return __egl_display_flags(__egl_get_display_ptr(dpy)); }

/* The current window surface and context keep the display terminating after eglTerminate. */
void bind_and_terminate(EGLDisplay dpy, fbdev_window *native)
{
    EGLConfig config = config_by_id(dpy, 28);
    EGLSurface surface = eglCreateWindowSurface(dpy, config, native, nullptr);
    ASSERT_NE(EGL_NO_SURFACE, surface);
    EGLContext ctx = made_context(dpy, config);
    ASSERT_NE(EGL_NO_CONTEXT, ctx);
    ASSERT_EQ(EGL_TRUE, eglMakeCurrent(dpy, surface, surface, ctx));
    ASSERT_EQ(EGL_TRUE, eglTerminate(dpy));
    ASSERT_EQ((u32)(EGL_DISPLAY_INITIALIZED | EGL_DISPLAY_TERMINATING), flags_of(dpy));
}

TEST(EglMakeCurrentRelease, LastCurrentObjectsReleaseTheTerminatingDisplay)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(32, 16, 32);
        bind_gles_on_this_thread();
        fbdev_window native{8, 8};
        bind_and_terminate(dpy, &native);
        EXPECT_EQ(EGL_TRUE, eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EXPECT_EQ(0u, flags_of(dpy));
        EXPECT_EQ(0u, __egl_get_main_context()->displays_open);
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
    });
}

/* An image made by another thread while the release runs: the image entry points hold only the
 * image lock, and the release must not decide on the image list while that lock is held elsewhere.
 * Made before the release looks, the image keeps the display terminating. */
TEST(EglMakeCurrentRelease, ImageMadeDuringTheReleaseKeepsTheDisplay)
{
    run_in_child([] {
        vora_base_ctx_handle base = _vora_base_context_create();
        ASSERT_NE(nullptr, base);
        __egl_test_set_base_ctx(base);
        EGLDisplay dpy = open_fake_display(32, 16, 32);
        bind_gles_on_this_thread();
        fbdev_window native{8, 8};
        bind_and_terminate(dpy, &native);

        egl_random::pixmap_store store;
        egl_random::make_pixmap(&store);
        std::atomic<bool> holding{false};
        EGLImageKHR image = EGL_NO_IMAGE_KHR;
        std::thread creator([&] {
            __egl_thread_state *state = __egl_get_current_thread_state_no_mutex();
            /* What eglCreateImageKHR does, with a pause inside its image lock. */
            __egl_image_mutex_lock();
            holding.store(true);
            usleep(100 * 1000);
            image = _egl_create_image_KHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &store.pixmap, nullptr, state,
                                          nullptr);
            __egl_image_mutex_unlock();
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        });
        while (!holding.load()) std::this_thread::yield();
        EXPECT_EQ(EGL_TRUE, eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        creator.join();

        ASSERT_NE(EGL_NO_IMAGE_KHR, image);
        EXPECT_EQ((u32)(EGL_DISPLAY_INITIALIZED | EGL_DISPLAY_TERMINATING), flags_of(dpy));
        EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, image));
        /* The image was the last thing that held the terminating display. */
        EXPECT_EQ(0u, flags_of(dpy));
        EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(0u, flags_of(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        __egl_test_set_base_ctx(nullptr);
        _vora_base_context_destroy(base);
    });
}

} // namespace
