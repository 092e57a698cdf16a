// Process and time services of the OS layer.
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/os/linux/vora_osu.h"
#include "base/vora_debug.h"

namespace {

// Puts sleeping, yielding, time, ids, random numbers, aborting and sorting behind plain functions
// over the C library and Linux system calls. The state kept here is the pair of sleep hooks: a set
// hook replaces the real sleep, and the centisecond sleep goes through the microsecond one when it
// has no hook of its own.
_vora_osu_cssleep_hook_t cssleep_hook = nullptr;
_vora_osu_usleep_hook_t usleep_hook = nullptr;

void sleep_usec(u32 usec)
{
    if (usleep_hook) {
        usleep_hook(usec);
        return;
    }
    usleep(usec);
}

} // namespace

VORA_C_BEGIN

void _vora_osu_cssleep(u32 csec)
{
    if (cssleep_hook) {
        cssleep_hook(csec);
        return;
    }
    // Every single sleep stays below one second.
    while (csec > 99) {
        // For csec at 250 this sleeps 990000 twice, leaving 52, and the last call sleeps 520000:
        // 2500000 microseconds in all. POSIX lets usleep reject 1000000 or more.
        sleep_usec(990000);
        csec -= 99;
    }
    sleep_usec(csec * 10000);
}

void _vora_osu_set_sleep_hooks(_vora_osu_cssleep_hook_t cs_hook, _vora_osu_usleep_hook_t us_hook)
{
    // Both hooks are replaced together; passing null for one brings back its built-in path.
    cssleep_hook = cs_hook;
    usleep_hook = us_hook;
}

void _vora_osu_yield(void)
{
    int ret = sched_yield();
    if (0 != ret) _vora_sys_printf("sched_yield failed, ret=%.8X\n", (unsigned int)ret);
}

u64 _vora_osu_get_time_usec(void)
{
    struct timeval tv;
    // This is wall-clock time, which can step backwards when the clock is set; 0 stands for a
    // failed read.
    if (0 != gettimeofday(&tv, nullptr)) return 0;
    return (u64)tv.tv_sec * 1000000u + (u64)tv.tv_usec;
}

u32 _vora_osu_get_pid(void)
{
    return (u32)getpid();
}

u32 _vora_osu_get_tid(void)
{
    return (u32)syscall(SYS_gettid);
}

u32 _vora_osu_rand(void)
{
    return (u32)rand();
}

void _vora_osu_abort(void)
{
    abort();
}

void _vora_osu_break(void)
{
    kill(0, SIGTRAP);
}

void _vora_osu_qsort(void *items, u32 num, u32 size, int (*compare)(const void *, const void *))
{
    qsort(items, num, size, compare);
}

VORA_C_END
