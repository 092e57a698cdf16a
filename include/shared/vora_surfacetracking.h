// Surface tracking: the surfaces one frame's pixel-processor job reads and
// writes. The list keeps each tracked surface, and the memory it had when it
// was added, alive until the frame lets go of it, and raises the surfaces'
// GPU events when the job starts and ends.
#ifndef VORA_SHARED_VORA_SURFACETRACKING_H
#define VORA_SHARED_VORA_SURFACETRACKING_H

#include "base/vora_mem_ref.h"
#include "base/vora_pp_handle.h"
#include "base/vora_types.h"
#include "shared/vora_surface.h"

/* Tracking types, a bit set. */
#define VORA_SURFACE_TRACKING_READ 1u
#define VORA_SURFACE_TRACKING_WRITE 2u

namespace vora_tracking {

/* One tracked surface with the memory it had when it was added. */
struct node {
    u32 trackingtype;          /* 0: to be dropped */
    vora_surface *surface;     /* one surface reference held */
    vora_shared_mem_ref *mem;  /* one owner reference held */
};

} // namespace vora_tracking

typedef struct vora_surfacetracking {
    u32 num_surfaces_added;
    u32 arraysize;
    vora_tracking::node *array;
} vora_surfacetracking;

VORA_C_BEGIN

/* An empty list with room for 10 entries, or null. */
VORA_EXPORT vora_surfacetracking *_vora_surfacetracking_alloc(void);
/* Resets both types and frees the list; nothing may remain tracked. */
VORA_EXPORT void _vora_surfacetracking_free(vora_surfacetracking *tracking);
/* Tracks a surface flagged VORA_SURFACE_FLAG_TRACK_SURFACE for the given
 * types; VORA_ERR_OUT_OF_MEMORY (list unchanged) when the list cannot grow. */
VORA_EXPORT vora_err_code _vora_surfacetracking_add(vora_surfacetracking *tracking, vora_surface *surface, u32 type);
/* Removes the types from every entry; entries left with none let go of their
 * surface and memory. */
VORA_EXPORT void _vora_surfacetracking_reset(vora_surfacetracking *tracking, u32 type);
/* GPU_READ then GPU_WRITE per entry. */
VORA_EXPORT void _vora_surfacetracking_start_track(vora_surfacetracking *tracking);
/* GPU_READ_DONE then GPU_WRITE_DONE per entry. */
VORA_EXPORT void _vora_surfacetracking_stop_track(vora_surfacetracking *tracking);

static inline vora_err_code _vora_surfacetracking_attach_mem_to_job(vora_surfacetracking *tracking,
                                                                    vora_pp_job_handle job)
{
    (void)tracking;
    (void)job;
    return VORA_ERR_NO_ERROR;
}

VORA_C_END

#endif
