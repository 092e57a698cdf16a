// Pixel formats, surface specifiers, texel formats and texture descriptors.
#include <string.h>

#include "shared/vk3_texture_descriptor.h"
#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

// Derives the texel addressing mode from the pixel layout so that the two agree. Layouts other
// than INTERLEAVED_BLOCKS get LINEAR, and a pitch left at 0 makes the size functions work out
// their own.
vora_surface_specifier pixel_spec(vora_pixel_format pf, vk3_texel_format tf, vora_pixel_layout layout, u16 w, u16 h,
                                  u16 pitch = 0)
{
    vora_surface_specifier s;
    const vk3_texture_addressing_mode tl = layout == VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS
                                               ? VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED
                                               : VK3_TEXTURE_ADDRESSING_MODE_LINEAR;
    _vora_surface_specifier_ex(&s, w, h, pitch, pf, tf, layout, tl, VORA_FALSE, VORA_FALSE,
                               VORA_SURFACE_COLORSPACE_sRGB, VORA_SURFACE_ALPHAFORMAT_PRE, VORA_FALSE);
    return s;
}

// Checks four lookups against one row per format. A format can be valid here and still have no
// texel counterpart: B8 and Z16 map to NO_TEXTURE.
TEST(PixelFormat, TableLookupsAndNames)
{
    struct row {
        vora_pixel_format f;
        s32 bpp;
        // In the order of the getter's outputs: red, green, blue, alpha, depth, stencil. S8Z24
        // therefore has 24 in the fifth place and 8 in the sixth.
        u32 bpc[6];
        vk3_texel_format texel;
        const char *name;
    };
    const row rows[] = {
        {VORA_PIXEL_FORMAT_NONE, 0, {0, 0, 0, 0, 0, 0}, VK3_TEXEL_FORMAT_NO_TEXTURE, "NONE"},
        {VORA_PIXEL_FORMAT_R5G6B5, 16, {5, 6, 5, 0, 0, 0}, VK3_TEXEL_FORMAT_RGB_565, "R5G6B5"},
        {VORA_PIXEL_FORMAT_A1R5G5B5, 16, {5, 5, 5, 1, 0, 0}, VK3_TEXEL_FORMAT_ARGB_1555, "A1R5G5B5"},
        {VORA_PIXEL_FORMAT_A4R4G4B4, 16, {4, 4, 4, 4, 0, 0}, VK3_TEXEL_FORMAT_ARGB_4444, "A4R4G4B4"},
        {VORA_PIXEL_FORMAT_A8R8G8B8, 32, {8, 8, 8, 8, 0, 0}, VK3_TEXEL_FORMAT_ARGB_8888, "A8R8G8B8"},
        {VORA_PIXEL_FORMAT_B8, 8, {0, 0, 8, 0, 0, 0}, VK3_TEXEL_FORMAT_NO_TEXTURE, "B8"},
        {VORA_PIXEL_FORMAT_G8B8, 16, {0, 8, 8, 0, 0, 0}, VK3_TEXEL_FORMAT_NO_TEXTURE, "G8B8"},
        {VORA_PIXEL_FORMAT_ARGB_FP16, 64, {16, 16, 16, 16, 0, 0}, VK3_TEXEL_FORMAT_ARGB_FP16, "ARGB_FP16"},
        {VORA_PIXEL_FORMAT_B_FP16, 16, {0, 0, 16, 0, 0, 0}, VK3_TEXEL_FORMAT_NO_TEXTURE, "B_FP16"},
        {VORA_PIXEL_FORMAT_GB_FP16, 32, {0, 16, 16, 0, 0, 0}, VK3_TEXEL_FORMAT_NO_TEXTURE, "GB_FP16"},
        {VORA_PIXEL_FORMAT_S8, 8, {0, 0, 0, 0, 0, 8}, VK3_TEXEL_FORMAT_NO_TEXTURE, "S8"},
        {VORA_PIXEL_FORMAT_Z16, 16, {0, 0, 0, 0, 16, 0}, VK3_TEXEL_FORMAT_NO_TEXTURE, "Z16"},
        {VORA_PIXEL_FORMAT_S8Z24, 32, {0, 0, 0, 0, 24, 8}, VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8, "S8Z24"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.bpp, __vora_pixel_format_get_bpp(r.f));
        // Left unset on purpose of the comparison below: the getter has to write all six values,
        // zeros included.
        u32 c[6];
        _vora_pixel_format_get_bpc(r.f, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
        EXPECT_EQ(0, memcmp(c, r.bpc, sizeof c));
        EXPECT_EQ(r.texel, _vora_pixel_to_texel_format(r.f));
        EXPECT_STREQ(r.name, _vora_pixel_format_string(r.f));
    }
    // For values outside the table these two lookups return a fallback, whereas the bits-per-pixel
    // lookup ends the process, as the death test shows for 10.
    for (int unknown : {9, 12, 16, -2}) {
        EXPECT_STREQ(" -- unknown -- ", _vora_pixel_format_string((vora_pixel_format)unknown));
        EXPECT_EQ(VK3_TEXEL_FORMAT_NO_TEXTURE, _vora_pixel_to_texel_format((vora_pixel_format)unknown));
    }
}

// A caller may ask for some channels only by passing null for the others. The start value 99
// matches neither expected width, so an output left unwritten fails.
TEST(PixelFormat, BpcSkipsNullPointers)
{
    u32 d = 99, s = 99;
    _vora_pixel_format_get_bpc(VORA_PIXEL_FORMAT_S8Z24, nullptr, nullptr, nullptr, nullptr, &d, &s);
    EXPECT_EQ(24u, d);
    EXPECT_EQ(8u, s);
}

// Several texel formats share one pixel format, so a round trip can change the format: xRGB_8888
// becomes A8R8G8B8, which maps back to ARGB_8888. L_8 becomes B8, which has no texel format at
// all. Formats without a counterpart, and the out-of-range 100, give NONE.
TEST(PixelFormat, TexelToPixelIsNotTheInverse)
{
    const std::pair<vk3_texel_format, vora_pixel_format> rows[] = {
        {VK3_TEXEL_FORMAT_L_8, VORA_PIXEL_FORMAT_B8},
        {VK3_TEXEL_FORMAT_A_8, VORA_PIXEL_FORMAT_B8},
        {VK3_TEXEL_FORMAT_I_8, VORA_PIXEL_FORMAT_B8},
        {VK3_TEXEL_FORMAT_RGB_565, VORA_PIXEL_FORMAT_R5G6B5},
        {VK3_TEXEL_FORMAT_ARGB_1555, VORA_PIXEL_FORMAT_A1R5G5B5},
        {VK3_TEXEL_FORMAT_ARGB_4444, VORA_PIXEL_FORMAT_A4R4G4B4},
        {VK3_TEXEL_FORMAT_ARGB_8888, VORA_PIXEL_FORMAT_A8R8G8B8},
        {VK3_TEXEL_FORMAT_xRGB_8888, VORA_PIXEL_FORMAT_A8R8G8B8},
        {VK3_TEXEL_FORMAT_ARGB_FP16, VORA_PIXEL_FORMAT_ARGB_FP16},
        {VK3_TEXEL_FORMAT_DEPTH_STENCIL_24_8, VORA_PIXEL_FORMAT_S8Z24},
        {VK3_TEXEL_FORMAT_RGB_888, VORA_PIXEL_FORMAT_NONE},
        {VK3_TEXEL_FORMAT_NO_TEXTURE, VORA_PIXEL_FORMAT_NONE},
        {(vk3_texel_format)100, VORA_PIXEL_FORMAT_NONE},
    };
    for (const auto &r : rows) EXPECT_EQ(r.second, _vora_texel_to_pixel_format(r.first)) << r.first;
    EXPECT_EQ(VK3_TEXEL_FORMAT_ARGB_8888, _vora_pixel_to_texel_format(VORA_PIXEL_FORMAT_A8R8G8B8));
}

// Linear, blocked and invalid map one to one in both directions. INVALID is an accepted input that
// maps to INVALID, not a contract violation.
TEST(PixelFormat, LayoutMapping)
{
    EXPECT_EQ(VK3_TEXTURE_ADDRESSING_MODE_LINEAR, _vora_pixel_layout_to_texel_layout(VORA_PIXEL_LAYOUT_LINEAR));
    EXPECT_EQ(VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED,
              _vora_pixel_layout_to_texel_layout(VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS));
    EXPECT_EQ(VK3_TEXTURE_ADDRESSING_MODE_INVALID, _vora_pixel_layout_to_texel_layout(VORA_PIXEL_LAYOUT_INVALID));
    EXPECT_EQ(VORA_PIXEL_LAYOUT_LINEAR, _vora_texel_layout_to_pixel_layout(VK3_TEXTURE_ADDRESSING_MODE_LINEAR));
    EXPECT_EQ(VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS,
              _vora_texel_layout_to_pixel_layout(VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED));
    EXPECT_EQ(VORA_PIXEL_LAYOUT_INVALID, _vora_texel_layout_to_pixel_layout(VK3_TEXTURE_ADDRESSING_MODE_INVALID));
}

// Each call must end the process with the given message. The plain interleaved layouts, value 1 on
// both sides, have no mapping, unlike the blocked ones.
TEST(PixelFormatDeathTest, ContractViolationsEndTheProcess)
{
    EXPECT_CHECK_FAILS(__vora_pixel_format_get_bpp((vora_pixel_format)10), "missing pixel format: 10");
    EXPECT_CHECK_FAILS(_vora_pixel_layout_to_texel_layout(VORA_PIXEL_LAYOUT_INTERLEAVED), "invalid pixel layout: 1");
    EXPECT_CHECK_FAILS(_vora_texel_layout_to_pixel_layout(VK3_TEXTURE_ADDRESSING_MODE_2D_INTERLEAVED),
                       "invalid texel layout: 1");
}

// The specifier starts uninitialised, so each value checked must come from the call. Width and
// height differ, as do the two neighbouring flags, so exchanged arguments would show.
TEST(SurfaceSpecifier, ExFillsFieldsWithColorspaceBeforeAlphaFormat)
{
    vora_surface_specifier s;
    _vora_surface_specifier_ex(&s, 7, 9, 32, VORA_PIXEL_FORMAT_R5G6B5, VK3_TEXEL_FORMAT_RGB_565,
                               VORA_PIXEL_LAYOUT_LINEAR, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VORA_TRUE, VORA_FALSE,
                               VORA_SURFACE_COLORSPACE_sRGB, VORA_SURFACE_ALPHAFORMAT_NONPRE, VORA_TRUE);
    EXPECT_EQ(7, s.width);
    EXPECT_EQ(9, s.height);
    EXPECT_EQ(32, s.pitch);
    EXPECT_EQ(VORA_TRUE, s.red_blue_swap);
    EXPECT_EQ(VORA_FALSE, s.reverse_order);
    EXPECT_EQ(VORA_SURFACE_COLORSPACE_sRGB, s.colorspace);
    // The alpha format is kept in a vora_bool field, hence the cast for the comparison.
    EXPECT_EQ((vora_bool)VORA_SURFACE_ALPHAFORMAT_NONPRE, s.premultiplied_alpha);
    EXPECT_EQ(VORA_TRUE, s.alpha_to_one);
}

TEST(SurfaceSpecifier, BppPitchAndDataSize)
{
    struct row {
        const char *what;
        vora_surface_specifier spec;
        u32 bpp;
        // The loop skips the pitch check on 0, because asking for the minimum pitch of a blocked
        // surface ends the process.
        u32 min_pitch; /* 0: not linear */
        u32 datasize;
    };
    // A linear size is pitch times height, with the minimum pitch standing in for pitch 0: three
    // 32-bit pixels take 12 bytes, the pitch becomes 16, and ten rows give 160. The texture-only
    // rows are not padded that way: three 4-bit texels take 2 bytes. Blocked sizes count whole
    // tiles: 17x1 needs two of 256 * 4 bytes, or 2048, and one 4-bit texel still takes 128.
    const row rows[] = {
        {"565 one pixel", pixel_spec(VORA_PIXEL_FORMAT_R5G6B5, VK3_TEXEL_FORMAT_RGB_565, VORA_PIXEL_LAYOUT_LINEAR, 1, 1),
         16, 8, 8},
        {"texture-only 8888", pixel_spec(VORA_PIXEL_FORMAT_NONE, VK3_TEXEL_FORMAT_ARGB_8888, VORA_PIXEL_LAYOUT_LINEAR, 1, 1),
         32, 4, 4},
        {"texture-only L_4", pixel_spec(VORA_PIXEL_FORMAT_NONE, VK3_TEXEL_FORMAT_L_4, VORA_PIXEL_LAYOUT_LINEAR, 3, 1), 4,
         2, 2},
        {"pitch 0, height 10",
         pixel_spec(VORA_PIXEL_FORMAT_A8R8G8B8, VK3_TEXEL_FORMAT_ARGB_8888, VORA_PIXEL_LAYOUT_LINEAR, 3, 10), 32, 16, 160},
        {"pitch 100", pixel_spec(VORA_PIXEL_FORMAT_A8R8G8B8, VK3_TEXEL_FORMAT_ARGB_8888, VORA_PIXEL_LAYOUT_LINEAR, 3, 10, 100),
         32, 16, 1000},
        {"17x1 blocked",
         pixel_spec(VORA_PIXEL_FORMAT_A8R8G8B8, VK3_TEXEL_FORMAT_ARGB_8888, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS, 17, 1),
         32, 0, 2048},
        {"blocked texture-only L_4",
         pixel_spec(VORA_PIXEL_FORMAT_NONE, VK3_TEXEL_FORMAT_L_4, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS, 1, 1), 4, 0, 128},
        {"pixel format wins over texel format",
         pixel_spec(VORA_PIXEL_FORMAT_R5G6B5, VK3_TEXEL_FORMAT_ARGB_8888, VORA_PIXEL_LAYOUT_LINEAR, 5, 1), 16, 16, 16},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.bpp, _vora_surface_specifier_bpp(&r.spec));
        if (r.min_pitch) {
            EXPECT_EQ(r.min_pitch, _vora_surface_specifier_calculate_minimum_pitch(&r.spec));
        }
        EXPECT_EQ(r.datasize, _vora_surface_specifier_datasize(&r.spec));
    }
}

