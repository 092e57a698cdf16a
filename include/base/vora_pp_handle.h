// PP job handle, completion callback, write-back flags, register types and
// the multi-core frame information.
#ifndef VORA_BASE_PP_HANDLE_H
#define VORA_BASE_PP_HANDLE_H

#include "base/vora_job_types.h"
#include "base/vora_types.h"

typedef struct vora_base_context *vora_base_ctx_handle;
typedef struct vora_pp_job *vora_pp_job_handle;

/* Register identifiers: bits 6 and up select the group (0 frame, 1..3 write-back
 * unit 0..2), bits 0..5 the index in the group. */
typedef u32 vora_reg_id;
typedef u32 vora_reg_value;

/* Runs once when the job ends, normally on the notification thread. */
typedef void (*vora_cb_pp)(vora_base_ctx_handle ctx, void *cb_param, vora_job_completion_status status,
                           vora_pp_job_handle job);

typedef enum vora_pp_job_wbx_flag {
    VORA_PP_JOB_WB0 = 1,
    VORA_PP_JOB_WB1 = 2,
    VORA_PP_JOB_WB2 = 4
} vora_pp_job_wbx_flag;

typedef enum vk5_tile_block_size {
    VK5_TILE_BLOCK_SIZE_128 = 0,
    VK5_TILE_BLOCK_SIZE_256 = 1,
    VK5_TILE_BLOCK_SIZE_512 = 2,
    VK5_TILE_BLOCK_SIZE_1024 = 3
} vk5_tile_block_size;

/* How the tiles of a frame are split between the cores. */
typedef struct vk6_pp_job_frame_info {
    u32 slave_tile_list_vora_address;
    u32 master_x_tiles;
    u32 master_y_tiles;
    vk5_tile_block_size size;
    u32 binning_pow2_x;
    u32 binning_pow2_y;
    u32 stack_size_per_core;
} vk6_pp_job_frame_info;

#endif
