// The device model's kernel side, driven through the user-kernel layer.
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel_test_support.h"

namespace {

using kernel_test::eventually;
using vora_sim::Kernel;

// Drives the device model through the _vora_uku_* calls and checks both the records that come back
// and what the model logged. The fixture opens one connection per test; start_pp and start_gp
// queue jobs on it, and wait blocks for its next notification. Calls on model() arrange the
// behaviour that a following request meets, such as an injected status, held completions or a
// forced errno. Notifications queue in arrival order, so a test must take them in the order it
// caused them: one left unread is what the next wait returns.
class SimKernel : public kernel_test::ModelTest {
protected:
    // The base set-up comes before the open, and TearDown mirrors that by closing before the base
    // tear-down. A failed ASSERT here keeps the test body from running without a connection.
    void SetUp() override
    {
        ModelTest::SetUp();
        ASSERT_EQ(_vora_uku_open(&ctx_), _VORA_OSK_ERR_OK);
    }
    void TearDown() override
    {
        // A test may have closed the connection itself; close then left the closed value in ctx_,
        // and a second close would give INVALID_ARGS.
        if (ctx_ != VORA_UKU_CLOSED_CONTEXT) _vora_uku_close(&ctx_);
        ModelTest::TearDown();
    }

    // Blocks until ctx_ has a notification, so a test that expects one too many hangs instead of
    // failing. The result is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    _vora_uk_wait_for_notification_s wait()
    {
        _vora_uk_wait_for_notification_s n;
        memset(&n, 0, sizeof(n));
        n.ctx = ctx_;
        EXPECT_EQ(_vora_uku_wait_for_notification(&n), _VORA_OSK_ERR_OK);
        return n;
    }

    // frame_builder_id 2 and flush_id 5 are fixed marks that the log check and the executor test
    // look for. The record's fence starts at -1 and is copied to fence_out whether or not the
    // start succeeded, so -1 there means that no fence was handed out.
    _vora_osk_errcode_t start_pp(void *job, u32 flags = 0, s32 stream = -1, s32 *fence_out = nullptr)
    {
        _vora_uk_pp_start_job_s a;
        memset(&a, 0, sizeof(a));
        a.ctx = ctx_;
        a.user_job_ptr = job;
        a.frame_builder_id = 2;
        a.flush_id = 5;
        a.flags = flags;
        a.fence = -1;
        a.stream = stream;
        _vora_osk_errcode_t err = _vora_uku_pp_start_job(&a);
        if (fence_out) *fence_out = a.fence;
        return err;
    }

    // The heap bounds travel in frame registers 4 and 5; the finished notification later reports a
    // heap address that the tests compare with them.
    _vora_osk_errcode_t start_gp(void *job, u32 heap_start, u32 heap_end)
    {
        _vora_uk_gp_start_job_s a;
        memset(&a, 0, sizeof(a));
        a.ctx = ctx_;
        a.user_job_ptr = job;
        a.frame_registers[4] = heap_start;
        a.frame_registers[5] = heap_end;
        return _vora_uku_gp_start_job(&a);
    }

