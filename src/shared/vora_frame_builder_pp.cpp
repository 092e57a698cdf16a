// Programming a frame's PP job from the frame builder: common and per-core frame registers,
// write-back units, bounding box, fragment stack and the split count.
#include "shared/vora_frame_builder.h"

#include "shared/vk3_registers.h"

namespace {

// Only the fragment stack functions use this lookup. The register setup functions are handed their
// frame by the caller, which must pass the one whose stack and tilelists were prepared.
vora_internal_frame *current_frame(vora_frame_builder *frame_builder)
{
    return frame_builder->iframes[frame_builder->iframe_current];
}

u32 usage_to_wbx_register_aa_format(u32 usage)
{
    const u32 xbits = usage & (VORA_OUTPUT_DOWNSAMPLE_X_2X | VORA_OUTPUT_DOWNSAMPLE_X_4X | VORA_OUTPUT_DOWNSAMPLE_X_8X);
    const u32 ybits = usage & (VORA_OUTPUT_DOWNSAMPLE_Y_2X | VORA_OUTPUT_DOWNSAMPLE_Y_4X | VORA_OUTPUT_DOWNSAMPLE_Y_8X |
                               VORA_OUTPUT_DOWNSAMPLE_Y_16X);
    // Clearing the lowest set bit leaves zero only when at most one bit was set, so no scaling at
    // all also passes.
    VORA_DEBUG_ASSERT(0u == (xbits & (xbits - 1u)), ("Only one x scale bit may be set!"));
    VORA_DEBUG_ASSERT(0u == (ybits & (ybits - 1u)), ("Only one y scale bit may be set!"));
    u32 x, y;
    // The register holds log2 factors, x from bit 8 and y from bit 12. Downsampling by 4 in x and
    // 2 in y gives logs 2 and 1, hence 0x1200.
    _vora_frame_builder_downsample_log2(usage, &x, &y);
    return (x << 8) | (y << 12);
}

void set_writeback_bounding_box(vora_pp_job_handle pp_job, u32 width, u32 height)
{
    // Sizes are written minus one, so a 640 by 480 box is stored as 639 and 479. Zero would wrap
    // to a huge value, and the upper limit keeps each size within 14 bits.
    VORA_DEBUG_ASSERT(0u != width && 0u != height, ("zero-sized buffers not allowed\n"));
    VORA_DEBUG_ASSERT(width <= 0x3FFFu, ("width too large\n"));
    VORA_DEBUG_ASSERT(height <= 0x3FFFu, ("height too large\n"));
    _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_BOUNDING_BOX_LEFT_RIGHT, width - 1u);
    _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_BOUNDING_BOX_BOTTOM, height - 1u);
}

