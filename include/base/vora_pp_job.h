// PP jobs: one rendering pass of the pixel processors over a frame's tiles.
// A started job belongs to the driver and is freed by its own completion; a
// job that is never started is freed by its creator.
#ifndef VORA_BASE_PP_JOB_H
#define VORA_BASE_PP_JOB_H

#include "base/vora_external_sync.h"
#include "base/vora_mem.h"
#include "base/vora_pp_handle.h"
#include "base/vora_runtime.h"
#include "base/vora_sync.h"
#include "base/vora_types.h"

VORA_API vora_err_code _vora_base_common_pp_open(vora_base_ctx_handle ctx);
VORA_API void _vora_base_common_pp_close(vora_base_ctx_handle ctx);

/* A zeroed job in BUILDING holding a context reference; null when out of memory. */
VORA_API vora_pp_job_handle _vora_base_common_pp_job_new(vora_base_ctx_handle ctx, u32 num_cores,
                                                        vora_stream_handle stream);
VORA_API void _vora_base_common_pp_job_free(vora_pp_job_handle job);
VORA_API void _vora_base_common_pp_job_reset(vora_pp_job_handle job);
VORA_API void _vora_base_common_pp_job_add_mem_to_free_list(vora_pp_job_handle job, vora_mem_handle mem);
VORA_API void _vora_base_common_pp_job_set_callback(vora_pp_job_handle job, vora_cb_pp func, void *cb_param);
VORA_API void _vora_base_common_pp_job_set_common_render_reg(vora_pp_job_handle job, vora_reg_id regid,
                                                            vora_reg_value value);
VORA_API void _vora_base_common_pp_job_set_specific_render_reg(vora_pp_job_handle job, int core_no, vora_reg_id regid,
                                                              vora_reg_value value);
/* TARGET_ADDR of write-back unit 0, 1 or 2; 0 for any other unit. */
VORA_API u32 _vora_base_common_pp_job_get_render_attachment_address(vora_pp_job_handle job, u32 wb_unit);
VORA_API vora_bool _vora_base_common_pp_job_is_updateable(vora_pp_job_handle job);
VORA_API void _vora_base_common_pp_job_set_barrier(vora_pp_job_handle job);
/* Made on the first call (BUILDING only), triggered at completion; null when it cannot be made. */
VORA_API vora_base_wait_handle _vora_base_common_pp_job_get_wait_handle(vora_pp_job_handle job);
VORA_API vora_err_code _vora_base_common_pp_job_set_fence(vora_pp_job_handle job, vora_fence_handle fence);
VORA_API void _vora_base_common_pp_job_add_to_sync_handle(vora_sync_handle sync, vora_pp_job_handle job);
VORA_API void _vora_base_common_pp_set_frame_id(vora_pp_job_handle job, vora_base_frame_id frame_id);
VORA_API void _vora_base_common_pp_job_set_identity(vora_pp_job_handle job_handle,
                                                   vora_base_frame_builder_id frame_builder_id,
                                                   vora_base_flush_id flush_id);
VORA_API void _vora_pp_job_k6_set_frame_info(vora_pp_job_handle job_handle, vk6_pp_job_frame_info *info);
/* Hands the job to the kernel; a refused start completes it at once with
 * VORA_JOB_STATUS_END_UNKNOWN_ERR. fence, when not null, receives the kernel's fence. */
VORA_API void _vora_base_common_pp_job_start(vora_pp_job_handle job, vora_job_priority priority,
                                            vora_fence_handle *fence);
/* The completion: callback, sync release, wake-up, memory free, then the job is freed. */
VORA_API void _vora_base_common_pp_job_run_postprocessing(vora_pp_job_handle job, vora_job_completion_status status);
/* Asks the kernel to switch off write-back units of the queued jobs with this identity. */
VORA_API void _vora_base_common_pp_job_disable_wb(vora_base_frame_builder_id fb_id, vora_base_flush_id flush_id,
                                                 vora_pp_job_wbx_flag wbx);
/* Number of pixel-processor cores; at least 1. */
VORA_API u32 _vora_base_arch_pp_get_num_cores(void);

VORA_C_BEGIN

/* The base context has opened the PP side already. */
static inline vora_err_code _vora_pp_open(vora_base_ctx_handle ctx)
{
    return NULL == ctx ? VORA_ERR_FUNCTION_FAILED : VORA_ERR_NO_ERROR;
}

static inline void _vora_pp_close(vora_base_ctx_handle ctx) { (void)ctx; }

static inline vora_pp_job_handle _vora_pp_job_new(vora_base_ctx_handle ctx, u32 num_cores, vora_stream_handle stream)
{
    return _vora_base_common_pp_job_new(ctx, num_cores, stream);
}

static inline void _vora_pp_job_free(vora_pp_job_handle job) { _vora_base_common_pp_job_free(job); }

static inline void _vora_pp_job_set_callback(vora_pp_job_handle job, vora_cb_pp func, void *cb_param)
{
    _vora_base_common_pp_job_set_callback(job, func, cb_param);
}

static inline void _vora_pp_job_set_barrier(vora_pp_job_handle job) { _vora_base_common_pp_job_set_barrier(job); }

static inline vora_bool _vora_pp_job_is_updateable(vora_pp_job_handle job)
{
    return _vora_base_common_pp_job_is_updateable(job);
}

static inline void _vora_pp_job_start(vora_pp_job_handle job, vora_job_priority priority, vora_fence_handle *fence)
{
    _vora_base_common_pp_job_start(job, priority, fence);
}

static inline void _vora_pp_job_add_to_sync_handle(vora_sync_handle sync, vora_pp_job_handle job)
{
    _vora_base_common_pp_job_add_to_sync_handle(sync, job);
}

static inline void _vora_pp_job_set_frame_id(vora_pp_job_handle job, vora_base_frame_id frame_id)
{
    _vora_base_common_pp_set_frame_id(job, frame_id);
}

static inline void _vora_pp_job_set_identity(vora_pp_job_handle job, vora_base_frame_builder_id frame_builder_id,
                                             vora_base_flush_id flush_id)
{
    _vora_base_common_pp_job_set_identity(job, frame_builder_id, flush_id);
}

static inline void _vora_pp_job_set_common_render_reg(vora_pp_job_handle job, vora_reg_id regid,
                                                      vora_reg_value value)
{
    _vora_base_common_pp_job_set_common_render_reg(job, regid, value);
}

static inline void _vora_pp_job_set_specific_render_reg(vora_pp_job_handle job, int core_no, vora_reg_id regid,
                                                        vora_reg_value value)
{
    _vora_base_common_pp_job_set_specific_render_reg(job, core_no, regid, value);
}

static inline u32 _vora_pp_job_get_render_attachment_address(vora_pp_job_handle job, u32 wb_unit)
{
    return _vora_base_common_pp_job_get_render_attachment_address(job, wb_unit);
}

static inline vora_base_wait_handle _vora_pp_job_get_wait_handle(vora_pp_job_handle job)
{
    return _vora_base_common_pp_job_get_wait_handle(job);
}

static inline u32 _vora_pp_get_num_cores(void) { return _vora_base_arch_pp_get_num_cores(); }

VORA_C_END

#endif
