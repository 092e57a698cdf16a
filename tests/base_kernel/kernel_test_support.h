// Shared set-up of the kernel-connection tests: the device model behind the user-kernel layer.
#ifndef VORA_TESTS_BASE_KERNEL_SUPPORT_H
#define VORA_TESTS_BASE_KERNEL_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <string.h>
#include <functional>
#include <string>

#include <stdio.h>
#include <unistd.h>

#include "base/os/linux/vora_uku.h"
#include "sim/kernel/sim_kernel.h"
#include "tests/support/vora_test_support.h"

namespace kernel_test {

using vora_test::ModelTest;

/* Polls until cond holds or about thirty seconds pass: a guard against a hang, far beyond the
 * delays of slow, loaded machines. */
inline bool eventually(const std::function<bool()> &cond) { return vora_test::poll_until(cond, std::chrono::seconds(30)); }

/* True once the notification thread has blocked in the kernel: the events it records at start
   are in by then, so a case that counts timeline events is not raced by them. */
inline bool notification_thread_waits()
{
    return eventually([] {
        for (u32 code : vora_sim::Kernel::instance().ioctl_codes())
            if (code == VORA_IOC_WAIT_FOR_NOTIFICATION) return true;
        return false;
    });
}

inline int fd_of(void *ctx) { return (int)(intptr_t)ctx; }

/* An mmap request of size bytes at phys_addr, every other field zero. */
inline _vora_uk_mem_mmap_s mmap_args(void *ctx, u32 size, u32 phys_addr)
{
    _vora_uk_mem_mmap_s m;
    memset(&m, 0, sizeof(m));
    m.ctx = ctx;
    m.size = size;
    m.phys_addr = phys_addr;
    return m;
}

/* Runs f with standard output sent to standard error, where death tests look for the banner. */
inline void with_stdout_on_stderr(const std::function<void()> &f)
{
    fflush(stdout);
    dup2(2, 1);
    f();
}

} // namespace kernel_test

#endif
