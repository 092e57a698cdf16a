// The flush pipeline: flush and swap, output dependencies and copy on write, the frame's PP job,
// the GP and PP consumers with their callbacks, the job completions, the frame order of a ring,
// error propagation and the tile-heap sizing.
#include "shared/vora_frame_builder.h"

#include "base/vora_settings.h"
#include "base/vora_sync.h"
#include "shared/vora_gp_plbu_cmd.h"

/* The layout of EGL's callback record (defined by EGL, which builds on this library); only
 * get_synchandle is called. */
struct egl_callbacks_layout {
    // This slot has to stay even though nothing here calls it: the record is reached by a cast,
    // and removing the member would make get_synchandle read the wrong pointer.
    void *(*get_eglimage_ptr)(void *image_handle, int usage);
    vora_sync_handle (*get_synchandle)(void);
};

namespace {

// Indexed by the bit position that _debug_print_vora_jobstat works out, so the order of the names
// is significant and the valid indices are 0 to 9.
const char *const job_status_names[10] = {
    "VORA_JOB_STATUS_END_SUCCESS",     "VORA_JOB_STATUS_END_OOM",         "VORA_JOB_STATUS_END_ABORT",
    "VORA_JOB_STATUS_END_TIMEOUT_SW",  "VORA_JOB_STATUS_END_HANG",        "VORA_JOB_STATUS_END_SEG_FAULT",
    "VORA_JOB_STATUS_END_ILLEGAL_JOB", "VORA_JOB_STATUS_END_UNKNOWN_ERR", "VORA_JOB_STATUS_END_SHUTDOWN",
    "VORA_JOB_STATUS_END_SYSTEM_UNUSABLE"};

/* Software counter of flushes. */
constexpr u32 kCounterFlushes = 17;

vora_internal_frame *current_frame(vora_frame_builder *frame_builder)
{
    return frame_builder->iframes[frame_builder->iframe_current];
}

// A holder can be attached without a heap inside it, so both pointers are tested before anyone
// uses the heap.
vora_bool holds_heap(const vora_internal_frame *frame)
{
    return (NULL != frame->plbu_heap_held && NULL != frame->plbu_heap_held->plbu_heap) ? VORA_TRUE : VORA_FALSE;
}

void mem_ref_owner_deref_callback(vora_frame_cb_param param)
{
    _vora_shared_mem_ref_owner_deref((vora_shared_mem_ref *)param);
}

// Takes the callback out of the frame before calling it, so one registration runs at most once.
// Both _pp_callback and the failed activation path come through here, and whichever arrives second
// finds NULL.
void call_complete_output_once(vora_internal_frame *frame)
{
    vora_frame_cb_func cb = frame->cb_func_complete_output;
    vora_frame_cb_param param = frame->cb_param_complete_output;
    frame->cb_func_complete_output = NULL;
    frame->cb_param_complete_output = 0;
    if (NULL != cb) cb(param);
}

/* The surface's memory with an owner reference taken for the caller. Another frame builder
 * writing the same surface may copy it on write meanwhile, which replaces the binding under the
 * access lock and drops the surface's own reference on the old memory. */
vora_shared_mem_ref *hold_surface_memory(vora_surface *s)
{
    _vora_surface_access_lock(s);
    vora_shared_mem_ref *mem = s->mem_ref;
    _vora_shared_mem_ref_owner_addref(mem);
    _vora_surface_access_unlock(s);
    return mem;
}

// Runs in three passes over the outputs: track each surface and hold its present memory, connect
// for writing, then hold any memory that the connect put in its place. The references are dropped
// by callbacks registered on the frame, not by this function, which is why it can return early on
// an error.
vora_err_code add_flush_dependencies_on_buffers(vora_internal_frame *frame, vora_frame_builder *fbuilder,
                                                vora_bool frame_swap)
{
    vora_ds_consumer_release_set_mode(frame->ds_consumer_pp_render,
                                      frame_swap ? VORA_DS_RELEASE_ALL : VORA_DS_RELEASE_WRITE_GOTO_UNFLUSHED);
    // Remembers per output which memory was bound before the connect, so the last pass can tell
    // whether a copy on write replaced it.
    vora_shared_mem_ref *held_of[3] = {NULL, NULL, NULL};
    for (u32 i = 0; i < 3; i++) {
        vora_surface *s = fbuilder->output_buffers[i].buffer;
        if (NULL == s) continue;
        vora_err_code err = _vora_surfacetracking_add(frame->surfacetracking, s, VORA_SURFACE_TRACKING_WRITE);
        if (VORA_ERR_NO_ERROR != err) return err;
        vora_shared_mem_ref *held = hold_surface_memory(s);
        err = _vora_frame_add_callback(frame, mem_ref_owner_deref_callback, (vora_frame_cb_param)held);
        if (VORA_ERR_NO_ERROR != err) {
            // The frame did not take over the reference, so it has to be dropped here or the
            // memory would leak. The same applies in the last pass.
            _vora_shared_mem_ref_owner_deref(held);
            return err;
        }
        held_of[i] = held;
    }
    /* The write connections are queued together: one made at a time, another thread's flush of the
     * same outputs could queue first on one of them and second on another, and the two frames would
     * wait for each other. */
    vora_ds_consumer_hold(frame->ds_consumer_pp_render);
    vora_err_code connect_err = VORA_ERR_NO_ERROR;
    // The loop stops at the first failed connect, but the error is returned only after the unhold,
    // so the consumer is not left on hold.
    for (u32 i = 0; i < 3 && VORA_ERR_NO_ERROR == connect_err; i++) {
        vora_surface *s = fbuilder->output_buffers[i].buffer;
        if (NULL != s) connect_err = _vora_frame_connect_surface(frame, s, VORA_DS_WRITE);
    }
    vora_ds_consumer_unhold(frame->ds_consumer_pp_render);
    if (VORA_ERR_NO_ERROR != connect_err) return connect_err;
    for (u32 i = 0; i < 3; i++) {
        vora_surface *s = fbuilder->output_buffers[i].buffer;
        if (NULL == s) continue;
        /* A copy on write in the connect gave the surface fresh memory, which is what the PP job
         * writes: the frame keeps that alive as well, not only the old memory its readers use. */
        vora_shared_mem_ref *written = hold_surface_memory(s);
        // The same pointer means the binding did not change, and the callback registered in the
        // first pass already keeps this memory alive. The reference just taken is surplus.
        if (written == held_of[i]) {
            _vora_shared_mem_ref_owner_deref(written);
            continue;
        }
        const vora_err_code err =
            _vora_frame_add_callback(frame, mem_ref_owner_deref_callback, (vora_frame_cb_param)written);
        if (VORA_ERR_NO_ERROR != err) {
            _vora_shared_mem_ref_owner_deref(written);
            return err;
        }
    }
    return _vora_fbdump_setup_callbacks(fbuilder);
}

// Builds the single PP job of a flush: common registers, then one set of specific registers for
// each split, then the tile list information. frame->pp_job is set only at the end, so a failed
// allocation leaves nothing for fail_flush to free.
vora_err_code pp_jobs_create(vora_frame_builder *frame_builder, vora_internal_frame *frame,
                             vora_base_ctx_handle base_ctx)
{
    vora_pp_job_handle job = _vora_pp_job_new(base_ctx, 0, NULL);
    if (NULL == job) return VORA_ERR_OUT_OF_MEMORY;
    _pp_job_setup_common_registers(frame_builder, frame, job);
    _vora_pp_job_set_frame_id(job, frame->frame_id);
    for (u32 i = 0; i < frame->curr_pp_split_count; i++) _pp_job_setup_specific_registers(frame, job, (int)i);
    const egl_callbacks_layout *egl = (const egl_callbacks_layout *)(const void *)frame_builder->egl_funcptrs;
    if (NULL != egl && NULL != egl->get_synchandle) {
        // The sync handle is optional. Without the EGL record, without the function or with a NULL
        // handle, the job is simply not attached to one.
        vora_sync_handle sync = egl->get_synchandle();
        if (NULL != sync) _vora_pp_job_add_to_sync_handle(sync, job);
    }
    const vora_tilelist *t = frame->tilelists;
    vk6_pp_job_frame_info info;
    info.slave_tile_list_vora_address = _vora_mem_vora_addr_get(t->slave_tile_list_mem, 0);
    VORA_DEBUG_ASSERT(0u != info.slave_tile_list_vora_address, ("ERROR: slave tile list has Null address! \n"));
    info.master_x_tiles = t->master_tile_width;
    info.master_y_tiles = t->master_tile_height;
    info.size = VK5_TILE_BLOCK_SIZE_512;
    info.binning_pow2_x = t->binning_scale_x;
    info.binning_pow2_y = t->binning_scale_y;
    // Each core gets an eighth of the stack allocation: 65536 bytes give 8192. A frame without
    // stack memory reports 0.
    info.stack_size_per_core =
        NULL != frame->fs_stack.fs_stack_mem ? _vora_mem_size_get(frame->fs_stack.fs_stack_mem) / 8u : 0u;
    _vora_pp_job_k6_set_frame_info(job, &info);
    frame->pp_job = job;
    return VORA_ERR_NO_ERROR;
}

/* A failed flush step: the frame's PP side is failed and released, the frame reset. */
vora_err_code fail_flush(vora_frame_builder *frame_builder, vora_internal_frame *frame, vora_err_code err)
{
    // The PP job has not been started on this path, so the frame still owns it. Clearing the
    // pointer before the reset prevents a second free.
    if (NULL != frame->pp_job) {
        _vora_pp_job_free(frame->pp_job);
        frame->pp_job = NULL;
    }
    _vora_frame_builder_set_consumer_errors_with_force_release_pp(frame);
    _vora_frame_builder_reset(frame_builder);
    return err;
}

// Queues the current frame's GP and PP work and returns without waiting for it. VORA_ERR_EARLY_OUT
// means that there was nothing new to render; flush_common turns it into success but does not
// rotate to another frame for it.
vora_err_code internal_flush(vora_frame_builder *frame_builder, vora_bool frame_swap)
{
    vora_internal_frame *frame = current_frame(frame_builder);
    // Without a valid output nothing can be rendered, so the frame is waited for and its contents
    // are dropped. This counts as success, and a swap therefore still moves on to the next frame.
    if (!frame_builder->output_valid) {
        _vora_frame_wait(frame);
        if (FRAME_UNMODIFIED != frame->state) _vora_frame_reset(frame);
        return VORA_ERR_NO_ERROR;
    }

    _vora_sys_mutex_lock(frame->mutex);
    if (FRAME_CLEAN == frame->state) {
        vora_err_code err = _frame_builder_use_internal(frame_builder, frame);
        if (VORA_ERR_NO_ERROR != err) {
            _vora_sys_mutex_unlock(frame->mutex);
            return err;
        }
    }
    // The state is read under the mutex, which is then released before the wait. The end of a
    // frame takes the same mutex before it unlocks frame->lock, so waiting with the mutex held
    // would deadlock.
    if (FRAME_COMPLETE == frame->state || FRAME_UNMODIFIED == frame->state) {
        const vora_bool complete = FRAME_COMPLETE == frame->state ? VORA_TRUE : VORA_FALSE;
        _vora_sys_mutex_unlock(frame->mutex);
        _vora_base_profiling_add_event(VORA_PROFILING_EVENT_SUSPEND_FLUSH_WAIT, 0, 0, frame_builder->identifier, (u32)(uintptr_t)frame, 0);
        // Locking and unlocking at once is purely a wait: an earlier flush holds this lock until
        // its frame has ended.
        _vora_sys_lock_lock(frame->lock);
        _vora_sys_lock_unlock(frame->lock);
        _vora_base_profiling_add_event(VORA_PROFILING_EVENT_RESUME_FLUSH_WAIT, 0, 0, frame_builder->identifier, (u32)(uintptr_t)frame, 0);
        if (frame_swap && complete) _vora_frame_reset(frame);
        return VORA_ERR_EARLY_OUT;
    }
    // An earlier flush is still running and nothing was added since. A swap only leaves a request
    // for a reset, which _flush_fragment_callback reads under the same mutex when the frame ends.
    if (FRAME_RENDERING == frame->state) {
        if (frame_swap) frame->reset_on_finish = VORA_TRUE;
        _vora_sys_mutex_unlock(frame->mutex);
        return VORA_ERR_NO_ERROR;
    }
    VORA_DEBUG_ASSERT(frame_builder->output_valid,
                      ("Invalid output in flush. Clean frame called _internal_use and became invalid"));
    // Set up once per frame, at its first flush after a reset. The counter goes up just below, so
    // the GP activation callback sees 1 for that first flush and sizes the heap then.
    if (0u == frame->num_flushes_since_reset) {
        vora_err_code err = _vora_frame_builder_init_per_frame(frame_builder);
        if (VORA_ERR_NO_ERROR != err) {
            _vora_sys_mutex_unlock(frame->mutex);
            return err;
        }
    }
    _vora_sys_mutex_unlock(frame->mutex);
    frame->num_flushes_since_reset++;
    if (frame->pool_mapped) {
        _vora_mem_pool_unmap(&frame->frame_pool);
        frame->pool_mapped = VORA_FALSE;
    }
    // This must be settled before the outputs are connected, because the copy-on-write callback
    // reads it during the connect. The dirty bit of output 0 alone decides for the whole frame
    // whether old contents are copied or only fresh memory is bound.
    frame->cow_flavour =
        (frame_builder->output_buffers[0].usage & VORA_OUTPUT_WRITE_DIRTY_BIT) ? FRAME_COW_DEEP : FRAME_COW_REALLOC;

    // Each step runs only if those before it succeeded, and the order matters: the job setup reads
    // the fragment stack's size, and the surface tracking is attached to the job that
    // pp_jobs_create stored.
    vora_err_code err = add_flush_dependencies_on_buffers(frame, frame_builder, frame_swap);
    if (VORA_ERR_NO_ERROR == err) err = _fragment_stack_alloc(frame_builder);
    if (VORA_ERR_NO_ERROR == err) err = pp_jobs_create(frame_builder, frame, frame_builder->base_ctx);
    if (VORA_ERR_NO_ERROR == err) err = _vora_surfacetracking_attach_mem_to_job(frame->surfacetracking, frame->pp_job);
    if (VORA_ERR_NO_ERROR != err) return fail_flush(frame_builder, frame, err);

    VORA_DEBUG_ASSERT(2 == frame->job_inited,
                      ("job Init state in flush should be 2 but is %d framestate %d numflushes %d \n",
                       frame->job_inited, (int)frame->state, (int)frame->num_flushes_since_reset));
    vora_gp_job_handle next = NULL;
    // A swap closes the command list, and the frame keeps the job, so auto-free is turned off. A
    // plain flush instead gets a continuation job in next, which takes the place of the one handed
    // over.
    if (frame_swap) {
        err = _vora_gp_job_add_plbu_cmd(frame->gp_job, VORA_PLBU_CMD_END);
        if (VORA_ERR_NO_ERROR == err) _vora_gp_job_set_auto_free_setting(frame->gp_job, VORA_FALSE);
    } else {
        err = _finalize_gp_job_with_context_switch(frame_builder, &next);
        /* The job handed over is freed by its completion, also when an earlier swap of this frame
         * had turned auto-free off: nobody would own it afterwards. */
        if (VORA_ERR_NO_ERROR == err) _vora_gp_job_set_auto_free_setting(frame->gp_job, VORA_TRUE);
    }
    if (VORA_ERR_NO_ERROR != err) return fail_flush(frame_builder, frame, err);

    vora_gp_job_handle handed = frame->gp_job;
    _vora_gp_job_set_plbu_pointer_array(handed, frame->tilelists->pointer_array_mem);
    _vora_gp_job_set_callback(handed, _flush_geometry_callback, frame);
    // The job takes over this memory list. Clearing the frame's pointer keeps the next job from
    // being given the same list.
    if (NULL != frame->gp_job_mem_list) {
        _vora_gp_job_add_mem_to_free_list(handed, frame->gp_job_mem_list);
        frame->gp_job_mem_list = NULL;
    }

    // Bits 24 and up hold the frame index, bit 23 marks a swap, and the low 23 bits hold the flush
    // count, which wraps to 0 after 0x7FFFFF. Frame 2 swapping at flush count 5 gives 0x02800005.
    const u32 flush_id = (frame_builder->iframe_current << 24) | (frame_swap ? 0x800000u : 0u) |
                         (frame_builder->flush_count & 0x7FFFFFu);
    frame->flush_id = flush_id;
    _vora_gp_job_set_identity(handed, frame_builder->identifier, flush_id);
    _vora_pp_job_set_identity(frame->pp_job, frame_builder->identifier, flush_id);
    _vora_base_profiling_add_event(VORA_PROFILING_EVENT_FLUSH, 0, 0, frame_builder->identifier, flush_id, 0);
    frame_builder->flush_count++;

    _vora_sys_mutex_lock(frame->mutex);
    // The head of the job handed over is kept separately, since a plain flush clears
    // pre_plbu_cmd_head below while the heap may still be resized when the job starts. The GP
    // activation callback clears it after that point.
    if (NULL != frame->pre_plbu_cmd_head) frame->handed_pre_plbu_cmd_head = frame->pre_plbu_cmd_head;
    if (!frame_swap) {
        frame->gp_job = next;
        /* The preamble went with the job handed over, whose commands are freed when it completes. */
        frame->pre_plbu_cmd_head = NULL;
    }
    // Set in the same locked section as the state, so a later flush that finds the frame rendering
    // can turn the request on without having it overwritten here.
    frame->reset_on_finish = frame_swap;
    frame->state = FRAME_RENDERING;
    _vora_sys_mutex_unlock(frame->mutex);
    _vora_sys_mutex_lock(frame->order_synch.frame_order_mutex);
    // Has to be set before the consumers are flushed: from then on the frame can end and clear the
    // flag, and the next frame in the ring reads it to decide whether it must wait.
    frame->order_synch.in_flight = VORA_TRUE;
    _vora_sys_mutex_unlock(frame->order_synch.frame_order_mutex);

    // Held for as long as the frame is being rendered, so anyone taking this lock waits for the
    // end. It is not released in this function; for a frame that is not reset, _vora_frame_end
    // unlocks it.
    _vora_sys_lock_lock(frame->lock);

    // This extra activation reference stands for the GP job and keeps the PP side from starting
    // before geometry is done. _flush_geometry_callback drops it, or the GP activation callback if
    // the job never starts. It must be taken before the flush, or the PP consumer could activate
    // at once.
    vora_ds_consumer_activation_ref_count_change(frame->ds_consumer_pp_render, 1);
    vora_ds_consumer_flush(frame->ds_consumer_pp_render);

    frame->current_gp_job = handed;
    // The heap is connected only if the frame has no heap connection yet; the end of a frame
    // clears the pointer, so its next flush connects again. The write connection keeps frames that
    // share the heap from using it at the same time.
    if (holds_heap(frame) && NULL == frame->current_plbu_ds_resource) {
        vora_heap_holder *current = &frame_builder->plbu_heaps[frame_builder->plbu_heap_current];
        VORA_DEBUG_ASSERT(NULL != current->plbu_ds_resource, ("Null pointer frame->current_plbu_ds_resource"));
        VORA_DEBUG_ASSERT(current == frame->plbu_heap_held, ("Out of sync between DS resource and associated heap"));
        frame->current_plbu_ds_resource = current->plbu_ds_resource;
        if (VORA_ERR_NO_ERROR !=
            vora_ds_connect(frame->ds_consumer_gp_job, frame->current_plbu_ds_resource, VORA_DS_WRITE)) {
            // The frame is already marked as rendering and its lock is taken, so a failure here is
            // not returned. The GP consumer is put in error and still flushed below, which lets
            // the frame end through its callbacks.
            frame->current_plbu_ds_resource = NULL;
            vora_ds_consumer_set_error(frame->ds_consumer_gp_job);
        }
    }
    // Called before the GP consumer is flushed, because after that the frame may complete and call
    // the completion callback.
    if (NULL != frame->cb_func_lock_output) frame->cb_func_lock_output(frame->cb_param_lock_output);
    vora_ds_consumer_flush(frame->ds_consumer_gp_job);
    return VORA_ERR_NO_ERROR;
}

// Shared body of flush and swap: counts the flush, settles whether it acts as a swap, runs an
// incremental render if one was asked for, and moves to the next frame of the ring only when a
// swap really succeeded.
vora_err_code flush_common(vora_frame_builder *frame_builder, vora_bool swap_behaviour)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_internal_frame *frame = current_frame(frame_builder);
    VORA_DEBUG_ASSERT(NULL != frame->sw_counters, ("Null pointer counters"));
    /* The frame may still be finishing a swap: its deferred reset zeroes the counters under the
     * frame mutex. */
    _vora_sys_mutex_lock(frame->mutex);
    frame->sw_counters->counter[kCounterFlushes]++;
    _vora_sys_mutex_unlock(frame->mutex);

