// The architecture layer of the runtime: one function per operation between
// the runtime (_vora_sys_*) and the OS layer (_vora_osu_*). It turns OS-layer
// results into vora_err_code or internal checks; the rest passes through.
#ifndef VORA_BASE_ARCH_BASE_ARCH_RUNTIME_H
#define VORA_BASE_ARCH_BASE_ARCH_RUNTIME_H

#include <stdarg.h>

#include "base/vora_runtime.h"
#include "base/vora_types.h"

// Declares the operating system services in terms of the project's own types, so that code above
// needs no system headers for them. Sizes and counts are u32, which bounds a single request below
// 4 GiB. Locks, files and libraries are opaque handles, and each kind has its own call to give a
// handle back. Operations that can fail without blocking or aborting report it through a
// vora_err_code, a vora_bool or the returned pointer, which callers have to check.
VORA_C_BEGIN

/* memory */
void *_vora_base_arch_sys_malloc(u32 size);
// Count and element size are passed apart because their product can exceed 32 bits: 0x10000
// elements of 0x10000 bytes would wrap to 0 in a u32.
void *_vora_base_arch_sys_calloc(u32 nelements, u32 bytes);
// The block may move, so the returned pointer has to replace the old one.
void *_vora_base_arch_sys_realloc(void *ptr, u32 bytes);
void _vora_base_arch_sys_free(void *pointer);
void *_vora_base_arch_sys_memcpy(void *destination, const void *source, u32 num);
void *_vora_base_arch_sys_memset(void *ptr, u32 value, u32 num);
// The result is signed, unlike that of the string comparisons below.
s32 _vora_base_arch_sys_memcmp(const void *s1, const void *s2, u32 n);

/* strings */
char *_vora_base_arch_sys_strdup(const char *str);
u32 _vora_base_arch_sys_strlen(const char *str);
// The result is unsigned and can never be below zero, so use it to test for equality and not for
// ordering. The same holds for the counted variant.
u32 _vora_base_arch_sys_strcmp(const char *str1, const char *str2);
u32 _vora_base_arch_sys_strncmp(const char *str1, const char *str2, u32 count);
char *_vora_base_arch_sys_strncat(char *dest, const char *src, u32 n);
char *_vora_base_arch_sys_strncpy(char *dest, const char *src, u32 n);
u32 _vora_base_arch_sys_atoi(const char *str);
// Through endptr a caller can see where parsing stopped, which atoi cannot report.
u64 _vora_base_arch_sys_strtoull(const char *nptr, char **endptr, u32 base);
s64 _vora_base_arch_sys_strtoll(const char *nptr, char **endptr, u32 base);
double _vora_base_arch_sys_strtod(const char *nptr, char **endptr);
// The comparison function receives pointers to elements, not the elements themselves.
void _vora_base_arch_sys_qsort(void *base, u32 num, u32 size, int (*compare)(const void *, const void *));

/* formatting */
int _vora_base_arch_sys_snprintf(char *dest, u32 size, const char *format, va_list args) VORA_PRINTF_FORMAT(3, 0);
// Takes a va_list, so the variadic wrapper has to start and end it. The 0 in the attribute means
// that the compiler checks the format string but not the arguments. A list consumed by one call
// must not be used for another without a fresh start or copy.
int _vora_base_arch_sys_printf(const char *format, va_list args) VORA_PRINTF_FORMAT(1, 0);
int _vora_base_arch_sys_fprintf(vora_file *file, const char *format, va_list args) VORA_PRINTF_FORMAT(2, 0);

/* math */
float _vora_base_arch_sys_sqrt(float value);
float _vora_base_arch_sys_sin(float value);
float _vora_base_arch_sys_cos(float value);
float _vora_base_arch_sys_ceil(float value);
float _vora_base_arch_sys_floor(float value);
float _vora_base_arch_sys_fabs(float value);
float _vora_base_arch_sys_exp(float value);
float _vora_base_arch_sys_log(float value);
// The argument order is y before x, as in the C library.
float _vora_base_arch_sys_atan2(float y, float x);
float _vora_base_arch_sys_pow(float base, float exponent);
float _vora_base_arch_sys_fmodf(float n, float m);
// The most negative s32 has no positive counterpart in the type, so callers should keep it out;
// the same applies to the 64-bit variant.
s32 _vora_base_arch_sys_abs(s32 value);
s64 _vora_base_arch_sys_abs64(s64 value);
// Test the result against zero and not against 1.
int _vora_base_arch_sys_isnan(float value);

