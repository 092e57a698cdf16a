// The atomic integer is one 32-bit word on the target, so records that embed
// it keep their layout.
#include <stddef.h>

#include "base/vora_runtime.h"

static_assert(sizeof(vora_atomic_int) == 4, "vora_atomic_int is one word");
static_assert(offsetof(vora_atomic_int, u.val) == 0, "val at offset 0");
static_assert(sizeof(PidType) == 4, "PidType is 32-bit");
static_assert(VORA_THREAD_KEY_VORA_EGL_IMAGE == 6 && VORA_THREAD_KEY_MAX == 7, "thread keys");
static_assert(VORA_STATIC_MUTEX_MAX == 3, "static mutexes");
