// One surface rendered by two frame builders and sampled (read dependencies and a readback) by a
// third, each on its own thread: a renderer's copy on write replaces the surface's memory and
// dependency resource while the others record their reads and writes of it.
#include <atomic>
#include <chrono>
#include <thread>

#include "frame_builder_support.h"

namespace fb_test {
namespace {

class FrameFaultThreads : public FrameBuilderTest {};

TEST_F(FrameFaultThreads, ReadsAndWritesDuringCopyOnWrite)
{
    vora_surface *shared = color(32, 32);
    vora_frame_builder *renderers[2] = {builder(2), builder(2)};
    vora_frame_builder *sampler = builder(2);
    for (vora_frame_builder *fb : renderers) _vora_frame_builder_set_output(fb, 0, shared, VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_output(sampler, 0, color(32, 32), VORA_OUTPUT_COLOR);
    std::atomic<int> rendering{2};
    auto render = [&](vora_frame_builder *fb) {
        for (int f = 0; f < 150; f++) {
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
            EXPECT_EQ(VORA_ERR_NO_ERROR, f % 2 ? _vora_frame_builder_flush(fb) : _vora_frame_builder_swap(fb));
        }
        _vora_frame_builder_wait_all(fb);
        rendering--;
    };
    std::thread a(render, renderers[0]);
    std::thread b(render, renderers[1]);
    /* Many reads per frame keep the sampler's reads unflushed while the renderers connect. */
    std::thread sample([&] {
        while (rendering > 0) {
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(sampler));
            for (int i = 0; i < 50; i++)
                EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_surface_read_dependency(sampler, shared));
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_readback(sampler, shared, VORA_OUTPUT_COLOR, 0, 0, 32, 32));
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(sampler));
        }
        _vora_frame_builder_wait_all(sampler);
    });
    a.join();
    b.join();
    sample.join();
}

/* A flush right after a swap of a one-frame ring counts itself in the frame that the cleanup
 * worker is about to reset. */
TEST_F(FrameFaultThreads, FlushCountedWhileTheFrameIsReset)
{
    vora_frame_builder *fb = builder(1);
    _vora_frame_builder_set_output(fb, 0, color(32, 32), VORA_OUTPUT_COLOR);
    for (int f = 0; f < 40; f++) {
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(fb));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        /* Let the frame finish, so that its reset runs about now. */
        std::this_thread::sleep_for(std::chrono::milliseconds(f % 4));
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_flush(fb));
    }
    _vora_frame_builder_wait_all(fb);
}

} // namespace
} // namespace fb_test