// Programs one write-back unit and returns the next unit to use. An absent target does not consume
// its unit: with the buffers NULL, colour, depth, unit 0 is first switched off, then taken by the
// colour surface, depth gets unit 1, and the final result is 2.
u32 writeback_unit_setup(vora_pp_job_handle pp_job, u32 wb_unit, vora_surface *render_target, u32 usage,
                         vora_bool enable_bbox)
{
    VORA_DEBUG_ASSERT(wb_unit <= 2u, ("(int)wb_unit out of range (%2.2f)", (double)wb_unit));
    if (NULL == render_target) {
        _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_SOURCE_SELECT, VK3_WBx_SOURCE_NONE);
        return wb_unit;
    }
    // The surface stays locked until its last register is written, because f is a reference into
    // the surface and not a copy. An early return added in between would have to unlock it first.
    _vora_surface_access_lock(render_target);
    const vora_surface_specifier &f = render_target->format;
    const u32 aa = usage_to_wbx_register_aa_format(usage);
    const vora_addr target = _vora_mem_vora_addr_get(render_target->mem_ref->vora_memory, render_target->mem_offset);
    VORA_DEBUG_ASSERT(0u == (target & 7u), ("ptr 0x%X not aligned to %d bytes", target, 8));
    // The stricter of the two checks: a target address must be a multiple of 64, which includes
    // the 8-byte rule.
    VORA_DEBUG_ASSERT(0u == (target & 63u), ("ptr 0x%X not aligned to %d bytes", target, 64));
    _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_TARGET_ADDR, target);
    _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_TARGET_LAYOUT, (u32)f.pixel_layout);
    // The unit of the scanline length depends on the layout. Block layout counts 16-pixel blocks
    // rounded up, so a width of 1920 gives 120 and 1921 gives 121. Linear layout counts 8-byte
    // steps of the pitch, so 7680 bytes give 960.
    u32 scanline = 0;
    if (VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS == f.pixel_layout) {
        scanline = ((u32)f.width + 15u) >> 4;
    } else {
        VORA_DEBUG_ASSERT(VORA_PIXEL_LAYOUT_LINEAR == f.pixel_layout, ("The only 'else' part we have is linear mode"));
        scanline = (u32)f.pitch >> 3;
    }
    _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_TARGET_SCANLINE_LENGTH, scanline);
    _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_TARGET_AA_FORMAT, aa);
    _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_TARGET_PIXEL_FORMAT, (u32)f.pixel_format);
    VORA_DEBUG_ASSERT(0u != (usage & (VORA_OUTPUT_COLOR | VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL)),
                      ("At least one VORA_OUTPUT usage bit must be set"));
    // A unit has a single source, so colour cannot share it with depth or stencil. Depth and
    // stencil may be combined, since both select the same source.
    VORA_DEBUG_ASSERT(!((usage & VORA_OUTPUT_COLOR) && (usage & (VORA_OUTPUT_DEPTH | VORA_OUTPUT_STENCIL))),
                      ("Either COLOR or DEPTH/STENCIL must be set"));
    _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_SOURCE_SELECT,
                      (usage & VORA_OUTPUT_COLOR) ? VK3_WBx_SOURCE_ARGB : VK3_WBx_SOURCE_Z_STENCIL);
    u32 flags = 0;
    if (f.red_blue_swap) flags |= VK3_WBx_TARGET_FLAGS_SWAP_RED_BLUE_ENABLE;
    if (f.reverse_order) flags |= VK3_WBx_TARGET_FLAGS_INV_COMPONENT_ORDER_ENABLE;
    if (usage & VORA_OUTPUT_WRITE_DIRTY_BIT) flags |= VK3_WBx_TARGET_FLAGS_DIRTY_BIT_ENABLE;
    if (enable_bbox) flags |= VK3_WBx_TARGET_FLAGS_BOUNDING_BOX_ENABLE;
    _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_TARGET_FLAGS, flags);
    _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_GLOBAL_TEST_ENABLE, 0);
    // The offset register is written only for multiple render targets and takes the surface's
    // datasize. Otherwise clearing the enable register is enough.
    if (usage & VORA_OUTPUT_MRT) {
        _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_MRT_ENABLE, 0xF);
        _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_MRT_OFFSET, render_target->datasize);
    } else {
        _vk3_wb_reg_write(pp_job, wb_unit, VK3_WBx_REG_MRT_ENABLE, 0);
    }
    _vora_surface_access_unlock(render_target);
    return wb_unit + 1u;
}

