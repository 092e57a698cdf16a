// Tile lists: grid, bins, scales, format, pointer count, pointer array and the master tile list.
#include <set>

#include "frame_builder_support.h"

namespace fb_test {
namespace {

// Checks how a render size becomes a tile list, and that the PP then reaches every tile. The first
// three tests drive a list directly: they allocate it, compare its grid or the words written to
// its memory, and free it. The last one goes through a whole frame builder and looks only at the
// pixels, so it covers the same grids end to end.
class TileList : public FrameBuilderTest {};

TEST_F(TileList, SizesFromTheRenderSize)
{
    // Tiles are the size divided by 16 and rounded up; bins are tiles divided by two to the power
    // of the scale. 1920x1080 gives 120x68 tiles, and scale 1 across leaves 60x68 = 4080 bins.
    // Format is nonzero only in rows scaled both ways. The pointer count equals the bins except
    // for 1x1, whose single bin still gets 2.
    struct Case {
        u32 w, h;
        u32 tiles_x, tiles_y, bins_x, bins_y, scale_x, scale_y, format, pointers;
    } cases[] = {
        {800, 480, 50, 30, 50, 30, 0, 0, 0, 1500},
        {1920, 1080, 120, 68, 60, 68, 1, 0, 0, 4080},
        {2048, 2048, 128, 128, 64, 64, 1, 1, 1, 4096},
        {4096, 4096, 256, 256, 64, 64, 2, 2, 2, 4096},
        {4096, 16, 256, 1, 128, 1, 1, 0, 0, 128},
        /* 256 tiles wide and 3 rows: the bin stride must fit its 8-bit field. */
        {4096, 48, 256, 3, 128, 3, 1, 0, 0, 384},
        {4096, 256, 256, 16, 128, 16, 1, 0, 0, 2048},
        {4096, 272, 256, 17, 128, 17, 1, 0, 0, 2176},
        {1, 1, 1, 1, 1, 1, 0, 0, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        vora_tilelist *t = _vora_tilelist_alloc(c.w, c.h, 1, ctx_);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.tiles_x, t->master_tile_width);
        EXPECT_EQ(c.tiles_y, t->master_tile_height);
        EXPECT_EQ(c.bins_x, t->slave_tile_width);
        EXPECT_EQ(c.bins_y, t->slave_tile_height);
        EXPECT_LT(t->slave_tile_width, 256u) << "the bin stride field holds 8 bits";
        EXPECT_EQ(c.scale_x, t->binning_scale_x);
        EXPECT_EQ(c.scale_y, t->binning_scale_y);
        EXPECT_EQ(c.format, (u32)t->polygonlist_format);
        EXPECT_EQ(c.pointers, t->tile_pointers_to_load);
        // Each pointer owns a 512-byte slot in the bin memory, so 800x480 needs 1500 * 512 =
        // 768000 bytes.
        EXPECT_EQ(c.pointers * 512u, _vora_mem_size_get(t->slave_tile_list_mem));
        _vora_tilelist_free(t);
    }
}

TEST_F(TileList, ResetPointsEveryBinBackAtItsSlot)
{
    vora_tilelist *t = _vora_tilelist_alloc(800, 480, 1, ctx_);
    ASSERT_NE(nullptr, t);
    // Filled with a recognisable wrong value first, so a pointer that the reset skips cannot look
    // right by chance.
    std::vector<u32> garbage(t->tile_pointers_to_load, 0xDEADBEEFu);
    _vora_mem_write(t->pointer_array_mem, 0, garbage.data(), (u32)(garbage.size() * 4));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_tilelist_reset(t));
    std::vector<u32> ptr(t->tile_pointers_to_load);
    _vora_mem_read(ptr.data(), t->pointer_array_mem, 0, (u32)(ptr.size() * 4));
    const u32 base = _vora_mem_vora_addr_get(t->slave_tile_list_mem, 0);
    // Slots follow each other in bin order; bin 3, for example, starts at base + 1536.
    for (u32 i = 0; i < ptr.size(); i++) ASSERT_EQ(base + i * 512u, ptr[i]) << "bin " << i;
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_tilelist_change_splitcount(t, 4));
    EXPECT_EQ(4u, t->split_count);
    _vora_tilelist_free(t);
}

