// Texture upload throughput: 2048 x 2048 linear textures converted into the
// blocked layout by the fast paths (GB/s of texture data, beside memcpy of
// the same bytes) and 8888 into 4444 by the quantising copier (Mtexels/s).
// Destinations are 64-byte aligned, as GPU memory blocks are. Before the Google Benchmark
// runs, each path is timed against its anchor in A-B-B-A samples and the
// ratios printed (--ratios-only stops there).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bench_ratio.h"
#include "shared/convert/vora_convert.h"

namespace {

// The edge sets every buffer size: 2048 * 2048 is 4194304 texels, so 16 MiB at four bytes a texel
// and 8 MiB at two. The sizes written in the ratio labels and notes below follow from it.
constexpr u32 kSize = 2048;

// One argument sets both the addressing mode and the pixel layout, so the two cannot disagree;
// every mode other than linear becomes interleaved blocks.
vora_surface_specifier spec(vk3_texel_format format, vk3_texture_addressing_mode layout, vora_bool rbswap)
{
    vora_surface_specifier s;
    _vora_surface_specifier_ex(&s, kSize, kSize, 0, VORA_PIXEL_FORMAT_NONE, format,
                               layout == VK3_TEXTURE_ADDRESSING_MODE_LINEAR ? VORA_PIXEL_LAYOUT_LINEAR
                                                                            : VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS,
                               layout, rbswap, VORA_FALSE, VORA_SURFACE_COLORSPACE_lRGB,
                               VORA_SURFACE_ALPHAFORMAT_NONPRE, VORA_FALSE);
    return s;
}

using vora_bench::aligned_bytes;

// The request holds raw pointers into the three buffers, so it is valid only while this object
// lives. Copying is ruled out because aligned_bytes deletes it.
struct upload {
    // Declaration order matters: nonpre takes its size from dst.size(), so dst must be constructed
    // first. When unused, nonpre still gets 64 bytes, because an allocation of zero bytes may
    // return null and aligned_bytes aborts on null.
    aligned_bytes src, dst, nonpre;
    vora_convert_request req;

