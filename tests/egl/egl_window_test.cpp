// Lockable window surfaces on the stand-in framebuffer: creation rules and defaults, locking and
// the CPU mapping, and eglSwapBuffers panning between framebuffer halves or copying a CPU buffer.
#include <string.h>

#include "egl/egl_main.h"
#include "egl_window_fixture.h"

namespace {

using egl_test::bitmap;
using egl_test::config_by_id;
using egl_test::create_window;
using egl_test::fill16;
using egl_test::open_fake_display;
using egl_test::pixel_at;
using egl_test::query;
using egl_test::run_in_child;

// Shared by the preserving locks further down. EGL reads the list as attribute and value pairs up
// to EGL_NONE, so the terminator has to stay last.
const EGLint preserve[] = {EGL_MAP_PRESERVE_PIXELS_KHR, EGL_TRUE, EGL_NONE};

// A virtual height of twice the visible one gives the driver two halves to flip between. The test
// follows one full cycle: draw into the hidden half, pan to it, then find the other half mapped
// and pan back.
TEST(EglWindow, DoubleBufferedScreenPansBetweenHalves)
{
    // A failed ASSERT returns from this lambda only. The child then exits with status 1, which
    // run_in_child reports as the failure of the test.
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(320, 240, 480);
        vora_fbdev_fake *device = vora_fbdev_fake_device();
        // window_surface can't be copied or moved, so the returned record is built in place. The
        // address of its native window, which was handed to EGL on creation, therefore stays the
        // same while this variable lives.
        auto window = create_window(dpy, 320, 240);
        EGLSurface surface = window.surface;
        // An exact handle value can be expected because the child process starts with fresh EGL
        // state and this is its first surface.
        EXPECT_EQ(reinterpret_cast<EGLSurface>(0x20000001u), surface);

        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
        EXPECT_EQ(640, query(dpy, surface, EGL_BITMAP_PITCH_KHR));
        unsigned char *pixels = bitmap(dpy, surface);
        EXPECT_EQ(device->memory + 153600, pixels);
        // Asking again during the same lock must give the same address.
        EXPECT_EQ(pixels, bitmap(dpy, surface));
        EXPECT_EQ(EGL_UPPER_LEFT_KHR, query(dpy, surface, EGL_BITMAP_ORIGIN_KHR));
        EXPECT_EQ(16, query(dpy, surface, EGL_BITMAP_PIXEL_SIZE_KHR));
        // In RGB 565 blue takes bits 0 to 4, green 5 to 10 and red 11 to 15. Alpha and luminance
        // have no bits in this format and report 0.
        EXPECT_EQ(11, query(dpy, surface, EGL_BITMAP_PIXEL_RED_OFFSET_KHR));
        EXPECT_EQ(5, query(dpy, surface, EGL_BITMAP_PIXEL_GREEN_OFFSET_KHR));
        EXPECT_EQ(0, query(dpy, surface, EGL_BITMAP_PIXEL_BLUE_OFFSET_KHR));
        EXPECT_EQ(0, query(dpy, surface, EGL_BITMAP_PIXEL_ALPHA_OFFSET_KHR));
        EXPECT_EQ(0, query(dpy, surface, EGL_BITMAP_PIXEL_LUMINANCE_OFFSET_KHR));
        fill16(pixels, 640, 320, 240, 0xF800);
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));

        ASSERT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));
        ASSERT_EQ(1, device->num_pans);
        // Pan offsets count lines, not bytes, so 240 is the start of the second half.
        EXPECT_EQ(240u, device->pans[0]);
        EXPECT_EQ(240u, device->var.yoffset);
        // Samples both halves with steps of 7 lines and 13 pixels. The first half must still be
        // zero: a swap that copied the picture instead of panning would have left red there too.
        for (unsigned y = 0; y < 480; y += 7) {
            for (unsigned x = 0; x < 320; x += 13)
                ASSERT_EQ(y >= 240 ? 0xF800 : 0, pixel_at(device->memory, 640, x, y)) << x << "," << y;
        }

        /* The next lock maps the half now hidden; the next swap shows it. */
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
        EXPECT_EQ(device->memory, bitmap(dpy, surface));
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));
        ASSERT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));
        ASSERT_EQ(2, device->num_pans);
        EXPECT_EQ(0u, device->pans[1]);
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
    });
}

