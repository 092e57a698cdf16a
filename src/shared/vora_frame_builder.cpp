// The frame builder object: creation and release, outputs and readbacks, clear values and clear
// state, output callbacks, write lock, waits and the small queries.
#include "shared/vora_frame_builder.h"

#include "base/vora_base_context.h"
#include "shared/vk3_registers.h"
#include "shared/vk3_rsw.h"

namespace {

/* The dummy shader every frame's render state base points at. */
constexpr u32 dummy_shader[5] = {0x00020425u, 0x0000000Cu, 0x01E007CFu, 0xB0000000u, 0x000005F5u};

// Takes no lock and needs iframes to be set. The answer holds only as long as iframe_current does
// not move, so callers fetch the frame anew on each call.
vora_internal_frame *current_frame(vora_frame_builder *frame_builder)
{
    return frame_builder->iframes[frame_builder->iframe_current];
}

// Each plane has four bits of the state word: plane 0 is colour, plane 1 depth and plane 2
// stencil. In 0x421, plane 1 has state 2.
u32 plane_state(u32 word, u32 plane) { return (word >> (4u * plane)) & 0xFu; }

// Clears the plane's four bits before putting the new state in, leaving the other planes alone.
// The state is not masked, so it must fit in four bits: 0x111 with plane 1 set to 4 becomes 0x141.
u32 with_plane_state(u32 word, u32 plane, u32 state)
{
    return (word & ~(0xFu << (4u * plane))) | (state << (4u * plane));
}

vora_bool is_fp16(vora_pixel_format f)
{
    return (VORA_PIXEL_FORMAT_ARGB_FP16 == f || VORA_PIXEL_FORMAT_B_FP16 == f || VORA_PIXEL_FORMAT_GB_FP16 == f)
               ? VORA_TRUE
               : VORA_FALSE;
}

// Accepts a missing array and empty slots, because it also cleans up after an allocation that
// stopped halfway. The caller must have waited for the frames first; nothing here does.
void free_internal_frames(vora_internal_frame **frame_array, u32 swap_count)
{
    if (NULL == frame_array) return;
    for (u32 i = 0; i < swap_count; i++) {
        if (NULL != frame_array[i]) _vora_frame_free(frame_array[i]);
    }
    _vora_sys_free(frame_array);
}

// Returns either a completely filled array or NULL, never a partial one. With more than one frame
// it also links the frames into a ring through order_synch.
vora_internal_frame **alloc_internal_frames(vora_base_ctx_handle base_ctx, vora_frame_builder *frame_builder,
                                            u32 swap_count)
{
    VORA_DEBUG_ASSERT(NULL != base_ctx, ("Invalid handlebase_ctx"));
    VORA_DEBUG_ASSERT(0u != swap_count, ("illegal swap count\n"));
    // The array starts zeroed, so a slot whose frame could not be allocated reads as NULL and is
    // skipped on cleanup.
    vora_internal_frame **frames =
        (vora_internal_frame **)_vora_sys_calloc(swap_count, sizeof(vora_internal_frame *));
    if (NULL == frames) return NULL;
    vora_bool all = VORA_TRUE;
    for (u32 i = 0; i < swap_count; i++) {
        frames[i] = _vora_frame_alloc(base_ctx, frame_builder);
        if (NULL == frames[i]) all = VORA_FALSE;
    }
    if (!all) {
        free_internal_frames(frames, swap_count);
        return NULL;
    }
    // A lone frame gets no neighbours, since both links would lead back to the frame itself.
    if (swap_count > 1u) {
        for (u32 i = 0; i < swap_count; i++) {
            vora_frame_order_synchronizer *o = &frames[i]->order_synch;
            // Adding swap_count - 1 instead of subtracting 1 keeps the unsigned index from
            // wrapping at i = 0. With three frames, frame 0 gets frame 2 as prev and frame 1 as
            // next.
            o->prev = frames[(i + swap_count - 1u) % swap_count];
            o->next = frames[(i + 1u) % swap_count];
            o->swap_nr = 0;
            o->in_flight = VORA_FALSE;
            o->release_on_finish = NULL;
        }
    }
    return frames;
}

} // namespace

VORA_C_BEGIN

void null_callback(vora_frame_cb_param dummy) { (void)dummy; }

vora_err_code _vora_frame_connect_surface(vora_internal_frame *frame, vora_surface *surface,
                                          vora_ds_connection_type rights)
{
    /* A copy on write by another frame builder replaces the surface's resource and frees the old
     * one: the resource is read and connected to under the dependency system's mutex. */
    return _vora_surface_ds_connect(frame->ds_consumer_pp_render, surface, rights);
}

