// EGL operations that belong to no object: the thread's error, query strings, procedure lookup,
// waits, buffer posting up to the surface's own swap, copy buffers, swap interval and texture
// binding.
#include "egl/egl_misc.h"

#include "base/vora_profiling.h"
#include "egl/egl_config.h"
#include "egl/egl_context.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_lock_surface.h"
#include "egl/egl_main.h"
#include "egl/egl_platform.h"
#include "egl/egl_surface.h"
#include "egl/egl_vora_frame_builder.h"

namespace {

// Carries out the EGL calls that work on the calling thread's state, checking their arguments and
// storing a failure code in state->error before returning EGL_FALSE or NULL. Calls that take a
// display validate it first, then look at the surface and the thread's current record, so the
// order of the checks decides which error the application sees. Client waits and buffer copies end
// in __egl_vora_render_surface_to_pixmap; swaps end in the surface's swap_func or in
// __egl_vora_post_to_window_surface. Success leaves an earlier error in place.
const char extensions_string[] = "EGL_KHR_image EGL_KHR_image_base EGL_KHR_image_pixmap EGL_KHR_reusable_sync "
                                 "EGL_KHR_fence_sync EGL_KHR_lock_surface EGL_KHR_lock_surface2 ";

/* The display and surface checks of the operations on one surface. */
egl_surface *check_display_and_surface(EGLDisplay dpy, EGLSurface surface, __egl_thread_state *state)
{
    egl_display *display = __egl_get_check_display(dpy, state);
    if (NULL == display) return NULL;
    if (EGL_FALSE == __egl_check_display_initialized(display, state)) return NULL;
    egl_surface *s = __egl_get_check_surface(surface, dpy, state);
    if (NULL == s) return NULL;
    // Tested last, so an invalid surface on a terminating display is reported as a surface error.
    // __egl_check_display_usable makes this test before any surface is looked at.
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return NULL;
    return s;
}

// Tells whether the config allows locking, not whether the surface is locked now. A surface
// without a config counts as not lockable.
bool is_lockable(const egl_surface *surface)
{
    return NULL != surface->config && 0 != (surface->config->surface_type & EGL_LOCK_SURFACE_BIT_KHR);
}

} // namespace

// The order matters: the record must exist before its state can be read. With not_terminating
// false, a display that is being torn down still passes.
egl_display *__egl_check_display_usable(EGLDisplay dpy, bool not_terminating, __egl_thread_state *state)
{
    egl_display *display = __egl_get_check_display(dpy, state);
    if (NULL == display) return NULL;
    if (EGL_FALSE == __egl_check_display_initialized(display, state)) return NULL;
    if (not_terminating && EGL_FALSE == __egl_check_display_not_terminating(display, state)) return NULL;
    return display;
}

// One slot per thread state: a later error overwrites an earlier one. The state must not be null.
void __egl_set_error(EGLint error, __egl_thread_state *state)
{
    VORA_DEBUG_ASSERT_POINTER(state);
    state->error = error;
}

// Reading does not clear the slot, so a second call returns the same code until __egl_set_error
// stores another.
EGLint _egl_get_error(__egl_thread_state *state) { return state->error; }

// The strings have static storage, so callers must not free them and may keep the pointer.
const char *_egl_query_string(EGLDisplay dpy, EGLint name, __egl_thread_state *state)
{
    if (NULL == __egl_check_display_usable(dpy, true, state)) return NULL;
    switch (name) {
    case EGL_VENDOR: return "QEX";
    case EGL_VERSION: return "1.4 Linux-r3p2-01rel2";
    case EGL_CLIENT_APIS: return "";
    case EGL_EXTENSIONS: {
        __egl_main_context *egl = __egl_get_main_context();
        // One of the three low bits is enough: caps of 4 gives the full list, while caps of 8
        // gives the empty string.
        if (NULL != egl && NULL != egl->linker && 0 != (egl->linker->caps & 7)) return extensions_string;
        return "";
    }
    default: __egl_set_error(EGL_BAD_PARAMETER, state); return NULL;
    }
}

// Needs bit 8 of caps as well as the function pointer itself. NULL means that the platform offers
// nothing, and the caller goes on to the internal lookup.
__egl_proc _egl_platform_get_proc_address(const char *name)
{
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == egl || NULL == egl->linker || 0 == (egl->linker->caps & 8) ||
        NULL == egl->linker->platform_get_proc_address)
        return NULL;
    return reinterpret_cast<__egl_proc>(egl->linker->platform_get_proc_address(egl->linker->handle_platform, name));
}

// The platform is asked first, so its function hides an internal one of the same name.
__egl_proc _egl_get_proc_address(const char *name, __egl_thread_state *state)
{
    (void)state;
    if (NULL == name) return NULL;
    __egl_proc proc = _egl_platform_get_proc_address(name);
    if (NULL != proc) return proc;
    return _egl_get_proc_address_internal(name);
}

