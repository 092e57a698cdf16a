// Locks of the OS layer: one record over POSIX threads in four kinds.
// DEFAULT is a mutex with an owner record that checks its use (no self-deadlock,
// no release by another thread); ANYUNLOCK is a flag guarded by a mutex and a
// condition variable, so any thread may release it and takes may time out;
// STATIC are four statically initialised mutexes; SPINLOCK is a word.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <limits>

#include "base/os/linux/vora_osu.h"
#include "base/vora_debug.h"

namespace {

// Creates, takes, releases and destroys lock records, with the calls on a record choosing their
// path by its stored flags. The mutex kinds keep the POSIX mutex from take to release and write
// locked_as and owner only while they hold it. ANYUNLOCK keeps its mutex just long enough to read
// or change state, so what a caller owns there is the flag, and waiters sleep on condition. A
// record comes from _vora_osu_lock_init, directly or through _vora_osu_lock_auto_init, or from the
// static table, and _vora_osu_lock_term ends it once nobody holds it.
constexpr u32 kStaticLockCount = 4;

// The values are positional: flags, mutex, condition, state, locked_as, owner. They must follow
// the field order of _vora_osu_lock_t and match the unlocked values that _vora_osu_lock_init
// writes, since these records never pass through it.
#define VORA_STATIC_LOCK_INIT \
    { _VORA_OSU_LOCKFLAG_STATIC, {PTHREAD_MUTEX_INITIALIZER}, PTHREAD_COND_INITIALIZER, VORA_FALSE, _VORA_OSU_LOCKMODE_UNDEF, 0 }

_vora_osu_lock_t _vora_osu_static_locks[kStaticLockCount] = {VORA_STATIC_LOCK_INIT, VORA_STATIC_LOCK_INIT,
                                                              VORA_STATIC_LOCK_INIT, VORA_STATIC_LOCK_INIT};

#undef VORA_STATIC_LOCK_INIT

// Serialises lazy creation in _vora_osu_lock_auto_init.
pthread_mutex_t auto_init_mutex = PTHREAD_MUTEX_INITIALIZER;

const char *mutex_error_name(int err)
{
    switch (err) {
    case EBUSY:
        return "EBUSY - mutex already locked";
    case EAGAIN:
        return "EAGAIN - maximum number of recursive locks exceeded";
    case EDEADLK:
        return "EDEADLK - self deadlock. current thread already owns the mutex";
    case EINVAL:
        return "EINVAL - mutex protected, or not initialized";
    default:
        return "Unknown error code";
    }
}

// Shared precondition of the take and release calls: a non-null lock and the RW mode, the one mode
// accepted here.
void check_lock_and_mode(_vora_osu_lock_t *lock, _vora_osu_lock_mode_t mode)
{
    VORA_DEBUG_ASSERT_POINTER(lock);
    VORA_DEBUG_ASSERT(_VORA_OSU_LOCKMODE_RW == mode, ("unrecognised mode, %.8X\n", (unsigned int)mode));
}

bool held_by_caller(const _vora_osu_lock_t *lock)
{
    return _vora_osu_lock_held_by_caller(lock) != VORA_FALSE;
}

void lock_inner(pthread_mutex_t *mutex)
{
    int err = pthread_mutex_lock(mutex);
    VORA_DEBUG_ASSERT(0 == err, ("pthread_mutex_lock call failed with error code %d (%s)\n", err, mutex_error_name(err)));
}

void unlock_inner(pthread_mutex_t *mutex)
{
    int err = pthread_mutex_unlock(mutex);
    VORA_DEBUG_ASSERT(0 == err, ("pthread_mutex_lock call failed with error code %d\n", err));
}

// The deadline timeout microseconds from now on the monotonic clock, which the lock's
// condition waits on: a step of the wall clock (a time change, a virtual machine's clock
// sync) neither cuts a wait short nor stretches it. The sum is formed in 64 bits and
// clamped to what timespec holds.
bool deadline_after(u64 timeout, struct timespec *deadline)
{
    struct timespec now;
    if (0 != clock_gettime(CLOCK_MONOTONIC, &now)) return false;

    // The microseconds below a full second become nanoseconds, and a full second among them is
    // carried. With tv_nsec at 700000000 and a timeout of 1500000, nsec is 1200000000, so
    // extra_sec becomes 1 + 1 = 2 and nsec ends at 200000000, within the range below 1000000000
    // that timespec demands.
    u64 nsec = (u64)now.tv_nsec + (timeout % 1000000u) * 1000u;
    u64 extra_sec = timeout / 1000000u + nsec / 1000000000u;
    nsec %= 1000000000u;
    constexpr u64 kMaxExtraSec = 0x7FFFFFFFu; // about 68 years: no deadline is further off
    if (extra_sec > kMaxExtraSec) extra_sec = kMaxExtraSec;

    // The clamp on extra_sec keeps this signed sum far from overflow. The second clamp matters
    // where time_t is narrower than 64 bits, as the cast would otherwise turn a late deadline into
    // a past one.
    s64 sec = (s64)now.tv_sec + (s64)extra_sec;
    constexpr s64 kMaxSec = (s64)std::numeric_limits<time_t>::max();
    if (sec > kMaxSec) sec = kMaxSec;
    deadline->tv_sec = (time_t)sec;
    deadline->tv_nsec = (long)nsec;
    return true;
}

} // namespace