TEST_F(TileList, MasterTileListVisitsEveryTileOnceAcrossProcessors)
{
    vora_tilelist *t = _vora_tilelist_alloc(100, 60, 3, ctx_);
    ASSERT_NE(nullptr, t);
    const u32 tiles = t->master_tile_width * t->master_tile_height;
    // Sizes are in 8-byte commands: two per tile, plus room for leftover tiles and the end
    // command, rounded to 4. 100x60 is 7x4 = 28 tiles, so this is (9 * 2 + 6) & ~3 = 24. The
    // largest share of 10 tiles needs 21.
    const u32 per_pp = ((tiles / 3) * 2 + 3 + 3) & ~3u;
    // The list must have its memory before the write below, which fills the block found in t.
    t->master_tile_list_mem = _vora_mem_alloc(ctx_, per_pp * 3 * 8, 64, VORA_PP_READ | VORA_CPU_WRITE);
    ASSERT_NE(nullptr, t->master_tile_list_mem);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_tilelist_write_master_tile_list(t));
    std::vector<u32> words(per_pp * 3 * 2);
    _vora_mem_read(words.data(), t->master_tile_list_mem, 0, (u32)(words.size() * 4));
    std::set<u32> seen;
    const u32 bins = _vora_mem_vora_addr_get(t->slave_tile_list_mem, 0);
    for (u32 p = 0; p < 3; p++) {
        EXPECT_EQ(p * per_pp, t->pp_master_tile_list_offsets[p]);
        // The offsets count 8-byte commands, while the vector holds 32-bit words, hence the factor
        // of 2.
        u32 at = 2 * t->pp_master_tile_list_offsets[p];
        for (;;) {
            // Ends the walk with a failure if a processor's list lacks its end command, instead of
            // running past the buffer.
            ASSERT_LT(at + 1, words.size());
            if (words[at] == 0 && words[at + 1] == 0xBC000000u) break;
            ASSERT_EQ(0xB8000000u, words[at + 1] & 0xFFFF0000u);
            u32 x = words[at + 1] & 0xFF, y = (words[at + 1] >> 8) & 0xFF;
            // The key is unique because the grid is 7 tiles wide, well below 64.
            EXPECT_TRUE(seen.insert(y * 64 + x).second) << "tile visited twice";
            // At this size nothing is scaled, so tile and bin coordinates are the same.
            u32 bin = y * t->slave_tile_width + x;
            // The command carries the bin's address in 8-byte units, which loses nothing because
            // slots are 512 bytes apart.
            EXPECT_EQ(0xE0000002u | ((bins + bin * 512u) >> 3), words[at + 2]);
            EXPECT_EQ(0xB0000000u, words[at + 3]);
            at += 4;
        }
    }
    // No tile came up twice, so a matching count of 28 means none was left out.
    EXPECT_EQ(tiles, seen.size());
    _vora_tilelist_free(t);
}

/* Rendered on the model, a cleaned frame writes the clear colour to every pixel of outputs whose
 * sides are not multiples of the tile (1, 15, 17), at the largest size in one direction, and with
 * the 256-tile-wide grid whose bins are halved. */
TEST_F(TileList, ClearReachesEveryPixelAtEdgeSizes)
{
    const struct {
        u16 w, h;
    } cases[] = {{1, 1}, {15, 15}, {16, 16}, {17, 17}, {17, 1}, {1, 17}, {4096, 17}, {17, 4096}, {4096, 272}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        vora_surface *out = color(c.w, c.h);
        ASSERT_NE(nullptr, out);
        // The surface starts with bytes unlike the clear colour, so an untouched pixel counts as
        // wrong.
        std::vector<u8> junk(out->datasize, 0x5A);
        _vora_mem_write(out->mem_ref->vora_memory, out->mem_offset, junk.data(), (u32)junk.size());
        vora_frame_builder *fb = builder(2);
        _vora_frame_builder_set_output(fb, 0, out, VORA_OUTPUT_COLOR);
        _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R, 0x1234);
        _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_G, 0x5678);
        _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_B, 0x9ABC);
        _vora_frame_builder_set_clear_value(fb, VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_A, 0xDEF0);
        _vora_frame_builder_clean(fb);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_frame_builder_swap(fb));
        _vora_frame_builder_wait_all(fb);
        EXPECT_EQ(VORA_JOB_STATUS_END_SUCCESS, _vora_frame_builder_get_framebuilder_completion_status(fb));
        // Rows are stepped by pitch but only c.w pixels are read, so padding beyond the width is
        // not judged.
        std::vector<u32> row(c.w);
        u32 wrong = 0;
        for (u32 y = 0; y < c.h; y++) {
            _vora_mem_read(row.data(), out->mem_ref->vora_memory, out->mem_offset + y * out->format.pitch, c.w * 4u);
            // The top byte of each 16-bit clear value, in ARGB order: DE, 12, 56, 9A. Mismatches
            // are counted so that a bad size reports one failure rather than one per pixel.
            for (u32 v : row) wrong += v != 0xDE12569Au;
        }
        EXPECT_EQ(0u, wrong) << "pixels not cleared";
        free_builder(fb);
    }
}

} // namespace
} // namespace fb_test
