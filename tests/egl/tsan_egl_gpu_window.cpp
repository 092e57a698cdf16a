// Swaps of a direct-rendering window whose display steps run on the base driver's notification
// thread while the application thread posts the next frames, with the shown buffer held until the
// next swap is shown; swaps while another thread turns preserving on and off; swaps while
// another thread changes the swap interval; swaps that resize a window while another thread queries
// its size; and swaps of a window larger than the screen. Two threads swapping their own windows,
// fences of one thread waited on by others, a display terminated while a thread swaps, and size
// queries of a window current to a thread that swaps it, a thread that ends with a destroyed
// window current while its frames are on their way to the screen, and copies of a pixmap surface
// asked for while another thread draws into it.
#include <atomic>
#include <future>
#include <thread>

#include "egl_gpu_window_fixture.h"

namespace {

using namespace egl_gpu_test;

TEST(EglGpuWindowTsan, SwapsAgainstDisplayStepsOnTheNotificationThread)
{
    egl_test::run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
        current_state current(gd.display, window.surface);
        window.surface->interval = 1;
        const vora_fbdev_fake *device = vora_fbdev_fake_device();
        const int pans = device->num_pans;
        /* The next frame is posted while the previous one may still be on its way to the screen. */
        for (u32 f = 0; f < 12; ++f) {
            clear_frame(window.surface->frame_builder, 0x010101u * (f + 1));
            __egl_sync_mutex_lock();
            ASSERT_EQ(EGL_TRUE, _egl_swap_buffers(gd.dpy, window.handle, 0, nullptr, &current.state)) << f;
            __egl_sync_mutex_unlock();
        }
        _egl_surface_wait_for_jobs(window.surface);
        EXPECT_EQ(pans + 12, device->num_pans);
        EXPECT_EQ(0x0C0C0Cu, fb_pixel32(0, device->pans[device->num_pans - 1]));
        destroy_window(gd, &window);
        EXPECT_EQ(0u, gd.allocated_since_open());
    });
}

/* eglSurfaceAttrib holds only the surface's mutex; the swap uses the preserve target without it. */
TEST(EglGpuWindowTsan, SwapsWhileAnotherThreadTogglesSwapBehaviour)
{
    egl_test::run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.preserving_window_config();
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
        current_state current(gd.display, window.surface);
        std::atomic<bool> done{false};
        std::thread toggler([&] {
            for (int i = 0; !done.load(); ++i) {
                const EGLint value = 0 == i % 2 ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED;
                EXPECT_EQ(EGL_TRUE, eglSurfaceAttrib(gd.dpy, window.handle, EGL_SWAP_BEHAVIOR, value));
                std::this_thread::yield();
            }
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        });
        for (u32 f = 0; f < 40; ++f) {
            clear_frame(window.surface->frame_builder, 0x010203u * (f + 1));
            ASSERT_EQ(EGL_TRUE, swap(gd, window, current)) << f;
        }
        done.store(true);
        toggler.join();
        destroy_window(gd, &window);
        EXPECT_EQ(0u, gd.allocated_since_open());
    });
}

/* eglSwapInterval runs under the main and sync locks; the display step on the notification thread
 * and the post of the next frame read the interval without them. */
TEST(EglGpuWindowTsan, SwapsWhileAnotherThreadChangesTheSwapInterval)
{
    egl_test::run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
        current_state current(gd.display, window.surface);
        std::atomic<bool> done{false};
        std::atomic<int> changes{0};
        std::thread changer([&] {
            current_state other(gd.display, window.surface);
            for (int i = 0; !done.load(); ++i) {
                __egl_all_mutexes_lock();
                EXPECT_EQ(EGL_TRUE, _egl_swap_interval(gd.dpy, i % 2, &other.state));
                __egl_all_mutexes_unlock();
                changes.fetch_add(1);
                std::this_thread::yield();
            }
        });
        /* The post of a frame decides from the interval, without EGL's locks, whether the shown
         * buffer is held until the next swap is shown. */
        while (changes.load() < 200) (void)__egl_vora_surface_defer_release(window.surface);
        const vora_fbdev_fake *device = vora_fbdev_fake_device();
        const int pans = device->num_pans;
        for (u32 f = 0; f < 24; ++f) {
            clear_frame(window.surface->frame_builder, 0x010101u * (f + 1));
            __egl_sync_mutex_lock();
            EXPECT_EQ(EGL_TRUE, _egl_swap_buffers(gd.dpy, window.handle, 0, nullptr, &current.state)) << f;
            __egl_sync_mutex_unlock();
        }
        done.store(true);
        changer.join();
        _egl_surface_wait_for_jobs(window.surface);
        EXPECT_EQ(pans + 24, device->num_pans);
        EXPECT_EQ(0x181818u, fb_pixel32(0, device->pans[device->num_pans - 1]));
        destroy_window(gd, &window);
        EXPECT_EQ(0u, gd.allocated_since_open());
    });
}

