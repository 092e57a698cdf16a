// The driver's runtime interface: memory, strings, formatting, math, process
// and time, files, configuration strings, shared libraries, locks, thread
// keys, wait handles and atomic integers. Every driver part reaches the
// operating system through these functions.
#ifndef VORA_BASE_RUNTIME_H
#define VORA_BASE_RUNTIME_H

#include <stdarg.h>

#include "base/vora_types.h"

#if defined(__GNUC__)
#define VORA_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#define VORA_NORETURN __attribute__((noreturn))
#else
#define VORA_PRINTF_FORMAT(fmt_index, first_arg)
#define VORA_NORETURN
#endif

VORA_C_BEGIN

/* ------------------------------------------------------------------ types */

/* Opaque file and shared-library handles (records of the OS layer). */
typedef struct _vora_file_t vora_file;
typedef struct _vora_library_t vora_library;

/* Pseudo-files standing for standard output and standard error. */
VORA_EXPORT extern vora_file *const VORA_STDOUT;
VORA_EXPORT extern vora_file *const VORA_STDERR;

/* A process or thread id. */
typedef u32 PidType;

/* Locks: all kinds are one OS-layer lock record. */
struct _vora_osu_lock_t;
typedef struct _vora_osu_lock_t *vora_mutex_handle;    /* released by the taking thread */
typedef struct _vora_osu_lock_t *vora_lock_handle;     /* released by any thread, timed take */
typedef struct _vora_osu_lock_t *vora_spinlock_handle; /* busy-waiting, not recursive */

/* Process-wide statically initialised mutexes. */
typedef enum vora_static_mutex {
    VORA_STATIC_MUTEX_BASE = 0,
    VORA_STATIC_MUTEX_TEST_SYSTEM = 1,
    VORA_STATIC_MUTEX_USER = 2,
    VORA_STATIC_MUTEX_MAX = 3
} vora_static_mutex;

/* Per-thread value slots. */
typedef enum vora_thread_keys {
    VORA_THREAD_KEY_EGL_CONTEXT = 0,
    VORA_THREAD_KEY_INSTRUMENTED_ACTIVE_FRAME = 1,
    VORA_THREAD_KEY_INSTRUMENTED_DATA = 2,
    VORA_THREAD_KEY_DUMP_CALLBACK = 3,
    VORA_THREAD_KEY_GLES_CONTEXT = 4,
    VORA_THREAD_KEY_VG_CONTEXT = 5,
    VORA_THREAD_KEY_VORA_EGL_IMAGE = 6,
    VORA_THREAD_KEY_MAX = 7
} vora_thread_keys;

/* The driver's atomic integer: one unsigned 32-bit word that wraps. Embed it
 * by value and set it up with _vora_sys_atomic_initialize before sharing it. */
typedef struct vora_atomic_int {
    union {
        u32 val;
        void *obj;
    } u;
} vora_atomic_int;

/* A one-shot wait handle: one side waits (or abandons), the other triggers,
 * in either order; freed when both have acted. */
typedef struct vora_wait_object *vora_base_wait_handle;

/* --------------------------------------------------------------- memory */

VORA_EXPORT void *_vora_sys_malloc(u32 size);
VORA_EXPORT void *_vora_sys_calloc(u32 nelements, u32 bytes);
VORA_EXPORT void *_vora_sys_realloc(void *ptr, u32 bytes);
VORA_EXPORT void _vora_sys_free(void *pointer);
VORA_EXPORT void *_vora_sys_memcpy(void *destination, const void *source, u32 num);
VORA_EXPORT void *_vora_sys_memset(void *ptr, u32 value, u32 num);
VORA_EXPORT s32 _vora_sys_memcmp(const void *s1, const void *s2, u32 n);
VORA_EXPORT void *_vora_sys_memcpy_cpu_to_vora(void *destination, const void *source, u32 num, u32 element_size);
VORA_EXPORT void *_vora_sys_memcpy_vora_to_vora(void *destination, const void *source, u32 num, u32 element_size);
VORA_EXPORT void *_vora_sys_memset_endian_safe(void *ptr, u32 value, u32 num);

/* -------------------------------------------------------------- strings */

