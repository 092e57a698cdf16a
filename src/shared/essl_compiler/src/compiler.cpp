// The compiler's public interface and the compile driver: front end, lowering,
// middle end and the target's back end, with the log deciding the result.
#include <string.h>

#include "compiler_context.h"
#include "frontend/ast_to_lir.h"
#include "middle/middle.h"

using essl::memerr;

namespace {

// The context comes straight from the caller's allocator, not from the pool, because it contains
// the pool. Undoing it therefore takes two steps in a fixed order: destroy the pool, then free the
// context. Each failure path below undoes just what has been set up so far, and the result is then
// null.
compiler_context *allocate_compiler_context(alloc_func alloc, free_func free_fn)
{
    if (alloc == nullptr || free_fn == nullptr) return nullptr;
    void *mem = alloc((essl_size_t)sizeof(compiler_context));
    if (mem == nullptr) return nullptr;
    compiler_context *ctx = static_cast<compiler_context *>(mem);
    // Zeroing leaves the run flags false and the front end and descriptor null, so a context that
    // is only partly built can still be passed to `_essl_destroy_compiler`.
    memset(static_cast<void *>(ctx), 0, sizeof(*ctx));
    // The tracker must be ready before the pool, which is initialised with it. It also keeps the
    // free function that destruction uses later.
    essl::_essl_mempool_tracker_init(&ctx->mem_tracker, alloc, free_fn);
    if (!essl::_essl_mempool_init(&ctx->pool, 0, &ctx->mem_tracker)) {
        free_fn(ctx);
        return nullptr;
    }
    ctx->options = essl::_essl_new_compiler_options(&ctx->pool);
    if (ctx->options == nullptr || !essl::_essl_output_buffer_init(&ctx->out_buf, &ctx->pool)) {
        essl::_essl_mempool_destroy(&ctx->pool);
        free_fn(ctx);
        return nullptr;
    }
    return ctx;
}

// Accepts a null `input` when the total length is zero, and null `lengths` when there are no
// strings. Negative lengths are refused.
bool valid_sources(const char *input, const int *lengths, unsigned n)
{
    if (n > 0 && lengths == nullptr) return false;
    // The sum is 64 bits wide so that it cannot wrap: two lengths of 2000000000 add up to
    // 4000000000 and are refused below.
    unsigned long long total = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (lengths[i] < 0) return false;
        total += (unsigned)lengths[i];
    }
    // Offsets into the text are signed 32-bit throughout the compiler.
    if (total > (unsigned long long)INT32_MAX) return false;
    return total == 0 || input != nullptr;
}

// `ctx->desc` must be set before this call, since the front end is built for that target.
bool create_frontend(compiler_context *ctx, const char *input, const int *lengths, unsigned n)
{
    ctx->frontend_ctx = essl::_essl_new_frontend(&ctx->pool, ctx->desc, input, lengths, n);
    return ctx->frontend_ctx != nullptr;
}

