// GP command lists and GP jobs against the device model.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <errno.h>

#include "base/arch/arch_011_udd/base_arch_gp.h"
#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/common/gp/base_common_gp_job.h"
#include "base/vora_gp_job.h"
#include "base/vora_mem.h"
#include "base/vora_sync.h"
#include "jobs_test_support.h"
#include "sim/kernel/sim_gp_cmdlist.h"

namespace {

using jobs_test::ContextTest;
using jobs_test::eventually;
using jobs_test::model;

// Drives GP command lists directly, then whole GP jobs through a device model, and checks what
// reaches the kernel interface and what comes back to the job's owner. The list tests reserve
// slots, write them, confirm them and close the list before asking for its end address. The job
// tests build a job, set its callback or heap, start it, and compare the start requests and stall
// responses logged by the model with the values seen by the callback. A job's completion may run
// on another thread and may free the job, so wait handles are taken before the start and results
// are read after a wait. The death tests cover calls made in the wrong order or state.
u64 read_slot(vora_mem_handle block, u32 slot)
{
    u64 v = 0;
    _vora_mem_read(&v, block, slot * 8, 8);
    return v;
}

/* ------------------------------------------------------------ command lists */

using GpCmdList = ContextTest;

TEST_F(GpCmdList, FullBlockEndsWithAJumpToTheNextBlock)
{
    vora_gp_cmd_list *list = _vora_base_common_gp_cmdlist_create(1024);
    ASSERT_NE(nullptr, list);
    vora_gp_cmd_list_handle w = &list->inlined;
    // A block of 1024 slots takes 1023 commands, because its last slot is kept for the jump to a
    // following block. These 1023 confirms fill the block exactly, and no second block is added
    // yet.
    for (u32 i = 0; i < 1023; ++i) {
        u64 *slot = _vora_gp_job_cmds_reserve(w, 1);
        ASSERT_NE(nullptr, slot);
        *slot = i;
        _vora_gp_job_cmds_confirm(w, 1);
    }
    EXPECT_EQ(list->first, list->last);
    // This 1024th command finds no usable slot, so the reservation itself links a new block and
    // moves the writer there. The pointer returned belongs to the new block.
    u64 *slot = _vora_gp_job_cmds_reserve(w, 1);
    ASSERT_NE(nullptr, slot);
    *slot = 0xABCD;
    _vora_gp_job_cmds_confirm(w, 1);

    ASSERT_NE(list->first, list->last);
    EXPECT_EQ(1024u, list->mapping_size);
    EXPECT_EQ(1024u * 8, _vora_mem_size_get(list->last));
    EXPECT_EQ(list->last, _vora_mem_list_get_next(list->first));
    // The jump sits in slot 1023, with 0xF0000000 in its upper 32 bits and the address of the next
    // block in its lower 32. Slot 1022 must still hold the last command, which shows that the jump
    // overwrote nothing.
    const u64 jump = read_slot(list->first, 1023);
    EXPECT_EQ(0xF0000000u, (u32)(jump >> 32));
    EXPECT_EQ(_vora_mem_vora_addr_get(list->last, 0), (u32)jump);
    EXPECT_EQ(1022u, read_slot(list->first, 1022));

    _vora_base_common_gp_cmdlist_done(list);
    // The second block holds one 8-byte command, so the end lies 8 bytes past its start. The end
    // address is that of the first unused slot, not of the last command.
    EXPECT_EQ(_vora_mem_vora_addr_get(list->last, 8), _vora_base_common_gp_cmdlist_get_end_address(list));
    EXPECT_EQ(0xABCDu, read_slot(list->last, 0));
    _vora_base_common_gp_cmdlist_destroy(list);
}

TEST_F(GpCmdList, LargeReservationsAndEndAddresses)
{
    vora_gp_cmd_list *list = _vora_base_common_gp_cmdlist_create(1024);
    ASSERT_NE(nullptr, list);
    vora_gp_cmd_list_handle w = &list->inlined;
    const vora_addr start = _vora_base_common_gp_cmdlist_get_start_address(list);

    for (u32 i = 0; i < 10; ++i) {
        *_vora_gp_job_cmds_reserve(w, 1) = i;
        _vora_gp_job_cmds_confirm(w, 1);
    }
    _vora_base_common_gp_cmdlist_done(list);
    // Ten commands of 8 bytes put the end at start + 80.
    EXPECT_EQ(start + 80, _vora_base_common_gp_cmdlist_get_end_address(list));
    _vora_base_common_gp_cmdlist_done(list); /* closing again recomputes the same end */
    EXPECT_EQ(start + 80, _vora_base_common_gp_cmdlist_get_end_address(list));

    // A reset goes back to building in the same first block, so the start address survives, while
    // the end address is cleared until the list is closed again.
    _vora_base_common_gp_cmdlist_reset(list);
    EXPECT_EQ(list->first, list->last);
    EXPECT_EQ(0u, list->end_address);
    EXPECT_EQ(start, _vora_base_common_gp_cmdlist_get_start_address(list));

    u64 *big = _vora_gp_job_cmds_reserve(w, 2000);
    ASSERT_NE(nullptr, big);
    // A request larger than the 1024-slot increment gets a block sized for it: 2000 commands plus
    // one slot for the jump, or 2001. In bytes that is 16008, which becomes 16064 after rounding.
    EXPECT_EQ(2001u, list->mapping_size);
    EXPECT_LE(2001u * 8, _vora_mem_size_get(list->last)); /* sizes round up to 64 bytes */
    _vora_gp_job_cmds_confirm(w, 1); /* fewer than reserved is allowed */
    // The count of free slots leaves out the jump slot: 2000 usable slots less the one confirmed
    // is 1999. The 1999 slots reserved but not confirmed stay available.
    EXPECT_EQ(1999u, w->mapping_left);

    _vora_base_common_gp_cmdlist_reset(list);
    // The second reset must also drop the oversized block and return to the normal block size;
    // otherwise the writer would count 2001 slots in a block of 1024.
    EXPECT_EQ(1024u, list->mapping_size);
    EXPECT_EQ(nullptr, _vora_mem_list_get_next(list->first));
    _vora_base_common_gp_cmdlist_done(list);
    // A list closed with no commands is valid and has equal start and end addresses.
    EXPECT_EQ(start, _vora_base_common_gp_cmdlist_get_end_address(list));
    _vora_base_common_gp_cmdlist_destroy(list);
}

TEST_F(GpCmdList, OutOfMemoryLeavesTheListAsItWas)
{
    vora_gp_cmd_list *list = _vora_base_common_gp_cmdlist_create(4);
    ASSERT_NE(nullptr, list);
    vora_gp_cmd_list_handle w = &list->inlined;
    u64 *before = w->mapping;
    // Both counts are too large for 32-bit sizes. Adding the jump slot to 0xFFFFFFFF wraps to 0,
    // and (0x40000000 + 1) * 8 wraps to 8 bytes, so an unchecked calculation would ask for a tiny
    // block and succeed.
    EXPECT_EQ(nullptr, _vora_gp_job_cmds_reserve(w, 0xFFFFFFFFu));
    EXPECT_EQ(nullptr, _vora_gp_job_cmds_reserve(w, 0x40000000u));
    // The writer must still point at the old block with its 3 usable slots of 4, so that a caller
    // can go on, or close and destroy the list, after a failed reservation.
    EXPECT_EQ(before, w->mapping);
    EXPECT_EQ(3u, w->mapping_left);
    EXPECT_EQ(list->first, list->last);
    _vora_base_common_gp_cmdlist_done(list);
    _vora_base_common_gp_cmdlist_destroy(list);
}

using GpCmdListDeathTest = ContextTest;

TEST_F(GpCmdListDeathTest, ReservationMisuse)
{
    // In this style the failing statements run in a child process started afresh. What they do to
    // the list stays there, so each case begins with the newly created list and the parent can
    // still close and destroy it at the end.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vora_gp_cmd_list *list = _vora_base_common_gp_cmdlist_create(16);
    ASSERT_NE(nullptr, list);
    vora_gp_cmd_list_handle w = &list->inlined;
    EXPECT_CHECK_FAILS(
        {
            _vora_gp_job_cmds_reserve(w, 2);
            _vora_gp_job_cmds_confirm(w, 3);
        },
        "Confirming more than reserved");
    // A confirm uses up the reservation even when it takes exactly what was reserved, so a further
    // confirm needs a new reserve first.
    EXPECT_CHECK_FAILS(
        {
            _vora_gp_job_cmds_reserve(w, 2);
            _vora_gp_job_cmds_confirm(w, 2);
            _vora_gp_job_cmds_confirm(w, 1);
        },
        "Confirming while buffer has changed");
    // A list has to be closed with done before it is destroyed; here it is still building.
    EXPECT_CHECK_FAILS(_vora_base_common_gp_cmdlist_destroy(list), "Destroy called on an active command list");
    // With one slot set aside for the jump, an increment of 1 would leave no room for a command.
    EXPECT_CHECK_FAILS(_vora_base_common_gp_cmdlist_create(1), "Command list increment too small: 1");
    EXPECT_CHECK_FAILS(
        {
            _vora_base_common_gp_cmdlist_reset(list);
            _vora_base_common_gp_cmdlist_get_end_address(list);
        },
        "Calling get_end_address on a GP command list which is still building");
    _vora_base_common_gp_cmdlist_done(list);
    _vora_base_common_gp_cmdlist_destroy(list);
}

/* ------------------------------------------------------------------ GP jobs */

struct Completion {
    std::mutex m;
    int calls = 0;
    u32 status = 0;
    std::thread::id thread;
    vora_gp_job_state state_seen = VORA_GP_JOB_STATE_POOL;
    vora_bool answer = VORA_TRUE;
};

vora_bool on_done(vora_base_ctx_handle, void *param, vora_job_completion_status status, vora_gp_job_handle job)
{
    auto *c = static_cast<Completion *>(param);
    std::lock_guard<std::mutex> lk(c->m);
    c->calls++;
    c->status = status;
    c->thread = std::this_thread::get_id();
    // The state is read during the callback because it depends on the auto-free setting: CALLBACK
    // when the job is to be freed afterwards, BUILDING when it is not. After the callback an
    // auto-freed job can no longer be looked at.
    c->state_seen = job->state;
    return c->answer;
}

std::vector<_vora_uk_gp_start_job_s> started_records()
{
    std::vector<_vora_uk_gp_start_job_s> out;
    // Each logged request is copied out as a typed record, so the checks do not depend on the job,
    // which may be gone by then.
    for (const auto &r : jobs_test::requests(VORA_IOC_GP2_START_JOB)) out.push_back(r.in_as<_vora_uk_gp_start_job_s>());
    return out;
}

std::vector<_vora_uk_gp_suspend_response_s> suspend_responses()
{
    std::vector<_vora_uk_gp_suspend_response_s> out;
    for (const auto &r : jobs_test::requests(VORA_IOC_GP2_SUSPEND_RESPONSE))
        out.push_back(r.in_as<_vora_uk_gp_suspend_response_s>());
    return out;
}

class GpJob : public ContextTest {
protected:
    /* Starts the job and waits for its completion through a wait handle. */
    void run(vora_gp_job_handle job)
    {
        vora_base_wait_handle wh = _vora_base_common_gp_job_get_wait_handle(job);
        ASSERT_NE(nullptr, wh);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_start(job, VORA_JOB_PRI_NORMAL));
        _vora_wait_on_handle(wh);
    }
};