VORA_C_BEGIN

_vora_osu_lock_t *_vora_osu_lock_init(_vora_osu_lock_flags_t flags, u32 initial, u32 order)
{
    (void)order;
    VORA_DEBUG_ASSERT(0 == initial, ("initial must be zero\n"));
    VORA_DEBUG_ASSERT(_VORA_OSU_LOCKFLAG_DEFAULT == flags || _VORA_OSU_LOCKFLAG_ANYUNLOCK == flags ||
                          _VORA_OSU_LOCKFLAG_SPINLOCK == flags,
                      ("incorrect flags or trying to initialise a statically initialized lock, %.8X\n",
                       (unsigned int)flags));

    // malloc leaves the record unset, so each field that later calls read has to be written before
    // the lock is returned. The condition is set up for ANYUNLOCK alone, and _vora_osu_lock_term
    // destroys it for that kind alone.
    _vora_osu_lock_t *lock = static_cast<_vora_osu_lock_t *>(malloc(sizeof(_vora_osu_lock_t)));
    if (nullptr == lock) return nullptr;

    if (_VORA_OSU_LOCKFLAG_SPINLOCK == flags) {
        lock->l.spinlock.flag = 0;
    } else {
        // A plain mutex: the owner record does the error checks (taking a
        // mutex the caller holds, giving one it does not hold).
        if (0 != pthread_mutex_init(&lock->l.mutex, nullptr)) {
            free(lock);
            return nullptr;
        }

        if (_VORA_OSU_LOCKFLAG_ANYUNLOCK == flags) {
            pthread_condattr_t attributes;
            bool made = 0 == pthread_condattr_init(&attributes);
            if (made) {
                // The condition must use the clock deadline_after reads. On the default realtime
                // clock a monotonic deadline, usually counted from boot, would lie far in the past
                // and a timed wait would end at once.
                made = 0 == pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) &&
                       0 == pthread_cond_init(&lock->condition, &attributes);
                pthread_condattr_destroy(&attributes);
            }
            // Undo in reverse order: the mutex already exists here and must be destroyed before
            // its memory is freed.
            if (!made) {
                pthread_mutex_destroy(&lock->l.mutex);
                free(lock);
                return nullptr;
            }
        }
    }
    lock->state = VORA_FALSE;
    lock->flags = flags;
    lock->locked_as = _VORA_OSU_LOCKMODE_UNDEF;
    lock->owner = 0;
    return lock;
}

void _vora_osu_lock_inline_failed(int err)
{
    // A nonzero err is a failed pthread call and trips this check. With err at 0 the pthread call
    // succeeded and the lock's own record was at odds with the request, which the next assertion
    // reports.
    VORA_DEBUG_ASSERT(0 == err, ("pthread mutex call failed with error code %d (%s)\n", err, mutex_error_name(err)));
    VORA_DEBUG_ASSERT(0, ("This lock was already locked, or unlocked as another mode\n"));
}

