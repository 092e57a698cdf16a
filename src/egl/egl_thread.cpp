// Per-thread EGL state: made on a thread's first EGL call, kept under the thread key and in the
// global thread list, released by eglReleaseThread, by termination or when the thread ends.
#include "egl/egl_thread.h"

#include "egl/egl_context.h"
#include "egl/egl_handle.h"
#include "egl/egl_sync.h"

namespace {

struct membership {
    const __egl_thread_state *state;
    u32 id;
    bool member;
};

void check_membership(__egl_main_context *egl, void *arg)
{
    membership *m = static_cast<membership *>(arg);
    m->member = false;
    if (NULL == egl || NULL == egl->thread) return;
    __vora_named_list_lock(egl->thread);
    m->member = (__vora_named_list_get(egl->thread, m->id) == m->state);
    __vora_named_list_unlock(egl->thread);
}

/* After the unload clean-up a stored key value may point to a freed state: trust it only when the
 * thread list still holds it under the calling thread's id. The state is not read. */
bool stored_state_usable(const __egl_thread_state *state)
{
    if (!__egl_thread_states_released_at_unload()) return true;
    membership m = {state, __egl_current_thread_id(), false};
    __egl_with_main_context_held(check_membership, &m);
    return m.member;
}

/* Unbinds and frees a state's per-API records (stale states and released states). */
EGLBoolean release_api_record(__egl_thread_state *state, EGLenum api, __egl_thread_state_api **record, void **api_context)
{
    if (NULL == *record) return EGL_TRUE;
    if (EGL_FALSE == _egl_bind_api(api, state)) return EGL_FALSE;
    (void)_egl_make_current(__egl_get_display_handle((*record)->display), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT,
                            state);
    _vora_sys_free(*record);
    *record = NULL;
    *api_context = NULL;
    return EGL_TRUE;
}

void free_stale_state(__egl_thread_state *stale)
{
    __egl_thread_state_api **records[2] = {&stale->api_gles, &stale->api_vg};
    const EGLenum apis[2] = {EGL_OPENGL_ES_API, EGL_OPENVG_API};
    for (int i = 0; i < 2; ++i) {
        __egl_thread_state_api *record = *records[i];
        if (NULL == record) continue;
        if (EGL_FALSE != _egl_bind_api(apis[i], stale) &&
            (NULL != record->context || NULL != record->draw_surface || NULL != record->read_surface)) {
            /* Other threads may use the display meanwhile: the release holds the locks that
             * eglReleaseThread holds. */
            __egl_all_mutexes_lock();
            (void)_egl_make_current(__egl_get_display_handle(record->display), EGL_NO_SURFACE, EGL_NO_SURFACE,
                                    EGL_NO_CONTEXT, stale);
            __egl_all_mutexes_unlock();
        }
        _vora_sys_free(record);
        *records[i] = NULL;
    }
    if (NULL != stale->current_sync) _egl_sync_destroy_sync_node(stale->current_sync);
    _vora_sys_free(stale);
}

struct insertion {
    __egl_main_context *expected;
    __egl_thread_state *state;
    __egl_thread_state *stale;
    enum { inserted, failed, record_changed } result;
};

/* Inserts the new state into the thread list of the record it was made for, replacing a stale
 * state of an ended thread with the same id. Runs under the creation mutex, so the record cannot
 * be destroyed between the lookup and the insert. */
void insert_state(__egl_main_context *egl, void *arg)
{
    insertion *ins = static_cast<insertion *>(arg);
    if (egl != ins->expected || NULL == egl || NULL == egl->thread) {
        ins->result = insertion::record_changed;
        return;
    }
    __egl_thread_state *state = ins->state;
    __vora_named_list_lock(egl->thread);
    vora_err_code err = __vora_named_list_insert(egl->thread, state->id, state);
    if (VORA_ERR_FUNCTION_FAILED == err) {
        ins->stale = static_cast<__egl_thread_state *>(__vora_named_list_get(egl->thread, state->id));
        err = __vora_named_list_set(egl->thread, state->id, state);
    }
    __vora_named_list_unlock(egl->thread);
    ins->result = (VORA_ERR_NO_ERROR == err) ? insertion::inserted : insertion::failed;
}

struct removal {
    __egl_thread_state *state;
    bool removed;
};

void remove_state(__egl_main_context *egl, void *arg)
{
    removal *r = static_cast<removal *>(arg);
    r->removed = false;
    if (NULL == egl || NULL == egl->thread) return;
    __vora_named_list_lock(egl->thread);
    if (__vora_named_list_get(egl->thread, r->state->id) == r->state) {
        (void)__vora_named_list_remove(egl->thread, r->state->id);
        r->removed = true;
    }
    __vora_named_list_unlock(egl->thread);
}

__egl_thread_state *create_state(void)
{
    for (;;) {
        __egl_main_context *egl = __egl_get_main_context();
        if (NULL == egl) return NULL;

        __egl_thread_state *state = static_cast<__egl_thread_state *>(_vora_sys_calloc(1, sizeof(__egl_thread_state)));
        if (NULL == state) return NULL;
        state->api_current = EGL_NONE;
        state->error = EGL_SUCCESS;
        state->main_ctx = egl;
        state->id = __egl_current_thread_id();

        insertion ins = {egl, state, NULL, insertion::failed};
        __egl_with_main_context_held(insert_state, &ins);
        if (insertion::record_changed == ins.result) {
            _vora_sys_free(state);
            continue;
        }
        if (insertion::failed == ins.result) {
            _vora_sys_free(state);
            return NULL;
        }
        if (NULL != ins.stale) free_stale_state(ins.stale);

        if (VORA_ERR_NO_ERROR !=
            _vora_sys_thread_key_set_data(VORA_THREAD_KEY_EGL_CONTEXT, state, _egl_thread_key_destructor)) {
            removal r = {state, false};
            __egl_with_main_context_held(remove_state, &r);
            _vora_sys_free(state);
            return NULL;
        }
        return state;
    }
}

} // namespace

