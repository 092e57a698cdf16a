// The architecture memory back end over the device model: kernel blocks,
// boundary moves, external memory, CPU access, safe writes and the MMU dump.
#include <errno.h>

#include <cstring>
#include <vector>

#include "mem_fixture.h"

namespace {

using namespace mem_test;

// Drives the back end against the device model, without the memory manager above it. A test takes
// a descriptor from the fixture, binds memory to it, and compares the descriptor's fields with
// what the model reports as mapped or lets the GPU side read. Memory and descriptors have separate
// lifetimes: tests release the memory themselves, while the fixture frees the descriptors before
// it closes the back end. Several tests inject an errno into one kernel request and then allocate
// again, to show that a failed attempt kept no address range.
class BackEnd : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mem_open());
        // Set only after the open succeeded: the ASSERT above returns from SetUp on failure, and
        // TearDown must then not close what was not opened.
        open_ = true;
        model().clear_log();
    }
    void TearDown() override
    {
        // Descriptors go back while the back end is still open. This gives up the descriptors
        // only, so a test has to release the memory bound to them first.
        for (vora_mem *d : owned_) _vora_base_arch_mem_free_descriptor(d);
        if (open_) _vora_base_arch_mem_close();
        ModelTest::TearDown();
    }

    vora_mem *descriptor(vora_mem_subtype subtype = VORA_MEM_TYPE_NORMAL)
    {
        vora_mem *d = _vora_base_arch_mem_allocate_descriptor();
        d->memory_subtype = subtype;
        owned_.push_back(d);
        return d;
    }

    /* A new full kernel block of at least size bytes. */
    vora_mem *kernel_block(u32 size)
    {
        vora_mem *d = descriptor();
        // A fatal ASSERT is not possible in a function that returns a value, so a failure is
        // recorded and the descriptor is returned all the same.
        EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mem_get_memory(0, size, d));
        return d;
    }

    bool open_ = false;
    std::vector<vora_mem *> owned_;
};

TEST_F(BackEnd, SmallRequestGetsAWholeMappedKernelBlock)
{
    vora_mem *d = kernel_block(100);
    // The cast relies on the vora_mem being the first member of arch_mem, so that both views share
    // one address.
    arch_mem *a = reinterpret_cast<arch_mem *>(d);
    EXPECT_EQ(256 * KiB, d->size);
    EXPECT_EQ(0x10000000u, d->vora_addr);
    EXPECT_EQ(0u, d->vora_addr % (256 * KiB));
    EXPECT_TRUE(_vora_base_arch_mem_is_full_block(d));
    EXPECT_NE(0u, a->cookie);
    EXPECT_EQ(0x3Fu, a->flags);
    ASSERT_NE(nullptr, a->mapping);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a->mapping) % 4096);

    /* The CPU view and the device view are one memory at the GPU address. */
    auto mappings = model().mappings();
    ASSERT_EQ(1u, mappings.size());
    EXPECT_EQ(d->vora_addr, mappings[0].gpu_address);
    EXPECT_EQ(256 * KiB, mappings[0].size);
    // Four bytes include the terminating zero, so the copy read back through the GPU address is a
    // complete string.
    std::memcpy(static_cast<u8 *>(a->mapping) + 1000, "gpu", 4);
    char seen[4] = {};
    ASSERT_TRUE(model().gpu_read(d->vora_addr + 1000, seen, 4));
    EXPECT_STREQ("gpu", seen);

    // Release undoes every step of the binding: the range (cookie), the CPU view (mapping) and the
    // mapping in the device.
    _vora_base_arch_mem_release_memory(d);
    EXPECT_EQ(0u, a->cookie);
    EXPECT_EQ(nullptr, a->mapping);
    EXPECT_TRUE(model().mappings().empty());
}

