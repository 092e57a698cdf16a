// The architecture layer of PP jobs: turns a job into the kernel's PP-start
// request, answers the core questions and hands PP-finished notifications
// from the notification thread to the job's completion.
#include "base/arch/arch_011_udd/base_arch_pp.h"

#include "base/arch/arch_011_udd/base_arch_job_events.h"
#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/os/linux/vora_uku.h"
#include "base/vora_debug.h"
#include "base/vora_runtime.h"

namespace {

/* Cores reported by the first successful request; -1 until then. */
s32 num_cores_cache = -1;

} // namespace

// Copies a job's registers, core count, fences and flags into one start request and queues it with
// the driver. The job's address goes along as an opaque pointer and comes back in the finished
// notification, where it leads to the job again, so a job must stay alive from start to
// completion. Completion checks the reported status and passes job and status on to the common
// postprocessing. The core count is the only state kept between calls; it is shared by all threads
// through atomic access.
VORA_C_BEGIN

vora_err_code _vora_base_arch_pp_open(vora_base_ctx_handle ctx)
{
    (void)ctx;
    // No state is set up per context, so opening cannot fail.
    return VORA_ERR_NO_ERROR;
}

void _vora_base_arch_pp_close(vora_base_ctx_handle ctx) { (void)ctx; }

vora_err_code _vora_base_arch_pp_start(vora_pp_job *job, vora_bool no_notification, vora_fence_handle *fence)
{
    VORA_DEBUG_ASSERT(NULL != job, ("Null pointer job"));
    _vora_uk_pp_start_job_s args;
    // Clearing matters beyond tidiness: the flags are only ever OR-ed in below and must start at
    // zero.
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    args.user_job_ptr = job;
    args.priority = (u32)job->priority;
    _vora_sys_memcpy(args.frame_registers, job->registers.frame_regs, sizeof(args.frame_registers));
    _vora_sys_memcpy(args.frame_registers_addr_frame, job->registers.frame_regs_addr_frame,
                     sizeof(args.frame_registers_addr_frame));
    _vora_sys_memcpy(args.frame_registers_addr_stack, job->registers.frame_regs_addr_stack,
                     sizeof(args.frame_registers_addr_stack));
    _vora_sys_memcpy(args.wb0_registers, job->registers.wb0_regs, sizeof(args.wb0_registers));
    _vora_sys_memcpy(args.wb1_registers, job->registers.wb1_regs, sizeof(args.wb1_registers));
    _vora_sys_memcpy(args.wb2_registers, job->registers.wb2_regs, sizeof(args.wb2_registers));

    /* Tile counts are sent less one; the unsigned wrap of a zero count is what the kernel receives. */
    const vk6_pp_job_frame_info *info = &job->info;
    args.dlbu_registers[0] = info->slave_tile_list_vora_address;
    // Width goes in the low half and height in the high half: 40 by 30 tiles give 39 and 29,
    // packed as 0x001D0027.
    args.dlbu_registers[1] = (info->master_x_tiles - 1u) | ((info->master_y_tiles - 1u) << 16);
    // The size value starts at bit 28, so only its low four bits survive the shift.
    args.dlbu_registers[2] = info->binning_pow2_x | (info->binning_pow2_y << 16) | ((u32)info->size << 28);
    // The same tile counts in another layout: 40 by 30 tiles give 0x1D270000. The height has eight
    // bits here, so only values up to 256 tiles fit.
    args.dlbu_registers[3] = ((info->master_x_tiles - 1u) << 16) | ((info->master_y_tiles - 1u) << 24);

    args.num_cores = job->num_cores;
    args.frame_builder_id = job->frame_builder_id;
    args.flush_id = job->flush_id;
    args.fence = job->pre_fence;

    vora_fence_handle empty_fence = -1;
    // A supplied empty fence takes precedence over the stream. Its handle is moved out of the job,
    // so from here on this function is responsible for it.
    if (-1 != job->empty_fence) {
        empty_fence = job->empty_fence;
        job->empty_fence = -1;
        args.stream = empty_fence;
        args.flags |= _VORA_PP_JOB_FLAG_EMPTY_FENCE;
    } else if (NULL != job->stream && NULL != fence) {
        args.stream = (s32)job->stream->fd;
        args.flags |= _VORA_PP_JOB_FLAG_FENCE;
    } else {
        args.stream = -1;
    }
    if (job->barrier) args.flags |= _VORA_PP_JOB_FLAG_BARRIER;
    if (no_notification) args.flags |= _VORA_PP_JOB_FLAG_NO_NOTIFICATION;

    if (_VORA_OSK_ERR_OK != _vora_uku_pp_start_job(&args)) {
        // The job no longer holds the handle, so it has to be released here or it would leak.
        if (-1 != empty_fence) vora_fence_release(empty_fence);
        return VORA_ERR_FUNCTION_FAILED;
    }
    // Written only on success; after a refusal the caller's fence variable keeps its old value.
    if (NULL != fence) *fence = args.fence;
    if (-1 != empty_fence) {
        VORA_DEBUG_ASSERT(-1 == args.fence || empty_fence == args.fence,
                          ("Fence being returned is not equal to supplied empty fence"));
    }
    return VORA_ERR_NO_ERROR;
}