TEST_F(GpJob, TheModelWalksBothListsThroughTheirJumps)
{
    std::mutex m;
    vora_sim::GpCommandWalk vs, plbu;
    // Registers 0 and 1 hold the start and end of the VS list, 2 and 3 those of the PLBU list. The
    // walk is done while the job runs, because the lists' memory may be released once it
    // completes.
    model().set_gp_executor([&](const _vora_uk_gp_start_job_s &r, u32 *) {
        std::lock_guard<std::mutex> lk(m);
        vs = vora_sim::walk_gp_command_list(model(), r.frame_registers[0], r.frame_registers[1]);
        plbu = vora_sim::walk_gp_command_list(model(), r.frame_registers[2], r.frame_registers[3]);
        return (u32)_VORA_UK_JOB_STATUS_END_SUCCESS;
    });

    vora_gp_job_handle job = _vora_gp_job_new(ctx_);
    ASSERT_NE(nullptr, job);
    _vora_gp_job_set_identity(job, 4, 6);
    std::vector<u64> expected;
    for (u32 i = 0; i < 2500; ++i) {
        // The index in the upper word and its triple in the lower make each command of this loop
        // different, so a lost, repeated or swapped one shows up. The upper word stays at or below
        // 2499, far from the 0xF0000000 that marks a jump.
        const u64 cmd = ((u64)i << 32) | (i * 3u);
        expected.push_back(cmd);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_add_plbu_cmd(job, cmd));
    }
    std::vector<u64> batch(1500);
    for (u32 i = 0; i < batch.size(); ++i) batch[i] = 0x5000000000ull + i;
    // The 2500 single commands fill two blocks of 1023 and put 454 in a third, so the batch
    // arrives when only 569 slots are left there and must continue across a block boundary.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_add_plbu_cmds(job, batch.data(), (u32)batch.size()));
    expected.insert(expected.end(), batch.begin(), batch.end());
    u64 *v = _vora_gp_job_cmds_reserve(job->vs, 2);
    v[0] = 0x11;
    v[1] = 0x22;
    _vora_gp_job_cmds_confirm(job->vs, 2);

    Completion c;
    _vora_gp_job_set_callback(job, on_done, &c);
    run(job);

    std::lock_guard<std::mutex> lk(m);
    EXPECT_TRUE(plbu.complete);
    EXPECT_EQ(expected, plbu.commands);
    EXPECT_EQ(4u, plbu.blocks.size()); /* 1023 + 1023 + 1023 + the 1500 batch in a block of its own */
    EXPECT_TRUE(vs.complete);
    EXPECT_EQ((std::vector<u64>{0x11, 0x22}), vs.commands);
    EXPECT_EQ(1, c.calls);
    EXPECT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, c.status);
    EXPECT_EQ(VORA_GP_JOB_STATE_CALLBACK, c.state_seen);

    auto records = started_records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(vora_uk_ctx, records[0].ctx);
    EXPECT_EQ((void *)job, records[0].user_job_ptr);
    EXPECT_EQ((u32)VORA_JOB_PRI_NORMAL, records[0].priority);
    // Two VS commands take 16 bytes. The test never closes the lists itself, so this end address
    // also shows that starting the job does so.
    EXPECT_EQ(vs.blocks[0] + 16, records[0].frame_registers[1]);
    // Registers 4 and 5 carry the tile heap's range and stay zero for a job without a heap.
    EXPECT_EQ(0u, records[0].frame_registers[4]);
    EXPECT_EQ(0u, records[0].frame_registers[5]);
    EXPECT_EQ(4u, records[0].frame_builder_id);
    EXPECT_EQ(6u, records[0].flush_id);
}

