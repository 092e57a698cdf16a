// Sync objects: reusable syncs that the application signals and fence syncs that GPU work signals,
// waiting on them with or without a time-out, and the per-thread chain of fence nodes whose sync
// handles collect the thread's GPU jobs. A sync's lock is held exactly while it is unsignalled, so
// a wait is a take of that lock.
#include "egl/egl_sync.h"

#include "egl/egl_display.h"
#include "egl/egl_handle.h"
#include "egl/egl_misc.h"
#include "egl/egl_surface.h"

namespace {

__egl_thread_state *tstate(void *thread_state) { return static_cast<__egl_thread_state *>(thread_state); }

constexpr EGLTimeKHR forever = EGL_FOREVER_KHR;

egl_sync *check_sync(EGLDisplay dpy, EGLSyncKHR sync, __egl_thread_state *state)
{
    if (NULL == __egl_check_display_usable(dpy, true, state)) return NULL;
    return __egl_get_check_sync(sync, dpy, state);
}

bool attribute_list_empty(const EGLint *attrib_list) { return NULL == attrib_list || EGL_NONE == attrib_list[0]; }

} // namespace

egl_sync *_egl_create_sync(void)
{
    egl_sync *sync = static_cast<egl_sync *>(_vora_sys_calloc(1, sizeof(egl_sync)));
    if (NULL == sync) return NULL;
    sync->lock = _vora_sys_lock_create();
    if (NULL == sync->lock) {
        _vora_sys_free(sync);
        return NULL;
    }
    _vora_sys_lock_lock(sync->lock);
    _vora_sys_atomic_initialize(&sync->references, 1);
    sync->status = EGL_UNSIGNALED_KHR;
    sync->condition = EGL_NONE;
    sync->valid = EGL_TRUE;
    sync->fence_handoff = 0;
    return sync;
}

void _egl_addref_sync(egl_sync *sync)
{
    VORA_DEBUG_ASSERT(NULL != sync, ("Null pointer sync"));
    _vora_sys_atomic_inc(&sync->references);
}

void _egl_deref_sync(egl_sync *sync)
{
    VORA_DEBUG_ASSERT(NULL != sync, ("Null pointer sync"));
    VORA_DEBUG_ASSERT(0 != _vora_sys_atomic_get(&sync->references),
                      ("Reference counting issue with sync %p", static_cast<void *>(sync)));
    if (0 != _vora_sys_atomic_dec_and_return(&sync->references)) return;
    VORA_DEBUG_ASSERT(EGL_FALSE == sync->valid, ("Sync %p is still valid", static_cast<void *>(sync)));
    /* The fence mutex lives as long as the record: a waiter holding a reference may still take it. */
    if (NULL != sync->fence_mutex) _vora_sys_mutex_destroy(sync->fence_mutex);
    _vora_sys_lock_destroy(sync->lock);
    _vora_sys_free(sync);
}

void _egl_blocking_wait_sync(egl_sync *sync)
{
    VORA_DEBUG_ASSERT(NULL != sync, ("Null pointer sync"));
    while (_vora_sys_atomic_get(&sync->references) >= 2) (void)_vora_sys_yield();
}

/* Runs on the thread that completes the fence's work, usually not the application's: it signals
 * the fence and, when the fence was destroyed meanwhile, disposes of it. */
void __egl_sync_fence_cb(vora_base_ctx_handle ctx, void *param)
{
    (void)ctx;
    egl_sync *sync = static_cast<egl_sync *>(param);
    if (NULL == sync) return;
    if (EGL_UNSIGNALED_KHR == __atomic_load_n(&sync->status, __ATOMIC_ACQUIRE)) {
        __atomic_store_n(&sync->status, (EGLenum)EGL_SIGNALED_KHR, __ATOMIC_RELEASE);
        _vora_sys_lock_unlock(sync->lock);
    }
    /* An eglDestroySyncKHR that came first left the record to this completion. Waiters hold
     * references of their own and the last one frees it: the completion may run under the sync lock,
     * which a waiter may need before it lets go, so it does not wait for them. */
    if (0 == __atomic_exchange_n(&sync->fence_handoff, 1u, __ATOMIC_ACQ_REL)) return;
    sync->valid = EGL_FALSE;
    _egl_deref_sync(sync);
}

