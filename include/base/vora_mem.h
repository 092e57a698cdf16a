// GPU-visible memory blocks: handles, usage and mapping flags, the memory
// manager's operations and the inline forms that the rest of the driver calls
// to allocate, free, address, read, write and map GPU memory, tile heaps and
// external physical memory.
#ifndef VORA_BASE_MEM_H
#define VORA_BASE_MEM_H

#include "base/vora_runtime.h"
#include "base/vora_types.h"

VORA_C_BEGIN

/* The process-wide base context (the identical typedef may appear elsewhere). */
typedef struct vora_base_context *vora_base_ctx_handle;

/* First member of every block descriptor: the cached GPU address (0 when not
 * cached) and the CPU address while the block is mapped (null otherwise). */
typedef struct vora_mem_type {
    vora_addr vora_address;
    void *cpu_address;
} vora_mem_type;

/* One block of GPU-visible memory; null means no block. */
typedef vora_mem_type *vora_mem_handle;

/* Rights asked for when a block is allocated. */
typedef enum vora_mem_usage_flag {
    VORA_PP_READ = 1,
    VORA_PP_WRITE = 2,
    VORA_GP_READ = 4,
    VORA_GP_WRITE = 8,
    VORA_CPU_READ = 16,
    VORA_CPU_WRITE = 32,
    VORA_GP_L2_ALLOC = 64
} vora_mem_usage_flag;

/* Access of a CPU mapping. */
typedef enum vora_mem_ptr_flag {
    VORA_MEM_PTR_READABLE = 1,
    VORA_MEM_PTR_WRITABLE = 2,
    VORA_MEM_PTR_NO_PRE_UPDATE = 0x10000
} vora_mem_ptr_flag;

/* What a block descriptor describes. */
typedef enum vora_mem_subtype {
    VORA_MEM_TYPE_INVALID = 0,
    VORA_MEM_TYPE_NORMAL = 1,
    VORA_MEM_TYPE_HEAP = 2,
    VORA_MEM_TYPE_EXTERNAL_MEMORY = 3,
    VORA_MEM_TYPE_XSM_EXTERNAL_MEMORY = 4,
    VORA_MEM_TYPE_DMA_BUF_EXTERNAL_MEMORY = 5
} vora_mem_subtype;

/* ------------------------------------------------------- memory manager */

/* The memory system is process-wide; the context arguments are not used. */
VORA_EXPORT vora_err_code _vora_base_common_mem_open(vora_base_ctx_handle ctx);
VORA_EXPORT void _vora_base_common_mem_close(vora_base_ctx_handle ctx);

/* A block of at least requested_size bytes at a multiple of alignment (a
 * power of two; below 64 means 64), mapped for the CPU; null on failure. */
VORA_EXPORT vora_mem_handle _vora_base_common_mem_alloc(vora_base_ctx_handle ctx, u32 requested_size, u32 alignment,
                                                       u32 vora_access);
/* Frees a bank block, a heap or external memory; null is ignored. */
VORA_EXPORT void _vora_base_common_mem_free(vora_mem_handle mem);

/* GPU address of byte offset (offset may equal the size); for a heap the
 * address of that byte of the heap, 0xFFFFFFFF past its end. */
VORA_EXPORT vora_addr _vora_base_common_mem_addr_get_full(vora_mem_handle mem, u32 offset);
VORA_EXPORT u32 _vora_base_common_mem_size_get(vora_mem_handle mem);
VORA_EXPORT u32 _vora_base_common_mem_order_get(vora_mem_handle mem);
VORA_EXPORT u32 _vora_base_common_mem_alignment_get(vora_mem_handle mem);
VORA_EXPORT u32 _vora_base_common_mem_usage_get(vora_mem_handle mem);
/* Bytes allocated over all banks, read without locks. */
VORA_EXPORT u32 _vora_base_common_mem_get_total_allocated_size(void);

/* Starts a new holdback period: each bank then keeps memory up to the peak of
 * the last eight periods plus an eighth (at most 16 MiB more). */
VORA_EXPORT void _vora_base_common_mem_new_period(void);
/* Gives every free whole kernel block back and empties the descriptor pool. */
VORA_EXPORT void _vora_base_common_mem_free_unused_mem(vora_base_ctx_handle ctx);

/* The caller's block lists: memory that a job or sync handle frees at once. */
VORA_EXPORT vora_mem_handle _vora_base_common_mem_list_insert_after(vora_mem_handle current_handle,
                                                                    vora_mem_handle newnext_handle);
VORA_EXPORT vora_mem_handle _vora_base_common_mem_list_insert_before(vora_mem_handle current_handle,
                                                                     vora_mem_handle newprev_handle);
