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
vora_err_code _vora_base_arch_mem_get_memory(u32 cache_settings, u32 minimum_block_size, vora_mem *descriptor);
void _vora_base_arch_mem_release_memory(vora_mem *descriptor);

/* The operations below run under a bank's mutex on every allocation and free
 * of bank memory: they are defined here so that the memory manager inlines
 * them. */
#define VORA_ARCH_MEM_INLINE static inline __attribute__((always_inline))

/* Zero-fills the descriptor in pieces of 64 bytes: compilers store those
 * directly, where one clear of the whole record may become a string
 * instruction that costs more than the stores. */
VORA_ARCH_MEM_INLINE void _vora_base_arch_descriptor_clear(vora_mem *descriptor)
{
    VORA_DEBUG_ASSERT_POINTER(descriptor);
    u8 *bytes = (u8 *)descriptor;
    u32 left = (u32)sizeof(arch_mem);
    for (; left >= 64; left -= 64, bytes += 64) __builtin_memset(bytes, 0, 64);
    if (0 != left) __builtin_memset(bytes, 0, left);
}

VORA_ARCH_MEM_INLINE void _vora_base_arch_mem_unmap(vora_mem *mem) { (void)mem; }

VORA_ARCH_MEM_INLINE vora_bool _vora_base_arch_mem_is_full_block(vora_mem *mem)
{
    if (NULL == mem) return VORA_FALSE;
    const arch_mem *a = arch_mem_from_vora_mem(mem);
    return (a->is_head_of_block && a->is_tail_of_block) ? VORA_TRUE : VORA_FALSE;
}

/* CPU pointer to byte offset_in_mem of the descriptor's mapping, for the
 * mapping flags (VORA_MEM_PTR_*) that the mapping's rights allow. The CPU
 * rights of a mapping have the values of VORA_CPU_READ and VORA_CPU_WRITE. */
VORA_ARCH_MEM_INLINE vora_bool _vora_base_arch_mem_map(vora_mem *base_mem, u32 offset_in_mem, u32 size, u32 flags,
                                                      void **cpu_ptr)
{
    if (NULL == base_mem || NULL == cpu_ptr) return VORA_FALSE;
    const arch_mem *mem = arch_mem_from_vora_mem(base_mem);
    if (NULL == mem->mapping) return VORA_FALSE;

    u32 required = 0;
    if (flags & VORA_MEM_PTR_READABLE) required |= (u32)VORA_CPU_READ;
    if (flags & VORA_MEM_PTR_WRITABLE) required |= (u32)VORA_CPU_WRITE;
    if ((mem->flags & required) != required) return VORA_FALSE;
    if (0 != (flags & ~(u32)(VORA_MEM_PTR_READABLE | VORA_MEM_PTR_WRITABLE | VORA_MEM_PTR_NO_PRE_UPDATE))) {
        return VORA_FALSE;
    }
    /* [offset_in_mem, offset_in_mem + size) within the descriptor, without wrapping. */
    if (offset_in_mem > base_mem->size || (u64)offset_in_mem + size > base_mem->size) return VORA_FALSE;

    *cpu_ptr = (u8 *)mem->mapping + offset_in_mem;
    return VORA_TRUE;
}

/* mapping moved by bytes; an absent mapping stays absent. */
VORA_ARCH_MEM_INLINE void *_vora_base_arch_mem_advance_mapping(void *mapping, s64 bytes)
{
    if (NULL == mapping) return NULL;
    return (u8 *)mapping + bytes;
}

/* Moves the boundary between A and the following descriptor B by size bytes
 * (the general form of the two below). */
vora_err_code _vora_base_arch_mem_resize_blocks(vora_mem *A, vora_mem *B, s32 size);

/* _vora_base_arch_mem_resize_blocks(A, B, -bytes) for the split of a block:
 * B, the following descriptor, takes the last bytes of A. The usual case, an
 * unbound empty B and 0 < bytes < A's size, takes the short way with the same
 * result. */
VORA_ARCH_MEM_INLINE vora_err_code _vora_base_arch_mem_split_tail(vora_mem *memA, vora_mem *memB, u32 bytes)
{
    arch_mem *A = arch_mem_from_vora_mem(memA);
    arch_mem *B = arch_mem_from_vora_mem(memB);
    if (__builtin_expect(0 != memB->size || 0 != B->cookie || B->is_head_of_block || B->is_tail_of_block ||
                             0 == A->cookie || 0 == bytes || bytes >= memA->size || bytes > 0x7FFFFFFFu || memA == memB,
                         0)) {
        return _vora_base_arch_mem_resize_blocks(memA, memB, -(s32)bytes);
    }
    const u32 kept = memA->size - bytes;
    B->cookie = A->cookie;
    B->cookie_backend = A->cookie_backend;
    B->flags = A->flags;
    B->mapping = _vora_base_arch_mem_advance_mapping(A->mapping, kept);
    memB->vora_addr = memA->vora_addr + kept;
    memB->size = bytes;
    /* The tail mark passes to B if A had it; set without a branch, since
     * splits of tails and of other blocks come in no order. */
    B->is_tail_of_block = (vora_bool)(0 != A->is_tail_of_block);
    A->is_tail_of_block = VORA_FALSE;
    memA->size = kept;
    return VORA_ERR_NO_ERROR;
}

/* _vora_base_arch_mem_resize_blocks(A, B, B's size) for the merge of two
 * neighbours: A takes all of B, which ends empty. The usual case, two
 * non-empty descriptors inside one kernel block, takes the short way with the
 * same result. */
VORA_ARCH_MEM_INLINE vora_err_code _vora_base_arch_mem_merge_into(vora_mem *memA, vora_mem *memB)
{
    arch_mem *A = arch_mem_from_vora_mem(memA);
    arch_mem *B = arch_mem_from_vora_mem(memB);
    const u32 bytes = memB->size;
    if (__builtin_expect(0 == memA->size || 0 == bytes || bytes > 0x7FFFFFFFu || 0 == A->cookie ||
                             A->cookie != B->cookie || A->cookie_backend != B->cookie_backend || A->is_tail_of_block ||
                             B->is_head_of_block || memA == memB,
                         0)) {
        return _vora_base_arch_mem_resize_blocks(memA, memB, (s32)bytes);
    }
    memA->size += bytes;
    memB->vora_addr += bytes;
    memB->size = 0;
    B->mapping = _vora_base_arch_mem_advance_mapping(B->mapping, bytes);
    /* The tail mark passes to A (which has none) if B had it; without a
     * branch, as in the split. */
    A->is_tail_of_block = (vora_bool)(0 != B->is_tail_of_block);
    B->is_tail_of_block = VORA_FALSE;
    return VORA_ERR_NO_ERROR;
}

vora_err_code _vora_base_arch_mem_add_phys_mem(vora_mem *descriptor, u32 phys_addr, u32 size, void *mapping,
                                               u32 access_rights);
void _vora_base_arch_release_phys_mem(vora_mem *descriptor);
u32 _vora_base_arch_mem_write_safe(vora_mem *to_vora, u32 to_offset, const void *from, u32 size);
u32 _vora_base_arch_mem_write_safe_ptr(void *dest, const void *from, u32 size);
u32 _vora_base_arch_mmu_dump_size_get(void);
vora_err_code _vora_base_arch_mmu_dump_get(vora_mmu_dump *dump);

VORA_C_END

#endif
