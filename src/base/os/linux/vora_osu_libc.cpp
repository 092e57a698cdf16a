// Strings, math and memory of the OS layer: one libc function each.
#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/os/linux/vora_osu.h"

VORA_C_BEGIN

int _vora_osu_vsnprintf(char *str, u32 size, const char *format, va_list args)
{
    return vsnprintf(str, size, format, args);
}

// The target's unsigned long is 32 bits: a magnitude beyond that range gives
// 4294967295, and a negated value wraps within 32 bits.
u32 _vora_osu_strtoul(const char *nptr, char **endptr, u32 base)
{
    int saved_errno = errno;
    errno = 0;
    unsigned long long value = strtoull(nptr, endptr, (int)base);
    bool range = (ERANGE == errno);
    errno = saved_errno;
    if (range) return 0xFFFFFFFFu;

    const char *p = nptr;
    while (isspace((unsigned char)*p)) ++p;
    if ('-' == *p) {
        unsigned long long magnitude = 0ull - value;
        if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
        return (u32)(0u - (u32)magnitude);
    }
    return (value > 0xFFFFFFFFull) ? 0xFFFFFFFFu : (u32)value;
}

// The target's long is 32 bits: values beyond it saturate.
s32 _vora_osu_strtol(const char *nptr, char **endptr, u32 base)
{
    int saved_errno = errno;
    long long value = strtoll(nptr, endptr, (int)base);
    errno = saved_errno;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return (s32)value;
}

double _vora_osu_strtod(const char *nptr, char **endptr)
{
    return strtod(nptr, endptr);
}

u32 _vora_osu_strlen(const char *str)
{
    return (u32)strlen(str);
}

char *_vora_osu_strdup(const char *str)
{
    return strdup(str);
}

int _vora_osu_strcmp(const char *str1, const char *str2)
{
    return strcmp(str1, str2);
}

int _vora_osu_strncmp(const char *str1, const char *str2, u32 count)
{
    return strncmp(str1, str2, count);
}

char *_vora_osu_strncpy(char *dest, const char *src, u32 n)
{
    return strncpy(dest, src, n);
}

char *_vora_osu_strncat(char *dest, const char *src, u32 n)
{
    return strncat(dest, src, n);
}

int _vora_osu_atoi(const char *str)
{
    return (int)_vora_osu_strtol(str, nullptr, 10);
}

/* The test hook: a countdown of the arming thread's allocations (0: off), so that a test's failure
 * lands where it aims; other threads are not counted. Unarmed, an allocation reads one word with no
 * barrier. */
static u32 fail_countdown = 0;
static pthread_t fail_thread;

static bool allocation_fails()
{
    const u32 armed = __atomic_load_n(&fail_countdown, __ATOMIC_RELAXED);
    if (0 == armed) return false;
    /* Pairs with the arming store: the thread is the one that armed it. */
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (!pthread_equal(pthread_self(), __atomic_load_n(&fail_thread, __ATOMIC_RELAXED))) return false;
    __atomic_store_n(&fail_countdown, armed - 1, __ATOMIC_RELAXED);
    return 1 == armed;
}

void *_vora_osu_calloc(u32 n, u32 size)
{
    return allocation_fails() ? NULL : calloc(n, size);
}

void *_vora_osu_malloc(u32 size)
{
    return allocation_fails() ? NULL : malloc(size);
}

void *_vora_osu_realloc(void *ptr, u32 size)
{
    return allocation_fails() ? NULL : realloc(ptr, size);
}

void _vora_osu_free(void *ptr)
{
    free(ptr);
}

void *_vora_osu_memcpy(void *dst, const void *src, u32 len)
{
    return memcpy(dst, src, len);
}

void *_vora_osu_memset(void *dst, u32 value, u32 len)
{
    return memset(dst, (int)value, len);
}

int _vora_osu_memcmp(const void *s1, const void *s2, u32 len)
{
    return memcmp(s1, s2, len);
}

float _vora_osu_sqrt(float value) { return sqrtf(value); }
float _vora_osu_sin(float value) { return sinf(value); }
float _vora_osu_cos(float value) { return cosf(value); }
float _vora_osu_ceil(float value) { return ceilf(value); }
float _vora_osu_floor(float value) { return floorf(value); }
float _vora_osu_fabs(float value) { return fabsf(value); }
float _vora_osu_exp(float value) { return expf(value); }
float _vora_osu_log(float value) { return logf(value); }

float _vora_osu_atan2(float y, float x)
{
    return (float)atan2((double)y, (double)x);
}

float _vora_osu_pow(float base, float exponent)
{
    return (float)pow((double)base, (double)exponent);
}

float _vora_osu_fmodf(float n, float m)
{
    return (float)fmod((double)n, (double)m);
}

// Negation in unsigned arithmetic: the most negative value maps to itself
// instead of overflowing.
s32 _vora_osu_abs(s32 value)
{
    return (value < 0) ? (s32)(0u - (u32)value) : value;
}

s64 _vora_osu_abs64(s64 value)
{
    return (value < 0) ? (s64)(0ull - (u64)value) : value;
}

int _vora_osu_isnan(float value)
{
    return isnan(value) ? 1 : 0;
}

VORA_C_END

namespace vora_osu_test {

void fail_allocation(u32 n)
{
    __atomic_store_n(&fail_thread, pthread_self(), __ATOMIC_RELAXED);
    __atomic_store_n(&fail_countdown, n, __ATOMIC_RELEASE);
}

u32 allocations_before_failure() { return __atomic_load_n(&fail_countdown, __ATOMIC_ACQUIRE); }

} // namespace vora_osu_test
