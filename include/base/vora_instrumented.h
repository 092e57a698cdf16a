// The instrumentation plug-in interface: the driver's table of profiling operations handed to an
// optional plug-in library ("libvorainstr"), the plug-in's own table, the per-API feature masks and
// the events forwarded to the plug-in.
#ifndef VORA_BASE_INSTRUMENTED_H
#define VORA_BASE_INSTRUMENTED_H

#include <stdarg.h>

#include "base/vora_profiling.h"
#include "base/vora_types.h"

VORA_C_BEGIN

typedef enum cinstr_clientapi_t {
    CINSTR_CLIENTAPI_COMMON = 0,
    CINSTR_CLIENTAPI_EGL = 1,
    CINSTR_CLIENTAPI_GLES = 2,
    CINSTR_CLIENTAPI_VG = 3,
    CINSTR_CLIENTAPI_CL = 4,
    CINSTR_CLIENTAPI_GL = 5,
    CINSTR_CLIENTAPI_DX = 6,
    CINSTR_CLIENTAPI_MAX = 7,
    CINSTR_CLIENTAPI_ALL = 0xFFFF
} cinstr_clientapi_t;

typedef enum cinstr_feature_t {
    CINSTR_FEATURE_LOG_DEBUG = 1,
    CINSTR_FEATURE_LOG_WARNINGS = 2,
    CINSTR_FEATURE_LOG_ERRORS = 4,
    CINSTR_FEATURE_LOG_API = 8,
    CINSTR_FEATURE_API_STUB = 16,
    CINSTR_FEATURE_API_MANIP = 32,
    CINSTR_FEATURE_TIMELINE_PROFILING = 64,
    CINSTR_FEATURE_JOB_DUMP = 256,
    CINSTR_FEATURE_COUNTERS_HW_TILE = 0x1000,
    CINSTR_FEATURE_COUNTERS_HW_CORE = 0x2000,
    CINSTR_FEATURE_COUNTERS_SW_ALL = 0x10000,
    CINSTR_FEATURE_FRAME_COMPLETE = 0x100000,
    CINSTR_FEATURE_APP_CREATE_DESTROY = 0x1000000
} cinstr_feature_t;

typedef enum cinstr_error_t {
    CINSTR_ERROR_SUCCESS = 0,
    CINSTR_ERROR_UNKNOWN = 1
} cinstr_error_t;

typedef enum cinstr_event_t {
    CINSTR_EVENT_APP_CREATED = 0,
    CINSTR_EVENT_APP_DESTROYED = 1,
    CINSTR_EVENT_RENDER_PASS_COMPLETE_CPU = 2,
    CINSTR_EVENT_FRAME_COMPLETE_CPU = 3,
    CINSTR_EVENT_RENDER_PASS_COMPLETE = 4,
    CINSTR_EVENT_FRAME_COMPLETE = 5,
    CINSTR_EVENT_LOG_DEBUG = 6,
    CINSTR_EVENT_LOG_WARNING = 7,
    CINSTR_EVENT_LOG_ERROR = 8,
    CINSTR_EVENT_API_CALL_ENTER = 9,
    CINSTR_EVENT_API_CALL_EXIT = 10,
    CINSTR_EVENT_COUNTERS_HW = 11,
    CINSTR_EVENT_COUNTERS_SW = 12
} cinstr_event_t;

typedef enum cinstr_event_return_action_t {
    CINSTR_EVENT_ACTION_NONE = 0,
    CINSTR_EVENT_ACTION_STUB = 1
} cinstr_event_return_action_t;

typedef enum cinstr_counter_source {
    VORA_CINSTR_COUNTER_SOURCE_EGL = 0,
    VORA_CINSTR_COUNTER_SOURCE_OPENGLES = 1000,
    VORA_CINSTR_COUNTER_SOURCE_OPENVG = 2000,
    VORA_CINSTR_COUNTER_SOURCE_GP = 3000,
    VORA_CINSTR_COUNTER_SOURCE_PP = 4000
} cinstr_counter_source;

typedef struct cinstr_driver_info {
    u32 sw_version;
    u32 hw_model;
    u32 hw_version;
} cinstr_driver_info;

