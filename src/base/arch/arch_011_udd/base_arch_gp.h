// The architecture layer of GP jobs: the kernel's GP-start request, the core
// queries and the answers to heap stalls.
#ifndef VORA_BASE_ARCH_GP_H
#define VORA_BASE_ARCH_GP_H

#include "base/arch/arch_011_udd/base_arch_job_events.h"
#include "base/common/gp/base_common_gp_job.h"

VORA_C_BEGIN

vora_err_code _vora_base_arch_gp_open(vora_base_ctx_handle ctx);
void _vora_base_arch_gp_close(vora_base_ctx_handle ctx);
/* Queues the job in the kernel; VORA_ERR_FUNCTION_FAILED when refused. */
vora_err_code _vora_base_arch_gp_start(vora_gp_job *job);
/* 0 when the request fails. */
u32 _vora_base_arch_gp_get_core_nr(void);
u32 _vora_base_arch_gp_get_core_version(void);
u32 _vora_base_arch_gp_get_product_id(void);
/* Resumes the stalled job with a new heap block. */
void _vora_base_arch_gp_mem_request_response_new_heap(u32 cookie, u32 new_heap_start, u32 new_heap_end);
/* Makes the kernel abort the stalled job. */
void _vora_base_arch_gp_mem_request_response_abort(u32 cookie);

VORA_C_END

#endif
