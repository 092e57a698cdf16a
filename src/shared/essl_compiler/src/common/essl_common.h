// Basic types and conventions shared by every part of the shading-language compiler.
#ifndef ESSL_COMMON_H
#define ESSL_COMMON_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "essl/essl_compiler.h"

namespace essl {

typedef int essl_bool;
constexpr essl_bool ESSL_FALSE = 0;
constexpr essl_bool ESSL_TRUE = 1;

// Result of every operation that can run out of memory: 0 is failure.
typedef unsigned int memerr;
constexpr memerr MEM_ERROR = 0;
constexpr memerr MEM_OK = 1;

// Bails out of the calling function with a failure when an allocation failed.
#define ESSL_CHECK(x)              \
    do {                           \
        if (!(x)) return 0;        \
    } while (0)

}  // namespace essl

#endif
