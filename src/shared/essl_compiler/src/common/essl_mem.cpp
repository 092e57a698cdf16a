// Memory pools and the allocation tracker all pools of one compiler draw from.
#include "common/essl_mem.h"

#include <string.h>

namespace essl {

namespace {

constexpr size_t round_up(size_t v, size_t a) { return (v + (a - 1)) & ~(a - 1); }

// The header is padded so that the data behind it keeps the pool's alignment.
constexpr size_t BLOCK_HEADER_SIZE = round_up(sizeof(mempool_block), ESSL_MEMPOOL_ALIGNMENT);

mempool_block *allocate_block(mempool_tracker *tracker, size_t n)
{
    // The caller's allocator takes a 32-bit size: refuse what it cannot express.
    if (n > (size_t)UINT32_MAX - BLOCK_HEADER_SIZE) {
        tracker->out_of_memory_encountered = ESSL_TRUE;
        return nullptr;
    }
    void *mem = tracker->alloc((essl_size_t)(BLOCK_HEADER_SIZE + n));
    if (mem == nullptr) {
        tracker->out_of_memory_encountered = ESSL_TRUE;
        return nullptr;
    }
    mempool_block *block = static_cast<mempool_block *>(mem);
    block->previous_block = nullptr;
    block->size = n;
    block->space_used = 0;
    block->data = static_cast<char *>(mem) + BLOCK_HEADER_SIZE;
    tracker->size_allocated += BLOCK_HEADER_SIZE + n;
    tracker->size += n;
    tracker->blocks_allocated += 1;
    if (tracker->size_allocated > tracker->peak_allocated) tracker->peak_allocated = tracker->size_allocated;
    return block;
}

}  // namespace

void _essl_mempool_fail_alloc_handler(void) {}

void _essl_mempool_tracker_init(mempool_tracker *tracker, alloc_func alloc, free_func free_fn)
{
    memset(tracker, 0, sizeof(*tracker));
    tracker->alloc = alloc;
    tracker->free = free_fn;
    tracker->out_of_memory_encountered = ESSL_FALSE;
}

memerr _essl_mempool_init(mempool *pool, size_t block_size, mempool_tracker *tracker)
{
    assert(tracker != nullptr);
    if (block_size == 0) block_size = ESSL_MEMPOOL_DEFAULT_BLOCK_SIZE;
    pool->block_size = block_size;
    pool->tracker = tracker;
    pool->last_block = nullptr;
    if (tracker->out_of_memory_encountered) return MEM_ERROR;
    pool->last_block = allocate_block(tracker, block_size);
    return pool->last_block != nullptr ? MEM_OK : MEM_ERROR;
}

void *_essl_mempool_alloc_unzeroed(mempool *pool, size_t size)
{
    mempool_tracker *tracker = pool->tracker;
    if (tracker->out_of_memory_encountered) return nullptr;
    tracker->allocations += 1;
    if (tracker->fail_on_allocation != 0 && tracker->allocations >= tracker->fail_on_allocation) {
        tracker->out_of_memory_encountered = ESSL_TRUE;
        _essl_mempool_fail_alloc_handler();
        return nullptr;
    }
    if (size > SIZE_MAX - ESSL_MEMPOOL_ALIGNMENT) {
        tracker->out_of_memory_encountered = ESSL_TRUE;
        return nullptr;
    }
    size_t aligned = round_up(size, ESSL_MEMPOOL_ALIGNMENT);
    mempool_block *cur = pool->last_block;
    if (cur == nullptr) return nullptr;

    if (size <= cur->size && cur->space_used <= cur->size - size) {
        char *piece = cur->data + cur->space_used;
        // A piece at the very end of a block may round past it; the next request will not fit.
        cur->space_used += aligned;
        tracker->size_used += aligned;
        return piece;
    }

    mempool_block *block;
    if (size > pool->block_size || cur->space_used < size) {
        // A dedicated block behind the current one, which stays current.
        block = allocate_block(tracker, size);
        if (block == nullptr) return nullptr;
        block->previous_block = cur->previous_block;
        cur->previous_block = block;
    } else {
        block = allocate_block(tracker, pool->block_size);
        if (block == nullptr) return nullptr;
        block->previous_block = cur;
        pool->last_block = block;
    }
    block->space_used = aligned;
    tracker->size_used += aligned;
    return block->data;
}

void *_essl_mempool_alloc(mempool *pool, size_t size)
{
    void *piece = _essl_mempool_alloc_unzeroed(pool, size);
    if (piece != nullptr) memset(piece, 0, size);
    return piece;
}

void _essl_mempool_destroy(mempool *pool)
{
    if (pool == nullptr) return;
    mempool_tracker *tracker = pool->tracker;
    mempool_block *block = pool->last_block;
    while (block != nullptr) {
        mempool_block *prev = block->previous_block;
        tracker->size_allocated -= BLOCK_HEADER_SIZE + block->size;
        tracker->size -= block->size;
        tracker->size_used -= block->space_used;
        tracker->blocks_allocated -= 1;
        tracker->free(block);
        block = prev;
    }
    pool->last_block = nullptr;
}

/* Releases every piece. One block of the pool's block size is kept for the pieces to come: a pool
 * cleared once per item of a long list would otherwise give a block back to the allocator and take
 * a fresh one each time. */
memerr _essl_mempool_clear(mempool *pool)
{
    mempool_tracker *tracker = pool->tracker;
    mempool_block *kept = nullptr;
    for (mempool_block *block = pool->last_block; block != nullptr;) {
        mempool_block *prev = block->previous_block;
        tracker->size_used -= block->space_used;
        if (kept == nullptr && block->size == pool->block_size) {
            kept = block;
        } else {
            tracker->size_allocated -= BLOCK_HEADER_SIZE + block->size;
            tracker->size -= block->size;
            tracker->blocks_allocated -= 1;
            tracker->free(block);
        }
        block = prev;
    }
    if (kept == nullptr) {
        pool->last_block = nullptr;
        return _essl_mempool_init(pool, pool->block_size, tracker);
    }
    kept->previous_block = nullptr;
    kept->space_used = 0;
    pool->last_block = kept;
    return tracker->out_of_memory_encountered ? MEM_ERROR : MEM_OK;
}

void _essl_mempool_give_blocks(mempool *to, mempool *from)
{
    assert(to->tracker == from->tracker);
    mempool_block *newest = from->last_block;
    if (newest == nullptr) return;
    from->last_block = nullptr;
    if (to->last_block == nullptr) {
        to->last_block = newest;
        return;
    }
    // Behind the current block of `to`, which stays current.
    mempool_block *oldest = newest;
    while (oldest->previous_block != nullptr) oldest = oldest->previous_block;
    oldest->previous_block = to->last_block->previous_block;
    to->last_block->previous_block = newest;
}

mempool_tracker *_essl_mempool_get_tracker(mempool *pool) { return pool->tracker; }

}  // namespace essl