TEST_F(BackEnd, BlockSitsInTheMiddleOfALargerRange)
{
    // 768 KiB is a multiple of 256 KiB and stays as it is, but its address range must be a power
    // of two, 1 MiB. The 256 KiB to spare are divided evenly, which puts the block 128 KiB above
    // the start of the range.
    vora_mem *d = kernel_block(768 * KiB);
    EXPECT_EQ(768 * KiB, d->size);
    EXPECT_EQ(0x10000000u + 128 * KiB, d->vora_addr);
    /* The range is 1 MiB: the next kernel block starts above it. */
    vora_mem *next = kernel_block(1);
    EXPECT_EQ(0x10100000u, next->vora_addr);
    _vora_base_arch_mem_release_memory(d);
    _vora_base_arch_mem_release_memory(next);
}

TEST_F(BackEnd, RefusedRequestsLeaveTheDescriptorAndTheAreaAlone)
{
    vora_mem *d = descriptor();
    d->size = 7;
    // Rounding 0xFFFFFFFF up to a multiple of 256 KiB gives 2^32, which does not fit in u32. This
    // and the null descriptor are refused before the kernel is asked for memory.
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_arch_mem_get_memory(0, 0xFFFFFFFFu, d));
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_arch_mem_get_memory(0, 1, nullptr));
    EXPECT_EQ(0u, mmap_requests());

    // Here the refusal comes from the kernel, so whatever was taken up to then has to be given
    // back; the size keeps its marker value 7.
    model().inject_errno(vora_sim::kRequestMmap, ENOMEM);
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_arch_mem_get_memory(0, 1, d));
    EXPECT_EQ(7u, d->size);
    EXPECT_EQ(0u, reinterpret_cast<arch_mem *>(d)->cookie);

    /* Nothing was kept of the failed attempts: the first block is at the start. */
    vora_mem *ok = kernel_block(1);
    EXPECT_EQ(0x10000000u, ok->vora_addr);

    /* Out of GPU address space comes back as it is. */
    vora_mem *big = descriptor();
    // The request equals the whole normal area while ok still holds part of it. The area's own
    // error code reaches the caller, unlike the mmap failure, which turns into a general one.
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, _vora_base_arch_mem_get_memory(0, 0x80000000u, big));
    _vora_base_arch_mem_release_memory(ok);
}

