// The texture converter: routes, refusals, fast copiers against references.
#include <string.h>

#include <algorithm>

#include "shared_cpu_support.h"
#include "tests/support/surface_specifier_fields.h"

using namespace shared_cpu_test;

namespace {

constexpr vk3_texture_addressing_mode LINEAR = VK3_TEXTURE_ADDRESSING_MODE_LINEAR;
constexpr vk3_texture_addressing_mode BLOCKED = VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED;

// Collects the order and alpha flags for texture_spec. The pixel format defaults to none; tests
// that want the dedicated 8888 routes pass one explicitly.
spec_flags flags(vora_bool swap, vora_bool rev = VORA_FALSE, vora_bool a2one = VORA_FALSE,
                 vora_pixel_format pf = VORA_PIXEL_FORMAT_NONE)
{
    spec_flags f;
    f.rbswap = swap;
    f.revorder = rev;
    f.alpha_to_one = a2one;
    f.pixel_format = pf;
    return f;
}

// Takes the source first, while the library's initialiser expects the destination first. Both
// destinations share one pitch, which is passed as 0 for blocked textures. The request keeps its
// own copies of the formats and the rectangle but only points to the texel buffers, so those must
// outlive it. The default source is OpenGL ES, for which no colour rules apply.
vora_convert_request make_request(const vora_surface_specifier &src_spec, const void *src, s32 src_pitch,
                                  const vora_surface_specifier &dst_spec, void *dst, s32 dst_pitch,
                                  vora_convert_rectangle rect, void *dst_nonpre = nullptr,
                                  vora_convert_request_source source = VORA_CONVERT_SOURCE_OPENGLES)
{
    vora_convert_request req;
    _vora_convert_request_initialize(&req, dst, dst_pitch, &dst_spec, src, src_pitch, &src_spec, dst_nonpre,
                                     dst_pitch, &rect, VORA_FALSE, VORA_FALSE, VORA_FALSE, source);
    return req;
}

// The rectangle's fields run source x, source y, destination x, destination y, width, height, an
// order that the longer lists in the tests below depend on.
vora_convert_rectangle whole(u32 w, u32 h)
{
    return {0, 0, 0, 0, w, h};
}

/* A linear image converted texel by texel, then interleaved by the reference
 * routine: what every texel-changing copier must produce. */
std::vector<u8> reference_blocked(const u8 *src, u32 w, u32 h, s32 pitch, u32 in_bytes, u32 out_bytes,
                                  const std::function<u32(u32)> &fn, u8 fill)
{
    // The linear intermediate is packed tightly, so any row padding in the source disappears here
    // and the interleave step can use w * out_bytes as its pitch.
    std::vector<u8> linear((size_t)w * h * out_bytes);
    for (u32 y = 0; y < h; y++) {
        for (u32 x = 0; x < w; x++) {
            u32 t = 0;
            // Copying into a zeroed word reads texels at any alignment. On a little-endian machine
            // the in_bytes bytes become the low end of the word, and the low out_bytes of the
            // result are stored again below.
            memcpy(&t, src + (size_t)y * pitch + (size_t)x * in_bytes, in_bytes);
            const u32 out = fn(t);
            memcpy(&linear[((size_t)y * w + x) * out_bytes], &out, out_bytes);
        }
    }
    // The 64 extra bytes keep the fill value, and so do the unused texels of partial tiles.
    // Comparing whole buffers therefore also catches a copier that writes outside the image.
    std::vector<u8> blocked(blocked_bytes(w, h, out_bytes) + 64, fill);
    // The format serves merely to tell the interleaver the texel size, so this helper handles
    // outputs of 2 and 4 bytes.
    _vk3_texture_interleave_16x16_blocked(blocked.data(), linear.data(), (s32)w, (s32)h, (int)(w * out_bytes),
                                          out_bytes == 4 ? VK3_TEXEL_FORMAT_ARGB_8888 : VK3_TEXEL_FORMAT_RGB_565);
    return blocked;
}

// Chosen around the 16-texel tile: a single texel, one short of a tile, exactly one, one over, two
// tiles plus one, and 100, which is six tiles and a remainder of four. Tests pair them as width
// and height to reach partial tiles on both edges.
const u32 sizes[] = {1, 15, 16, 17, 33, 100};

TEST(TextureConvert, SameFormatFastCopiesMatchReferenceAndGeneralPath)
{
    struct fmt_case {
        vk3_texel_format f;
        u32 bytes;
        bool general; /* the general path supports it */
    };
    // The formats marked false have no general-path result to compare with; they are checked
    // against the reference interleave alone.
    const fmt_case cases[] = {
        {VK3_TEXEL_FORMAT_L_8, 1, true},          {VK3_TEXEL_FORMAT_AL_88, 2, true},
        {VK3_TEXEL_FORMAT_RGB_565, 2, true},      {VK3_TEXEL_FORMAT_ARGB_4444, 2, true},
        {VK3_TEXEL_FORMAT_ARGB_1555, 2, true},    {VK3_TEXEL_FORMAT_RGB_888, 3, true},
        {VK3_TEXEL_FORMAT_ARGB_8888, 4, true},    {VK3_TEXEL_FORMAT_xRGB_8888, 4, true},
        {VK3_TEXEL_FORMAT_VERBATIM_COPY32, 4, false}, {VK3_TEXEL_FORMAT_RGB_16_16_16, 6, false},
        {VK3_TEXEL_FORMAT_ARGB_16_16_16_16, 8, false},
    };
    u32 seed = 100;
    for (const fmt_case &c : cases) {
        for (u32 w : sizes) {
            for (u32 h : sizes) {
                SCOPED_TRACE(testing::Message() << "format " << c.f << " " << w << "x" << h);
                // Three bytes of padding per row make the pitch differ from the row length and put
                // successive rows at changing alignments, so a copier may not assume aligned rows.
                const s32 pitch = (s32)(w * c.bytes + 3);
                const size_t offset = w % 2; /* odd sizes read from an unaligned source */
                // The 8 spare bytes leave room for the one-byte offset applied to odd widths.
                std::vector<u8> buf = random_bytes((size_t)pitch * h + 8, seed++);
                const u8 *src = buf.data() + offset;
                const size_t out_size = blocked_bytes(w, h, c.bytes) + 64;
                // Both buffers start from the same fill, so the whole-buffer comparison also
                // covers partial-tile texels and the 64 bytes behind the image.
                std::vector<u8> fast(out_size, 0xC3), ref(out_size, 0xC3);

                const vora_surface_specifier s = texture_spec(c.f, LINEAR, (u16)w, (u16)h);
                const vora_surface_specifier d = texture_spec(c.f, BLOCKED, (u16)w, (u16)h);
                vora_convert_request req = make_request(s, src, pitch, d, fast.data(), 0, whole(w, h));
                ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
                _vk3_texture_interleave_16x16_blocked(ref.data(), src, (s32)w, (s32)h, pitch, c.f);
                ASSERT_EQ(ref, fast);

                if (c.general) {
                    /* A colour-space difference sends an OpenGL ES request down the general path,
                     * which then only re-packs every texel. */
                    vora_surface_specifier d_srgb = d;
                    // The changed colour space does not alter the result, because OpenGL ES
                    // requests ignore the colour rules. It merely stops the two specifiers from
                    // matching.
                    d_srgb.colorspace = VORA_SURFACE_COLORSPACE_sRGB;
                    std::vector<u8> general(out_size, 0xC3);
                    vora_convert_request greq = make_request(s, src, pitch, d_srgb, general.data(), 0, whole(w, h));
                    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&greq));
                    // Agreement here means that the choice of route is invisible in the texels,
                    // which lets a fast copier be added or removed without changing output.
                    ASSERT_EQ(fast, general);
                }
            }
        }
    }
}