TEST_F(GpJob, StallIsAnsweredWithANewHeapBlock)
{
    // Completions are held so that the job is still running when the stall is posted by hand
    // below.
    model().hold_completions();
    vora_mem_handle heap = _vora_mem_heap_alloc(ctx_, 65536, 1 << 20, 65536);
    ASSERT_NE(nullptr, heap);
    vora_gp_job_handle job = _vora_gp_job_new(ctx_);
    ASSERT_NE(nullptr, job);
    _vora_gp_job_set_tile_heap(job, heap);
    Completion c;
    _vora_gp_job_set_callback(job, on_done, &c);
    vora_base_wait_handle wh = _vora_base_common_gp_job_get_wait_handle(job);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_start(job, VORA_JOB_PRI_HIGH));

    auto records = started_records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(_vora_mem_heap_get_start_address(heap), records[0].frame_registers[4]);
    // The job first sees only the heap's initial 65536 bytes, not the 1 MiB it may grow to.
    EXPECT_EQ(_vora_mem_heap_get_start_address(heap) + 65536, records[0].frame_registers[5]);

    // The cookie ties the answer to this stall, so the response must carry the same 77.
    _vora_uk_gp_job_suspended_s stall = {job, _VORAGP_JOB_SUSPENDED_OUT_OF_MEMORY, 77};
    model().post(-1, _VORA_NOTIFICATION_GP_STALLED, &stall, sizeof(stall));
    ASSERT_TRUE(eventually([] { return !suspend_responses().empty(); }));
    auto responses = suspend_responses();
    ASSERT_EQ(1u, responses.size());
    EXPECT_EQ(vora_uk_ctx, responses[0].ctx);
    EXPECT_EQ(77u, responses[0].cookie);
    EXPECT_EQ((u32)_VORAGP_JOB_RESUME_WITH_NEW_HEAP, responses[0].code);
    // The two arguments are the start and end of the added block, one growth step of 65536 bytes.
    // The heap then measures 2 * 65536 = 131072.
    EXPECT_EQ(65536u, responses[0].arguments[1] - responses[0].arguments[0]);
    EXPECT_EQ(131072u, _vora_mem_size_get(heap));

    model().release_completions();
    _vora_wait_on_handle(wh);
    EXPECT_EQ((u32)VORA_JOB_STATUS_END_SUCCESS, c.status);
    // The heap belongs to the test, not to the job, and may go only once the job has finished with
    // it.
    _vora_mem_free(heap);
}