/* eglQuerySurface reads the size under EGL's locks while a swap of a window whose native size
 * changed resizes the surface with none of them held. The first resize of a window leaves the
 * widest gap between them, so each round makes a new window. */
TEST(EglGpuWindowTsan, SizeQueriesWhileSwapsResizeTheWindow)
{
    egl_test::run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        for (u32 round = 0; round < 16; ++round) {
            gpu_window window;
            ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
            current_state current(gd.display, window.surface);
            std::atomic<bool> done{false};
            std::atomic<int> queries{0};
            std::thread querier([&] {
                while (!done.load()) {
                    EGLint width = 0, height = 0;
                    EXPECT_EQ(EGL_TRUE, eglQuerySurface(gd.dpy, window.handle, EGL_WIDTH, &width));
                    EXPECT_EQ(EGL_TRUE, eglQuerySurface(gd.dpy, window.handle, EGL_HEIGHT, &height));
                    EXPECT_TRUE(64 == width || 48 == width) << width;
                    EXPECT_TRUE(64 == height || 40 == height) << height;
                    queries.fetch_add(1);
                }
                EXPECT_EQ(EGL_TRUE, eglReleaseThread());
            });
            while (queries.load() < 1) std::this_thread::yield();
            for (u32 f = 0; f < 4; ++f) {
                window.native.width = 0 == f % 2 ? 48 : 64;
                window.native.height = 0 == f % 2 ? 40 : 64;
                clear_frame(window.surface->frame_builder, 0x010101u * (round * 4 + f + 1));
                EXPECT_EQ(EGL_TRUE, swap(gd, window, current)) << round << " " << f;
                EXPECT_EQ((u32)window.native.width, window.surface->width) << round << " " << f;
            }
            done.store(true);
            querier.join();
            destroy_window(gd, &window);
        }
        EXPECT_EQ(0u, gd.allocated_since_open());
    });
}

/* A window larger than the screen: each frame reaches the buffer through a frame of its own that
 * reloads the internal target, with and without another thread turning preserving on and off. */
TEST(EglGpuWindowLoweredTsan, SwapsOfALoweredWindowAgainstDisplayStepsAndPreserveToggles)
{
    for (bool toggle : {false, true}) {
        egl_test::run_in_child([toggle] {
            gpu_display gd(64, 64, 128, 32);
            egl_config config = gd.preserving_window_config();
            gpu_window window;
            ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
            egl_surface *surface = window.surface;
            current_state current(gd.display, surface);
            surface->interval = 1;
            ASSERT_TRUE(resize_window(window, current, 100, 90));
            std::atomic<bool> done{false};
            std::thread toggler([&] {
                for (int i = 0; toggle && !done.load(); ++i) {
                    const EGLint value = 0 == i % 2 ? EGL_BUFFER_PRESERVED : EGL_BUFFER_DESTROYED;
                    EXPECT_EQ(EGL_TRUE, eglSurfaceAttrib(gd.dpy, window.handle, EGL_SWAP_BEHAVIOR, value));
                    std::this_thread::yield();
                }
                EXPECT_EQ(EGL_TRUE, eglReleaseThread());
            });
            for (u32 f = 0; f < 24; ++f) {
                _vora_frame_builder_clean(surface->frame_builder);
                clear_frame(surface->frame_builder, 0x010203u * (f + 1));
                if (0 == f % 2) {
                    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(surface->frame_builder));
                }
                __egl_sync_mutex_lock();
                ASSERT_EQ(EGL_TRUE, _egl_swap_buffers(gd.dpy, window.handle, 0, nullptr, &current.state)) << f;
                __egl_sync_mutex_unlock();
            }
            done.store(true);
            toggler.join();
            _egl_surface_wait_for_jobs(surface);
            _vora_frame_builder_wait_all(surface->frame_builder);
            EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS,
                      _vora_frame_builder_get_framebuilder_completion_status(surface->frame_builder));
            const vora_fbdev_fake *device = vora_fbdev_fake_device();
            EXPECT_EQ(0x010203u * 24, fb_pixel32(63, device->pans[device->num_pans - 1] + 63));
            destroy_window(gd, &window);
            EXPECT_EQ(0u, gd.allocated_since_open());
        });
    }
}

} // namespace