TEST(TextureConvert, TexelChangingCopiersMatchPerTexelReference)
{
    // Describes a copier by its effect on one 32-bit source texel. fn gives the expected texel of
    // the main destination and fn_nonpre that of the second one; fn_nonpre is consulted only when
    // nonpre is set.
    struct copier_case {
        const char *what;
        vora_surface_specifier src, dst;
        u32 out_bytes;
        bool nonpre;
        std::function<u32(u32)> fn, fn_nonpre;
    };
    std::vector<copier_case> cases;
    // The returned function captures both specifiers by value. It outlives the loop pass in which
    // they are declared, so capturing by reference would leave it pointing at dead objects.
    const auto per_texel = [](vora_surface_specifier s, vora_surface_specifier d, u32 rules,
                              vora_convert_request_source source) {
        return [=](u32 t) { return _vora_convert_texel(&s, &d, t, rules, source); };
    };
    const auto identity = [](u32 t) { return t; };
    // With the order reversed, red, blue and alpha sit in other bytes of the texel, so the copiers
    // need different masks and shifts for the two values.
    for (vora_bool rev : {VORA_FALSE, VORA_TRUE}) {
        const vora_surface_specifier bgra = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 0, 0, flags(1, rev));
        const vora_surface_specifier argb = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, BLOCKED, 0, 0, flags(0, rev));
        // The source is swapped and the destination is not, which means that red and blue change
        // places while alpha and green stay.
        cases.push_back({"swap", bgra, argb, 4, false, per_texel(bgra, argb, 0, VORA_CONVERT_SOURCE_OPENGLES), identity});

        // Both sides keep the same swap, so premultiplication is the only change. The request
        // itself comes from OpenGL ES, yet supplying a second destination makes the first one
        // premultiplied.
        vora_surface_specifier bgra_blocked = bgra;
        bgra_blocked.texel_layout = BLOCKED;
        /* Premultiplication by the colour rules, both sides linear: rule bits 0, 2 and 3. */
        cases.push_back({"premultiply", bgra, bgra_blocked, 4, true,
                         per_texel(bgra, bgra_blocked, 0x1 | 0x4 | 0x8, VORA_CONVERT_SOURCE_SHARED), identity});

        // Forced alpha applies to both destinations when there is a second one, unlike
        // premultiplication, which affects the first alone.
        const vora_surface_specifier one_src = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 0, 0, flags(0, rev, 1));
        const vora_surface_specifier one_dst = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, BLOCKED, 0, 0, flags(0, rev, 1));
        const auto forced = per_texel(one_src, one_dst, 0, VORA_CONVERT_SOURCE_OPENGLES);
        cases.push_back({"alpha to one", one_src, one_dst, 4, false, forced, identity});
        cases.push_back({"alpha to one with second copy", one_src, one_dst, 4, true, forced, forced});
    }
    /* Depth formats have no channel set: their references are the bit operations. */
    cases.push_back({"32 to 16", texture_spec(VK3_TEXEL_FORMAT_VIRTUAL_DEPTH32, LINEAR, 0, 0),
                     texture_spec(VK3_TEXEL_FORMAT_L_16, BLOCKED, 0, 0), 2, false, [](u32 t) { return t >> 16; },
                     identity});
    // The low byte of the source moves to the top and the upper 24 bits move down, so 0x11223344
    // becomes 0x44112233.
    cases.push_back({"8_24", texture_spec(VK3_TEXEL_FORMAT_VIRTUAL_STENCIL_DEPTH_8_24, LINEAR, 0, 0),
                     texture_spec(VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8, BLOCKED, 0, 0), 4, false,
                     [](u32 t) { return t << 24 | t >> 8; }, identity});

    u32 seed = 500;
    // The case is taken by reference because the width and height are filled in below; the
    // specifiers were built with size 0.
    for (copier_case &c : cases) {
        for (u32 w : sizes) {
            for (u32 h : sizes) {
                SCOPED_TRACE(testing::Message() << c.what << " rev " << c.src.reverse_order << " " << w << "x" << h);
                c.src.width = c.dst.width = (u16)w;
                c.src.height = c.dst.height = (u16)h;
                // The padding depends on the height: no extra bytes for 15 and 33 rows, 4 for 1,
                // 16 and 100, and 8 for 17. It stays a multiple of 4, so the rows keep whole
                // texels.
                const s32 pitch = (s32)(w * 4 + 4 * (h % 3));
                const std::vector<u8> src = random_bytes((size_t)pitch * h, seed++);
                const size_t out_size = blocked_bytes(w, h, c.out_bytes) + 64;
                std::vector<u8> dst(out_size, 0x3C), nonpre(out_size, 0x3C);
                // The second pointer is passed only where the case expects a second copy, since
                // its mere presence changes what the converter does with the first.
                vora_convert_request req = make_request(c.src, src.data(), pitch, c.dst, dst.data(), 0, whole(w, h),
                                                        c.nonpre ? nonpre.data() : nullptr);
                ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
                ASSERT_EQ(reference_blocked(src.data(), w, h, pitch, 4, c.out_bytes, c.fn, 0x3C), dst);
                if (c.nonpre) {
                    ASSERT_EQ(reference_blocked(src.data(), w, h, pitch, 4, c.out_bytes, c.fn_nonpre, 0x3C), nonpre);
                }
            }
        }
    }
}

/* Large textures take other stores than small ones (those that bypass the
 * cache, into 16-byte aligned destinations): the bytes must not differ from
 * those written into a destination one byte off, checked above for small sizes. */
TEST(TextureConvert, LargeUploadsMatchUnalignedDestinations)
{
    using copier = std::function<void(u8 *, u8 *, const u8 *, u32, u32, s32)>;
    // One copier called directly, without a request, so that the test controls the alignment of
    // the destination. run takes the main destination, the second destination, the source, width,
    // height and source pitch; copiers without a second destination ignore that argument.
    struct big_case {
        const char *what;
        u32 w, h, in_bytes, out_bytes;
        bool nonpre;
        copier run;
    };
    // The sizes give each case slightly over 2 MiB of texels, for instance 1001 * 530 * 4 =
    // 2122120 bytes, and none is a multiple of 16, so partial tiles occur along both edges.
    // Shrinking them may send both runs through the stores used for small textures and leave
    // nothing to compare.
    const big_case cases[] = {
        {"8", 2001, 1060, 1, 1, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex8_l_to_tex8_b(d, s, w, h, p); }},
        {"16", 1001, 1060, 2, 2, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex16_l_to_tex16_b(d, s, w, h, p); }},
        {"32", 1001, 530, 4, 4, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex32_l_to_tex32_b(d, s, w, h, p); }},
        {"swap", 1001, 530, 4, 4, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) {
             // The mask covers bytes 0 and 2, which hold blue and red when the order is not
             // reversed.
             _vora_convert_tex32_l_to_tex32_b_swap(d, s, w, h, p, 0x00FF00FFu);
         }},
        {"8_24", 1001, 530, 4, 4, false,
         [](u8 *d, u8 *, const u8 *s, u32 w, u32 h, s32 p) { _vora_convert_tex8_24_l_to_tex24_8_b(d, s, w, h, p); }},
        {"premultiply", 1001, 530, 4, 4, true,
         [](u8 *d, u8 *n, const u8 *s, u32 w, u32 h, s32 p) {
             _vora_convert_tex32_l_to_tex32_b_premult(d, n, s, w, h, p, VORA_TRUE);
         }},
        {"alpha to one", 1001, 530, 4, 4, true,
         [](u8 *d, u8 *n, const u8 *s, u32 w, u32 h, s32 p) {
             _vora_convert_tex32_l_to_tex32_b_alpha_to_one(d, n, s, w, h, p, VORA_FALSE);
         }},
    };
    // Distance to the next multiple of 16. The outer remainder turns 16 into 0 for a pointer that
    // is already aligned: an address ending in 8 moves by 8, one ending in 0 does not move.
    const auto aligned16 = [](std::vector<u8> &v) { return v.data() + ((16 - (uintptr_t)v.data() % 16) % 16); };
    for (const big_case &c : cases) {
        SCOPED_TRACE(c.what);
        const s32 pitch = (s32)(c.w * c.in_bytes);
        const std::vector<u8> src = random_bytes((size_t)pitch * c.h, c.w + c.in_bytes);
        const size_t size = blocked_bytes(c.w, c.h, c.out_bytes);
        // The 32 spare bytes cover up to 15 bytes of alignment and the one-byte shift of the
        // second run.
        std::vector<u8> a(size + 32, 0x6B), an(size + 32, 0x6B), b(size + 32, 0x6B), bn(size + 32, 0x6B);
        u8 *fast = aligned16(a), *fast_n = aligned16(an);
        // The first run writes to 16-byte aligned destinations, where the cache-bypassing stores
        // can be used.
        c.run(fast, c.nonpre ? fast_n : nullptr, src.data(), c.w, c.h, pitch);
        // One byte past an aligned address is unaligned for certain, which forces the other stores
        // on the same source data.
        c.run(aligned16(b) + 1, c.nonpre ? aligned16(bn) + 1 : nullptr, src.data(), c.w, c.h, pitch);
        // The shifted buffer is compared from its own start. The length includes the unused texels
        // of partial tiles, which must still hold the same fill in both.
        ASSERT_EQ(0, memcmp(fast, aligned16(b) + 1, size));
        if (c.nonpre) {
            ASSERT_EQ(0, memcmp(fast_n, aligned16(bn) + 1, size));
        }
    }
}