TEST_F(GpJob, SixteenthStallAbortsTheJob)
{
    // The heap starts with one block of 65536 bytes and may reach 16, so it can answer 15 stalls.
    // The 16th finds it at its limit.
    vora_mem_handle heap = _vora_mem_heap_alloc(ctx_, 65536, 16 * 65536, 65536);
    ASSERT_NE(nullptr, heap);
    vora_gp_job_handle job = _vora_gp_job_new(ctx_);
    ASSERT_NE(nullptr, job);
    _vora_gp_job_set_tile_heap(job, heap);
    Completion c;
    _vora_gp_job_set_callback(job, on_done, &c);
    model().set_gp_stalls(16);
    run(job);

    auto responses = suspend_responses();
    ASSERT_EQ(16u, responses.size());
    for (u32 i = 0; i < 15; ++i) {
        EXPECT_EQ((u32)_VORAGP_JOB_RESUME_WITH_NEW_HEAP, responses[i].code) << i;
        // The model numbers its stalls from 1, so response i must return cookie i + 1; this also
        // checks that the answers come in order.
        EXPECT_EQ(i + 1, responses[i].cookie);
    }
    EXPECT_EQ((u32)_VORAGP_JOB_ABORT, responses[15].code);
    EXPECT_EQ(0u, responses[15].arguments[0]);
    EXPECT_EQ(0u, responses[15].arguments[1]);
    EXPECT_EQ((u32)VORA_JOB_STATUS_END_ABORT, c.status);
    EXPECT_EQ(16u * 65536, _vora_mem_size_get(heap));
    /* The finished notification's fill position lies in the heap's last block. */
    EXPECT_EQ(15u * 65536, _vora_mem_heap_used_bytes_get(heap));
    _vora_mem_free(heap);
}

