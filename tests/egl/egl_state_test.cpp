// EGL's global and per-thread state, displays and handles: the first calls of a process, display
// initialisation and termination, the driver-library probe, per-thread errors and thread release.
#include <stdint.h>
#include <sys/syscall.h>

#include <atomic>
#include <thread>

#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_main.h"
#include "egl/egl_platform.h"
#include "egl/egl_thread.h"
#include "egl_test_support.h"

namespace {

using egl_test::run_in_child;

// Checks what EGL keeps per process and per thread by comparing results of the public calls with
// the internal main context, its lists and the test plugin's counters. Every test body runs in
// run_in_child, so it starts with no EGL state and its environment changes do not reach the other
// tests. Order matters inside a body: the first EGL call builds the global state, and each
// eglGetError clears the error it returns. This helper turns plain numbers into display handles,
// the default display being 1.
EGLDisplay handle(uintptr_t value) { return reinterpret_cast<EGLDisplay>(value); }

// Tests call this before their first EGL call, so that initialisation finds the variable set.
void use_memory_display() { setenv("VORA_NEVERBLIT", "1", 1); }

// An error query is valid as the very first call and reports success. Asking twice for the default
// display gives the same handle, not a second one, and an unknown native display gives none
// without recording an error.
TEST(EglState, FirstCallsOfAProcess)
{
    run_in_child([] {
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
        EXPECT_EQ(handle(1), eglGetDisplay(EGL_DEFAULT_DISPLAY));
        EXPECT_EQ(handle(1), eglGetDisplay(EGL_DEFAULT_DISPLAY));
        EXPECT_EQ(EGL_NO_DISPLAY, eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(1)));
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
    });
}

TEST(EglState, UnknownDisplayHandles)
{
    run_in_child([] {
        use_memory_display();
        ASSERT_EQ(handle(1), eglGetDisplay(EGL_DEFAULT_DISPLAY));
        /* 2 names no display; -1 and 1 + 2^32 carry bits above the 32-bit handle, as does a tagged one.
           With 32-bit pointers 1 + 2^32 cannot be formed (it would be the valid handle 1). */
        const uintptr_t above_32_bits = UINTPTR_MAX > 0xFFFFFFFFu ? (uintptr_t)0x100000001ull : 2u;
        // The last two are near misses of the valid handle 1: cut to 32 bits, 1 + 2^32 would
        // become 1, and 0x20000001 has name 1 under another tag. With 32-bit pointers the third
        // entry just repeats 2.
        const uintptr_t bad[] = {2, UINTPTR_MAX, above_32_bits, 0x20000001u};
        for (uintptr_t value : bad) {
            EXPECT_EQ(EGL_FALSE, eglInitialize(handle(value), nullptr, nullptr)) << value;
            // Read after each call, so that the error of eglInitialize cannot stand in for that of
            // eglTerminate.
            EXPECT_EQ(EGL_BAD_DISPLAY, eglGetError()) << value;
            EXPECT_EQ(EGL_FALSE, eglTerminate(handle(value))) << value;
            EXPECT_EQ(EGL_BAD_DISPLAY, eglGetError()) << value;
        }
    });
}

