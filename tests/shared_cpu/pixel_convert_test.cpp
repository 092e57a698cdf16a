// Row converters between client pixel formats and RGBA8888.
#include <string.h>

#include "shared/convert/vora_convert_pixel.h"
#include "shared_cpu_support.h"

namespace {

// Checks the row converters between client pixels and RGBA8888 on small values worked out by hand,
// then the lookups that describe each format. Packed 16-bit formats go through shifts and field
// widths, byte formats through tables of byte indices, and the lookup test covers both kinds of
// table as well as the method that tells them apart. Bytes or words after the last converted pixel
// hold a marker that must survive. Formats a lookup has no entry for must end in a failed check.
TEST(PixelConvert, PackedToRgbaWidensWithoutReplication)
{
    struct row {
        vora_convert_pixel_format f;
        u16 in;
        u8 out[4];
    };
    // A field is moved to the top of its byte and the low bits stay 0, so full intensity does not
    // reach 255: 31 << 3 = 248, 63 << 2 = 252, 15 << 4 = 240, and a single alpha bit gives 128.
    // R5G6B5 has no alpha field and gets 255.
    const row rows[] = {
        {VORA_CONVERT_PIXEL_FORMAT_R5G6B5, 0xFFFF, {248, 252, 248, 255}},
        {VORA_CONVERT_PIXEL_FORMAT_R5G6B5, 0x0000, {0, 0, 0, 255}},
        {VORA_CONVERT_PIXEL_FORMAT_R5G5B5A1, 0x0001, {0, 0, 0, 128}},
        {VORA_CONVERT_PIXEL_FORMAT_R5G5B5A1, 0xF800, {248, 0, 0, 0}},
        {VORA_CONVERT_PIXEL_FORMAT_R4G4B4A4, 0x000F, {0, 0, 0, 240}},
        {VORA_CONVERT_PIXEL_FORMAT_R4G4B4A4, 0x1234, {0x10, 0x20, 0x30, 0x40}},
    };
    for (const row &r : rows) {
        u8 out[8];
        memset(out, 0xEE, sizeof out);
        _vora_convert_16bit_to_rgba8888(out, &r.in, 1, r.f);
        EXPECT_EQ(0, memcmp(out, r.out, 4)) << r.f << " " << r.in;
        EXPECT_EQ(0xEE, out[4]);
    }
}

TEST(PixelConvert, RgbaToPacked)
{
    // The second pixel has just the lowest kept bit of each 5-6-5 field: 8 >> 3, 4 >> 2 and 8 >> 3
    // are all 1, giving 0x0800 + 0x0020 + 0x0001 = 0x0821. With 5-5-5-1 green is 4 >> 3 = 0 and
    // blue moves up by one, giving 0x0802.
    const u8 rgba[8] = {255, 255, 255, 255, 8, 4, 8, 0};
    u16 out[3] = {0, 0, 0x5555};
    _vora_convert_rgba8888_to_16bit(out, rgba, 2, VORA_CONVERT_PIXEL_FORMAT_R5G6B5);
    EXPECT_EQ(0xFFFF, out[0]);
    EXPECT_EQ(0x0821, out[1]);
    EXPECT_EQ(0x5555, out[2]);
    _vora_convert_rgba8888_to_16bit(out, rgba, 2, VORA_CONVERT_PIXEL_FORMAT_R5G5B5A1);
    EXPECT_EQ(0xFFFF, out[0]);
    EXPECT_EQ(0x0802, out[1]);
    _vora_convert_rgba8888_to_16bit(out, rgba, 1, VORA_CONVERT_PIXEL_FORMAT_R4G4B4A4);
    EXPECT_EQ(0xFFFF, out[0]);
}

TEST(PixelConvert, ByteFormats)
{
    u8 out[12];
    const u8 l8a8[2] = {0x40, 0xC0};
    _vora_convert_8bit_to_rgba8888(out, l8a8, 1, VORA_CONVERT_PIXEL_FORMAT_L8A8);
    const u8 l8a8_rgba[4] = {0x40, 0x40, 0x40, 0xC0};
    EXPECT_EQ(0, memcmp(out, l8a8_rgba, 4));

    // Alpha alone becomes white with that alpha; the colour bytes are filled with 255, not 0.
    const u8 a8[2] = {0x7F, 0x01};
    _vora_convert_8bit_to_rgba8888(out, a8, 2, VORA_CONVERT_PIXEL_FORMAT_A8);
    const u8 a8_rgba[8] = {255, 255, 255, 0x7F, 255, 255, 255, 0x01};
    EXPECT_EQ(0, memcmp(out, a8_rgba, 8));

    const u8 rgb[6] = {1, 2, 3, 4, 5, 6};
    _vora_convert_8bit_to_rgba8888(out, rgb, 2, VORA_CONVERT_PIXEL_FORMAT_R8G8B8);
    const u8 rgb_rgba[8] = {1, 2, 3, 255, 4, 5, 6, 255};
    EXPECT_EQ(0, memcmp(out, rgb_rgba, 8));

    const u8 rgba[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    memset(out, 0xEE, sizeof out);
    _vora_convert_rgba8888_to_8bit(out, rgba, 2, VORA_CONVERT_PIXEL_FORMAT_L8A8);
    // Luminance is taken from the red byte and alpha from the fourth; green and blue are dropped,
    // not averaged. The fifth byte checks that two pixels write exactly four bytes.
    const u8 to_l8a8[5] = {0x10, 0x40, 0x50, 0x80, 0xEE};
    EXPECT_EQ(0, memcmp(out, to_l8a8, 5));

    memset(out, 0xEE, sizeof out);
    _vora_convert_rgba8888_to_8bit(out, rgba, 1, VORA_CONVERT_PIXEL_FORMAT_R8G8B8);
    const u8 to_rgb[4] = {0x10, 0x20, 0x30, 0xEE}; /* no fourth byte */
    EXPECT_EQ(0, memcmp(out, to_rgb, 4));

    _vora_convert_rgba8888_to_8bit(out, rgba, 2, VORA_CONVERT_PIXEL_FORMAT_A8);
    EXPECT_EQ(0x40, out[0]);
    EXPECT_EQ(0x80, out[1]);
}

TEST(PixelConvert, Lookups)
{
    struct row {
        vora_convert_pixel_format f;
        int size;
        vora_convert_method method;
    };
    // Size does not decide the method: L8A8 has 2 bytes like the packed formats but is converted
    // byte by byte.
    const row rows[] = {
        {VORA_CONVERT_PIXEL_FORMAT_R5G6B5, 2, VORA_CONVERT_PACKED},
        {VORA_CONVERT_PIXEL_FORMAT_R4G4B4A4, 2, VORA_CONVERT_PACKED},
        {VORA_CONVERT_PIXEL_FORMAT_R5G5B5A1, 2, VORA_CONVERT_PACKED},
        {VORA_CONVERT_PIXEL_FORMAT_R8G8B8, 3, VORA_CONVERT_8BITS},
        {VORA_CONVERT_PIXEL_FORMAT_R8G8B8A8, 4, VORA_CONVERT_8BITS},
        {VORA_CONVERT_PIXEL_FORMAT_L8, 1, VORA_CONVERT_8BITS},
        {VORA_CONVERT_PIXEL_FORMAT_L8A8, 2, VORA_CONVERT_8BITS},
        {VORA_CONVERT_PIXEL_FORMAT_A8, 1, VORA_CONVERT_8BITS},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.size, _vora_convert_pixel_format_get_size(r.f)) << r.f;
        EXPECT_EQ(r.method, _vora_convert_pixel_format_get_convert_method(r.f)) << r.f;
    }
    int v[4];
    // The four entries stand for R, G, B and A. A component size of 0 means the format lacks that
    // channel, as alpha in R5G6B5.
    _vora_convert_get_16bit_shifts(v, VORA_CONVERT_PIXEL_FORMAT_R5G5B5A1);
    EXPECT_EQ(std::vector<int>({11, 6, 1, 0}), std::vector<int>(v, v + 4));
    _vora_convert_get_16bit_component_size(v, VORA_CONVERT_PIXEL_FORMAT_R5G6B5);
    EXPECT_EQ(std::vector<int>({5, 6, 5, 0}), std::vector<int>(v, v + 4));
    // Going to RGBA, entry k names the source byte for channel k and -1 asks for 255. Going from
    // RGBA, entry k names the RGBA byte for destination byte k, and -1 marks bytes the format does
    // not have.
    _vora_convert_get_from_8bit_to_rgba8888_byte_indices(v, VORA_CONVERT_PIXEL_FORMAT_L8);
    EXPECT_EQ(std::vector<int>({0, 0, 0, -1}), std::vector<int>(v, v + 4));
    _vora_convert_get_from_rgba8888_to_8bit_byte_indices(v, VORA_CONVERT_PIXEL_FORMAT_L8A8);
    EXPECT_EQ(std::vector<int>({0, 3, -1, -1}), std::vector<int>(v, v + 4));
    // 0xF800 >> 11 leaves the five red bits, 0x1F; the next line moves a 1-bit value to the top, 1
    // << 7 = 128.
    EXPECT_EQ(0x1F, _vora_extract_value(0xF800, 11, 5));
    EXPECT_EQ(128, _vora_expand_to_8bit(1, 1));
}

TEST(PixelConvertDeathTest, FormatsWithoutEntries)
{
    int v[4];
    // Each kind of table refuses the formats of the other kind, so the method must be looked up
    // before the shifts or indices.
    EXPECT_CHECK_FAILS(_vora_convert_pixel_format_get_size(VORA_CONVERT_PIXEL_FORMAT_L16A16), "Invalid format 0x3");
    EXPECT_CHECK_FAILS(_vora_convert_get_16bit_shifts(v, VORA_CONVERT_PIXEL_FORMAT_L8), "Invalid format 0x7");
    EXPECT_CHECK_FAILS(_vora_convert_get_from_8bit_to_rgba8888_byte_indices(v, VORA_CONVERT_PIXEL_FORMAT_R5G6B5),
                       "Invalid format 0x0");
    // The message is matched as a pattern, so the brackets need escaping.
    EXPECT_CHECK_FAILS(_vora_expand_to_8bit(1, 8), "source format is bigger than destination \\(8 bits\\)");
}

} // namespace
