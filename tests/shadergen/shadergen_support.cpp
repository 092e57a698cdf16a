#include "shadergen_support.h"

#include <cstdlib>

namespace shadergen_test {

alloc_counter g_alloc;

void reset_alloc(unsigned fail_at) { g_alloc = alloc_counter{0, 0, fail_at}; }

void *counting_alloc(essl_size_t size)
{
    ++g_alloc.allocations;
    if (g_alloc.fail_at != 0 && g_alloc.allocations == g_alloc.fail_at) return nullptr;
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++g_alloc.outstanding;
    return p;
}

void counting_free(void *p)
{
    if (p == nullptr) return;
    --g_alloc.outstanding;
    std::free(p);
}

}  // namespace shadergen_test
