// The architecture memory back end over the kernel driver: kernel blocks are
// GPU address ranges backed and CPU-mapped by an mmap of the device node at
// offset = GPU address; the memory manager cuts them into neighbouring
// descriptors by moving the boundaries between them.
#include "base/arch/arch_011_udd/base_arch_mem.h"

#include "base/arch/arch_011_udd/base_arch_main.h"
#include "base/arch/arch_011_udd/base_arch_virtual_mem.h"
#include "base/os/linux/vora_uku.h"
#include "base/vora_debug.h"

namespace {

// Obtains GPU memory from the kernel driver in blocks, tracks which descriptor owns which part of
// a block, and gives blocks back. A fresh descriptor is bound either by reserving a GPU address
// range and having the driver back and map it, or by attaching external physical memory to such a
// range. Bound blocks are then cut and rejoined purely by boundary moves between two neighbours,
// without a kernel call. A block must be whole again before it is released, because one unmap
// covers all of it. The module has to be opened before any of this, since the requests carry the
// driver context.
constexpr u32 kPageSize = 4096;
// Divisor that turns the byte size of the dump's register writes into a count, so 24 bytes are 3
// writes.
constexpr u32 kRegisterWriteBytes = 8;
// Divisor that turns the byte size of the page table dump into a page count; 8200 bytes are 2
// pages. It is not the same as kPageSize, which is used for alignment and address ranges.
constexpr u32 kDumpPageBytes = 4100;

/* _vora_base_arch_mem_map (in the header) tests a mapping's rights with the
 * allocation flags' names. */
static_assert((u32)VORA_CPU_READ == (u32)_VORA_CPU_READABLE && (u32)VORA_CPU_WRITE == (u32)_VORA_CPU_WRITEABLE,
              "CPU rights differ between allocation flags and mappings");

// This is a plain cast that works only because the vora_mem is the first member of arch_mem.
// Descriptors must therefore come from _vora_base_arch_mem_allocate_descriptor, which allocates
// the full structure.
arch_mem *as_arch(vora_mem *mem) { return arch_mem_from_vora_mem(mem); }

} // namespace

VORA_C_BEGIN

vora_err_code _vora_base_arch_mem_open(void)
{
    vora_err_code err = _vora_base_arch_open();
    if (VORA_ERR_NO_ERROR != err) return err;
    // The address area is created second; if that fails, the driver is closed again so that a
    // failed open leaves nothing for the caller to undo.
    if (VORA_ERR_NO_ERROR != vora_virtual_memory_area_create()) {
        _vora_base_arch_close();
        return VORA_ERR_FUNCTION_FAILED;
    }
    return VORA_ERR_NO_ERROR;
}

void _vora_base_arch_mem_close(void)
{
    // Teardown runs in the reverse order of open.
    vora_virtual_memory_area_destroy();
    _vora_base_arch_close();
}

u32 _vora_base_arch_mem_get_num_capability_sets(void)
{
    u32 count = 0;
    // The list is walked anew on each call; an empty list gives zero sets.
    for (_vora_mem_info *info = _vora_base_arch_get_mem_info(); NULL != info; info = info->next) ++count;
    return count;
}

vora_err_code _vora_base_arch_mem_get_capability_sets(void *buffer, u32 size_of_buffer)
{
    const u32 count = _vora_base_arch_mem_get_num_capability_sets();
    // The needed size is computed in 64 bits so that the product cannot wrap. A set is three u32
    // values, so 2 sets need 24 bytes, and a buffer of 23 is refused before anything is written.
    if (NULL == buffer || (u64)size_of_buffer < (u64)count * sizeof(vora_mem_bank_info)) return VORA_ERR_FUNCTION_FAILED;
    vora_mem_bank_info *set = (vora_mem_bank_info *)buffer;
    for (_vora_mem_info *info = _vora_base_arch_get_mem_info(); NULL != info; info = info->next, ++set) {
        set->capabilities = info->flags;
        // The bank's cache settings are the identifier of the memory info entry, not its flags,
        // which go into the capabilities.
        set->cache_settings = info->identifier;
        set->maximum_order_supported = info->maximum_order_supported;
    }
    return VORA_ERR_NO_ERROR;
}

vora_err_code _vora_base_arch_mem_init_bank(u32 cache_settings)
{
    (void)cache_settings;
    // No preparation is needed per bank, so every cache setting is accepted.
    return VORA_ERR_NO_ERROR;
}

