// Projobs: extra one-tile PP jobs of a frame, each rendering up to 256 single-pixel draw calls,
// started just before the frame's own PP job.
#ifndef VORA_SHARED_VORA_PROJOB_H
#define VORA_SHARED_VORA_PROJOB_H

#include "base/vora_pp_handle.h"
#include "base/vora_types.h"

typedef struct vora_projob {
    vora_pp_job_handle *projob_pp_job_array;
    u32 projob_pp_job_array_size;
    u64 *mapped_pp_tilelist;
    u32 mapped_pp_tilelist_bytesize;
    u32 mapped_pp_tilelist_byteoffset;
    vora_addr pp_tilelist_addr;
    vora_addr output_vora_addr;
    u32 num_pp_drawcalls_added_to_the_current_pp_job;
} vora_projob;

/* One 8-byte command of a PP tile list. */
typedef u64 vora_tilelist_cmd;

struct vora_internal_frame;
struct vora_frame_builder;
struct bs_shaderpass;

VORA_C_BEGIN

/* Adds a one-pixel draw call with the given render state to the current frame; returns the GPU
 * address of its output pixel (four FP16 channels), 0 when memory runs out. */
VORA_EXPORT vora_addr _vora_projob_add_pp_drawcall(struct vora_frame_builder *frame_builder, vora_addr rsw_address);
/* Writes the seven vertex-shader commands of a draw call into cmnds; returns 7, 0 when out of memory. */
VORA_EXPORT u32 _vora_projob_add_gp_drawcall(struct vora_frame_builder *frame_builder, u64 *cmnds,
                                             struct bs_shaderpass *projob_shader);
/* Starts the frame's extra PP jobs. */
void _vora_projob_pp_flush(struct vora_internal_frame *frame);
/* Frees the frame's extra PP jobs unstarted. */
void _vora_projob_reset(struct vora_internal_frame *frame);
vora_bool _vora_projob_have_drawcalls(struct vora_internal_frame *frame);
/* Appends one draw call's commands over the list's End of list and advances the offset by 16. */
void _vorak3_draw_pp_job_quad(vora_tilelist_cmd *master_tile_list_mem, u32 *tile_list_mem_offset,
                              u32 tile_list_mem_size, vora_addr vora_vertex_address, vora_addr vora_rsw_address);

VORA_C_END

#endif
