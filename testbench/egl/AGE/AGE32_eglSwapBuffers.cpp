// Suite "eglSwapBuffers": swaps on invalid displays and surfaces, then on window, pbuffer and
// pixmap surfaces of one configuration, current or not.
#include "egl_framework.h"

namespace {

// All bits are set, so neither handle equals EGL_NO_DISPLAY or EGL_NO_SURFACE, which are zero. The
// swaps below are therefore refused as unknown handles and not as absent ones.
const EGLDisplay invalid_display = (EGLDisplay)(~(uintptr_t)0);
const EGLSurface invalid_surface = (EGLSurface)(~(uintptr_t)0);

// Name and value pairs ended by EGL_NONE. The 16 by 16 size matches the window and the pixmap that
// the test creates.
const EGLint pbuffer_attributes[] = {EGL_HEIGHT, 16, EGL_WIDTH, 16, EGL_NONE};
const EGLint context_attributes[] = {EGL_NONE};

// Turns the requested channel sizes into the format for the native pixmap. Alpha is compared only
// for the 1555 and 4444 layouts, so a request of 8, 8, 8, 0 still gives ARGB8888 and 5, 6, 5 gives
// RGB565 with any alpha. A combination outside the four, such as 5, 5, 5, 0, gives
// DISPLAY_FORMAT_INVALID, which the caller hands on to the pixmap creation unchanged.
display_format pixmap_format(suite *s)
{
    EGLint r, g, b, a;
    egl_test_get_requested_window_pixel_format(s, &r, &g, &b, &a);
    if (8 == r && 8 == g && 8 == b) return DISPLAY_FORMAT_ARGB8888;
    if (5 == r && 6 == g && 5 == b) return DISPLAY_FORMAT_RGB565;
    if (5 == r && 5 == g && 5 == b && 1 == a) return DISPLAY_FORMAT_ARGB1555;
    if (4 == r && 4 == g && 4 == b && 4 == a) return DISPLAY_FORMAT_ARGB4444;
    return DISPLAY_FORMAT_INVALID;
}

// Undoes a successful make_current. Each swap block ends with it, because the later check for
// EGL_BAD_CONTEXT needs a thread with no current context, and because EGL puts off the destruction
// of a surface for as long as it is current.
void release_current(suite *s, EGLDisplay display)
{
    EGL_CHECK_PLAIN(s, EGL_TRUE == eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT),
                    "eglMakeCurrent failed resetting current context");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglMakeCurrent sat an error");
}

// Binds one surface for both drawing and reading. The result is returned as well as checked, so
// that a block whose binding failed skips its swap and does not report a second, misleading
// failure.
bool make_current(suite *s, EGLDisplay display, EGLSurface surface, EGLContext context, const char *message)
{
    EGLBoolean res = eglMakeCurrent(display, surface, surface, context);
    EGL_CHECK_PLAIN(s, EGL_TRUE == res, message);
    // eglGetError reports on the latest EGL call of the thread and then resets to EGL_SUCCESS, so
    // this check has to follow the call it judges with no other EGL call between them.
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglMakeCurrent sat an error");
    return EGL_TRUE == res;
}

void destroy_surface(suite *s, EGLDisplay display, EGLSurface surface, const char *message)
{
    // A surface type that the configuration lacks, or whose creation failed, is still
    // EGL_NO_SURFACE here and needs no cleanup.
    if (EGL_NO_SURFACE == surface) return;
    EGL_CHECK_PLAIN(s, EGL_TRUE == eglDestroySurface(display, surface), message);
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglDestroySurface sat an error");
}