/* A window whose framebuffer is already panned to the second half starts with that half shown. */
TEST(EglWindow, PannedScreenMapsTheFirstHalf)
{
    // The set-up is spelled out because open_fake_display resets the device and initialises the
    // display in one call, which leaves no point at which to change the pan offset.
    run_in_child([] {
        unsetenv("VORA_NEVERBLIT");
        vora_fbdev_fake_reset(320, 240, 480, 16);
        // Has to come after the reset and before eglInitialize, so that the display is opened on a
        // screen that already shows its second half.
        vora_fbdev_fake_device()->var.yoffset = 240;
        __egl_platform_fbdev_set_os(vora_fbdev_fake_os());
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        auto window = create_window(dpy, 100, 100);
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, window.surface, nullptr));
        EXPECT_EQ(vora_fbdev_fake_device()->memory, bitmap(dpy, window.surface));
    });
}

// With no second half to pan to, drawing goes to a separate CPU buffer and the swap copies it to
// the top left corner of the screen. A window smaller than the screen and one larger than it check
// the limits of that copy.
TEST(EglWindow, SingleScreenCopiesTheCpuBufferToTheTop)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(320, 240, 240);
        vora_fbdev_fake *device = vora_fbdev_fake_device();
        // A background that is neither zero nor left by the driver makes every byte written
        // outside the window's area visible.
        memset(device->memory, 0x55, device->memory_size);

        auto small = create_window(dpy, 100, 50);
        EGLSurface surface = small.surface;
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
        // The buffer is packed to the window's own width, 100 pixels * 2 bytes, and doesn't take
        // over the framebuffer's pitch of 640.
        EXPECT_EQ(200, query(dpy, surface, EGL_BITMAP_PITCH_KHR));
        unsigned char *pixels = bitmap(dpy, surface);
        ASSERT_NE(nullptr, pixels);
        EXPECT_FALSE(pixels >= device->memory && pixels < device->memory + device->memory_size);
        // A new CPU buffer must start out zeroed.
        for (size_t i = 0; i < 200 * 50; ++i) ASSERT_EQ(0, pixels[i]) << i;
        // 251 does not divide the 200-byte pitch, so successive lines start with different values:
        // 0, 200, then 400 % 251 = 149. A line copied to the wrong place or with the wrong pitch
        // is therefore noticed.
        for (size_t i = 0; i < 200 * 50; ++i) pixels[i] = (unsigned char)(i % 251);
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));
        ASSERT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));
        EXPECT_EQ(0, device->num_pans);
        for (size_t y = 0; y < 50; ++y) {
            for (size_t x = 0; x < 200; ++x)
                ASSERT_EQ((unsigned char)((y * 200 + x) % 251), device->memory[y * 640 + x]) << x << "," << y;
            // Byte 200 is the first one right of the window on each line, and 50 * 640 below is
            // the first one under it. Both must keep the background.
            ASSERT_EQ(0x55, device->memory[y * 640 + 200]) << y;
        }
        EXPECT_EQ(0x55, device->memory[50 * 640]);
        ASSERT_EQ(EGL_TRUE, eglDestroySurface(dpy, surface));

        /* A window larger than the screen reaches it only where it fits. */
        auto large = create_window(dpy, 400, 300);
        surface = large.surface;
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
        EXPECT_EQ(800, query(dpy, surface, EGL_BITMAP_PITCH_KHR));
        pixels = bitmap(dpy, surface);
        for (size_t y = 0; y < 300; ++y) memset(pixels + y * 800, (int)(y & 0x7F), 800);
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));
        ASSERT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));
        // Only the first 640 of each 800 bytes and the first 240 of the 300 lines fit. Finding
        // line y at screen line y shows that the copy steps through the source by 800 bytes and
        // through the screen by 640.
        for (size_t y = 0; y < 240; ++y)
            for (size_t x = 0; x < 640; x += 37) ASSERT_EQ((int)(y & 0x7F), device->memory[y * 640 + x]) << x << "," << y;
    });
}