// The sign of the count gives the direction of the move between a lower and an upper descriptor:
// negative hands the end of the first to the second, positive hands the start of the second to the
// first. Both sides share one cookie as long as they are parts of one kernel block, and the head
// and tail flags mark its outer edges.
TEST_F(BackEnd, BoundaryMovesCutAndMergeAKernelBlock)
{
    vora_mem *a = kernel_block(1);
    vora_mem *b = descriptor();
    arch_mem *aa = reinterpret_cast<arch_mem *>(a);
    arch_mem *ab = reinterpret_cast<arch_mem *>(b);

    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mem_resize_blocks(a, b, 0));
    EXPECT_EQ(256 * KiB, a->size);
    EXPECT_EQ(0u, ab->cookie);

    // An unbound second descriptor becomes the new upper part: 256 KiB less 64 KiB leaves 192 KiB
    // in a, and b takes its address, CPU pointer and cookie from that point. The tail flag moves
    // along to b.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mem_resize_blocks(a, b, -65536));
    EXPECT_EQ(192 * KiB, a->size);
    EXPECT_EQ(64 * KiB, b->size);
    EXPECT_TRUE(aa->is_head_of_block && !aa->is_tail_of_block);
    EXPECT_TRUE(ab->is_tail_of_block && !ab->is_head_of_block);
    EXPECT_EQ(a->vora_addr + 192 * KiB, b->vora_addr);
    EXPECT_EQ(static_cast<u8 *>(aa->mapping) + 192 * KiB, ab->mapping);
    EXPECT_EQ(aa->cookie, ab->cookie);

    /* Head and tail never move outward. */
    vora_mem *c = descriptor();
    // With the arguments swapped, the tail b would have to grow past the end of the kernel block
    // into its head.
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_arch_mem_resize_blocks(b, a, 4096));
    /* Nor does the head when the lower descriptor is no tail: with b cut in two, a move of b's
     * bytes into a from below is refused and nothing changes. */
    vora_mem *m = descriptor();
    // This makes b a middle part, neither head nor tail, with the last 32 KiB in m. The tail flag
    // of b can then no longer be what causes the next refusal.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mem_resize_blocks(b, m, -32768));
    const vora_addr a_addr = a->vora_addr;
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_arch_mem_resize_blocks(b, a, -4096));
    EXPECT_EQ(a_addr, a->vora_addr);
    EXPECT_EQ(192 * KiB, a->size);
    EXPECT_EQ(32 * KiB, b->size);
    EXPECT_TRUE(aa->is_head_of_block);
    // Taking all of m back returns the tail flag to b, so the merge with a below can complete the
    // kernel block.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mem_resize_blocks(b, m, 32768));
    EXPECT_EQ(64 * KiB, b->size);
    EXPECT_TRUE(ab->is_tail_of_block);

    // Once its last byte is gone, b gives up the tail flag and a is a full block again, ready for
    // release or a new cut.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mem_resize_blocks(a, b, 65536));
    EXPECT_EQ(256 * KiB, a->size);
    EXPECT_EQ(0u, b->size);
    EXPECT_TRUE(_vora_base_arch_mem_is_full_block(a));
    EXPECT_FALSE(ab->is_tail_of_block);

    /* A prefix cut: the empty descriptor takes the head. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mem_resize_blocks(c, a, 4096));
    EXPECT_EQ(4096u, c->size);
    EXPECT_EQ(0x10000000u, c->vora_addr);
    EXPECT_EQ(0x10001000u, a->vora_addr);
    EXPECT_TRUE(reinterpret_cast<arch_mem *>(c)->is_head_of_block);
    EXPECT_FALSE(aa->is_head_of_block);
    // Moving the entire rest of a makes c the full block, so c, not a, is released at the end.
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mem_resize_blocks(c, a, (s32)a->size));
    EXPECT_TRUE(_vora_base_arch_mem_is_full_block(c));

    /* Neighbours of two kernel blocks stay apart. */
    vora_mem *other = kernel_block(1);
    // The two blocks lie next to each other in GPU addresses, yet each is a kernel block of its
    // own and no bytes may cross between them.
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_arch_mem_resize_blocks(c, other, 4096));
    EXPECT_EQ(256 * KiB, other->size);

    _vora_base_arch_mem_release_memory(c);
    _vora_base_arch_mem_release_memory(other);
}

TEST_F(BackEnd, ExternalMemoryTakesARangeAndAKernelMapping)
{
    // The model maps this buffer directly, so it has to outlive the mapping that is released
    // below.
    std::vector<u8> physical(1 * MiB, 0);
    model().add_physical_memory(0x80000000u, physical.data(), physical.size());
    vora_mem *d = descriptor(VORA_MEM_TYPE_EXTERNAL_MEMORY);
    ASSERT_EQ(VORA_ERR_NO_ERROR,
              _vora_base_arch_mem_add_phys_mem(d, 0x80000000u, 1 * MiB, physical.data(), VORA_PP_READ | VORA_PP_WRITE));
    EXPECT_EQ(1 * MiB, d->size);
    // Plain external memory takes its range from the normal area; only its storage comes from the
    // caller.
    EXPECT_EQ(0x10000000u, d->vora_addr);
    arch_mem *a = reinterpret_cast<arch_mem *>(d);
    EXPECT_EQ(physical.data(), a->mapping);
    // The rights passed in are kept as given and reach the device mapping unchanged.
    EXPECT_EQ(3u, a->flags);
    auto mappings = model().mappings();
    ASSERT_EQ(1u, mappings.size());
    EXPECT_TRUE(mappings[0].external);
    EXPECT_EQ(3u, mappings[0].rights);

    /* 1 MiB + 4 KiB takes a 2 MiB range. */
    vora_mem *next = kernel_block(1);
    // The wrapped 1 MiB alone would have ended at 0x10100000. The next block starts 1 MiB higher,
    // so the range is larger than the memory in it.
    EXPECT_EQ(0x10200000u, next->vora_addr);

    const u32 value = 0xC0FFEEu;
    ASSERT_TRUE(model().gpu_write(d->vora_addr + 16, &value, 4));
    u32 seen = 0;
    std::memcpy(&seen, physical.data() + 16, 4);
    EXPECT_EQ(value, seen);

    _vora_base_arch_release_phys_mem(d);
    EXPECT_EQ(0u, a->cookie);
    // The mapping that remains belongs to next.
    EXPECT_EQ(1u, model().mappings().size());
    _vora_base_arch_mem_release_memory(next);

    /* A refused mapping returns the range. */
    model().inject_errno(VORA_IOC_MEM_MAP_EXT, EINVAL);
    vora_mem *refused = descriptor(VORA_MEM_TYPE_EXTERNAL_MEMORY);
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_arch_mem_add_phys_mem(refused, 0x80000000u, 4096, nullptr, 3));
    vora_mem *again = kernel_block(1);
    // The lowest range is free again, so the refused attempt did not hold on to it.
    EXPECT_EQ(0x10000000u, again->vora_addr);
    _vora_base_arch_mem_release_memory(again);
}

