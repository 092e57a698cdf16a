// Images destroyed from two threads at once: the unlock that completes a destruction left by
// eglDestroyImageKHR races a forced destruction through the access interface. Exactly one of them
// destroys the image. And the calls on a locked image, which hold none of EGL's locks, while
// another thread makes and destroys images.
#include <atomic>
#include <thread>
#include <vector>

#include "base/vora_base_context.h"
#include "egl/egl_common.h"
#include "egl/egl_main.h"
#include "egl/vora_egl_image.h"
#include "egl_test_support.h"

namespace {

/* The base context and the initialised default display the image calls run
 * on; close() terminates the display and releases the context. */
struct image_display {
    vora_base_ctx_handle ctx = nullptr;
    EGLDisplay dpy = EGL_NO_DISPLAY;

    void open()
    {
        setenv("VORA_NEVERBLIT", "1", 1);
        ctx = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx);
        __egl_test_set_base_ctx(ctx);
        dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
    }
    void close()
    {
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        __egl_test_set_base_ctx(nullptr);
        _vora_base_context_destroy(ctx);
    }
};

TEST(EglImageTsan, UnlockAndDestroyRaceDestroysOnce)
{
    egl_test::run_in_child([] {
        image_display d;
        ASSERT_NO_FATAL_FAILURE(d.open());
        EGLDisplay dpy = d.dpy;
        EGLint size[] = {VORA_EGL_IMAGE_WIDTH, 8, VORA_EGL_IMAGE_HEIGHT, 8, EGL_NONE};
        for (int round = 0; round < 30; ++round) {
            EGLImageKHR image = vora_egl_image_create(dpy, size);
            ASSERT_NE(EGL_NO_IMAGE_KHR, image);
            ASSERT_NE(nullptr, vora_egl_image_lock_ptr(image));
            ASSERT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, image));
            std::atomic<int> go{0};
            std::atomic<int> destroyed{0};
            std::thread unlocker([&] {
                go.fetch_add(1);
                while (go.load() < 2) {
                }
                if (EGL_TRUE == vora_egl_image_unlock_ptr(image)) destroyed.fetch_add(1);
                (void)eglReleaseThread();
            });
            std::thread destroyer([&] {
                go.fetch_add(1);
                while (go.load() < 2) {
                }
                if (EGL_TRUE == vora_egl_image_destroy(image)) destroyed.fetch_add(1);
                (void)eglReleaseThread();
            });
            unlocker.join();
            destroyer.join();
            EXPECT_EQ(1, destroyed.load());
        }
        d.close();
    });
}

/* The calls on a locked image find it in the global image list; with more than 255 images the list
 * keeps the later ones in a hash table that creation grows and destruction changes. */
TEST(EglImageTsan, LockedImageCallsWhileAnotherThreadMakesImages)
{
    egl_test::run_in_child([] {
        image_display d;
        ASSERT_NO_FATAL_FAILURE(d.open());
        EGLDisplay dpy = d.dpy;
        EGLint size[] = {VORA_EGL_IMAGE_WIDTH, 2, VORA_EGL_IMAGE_HEIGHT, 2, EGL_NONE};
        std::vector<EGLImageKHR> images;
        for (int i = 0; i < 300; ++i) {
            images.push_back(vora_egl_image_create(dpy, size));
            ASSERT_NE(EGL_NO_IMAGE_KHR, images.back());
        }
        vora_egl_image *locked = vora_egl_image_lock_ptr(images.back());
        ASSERT_NE(nullptr, locked);
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        std::thread maker([&] {
            while (!started.load()) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                EGLImageKHR image = vora_egl_image_create(dpy, size);
                EXPECT_NE(EGL_NO_IMAGE_KHR, image);
                EXPECT_EQ(EGL_TRUE, vora_egl_image_destroy(image));
            }
            done.store(true);
            (void)eglReleaseThread();
        });
        while (!done.load()) {
            started.store(true);
            EGLint width = 0;
            EXPECT_EQ(EGL_TRUE, vora_egl_image_get_width(locked, &width));
            EXPECT_EQ(2, width);
        }
        maker.join();
        EXPECT_EQ(EGL_TRUE, vora_egl_image_unlock_ptr(images.back()));
        for (EGLImageKHR image : images) EXPECT_EQ(EGL_TRUE, eglDestroyImageKHR(dpy, image));
        d.close();
    });
}

} // namespace
