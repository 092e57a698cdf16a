// Lockable surfaces: the lock state of a surface and the marking of the lockable configurations
// whose colour layout matches the display's.
#include "egl/egl_lock_surface.h"

#include "egl/egl_config.h"
#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_misc.h"
#include "egl/egl_surface.h"

namespace {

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

EGLBoolean _egl_lock_surface_KHR(EGLDisplay display_handle, EGLSurface surface_handle, const EGLint *attrib_list,
                                 __egl_thread_state *tstate)
{
    (void)attrib_list;
    egl_surface *surface = check_surface(display_handle, surface_handle, tstate);
    if (NULL == surface) return EGL_FALSE;
    __egl_set_error(EGL_BAD_ACCESS, tstate);
    return EGL_FALSE;
}

EGLBoolean _egl_unlock_surface_KHR(EGLDisplay display_handle, EGLSurface surface_handle, __egl_thread_state *tstate)
{
    egl_surface *surface = check_surface(display_handle, surface_handle, tstate);
    if (NULL == surface) return EGL_FALSE;
    if (EGL_TRUE != __egl_lock_surface_is_locked(surface)) {
        __egl_set_error(EGL_BAD_ACCESS, tstate);
        return EGL_FALSE;
    }
    surface->lock_surface->is_locked = EGL_FALSE;
    return EGL_TRUE;
}

EGLBoolean __egl_lock_surface_is_locked(const egl_surface *surface)
{
    if (NULL == surface->lock_surface) return EGL_FALSE;
    return surface->lock_surface->is_locked;
}

int __egl_config_equals(const egl_config *config, int red, int green, int blue, int alpha)
{
    return (config->red_size == red && config->green_size == green && config->blue_size == blue &&
            config->alpha_size == alpha)
               ? 1
               : 0;
}

void __egl_lock_surface_initialize_configs(egl_display *display)
{
    const egl_display_native_format &native = display->native_format;
    const u32 rgb_depth = native.red_size + native.green_size + native.blue_size;
    for (EGLint i = 0; i < display->num_configs; ++i) {
        egl_config *config = &display->configs[i];
        if (0 == (config->surface_type & EGL_LOCK_SURFACE_BIT_KHR)) continue;
        if (1 == __egl_config_equals(config, 5, 6, 5, 0) && rgb_depth <= 16) {
            if (11 == native.red_offset && 5 == native.green_offset && 0 == native.blue_offset)
                config->surface_type |= EGL_OPTIMAL_FORMAT_BIT_KHR;
        } else if (1 == __egl_config_equals(config, 8, 8, 8, 8) && rgb_depth <= 24) {
            if (8 == native.red_offset && 16 == native.green_offset && 24 == native.blue_offset)
                config->surface_type |= EGL_OPTIMAL_FORMAT_BIT_KHR;
        }
    }
}