    // Context word of the test's connection: set by open, copied into each request record,
    // replaced by VORA_UKU_CLOSED_CONTEXT on close.
    void *ctx_ = nullptr;
};

TEST_F(SimKernel, VersionAndCoreQueries)
{
    // The version field works both ways: the caller's version goes in and the kernel's comes back,
    // with compatible telling whether the two agree.
    _vora_uk_get_api_version_s v = {ctx_, 0x140014, 0};
    ASSERT_EQ(_vora_uku_get_api_version(&v), _VORA_OSK_ERR_OK);
    EXPECT_EQ(v.version, 0x140014u);
    EXPECT_NE(v.compatible, 0);

    // 0x130013 goes in and 0x140014 comes out. Reusing the record also shows that compatible is
    // rewritten, since it still holds the nonzero answer of the first call.
    v.version = 0x130013;
    ASSERT_EQ(_vora_uku_get_api_version(&v), _VORA_OSK_ERR_OK);
    EXPECT_EQ(v.compatible, 0);
    EXPECT_EQ(v.version, 0x140014u);

    // The count is changed after the connection was opened, so the query has to give the current
    // value and not one taken at open.
    model().set_pp_cores(4);
    _vora_uk_get_pp_number_of_cores_s ppn = {ctx_, 0};
    _vora_uk_get_pp_core_version_s ppv = {ctx_, 0};
    _vora_uk_get_gp_number_of_cores_s gpn = {ctx_, 0};
    _vora_uk_get_gp_core_version_s gpv = {ctx_, 0};
    ASSERT_EQ(_vora_uku_get_pp_number_of_cores(&ppn), _VORA_OSK_ERR_OK);
    ASSERT_EQ(_vora_uku_get_pp_core_version(&ppv), _VORA_OSK_ERR_OK);
    ASSERT_EQ(_vora_uku_get_gp_number_of_cores(&gpn), _VORA_OSK_ERR_OK);
    ASSERT_EQ(_vora_uku_get_gp_core_version(&gpv), _VORA_OSK_ERR_OK);
    EXPECT_EQ(ppn.number_of_cores, 4u);
    EXPECT_EQ(ppv.version, 0xCF070000u);
    EXPECT_EQ(gpn.number_of_cores, 1u);
    EXPECT_NE(gpv.version, 0u);
}

TEST_F(SimKernel, SettingsReadAndChangedAtRunTime)
{
    // set_setting only stores the value. Had it posted a notification, the wait further down would
    // return setting 3 before setting 10.
    model().set_setting(3, 7);
    _vora_uk_get_user_settings_s all;
    memset(&all, 0, sizeof(all));
    all.ctx = ctx_;
    ASSERT_EQ(_vora_uku_get_user_settings(&all), _VORA_OSK_ERR_OK);
    EXPECT_EQ(all.settings[3], 7u);
    EXPECT_EQ(all.settings[0], 0u);

    _vora_uk_get_user_setting_s one = {ctx_, 3, 0};
    ASSERT_EQ(_vora_uku_get_user_setting(&one), _VORA_OSK_ERR_OK);
    EXPECT_EQ(one.value, 7u);
    // Index 10 is read successfully below and 11 is refused, so the upper limit lies between them.
    one.setting = 11;
    EXPECT_EQ(_vora_uku_get_user_setting(&one), _VORA_OSK_ERR_INVALID_ARGS);

    // change_setting stores the value and also posts it: the notification carries index and value,
    // and a later read agrees with it.
    model().change_setting(10, 1);
    _vora_uk_wait_for_notification_s n = wait();
    EXPECT_EQ(n.type, (u32)_VORA_NOTIFICATION_SETTINGS_CHANGED);
    EXPECT_EQ(n.data.setting_changed.setting, 10u);
    EXPECT_EQ(n.data.setting_changed.value, 1u);
    one.setting = 10;
    ASSERT_EQ(_vora_uku_get_user_setting(&one), _VORA_OSK_ERR_OK);
    EXPECT_EQ(one.value, 1u);
}

TEST_F(SimKernel, NotificationsAreFifoAndQuitWakesTheWaiter)
{
    // The two type values are arbitrary; they only have to pass through the queue unchanged and in
    // order.
    _vora_uk_post_notification_s p = {ctx_, 0x1234};
    ASSERT_EQ(_vora_uku_post_notification(&p), _VORA_OSK_ERR_OK);
    p.type = 0x5678;
    ASSERT_EQ(_vora_uku_post_notification(&p), _VORA_OSK_ERR_OK);
    EXPECT_EQ(wait().type, 0x1234u);
    EXPECT_EQ(wait().type, 0x5678u);

    std::atomic<u32> got{0};
    std::thread waiter([&] { got = wait().type; });
    // Polls the log until the waiter's request is there and unfinished. Without this step the
    // second wait below could reach the model first and block this thread, with nobody left to
    // post the quit.
    ASSERT_TRUE(eventually([&] {
        for (const auto &r : model().log())
            if (r.code == VORA_IOC_WAIT_FOR_NOTIFICATION && !r.finished) return true;
        return false;
    }));

    /* One waiter per connection. */
    _vora_uk_wait_for_notification_s second;
    // Built by hand because wait() expects success, while this request must be refused at once
    // instead of blocking.
    memset(&second, 0, sizeof(second));
    second.ctx = ctx_;
    EXPECT_EQ(_vora_uku_wait_for_notification(&second), _VORA_OSK_ERR_FAULT);

    // The quit has to be posted before the join, since the waiter returns only when a notification
    // reaches it.
    p.type = _VORA_NOTIFICATION_APPLICATION_QUIT;
    ASSERT_EQ(_vora_uku_post_notification(&p), _VORA_OSK_ERR_OK);
    waiter.join();
    EXPECT_EQ(got.load(), (u32)_VORA_NOTIFICATION_APPLICATION_QUIT);
}

TEST_F(SimKernel, NotificationsGoToTheirOwnConnection)
{
    void *other = nullptr;
    ASSERT_EQ(_vora_uku_open(&other), _VORA_OSK_ERR_OK);
    EXPECT_NE(other, ctx_);
    // The other connection is posted to first. With one shared queue the wait on ctx_ would return
    // 0x99 instead of 0x11.
    _vora_uk_post_notification_s p = {other, 0x99};
    ASSERT_EQ(_vora_uku_post_notification(&p), _VORA_OSK_ERR_OK);
    p.ctx = ctx_;
    p.type = 0x11;
    ASSERT_EQ(_vora_uku_post_notification(&p), _VORA_OSK_ERR_OK);
    EXPECT_EQ(wait().type, 0x11u);
    _vora_uk_wait_for_notification_s n;
    memset(&n, 0, sizeof(n));
    n.ctx = other;
    ASSERT_EQ(_vora_uku_wait_for_notification(&n), _VORA_OSK_ERR_OK);
    EXPECT_EQ(n.type, 0x99u);
    // TearDown knows only ctx_, so the second connection is closed here.
    EXPECT_EQ(_vora_uku_close(&other), _VORA_OSK_ERR_OK);
}

TEST_F(SimKernel, JobsCompleteOnceFromTheModelThread)
{
    int pp_job = 0, quiet_job = 0, gp_job = 0;
    // Holding completions keeps all started jobs queued, so the count of 3 does not depend on how
    // fast the model's thread runs.
    model().hold_completions();
    ASSERT_EQ(start_pp(&pp_job), _VORA_OSK_ERR_OK);
    ASSERT_EQ(start_pp(&quiet_job, _VORA_PP_JOB_FLAG_NO_NOTIFICATION), _VORA_OSK_ERR_OK);
    // The status goes to the next job started, not the next one completed: both PP jobs are still
    // pending here, yet the first reports success and the GP job started afterwards reports the
    // hang.
    model().inject_job_status(_VORA_UK_JOB_STATUS_END_HANG);
    ASSERT_EQ(start_gp(&gp_job, 0x20000000, 0x20010000), _VORA_OSK_ERR_OK);
    EXPECT_EQ(model().queued_jobs(), 3u) << "nothing completes inside the start request";

    model().release_completions();
    ASSERT_TRUE(model().wait_idle());
    _vora_uk_wait_for_notification_s a = wait();
    EXPECT_EQ(a.type, (u32)_VORA_NOTIFICATION_PP_FINISHED);
    EXPECT_EQ(a.data.pp_job_finished.user_job_ptr, &pp_job);
    EXPECT_EQ(a.data.pp_job_finished.status, (u32)_VORA_UK_JOB_STATUS_END_SUCCESS);
    _vora_uk_wait_for_notification_s b = wait();
    EXPECT_EQ(b.type, (u32)_VORA_NOTIFICATION_GP_FINISHED) << "the quiet PP job is never reported";
    EXPECT_EQ(b.data.gp_job_finished.user_job_ptr, &gp_job);
    EXPECT_EQ(b.data.gp_job_finished.status, (u32)_VORA_UK_JOB_STATUS_END_HANG);
    // The hung job reports the start of its heap, the value passed in frame register 4.
    EXPECT_EQ(b.data.gp_job_finished.heap_current_addr, 0x20000000u);

    /* Nothing more is queued for the connection. */
    _vora_uk_post_notification_s p = {ctx_, 0x77};
    // A marker for the end of the queue. Waiting for nothing would block for ever, but as the
    // queue is first in, first out, getting 0x77 next proves that no report of the quiet job and
    // no duplicate lies before it.
    _vora_uku_post_notification(&p);
    EXPECT_EQ(wait().type, 0x77u);

    /* The start record is logged whole. */
    auto log = model().log();
    int starts = 0;
    // The log holds every kind of request, hence the filter. The quiet job counts too: its flag
    // suppresses the notification, not the record, which makes 2 starts.
    for (const auto &r : log) {
        if (r.code != VORA_IOC_PP_START_JOB) continue;
        auto rec = r.in_as<_vora_uk_pp_start_job_s>();
        EXPECT_EQ(rec.frame_builder_id, 2u);
        EXPECT_EQ(rec.flush_id, 5u);
        ++starts;
    }
    EXPECT_EQ(starts, 2);
}

TEST_F(SimKernel, RefusedStartLeavesTheInjectedStatusForTheNextJob)
{
    int job = 0;
    model().inject_job_status(_VORA_UK_JOB_STATUS_END_HANG);
    // Stream 12345 was never created, so the start is refused, and it must be refused before the
    // injected status is used up.
    EXPECT_EQ(start_pp(&job, _VORA_PP_JOB_FLAG_FENCE, 12345), _VORA_OSK_ERR_INVALID_ARGS) << "no such stream";
    ASSERT_EQ(start_pp(&job), _VORA_OSK_ERR_OK);
    // If the refused start had taken the status, this job would report success.
    _vora_uk_wait_for_notification_s n = wait();
    EXPECT_EQ(n.data.pp_job_finished.status, (u32)_VORA_UK_JOB_STATUS_END_HANG);
}

TEST_F(SimKernel, ExecutorDecidesTheStatus)
{
    int job = 0;
    // The executor receives the start record and its return value becomes the job's status.
    // start_pp sets flush_id to 5, so the fault branch is taken; a record that arrived damaged
    // would give success and fail the test.
    model().set_pp_executor([](const _vora_uk_pp_start_job_s &r) {
        return r.flush_id == 5 ? (u32)_VORA_UK_JOB_STATUS_END_SEG_FAULT : (u32)_VORA_UK_JOB_STATUS_END_SUCCESS;
    });
    ASSERT_EQ(start_pp(&job), _VORA_OSK_ERR_OK);
    _vora_uk_wait_for_notification_s n = wait();
    EXPECT_EQ(n.data.pp_job_finished.status, (u32)_VORA_UK_JOB_STATUS_END_SEG_FAULT);
}

TEST_F(SimKernel, GpStallResumeAndAbort)
{
    int resumed = 0, aborted = 0;
    // Makes the next GP job stall. The job is then suspended under a cookie, which its stall
    // notification carries, until a suspend response names that cookie.
    model().set_gp_stalls(1);
    ASSERT_EQ(start_gp(&resumed, 0x30000000, 0x30008000), _VORA_OSK_ERR_OK);
    _vora_uk_wait_for_notification_s s1 = wait();
    ASSERT_EQ(s1.type, (u32)_VORA_NOTIFICATION_GP_STALLED);
    EXPECT_EQ(s1.data.gp_job_suspended.user_job_ptr, &resumed);
    EXPECT_EQ(s1.data.gp_job_suspended.reason, (u32)_VORAGP_JOB_SUSPENDED_OUT_OF_MEMORY);

    // Armed again for the second job, so that two stalls are pending at once and their cookies can
    // be compared.
    model().set_gp_stalls(1);
    ASSERT_EQ(start_gp(&aborted, 0x31000000, 0x31008000), _VORA_OSK_ERR_OK);
    _vora_uk_wait_for_notification_s s2 = wait();
    ASSERT_EQ(s2.type, (u32)_VORA_NOTIFICATION_GP_STALLED);
    EXPECT_NE(s1.data.gp_job_suspended.cookie, s2.data.gp_job_suspended.cookie);
    EXPECT_EQ(model().stalled_jobs(), 2u);

    // The refused response must leave both stalls pending, because both cookies are still answered
    // below.
    _vora_uk_gp_suspend_response_s r = {ctx_, 0xDEAD, _VORAGP_JOB_ABORT, {0, 0}};
    EXPECT_EQ(_vora_uku_gp_suspend_response(&r), _VORA_OSK_ERR_INVALID_ARGS) << "unknown cookie";

    r.cookie = s1.data.gp_job_suspended.cookie;
    r.code = _VORAGP_JOB_RESUME_WITH_NEW_HEAP;
    // With this response code the arguments are the start and end of the new heap.
    r.arguments[0] = 0x30040000;
    r.arguments[1] = 0x30080000;
    ASSERT_EQ(_vora_uku_gp_suspend_response(&r), _VORA_OSK_ERR_OK);
    _vora_uk_wait_for_notification_s f1 = wait();
    ASSERT_EQ(f1.type, (u32)_VORA_NOTIFICATION_GP_FINISHED);
    EXPECT_EQ(f1.data.gp_job_finished.user_job_ptr, &resumed);
    EXPECT_EQ(f1.data.gp_job_finished.status, (u32)_VORA_UK_JOB_STATUS_END_SUCCESS);
    // The address is the start of the new heap, 0x30040000, and not the original 0x30000000, so
    // the response did replace the bounds.
    EXPECT_EQ(f1.data.gp_job_finished.heap_current_addr, 0x30040000u) << "inside the heap's last block";
    // Sends the same record again; its cookie was used up by the resume.
    EXPECT_EQ(_vora_uku_gp_suspend_response(&r), _VORA_OSK_ERR_INVALID_ARGS) << "a cookie answers once";

    r.cookie = s2.data.gp_job_suspended.cookie;
    r.code = _VORAGP_JOB_ABORT;
    ASSERT_EQ(_vora_uku_gp_suspend_response(&r), _VORA_OSK_ERR_OK);
    // An aborted job still ends with a finished notification, so its owner learns of the end in
    // the same way as for a completed one.
    _vora_uk_wait_for_notification_s f2 = wait();
    EXPECT_EQ(f2.data.gp_job_finished.user_job_ptr, &aborted);
    EXPECT_EQ(f2.data.gp_job_finished.status, (u32)_VORA_UK_JOB_STATUS_END_ABORT);
    EXPECT_EQ(model().stalled_jobs(), 0u);
}

TEST_F(SimKernel, CpuMappingAndDeviceViewShareMemory)
{
    for (u32 cache : {(u32)VORA_CACHE_STANDARD, (u32)VORA_CACHE_GP_READ_ALLOCATE}) {
        // 256 KiB is 0x40000 bytes, so the block covers device addresses 0x10000000 to 0x1003FFFF.
        // Both rounds use the same range, which works only because each round unmaps it.
        _vora_uk_mem_mmap_s m = kernel_test::mmap_args(ctx_, 256 * 1024, 0x10000000);
        m.cache_settings = cache;
        ASSERT_EQ(_vora_uku_mem_mmap(&m), _VORA_OSK_ERR_OK);
        u8 *cpu = static_cast<u8 *>(m.mapping);
        EXPECT_EQ(cpu[100], 0) << "fresh memory is zeroed";
        memcpy(cpu + 0x1230, "vora", 4);
        char seen[4] = {};
        // A device address is the block's base plus the CPU offset: 0x10000000 + 0x1230.
        ASSERT_TRUE(model().gpu_read(0x10001230, seen, 4));
        EXPECT_EQ(memcmp(seen, "vora", 4), 0) << "cache setting " << cache;
        ASSERT_TRUE(model().gpu_write(0x10000010, "gpu!", 4));
        EXPECT_EQ(memcmp(cpu + 0x10, "gpu!", 4), 0);
        // Four bytes from 0x1003FFFE would end at 0x10040001. The first two lie inside the block,
        // but the read is refused as a whole.
        EXPECT_FALSE(model().gpu_read(0x1003FFFE, seen, 4)) << "past the block";

        /* The write-safe request copies into the mapping, clipped to it. */
        u8 src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // The destination starts 4 bytes before the end and 8 are requested, so size comes back as
        // 4 and the last byte of the mapping holds src[3], which is 4.
        _vora_uk_mem_write_safe_s w = {ctx_, src, cpu + m.size - 4, 8};
        ASSERT_EQ(_vora_uku_mem_write_safe(&w), _VORA_OSK_ERR_OK);
        EXPECT_EQ(w.size, 4u);
        EXPECT_EQ(cpu[m.size - 1], 4);

        _vora_uk_mem_munmap_s u = {ctx_, m.mapping, m.size, 0};
        ASSERT_EQ(_vora_uku_mem_munmap(&u), _VORA_OSK_ERR_OK);
        // After the unmap the device address no longer resolves. The cpu pointer is dead from here
        // on as well.
        EXPECT_FALSE(model().gpu_read(0x10001230, seen, 4));
    }
    /* The model saw the private request on the second mapping and still shared. */
    std::vector<int> flags;
    for (const auto &r : model().log())
        if (r.code == vora_sim::kRequestMmap) flags.push_back(r.in_as<vora_sim::MmapRequest>().flags);
    ASSERT_EQ(flags.size(), 2u);
    // The mask drops other flag bits, so only the choice between shared and private is compared.
    EXPECT_EQ(flags[0] & (MAP_SHARED | MAP_PRIVATE), MAP_SHARED);
    EXPECT_EQ(flags[1] & (MAP_SHARED | MAP_PRIVATE), MAP_PRIVATE);
}

TEST_F(SimKernel, OverlappingMappingsAreRefused)
{
    _vora_uk_mem_mmap_s m = kernel_test::mmap_args(ctx_, 0x40000, 0x10000000);
    ASSERT_EQ(_vora_uku_mem_mmap(&m), _VORA_OSK_ERR_OK);
    // Copied after the first call, so again.mapping still holds the first mapping's address; the
    // unmap below goes through m, the request that succeeded.
    _vora_uk_mem_mmap_s again = m;
    // 0x10020000 lies in the middle of the first block, which runs to 0x1003FFFF.
    again.phys_addr = 0x10020000;
    EXPECT_EQ(_vora_uku_mem_mmap(&again), _VORA_OSK_ERR_NOMEM);
    _vora_uk_mem_munmap_s u = {ctx_, m.mapping, m.size, 0};
    EXPECT_EQ(_vora_uku_mem_munmap(&u), _VORA_OSK_ERR_OK);
}

TEST_F(SimKernel, ExternalMemoryWithUniqueCookies)
{
    // The model is given a raw pointer into this vector, so it must not be resized while the
    // ranges are mapped.
    std::vector<u8> framebuffer(0x20000, 0);
    model().add_physical_memory(0x80000000u, framebuffer.data(), framebuffer.size());
    // The two requests split the 0x20000 bytes in half and place the halves at separate device
    // addresses.
    _vora_uk_map_external_mem_s a = {ctx_, 0x80000000u, 0x10000, 0x40000000u, 0x3F, 0, 0};
    _vora_uk_map_external_mem_s b = {ctx_, 0x80010000u, 0x10000, 0x40100000u, 0x3F, 0, 0};
    ASSERT_EQ(_vora_uku_map_external_mem(&a), _VORA_OSK_ERR_OK);
    ASSERT_EQ(_vora_uku_map_external_mem(&b), _VORA_OSK_ERR_OK);
    EXPECT_NE(a.cookie, b.cookie);

    // Offset 0x10004 is byte 4 of the second half, so the device sees it at 0x40100000 + 4.
    framebuffer[0x10004] = 0xAB;
    u8 v = 0;
    ASSERT_TRUE(model().gpu_read(0x40100004u, &v, 1));
    EXPECT_EQ(v, 0xAB);

    _vora_uk_unmap_external_mem_s u = {ctx_, a.cookie};
    ASSERT_EQ(_vora_uku_unmap_external_mem(&u), _VORA_OSK_ERR_OK);
    // The cookie was spent by the first unmap, so the second one finds nothing to release.
    EXPECT_EQ(_vora_uku_unmap_external_mem(&u), _VORA_OSK_ERR_INVALID_ARGS);
    // The range is free again, so the same record maps once more and receives a new cookie, which
    // must differ from the one b still holds.
    ASSERT_EQ(_vora_uku_map_external_mem(&a), _VORA_OSK_ERR_OK);
    EXPECT_NE(a.cookie, b.cookie) << "cookies are never reused";
    u.cookie = b.cookie;
    EXPECT_EQ(_vora_uku_unmap_external_mem(&u), _VORA_OSK_ERR_OK);
}

TEST_F(SimKernel, MmuDumpFillsTheCallersBuffer)
{
    _vora_uk_mem_mmap_s m = kernel_test::mmap_args(ctx_, 0x40000, 0x10000000);
    ASSERT_EQ(_vora_uku_mem_mmap(&m), _VORA_OSK_ERR_OK);

    _vora_uk_query_mmu_page_table_dump_size_s q = {ctx_, 0};
    // The caller asks for the size first and supplies the memory; the dump itself allocates
    // nothing for the caller to free.
    ASSERT_EQ(_vora_uku_query_mmu_page_table_dump_size(&q), _VORA_OSK_ERR_OK);
    std::vector<u8> buffer(q.size);
    _vora_uk_dump_mmu_page_table_s d;
    memset(&d, 0, sizeof(d));
    d.ctx = ctx_;
    // One byte too few is refused outright instead of giving a truncated dump.
    d.size = q.size - 1;
    d.buffer = buffer.data();
    EXPECT_EQ(_vora_uku_dump_mmu_page_table(&d), _VORA_OSK_ERR_NOMEM);
    d.size = q.size;
    ASSERT_EQ(_vora_uku_dump_mmu_page_table(&d), _VORA_OSK_ERR_OK);
    EXPECT_EQ(d.register_writes_size % 8, 0u);
    EXPECT_EQ(d.page_table_dump_size % 4100, 0u);
    // The two parts together account for the whole reported size, so no bytes are left over.
    EXPECT_EQ(d.register_writes_size + d.page_table_dump_size, q.size);
    // Both result pointers lie inside the caller's buffer and are valid only as long as it is.
    EXPECT_GE((u8 *)d.register_writes, buffer.data());
    EXPECT_LE((u8 *)d.page_table_dump + d.page_table_dump_size, buffer.data() + buffer.size());

    _vora_uk_mem_munmap_s u = {ctx_, m.mapping, m.size, 0};
    EXPECT_EQ(_vora_uku_mem_munmap(&u), _VORA_OSK_ERR_OK);
}

TEST_F(SimKernel, ProfilingEvents)
{
    _vora_uk_profiling_start_s start = {ctx_, 100};
    ASSERT_EQ(_vora_uku_profiling_start(&start), _VORA_OSK_ERR_OK);
    EXPECT_EQ(start.limit, 100u);
    EXPECT_EQ(_vora_uku_profiling_start(&start), _VORA_OSK_ERR_FAULT) << "already running";
    for (u32 i = 0; i < 3; ++i) {
        // data[0] holds the loop index, so the event read back at index 2 can be recognised by its
        // value 2.
        _vora_uk_profiling_add_event_s e = {ctx_, 0x4000029, {i, 1, 2, 3, 4}};
        ASSERT_EQ(_vora_uku_profiling_add_event(&e), _VORA_OSK_ERR_OK);
    }
    _vora_uk_profiling_stop_s stop = {ctx_, 0};
    ASSERT_EQ(_vora_uku_profiling_stop(&stop), _VORA_OSK_ERR_OK);
    EXPECT_EQ(stop.count, 3u);

    // Recorded events stay readable after the stop, until the clear. With 3 events the valid
    // indexes are 0 to 2.
    _vora_uk_profiling_get_event_s g;
    memset(&g, 0, sizeof(g));
    g.ctx = ctx_;
    g.index = 2;
    ASSERT_EQ(_vora_uku_profiling_get_event(&g), _VORA_OSK_ERR_OK);
    EXPECT_EQ(g.event_id, 0x4000029u);
    EXPECT_EQ(g.data[0], 2u);
    EXPECT_NE(g.timestamp, 0u);
    g.index = 3;
    EXPECT_NE(_vora_uku_profiling_get_event(&g), _VORA_OSK_ERR_OK) << "past the last event";

    _vora_uk_profiling_clear_s c = {ctx_};
    ASSERT_EQ(_vora_uku_profiling_clear(&c), _VORA_OSK_ERR_OK);
    g.index = 0;
    EXPECT_NE(_vora_uku_profiling_get_event(&g), _VORA_OSK_ERR_OK);

    u32 counters[93];
    // Each counter holds its own index, so a shifted, reordered or shortened copy would fail the
    // comparison.
    for (u32 i = 0; i < 93; ++i) counters[i] = i;
    _vora_uk_sw_counters_report_s rep = {ctx_, counters, 93};
    ASSERT_EQ(_vora_uku_profiling_report_sw_counters(&rep), _VORA_OSK_ERR_OK);
    auto reports = model().sw_counter_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::vector<u32>(counters, counters + 93));
}

