// PP jobs: building, starting and completing them against the device model.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <errno.h>

#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/arch/arch_011_udd/base_arch_pp.h"
#include "base/common/pp/base_common_pp_job.h"
#include "base/os/linux/vora_uku.h"
#include "base/vora_mem.h"
#include "base/vora_pp_job.h"
#include "base/vora_sync.h"
#include "jobs_test_support.h"

namespace {

using jobs_test::ContextTest;
using jobs_test::eventually;
using jobs_test::model;

// Drives PP jobs from creation through start to completion and compares what reaches the device
// model with what was set on the job. Starting a job leaves a request in the model's log, from
// which the tests decode the start record. Completion comes back through the job's callback, wait
// handle, sync handle or memory free list, often on another thread, so results are read under a
// lock, after a wait or by polling. Tests that must look at a job while it is still pending hold
// the model's completions before starting it.
struct Completion {
    std::mutex m;
    int calls = 0;
    u32 status = 0;
    std::thread::id thread;
    vora_pp_job_handle job = nullptr;
    vora_base_ctx_handle ctx = nullptr;
};

// Runs on whichever thread completes the job, so every field is written under the mutex. The calls
// are counted rather than flagged, which lets a test notice a second call. The Completion behind
// param must outlive the job's completion.
void on_done(vora_base_ctx_handle ctx, void *param, vora_job_completion_status status, vora_pp_job_handle job)
{
    auto *c = static_cast<Completion *>(param);
    std::lock_guard<std::mutex> lk(c->m);
    c->calls++;
    c->status = status;
    c->thread = std::this_thread::get_id();
    c->job = job;
    c->ctx = ctx;
}

// Decodes the logged start requests into copies, in the order the jobs were started. The log keeps
// growing until clear_log, so a test that starts jobs in rounds has to clear it between them.
std::vector<_vora_uk_pp_start_job_s> started_records()
{
    std::vector<_vora_uk_pp_start_job_s> out;
    for (const auto &r : jobs_test::requests(VORA_IOC_PP_START_JOB))
        out.push_back(r.in_as<_vora_uk_pp_start_job_s>());
    return out;
}

// Identifies the notification thread as the one that issued the first logged wait request. With no
// such request in the log it returns a default id, which equals that of no running thread.
std::thread::id notification_thread()
{
    auto waits = jobs_test::requests(VORA_IOC_WAIT_FOR_NOTIFICATION);
    return waits.empty() ? std::thread::id() : waits[0].thread;
}

using PpJob = ContextTest;

// Gives each part of the job a distinct value, so that a field copied to the wrong place or
// shifted by one shows up as a mismatch in the logged record.
TEST_F(PpJob, StartRecordCarriesTheWholeJobAndTheCallbackRunsOnceOnTheNotificationThread)
{
    vora_pp_job_handle job = _vora_pp_job_new(ctx_, 4, nullptr);
    ASSERT_NE(nullptr, job);
    for (u32 i = 0; i < 23; ++i) _vora_pp_job_set_common_render_reg(job, i, 0x1000 + i);
    // The identifier carries the unit in steps of 64 and the register below that: unit 1 with i =
    // 3 is identifier 131 and gets the value 0x203, which is expected back in wb1_registers[3].
    for (u32 unit = 0; unit < 3; ++unit)
        for (u32 i = 0; i < 12; ++i) _vora_pp_job_set_common_render_reg(job, 64 * (unit + 1) + i, (unit + 1) << 8 | i);
    // Starts at core 1 because core 0 has no slot of its own: its values live in the common frame
    // registers. Core n is therefore found at index n - 1 of the per-core arrays.
    for (int core = 1; core < 8; ++core) {
        _vora_pp_job_set_specific_render_reg(job, core, 0, 0x2000 + core);
        _vora_pp_job_set_specific_render_reg(job, core, 12, 0x3000 + core);
    }
    // The first value is expected unchanged in dlbu_registers[0]; the next three words are
    // compared as packed literals, so any change to the packing fails this test.
    vk6_pp_job_frame_info info = {0xABC00, 2, 3, VK5_TILE_BLOCK_SIZE_256, 1, 2, 0x400};
    _vora_pp_job_k6_set_frame_info(job, &info);
    _vora_pp_job_set_identity(job, 7, 9);
    _vora_pp_job_set_frame_id(job, 5);
    _vora_pp_job_set_barrier(job);
    Completion c;
    _vora_pp_job_set_callback(job, on_done, &c);
    // Fetched before the start, because afterwards the job may finish on another thread at any
    // moment. Asking twice must yield the same handle, so there is only one to wait on.
    vora_base_wait_handle wh = _vora_pp_job_get_wait_handle(job);
    ASSERT_NE(nullptr, wh);
    EXPECT_EQ(wh, _vora_pp_job_get_wait_handle(job));

    _vora_pp_job_start(job, VORA_JOB_PRI_LOW, nullptr);
    _vora_wait_on_handle(wh);
    {
        // The inner scope gives the mutex back before the test sleeps. A repeated callback would
        // need it, and the second lock further down would otherwise be taken twice by the same
        // thread.
        std::lock_guard<std::mutex> lk(c.m);
        EXPECT_EQ(1, c.calls); /* the callback runs before the wake-up */
        EXPECT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, c.status);
        EXPECT_EQ(notification_thread(), c.thread);
        EXPECT_NE(std::this_thread::get_id(), c.thread);
        EXPECT_EQ(job, c.job);
        EXPECT_EQ(ctx_, c.ctx);
    }

