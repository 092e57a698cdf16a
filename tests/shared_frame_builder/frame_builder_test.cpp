// The frame builder record: creation, heaps, outputs, clear state, callbacks and small queries.
#include <stdint.h>

#include <thread>

#include "frame_builder_support.h"

namespace fb_test {
namespace {

// No test in this group flushes or swaps. They change a builder through its calls, or set its
// fields directly, and read back the resulting record.
class FrameBuilderRecord : public FrameBuilderTest {};

TEST_F(FrameBuilderRecord, SwapCountGivesAtMostTwoHeaps)
{
    // Pairs of swap count and expected heap count: a third frame adds no third heap, so three
    // frames share two.
    const u32 expected[][2] = {{1, 1}, {2, 2}, {3, 2}};
    for (const auto &c : expected) {
        vora_frame_builder *fb = builder(c[0]);
        ASSERT_NE(nullptr, fb);
        EXPECT_EQ(c[0], fb->iframe_count);
        EXPECT_EQ(c[1], fb->plbu_heap_count);
        for (u32 i = 0; i < fb->plbu_heap_count; i++) EXPECT_NE(nullptr, fb->plbu_heaps[i].plbu_heap);
        free_builder(fb);
    }
}

TEST_F(FrameBuilderRecord, HeapSizeComesFromTheEnvironmentClamped)
{
    struct Case {
        const char *value;
        u32 size;
    } cases[] = {{nullptr, 32768}, {"100", 4096}, {"0x10000000", 0x4000000}, {"40000", 40000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr) unsetenv("VORA_FRAME_HEAP_SIZE");
        else setenv("VORA_FRAME_HEAP_SIZE", c.value, 1);
        vora_frame_builder *fb = builder(2);
        // Cleared before the assertion, which may leave the test early; the setting would
        // otherwise carry over into later tests.
        unsetenv("VORA_FRAME_HEAP_SIZE");
        ASSERT_NE(nullptr, fb);
        EXPECT_EQ(c.size, fb->plbu_heaps[0].init_size);
        EXPECT_EQ(c.size, fb->plbu_heaps[1].init_size);
        free_builder(fb);
    }
    vora_frame_builder *fb = builder(2, VORA_FRAME_BUILDER_PROPS_NOT_ALLOCATE_HEAP);
    EXPECT_EQ(nullptr, fb->plbu_heaps[0].plbu_heap);
    EXPECT_EQ(0u, fb->plbu_heaps[0].init_size);
}

TEST_F(FrameBuilderRecord, NewBuilderStateAndIdentity)
{
    vora_frame_builder *fb = builder(1, VORA_FRAME_BUILDER_PROPS_NONE, VORA_FRAME_BUILDER_TYPE_EGL_WINDOW);
    EXPECT_FALSE(fb->output_valid);
    EXPECT_EQ(0u, _vora_frame_builder_get_width(fb));
    EXPECT_EQ(0u, _vora_frame_builder_get_height(fb));
    EXPECT_EQ(0x3Fu, _vora_frame_builder_get_clearstate(fb));
    // One hex digit per plane: colour lowest, then depth, then stencil. 1 is the state of a new
    // builder; the clear state test below shows 2, 4 and 8.
    EXPECT_EQ(0x111u, fb->buffer_state_per_plane);
    EXPECT_EQ(0xFFFFu, _vora_frame_builder_get_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_A));
    EXPECT_EQ(0xFFFFFFu, _vora_frame_builder_get_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH));
    // The top byte is fixed for this builder, while the low 24 bits must differ between builders,
    // as checked below.
    EXPECT_EQ(6u, fb->identifier >> 24);
    EXPECT_EQ(0x8888u, fb->tilebuffer_color_format);
    EXPECT_EQ(nullptr, current(fb)->order_synch.prev) << "a single frame has no order links";
    vora_frame_builder *two = builder(2);
    EXPECT_NE(fb->identifier & 0xFFFFFF, two->identifier & 0xFFFFFF);
    // In a ring of two, the next and the previous frame are the same one.
    EXPECT_EQ(two->iframes[1], two->iframes[0]->order_synch.next);
    EXPECT_EQ(two->iframes[1], two->iframes[0]->order_synch.prev);
}

