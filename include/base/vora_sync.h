// Sync handles: count outstanding work and, once the owner has flushed the
// handle and the last piece of work is over, trigger a wait handle, run a
// callback, release the parent handle and free memory, exactly once.
#ifndef VORA_BASE_SYNC_H
#define VORA_BASE_SYNC_H

#include "base/vora_mem.h"
#include "base/vora_runtime.h"
#include "base/vora_types.h"

typedef struct vora_base_context *vora_base_ctx_handle;
typedef struct vora_sync_struct *vora_sync_handle;
typedef void (*vora_sync_cb)(vora_base_ctx_handle ctx, void *cb_param);

/* A full handle (with a memory free list); null on failure. */
VORA_API vora_sync_handle _vora_base_common_sync_handle_new(vora_base_ctx_handle ctx);
/* A core handle: no memory free list. */
VORA_API vora_sync_handle _vora_base_common_sync_handle_core_new(vora_base_ctx_handle ctx);
VORA_API void _vora_base_common_sync_handle_cb_function_set(vora_sync_handle handle, vora_sync_cb cbfunc, void *cbarg);
VORA_API void _vora_base_common_sync_handle_add_mem_to_free_list(vora_sync_handle handle, vora_mem_handle mem);
/* Made on the first call; null for a null handle or a failed creation. Not after the flush. */
VORA_API vora_base_wait_handle _vora_base_common_sync_handle_get_wait_handle(vora_sync_handle handle);
/* No more work will be added; completes at once when nothing is outstanding. */
VORA_API void _vora_base_common_sync_handle_flush(vora_sync_handle handle);
VORA_API void _vora_base_common_sync_handle_register_reference(vora_sync_handle handle);
VORA_API void _vora_base_common_sync_handle_release_reference(vora_sync_handle handle);
/* sync_object_handle becomes the parent of monitored_handle and holds one reference for it. */
VORA_API void _vora_base_common_sync_handle_add_to_sync_handle(vora_sync_handle sync_object_handle,
                                                              vora_sync_handle monitored_handle);

VORA_C_BEGIN

static inline vora_sync_handle _vora_sync_handle_new(vora_base_ctx_handle ctx)
{
    return _vora_base_common_sync_handle_new(ctx);
}

static inline void _vora_sync_handle_cb_function_set(vora_sync_handle handle, vora_sync_cb cbfunc, void *cbarg)
{
    _vora_base_common_sync_handle_cb_function_set(handle, cbfunc, cbarg);
}

static inline void _vora_sync_handle_add_to_sync_handle(vora_sync_handle sync_object, vora_sync_handle monitored)
{
    _vora_base_common_sync_handle_add_to_sync_handle(sync_object, monitored);
}

static inline void _vora_sync_handle_flush(vora_sync_handle handle) { _vora_base_common_sync_handle_flush(handle); }

/* Blocks until the handle is triggered and drops the waiter's reference. */
static inline void _vora_wait_on_handle(vora_base_wait_handle handle) { _vora_base_arch_sys_wait_handle_wait(handle); }

VORA_C_END

#endif