void _egl_sync_flush_chain(egl_sync_node *n)
{
    VORA_DEBUG_ASSERT(NULL != n, ("Null pointer n"));
    if (NULL != n->sync && NULL != n->sync_handle) {
        vora_sync_handle handle = n->sync_handle;
        n->sync_handle = NULL;
        _vora_sync_handle_cb_function_set(handle, __egl_sync_fence_cb, n->sync);
        _vora_sync_handle_flush(handle);
    }
    if (NULL != n->parent) {
        _egl_sync_flush_chain(n->parent);
        n->parent = NULL;
    }
    if (NULL != n->child) {
        n->child->parent = NULL;
        n->child = NULL;
    }
    if (VORA_TRUE != n->current) {
        /* A waiter on that fence may look at its chain under the fence's mutex alone. */
        if (NULL != n->sync) __atomic_store_n(&n->sync->fence_chain, (egl_sync_node *)NULL, __ATOMIC_RELEASE);
        _vora_sys_free(n);
    }
}

void _egl_sync_destroy_sync_node(egl_sync_node *n)
{
    VORA_DEBUG_ASSERT(NULL != n, ("Null pointer n"));
    if (NULL == n) return;
    if (NULL != n->child) n->child->parent = n->parent;
    if (NULL != n->parent) n->parent->child = n->child;
    if (NULL != n->sync) __atomic_store_n(&n->sync->fence_chain, (egl_sync_node *)NULL, __ATOMIC_RELEASE);
    if (NULL != n->sync_handle) {
        _vora_sync_handle_cb_function_set(n->sync_handle, __egl_sync_fence_cb, n->sync);
        _vora_sync_handle_flush(n->sync_handle);
    }
    _vora_sys_free(n);
}

EGLBoolean _egl_insert_sync_node_to_fence_chain(__egl_thread_state *tstate, egl_sync *sync)
{
    egl_sync_node *old = tstate->current_sync;
    VORA_DEBUG_ASSERT(NULL != old, ("Null pointer old_sync_node"));
    VORA_DEBUG_ASSERT(NULL == sync->fence_chain, ("No sync handle should be set up at this point"));
    __egl_main_context *egl = __egl_get_main_context();
    if (NULL == old || NULL == egl || NULL == egl->base_ctx) return EGL_FALSE;
    egl_sync_node *node = static_cast<egl_sync_node *>(_vora_sys_malloc(sizeof(egl_sync_node)));
    if (NULL == node) return EGL_FALSE;
    node->sync_handle = _vora_sync_handle_new(egl->base_ctx);
    if (NULL == node->sync_handle) {
        _vora_sys_free(node);
        return EGL_FALSE;
    }
    old->current = VORA_FALSE;
    old->sync = sync;
    old->child = node;
    node->current = VORA_TRUE;
    node->parent = old;
    node->child = NULL;
    node->sync = NULL;
    sync->fence_chain = old;
    _vora_sync_handle_add_to_sync_handle(node->sync_handle, old->sync_handle);
    (void)_egl_fence_flush(tstate);
    tstate->current_sync = node;
    return EGL_TRUE;
}

void _egl_destroy_sync(egl_sync *sync)
{
    VORA_DEBUG_ASSERT(NULL != sync, ("Null pointer sync"));
    if (EGL_SYNC_FENCE_KHR == sync->type) {
        /* The completion may run on another thread at any time once the fence's node was flushed:
         * of the two, the second disposes of the record. A fence still in its chain has not been
         * flushed, so its completion cannot run before the node is destroyed here. */
        egl_sync_node *node = sync->fence_chain;
        if (0 == __atomic_exchange_n(&sync->fence_handoff, 1u, __ATOMIC_ACQ_REL)) {
            /* Flushing the node may complete the fence, and free it, at once. */
            if (NULL != node && VORA_TRUE != node->current) _egl_sync_destroy_sync_node(node);
            return;
        }
    }
    if (EGL_SYNC_REUSABLE_KHR == sync->type && EGL_UNSIGNALED_KHR == sync->status) {
        sync->status = EGL_SIGNALED_KHR;
        _vora_sys_lock_unlock(sync->lock);
    }
    _egl_blocking_wait_sync(sync);
    sync->valid = EGL_FALSE;
    _egl_deref_sync(sync);
}

