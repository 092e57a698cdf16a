// The timer functions that the base driver calls when it opens and closes the kernel connection.
#ifndef VORA_PLATFORM_ARCH_TIMER_H
#define VORA_PLATFORM_ARCH_TIMER_H

#include "base/vora_types.h"

VORA_C_BEGIN

void arch_init_timer(u32 arg);
void arch_cleanup_timer(void);

/* Calls seen so far, for tests. */
u32 arch_timer_init_calls(void);
u32 arch_timer_cleanup_calls(void);

VORA_C_END

#endif