TEST_F(SimKernel, MiscRequestsAndStreams)
{
    _vora_uk_pp_disable_wb_s wb = {ctx_, 2, 9, _VORA_UK_PP_JOB_WB1};
    // The result is not looked at; the effect is checked through what the model recorded.
    _vora_uku_pp_job_disable_wb(&wb);
    ASSERT_EQ(model().disabled_write_backs().size(), 1u);
    EXPECT_EQ(model().disabled_write_backs()[0].flush_id, 9u);

    _vora_uk_vsync_event_report_s vs = {ctx_, _VORA_UK_VSYNC_EVENT_END_WAIT};
    _vora_uku_vsync_event_report(&vs);
    EXPECT_EQ(model().vsync_events(), std::vector<u32>{1});

    _vora_uk_stream_create_s sc = {ctx_, -1};
    ASSERT_EQ(_vora_uku_stream_create(&sc), _VORA_OSK_ERR_OK);
    // An empty fence is created on a stream, so the stream has to exist first.
    _vora_uk_fence_create_empty_s fe = {ctx_, sc.fd, -1};
    ASSERT_EQ(_vora_uku_fence_create_empty(&fe), _VORA_OSK_ERR_OK);
    _vora_uk_fence_validate_s fv = {ctx_, fe.fence};
    EXPECT_EQ(_vora_uku_fence_validate(&fv), _VORA_OSK_ERR_OK);
    // A stream descriptor is open but is not a fence, so validation has to check the kind of
    // descriptor and not just that it is open.
    fv.fd = sc.fd;
    EXPECT_EQ(_vora_uku_fence_validate(&fv), _VORA_OSK_ERR_INVALID_ARGS);

    /* A PP job with an empty fence returns that fence; one on a stream gets a new one. */
    int job = 0;
    s32 fence = 0;
    // The flag decides what the stream field means: a fence descriptor with the empty-fence flag,
    // a stream descriptor with the fence flag.
    ASSERT_EQ(start_pp(&job, _VORA_PP_JOB_FLAG_EMPTY_FENCE, fe.fence, &fence), _VORA_OSK_ERR_OK);
    EXPECT_EQ(fence, fe.fence);
    ASSERT_EQ(start_pp(&job, _VORA_PP_JOB_FLAG_FENCE, sc.fd, &fence), _VORA_OSK_ERR_OK);
    EXPECT_NE(fence, -1);
    EXPECT_NE(fence, fe.fence);
    // Without either flag the fence stays at the -1 that start_pp put in, which overwrites the
    // value of the previous start.
    ASSERT_EQ(start_pp(&job, 0, -1, &fence), _VORA_OSK_ERR_OK);
    EXPECT_EQ(fence, -1);
    // Lets the jobs finish before the stream that one of them uses is destroyed.
    ASSERT_TRUE(model().wait_idle());

    _vora_uk_stream_destroy_s sd = {ctx_, sc.fd};
    EXPECT_EQ(_vora_uku_stream_destroy(&sd), _VORA_OSK_ERR_OK);

    /* Unknown requests. */
    u32 word = 0;
    EXPECT_EQ(vora_driver_ioctl(ctx_, 0xC0048299u, &word), _VORA_OSK_ERR_INVALID_FUNC);
}

