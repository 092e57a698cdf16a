// Sync handles: a count of outstanding work under a lock, a flush by the
// owner, and a completion that runs exactly once on whichever thread makes
// the last move.
#include "base/vora_debug.h"
#include "base/vora_mem.h"
#include "base/vora_runtime.h"
#include "base/vora_sync.h"

// Counts outstanding work on a handle and runs one completion when the owner has flushed it and
// the count is zero. The owner sets the callback, the wait handle and the memory to free before
// the flush, and each piece of work takes a reference and gives it back when done. Flush and
// release test the same condition under completionlock, so whichever makes it true runs the
// completion, which frees the handle. After a flush, only a caller that still holds a reference
// may touch the handle.
struct vora_sync_struct {
    vora_mutex_handle completionlock; /* guards the fields below */
    // One for each registered piece of work, plus one for each monitored handle that has not
    // completed yet.
    u32 references;
    vora_bool started;
    // Owned by the handle once added; only full handles free it, at completion.
    vora_mem_handle cleanuplist;
    // Created on first request, so it stays null when nobody waits.
    vora_base_wait_handle waithandle;
    vora_sync_cb callback;
    void *callback_arg;
    vora_base_ctx_handle ctx;
    // Set when the handle holds no reference on ctx; completion then neither frees the list nor
    // closes the context.
    vora_bool core_only;
    vora_sync_handle parent_sync_object;
};

namespace {

/* Entered with the lock held, started set and no reference outstanding. The
 * record is gone before anything else runs, so the callback and the waiter
 * see only the context and the argument. */
void _vora_sync_handle_run_completion(vora_sync_handle handle)
{
    VORA_DEBUG_ASSERT(handle->started, ("Sync handle completion called on non-started sync object"));
    VORA_DEBUG_ASSERT(0 == handle->references, ("Sync handle completion called while jobs are still running"));

    // Everything needed later is copied out first, because the record is cleared and freed before
    // any of it is used.
    vora_base_ctx_handle ctx = handle->ctx;
    vora_mem_handle cleanuplist = handle->cleanuplist;
    vora_base_wait_handle waithandle = handle->waithandle;
    vora_sync_cb callback = handle->callback;
    void *callback_arg = handle->callback_arg;
    vora_sync_handle parent = handle->parent_sync_object;
    vora_bool core_only = handle->core_only;

    vora_mutex_handle lock = handle->completionlock;
    _vora_sys_mutex_unlock(lock);
    _vora_sys_mutex_destroy(lock);
    _vora_sys_memset(handle, 0, sizeof(*handle));
    _vora_sys_free(handle);

    // The waiter is triggered before the callback runs, so waking up does not prove that the
    // callback has finished.
    if (NULL != waithandle) _vora_base_arch_sys_wait_handle_trigger(waithandle);
    if (NULL != callback) callback(ctx, callback_arg);
    // This may drop the parent's last reference and run its completion on this thread, and so on
    // up the chain. This handle's own lock is already gone by then.
    if (NULL != parent) _vora_base_common_sync_handle_release_reference(parent);
    if (!core_only) {
        if (NULL != cleanuplist) _vora_mem_list_free(cleanuplist);
        // Closed last, so the reference taken in _vora_base_common_sync_handle_new covers the
        // callback and the freeing of the list.
        _vora_mem_close(ctx);
    }
}

} // namespace

VORA_C_BEGIN

vora_sync_handle _vora_base_common_sync_handle_core_new(vora_base_ctx_handle ctx)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Invalid handlectx"));
    vora_sync_handle handle = (vora_sync_handle)_vora_sys_calloc(1, sizeof(vora_sync_struct));
    if (NULL == handle) return NULL;
    handle->completionlock = _vora_sys_mutex_create();
    if (NULL == handle->completionlock) {
        _vora_sys_free(handle);
        return NULL;
    }
    handle->core_only = VORA_TRUE;
    handle->ctx = ctx;
    return handle;
}

vora_sync_handle _vora_base_common_sync_handle_new(vora_base_ctx_handle ctx)
{
    // This context reference belongs to the handle: completion closes it, or the failure path
    // below does.
    if (VORA_ERR_NO_ERROR != _vora_mem_open(ctx)) return NULL;
    vora_sync_handle handle = _vora_base_common_sync_handle_core_new(ctx);
    if (NULL == handle) {
        _vora_mem_close(ctx);
        return NULL;
    }
    // Overrides the value set by the core constructor, so that completion frees the list and
    // closes the context.
    handle->core_only = VORA_FALSE;
    return handle;
}

void _vora_base_common_sync_handle_cb_function_set(vora_sync_handle handle, vora_sync_cb cbfunc, void *cbarg)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer sync"));
    VORA_DEBUG_ASSERT(!handle->started, ("Setting callback after sync handle start is not supported"));
    handle->callback = cbfunc;
    handle->callback_arg = cbarg;
}

