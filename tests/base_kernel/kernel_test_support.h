// Shared set-up of the kernel-connection tests: the device model behind the user-kernel layer.
#ifndef VORA_TESTS_BASE_KERNEL_SUPPORT_H
#define VORA_TESTS_BASE_KERNEL_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <stdio.h>
#include <unistd.h>

#include "base/os/linux/vora_uku.h"
#include "sim/kernel/sim_kernel.h"

namespace kernel_test {

/* Installs the model's device table over a fresh model; restores the previous table after. */
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = _vora_uku_set_device_table(vora_sim::kernel_device_table());
        model().reset();
    }
    void TearDown() override
    {
        model().reset();
        _vora_uku_set_device_table(previous_);
    }
    static vora_sim::Kernel &model() { return vora_sim::Kernel::instance(); }

private:
    const _vora_uku_device_table *previous_ = nullptr;
};

/* Polls until cond holds or about two seconds pass. */
inline bool eventually(const std::function<bool()> &cond)
{
    for (int i = 0; i < 400; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

inline int fd_of(void *ctx) { return (int)(intptr_t)ctx; }

/* Runs f with standard output sent to standard error, where death tests look for the banner. */
inline void with_stdout_on_stderr(const std::function<void()> &f)
{
    fflush(stdout);
    dup2(2, 1);
    f();
}

} // namespace kernel_test

#endif
