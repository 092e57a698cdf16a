// Random operation sequences over frame builders, surfaces and images with injected kernel
// failures (see random_sequence_support.h). More seeds run with
// VORA_FRAMES_SEEDS="first,count[,steps]" in the environment; VORA_FRAMES_VERBOSE shows what the
// driver prints and VORA_FRAMES_TRACE every operation.
#include <stdio.h>
#include <stdlib.h>

#include "random_sequence_support.h"

namespace fb_random {
namespace {

/* Seeds that found faults, with their sequence lengths, and two more for breadth. */
const SeedRun kSeeds[] = {
    /* A swap copied its colour output on write with the old content to follow, the copy of its
     * depth output then failed, and the old colour memory was never released. */
    {558, 300},
    {1, 600},
    {2, 600},
};

class RandomSequences : public vora_test::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        channel_ = tmpfile();
        ASSERT_NE(nullptr, channel_);
        _vora_osu_annotate_set_stream(channel_);
    }
    void TearDown() override
    {
        _vora_osu_annotate_set_stream(nullptr);
        if (nullptr != channel_) fclose(channel_);
        ModelTest::TearDown();
    }

    /* One sequence on a fresh model, whose PP core count and frame capture settings come from
     * the seed, and a fresh base context. */
    void run_seed(const SeedRun &run)
    {
        SCOPED_TRACE(testing::Message() << "seed " << run.seed << ", " << run.steps << " steps");
        std::mt19937 config(run.seed ^ 0x5EEDu);
        model().reset();
        model().set_pp_cores(1 + config() % 4);
        if (config() % 2) {
            model().set_setting(VORA_SETTING_COLORBUFFER_CAPTURE_ENABLED, 1);
            model().set_setting(VORA_SETTING_BUFFER_CAPTURE_N_FRAMES, 1 + config() % 3);
            model().set_setting(VORA_SETTING_BUFFER_CAPTURE_RESIZE_FACTOR, config() % 3);
        }
        vora_sim::pp::install_pp_model();
        vora_sim::plbu::install_plbu_model();
        /* Half the seeds complete PP jobs without running them: the model refuses some of the
         * render states drawn here, which would fail most frames. */
        if (config() % 2)
            model().set_pp_executor([](const _vora_uk_pp_start_job_s &) { return (u32)VORA_JOB_STATUS_END_SUCCESS; });
        /* A third of the seeds start with the smallest tile heaps, which the GP fills and grows. */
        const bool small_heaps = 0 == config() % 3;
        if (small_heaps) setenv("VORA_FRAME_HEAP_SIZE", "4096", 1);
        _vora_base_arch_pp_debug_forget_num_cores();
        vora_base_ctx_handle ctx = _vora_base_context_create();
        ASSERT_NE(nullptr, ctx);
        /* What the driver prints (and the failures found) is shown only for a failing seed. */
        std::unique_ptr<vora_test::StdoutCapture> quiet;
        if (nullptr == getenv("VORA_FRAMES_VERBOSE")) quiet.reset(new vora_test::StdoutCapture);
        {
            Sequence sequence(run.seed, ctx);
            sequence.run(run.steps);
            sequence.finish();
        }
        if (small_heaps) unsetenv("VORA_FRAME_HEAP_SIZE");
        model().release_completions();
        _vora_base_context_destroy(ctx);
        _vora_base_arch_pp_debug_forget_num_cores();
        if (quiet) {
            const std::string text = quiet->finish();
            if (HasFailure()) fprintf(stderr, "seed %u:\n%s\n", run.seed, text.c_str());
        }
    }

    FILE *channel_ = nullptr;
};

TEST_F(RandomSequences, SeedsEndWithEverythingReturned)
{
    for (const SeedRun &run : seeds_to_run(std::vector<SeedRun>(std::begin(kSeeds), std::end(kSeeds)), 400)) {
        if (nullptr != getenv("VORA_FRAMES_SEEDS")) fprintf(stderr, "seed %u\n", run.seed);
        run_seed(run);
        if (HasFailure()) return;
    }
}

} // namespace
} // namespace fb_random