    auto records = started_records();
    ASSERT_EQ(1u, records.size());
    const _vora_uk_pp_start_job_s &r = records[0];
    EXPECT_EQ(vora_uk_ctx, r.ctx);
    // Only the pointer value is compared. The job has completed by now and must not be accessed
    // through it.
    EXPECT_EQ((void *)job, r.user_job_ptr);
    EXPECT_EQ((u32)VORA_JOB_PRI_LOW, r.priority);
    for (u32 i = 0; i < 23; ++i) EXPECT_EQ(0x1000 + i, r.frame_registers[i]);
    for (u32 i = 0; i < 12; ++i) {
        EXPECT_EQ(0x100 | i, r.wb0_registers[i]);
        EXPECT_EQ(0x200 | i, r.wb1_registers[i]);
        EXPECT_EQ(0x300 | i, r.wb2_registers[i]);
    }
    for (u32 core = 1; core < 8; ++core) {
        EXPECT_EQ(0x2000 + core, r.frame_registers_addr_frame[core - 1]);
        EXPECT_EQ(0x3000 + core, r.frame_registers_addr_stack[core - 1]);
    }
    EXPECT_EQ(0xABC00u, r.dlbu_registers[0]);
    EXPECT_EQ(0x00020001u, r.dlbu_registers[1]);
    EXPECT_EQ(0x10020001u, r.dlbu_registers[2]);
    EXPECT_EQ(0x02010000u, r.dlbu_registers[3]);
    EXPECT_EQ(4u, r.num_cores);
    EXPECT_EQ(7u, r.frame_builder_id);
    EXPECT_EQ(9u, r.flush_id);
    EXPECT_EQ((u32)_VORA_PP_JOB_FLAG_BARRIER, r.flags);
    // No fence and no stream are expressed as -1, since 0 would be a valid file descriptor.
    EXPECT_EQ(-1, r.fence);
    EXPECT_EQ(-1, r.stream);
    EXPECT_EQ(0u, r.perf_counter_flag);
    EXPECT_EQ(0u, r.num_memory_cookies);

    // Leaves time for a wrongly repeated callback to arrive. A correct driver cannot fail here on
    // a slow machine; the delay only limits which late repeats are noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lk(c.m);
    EXPECT_EQ(1, c.calls);
}