TEST_F(BackEnd, CpuMappingChecksRightsFlagsAndBounds)
{
    vora_mem *d = kernel_block(1);
    u8 *base = static_cast<u8 *>(reinterpret_cast<arch_mem *>(d)->mapping);
    struct Case {
        u32 offset, size, flags;
        bool ok;
    };
    // The end of the block is a valid offset as long as the size is 0. In the last row 0xFFFFFFF0
    // + 0x20 wraps to 0x10, so comparing only the sum with the block size would let it through.
    // The row with 0x4 shows that an unsupported flag is refused even when the bounds are right.
    const Case cases[] = {
        {0, 256 * KiB, VORA_MEM_PTR_READABLE | VORA_MEM_PTR_WRITABLE, true},
        {100, 16, VORA_MEM_PTR_WRITABLE | VORA_MEM_PTR_NO_PRE_UPDATE, true},
        {256 * KiB, 0, 0, true},
        {0, 16, 0x4, false},
        {256 * KiB, 1, VORA_MEM_PTR_READABLE, false},
        {1, 256 * KiB, VORA_MEM_PTR_READABLE, false},
        {0xFFFFFFF0u, 0x20, VORA_MEM_PTR_READABLE, false},
    };
    for (const Case &c : cases) {
        void *p = nullptr;
        EXPECT_EQ(c.ok ? VORA_TRUE : VORA_FALSE, _vora_base_arch_mem_map(d, c.offset, c.size, c.flags, &p)) << c.offset;
        if (c.ok) {
            // Mapping hands out a pointer into the existing CPU view, with no copy in between.
            EXPECT_EQ(base + c.offset, p);
        }
    }
    void *p = nullptr;
    EXPECT_FALSE(_vora_base_arch_mem_map(d, 0, 1, VORA_MEM_PTR_READABLE, nullptr));
    EXPECT_FALSE(_vora_base_arch_mem_map(nullptr, 0, 1, VORA_MEM_PTR_READABLE, &p));

    /* External memory mapped without CPU rights cannot be read by the CPU. */
    reinterpret_cast<arch_mem *>(d)->flags = VORA_PP_READ;
    EXPECT_FALSE(_vora_base_arch_mem_map(d, 0, 1, VORA_MEM_PTR_READABLE, &p));
    reinterpret_cast<arch_mem *>(d)->flags = 0x3F;
    _vora_base_arch_mem_release_memory(d);
}

