// Projobs: PP draw calls of one pixel each, gathered into extra 16x16 PP jobs that run before the
// frame's own PP job, and the short vertex-shader command sequence of a GP draw call.
#include "shared/vora_projob.h"

#include "shared/binary_shader/bs_object.h"
#include "shared/vk3_registers.h"
#include "shared/vora_frame_builder.h"

namespace {

// One draw call per pixel of a 16x16 output, hence 256.
constexpr u32 PROJOB_DRAWCALLS_PER_JOB = 256u;
// 8 bytes a pixel, the size of ARGB_FP16 at 64 bits: 2048 bytes in all.
constexpr u32 PROJOB_OUTPUT_BYTES = 16u * 16u * 8u;
// One opening command, two commands per draw call and one end marker, each 8 bytes: (1 + 512 + 1)
// * 8 = 4112.
constexpr u32 PROJOB_TILELIST_BYTES = (1u + PROJOB_DRAWCALLS_PER_JOB * 2u + 1u) * 8u;
constexpr u32 PROJOB_TILE_CMD_HIGH = 0xB8000000u;
constexpr u32 PROJOB_END_OF_LIST_HIGH = 0xBC000000u;

inline u64 cmd(u32 low, u32 high) { return ((u64)high << 32) | low; }

vora_internal_frame *current_frame(vora_frame_builder *frame_builder)
{
    return frame_builder->iframes[frame_builder->iframe_current];
}

/* Sets up a new extra job with an empty tile list and appends it to the frame's array. */
vora_bool projob_new_job(vora_frame_builder *frame_builder, vora_internal_frame *frame)
{
    vora_projob *projob = &frame->projob;
    vora_mem_pool *pool = &frame->frame_pool;
    // Grown by one slot before anything else is made. If this fails, the old array is still valid
    // and owned by the projob; if a later step fails, the spare slot is harmless because the size
    // has not changed.
    vora_pp_job_handle *grown = (vora_pp_job_handle *)_vora_sys_realloc(
        projob->projob_pp_job_array, (projob->projob_pp_job_array_size + 1u) * (u32)sizeof(vora_pp_job_handle));
    if (NULL == grown) return VORA_FALSE;
    projob->projob_pp_job_array = grown;

    vora_pp_job_handle job = _vora_pp_job_new(frame_builder->base_ctx, 1, NULL);
    if (NULL == job) return VORA_FALSE;
    vora_addr output_addr = 0, tilelist_addr = 0;
    void *output = _vora_mem_pool_alloc(pool, PROJOB_OUTPUT_BYTES, &output_addr);
    u64 *tilelist = NULL;
    // Tried only if the output block was obtained, so the single null check below covers both
    // allocations. On failure just the job is freed; an output block already taken stays with the
    // frame pool.
    if (NULL != output) tilelist = (u64 *)_vora_mem_pool_alloc(pool, PROJOB_TILELIST_BYTES, &tilelist_addr);
    if (NULL == tilelist) {
        _vora_pp_job_free(job);
        return VORA_FALSE;
    }

    _vk3_frame_reg_write_common(job, VK3_FRAME_REG_REND_LIST_ADDR, tilelist_addr);
    _vk3_frame_reg_write_common(job, VK3_FRAME_REG_REND_RSW_BASE,
                                _vora_mem_vora_addr_get(frame_builder->dummy_rsw_mem, 0));
    _vk3_frame_reg_write_common(job, VK3_FRAME_REG_FEATURE_ENABLE, 1);
    _vk3_wb_reg_write(job, 0, VK3_WBx_REG_SOURCE_SELECT, VK3_WBx_SOURCE_ARGB);
    // The target's format and row length must agree with the address sum in
    // _vora_projob_add_pp_drawcall, which counts 8 bytes a pixel and 128 bytes a row of 16.
    _vk3_wb_reg_write(job, 0, VK3_WBx_REG_TARGET_ADDR, output_addr);
    _vk3_wb_reg_write(job, 0, VK3_WBx_REG_TARGET_PIXEL_FORMAT, (u32)VORA_PIXEL_FORMAT_ARGB_FP16);
    _vk3_wb_reg_write(job, 0, VK3_WBx_REG_TARGET_LAYOUT, 0);
    _vk3_wb_reg_write(job, 0, VK3_WBx_REG_TARGET_SCANLINE_LENGTH, 16);
    _vk3_wb_reg_write(job, 0, VK3_WBx_REG_TARGET_FLAGS, 4);
    // The start event in _vora_projob_pp_flush uses the same identifier with 0x80 set and the same
    // flush id, so the two match.
    _vora_pp_job_set_identity(job, frame_builder->identifier | 0x80u, frame->flush_id);

    // The job is counted only here, after the last step that can fail, so the array holds no
    // half-built job.
    projob->projob_pp_job_array[projob->projob_pp_job_array_size++] = job;
    projob->mapped_pp_tilelist = tilelist;
    projob->mapped_pp_tilelist_bytesize = PROJOB_TILELIST_BYTES;
    // Points just past the opening command, at the end marker, which the first draw call
    // overwrites.
    projob->mapped_pp_tilelist_byteoffset = 8;
    projob->pp_tilelist_addr = tilelist_addr;
    projob->output_vora_addr = output_addr;
    projob->num_pp_drawcalls_added_to_the_current_pp_job = 0;
    tilelist[0] = cmd(0, PROJOB_TILE_CMD_HIGH);
    tilelist[1] = cmd(0, PROJOB_END_OF_LIST_HIGH);
    return VORA_TRUE;
}

/* Detaches the job array from the projob; the draw count goes back to 0 with it. */
vora_pp_job_handle *projob_detach(vora_projob *projob, u32 *size, u32 *last_count)
{
    // The caller takes over the array and its jobs. The tile list and output fields keep their old
    // values, but a size of 0 makes the next add set up a new job before they are used.
    vora_pp_job_handle *array = projob->projob_pp_job_array;
    *size = projob->projob_pp_job_array_size;
    *last_count = projob->num_pp_drawcalls_added_to_the_current_pp_job;
    projob->projob_pp_job_array = NULL;
    projob->projob_pp_job_array_size = 0;
    projob->num_pp_drawcalls_added_to_the_current_pp_job = 0;
    return array;
}

/* Completion of an extra job: the last one of a frame carries out the frame's end if that waited. */
void projob_job_done(vora_base_ctx_handle ctx, void *cb_param, vora_job_completion_status status,
                     vora_pp_job_handle job)
{
    (void)ctx;
    (void)status;
    (void)job;
    vora_internal_frame *frame = (vora_internal_frame *)cb_param;
    vora_frame_end_action end = FRAME_END_NONE;
    // The count and the waiting action are read and changed under one lock, so just one completion
    // can see the count reach 0 and take the action.
    _vora_sys_mutex_lock(frame->mutex);
    VORA_DEBUG_ASSERT(0u != frame->projob_jobs_running, ("projob completion without a running projob"));
    frame->projob_jobs_running--;
    if (0u == frame->projob_jobs_running) {
        end = frame->end_after_projobs;
        frame->end_after_projobs = FRAME_END_NONE;
    }
    _vora_sys_mutex_unlock(frame->mutex);
    // Called after the unlock, with FRAME_END_NONE unless this completion took a waiting action.
    _vora_frame_end(frame, end);
}

} // namespace