VORA_EXPORT char *_vora_sys_strdup(const char *str);
VORA_EXPORT u32 _vora_sys_strlen(const char *str);
VORA_EXPORT u32 _vora_sys_strcmp(const char *str1, const char *str2);
VORA_EXPORT u32 _vora_sys_strncmp(const char *str1, const char *str2, u32 count);
VORA_EXPORT char *_vora_sys_strncat(char *dest, const char *src, u32 n);
VORA_EXPORT char *_vora_sys_strncpy(char *dest, const char *src, u32 n);
VORA_EXPORT u32 _vora_sys_atoi(const char *str);
VORA_EXPORT u64 _vora_sys_strtoull(const char *nptr, char **endptr, u32 base);
VORA_EXPORT s64 _vora_sys_strtoll(const char *nptr, char **endptr, u32 base);
VORA_EXPORT double _vora_sys_strtod(const char *nptr, char **endptr);
VORA_EXPORT void _vora_sys_qsort(void *base, u32 num, u32 size, int (*compare)(const void *, const void *));

/* ----------------------------------------------------------- formatting */

VORA_EXPORT int _vora_sys_printf(const char *format, ...) VORA_PRINTF_FORMAT(1, 2);
VORA_EXPORT int _vora_sys_snprintf(char *str, u32 size, const char *format, ...) VORA_PRINTF_FORMAT(3, 4);
VORA_EXPORT int _vora_sys_vsnprintf(char *str, u32 size, const char *format, va_list args) VORA_PRINTF_FORMAT(3, 0);
VORA_EXPORT int _vora_sys_fprintf(vora_file *file, const char *format, ...) VORA_PRINTF_FORMAT(2, 3);
VORA_EXPORT int _vora_sys_vfprintf(vora_file *file, const char *format, va_list args) VORA_PRINTF_FORMAT(2, 0);

/* ----------------------------------------------------------------- math */

VORA_EXPORT float _vora_sys_sqrt(float value);
VORA_EXPORT float _vora_sys_sin(float value);
VORA_EXPORT float _vora_sys_cos(float value);
VORA_EXPORT float _vora_sys_ceil(float value);
VORA_EXPORT float _vora_sys_floor(float value);
VORA_EXPORT float _vora_sys_fabs(float value);
VORA_EXPORT float _vora_sys_exp(float value);
VORA_EXPORT float _vora_sys_log(float value);
VORA_EXPORT float _vora_sys_atan2(float y, float x);
VORA_EXPORT float _vora_sys_pow(float base, float exponent);
VORA_EXPORT float _vora_sys_fmodf(float n, float m);
VORA_EXPORT s32 _vora_sys_abs(s32 value);
VORA_EXPORT s64 _vora_sys_abs64(s64 value);
VORA_EXPORT int _vora_sys_isnan(float value);
VORA_EXPORT float _vora_sys_log2(float value);

/* ------------------------------------------------------ process and time */

VORA_EXPORT u32 _vora_sys_rand(void);
VORA_EXPORT PidType _vora_sys_get_pid(void);
VORA_EXPORT PidType _vora_sys_get_tid(void);
VORA_EXPORT vora_err_code _vora_sys_yield(void);
/* Sleeps in whole centiseconds, rounded down, at least one. */
VORA_EXPORT void _vora_sys_usleep(u64 usec);
VORA_EXPORT u64 _vora_sys_get_time_usec(void);
VORA_EXPORT void _vora_sys_abort(void) VORA_NORETURN;
VORA_EXPORT void _vora_sys_break(void);

/* ---------------------------------------------------------------- files */

/* Modes: "r", "w", "a", "rb", "wb", "ab" or their upper-case spellings. */
VORA_EXPORT vora_file *_vora_sys_fopen(const char *path, const char *mode);
VORA_EXPORT void _vora_sys_fclose(vora_file *file);
VORA_EXPORT u32 _vora_sys_fwrite(const void *data, u32 element_size, u32 element_number, vora_file *file);
VORA_EXPORT int _vora_sys_remove(const char *filename);

/* ------------------------------------------------ configuration strings */

/* Strings from _vora_sys_config_string_get go back through
 * _vora_sys_config_string_release once read. */
VORA_EXPORT const char *_vora_sys_config_string_get(const char *name);
VORA_EXPORT void _vora_sys_config_string_release(const char *env_var);
VORA_EXPORT vora_bool _vora_sys_config_string_set(const char *name, const char *value);
VORA_EXPORT void _vora_sys_load_config_strings(void);
/* "TRUE"/"1" true, "FALSE"/"0" false, anything else or unset: default_val. */
VORA_EXPORT vora_bool _vora_sys_config_string_get_bool(const char *name, vora_bool default_val);
/* A 32-bit number in base 0 (or default_val when unset), raised to min_val
 * and then lowered to max_val. */
VORA_EXPORT s64 _vora_sys_config_string_get_s64(const char *name, s64 default_val, s64 min_val, s64 max_val);

/* ------------------------------------------------------------ libraries */