// Reads through memcpy because a byte offset in the vector need not suit a u32 access. The caller
// must leave four bytes from that offset.
u32 texel32_at(const std::vector<u8> &v, size_t byte)
{
    u32 t;
    memcpy(&t, &v[byte], 4);
    return t;
}

// Checks absolute positions by hand instead of comparing with the reference routine, so an error
// shared by the copiers and the reference would still show.
TEST(TextureConvert, TileOffsets)
{
    /* 32 x 32 of 32-bit texels: four tiles; (17, 0) is slot 1 of tile 1. */
    std::vector<u32> texels(32 * 32);
    // Each texel holds its own linear index y * width + x, so a value found in the output tells
    // where it came from.
    for (u32 i = 0; i < texels.size(); i++) texels[i] = i;
    std::vector<u8> dst(4096, 0);
    vora_convert_request req =
        make_request(texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 32, 32), texels.data(), 128,
                     texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, BLOCKED, 32, 32), dst.data(), 0, whole(32, 32));
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    // A tile of 32-bit texels takes 16 * 16 * 4 = 1024 bytes. Texel (17, 0) lies in the second
    // tile at local x = 1, hence 1024 + 4.
    EXPECT_EQ(17u, texel32_at(dst, 1024 + 1 * 4));
    // Row 16 begins the second row of tiles. With two tiles per row that is tile 2, at byte 2048.
    EXPECT_EQ(32u * 16, texel32_at(dst, 2048));

    /* 20 x 20 of 16-bit texels: tile 1 starts at byte 512, tile 2 at 1024. */
    std::vector<u16> t16(20 * 20);
    for (u32 i = 0; i < t16.size(); i++) t16[i] = (u16)i;
    std::vector<u8> dst16(2048, 0);
    req = make_request(texture_spec(VK3_TEXEL_FORMAT_RGB_565, LINEAR, 20, 20), t16.data(), 40,
                       texture_spec(VK3_TEXEL_FORMAT_RGB_565, BLOCKED, 20, 20), dst16.data(), 0, whole(20, 20));
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    const auto at16 = [&](size_t byte) { return (u32)(dst16[byte] | dst16[byte + 1] << 8); };
    EXPECT_EQ(16u, at16(512));
    EXPECT_EQ(16u * 20, at16(1024));
    // Texel (19, 19) is local (3, 3) in tile 3, at 3 * 512 = 1536. The line after it looks up (2,
    // 19), which is local (2, 3) in tile 2. slot_by_bits gives the position inside the tile,
    // counted in texels.
    EXPECT_EQ(19u * 20 + 19, at16(1536 + 2 * slot_by_bits(3, 3)));
    EXPECT_EQ(19u * 20 + 2, at16(1024 + 2 * slot_by_bits(2, 3)));
}

TEST(TextureConvert, LinearRedBlueSwap)
{
    const u32 src[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    // One combination of reversal and forced alpha on a swapped source and an unswapped
    // destination. An expected value of 0 in the first entry also means that the request must be
    // refused.
    struct row {
        const char *what;
        vora_bool src_rev, dst_rev, src_a2one;
        vk3_texel_format dst_format;
        u32 expected[2]; /* texels 1 and 3 of the source, written at x = 1 */
    };
    // In the plain row 0x55667788 exchanges bytes 0 and 2 and becomes 0x55887766. When both sides
    // are reversed, red and blue sit in bytes 1 and 3, so the same texel becomes 0x77665588. With
    // only the source reversed, its bytes are red 55, green 66, blue 77 and alpha 88, and forcing
    // alpha gives 0xFF556677.
    const row rows[] = {
        {"plain", 0, 0, 0, VK3_TEXEL_FORMAT_ARGB_8888, {0x55887766, 0xDD00FFEE}},
        {"both reversed", 1, 1, 0, VK3_TEXEL_FORMAT_ARGB_8888, {0x77665588, 0xFFEEDD00}},
        /* Another texel format goes through the channel set; xRGB has no reversed order to pack into. */
        {"both reversed into xRGB", 1, 1, 0, VK3_TEXEL_FORMAT_xRGB_8888, {0, 0}},
        {"alpha forced", 0, 0, 1, VK3_TEXEL_FORMAT_ARGB_8888, {0xFF887766, 0xFF00FFEE}},
        {"reversed source, alpha forced", 1, 0, 1, VK3_TEXEL_FORMAT_ARGB_8888, {0xFF556677, 0xFFDDEEFF}},
    };
    for (const row &r : rows) {
        const vora_surface_specifier s =
            texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 2, 2, flags(1, r.src_rev, r.src_a2one, VORA_PIXEL_FORMAT_A8R8G8B8));
        vora_surface_specifier d =
            texture_spec(r.dst_format, LINEAR, 2, 2, flags(0, r.dst_rev, 0, VORA_PIXEL_FORMAT_A8R8G8B8));
        u32 out[4] = {0, 0, 0, 0};
        // The rectangle takes column 1 of both rows and writes it to column 1, so column 0 of the
        // output must stay 0.
        vora_convert_request req = make_request(s, src, 8, d, out, 8, {1, 0, 1, 0, 1, 2});
        // Works because none of the accepted rows expects a first texel of 0; a new row with that
        // value would be taken for a refusal.
        ASSERT_EQ(r.expected[0] != 0 ? VORA_TRUE : VORA_FALSE, _vora_convert_texture(&req)) << r.what;
        EXPECT_EQ(0u, out[0]) << r.what;
        EXPECT_EQ(r.expected[0], out[1]) << r.what;
        EXPECT_EQ(0u, out[2]) << r.what;
        EXPECT_EQ(r.expected[1], out[3]) << r.what;
    }
}

TEST(TextureConvert, PremultipliedUploadKeepsANonPremultipliedCopy)
{
    const u32 src[1] = {0x80FF40FF}; /* alpha 128 */
    // One 16 x 16 tile of 32-bit texels takes 1024 bytes. The arrays start uninitialised, so only
    // the four bytes of texel (0, 0) may be checked afterwards.
    u8 pre[1024], nonpre[1024];
    const vora_surface_specifier s = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 1, 1, flags(1));
    const vora_surface_specifier d = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, BLOCKED, 1, 1, flags(1));
    vora_convert_request req = make_request(s, src, 4, d, pre, 0, whole(1, 1), nonpre);
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    // With alpha 128 the channels 0xFF, 0x40 and 0xFF become 0x80, 0x20 and 0x80, while alpha
    // itself is not scaled.
    EXPECT_EQ(0x80802080u, texel32_at(std::vector<u8>(pre, pre + 4), 0));
    // The second destination receives the source texel unchanged in the same call.
    EXPECT_EQ(0x80FF40FFu, texel32_at(std::vector<u8>(nonpre, nonpre + 4), 0));
}

/* The dedicated routes give the texels of the general path: the same request
 * taken whole with 8888 pixel formats, and in two halves without them. */