/* process and time */
u32 _vora_base_arch_sys_rand(void);
PidType _vora_base_arch_sys_get_pid(void);
PidType _vora_base_arch_sys_get_tid(void);
vora_err_code _vora_base_arch_sys_yield(void);
void _vora_base_arch_sys_usleep(u64 usec);
u64 _vora_base_arch_sys_get_time_usec(void);
// Marked as not returning, so the compiler may drop code placed after a call; the break function
// below carries no such mark.
void _vora_base_arch_sys_abort(void) VORA_NORETURN;
void _vora_base_arch_sys_break(void);

/* files */
vora_file *_vora_base_arch_sys_fopen(const char *path, const char *mode);
void _vora_base_arch_sys_fclose(vora_file *file);
// The amount is element size times element number, given as two factors.
u32 _vora_base_arch_sys_fwrite(const void *data, u32 element_size, u32 element_number, vora_file *file);
int _vora_base_arch_sys_remove(const char *filename);

/* configuration strings */
const char *_vora_base_arch_sys_config_string_get(const char *name);
// Takes the string obtained from the get function, not the name it was looked up by.
void _vora_base_arch_sys_config_string_release(const char *env_var);
vora_bool _vora_base_arch_sys_config_string_set(const char *name, const char *value);
void _vora_base_arch_sys_load_config_strings(void);

/* libraries */
vora_library *_vora_base_arch_library_load(const char *name);
void _vora_base_arch_library_unload(vora_library *handle);
// Success of the call and the library's own return value are separate: the former is the
// vora_bool, the latter arrives through retval.
vora_bool _vora_base_arch_library_init(vora_library *handle, void *param, u32 *retval);

/* locks */
vora_spinlock_handle _vora_base_arch_sys_spinlock_create(void);
void _vora_base_arch_sys_spinlock_lock(vora_spinlock_handle lock);
// The result must be checked before entering the guarded section; unlock only after success. This
// holds for each try and timed variant below.
vora_err_code _vora_base_arch_sys_spinlock_try_lock(vora_spinlock_handle lock);
void _vora_base_arch_sys_spinlock_unlock(vora_spinlock_handle lock);
void _vora_base_arch_sys_spinlock_destroy(vora_spinlock_handle lock);

vora_mutex_handle _vora_base_arch_sys_mutex_create(void);
// Works on a handle variable in place, which is volatile because several threads may reach the
// same variable.
vora_err_code _vora_base_arch_sys_mutex_auto_init(volatile vora_mutex_handle *pHandle);
// Selects a mutex by id instead of creating one, so it has no matching create call.
vora_mutex_handle _vora_base_arch_sys_mutex_static(vora_static_mutex id);
void _vora_base_arch_sys_mutex_lock(vora_mutex_handle mutex);
vora_err_code _vora_base_arch_sys_mutex_try_lock(vora_mutex_handle mutex);
void _vora_base_arch_sys_mutex_unlock(vora_mutex_handle mutex);
void _vora_base_arch_sys_mutex_destroy(vora_mutex_handle mutex);

vora_lock_handle _vora_base_arch_sys_lock_create(void);
vora_err_code _vora_base_arch_sys_lock_auto_init(volatile vora_lock_handle *pHandle);
void _vora_base_arch_sys_lock_lock(vora_lock_handle lock);
vora_err_code _vora_base_arch_sys_lock_try_lock(vora_lock_handle lock);
// Unlike the plain lock call, this one returns a code, because the wait can end without the lock
// being held.
vora_err_code _vora_base_arch_sys_lock_timed_lock(vora_lock_handle lock, u64 timeout);
void _vora_base_arch_sys_lock_unlock(vora_lock_handle lock);
void _vora_base_arch_sys_lock_destroy(vora_lock_handle lock);

/* thread keys and threads */
vora_err_code _vora_base_arch_sys_thread_key_set_data(vora_thread_keys key, void *value, void (*destructor)(void *));
// The value is untyped, so setter and reader of a key must agree on what it points to.
void *_vora_base_arch_sys_thread_key_get_data(vora_thread_keys key);
u32 _vora_base_arch_sys_thread_get_current(void);

/* atomics */
void _vora_base_arch_sys_atomic_inc(vora_atomic_int *atomic);
// Use the returned value for decisions; a separate get could already see another thread's change.
u32 _vora_base_arch_sys_atomic_inc_and_return(vora_atomic_int *atomic);
void _vora_base_arch_sys_atomic_dec(vora_atomic_int *atomic);
// For reference counts, the caller that receives 0 here is the one that dropped the last
// reference.
u32 _vora_base_arch_sys_atomic_dec_and_return(vora_atomic_int *atomic);
u32 _vora_base_arch_sys_atomic_get(vora_atomic_int *atomic);
void _vora_base_arch_sys_atomic_set(vora_atomic_int *atomic, u32 value);
// Gives the variable its first value, before other threads can reach it; later changes go through
// set.
void _vora_base_arch_sys_atomic_init(vora_atomic_int *atomic, u32 value);

VORA_C_END

#endif
