/* Public interface of the shading-language compiler: create a compiler for one
 * shader, set options, run it, read the message log and the compiled shader. */
#ifndef ESSL_COMPILER_H
#define ESSL_COMPILER_H

#include "base/vora_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef u32 essl_size_t;

/* The caller's allocator: every piece of memory the compiler uses comes from it. */
typedef void *(*alloc_func)(essl_size_t size);
typedef void (*free_func)(void *ptr);

typedef enum shader_kind {
    SHADER_KIND_VERTEX_SHADER = 0,
    SHADER_KIND_FRAGMENT_SHADER = 1
} shader_kind;

typedef enum compiler_option {
    COMPILER_OPTION_UNKNOWN = 0,
    COMPILER_OPTION_NUM_VORAGX_INSTRUCTIONS = 1,
    COMPILER_OPTION_NUM_VORAGX_WORK_REGISTERS = 2,
    COMPILER_OPTION_NUM_VORAGX_CONSTANT_REGISTERS = 3,
    COMPILER_OPTION_MAX_VORAGX_REGALLOC_ITERATIONS = 4,
    COMPILER_OPTION_NUM_VORAK3_REGISTERS = 5,
    COMPILER_OPTION_ENABLE_FUNCTION_INLINING = 6,
    COMPILER_OPTION_OPTIMISE_CONDITIONAL_SELECT = 7,
    COMPILER_OPTION_OPTIMISE_GLOBAL_VARIABLES = 8,
    COMPILER_OPTION_OPTIMISE_LOOP_ENTRY = 9,
    COMPILER_OPTION_OPTIMISE_STORE_LOAD_FORWARDING = 10,
    COMPILER_OPTION_VORAGX_ADD_WORKAROUND = 11,
    COMPILER_OPTION_VORAGX_EXP2_WORKAROUND = 12,
    COMPILER_OPTION_VORAK3_STORE_WORKAROUND = 13,
    COMPILER_OPTION_VORAGX_CONSTANT_STORE_WORKAROUND = 14,
    COMPILER_OPTION_VORAK3_UNSAFE_STORE_REPORT = 15,
    COMPILER_OPTION_VORAK3_UNSAFE_STORE_ERROR = 16,
    COMPILER_OPTION_VORAGX_WORK_REG_READWRITE_WORKAROUND = 17,
    COMPILER_OPTION_VORAGX_CONSTANT_REG_READWRITE_WORKAROUND = 18,
    COMPILER_OPTION_VORAK3_POINTCOORD_SCALEBIAS = 19,
    COMPILER_OPTION_VORAK3_FRAGCOORD_SCALE = 20,
    COMPILER_OPTION_VORAK3_DERIVATIVE_SCALE = 21,
    COMPILER_OPTION_VORAK3_ADD_WITH_SCALE_OVERFLOW_WORKAROUND = 22
} compiler_option;

/* One compilation; opaque to callers. */
typedef struct compiler_context compiler_context;

/* Creates a compiler for one shader. The source text (all strings one after
 * another, not NUL-terminated) and the length array are borrowed: they must stay
 * valid and unchanged until the compiler is destroyed. Null on failure. */
VORA_EXPORT compiler_context *_essl_new_compiler(shader_kind kind, const char *concatenated_input_string,
                                                 const int *source_string_lengths, unsigned int n_source_strings,
                                                 unsigned int hw_rev, alloc_func alloc, free_func free_fn);
VORA_EXPORT void _essl_destroy_compiler(compiler_context *ctx);
/* 0 when the option code is known, -2 otherwise. */
VORA_EXPORT int _essl_set_compiler_option(compiler_context *ctx, compiler_option option, int value);
/* 0 on success, -1 out of memory, -2 failed (the log tells why). */
VORA_EXPORT int _essl_run_compiler(compiler_context *ctx);
VORA_EXPORT void _essl_set_source_string_report_offset(compiler_context *ctx, int source_string_report_offset);
VORA_EXPORT essl_size_t _essl_get_error_log_size(compiler_context *ctx);
VORA_EXPORT essl_size_t _essl_get_error_log(compiler_context *ctx, char *error_log_buffer,
                                            essl_size_t error_log_buffer_size);
VORA_EXPORT int _essl_get_n_errors(compiler_context *ctx);
VORA_EXPORT int _essl_get_n_warnings(compiler_context *ctx);
VORA_EXPORT essl_size_t _essl_get_binary_shader_size(compiler_context *ctx);
VORA_EXPORT essl_size_t _essl_get_binary_shader(compiler_context *ctx, void *binary_shader_buffer,
                                                essl_size_t binary_shader_buffer_size);

#ifdef __cplusplus
}
#endif

#endif