void render_attachment_setup(vora_frame_builder *frame_builder, vora_pp_job_handle pp_job)
{
    const u32 *c = frame_builder->color_clear_value;
    // In fp16 mode each clear component is a 16-bit value, packed two to a register. The
    // components must fit in 16 bits, or they would spill into their neighbour.
    if (frame_builder->fp16_format_used) {
        _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_ABGR_CLEAR_VALUE_0, c[0] | (c[1] << 16));
        _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_ABGR_CLEAR_VALUE_1, c[2] | (c[3] << 16));
        _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_ABGR_CLEAR_VALUE_2, 0);
        _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_ABGR_CLEAR_VALUE_3, 0);
    } else {
        // Keeps the high byte of each 16-bit component, with the first in the lowest byte.
        // Components 0xFFFF, 0x8000, 0 and 0xFFFF become 0xFF0080FF, and all four clear registers
        // receive that same word.
        const u32 abgr = (c[0] >> 8) | ((c[1] >> 8) << 8) | ((c[2] >> 8) << 16) | ((c[3] >> 8) << 24);
        _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_ABGR_CLEAR_VALUE_0, abgr);
        _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_ABGR_CLEAR_VALUE_1, abgr);
        _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_ABGR_CLEAR_VALUE_2, abgr);
        _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_ABGR_CLEAR_VALUE_3, abgr);
    }
    _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_Z_CLEAR_VALUE, frame_builder->depth_clear_value);
    _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_STENCIL_CLEAR_VALUE, frame_builder->stencil_clear_value);
    // The box is shared by the whole job, while each write-back unit opts in through its own flag
    // in the loop below.
    if (frame_builder->bounding_box_used) {
        set_writeback_bounding_box(pp_job, (u32)frame_builder->bounding_box_width,
                                   (u32)frame_builder->bounding_box_height);
    }
    u32 next = 0;
    for (u32 i = 0; i < 3; i++) {
        vora_surface *s = frame_builder->output_buffers[i].buffer;
        const u32 usage = frame_builder->output_buffers[i].usage;
        const vora_bool bbox =
            (frame_builder->bounding_box_used && frame_builder->bounding_box_enable[i]) ? VORA_TRUE : VORA_FALSE;
        // Feeding the result back in keeps the used units contiguous from 0, whichever of the
        // three buffers are present.
        next = writeback_unit_setup(pp_job, next, s, usage, bbox);
        if (NULL != s) {
            // The last argument packs width minus one from bit 0, height minus one from bit 12 and
            // the pixel format from bit 24. A 1280 by 720 surface contributes 0x2CF4FF before the
            // format is added.
            _vora_base_profiling_add_event(VORA_PROFILING_EVENT_WRITE_BACK_ATTACHED, (u32)_vora_sys_get_pid(), 0, frame_builder->identifier, usage,
                                           ((u32)s->format.width - 1u) | (((u32)s->format.height - 1u) << 12) |
                                               ((u32)s->format.pixel_format << 24));
        }
    }
    VORA_DEBUG_ASSERT(next <= 3u, ("(int)next_unused_wb_unit out of range (%2.2f)", (double)next));
}

u32 tilebuffer_bits(vora_pixel_format f)
{
    switch (f) {
    case VORA_PIXEL_FORMAT_R5G6B5: return 0x8565;
    case VORA_PIXEL_FORMAT_A1R5G5B5: return 0x8555;
    case VORA_PIXEL_FORMAT_A4R4G4B4: return 0x8444;
    // Formats without a case of their own share this value, so a new format that needs different
    // bits must be added above.
    default: return 0x8888;
    }
}

} // namespace

void _vora_frame_builder_downsample_log2(u32 usage, u32 *x, u32 *y)
{
    *x = 0;
    *y = 0;
    // Later tests overwrite earlier ones, so the largest factor wins if several bits are set. With
    // no bits set both results stay 0, meaning no scaling.
    if (usage & VORA_OUTPUT_DOWNSAMPLE_X_2X) *x = 1;
    if (usage & VORA_OUTPUT_DOWNSAMPLE_X_4X) *x = 2;
    if (usage & VORA_OUTPUT_DOWNSAMPLE_X_8X) *x = 3;
    if (usage & VORA_OUTPUT_DOWNSAMPLE_Y_2X) *y = 1;
    if (usage & VORA_OUTPUT_DOWNSAMPLE_Y_4X) *y = 2;
    if (usage & VORA_OUTPUT_DOWNSAMPLE_Y_8X) *y = 3;
    if (usage & VORA_OUTPUT_DOWNSAMPLE_Y_16X) *y = 4;
}

VORA_C_BEGIN

u32 suggest_pp_split_count(u32 width, u32 height)
{
    // Counts 16 by 16 pixel tiles, with partial tiles rounded up: 100 by 50 pixels make 7 times 4,
    // or 28 tiles. The product is taken in 64 bits so that it cannot overflow.
    const u64 tiles = (u64)((width + 15u) >> 4) * (u64)((height + 15u) >> 4);
    const u32 cores = _vora_pp_get_num_cores();
    // There are never more splits than tiles. With four cores, a 16 by 16 output gets one split
    // and a 100 by 50 output gets four.
    return (u64)cores < tiles ? cores : (u32)tiles;
}

