// The frame's polygon-list builder command stream: the per-frame preamble and its patching, the
// heap-address update, the save and restore of the builder state across a plain flush, and the
// scissor and viewport commands.
#include "shared/vora_frame_builder.h"

#include "base/vora_base_context.h"
#include "shared/vora_gp_plbu_cmd.h"

namespace {

/* Commands of the per-frame preamble. */
constexpr u32 kPreambleCommands = 11;

// Functions that receive a frame builder find their job and tilelists through iframe_current, so a
// change of that index between two calls sends the later commands to another frame.
vora_internal_frame *current_frame(vora_frame_builder *frame_builder)
{
    return frame_builder->iframes[frame_builder->iframe_current];
}

// Packs the binning shifts and list format into one word: x scale in bits 0 to 5, y scale in bits
// 16 to 21, format in bits 28 and 29. Scales 1 and 2 with format 1 give 0x10020001.
// _pp_job_setup_common_registers packs the same fields for the pixel side, so a change to the
// layout has to be made in both places.
u32 tilelist_config(const vora_tilelist *t)
{
    return (t->binning_scale_x & 0x3Fu) | ((t->binning_scale_y & 0x3Fu) << 16) |
           (((u32)t->polygonlist_format & 3u) << 28);
}

// Both dimensions are stored minus one, so each must be at least 1 or the subtraction wraps. A
// grid 50 tiles wide and 30 high becomes 0x31001D00: 29 from bit 8 and 49 from bit 24. A width
// above 256 would lose its upper bits.
u32 tile_grid(const vora_tilelist *t)
{
    return ((t->master_tile_height - 1u) << 8) | ((t->master_tile_width - 1u) << 24);
}

// Shared by the first job and the continuation job, so both load the same pointer array with the
// same count.
vora_gp_plbu_cmd load_tile_pointers(const vora_tilelist *t)
{
    return vora_plbu_load_tile_pointers(_vora_mem_vora_addr_get(t->pointer_array_mem, 0), t->tile_pointers_to_load);
}

// A frame may have a heap holder whose plbu_heap is still NULL. Both cases count as no heap, which
// lets callers test once before dereferencing two levels.
vora_bool holds_heap(const vora_internal_frame *frame)
{
    return (NULL != frame->plbu_heap_held && NULL != frame->plbu_heap_held->plbu_heap) ? VORA_TRUE : VORA_FALSE;
}

/* Restores the builder state saved in the context stack at the start of a continuation job. */
vora_err_code gp_job_context_switch_in(vora_frame_builder *frame_builder, vora_gp_job_handle gp_job)
{
    vora_internal_frame *frame = current_frame(frame_builder);
    const vora_tilelist *t = frame->tilelists;
    // The reservation matches the sixteen commands written below exactly; an extra command needs a
    // larger reservation.
    u64 *cmd = _vora_gp_job_plbu_cmds_reserve(gp_job, 16);
    if (NULL == cmd) return VORA_ERR_OUT_OF_MEMORY;
    // The stack is six consecutive 32-bit words: heap start, heap end, then viewport left, right,
    // top and bottom. gp_job_context_switch_out stores them at the same offsets, so the two
    // functions must change together.
    const vora_addr stack = _vora_mem_vora_addr_get(frame->gp_context_stack, 0);
    u32 n = 0;
    cmd[n++] = vora_plbu_reg_write(VORA_PLBU_REG_10B, 0x200);
    // The continuation job does not contain the frame preamble, so the tilelist setup is repeated
    // here with the values _vora_frame_builder_plbu_init uses. Both jobs then work on the same
    // polygon lists.
    cmd[n++] = vora_plbu_reg_write(VORA_PLBU_REG_TILELIST_CONFIG, tilelist_config(t));
    cmd[n++] = vora_plbu_reg_write(VORA_PLBU_REG_TILE_GRID, tile_grid(t));
    cmd[n++] = vora_plbu_bin_stride(t->slave_tile_width);
    cmd[n++] = load_tile_pointers(t);
    // Heap registers are loaded from memory instead of being written as constants, so this job
    // carries on from whatever values the previous job stored when it ended.
    cmd[n++] = vora_plbu_load_reg(VORA_PLBU_REG_HEAP_START, stack + 0);
    cmd[n++] = vora_plbu_load_reg(VORA_PLBU_REG_HEAP_END, stack + 4);
    cmd[n++] = vora_plbu_reg_write_float(VORA_PLBU_REG_VIEWPORT_LEFT, 0.0f);
    cmd[n++] = vora_plbu_reg_write_float(VORA_PLBU_REG_VIEWPORT_RIGHT, frame_builder->vpbox.right);
    cmd[n++] = vora_plbu_reg_write_float(VORA_PLBU_REG_VIEWPORT_TOP, 0.0f);
    cmd[n++] = vora_plbu_reg_write_float(VORA_PLBU_REG_VIEWPORT_BOTTOM, frame_builder->vpbox.bottom);
    // These loads must stay after the constant writes above, so that the viewport saved by the
    // previous job is the one left in force.
    cmd[n++] = vora_plbu_load_reg(VORA_PLBU_REG_VIEWPORT_LEFT, stack + 8);
    cmd[n++] = vora_plbu_load_reg(VORA_PLBU_REG_VIEWPORT_RIGHT, stack + 12);
    cmd[n++] = vora_plbu_load_reg(VORA_PLBU_REG_VIEWPORT_TOP, stack + 16);
    cmd[n++] = vora_plbu_load_reg(VORA_PLBU_REG_VIEWPORT_BOTTOM, stack + 20);
    // The scissor has no slot in the context stack. It is issued again from the box kept in the
    // frame builder, which _vora_frame_builder_scissor updates with each change.
    const vora_box_u32 &s = frame_builder->scissor;
    cmd[n++] = vora_plbu_scissor(s.left, s.top, s.right, s.bottom);
    _vora_gp_job_plbu_cmds_confirm(gp_job, n);
    return VORA_ERR_NO_ERROR;
}

/* Saves the builder state into the context stack at the end of a job. */
vora_err_code gp_job_context_switch_out(vora_frame_builder *frame_builder, vora_gp_job_handle gp_job)
{
    vora_internal_frame *frame = current_frame(frame_builder);
    // Twelve is an upper bound. Only the seven commands written are confirmed, through n.
    u64 *cmd = _vora_gp_job_plbu_cmds_reserve(gp_job, 12);
    if (NULL == cmd) return VORA_ERR_OUT_OF_MEMORY;
    const vora_addr stack = _vora_mem_vora_addr_get(frame->gp_context_stack, 0);
    u32 n = 0;
    cmd[n++] = vora_plbu_store_reg(VORA_PLBU_REG_HEAP_START, stack + 0);
    cmd[n++] = vora_plbu_store_reg(VORA_PLBU_REG_HEAP_END, stack + 4);
    cmd[n++] = vora_plbu_store_reg(VORA_PLBU_REG_VIEWPORT_LEFT, stack + 8);
    cmd[n++] = vora_plbu_store_reg(VORA_PLBU_REG_VIEWPORT_RIGHT, stack + 12);
    cmd[n++] = vora_plbu_store_reg(VORA_PLBU_REG_VIEWPORT_TOP, stack + 16);
    cmd[n++] = vora_plbu_store_reg(VORA_PLBU_REG_VIEWPORT_BOTTOM, stack + 20);
    // Follows all six stores. The end command is not added here;
    // _finalize_gp_job_with_context_switch appends it once this function has succeeded.
    cmd[n++] = VORA_PLBU_CMD_SAVE_DONE;
    VORA_DEBUG_ASSERT(n >= 7u && n <= 12u, ("cmd_index out of range (%2.2f)", (double)n));
    _vora_gp_job_plbu_cmds_confirm(gp_job, n);
    return VORA_ERR_NO_ERROR;
}

} // namespace

