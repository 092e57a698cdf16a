// Plain memory references: one count, whose last drop frees the block.
#include "base/vora_mem_ref.h"

// Creates and releases counted records that each hold one memory handle. A record starts with a
// count of 1, which belongs to its creator.
VORA_C_BEGIN

vora_mem_ref *_vora_mem_ref_alloc(void)
{
    vora_mem_ref *mem = (vora_mem_ref *)_vora_sys_malloc(sizeof(vora_mem_ref));
    if (NULL == mem) return NULL;
    _vora_sys_atomic_initialize(&mem->ref_count, 1);
    mem->vora_memory = NULL;
    return mem;
}

vora_mem_ref *_vora_mem_ref_alloc_mem(vora_base_ctx_handle base_ctx, size_t size, u32 pow2_alignment, u32 vora_access)
{
    vora_mem_ref *mem = _vora_mem_ref_alloc();
    if (NULL == mem) return NULL;
    // A size beyond 32 bits would be cut short by the cast, so it is not tried; the handle stays
    // NULL and takes the same failure path.
    if (size <= 0xFFFFFFFFu) mem->vora_memory = _vora_mem_alloc(base_ctx, (u32)size, pow2_alignment, vora_access);
    if (NULL == mem->vora_memory) {
        _vora_mem_ref_deref(mem);
        return NULL;
    }
    return mem;
}

void _vora_mem_ref_deref(vora_mem_ref *mem)
{
    VORA_DEBUG_ASSERT_POINTER(mem);
    VORA_DEBUG_ASSERT(0 != _vora_sys_atomic_get(&mem->ref_count), ("inconsistent ref count"));
    // Only the caller that brings the count to 0 goes on to free; any other must not touch the
    // record after its drop.
    if (0 != _vora_sys_atomic_dec_and_return(&mem->ref_count)) return;
    _vora_mem_free(mem->vora_memory);
    mem->vora_memory = NULL;
    _vora_sys_free(mem);
}

VORA_C_END
