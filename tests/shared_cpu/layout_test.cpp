// The 16x16 block-interleaved layout and its reference copies.
#include <string.h>

#include "shared/convert/vk3_texture_layout.h"
#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

// Checks the conversion between linear textures and tiles of 16x16 texels stored in an interleaved
// slot order. The first test ties the library's table to slot_by_bits, which later tests use to
// find where a texel must land, so a failure there comes first when reading results. Data passes
// through _vk3_texture_swizzle or directly through the interleave and deinterleave routines, then
// is compared with hand-placed bytes, a round trip or fill bytes that must survive. ETC textures
// use the same order with 8-byte blocks in place of texels. The last two tests cover refused
// input.
TEST(BlockLayout, TableMatchesTheBitDefinition)
{
    for (u32 y = 0; y < 16; y++) {
        for (u32 x = 0; x < 16; x++) EXPECT_EQ(slot_by_bits(x, y), vora_convert_block_interleave_lut[y * 16 + x]);
    }
    // Each pair of slot bits comes from one bit of x and the same bit of y: the low bit is their
    // XOR, the high bit is the y bit. So (2, 1) gives 01 for bit 1 and 11 for bit 0, which is 0111
    // = 7, the third entry of row1.
    const u8 row0[16] = {0, 1, 4, 5, 16, 17, 20, 21, 64, 65, 68, 69, 80, 81, 84, 85};
    const u8 row1[16] = {3, 2, 7, 6, 19, 18, 23, 22, 67, 66, 71, 70, 83, 82, 87, 86};
    EXPECT_EQ(0, memcmp(row0, vora_convert_block_interleave_lut, 16));
    EXPECT_EQ(0, memcmp(row1, vora_convert_block_interleave_lut + 16, 16));
    // The far corners set all four coordinate bits at once: (15, 0) repeats the pair 01 for 85,
    // (0, 15) repeats 11 for 255, and (15, 15) repeats 10 for 170.
    EXPECT_EQ(85, vora_convert_block_interleave_lut[15]);
    EXPECT_EQ(255, vora_convert_block_interleave_lut[15 * 16]);
    EXPECT_EQ(170, vora_convert_block_interleave_lut[15 * 16 + 15]);
}

TEST(BlockLayout, Tile32BitRoundTrip)
{
    std::vector<u8> linear = random_bytes(16 * 16 * 4, 1);
    std::vector<u8> blocked(1024, 0), back(16 * 16 * 4, 0);
    // A blocked texture has no row pitch, so its argument is 0; the linear side uses 16 texels of
    // 4 bytes, 64. The destination pitch comes before the source pitch, which is why the two
    // values change places in the call back.
    EXPECT_EQ(VORA_ERR_NO_ERROR,
              _vk3_texture_swizzle(blocked.data(), VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, linear.data(),
                                   VK3_TEXTURE_ADDRESSING_MODE_LINEAR, 16, 16, VK3_TEXEL_FORMAT_ARGB_8888, 0, 64));
    EXPECT_EQ(0, memcmp(&blocked[1 * 4], &linear[1 * 4], 4));      /* (1, 0) in slot 1 */
    EXPECT_EQ(0, memcmp(&blocked[3 * 4], &linear[64], 4));         /* (0, 1) in slot 3 */
    EXPECT_EQ(0, memcmp(&blocked[2 * 4], &linear[64 + 4], 4));     /* (1, 1) in slot 2 */
    _vk3_texture_swizzle(back.data(), VK3_TEXTURE_ADDRESSING_MODE_LINEAR, blocked.data(),
                         VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, 16, 16, VK3_TEXEL_FORMAT_ARGB_8888, 64, 0);
    EXPECT_EQ(linear, back);
}

TEST(BlockLayout, PartialTilesLeaveOtherSlotsAlone)
{
    // 17 is one more than a tile, so four tiles are touched: one full, one with a single column,
    // one with a single row and one with a single texel.
    const int n = 17;
    std::vector<u8> linear(n * n);
    for (int i = 0; i < n * n; i++) linear[i] = (u8)(i % 251);
    // The 0xEE fill shows which slots were written. Four tiles of 256 one-byte texels take 1024
    // bytes, and the 8 extra bytes catch a write past the last tile.
    std::vector<u8> blocked(1024 + 8, 0xEE);
    _vk3_texture_interleave_16x16_blocked(blocked.data(), linear.data(), n, n, n, VK3_TEXEL_FORMAT_L_8);
    for (u32 tile = 0; tile < 4; tile++) {
        const u32 x0 = (tile % 2) * 16, y0 = (tile / 2) * 16;
        for (u32 y = 0; y < 16; y++) {
            for (u32 x = 0; x < 16; x++) {
                const u8 got = blocked[tile * 256 + slot_by_bits(x, y)];
                // Slots whose texel lies outside the 17x17 image must keep the fill. In tile 3
                // this leaves only (0, 0) to compare with linear[16 * 17 + 16], the last texel.
                if (x0 + x < (u32)n && y0 + y < (u32)n) {
                    EXPECT_EQ(linear[(y0 + y) * n + x0 + x], got) << tile << " " << x << "," << y;
                } else {
                    EXPECT_EQ(0xEE, got) << tile << " " << x << "," << y;
                }
            }
        }
    }
    EXPECT_EQ(0xEE, blocked[1024]);

    /* And back: every texel returns to its place. */
    std::vector<u8> back(n * n, 0);
    _vk3_texture_deinterleave_16x16_blocked(back.data(), blocked.data(), n, n, n, VK3_TEXEL_FORMAT_L_8);
    EXPECT_EQ(linear, back);
}

