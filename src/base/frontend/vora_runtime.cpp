// The runtime layer: what all driver code calls. It forwards to the
// architecture layer; configuration strings of bool and integer kind and the
// base-2 logarithm are built here.
#include "base/arch/arch_011_udd/base_arch_runtime.h"
#include "base/vora_runtime.h"

// Gives driver code one set of names for memory, strings, files, locks, threads and atomics.
// Nearly all of them pass arguments and results on unchanged, so behaviour in edge cases is set by
// the architecture layer. The work done here is small: variadic calls become va_list calls, the
// GPU copies drop their element size, log2 is a quotient of two logarithms, and the bool and s64
// configuration readers fetch a string, convert it and release it again. No state is kept in this
// layer.
VORA_C_BEGIN

/* ---------------------------------------------------------------- memory */

void *_vora_sys_malloc(u32 size) { return _vora_base_arch_sys_malloc(size); }
// Callers count on zeroed memory: a new job record starts with its callback, handles and free list
// at NULL without setting them one by one.
void *_vora_sys_calloc(u32 nelements, u32 bytes) { return _vora_base_arch_sys_calloc(nelements, bytes); }
void *_vora_sys_realloc(void *ptr, u32 bytes) { return _vora_base_arch_sys_realloc(ptr, bytes); }
void _vora_sys_free(void *pointer) { _vora_base_arch_sys_free(pointer); }

void *_vora_sys_memcpy(void *destination, const void *source, u32 num)
{
    return _vora_base_arch_sys_memcpy(destination, source, num);
}

void *_vora_sys_memset(void *ptr, u32 value, u32 num) { return _vora_base_arch_sys_memset(ptr, value, num); }
s32 _vora_sys_memcmp(const void *s1, const void *s2, u32 n) { return _vora_base_arch_sys_memcmp(s1, s2, n); }

// GPU memory is little-endian like the CPU: copies are plain byte copies.
void *_vora_sys_memcpy_cpu_to_vora(void *destination, const void *source, u32 num, u32 element_size)
{
    (void)element_size;
    return _vora_sys_memcpy(destination, source, num);
}

void *_vora_sys_memcpy_vora_to_vora(void *destination, const void *source, u32 num, u32 element_size)
{
    (void)element_size;
    return _vora_sys_memcpy(destination, source, num);
}

// No swap is needed, for the same reason as in the copies above: CPU and GPU agree on byte order,
// so this is a plain fill.
void *_vora_sys_memset_endian_safe(void *ptr, u32 value, u32 num) { return _vora_sys_memset(ptr, value, num); }

/* --------------------------------------------------------------- strings */

char *_vora_sys_strdup(const char *str) { return _vora_base_arch_sys_strdup(str); }
u32 _vora_sys_strlen(const char *str) { return _vora_base_arch_sys_strlen(str); }
// The result is unsigned, so a negative order would show up as a large positive number. Test it
// against 0 for equality, as the bool reader below does, and not with < 0.
u32 _vora_sys_strcmp(const char *str1, const char *str2) { return _vora_base_arch_sys_strcmp(str1, str2); }

u32 _vora_sys_strncmp(const char *str1, const char *str2, u32 count)
{
    return _vora_base_arch_sys_strncmp(str1, str2, count);
}

char *_vora_sys_strncat(char *dest, const char *src, u32 n) { return _vora_base_arch_sys_strncat(dest, src, n); }
char *_vora_sys_strncpy(char *dest, const char *src, u32 n) { return _vora_base_arch_sys_strncpy(dest, src, n); }
u32 _vora_sys_atoi(const char *str) { return _vora_base_arch_sys_atoi(str); }

u64 _vora_sys_strtoull(const char *nptr, char **endptr, u32 base)
{
    return _vora_base_arch_sys_strtoull(nptr, endptr, base);
}

s64 _vora_sys_strtoll(const char *nptr, char **endptr, u32 base)
{
    return _vora_base_arch_sys_strtoll(nptr, endptr, base);
}

double _vora_sys_strtod(const char *nptr, char **endptr) { return _vora_base_arch_sys_strtod(nptr, endptr); }

