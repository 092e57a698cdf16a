// eglMakeCurrent and eglSurfaceAttrib look their surfaces up while they hold the surfaces' mutexes
// and not the main lock. From the 256th surface of a display the handles live in a hash table that
// creating and destroying other surfaces reallocates and whose entries it frees; the lookups must
// not read it while it changes.
#include <atomic>
#include <thread>
#include <vector>

#include "egl/egl_handle.h"
#include "egl_window_fixture.h"

namespace {

using egl_test::config_by_id;
using egl_test::open_fake_display;
using egl_test::run_in_child;

constexpr int kept = 300;    /* names 1..300: the last 45 are hashed */
constexpr int churned = 150; /* created and destroyed in rounds, past the table's first growth */

EGLSurface surface_handle(u32 name) { return reinterpret_cast<EGLSurface>((uintptr_t)(0x20000000u | name)); }

TEST(EglSurfaceLookupsTsan, LookupsWithoutTheMainLockWhileSurfacesComeAndGo)
{
    run_in_child([] {
        EGLDisplay dpy = open_fake_display(320, 240, 480);
        EGLConfig config = config_by_id(dpy, 28);
        std::vector<fbdev_window> windows(kept + churned, fbdev_window{8, 8});
        std::vector<EGLSurface> surfaces;
        for (int i = 0; i < kept; ++i) {
            surfaces.push_back(eglCreateWindowSurface(dpy, config, &windows[i], nullptr));
            ASSERT_EQ(surface_handle((u32)i + 1u), surfaces.back()) << i;
        }

        std::vector<egl_surface *> records;
        for (EGLSurface s : surfaces) records.push_back(__egl_get_surface_ptr(s, dpy));

        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        /* Hashed surfaces that stay: every lookup must find them. */
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; !done.load(); ++i) {
                    EGLSurface draw = surfaces[kept - 1 - (i + t) % 40];
                    EGLSurface read = surfaces[kept - 1 - (i + 7 * t + 3) % 40];
                    /* Both surfaces are found and locked; without a context the call is refused. */
                    EXPECT_EQ(EGL_FALSE, eglMakeCurrent(dpy, draw, read, EGL_NO_CONTEXT));
                    EXPECT_EQ(EGL_BAD_MATCH, eglGetError());
                    EXPECT_EQ(EGL_TRUE, eglSurfaceAttrib(dpy, draw, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED));
                }
                (void)eglReleaseThread();
            });
        }
        /* The lookups those calls make while they hold a surface's mutex, repeated for as long as the
         * surfaces come and go: the hashed surfaces that stay are always found, the others are found
         * or absent. */
        threads.emplace_back([&] {
            __egl_lock_surface(dpy, surfaces[0]);
            while (!done.load()) {
                for (int i = 255; i < kept; ++i) EXPECT_EQ(records[i], __egl_get_surface_ptr(surfaces[i], dpy)) << i;
                for (u32 name = kept + 1u; name <= kept + 4u * churned; ++name)
                    (void)__egl_get_surface_ptr(surface_handle(name), dpy);
            }
            __egl_unlock_surface(dpy, surfaces[0]);
        });
        /* Surfaces that are being destroyed: found and locked, or refused, never anything else. */
        threads.emplace_back([&] {
            for (u32 i = 0; !done.load(); ++i) {
                EGLSurface s = surface_handle((u32)kept + 1u + i % (4u * churned));
                if (EGL_TRUE != eglSurfaceAttrib(dpy, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED)) {
                    EXPECT_EQ(EGL_BAD_SURFACE, eglGetError());
                }
            }
            (void)eglReleaseThread();
        });

        for (int round = 0; round < 4 && !::testing::Test::HasFailure(); ++round) {
            std::vector<EGLSurface> made;
            for (int i = 0; i < churned; ++i) {
                EGLSurface s = eglCreateWindowSurface(dpy, config, &windows[kept + i], nullptr);
                EXPECT_NE(EGL_NO_SURFACE, s) << round << " " << i;
                if (EGL_NO_SURFACE != s) made.push_back(s);
            }
            for (EGLSurface s : made) EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, s));
        }
        done.store(true);
        for (auto &t : threads) t.join();

        for (EGLSurface s : surfaces) EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, s));
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
    });
}

} // namespace
