// 32-bit layout of the render state word.
#include "shared/vk3_rsw.h"

static_assert(sizeof(vk3_rsw) == 64, "vk3_rsw is 64 bytes");
static_assert(offsetof(vk3_rsw, words) == 0, "vk3_rsw words start the record");
static_assert(VK3_RSW_SIZE == 64 && VK3_RSW_WORDS == 16, "RSW size constants");
