// The PP job record, shared by the job's common code and its architecture layer.
#ifndef VORA_BASE_COMMON_PP_JOB_H
#define VORA_BASE_COMMON_PP_JOB_H

#include "base/vora_pp_job.h"

// Holds the record that follows a job from creation to release: its register image, the fences and
// handles tied to its completion, and the state that says which calls are allowed.
#define VORA_PP_FRAME_REGISTER_COUNT 23
#define VORA_PP_WB_REGISTER_COUNT 12
#define VORA_PP_MAX_CORES 8

typedef enum vora_pp_job_state {
    VORA_PP_JOB_POOL = 1,
    VORA_PP_JOB_BUILDING = 2,
    VORA_PP_JOB_RUNNING = 4,
    VORA_PP_JOB_POSTPROCESS_PENDING = 5,
    VORA_PP_JOB_CALLBACK = 6,
    VORA_PP_JOB_MEMORY_CLEANUP = 7,
    VORA_PP_JOB_SYNCING = 8,
    VORA_PP_JOB_WAKEUP = 9
} vora_pp_job_state;

typedef struct vora_pp_registers {
    // Core 0 uses the addresses in here; entry 0 of the two arrays below belongs to core 1.
    vora_reg_value frame_regs[VORA_PP_FRAME_REGISTER_COUNT];
    vora_reg_value frame_regs_addr_frame[VORA_PP_MAX_CORES - 1]; /* tile-list address of cores 1..7 */
    vora_reg_value frame_regs_addr_stack[VORA_PP_MAX_CORES - 1]; /* stack address of cores 1..7 */
    vora_reg_value wb0_regs[VORA_PP_WB_REGISTER_COUNT];
    vora_reg_value wb1_regs[VORA_PP_WB_REGISTER_COUNT];
    vora_reg_value wb2_regs[VORA_PP_WB_REGISTER_COUNT];
} vora_pp_registers;

struct vora_pp_job {
    vora_job_priority priority;
    vora_pp_job_state state;
    vora_base_ctx_handle ctx;
    vora_stream_handle stream;
    // -1 while no fence is set; the job owns the fence it holds.
    vora_fence_handle pre_fence;
    vora_fence_handle empty_fence;
    vora_cb_pp callback;
    void *callback_argument;
    vora_base_wait_handle wait_handle;
    // Owned by the job and freed in postprocessing or on reset.
    vora_mem_handle freelist;
    vora_sync_handle sync;
    vora_base_frame_id frame_id;
    u32 num_cores;
    vora_pp_registers registers;
    vora_bool barrier;
    vora_base_frame_builder_id frame_builder_id;
    vora_base_flush_id flush_id;
    vk6_pp_job_frame_info info;
};

#endif
