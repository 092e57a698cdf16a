// A worker thread with a first-in, first-out task queue. The message lock is
// an any-thread lock used as a binary semaphore: released means new work or a
// stop request is waiting.
#include "base/os/linux/vora_osu.h"
#include "base/vora_debug.h"
#include "base/vora_profiling.h"
#include "base/vora_runtime.h"
#include "base/vora_worker.h"

namespace {

// Runs queued callbacks one after another on a single thread. Adding a task links it in under the
// mutex and signals the message lock; the thread wakes, takes the whole list at once and runs it
// without the mutex. Several signals may merge into one wake, which loses nothing because each
// wake empties the queue. A stop request lets tasks already queued run, refuses later ones and
// waits for the thread to end.
struct vora_base_worker_task {
    vora_base_worker_task_proc task_proc;
    void *task_param;
    vora_base_worker_task *next_task;
};

} // namespace

struct vora_base_worker {
    vora_mutex_handle mutex; /* guards the queue and the stop flag */
    // Null once the thread has been waited for, which is how destroy knows that quit already ran.
    _vora_osu_thread_t *worker_thread;
    vora_bool processing_loop_done;
    // Both queue pointers are null when the queue is empty.
    vora_base_worker_task *first_task;
    vora_base_worker_task *last_task;
    vora_lock_handle message_lock;
    vora_bool idle_policy;
};

namespace {

void record_event(u32 event_id) { _vora_base_profiling_add_event(event_id, 0, 0, 0, 0, 0); }

/* Leaves the message lock released whatever its state was. Called with the
 * worker's mutex held, so two signallers never both release it. */
void signal_locked(vora_base_worker *worker)
{
    (void)_vora_sys_lock_try_lock(worker->message_lock);
    // If the thread has already consumed the last signal, the try fails and this unlock wakes it.
    // If a signal is still pending, the try takes the lock and this puts it back.
    _vora_sys_lock_unlock(worker->message_lock);
}

void signal(vora_base_worker *worker)
{
    _vora_sys_mutex_lock(worker->mutex);
    signal_locked(worker);
    _vora_sys_mutex_unlock(worker->mutex);
}

void *worker_thread_proc(void *param)
{
    vora_base_worker *worker = static_cast<vora_base_worker *>(param);
    record_event(VORA_PROFILING_EVENT_CLEANUP_THREAD_START);
    if (worker->idle_policy) (void)_vora_osu_thread_set_idle_scheduling_policy();

    vora_bool done = VORA_FALSE;
    while (!done) {
        record_event(VORA_PROFILING_EVENT_SUSPEND);
        // Getting the lock also consumes the signal, so the next pass blocks until there is a new
        // one.
        _vora_sys_lock_lock(worker->message_lock);
        record_event(VORA_PROFILING_EVENT_RESUME);

        _vora_sys_mutex_lock(worker->mutex);
        // Read in the same locked section as the list. Otherwise a task added after the list was
        // taken, followed by a stop, could be left behind when the loop ends.
        done = worker->processing_loop_done;
        vora_base_worker_task *task = worker->first_task;
        worker->first_task = NULL;
        worker->last_task = NULL;
        _vora_sys_mutex_unlock(worker->mutex);

        // The mutex is free here, so a task may add further tasks; they go into a new list for the
        // next pass.
        while (NULL != task) {
            vora_base_worker_task *next = task->next_task;
            task->task_proc(task->task_param);
            _vora_sys_free(task);
            task = next;
        }
    }
    record_event(VORA_PROFILING_EVENT_CLEANUP_THREAD_STOP);
    return NULL;
}

/* Tells the thread to stop, waits for it and leaves the message lock released. */
void stop_worker(vora_base_worker *worker)
{
    _vora_sys_mutex_lock(worker->mutex);
    worker->processing_loop_done = VORA_TRUE;
    signal_locked(worker);
    _vora_sys_mutex_unlock(worker->mutex);

    // Waits until the queued tasks have run, so a stop must come from another thread than the
    // worker's own.
    if (NULL != worker->worker_thread) {
        (void)_vora_osu_wait_for_thread(worker->worker_thread, NULL);
        worker->worker_thread = NULL;
    }
    // The thread's last wake left the message lock taken; this releases it before it can be
    // destroyed.
    signal(worker);
}

} // namespace

VORA_C_BEGIN

vora_base_worker_handle _vora_base_worker_create(vora_bool idle_policy)
{
    vora_base_worker *worker = (vora_base_worker *)_vora_sys_calloc(1, sizeof(vora_base_worker));
    if (NULL == worker) return NULL;
    worker->idle_policy = idle_policy;

    worker->mutex = _vora_sys_mutex_create();
    if (NULL == worker->mutex) goto free_worker;
    worker->message_lock = _vora_sys_lock_create();
    if (NULL == worker->message_lock) goto free_mutex;
    // Taken before the thread exists, so that its first wait blocks until something is signalled.
    _vora_sys_lock_lock(worker->message_lock);

    // Started last, because the thread uses the mutex, the message lock and the policy flag right
    // away.
    if (_VORA_OSU_ERR_OK != _vora_osu_create_thread(&worker->worker_thread, worker_thread_proc, worker)) {
        goto free_lock;
    }
    return worker;

// The labels fall through and undo the steps in reverse order.
free_lock:
    _vora_sys_lock_unlock(worker->message_lock);
    _vora_sys_lock_destroy(worker->message_lock);
free_mutex:
    _vora_sys_mutex_destroy(worker->mutex);
free_worker:
    _vora_sys_free(worker);
    return NULL;
}

// On either error the task never runs, so the caller still has to deal with task_param.
vora_err_code _vora_base_worker_task_add(vora_base_worker_handle handle, vora_base_worker_task_proc task_proc,
                                         void *task_param)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer worker"));
    vora_base_worker_task *task = (vora_base_worker_task *)_vora_sys_malloc(sizeof(vora_base_worker_task));
    if (NULL == task) return VORA_ERR_OUT_OF_MEMORY;
    task->task_proc = task_proc;
    task->task_param = task_param;
    task->next_task = NULL;

    _vora_sys_mutex_lock(handle->mutex);
    if (handle->processing_loop_done) {
        _vora_sys_mutex_unlock(handle->mutex);
        _vora_sys_free(task);
        return VORA_ERR_FUNCTION_FAILED;
    }
    // Adding A and then B leaves first_task at A, A linked to B, and last_task at B.
    if (NULL == handle->last_task) {
        handle->first_task = task;
    } else {
        handle->last_task->next_task = task;
    }
    handle->last_task = task;
    signal_locked(handle);
    _vora_sys_mutex_unlock(handle->mutex);
    return VORA_ERR_NO_ERROR;
}

// The record survives this call: further adds fail, and destroy is still needed to free it.
void _vora_base_worker_quit(vora_base_worker_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer worker"));
    stop_worker(handle);
}

void _vora_base_worker_destroy(vora_base_worker_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer worker"));
    // Skipped after a quit, which has already stopped the thread and released the message lock.
    if (NULL != handle->worker_thread) stop_worker(handle);
    _vora_sys_mutex_destroy(handle->mutex);
    _vora_sys_lock_destroy(handle->message_lock);
    _vora_sys_free(handle);
}

VORA_C_END
