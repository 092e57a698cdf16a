// Random attribute lists through every EGL entry point that takes one: each call ends in an object
// or in EGL_FALSE / a null handle with an error recorded, never in a crash (the sanitizer builds
// check the memory accesses). Native handles inside lists (EGL_MATCH_NATIVE_PIXMAP) are left out:
// they are pointers that the caller must make valid.
#include <stdint.h>

#include <random>
#include <vector>

#include "egl/egl_common.h"
#include "egl_test_support.h"

namespace {

TEST(EglAttributeLists, RandomListsEndInAnObjectOrAnError)
{
    egl_test::run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        EGLConfig configs[8] = {};
        EGLint n = 0;
        ASSERT_EQ(EGL_TRUE, eglGetConfigs(dpy, configs, 8, &n));
        ASSERT_GT(n, 0);

        std::mt19937 rng(20261214u);
        /* Attribute names around the EGL ranges, a few extension names, and anything at all. */
        const auto attribute = [&rng]() -> EGLint {
            static const EGLint extension[] = {0x30C0, 0x30C1, 0x30C2, 0x30D2, 0x30D3, 0x30B2, 0x30BA,
                                               0x30C4, 0x30F6, 0x31B3, 0x3100, 0x30B0, 0x30B1};
            EGLint a = 0;
            switch (rng() % 4) {
            case 0: a = (EGLint)(0x3020 + rng() % 0x70); break;
            case 1: a = (EGLint)(0x3080 + rng() % 0x60); break;
            case 2: a = extension[rng() % (sizeof extension / sizeof *extension)]; break;
            default: a = (EGLint)rng(); break;
            }
            return EGL_MATCH_NATIVE_PIXMAP == a ? EGL_LEVEL : a;
        };
        const auto value = [&rng]() -> EGLint {
            switch (rng() % 6) {
            case 0: return (EGLint)(rng() % 8);
            case 1: return EGL_DONT_CARE;
            case 2: return INT32_MAX - (EGLint)(rng() % 2);
            case 3: return INT32_MIN + (EGLint)(rng() % 2);
            case 4: return (EGLint)(0x3020 + rng() % 0x100);
            default: return (EGLint)rng();
            }
        };

        int without_error = 0;
        for (int it = 0; it < 20000; ++it) {
            std::vector<EGLint> list;
            for (unsigned p = rng() % 6; p > 0; --p) {
                list.push_back(attribute());
                list.push_back(value());
            }
            list.push_back(EGL_NONE);
            const EGLint *attribs = rng() % 8 == 0 ? nullptr : list.data();
            EGLConfig config = configs[rng() % (unsigned)n];
            if (rng() % 16 == 0) config = reinterpret_cast<EGLConfig>((uintptr_t)rng());
            (void)eglGetError();
            bool failed = false;
            EGLint queried = 0;
            switch (rng() % 7) {
            case 0: {
                EGLConfig chosen[5];
                EGLint count = 0;
                failed = EGL_TRUE != eglChooseConfig(dpy, attribs, rng() % 2 ? chosen : nullptr, (EGLint)(rng() % 6), &count);
                break;
            }
            case 1: {
                EGLSurface s = eglCreatePbufferSurface(dpy, config, attribs);
                failed = EGL_NO_SURFACE == s;
                if (!failed) {
                    (void)eglQuerySurface(dpy, s, attribute(), &queried);
                    (void)eglSurfaceAttrib(dpy, s, attribute(), value());
                    EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, s));
                }
                break;
            }
            case 2: {
                EGLContext c = eglCreateContext(dpy, config, EGL_NO_CONTEXT, attribs);
                failed = EGL_NO_CONTEXT == c;
                if (!failed) {
                    (void)eglQueryContext(dpy, c, attribute(), &queried);
                    EXPECT_EQ(EGL_TRUE, eglDestroyContext(dpy, c));
                }
                break;
            }
            case 3: {
                EGLSyncKHR s = eglCreateSyncKHR(dpy, rng() % 2 ? EGL_SYNC_REUSABLE_KHR : (EGLenum)attribute(), attribs);
                failed = EGL_NO_SYNC_KHR == s;
                if (!failed) {
                    (void)eglGetSyncAttribKHR(dpy, s, attribute(), &queried);
                    (void)eglSignalSyncKHR(dpy, s, (EGLenum)value());
                    EXPECT_EQ(EGL_TRUE, eglDestroySyncKHR(dpy, s));
                }
                break;
            }
            case 4: {
                EGLImageKHR image = eglCreateImageKHR(dpy, EGL_NO_CONTEXT, (EGLenum)attribute(), nullptr, attribs);
                failed = EGL_NO_IMAGE_KHR == image;
                if (!failed) {
                    EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, image));
                }
                break;
            }
            case 5: {
                u32 pixels[16 * 16] = {};
                fbdev_pixmap pixmap = {};
                pixmap.width = 1 + rng() % 16;
                pixmap.height = 1 + rng() % 16;
                pixmap.bytes_per_pixel = 4;
                pixmap.buffer_size = 32;
                pixmap.red_size = pixmap.green_size = pixmap.blue_size = pixmap.alpha_size = 8;
                pixmap.data = reinterpret_cast<u16 *>(pixels);
                EGLSurface s = eglCreatePixmapSurface(dpy, config, &pixmap, attribs);
                failed = EGL_NO_SURFACE == s;
                if (!failed) {
                    EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, s));
                }
                break;
            }
            default: {
                EGLSurface s = eglCreateWindowSurface(dpy, config, (EGLNativeWindowType)0, attribs);
                failed = EGL_NO_SURFACE == s;
                if (!failed) {
                    (void)eglQuerySurface(dpy, s, attribute(), &queried);
                    EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, s));
                }
                break;
            }
            }
            if (failed && EGL_SUCCESS == eglGetError()) ++without_error;
        }
        EXPECT_EQ(0, without_error) << "calls that failed without recording an error";
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
    });
}

}  // namespace
