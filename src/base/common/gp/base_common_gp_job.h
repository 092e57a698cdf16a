// The GP job record, shared by the job's common code and its architecture layer.
#ifndef VORA_BASE_COMMON_GP_JOB_H
#define VORA_BASE_COMMON_GP_JOB_H

#include "base/common/gp/base_common_gp_cmdlist.h"
#include "base/vora_gp_job.h"

#define VORA_GP_JOB_REGISTER_COUNT 6
/* Commands per block of a job's command lists. */
#define VORA_GP_JOB_CMDLIST_BLOCK_COMMANDS 1024u

typedef struct vora_gp_job {
    vora_gp_job_handle_type inlined; /* the public head; a handle points here */
    vora_base_ctx_handle ctx;
    vora_bool autoFree;
    vora_job_priority priority;
    vora_cb_gp callback;
    void *callback_argument;
    vora_base_wait_handle wait_handle;
    vora_mem_handle freelist;
    vora_sync_handle sync;
    vora_base_frame_id frame_id;
    vora_mem_handle plbu_heap;
    vora_gp_cmd_list *vs_cmd_list;
    vora_gp_cmd_list *plbu_cmd_list;
    vora_addr registers[VORA_GP_JOB_REGISTER_COUNT];
    vora_base_frame_builder_id frame_builder_id;
    vora_base_flush_id flush_id;
} vora_gp_job;

static inline vora_gp_job *vora_gp_handle_to_job(vora_gp_job_handle handle)
{
    return reinterpret_cast<vora_gp_job *>(handle);
}

VORA_C_BEGIN

/* Memory periods begun by GP starts since the process began (for inspection). */
u32 _vora_base_common_gp_job_debug_periods_begun(void);

VORA_C_END

#endif
