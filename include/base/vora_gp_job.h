// GP jobs: a VS and a PLBU command list, an optional tile heap and what
// happens at completion. With auto-free on (the default) the completion frees
// the job; with it off the job returns to BUILDING for reuse.
#ifndef VORA_BASE_GP_JOB_H
#define VORA_BASE_GP_JOB_H

#include "base/vora_debug.h"
#include "base/vora_gp_handle.h"
#include "base/vora_mem.h"
#include "base/vora_runtime.h"
#include "base/vora_sync.h"
#include "base/vora_types.h"

// Commands go straight from the CPU into the mapped block of a command list, without a staging
// copy. A writer reserves room, fills the returned slots and confirms how many it wrote; only the
// confirm moves the list's window forward, and the out-of-line extend call is reached only when
// the current block is too short. The PLBU helpers wrap both steps with a check of the job's
// state, while the VS list has no such wrapper here and is written through the list-level pair.
// The remaining inline functions forward unchanged to the exported calls, so a job is created,
// filled, configured and then started through one set of names.
VORA_API vora_err_code _vora_base_common_gp_open(vora_base_ctx_handle ctx);
VORA_API void _vora_base_common_gp_close(vora_base_ctx_handle ctx);

/* A job in BUILDING with two empty command lists, holding a context reference; null on failure. */
VORA_API vora_gp_job_handle _vora_base_common_gp_job_new(vora_base_ctx_handle ctx);
VORA_API void _vora_base_common_gp_job_free(vora_gp_job_handle job_handle);
VORA_API void _vora_base_common_gp_job_reset(vora_gp_job_handle job_handle);
VORA_API void _vora_base_common_gp_job_add_mem_to_free_list(vora_gp_job_handle job_handle, vora_mem_handle mem);
VORA_API void _vora_base_common_gp_job_set_callback(vora_gp_job_handle job_handle, vora_cb_gp func, void *cb_param);
VORA_API void _vora_base_common_gp_job_set_auto_free_setting(vora_gp_job_handle job_handle, vora_bool autoFree);
VORA_API vora_bool _vora_base_common_gp_job_get_auto_free_setting(vora_gp_job_handle job_handle);
VORA_API vora_base_wait_handle _vora_base_common_gp_job_get_wait_handle(vora_gp_job_handle job_handle);
/* A refused start completes the job at once and still returns VORA_ERR_NO_ERROR. */
VORA_API vora_err_code _vora_base_common_gp_job_start(vora_gp_job_handle job_handle, vora_job_priority priority);
VORA_API void _vora_base_common_gp_job_add_to_sync_handle(vora_sync_handle sync, vora_gp_job_handle job_handle);
VORA_API void _vora_base_common_gp_job_free_cmdlists(vora_gp_job_handle job_handle);
VORA_API void _vora_base_common_gp_job_set_frame_id(vora_gp_job_handle job_handle, vora_base_frame_id frame_id);
VORA_API void _vora_base_common_gp_job_set_tile_heap(vora_gp_job_handle job_handle, vora_mem_handle heap);
VORA_API void _vora_base_common_gp_job_set_identity(vora_gp_job_handle job_handle,
                                                   vora_base_frame_builder_id frame_builder_id,
                                                   vora_base_flush_id flush_id);
VORA_API void _vora_base_common_gp_job_run_postprocessing(vora_gp_job_handle job_handle,
                                                         vora_job_completion_status status);
/* Answers a stall of a running job (on the notification thread). */
VORA_API void _vora_base_common_gp_job_suspended_event(vora_gp_job_handle job_handle,
                                                      vora_base_common_gp_job_suspend_reason reason,
                                                      u32 response_cookie);

/* Chains a new block of at least min_count commands; null (list unchanged) when out of memory. */
VORA_API u64 *_vora_base_common_gp_cmdlist_extend(vora_gp_cmd_list_handle list, u32 min_count);

VORA_C_BEGIN

/* Room for count commands in the list; null when out of memory. */
static inline u64 *_vora_gp_job_cmds_reserve(vora_gp_cmd_list_handle list, u32 count)
{
    VORA_DEBUG_ASSERT_POINTER(list);
    // The reservation is only noted, not taken off the window: a second reserve before the confirm
    // returns the same slots, and writing them overwrites the first batch. With 5 commands left,
    // reserving 3 returns the current mapping and mapping_left stays 5. A count of 0 also takes
    // this path, so it gives back null while the list is unmapped.
    if (list->mapping_left >= count) {
        list->reserved_mapping = list->mapping;
        list->reserved_count = count;
        return list->mapping;
    }
    // A reservation is never split over two blocks: with 3 left and 4 wanted, a new block is
    // chained and the whole run is placed there.
    u64 *position = _vora_base_common_gp_cmdlist_extend(list, count);
    // On failure the previous reservation fields stay as they were, and null goes to the caller.
    if (NULL != position) {
        list->reserved_mapping = position;
        list->reserved_count = count;
    }
    return position;
}

