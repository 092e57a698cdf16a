// The base context's life cycle: creation on first use with the opening of
// every subsystem, owner counting, job references, process-wide ids and the
// last owner's destruction, which waits for every job before closing.
#include "base/common/base_common_context.h"

#include "base/vora_debug.h"
#include "base/vora_dependency_system.h"
#include "base/vora_gp_job.h"
#include "base/vora_mem.h"
#include "base/vora_pp_job.h"
#include "base/vora_runtime.h"
#include "base/vora_sync.h"
#include "base/vora_worker.h"

namespace {

// Keeps a single base context for the process and counts its owners. The first creation builds the
// record, its sync handle and wait handle, and then opens the subsystems; later creations only add
// an owner. Jobs hold references on the sync handle, so the last destruction can flush it and
// block until they are gone before closing anything. Creation and destruction run entirely under
// one static mutex, so other creators never receive a half-built context.
vora_base_ctx_handle vora_global_ctx = NULL;
vora_atomic_int frame_id_counter;
vora_atomic_int frame_builder_id_counter;

// Reference calls need a live context: magic is set only after both handles exist, and sync
// becomes null once the final wait is over.
void check_context(vora_base_ctx_handle ctx, const char *function)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Invalid handlectx_handle"));
    VORA_DEBUG_ASSERT(VORA_BASE_CONTEXT_MAGIC == ctx->magic,
                      ("Base context damaged or invalid in call to %s", function));
    VORA_DEBUG_ASSERT(NULL != ctx->sync, ("Invalid handlectx->sync"));
}

/* Flushes the global sync handle and waits until every job reference is gone. */
void wait_for_jobs(vora_base_ctx_handle ctx)
{
    // The flush comes first, as the wait handle can trigger only after the context has given up
    // its own hold on the sync handle. Both fields are cleared afterwards because neither handle
    // may be used again.
    _vora_base_common_sync_handle_flush(ctx->sync);
    _vora_base_arch_sys_wait_handle_wait(ctx->wait_handle);
    ctx->sync = NULL;
    ctx->wait_handle = NULL;
}

// Callers must hold the base mutex, since this clears the global pointer that creation and
// destruction test. It closes no subsystem and waits for no job; that has to be done before.
void free_context(vora_base_ctx_handle ctx)
{
    ctx->magic = 0;
    _vora_sys_free(ctx);
    vora_global_ctx = NULL;
}

} // namespace

VORA_C_BEGIN

vora_err_code _vora_base_common_context_open_subsystems(vora_base_ctx_handle ctx)
{
    // The counters restart whenever the subsystems open, so ids are unique only within one
    // lifetime of the context.
    _vora_sys_atomic_set(&frame_id_counter, 0);
    _vora_sys_atomic_set(&frame_builder_id_counter, 1);

    if (VORA_ERR_NO_ERROR != _vora_base_common_mem_open(ctx)) return VORA_ERR_FUNCTION_FAILED;
    // A failing step jumps to the label that closes the step before it and falls through the rest:
    // if GP fails to open, PP is closed and then memory. A new subsystem needs its own label in
    // the matching reverse position.
    if (VORA_ERR_NO_ERROR != _vora_base_common_pp_open(ctx)) goto close_mem;
    if (VORA_ERR_NO_ERROR != _vora_base_common_gp_open(ctx)) goto close_pp;
    if (VORA_ERR_NO_ERROR != vora_common_dependency_system_open(ctx)) goto close_gp;
    if (VORA_ERR_NO_ERROR != _vora_base_common_context_cleanup_thread_start(ctx)) goto close_ds;
    return VORA_ERR_NO_ERROR;

close_ds:
    vora_common_dependency_system_close(ctx);
close_gp:
    _vora_base_common_gp_close(ctx);
close_pp:
    _vora_base_common_pp_close(ctx);
close_mem:
    _vora_base_common_mem_close(ctx);
    return VORA_ERR_FUNCTION_FAILED;
}

vora_base_ctx_handle _vora_base_common_context_create(void)
{
    vora_mutex_handle mutex = _vora_sys_mutex_static(VORA_STATIC_MUTEX_BASE);
    _vora_sys_mutex_lock(mutex);

    // An existing context is shared as it is: configuration strings are not loaded again and no
    // subsystem is reopened. Each such call must be matched by one destruction.
    if (NULL != vora_global_ctx) {
        vora_global_ctx->number_of_owners++;
        _vora_sys_mutex_unlock(mutex);
        return vora_global_ctx;
    }

    _vora_sys_load_config_strings();

    // Zeroed memory matters here, because the cleanup worker and the dependency system's slot
    // count as absent while they are null.
    vora_base_ctx_handle ctx = (vora_base_ctx_handle)_vora_sys_calloc(1, sizeof(vora_base_context));
    if (NULL == ctx) {
        _vora_sys_mutex_unlock(mutex);
        return NULL;
    }
    vora_global_ctx = ctx;

    ctx->sync = _vora_base_common_sync_handle_core_new(ctx);
    if (NULL == ctx->sync) {
        free_context(ctx);
        _vora_sys_mutex_unlock(mutex);
        return NULL;
    }

    ctx->wait_handle = _vora_base_common_sync_handle_get_wait_handle(ctx->sync);
    if (NULL == ctx->wait_handle) {
        // Without a wait handle there is nothing to wait on, and no subsystem has been opened yet,
        // so flushing the sync handle is enough.
        _vora_base_common_sync_handle_flush(ctx->sync);
        free_context(ctx);
        _vora_sys_mutex_unlock(mutex);
        return NULL;
    }

    // Magic is set before the subsystems open, so a reference taken while they are opening passes
    // check_context.
    ctx->magic = VORA_BASE_CONTEXT_MAGIC;

    if (VORA_ERR_NO_ERROR != _vora_base_common_context_open_subsystems(ctx)) {
        wait_for_jobs(ctx);
        free_context(ctx);
        _vora_sys_mutex_unlock(mutex);
        return NULL;
    }

    ctx->number_of_owners = 1;
    _vora_sys_mutex_unlock(mutex);
    return ctx;
}

