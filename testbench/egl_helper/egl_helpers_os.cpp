// Process, time, file and framebuffer-memory services that the Linux platform layers share.
#include "egl_helpers_os.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vora_tpi.h"

namespace egl_helper_os {

namespace {

// This also caps the threads that can hold a handle at once: when all 256 slots are in use,
// thread_handle_new returns 0 and start_thread fails.
constexpr u32 max_threads = 256;
pthread_mutex_t thread_table_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_t thread_table[max_threads];
// Guarded by thread_table_lock. A slot is marked used before pthread_create fills the matching
// thread_table entry, so true means reserved, not that a thread is running.
bool thread_used[max_threads];

} // namespace

void require(const void *p, const char *name)
{
    if (NULL == p) {
        vora_tpi_printf("\"%s\" is NULL\n", name);
        vora_tpi_abort();
    }
}

// Claims the lowest free slot. The search and the marking share one critical section so that two
// threads starting at once cannot get the same slot.
u32 thread_handle_new(void)
{
    u32 handle = 0;
    pthread_mutex_lock(&thread_table_lock);
    for (u32 i = 0; i < max_threads; ++i) {
        if (!thread_used[i]) {
            thread_used[i] = true;
            // The handle is the index plus one, which keeps 0 free to mean failure: slot 0 gives
            // handle 1 and slot 255 gives handle 256.
            handle = i + 1;
            break;
        }
    }
    pthread_mutex_unlock(&thread_table_lock);
    return handle;
}

// The pointer leads into the static table and is used after the lock is dropped, so the handle
// must not be freed while a caller still works with it.
pthread_t *thread_handle_slot(u32 handle)
{
    if (0 == handle || handle > max_threads) return NULL;
    pthread_mutex_lock(&thread_table_lock);
    pthread_t *slot = thread_used[handle - 1] ? &thread_table[handle - 1] : NULL;
    pthread_mutex_unlock(&thread_table_lock);
    return slot;
}

void thread_handle_free(u32 handle)
{
    if (0 == handle || handle > max_threads) return;
    pthread_mutex_lock(&thread_table_lock);
    thread_used[handle - 1] = false;
    pthread_mutex_unlock(&thread_table_lock);
}

} // namespace egl_helper_os

u32 egl_helper_create_process(suite *test_suite, char *executable, char *args, char *log_basename)
{
    (void)test_suite;
    char out_name[256];
    char err_name[256];
    char command[1024];
    /* A command that does not fit is refused rather than run cut short. */
    int n_out = vora_tpi_snprintf(out_name, sizeof out_name, "%s.out", log_basename);
    int n_err = vora_tpi_snprintf(err_name, sizeof err_name, "%s.err", log_basename);
    // With executable "app", args "-v" and log_basename "log" this builds "./app -v > log.out 2>
    // log.err". The path is relative to the current directory, and the shell splits and expands
    // args.
    int n_cmd = vora_tpi_snprintf(command, sizeof command, "./%s %s > %s 2> %s", executable, args, out_name, err_name);
    // A length equal to the buffer size already counts as too long because the terminating null
    // needs a byte: out_name holds at most 255 characters.
    if (n_out < 0 || (size_t)n_out >= sizeof out_name || n_err < 0 || (size_t)n_err >= sizeof err_name || n_cmd < 0 ||
        (size_t)n_cmd >= sizeof command) {
        return 0;
    }
    pid_t pid = fork();
    if (pid < 0) return 0;
    // The pid serves as the process handle, and 0 is left to mean failure. Pass it to
    // egl_helper_wait_for_process so that the child is reaped.
    if (pid > 0) return (u32)pid;
    // The redirections in the command need a shell. execl returns only on failure, and the exit
    // below then keeps the child from running on in the caller's code.
    execl("/bin/sh", "sh", "-c", command, (char *)NULL);
    vora_tpi_printf("Error: Child process continued after execl()!\n");
    exit(1);
}

int egl_helper_wait_for_process(suite *test_suite, u32 proc_handle)
{
    (void)test_suite;
    // waitpid takes pid 0 to mean any child in the caller's process group, so the failure value of
    // egl_helper_create_process must not reach it.
    if (0 == proc_handle) return -1;
    int status = 0;
    if (waitpid((pid_t)proc_handle, &status, 0) < 0) return -1;
    // This is the undecoded waitpid status: on Linux a child that exits with code 3 gives 768 (3
    // << 8), while a clean exit with code 0 gives 0.
    return status;
}

