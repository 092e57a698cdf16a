// The architecture layer of GP jobs: turns a job into the kernel's GP-start
// request, hands GP notifications from the notification thread to the job
// (finished jobs and heap stalls) and sends the answers to stalls.
#include "base/arch/arch_011_udd/base_arch_gp.h"

#include "base/arch/arch_011_udd/base_arch_job_events.h"
#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/os/linux/vora_uku.h"
#include "base/vora_debug.h"
#include "base/vora_runtime.h"

namespace {

// Carries a GP job through its kernel round trip. Starting a job sends its own address to the
// kernel, and the stalled and finished notifications bring that address back, which is how the
// event handler finds the job again without a lookup table. A stall is passed to the common layer
// together with a cookie, and the answer, a new heap block or an abort, must return with that same
// cookie through this helper. A finish records the heap position, checks the status and runs the
// job's postprocessing.
void send_suspend_response(u32 cookie, u32 code, u32 argument0, u32 argument1)
{
    _vora_uk_gp_suspend_response_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    args.cookie = cookie;
    args.code = code;
    args.arguments[0] = argument0;
    args.arguments[1] = argument1;
    (void)_vora_uku_gp_suspend_response(&args);
}

} // namespace

VORA_C_BEGIN

vora_err_code _vora_base_arch_gp_open(vora_base_ctx_handle ctx)
{
    (void)ctx;
    // The kernel connection is shared by the whole process, so a context has nothing of its own to
    // set up here or to release in close.
    return VORA_ERR_NO_ERROR;
}

void _vora_base_arch_gp_close(vora_base_ctx_handle ctx) { (void)ctx; }

vora_err_code _vora_base_arch_gp_start(vora_gp_job *job)
{
    VORA_DEBUG_ASSERT(NULL != job, ("Null pointer job"));
    // Either command list may be missing, but not both.
    VORA_DEBUG_ASSERT(NULL != job->vs_cmd_list || NULL != job->plbu_cmd_list,
                      ("Arch requested to start a GP job without any command lists"));
    _vora_uk_gp_start_job_s args;
    // Clears the fields that are not assigned below, so the kernel does not receive leftover stack
    // contents.
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    // Comes back as user_job_ptr in the stalled and finished notifications, so the job must stay
    // at this address until its finish has been handled.
    args.user_job_ptr = job;
    args.priority = (u32)job->priority;
    for (u32 i = 0; i < VORA_GP_JOB_REGISTER_COUNT; ++i) args.frame_registers[i] = job->registers[i];
    args.frame_builder_id = job->frame_builder_id;
    args.flush_id = job->flush_id;
    if (_VORA_OSK_ERR_OK != _vora_uku_gp_start_job(&args)) return VORA_ERR_FUNCTION_FAILED;
    return VORA_ERR_NO_ERROR;
}

u32 _vora_base_arch_gp_get_core_nr(void)
{
    _vora_uk_get_gp_number_of_cores_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    args.number_of_cores = 0;
    if (_VORA_OSK_ERR_OK != _vora_uku_get_gp_number_of_cores(&args)) return 0;
    return args.number_of_cores;
}

u32 _vora_base_arch_gp_get_core_version(void)
{
    _vora_uk_get_gp_core_version_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    args.version = 0;
    if (_VORA_OSK_ERR_OK != _vora_uku_get_gp_core_version(&args)) return 0;
    return args.version;
}

// The product id is the upper half of the version word: 0x12345678 gives 0x1234. A failed version
// query gives 0 here too.
u32 _vora_base_arch_gp_get_product_id(void) { return _vora_base_arch_gp_get_core_version() >> 16; }

// The notification thread calls this before the event handler, so the job is read before its
// postprocessing runs.
void _vora_base_arch_gp_get_render_id(u32 event_id, void *event_data, vora_base_render_id *render_id)
{
    const vora_gp_job *job = NULL;
    if (_VORA_NOTIFICATION_GP_FINISHED == event_id) {
        job = static_cast<const vora_gp_job *>(static_cast<_vora_uk_gp_job_finished_s *>(event_data)->user_job_ptr);
    } else if (_VORA_NOTIFICATION_GP_STALLED == event_id) {
        job = static_cast<const vora_gp_job *>(static_cast<_vora_uk_gp_job_suspended_s *>(event_data)->user_job_ptr);
    } else {
        // Other events leave render_id untouched, so the caller has to fill it beforehand; the
        // notification thread starts with zeros.
        return;
    }
    render_id->frame_builder_id = job->frame_builder_id;
    render_id->flush_id = job->flush_id;
}

void _vora_base_arch_gp_event_handler(u32 event_id, void *event_data)
{
    if (_VORA_NOTIFICATION_GP_STALLED == event_id) {
        const _vora_uk_gp_job_suspended_s *stalled = static_cast<const _vora_uk_gp_job_suspended_s *>(event_data);
        vora_gp_job *job = static_cast<vora_gp_job *>(stalled->user_job_ptr);
        // The cookie travels with the event because the later answer has to name this stall. The
        // reason goes through s32 so that a negative code survives its unsigned transport.
        _vora_base_common_gp_job_suspended_event(&job->inlined,
                                                 (vora_base_common_gp_job_suspend_reason)(s32)stalled->reason,
                                                 stalled->cookie);
    } else if (_VORA_NOTIFICATION_GP_FINISHED == event_id) {
        _vora_uk_gp_job_finished_s *finished = static_cast<_vora_uk_gp_job_finished_s *>(event_data);
        vora_gp_job *job = static_cast<vora_gp_job *>(finished->user_job_ptr);
        // Jobs without a PLBU heap skip this. For the others the last heap address is stored
        // before postprocessing starts.
        if (NULL != job->plbu_heap) {
            _vora_base_common_heap_intern_set_last_heap_addr(job->plbu_heap, finished->heap_current_addr);
        }
        const vora_job_completion_status status = _vora_base_arch_job_checked_status(finished->status, "gp");
        // Writes the checked status back into the notification record, so the record and the
        // postprocessing agree even when an unknown code was replaced.
        finished->status = (u32)status;
        _vora_base_common_gp_job_run_postprocessing(&job->inlined, status);
    } else {
        _vora_sys_printf("Job unknown event id: %d\n", (int)event_id);
    }
}

void _vora_base_arch_gp_mem_request_response_new_heap(u32 cookie, u32 new_heap_start, u32 new_heap_end)
{
    send_suspend_response(cookie, _VORAGP_JOB_RESUME_WITH_NEW_HEAP, new_heap_start, new_heap_end);
}

void _vora_base_arch_gp_mem_request_response_abort(u32 cookie)
{
    // An abort has no heap range to pass, so both arguments are zero.
    send_suspend_response(cookie, _VORAGP_JOB_ABORT, 0, 0);
}

VORA_C_END
