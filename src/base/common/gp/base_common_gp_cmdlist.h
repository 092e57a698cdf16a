// GP command lists: chains of GPU memory blocks of 8-byte commands, written
// through a CPU mapping of the block being filled; a full block ends with a
// jump to the next one.
#ifndef VORA_BASE_COMMON_GP_CMDLIST_H
#define VORA_BASE_COMMON_GP_CMDLIST_H

#include "base/vora_debug.h"
#include "base/vora_gp_job.h"
#include "base/vora_mem.h"

/* Upper word of the jump command; the lower word is the target address. */
#define VORA_GP_CMD_JUMP 0xF0000000u

typedef struct vora_gp_cmd_list {
    vora_gp_cmd_list_inline inlined; /* the writable window; a window handle is the list's address */
    vora_mem_handle first;           /* first block of the chain */
    vora_mem_handle last;            /* the block being written */
    u32 skip_count;
    u32 mapping_default_size;        /* slots per new block */
    u32 mapping_size;                /* slots of the current block */
    u32 mapping_reserved;            /* slots kept free at the end of a block */
    u64 *mapping_start;              /* CPU address of the current block while mapped */
    vora_addr end_address;           /* just past the last command once closed; 0 after a reset */
} vora_gp_cmd_list;

VORA_C_BEGIN

/* A list with one mapped block of commands_per_increment slots; null on failure. */
vora_gp_cmd_list *_vora_base_common_gp_cmdlist_create(u32 commands_per_increment);
/* Back to one empty, mapped block. */
void _vora_base_common_gp_cmdlist_reset(vora_gp_cmd_list *list);
/* Frees every block and the record; the list must be closed. */
void _vora_base_common_gp_cmdlist_destroy(vora_gp_cmd_list *list);
/* Closes the list: unmaps the current block and sets the end address. May be repeated. */
void _vora_base_common_gp_cmdlist_done(vora_gp_cmd_list *list);
void _vora_base_common_gp_cmdlist_reset_end_address(vora_gp_cmd_list *list);

static inline vora_addr _vora_base_common_gp_cmdlist_get_start_address(vora_gp_cmd_list *list)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Null pointer list"));
    return _vora_mem_vora_addr_get(list->first, 0);
}

static inline vora_addr _vora_base_common_gp_cmdlist_get_end_address(vora_gp_cmd_list *list)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Null pointer list"));
    VORA_DEBUG_ASSERT(0 != list->end_address, ("Calling get_end_address on a GP command list which is still building"));
    return list->end_address;
}

VORA_C_END

#endif
