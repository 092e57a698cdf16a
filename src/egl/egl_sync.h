// Sync objects (EGL_KHR_reusable_sync, EGL_KHR_fence_sync) and the per-thread fence chain.
#ifndef VORA_EGL_SYNC_H
#define VORA_EGL_SYNC_H

#include "egl/egl_common.h"
#include "egl/egl_thread.h"

typedef struct egl_sync_node {
    struct egl_sync_node *parent;
    struct egl_sync_node *child;
    struct egl_sync *sync;
    vora_sync_handle sync_handle;
    vora_bool current;
} egl_sync_node;

typedef struct egl_sync {
    EGLDisplay dpy;
    EGLenum status;
    EGLenum condition;
    EGLenum type;
    vora_lock_handle lock;
    vora_atomic_int references;
    EGLBoolean valid;
    EGLBoolean destroy;
    egl_sync_node *fence_chain;
    vora_mutex_handle fence_mutex;
} egl_sync;

EGLSyncKHR _egl_create_sync_KHR(EGLDisplay dpy, EGLenum type, const EGLint *attrib_list, void *thread_state);
EGLBoolean _egl_destroy_sync_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, void *thread_state);
EGLint _egl_client_wait_sync_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, EGLint flags, EGLTimeKHR timeout,
                                 void *thread_state);
EGLBoolean _egl_signal_sync_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, EGLenum mode, void *thread_state);
EGLBoolean _egl_get_sync_attrib_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, EGLint attribute, EGLint *value,
                                    void *thread_state);
vora_sync_handle _egl_sync_get_current_sync_handle(void);
void _egl_sync_destroy_sync_node(egl_sync_node *n);
void _egl_destroy_sync(egl_sync *sync);

#endif
