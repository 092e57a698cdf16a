// Suite "eglCreateWindowSurface": window surface creation against invalid displays,
// configurations, native windows and attribute lists, the surface attributes of a valid list, one
// surface per native window, and rendering, swapping and resizing while current.
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "egl_framework.h"

namespace {

// All bits set, which the test expects EGL to reject as a display handle.
const EGLDisplay invalid_display = (EGLDisplay)(~(uintptr_t)0);

// Asks for pbuffer support without mentioning windows, so the result may include configurations
// that cannot back a window. The search for non_window depends on that.
const EGLint pbuffer_choice[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
// -1 is not an attribute name, so the name itself is at fault here, whereas bad1 to bad3 have a
// legal name with a wrong value.
const EGLint invalid_list[] = {-1, -1, EGL_NONE};
// The three values given here are the ones read back from the surface later, so a change here
// needs the same change in those queries.
const EGLint valid_list[] = {EGL_RENDER_BUFFER,    EGL_BACK_BUFFER,      EGL_VG_COLORSPACE, EGL_VG_COLORSPACE_sRGB,
                             EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_NONPRE, EGL_NONE};
// Names and values are all legal in EGL. What the test expects to fail is their match with the
// configuration, hence EGL_BAD_MATCH and not EGL_BAD_ATTRIBUTE.
const EGLint unsupported_list[] = {EGL_RENDER_BUFFER,    EGL_BACK_BUFFER,        EGL_VG_COLORSPACE,
                                   EGL_VG_COLORSPACE_LINEAR, EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT_PRE,
                                   EGL_NONE};
// In bad1 to bad3 the attribute name is repeated as its own value, which gives a recognised name
// with a value outside its permitted set.
const EGLint bad1[] = {EGL_RENDER_BUFFER, EGL_RENDER_BUFFER, EGL_NONE};
const EGLint bad2[] = {EGL_VG_COLORSPACE, EGL_VG_COLORSPACE, EGL_NONE};
const EGLint bad3[] = {EGL_VG_ALPHA_FORMAT, EGL_VG_ALPHA_FORMAT, EGL_NONE};
// EGL_WIDTH belongs to pbuffer surfaces. A window surface takes its size from the native window,
// so the name is refused whatever the value.
const EGLint bad4[] = {EGL_WIDTH, -1, EGL_NONE};
const EGLint bad5[] = {EGL_MIPMAP_TEXTURE, EGL_MIPMAP_TEXTURE, EGL_NONE};
const EGLint bad6[] = {EGL_LARGEST_PBUFFER, EGL_LARGEST_PBUFFER, EGL_NONE};
// bad8 and bad10 carry values that would be legal for a pbuffer, so a refusal can only come from
// using a texture attribute on a window surface.
const EGLint bad8[] = {EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGB, EGL_NONE};
const EGLint bad10[] = {EGL_TEXTURE_TARGET, EGL_TEXTURE_2D, EGL_NONE};

void destroy_windows(suite *s, egl_helper_windowing_state *ws, EGLNativeWindowType window,
                     EGLNativeWindowType invalid_window)
{
    // Both windows are destroyed even if the first destruction reports a failure, provided that
    // the assertion macro returns. Surfaces on these windows must be gone before this is called.
    EGLBoolean status = egl_helper_destroy_window(ws, window);
    EGL_CHECK_ASSERT(s, EGL_TRUE == status);
    status = egl_helper_destroy_window(ws, invalid_window);
    EGL_CHECK_ASSERT(s, EGL_TRUE == status);
}

/* Make-current with a VG context on a fresh surface (the set-up of the current-surface steps);
 * with `resize`, swaps around a resize of the native window to width x height. */
void current_surface_run(suite *s, EGLDisplay display, EGLConfig vg, egl_helper_windowing_state *ws,
                         EGLNativeWindowType window, EGLSurface *surface, bool resize, u32 width, u32 height)
{
    *surface = eglCreateWindowSurface(display, vg, window, NULL);
    // The surface goes back through the pointer and is the caller's to destroy, whatever happens
    // below. The context stays local and is destroyed before returning.
    EGL_CHECK_PLAIN(s, EGL_NO_SURFACE != *surface, "eglCreateWindowSurface failed with supported attribute values");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateWindowSurface sat an error");
    // eglCreateContext makes a context for the API bound to the thread, so OpenVG has to be bound
    // first.
    eglBindAPI(EGL_OPENVG_API);
    EGLContext context = eglCreateContext(display, vg, EGL_NO_CONTEXT, NULL);
    EGL_CHECK_PLAIN(s, EGL_NO_CONTEXT != context, "eglCreateContext failed");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateContext sat an error");
    // A failed creation has already been recorded by the checks above. Going on with a missing
    // handle would only add errors that follow from it.
    if (EGL_NO_SURFACE != *surface && EGL_NO_CONTEXT != context) {
        EGLBoolean current = eglMakeCurrent(display, *surface, *surface, context);
        EGL_CHECK_PLAIN(s, EGL_TRUE == current, "eglMakeCurrent failed");
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglMakeCurrent sat an error");
        if (EGL_TRUE == current) {
            if (resize) {
                // The first swap happens at the old window size and the next two after the resize,
                // so the surface has to cope with the change while it is current. For example, the
                // 16x16 window is swapped once, becomes 32x32 and is swapped twice more.
                eglSwapBuffers(display, *surface);
                egl_helper_resize_window(ws, width, height, window);
                eglSwapBuffers(display, *surface);
                eglSwapBuffers(display, *surface);
            }
            // EGL postpones the destruction of a surface or context that is still current.
            // Releasing both here lets the destroy calls that follow take effect at once, which
            // frees the native window for the next surface.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
    }
    if (EGL_NO_CONTEXT != context) eglDestroyContext(display, context);
}

/* In a child process: a window surface of the first pbuffer-capable (else the first)
 * configuration on the invalid native window, on a display of the child's own. */
void create_on_invalid_window(void *arg)
{
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    // The child reports nothing about a display it cannot set up. It just returns, which the
    // parent does not count as a crash.
    if (EGL_NO_DISPLAY == display || EGL_TRUE != eglInitialize(display, NULL, NULL)) return;
    EGLConfig room[10];
    EGLint count = 0;
    // The fallback runs when the choice fails or matches nothing. It asks for a single
    // configuration because only room[0] is used below.
    if (EGL_TRUE != eglChooseConfig(display, pbuffer_choice, room, 10, &count) || count < 1) {
        eglGetConfigs(display, room, 1, &count);
    }
    // The returned surface is ignored, since the parent only learns whether this call let the
    // process survive. The error code is checked later in the parent, and only if the child came
    // back.
    if (count > 0) eglCreateWindowSurface(display, room[0], *static_cast<EGLNativeWindowType *>(arg), NULL);
}

void test_eglCreateWindowSurface(suite *s)
{
    egl_helper_windowing_state *ws = egl_helper_get_windowing_state(s);
    // Ten entries, the same number that is passed to eglChooseConfig as the limit and that bounds
    // the loop over the results. The three must change together.
    EGLConfig *room = static_cast<EGLConfig *>(malloc(10 * sizeof(EGLConfig)));
    EGL_CHECK_NULL(s, room, "configs");
    if (NULL == room) return;
    EGLConfig invalid_config;
    // Filled in without a display. It is used only once the display is initialised, because before
    // that the display error would come first.
    egl_helper_get_invalid_config(&invalid_config);
    EGLNativeWindowType invalid_window = 0;
    EGLNativeWindowType window = 0;
    EGLBoolean status = egl_helper_create_invalid_window(ws, &invalid_window);
    EGL_CHECK_ASSERT(s, EGL_TRUE == status);
    if (EGL_TRUE != status) {
        free(room);
        status = egl_helper_destroy_window(ws, invalid_window);
        EGL_CHECK_ASSERT(s, EGL_TRUE == status);
        return;
    }
    status = egl_helper_create_window(ws, 16, 16, &window);
    EGL_CHECK_ASSERT(s, EGL_TRUE == status);
    if (EGL_TRUE != status) {
        free(room);
        destroy_windows(s, ws, window, invalid_window);
        return;
    }

    /* A window surface on the invalid native window may bring the EGL under test down: tried in a
     * child process first, so that a crash is recorded as one and the other steps still run. */
    const int crash = egl_test_crash_in_child(create_on_invalid_window, &invalid_window);
    // Zero means that the child came back. A positive value is the number of the signal that ended
    // it, and a negative one means that it did not come back. For example, 11 prints "signal 11
    // ended the child process".
    if (0 != crash) {
        if (crash > 0) {
            printf("eglCreateWindowSurface on the invalid native window: signal %d ended the child process\n", crash);
        } else {
            printf("eglCreateWindowSurface on the invalid native window: the child process did not come back\n");
        }
        // The crash is recorded as a failure of this test, but the function carries on. The value
        // of crash is kept so that the same call can be left out further down.
        fail(s, dsprintf(s, "eglCreateWindowSurface with an invalid native window crashed the process (%s:%d)",
                         __FILE__, __LINE__));
    }

    // Display, configuration and window are all unusable here. Expecting EGL_BAD_DISPLAY therefore
    // also checks that the display is examined before the other arguments.
    EGLSurface surface = eglCreateWindowSurface(invalid_display, NULL, invalid_window, NULL);
    EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface, "eglCreateWindowSurface succeeded with invalid display");
    EGL_CHECK_ERROR(s, EGL_BAD_DISPLAY, "eglCreateWindowSurface did not set EGL_BAD_DISPLAY");

    EGLDisplay display = EGL_NO_DISPLAY;
    EGLNativeDisplayType native_display = 0;
    // With EGL_FALSE the helper supplies a display that is not yet initialised. It is terminated
    // again inside the block, so the second call below starts afresh.
    if (EGL_TRUE == egl_helper_prepare_display(s, &display, EGL_FALSE, &native_display)) {
        // The null configuration and the invalid window must not hide the state of the display,
        // which has to be reported first.
        surface = eglCreateWindowSurface(display, NULL, invalid_window, NULL);
        EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface, "eglCreateWindowSurface succeeded with uninitialized display");
        EGL_CHECK_ERROR(s, EGL_NOT_INITIALIZED, "eglCreateWindowSurface did not set EGL_NOT_INITIALIZED");
        egl_helper_terminate_display(s, display, &native_display);
    }
    // The remaining steps need an initialised display. If there is none, the array and both
    // windows are released here, as at the normal end.
    if (EGL_TRUE != egl_helper_prepare_display(s, &display, EGL_TRUE, &native_display)) {
        free(room);
        destroy_windows(s, ws, window, invalid_window);
        return;
    }

    EGLint count = 0;
    // Puts one configuration in room[0] as a reserve. If the pbuffer choice below matches nothing,
    // this entry stays and becomes the valid configuration.
    EGL_CHECK_PLAIN(s, EGL_TRUE == eglGetConfigs(display, room, 1, &count),
                    "eglGetConfigs did not return a valid config");
    EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglGetConfigs sat an error");
    EGLConfig vg = NULL;
    // The flag guards the steps that use vg, because a display need not offer a window
    // configuration for OpenVG.
    const bool has_vg = EGL_TRUE == egl_test_get_window_config(s, display, EGL_OPENVG_BIT, &vg);
    // Overwrites the array from the start, so room[0] becomes the first pbuffer-capable
    // configuration if there is one. This is the same preference as in the child process.
    eglChooseConfig(display, pbuffer_choice, room, 10, &count);
    EGLConfig non_window = NULL;
    // The loop has no break, so the last configuration without window support wins. If entries 1
    // and 3 lack EGL_WINDOW_BIT, entry 3 is kept. If every entry has the bit, non_window stays
    // null and its step is skipped.
    for (EGLint i = 0; i < count && i < 10; ++i) {
        EGLint type = 0;
        eglGetConfigAttrib(display, room[i], EGL_SURFACE_TYPE, &type);
        if (0 == (type & EGL_WINDOW_BIT)) non_window = room[i];
    }
    // Copied out of the array before the steps below. It is chosen without looking at window
    // support, unlike vg.
    const EGLConfig valid = room[0];

    // The native window is invalid too, so EGL_BAD_CONFIG is only right if the configuration is
    // checked before the window.
    surface = eglCreateWindowSurface(display, invalid_config, invalid_window, NULL);
    EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface, "eglCreateWindowSurface succeeded with invalid config");
    EGL_CHECK_ERROR(s, EGL_BAD_CONFIG, "eglCreateWindowSurface did not set EGL_BAD_CONFIG");
    // Left out after a crash in the child, because the same call here would take the whole test
    // process down with it.
    if (0 == crash) {
        surface = eglCreateWindowSurface(display, valid, invalid_window, NULL);
        EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface, "eglCreateWindowSurface succeeded with invalid native window");
        EGL_CHECK_ERROR(s, EGL_BAD_NATIVE_WINDOW, "eglCreateWindowSurface did not set EGL_BAD_NATIVE_WINDOW");
    }
    // From here on the native window is the usable one, so that only the attribute list can be at
    // fault.
    surface = eglCreateWindowSurface(display, valid, window, invalid_list);
    EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface, "eglCreateWindowSurface succeeded with invalid attribute");
    EGL_CHECK_ERROR(s, EGL_BAD_ATTRIBUTE, "eglCreateWindowSurface did not set EGL_BAD_ATTRIBUTE");
    for (const EGLint *list : {bad1, bad2, bad3, bad4}) {
        surface = eglCreateWindowSurface(display, valid, window, list);
        EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface, "eglCreateWindowSurface succeeded with bad attribute");
        EGL_CHECK_ERROR(s, EGL_BAD_ATTRIBUTE, "eglCreateWindowSurface did not set EGL_BAD_ATTRIBUTE");
    }
    // The renderable type only selects the wording of the failure message. The call and the
    // expected error are the same with and without OpenGL ES.
    EGLint renderable = 0;
    eglGetConfigAttrib(display, valid, EGL_RENDERABLE_TYPE, &renderable);
    surface = eglCreateWindowSurface(display, valid, window, bad5);
    EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface,
                    (renderable & (EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT))
                        ? "eglCreateWindowSurface succeeded with bad parameter"
                        : "eglCreateWindowSurface succeeded with bad attribute");
    EGL_CHECK_ERROR(s, EGL_BAD_ATTRIBUTE, "eglCreateWindowSurface did not set EGL_BAD_ATTRIBUTE");
    surface = eglCreateWindowSurface(display, valid, window, bad6);
    EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface, "eglCreateWindowSurface succeeded with bad attribute");
    EGL_CHECK_ERROR(s, EGL_BAD_ATTRIBUTE, "eglCreateWindowSurface did not set EGL_BAD_ATTRIBUTE");

    if (has_vg) {
        for (const EGLint *list : {bad8, bad10}) {
            surface = eglCreateWindowSurface(display, vg, window, list);
            EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface, "eglCreateWindowSurface succeeded with with bad attribute");
            EGL_CHECK_ERROR(s, EGL_BAD_ATTRIBUTE, "eglCreateWindowSurface did not set EGL_BAD_ATTRIBUTE");
        }
        // The second run repeats the first on the same native window. It can succeed only if
        // eglDestroySurface really gave the window back after the first.
        for (int run = 0; run < 2; ++run) {
            surface = eglCreateWindowSurface(display, vg, window, valid_list);
            EGL_CHECK_PLAIN(s, EGL_NO_SURFACE != surface, "eglCreateWindowSurface failed with valid attributes");
            EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateWindowSurface sat an error");
            EGLint value = 0;
            // Each query compares the surface with the value asked for in valid_list, which shows
            // that the list was applied and not merely accepted.
            egl_helper_query_check_surface_value(s, display, surface, EGL_RENDER_BUFFER, &value, EGL_BACK_BUFFER);
            egl_helper_query_check_surface_value(s, display, surface, EGL_VG_COLORSPACE, &value,
                                                 EGL_VG_COLORSPACE_sRGB);
            egl_helper_query_check_surface_value(s, display, surface, EGL_VG_ALPHA_FORMAT, &value,
                                                 EGL_VG_ALPHA_FORMAT_NONPRE);
            // A surface left alive here would occupy the window and make the next creation fail
            // with EGL_BAD_ALLOC.
            if (EGL_NO_SURFACE != surface) eglDestroySurface(display, surface);
            surface = EGL_NO_SURFACE;
        }
        surface = eglCreateWindowSurface(display, vg, invalid_window, NULL);
        EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface, "eglCreateWindowSurface succeeded with invalid window attributes");
        EGL_CHECK_ERROR(s, EGL_BAD_NATIVE_WINDOW, "eglCreateWindowSurface did not set EGL_BAD_NATIVE_WINDOW");
    }
    if (NULL != non_window) {
        // The window and the absent attribute list are both fine, so the missing EGL_WINDOW_BIT is
        // the only reason to refuse.
        surface = eglCreateWindowSurface(display, non_window, window, NULL);
        EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface, "eglCreateWindowSurface succeeded with pbuffer config");
        EGL_CHECK_ERROR(s, EGL_BAD_MATCH, "eglCreateWindowSurface did not set EGL_BAD_MATCH");
        if (EGL_NO_SURFACE != surface) eglDestroySurface(display, surface);
        surface = EGL_NO_SURFACE;
    }
    if (has_vg) {
        surface = eglCreateWindowSurface(display, vg, window, unsupported_list);
        EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == surface,
                        "eglCreateWindowSurface succeeded with unsupported attribute values");
        EGL_CHECK_ERROR(s, EGL_BAD_MATCH, "eglCreateWindowSurface did not set EGL_BAD_MATCH");

        eglBindAPI(EGL_OPENVG_API);
        surface = eglCreateWindowSurface(display, vg, window, NULL);
        EGL_CHECK_PLAIN(s, EGL_NO_SURFACE != surface, "eglCreateWindowSurface failed");
        EGL_CHECK_ERROR(s, EGL_SUCCESS, "eglCreateWindowSurface sat an error");
        // The second creation means something only while the first surface still holds the window,
        // so the first is destroyed after the check.
        if (EGL_NO_SURFACE != surface) {
            EGLSurface second = eglCreateWindowSurface(display, vg, window, NULL);
            EGL_CHECK_PLAIN(s, EGL_NO_SURFACE == second, "eglCreateWindowSurface succeeded using a native window twice");
            EGL_CHECK_ERROR(s, EGL_BAD_ALLOC, "eglCreateWindowSurface did not set EGL_BAD_ALLOC");
            if (EGL_NO_SURFACE != second) eglDestroySurface(display, second);
            eglDestroySurface(display, surface);
        }
        surface = EGL_NO_SURFACE;

        // Without a resize the width and height are not read, hence the zeros.
        current_surface_run(s, display, vg, ws, window, &surface, false, 0, 0);
        if (EGL_NO_SURFACE != surface) eglDestroySurface(display, surface);
        surface = EGL_NO_SURFACE;
        // Grows the window from the 16x16 it was created with to 32x32.
        current_surface_run(s, display, vg, ws, window, &surface, true, 32, 32);
        if (EGL_NO_SURFACE != surface) eglDestroySurface(display, surface);
        surface = EGL_NO_SURFACE;
        // Shrinks the window to no area at all while its surface is current. This surface is not
        // destroyed here but by the common clean-up below.
        current_surface_run(s, display, vg, ws, window, &surface, true, 0, 0);
    }

    // The order matters: the surface goes while its display is still initialised, then the
    // display, and last the native windows that surfaces were built on.
    if (EGL_NO_SURFACE != surface) eglDestroySurface(display, surface);
    egl_helper_terminate_display(s, display, &native_display);
    free(room);
    destroy_windows(s, ws, window, invalid_window);
}

} // namespace

suite *create_suite_eglCreateWindowSurface(mempool *pool, result_set *results)
{
    suite *s = create_suite(pool, "eglCreateWindowSurface", egl_create_fixture, egl_remove_fixture, results);
    // The test is added only to a suite that exists. On failure the null goes back to the caller.
    if (NULL != s) add_test_with_flags(s, "AGE09_eglCreateWindowSurface", test_eglCreateWindowSurface, 6);
    return s;
}