vora_mem *_vora_base_arch_mem_allocate_descriptor(void)
{
    // Zeroed memory is a valid unbound descriptor: cookie 0, size 0, no mapping and neither head
    // nor tail mark.
    return (vora_mem *)_vora_sys_calloc(1, sizeof(arch_mem));
}

void _vora_base_arch_mem_free_descriptor(vora_mem *descriptor)
{
    VORA_DEBUG_ASSERT_POINTER(descriptor);
    // Only the descriptor itself is freed. Memory still bound to it has to be released beforehand,
    // or its cookies are lost.
    _vora_sys_free(descriptor);
}

// Binds a descriptor to a new kernel block in two steps: reserve a GPU range, then mmap the block
// at its address. All changes are made on a local copy that is written back at the end, so a
// failure leaves the caller's descriptor as it was. The head and tail marks are carried over
// unchanged.
vora_err_code _vora_base_arch_mem_get_memory(u32 cache_settings, u32 minimum_block_size, vora_mem *descriptor)
{
    if (NULL == descriptor) return VORA_ERR_FUNCTION_FAILED;

    u32 size = VORA_ARCH_MEM_KERNEL_BLOCK_GRANULE;
    // Requests below one granule, zero included, get exactly one granule of 0x40000 bytes.
    if (minimum_block_size >= VORA_ARCH_MEM_KERNEL_BLOCK_GRANULE) {
        // Rounds up to a whole number of granules in 64 bits: 0x40001 becomes 0x80000. A request
        // of 0xFFFC0001 becomes 0x100000000, which no longer fits the u32 size and is refused on
        // the next line instead of wrapping to 0.
        const u64 rounded = ((u64)minimum_block_size + VORA_ARCH_MEM_KERNEL_BLOCK_GRANULE - 1) &
                            ~(u64)(VORA_ARCH_MEM_KERNEL_BLOCK_GRANULE - 1);
        if (rounded > 0xFFFFFFFFull) return VORA_ERR_FUNCTION_FAILED;
        size = (u32)rounded;
    }

    arch_mem work = *as_arch(descriptor);
    // The reservation stores the address and size of the whole range in the copy; that size can be
    // larger than the one asked for, which the slack below relies on.
    vora_err_code err = vora_mmu_virtual_address_range_allocate(&work, size);
    if (VORA_ERR_NO_ERROR != err) return err;

    /* Centre the block in its power-of-two range: it then starts on a 128 KiB
     * boundary at least. */
    const u32 slack = work.embedded_vora_mem.size - size;
    // With a block of 0xC0000 in a range of 0x100000 the slack is 0x40000, so the start moves up
    // by 0x20000 and the same amount stays free behind the block.
    work.embedded_vora_mem.vora_addr += slack / 2;
    // From here on the descriptor describes the block and no longer the whole reserved range.
    work.embedded_vora_mem.size = size;

    _vora_uk_mem_mmap_s args;
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    args.size = size;
    // The GPU address travels in the phys_addr field because the driver takes it as the offset of
    // the mapping. This is why the range has to be reserved first.
    args.phys_addr = work.embedded_vora_mem.vora_addr;
    args.cache_settings = cache_settings;
    if (_VORA_OSK_ERR_OK != _vora_uku_mem_mmap(&args)) {
        // Without a mapping the reserved range would be lost, since the copy holding it is dropped
        // on return.
        vora_mmu_virtual_address_range_free(&work);
        return VORA_ERR_FUNCTION_FAILED;
    }
    VORA_DEBUG_ASSERT(0 == ((uintptr_t)args.mapping & (kPageSize - 1)),
                      ("Allocated a non page aligned memory block 0x%x?", VORA_MEM_PTR32(args.mapping)));
    work.mapping = args.mapping;
    // The kernel's own cookie is kept apart from the cookie of the address range; the unmap
    // request needs this one.
    work.cookie_backend = args.cookie;
    work.flags = VORA_ARCH_MEM_KERNEL_BLOCK_RIGHTS;
    *as_arch(descriptor) = work;
    return VORA_ERR_NO_ERROR;
}