void _vora_base_common_sync_handle_add_mem_to_free_list(vora_sync_handle handle, vora_mem_handle mem)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer sync"));
    VORA_DEBUG_ASSERT(!handle->started,
                      ("Adding memory to sync handle auto-free list after calling start is not supported"));
    VORA_DEBUG_ASSERT(!handle->core_only,
                      ("Memory free list not supported on the core sync handles, use the full version instead"));
    VORA_DEBUG_ASSERT(NULL != mem, ("Null pointer mem"));
    // The first memory handle becomes the head and stays there; later ones are linked in behind
    // it.
    if (NULL == handle->cleanuplist) {
        handle->cleanuplist = mem;
    } else {
        _vora_mem_list_insert_after(handle->cleanuplist, mem);
    }
}

// Returns the same wait handle on repeated calls, or null if the sync handle is null or creation
// failed. Fetch it before the flush, since completion frees the record that holds it. Completion
// triggers the wait handle but does not destroy it.
vora_base_wait_handle _vora_base_common_sync_handle_get_wait_handle(vora_sync_handle handle)
{
    if (NULL == handle) return NULL;
    VORA_DEBUG_ASSERT(!handle->started, ("Get wait handle called on started sync object 0x%X",
                                         (unsigned)(uintptr_t)handle));
    if (NULL == handle->waithandle) handle->waithandle = _vora_base_arch_sys_wait_handle_create();
    return handle->waithandle;
}

void _vora_base_common_sync_handle_flush(vora_sync_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer sync"));
    _vora_sys_mutex_lock(handle->completionlock);
    VORA_DEBUG_ASSERT(!handle->started, ("Multiple starts of a sync handle detected"));
    handle->started = VORA_TRUE;
    // With nothing outstanding, the completion and its callback run on the calling thread before
    // flush returns. The completion also gives up the lock, so only the other branch unlocks.
    if (0 == handle->references) {
        _vora_sync_handle_run_completion(handle);
    } else {
        _vora_sys_mutex_unlock(handle->completionlock);
    }
}

// Take the reference before starting the work that will release it. Registering after the flush
// still works while another reference is outstanding: a started handle goes from 1 to 2, but one
// at 0 is already completing.
void _vora_base_common_sync_handle_register_reference(vora_sync_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer sync"));
    /* Checked under the lock: a concurrent release may be completing the handle. */
    _vora_sys_mutex_lock(handle->completionlock);
    VORA_DEBUG_ASSERT(!(handle->started && 0 == handle->references),
                      ("Registering a reference after sync handle start is not supported"));
    handle->references++;
    _vora_sys_mutex_unlock(handle->completionlock);
}

void _vora_base_common_sync_handle_release_reference(vora_sync_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer sync"));
    _vora_sys_mutex_lock(handle->completionlock);
    VORA_DEBUG_ASSERT(0 != handle->references,
                      ("Illegal ref.count of sync_handle=%p ref.count: %d", (void *)handle, (int)handle->references));
    handle->references--;
    // Zero alone is not enough. If one job registers and releases before the flush, the count goes
    // 1, 0 and nothing runs; the flush then finds 0 and completes the handle.
    if (0 == handle->references && handle->started) {
        _vora_sync_handle_run_completion(handle);
    } else {
        _vora_sys_mutex_unlock(handle->completionlock);
    }
}

// Makes the parent wait for the monitored handle. With two monitored handles and no other work,
// the parent has 2 references; after its flush, the second handle to complete brings it to 0 and
// runs its completion.
void _vora_base_common_sync_handle_add_to_sync_handle(vora_sync_handle sync_object_handle,
                                                     vora_sync_handle monitored_handle)
{
    VORA_DEBUG_ASSERT(NULL != sync_object_handle, ("Invalid handlesync_object_handle"));
    VORA_DEBUG_ASSERT(NULL != monitored_handle, ("Invalid handlemonitored_handle"));
    VORA_DEBUG_ASSERT(NULL == monitored_handle->parent_sync_object,
                      ("The sync object is already monitored by another sync object. Can only be monitored by a "
                       "single sync object"));
    VORA_DEBUG_ASSERT(!sync_object_handle->started,
                      ("Registering a new dependency for a sync object after having called start is not supported"));
    VORA_DEBUG_ASSERT(!monitored_handle->started,
                      ("Registering a new dependency for a sync object after having called start is not supported"));
    // The monitored handle must not be flushed yet, so it cannot complete between this line and
    // the next and release a reference the parent has not counted.
    monitored_handle->parent_sync_object = sync_object_handle;
    _vora_base_common_sync_handle_register_reference(sync_object_handle);
}

VORA_C_END
