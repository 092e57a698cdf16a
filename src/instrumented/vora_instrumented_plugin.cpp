// The instrumentation plug-in loader: feature masks per client API, the driver's operation table
// for the plug-in, event forwarding and counter id conversion.
#include <stdarg.h>

#include "base/vora_instrumented.h"
#include "base/vora_profiling.h"
#include "base/vora_runtime.h"

// Loads an instrumentation plug-in library, swaps operation tables with it through core_data, and
// forwards driver events to the handler found in plugin_inst. Calls in the other direction arrive
// through core_inst, which changes the feature masks or hands over to the profiling layer. The
// masks live apart from the load state, so unloading does not clear them. The handle and
// plugin_inst are plain variables without a lock, so loading and unloading must not overlap with
// the sending of events.
VORA_C_BEGIN
/* Feature masks per client API; plain words, accessed atomically since any thread may read them
 * while the plug-in changes them. */
u32 _vora_instrumented_enabled_features[CINSTR_CLIENTAPI_MAX];
VORA_C_END

namespace {

// Set only after the library's init has reported success, so a non-null handle is what load,
// unload and event sending take to mean that a plug-in is present.
vora_library *plugin_library_handle = NULL;
cinstr_plugin_instance plugin_inst;

// Guards the index into the mask array; it relies on the enum values from EGL to DX being
// contiguous.
bool is_single_api(cinstr_clientapi_t api) { return api >= CINSTR_CLIENTAPI_EGL && api <= CINSTR_CLIENTAPI_DX; }

cinstr_driver_info cinstr_core_get_driver_info(void)
{
    cinstr_driver_info info;
    info.sw_version = 0;
    info.hw_model = 4;
    info.hw_version = 0;
    return info;
}

cinstr_error_t core_feature_disable(cinstr_clientapi_t api, cinstr_feature_t feature)
{
    if (!is_single_api(api)) return CINSTR_ERROR_UNKNOWN;
    // One atomic step, so a change of other bits made at the same moment by another thread is not
    // lost. Disabling 0x4 in a mask of 0x5 leaves 0x1.
    __atomic_fetch_and(&_vora_instrumented_enabled_features[api], ~(u32)feature, __ATOMIC_RELAXED);
    return CINSTR_ERROR_SUCCESS;
}

u32 core_profiling_start(u32 limit) { return _vora_base_profiling_start(limit); }

u32 core_profiling_stop(void) { return _vora_base_profiling_stop(); }

// Reads from index 0 until count entries are filled or the profiling layer refuses an index. No
// read position is kept, so a second call starts at the first event again.
u32 core_profiling_get_events(cinstr_profiling_entry_t *entries, u32 count)
{
    u32 fetched = 0;
    while (fetched < count && _vora_base_profiling_get_event(fetched, &entries[fetched])) ++fetched;
    return fetched;
}

cinstr_error_t core_profiling_clear(void)
{
    _vora_base_profiling_clear();
    return CINSTR_ERROR_SUCCESS;
}

/* No counter context exists in this build. */
u32 core_get_number_of_counters(void) { return 0; }

cinstr_error_t core_get_counters(u32 *ids, u32 size)
{
    (void)ids;
    (void)size;
    return CINSTR_ERROR_UNKNOWN;
}

cinstr_error_t core_counter_change(u32 id)
{
    (void)id;
    return CINSTR_ERROR_UNKNOWN;
}

// The initialisers are positional and must follow the member order of cinstr_core_instance. Two
// neighbouring slots share core_counter_change, since both refuse in the same way.
const cinstr_core_instance core_inst = {
    CINSTR_FEATURE_TIMELINE_PROFILING,
    cinstr_core_get_driver_info,
    _vora_instrumented_plugin_feature_enable,
    core_feature_disable,
    core_profiling_start,
    core_profiling_stop,
    core_profiling_get_events,
    core_profiling_clear,
    core_get_number_of_counters,
    core_get_counters,
    core_counter_change,
    core_counter_change,
    NULL,
    NULL,
};

// Handed to the library's init. It points to objects of static lifetime, so the pointers stay
// valid for as long as the plug-in is loaded.
cinstr_core_data core_data = {CINSTR_CORE_VERSION, &core_inst, &plugin_inst};

/* Hands one event to the plug-in's handler, if there is one. */
void send_event(struct cinstr_event_data *event, ...)
{
    // Both tests are needed: a loaded plug-in may have left its handler null.
    if (plugin_library_handle == NULL || plugin_inst.handle_event == NULL) return;
    va_list args;
    va_start(args, event);
    (void)plugin_inst.handle_event(event, args);
    va_end(args);
}

} // namespace

VORA_C_BEGIN

cinstr_error_t _vora_instrumented_plugin_feature_enable(cinstr_clientapi_t api, cinstr_feature_t feature)
{
    if (api == CINSTR_CLIENTAPI_ALL) {
        for (u32 i = 0; i < CINSTR_CLIENTAPI_MAX; ++i)
            __atomic_fetch_or(&_vora_instrumented_enabled_features[i], (u32)feature, __ATOMIC_RELAXED);
        return CINSTR_ERROR_SUCCESS;
    }
    if (!is_single_api(api)) return CINSTR_ERROR_UNKNOWN;
    __atomic_fetch_or(&_vora_instrumented_enabled_features[api], (u32)feature, __ATOMIC_RELAXED);
    return CINSTR_ERROR_SUCCESS;
}