void test_eglSwapBuffers(suite *s)
{
    egl_helper_windowing_state *ws = egl_helper_get_windowing_state(s);
    const display_format format = pixmap_format(s);
    EGLNativeWindowType window = 0;
    EGLBoolean ok = egl_helper_create_window(ws, 16, 16, &window);
    EGL_CHECK_PLAIN(s, EGL_TRUE == ok, "egl_helper_create_window failed");
    if (EGL_TRUE != ok) {
        EGL_CHECK_PLAIN(s, EGL_TRUE == egl_helper_destroy_window(ws, window), "egl_helper_destroy_window failed");
        return;
    }
    EGLNativePixmapType pixmap = 0;
    // The window already exists at this point, so the failure path below has to destroy it before
    // returning.
    ok = egl_helper_create_nativepixmap_extended(s, 16, 16, format, 0, &pixmap);
    EGL_CHECK_PLAIN(s, EGL_TRUE == ok, "Pixmap creation failed");
    if (EGL_TRUE != ok) {
        EGL_CHECK_PLAIN(s, EGL_TRUE == egl_helper_destroy_window(ws, window), "egl_helper_destroy_window failed");
        return;
    }

    // Both handles are invalid. Expecting EGL_BAD_DISPLAY pins down that the display is judged
    // before the surface.
    EGL_CHECK_PLAIN(s, EGL_FALSE == eglSwapBuffers(invalid_display, invalid_surface),
                    "eglSwapBuffers succeeded with invalid display");
    EGL_CHECK_ERROR(s, EGL_BAD_DISPLAY, "eglSwapBuffers did not set EGL_BAD_DISPLAY");
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLNativeDisplayType native_display = 0;
    // The EGL_FALSE argument asks for a display that is not yet initialised, which the expected
    // EGL_NOT_INITIALIZED depends on. When no such display can be prepared, only this block is
    // skipped and the test goes on.
    if (EGL_TRUE == egl_helper_prepare_display(s, &display, EGL_FALSE, &native_display)) {
        EGL_CHECK_PLAIN(s, EGL_FALSE == eglSwapBuffers(display, invalid_surface),
                        "eglSwapBuffers succeeded with uninitialized display");
        EGL_CHECK_ERROR(s, EGL_NOT_INITIALIZED, "eglSwapBuffers did not set EGL_NOT_INITIALIZED");
        // The uninitialised display is given back first, because the next preparation stores its
        // results in the same two variables.
        egl_helper_terminate_display(s, display, &native_display);
    }
    // This display is the one all remaining checks use. Without it the test cannot go on, so the
    // window and the pixmap are released here and the function returns.
    if (EGL_TRUE != egl_helper_prepare_display(s, &display, EGL_TRUE, &native_display)) {
        EGL_CHECK_PLAIN(s, EGL_TRUE == egl_helper_destroy_window(ws, window), "egl_helper_destroy_window failed");
        EGL_CHECK_ASSERT(s, 0 == egl_helper_free_nativepixmap( pixmap ));
        return;
    }
    // The display is now valid and initialised, which leaves the surface handle as the only thing
    // to reject.
    EGL_CHECK_PLAIN(s, EGL_FALSE == eglSwapBuffers(display, invalid_surface),
                    "eglSwapBuffers succeeded with invalid surface");
    EGL_CHECK_ERROR(s, EGL_BAD_SURFACE, "eglSwapBuffers did not set EGL_BAD_SURFACE");

    // One configuration is asked to support all three surface types, so that a single context can
    // be made current with each surface in turn.
    EGLint request[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT | EGL_PIXMAP_BIT | EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, 0,
                        EGL_NONE};
    EGLConfig config = NULL;
    const bool has_config = EGL_TRUE == egl_test_get_window_config_with_attributes(s, display, request, &config);
    EGL_CHECK_PLAIN(s, has_config, "egl_test_get_window_config_with_attributes failed");
    eglBindAPI(EGL_OPENGL_ES_API);
    // The handles start as the EGL_NO_ values, and both the swap blocks and the cleanup use these
    // to tell what was really created. Without a configuration they all stay that way, so the code
    // falls through to the cleanup.
    EGLSurface window_surface = EGL_NO_SURFACE, pbuffer_surface = EGL_NO_SURFACE, pixmap_surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    if (has_config) {
        static constexpr EGLint bits[3] = {EGL_WINDOW_BIT, EGL_PBUFFER_BIT, EGL_PIXMAP_BIT};
        for (EGLint bit : bits) {
            EGLint value = 0;
            EGL_CHECK_PLAIN(s, EGL_TRUE == eglGetConfigAttrib(display, config, EGL_SURFACE_TYPE, &value),
                            "eglGetConfigAttrib failed to return EGL_SURFACE_TYPE");
            EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglGetConfigAttrib sat an error");
            // The configuration's own mask decides which surfaces are made. With window (4) and
            // pbuffer (1) bits the value is 5, and 5 & 2 is 0 for the pixmap bit, so
            // pixmap_surface stays EGL_NO_SURFACE and its swap block is skipped.
            if (0 == (value & bit)) continue;
            if (EGL_WINDOW_BIT == bit) {
                window_surface = eglCreateWindowSurface(display, config, window, NULL);
                EGL_CHECK_PLAIN(s, EGL_NO_SURFACE != window_surface, "eglCreateWindowSurface failed");
                EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateWindowSurface sat an error");
            } else if (EGL_PBUFFER_BIT == bit) {
                pbuffer_surface = eglCreatePbufferSurface(display, config, pbuffer_attributes);
                EGL_CHECK_PLAIN(s, EGL_NO_SURFACE != pbuffer_surface, "eglCreatePbufferSurface failed");
                EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreatePbufferSurface sat an error");
            } else {
                pixmap_surface = eglCreatePixmapSurface(display, config, pixmap, NULL);
                EGL_CHECK_PLAIN(s, EGL_NO_SURFACE != pixmap_surface, "eglCreatePixmapSurface failed");
                EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreatePixmapSurface sat an error");
            }
        }
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
        EGL_CHECK_PLAIN(s, EGL_NO_CONTEXT != context, "eglCreateContext failed");
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateContext sat an error");
    }

    // EGL defines a swap on a pixmap or pbuffer surface as having no effect, yet the call must
    // still succeed. This block and the next check the result and the error code, not any pixels.
    if (EGL_NO_SURFACE != pixmap_surface && EGL_NO_CONTEXT != context &&
        make_current(s, display, pixmap_surface, context, "eglMakeCurrent failed making pixmap surface current")) {
        EGL_CHECK_PLAIN(s, EGL_TRUE == eglSwapBuffers(display, pixmap_surface),
                        "eglSwapBuffers  failed with current pixmap surface");
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglSwapBuffers  sat an error for current pixmap surface");
        release_current(s, display);
    }
    if (EGL_NO_SURFACE != pbuffer_surface && EGL_NO_CONTEXT != context &&
        make_current(s, display, pbuffer_surface, context, "eglMakeCurrent failed making pbuffer surface current")) {
        EGL_CHECK_PLAIN(s, EGL_TRUE == eglSwapBuffers(display, pbuffer_surface),
                        "eglSwapBuffers  failed with current pbuffer surface");
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglSwapBuffers sat an error for current pbuffer surface");
        release_current(s, display);
    }
    // A context is current here, but it is bound to the pbuffer, so swapping the window surface
    // must fail with EGL_BAD_SURFACE.
    if (EGL_NO_SURFACE != pbuffer_surface && EGL_NO_SURFACE != window_surface && EGL_NO_CONTEXT != context &&
        make_current(s, display, pbuffer_surface, context, "eglMakeCurrent failed making pbuffer surface current")) {
        EGL_CHECK_PLAIN(s, EGL_FALSE == eglSwapBuffers(display, window_surface),
                        "eglSwapBuffers succeeded with window surface not being current");
        EGL_CHECK_ERROR(s, EGL_BAD_SURFACE, "eglSwapBuffers did not set EGL_BAD_SURFACE ");
        release_current(s, display);
    }
    // The same call as in the block above, now with no context current, must give EGL_BAD_CONTEXT
    // instead. It relies on the earlier blocks having released theirs.
    if (EGL_NO_SURFACE != window_surface) {
        EGL_CHECK_PLAIN(s, EGL_FALSE == eglSwapBuffers(display, window_surface),
                        "eglSwapBuffers succeeded with window surface and no current context");
        EGL_CHECK_ERROR(s, EGL_BAD_CONTEXT, "eglSwapBuffers did not set EGL_BAD_CONTEXT");
    }
    if (EGL_NO_SURFACE != window_surface && EGL_NO_CONTEXT != context &&
        make_current(s, display, window_surface, context, "eglMakeCurrent failed making window surface current")) {
        EGL_CHECK_PLAIN(s, EGL_TRUE == eglSwapBuffers(display, window_surface),
                        "eglSwapBuffers failed with window surface being current");
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglSwapBuffers sat an error");
        release_current(s, display);
    }

    // Surfaces and context go before the display is terminated, since destroying them needs an
    // initialised display. The native window and pixmap go last, because the EGL surfaces were
    // built on them.
    destroy_surface(s, display, window_surface, "eglDestroySurface did not succeed deleting the window surface");
    destroy_surface(s, display, pbuffer_surface, "eglDestroySurface did not succeed deleting the pbuffer surface");
    destroy_surface(s, display, pixmap_surface, "eglDestroySurface did not succeed deleting the pixmap surface");
    if (EGL_NO_CONTEXT != context) {
        EGL_CHECK_PLAIN(s, EGL_TRUE == eglDestroyContext(display, context), "eglDestroyContext failed");
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglDestroyContext sat an error");
    }
    egl_helper_terminate_display(s, display, &native_display);
    EGL_CHECK_PLAIN(s, EGL_TRUE == egl_helper_destroy_window(ws, window), "egl_helper_destroy_window failed");
    EGL_CHECK_ASSERT(s, 0 == egl_helper_free_nativepixmap( pixmap ));
}

} // namespace

suite *create_suite_eglSwapBuffers(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "eglSwapBuffers", egl_create_fixture, egl_remove_fixture, results);
    // A suite that could not be created is returned as NULL, with no test added to it.
    if (NULL != s) add_test_with_flags(s, "AGE32_eglSwapBuffers", test_eglSwapBuffers, 6);
    return s;
}
