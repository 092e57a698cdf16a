// An allocator for the compiler's allocation-failure sweeps: once g_budget
// allocations have been handed out the next ones fail (-1: none fails), and
// g_live counts the blocks handed out and not yet freed.
#ifndef ESSL_TEST_FAILING_ALLOC_H
#define ESSL_TEST_FAILING_ALLOC_H

#include <cstdlib>

#include "essl/essl_compiler.h"

namespace essl_test {

inline long g_budget = -1;
inline long g_live = 0;

inline void *failing_alloc(essl_size_t n)
{
    if (g_budget == 0) return nullptr;
    if (g_budget > 0) --g_budget;
    ++g_live;
    return std::malloc(n == 0 ? 1 : n);
}

inline void counting_free(void *p)
{
    if (p != nullptr) --g_live;
    std::free(p);
}

}  // namespace essl_test

#endif
