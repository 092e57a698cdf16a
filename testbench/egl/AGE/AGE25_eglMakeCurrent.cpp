// Suite "eglMakeCurrent": invalid and uninitialised displays, invalid surfaces and contexts,
// surfaces and contexts of different client APIs or configurations, and a native window that has
// become invalid, with the errors each case must set.
#include <stdlib.h>

#include "egl_framework.h"

namespace {

// The three handles have all bits set, values that the test expects EGL to recognise as no
// display, surface or context of its own.
const EGLDisplay invalid_display = (EGLDisplay)(~(uintptr_t)0);
const EGLSurface invalid_surface = (EGLSurface)(~(uintptr_t)0);
const EGLContext invalid_context = (EGLContext)(~(uintptr_t)0);

// The renderable type is a mask in which every bit asked for must be present, so a match supports
// both OpenGL ES 1 and 2. A mask of 0 for EGL_CONFORMANT excludes nothing, which lets
// non-conformant configurations in as well.
const EGLint es_choice[] = {EGL_CONFORMANT,   0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT,
                            EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_NONE};
const EGLint vg_choice[] = {EGL_CONFORMANT,   0, EGL_RENDERABLE_TYPE, EGL_OPENVG_BIT,
                            EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_NONE};
// An empty list leaves the client version at its default, which is OpenGL ES 1.
const EGLint es_context_attributes[] = {EGL_NONE};

EGLint attrib(EGLDisplay display, EGLConfig config, EGLint attribute)
{
    // Starts at 0 so that a failed query gives a defined result. Such a failure then looks like an
    // attribute that really is 0.
    EGLint value = 0;
    eglGetConfigAttrib(display, config, attribute, &value);
    return value;
}

void destroy_surface(suite *s, EGLDisplay display, EGLSurface *surface)
{
    // Makes the call harmless for a surface that could not be created. The handle is cleared at
    // the end, so a second call with the same variable does nothing.
    if (EGL_NO_SURFACE == *surface) return;
    EGL_CHECK_PLAIN(s, EGL_TRUE == eglDestroySurface(display, *surface), "eglDestroySurface failed");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglDestroySurface sat an error");
    *surface = EGL_NO_SURFACE;
}

void destroy_context(suite *s, EGLDisplay display, EGLContext *context)
{
    // Same rule as for surfaces: a missing context is skipped, and the caller's variable is
    // cleared after the attempt.
    if (EGL_NO_CONTEXT == *context) return;
    EGL_CHECK_PLAIN(s, EGL_TRUE == eglDestroyContext(display, *context), "eglDestroyContext failed");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglDestroyContext sat an error");
    *context = EGL_NO_CONTEXT;
}

/* A context of one configuration with a surface of another must not become current. */
void mismatch_run(suite *s, EGLDisplay display, EGLConfig c1, EGLConfig c2, EGLNativeWindowType window, bool vg_context)
{
    EGLContext context;
    // c1 supplies the context and c2 the surface. The flag must fit c1, because the bound API
    // decides which kind of context is created from it.
    if (vg_context) {
        eglBindAPI(EGL_OPENVG_API);
        context = eglCreateContext(display, c1, EGL_NO_CONTEXT, NULL);
    } else {
        eglBindAPI(EGL_OPENGL_ES_API);
        context = eglCreateContext(display, c1, EGL_NO_CONTEXT, es_context_attributes);
    }
    EGL_CHECK_PLAIN(s, EGL_NO_CONTEXT != context, "eglCreateContext failed creating a context");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateContext sat an error");
    // The surface takes over the native window, so no other surface may exist on that window when
    // this function is called.
    EGLSurface surface = eglCreateWindowSurface(display, c2, window, NULL);
    EGL_CHECK_PLAIN(s, EGL_NO_SURFACE != surface, "eglCreateWindowSurface failed");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateWindowSurface sat an error");
    // Both objects must exist, otherwise the refusal would stem from a missing handle and not from
    // the mismatch.
    if (EGL_NO_CONTEXT != context && EGL_NO_SURFACE != surface) {
        EGL_CHECK_PLAIN(s, EGL_FALSE == eglMakeCurrent(display, surface, surface, context),
                        "eglMakeCurrent succeeded for mismatching configs");
        EGL_CHECK_ERROR(s, EGL_BAD_MATCH, "eglMakeCurrent did not set EGL_BAD_MATCH");
    }
    // Freeing the surface releases the native window, which lets the callers run several
    // mismatches one after another on the same window.
    destroy_surface(s, display, &surface);
    destroy_context(s, display, &context);
}

void test_eglMakeCurrent(suite *s)
{
    egl_helper_windowing_state *ws = egl_helper_get_windowing_state(s);
    EGLConfig *configs_gles = static_cast<EGLConfig *>(malloc(10 * sizeof(EGLConfig)));
    EGLConfig *configs_vg = static_cast<EGLConfig *>(malloc(10 * sizeof(EGLConfig)));
    EGL_CHECK_NULL(s, configs_gles, "configs_gles");
    EGL_CHECK_NULL(s, configs_vg, "configs_vg");
    // One of the two may have been allocated, and free accepts a null pointer, so both can be
    // released without asking which.
    if (NULL == configs_gles || NULL == configs_vg) {
        free(configs_gles);
        free(configs_vg);
        return;
    }
    EGLNativeWindowType win1 = 0, win2 = 0;
    EGLBoolean ok1 = egl_helper_create_window(ws, 16, 16, &win1);
    EGL_CHECK_PLAIN(s, EGL_TRUE == ok1, "egl_helper_create_window failed");
    if (EGL_TRUE != ok1) {
        free(configs_gles);
        free(configs_vg);
        EGL_CHECK_PLAIN(s, EGL_TRUE == egl_helper_destroy_window(ws, win1), "egl_helper_destroy_window failed");
        return;
    }
    EGLBoolean ok2 = egl_helper_create_window(ws, 16, 16, &win2);
    EGL_CHECK_PLAIN(s, EGL_TRUE == ok2, "egl_helper_create_window failed");
    if (EGL_TRUE != ok2) {
        free(configs_gles);
        free(configs_vg);
        EGL_CHECK_PLAIN(s, EGL_TRUE == egl_helper_destroy_window(ws, win1), "egl_helper_destroy_window failed");
        EGL_CHECK_PLAIN(s, EGL_TRUE == egl_helper_destroy_window(ws, win2), "egl_helper_destroy_window2 failed");
        return;
    }

    // On a good display, a call without surfaces and context is a legal release. With these
    // arguments only the display can cause the error.
    EGL_CHECK_PLAIN(s, EGL_FALSE == eglMakeCurrent(invalid_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT),
                    "eglMakeCurrent succeeded for invalid display");
    EGL_CHECK_ERROR(s, EGL_BAD_DISPLAY, "eglMakeCurrent did not set EGL_BAD_DISPLAY");
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLNativeDisplayType native_display = 0;
    // The helper is asked for a display that is not initialised. The same harmless arguments are
    // used again, so that EGL_NOT_INITIALIZED can come only from the display's state.
    if (EGL_TRUE == egl_helper_prepare_display(s, &display, EGL_FALSE, &native_display)) {
        EGL_CHECK_PLAIN(s, EGL_FALSE == eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT),
                        "eglMakeCurrent succeeded for uninitialized display");
        EGL_CHECK_ERROR(s, EGL_NOT_INITIALIZED, "eglMakeCurrent did not set EGL_NOT_INITIALIZED");
        // Ends this first use of the display before it is prepared again, this time initialised,
        // for the rest of the test.
        egl_helper_terminate_display(s, display, &native_display);
    }
    if (EGL_TRUE != egl_helper_prepare_display(s, &display, EGL_TRUE, &native_display)) {
        free(configs_gles);
        free(configs_vg);
        EGL_CHECK_PLAIN(s, EGL_TRUE == egl_helper_destroy_window(ws, win1), "egl_helper_destroy_window win1 failed");
        EGL_CHECK_PLAIN(s, EGL_TRUE == egl_helper_destroy_window(ws, win2), "egl_helper_destroy_window win2 failed");
        return;
    }
    // Surfaces without a context would also be a mismatch. The test expects the bad handle to be
    // reported first, as EGL_BAD_SURFACE.
    EGL_CHECK_PLAIN(s, EGL_FALSE == eglMakeCurrent(display, invalid_surface, invalid_surface, EGL_NO_CONTEXT),
                    "eglMakeCurrent succeeded for invalid draw surface");
    EGL_CHECK_ERROR(s, EGL_BAD_SURFACE, "eglMakeCurrent did not set EGL_BAD_SURFACE");

