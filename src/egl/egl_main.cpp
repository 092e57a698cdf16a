// EGL's process-wide record: lazy creation under a static mutex, the lock actions of the entry
// points, opening and closing the driver side (instrumentation plug-in and framebuffer back end)
// and the destruction at the last thread release or at unload.
#include "egl/egl_main.h"

#include <atomic>

#include "base/vora_base_context.h"
#include "base/vora_instrumented.h"
#include "base/vora_profiling.h"
#include "egl/egl_handle.h"
#include "egl/egl_display.h"
#include "egl/egl_image.h"
#include "egl/egl_lock_surface.h"
#include "egl/egl_platform.h"
#include "egl/egl_surface.h"
#include "egl/egl_sync.h"
#include "egl/egl_thread.h"

VORA_C_BEGIN
egl_api_shared_function_ptrs egl_funcptrs = {NULL, NULL};
VORA_C_END

namespace {

std::atomic<__egl_main_context *> __egl_main{nullptr};
volatile vora_mutex_handle __egl_main_mutex = NULL;

/* Callers of the lock functions that still use the record, guarded by __egl_main_mutex: the record
 * is only destroyed when the caller that asks for it is the only one, so that no lock is destroyed
 * while another thread waits for it or holds it. */
u32 lock_users = 0;

std::atomic<bool> states_released_at_unload{false};

/* EGL calls in progress on any thread, sync waits included. */
std::atomic<u32> calls_inside{0};

/* Set on the thread that runs the unload clean-up while it holds the creation mutex for the whole
 * tear-down: the record functions it calls must not take the mutex again. */
thread_local bool creation_mutex_held_here = false;

void creation_lock(void)
{
    if (!creation_mutex_held_here) _vora_sys_mutex_lock(__egl_main_mutex);
}

void creation_unlock(void)
{
    if (!creation_mutex_held_here) _vora_sys_mutex_unlock(__egl_main_mutex);
}

std::atomic<vora_base_ctx_handle> test_base_ctx{nullptr};

/* How often the calling thread holds the image lock: code that runs both inside and outside the
 * image-locked entry points takes it only when the thread does not hold it already. */
thread_local u32 image_lock_depth = 0;

void apply_environment(__egl_main_context *egl)
{
    egl->never_blit = _vora_sys_config_string_get_bool("VORA_NEVERBLIT", VORA_FALSE) ? 1 : 0;
    egl->flip_pixmap = _vora_sys_config_string_get_bool("VORA_FLIP_PIXMAP", VORA_FALSE) ? 1 : 0;
}

/* Builds the record into __egl_main; the creation mutex is held. */
bool create_main_context(void)
{
    __egl_main_context *egl = static_cast<__egl_main_context *>(_vora_sys_calloc(1, sizeof(__egl_main_context)));
    if (NULL == egl) return false;
    __egl_main.store(egl, std::memory_order_release);

    apply_environment(egl);
    if (NULL == (egl->main_lock = _vora_sys_lock_create())) return false;
    if (NULL == (egl->sync_lock = _vora_sys_lock_create())) return false;
    if (NULL == (egl->image_lock = _vora_sys_lock_create())) return false;
    if (NULL == (egl->mutex_vsync = _vora_sys_mutex_create())) return false;
    if (NULL == (egl->display = __vora_named_list_allocate())) return false;
    if (NULL == (egl->thread = __vora_named_list_allocate())) return false;
    if (NULL == (egl->egl_images = __vora_named_list_allocate())) return false;
    if (NULL == (egl->linker = static_cast<egl_linker *>(_vora_sys_calloc(1, sizeof(egl_linker))))) return false;
    if (EGL_FALSE == egl_linker_init(egl->linker)) {
        _vora_sys_printf("* EGL linker failed to initialize\n");
        return false;
    }
    egl->state |= EGL_MAIN_STATE_INITIALIZED;
    egl_funcptrs.get_eglimage_ptr = __egl_get_image_ptr_implicit;
    egl_funcptrs.get_synchandle = _egl_sync_get_current_sync_handle;
    return true;
}

bool main_mutex_ready(void)
{
    if (VORA_ERR_NO_ERROR != _vora_sys_mutex_auto_init(&__egl_main_mutex)) {
        _vora_sys_printf("Failed to autoinit egl_main_mutex\n");
        return false;
    }
    return true;
}

/* The record, made when absent; with pin set the caller is counted as a user of the locks. */
__egl_main_context *get_main_context(bool pin)
{
    if (!main_mutex_ready()) return NULL;
    creation_lock();
    __egl_main_context *egl = __egl_main.load(std::memory_order_acquire);
    if (NULL == egl) {
        if (create_main_context()) {
            egl = __egl_main.load(std::memory_order_acquire);
        } else {
            /* The creation mutex stays: other threads may be waiting for it. */
            __egl_destroy_main_context();
            egl = NULL;
        }
    }
    if (NULL != egl && pin) ++lock_users;
    creation_unlock();
    return egl;
}

/* The existing record, without making one. */
__egl_main_context *peek_main_context(void)
{
    if (NULL == __egl_main_mutex) return NULL;
    creation_lock();
    __egl_main_context *egl = __egl_main.load(std::memory_order_acquire);
    creation_unlock();
    return egl;
}

void unpin(void)
{
    if (NULL == __egl_main_mutex) return;
    creation_lock();
    if (lock_users > 0) --lock_users;
    creation_unlock();
}

enum class which_lock { main_lock, sync_lock, image_lock };

vora_lock_handle lock_of(__egl_main_context *egl, which_lock which)
{
    switch (which) {
    case which_lock::main_lock: return egl->main_lock;
    case which_lock::sync_lock: return egl->sync_lock;
    case which_lock::image_lock: return egl->image_lock;
    }
    return NULL;
}

bool take(which_lock which)
{
    __egl_main_context *egl = get_main_context(true);
    if (NULL == egl) return false;
    _vora_sys_lock_lock(lock_of(egl, which));
    return true;
}

void release(which_lock which)
{
    __egl_main_context *egl = peek_main_context();
    if (NULL == egl) return;
    _vora_sys_lock_unlock(lock_of(egl, which));
    unpin();
}

/* Leaves a lock destroyed whether or not the calling thread holds it. */
void destroy_lock(vora_lock_handle *lock)
{
    if (NULL == *lock) return;
    (void)_vora_sys_lock_try_lock(*lock);
    _vora_sys_lock_unlock(*lock);
    _vora_sys_lock_destroy(*lock);
    *lock = NULL;
}

void destroy_mutex(vora_mutex_handle *mutex)
{
    if (NULL == *mutex) return;
    (void)_vora_sys_mutex_try_lock(*mutex);
    _vora_sys_mutex_unlock(*mutex);
    _vora_sys_mutex_destroy(*mutex);
    *mutex = NULL;
}

} // namespace

