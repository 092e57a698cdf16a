// Bounds-checked CPU reads, writes and copies of GPU memory through the CPU
// mapping that every kernel block keeps while it lives.
#include "base/vora_mem.h"

#ifndef VORA_BASE_ARCH_MEM_INLINE_H
#define VORA_BASE_ARCH_MEM_INLINE_H

#include "base/arch/arch_011_udd/base_arch_mem.h"
#include "base/vora_debug.h"

VORA_C_BEGIN

/* Handles and pointers are printed through 0x%X: only their low 32 bits. */
#define VORA_MEM_PTR32(p) ((unsigned int)(uintptr_t)(p))

/* True when [offset, offset + size) lies within a block of block_size bytes;
 * computed without wrapping. */
static inline vora_bool _vora_base_arch_mem_range_ok(u32 block_size, u32 offset, u32 size)
{
    // The sum is taken in 64 bits because a 32-bit one could wrap and pass: with block_size
    // 0x1000, offset 0x100 and size 0xFFFFFFFF it would give 0xFF, while here it is 0x1000000FF
    // and fails. An empty range at the very end (offset equal to block_size, size 0) is accepted.
    return (offset <= block_size && (u64)offset + size <= block_size) ? VORA_TRUE : VORA_FALSE;
}

// Copies from the block's CPU mapping. A failed check ends the process, so there is no error to
// return. Only the GPU side is bounds-checked: the caller must provide size bytes at to.
static inline void _vora_base_arch_mem_read(void *to, vora_mem *from_vora, u32 from_offset, u32 size)
{
    VORA_DEBUG_ASSERT_POINTER(to);
    VORA_DEBUG_ASSERT_POINTER(from_vora);
    // A free descriptor can still carry a mapping, so the pointer check below would not catch its
    // use.
    VORA_DEBUG_ASSERT(from_vora->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(from_vora)));
    // Together with the next check this is the range test in two steps, so that the message tells
    // a bad start from a bad length.
    VORA_DEBUG_ASSERT(from_offset <= from_vora->size, ("Offset outside memory block during read"));
    VORA_DEBUG_ASSERT((u64)from_offset + size <= from_vora->size, ("Would read outside memory block"));
    arch_mem *mem = arch_mem_from_vora_mem(from_vora);
    // Checked before the offset is added, since null plus an offset would no longer compare equal
    // to null.
    VORA_DEBUG_ASSERT_POINTER(mem->mapping);
    _vora_sys_memcpy(to, (const u8 *)mem->mapping + from_offset, size);
}

/* The checks shared by the three write forms; gives the destination. */
static inline u8 *_vora_base_arch_mem_write_target(vora_mem *to_vora, u32 to_offset, const void *from, u32 size)
{
    VORA_DEBUG_ASSERT_POINTER(to_vora);
    // Required even when size is 0.
    VORA_DEBUG_ASSERT_POINTER(from);
    VORA_DEBUG_ASSERT(to_vora->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(to_vora)));
    VORA_DEBUG_ASSERT(_vora_base_arch_mem_range_ok(to_vora->size, to_offset, size),
                      ("Attempt to write outside vora memory write detected"));
    arch_mem *mem = arch_mem_from_vora_mem(to_vora);
    VORA_DEBUG_ASSERT_POINTER(mem->mapping);
    // Offsets count from the descriptor's own first byte, not from its kernel block: when a
    // 4096-byte block gives its last 1024 bytes to a new descriptor, offset 0 there is byte 3072
    // of the old one.
    return (u8 *)mem->mapping + to_offset;
}

static inline void _vora_base_arch_mem_write(vora_mem *to_vora, u32 to_offset, const void *from, u32 size)
{
    _vora_sys_memcpy(_vora_base_arch_mem_write_target(to_vora, to_offset, from, size), from, size);
}

/* typesize does not change the copy on a little-endian target. */
static inline void _vora_base_arch_mem_write_cpu_to_vora(vora_mem *to_vora, u32 to_offset, const void *from, u32 size,
                                                         u32 typesize)
{
    (void)typesize;
    _vora_sys_memcpy(_vora_base_arch_mem_write_target(to_vora, to_offset, from, size), from, size);
}

static inline void _vora_base_arch_mem_write_cpu_to_vora_32(vora_mem *to_vora, u32 to_offset, const void *from,
                                                            u32 size, u32 typesize)
{
    (void)typesize;
    u8 *dest = _vora_base_arch_mem_write_target(to_vora, to_offset, from, size);
    // Tests the final address, so to_offset counts too: offset 2 in a block mapped at a multiple
    // of 4 fails.
    VORA_DEBUG_ASSERT(0 == ((uintptr_t)dest & 3u), ("ptr 0x%X not aligned to %d bytes", VORA_MEM_PTR32(dest), 4));
    VORA_DEBUG_ASSERT(0 == ((uintptr_t)from & 3u), ("ptr 0x%X not aligned to %d bytes", VORA_MEM_PTR32(from), 4));
    _vora_sys_memcpy(dest, from, size);
}

// The destination is checked in full before the source, so if both are bad the message names the
// destination.
static inline void _vora_base_arch_mem_copy(vora_mem *to_vora, u32 to_offset, vora_mem *from_vora, u32 from_offset,
                                            u32 size)
{
    VORA_DEBUG_ASSERT_POINTER(to_vora);
    VORA_DEBUG_ASSERT(to_vora->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(to_vora)));
    VORA_DEBUG_ASSERT(_vora_base_arch_mem_range_ok(to_vora->size, to_offset, size), ("Write outside copy destination"));
    arch_mem *mem_destination = arch_mem_from_vora_mem(to_vora);
    VORA_DEBUG_ASSERT_POINTER(mem_destination->mapping);
    VORA_DEBUG_ASSERT_POINTER(from_vora);
    VORA_DEBUG_ASSERT(from_vora->is_allocated,
                      ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(from_vora)));
    VORA_DEBUG_ASSERT(_vora_base_arch_mem_range_ok(from_vora->size, from_offset, size),
                      ("Read from outside copy source buffer"));
    arch_mem *mem_source = arch_mem_from_vora_mem(from_vora);
    VORA_DEBUG_ASSERT_POINTER(mem_source->mapping);
    _vora_sys_memcpy((u8 *)mem_destination->mapping + to_offset, (const u8 *)mem_source->mapping + from_offset, size);
}

VORA_C_END

#endif
