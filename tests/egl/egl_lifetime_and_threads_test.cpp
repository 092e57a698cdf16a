// Cases that once crashed, deadlocked, raced or leaked: a pixmap image asked for on a terminated display, EGL_MATCH_NATIVE_PIXMAP
// with the values that name no pixmap, eglMakeCurrent from two threads with draw and read surfaces
// crossed, eglSurfaceAttrib on a handle whose surface appears while it waits for the global locks,
// sync objects still alive when the library is unloaded, the image access interface
// using the image list while eglCreateImageKHR or eglDestroyImageKHR change it, and the swap copy
// of a window on a device whose virtual screen is shorter than its screen.
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/vora_base_context.h"
#include "egl/egl_handle.h"
#include "egl/egl_main.h"
#include "egl/egl_surface.h"
#include "egl/egl_platform_fbdev_os.h"
#include "egl/vora_egl_image.h"
#include "egl_window_fixture.h"

namespace {

using egl_test::bitmap;
using egl_test::create_window;
using egl_test::memory_display;
using egl_test::open_fake_display;
using egl_test::run_in_child;

/* The terminated display has no configurations left: no pixmap can match one. */
TEST(EglLifetimeAndThreads, PixmapImageOnTerminatedDisplayIsRefused)
{
    run_in_child([] {
        EGLDisplay dpy = memory_display();
        ASSERT_EQ(EGL_TRUE, eglTerminate(dpy));
        static u16 pixels[2 * 2 * 2];
        fbdev_pixmap pixmap = {2, 2, 4, 32, 8, 8, 8, 8, 0, FBDEV_PIXMAP_DEFAULT, pixels, 0};
        EXPECT_EQ(EGL_NO_IMAGE_KHR, eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, &pixmap, nullptr));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        EGLint count = -1;
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        EXPECT_EQ(EGL_TRUE, eglGetConfigs(dpy, nullptr, 0, &count));
        EXPECT_EQ(5, count);
    });
}

/* EGL_NONE is the attribute's default and EGL_DONT_CARE is accepted for every attribute: neither
 * is a pixmap, so both choose as if the attribute were absent. */
TEST(EglLifetimeAndThreads, MatchNativePixmapWithoutAPixmap)
{
    run_in_child([] {
        EGLDisplay dpy = memory_display();
        for (EGLint value : {EGL_NONE, EGL_DONT_CARE}) {
            const EGLint list[] = {EGL_RENDERABLE_TYPE, 0, EGL_MATCH_NATIVE_PIXMAP, value, EGL_NONE};
            EGLint count = -1;
            EXPECT_EQ(EGL_TRUE, eglChooseConfig(dpy, list, nullptr, 0, &count)) << value;
            EXPECT_EQ(4, count) << value;
        }
        const EGLint null_pixmap[] = {EGL_MATCH_NATIVE_PIXMAP, 0, EGL_NONE};
        EGLint count = -1;
        EXPECT_EQ(EGL_FALSE, eglChooseConfig(dpy, null_pixmap, nullptr, 0, &count));
        EXPECT_EQ(EGL_BAD_NATIVE_PIXMAP, eglGetError());
    });
}

/* Each call holds one surface's mutex while it looks the other one up; looking it up under the
 * main lock then would wait for a thread that waits for the main lock. The child is ended by
 * its alarm if the two threads deadlock. */
TEST(EglLifetimeAndThreads, MakeCurrentWithCrossedSurfacesFromTwoThreads)
{
    run_in_child([] {
        alarm(10);
        EGLDisplay dpy = open_fake_display(320, 240, 480);
        auto first_window = create_window(dpy, 100, 100);
        auto second_window = create_window(dpy, 100, 100);
        EGLSurface first = first_window.surface;
        EGLSurface second = second_window.surface;
        auto make_current = [&](EGLSurface draw, EGLSurface read) {
            for (int i = 0; i < 20000; ++i) {
                /* Surfaces without a context: refused, after both surfaces were locked. */
                EXPECT_EQ(EGL_FALSE, eglMakeCurrent(dpy, draw, read, EGL_NO_CONTEXT));
                EXPECT_EQ(EGL_BAD_MATCH, eglGetError());
            }
        };
        std::thread forward(make_current, first, second);
        std::thread backward(make_current, second, first);
        forward.join();
        backward.join();
        alarm(0);
    });
}

/* eglSurfaceAttrib runs under the global locks when it finds no surface under its handle at first.
 * A surface that takes the name before it has those locks (the handle named a destroyed surface and
 * a new one got the name) must still be changed under its own mutex, which another thread holds
 * here as a concurrent eglSurfaceAttrib or eglMakeCurrent would. */
TEST(EglLifetimeAndThreads, SurfaceAttribWaitsForTheMutexOfASurfaceThatGotItsNameMeanwhile)
{
    run_in_child([] {
        alarm(10);
        EGLDisplay dpy = open_fake_display(320, 240, 480);
        auto window = create_window(dpy, 100, 100);
        egl_surface *surface = __egl_get_surface_ptr(window.surface, dpy);
        ASSERT_NE(nullptr, surface);
        /* Held sync lock: the call that finds no surface waits for it with the main lock taken. */
        __egl_sync_mutex_lock();
        _vora_sys_mutex_lock(surface->lock);
        EXPECT_EQ(EGL_TRUE, __egl_remove_surface_handle(surface, dpy));
        std::atomic<bool> done{false};
        std::thread attrib([&] {
            EXPECT_EQ(EGL_TRUE, eglSurfaceAttrib(dpy, window.surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED));
            done = true;
            (void)eglReleaseThread();
        });
        /* Lets the call look the handle up in vain before the surface gets the name again. */
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(window.surface, __egl_add_surface_handle(surface, dpy));
        __egl_sync_mutex_unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load()) << "the surface was changed without its mutex";
        _vora_sys_mutex_unlock(surface->lock);
        attrib.join();
        EXPECT_TRUE(done.load());
        alarm(0);
    });
}

