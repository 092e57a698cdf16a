// Displays: eglGetDisplay, eglInitialize, eglTerminate and eglGetCurrentDisplay, the count of
// displays that keep the driver side open, and the release of displays at termination and unload.
#include "egl/egl_display.h"

#include "egl/egl_config.h"
#include "egl/egl_context.h"
#include "egl/egl_handle.h"
#include "egl/egl_main.h"
#include "egl/egl_misc.h"
#include "egl/egl_platform.h"
#include "egl/egl_sync.h"

// Creates displays, brings them up and takes them down. One structure exists per native display,
// and eglTerminate resets it instead of freeing it, so its handle can be initialised again. A
// termination is first marked in the flags and completes once no surface, context or image is
// left, either at once or from a later release. A count in the main context opens the driver side
// for the first initialised display and closes it after the last. At unload, threads are unbound
// before the displays are freed, because current objects hold references.
EGLDisplay _egl_get_display(EGLNativeDisplayType display, __egl_thread_state *state)
{
    EGLBoolean default_dpy = EGL_FALSE;
    if (EGL_DEFAULT_DISPLAY == display) {
        display = __egl_platform_default_display();
        default_dpy = EGL_TRUE;
    }
    // An unusable native display gives EGL_NO_DISPLAY without an error being set.
    if (EGL_TRUE != __egl_platform_display_valid(display)) return EGL_NO_DISPLAY;

    // Asking again for the same native display must return the same handle, since the state hangs
    // on the one structure behind it.
    EGLDisplay existing = __egl_get_native_display_handle(display);
    if (EGL_NO_DISPLAY != existing) return existing;

    egl_display *dpy = static_cast<egl_display *>(_vora_sys_calloc(1, sizeof(egl_display)));
    EGLDisplay handle = EGL_NO_DISPLAY;
    if (NULL != dpy) {
        dpy->native_dpy = display;
        dpy->default_dpy = default_dpy;
        handle = __egl_add_display_handle(dpy);
    }
    // A failed allocation and a failed registration both leave the handle at EGL_NO_DISPLAY, so
    // one branch covers the two.
    if (EGL_NO_DISPLAY == handle) {
        _vora_sys_free(dpy);
        __egl_set_error(EGL_BAD_ALLOC, state);
    }
    return handle;
}

// Does the full setup when the display is not initialised yet. A repeated call skips the setup,
// checks the native display again and reports the version. Each failure during setup undoes the
// earlier steps in reverse order.
EGLBoolean _egl_initialize(EGLDisplay dpy, EGLint *major, EGLint *minor, __egl_thread_state *state)
{
    egl_display *display = __egl_get_check_display(dpy, state);
    if (NULL == display) return EGL_FALSE;

    const bool was_initialized = 0 != (__egl_display_flags(display) & EGL_DISPLAY_INITIALIZED);
    if (!was_initialized && EGL_TRUE != __egl_display_open_vora(display)) {
        __egl_set_error(EGL_BAD_ALLOC, state);
        return EGL_FALSE;
    }
    // The platform's default display may differ from the one seen in _egl_get_display, so a
    // default display is looked up afresh.
    if (EGL_TRUE == display->default_dpy) display->native_dpy = __egl_platform_default_display();
    if (EGL_TRUE != __egl_platform_display_valid(display->native_dpy)) {
        // The driver side is closed only if this call opened it; a display that was already
        // initialised still owns its share of the count.
        if (!was_initialized) __egl_display_close_vora(display);
        __egl_set_error(EGL_BAD_DISPLAY, state);
        return EGL_FALSE;
    }
    if (!was_initialized) {
        __egl_main_context *egl = __egl_get_main_context();
        if (EGL_TRUE != __egl_platform_init_display(display->native_dpy, NULL != egl ? egl->base_ctx : NULL)) {
            __egl_display_close_vora(display);
            __egl_set_error(EGL_BAD_ALLOC, state);
            return EGL_FALSE;
        }
        if (EGL_TRUE != __egl_create_handles(display)) {
            __egl_platform_deinit_display(display->native_dpy);
            __egl_display_close_vora(display);
            __egl_set_error(EGL_BAD_ALLOC, state);
            return EGL_FALSE;
        }
        __egl_platform_display_get_format(display->native_dpy, &display->native_format);
        if (EGL_TRUE != __egl_initialize_configs(dpy)) {
            __egl_destroy_handles(display);
            __egl_platform_deinit_display(display->native_dpy);
            __egl_display_close_vora(display);
            __egl_set_error(EGL_BAD_ALLOC, state);
            return EGL_FALSE;
        }
    }
    // Set last, because __egl_display_close_vora on the failure paths asserts that this flag is
    // clear. The store replaces the whole word, so a terminating mark is dropped as well.
    __egl_display_set_flags(display, EGL_DISPLAY_INITIALIZED);
    if (NULL != major) *major = 1;
    if (NULL != minor) *minor = 4;
    return EGL_TRUE;
}

