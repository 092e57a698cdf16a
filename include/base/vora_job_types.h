// Types shared by PP and GP jobs: priorities, completion statuses and the
// process-wide ids that the kernel echoes in job notifications.
#ifndef VORA_BASE_JOB_TYPES_H
#define VORA_BASE_JOB_TYPES_H

#include "base/vora_types.h"

typedef enum vora_job_priority {
    VORA_JOB_PRI_HIGH = 0,
    VORA_JOB_PRI_NORMAL = 1,
    VORA_JOB_PRI_LOW = 2
} vora_job_priority;

/* How a job ended, as the kernel reports it. */
typedef enum vora_job_completion_status {
    VORA_JOB_STATUS_END_SUCCESS = 0x10000,
    VORA_JOB_STATUS_END_OOM = 0x20000,
    VORA_JOB_STATUS_END_ABORT = 0x40000,
    VORA_JOB_STATUS_END_TIMEOUT_SW = 0x80000,
    VORA_JOB_STATUS_END_HANG = 0x100000,
    VORA_JOB_STATUS_END_SEG_FAULT = 0x200000,
    VORA_JOB_STATUS_END_ILLEGAL_JOB = 0x400000,
    VORA_JOB_STATUS_END_UNKNOWN_ERR = 0x800000,
    VORA_JOB_STATUS_END_SHUTDOWN = 0x1000000,
    VORA_JOB_STATUS_END_SYSTEM_UNUSABLE = 0x2000000
} vora_job_completion_status;

typedef u32 vora_base_frame_id;
typedef u32 vora_base_frame_builder_id;
typedef u32 vora_base_flush_id;

#endif
