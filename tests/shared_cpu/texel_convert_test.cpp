// Per-texel colour conversion: unpacking, packing, colour rules, sRGB tables.
#include <math.h>

#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

// Builds the specifier of a 1 x 1 linear texture. The per-texel functions tested here take a texel
// value and no coordinates, so the size has no bearing on their results; the format and the three
// order and alpha flags are what vary between cases.
vora_surface_specifier fmt(vk3_texel_format f, vora_bool swap = VORA_FALSE, vora_bool rev = VORA_FALSE,
                           vora_bool a2one = VORA_FALSE)
{
    spec_flags flags;
    flags.rbswap = swap;
    flags.revorder = rev;
    flags.alpha_to_one = a2one;
    return texture_spec(f, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, 1, 1, flags);
}

// A channel set in the order red, green, blue, alpha. A channel holds an 8-bit value in a u32
// because the conversion functions read and write arrays of four u32. The array leaves no padding
// in the struct, so comparing with memcmp compares just the channels.
struct rgba {
    u32 c[4];
    bool operator==(const rgba &o) const { return memcmp(c, o.c, sizeof c) == 0; }
};

// GoogleTest prints the operands of a failed comparison through this operator; without it a
// mismatch would show up as raw bytes.
std::ostream &operator<<(std::ostream &os, const rgba &v)
{
    return os << "(" << v.c[0] << ", " << v.c[1] << ", " << v.c[2] << ", " << v.c[3] << ")";
}

// The result starts uninitialised, so this relies on the converter writing all four channels for
// any specifier it accepts. A specifier it refuses must go through the death test instead.
rgba unpack(const vora_surface_specifier &s, u32 texel)
{
    rgba out;
    _vora_convert_texel_to_color_channels(&s, texel, out.c);
    return out;
}

// Inverse direction of unpack, taking the channel set by value so that callers can pass a braced
// list.
u32 pack(const vora_surface_specifier &s, rgba v)
{
    return _vora_convert_color_channels_to_texel(&s, v.c);
}

TEST(TexelConvert, HeaderHelpers)
{
    // Alpha 0 has to be handled before the division by alpha and gives 0. For alpha 128 the result
    // is 100 * 255 / 128 = 199.2, stored as 199.
    EXPECT_EQ(0u, _vora_convert_from_premult(10, 0));
    EXPECT_EQ(199u, _vora_convert_from_premult(100, 128));
    // 255 * 128 / 255 is exactly 128, and full alpha must return the colour unchanged; a plain
    // shift by 8 in place of the division by 255 would give 127 and 254.
    EXPECT_EQ(128u, _vora_convert_to_premult(255, 128));
    EXPECT_EQ(255u, _vora_convert_to_premult(255, 255));
    EXPECT_EQ(0xFFu, _vora_convert_replicate_4_bits(0xF));
    EXPECT_EQ(0xFFu, _vora_convert_replicate_5_bits(0x1F));
    // Replication copies the top bits into the freed low bits, so that the largest field value
    // reaches 255. Here 0x10 << 3 is 0x80 and 0x10 >> 2 adds 0x04; for the 6-bit 0x20 below, 0x80
    // is joined by 0x20 >> 4 = 0x02.
    EXPECT_EQ(0x84u, _vora_convert_replicate_5_bits(0x10));
    EXPECT_EQ(0x82u, _vora_convert_replicate_6_bits(0x20));
    // Red 255 keeps 31 in the top five bits (0xF800), and green 128 >> 2 = 32 lands at bit 5 as
    // 0x0400.
    EXPECT_EQ(0xFC00u, _vora_convert_pack_565(255, 128, 0));
    EXPECT_EQ(0x12345678u, _vora_convert_pack_8888(0x12, 0x34, 0x56, 0x78));
    // Blue fills bits 1 to 5 (0x3E) and alpha is bit 0. Alpha 127 is enough to set that bit.
    EXPECT_EQ(0x3Eu | 1u, _vora_convert_pack_5551(0, 0, 255, 127));
    // 1.9999999f rounds to the largest float below 2, whose mantissa bits are all ones. A
    // conversion that went through an integer or rounded the value could not return this pattern.
    EXPECT_EQ(0x3FFFFFFFu, _vora_convert_fp32_to_binary(1.9999999f));
    EXPECT_EQ(0x3F800000u, _vora_convert_fp32_to_binary(1.0f));
}

