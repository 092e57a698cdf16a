// Tile heaps (growable GPU memory for the polygon-list builder), wrapped
// external physical memory and the memory dump. They share the memory
// manager's descriptors and interface.
#include "base/common/mem/base_common_mem.h"

#include "base/arch/arch_011_udd/base_arch_mem.h"
#include "base/vora_debug.h"

using namespace vora_mem_manager;

namespace {

// Keeps a tile heap as one descriptor that owns a list of separately allocated GPU blocks.
// Allocation and resize start with a single block, the out-of-memory handler appends more up to
// the maximum, and reset cuts the list back to its first block. Throughout, mem->size is the sum
// of the block sizes, heap->last the newest block and current_phys_addr the write position from
// which used bytes are worked out. Offsets are resolved by walking the list, since the blocks need
// not be adjacent in GPU memory.
constexpr u32 kHeapAlignment = 1024;
constexpr u32 kHeapRights = VORA_PP_READ | VORA_GP_WRITE;
// Returned by the heap address lookup for an offset past the last block. The start and end getters
// give 0 for an empty heap instead, so callers have two values to tell apart.
constexpr vora_addr kNoAddress = 0xFFFFFFFFu;

// A handle points at the descriptor's cached_addr_info, which is what the allocators here return,
// so this cast is right only while that member stays first in vora_mem.
vora_mem *as_mem(vora_mem_handle handle) { return (vora_mem *)handle; }

heap_extended_data *heap_of(vora_mem *mem) { return mem->relationship.heap; }

/* The checks of the heap-only operations. */
heap_extended_data *checked_heap(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer heap_handle"));
    vora_mem *mem = as_mem(handle);
    VORA_DEBUG_ASSERT(VORA_MEM_TYPE_HEAP == mem->memory_subtype, ("Calling a heap function on a normal memory allocation"));
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(mem)));
    return heap_of(mem);
}

/* The block holding byte offset of the heap, with the offset inside it. */
vora_mem_handle heap_find_block_with_offset(heap_extended_data *heap, u32 offset, u32 *remaining)
{
    // Each block passed takes its size off the offset. With blocks of 4096 and 1024 bytes, offset
    // 5000 skips the first and gives 904 in the second; offset 5120 runs off the end and gives
    // NULL, leaving remaining untouched.
    for (vora_mem_handle block = heap->first; NULL != block; block = _vora_mem_list_get_next(block)) {
        const u32 size = as_mem(block)->size;
        if (offset < size) {
            *remaining = offset;
            return block;
        }
        offset -= size;
    }
    return NULL;
}

/* Fills a heap descriptor whose only block is first. */
void heap_set_single_block(vora_mem *mem, heap_extended_data *heap, vora_mem_handle first)
{
    // The heap itself counts as one mapping and one reference. Resize comes through here too, so
    // both counts start again from 1.
    _vora_sys_atomic_initialize(&mem->cpu_map_ref_count, 1);
    _vora_sys_atomic_initialize(&mem->ref_count, 1);
    mem->is_allocated = VORA_TRUE;
    mem->size = as_mem(first)->size;
    mem->alignment = kHeapAlignment;
    mem->effective_rights = kHeapRights;
    heap->first = first;
    heap->last = first;
    // The write position starts at the beginning of the block, so a new heap reports 0 used bytes.
    heap->current_phys_addr = as_mem(first)->vora_addr;
}

} // namespace

VORA_C_BEGIN