/* The unload clean-up frees the displays; their sync objects go with them (the leak check of the
 * sanitizer build sees the sync and its lock otherwise). */
TEST(EglLifetimeAndThreads, SyncObjectsAliveAtUnloadAreFreed)
{
    run_in_child([] {
        EGLDisplay dpy = memory_display();
        EXPECT_NE(EGL_NO_SYNC_KHR, eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, nullptr));
        EGLSyncKHR signalled = eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, nullptr);
        EXPECT_EQ(EGL_TRUE, eglSignalSyncKHR(dpy, signalled, EGL_SIGNALED_KHR));
    });
}

/* eglCreateImageKHR and eglDestroyImageKHR hold only the image lock while they change the image
 * list and free records. Making and locking an image through the access interface must wait for
 * it: found racing them, a lock landed on a record being freed ("cannot terminate held lock") and
 * two images were given the same name. */
TEST(EglLifetimeAndThreads, AccessInterfaceWaitsForTheImageLock)
{
    run_in_child([] {
        vora_base_ctx_handle ctx = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx);
        __egl_test_set_base_ctx(ctx);
        EGLDisplay dpy = memory_display();
        EGLint size[] = {VORA_EGL_IMAGE_WIDTH, 4, VORA_EGL_IMAGE_HEIGHT, 4, EGL_NONE};
        EGLImageKHR existing = vora_egl_image_create(dpy, size);
        ASSERT_NE(EGL_NO_IMAGE_KHR, existing);

        EGLImageKHR made = EGL_NO_IMAGE_KHR;
        struct step {
            const char *name;
            std::function<bool()> call;
        };
        const step steps[] = {
            {"create", [&] { return EGL_NO_IMAGE_KHR != (made = vora_egl_image_create(dpy, size)); }},
            {"lock", [&] { return nullptr != vora_egl_image_lock_ptr(existing); }},
        };
        for (const step &s : steps) {
            __egl_image_mutex_lock();
            std::atomic<int> state{0};
            std::thread caller([&] {
                state.store(s.call() ? 1 : 2);
                (void)eglReleaseThread();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(0, state.load()) << s.name << " ran while the image lock was held";
            __egl_image_mutex_unlock();
            caller.join();
            EXPECT_EQ(1, state.load()) << s.name;
        }
        EXPECT_EQ(EGL_TRUE, vora_egl_image_unlock_ptr(existing));
        EXPECT_EQ(EGL_TRUE, vora_egl_image_destroy(existing));
        EXPECT_EQ(EGL_TRUE, vora_egl_image_destroy(made));
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        __egl_test_set_base_ctx(nullptr);
        _vora_base_context_destroy(ctx);
    });
}

/* Only the virtual screen is mapped; a device that reports it shorter than the screen gets no
 * swap copy past the mapping. The mapping is followed by guard bytes. */
unsigned char short_screen_memory[2 * 256 * 64 * 2];
size_t short_screen_mapped = 0;

void *short_screen_mmap(void *, size_t length, int, int, int, off_t)
{
    if (length > sizeof(short_screen_memory) / 2) return MAP_FAILED;
    short_screen_mapped = length;
    memset(short_screen_memory, 0xA5, sizeof(short_screen_memory));
    return short_screen_memory;
}

int short_screen_munmap(void *, size_t) { return 0; }

TEST(EglLifetimeAndThreads, SwapCopyStaysInsideAShortVirtualScreen)
{
    run_in_child([] {
        unsetenv("VORA_NEVERBLIT");
        unsetenv("FRAMEBUFFER");
        vora_fbdev_fake_reset(256, 128, 64, 16);
        static egl_fbdev_os os = *vora_fbdev_fake_os();
        os.mmap = short_screen_mmap;
        os.munmap = short_screen_munmap;
        __egl_platform_fbdev_set_os(&os);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        const size_t mapped = 256u * 64u * 2u;
        ASSERT_EQ(mapped, short_screen_mapped);

        auto window = create_window(dpy, 256, 128);
        EGLSurface surface = window.surface;
        ASSERT_EQ(EGL_TRUE, eglLockSurfaceKHR(dpy, surface, nullptr));
        unsigned char *pixels = bitmap(dpy, surface);
        ASSERT_NE(nullptr, pixels);
        memset(pixels, 0x3C, 256u * 128u * 2u);
        ASSERT_EQ(EGL_TRUE, eglUnlockSurfaceKHR(dpy, surface));
        EXPECT_EQ(EGL_TRUE, eglSwapBuffers(dpy, surface));

        size_t copied = 0;
        size_t guard = 0;
        for (size_t i = 0; i < sizeof(short_screen_memory); ++i) {
            if (i < mapped && 0x3C == short_screen_memory[i]) ++copied;
            if (i >= mapped && 0xA5 == short_screen_memory[i]) ++guard;
        }
        EXPECT_EQ(mapped, copied);
        EXPECT_EQ(sizeof(short_screen_memory) - mapped, guard);
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(dpy, surface));
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
    });
}

} // namespace