TEST(EglState, InitializeOpensTheDriverSideOnce)
{
    run_in_child([] {
        use_memory_display();
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        /* Terminating a display that was never initialised changes nothing. */
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        // Shows that neither eglGetDisplay nor the idle terminate opened the driver side.
        EXPECT_EQ(0, egl_test::plugin_counter("test_plugin_init_calls"));

        EGLint major = 0, minor = 0;
        EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, &major, &minor));
        EXPECT_EQ(1, major);
        EXPECT_EQ(4, minor);
        EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        // Two initialisations count as one open display, so a single eglTerminate is enough to
        // close it.
        EXPECT_EQ(1u, __egl_get_main_context()->displays_open);
        EXPECT_EQ(EGL_MAIN_STATE_VORA_OPEN | EGL_MAIN_STATE_INITIALIZED, __egl_get_main_context()->state);
#ifdef VORA_TEST_PLUGIN_PATH
        EXPECT_EQ(1, egl_test::plugin_counter("test_plugin_init_calls"));
#endif
        /* The in-memory display: a 320x240 16-bit buffer with RGB 565 fields, described as one
         * screen of that size, placed where its address fits an EGLint. */
        _fbdev_display *fb = __egl_platform_display_find(0);
        ASSERT_NE(nullptr, fb);
        EXPECT_EQ(-1, fb->framebuffer_device);
        EXPECT_NE(nullptr, fb->fb);
        // Red lies above 5 blue and 6 green bits, hence offset 11.
        EXPECT_EQ(11u, fb->var_info.red.offset);
        EXPECT_EQ(6u, fb->var_info.green.length);
        EXPECT_EQ(320u, fb->var_info.xres);
        EXPECT_EQ(240u, fb->var_info.yres);
        // Equal to yres, so there is no second screen to flip to.
        EXPECT_EQ(240u, fb->var_info.yres_virtual);
        EXPECT_EQ(16u, fb->var_info.bits_per_pixel);
        /* On a 32-bit host every address fits (the query passes its bits on). */
        if (sizeof(void *) > 4) {
            // 0x7FFFFFFF is the largest EGLint; a higher address would not survive being returned
            // through one.
            EXPECT_GE(0x7FFFFFFFu, (uintptr_t)fb->fb);
        }

        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        // The repeated terminate has to succeed without counting down again: displays_open stays
        // at 0 and the plugin sees one termination.
        EXPECT_EQ(EGL_TRUE, eglTerminate(dpy));
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
        EXPECT_EQ(0u, __egl_get_main_context()->displays_open);
        EXPECT_EQ(nullptr, __egl_platform_display_find(0));
#ifdef VORA_TEST_PLUGIN_PATH
        EXPECT_EQ(1, egl_test::plugin_counter("test_plugin_term_calls"));
#endif
        // A terminated display can be opened again under the same handle. The driver side is then
        // opened a second time, which the counter of 2 shows.
        EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
        EXPECT_EQ(handle(1), eglGetDisplay(EGL_DEFAULT_DISPLAY));
#ifdef VORA_TEST_PLUGIN_PATH
        EXPECT_EQ(2, egl_test::plugin_counter("test_plugin_init_calls"));
#endif
        EXPECT_NE(nullptr, __egl_platform_display_find(0));
    });
}

TEST(EglState, MissingFramebufferDevice)
{
    run_in_child([] {
        // The variable may be inherited from the environment of the test run, and with it set the
        // framebuffer device would not be tried.
        unsetenv("VORA_NEVERBLIT");
        setenv("FRAMEBUFFER", "/nonexistent", 1);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        egl_test::stdout_capture capture;
        EGLBoolean result = eglInitialize(dpy, nullptr, nullptr);
        // The capture ends before the first expectation, so the test framework's own output does
        // not mix with the text compared below.
        std::string printed = capture.finish();
        EXPECT_EQ(EGL_FALSE, result);
        EXPECT_EQ(EGL_BAD_ALLOC, eglGetError());
        EXPECT_EQ("EGL : could not open framebuffer device /nonexistent\n", printed);
        /* The driver side was closed again. */
        EXPECT_EQ(0u, __egl_get_main_context()->displays_open);
        // Only the driver bit is gone: the global state itself survives a failed initialisation.
        EXPECT_EQ(EGL_MAIN_STATE_INITIALIZED, __egl_get_main_context()->state);
    });
}

TEST(EglState, ErrorsArePerThread)
{
    run_in_child([] {
        // No display has been made yet, so 7 names nothing and leaves an error on this thread.
        EXPECT_EQ(EGL_FALSE, eglInitialize(handle(7), nullptr, nullptr));
        // Starts at a value that is not EGL_SUCCESS, so the check below also proves that the
        // thread wrote it.
        EGLint other = -1;
        std::thread([&] {
            other = eglGetError();
            (void)eglReleaseThread();
        }).join();
        EXPECT_EQ(EGL_SUCCESS, other);
        EXPECT_EQ(EGL_BAD_DISPLAY, eglGetError());
        // The second read finds the error already cleared by the first.
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
    });
}

