// Compiles one shader from source into a container for the loader tests.
// Header-only: every test program that includes it links the test support library.
#ifndef VORA_TESTS_BINARY_SHADER_BS_COMPILE_H
#define VORA_TESTS_BINARY_SHADER_BS_COMPILE_H

#include <gtest/gtest.h>

#include <string>

#include "tests/binary_shader/bs_test_builder.h"
#include "tests/support/essl/test_kit.h"

namespace bst {

/* The container the compiler writes for `source`; empty, with a test
 * failure carrying the compiler's log, when it does not compile. */
inline B compile(shader_kind kind, const std::string &source)
{
    const essl_test::compile_result c = essl_test::compile(kind, source, 0x10000);
    B out;
    if (!c.created) {
        ADD_FAILURE() << "no compiler";
        return out;
    }
    if (c.result == 0) {
        out.d.assign(c.binary.begin(), c.binary.end());
    } else {
        ADD_FAILURE() << "shader does not compile: " << c.log << "\n" << source;
    }
    return out;
}

} // namespace bst

#endif