TEST_F(GpJob, EveryFourthStartBeginsAMemoryPeriod)
{
    std::vector<u32> periods;
    for (int i = 0; i < 8; ++i) {
        vora_gp_job_handle job = _vora_gp_job_new(ctx_);
        ASSERT_NE(nullptr, job);
        run(job);
        // The counter is sampled after each job has completed, so the difference between two
        // samples belongs to exactly one start.
        periods.push_back(_vora_base_common_gp_job_debug_periods_begun());
    }
    int first = -1;
    for (int i = 1; i < 8; ++i) {
        const u32 step = periods[i] - periods[i - 1];
        EXPECT_LE(step, 1u);
        if (step == 1) {
            // The first step seen fixes the phase, since the test does not assume where in the
            // cycle of four its first job falls. If the step comes at job 3, the next may come
            // only at job 7.
            if (first < 0) first = i;
            EXPECT_EQ(0, (i - first) % 4);
        }
    }
    EXPECT_GE(first, 1);
    // Four consecutive starts must contain a new period, so the first step can be no later than
    // index 4. Index 0 has no earlier sample to compare with.
    EXPECT_LE(first, 4);
}

TEST_F(GpJob, WithAutoFreeOffTheJobComesBackForReuse)
{
    vora_gp_job_handle job = _vora_gp_job_new(ctx_);
    ASSERT_NE(nullptr, job);
    // Without auto-free the job outlives its completion, which is why the test may read its state
    // after run and must free it at the end.
    _vora_gp_job_set_auto_free_setting(job, VORA_FALSE);
    EXPECT_FALSE(_vora_base_common_gp_job_get_auto_free_setting(job));
    Completion c;
    for (int round = 0; round < 3; ++round) {
        _vora_gp_job_set_callback(job, on_done, &c);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_add_plbu_cmd(job, 0x100 + round));
        run(job);
        EXPECT_EQ(VORA_GP_JOB_STATE_BUILDING, job->state);
        EXPECT_EQ(VORA_GP_JOB_STATE_BUILDING, c.state_seen);
        EXPECT_EQ(round + 1, c.calls);
        _vora_gp_job_reset(job);
    }
    auto records = started_records();
    ASSERT_EQ(3u, records.size());
    // Each round adds one 8-byte command, so the PLBU range must be 8 bytes each time. If the
    // reset kept old commands, the second round would show 16.
    for (const auto &r : records) EXPECT_EQ(r.frame_registers[2] + 8, r.frame_registers[3]);
    _vora_gp_job_free(job);
}

