// Internal frames: one slot of a frame builder's ring, from the first draw until the GPU has
// finished with it. Allocation, release, reset, waits, readying for drawing, cleaning, the
// deferred reset on the cleanup worker and the per-frame callback list.
#include "shared/vora_frame_builder.h"

#include "base/vora_base_context.h"

namespace {

/* Largest output side in pixels: 256 tiles of 16. */
constexpr u32 kMaxOutputSize = 4096;

/* The caller holds the mutex: returns holding it once the frame is not rendering. */
void frame_ensure_not_rendering(vora_internal_frame *frame)
{
    // The try-lock has to fail, which shows that the mutex is held, though not by whom.
    VORA_DEBUG_ASSERT(VORA_ERR_NO_ERROR != _vora_sys_mutex_try_lock(frame->mutex),
                      ("frame->mutex not locked by caller!"));
    const u32 identifier = frame->frame_builder->identifier;
    const u32 frame_ref = (u32)(uintptr_t)frame;
    // Noted once before the loop, so that the suspend and resume events always come in pairs even
    // though the state changes in between.
    const vora_bool waited = FRAME_RENDERING == frame->state ? VORA_TRUE : VORA_FALSE;
    if (waited) _vora_base_profiling_add_event(VORA_PROFILING_EVENT_SUSPEND_FRAME_WAIT, 0, 0, identifier, frame_ref, 0);
    /* At least one round: a swap's deferred reset releases the render lock only when done. */
    do {
        // The mutex has to be free while this thread blocks on the render lock: the deferred reset
        // takes the mutex before it releases that lock, so holding it here would deadlock. Taking
        // and releasing the lock serves only as a wait. The state is then tested again under the
        // mutex, since the frame may have been sent to render once more in the meantime.
        _vora_sys_mutex_unlock(frame->mutex);
        _vora_sys_lock_lock(frame->lock);
        _vora_sys_lock_unlock(frame->lock);
        _vora_sys_mutex_lock(frame->mutex);
    } while (FRAME_RENDERING == frame->state);
    if (waited) _vora_base_profiling_add_event(VORA_PROFILING_EVENT_RESUME_FRAME_WAIT, 0, 0, identifier, frame_ref, 0);
    VORA_DEBUG_ASSERT(NULL == frame->order_synch.release_on_finish,
                      ("Err: The new and clean frame has an action pending."));
    VORA_DEBUG_ASSERT(FRAME_RENDERING != frame->state, ("Invalid frame state"));
}

vora_internal_frame *current_frame(vora_frame_builder *frame_builder)
{
    return frame_builder->iframes[frame_builder->iframe_current];
}

// The release callback is removed before the connections are dropped, so it isn't called on a
// frame that is being torn down. The consumer itself goes last.
void release_consumer(vora_ds_consumer_handle consumer)
{
    vora_ds_consumer_release_set_mode(consumer, VORA_DS_RELEASE_ALL);
    vora_ds_consumer_set_callback_release(consumer, NULL);
    vora_ds_consumer_release_all_connections(consumer);
    vora_ds_consumer_free(consumer);
}

} // namespace

VORA_C_BEGIN