TEST(TexelConvert, HeaderPackersAndChannelPackingStayApart)
{
    /* The header 4444 packer truncates; the channel packing rounds. */
    const vora_surface_specifier argb4444 = fmt(VK3_TEXEL_FORMAT_ARGB_4444);
    // Alpha is the first argument of the header packer but the last channel of the set, hence the
    // 9 at opposite ends of the two calls.
    EXPECT_EQ(0u, _vora_convert_pack_4444(9, 0, 0, 0) >> 12);
    // Rounding sends 9 * 15 / 255 = 0.53 to 1, while the truncating packer above drops the low
    // nibble and gets 0.
    EXPECT_EQ(1u, pack(argb4444, {{0, 0, 0, 9}}) >> 12);
    EXPECT_EQ(15u, _vora_convert_pack_4444(240, 0, 0, 0) >> 12);
    // Near the top the difference runs the other way: 240 * 15 / 255 = 14.1 rounds to 14, but 240
    // >> 4 is 15. Swapping one packer for the other would therefore change texels in both
    // directions.
    EXPECT_EQ(14u, pack(argb4444, {{0, 0, 0, 240}}) >> 12);
    EXPECT_EQ(0x00F0u, _vora_convert_pack_4444(0, 0, 0xFF, 0)); /* the third argument keeps its high nibble */
    EXPECT_EQ(8u, (pack(argb4444, {{128, 0, 0, 0}}) >> 8) & 0xF);

    /* The header 1555 packer sets alpha above 126; the channel packing maps below 128 to 0. */
    const vora_surface_specifier argb1555 = fmt(VK3_TEXEL_FORMAT_ARGB_1555);
    EXPECT_EQ(0x8000u, _vora_convert_pack_1555(127, 0, 0, 0));
    EXPECT_EQ(0u, pack(argb1555, {{0, 0, 0, 127}}));
    EXPECT_EQ(0x8000u, pack(argb1555, {{0, 0, 0, 128}}));
}