TEST_F(GpJob, CallbackThatKeepsTheJobGetsNoWakeUpAndNoFree)
{
    vora_gp_job_handle job = _vora_gp_job_new(ctx_);
    ASSERT_NE(nullptr, job);
    Completion c;
    c.answer = VORA_FALSE;
    _vora_gp_job_set_callback(job, on_done, &c);
    vora_sync_handle sync = _vora_sync_handle_new(ctx_);
    std::atomic<int> synced{0};
    _vora_sync_handle_cb_function_set(sync, jobs_test::count_calls, &synced);
    // The job's reference keeps the sync handle from completing, although it is flushed before the
    // start. It must be given back even when the callback keeps the job; otherwise the wait for
    // synced below would fail.
    _vora_base_common_gp_job_add_to_sync_handle(sync, job);
    _vora_sync_handle_flush(sync);
    vora_base_wait_handle wh = _vora_base_common_gp_job_get_wait_handle(job);
    ASSERT_NE(nullptr, wh);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_start(job, VORA_JOB_PRI_HIGH));
    ASSERT_TRUE(eventually([&] { return synced.load() == 1; }));
    EXPECT_EQ(1, c.calls);
    EXPECT_EQ(VORA_ERR_TIMEOUT, _vora_base_arch_sys_wait_handle_timed_wait(wh, 50000)) << "the waiter was woken";
    /* The job is the owner's again: it frees it (the context can then go) and ends the wait the
     * completion left alone. */
    EXPECT_EQ(VORA_GP_JOB_STATE_BUILDING, job->state);
    _vora_gp_job_free(job);
    // The completion left this handle untriggered, so the test does it, and the following wait
    // with a zero timeout must succeed at once.
    _vora_base_arch_sys_wait_handle_trigger(wh);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_sys_wait_handle_timed_wait(wh, 0));
}

