// An allocator for the compiler's memory tracker that counts the bytes in use and
// their peak, and refuses to hand out more than Cap bytes at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "essl/essl_compiler.h"

template <size_t Cap>
struct counting_allocator {
    static inline size_t in_use = 0;
    static inline size_t peak = 0;
    static constexpr size_t cap = Cap;
    static void *alloc(essl_size_t size)
    {
        if (size > cap - in_use) return nullptr;
        size_t *p = static_cast<size_t *>(std::malloc(size + sizeof(max_align_t)));
        if (p == nullptr) return nullptr;
        *p = size;
        in_use += size;
        peak = std::max(peak, in_use);
        return reinterpret_cast<char *>(p) + sizeof(max_align_t);
    }
    static void release(void *q)
    {
        if (q == nullptr) return;
        size_t *p = reinterpret_cast<size_t *>(static_cast<char *>(q) - sizeof(max_align_t));
        in_use -= *p;
        std::free(p);
    }
};
