// PP jobs: building the register image, starting the job and its completion,
// and the opening of the PP side, which refuses a pixel processor of the
// wrong version.
#include "base/common/pp/base_common_pp_job.h"

#include "base/arch/arch_011_udd/base_arch_pp.h"
#include "base/vora_base_context.h"
#include "base/vora_debug.h"
#include "base/vora_runtime.h"

namespace {

// Builds a pixel-processor job in memory, hands it to the architecture layer and cleans up after
// it. A job is created in the BUILDING state with a context reference, filled through the setters
// and given away by start; from then on postprocessing, run at completion or straight from start,
// frees the record. A job that is not started is released by free instead. Asserts on the state
// field guard this order. The callback, sync handle, wait handle and free list decide both whether
// the kernel must report completion and what is done then.
constexpr u32 kRequiredProductId = 0xCF07u;
constexpr vora_reg_id kRegRendListAddr = 0;  /* per-core tile-list address */
constexpr vora_reg_id kRegFsStackAddr = 12;  /* per-core fragment stack address */
constexpr u32 kWbTargetAddrIndex = 1;

const char *core_name(u32 product_id)
{
    switch (product_id) {
    case 0xC807u: return "Vora-K3";
    case 0xCD07u: return "Vora-K5 MP";
    case 0xCE07u: return "Vora-K4";
    case 0xCF07u: return "Vora-K6 MP";
    default: return "Vora-Unknown";
    }
}

void check_job(vora_pp_job_handle job) { VORA_DEBUG_ASSERT(NULL != job, ("Null pointer job")); }

// A job may be changed before start, and again from its callback and during the sync handle
// releases of postprocessing. In RUNNING, WAKEUP and MEMORY_CLEANUP it may not.
bool in_changeable_state(const vora_pp_job *job)
{
    return VORA_PP_JOB_BUILDING == job->state || VORA_PP_JOB_CALLBACK == job->state ||
           VORA_PP_JOB_SYNCING == job->state;
}

void release_fences(vora_pp_job *job)
{
    vora_fence_release(job->pre_fence);
    vora_fence_release(job->empty_fence);
    // -1 marks an empty slot. Setting it here keeps a second pass from releasing the same fence
    // twice, as when free resets a job that was already reset.
    job->pre_fence = -1;
    job->empty_fence = -1;
}

} // namespace

VORA_C_BEGIN

vora_err_code _vora_base_common_pp_open(vora_base_ctx_handle ctx)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Null pointer ctx"));
    (void)_vora_base_arch_pp_open(ctx);

    const u32 version = _vora_base_arch_pp_get_core_version();
    // The version word holds product, major and minor from the top down: 0xCF070001 splits into
    // product 0xCF07, major 0 and minor 1, which is refused because both revision numbers must be
    // 0.
    const u32 product_id = version >> 16;
    const u32 major = (version >> 8) & 0xFFu;
    const u32 minor = version & 0xFFu;
    if (kRequiredProductId == product_id && 0 == major && 0 == minor) return VORA_ERR_NO_ERROR;

    _vora_sys_printf("\n=================================================\n");
    _vora_sys_printf("ERROR: Hardware/software mismatch\n");
    _vora_sys_printf("Hardware version detected: %s r%dp%d\n", core_name(product_id), (int)major, (int)minor);
    _vora_sys_printf("This driver was built for: %s r%dp%d\n", core_name(kRequiredProductId), 0, 0);
    _vora_sys_printf("Failing context create\n");
    _vora_sys_printf("=================================================\n\n");
    // The architecture side was opened above to read the version, so it is closed again before the
    // failure is returned.
    _vora_base_arch_pp_close(ctx);
    return VORA_ERR_FUNCTION_FAILED;
}

void _vora_base_common_pp_close(vora_base_ctx_handle ctx) { _vora_base_arch_pp_close(ctx); }

vora_pp_job_handle _vora_base_common_pp_job_new(vora_base_ctx_handle ctx, u32 num_cores, vora_stream_handle stream)
{
    vora_pp_job *job = (vora_pp_job *)_vora_sys_calloc(1, sizeof(vora_pp_job));
    if (NULL == job) return NULL;
    job->state = VORA_PP_JOB_BUILDING;
    job->ctx = ctx;
    job->num_cores = num_cores;
    job->stream = stream;
    // -1, not the 0 left by calloc, is the empty value that set_fence tests for.
    job->pre_fence = -1;
    job->empty_fence = -1;
    // Held until free or postprocessing, so the context outlives the job.
    _vora_base_common_context_reference_add(ctx);
    return job;
}

