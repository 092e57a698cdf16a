// Shared set-up of the job tests: the device model behind the user-kernel layer and a base
// context created against it.
#ifndef VORA_TESTS_BASE_JOBS_SUPPORT_H
#define VORA_TESTS_BASE_JOBS_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/os/linux/vora_uku.h"
#include "base/vora_base_context.h"
#include "sim/kernel/sim_kernel.h"

/* The internal-check banner goes to standard output: death tests read standard error. */
#define EXPECT_CHECK_FAILS(statement, message) \
    EXPECT_DEATH(                              \
        {                                      \
            dup2(2, 1);                        \
            statement;                         \
        },                                     \
        message)

namespace jobs_test {

inline vora_sim::Kernel &model() { return vora_sim::Kernel::instance(); }

/* Polls until cond holds or about five seconds pass. */
inline bool eventually(const std::function<bool()> &cond)
{
    for (int i = 0; i < 1000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

/* Logged requests with this code, in order. */
inline std::vector<vora_sim::LoggedRequest> requests(u32 code)
{
    std::vector<vora_sim::LoggedRequest> out;
    for (const auto &r : model().log())
        if (r.code == code) out.push_back(r);
    return out;
}

/* A sync-handle callback that counts its calls in a std::atomic<int>. */
inline void count_calls(vora_base_ctx_handle, void *counter) { static_cast<std::atomic<int> *>(counter)->fetch_add(1); }

/* A fresh model behind the user-kernel layer; tests create the context themselves. */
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

private:
    const _vora_uku_device_table *previous_ = nullptr;
};

/* A base context over a fresh model for the duration of each test. */
class ContextTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        ctx_ = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx_);
    }
    void TearDown() override
    {
        if (ctx_ != nullptr) {
            model().release_completions();
            _vora_base_context_destroy(ctx_);
        }
        ModelTest::TearDown();
    }
    void destroy_context()
    {
        _vora_base_context_destroy(ctx_);
        ctx_ = nullptr;
    }

    vora_base_ctx_handle ctx_ = nullptr;
};

} // namespace jobs_test

#endif
