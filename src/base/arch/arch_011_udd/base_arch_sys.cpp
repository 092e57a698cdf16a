// Architecture layer of the runtime: memory, strings, formatting, math,
// process and time, files, configuration strings and libraries. Most
// functions pass straight to the OS layer; formatting, file modes, sleeping
// and the 64-bit string conversions add their own logic.
#include <stdint.h>

#include "base/arch/arch_011_udd/base_arch_runtime.h"
#include "base/os/linux/vora_osu.h"

// Gives the runtime one set of C-callable functions over the OS layer, so that code above it does
// not call that layer directly. No state is kept here, and whatever the OS layer hands out, such
// as heap blocks, files or library handles, goes back through the matching function of this group.
// Printing runs through one path: the printf function calls the fprintf one, which measures,
// allocates, formats and writes. File opening translates a mode string into an enumerator by table
// lookup, and several status results are reduced to VORA_TRUE or VORA_FALSE.
VORA_C_BEGIN

/* ---------------------------------------------------------------- memory */

void *_vora_base_arch_sys_malloc(u32 size) { return _vora_osu_malloc(size); }
void *_vora_base_arch_sys_calloc(u32 nelements, u32 bytes) { return _vora_osu_calloc(nelements, bytes); }
void *_vora_base_arch_sys_realloc(void *ptr, u32 bytes) { return _vora_osu_realloc(ptr, bytes); }
void _vora_base_arch_sys_free(void *pointer) { _vora_osu_free(pointer); }

void *_vora_base_arch_sys_memcpy(void *destination, const void *source, u32 num)
{
    return _vora_osu_memcpy(destination, source, num);
}

void *_vora_base_arch_sys_memset(void *ptr, u32 value, u32 num) { return _vora_osu_memset(ptr, value, num); }
s32 _vora_base_arch_sys_memcmp(const void *s1, const void *s2, u32 n) { return _vora_osu_memcmp(s1, s2, n); }

/* --------------------------------------------------------------- strings */

char *_vora_base_arch_sys_strdup(const char *str) { return _vora_osu_strdup(str); }
u32 _vora_base_arch_sys_strlen(const char *str) { return _vora_osu_strlen(str); }
// The result is unsigned, so a negative comparison arrives as a large positive number: -1 becomes
// 0xFFFFFFFF. Callers can test it for zero directly, but must cast it back to a signed type to
// learn the ordering.
u32 _vora_base_arch_sys_strcmp(const char *str1, const char *str2) { return (u32)_vora_osu_strcmp(str1, str2); }

// The same unsigned conversion as in the strcmp function applies, so test for zero or cast back
// before looking at the sign.
u32 _vora_base_arch_sys_strncmp(const char *str1, const char *str2, u32 count)
{
    return (u32)_vora_osu_strncmp(str1, str2, count);
}

char *_vora_base_arch_sys_strncat(char *dest, const char *src, u32 n) { return _vora_osu_strncat(dest, src, n); }
char *_vora_base_arch_sys_strncpy(char *dest, const char *src, u32 n) { return _vora_osu_strncpy(dest, src, n); }
// Negative input survives only as a bit pattern: a parsed -1 is returned as 0xFFFFFFFF, and a
// caller expecting signed numbers has to cast.
u32 _vora_base_arch_sys_atoi(const char *str) { return (u32)_vora_osu_atoi(str); }

// The OS layer reads 32-bit numbers; they are widened here.
u64 _vora_base_arch_sys_strtoull(const char *nptr, char **endptr, u32 base)
{
    return (u64)_vora_osu_strtoul(nptr, endptr, base);
}

s64 _vora_base_arch_sys_strtoll(const char *nptr, char **endptr, u32 base)
{
    return (s64)_vora_osu_strtol(nptr, endptr, base);
}

double _vora_base_arch_sys_strtod(const char *nptr, char **endptr) { return _vora_osu_strtod(nptr, endptr); }

void _vora_base_arch_sys_qsort(void *base, u32 num, u32 size, int (*compare)(const void *, const void *))
{
    _vora_osu_qsort(base, num, size, compare);
}

/* ------------------------------------------------------------ formatting */

int _vora_base_arch_sys_snprintf(char *dest, u32 size, const char *format, va_list args)
{
    return _vora_osu_vsnprintf(dest, size, format, args);
}

