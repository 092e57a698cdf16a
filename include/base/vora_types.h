// Integer, boolean and result types shared by every part of the driver.
// Freestanding: records built from these types are checked on 32-bit targets.
#ifndef VORA_BASE_TYPES_H
#define VORA_BASE_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

typedef float f32;
typedef double f64;

/* The driver's boolean: 1 true, 0 false, an unsigned machine word. */
typedef unsigned long vora_bool;
#define VORA_TRUE ((vora_bool)1)
#define VORA_FALSE ((vora_bool)0)

/* A 32-bit GPU-side address. */
typedef u32 vora_addr;

typedef enum vora_err_code {
    VORA_ERR_NO_ERROR = 0,
    VORA_ERR_OUT_OF_MEMORY = -1,
    VORA_ERR_FUNCTION_FAILED = -2,
    VORA_ERR_EARLY_OUT = -3,
    VORA_ERR_TIMEOUT = -5
} vora_err_code;

/* Marks the functions that libVora.so exports. */
#define VORA_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define VORA_EXTERN_C extern "C"
#define VORA_C_BEGIN extern "C" {
#define VORA_C_END }
#else
#define VORA_EXTERN_C
#define VORA_C_BEGIN
#define VORA_C_END
#endif

/* Declares an exported function with C linkage. */
#define VORA_API VORA_EXTERN_C VORA_EXPORT

#endif
