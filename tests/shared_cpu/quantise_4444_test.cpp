// 8888 textures into ARGB 4444: the quantising copiers must write exactly what
// the per-texel routines give, for every channel order of both sides, whole
// textures and rectangles, blocked and linear destinations, any alignment.
#include <stdlib.h>
#include <string.h>

#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

// Compares whole-texture conversion to ARGB 4444 with a slow reference built from
// _vora_convert_texel. A geometry describes one case; check derives pitches and random source
// bytes from a seed, runs convert and reference on the same input, and compares their complete
// buffers. Both start from the same fill, so a write outside the rectangle shows up like a wrong
// texel. The tests vary channel order and shape, then colour rules, then size. Since the texel
// routine and the rule setup are the library's own, agreement with them is what is proved here.
constexpr vk3_texture_addressing_mode LINEAR = VK3_TEXTURE_ADDRESSING_MODE_LINEAR;
constexpr vk3_texture_addressing_mode BLOCKED = VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED;

// The rectangle must fit inside both textures at its own offsets, because reference reads and
// writes without clipping. The misalignments are bytes added to the start of the source and
// destination buffers.
struct geometry {
    u32 src_w, src_h;         /* source texture */
    u32 dst_w, dst_h;         /* destination texture */
    vora_convert_rectangle r; /* texels converted */
    bool blocked;             /* destination layout */
    size_t src_misalign, dst_misalign;
};

// Holds entire buffers, with misaligned head and tail guard, so vectors can be compared directly.
// dst2 is empty when no second destination was asked for.
struct result {
    std::vector<u8> dst, dst2;
    vora_bool done;
};

constexpr u8 kFill = 0x5C;

/* Byte offset of destination texel (x, y). */
size_t dst_offset(const geometry &g, s32 dst_pitch, u32 x, u32 y)
{
    if (!g.blocked) return (size_t)y * (size_t)dst_pitch + (size_t)x * 2;
    // Tiles are stored row by row, each with 256 texels. For a width of 37 there are 3 tiles
    // across, so texel (17, 16) is in tile 1 * 3 + 1 = 4 at slot 1, and its byte offset is 2 * (4
    // * 256 + 1) = 2050.
    return 2 * ((((size_t)y / 16) * ((g.dst_w + 15) / 16) + x / 16) * 256 + slot_by_bits(x % 16, y % 16));
}

size_t dst_bytes(const geometry &g, s32 dst_pitch)
{
    return g.blocked ? blocked_bytes(g.dst_w, g.dst_h, 2) : (size_t)dst_pitch * g.dst_h;
}

/* Converts through _vora_convert_texture into buffers filled with kFill. */
result convert(const vora_surface_specifier &s, const vora_surface_specifier &d, const geometry &g, const u8 *src,
               s32 src_pitch, s32 dst_pitch, bool second, vora_convert_request_source source)
{
    const size_t size = dst_bytes(g, dst_pitch);
    result out;
    // The 16 bytes after the texture, and the misaligned ones before it, keep the fill unless
    // something writes out of bounds. Reference must use the same sizes, or the vectors would
    // differ in length.
    out.dst.assign(size + g.dst_misalign + 16, kFill);
    out.dst2.assign(second ? size + g.dst_misalign + 16 : 0, kFill);
    vora_convert_request req;
    _vora_convert_request_initialize(&req, out.dst.data() + g.dst_misalign, dst_pitch, &d, src, src_pitch, &s,
                                     second ? out.dst2.data() + g.dst_misalign : nullptr, dst_pitch, &g.r, VORA_FALSE,
                                     VORA_FALSE, VORA_FALSE, source);
    out.done = _vora_convert_texture(&req);
    return out;
}

/* What the per-texel routines give, placed texel by texel. */
result reference(const vora_surface_specifier &s, const vora_surface_specifier &d, const geometry &g, const u8 *src,
                 s32 src_pitch, s32 dst_pitch, bool second, vora_convert_request_source source)
{
    const size_t size = dst_bytes(g, dst_pitch);
    result out;
    out.dst.assign(size + g.dst_misalign + 16, kFill);
    out.dst2.assign(second ? size + g.dst_misalign + 16 : 0, kFill);
    out.done = VORA_TRUE;
    const u32 rules = _vora_convert_setup_conversion_rules(&s, &d);
    // With a second destination the first one gets texels converted with bit 8 added to the rules,
    // and the second gets the plain rules. Without it, the plain rules serve the only destination.
    const u32 rules_pre = rules | (second ? 8u : 0u);
    for (u32 v = 0; v < g.r.height; v++) {
        for (u32 u = 0; u < g.r.width; u++) {
            u32 t;
            // Copied through memcpy, as the source may start at any byte address; the 16-bit
            // stores below have the same reason.
            memcpy(&t, src + (size_t)(g.r.sy + v) * (size_t)src_pitch + (size_t)(g.r.sx + u) * 4, 4);
            const size_t at = g.dst_misalign + dst_offset(g, dst_pitch, g.r.dx + u, g.r.dy + v);
            const u16 pre = (u16)_vora_convert_texel(&s, &d, t, rules_pre, source);
            memcpy(&out.dst[at], &pre, 2);
            if (second) {
                const u16 nonpre = (u16)_vora_convert_texel(&s, &d, t, rules, source);
                memcpy(&out.dst2[at], &nonpre, 2);
            }
        }
    }
    return out;
}