EGLBoolean _egl_wait_client(__egl_thread_state *state)
{
    __egl_thread_state_api *record = __egl_get_current_thread_state_api(state, NULL);
    if (NULL == record || NULL == record->context || NULL == record->context->api_context) return EGL_TRUE;
    egl_surface *draw = record->draw_surface;
    // Only a pixmap surface has to be rendered out here, because its result must be in the native
    // pixmap when the wait returns. With no drawing surface, or one of another type, the wait
    // succeeds at once.
    if (NULL != draw && VORA_EGL_PIXMAP_SURFACE == draw->type &&
        EGL_TRUE != __egl_vora_render_surface_to_pixmap(draw, draw->pixmap, EGL_TRUE, state, record)) {
        __egl_set_error(EGL_BAD_ALLOC, state);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

EGLBoolean _egl_wait_GL(__egl_thread_state *state)
{
    (void)state;
    return EGL_TRUE;
}

EGLBoolean _egl_wait_native(EGLint engine, __egl_thread_state *state)
{
    __egl_thread_state_api *record = __egl_get_current_thread_state_api(state, NULL);
    if (NULL == record || NULL == record->context) return EGL_TRUE;
    // A current context is expected to have a drawing surface, since the next test reads its type
    // without a null check.
    VORA_DEBUG_ASSERT(NULL != record->draw_surface, ("Null pointer tstate_api->draw_surface"));
    if (VORA_EGL_PIXMAP_SURFACE != record->draw_surface->type) return EGL_TRUE;
    if (EGL_CORE_NATIVE_ENGINE != engine) {
        __egl_set_error(EGL_BAD_PARAMETER, state);
        return EGL_FALSE;
    }
    if (EGL_TRUE != __egl_platform_wait_native(engine)) {
        __egl_set_error(EGL_BAD_ALLOC, state);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

EGLBoolean _egl_wait_API(__egl_thread_state *state)
{
    (void)state;
    return EGL_TRUE;
}

// Lockable window surfaces are handed to their swap_func and need no current context. The rest
// need a context that is not lost, and post only when the frame builder holds changes. The caller
// must hold the sync lock, which is released while the frame posts.
EGLBoolean _egl_swap_buffers(EGLDisplay dpy, EGLSurface surface, EGLint numrects, const EGLint *rects,
                             __egl_thread_state *state)
{
    egl_surface *s = check_display_and_surface(dpy, surface, state);
    if (NULL == s) return EGL_FALSE;
    _vora_base_profiling_add_event(VORA_PROFILING_EVENT_SWAP_BUFFERS, 0, 0, 0, 0, 0);
    // Refused before either path is chosen, so neither shows a frame while the surface is locked.
    if (EGL_TRUE == __egl_lock_surface_is_locked(s)) {
        __egl_set_error(EGL_BAD_ACCESS, state);
        return EGL_FALSE;
    }
    // This must stay ahead of the context checks, or a lockable window without a current context
    // would fail with EGL_BAD_CONTEXT. The target passed is NULL, and without a swap_func the call
    // succeeds and shows nothing.
    if (is_lockable(s) && VORA_EGL_WINDOW_SURFACE == s->type) {
        __egl_main_context *egl = __egl_get_main_context();
        if (NULL != s->swap_func) s->swap_func(NULL != egl ? egl->base_ctx : NULL, s->dpy->native_dpy, s, NULL,
                                             __egl_surface_interval(s));
        return EGL_TRUE;
    }
    __egl_thread_state_api *record = __egl_get_current_thread_state_api(state, NULL);
    if (NULL == record || NULL == record->context) {
        __egl_set_error(EGL_BAD_CONTEXT, state);
        return EGL_FALSE;
    }
    if (EGL_TRUE == record->context->is_lost) {
        __egl_set_error(EGL_CONTEXT_LOST, state);
        return EGL_FALSE;
    }
    // Lockable windows have already returned, so the exemption here covers lockable surfaces of
    // other types, which the next test lets succeed without posting.
    if (!is_lockable(s) && record->draw_surface != s) {
        __egl_set_error(EGL_BAD_SURFACE, state);
        return EGL_FALSE;
    }
    // Nothing to post is a success: pbuffers and pixmaps have no window, a single-buffered surface
    // has no back buffer to show, and an unmodified frame would post nothing new.
    if (VORA_EGL_WINDOW_SURFACE != s->type || EGL_SINGLE_BUFFER == s->render_buffer || NULL == s->frame_builder ||
        VORA_TRUE != _vora_frame_builder_is_modified(s->frame_builder))
        return EGL_TRUE;
    /* Jobs completing on the notification thread may need the sync lock while the frame posts. */
    __egl_sync_mutex_unlock();
    __egl_platform_set_swap_region(s, numrects, rects);
    const EGLBoolean posted = __egl_vora_post_to_window_surface(s, state, record);
    // Taken again before the result is examined, so both the failing and the successful return
    // leave the lock held, as on entry.
    __egl_sync_mutex_lock();
    if (EGL_TRUE != posted) {
        __egl_set_error(EGL_BAD_ALLOC, state);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

EGLBoolean _egl_copy_buffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target, __egl_thread_state *state)
{
    egl_display *display = __egl_check_display_usable(dpy, true, state);
    if (NULL == display) return EGL_FALSE;
    // Checked before the surface: when both are bad, the application gets EGL_BAD_NATIVE_PIXMAP.
    if (EGL_TRUE != __egl_platform_pixmap_valid(target)) {
        __egl_set_error(EGL_BAD_NATIVE_PIXMAP, state);
        return EGL_FALSE;
    }
    egl_surface *s = __egl_get_check_surface(surface, dpy, state);
    if (NULL == s) return EGL_FALSE;
    __egl_thread_state_api *record = __egl_get_current_thread_state_api(state, NULL);
    if (NULL == record || NULL == record->context) {
        __egl_set_error(EGL_BAD_CONTEXT, state);
        return EGL_FALSE;
    }
    if (EGL_TRUE == record->context->is_lost) {
        __egl_set_error(EGL_CONTEXT_LOST, state);
        return EGL_FALSE;
    }
    // A lockable surface may be copied without being the current drawing surface, but a current
    // context is still required, because its record is passed to the rendering below.
    if (!is_lockable(s) && record->draw_surface != s) {
        __egl_set_error(EGL_BAD_SURFACE, state);
        return EGL_FALSE;
    }
    /* A surface current to another thread has its frame builder driven by that thread's drawing:
     * flushing it here would race with that thread. */
    if (__egl_surface_current_elsewhere(s, state)) {
        __egl_set_error(EGL_BAD_ACCESS, state);
        return EGL_FALSE;
    }
    // The target is known to be a valid pixmap by now; this asks whether it suits this surface on
    // this native display.
    if (EGL_TRUE != __egl_platform_pixmap_copybuffers_compatible(display->native_dpy, target, s)) {
        __egl_set_error(EGL_BAD_MATCH, state);
        return EGL_FALSE;
    }
    if (EGL_TRUE != __egl_vora_render_surface_to_pixmap(s, target, EGL_TRUE, state, record)) {
        __egl_set_error(EGL_BAD_ALLOC, state);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

// Sets the interval of the thread's current drawing surface. The display argument is only
// validated and does not select the surface.
EGLBoolean _egl_swap_interval(EGLDisplay dpy, EGLint interval, __egl_thread_state *state)
{
    if (NULL == __egl_check_display_usable(dpy, true, state)) return EGL_FALSE;
    __egl_thread_state_api *record = __egl_get_current_thread_state_api(state, NULL);
    if (NULL == record || NULL == record->context || NULL == record->draw_surface) {
        __egl_set_error(EGL_BAD_CONTEXT, state);
        return EGL_FALSE;
    }
    egl_surface *draw = record->draw_surface;
    // Out-of-range values are clamped, not refused: with limits of 0 and 10, -3 is stored as 0 and
    // 25 as 10.
    if (interval < draw->config->min_swap_interval) interval = draw->config->min_swap_interval;
    if (interval > draw->config->max_swap_interval) interval = draw->config->max_swap_interval;
    __egl_surface_set_interval(draw, interval);
    return EGL_TRUE;
}

EGLBoolean _egl_bind_tex_image(EGLDisplay dpy, EGLSurface surface, EGLint buffer, __egl_thread_state *state)
{
    egl_surface *s = check_display_and_surface(dpy, surface, state);
    if (NULL == s) return EGL_FALSE;
    // The chain only chooses the error, and the first match wins: a locked surface gives
    // EGL_BAD_ACCESS even when the buffer argument is wrong too. Every path returns EGL_FALSE.
    if (EGL_TRUE == __egl_lock_surface_is_locked(s)) {
        __egl_set_error(EGL_BAD_ACCESS, state);
    } else if (EGL_BACK_BUFFER != buffer) {
        __egl_set_error(EGL_BAD_PARAMETER, state);
    } else if (EGL_TRUE == s->is_bound) {
        __egl_set_error(EGL_BAD_ACCESS, state);
    } else {
        __egl_set_error(EGL_BAD_SURFACE, state);
    }
    return EGL_FALSE;
}

EGLBoolean _egl_release_tex_image(EGLDisplay dpy, EGLSurface surface, EGLint buffer, __egl_thread_state *state)
{
    egl_surface *s = check_display_and_surface(dpy, surface, state);
    if (NULL == s) return EGL_FALSE;
    // The buffer argument is judged only after the display and surface have passed, so a bad
    // surface keeps its own error.
    __egl_set_error(EGL_BACK_BUFFER != buffer ? EGL_BAD_PARAMETER : EGL_BAD_SURFACE, state);
    return EGL_FALSE;
}

EGLenum _egl_fence_flush(__egl_thread_state *state)
{
    (void)state;
    return EGL_SUCCESS;
}
