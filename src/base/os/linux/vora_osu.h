// The OS layer: thin functions over libc, POSIX threads, the dynamic loader
// and Linux, called by the architecture layer.
#ifndef VORA_BASE_OS_LINUX_VORA_OSU_H
#define VORA_BASE_OS_LINUX_VORA_OSU_H

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "base/vora_runtime.h"
#include "base/vora_types.h"

VORA_C_BEGIN

typedef enum _vora_osu_errcode_t {
    _VORA_OSU_ERR_OK = 0,
    _VORA_OSU_ERR_FAULT = -1,
    _VORA_OSU_ERR_TIMEOUT = -2
} _vora_osu_errcode_t;

/* ---------------------------------------------------------------- files */

typedef enum _vora_file_type_t {
    _VORA_FILE_TYPE_NORMAL = 0, /* opened by _vora_osu_fopen, owns the record */
    _VORA_FILE_TYPE_STDOUT = 1,
    _VORA_FILE_TYPE_STDERR = 2
} _vora_file_type_t;

typedef struct _vora_file_t {
    FILE *file;
    _vora_file_type_t type;
} _vora_file_t;

typedef enum _vora_file_mode_t {
    _VORA_FILE_MODE_R = 0,
    _VORA_FILE_MODE_W = 1,
    _VORA_FILE_MODE_A = 2,
    _VORA_FILE_MODE_RB = 3,
    _VORA_FILE_MODE_WB = 4,
    _VORA_FILE_MODE_AB = 5
} _vora_file_mode_t;

_vora_file_t *_vora_osu_fopen(const char *path, _vora_file_mode_t mode);
void _vora_osu_fclose(_vora_file_t *file);
int _vora_osu_fwrite(const void *ptr, u32 element_size, u32 num_elements, _vora_file_t *file);
int _vora_osu_fread(void *ptr, u32 element_size, u32 num_elements, _vora_file_t *file);
int _vora_osu_feof(_vora_file_t *file);
int _vora_osu_remove(const char *filename);
_vora_file_t *_vora_osu_stdout(void);
_vora_file_t *_vora_osu_stderr(void);

/* Test seam: when set, called with the path and mode of every open. */
typedef void (*_vora_osu_fopen_observer_t)(const char *path, _vora_file_mode_t mode);
void _vora_osu_set_fopen_observer(_vora_osu_fopen_observer_t observer);

/* ------------------------------------------------------ process and time */

void _vora_osu_cssleep(u32 csec);
void _vora_osu_yield(void);
u64 _vora_osu_get_time_usec(void);
u32 _vora_osu_get_pid(void);
u32 _vora_osu_get_tid(void);
u32 _vora_osu_rand(void);
void _vora_osu_abort(void) VORA_NORETURN;
void _vora_osu_break(void);
void _vora_osu_qsort(void *items, u32 num, u32 size, int (*compare)(const void *, const void *));

/* Test seams for sleeping, set by tests only. A centisecond hook receives
 * every _vora_osu_cssleep request in place of sleeping; a microsecond hook
 * receives each single sleep that _vora_osu_cssleep would make. */
typedef void (*_vora_osu_cssleep_hook_t)(u32 csec);
typedef void (*_vora_osu_usleep_hook_t)(u32 usec);
void _vora_osu_set_sleep_hooks(_vora_osu_cssleep_hook_t cs_hook, _vora_osu_usleep_hook_t us_hook);

/* ------------------------------------------------ configuration strings */

const char *_vora_osu_config_string_get(const char *name);
_vora_osu_errcode_t _vora_osu_config_string_set(const char *name, const char *value);
void _vora_osu_config_string_release(const char *env_var);
void _vora_osu_load_config_strings(void);

/* ---------------------------------------------- strings, math and memory */

