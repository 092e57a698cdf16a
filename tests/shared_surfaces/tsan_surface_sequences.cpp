// Two threads run random surface and image sequences (surface_sequence_support.h) that share a
// set of surfaces: they copy them on write, map, track, hold and drop them at the same time.
#include <thread>

#include "surface_sequence_support.h"

namespace {

using namespace surfaces_test;

class SurfaceSequenceThreads : public SurfaceTest {};

TEST_F(SurfaceSequenceThreads, TwoThreadsShareSurfaces)
{
    std::vector<vora_surface *> shared;
    for (int i = 0; i < 6; i++) {
        vora_surface_specifier spec = linear_spec((u16)(8 + 8 * i), 8, VORA_PIXEL_FORMAT_A8R8G8B8);
        shared.push_back(_vora_surface_alloc(i % 2 ? VORA_SURFACE_FLAG_TRACK_SURFACE : VORA_SURFACE_FLAGS_NONE, &spec,
                                             0, ctx_));
        ASSERT_NE(nullptr, shared.back());
    }
    {
        StdoutCapture quiet;
        auto run = [&](u32 seed) {
            SurfaceSequence sequence(seed, ctx_, &shared);
            sequence.run(400);
            sequence.finish();
        };
        std::thread a(run, 21u);
        std::thread b(run, 22u);
        a.join();
        b.join();
    }
    for (vora_surface *s : shared) {
        EXPECT_EQ(1u, refs(s));
        _vora_surface_deref(s);
    }
    EXPECT_EQ(0u, allocated()) << "GPU memory leaked";
}

} // namespace