u32 __egl_current_thread_id(void) { return (u32)_vora_sys_get_tid(); }

__egl_thread_state *__egl_get_current_thread_state(__main_mutex_action action)
{
    __egl_thread_state *state =
        static_cast<__egl_thread_state *>(_vora_sys_thread_key_get_data(VORA_THREAD_KEY_EGL_CONTEXT));
    if (NULL != state && !stored_state_usable(state)) {
        (void)_vora_sys_thread_key_set_data(VORA_THREAD_KEY_EGL_CONTEXT, NULL, _egl_thread_key_destructor);
        state = NULL;
    }

    if (NULL != state) {
        /* Read before any EGL lock is taken, while a display open or close may store it. */
        vora_base_ctx_handle base_ctx = __atomic_load_n(&state->main_ctx->base_ctx, __ATOMIC_ACQUIRE);
        if (NULL == state->current_sync && NULL != base_ctx) {
            egl_sync_node *node = static_cast<egl_sync_node *>(_vora_sys_malloc(sizeof(egl_sync_node)));
            if (NULL == node) return NULL;
            node->parent = NULL;
            node->child = NULL;
            node->sync = NULL;
            node->current = VORA_TRUE;
            node->sync_handle = _vora_sync_handle_new(base_ctx);
            if (NULL == node->sync_handle) {
                _vora_sys_free(node);
                return NULL;
            }
            state->current_sync = node;
        }
    } else {
        state = create_state();
        if (NULL == state) return NULL;
    }

    __egl_main_mutex_action(action);
    return state;
}

void __egl_release_current_thread_state(__main_mutex_action action) { __egl_main_mutex_action(action); }

__egl_thread_state *__egl_get_current_thread_state_no_mutex(void)
{
    __egl_thread_state *state =
        static_cast<__egl_thread_state *>(_vora_sys_thread_key_get_data(VORA_THREAD_KEY_EGL_CONTEXT));
    if (NULL != state && stored_state_usable(state)) return state;
    return __egl_get_current_thread_state(EGL_MAIN_MUTEX_NOP);
}

__egl_thread_state *__egl_get_check_thread_state(void) { return __egl_get_current_thread_state_no_mutex(); }

__egl_thread_state_api *__egl_get_current_thread_state_api(__egl_thread_state *state, EGLenum *api)
{
    EGLenum current = EGL_NONE;
    __egl_thread_state_api *record = NULL;
    if (NULL != state) {
        if (EGL_OPENGL_ES_API == state->api_current) {
            current = EGL_OPENGL_ES_API;
            record = state->api_gles;
        } else if (EGL_OPENVG_API == state->api_current) {
            current = EGL_OPENVG_API;
            record = state->api_vg;
        }
    }
    if (NULL != api) *api = current;
    return record;
}

EGLBoolean _egl_release_thread_internal(__egl_thread_state *state)
{
    if (EGL_FALSE == release_api_record(state, EGL_OPENGL_ES_API, &state->api_gles, &state->context_gles)) return EGL_FALSE;
    if (EGL_FALSE == release_api_record(state, EGL_OPENVG_API, &state->api_vg, &state->context_vg)) return EGL_FALSE;
    if (NULL != state->current_sync) {
        _egl_sync_destroy_sync_node(state->current_sync);
        state->current_sync = NULL;
    }
    /* Under the creation mutex: the record cannot be destroyed while its list is in use. */
    removal r = {state, false};
    __egl_with_main_context_held(remove_state, &r);
    if (r.removed) _vora_sys_free(state);
    return EGL_TRUE;
}

EGLBoolean _egl_release_thread(void)
{
    __egl_thread_state *state =
        static_cast<__egl_thread_state *>(_vora_sys_thread_key_get_data(VORA_THREAD_KEY_EGL_CONTEXT));
    if (NULL == state) return EGL_TRUE;
    (void)_vora_sys_thread_key_set_data(VORA_THREAD_KEY_EGL_CONTEXT, NULL, _egl_thread_key_destructor);
    if (!stored_state_usable(state)) return EGL_TRUE;
    return _egl_release_thread_internal(state);
}

void _egl_thread_key_destructor(void *state)
{
    if (NULL == state) return;
    egl_call_scope scope;
    __egl_thread_state *tstate = static_cast<__egl_thread_state *>(state);
    if (!stored_state_usable(tstate)) return;
    /* Releasing the thread's current objects may free surfaces, contexts and a terminating display
     * that other threads' calls look up: it holds the locks that eglReleaseThread holds. */
    __egl_all_mutexes_lock();
    (void)_egl_release_thread_internal(tstate);
    __egl_all_mutexes_unlock();
}
