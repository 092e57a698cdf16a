// Large uploads into 64-byte aligned destinations (as GPU memory blocks are)
// take the streaming stores; they must write exactly what the same copier
// writes into a destination that is not aligned at all.
#include <stdlib.h>
#include <string.h>

#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

struct aligned_buffer {
    u8 *p;
    // aligned_alloc is given a multiple of the alignment, hence the rounding up. The 64 extra
    // bytes leave room for a destination that starts one byte in and for the guard byte checked
    // after the copy.
    explicit aligned_buffer(size_t size) : p(static_cast<u8 *>(aligned_alloc(64, (size + 64 + 63) & ~(size_t)63)))
    {
        // The same fill in every buffer makes tile padding that a copier leaves alone compare
        // equal.
        memset(p, 0x6B, size + 64);
    }
    ~aligned_buffer() { free(p); }
};

TEST(TextureConvert, StreamedUploadsMatchUnalignedDestinations)
{
    using copier = void (*)(u8 *, u8 *, const u8 *, u32, u32, s32);
    struct big_case {
        const char *what;
        u32 w, h, bytes;
        // When set, run gets a second destination; otherwise it gets null.
        bool nonpre;
        copier run;
        // Bytes per source texel where they differ from the destination's.
        u32 src_bytes = 0;
    };
    // Each case fills a little over 2 MiB of tiles, since only large uploads stream and a smaller
    // case could pass without reaching those stores. 1024 by 1040 is full tiles throughout, while
    // 1001 by 530 makes 63 by 34 tiles, the last column 9 texels wide and the last row 2 high.
    const big_case cases[] = {
        {"16", 1024, 1040, 2, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex16_l_to_tex16_b(d, s, w, h, p); }},
        {"16, partial tiles", 1001, 1100, 2, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex16_l_to_tex16_b(d, s, w, h, p); }},
        {"32", 1001, 530, 4, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex32_l_to_tex32_b(d, s, w, h, p); }},
        {"premultiply", 1001, 530, 4, true,
         [](u8 *d, u8 *n, const u8 *s, u32 w, u32 h, s32 p) {
             _vora_convert_tex32_l_to_tex32_b_premult(d, n, s, w, h, p, VORA_FALSE);
         }},
        {"premultiply reversed", 1001, 530, 4, true,
         [](u8 *d, u8 *n, const u8 *s, u32 w, u32 h, s32 p) {
             _vora_convert_tex32_l_to_tex32_b_premult(d, n, s, w, h, p, VORA_TRUE);
         }},
        /* The other copiers that stream their full tiles. */
        {"8, partial tiles", 1501, 1461, 1, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex8_l_to_tex8_b(d, s, w, h, p); }},
        {"red/blue swap", 1001, 530, 4, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) {
             _vora_convert_tex32_l_to_tex32_b_swap(d, s, w, h, p, 0x00FF00FFu);
         }},
        {"stencil-depth rotation", 1001, 530, 4, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex8_24_l_to_tex24_8_b(d, s, w, h, p); }},
        {"alpha to one, two destinations", 1001, 530, 4, true,
         [](u8 *d, u8 *n, const u8 *s, u32 w, u32 h, s32 p) {
             _vora_convert_tex32_l_to_tex32_b_alpha_to_one(d, n, s, w, h, p, VORA_FALSE);
         }},
        {"8888 into 4444", 1001, 1100, 2, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) {
             /* The converter's 4444 route: its whole-texture walk streams like the copiers. */
             vora_surface_specifier src_spec, dst_spec;
             _vora_surface_specifier_ex(&src_spec, (u16)w, (u16)h, 0, VORA_PIXEL_FORMAT_NONE,
                                        VK3_TEXEL_FORMAT_ARGB_8888, VORA_PIXEL_LAYOUT_LINEAR,
                                        VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VORA_FALSE, VORA_FALSE,
                                        VORA_SURFACE_COLORSPACE_lRGB, VORA_SURFACE_ALPHAFORMAT_NONPRE, VORA_FALSE);
             _vora_surface_specifier_ex(&dst_spec, (u16)w, (u16)h, 0, VORA_PIXEL_FORMAT_NONE,
                                        VK3_TEXEL_FORMAT_ARGB_4444, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS,
                                        VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, VORA_FALSE, VORA_FALSE,
                                        VORA_SURFACE_COLORSPACE_lRGB, VORA_SURFACE_ALPHAFORMAT_NONPRE, VORA_FALSE);
             // The rectangle spans the whole texture, because a partial one would not test the
             // whole-texture walk.
             const vora_convert_rectangle rect = {0, 0, 0, 0, w, h};
             vora_convert_request req;
             _vora_convert_request_initialize(&req, d, 0, &dst_spec, s, p, &src_spec, nullptr, 0, &rect, VORA_FALSE,
                                              VORA_FALSE, VORA_FALSE, VORA_CONVERT_SOURCE_OPENGLES);
             // The copier signature returns nothing, so a refused request has to be reported here.
             EXPECT_EQ(VORA_TRUE, _vora_convert_texture(&req));
         },
         4},
    };
    for (const big_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Twelve spare bytes end each source row, so a copier that stepped by width instead of
        // pitch would read the wrong texels. For 8888 into 4444 the pitch is 1001 * 4 + 12 = 4016,
        // taken from src_bytes and not from the destination's 2 bytes.
        const s32 pitch = (s32)(c.w * (c.src_bytes != 0 ? c.src_bytes : c.bytes) + 12);
        const std::vector<u8> src = random_bytes((size_t)pitch * c.h, c.w + c.bytes);
        const size_t size = blocked_bytes(c.w, c.h, c.bytes);
        aligned_buffer a(size), an(size), b(size), bn(size);
        c.run(a.p, c.nonpre ? an.p : nullptr, src.data(), c.w, c.h, pitch);
        // Starting one byte past a 64-byte boundary rules out even 2-byte alignment, so this run
        // gives the reference for the aligned one.
        c.run(b.p + 1, c.nonpre ? bn.p + 1 : nullptr, src.data(), c.w, c.h, pitch);
        // The comparison covers whole tiles, padding included. A failure ends the test, so later
        // cases do not run.
        ASSERT_EQ(0, memcmp(a.p, b.p + 1, size));
        // The byte just past the last tile must still hold the fill, which catches a store that
        // runs over the end.
        EXPECT_EQ(0x6B, a.p[size]);
        if (c.nonpre) {
            ASSERT_EQ(0, memcmp(an.p, bn.p + 1, size));
        }
    }
}

} // namespace
