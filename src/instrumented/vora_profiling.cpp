// Public profiling functions and the software counters, over the architecture layer.
#include "base/arch/arch_011_udd/base_arch_profiling.h"
#include "base/vora_debug.h"
#include "base/vora_instrumented.h"
#include "base/vora_profiling.h"
#include "base/vora_runtime.h"

// Hands profiling calls on to the architecture layer, filtering only new events by the feature
// mask before packing them into an entry. It also manages the blocks of software counters, which
// are allocated, reset, dumped through the same layer and freed by their owner.
VORA_C_BEGIN

void _vora_base_profiling_add_event(u32 event_id, u32 data0, u32 data1, u32 data2, u32 data3, u32 data4)
{
    // Events are dropped without notice unless timeline profiling is enabled in the mask of the
    // COMMON API; masks of other APIs have no influence here.
    if ((_vora_instrumented_get_enabled_features(CINSTR_CLIENTAPI_COMMON) & CINSTR_FEATURE_TIMELINE_PROFILING) == 0) {
        return;
    }
    cinstr_profiling_entry_t evt;
    evt.timestamp = 0;
    evt.event_id = event_id;
    evt.data[0] = data0;
    evt.data[1] = data1;
    evt.data[2] = data2;
    evt.data[3] = data3;
    evt.data[4] = data4;
    // The entry is on this function's stack, so its address is good only during the call.
    _vora_base_arch_profiling_add_event(&evt);
}

u32 _vora_base_profiling_start(u32 limit) { return _vora_base_arch_profiling_start(limit); }

u32 _vora_base_profiling_stop(void) { return _vora_base_arch_profiling_stop(); }

vora_bool _vora_base_profiling_get_event(u32 index, cinstr_profiling_entry_t *evt)
{
    return _vora_base_arch_profiling_get_event(index, evt);
}

void _vora_base_profiling_clear(void) { _vora_base_arch_profiling_clear(); }

u32 _vora_base_profiling_get_enable_state(void) { return _vora_base_arch_profiling_get_enable_state(); }

void _vora_base_profiling_report_sw_counters(u32 *counters, u32 num_counters)
{
    _vora_base_arch_profiling_report_sw_counters(counters, num_counters);
}

vora_bool _vora_base_profiling_annotate_setup(void) { return _vora_base_arch_profiling_annotate_setup(); }

void _vora_base_profiling_annotate_write(const void *data, u32 length)
{
    _vora_base_arch_profiling_annotate_write(data, length);
}

vora_sw_counters *_vora_sw_counters_alloc(void)
{
    // Comes zeroed, so a new block needs no reset before its first use.
    return (vora_sw_counters *)_vora_sys_calloc(1, sizeof(vora_sw_counters));
}

void _vora_sw_counters_free(vora_sw_counters *counters) { _vora_sys_free(counters); }

void _vora_sw_counters_reset(vora_sw_counters *counters)
{
    VORA_DEBUG_ASSERT_POINTER(counters);
    // Clears just the counter array; sizeof works here because the member is an array and not a
    // pointer.
    _vora_sys_memset(counters->counter, 0, sizeof(counters->counter));
}

void _vora_sw_counters_dump(vora_sw_counters *counters)
{
    VORA_DEBUG_ASSERT_POINTER(counters);
    _vora_base_profiling_report_sw_counters(counters->counter, VORA_SW_COUNTERS_COUNT);
}

VORA_C_END