// Runs a table of creation requests with their expected errors, then uses one 64 x 48 surface for
// the rule of one surface per window, the default attributes and the attributes that can be set.
TEST(EglWindow, CreationCases)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(320, 240, 480);
        const EGLint single[] = {EGL_RENDER_BUFFER, EGL_SINGLE_BUFFER, EGL_NONE};
        const EGLint width[] = {EGL_WIDTH, 10, EGL_NONE};
        const EGLint bad_buffer[] = {EGL_RENDER_BUFFER, 0x1234, EGL_NONE};
        const EGLint destroyed[] = {EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED, EGL_NONE};
        const EGLint linear[] = {EGL_VG_COLORSPACE, EGL_COLORSPACE_LINEAR, EGL_NONE};
        const EGLint premultiplied[] = {EGL_VG_ALPHA_FORMAT, EGL_ALPHA_FORMAT_PRE, EGL_NONE};
        const EGLint unknown[] = {EGL_CONFIG_ID, 1, EGL_NONE};
        // Every row changes one thing against a plain request with configuration 28, so the
        // expected error can be traced to a single cause.
        const struct {
            int width, height; /* -1: no window */
            EGLint config_id;
            const EGLint *attribs;
            EGLint error;
        } cases[] = {
            {4096, 4096, 28, nullptr, EGL_SUCCESS},
            {0, 10, 28, nullptr, EGL_BAD_NATIVE_WINDOW},
            {4097, 10, 28, nullptr, EGL_BAD_NATIVE_WINDOW},
            {10, 4097, 28, nullptr, EGL_BAD_NATIVE_WINDOW},
            {-1, -1, 28, nullptr, EGL_BAD_NATIVE_WINDOW},
            {64, 64, 35, nullptr, EGL_BAD_ALLOC},  /* 1555 needs red at 10 */
            {64, 64, 27, nullptr, EGL_BAD_ALLOC},  /* 32-bit formats on a 16-bit screen */
            {64, 64, 34, nullptr, EGL_BAD_ALLOC},
            {64, 64, 39, nullptr, EGL_BAD_MATCH},  /* not a window configuration */
            {64, 64, 28, single, EGL_SUCCESS},
            {64, 64, 28, width, EGL_BAD_ATTRIBUTE},
            {64, 64, 28, bad_buffer, EGL_BAD_ATTRIBUTE},
            {64, 64, 28, destroyed, EGL_SUCCESS},
            {64, 64, 28, linear, EGL_BAD_MATCH},
            {64, 64, 28, premultiplied, EGL_BAD_MATCH},
            {64, 64, 28, unknown, EGL_BAD_ATTRIBUTE},
        };
        for (const auto &c : cases) {
            // A width of -1 turns into 65535 in this cast, but the record is not used then: the
            // next line passes a null window instead.
            fbdev_window window = {(u16)c.width, (u16)c.height};
            EGLNativeWindowType native = c.width < 0 ? nullptr : &window;
            EGLSurface surface = eglCreateWindowSurface(dpy, config_by_id(dpy, c.config_id), native, c.attribs);
            // config_by_id makes EGL calls of its own, but they run while the arguments are
            // evaluated, before the creation. The error read here is thus the creation's; a
            // further EGL call in between could replace it.
            EXPECT_EQ(c.error, eglGetError()) << c.width << "x" << c.height << " config " << c.config_id;
            EXPECT_EQ(EGL_SUCCESS == c.error, EGL_NO_SURFACE != surface);
            if (EGL_NO_SURFACE == surface) continue;
            // Holds for the request for a single buffer as well: it is accepted, yet the surface
            // reports a back buffer.
            EXPECT_EQ(EGL_BACK_BUFFER, query(dpy, surface, EGL_RENDER_BUFFER));
            // The pointer comparison picks out the one row that asks for destroyed contents. All
            // other surfaces report preserved ones.
            EXPECT_EQ(c.attribs == destroyed ? EGL_BUFFER_DESTROYED : EGL_BUFFER_PRESERVED,
                      query(dpy, surface, EGL_SWAP_BEHAVIOR));
            // The native window is local to this iteration, so its surface has to go before the
            // window does.
            EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, surface));
        }

        /* One surface per window. */
        fbdev_window window = {64, 48};
        EGLSurface first = eglCreateWindowSurface(dpy, config_by_id(dpy, 28), &window, nullptr);
        ASSERT_NE(EGL_NO_SURFACE, first);
        // The same window and configuration worked a moment ago, so the refusal comes from the
        // surface that still holds the window. The creation at the end of the test shows that
        // destroying it frees the window again.
        EXPECT_EQ(EGL_NO_SURFACE, eglCreateWindowSurface(dpy, config_by_id(dpy, 28), &window, nullptr));
        EXPECT_EQ(EGL_BAD_ALLOC, eglGetError());

        /* Defaults. */
        const struct {
            EGLint attribute, value;
        } defaults[] = {
            {EGL_CONFIG_ID, 28},
            {EGL_WIDTH, 64},
            {EGL_HEIGHT, 48},
            {EGL_VG_COLORSPACE, EGL_COLORSPACE_sRGB},
            {EGL_VG_ALPHA_FORMAT, EGL_ALPHA_FORMAT_NONPRE},
            {EGL_HORIZONTAL_RESOLUTION, 1},
            {EGL_VERTICAL_RESOLUTION, 1},
            {EGL_PIXEL_ASPECT_RATIO, 1},
            {EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED},
            {EGL_MULTISAMPLE_RESOLVE, EGL_MULTISAMPLE_RESOLVE_DEFAULT},
            {EGL_RENDER_BUFFER, EGL_BACK_BUFFER},
            {EGL_LARGEST_PBUFFER, -12345}, /* succeeds and leaves the value */
            {EGL_TEXTURE_FORMAT, -12345},
        };
        for (const auto &d : defaults) EXPECT_EQ(d.value, query(dpy, first, d.attribute)) << std::hex << d.attribute;
        EGLint value = 7;
        // EGL_SAMPLES describes a configuration and is no surface attribute, hence the attribute
        // error.
        EXPECT_EQ(EGL_FALSE, eglQuerySurface(dpy, first, EGL_SAMPLES, &value));
        EXPECT_EQ(EGL_BAD_ATTRIBUTE, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglQuerySurface(dpy, first, EGL_WIDTH, nullptr));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());

        /* Attributes set on an unlocked surface. */
        EXPECT_EQ(EGL_TRUE, eglSurfaceAttrib(dpy, first, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED));
        EXPECT_EQ(EGL_BUFFER_DESTROYED, query(dpy, first, EGL_SWAP_BEHAVIOR));
        // The attribute is known and only its value is wrong, so the error differs from the one
        // for EGL_WIDTH below, which can't be set at all.
        EXPECT_EQ(EGL_FALSE, eglSurfaceAttrib(dpy, first, EGL_SWAP_BEHAVIOR, 0x1234));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglSurfaceAttrib(dpy, first, EGL_MULTISAMPLE_RESOLVE, EGL_MULTISAMPLE_RESOLVE_BOX));
        EXPECT_EQ(EGL_BAD_MATCH, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglSurfaceAttrib(dpy, first, EGL_MIPMAP_LEVEL, 1));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglSurfaceAttrib(dpy, first, EGL_WIDTH, 1));
        EXPECT_EQ(EGL_BAD_ATTRIBUTE, eglGetError());

        EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, first));
        EXPECT_EQ(EGL_FALSE, eglDestroySurface(dpy, first));
        EXPECT_EQ(EGL_BAD_SURFACE, eglGetError());
        EGLSurface again = eglCreateWindowSurface(dpy, config_by_id(dpy, 28), &window, nullptr);
        EXPECT_NE(EGL_NO_SURFACE, again);
    });
}

