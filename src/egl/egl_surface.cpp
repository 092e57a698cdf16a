// EGL surfaces: the checks of the surface entry points and the release of surface records. Window
// and pixmap surfaces are made by the framebuffer back end's window side, which this build does not
// have yet: their creation reports EGL_BAD_ALLOC after the argument checks.
#include "egl/egl_surface.h"

#include "egl/egl_config.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_lock_surface.h"
#include "egl/egl_misc.h"
#include "egl/egl_platform.h"

namespace {

__egl_thread_state *tstate(void *thread_state) { return static_cast<__egl_thread_state *>(thread_state); }

/* Display and configuration checks of the creators, then the configuration's surface type. */
egl_config *check_creation(EGLDisplay dpy, EGLConfig config, EGLint surface_bit, __egl_thread_state *state)
{
    egl_display *display = __egl_check_display_usable(dpy, false, state);
    if (NULL == display) return NULL;
    egl_config *cfg = __egl_get_check_config(config, dpy, state);
    if (NULL == cfg) return NULL;
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return NULL;
    if (0 == (cfg->surface_type & surface_bit)) {
        __egl_set_error(EGL_BAD_MATCH, state);
        return NULL;
    }
    return cfg;
}

egl_surface *check_surface(EGLDisplay dpy, EGLSurface surface, __egl_thread_state *state)
{
    egl_display *display = __egl_check_display_usable(dpy, false, state);
    if (NULL == display) return NULL;
    egl_surface *s = __egl_get_check_surface(surface, dpy, state);
    if (NULL == s) return NULL;
    if (EGL_FALSE == __egl_check_display_not_terminating(display, state)) return NULL;
    return s;
}

} // namespace

EGLSurface _egl_create_window_surface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win,
                                      const EGLint *attrib_list, void *thread_state)
{
    (void)attrib_list;
    __egl_thread_state *state = tstate(thread_state);
    egl_config *cfg = check_creation(dpy, config, EGL_WINDOW_BIT, state);
    if (NULL == cfg) return EGL_NO_SURFACE;
    if (NULL != win && EGL_TRUE != __egl_platform_window_valid(__egl_get_display_ptr(dpy)->native_dpy, win)) {
        __egl_set_error(EGL_BAD_NATIVE_WINDOW, state);
        return EGL_NO_SURFACE;
    }
    __egl_set_error(EGL_BAD_ALLOC, state);
    return EGL_NO_SURFACE;
}

EGLSurface _egl_create_pbuffer_surface(EGLDisplay dpy, EGLConfig config, const EGLint *attrib_list, void *thread_state)
{
    (void)attrib_list;
    __egl_thread_state *state = tstate(thread_state);
    if (NULL == check_creation(dpy, config, EGL_PBUFFER_BIT, state)) return EGL_NO_SURFACE;
    __egl_set_error(EGL_BAD_ALLOC, state);
    return EGL_NO_SURFACE;
}

EGLSurface _egl_create_pbuffer_from_client_buffer(EGLDisplay dpy, EGLenum buftype, EGLClientBuffer buffer,
                                                  EGLConfig config, const EGLint *attrib_list, void *thread_state)
{
    (void)attrib_list;
    __egl_thread_state *state = tstate(thread_state);
    egl_display *display = __egl_check_display_usable(dpy, true, state);
    if (NULL == display) return EGL_NO_SURFACE;
    if (NULL == __egl_get_check_config(config, dpy, state)) return EGL_NO_SURFACE;
    if (EGL_OPENVG_IMAGE != buftype || NULL == buffer) __egl_set_error(EGL_BAD_PARAMETER, state);
    return EGL_NO_SURFACE;
}

