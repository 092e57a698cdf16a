// The process-wide base context record: the one context that every GPU
// memory block, job, surface, frame builder and image belongs to.
#ifndef VORA_BASE_COMMON_CONTEXT_H
#define VORA_BASE_COMMON_CONTEXT_H

#include "base/vora_base_context.h"
#include "base/vora_runtime.h"

/* Value of vora_base_context.magic while the context is usable. */
#define VORA_BASE_CONTEXT_MAGIC 0xAFBA5544u

/* Opaque handles of the records the context holds. Repeating one of these
 * typedefs identically in another header is allowed. */
typedef struct vora_base_context *vora_base_ctx_handle;
typedef struct vora_sync_struct *vora_sync_handle;
typedef struct vora_base_worker *vora_base_worker_handle;
typedef struct vora_ds_manager vora_ds_manager;

typedef struct vora_base_context {
    u32 magic;                                /* VORA_BASE_CONTEXT_MAGIC; 0 once destroyed */
    u32 number_of_owners;                     /* successful creations minus destructions */
    vora_sync_handle sync;                    /* global sync handle; each job holds a reference */
    vora_base_wait_handle wait_handle;        /* triggered when sync completes at destruction */
    vora_ds_manager *dependency_system_context; /* null until the dependency system opens */
    vora_base_worker_handle cleanup_thread;   /* null until the cleanup worker starts */
} vora_base_context;

VORA_C_BEGIN

/* The dependency system's slot: its manager while it is open, else null. */
vora_ds_manager *_vora_base_common_context_get_dependency_system_context(vora_base_ctx_handle ctx);
void _vora_base_common_context_set_dependency_system_context(vora_base_ctx_handle ctx, vora_ds_manager *manager);

/* Opens memory, PP, GP, the dependency system and the cleanup worker; closes
 * what it opened and fails with VORA_ERR_FUNCTION_FAILED if any step fails. */
vora_err_code _vora_base_common_context_open_subsystems(vora_base_ctx_handle ctx);

/* The cleanup worker of the context. */
vora_err_code _vora_base_common_context_cleanup_thread_start(vora_base_ctx_handle ctx);
void _vora_base_common_context_cleanup_thread_destroy(vora_base_ctx_handle ctx);

VORA_C_END

#endif