// Releases what the setters attached and keeps the record. The context, state, core count, ids and
// frame info stay as they are; the stream does not.
void _vora_base_common_pp_job_reset(vora_pp_job_handle job)
{
    check_job(job);
    VORA_DEBUG_ASSERT(in_changeable_state(job),
                      ("Freeing a job which is not in the BUILDING, CALLBACK or SYNCING state is not supported"));
    if (NULL != job->freelist) {
        _vora_mem_list_free(job->freelist);
        job->freelist = NULL;
    }
    if (NULL != job->sync) {
        _vora_base_common_sync_handle_release_reference(job->sync);
        job->sync = NULL;
    }
    // A job reset before start does not reach postprocessing, so its waiter is triggered here;
    // otherwise it would wait for a completion that never comes.
    if (NULL != job->wait_handle) {
        _vora_base_arch_sys_wait_handle_trigger(job->wait_handle);
        job->wait_handle = NULL;
    }
    job->stream = NULL;
    release_fences(job);
    job->callback = NULL;
    job->callback_argument = NULL;
    job->barrier = VORA_FALSE;
    _vora_sys_memset(&job->registers, 0, sizeof(job->registers));
}

void _vora_base_common_pp_job_free(vora_pp_job_handle job)
{
    check_job(job);
    VORA_DEBUG_ASSERT(in_changeable_state(job),
                      ("Freeing a job which is not in the BUILDING, CALLBACK or SYNCING state is not supported"));
    _vora_base_common_pp_job_reset(job);
    vora_base_ctx_handle ctx = job->ctx;
    _vora_sys_free(job);
    _vora_base_common_context_reference_remove(ctx);
}

// The job takes over mem and frees it in postprocessing or on reset. A non-empty list also makes
// start ask for a completion notice, since the GPU may use the memory until the job is done.
void _vora_base_common_pp_job_add_mem_to_free_list(vora_pp_job_handle job, vora_mem_handle mem)
{
    check_job(job);
    VORA_DEBUG_ASSERT(VORA_PP_JOB_BUILDING == job->state,
                      ("Adding to the memory free list of a job which is not in the BUILDING state is not supported"));
    VORA_DEBUG_ASSERT(NULL != mem, ("Null pointer mem"));
    if (NULL == job->freelist) {
        job->freelist = mem;
    } else {
        _vora_mem_list_insert_after(job->freelist, mem);
    }
}

void _vora_base_common_pp_job_set_callback(vora_pp_job_handle job, vora_cb_pp func, void *cb_param)
{
    check_job(job);
    VORA_DEBUG_ASSERT(in_changeable_state(job), ("Setting a callback on a job which is not in the BUILDING, "
                                                 "CALLBACK or SYNCING state is not supported"));
    job->callback = func;
    job->callback_argument = cb_param;
}

void _vora_base_common_pp_job_set_common_render_reg(vora_pp_job_handle job, vora_reg_id regid, vora_reg_value value)
{
    check_job(job);
    VORA_DEBUG_ASSERT(in_changeable_state(job) || VORA_PP_JOB_RUNNING == job->state,
                      ("Changing a render register on a job which is not in the BUILDING, CALLBACK or SYNCING state "
                       "is not supported"));
    // The id packs a register group in the bits from 6 up and an index in the low 6. Id 0x45 gives
    // group 1, index 5, so wb0_regs[5]; id 0x8C gives group 2, index 12, one past the last of the
    // 12 registers, and trips the assert.
    const u32 group = regid >> 6;
    const u32 index = regid & 0x3Fu;
    vora_reg_value *target = NULL;
    if (0 == group && index < VORA_PP_FRAME_REGISTER_COUNT) {
        target = &job->registers.frame_regs[index];
    } else if (1 == group && index < VORA_PP_WB_REGISTER_COUNT) {
        target = &job->registers.wb0_regs[index];
    } else if (2 == group && index < VORA_PP_WB_REGISTER_COUNT) {
        target = &job->registers.wb1_regs[index];
    } else if (3 == group && index < VORA_PP_WB_REGISTER_COUNT) {
        target = &job->registers.wb2_regs[index];
    }
    VORA_DEBUG_ASSERT(NULL != target, ("Invalid register id %d", (int)regid));
    /* A running job's registers belong to the kernel's copy. */
    if (VORA_PP_JOB_RUNNING != job->state) *target = value;
}

