// The two GPU address areas and their buddy allocators. The memory back end
// takes a GPU address range here for every kernel block and every piece of
// external memory before the kernel backs or maps it.
#include "base/vora_mem.h"

#ifndef VORA_BASE_ARCH_VIRTUAL_MEM_H
#define VORA_BASE_ARCH_VIRTUAL_MEM_H

#include "base/vora_embedded_list.h"
#include "base/vora_runtime.h"

VORA_C_BEGIN

struct arch_mem;

/* One slot of an area; a block is described by its first slot. The link is
 * the first member, so a free-list link is its slot. */
typedef struct virtual_memory_area_slot {
    vora_embedded_list_link link;
    u32 misc; /* free bit, order and top-level order (see MISC_SHIFT) */
} virtual_memory_area_slot;

typedef enum MISC_SHIFT { MISC_SHIFT_FREE = 0, MISC_SHIFT_ORDER = 1, MISC_SHIFT_TOPLEVEL = 6 } MISC_SHIFT;
typedef enum MISC_MASK { MISC_MASK_FREE = 1, MISC_MASK_ORDER = 31, MISC_MASK_TOPLEVEL = 31 } MISC_MASK;

typedef struct virtual_memory_area {
    u32 min_order;  /* order of one slot */
    u32 max_order;  /* order of the largest power of two within the area */
    u32 size;       /* bytes of GPU address space */
    u32 slot_size;  /* bytes per slot */
    vora_addr start_addr;
    virtual_memory_area_slot *slots;   /* size / slot_size records */
    vora_embedded_list_link *freelist; /* entry i: free blocks of order min_order + i */
    vora_mutex_handle lock;
} virtual_memory_area;

/* The normal area serves every block except DMA-buf external memory, which
 * the external area serves. Both exist between create and destroy. */
extern virtual_memory_area vora_normal_memory_area;
extern virtual_memory_area vora_external_memory_area;

vora_err_code vora_virtual_memory_area_create(void);
void vora_virtual_memory_area_destroy(void);

/* Takes a range of at least minimum_block_size bytes for the descriptor and
 * binds the descriptor to it (cookie, head and tail marks, size, address). */
vora_err_code vora_mmu_virtual_address_range_allocate(struct arch_mem *descriptor, u32 minimum_block_size);
/* Returns the descriptor's range and clears its cookie. */
void vora_mmu_virtual_address_range_free(struct arch_mem *descriptor);

VORA_C_END

#endif