/* With auto-free off the job is in BUILDING during its callback, so the callback may free it; by
 * returning false it tells the completion that the job is no longer the completion's to touch. */
vora_bool free_and_keep(vora_base_ctx_handle, void *done, vora_job_completion_status, vora_gp_job_handle job)
{
    _vora_gp_job_free(job);
    // Counting comes after the free, so a test that sees 1 knows the job is already gone. It is
    // also the last use of the counter, which lives on the test's stack.
    static_cast<std::atomic<int> *>(done)->fetch_add(1);
    return VORA_FALSE;
}

TEST_F(GpJob, CallbackThatFreesItsJobAndKeepsItIsNotTouchedAfterwards)
{
    vora_gp_job_handle job = _vora_gp_job_new(ctx_);
    ASSERT_NE(nullptr, job);
    _vora_gp_job_set_auto_free_setting(job, VORA_FALSE);
    std::atomic<int> done{0};
    _vora_gp_job_set_callback(job, free_and_keep, &done);
    // No wait handle is taken and nothing is freed afterwards: the callback frees the job, and the
    // counter is the only sign of completion.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_start(job, VORA_JOB_PRI_NORMAL));
    ASSERT_TRUE(eventually([&] { return done.load() == 1; }));
}

TEST_F(GpJob, RefusedStartCompletesAtOnce)
{
    model().inject_errno(VORA_IOC_GP2_START_JOB, EINVAL);
    vora_gp_job_handle job = _vora_gp_job_new(ctx_);
    ASSERT_NE(nullptr, job);
    Completion c;
    _vora_gp_job_set_callback(job, on_done, &c);
    // The start reports success even though the kernel refused it. The failure arrives only as the
    // callback's status, and the callback runs on the calling thread before the start returns, so
    // c can be checked without waiting.
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_gp_job_start(job, VORA_JOB_PRI_HIGH));
    EXPECT_EQ(1, c.calls);
    EXPECT_EQ((u32)VORA_JOB_STATUS_END_UNKNOWN_ERR, c.status);
    EXPECT_EQ(std::this_thread::get_id(), c.thread);
}

TEST_F(GpJob, KernelStatusesReachTheCallback)
{
    // Each row gives the status the kernel reports, the status the callback must see, and the
    // message that goes with it. Known values pass through unchanged, while the unknown 0x3
    // becomes 0x800000.
    jobs_test::expect_kernel_statuses(
        {
            {0x10000, 0x10000, ""},
            {0x100000, 0x100000, ""},
            {0x2000000, 0x2000000, "Vora gp job returned unfinished, SYSTEM_UNUSABLE\n"},
            {0x3, 0x800000, "Vora gp job returned unfinished, UNKNOWN ERR\n"},
        },
        [&](u32 *status) {
            // Each row needs a new job, since the previous one was freed automatically on
            // completion.
            vora_gp_job_handle job = _vora_gp_job_new(ctx_);
            ASSERT_NE(nullptr, job);
            Completion c;
            _vora_gp_job_set_callback(job, on_done, &c);
            run(job);
            *status = c.status;
        });
}

