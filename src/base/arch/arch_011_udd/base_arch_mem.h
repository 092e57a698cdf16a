// The architecture memory back end: block descriptors, kernel blocks of GPU
// memory mapped at their GPU address, boundary moves between neighbouring
// descriptors, external physical memory, safe writes and the MMU dump.
#include "base/vora_mem.h"

#ifndef VORA_BASE_ARCH_MEM_H
#define VORA_BASE_ARCH_MEM_H

#include "base/common/mem/base_common_mem.h"

VORA_C_BEGIN

/* The back end's block descriptor; the memory manager's part comes first. */
typedef struct arch_mem {
    vora_mem embedded_vora_mem;
    vora_bool is_head_of_block; /* starts its kernel block */
    vora_bool is_tail_of_block; /* ends its kernel block */
    u32 cookie;         /* GPU address range of the kernel block (slot index + 1); 0 when unbound */
    u32 cookie_backend; /* the kernel's cookie of the mapping */
    void *mapping;      /* CPU address of the descriptor's first byte */
    u32 flags;          /* rights of the mapping (_vora_bus_usage bits) */
} arch_mem;

static inline arch_mem *arch_mem_from_vora_mem(vora_mem *mem) { return (arch_mem *)mem; }

/* One kernel capability set, from which the memory manager builds a bank. */
typedef struct vora_mem_bank_info {
    u32 capabilities;
    u32 cache_settings;
    u32 maximum_order_supported;
} vora_mem_bank_info;

typedef struct vora_mmu_dump {
    u32 storage_buffer_size;
    void *storage_buffer;
    u32 num_registers;
    u32 *register_writes;
    u32 num_pages;
    u32 *pages;
} vora_mmu_dump;

/* Smallest kernel block and the rights of every kernel block's mapping. */
#define VORA_ARCH_MEM_KERNEL_BLOCK_GRANULE 0x40000u
#define VORA_ARCH_MEM_KERNEL_BLOCK_RIGHTS 0x3Fu

vora_err_code _vora_base_arch_mem_open(void);
void _vora_base_arch_mem_close(void);
u32 _vora_base_arch_mem_get_num_capability_sets(void);
vora_err_code _vora_base_arch_mem_get_capability_sets(void *buffer, u32 size_of_buffer);
vora_err_code _vora_base_arch_mem_init_bank(u32 cache_settings);
vora_mem *_vora_base_arch_mem_allocate_descriptor(void);
void _vora_base_arch_mem_free_descriptor(vora_mem *descriptor);
void _vora_base_arch_descriptor_clear(vora_mem *descriptor);
vora_err_code _vora_base_arch_mem_get_memory(u32 cache_settings, u32 minimum_block_size, vora_mem *descriptor);
void _vora_base_arch_mem_release_memory(vora_mem *descriptor);
vora_bool _vora_base_arch_mem_map(vora_mem *base_mem, u32 offset_in_mem, u32 size, u32 flags, void **cpu_ptr);
void _vora_base_arch_mem_unmap(vora_mem *mem);
vora_err_code _vora_base_arch_mem_resize_blocks(vora_mem *A, vora_mem *B, s32 size);
vora_bool _vora_base_arch_mem_is_full_block(vora_mem *mem);
vora_err_code _vora_base_arch_mem_add_phys_mem(vora_mem *descriptor, u32 phys_addr, u32 size, void *mapping,
                                               u32 access_rights);
void _vora_base_arch_release_phys_mem(vora_mem *descriptor);
u32 _vora_base_arch_mem_write_safe(vora_mem *to_vora, u32 to_offset, const void *from, u32 size);
u32 _vora_base_arch_mem_write_safe_ptr(void *dest, const void *from, u32 size);
u32 _vora_base_arch_mmu_dump_size_get(void);
vora_err_code _vora_base_arch_mmu_dump_get(vora_mmu_dump *dump);

VORA_C_END

#endif