vora_internal_frame *_vora_frame_alloc(vora_base_ctx_handle base_ctx, vora_frame_builder *frame_builder)
{
    // Zeroed memory matters here: _vora_frame_free decides by null pointers what there is to
    // release, and fields not set below, such as frame_mem and tilelists, rely on it.
    vora_internal_frame *frame = (vora_internal_frame *)_vora_sys_calloc(1, sizeof(vora_internal_frame));
    if (NULL == frame) return NULL;
    frame->pool_mapped = VORA_FALSE;
    // Set up before the other resources, with its own cleanup on failure, because _vora_frame_free
    // destroys the pool without checking whether it exists.
    if (VORA_ERR_NO_ERROR != _vora_mem_pool_init(&frame->frame_pool, base_ctx)) {
        _vora_sys_free(frame);
        return NULL;
    }
    frame->frame_builder = frame_builder;
    _vora_sys_atomic_initialize(&frame->completion_status, VORA_JOB_STATUS_END_SUCCESS);
    frame->cow_flavour = FRAME_COW_REALLOC;

    // From here on results are not checked one by one. Whatever fails leaves a null that the
    // single test at the end catches.
    frame->mutex = _vora_sys_mutex_create();
    frame->lock = _vora_sys_lock_create();
    frame->sw_counters = _vora_sw_counters_alloc();
    frame->ds_consumer_pp_render =
        vora_ds_consumer_allocate(base_ctx, frame, _vora_frame_builder_frame_dependency_activated,
                                  _vora_frame_builder_frame_dependency_release);
    if (NULL != frame->ds_consumer_pp_render) {
        vora_ds_consumer_set_callback_replace_resource(frame->ds_consumer_pp_render,
                                                       _vora_frame_builder_surface_do_copy_on_write);
    }
    frame->curr_pp_split_count = frame_builder->curr_pp_split_count;
    frame->pp_job = NULL;
    frame->gp_job = _vora_gp_job_new(base_ctx);
    frame->callback_list = NULL;
    // The list is null at this point, so the reallocation acts as a first allocation. The return
    // value can be ignored because a failure leaves callback_list null, which is tested below.
    _vora_frame_callback_list_set_room(frame, 32);
    frame->callback_list_size = 0;
    frame->ds_consumer_gp_job =
        vora_ds_consumer_allocate(base_ctx, frame, _vora_frame_builder_activate_gp_consumer_callback, NULL);
    frame->current_plbu_ds_resource = NULL;
    frame->gp_context_stack = _vora_mem_alloc(base_ctx, 96, 64, VORA_GP_READ | VORA_GP_WRITE);
    frame->reset_on_finish = VORA_FALSE;
    frame->plbu_heap_reset_on_job_start = VORA_FALSE;
    frame->readback_first_drawcall = VORA_TRUE;
    frame->state = FRAME_UNMODIFIED;
    frame->num_flushes_since_reset = 0;
    frame->frame_id = 0;
    frame->order_synch.frame_order_mutex = _vora_sys_mutex_create();
    frame->surfacetracking = _vora_surfacetracking_alloc();

    if (NULL == frame->mutex || NULL == frame->lock || NULL == frame->sw_counters ||
        NULL == frame->ds_consumer_pp_render || NULL == frame->gp_job || NULL == frame->callback_list ||
        NULL == frame->ds_consumer_gp_job || NULL == frame->gp_context_stack ||
        NULL == frame->order_synch.frame_order_mutex || NULL == frame->surfacetracking) {
        // Works on a half-built frame: each pointer is checked there, and the callback runner
        // accepts a missing mutex or list.
        _vora_frame_free(frame);
        return NULL;
    }
    return frame;
}

// Releases a frame that is not rendering and that no other thread uses any longer, whether
// complete or only partly built by _vora_frame_alloc. The pointer is invalid afterwards.
void _vora_frame_free(vora_internal_frame *frame)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    VORA_DEBUG_ASSERT(FRAME_RENDERING != frame->state, ("Invalid frame state."));
    if (NULL != frame->mutex) {
        const vora_err_code locked = _vora_sys_mutex_try_lock(frame->mutex);
        VORA_DEBUG_ASSERT(VORA_ERR_NO_ERROR == locked, ("frame->mutex is locked!"));
        _vora_sys_mutex_unlock(frame->mutex);
    }
    // Both consumers were created with this frame as their owner, so they are detached before
    // anything the frame holds is released.
    if (NULL != frame->ds_consumer_gp_job) release_consumer(frame->ds_consumer_gp_job);
    if (NULL != frame->ds_consumer_pp_render) release_consumer(frame->ds_consumer_pp_render);
    if (NULL != frame->sw_counters) _vora_sw_counters_free(frame->sw_counters);
    // Must come before the callback array and the mutex are released further down, since the
    // runner reads the one and locks the other.
    _vora_frame_builder_frame_execute_callbacks(frame);
    _vora_mem_pool_destroy(&frame->frame_pool);
    if (NULL != frame->frame_mem) _vora_mem_list_free(frame->frame_mem);
    if (NULL != frame->gp_job_mem_list) _vora_mem_list_free(frame->gp_job_mem_list);
    if (NULL != frame->fs_stack.fs_stack_mem) _vora_mem_free(frame->fs_stack.fs_stack_mem);
    if (NULL != frame->tilelists) _vora_tilelist_free(frame->tilelists);
    if (NULL != frame->gp_context_stack) _vora_mem_free(frame->gp_context_stack);
    _vora_projob_reset(frame);
    if (NULL != frame->pp_job) _vora_pp_job_free(frame->pp_job);
    if (NULL != frame->gp_job) _vora_gp_job_free(frame->gp_job);
    if (NULL != frame->callback_list) _vora_sys_free(frame->callback_list);
    if (NULL != frame->lock) _vora_sys_lock_destroy(frame->lock);
    if (NULL != frame->mutex) _vora_sys_mutex_destroy(frame->mutex);
    if (NULL != frame->order_synch.frame_order_mutex) _vora_sys_mutex_destroy(frame->order_synch.frame_order_mutex);
    if (NULL != frame->surfacetracking) _vora_surfacetracking_free(frame->surfacetracking);
    _vora_sys_free(frame);
}

