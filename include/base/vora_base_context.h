// The process-wide base context: created on first use, shared by every owner,
// destroyed by the last owner once every job holding it has finished.
#ifndef VORA_BASE_CONTEXT_H
#define VORA_BASE_CONTEXT_H

#include "base/vora_job_types.h"
#include "base/vora_types.h"
#include "base/vora_worker.h"

typedef struct vora_base_context *vora_base_ctx_handle;

/* The context, or null when it cannot be created. Later calls add an owner. */
VORA_API vora_base_ctx_handle _vora_base_common_context_create(void);
/* Drops one owner; the last one waits for every job and closes the driver. */
VORA_API void _vora_base_common_context_destroy(vora_base_ctx_handle ctx);

/* One reference per job keeps the context's destruction waiting. */
VORA_API void _vora_base_common_context_reference_add(vora_base_ctx_handle ctx);
VORA_API void _vora_base_common_context_reference_remove(vora_base_ctx_handle ctx);

/* Process-wide ids: frame ids start at 1, frame-builder ids at 2 after each creation. */
VORA_API vora_base_frame_id _vora_base_common_frame_id_get_new(vora_base_ctx_handle ctx);
VORA_API vora_base_frame_builder_id _vora_base_common_frame_builder_id_get_new(vora_base_ctx_handle ctx);

/* Queues a task on the context's cleanup worker; refused once the worker was stopped. */
VORA_API vora_err_code _vora_base_common_context_cleanup_thread_enqueue(vora_base_ctx_handle ctx,
                                                                        vora_base_worker_task_proc task_proc,
                                                                        void *task_param);

VORA_C_BEGIN

/* Stops the context's cleanup worker after it ran the tasks still queued; later tasks are refused.
 * EGL stops it when the library is unloaded. */
void _vora_base_common_context_cleanup_thread_stop(vora_base_ctx_handle ctx);

static inline vora_base_ctx_handle _vora_base_context_create(void) { return _vora_base_common_context_create(); }

static inline void _vora_base_context_destroy(vora_base_ctx_handle ctx) { _vora_base_common_context_destroy(ctx); }

static inline vora_base_frame_id _vora_base_frame_id_get_new(vora_base_ctx_handle ctx)
{
    return _vora_base_common_frame_id_get_new(ctx);
}

static inline vora_base_frame_builder_id _vora_base_frame_builder_id_get_new(vora_base_ctx_handle ctx)
{
    return _vora_base_common_frame_builder_id_get_new(ctx);
}

static inline vora_err_code _vora_base_cleanup_thread_enqueue(vora_base_ctx_handle ctx,
                                                              vora_base_worker_task_proc task_proc, void *task_param)
{
    return _vora_base_common_context_cleanup_thread_enqueue(ctx, task_proc, task_param);
}

VORA_C_END

#endif
