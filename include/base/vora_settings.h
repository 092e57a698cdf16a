// The kernel driver's user settings as the driver sees them: read at open, updated when the
// kernel announces a change.
#ifndef VORA_BASE_SETTINGS_H
#define VORA_BASE_SETTINGS_H

#include "base/vora_types.h"

VORA_C_BEGIN

typedef enum _vora_setting_t {
    VORA_SETTING_SW_EVENTS_ENABLE = 0,
    VORA_SETTING_COLORBUFFER_CAPTURE_ENABLED = 1,
    VORA_SETTING_DEPTHBUFFER_CAPTURE_ENABLED = 2,
    VORA_SETTING_STENCILBUFFER_CAPTURE_ENABLED = 3,
    VORA_SETTING_PER_TILE_COUNTERS_CAPTURE_ENABLED = 4,
    VORA_SETTING_BUFFER_CAPTURE_COMPOSITOR = 5,
    VORA_SETTING_BUFFER_CAPTURE_WINDOW = 6,
    VORA_SETTING_BUFFER_CAPTURE_OTHER = 7,
    VORA_SETTING_BUFFER_CAPTURE_N_FRAMES = 8,
    VORA_SETTING_BUFFER_CAPTURE_RESIZE_FACTOR = 9,
    VORA_SETTING_SW_COUNTER_ENABLED = 10,
    VORA_SETTING_MAX = 11
} _vora_setting_t;

/* The cached value of a setting; a setting above 10 is an internal-check failure. */
VORA_API u32 _vora_base_get_setting(_vora_setting_t setting);

/* Hook around a framebuffer pan; does nothing in this build. */
VORA_API void _vora_base_vsync_event_report(u32 event);

VORA_C_END

#endif