TEST_F(FrameBuilderRecord, DummyRenderStateWord)
{
    vora_frame_builder *fb = builder();
    u32 words[16 + 5];
    _vora_mem_read(words, fb->dummy_rsw_mem, 0, 64);
    // The block holds a 64-byte state followed by a 20-byte shader, which makes 16 and 5 words.
    _vora_mem_read(words + 16, fb->dummy_rsw_mem, 64, 20);
    const u32 shader = _vora_mem_vora_addr_get(fb->dummy_rsw_mem, 64);
    for (u32 i = 0; i < 16; i++) {
        // Word 9 contains the shader's address, which depends on where the block was allocated, so
        // it is computed from the memory handle. The remaining words are constants, zero except
        // for 8 and 13.
        u32 want = i == 8 ? 0xF008u : i == 9 ? (shader | 5u) : i == 13 ? 0x100u : 0u;
        EXPECT_EQ(want, words[i]) << "word " << i;
    }
    EXPECT_EQ(0x00020425u, words[16]);
    EXPECT_EQ(0x000005F5u, words[20]);
}

TEST_F(FrameBuilderRecord, ClearStateFollowsOutputs)
{
    vora_surface *s = color(64, 64);
    vora_frame_builder *fb = builder();
    _vora_frame_builder_set_output(fb, 0, s, VORA_OUTPUT_COLOR);
    // Attaching an output removes the colour bits, taking 0x3F to 0x30, and moves the colour digit
    // from 1 to 2. A builder with the undefined-after-swap property keeps all six bits.
    EXPECT_EQ(0x30u, _vora_frame_builder_get_clearstate(fb));
    EXPECT_EQ(0x112u, fb->buffer_state_per_plane);
    vora_frame_builder *undefined = builder(1, VORA_FRAME_BUILDER_PROPS_UNDEFINED_AFTER_SWAP);
    _vora_frame_builder_set_output(undefined, 0, s, VORA_OUTPUT_COLOR);
    EXPECT_EQ(0x3Fu, _vora_frame_builder_get_clearstate(undefined));

    /* A new clear value turns a cleared plane dirty; the same value or other states stay. */
    _vora_frame_builder_set_clearstate(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS |
                                               VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH);
    // Colour and depth are now in the cleared state, 4, while stencil stays at 1.
    EXPECT_EQ(0x144u, fb->buffer_state_per_plane);
    _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_A, 0xFFFF);
    EXPECT_EQ(0x144u, fb->buffer_state_per_plane);
    // Red really changes, so the colour digit goes from 4 to 8. The stencil value changes too, but
    // that plane was not in the cleared state, so its digit stays 1 and the result is 0x148.
    _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R, 0x1234);
    _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_STENCIL, 7);
    EXPECT_EQ(0x148u, fb->buffer_state_per_plane);
    // Dirty colour (8) and cleared depth (4) have to be preserved; stencil, still at 1, does not.
    EXPECT_EQ((u32)(VORA_INCREMENTAL_RENDER_PRESERVE_COLOR_BUFFER | VORA_INCREMENTAL_RENDER_PRESERVE_DEPTH_BUFFER),
              _vora_frame_builder_get_targets_to_preserve(fb));
}

