// Cost of the dependency system's steady-state cycle (connect, flush,
// activate, release) on one thread and contended on several, against a bare
// mutex plus counter. The cycle must allocate nothing once warm: the
// "allocs" counter reports the system's allocations per cycle.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <vector>

#include "bench_ratio.h"

#include "base/common/base_common_context.h"
#include "base/common/dependency_system/base_common_ds.h"
#include "base/vora_dependency_system.h"
#include "base/vora_runtime.h"

namespace {

constexpr int kMaxThreads = 4;

vora_base_context g_ctx;
vora_ds_resource_handle g_shared;
/* Per benchmark thread, made before any benchmark runs so that the counted
 * allocations are the cycle's own. */
vora_ds_resource_handle g_own[kMaxThreads];
vora_ds_consumer_handle g_consumer[kMaxThreads];
u64 g_activations[kMaxThreads];
vora_mutex_handle g_mutex;
u64 g_counter;

void on_activate(vora_base_ctx_handle, void *owner, vora_ds_error)
{
    ++*static_cast<u64 *>(owner);
}

/* One thread: write a private resource, read a shared one, flush (activates
 * at once), release. Several threads contend on the manager's mutex. */
void BM_DsCycle(benchmark::State &state)
{
    const int t = state.thread_index();
    vora_ds_resource_handle own = g_own[t];
    vora_ds_consumer_handle c = g_consumer[t];
    const u64 activations_before = g_activations[t];
    const u32 allocs_before = vora_ds_test::allocation_count();
    for (auto _ : state) {
        vora_ds_connect(c, own, VORA_DS_WRITE);
        vora_ds_connect(c, g_shared, VORA_DS_READ);
        vora_ds_consumer_flush(c);
        vora_ds_consumer_release_all_connections(c);
    }
    const u32 allocs = vora_ds_test::allocation_count() - allocs_before;
    if (g_activations[t] - activations_before != (u64)state.iterations()) state.SkipWithError("a cycle did not activate");
    state.counters["allocs"] = benchmark::Counter((double)allocs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DsCycle)->Threads(1)->Threads(2)->Threads(kMaxThreads)->UseRealTime();

/* The floor: four lock/unlock pairs of the same mutex kind per cycle, as
 * the cycle above takes the manager's mutex four times. */
void BM_BareMutexCounter(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            _vora_sys_mutex_lock(g_mutex);
            ++g_counter;
            _vora_sys_mutex_unlock(g_mutex);
        }
    }
}
BENCHMARK(BM_BareMutexCounter)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

/* The anchor's callback, called through a pointer the compiler cannot see through. */
void anchor_callback(u64 *counter)
{
    ++*counter;
}
void (*volatile g_anchor_callback)(u64 *) = anchor_callback;

/* One cycle on one thread beside five plain mutex lock/unlock pairs and one callback. */
void ratios()
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    u64 counter = 0;
    const auto anchor = [&] {
        for (int i = 0; i < 5; ++i) {
            pthread_mutex_lock(&m);
            ++counter;
            pthread_mutex_unlock(&m);
        }
        g_anchor_callback(&counter);
        benchmark::ClobberMemory();
    };
    const auto cycle = [] {
        vora_ds_connect(g_consumer[0], g_own[0], VORA_DS_WRITE);
        vora_ds_connect(g_consumer[0], g_shared, VORA_DS_READ);
        vora_ds_consumer_flush(g_consumer[0]);
        vora_ds_consumer_release_all_connections(g_consumer[0]);
    };
    vora_bench::print(vora_bench::compare("dependency cycle / 5 mutex pairs", false, 3.0, anchor, cycle, 20000, 25));
}

void ignore_activation(vora_base_ctx_handle, void *, vora_ds_error) {}

/* One consumer reading each resource four times, as a frame's PP consumer
 * reads the surfaces of its draws: a consumer's check for its own earlier
 * connection must not grow with its list. */
void read_connects(const std::vector<vora_ds_resource_handle> &resources)
{
    vora_ds_consumer_handle c = vora_ds_consumer_allocate(&g_ctx, nullptr, ignore_activation, nullptr);
    for (int pass = 0; pass < 4; ++pass) {
        for (vora_ds_resource_handle r : resources) vora_ds_connect(c, r, VORA_DS_READ);
    }
    vora_ds_consumer_free(c);
}

/* Eight times the resources: about eight times the time when linear. */
void scaling()
{
    std::vector<vora_ds_resource_handle> small, large;
    for (int i = 0; i < 2000; ++i) small.push_back(vora_ds_resource_allocate(&g_ctx, nullptr, nullptr));
    for (int i = 0; i < 16000; ++i) large.push_back(vora_ds_resource_allocate(&g_ctx, nullptr, nullptr));
    vora_bench::print_reference(vora_bench::compare(
        "read connects 16000 / 2000 (linear: 8)", false, 0, [&] { read_connects(small); }, [&] { read_connects(large); },
        1, 5));
    for (const auto *set : {&small, &large}) {
        for (vora_ds_resource_handle r : *set) vora_ds_resource_release_connections(r, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
    }
}

} // namespace

int main(int argc, char **argv)
{
    g_ctx.magic = VORA_BASE_CONTEXT_MAGIC;
    if (VORA_ERR_NO_ERROR != vora_common_dependency_system_open(&g_ctx)) return 1;
    g_shared = vora_ds_resource_allocate(&g_ctx, nullptr, nullptr);
    g_mutex = _vora_sys_mutex_create();
    for (int t = 0; t < kMaxThreads; ++t) {
        g_own[t] = vora_ds_resource_allocate(&g_ctx, nullptr, nullptr);
        g_consumer[t] = vora_ds_consumer_allocate(&g_ctx, &g_activations[t], on_activate, nullptr);
    }
    const bool only = vora_bench::ratios_only(&argc, argv);
    ratios();
    scaling();
    if (!only) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    _vora_sys_mutex_destroy(g_mutex);
    for (int t = 0; t < kMaxThreads; ++t) {
        vora_ds_consumer_free(g_consumer[t]);
        vora_ds_resource_release_connections(g_own[t], VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
    }
    vora_ds_resource_release_connections(g_shared, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
    vora_common_dependency_system_close(&g_ctx);
    return 0;
}