TEST_F(BackEnd, CapabilitySetsFollowTheBankTable)
{
    ASSERT_EQ(2u, _vora_base_arch_mem_get_num_capability_sets());
    vora_mem_bank_info sets[2];
    // The fill pattern shows whether a refused call wrote to the array.
    std::memset(sets, 0xAB, sizeof(sets));
    // One byte too few is refused outright; the call does not fill in just the sets that would
    // fit.
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_arch_mem_get_capability_sets(sets, sizeof(sets) - 1));
    EXPECT_EQ(0xABABABABu, sets[0].capabilities);
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_arch_mem_get_capability_sets(nullptr, sizeof(sets)));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mem_get_capability_sets(sets, sizeof(sets)));
    EXPECT_EQ(0x3Fu, sets[0].capabilities);
    EXPECT_EQ(0u, sets[0].cache_settings);
    EXPECT_EQ(30u, sets[0].maximum_order_supported);
    EXPECT_EQ(0x7Fu, sets[1].capabilities);
    EXPECT_EQ(1u, sets[1].cache_settings);
    EXPECT_EQ(30u, sets[1].maximum_order_supported);
    EXPECT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mem_init_bank(1));
}

TEST_F(BackEnd, SafeWritesGoThroughTheKernel)
{
    vora_mem *d = kernel_block(1);
    d->is_allocated = VORA_TRUE;
    const char text[] = "safe";
    // The result is the number of bytes written, here four letters and the terminating zero.
    EXPECT_EQ(5u, _vora_base_arch_mem_write_safe(d, 64, text, 5));
    char seen[5] = {};
    ASSERT_TRUE(model().gpu_read(d->vora_addr + 64, seen, 5));
    EXPECT_STREQ("safe", seen);
    u8 *end = static_cast<u8 *>(reinterpret_cast<arch_mem *>(d)->mapping) + 256 * KiB - 2;
    // Only 2 bytes remain before the end of the block, and the pointer form reports that shorter
    // count instead of failing.
    EXPECT_EQ(2u, _vora_base_arch_mem_write_safe_ptr(end, text, 5));

    model().inject_errno(VORA_IOC_MEM_WRITE_SAFE, EFAULT);
    // A kernel refusal shows up as 0 bytes written, since the function returns no error code.
    EXPECT_EQ(0u, _vora_base_arch_mem_write_safe(d, 0, text, 5));
    // Starting 4 bytes before the end, the fifth byte falls outside. The descriptor form knows the
    // block's size and stops at a check, where the pointer form above returned a short count.
    EXPECT_MEM_CHECK_FAILS(_vora_base_arch_mem_write_safe(d, 256 * KiB - 4, text, 5),
                           "Attempt to write outside vora memory write detected");
    d->is_allocated = VORA_FALSE;
    _vora_base_arch_mem_release_memory(d);
}

TEST_F(BackEnd, MmuDumpFillsTheCallersBuffer)
{
    vora_mem *d = kernel_block(1);
    const u32 size = _vora_base_arch_mmu_dump_size_get();
    ASSERT_GT(size, 0u);
    std::vector<u8> buffer(size);
    vora_mmu_dump dump = {};
    dump.storage_buffer = buffer.data();
    // A buffer one byte short of the reported size is refused, so the size query has to come
    // first.
    dump.storage_buffer_size = size - 1;
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, _vora_base_arch_mmu_dump_get(&dump));
    dump.storage_buffer_size = size;
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_arch_mmu_dump_get(&dump));
    EXPECT_EQ(1u, dump.num_registers);
    EXPECT_EQ(2u, dump.num_pages); /* the directory and one page table */
    // The page data is stored in the caller's buffer, so the dump's pointers are valid only as
    // long as that buffer is.
    EXPECT_GE(reinterpret_cast<u8 *>(dump.pages), buffer.data());

    model().inject_errno(VORA_IOC_MEM_QUERY_MMU_PAGE_TABLE_DUMP_SIZE, EFAULT);
    // Size 0 is how a failed query is reported.
    EXPECT_EQ(0u, _vora_base_arch_mmu_dump_size_get());
    model().inject_errno(VORA_IOC_MEM_DUMP_MMU_PAGE_TABLE, EFAULT);
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_arch_mmu_dump_get(&dump));
    _vora_base_arch_mem_release_memory(d);
}

