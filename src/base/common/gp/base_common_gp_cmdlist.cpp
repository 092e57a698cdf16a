// GP command lists: creation, extension by chained blocks, reset, closing and
// destruction.
#include "base/common/gp/base_common_gp_cmdlist.h"

#include "base/vora_runtime.h"

namespace {

// Builds a GP command stream in GPU memory through a CPU window that moves from block to block.
// Create maps the first block, commands go in at inlined.mapping, and extend supplies a larger or
// fresh window. A list has at most one block mapped, the last one, and its end address is computed
// from inlined.mapping_left, so that count must stay right even after unmapping. The order of
// calls is create, writing, done, then reset or destroy.
constexpr u32 kCommandBytes = 8;
/* Blocks are 64-byte aligned and GP-readable. */
constexpr u32 kBlockAlignment = 64;
/* Largest slot count whose byte size fits the allocator's 32-bit size. */
constexpr u32 kMaxSlots = 0xFFFFFFFFu / kCommandBytes;

vora_mem_handle alloc_block(u32 slots)
{
    return _vora_mem_alloc(NULL, slots * kCommandBytes, kBlockAlignment, VORA_GP_READ);
}

// Needs last and mapping_size to describe the same block. With 1024 slots and one reserved it maps
// 8192 bytes and sets mapping_left to 1023.
void map_current(vora_gp_cmd_list *list)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Null pointer list"));
    VORA_DEBUG_ASSERT(NULL == list->mapping_start, ("Command list already has a mapping"));
    void *p = _vora_mem_ptr_map_area(list->last, 0, list->mapping_size * kCommandBytes, 0,
                                     VORA_MEM_PTR_WRITABLE | VORA_MEM_PTR_NO_PRE_UPDATE);
    VORA_DEBUG_ASSERT(NULL != p, ("This code was written under the assumption vora memory is always mapped, so this "
                                  "call should never return NULL"));
    list->mapping_start = static_cast<u64 *>(p);
    list->inlined.mapping = list->mapping_start;
    list->inlined.mapping_left = list->mapping_size - list->mapping_reserved;
}

// Leaves mapping_left as it is, because reset_end_address still needs it once the mapping is gone.
void unmap_current(vora_gp_cmd_list *list)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Null pointer list"));
    VORA_DEBUG_ASSERT(NULL != list->mapping_start, ("Null pointer list->mapping_start"));
    _vora_mem_ptr_unmap_area(list->last);
    list->mapping_start = NULL;
    list->inlined.mapping = NULL;
}

} // namespace

VORA_C_BEGIN

vora_gp_cmd_list *_vora_base_common_gp_cmdlist_create(u32 commands_per_increment)
{
    // Two slots are the minimum: one for a command and one for the jump.
    VORA_DEBUG_ASSERT(commands_per_increment >= 2,
                      ("Command list increment too small: %d", (int)commands_per_increment));
    if (commands_per_increment > kMaxSlots) return NULL;
    vora_gp_cmd_list *list = (vora_gp_cmd_list *)_vora_sys_calloc(1, sizeof(vora_gp_cmd_list));
    if (NULL == list) return NULL;
    list->mapping_default_size = commands_per_increment;
    list->mapping_size = commands_per_increment;
    list->mapping_reserved = 1;
    list->first = alloc_block(commands_per_increment);
    if (NULL == list->first) {
        _vora_sys_free(list);
        return NULL;
    }
    list->last = list->first;
    list->end_address = 0;
    list->inlined.mapping_left = commands_per_increment - 1;
    map_current(list);
    _vora_base_common_gp_cmdlist_reset_end_address(list);
    return list;
}

u64 *_vora_base_common_gp_cmdlist_extend(vora_gp_cmd_list_handle window, u32 min_count)
{
    vora_gp_cmd_list *list = reinterpret_cast<vora_gp_cmd_list *>(window);
    // Comparing with the difference keeps the sum below from wrapping. Both failure returns come
    // before any change, so the old block stays mapped.
    if (min_count > kMaxSlots - list->mapping_reserved) return NULL;
    // With one reserved slot and a default of 1024, a min_count of 10 gives 11, raised to 1024,
    // while 3000 gives 3001.
    u32 slots = min_count + list->mapping_reserved;
    if (slots < list->mapping_default_size) slots = list->mapping_default_size;

    vora_mem_handle block = alloc_block(slots);
    if (NULL == block) return NULL;

    /* The jump follows the old block's last command; the reserved slot guarantees room for it. */
    const u64 jump = ((u64)VORA_GP_CMD_JUMP << 32) | (u64)_vora_mem_vora_addr_get(block, 0);
    VORA_DEBUG_ASSERT(NULL != list->inlined.mapping, ("Null pointer list->mapping"));
    *list->inlined.mapping = jump;
    // Unmapping has to wait until the jump is stored, since the jump is written through this
    // mapping.
    unmap_current(list);

    _vora_mem_list_insert_after(list->last, block);
    list->last = block;
    // Must be set before map_current, which takes the length to map from it.
    list->mapping_size = slots;
    map_current(list);
    return list->inlined.mapping;
}

void _vora_base_common_gp_cmdlist_reset(vora_gp_cmd_list *list)
{
    if (NULL != list->mapping_start) unmap_current(list);
    // Fetched before the first block is unlinked, as the link to the rest is lost then.
    vora_mem_handle rest = _vora_mem_list_get_next(list->first);
    if (NULL != rest) {
        (void)_vora_mem_list_remove_item(list->first);
        _vora_mem_list_free(rest);
    }
    list->last = list->first;
    list->end_address = 0;
    // The last block may have been larger than the default; the first block has the default size.
    list->mapping_size = list->mapping_default_size;
    map_current(list);
}

void _vora_base_common_gp_cmdlist_destroy(vora_gp_cmd_list *list)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Null pointer list"));
    VORA_DEBUG_ASSERT(NULL == list->mapping_start, ("Destroy called on an active command list"));
    _vora_mem_list_free(list->first);
    _vora_sys_memset(list, 0, sizeof(*list));
    _vora_sys_free(list);
}

void _vora_base_common_gp_cmdlist_done(vora_gp_cmd_list *list)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Null pointer list"));
    if (NULL != list->mapping_start) unmap_current(list);
    _vora_base_common_gp_cmdlist_reset_end_address(list);
}

void _vora_base_common_gp_cmdlist_reset_end_address(vora_gp_cmd_list *list)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Null pointer list"));
    // With 1024 slots, 1013 left and one reserved, 10 commands were written, so the end lies 80
    // bytes into the last block.
    const u32 written = list->mapping_size - list->inlined.mapping_left - list->mapping_reserved;
    list->end_address = _vora_mem_vora_addr_get(list->last, written * kCommandBytes);
}

VORA_C_END