VORA_C_BEGIN

void _reset_scissor_and_viewport_state(vora_frame_builder *frame_builder)
{
    // Only the remembered boxes change here; no command is emitted. The viewport reaches the job
    // when _vora_frame_builder_plbu_preinit reads it from the frame.
    vora_internal_frame *frame = current_frame(frame_builder);
    frame_builder->scissor.top = 0;
    // Scissor edges are inclusive while viewport edges are extents. For a 1280 by 720 output the
    // scissor ends at 1279 and 719, the viewport at 1280 and 720.
    frame_builder->scissor.bottom = frame_builder->output_height - 1u;
    frame_builder->scissor.left = 0;
    frame_builder->scissor.right = frame_builder->output_width - 1u;
    vora_box_float box;
    box.top = 0.0f;
    box.left = 0.0f;
    box.right = (float)frame_builder->output_width;
    box.bottom = (float)frame_builder->output_height;
    frame_builder->vpbox = box;
    // The frame needs its own copy because _vora_frame_builder_plbu_preinit is given only the
    // frame, not the builder.
    frame->vpbox = box;
}

vora_err_code _vora_frame_builder_plbu_preinit(vora_internal_frame *frame)
{
    // Claims the preamble slots at the head of the job before the tilelists and heap addresses are
    // settled. Slots 0 to 4 are filled in later by _vora_frame_builder_plbu_init and slots 9 and
    // 10 by _vora_frame_builder_update_heap_address; only the viewport in slots 5 to 8 is final
    // here.
    u64 *cmd = _vora_gp_job_plbu_cmds_reserve(frame->gp_job, kPreambleCommands);
    if (NULL == cmd) return VORA_ERR_OUT_OF_MEMORY;
    // Kept beyond the confirm because later patches write straight through this pointer. The slot
    // numbers are therefore a contract between three functions: inserting a command means
    // renumbering all of them.
    frame->pre_plbu_cmd_head = cmd;
    cmd[0] = vora_plbu_reg_write(VORA_PLBU_REG_10B, 1);
    cmd[1] = vora_plbu_reg_write(VORA_PLBU_REG_TILELIST_CONFIG, 2);
    cmd[2] = vora_plbu_reg_write(VORA_PLBU_REG_TILE_GRID, 3);
    cmd[3] = vora_plbu_bin_stride(4);
    cmd[4] = 0x28000FFF5555DEA0ull;
    // An integer zero has the same bit pattern as 0.0f, so the plain register write serves here.
    cmd[5] = vora_plbu_reg_write(VORA_PLBU_REG_VIEWPORT_LEFT, 0);
    cmd[6] = vora_plbu_reg_write_float(VORA_PLBU_REG_VIEWPORT_RIGHT, frame->vpbox.right);
    cmd[7] = vora_plbu_reg_write(VORA_PLBU_REG_VIEWPORT_TOP, 0);
    cmd[8] = vora_plbu_reg_write_float(VORA_PLBU_REG_VIEWPORT_BOTTOM, frame->vpbox.bottom);
    // Recognisable placeholders, replaced by the real heap range or by zeros when the heap address
    // is updated.
    cmd[9] = vora_plbu_reg_write(VORA_PLBU_REG_HEAP_START, 0xAAAADEADu);
    cmd[10] = vora_plbu_reg_write(VORA_PLBU_REG_HEAP_END, 0xBBBBDEADu);
    _vora_gp_job_plbu_cmds_confirm(frame->gp_job, kPreambleCommands);
    return VORA_ERR_NO_ERROR;
}

