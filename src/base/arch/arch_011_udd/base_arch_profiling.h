// The architecture side of profiling: each function issues one profiling request to the kernel.
#ifndef VORA_BASE_ARCH_PROFILING_H
#define VORA_BASE_ARCH_PROFILING_H

#include "base/vora_profiling.h"

// Declares calls to record, count and read back profiling events, plus counter reports and
// annotations.
VORA_C_BEGIN

void _vora_base_arch_profiling_add_event(const cinstr_profiling_entry_t *evt);
// Returns the limit in effect, or 0 when the request is refused.
u32 _vora_base_arch_profiling_start(u32 limit);
u32 _vora_base_arch_profiling_stop(void);
// The entry is valid only after VORA_TRUE.
vora_bool _vora_base_arch_profiling_get_event(u32 index, cinstr_profiling_entry_t *evt);
void _vora_base_arch_profiling_clear(void);
u32 _vora_base_arch_profiling_get_enable_state(void);
void _vora_base_arch_profiling_report_sw_counters(u32 *counters, u32 num_counters);
vora_bool _vora_base_arch_profiling_annotate_setup(void);
void _vora_base_arch_profiling_annotate_write(const void *data, u32 length);

VORA_C_END

#endif