TEST(TextureConvert, FastRoutesMatchTheGeneralPath)
{
    constexpr vora_surface_alphaformat NON = VORA_SURFACE_ALPHAFORMAT_NONPRE;
    constexpr vora_surface_alphaformat PRE = VORA_SURFACE_ALPHAFORMAT_PRE;
    // The properties of one side of a conversion that decide the route: format, red/blue swap,
    // premultiplication and forced alpha. The addressing mode and pixel format are added in the
    // loop.
    struct side {
        vk3_texel_format format;
        vora_bool swap;
        vora_surface_alphaformat alpha;
        vora_bool a2one;
    };
    struct row {
        const char *what;
        side src, dst;
    };
    const row rows[] = {
        {"opposite red/blue", {VK3_TEXEL_FORMAT_ARGB_8888, 1, NON, 0}, {VK3_TEXEL_FORMAT_ARGB_8888, 0, NON, 0}},
        {"premultiplied source, opposite red/blue",
         {VK3_TEXEL_FORMAT_ARGB_8888, 1, PRE, 0},
         {VK3_TEXEL_FORMAT_ARGB_8888, 0, NON, 0}},
        {"premultiplied destination, opposite red/blue",
         {VK3_TEXEL_FORMAT_ARGB_8888, 1, NON, 0},
         {VK3_TEXEL_FORMAT_ARGB_8888, 0, PRE, 0}},
        {"8888 into 2_10_10_10, opposite red/blue",
         {VK3_TEXEL_FORMAT_ARGB_8888, 1, NON, 0},
         {VK3_TEXEL_FORMAT_ARGB_2_10_10_10, 0, NON, 0}},
        {"alpha forced on the destination, opposite red/blue",
         {VK3_TEXEL_FORMAT_ARGB_8888, 1, NON, 0},
         {VK3_TEXEL_FORMAT_ARGB_8888, 0, NON, 1}},
        {"alpha forced on the source, opposite red/blue",
         {VK3_TEXEL_FORMAT_ARGB_8888, 1, NON, 1},
         {VK3_TEXEL_FORMAT_ARGB_8888, 0, NON, 0}},
        {"4444, alpha forced on the source", {VK3_TEXEL_FORMAT_ARGB_4444, 0, NON, 1}, {VK3_TEXEL_FORMAT_ARGB_4444, 0, NON, 0}},
        {"4444, alpha forced on the destination",
         {VK3_TEXEL_FORMAT_ARGB_4444, 0, NON, 0},
         {VK3_TEXEL_FORMAT_ARGB_4444, 0, NON, 1}},
        {"1555, alpha forced on the source", {VK3_TEXEL_FORMAT_ARGB_1555, 0, NON, 1}, {VK3_TEXEL_FORMAT_ARGB_1555, 0, NON, 0}},
        {"1555, alpha forced on the destination",
         {VK3_TEXEL_FORMAT_ARGB_1555, 0, NON, 0},
         {VK3_TEXEL_FORMAT_ARGB_1555, 0, NON, 1}},
        {"AL_88, alpha forced on the source", {VK3_TEXEL_FORMAT_AL_88, 0, NON, 1}, {VK3_TEXEL_FORMAT_AL_88, 0, NON, 0}},
        {"AL_44, alpha forced on the destination", {VK3_TEXEL_FORMAT_AL_44, 0, NON, 0}, {VK3_TEXEL_FORMAT_AL_44, 0, NON, 1}},
        {"565, alpha forced on the source", {VK3_TEXEL_FORMAT_RGB_565, 0, NON, 1}, {VK3_TEXEL_FORMAT_RGB_565, 0, NON, 0}},
    };
    // 16 x 16 is exactly one tile, so n * n * 4 bytes are enough for the linear and for the
    // blocked output, up to 32 bits per texel.
    constexpr u32 n = 16;
    const std::vector<u8> src = random_bytes(n * n * 4, 21);
    for (const row &r : rows) {
        for (vk3_texture_addressing_mode layout : {LINEAR, BLOCKED}) {
            // Builds the specifier of one side. The pixel format is a parameter because it is one
            // of the two things that differ between the fast and the slow request.
            const auto spec = [&](const side &sd, vk3_texture_addressing_mode l, vora_pixel_format pf) {
                spec_flags f = flags(sd.swap, VORA_FALSE, sd.a2one, pf);
                f.alpha = sd.alpha;
                return texture_spec(sd.format, l, n, n, f);
            };
            // Both pitches come from the format's bits per texel, since the rows of this table
            // include 8-, 16- and 32-bit formats. A blocked destination gets 0 instead.
            const s32 src_pitch = (s32)(n * (u32)__vk3_texel_format_get_bpp(r.src.format) / 8);
            const s32 dst_pitch = layout == LINEAR ? (s32)(n * (u32)__vk3_texel_format_get_bpp(r.dst.format) / 8) : 0;
            // The same fill in both buffers lets the final comparison cover bytes a conversion
            // leaves alone, such as the unused rest for texels narrower than 32 bits.
            std::vector<u8> fast(n * n * 4, 0x5A), slow(n * n * 4, 0x5A);
            vora_convert_request req =
                make_request(spec(r.src, LINEAR, VORA_PIXEL_FORMAT_A8R8G8B8), src.data(), src_pitch,
                             spec(r.dst, layout, VORA_PIXEL_FORMAT_A8R8G8B8), fast.data(), dst_pitch, whole(n, n),
                             nullptr, VORA_CONVERT_SOURCE_SHARED);
            const vora_bool fast_done = _vora_convert_texture(&req);
            vora_bool slow_done = VORA_TRUE;
            // The image is converted as rows 0 to 7 and 8 to 15. Neither request covers the whole
            // texture, and together they write the same texels as the single one.
            for (u32 y0 : {0u, n / 2}) {
                req = make_request(spec(r.src, LINEAR, VORA_PIXEL_FORMAT_NONE), src.data(), src_pitch,
                                   spec(r.dst, layout, VORA_PIXEL_FORMAT_NONE), slow.data(), dst_pitch,
                                   {0, y0, 0, y0, n, n / 2}, nullptr, VORA_CONVERT_SOURCE_SHARED);
                // The single & evaluates the call even after a failed first half, so both halves
                // get their chance to write and the buffers stay comparable.
                slow_done = (vora_bool)(slow_done & _vora_convert_texture(&req));
            }
            const char *where = layout == LINEAR ? "linear" : "blocked";
            // The return values are compared with each other and not with success. A conversion
            // that both routes refuse counts as agreement, and the buffers then both keep 0x5A.
            EXPECT_EQ(slow_done, fast_done) << r.what << ", " << where;
            EXPECT_TRUE(slow == fast) << r.what << ", " << where;
        }
    }

    /* The texel of the report: swapped, and halved by the premultiplication. */
    const u32 texel = 0x80402010;
    u32 out = 0;
    spec_flags sf = flags(1, 0, 0, VORA_PIXEL_FORMAT_A8R8G8B8), df = flags(0, 0, 0, VORA_PIXEL_FORMAT_A8R8G8B8);
    df.alpha = PRE;
    vora_convert_request req = make_request(texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 1, 1, sf), &texel, 4,
                                            texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 1, 1, df), &out, 4,
                                            whole(1, 1), nullptr, VORA_CONVERT_SOURCE_SHARED);
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    EXPECT_EQ(0x80081020u, out);
}