int _vora_osu_vsnprintf(char *str, u32 size, const char *format, va_list args) VORA_PRINTF_FORMAT(3, 0);
u32 _vora_osu_strtoul(const char *nptr, char **endptr, u32 base);
s32 _vora_osu_strtol(const char *nptr, char **endptr, u32 base);
double _vora_osu_strtod(const char *nptr, char **endptr);
u32 _vora_osu_strlen(const char *str);
char *_vora_osu_strdup(const char *str);
int _vora_osu_strcmp(const char *str1, const char *str2);
int _vora_osu_strncmp(const char *str1, const char *str2, u32 count);
char *_vora_osu_strncpy(char *dest, const char *src, u32 n);
char *_vora_osu_strncat(char *dest, const char *src, u32 n);
int _vora_osu_atoi(const char *str);

void *_vora_osu_calloc(u32 n, u32 size);
void *_vora_osu_malloc(u32 size);
void *_vora_osu_realloc(void *ptr, u32 size);
void _vora_osu_free(void *ptr);
void *_vora_osu_memcpy(void *dst, const void *src, u32 len);
void *_vora_osu_memset(void *dst, u32 value, u32 len);
int _vora_osu_memcmp(const void *s1, const void *s2, u32 len);

float _vora_osu_sqrt(float value);
float _vora_osu_sin(float value);
float _vora_osu_cos(float value);
float _vora_osu_ceil(float value);
float _vora_osu_floor(float value);
float _vora_osu_fabs(float value);
float _vora_osu_exp(float value);
float _vora_osu_log(float value);
float _vora_osu_atan2(float y, float x);
float _vora_osu_pow(float base, float exponent);
float _vora_osu_fmodf(float n, float m);
s32 _vora_osu_abs(s32 value);
s64 _vora_osu_abs64(s64 value);
int _vora_osu_isnan(float value);

/* ------------------------------------------------------ shared libraries */

typedef struct _vora_library_t {
    void *handle; /* the dynamic loader's handle */
} _vora_library_t;

_vora_library_t *_vora_osu_library_load(const char *name);
void _vora_osu_library_unload(_vora_library_t *handle);
_vora_osu_errcode_t _vora_osu_library_init(_vora_library_t *handle, void *param, u32 *retval);

/* ---------------------------------------------------- annotation channel */

vora_bool _vora_osu_annotate_setup(void);
void _vora_osu_annotate_write(const void *data, u32 length);
/* Test seam: makes the channel use the given stream (null closes it without
 * closing the stream); the caller keeps ownership of the stream. */
void _vora_osu_annotate_set_stream(FILE *stream);

/* ---------------------------------------------------------------- locks */

typedef enum _vora_osu_lock_flags_t {
    _VORA_OSU_LOCKFLAG_DEFAULT = 0,
    _VORA_OSU_LOCKFLAG_ANYUNLOCK = 0x10000,
    _VORA_OSU_LOCKFLAG_STATIC = 0x20000,
    _VORA_OSU_LOCKFLAG_SPINLOCK = 0x40000
} _vora_osu_lock_flags_t;

typedef enum _vora_osu_lock_mode_t {
    _VORA_OSU_LOCKMODE_UNDEF = -1,
    _VORA_OSU_LOCKMODE_RW = 0
} _vora_osu_lock_mode_t;

typedef struct vora_spinlock_t {
    int flag; /* 0 free, 1 held */
} vora_spinlock_t;

typedef struct _vora_osu_lock_t {
    _vora_osu_lock_flags_t flags;
    union {
        pthread_mutex_t mutex;
        vora_spinlock_t spinlock;
    } l;
    pthread_cond_t condition; /* ANYUNLOCK only */
    vora_bool state;          /* ANYUNLOCK: 1 while held */
    _vora_osu_lock_mode_t locked_as;
    uintptr_t owner; /* DEFAULT and STATIC: the holding thread (_vora_osu_lock_self), 0 when free; atomic */
} _vora_osu_lock_t;