void _vora_frame_builder_set_split_count(vora_frame_builder *frame_builder, u32 split_cnt)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    if (split_cnt == frame_builder->curr_pp_split_count) return;
    VORA_DEBUG_ASSERT(split_cnt >= 1u && split_cnt <= VORA_MAX_PP_SPLIT_COUNT,
                      ("split_cnt out of range (%2.2f)", (double)split_cnt));
    // Only the number is recorded; no tilelist is touched. The value holds until
    // _vora_frame_builder_per_frame_gp_init assigns the suggested count again.
    frame_builder->curr_pp_split_count = split_cnt;
}

void _vora_frame_builder_update_fragment_stack(vora_frame_builder *frame_builder, u32 stack_start, u32 stack_size)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_fs_stack *st = &current_frame(frame_builder)->fs_stack;
    /* A size below the start means no growth, not a wrapped huge one. */
    const u32 grow = stack_size > stack_start ? stack_size - stack_start : 0u;
    // Start and growth keep separate maxima, so one allocation covers every shader reported for
    // the frame. Start 4 with size 10, then start 8 with size 9, leaves start 8 and growth 6: 14
    // entries, more than either asked for alone.
    if (stack_start > st->start) st->start = stack_start;
    if (grow > st->grow) st->grow = grow;
}

vora_err_code _fragment_stack_alloc(vora_frame_builder *frame_builder)
{
    // Must run after the last _vora_frame_builder_update_fragment_stack call and before the
    // per-core registers are set, because those compute their offsets from the same start and
    // growth.
    vora_fs_stack *st = &current_frame(frame_builder)->fs_stack;
    const u64 entries = (u64)st->start + st->grow;
    // No stack needed is a success with a NULL block, which _pp_job_setup_specific_registers takes
    // as a sign to write no stack registers.
    if (0u == entries) {
        if (NULL != st->fs_stack_mem) _vora_mem_free(st->fs_stack_mem);
        st->fs_stack_mem = NULL;
        return VORA_ERR_NO_ERROR;
    }
    // Each core gets its own region of 1024 bytes per entry: 4 cores with 14 entries need 57344
    // bytes. The 64-bit arithmetic lets the next test catch sizes that the 32-bit allocation
    // argument could not hold.
    const u64 needed = (u64)_vora_pp_get_num_cores() * entries * 1024u;
    if (needed > 0xFFFFFFFFu) return VORA_ERR_OUT_OF_MEMORY;
    if (NULL != st->fs_stack_mem) {
        const u64 have = _vora_mem_size_get(st->fs_stack_mem);
        // An existing block is kept if it is large enough but no more than twice the need. For
        // 57344 bytes, a block of 100000 stays and one of 120000 is replaced, which avoids both
        // frequent reallocation and holding on to oversized memory.
        if (have >= needed && have <= 2u * needed) return VORA_ERR_NO_ERROR;
        _vora_mem_free(st->fs_stack_mem);
        st->fs_stack_mem = NULL;
    }
    st->fs_stack_mem = _vora_mem_alloc(frame_builder->base_ctx, (u32)needed, 64, VORA_PP_READ | VORA_PP_WRITE);
    return NULL == st->fs_stack_mem ? VORA_ERR_OUT_OF_MEMORY : VORA_ERR_NO_ERROR;
}