VORA_C_BEGIN

void _vorak3_draw_pp_job_quad(vora_tilelist_cmd *master_tile_list_mem, u32 *tile_list_mem_offset,
                              u32 tile_list_mem_size, vora_addr vora_vertex_address, vora_addr vora_rsw_address)
{
    VORA_DEBUG_ASSERT(NULL != master_tile_list_mem, ("Null pointer master_tile_list_mem"));
    const u32 offset = *tile_list_mem_offset;
    // Room is needed for three commands though the offset moves by two. The 256th draw call starts
    // at 8 + 255 * 16 = 4088 and ends at 4112, exactly the size of a projob tile list.
    VORA_DEBUG_ASSERT(offset + 24u <= tile_list_mem_size,
                      ("Not enough room in master tile list: space=%i, need %i", (int)(tile_list_mem_size - offset), 24));
    // The offset counts bytes, while the list is indexed in commands of 8 bytes.
    vora_tilelist_cmd *c = master_tile_list_mem + offset / 8u;
    // The shifts drop the low 3 bits of the RSW address and the low 6 bits of the vertex address,
    // so the vertices must lie on a 64-byte boundary.
    c[0] = cmd(vora_rsw_address >> 3, 0x80000000u | (vora_vertex_address >> 6));
    c[1] = cmd(0x00020000u, 0x20000008u);
    // Rewrites the end marker after each quad, so the list is complete at any moment. The offset
    // is left on the marker for the next quad to replace.
    c[2] = cmd(0, PROJOB_END_OF_LIST_HIGH);
    *tile_list_mem_offset = offset + 16u;
}

