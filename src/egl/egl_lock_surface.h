// Lockable surfaces (EGL_KHR_lock_surface and EGL_KHR_lock_surface2).
#ifndef VORA_EGL_LOCK_SURFACE_H
#define VORA_EGL_LOCK_SURFACE_H

#include "egl/egl_common.h"
#include "egl/egl_thread.h"

// Holds a surface's lock state between calls: initialising allocates it, locking sets the flag and
// the options, mapping needs the lock and yields the pointer, and releasing frees it. Unlocking
// ends a mapping that still exists.
typedef struct egl_lock_surface_attributes {
    // Read it through __egl_lock_surface_is_locked, which loads it atomically and also copes with
    // a surface that has no record.
    EGLBoolean is_locked;
    EGLBoolean map_preserve_pixels;
    EGLint lock_usage_hint;
    // Non-NULL marks an existing mapping; both map and unmap decide by it.
    void *mapped_pointer;
    EGLint bitmap_pitch;
    EGLint bitmap_origin;
    EGLint bitmap_pixel_size;
    EGLint bitmap_pixel_red_offset;
    EGLint bitmap_pixel_green_offset;
    EGLint bitmap_pixel_blue_offset;
    EGLint bitmap_pixel_alpha_offset;
    EGLint bitmap_pixel_luminance_offset;
} egl_lock_surface_attributes;

// A NULL attrib_list selects the defaults; otherwise it must hold name and value pairs ended by
// EGL_NONE.
EGLBoolean _egl_lock_surface_KHR(EGLDisplay display_handle, EGLSurface surface_handle, const EGLint *attrib_list,
                                 __egl_thread_state *tstate);
EGLBoolean _egl_unlock_surface_KHR(EGLDisplay display_handle, EGLSurface surface_handle, __egl_thread_state *tstate);
EGLBoolean __egl_lock_surface_initialize(struct egl_surface *surface);
void __egl_lock_surface_release(struct egl_surface *surface);
EGLBoolean __egl_lock_surface_map_buffer(struct egl_surface *surface, __egl_thread_state *tstate);
EGLBoolean __egl_lock_surface_unmap_buffer(struct egl_surface *surface, __egl_thread_state *tstate);
EGLBoolean __egl_lock_surface_is_locked(const struct egl_surface *surface);
EGLBoolean __egl_lock_surface_attrib(struct egl_surface *surface, EGLint attribute, EGLint value, EGLBoolean *result,
                                     __egl_thread_state *tstate);
void __egl_lock_surface_initialize_configs(struct egl_display *display);
int __egl_config_equals(const struct egl_config *config, int red, int green, int blue, int alpha);

#endif
