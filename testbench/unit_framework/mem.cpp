// The test framework's memory pool.
#include "mem.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// Hands out memory by moving a cursor through large malloc'ed blocks; single pieces cannot be
// freed, and the pool is released in one walk. Init prepares the mutex and the first block, alloc
// works under that mutex, and destroy follows previous_block from last_block. last_block is the
// block still being filled, and a null there marks a pool that has nothing to serve from.
const size_t default_block_size = 4096;

namespace {

const char source_path[] = "testbench/unit_framework/mem";

const size_t header_size = (sizeof(mempool_block) + 15) & ~(size_t)15;

// Largest request whose rounding and block size cannot wrap.
const size_t max_request = SIZE_MAX - header_size - 16;

// Rounds up to a multiple of 16: 1 becomes 16, 16 stays and 17 becomes 32.
size_t round16(size_t size)
{
    return (size + 15) & ~(size_t)15;
}

// One malloc holding the header, rounded to 16 bytes, and `capacity` bytes of data.
mempool_block* create_block(size_t capacity)
{
    if (capacity > max_request) {
        fprintf(stderr, "Null result in %s:%d\n", source_path, __LINE__);
        return nullptr;
    }
    size_t total = header_size + capacity;
    unsigned char* raw = static_cast<unsigned char*>(malloc(total));
    if (raw == nullptr) {
        fprintf(stderr, "Null result in %s:%d\n", source_path, __LINE__);
        return nullptr;
    }
    mempool_block* block = reinterpret_cast<mempool_block*>(raw);
    block->previous_block = nullptr;
    block->size = capacity;
    block->space_used = 0;
    block->allocated = total;
    block->data = raw + header_size;
    return block;
}

} // namespace

memerr _test_mempool_init(mempool* pool, size_t block_size)
{
    if (pool == nullptr) {
        return MEM_ERROR;
    }
    pool->last_block = nullptr;
    if (!vora_tpi_mutex_init(&pool->mutex)) {
        return MEM_ERROR;
    }
    if (block_size == 0) {
        block_size = default_block_size;
    }
    pool->block_size = block_size;
    pool->allocations = 0;
    pool->max_allocations = -1;
    mempool_block* first = create_block(block_size);
    if (first == nullptr) {
        fprintf(stderr, "Null result in %s:%d\n", source_path, __LINE__);
        return MEM_ERROR;
    }
    pool->last_block = first;
    return MEM_OK;
}

void* _test_mempool_alloc(mempool* pool, size_t size)
{
    if (pool == nullptr) {
        return nullptr;
    }
    vora_tpi_mutex_lock(&pool->mutex);
    void* piece = nullptr;
    mempool_block* current = pool->last_block;
    if (current != nullptr) {
        pool->allocations++;
        // -1 means no limit. The counter has already gone up for this call, so with a limit of 3
        // the third call is the first to be refused.
        bool refused = pool->max_allocations != -1 && pool->allocations >= (uint32_t)pool->max_allocations;
        if (refused || size > max_request) {
            // Limit reached, or a request so large that its size arithmetic would wrap.
        } else if (current->space_used <= current->size && size <= current->size - current->space_used) {
            // The cursor is rounded up and can pass the capacity: 100 bytes taken from a block of
            // 100 leave space_used at 112. The test of space_used against size therefore comes
            // first, or the unsigned subtraction would wrap.
            piece = current->data + current->space_used;
            current->space_used += round16(size);
        } else if (pool->block_size < size || current->space_used < size) {
            // A dedicated block behind the current one, which keeps serving small requests.
            mempool_block* block = create_block(size);
            if (block != nullptr) {
                // With 1024-byte blocks and 112 bytes used, a request for 950 lands here and the
                // remaining 912 stay available.
                block->previous_block = current->previous_block;
                current->previous_block = block;
                block->space_used = round16(size);
                piece = block->data;
            }
        } else {
            // With 960 of 1024 used, a request for 100 gives up the last 64 bytes and starts a new
            // current block.
            mempool_block* block = create_block(pool->block_size);
            if (block != nullptr) {
                block->previous_block = current;
                pool->last_block = block;
                block->space_used = round16(size);
                piece = block->data;
            }
        }
    }
    vora_tpi_mutex_unlock(&pool->mutex);
    return piece;
}

memerr _test_mempool_destroy(mempool* pool)
{
    if (pool == nullptr || pool->last_block == nullptr) {
        return MEM_ERROR;
    }
    mempool_block* block = pool->last_block;
    while (block != nullptr) {
        mempool_block* previous = block->previous_block;
        free(block);
        block = previous;
    }
    // Lets a second destroy return MEM_ERROR before it reaches the mutex.
    pool->last_block = nullptr;
    vora_tpi_mutex_term(&pool->mutex);
    return MEM_OK;
}
