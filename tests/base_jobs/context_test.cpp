// The base context's life cycle against the device model.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <errno.h>

#include "base/common/base_common_context.h"
#include "base/vora_mem.h"
#include "base/vora_pp_job.h"
#include "jobs_test_support.h"

namespace {

using jobs_test::ContextTest;
using jobs_test::eventually;
using jobs_test::model;
using jobs_test::ModelTest;
using vora_sim::LoggedRequest;

using BaseContext = ModelTest;

TEST_F(BaseContext, CreationRequestsAndOwners)
{
    vora_base_ctx_handle ctx = _vora_base_context_create();
    ASSERT_NE(nullptr, ctx);
    // Requests are split by thread: a wait for notifications issued by the creating thread would
    // appear in its list and break the exact comparison below.
    const std::thread::id me = std::this_thread::get_id();

    std::vector<u32> mine;
    u64 settings_seq = 0, first_wait_seq = 0;
    for (const LoggedRequest &r : model().log()) {
        if (r.thread == me) mine.push_back(r.code);
        if (r.code == VORA_IOC_GET_USER_SETTINGS) settings_seq = r.seq;
        if (r.code == VORA_IOC_WAIT_FOR_NOTIFICATION && first_wait_seq == 0) first_wait_seq = r.seq;
    }
    EXPECT_EQ((std::vector<u32>{vora_sim::kRequestOpen, VORA_IOC_GET_API_VERSION, VORA_IOC_GET_USER_SETTINGS,
                                VORA_IOC_PP_CORE_VERSION_GET}),
              mine);
    // The wait comes from another thread and may not be logged yet when the creation returns, so
    // the test polls for it and then takes its sequence number afresh.
    ASSERT_TRUE(eventually([&] { return !jobs_test::requests(VORA_IOC_WAIT_FOR_NOTIFICATION).empty(); }));
    first_wait_seq = jobs_test::requests(VORA_IOC_WAIT_FOR_NOTIFICATION)[0].seq;
    EXPECT_GT(first_wait_seq, settings_seq);

    // A second creation returns the same context and adds an owner. The first destruction only
    // takes that owner away, which is why the magic can still be read; the second one closes the
    // connection.
    EXPECT_EQ(ctx, _vora_base_context_create());
    EXPECT_EQ(2u, ctx->number_of_owners);
    _vora_base_context_destroy(ctx);
    EXPECT_EQ(VORA_BASE_CONTEXT_MAGIC, ctx->magic);
    EXPECT_EQ(1u, model().open_connections());
    _vora_base_context_destroy(ctx);
    EXPECT_EQ(0u, model().open_connections());
    _vora_base_context_destroy(ctx); /* no context: nothing happens */
}

// Frame ids start at 1 and frame builder ids at 2. The second round would see higher numbers if
// the counters outlived the context.
TEST_F(BaseContext, IdsStartAgainWithEachCreation)
{
    for (int round = 0; round < 2; ++round) {
        vora_base_ctx_handle ctx = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx);
        EXPECT_EQ(1u, _vora_base_frame_id_get_new(ctx));
        EXPECT_EQ(2u, _vora_base_frame_id_get_new(ctx));
        EXPECT_EQ(2u, _vora_base_frame_builder_id_get_new(ctx));
        EXPECT_EQ(3u, _vora_base_frame_builder_id_get_new(ctx));
        _vora_base_context_destroy(ctx);
    }
}