// Blocked, 65535 rounds up to 65536 each way, and at 8 bytes a pixel that is 2 to the 35th bytes.
// Cut to 32 bits this would read as 0, so the function has to return the largest u32 instead. The
// linear surface passes the limit as well, through pitch times height.
TEST(SurfaceSpecifier, DataSizeBeyond32BitsSaturates)
{
    const vora_surface_specifier big = pixel_spec(VORA_PIXEL_FORMAT_ARGB_FP16, VK3_TEXEL_FORMAT_ARGB_FP16,
                                                  VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS, 65535, 65535);
    EXPECT_EQ(0xFFFFFFFFu, _vora_surface_specifier_datasize(&big));
    const vora_surface_specifier wide =
        pixel_spec(VORA_PIXEL_FORMAT_ARGB_FP16, VK3_TEXEL_FORMAT_ARGB_FP16, VORA_PIXEL_LAYOUT_LINEAR, 65535, 65535);
    EXPECT_EQ(0xFFFFFFFFu, _vora_surface_specifier_datasize(&wide));
}

// The same specifier is changed step by step, each state breaking one rule: no format to take a
// size from, a minimum pitch asked of a blocked layout, and a layout with no size rule.
TEST(SurfaceSpecifierDeathTest, RefusedSpecifiers)
{
    vora_surface_specifier s =
        pixel_spec(VORA_PIXEL_FORMAT_NONE, VK3_TEXEL_FORMAT_NO_TEXTURE, VORA_PIXEL_LAYOUT_LINEAR, 4, 4);
    EXPECT_CHECK_FAILS(_vora_surface_specifier_bpp(&s), "Not enough information on bits per pixel");
    s = pixel_spec(VORA_PIXEL_FORMAT_R5G6B5, VK3_TEXEL_FORMAT_RGB_565, VORA_PIXEL_LAYOUT_INTERLEAVED_BLOCKS, 4, 4);
    EXPECT_CHECK_FAILS(_vora_surface_specifier_calculate_minimum_pitch(&s), "only makes sense with linear surface layout");
    // Only the pixel layout changes here; the formats stay valid, so the refusal comes from the
    // layout.
    s.pixel_layout = VORA_PIXEL_LAYOUT_INTERLEAVED;
    EXPECT_CHECK_FAILS(_vora_surface_specifier_datasize(&s), "Unsupported pixel layout 1");
    EXPECT_CHECK_FAILS(_vora_surface_specifier_bpp(nullptr), "Null pointer format");
}