__egl_main_context *__egl_get_main_context(void) { return get_main_context(false); }

__egl_main_context *__egl_peek_main_context(void) { return __egl_main.load(std::memory_order_acquire); }

u32 __egl_main_initialized(void)
{
    __egl_main_context *egl = __egl_main.load(std::memory_order_acquire);
    return (NULL != egl && 0 != (egl->state & EGL_MAIN_STATE_INITIALIZED)) ? 1u : 0u;
}

void __egl_main_mutex_lock(void) { take(which_lock::main_lock); }
void __egl_main_mutex_unlock(void) { release(which_lock::main_lock); }
void __egl_sync_mutex_lock(void) { take(which_lock::sync_lock); }
void __egl_sync_mutex_unlock(void) { release(which_lock::sync_lock); }
void __egl_image_mutex_lock(void)
{
    if (take(which_lock::image_lock)) ++image_lock_depth;
}
void __egl_image_mutex_unlock(void)
{
    if (image_lock_depth > 0) --image_lock_depth;
    release(which_lock::image_lock);
}
bool __egl_image_mutex_held(void) { return image_lock_depth > 0; }

void __egl_all_mutexes_lock(void)
{
    __egl_main_context *egl = get_main_context(true);
    if (NULL == egl) return;
    _vora_sys_lock_lock(egl->main_lock);
    _vora_sys_lock_lock(egl->sync_lock);
}

void __egl_all_mutexes_unlock(void)
{
    __egl_main_context *egl = peek_main_context();
    if (NULL == egl) return;
    _vora_sys_lock_unlock(egl->main_lock);
    _vora_sys_lock_unlock(egl->sync_lock);
    unpin();
}

void __egl_main_mutex_action(__main_mutex_action action)
{
    switch (action) {
    case EGL_MAIN_MUTEX_LOCK: __egl_main_mutex_lock(); break;
    case EGL_MAIN_MUTEX_UNLOCK: __egl_main_mutex_unlock(); break;
    case EGL_MAIN_MUTEX_ALL_LOCK: __egl_all_mutexes_lock(); break;
    case EGL_MAIN_MUTEX_ALL_UNLOCK: __egl_all_mutexes_unlock(); break;
    case EGL_MAIN_MUTEX_SYNC_LOCK: __egl_sync_mutex_lock(); break;
    case EGL_MAIN_MUTEX_SYNC_UNLOCK: __egl_sync_mutex_unlock(); break;
    case EGL_MAIN_MUTEX_IMAGE_LOCK: __egl_image_mutex_lock(); break;
    case EGL_MAIN_MUTEX_IMAGE_UNLOCK: __egl_image_mutex_unlock(); break;
    default: break;
    }
}

