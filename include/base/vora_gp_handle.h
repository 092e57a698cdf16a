// GP job handle: the public head of a GP job (its state and the writable
// windows of its two command lists), the completion callback and the states.
#ifndef VORA_BASE_GP_HANDLE_H
#define VORA_BASE_GP_HANDLE_H

#include "base/vora_job_types.h"
#include "base/vora_types.h"

typedef struct vora_base_context *vora_base_ctx_handle;

typedef enum vora_gp_job_state {
    VORA_GP_JOB_STATE_POOL = 1,
    VORA_GP_JOB_STATE_BUILDING = 2,
    VORA_GP_JOB_STATE_RUNNING = 4,
    VORA_GP_JOB_STATE_POSTPROCESS_PENDING = 5,
    VORA_GP_JOB_STATE_CALLBACK = 6,
    VORA_GP_JOB_STATE_MEMORY_CLEANUP = 7,
    VORA_GP_JOB_STATE_SYNCING = 8,
    VORA_GP_JOB_STATE_WAKEUP = 9
} vora_gp_job_state;

/* The writable window of a GP command list: writers reserve room, write
 * straight into the mapped block and confirm. */
typedef struct vora_gp_cmd_list_inline {
    u64 *mapping;        /* next free slot of the current block; null while unmapped */
    u32 mapping_left;    /* commands that still fit in the current block */
    u64 *reserved_mapping;
    u32 reserved_count;
} vora_gp_cmd_list_inline;
typedef vora_gp_cmd_list_inline *vora_gp_cmd_list_handle;

typedef struct vora_gp_job_handle_type {
    vora_gp_job_state state;
    vora_gp_cmd_list_handle vs;
    vora_gp_cmd_list_handle plbu;
} vora_gp_job_handle_type;
typedef vora_gp_job_handle_type *vora_gp_job_handle;

/* Runs at completion. Returning false takes the job over: no wake-up, no freeing. */
typedef vora_bool (*vora_cb_gp)(vora_base_ctx_handle ctx, void *cb_param, vora_job_completion_status status,
                                vora_gp_job_handle job);

/* The kernel may report other reasons: the enumeration holds any 32-bit word. */
typedef enum vora_base_common_gp_job_suspend_reason {
    VORA_BASE_COMMON_GP_JOB_SUSPEND_REASON_OOM = 0,
    VORA_BASE_COMMON_GP_JOB_SUSPEND_REASON_RANGE_MIN_ = -0x7FFFFFFF - 1,
    VORA_BASE_COMMON_GP_JOB_SUSPEND_REASON_RANGE_MAX_ = 0x7FFFFFFF
} vora_base_common_gp_job_suspend_reason;

#endif