vora_err_code _vora_frame_builder_per_frame_gp_init_pre(vora_frame_builder *frame_builder)
{
    vora_internal_frame *frame = current_frame(frame_builder);
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    VORA_DEBUG_ASSERT(NULL != frame->gp_job, ("Null pointer frame->gp_job"));
    // The id is stamped on the job below and copied to any continuation job, so all jobs of one
    // frame carry the same id.
    frame->frame_id = _vora_base_frame_id_get_new(frame_builder->base_ctx);
    _vora_gp_job_reset(frame->gp_job);
    _vora_gp_job_set_frame_id(frame->gp_job, frame->frame_id);
    // Must run before the preamble is written, since slots 6 and 8 take the viewport's right and
    // bottom from frame->vpbox.
    _reset_scissor_and_viewport_state(frame_builder);
    vora_err_code err = _vora_frame_builder_plbu_preinit(frame);
    if (VORA_ERR_NO_ERROR != err) return err;
    // Stage 1 means the preamble exists but still holds placeholders. It is set only after the
    // reservation succeeded, and _vora_frame_builder_plbu_init moves it to 2.
    frame->job_inited = 1;
    return VORA_ERR_NO_ERROR;
}

vora_err_code _vora_frame_builder_plbu_init(vora_internal_frame *frame)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    VORA_DEBUG_ASSERT(NULL != frame->gp_job, ("Null pointer frame->gp_job"));
    VORA_DEBUG_ASSERT(NULL != frame->tilelists, ("Null pointer frame->tilelists"));
    VORA_DEBUG_ASSERT(1 == frame->job_inited, ("job not Inited in _vora_frame_builder_plbu_init"));
    // Patches the reserved slots in place instead of appending, so the setup stays ahead of any
    // command added to the job since then.
    u64 *cmd = frame->pre_plbu_cmd_head;
    if (NULL == cmd) return VORA_ERR_OUT_OF_MEMORY;
    const vora_tilelist *t = frame->tilelists;
    cmd[0] = vora_plbu_reg_write(VORA_PLBU_REG_10B, 0x200);
    cmd[1] = vora_plbu_reg_write(VORA_PLBU_REG_TILELIST_CONFIG, tilelist_config(t));
    cmd[2] = vora_plbu_reg_write(VORA_PLBU_REG_TILE_GRID, tile_grid(t));
    cmd[3] = vora_plbu_bin_stride(t->slave_tile_width);
    cmd[4] = load_tile_pointers(t);
    frame->job_inited = 2;
    return VORA_ERR_NO_ERROR;
}

