// Platform services of the test platform on Linux: files, memory, time,
// threads, mutexes, barriers and semaphores over libc and POSIX threads.
#include "vora_tpi.h"

#include <assert.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace {

// Forwards a portable interface to libc and POSIX threads, mostly in one-line calls that turn an
// error number into true or false. Logic of its own goes into results files, which get a directory
// prefix, and into waits, which have to survive signals. Sleeps use the monotonic clock that
// vora_tpi_get_time_ns reads, so its timestamps can serve as sleep deadlines, while the timed
// semaphore wait counts on the realtime clock.
const char results_dir[] = "results/";

const vora_tpi_uint64 ns_per_second = 1000000000ull;

// The remainder stays below one second, as clock_nanosleep demands of tv_nsec: 2500000000 ns
// becomes 2 s and 500000000 ns.
timespec to_timespec(vora_tpi_uint64 ns)
{
    timespec ts;
    ts.tv_sec = (time_t)(ns / ns_per_second);
    ts.tv_nsec = (long)(ns % ns_per_second);
    return ts;
}

} // namespace

vora_tpi_bool vora_tpi_init(void)
{
    return _vora_tpi_init_internal();
}

vora_tpi_bool vora_tpi_shutdown(void)
{
    return _vora_tpi_shutdown_internal();
}

vora_tpi_file* vora_tpi_stdout(void)
{
    return stdout;
}

vora_tpi_file* vora_tpi_stderr(void)
{
    return stderr;
}

vora_tpi_file* vora_tpi_fopen(vora_tpi_dir dir, const char* filename, const char* mode)
{
    if (dir == VORA_TPI_DIR_DATA) {
        return fopen(filename, mode);
    }
    assert(dir == VORA_TPI_DIR_RESULTS);
    // An existing directory (or any other failure) shows up at the open below.
    (void)mkdir(results_dir, 0777);
    size_t len = strlen(filename);
    // Room for the 8 characters of the prefix, the name and its terminating zero: "log.txt" needs
    // 7 + 9 = 16 bytes. The 8 and 9 used here follow the length of results_dir and must change
    // with it.
    char* path = (char*)malloc(len + 9);
    if (path == nullptr) {
        return nullptr;
    }
    memcpy(path, results_dir, 8);
    memcpy(path + 8, filename, len + 1);
    vora_tpi_file* f = fopen(path, mode);
    free(path);
    return f;
}

size_t vora_tpi_fread(void* ptr, size_t size, size_t nmemb, vora_tpi_file* stream)
{
    return fread(ptr, size, nmemb, stream);
}

size_t vora_tpi_fwrite(const void* ptr, size_t size, size_t nmemb, vora_tpi_file* stream)
{
    return fwrite(ptr, size, nmemb, stream);
}

int vora_tpi_fputs(const char* s, vora_tpi_file* stream)
{
    return fputs(s, stream);
}

int vora_tpi_fclose(vora_tpi_file* stream)
{
    return fclose(stream);
}

int vora_tpi_fflush(vora_tpi_file* stream)
{
    return fflush(stream);
}

// Seeks to the end, reads the offset and puts the position back, so a caller can go on reading
// where it was. A result of 0 is either an empty file or a stream that can't seek, such as a pipe.
size_t vora_tpi_fsize(vora_tpi_file* stream)
{
    off_t pos = ftello(stream);
    if (pos < 0) {
        return 0;
    }
    if (fseeko(stream, 0, SEEK_END) != 0) {
        return 0;
    }
    off_t end = ftello(stream);
    if (end < 0) {
        return 0;
    }
    (void)fseeko(stream, pos, SEEK_SET);
    return (size_t)end;
}

void* vora_tpi_alloc(size_t size)
{
    return malloc(size);
}

void vora_tpi_free(void* ptr)
{
    free(ptr);
}

// This clock doesn't jump when the system date is set. 0 reports failure, and vora_tpi_sleep_ns
// relies on that.
vora_tpi_uint64 vora_tpi_get_time_ns(void)
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return 0;
    }
    return (vora_tpi_uint64)ts.tv_sec * ns_per_second + (vora_tpi_uint64)ts.tv_nsec;
}

// The deadline is absolute, so a sleep resumed after a signal still ends at the same moment. A
// deadline already past returns OK at once.
vora_tpi_sleep_status vora_tpi_sleep_until_ns(vora_tpi_uint64 timestamp, vora_tpi_bool interruptible)
{
    timespec deadline = to_timespec(timestamp);
    for (;;) {
        int err = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (err == 0) {
            return VORA_TPI_SLEEP_STATUS_OK;
        }
        if (err != EINTR) {
            return VORA_TPI_SLEEP_STATUS_FAILED;
        }
        if (interruptible) {
            return VORA_TPI_SLEEP_STATUS_INTERRUPTED;
        }
    }
}

