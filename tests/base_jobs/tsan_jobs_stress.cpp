// Threaded use of sync handles, the worker, the base context and PP/GP jobs (run under
// ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/common/base_common_context.h"
#include "base/vora_gp_job.h"
#include "base/vora_pp_job.h"
#include "base/vora_sync.h"
#include "base/vora_worker.h"
#include "jobs_test_support.h"

namespace {

using jobs_test::ContextTest;
using jobs_test::ModelTest;

// Four threads at a time work on one shared object: a sync handle's references, a worker's queue,
// the base context's owners, and finally a sync handle fed by PP and GP jobs. The tests start
// their threads, join them, wait for the object to finish its work and only then compare totals,
// so a lost or doubled event shows up as a wrong number. The callbacks count through atomics
// because they can run on other threads than the one that reads the total.
void count(vora_base_ctx_handle, void *p) { static_cast<std::atomic<int> *>(p)->fetch_add(1); }

TEST(SyncHandleThreads, ConcurrentReleasesCompleteExactlyOnce)
{
    // A zeroed record on the stack is enough of a context here, so this test opens no device.
    vora_base_context record{};
    for (int round = 0; round < 50; ++round) {
        vora_sync_handle h = _vora_base_common_sync_handle_core_new(&record);
        ASSERT_NE(nullptr, h);
        std::atomic<int> completions{0};
        _vora_sync_handle_cb_function_set(h, count, &completions);
        // Fetched before the flush: once the handle is flushed and its references are gone it may
        // complete at any moment.
        vora_base_wait_handle wh = _vora_base_common_sync_handle_get_wait_handle(h);
        constexpr int kThreads = 4, kRefs = 50;
        // All 4 * 50 = 200 references exist before the first thread starts, so no release can run
        // ahead of its own registration.
        for (int i = 0; i < kThreads * kRefs; ++i) _vora_base_common_sync_handle_register_reference(h);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([h] {
                for (int i = 0; i < kRefs; ++i) _vora_base_common_sync_handle_release_reference(h);
            });
        // Flushing while the releases are still running lets either this call or a thread's last
        // release be the one that completes the handle; the callback must run once in both cases.
        _vora_sync_handle_flush(h);
        for (auto &t : threads) t.join();
        _vora_wait_on_handle(wh);
        EXPECT_EQ(1, completions.load());
    }
}

// Log shared by all tasks. The mutex guards the inner vectors; the outer one is sized before the
// threads start and never grows afterwards.
struct Ordered {
    std::mutex m;
    std::vector<std::vector<int>> per_thread;
};

// Argument of one task. The worker gets a pointer to it, so it must stay in place until the task
// has run.
struct OrderedTask {
    Ordered *log;
    int thread;
    int seq;
};

TEST(WorkerThreads, ConcurrentProducersKeepTheirOrder)
{
    vora_base_worker_handle w = _vora_base_worker_create(VORA_FALSE);
    ASSERT_NE(nullptr, w);
    constexpr int kThreads = 4, kTasks = 200;
    Ordered log;
    log.per_thread.resize(kThreads);
    std::vector<std::vector<OrderedTask>> tasks(kThreads);
    // The inner vectors are filled before any thread starts, because a later push_back could
    // reallocate and leave queued pointers dangling.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kTasks; ++i) tasks[t].push_back(OrderedTask{&log, t, i});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (OrderedTask &task : tasks[t]) {
                // The lambda captures nothing, so it converts to a plain function pointer; all it
                // needs comes through p.
                ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_worker_task_add(w, [](void *p) {
                    auto *ot = static_cast<OrderedTask *>(p);
                    std::lock_guard<std::mutex> lk(ot->log->m);
                    ot->log->per_thread[ot->thread].push_back(ot->seq);
                }, &task));
            }
        });
    for (auto &t : threads) t.join();
    // The log is read below without its mutex, so the queued tasks must have run by the time this
    // returns.
    _vora_base_worker_destroy(w);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ((size_t)kTasks, log.per_thread[t].size());
        // Tasks of different threads may interleave freely, but each thread's own list has to read
        // 0, 1, ... 199.
        for (int i = 0; i < kTasks; ++i) EXPECT_EQ(i, log.per_thread[t][i]);
    }
}