// Second half of the frame's GP setup, run after _vora_frame_builder_per_frame_gp_init_pre. It
// settles the split count and the tilelists, then patches the preamble from them; that order
// matters because the patch reads frame->tilelists.
vora_err_code _vora_frame_builder_per_frame_gp_init(vora_frame_builder *frame_builder)
{
    vora_internal_frame *frame = current_frame(frame_builder);
    VORA_DEBUG_ASSERT(1 == frame->job_inited,
                      ("vora_frame_builder_per_frame_gp_init job init stage should be 1 but is %d\n", frame->job_inited));
    if (holds_heap(frame)) _vora_gp_job_set_tile_heap(frame->gp_job, frame->plbu_heap_held->plbu_heap);
    frame_builder->curr_pp_split_count = suggest_pp_split_count(frame_builder->output_width, frame_builder->output_height);
    vora_tilelist *t = frame->tilelists;
    // The tilelists are reused only if width, height and split count all match. For instance, the
    // same output size with a split count going from 4 to 2 still leads to a new allocation.
    if (NULL != t && t->width == frame_builder->output_width && t->height == frame_builder->output_height &&
        t->split_count == frame_builder->curr_pp_split_count) {
        vora_err_code err = _vora_tilelist_reset(t);
        if (VORA_ERR_NO_ERROR != err) return err;
    } else {
        if (NULL != t) _vora_tilelist_free(t);
        // The result goes straight into the frame, so after a failed allocation the field is NULL
        // and does not point at the freed list.
        frame->tilelists = _vora_tilelist_alloc(frame_builder->output_width, frame_builder->output_height,
                                                frame_builder->curr_pp_split_count, frame_builder->base_ctx);
        if (NULL == frame->tilelists) return VORA_ERR_OUT_OF_MEMORY;
    }
    frame->curr_pp_split_count = frame_builder->curr_pp_split_count;
    return _vora_frame_builder_plbu_init(frame);
}

void _vora_frame_builder_update_heap_address(vora_internal_frame *frame)
{
    // A handed preamble takes precedence over the frame's own. With neither there is nothing to
    // patch and the call does nothing.
    u64 *cmd = NULL != frame->handed_pre_plbu_cmd_head ? frame->handed_pre_plbu_cmd_head : frame->pre_plbu_cmd_head;
    if (NULL == cmd) return;
    // Without a heap both addresses become zero, so the placeholders do not remain in the
    // preamble.
    u32 start = 0, end = 0;
    if (holds_heap(frame)) {
        start = _vora_mem_heap_get_start_address(frame->plbu_heap_held->plbu_heap);
        // The range ends with the heap's first block, not with the whole heap.
        end = _vora_mem_heap_get_end_address_of_first_block(frame->plbu_heap_held->plbu_heap);
    }
    cmd[9] = vora_plbu_reg_write(VORA_PLBU_REG_HEAP_START, start);
    cmd[10] = vora_plbu_reg_write(VORA_PLBU_REG_HEAP_END, end);
}