TEST_F(GpJob, NotificationHelpers)
{
    vora_gp_job_handle job = _vora_gp_job_new(ctx_);
    ASSERT_NE(nullptr, job);
    _vora_gp_job_set_identity(job, 12, 34);

    vora_base_render_id id = {1, 2};
    _vora_uk_pp_job_finished_s pp = {};
    // A PP notification carries no GP job to take an identity from, so the id must keep its
    // earlier values 1 and 2. The GP stall below overwrites them with the job's 12 and 34.
    _vora_base_arch_gp_get_render_id(_VORA_NOTIFICATION_PP_FINISHED, &pp, &id);
    EXPECT_EQ(1u, id.frame_builder_id);
    EXPECT_EQ(2u, id.flush_id);
    _vora_uk_gp_job_suspended_s stall = {job, 0, 5};
    _vora_base_arch_gp_get_render_id(_VORA_NOTIFICATION_GP_STALLED, &stall, &id);
    EXPECT_EQ(12u, id.frame_builder_id);
    EXPECT_EQ(34u, id.flush_id);

    /* An unknown reason and a job without a heap are both aborted. */
    model().clear_log();
    testing::internal::CaptureStdout();
    _vora_base_common_gp_job_suspended_event(job, (vora_base_common_gp_job_suspend_reason)1, 8);
    std::string out = testing::internal::GetCapturedStdout();
    // Only the start of the output is compared, because the job's address follows and differs
    // between runs.
    EXPECT_EQ(0u, out.find("Unknown suspension reason 1, aborting job 0x"));
    _vora_base_common_gp_job_suspended_event(job, VORA_BASE_COMMON_GP_JOB_SUSPEND_REASON_OOM, 9);
    auto responses = suspend_responses();
    ASSERT_EQ(2u, responses.size());
    EXPECT_EQ(8u, responses[0].cookie);
    EXPECT_EQ((u32)_VORAGP_JOB_ABORT, responses[0].code);
    EXPECT_EQ(9u, responses[1].cookie);
    EXPECT_EQ((u32)_VORAGP_JOB_ABORT, responses[1].code);

    testing::internal::CaptureStdout();
    _vora_base_arch_gp_event_handler(0x30030, &stall);
    // The message prints the id in decimal: 0x30030 is 196656.
    EXPECT_EQ("Job unknown event id: 196656\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(vora_sim::kDefaultGpCoreVersion >> 16, _vora_base_arch_gp_get_product_id());
    EXPECT_EQ(1u, _vora_base_arch_gp_get_core_nr());
    // The job was never started, so it is still in BUILDING and has to be freed by hand.
    _vora_gp_job_free(job);
}

using GpJobDeathTest = ContextTest;

TEST_F(GpJobDeathTest, ContractViolations)
{
    // Each case changes the job only in its own child process. The parent's job keeps its lists
    // and its BUILDING state, without which the final free would fail the very check tested here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vora_gp_job_handle job = _vora_gp_job_new(ctx_);
    ASSERT_NE(nullptr, job);
    // Starting needs both command lists in place; once they have been freed, the start stops at
    // the null list before anything is submitted.
    EXPECT_CHECK_FAILS(
        {
            _vora_base_common_gp_job_free_cmdlists(job);
            _vora_gp_job_start(job, VORA_JOB_PRI_HIGH);
        },
        "Null pointer list");
    EXPECT_CHECK_FAILS(
        {
            job->state = VORA_GP_JOB_STATE_RUNNING;
            _vora_gp_job_free(job);
        },
        "Freeing a job which is not in the BUILDING state is not supported");
    EXPECT_CHECK_FAILS(
        {
            job->state = VORA_GP_JOB_STATE_RUNNING;
            _vora_gp_job_add_plbu_cmd(job, 1);
        },
        "Changing a job which is not in the BUILDING, CALLBACK or SYNCING state is not supported");
    EXPECT_CHECK_FAILS(_vora_gp_job_new(nullptr), "Null pointer ctx");
    _vora_gp_job_free(job);
}

} // namespace
