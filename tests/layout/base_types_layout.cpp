// Sizes of the shared integer types on the 32-bit targets.
#include "base/vora_types.h"

static_assert(sizeof(u8) == 1 && sizeof(u16) == 2 && sizeof(u32) == 4 && sizeof(u64) == 8, "integer widths");
static_assert(sizeof(vora_bool) == sizeof(void *), "vora_bool is a machine word");
static_assert(sizeof(vora_addr) == 4, "GPU addresses are 32-bit");
