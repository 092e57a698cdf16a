// Memory references: a reference count in front of a GPU memory block, so
// that the last holder frees it. The shared kind counts owners and, apart,
// the owners that use the memory for GPU work in flight; the plain kind has
// a single count.
#ifndef VORA_BASE_MEM_REF_H
#define VORA_BASE_MEM_REF_H

#include <stddef.h>

#include "base/vora_debug.h"
#include "base/vora_mem.h"
#include "base/vora_runtime.h"

VORA_C_BEGIN

/* ------------------------------------------------ plain memory reference */

typedef struct vora_mem_ref {
    vora_atomic_int ref_count; /* 1 at creation; the block is freed at 0 */
    vora_mem_handle vora_memory;
} vora_mem_ref;

/* A reference without memory holding one count; null when out of memory. */
VORA_EXPORT vora_mem_ref *_vora_mem_ref_alloc(void);

/* A new block wrapped in a new reference holding one count; null when either
 * cannot be allocated, and then nothing stays allocated. */
VORA_EXPORT vora_mem_ref *_vora_mem_ref_alloc_mem(vora_base_ctx_handle base_ctx, size_t size, u32 pow2_alignment,
                                                  u32 vora_access);

/* Drops one count; the last one frees the block and the reference. */
VORA_EXPORT void _vora_mem_ref_deref(vora_mem_ref *mem);

/* ----------------------------------------------- shared memory reference */

typedef struct vora_shared_mem_ref {
    vora_mem_handle vora_memory; /* null until a block is attached */
    vora_atomic_int owners;      /* 1 at creation; the block is freed at 0 */
    vora_atomic_int usage;       /* owners using the memory for work in flight; never above owners */
} vora_shared_mem_ref;

/* A reference without memory: owners 1, usage 0; null when out of memory. */
VORA_EXPORT vora_shared_mem_ref *_vora_shared_mem_ref_alloc(void);
/* A reference holding an existing block; null when out of memory, and the
 * block is then left to the caller. */
VORA_EXPORT vora_shared_mem_ref *_vora_shared_mem_ref_alloc_existing_mem(vora_mem_handle mem);
/* A new block and a reference holding it; null when either fails. */
VORA_EXPORT vora_shared_mem_ref *_vora_shared_mem_ref_alloc_mem(vora_base_ctx_handle base_ctx, size_t size,
                                                                u32 pow2_alignment, u32 vora_access);
/* Drops a usage and its owner count. Has the shape of a frame callback. */
VORA_EXPORT void _vora_shared_mem_ref_usage_deref(vora_shared_mem_ref *mem_ref);
/* Drops an owner; the last one frees the block and the reference. */
VORA_EXPORT void _vora_shared_mem_ref_owner_deref(vora_shared_mem_ref *mem_ref);

static inline void _vora_shared_mem_ref_owner_addref(vora_shared_mem_ref *mem_ref)
{
    VORA_DEBUG_ASSERT_POINTER(mem_ref);
    VORA_DEBUG_ASSERT(0 != _vora_sys_atomic_get(&mem_ref->owners),
                      ("trying to addref an unreferenced _vora_shared_mem_ref"));
    _vora_sys_atomic_inc(&mem_ref->owners);
}

/* A usage is also an owner: both counts rise. */
static inline void _vora_shared_mem_ref_usage_addref(vora_shared_mem_ref *mem_ref)
{
    VORA_DEBUG_ASSERT_POINTER(mem_ref);
    VORA_DEBUG_ASSERT(0 != _vora_sys_atomic_get(&mem_ref->owners),
                      ("trying to addref an unreferenced _vora_shared_mem_ref"));
    _vora_sys_atomic_inc(&mem_ref->owners);
    _vora_sys_atomic_inc(&mem_ref->usage);
}

static inline int _vora_shared_mem_ref_get_usage_ref_count(vora_shared_mem_ref *mem_ref)
{
    return (int)_vora_sys_atomic_get(&mem_ref->usage);
}

VORA_C_END

#endif
