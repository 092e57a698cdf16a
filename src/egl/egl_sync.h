// Sync objects (EGL_KHR_reusable_sync, EGL_KHR_fence_sync) and the per-thread fence chain.
#ifndef VORA_EGL_SYNC_H
#define VORA_EGL_SYNC_H

#include "egl/egl_common.h"
#include "egl/egl_thread.h"

// Declares the records behind sync objects and the functions that create, signal, wait for and
// destroy them. A node ties a sync handle to an optional sync and links to a parent and a child,
// which is how fences form a chain. Each thread state holds its own node in current_sync: it is
// made on a state lookup once a base context exists, starts without parent, child or sync, and is
// destroyed when the thread's state is released.
typedef struct egl_sync_node {
    struct egl_sync_node *parent;
    struct egl_sync_node *child;
    struct egl_sync *sync;
    // Made from the base context together with the thread's node; if that fails the node is freed,
    // so a thread's node is not stored without a handle.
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
    /* A fence's completion and its destruction each set it once, atomically: the second of the two
     * disposes of the record, the first does not touch it afterwards. */
    u32 fence_handoff;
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
// The thread code calls this with a non-NULL node, and a state being released clears current_sync
// right after, so that the node is not destroyed twice.
void _egl_sync_destroy_sync_node(egl_sync_node *n);
void _egl_sync_flush_chain(egl_sync_node *n);
void __egl_sync_fence_cb(vora_base_ctx_handle ctx, void *param);
egl_sync *_egl_create_sync(void);
egl_sync *_egl_create_sync_reusable(const EGLint *attrib_list, __egl_thread_state *tstate);
egl_sync *_egl_create_sync_fence(const EGLint *attrib_list, __egl_thread_state *tstate);
EGLBoolean _egl_create_fence(__egl_thread_state *tstate, egl_sync *sync);
EGLBoolean _egl_insert_sync_node_to_fence_chain(__egl_thread_state *tstate, egl_sync *sync);
void _egl_addref_sync(egl_sync *sync);
void _egl_deref_sync(egl_sync *sync);
void _egl_blocking_wait_sync(egl_sync *sync);
void _egl_destroy_sync(egl_sync *sync);

#endif