/* The lockable layout match compares the framebuffer's depth with the configuration's: a 24-bit
 * screen with 8-8-8 fields is no 32-bit ARGB 8888 screen. */
TEST(EglWindow, FramebufferDepthMustMatchTheConfiguration)
{
    run_in_child([] {
        const struct {
            unsigned bpp;
            EGLint config_id;
            EGLint error;
        } cases[] = {
            {24, 27, EGL_BAD_ALLOC},
            {32, 27, EGL_SUCCESS},
            {32, 34, EGL_BAD_ALLOC},
            {32, 28, EGL_BAD_ALLOC},
        };
        // Each pass opens the display anew on a reconfigured screen, which is why it ends with
        // eglTerminate.
        for (const auto &c : cases) {
            unsetenv("VORA_NEVERBLIT");
            vora_fbdev_fake_reset(320, 240, 480, c.bpp);
            vora_fbdev_fake *device = vora_fbdev_fake_device();
            // The triples are offset, length and bit order. They are set after the reset and are
            // the same for every row, so the first two rows differ only in the depth, 24 against
            // 32 bits.
            device->var.red = {16, 8, 0};
            device->var.green = {8, 8, 0};
            device->var.blue = {0, 8, 0};
            __egl_platform_fbdev_set_os(vora_fbdev_fake_os());
            EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
            fbdev_window window = {320, 240};
            EGLSurface surface = eglCreateWindowSurface(dpy, config_by_id(dpy, c.config_id), &window, nullptr);
            EXPECT_EQ(c.error, eglGetError()) << c.bpp << " " << c.config_id;
            if (EGL_NO_SURFACE != surface) {
                ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
                // 320 pixels * 4 bytes.
                EXPECT_EQ(1280, query(dpy, surface, EGL_BITMAP_PITCH_KHR));
                EXPECT_EQ(32, query(dpy, surface, EGL_BITMAP_PIXEL_SIZE_KHR));
                EXPECT_EQ(16, query(dpy, surface, EGL_BITMAP_PIXEL_RED_OFFSET_KHR));
                EXPECT_EQ(24, query(dpy, surface, EGL_BITMAP_PIXEL_ALPHA_OFFSET_KHR));
                EXPECT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));
                EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, surface));
            }
            EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        }
    });
}

