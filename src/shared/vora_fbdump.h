// Frame dumps: finished window frames copied, optionally shrunk, into the profiling annotation
// channel as visual annotation records.
#ifndef VORA_SHARED_VORA_FBDUMP_H
#define VORA_SHARED_VORA_FBDUMP_H

#include "shared/vora_frame_builder.h"

/* The dump callback's argument: the surface and its memory as they were when the dump was
 * prepared, one surface reference and one usage reference held. */
typedef struct vora_surface_info_type {
    vora_surface *surface;
    vora_shared_mem_ref *mem_ref;
    u32 mem_offset;
} vora_surface_info_type;

VORA_C_BEGIN

/* Whether the frame now flushed is to be captured; advances the process-wide window frame counter. */
vora_bool _vora_fbdump_is_requested(vora_frame_builder *frame_builder);
/* Writes the record of a prepared dump and releases the argument. */
void _vora_fbdump_dump_callback(vora_surface_info_type *surface_info);
/* The channel masks of the specifier's pixel format; false for a format that is not dumped. */
vora_bool _vora_pixel_format_get_channel_mask(vora_surface_specifier *surface_format, u32 *mask_r, u32 *mask_g,
                                              u32 *mask_b, u32 *mask_a);

VORA_C_END

#endif