// Uses callbacks that append an id to a shared list, so that the list itself shows the completion
// order of the three jobs.
TEST_F(PpJob, JobsCompleteInStartOrderAroundABarrier)
{
    struct Order {
        std::mutex m;
        std::vector<int> seen;
    } order;
    // Each callback gets one of these as its parameter. They sit on the test's stack together with
    // the list, which is why the test waits for all three callbacks before it ends.
    struct Tag {
        Order *order;
        int id;
    } tags[3] = {{&order, 0}, {&order, 1}, {&order, 2}};
    // Keeps all three jobs pending until the last one is started. Without it each job could finish
    // before the next start, and the order would prove nothing.
    model().hold_completions();
    for (Tag &t : tags) {
        vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
        ASSERT_NE(nullptr, job);
        if (t.id == 1) _vora_pp_job_set_barrier(job);
        _vora_pp_job_set_callback(
            job,
            [](vora_base_ctx_handle, void *p, vora_job_completion_status, vora_pp_job_handle) {
                Tag *tag = static_cast<Tag *>(p);
                std::lock_guard<std::mutex> lk(tag->order->m);
                tag->order->seen.push_back(tag->id);
            },
            &t);
        _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, nullptr);
    }
    auto records = started_records();
    ASSERT_EQ(3u, records.size());
    // Masks out the barrier bit so that this check does not depend on other flags in the record.
    EXPECT_EQ(0u, records[0].flags & _VORA_PP_JOB_FLAG_BARRIER);
    EXPECT_EQ((u32)_VORA_PP_JOB_FLAG_BARRIER, records[1].flags & _VORA_PP_JOB_FLAG_BARRIER);
    model().release_completions();
    // These jobs have no wait handle, so the test polls. The size is read under the same mutex the
    // callbacks use, and once it is 3 nothing appends any more, so the list can be compared
    // without the lock.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lk(order.m);
        return order.seen.size() == 3;
    }));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), order.seen);
}

// Checks that an identifier divided by 64 selects the register group and the remainder the index:
// 139 is 2 * 64 + 11 and lands in wb1_regs[11]. The table covers the first and last register of
// each group.
TEST_F(PpJob, RegisterIdentifiersSelectGroupAndIndex)
{
    vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
    ASSERT_NE(nullptr, job);
    struct Case {
        vora_reg_id id;
        vora_reg_value *slot;
    };
    vora_pp_registers &regs = job->registers;
    const Case cases[] = {
        {0, &regs.frame_regs[0]},   {22, &regs.frame_regs[22]}, {64, &regs.wb0_regs[0]},
        {75, &regs.wb0_regs[11]},   {128, &regs.wb1_regs[0]},   {139, &regs.wb1_regs[11]},
        {192, &regs.wb2_regs[0]},   {203, &regs.wb2_regs[11]},
    };
    // The value grows with each case, so a slot cannot pass by still holding what an earlier case
    // wrote.
    u32 value = 1;
    for (const Case &c : cases) {
        _vora_pp_job_set_common_render_reg(job, c.id, value);
        EXPECT_EQ(value, *c.slot) << "register " << c.id;
        ++value;
    }
    // Covers the per-core slots: core 3 uses index 2 and core 7 index 6, while core 0 falls
    // through to the common register, so its register 12 is frame_regs[12].
    _vora_pp_job_set_specific_render_reg(job, 3, 12, 0xAA);
    EXPECT_EQ(0xAAu, regs.frame_regs_addr_stack[2]);
    _vora_pp_job_set_specific_render_reg(job, 0, 12, 0xBB);
    EXPECT_EQ(0xBBu, regs.frame_regs[12]);
    _vora_pp_job_set_specific_render_reg(job, 7, 0, 0xCC);
    EXPECT_EQ(0xCCu, regs.frame_regs_addr_frame[6]);

    // The attachment address is read back from register 1 of each write-back group. Index 3 lies
    // past the three groups and yields 0 rather than a failure.
    _vora_pp_job_set_common_render_reg(job, 64 + 1, 0x111);
    _vora_pp_job_set_common_render_reg(job, 128 + 1, 0x222);
    _vora_pp_job_set_common_render_reg(job, 192 + 1, 0x333);
    EXPECT_EQ(0x111u, _vora_pp_job_get_render_attachment_address(job, 0));
    EXPECT_EQ(0x222u, _vora_pp_job_get_render_attachment_address(job, 1));
    EXPECT_EQ(0x333u, _vora_pp_job_get_render_attachment_address(job, 2));
    EXPECT_EQ(0u, _vora_pp_job_get_render_attachment_address(job, 3));
    EXPECT_TRUE(_vora_pp_job_is_updateable(job));
    // A job that was not started is still owned by the test, so it is freed by hand.
    _vora_pp_job_free(job);
}