TEST(EglWindow, LockErrors)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(320, 240, 480);
        auto window = create_window(dpy, 320, 240);
        EGLSurface surface = window.surface;

        EGLint value = 0;
        EXPECT_EQ(EGL_FALSE, eglQuerySurface(dpy, surface, EGL_BITMAP_POINTER_KHR, &value));
        EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglUnlockSurfaceKHR(dpy, surface));
        EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());

        // The preserve attribute takes only EGL_TRUE or EGL_FALSE. The usage hint is a mask of the
        // read bit 1 and the write bit 2, so 4 lies just outside it and -1 sets unknown bits.
        const EGLint preserve_two[] = {EGL_MAP_PRESERVE_PIXELS_KHR, 2, EGL_NONE};
        const EGLint hint_four[] = {EGL_LOCK_USAGE_HINT_KHR, 4, EGL_NONE};
        const EGLint hint_negative[] = {EGL_LOCK_USAGE_HINT_KHR, -1, EGL_NONE};
        const EGLint unknown[] = {EGL_WIDTH, 1, EGL_NONE};
        for (const EGLint *attribs : {preserve_two, hint_four, hint_negative, unknown}) {
            EXPECT_EQ(EGL_FALSE, eglLockSurfaceKHR(dpy, surface, attribs));
            EXPECT_EQ(EGL_BAD_ATTRIBUTE, eglGetError()) << std::hex << attribs[0] << " " << attribs[1];
            EXPECT_EQ(EGL_FALSE, eglUnlockSurfaceKHR(dpy, surface)); /* still unlocked */
            EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());
        }

        // An empty usage mask is valid, in contrast to the hints above. The lock taken here stays
        // in place for the refusals that follow.
        const EGLint hint_zero[] = {EGL_LOCK_USAGE_HINT_KHR, 0, EGL_MAP_PRESERVE_PIXELS_KHR, EGL_FALSE, EGL_NONE};
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, hint_zero));
        EXPECT_EQ(EGL_FALSE, eglLockSurfaceKHR(dpy, surface, nullptr));
        EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglSurfaceAttrib(dpy, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED));
        EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());
        // On an unlocked surface this call gives EGL_BAD_ATTRIBUTE, so the lock is checked before
        // the attribute.
        EXPECT_EQ(EGL_FALSE, eglSurfaceAttrib(dpy, surface, EGL_WIDTH, 1));
        EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglSwapBuffers(dpy, surface));
        EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());
        // The refused swap must not have moved the screen.
        EXPECT_EQ(0, vora_fbdev_fake_device()->num_pans);
        EXPECT_EQ(EGL_FALSE, eglDestroySurface(dpy, surface));
        EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());
        // Neither the refused attribute change nor the refused destruction left a trace: the
        // surface still answers, with its old value.
        EXPECT_EQ(EGL_BUFFER_PRESERVED, query(dpy, surface, EGL_SWAP_BEHAVIOR));

        EXPECT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, surface));
        EXPECT_EQ(EGL_SUCCESS, eglGetError());

        /* Only lockable configurations lock: the pixmap one has no window to lock here, and an
         * unknown surface fails its check first. */
        EXPECT_EQ(EGL_FALSE, eglLockSurfaceKHR(dpy, surface, nullptr));
        EXPECT_EQ(EGL_BAD_SURFACE, eglGetError());
    });
}

