// EGL's process-wide state: the lists of displays, thread states and images, the locks that
// serialise the entry points, the environment settings and the driver-library probe.
#ifndef VORA_EGL_MAIN_H
#define VORA_EGL_MAIN_H

#include "egl/egl_common.h"
#include "egl/egl_linker_dl.h"

/* Bits of __egl_main_context.state. */
#define EGL_MAIN_STATE_VORA_OPEN 0x08u
#define EGL_MAIN_STATE_INITIALIZED 0x20u

typedef struct __egl_main_context {
    vora_named_list *display;
    u32 displays_open;
    vora_named_list *thread;
    u32 vsync_ticker;
    vora_bool vsync_busy;
    vora_lock_handle main_lock;
    vora_lock_handle sync_lock;
    vora_lock_handle image_lock;
    vora_mutex_handle mutex_vsync;
    vora_base_ctx_handle base_ctx;
    EGLBoolean back_buffer_bound;
    EGLBoolean never_blit;
    EGLBoolean flip_pixmap;
    u32 state;
    egl_linker *linker;
    vora_named_list *egl_images;
} __egl_main_context;

typedef enum __main_mutex_action {
    EGL_MAIN_MUTEX_LOCK = 0,
    EGL_MAIN_MUTEX_UNLOCK = 1,
    EGL_MAIN_MUTEX_ALL_LOCK = 2,
    EGL_MAIN_MUTEX_ALL_UNLOCK = 3,
    EGL_MAIN_MUTEX_SYNC_LOCK = 4,
    EGL_MAIN_MUTEX_SYNC_UNLOCK = 5,
    EGL_MAIN_MUTEX_IMAGE_LOCK = 6,
    EGL_MAIN_MUTEX_IMAGE_UNLOCK = 7,
    EGL_MAIN_MUTEX_NOP = 8
} __main_mutex_action;

/* The callbacks into EGL that every EGL frame builder receives. */
typedef struct egl_api_shared_function_ptrs {
    struct egl_image *(*get_eglimage_ptr)(EGLImageKHR image_handle, EGLint usage);
    vora_sync_handle (*get_synchandle)(void);
} egl_api_shared_function_ptrs;

VORA_C_BEGIN
VORA_EXPORT extern egl_api_shared_function_ptrs egl_funcptrs;
VORA_EXPORT void vora_egl_cleanup_internal(void);
VORA_C_END

__egl_main_context *__egl_get_main_context(void);
/* The existing record without the creation mutex, for the display step on the base driver's
 * notification thread: the unload clean-up holds that mutex while it waits for the step. */
__egl_main_context *__egl_peek_main_context(void);
u32 __egl_main_initialized(void);

void __egl_main_mutex_lock(void);
void __egl_main_mutex_unlock(void);
void __egl_sync_mutex_lock(void);
void __egl_sync_mutex_unlock(void);
void __egl_image_mutex_lock(void);
void __egl_image_mutex_unlock(void);
/* True while the calling thread holds the image lock. */
bool __egl_image_mutex_held(void);
void __egl_all_mutexes_lock(void);
void __egl_all_mutexes_unlock(void);
void __egl_main_mutex_action(__main_mutex_action action);

/* Test seam: the base context that opening the driver stores in the global state (nothing in the
 * system makes one). The caller keeps ownership and destroys it after the last close. */
void __egl_test_set_base_ctx(vora_base_ctx_handle base_ctx);

EGLBoolean __egl_main_open_vora(void);
void __egl_main_close_vora(void);

EGLBoolean __egl_destroy_main_context_if_threads_released(void);
void __egl_destroy_main_context(void);
void __egl_main_power_event(u32 event);

/* Runs fn with the creation mutex held, so that it cannot interleave with the creation or the
 * destruction of the global state; fn gets the current record (null when there is none). */
void __egl_with_main_context_held(void (*fn)(__egl_main_context *egl, void *arg), void *arg);

/* Count an EGL call in progress on the calling thread, from before its thread-state lookup to its
 * end: the unload clean-up leaves everything in place while one is. */
void __egl_call_enter(void);
void __egl_call_leave(void);

struct egl_call_scope {
    egl_call_scope() { __egl_call_enter(); }
    ~egl_call_scope() { __egl_call_leave(); }
    egl_call_scope(const egl_call_scope &) = delete;
    egl_call_scope &operator=(const egl_call_scope &) = delete;
};

/* True once the unload clean-up has freed every thread state: thread-key values stored before
 * it no longer point to live states. */
bool __egl_thread_states_released_at_unload(void);

#endif
