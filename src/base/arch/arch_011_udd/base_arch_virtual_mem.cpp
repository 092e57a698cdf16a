// GPU address areas: each area is a binary buddy allocator over equal slots.
// A range is handed out as the lowest part of the first large enough free
// block and merged with its buddy again when it comes back.
#include "base/arch/arch_011_udd/base_arch_virtual_mem.h"

#include "base/arch/arch_011_udd/base_arch_mem.h"
#include "base/vora_debug.h"

// Hands out GPU address ranges from two separate areas and takes them back. Creation cuts an area
// into top-level blocks and puts them on free lists, one list per power-of-two order. Allocation
// takes a block from the smallest order that has one and splits it down; freeing merges buddies
// upwards until a partner is busy or the top-level block is whole. A descriptor remembers its
// block through its cookie, and its memory subtype selects the area both times. Each area's lock
// guards its lists and slot records, and both areas must be created before any range is requested.
virtual_memory_area vora_normal_memory_area;
virtual_memory_area vora_external_memory_area;

namespace {

// The normal area covers 0x10000000 up to 0x90000000. Its 0x40000-byte slots give 8192 records and
// orders 18 to 31, hence 14 free lists.
constexpr vora_addr kNormalStart = 0x10000000u;
constexpr u32 kNormalSize = 0x80000000u;
constexpr u32 kNormalSlotSize = 0x40000u;
// The external area covers 0xA0000000 up to 0xE0000000, clear of the normal one. Its 0x400000-byte
// slots give 256 records and orders 22 to 30. Starts and sizes must keep the areas apart and
// within 32 bits.
constexpr vora_addr kExternalStart = 0xA0000000u;
constexpr u32 kExternalSize = 0x40000000u;
constexpr u32 kExternalSlotSize = 0x400000u;

/* Smallest k with 2^k >= size, at least 12; 32 for sizes above 2^31. */
u32 order_needed_for_size(u64 size)
{
    // The shift is done in 64 bits because the loop may reach order 32. That value exceeds every
    // area's max_order, which is how the allocator recognises a request that is too large.
    u32 order = 12;
    while (order < 32 && ((u64)1 << order) < size) ++order;
    return order;
}

/* Largest k with 2^k <= size; 0 for 0 and 1. */
u32 maximum_order_which_fits(u32 size)
{
    u32 order = 0;
    while (order < 31 && ((u64)1 << (order + 1)) <= size) ++order;
    return order;
}

vora_bool get_slot_free(const virtual_memory_area_slot *slot)
{
    return ((slot->misc >> MISC_SHIFT_FREE) & MISC_MASK_FREE) ? VORA_TRUE : VORA_FALSE;
}

void set_slot_free(virtual_memory_area_slot *slot, vora_bool free)
{
    // Free bit, order and top-level order share one word, so the old bit is cleared first and the
    // other two fields stay untouched.
    slot->misc = (slot->misc & ~((u32)MISC_MASK_FREE << MISC_SHIFT_FREE)) | ((free ? 1u : 0u) << MISC_SHIFT_FREE);
}

u32 get_slot_order(const virtual_memory_area_slot *slot) { return (slot->misc >> MISC_SHIFT_ORDER) & MISC_MASK_ORDER; }

void set_slot_order(virtual_memory_area_slot *slot, u32 order)
{
    slot->misc = (slot->misc & ~((u32)MISC_MASK_ORDER << MISC_SHIFT_ORDER)) | ((order & MISC_MASK_ORDER) << MISC_SHIFT_ORDER);
}

u32 get_slot_toplevel(const virtual_memory_area_slot *slot)
{
    return (slot->misc >> MISC_SHIFT_TOPLEVEL) & MISC_MASK_TOPLEVEL;
}

/* Written only at creation, by OR. */
void set_slot_toplevel(virtual_memory_area_slot *slot, u32 order)
{
    // OR is enough because the records come zeroed from calloc. The field stays 0 in every slot
    // that does not start a top-level block, and the merge loop relies on that.
    slot->misc |= (order & MISC_MASK_TOPLEVEL) << MISC_SHIFT_TOPLEVEL;
}

u32 slot_count(const virtual_memory_area *area) { return area->size / area->slot_size; }

/* Slot index of a slot record, checked against the area's array. */
u32 slot_get_offset(const virtual_memory_area *area, const virtual_memory_area_slot *slot)
{
    VORA_DEBUG_ASSERT(slot >= area->slots, ("Slot 0x%X before start of slot records 0x%X\n", VORA_MEM_PTR32(slot),
                                            VORA_MEM_PTR32(area->slots)));
    VORA_DEBUG_ASSERT(slot < area->slots + slot_count(area),
                      ("Slot 0x%X beyond end of slots 0x%X\n", VORA_MEM_PTR32(slot),
                       VORA_MEM_PTR32(area->slots + slot_count(area))));
    return (u32)(slot - area->slots);
}

/* The buddy at order k of the block at this slot. */
virtual_memory_area_slot *slot_get_buddy(virtual_memory_area *area, virtual_memory_area_slot *slot, u32 order)
{
    // Buddies differ in exactly one index bit. In the normal area order 20 spans 4 slots, so the
    // buddy of index 12 is 12 ^ 4 = 8, and that of 8 is 12.
    u32 index = slot_get_offset(area, slot) ^ (1u << (order - area->min_order));
    VORA_DEBUG_ASSERT(index < slot_count(area), ("Bad offset for slot 0x%X\n", VORA_MEM_PTR32(slot)));
    return &area->slots[index];
}

virtual_memory_area_slot *slot_get_parent(virtual_memory_area *area, virtual_memory_area_slot *slot, u32 order)
{
    // Clearing the same bit gives the lower buddy, whose record describes the merged block: at
    // order 20 in the normal area both 8 and 12 lead to 8.
    u32 index = slot_get_offset(area, slot) & ~(1u << (order - area->min_order));
    return &area->slots[index];
}

vora_addr slot_vora_addr_get(const virtual_memory_area *area, const virtual_memory_area_slot *slot)
{
    if (NULL == slot) return 0;
    return area->start_addr + area->slot_size * slot_get_offset(area, slot);
}

u32 slot_size_get(const virtual_memory_area_slot *slot)
{
    VORA_DEBUG_ASSERT_POINTER(slot);
    return (u32)((u64)1 << get_slot_order(slot));
}

/* A buddy joins a merge only when it is a whole free block of the same order. */
vora_bool slot_is_valid_buddy(const virtual_memory_area_slot *buddy, u32 order)
{
    // Slots inside a larger block have order 0, which is below any min_order, so a leftover record
    // cannot pass for a buddy. A partly split buddy fails as well, because its first slot carries
    // a smaller order.
    return (get_slot_free(buddy) && get_slot_order(buddy) == order) ? VORA_TRUE : VORA_FALSE;
}

// The order must lie between min_order and max_order, or the index leaves the list array.
vora_embedded_list_link *freelist_of(virtual_memory_area *area, u32 order) { return &area->freelist[order - area->min_order]; }

// The slot size must be a power of two of at least 4096 bytes, matching the lowest order computed,
// and size must be a multiple of it. On failure nothing stays allocated and the pointers are null
// again.
vora_err_code virtual_memory_area_create(virtual_memory_area *area, vora_addr start, u32 size, u32 slot_size)
{
    area->lock = _vora_sys_mutex_create();
    if (NULL == area->lock) return VORA_ERR_FUNCTION_FAILED;

    area->start_addr = start;
    area->size = size;
    area->slot_size = slot_size;
    area->min_order = order_needed_for_size(slot_size);
    area->max_order = maximum_order_which_fits(size);

    const u32 slots = size / slot_size;
    const u32 lists = area->max_order - area->min_order + 1;
    area->slots = (virtual_memory_area_slot *)_vora_sys_calloc(slots, sizeof(virtual_memory_area_slot));
    area->freelist = (vora_embedded_list_link *)_vora_sys_malloc(lists * (u32)sizeof(vora_embedded_list_link));
    if (NULL == area->slots || NULL == area->freelist) {
        _vora_sys_free(area->slots);
        _vora_sys_free(area->freelist);
        area->slots = NULL;
        area->freelist = NULL;
        _vora_sys_mutex_destroy(area->lock);
        area->lock = NULL;
        return VORA_ERR_OUT_OF_MEMORY;
    }
    // An empty list is a head linked to itself, so each head must be set up before the first
    // insertion.
    for (u32 i = 0; i < lists; ++i) area->freelist[i].next = area->freelist[i].prev = &area->freelist[i];

    /* Top-level blocks, largest first. */
    u32 left = size;
    u32 index = 0;
    while (index < slots) {
        // Each pass takes the largest power of two still left. Both configured sizes are powers of
        // two and give a single block; a size of 0x60000000 would give one of order 30 followed by
        // one of order 29.
        u32 order = maximum_order_which_fits(left);
        virtual_memory_area_slot *slot = &area->slots[index];
        set_slot_toplevel(slot, order);
        set_slot_free(slot, VORA_TRUE);
        set_slot_order(slot, order);
        _vora_embedded_list_insert_tail(freelist_of(area, order), &slot->link);
        index += (u32)(((u64)1 << order) / slot_size);
        left -= (u32)((u64)1 << order);
    }
    return VORA_ERR_NO_ERROR;
}

void virtual_memory_area_destroy(virtual_memory_area *area)
{
    if (NULL != area->lock) _vora_sys_mutex_destroy(area->lock);
    _vora_sys_free(area->slots);
    _vora_sys_free(area->freelist);
    _vora_sys_memset(area, 0, sizeof(*area));
}

/* The lowest-addressed free range of at least minimum_block_size bytes, or
 * null. A request of 0 bytes is served as one slot. */
virtual_memory_area_slot *backend_mmu_virtual_address_range_allocate(virtual_memory_area *area, u32 minimum_block_size)
{
    // Rounding up to whole slots is done in 64 bits, as the sum can pass 32 bits. In the normal
    // area 0x50000 becomes 0x80000, order 19; 0xC0000 stays as it is but needs order 20, since
    // blocks are powers of two.
    const u64 rounded = ((u64)minimum_block_size + area->slot_size - 1) / area->slot_size * area->slot_size;
    u32 needed = order_needed_for_size(rounded);
    // A request of 0 bytes rounds to 0 and yields order 12, so it is lifted to one slot here.
    if (needed < area->min_order) needed = area->min_order;
    if (needed > area->max_order) return NULL;

    _vora_sys_mutex_lock(area->lock);
    u32 order = needed;
    while (order <= area->max_order && _vora_embedded_list_is_empty(freelist_of(area, order))) ++order;
    if (order > area->max_order) {
        _vora_sys_mutex_unlock(area->lock);
        return NULL;
    }

    // The cast is valid because the link is the first member of the slot record.
    virtual_memory_area_slot *slot = (virtual_memory_area_slot *)_vora_embedded_list_get_next(freelist_of(area, order));
    _vora_embedded_list_remove(&slot->link);
    // Each step halves the block, frees the upper half and keeps the lower. A first order 19
    // request in the normal area splits order 31 down, freeing index 4096 at order 30 and finally
    // index 2 at order 19, and returns index 0.
    while (order > needed) {
        --order;
        virtual_memory_area_slot *upper = slot_get_buddy(area, slot, order);
        set_slot_order(upper, order);
        set_slot_free(upper, VORA_TRUE);
        _vora_embedded_list_insert_after(freelist_of(area, order), &upper->link);
    }
    // The order stays in the record while the range is in use. Freeing reads it from there, which
    // is why it needs no size argument.
    set_slot_order(slot, needed);
    set_slot_free(slot, VORA_FALSE);
    _vora_sys_mutex_unlock(area->lock);
    return slot;
}

void backend_mmu_virtual_address_range_free(virtual_memory_area *area, virtual_memory_area_slot *slot)
{
    _vora_sys_mutex_lock(area->lock);
    (void)slot_get_offset(area, slot);
    VORA_DEBUG_ASSERT(!get_slot_free(slot), ("Range 0x%X returned twice", slot_vora_addr_get(area, slot)));
    set_slot_free(slot, VORA_TRUE);
    u32 order = get_slot_order(slot);
    // Merging stops at the top-level order, since a top-level block has no buddy to join. Only the
    // first slot of such a block holds a nonzero top-level order, so an upper half never stops the
    // loop by itself.
    while (order <= area->max_order && get_slot_toplevel(slot) != order) {
        virtual_memory_area_slot *buddy = slot_get_buddy(area, slot, order);
        if (!slot_is_valid_buddy(buddy, order)) break;
        // The buddy must leave its list at the old order before its record is reset, because the
        // merged block is inserted once, at its final order, after the loop.
        _vora_embedded_list_remove(&buddy->link);
        // Both halves are reset first, then the lower one is marked as the merged block. The upper
        // record thus keeps order 0 and no free bit, as slots inside a block must.
        set_slot_order(slot, 0);
        set_slot_free(slot, VORA_FALSE);
        set_slot_order(buddy, 0);
        set_slot_free(buddy, VORA_FALSE);
        slot = slot_get_parent(area, slot, order);
        ++order;
        set_slot_order(slot, order);
        set_slot_free(slot, VORA_TRUE);
    }
    _vora_embedded_list_insert_after(freelist_of(area, order), &slot->link);
    _vora_sys_mutex_unlock(area->lock);
}

// Allocation and freeing both choose the area this way, so the subtype must not change while the
// descriptor holds a range; the cookie would then index the wrong area.
virtual_memory_area *find_virtual_memory_area(const arch_mem *descriptor)
{
    if (VORA_MEM_TYPE_DMA_BUF_EXTERNAL_MEMORY == descriptor->embedded_vora_mem.memory_subtype) {
        return &vora_external_memory_area;
    }
    return &vora_normal_memory_area;
}

} // namespace