    EGLConfig es = NULL, vg = NULL;
    // Either kind of configuration may be absent. The two flags decide which of the following
    // blocks run, and es or vg must not be used without its flag.
    const bool has_es = EGL_TRUE == egl_test_get_window_config(s, display, EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT, &es);
    const bool has_vg = EGL_TRUE == egl_test_get_window_config(s, display, EGL_OPENVG_BIT, &vg);
    EGLSurface draw = EGL_NO_SURFACE;
    EGLContext vg_context = EGL_NO_CONTEXT;
    if (has_es) {
        eglBindAPI(EGL_OPENGL_ES_API);
        // This surface serves the next two blocks and keeps win1 occupied until it is destroyed
        // further down.
        draw = eglCreateWindowSurface(display, es, win1, NULL);
        EGL_CHECK_PLAIN(s, EGL_NO_SURFACE != draw, "eglCreateWindowSurface failed");
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateWindowSurface sat an error");
        if (EGL_NO_SURFACE != draw) {
            // The draw surface is good, so the error must come from the read surface. This shows
            // that the second handle is checked as well as the first.
            EGL_CHECK_PLAIN(s, EGL_FALSE == eglMakeCurrent(display, draw, invalid_surface, EGL_NO_CONTEXT),
                            "eglMakeCurrent succeeded for invalid read surface");
            EGL_CHECK_ERROR(s, EGL_BAD_SURFACE, "eglMakeCurrent did not set EGL_BAD_SURFACE");
            // Both surfaces are good now, which leaves the context as the only bad argument.
            EGL_CHECK_PLAIN(s, EGL_FALSE == eglMakeCurrent(display, draw, draw, invalid_context),
                            "eglMakeCurrent succeeded for invalid context");
            EGL_CHECK_ERROR(s, EGL_BAD_CONTEXT, "eglMakeCurrent did not set EGL_BAD_CONTEXT");
        }
    }
    // The mismatch needs a surface from the OpenGL ES configuration and a context for OpenVG, so
    // the block is skipped if either side is missing.
    if (has_vg && EGL_NO_SURFACE != draw) {
        eglBindAPI(EGL_OPENVG_API);
        vg_context = eglCreateContext(display, vg, EGL_NO_CONTEXT, NULL);
        EGL_CHECK_PLAIN(s, EGL_NO_CONTEXT != vg_context, "eglCreateContext failed creating a OpenVG context");
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateContext sat an error");
        if (EGL_NO_CONTEXT != vg_context) {
            // The context belongs to OpenVG and the surface to the es configuration. Both handles
            // are valid, so the error is EGL_BAD_MATCH and not one about a bad handle.
            EGL_CHECK_PLAIN(s, EGL_FALSE == eglMakeCurrent(display, draw, draw, vg_context),
                            "eglMakeCurrent succeeded OpenVG surfaces and OpenGL ES context");
            EGL_CHECK_ERROR(s, EGL_BAD_MATCH, "eglMakeCurrent did not set EGL_BAD_MATCH");
        }
        // Surfaces and context must be given together or left out together. This call has surfaces
        // without a context, and the next has a context without surfaces.
        EGL_CHECK_PLAIN(s, EGL_FALSE == eglMakeCurrent(display, draw, draw, EGL_NO_CONTEXT),
                        "eglMakeCurrent succeeded with invalid parameters");
        EGL_CHECK_ERROR(s, EGL_BAD_MATCH, "eglMakeCurrent did not set EGL_BAD_MATCH");
        if (EGL_NO_CONTEXT != vg_context) {
            EGL_CHECK_PLAIN(s, EGL_FALSE == eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, vg_context),
                            "eglMakeCurrent succeeded with invalid parameters");
            EGL_CHECK_ERROR(s, EGL_BAD_MATCH, "eglMakeCurrent did not set EGL_BAD_MATCH (2)");
        }
    }
    // Nothing should be current at this point, and releasing must still succeed. It also makes
    // sure that the two destroy calls below are not postponed, as EGL does for objects that are
    // current.
    EGL_CHECK_PLAIN(s, EGL_TRUE == eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT),
                    "eglMakeCurrent failed setting context noncurrent");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglMakeCurrent sat an error");
    if (EGL_NO_CONTEXT != vg_context) {
        EGL_CHECK_PLAIN(s, EGL_TRUE == eglDestroyContext(display, vg_context),
                        "eglDestroyContext failed deleting the OpenVG context");
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglDestroyContext sat an error");
    }
    // Must happen before the searches below, because mismatch_run creates its own surfaces on
    // win1.
    if (EGL_NO_SURFACE != draw) {
        EGL_CHECK_PLAIN(s, EGL_TRUE == eglDestroySurface(display, draw), "eglDestroySurface failed deleting draw surface");
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglDestroySurface sat an error");
    }

    /* Depth search, then stencil search, over the ES window configurations. */
    EGLint n = 0;
    eglChooseConfig(display, es_choice, configs_gles, 10, &n);
    // Keeps the loops below within the ten entries of the array.
    if (n > 10) n = 10;
    if (n > 0) {
        // Entry 0 is the reference for both searches and always supplies the context. The other
        // entry supplies the surface.
        const EGLint depth = attrib(display, configs_gles[0], EGL_DEPTH_SIZE);
        // Only the first entry with another depth is tried. With depths 16, 16 and 24, entry 0 is
        // paired with entry 2. If all depths are equal, nothing is run.
        for (EGLint i = 1; i < n; ++i) {
            if (attrib(display, configs_gles[i], EGL_DEPTH_SIZE) != depth) {
                mismatch_run(s, display, configs_gles[0], configs_gles[i], win1, false);
                break;
            }
        }
        const EGLint stencil = attrib(display, configs_gles[0], EGL_STENCIL_SIZE);
        // Depth must be equal here, so that the pair does not differ in depth as well. With depth
        // and stencil pairs of 16/0, 24/8 and 16/8, entry 1 is passed over and entry 2 is used.
        // Entry 0 cannot match itself, so starting at 0 does no harm.
        for (EGLint i = 0; i < n; ++i) {
            if (attrib(display, configs_gles[i], EGL_STENCIL_SIZE) != stencil &&
                attrib(display, configs_gles[i], EGL_DEPTH_SIZE) == depth) {
                mismatch_run(s, display, configs_gles[0], configs_gles[i], win1, false);
                break;
            }
        }
    }

    /* API search: an ES-only and a VG-only configuration of equal alpha. */
    EGLint n_es = 0, n_vg = 0;
    // Fills the array again with the same request as before, this time checking the result and the
    // error.
    EGL_CHECK_PLAIN(s, EGL_TRUE == eglChooseConfig(display, es_choice, configs_gles, 10, &n_es),
                    "eglChooseConfig failed");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglChooseConfig sat an error");
    EGL_CHECK_PLAIN(s, EGL_TRUE == eglChooseConfig(display, vg_choice, configs_vg, 10, &n_vg),
                    "eglChooseConfig failed");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglChooseConfig sat an error");
    if (n_es > 10) n_es = 10;
    if (n_vg > 10) n_vg = 10;
    bool found = false;
    EGLConfig pair_es = NULL, pair_vg = NULL;
    // Looks at every pair until one fits. The flag in both loop conditions ends the inner and the
    // outer loop together, so the first match is kept.
    for (EGLint i = 0; i < n_es && !found; ++i) {
        for (EGLint j = 0; j < n_vg && !found; ++j) {
            // The renderable types are compared for equality, not tested for a bit. OpenGL ES 1
            // and 2 together give 5 and OpenVG gives 2, so a configuration with 7 supports all
            // three and fits neither side. Equal alpha keeps that size from being a further
            // difference.
            if (attrib(display, configs_gles[i], EGL_ALPHA_SIZE) == attrib(display, configs_vg[j], EGL_ALPHA_SIZE) &&
                EGL_OPENVG_BIT == attrib(display, configs_vg[j], EGL_RENDERABLE_TYPE) &&
                (EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT) == attrib(display, configs_gles[i], EGL_RENDERABLE_TYPE)) {
                found = true;
                pair_es = configs_gles[i];
                pair_vg = configs_vg[j];
            }
        }
    }
    if (found) {
        // The pair is tried both ways: an OpenGL ES context with a surface of the OpenVG
        // configuration, then an OpenVG context with a surface of the OpenGL ES one.
        mismatch_run(s, display, pair_es, pair_vg, win1, false);
        mismatch_run(s, display, pair_vg, pair_es, win1, true);
    }

    /* Invalid native window. */
    EGLContext context = EGL_NO_CONTEXT;
    // OpenGL ES is preferred and OpenVG is the substitute. Context and surface share this one
    // configuration, so that no mismatch can mask the error about the window.
    EGLConfig config = NULL;
    if (has_es) {
        config = es;
        eglBindAPI(EGL_OPENGL_ES_API);
        context = eglCreateContext(display, es, EGL_NO_CONTEXT, es_context_attributes);
    } else if (has_vg) {
        config = vg;
        eglBindAPI(EGL_OPENVG_API);
        context = eglCreateContext(display, vg, EGL_NO_CONTEXT, NULL);
    }
    EGL_CHECK_PLAIN(s, EGL_NO_CONTEXT != context, "eglCreateContext failed creating a context");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateContext sat an error");
    // win1 is free again, because the earlier steps destroyed their surfaces on it. The surface
    // has to be created while the window is still good, since creation on an invalid one is itself
    // an error.
    EGLSurface surface = eglCreateWindowSurface(display, config, win1, NULL);
    EGL_CHECK_PLAIN(s, EGL_NO_SURFACE != surface, "eglCreateWindowSurface failed with valid attributes");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateWindowSurface sat an error");
    // The order of the conditions matters: the window is invalidated only once context and surface
    // exist. If the helper does not report EGL_TRUE, the check is skipped without a failure.
    if (EGL_NO_CONTEXT != context && EGL_NO_SURFACE != surface && EGL_TRUE == egl_helper_invalidate_window(ws, win1)) {
        EGLBoolean current = eglMakeCurrent(display, surface, surface, context);
        EGL_CHECK_PLAIN(s, EGL_FALSE == current, "eglMakeCurrent sat surface with invalid native window current");
        EGL_CHECK_ERROR(s, EGL_BAD_NATIVE_WINDOW, "eglMakeCurrent did not set EGL_BAD_NATIVE_WINDOW");
        // Reached only if the call did not fail as expected. The surface and context are then
        // current and must be released, or their destruction below would be postponed.
        if (EGL_FALSE != current) {
            EGL_CHECK_PLAIN(s, EGL_TRUE == eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT),
                            "eglMakeCurrent failed");
            EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglMakeCurrent sat an error");
        }
    }
    // Both calls skip handles that were not created, so this point is valid for every path through
    // the block above.
    destroy_surface(s, display, &surface);
    destroy_context(s, display, &context);

    // Terminated after its surface and context are gone and before the native windows are
    // destroyed, so that no EGL object outlives the window beneath it.
    egl_helper_terminate_display(s, display, &native_display);
    free(configs_gles);
    free(configs_vg);
    // win1 is still handed to the helper for destruction although it may have been invalidated
    // above.
    EGL_CHECK_PLAIN(s, EGL_TRUE == egl_helper_destroy_window(ws, win1), "egl_helper_destroy_window failed");
    EGL_CHECK_PLAIN(s, EGL_TRUE == egl_helper_destroy_window(ws, win2), "egl_helper_destroy_window2 failed");
}

} // namespace

suite *create_suite_eglMakeCurrent(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "eglMakeCurrent", egl_create_fixture, egl_remove_fixture, results);
    // A suite that could not be created gets no test and is returned as null.
    if (NULL != s) add_test_with_flags(s, "AGE25_eglMakeCurrent", test_eglMakeCurrent, 6);
    return s;
}
