// Surfaces: one two-dimensional pixel array in GPU memory, with its format,
// a dependency-system resource that orders the GPU jobs using it, an access
// mutex guarding its memory binding, a reference count and ten event slots
// through which its owner learns of CPU and GPU access, copy on write and
// destruction.
#ifndef VORA_SHARED_VORA_SURFACE_H
#define VORA_SHARED_VORA_SURFACE_H

#include "base/vora_debug.h"
#include "base/vora_dependency_system.h"
#include "base/vora_mem.h"
#include "base/vora_mem_ref.h"
#include "base/vora_runtime.h"
#include "base/vora_types.h"
#include "shared/vora_surface_specifier.h"

VORA_C_BEGIN

/* A bit set stored in a u32. */
typedef u32 vora_surface_flags;
enum {
    VORA_SURFACE_FLAGS_NONE = 0,
    VORA_SURFACE_FLAG_DONT_MOVE = 1, /* memory owned elsewhere: never replaced */
    VORA_SURFACE_FLAG_EGL_IMAGE_SIBLING = 2,
    VORA_SURFACE_FLAG_TRACK_SURFACE = 4,
    VORA_SURFACE_FLAG_READ_PENDING = 8
};

/* Event slot indices. */
typedef enum vora_surface_event {
    VORA_SURFACE_EVENT_CPU_ACCESS = 0,
    VORA_SURFACE_EVENT_CPU_ACCESS_DONE = 1,
    VORA_SURFACE_EVENT_GPU_WRITE = 2,
    VORA_SURFACE_EVENT_GPU_WRITE_DONE = 3,
    VORA_SURFACE_EVENT_GPU_READ = 4,
    VORA_SURFACE_EVENT_GPU_READ_DONE = 5,
    VORA_SURFACE_EVENT_UPDATE_TEXTURE = 6,
    VORA_SURFACE_EVENT_DESTROY = 7,
    VORA_SURFACE_EVENT_COPY_ON_WRITE = 8,
    VORA_SURFACE_EVENT_ACQUIRE_BUFFER = 9,
    VORA_SURFACE_EVENT_COUNT = 10
} vora_surface_event;

struct vora_surface;

typedef void (*vora_surface_eventfunc)(struct vora_surface *surface, vora_surface_event event, void *trigger_data,
                                       void *registered_data);

typedef struct vora_surface {
    vora_shared_mem_ref *mem_ref;   /* one owner reference held; null without memory */
    u32 mem_offset;                 /* first pixel; its GPU address is a multiple of 64 */
    vora_surface_specifier format;  /* pitch filled in for linear layouts */
    u32 datasize;                   /* bytes of the pixel array, no allocation tail */
    vora_base_ctx_handle base_ctx;
    u32 flags;                      /* vora_surface_flags */
    vora_mutex_handle access_lock;  /* guards mem_ref, mem_offset and ds_resource */
    vora_atomic_int ref_count;
    vora_ds_resource_handle ds_resource; /* owned; its owner pointer is the surface */
    u64 timestamp;                  /* copies on write so far */
    vora_surface_eventfunc eventfunc[VORA_SURFACE_EVENT_COUNT];
    void *eventdata[VORA_SURFACE_EVENT_COUNT];
} vora_surface;

/* Filled by a copy on write for a caller that copies the old contents later. */
typedef struct vora_surface_deep_cow_descriptor {
    vora_shared_mem_ref *src_mem_ref;  /* old memory, one owner reference held for the caller */
    u32 mem_offset;
    u32 data_size;
    vora_shared_mem_ref *dest_mem_ref; /* new memory, one owner reference held for the caller */
} vora_surface_deep_cow_descriptor;

/* A surface without memory, or null. */
VORA_EXPORT vora_surface *_vora_surface_alloc_empty(vora_surface_flags flags, const vora_surface_specifier *format,
                                                    vora_base_ctx_handle base_ctx);
/* A surface in fresh memory of its own (none when its data size is 0), or null. */
VORA_EXPORT vora_surface *_vora_surface_alloc(vora_surface_flags flags, const vora_surface_specifier *format,
                                              u32 mem_offset, vora_base_ctx_handle base_ctx);