// The byte size is the bit count rounded up, so the 1, 2 and 4 bit formats report 1. The copy
// element is the unit in which a texel is moved, not its size: AL_88 is two single bytes, RGB_565
// one 16-bit unit, and RGB_FP16 three 2-byte units. NO_TEXTURE gives 0 for all three and is not
// refused.
TEST(TexelFormat, SizesAndCopyElements)
{
    struct row {
        vk3_texel_format f;
        s32 bpp;
        s32 size;
        s32 copy;
    };
    const row rows[] = {
        {VK3_TEXEL_FORMAT_L_1, 1, 1, 1},           {VK3_TEXEL_FORMAT_AL_11, 2, 1, 1},
        {VK3_TEXEL_FORMAT_ETC, 4, 1, 1},           {VK3_TEXEL_FORMAT_AL_88, 16, 2, 1},
        {VK3_TEXEL_FORMAT_ARGB_8888, 32, 4, 1},    {VK3_TEXEL_FORMAT_RGB_565, 16, 2, 2},
        {VK3_TEXEL_FORMAT_ARGB_1555, 16, 2, 2},    {VK3_TEXEL_FORMAT_ARGB_4444, 16, 2, 2},
        {VK3_TEXEL_FORMAT_ARGB_2_10_10_10, 32, 4, 4}, {VK3_TEXEL_FORMAT_RGB_11_11_10, 32, 4, 4},
        {VK3_TEXEL_FORMAT_RGB_10_12_10, 32, 4, 4}, {VK3_TEXEL_FORMAT_RGB_888, 24, 3, 1},
        {VK3_TEXEL_FORMAT_RGB_FP16, 48, 6, 2},     {VK3_TEXEL_FORMAT_CONVOLUTION_TEXTURE_64, 64, 8, 4},
        {VK3_TEXEL_FORMAT_NO_TEXTURE, 0, 0, 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.bpp, __vk3_texel_format_get_bpp(r.f)) << r.f;
        EXPECT_EQ(r.size, __vk3_texel_format_get_size(r.f)) << r.f;
        EXPECT_EQ(r.copy, __vk3_texel_format_get_bytes_per_copy_element(r.f)) << r.f;
    }
    // The virtual formats are checked for bits per pixel apart from the table, since the copy
    // element lookup refuses VIRTUAL_DEPTH16.
    EXPECT_EQ(16, __vk3_texel_format_get_bpp(VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16));
    EXPECT_EQ(4, __vk3_texel_format_get_bpp(VK3_TEXEL_FORMAT_VIRTUAL_DEPTH_STENCIL_0_4));
}