TEST(EglState, DriverLibraryNotLoadable)
{
    run_in_child(
        [] {
            egl_test::stdout_capture capture;
            // The first EGL call triggers the attempt to load the driver library. It still reports
            // success, and the failure shows only in the printed text and in the state staying
            // uninitialised.
            EXPECT_EQ(EGL_SUCCESS, eglGetError());
            std::string printed = capture.finish();
            EXPECT_EQ("Failed to open libVora\n* EGL linker failed to initialize\n", printed);
            EXPECT_EQ(0u, __egl_main_initialized());

            /* Every entry point returns its no-state value; nothing is recorded. */
            egl_test::stdout_capture quiet;
            EGLint value = 0;
            EGLConfig config = nullptr;
            // The handle the default display would have, so the failures below do not come from a
            // wrong number.
            EGLDisplay dpy = handle(1);
            EXPECT_EQ(EGL_NO_DISPLAY, eglGetDisplay(EGL_DEFAULT_DISPLAY));
            EXPECT_EQ(EGL_FALSE, eglInitialize(dpy, &value, &value));
            EXPECT_EQ(EGL_FALSE, eglTerminate(dpy));
            // The exception among the string and pointer results: an empty string, not null.
            EXPECT_STREQ("", eglQueryString(dpy, EGL_VENDOR));
            EXPECT_EQ(EGL_FALSE, eglGetConfigs(dpy, &config, 1, &value));
            EXPECT_EQ(EGL_FALSE, eglChooseConfig(dpy, nullptr, &config, 1, &value));
            EXPECT_EQ(EGL_FALSE, eglGetConfigAttrib(dpy, config, EGL_RED_SIZE, &value));
            EXPECT_EQ(EGL_NO_SURFACE, eglCreateWindowSurface(dpy, config, nullptr, nullptr));
            EXPECT_EQ(EGL_NO_SURFACE, eglCreatePbufferSurface(dpy, config, nullptr));
            EXPECT_EQ(EGL_NO_SURFACE, eglCreatePbufferFromClientBuffer(dpy, EGL_OPENVG_IMAGE, nullptr, config, nullptr));
            EXPECT_EQ(EGL_NO_SURFACE, eglCreatePixmapSurface(dpy, config, nullptr, nullptr));
            EXPECT_EQ(EGL_FALSE, eglDestroySurface(dpy, nullptr));
            EXPECT_EQ(EGL_FALSE, eglQuerySurface(dpy, nullptr, EGL_WIDTH, &value));
            EXPECT_EQ(EGL_FALSE, eglSurfaceAttrib(dpy, nullptr, EGL_SWAP_BEHAVIOR, 0));
            EXPECT_EQ(EGL_FALSE, eglBindAPI(EGL_OPENGL_ES_API));
            EXPECT_EQ((EGLenum)EGL_NONE, eglQueryAPI());
            EXPECT_EQ(EGL_FALSE, eglWaitClient());
            // The one call in this list that reports success, since a thread without state has
            // nothing to release.
            EXPECT_EQ(EGL_TRUE, eglReleaseThread());
            EXPECT_EQ(EGL_NO_CONTEXT, eglCreateContext(dpy, config, EGL_NO_CONTEXT, nullptr));
            EXPECT_EQ(EGL_FALSE, eglDestroyContext(dpy, nullptr));
            EXPECT_EQ(EGL_FALSE, eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
            EXPECT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
            EXPECT_EQ(EGL_NO_SURFACE, eglGetCurrentSurface(EGL_DRAW));
            EXPECT_EQ(EGL_NO_DISPLAY, eglGetCurrentDisplay());
            EXPECT_EQ(EGL_FALSE, eglQueryContext(dpy, nullptr, EGL_CONFIG_ID, &value));
            EXPECT_EQ(EGL_FALSE, eglWaitGL());
            EXPECT_EQ(EGL_FALSE, eglWaitNative(EGL_CORE_NATIVE_ENGINE));
            EXPECT_EQ(EGL_FALSE, eglSwapBuffers(dpy, nullptr));
            EXPECT_EQ(EGL_FALSE, eglCopyBuffers(dpy, nullptr, nullptr));
            EXPECT_EQ(EGL_FALSE, eglSwapInterval(dpy, 1));
            EXPECT_EQ(EGL_FALSE, eglBindTexImage(dpy, nullptr, EGL_BACK_BUFFER));
            EXPECT_EQ(EGL_FALSE, eglReleaseTexImage(dpy, nullptr, EGL_BACK_BUFFER));
            // Null even for a name that EGL implements, as the library never came up.
            EXPECT_EQ(nullptr, eglGetProcAddress("eglCreateSyncKHR"));
            EXPECT_EQ(EGL_NO_IMAGE_KHR, eglCreateImageKHR(dpy, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR, nullptr, nullptr));
            EXPECT_EQ(EGL_FALSE, eglDestroyImageKHR(dpy, nullptr));
            EXPECT_EQ(EGL_NO_SYNC_KHR, eglCreateSyncKHR(dpy, EGL_SYNC_REUSABLE_KHR, nullptr));
            EXPECT_EQ(EGL_FALSE, eglDestroySyncKHR(dpy, nullptr));
            EXPECT_EQ(EGL_FALSE, eglClientWaitSyncKHR(dpy, nullptr, 0, 0));
            EXPECT_EQ(EGL_FALSE, eglSignalSyncKHR(dpy, nullptr, EGL_SIGNALED_KHR));
            EXPECT_EQ(EGL_FALSE, eglGetSyncAttribKHR(dpy, nullptr, EGL_SYNC_STATUS_KHR, &value));
            EXPECT_EQ(EGL_FALSE, eglLockSurfaceKHR(dpy, nullptr, nullptr));
            EXPECT_EQ(EGL_FALSE, eglUnlockSurfaceKHR(dpy, nullptr));
            // None of the failures above left an error, because there is no thread state to keep
            // one in.
            EXPECT_EQ(EGL_SUCCESS, eglGetError());
            (void)quiet.finish();
            EXPECT_EQ(0u, __egl_main_initialized());
        },
        egl_test::driver::missing);
}

TEST(EglThreads, ThreadEndingWithoutReleaseFreesItsState)
{
    run_in_child([] {
        // Gives this thread a state of its own, which keeps the global state alive and is the one
        // entry counted at the end.
        ASSERT_EQ(EGL_SUCCESS, eglGetError());
        // The thread gets a state and ends without eglReleaseThread, so only the clean-up at
        // thread exit can remove its entry.
        std::thread([] { (void)eglGetError(); }).join();
        __egl_main_context *egl = __egl_get_main_context();
        ASSERT_NE(nullptr, egl);
        EXPECT_EQ(1u, __vora_named_list_size(egl->thread));
    });
}

TEST(EglThreads, ReleaseThread)
{
    run_in_child([] {
        EGLBoolean unused = EGL_FALSE;
        // A thread that never used EGL can release as well and gets EGL_TRUE.
        std::thread([&] { unused = eglReleaseThread(); }).join();
        EXPECT_EQ(EGL_TRUE, unused);

        /* The last thread with no display and no image takes the global state with it. */
        ASSERT_EQ(EGL_SUCCESS, eglGetError());
        EXPECT_EQ(1u, __egl_main_initialized());
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        EXPECT_EQ(0u, __egl_main_initialized());
        // Releasing once more must not build the global state just to tear it down, so the flag
        // stays 0.
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        EXPECT_EQ(0u, __egl_main_initialized());
        /* The next call starts afresh. */
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
        EXPECT_EQ(1u, __egl_main_initialized());

        /* A display keeps the global state. */
        EXPECT_EQ(handle(1), eglGetDisplay(EGL_DEFAULT_DISPLAY));
        EXPECT_EQ(EGL_TRUE, eglReleaseThread());
        // The same release as before, but now the display record made above holds the state.
        EXPECT_EQ(1u, __egl_main_initialized());
    });
}

/* The thread list's names are thread ids that no two live threads share. */
TEST(EglThreads, ThreadIdsAreKernelThreadIds)
{
    run_in_child([] {
        EXPECT_EQ((u32)syscall(SYS_gettid), __egl_current_thread_id());
        u32 other = 0;
        std::thread([&] { other = __egl_current_thread_id(); }).join();
        // The other thread has ended, but its id cannot equal the one of this thread, which is
        // alive throughout.
        EXPECT_NE(other, __egl_current_thread_id());
        // The variable starts at 0, so this also shows that the thread ran.
        EXPECT_NE(0u, other);
    });
}

/* Thread states freed by the unload clean-up are not touched again when their threads call EGL or
 * end afterwards. */
TEST(EglThreads, UnloadNeutralisesTheThreadKey)
{
    run_in_child([] {
        // Counts the threads that have their EGL state. The clean-up may start only at 2, or it
        // would miss the case under test.
        std::atomic<int> ready{0};
        std::atomic<bool> unloaded{false};
        EGLint late_error = -1;
        std::thread calling([&] {
            (void)eglGetError();
            // Raised after the EGL call, so whoever sees the count knows the state exists.
            ++ready;
            while (!unloaded) std::this_thread::yield();
            // Runs after the thread's state was freed: the call has to start from a fresh state
            // and not follow the old pointer.
            late_error = eglGetError();
        });
        // Makes no further call, so only its exit could touch the freed state.
        std::thread ending([&] {
            (void)eglGetError();
            ++ready;
            while (!unloaded) std::this_thread::yield();
        });
        while (2 != ready) std::this_thread::yield();
        (void)eglGetError();
        // The two waiting threads and this one.
        EXPECT_EQ(3u, __vora_named_list_size(__egl_get_main_context()->thread));
        vora_egl_cleanup_internal();
        EXPECT_EQ(0u, __egl_main_initialized());
        // Set only after the flag has been checked, because the late call in the other thread
        // initialises EGL again.
        unloaded = true;
        // Both threads use local variables by reference, so they have to end before the body does.
        calling.join();
        ending.join();
        EXPECT_EQ(EGL_SUCCESS, late_error);
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
    });
}

/* Names that would reach the type-tag bits are refused rather than handed out as broken handles. */
TEST(EglHandles, NameLimit)
{
    run_in_child([] {
        ASSERT_EQ(EGL_SUCCESS, eglGetError());
        __egl_main_context *egl = __egl_get_main_context();
        // One record on the stack stands in for every name, so all entries have to leave the list
        // before the body ends.
        egl_display other = {};
        // Differs from the default display, so eglGetDisplay below does not find a match and has
        // to ask for a new name.
        other.native_dpy = reinterpret_cast<EGLNativeDisplayType>(5);
        // Occupies every low name from 1 up, so that no small free name is left to hand out.
        for (u32 name = 1; name < VORA_NAMED_LIST_FLAT_SIZE; ++name)
            ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(egl->display, name, &other));
        // The highest name that fits below the four tag bits. The next one, 0x10000000, would read
        // as tag 1 with name 0.
        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_named_list_insert(egl->display, 0x0FFFFFFFu, &other));

        EXPECT_EQ(EGL_NO_DISPLAY, eglGetDisplay(EGL_DEFAULT_DISPLAY));
        EXPECT_EQ(EGL_BAD_ALLOC, eglGetError());
        // The limit itself is still a usable name; only going beyond it is refused.
        EXPECT_EQ(&other, __egl_get_display_ptr(handle(0x0FFFFFFFu)));

        for (u32 name = 1; name < VORA_NAMED_LIST_FLAT_SIZE; ++name) (void)__vora_named_list_remove(egl->display, name);
        (void)__vora_named_list_remove(egl->display, 0x0FFFFFFFu);
        // With the names free again the lowest one is given out, so the earlier refusal left no
        // lasting damage.
        EXPECT_EQ(handle(1), eglGetDisplay(EGL_DEFAULT_DISPLAY));
    });
}

} // namespace