_vora_osu_errcode_t _vora_osu_lock_auto_init(_vora_osu_lock_t *volatile *pplock, _vora_osu_lock_flags_t flags,
                                             u32 initial, u32 order)
{
    VORA_DEBUG_ASSERT_POINTER(pplock);
    // The handle is published with release order so that a thread that sees
    // it also sees the initialised record.
    if (nullptr != __atomic_load_n(pplock, __ATOMIC_ACQUIRE)) return _VORA_OSU_ERR_OK;

    // The second look at the handle, made under this mutex, decides who creates the lock. If two
    // threads both saw null above, the first stores its lock and the second finds it and creates
    // nothing. A failed creation leaves the handle null, so a later call tries again.
    const int locked = pthread_mutex_lock(&auto_init_mutex);
    VORA_DEBUG_ASSERT(0 == locked, ("failed to lock critical section\n"));
    _vora_osu_errcode_t result = _VORA_OSU_ERR_OK;
    if (nullptr == __atomic_load_n(pplock, __ATOMIC_ACQUIRE)) {
        _vora_osu_lock_t *lock = _vora_osu_lock_init(flags, initial, order);
        if (nullptr == lock)
            result = _VORA_OSU_ERR_FAULT;
        else
            __atomic_store_n(pplock, lock, __ATOMIC_RELEASE);
    }
    const int unlocked = pthread_mutex_unlock(&auto_init_mutex);
    VORA_DEBUG_ASSERT(0 == unlocked, ("failed to unlock critical section\n"));
    return result;
}

_vora_osu_errcode_t _vora_osu_lock_wait(_vora_osu_lock_t *lock, _vora_osu_lock_mode_t mode)
{
    check_lock_and_mode(lock, mode);
    switch (lock->flags) {
    case _VORA_OSU_LOCKFLAG_DEFAULT:
    case _VORA_OSU_LOCKFLAG_STATIC:
        // This has to come before the mutex is taken: a plain mutex already held by the caller
        // would block it forever, and no check after the call would be reached.
        VORA_DEBUG_ASSERT(!held_by_caller(lock), ("pthread_mutex_lock call failed with error code %d (%s)\n", EDEADLK,
                                                  mutex_error_name(EDEADLK)));
        lock_inner(&lock->l.mutex);
        VORA_DEBUG_ASSERT(_VORA_OSU_LOCKMODE_UNDEF == lock->locked_as, ("This lock was already locked\n"));
        // Mode and owner are written after the mutex is obtained, so no two threads write them at
        // once.
        lock->locked_as = mode;
        _vora_osu_lock_set_owner(lock, _vora_osu_lock_self());
        return _VORA_OSU_ERR_OK;
    case _VORA_OSU_LOCKFLAG_ANYUNLOCK:
        // The mutex guards only the flag here. pthread_cond_wait gives it up while sleeping and
        // takes it back before returning; the flag is tested again because a wake-up can be
        // spurious or another thread may have taken the lock first.
        lock_inner(&lock->l.mutex);
        while (lock->state) pthread_cond_wait(&lock->condition, &lock->l.mutex);
        VORA_DEBUG_ASSERT(_VORA_OSU_LOCKMODE_UNDEF == lock->locked_as, ("This lock was already locked\n"));
        lock->locked_as = mode;
        lock->state = VORA_TRUE;
        unlock_inner(&lock->l.mutex);
        return _VORA_OSU_ERR_OK;
    case _VORA_OSU_LOCKFLAG_SPINLOCK:
        // The exchange writes 1 and returns the old value: 0 means the lock was free and is now
        // the caller's, 1 means another holder has it and writing 1 again changed nothing. This
        // kind records neither mode nor owner.
        while (0 != __atomic_exchange_n(&lock->l.spinlock.flag, 1, __ATOMIC_SEQ_CST)) {
            // Let the holder run when the processor is shared.
            sched_yield();
        }
        return _VORA_OSU_ERR_OK;
    }
    VORA_DEBUG_ERROR(("lock has incorrect flags==%.8X\n", (unsigned int)lock->flags));
    return _VORA_OSU_ERR_OK;
}