// Having alpha and being alpha are separate questions: AL_88 has alpha next to luminance, so only
// the first holds, while both hold for A_1. I_16 counts as intensity and as neither alpha nor
// luminance.
TEST(TexelFormat, FlagsAndClasses)
{
    struct row {
        vk3_texel_format f;
        vora_bool rb, ro, has_alpha, is_alpha, lum, intensity;
    };
    const row rows[] = {
        {VK3_TEXEL_FORMAT_L_8, 0, 0, 0, 0, 1, 0},       {VK3_TEXEL_FORMAT_AL_88, 0, 1, 1, 0, 1, 0},
        {VK3_TEXEL_FORMAT_RGB_565, 1, 0, 0, 0, 0, 0},   {VK3_TEXEL_FORMAT_ARGB_4444, 1, 1, 1, 0, 0, 0},
        {VK3_TEXEL_FORMAT_A_1, 0, 0, 1, 1, 0, 0},       {VK3_TEXEL_FORMAT_I_16, 0, 0, 0, 0, 0, 1},
        {VK3_TEXEL_FORMAT_xRGB_8888, 1, 0, 0, 0, 0, 0}, {VK3_TEXEL_FORMAT_A_FP16, 0, 0, 1, 1, 0, 0},
        {VK3_TEXEL_FORMAT_NO_TEXTURE, 0, 0, 0, 0, 0, 0}, {VK3_TEXEL_FORMAT_VIRTUAL_RGB888, 1, 0, 0, 0, 0, 0},
    };
    for (const row &r : rows) {
        // 7 is neither VORA_FALSE nor VORA_TRUE in the table, so an output the call leaves
        // unwritten fails the comparison.
        vora_bool rb = 7, ro = 7;
        __vk3_texel_format_flag_support(r.f, &rb, &ro);
        EXPECT_EQ(r.rb, rb) << r.f;
        EXPECT_EQ(r.ro, ro) << r.f;
        EXPECT_EQ(r.has_alpha, __vk3_texel_format_has_alpha(r.f)) << r.f;
        EXPECT_EQ(r.is_alpha, __vk3_texel_format_is_alpha(r.f)) << r.f;
        EXPECT_EQ(r.lum, __vk3_texel_format_has_luminance(r.f)) << r.f;
        EXPECT_EQ(r.intensity, __vk3_texel_format_is_intensity(r.f)) << r.f;
    }
    // These three queries answer false for values they do not know. The flag and has_alpha lookups
    // are stricter: the death test has them refuse 53 and 40.
    for (int unknown : {33, 53, 60, 72, 127}) {
        EXPECT_EQ(VORA_FALSE, __vk3_texel_format_is_alpha((vk3_texel_format)unknown));
        EXPECT_EQ(VORA_FALSE, __vk3_texel_format_has_luminance((vk3_texel_format)unknown));
        EXPECT_EQ(VORA_FALSE, __vk3_texel_format_is_intensity((vk3_texel_format)unknown));
    }
}

