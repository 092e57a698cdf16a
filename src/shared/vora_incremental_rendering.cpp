// Incremental rendering: renders a frame's work so far into offscreen buffers, starts a fresh
// frame and reloads those buffers into it, so drawing continues with empty lists.
#include "shared/vora_frame_builder.h"

namespace {

/* An offscreen surface of the frame builder's size in fresh memory; null when out of memory. */
vora_surface *alloc_offscreen_surface(vora_frame_builder *frame_builder, vora_pixel_format pformat,
                                      vk3_texel_format tformat, vora_bool multisample)
{
    vora_surface_specifier spec;
    _vora_surface_specifier_ex(&spec, (u16)frame_builder->output_width, (u16)frame_builder->output_height, 0, pformat,
                               tformat, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS, VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED,
                               VORA_FALSE, VORA_FALSE, VORA_SURFACE_COLORSPACE_sRGB, VORA_SURFACE_ALPHAFORMAT_NONPRE,
                               VORA_FALSE);
    // The surface is made first, without memory, because its datasize for this size, format and
    // block layout decides how much to allocate below.
    vora_surface *surf = _vora_surface_alloc_empty(VORA_SURFACE_FLAGS_NONE, &spec, frame_builder->base_ctx);
    if (NULL == surf) return NULL;
    u32 size = surf->datasize;
    if (multisample) {
        // With multisampling the block holds four copies of the surface back to back, each
        // starting on a 64-byte boundary. A datasize of 1000 becomes 1024 and the allocation 4096
        // bytes. Only the rounding is written back to the surface, so datasize still describes one
        // copy.
        surf->datasize = (surf->datasize + 63u) & ~63u;
        size = surf->datasize * 4u;
    }
    VORA_DEBUG_ASSERT(VORA_PIXEL_FORMAT_NONE != spec.pixel_format, ("Surface must be writable"));
    VORA_DEBUG_ASSERT(VORA_PIXEL_LAYOUT_LINEAR != spec.pixel_layout, ("Surface must not be linear"));
    vora_shared_mem_ref *mem = _vora_shared_mem_ref_alloc_mem(frame_builder->base_ctx, size, 64,
                                                              VORA_PP_READ | VORA_PP_WRITE | VORA_CPU_READ |
                                                                  VORA_CPU_WRITE);
    if (NULL == mem) {
        _vora_surface_deref(surf);
        return NULL;
    }
    // The reference that came with the new memory passes to the surface, so callers release the
    // surface alone.
    surf->mem_ref = mem;
    surf->mem_offset = 0;
    return surf;
}

// Slot 0 takes colour, slot 1 takes depth and stencil together, and slot 2 is left empty but still
// initialised because the caller copies all three into the frame builder. The result is all or
// nothing: on failure every slot is null with usage 0.
vora_err_code alloc_offscreen_attachments(vora_frame_builder *fbuilder, vora_frame_builder_output_chain *offscreen_attachments,
                                          u32 capabilities)
{
    VORA_DEBUG_ASSERT(NULL != fbuilder, ("Null pointer fbuilder"));
    VORA_DEBUG_ASSERT(NULL != offscreen_attachments, ("Null pointer offscreen_attachments"));
    const vora_bool ms = (capabilities & VORA_INCREMENTAL_RENDER_PRESERVE_MULTISAMPLING) ? VORA_TRUE : VORA_FALSE;
    vora_bool failed = VORA_FALSE;
    for (u32 i = 0; i < 3; i++) {
        offscreen_attachments[i].buffer = NULL;
        offscreen_attachments[i].usage = 0;
    }
    if (capabilities & VORA_INCREMENTAL_RENDER_PRESERVE_COLOR_BUFFER) {
        offscreen_attachments[0].usage = VORA_OUTPUT_COLOR;
        offscreen_attachments[0].buffer =
            alloc_offscreen_surface(fbuilder, VORA_PIXEL_FORMAT_A8R8G8B8, VK3_TEXEL_FORMAT_ARGB_8888, ms);
        if (NULL == offscreen_attachments[0].buffer) failed = VORA_TRUE;
    }
    if (capabilities &
        (VORA_INCREMENTAL_RENDER_PRESERVE_DEPTH_BUFFER | VORA_INCREMENTAL_RENDER_PRESERVE_STENCIL_BUFFER)) {
        // One S8Z24 surface serves both planes, so asking for either one allocates it. The usage
        // names only the planes asked for, and the reload later goes by it.
        u32 usage = 0;
        if (capabilities & VORA_INCREMENTAL_RENDER_PRESERVE_DEPTH_BUFFER) usage |= VORA_OUTPUT_DEPTH;
        if (capabilities & VORA_INCREMENTAL_RENDER_PRESERVE_STENCIL_BUFFER) usage |= VORA_OUTPUT_STENCIL;
        offscreen_attachments[1].usage = usage;
        offscreen_attachments[1].buffer =
            alloc_offscreen_surface(fbuilder, VORA_PIXEL_FORMAT_S8Z24, VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8, ms);
        if (NULL == offscreen_attachments[1].buffer) failed = VORA_TRUE;
    }
    if (!failed) return VORA_ERR_NO_ERROR;
    // One of the two surfaces may have been allocated before or after the other failed, so all
    // slots are walked and whatever was obtained is released.
    for (u32 i = 0; i < 3; i++) {
        if (NULL != offscreen_attachments[i].buffer) _vora_surface_deref(offscreen_attachments[i].buffer);
        offscreen_attachments[i].buffer = NULL;
        offscreen_attachments[i].usage = 0;
    }
    return VORA_ERR_OUT_OF_MEMORY;
}

// Frame callback that returns the owner reference taken on an offscreen surface's memory in
// _vora_incremental_render. It runs when the fresh frame is reset or freed.
void drop_owner(vora_frame_cb_param param) { _vora_shared_mem_ref_owner_deref((vora_shared_mem_ref *)param); }

} // namespace

