// CPU allocations of the loader, with a test control that fails the n-th
// allocation and counts what is left allocated, and the test count of work.
#include <atomic>

#include "base/vora_runtime.h"
#include "shared/binary_shader/bs_internal.h"

namespace vora_bs {

namespace {

// Switches the bookkeeping in g_test on and off. Only this flag is atomic, not the fields of
// g_test, so allocations under test must not run on several threads at once.
std::atomic<bool> g_test_enabled{false};
bs_alloc_test_control g_test{};
std::atomic<bool> g_work_enabled{false};
std::atomic<u64> g_work{0};

} // namespace

void bs_work_test_begin()
{
    // Zeroed before counting is switched on, so that work from an earlier run is not included.
    g_work.store(0, std::memory_order_relaxed);
    g_work_enabled.store(true, std::memory_order_relaxed);
}

u64 bs_work_test_end()
{
    g_work_enabled.store(false, std::memory_order_relaxed);
    return g_work.load(std::memory_order_relaxed);
}

void bs_work_count(u64 elements)
{
    if (g_work_enabled.load(std::memory_order_relaxed)) {
        g_work.fetch_add(elements, std::memory_order_relaxed);
    }
}

bool bs_alloc_test_should_fail()
{
    if (!g_test_enabled.load(std::memory_order_relaxed)) {
        return false;
    }
    g_test.count++;
    // Counting starts at 1: with fail_at 3, two allocations pass, the third fails and later ones
    // pass again. A fail_at of 0 counts but fails none.
    return g_test.fail_at != 0 && g_test.count == g_test.fail_at;
}

void bs_alloc_test_begin(u64 fail_at)
{
    g_test = bs_alloc_test_control{};
    g_test.enabled = true;
    g_test.fail_at = fail_at;
    g_test_enabled.store(true, std::memory_order_relaxed);
}

bs_alloc_test_control bs_alloc_test_end()
{
    g_test_enabled.store(false, std::memory_order_relaxed);
    g_test.enabled = false;
    return g_test;
}

void *bs_malloc(u32 size)
{
    if (bs_alloc_test_should_fail()) {
        return nullptr;
    }
    void *p = _vora_sys_malloc(size);
    if (p != nullptr && g_test_enabled.load(std::memory_order_relaxed)) {
        g_test.outstanding++;
        g_test.bytes += size;
    }
    return p;
}

void *bs_calloc(u32 n, u32 size)
{
    const u64 total = static_cast<u64>(n) * size;
    // The product is formed in 64 bits, since 0x10000 times 0x10000 would wrap to 0 in 32. A
    // refusal here is not counted as an attempt.
    if (total > 0xFFFFFFFFu) {
        return nullptr;
    }
    void *p = bs_malloc(static_cast<u32>(total));
    if (p != nullptr) {
        _vora_sys_memset(p, 0, static_cast<u32>(total));
    }
    return p;
}

void bs_free(void *p)
{
    if (p == nullptr) {
        return;
    }
    // Blocks allocated before the test began lower the count too.
    if (g_test_enabled.load(std::memory_order_relaxed)) {
        g_test.outstanding--;
    }
    _vora_sys_free(p);
}

} // namespace vora_bs