    upload(vk3_texel_format src_format, vora_bool src_swap, vk3_texel_format dst_format, vora_bool dst_swap,
           bool with_nonpre, vk3_texture_addressing_mode dst_layout = VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED)
        : src((size_t)kSize * kSize * (u32)__vk3_texel_format_get_size(src_format)),
          dst((size_t)kSize * kSize * (u32)__vk3_texel_format_get_size(dst_format)),
          nonpre(with_nonpre ? dst.size() : 64)
    {
        const u32 bytes = (u32)__vk3_texel_format_get_size(src_format);
        const u32 dst_bytes = (u32)__vk3_texel_format_get_size(dst_format);
        // A repeatable, uneven pattern: the product is shifted before the cast, which keeps bits
        // 13 to 20. Bytes 0, 1 and 2 become 0, 187 and 119.
        for (size_t i = 0; i < src.size(); i++) src.data()[i] = (u8)(i * 2654435761u >> 13);
        const vora_surface_specifier s = spec(src_format, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, src_swap);
        const vora_surface_specifier d = spec(dst_format, dst_layout, dst_swap);
        const vora_convert_rectangle rect = {0, 0, 0, 0, kSize, kSize};
        // Pitches are in bytes: 2048 * 4 = 8192 for 8888 and 4096 for 565. The second destination
        // shares the pitch of the first, and its pointer is null unless with_nonpre is set,
        // although the small buffer exists.
        _vora_convert_request_initialize(&req, dst.data(), (s32)(kSize * dst_bytes), &d, src.data(),
                                         (s32)(kSize * bytes), &s, with_nonpre ? nonpre.data() : nullptr,
                                         (s32)(kSize * dst_bytes), &rect, VORA_FALSE, VORA_FALSE, VORA_FALSE,
                                         VORA_CONVERT_SOURCE_OPENGLES);
    }
};

void run(benchmark::State &state, upload &u)
{
    for (auto _ : state) {
        if (!_vora_convert_texture(&u.req)) state.SkipWithError("conversion refused");
        benchmark::DoNotOptimize(u.dst.p);
        // Makes the compiler treat the written texels as observed, so the stores cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    // Counts source bytes only, as BM_memcpy does. A run with two destinations therefore reports
    // 16 MiB per iteration while writing 32.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)u.src.size());
}

/* Plain memcpy of a texture of bytespp-byte texels, for comparison. */
void BM_memcpy(benchmark::State &state, size_t bytespp)
{
    // Both constructors fill their buffers, so the first-touch page faults happen before the timed
    // loop.
    aligned_bytes src((size_t)kSize * kSize * bytespp, 1), dst(src.size(), 0);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}

/* A fast-path upload; with_nonpre also writes the second (non-premultiplied) destination. */
void BM_fast(benchmark::State &state, vk3_texel_format format, vora_bool src_swap, vora_bool dst_swap,
             bool with_nonpre)
{
    // Source and destination share one format, so texel size never changes here; only the channel
    // order may.
    upload u(format, src_swap, format, dst_swap, with_nonpre);
    run(state, u);
}

/* 8888 into 4444: every texel re-quantised. */
void BM_slow_8888_to_4444(benchmark::State &state)
{
    upload u(VK3_TEXEL_FORMAT_ARGB_8888, VORA_FALSE, VK3_TEXEL_FORMAT_ARGB_4444, VORA_FALSE, false);
    for (auto _ : state) {
        if (!_vora_convert_texture(&u.req)) state.SkipWithError("conversion refused");
        benchmark::ClobberMemory();
    }
    // Texels, since source and destination differ in bytes per texel. One iteration adds about
    // 4.19 million, and kIsRate divides the total by the elapsed time.
    state.counters["Mtexels/s"] =
        benchmark::Counter((double)kSize * kSize * (double)state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

// The last argument must equal the texel size of the BM_fast runs it is compared with.
BENCHMARK_CAPTURE(BM_memcpy, 32bit, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_fast, 32bit, VK3_TEXEL_FORMAT_ARGB_8888, VORA_FALSE, VORA_FALSE, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_fast, 32bit_swap, VK3_TEXEL_FORMAT_ARGB_8888, VORA_TRUE, VORA_FALSE, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_fast, 32bit_premultiply, VK3_TEXEL_FORMAT_ARGB_8888, VORA_TRUE, VORA_TRUE, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_memcpy, 16bit, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_fast, 16bit, VK3_TEXEL_FORMAT_RGB_565, VORA_FALSE, VORA_FALSE, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_slow_8888_to_4444)->Unit(benchmark::kMillisecond);

namespace {

/* Each upload beside memcpy of the same bytes (two memcpys where it writes two destinations). */
void ratios()
{
    const size_t b32 = (size_t)kSize * kSize * 4, b16 = (size_t)kSize * kSize * 2;
    aligned_bytes s32(b32, 1), d32a(b32), d32b(b32), s16(b16, 1), d16(b16);
    const auto memcpy32 = [&] {
        memcpy(d32a.data(), s32.data(), b32);
        benchmark::ClobberMemory();
    };
    const auto memcpy32x2 = [&] {
        memcpy(d32a.data(), s32.data(), b32);
        memcpy(d32b.data(), s32.data(), b32);
        benchmark::ClobberMemory();
    };
    const auto memcpy16 = [&] {
        memcpy(d16.data(), s16.data(), b16);
        benchmark::ClobberMemory();
    };
    // The returned closure holds only a reference, so compare can take it by value although an
    // upload cannot be copied. The upload must outlive the call, which the enclosing blocks below
    // ensure.
    const auto convert = [](upload &u) {
        return [&u] {
            _vora_convert_texture(&u.req);
            benchmark::ClobberMemory();
        };
    };
    {
        upload u(VK3_TEXEL_FORMAT_ARGB_8888, VORA_FALSE, VK3_TEXEL_FORMAT_ARGB_8888, VORA_FALSE, false);
        // With speed set, the ratio is memcpy time over upload time: 4.5 ms against 5.0 ms gives
        // 0.90, which just passes. The median of 15 repetitions decides.
        vora_bench::print(vora_bench::compare("upload 8888 blocked / memcpy", true, 0.9, memcpy32, convert(u), 8, 15));
    }
    {
        upload u(VK3_TEXEL_FORMAT_RGB_565, VORA_FALSE, VK3_TEXEL_FORMAT_RGB_565, VORA_FALSE, false);
        vora_bench::print(vora_bench::compare("upload 565 blocked / memcpy", true, 0.9, memcpy16, convert(u), 8, 15));
#if defined(__SSE2__)
        /* What writing the same bytes to memory costs with no reads at all:
         * the uploads stream their destinations past the cache, while
         * memcpy's 16 MB can stay in it. */
        const auto fill16 = [&] {
            const __m128i v = _mm_set1_epi8(3);
            // Streaming stores need 16-byte aligned addresses: the buffer starts on a 64-byte
            // boundary and its size is a multiple of 16, so no tail remains.
            for (size_t i = 0; i < b16; i += 16) _mm_stream_si128((__m128i *)(void *)(d16.data() + i), v);
            // Streaming stores are weakly ordered and may linger in write-combining buffers; the
            // fence drains them within the timed call.
            _mm_sfence();
            benchmark::ClobberMemory();
        };
        // The target of 0 is a filler, as print_reference does not print it.
        vora_bench::print_reference(
            vora_bench::compare("streaming fill of 8 MB / memcpy", true, 0, memcpy16, fill16, 8, 15));
        // Here the fill is the anchor: a ratio near 1 means the upload costs little more than its
        // writes.
        vora_bench::print_reference(
            vora_bench::compare("upload 565 / streaming fill", true, 0, fill16, convert(u), 8, 15));
#endif
    }
    {
        upload u(VK3_TEXEL_FORMAT_ARGB_8888, VORA_TRUE, VK3_TEXEL_FORMAT_ARGB_8888, VORA_TRUE, true);
        vora_bench::print(
            vora_bench::compare("upload 8888 premultiplied / 2 memcpy", true, 0.7, memcpy32x2, convert(u), 4, 15));
    }
    {
        upload u(VK3_TEXEL_FORMAT_ARGB_8888, VORA_FALSE, VK3_TEXEL_FORMAT_ARGB_4444, VORA_FALSE, false);
        // The anchor copies the 16 MiB source size, while the conversion reads as much but writes
        // only 8 MiB.
        vora_bench::print(vora_bench::compare("upload 8888 to 4444 / memcpy", true, 0.3, memcpy32, convert(u), 4, 15));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Takes the flag out of the arguments before the benchmark library parses them.
    const bool only = vora_bench::ratios_only(&argc, argv);
    ratios();
    if (only) return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
