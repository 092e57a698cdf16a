// Projobs: one-pixel PP draw calls gathered into extra 16x16 jobs started before the frame's own
// PP job, and the GP draw-call command sequence.
#include "frame_builder_support.h"
#include "shared/binary_shader/bs_object.h"
#include "shared/vk3_registers.h"

namespace fb_test {
namespace {

class Projob : public FrameBuilderTest {
protected:
    /* The PP model writes no FP16 pixels: projob jobs complete without running. */
    void SetUp() override
    {
        FrameBuilderTest::SetUp();
        model().set_pp_executor([](const _vora_uk_pp_start_job_s &job) {
            if (job.frame_builder_id & 0x80u) return (u32)VORA_JOB_STATUS_END_SUCCESS;
            return vora_sim::pp::execute_pp_job(job);
        });
    }
    vora_frame_builder *ready()
    {
        vora_frame_builder *fb = builder(1);
        _vora_frame_builder_set_output(fb, 0, color(64, 32), VORA_OUTPUT_COLOR);
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        EXPECT_EQ(FRAME_DIRTY, current(fb)->state);
        return fb;
    }
    static vora_addr rsw(vora_frame_builder *fb) { return _vora_mem_vora_addr_get(fb->dummy_rsw_mem, 0); }
    /* Started jobs that belong to the projobs (frame-builder identity with bit 7). */
    static std::vector<_vora_uk_pp_start_job_s> projob_starts()
    {
        std::vector<_vora_uk_pp_start_job_s> out;
        for (const auto &j : pp_jobs())
            if (j.frame_builder_id & 0x80u) out.push_back(j);
        return out;
    }
};

TEST_F(Projob, OutputAddressesAndTileList)
{
    vora_frame_builder *fb = ready();
    vora_projob *p = &current(fb)->projob;
    std::vector<vora_addr> addr;
    for (int i = 0; i < 256; i++) addr.push_back(_vora_projob_add_pp_drawcall(fb, rsw(fb)));
    ASSERT_EQ(1u, p->projob_pp_job_array_size);
    const vora_addr base = p->output_vora_addr;
    EXPECT_EQ(base, addr[0]);
    EXPECT_EQ(base + 128u, addr[16]);
    EXPECT_EQ(base + 15u * 128u + 15u * 8u, addr[255]);
    EXPECT_EQ(base + 8u, addr[1]);

    /* Tile command, 256 x 2 draw commands, End of list: exactly 514 commands. */
    const u64 *tl = p->mapped_pp_tilelist;
    EXPECT_EQ(4112u, p->mapped_pp_tilelist_bytesize);
    EXPECT_EQ(8u + 256u * 16u, p->mapped_pp_tilelist_byteoffset);
    EXPECT_EQ(0xB800000000000000ull, tl[0]);
    EXPECT_EQ(0xBC00000000000000ull, tl[513]);
    EXPECT_EQ((u64)(rsw(fb) >> 3), tl[1] & 0xFFFFFFFFu);
    EXPECT_EQ(0x80000000u, (u32)(tl[1] >> 32) & 0xF8000000u);
    EXPECT_EQ(0x2000000800020000ull, tl[2]);
    for (u32 i = 1; i < 513; i++) EXPECT_NE(0xBC000000u, (u32)(tl[i] >> 32)) << i;

    _vora_frame_builder_reset(fb);
}

TEST_F(Projob, SecondJobAndFlushStartsBothBeforeTheFrame)
{
    vora_frame_builder *fb = ready();
    vora_projob *p = &current(fb)->projob;
    vora_addr first_block = 0;
    for (int i = 0; i < 256; i++) {
        vora_addr a = _vora_projob_add_pp_drawcall(fb, rsw(fb));
        if (i == 0) first_block = a;
    }
    const vora_addr second = _vora_projob_add_pp_drawcall(fb, rsw(fb));
    ASSERT_EQ(2u, p->projob_pp_job_array_size);
    EXPECT_EQ(p->output_vora_addr, second);
    EXPECT_NE(first_block, second);
    const u32 flush_id = current(fb)->flush_id;

    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
    _vora_frame_builder_wait_all(fb);
    auto all = pp_jobs();
    ASSERT_EQ(3u, all.size());
    /* The two projobs first, in order, then the frame's own job. */
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(fb->identifier | 0x80u, all[i].frame_builder_id);
        EXPECT_EQ(flush_id, all[i].flush_id);
        EXPECT_EQ(1u, all[i].num_cores);
        EXPECT_EQ(6u, all[i].wb0_registers[2]);
        EXPECT_EQ(16u, all[i].wb0_registers[5]);
        EXPECT_EQ(4u, all[i].wb0_registers[6]);
        EXPECT_EQ(1u, all[i].frame_registers[VK3_FRAME_REG_FEATURE_ENABLE]);
    }
    EXPECT_EQ(first_block, all[0].wb0_registers[1]);
    EXPECT_EQ(second, all[1].wb0_registers[1]);
    EXPECT_EQ(fb->identifier, all[2].frame_builder_id);
    EXPECT_EQ(0u, p->projob_pp_job_array_size);
    EXPECT_EQ(0u, p->num_pp_drawcalls_added_to_the_current_pp_job);
}

/* After a flush the count is zero: a later frame of the same slot neither flushes again nor
 * marks its PP job as a barrier. */
TEST_F(Projob, FlushZeroesTheCount)
{
    vora_frame_builder *fb = ready();
    ASSERT_NE(0u, _vora_projob_add_pp_drawcall(fb, rsw(fb)));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
    _vora_frame_builder_wait_all(fb);
    EXPECT_FALSE(_vora_projob_have_drawcalls(current(fb)));
    EXPECT_EQ(1u, projob_starts().size());

    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
    _vora_frame_builder_wait_all(fb);
    EXPECT_EQ(1u, projob_starts().size());
    EXPECT_EQ(0u, current(fb)->projob.num_pp_drawcalls_added_to_the_current_pp_job);
}

TEST_F(Projob, FlushWithoutDrawsStartsNothingAndResetZeroes)
{
    vora_frame_builder *fb = ready();
    _vora_projob_pp_flush(current(fb));
    EXPECT_TRUE(projob_starts().empty());
    ASSERT_NE(0u, _vora_projob_add_pp_drawcall(fb, rsw(fb)));
    _vora_frame_builder_reset(fb);
    EXPECT_FALSE(_vora_projob_have_drawcalls(current(fb)));
    EXPECT_EQ(nullptr, current(fb)->projob.projob_pp_job_array);
    EXPECT_TRUE(projob_starts().empty());
}

/* A failed add leaves an empty last job: the full jobs before it are still flushed, and the empty
 * one is not started. */
TEST_F(Projob, EmptyLastJobDoesNotHideFullOnes)
{
    vora_frame_builder *fb = ready();
    vora_internal_frame *frame = current(fb);
    for (int i = 0; i < 256; i++) ASSERT_NE(0u, _vora_projob_add_pp_drawcall(fb, rsw(fb)));
    /* The state a failed position-block allocation leaves: a new job, no draw in it. */
    frame->projob.num_pp_drawcalls_added_to_the_current_pp_job = 256;
    ASSERT_NE(0u, _vora_projob_add_pp_drawcall(fb, rsw(fb)));
    frame->projob.num_pp_drawcalls_added_to_the_current_pp_job = 0;
    frame->projob.mapped_pp_tilelist[1] = 0xBC00000000000000ull;
    ASSERT_EQ(2u, frame->projob.projob_pp_job_array_size);
    EXPECT_TRUE(_vora_projob_have_drawcalls(frame));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
    _vora_frame_builder_wait_all(fb);
    EXPECT_EQ(1u, projob_starts().size());
}

TEST_F(Projob, GpDrawcallCommands)
{
    vora_frame_builder *fb = ready();
    vora_mem_ref *code = _vora_mem_ref_alloc_mem(ctx_, 256, 64, VORA_GP_READ | VORA_CPU_WRITE);
    ASSERT_NE(nullptr, code);
    bs_shaderpass pass;
    memset(&pass, 0, sizeof pass);
    pass.shader_binary_mem = code;
    pass.flags.vertex.instruction_start = 0;
    pass.flags.vertex.instruction_end = 10;
    pass.flags.vertex.instruction_last_touching_input = 4;
    u64 cmds[8] = {0, 0, 0, 0, 0, 0, 0, 0x1234};
    ASSERT_EQ(7u, _vora_projob_add_gp_drawcall(fb, cmds, &pass));
    const u32 streams = (u32)cmds[0];
    EXPECT_EQ(0x20020000u, (u32)(cmds[0] >> 32));
    EXPECT_EQ(((u64)0x20020008u << 32) | streams, cmds[1]);
    EXPECT_EQ(0x400A0000u, (u32)(cmds[2] >> 32));
    EXPECT_EQ(_vora_mem_vora_addr_get(code->vora_memory, 0), (u32)cmds[2]);
    EXPECT_EQ(0x1000004000302400ull, cmds[3]);
    EXPECT_EQ(0x1000004200000000ull, cmds[4]);
    EXPECT_EQ(0x0000000002000001ull, cmds[5]);
    EXPECT_EQ(0x6000000000000000ull, cmds[6]);
    EXPECT_EQ(0x1234u, cmds[7]);
    _vora_mem_ref_deref(code);
    _vora_frame_builder_reset(fb);
}

} // namespace
} // namespace fb_test
