// Architecture layer of locks, thread keys and wait handles: maps the
// runtime's handle types onto the OS-layer lock kinds and turns OS-layer
// failures into vora_err_code results or internal checks.
#include "base/arch/arch_011_udd/base_arch_runtime.h"
#include "base/os/linux/vora_osu.h"
#include "base/vora_debug.h"

// Builds spinlocks, mutexes, any-thread locks and wait handles on one OS-layer lock type, told
// apart by the flag given at creation. Locking goes through take_checked, trying through try_take
// and lazy creation through auto_init, while unlocking signals in the same RW mode the lock was
// taken in. A wait handle is such a lock, already taken at creation, plus a reference count: the
// trigger releases the lock, the waiter gets through, and whichever side lets go last frees the
// object. Thread keys pass translate_key before they reach the OS layer.
struct vora_wait_object {
    _vora_osu_lock_t *lock; /* ANYUNLOCK, held until triggered */
    vora_atomic_int ref_count;
};

namespace {

// Highest key accepted by translate_key; a key added to the runtime's enum after this one is
// refused until this bound moves.
constexpr int kLastThreadKey = (int)VORA_THREAD_KEY_VORA_EGL_IMAGE;

// The spinlock flag only selects the assert text; the wait itself is the same for both kinds.
void take_checked(_vora_osu_lock_t *lock, bool spinlock)
{
    _vora_osu_errcode_t err = _vora_osu_lock_wait(lock, _VORA_OSU_LOCKMODE_RW);
    if (spinlock) {
        VORA_DEBUG_ASSERT(_VORA_OSU_ERR_OK == err,
                          ("Incorrect spinlock use detected: _vora_osu_lock_wait failed with error code %.8X\n",
                           (unsigned int)err));
    } else {
        VORA_DEBUG_ASSERT(_VORA_OSU_ERR_OK == err,
                          ("Incorrect mutex use detected: _vora_osu_lock_wait failed with error code %.8X\n",
                           (unsigned int)err));
    }
}

vora_err_code try_take(_vora_osu_lock_t *lock)
{
    // A trywait failure of whatever cause becomes FUNCTION_FAILED, so the caller cannot tell a
    // busy lock from a misused one.
    return (_VORA_OSU_ERR_OK == _vora_osu_lock_trywait(lock, _VORA_OSU_LOCKMODE_RW)) ? VORA_ERR_NO_ERROR
                                                                                    : VORA_ERR_FUNCTION_FAILED;
}

vora_err_code auto_init(_vora_osu_lock_t *volatile *pplock, _vora_osu_lock_flags_t flags)
{
    return (_VORA_OSU_ERR_OK == _vora_osu_lock_auto_init(pplock, flags, 0, 0)) ? VORA_ERR_NO_ERROR
                                                                              : VORA_ERR_FUNCTION_FAILED;
}

// Runtime thread keys 0..6 are the OS-layer keys; anything else is refused.
_vora_osu_thread_key_t translate_key(vora_thread_keys key)
{
    // The unsigned comparison refuses negative keys as well: -1 becomes 0xFFFFFFFF, which is above
    // 6. The cast keeps the number, so both enums must list their keys in the same order.
    if ((u32)key <= (u32)kLastThreadKey) return (_vora_osu_thread_key_t)key;
    VORA_DEBUG_ERROR(("Unknown Vora Thread Key: %.8X\n", (unsigned int)key));
    // Serves as the refusal value that both thread-key functions test for.
    return _VORA_OSU_THREAD_KEY_MAX;
}

void wait_handle_deref(vora_wait_object *wait_object)
{
    VORA_DEBUG_ASSERT_POINTER(wait_object);
    // The decrement returns the new count, so exactly one caller sees 0 and does the cleanup. The
    // lock goes first because its pointer lives in the object being freed.
    if (0 == _vora_osu_atomic_dec_and_return(&wait_object->ref_count)) {
        _vora_osu_lock_term(wait_object->lock);
        _vora_osu_free(wait_object);
    }
}

} // namespace

VORA_C_BEGIN

/* ------------------------------------------------------------- spinlocks */

vora_spinlock_handle _vora_base_arch_sys_spinlock_create(void)
{
    return _vora_osu_lock_init(_VORA_OSU_LOCKFLAG_SPINLOCK, 0, 0);
}

