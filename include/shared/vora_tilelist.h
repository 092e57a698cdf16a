// Tile lists of one internal frame: the 16x16 tile grid, the bin grid the polygon-list builder
// sorts primitives into, the bin-list memory (512 bytes per bin) and the pointer array from which
// the builder takes each bin's first write address.
#ifndef VORA_SHARED_VORA_TILELIST_H
#define VORA_SHARED_VORA_TILELIST_H

#include "base/vora_mem.h"
#include "base/vora_types.h"

typedef enum vora_polygon_list_primitive_format {
    VORA_PLIST_FORMAT_LEGACY_1X1 = 0,
    VORA_PLIST_FORMAT_SUPER_TILING_2X2 = 1,
    VORA_PLIST_FORMAT_SUPER_TILING_4X4 = 2
} vora_polygon_list_primitive_format;

/* Bytes of one bin's list slot, and of the pointer array. */
#define VORA_TILELIST_BIN_BYTES 512u
#define VORA_TILELIST_POINTER_ARRAY_BYTES 16400u
#define VORA_TILELIST_MAX_SPLIT 8u

typedef struct vora_tilelist {
    vora_mem_handle master_tile_list_mem;
    vora_mem_handle slave_tile_list_mem;
    vora_mem_handle pointer_array_mem;
    u32 width;
    u32 height;
    u32 master_tile_width;
    u32 master_tile_height;
    u32 slave_tile_width;
    u32 slave_tile_height;
    u32 binning_scale_x;
    u32 binning_scale_y;
    vora_polygon_list_primitive_format polygonlist_format;
    u32 tile_pointers_to_load;
    u32 split_count;
    u32 pp_master_tile_list_offsets[8];
} vora_tilelist;

VORA_C_BEGIN

/* A ready tile list (sizes, memory, pointer array), or null when memory runs out. */
VORA_EXPORT vora_tilelist *_vora_tilelist_alloc(u32 width, u32 height, u32 split_count,
                                                vora_base_ctx_handle base_ctx);
/* Points every bin back at the start of its slot; VORA_ERR_OUT_OF_MEMORY when unmappable. */
VORA_EXPORT vora_err_code _vora_tilelist_reset(vora_tilelist *list);
VORA_EXPORT vora_err_code _vora_tilelist_change_splitcount(vora_tilelist *list, u32 new_split_count);
VORA_EXPORT void _vora_tilelist_free(vora_tilelist *list);
/* Fills master_tile_list_mem (allocated by the caller) with each PP core's walk over the tiles. */
VORA_EXPORT vora_err_code _vora_tilelist_write_master_tile_list(vora_tilelist *list);

VORA_C_END

#endif