// What a phase that failed without counting an error means.
int examine_error(compiler_context *ctx)
{
    essl::error_context *err = ctx->frontend_ctx->err_context;
    if (essl::_essl_error_get_n_errors(err) != 0) return VORA_ERR_FUNCTION_FAILED;
    // The tracker remembers that an allocation failed, which tells a phase that ran out of memory
    // from one that failed for no reported reason. Both cases are written to the log, so the
    // failure does not go unexplained.
    if (ctx->mem_tracker.out_of_memory_encountered) {
        essl::_essl_error_out_of_memory(err);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    (void)essl::_essl_error(err, essl::ERR_INTERNAL_COMPILER_ERROR, 0, "Internal compiler error.\n");
    return VORA_ERR_FUNCTION_FAILED;
}

// Logged errors outrank the phase's own return value: a phase that reports success after logging
// an error still stops the compilation.
int phase_result(compiler_context *ctx, bool succeeded)
{
    if (essl::_essl_error_get_n_errors(ctx->frontend_ctx->err_context) != 0) return VORA_ERR_FUNCTION_FAILED;
    if (!succeeded) return examine_error(ctx);
    return VORA_ERR_NO_ERROR;
}

// The phases share one translation unit: the front end creates it, lowering and the middle end
// rewrite it in place, and the target's driver turns it into words in `out_buf`. The result is
// checked after each phase, so a later one never sees a unit that an earlier one failed on.
int run(compiler_context *ctx)
{
    essl::error_context *err = ctx->frontend_ctx->err_context;
    essl::typestorage_context *ts = ctx->frontend_ctx->typestor_context;
    int r;
    ctx->tu = essl::_essl_run_frontend(ctx->frontend_ctx);
    if ((r = phase_result(ctx, ctx->tu != nullptr)) != 0) return r;
    memerr ok = essl::_essl_ast_to_lir(&ctx->pool, err, ts, ctx->desc, ctx->options, ctx->tu);
    if ((r = phase_result(ctx, ok != 0)) != 0) return r;
    ok = essl::_essl_middle_transform(&ctx->pool, err, ts, ctx->desc, ctx->options, ctx->tu);
    if ((r = phase_result(ctx, ok != 0)) != 0) return r;
    ok = ctx->desc->driver(&ctx->pool, err, ts, ctx->desc, ctx->tu, &ctx->out_buf, ctx->options);
    return phase_result(ctx, ok != 0);
}

}  // namespace

namespace essl {

compiler_context *_essl_new_compiler_for_target(target_descriptor *desc, const char *concatenated_input_string,
                                                const int *source_string_lengths, unsigned n_source_strings,
                                                alloc_func alloc, free_func free_fn)
{
    if (desc == nullptr || !valid_sources(concatenated_input_string, source_string_lengths, n_source_strings))
        return nullptr;
    compiler_context *ctx = allocate_compiler_context(alloc, free_fn);
    if (ctx == nullptr) return nullptr;
    ctx->desc = desc;
    // Replaces the default options made during allocation, so that `_essl_set_compiler_option`
    // changes the options held by the caller's descriptor.
    ctx->options = desc->options;
    if (!create_frontend(ctx, concatenated_input_string, source_string_lengths, n_source_strings)) {
        _essl_destroy_compiler(ctx);
        return nullptr;
    }
    return ctx;
}

}  // namespace essl

// The shader kind, hardware revision and sources are checked before anything is allocated, so a
// refusal there has nothing to undo. Later failures go through `_essl_destroy_compiler`. The
// result is null in either case.
compiler_context *_essl_new_compiler(shader_kind kind, const char *concatenated_input_string,
                                     const int *source_string_lengths, unsigned int n_source_strings,
                                     unsigned int hw_rev, alloc_func alloc, free_func free_fn)
{
    essl::target_kind tkind;
    switch (kind) {
    case SHADER_KIND_VERTEX_SHADER: tkind = essl::TARGET_VERTEX_SHADER; break;
    case SHADER_KIND_FRAGMENT_SHADER: tkind = essl::TARGET_FRAGMENT_SHADER; break;
    default: return nullptr;
    }
    if (!essl::_essl_validate_hw_rev(hw_rev)) return nullptr;
    if (!valid_sources(concatenated_input_string, source_string_lengths, n_source_strings)) return nullptr;
    compiler_context *ctx = allocate_compiler_context(alloc, free_fn);
    if (ctx == nullptr) return nullptr;
    // The revision's settings must be in the options before the descriptor is created from them.
    essl::_essl_set_compiler_options_for_hw_rev(ctx->options, hw_rev);
    ctx->desc = essl::_essl_new_target_descriptor(&ctx->pool, tkind, ctx->options);
    if (ctx->desc == nullptr ||
        !create_frontend(ctx, concatenated_input_string, source_string_lengths, n_source_strings)) {
        _essl_destroy_compiler(ctx);
        return nullptr;
    }
    return ctx;
}

void _essl_destroy_compiler(compiler_context *ctx)
{
    if (ctx == nullptr) return;
    // The free function is stored inside the context, so it is copied out before the memory that
    // holds it is released.
    free_func free_fn = ctx->mem_tracker.free;
    essl::_essl_mempool_destroy(&ctx->pool);
    free_fn(ctx);
}

