// Profiling: timeline events recorded by the kernel, per-frame software counters reported to it,
// and the profiler's annotation channel.
#ifndef VORA_BASE_PROFILING_H
#define VORA_BASE_PROFILING_H

#include "base/vora_types.h"

VORA_C_BEGIN

/* One timeline event; the kernel fills the timestamp. */
typedef struct cinstr_profiling_entry_t {
    u64 timestamp;
    u32 event_id;
    u32 data[5];
} cinstr_profiling_entry_t;

/* Event ids: kind in bits 24-31, channel in 16-23, reason or thread number in 0-15. */
#define VORA_PROFILING_EVENT_TYPE_SINGLE 0x00000000u
#define VORA_PROFILING_EVENT_TYPE_START 0x01000000u
#define VORA_PROFILING_EVENT_TYPE_STOP 0x02000000u
#define VORA_PROFILING_EVENT_TYPE_SUSPEND 0x03000000u
#define VORA_PROFILING_EVENT_TYPE_RESUME 0x04000000u

#define VORA_PROFILING_EVENT_NOTIFICATION_THREAD_START 0x01000002u
#define VORA_PROFILING_EVENT_NOTIFICATION_THREAD_STOP 0x02000002u
#define VORA_PROFILING_EVENT_CLEANUP_THREAD_START 0x01000003u
#define VORA_PROFILING_EVENT_CLEANUP_THREAD_STOP 0x02000003u
#define VORA_PROFILING_EVENT_SUSPEND 0x03000000u
#define VORA_PROFILING_EVENT_RESUME 0x04000000u
#define VORA_PROFILING_EVENT_RESUME_GP_FINISHED 0x04000028u
#define VORA_PROFILING_EVENT_RESUME_PP_FINISHED 0x04000029u
/* EGL opens and closes the driver side. */
#define VORA_PROFILING_EVENT_EGL_DRIVER_START 0x01000001u
#define VORA_PROFILING_EVENT_EGL_DRIVER_STOP 0x02000001u
/* A frame builder waits for a frame that is rendering, and a flush for a frame with nothing new. */
#define VORA_PROFILING_EVENT_SUSPEND_FRAME_WAIT 0x0300001Bu
#define VORA_PROFILING_EVENT_RESUME_FRAME_WAIT 0x0400001Bu
#define VORA_PROFILING_EVENT_SUSPEND_FLUSH_WAIT 0x0300001Cu
#define VORA_PROFILING_EVENT_RESUME_FLUSH_WAIT 0x0400001Cu
/* Single events of the rendering path. */
#define VORA_PROFILING_EVENT_WINDOW_POSTED 1u
#define VORA_PROFILING_EVENT_FLUSH 2u
#define VORA_PROFILING_EVENT_SWAP_BUFFERS 3u
#define VORA_PROFILING_EVENT_GP_JOB_START 5u
#define VORA_PROFILING_EVENT_PP_JOB_START 6u
#define VORA_PROFILING_EVENT_READBACK 7u
#define VORA_PROFILING_EVENT_WRITE_BACK_ATTACHED 8u
#define VORA_PROFILING_EVENT_WRITE_BACK_DISCARDED 13u

/* Records a timeline event when timeline profiling is on; otherwise does nothing. */
VORA_API void _vora_base_profiling_add_event(u32 event_id, u32 data0, u32 data1, u32 data2, u32 data3, u32 data4);
/* Starts recording; returns the number of events the kernel will keep, 0 on failure. */
VORA_API u32 _vora_base_profiling_start(u32 limit);
/* Stops recording; returns the number of events recorded, 0 on failure. */
VORA_API u32 _vora_base_profiling_stop(void);
/* Fetches event `index`; false (entry untouched) past the last one. */
VORA_API vora_bool _vora_base_profiling_get_event(u32 index, cinstr_profiling_entry_t *evt);
VORA_API void _vora_base_profiling_clear(void);
/* 1 when the kernel's setting 0 asks for timeline events, else 0. */
VORA_API u32 _vora_base_profiling_get_enable_state(void);
VORA_API void _vora_base_profiling_report_sw_counters(u32 *counters, u32 num_counters);

VORA_API vora_bool _vora_base_profiling_annotate_setup(void);
VORA_API void _vora_base_profiling_annotate_write(const void *data, u32 length);

/* Per-frame software counters. */
#define VORA_SW_COUNTERS_COUNT 93
typedef struct vora_sw_counters {
    u32 counter[VORA_SW_COUNTERS_COUNT];
} vora_sw_counters;

/* A zeroed record, or null. */
VORA_API vora_sw_counters *_vora_sw_counters_alloc(void);
VORA_API void _vora_sw_counters_free(vora_sw_counters *counters);
VORA_API void _vora_sw_counters_reset(vora_sw_counters *counters);
/* Reports all 93 values to the kernel. */
VORA_API void _vora_sw_counters_dump(vora_sw_counters *counters);

VORA_C_END

#endif
