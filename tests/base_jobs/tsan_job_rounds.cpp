// Several threads run seeded rounds of PP and GP jobs at once on one base context: each round
// builds a parent sync handle monitoring child sync handles, starts jobs with a random mix of
// callback, wait handle, memory list and auto-free off into the children, flushes everything in a
// random order and waits. Every callback runs once, every handle completes once (the parent after
// its children), every kept job comes back to its owner, and the memory comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/common/mem/base_common_mem.h"
#include "base/vora_gp_job.h"
#include "base/vora_mem.h"
#include "base/vora_pp_job.h"
#include "base/vora_sync.h"
#include "base/vora_worker.h"
#include "jobs_test_support.h"

namespace {

using jobs_test::ContextTest;

struct Job {
    bool keep = false;
    std::atomic<int> calls{0};
    vora_gp_job_handle gp = nullptr;
    vora_base_wait_handle wait = nullptr;
};

struct Handle {
    std::atomic<int> completions{0};
    std::atomic<int> *parent_completions = nullptr;
    int children_seen = -1; /* completed children when the parent completed */
    std::atomic<int> *children_done = nullptr;
};

void on_pp(vora_base_ctx_handle, void *p, vora_job_completion_status, vora_pp_job_handle)
{
    static_cast<Job *>(p)->calls.fetch_add(1);
}

vora_bool on_gp(vora_base_ctx_handle, void *p, vora_job_completion_status, vora_gp_job_handle)
{
    static_cast<Job *>(p)->calls.fetch_add(1);
    return VORA_TRUE;
}

void on_child(vora_base_ctx_handle, void *p)
{
    auto *h = static_cast<Handle *>(p);
    h->children_done->fetch_add(1);
    h->completions.fetch_add(1);
}

void on_parent(vora_base_ctx_handle, void *p)
{
    auto *h = static_cast<Handle *>(p);
    h->children_seen = h->children_done->load();
    h->completions.fetch_add(1);
}

class JobRounds : public ContextTest {
protected:
    void run_rounds(u32 seed, int rounds, std::atomic<int> &failures)
    {
        std::mt19937 rng(seed);
        auto pick = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
        for (int round = 0; round < rounds; ++round) {
            std::atomic<int> children_done{0};
            Handle parent_rec;
            parent_rec.children_done = &children_done;
            vora_sync_handle parent = _vora_sync_handle_new(ctx_);
            if (parent == nullptr) { ++failures; return; }
            _vora_sync_handle_cb_function_set(parent, on_parent, &parent_rec);
            vora_base_wait_handle parent_wait = _vora_base_common_sync_handle_get_wait_handle(parent);

            const u32 n_children = pick(1, 3);
            std::vector<std::unique_ptr<Handle>> child_recs;
            std::vector<vora_sync_handle> children;
            for (u32 i = 0; i < n_children; ++i) {
                child_recs.push_back(std::make_unique<Handle>());
                child_recs.back()->children_done = &children_done;
                vora_sync_handle c = _vora_sync_handle_new(ctx_);
                if (c == nullptr) { ++failures; return; }
                _vora_sync_handle_cb_function_set(c, on_child, child_recs.back().get());
                _vora_sync_handle_add_to_sync_handle(parent, c);
                children.push_back(c);
            }

            std::vector<std::unique_ptr<Job>> jobs;
            const u32 n_jobs = pick(0, 6);
            for (u32 i = 0; i < n_jobs; ++i) {
                jobs.push_back(std::make_unique<Job>());
                Job &j = *jobs.back();
                vora_sync_handle into = children[pick(0, n_children - 1)];
                vora_mem_handle block = pick(0, 1) ? _vora_mem_alloc(ctx_, pick(1, 8192), 64, 0x3F) : nullptr;
                if (pick(0, 1)) {
                    vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
                    if (job == nullptr) { ++failures; return; }
                    _vora_pp_job_set_callback(job, on_pp, &j);
                    if (pick(0, 1)) j.wait = _vora_pp_job_get_wait_handle(job);
                    _vora_pp_job_add_to_sync_handle(into, job);
                    if (block) _vora_base_common_pp_job_add_mem_to_free_list(job, block);
                    _vora_pp_job_start(job, VORA_JOB_PRI_NORMAL, nullptr);
                } else {
                    vora_gp_job_handle job = _vora_gp_job_new(ctx_);
                    if (job == nullptr) { ++failures; return; }
                    j.gp = job;
                    j.keep = pick(0, 2) == 0;
                    _vora_gp_job_set_callback(job, on_gp, &j);
                    if (pick(0, 1)) j.wait = _vora_base_common_gp_job_get_wait_handle(job);
                    _vora_base_common_gp_job_add_to_sync_handle(into, job);
                    if (block) _vora_gp_job_add_mem_to_free_list(job, block);
                    if (j.keep) _vora_gp_job_set_auto_free_setting(job, VORA_FALSE);
                    _vora_gp_job_start(job, VORA_JOB_PRI_NORMAL);
                }
            }

            /* Flush children and parent in a random order. */
            std::vector<vora_sync_handle> order = children;
            order.insert(order.begin() + pick(0, n_children), parent);
            for (vora_sync_handle h : order) _vora_sync_handle_flush(h);
            _vora_wait_on_handle(parent_wait);
            for (auto &j : jobs)
                if (j->wait) _vora_wait_on_handle(j->wait);
            /* Callbacks run before the sync release, so they are done; the parent's callback may
             * still be running after its waiter woke. */
            if (!jobs_test::eventually([&] { return parent_rec.completions.load() == 1; })) ++failures;
            for (auto &c : child_recs)
                if (c->completions.load() != 1) ++failures;
            if (parent_rec.children_seen != (int)n_children) ++failures;
            for (auto &j : jobs) {
                if (j->calls.load() != 1) ++failures;
                if (j->keep) {
                    if (j->gp->state != VORA_GP_JOB_STATE_BUILDING) ++failures;
                    _vora_gp_job_free(j->gp);
                }
            }
        }
    }
};

TEST_F(JobRounds, ThreadsRunRandomRoundsOnOneContext)
{
    const u32 before = _vora_base_common_mem_get_total_allocated_size();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t) threads.emplace_back([&, t] { run_rounds(100 + t, 40, failures); });
    for (auto &t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_TRUE(vora_test::model().wait_idle());
    /* An auto-freed GP job's command lists go on the notification thread just after its callback. */
    EXPECT_TRUE(jobs_test::eventually([&] { return before == _vora_base_common_mem_get_total_allocated_size(); }))
        << "GPU memory left: " << _vora_base_common_mem_get_total_allocated_size() - before;
    destroy_context();
}

} // namespace