// Empties the frame for reuse and leaves it FRAME_UNMODIFIED. The mutex, render lock, consumers,
// GP job object and callback array are kept. The caller must not hold the mutex: the callback
// runner and the second half each take it themselves.
void _vora_frame_reset(vora_internal_frame *frame)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    VORA_DEBUG_ASSERT(FRAME_RENDERING != frame->state,
                      ("You can't clean up a frame that is in the state rendering; doing so would pull memory out from "
                       "beneath the HW. "));
    _vora_frame_builder_frame_execute_callbacks(frame);
    vora_ds_consumer_release_set_mode(frame->ds_consumer_pp_render, VORA_DS_RELEASE_ALL);
    vora_ds_consumer_release_all_connections(frame->ds_consumer_pp_render);

    _vora_sys_mutex_lock(frame->mutex);
    // The pool is rebuilt, which makes everything allocated from it invalid. Clearing pool_mapped
    // makes the next _frame_builder_use_internal map the new pool.
    _vora_mem_pool_destroy(&frame->frame_pool);
    _vora_mem_pool_init(&frame->frame_pool, frame->frame_builder->base_ctx);
    frame->pool_mapped = VORA_FALSE;
    if (NULL != frame->frame_mem) _vora_mem_list_free(frame->frame_mem);
    // Head and tail are cleared together, so that neither the next reset nor an append can reach
    // the freed list.
    frame->frame_mem = NULL;
    frame->frame_mem_last = NULL;
    if (NULL != frame->gp_job_mem_list) _vora_mem_list_free(frame->gp_job_mem_list);
    frame->gp_job_mem_list = NULL;
    if (NULL != frame->fs_stack.fs_stack_mem) _vora_mem_free(frame->fs_stack.fs_stack_mem);
    frame->fs_stack.fs_stack_mem = NULL;
    _vora_gp_job_reset(frame->gp_job);
    _vora_projob_reset(frame);
    frame->state = FRAME_UNMODIFIED;
    frame->num_flushes_since_reset = 0;
    // Arms the reload of unchanged planes for the next first draw. _vora_frame_builder_clean
    // relies on its own state to bypass it.
    frame->readback_first_drawcall = VORA_TRUE;
    frame->current_plbu_ds_resource = NULL;
    // The heap belongs to the frame builder's array, so only the pointer is dropped.
    // _vora_frame_builder_init_per_frame expects it to be null before it assigns the next heap.
    frame->plbu_heap_held = NULL;
    frame->job_inited = 0;
    frame->pre_plbu_cmd_head = NULL;
    frame->handed_pre_plbu_cmd_head = NULL;
    _vora_sw_counters_reset(frame->sw_counters);
    _vora_surfacetracking_reset(frame->surfacetracking, VORA_SURFACE_TRACKING_READ | VORA_SURFACE_TRACKING_WRITE);
    // A deep copy still pending holds owner references on its source and destination. Both are
    // returned here, and the flavour goes back to FRAME_COW_REALLOC so that a second reset doesn't
    // return them again.
    if (FRAME_COW_DEEP_COPY_PENDING == frame->cow_flavour) {
        _vora_shared_mem_ref_owner_deref(frame->cow_desc.src_mem_ref);
        _vora_shared_mem_ref_owner_deref(frame->cow_desc.dest_mem_ref);
        frame->cow_flavour = FRAME_COW_REALLOC;
    }
    _vora_sys_mutex_unlock(frame->mutex);
}