TEST_F(FrameBuilderRecord, OutputConsistencyAndDownsampling)
{
    vora_frame_builder *fb = builder();
    vora_surface *small = surface(color_spec(64, 64, VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS));
    vora_surface *big = surface(color_spec(128, 128, VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS));
    vora_surface *other = surface(color_spec(64, 64, VORA_PIXEL_FORMAT_A8R8G8B8, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS));
    // Downsampling by two each way means rendering at twice the output size: 64 shifted left by
    // the log2 scale of 1 is 128, which matches the 128x128 output attached next.
    _vora_frame_builder_set_output(fb, 0, small,
                                   VORA_OUTPUT_COLOR | VORA_OUTPUT_DOWNSAMPLE_X_2X | VORA_OUTPUT_DOWNSAMPLE_Y_2X);
    _vora_frame_builder_set_output(fb, 1, big, VORA_OUTPUT_COLOR);
    EXPECT_TRUE(fb->output_valid);
    EXPECT_EQ(128u, fb->output_width);
    EXPECT_EQ(128u, fb->output_height);
    EXPECT_EQ(1u, fb->output_log2_scale_x);
    EXPECT_EQ(1u, fb->output_log2_scale_y);
    EXPECT_EQ((u32)VORA_INCREMENTAL_RENDER_PRESERVE_SUPERSAMPLING,
              _vora_frame_builder_get_targets_to_preserve(fb) & VORA_INCREMENTAL_RENDER_PRESERVE_SUPERSAMPLING);
    _vora_frame_builder_set_output(fb, 2, other, VORA_OUTPUT_COLOR);
    // The third output is 64x64 without downsampling and so disagrees with the 128x128 render
    // size. An inconsistent set also zeroes the derived size and scale.
    EXPECT_FALSE(fb->output_valid);
    EXPECT_EQ(0u, fb->output_width);
    EXPECT_EQ(0u, fb->output_log2_scale_x);

    /* Supersampling is judged from the first attached output only. */
    vora_frame_builder *first = builder();
    _vora_frame_builder_set_output(first, 0, big, VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_output(first, 1, small,
                                   VORA_OUTPUT_COLOR | VORA_OUTPUT_DOWNSAMPLE_X_2X | VORA_OUTPUT_DOWNSAMPLE_Y_2X);
    EXPECT_TRUE(first->output_valid);
    EXPECT_EQ(0u, _vora_frame_builder_get_targets_to_preserve(first) & VORA_INCREMENTAL_RENDER_PRESERVE_SUPERSAMPLING);

    /* Linear outputs: different sizes are never consistent; a size off the 16 grid needs a box. */
    vora_frame_builder *lin = builder();
    vora_surface *odd = color(100, 60);
    _vora_frame_builder_set_output(lin, 0, odd, VORA_OUTPUT_COLOR);
    EXPECT_TRUE(lin->output_valid);
    // 100 and 60 are not multiples of 16, so the box has to limit the writeback to the real size.
    EXPECT_TRUE(lin->bounding_box_used);
    EXPECT_TRUE(lin->bounding_box_enable[0]);
    EXPECT_EQ(100, lin->bounding_box_width);
    // At twice its size this output would be 100x60 and match the first, but for linear outputs
    // the unscaled sizes must agree.
    _vora_frame_builder_set_output(lin, 1, color(50, 30),
                                   VORA_OUTPUT_COLOR | VORA_OUTPUT_DOWNSAMPLE_X_2X | VORA_OUTPUT_DOWNSAMPLE_Y_2X);
    EXPECT_FALSE(lin->output_valid);
    // The mismatched output is detached first, so that the 128x64 one is judged alone; both its
    // sides are multiples of 16 and no box is needed.
    _vora_frame_builder_set_output(lin, 1, nullptr, 0);
    _vora_frame_builder_set_output(lin, 0, color(128, 64), VORA_OUTPUT_COLOR);
    EXPECT_TRUE(lin->output_valid);
    EXPECT_FALSE(lin->bounding_box_used);
    _vora_frame_builder_set_output(lin, 0, nullptr, 0);
    EXPECT_FALSE(lin->output_valid);
    EXPECT_EQ(0u, lin->output_height);
    EXPECT_EQ(0, lin->bounding_box_width);
}

TEST_F(FrameBuilderRecord, IncrementalRenderingIsRequestedAfter51Flushes)
{
    vora_frame_builder *fb = builder();
    // The counter is set by hand instead of flushing 50 times. The limit is strict: 50 is not
    // enough and 51 is.
    current(fb)->num_flushes_since_reset = 50;
    EXPECT_FALSE(_vora_frame_builder_incremental_rendering_requested(fb));
    current(fb)->num_flushes_since_reset = 51;
    EXPECT_TRUE(_vora_frame_builder_incremental_rendering_requested(fb));
    current(fb)->num_flushes_since_reset = 0;
}

// The callback is a plain function pointer whose one parameter carries the value to record, so the
// destination has to be a global.
std::vector<uintptr_t> *g_order = nullptr;
void record_order(vora_frame_cb_param p) { g_order->push_back(p); }

TEST_F(FrameBuilderRecord, DeferredCallbacksGrowRunNewestFirstAndShrink)
{
    vora_frame_builder *fb = builder();
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    std::vector<uintptr_t> order;
    g_order = &order;
    vora_internal_frame *frame = current(fb);
    EXPECT_EQ(32, frame->callback_list_room);
    /* Pointer-sized parameters: a full 64-bit value survives. */
    const uintptr_t big = sizeof(uintptr_t) == 8 ? (uintptr_t)UINT64_C(0x123456789ABCDEF0) : (uintptr_t)0x9ABCDEF0u;
    // The list has room for 32, so the 33rd entry makes it grow to 64. The first entry carries the
    // wide value and the others their index; since the newest runs first, 32 comes out at the
    // front and the wide value at the back.
    for (uintptr_t i = 0; i < 33; i++) ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_callback(fb, record_order, i == 0 ? big : i));
    EXPECT_EQ(64, frame->callback_list_room);
    _vora_frame_builder_reset(fb);
    ASSERT_EQ(33u, order.size());
    EXPECT_EQ(32u, order.front());
    EXPECT_EQ(big, order.back());
    EXPECT_EQ(64, frame->callback_list_room) << "33 held in a room of 64 does not shrink";

    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_callback_list_set_room(frame, 128));
    // The reset left the frame unmodified, so it is started again before more callbacks are added.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    for (uintptr_t i = 0; i < 40; i++) ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_callback(fb, record_order, i));
    _vora_frame_builder_reset(fb);
    // 40 entries in a room of 128 shrink it to exactly 40, unlike the 33 in 64 above.
    EXPECT_EQ(40, frame->callback_list_room);
    // The vector is a local, so the global must not point to it after the test returns.
    g_order = nullptr;
}

