// GPU memory manager cost: allocation and free churn against glibc malloc on
// the same size mix, and the bounds-checked CPU copies against memcpy. The
// churn runs after a warm-up whose peak a new period turns into the holdback,
// so the banks keep their kernel blocks and "kernel_munmaps" stays 0.
// "kernel_mmaps" is 0 in short runs but not in every long one: about 3% of
// the mix's sizes are over half a kernel block (256 KiB), and such a block
// needs a kernel block with no other block in it; when fragmentation
// leaves none, the bank grows by one (seen once in 190 million iterations),
// and keeps it. The count only rises when the fragmentation exceeds any
// seen before, so it stays a small constant, not a per-iteration cost.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/vora_mem.h"
#include "bench_ratio.h"
#include "sim/kernel/sim_kernel.h"

namespace {

constexpr int kLive = 256;

/* A fixed mix of frame-like sizes: mostly small, some medium, few large. */
std::vector<u32> size_mix()
{
    std::vector<u32> sizes;
    u32 x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        const u32 r = (x >> 8) % 100;
        sizes.push_back(r < 70 ? 16 + (x >> 4) % 496 : r < 95 ? 512 + (x >> 3) % 16384 : 64 * 1024 + (x >> 2) % 196608);
    }
    return sizes;
}

size_t kernel_requests(u32 code)
{
    size_t n = 0;
    for (const auto &r : vora_sim::Kernel::instance().log()) n += (r.code == code) ? 1 : 0;
    return n;
}

struct MemorySystem {
    MemorySystem()
    {
        vora_sim::Kernel::instance().reset();
        if (VORA_ERR_NO_ERROR != _vora_base_common_mem_open(nullptr)) std::abort();
    }
    ~MemorySystem() { _vora_base_common_mem_close(nullptr); }
};

/* Fills kLive live blocks, churns them over 16 periods, then sets the peak
 * with a busier frame, so that the churn after it stays below the holdback. */
void warm_up(const std::vector<u32> &sizes, std::vector<vora_mem_handle> &live)
{
    for (int round = 0; round < 16; ++round) {
        for (int i = 0; i < kLive * 4; ++i) {
            vora_mem_handle &slot = live[(size_t)i % kLive];
            _vora_mem_free(slot);
            slot = _vora_mem_alloc(nullptr, sizes[(size_t)(i * 7 + round) % sizes.size()], 64, 0x3F);
        }
        _vora_mem_new_period();
    }
    std::vector<vora_mem_handle> burst;
    for (int i = 0; i < kLive; ++i) burst.push_back(_vora_mem_alloc(nullptr, sizes[(size_t)i * 3 % sizes.size()], 64, 0x3F));
    _vora_mem_new_period();
    for (vora_mem_handle h : burst) _vora_mem_free(h);
    vora_sim::Kernel::instance().clear_log();
}

/* Replaces one of kLive live blocks per iteration. */
void BM_VoraMemChurn(benchmark::State &state)
{
    MemorySystem system;
    const std::vector<u32> sizes = size_mix();
    std::vector<vora_mem_handle> live(kLive, nullptr);
    warm_up(sizes, live);

    size_t i = 0;
    for (auto _ : state) {
        vora_mem_handle &slot = live[i % kLive];
        _vora_mem_free(slot);
        slot = _vora_mem_alloc(nullptr, sizes[i % sizes.size()], 64, 0x3F);
        benchmark::DoNotOptimize(slot);
        ++i;
    }
    state.counters["kernel_mmaps"] = (double)kernel_requests(vora_sim::kRequestMmap);
    state.counters["kernel_munmaps"] = (double)kernel_requests(vora_sim::kRequestMunmap);
    for (vora_mem_handle h : live) _vora_mem_free(h);
}
BENCHMARK(BM_VoraMemChurn);

void BM_MallocChurn(benchmark::State &state)
{
    const std::vector<u32> sizes = size_mix();
    std::vector<void *> live(kLive, nullptr);
    for (int i = 0; i < kLive * 4; ++i) {
        void *&slot = live[(size_t)i % kLive];
        std::free(slot);
        slot = std::malloc(sizes[(size_t)i % sizes.size()]);
    }
    size_t i = 0;
    for (auto _ : state) {
        void *&slot = live[i % kLive];
        std::free(slot);
        slot = std::malloc(sizes[i % sizes.size()]);
        benchmark::DoNotOptimize(slot);
        ++i;
    }
    for (void *p : live) std::free(p);
}
BENCHMARK(BM_MallocChurn);

enum class Op { Read, Write, Copy };

template <Op op> void BM_VoraMemAccess(benchmark::State &state)
{
    MemorySystem system;
    const u32 bytes = (u32)state.range(0);
    vora_mem_handle a = _vora_mem_alloc(nullptr, bytes, 64, 0x3F);
    vora_mem_handle b = _vora_mem_alloc(nullptr, bytes, 64, 0x3F);
    std::vector<u8> cpu(bytes, 1);
    for (auto _ : state) {
        if (op == Op::Read) _vora_mem_read(cpu.data(), a, 0, bytes);
        if (op == Op::Write) _vora_mem_write(a, 0, cpu.data(), bytes);
        if (op == Op::Copy) _vora_mem_copy(b, 0, a, 0, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * bytes);
    _vora_mem_free(a);
    _vora_mem_free(b);
}
BENCHMARK_TEMPLATE(BM_VoraMemAccess, Op::Read)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_VoraMemAccess, Op::Write)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_VoraMemAccess, Op::Copy)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Memcpy(benchmark::State &state)
{
    const size_t bytes = (size_t)state.range(0);
    std::vector<u8> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_Memcpy)->Arg(64)->Arg(4096)->Arg(1 << 20);

/* Churn of the GPU memory manager beside glibc malloc/free of the same sizes
 * with heap trimming off. */
void ratios()
{
    MemorySystem system;
    const std::vector<u32> sizes = size_mix();
    std::vector<vora_mem_handle> live(kLive, nullptr);
    warm_up(sizes, live);
    std::vector<void *> mlive(kLive, nullptr);
    for (int i = 0; i < kLive * 4; ++i) {
        void *&slot = mlive[(size_t)i % kLive];
        std::free(slot);
        slot = std::malloc(sizes[(size_t)i % sizes.size()]);
    }
    size_t vi = 0, mi = 0;
    const auto vora = [&] {
        vora_mem_handle &slot = live[vi % kLive];
        _vora_mem_free(slot);
        slot = _vora_mem_alloc(nullptr, sizes[vi % sizes.size()], 64, 0x3F);
        benchmark::DoNotOptimize(slot);
        ++vi;
    };
    const auto glibc = [&] {
        void *&slot = mlive[mi % kLive];
        std::free(slot);
        slot = std::malloc(sizes[mi % sizes.size()]);
        benchmark::DoNotOptimize(slot);
        ++mi;
    };
    vora_bench::print(vora_bench::compare("GPU memory churn / tuned malloc", false, 1.5, glibc, vora, 20000, 25));
    printf("kernel mmaps in steady state: %zu (munmaps %zu)\n", kernel_requests(vora_sim::kRequestMmap),
           kernel_requests(vora_sim::kRequestMunmap));
    for (vora_mem_handle h : live) _vora_mem_free(h);
    for (void *p : mlive) std::free(p);
}

} // namespace

int main(int argc, char **argv)
{
    /* The anchor: glibc keeps its heap instead of giving the top back on each free. */
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    const bool only = vora_bench::ratios_only(&argc, argv);
    ratios();
    if (only) return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