VORA_EXPORT vora_mem_handle _vora_base_common_mem_list_get_next(vora_mem_handle mem);
VORA_EXPORT vora_mem_handle _vora_base_common_mem_list_get_previous(vora_mem_handle mem);
/* Unlinks the block; returns its former next block, else its former previous. */
VORA_EXPORT vora_mem_handle _vora_base_common_mem_list_remove_item(vora_mem_handle mem);
/* Frees the block and every block after it in its list; null is ignored. */
VORA_EXPORT void _vora_base_common_mem_list_free(vora_mem_handle list);
VORA_EXPORT u32 _vora_base_common_mem_list_size_get(vora_mem_handle list);

/* ------------------------------------------------ tile heaps and the rest */

/* A growable heap: one block of default_size now, one block of block_size per
 * growth while the total stays within maximum_size. */
VORA_EXPORT vora_mem_handle _vora_base_common_mem_heap_alloc(vora_base_ctx_handle ctx, u32 default_size,
                                                            u32 maximum_size, u32 block_size);
VORA_EXPORT u32 _vora_base_common_mem_heap_get_start_address(vora_mem_handle heap);
VORA_EXPORT u32 _vora_base_common_mem_heap_get_end_address_of_first_block(vora_mem_handle heap);
VORA_EXPORT u32 _vora_base_common_mem_heap_get_end_address(vora_mem_handle heap);
VORA_EXPORT u32 _vora_base_common_mem_heap_get_blocksize(vora_mem_handle heap);
VORA_EXPORT u32 _vora_base_common_mem_heap_get_max_size(vora_mem_handle heap);
/* Keeps only the first block. */
VORA_EXPORT void _vora_base_common_mem_heap_reset(vora_mem_handle heap);
/* Replaces every block by one new block of new_size; on failure the heap has
 * no block and may only be resized again or freed. */
VORA_EXPORT vora_err_code _vora_base_common_mem_heap_resize(vora_base_ctx_handle ctx, vora_mem_handle heap,
                                                           u32 new_size);
/* Bytes the GP has used, from its last reported position. */
VORA_EXPORT u32 _vora_base_common_mem_heap_used_bytes_get(vora_mem_handle heap);
/* Grows the heap by one block on a GP stall and gives the new block's range. */
VORA_EXPORT vora_err_code _vora_base_common_mem_heap_out_of_memory(vora_mem_handle heap, u32 *new_heap_start,
                                                                  u32 *new_heap_end);
/* Records the GPU address the GP had reached. */
VORA_EXPORT void _vora_base_common_heap_intern_set_last_heap_addr(vora_mem_handle heap, u32 heap_addr);
VORA_EXPORT vora_bool _vora_base_common_mem_is_heap(vora_mem_handle mem);
VORA_EXPORT u64 _vora_base_common_heap_read64(vora_mem_handle heap, u32 offset);
VORA_EXPORT void _vora_base_common_heap_write64(vora_mem_handle heap, u32 offset, u64 data);

/* Wraps external physical memory (such as a framebuffer) into a block with a
 * GPU address; mapping is its CPU address (may be null). Null on failure. */
VORA_EXPORT vora_mem_handle _vora_base_common_mem_add_phys_mem(vora_base_ctx_handle ctx, u32 phys_addr, u32 size,
                                                              void *mapping, u32 access_rights);
/* Prints the block map of every bank. */
VORA_EXPORT void _vora_base_common_mem_debug_print_all(vora_base_ctx_handle ctx);

/* ------------------------------------------------------ CPU access */

/* Copies size bytes from CPU memory into the block at to_offset; typesize is
 * the element size and must not be 0. */
VORA_EXPORT void _vora_mem_write_cpu_to_vora(vora_mem_handle to_vora, u32 to_offset, const void *from, u32 size,
                                             u32 typesize);
/* The same for 32-bit elements: destination and source 4-byte aligned. */
VORA_EXPORT void _vora_mem_write_cpu_to_vora_32(vora_mem_handle to_vora, u32 to_offset, const void *from, u32 size,
                                                u32 typesize);

/* CPU pointer to byte offset_in_mem of the block; the first user maps the
 * whole block. size and align_pow2 are not used. */
VORA_EXPORT void *_vora_mem_ptr_map_area(vora_mem_handle handle, u32 offset_in_mem, u32 size, u32 align_pow2,
                                         u32 flag);

/* Drops one CPU mapping user; the last one unmaps the block. */
VORA_EXPORT void _vora_mem_ptr_unmap_area(vora_mem_handle memh);

VORA_C_END

/* The block descriptors and the bounds-checked copies behind the inlines. */
#include "base/arch/arch_011_udd/base_arch_mem_inline.h"

VORA_C_BEGIN

static inline vora_err_code _vora_mem_open(vora_base_ctx_handle ctx)
{
    (void)ctx;
    return VORA_ERR_NO_ERROR;
}

