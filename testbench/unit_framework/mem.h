// The test framework's memory pool: pieces of large malloc'ed blocks, handed
// out by bumping a cursor and released all together when the pool is destroyed.
#ifndef UNIT_FRAMEWORK_MEM_H
#define UNIT_FRAMEWORK_MEM_H

#include <stddef.h>
#include <stdint.h>

#include "vora_tpi.h"

typedef struct mempool_block {
    struct mempool_block* previous_block;
    size_t size;
    size_t space_used;
    size_t allocated;
    unsigned char* data;
} mempool_block;

typedef struct mempool {
    mempool_block* last_block;
    size_t block_size;
    uint32_t allocations;
    int32_t max_allocations;
    vora_tpi_mutex mutex;
} mempool;

typedef enum memerr {
    MEM_ERROR = 0,
    MEM_OK = 1
} memerr;

/* Block size used when 0 is asked for. */
extern const size_t default_block_size;

memerr _test_mempool_init(mempool* pool, size_t block_size);
void* _test_mempool_alloc(mempool* pool, size_t size);
memerr _test_mempool_destroy(mempool* pool);

#endif
