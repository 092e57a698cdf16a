// GP jobs: creation with two command lists, reset and reuse, start with the
// list and heap registers, completion with the auto-free setting, and the
// answer to a tile-heap stall.
#include "base/common/gp/base_common_gp_job.h"

#include "base/arch/arch_011_udd/base_arch_gp.h"
#include "base/vora_base_context.h"
#include "base/vora_debug.h"
#include "base/vora_runtime.h"

namespace {

/* GP starts modulo 4: every fourth start begins a new memory period. */
vora_atomic_int gp_start_counter;
vora_atomic_int periods_begun;

// Must divide 2^32, or the test in count_start would skip or shorten a period when the counter
// wraps.
constexpr u32 kStartsPerPeriod = 4;

// The cast behind this relies on inlined being the first member of vora_gp_job, so that the handle
// and the job have the same address.
vora_gp_job *to_job(vora_gp_job_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer job_handle"));
    return vora_gp_handle_to_job(handle);
}

void check_building(const vora_gp_job *job, const char *message)
{
    VORA_DEBUG_ASSERT(VORA_GP_JOB_STATE_BUILDING == job->inlined.state, ("%s", message));
}

// Closes each list before destroying it, because destroy asserts that no block is mapped. Clearing
// the pointers makes a second call harmless, for instance when a callback has freed the lists
// before postprocessing does.
void destroy_cmdlists(vora_gp_job *job)
{
    if (NULL != job->vs_cmd_list) {
        _vora_base_common_gp_cmdlist_done(job->vs_cmd_list);
        _vora_base_common_gp_cmdlist_destroy(job->vs_cmd_list);
    }
    if (NULL != job->plbu_cmd_list) {
        _vora_base_common_gp_cmdlist_done(job->plbu_cmd_list);
        _vora_base_common_gp_cmdlist_destroy(job->plbu_cmd_list);
    }
    job->vs_cmd_list = NULL;
    job->plbu_cmd_list = NULL;
    job->inlined.vs = NULL;
    job->inlined.plbu = NULL;
}

// Works on global counters and not on the job, which may already be completed and freed when this
// runs. Starts 4, 8 and 12 each begin a period.
void count_start(void)
{
    const u32 starts = _vora_sys_atomic_inc_and_return(&gp_start_counter);
    /* The counter wraps at a multiple of 4, so "count reaches 4, back to 0" is every multiple of 4. */
    if (0 == starts % kStartsPerPeriod) {
        _vora_sys_atomic_inc(&periods_begun);
        _vora_mem_new_period();
    }
}

} // namespace

VORA_C_BEGIN

vora_err_code _vora_base_common_gp_open(vora_base_ctx_handle ctx)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Null pointer ctx"));
    return _vora_base_arch_gp_open(ctx);
}

void _vora_base_common_gp_close(vora_base_ctx_handle ctx)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Null pointer ctx"));
    _vora_base_arch_gp_close(ctx);
}

// The zeroed record leaves the callback, heap, sync handle, wait handle and free list unset. The
// context reference is taken last, so the failure paths have none to give back.
vora_gp_job_handle _vora_base_common_gp_job_new(vora_base_ctx_handle ctx)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Null pointer ctx"));
    vora_gp_job *job = (vora_gp_job *)_vora_sys_calloc(1, sizeof(vora_gp_job));
    if (NULL == job) return NULL;
    job->vs_cmd_list = _vora_base_common_gp_cmdlist_create(VORA_GP_JOB_CMDLIST_BLOCK_COMMANDS);
    if (NULL == job->vs_cmd_list) {
        _vora_sys_free(job);
        return NULL;
    }
    job->plbu_cmd_list = _vora_base_common_gp_cmdlist_create(VORA_GP_JOB_CMDLIST_BLOCK_COMMANDS);
    if (NULL == job->plbu_cmd_list) {
        // The first list is still mapped from its creation and has to be closed before it can be
        // destroyed.
        _vora_base_common_gp_cmdlist_done(job->vs_cmd_list);
        _vora_base_common_gp_cmdlist_destroy(job->vs_cmd_list);
        _vora_sys_free(job);
        return NULL;
    }
    job->autoFree = VORA_TRUE;
    job->ctx = ctx;
    job->inlined.state = VORA_GP_JOB_STATE_BUILDING;
    // The public windows point into the list records, so they are valid just as long as the lists;
    // destroy_cmdlists clears both together.
    job->inlined.vs = &job->vs_cmd_list->inlined;
    job->inlined.plbu = &job->plbu_cmd_list->inlined;
    // Given back by job_free, or by the postprocessing of an auto-free job.
    _vora_base_common_context_reference_add(ctx);
    return &job->inlined;
}

