// Seeded random writing of GP command lists: reservations of random sizes (beyond a block too),
// partial confirms, resets, and new blocks that the kernel refuses. At every close the GP's walk of
// the list from its start to its end address must yield exactly the commands confirmed since the
// last reset, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <errno.h>

#include "base/common/gp/base_common_gp_cmdlist.h"
#include "base/vora_gp_job.h"
#include "base/vora_mem.h"
#include "jobs_test_support.h"
#include "sim/kernel/sim_gp_cmdlist.h"

namespace {

using jobs_test::ContextTest;
using jobs_test::model;

class CmdListSequence : public ContextTest, public ::testing::WithParamInterface<u32> {};

TEST_P(CmdListSequence, WalkYieldsTheConfirmedCommands)
{
    std::mt19937 rng(GetParam());
    auto pick = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
    /* Blocks above 256 KiB need a kernel block each, so refusals reach them. */
    const u32 per_block = pick(0, 2) == 0 ? pick(33000, 40000) : pick(2, 40);
    u32 refused = 0;
    vora_gp_cmd_list *list = _vora_base_common_gp_cmdlist_create(per_block);
    ASSERT_NE(nullptr, list);
    vora_gp_cmd_list_handle w = &list->inlined;
    const vora_addr start = _vora_base_common_gp_cmdlist_get_start_address(list);

    std::vector<u64> expected;
    u64 next = 1;
    for (int step = 0; step < 600 && !HasFatalFailure(); ++step) {
        const u32 op = pick(0, 99);
        if (op < 80) {
            const u32 count = pick(0, 9) == 0 ? pick(per_block, 3 * per_block) : pick(1, per_block);
            const bool refuse = pick(0, 9) == 0;
            if (refuse) model().inject_errno(vora_sim::kRequestMmap, ENOMEM, -1);
            const u32 left_before = w->mapping_left;
            u64 *slots = _vora_gp_job_cmds_reserve(w, count);
            if (refuse) model().inject_errno(vora_sim::kRequestMmap, 0, 0);
            if (slots == nullptr) {
                ASSERT_TRUE(refuse) << "reservation of " << count << " failed without a refusal";
                ASSERT_LT(left_before, count);
                ASSERT_EQ(left_before, w->mapping_left) << "a failed reservation changed the list";
                ++refused;
                continue;
            }
            const u32 written = pick(0, std::min(count, 64u));
            for (u32 i = 0; i < written; ++i) {
                /* Never the jump's upper word, so the walk tells commands from jumps. */
                slots[i] = (next << 8) | 0x1;
                expected.push_back(slots[i]);
                ++next;
            }
            _vora_gp_job_cmds_confirm(w, written);
        } else if (op < 92) {
            _vora_base_common_gp_cmdlist_done(list);
            const vora_addr end = _vora_base_common_gp_cmdlist_get_end_address(list);
            ASSERT_EQ(start, _vora_base_common_gp_cmdlist_get_start_address(list));
            vora_sim::GpCommandWalk walk = vora_sim::walk_gp_command_list(model(), start, end);
            ASSERT_TRUE(walk.complete) << "the walk did not reach the end address";
            ASSERT_EQ(expected, walk.commands);
            /* A closed list is written again only after a reset, as a reused GP job is. */
            _vora_base_common_gp_cmdlist_reset(list);
            expected.clear();
        } else {
            _vora_base_common_gp_cmdlist_reset(list);
            expected.clear();
            ASSERT_EQ(start, _vora_base_common_gp_cmdlist_get_start_address(list));
        }
    }
    _vora_base_common_gp_cmdlist_done(list);
    vora_sim::GpCommandWalk walk =
        vora_sim::walk_gp_command_list(model(), start, _vora_base_common_gp_cmdlist_get_end_address(list));
    EXPECT_TRUE(walk.complete);
    EXPECT_EQ(expected, walk.commands);
    _vora_base_common_gp_cmdlist_destroy(list);
    RecordProperty("refused_reservations", (int)refused);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CmdListSequence, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

} // namespace