// Gives a whole kernel block back: first the mapping and its backing, then the GPU address range.
// The descriptor must have regained all pieces that were cut off, as its mapping and size are what
// the driver is told to unmap.
void _vora_base_arch_mem_release_memory(vora_mem *descriptor)
{
    VORA_DEBUG_ASSERT_POINTER(descriptor);
    arch_mem *mem = as_arch(descriptor);
    VORA_DEBUG_ASSERT(0 != mem->cookie, ("about to release a block with a zero \t\t\t\tcookie, memory corruption or "
                                         "incorrect API usage detected\n"));
    VORA_DEBUG_ASSERT(_vora_base_arch_mem_is_full_block(descriptor), ("Releasing memory block which is not a big block!"));
    VORA_DEBUG_ASSERT(0 == ((uintptr_t)mem->mapping & (kPageSize - 1)), ("Freeing a non page aligned memory block"));

    _vora_uk_mem_munmap_s args;
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    args.mapping = mem->mapping;
    // This equals the size passed at mmap time only when the descriptor covers the full block.
    args.size = descriptor->size;
    args.cookie = mem->cookie_backend;
    if (_VORA_OSK_ERR_OK != _vora_uku_mem_munmap(&args)) {
        VORA_DEBUG_ERROR(("munmap failed to free physical memory\n"));
    }
    mem->mapping = NULL;
    // The range is freed after the unmap request, so the addresses do not become available to
    // another block before the driver was asked to drop them.
    vora_mmu_virtual_address_range_free(mem);
}

// Moves the boundary between A and B, where A lies directly before B. A positive size takes bytes
// from the front of B and appends them to A; a negative size takes bytes from the end of A and
// puts them in front of B. One side may be empty and unbound, in which case it is first placed
// next to the other, which is how a block is split.
vora_err_code _vora_base_arch_mem_resize_blocks(vora_mem *memA, vora_mem *memB, s32 size)
{
    VORA_DEBUG_ASSERT_POINTER(memA);
    VORA_DEBUG_ASSERT_POINTER(memB);
    VORA_DEBUG_ASSERT(memA != memB, ("Arch asked to resize memory where the two arguments identify the same block"));
    if (0 == size) return VORA_ERR_NO_ERROR;

    arch_mem *A = as_arch(memA);
    arch_mem *B = as_arch(memB);
    // Two bound descriptors must share one GPU range. A zero cookie means unbound and passes,
    // because such a descriptor takes over the other's cookie below.
    if (0 != A->cookie && 0 != B->cookie && A->cookie != B->cookie) return VORA_ERR_FUNCTION_FAILED;

    /* The moved bytes must exist on the giving side. */
    if (size > 0 && (u32)size > memB->size) return VORA_ERR_FUNCTION_FAILED;
    // Widening before the negation keeps the most negative s32 value representable. The two size
    // checks also settle the direction: an empty A can only receive with a positive size, an empty
    // B only with a negative one, and two empty descriptors are refused.
    if (size < 0 && (u64)(-(s64)size) > memA->size) return VORA_ERR_FUNCTION_FAILED;

    vora_bool placed_a = VORA_FALSE;
    vora_bool placed_b = VORA_FALSE;
    if (0 == memA->size) {
        VORA_DEBUG_ASSERT(0 == A->cookie, ("Arch asked to resize a zero sized block which is in the bound state"));
        VORA_DEBUG_ASSERT(0 != B->cookie, ("Arch asked to resize two unbound blocks"));
        placed_a = VORA_TRUE;
    } else if (0 == memB->size) {
        VORA_DEBUG_ASSERT(0 == B->cookie, ("Arch asked to resize a zero sized block which is in the bound state"));
        VORA_DEBUG_ASSERT(0 != A->cookie, ("Arch asked to resize two unbound blocks"));
        placed_b = VORA_TRUE;
    } else {
        VORA_DEBUG_ASSERT(A->cookie_backend == B->cookie_backend,
                          ("Arch asked to resize bound blocks that have different cookie_backend"));
    }

    /* Refusals come before any change. */
    if (size < 0 && B->is_head_of_block && !placed_b) return VORA_ERR_FUNCTION_FAILED;
    // The mirror case: nothing may be appended behind the end of a kernel block.
    if (size > 0 && A->is_tail_of_block && !placed_a) return VORA_ERR_FUNCTION_FAILED;

    // An empty A is put at B's first byte, so address and CPU mapping are copied as they are; the
    // common step below then moves B forward.
    if (placed_a) {
        A->cookie = B->cookie;
        A->cookie_backend = B->cookie_backend;
        A->mapping = B->mapping;
        A->flags = B->flags;
        memA->vora_addr = memB->vora_addr;
    } else if (placed_b) {
        B->cookie = A->cookie;
        B->cookie_backend = A->cookie_backend;
        B->flags = A->flags;
        // An empty B is put at A's present end, and the common step then moves it back. With A at
        // 0x100000 of size 0x40000 and a size of -0x10000, B is first placed at 0x140000 and ends
        // at 0x130000 with 0x10000 bytes.
        B->mapping = _vora_base_arch_mem_advance_mapping(A->mapping, memA->size);
        memB->vora_addr = memA->vora_addr + memA->size;
    }

    if (size < 0) {
        // The last bytes of the kernel block go from A to B, so the tail mark goes with them.
        if (A->is_tail_of_block) {
            VORA_DEBUG_ASSERT(0 == memB->size, ("Resize with a non-zero sized block is not supported for head blocks"));
            A->is_tail_of_block = VORA_FALSE;
            B->is_tail_of_block = VORA_TRUE;
        }
    } else {
        // The first bytes of the kernel block go from B to A, so the head mark goes with them.
        if (B->is_head_of_block) {
            VORA_DEBUG_ASSERT(0 == memA->size, ("Resize with a non-zero sized block is not supported for head blocks"));
            B->is_head_of_block = VORA_FALSE;
            A->is_head_of_block = VORA_TRUE;
        }
    }

    // The sum of both sizes stays constant. A negative size works through unsigned wrap: adding
    // (u32)-0x10000 to 0x40000 gives 0x30000. For a positive 0x800, an A of 0x1000 and a B of
    // 0x3000 bytes become 0x1800 and 0x2800.
    memA->size += (u32)size;
    memB->vora_addr += (u32)size;
    memB->size -= (u32)size;
    // The CPU mapping moves by the same signed distance as the GPU address, so both keep naming
    // B's first byte.
    B->mapping = _vora_base_arch_mem_advance_mapping(B->mapping, size);

    // If A gave away everything, B now begins where A began and inherits the head mark; an empty
    // descriptor must not keep it.
    if (0 == memA->size && A->is_head_of_block) {
        A->is_head_of_block = VORA_FALSE;
        B->is_head_of_block = VORA_TRUE;
    }
    // If B was used up, A now reaches B's old end. Joining the last two pieces this way gives A
    // both marks again, so it can be released as a full block.
    if (0 == memB->size && B->is_tail_of_block) {
        B->is_tail_of_block = VORA_FALSE;
        A->is_tail_of_block = VORA_TRUE;
    }
    return VORA_ERR_NO_ERROR;
}

