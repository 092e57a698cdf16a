// Seeded random rounds of PP and GP jobs against the device model: each job takes a random mix of
// callback, wait handle, sync-handle reference, memory list, tile heap with heap stalls, auto-free
// off and a callback that keeps the job, and some are freed by their creator unstarted; the kernel refuses some starts and reports injected
// statuses for others, and completions are held back and released in bursts. Every job's callback
// must run exactly once with the status its start deserves, every waiter must wake, the round's sync
// handle must complete once, and every block and the context's references must come back.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <errno.h>

#include "base/common/gp/base_common_gp_job.h"
#include "base/common/mem/base_common_mem.h"
#include "base/vora_gp_job.h"
#include "base/vora_mem.h"
#include "base/vora_pp_job.h"
#include "base/vora_sync.h"
#include "jobs_test_support.h"

namespace {

using jobs_test::ContextTest;
using jobs_test::model;

constexpr u32 KiB = 1024;

struct JobRec {
    bool pp = true;
    bool callback = false;
    bool wait = false;
    bool sync = false;
    bool memory = false;
    bool refuse = false;     /* the kernel refuses the start */
    u32 injected = 0;        /* status the kernel reports, 0 for none */
    u32 stalls = 0;          /* GP heap stalls before it finishes */
    u32 growths_allowed = 0; /* stalls its heap can answer */
    bool keep = false;       /* GP: auto-free off, the test frees it after completion */
    bool take_over = false;  /* GP: callback returns false (with auto-free off) */
    bool abandon = false;    /* built and freed by its creator, never started */

    std::atomic<int> calls{0};
    std::atomic<u32> status{0};
    std::thread::id thread;
    vora_base_wait_handle wait_handle = nullptr;
    vora_gp_job_handle gp = nullptr;
    vora_mem_handle heap = nullptr;
};

void on_pp(vora_base_ctx_handle, void *param, vora_job_completion_status status, vora_pp_job_handle)
{
    auto *r = static_cast<JobRec *>(param);
    r->status = (u32)status;
    r->thread = std::this_thread::get_id();
    r->calls.fetch_add(1);
}

vora_bool on_gp(vora_base_ctx_handle, void *param, vora_job_completion_status status, vora_gp_job_handle)
{
    auto *r = static_cast<JobRec *>(param);
    r->status = (u32)status;
    r->thread = std::this_thread::get_id();
    const bool take_over = r->take_over;
    r->calls.fetch_add(1); /* last touch: the test may free the job from here on */
    return take_over ? VORA_FALSE : VORA_TRUE;
}

void count_sync(vora_base_ctx_handle, void *param) { static_cast<std::atomic<int> *>(param)->fetch_add(1); }

class JobSequence : public ContextTest, public ::testing::WithParamInterface<u32> {
protected:
    std::mt19937 rng_;
    u32 pick(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng_); }
    bool chance(u32 percent) { return pick(0, 99) < percent; }

    static constexpr u32 kStatuses[] = {VORA_JOB_STATUS_END_SUCCESS, VORA_JOB_STATUS_END_OOM,   VORA_JOB_STATUS_END_ABORT,
                                        VORA_JOB_STATUS_END_HANG,    VORA_JOB_STATUS_END_SHUTDOWN, 0x3u};

    std::unique_ptr<JobRec> make_record()
    {
        auto r = std::make_unique<JobRec>();
        r->pp = chance(50);
        r->callback = chance(70);
        r->wait = chance(40);
        r->sync = chance(50);
        r->memory = chance(50);
        r->refuse = chance(15);
        r->abandon = !r->refuse && chance(8);
        if (!r->refuse && !r->abandon && r->callback && chance(30)) r->injected = kStatuses[pick(0, 5)];
        if (!r->pp) {
            r->keep = chance(30);
            /* The owner of a kept job learns of its completion through the callback. */
            if (r->keep) r->callback = true;
            r->take_over = r->keep && r->callback && chance(50);
            if (r->take_over) r->wait = false; /* a job whose callback keeps it takes no wait handle */
            if (!r->injected && !r->refuse && !r->abandon && chance(40)) {
                r->stalls = pick(1, 4);
                r->callback = true; /* the test frees the heap only after the job is done with it */
            }
        }
        return r;
    }

    /* The status the job's callback must see. */
    static u32 expected_status(const JobRec &r)
    {
        if (r.refuse) return VORA_JOB_STATUS_END_UNKNOWN_ERR;
        if (r.injected == 0x3u) return VORA_JOB_STATUS_END_UNKNOWN_ERR;
        if (r.injected) return r.injected;
        return VORA_JOB_STATUS_END_SUCCESS;
    }

