// Test platform interface: the operating-system services, formatted output and
// start/stop of the test bench. Tests and the framework reach the system only
// through these functions.
#ifndef VORA_TPI_H
#define VORA_TPI_H

#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "base/vora_types.h"

// Gathers the system services of the test bench behind one set of C-style functions, with the
// vocabulary types they share. Objects such as threads, mutexes, barriers and semaphores are plain
// POSIX types held by the caller and passed by pointer. Files, text output, memory and time go
// through wrappers, so callers need no direct system calls.
typedef uint32_t vora_tpi_bool;
#define VORA_TPI_TRUE ((vora_tpi_bool)1)
#define VORA_TPI_FALSE ((vora_tpi_bool)0)

typedef uint8_t vora_tpi_uint8;
typedef uint16_t vora_tpi_uint16;
typedef uint32_t vora_tpi_uint32;
typedef uint64_t vora_tpi_uint64;
typedef int8_t vora_tpi_int8;
typedef int16_t vora_tpi_int16;
typedef int32_t vora_tpi_int32;
typedef int64_t vora_tpi_int64;

typedef FILE vora_tpi_file;
typedef pthread_t vora_tpi_thread;
// Same shape as a pthread start routine: one pointer in, one pointer out.
typedef void* (*vora_tpi_threadproc)(void* start_param);
typedef pthread_mutex_t vora_tpi_mutex;
typedef pthread_barrier_t vora_tpi_barrier;

typedef union vora_tpi_sem {
    sem_t sem;
    char padding;
} vora_tpi_sem;

typedef enum vora_tpi_dir {
    VORA_TPI_DIR_DATA = 0,
    VORA_TPI_DIR_RESULTS = 1
} vora_tpi_dir;

// Success is zero here, unlike vora_tpi_bool, so compare with the constants and do not test the
// value as true or false.
typedef enum vora_tpi_sleep_status {
    VORA_TPI_SLEEP_STATUS_OK = 0,
    VORA_TPI_SLEEP_STATUS_FAILED = 1,
    VORA_TPI_SLEEP_STATUS_INTERRUPTED = 2
} vora_tpi_sleep_status;

/* Start and stop. */
vora_tpi_bool vora_tpi_init(void);
vora_tpi_bool vora_tpi_shutdown(void);
// The definitions of this pair in vora_tpi_format.cpp have nothing to set up or release and just
// report VORA_TPI_TRUE.
vora_tpi_bool _vora_tpi_init_internal(void);
vora_tpi_bool _vora_tpi_shutdown_internal(void);

/* Formatted output (own engine, independent of the C library's printf). */
int vora_tpi_format_string(int (*output)(char, void*), void* arg, const char* format, va_list ap);
// Returns the length of the whole text even if it was cut: "hello" with size 4 stores "hel" and
// returns 5. A result of size or more means truncation, a negative one a bad format.
int vora_tpi_vsnprintf(char* str, size_t size, const char* format, va_list ap);
// The attribute checks arguments by the C library's rules, which accept more than this engine
// does: %g compiles but makes the call return a negative value.
int vora_tpi_snprintf(char* str, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vora_tpi_vfprintf(vora_tpi_file* stream, const char* format, va_list ap);
int vora_tpi_fprintf(vora_tpi_file* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int vora_tpi_vprintf(const char* format, va_list ap);
int vora_tpi_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vora_tpi_puts(const char* str);

/* Files. */
vora_tpi_file* vora_tpi_stdout(void);
vora_tpi_file* vora_tpi_stderr(void);
vora_tpi_file* vora_tpi_fopen(vora_tpi_dir dir, const char* filename, const char* mode);
size_t vora_tpi_fread(void* ptr, size_t size, size_t nmemb, vora_tpi_file* stream);
size_t vora_tpi_fwrite(const void* ptr, size_t size, size_t nmemb, vora_tpi_file* stream);
int vora_tpi_fputs(const char* s, vora_tpi_file* stream);
int vora_tpi_fclose(vora_tpi_file* stream);
int vora_tpi_fflush(vora_tpi_file* stream);
size_t vora_tpi_fsize(vora_tpi_file* stream);

/* Memory. */
void* vora_tpi_alloc(size_t size);
void vora_tpi_free(void* ptr);
// The count is a u32 and not a size_t as in vora_tpi_alloc, so larger sizes must be split.
void* vora_tpi_memcpy(void* destination, const void* source, u32 num);

/* Time, in nanoseconds of the monotonic clock. */
vora_tpi_uint64 vora_tpi_get_time_ns(void);
// Takes an absolute time on the clock of vora_tpi_get_time_ns, so a periodic loop can add to its
// last deadline without drifting; vora_tpi_sleep_ns takes a length of time instead.
vora_tpi_sleep_status vora_tpi_sleep_until_ns(vora_tpi_uint64 timestamp, vora_tpi_bool interruptible);
vora_tpi_sleep_status vora_tpi_sleep_ns(vora_tpi_uint64 interval, vora_tpi_bool interruptible);

/* Threads and synchronisation. */
vora_tpi_bool vora_tpi_thread_create(vora_tpi_thread* thread, vora_tpi_threadproc threadproc, void* start_param);
void vora_tpi_thread_wait(vora_tpi_thread* thread, void** exitcode);
vora_tpi_bool vora_tpi_mutex_init(vora_tpi_mutex* mutex);
void vora_tpi_mutex_term(vora_tpi_mutex* mutex);
void vora_tpi_mutex_lock(vora_tpi_mutex* mutex);
void vora_tpi_mutex_unlock(vora_tpi_mutex* mutex);
vora_tpi_bool vora_tpi_barrier_init(vora_tpi_barrier* barrier, u32 number_of_threads);
vora_tpi_bool vora_tpi_barrier_destroy(vora_tpi_barrier* barrier);
vora_tpi_bool vora_tpi_barrier_wait(vora_tpi_barrier* barrier);
vora_tpi_bool vora_tpi_sem_init(vora_tpi_sem* sem, u32 value);
void vora_tpi_sem_term(vora_tpi_sem* sem);
void vora_tpi_sem_post(vora_tpi_sem* sem);
// The timeout is in nanoseconds, like the times above.
vora_tpi_bool vora_tpi_sem_wait(vora_tpi_sem* sem, u64 timeout_nsec);

/* Ends the process with SIGSEGV, so that an installed crash handler prints a backtrace. */
[[noreturn]] void vora_tpi_abort(void);

#endif