// One 128-byte block serves both parts: the render state word sits at offset 0 and the shader at
// offset 64. On failure dummy_rsw_mem stays NULL, which _vora_frame_builder_free accepts.
vora_err_code _vora_frame_builder_alloc_dummy_rsw(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(NULL != frame_builder->base_ctx, ("Null pointer frame_builder->base_ctx"));
    frame_builder->dummy_rsw_mem = _vora_mem_alloc(frame_builder->base_ctx, 128, 64, VORA_PP_READ | VORA_CPU_WRITE);
    if (NULL == frame_builder->dummy_rsw_mem) return VORA_ERR_OUT_OF_MEMORY;
    _vora_mem_write_cpu_to_vora_32(frame_builder->dummy_rsw_mem, 64, dummy_shader, sizeof(dummy_shader), 4);
    vk3_rsw rsw;
    // The render state refers to the shader by its address inside the same block, so the two live
    // and die together. The last argument is the low five bits of the shader's first word:
    // 0x00020425 & 0x1F is 5.
    __vk3_rsw_dummy(&rsw, _vora_mem_vora_addr_get(frame_builder->dummy_rsw_mem, 64), (s32)(dummy_shader[0] & 0x1Fu));
    _vora_mem_write_cpu_to_vora_32(frame_builder->dummy_rsw_mem, 0, &rsw, sizeof(rsw), 4);
    return VORA_ERR_NO_ERROR;
}

// Builds the object in stages, and any failed stage jumps to one exit that hands the half-built
// object to _vora_frame_builder_free. A new member that owns something must therefore be NULL
// until it is acquired and be released there. The caller gets NULL on failure.
vora_frame_builder *_vora_frame_builder_alloc(vora_frame_builder_type type, vora_base_ctx_handle base_ctx,
                                              u32 swap_count, vora_frame_builder_properties properties,
                                              egl_api_shared_function_ptrs *egl_funcptrs)
{
    VORA_DEBUG_ASSERT(NULL != base_ctx, ("Invalid handlebase_ctx"));
    VORA_DEBUG_ASSERT(0u != swap_count, ("Need a minimum swapcount of 1\n"));

    // Zeroed memory is what makes the failure path work: pointers not yet reached are NULL. The
    // readback slots also rely on it, as nothing below sets them.
    vora_frame_builder *fb = (vora_frame_builder *)_vora_sys_calloc(1, sizeof(vora_frame_builder));
    if (NULL == fb) return NULL;
    fb->base_ctx = base_ctx;
    fb->egl_funcptrs = egl_funcptrs;
    fb->properties = (u32)properties;
    fb->incremental_render_flush_threshold = 50;
    fb->preserve_multisample = VORA_FALSE;
    // One heap for a single frame and two for any larger count, so with three frames there are
    // fewer heaps than frames.
    fb->plbu_heap_count = swap_count < 2u ? swap_count : 2u;
    fb->iframe_current = 0;
    // The count is set before the array exists. Code that walks the frames must test iframes
    // first, as _vora_frame_builder_wait_all does.
    fb->iframe_count = swap_count;
    for (u32 i = 0; i < 4; i++) _vora_sys_atomic_initialize(&fb->past_plbu_size[i], 0);
    _vora_sys_atomic_initialize(&fb->current_period, 0);

    if (VORA_ERR_NO_ERROR != _vora_frame_builder_alloc_dummy_rsw(fb)) goto failure;
    fb->curr_pp_split_count = _vora_pp_get_num_cores();
    fb->iframes = alloc_internal_frames(base_ctx, fb, swap_count);
    if (NULL == fb->iframes) goto failure;

    fb->plbu_heap_current = 0;
    fb->plbu_heaps = (vora_heap_holder *)_vora_sys_calloc(fb->plbu_heap_count, sizeof(vora_heap_holder));
    if (NULL == fb->plbu_heaps) goto failure;
    {
        // The inner block keeps heap_size out of scope at the failure label; C++ does not let the
        // earlier gotos jump past its initialisation into the same scope.
        u32 heap_size = (u32)_vora_sys_config_string_get_s64("VORA_FRAME_HEAP_SIZE", 0x8000, 4096, 0x4000000);
        // With this property the heap holders are still created, each with its dependency
        // resource, but plbu_heap stays NULL and init_size is 0.
        if (0u != (fb->properties & VORA_FRAME_BUILDER_PROPS_NOT_ALLOCATE_HEAP)) heap_size = 0;
        for (u32 i = 0; i < fb->plbu_heap_count; i++) {
            vora_heap_holder *h = &fb->plbu_heaps[i];
            h->plbu_ds_resource = vora_ds_resource_allocate(base_ctx, fb, NULL);
            if (NULL == h->plbu_ds_resource) goto failure;
            h->init_size = heap_size;
            h->use_count = 0;
            if (0u != heap_size) {
                h->plbu_heap = _vora_mem_heap_alloc(base_ctx, heap_size, 0x4000000, 0x40000);
                if (NULL == h->plbu_heap) goto failure;
            }
        }
    }

    for (u32 i = 0; i < 3; i++) {
        fb->output_buffers[i].buffer = NULL;
        fb->output_buffers[i].usage = 0;
    }
    fb->scissor.top = fb->scissor.bottom = fb->scissor.left = fb->scissor.right = 0;
    fb->vpbox.top = fb->vpbox.bottom = fb->vpbox.left = fb->vpbox.right = 0.0f;
    fb->tilebuffer_color_format = 0x8888;
    // The clear values go in before the clear state is reset. The setter may touch the plane
    // states, and the reset then rewrites the whole word, so the builder starts from a known
    // state.
    _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R, 0);
    _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_G, 0);
    _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_B, 0);
    // The defaults amount to opaque black, the largest depth value and stencil 0. Colour channels
    // are 16 bits wide here whatever the output's format.
    _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_A, 0xFFFF);
    _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH, 0xFFFFFF);
    _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_STENCIL, 0);
    _vora_frame_builder_reset_clearstate(fb);
    fb->swap_performed = 0;
    // The type fills the top byte and the id the lower 24 bits, so type 2 with id 0x123 gives
    // 0x02000123. The frame dump code shifts right by 24 to get the type back, and ids are cut to
    // 24 bits to protect it.
    fb->identifier = ((u32)type << 24) | (_vora_base_frame_builder_id_get_new(base_ctx) & 0xFFFFFFu);
    fb->flush_count = 0;
    return fb;