/* A surface over existing memory; takes over the caller's owner reference on
 * success only. Null when the memory is too small or misaligned. */
VORA_EXPORT vora_surface *_vora_surface_alloc_ref(vora_surface_flags flags, const vora_surface_specifier *format,
                                                  vora_shared_mem_ref *mem_ref, u32 offset,
                                                  vora_base_ctx_handle base_ctx);
/* A surface like old in fresh memory, with old's contents when copy is true;
 * old's access lock must be held. */
VORA_EXPORT vora_surface *_vora_surface_alloc_surface(vora_surface *old, vora_bool copy);
/* Destroys a surface at once. */
VORA_EXPORT void _vora_surface_free(vora_surface *surf);

VORA_EXPORT void _vora_surface_access_lock(vora_surface *surf);
VORA_EXPORT void _vora_surface_access_unlock(vora_surface *surf);

/* CPU pointer to the pixel array; the access lock must be held. */
VORA_EXPORT void *_vora_surface_map(vora_surface *buffer, u32 flag);
VORA_EXPORT void _vora_surface_unmap(vora_surface *buffer);

/* Copy on write: gives the surface fresh memory and a new resource while the
 * pending jobs keep the old ones. The new resource, or null when out of memory
 * (nothing changed). The access lock must be held. */
VORA_EXPORT vora_ds_resource_handle _vora_surface_clear_dependencies(vora_surface *surf,
                                                                     vora_surface_deep_cow_descriptor *desc);

/* Connects a consumer to the surface's current resource. Another thread's copy
 * on write may replace and free that resource at any time outside the
 * dependency system's mutex: it is read under that mutex and the access lock
 * (in that order, as a copy on write takes them), and connected to before the
 * mutex is given back. Must not be called with the access lock held. */
VORA_EXPORT vora_err_code _vora_surface_ds_connect(vora_ds_consumer_handle consumer, vora_surface *surf,
                                                   vora_ds_connection_type rights);

static inline void _vora_surface_addref(vora_surface *surf)
{
    VORA_DEBUG_ASSERT_POINTER(surf);
    VORA_DEBUG_ASSERT(0 != _vora_sys_atomic_get(&surf->ref_count),
                      ("inconsistent ref count (ref_count=%d)", (int)_vora_sys_atomic_get(&surf->ref_count)));
    _vora_sys_atomic_inc(&surf->ref_count);
}

static inline void _vora_surface_deref(vora_surface *surf)
{
    VORA_DEBUG_ASSERT_POINTER(surf);
    VORA_DEBUG_ASSERT(0 != _vora_sys_atomic_get(&surf->ref_count), ("inconsistent ref count"));
    if (0 == _vora_sys_atomic_dec_and_return(&surf->ref_count)) _vora_surface_free(surf);
}

/* One callback per event; the same one again (or null) may replace it. */
static inline void _vora_surface_set_event_callback(vora_surface *surf, vora_surface_event event,
                                                    vora_surface_eventfunc callback, void *data)
{
    VORA_DEBUG_ASSERT_POINTER(surf);
    VORA_DEBUG_ASSERT((u32)event < (u32)VORA_SURFACE_EVENT_COUNT,
                      ("Event out of range: wanted [0-%d] - found %d", VORA_SURFACE_EVENT_COUNT - 1, (int)event));
    VORA_DEBUG_ASSERT(NULL == callback || NULL == surf->eventfunc[event] || callback == surf->eventfunc[event],
                      ("Event %d already had a callback registered. There can only be one at a time right now",
                       (int)event));
    surf->eventfunc[event] = callback;
    surf->eventdata[event] = data;
}

/* Runs the event's callback, if any, on the calling thread. */
static inline void _vora_surface_trigger_event(vora_surface *surf, void *trigger_data, vora_surface_event event)
{
    VORA_DEBUG_ASSERT_POINTER(surf);
    VORA_DEBUG_ASSERT((u32)event < (u32)VORA_SURFACE_EVENT_COUNT,
                      ("Event out of range: wanted [0-%d] - found %d", VORA_SURFACE_EVENT_COUNT - 1, (int)event));
    if (NULL != surf->eventfunc[event]) surf->eventfunc[event](surf, event, trigger_data, surf->eventdata[event]);
}

VORA_C_END

#endif