// Returns the GPU address of the 8-byte pixel this draw call will write, or 0 if memory ran out.
// The pixel holds its result only once the extra job has run.
vora_addr _vora_projob_add_pp_drawcall(vora_frame_builder *frame_builder, vora_addr rsw_address)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    vora_internal_frame *frame = current_frame(frame_builder);
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    VORA_DEBUG_ASSERT(FRAME_DIRTY == frame->state, ("Current frame must be in the DIRTY state"));
    vora_projob *projob = &frame->projob;
    const u32 size = projob->projob_pp_job_array_size;
    // A new job is needed for the first draw call, after a flush or reset has detached the array,
    // and when the current job has used all 256 pixels.
    if (NULL == projob->projob_pp_job_array || 0u == size || NULL == projob->projob_pp_job_array[size - 1u] ||
        projob->num_pp_drawcalls_added_to_the_current_pp_job >= PROJOB_DRAWCALLS_PER_JOB) {
        if (!projob_new_job(frame_builder, frame)) return 0;
    }
    const u32 n = projob->num_pp_drawcalls_added_to_the_current_pp_job;
    VORA_DEBUG_ASSERT(n < PROJOB_DRAWCALLS_PER_JOB, ("Projob pixel must be inside the screen"));
    // Pixels are handed out row by row. Draw call 37 gets px = 5 and py = 2, so its result lies 2
    // * 128 + 5 * 8 = 296 bytes into the output.
    const u32 px = n % 16u, py = n / 16u;
    const vora_addr result = projob->output_vora_addr + py * 128u + px * 8u;

    vora_addr position_addr = 0;
    float *pos = (float *)_vora_mem_pool_alloc(&frame->frame_pool, 48, &position_addr);
    // The count has not moved yet, so the next add reuses this pixel. If the job was new it stays
    // empty, a case that _vora_projob_pp_flush handles.
    if (NULL == pos) return 0;
    const float x = (float)px, y = (float)py;
    // Three corners of the pixel's square, four floats each. For px = 5 and py = 2 they are (6,
    // 2), (5, 2) and (5, 3).
    const float v[12] = {x + 1.0f, y, 0.0f, 1.0f, x, y, 0.0f, 1.0f, x, y + 1.0f, 0.0f, 1.0f};
    for (u32 i = 0; i < 12; i++) pos[i] = v[i];
    _vorak3_draw_pp_job_quad(projob->mapped_pp_tilelist, &projob->mapped_pp_tilelist_byteoffset,
                             projob->mapped_pp_tilelist_bytesize, position_addr, rsw_address);
    projob->num_pp_drawcalls_added_to_the_current_pp_job = n + 1u;
    return result;
}