vora_err_code _finalize_gp_job_with_context_switch(vora_frame_builder *frame_builder,
                                                   vora_gp_job_handle *next_gp_job_ptr)
{
    // Splits the frame's command stream in two: the current job saves its state and ends, and a
    // new job begins by restoring it. On success the caller receives the new job, while
    // frame->gp_job still refers to the ended one; replacing it is left to the caller.
    vora_internal_frame *frame = current_frame(frame_builder);
    *next_gp_job_ptr = NULL;
    vora_gp_job_handle next = _vora_gp_job_new(frame_builder->base_ctx);
    if (NULL == next) return VORA_ERR_OUT_OF_MEMORY;
    _vora_gp_job_set_frame_id(next, frame->frame_id);
    if (holds_heap(frame)) _vora_gp_job_set_tile_heap(next, frame->plbu_heap_held->plbu_heap);
    // The new job is prepared first, so a failure at this step leaves the current job without any
    // save or end commands.
    vora_err_code err = gp_job_context_switch_in(frame_builder, next);
    if (VORA_ERR_NO_ERROR == err) err = gp_job_context_switch_out(frame_builder, frame->gp_job);
    if (VORA_ERR_NO_ERROR == err) err = _vora_gp_job_add_plbu_cmd(frame->gp_job, VORA_PLBU_CMD_END);
    if (VORA_ERR_NO_ERROR != err) {
        // The new job was never handed out, so it is released here and the caller's pointer stays
        // NULL.
        _vora_gp_job_free(next);
        return err;
    }
    *next_gp_job_ptr = next;
    return VORA_ERR_NO_ERROR;
}

vora_err_code _vora_frame_builder_scissor(vora_frame_builder *frame_builder, u32 left, u32 top, u32 right, u32 bottom,
                                          const u64 *buffer, const u32 *index, const u32 buffer_len)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_internal_frame *frame = current_frame(frame_builder);
    VORA_DEBUG_ASSERT(FRAME_CLEAN != frame->state, ("must call _vora_frame_builder_use() before this function\n"));
    // All four edges are inclusive pixel positions, hence the strict comparison: on an output 1280
    // wide the largest valid right edge is 1279.
    VORA_DEBUG_ASSERT(left < frame_builder->output_width && right < frame_builder->output_width &&
                          top < frame_builder->output_height && bottom < frame_builder->output_height,
                      ("scissorbox (%d, %d, %d, %d) is not within the frame_builder dimensions ( %d, %d)\n", (int)left,
                       (int)top, (int)right, (int)bottom, (int)frame_builder->output_width,
                       (int)frame_builder->output_height));
    vora_box_u32 &s = frame_builder->scissor;
    // An unchanged box emits nothing. This relies on the remembered box matching the last scissor
    // command in the stream.
    if (s.left == left && s.top == top && s.right == right && s.bottom == bottom) return VORA_ERR_NO_ERROR;
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
    const vora_gp_plbu_cmd cmd = vora_plbu_scissor(left, top, right, bottom);
    // Without a buffer the command goes directly into the frame's job. Otherwise it goes into the
    // caller's stream, and the caller has to submit it.
    if (NULL == buffer) {
        VORA_DEBUG_ASSERT(NULL != frame->gp_job, ("Invalid handlegp_job"));
        return _vora_gp_job_add_plbu_cmd(frame->gp_job, cmd);
    }
    /* The caller's buffer and index are written through although declared const. */
    u64 *out = const_cast<u64 *>(buffer);
    u32 *at = const_cast<u32 *>(index);
    // The index and the length count commands, not bytes. With a length of 6 and an index of 5 the
    // last slot is filled and the index becomes 6.
    VORA_DEBUG_ASSERT(*at < buffer_len, ("plbu stream buffer overflow"));
    out[*at] = cmd;
    *at += 1;
    return VORA_ERR_NO_ERROR;
}