// Formats into a buffer of exactly the measured size, so messages of any
// length are written whole, in one write.
int _vora_base_arch_sys_fprintf(vora_file *file, const char *format, va_list args)
{
    // Two formatting passes need two argument lists, because the first pass uses up args. The copy
    // has to be taken before that pass, and each return path below ends it exactly once.
    va_list again;
    va_copy(again, args);

    // With no buffer and a size of 0 this pass only measures. The result excludes the terminating
    // zero, so "abc" gives 3, and a negative result means that the format could not be processed.
    int length = _vora_osu_vsnprintf(nullptr, 0, format, args);
    if (length < 0) {
        va_end(again);
        return -1;
    }
    // One extra byte holds the terminator. Adding in unsigned arithmetic keeps even the largest
    // int length from overflowing.
    u32 size = (u32)length + 1u;
    char *buffer = static_cast<char *>(_vora_osu_malloc(size));
    if (nullptr == buffer) {
        va_end(again);
        return -1;
    }
    int second = _vora_osu_vsnprintf(buffer, size, format, again);
    va_end(again);
    // Both passes must agree on the length. A string argument that another thread changes between
    // them could make them differ, and the buffer would then not hold the measured message.
    if (second != length) {
        _vora_osu_free(buffer);
        return -1;
    }
    // The length is passed rather than size, which keeps the terminator out of the file. Elements
    // of one byte make the returned count a number of bytes.
    int written = _vora_osu_fwrite(buffer, 1, (u32)length, file);
    _vora_osu_free(buffer);
    return written;
}

int _vora_base_arch_sys_printf(const char *format, va_list args)
{
    // Standard output gets the same measured heap buffer as any other file, so printing needs an
    // allocation and returns -1 when that fails.
    return _vora_base_arch_sys_fprintf(VORA_STDOUT, format, args);
}

/* ------------------------------------------------------------------ math */

float _vora_base_arch_sys_sqrt(float value) { return _vora_osu_sqrt(value); }
float _vora_base_arch_sys_sin(float value) { return _vora_osu_sin(value); }
float _vora_base_arch_sys_cos(float value) { return _vora_osu_cos(value); }
float _vora_base_arch_sys_ceil(float value) { return _vora_osu_ceil(value); }
float _vora_base_arch_sys_floor(float value) { return _vora_osu_floor(value); }
float _vora_base_arch_sys_fabs(float value) { return _vora_osu_fabs(value); }
float _vora_base_arch_sys_exp(float value) { return _vora_osu_exp(value); }
float _vora_base_arch_sys_log(float value) { return _vora_osu_log(value); }
float _vora_base_arch_sys_atan2(float y, float x) { return _vora_osu_atan2(y, x); }
float _vora_base_arch_sys_pow(float base, float exponent) { return _vora_osu_pow(base, exponent); }
float _vora_base_arch_sys_fmodf(float n, float m) { return _vora_osu_fmodf(n, m); }
s32 _vora_base_arch_sys_abs(s32 value) { return _vora_osu_abs(value); }
s64 _vora_base_arch_sys_abs64(s64 value) { return _vora_osu_abs64(value); }
int _vora_base_arch_sys_isnan(float value) { return _vora_osu_isnan(value); }

/* ------------------------------------------------------ process and time */

u32 _vora_base_arch_sys_rand(void) { return _vora_osu_rand(); }
PidType _vora_base_arch_sys_get_pid(void) { return _vora_osu_get_pid(); }
PidType _vora_base_arch_sys_get_tid(void) { return _vora_osu_get_tid(); }

// The OS call reports nothing, so the result is VORA_ERR_NO_ERROR in every case and exists only to
// satisfy the interface.
vora_err_code _vora_base_arch_sys_yield(void)
{
    _vora_osu_yield();
    return VORA_ERR_NO_ERROR;
}

