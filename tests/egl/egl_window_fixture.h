// Shared set-up of the window-surface tests: the stand-in framebuffer device as display 0 and the
// configurations by their identifiers.
#ifndef VORA_TESTS_EGL_WINDOW_FIXTURE_H
#define VORA_TESTS_EGL_WINDOW_FIXTURE_H

#include <string.h>

#include "egl/egl_common.h"
#include "egl/egl_platform.h"
#include "egl/egl_platform_fbdev_os.h"
#include "egl_test_support.h"
#include "platform/fbdev_fake.h"

namespace egl_test {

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