// Only tells the caller that the frame had stopped rendering at some moment. With the mutex
// released, its state may change again at once.
void _vora_frame_wait(vora_internal_frame *frame)
{
    _vora_frame_wait_and_take_mutex(frame);
    _vora_sys_mutex_unlock(frame->mutex);
}

// Returns with the mutex held, so the caller must unlock it on every path.
void _vora_frame_wait_and_take_mutex(vora_internal_frame *frame)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    _vora_sys_mutex_lock(frame->mutex);
    frame_ensure_not_rendering(frame);
}

// Makes the current frame ready for drawing. Entered and left with the mutex held, though it is
// released for a moment around a reset. A complete frame due for reset becomes unmodified first; a
// clean or unmodified one gets its GP setup; then the pool is mapped, unchanged planes are
// reloaded and the state ends as FRAME_DIRTY.
vora_err_code _frame_builder_use_internal(vora_frame_builder *frame_builder, vora_internal_frame *frame)
{
    /* A frame whose first-draw reload failed is dirty and mapped but not ready: it reloads again. */
    if (FRAME_DIRTY == frame->state && frame->pool_mapped && !frame->readback_first_drawcall) return VORA_ERR_NO_ERROR;
    if (FRAME_COMPLETE == frame->state && frame->reset_on_finish) {
        // _vora_frame_reset locks this mutex itself, so it is released around the call. The frame
        // comes back FRAME_UNMODIFIED and so passes through the whole setup below.
        _vora_sys_mutex_unlock(frame->mutex);
        _vora_frame_reset(frame);
        _vora_sys_mutex_lock(frame->mutex);
    }
    VORA_DEBUG_ASSERT(VORA_ERR_NO_ERROR != _vora_sys_mutex_try_lock(frame->mutex),
                      ("frame->mutex not locked by caller!"));
    VORA_DEBUG_ASSERT(current_frame(frame_builder) == frame,
                      ("frame builder use_internal frame is not the current frame!"));
    VORA_DEBUG_ASSERT(frame_builder->output_valid, ("USE'ing a framebuilder that is not valid"));

    // Kept because the state is overwritten before the last decision, which depends on whether the
    // frame was clean on entry.
    const vora_internal_frame_state old_state = frame->state;
    if (FRAME_CLEAN == old_state || FRAME_UNMODIFIED == old_state) {
        /* The polygon-list builder takes the tile grid in 8-bit fields of columns and rows minus
         * one: a downsampled output beyond 256 tiles a side cannot be rendered. */
        if (frame_builder->output_width > kMaxOutputSize || frame_builder->output_height > kMaxOutputSize) {
            // A side of 4096 pixels gives 256 tiles, stored as 255, the largest value 8 bits hold;
            // 4097 pixels would need 257 tiles. The refusal comes before the state changes, so a
            // later call makes the same check again.
            VORA_DEBUG_ERROR(("Can't render a frame of %u x %u pixels: at most %u x %u", frame_builder->output_width,
                              frame_builder->output_height, kMaxOutputSize, kMaxOutputSize));
            return VORA_ERR_FUNCTION_FAILED;
        }
        vora_err_code err = _vora_frame_builder_per_frame_gp_init_pre(frame_builder);
        if (VORA_ERR_NO_ERROR != err) return err;
    }
    if (!frame->pool_mapped) {
        vora_err_code err = _vora_mem_pool_map(&frame->frame_pool);
        if (VORA_ERR_NO_ERROR != err) return err;
        frame->pool_mapped = VORA_TRUE;
    }
    if (FRAME_CLEAN != old_state) {
        // Set before the reload, not only at the end. If a readback fails, the frame stays dirty
        // with readback_first_drawcall still set, so the next call gets past the early return and
        // reloads without repeating the GP setup.
        frame->state = FRAME_DIRTY;
        if (frame->readback_first_drawcall) {
            // Read once, so that all three surfaces are judged by the same plane states even if a
            // readback changes them.
            const u32 planes = frame_builder->buffer_state_per_plane;
            for (u32 i = 0; i < 3; i++) {
                vora_surface *s = frame_builder->readback_buffers[i].buffer;
                const u32 u = frame_builder->readback_buffers[i].usage;
                if (NULL == s) continue;
                /* A surface with an unchanged plane is reloaded, but not into a plane that was
                 * cleared or drawn since: a depth and stencil surface whose stencil was cleared
                 * reloads its depth alone, or the old stencil would be drawn over the cleared one. */
                const u32 plane_bits[3] = {VORA_OUTPUT_COLOR, VORA_OUTPUT_DEPTH, VORA_OUTPUT_STENCIL};
                u32 unchanged = 0, kept = 0;
                for (u32 p = 0; p < 3; p++) {
                    const u32 state = (planes >> (4u * p)) & 0xFu;
                    if (VORA_PLANE_UNCHANGED == state) unchanged |= plane_bits[p];
                    // A plane in none of the three named states is kept without being unchanged.
                    // It doesn't cause a reload by itself, but is included when its surface is
                    // reloaded for another plane.
                    if (VORA_PLANE_CLEARED != state && VORA_PLANE_DIRTY != state) kept |= plane_bits[p];
                }
                if (0u == (u & unchanged)) continue;
                const u32 all_planes = VORA_OUTPUT_COLOR | VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL;
                // Removes the cleared and drawn planes from the usage and lets any other usage
                // bits through. With depth unchanged and stencil cleared, all_planes & ~kept
                // contains the stencil bit but not the depth bit, so a depth and stencil usage
                // shrinks to depth.
                vora_err_code err = _vora_frame_builder_readback(frame_builder, s, u & ~(all_planes & ~kept), 0, 0,
                                                                 (u16)frame_builder->output_width,
                                                                 (u16)frame_builder->output_height);
                if (VORA_ERR_NO_ERROR != err) return err;
            }
            // Cleared only after every surface has been reloaded, since an earlier error must
            // leave the reload armed.
            frame->readback_first_drawcall = VORA_FALSE;
        }
    } else {
        /* A clean frame starts from the clear values; drawing that continues it after a plain
         * flush must not reload older content over it. */
        frame->readback_first_drawcall = VORA_FALSE;
    }
    frame->state = FRAME_DIRTY;
    return VORA_ERR_NO_ERROR;
}

