// Images destroyed from two threads at once: the unlock that completes a destruction left by
// eglDestroyImageKHR races a forced destruction through the access interface. Exactly one of them
// destroys the image.
#include <atomic>
#include <thread>

#include "base/vora_base_context.h"
#include "egl/egl_common.h"
#include "egl/egl_main.h"
#include "egl/vora_egl_image.h"
#include "egl_test_support.h"

namespace {

TEST(EglImageTsan, UnlockAndDestroyRaceDestroysOnce)
{
    egl_test::run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        vora_base_ctx_handle ctx = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx);
        __egl_test_set_base_ctx(ctx);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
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
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        __egl_test_set_base_ctx(nullptr);
        _vora_base_context_destroy(ctx);
    });
}

} // namespace