_vora_osu_errcode_t _vora_osu_lock_trywait(_vora_osu_lock_t *lock, _vora_osu_lock_mode_t mode)
{
    check_lock_and_mode(lock, mode);
    switch (lock->flags) {
    case _VORA_OSU_LOCKFLAG_DEFAULT:
    case _VORA_OSU_LOCKFLAG_STATIC:
        // A busy mutex is an ordinary outcome and returns FAULT without an assertion, also when
        // the caller itself is the holder.
        if (0 != pthread_mutex_trylock(&lock->l.mutex)) return _VORA_OSU_ERR_FAULT;
        VORA_DEBUG_ASSERT(_VORA_OSU_LOCKMODE_UNDEF == lock->locked_as || mode == lock->locked_as,
                          ("tried as mode==%.8X, but was locked as %.8X\n", (unsigned int)mode,
                           (unsigned int)lock->locked_as));
        lock->locked_as = mode;
        _vora_osu_lock_set_owner(lock, _vora_osu_lock_self());
        return _VORA_OSU_ERR_OK;
    case _VORA_OSU_LOCKFLAG_ANYUNLOCK: {
        _vora_osu_errcode_t result = _VORA_OSU_ERR_FAULT;
        // The inner mutex is held only for short steps, so this may wait briefly for it but never
        // for the lock's holder: a set state gives FAULT at once.
        lock_inner(&lock->l.mutex);
        if (!lock->state) {
            VORA_DEBUG_ASSERT(_VORA_OSU_LOCKMODE_UNDEF == lock->locked_as || mode == lock->locked_as,
                              ("tried as mode==%.8X, but was locked as %.8X\n", (unsigned int)mode,
                               (unsigned int)lock->locked_as));
            lock->locked_as = mode;
            lock->state = VORA_TRUE;
            result = _VORA_OSU_ERR_OK;
        }
        unlock_inner(&lock->l.mutex);
        return result;
    }
    case _VORA_OSU_LOCKFLAG_SPINLOCK:
        VORA_DEBUG_ERROR(("trywait() is not implemented for spinlocks\n"));
        return _VORA_OSU_ERR_FAULT;
    }
    VORA_DEBUG_ERROR(("lock has incorrect flags==%.8X\n", (unsigned int)lock->flags));
    return _VORA_OSU_ERR_FAULT;
}

_vora_osu_errcode_t _vora_osu_lock_timed_wait(_vora_osu_lock_t *lock, _vora_osu_lock_mode_t mode, u64 timeout)
{
    check_lock_and_mode(lock, mode);
    VORA_DEBUG_ASSERT(_VORA_OSU_LOCKFLAG_ANYUNLOCK == lock->flags,
                      ("Timed operations only implemented for ANYUNLOCK type locks"));

    // The deadline is fixed once, before the inner mutex is taken, so time spent on that mutex
    // counts against the timeout and repeated wake-ups do not extend it. A timeout of 0 still
    // takes a free lock and gives TIMEOUT for a held one.
    struct timespec deadline;
    if (!deadline_after(timeout, &deadline)) {
        _vora_sys_printf("Could not get the current realtime value to calculate the absolute value for a timed "
                         "mutex lock with a timeout");
        return _VORA_OSU_ERR_FAULT;
    }

    _vora_osu_errcode_t result = _VORA_OSU_ERR_OK;
    lock_inner(&lock->l.mutex);
    while (lock->state) {
        int err = pthread_cond_timedwait(&lock->condition, &lock->l.mutex, &deadline);
        if (ETIMEDOUT == err) {
            // A release may have come with the time-out, its one signal spent on this waiter:
            // a free lock is taken, so that no other waiter is left blocked on it.
            if (lock->state) result = _VORA_OSU_ERR_TIMEOUT;
            break;
        }
        if (0 != err) {
            _vora_sys_printf("Unexpected return from pthread_cond_timedwait 0x%08X\n", (unsigned int)err);
            result = _VORA_OSU_ERR_FAULT;
            break;
        }
    }
    // Reached with OK only when state is false and the mutex is held, so the flag can be claimed
    // without a race. On TIMEOUT or FAULT the record stays as the present holder left it.
    if (_VORA_OSU_ERR_OK == result) {
        VORA_DEBUG_ASSERT(_VORA_OSU_LOCKMODE_UNDEF == lock->locked_as, ("This lock was already locked\n"));
        lock->locked_as = mode;
        lock->state = VORA_TRUE;
    }
    unlock_inner(&lock->l.mutex);
    return result;
}

