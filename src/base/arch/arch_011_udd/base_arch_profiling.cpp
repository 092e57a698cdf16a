// Profiling requests to the kernel and the annotation channel of the OS layer.
#include "base/arch/arch_011_udd/base_arch_profiling.h"

#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/os/linux/vora_osu.h"
#include "base/os/linux/vora_uku.h"
#include "base/vora_runtime.h"

// Translates profiling calls into driver requests, each built on the stack with the shared driver
// context. Recorded events live behind the driver: entries are added, counted on stop and fetched
// one by one by index. The enable state comes from a setting instead, and annotations go to the OS
// layer.
VORA_C_BEGIN

void _vora_base_arch_profiling_add_event(const cinstr_profiling_entry_t *evt)
{
    _vora_uk_profiling_add_event_s args;
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    // Only id and data words are sent; the entry's own timestamp is not passed on.
    args.event_id = evt->event_id;
    for (u32 i = 0; i < _VORA_PROFILING_EVENT_DATA_WORDS; ++i) args.data[i] = evt->data[i];
    (void)_vora_uku_profiling_add_event(&args);
}

u32 _vora_base_arch_profiling_start(u32 limit)
{
    _vora_uk_profiling_start_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    args.limit = limit;
    if (_vora_uku_profiling_start(&args) != _VORA_OSK_ERR_OK) return 0;
    // The limit is read back from the request, so it can differ from the one asked for; 0 reports
    // failure.
    return args.limit;
}

u32 _vora_base_arch_profiling_stop(void)
{
    _vora_uk_profiling_stop_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    args.count = 0;
    if (_vora_uku_profiling_stop(&args) != _VORA_OSK_ERR_OK) return 0;
    // A result of 0 can mean either no events or a refused request.
    return args.count;
}

vora_bool _vora_base_arch_profiling_get_event(u32 index, cinstr_profiling_entry_t *evt)
{
    _vora_uk_profiling_get_event_s args;
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    args.index = index;
    // On failure the caller's entry is left untouched.
    if (_vora_uku_profiling_get_event(&args) != _VORA_OSK_ERR_OK) return VORA_FALSE;
    evt->timestamp = args.timestamp;
    evt->event_id = args.event_id;
    for (u32 i = 0; i < _VORA_PROFILING_EVENT_DATA_WORDS; ++i) evt->data[i] = args.data[i];
    return VORA_TRUE;
}

void _vora_base_arch_profiling_clear(void)
{
    _vora_uk_profiling_clear_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    (void)_vora_uku_profiling_clear(&args);
}

u32 _vora_base_arch_profiling_get_enable_state(void)
{
    // Any nonzero setting is reduced to exactly 1.
    return _vora_base_arch_get_setting(VORA_SETTING_SW_EVENTS_ENABLE) != 0 ? 1 : 0;
}

void _vora_base_arch_profiling_report_sw_counters(u32 *counters, u32 num_counters)
{
    _vora_uk_sw_counters_report_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    // The array is passed by address, so it must hold num_counters values during the call.
    args.counters = counters;
    args.num_counters = num_counters;
    (void)_vora_uku_profiling_report_sw_counters(&args);
}

vora_bool _vora_base_arch_profiling_annotate_setup(void) { return _vora_osu_annotate_setup(); }

void _vora_base_arch_profiling_annotate_write(const void *data, u32 length) { _vora_osu_annotate_write(data, length); }

VORA_C_END