    vora_bool swap = swap_behaviour;
    if (frame_builder->properties & VORA_FRAME_BUILDER_PROPS_ROTATE_ON_FLUSH) swap = VORA_TRUE;
    if (!swap && frame_builder->inc_render_on_flush) {
        // Cleared before the render, so one request leads to one incremental render.
        frame_builder->inc_render_on_flush = VORA_FALSE;
        if (VORA_ERR_EARLY_OUT == _vora_incremental_render(frame_builder)) _vora_frame_builder_reset(frame_builder);
    }
    const vora_err_code rc = internal_flush(frame_builder, swap);
    // The clear state is reset by a swap whatever its result, but the ring advances only on plain
    // success. With three frames, index 2 goes back to 0; after an early out the same frame stays
    // current.
    if (swap) {
        _vora_frame_builder_reset_clearstate(frame_builder);
        frame_builder->preserve_multisample = VORA_FALSE;
        if (VORA_ERR_NO_ERROR == rc) {
            frame_builder->iframe_current = (frame_builder->iframe_current + 1u) % frame_builder->iframe_count;
            frame_builder->swap_performed++;
        }
    }
    if (VORA_ERR_NO_ERROR != rc && VORA_ERR_EARLY_OUT != rc) {
        // The ring did not advance on an error, so this is still the frame whose flush failed.
        vora_internal_frame *f = current_frame(frame_builder);
        _vora_sys_mutex_lock(f->mutex);
        VORA_DEBUG_ASSERT(FRAME_RENDERING != f->state, ("if flush failed, no rendering allowed"));
        VORA_DEBUG_ASSERT(FRAME_COMPLETE != f->state, ("if flush failed, no complete allowed"));
        _vora_sys_mutex_unlock(f->mutex);
    }
    return VORA_ERR_EARLY_OUT == rc ? VORA_ERR_NO_ERROR : rc;
}

