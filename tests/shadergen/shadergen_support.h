// Allocators for the generator tests: a counting allocator over malloc that
// can refuse the n-th allocation.
#ifndef SHADERGEN_SUPPORT_H
#define SHADERGEN_SUPPORT_H

#include "essl/essl_compiler.h"

namespace shadergen_test {

struct alloc_counter {
    unsigned allocations;   // attempted since reset
    int outstanding;        // allocated and not yet freed
    unsigned fail_at;       // allocation number (from 1) that fails; 0 = none
};

extern alloc_counter g_alloc;

void reset_alloc(unsigned fail_at = 0);
void *counting_alloc(essl_size_t size);
void counting_free(void *p);

}  // namespace shadergen_test

#endif