// Succeeds without doing anything on a display that is not initialised or is already terminating,
// so repeated calls are harmless to the open count.
EGLBoolean _egl_terminate(EGLDisplay dpy, __egl_thread_state *state)
{
    egl_display *display = __egl_get_check_display(dpy, state);
    if (NULL == display) return EGL_FALSE;
    const u32 flags = __egl_display_flags(display);
    if (0 == (flags & EGL_DISPLAY_INITIALIZED) || 0 != (flags & EGL_DISPLAY_TERMINATING)) return EGL_TRUE;

    // Marked before the handles are released: if something is still current, this flag is what
    // tells a later make-current or image release to finish the job.
    __egl_display_add_flags(display, EGL_DISPLAY_TERMINATING);
    const EGLBoolean surfaces_gone = __egl_release_surface_handles(dpy, state);
    const EGLBoolean contexts_gone = __egl_release_context_handles(dpy, state);
    __egl_main_context *egl = __egl_get_main_context();
    const bool no_images = NULL == egl || NULL == egl->egl_images || 0 == __vora_named_list_size(egl->egl_images);
    // Syncs do not hold up the termination, so they are released now even if surfaces or contexts
    // remain.
    if (NULL != display->sync && 0 != __vora_named_list_size(display->sync)) __egl_release_sync_handles(dpy);

    // If one of the three remains, the display stays marked as terminating and the call still
    // returns EGL_TRUE.
    if (EGL_TRUE == surfaces_gone && EGL_TRUE == contexts_gone && no_images) {
        __egl_release_display(display, EGL_FALSE);
        (void)_egl_release_thread();
    }
    return EGL_TRUE;
}

EGLDisplay _egl_get_current_display(__egl_thread_state *state)
{
    __egl_thread_state_api *record = __egl_get_current_thread_state_api(state, NULL);
    // A record outlives its binding and keeps its display pointer, so the context is what shows
    // whether anything is current.
    if (NULL == record || NULL == record->context) return EGL_NO_DISPLAY;
    return __egl_get_display_handle(record->display);
}

// Counts one more open display. The driver side is opened on the step from 0 to 1 and left alone
// from 1 to 2. If opening fails, the count is not raised, so no matching close is due.
EGLBoolean __egl_display_open_vora(egl_display *dpy)
{
    VORA_DEBUG_ASSERT_POINTER(dpy);
    VORA_DEBUG_ASSERT(0 == (__egl_display_flags(dpy) & EGL_DISPLAY_INITIALIZED),
                      ("Cannot open vora for an already-initialized display"));
    __egl_main_context *egl = __egl_get_main_context();
    VORA_DEBUG_ASSERT_POINTER(egl);
    VORA_DEBUG_ASSERT(0xFFFFFFFFu != egl->displays_open, ("Reference count overflow: too many display handles"));
    if (0 == egl->displays_open && EGL_TRUE != __egl_main_open_vora()) return EGL_FALSE;
    ++egl->displays_open;
    return EGL_TRUE;
}

// Undoes one successful open; the step from 1 to 0 closes the driver side. The caller must have
// cleared the initialised flag first.
void __egl_display_close_vora(egl_display *dpy)
{
    VORA_DEBUG_ASSERT_POINTER(dpy);
    VORA_DEBUG_ASSERT(0 == (__egl_display_flags(dpy) & EGL_DISPLAY_INITIALIZED),
                      ("Cannot close vora on a display until it is terminated"));
    __egl_main_context *egl = __egl_get_main_context();
    VORA_DEBUG_ASSERT_POINTER(egl);
    VORA_DEBUG_ASSERT(0 != egl->displays_open,
                      ("Reference count underflow: closed vora when no displays were initialized"));
    if (0 == --egl->displays_open) __egl_main_close_vora();
}

// Tears down what initialisation built. With free_display false the structure survives for another
// eglInitialize; with it true the structure is freed and dpy must not be used again.
void __egl_release_display(egl_display *dpy, EGLBoolean free_display)
{
    __egl_main_context *egl = __egl_get_main_context();
    VORA_DEBUG_ASSERT_POINTER(egl);

    // Images are released first, while the display's handle can still be looked up and its
    // platform side is up.
    __egl_release_image_handles(egl->egl_images, __egl_get_display_handle(dpy), free_display);
    __egl_platform_deinit_display(dpy->native_dpy);
    (void)__egl_remove_display_handle(dpy, free_display);
    _vora_sys_free(dpy->configs);
    // Cleared because the structure may live on, and a stale pointer would be freed a second time
    // by the next release.
    dpy->configs = NULL;
    /* Callers that need no initialised display (pixmap images) walk the table by this count. */
    dpy->num_configs = 0;
    if (EGL_TRUE == free_display) {
        _vora_sys_free(dpy);
    } else {
        // The flags go before the close, which asserts that the display is no longer initialised.
        __egl_display_clear_flags(dpy, (u32)(EGL_DISPLAY_INITIALIZED | EGL_DISPLAY_TERMINATING));
        __egl_display_close_vora(dpy);
    }
}