VORA_C_BEGIN

vora_err_code _vora_incremental_render(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    const u32 capabilities = _vora_frame_builder_get_targets_to_preserve(frame_builder);

    /* Nothing drawn that needs keeping. */
    const u32 unchanged = 0x222u, cleared = 0x444u;
    // One nibble per plane, and the bit must be set in all three for this shortcut. A state of
    // 0x222 takes it; 0x224 does not, since 0x224 & 0x222 is 0x220, and goes on to the tests
    // below.
    if (unchanged == (frame_builder->buffer_state_per_plane & unchanged)) {
        _vora_frame_builder_reset(frame_builder);
        frame_builder->buffer_state_per_plane |= unchanged;
        return VORA_ERR_NO_ERROR;
    }
    if (cleared == (frame_builder->buffer_state_per_plane & cleared)) {
        _vora_frame_builder_reset(frame_builder);
        frame_builder->buffer_state_per_plane |= cleared;
        return VORA_ERR_NO_ERROR;
    }

    vora_internal_frame *frame = frame_builder->iframes[frame_builder->iframe_current];
    // The mutex covers only the reading of the state. It must not stay held, because the reset
    // further down takes the same mutex itself. A frame that isn't dirty holds no drawing to carry
    // over, which counts as success.
    _vora_sys_mutex_lock(frame->mutex);
    const vora_internal_frame_state state = frame->state;
    _vora_sys_mutex_unlock(frame->mutex);
    if (FRAME_DIRTY != state) return VORA_ERR_NO_ERROR;

    frame_builder->inc_render_on_flush = VORA_FALSE;
    VORA_DEBUG_ASSERT(frame_builder->output_valid,
                      ("The framebuilder outputs are not valid. No drawing should occur!"));

    vora_frame_builder_output_chain offscreen[3];
    // Allocated before the outputs are exchanged, so running out of memory returns with the
    // current frame and its outputs still in place.
    vora_err_code err = alloc_offscreen_attachments(frame_builder, offscreen, capabilities);
    if (VORA_ERR_NO_ERROR != err) return err;

    /* Planes never drawn (unchanged) are not copied offscreen; their readback surfaces still hold
     * the content. The swap's clear-state reset sees only the offscreen slots, so those planes are
     * marked unchanged again for the fresh frame to reload them at its first draw. */
    u32 unchanged_planes = 0;
    for (u32 plane = 0; plane < 3; plane++) {
        const u32 nibble = 0xFu << (4u * plane);
        // The whole nibble is compared, not a single bit, so a plane with any further bit set does
        // not count as unchanged. For plane 1 the mask is 0xF0.
        if ((frame_builder->buffer_state_per_plane & nibble) == (VORA_PLANE_UNCHANGED << (4u * plane))) {
            unchanged_planes |= nibble;
        }
    }

    /* The bounding box clips the write-back of the frame builder's own linear outputs, in their
     * (downsampled) pixels. The offscreen surfaces are block-interleaved and as large as the whole
     * (supersampled) frame, written without downsampling: under a downsampled output's box they
     * would keep only its share of the frame. */
    const vora_bool kept_bounding_box_used = frame_builder->bounding_box_used;
    vora_bool kept_bounding_box_enable[3];
    vora_frame_builder_output_chain kept[3];
    // The offscreen slots stand in for the real outputs during the swap, so the frame is rendered
    // into them. Nothing returns between here and the loop that puts the outputs back, so they are
    // restored whether or not the swap succeeds.
    for (u32 i = 0; i < 3; i++) {
        kept[i] = frame_builder->output_buffers[i];
        frame_builder->output_buffers[i] = offscreen[i];
        kept_bounding_box_enable[i] = frame_builder->bounding_box_enable[i];
        frame_builder->bounding_box_enable[i] = VORA_FALSE;
    }
    frame_builder->bounding_box_used = VORA_FALSE;
    err = _vora_frame_builder_swap(frame_builder);
    // Waits until the frame that is current after the swap is no longer rendering, then empties
    // it. This happens even when the swap failed.
    _vora_frame_builder_reset(frame_builder);
    for (u32 i = 0; i < 3; i++) {
        frame_builder->output_buffers[i] = kept[i];
        frame_builder->bounding_box_enable[i] = kept_bounding_box_enable[i];
    }
    frame_builder->bounding_box_used = kept_bounding_box_used;
    // Replaces the nibbles of the planes noted above and leaves the rest as the swap and reset
    // left them. With unchanged_planes at 0x0F0 only the depth nibble is rewritten; the
    // multiplication repeats the state value in all three nibbles and the mask picks the one
    // needed.
    frame_builder->buffer_state_per_plane =
        (frame_builder->buffer_state_per_plane & ~unchanged_planes) | ((VORA_PLANE_UNCHANGED * 0x111u) & unchanged_planes);

    if (VORA_ERR_NO_ERROR == err) {
        err = _vora_frame_builder_write_lock(frame_builder, 63);
        if (VORA_ERR_NO_ERROR == err) _vora_frame_builder_write_unlock(frame_builder);
    }
    if (VORA_ERR_NO_ERROR == err) {
        static const u32 dirty_bit[3] = {0x8u, 0x80u, 0x800u};
        // Looked up again instead of using the earlier frame pointer, because the swap may have
        // made another ring slot current.
        vora_internal_frame *fresh = frame_builder->iframes[frame_builder->iframe_current];
        for (u32 i = 0; i < 3 && VORA_ERR_NO_ERROR == err; i++) {
            vora_surface *s = offscreen[i].buffer;
            if (NULL == s) continue;
            // The callback is registered before the reference it will drop is taken. If
            // registering fails, no reference is left over; once it succeeds the addref must
            // follow, or drop_owner would release a reference nobody took.
            err = _vora_frame_add_callback(fresh, drop_owner, (vora_frame_cb_param)s->mem_ref);
            if (VORA_ERR_NO_ERROR != err) break;
            _vora_shared_mem_ref_owner_addref(s->mem_ref);
            if (frame_builder->buffer_state_per_plane & dirty_bit[i]) {
                err = _vora_frame_builder_readback(frame_builder, s, offscreen[i].usage, 0, 0,
                                                   (u16)frame_builder->output_width,
                                                   (u16)frame_builder->output_height);
                if (VORA_ERR_NO_ERROR != err) break;
            }
            err = _vora_frame_builder_add_surface_read_dependency(frame_builder, s);
        }
    }
    // Reached after errors as well. It drops only this function's hold on the surfaces; the memory
    // of those registered above lives on through the owner reference until the fresh frame runs
    // its callbacks.
    for (u32 i = 0; i < 3; i++) {
        if (NULL != offscreen[i].buffer) _vora_surface_deref(offscreen[i].buffer);
    }
    return err;
}

VORA_C_END