// Makes the job ready for new commands. The auto-free setting, priority, identity and context keep
// their values, while the callback, heap, frame id and handles are dropped.
void _vora_base_common_gp_job_reset(vora_gp_job_handle job_handle)
{
    vora_gp_job *job = to_job(job_handle);
    check_building(job, "Resetting a job which is not in the BUILDING state is not supported");
    // The lists are null after free_cmdlists; reset does not create new ones.
    if (NULL != job->vs_cmd_list) _vora_base_common_gp_cmdlist_reset(job->vs_cmd_list);
    if (NULL != job->plbu_cmd_list) _vora_base_common_gp_cmdlist_reset(job->plbu_cmd_list);
    if (NULL != job->freelist) {
        _vora_mem_list_free(job->freelist);
        job->freelist = NULL;
    }
    job->frame_id = 0;
    if (NULL != job->wait_handle) {
        // Lets go of threads waiting for this job, which will not run in its present form.
        _vora_base_arch_sys_wait_handle_trigger(job->wait_handle);
        job->wait_handle = NULL;
    }
    if (NULL != job->sync) {
        _vora_base_common_sync_handle_release_reference(job->sync);
        job->sync = NULL;
    }
    job->callback = NULL;
    job->callback_argument = NULL;
    // Just the pointer is dropped; the job does not free the heap.
    job->plbu_heap = NULL;
}

void _vora_base_common_gp_job_free(vora_gp_job_handle job_handle)
{
    vora_gp_job *job = to_job(job_handle);
    check_building(job, "Freeing a job which is not in the BUILDING state is not supported");
    // Frees the attached memory, triggers the wait handle and releases the sync reference before
    // the record goes.
    _vora_base_common_gp_job_reset(job_handle);
    destroy_cmdlists(job);
    // Copied out because the record is cleared and freed before the reference is given back.
    vora_base_ctx_handle ctx = job->ctx;
    _vora_sys_memset(job, 0, sizeof(*job));
    _vora_sys_free(job);
    _vora_base_common_context_reference_remove(ctx);
}

// Hands the block over to the job. It is freed by a reset, by job_free or by auto-free
// postprocessing; with auto-free off it outlives completion.
void _vora_base_common_gp_job_add_mem_to_free_list(vora_gp_job_handle job_handle, vora_mem_handle mem)
{
    vora_gp_job *job = to_job(job_handle);
    check_building(job, "Adding to the memory free list of a job which is not in the BUILDING state is not supported");
    VORA_DEBUG_ASSERT(NULL != mem, ("Null pointer mem"));
    if (NULL == job->freelist) {
        job->freelist = mem;
    } else {
        _vora_mem_list_insert_after(job->freelist, mem);
    }
}

// The function's return value matters: false tells postprocessing that the callback has taken the
// job over.
void _vora_base_common_gp_job_set_callback(vora_gp_job_handle job_handle, vora_cb_gp func, void *cb_param)
{
    vora_gp_job *job = to_job(job_handle);
    check_building(job, "Setting a callback on a job which is not in the BUILDING state is not supported");
    job->callback = func;
    job->callback_argument = cb_param;
}

void _vora_base_common_gp_job_set_auto_free_setting(vora_gp_job_handle job_handle, vora_bool autoFree)
{
    vora_gp_job *job = to_job(job_handle);
    check_building(job, "Changing a job which is not in the BUILDING state is not supported");
    job->autoFree = autoFree;
}

vora_bool _vora_base_common_gp_job_get_auto_free_setting(vora_gp_job_handle job_handle)
{
    return to_job(job_handle)->autoFree;
}

// The handle is created on first request and later calls return the same one, until completion or
// a reset takes it from the job.
vora_base_wait_handle _vora_base_common_gp_job_get_wait_handle(vora_gp_job_handle job_handle)
{
    vora_gp_job *job = to_job(job_handle);
    check_building(job, "Can't get the wait handle of a job which is not in the BUILDING state is not supported");
    if (NULL == job->wait_handle) job->wait_handle = _vora_base_arch_sys_wait_handle_create();
    return job->wait_handle;
}