void __egl_finish_released_terminations(void)
{
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl || NULL == egl->display) return;
    // The image list is global, so one remaining image of any display postpones every pending
    // termination.
    if (NULL != egl->egl_images && 0 != __vora_named_list_size(egl->egl_images)) return;
    u32 it = 0;
    for (auto *dpy = static_cast<egl_display *>(__vora_named_list_iterate_begin(egl->display, &it)); NULL != dpy;
         dpy = static_cast<egl_display *>(__vora_named_list_iterate_next(egl->display, &it))) {
        // Skips displays that are not terminating or still have a surface or context. A list that
        // is absent counts as empty.
        if (0 == (__egl_display_flags(dpy) & EGL_DISPLAY_TERMINATING)) continue;
        if (NULL != dpy->surface && 0 != __egl_handle_list_size(dpy->surface)) continue;
        if (NULL != dpy->context && 0 != __egl_handle_list_size(dpy->context)) continue;
        /* Releasing keeps the display in the global list. */
        __egl_release_display(dpy, EGL_FALSE);
    }
}

void __egl_finish_released_terminations_locking(void)
{
    // The image lock comes after the others, the same order that _egl_make_current follows, and
    // the unlocking runs in reverse. A different order could deadlock against it.
    __egl_all_mutexes_lock();
    __egl_image_mutex_lock();
    __egl_finish_released_terminations();
    __egl_image_mutex_unlock();
    __egl_all_mutexes_unlock();
}

// Frees the thread states first and the displays second. Does nothing unless the main context is
// initialised.
void __egl_free_all_displays(void)
{
    if (1 != __egl_main_initialized()) return;
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl) return;

    if (NULL != egl->thread) {
        u32 iterator = 0;
        __egl_thread_state *state;
        // Iteration restarts from the beginning each time, because the body removes and frees the
        // entry it was given. The loop ends when the list is empty.
        while (NULL != (state = static_cast<__egl_thread_state *>(__vora_named_list_iterate_begin(egl->thread, &iterator)))) {
            // Pairs each record slot with its API and warning text, so that both records go
            // through the same steps.
            struct {
                __egl_thread_state_api **record;
                EGLenum api;
                const char *warning;
            } apis[2] = {{&state->api_gles, EGL_OPENGL_ES_API, "Warning: Failed to unbind a GLES display during termination"},
                         {&state->api_vg, EGL_OPENVG_API, "Warning: Failed to unbind a VG display during termination"}};
            for (auto &a : apis) {
                __egl_thread_state_api *record = *a.record;
                if (NULL == record) continue;
                (void)_egl_bind_api(a.api, state);
                // A record that holds nothing needs no release. One that does is unbound first,
                // which drops the references on its context and surfaces before the record is
                // freed.
                if (NULL != record->context || NULL != record->draw_surface || NULL != record->read_surface) {
                    if (EGL_TRUE != _egl_make_current(__egl_get_display_handle(record->display), EGL_NO_SURFACE,
                                                      EGL_NO_SURFACE, EGL_NO_CONTEXT, state)) {
                        _vora_sys_printf("%s", a.warning);
                    }
                }
                _vora_sys_free(record);
                *a.record = NULL;
            }
            (void)__vora_named_list_remove(egl->thread, state->id);
            if (NULL != state->current_sync) _egl_sync_destroy_sync_node(state->current_sync);
            // Freed last, since its id and current_sync are still read just above.
            _vora_sys_free(state);
        }
    }

    egl_display *display;
    // Takes the first display again on each pass, as the release at the end removes and frees the
    // one just handled.
    while (NULL != (display = __egl_get_first_display_handle())) {
        EGLDisplay handle = __egl_get_display_handle(display);
        // No thread state is left at this point, so NULL is passed and failures are printed
        // instead of being recorded as EGL errors.
        if (EGL_TRUE != __egl_release_surface_handles(handle, NULL))
            _vora_sys_printf("Warning: Failed to release all surface handles during termination");
        if (EGL_TRUE != __egl_release_context_handles(handle, NULL))
            _vora_sys_printf("Warning: Failed to release all context handles during termination");
        /* Freeing the display frees its sync list, not the syncs in it. */
        __egl_release_sync_handles(handle);
        // EGL_TRUE frees the structure itself, so the surfaces, contexts and syncs had to be
        // released before this call.
        __egl_release_display(display, EGL_TRUE);
    }
}