vora_mem_handle _vora_base_common_mem_heap_alloc(vora_base_ctx_handle ctx, u32 default_size, u32 maximum_size,
                                                 u32 block_size)
{
    vora_mem *mem = descriptor_pool_get();
    if (NULL == mem) return NULL;
    mem->cached_addr_info.vora_address = 0;
    mem->cached_addr_info.cpu_address = NULL;
    mem->memory_subtype = VORA_MEM_TYPE_HEAP;

    heap_extended_data *heap = (heap_extended_data *)_vora_sys_calloc(1, sizeof(heap_extended_data));
    if (NULL == heap) {
        descriptor_pool_release(mem);
        return NULL;
    }
    // The descriptor and the heap data are taken before the GPU memory, and each failure gives
    // back what was taken so far, so a NULL result leaves nothing allocated.
    vora_mem_handle first = _vora_mem_alloc(ctx, default_size, kHeapAlignment, kHeapRights);
    if (NULL == first) {
        _vora_sys_free(heap);
        descriptor_pool_release(mem);
        return NULL;
    }
    mem->relationship.heap = heap;
    heap->block_size = block_size;
    heap->maximum_size = maximum_size;
    heap->ctx = NULL;
    heap_set_single_block(mem, heap, first);
    return &mem->cached_addr_info;
}

// Frees the blocks and the heap data but not the descriptor, which is left to the caller. An empty
// heap, as left by a failed resize, has no blocks to free.
void _vora_base_common_mem_heap_free(vora_mem *mem)
{
    VORA_DEBUG_ASSERT_POINTER(mem->relationship.heap);
    heap_extended_data *heap = heap_of(mem);
    if (NULL != heap->first) _vora_mem_list_free(heap->first);
    _vora_sys_free(heap);
    mem->relationship.heap = NULL;
}

vora_addr _vora_base_common_mem_heap_addr_get(vora_mem *mem, u32 offset)
{
    u32 remaining = 0;
    vora_mem_handle block = heap_find_block_with_offset(heap_of(mem), offset, &remaining);
    if (NULL == block) return kNoAddress;
    return as_mem(block)->vora_addr + remaining;
}

// Serves heaps and plain blocks alike: a block that is no heap is answered through the general
// address call with offset 0. An empty heap gives 0.
u32 _vora_base_common_mem_heap_get_start_address(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer heap_handle"));
    vora_mem *mem = as_mem(handle);
    if (VORA_MEM_TYPE_HEAP != mem->memory_subtype) return _vora_base_common_mem_addr_get_full(handle, 0);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(mem)));
    vora_mem_handle first = heap_of(mem)->first;
    if (NULL == first) return 0;
    return _vora_mem_vora_addr_get(first, 0);
}

u32 _vora_base_common_mem_heap_get_end_address_of_first_block(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer heap_handle"));
    vora_mem *mem = as_mem(handle);
    if (VORA_MEM_TYPE_HEAP != mem->memory_subtype) return _vora_base_common_mem_addr_get_full(handle, mem->size);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(mem)));
    vora_mem_handle first = heap_of(mem)->first;
    if (NULL == first) return 0;
    return _vora_mem_vora_addr_get(first, as_mem(first)->size);
}

u32 _vora_base_common_mem_heap_get_end_address(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer heap_handle"));
    vora_mem *mem = as_mem(handle);
    if (VORA_MEM_TYPE_HEAP != mem->memory_subtype) return _vora_base_common_mem_addr_get_full(handle, mem->size);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(mem)));
    vora_mem_handle last = heap_of(mem)->last;
    if (NULL == last) return 0;
    return _vora_mem_vora_addr_get(last, as_mem(last)->size);
}

u32 _vora_base_common_mem_heap_get_blocksize(vora_mem_handle handle) { return checked_heap(handle)->block_size; }

u32 _vora_base_common_mem_heap_get_max_size(vora_mem_handle handle) { return checked_heap(handle)->maximum_size; }

void _vora_base_common_mem_heap_reset(vora_mem_handle handle)
{
    heap_extended_data *heap = checked_heap(handle);
    vora_mem_handle first = heap->first;
    if (NULL == first) return;
    // Taking first out of the list returns the rest of it, which can then be freed as one list
    // while first stays allocated for the next use.
    vora_mem_handle rest = _vora_mem_list_remove_item(first);
    if (NULL != rest) _vora_mem_list_free(rest);
    as_mem(handle)->size = as_mem(first)->size;
    heap->last = first;
    heap->current_phys_addr = as_mem(first)->vora_addr;
}