// Both command lists must exist, as closing a null list asserts. A start that the architecture
// layer refuses is reported through the callback's status and not through the return value, which
// is VORA_ERR_NO_ERROR in both cases.
vora_err_code _vora_base_common_gp_job_start(vora_gp_job_handle job_handle, vora_job_priority priority)
{
    vora_gp_job *job = to_job(job_handle);
    // Closing comes first because the end addresses read below are valid for a closed list only.
    _vora_base_common_gp_cmdlist_done(job->vs_cmd_list);
    _vora_base_common_gp_cmdlist_done(job->plbu_cmd_list);
    job->priority = priority;

    job->registers[0] = _vora_base_common_gp_cmdlist_get_start_address(job->vs_cmd_list);
    job->registers[1] = _vora_base_common_gp_cmdlist_get_end_address(job->vs_cmd_list);
    job->registers[2] = _vora_base_common_gp_cmdlist_get_start_address(job->plbu_cmd_list);
    job->registers[3] = _vora_base_common_gp_cmdlist_get_end_address(job->plbu_cmd_list);
    if (NULL != job->plbu_heap) {
        job->registers[4] = _vora_mem_heap_get_start_address(job->plbu_heap);
        job->registers[5] = _vora_mem_heap_get_end_address_of_first_block(job->plbu_heap);
    } else {
        // Without a heap the range is empty, and an out-of-memory stall is answered with an abort
        // in the suspended event.
        job->registers[4] = 0;
        job->registers[5] = 0;
    }

    // Set before the hand-over: completion moves the state on, and a later store here would
    // overwrite that.
    job->inlined.state = VORA_GP_JOB_STATE_RUNNING;
    if (VORA_ERR_NO_ERROR != _vora_base_arch_gp_start(job)) {
        _vora_base_common_gp_job_run_postprocessing(job_handle, VORA_JOB_STATUS_END_UNKNOWN_ERR);
    }
    /* Counted after the hand-over, also for a refused start. */
    count_start();
    return VORA_ERR_NO_ERROR;
}

// Takes a reference that postprocessing or a reset releases. A job holds one sync handle at most,
// so a second registration asserts.
void _vora_base_common_gp_job_add_to_sync_handle(vora_sync_handle sync, vora_gp_job_handle job_handle)
{
    vora_gp_job *job = to_job(job_handle);
    check_building(job, "Registration of a job which is not in the BUILDING state to a sync handle is not supported");
    VORA_DEBUG_ASSERT(NULL == job->sync, ("Multiple sync handle registrations of a job is not supported"));
    VORA_DEBUG_ASSERT(NULL != sync, ("Null pointer sync"));
    _vora_base_common_sync_handle_register_reference(sync);
    job->sync = sync;
}

// Lets a callback return the command memory early. A running job is refused because the GP may
// still be reading the lists.
void _vora_base_common_gp_job_free_cmdlists(vora_gp_job_handle job_handle)
{
    vora_gp_job *job = to_job(job_handle);
    const vora_gp_job_state state = job->inlined.state;
    VORA_DEBUG_ASSERT(VORA_GP_JOB_STATE_BUILDING == state || VORA_GP_JOB_STATE_CALLBACK == state ||
                          VORA_GP_JOB_STATE_SYNCING == state,
                      ("Freeing the command lists of a job which is not in the BUILDING, CALLBACK or SYNCING state is "
                       "not supported"));
    destroy_cmdlists(job);
}

void _vora_base_common_gp_job_set_frame_id(vora_gp_job_handle job_handle, vora_base_frame_id frame_id)
{
    vora_gp_job *job = to_job(job_handle);
    check_building(job, "Adding a job which is not in the BUILDING state to a frame id is not supported");
    job->frame_id = frame_id;
}

void _vora_base_common_gp_job_set_tile_heap(vora_gp_job_handle job_handle, vora_mem_handle heap)
{
    to_job(job_handle)->plbu_heap = heap;
}

void _vora_base_common_gp_job_set_identity(vora_gp_job_handle job_handle, vora_base_frame_builder_id frame_builder_id,
                                           vora_base_flush_id flush_id)
{
    vora_gp_job *job = to_job(job_handle);
    job->frame_builder_id = frame_builder_id;
    job->flush_id = flush_id;
}