void __egl_test_set_base_ctx(vora_base_ctx_handle base_ctx) { test_base_ctx.store(base_ctx, std::memory_order_release); }

EGLBoolean __egl_main_open_vora(void)
{
    __egl_main_context *egl = __egl_get_main_context();
    VORA_DEBUG_ASSERT_POINTER(egl);

    _vora_instrumented_plugin_load();
    _vora_base_profiling_add_event(VORA_PROFILING_EVENT_EGL_DRIVER_START, 0, 0, 0, 0, 0);

    /* Stored atomically: the thread-state lookup of every entry point reads it before any lock. */
    vora_base_ctx_handle seam_ctx = test_base_ctx.load(std::memory_order_acquire);
    if (NULL == egl->base_ctx && NULL != seam_ctx) __atomic_store_n(&egl->base_ctx, seam_ctx, __ATOMIC_RELEASE);
    if (1 == __egl_platform_initialize()) {
        egl->state |= EGL_MAIN_STATE_VORA_OPEN;
        return EGL_TRUE;
    }
    __egl_main_close_vora();
    return EGL_FALSE;
}

void __egl_main_close_vora(void)
{
    __egl_main_context *egl = __egl_main.load(std::memory_order_acquire);
    VORA_DEBUG_ASSERT_POINTER(egl);

    if (NULL != egl->base_ctx) _vora_base_common_context_cleanup_thread_stop(egl->base_ctx);
    vora_base_ctx_handle seam_ctx = test_base_ctx.load(std::memory_order_acquire);
    if (NULL != seam_ctx && egl->base_ctx == seam_ctx)
        __atomic_store_n(&egl->base_ctx, (vora_base_ctx_handle)NULL, __ATOMIC_RELEASE);
    if (0 != (egl->state & EGL_MAIN_STATE_VORA_OPEN)) {
        __egl_platform_terminate();
        egl->state &= ~EGL_MAIN_STATE_VORA_OPEN;
    }
    _vora_base_profiling_add_event(VORA_PROFILING_EVENT_EGL_DRIVER_STOP, 0, 0, 0, 0, 0);
    _vora_instrumented_plugin_unload();
}

void __egl_destroy_main_context(void)
{
    __egl_main_context *egl = __egl_main.load(std::memory_order_acquire);
    if (NULL == egl) return;

    if (NULL != egl->display) {
        __vora_named_list_free(egl->display, NULL);
        egl->display = NULL;
    }
    if (NULL != egl->thread) {
        u32 iterator = 0;
        __egl_thread_state *state;
        while (NULL != (state = static_cast<__egl_thread_state *>(__vora_named_list_iterate_begin(egl->thread, &iterator)))) {
            _vora_sys_free(state->api_gles);
            _vora_sys_free(state->api_vg);
            (void)__vora_named_list_remove(egl->thread, state->id);
            if (NULL != state->current_sync) _egl_sync_destroy_sync_node(state->current_sync);
            _vora_sys_free(state);
        }
        __vora_named_list_free(egl->thread, NULL);
        egl->thread = NULL;
    }
    destroy_lock(&egl->main_lock);
    destroy_lock(&egl->sync_lock);
    destroy_lock(&egl->image_lock);
    destroy_mutex(&egl->mutex_vsync);
    if (NULL != egl->linker) {
        egl_linker_deinit(egl->linker);
        _vora_sys_free(egl->linker);
        egl->linker = NULL;
    }
    if (NULL != egl->egl_images) {
        __vora_named_list_free(egl->egl_images, NULL);
        egl->egl_images = NULL;
    }
    _vora_sys_free(egl);
    __egl_main.store(nullptr, std::memory_order_release);
}

EGLBoolean __egl_destroy_main_context_if_threads_released(void)
{
    if (NULL == __egl_main_mutex) return EGL_FALSE;
    EGLBoolean destroyed = EGL_FALSE;
    creation_lock();
    __egl_main_context *egl = __egl_main.load(std::memory_order_acquire);
    if (NULL != egl && NULL != egl->thread && 0 == __vora_named_list_size(egl->thread) &&
        (NULL == egl->display || 0 == __vora_named_list_size(egl->display)) &&
        (NULL == egl->egl_images || 0 == __vora_named_list_size(egl->egl_images)) && lock_users <= 1) {
        __egl_destroy_main_context();
        lock_users = 0;
        destroyed = EGL_TRUE;
    }
    creation_unlock();
    return destroyed;
}

void __egl_main_power_event(u32 event)
{
    if (0 == event || 1 == event) __egl_invalidate_context_handles();
}

void __egl_with_main_context_held(void (*fn)(__egl_main_context *egl, void *arg), void *arg)
{
    if (!main_mutex_ready()) {
        fn(NULL, arg);
        return;
    }
    creation_lock();
    fn(__egl_main.load(std::memory_order_acquire), arg);
    creation_unlock();
}