u32 _vora_instrumented_get_enabled_features(cinstr_clientapi_t api)
{
    // The unsigned cast turns a negative value into a large one, so a single comparison covers
    // both ends of the array.
    if ((u32)api >= CINSTR_CLIENTAPI_MAX) return 0;
    return __atomic_load_n(&_vora_instrumented_enabled_features[api], __ATOMIC_RELAXED);
}

void _vora_instrumented_reset_enabled_features(void)
{
    for (u32 i = 0; i < CINSTR_CLIENTAPI_MAX; ++i)
        __atomic_store_n(&_vora_instrumented_enabled_features[i], 0u, __ATOMIC_RELAXED);
}

void _vora_instrumented_plugin_load(void)
{
    if (plugin_library_handle != NULL) return;
    // An earlier init that failed may have left pointers into a library that has since been
    // unloaded.
    plugin_inst.get_info = NULL;
    plugin_inst.handle_event = NULL;
    plugin_inst.term = NULL;

    vora_library *library = _vora_sys_library_load("libvorainstr");
    if (library == NULL) return;

    // Starts as a failure, so an init that never writes its result is not taken for a success.
    u32 result = 1;
    if (!_vora_sys_library_init(library, &core_data, &result) || result != 0) {
        _vora_sys_library_unload(library);
        return;
    }
    plugin_library_handle = library;
}

void _vora_instrumented_plugin_unload(void)
{
    if (plugin_library_handle == NULL) return;
    // Must come before the unload, because the code of term lives in the library.
    if (plugin_inst.term != NULL) (void)plugin_inst.term();
    _vora_sys_library_unload(plugin_library_handle);
    plugin_library_handle = NULL;
    plugin_inst.get_info = NULL;
    plugin_inst.handle_event = NULL;
    plugin_inst.term = NULL;
}

void _vora_instrumented_plugin_send_event_frame_complete(cinstr_event_t type, u32 frame_number)
{
    struct cinstr_event_data event;
    _vora_sys_memset(&event, 0, sizeof(event));
    event.type = type;
    event.payload.frame_complete.frame_number = frame_number;
    send_event(&event);
}

void _vora_instrumented_plugin_send_event_render_pass_complete(cinstr_event_t type, u32 render_pass_number,
                                                               u32 frame_number)
{
    struct cinstr_event_data event;
    _vora_sys_memset(&event, 0, sizeof(event));
    event.type = type;
    event.payload.render_pass_complete.frame_number = frame_number;
    event.payload.render_pass_complete.render_pass_number = render_pass_number;
    send_event(&event);
}

void _vora_instrumented_plugin_send_event_counters(cinstr_counter_source source, u32 count,
                                                   struct vora_counter *counters, s64 *values)
{
    // Repeats the test in send_event to spare the allocation and conversion when nobody listens.
    if (plugin_library_handle == NULL || plugin_inst.handle_event == NULL) return;
    // Keeps the byte size below within 32 bits; the largest count that passes is 0x3FFFFFFF.
    if (count > 0xFFFFFFFFu / (u32)sizeof(u32)) return;
    u32 *ids = (u32 *)_vora_sys_malloc(count * (u32)sizeof(u32));
    // A null result for zero bytes is no failure; the event then goes out with a count of 0.
    if (ids == NULL && count != 0) return;
    for (u32 i = 0; i < count; ++i) ids[i] = convert_native_id_to_cinstr_id(counters[i].info->id);

    struct cinstr_event_data event;
    _vora_sys_memset(&event, 0, sizeof(event));
    event.type = (source == VORA_CINSTR_COUNTER_SOURCE_GP || source == VORA_CINSTR_COUNTER_SOURCE_PP)
                     ? CINSTR_EVENT_COUNTERS_HW
                     : CINSTR_EVENT_COUNTERS_SW;
    event.payload.perfcount.source = (u32)source;
    event.payload.perfcount.count = count;
    event.payload.perfcount.counters = ids;
    event.payload.perfcount.values = values;
    send_event(&event);
    // The id array lives only as long as the handler call, so a handler that needs the ids later
    // must copy them.
    _vora_sys_free(ids);
}

u32 convert_native_id_to_cinstr_id(u32 id)
{
    if (id >= 0x4000004Au && id <= 0x40000051u) return 4900;
    if (id == 0x40002740u) return 3900;
    // Native 3000 moves to 0 because 0x40002710 is the id that becomes 3000 below.
    if (id == 3000) return 0;
    if ((id >= 1000 && id <= 1040) || (id >= 2000 && id <= 2062)) return id;
    // Shifts the block to start at 3000, so 0x40002731 becomes 3033.
    if (id >= 0x40002710u && id <= 0x40002731u) return id - 0x40002710u + 3000;
    if (id >= 0x40000000u && id <= 0x4000003Du) return id - 0x40000000u + 4000;
    return 0xFFFFFFFFu;
}

// The reverse mapping is looser than the forward one: 5 gives 3005, an id the forward direction
// refuses. Eight native ids share 4900, and all of them come back as 0x4000004A.
u32 convert_cinstr_id_to_native_id(u32 id)
{
    // The two single ids must be tested before the ranges, which would otherwise turn 4900 into
    // 0x40000384.
    if (id == 4900) return 0x4000004Au;
    if (id == 3900) return 0x40002740u;
    if (id < 1000) return id + 3000;
    if (id < 3000) return id;
    if (id < 4000) return id - 3000 + 0x40002710u;
    if (id < 5000) return id - 4000 + 0x40000000u;
    return 0xFFFFFFFFu;
}

VORA_C_END