// Waits for the current frame to stop rendering, readies it and releases the mutex, also when
// readying failed. The caller gets the error and may call again.
vora_err_code _vora_frame_builder_use(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(frame_builder->output_valid, ("Framebuilder outputs set up incorrectly"));
    vora_internal_frame *frame = current_frame(frame_builder);
    _vora_frame_wait_and_take_mutex(frame);
    vora_err_code err = _frame_builder_use_internal(frame_builder, frame);
    _vora_sys_mutex_unlock(frame->mutex);
    return err;
}

// Starts the current frame over from the clear values. Unlike _vora_frame_builder_reset it leaves
// FRAME_CLEAN, so the next use skips the reload, and it also discards depth and stencil
// write-backs that nobody is waiting to read.
void _vora_frame_builder_clean(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_internal_frame *frame = current_frame(frame_builder);
    _vora_frame_wait_and_take_mutex(frame);
    _vora_sys_mutex_unlock(frame->mutex);
    for (u32 i = 0; i < 3; i++) {
        vora_surface *s = frame_builder->output_buffers[i].buffer;
        const u32 u = frame_builder->output_buffers[i].usage;
        // Any surface used for colour is skipped, even if it serves other planes too, so its
        // write-back stays.
        if (NULL == s || 0u != (u & VORA_OUTPUT_COLOR)) continue;
        // The flag test and the discard happen under one hold of the surface's access lock, so
        // another holder of that lock cannot come in between them.
        _vora_surface_access_lock(s);
        const u32 flags = __atomic_load_n(&s->flags, __ATOMIC_RELAXED);
        if (0u == (flags & VORA_SURFACE_FLAG_READ_PENDING) && 0u != (u & (VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL))) {
            _vora_frame_builder_discard_surface_write_back(frame_builder, s, i);
        }
        _vora_surface_access_unlock(s);
    }
    _vora_frame_reset(frame);
    // Has to follow the reset, which sets FRAME_UNMODIFIED; in the other order the clean state
    // would be lost and the next use would reload old content.
    frame->state = FRAME_CLEAN;
    frame->fs_stack.start = 0;
    frame->fs_stack.grow = 0;
    frame->plbu_heap_reset_on_job_start = VORA_TRUE;
    frame_builder->inc_render_on_flush = VORA_FALSE;
}