void _vora_base_common_context_destroy(vora_base_ctx_handle ctx)
{
    vora_mutex_handle mutex = _vora_sys_mutex_static(VORA_STATIC_MUTEX_BASE);
    /* Checked under the mutex: a concurrent last destruction may be freeing the record. */
    _vora_sys_mutex_lock(mutex);
    // Once the context is gone, a further destruction returns here without looking at the ctx
    // argument.
    if (NULL == vora_global_ctx) {
        _vora_sys_mutex_unlock(mutex);
        return;
    }
    VORA_DEBUG_ASSERT(ctx == vora_global_ctx, ("Invalid in call to _vora_base_common_context_destroy."));
    VORA_DEBUG_ASSERT(VORA_BASE_CONTEXT_MAGIC == ctx->magic, ("Base context damaged."));
    VORA_DEBUG_ASSERT(0 != ctx->number_of_owners, ("Illegal number_of_owners."));

    ctx->number_of_owners--;
    if (0 != ctx->number_of_owners) {
        _vora_sys_mutex_unlock(mutex);
        return;
    }

    // The worker is told to quit before the wait but destroyed after it, so cleanup_thread stays
    // set while the last jobs finish. The mutex is held throughout; nothing that those jobs need
    // in order to finish may create or destroy a context from another thread.
    _vora_base_common_context_cleanup_thread_stop(ctx);
    wait_for_jobs(ctx);
    _vora_base_common_context_cleanup_thread_destroy(ctx);

    // Closing runs in the reverse of the opening order, and only after all job references are
    // gone.
    vora_common_dependency_system_close(ctx);
    _vora_base_common_gp_close(ctx);
    _vora_base_common_pp_close(ctx);
    _vora_base_common_mem_close(ctx);

    free_context(ctx);
    _vora_sys_mutex_unlock(mutex);
}

void _vora_base_common_context_reference_add(vora_base_ctx_handle ctx)
{
    check_context(ctx, "_vora_base_common_context_reference_add");
    _vora_base_common_sync_handle_register_reference(ctx->sync);
}

void _vora_base_common_context_reference_remove(vora_base_ctx_handle ctx)
{
    check_context(ctx, "_vora_base_common_context_reference_remove");
    _vora_base_common_sync_handle_release_reference(ctx->sync);
}

vora_base_frame_id _vora_base_common_frame_id_get_new(vora_base_ctx_handle ctx)
{
    (void)ctx;
    return _vora_sys_atomic_inc_and_return(&frame_id_counter);
}

vora_base_frame_builder_id _vora_base_common_frame_builder_id_get_new(vora_base_ctx_handle ctx)
{
    (void)ctx;
    return _vora_sys_atomic_inc_and_return(&frame_builder_id_counter);
}

vora_err_code _vora_base_common_context_cleanup_thread_start(vora_base_ctx_handle ctx)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Invalid handlectx_handle"));
    ctx->cleanup_thread = _vora_base_worker_create(VORA_TRUE);
    return NULL == ctx->cleanup_thread ? VORA_ERR_FUNCTION_FAILED : VORA_ERR_NO_ERROR;
}

void _vora_base_common_context_cleanup_thread_stop(vora_base_ctx_handle ctx)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Invalid handlectx_handle"));
    // This only asks the worker to quit. The handle stays in the context until the destroy
    // function clears it.
    if (NULL != ctx->cleanup_thread) _vora_base_worker_quit(ctx->cleanup_thread);
}

void _vora_base_common_context_cleanup_thread_destroy(vora_base_ctx_handle ctx)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Invalid handlectx_handle"));
    if (NULL == ctx->cleanup_thread) return;
    _vora_base_worker_destroy(ctx->cleanup_thread);
    ctx->cleanup_thread = NULL;
}

vora_err_code _vora_base_common_context_cleanup_thread_enqueue(vora_base_ctx_handle ctx,
                                                               vora_base_worker_task_proc task_proc, void *task_param)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Invalid handlectx_handle"));
    // The task goes to the worker stored in the context, so this is meant for the time between the
    // worker's start and its destruction. The worker's own result is returned unchanged.
    return _vora_base_worker_task_add(ctx->cleanup_thread, task_proc, task_param);
}

VORA_C_END