// Position of the highest set bit: 8 gives 3 and 9 gives 3 as well. Both 0 and 1 give 0, so the
// loop needs no special case for zero.
u32 log2_u32(u32 v)
{
    u32 r = 0;
    while (v > 1u) {
        v >>= 1;
        r++;
    }
    return r;
}

} // namespace

VORA_C_BEGIN

vora_err_code _vora_frame_builder_flush(vora_frame_builder *frame_builder)
{
    return flush_common(frame_builder, VORA_FALSE);
}

vora_err_code _vora_frame_builder_swap(vora_frame_builder *frame_builder)
{
    return flush_common(frame_builder, VORA_TRUE);
}

// For a frame whose PP consumer is already flushed: dropping the GP job's activation reference
// lets it activate, and the error set first makes that activation take the failure path. The other
// order could start the PP job on incomplete geometry.
void _vora_frame_builder_set_consumer_errors_with_activate_pp(vora_internal_frame *frame)
{
    vora_ds_consumer_set_error(frame->ds_consumer_pp_render);
    vora_ds_consumer_activation_ref_count_change(frame->ds_consumer_pp_render, -1);
}

// For a flush that fails before the PP consumer is flushed: no activation can be expected, so the
// connections are released directly.
void _vora_frame_builder_set_consumer_errors_with_force_release_pp(vora_internal_frame *frame)
{
    vora_ds_consumer_set_error(frame->ds_consumer_pp_render);
    vora_ds_consumer_release_all_connections(frame->ds_consumer_pp_render);
}