EGLBoolean _egl_create_fence(__egl_thread_state *tstate, egl_sync *sync)
{
    __egl_thread_state_api *record = __egl_get_current_thread_state_api(tstate, NULL);
    if (NULL == record || NULL == record->draw_surface || NULL == record->draw_surface->frame_builder) {
        __egl_set_error(EGL_BAD_MATCH, tstate);
        return EGL_FALSE;
    }
    if (EGL_TRUE != _egl_insert_sync_node_to_fence_chain(tstate, sync)) {
        __egl_set_error(EGL_BAD_ALLOC, tstate);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

egl_sync *_egl_create_sync_reusable(const EGLint *attrib_list, __egl_thread_state *tstate)
{
    if (!attribute_list_empty(attrib_list)) {
        __egl_set_error(EGL_BAD_ATTRIBUTE, tstate);
        return NULL;
    }
    egl_sync *sync = _egl_create_sync();
    if (NULL == sync) {
        __egl_set_error(EGL_BAD_ALLOC, tstate);
        return NULL;
    }
    sync->type = EGL_SYNC_REUSABLE_KHR;
    return sync;
}

egl_sync *_egl_create_sync_fence(const EGLint *attrib_list, __egl_thread_state *tstate)
{
    if (!attribute_list_empty(attrib_list)) {
        __egl_set_error(EGL_BAD_ATTRIBUTE, tstate);
        return NULL;
    }
    __egl_thread_state_api *record = __egl_get_current_thread_state_api(tstate, NULL);
    if (NULL == record || NULL == record->draw_surface) {
        __egl_set_error(EGL_BAD_MATCH, tstate);
        return NULL;
    }
    egl_sync *sync = _egl_create_sync();
    if (NULL != sync) sync->fence_mutex = _vora_sys_mutex_create();
    if (NULL == sync || NULL == sync->fence_mutex) {
        if (NULL != sync) {
            sync->type = EGL_SYNC_REUSABLE_KHR;
            _egl_destroy_sync(sync);
        }
        __egl_set_error(EGL_BAD_ALLOC, tstate);
        return NULL;
    }
    sync->condition = EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR;
    sync->type = EGL_SYNC_FENCE_KHR;
    if (EGL_TRUE != _egl_create_fence(tstate, sync)) {
        /* Not in any chain: dispose of it as an unsignalled reusable sync. */
        sync->type = EGL_SYNC_REUSABLE_KHR;
        _egl_destroy_sync(sync);
        return NULL;
    }
    return sync;
}

EGLSyncKHR _egl_create_sync_KHR(EGLDisplay dpy, EGLenum type, const EGLint *attrib_list, void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    if (NULL == __egl_check_display_usable(dpy, true, state)) return EGL_NO_SYNC_KHR;
    egl_sync *sync = NULL;
    if (EGL_SYNC_FENCE_KHR == type) {
        if (_egl_get_current_display(state) != dpy) {
            __egl_set_error(EGL_BAD_MATCH, state);
            return EGL_NO_SYNC_KHR;
        }
        sync = _egl_create_sync_fence(attrib_list, state);
    } else if (EGL_SYNC_REUSABLE_KHR == type) {
        sync = _egl_create_sync_reusable(attrib_list, state);
    } else {
        __egl_set_error(EGL_BAD_ATTRIBUTE, state);
    }
    if (NULL == sync) return EGL_NO_SYNC_KHR;
    sync->dpy = dpy;
    EGLSyncKHR handle = __egl_add_sync_handle(sync, dpy);
    if (EGL_NO_SYNC_KHR == handle) {
        _egl_destroy_sync(sync);
        __egl_set_error(EGL_BAD_ALLOC, state);
    }
    return handle;
}

EGLBoolean _egl_destroy_sync_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, void *thread_state)
{
    egl_sync *sync = check_sync(dpy, sync_handle, tstate(thread_state));
    if (NULL == sync) return EGL_FALSE;
    (void)__egl_remove_sync_handle(sync, dpy);
    _egl_destroy_sync(sync);
    return EGL_TRUE;
}

EGLint _egl_client_wait_sync_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, EGLint flags, EGLTimeKHR timeout,
                                 void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    egl_sync *sync = check_sync(dpy, sync_handle, state);
    if (NULL == sync) {
        __egl_sync_mutex_unlock();
        return EGL_FALSE;
    }
    const u64 microseconds = timeout >= 1000u ? timeout / 1000u : 1u;
    /* A fence's completion stores its status on another thread. */
    const bool signalled = EGL_SIGNALED_KHR == __atomic_load_n(&sync->status, __ATOMIC_ACQUIRE);
    if (0 == timeout || signalled) {
        const EGLint status = signalled ? EGL_CONDITION_SATISFIED_KHR : EGL_TIMEOUT_EXPIRED_KHR;
        __egl_sync_mutex_unlock();
        return status;
    }
    if (0 != ((u32)flags & ~(u32)EGL_SYNC_FLUSH_COMMANDS_BIT_KHR)) {
        __egl_set_error(EGL_BAD_PARAMETER, state);
        __egl_sync_mutex_unlock();
        return EGL_FALSE;
    }
    _egl_addref_sync(sync);
    __egl_sync_mutex_unlock();

    if (EGL_SYNC_FENCE_KHR == sync->type) {
        _vora_sys_mutex_lock(sync->fence_mutex);
        /* Flushing a later fence's chain clears this one's under the sync lock alone. */
        if (NULL != __atomic_load_n(&sync->fence_chain, __ATOMIC_ACQUIRE)) {
            __egl_sync_mutex_lock();
            if (NULL != sync->fence_chain) _egl_sync_flush_chain(sync->fence_chain);
            __egl_sync_mutex_unlock();
        }
        _vora_sys_mutex_unlock(sync->fence_mutex);
    }

    EGLint result = EGL_CONDITION_SATISFIED_KHR;
    if (forever == timeout) {
        _vora_sys_lock_lock(sync->lock);
        _vora_sys_lock_unlock(sync->lock);
    } else if (VORA_ERR_NO_ERROR == _vora_sys_lock_timed_lock(sync->lock, microseconds)) {
        _vora_sys_lock_unlock(sync->lock);
    } else {
        result = EGL_TIMEOUT_EXPIRED_KHR;
    }
    _egl_deref_sync(sync);
    return result;
}

