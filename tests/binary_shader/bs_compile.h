// Compiles one shader from source into a container for the loader tests.
// Header-only: every test program that includes it links the compiler.
#ifndef VORA_TESTS_BINARY_SHADER_BS_COMPILE_H
#define VORA_TESTS_BINARY_SHADER_BS_COMPILE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "essl/essl_compiler.h"
#include "tests/binary_shader/bs_test_builder.h"

namespace bst {

inline void *compiler_alloc(essl_size_t n)
{
    return std::malloc(n == 0 ? 1 : n);
}

inline void compiler_free(void *p)
{
    std::free(p);
}

/* The container the compiler writes for `source`; empty, with a test
 * failure carrying the compiler's log, when it does not compile. */
inline B compile(shader_kind kind, const std::string &source)
{
    int length = static_cast<int>(source.size());
    compiler_context *ctx =
        _essl_new_compiler(kind, source.data(), &length, 1, 0x10000, compiler_alloc, compiler_free);
    B out;
    if (ctx == nullptr) {
        ADD_FAILURE() << "no compiler";
        return out;
    }
    if (_essl_run_compiler(ctx) == 0) {
        out.d.resize(_essl_get_binary_shader_size(ctx));
        _essl_get_binary_shader(ctx, out.d.data(), static_cast<essl_size_t>(out.d.size()));
    } else {
        std::string log(_essl_get_error_log_size(ctx) + 1, '\0');
        _essl_get_error_log(ctx, &log[0], static_cast<essl_size_t>(log.size()));
        ADD_FAILURE() << "shader does not compile: " << log.c_str() << "\n" << source;
    }
    _essl_destroy_compiler(ctx);
    return out;
}

} // namespace bst

#endif
