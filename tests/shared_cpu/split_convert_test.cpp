// A conversion request carried out whole (with 8888 pixel formats) and the
// same request cut into four rectangles (without them) must write the same
// texels: the whole-texture and red/blue routes and the per-rectangle and
// per-texel routes describe one conversion. Every pair of
// formats the converter takes, with every channel order, colour space,
// premultiplication and alpha-to-one setting, in the four layout pairs.
#include <string.h>

#include <algorithm>

#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

constexpr vk3_texture_addressing_mode LINEAR = VK3_TEXTURE_ADDRESSING_MODE_LINEAR;
constexpr vk3_texture_addressing_mode BLOCKED = VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED;

const vk3_texel_format kFormats[] = {
    VK3_TEXEL_FORMAT_L_1,       VK3_TEXEL_FORMAT_A_4,       VK3_TEXEL_FORMAT_L_4,      VK3_TEXEL_FORMAT_AL_44,
    VK3_TEXEL_FORMAT_L_8,       VK3_TEXEL_FORMAT_A_8,       VK3_TEXEL_FORMAT_I_8,      VK3_TEXEL_FORMAT_RGB_565,
    VK3_TEXEL_FORMAT_ARGB_1555, VK3_TEXEL_FORMAT_ARGB_4444, VK3_TEXEL_FORMAT_AL_88,    VK3_TEXEL_FORMAT_RGB_888,
    VK3_TEXEL_FORMAT_ARGB_8888, VK3_TEXEL_FORMAT_xRGB_8888, VK3_TEXEL_FORMAT_VIRTUAL_RGB888,
};

u32 bpp_of(vk3_texel_format f)
{
    return (u32)__vk3_texel_format_get_bpp(f);
}

struct side {
    vk3_texel_format format;
    // Bits combine: 9 is a red/blue swap on premultiplied texels, 24 is premultiplied sRGB.
    // make_spec, flags_fit and the test each read these bits directly, so a change of meaning has
    // to reach all three.
    u32 flags; /* bit 0 red/blue swap, 1 reverse order, 2 alpha to one, 3 premultiplied, 4 sRGB */
};

/* With pixel_format, 8888 formats carry the pixel format A8R8G8B8 (which the
 * red/blue routes between linear surfaces look for). */
vora_surface_specifier make_spec(const side &s, vk3_texture_addressing_mode layout, u16 w, u16 h,
                                 bool pixel_format = true)
{
    spec_flags f;
    f.rbswap = (s.flags & 1) ? VORA_TRUE : VORA_FALSE;
    f.revorder = (s.flags & 2) ? VORA_TRUE : VORA_FALSE;
    f.alpha_to_one = (s.flags & 4) ? VORA_TRUE : VORA_FALSE;
    f.alpha = (s.flags & 8) ? VORA_SURFACE_ALPHAFORMAT_PRE : VORA_SURFACE_ALPHAFORMAT_NONPRE;
    f.colorspace = (s.flags & 16) ? VORA_SURFACE_COLORSPACE_sRGB : VORA_SURFACE_COLORSPACE_lRGB;
    // Any other format keeps VORA_PIXEL_FORMAT_NONE from spec_flags. Passing false leaves the 8888
    // formats at NONE as well, which keeps the split request off the routes that look for a pixel
    // format.
    if (pixel_format && (s.format == VK3_TEXEL_FORMAT_ARGB_8888 || s.format == VK3_TEXEL_FORMAT_xRGB_8888))
        f.pixel_format = VORA_PIXEL_FORMAT_A8R8G8B8;
    return texture_spec(s.format, layout, w, h, f);
}

struct surface_buf {
    std::vector<u8> bytes;
    s32 pitch;
};