// Binds a descriptor to physical memory that is supplied from outside: only a GPU range is
// reserved and mapped to it. Unlike the kernel block path it works on the descriptor directly, so
// a failure can leave it changed.
vora_err_code _vora_base_arch_mem_add_phys_mem(vora_mem *descriptor, u32 phys_addr, u32 size, void *mapping,
                                               u32 access_rights)
{
    VORA_DEBUG_ASSERT_POINTER(descriptor);
    arch_mem *mem = as_arch(descriptor);
    // Both marks are set because the memory forms a block of its own with no neighbours to trade
    // bytes with.
    mem->is_head_of_block = VORA_TRUE;
    mem->is_tail_of_block = VORA_TRUE;

    // One page is added before rounding up to granules, so the reserved range is larger than the
    // memory. A size of 0x1000 reserves 0x40000, while 0x40000 becomes 0x41000 and reserves
    // 0x80000.
    u64 range = (u64)size + kPageSize;
    if (range < VORA_ARCH_MEM_KERNEL_BLOCK_GRANULE) range = VORA_ARCH_MEM_KERNEL_BLOCK_GRANULE;
    range = (range + VORA_ARCH_MEM_KERNEL_BLOCK_GRANULE - 1) & ~(u64)(VORA_ARCH_MEM_KERNEL_BLOCK_GRANULE - 1);
    if (range > 0xFFFFFFFFull) return VORA_ERR_OUT_OF_MEMORY;
    vora_err_code err = vora_mmu_virtual_address_range_allocate(mem, (u32)range);
    if (VORA_ERR_NO_ERROR != err) return err;

    _vora_uk_map_external_mem_s args;
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    args.phys_addr = phys_addr;
    args.size = size;
    args.vora_address = descriptor->vora_addr;
    args.rights = access_rights;
    args.flags = 1;
    args.cookie = 0;
    if (_VORA_OSK_ERR_OK != _vora_uku_map_external_mem(&args)) {
        vora_mmu_virtual_address_range_free(mem);
        return VORA_ERR_FUNCTION_FAILED;
    }
    // The driver fills in this cookie; releasing the external memory later identifies the mapping
    // by it alone.
    mem->cookie_backend = args.cookie;
    mem->flags = access_rights;
    // The CPU address comes from the caller and is merely recorded; no CPU mapping is made here.
    mem->mapping = mapping;
    // Replaces the size of the reserved range, so that bounds are judged against the real memory.
    descriptor->size = size;
    return VORA_ERR_NO_ERROR;
}