// Must return void, as the ASSERT macros leave the function with a plain return. They end only
// this check, so the loops in the tests go on with the next case.
void check(const vora_surface_specifier &s, const vora_surface_specifier &d, const geometry &g, u32 seed,
           bool second = false, vora_convert_request_source source = VORA_CONVERT_SOURCE_OPENGLES)
{
    const s32 src_pitch = (s32)(g.src_w * 4 + 4 * (seed % 3));
    // The padding changes with the seed, and the misalignment is part of the pitch, so an odd one
    // changes the alignment from row to row. For 31 texels, misalignment 1 and seed 8 the pitch is
    // 62 + 0 + 1 = 63. Blocked destinations have no pitch.
    const s32 dst_pitch = g.blocked ? 0 : (s32)(g.dst_w * 2 + 2 * (seed % 4) + (s32)g.dst_misalign);
    const std::vector<u8> buf = random_bytes((size_t)src_pitch * g.src_h + g.src_misalign, seed);
    const u8 *src = buf.data() + g.src_misalign;
    const result got = convert(s, d, g, src, src_pitch, dst_pitch, second, source);
    const result want = reference(s, d, g, src, src_pitch, dst_pitch, second, source);
    ASSERT_EQ(VORA_TRUE, got.done);
    ASSERT_EQ(want.dst, got.dst);
    ASSERT_EQ(want.dst2, got.dst2);
}

TEST(Quantise4444, EveryChannelOrderMatchesThePerTexelRoutines)
{
    const geometry geometries[] = {
        {1, 1, 1, 1, {0, 0, 0, 0, 1, 1}, true, 0, 0},
        {16, 16, 16, 16, {0, 0, 0, 0, 16, 16}, true, 0, 0},
        /* Partial tiles on the right and at the bottom, and rows left over from groups of four. */
        {37, 23, 37, 23, {0, 0, 0, 0, 37, 23}, true, 1, 0},
        {67, 18, 67, 18, {0, 0, 0, 0, 67, 18}, true, 0, 2},
        /* Rectangles at offsets into a blocked texture. */
        {40, 30, 50, 35, {3, 2, 17, 5, 30, 27}, true, 2, 0},
        {40, 30, 40, 30, {0, 0, 0, 0, 40, 29}, true, 0, 0},
        /* Linear destinations: the 8-texel runs and their tails, unaligned either side. */
        {29, 7, 31, 9, {0, 0, 0, 0, 29, 7}, false, 0, 0},
        {29, 7, 31, 9, {5, 1, 1, 2, 20, 6}, false, 3, 1},
    };
    const vk3_texel_format sources[] = {VK3_TEXEL_FORMAT_ARGB_8888, VK3_TEXEL_FORMAT_xRGB_8888};
    u32 seed = 1;
    for (vk3_texel_format sf : sources) {
        // The bits of the counter choose the flags, giving each combination once. The destination
        // has only the two order flags; alpha_to_one is varied on the source alone.
        for (u32 sflags = 0; sflags < 8; sflags++) {
            spec_flags fs;
            fs.rbswap = (sflags & 1) ? VORA_TRUE : VORA_FALSE;
            fs.revorder = (sflags & 2) ? VORA_TRUE : VORA_FALSE;
            fs.alpha_to_one = (sflags & 4) ? VORA_TRUE : VORA_FALSE;
            if (sf == VK3_TEXEL_FORMAT_xRGB_8888 && fs.revorder) continue; /* refused as a source */
            for (u32 dflags = 0; dflags < 4; dflags++) {
                spec_flags fd;
                fd.rbswap = (dflags & 1) ? VORA_TRUE : VORA_FALSE;
                fd.revorder = (dflags & 2) ? VORA_TRUE : VORA_FALSE;
                for (const geometry &g : geometries) {
                    SCOPED_TRACE(testing::Message() << "source " << sf << " flags " << sflags << ", destination flags "
                                                    << dflags << ", " << g.dst_w << "x" << g.dst_h
                                                    << (g.blocked ? " blocked" : " linear") << " rect " << g.r.dx
                                                    << "," << g.r.dy << " " << g.r.width << "x" << g.r.height);
                    const vora_surface_specifier s = texture_spec(sf, LINEAR, (u16)g.src_w, (u16)g.src_h, fs);
                    const vora_surface_specifier d = texture_spec(VK3_TEXEL_FORMAT_ARGB_4444,
                                                                  g.blocked ? BLOCKED : LINEAR, (u16)g.dst_w,
                                                                  (u16)g.dst_h, fd);
                    // One call in five also asks for the second destination. There are 8
                    // geometries per flag combination and 8 shares no factor with 5, so this
                    // choice moves on to other geometries as the flags change.
                    check(s, d, g, seed, seed % 5 == 0);
                    seed++;
                }
            }
        }
    }
}

