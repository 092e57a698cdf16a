// EGL's record of a native display and the display operations.
#ifndef VORA_EGL_DISPLAY_H
#define VORA_EGL_DISPLAY_H

#include "egl/egl_common.h"
#include "egl/egl_thread.h"

typedef struct egl_display_native_format {
    u32 red_size;
    u32 green_size;
    u32 blue_size;
    u32 red_offset;
    u32 green_offset;
    u32 blue_offset;
} egl_display_native_format;

typedef enum egl_display_flag {
    EGL_DISPLAY_NONE = 0,
    EGL_DISPLAY_INITIALIZED = 1,
    EGL_DISPLAY_TERMINATING = 2
} egl_display_flag;

typedef struct egl_display {
    EGLNativeDisplayType native_dpy;
    EGLBoolean default_dpy;
    egl_display_native_format native_format;
    EGLint orientation;
    u32 flags; /* egl_display_flag bits */
    vora_named_list *config;
    vora_named_list *context;
    vora_named_list *surface;
    vora_named_list *sync;
    EGLint num_configs;
    struct egl_config *configs;
} egl_display;

/* The flags are read by eglSurfaceAttrib without the main lock (it holds a surface's mutex instead),
 * so every access is atomic. */
static inline u32 __egl_display_flags(const egl_display *dpy) { return __atomic_load_n(&dpy->flags, __ATOMIC_ACQUIRE); }
static inline void __egl_display_set_flags(egl_display *dpy, u32 flags) { __atomic_store_n(&dpy->flags, flags, __ATOMIC_RELEASE); }
static inline void __egl_display_add_flags(egl_display *dpy, u32 flags) { (void)__atomic_fetch_or(&dpy->flags, flags, __ATOMIC_ACQ_REL); }
static inline void __egl_display_clear_flags(egl_display *dpy, u32 flags)
{
    (void)__atomic_fetch_and(&dpy->flags, ~flags, __ATOMIC_ACQ_REL);
}

EGLDisplay _egl_get_display(EGLNativeDisplayType display, __egl_thread_state *state);
EGLBoolean _egl_initialize(EGLDisplay dpy, EGLint *major, EGLint *minor, __egl_thread_state *state);
EGLBoolean _egl_terminate(EGLDisplay dpy, __egl_thread_state *state);
EGLDisplay _egl_get_current_display(__egl_thread_state *state);

EGLBoolean __egl_display_open_vora(egl_display *dpy);
void __egl_display_close_vora(egl_display *dpy);
void __egl_release_display(egl_display *dpy, EGLBoolean free_display);
void __egl_free_all_displays(void);

/* Releases every terminating display that nothing holds any longer (no surface, no context, no EGL
 * image), as the release of its last current objects does; called after an EGL image went away.
 * The first needs the main, sync and image locks held; the second takes them. */
void __egl_finish_released_terminations(void);
void __egl_finish_released_terminations_locking(void);

#endif
