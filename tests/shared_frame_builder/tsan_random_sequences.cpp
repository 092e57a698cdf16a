// Two client threads run random operation sequences (random_sequence_support.h) on their own
// frame builders and images over one shared set of surfaces: each renders into, reads back,
// samples, copies on write and maps surfaces that the other uses at the same time, with kernel
// failures injected by both.
#include <thread>

#include "random_sequence_support.h"

namespace fb_random {
namespace {

class RandomSequenceThreads : public fb_test::FrameBuilderTest {};

TEST_F(RandomSequenceThreads, TwoClientsShareTheSurfaces)
{
    /* Seeds 11 and 12, 250 steps a client, unless VORA_FRAMES_SEEDS asks for others. */
    for (const SeedRun &run : seeds_to_run({{11, 250}, {12, 250}}, 250)) {
        const u32 seed = run.seed;
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        if (nullptr != getenv("VORA_FRAMES_SEEDS")) fprintf(stderr, "seed %u\n", seed);
        std::mt19937 rng(seed);
        std::vector<Surface> shared = Sequence::make_surfaces(ctx_, rng);
        vora_test::StdoutCapture quiet;
        auto client = [&](u32 client_seed) {
            Sequence sequence(client_seed, ctx_, &shared);
            sequence.run(run.steps);
            sequence.finish();
        };
        std::thread a(client, seed * 2);
        std::thread b(client, seed * 2 + 1);
        a.join();
        b.join();
        (void)quiet.finish();
        Sequence::release_surfaces(shared);
        if (HasFailure()) return;
    }
    /* The fixture checks that every GPU memory block went; the last GP jobs' command lists go on
     * the notification thread just after their frames ended. */
    const u32 start = start_allocated_;
    (void)vora_test::poll_until([start] { return start == _vora_base_common_mem_get_total_allocated_size(); },
                                std::chrono::milliseconds(30000));
}

} // namespace
} // namespace fb_random