namespace {

using namespace egl_gpu_test;

/* The unload clean-up runs right after a swap, while its frame is still on the GPU: freeing the
 * window waits for the frame's display step, which runs on the notification thread and must not
 * need anything the clean-up holds. */
TEST(EglGpuWindowTsan, UnloadWhileASwappedFrameIsOnItsWayToTheScreen)
{
    egl_test::run_in_child([] {
        alarm(30); /* a hang ends the scenario's process, and so fails the test */
        /* Never destroyed (the clean-up takes the display), and kept reachable for the leak checker. */
        static gpu_display *gd = nullptr;
        gd = new gpu_display(64, 64, 128, 32);
        egl_config config = gd->window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(*gd, &config, 64, 64, &window));
        current_state current(gd->display, window.surface);
        vora_test::model().hold_completions();
        clear_frame(window.surface->frame_builder, 0x204060u);
        __egl_sync_mutex_lock();
        ASSERT_EQ(EGL_TRUE, _egl_swap_buffers(gd->dpy, window.handle, 0, nullptr, &current.state));
        __egl_sync_mutex_unlock();
        /* The jobs complete once the clean-up is under way. */
        std::thread gpu([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            vora_test::model().release_completions();
        });
        vora_egl_cleanup_internal();
        gpu.join();
        EXPECT_EQ(0u, __egl_main_initialized());
        alarm(0);
        /* The display went with the clean-up: the fixture is not torn down through EGL. */
    });
}

} // namespace

namespace {

using namespace egl_gpu_test;

/* Two windows on one screen: the display steps of a window rendered by the GPU pan the framebuffer
 * on the notification thread while another thread swaps a lockable window, which moves the
 * framebuffer back to its first buffer, under the sync lock. */
TEST(EglGpuWindowTsan, LockableWindowSwapsWhileAGpuWindowIsShown)
{
    egl_test::run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
        current_state current(gd.display, window.surface);
        fbdev_window native{32, 32};
        EGLSurface lockable =
            eglCreateWindowSurface(gd.dpy, egl_test::config_by_id(gd.dpy, CONFIG_ID_LS_ARGB_8888), &native, nullptr);
        ASSERT_NE(EGL_NO_SURFACE, lockable);
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            while (!done.load()) EXPECT_EQ(EGL_TRUE, eglSwapBuffers(gd.dpy, lockable));
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        });
        for (u32 f = 0; f < 40; ++f) {
            clear_frame(window.surface->frame_builder, 0x010101u * (f + 1));
            __egl_sync_mutex_lock();
            EXPECT_EQ(EGL_TRUE, _egl_swap_buffers(gd.dpy, window.handle, 0, nullptr, &current.state)) << f;
            __egl_sync_mutex_unlock();
        }
        _egl_surface_wait_for_jobs(window.surface);
        done.store(true);
        swapper.join();
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(gd.dpy, lockable));
        destroy_window(gd, &window);
    });
}

} // namespace