void _debug_print_vora_jobstat(u32 job_stat)
{
    // The status is a single bit in the upper half of the word. For example, 0x00040000 shifted
    // down is 4, whose bit position 2 selects the third name.
    const u32 index = log2_u32(job_stat >> 16);
    VORA_DEBUG_ASSERT(index <= 9u, ("status_index out of range (%2.2f)", (double)index));
    _vora_sys_printf("jobstat: %d = %s \n", (int)job_stat, job_status_names[index]);
}

// Fits the heap to what recent GP jobs used. It does nothing if no job has used the heap since the
// last sizing, because use_count is raised by each geometry completion and cleared here.
vora_err_code _vora_frame_plbu_heap_size_change(vora_base_ctx_handle base_ctx, vora_internal_frame *frame)
{
    if (!holds_heap(frame) || 0u == frame->plbu_heap_held->use_count) return VORA_ERR_NO_ERROR;
    vora_frame_builder *fb = frame->frame_builder;
    vora_heap_holder *h = frame->plbu_heap_held;
    u32 largest = 0;
    for (u32 i = 0; i < 4; i++) {
        const u32 used = _vora_sys_atomic_get(&fb->past_plbu_size[i]);
        if (used > largest) largest = used;
    }
    // The largest of the last four uses is rounded up to 1024 bytes, with a floor of 0x8000. A use
    // of 50000 gives 50176. The sum is done in 64 bits so that adding 1023 cannot wrap.
    u64 new_size = ((u64)largest + 1023u) & ~(u64)1023u;
    if (new_size < 0x8000u) new_size = 0x8000u;
    // Small differences are not worth a resize: with an initial size of 49152 the limit is 3072,
    // so a target of 50176, which is 1024 away, only resets the heap.
    const u64 diff = new_size > h->init_size ? new_size - h->init_size : h->init_size - new_size;
    /* A heap whose last resize failed has no blocks: only a resize gives it memory again. */
    if (diff < h->init_size / 16u && 0u != _vora_mem_size_get(h->plbu_heap)) {
        _vora_mem_heap_reset(h->plbu_heap);
    } else {
        const vora_err_code err = _vora_mem_heap_resize(base_ctx, h->plbu_heap, (u32)new_size);
        // init_size and use_count stay as they were on failure, so the next call does not skip the
        // sizing and can try again.
        if (VORA_ERR_NO_ERROR != err) return err;
        h->init_size = (u32)new_size;
    }
    h->use_count = 0;
    return VORA_ERR_NO_ERROR;
}

