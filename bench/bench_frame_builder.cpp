// The frame builder on the device model with jobs completed at once (no rendering): the latency
// of one swap on the client thread, and whole frames (swap, GP and PP jobs, completion, deferred
// reset) per second. Anchor: a condition-variable ping-pong, the two thread hand-offs every frame
// needs at least. Repetitions are interleaved; the ratios to the anchor are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/os/linux/vora_uku.h"
#include "base/vora_base_context.h"
#include "shared/vora_frame_builder.h"
#include "sim/kernel/sim_kernel.h"
#include "bench_anchors.h"

namespace {

struct Rig {
    vora_base_ctx_handle ctx = nullptr;
    vora_surface *out = nullptr;
    vora_frame_builder *fb = nullptr;

    bool open()
    {
        _vora_uku_set_device_table(vora_sim::kernel_device_table());
        vora_sim::Kernel &k = vora_sim::Kernel::instance();
        k.reset();
        k.set_pp_executor([](const _vora_uk_pp_start_job_s &) { return (u32)VORA_JOB_STATUS_END_SUCCESS; });
        k.set_gp_executor([](const _vora_uk_gp_start_job_s &) { return (u32)VORA_JOB_STATUS_END_SUCCESS; });
        ctx = _vora_base_context_create();
        if (ctx == nullptr) return false;
        vora_surface_specifier s;
        _vora_surface_specifier_ex(&s, 800, 480, 0, VORA_PIXEL_FORMAT_A8R8G8B8, VK3_TEXEL_FORMAT_ARGB_8888,
                                   VORA_PIXEL_LAYOUT_LINEAR, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VORA_FALSE, VORA_FALSE,
                                   VORA_SURFACE_COLORSPACE_lRGB, VORA_SURFACE_ALPHAFORMAT_NONPRE, VORA_FALSE);
        out = _vora_surface_alloc(VORA_SURFACE_FLAGS_NONE, &s, 0, ctx);
        fb = _vora_frame_builder_alloc(VORA_FRAME_BUILDER_TYPE_EGL_WINDOW, ctx, 2, VORA_FRAME_BUILDER_PROPS_NONE,
                                       nullptr);
        if (out == nullptr || fb == nullptr) return false;
        _vora_frame_builder_set_output(fb, 0, out, VORA_OUTPUT_COLOR);
        return true;
    }
    void close()
    {
        if (fb != nullptr) _vora_frame_builder_free(fb);
        if (out != nullptr) _vora_surface_deref(out);
        if (ctx != nullptr) _vora_base_context_destroy(ctx);
    }
    bool frame()
    {
        _vora_frame_builder_set_clearstate(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS);
        return VORA_ERR_NO_ERROR == _vora_frame_builder_use(fb) && VORA_ERR_NO_ERROR == _vora_frame_builder_swap(fb);
    }
};

/* Time on the client thread for use + swap; the GPU side runs behind it. */
void BM_SwapLatency(benchmark::State &state)
{
    Rig rig;
    if (!rig.open()) {
        state.SkipWithError("no frame builder");
        rig.close();
        return;
    }
    for (auto _ : state) {
        if (!rig.frame()) state.SkipWithError("swap failed");
        state.PauseTiming();
        if ((state.iterations() & 255) == 0) vora_sim::Kernel::instance().clear_log();
        state.ResumeTiming();
    }
    _vora_frame_builder_wait_all(rig.fb);
    rig.close();
}
BENCHMARK(BM_SwapLatency)->UseRealTime()->Repetitions(5);

/* Whole frames: swap and wait until the frame has finished and was reset. */
void BM_FramesPerSecond(benchmark::State &state)
{
    Rig rig;
    if (!rig.open()) {
        state.SkipWithError("no frame builder");
        rig.close();
        return;
    }
    for (auto _ : state) {
        if (!rig.frame()) state.SkipWithError("swap failed");
        _vora_frame_builder_wait_all(rig.fb);
        if ((state.iterations() & 255) == 0) vora_sim::Kernel::instance().clear_log();
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    rig.close();
}
BENCHMARK(BM_FramesPerSecond)->UseRealTime()->Repetitions(5);

void BM_CondVarPingPong(benchmark::State &state) { vora_bench::cond_var_ping_pong(state); }
BENCHMARK(BM_CondVarPingPong)->UseRealTime()->Repetitions(5);

/* Collects the real time per iteration of every repetition. */
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> times;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    int n = (int)args.size();
    benchmark::Initialize(&n, args.data());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    const std::vector<double> &anchor = collector.times["BM_CondVarPingPong"];
    if (anchor.empty()) return 0;
    const double amin = *std::min_element(anchor.begin(), anchor.end()), amed = median(anchor);
    for (const char *name : {"BM_SwapLatency", "BM_FramesPerSecond"}) {
        const std::vector<double> &t = collector.times[name];
        if (t.empty()) continue;
        std::printf("%s / ping-pong: min %.2f, median %.2f\n", name, *std::min_element(t.begin(), t.end()) / amin,
                    median(t) / amed);
    }
    return 0;
}