// Discards the current frame's work and leaves it FRAME_UNMODIFIED, so the next use reloads the
// planes still marked unchanged. The plane states themselves are not touched here, and callers
// adjust them afterwards.
void _vora_frame_builder_reset(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_internal_frame *frame = current_frame(frame_builder);
    _vora_frame_wait_and_take_mutex(frame);
    // Released before the reset, which takes the mutex itself.
    _vora_sys_mutex_unlock(frame->mutex);
    _vora_frame_reset(frame);
    frame->fs_stack.start = 0;
    frame->fs_stack.grow = 0;
    frame->plbu_heap_reset_on_job_start = VORA_TRUE;
    frame_builder->inc_render_on_flush = VORA_FALSE;
    frame_builder->preserve_multisample = VORA_FALSE;
}

// Gives a dirty frame its polygon-list heap and starts its GP setup. The caller holds the mutex,
// and the frame must have been readied by _frame_builder_use_internal and hold no heap yet.
vora_err_code _vora_frame_builder_init_per_frame(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(frame_builder->output_valid, ("Framebuilder outputs set up incorrectly"));
    vora_internal_frame *frame = current_frame(frame_builder);
    VORA_DEBUG_ASSERT(VORA_ERR_NO_ERROR != _vora_sys_mutex_try_lock(frame->mutex),
                      ("frame->mutex not locked by caller!"));
    VORA_DEBUG_ASSERT(FRAME_CLEAN != frame->state, ("FRAME_CLEAN state inside _vora_frame_builder_init_per_frame!"));
    VORA_DEBUG_ASSERT(FRAME_UNMODIFIED != frame->state,
                      ("FRAME_UNMODIFIED state inside _vora_frame_builder_init_per_frame!"));
    VORA_DEBUG_ASSERT(FRAME_COMPLETE != frame->state,
                      ("FRAME_COMPLETE state inside _vora_frame_builder_init_per_frame!"));
    VORA_DEBUG_ASSERT(FRAME_DIRTY == frame->state,
                      ("Frame state inside _vora_frame_builder_init_per_frame is %d!", (int)frame->state));
    VORA_DEBUG_ASSERT(NULL == frame->plbu_heap_held, ("Per frame init encountered a plbu_heap held by the frame!"));
    // Heaps are handed out in turn, advancing before use. With three heaps, index 1 moves to 2,
    // and index 2 moves to 3 and wraps to 0.
    frame_builder->plbu_heap_current++;
    if (frame_builder->plbu_heap_current >= frame_builder->plbu_heap_count) frame_builder->plbu_heap_current = 0;
    frame->plbu_heap_held = &frame_builder->plbu_heaps[frame_builder->plbu_heap_current];
    frame->order_synch.swap_nr = frame_builder->swap_performed;
    VORA_DEBUG_ASSERT(NULL == frame->order_synch.release_on_finish,
                      ("Err: The new and clean frame has an action pending."));
    vora_err_code err = _vora_frame_builder_per_frame_gp_init(frame_builder);
    // Dropping the heap lets a retry pass the null check above. The index is not moved back, so
    // the retry takes the following heap.
    if (VORA_ERR_NO_ERROR != err) frame->plbu_heap_held = NULL;
    return err;
}