TEST(TextureConvert, AlphaToOneSetsTheFormatsAlphaBits)
{
    // Pairs a 32-bit format and order with the bits that forced alpha must set. A mask of 0 means
    // that the format has no alpha and the texels pass through unchanged.
    struct row {
        vk3_texel_format format;
        vora_bool rev;
        u32 mask;
    };
    const row rows[] = {
        {VK3_TEXEL_FORMAT_ARGB_8888, 0, 0xFF000000u},       {VK3_TEXEL_FORMAT_ARGB_8888, 1, 0xFFu},
        {VK3_TEXEL_FORMAT_xRGB_8888, 0, 0xFF000000u},       {VK3_TEXEL_FORMAT_ARGB_2_10_10_10, 0, 0xC0000000u},
        {VK3_TEXEL_FORMAT_ARGB_2_10_10_10, 1, 0x3u},        {VK3_TEXEL_FORMAT_RGB_11_11_10, 0, 0u},
        {VK3_TEXEL_FORMAT_AL_16_16, 0, 0xFFFF0000u},        {VK3_TEXEL_FORMAT_AL_16_16, 1, 0xFFFFu},
    };
    // The second texel has zeros in its top and bottom bytes, so bits set by any of the masks show
    // up; the first checks that the other bits survive.
    const u32 src[2] = {0x12345678, 0x00112200};
    for (const row &r : rows) {
        /* Linear to linear, with a second destination. */
        u32 dst[3] = {7, 7, 7}, nonpre[3] = {7, 7, 7};
        // Only the source asks for alpha to be forced; the destination specifiers below leave the
        // flag off.
        const vora_surface_specifier s = texture_spec(r.format, LINEAR, 2, 1, flags(0, r.rev, 1));
        const vora_surface_specifier d = texture_spec(r.format, LINEAR, 3, 1, flags(0, r.rev));
        // Writing starts at x = 1 of a three-texel row, so entry 0 must keep its 7 in both
        // destinations.
        vora_convert_request req = make_request(s, src, 8, d, dst, 12, {0, 0, 1, 0, 2, 1}, nonpre);
        ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req)) << r.format;
        for (u32 *out : {dst, nonpre}) {
            EXPECT_EQ(7u, out[0]) << r.format;
            EXPECT_EQ(src[0] | r.mask, out[1]) << r.format << " rev " << (int)r.rev;
            EXPECT_EQ(src[1] | r.mask, out[2]) << r.format << " rev " << (int)r.rev;
        }
        /* Into the blocked layout, whole and as a rectangle. */
        for (bool part : {false, true}) {
            std::vector<u8> blocked(1024, 0);
            // The whole variant makes the texture as wide as the copy; the partial one adds a
            // column and starts at x = 1, so that the request no longer covers the full texture.
            const vora_surface_specifier b = texture_spec(r.format, BLOCKED, part ? 3 : 2, 1, flags(0, r.rev));
            req = make_request(s, src, 8, b, blocked.data(), 0, {0, 0, part ? 1u : 0u, 0, 2, 1});
            ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req)) << r.format;
            const u32 first = part ? 1 : 0;
            // The position inside a tile is not linear in x, so the slot has to be computed for
            // each texel separately, then scaled by four bytes.
            EXPECT_EQ(src[0] | r.mask, texel32_at(blocked, 4 * slot_by_bits(first, 0))) << r.format << " " << part;
            EXPECT_EQ(src[1] | r.mask, texel32_at(blocked, 4 * slot_by_bits(first + 1, 0))) << r.format << " " << part;
        }
    }
}

TEST(TextureConvert, PlainLinearCopies)
{
    /* Equal pitches, no x offsets, full size: one copy of the rows and the padding between them,
     * which ends at the last texel of the last row: a client's image has no padding after it. */
    std::vector<u8> src = random_bytes(3 * 12, 9), dst(3 * 12, 0);
    // 34 bytes: two full rows of 12 and the 10 bytes of five 16-bit texels in the last row. Having
    // no bytes after that makes a read of the final padding an out-of-bounds access, which a
    // memory checker can report.
    const std::vector<u8> tight(src.begin(), src.begin() + 2 * 12 + 10);
    const vora_surface_specifier s = texture_spec(VK3_TEXEL_FORMAT_RGB_565, LINEAR, 5, 3);
    vora_convert_request req = make_request(s, tight.data(), 12, s, dst.data(), 12, whole(5, 3));
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    EXPECT_TRUE(std::equal(tight.begin(), tight.end(), dst.begin()));
    // The last two bytes of the destination are the padding of row 2 and must not be written.
    EXPECT_EQ(0, dst[34]);
    EXPECT_EQ(0, dst[35]);
    dst.assign(3 * 12, 0);
    req = make_request(s, src.data(), 12, s, dst.data(), 12, whole(5, 3));
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    // The copy leaves those two bytes of dst at 0, so src is cleared to match before the
    // comparison. The padding of the first two rows is copied and has to agree as it is.
    src[34] = src[35] = 0;
    EXPECT_EQ(src, dst);

    /* A sub-rectangle copies width x bytes per row and nothing else. */
    std::vector<u8> part(3 * 12, 0);
    // Reads from (1, 1) and writes to (2, 0), two texels wide and two rows high.
    req = make_request(s, src.data(), 12, s, part.data(), 12, {1, 1, 2, 0, 2, 2});
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    for (u32 y = 0; y < 3; y++) {
        for (u32 x = 0; x < 12; x++) {
            const bool inside = y < 2 && x >= 4 && x < 8;
            // Destination byte 4 is texel 2 and comes from source texel 1 at byte 2, hence x - 2;
            // rows are shifted by one, hence y + 1. Bytes outside the rectangle stay 0.
            EXPECT_EQ(inside ? src[(y + 1) * 12 + x - 2] : 0, part[y * 12 + x]) << x << "," << y;
        }
    }

    /* A format the general path does not know is still copied as it is. */
    const u8 rgb332[4] = {1, 2, 3, 4};
    u8 out332[4] = {0, 0, 0, 0};
    // The same format appears among the refused requests when converted to RGB_565, so it is the
    // identical format on both sides that makes this copy possible.
    const vora_surface_specifier s332 = texture_spec(VK3_TEXEL_FORMAT_RGB_332, LINEAR, 2, 2);
    req = make_request(s332, rgb332, 2, s332, out332, 2, whole(2, 2));
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    EXPECT_EQ(0, memcmp(rgb332, out332, 4));

    /* With a second destination the plain copy gives way to the general path, which fills both. */
    std::vector<u8> first(3 * 12, 0), second(3 * 12, 0);
    req = make_request(s, src.data(), 12, s, first.data(), 12, {1, 1, 2, 0, 2, 2}, second.data());
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    // Both outputs have to equal the plain copy made earlier, including the zeros outside the
    // rectangle.
    EXPECT_EQ(part, first);
    EXPECT_EQ(part, second);

    const u8 a8[2] = {5, 6};
    u8 out_a8[2] = {0, 0};
    // Alpha-only formats are refused when alpha is forced to one; without the flag they copy like
    // the others.
    const vora_surface_specifier sa8 = texture_spec(VK3_TEXEL_FORMAT_A_8, LINEAR, 2, 1);
    req = make_request(sa8, a8, 2, sa8, out_a8, 2, whole(2, 1));
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    EXPECT_EQ(0, memcmp(a8, out_a8, 2));
}

/* A second, non-premultiplied destination of a 1- or 4-bit format receives the texels too. */
TEST(TextureConvert, SubByteFormatsFillTheNonPremultipliedDestination)
{
    // Two rows of eight 4-bit texels fill these 8 bytes at a pitch of 4. The 1-bit format uses
    // just the first byte of each row, and the other destination bytes keep their fill in both
    // buffers.
    const std::vector<u8> src = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F};
    for (vk3_texel_format f : {VK3_TEXEL_FORMAT_A_4, VK3_TEXEL_FORMAT_L_4, VK3_TEXEL_FORMAT_A_1}) {
        // The three request sources differ in whether colour rules run, and the second destination
        // has to be filled in each case.
        for (vora_convert_request_source source :
             {VORA_CONVERT_SOURCE_OPENGLES, VORA_CONVERT_SOURCE_OPENVG, VORA_CONVERT_SOURCE_SHARED}) {
            const vora_surface_specifier s = texture_spec(f, LINEAR, 8, 2);
            std::vector<u8> dst(8, 0xEE), nonpre(8, 0xEE);
            vora_convert_request req =
                make_request(s, src.data(), 4, s, dst.data(), 4, {0, 0, 0, 0, 8, 2}, nonpre.data(), source);
            ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req)) << f << " " << source;
            // Without this check the next comparison would also pass if neither destination had
            // been written.
            EXPECT_NE(std::vector<u8>(8, 0xEE), dst) << f << " " << source;
            EXPECT_EQ(dst, nonpre) << f << " " << source;
        }
    }
}