// Writes seven commands to cmnds, which must have room for them, and returns their number. A
// return of 0 means the pool was exhausted and nothing was written.
u32 _vora_projob_add_gp_drawcall(vora_frame_builder *frame_builder, u64 *cmnds, bs_shaderpass *projob_shader)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    VORA_DEBUG_ASSERT(NULL != projob_shader, ("Null pointer projob_shader"));
    vora_internal_frame *frame = current_frame(frame_builder);
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    vora_addr streams_addr = 0;
    u32 *streams = (u32 *)_vora_mem_pool_alloc(&frame->frame_pool, 8, &streams_addr);
    if (NULL == streams) return 0;
    // The block's first word holds the block's own address, and commands 0 and 1 both refer to it.
    streams[0] = streams_addr;
    streams[1] = 63;
    const bs_vertex_flags &vf = projob_shader->flags.vertex;
    const vora_addr code = _vora_mem_vora_addr_get(projob_shader->shader_binary_mem->vora_memory, 0);
    cmnds[0] = cmd(streams_addr, 0x20020000u);
    cmnds[1] = cmd(streams_addr, 0x20020008u);
    cmnds[2] = cmd(code, 0x40000000u | ((vf.instruction_end & 0xFFFu) << 16));
    // Packs the first instruction from bit 0, the last one from bit 10 and the last that touches
    // an input from bit 20. With start 0, end 12 and last touching input 4 the word is 11 << 10 |
    // 3 << 20 = 0x302C00. The end and the input count must be at least 1, because 1 is subtracted
    // from both.
    cmnds[3] = cmd((vf.instruction_start & 0x3FFu) | (((vf.instruction_end - 1u) & 0x3FFu) << 10) |
                       ((vf.instruction_last_touching_input - 1u) << 20),
                   0x10000040u);
    cmnds[4] = cmd(0, 0x10000042u);
    cmnds[5] = cmd(0x02000001u, 0);
    cmnds[6] = cmd(0, 0x60000000u);
    return 7;
}

/* True while the frame holds an extra job with draw calls: only full jobs precede the current one. */
vora_bool _vora_projob_have_drawcalls(vora_internal_frame *frame)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    const vora_projob *projob = &frame->projob;
    if (0u != projob->num_pp_drawcalls_added_to_the_current_pp_job) return VORA_TRUE;
    // If the 257th add sets up a second job and then fails, the count is 0 but the size is 2, and
    // the 256 draw calls of the first job still have to run.
    return projob->projob_pp_job_array_size > 1u ? VORA_TRUE : VORA_FALSE;
}

// Starts the gathered jobs and leaves the projob empty, so a later add to this frame begins a new
// array.
void _vora_projob_pp_flush(vora_internal_frame *frame)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    // An array may exist even at size 0, when setting up the first job failed after the array had
    // grown. It is left for the next add or for _vora_projob_reset.
    if (0u == frame->projob.projob_pp_job_array_size) return;
    u32 size = 0, last_count = 0;
    vora_pp_job_handle *array = projob_detach(&frame->projob, &size, &last_count);
    VORA_DEBUG_ASSERT(NULL != array, ("Null pointer pp_job_array"));
    for (u32 i = 0; i < size; i++) {
        VORA_DEBUG_ASSERT(NULL != array[i], ("Null pointer pp_job_array[i]"));
        /* A job left empty by a failed add is freed, not started. */
        if (i + 1u == size && 0u == last_count) {
            _vora_pp_job_free(array[i]);
            continue;
        }
        /* Counted before the start: a refused start completes at once on this thread. */
        _vora_pp_job_set_callback(array[i], projob_job_done, frame);
        // Jobs started in earlier rounds may be completing on other threads, hence the lock. The
        // count can fall to 0 between two rounds, so a zero does not by itself show that this loop
        // has finished.
        _vora_sys_mutex_lock(frame->mutex);
        frame->projob_jobs_running++;
        _vora_sys_mutex_unlock(frame->mutex);
        _vora_base_profiling_add_event(VORA_PROFILING_EVENT_PP_JOB_START, 0, 0, frame->frame_builder->identifier | 0x80u, frame->flush_id, 0);
        _vora_pp_job_start(array[i], VORA_JOB_PRI_NORMAL, NULL);
    }
    // Frees only the array of handles; the started jobs run on without it.
    _vora_sys_free(array);
}

// Discards jobs that were gathered but not started. Those already flushed are no longer in the
// array and are not touched, nor is the count of running jobs.
void _vora_projob_reset(vora_internal_frame *frame)
{
    VORA_DEBUG_ASSERT(NULL != frame, ("Null pointer frame"));
    u32 size = 0, last_count = 0;
    vora_pp_job_handle *array = projob_detach(&frame->projob, &size, &last_count);
    // Tests the pointer rather than the size, so an array left over with size 0 is freed as well.
    if (NULL == array) return;
    for (u32 i = 0; i < size; i++) {
        VORA_DEBUG_ASSERT(NULL != array[i], ("Null pointer pp_job_array[i]"));
        _vora_pp_job_free(array[i]);
    }
    _vora_sys_free(array);
}

VORA_C_END