TEST(TexelConvert, UnpackExamples)
{
    struct row {
        const char *what;
        vora_surface_specifier s;
        u32 texel;
        rgba expected;
    };
    // The reversed rows put alpha in the lowest field and blue in the highest. So 0x1234 as
    // reversed 4444 reads blue 1, green 2, red 3, alpha 4, and a nibble v widens to v * 17, giving
    // 0x11, 0x22, 0x33 and 0x44. Formats without alpha unpack as opaque, alpha-only formats give
    // black, and intensity formats give white with the intensity as alpha.
    const row rows[] = {
        {"565 red", fmt(VK3_TEXEL_FORMAT_RGB_565), 0xF800, {{255, 0, 0, 255}}},
        {"565 green", fmt(VK3_TEXEL_FORMAT_RGB_565), 0x07E0, {{0, 255, 0, 255}}},
        {"565 swapped", fmt(VK3_TEXEL_FORMAT_RGB_565, 1), 0xF800, {{0, 0, 255, 255}}},
        {"4444 nibble 8", fmt(VK3_TEXEL_FORMAT_ARGB_4444), 0x0800, {{136, 0, 0, 0}}},
        {"4444 reversed", fmt(VK3_TEXEL_FORMAT_ARGB_4444, 0, 1), 0x1234, {{0x33, 0x22, 0x11, 0x44}}},
        {"4444 swapped reversed", fmt(VK3_TEXEL_FORMAT_ARGB_4444, 1, 1), 0x1234, {{0x11, 0x22, 0x33, 0x44}}},
        {"1555 reversed", fmt(VK3_TEXEL_FORMAT_ARGB_1555, 0, 1), 0xF801, {{0, 0, 255, 255}}},
        {"1555 alpha to one", fmt(VK3_TEXEL_FORMAT_ARGB_1555, 0, 0, 1), 0x7C00, {{255, 0, 0, 255}}},
        {"AL_88 reversed", fmt(VK3_TEXEL_FORMAT_AL_88, 0, 1), 0x40C0, {{0x40, 0x40, 0x40, 0xC0}}},
        {"AL_44", fmt(VK3_TEXEL_FORMAT_AL_44), 0x3C, {{0xCC, 0xCC, 0xCC, 0x33}}},
        {"AL_11 reversed", fmt(VK3_TEXEL_FORMAT_AL_11, 0, 1), 0x2, {{255, 255, 255, 0}}},
        {"I_8", fmt(VK3_TEXEL_FORMAT_I_8), 0x33, {{255, 255, 255, 0x33}}},
        {"I_8 alpha to one keeps intensity", fmt(VK3_TEXEL_FORMAT_I_8, 0, 0, 1), 0x33, {{255, 255, 255, 0x33}}},
        {"A_8", fmt(VK3_TEXEL_FORMAT_A_8), 0x33, {{0, 0, 0, 0x33}}},
        {"L_4", fmt(VK3_TEXEL_FORMAT_L_4), 0xA, {{0xAA, 0xAA, 0xAA, 255}}},
        {"A_1", fmt(VK3_TEXEL_FORMAT_A_1), 1, {{0, 0, 0, 255}}},
        {"RGB_888", fmt(VK3_TEXEL_FORMAT_RGB_888), 0x77123456, {{0x12, 0x34, 0x56, 255}}},
        {"xRGB keeps its top byte as alpha", fmt(VK3_TEXEL_FORMAT_xRGB_8888), 0x77123456, {{0x12, 0x34, 0x56, 0x77}}},
        {"8888 reversed", fmt(VK3_TEXEL_FORMAT_ARGB_8888, 0, 1), 0x11223344, {{0x33, 0x22, 0x11, 0x44}}},
        {"8888 reversed alpha to one", fmt(VK3_TEXEL_FORMAT_ARGB_8888, 1, 1, 1), 0x11223344, {{0x11, 0x22, 0x33, 255}}},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's text
    // names the case that failed.
    for (const row &r : rows) EXPECT_EQ(r.expected, unpack(r.s, r.texel)) << r.what;
}

TEST(TexelConvert, PackExamples)
{
    struct row {
        const char *what;
        vora_surface_specifier s;
        rgba in;
        u32 expected;
    };
    // Luminance is taken from red and intensity from alpha; the other channels are ignored. In the
    // swapped 565 row red 255 moves to the low five bits (0x1F) and green 128 stays at 0x0400,
    // giving 0x041F. With alpha_to_one the alpha field becomes all ones whatever the input alpha,
    // except in RGB_888, which has no such field and stores the given 4 in its top byte.
    const row rows[] = {
        {"565", fmt(VK3_TEXEL_FORMAT_RGB_565), {{255, 128, 0, 9}}, 0xFC00},
        {"565 swapped", fmt(VK3_TEXEL_FORMAT_RGB_565, 1), {{255, 128, 0, 9}}, 0x041F},
        {"1555 swapped reversed", fmt(VK3_TEXEL_FORMAT_ARGB_1555, 1, 1), {{255, 0, 0, 200}}, 0xF801},
        {"AL_88 alpha to one", fmt(VK3_TEXEL_FORMAT_AL_88, 0, 0, 1), {{0x40, 0, 0, 0x10}}, 0xFF40},
        {"AL_44 reversed alpha to one", fmt(VK3_TEXEL_FORMAT_AL_44, 0, 1, 1), {{0x40, 0, 0, 0x10}}, 0x4F},
        {"AL_11", fmt(VK3_TEXEL_FORMAT_AL_11), {{200, 0, 0, 100}}, 0x1},
        {"L_1 from red", fmt(VK3_TEXEL_FORMAT_L_1), {{128, 0, 0, 0}}, 1},
        {"I_4 from alpha", fmt(VK3_TEXEL_FORMAT_I_4), {{0, 0, 0, 0xFF}}, 0xF},
        {"RGB_888 keeps alpha with the flag", fmt(VK3_TEXEL_FORMAT_RGB_888, 0, 0, 1), {{1, 2, 3, 4}}, 0x04010203},
        {"xRGB alpha to one", fmt(VK3_TEXEL_FORMAT_xRGB_8888, 1, 0, 1), {{1, 2, 3, 4}}, 0xFF030201},
        {"8888 reversed", fmt(VK3_TEXEL_FORMAT_ARGB_8888, 0, 1), {{1, 2, 3, 4}}, 0x03020104},
        {"8888 reversed alpha to one", fmt(VK3_TEXEL_FORMAT_ARGB_8888, 0, 1, 1), {{1, 2, 3, 4}}, 0x030201FF},
    };
    for (const row &r : rows) EXPECT_EQ(r.expected, pack(r.s, r.in)) << r.what;
}

/* Every accepted key packs back what it unpacked (with the alpha forced
 * where the flag says so): the two functions agree on every layout. */
TEST(TexelConvert, UnpackPackRoundTripForEveryOrder)
{
    // One layout key with the mask of texel bits that may legitimately change on the way through
    // unpack and pack.
    struct row {
        vk3_texel_format f;
        vora_bool swap, rev, a2one;
        u32 alpha_field; /* bits of the alpha field, forced to ones with the flag */
    };
    std::vector<row> rows;
    for (vora_bool a2one : {VORA_FALSE, VORA_TRUE}) {
        // Luminance has no alpha field, and intensity is not forced by the flag, so the mask is 0
        // for both values of a2one.
        for (vk3_texel_format f : {VK3_TEXEL_FORMAT_L_1, VK3_TEXEL_FORMAT_I_1, VK3_TEXEL_FORMAT_L_4, VK3_TEXEL_FORMAT_I_4,
                                   VK3_TEXEL_FORMAT_L_8, VK3_TEXEL_FORMAT_I_8})
            rows.push_back({f, 0, 0, a2one, 0});
        for (vora_bool rev : {VORA_FALSE, VORA_TRUE}) {
            // Reversing the order moves the alpha field from the top of the texel to the bottom,
            // and the mask has to follow it; the same holds for the wider formats below.
            rows.push_back({VK3_TEXEL_FORMAT_AL_11, 0, rev, a2one, rev ? 0x1u : 0x2u});
            rows.push_back({VK3_TEXEL_FORMAT_AL_44, 0, rev, a2one, rev ? 0xFu : 0xF0u});
            rows.push_back({VK3_TEXEL_FORMAT_AL_88, 0, rev, a2one, rev ? 0xFFu : 0xFF00u});
            for (vora_bool swap : {VORA_FALSE, VORA_TRUE}) {
                rows.push_back({VK3_TEXEL_FORMAT_ARGB_8888, swap, rev, a2one, rev ? 0xFFu : 0xFF000000u});
                // Packing refuses alpha_to_one for 1555 and 4444, so these two take part only
                // without the flag.
                if (!a2one) {
                    rows.push_back({VK3_TEXEL_FORMAT_ARGB_1555, swap, rev, 0, 0});
                    rows.push_back({VK3_TEXEL_FORMAT_ARGB_4444, swap, rev, 0, 0});
                }
            }
        }
        // None of these four formats has a reversed order. The RGB 888 rows keep a mask of 0
        // because their top byte is dealt with separately in the loop below.
        for (vora_bool swap : {VORA_FALSE, VORA_TRUE}) {
            rows.push_back({VK3_TEXEL_FORMAT_RGB_565, swap, 0, a2one, 0});
            rows.push_back({VK3_TEXEL_FORMAT_RGB_888, swap, 0, a2one, 0});
            rows.push_back({VK3_TEXEL_FORMAT_VIRTUAL_RGB888, swap, 0, a2one, 0});
            rows.push_back({VK3_TEXEL_FORMAT_xRGB_8888, swap, 0, a2one, 0xFF000000u});
        }
    }
    // Forcing alpha to one on a format that holds nothing but alpha is refused, so these rows
    // carry no flags.
    for (vk3_texel_format f : {VK3_TEXEL_FORMAT_A_1, VK3_TEXEL_FORMAT_A_4, VK3_TEXEL_FORMAT_A_8})
        rows.push_back({f, 0, 0, 0, 0});

    // A fixed seed with mt19937, whose output the standard defines, repeats the same texels in
    // each run, so a reported failure can be reproduced.
    std::mt19937 gen(7);
    for (const row &r : rows) {
        const vora_surface_specifier s = fmt(r.f, r.swap, r.rev, r.a2one);
        const u32 bpp = (u32)__vk3_texel_format_get_bpp(r.f);
        // RGB 888 texels are handled as 32-bit words with colour in the low 24 bits, so the random
        // input is cut to 24 bits for them whatever their bits per texel.
        const u32 width = (r.f == VK3_TEXEL_FORMAT_RGB_888 || r.f == VK3_TEXEL_FORMAT_VIRTUAL_RGB888) ? 24 : bpp;
        // Shifting a 32-bit value by 32 is undefined, hence the separate branch for full-width
        // texels.
        const u32 mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
        for (u32 n = 0; n < 4096; n++) {
            // Widths up to 12 bits fit in the 4096 rounds, so n itself runs through the values;
            // wider formats get 4096 random texels.
            const u32 texel = (width <= 12 ? n : (u32)gen()) & mask;
            u32 expected = texel;
            if (r.a2one) expected |= r.alpha_field;
            // Unpacking RGB 888 yields alpha 255, which packing then stores in byte 3, so the word
            // comes back with its top byte set even though it went in as 0.
            if (r.f == VK3_TEXEL_FORMAT_RGB_888 || r.f == VK3_TEXEL_FORMAT_VIRTUAL_RGB888) expected |= 0xFF000000u;
            ASSERT_EQ(expected, pack(s, unpack(s, texel)))
                << "format " << r.f << " swap " << r.swap << " rev " << r.rev << " a2one " << r.a2one << " texel "
                << std::hex << texel;
            // Once n reaches the mask the whole range has been seen; further rounds would repeat
            // it, for an 8-bit format 15 more times.
            if (width <= 12 && n == mask) break;
        }
    }
}

// Refusals abort with a message, and the expected texts include the offending key in hex. A change
// to how format and flags combine into that key shows up here.
TEST(TexelConvertDeathTest, RefusedKeysAndValues)
{
    const vora_surface_specifier l8_swapped = fmt(VK3_TEXEL_FORMAT_L_8, VORA_TRUE);
    const vora_surface_specifier a8_one = fmt(VK3_TEXEL_FORMAT_A_8, 0, 0, 1);
    const vora_surface_specifier argb4444_one = fmt(VK3_TEXEL_FORMAT_ARGB_4444, 0, 0, 1);
    const vora_surface_specifier l4 = fmt(VK3_TEXEL_FORMAT_L_4);
    // Zero is valid for any channel, so the packing refusal below can come only from the
    // specifier.
    u32 color[4] = {0, 0, 0, 0};
    EXPECT_CHECK_FAILS(_vora_convert_texel_to_color_channels(&l8_swapped, 0, color), "Invalid unpack format 0x209");
    EXPECT_CHECK_FAILS(_vora_convert_texel_to_color_channels(&a8_one, 0, color), "Invalid unpack format 0x80A");
    // The same key is accepted for unpacking; it is packing that has no 4444 layout with alpha
    // forced.
    EXPECT_CHECK_FAILS(_vora_convert_color_channels_to_texel(&argb4444_one, color),
                       "Invalid format for packing color channels to texel: 0x810");
    // 0x10 is the smallest value that does not fit in four bits. The unpacker checks the range
    // rather than masking the extra bits away.
    EXPECT_CHECK_FAILS(_vora_convert_texel_to_color_channels(&l4, 0x10, color),
                       "This is not a 4-bit luminance value: 10");
    EXPECT_CHECK_FAILS(_vora_convert_pack_565(256, 0, 0), "_vora_convert_pack_565 components out of range");
    EXPECT_CHECK_FAILS(_vora_convert_texel_to_color_channels(&l4, 0, nullptr), "Null pointer color");
}

TEST(TexelConvert, ColourRules)
{
    vora_surface_specifier src = fmt(VK3_TEXEL_FORMAT_ARGB_8888);
    vora_surface_specifier dst = fmt(VK3_TEXEL_FORMAT_L_8);
    src.colorspace = VORA_SURFACE_COLORSPACE_sRGB;
    src.premultiplied_alpha = VORA_TRUE;
    dst.premultiplied_alpha = VORA_TRUE;
    // The word describes both sides: 1 source linear, 2 source premultiplied, 4 destination
    // linear, 8 destination premultiplied, 16 source luminance, 32 destination luminance.
    // Exchanging the arguments must therefore move the luminance and linear bits to the other
    // side, as the next line checks.
    EXPECT_EQ(0x2Eu, _vora_convert_setup_conversion_rules(&src, &dst)); /* 2 | 4 | 8 | 32 */
    EXPECT_EQ(0x1Bu, _vora_convert_setup_conversion_rules(&dst, &src)); /* 1 | 2 | 8 | 16 */

    struct row {
        const char *what;
        vk3_texel_format dest;
        u32 rules;
        rgba in, out;
    };
    // In the first row blue 200 exceeds alpha 128, is clamped to 128 and becomes 255; without the
    // clamp it would leave the 8-bit range. Luminance weighs the channels 54, 182 and 19 out of
    // 255, so pure blue gives 19. A luminance result also sets alpha to 255, whatever came in.
    const row rows[] = {
        {"un-premultiply clamps to alpha", VK3_TEXEL_FORMAT_ARGB_8888, 0x2 | 0x1 | 0x4, {{100, 50, 200, 128}},
         {{199, 100, 255, 128}}},
        {"sRGB white to linear luminance", VK3_TEXEL_FORMAT_L_8, 0x4 | 0x20, {{255, 255, 255, 255}},
         {{255, 255, 255, 255}}},
        {"linear blue to linear luminance", VK3_TEXEL_FORMAT_L_8, 0x1 | 0x4 | 0x20, {{0, 0, 255, 7}}, {{19, 19, 19, 255}}},
        {"linear grey to sRGB luminance", VK3_TEXEL_FORMAT_L_8, 0x1 | 0x20, {{64, 64, 64, 7}}, {{137, 137, 137, 255}}},
        {"L_1 destination stays linear", VK3_TEXEL_FORMAT_L_1, 0x1 | 0x20, {{64, 64, 64, 7}}, {{64, 64, 64, 255}}},
        {"luminance to luminance keeps colour", VK3_TEXEL_FORMAT_L_8, 0x1 | 0x4 | 0x10 | 0x20, {{1, 2, 3, 4}},
         {{1, 2, 3, 4}}},
        {"linear to sRGB", VK3_TEXEL_FORMAT_ARGB_8888, 0x1, {{1, 64, 128, 9}}, {{13, 137, 188, 9}}},
        {"sRGB to linear", VK3_TEXEL_FORMAT_ARGB_8888, 0x4, {{10, 64, 214, 9}}, {{1, 13, 172, 9}}},
        {"1555 destination quantises alpha", VK3_TEXEL_FORMAT_ARGB_1555, 0x5, {{1, 2, 3, 127}}, {{1, 2, 3, 0}}},
        {"premultiply", VK3_TEXEL_FORMAT_ARGB_8888, 0x5 | 0x8, {{255, 128, 0, 128}}, {{128, 64, 0, 128}}},
    };
    for (const row &r : rows) {
        const vora_surface_specifier d = fmt(r.dest);
        // The rules rewrite the channel array in place, so each row works on a copy and keeps its
        // input unchanged.
        rgba v = r.in;
        _vora_convert_texel_internal(&d, r.rules, v.c);
        EXPECT_EQ(r.out, v) << r.what;
    }
}

TEST(TexelConvert, OpenGlesRequestsOnlyRequantise)
{
    vora_surface_specifier src = fmt(VK3_TEXEL_FORMAT_ARGB_8888);
    vora_surface_specifier dst = fmt(VK3_TEXEL_FORMAT_RGB_565);
    src.colorspace = VORA_SURFACE_COLORSPACE_sRGB;
    src.premultiplied_alpha = VORA_TRUE;
    const u32 rules = _vora_convert_setup_conversion_rules(&src, &dst);
    // Alpha 7 is far below the colours, so applying the premultiplied-source rule would clamp and
    // scale them visibly; that makes the two request sources easy to tell apart.
    const u32 texel = 0x07C86432; /* (200, 100, 50, 7) */
    const u32 expected = (200u >> 3) << 11 | (100u >> 2) << 5 | 50u >> 3;
    EXPECT_EQ(expected, _vora_convert_texel(&src, &dst, texel, rules, VORA_CONVERT_SOURCE_OPENGLES));
    // Here the rules do run: colours are clamped to alpha 7 and divided by it, which turns all
    // three into 255, so the result must differ from the plain repacking.
    EXPECT_NE(expected, _vora_convert_texel(&src, &dst, texel, rules, VORA_CONVERT_SOURCE_SHARED));
}

TEST(TexelConvert, SrgbTablesFollowTheTransferFunctions)
{
    // Inputs where the table holds one less than the rounded curve. They are part of the expected
    // contents: regenerating the tables from the formula alone would change these entries.
    const int to_srgb_low[] = {4, 8, 11, 15, 27, 35, 45, 51, 75, 83, 123, 126, 129, 140, 160, 167, 217};
    // The same for the opposite direction, where the table holds one more than the rounded curve.
    const int to_linear_high[] = {31, 36, 65, 74, 80, 89, 97, 100, 107, 214};
    for (int i = 0; i < 256; i++) {
        const double c = i / 255.0;
        // The smallest step, 1 / 255 = 0.0039, already lies above 0.0031308, so the straight part
        // of the encoding curve serves only i = 0. Decoding uses its straight part up to i = 10,
        // where 10 / 12.92 rounds to 1.
        const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1 / 2.4) - 0.055;
        const double d = c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
        int enc = (int)floor(255 * e + 0.5);
        int dec = (int)floor(255 * d + 0.5);
        // The comparison yields 1 only for a listed index, so each listed entry is shifted by one
        // and the others stay as computed.
        for (int k : to_srgb_low) enc -= (k == i);
        for (int k : to_linear_high) dec += (k == i);
        EXPECT_EQ(enc, vora_convert_linear_to_nonlinear_lut[i]) << i;
        EXPECT_EQ(dec, vora_convert_nonlinear_to_linear_lut[i]) << i;
    }
}

} // namespace
