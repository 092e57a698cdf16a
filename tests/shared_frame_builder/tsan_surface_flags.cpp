// A surface shared by two frame builders on two threads: one renders into it while the other
// samples it, so one flags it read-pending while the other tests its flags.
#include <thread>

#include "frame_builder_support.h"

namespace fb_test {
namespace {

class SurfaceFlagsThreads : public FrameBuilderTest {};

TEST_F(SurfaceFlagsThreads, RendererAndSamplerOfOneSurface)
{
    vora_surface *shared = color(64, 32);
    vora_frame_builder *renderer = builder(2);
    vora_frame_builder *sampler = builder(2);
    _vora_frame_builder_set_output(renderer, 0, shared, VORA_OUTPUT_COLOR);
    _vora_frame_builder_set_output(sampler, 0, color(64, 32), VORA_OUTPUT_COLOR);
    const int frames = 60;
    std::thread render([&] {
        for (int f = 0; f < frames; f++) {
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(renderer));
            EXPECT_EQ(VORA_ERR_NO_ERROR, f % 2 ? _vora_frame_builder_flush(renderer) : _vora_frame_builder_swap(renderer));
        }
        _vora_frame_builder_wait_all(renderer);
    });
    std::thread sample([&] {
        for (int f = 0; f < frames; f++) {
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_use(sampler));
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_add_surface_read_dependency(sampler, shared));
            EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(sampler));
        }
        _vora_frame_builder_wait_all(sampler);
    });
    render.join();
    sample.join();
    EXPECT_NE(0u, __atomic_load_n(&shared->flags, __ATOMIC_RELAXED) & VORA_SURFACE_FLAG_READ_PENDING);
}

} // namespace
} // namespace fb_test