TEST(TexelFormat, ChannelWidths)
{
    EXPECT_EQ(16, __vk3_texel_format_get_abits(VK3_TEXEL_FORMAT_AL_16_16));
    EXPECT_EQ(0, __vk3_texel_format_get_abits(VK3_TEXEL_FORMAT_xRGB_8888));
    EXPECT_EQ(1, __vk3_texel_format_get_abits(VK3_TEXEL_FORMAT_A_1));
    u32 c[8];
    __vk3_texel_format_get_bpc(VK3_TEXEL_FORMAT_RGB_10_12_10, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]);
    // The first six outputs follow the pixel format order: colours, alpha, depth, stencil.
    const u32 rgb101210[8] = {10, 12, 10, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(c, rgb101210, sizeof c));
    // Reuses the same array, so the colour widths from the call before must be overwritten with
    // zeros.
    __vk3_texel_format_get_bpc(VK3_TEXEL_FORMAT_VIRTUAL_STENCIL_DEPTH_8_24, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5],
                               &c[6], &c[7]);
    const u32 sd824[8] = {0, 0, 0, 0, 24, 8, 0, 0};
    EXPECT_EQ(0, memcmp(c, sd824, sizeof c));
}

// What is refused depends on the function: VIRTUAL_DEPTH16 has a bit count but no copy element,
// and FLXTC is a known format whose bit count is unsupported.
TEST(TexelFormatDeathTest, RefusedFormats)
{
    vora_bool rb, ro;
    EXPECT_CHECK_FAILS(__vk3_texel_format_get_bytes_per_copy_element(VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16),
                       "invalid texel format 0x41");
    EXPECT_CHECK_FAILS(__vk3_texel_format_get_bpp((vk3_texel_format)72), "invalid texel format 0x48");
    // The parentheses are escaped because the expected message is matched as a regular expression.
    EXPECT_CHECK_FAILS(__vk3_texel_format_get_bpp(VK3_TEXEL_FORMAT_FLXTC), "unsupported texel format :\\(\\( 0x1f");
    EXPECT_CHECK_FAILS(__vk3_texel_format_flag_support(VK3_TEXEL_FORMAT_YCCA, &rb, &ro),
                       "Unrecognized texel format: 53");
    EXPECT_CHECK_FAILS(__vk3_texel_format_has_alpha((vk3_texel_format)40), "Unrecognized texel format: 40");
}