u32 _vora_base_arch_pp_get_num_cores(void)
{
    // Relaxed order is enough because the number stands alone and guards no other data. Threads
    // racing through the first call may each ask the driver, which does no harm.
    s32 cached = __atomic_load_n(&num_cores_cache, __ATOMIC_RELAXED);
    if (cached >= 0) return (u32)cached;
    _vora_uk_get_pp_number_of_cores_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    args.number_of_cores = 0;
    /* Callers divide by the core count: an unanswered query counts as one core. */
    if (_VORA_OSK_ERR_OK != _vora_uku_get_pp_number_of_cores(&args) || 0 == args.number_of_cores) return 1;
    __atomic_store_n(&num_cores_cache, (s32)args.number_of_cores, __ATOMIC_RELAXED);
    return args.number_of_cores;
}

// Storing -1 makes the next core count request go to the driver again.
void _vora_base_arch_pp_debug_forget_num_cores(void) { __atomic_store_n(&num_cores_cache, -1, __ATOMIC_RELAXED); }

u32 _vora_base_arch_pp_get_core_version(void)
{
    _vora_uk_get_pp_core_version_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    args.version = 0;
    if (_VORA_OSK_ERR_OK != _vora_uku_get_pp_core_version(&args)) return 0;
    return args.version;
}

// Keeps the upper half of the version word: 0x12340100 gives 0x1234. A failed version query gives
// 0 here as well.
u32 _vora_base_arch_pp_get_product_id(void) { return _vora_base_arch_pp_get_core_version() >> 16; }

void _vora_base_arch_pp_get_render_id(u32 event_id, void *event_data, vora_base_render_id *render_id)
{
    (void)event_id;
    const _vora_uk_pp_job_finished_s *finished = static_cast<const _vora_uk_pp_job_finished_s *>(event_data);
    const vora_pp_job *job = static_cast<const vora_pp_job *>(finished->user_job_ptr);
    // The ids are read through the job pointer in the notification, so the job must still exist at
    // this point.
    render_id->frame_builder_id = job->frame_builder_id;
    render_id->flush_id = job->flush_id;
}

void _vora_base_arch_pp_event_handler(u32 event_id, void *event_data)
{
    (void)event_id;
    _vora_uk_pp_job_finished_s *finished = static_cast<_vora_uk_pp_job_finished_s *>(event_data);
    const vora_job_completion_status status = _vora_base_arch_job_checked_status(finished->status, "pp");
    // The checked status is written back so that later readers of the event data see the same
    // value as the postprocessing.
    finished->status = (u32)status;
    // The job is handed over last; nothing here touches it afterwards.
    _vora_base_common_pp_job_run_postprocessing(static_cast<vora_pp_job *>(finished->user_job_ptr), status);
}

// Selects jobs by the same two ids that were sent along when they were started, not by job
// pointer.
void _vora_base_arch_pp_job_disable_wb(u32 fb_id, u32 flush_id, vora_pp_job_wbx_flag wbx)
{
    _vora_uk_pp_disable_wb_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    args.fb_id = fb_id;
    args.flush_id = flush_id;
    args.wbx = (u32)wbx;
    // The result is dropped, so a caller does not learn of a refusal.
    _vora_uku_pp_job_disable_wb(&args);
}

VORA_C_END
