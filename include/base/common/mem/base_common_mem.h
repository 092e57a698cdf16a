// The memory manager's records: the block descriptor, the memory bank and the
// heap data, with the manager's internal helpers shared by its source files.
#include "base/vora_mem.h"

#ifndef VORA_BASE_COMMON_MEM_H
#define VORA_BASE_COMMON_MEM_H

#include "base/vora_debug.h"
#include "base/vora_embedded_list.h"
#include "base/vora_runtime.h"

VORA_C_BEGIN

struct vora_mem_bank;
struct heap_extended_data;

/* A block descriptor. The architecture back end extends it (arch_mem), so
 * every descriptor is an arch_mem; a handle, its vora_mem and its arch_mem
 * share one address. */
typedef struct vora_mem {
    vora_mem_type cached_addr_info;  /* the handle part */
    vora_embedded_list_link memlink; /* place in the bank's all_memory list */
    u32 vora_addr;                   /* GPU address of the first byte */
    u32 size;
    u32 order;     /* floor(log2(size)), 6 for sizes up to 64 */
    u32 alignment; /* the alignment the block was allocated with */
    vora_mem_subtype memory_subtype;
    vora_bool is_pow2;      /* size is 2^order and order fits the bank */
    vora_bool is_allocated; /* belongs to a caller */
    u32 effective_rights;   /* the rights the caller asked for */
    vora_atomic_int cpu_map_ref_count;
    union {
        struct {
            struct vora_mem *next;
            struct vora_mem *prev;
        } user;                       /* while allocated: the caller's block list */
        vora_embedded_list_link link; /* while free or pooled: free list or descriptor pool */
    } custom;
    union {
        struct vora_mem_bank *parent;     /* bank memory */
        struct heap_extended_data *heap;  /* heaps */
        vora_base_ctx_handle ctx;         /* external memory */
    } relationship;
    vora_atomic_int ref_count; /* 1 once handed out */
} vora_mem;

/* Number of peak records feeding the holdback. */
#define VORA_MEM_HOLDBACK_PERIODS 8u

typedef struct vora_mem_bank {
    vora_embedded_list_link link; /* place in memory_banks */
    vora_mutex_handle mutex;      /* guards everything of the bank */
    u32 rights;
    u32 cache_settings;
    vora_embedded_list_link *free_list_exact;  /* entry i: free blocks of exactly 2^(i + order_minimum) bytes */
    vora_embedded_list_link *free_list_bigger; /* entry i: free blocks of order i + order_minimum, not a power of two */
    vora_embedded_list_link all_memory;        /* every descriptor; a kernel block's stay together in order */
    u8 order_minimum;
    u8 order_maximum;
    u32 size_allocated;
    u32 past_size_allocated[VORA_MEM_HOLDBACK_PERIODS]; /* peak per period, by period mod 8 */
    u32 holdback_size;
    u32 allocated_elements;
    u32 free_list_elements;
    u32 free_list_size;
    u32 lists_in_use; /* bit i: entry i of a free list may hold blocks (clear: both are empty) */
    vora_embedded_list_link descriptor_cache; /* spare descriptors (custom.link), for splits and merges */
    u32 descriptor_cache_count;
} vora_mem_bank;

typedef struct heap_extended_data {
    vora_mem_handle first; /* blocks form a caller's block list from here */
    vora_mem_handle last;  /* the block the GP is filling */
    u32 block_size;
    u32 maximum_size;
    u32 current_phys_addr;
    vora_base_ctx_handle ctx;
} heap_extended_data;

/* Heap parts of freeing and addressing (base_common_mem_heap). */
void _vora_base_common_mem_heap_free(vora_mem *heap);
vora_addr _vora_base_common_mem_heap_addr_get(vora_mem *heap, u32 offset);

/* The bank list (in order) for inspection by tests; null past the end. */
vora_mem_bank *_vora_base_common_mem_debug_get_bank(u32 index);
/* The walk over all free lists after each free-list change that checks the
 * bank's free_list_size. On by default in builds without NDEBUG. */
void _vora_base_common_mem_debug_set_free_size_check(vora_bool enabled);
/* Recomputes a bank's free_list_size from its lists. */
u32 _vora_base_common_mem_debug_free_size(vora_mem_bank *bank);
/* Descriptors held in the pool. */
u32 _vora_base_common_mem_debug_descriptor_pool_count(void);

VORA_C_END

/* Internals shared by the manager's source files. */
namespace vora_mem_manager {

/* A pooled descriptor, or a new zero-filled one; null when out of memory. */
vora_mem *descriptor_pool_get(void);
/* Back to the pool (zero-filled), or freed when 16 are pooled already. */
void descriptor_pool_release(vora_mem *descriptor);
/* floor(log2(size)), and 6 for sizes up to 64. */
u32 get_order(u32 size);

} // namespace vora_mem_manager

#endif