TEST_F(BackEnd, KernelRefusalsOnReleaseArePrintedAndTheReleaseGoesOn)
{
    vora_mem *d = kernel_block(1);
    // The failure is injected after the block exists, so it hits the release. The release has no
    // result to return, which leaves the printed line as the only sign of it.
    model().inject_errno(vora_sim::kRequestMunmap, EINVAL);
    StdoutCapture out;
    _vora_base_arch_mem_release_memory(d);
    EXPECT_NE(std::string::npos, out.finish().find("munmap failed to free physical memory\n"));
    EXPECT_EQ(0u, reinterpret_cast<arch_mem *>(d)->cookie);
    /* The range is free again: the area is one block. */
    const virtual_memory_area &area = vora_normal_memory_area;
    // One block of the top order means the address range was returned and merged although the
    // munmap failed.
    EXPECT_EQ(1u, list_length(&area.freelist[area.max_order - area.min_order]));
}

TEST_F(BackEnd, InlineAccessCopiesWithinBlocksAndChecksBounds)
{
    vora_mem *a = kernel_block(1);
    vora_mem *b = kernel_block(1);
    // Inline access refuses a block that is not marked allocated, as the last case below shows, so
    // both are marked by hand first.
    a->is_allocated = b->is_allocated = VORA_TRUE;

    const u32 words[4] = {1, 2, 3, 4};
    // The 16 bytes end exactly at the end of a, the highest position that still passes the bounds
    // check.
    _vora_base_arch_mem_write_cpu_to_vora_32(a, 256 * KiB - 16, words, 16, 4);
    _vora_base_arch_mem_copy(b, 0, a, 256 * KiB - 16, 16);
    u32 seen[4] = {};
    _vora_base_arch_mem_read(seen, b, 0, 16);
    EXPECT_EQ(0, std::memcmp(words, seen, 16));
    _vora_base_arch_mem_read(seen, b, 256 * KiB, 0); /* the end with nothing to copy */

    struct Case {
        std::function<void()> call;
        const char *message;
    };
    // Offset and length are checked separately. An offset one past the end fails even with length
    // 0, and 0xFFFFFFF0 is caught as an offset before adding 0x20 could wrap. An offset of 256 KiB
    // - 8 is fine by itself, but 16 bytes from there run 8 past the end. The last call clears the
    // allocated mark itself before it reads.
    const Case cases[] = {
        {[&] { _vora_base_arch_mem_read(seen, a, 256 * KiB + 1, 0); }, "Offset outside memory block during read"},
        {[&] { _vora_base_arch_mem_read(seen, a, 256 * KiB - 8, 16); }, "Would read outside memory block"},
        {[&] { _vora_base_arch_mem_read(seen, a, 0xFFFFFFF0u, 0x20); }, "Offset outside memory block during read"},
        {[&] { _vora_base_arch_mem_write(a, 256 * KiB - 8, words, 16); }, "Attempt to write outside vora memory write detected"},
        {[&] { _vora_base_arch_mem_write_cpu_to_vora_32(a, 2, words, 4, 4); }, "ptr 0x[0-9A-F]+ not aligned to 4 bytes"},
        {[&] { _vora_base_arch_mem_copy(b, 256 * KiB - 8, a, 0, 16); }, "Write outside copy destination"},
        {[&] { _vora_base_arch_mem_copy(b, 0, a, 256 * KiB - 8, 16); }, "Read from outside copy source buffer"},
        {[&] { _vora_base_arch_mem_write(a, 0, nullptr, 4); }, "Null pointer from"},
        {[&] { a->is_allocated = VORA_FALSE; _vora_base_arch_mem_read(seen, a, 0, 4); }, "Operation on free memory block 0x[0-9A-F]+ detected"},
    };
    // The messages are patterns: the prefix admits text before them, and the hexadecimal parts
    // match whatever address is printed.
    for (const Case &c : cases) EXPECT_MEM_CHECK_FAILS(c.call(), ".*" + std::string(c.message));
    a->is_allocated = b->is_allocated = VORA_FALSE;
    _vora_base_arch_mem_release_memory(a);
    _vora_base_arch_mem_release_memory(b);
}

} // namespace
