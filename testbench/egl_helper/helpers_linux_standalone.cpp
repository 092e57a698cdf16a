// The stand-alone Linux platform layer: processes, threads, locks, barriers and message queues for
// programs that run without a window system. It has no native displays, windows or pixmaps.
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include "egl_helpers_os.h"

namespace {

// Maps the helper interface onto plain Linux services: fork for processes, System V queues for
// messages, and egl_helper_os for threads, mutexes and barriers. The adapters here supply malloc
// and free to the last two, and creation and destruction must keep naming the same pair.
void *plain_alloc(size_t size)
{
    return malloc(size);
}

void plain_free(void *p)
{
    free(p);
}

} // namespace

int egl_helper_initialize(void)
{
    return 0;
}

void egl_helper_terminate(void) {}

int egl_helper_create_process_simple(void)
{
    // Returns twice: 0 in the child and the child's process ID in the parent, or -1 once on
    // failure.
    return fork();
}

void egl_helper_exit_process(void)
{
    exit(0);
}

int egl_helper_create_msgq(int key, int flags)
{
    // Opens the queue with this key or creates it, so flags must carry the permission bits.
    return msgget((key_t)key, flags | IPC_CREAT);
}

int egl_helper_msgsnd(int msgq_id, const void *from, u32 size, int flags)
{
    // The buffer starts with a positive long, the message type, which size does not count.
    return msgsnd(msgq_id, from, size, flags | MSG_NOERROR);
}

u32 egl_helper_msgrcv(int msgq_id, void *to, u32 size, long msg_id, int flags)
{
    // A message longer than size is cut instead of refused; a failure's -1 becomes 0xFFFFFFFF.
    return (u32)msgrcv(msgq_id, to, size, msg_id, flags | MSG_NOERROR);
}

u32 egl_helper_create_thread(suite *test_suite, egl_helper_threadproc *threadproc, void *start_param)
{
    return egl_helper_os::start_thread(test_suite, threadproc, start_param);
}

u32 egl_helper_wait_for_thread(suite *test_suite, u32 thread_handle)
{
    (void)test_suite;
    return egl_helper_os::join_thread(thread_handle);
}

u32 *egl_helper_mutex_create(suite *test_suite)
{
    (void)test_suite;
    return egl_helper_os::mutex_create(plain_alloc, plain_free);
}

void egl_helper_mutex_destroy(suite *test_suite, u32 *mutex)
{
    (void)test_suite;
    egl_helper_os::mutex_destroy(mutex, plain_free);
}

u32 *egl_helper_barrier_init(suite *test_suite, u32 number_of_threads)
{
    (void)test_suite;
    return egl_helper_os::barrier_init(number_of_threads, plain_alloc, plain_free);
}

void egl_helper_barrier_destroy(suite *test_suite, u32 *barrier)
{
    (void)test_suite;
    egl_helper_os::barrier_destroy(barrier, plain_free);
}

u32 egl_helper_fread(void *buf, u32 size, u32 count, FILE *fp)
{
    return (u32)fread(buf, size, count, fp);
}
