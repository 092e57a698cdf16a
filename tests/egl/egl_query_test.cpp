// Queries, procedure lookup, API binding, contexts and make-current on an initialised display.
#include "egl/egl_common.h"
#include "egl_test_support.h"

namespace {

using egl_test::memory_display;
using egl_test::run_in_child;

// Used as a ready-made handle, without asking the display for it. The context cases depend on it
// being accepted: they expect EGL_BAD_MATCH and EGL_BAD_ATTRIBUTE, which a handle that is not
// found would turn into EGL_BAD_CONFIG.
const EGLConfig first_config = reinterpret_cast<EGLConfig>(0x60000001u);

TEST(EglQuery, Strings)
{
    run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        // eglGetDisplay only returns a handle. With no eglInitialize yet, even a valid string name
        // must fail, so this check has to come before memory_display().
        EXPECT_EQ(nullptr, eglQueryString(dpy, EGL_VENDOR));
        EXPECT_EQ(EGL_NOT_INITIALIZED, eglGetError());

        dpy = memory_display();
        EXPECT_STREQ("QEX", eglQueryString(dpy, EGL_VENDOR));
        EXPECT_STREQ("1.4 Linux-r3p2-01rel2", eglQueryString(dpy, EGL_VERSION));
        EXPECT_STREQ("", eglQueryString(dpy, EGL_CLIENT_APIS));
        EXPECT_STREQ("", eglQueryString(dpy, EGL_EXTENSIONS));
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
        // EGL_HEIGHT is a real EGL token but names no string, so the name is rejected while the
        // display is accepted.
        EXPECT_EQ(nullptr, eglQueryString(dpy, EGL_HEIGHT));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        EXPECT_EQ(nullptr, eglQueryString(reinterpret_cast<EGLDisplay>(3), EGL_VENDOR));
        EXPECT_EQ(EGL_BAD_DISPLAY, eglGetError());
    });
}

TEST(EglQuery, ProcedureAddresses)
{
    run_in_child([] {
        // The cast is needed because eglGetProcAddress returns one generic function type whatever
        // the entry point's real signature.
        EXPECT_EQ(reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&eglCreateSyncKHR),
                  eglGetProcAddress("eglCreateSyncKHR"));
        EXPECT_EQ(reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&eglUnlockSurfaceKHR),
                  eglGetProcAddress("eglUnlockSurfaceKHR"));
        EXPECT_EQ(reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&eglCreateImageKHR),
                  eglGetProcAddress("eglCreateImageKHR"));
        // A core entry point is not looked up here, although the function exists and is linked
        // directly.
        EXPECT_EQ(nullptr, eglGetProcAddress("eglGetDisplay"));
        // One extra letter after a known name: a lookup that compared only the known name's length
        // would wrongly return eglCreateSyncKHR.
        EXPECT_EQ(nullptr, eglGetProcAddress("eglCreateSyncKHRx"));
        EXPECT_EQ(nullptr, eglGetProcAddress(""));
        EXPECT_EQ(nullptr, eglGetProcAddress(nullptr));
        // An unknown or null name is answered by the null result alone and raises no EGL error.
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
    });
}

TEST(EglContext, NoClientApiCanBeBound)
{
    run_in_child([] {
        EXPECT_EQ((EGLenum)EGL_NONE, eglQueryAPI());
        EXPECT_EQ(EGL_FALSE, eglBindAPI(EGL_OPENGL_ES_API));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglBindAPI(EGL_OPENVG_API));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        // The two failed binds must leave the thread's current API as it was.
        EXPECT_EQ((EGLenum)EGL_NONE, eglQueryAPI());
        EXPECT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
        EXPECT_EQ(EGL_NO_DISPLAY, eglGetCurrentDisplay());
        EXPECT_EQ(EGL_NO_SURFACE, eglGetCurrentSurface(EGL_DRAW));
    });
}

TEST(EglContext, ContextsCannotBeCreated)
{
    run_in_child([] {
        EGLDisplay dpy = memory_display();
        const EGLint version2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        // The rows also pin the order of the checks. The version 2 list alone gives
        // EGL_BAD_ATTRIBUTE, yet with an unknown configuration the result is EGL_BAD_CONFIG, so
        // the configuration is checked first. Likewise a null list alone gives EGL_BAD_MATCH, but
        // an unknown share context is reported before that.
        const struct {
            EGLConfig config;
            EGLContext share;
            const EGLint *list;
            EGLint error;
        } cases[] = {
            {first_config, EGL_NO_CONTEXT, nullptr, EGL_BAD_MATCH},
            {first_config, EGL_NO_CONTEXT, version2, EGL_BAD_ATTRIBUTE},
            {reinterpret_cast<EGLConfig>(0x60000009u), EGL_NO_CONTEXT, version2, EGL_BAD_CONFIG},
            {first_config, reinterpret_cast<EGLContext>(0x40000001u), nullptr, EGL_BAD_CONTEXT},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(EGL_NO_CONTEXT, eglCreateContext(dpy, c.config, c.share, c.list));
            EXPECT_EQ(c.error, eglGetError());
        }
        EGLint value = 0;
        EXPECT_EQ(EGL_FALSE, eglDestroyContext(dpy, reinterpret_cast<EGLContext>(0x40000001u)));
        EXPECT_EQ(EGL_BAD_CONTEXT, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglQueryContext(dpy, reinterpret_cast<EGLContext>(0x40000001u), EGL_CONFIG_ID, &value));
        EXPECT_EQ(EGL_BAD_CONTEXT, eglGetError());
    });
}

TEST(EglContext, MakeCurrentReleases)
{
    run_in_child([] {
        setenv("VORA_NEVERBLIT", "1", 1);
        EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        // Even a call that releases everything needs an initialised display; the same call
        // succeeds below once there is one.
        EXPECT_EQ(EGL_FALSE, eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EXPECT_EQ(EGL_NOT_INITIALIZED, eglGetError());

        dpy = memory_display();
        EXPECT_EQ(EGL_TRUE, eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        EXPECT_EQ(EGL_SUCCESS, eglGetError());
        /* No surface exists: a surface handle, or one passed as a context, is not found. */
        const EGLSurface surface = reinterpret_cast<EGLSurface>(0x20000001u);
        // Surfaces without a context are a mismatch in themselves, but the failed handle lookup is
        // what gets reported.
        EXPECT_EQ(EGL_FALSE, eglMakeCurrent(dpy, surface, surface, EGL_NO_CONTEXT));
        EXPECT_EQ(EGL_BAD_SURFACE, eglGetError());
        EXPECT_EQ(EGL_FALSE, eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, reinterpret_cast<EGLContext>(surface)));
        EXPECT_EQ(EGL_BAD_CONTEXT, eglGetError());
        // The swap interval applies to the current context's draw surface, so it fails with none
        // bound, whereas the wait calls below have nothing to wait for and succeed.
        EXPECT_EQ(EGL_FALSE, eglSwapInterval(dpy, 1));
        EXPECT_EQ(EGL_BAD_CONTEXT, eglGetError());
        EXPECT_EQ(EGL_TRUE, eglWaitClient());
        EXPECT_EQ(EGL_TRUE, eglWaitGL());
        EXPECT_EQ(EGL_TRUE, eglWaitNative(EGL_CORE_NATIVE_ENGINE));
    });
}

} // namespace