// Starts the GP job once its dependencies are met. Before that it puts this frame's PP side behind
// the previous frame of the ring and sizes the heap; any failure ends in the error path at the
// bottom instead of a started job.
void _vora_frame_builder_activate_gp_consumer_callback(vora_base_ctx_handle base_ctx, void *owner, vora_ds_error status)
{
    vora_internal_frame *frame = (vora_internal_frame *)owner;
    vora_internal_frame *prev = frame->order_synch.prev;
    if (NULL != prev) {
        _vora_sys_mutex_lock(prev->order_synch.frame_order_mutex);
        VORA_DEBUG_ASSERT(NULL == prev->order_synch.release_on_finish,
                          ("Previous frame have already got a connection to this frame, missing cleanup in reset?"));
        // Only an older frame still in flight is waited for. The reference is taken under that
        // frame's order mutex, the one under which its end clears in_flight and collects
        // release_on_finish. So either this sees it finished, or its end is sure to drop the
        // reference.
        if (prev->order_synch.in_flight && prev->order_synch.swap_nr < frame->order_synch.swap_nr) {
            vora_ds_consumer_activation_ref_count_change(frame->ds_consumer_pp_render, 1);
            VORA_DEBUG_ASSERT(FRAME_RENDERING == prev->state,
                              ("Err: The previous frame %p is not rendering: state=%d.", (void *)prev, (int)prev->state));
            prev->order_synch.release_on_finish = frame->ds_consumer_pp_render;
        }
        _vora_sys_mutex_unlock(prev->order_synch.frame_order_mutex);
    }

    _vora_sys_mutex_lock(frame->mutex);
    // The heap is sized here and not at the flush, because only now have its earlier users let go
    // of it. Later flushes of the same frame skip this unless a reset was asked for, since they go
    // on with the same heap.
    if (frame->plbu_heap_reset_on_job_start || 1u == frame->num_flushes_since_reset) {
        if (VORA_ERR_NO_ERROR != _vora_frame_plbu_heap_size_change(base_ctx, frame)) {
            status = VORA_DS_ERROR;
        } else {
            // A resize can give the heap other memory, so the addresses already written for it are
            // brought up to date before the job starts.
            _vora_frame_builder_update_heap_address(frame);
        }
    }
    frame->plbu_heap_reset_on_job_start = VORA_FALSE;
    frame->handed_pre_plbu_cmd_head = NULL;
    _vora_sys_mutex_unlock(frame->mutex);

    if (VORA_DS_OK == status) {
        _vora_base_profiling_add_event(VORA_PROFILING_EVENT_GP_JOB_START, 0, 0, frame->frame_builder->identifier, frame->flush_id, 0);
        // Once the job is started, _flush_geometry_callback is responsible for the PP activation
        // reference. A refused start falls through to the error path, which drops it instead.
        if (VORA_ERR_NO_ERROR == _vora_gp_job_start(frame->current_gp_job, VORA_JOB_PRI_NORMAL)) return;
    }
    _vora_sys_mutex_lock(frame->mutex);
    /* A plain flush left a continuation job in gp_job; it goes also when a later swap of the
     * rendering frame asked for a reset on finish, since the frame keeps the job handed over. */
    if (frame->gp_job != frame->current_gp_job) _vora_gp_job_free(frame->gp_job);
    frame->gp_job = frame->current_gp_job;
    vora_ds_consumer_set_error(frame->ds_consumer_pp_render);
    _vora_sys_mutex_unlock(frame->mutex);
    // Done after the mutex is released, because dropping the reference may activate the PP
    // consumer, and its callback takes the same mutex.
    vora_ds_consumer_activation_ref_count_change(frame->ds_consumer_pp_render, -1);
}