TEST(TextureConvert, RefusedRequestsWriteNothing)
{
    const std::vector<u8> src = random_bytes(4096, 11);
    const vora_surface_specifier s = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 16, 16);
    const vora_surface_specifier d = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, BLOCKED, 16, 16);
    // Each row starts from a valid 16 x 16 request and spoils one aspect of it. A message means
    // that the converter has to report an error; a null message means that it has to return false
    // without printing.
    struct row {
        const char *what;
        std::function<void(vora_convert_request &)> change;
        const char *message; /* null: refused silently */
    };
    // The areas miss by one texel: 1 + 16 columns or 15 + 2 rows against 16. In the wrapping case
    // 0xFFFFFFF0 + 0x20 comes out as 0x10 in 32 bits, which would look like a valid end, so the
    // bounds check must not add in 32 bits. The last silent rows name conversions for which no
    // route exists.
    const row rows[] = {
        {"null source", [](vora_convert_request &r) { r.src_ptr = nullptr; },
         "Invalid conversion request. Need valid src and dst pointers!"},
        {"area one beyond", [](vora_convert_request &r) { r.rect = {0, 0, 1, 0, 16, 16}; },
         "Invalid conversion request. Need valid area!"},
        {"area below", [](vora_convert_request &r) { r.rect = {0, 0, 0, 15, 1, 2}; },
         "Invalid conversion request. Need valid area!"},
        {"area that wraps in 32 bits", [](vora_convert_request &r) { r.rect = {0, 0, 0xFFFFFFF0u, 0, 0x20, 1}; },
         "Invalid conversion request. Need valid area!"},
        {"xRGB reversed",
         [](vora_convert_request &r) {
             // The format is changed on the source alone, which shows that one side with this
             // combination is enough for the refusal.
             r.src_format.texel_format = VK3_TEXEL_FORMAT_xRGB_8888;
             r.src_format.reverse_order = VORA_TRUE;
         },
         "HW issue 10983 violated. xRGB format with reverse order flag is unsupported."},
        {"alpha-only source forced to one",
         [](vora_convert_request &r) {
             // Both sides get the same format, so that the forced alpha is the sole reason to
             // refuse.
             r.src_format.texel_format = r.dst_format.texel_format = VK3_TEXEL_FORMAT_A_8;
             r.src_format.alpha_to_one = VORA_TRUE;
         },
         "src_format is alpha only and has alpha_to_one set which makes no sense."},
        {"alpha-only destination forced to one",
         [](vora_convert_request &r) {
             r.src_format.texel_format = r.dst_format.texel_format = VK3_TEXEL_FORMAT_A_8;
             r.dst_format.alpha_to_one = VORA_TRUE;
         },
         "dst_format is alpha only and has alpha_to_one set which makes no sense."},
        {"interleaved source", [](vora_convert_request &r) { r.src_format.texel_layout = VK3_TEXTURE_ADDRESSING_MODE_2D_INTERLEAVED; },
         nullptr},
        {"format the general path lacks",
         [](vora_convert_request &r) {
             // As a plain copy of the same format RGB_332 is accepted; it is the change of format
             // that needs the general path.
             r.src_format.texel_format = VK3_TEXEL_FORMAT_RGB_332;
             r.dst_format.texel_format = VK3_TEXEL_FORMAT_RGB_565;
         },
         nullptr},
        {"non-colour format",
         [](vora_convert_request &r) {
             r.src_format.texel_format = VK3_TEXEL_FORMAT_VIRTUAL_DEPTH32;
             r.dst_format.texel_format = VK3_TEXEL_FORMAT_ARGB_8888;
         },
         nullptr},
        {"format without a size", [](vora_convert_request &r) { r.src_format.texel_format = r.dst_format.texel_format = VK3_TEXEL_FORMAT_YCCA; },
         nullptr},
        {"order the unpacker lacks",
         [](vora_convert_request &r) {
             // Luminance has no red and blue to exchange, so the unpacker has no layout for this
             // key. Called directly it aborts; through the converter the request is refused
             // quietly.
             r.src_format.texel_format = VK3_TEXEL_FORMAT_L_8;
             r.src_format.red_blue_swap = VORA_TRUE;
         },
         nullptr},
        {"alpha forced on 32 bits without alpha, opposite red/blue",
         [](vora_convert_request &r) {
             // Both sides become linear with an 8888 pixel format and the source is swapped, the
             // conditions of the dedicated red/blue swap. Forcing alpha has no bits to set in this
             // format, and the request must be refused rather than half done.
             for (vora_surface_specifier *f : {&r.src_format, &r.dst_format}) {
                 f->texel_format = VK3_TEXEL_FORMAT_RGB_11_11_10;
                 f->texel_layout = VK3_TEXTURE_ADDRESSING_MODE_LINEAR;
                 f->pixel_format = VORA_PIXEL_FORMAT_A8R8G8B8;
             }
             r.src_format.red_blue_swap = VORA_TRUE;
             r.src_format.alpha_to_one = VORA_TRUE;
         },
         nullptr},
        {"ETC with an offset",
         [](vora_convert_request &r) {
             // ETC stores blocks of 4 x 4 texels. The offset of 4 is a whole block and is refused
             // all the same.
             r.src_format.texel_format = r.dst_format.texel_format = VK3_TEXEL_FORMAT_ETC;
             r.rect = {0, 0, 4, 0, 4, 4};
         },
         nullptr},
    };
    for (const row &r : rows) {
        std::vector<u8> dst(1024, 0x77);
        vora_convert_request req = make_request(s, src.data(), 64, d, dst.data(), 0, whole(16, 16));
        r.change(req);
        // Starts as true so that the check below fails if the call does not run or does not report
        // the refusal.
        vora_bool done = VORA_TRUE;
        const std::string out = captured_output([&] { done = _vora_convert_texture(&req); });
        EXPECT_EQ(VORA_FALSE, done) << r.what;
        // The complete buffer is compared, so a request that is refused halfway through, after
        // some texels were written, fails too.
        EXPECT_EQ(std::vector<u8>(1024, 0x77), dst) << r.what;
        if (r.message) {
            EXPECT_NE(std::string::npos, out.find("ERROR: ")) << r.what;
            EXPECT_NE(std::string::npos, out.find(r.message)) << r.what << ": " << out;
        } else {
            // An empty string is demanded, not just the absence of an error, since callers may try
            // such requests without wanting output.
            EXPECT_EQ("", out) << r.what;
        }
    }
    // A null request is caught before anything is read from it and gives false with a message.
    const std::string out = captured_output([] { EXPECT_EQ(VORA_FALSE, _vora_convert_texture(nullptr)); });
    EXPECT_NE(std::string::npos, out.find("Null pointer convert_request"));

    /* An empty rectangle inside the destination is carried out and writes nothing. */
    std::vector<u8> dst(1024, 0x77);
    // The rectangle sits at (16, 16), just past the last texel, with no width or height. 16 + 0
    // does not exceed 16, so the area check passes and the converter reports success.
    vora_convert_request req = make_request(s, src.data(), 64, d, dst.data(), 0, {0, 0, 16, 16, 0, 0});
    EXPECT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    EXPECT_EQ(std::vector<u8>(1024, 0x77), dst);
}