VORA_C_BEGIN

vora_err_code vora_virtual_memory_area_create(void)
{
    vora_err_code err = virtual_memory_area_create(&vora_normal_memory_area, kNormalStart, kNormalSize, kNormalSlotSize);
    if (VORA_ERR_NO_ERROR != err) return err;
    err = virtual_memory_area_create(&vora_external_memory_area, kExternalStart, kExternalSize, kExternalSlotSize);
    // Either both areas exist or neither does: the failed creation has cleaned up after itself, so
    // only the normal area is left to undo.
    if (VORA_ERR_NO_ERROR != err) virtual_memory_area_destroy(&vora_normal_memory_area);
    return err;
}

void vora_virtual_memory_area_destroy(void)
{
    virtual_memory_area_destroy(&vora_normal_memory_area);
    virtual_memory_area_destroy(&vora_external_memory_area);
}

vora_err_code vora_mmu_virtual_address_range_allocate(arch_mem *descriptor, u32 minimum_block_size)
{
    VORA_DEBUG_ASSERT_POINTER(descriptor);
    virtual_memory_area *area = find_virtual_memory_area(descriptor);
    virtual_memory_area_slot *slot = backend_mmu_virtual_address_range_allocate(area, minimum_block_size);
    if (NULL == slot) return VORA_ERR_OUT_OF_MEMORY;

    /* The cookie is 32 bits wide: it names the slot by index + 1, never by address. */
    descriptor->cookie = slot_get_offset(area, slot) + 1;
    descriptor->is_head_of_block = VORA_TRUE;
    descriptor->is_tail_of_block = VORA_TRUE;
    // The whole block is reported, not the amount asked for: a request of 0x50000 bytes in the
    // normal area yields a size of 0x80000.
    descriptor->embedded_vora_mem.size = slot_size_get(slot);
    descriptor->embedded_vora_mem.vora_addr = slot_vora_addr_get(area, slot);
    return VORA_ERR_NO_ERROR;
}

void vora_mmu_virtual_address_range_free(arch_mem *descriptor)
{
    VORA_DEBUG_ASSERT_POINTER(descriptor);
    virtual_memory_area *area = find_virtual_memory_area(descriptor);
    virtual_memory_area_slot *slot = NULL;
    // Cookie 0 means no range, and valid cookies run from 1 to the slot count. The range test
    // comes before the indexing, so a cookie outside it leaves slot null.
    if (0 != descriptor->cookie && descriptor->cookie <= slot_count(area)) slot = &area->slots[descriptor->cookie - 1];
    VORA_DEBUG_ASSERT_POINTER(slot);
    backend_mmu_virtual_address_range_free(area, slot);
    descriptor->cookie = 0;
}

VORA_C_END