void _vora_sys_qsort(void *base, u32 num, u32 size, int (*compare)(const void *, const void *))
{
    _vora_base_arch_sys_qsort(base, num, size, compare);
}

/* ------------------------------------------------------------ formatting */

int _vora_sys_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The architecture layer takes a va_list, so each variadic function here opens one, passes it
    // on and closes it before returning. The result is kept in a local because va_end has to run
    // first.
    int result = _vora_base_arch_sys_printf(format, args);
    va_end(args);
    return result;
}

int _vora_sys_snprintf(char *str, u32 size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = _vora_base_arch_sys_snprintf(str, size, format, args);
    va_end(args);
    return result;
}

int _vora_sys_vsnprintf(char *str, u32 size, const char *format, va_list args)
{
    // Shares the architecture call of snprintf, which already takes a va_list. The caller started
    // args and must end it; its position cannot be relied on after this call, so a second pass
    // needs a va_copy made beforehand.
    return _vora_base_arch_sys_snprintf(str, size, format, args);
}

int _vora_sys_fprintf(vora_file *file, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = _vora_base_arch_sys_fprintf(file, format, args);
    va_end(args);
    return result;
}

int _vora_sys_vfprintf(vora_file *file, const char *format, va_list args)
{
    return _vora_base_arch_sys_fprintf(file, format, args);
}

/* ------------------------------------------------------------------ math */

float _vora_sys_sqrt(float value) { return _vora_base_arch_sys_sqrt(value); }
float _vora_sys_sin(float value) { return _vora_base_arch_sys_sin(value); }
float _vora_sys_cos(float value) { return _vora_base_arch_sys_cos(value); }
float _vora_sys_ceil(float value) { return _vora_base_arch_sys_ceil(value); }
float _vora_sys_floor(float value) { return _vora_base_arch_sys_floor(value); }
float _vora_sys_fabs(float value) { return _vora_base_arch_sys_fabs(value); }
float _vora_sys_exp(float value) { return _vora_base_arch_sys_exp(value); }
float _vora_sys_log(float value) { return _vora_base_arch_sys_log(value); }
float _vora_sys_atan2(float y, float x) { return _vora_base_arch_sys_atan2(y, x); }
float _vora_sys_pow(float base, float exponent) { return _vora_base_arch_sys_pow(base, exponent); }
float _vora_sys_fmodf(float n, float m) { return _vora_base_arch_sys_fmodf(n, m); }
s32 _vora_sys_abs(s32 value) { return _vora_base_arch_sys_abs(value); }
s64 _vora_sys_abs64(s64 value) { return _vora_base_arch_sys_abs64(value); }
int _vora_sys_isnan(float value) { return _vora_base_arch_sys_isnan(value); }

float _vora_sys_log2(float value)
{
    // Change of base: for 8, natural logarithms give about 2.0794 / 0.6931 = 3. Both are rounded
    // floats, so an exact power of two may come out slightly off; round rather than truncate when
    // a whole number is needed.
    return _vora_sys_log(value) / _vora_sys_log(2.0f);
}

/* ------------------------------------------------------ process and time */

u32 _vora_sys_rand(void) { return _vora_base_arch_sys_rand(); }
PidType _vora_sys_get_pid(void) { return _vora_base_arch_sys_get_pid(); }
PidType _vora_sys_get_tid(void) { return _vora_base_arch_sys_get_tid(); }
vora_err_code _vora_sys_yield(void) { return _vora_base_arch_sys_yield(); }
// Takes microseconds, the unit of _vora_sys_get_time_usec, so a pause of 5 ms is 5000.
void _vora_sys_usleep(u64 usec) { _vora_base_arch_sys_usleep(usec); }
u64 _vora_sys_get_time_usec(void) { return _vora_base_arch_sys_get_time_usec(); }
void _vora_sys_abort(void) { _vora_base_arch_sys_abort(); }
void _vora_sys_break(void) { _vora_base_arch_sys_break(); }

/* ----------------------------------------------------------------- files */