vora_err_code _vora_frame_builder_viewport(vora_frame_builder *frame_builder, float left, float top, float right,
                                           float bottom, const u64 *buffer, const u32 *index, const u32 buffer_len)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_internal_frame *frame = current_frame(frame_builder);
    VORA_DEBUG_ASSERT(FRAME_CLEAN != frame->state, ("must call _vora_frame_builder_use() before this function\n"));
    vora_box_float &v = frame_builder->vpbox;
    // The comparison is exact, so the smallest difference emits all four registers again. A NaN
    // edge never compares equal and is emitted on each call.
    if (v.left == left && v.top == top && v.right == right && v.bottom == bottom) return VORA_ERR_NO_ERROR;
    v.left = left;
    v.top = top;
    v.right = right;
    v.bottom = bottom;
    // Keeps the frame's copy in step with the builder's, as _reset_scissor_and_viewport_state
    // does.
    frame->vpbox = v;
    u64 cmds[4] = {vora_plbu_reg_write_float(VORA_PLBU_REG_VIEWPORT_LEFT, left),
                   vora_plbu_reg_write_float(VORA_PLBU_REG_VIEWPORT_RIGHT, right),
                   vora_plbu_reg_write_float(VORA_PLBU_REG_VIEWPORT_TOP, top),
                   vora_plbu_reg_write_float(VORA_PLBU_REG_VIEWPORT_BOTTOM, bottom)};
    if (NULL == buffer) {
        VORA_DEBUG_ASSERT(NULL != frame->gp_job, ("Invalid handlegp_job"));
        return _vora_gp_job_add_plbu_cmds(frame->gp_job, cmds, 4);
    }
    u64 *out = const_cast<u64 *>(buffer);
    u32 *at = const_cast<u32 *>(index);
    // The first test keeps the unsigned subtraction from wrapping. With a length of 10, an index
    // of 6 leaves exactly 4 slots and passes, while 7 leaves 3 and fails.
    VORA_DEBUG_ASSERT(*at <= buffer_len && buffer_len - *at >= 4u, ("plbu stream buffer overflow"));
    for (u32 i = 0; i < 4; i++) out[*at + i] = cmds[i];
    *at += 4;
    return VORA_ERR_NO_ERROR;
}

vora_err_code setup_plbu_quad_job(vora_gp_job_handle gp_job, vora_addr vertex_address, vora_addr index_address,
                                  vora_addr rsw_address)
{
    VORA_DEBUG_ASSERT(NULL != gp_job, ("Invalid handlegp_job"));
    // The commands are gathered locally and appended with one call, so they enter the job as a
    // single group. The array has room for exactly these eight.
    u64 cmds[8];
    u32 n = 0;
    cmds[n++] = vora_plbu_rsw_vertex_base(rsw_address, vertex_address);
    cmds[n++] = vora_plbu_reg_write(VORA_PLBU_REG_10B, 0x200);
    cmds[n++] = vora_plbu_reg_write_float(VORA_PLBU_REG_10E, 0.0f);
    cmds[n++] = vora_plbu_reg_write_float(VORA_PLBU_REG_10F, 1.0f);
    cmds[n++] = vora_plbu_reg_write(VORA_PLBU_REG_10A, 0);
    cmds[n++] = vora_plbu_reg_write(VORA_PLBU_REG_INDEX_ADDR, index_address);
    cmds[n++] = vora_plbu_reg_write(VORA_PLBU_REG_VERTEX_ADDR, vertex_address);
    // The draw comes last because it depends on the registers and addresses set by the commands
    // before it.
    cmds[n++] = VORA_PLBU_CMD_QUAD_DRAW;
    VORA_DEBUG_ASSERT(8u == n, ("Invalid number of quad PLBU commands"));
    return _vora_gp_job_add_plbu_cmds(gp_job, cmds, n);
}

vora_err_code _vorak3_draw_quad(vora_frame_builder *frame_builder, u32 vora_vertex_address, u32 vora_rsw_address)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Invalid handleframe_builder"));
    vora_internal_frame *frame = current_frame(frame_builder);
    VORA_DEBUG_ASSERT(FRAME_DIRTY == frame->state, ("draw quad can only be done on dirty frames"));
    vora_addr index_address = 0;
    // The index bytes come from the frame's pool, which yields a CPU pointer for writing and a GPU
    // address for the command. This function does not free them, so they share the pool's
    // lifetime.
    u8 *indices = (u8 *)_vora_mem_pool_alloc(&frame->frame_pool, 3, &index_address);
    if (NULL == indices) return VORA_ERR_OUT_OF_MEMORY;
    // Three indices are used in order, so the caller's vertex data has to supply three vertices.
    indices[0] = 0;
    indices[1] = 1;
    indices[2] = 2;
    return setup_plbu_quad_job(frame->gp_job, vora_vertex_address, index_address, vora_rsw_address);
}

VORA_C_END
