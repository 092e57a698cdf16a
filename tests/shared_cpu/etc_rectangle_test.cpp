// Texture conversion: requests at the edges of what the routes cover.
#include <string.h>

#include "shared_cpu_support.h"

using namespace shared_cpu_test;

namespace {

/* A rectangle at the origin narrower than an ETC texture: its blocks keep the
 * places they have in the whole texture, whose rows of tiles are wider than
 * the rectangle's. */
TEST(EtcUpload, EtcRectangleAtTheOriginKeepsTheTexturesTileRows)
{
    constexpr u32 size = 32;           /* 2 x 2 tiles of 128 bytes */
    constexpr s32 pitch = size / 4 * 2; /* per texel row: 8 bytes per four columns */
    const std::vector<u8> etc = random_bytes((size_t)pitch * size, 5);
    std::vector<u8> whole_tex(4 * 128, 0xEE);
    _vk3_texture_interleave_16x16_blocked_etc(whole_tex.data(), etc.data(), size, size, pitch, VK3_TEXEL_FORMAT_ETC);

    const vora_surface_specifier s =
        texture_spec(VK3_TEXEL_FORMAT_ETC, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, size, size);
    const vora_surface_specifier d =
        texture_spec(VK3_TEXEL_FORMAT_ETC, VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, size, size);
    for (const vora_convert_rectangle rect : {vora_convert_rectangle{0, 0, 0, 0, 16, size},
                                              vora_convert_rectangle{0, 0, 0, 0, 20, 24}}) {
        std::vector<u8> out(4 * 128, 0xEE);
        vora_convert_request req;
        _vora_convert_request_initialize(&req, out.data(), 0, &d, etc.data(), pitch, &s, nullptr, 0, &rect,
                                         VORA_FALSE, VORA_FALSE, VORA_FALSE, VORA_CONVERT_SOURCE_OPENGLES);
        ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
        /* Every block the rectangle covers is where the whole upload puts it; the rest is untouched. */
        const u32 blocks_across = (rect.width + 3) / 4, blocks_down = (rect.height + 3) / 4;
        for (u32 by = 0; by < size / 4; by++) {
            for (u32 bx = 0; bx < size / 4; bx++) {
                const size_t at =
                    ((by / 4 * 2 + bx / 4) * 16 + vora_convert_block_interleave_lut[by % 4 * 16 + bx % 4]) * 8;
                const bool inside = bx < blocks_across && by < blocks_down;
                static const u8 untouched[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
                const u8 *want = inside ? &whole_tex[at] : untouched;
                EXPECT_EQ(0, memcmp(want, &out[at], 8)) << rect.width << "x" << rect.height << " block " << bx
                                                         << "," << by;
            }
        }
    }
}

} // namespace

/* Textures one or two texels wide have a texel-row pitch of one byte, but their rows of blocks
 * are a whole block apart: the converter reads them where the layout's ETC interleave does. */
TEST(EtcUpload, NarrowTexturesReadWholeBlockRows)
{
    for (u32 w : {1u, 2u}) {
        for (u32 h : {5u, 8u, 16u, 20u, 33u}) {
            const u32 block_rows = (h + 3) / 4;
            const std::vector<u8> etc = random_bytes((size_t)block_rows * 8, w * 100 + h);
            const size_t out = (size_t)((h + 15) / 16) * 128;
            std::vector<u8> converted(out, 0xEE), reference(out, 0xEE);
            _vk3_texture_interleave_16x16_blocked_etc(reference.data(), etc.data(), (s32)w, (s32)h, 1,
                                                      VK3_TEXEL_FORMAT_ETC);
            const vora_surface_specifier s =
                texture_spec(VK3_TEXEL_FORMAT_ETC, VK3_TEXTURE_ADDRESSING_MODE_LINEAR, (u16)w, (u16)h);
            const vora_surface_specifier d =
                texture_spec(VK3_TEXEL_FORMAT_ETC, VK3_TEXTURE_ADDRESSING_MODE_16X16_BLOCKED, (u16)w, (u16)h);
            const vora_convert_rectangle rect = {0, 0, 0, 0, w, h};
            vora_convert_request req;
            _vora_convert_request_initialize(&req, converted.data(), 0, &d, etc.data(), 1, &s, nullptr, 0, &rect,
                                             VORA_FALSE, VORA_FALSE, VORA_FALSE, VORA_CONVERT_SOURCE_OPENGLES);
            ASSERT_EQ(VORA_TRUE, _vora_convert_texture(&req));
            EXPECT_EQ(reference, converted) << w << "x" << h;
            /* Block row j of the source is the block at (0, j). */
            for (u32 j = 0; j < block_rows; j++) {
                const size_t at = ((j / 4) * 16 + vora_convert_block_interleave_lut[(j % 4) * 16]) * 8;
                EXPECT_EQ(0, memcmp(&etc[(size_t)j * 8], &converted[at], 8)) << w << "x" << h << " block row " << j;
            }
        }
    }
}
