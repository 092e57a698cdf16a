// Texture upload throughput: 2048 x 2048 linear textures converted into the
// blocked layout by the fast paths (GB/s of texture data, beside memcpy of
// the same bytes) and by the per-texel slow path (Mtexels/s).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "shared/convert/vora_convert.h"

namespace {

constexpr u32 kSize = 2048;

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

struct upload {
    std::vector<u8> src, dst, nonpre;
    vora_convert_request req;

    upload(vk3_texel_format src_format, vora_bool src_swap, vk3_texel_format dst_format, vora_bool dst_swap,
           bool with_nonpre, vk3_texture_addressing_mode dst_layout = VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED)
    {
        const u32 bytes = (u32)__vk3_texel_format_get_size(src_format);
        const u32 dst_bytes = (u32)__vk3_texel_format_get_size(dst_format);
        src.resize((size_t)kSize * kSize * bytes);
        for (size_t i = 0; i < src.size(); i++) src[i] = (u8)(i * 2654435761u >> 13);
        dst.assign((size_t)kSize * kSize * dst_bytes, 0);
        if (with_nonpre) nonpre.assign(dst.size(), 0);
        const vora_surface_specifier s = spec(src_format, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, src_swap);
        const vora_surface_specifier d = spec(dst_format, dst_layout, dst_swap);
        const vora_convert_rectangle rect = {0, 0, 0, 0, kSize, kSize};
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
        benchmark::DoNotOptimize(u.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)u.src.size());
}

/* Plain memcpy of a texture of bytespp-byte texels, for comparison. */
void BM_memcpy(benchmark::State &state, size_t bytespp)
{
    std::vector<u8> src((size_t)kSize * kSize * bytespp, 1), dst(src.size(), 0);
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
    upload u(format, src_swap, format, dst_swap, with_nonpre);
    run(state, u);
}

/* Per-texel conversion through the channel set. */
void BM_slow_8888_to_4444(benchmark::State &state)
{
    upload u(VK3_TEXEL_FORMAT_ARGB_8888, VORA_FALSE, VK3_TEXEL_FORMAT_ARGB_4444, VORA_FALSE, false);
    for (auto _ : state) {
        if (!_vora_convert_texture(&u.req)) state.SkipWithError("conversion refused");
        benchmark::ClobberMemory();
    }
    state.counters["Mtexels/s"] =
        benchmark::Counter((double)kSize * kSize * (double)state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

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

BENCHMARK_MAIN();