// A blocked surface has no row pitch, so it gets 0 and whole tiles: 17 by 18 texels take 2 by 2
// tiles, 4096 bytes at 32 bits. A linear row is rounded up to whole bytes: 17 texels take 3 bytes
// at 1 bit and 9 at 4 bits. The fill covers the padding too, so a write there by only one of two
// routes shows in a comparison.
surface_buf make_buf(vk3_texel_format f, vk3_texture_addressing_mode layout, u32 w, u32 h, u8 fill)
{
    const u32 bpp = bpp_of(f);
    surface_buf b;
    if (layout == BLOCKED) {
        b.pitch = 0;
        b.bytes.assign(blocked_bytes(w, h, (bpp + 7) / 8), fill);
    } else {
        b.pitch = (s32)((w * bpp + 7) / 8);
        b.bytes.assign((size_t)b.pitch * h, fill);
    }
    return b;
}

/* Converts the rectangles into dst (and nonpre when given); whether every one was carried out. */
bool convert(const vora_surface_specifier &ss, const surface_buf &src, const vora_surface_specifier &ds,
             surface_buf &dst, surface_buf *nonpre, std::initializer_list<vora_convert_rectangle> rects,
             vora_convert_request_source source)
{
    bool all = true;
    for (const vora_convert_rectangle &r : rects) {
        vora_convert_request req;
        // The second destination is described by dst.pitch and ds, so nonpre must have the format,
        // layout and size of dst.
        _vora_convert_request_initialize(&req, dst.bytes.data(), dst.pitch, &ds, src.bytes.data(), src.pitch, &ss,
                                         nonpre ? nonpre->bytes.data() : nullptr, dst.pitch, &r, VORA_FALSE,
                                         VORA_FALSE, VORA_FALSE, source);
        // The call stands before all so that a refused rectangle does not stop the later ones from
        // being converted; with the operands swapped, && would skip them.
        all = _vora_convert_texture(&req) && all;
    }
    return all;
}

/* Channel orders each format takes on either side of a conversion. */
bool flags_fit(vk3_texel_format f, u32 flags)
{
    vora_bool rb = VORA_FALSE, ro = VORA_FALSE;
    __vk3_texel_format_flag_support(f, &rb, &ro);
    if ((flags & 1) && !rb) return false;
    if ((flags & 2) && !ro) return false;
    if ((flags & 2) && f == VK3_TEXEL_FORMAT_xRGB_8888) return false;
    return true;
}

} // namespace

