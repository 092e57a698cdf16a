// Shared set-up of the window-surface tests: the stand-in framebuffer device as display 0, the
// configurations by their identifiers and window surfaces with their native windows.
#ifndef VORA_TESTS_EGL_WINDOW_FIXTURE_H
#define VORA_TESTS_EGL_WINDOW_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "egl/egl_common.h"
#include "egl/egl_platform.h"
#include "egl/egl_platform_fbdev_os.h"
#include "egl_test_support.h"
#include "platform/fbdev_fake.h"

namespace egl_test {

/* A native pixmap of up to 8 x 4 pixels of 32 bits, with its pixels beside it. */
struct pixmap_store {
    fbdev_pixmap pixmap;
    u32 pixels[8 * 4];
};

inline void make_pixmap(pixmap_store *store, u32 width, u32 height, u32 fill)
{
    memset(store, 0, sizeof(*store));
    store->pixmap.width = width;
    store->pixmap.height = height;
    store->pixmap.bytes_per_pixel = 4;
    store->pixmap.buffer_size = 32;
    store->pixmap.red_size = store->pixmap.green_size = store->pixmap.blue_size = store->pixmap.alpha_size = 8;
    store->pixmap.data = reinterpret_cast<u16 *>(store->pixels);
    for (u32 i = 0; i < width * height; ++i) store->pixels[i] = fill;
}

/* Installs the fake device (RGB 565 for 16 bpp) and initialises the default display on it. */
inline EGLDisplay open_fake_display(unsigned xres, unsigned yres, unsigned yres_virtual, unsigned bpp = 16)
{
    unsetenv("VORA_NEVERBLIT");
    unsetenv("FRAMEBUFFER");
    vora_fbdev_fake_reset(xres, yres, yres_virtual, bpp);
    __egl_platform_fbdev_set_os(vora_fbdev_fake_os());
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
    return dpy;
}

inline EGLConfig config_by_id(EGLDisplay dpy, EGLint id)
{
    EGLConfig configs[16];
    EGLint count = 0;
    EXPECT_EQ(EGL_TRUE, eglGetConfigs(dpy, configs, 16, &count));
    for (EGLint i = 0; i < count; ++i) {
        EGLint value = 0;
        if (EGL_TRUE == eglGetConfigAttrib(dpy, configs[i], EGL_CONFIG_ID, &value) && value == id) return configs[i];
    }
    ADD_FAILURE() << "no configuration " << id;
    return nullptr;
}

/* A window surface of the lockable RGB 565 configuration (28) on a native window of its own that
 * lives as long as the record (which therefore neither copies nor moves). */
struct window_surface {
    window_surface(EGLDisplay dpy, u16 width, u16 height) : native{width, height}
    {
        surface = eglCreateWindowSurface(dpy, config_by_id(dpy, 28), &native, nullptr);
        if (EGL_NO_SURFACE != surface) return;
        /* Every scenario runs in a process of its own: without its surface it ends here. */
        ADD_FAILURE() << "no " << width << "x" << height << " window surface (error 0x" << std::hex << eglGetError()
                      << ")";
        fflush(stdout);
        exit(1);
    }
    window_surface(const window_surface &) = delete;
    window_surface &operator=(const window_surface &) = delete;

    fbdev_window native;
    EGLSurface surface = EGL_NO_SURFACE;
};

inline window_surface create_window(EGLDisplay dpy, u16 width, u16 height) { return window_surface(dpy, width, height); }

/* A surface attribute, or -12345 when the query fails. */
inline EGLint query(EGLDisplay dpy, EGLSurface surface, EGLint attribute)
{
    EGLint value = -12345;
    if (EGL_TRUE != eglQuerySurface(dpy, surface, attribute, &value)) return -12345;
    return value;
}

inline unsigned char *bitmap(EGLDisplay dpy, EGLSurface surface)
{
    return reinterpret_cast<unsigned char *>((uintptr_t)(u32)query(dpy, surface, EGL_BITMAP_POINTER_KHR));
}

/* A 16-bit pixel of a framebuffer image with the given pitch, and a rectangle of them filled. */
inline u16 pixel_at(const unsigned char *base, size_t pitch, unsigned x, unsigned y)
{
    u16 value;
    memcpy(&value, base + y * pitch + x * 2u, 2);
    return value;
}

inline void fill16(unsigned char *base, size_t pitch, unsigned width, unsigned height, u16 value)
{
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) memcpy(base + y * pitch + x * 2u, &value, 2);
}

} // namespace egl_test

#endif