TEST(TextureConvert, GeneralPathConversions)
{
    /* 4-bit luminance to 8-bit: 0xA becomes 0xAA; the source packs two texels per byte, low nibble first. */
    const u8 l4[2] = {0xA3, 0x0F};
    u8 l8[4] = {0, 0, 0, 0};
    vora_convert_request req =
        make_request(texture_spec(VK3_TEXEL_FORMAT_L_4, LINEAR, 3, 1), l4, 2,
                     texture_spec(VK3_TEXEL_FORMAT_L_8, LINEAR, 4, 1), l8, 4, whole(3, 1));
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    const u8 expected_l8[4] = {0x33, 0xAA, 0xFF, 0};
    EXPECT_EQ(0, memcmp(l8, expected_l8, 4));

    /* Back into 4 bits at an odd position: the neighbouring nibbles stay. */
    u8 l4_out[2] = {0x5A, 0xA5};
    req = make_request(texture_spec(VK3_TEXEL_FORMAT_L_8, LINEAR, 4, 1), expected_l8, 4,
                       texture_spec(VK3_TEXEL_FORMAT_L_4, LINEAR, 4, 1), l4_out, 2, {1, 0, 1, 0, 2, 1});
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    EXPECT_EQ(0xAA, l4_out[0]);
    EXPECT_EQ(0xAF, l4_out[1]);

    /* Shared request: sRGB colour to a linear luminance destination. */
    vora_surface_specifier srgb = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 2, 1);
    srgb.colorspace = VORA_SURFACE_COLORSPACE_sRGB;
    // White and pure blue. Both decode from sRGB to themselves, so the expected values follow from
    // the luminance weights alone: 255 for white and 19 for blue.
    const u32 colours[2] = {0xFFFFFFFF, 0xFF0000FF};
    u8 lum[2] = {0, 0};
    req = make_request(srgb, colours, 8, texture_spec(VK3_TEXEL_FORMAT_L_8, LINEAR, 2, 1), lum, 2, whole(2, 1),
                       nullptr, VORA_CONVERT_SOURCE_SHARED);
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    EXPECT_EQ(255, lum[0]);
    EXPECT_EQ(19, lum[1]);

    /* A non-premultiplied second copy next to a premultiplied destination. */
    const u32 half_red = 0x80FF0000; /* alpha 128 */
    u16 pre = 0, nonpre = 0;
    vora_surface_specifier d4444 = texture_spec(VK3_TEXEL_FORMAT_ARGB_4444, LINEAR, 1, 1);
    // The destination specifier does not ask for premultiplication; the pointer to a second copy
    // is what requests it. A shared request is used, so this goes beyond plain repacking.
    req = make_request(texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 1, 1), &half_red, 4, d4444, &pre, 2,
                       whole(1, 1), &nonpre, VORA_CONVERT_SOURCE_SHARED);
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    // Red 255 at alpha 128 becomes 128, which rounds to the nibble 8, as does alpha itself. The
    // second copy keeps red at full strength as F.
    EXPECT_EQ(0x8800u, pre);
    EXPECT_EQ(0x8F00u, nonpre);
}

TEST(TextureConvert, BlockedSourcesAndOffsets)
{
    // Not multiples of 16: the blocked image takes three tiles across and two down, with partial
    // tiles on both edges.
    const u32 w = 37, h = 21;
    const std::vector<u8> linear = random_bytes(w * h * 4, 13);
    std::vector<u8> blocked(blocked_bytes(w, h, 4), 0);
    const vora_surface_specifier lin = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, w, h);
    const vora_surface_specifier blk = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, BLOCKED, w, h);
    vora_convert_request req = make_request(lin, linear.data(), w * 4, blk, blocked.data(), 0, whole(w, h));
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));

    /* Blocked back to linear. */
    std::vector<u8> back(w * h * 4, 0);
    // The way back reads the tiles written above, so the round trip returns the original only if
    // both directions place texels alike. The linear copy is then used as the source of truth for
    // the checks below.
    req = make_request(blk, blocked.data(), 0, lin, back.data(), w * 4, whole(w, h));
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    EXPECT_EQ(linear, back);

    /* A rectangle between two blocked textures of different widths. */
    const u32 w2 = 50, h2 = 30;
    std::vector<u8> other(blocked_bytes(w2, h2, 4), 0);
    const vora_surface_specifier blk2 = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, BLOCKED, w2, h2);
    // The rectangle reaches the right edge of the destination (20 + 30 = 50) and the bottom of the
    // source (2 + 19 = 21), and its corners are not aligned to tiles on either side.
    req = make_request(blk, blocked.data(), 0, blk2, other.data(), 0, {3, 2, 20, 9, 30, 19});
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    for (u32 y = 0; y < h2; y++) {
        for (u32 x = 0; x < w2; x++) {
            // The tile number is the tile row times four tiles per row plus the tile column; a
            // tile holds 256 texels of four bytes.
            const size_t at = 4 * (((y / 16) * 4 + x / 16) * 256 + slot_by_bits(x % 16, y % 16));
            const bool inside = x >= 20 && y >= 9 && y < 28;
            // Maps a destination texel back to its source by removing the destination offset and
            // adding the source offset. Texels outside the rectangle must still be 0.
            const u32 expected = inside ? texel32_at(linear, 4 * ((y - 9 + 2) * w + x - 20 + 3)) : 0;
            ASSERT_EQ(expected, texel32_at(other, at)) << x << "," << y;
        }
    }

    /* A linear rectangle into a blocked texture at an offset. */
    std::vector<u8> sub(blocked_bytes(w2, h2, 4), 0);
    req = make_request(lin, linear.data(), w * 4, blk2, sub.data(), 0, {1, 1, 17, 5, 33, 20});
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    // The first texel lands at (17, 5), which is local (1, 5) in tile 1.
    EXPECT_EQ(texel32_at(linear, 4 * (1 * w + 1)), texel32_at(sub, 4 * (256 + slot_by_bits(1, 5))));
    // The last of the 33 x 20 texels comes from (33, 20) and lands at (49, 24), local (1, 8) in
    // tile 4 + 3 = 7.
    EXPECT_EQ(texel32_at(linear, 4 * (20 * w + 33)), texel32_at(sub, 4 * (7 * 256 + slot_by_bits(1, 8))));
}

TEST(TextureConvert, DepthIntoTextureRectangles)
{
    const u32 w = 20, h = 18;
    const std::vector<u8> depth = random_bytes(w * h * 2, 17);
    std::vector<u8> dst(blocked_bytes(w, h, 2), 0);
    // The formats differ in name but share the 16-bit size, so the depth values have to arrive bit
    // for bit. The source starts at (2, 3) and the destination at (5, 6).
    vora_convert_request req = make_request(texture_spec(VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16, LINEAR, w, h), depth.data(),
                                            w * 2, texture_spec(VK3_TEXEL_FORMAT_L_16, BLOCKED, w, h), dst.data(), 0,
                                            {2, 3, 5, 6, 10, 12});
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    for (u32 y = 0; y < 12; y++) {
        for (u32 x = 0; x < 10; x++) {
            const u32 dx = x + 5, dy = y + 6;
            // A width of 20 needs two tiles per row, hence the factor 2.
            const size_t at = 2 * (((dy / 16) * 2 + dx / 16) * 256 + slot_by_bits(dx % 16, dy % 16));
            EXPECT_EQ(0, memcmp(&depth[2 * ((y + 3) * w + x + 2)], &dst[at], 2)) << x << "," << y;
        }
    }
}

/* Each depth or stencil source reaches its own copier, over the whole texture
 * and over a rectangle; texels outside the rectangle stay as they were. */
