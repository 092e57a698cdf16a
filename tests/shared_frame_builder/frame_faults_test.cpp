// Frame builder cases that used to go wrong: output sets with empty slots, the end of a frame
// whose projob jobs outlive its refused PP start, a failed GP activation after a swap of a
// rendering frame, frame memory lists, and outputs larger than the tile grid.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/common/base_common_context.h"
#include "frame_builder_support.h"

namespace fb_test {
namespace {

class FrameFaults : public FrameBuilderTest {
protected:
    vora_surface *blocked(u16 w, u16 h)
    {
        return surface(color_spec(w, h, VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS));
    }
};

/* An empty block-interleaved output makes the set inconsistent whether it comes before or after
 * the first sized one: a set taken as valid was flushed into a surface without memory. */
TEST_F(FrameFaults, EmptyOutputSlotInvalidatesTheSetInAnyOrder)
{
    struct Case {
        u16 w0, h0, w1, h1;
    } cases[] = {{64, 0, 64, 32}, {0, 32, 64, 32}, {0, 0, 64, 32}, {64, 32, 64, 0}, {64, 32, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w0 << "x" << c.h0 << " then " << c.w1 << "x" << c.h1);
        vora_frame_builder *fb = builder();
        _vora_frame_builder_set_output(fb, 0, blocked(c.w0, c.h0), VORA_OUTPUT_COLOR);
        _vora_frame_builder_set_output(fb, 1, blocked(c.w1, c.h1), VORA_OUTPUT_COLOR);
        EXPECT_FALSE(fb->output_valid);
        EXPECT_EQ(0u, _vora_frame_builder_get_width(fb));
        EXPECT_EQ(0u, _vora_frame_builder_get_height(fb));
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        EXPECT_TRUE(pp_jobs().empty());
    }
}

/* The frame's own PP start is refused after its projob job started: the frame's end (and so its
 * reset, which gives the pool back) waits until the projob job, which renders from the pool, is
 * done. The cleanup worker is stopped, so that a reset runs on the completing thread at once. */
TEST_F(FrameFaults, RefusedPpStartLeavesThePoolToRunningProjobs)
{
    _vora_base_common_context_cleanup_thread_stop(ctx_);
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<bool> projob_done{false};
    } gate;
    model().set_pp_executor([&gate](const _vora_uk_pp_start_job_s &job) {
        if (job.frame_builder_id & 0x80u) {
            std::unique_lock<std::mutex> lk(gate.m);
            gate.cv.wait(lk, [&gate] { return gate.open; });
            gate.projob_done = true;
        }
        return (u32)VORA_JOB_STATUS_END_SUCCESS;
    });
    struct ResetSeen {
        Gate *gate;
        bool ran = false;
        bool after_projob = false;
    } seen{&gate};

    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    ASSERT_NE(0u, _vora_projob_add_pp_drawcall(fb, _vora_mem_vora_addr_get(fb->dummy_rsw_mem, 0)));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_callback(
                                     fb,
                                     [](vora_frame_cb_param p) {
                                         ResetSeen *r = (ResetSeen *)p;
                                         r->ran = true;
                                         r->after_projob = r->gate->projob_done.load();
                                     },
                                     (vora_frame_cb_param)&seen));
    /* The projob job's start passes, the frame's own is refused. */
    model().inject_errno(VORA_IOC_PP_START_JOB, EINVAL, 1, 1);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));

    /* The notification thread starts both jobs from the GP completion; once it waits again it is
     * done with the refusal. */
    auto refusal_handled = [] {
        u64 refused = 0;
        for (const auto &r : model().log()) {
            if (r.code == VORA_IOC_PP_START_JOB && r.error != 0) refused = r.seq;
            if (refused != 0 && r.seq > refused && r.code == VORA_IOC_WAIT_FOR_NOTIFICATION) return true;
        }
        return false;
    };
    ASSERT_TRUE(vora_test::poll_until(refusal_handled, std::chrono::milliseconds(30000)));
    EXPECT_FALSE(seen.ran) << "the frame was reset while its projob job still ran";
    {
        std::lock_guard<std::mutex> lk(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    _vora_frame_builder_wait_all(fb);
    EXPECT_TRUE(seen.ran);
    EXPECT_TRUE(seen.after_projob);
    EXPECT_EQ(VORA_JOB_STATUS_END_OOM, _vora_frame_builder_get_framebuilder_completion_status(fb));
    EXPECT_EQ(FRAME_UNMODIFIED, current(fb)->state);
}

/* Frame 2 of a three-frame ring shares tile heap 1 with frame 0, so its plain flush waits for
 * frame 0; a swap meanwhile asks for its reset on finish. Its heap review then fails (the device
 * refuses the larger heap): the continuation job the plain flush built is freed with the failure.
 * Its command lists are GPU memory, which the fixture counts at the end. */
TEST_F(FrameFaults, FailedGpActivationAfterASwapFreesTheContinuationJob)
{
    vora_frame_builder *fb = builder(3);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    model().hold_completions();
    for (int f = 0; f < 2; f++) {
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    }
    vora_internal_frame *frame = current(fb);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
    ASSERT_EQ(FRAME_RENDERING, frame->state);
    ASSERT_EQ(fb->iframes[0]->plbu_heap_held, frame->plbu_heap_held);
    ASSERT_NE(frame->gp_job, frame->current_gp_job) << "the plain flush keeps a continuation job";
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
    ASSERT_TRUE(frame->reset_on_finish);

    /* Two of the four measured sizes survive the completions of frames 0 and 1. */
    for (u32 i = 0; i < 4; i++) _vora_sys_atomic_set(&fb->past_plbu_size[i], 0x100000u);
    model().inject_errno(vora_sim::kRequestMmap, ENOMEM, -1);
    model().release_completions();
    _vora_frame_builder_wait_all(fb);
    model().inject_errno(vora_sim::kRequestMmap, 0, 0);
    EXPECT_EQ(VORA_JOB_STATUS_END_OOM, _vora_frame_builder_get_framebuilder_completion_status(fb));
    EXPECT_EQ(FRAME_UNMODIFIED, frame->state);
    EXPECT_EQ(frame->gp_job, frame->current_gp_job);
}

/* Blocks handed to the frame, single or already chained, stay in order and go at the reset. */
TEST_F(FrameFaults, FrameMemoryKeepsOrderAndIsFreedAtTheReset)
{
    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    const u32 before = _vora_base_common_mem_get_total_allocated_size();
    std::vector<vora_mem_handle> blocks;
    for (int i = 0; i < 6; i++) {
        blocks.push_back(_vora_mem_alloc(ctx_, 64, 64, VORA_CPU_READ | VORA_CPU_WRITE));
        ASSERT_NE(nullptr, blocks.back());
    }
    _vora_frame_builder_add_frame_mem(fb, blocks[0]);
    _vora_frame_builder_add_frame_mem(fb, blocks[1]);
    /* A chain of three is appended whole; the block after it follows its end. */
    (void)_vora_mem_list_insert_after(blocks[2], blocks[3]);
    (void)_vora_mem_list_insert_after(blocks[2], blocks[4]);
    _vora_frame_builder_add_frame_mem(fb, blocks[2]);
    _vora_frame_builder_add_frame_mem(fb, blocks[5]);
    std::vector<vora_mem_handle> listed;
    for (vora_mem_handle m = current(fb)->frame_mem; m != nullptr; m = _vora_mem_list_get_next(m)) listed.push_back(m);
    EXPECT_EQ(blocks, listed);
    EXPECT_LT(before, _vora_base_common_mem_get_total_allocated_size());

    /* The fixture checks at the end that every block went. */
    _vora_frame_builder_reset(fb);
    EXPECT_EQ(nullptr, current(fb)->frame_mem);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    vora_mem_handle again = _vora_mem_alloc(ctx_, 64, 64, VORA_CPU_READ | VORA_CPU_WRITE);
    ASSERT_NE(nullptr, again);
    _vora_frame_builder_add_frame_mem(fb, again);
    EXPECT_EQ(again, current(fb)->frame_mem);
    EXPECT_EQ(nullptr, _vora_mem_list_get_next(again));
    _vora_frame_builder_reset(fb);
}

/* The polygon-list builder's tile grid holds 256 tiles a side: a downsampled output beyond 4096
 * pixels is refused when a frame would start, and nothing is recorded or rendered. */
TEST_F(FrameFaults, OutputBeyondTheTileGridIsRefused)
{
    struct Case {
        u16 w, h;
        u32 usage;
        vora_err_code expected;
    } cases[] = {
        {4096, 16, VORA_OUTPUT_COLOR, VORA_ERR_NO_ERROR},
        {4096, 16, VORA_OUTPUT_COLOR | VORA_OUTPUT_DOWNSAMPLE_X_2X, VORA_ERR_FUNCTION_FAILED},
        {16, 4096, VORA_OUTPUT_COLOR | VORA_OUTPUT_DOWNSAMPLE_Y_2X, VORA_ERR_FUNCTION_FAILED},
        {2048, 16, VORA_OUTPUT_COLOR | VORA_OUTPUT_DOWNSAMPLE_X_2X, VORA_ERR_NO_ERROR},
        {1024, 300, VORA_OUTPUT_COLOR | VORA_OUTPUT_DOWNSAMPLE_X_8X | VORA_OUTPUT_DOWNSAMPLE_Y_16X,
         VORA_ERR_FUNCTION_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " usage 0x" << std::hex << c.usage);
        model().clear_log();
        vora_frame_builder *fb = builder(1);
        _vora_frame_builder_set_output(fb, 0, color(c.w, c.h), c.usage);
        ASSERT_TRUE(fb->output_valid);
        vora_test::StdoutCapture out;
        EXPECT_EQ(c.expected, _vora_frame_builder_use(fb));
        EXPECT_EQ(c.expected, _vora_frame_builder_write_lock(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS));
        if (VORA_ERR_NO_ERROR != c.expected) {
            EXPECT_EQ(FRAME_UNMODIFIED, current(fb)->state);
            _vora_frame_builder_clean(fb);
            EXPECT_EQ(c.expected, _vora_frame_builder_swap(fb)) << "a clean frame is readied by the swap";
            EXPECT_TRUE(gp_jobs().empty());
            EXPECT_NE(std::string::npos, out.finish().find("Can't render a frame of")) << "reported with the banner";
        } else {
            EXPECT_EQ(FRAME_DIRTY, current(fb)->state);
        }
        _vora_frame_builder_reset(fb);
        free_builder(fb);
    }
}

} // namespace
} // namespace fb_test
