// CPU mapping and typed writes of GPU memory blocks. A bank block is mapped
// for the CPU from allocation to free, so its allocation holds the first
// mapping and later maps only count.
#include "base/common/mem/base_common_mem.h"

#include "base/arch/arch_011_udd/base_arch_mem.h"
#include "base/vora_debug.h"

// Gives the CPU a counted pointer into a block and passes typed writes on to the architecture
// layer. A map call needs a matching unmap: cpu_map_ref_count decides when the mapping is made and
// dropped, and cpu_address holds it in between.
VORA_C_BEGIN

void *_vora_mem_ptr_map_area(vora_mem_handle handle, u32 offset_in_mem, u32 size, u32 align_pow2, u32 flag)
{
    (void)size;
    (void)align_pow2;
    vora_mem *mem = (vora_mem *)handle;
    if (1 == _vora_sys_atomic_inc_and_return(&mem->cpu_map_ref_count)) {
        VORA_DEBUG_ASSERT(NULL == handle->cpu_address, ("Unmapped memory has CPU pointer"));
        void *cpu = NULL;
        // The whole block is mapped from offset 0 whatever area was asked for, so later callers
        // with other offsets can share the one pointer.
        const vora_bool mapped = _vora_base_arch_mem_map(mem, 0, mem->size,
                                                         flag | VORA_MEM_PTR_READABLE | VORA_MEM_PTR_WRITABLE, &cpu);
        VORA_DEBUG_ASSERT(mapped, ("Failed to map memory"));
        handle->cpu_address = cpu;
    }
    VORA_DEBUG_ASSERT_POINTER(handle->cpu_address);
    return (u8 *)handle->cpu_address + offset_in_mem;
}

void _vora_mem_ptr_unmap_area(vora_mem_handle memh)
{
    vora_mem *mem = (vora_mem *)memh;
    // At zero nobody holds the mapping any more; clearing cpu_address is what lets the assert in
    // the next first map hold.
    if (0 == _vora_sys_atomic_dec_and_return(&mem->cpu_map_ref_count)) {
        _vora_base_arch_mem_unmap(mem);
        memh->cpu_address = NULL;
    }
}

void _vora_mem_write_cpu_to_vora(vora_mem_handle to_vora, u32 to_offset, const void *from, u32 size, u32 typesize)
{
    VORA_DEBUG_ASSERT(0 != typesize, ("typesize == 0"));
    _vora_base_arch_mem_write_cpu_to_vora((vora_mem *)to_vora, to_offset, from, size, typesize);
}

void _vora_mem_write_cpu_to_vora_32(vora_mem_handle to_vora, u32 to_offset, const void *from, u32 size, u32 typesize)
{
    VORA_DEBUG_ASSERT(0 != typesize, ("typesize == 0"));
    _vora_base_arch_mem_write_cpu_to_vora_32((vora_mem *)to_vora, to_offset, from, size, typesize);
}

VORA_C_END