void _vora_base_arch_sys_spinlock_lock(vora_spinlock_handle lock) { take_checked(lock, true); }
vora_err_code _vora_base_arch_sys_spinlock_try_lock(vora_spinlock_handle lock) { return try_take(lock); }
void _vora_base_arch_sys_spinlock_unlock(vora_spinlock_handle lock) { _vora_osu_lock_signal(lock, _VORA_OSU_LOCKMODE_RW); }
void _vora_base_arch_sys_spinlock_destroy(vora_spinlock_handle lock) { _vora_osu_lock_term(lock); }

/* --------------------------------------------------------------- mutexes */

vora_mutex_handle _vora_base_arch_sys_mutex_create(void)
{
    return _vora_osu_lock_init(_VORA_OSU_LOCKFLAG_DEFAULT, 0, 0);
}

vora_err_code _vora_base_arch_sys_mutex_auto_init(volatile vora_mutex_handle *pHandle)
{
    return auto_init(pHandle, _VORA_OSU_LOCKFLAG_DEFAULT);
}

vora_mutex_handle _vora_base_arch_sys_mutex_static(vora_static_mutex id)
{
    // An id past the table gives a null handle instead of an out-of-range request to the OS layer;
    // the unsigned cast covers negative ids too.
    if ((u32)id >= (u32)VORA_STATIC_MUTEX_MAX) return nullptr;
    return _vora_osu_lock_static((u32)id);
}

void _vora_base_arch_sys_mutex_lock(vora_mutex_handle mutex) { take_checked(mutex, false); }
vora_err_code _vora_base_arch_sys_mutex_try_lock(vora_mutex_handle mutex) { return try_take(mutex); }
void _vora_base_arch_sys_mutex_unlock(vora_mutex_handle mutex) { _vora_osu_lock_signal(mutex, _VORA_OSU_LOCKMODE_RW); }
void _vora_base_arch_sys_mutex_destroy(vora_mutex_handle mutex) { _vora_osu_lock_term(mutex); }

/* ------------------------------------------------- locks any thread frees */

vora_lock_handle _vora_base_arch_sys_lock_create(void)
{
    // ANYUNLOCK lets a thread other than the one that locked it do the unlock, which the default
    // mutex flag does not ask for.
    return _vora_osu_lock_init(_VORA_OSU_LOCKFLAG_ANYUNLOCK, 0, 0);
}

vora_err_code _vora_base_arch_sys_lock_auto_init(volatile vora_lock_handle *pHandle)
{
    // Must use the same flag as lock_create, or a lazily created lock would follow different
    // unlock rules.
    return auto_init(pHandle, _VORA_OSU_LOCKFLAG_ANYUNLOCK);
}

void _vora_base_arch_sys_lock_lock(vora_lock_handle lock) { take_checked(lock, false); }
vora_err_code _vora_base_arch_sys_lock_try_lock(vora_lock_handle lock) { return try_take(lock); }

vora_err_code _vora_base_arch_sys_lock_timed_lock(vora_lock_handle lock, u64 timeout)
{
    _vora_osu_errcode_t err = _vora_osu_lock_timed_wait(lock, _VORA_OSU_LOCKMODE_RW, timeout);
    // Running out of time is an expected result and is returned; other failures count as misuse
    // and go to the assert below.
    if (_VORA_OSU_ERR_TIMEOUT == err) return VORA_ERR_TIMEOUT;
    VORA_DEBUG_ASSERT(_VORA_OSU_ERR_OK == err,
                      ("Incorrect mutex use detected: _vora_osu_lock_wait failed with error code %.8X\n",
                       (unsigned int)err));
    return VORA_ERR_NO_ERROR;
}

void _vora_base_arch_sys_lock_unlock(vora_lock_handle lock) { _vora_osu_lock_signal(lock, _VORA_OSU_LOCKMODE_RW); }
void _vora_base_arch_sys_lock_destroy(vora_lock_handle lock) { _vora_osu_lock_term(lock); }

/* ------------------------------------------------- thread keys, threads */

vora_err_code _vora_base_arch_sys_thread_key_set_data(vora_thread_keys key, void *value, void (*destructor)(void *))
{
    _vora_osu_thread_key_t osu_key = translate_key(key);
    if (_VORA_OSU_THREAD_KEY_MAX == osu_key) return VORA_ERR_FUNCTION_FAILED;
    // The destructor is handed on with the value; an OS-layer refusal looks the same to the caller
    // as an unknown key.
    if (_VORA_OSU_ERR_OK != _vora_osu_thread_key_set_data(osu_key, value, destructor)) return VORA_ERR_FUNCTION_FAILED;
    return VORA_ERR_NO_ERROR;
}

