// Memory pools: zero-filled pieces handed out from blocks that are released only
// as a whole, and the tracker through which all pools of one compiler draw memory.
#ifndef ESSL_MEM_H
#define ESSL_MEM_H

#include "common/essl_common.h"

namespace essl {

struct mempool_tracker {
    alloc_func alloc;
    free_func free;
    size_t size_allocated;
    size_t size;
    size_t size_used;
    size_t peak_allocated;
    unsigned blocks_allocated;
    unsigned allocations;
    unsigned fail_on_allocation;
    essl_bool out_of_memory_encountered;
};

struct mempool_block {
    mempool_block *previous_block;
    size_t size;
    size_t space_used;
    char *data;
};

struct mempool {
    mempool_block *last_block;
    size_t block_size;
    mempool_tracker *tracker;
};

constexpr size_t ESSL_MEMPOOL_DEFAULT_BLOCK_SIZE = 4096;
// Pieces are rounded to this so that every piece is aligned for pointers,
// 64-bit integers and doubles on every host.
constexpr size_t ESSL_MEMPOOL_ALIGNMENT = 8;

void _essl_mempool_tracker_init(mempool_tracker *tracker, alloc_func alloc, free_func free_fn);
memerr _essl_mempool_init(mempool *pool, size_t block_size, mempool_tracker *tracker);
void *_essl_mempool_alloc(mempool *pool, size_t size);
// As _essl_mempool_alloc, for memory the caller writes before it reads it: the piece is not zeroed.
void *_essl_mempool_alloc_unzeroed(mempool *pool, size_t size);
void _essl_mempool_destroy(mempool *pool);
memerr _essl_mempool_clear(mempool *pool);
// Hands every block of `from` to `to`, which releases them with its own; `from`
// is left without blocks. Both pools draw from the same tracker.
void _essl_mempool_give_blocks(mempool *to, mempool *from);
mempool_tracker *_essl_mempool_get_tracker(mempool *pool);
void _essl_mempool_fail_alloc_handler(void);

}  // namespace essl

#endif
