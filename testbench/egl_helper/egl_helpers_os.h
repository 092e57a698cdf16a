// Services shared by the Linux platform layers of the native window helpers.
#ifndef EGL_HELPERS_OS_H
#define EGL_HELPERS_OS_H

#include <pthread.h>

#include "egl_helper.h"

namespace egl_helper_os {

/* Prints '"name" is NULL' and ends the process when `p` is null. */
void require(const void *p, const char *name);

/* 32-bit handles for threads: a slot per running or unjoined thread (0 is never a handle). */
u32 thread_handle_new(void);
pthread_t *thread_handle_slot(u32 handle);
void thread_handle_free(u32 handle);

/* Thread start and join; the wrapper comes from the suite's fixture pool when a suite is given,
 * else from malloc, and is then freed when the thread function returns. */
u32 start_thread(suite *test_suite, egl_helper_threadproc *threadproc, void *start_param);
u32 join_thread(u32 thread_handle);

/* Mutexes and barriers over the given allocator. */
u32 *mutex_create(void *(*alloc)(size_t), void (*release)(void *));
void mutex_destroy(u32 *mutex, void (*release)(void *));
u32 *barrier_init(u32 number_of_threads, void *(*alloc)(size_t), void (*release)(void *));
void barrier_destroy(u32 *barrier, void (*release)(void *));

} // namespace egl_helper_os

#endif
