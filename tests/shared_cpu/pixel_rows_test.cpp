// The pixel row converters over every packed value and random byte rows,
// against the channel layouts written out here, with guard bytes after each
// destination row.
#include <string.h>

#include "shared/convert/vora_convert_pixel.h"
#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

// Recomputes each conversion from small layout tables and compares it with the library's row
// converters. Packed formats are described by shift and width and tested over all 65536 values on
// the way to RGBA, then over random pixels on the way back. Byte formats are described by byte
// indices and tested in both directions for several row lengths. The expected values don't come
// from the library's own lookups, so an error in those can't hide itself; a new format needs its
// row here too.
struct packed_layout {
    vora_convert_pixel_format format;
    int shift[4], width[4]; /* R, G, B, A */
};

// A width of 0 marks a missing channel, and its shift is then not used. The fields of a row must
// not overlap, because narrowing joins them with OR.
const packed_layout packed_layouts[] = {
    {VORA_CONVERT_PIXEL_FORMAT_R5G6B5, {11, 5, 0, 0}, {5, 6, 5, 0}},
    {VORA_CONVERT_PIXEL_FORMAT_R4G4B4A4, {12, 8, 4, 0}, {4, 4, 4, 4}},
    {VORA_CONVERT_PIXEL_FORMAT_R5G5B5A1, {11, 6, 1, 0}, {5, 5, 5, 1}},
};

TEST(PixelRows, EveryPackedValueWidensAndNarrowsByItsFields)
{
    constexpr int n = 65536;
    std::vector<u16> values(n);
    for (int v = 0; v < n; v++) values[v] = (u16)v;
    for (const packed_layout &l : packed_layouts) {
        std::vector<u8> rgba(4 * n + 16, 0xEE);
        _vora_convert_16bit_to_rgba8888(rgba.data(), values.data(), n, l.format);
        for (int v = 0; v < n; v++) {
            for (int c = 0; c < 4; c++) {
                // Take the field and move it to the top of a byte. For R5G5B5A1, 0x0043 has green
                // 1, blue 1 and alpha 1, so the pixel must be 0, 8, 8, 128.
                u32 want = l.width[c] ? ((v >> l.shift[c]) & ((1 << l.width[c]) - 1)) << (8 - l.width[c]) : 0;
                // Missing alpha means opaque, not 0.
                if (c == 3 && l.width[3] == 0) want = 255;
                ASSERT_EQ(want, rgba[4 * v + c]) << l.format << " value " << v << " channel " << c;
            }
        }
        EXPECT_EQ(std::vector<u8>(16, 0xEE), std::vector<u8>(rgba.end() - 16, rgba.end()));

        /* Back: each byte keeps its top bits at its field. */
        const std::vector<u8> bytes = random_bytes(4 * 4096, (u32)l.format + 1);
        std::vector<u16> out(4096 + 8, 0xBEEF);
        _vora_convert_rgba8888_to_16bit(out.data(), bytes.data(), 4096, l.format);
        for (int p = 0; p < 4096; p++) {
            u32 want = 0;
            for (int c = 0; c < 4; c++) {
                // Low bits are cut off without rounding: green 0x9F in R5G6B5 becomes 0x9F >> 2 =
                // 39, and 39 << 5 = 0x04E0. A missing channel adds nothing, so R5G6B5 ignores
                // alpha.
                if (l.width[c]) want |= (u32)(bytes[4 * p + c] >> (8 - l.width[c])) << l.shift[c];
            }
            ASSERT_EQ(want, out[p]) << l.format << " pixel " << p;
        }
        EXPECT_EQ(std::vector<u16>(8, 0xBEEF), std::vector<u16>(out.end() - 8, out.end()));
    }
}

TEST(PixelRows, ByteRowsMoveTheirChannelsOnly)
{
    struct layout {
        vora_convert_pixel_format format;
        int size;
        int to_rgba[4];   /* source byte of R, G, B, A; -1: 255 */
        int from_rgba[4]; /* RGBA byte of destination byte k; -1: left alone */
    };
    const layout layouts[] = {
        {VORA_CONVERT_PIXEL_FORMAT_R8G8B8, 3, {0, 1, 2, -1}, {0, 1, 2, -1}},
        {VORA_CONVERT_PIXEL_FORMAT_R8G8B8A8, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {VORA_CONVERT_PIXEL_FORMAT_L8, 1, {0, 0, 0, -1}, {0, -1, -1, -1}},
        {VORA_CONVERT_PIXEL_FORMAT_L8A8, 2, {0, 0, 0, 1}, {0, 3, -1, -1}},
        {VORA_CONVERT_PIXEL_FORMAT_A8, 1, {-1, -1, -1, 0}, {3, -1, -1, -1}},
    };
    for (const layout &l : layouts) {
        // A count of 0 must leave the destination alone, and the odd counts leave a tail after any
        // even-sized group of pixels.
        for (int count : {0, 1, 7, 333}) {
            // One buffer serves as byte-format source and as RGBA source, so it is sized for 4
            // bytes a pixel, the largest format. The extra 4 bytes keep it from being empty at
            // count 0.
            const std::vector<u8> src = random_bytes((size_t)count * 4 + 4, (u32)(l.format * 1000 + count));
            std::vector<u8> rgba(4 * (size_t)count + 16, 0xEE);
            _vora_convert_8bit_to_rgba8888(rgba.data(), src.data(), count, l.format);
            // The expected row starts as fill too, so comparing whole vectors also checks the 16
            // guard bytes.
            std::vector<u8> want(rgba.size(), 0xEE);
            for (int p = 0; p < count; p++) {
                // For L8A8, alpha of pixel 2 comes from src[2 * 2 + 1], byte 5.
                for (int c = 0; c < 4; c++) want[4 * p + c] = l.to_rgba[c] < 0 ? 255 : src[p * l.size + l.to_rgba[c]];
            }
            EXPECT_EQ(want, rgba) << l.format << " count " << count;

            std::vector<u8> back((size_t)count * l.size + 16, 0xEE);
            _vora_convert_rgba8888_to_8bit(back.data(), src.data(), count, l.format);
            want.assign(back.size(), 0xEE);
            for (int p = 0; p < count; p++) {
                for (int k = 0; k < l.size; k++) {
                    // The way back reads the same bytes as RGBA: for L8A8, byte 1 of pixel 2 is
                    // want[5], taken from src[4 * 2 + 3], byte 11.
                    if (l.from_rgba[k] >= 0) want[p * l.size + k] = src[4 * p + l.from_rgba[k]];
                }
            }
            EXPECT_EQ(want, back) << l.format << " count " << count;
        }
    }
}

} // namespace
