// The frame memory pool. Pieces are bumped out of the current 64 KiB block;
// a piece that does not fit gets a block of its own when it is large or when
// the current block still has much room, else it starts a new current block.
// Block records come 128 to a superblock, chained newest first.
#include "shared/mem_pool/vora_mem_pool.h"

#include "base/vora_debug.h"

namespace {

// Hands out 64-byte aligned pieces of GPU memory that the CPU can write while the pool is mapped.
// Mapping readies the current block, allocation advances through it and adds blocks as needed, and
// the outermost unmap closes every block still mapped. Pieces are not released singly: their
// memory stays until the pool is destroyed, and a later mapping goes on after the last piece. The
// nesting count, the current block and the superblock chain are changed without a lock here, so
// calls on one pool must not overlap.
constexpr u32 kBlockSize = 0x10000;
constexpr u32 kPieceAlignment = 64;
// The most room that may be abandoned at the end of a current block when a new one replaces it.
constexpr u32 kSmallRemainder = 4096;
constexpr u32 kBlockRights = VORA_PP_READ | VORA_GP_READ | VORA_GP_WRITE | VORA_CPU_WRITE;

/* A new block of size bytes in the newest superblock (a new superblock when
 * that one is full); null when memory runs out. */
vora_mmp_block *_vora_mem_pool_new_block(vora_mem_pool *pool, u32 size)
{
    if (NULL == pool->last_superblock || pool->last_superblock->n_blocks >= VORA_MMP_BLOCKS_PER_SUPERBLOCK) {
        vora_mmp_superblock *superblock = (vora_mmp_superblock *)_vora_sys_malloc(sizeof(vora_mmp_superblock));
        if (NULL == superblock) return NULL;
        superblock->n_blocks = 0;
        superblock->prev = pool->last_superblock;
        pool->last_superblock = superblock;
        VORA_DEBUG_ASSERT(0 == superblock->n_blocks,
                          ("Internal consistency problem: new superblock already has allocated blocks\n"));
    }
    vora_mmp_superblock *superblock = pool->last_superblock;
    // The slot is claimed only when n_blocks rises below, so a failed allocation leaves it free
    // for the next try and the walks over n_blocks never meet a half-filled record.
    vora_mmp_block *block = &superblock->blocks[superblock->n_blocks];
    block->handle = _vora_mem_alloc(pool->base_ctx, size, kPieceAlignment, kBlockRights);
    if (NULL == block->handle) return NULL;
    block->base_vora_address = _vora_mem_vora_addr_get(block->handle, 0);
    block->mapped_address = NULL;
    block->size = size;
    block->allocated = 0;
    superblock->n_blocks += 1;
    return block;
}

// Maps only the unused tail, from allocated to the end, so mapped_address points at the next free
// byte rather than the block's start. The block must have room left, or the area would be empty.
vora_bool map_block(vora_mmp_block *block)
{
    VORA_DEBUG_ASSERT(NULL == block->mapped_address, ("Double map of block in vora memory pool"));
    block->mapped_address = _vora_mem_ptr_map_area(block->handle, block->allocated, block->size - block->allocated,
                                                   kPieceAlignment, VORA_MEM_PTR_NO_PRE_UPDATE | VORA_MEM_PTR_WRITABLE);
    return (NULL != block->mapped_address) ? VORA_TRUE : VORA_FALSE;
}

void unmap_block(vora_mmp_block *block)
{
    VORA_DEBUG_ASSERT(NULL != block->mapped_address, ("Unmap of unmapped block in vora memory pool"));
    _vora_mem_ptr_unmap_area(block->handle);
    block->mapped_address = NULL;
}

} // namespace

VORA_C_BEGIN

vora_err_code _vora_mem_pool_init(vora_mem_pool *pool, vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(pool);
    pool->base_ctx = base_ctx;
    pool->last_superblock = NULL;
    pool->current_block = NULL;
    pool->map_nesting = 0;
    return VORA_ERR_NO_ERROR;
}

// Frees all blocks and superblocks, newest first, which ends the life of every piece handed out.
// Open mappings are unwound beforehand, because unmapping needs the block handles. The pool is
// left as after init and can be mapped again.
void _vora_mem_pool_destroy(vora_mem_pool *pool)
{
    VORA_DEBUG_ASSERT_POINTER(pool);
    if (NULL == pool->last_superblock) return;
    while (pool->map_nesting > 0) _vora_mem_pool_unmap(pool);

    vora_mmp_superblock *superblock = pool->last_superblock;
    while (NULL != superblock) {
        vora_mmp_superblock *older = superblock->prev;
        for (u32 i = superblock->n_blocks; i > 0; --i) {
            _vora_mem_free(superblock->blocks[i - 1].handle);
            superblock->blocks[i - 1].handle = NULL;
        }
        _vora_sys_free(superblock);
        superblock = older;
    }
    pool->last_superblock = NULL;
    pool->current_block = NULL;
}