/* Confirms count commands written at the last reservation (at most the reserved count). */
static inline void _vora_gp_job_cmds_confirm(vora_gp_cmd_list_handle list, u32 count)
{
    VORA_DEBUG_ASSERT_POINTER(list);
    // The mapping must still be where the reserve left it. Another confirm or an extend in between
    // moves it, and the slots just written would then no longer be the ones counted here.
    VORA_DEBUG_ASSERT(list->reserved_mapping == list->mapping,
                      ("Confirming while buffer has changed.\nHas anyone else worked on the command list in between "
                       "your reserve and confirm calls?"));
    VORA_DEBUG_ASSERT(count <= list->reserved_count, ("Confirming more than reserved"));
    // Confirming fewer than reserved is allowed and hands the rest back. With 5 left, 3 reserved
    // and 2 confirmed, mapping advances by two u64 slots and mapping_left becomes 3. The
    // subtraction cannot wrap as long as count stays within the reservation, since the reserve
    // ensured that much room.
    list->mapping += count;
    list->mapping_left -= count;
}

// Both the reserve and the confirm run this check, so a job that leaves the writable states
// between the two is caught as well. A RUNNING job is excluded because its lists are in use by
// then.
static inline void _vora_gp_job_check_writable_(vora_gp_job_handle job)
{
    VORA_DEBUG_ASSERT(NULL != job, ("Null pointer job_handle"));
    VORA_DEBUG_ASSERT(VORA_GP_JOB_STATE_BUILDING == job->state || VORA_GP_JOB_STATE_CALLBACK == job->state ||
                          VORA_GP_JOB_STATE_SYNCING == job->state,
                      ("Changing a job which is not in the BUILDING, CALLBACK or SYNCING state is not supported"));
}

static inline u64 *_vora_gp_job_plbu_cmds_reserve(vora_gp_job_handle job, u32 count)
{
    _vora_gp_job_check_writable_(job);
    return _vora_gp_job_cmds_reserve(job->plbu, count);
}

static inline void _vora_gp_job_plbu_cmds_confirm(vora_gp_job_handle job, u32 count)
{
    _vora_gp_job_check_writable_(job);
    _vora_gp_job_cmds_confirm(job->plbu, count);
}

static inline vora_err_code _vora_gp_job_add_plbu_cmd(vora_gp_job_handle job, u64 cmd)
{
    u64 *slot = _vora_gp_job_plbu_cmds_reserve(job, 1);
    // Returning before the confirm leaves the window unmoved, so a failed add puts no command in
    // the list.
    if (NULL == slot) return VORA_ERR_OUT_OF_MEMORY;
    *slot = cmd;
    _vora_gp_job_plbu_cmds_confirm(job, 1);
    return VORA_ERR_NO_ERROR;
}

// The whole array is added or none of it: one reservation covers all the commands, so they also
// end up next to each other in a single block.
static inline vora_err_code _vora_gp_job_add_plbu_cmds(vora_gp_job_handle job, u64 *cmds, u32 num_cmds)
{
    u64 *slot = _vora_gp_job_plbu_cmds_reserve(job, num_cmds);
    if (NULL == slot) return VORA_ERR_OUT_OF_MEMORY;
    // Each command is one 8-byte word, so 3 commands copy 24 bytes.
    _vora_sys_memcpy(slot, cmds, num_cmds * 8u);
    _vora_gp_job_plbu_cmds_confirm(job, num_cmds);
    return VORA_ERR_NO_ERROR;
}

static inline vora_gp_job_handle _vora_gp_job_new(vora_base_ctx_handle ctx)
{
    return _vora_base_common_gp_job_new(ctx);
}

static inline void _vora_gp_job_free(vora_gp_job_handle job) { _vora_base_common_gp_job_free(job); }

static inline void _vora_gp_job_reset(vora_gp_job_handle job) { _vora_base_common_gp_job_reset(job); }

static inline void _vora_gp_job_add_mem_to_free_list(vora_gp_job_handle job, vora_mem_handle mem)
{
    _vora_base_common_gp_job_add_mem_to_free_list(job, mem);
}

static inline void _vora_gp_job_set_callback(vora_gp_job_handle job, vora_cb_gp func, void *cb_param)
{
    _vora_base_common_gp_job_set_callback(job, func, cb_param);
}

// Turn this off before the start when the handle is needed after completion, for example to reset
// and refill the job.
static inline void _vora_gp_job_set_auto_free_setting(vora_gp_job_handle job, vora_bool autoFree)
{
    _vora_base_common_gp_job_set_auto_free_setting(job, autoFree);
}

// With auto-free on, treat the handle as gone once this returns, even on success: completion may
// already have freed the job, and a refused start completes it before returning. Anything still to
// be set on the job has to be set before this call.
static inline vora_err_code _vora_gp_job_start(vora_gp_job_handle job, vora_job_priority priority)
{
    return _vora_base_common_gp_job_start(job, priority);
}

static inline void _vora_gp_job_set_tile_heap(vora_gp_job_handle job, vora_mem_handle heap)
{
    _vora_base_common_gp_job_set_tile_heap(job, heap);
}

static inline void _vora_gp_job_set_frame_id(vora_gp_job_handle job, vora_base_frame_id frame_id)
{
    _vora_base_common_gp_job_set_frame_id(job, frame_id);
}

static inline void _vora_gp_job_set_identity(vora_gp_job_handle job, vora_base_frame_builder_id frame_builder_id,
                                             vora_base_flush_id flush_id)
{
    _vora_base_common_gp_job_set_identity(job, frame_builder_id, flush_id);
}

/* Kept for callers; the pointer array is not used. */
static inline void _vora_gp_job_set_plbu_pointer_array(vora_gp_job_handle job, vora_mem_handle mem)
{
    (void)job;
    (void)mem;
}

VORA_C_END

#endif
