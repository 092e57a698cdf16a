// Frames of two frame builders driven from two threads at once, with plain flushes and swaps,
// while the model's thread, the notification thread and the cleanup worker complete them.
#include <thread>

#include "frame_builder_support.h"

namespace fb_test {
namespace {

class FrameBuilderThreads : public FrameBuilderTest {};

TEST_F(FrameBuilderThreads, TwoClientsFlushAndSwap)
{
    vora_frame_builder *fbs[2] = {builder(2), builder(3)};
    vora_surface *outs[2] = {color(64, 48), color(48, 64)};
    for (int i = 0; i < 2; i++) _vora_frame_builder_set_output(fbs[i], 0, outs[i], VORA_OUTPUT_COLOR);
    auto client = [](vora_frame_builder *fb, int frames) {
        for (int f = 0; f < frames; f++) {
            _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_G, (u32)(f * 2000) & 0xFFFF);
            _vora_frame_builder_set_clearstate(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS);
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
            if (f % 3 == 0) {
                EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
                EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
            }
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        }
        _vora_frame_builder_wait_all(fb);
        EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS, _vora_frame_builder_get_framebuilder_completion_status(fb));
    };
    std::thread a(client, fbs[0], 20);
    std::thread b(client, fbs[1], 20);
    a.join();
    b.join();
}

} // namespace
} // namespace fb_test