/* A preserving lock copies the visible half into the mapped one at the first mapping after the
 * lock, once between two swaps. */
TEST(EglWindow, PreservingLocksCopyTheFrontHalfOnce)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(320, 240, 480);
        vora_fbdev_fake *device = vora_fbdev_fake_device();
        auto window = create_window(dpy, 200, 100);
        EGLSurface surface = window.surface;
        unsigned char *front = device->memory;
        unsigned char *back = device->memory + 153600;
        // Fills the whole visible half, not just the window's 200 x 100 pixels, so that a copy
        // reaching too far would show in the other half.
        fill16(front, 640, 320, 240, 0x1111);

        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, preserve));
        EXPECT_EQ(0, pixel_at(back, 640, 0, 0)); /* nothing copied before the mapping */
        // This query makes the mapping and with it the copy, so the pixel checks below depend on
        // it coming first.
        EXPECT_EQ(back, bitmap(dpy, surface));
        EXPECT_EQ(0x1111, pixel_at(back, 640, 0, 0));
        EXPECT_EQ(0x1111, pixel_at(back, 640, 199, 99));
        EXPECT_EQ(0, pixel_at(back, 640, 200, 99)); /* only the window's part of each line */
        EXPECT_EQ(0, pixel_at(back, 640, 0, 100));
        fill16(back, 640, 200, 100, 0x2222);
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));

        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, preserve));
        EXPECT_EQ(back, bitmap(dpy, surface));
        // A second copy from the front half would have put 0x1111 back over the drawing made under
        // the first lock.
        EXPECT_EQ(0x2222, pixel_at(back, 640, 5, 5));
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));

        /* After the swap the drawn half is in front and is copied into the other one. */
        ASSERT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, preserve));
        EXPECT_EQ(front, bitmap(dpy, surface));
        EXPECT_EQ(0x2222, pixel_at(front, 640, 5, 5));
        // Pixel 250 lies outside the 200-pixel window and keeps its old colour. A copy of whole
        // lines would have brought over the zero of the other half.
        EXPECT_EQ(0x1111, pixel_at(front, 640, 250, 5));
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));

        /* A lock without preservation copies nothing. */
        fill16(back, 640, 200, 100, 0x3333);
        ASSERT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
        EXPECT_EQ(back, bitmap(dpy, surface));
        // The half now in front holds 0x2222 here, so finding 0x3333 proves that nothing was
        // copied.
        EXPECT_EQ(0x3333, pixel_at(back, 640, 5, 5));
        EXPECT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));
    });
}

/* A mapping whose address does not fit an EGLint is refused instead of being returned cut short. */
TEST(EglWindow, BitmapPointerThatDoesNotFitIsRefused)
{
    // Decided in the test process itself: the parent sees only the child's exit status, so a skip
    // inside the child would count as a pass.
    if (sizeof(void *) <= 4) GTEST_SKIP() << "every pointer fits on a 32-bit host";
    run_in_child([] {
        unsetenv("VORA_NEVERBLIT");
        vora_fbdev_fake_reset(320, 240, 480, 16);
        vora_fbdev_fake_place_memory_high();
        ASSERT_LT((uintptr_t)0xFFFFFFFFu, (uintptr_t)vora_fbdev_fake_device()->memory);
        __egl_platform_fbdev_set_os(vora_fbdev_fake_os());
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        auto window = create_window(dpy, 320, 240);
        EGLSurface surface = window.surface;
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
        // The value 99 shows whether the refused query wrote anything to the caller's variable.
        EGLint value = 99;
        EXPECT_EQ(EGL_FALSE, eglQuerySurface(dpy, surface, EGL_BITMAP_POINTER_KHR, &value));
        EXPECT_EQ(EGL_BAD_ACCESS, eglGetError());
        EXPECT_EQ(99, value);
        EXPECT_EQ(640, query(dpy, surface, EGL_BITMAP_PITCH_KHR));

        /* The CPU buffer of a window that does not fit the screen is placed low. */
        auto big = create_window(dpy, 400, 400);
        EGLSurface blit = big.surface;
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, blit, nullptr));
        EXPECT_EQ(EGL_TRUE, eglQuerySurface(dpy, blit, EGL_BITMAP_POINTER_KHR, &value));
        // A positive EGLint means an address that is not null and lies below 0x80000000.
        EXPECT_GT(value, 0);
    });
}