void _vora_base_common_pp_job_set_specific_render_reg(vora_pp_job_handle job, int core_no, vora_reg_id regid,
                                                      vora_reg_value value)
{
    check_job(job);
    VORA_DEBUG_ASSERT(in_changeable_state(job), ("Changing a render register on a job which is not in the BUILDING, "
                                                 "CALLBACK or SYNCING state is not supported"));
    VORA_DEBUG_ASSERT(core_no >= 0 && core_no < VORA_PP_MAX_CORES,
                      ("Setting register for invalid core number %d", core_no));
    VORA_DEBUG_ASSERT(kRegRendListAddr == regid || kRegFsStackAddr == regid,
                      ("Attempting to set invalid specific register %d", (int)regid));
    // Core 0 takes its addresses from the common frame registers 0 and 12. The arrays for the
    // other cores start at core 1, so core 3 goes to index 2.
    if (0 == core_no) {
        _vora_base_common_pp_job_set_common_render_reg(job, regid, value);
    } else if (kRegRendListAddr == regid) {
        job->registers.frame_regs_addr_frame[core_no - 1] = value;
    } else {
        job->registers.frame_regs_addr_stack[core_no - 1] = value;
    }
}

u32 _vora_base_common_pp_job_get_render_attachment_address(vora_pp_job_handle job, u32 wb_unit)
{
    check_job(job);
    switch (wb_unit) {
    case 0: return job->registers.wb0_regs[kWbTargetAddrIndex];
    case 1: return job->registers.wb1_regs[kWbTargetAddrIndex];
    case 2: return job->registers.wb2_regs[kWbTargetAddrIndex];
    default: return 0;
    }
}

vora_bool _vora_base_common_pp_job_is_updateable(vora_pp_job_handle job)
{
    check_job(job);
    // RUNNING is included to match set_common_render_reg, which accepts calls in that state but
    // does not store the value.
    return (in_changeable_state(job) || VORA_PP_JOB_RUNNING == job->state) ? VORA_TRUE : VORA_FALSE;
}

void _vora_base_common_pp_job_set_barrier(vora_pp_job_handle job)
{
    check_job(job);
    job->barrier = VORA_TRUE;
}

vora_base_wait_handle _vora_base_common_pp_job_get_wait_handle(vora_pp_job_handle job)
{
    check_job(job);
    VORA_DEBUG_ASSERT(VORA_PP_JOB_BUILDING == job->state,
                      ("Can't get the wait handle of a job which is not in the BUILDING state is not supported"));
    // Created on first request and shared by later calls. Its presence makes start ask for a
    // completion notice, so it has to be fetched before start.
    if (NULL == job->wait_handle) job->wait_handle = _vora_base_arch_sys_wait_handle_create();
    return job->wait_handle;
}

vora_err_code _vora_base_common_pp_job_set_fence(vora_pp_job_handle job, vora_fence_handle fence)
{
    check_job(job);
    VORA_DEBUG_ASSERT(VORA_PP_JOB_BUILDING == job->state, ("Invalid job state"));
    if (-1 == job->pre_fence) {
        job->pre_fence = fence;
        return VORA_ERR_NO_ERROR;
    }
    // Merging yields a new fence, so both inputs are released after it and the caller gives up
    // fence on success. On failure nothing is released: the job keeps its earlier fence and the
    // caller still owns the new one.
    vora_fence_handle merged = vora_fence_merge("vora_merged", job->pre_fence, fence);
    if (-1 == merged) {
        _vora_sys_printf("Failed to merge job fences; new fence not set on job\n");
        return VORA_ERR_FUNCTION_FAILED;
    }
    vora_fence_release(job->pre_fence);
    vora_fence_release(fence);
    job->pre_fence = merged;
    return VORA_ERR_NO_ERROR;
}

void _vora_base_common_pp_job_add_to_sync_handle(vora_sync_handle sync, vora_pp_job_handle job)
{
    check_job(job);
    VORA_DEBUG_ASSERT(in_changeable_state(job), ("Registering of a job which is not in the BUILDING, CALLBACK or "
                                                 "SYNCING state to a sync handle is not supported"));
    VORA_DEBUG_ASSERT(NULL == job->sync, ("Multiple sync handle registrations of a job is not supported"));
    VORA_DEBUG_ASSERT(NULL != sync, ("Null pointer sync"));
    // This reference stands for the unfinished job; postprocessing or reset gives it back.
    _vora_base_common_sync_handle_register_reference(sync);
    job->sync = sync;
}

void _vora_base_common_pp_set_frame_id(vora_pp_job_handle job, vora_base_frame_id frame_id)
{
    check_job(job);
    job->frame_id = frame_id;
}