failure:
    _vora_frame_builder_free(fb);
    return NULL;
}

// Takes apart a complete builder as well as one whose creation stopped midway, so each owned
// pointer is tested before it is released. The builder must not be used by another thread any
// more.
void _vora_frame_builder_free(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_frame_builder *fb = frame_builder;
    // The wait has to come first: rendering still in progress may use the outputs, heaps and dummy
    // render state released below. It returns at once if the frame array was never made.
    _vora_frame_builder_wait_all(fb);
    for (u32 i = 0; i < 3; i++) {
        if (NULL != fb->output_buffers[i].buffer) _vora_surface_deref(fb->output_buffers[i].buffer);
        fb->output_buffers[i].buffer = NULL;
        fb->output_buffers[i].usage = 0;
    }
    // The frames were created with a pointer to this builder and are freed while its heaps and
    // render state still exist.
    free_internal_frames(fb->iframes, fb->iframe_count);
    fb->iframes = NULL;
    if (NULL != fb->plbu_heaps) {
        for (u32 i = 0; i < fb->plbu_heap_count; i++) {
            vora_heap_holder *h = &fb->plbu_heaps[i];
            // A holder can be empty, either because creation stopped before it or because the
            // builder was asked not to allocate heaps.
            if (NULL != h->plbu_heap) _vora_mem_free(h->plbu_heap);
            if (NULL != h->plbu_ds_resource) {
                vora_ds_resource_release_connections(h->plbu_ds_resource, VORA_DS_RELEASE, VORA_DS_ABORT_ALL);
            }
        }
        _vora_sys_free(fb->plbu_heaps);
    }
    if (NULL != fb->dummy_rsw_mem) _vora_mem_free(fb->dummy_rsw_mem);
    for (u32 i = 0; i < 3; i++) {
        if (NULL != fb->readback_buffers[i].buffer) _vora_surface_deref(fb->readback_buffers[i].buffer);
    }
    _vora_sys_free(fb);
}