TEST(EglWindow, NeverBlitCycleWithTheRgb565Configuration)
{
    run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        fbdev_window window = {320, 240};
        // The in-memory screen has RGB 565 colour fields, so of the four window configurations
        // tried only 28 matches.
        for (EGLint id : {27, 34, 35}) {
            EXPECT_EQ(EGL_NO_SURFACE, eglCreateWindowSurface(dpy, config_by_id(dpy, id), &window, nullptr));
            EXPECT_EQ(EGL_BAD_ALLOC, eglGetError()) << id;
        }
        EGLSurface surface = eglCreateWindowSurface(dpy, config_by_id(dpy, 28), &window, nullptr);
        ASSERT_NE(EGL_NO_SURFACE, surface);
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
        EXPECT_EQ(640, query(dpy, surface, EGL_BITMAP_PITCH_KHR));
        unsigned char *pixels = bitmap(dpy, surface);
        ASSERT_NE(nullptr, pixels);
        fill16(pixels, 640, 320, 240, 0x07E0);
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));
        ASSERT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
        // There is no fake device to look into here, so the shown pixels are read through the
        // platform's record of display 0.
        const unsigned char *shown = reinterpret_cast<const unsigned char *>(__egl_platform_display_find(0)->fb);
        EXPECT_EQ(0x07E0, pixel_at(shown, 640, 0, 0));
        EXPECT_EQ(0x07E0, pixel_at(shown, 640, 319, 239));
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, surface));
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
    });
}

TEST(EglWindow, OtherSurfaceKinds)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(320, 240, 480);
        const EGLint pbuffer[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        EXPECT_EQ(EGL_NO_SURFACE, eglCreatePbufferSurface(dpy, config_by_id(dpy, 28), pbuffer));
        EXPECT_EQ(EGL_BAD_MATCH, eglGetError());

        /* No client API supplies colour buffers: every client buffer is refused with an error. */
        int plausible = 0;
        // The address of a local variable stands for a buffer that looks valid. It gets the same
        // error as the null buffer after it.
        EXPECT_EQ(EGL_NO_SURFACE,
                  eglCreatePbufferFromClientBuffer(dpy, EGL_OPENVG_IMAGE, &plausible, config_by_id(dpy, 28), nullptr));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        EXPECT_EQ(EGL_NO_SURFACE, eglCreatePbufferFromClientBuffer(dpy, EGL_OPENVG_IMAGE, nullptr,
                                                                   config_by_id(dpy, 28), nullptr));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());

        /* A pixmap surface renders through a frame builder, which needs a base context. */
        u16 data[16 * 16 * 2] = {};
        // The array has 16 * 16 * 2 values of 16 bits, which is 1024 bytes or exactly 16 x 16
        // pixels of 4 bytes.
        fbdev_pixmap pixmap = {};
        pixmap.width = pixmap.height = 16;
        pixmap.bytes_per_pixel = 4;
        pixmap.buffer_size = 32;
        pixmap.red_size = pixmap.green_size = pixmap.blue_size = pixmap.alpha_size = 8;
        pixmap.data = data;
        EXPECT_EQ(EGL_NO_SURFACE, eglCreatePixmapSurface(dpy, config_by_id(dpy, 39), &pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_ALLOC, eglGetError());
        // Configuration 28 is for windows and fails the match, whereas 39 above passes it and
        // fails only later, at the allocation.
        EXPECT_EQ(EGL_NO_SURFACE, eglCreatePixmapSurface(dpy, config_by_id(dpy, 28), &pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_MATCH, eglGetError());
    });
}

} // namespace