TEST(BlockLayout, LayoutKeepingPairsCopyWholeBytes)
{
    /* Blocked to blocked copies the aligned size: 20 x 5 of 16-bit texels is 1024 bytes. */
    std::vector<u8> src = random_bytes(4096, 2), dst(4096, 0);
    // Width and height are rounded up to whole tiles before the size is taken: 32 * 16 texels * 2
    // bytes = 1024. Byte 1024 of the destination must therefore stay 0 although the source goes
    // on.
    _vk3_texture_swizzle(dst.data(), VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, src.data(),
                         VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, 20, 5, VK3_TEXEL_FORMAT_RGB_565, 0, 0);
    EXPECT_EQ(0, memcmp(dst.data(), src.data(), 1024));
    EXPECT_EQ(0, dst[1024]);

    /* Linear to linear: 3 texels of 4 bits are 2 bytes per row. */
    std::vector<u8> lin(4, 0);
    const u8 rows[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    // The destination pitch is 2 and the source pitch 4, so each row is copied on its own and the
    // last two bytes of each source row are skipped. The 12 bits of a row round up to 2 whole
    // bytes, the unused half byte included.
    _vk3_texture_swizzle(lin.data(), VK3_TEXTURE_ADDRESSING_MODE_LINEAR, rows, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, 3, 2,
                         VK3_TEXEL_FORMAT_L_4, 2, 4);
    const u8 expected[4] = {0x12, 0x34, 0x9A, 0xBC};
    EXPECT_EQ(0, memcmp(lin.data(), expected, 4));
}

/* Source of an ETC texture: block (bx, by) filled with the byte 16 * by + bx + 1. */
std::vector<u8> etc_source(u32 blocks_across, u32 blocks_down, u32 pitch)
{
    // The pitch counts bytes per line of texels and a block is four lines high, so block rows
    // start 4 * pitch bytes apart. The 8 spare bytes hold the end of the last block when the pitch
    // is not a multiple of 2: with pitch 11 and six blocks, writing ends at 44 + 48 = 92 of 96
    // bytes.
    std::vector<u8> src(pitch * 4 * blocks_down + 8, 0);
    for (u32 by = 0; by < blocks_down; by++) {
        for (u32 bx = 0; bx < blocks_across; bx++) memset(&src[by * 4 * pitch + bx * 8], (int)(16 * by + bx + 1), 8);
    }
    return src;
}

TEST(BlockLayout, EtcBlocks)
{
    /* 8 x 8 texels: blocks (1,0) and (0,1) go to bytes 8 and 24. */
    std::vector<u8> src = etc_source(2, 2, 4);
    std::vector<u8> dst(128, 0);
    _vk3_texture_swizzle(dst.data(), VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, src.data(),
                         VK3_TEXTURE_ADDRESSING_MODE_LINEAR, 8, 8, VK3_TEXEL_FORMAT_ETC, 0, 4);
    // Slots 2 and 3 hold blocks (1, 1) and (0, 1), the same turn as for texels, so the second
    // block row appears as 0x12 before 0x11. Slot 4, at byte 32, belongs to no block of this image
    // and stays 0.
    const u8 order[4] = {0x01, 0x02, 0x12, 0x11};
    for (int k = 0; k < 4; k++) EXPECT_EQ(order[k], dst[k * 8]) << k;
    EXPECT_EQ(0, dst[32]);

    /* Bottom-up (negative pitch): the rows of blocks lie in memory in the other order, the
     * source pointer at the top row; the blocks land where the top-down ones do. */
    std::vector<u8> upwards(src.size() - 8, 0);
    memcpy(upwards.data(), src.data() + 16, 16);
    memcpy(upwards.data() + 16, src.data(), 16);
    std::vector<u8> from_upwards(128, 0);
    _vk3_texture_swizzle(from_upwards.data(), VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, upwards.data() + 16,
                         VK3_TEXTURE_ADDRESSING_MODE_LINEAR, 8, 8, VK3_TEXEL_FORMAT_ETC, 0, -4);
    EXPECT_EQ(dst, from_upwards);

    /* 2 x 2 texels: one block; the block-row pitch is raised to 8 bytes. */
    const u8 tiny[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<u8> one(128, 0);
    _vk3_texture_interleave_16x16_blocked_etc(one.data(), tiny, 2, 2, 1, VK3_TEXEL_FORMAT_ETC);
    EXPECT_EQ(0, memcmp(one.data(), tiny, 8));
    EXPECT_EQ(0, one[8]);
}

TEST(BlockLayout, EtcPartialTilesKeepPartlyCoveredBlocks)
{
    /* 22 x 6 texels: the second tile is 6 x 6 texels, so 2 x 2 blocks. */
    const u32 pitch = 11; /* 22 texels of 4 bits */
    std::vector<u8> src = etc_source(6, 2, pitch);
    // A tile holds 4x4 blocks of 8 bytes, so 128 bytes, and 22 texels need two tiles. Block column
    // 5 covers texels 20 to 23 of which only 20 and 21 exist, yet it must be written whole.
    std::vector<u8> dst(256, 0);
    _vk3_texture_interleave_16x16_blocked_etc(dst.data(), src.data(), 22, 6, (int)pitch, VK3_TEXEL_FORMAT_ETC);
    for (u32 by = 0; by < 2; by++) {
        for (u32 bx = 0; bx < 6; bx++) {
            const u32 tile = bx / 4;
            // Block (5, 1) is in tile 1 at (1, 1), slot 2, so byte 128 + 16 = 144 must be 16 + 5 +
            // 1 = 22. Comparing the first byte of a block is enough to identify it, as the source
            // gives each block its own value.
            EXPECT_EQ(16 * by + bx + 1, dst[tile * 128 + 8 * slot_by_bits(bx % 4, by)]) << bx << "," << by;
        }
    }
}

// Runs swizzle with unsupported mode pairs and formats. A refusal is visible only in the printed
// text and the untouched destination: the returned code is still VORA_ERR_NO_ERROR, so a caller
// can't detect it from the result. Support depends on the pair as well as the format, since L_4 is
// accepted from linear to linear and ETC from linear to blocked, but neither in the rows below.
TEST(BlockLayout, SwizzleRejectsModePairsAndFormats)
{
    struct row {
        vk3_texture_addressing_mode dest, src;
        vk3_texel_format format;
        const char *message;
    };
    const row rows[] = {
        {VK3_TEXTURE_ADDRESSING_MODE_2D_INTERLEAVED, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VK3_TEXEL_FORMAT_L_8,
         "invalid dest_mode 1"},
        {VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VK3_TEXTURE_ADDRESSING_MODE_3D_INTERLEAVED, VK3_TEXEL_FORMAT_L_8,
         "invalid src_mode 2"},
        {VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, VK3_TEXTURE_ADDRESSING_MODE_INVALID, VK3_TEXEL_FORMAT_L_8,
         "**Error** You tried to convert from an invalid texture!"},
        {VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, VK3_TEXTURE_ADDRESSING_MODE_2D_INTERLEAVED, VK3_TEXEL_FORMAT_L_8,
         "invalid src_mode 1"},
        {VK3_TEXTURE_ADDRESSING_MODE_INVALID, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VK3_TEXEL_FORMAT_L_8,
         "**Error** You tried to convert to an invalid texture!"},
        {VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VK3_TEXEL_FORMAT_L_4,
         "unsupported bits per texel: 4"},
        {VK3_TEXTURE_ADDRESSING_MODE_LINEAR, VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, VK3_TEXEL_FORMAT_ETC,
         "unsupported bits per texel: 4"},
        {VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, (vk3_texel_format)40,
         "unsupported bits per texel: 0"},
        {VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, VK3_TEXTURE_ADDRESSING_MODE_LINEAR,
         VK3_TEXEL_FORMAT_VIRTUAL_DEPTH16, "Unknown copy size for element"},
    };
    const std::vector<u8> src = random_bytes(2048, 3);
    for (const row &r : rows) {
        std::vector<u8> dst(2048, 0x5A);
        // Starts with a different code, so that the comparison below proves the call ran and
        // returned its own value.
        vora_err_code err = VORA_ERR_FUNCTION_FAILED;
        const std::string out = captured_output([&] {
            err = _vk3_texture_swizzle(dst.data(), r.dest, src.data(), r.src, 16, 16, r.format, 32, 32);
        });
        EXPECT_EQ(VORA_ERR_NO_ERROR, err) << r.message;
        EXPECT_NE(std::string::npos, out.find("ERROR: ")) << out;
        EXPECT_NE(std::string::npos, out.find(r.message)) << out;
        EXPECT_EQ(std::vector<u8>(2048, 0x5A), dst) << r.message;
    }
}

// Unlike swizzle, which prints and returns, the routines called directly here end in a failed
// check when the format is not theirs, so a caller must choose the format first.
TEST(BlockLayoutDeathTest, ContractChecks)
{
    u8 buf[512] = {0};
    EXPECT_CHECK_FAILS(_vk3_texture_interleave_16x16_blocked(buf, buf, 1, 1, 1, VK3_TEXEL_FORMAT_L_4),
                       "unsupported bits per texel: 4");
    EXPECT_CHECK_FAILS(_vk3_texture_interleave_16x16_blocked_etc(buf, buf, 4, 4, 2, VK3_TEXEL_FORMAT_L_8),
                       "Invalid texel format, only ETC is supported here");
    EXPECT_CHECK_FAILS(_vk3_texture_interleave_2d(buf, buf, 1, 1, 1, VK3_TEXEL_FORMAT_NO_TEXTURE, 1),
                       "Unknown copy size for element");
}

} // namespace