vora_err_code _vora_base_common_mem_heap_resize(vora_base_ctx_handle ctx, vora_mem_handle handle, u32 new_size)
{
    if (NULL == handle || VORA_MEM_TYPE_HEAP != as_mem(handle)->memory_subtype) return VORA_ERR_OUT_OF_MEMORY;
    vora_mem *mem = as_mem(handle);
    heap_extended_data *heap = heap_of(mem);
    VORA_DEBUG_ASSERT(new_size <= heap->maximum_size, ("Requested size is larger than maximum size"));
    VORA_DEBUG_ASSERT(0 != new_size, ("Requested size is 0"));

    // The old blocks go before the new one is allocated, so both never have to fit at once, but
    // the contents are lost and a failed allocation leaves the heap empty with size 0. Clearing
    // first and last keeps them from pointing into the freed list.
    if (NULL != heap->first) _vora_mem_list_free(heap->first);
    heap->first = NULL;
    heap->last = NULL;
    mem->size = 0;

    vora_mem_handle block = _vora_mem_alloc(ctx, new_size, kHeapAlignment, kHeapRights);
    if (NULL == block) return VORA_ERR_OUT_OF_MEMORY;
    heap_set_single_block(mem, heap, block);
    return VORA_ERR_NO_ERROR;
}

u32 _vora_base_common_mem_heap_used_bytes_get(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Invalid handleheap_handle"));
    vora_mem *mem = as_mem(handle);
    if (VORA_MEM_TYPE_HEAP != mem->memory_subtype || NULL == heap_of(mem)) return 0;
    heap_extended_data *heap = heap_of(mem);
    if (NULL == heap->last) return 0;
    const vora_mem *last = as_mem(heap->last);
    // 64 bits keep the sum from wrapping when the last block ends at the top of the 32-bit address
    // space.
    const u64 start = last->vora_addr;
    const u64 end = start + last->size;
    // Blocks before the last count as full, and only the tail after the write position is taken
    // off. With 5120 bytes in all, a last block of 0x400 bytes at 0x20000 and the position at
    // 0x20100, the result is 5120 - 768 = 4352. A position equal to end means the last block is
    // full; one outside the block makes the whole heap count as used.
    if (heap->current_phys_addr >= start && heap->current_phys_addr <= end) {
        return mem->size - (u32)(end - heap->current_phys_addr);
    }
    return mem->size;
}

vora_err_code _vora_base_common_mem_heap_out_of_memory(vora_mem_handle handle, u32 *new_heap_start, u32 *new_heap_end)
{
    if (NULL == handle || VORA_MEM_TYPE_HEAP != as_mem(handle)->memory_subtype) return VORA_ERR_OUT_OF_MEMORY;
    if (NULL == new_heap_start || NULL == new_heap_end) return VORA_ERR_FUNCTION_FAILED;
    vora_mem *mem = as_mem(handle);
    heap_extended_data *heap = heap_of(mem);
    // The sum is taken in 64 bits so that it cannot wrap and slip under the limit. With a maximum
    // of 4 MiB and blocks of 1 MiB, a heap of 3 MiB may grow once more; the next call fails and
    // leaves the heap unchanged.
    if ((u64)mem->size + heap->block_size > heap->maximum_size) return VORA_ERR_OUT_OF_MEMORY;

    vora_mem_handle block = _vora_mem_alloc(heap->ctx, heap->block_size, kHeapAlignment, kHeapRights);
    if (NULL == block) return VORA_ERR_OUT_OF_MEMORY;
    mem->size += as_mem(block)->size;
    if (NULL == heap->first) {
        heap->first = block;
    } else {
        (void)_vora_mem_list_insert_after(heap->last, block);
    }
    heap->last = block;
    *new_heap_start = as_mem(block)->vora_addr;
    heap->current_phys_addr = *new_heap_start;
    *new_heap_end = *new_heap_start + as_mem(block)->size;
    return VORA_ERR_NO_ERROR;
}

void _vora_base_common_heap_intern_set_last_heap_addr(vora_mem_handle handle, u32 heap_addr)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Null pointer heap"));
    vora_mem *mem = as_mem(handle);
    if (VORA_MEM_TYPE_HEAP != mem->memory_subtype) return;
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(mem)));
    heap_of(mem)->current_phys_addr = heap_addr;
}