void *_vora_base_arch_sys_thread_key_get_data(vora_thread_keys key)
{
    _vora_osu_thread_key_t osu_key = translate_key(key);
    if (_VORA_OSU_THREAD_KEY_MAX == osu_key) {
        VORA_DEBUG_ERROR(("Invalid thread key %d specified, only values in range 0 - %d are acceptable", (int)key,
                          kLastThreadKey));
        // A null result can therefore mean a refused key as well as a key without data.
        return nullptr;
    }
    return _vora_osu_thread_key_get_data(osu_key);
}

u32 _vora_base_arch_sys_thread_get_current(void) { return _vora_osu_thread_get_current(); }

/* ---------------------------------------------------------- wait handles */

vora_base_wait_handle _vora_base_arch_sys_wait_handle_create(void)
{
    vora_wait_object *wait_object = static_cast<vora_wait_object *>(_vora_osu_malloc(sizeof(vora_wait_object)));
    if (nullptr == wait_object) return nullptr;

    wait_object->lock = _vora_osu_lock_init(_VORA_OSU_LOCKFLAG_ANYUNLOCK, 0, 0);
    // Without its lock the object is useless, so the allocation is given back before reporting
    // failure.
    if (nullptr == wait_object->lock) {
        _vora_osu_free(wait_object);
        return nullptr;
    }
    // One reference for the waiter, one for the trigger.
    _vora_osu_atomic_init(&wait_object->ref_count, 2);
    // Taking the lock here makes the first wait block until the trigger signals. It needs the
    // ANYUNLOCK kind, since the trigger may run on another thread than the creator.
    _vora_osu_errcode_t err = _vora_osu_lock_wait(wait_object->lock, _VORA_OSU_LOCKMODE_RW);
    VORA_DEBUG_ASSERT(_VORA_OSU_ERR_OK == err,
                      ("Failed to lock wait handle after creation, err=%.8X\n", (unsigned int)err));
    return wait_object;
}

void _vora_base_arch_sys_wait_handle_wait(vora_base_wait_handle handle)
{
    VORA_DEBUG_ASSERT_POINTER(handle);
    _vora_osu_errcode_t err = _vora_osu_lock_wait(handle->lock, _VORA_OSU_LOCKMODE_RW);
    VORA_DEBUG_ASSERT(_VORA_OSU_ERR_OK == err, ("Failed to lock wait handle, err=%.8X\n", (unsigned int)err));
    // Getting the lock means the trigger has fired. It is released again at once so that it is not
    // held when the last reference terminates it.
    _vora_osu_lock_signal(handle->lock, _VORA_OSU_LOCKMODE_RW);
    // Uses up the waiter's reference, so a handle allows one successful wait and must not be
    // touched by the waiter afterwards.
    wait_handle_deref(handle);
}

vora_err_code _vora_base_arch_sys_wait_handle_timed_wait(vora_base_wait_handle handle, u64 timeout)
{
    VORA_DEBUG_ASSERT_POINTER(handle);
    _vora_osu_errcode_t err = _vora_osu_lock_timed_wait(handle->lock, _VORA_OSU_LOCKMODE_RW, timeout);
    // A timeout keeps the waiter's reference: the handle stays valid, and the caller can wait
    // again or give it up with abandon.
    if (_VORA_OSU_ERR_TIMEOUT == err) return VORA_ERR_TIMEOUT;
    VORA_DEBUG_ASSERT(_VORA_OSU_ERR_OK == err, ("Failed to lock wait handle, err=%.8X\n", (unsigned int)err));
    _vora_osu_lock_signal(handle->lock, _VORA_OSU_LOCKMODE_RW);
    wait_handle_deref(handle);
    return VORA_ERR_NO_ERROR;
}

void _vora_base_arch_sys_wait_handle_trigger(vora_base_wait_handle handle)
{
    VORA_DEBUG_ASSERT_POINTER(handle);
    // Signal before dropping the reference: if the waiter's share is already gone, the drop frees
    // the object and its lock. With the count at 2, the trigger leaves 1 and the waiter frees.
    _vora_osu_lock_signal(handle->lock, _VORA_OSU_LOCKMODE_RW);
    wait_handle_deref(handle);
}

void _vora_base_arch_sys_wait_handle_abandon(vora_base_wait_handle handle)
{
    // Drops a reference without waiting or signalling. After a timed-out wait the count goes from
    // 2 to 1, and the later trigger brings it to 0 and frees the object.
    wait_handle_deref(handle);
}

VORA_C_END
