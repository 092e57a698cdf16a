// Sync objects: the per-thread fence chain nodes and the sync-object entry points. Reusable and
// fence syncs are made by the sync-object code, which this build does not have yet: creation
// reports its error after the argument checks, and no sync object exists to be named.
#include "egl/egl_sync.h"

#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_misc.h"

namespace {

__egl_thread_state *tstate(void *thread_state) { return static_cast<__egl_thread_state *>(thread_state); }

egl_sync *check_sync(EGLDisplay dpy, EGLSyncKHR sync, __egl_thread_state *state)
{
    if (NULL == __egl_check_display_usable(dpy, true, state)) return NULL;
    return __egl_get_check_sync(sync, dpy, state);
}

} // namespace

EGLSyncKHR _egl_create_sync_KHR(EGLDisplay dpy, EGLenum type, const EGLint *attrib_list, void *thread_state)
{
    (void)attrib_list;
    __egl_thread_state *state = tstate(thread_state);
    if (NULL == __egl_check_display_usable(dpy, true, state)) return EGL_NO_SYNC_KHR;
    __egl_set_error(EGL_SYNC_REUSABLE_KHR == type || EGL_SYNC_FENCE_KHR == type ? EGL_BAD_ALLOC : EGL_BAD_ATTRIBUTE,
                    state);
    return EGL_NO_SYNC_KHR;
}

EGLBoolean _egl_destroy_sync_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, void *thread_state)
{
    egl_sync *sync = check_sync(dpy, sync_handle, tstate(thread_state));
    if (NULL == sync) return EGL_FALSE;
    _egl_destroy_sync(sync);
    return EGL_TRUE;
}

EGLint _egl_client_wait_sync_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, EGLint flags, EGLTimeKHR timeout,
                                 void *thread_state)
{
    (void)flags;
    (void)timeout;
    egl_sync *sync = check_sync(dpy, sync_handle, tstate(thread_state));
    __egl_sync_mutex_unlock();
    return NULL == sync ? EGL_FALSE : EGL_CONDITION_SATISFIED_KHR;
}

EGLBoolean _egl_signal_sync_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, EGLenum mode, void *thread_state)
{
    (void)mode;
    return NULL == check_sync(dpy, sync_handle, tstate(thread_state)) ? EGL_FALSE : EGL_TRUE;
}

EGLBoolean _egl_get_sync_attrib_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, EGLint attribute, EGLint *value,
                                    void *thread_state)
{
    (void)attribute;
    (void)value;
    return NULL == check_sync(dpy, sync_handle, tstate(thread_state)) ? EGL_FALSE : EGL_TRUE;
}

vora_sync_handle _egl_sync_get_current_sync_handle(void)
{
    __egl_thread_state *state = __egl_get_current_thread_state(EGL_MAIN_MUTEX_NOP);
    if (NULL == state || NULL == state->current_sync) return NULL;
    return state->current_sync->sync_handle;
}

void _egl_sync_destroy_sync_node(egl_sync_node *n)
{
    if (NULL == n) return;
    if (NULL != n->sync_handle) _vora_base_common_sync_handle_flush(n->sync_handle);
    if (NULL != n->parent) n->parent->child = n->child;
    if (NULL != n->child) n->child->parent = n->parent;
    _vora_sys_free(n);
}

void _egl_destroy_sync(egl_sync *sync)
{
    sync->valid = EGL_FALSE;
    (void)__egl_remove_sync_handle(sync, sync->dpy);
    if (NULL != sync->lock) _vora_sys_lock_destroy(sync->lock);
    if (NULL != sync->fence_mutex) _vora_sys_mutex_destroy(sync->fence_mutex);
    _vora_sys_free(sync);
}