// Ends a job in a fixed order: detach the handles, run the callback, release the sync reference,
// trigger the wait handle, then free an auto-free job. The order matters because the callback and
// the sync release can each let the owner reuse or free the job.
void _vora_base_common_gp_job_run_postprocessing(vora_gp_job_handle job_handle, vora_job_completion_status status)
{
    VORA_DEBUG_ASSERT(NULL != job_handle, ("Null pointer job"));
    vora_gp_job *job = vora_gp_handle_to_job(job_handle);
    VORA_DEBUG_ASSERT(NULL != job->ctx, ("Null pointer job->ctx"));
    vora_base_ctx_handle ctx = job->ctx;

    // These copies are used from here on, since the job may be gone after the callback. Clearing
    // the job's own pointers keeps a reset or free inside the callback from triggering or
    // releasing the same handles a second time.
    const vora_bool auto_free = job->autoFree;
    vora_base_wait_handle wait_handle = job->wait_handle;
    vora_sync_handle sync = job->sync;
    job->wait_handle = NULL;
    job->sync = NULL;
    // BUILDING lets the callback of a job without auto-free reset, restart or free it, as those
    // calls check for that state.
    job->inlined.state = auto_free ? VORA_GP_JOB_STATE_CALLBACK : VORA_GP_JOB_STATE_BUILDING;

    vora_bool keep_going = VORA_TRUE;
    if (NULL != job->callback) keep_going = job->callback(ctx, job->callback_argument, status, job_handle);

    /* The callback took the job over: it is the owner's again, to reset, start or free (the job
     * is not touched after the sync release, which may let the owner go on). With auto-free off
     * it was in BUILDING during the callback, which may have freed it: it is not read again. */
    if (!keep_going && auto_free && VORA_GP_JOB_STATE_CALLBACK == job->inlined.state) {
        job->inlined.state = VORA_GP_JOB_STATE_BUILDING;
    }
    if (NULL != sync) _vora_base_common_sync_handle_release_reference(sync);
    if (!keep_going) return;

    if (NULL != wait_handle) _vora_base_arch_sys_wait_handle_trigger(wait_handle);
    // The owner keeps the job, with its command lists and free list, for a reset or a free.
    if (!auto_free) return;

    destroy_cmdlists(job);
    if (NULL != job->freelist) {
        _vora_mem_list_free(job->freelist);
        job->freelist = NULL;
    }
    job->frame_id = 0;
    _vora_sys_memset(job, 0, sizeof(*job));
    _vora_sys_free(job);
    _vora_base_common_context_reference_remove(ctx);
}

// Answers a stalled GP exactly once on each path, either with a new heap range or with an abort,
// using the cookie that identifies the request.
void _vora_base_common_gp_job_suspended_event(vora_gp_job_handle job_handle,
                                              vora_base_common_gp_job_suspend_reason reason, u32 response_cookie)
{
    VORA_DEBUG_ASSERT(NULL != job_handle, ("Null pointer job"));
    vora_gp_job *job = vora_gp_handle_to_job(job_handle);

    if (VORA_BASE_COMMON_GP_JOB_SUSPEND_REASON_OOM != reason) {
        _vora_sys_printf("Unknown suspension reason %d, aborting job 0x%X\n", (int)reason,
                         (unsigned)(uintptr_t)job_handle);
        _vora_base_arch_gp_mem_request_response_abort(response_cookie);
        return;
    }
    if (NULL == job->plbu_heap) {
        _vora_base_arch_gp_mem_request_response_abort(response_cookie);
        return;
    }
    u32 new_start = 0;
    u32 new_end = 0;
    // The heap code supplies the new range; if it can't, the job is aborted.
    if (VORA_ERR_NO_ERROR == _vora_base_common_mem_heap_out_of_memory(job->plbu_heap, &new_start, &new_end)) {
        _vora_base_arch_gp_mem_request_response_new_heap(response_cookie, new_start, new_end);
    } else {
        _vora_base_arch_gp_mem_request_response_abort(response_cookie);
    }
}

u32 _vora_base_common_gp_job_debug_periods_begun(void) { return _vora_sys_atomic_get(&periods_begun); }

VORA_C_END