// When the kernel refuses the start, the job still has to complete towards its listeners, with an
// error status and before the start call returns.
TEST_F(PpJob, RefusedStartCompletesAtOnceOnTheCallingThread)
{
    model().inject_errno(VORA_IOC_PP_START_JOB, EINVAL);
    vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
    ASSERT_NE(nullptr, job);
    Completion c;
    _vora_pp_job_set_callback(job, on_done, &c);
    vora_sync_handle sync = _vora_sync_handle_new(ctx_);
    std::atomic<int> synced{0};
    _vora_sync_handle_cb_function_set(sync, jobs_test::count_calls, &synced);
    _vora_pp_job_add_to_sync_handle(sync, job);
    // Flushing first leaves the job's reference as the only thing the sync handle waits for, so
    // the failed start must be what completes it.
    _vora_sync_handle_flush(sync);

    _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, nullptr);
    // Read without a lock or a wait: the callback has already run on this very thread, inside the
    // start call.
    EXPECT_EQ(1, c.calls);
    EXPECT_EQ((u32)VORA_JOB_STATUS_END_UNKNOWN_ERR, c.status);
    EXPECT_EQ(std::this_thread::get_id(), c.thread);
    EXPECT_EQ(1, synced.load());
}

TEST_F(PpJob, JobWithoutListenersIsStartedWithoutNotificationAndFreedAtOnce)
{
    // The held job stays unfinished in the model. If it still kept a hold on the context, the
    // destruction at the end of the test would wait for it.
    model().hold_completions();
    vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
    ASSERT_NE(nullptr, job);
    _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, nullptr);
    auto records = started_records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ((u32)_VORA_PP_JOB_FLAG_NO_NOTIFICATION, records[0].flags);
    /* The job no longer holds the context: destruction does not wait for the held job. */
    destroy_context();
}

TEST_F(PpJob, MemoryFreeListWaitsForTheGpu)
{
    model().hold_completions();
    // Sizes are compared with this starting total, so memory the context already holds does not
    // matter.
    const u32 before = _vora_base_common_mem_get_total_allocated_size();
    vora_mem_handle mem = _vora_mem_alloc(ctx_, 4096, 64, VORA_PP_READ);
    vora_mem_handle mem2 = _vora_mem_alloc(ctx_, 128, 64, VORA_PP_READ);
    ASSERT_NE(nullptr, mem);
    ASSERT_NE(nullptr, mem2);
    vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
    ASSERT_NE(nullptr, job);
    _vora_base_common_pp_job_add_mem_to_free_list(job, mem);
    _vora_base_common_pp_job_add_mem_to_free_list(job, mem2);
    // The job has neither callback nor wait handle. Its memory list alone must keep the
    // notification on, since the memory may only be freed once the job is done.
    _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, nullptr);

    auto records = started_records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(0u, records[0].flags & _VORA_PP_JOB_FLAG_NO_NOTIFICATION);
    // Gives a premature free time to happen. Both blocks, 4096 + 128 = 4224 bytes, must still be
    // counted while the job is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(before + 4096 + 128, _vora_base_common_mem_get_total_allocated_size());
    model().release_completions();
    EXPECT_TRUE(eventually([&] { return _vora_base_common_mem_get_total_allocated_size() == before; }));
}

// Known statuses reach the callback unchanged, one of them with a message. Values the driver does
// not know, such as 0x3, are reported as 0x800000 and announced on standard output.
TEST_F(PpJob, KernelStatusesReachTheCallback)
{
    jobs_test::expect_kernel_statuses(
        {
            {0x10000, 0x10000, ""},
            {0x40000, 0x40000, ""},
            {0x1000000, 0x1000000, ""},
            {0x800000, 0x800000, ""},
            {0x2000000, 0x2000000, "Vora pp job returned unfinished, SYSTEM_UNUSABLE\n"},
            {0x4000000, 0x800000, "Vora pp job returned unfinished, UNKNOWN ERR\n"},
            {0x3, 0x800000, "Vora pp job returned unfinished, UNKNOWN ERR\n"},
        },
        [&](u32 *status) {
            vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
            ASSERT_NE(nullptr, job);
            Completion c;
            _vora_pp_job_set_callback(job, on_done, &c);
            vora_base_wait_handle wh = _vora_pp_job_get_wait_handle(job);
            _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, nullptr);
            // The wait must end before this function returns, because the callback writes to the
            // local c. It also makes the status readable without the lock, as the callback runs
            // before the wake-up.
            _vora_wait_on_handle(wh);
            *status = c.status;
        });
}