void _vora_osu_lock_signal(_vora_osu_lock_t *lock, _vora_osu_lock_mode_t mode)
{
    check_lock_and_mode(lock, mode);
    switch (lock->flags) {
    case _VORA_OSU_LOCKFLAG_DEFAULT:
    case _VORA_OSU_LOCKFLAG_STATIC:
        VORA_DEBUG_ASSERT(mode == lock->locked_as, ("This lock was locked as==%.8X, but tried to unlock as mode==%.8X\n",
                                                    (unsigned int)lock->locked_as, (unsigned int)mode));
        VORA_DEBUG_ASSERT(held_by_caller(lock), ("pthread_mutex_lock call failed with error code %d\n", EPERM));
        // The record is cleared while the mutex is still held. Once it is released another thread
        // may take it and write its own mode and owner, which a later clearing would wipe out.
        lock->locked_as = _VORA_OSU_LOCKMODE_UNDEF;
        _vora_osu_lock_set_owner(lock, 0);
        unlock_inner(&lock->l.mutex);
        return;
    case _VORA_OSU_LOCKFLAG_ANYUNLOCK:
        lock_inner(&lock->l.mutex);
        VORA_DEBUG_ASSERT(lock->state, ("Unlocking a _vora_osu_lock_t %p which is not locked\n", (void *)lock));
        VORA_DEBUG_ASSERT(mode == lock->locked_as, ("This lock was locked as==%.8X, but tried to unlock as %.8X\n",
                                                    (unsigned int)lock->locked_as, (unsigned int)mode));
        // No owner is checked, which is what lets a thread other than the taker release this kind.
        // The flag changes under the mutex, so a waiter cannot test it and then miss the signal
        // before it sleeps. One signal is enough, because only one waiter can take the lock.
        lock->locked_as = _VORA_OSU_LOCKMODE_UNDEF;
        lock->state = VORA_FALSE;
        pthread_cond_signal(&lock->condition);
        unlock_inner(&lock->l.mutex);
        return;
    case _VORA_OSU_LOCKFLAG_SPINLOCK:
        __atomic_store_n(&lock->l.spinlock.flag, 0, __ATOMIC_SEQ_CST);
        return;
    }
    VORA_DEBUG_ERROR(("lock has incorrect flags==%.8X\n", (unsigned int)lock->flags));
}

void _vora_osu_lock_term(_vora_osu_lock_t *lock)
{
    VORA_DEBUG_ASSERT_POINTER(lock);
    // The static records live for the whole process.
    if (_VORA_OSU_LOCKFLAG_STATIC == lock->flags) return;

    // The caller must make sure that nobody holds the lock or waits on it, since its memory is
    // freed below and the handle is dead afterwards.
    VORA_DEBUG_ASSERT(_VORA_OSU_LOCKMODE_UNDEF == lock->locked_as, ("cannot terminate held lock\n"));
    if (_VORA_OSU_LOCKFLAG_SPINLOCK != lock->flags) {
        int err = pthread_mutex_destroy(&lock->l.mutex);
        VORA_DEBUG_ASSERT(0 == err,
                          ("Incorrect mutex use detected: pthread_mutex_destroy call failed with error code %d\n", err));
    }
    if (_VORA_OSU_LOCKFLAG_ANYUNLOCK == lock->flags) {
        VORA_DEBUG_ASSERT(!lock->state, ("terminate called on locked object %p\n", (void *)lock));
        int err = pthread_cond_destroy(&lock->condition);
        VORA_DEBUG_ASSERT(0 == err, ("Incorrect condition-variable use detected: pthread_cond_destroy call failed "
                                     "with error code %d\n",
                                     err));
    }
    free(lock);
}

_vora_osu_lock_t *_vora_osu_lock_static(u32 nr)
{
    // Valid indices are 0 to 3. The same index gives the same shared record on each call, ready
    // for use without initialisation.
    VORA_DEBUG_ASSERT(nr < kStaticLockCount,
                      ("provided static lock index (%d) out of bounds (0 < nr < %d)\n", (int)nr, (int)kStaticLockCount));
    return &_vora_osu_static_locks[nr];
}

VORA_C_END