EGLSurface _egl_create_pixmap_surface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                      const EGLint *attrib_list, void *thread_state)
{
    (void)attrib_list;
    __egl_thread_state *state = tstate(thread_state);
    egl_config *cfg = check_creation(dpy, config, EGL_PIXMAP_BIT, state);
    if (NULL == cfg) return EGL_NO_SURFACE;
    if (EGL_TRUE != __egl_platform_pixmap_valid(pixmap)) {
        __egl_set_error(EGL_BAD_NATIVE_PIXMAP, state);
        return EGL_NO_SURFACE;
    }
    __egl_set_error(EGL_BAD_ALLOC, state);
    return EGL_NO_SURFACE;
}

EGLBoolean _egl_destroy_surface(EGLDisplay dpy, EGLSurface surface, void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    egl_surface *s;
    if (NULL != state) {
        s = check_surface(dpy, surface, state);
        if (NULL == s) return EGL_FALSE;
        if (EGL_TRUE == __egl_lock_surface_is_locked(s)) {
            __egl_set_error(EGL_BAD_ACCESS, state);
            return EGL_FALSE;
        }
    } else {
        s = __egl_get_surface_ptr(surface, dpy);
        if (NULL == s) return EGL_FALSE;
    }
    (void)_egl_destroy_surface_internal(dpy, s, EGL_TRUE, state);
    return EGL_TRUE;
}

EGLBoolean _egl_destroy_surface_internal(EGLDisplay dpy, egl_surface *surface, EGLBoolean tag_invalid,
                                         void *thread_state)
{
    (void)dpy;
    if (EGL_TRUE == tag_invalid) {
        if (EGL_FALSE == surface->is_valid) return EGL_FALSE;
        surface->is_valid = EGL_FALSE;
    }
    if (0 != __egl_release_surface(surface, thread_state)) return EGL_FALSE;
    return EGL_TRUE;
}

EGLint __egl_release_surface(egl_surface *surface, void *thread_state)
{
    (void)thread_state;
    if (surface->references > 0) --surface->references;
    if (0 != surface->references) return surface->references;
    (void)__egl_remove_surface_handle(surface, __egl_get_display_handle(surface->dpy));
    if (NULL != surface->lock) _vora_sys_mutex_destroy(surface->lock);
    _vora_sys_free(surface->lock_surface);
    _vora_sys_free(surface);
    return 0;
}

EGLBoolean _egl_query_surface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint *value, void *thread_state)
{
    (void)attribute;
    __egl_thread_state *state = tstate(thread_state);
    if (NULL == check_surface(dpy, surface, state)) return EGL_FALSE;
    if (EGL_FALSE == __egl_check_null_value(value, EGL_BAD_PARAMETER, state)) return EGL_FALSE;
    __egl_set_error(EGL_BAD_ATTRIBUTE, state);
    return EGL_FALSE;
}

EGLBoolean _egl_surface_attrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value, void *thread_state)
{
    (void)attribute;
    (void)value;
    __egl_thread_state *state = tstate(thread_state);
    if (NULL == check_surface(dpy, surface, state)) return EGL_FALSE;
    __egl_set_error(EGL_BAD_ATTRIBUTE, state);
    return EGL_FALSE;
}

EGLSurface _egl_get_current_surface(EGLint readdraw, void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    __egl_thread_state_api *record = __egl_get_current_thread_state_api(state, NULL);
    if (EGL_READ != readdraw && EGL_DRAW != readdraw) {
        __egl_set_error(EGL_BAD_PARAMETER, state);
        return EGL_NO_SURFACE;
    }
    if (NULL == record) return EGL_NO_SURFACE;
    egl_surface *surface = EGL_READ == readdraw ? record->read_surface : record->draw_surface;
    return __egl_get_surface_handle(surface, __egl_get_display_handle(record->display));
}

EGLBoolean __egl_is_lockable_window_surface(const egl_surface *surface)
{
    const EGLint bits = EGL_WINDOW_BIT | EGL_LOCK_SURFACE_BIT_KHR;
    return (NULL != surface->config && bits == (surface->config->surface_type & bits)) ? EGL_TRUE : EGL_FALSE;
}