TEST_F(PpJob, StreamFenceOnlyWhenTheCallerAsksForOne)
{
    _vora_uk_stream_create_s sc = {vora_uk_ctx, -1};
    ASSERT_EQ(_VORA_OSK_ERR_OK, _vora_uku_stream_create(&sc));
    vora_base_stream stream = {(u32)sc.fd};

    for (bool want_fence : {false, true}) {
        SCOPED_TRACE(want_fence);
        // Each round expects exactly one start record, so the record of the previous round has to
        // go.
        model().clear_log();
        vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, &stream);
        ASSERT_NE(nullptr, job);
        // The marker -7 differs from -1, so an output left untouched can be told from one set to
        // no fence.
        vora_fence_handle fence = -7;
        _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, want_fence ? &fence : nullptr);
        auto records = started_records();
        ASSERT_EQ(1u, records.size());
        if (want_fence) {
            EXPECT_EQ(sc.fd, records[0].stream);
            // A fence does not count as a listener: the job still asks for no notification, and
            // the whole flag word is compared to show it.
            EXPECT_EQ((u32)(_VORA_PP_JOB_FLAG_FENCE | _VORA_PP_JOB_FLAG_NO_NOTIFICATION), records[0].flags);
            EXPECT_NE(-1, fence);
            EXPECT_NE(-7, fence);
        } else {
            // The job was created with the stream in both rounds, yet the stream is passed on only
            // when a fence is wanted.
            EXPECT_EQ(-1, records[0].stream);
            EXPECT_EQ((u32)_VORA_PP_JOB_FLAG_NO_NOTIFICATION, records[0].flags);
        }
    }
    _vora_uk_stream_destroy_s sd = {vora_uk_ctx, sc.fd};
    (void)_vora_uku_stream_destroy(&sd);
}

// The first fence, 11, is stored; adding 12 fails with a message and leaves 11 in place, which is
// then the fence in the start record.
TEST_F(PpJob, SecondPreFenceCannotBeMerged)
{
    vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
    ASSERT_NE(nullptr, job);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_base_common_pp_job_set_fence(job, 11));
    testing::internal::CaptureStdout();
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_common_pp_job_set_fence(job, 12));
    EXPECT_EQ("Failed to merge job fences; new fence not set on job\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(11, job->pre_fence);
    _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, nullptr);
    auto records = started_records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(11, records[0].fence);
}

// Freeing a job that was not started must do all that a completion would do for its waiter, sync
// handle and memory list, without sending anything to the kernel.
TEST_F(PpJob, FreeingAnUnstartedJobWakesItsWaiterAndReleasesItsSyncHandle)
{
    vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
    ASSERT_NE(nullptr, job);
    vora_base_wait_handle wh = _vora_pp_job_get_wait_handle(job);
    vora_sync_handle sync = _vora_sync_handle_new(ctx_);
    std::atomic<int> synced{0};
    _vora_sync_handle_cb_function_set(sync, jobs_test::count_calls, &synced);
    _vora_pp_job_add_to_sync_handle(sync, job);
    _vora_sync_handle_flush(sync);
    vora_mem_handle mem = _vora_mem_alloc(ctx_, 256, 64, VORA_PP_READ);
    _vora_base_common_pp_job_add_mem_to_free_list(job, mem);
    // Taken after the allocation, so freeing the job must lower the total by exactly 256.
    const u32 allocated = _vora_base_common_mem_get_total_allocated_size();

    // The waiter may reach the handle before or after the job is freed; both orders must let it
    // return. If the free did not trigger the handle, the join would hang.
    std::thread waiter([&] { _vora_wait_on_handle(wh); });
    _vora_pp_job_free(job);
    waiter.join();
    EXPECT_EQ(1, synced.load());
    EXPECT_EQ(allocated - 256, _vora_base_common_mem_get_total_allocated_size());
    EXPECT_TRUE(started_records().empty());
}

/* A callback may register its job with a sync handle: the finished job's reference goes with it. */
void register_from_the_callback(vora_base_ctx_handle, void *param, vora_job_completion_status, vora_pp_job_handle job)
{
    _vora_pp_job_add_to_sync_handle(static_cast<vora_sync_handle>(param), job);
}