namespace {

/* Two threads, each drawing into and swapping its own window on the one display, the frames of
 * both shown by display steps on the notification thread while a third thread queries both. */
TEST(EglGpuWindowTsan, TwoThreadsSwapTheirOwnWindows)
{
    egl_test::run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config blit = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_BUFFER_BLIT);
        gpu_window windows[2];
        ASSERT_TRUE(create_window(gd, &blit, 64, 64, &windows[0]));
        ASSERT_TRUE(create_window(gd, &blit, 32, 32, &windows[1]));
        std::atomic<bool> done{false};
        std::thread querier([&] {
            EGLint value = 0;
            while (!done.load()) {
                for (gpu_window &w : windows) EXPECT_EQ(EGL_TRUE, eglQuerySurface(gd.dpy, w.handle, EGL_WIDTH, &value));
                std::this_thread::yield();
            }
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        });
        std::thread drawers[2];
        for (int t = 0; t < 2; ++t) {
            drawers[t] = std::thread([&, t] {
                current_state current(gd.display, windows[t].surface);
                /* The thread's EGL state, whose sync node the flushes use, as its first call makes it. */
                EXPECT_EQ(EGL_SUCCESS, eglGetError());
                for (u32 f = 0; f < 16; ++f) {
                    clear_frame(windows[t].surface->frame_builder, 0x010101u * (f + 1));
                    __egl_sync_mutex_lock();
                    EXPECT_EQ(EGL_TRUE, _egl_swap_buffers(gd.dpy, windows[t].handle, 0, nullptr, &current.state));
                    __egl_sync_mutex_unlock();
                }
                _egl_surface_wait_for_jobs(windows[t].surface);
                EXPECT_EQ(EGL_TRUE, eglReleaseThread());
            });
        }
        for (std::thread &d : drawers) d.join();
        done.store(true);
        querier.join();
        for (gpu_window &w : windows) destroy_window(gd, &w);
        EXPECT_EQ(0u, gd.allocated_since_open());
    });
}

/* A thread draws and swaps a window and makes a fence after each frame, each fence closing a node
 * of the thread's chain, and ends without releasing its state. Two other threads then wait on the
 * fences, each flushing parts of the one chain, which the notification thread signals as the
 * frames' jobs complete, and destroy them; some are destroyed before their frame is done. */
TEST(EglGpuWindowTsan, FencesOfOneThreadWaitedOnAndDestroyedByAnother)
{
    egl_test::run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
        current_state current(gd.display, window.surface);

        constexpr int frames = 24;
        std::atomic<EGLSyncKHR> fences[frames];
        for (auto &f : fences) f.store(EGL_NO_SYNC_KHR);
        std::atomic<int> made{0};
        auto waiter = [&](int first) {
            while (made.load() < frames) std::this_thread::yield();
            for (int i = first; i < frames; i += 2) {
                const EGLSyncKHR fence = fences[i].load();
                if (1 == i % 3) {
                    /* Destroyed before its frame is done: its completion disposes of it. */
                    EXPECT_EQ(EGL_TRUE, eglDestroySyncKHR(gd.dpy, fence)) << i;
                    continue;
                }
                EXPECT_EQ(EGL_CONDITION_SATISFIED_KHR,
                          eglClientWaitSyncKHR(gd.dpy, fence, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR))
                    << i;
                EGLint status = 0;
                EXPECT_EQ(EGL_TRUE, eglGetSyncAttribKHR(gd.dpy, fence, EGL_SYNC_STATUS_KHR, &status));
                EXPECT_EQ(EGL_SIGNALED_KHR, status);
                EXPECT_EQ(EGL_TRUE, eglDestroySyncKHR(gd.dpy, fence)) << i;
            }
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        };
        std::thread waiters[2] = {std::thread(waiter, 0), std::thread(waiter, 1)};

        /* The drawing thread's own state has the window current, as eglMakeCurrent would leave it. */
        std::thread drawer([&] {
            EXPECT_EQ(EGL_SUCCESS, eglGetError());
            __egl_thread_state *state = __egl_get_current_thread_state_no_mutex();
            ASSERT_NE(nullptr, state);
            state->api_gles = &current.api;
            state->api_current = EGL_OPENGL_ES_API;
            for (int i = 0; i < frames; ++i) {
                clear_frame(window.surface->frame_builder, 0x010101u * (u32)(i + 1));
                EXPECT_EQ(EGL_TRUE, eglSwapBuffers(gd.dpy, window.handle)) << i;
                const EGLSyncKHR fence = eglCreateSyncKHR(gd.dpy, EGL_SYNC_FENCE_KHR, nullptr);
                EXPECT_NE(EGL_NO_SYNC_KHR, fence) << i;
                fences[i].store(fence);
                made.store(i + 1);
            }
            /* The record is the test's: the thread's release must not free it. */
            state->api_gles = nullptr;
            state->api_current = EGL_NONE;
        });
        drawer.join();
        for (std::thread &w : waiters) w.join();
        _egl_surface_wait_for_jobs(window.surface);
        destroy_window(gd, &window);
        EXPECT_EQ(0u, gd.allocated_since_open());
    });
}