EGLBoolean _egl_signal_sync_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, EGLenum mode, void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    egl_sync *sync = check_sync(dpy, sync_handle, state);
    if (NULL == sync) return EGL_FALSE;
    if (EGL_SYNC_REUSABLE_KHR != sync->type) {
        __egl_set_error(EGL_BAD_MATCH, state);
        return EGL_FALSE;
    }
    if (mode == sync->status) return EGL_TRUE;
    if (EGL_SIGNALED_KHR == mode) {
        sync->status = EGL_SIGNALED_KHR;
        _vora_sys_lock_unlock(sync->lock);
    } else if (EGL_UNSIGNALED_KHR == mode) {
        _egl_blocking_wait_sync(sync);
        _vora_sys_lock_lock(sync->lock);
        sync->status = EGL_UNSIGNALED_KHR;
    } else {
        __egl_set_error(EGL_BAD_PARAMETER, state);
        return EGL_FALSE;
    }
    return EGL_TRUE;
}

EGLBoolean _egl_get_sync_attrib_KHR(EGLDisplay dpy, EGLSyncKHR sync_handle, EGLint attribute, EGLint *value,
                                    void *thread_state)
{
    __egl_thread_state *state = tstate(thread_state);
    egl_sync *sync = check_sync(dpy, sync_handle, state);
    if (NULL == sync) return EGL_FALSE;
    if (EGL_FALSE == __egl_check_null_value(value, EGL_BAD_PARAMETER, state)) return EGL_FALSE;
    switch (attribute) {
    case EGL_SYNC_TYPE_KHR: *value = (EGLint)sync->type; return EGL_TRUE;
    case EGL_SYNC_STATUS_KHR: *value = (EGLint)__atomic_load_n(&sync->status, __ATOMIC_ACQUIRE); return EGL_TRUE;
    case EGL_SYNC_CONDITION_KHR:
        if (EGL_SYNC_FENCE_KHR == sync->type) {
            *value = (EGLint)sync->condition;
            return EGL_TRUE;
        }
        break;
    default: break;
    }
    __egl_set_error(EGL_BAD_ATTRIBUTE, state);
    return EGL_FALSE;
}

vora_sync_handle _egl_sync_get_current_sync_handle(void)
{
    /* The state, or its sync node, is made here when the thread's first call flushes a frame; when
     * that fails (out of memory) the frame's job is tied to no fence and the flush goes on. */
    __egl_thread_state *state = __egl_get_current_thread_state(EGL_MAIN_MUTEX_NOP);
    if (NULL == state) return NULL;
    __egl_release_current_thread_state(EGL_MAIN_MUTEX_NOP);
    VORA_DEBUG_ASSERT(NULL != state->current_sync, ("Null pointer tstate->current_sync"));
    if (NULL == state->current_sync) return NULL;
    return state->current_sync->sync_handle;
}