// The descriptor is filled with a pattern first, so all sixteen words, the zero ones too, must be
// written by the defaults.
TEST(TextureDescriptor, Defaults)
{
    vk3_td td;
    memset(td, 0xA5, sizeof td);
    vk3_texture_descriptor_set_defaults(td);
    // The three size fields default to 1 and start at bits 86, 99 and 112. These are bit 22 of
    // word 2 and bits 3 and 16 of word 3, which gives 0x00010008 for the latter.
    const u32 expected[16] = {23, 0x400, 0x00492000, 0x00010008, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(td, expected, sizeof td));
    // The getter takes the highest and the lowest bit of a field, both inclusive and counted
    // across the whole descriptor. Bit 42 is thus bit 10 of word 1, the 0x400 above.
    EXPECT_EQ(23u, _vk3_td_get(td, 5, 0));
    EXPECT_EQ(1u, _vk3_td_get(td, 43, 42));
    EXPECT_EQ(1u, _vk3_td_get(td, 98, 86));
    EXPECT_EQ(1u, _vk3_td_get(td, 124, 112));
    EXPECT_EQ(0u, _vk3_td_get(td, 247, 222));
    EXPECT_EQ(VK3_TD_SIZE, (int)sizeof(vk3_td));
}

TEST(TextureDescriptor, FieldsRoundTripAcrossWordBoundaries)
{
    vk3_td td;
    vk3_texture_descriptor_set_defaults(td);
    // The field has 13 bits, 86 to 98: ten at the top of word 2 and three at the bottom of word 3.
    // 1000 fits in the lower ten, so the part in word 3 must read 0.
    VORA_TD_SET_TEXTURE_DIMENSION_S(td, 1000);
    EXPECT_EQ(1000u, _vk3_td_get(td, 98, 86));
    EXPECT_EQ(1000u & 0x3FFu, td[2] >> 22);
    EXPECT_EQ(1000u >> 10, td[3] & 7u);
    EXPECT_EQ(1u, _vk3_td_get(td, 111, 99)); /* the neighbour is untouched */

    // These 26 bits start at bit 222, which is bit 30 of word 6: two bits go there and 24 into
    // word 7. All ones show both masks at once.
    VORA_TD_SET_MIPMAP_ADDRESS_0(td, 0x3FFFFFF);
    EXPECT_EQ(0x3FFFFFFu, _vk3_td_get(td, 247, 222));
    EXPECT_EQ(0xC0000000u, td[6]);
    EXPECT_EQ(0x00FFFFFFu, td[7]);
    // Written over all ones, so bits the setter fails to clear would remain. The low two bits, 3,
    // go to word 6, and 0x48D159 goes to word 7.
    VORA_TD_SET_MIPMAP_ADDRESS_0(td, 0x1234567);
    EXPECT_EQ(0x1234567u, _vk3_td_get(td, 247, 222));
    EXPECT_EQ(0x1234567u & 3u, td[6] >> 30);
    EXPECT_EQ(0x1234567u >> 2, td[7]);

    // S, T and R lie side by side. A zero between two fields of all ones shows whether a setter
    // spills into its neighbour.
    VORA_TD_SET_TEXTURE_DIMENSION_S(td, 8191);
    VORA_TD_SET_TEXTURE_DIMENSION_T(td, 0);
    VORA_TD_SET_TEXTURE_DIMENSION_R(td, 8191);
    // The wrap mode sits right below S, in bits 83 to 85, and 7 fills all three of them.
    VORA_TD_SET_WRAP_MODE_R(td, VK3_TEXTURE_WRAP_MODE_MIRRORED_CLAMP_TO_BORDER);
    EXPECT_EQ(8191u, _vk3_td_get(td, 98, 86));
    EXPECT_EQ(0u, _vk3_td_get(td, 111, 99));
    EXPECT_EQ(8191u, _vk3_td_get(td, 124, 112));
    EXPECT_EQ(7u, _vk3_td_get(td, 85, 83));
    // Bits 160 to 191 are exactly word 5. A field 32 bits wide is the edge case for a mask built
    // by shifting.
    td[5] = 0xDEADBEEF;
    EXPECT_EQ(0xDEADBEEFu, _vk3_td_get(td, 191, 160)); /* a whole word */
}

// A setter reads its field back and ends the process if the value did not fit. 8192 needs 14 bits
// where the field has 13, so what comes back differs from what was set; 8191 above is the largest
// size that passes.
TEST(TextureDescriptorDeathTest, SetterChecksReadBack)
{
    vk3_td td;
    vk3_texture_descriptor_set_defaults(td);
    EXPECT_CHECK_FAILS(VORA_TD_SET_TEXEL_FORMAT(td, 64),
                       "Value set in VORA_TD_SET_TEXEL_FORMAT is different from what was retrieved");
    EXPECT_CHECK_FAILS(VORA_TD_SET_TEXTURE_DIMENSION_S(td, 8192),
                       "Value set in VORA_TD_SET_TEXTURE_DIMENSION_S is different from what was retrieved");
}

} // namespace