int _essl_set_compiler_option(compiler_context *ctx, compiler_option option, int value)
{
    if (ctx == nullptr) return VORA_ERR_FUNCTION_FAILED;
    return essl::_essl_set_compiler_option_value(ctx->options, option, value) ? VORA_ERR_NO_ERROR
                                                                                : VORA_ERR_FUNCTION_FAILED;
}

int _essl_run_compiler(compiler_context *ctx)
{
    if (ctx == nullptr || ctx->has_run) return VORA_ERR_FUNCTION_FAILED;
    // Set before the run starts, so a failed run cannot be repeated either.
    ctx->has_run = essl::ESSL_TRUE;
    int r = run(ctx);
    ctx->run_succeeded = r == VORA_ERR_NO_ERROR ? essl::ESSL_TRUE : essl::ESSL_FALSE;
    return r;
}

void _essl_set_source_string_report_offset(compiler_context *ctx, int offset)
{
    if (ctx == nullptr) return;
    essl::frontend_context *fe = ctx->frontend_ctx;
    essl::error_context *err = fe->err_context;
    essl::_essl_error_set_source_string_report_offset(err, offset);
    long long body_start = 0;
    // A negative offset counts leading prologue strings, and the body starts after their combined
    // length. With lengths 10, 20 and 100, an offset of -2 gives 30. An offset of zero or more
    // leaves the start at 0.
    if (offset < 0) {
        // Widened before negation, because negating the smallest int would overflow.
        long long n_prologue = -(long long)offset;
        for (unsigned i = 0; i < err->n_source_strings && (long long)i < n_prologue; ++i)
            body_start += err->source_string_lengths[i];
    }
    // The cast fits, because creation refused sources whose total length exceeds INT32_MAX.
    fe->prep_context.source_body_start = (int)body_start;
}

essl_size_t _essl_get_error_log_size(compiler_context *ctx)
{
    if (ctx == nullptr) return 0;
    size_t size = essl::_essl_error_get_log_size(ctx->frontend_ctx->err_context);
    // A size too large for the return type is reported as the largest value instead of being cut
    // to its low bits.
    return size > UINT32_MAX ? UINT32_MAX : (essl_size_t)size;
}

essl_size_t _essl_get_error_log(compiler_context *ctx, char *error_log_buffer, essl_size_t error_log_buffer_size)
{
    if (ctx == nullptr) return 0;
    return (essl_size_t)essl::_essl_error_get_log(ctx->frontend_ctx->err_context, error_log_buffer,
                                                  error_log_buffer_size);
}

int _essl_get_n_errors(compiler_context *ctx)
{
    if (ctx == nullptr) return 0;
    return (int)essl::_essl_error_get_n_errors(ctx->frontend_ctx->err_context);
}

int _essl_get_n_warnings(compiler_context *ctx)
{
    if (ctx == nullptr) return 0;
    return (int)essl::_essl_error_get_n_warnings(ctx->frontend_ctx->err_context);
}

essl_size_t _essl_get_binary_shader_size(compiler_context *ctx)
{
    if (ctx == nullptr || !ctx->run_succeeded) return 0;
    size_t words = essl::_essl_output_buffer_get_size(&ctx->out_buf);
    // The buffer counts 32-bit words and the interface counts bytes. More than 1073741823 words
    // would overflow the multiplication, so 0 is returned instead.
    return words > UINT32_MAX / 4 ? 0 : (essl_size_t)(4 * words);
}

// Copies as much as fits and returns the number of bytes copied, so a short buffer receives the
// beginning of the binary. Without a successful run the size is 0 and the buffer is left
// untouched.
essl_size_t _essl_get_binary_shader(compiler_context *ctx, void *binary_shader_buffer,
                                    essl_size_t binary_shader_buffer_size)
{
    if (ctx == nullptr || binary_shader_buffer == nullptr) return 0;
    essl_size_t size = _essl_get_binary_shader_size(ctx);
    essl_size_t n = binary_shader_buffer_size < size ? binary_shader_buffer_size : size;
    if (n > 0) memcpy(binary_shader_buffer, essl::_essl_output_buffer_get_raw_pointer(&ctx->out_buf), n);
    return n;
}
