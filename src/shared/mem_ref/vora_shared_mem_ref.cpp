// Shared memory references: an owner count whose last drop frees the block,
// and a usage count of the owners whose GPU work is still in flight.
#include "base/vora_mem_ref.h"

// Manages shared records that hold a memory handle and two counts. A new record has one owner, its
// creator, and no usage. Ending a usage also drops an owner, so whoever starts one must have
// raised both counts.
VORA_C_BEGIN

vora_shared_mem_ref *_vora_shared_mem_ref_alloc(void)
{
    vora_shared_mem_ref *mem_ref = (vora_shared_mem_ref *)_vora_sys_calloc(1, sizeof(vora_shared_mem_ref));
    if (NULL == mem_ref) return NULL;
    mem_ref->vora_memory = NULL;
    _vora_sys_atomic_initialize(&mem_ref->owners, 1);
    _vora_sys_atomic_initialize(&mem_ref->usage, 0);
    return mem_ref;
}

// On success the record takes over the handle, and the last owner drop frees it. On NULL the
// handle still belongs to the caller.
vora_shared_mem_ref *_vora_shared_mem_ref_alloc_existing_mem(vora_mem_handle mem)
{
    vora_shared_mem_ref *mem_ref = _vora_shared_mem_ref_alloc();
    if (NULL == mem_ref) return NULL;
    mem_ref->vora_memory = mem;
    return mem_ref;
}

vora_shared_mem_ref *_vora_shared_mem_ref_alloc_mem(vora_base_ctx_handle base_ctx, size_t size, u32 pow2_alignment,
                                                    u32 vora_access)
{
    vora_shared_mem_ref *mem_ref = _vora_shared_mem_ref_alloc();
    if (NULL == mem_ref) return NULL;
    if (size <= 0xFFFFFFFFu) mem_ref->vora_memory = _vora_mem_alloc(base_ctx, (u32)size, pow2_alignment, vora_access);
    // Reached for a failed allocation and for a size too large for 32 bits; dropping the sole
    // owner disposes of the record.
    if (NULL == mem_ref->vora_memory) {
        _vora_shared_mem_ref_owner_deref(mem_ref);
        return NULL;
    }
    return mem_ref;
}

void _vora_shared_mem_ref_usage_deref(vora_shared_mem_ref *mem_ref)
{
    VORA_DEBUG_ASSERT_POINTER(mem_ref);
    VORA_DEBUG_ASSERT(0 != _vora_sys_atomic_get(&mem_ref->usage), ("inconsistent usage ref count"));
    // Usage falls before the owner count, because the owner drop may free the record and expects
    // usage to be 0 by then. From 2 owners and 1 usage, this leaves 1 owner and 0 usage, and the
    // block lives on.
    _vora_sys_atomic_dec(&mem_ref->usage);
    _vora_shared_mem_ref_owner_deref(mem_ref);
}

void _vora_shared_mem_ref_owner_deref(vora_shared_mem_ref *mem_ref)
{
    VORA_DEBUG_ASSERT_POINTER(mem_ref);
    VORA_DEBUG_ASSERT(0 != _vora_sys_atomic_get(&mem_ref->owners),
                      ("inconsistent owner ref count: %d", (int)_vora_sys_atomic_get(&mem_ref->owners)));
    // Owners alone decide the lifetime; usage is only checked, not waited for.
    if (0 != _vora_sys_atomic_dec_and_return(&mem_ref->owners)) return;
    VORA_DEBUG_ASSERT(0 == _vora_sys_atomic_get(&mem_ref->usage),
                      ("Owner count reached zero while usage is %d", (int)_vora_sys_atomic_get(&mem_ref->usage)));
    _vora_mem_free(mem_ref->vora_memory);
    mem_ref->vora_memory = NULL;
    _vora_sys_memset(mem_ref, 0, sizeof(*mem_ref));
    _vora_sys_free(mem_ref);
}

VORA_C_END
