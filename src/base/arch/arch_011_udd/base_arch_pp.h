// The architecture layer of PP jobs: the kernel's PP-start request, the core
// queries, and the write-back switch-off of queued jobs.
#ifndef VORA_BASE_ARCH_PP_H
#define VORA_BASE_ARCH_PP_H

#include "base/arch/arch_011_udd/base_arch_job_events.h"
#include "base/common/pp/base_common_pp_job.h"

VORA_C_BEGIN

vora_err_code _vora_base_arch_pp_open(vora_base_ctx_handle ctx);
void _vora_base_arch_pp_close(vora_base_ctx_handle ctx);
/* Queues the job in the kernel; VORA_ERR_FUNCTION_FAILED when refused. */
vora_err_code _vora_base_arch_pp_start(vora_pp_job *job, vora_bool no_notification, vora_fence_handle *fence);
/* Product id in bits 16..31, major revision in 8..15, minor in 0..7; 0 when the request fails. */
u32 _vora_base_arch_pp_get_core_version(void);
u32 _vora_base_arch_pp_get_product_id(void);
void _vora_base_arch_pp_job_disable_wb(u32 fb_id, u32 flush_id, vora_pp_job_wbx_flag wbx);
/* Forgets the remembered core count (for tests). */
void _vora_base_arch_pp_debug_forget_num_cores(void);

VORA_C_END

#endif
