// What the notification thread hands the PP and GP architecture layers: the finished, stalled
// and other job notifications, and the identity of the job each one names.
#ifndef VORA_BASE_ARCH_JOB_EVENTS_H
#define VORA_BASE_ARCH_JOB_EVENTS_H

#include "base/vora_job_types.h"
#include "base/vora_types.h"

VORA_C_BEGIN

typedef u32 vora_base_frame_builder_id;
typedef u32 vora_base_flush_id;

/* A job's render identity: its frame builder and the flush within it. */
typedef struct vora_base_render_id {
    vora_base_frame_builder_id frame_builder_id;
    vora_base_flush_id flush_id;
} vora_base_render_id;

void _vora_base_arch_pp_get_render_id(u32 event_id, void *event_data, vora_base_render_id *render_id);
void _vora_base_arch_pp_event_handler(u32 event_id, void *event_data);
void _vora_base_arch_gp_get_render_id(u32 event_id, void *event_data, vora_base_render_id *render_id);
void _vora_base_arch_gp_event_handler(u32 event_id, void *event_data);

/* A finished job's kernel status as a completion status: the unfinished and
 * unknown codes are reported ("Vora <kind> job returned unfinished, ...") and
 * read as SYSTEM_UNUSABLE and UNKNOWN_ERR. kind is "pp" or "gp". */
vora_job_completion_status _vora_base_arch_job_checked_status(u32 status, const char *kind);

VORA_C_END

#endif
