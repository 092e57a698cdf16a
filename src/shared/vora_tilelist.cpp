// Tile lists: grid and bin sizes, bin-list memory, the pointer array and the master tile list.
#include "shared/vora_tilelist.h"

#include "base/vora_debug.h"
#include "base/vora_runtime.h"

namespace {

/* Bins in one direction for a grid of `tiles` tiles and a scale (log2 of the bin size). */
u32 bins_for(u32 tiles, u32 scale)
{
    // A shift by 64 or more is undefined in C++, and from 32 on a single bin already covers any
    // 32-bit tile count.
    if (scale >= 32u) return 1u;
    u64 size = (u64)1 << scale;
    // Rounds up so that a partly filled bin counts: 45 tiles at scale 2 give (45 + 3) / 4 = 12
    // bins.
    return (u32)(((u64)tiles + size - 1u) / size);
}

/* The next binning scale: the shift doubles rather than growing by one. */
u32 next_scale(u32 scale) { return 0u == scale ? 1u : scale * 2u; }

// Points each entry at the start of its bin's list. It serves both the first setup and each reset,
// and needs the bin memory and tile_pointers_to_load to be in place.
vora_err_code write_pointer_array(vora_tilelist *list)
{
    VORA_DEBUG_ASSERT(NULL != list->pointer_array_mem, ("Invalid handlelist->pointer_array_mem"));
    VORA_DEBUG_ASSERT(NULL != list->slave_tile_list_mem, ("Invalid handlelist->slave_tile_list_mem"));
    u32 *ptr = (u32 *)_vora_mem_ptr_map_area(list->pointer_array_mem, 0, VORA_TILELIST_POINTER_ARRAY_BYTES, 4,
                                             VORA_MEM_PTR_WRITABLE);
    if (NULL == ptr) return VORA_ERR_OUT_OF_MEMORY;
    const vora_addr base = _vora_mem_vora_addr_get(list->slave_tile_list_mem, 0);
    // Bins lie one after another at a fixed distance. The master tile list computes bin addresses
    // with the same formula, and the two must stay in step.
    for (u32 i = 0; i < list->tile_pointers_to_load; i++) ptr[i] = base + i * VORA_TILELIST_BIN_BYTES;
    _vora_mem_ptr_unmap_area(list->pointer_array_mem);
    return VORA_ERR_NO_ERROR;
}

/* Point `k` of a Hilbert curve of `order` bit pairs. */
void hilbert_point(u32 k, u32 order, u32 *x, u32 *y)
{
    // Walks k from its highest bit pair down. The state s and the pair q form an index into three
    // packed constants, which give the next bit of x, the next bit of y and the state for the
    // following pair. Only the lowest 2 * order bits of k are used.
    u32 s = 0, px = 0, py = 0;
    for (u32 i = order; i > 0; i--) {
        u32 q = (k >> (2u * (i - 1u))) & 3u;
        u32 o = 4u * s + q;
        px = (px << 1) | ((0x39C6u >> o) & 1u);
        py = (py << 1) | ((0x936Cu >> o) & 1u);
        s = (0x3E6B94C1u >> (2u * o)) & 3u;
    }
    *x = px;
    *y = py;
}

} // namespace

VORA_C_BEGIN