namespace {

/* Producers keep adding tasks while the worker is told to quit: when quit returns, every task the
 * worker accepted has run exactly once, and no refused task runs. */
TEST(WorkerQuitRace, AcceptedTasksRunOnceRefusedNever)
{
    for (int round = 0; round < 20; ++round) {
        vora_base_worker_handle w = _vora_base_worker_create(VORA_FALSE);
        ASSERT_NE(nullptr, w);
        constexpr int kProducers = 3, kMax = 400;
        std::vector<std::vector<std::atomic<int>>> runs(kProducers);
        std::vector<std::vector<bool>> accepted(kProducers, std::vector<bool>(kMax, false));
        for (auto &r : runs) r = std::vector<std::atomic<int>>(kMax);
        std::atomic<bool> started{false};
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < kMax; ++i) {
                    if (i == 10) started = true;
                    const vora_err_code e = _vora_base_worker_task_add(
                        w, [](void *c) { static_cast<std::atomic<int> *>(c)->fetch_add(1); }, &runs[p][i]);
                    accepted[p][i] = e == VORA_ERR_NO_ERROR;
                    if (e != VORA_ERR_NO_ERROR) break;
                }
            });
        }
        while (!started) std::this_thread::yield();
        _vora_base_worker_quit(w);
        for (auto &t : producers) t.join();
        _vora_base_worker_destroy(w);
        for (int p = 0; p < kProducers; ++p) {
            for (int i = 0; i < kMax; ++i) {
                ASSERT_EQ(accepted[p][i] ? 1 : 0, runs[p][i].load()) << "producer " << p << " task " << i;
            }
        }
    }
}

} // namespace