// Puts a surface, or NULL to empty the slot, into one of three output slots and then works out the
// common output size, scale, bounding box and FP16 flag again from all three. Slots are set one at
// a time, so a mismatch is recorded in output_valid rather than returned;
// _vora_frame_builder_write_lock asserts on it.
void _vora_frame_builder_set_output(vora_frame_builder *frame_builder, u32 wbx_id, vora_surface *surface, u32 usage)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(wbx_id <= 2u, ("(int)wbx_id out of range (%2.2f)", (double)wbx_id));
    vora_frame_builder *fb = frame_builder;

    if (NULL != surface) {
        // The new reference is taken before the old one is dropped. If the slot already holds this
        // same surface with the last reference, the other order would destroy it.
        _vora_surface_addref(surface);
        const vora_pixel_format pf = surface->format.pixel_format;
        if (is_fp16(pf)) {
            VORA_DEBUG_ASSERT(0u == (usage & VORA_OUTPUT_DOWNSAMPLE_MASK),
                              ("FP16 output formats require: No downscaling bits set"));
        }
        // The wider the pixel, the less horizontal downscaling is accepted: 8-bit formats exclude
        // 4x and 8x, the 16-bit formats below exclude 8x, and FP16 formats exclude every downscale
        // bit.
        if (VORA_PIXEL_FORMAT_B8 == pf || VORA_PIXEL_FORMAT_S8 == pf) {
            VORA_DEBUG_ASSERT(0u == (usage & (VORA_OUTPUT_DOWNSAMPLE_X_4X | VORA_OUTPUT_DOWNSAMPLE_X_8X)),
                              ("8bit formats require: No 4x or 8x downscaling in the x axis"));
        }
        if (VORA_PIXEL_FORMAT_R5G6B5 == pf || VORA_PIXEL_FORMAT_A1R5G5B5 == pf || VORA_PIXEL_FORMAT_A4R4G4B4 == pf ||
            VORA_PIXEL_FORMAT_G8B8 == pf || VORA_PIXEL_FORMAT_Z16 == pf) {
            VORA_DEBUG_ASSERT(0u == (usage & VORA_OUTPUT_DOWNSAMPLE_X_8X),
                              ("16 bit formats require: No 8x downscaling in the x axis"));
        }
    }
    if (NULL != fb->output_buffers[wbx_id].buffer) _vora_surface_deref(fb->output_buffers[wbx_id].buffer);
    fb->output_buffers[wbx_id].buffer = surface;
    fb->output_buffers[wbx_id].usage = usage;
    // Started afresh, because the surface just replaced may have been the only FP16 one.
    fb->fp16_format_used = VORA_FALSE;

    u32 width = 0, height = 0, max_x = 1, max_y = 1, bb_w = 0, bb_h = 0;
    vora_bool valid = VORA_TRUE, bb_used = VORA_FALSE, bb_enable[3] = {VORA_FALSE, VORA_FALSE, VORA_FALSE};
    vora_bool have_linear = VORA_FALSE;
    for (u32 i = 0; i < 3; i++) {
        vora_surface *s = fb->output_buffers[i].buffer;
        if (NULL == s) continue;
        const u32 u = fb->output_buffers[i].usage;
        u32 lx, ly;
        _vora_frame_builder_downsample_log2(u, &lx, &ly);
        const u32 fx = 1u << lx, fy = 1u << ly;
        if (fx > max_x) max_x = fx;
        if (fy > max_y) max_y = fy;
        // Outputs are compared at their size before downscaling. A 400x240 surface written with 2x
        // in both directions counts as 800x480 and so fits beside a plain 800x480 one.
        const u32 sw = (u32)s->format.width * fx, sh = (u32)s->format.height * fy;
        /* An empty slot size can never match the output size, whichever slot comes first. */
        if (0u == sw || 0u == sh) valid = VORA_FALSE;
        // The first occupied slot supplies the reference size, and the slots after it must match
        // it.
        if (0u == width) width = sw;
        if (0u == height) height = sh;
        if (sw != width || sh != height) valid = VORA_FALSE;
        if (VORA_PIXEL_LAYOUT_LINEAR == s->format.pixel_layout) {
            // The first linear surface supplies the bounding box, in its own pixels without the
            // downscale factor. Further linear surfaces must have exactly that size, even if their
            // scaled sizes agree.
            if (!have_linear) {
                have_linear = VORA_TRUE;
                bb_w = s->format.width;
                bb_h = s->format.height;
            }
            // The box is needed only when an edge is not a multiple of 16. At 1920x1080 the height
            // leaves a remainder of 8, so the slot is enabled; at 1280x720 both divide evenly and
            // it is not. Slots with other layouts stay disabled.
            if (0u != (bb_w % 16u) || 0u != (bb_h % 16u)) {
                bb_enable[i] = VORA_TRUE;
                bb_used = VORA_TRUE;
            }
            if (s->format.width != bb_w || s->format.height != bb_h) valid = VORA_FALSE;
        }
        if (is_fp16(s->format.pixel_format)) fb->fp16_format_used = VORA_TRUE;
    }
    // Reached with zero sizes when all three slots are empty, which also counts as invalid.
    if (0u == width || 0u == height) valid = VORA_FALSE;
    fb->output_valid = valid;
    if (valid) {
        if (fb->output_width != width) fb->output_width = width;
        if (fb->output_height != height) fb->output_height = height;
        // The scale comes from the largest factor among the slots, taken per axis: with one slot
        // at 1x and one at 4x the logarithm is 2.
        fb->output_log2_scale_x = _vora_sys_log2(max_x);
        fb->output_log2_scale_y = _vora_sys_log2(max_y);
        fb->bounding_box_width = (s32)bb_w;
        fb->bounding_box_height = (s32)bb_h;
        fb->bounding_box_used = bb_used;
        for (u32 i = 0; i < 3; i++) fb->bounding_box_enable[i] = bb_enable[i];
    } else {
        // Nothing from an earlier valid setup may survive, so every derived size, scale and box is
        // cleared along with the flag.
        fb->output_width = fb->output_height = 0;
        fb->output_log2_scale_x = fb->output_log2_scale_y = 0;
        fb->bounding_box_width = fb->bounding_box_height = 0;
        fb->bounding_box_used = VORA_FALSE;
        for (u32 i = 0; i < 3; i++) fb->bounding_box_enable[i] = VORA_FALSE;
    }
    // The plane states depend on the usages of all slots, so they are derived again here. Clears
    // and dirty marks recorded before the change are lost, so outputs should be set before
    // clearing or drawing.
    _vora_frame_builder_reset_clearstate(fb);
}

// The surface is returned without an extra reference: it is kept alive by the slot, and a caller
// that holds on to it past the next change of outputs needs its own. An empty slot gives NULL, and
// out_usage may be NULL.
vora_surface *_vora_frame_builder_get_output(vora_frame_builder *frame_builder, u32 wbx_id, u32 *out_usage)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(wbx_id <= 2u, ("(int)wbx_id out of range (%2.2f)", (double)wbx_id));
    if (NULL != out_usage) *out_usage = frame_builder->output_buffers[wbx_id].usage;
    return frame_builder->output_buffers[wbx_id].buffer;
}

