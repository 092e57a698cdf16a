// Shared set-up of the job tests: the device model behind the user-kernel layer and a base
// context created against it.
#ifndef VORA_TESTS_BASE_JOBS_SUPPORT_H
#define VORA_TESTS_BASE_JOBS_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

#include <unistd.h>

#include "base/vora_base_context.h"
#include "sim/kernel/sim_kernel.h"
#include "tests/support/vora_test_support.h"

/* The internal-check banner goes to standard output: death tests read standard error. */
#define EXPECT_CHECK_FAILS(statement, message) \
    EXPECT_DEATH(                              \
        {                                      \
            dup2(2, 1);                        \
            statement;                         \
        },                                     \
        message)

namespace jobs_test {

using vora_test::model;
using vora_test::ModelTest;

/* Polls until cond holds or about thirty seconds pass: a guard against a hang, far beyond the
 * delays of slow, loaded machines. */
inline bool eventually(const std::function<bool()> &cond) { return vora_test::poll_until(cond, std::chrono::seconds(30)); }

/* Logged requests with this code, in order. */
inline std::vector<vora_sim::LoggedRequest> requests(u32 code)
{
    std::vector<vora_sim::LoggedRequest> out;
    for (const auto &r : model().log())
        if (r.code == code) out.push_back(r);
    return out;
}

/* A status the kernel reports for a job, the status the job's callback must get and what the driver prints. */
struct KernelStatusCase {
    u32 kernel_status;
    u32 expected;
    const char *printed;
};

/* For each case, injects the kernel status and runs one job through run_job, which stores the status
 * its callback got; checks that status and the text printed meanwhile. */
inline void expect_kernel_statuses(std::initializer_list<KernelStatusCase> cases,
                                   const std::function<void(u32 *status)> &run_job)
{
    for (const KernelStatusCase &k : cases) {
        SCOPED_TRACE(k.kernel_status);
        model().inject_job_status(k.kernel_status);
        u32 status = 0;
        testing::internal::CaptureStdout();
        run_job(&status);
        EXPECT_EQ(k.printed, testing::internal::GetCapturedStdout());
        EXPECT_EQ(k.expected, status);
    }
}

/* A sync-handle callback that counts its calls in a std::atomic<int>. */
inline void count_calls(vora_base_ctx_handle, void *counter) { static_cast<std::atomic<int> *>(counter)->fetch_add(1); }

/* A base context over a fresh model for the duration of each test; completions the model still
 * holds are released before the context goes. */
class ContextTest : public vora_test::ModelContextTest {
protected:
    void TearDown() override
    {
        if (ctx_ != nullptr) model().release_completions();
        ModelContextTest::TearDown();
    }
    void destroy_context()
    {
        _vora_base_context_destroy(ctx_);
        ctx_ = nullptr;
    }
};

} // namespace jobs_test

#endif