vora_bool _vora_base_common_mem_is_heap(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Invalid handlemem_handle"));
    vora_mem *mem = as_mem(handle);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Bad memory handle queried for is-heap status"));
    return (VORA_MEM_TYPE_HEAP == mem->memory_subtype) ? VORA_TRUE : VORA_FALSE;
}

u64 _vora_base_common_heap_read64(vora_mem_handle handle, u32 offset)
{
    heap_extended_data *heap = checked_heap(handle);
    u32 remaining = 0;
    vora_mem_handle block = heap_find_block_with_offset(heap, offset, &remaining);
    VORA_DEBUG_ASSERT(NULL != block, ("Reading an illegal address: 0x%08x", offset));
    u64 value = 0;
    _vora_base_arch_mem_read(&value, as_mem(block), remaining, sizeof(value));
    return value;
}

void _vora_base_common_heap_write64(vora_mem_handle handle, u32 offset, u64 data)
{
    heap_extended_data *heap = checked_heap(handle);
    u32 remaining = 0;
    vora_mem_handle block = heap_find_block_with_offset(heap, offset, &remaining);
    if (NULL == block) {
        _vora_sys_printf("Writing an illegal address: 0x%08x", offset);
        return;
    }
    _vora_base_arch_mem_write(as_mem(block), remaining, &data, sizeof(data));
}

vora_mem_handle _vora_base_common_mem_add_phys_mem(vora_base_ctx_handle ctx, u32 phys_addr, u32 size, void *mapping,
                                                   u32 access_rights)
{
    vora_mem *mem = descriptor_pool_get();
    if (NULL == mem) return NULL;
    mem->memory_subtype = VORA_MEM_TYPE_EXTERNAL_MEMORY;
    mem->size = size;
    mem->is_allocated = VORA_TRUE;
    mem->relationship.ctx = ctx;
    mem->effective_rights = access_rights;
    mem->order = get_order(size);
    if (VORA_ERR_NO_ERROR != _vora_base_arch_mem_add_phys_mem(mem, phys_addr, size, mapping, access_rights)) {
        descriptor_pool_release(mem);
        return NULL;
    }
    mem->cached_addr_info.vora_address = mem->vora_addr;
    mem->cached_addr_info.cpu_address = mapping;
    // The count starts at 1 for the mapping passed in, so a later map call reaches 2 and uses
    // cpu_address as it is instead of mapping again.
    _vora_sys_atomic_initialize(&mem->cpu_map_ref_count, 1);
    _vora_sys_atomic_initialize(&mem->ref_count, 1);
    return &mem->cached_addr_info;
}

void _vora_base_common_mem_debug_print_all(vora_base_ctx_handle ctx)
{
    VORA_DEBUG_ASSERT_POINTER(ctx);
    _vora_sys_printf("- Memory usage dump -\n");
    _vora_sys_printf("-- Legend: --\n");
    _vora_sys_printf("-- \tA - allocated --\n");
    _vora_sys_printf("-- \tF - free --\n");
    vora_mem_bank *bank = NULL;
    for (u32 i = 0; NULL != (bank = _vora_base_common_mem_debug_get_bank(i)); ++i) {
        _vora_sys_printf("-- Bank %08x --\n", VORA_MEM_PTR32(bank));
        // The list is circular and all_memory is its head, not a block, so the walk ends on
        // reaching it again. memlink sits inside vora_mem, so its offset is taken off to get the
        // block.
        for (vora_embedded_list_link *l = bank->all_memory.next; l != &bank->all_memory; l = l->next) {
            const vora_mem *mem = (const vora_mem *)((const u8 *)l - offsetof(vora_mem, memlink));
            _vora_sys_printf("\t%c[%d]", mem->is_allocated ? 'A' : 'F', (int)mem->size);
        }
        _vora_sys_printf("-- Bank end --\n");
    }
    _vora_sys_printf("- End of memory usage dump -\n");
}

VORA_C_END
