/* A small instrumentation plug-in for the loader tests: built as a shared library with the name
 * "libvorainstr.so". Its init result is set by the test; it counts its calls and keeps the last
 * event it was handed. */
#include <stdarg.h>
#include <string.h>

#include "base/vora_instrumented.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT int test_plugin_init_result = 0;
EXPORT int test_plugin_init_calls = 0;
EXPORT int test_plugin_term_calls = 0;
EXPORT int test_plugin_event_calls = 0;
EXPORT u32 test_plugin_core_version = 0;
EXPORT const cinstr_core_instance *test_plugin_core = 0;
EXPORT struct cinstr_event_data test_plugin_last_event;
EXPORT u32 test_plugin_last_counters[8];

static cinstr_event_return_action_t handle_event(struct cinstr_event_data *event, va_list args)
{
    (void)args;
    ++test_plugin_event_calls;
    test_plugin_last_event = *event;
    if (event->type == CINSTR_EVENT_COUNTERS_HW || event->type == CINSTR_EVENT_COUNTERS_SW) {
        u32 n = event->payload.perfcount.count < 8 ? event->payload.perfcount.count : 8;
        memcpy(test_plugin_last_counters, event->payload.perfcount.counters, n * sizeof(u32));
        test_plugin_last_event.payload.perfcount.counters = 0;
    }
    return CINSTR_EVENT_ACTION_NONE;
}

static cinstr_error_t term(void)
{
    ++test_plugin_term_calls;
    return CINSTR_ERROR_SUCCESS;
}

EXPORT int vora_library_init(void *param)
{
    cinstr_core_data *data = (cinstr_core_data *)param;
    ++test_plugin_init_calls;
    test_plugin_core_version = data->core_version;
    test_plugin_core = data->core;
    data->plugin->handle_event = handle_event;
    data->plugin->term = term;
    return test_plugin_init_result;
}