vora_err_code _vora_mem_pool_map(vora_mem_pool *pool)
{
    VORA_DEBUG_ASSERT_POINTER(pool);
    // Only the outermost map touches a block; nested calls just raise the count.
    if (pool->map_nesting < 1) {
        if (NULL == pool->current_block) {
            vora_mmp_block *block = _vora_mem_pool_new_block(pool, kBlockSize);
            if (NULL == block) {
                // With no current block nothing has been handed out yet, so destroying loses no
                // pieces and frees a superblock that may have been added before the block failed.
                _vora_mem_pool_destroy(pool);
                return VORA_ERR_OUT_OF_MEMORY;
            }
            pool->current_block = block;
        } else if (pool->current_block->allocated == pool->current_block->size) {
            // A full block has no tail to map, so a fresh one takes over. On failure the old
            // blocks stay, since their pieces may still be in use.
            vora_mmp_block *block = _vora_mem_pool_new_block(pool, kBlockSize);
            if (NULL == block) return VORA_ERR_OUT_OF_MEMORY;
            pool->current_block = block;
        }
        // On failure the nesting count is still 0, so the caller must not pair this call with an
        // unmap.
        if (!map_block(pool->current_block)) return VORA_ERR_FUNCTION_FAILED;
    }
    pool->map_nesting += 1;
    return VORA_ERR_NO_ERROR;
}

void _vora_mem_pool_unmap(vora_mem_pool *pool)
{
    VORA_DEBUG_ASSERT_POINTER(pool);
    VORA_DEBUG_ASSERT(pool->map_nesting >= 1, ("Unmap of unmapped vora memory pool"));
    pool->map_nesting -= 1;
    // CPU pointers from the allocations stay usable until the count gets back to 0.
    if (0 != pool->map_nesting) return;

    /* Every block, not only the newest run of mapped ones: an own block unmapped by an earlier
     * unmap may lie between a current block that was replaced and the one that replaced it. */
    for (vora_mmp_superblock *superblock = pool->last_superblock; NULL != superblock; superblock = superblock->prev) {
        for (u32 i = superblock->n_blocks; i > 0; --i) {
            if (NULL != superblock->blocks[i - 1].mapped_address) unmap_block(&superblock->blocks[i - 1]);
        }
    }
}

void *_vora_mem_pool_alloc_with_handle_and_offset(vora_mem_pool *pool, u32 size, vora_addr *vora_mem_addr,
                                                  vora_mem_handle *handle, u32 *offset)
{
    VORA_DEBUG_ASSERT_POINTER(pool);
    VORA_DEBUG_ASSERT(pool->map_nesting >= 1, ("Allocation from unmapped vora memory pool"));
    VORA_DEBUG_ASSERT(NULL != vora_mem_addr, ("Allocation without request for vora address"));
    // Sizes above 0xFFFFFFC0 would wrap around when rounded up and come out as a tiny piece.
    if (size > 0xFFFFFFFFu - (kPieceAlignment - 1)) return NULL;
    // Rounds up to a multiple of 64: 100 becomes 163 & ~63 = 128. This also keeps allocated a
    // multiple of 64, so each piece starts aligned.
    const u32 aligned = (size + kPieceAlignment - 1) & ~(kPieceAlignment - 1);

    vora_mmp_block *block = pool->current_block;
    const u32 room = block->size - block->allocated;
    if (room < aligned) {
        // With 6144 bytes left, a piece of 8192 gets its own block and the current one goes on
        // serving smaller pieces. A piece of 70000 rounds to 70016, more than 64 KiB, and gets its
        // own block however little room is left.
        if (room > kSmallRemainder || aligned > kBlockSize) {
            block = _vora_mem_pool_new_block(pool, aligned);
            if (NULL == block) return NULL;
        } else {
            // With 3072 bytes left, a piece of 4096 lands here: the 3072 bytes are given up and
            // the new block becomes current. The old block stays mapped until the outermost unmap,
            // as its pieces may still be being written.
            block = _vora_mem_pool_new_block(pool, kBlockSize);
            if (NULL == block) return NULL;
            pool->current_block = block;
        }
        (void)map_block(block);
    }
    VORA_DEBUG_ASSERT(block->size - block->allocated >= aligned, ("Internal block overflow in vora memory pool"));
    VORA_DEBUG_ASSERT(NULL != block->mapped_address, ("Internal unmapped block in vora memory pool"));

    void *result = block->mapped_address;
    *vora_mem_addr = block->base_vora_address + block->allocated;
    if (NULL != handle) *handle = block->handle;
    if (NULL != offset) *offset = block->allocated;
    // The pointer and allocated advance by the same amount, so the CPU address and the GPU address
    // computed above keep naming the same byte. An own block is full after this step.
    block->mapped_address = (u8 *)block->mapped_address + aligned;
    block->allocated += aligned;
    return result;
}

void *_vora_mem_pool_alloc(vora_mem_pool *pool, u32 size, vora_addr *vora_mem_addr)
{
    return _vora_mem_pool_alloc_with_handle_and_offset(pool, size, vora_mem_addr, NULL, NULL);
}

VORA_C_END