/* A thread draws and swaps a window rendered by the GPU, current with a context, while another
 * thread terminates the display: the window and context stay with the drawing thread, whose
 * later swaps are refused, until it releases them, which frees them and releases the display
 * with frames still on their way to the screen. */
TEST(EglGpuWindowTsan, DisplayTerminatedWhileAnotherThreadSwaps)
{
    egl_test::run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));

        std::atomic<int> swapped{0};
        std::atomic<bool> terminated{false};
        std::thread drawer([&] {
            const EGLContext ctx = window_context(gd, window);
            if (EGL_TRUE != eglMakeCurrent(gd.dpy, window.handle, window.handle, ctx)) {
                ADD_FAILURE() << "eglMakeCurrent 0x" << std::hex << eglGetError();
                swapped.store(100);
                return;
            }
            for (int i = 0; i < 24; ++i) {
                clear_frame(window.surface->frame_builder, 0x010101u * (u32)(i + 1));
                const bool after = terminated.load();
                const EGLBoolean result = eglSwapBuffers(gd.dpy, window.handle);
                if (after) {
                    EXPECT_EQ(EGL_FALSE, result) << i;
                }
                if (!after && EGL_TRUE != result) {
                    /* The terminate ran between the flag's read and this swap; it released the
                     * window's handle, which is checked before the display's state. */
                    const EGLint error = eglGetError();
                    EXPECT_TRUE(EGL_NOT_INITIALIZED == error || EGL_BAD_SURFACE == error)
                        << i << ": 0x" << std::hex << error;
                }
                swapped.store(i + 1);
            }
            EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        });
        while (swapped.load() < 6) std::this_thread::yield();
        EXPECT_EQ(EGL_TRUE, eglTerminate(gd.dpy));
        terminated.store(true);
        drawer.join();
        EXPECT_EQ(0u, __egl_display_flags(gd.display));
        EXPECT_EQ(0u, __egl_get_main_context()->displays_open);
        EXPECT_EQ(EGL_TRUE, eglInitialize(gd.dpy, nullptr, nullptr));
    });
}

/* eglQuerySurface of the size of a window that is current to another thread, which is drawing and
 * swapping it meanwhile. */
TEST(EglGpuWindowTsan, SizeQueriesOfAWindowCurrentToAThreadThatSwaps)
{
    egl_test::run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        gpu_window window;
        ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
        std::atomic<int> swapped{0};
        std::thread drawer([&] {
            const EGLContext ctx = window_context(gd, window);
            EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, window.handle, window.handle, ctx));
            for (int i = 0; i < 24; ++i) {
                clear_frame(window.surface->frame_builder, 0x010101u * (u32)(i + 1));
                EXPECT_EQ(EGL_TRUE, eglSwapBuffers(gd.dpy, window.handle)) << i;
                swapped.store(i + 1);
            }
            EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
            EXPECT_EQ(EGL_TRUE, eglDestroyContext(gd.dpy, ctx));
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        });
        while (swapped.load() < 24) {
            EGLint value = 0;
            EXPECT_EQ(EGL_TRUE, eglQuerySurface(gd.dpy, window.handle, EGL_WIDTH, &value));
            EXPECT_EQ(64, value);
        }
        drawer.join();
        destroy_window(gd, &window);
    });
}

/* A thread swaps a window rendered by the GPU, current with a context; another thread destroys the
 * window meanwhile, and the drawing thread ends without releasing it, with frames still on their way
 * to the screen: its thread-key destructor frees the window while a third thread keeps calling EGL. */