/* name carries no suffix: ".so" is appended. */
VORA_EXPORT vora_library *_vora_sys_library_load(const char *name);
VORA_EXPORT void _vora_sys_library_unload(vora_library *handle);
/* Calls the library's "vora_library_init"; true when it exists. */
VORA_EXPORT vora_bool _vora_sys_library_init(vora_library *handle, void *param, u32 *retval);

/* ---------------------------------------------------------------- locks */

VORA_EXPORT vora_spinlock_handle _vora_sys_spinlock_create(void);
VORA_EXPORT void _vora_sys_spinlock_lock(vora_spinlock_handle lock);
/* Spinlocks cannot be tried: always VORA_ERR_FUNCTION_FAILED. */
VORA_EXPORT vora_err_code _vora_sys_spinlock_try_lock(vora_spinlock_handle lock);
VORA_EXPORT void _vora_sys_spinlock_unlock(vora_spinlock_handle lock);
VORA_EXPORT void _vora_sys_spinlock_destroy(vora_spinlock_handle lock);

VORA_EXPORT vora_mutex_handle _vora_sys_mutex_create(void);
/* Creates *pHandle once, safely against concurrent callers. */
VORA_EXPORT vora_err_code _vora_sys_mutex_auto_init(volatile vora_mutex_handle *pHandle);
/* Static mutexes 0..2; null for any other id. */
VORA_EXPORT vora_mutex_handle _vora_sys_mutex_static(vora_static_mutex id);
VORA_EXPORT void _vora_sys_mutex_lock(vora_mutex_handle mutex);
VORA_EXPORT vora_err_code _vora_sys_mutex_try_lock(vora_mutex_handle mutex);
VORA_EXPORT void _vora_sys_mutex_unlock(vora_mutex_handle mutex);
VORA_EXPORT void _vora_sys_mutex_destroy(vora_mutex_handle mutex);

VORA_EXPORT vora_lock_handle _vora_sys_lock_create(void);
VORA_EXPORT vora_err_code _vora_sys_lock_auto_init(volatile vora_lock_handle *pHandle);
VORA_EXPORT void _vora_sys_lock_lock(vora_lock_handle lock);
VORA_EXPORT vora_err_code _vora_sys_lock_try_lock(vora_lock_handle lock);
/* Time-out in microseconds; VORA_ERR_TIMEOUT when it expires. */
VORA_EXPORT vora_err_code _vora_sys_lock_timed_lock(vora_lock_handle lock, u64 timeout);
VORA_EXPORT void _vora_sys_lock_unlock(vora_lock_handle lock);
VORA_EXPORT void _vora_sys_lock_destroy(vora_lock_handle lock);

/* ---------------------------------------------------- threads and keys */

/* The first destructor given for a key in the process is the one kept. */
VORA_EXPORT vora_err_code _vora_sys_thread_key_set_data(vora_thread_keys key, void *value, void (*destructor)(void *));
VORA_EXPORT void *_vora_sys_thread_key_get_data(vora_thread_keys key);
VORA_EXPORT u32 _vora_sys_thread_get_current(void);

/* --------------------------------------------------------- wait handles */

VORA_EXPORT vora_base_wait_handle _vora_base_arch_sys_wait_handle_create(void);
VORA_EXPORT void _vora_base_arch_sys_wait_handle_wait(vora_base_wait_handle handle);
/* On VORA_ERR_TIMEOUT the waiter keeps its reference: wait again or abandon. */
VORA_EXPORT vora_err_code _vora_base_arch_sys_wait_handle_timed_wait(vora_base_wait_handle handle, u64 timeout);
VORA_EXPORT void _vora_base_arch_sys_wait_handle_trigger(vora_base_wait_handle handle);
VORA_EXPORT void _vora_base_arch_sys_wait_handle_abandon(vora_base_wait_handle handle);

/* ------------------------------------------------------ atomic integers */

VORA_EXPORT void _vora_sys_atomic_inc(vora_atomic_int *atomic);
VORA_EXPORT u32 _vora_sys_atomic_inc_and_return(vora_atomic_int *atomic);
VORA_EXPORT void _vora_sys_atomic_dec(vora_atomic_int *atomic);
VORA_EXPORT u32 _vora_sys_atomic_dec_and_return(vora_atomic_int *atomic);
VORA_EXPORT u32 _vora_sys_atomic_get(vora_atomic_int *atomic);
VORA_EXPORT void _vora_sys_atomic_set(vora_atomic_int *atomic, u32 value);
/* Plain store: only for words no other thread can see yet. */
VORA_EXPORT void _vora_sys_atomic_initialize(vora_atomic_int *atomic, u32 value);

VORA_C_END

#endif