vora_tilelist *_vora_tilelist_alloc(u32 width, u32 height, u32 split_count, vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT(width > 0u, ("list width must be > 0"));
    VORA_DEBUG_ASSERT(height > 0u, ("list height must be > 0"));
    VORA_DEBUG_ASSERT(split_count <= VORA_TILELIST_MAX_SPLIT, ("split count > VORA_MAX_PP_SPLIT_COUNT is not legal"));

    vora_tilelist *list = (vora_tilelist *)_vora_sys_calloc(1, sizeof(vora_tilelist));
    if (NULL == list) return NULL;
    list->width = width;
    list->height = height;
    list->split_count = split_count;
    // Tiles are 16 x 16 pixels and a partly covered one counts: 1920 x 1080 gives 120 x 68 tiles.
    list->master_tile_width = (width + 15u) / 16u;
    list->master_tile_height = (height + 15u) / 16u;

    u32 tw = list->master_tile_width, th = list->master_tile_height;
    u32 sx = 0, sy = 0, bw = tw, bh = th;
    /* A grid 256 tiles wide cannot keep 256 bins per row: the bin stride field has 8 bits. Up to
     * 16 rows the loop below would not scale at all, so halve the bin columns at once. */
    if (256u == tw && th <= 16u) {
        sx = 1;
        bw = (256u + 1u) / 2u;
    }
    // Merges tiles into larger bins until at most 4096 bins remain, always in the direction that
    // has more of them, with ties going to y. For 120 x 68 tiles, 8160 bins are too many: x goes
    // to scale 1, and 60 x 68 = 4080 fits.
    while ((u64)bw * bh > 4096u) {
        if (bw > bh) {
            // The scale is the total shift and not a further step, so the bins are counted again
            // from the full tile grid. Scales run 0, 1, 2, 4, 8.
            sx = next_scale(sx);
            bw = bins_for(tw, sx);
        } else {
            sy = next_scale(sy);
            bh = bins_for(th, sy);
        }
    }
    VORA_DEBUG_ASSERT(sx < 64u && sy < 64u, ("master tile list is too big\n"));
    list->slave_tile_width = bw;
    list->slave_tile_height = bh;
    list->binning_scale_x = sx;
    list->binning_scale_y = sy;
    u32 smaller = sx < sy ? sx : sy;
    // The smaller of the two scales selects the format, capped at 2: scales 1 and 0 give 0, scales
    // 4 and 2 give 2.
    list->polygonlist_format = (vora_polygon_list_primitive_format)(smaller > 2u ? 2u : smaller);
    // Rounded up to an even count, so 4081 bins load 4082 pointers. The bin memory is sized by the
    // rounded count, which keeps the extra pointer inside the block.
    list->tile_pointers_to_load = (bw * bh + 1u) & ~1u;

    list->slave_tile_list_mem = _vora_mem_alloc(base_ctx, list->tile_pointers_to_load * VORA_TILELIST_BIN_BYTES,
                                                1024, VORA_GP_WRITE | VORA_PP_READ);
    list->pointer_array_mem = _vora_mem_alloc(base_ctx, VORA_TILELIST_POINTER_ARRAY_BYTES, 16,
                                              VORA_GP_READ | VORA_GP_WRITE);
    // All failures share one exit, which works because the list was zeroed and _vora_tilelist_free
    // skips blocks that are null. The master tile list memory is not allocated here and must be
    // set before that list is written.
    if (NULL == list->slave_tile_list_mem || NULL == list->pointer_array_mem ||
        VORA_ERR_NO_ERROR != write_pointer_array(list)) {
        _vora_tilelist_free(list);
        return NULL;
    }
    return list;
}

vora_err_code _vora_tilelist_reset(vora_tilelist *list)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Null pointer list"));
    // Only the pointers go back to the starts of the bins. The old contents of the bins are left
    // in place.
    return write_pointer_array(list);
}

vora_err_code _vora_tilelist_change_splitcount(vora_tilelist *list, u32 new_split_count)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Null pointer list"));
    VORA_DEBUG_ASSERT(new_split_count <= VORA_TILELIST_MAX_SPLIT,
                      ("split count > VORA_MAX_PP_SPLIT_COUNT is not legal"));
    // Changes the number alone: the offsets and commands in the master tile list still follow the
    // old split until _vora_tilelist_write_master_tile_list runs again.
    list->split_count = new_split_count;
    return VORA_ERR_NO_ERROR;
}

void _vora_tilelist_free(vora_tilelist *list)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Null pointer list"));
    if (NULL != list->master_tile_list_mem) _vora_mem_free(list->master_tile_list_mem);
    if (NULL != list->slave_tile_list_mem) _vora_mem_free(list->slave_tile_list_mem);
    if (NULL != list->pointer_array_mem) _vora_mem_free(list->pointer_array_mem);
    _vora_sys_free(list);
}