// Runs on the cleanup worker or directly from _vora_queue_frame_reset, with the frame's render
// lock already held. The unlock comes last because frame_ensure_not_rendering waits on that lock:
// released earlier, a waiter could start drawing into a frame that is about to be emptied.
void _vora_frame_reset_deferred(void *param)
{
    vora_internal_frame *frame = (vora_internal_frame *)param;
    _vora_frame_reset(frame);
    _vora_sys_lock_unlock(frame->lock);
}

// If the work can't be queued it is done in place, so the render lock is released either way. For
// that reason the caller must not hold the frame's mutex.
void _vora_queue_frame_reset(vora_internal_frame *frame)
{
    if (VORA_ERR_NO_ERROR !=
        _vora_base_cleanup_thread_enqueue(frame->frame_builder->base_ctx, _vora_frame_reset_deferred, frame)) {
        _vora_frame_reset_deferred(frame);
    }
}

// Grows or shrinks the callback array. The list and its room change only after the reallocation
// succeeds, so a failure leaves the old array usable. The number of entries in use is not checked,
// so room must not be below it.
vora_err_code _vora_frame_callback_list_set_room(vora_internal_frame *frame, int room)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    VORA_DEBUG_ASSERT(room > 0, ("Invalid callback list room"));
    // Multiplied in 64 bits so that an oversized request is noticed. If an entry took 16 bytes, a
    // room of 0x10000000 would need 0x100000000 bytes, which cut to 32 bits would be 0.
    u64 bytes = (u64)(u32)room * sizeof(vora_frame_callback_wrapper);
    if (bytes > 0xFFFFFFFFu) return VORA_ERR_OUT_OF_MEMORY;
    vora_frame_callback_wrapper *list =
        (vora_frame_callback_wrapper *)_vora_sys_realloc(frame->callback_list, (u32)bytes);
    if (NULL == list) return VORA_ERR_OUT_OF_MEMORY;
    frame->callback_list = list;
    frame->callback_list_room = room;
    return VORA_ERR_NO_ERROR;
}

// With the flag false nothing runs and the entries stay in the list. The caller must not hold the
// frame's mutex.
void _vora_frame_builder_frame_execute_callbacks_internal(vora_internal_frame *frame,
                                                          vora_bool execute_deferred_callbacks)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    if (!execute_deferred_callbacks) return;
    /* A client may add callbacks to a rendering frame under its mutex while the frame's reset runs
     * them here: each entry is taken off under the mutex and called without it, newest first, until
     * none is left. */
    vora_mutex_handle mutex = frame->mutex;
    s32 held = 0;
    if (NULL != mutex) _vora_sys_mutex_lock(mutex);
    while (NULL != frame->callback_list && frame->callback_list_size > 0) {
        // Copied out and taken off the list before the mutex is released, because a callback added
        // meanwhile may move the array or reuse the slot. The callback may therefore add more
        // callbacks to the frame, and the loop will run those as well.
        const vora_frame_callback_wrapper cb = frame->callback_list[--frame->callback_list_size];
        held++;
        if (NULL != mutex) _vora_sys_mutex_unlock(mutex);
        cb.func(cb.param);
        if (NULL != mutex) _vora_sys_mutex_lock(mutex);
    }
    // The list is empty here, so shrinking loses nothing, and a failure just keeps the larger
    // array. After 40 callbacks a room of 128 drops to 40, as 80 is below 128; after 64 it stays,
    // as 128 is not. Runs of 32 or fewer never shrink it.
    if (held > 32 && 2 * held < frame->callback_list_room) (void)_vora_frame_callback_list_set_room(frame, held);
    if (NULL != mutex) _vora_sys_mutex_unlock(mutex);
}

void _vora_frame_builder_frame_execute_callbacks(vora_internal_frame *frame)
{
    _vora_frame_builder_frame_execute_callbacks_internal(frame, VORA_TRUE);
}

VORA_C_END
