// A worker thread with a first-in, first-out task queue. The base context's
// cleanup worker is one; it runs deferred work off the notification thread.
#ifndef VORA_BASE_WORKER_H
#define VORA_BASE_WORKER_H

#include "base/vora_types.h"

typedef struct vora_base_worker *vora_base_worker_handle;
typedef void (*vora_base_worker_task_proc)(void *param);

/* Starts a worker thread; with idle_policy it runs at idle scheduling priority. Null on failure. */
VORA_API vora_base_worker_handle _vora_base_worker_create(vora_bool idle_policy);
/* Queues a task. VORA_ERR_FUNCTION_FAILED once the worker was told to stop (the task never runs),
 * VORA_ERR_OUT_OF_MEMORY when the task record cannot be allocated. */
VORA_API vora_err_code _vora_base_worker_task_add(vora_base_worker_handle handle, vora_base_worker_task_proc task_proc,
                                                  void *task_param);
/* Stops the worker: every task accepted so far has run when this returns. */
VORA_API void _vora_base_worker_quit(vora_base_worker_handle handle);
/* Stops the worker unless already stopped, then frees it. */
VORA_API void _vora_base_worker_destroy(vora_base_worker_handle handle);

#endif