// Keeps channel order and shape fixed and varies what may need arithmetic on the colours: sRGB or
// premultiplied destinations, the requesting source and a second output. All 3 * 3 * 2 = 18 cases
// must match the reference, whether or not the texels need more than cutting to 4 bits.
TEST(Quantise4444, ColourRulesDecideWhetherTexelsAreOnlyRequantised)
{
    const geometry g = {37, 23, 37, 23, {0, 0, 0, 0, 37, 23}, true, 0, 0};
    const vora_surface_specifier s = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 37, 23);
    spec_flags srgb;
    srgb.colorspace = VORA_SURFACE_COLORSPACE_sRGB;
    spec_flags pre;
    pre.alpha = VORA_SURFACE_ALPHAFORMAT_PRE;
    const vora_surface_specifier plain = texture_spec(VK3_TEXEL_FORMAT_ARGB_4444, BLOCKED, 37, 23);
    const vora_surface_specifier to_srgb = texture_spec(VK3_TEXEL_FORMAT_ARGB_4444, BLOCKED, 37, 23, srgb);
    const vora_surface_specifier to_pre = texture_spec(VK3_TEXEL_FORMAT_ARGB_4444, BLOCKED, 37, 23, pre);
    const vora_convert_request_source sources[] = {VORA_CONVERT_SOURCE_OPENGLES, VORA_CONVERT_SOURCE_OPENVG,
                                                   VORA_CONVERT_SOURCE_SHARED};
    u32 seed = 500;
    for (vora_convert_request_source source : sources) {
        for (const vora_surface_specifier *d : {&plain, &to_srgb, &to_pre}) {
            for (bool second : {false, true}) {
                SCOPED_TRACE(testing::Message() << "source " << source << ", colour space " << d->colorspace
                                                << ", premultiplied " << d->premultiplied_alpha << ", second "
                                                << second);
                check(s, *d, g, seed++, second, source);
            }
        }
    }
}

TEST(Quantise4444, LargeUploadsStreamTheSameTexels)
{
    /* Large enough for streaming stores into a 64-byte aligned destination. */
    const u32 w = 1030, h = 1033;
    const s32 src_pitch = (s32)(w * 4 + 8);
    const std::vector<u8> src = random_bytes((size_t)src_pitch * h, 77);
    spec_flags fs;
    fs.rbswap = VORA_TRUE;
    const vora_surface_specifier s = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, (u16)w, (u16)h, fs);
    const vora_surface_specifier d = texture_spec(VK3_TEXEL_FORMAT_ARGB_4444, BLOCKED, (u16)w, (u16)h);
    const size_t size = blocked_bytes(w, h, 2);
    // Allocated by hand because a vector does not promise 64-byte alignment, which is also why
    // convert is not used. The size covers 64 guard bytes and is rounded up to a multiple of 64,
    // as aligned_alloc expects.
    u8 *aligned = static_cast<u8 *>(aligned_alloc(64, (size + 64 + 63) & ~(size_t)63));
    ASSERT_NE(nullptr, aligned);
    memset(aligned, kFill, size + 64);
    const vora_convert_rectangle r = {0, 0, 0, 0, w, h};
    vora_convert_request req;
    _vora_convert_request_initialize(&req, aligned, 0, &d, src.data(), src_pitch, &s, nullptr, 0, &r, VORA_FALSE,
                                     VORA_FALSE, VORA_FALSE, VORA_CONVERT_SOURCE_OPENGLES);
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    const geometry g = {w, h, w, h, r, true, 0, 0};
    const result want = reference(s, d, g, src.data(), src_pitch, 0, false, VORA_CONVERT_SOURCE_OPENGLES);
    // Unused slots of the partial tiles are compared as well, so the memset above must use the
    // same fill as reference. Only size bytes are compared, since the two buffers have different
    // tails.
    EXPECT_EQ(0, memcmp(want.dst.data(), aligned, size));
    EXPECT_EQ(kFill, aligned[size]);
    free(aligned);
}

} // namespace