// Works on references as the output setter does, new before old, so setting the same surface again
// is harmless. Sizes, validity and clear state are not recalculated.
void _vora_frame_builder_set_readback(vora_frame_builder *frame_builder, u32 readback_surface_id,
                                      vora_surface *surface, u32 usage)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(readback_surface_id <= 2u,
                      ("(int)readback_surface_id out of range (%2.2f)", (double)readback_surface_id));
    vora_frame_builder_output_chain *slot = &frame_builder->readback_buffers[readback_surface_id];
    if (NULL != surface) _vora_surface_addref(surface);
    if (NULL != slot->buffer) _vora_surface_deref(slot->buffer);
    slot->buffer = surface;
    slot->usage = usage;
}

// As with outputs, the pointer is lent by the slot and carries no reference of its own.
vora_surface *_vora_frame_builder_get_readback(vora_frame_builder *frame_builder, u32 readback_surface_id,
                                               u32 *readback_usage)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(readback_surface_id <= 2u,
                      ("(int)readback_surface_id out of range (%2.2f)", (double)readback_surface_id));
    if (NULL != readback_usage) *readback_usage = frame_builder->readback_buffers[readback_surface_id].usage;
    return frame_builder->readback_buffers[readback_surface_id].buffer;
}

vora_base_ctx_handle _vora_frame_builder_get_base_ctx(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    return frame_builder->base_ctx;
}

// The handle belongs to the frame that is current now, so it must be asked for again once another
// frame becomes current. Unlike the usage arguments above, the output pointer is required.
void _vora_frame_builder_get_consumer_pp_render(vora_frame_builder *frame_builder,
                                                vora_ds_consumer_handle *ds_consumer_pp_render)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    *ds_consumer_pp_render = current_frame(frame_builder)->ds_consumer_pp_render;
}

// Any state other than FRAME_UNMODIFIED counts, so a frame that is still rendering is reported as
// modified. The answer can be out of date as soon as the mutex is released.
vora_bool _vora_frame_builder_is_modified(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    /* The current frame may still be finishing a swap: its completion and deferred reset change
     * its state under the frame mutex. */
    vora_internal_frame *frame = current_frame(frame_builder);
    _vora_sys_mutex_lock(frame->mutex);
    const vora_bool modified = FRAME_UNMODIFIED != frame->state ? VORA_TRUE : VORA_FALSE;
    _vora_sys_mutex_unlock(frame->mutex);
    return modified;
}

vora_bool _vora_frame_builder_incremental_rendering_requested(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    /* As above: a deferred reset of the current frame zeroes the count under the frame mutex. */
    vora_internal_frame *frame = current_frame(frame_builder);
    _vora_sys_mutex_lock(frame->mutex);
    const u32 flushes = frame->num_flushes_since_reset;
    _vora_sys_mutex_unlock(frame->mutex);
    // The comparison is strict: with the threshold of 50 set at creation, the request starts at 51
    // flushes since the reset.
    return flushes > frame_builder->incremental_render_flush_threshold ? VORA_TRUE : VORA_FALSE;
}

void _vora_frame_set_inc_render_on_flush(vora_frame_builder *frame_builder, vora_bool value)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    frame_builder->inc_render_on_flush = value;
}

// Querying also resets: each frame's status goes back to success, so a failure is reported once.
// When several frames failed, the one with the highest index decides the result, and the others
// are cleared with it.
vora_job_completion_status _vora_frame_builder_get_framebuilder_completion_status(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    u32 result = VORA_JOB_STATUS_END_SUCCESS;
    for (u32 i = 0; i < frame_builder->iframe_count; i++) {
        vora_internal_frame *f = frame_builder->iframes[i];
        /* Read and cleared in one step: a failure stored by a completion in between is kept for
         * the next query rather than overwritten. */
        const u32 status =
            __atomic_exchange_n(&f->completion_status.u.val, (u32)VORA_JOB_STATUS_END_SUCCESS, __ATOMIC_SEQ_CST);
        if (VORA_JOB_STATUS_END_SUCCESS != status) result = status;
    }
    return (vora_job_completion_status)result;
}

void _vora_frame_builder_add_frame_mem(vora_frame_builder *frame_builder, vora_mem_handle mem_handle)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(NULL != mem_handle, ("Invalid handlemem_handle"));
    _vora_frame_builder_add_internal_frame_mem(current_frame(frame_builder), mem_handle);
}