vora_bool _flush_geometry_callback(vora_base_ctx_handle base_ctx, void *cb_param, vora_job_completion_status job_stat,
                                   vora_gp_job_handle job)
{
    (void)job;
    VORA_DEBUG_ASSERT(NULL != base_ctx, ("Null pointer base_ctx"));
    VORA_DEBUG_ASSERT(NULL != cb_param, ("Null pointer frame"));
    vora_internal_frame *frame = (vora_internal_frame *)cb_param;
    vora_frame_builder *fb = frame->frame_builder;
    if (holds_heap(frame)) {
        // The last four heap uses are kept in a ring: period 6 writes slot 2 and the counter
        // becomes 7. _vora_frame_plbu_heap_size_change takes the largest of them.
        const u32 period = _vora_sys_atomic_get(&fb->current_period);
        _vora_sys_atomic_set(&fb->past_plbu_size[period & 3u], _vora_mem_heap_used_bytes_get(frame->plbu_heap_held->plbu_heap));
        _vora_sys_atomic_set(&fb->current_period, period + 1u);
        frame->plbu_heap_held->use_count++;
    }
    if (VORA_JOB_STATUS_END_SUCCESS == job_stat) {
        VORA_DEBUG_ASSERT(NULL != frame->pp_job, ("Illegal state"));
        // Geometry is finished, so the reference taken in internal_flush goes. The PP job can then
        // start unless the previous frame still holds it back.
        vora_ds_consumer_activation_ref_count_change(frame->ds_consumer_pp_render, -1);
    } else {
        _vora_sys_printf("%s() : Abnormal Vora GP job completion : ", "_flush_geometry_callback");
        _debug_print_vora_jobstat((u32)job_stat);
        _vora_sys_atomic_set(&frame->completion_status, (u32)job_stat);
        _vora_frame_builder_set_consumer_errors_with_activate_pp(frame);
    }
    return VORA_TRUE;
}