void egl_helper_usleep(u64 usec)
{
    // POSIX lets usleep reject arguments of 1000000 or more, so long waits are split. 2500000
    // becomes two sleeps of 999999 and a last one of 500002.
    while (usec > 999999u) {
        usleep(999999);
        usec -= 999999u;
    }
    usleep((useconds_t)usec);
}

u32 egl_helper_yield(void)
{
    return 0 == sched_yield() ? 0u : 1u;
}

FILE *egl_helper_fopen(const char *filename, const char *mode)
{
    return fopen(filename, mode);
}

// Maps the start of the framebuffer and reports its physical address. Each failure prints a
// message and leaves the mapping null; *phys_addr is written only on success.
u32 egl_helper_physical_memory_get(suite *test_suite, void **mapped_pointer, u32 size, u32 *phys_addr)
{
    egl_helper_os::require(test_suite, "test_suite");
    egl_helper_os::require(mapped_pointer, "mapped_pointer");
    egl_helper_os::require(phys_addr, "phys_addr");
    void *mapping = NULL;
    int fd = open("/dev/fb0", O_RDWR);
    if (fd < 0) {
        vora_tpi_printf("egl_helper_physical_memory_get: Could not open fbdev\n");
    } else {
        struct fb_var_screeninfo var;
        struct fb_fix_screeninfo fix;
        memset(&var, 0, sizeof var);
        memset(&fix, 0, sizeof fix);
        // The checks run in order and the first failure skips the mapping. The virtual height must
        // hold two screens, and size must fit the virtual area: 1920 by 2160 at 32 bits per pixel
        // allows 16588800 bytes. The 64-bit casts keep these products from wrapping.
        if (ioctl(fd, FBIOGET_VSCREENINFO, &var) < 0) {
            vora_tpi_printf("egl_helper_physical_memory_get: Could not query variable screen info\n");
        } else if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) < 0) {
            vora_tpi_printf("egl_helper_physical_memory_get: Could not query fixed screen info\n");
        } else if ((u64)var.yres_virtual < 2u * (u64)var.yres) {
            vora_tpi_printf("egl_helper_physical_memory_get: Test failure due to non-compatible direct rendering "
                            "system\n");
        } else if ((u64)size > (u64)var.xres * var.yres_virtual * (var.bits_per_pixel / 8)) {
            vora_tpi_printf("egl_helper_physical_memory_get: frame buffer not large enough to cater for requested "
                            "size\n");
        } else {
            // Offset 0 makes the mapped pointer correspond to smem_start, the address reported
            // below.
            void *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (MAP_FAILED == p) {
                vora_tpi_printf("egl_helper_physical_memory_get: mmap failed\n");
            } else {
                mapping = p;
                *phys_addr = (u32)fix.smem_start;
            }
        }
        // A mapping stays valid after its descriptor is closed, so this serves the success and
        // failure paths alike.
        close(fd);
    }
    *mapped_pointer = mapping;
    // The result is 0 on failure too; callers have to test *mapped_pointer.
    return 0;
}

// Takes the pointer and size used with egl_helper_physical_memory_get. A null pointer aborts, so a
// failed mapping must not be released.
void egl_helper_physical_memory_release(suite *test_suite, void *mapped_pointer, u32 size, u32 cookie)
{
    (void)cookie;
    egl_helper_os::require(test_suite, "test_suite");
    egl_helper_os::require(mapped_pointer, "mapped_pointer");
    munmap(mapped_pointer, size);
}

u64 egl_helper_get_ms(void)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return (u64)tv.tv_sec * 1000000u + (u64)tv.tv_usec;
}