_vora_osu_lock_t *_vora_osu_lock_init(_vora_osu_lock_flags_t flags, u32 initial, u32 order);
_vora_osu_errcode_t _vora_osu_lock_auto_init(_vora_osu_lock_t *volatile *pplock, _vora_osu_lock_flags_t flags,
                                             u32 initial, u32 order);
_vora_osu_errcode_t _vora_osu_lock_wait(_vora_osu_lock_t *lock, _vora_osu_lock_mode_t mode);
_vora_osu_errcode_t _vora_osu_lock_trywait(_vora_osu_lock_t *lock, _vora_osu_lock_mode_t mode);
/* ANYUNLOCK only; time-out in microseconds. */
_vora_osu_errcode_t _vora_osu_lock_timed_wait(_vora_osu_lock_t *lock, _vora_osu_lock_mode_t mode, u64 timeout);
void _vora_osu_lock_signal(_vora_osu_lock_t *lock, _vora_osu_lock_mode_t mode);
void _vora_osu_lock_term(_vora_osu_lock_t *lock);
_vora_osu_lock_t *_vora_osu_lock_static(u32 nr);

/* Records the calling thread as the holder of a DEFAULT or STATIC lock it has
 * just taken, or clears the record before it gives the lock up. Relaxed: the
 * record is only compared with the reader's own identity. */
static inline void _vora_osu_lock_set_owner(_vora_osu_lock_t *lock, uintptr_t owner)
{
    __atomic_store_n(&lock->owner, owner, __ATOMIC_RELAXED);
}

/* The calling thread's identity in owner records: its thread pointer where
 * the compiler reads it inline (unique among live threads, never 0), else its
 * POSIX thread id. */
static inline uintptr_t _vora_osu_lock_self(void)
{
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer) && (defined(__x86_64__) || defined(__aarch64__))
    return (uintptr_t)__builtin_thread_pointer();
#define VORA_OSU_LOCK_SELF_DONE
#endif
#endif
#ifndef VORA_OSU_LOCK_SELF_DONE
    return (uintptr_t)pthread_self();
#endif
#undef VORA_OSU_LOCK_SELF_DONE
}

/* Whether the thread self holds the DEFAULT or STATIC lock: a comparison,
 * without touching the mutex. */
static inline vora_bool _vora_osu_lock_held_by(const _vora_osu_lock_t *lock, uintptr_t self)
{
    return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == self ? VORA_TRUE : VORA_FALSE;
}

static inline vora_bool _vora_osu_lock_held_by_caller(const _vora_osu_lock_t *lock)
{
    return _vora_osu_lock_held_by(lock, _vora_osu_lock_self());
}

/* Inline take and give of a DEFAULT or STATIC lock by its holder, with the
 * checks of _vora_osu_lock_wait and _vora_osu_lock_signal; other kinds go the
 * general way. */
void _vora_osu_lock_inline_failed(int err);
static inline void _vora_osu_mutex_take_as(_vora_osu_lock_t *lock, uintptr_t self)
{
    if (_VORA_OSU_LOCKFLAG_DEFAULT != lock->flags && _VORA_OSU_LOCKFLAG_STATIC != lock->flags) {
        _vora_osu_lock_wait(lock, _VORA_OSU_LOCKMODE_RW);
        return;
    }
    if (_vora_osu_lock_held_by(lock, self)) _vora_osu_lock_inline_failed(EDEADLK);
    const int err = pthread_mutex_lock(&lock->l.mutex);
    if (0 != err || _VORA_OSU_LOCKMODE_UNDEF != lock->locked_as) _vora_osu_lock_inline_failed(err);
    lock->locked_as = _VORA_OSU_LOCKMODE_RW;
    _vora_osu_lock_set_owner(lock, self);
}