    void start(JobRec &r, vora_sync_handle sync)
    {
        vora_mem_handle block = nullptr;
        if (r.memory) {
            block = _vora_mem_alloc(ctx_, pick(1, 4096), 64, 0x3F);
            ASSERT_NE(nullptr, block);
        }
        if (r.refuse) model().inject_errno(r.pp ? VORA_IOC_PP_START_JOB : VORA_IOC_GP2_START_JOB, EINVAL);
        if (r.injected) model().inject_job_status(r.injected);
        if (r.pp) {
            vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
            ASSERT_NE(nullptr, job);
            if (r.callback) _vora_pp_job_set_callback(job, on_pp, &r);
            if (r.wait) {
                r.wait_handle = _vora_pp_job_get_wait_handle(job);
                ASSERT_NE(nullptr, r.wait_handle);
            }
            if (r.sync) _vora_pp_job_add_to_sync_handle(sync, job);
            if (block) _vora_base_common_pp_job_add_mem_to_free_list(job, block);
            if (r.abandon) {
                _vora_pp_job_free(job);
            } else {
                _vora_pp_job_start(job, VORA_JOB_PRI_NORMAL, nullptr);
            }
        } else {
            vora_gp_job_handle job = _vora_gp_job_new(ctx_);
            ASSERT_NE(nullptr, job);
            r.gp = job;
            if (r.callback) _vora_gp_job_set_callback(job, on_gp, &r);
            if (r.wait) {
                r.wait_handle = _vora_base_common_gp_job_get_wait_handle(job);
                ASSERT_NE(nullptr, r.wait_handle);
            }
            if (r.sync) _vora_base_common_gp_job_add_to_sync_handle(sync, job);
            if (block) _vora_gp_job_add_mem_to_free_list(job, block);
            if (r.keep) _vora_gp_job_set_auto_free_setting(job, VORA_FALSE);
            if (r.stalls) {
                const u32 grow = pick(0, 3);
                r.heap = _vora_mem_heap_alloc(ctx_, 64 * KiB, 64 * KiB * (1 + grow), 64 * KiB);
                ASSERT_NE(nullptr, r.heap);
                r.growths_allowed = grow;
                _vora_gp_job_set_tile_heap(job, r.heap);
                model().set_gp_stalls(r.stalls);
            }
            if (r.abandon) {
                _vora_gp_job_free(job);
                r.gp = nullptr;
                r.keep = false;
            } else {
                ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_start(job, VORA_JOB_PRI_NORMAL));
            }
        }
        /* A refusal the start did not take would fail the next job instead. */
        model().inject_errno(VORA_IOC_PP_START_JOB, 0, 0);
        model().inject_errno(VORA_IOC_GP2_START_JOB, 0, 0);
    }

    void round()
    {
        std::atomic<int> sync_done{0};
        vora_sync_handle sync = _vora_sync_handle_new(ctx_);
        ASSERT_NE(nullptr, sync);
        _vora_sync_handle_cb_function_set(sync, count_sync, &sync_done);
        vora_base_wait_handle sync_wait = _vora_base_common_sync_handle_get_wait_handle(sync);
        ASSERT_NE(nullptr, sync_wait);

        const bool hold = chance(50);
        if (hold) model().hold_completions();
        std::vector<std::unique_ptr<JobRec>> jobs;
        const u32 n = pick(1, 10);
        for (u32 i = 0; i < n && !HasFatalFailure(); ++i) {
            jobs.push_back(make_record());
            start(*jobs.back(), sync);
        }
        if (hold) model().release_completions();
        _vora_sync_handle_flush(sync);
        _vora_wait_on_handle(sync_wait);
        /* The waiter may wake while the callback still runs on the completing thread. */
        ASSERT_TRUE(jobs_test::eventually([&] { return sync_done.load() > 0; }));
        EXPECT_EQ(1, sync_done.load());
        for (auto &j : jobs) {
            if (j->wait_handle) _vora_wait_on_handle(j->wait_handle);
        }
        ASSERT_TRUE(model().wait_idle());
        for (auto &j : jobs) {
            JobRec &r = *j;
            if (r.abandon) {
                EXPECT_EQ(0, r.calls.load()) << "a job never started completes nobody";
                continue;
            }
            if (r.callback) {
                ASSERT_TRUE(jobs_test::eventually([&] { return r.calls.load() > 0; }));
            }
            if (r.callback) {
                EXPECT_EQ(1, r.calls.load()) << (r.pp ? "PP" : "GP") << " callback runs once";
                if (r.stalls > r.growths_allowed) {
                    EXPECT_NE((u32)VORA_JOB_STATUS_END_SUCCESS, r.status.load()) << "heap could not grow";
                } else {
                    EXPECT_EQ(expected_status(r), r.status.load()) << (r.pp ? "PP" : "GP") << " refuse " << r.refuse;
                }
                if (r.refuse) {
                    EXPECT_EQ(std::this_thread::get_id(), r.thread) << "a refused start completes on its thread";
                }
            }
            if (r.keep) {
                /* Back in BUILDING with auto-free off (also when the callback kept it). */
                EXPECT_EQ(VORA_GP_JOB_STATE_BUILDING, r.gp->state);
                if (chance(50)) _vora_gp_job_reset(r.gp);
                _vora_gp_job_free(r.gp);
            }
            if (r.heap) _vora_mem_free(r.heap);
        }
    }
};

constexpr u32 JobSequence::kStatuses[];

TEST_P(JobSequence, EachJobCompletesOnceAndGivesEverythingBack)
{
    rng_.seed(GetParam());
    const u32 before = _vora_base_common_mem_get_total_allocated_size();
    for (int i = 0; i < 30 && !HasFatalFailure(); ++i) round();
    /* An auto-freed GP job's command lists go on the notification thread just after its callback. */
    EXPECT_TRUE(jobs_test::eventually([&] { return before == _vora_base_common_mem_get_total_allocated_size(); }))
        << "memory lists of completed jobs leak";
    /* Destroying the context waits for every job's context reference. */
    destroy_context();
}

INSTANTIATE_TEST_SUITE_P(Seeds, JobSequence, ::testing::Values(1u, 7u, 99u, 2024u));

/* A sweep over many seeds for local runs: VORA_SEQ_SEEDS="first count". */
using JobSequenceSweep = JobSequence;

TEST_F(JobSequenceSweep, DISABLED_ManySeeds)
{
    u32 first = 1, count = 50;
    vora_test::sweep_seeds(&first, &count);
    for (u32 seed = first; seed < first + count && !HasFailure(); ++seed) {
        SCOPED_TRACE(seed);
        rng_.seed(seed);
        for (int i = 0; i < 30 && !HasFatalFailure(); ++i) round();
        TearDown();
        SetUp();
    }
}

} // namespace