TEST_F(SimKernel, InjectedFailuresAndTheLog)
{
    // Drops what was logged before this point, so that the exact count of 3 below covers this
    // test's requests only.
    model().clear_log();
    model().inject_errno(VORA_IOC_PP_CORE_VERSION_GET, EBUSY, 1);
    _vora_uk_get_pp_core_version_s v = {ctx_, 0};
    // EBUSY has no error code of its own and comes back as the general fault; the output field
    // keeps its 0.
    EXPECT_EQ(_vora_uku_get_pp_core_version(&v), _VORA_OSK_ERR_FAULT);
    EXPECT_EQ(v.version, 0u);
    EXPECT_EQ(_vora_uku_get_pp_core_version(&v), _VORA_OSK_ERR_OK) << "one failure only";

    model().inject_errno(VORA_IOC_PP_START_JOB, ENOMEM, 1);
    int job = 0;
    EXPECT_EQ(start_pp(&job), _VORA_OSK_ERR_NOMEM);
    ASSERT_TRUE(model().wait_idle());
    EXPECT_EQ(model().queued_jobs(), 0u) << "a refused start is never reported";

    auto log = model().log();
    // The entries are the failed query, the repeated query and the refused start: a request that
    // fails is logged too, with its errno and input record.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].code, VORA_IOC_PP_CORE_VERSION_GET);
    EXPECT_EQ(log[0].error, EBUSY);
    EXPECT_EQ(log[1].error, 0);
    EXPECT_EQ(log[1].out_as<_vora_uk_get_pp_core_version_s>().version, 0xCF070000u);
    EXPECT_EQ(log[2].code, VORA_IOC_PP_START_JOB);
    EXPECT_EQ(log[2].in_as<_vora_uk_pp_start_job_s>().user_job_ptr, &job);

    model().inject_errno(vora_sim::kRequestOpen, EACCES, 1);
    void *other = nullptr;
    // The failed open prints a message; it is captured and dropped to keep it out of the test
    // output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(_vora_uku_open(&other), _VORA_OSK_ERR_FAULT);
    testing::internal::GetCapturedStdout();
}

TEST_F(SimKernel, RequestsOnAClosedConnectionFail)
{
    // Close overwrites ctx_, so the old word is saved to issue a request on a connection that no
    // longer exists.
    void *old = ctx_;
    ASSERT_EQ(_vora_uku_close(&ctx_), _VORA_OSK_ERR_OK);
    _vora_uk_get_pp_core_version_s v = {old, 0};
    EXPECT_EQ(_vora_uku_get_pp_core_version(&v), _VORA_OSK_ERR_FAULT);
    EXPECT_EQ(model().open_connections(), 0u);
}

} // namespace