TEST_F(BaseContext, WrongPixelProcessorFailsTheCreationWithNothingLeftOpen)
{
    struct Case {
        u32 version;
        int inject_errno; /* the version request fails */
        const char *detected;
    };
    // The upper half of the version selects the name, and the two low bytes give revision and
    // patch: 0xCD070203 is reported as Vora-K5 MP r2p3. In the last row the model holds the right
    // version but the request fails, so the report falls back to Vora-Unknown r0p0.
    const Case cases[] = {
        {0xCF070001u, 0, "Vora-K6 MP r0p1"},
        {0xCF070100u, 0, "Vora-K6 MP r1p0"},
        {0xC8070000u, 0, "Vora-K3 r0p0"},
        {0xCD070203u, 0, "Vora-K5 MP r2p3"},
        {0xCE070000u, 0, "Vora-K4 r0p0"},
        {0x12340506u, 0, "Vora-Unknown r5p6"},
        {0xCF070000u, EIO, "Vora-Unknown r0p0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detected);
        // The version and the injected error of the previous case must not carry over.
        model().reset();
        model().set_pp_core_version(c.version);
        // The injected error has to be used up by the first creation, because the retry below runs
        // without another reset.
        if (c.inject_errno != 0) model().inject_errno(VORA_IOC_PP_CORE_VERSION_GET, c.inject_errno);

        testing::internal::CaptureStdout();
        vora_base_ctx_handle ctx = _vora_base_context_create();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(nullptr, ctx);
        EXPECT_EQ(std::string("\n=================================================\n"
                              "ERROR: Hardware/software mismatch\n"
                              "Hardware version detected: ") +
                      c.detected +
                      "\nThis driver was built for: Vora-K6 MP r0p0\n"
                      "Failing context create\n"
                      "=================================================\n\n",
                  out);
        EXPECT_EQ(0u, model().open_connections());
        // The creation must fail before any memory stays mapped, not just close its connection.
        EXPECT_TRUE(model().mappings().empty());

        /* A retry with the right core runs the whole sequence again. */
        model().set_pp_core_version(vora_sim::kDefaultPpCoreVersion);
        ctx = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx);
        // A count above 1 would mean that the failed attempt had left an owner behind.
        EXPECT_EQ(1u, ctx->number_of_owners);
        _vora_base_context_destroy(ctx);
    }
}

TEST_F(BaseContext, DestructionUnmapsEveryBlockBeforeQuittingAndClosesLast)
{
    vora_base_ctx_handle ctx = _vora_base_context_create();
    ASSERT_NE(nullptr, ctx);
    /* One block stays allocated: the memory system's close frees it and gives every kernel block back. */
    vora_mem_handle a = _vora_mem_alloc(ctx, 4096, 64, VORA_PP_READ | VORA_CPU_WRITE);
    vora_mem_handle b = _vora_mem_alloc(ctx, 300000, 64, VORA_GP_READ | VORA_GP_L2_ALLOC);
    EXPECT_NE(nullptr, a);
    EXPECT_NE(nullptr, b);
    // Each allocation is expected to have needed its own kernel block, so there are two mappings
    // to give back.
    const size_t mapped = jobs_test::requests(vora_sim::kRequestMmap).size();
    EXPECT_EQ(2u, mapped);
    // From here on the log holds only the destruction, so positions in it can be compared
    // directly.
    model().clear_log();

    testing::internal::CaptureStdout();
    _vora_base_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(model().mappings().empty());
    const auto log = model().log();
    // The log's size stands for not found. Until the quit is seen, each unmap index is below it
    // and passes; a quit that never comes is caught after the loop. With unmap, unmap, quit, close
    // the indexes are 0 to 3, unmaps is 2 and the close sits at size minus 1.
    size_t unmaps = 0, quit_index = log.size(), close_index = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].code == vora_sim::kRequestMunmap) {
            EXPECT_LT(i, quit_index) << "unmap after the quit notification";
            ++unmaps;
        }
        // The request code alone is not enough, since the type field tells the quit from other
        // notifications.
        if (log[i].code == VORA_IOC_POST_NOTIFICATION &&
            log[i].in_as<_vora_uk_post_notification_s>().type == _VORA_NOTIFICATION_APPLICATION_QUIT)
            quit_index = i;
        if (log[i].code == vora_sim::kRequestClose) close_index = i;
    }
    EXPECT_EQ(mapped, unmaps);
    ASSERT_LT(quit_index, log.size());
    EXPECT_EQ(log.size() - 1, close_index);
    EXPECT_LT(quit_index, close_index);
}

TEST_F(BaseContext, FailedOpenAtEachStepClosesWhatWasOpened)
{
    /* The kernel's version check fails: memory never opened a connection that stays. */
    model().set_api_version(_VORA_UK_MAKE_VERSION_ID(19));
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, _vora_base_context_create());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, model().open_connections());

    // The reset undoes the unsuitable API version, so that the next failure comes from the open
    // request alone.
    model().reset();
    model().inject_errno(vora_sim::kRequestOpen, ENOENT);
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, _vora_base_context_create());
    testing::internal::GetCapturedStdout();

    // There is no reset before this creation: it shows that the refused open left nothing behind
    // that blocks a later one.
    vora_base_ctx_handle ctx = _vora_base_context_create();
    ASSERT_NE(nullptr, ctx);
    _vora_base_context_destroy(ctx);
}

/* Each request of the creation refused once by the kernel: a creation that fails leaves no
 * connection open, and the next creation (and its destruction) works. */