// Rebuilds the state word from the output usages alone. A plane that some output stores becomes
// unchanged, meaning its earlier content still counts; the rest keep the starting state 1.
void _vora_frame_builder_reset_clearstate(vora_frame_builder *frame_builder)
{
    u32 state = 0x111;
    // With this property the old content is not carried over a swap, so no plane is marked
    // unchanged even if an output stores it.
    if (0u == (frame_builder->properties & VORA_FRAME_BUILDER_PROPS_UNDEFINED_AFTER_SWAP)) {
        for (u32 i = 0; i < 3; i++) {
            const u32 u = frame_builder->output_buffers[i].usage;
            if (u & VORA_OUTPUT_COLOR) state = with_plane_state(state, 0, VORA_PLANE_UNCHANGED);
            if (u & VORA_OUTPUT_DEPTH) state = with_plane_state(state, 1, VORA_PLANE_UNCHANGED);
            if (u & VORA_OUTPUT_STENCIL) state = with_plane_state(state, 2, VORA_PLANE_UNCHANGED);
        }
    }
    frame_builder->buffer_state_per_plane = state;
}

// Stores the value for one channel or plane. The four colour channels share plane 0, so changing
// any one of them affects the state of the whole colour plane.
void _vora_frame_builder_set_clear_value(vora_frame_builder *frame_builder, u32 buffer_type, u32 clear_value)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_frame_builder *fb = frame_builder;
    u32 *field = NULL;
    u32 plane = 0;
    switch (buffer_type) {
    case VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R: field = &fb->color_clear_value[0]; break;
    case VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_G: field = &fb->color_clear_value[1]; break;
    case VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_B: field = &fb->color_clear_value[2]; break;
    case VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_A: field = &fb->color_clear_value[3]; break;
    case VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH: field = &fb->depth_clear_value; plane = 1; break;
    case VORA_FRAME_BUILDER_BUFFER_BIT_STENCIL: field = &fb->stencil_clear_value; plane = 2; break;
    default: VORA_DEBUG_ASSERT(0, ("invalid buffer type\n"));
    }
    // The ranges are 16 bits for a colour channel, 24 for depth and 8 for stencil. They are
    // asserted, not clamped.
    if (0u == plane) VORA_DEBUG_ASSERT(clear_value <= 0xFFFFu, ("Legal clear range for color is 0 - 0xFFFF inclusive"));
    if (1u == plane) VORA_DEBUG_ASSERT(clear_value <= 0xFFFFFFu, ("Legal clear range for depth is 0 - 0xFFFFFF inclusive"));
    if (2u == plane) VORA_DEBUG_ASSERT(clear_value <= 0xFFu, ("Legal clear range for stencil is 0 - 0xFF inclusive"));
    // A plane marked cleared is described entirely by its clear value. Changing that value would
    // alter the earlier clear, so the plane becomes dirty instead; setting the same value again
    // keeps it cleared. The test must therefore come before the store.
    if (*field != clear_value && VORA_PLANE_CLEARED == plane_state(fb->buffer_state_per_plane, plane)) {
        fb->buffer_state_per_plane = with_plane_state(fb->buffer_state_per_plane, plane, VORA_PLANE_DIRTY);
    }
    *field = clear_value;
}

u32 _vora_frame_builder_get_clear_value(vora_frame_builder *frame_builder, u32 buffer_type)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    switch (buffer_type) {
    case VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R: return frame_builder->color_clear_value[0];
    case VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_G: return frame_builder->color_clear_value[1];
    case VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_B: return frame_builder->color_clear_value[2];
    case VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_A: return frame_builder->color_clear_value[3];
    case VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH: return frame_builder->depth_clear_value;
    case VORA_FRAME_BUILDER_BUFFER_BIT_STENCIL: return frame_builder->stencil_clear_value;
    default: VORA_DEBUG_ASSERT(0, ("invalid buffer type\n"));
    }
    // Reached only for an unknown buffer type when the assertion does not stop the program.
    return 0;
}

// Marks the chosen planes as cleared, replacing whatever state they had. Set the clear values
// first: a value changed afterwards turns the plane dirty. Bits for other buffers are ignored.
void _vora_frame_builder_set_clearstate(vora_frame_builder *frame_builder, u32 buffer_mask)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    u32 s = frame_builder->buffer_state_per_plane;
    if (buffer_mask & VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS) s = with_plane_state(s, 0, VORA_PLANE_CLEARED);
    if (buffer_mask & VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH) s = with_plane_state(s, 1, VORA_PLANE_CLEARED);
    if (buffer_mask & VORA_FRAME_BUILDER_BUFFER_BIT_STENCIL) s = with_plane_state(s, 2, VORA_PLANE_CLEARED);
    frame_builder->buffer_state_per_plane = s;
}

u32 _vora_frame_builder_get_clearstate(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    const u32 s = frame_builder->buffer_state_per_plane;
    // States are tested as bits, so one mask covers both cases. A plane with undefined content is
    // reported like a cleared one, as neither has earlier content to keep.
    const u32 clears = VORA_PLANE_UNDEFINED | VORA_PLANE_CLEARED;
    u32 mask = 0;
    if (plane_state(s, 0) & clears) mask |= VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS;
    if (plane_state(s, 1) & clears) mask |= VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH;
    if (plane_state(s, 2) & clears) mask |= VORA_FRAME_BUILDER_BUFFER_BIT_STENCIL;
    return mask;
}