TEST(EglGpuWindowTsan, EndingThreadFreesADestroyedWindowWithFramesInFlight)
{
    egl_test::run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        egl_config config = gd.window_config(CONFIG_ID_LS_ARGB_8888, RENDER_METHOD_DIRECT_RENDERING);
        for (int round = 0; round < 4; ++round) {
            gpu_window window;
            ASSERT_TRUE(create_window(gd, &config, 64, 64, &window));
            std::atomic<int> phase{0};
            std::thread drawer([&] {
                const EGLContext ctx = window_context(gd, window);
                EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, window.handle, window.handle, ctx));
                for (int i = 0; i < 6; ++i) {
                    clear_frame(window.surface->frame_builder, 0x010101u * (u32)(i + 1));
                    EXPECT_EQ(EGL_TRUE, eglSwapBuffers(gd.dpy, window.handle)) << i;
                }
                phase.store(1);
                while (2 != phase.load()) std::this_thread::yield();
                /* The destroyed window is drawn into still, but no longer swapped. */
                clear_frame(window.surface->frame_builder, 0xFFFFFFu);
                EXPECT_EQ(EGL_FALSE, eglSwapBuffers(gd.dpy, window.handle));
                EXPECT_EQ(EGL_BAD_SURFACE, eglGetError());
                /* Ends with the context and the destroyed window current. */
            });
            std::atomic<bool> stop{false};
            std::thread caller([&] {
                EGLint value = 0;
                while (!stop.load()) {
                    (void)eglQuerySurface(gd.dpy, window.handle, EGL_WIDTH, &value);
                    (void)eglGetConfigs(gd.dpy, nullptr, 0, &value);
                    std::this_thread::yield();
                }
                EXPECT_EQ(EGL_TRUE, eglReleaseThread());
            });
            while (1 != phase.load()) std::this_thread::yield();
            EXPECT_EQ(EGL_TRUE, eglDestroySurface(gd.dpy, window.handle));
            phase.store(2);
            drawer.join();
            stop.store(true);
            caller.join();
            EGLint value = 0;
            EXPECT_EQ(EGL_FALSE, eglQuerySurface(gd.dpy, window.handle, EGL_WIDTH, &value));
            EXPECT_EQ(EGL_BAD_SURFACE, eglGetError());
        }
        EXPECT_EQ(0u, gd.allocated_since_open());
    });
}

/* eglCopyBuffers of a lockable pixmap surface that is current to another thread, which draws and
 * flushes frames into it meanwhile: the copy is refused each time and leaves that thread's frame
 * builder alone. */
TEST(EglGpuWindowTsan, CopiesOfAPixmapSurfaceCurrentToAThreadThatDraws)
{
    egl_test::run_in_child([] {
        gpu_display gd(64, 64, 128, 32);
        pixmap_store drawn, own, target;
        for (pixmap_store *p : {&drawn, &own, &target}) make_pixmap(p, 8, 4, 0);
        egl_surface *surface = nullptr, *own_surface = nullptr;
        const EGLSurface drawn_handle = top_down_pixmap_surface(gd, &drawn, &surface);
        const EGLSurface own_handle = top_down_pixmap_surface(gd, &own, &own_surface);
        ASSERT_NE(EGL_NO_SURFACE, drawn_handle);
        ASSERT_NE(EGL_NO_SURFACE, own_handle);

        std::promise<void> current, copied;
        std::thread drawer([&] {
            const EGLContext ctx = surface_context(gd, surface);
            EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, drawn_handle, drawn_handle, ctx));
            current.set_value();
            for (u32 i = 0; i < 24; ++i) {
                clear_frame(surface->frame_builder, 0x010101u * (i + 1));
                EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(surface->frame_builder)) << i;
                _vora_frame_builder_wait(surface->frame_builder);
            }
            copied.get_future().wait();
            EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
            EXPECT_EQ(EGL_TRUE, eglDestroyContext(gd.dpy, ctx));
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        });
        const EGLContext ctx = surface_context(gd, own_surface);
        EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, own_handle, own_handle, ctx));
        current.get_future().wait();
        for (int i = 0; i < 24; ++i) {
            EXPECT_EQ(EGL_FALSE, eglCopyBuffers(gd.dpy, drawn_handle, &target.pixmap)) << i;
            EXPECT_EQ(EGL_BAD_ACCESS, eglGetError()) << i;
        }
        copied.set_value();
        drawer.join();
        EXPECT_EQ(EGL_TRUE, eglMakeCurrent(gd.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EXPECT_EQ(EGL_TRUE, eglDestroyContext(gd.dpy, ctx));
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(gd.dpy, drawn_handle));
        EXPECT_EQ(EGL_TRUE, eglDestroySurface(gd.dpy, own_handle));
    });
}

} // namespace
