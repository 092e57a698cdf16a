// Round trip of an empty PP job through the device model: start, the model's thread reports it,
// the notification thread runs the callback, which wakes the starter. Against it, the lower bound
// of two hand-offs between threads: a condition-variable ping-pong.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/os/linux/vora_uku.h"
#include "bench_ratio.h"
#include "base/vora_base_context.h"
#include "base/vora_pp_job.h"
#include "sim/kernel/sim_kernel.h"
#include "bench_anchors.h"

namespace {

struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

void on_done(vora_base_ctx_handle, void *param, vora_job_completion_status, vora_pp_job_handle)
{
    Waiter *w = static_cast<Waiter *>(param);
    std::lock_guard<std::mutex> lk(w->m);
    w->done = true;
    w->cv.notify_one();
}

void BM_PpJobRoundTrip(benchmark::State &state)
{
    _vora_uku_set_device_table(vora_sim::kernel_device_table());
    vora_sim::Kernel::instance().reset();
    vora_base_ctx_handle ctx = _vora_base_context_create();
    if (ctx == nullptr) {
        state.SkipWithError("no base context");
        return;
    }
    Waiter w;
    u64 rounds = 0;
    for (auto _ : state) {
        vora_pp_job_handle job = _vora_pp_job_new(ctx, 1, nullptr);
        _vora_pp_job_set_callback(job, on_done, &w);
        _vora_pp_job_start(job, VORA_JOB_PRI_HIGH, nullptr);
        std::unique_lock<std::mutex> lk(w.m);
        w.cv.wait(lk, [&] { return w.done; });
        w.done = false;
        /* The model keeps a log of requests; keep it short, outside the timing. */
        if ((++rounds & 1023) == 0) {
            state.PauseTiming();
            vora_sim::Kernel::instance().clear_log();
            state.ResumeTiming();
        }
    }
    _vora_base_context_destroy(ctx);
}
BENCHMARK(BM_PpJobRoundTrip)->UseRealTime();

void BM_CondVarPingPong(benchmark::State &state) { vora_bench::cond_var_ping_pong(state); }
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

/* A partner thread answering each round: the anchor's two hand-offs. */
struct PingPong {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0; /* 0: main, 1: partner, 2: stop */
    std::thread partner;
    PingPong()
        : partner([this] {
              std::unique_lock<std::mutex> lk(m);
              for (;;) {
                  cv.wait(lk, [this] { return turn != 0; });
                  if (turn == 2) return;
                  turn = 0;
                  cv.notify_all();
              }
          })
    {
    }
    void round()
    {
        std::unique_lock<std::mutex> lk(m);
        turn = 1;
        cv.notify_all();
        cv.wait(lk, [this] { return turn == 0; });
    }
    ~PingPong()
    {
        {
            std::lock_guard<std::mutex> lk(m);
            turn = 2;
        }
        cv.notify_all();
        partner.join();
    }
};

/* The job round trip beside the ping-pong; the log is cleared between samples. */
void ratios()
{
    _vora_uku_set_device_table(vora_sim::kernel_device_table());
    vora_sim::Kernel::instance().reset();
    vora_base_ctx_handle ctx = _vora_base_context_create();
    if (ctx == nullptr) return;
    Waiter w;
    PingPong pp;
    const auto job = [&] {
        vora_pp_job_handle j = _vora_pp_job_new(ctx, 1, nullptr);
        _vora_pp_job_set_callback(j, on_done, &w);
        _vora_pp_job_start(j, VORA_JOB_PRI_HIGH, nullptr);
        std::unique_lock<std::mutex> lk(w.m);
        w.cv.wait(lk, [&] { return w.done; });
        w.done = false;
    };
    /* 20000 rounds a sample: the log (a bounded ring) stays small enough. */
    vora_bench::print(vora_bench::compare("PP job round trip / cv ping-pong", false, 1.3, [&] { pp.round(); },
                                          [&] {
                                              job();
                                          },
                                          20000));
    vora_sim::Kernel::instance().clear_log();
    _vora_base_context_destroy(ctx);
}

} // namespace

int main(int argc, char **argv)
{
    const bool only = vora_bench::ratios_only(&argc, argv);
    ratios();
    if (only) return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