// Writes one command stream for each pixel processor: two 8-byte commands for each tile, then a
// closing one. Tiles are visited bin by bin, and inside a bin along a Hilbert curve, so
// consecutive tiles are near each other.
vora_err_code _vora_tilelist_write_master_tile_list(vora_tilelist *list)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Null pointer list"));
    VORA_DEBUG_ASSERT(NULL != list->master_tile_list_mem, ("Invalid handlelist->master_tile_list_mem"));
    VORA_DEBUG_ASSERT(NULL != list->slave_tile_list_mem, ("Invalid handlelist->slave_tile_list_mem"));
    VORA_DEBUG_ASSERT(list->master_tile_width > 0u, ("tile width must be > 0"));
    VORA_DEBUG_ASSERT(list->master_tile_height > 0u, ("tile height must be > 0"));
    const u32 split = list->split_count;
    VORA_DEBUG_ASSERT(split >= 1u && split <= VORA_TILELIST_MAX_SPLIT,
                      ("split count > VORA_MAX_PP_SPLIT_COUNT is not legal"));

    const u32 tw = list->master_tile_width, th = list->master_tile_height;
    // Commands reserved for each processor, as a multiple of 4. The first 3 leaves room for one
    // more tile when the division has a remainder, plus the closing command. For 5 tiles and a
    // split of 2 this is (4 + 3 + 3) & ~3 = 8, and the fuller stream needs 3 * 2 + 1 = 7.
    const u32 per_pp = (((tw * th) / split) * 2u + 3u + 3u) & ~3u;
    const u32 total = per_pp * split;
    VORA_DEBUG_ASSERT((u64)total * 8u <= _vora_mem_size_get(list->master_tile_list_mem),
                      ("writing outside of master tile list"));
    u32 fill[VORA_TILELIST_MAX_SPLIT];
    for (u32 p = 0; p < split; p++) {
        // Offsets count 8-byte commands and not bytes, hence the factor of 2 when they index the
        // 32-bit words below.
        list->pp_master_tile_list_offsets[p] = p * per_pp;
        fill[p] = 0;
    }
    u32 *cmds = (u32 *)_vora_mem_ptr_map_area(list->master_tile_list_mem, 0, total * 8u, 3, VORA_MEM_PTR_WRITABLE);
    if (NULL == cmds) return VORA_ERR_OUT_OF_MEMORY;

    // Becomes the smallest order whose square covers the grid: a longer side of 120 tiles needs 7,
    // for 128.
    u32 order = 0;
    const u32 side = tw > th ? tw : th;
    while (((u32)1 << order) < side) order++;
    const vora_addr bins = _vora_mem_vora_addr_get(list->slave_tile_list_mem, 0);
    // A scale of 32 or more cannot be used as a shift of a 32-bit value. There the bin spans the
    // whole grid, in agreement with bins_for.
    const u32 bin_tiles_x = list->binning_scale_x >= 32u ? tw : ((u32)1 << list->binning_scale_x);
    const u32 bin_tiles_y = list->binning_scale_y >= 32u ? th : ((u32)1 << list->binning_scale_y);

    u32 pp = 0;
    int dir = 1;
    const u32 bin_count = list->slave_tile_width * list->slave_tile_height;
    for (u32 b = 0; b < bin_count; b++) {
        // Bins are numbered row by row, the same numbering that the pointer array uses.
        const u32 ox = (b % list->slave_tile_width) * bin_tiles_x;
        const u32 oy = (b / list->slave_tile_width) * bin_tiles_y;
        // Bins at the right and bottom edges may be cut: with 45 tiles in bins of 4, the last bin
        // starts at 44 and is 1 wide.
        const u32 cw = ox + bin_tiles_x > tw ? tw - ox : bin_tiles_x;
        const u32 ch = oy + bin_tiles_y > th ? th - oy : bin_tiles_y;
        const vora_addr bin_list = bins + b * VORA_TILELIST_BIN_BYTES;
        /* The curve visits the square at its origin first, so the bin's points come first. */
        u32 m = 0;
        const u32 bside = cw > ch ? cw : ch;
        while (((u32)1 << m) < bside) m++;
        const u64 points = (u64)1 << (2u * m);
        for (u64 k = 0; k < points; k++) {
            u32 x, y;
            hilbert_point((u32)k, order, &x, &y);
            // The curve fills a square with a power of two as its side, so points outside a
            // narrower or cut bin are passed over. A bin of 2 x 1 tests 4 points and keeps 2.
            if (x >= cw || y >= ch) continue;
            x += ox;
            y += oy;
            VORA_DEBUG_ASSERT(x < tw && y < th, ("x or y out of bin bounds!"));
            VORA_DEBUG_ASSERT(pp < split, ("pp_curr out of bounds!"));
            VORA_DEBUG_ASSERT(fill[pp] + 2u <= per_pp, ("writing into next PP's master tile list"));
            u32 *at = cmds + 2u * (list->pp_master_tile_list_offsets[pp] + fill[pp]);
            at[0] = 0;
            // Tile coordinates have 8 bits each, y above x, which covers the indices 0 to 255 of
            // the largest grid.
            at[1] = 0xB8000000u | ((y & 0xFFu) << 8) | (x & 0xFFu);
            // The shift and the mask together drop the low five bits of the address, so each bin
            // list has to start on a 32-byte boundary.
            at[2] = 0xE0000002u | ((bin_list >> 3) & ~0xE0000003u);
            at[3] = 0xB0000000u;
            fill[pp] += 2u;
            // Deals tiles back and forth, repeating the processor at each end: a split of 3 gives
            // 0, 1, 2, 2, 1, 0, 0. Each run of split tiles reaches every processor once, so the
            // streams differ by one tile at most, as the size reserved above assumes.
            if (split > 1u) {
                if (dir > 0) {
                    if (pp + 1u == split) dir = -1;
                    else pp++;
                } else {
                    if (0u == pp) dir = 1;
                    else pp--;
                }
            }
        }
    }
    // Every processor gets the closing command, even one that received no tiles. It is not added
    // to fill, so the check allows for it separately.
    for (u32 p = 0; p < split; p++) {
        VORA_DEBUG_ASSERT(fill[p] + 1u <= per_pp, ("writing into next PP's master tile list"));
        u32 *at = cmds + 2u * (list->pp_master_tile_list_offsets[p] + fill[p]);
        at[0] = 0;
        at[1] = 0xBC000000u;
    }
    _vora_mem_ptr_unmap_area(list->master_tile_list_mem);
    return VORA_ERR_NO_ERROR;
}

VORA_C_END