void _pp_callback(vora_base_ctx_handle ctx, void *cb_param, vora_job_completion_status completion_status,
                  vora_pp_job_handle job_handle)
{
    (void)ctx;
    (void)job_handle;
    vora_internal_frame *frame = (vora_internal_frame *)cb_param;
    call_complete_output_once(frame);
    /* Frame dumps run at the reset; the outputs are the frame's own only until the release below. */
    _vora_fbdump_keep_frame_output(frame);
    // The errors have to be set before the release below, which passes the consumer's status on to
    // the end of the frame.
    if (VORA_JOB_STATUS_END_SUCCESS != completion_status) {
        vora_ds_consumer_set_error(frame->ds_consumer_pp_render);
        vora_ds_consumer_set_error(frame->ds_consumer_gp_job);
    }
    _vora_surfacetracking_stop_track(frame->surfacetracking);
    // This drops the one release reference set before the job was started. It comes last because
    // the release can run the end of the frame, which may queue its reset.
    vora_ds_consumer_release_ref_count_dec(frame->ds_consumer_pp_render);
}

// Runs when the PP consumer's dependencies are met or have failed. On success it prepares and
// starts the PP job; on failure it does what _pp_callback would have done, as no job will
// complete.
void _vora_frame_builder_frame_dependency_activated(vora_base_ctx_handle base_ctx, void *owner, vora_ds_error status)
{
    (void)base_ctx;
    vora_internal_frame *frame = (vora_internal_frame *)owner;
    if (VORA_DS_OK != status) {
        call_complete_output_once(frame);
        _vora_fbdump_keep_frame_output(frame);
        _vora_sys_mutex_lock(frame->mutex);
        // The pointer is taken out under the mutex, so nobody else can free the same job.
        vora_pp_job_handle job = frame->pp_job;
        frame->pp_job = NULL;
        _vora_sys_mutex_unlock(frame->mutex);
        if (NULL != job) _vora_pp_job_free(job);
        vora_ds_consumer_set_error(frame->ds_consumer_pp_render);
        vora_ds_consumer_release_all_connections(frame->ds_consumer_pp_render);
        return;
    }
    if (_vora_projob_have_drawcalls(frame)) {
        _vora_projob_pp_flush(frame);
        VORA_DEBUG_ASSERT(NULL != frame->pp_job, ("ERROR"));
        _vora_pp_job_set_barrier(frame->pp_job);
    }
    VORA_DEBUG_ASSERT(NULL != frame->pp_job, ("ERROR"));
    // The deep copy waits until now because the read connection made at copy on write guarantees
    // that earlier writers of the old memory are done. Source and destination use the same offset.
    if (FRAME_COW_DEEP_COPY_PENDING == frame->cow_flavour) {
        vora_surface_deep_cow_descriptor *d = &frame->cow_desc;
        _vora_mem_copy(d->dest_mem_ref->vora_memory, d->mem_offset, d->src_mem_ref->vora_memory, d->mem_offset,
                       d->data_size);
        _vora_shared_mem_ref_owner_deref(d->src_mem_ref);
        _vora_shared_mem_ref_owner_deref(d->dest_mem_ref);
        // Marks the copy as done, so its two references are not dropped a second time.
        frame->cow_flavour = FRAME_COW_REALLOC;
    }
    // Both this count and the callback must be in place before the job starts, since _pp_callback
    // drops the count when the job completes.
    vora_ds_consumer_release_ref_count_set_initial(frame->ds_consumer_pp_render, 1);
    _vora_surfacetracking_start_track(frame->surfacetracking);
    _vora_pp_job_set_callback(frame->pp_job, _pp_callback, frame);
    _vora_base_profiling_add_event(VORA_PROFILING_EVENT_PP_JOB_START, 0, 0, frame->frame_builder->identifier, frame->flush_id, 0);
    _vora_sys_mutex_lock(frame->mutex);
    vora_pp_job_handle job = frame->pp_job;
    // The frame gives up the job before starting it. Completion may come at once and end the
    // frame, so only the local handle is used from here on.
    frame->pp_job = NULL;
    _vora_sys_mutex_unlock(frame->mutex);
    _vora_pp_job_start(job, VORA_JOB_PRI_NORMAL, NULL);
}