// Tells which contents have to survive when rendering of a frame is split up. Planes that were
// cleared or drawn to in this frame qualify; the state word is only read, so the query can be
// repeated.
u32 _vora_frame_builder_get_targets_to_preserve(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    const u32 s = frame_builder->buffer_state_per_plane;
    const u32 kept = VORA_PLANE_CLEARED | VORA_PLANE_DIRTY;
    u32 caps = VORA_INCREMENTAL_RENDER_NO_CAPABILITY;
    if (plane_state(s, 0) & kept) caps |= VORA_INCREMENTAL_RENDER_PRESERVE_COLOR_BUFFER;
    if (plane_state(s, 1) & kept) caps |= VORA_INCREMENTAL_RENDER_PRESERVE_DEPTH_BUFFER;
    if (plane_state(s, 2) & kept) caps |= VORA_INCREMENTAL_RENDER_PRESERVE_STENCIL_BUFFER;
    // The first occupied slot alone decides about supersampling, hence the unconditional break
    // after it.
    for (u32 i = 0; i < 3; i++) {
        if (NULL == frame_builder->output_buffers[i].buffer) continue;
        if (frame_builder->output_buffers[i].usage & VORA_OUTPUT_DOWNSAMPLE_MASK) {
            caps |= VORA_INCREMENTAL_RENDER_PRESERVE_SUPERSAMPLING;
        }
        break;
    }
    if (frame_builder->preserve_multisample) caps |= VORA_INCREMENTAL_RENDER_PRESERVE_MULTISAMPLING;
    return caps;
}

// Prepares the current frame for drawing and then marks the planes in the mask as dirty. Despite
// the name, the frame mutex is already released on return, on success as well as on error. Outputs
// must be valid beforehand.
vora_err_code _vora_frame_builder_write_lock(vora_frame_builder *frame_builder, u8 dirtiness_mask)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(frame_builder->output_valid, ("Framebuilder outputs set up incorrectly"));
    // The callback runs before the mutex is taken, and the current frame is looked up only after
    // it, so a frame change made by the callback is respected.
    _vora_frame_builder_acquire_output(frame_builder);
    vora_internal_frame *frame = current_frame(frame_builder);
    // Waits for the frame's earlier work and comes back with the mutex held, which is why the
    // unlock below has no visible lock.
    _vora_frame_wait_and_take_mutex(frame);
    vora_err_code err = _frame_builder_use_internal(frame_builder, frame);
    _vora_sys_mutex_unlock(frame->mutex);
    // On failure the plane states stay as they were, since nothing will be drawn.
    if (VORA_ERR_NO_ERROR != err) return err;
    u32 s = frame_builder->buffer_state_per_plane;
    if (dirtiness_mask & VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS) s = with_plane_state(s, 0, VORA_PLANE_DIRTY);
    if (dirtiness_mask & VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH) s = with_plane_state(s, 1, VORA_PLANE_DIRTY);
    if (dirtiness_mask & VORA_FRAME_BUILDER_BUFFER_BIT_STENCIL) s = with_plane_state(s, 2, VORA_PLANE_DIRTY);
    frame_builder->buffer_state_per_plane = s;
    // The flag is only ever raised here; a later lock without the multisample bit does not lower
    // it.
    if (dirtiness_mask & VORA_FRAME_BUILDER_BUFFER_BIT_MULTISAMPLE) frame_builder->preserve_multisample = VORA_TRUE;
    return VORA_ERR_NO_ERROR;
}

// There is nothing to undo, because the write lock gives the frame mutex back before it returns.
void _vora_frame_builder_write_unlock(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
}

// Callback and parameter are stored in the current frame, not in the builder. With several frames
// they must be set for each one; a callback set while frame 0 is current is not seen by frame 1.
// Setting again replaces the previous pair.
void _vora_frame_builder_set_lock_output_callback(vora_frame_builder *frame_builder, vora_frame_cb_func cb_func,
                                                  vora_frame_cb_param cb_param,
                                                  vora_ds_consumer_handle *ds_consumer_pp_render)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_internal_frame *frame = current_frame(frame_builder);
    frame->cb_func_lock_output = cb_func;
    frame->cb_param_lock_output = cb_param;
    if (NULL != ds_consumer_pp_render) *ds_consumer_pp_render = frame->ds_consumer_pp_render;
}

void _vora_frame_builder_set_complete_output_callback(vora_frame_builder *frame_builder, vora_frame_cb_func cb_func,
                                                      vora_frame_cb_param cb_param)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_internal_frame *frame = current_frame(frame_builder);
    frame->cb_func_complete_output = cb_func;
    frame->cb_param_complete_output = cb_param;
}

// The pair stored here is what _vora_frame_builder_acquire_output calls, and so what the write
// lock runs first. A NULL function turns it off.
void _vora_frame_builder_set_acquire_output_callback(vora_frame_builder *frame_builder, vora_frame_cb_func cb_func,
                                                     vora_frame_cb_param cb_param)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_internal_frame *frame = current_frame(frame_builder);
    frame->cb_func_acquire_output = cb_func;
    frame->cb_param_acquire_output = cb_param;
}