static inline void _vora_osu_mutex_give_as(_vora_osu_lock_t *lock, uintptr_t self)
{
    if (_VORA_OSU_LOCKFLAG_DEFAULT != lock->flags && _VORA_OSU_LOCKFLAG_STATIC != lock->flags) {
        _vora_osu_lock_signal(lock, _VORA_OSU_LOCKMODE_RW);
        return;
    }
    if (!_vora_osu_lock_held_by(lock, self)) _vora_osu_lock_inline_failed(EPERM);
    if (_VORA_OSU_LOCKMODE_RW != lock->locked_as) _vora_osu_lock_inline_failed(0);
    lock->locked_as = _VORA_OSU_LOCKMODE_UNDEF;
    _vora_osu_lock_set_owner(lock, 0);
    const int err = pthread_mutex_unlock(&lock->l.mutex);
    if (0 != err) _vora_osu_lock_inline_failed(err);
}

static inline void _vora_osu_mutex_take(_vora_osu_lock_t *lock)
{
    _vora_osu_mutex_take_as(lock, _vora_osu_lock_self());
}

static inline void _vora_osu_mutex_give(_vora_osu_lock_t *lock)
{
    _vora_osu_mutex_give_as(lock, _vora_osu_lock_self());
}

/* -------------------------------------------------------------- threads */

/* A thread handle holds the POSIX thread id; it is made by
 * _vora_osu_create_thread and freed by a successful _vora_osu_wait_for_thread. */
typedef pthread_t _vora_osu_thread_t;
/* The returned word becomes the thread's exit code. */
typedef void *(*_vora_osu_threadproc_t)(void *start_param);

_vora_osu_errcode_t _vora_osu_create_thread(_vora_osu_thread_t **thread, _vora_osu_threadproc_t threadproc,
                                            void *start_param);
_vora_osu_errcode_t _vora_osu_wait_for_thread(_vora_osu_thread_t *thread, u32 *exitcode);
_vora_osu_errcode_t _vora_osu_thread_set_idle_scheduling_policy(void);
u32 _vora_osu_thread_get_current(void);

typedef enum _vora_osu_thread_key_t {
    _VORA_OSU_THREAD_KEY_EGL_CONTEXT = 0,
    _VORA_OSU_THREAD_KEY_INSTRUMENTED_ACTIVE_FRAME = 1,
    _VORA_OSU_THREAD_KEY_INSTRUMENTED_DATA = 2,
    _VORA_OSU_THREAD_KEY_DUMP_CALLBACK = 3,
    _VORA_OSU_THREAD_KEY_GLES_CONTEXT = 4,
    _VORA_OSU_THREAD_KEY_VG_CONTEXT = 5,
    _VORA_OSU_THREAD_KEY_VORA_EGL_IMAGE = 6,
    _VORA_OSU_THREAD_KEY_MAX = 7
} _vora_osu_thread_key_t;

_vora_osu_errcode_t _vora_osu_thread_key_set_data(_vora_osu_thread_key_t key, void *value,
                                                  void (*destructor)(void *));
void *_vora_osu_thread_key_get_data(_vora_osu_thread_key_t key);

/* -------------------------------------------------------------- atomics */

typedef vora_atomic_int _vora_osu_atomic_t;

u32 _vora_osu_atomic_inc_and_return(_vora_osu_atomic_t *atom);
u32 _vora_osu_atomic_dec_and_return(_vora_osu_atomic_t *atom);
u32 _vora_osu_atomic_read(_vora_osu_atomic_t *atom);
void _vora_osu_atomic_write(_vora_osu_atomic_t *atom, u32 val);
void _vora_osu_atomic_init(_vora_osu_atomic_t *atom, u32 val);

VORA_C_END

/* Test hooks, not part of the driver's interface. */
namespace vora_osu_test {
/* Makes the n-th host allocation (malloc, calloc or realloc) from now on the calling thread fail
 * (1 = the next); 0 turns it off. One thread at a time arms it. */
void fail_allocation(u32 n);
/* Allocations still to come on the arming thread before the armed failure; 0 once it happened or
 * when none is armed. */
u32 allocations_before_failure();
} // namespace vora_osu_test

#endif