/* The end of a frame: runs when the PP consumer is released. */
vora_ds_release _flush_fragment_callback(vora_base_ctx_handle base_ctx, vora_internal_frame *frame, vora_ds_error status)
{
    VORA_DEBUG_ASSERT(NULL != base_ctx, ("Null pointer base_ctx"));
    _vora_sys_mutex_lock(frame->order_synch.frame_order_mutex);
    frame->order_synch.in_flight = VORA_FALSE;
    vora_ds_consumer_handle next = frame->order_synch.release_on_finish;
    frame->order_synch.release_on_finish = NULL;
    _vora_sys_mutex_unlock(frame->order_synch.frame_order_mutex);

    const vora_bool failed = VORA_DS_OK != status ? VORA_TRUE : VORA_FALSE;
    if (failed) _vora_sys_atomic_set(&frame->completion_status, VORA_JOB_STATUS_END_OOM);
    // Lets the following frame's PP side go on, after the order mutex is released, since that may
    // activate its consumer straight away.
    if (NULL != next) vora_ds_consumer_activation_ref_count_change(next, -1);

    _vora_sys_mutex_lock(frame->mutex);
    // A failed frame is reset even if only a plain flush was asked for.
    const vora_bool reset = (frame->reset_on_finish || failed) ? VORA_TRUE : VORA_FALSE;
    if (frame->reset_on_finish && 0u != _vora_base_get_setting(VORA_SETTING_SW_COUNTER_ENABLED)) {
        _vora_sw_counters_dump(frame->sw_counters);
    }
    // A frame that goes on after a plain flush keeps its heap for the continuation job; only a
    // reset gives it up.
    if (reset) frame->plbu_heap_held = NULL;
    frame->current_plbu_ds_resource = NULL;
    // Set before frame->lock is released, so a thread that waited in internal_flush finds the
    // frame complete.
    frame->state = FRAME_COMPLETE;
    _vora_sys_mutex_unlock(frame->mutex);

    vora_ds_consumer_release_all_connections(frame->ds_consumer_gp_job);
    _vora_surfacetracking_reset(frame->surfacetracking, VORA_SURFACE_TRACKING_WRITE);

    if (reset) {
        // A plain flush had chosen a narrower release mode, so a frame that is reset has to switch
        // to releasing everything first.
        vora_ds_consumer_release_set_mode(frame->ds_consumer_pp_render, VORA_DS_RELEASE_ALL);
        vora_ds_consumer_release_all_connections(frame->ds_consumer_pp_render);
    }
    /* Projob jobs still running use the frame's pool: their last completion ends the frame. That
     * happens when the frame's own PP start was refused after they had started. */
    vora_frame_end_action end = reset ? FRAME_END_RESET : FRAME_END_UNLOCK;
    _vora_sys_mutex_lock(frame->mutex);
    if (0u != frame->projob_jobs_running) {
        frame->end_after_projobs = end;
        end = FRAME_END_NONE;
    }
    _vora_sys_mutex_unlock(frame->mutex);
    _vora_frame_end(frame, end);
    return VORA_DS_RELEASE;
}

// FRAME_END_NONE does nothing here, because the real action was stored in end_after_projobs. A
// reset is queued rather than run in the callback that ended the frame.
void _vora_frame_end(vora_internal_frame *frame, vora_frame_end_action action)
{
    if (FRAME_END_RESET == action) {
        _vora_queue_frame_reset(frame);
    } else if (FRAME_END_UNLOCK == action) {
        _vora_sys_lock_unlock(frame->lock);
    }
}

vora_ds_release _vora_frame_builder_frame_dependency_release(vora_base_ctx_handle base_ctx, void *owner,
                                                             vora_ds_error status)
{
    return _flush_fragment_callback(base_ctx, (vora_internal_frame *)owner, status);
}

// Gives the surface fresh memory when a write connection would otherwise have to wait for readers
// of the old one. Returns the new resource, or NULL on failure.
vora_ds_resource_handle _vora_frame_builder_surface_do_copy_on_write(void *resource_owner, void *consumer_owner)
{
    vora_surface *surface = (vora_surface *)resource_owner;
    vora_internal_frame *frame = (vora_internal_frame *)consumer_owner;
    vora_surface_deep_cow_descriptor *desc = NULL;
    if (FRAME_COW_DEEP == frame->cow_flavour) {
        // The old contents are still needed for the copy, so the frame connects as a reader before
        // the surface's binding is replaced.
        if (VORA_ERR_NO_ERROR != _vora_surface_ds_connect(frame->ds_consumer_pp_render, surface, VORA_DS_READ)) {
            _vora_sys_printf("FB CoW - Resource connection failed");
            return NULL;
        }
        // The frame has one copy descriptor. Leaving FRAME_COW_DEEP means that another call in the
        // same flush passes NULL and does not overwrite it.
        frame->cow_flavour = FRAME_COW_DEEP_COPY_PENDING;
        desc = &frame->cow_desc;
    }
    // The same lock that hold_surface_memory takes, so no one can pick up the old binding while it
    // is being replaced.
    _vora_surface_access_lock(surface);
    vora_ds_resource_handle res = _vora_surface_clear_dependencies(surface, desc);
    _vora_surface_access_unlock(surface);
    /* Only a copy this call set up is given up: a copy pending from an earlier output of the
     * same flush holds the old memory, which the frame's start or reset releases. */
    if (NULL == res && NULL != desc) frame->cow_flavour = FRAME_COW_REALLOC;
    return res;
}

VORA_C_END