// An interruptible sleep can use a relative interval because it is never resumed. The other kind
// becomes a deadline first, since restarting the full interval after a signal would stretch the
// sleep.
vora_tpi_sleep_status vora_tpi_sleep_ns(vora_tpi_uint64 interval, vora_tpi_bool interruptible)
{
    if (interruptible) {
        timespec rel = to_timespec(interval);
        int err = clock_nanosleep(CLOCK_MONOTONIC, 0, &rel, nullptr);
        if (err == 0) {
            return VORA_TPI_SLEEP_STATUS_OK;
        }
        return err == EINTR ? VORA_TPI_SLEEP_STATUS_INTERRUPTED : VORA_TPI_SLEEP_STATUS_FAILED;
    }
    vora_tpi_uint64 now = vora_tpi_get_time_ns();
    if (now == 0) {
        return VORA_TPI_SLEEP_STATUS_FAILED;
    }
    return vora_tpi_sleep_until_ns(now + interval, VORA_TPI_FALSE);
}

vora_tpi_bool vora_tpi_thread_create(vora_tpi_thread* thread, vora_tpi_threadproc threadproc, void* start_param)
{
    return pthread_create(thread, nullptr, threadproc, start_param) == 0 ? VORA_TPI_TRUE : VORA_TPI_FALSE;
}

// A thread may be waited for once only, as joining releases it. A failed join stores null in
// exitcode.
void vora_tpi_thread_wait(vora_tpi_thread* thread, void** exitcode)
{
    void* result = nullptr;
    (void)pthread_join(*thread, &result);
    if (exitcode != nullptr) {
        *exitcode = result;
    }
}

vora_tpi_bool vora_tpi_mutex_init(vora_tpi_mutex* mutex)
{
    return pthread_mutex_init(mutex, nullptr) == 0 ? VORA_TPI_TRUE : VORA_TPI_FALSE;
}

void vora_tpi_mutex_term(vora_tpi_mutex* mutex)
{
    (void)pthread_mutex_destroy(mutex);
}

void vora_tpi_mutex_lock(vora_tpi_mutex* mutex)
{
    (void)pthread_mutex_lock(mutex);
}

void vora_tpi_mutex_unlock(vora_tpi_mutex* mutex)
{
    (void)pthread_mutex_unlock(mutex);
}

vora_tpi_bool vora_tpi_barrier_init(vora_tpi_barrier* barrier, u32 number_of_threads)
{
    return pthread_barrier_init(barrier, nullptr, number_of_threads) == 0 ? VORA_TPI_TRUE : VORA_TPI_FALSE;
}

vora_tpi_bool vora_tpi_barrier_destroy(vora_tpi_barrier* barrier)
{
    return pthread_barrier_destroy(barrier) == 0 ? VORA_TPI_TRUE : VORA_TPI_FALSE;
}

vora_tpi_bool vora_tpi_barrier_wait(vora_tpi_barrier* barrier)
{
    int err = pthread_barrier_wait(barrier);
    // One thread of each released group gets PTHREAD_BARRIER_SERIAL_THREAD and the others get 0;
    // both mean that the barrier opened.
    return (err == 0 || err == PTHREAD_BARRIER_SERIAL_THREAD) ? VORA_TPI_TRUE : VORA_TPI_FALSE;
}

vora_tpi_bool vora_tpi_sem_init(vora_tpi_sem* sem, u32 value)
{
    return sem_init(&sem->sem, 0, value) == 0 ? VORA_TPI_TRUE : VORA_TPI_FALSE;
}

void vora_tpi_sem_term(vora_tpi_sem* sem)
{
    int err = sem_destroy(&sem->sem);
    assert(err == 0);
    (void)err;
}

void vora_tpi_sem_post(vora_tpi_sem* sem)
{
    int err = sem_post(&sem->sem);
    assert(err == 0);
    (void)err;
}

// A timeout of 0 waits without limit; it isn't a poll.
vora_tpi_bool vora_tpi_sem_wait(vora_tpi_sem* sem, u64 timeout_nsec)
{
    if (timeout_nsec == 0) {
        int err;
        do {
            err = sem_wait(&sem->sem);
        } while (err != 0 && errno == EINTR);
        assert(err == 0);
        return VORA_TPI_TRUE;
    }
    // sem_timedwait takes an absolute realtime deadline. It is computed once, so waits repeated
    // after a signal don't extend it.
    timespec deadline;
    int err = clock_gettime(CLOCK_REALTIME, &deadline);
    assert(err == 0);
    (void)err;
    deadline.tv_sec += (time_t)(timeout_nsec / ns_per_second);
    deadline.tv_nsec += (long)(timeout_nsec % ns_per_second);
    // sem_timedwait rejects a tv_nsec of a full second or more. At 5 s 700000000 ns with a timeout
    // of 1500000000 ns, the sums 6 s and 1200000000 ns become 7 s and 200000000 ns. Both addends
    // are below one second, so one carry is enough.
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_nsec -= 1000000000L;
        deadline.tv_sec += 1;
    }
    int result;
    do {
        result = sem_timedwait(&sem->sem, &deadline);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return VORA_TPI_TRUE;
    }
    assert(errno == ETIMEDOUT);
    return VORA_TPI_FALSE;
}
