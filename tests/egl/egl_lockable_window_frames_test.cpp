// Lockable windows on a double-buffered framebuffer whose pixels once went missing: a preserving
// lock after a lock that had already drawn in the same frame, and the swap of a window that draws
// into a CPU buffer while the screen shows the second half.
#include <string.h>

#include "egl_window_fixture.h"

namespace {

using egl_test::bitmap;
using egl_test::create_window;
using egl_test::fill16;
using egl_test::open_fake_display;
using egl_test::pixel_at;
using egl_test::run_in_child;

constexpr size_t pitch = 640;
constexpr size_t half = 320u * 240u * 2u;

/* What the application drew through the first lock of a frame is the surface's contents: a later
 * preserving lock in the same frame maps it, and the swap shows it. */
TEST(EglLockableWindowFrames, PreservingLockKeepsWhatAnEarlierLockDrew)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(320, 240, 480);
        vora_fbdev_fake *device = vora_fbdev_fake_device();
        auto window = create_window(dpy, 200, 100);
        EGLSurface surface = window.surface;
        unsigned char *front = device->memory;
        unsigned char *back = device->memory + half;
        fill16(front, pitch, 320, 240, 0x1111);

        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
        ASSERT_EQ(back, bitmap(dpy, surface));
        fill16(back, pitch, 200, 100, 0x2222);
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));

        const EGLint preserve[] = {EGL_MAP_PRESERVE_PIXELS_KHR, EGL_TRUE, EGL_NONE};
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, preserve));
        ASSERT_EQ(back, bitmap(dpy, surface));
        EXPECT_EQ(0x2222, pixel_at(back, pitch, 0, 0));
        EXPECT_EQ(0x2222, pixel_at(back, pitch, 199, 99));
        fill16(back, pitch, 10, 10, 0x3333);
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));

        ASSERT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));
        EXPECT_EQ(240u, device->var.yoffset);
        EXPECT_EQ(0x3333, pixel_at(back, pitch, 5, 5));
        EXPECT_EQ(0x2222, pixel_at(back, pitch, 150, 50));

        /* The next frame starts from the one just shown, copied once. */
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, preserve));
        ASSERT_EQ(front, bitmap(dpy, surface));
        EXPECT_EQ(0x3333, pixel_at(front, pitch, 5, 5));
        EXPECT_EQ(0x2222, pixel_at(front, pitch, 150, 50));
        EXPECT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, surface));
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
    });
}

/* A window larger than the screen is copied to the top of the framebuffer; an earlier window left
 * the screen panned to the second half, where the copy would never be seen. */
TEST(EglLockableWindowFrames, CpuBufferSwapShowsTheTopOfAPannedScreen)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(320, 240, 480);
        vora_fbdev_fake *device = vora_fbdev_fake_device();
        auto fits = create_window(dpy, 320, 240);
        ASSERT_EQ(EGL_TRUE, eglSwapBuffers(dpy, fits.surface));
        ASSERT_EQ(240u, device->var.yoffset);
        ASSERT_EQ(EGL_TRUE, eglDestroySurface(dpy, fits.surface));

        auto large = create_window(dpy, 400, 300);
        EGLSurface surface = large.surface;
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
        unsigned char *pixels = bitmap(dpy, surface);
        ASSERT_NE(nullptr, pixels);
        memset(pixels, 0x5A, 800u * 300u);
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));
        const int pans = device->num_pans;
        ASSERT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));

        EXPECT_EQ(0u, device->var.yoffset);
        ASSERT_EQ(pans + 1, device->num_pans);
        EXPECT_EQ(0u, device->pans[pans]);
        const unsigned char *shown = device->memory + (size_t)device->var.yoffset * pitch;
        EXPECT_EQ(0x5A, shown[0]);
        EXPECT_EQ(0x5A, shown[239 * pitch + 639]);
        /* Panned already: the next swap pans no more. */
        ASSERT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));
        EXPECT_EQ(pans + 1, device->num_pans);
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, surface));
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
    });
}

} // namespace