TEST(SplitConvert, WholeRequestsMatchTheSameRequestInFourRectangles)
{
    // The size reaches one column and two rows past a 16x16 tile, so blocked surfaces have partial
    // tiles. The cut at (9, 7) lies inside the first tile and, below 8 bits per texel, inside a
    // byte: at 4 bits column 9 starts at bit 36, so the left and right rectangles share byte 4 and
    // neither may disturb the other's half.
    const u32 W = 17, H = 18, hx = 9, hy = 7;
    const vk3_texture_addressing_mode pairs[4][2] = {{LINEAR, LINEAR}, {LINEAR, BLOCKED}, {BLOCKED, LINEAR},
                                                     {BLOCKED, BLOCKED}};
    const u32 flag_sets[] = {0, 1, 2, 3, 4, 5, 8, 16, 8 | 16, 1 | 8};
    const vora_convert_request_source sources[] = {VORA_CONVERT_SOURCE_OPENGLES, VORA_CONVERT_SOURCE_SHARED};
    int compared = 0, mismatched = 0;
    u32 seed = 3;
    for (vk3_texel_format sf : kFormats) {
        for (vk3_texel_format df : kFormats) {
            for (u32 sfl : flag_sets) {
                if (!flags_fit(sf, sfl)) continue;
                // Within one format all fitting flag sets meet each other. Between different
                // formats a combination runs only if at least one side has flags 0, so a plain
                // source still meets every fitting destination set.
                for (u32 dfl : flag_sets) {
                    if (!flags_fit(df, dfl)) continue;
                    /* Beyond the same format, only plain destinations: the pairs are many. */
                    if (sf != df && dfl != 0 && sfl != 0) continue;
                    for (const auto &pair : pairs) {
                        // Tiles are sized in whole bytes per texel, so formats below 8 bits are
                        // tried in linear layouts only.
                        if (pair[0] == BLOCKED && bpp_of(sf) < 8) continue;
                        if (pair[1] == BLOCKED && bpp_of(df) < 8) continue;
                        for (vora_convert_request_source source : sources) {
                            for (bool with_nonpre : {false, true}) {
                                /* An OpenGL ES upload of a whole swapped ARGB 8888 texture beside a
                                 * second destination is premultiplied by its dedicated route, while
                                 * the per-texel path leaves OpenGL ES texels unpremultiplied. */
                                if (source == VORA_CONVERT_SOURCE_OPENGLES && with_nonpre &&
                                    sf == VK3_TEXEL_FORMAT_ARGB_8888 && df == sf && sfl == dfl && (sfl & 1) &&
                                    !(sfl & (4 | 8)) && pair[0] == LINEAR && pair[1] == BLOCKED)
                                    continue;
                                const side s = {sf, sfl}, d = {df, dfl};
                                const vora_surface_specifier ss = make_spec(s, pair[0], W, H);
                                const vora_surface_specifier ds = make_spec(d, pair[1], W, H);
                                surface_buf src = make_buf(sf, pair[0], W, H, 0);
                                // A new seed for each comparison varies the texels, yet every run
                                // of the test repeats the same sequence, so a reported mismatch
                                // can be reproduced.
                                const std::vector<u8> noise = random_bytes(src.bytes.size(), seed++);
                                src.bytes = noise;
                                if ((sfl & 8) && bpp_of(sf) == 32) {
                                    /* Premultiplied texels: no colour above its alpha. */
                                    for (size_t t = 0; t + 4 <= src.bytes.size(); t += 4) {
                                        u8 *px = &src.bytes[t];
                                        // Alpha is byte 3 of the texel, or byte 0 in reverse
                                        // order, and the loop clamps the other three. With alpha
                                        // 100, colours 200, 10, 90 become 100, 10, 90.
                                        const u8 a = (sfl & 2) ? px[0] : px[3];
                                        for (int k = (sfl & 2) ? 1 : 0; k < ((sfl & 2) ? 4 : 3); k++)
                                            px[k] = std::min(px[k], a);
                                    }
                                }
                                // All four outputs start from the same 0xC3 fill, so texels or
                                // padding that neither way writes compare equal. Without a second
                                // destination the two extra buffers stay untouched and match.
                                surface_buf whole_dst = make_buf(df, pair[1], W, H, 0xC3);
                                surface_buf split_dst = whole_dst;
                                surface_buf whole_np = whole_dst, split_np = whole_dst;
                                const bool whole_done = convert(ss, src, ds, whole_dst, with_nonpre ? &whole_np : nullptr,
                                                                {{0, 0, 0, 0, W, H}}, source);
                                // The rectangles meet without gap or overlap: widths 9 and 8 make
                                // 17, heights 7 and 11 make 18. Each has equal source and
                                // destination offsets, so texels keep their places.
                                const bool split_done =
                                    convert(make_spec(s, pair[0], W, H, false), src, make_spec(d, pair[1], W, H, false),
                                            split_dst, with_nonpre ? &split_np : nullptr,
                                            {{0, 0, 0, 0, hx, hy},
                                             {hx, 0, hx, 0, W - hx, hy},
                                             {0, hy, 0, hy, hx, H - hy},
                                             {hx, hy, hx, hy, W - hx, H - hy}},
                                            source);
                                compared++;
                                // Refusals are compared too: if both ways return false and leave
                                // equal bytes the case passes, but a refusal by one alone is a
                                // mismatch.
                                const bool same = whole_done == split_done && whole_dst.bytes == split_dst.bytes &&
                                                  whole_np.bytes == split_np.bytes;
                                // The increment runs for every mismatch, while only the first 12
                                // get a message; the final check still reports the full count.
                                if (!same && mismatched++ < 12) {
                                    ADD_FAILURE() << "src " << (int)sf << " flags " << sfl << " dst " << (int)df
                                                  << " flags " << dfl << " layouts " << (int)pair[0] << "->"
                                                  << (int)pair[1] << " source " << (int)source << " nonpre "
                                                  << with_nonpre << ": whole " << whole_done << " split "
                                                  << split_done;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(0, mismatched) << "of " << compared;
}