TEST(TextureConvert, DepthRoutesWholeAndRectangles)
{
    // fn is a plain function pointer, which the lambdas in the table can convert to because they
    // capture nothing.
    struct route {
        const char *what;
        vk3_texel_format src, dst;
        u32 in_bytes, out_bytes;
        u32 (*fn)(u32);
    };
    const route routes[] = {
        {"32 to 16", VK3_TEXEL_FORMAT_VIRTUAL_DEPTH32, VK3_TEXEL_FORMAT_L_16, 4, 2, [](u32 t) { return t >> 16; }},
        {"16", VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16, VK3_TEXEL_FORMAT_L_16, 2, 2, [](u32 t) { return t; }},
        {"8_24", VK3_TEXEL_FORMAT_VIRTUAL_STENCIL_DEPTH_8_24, VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8, 4, 4,
         [](u32 t) { return t << 24 | t >> 8; }},
    };
    const u32 w = 20, h = 18;
    // The first rectangle covers the texture, the second is offset on both sides and crosses tile
    // borders: columns 5 to 14 stay in the first tile column, while rows 6 to 17 reach into the
    // second tile row.
    const vora_convert_rectangle rects[] = {whole(w, h), {2, 3, 5, 6, 10, 12}};
    for (const route &r : routes) {
        for (const vora_convert_rectangle &rect : rects) {
            SCOPED_TRACE(testing::Message() << r.what << " at " << rect.dx << "," << rect.dy);
            const std::vector<u8> src = random_bytes((size_t)w * h * r.in_bytes, 23);
            std::vector<u8> dst(blocked_bytes(w, h, r.out_bytes), 0x5A);
            // A copy of the filled destination taken before the request, used to show that texels
            // outside the rectangle are preserved.
            const std::vector<u8> before = dst;
            vora_convert_request req =
                make_request(texture_spec(r.src, LINEAR, w, h), src.data(), (s32)(w * r.in_bytes),
                             texture_spec(r.dst, BLOCKED, w, h), dst.data(), 0, rect);
            ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
            for (u32 dy = 0; dy < h; dy++) {
                for (u32 dx = 0; dx < w; dx++) {
                    const size_t at = r.out_bytes * (((dy / 16) * 2 + dx / 16) * 256 + slot_by_bits(dx % 16, dy % 16));
                    u32 want = 0, got = 0;
                    memcpy(&got, &dst[at], r.out_bytes);
                    // Tests the half-open destination range. For the whole-texture rectangle it
                    // holds at each position, so the branch that expects old contents is reached
                    // just for the smaller one.
                    if (dx >= rect.dx && dx < rect.dx + rect.width && dy >= rect.dy && dy < rect.dy + rect.height) {
                        u32 t = 0;
                        // Source rows are packed without padding, so the index is y * w + x after
                        // moving from destination to source coordinates.
                        memcpy(&t, &src[((size_t)(dy - rect.dy + rect.sy) * w + (dx - rect.dx + rect.sx)) * r.in_bytes],
                               r.in_bytes);
                        want = r.fn(t);
                    } else {
                        memcpy(&want, &before[at], r.out_bytes);
                    }
                    // got was filled from the low bytes of a zeroed word, so want is cut to the
                    // same width. The test for 4 bytes avoids an undefined shift by 32.
                    if (r.out_bytes < 4) want &= (1u << (8 * r.out_bytes)) - 1u;
                    ASSERT_EQ(want, got) << dx << "," << dy;
                }
            }
        }
    }
}

TEST(TextureConvert, EtcRoute)
{
    /* 8 x 8: blocks (0,0), (1,0), (0,1), (1,1) at bytes 0, 8, 24, 16. */
    u8 src[32];
    // A block is 8 bytes for 4 x 4 texels, and the pitch counts bytes per texel row: two blocks
    // are 16 bytes for four rows, so 4. Each block is filled with its own number to make its final
    // place visible.
    for (int b = 0; b < 4; b++) memset(src + b * 8, b + 1, 8); /* rows of two blocks, pitch 4 */
    // One 16 x 16 tile of ETC holds 16 blocks of 8 bytes, 128 bytes in total, even though the
    // image fills only four of them.
    u8 dst[128];
    memset(dst, 0, sizeof dst);
    const vora_surface_specifier s = texture_spec(VK3_TEXEL_FORMAT_ETC, LINEAR, 8, 8);
    const vora_surface_specifier d = texture_spec(VK3_TEXEL_FORMAT_ETC, BLOCKED, 8, 8);
    vora_convert_request req = make_request(s, src, 4, d, dst, 0, whole(8, 8));
    ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
    // Slot 2 receives the block at (1, 1) and slot 3 the one at (0, 1), so the second row of
    // blocks is stored in the opposite direction to the first.
    const u8 order[4] = {1, 2, 4, 3};
    for (int k = 0; k < 4; k++) EXPECT_EQ(order[k], dst[k * 8]) << k;

    /* Larger sizes agree with the reference interleave, partial blocks included. */
    for (u32 size : {4u, 13u, 16u, 22u, 40u, 70u}) {
        // Rounds up to whole blocks: a size of 13 needs four, the last one only partly covered by
        // the image.
        const u32 blocks = (size + 3) / 4;
        // 8 bytes per block spread over four texel rows give 2 bytes per block and row.
        const s32 pitch = (s32)(blocks * 2);
        const std::vector<u8> etc = random_bytes((size_t)pitch * 4 * blocks, size);
        // Tiles per side rounded up, squared, times the 128 bytes of an ETC tile; a size of 22
        // needs 2 * 2 * 128 = 512 bytes.
        const size_t out = (size_t)((size + 15) / 16) * ((size + 15) / 16) * 128;
        // Blocks of a partial tile that the image does not reach keep this fill in both buffers,
        // so the comparison also shows that they are not written.
        std::vector<u8> fast(out, 0x11), ref(out, 0x11);
        const vora_surface_specifier se = texture_spec(VK3_TEXEL_FORMAT_ETC, LINEAR, size, size);
        const vora_surface_specifier de = texture_spec(VK3_TEXEL_FORMAT_ETC, BLOCKED, size, size);
        req = make_request(se, etc.data(), pitch, de, fast.data(), 0, whole(size, size));
        ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
        _vk3_texture_interleave_16x16_blocked_etc(ref.data(), etc.data(), (s32)size, (s32)size, pitch,
                                                  VK3_TEXEL_FORMAT_ETC);
        EXPECT_EQ(ref, fast) << size;
    }
}

TEST(TextureConvert, RequestInitialisationAndFastPathPredicate)
{
    const vora_surface_specifier lin = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, LINEAR, 17, 3);
    const vora_surface_specifier blk = texture_spec(VK3_TEXEL_FORMAT_ARGB_8888, BLOCKED, 17, 3);
    u8 a[4] = {0}, b[4] = {0}, c[4] = {0};
    vora_convert_request req;
    // Six different numbers, so a mixed-up field would be noticed.
    const vora_convert_rectangle rect = {1, 2, 3, 4, 5, 6};
    // The three flags are passed as true, false, true, so that exchanging the source and
    // destination flags would be detected.
    _vora_convert_request_initialize(&req, a, 17, &blk, b, 17, &lin, c, 33, &rect, VORA_TRUE, VORA_FALSE, VORA_TRUE,
                                     VORA_CONVERT_SOURCE_OPENVG);
    EXPECT_EQ(a, req.dst_ptr);
    EXPECT_EQ(b, req.src_ptr);
    EXPECT_EQ(c, req.dst_nonpre_ptr);
    // Pitches of the blocked destination are rounded up to a multiple of 16, 17 to 32 and 33 to 48
    // for the second one. The source pitch below stays at 17.
    EXPECT_EQ(32, req.dst_pitch);
    EXPECT_EQ(48, req.dst_nonpre_pitch);
    EXPECT_EQ(17, req.src_pitch);
    EXPECT_EQ(0, memcmp(&rect, &req.rect, sizeof rect));
    EXPECT_EQ(VORA_TRUE, req.src_is_voramem);
    EXPECT_EQ(VORA_FALSE, req.dst_is_voramem);
    EXPECT_EQ(VORA_TRUE, req.alpha_clamp);
    EXPECT_EQ(VORA_CONVERT_SOURCE_OPENVG, req.source);
    EXPECT_EQ(vora_test::specifier_fields(blk), vora_test::specifier_fields(req.dst_format));

    // In the first two calls the third and fourth arguments differ from the first and second, and
    // the predicate refuses; in the third call the pairs match and it agrees.
    EXPECT_EQ(VORA_FALSE, _vora_convert_can_do_fastpath(&req, 0, 1, 1, 1, 0, 0));
    EXPECT_EQ(VORA_FALSE, _vora_convert_can_do_fastpath(&req, 1, 1, 0, 1, 0, 0));
    EXPECT_EQ(VORA_TRUE, _vora_convert_can_do_fastpath(&req, 0, 1, 0, 1, 0, 0));
    EXPECT_EQ(VORA_TRUE, _vora_convert_can_do_fastpath(&req, 0, 0, 0, 0, 1, 0)); /* both vector-unit formats */
    // Repeats the previous call with one change, the destination format, so the refusal below can
    // be traced to the formats no longer matching.
    req.dst_format.texel_format = VK3_TEXEL_FORMAT_L_16;
    EXPECT_EQ(VORA_FALSE, _vora_convert_can_do_fastpath(&req, 0, 0, 0, 0, 1, 0));
}

} // namespace