struct cinstr_event_data {
    cinstr_event_t type;
    union {
        struct {
            u32 api;
            u32 level;
        } log;
        struct {
            u32 api_id;
            u32 function;
        } api;
        struct {
            u32 frame_number;
        } frame_complete;
        struct {
            u32 frame_number;
            u32 render_pass_number;
        } render_pass_complete;
        struct {
            u32 source;
            u32 count;
            u32 *counters;
            s64 *values;
        } perfcount;
        struct {
            u32 api;
            u32 counter_id;
            s32 increment;
        } perfcount_sw;
        struct {
            u32 size;
            void *data;
        } perfcount_hw;
    } payload;
};

/* The driver's operations, handed to the plug-in. */
typedef struct cinstr_core_instance {
    u32 features_available;
    cinstr_driver_info (*cinstr_core_get_driver_info)(void);
    cinstr_error_t (*feature_enable)(cinstr_clientapi_t api, cinstr_feature_t feature);
    cinstr_error_t (*feature_disable)(cinstr_clientapi_t api, cinstr_feature_t feature);
    u32 (*profiling_start)(u32 limit);
    u32 (*profiling_stop)(void);
    u32 (*profiling_get_events)(cinstr_profiling_entry_t *entries, u32 count);
    cinstr_error_t (*profiling_clear)(void);
    u32 (*get_number_of_counters)(void);
    cinstr_error_t (*get_counters)(u32 *ids, u32 size);
    cinstr_error_t (*counter_enable)(u32 id);
    cinstr_error_t (*counter_disable)(u32 id);
    cinstr_error_t (*cinstr_core_feature_configure_hw_counters)(u32 source, u32 counter0, u32 counter1);
    cinstr_error_t (*configure_job_dump)(u32 flags);
} cinstr_core_instance;

/* The plug-in's operations, filled in by the plug-in. */
typedef struct cinstr_plugin_instance {
    void (*get_info)(u32 what, u64 *value);
    cinstr_event_return_action_t (*handle_event)(struct cinstr_event_data *event, va_list args);
    cinstr_error_t (*term)(void);
} cinstr_plugin_instance;

/* The argument of the plug-in's "vora_library_init" entry, which returns 0 to stay loaded. */
typedef struct cinstr_core_data {
    u32 core_version;
    const cinstr_core_instance *core;
    cinstr_plugin_instance *plugin;
} cinstr_core_data;

#define CINSTR_CORE_VERSION 0x10000u

/* A driver counter: `info->id` is the driver's counter id. */
typedef struct vora_counter_info {
    u32 id;
} vora_counter_info;

typedef struct vora_counter {
    const vora_counter_info *info;
} vora_counter;

/* Enabled instrumentation features, one mask per cinstr_clientapi_t entry (0..6). */
VORA_EXPORT extern u32 _vora_instrumented_enabled_features[CINSTR_CLIENTAPI_MAX];

/* Loads "libvorainstr" and enters it; a missing or refusing plug-in is silently dropped. */
VORA_API void _vora_instrumented_plugin_load(void);
/* Calls the plug-in's term (when set) and unloads it. */
VORA_API void _vora_instrumented_plugin_unload(void);
/* Sets feature bits for api 1..6 or for CINSTR_CLIENTAPI_ALL; UNKNOWN for any other api. */
VORA_API cinstr_error_t _vora_instrumented_plugin_feature_enable(cinstr_clientapi_t api, cinstr_feature_t feature);
/* The feature mask of one api entry (0..6); 0 for any other api. */
VORA_API u32 _vora_instrumented_get_enabled_features(cinstr_clientapi_t api);

VORA_API void _vora_instrumented_plugin_send_event_frame_complete(cinstr_event_t type, u32 frame_number);
VORA_API void _vora_instrumented_plugin_send_event_render_pass_complete(cinstr_event_t type, u32 render_pass_number,
                                                                       u32 frame_number);
VORA_API void _vora_instrumented_plugin_send_event_counters(cinstr_counter_source source, u32 count,
                                                           struct vora_counter *counters, s64 *values);

/* Counter ids between the driver's numbering and the plug-in's; 0xFFFFFFFF when none. */
u32 convert_native_id_to_cinstr_id(u32 id);
u32 convert_cinstr_id_to_native_id(u32 id);

/* Test hook: clears every feature mask (they otherwise live as long as the process). */
void _vora_instrumented_reset_enabled_features(void);

VORA_C_END

#endif