vora_file *_vora_sys_fopen(const char *path, const char *mode) { return _vora_base_arch_sys_fopen(path, mode); }
void _vora_sys_fclose(vora_file *file) { _vora_base_arch_sys_fclose(file); }

u32 _vora_sys_fwrite(const void *data, u32 element_size, u32 element_number, vora_file *file)
{
    return _vora_base_arch_sys_fwrite(data, element_size, element_number, file);
}

int _vora_sys_remove(const char *filename) { return _vora_base_arch_sys_remove(filename); }

/* ------------------------------------------------- configuration strings */

const char *_vora_sys_config_string_get(const char *name) { return _vora_base_arch_sys_config_string_get(name); }
// A string obtained from _vora_sys_config_string_get is handed back here once it has been read;
// both readers below do so and do not touch the string afterwards.
void _vora_sys_config_string_release(const char *env_var) { _vora_base_arch_sys_config_string_release(env_var); }

vora_bool _vora_sys_config_string_set(const char *name, const char *value)
{
    return _vora_base_arch_sys_config_string_set(name, value);
}

void _vora_sys_load_config_strings(void) { _vora_base_arch_sys_load_config_strings(); }

vora_bool _vora_sys_config_string_get_bool(const char *name, vora_bool default_val)
{
    const char *value = _vora_sys_config_string_get(name);
    if (nullptr == value) return default_val;

    // Starting from the default means that a value which is set but not recognised, such as "yes",
    // counts as not set. Whole strings are compared, so "TRUE " with a trailing space is not
    // accepted either.
    vora_bool result = default_val;
    if (0 == _vora_sys_strcmp(value, "TRUE") || 0 == _vora_sys_strcmp(value, "1"))
        result = VORA_TRUE;
    else if (0 == _vora_sys_strcmp(value, "FALSE") || 0 == _vora_sys_strcmp(value, "0"))
        result = VORA_FALSE;
    _vora_sys_config_string_release(value);
    return result;
}

s64 _vora_sys_config_string_get_s64(const char *name, s64 default_val, s64 min_val, s64 max_val)
{
    s64 result = default_val;
    const char *value = _vora_sys_config_string_get(name);
    if (nullptr != value) {
        // Base 0 lets the text choose its base, as in C: 10 is ten, 0x10 is sixteen and 010 is
        // eight. No end pointer is taken, so trailing text is ignored and 64k reads as 64, while
        // text without a number gives 0, not the default.
        result = _vora_sys_strtoll(value, nullptr, 0);
        _vora_sys_config_string_release(value);
    }
    // The minimum is applied first, so max_val wins when the two cross.
    if (result < min_val) result = min_val;
    // The limits apply to the default as well: with a range of 4 to 64, a default of 0 comes back
    // as 4 when the name is not set. Crossed limits, a minimum of 10 and a maximum of 5, turn 7
    // into 10 and then into 5.
    if (result > max_val) result = max_val;
    return result;
}

/* ------------------------------------------------------------- libraries */

vora_library *_vora_sys_library_load(const char *name) { return _vora_base_arch_library_load(name); }
void _vora_sys_library_unload(vora_library *handle) { _vora_base_arch_library_unload(handle); }

vora_bool _vora_sys_library_init(vora_library *handle, void *param, u32 *retval)
{
    return _vora_base_arch_library_init(handle, param, retval);
}

/* ----------------------------------------------------------------- locks */

vora_spinlock_handle _vora_sys_spinlock_create(void) { return _vora_base_arch_sys_spinlock_create(); }
void _vora_sys_spinlock_lock(vora_spinlock_handle lock) { _vora_base_arch_sys_spinlock_lock(lock); }
// A try call can return without the lock, so the error code has to be checked before entering the
// guarded code, and unlock called only after a success. The same goes for the mutex and lock
// variants below.
vora_err_code _vora_sys_spinlock_try_lock(vora_spinlock_handle lock) { return _vora_base_arch_sys_spinlock_try_lock(lock); }
void _vora_sys_spinlock_unlock(vora_spinlock_handle lock) { _vora_base_arch_sys_spinlock_unlock(lock); }
void _vora_sys_spinlock_destroy(vora_spinlock_handle lock) { _vora_base_arch_sys_spinlock_destroy(lock); }