TEST_F(BaseContext, RefusedCreationRequestLeavesNothingOpen)
{
    struct Case {
        u32 code;
        bool creation_fails;
    };
    const Case cases[] = {
        {vora_sim::kRequestOpen, true},
        {VORA_IOC_GET_API_VERSION, true},
        {VORA_IOC_GET_USER_SETTINGS, true},
        {VORA_IOC_PP_CORE_VERSION_GET, true},
        /* The notification thread ends at once; nothing of the creation needs it. */
        {VORA_IOC_WAIT_FOR_NOTIFICATION, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        model().reset();
        // The error hits one request only, so the second creation below succeeds without a reset.
        model().inject_errno(c.code, EIO);
        testing::internal::CaptureStdout();
        vora_base_ctx_handle ctx = _vora_base_context_create();
        // In the notification case the creation succeeds, and its context must go before the
        // connections are counted.
        if (ctx != nullptr) _vora_base_context_destroy(ctx);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.creation_fails, ctx == nullptr);
        EXPECT_EQ(0u, model().open_connections());

        ctx = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx);
        _vora_base_context_destroy(ctx);
        EXPECT_EQ(0u, model().open_connections());
    }
}

/* ------------------------------------------------ destruction waits for jobs */

struct Finished {
    std::atomic<int> calls{0};
    std::atomic<u32> status{0};
};

void on_pp_done(vora_base_ctx_handle, void *param, vora_job_completion_status status, vora_pp_job_handle)
{
    auto *f = static_cast<Finished *>(param);
    // The status is stored before the call is counted, so whoever sees the count also sees the
    // status that belongs to it.
    f->status = status;
    f->calls++;
}

TEST_F(BaseContext, DestructionBlocksUntilTheModelReleasesARunningJob)
{
    vora_base_ctx_handle ctx = _vora_base_context_create();
    ASSERT_NE(nullptr, ctx);
    // Completions are held before the job starts; otherwise it could finish before the destruction
    // begins and nothing would be left to wait for.
    model().hold_completions();
    Finished f;
    vora_pp_job_handle job = _vora_pp_job_new(ctx, 1, nullptr);
    ASSERT_NE(nullptr, job);
    _vora_pp_job_set_callback(job, on_pp_done, &f);
    _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, nullptr);

    std::atomic<bool> destroyed{false};
    // The destruction is expected to block, so it gets its own thread and leaves this one free to
    // release the job.
    std::thread t([&] {
        _vora_base_context_destroy(ctx);
        destroyed = true;
    });
    // The pause gives a destruction that does not wait the time to return. A slow start of the
    // thread cannot make the checks below fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(destroyed.load());
    EXPECT_EQ(0, f.calls.load());
    model().release_completions();
    t.join();
    // After the join the callback must have run exactly once, so the destruction may not return
    // ahead of it.
    EXPECT_EQ(1, f.calls.load());
    EXPECT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, f.status.load());
    EXPECT_EQ(0u, model().open_connections());
}

TEST_F(BaseContext, CleanupWorkerRunsQueuedTasks)
{
    vora_base_ctx_handle ctx = _vora_base_context_create();
    ASSERT_NE(nullptr, ctx);
    std::atomic<int> ran{0};
    // The lambda captures nothing and reaches the counter through its argument, so it can be
    // passed as a plain function pointer.
    auto task = [](void *p) { static_cast<std::atomic<int> *>(p)->fetch_add(1); };
    for (int i = 0; i < 3; ++i) ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_cleanup_thread_enqueue(ctx, task, &ran));
    // No other wait is needed before reading the counter, which must stay alive until this call
    // returns.
    _vora_base_context_destroy(ctx); /* the worker runs what it accepted before it stops */
    EXPECT_EQ(3, ran.load());
}

using BaseContextDeathTest = ModelTest;

TEST_F(BaseContextDeathTest, ForeignOrDamagedHandles)
{
    // In this style the death test's child process runs the test binary afresh instead of
    // continuing from a bare fork, which matters because a context starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vora_base_context other{};
    // A real context is created first, because a destruction with no context at all does nothing
    // and would not reach the check on the handle.
    EXPECT_CHECK_FAILS(
        {
            (void)_vora_base_context_create();
            _vora_base_context_destroy(&other);
        },
        "Invalid in call to _vora_base_common_context_destroy.");
    // The check on the magic must reject this handle before an owner is added to it.
    other.magic = 0;
    EXPECT_CHECK_FAILS(_vora_base_common_context_reference_add(&other),
                       "Base context damaged or invalid in call to _vora_base_common_context_reference_add");
}

} // namespace
