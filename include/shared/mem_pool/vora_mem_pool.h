// The frame memory pool: many small pieces of GPU memory that live as long as
// one frame, bumped out of 64 KiB blocks that are mapped for CPU writing only
// while the pool is mapped, and released all at once.
#ifndef VORA_SHARED_MEM_POOL_H
#define VORA_SHARED_MEM_POOL_H

#include "base/vora_mem.h"

VORA_C_BEGIN

#define VORA_MMP_BLOCKS_PER_SUPERBLOCK 128u

typedef struct _vora_mmp_block {
    vora_mem_handle handle;
    vora_addr base_vora_address; /* GPU address of the first byte */
    void *mapped_address;        /* while mapped: CPU address of the first unused byte */
    u32 size;
    u32 allocated; /* bytes handed out from the start */
} vora_mmp_block;

typedef struct _vora_mmp_superblock {
    u32 n_blocks; /* blocks in use */
    struct _vora_mmp_superblock *prev; /* the older superblock */
    vora_mmp_block blocks[VORA_MMP_BLOCKS_PER_SUPERBLOCK];
} vora_mmp_superblock;

typedef struct vora_mem_pool_ {
    vora_base_ctx_handle base_ctx;
    vora_mmp_superblock *last_superblock; /* newest; null while the pool holds no memory */
    vora_mmp_block *current_block;        /* the block small pieces fill */
    int map_nesting;                      /* open maps */
} vora_mem_pool;

/* An empty pool; always VORA_ERR_NO_ERROR. */
vora_err_code _vora_mem_pool_init(vora_mem_pool *pool, vora_base_ctx_handle base_ctx);
/* Ends any open map and frees every block; the pool is empty again. */
void _vora_mem_pool_destroy(vora_mem_pool *pool);
/* Maps can nest; the outermost makes the current block ready and maps it. */
vora_err_code _vora_mem_pool_map(vora_mem_pool *pool);
void _vora_mem_pool_unmap(vora_mem_pool *pool);
/* A piece of size bytes rounded up to 64, only while mapped: its CPU address,
 * and its GPU address in *vora_mem_addr; null on failure. */
void *_vora_mem_pool_alloc(vora_mem_pool *pool, u32 size, vora_addr *vora_mem_addr);
/* The same, also giving the block's handle and the piece's offset in it. */
void *_vora_mem_pool_alloc_with_handle_and_offset(vora_mem_pool *pool, u32 size, vora_addr *vora_mem_addr,
                                                  vora_mem_handle *handle, u32 *offset);

VORA_C_END

#endif