using ContextThreads = ModelTest;

TEST_F(ContextThreads, ConcurrentOwnersShareOneContext)
{
    // This owner stays until the end, so the context never loses its last owner while the threads
    // create and destroy theirs.
    vora_base_ctx_handle first = _vora_base_context_create();
    ASSERT_NE(nullptr, first);
    std::vector<std::thread> threads;
    std::atomic<int> same{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                vora_base_ctx_handle c = _vora_base_context_create();
                if (c == first) same++;
                (void)_vora_base_frame_id_get_new(c);
                _vora_base_context_destroy(c);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(80, same.load());
    // The threads took 4 * 20 = 80 ids, so the next one is 81; a lost increment would give a
    // smaller number.
    EXPECT_EQ(81u, _vora_base_frame_id_get_new(first));
    _vora_base_context_destroy(first);
}

// Counts successes only, so a job that ends with another status leaves the total short.
void pp_done(vora_base_ctx_handle, void *p, vora_job_completion_status status, vora_pp_job_handle)
{
    if (status == VORA_JOB_STATUS_END_SUCCESS) static_cast<std::atomic<int> *>(p)->fetch_add(1);
}

vora_bool gp_done(vora_base_ctx_handle, void *p, vora_job_completion_status status, vora_gp_job_handle)
{
    if (status == VORA_JOB_STATUS_END_SUCCESS) static_cast<std::atomic<int> *>(p)->fetch_add(1);
    return VORA_TRUE;
}

using JobThreads = ContextTest;

TEST_F(JobThreads, ManyThreadsStartJobsIntoOneSyncHandle)
{
    constexpr int kThreads = 4, kJobs = 40;
    vora_sync_handle sync = _vora_sync_handle_new(ctx_);
    ASSERT_NE(nullptr, sync);
    std::atomic<int> synced{0};
    _vora_sync_handle_cb_function_set(sync, count, &synced);
    // Taken before the flush below, while the handle cannot yet complete.
    vora_base_wait_handle wh = _vora_base_common_sync_handle_get_wait_handle(sync);
    std::atomic<int> pp_ok{0}, gp_ok{0};
    /* One reference keeps the handle open until every thread has added its jobs. */
    _vora_base_common_sync_handle_register_reference(sync);
    _vora_sync_handle_flush(sync);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kJobs; ++i) {
                vora_pp_job_handle pp = _vora_pp_job_new(ctx_, 1, nullptr);
                ASSERT_NE(nullptr, pp);
                // Callback and sync handle are set before the start, since the job may finish at
                // any time after it.
                _vora_pp_job_set_callback(pp, pp_done, &pp_ok);
                _vora_pp_job_add_to_sync_handle(sync, pp);
                _vora_pp_job_start(pp, VORA_JOB_PRI_HIGH, nullptr);

                vora_gp_job_handle gp = _vora_gp_job_new(ctx_);
                ASSERT_NE(nullptr, gp);
                ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_add_plbu_cmd(gp, (u64)i));
                _vora_gp_job_set_callback(gp, gp_done, &gp_ok);
                _vora_base_common_gp_job_add_to_sync_handle(sync, gp);
                _vora_gp_job_start(gp, VORA_JOB_PRI_NORMAL);
            }
        });
    for (auto &t : threads) t.join();
    // With the threads joined no more jobs are added, so from here the last job to finish may
    // complete the handle.
    _vora_base_common_sync_handle_release_reference(sync);
    _vora_wait_on_handle(wh);
    /* The waiter wakes before the sync callback runs on the completing thread. */
    EXPECT_TRUE(jobs_test::eventually([&] { return synced.load() == 1; }));
    // Both totals are 4 * 40 = 160. They need no polling, because a job's callback runs before the
    // job releases the sync handle.
    EXPECT_EQ(kThreads * kJobs, pp_ok.load());
    EXPECT_EQ(kThreads * kJobs, gp_ok.load());
}

} // namespace
