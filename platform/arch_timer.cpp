// Stands in for the platform's timer set-up: the driver calls it once at the kernel open and once at
// the close and relies on nothing it does, so it only counts the calls.
#include "platform/arch_timer.h"

#include <atomic>

namespace {
std::atomic<u32> init_calls{0};
std::atomic<u32> cleanup_calls{0};
} // namespace

VORA_C_BEGIN

void arch_init_timer(u32 arg)
{
    (void)arg;
    init_calls.fetch_add(1);
}

void arch_cleanup_timer(void) { cleanup_calls.fetch_add(1); }

u32 arch_timer_init_calls(void) { return init_calls.load(); }
u32 arch_timer_cleanup_calls(void) { return cleanup_calls.load(); }

VORA_C_END