namespace egl_helper_os {

namespace {

// Carries the start arguments into the new thread. test_suite also records ownership: null means
// the wrapper came from malloc and the trampoline must free it.
struct threadproc_param_wrapper {
    egl_helper_threadproc *actual_threadproc;
    void *actual_param;
    suite *test_suite;
};

void *thread_trampoline(void *arg)
{
    threadproc_param_wrapper *w = static_cast<threadproc_param_wrapper *>(arg);
    require(w, "threadproc_params");
    u32 result = w->actual_threadproc(w->actual_param);
    // The wrapper is read again after the thread function returns, so a pool-allocated one has to
    // stay alive until then.
    if (NULL == w->test_suite) free(w);
    return (void *)(uintptr_t)result;
}

} // namespace

u32 start_thread(suite *test_suite, egl_helper_threadproc *threadproc, void *start_param)
{
    require((const void *)threadproc, "threadproc");
    threadproc_param_wrapper *w =
        NULL != test_suite
            ? static_cast<threadproc_param_wrapper *>(_test_mempool_alloc(&test_suite->fixture_pool, sizeof *w))
            : static_cast<threadproc_param_wrapper *>(malloc(sizeof *w));
    if (NULL == w) return 0;
    w->actual_threadproc = threadproc;
    w->actual_param = start_param;
    w->test_suite = test_suite;
    // The slot is reserved before the thread exists because pthread_create needs somewhere to
    // store its id.
    u32 handle = thread_handle_new();
    if (0 == handle) {
        if (NULL == test_suite) free(w);
        return 0;
    }
    // The wrapper must be complete by now, since the new thread may read it at once. If creation
    // fails, the trampoline never runs, so the slot and a malloc wrapper are given back here.
    if (0 != pthread_create(thread_handle_slot(handle), NULL, thread_trampoline, w)) {
        thread_handle_free(handle);
        if (NULL == test_suite) free(w);
        return 0;
    }
    return handle;
}

// Undoes the trampoline's cast: a thread function returning 7 travels as (void *)7 and comes back
// as 7. An invalid handle or a failed join gives 0xFFFFFFFF.
u32 join_thread(u32 thread_handle)
{
    pthread_t *slot = thread_handle_slot(thread_handle);
    if (NULL == slot) return 0xFFFFFFFFu;
    void *result = NULL;
    if (0 != pthread_join(*slot, &result)) return 0xFFFFFFFFu;
    // Freed only after the join, since a free slot may be taken and overwritten by the next
    // start_thread.
    thread_handle_free(thread_handle);
    return (u32)(uintptr_t)result;
}

// The u32 pointer is an opaque handle to a pthread_mutex_t, to be cast back and never read as a
// number. release must match alloc, as it also returns the memory when initialisation fails.
u32 *mutex_create(void *(*alloc)(size_t), void (*release)(void *))
{
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(alloc(sizeof(pthread_mutex_t)));
    if (NULL == m) return NULL;
    if (0 != pthread_mutex_init(m, NULL)) {
        release(m);
        return NULL;
    }
    return reinterpret_cast<u32 *>(m);
}

void mutex_destroy(u32 *mutex, void (*release)(void *))
{
    int err = pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t *>(mutex));
    if (0 != err) printf("Incorrect mutex use detected: pthread_mutex_destroy call failed with error code %d\n", err);
    release(mutex);
}

u32 *barrier_init(u32 number_of_threads, void *(*alloc)(size_t), void (*release)(void *))
{
    pthread_barrier_t *b = static_cast<pthread_barrier_t *>(alloc(sizeof(pthread_barrier_t)));
    if (NULL == b) return NULL;
    // A count of 0 is rejected by pthread_barrier_init, which ends in the message and a null
    // result.
    int err = pthread_barrier_init(b, NULL, number_of_threads);
    if (0 != err) {
        printf("Incorrect barrier use detected: pthread_barrier_init call failed with error code %d\n", err);
        release(b);
        return NULL;
    }
    return reinterpret_cast<u32 *>(b);
}

void barrier_destroy(u32 *barrier, void (*release)(void *))
{
    int err = pthread_barrier_destroy(reinterpret_cast<pthread_barrier_t *>(barrier));
    if (0 != err) {
        printf("Incorrect barrier use detected: pthread_barrier_destroy call failed with error code %d\n", err);
    }
    release(barrier);
}

} // namespace egl_helper_os

void egl_helper_mutex_lock(suite *test_suite, u32 *mutex)
{
    (void)test_suite;
    int err = pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(mutex));
    if (0 != err) printf("Incorrect mutex use detected: pthread_mutex_lock call failed with error code %d\n", err);
}

void egl_helper_mutex_unlock(suite *test_suite, u32 *mutex)
{
    (void)test_suite;
    int err = pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(mutex));
    if (0 != err) printf("Incorrect mutex use detected: pthread_mutex_unlock call failed with error code %d\n", err);
}

void egl_helper_barrier_wait(suite *test_suite, u32 *barrier)
{
    (void)test_suite;
    int err = pthread_barrier_wait(reinterpret_cast<pthread_barrier_t *>(barrier));
    // One of the released threads receives PTHREAD_BARRIER_SERIAL_THREAD, a nonzero value that
    // still means success.
    if (0 != err && PTHREAD_BARRIER_SERIAL_THREAD != err) {
        printf("Incorrect barrier use detected: pthread_barrier_wait call failed with error code %d\n", err);
    }
}