void _vora_base_common_pp_job_set_identity(vora_pp_job_handle job_handle, vora_base_frame_builder_id frame_builder_id,
                                           vora_base_flush_id flush_id)
{
    VORA_DEBUG_ASSERT(NULL != job_handle, ("Null pointer job_handle"));
    job_handle->frame_builder_id = frame_builder_id;
    job_handle->flush_id = flush_id;
}

void _vora_pp_job_k6_set_frame_info(vora_pp_job_handle job_handle, vk6_pp_job_frame_info *info)
{
    VORA_DEBUG_ASSERT(NULL != job_handle, ("Null pointer job_handle"));
    VORA_DEBUG_ASSERT(NULL != info, ("Null pointer info"));
    job_handle->info = *info;
}

// The record may be freed before this returns, after a failed start or when nobody waits for
// completion, and otherwise by postprocessing at a later time, so callers must not use job
// afterwards. A failed start still runs the callback, with an error status, and that is how the
// caller learns of it.
void _vora_base_common_pp_job_start(vora_pp_job_handle job, vora_job_priority priority, vora_fence_handle *fence)
{
    check_job(job);
    job->priority = priority;
    VORA_DEBUG_ASSERT(in_changeable_state(job), ("Invalid job state transition. Can't end up in %d from %d",
                                                 (int)VORA_PP_JOB_RUNNING, (int)job->state));
    job->state = VORA_PP_JOB_RUNNING;

    /* Without anyone to hear of the completion the kernel need not report it.
     * Memory to free is completion work too: it must wait until the GPU is done. */
    const vora_bool no_notification = (NULL == job->callback && NULL == job->wait_handle && NULL == job->sync &&
                                       NULL == job->freelist)
                                          ? VORA_TRUE
                                          : VORA_FALSE;

    if (VORA_ERR_NO_ERROR != _vora_base_arch_pp_start(job, no_notification, fence)) {
        _vora_base_common_pp_job_run_postprocessing(job, VORA_JOB_STATUS_END_UNKNOWN_ERR);
    } else if (no_notification) {
        /* The kernel works on its own copy; the record is not needed any more. */
        _vora_base_common_pp_job_run_postprocessing(job, VORA_JOB_STATUS_END_SUCCESS);
    }
}

void _vora_base_common_pp_job_run_postprocessing(vora_pp_job_handle job, vora_job_completion_status status)
{
    check_job(job);
    VORA_DEBUG_ASSERT(NULL != job->ctx, ("Null pointer job->ctx"));
    vora_base_ctx_handle ctx = job->ctx;

    job->state = VORA_PP_JOB_CALLBACK;
    // The handles are taken off the job before the callback runs, so a sync handle found in
    // job->sync later is a new registration and gets its own release.
    vora_base_wait_handle wait_handle = job->wait_handle;
    vora_sync_handle sync = job->sync;
    job->wait_handle = NULL;
    job->sync = NULL;

    // The callback gets the job still whole and may change it, but must not free it: the steps
    // below go on using the record.
    if (NULL != job->callback) job->callback(ctx, job->callback_argument, status, job);

    if (NULL != sync) {
        job->state = VORA_PP_JOB_SYNCING;
        _vora_base_common_sync_handle_release_reference(sync);
    }
    /* The job may be registered with a sync handle from its callback or a sync handle's: the job is
     * done, so that handle's reference goes too. */
    while (NULL != job->sync) {
        vora_sync_handle late = job->sync;
        job->sync = NULL;
        job->state = VORA_PP_JOB_SYNCING;
        _vora_base_common_sync_handle_release_reference(late);
    }
    // Waiters are woken only after the callback and the sync releases, so both have run by the
    // time a wait returns.
    if (NULL != wait_handle) {
        job->state = VORA_PP_JOB_WAKEUP;
        _vora_base_arch_sys_wait_handle_trigger(wait_handle);
    }
    if (NULL != job->freelist) {
        job->state = VORA_PP_JOB_MEMORY_CLEANUP;
        _vora_mem_list_free(job->freelist);
        job->freelist = NULL;
    }

    job->stream = NULL;
    release_fences(job);
    _vora_sys_free(job);
    _vora_base_common_context_reference_remove(ctx);
}

void _vora_base_common_pp_job_disable_wb(vora_base_frame_builder_id fb_id, vora_base_flush_id flush_id,
                                         vora_pp_job_wbx_flag wbx)
{
    // The job is named by its frame builder and flush ids, so this works even after start, when
    // the record may already be gone.
    _vora_base_arch_pp_job_disable_wb(fb_id, flush_id, wbx);
}

VORA_C_END