void _pp_job_setup_common_registers(vora_frame_builder *frame_builder, vora_internal_frame *frame,
                                    vora_pp_job_handle pp_job)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    VORA_DEBUG_ASSERT(NULL != pp_job, ("Null pointer pp_job"));
    // The origin choice affects the feature bits, the scaling word, the vertical offset and the
    // tiebreak mode. These four must agree, so they all derive from this one flag.
    const vora_bool lower_left = 0u != (frame_builder->properties & VORA_FRAME_BUILDER_PROPS_ORIGO_LOWER_LEFT);
    render_attachment_setup(frame_builder, pp_job);
    _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_REND_RSW_BASE,
                                _vora_mem_vora_addr_get(frame_builder->dummy_rsw_mem, 0));
    u32 features = VK3_FEATURE_EARLYZ_ENABLE;
    if (lower_left) features |= VK3_FEATURE_ORIGIN_LOWER_LEFT;
    if (frame_builder->fp16_format_used) features |= VK3_FEATURE_FP_TILEBUF_ENABLE;
    _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_FEATURE_ENABLE, features);
    VORA_DEBUG_ASSERT(frame_builder->output_log2_scale_x <= 7u, ("x scale factor too large!"));
    VORA_DEBUG_ASSERT(frame_builder->output_log2_scale_y <= 7u, ("y scale factor too large!"));
    // The x log2 factor starts at bit 16 and y at bit 20. The limit of 7 keeps x out of the y
    // field. Factors of 1 in both directions with an upper-left origin give 0x11010C.
    const u32 scaling = (frame_builder->output_log2_scale_x << 16) | (frame_builder->output_log2_scale_y << 20) |
                        (lower_left ? 0xC00u : 0x100u) | 0xCu;
    _vk3_frame_reg_write_common(pp_job, VK5_FRAME_REG_SCALING_CONFIG, scaling);
    _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_SUBPIXEL_SPECIFIER, 0x77);
    _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_ORIGIN_OFFSET_X, 1);
    // With a lower-left origin the offset depends on the height: 720 lines give 1439.
    _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_ORIGIN_OFFSET_Y,
                                lower_left ? frame_builder->output_height * 2u - 1u : 1u);
    _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_TIEBREAK_MODE, lower_left ? 1u : 0u);
    VORA_DEBUG_ASSERT(NULL != frame->tilelists, ("Null pointer frame->tilelists"));
    const vora_tilelist *t = frame->tilelists;
    _vk3_frame_reg_write_common(pp_job, VK5_FRAME_REG_PLIST_CONFIG,
                                (t->binning_scale_x & 0x3Fu) | ((t->binning_scale_y & 0x3Fu) << 16) |
                                    (((u32)t->polygonlist_format & 3u) << 28));
    // The first colour buffer alone decides the tile buffer bits, and later ones are ignored.
    // Without any colour buffer the register is not written and tilebuffer_color_format keeps its
    // earlier value.
    for (u32 i = 0; i < 3; i++) {
        vora_surface *s = frame_builder->output_buffers[i].buffer;
        if (NULL == s || 0u == (frame_builder->output_buffers[i].usage & VORA_OUTPUT_COLOR)) continue;
        const u32 bits = tilebuffer_bits(s->format.pixel_format);
        _vk3_frame_reg_write_common(pp_job, VK5_FRAME_REG_TILEBUFFER_BITS, bits);
        frame_builder->tilebuffer_color_format = bits;
        break;
    }
}

void _pp_job_setup_specific_registers(vora_internal_frame *frame, vora_pp_job_handle pp_job, int job_index)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    VORA_DEBUG_ASSERT(NULL != frame->tilelists, ("Null pointer frame->tilelists"));
    VORA_DEBUG_ASSERT(NULL != pp_job, ("Null pointer pp_job"));
    VORA_DEBUG_ASSERT(job_index >= 0 && job_index <= 7, ("job_index out of range (%2.2f)", (double)job_index));
    const vora_fs_stack *st = &frame->fs_stack;
    if (NULL == st->fs_stack_mem) return;
    // The region size must use the same formula as _fragment_stack_alloc. With 14 entries each
    // core has 14336 bytes, so job index 2 starts at offset 28672. The index must stay below the
    // core count used for the allocation.
    const u32 per_core = (st->start + st->grow) * 1024u;
    _vk3_frame_reg_write_specific(pp_job, job_index, VK3_FRAME_REG_FS_STACK_ADDR,
                                  _vora_mem_vora_addr_get(st->fs_stack_mem, (u32)job_index * per_core));
    // Start goes in the upper half and the total in the lower half: start 8 with growth 6 gives
    // 0x0008000E. This is a common register, so each per-core call writes the same value again.
    _vk3_frame_reg_write_common(pp_job, VK3_FRAME_REG_FS_STACK_SIZE_AND_INIT_VAL,
                                (st->start << 16) | (st->start + st->grow));
}

VORA_C_END