void _vora_base_arch_release_phys_mem(vora_mem *descriptor)
{
    VORA_DEBUG_ASSERT_POINTER(descriptor);
    arch_mem *mem = as_arch(descriptor);
    _vora_uk_unmap_external_mem_s args;
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    args.cookie = mem->cookie_backend;
    if (_VORA_OSK_ERR_OK != _vora_uku_unmap_external_mem(&args)) {
        VORA_DEBUG_ERROR(("failed to unmap external memory\n"));
    }
    vora_mmu_virtual_address_range_free(mem);
    // Only the recorded address is forgotten; the caller's CPU mapping itself is not unmapped
    // here.
    mem->mapping = NULL;
}

// Lets the driver copy into a descriptor's memory and returns the size found in the request
// afterwards, or 0 when the copy was refused. Offset and size must lie within the descriptor,
// which is checked by assertion.
u32 _vora_base_arch_mem_write_safe(vora_mem *to_vora, u32 to_offset, const void *from, u32 size)
{
    VORA_DEBUG_ASSERT_POINTER(to_vora);
    VORA_DEBUG_ASSERT_POINTER(from);
    VORA_DEBUG_ASSERT(to_vora->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(to_vora)));
    VORA_DEBUG_ASSERT(_vora_base_arch_mem_range_ok(to_vora->size, to_offset, size),
                      ("Attempt to write outside vora memory write detected"));
    arch_mem *mem = as_arch(to_vora);
    // Without a CPU address there is no destination to compute, so nothing is written.
    if (NULL == mem->mapping) return 0;

    _vora_uk_mem_write_safe_s args;
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    args.src = from;
    args.dest = (u8 *)mem->mapping + to_offset;
    args.size = size;
    if (_VORA_OSK_ERR_OK != _vora_uku_mem_write_safe(&args)) return 0;
    return args.size;
}

// The same copy for a bare address. With no descriptor at hand there is no range or mapping to
// check, so the caller answers for the destination.
u32 _vora_base_arch_mem_write_safe_ptr(void *dest, const void *from, u32 size)
{
    VORA_DEBUG_ASSERT_POINTER(dest);
    VORA_DEBUG_ASSERT_POINTER(from);
    _vora_uk_mem_write_safe_s args;
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    args.src = from;
    args.dest = dest;
    args.size = size;
    if (_VORA_OSK_ERR_OK != _vora_uku_mem_write_safe(&args)) return 0;
    return args.size;
}

// Tells how large a storage buffer the dump needs; 0 means the query failed.
u32 _vora_base_arch_mmu_dump_size_get(void)
{
    _vora_uk_query_mmu_page_table_dump_size_s args;
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    if (_VORA_OSK_ERR_OK != _vora_uku_query_mmu_page_table_dump_size(&args)) return 0;
    return args.size;
}

// The caller provides the storage buffer and its size. On success the driver's answer is turned
// from byte sizes into counts; on failure the output fields are left untouched.
vora_err_code _vora_base_arch_mmu_dump_get(vora_mmu_dump *dump)
{
    VORA_DEBUG_ASSERT_POINTER(dump);
    VORA_DEBUG_ASSERT_POINTER(dump->storage_buffer);
    _vora_uk_dump_mmu_page_table_s args;
    _vora_sys_memset(&args, 0, sizeof(args));
    args.ctx = _vora_base_arch_uk_ctx();
    args.size = dump->storage_buffer_size;
    args.buffer = dump->storage_buffer;
    _vora_osk_errcode_t err = _vora_uku_dump_mmu_page_table(&args);
    if (_VORA_OSK_ERR_OK != err) {
        // Lack of memory is kept apart from other failures so that the caller can tell the two.
        return (_VORA_OSK_ERR_NOMEM == err) ? VORA_ERR_OUT_OF_MEMORY : VORA_ERR_FUNCTION_FAILED;
    }
    VORA_DEBUG_ASSERT(0 == args.register_writes_size % kRegisterWriteBytes,
                      ("Invalid size of register write buffer, not a multiple of 8\n"));
    VORA_DEBUG_ASSERT(0 == args.page_table_dump_size % kDumpPageBytes, ("Bad page table size\n"));
    dump->num_registers = args.register_writes_size / kRegisterWriteBytes;
    dump->register_writes = args.register_writes;
    dump->num_pages = args.page_table_dump_size / kDumpPageBytes;
    dump->pages = args.page_table_dump;
    return VORA_ERR_NO_ERROR;
}

VORA_C_END