static inline void _vora_mem_close(vora_base_ctx_handle ctx) { (void)ctx; }

static inline vora_mem_handle _vora_mem_alloc(vora_base_ctx_handle ctx, u32 size, u32 pow2_alignment, u32 vora_access)
{
    return _vora_base_common_mem_alloc(ctx, size, pow2_alignment, vora_access);
}

static inline void _vora_mem_free(vora_mem_handle mem) { _vora_base_common_mem_free(mem); }

static inline vora_addr _vora_mem_vora_addr_get_full(vora_mem_handle mem, u32 offset)
{
    return _vora_base_common_mem_addr_get_full(mem, offset);
}

/* Uses the cached address without checks when there is one. */
static inline vora_addr _vora_mem_vora_addr_get(vora_mem_handle mem, u32 offset)
{
    if (0 != mem->vora_address) return mem->vora_address + offset;
    return _vora_mem_vora_addr_get_full(mem, offset);
}

static inline u32 _vora_mem_size_get(vora_mem_handle mem) { return _vora_base_common_mem_size_get(mem); }

static inline void _vora_mem_read(void *to, vora_mem_handle from_vora, u32 from_offset, u32 size)
{
    _vora_base_arch_mem_read(to, (vora_mem *)from_vora, from_offset, size);
}

static inline void _vora_mem_write(vora_mem_handle to_vora, u32 to_offset, const void *from, u32 size)
{
    _vora_base_arch_mem_write((vora_mem *)to_vora, to_offset, from, size);
}

static inline void _vora_mem_copy(vora_mem_handle to_vora, u32 to_offset, vora_mem_handle from_vora, u32 from_offset,
                                  u32 size)
{
    _vora_base_arch_mem_copy((vora_mem *)to_vora, to_offset, (vora_mem *)from_vora, from_offset, size);
}

static inline vora_mem_handle _vora_mem_list_insert_after(vora_mem_handle current, vora_mem_handle newnext)
{
    return _vora_base_common_mem_list_insert_after(current, newnext);
}

static inline vora_mem_handle _vora_mem_list_get_next(vora_mem_handle mem)
{
    return _vora_base_common_mem_list_get_next(mem);
}

static inline vora_mem_handle _vora_mem_list_remove_item(vora_mem_handle mem)
{
    return _vora_base_common_mem_list_remove_item(mem);
}

static inline void _vora_mem_list_free(vora_mem_handle list) { _vora_base_common_mem_list_free(list); }

static inline void _vora_mem_new_period(void) { _vora_base_common_mem_new_period(); }

/* 1 when handle1's subtype is lower than handle2's, else 0; only normal, heap
 * and external blocks compare. */
static inline int _vora_mem_relative_compare(vora_mem_handle handle1, vora_mem_handle handle2)
{
    const vora_mem *m1 = (const vora_mem *)handle1;
    const vora_mem *m2 = (const vora_mem *)handle2;
    if (m1->memory_subtype < m2->memory_subtype) return 1;
    VORA_DEBUG_ASSERT(VORA_MEM_TYPE_NORMAL == m1->memory_subtype || VORA_MEM_TYPE_HEAP == m1->memory_subtype ||
                          VORA_MEM_TYPE_EXTERNAL_MEMORY == m1->memory_subtype,
                      ("Memory type is not comparable"));
    return 0;
}

static inline vora_mem_handle _vora_mem_heap_alloc(vora_base_ctx_handle ctx, u32 default_size, u32 maximum_size,
                                                   u32 block_size)
{
    return _vora_base_common_mem_heap_alloc(ctx, default_size, maximum_size, block_size);
}

static inline u32 _vora_mem_heap_get_start_address(vora_mem_handle heap)
{
    return _vora_base_common_mem_heap_get_start_address(heap);
}

static inline u32 _vora_mem_heap_get_end_address_of_first_block(vora_mem_handle heap)
{
    return _vora_base_common_mem_heap_get_end_address_of_first_block(heap);
}

static inline void _vora_mem_heap_reset(vora_mem_handle heap) { _vora_base_common_mem_heap_reset(heap); }

static inline u32 _vora_mem_heap_used_bytes_get(vora_mem_handle heap)
{
    return _vora_base_common_mem_heap_used_bytes_get(heap);
}

static inline vora_err_code _vora_mem_heap_resize(vora_base_ctx_handle ctx, vora_mem_handle heap, u32 new_size)
{
    return _vora_base_common_mem_heap_resize(ctx, heap, new_size);
}

static inline vora_mem_handle _vora_mem_add_phys_mem(vora_base_ctx_handle ctx, u32 phys_addr, u32 size, void *mapping,
                                                     u32 access_rights)
{
    return _vora_base_common_mem_add_phys_mem(ctx, phys_addr, size, mapping, access_rights);
}

VORA_C_END

#endif
