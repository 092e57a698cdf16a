// Suite "eglGetError": the per-thread error starts at EGL_SUCCESS, is overwritten by each failing
// call and reset by a successful one.
#include "egl_framework.h"

namespace {

// All bits set, a handle value that the test expects no display to have.
const EGLDisplay invalid_display = (EGLDisplay)(~(uintptr_t)0);

void test_eglGetError(suite *s)
{
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglGetError returned wrong error");
    // Releasing the thread drops its EGL state, so the error read next must be EGL_SUCCESS again.
    EGL_CHECK_PLAIN(s, EGL_TRUE == eglReleaseThread(), "Thread could not be released");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglGetError returned wrong error");
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGL_CHECK_PLAIN(s, EGL_NO_DISPLAY != display, "eglGetDisplay did not return valid handle");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglGetError returned wrong error");
    // Everything below passes this handle on, so without one only the checks so far count.
    if (EGL_NO_DISPLAY == display) return;
    EGL_CHECK_PLAIN(s, EGL_FALSE == eglInitialize(invalid_display, NULL, NULL), "eglInitialize allowed invalid handle");
    EGL_CHECK_ERROR(s, EGL_BAD_DISPLAY, "eglGetError returned wrong error");
    // The display was obtained but not initialised, and that must be reported ahead of the missing
    // surface. EGL_NOT_INITIALIZED must now stand where the previous failure set EGL_BAD_DISPLAY.
    EGL_CHECK_PLAIN(s, EGL_FALSE == eglCopyBuffers(display, EGL_NO_SURFACE, 0),
                    "eglCopyBuffers allowed uninitialized display");
    EGL_CHECK_ERROR(s, EGL_NOT_INITIALIZED, "Error state was not written over");
    // Terminating a display that was not initialised is legal in EGL and counts as success.
    EGL_CHECK_PLAIN(s, EGL_TRUE == eglTerminate(display), "eglTerminate failed");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglTerminate sat an error");
}

} // namespace

suite *create_suite_eglGetError(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "eglGetError", egl_create_fixture, egl_remove_fixture, results);
    // A null suite is handed back to the caller unchanged.
    if (NULL != s) add_test_with_flags(s, "AGE01_eglGetError", test_eglGetError, 6);
    return s;
}