TEST_F(PpJob, SyncHandleRegisteredFromTheCallbackIsReleased)
{
    vora_sync_handle sync = _vora_sync_handle_new(ctx_);
    ASSERT_NE(nullptr, sync);
    std::atomic<int> synced{0};
    _vora_sync_handle_cb_function_set(sync, jobs_test::count_calls, &synced);
    vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
    ASSERT_NE(nullptr, job);
    _vora_pp_job_set_callback(job, register_from_the_callback, sync);
    vora_base_wait_handle wh = _vora_pp_job_get_wait_handle(job);
    _vora_pp_job_start(job, VORA_JOB_PRI_NORMAL, nullptr);
    // The callback has run once this returns, so its registration is in place before the flush.
    // Flushed earlier, the handle would have no references and would complete without the job.
    _vora_wait_on_handle(wh);
    _vora_sync_handle_flush(sync);
    // The job may give up its reference only after waking the waiter, so the count is polled
    // instead of being read once.
    EXPECT_TRUE(vora_test::poll_until([&] { return synced.load() == 1; }, std::chrono::seconds(5)));
    /* Without the release the handle would hold the context's end up: let it go. */
    if (0 == synced.load()) _vora_base_common_sync_handle_release_reference(sync);
}

TEST_F(PpJob, WriteBackSwitchOffAndCoreCount)
{
    _vora_base_common_pp_job_disable_wb(3, 4, VORA_PP_JOB_WB1);
    auto disabled = model().disabled_write_backs();
    ASSERT_EQ(1u, disabled.size());
    EXPECT_EQ(3u, disabled[0].fb_id);
    EXPECT_EQ(4u, disabled[0].flush_id);
    EXPECT_EQ(2u, disabled[0].wbx);

    /* A failed query counts as one core and is asked again next time; a success is kept. */
    _vora_base_arch_pp_debug_forget_num_cores();
    model().set_pp_cores(4);
    model().inject_errno(VORA_IOC_PP_NUMBER_OF_CORES_GET, EIO);
    EXPECT_EQ(1u, _vora_pp_get_num_cores());
    EXPECT_EQ(4u, _vora_pp_get_num_cores());
    // With the model now reporting 2 cores, an answer of 4 can only be the kept one. The empty log
    // confirms that no query was made.
    model().set_pp_cores(2);
    model().clear_log();
    EXPECT_EQ(4u, _vora_pp_get_num_cores());
    EXPECT_TRUE(jobs_test::requests(VORA_IOC_PP_NUMBER_OF_CORES_GET).empty());
    EXPECT_EQ(0xCF07u, _vora_base_arch_pp_get_product_id());
}

using PpJobDeathTest = ContextTest;

TEST_F(PpJobDeathTest, ContractViolations)
{
    // The context brings a second thread with it, and a plain fork of a process with several
    // threads is unreliable. This style runs the test anew in the child process instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vora_pp_job_handle job = _vora_pp_job_new(ctx_, 1, nullptr);
    ASSERT_NE(nullptr, job);
    // Both identifiers are the first ones past their group: 76 is 64 + 12 with twelve write-back
    // registers, and 23 follows frame registers 0 to 22.
    EXPECT_CHECK_FAILS(_vora_pp_job_set_common_render_reg(job, 76, 1), "Invalid register id 76");
    EXPECT_CHECK_FAILS(_vora_pp_job_set_common_render_reg(job, 23, 1), "Invalid register id 23");
    EXPECT_CHECK_FAILS(_vora_pp_job_set_specific_render_reg(job, 8, 0, 1),
                       "Setting register for invalid core number 8");
    EXPECT_CHECK_FAILS(_vora_pp_job_set_specific_render_reg(job, 1, 5, 1),
                       "Attempting to set invalid specific register 5");
    EXPECT_CHECK_FAILS(_vora_pp_job_free(nullptr), "Null pointer job");
    EXPECT_CHECK_FAILS(
        {
            vora_sync_handle s = _vora_sync_handle_new(ctx_);
            _vora_pp_job_add_to_sync_handle(s, job);
            _vora_pp_job_add_to_sync_handle(s, job);
        },
        "Multiple sync handle registrations of a job is not supported");
    // The state is overwritten only in the child process. The parent's job stays unstarted, which
    // is why it can still be freed at the end.
    EXPECT_CHECK_FAILS(
        {
            job->state = VORA_PP_JOB_RUNNING;
            _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, nullptr);
        },
        "Invalid job state transition. Can't end up in 4 from 4");
    _vora_pp_job_free(job);
}

} // namespace
