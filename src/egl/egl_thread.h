// Per-thread EGL state: the thread's error, its current client API and, per client API, its
// current display, surfaces and context.
#ifndef VORA_EGL_THREAD_H
#define VORA_EGL_THREAD_H

#include "egl/egl_common.h"
#include "egl/egl_main.h"

typedef struct __egl_thread_state_api {
    struct egl_display *display;
    struct egl_surface *draw_surface;
    struct egl_surface *read_surface;
    struct egl_context *context;
} __egl_thread_state_api;

typedef struct __egl_thread_state {
    __egl_thread_state_api *api_vg;
    __egl_thread_state_api *api_gles;
    __egl_main_context *main_ctx;
    EGLenum api_current;
    EGLint error;
    u32 id;
    void *context_vg;
    void *context_gles;
    struct egl_sync_node *current_sync;
} __egl_thread_state;

__egl_thread_state *__egl_get_current_thread_state(__main_mutex_action action);
void __egl_release_current_thread_state(__main_mutex_action action);
__egl_thread_state *__egl_get_current_thread_state_no_mutex(void);
__egl_thread_state *__egl_get_check_thread_state(void);
__egl_thread_state_api *__egl_get_current_thread_state_api(__egl_thread_state *state, EGLenum *api);

EGLBoolean _egl_release_thread(void);
EGLBoolean _egl_release_thread_internal(__egl_thread_state *state);
void _egl_thread_key_destructor(void *state);

/* The calling thread's name in the thread list: an identifier unique among live threads. */
u32 __egl_current_thread_id(void);

typedef void (*__egl_proc)(void);
__egl_proc _egl_get_proc_address_internal(const char *name);

#endif