// Sleeps in whole centiseconds: rounded down, at least one, saturating at
// the largest 32-bit count.
void _vora_base_arch_sys_usleep(u64 usec)
{
    // The constant is 64 bits wide so that the product in the test below is computed without
    // wrapping. The limit is 42949672950000 microseconds; from there on the quotient could exceed
    // 32 bits, and the cast would cut a huge delay down to a tiny one.
    constexpr u64 kMaxCsec = 0xFFFFFFFFu;
    u32 csec;
    if (usec >= kMaxCsec * 10000u) {
        csec = (u32)kMaxCsec;
    } else {
        // One centisecond is 10000 microseconds: 25000 gives 2, while 5000 and 0 both give 0 and
        // are raised to 1. A caller polling with short delays therefore still sleeps instead of
        // spinning.
        csec = (u32)(usec / 10000u);
        if (0 == csec) csec = 1;
    }
    _vora_osu_cssleep(csec);
}

u64 _vora_base_arch_sys_get_time_usec(void) { return _vora_osu_get_time_usec(); }
void _vora_base_arch_sys_abort(void) { _vora_osu_abort(); }
void _vora_base_arch_sys_break(void) { _vora_osu_break(); }

/* ----------------------------------------------------------------- files */

namespace {

// Each entry pairs the two accepted spellings of a mode with its enumerator. A new mode needs both
// spellings here, since the lookup compares whole strings and does no case folding.
struct fopen_mode_entry {
    const char *lower;
    const char *upper;
    _vora_file_mode_t mode;
};

constexpr fopen_mode_entry kFopenModes[] = {
    {"r", "R", _VORA_FILE_MODE_R},    {"w", "W", _VORA_FILE_MODE_W},    {"a", "A", _VORA_FILE_MODE_A},
    {"rb", "RB", _VORA_FILE_MODE_RB}, {"wb", "WB", _VORA_FILE_MODE_WB}, {"ab", "AB", _VORA_FILE_MODE_AB},
};

} // namespace

vora_file *_vora_base_arch_sys_fopen(const char *path, const char *mode)
{
    if (nullptr != mode) {
        // Only exact matches count: "rb" and "RB" are found, while "Rb" and "r+" fall through to
        // the message. A null mode skips the loop, because it cannot be compared, and ends in the
        // same message and null result.
        for (const fopen_mode_entry &entry : kFopenModes) {
            if (0 == _vora_osu_strcmp(mode, entry.lower) || 0 == _vora_osu_strcmp(mode, entry.upper))
                return _vora_osu_fopen(path, entry.mode);
        }
    }
    // The message shows the mode argument itself, as a 32-bit number.
    _vora_sys_printf("unsupported mode parameter 0x%x for _vora_base_arch_sys_fopen()",
                     (unsigned int)(uintptr_t)mode);
    return nullptr;
}

void _vora_base_arch_sys_fclose(vora_file *file) { _vora_osu_fclose(file); }

u32 _vora_base_arch_sys_fwrite(const void *data, u32 element_size, u32 element_number, vora_file *file)
{
    return (u32)_vora_osu_fwrite(data, element_size, element_number, file);
}

int _vora_base_arch_sys_remove(const char *filename) { return _vora_osu_remove(filename); }

/* ------------------------------------------------- configuration strings */

const char *_vora_base_arch_sys_config_string_get(const char *name) { return _vora_osu_config_string_get(name); }
void _vora_base_arch_sys_config_string_release(const char *env_var) { _vora_osu_config_string_release(env_var); }

vora_bool _vora_base_arch_sys_config_string_set(const char *name, const char *value)
{
    // Every status other than _VORA_OSU_ERR_OK becomes VORA_FALSE, so the caller learns that
    // setting failed but not why.
    return (_VORA_OSU_ERR_OK == _vora_osu_config_string_set(name, value)) ? VORA_TRUE : VORA_FALSE;
}

void _vora_base_arch_sys_load_config_strings(void) { _vora_osu_load_config_strings(); }

/* ------------------------------------------------------------- libraries */

vora_library *_vora_base_arch_library_load(const char *name) { return _vora_osu_library_load(name); }
void _vora_base_arch_library_unload(vora_library *handle) { _vora_osu_library_unload(handle); }

vora_bool _vora_base_arch_library_init(vora_library *handle, void *param, u32 *retval)
{
    // The two outcomes are separate: the returned boolean tells whether the OS layer's call
    // succeeded, and retval is handed down for that layer to fill.
    return (_VORA_OSU_ERR_OK == _vora_osu_library_init(handle, param, retval)) ? VORA_TRUE : VORA_FALSE;
}

VORA_C_END
