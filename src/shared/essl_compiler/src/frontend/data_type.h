// Exact conversion of floating-point literal texts to binary64 values.
#ifndef ESSL_DATA_TYPE_H
#define ESSL_DATA_TYPE_H

#include "common/essl_mem.h"

namespace essl {

// Converts the NUL-terminated literal text `in` to the nearest double (ties to even).
// 1 and *res set when the text is a number; 0 when it is not or memory ran out.
int _essl_convert_string_to_double(mempool *pool, const char *in, double *res);

}  // namespace essl

#endif