// The callback stays registered after the call, so it runs on every write lock and must cope with
// being repeated.
void _vora_frame_builder_acquire_output(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_internal_frame *frame = current_frame(frame_builder);
    if (NULL != frame->cb_func_acquire_output) frame->cb_func_acquire_output(frame->cb_param_acquire_output);
}

void _vora_frame_builder_wait_frame(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    _vora_frame_wait(current_frame(frame_builder));
}

// When frames rotate on flush, earlier flushes may still be rendering in frames other than the
// current one, so all are waited for. Otherwise the current frame is enough.
void _vora_frame_builder_wait(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    if (frame_builder->properties & VORA_FRAME_BUILDER_PROPS_ROTATE_ON_FLUSH) {
        _vora_frame_builder_wait_all(frame_builder);
    } else {
        _vora_frame_builder_wait_frame(frame_builder);
    }
}

void _vora_frame_builder_wait_all(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    // Lets _vora_frame_builder_free call this for a builder whose frames were never allocated.
    if (NULL == frame_builder->iframes) return;
    // Counting from 1 to iframe_count starts with the frame after the current one and ends with
    // the current one. With three frames and frame 1 current, the order is 2, 0, 1.
    for (u32 i = 1; i <= frame_builder->iframe_count; i++) {
        u32 index = (frame_builder->iframe_current + i) % frame_builder->iframe_count;
        _vora_frame_wait(frame_builder->iframes[index]);
    }
}

// Drops the given unit's write to this surface from jobs that have not gone too far to be changed.
// All frames are searched, since the surface may be the target of an earlier frame and not of the
// current one.
void _vora_frame_builder_discard_surface_write_back(vora_frame_builder *frame_builder, vora_surface *surf,
                                                    u32 wb_unit)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(NULL != surf, ("Null pointer surf"));
    VORA_DEBUG_ASSERT(NULL != surf->mem_ref, ("Null pointer surf->mem_ref"));
    // The offset is part of the address, so two surfaces that share one memory block are told
    // apart.
    const vora_addr address = _vora_mem_vora_addr_get(surf->mem_ref->vora_memory, surf->mem_offset);
    for (u32 i = 0; i < frame_builder->iframe_count; i++) {
        vora_internal_frame *iframe = frame_builder->iframes[i];
        VORA_DEBUG_ASSERT(NULL != iframe, ("Null pointer iframe"));
        // Holding the mutex from the tests to the discard keeps the frame from completing in
        // between, which would leave the job pointer and the state out of date.
        _vora_sys_mutex_lock(iframe->mutex);
        // The order of the tests matters: the job is looked into only once the frame is known to
        // be rendering and to have one.
        if (FRAME_RENDERING == iframe->state && NULL != iframe->pp_job &&
            _vk3_wb_attachment_address(iframe->pp_job, wb_unit) == address &&
            _vora_pp_job_is_updateable(iframe->pp_job)) {
            _vora_base_profiling_add_event(VORA_PROFILING_EVENT_WRITE_BACK_DISCARDED, (u32)_vora_sys_get_pid(), 0, frame_builder->identifier, 1, 6);
            _vk3_wb_discard_attachment(iframe->pp_job, wb_unit);
        }
        _vora_sys_mutex_unlock(iframe->mutex);
    }
}

// Makes the current frame a reader of the surface and records that in its surface tracking. The
// frame must already be dirty. The first error is returned, and the tracking step is then skipped.
vora_err_code _vora_frame_builder_add_surface_read_dependency(vora_frame_builder *frame_builder,
                                                              vora_surface *surface)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(NULL != surface, ("Null pointer surface"));
    vora_internal_frame *frame = current_frame(frame_builder);
    VORA_DEBUG_ASSERT(FRAME_DIRTY == frame->state,
                      ("Adding a surface_read_dependency to an undirty frame! state = %d \n", (int)frame->state));
    /* Frame builders on other threads flag and test the same surface: its flags are changed and
     * read atomically. */
    if (0u == (__atomic_load_n(&surface->flags, __ATOMIC_RELAXED) & VORA_SURFACE_FLAG_DONT_MOVE)) {
        // Surfaces flagged DONT_MOVE skip the dependency connection and the pending flag, but they
        // are still tracked below.
        vora_err_code err = _vora_frame_connect_surface(frame, surface, VORA_DS_READ);
        // The atomic OR adds this one bit without losing flags that another thread sets at the
        // same moment; a separate load and store could.
        __atomic_fetch_or(&surface->flags, (u32)VORA_SURFACE_FLAG_READ_PENDING, __ATOMIC_RELAXED);
        if (VORA_ERR_NO_ERROR != err) return err;
    }
    return _vora_surfacetracking_add(frame->surfacetracking, surface, VORA_SURFACE_TRACKING_READ);
}

VORA_C_END