bool __egl_thread_states_released_at_unload(void) { return states_released_at_unload.load(std::memory_order_seq_cst); }

void __egl_call_enter(void) { calls_inside.fetch_add(1, std::memory_order_seq_cst); }
void __egl_call_leave(void) { calls_inside.fetch_sub(1, std::memory_order_seq_cst); }

namespace {

bool api_record_in_use(const __egl_thread_state_api *record)
{
    return NULL != record && (NULL != record->context || NULL != record->draw_surface || NULL != record->read_surface);
}

/* Whether some item of a named list (none when the list is absent) meets pred. */
template <typename T, typename Pred>
bool any_in_list(vora_named_list *list, Pred pred)
{
    if (NULL == list) return false;
    u32 it = 0;
    for (void *item = __vora_named_list_iterate_begin(list, &it); NULL != item;
         item = __vora_named_list_iterate_next(list, &it)) {
        if (pred(static_cast<T *>(item))) return true;
    }
    return false;
}

bool other_thread_state(__egl_main_context *egl, bool (*pred)(const __egl_thread_state *))
{
    const u32 self = __egl_current_thread_id();
    return any_in_list<__egl_thread_state>(
        egl->thread, [&](const __egl_thread_state *state) { return state->id != self && pred(state); });
}

/* Whether a thread other than the caller may still use what the unload clean-up would free: a call
 * in progress (waiting for a lock or a sync included), a context or surface current on another
 * thread, a locked surface whose buffer the application writes, or an image locked for the CPU.
 * Called with the creation mutex held: no call can get past its thread-state lookup meanwhile. */
bool in_use_by_other_threads(__egl_main_context *egl)
{
    if (0 != calls_inside.load(std::memory_order_seq_cst) || 0 != lock_users) return true;
    if (other_thread_state(egl, [](const __egl_thread_state *state) {
            return api_record_in_use(state->api_gles) || api_record_in_use(state->api_vg);
        }))
        return true;
    const bool surface_locked = any_in_list<egl_display>(egl->display, [](egl_display *dpy) {
        return any_in_list<egl_surface>(
            dpy->surface, [](egl_surface *surface) { return EGL_TRUE == __egl_lock_surface_is_locked(surface); });
    });
    if (surface_locked) return true;
    return any_in_list<egl_image>(egl->egl_images, [](egl_image *image) {
        if (VORA_ERR_NO_ERROR != _vora_sys_lock_try_lock(image->lock)) return true;
        _vora_sys_lock_unlock(image->lock);
        return false;
    });
}

} // namespace

void vora_egl_cleanup_internal(void)
{
    if (NULL == __egl_main_mutex) return;
    /* Published before the look at the calls in progress: a call that starts later finds its
     * thread state through the thread list, under the creation mutex held below. */
    const bool released_before = states_released_at_unload.exchange(true, std::memory_order_seq_cst);
    _vora_sys_mutex_lock(__egl_main_mutex);
    creation_mutex_held_here = true;

    __egl_main_context *egl = __egl_main.load(std::memory_order_acquire);
    if (1 == __egl_main_initialized() && in_use_by_other_threads(egl)) {
        /* The process is ending while another thread works with EGL: everything stays in place for
         * it, the locks and the creation mutex included. */
        states_released_at_unload.store(released_before, std::memory_order_seq_cst);
        creation_mutex_held_here = false;
        _vora_sys_mutex_unlock(__egl_main_mutex);
        return;
    }
    /* Idle threads whose states go with the record may call EGL again: they find the creation
     * mutex in place. */
    bool other_threads_known = false;
    if (1 == __egl_main_initialized()) {
        other_threads_known = other_thread_state(egl, [](const __egl_thread_state *) { return true; });
        __egl_free_all_displays();
        /* Thread keys of other threads may still hold the states freed above. */
        (void)_vora_sys_thread_key_set_data(VORA_THREAD_KEY_EGL_CONTEXT, NULL, _egl_thread_key_destructor);
        __egl_main_close_vora();
        __egl_destroy_main_context();
        lock_users = 0;
    }
    creation_mutex_held_here = false;
    _vora_sys_mutex_unlock(__egl_main_mutex);
    /* A call that started during the tear-down waits for the mutex: it stays. */
    if (!other_threads_known && 0 == calls_inside.load(std::memory_order_seq_cst)) {
        _vora_sys_mutex_destroy(__egl_main_mutex);
        __egl_main_mutex = NULL;
    }
}

VORA_C_BEGIN
/* The library's finalisation: the clean-up when the library is unloaded or the process ends. */
__attribute__((destructor)) void __LINUXeglDestructor(void) { vora_egl_cleanup_internal(); }
VORA_C_END