vora_mutex_handle _vora_sys_mutex_create(void) { return _vora_base_arch_sys_mutex_create(); }

vora_err_code _vora_sys_mutex_auto_init(volatile vora_mutex_handle *pHandle)
{
    // Takes a pointer to the handle so that the architecture layer can fill it in; volatile keeps
    // the compiler from reusing an earlier read of it.
    return _vora_base_arch_sys_mutex_auto_init(pHandle);
}

vora_mutex_handle _vora_sys_mutex_static(vora_static_mutex id) { return _vora_base_arch_sys_mutex_static(id); }
void _vora_sys_mutex_lock(vora_mutex_handle mutex) { _vora_base_arch_sys_mutex_lock(mutex); }
vora_err_code _vora_sys_mutex_try_lock(vora_mutex_handle mutex) { return _vora_base_arch_sys_mutex_try_lock(mutex); }
void _vora_sys_mutex_unlock(vora_mutex_handle mutex) { _vora_base_arch_sys_mutex_unlock(mutex); }
void _vora_sys_mutex_destroy(vora_mutex_handle mutex) { _vora_base_arch_sys_mutex_destroy(mutex); }

vora_lock_handle _vora_sys_lock_create(void) { return _vora_base_arch_sys_lock_create(); }

vora_err_code _vora_sys_lock_auto_init(volatile vora_lock_handle *pHandle)
{
    return _vora_base_arch_sys_lock_auto_init(pHandle);
}

void _vora_sys_lock_lock(vora_lock_handle lock) { _vora_base_arch_sys_lock_lock(lock); }
vora_err_code _vora_sys_lock_try_lock(vora_lock_handle lock) { return _vora_base_arch_sys_lock_try_lock(lock); }

vora_err_code _vora_sys_lock_timed_lock(vora_lock_handle lock, u64 timeout)
{
    return _vora_base_arch_sys_lock_timed_lock(lock, timeout);
}

void _vora_sys_lock_unlock(vora_lock_handle lock) { _vora_base_arch_sys_lock_unlock(lock); }
void _vora_sys_lock_destroy(vora_lock_handle lock) { _vora_base_arch_sys_lock_destroy(lock); }

/* ----------------------------------------------------- threads and keys */

vora_err_code _vora_sys_thread_key_set_data(vora_thread_keys key, void *value, void (*destructor)(void *))
{
    return _vora_base_arch_sys_thread_key_set_data(key, value, destructor);
}

void *_vora_sys_thread_key_get_data(vora_thread_keys key) { return _vora_base_arch_sys_thread_key_get_data(key); }
u32 _vora_sys_thread_get_current(void) { return _vora_base_arch_sys_thread_get_current(); }

/* ------------------------------------------------------- atomic integers */

void _vora_sys_atomic_inc(vora_atomic_int *atomic) { _vora_base_arch_sys_atomic_inc(atomic); }
// Returns the value after the step, which reference counts rely on: the CPU mapping code maps when
// this gives 1 and unmaps when the decrement gives 0. Reading the count in a separate call would
// let another thread change it in between.
u32 _vora_sys_atomic_inc_and_return(vora_atomic_int *atomic) { return _vora_base_arch_sys_atomic_inc_and_return(atomic); }
void _vora_sys_atomic_dec(vora_atomic_int *atomic) { _vora_base_arch_sys_atomic_dec(atomic); }
u32 _vora_sys_atomic_dec_and_return(vora_atomic_int *atomic) { return _vora_base_arch_sys_atomic_dec_and_return(atomic); }
u32 _vora_sys_atomic_get(vora_atomic_int *atomic) { return _vora_base_arch_sys_atomic_get(atomic); }
void _vora_sys_atomic_set(vora_atomic_int *atomic, u32 value) { _vora_base_arch_sys_atomic_set(atomic, value); }
// Sets up a counter before its first use, as the heap code does with its reference and mapping
// counts of 1.
void _vora_sys_atomic_initialize(vora_atomic_int *atomic, u32 value) { _vora_base_arch_sys_atomic_init(atomic, value); }

VORA_C_END
