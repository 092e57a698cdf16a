// EGL entry points from several threads at once: displays initialised and terminated, configurations
// and strings queried, and thread states released so that the global state is destroyed and made
// again while other threads are arriving.
#include <thread>
#include <vector>

#include "egl/egl_common.h"
#include "egl_test_support.h"

namespace {

void worker(int index, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EXPECT_EQ(reinterpret_cast<EGLDisplay>(1), dpy);
        if (EGL_TRUE == eglInitialize(dpy, nullptr, nullptr)) {
            EGLConfig configs[5];
            EGLint count = 0;
            (void)eglGetConfigs(dpy, configs, 5, &count);
            const EGLint window[] = {EGL_RENDERABLE_TYPE, 0, EGL_NONE};
            (void)eglChooseConfig(dpy, window, configs, 5, &count);
            (void)eglQueryString(dpy, EGL_VENDOR);
            (void)eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (0 == (round + index) % 3) (void)eglTerminate(dpy);
        }
        (void)eglGetError();
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        /* A thread with no state releasing too. */
        if (0 == round % 4) {
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        }
    }
}

TEST(EglThreadsTsan, EntryPointsFromSeveralThreads)
{
    egl_test::run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back(worker, i, 60);
        for (auto &t : threads) t.join();
    });
}

TEST(EglThreadsTsan, GlobalStateMadeAndDestroyedConcurrently)
{
    egl_test::run_in_child([] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([] {
                for (int round = 0; round < 200; ++round) {
                    EXPECT_EQ(EGL_SUCCESS, eglGetError());
                    EXPECT_EQ(EGL_TRUE, eglReleaseThread());
                    EXPECT_EQ(EGL_TRUE, eglReleaseThread());
                }
            });
        }
        for (auto &t : threads) t.join();
    });
}

} // namespace
