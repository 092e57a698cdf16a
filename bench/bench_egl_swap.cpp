// The copy behind eglSwapBuffers of a lockable window drawn in a CPU buffer: 16-bit windows of
// 320x240, 800x480 and 1920x1080 copied to a framebuffer of the same line length (one block copy)
// and to a wider framebuffer (line by line), beside memcpy of the same bytes. Buffers are 64-byte
// aligned. Before the Google Benchmark runs, each copy is timed against memcpy in A-B-B-A samples
// and the ratios printed (--ratios-only stops there).
#include <benchmark/benchmark.h>
#include <string.h>

#include "bench_ratio.h"
#include "egl/egl_platform.h"

namespace {

using vora_bench::aligned_bytes;

struct window_size {
    const char *name;
    unsigned width, height;
};

constexpr window_size sizes[] = {{"320x240", 320, 240}, {"800x480", 800, 480}, {"1920x1080", 1920, 1080}};
/* A framebuffer line that is longer than the window's, as on a wider screen. */
constexpr unsigned extra_pixels = 64;

struct swap_copy {
    unsigned width, height, dst_pitch;
    aligned_bytes src, dst;
    swap_copy(const window_size &size, bool wider)
        : width(size.width), height(size.height), dst_pitch((size.width + (wider ? extra_pixels : 0)) * 2),
          src((size_t)size.width * size.height * 2, 0x5A), dst((size_t)dst_pitch * size.height, 0)
    {
    }
    void operator()()
    {
        __egl_platform_locksurface_blit(dst.data(), dst_pitch, src.data(), width * 2, width * 2, height);
        benchmark::ClobberMemory();
    }
};

void BM_memcpy(benchmark::State &state, window_size size)
{
    const size_t bytes = (size_t)size.width * size.height * 2;
    aligned_bytes src(bytes, 0x5A), dst(bytes, 0);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void BM_swap_copy(benchmark::State &state, window_size size, bool wider)
{
    swap_copy copy(size, wider);
    for (auto _ : state) copy();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)copy.src.size());
}

BENCHMARK_CAPTURE(BM_memcpy, 320x240, sizes[0]);
BENCHMARK_CAPTURE(BM_swap_copy, 320x240_block, sizes[0], false);
BENCHMARK_CAPTURE(BM_swap_copy, 320x240_lines, sizes[0], true);
BENCHMARK_CAPTURE(BM_memcpy, 800x480, sizes[1]);
BENCHMARK_CAPTURE(BM_swap_copy, 800x480_block, sizes[1], false);
BENCHMARK_CAPTURE(BM_swap_copy, 800x480_lines, sizes[1], true);
BENCHMARK_CAPTURE(BM_memcpy, 1920x1080, sizes[2]);
BENCHMARK_CAPTURE(BM_swap_copy, 1920x1080_block, sizes[2], false);
BENCHMARK_CAPTURE(BM_swap_copy, 1920x1080_lines, sizes[2], true);

void ratios()
{
    for (const window_size &size : sizes) {
        const size_t bytes = (size_t)size.width * size.height * 2;
        aligned_bytes src(bytes, 0x5A), dst(bytes, 0);
        const auto anchor = [&] {
            memcpy(dst.data(), src.data(), bytes);
            benchmark::ClobberMemory();
        };
        const size_t calls = bytes > 1000000 ? 50 : 500;
        for (bool wider : {false, true}) {
            swap_copy copy(size, wider);
            char name[64];
            snprintf(name, sizeof(name), "swap copy %s %s / memcpy", size.name, wider ? "lines" : "block");
            const auto measured = [&copy] { copy(); };
            /* A copy per line pays a call's start-up for every line: small windows feel it most. */
            vora_bench::print(vora_bench::compare(name, true, wider ? 0.5 : 0.9, anchor, measured, calls));
        }
    }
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