TEST_F(FrameBuilderRecord, CompletionStatusReportsTheHighestFailingFrameOnce)
{
    vora_frame_builder *fb = builder(3);
    _vora_sys_atomic_set(&fb->iframes[0]->completion_status, VORA_JOB_STATUS_END_HANG);
    _vora_sys_atomic_set(&fb->iframes[2]->completion_status, VORA_JOB_STATUS_END_OOM);
    EXPECT_EQ(VORA_JOB_STATUS_END_OOM, _vora_frame_builder_get_framebuilder_completion_status(fb));
    // One query clears every frame's status: the hang of frame 0 is dropped along with the
    // reported one and does not surface on the next call.
    EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS, _vora_frame_builder_get_framebuilder_completion_status(fb));
}

TEST_F(FrameBuilderRecord, UseTwiceReturnsAtOnceAndCleanSkipsReadback)
{
    vora_frame_builder *fb = builder();
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    const u32 frame_id = current(fb)->frame_id;
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
    EXPECT_EQ(frame_id, current(fb)->frame_id) << "a dirty frame is not started again";
    EXPECT_EQ(FRAME_DIRTY, current(fb)->state);
    _vora_frame_builder_clean(fb);
    EXPECT_EQ(FRAME_CLEAN, current(fb)->state);
    // A clean frame still counts as modified; only the reset takes it back to unmodified.
    EXPECT_TRUE(_vora_frame_builder_is_modified(fb));
    _vora_frame_builder_reset(fb);
    EXPECT_FALSE(_vora_frame_builder_is_modified(fb));
}

TEST_F(FrameBuilderRecord, ContractChecks)
{
    // Each check runs in a child process, so the aborts leave this builder as it is. No output is
    // ever attached to it, which the last check relies on.
    vora_frame_builder *fb = builder();
    EXPECT_CHECK_FAILS(_vora_frame_builder_alloc(VORA_FRAME_BUILDER_TYPE_UNKNOWN, ctx_, 0,
                                                 VORA_FRAME_BUILDER_PROPS_NONE, nullptr),
                       "Need a minimum swapcount of 1");
    // One more than 0xFFFFFF, the largest depth value accepted.
    EXPECT_CHECK_FAILS(_vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH, 0x1000000),
                       "Legal clear range for depth is 0 - 0xFFFFFF inclusive");
    // 3 combines two buffer bits, while a clear value can be set for only one buffer at a time.
    EXPECT_CHECK_FAILS(_vora_frame_builder_set_clear_value(fb, 3, 0), "invalid buffer type");
    EXPECT_CHECK_FAILS(_vora_frame_builder_set_output(fb, 3, nullptr, 0), "wbx_id out of range");
    EXPECT_CHECK_FAILS(_vora_frame_builder_use(fb), "Framebuilder outputs set up incorrectly");
}

} // namespace
} // namespace fb_test
