// The memory manager: banks, free lists, splitting and merging, holdback,
// caller lists, CPU mapping, the leak report and the descriptor pool.
#include <errno.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "mem_fixture.h"

namespace {

using namespace mem_test;

// Each test starts with the memory system newly opened over the device model and the request log
// cleared, so addresses, mapping counts and request counts begin from a known state. A test
// allocates, looks into the banks and the model's mappings, then frees what it took, because a
// block still live at close is printed as a leak. The expected numbers rest on sizes rounded up to
// 64 bytes and on 256 KiB kernel blocks behind small requests.
class Manager : public MemTest {
protected:
    // The default rights are ones the first bank offers, so a test that names no rights works on
    // bank 0 unless the kernel refuses that bank's mapping.
    static vora_mem_handle alloc(u32 size, u32 alignment = 64, u32 rights = kRightsAll)
    {
        return _vora_mem_alloc(nullptr, size, alignment, rights);
    }
    /* True when [addr, addr + size) lies inside one kernel mapping of the model. */
    static bool inside_one_mapping(vora_addr addr, u32 size)
    {
        for (const auto &m : model().mappings()) {
            // Both ends are summed in 64 bits, so a range near the top of the address space can't
            // wrap round to a small end and seem to fit.
            if (addr >= m.gpu_address && (u64)addr + size <= (u64)m.gpu_address + m.size) return true;
        }
        return false;
    }
    // Sets the debug call's own figure for the free size against the running counter. The two
    // drift apart if a split or merge changes a free list without adjusting free_list_size.
    static void expect_bank_consistent(vora_mem_bank *b)
    {
        EXPECT_EQ(_vora_base_common_mem_debug_free_size(b), b->free_list_size);
    }
};

TEST_F(Manager, OneByteGivesTheSmallestBlock)
{
    vora_mem_handle h = alloc(1);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(64u, _vora_base_common_mem_size_get(h));
    // The order is the base-2 logarithm of the rounded size: 2^6 = 64.
    EXPECT_EQ(6u, _vora_base_common_mem_order_get(h));
    EXPECT_EQ(64u, _vora_base_common_mem_alignment_get(h));
    EXPECT_EQ(kRightsAll, _vora_base_common_mem_usage_get(h));
    EXPECT_EQ(0x10000000u, h->vora_address);
    // An offset equal to the block's size is still accepted, so callers can ask for the end
    // address; 65 would fail the check.
    EXPECT_EQ(0x10000000u + 64, _vora_mem_vora_addr_get_full(h, 64));
    ASSERT_NE(nullptr, h->cpu_address);
    EXPECT_EQ(64u, _vora_base_common_mem_get_total_allocated_size());
    _vora_mem_free(h);
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
}

TEST_F(Manager, ImpossibleSizesAndRightsGiveNullWithoutKernelRequests)
{
    // Rounding up to 64 would wrap for the two largest sizes: 0xFFFFFFC1 + 63 is 2^32, which is 0
    // in 32 bits. 0x80000000 is already a multiple of 64 and doesn't wrap, yet it too must be
    // refused before the kernel is asked.
    for (u32 size : {0u, 0xFFFFFFC1u, 0xFFFFFFFFu, 0x80000000u}) EXPECT_EQ(nullptr, alloc(size)) << size;
    EXPECT_EQ(nullptr, alloc(64, 96)); /* alignment not a power of two */
    EXPECT_EQ(nullptr, alloc(64, 64, 0x80)); /* rights no bank offers */
    EXPECT_EQ(0u, mmap_requests());
    EXPECT_EQ(0u, bank(0)->allocated_elements + bank(1)->allocated_elements);
}

TEST_F(Manager, AlignedBlockIsCutFromTheStartOfANewKernelBlock)
{
    // 100 bytes round up to 128. The 1024 alignment affects where the block may start, not how
    // much it takes, so the remainder begins right after 128 bytes.
    vora_mem_handle h = alloc(100, 1024);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(128u, _vora_mem_size_get(h));
    EXPECT_EQ(1024u, _vora_base_common_mem_alignment_get(h));
    ASSERT_EQ(1u, model().mappings().size());
    EXPECT_EQ(model().mappings()[0].gpu_address, h->vora_address);
    EXPECT_EQ(256 * KiB, model().mappings()[0].size);

    vora_mem_bank *b = bank(0);
    EXPECT_EQ(1u, b->free_list_elements);
    EXPECT_EQ(256 * KiB - 128, b->free_list_size);
    // The remainder is 262144 - 128 = 262016 bytes, between 2^17 and 2^18. Lists are indexed from
    // the smallest order, so 17 - 6 gives 11, and a size that is no power of two belongs on the
    // "bigger" list.
    ASSERT_EQ(1u, list_length(&b->free_list_bigger[11]));
    // The list runs through a link inside the descriptor, so the link's offset is subtracted to
    // get back to the vora_mem.
    EXPECT_EQ(h->vora_address + 128, reinterpret_cast<vora_mem *>(
                                          reinterpret_cast<u8 *>(b->free_list_bigger[11].next) -
                                          offsetof(vora_mem, custom.link))->vora_addr);
    expect_bank_consistent(b);

    /* Before the first period the holdback is 0: the kernel block goes back at once. */
    _vora_mem_free(h);
    EXPECT_EQ(0u, bank_mappings());
    EXPECT_EQ(0u, b->free_list_elements);
    EXPECT_EQ(0u, b->free_list_size);
}

TEST_F(Manager, FreedNeighboursMergeBackIntoTheKernelBlock)
{
    std::vector<vora_mem_handle> blocks;
    // Rounded, these are 64, 1024, 4096, 256 and 64 bytes, 5504 in all, cut one after another from
    // the same 256 KiB block.
    for (u32 size : {64u, 1000u, 4096u, 200u, 64u}) blocks.push_back(alloc(size));
    for (vora_mem_handle h : blocks) ASSERT_NE(nullptr, h);
    EXPECT_EQ(1u, bank_mappings());
    /* Free in a scattered order; the last free leaves one full block, given back. */
    for (int i : {1, 3, 0, 4}) {
        _vora_mem_free(blocks[i]);
        expect_bank_consistent(bank(0));
    }
    EXPECT_EQ(1u, bank_mappings());
    _vora_mem_free(blocks[2]);
    EXPECT_EQ(0u, bank_mappings());
    EXPECT_EQ(0u, bank(0)->free_list_elements);
}

TEST_F(Manager, HoldbackKeepsKernelBlocksOfTheRecentPeak)
{
    vora_mem_handle h = alloc(1 * MiB);
    ASSERT_NE(nullptr, h);
    _vora_mem_new_period();
    // The holdback is the peak plus an eighth of it: 1 MiB / 8 = 128 KiB.
    EXPECT_EQ(1 * MiB + 128 * KiB, bank(0)->holdback_size);
    // 1 MiB of free memory is within the 1 MiB + 128 KiB holdback, so the mapping survives the
    // free.
    _vora_mem_free(h);
    EXPECT_EQ(1u, bank_mappings()); /* kept on the free lists */
    EXPECT_EQ(1 * MiB, bank(0)->free_list_size);

    model().clear_log();
    vora_mem_handle again = alloc(1 * MiB);
    ASSERT_NE(nullptr, again);
    // The kept block serves the same size again with no new kernel mapping, which is what the
    // holdback is for.
    EXPECT_EQ(0u, mmap_requests());
    _vora_mem_free(again);

    /* The peak counts through eight new periods and is gone at the ninth. */
    for (int i = 1; i <= 8; ++i) {
        _vora_mem_new_period();
        EXPECT_EQ(1 * MiB + 128 * KiB, bank(0)->holdback_size) << i;
    }
    _vora_mem_new_period();
    EXPECT_EQ(0u, bank(0)->holdback_size);

    /* Giving unused memory back empties the free lists. */
    _vora_base_common_mem_free_unused_mem(nullptr);
    EXPECT_EQ(0u, bank_mappings());
    EXPECT_EQ(0u, bank(0)->free_list_size);
}

TEST_F(Manager, HoldbackAdditionIsAtMostSixteenMiB)
{
    vora_mem_handle h = alloc(256 * MiB);
    ASSERT_NE(nullptr, h);
    _vora_mem_new_period();
    // An eighth of 256 MiB would be 32 MiB, so the cap of 16 MiB applies and the holdback is 272
    // MiB.
    EXPECT_EQ(256 * MiB + 16 * MiB, bank(0)->holdback_size);
    // Peaks are tracked per bank; use of the first bank leaves the second at zero.
    EXPECT_EQ(0u, bank(1)->holdback_size);
    _vora_mem_free(h);
    // The holdback is still 272 MiB here, so this explicit call gives memory back regardless of
    // it, unlike an ordinary free.
    _vora_base_common_mem_free_unused_mem(nullptr);
    EXPECT_EQ(0u, bank_mappings());
}

TEST_F(Manager, SecondBankServesGpL2Requests)
{
    vora_mem_handle plain = alloc(64);
    // The GP L2 right decides the bank here; size and alignment are the same as for the plain
    // block.
    vora_mem_handle l2 = alloc(64, 64, VORA_GP_READ | VORA_GP_L2_ALLOC);
    ASSERT_NE(nullptr, plain);
    ASSERT_NE(nullptr, l2);
    EXPECT_EQ(bank(0), desc(plain)->relationship.parent);
    EXPECT_EQ(bank(1), desc(l2)->relationship.parent);
    EXPECT_EQ(1u, bank(1)->allocated_elements);
    // The log holds the mappings for both blocks, so the flag gathers over all of them; one
    // private mapping is enough.
    bool private_mapping = false;
    for (const auto &r : model().log()) {
        if (r.code == vora_sim::kRequestMmap) private_mapping |= (r.in_as<vora_sim::MmapRequest>().flags & MAP_PRIVATE) != 0;
    }
    EXPECT_TRUE(private_mapping);
    _vora_mem_free(plain);
    _vora_mem_free(l2);
}

TEST_F(Manager, RefusedKernelMappingFallsBackToTheNextCompatibleBank)
{
    /* The kernel refuses the first bank's new block once: the second bank, which offers every
     * right the first does, serves the request from a block of its own. */
    model().inject_errno(vora_sim::kRequestMmap, ENOMEM, 1);
    vora_mem_handle h = alloc(64);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(bank(1), desc(h)->relationship.parent);
    // The refused attempt must leave no descriptor behind in the first bank.
    EXPECT_EQ(0u, list_length(&bank(0)->all_memory));
    std::vector<int> kinds;
    for (const auto &r : model().log()) {
        // Refused requests are logged too, so the sequence shows both attempts. The mask drops
        // other flags and keeps only the sharing mode, by which the two banks differ.
        if (r.code == vora_sim::kRequestMmap) kinds.push_back(r.in_as<vora_sim::MmapRequest>().flags & (MAP_SHARED | MAP_PRIVATE));
    }
    EXPECT_EQ((std::vector<int>{MAP_SHARED, MAP_PRIVATE}), kinds);
    EXPECT_EQ(1u, bank_mappings());

    /* The refusal is not remembered: the next request goes to the first bank again. */
    vora_mem_handle next = alloc(64);
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(bank(0), desc(next)->relationship.parent);
    _vora_mem_free(h);
    _vora_mem_free(next);
}

TEST_F(Manager, AlignmentsAboveTheKernelBlockBoundaryFit)
{
    struct Case {
        u32 size, alignment;
    };
    // These cases have sizes that aren't multiples of the alignment, such as 640 KiB at 256 KiB,
    // or alignments far above the size, such as 100 bytes at 1 MiB. An aligned start inside a
    // kernel block can then leave too little room behind it.
    const Case cases[] = {{768 * KiB, 256 * KiB}, {640 * KiB, 256 * KiB}, {100, 1 * MiB}, {3 * MiB, 2 * MiB}};
    std::vector<vora_mem_handle> held;
    held.push_back(alloc(64)); /* offsets the following kernel blocks */
    for (const Case &c : cases) {
        vora_mem_handle h = alloc(c.size, c.alignment);
        ASSERT_NE(nullptr, h) << c.size;
        EXPECT_EQ(0u, h->vora_address % c.alignment) << c.size;
        // An aligned address isn't enough: the block must also end inside the mapping it was cut
        // from.
        EXPECT_TRUE(inside_one_mapping(h->vora_address, _vora_mem_size_get(h))) << c.size;
        expect_bank_consistent(bank(0));
        held.push_back(h);
    }
    for (vora_mem_handle h : held) _vora_mem_free(h);
    EXPECT_EQ(0u, bank_mappings());
}

TEST_F(Manager, CallerListsLinkFreeAndMeasureBlocks)
{
    vora_mem_handle a = alloc(64), b = alloc(128), c = alloc(192), d = alloc(256);
    // A null current starts a list with the new block as its head. Otherwise the call returns the
    // current member it was given, not the block it added.
    EXPECT_EQ(b, _vora_mem_list_insert_after(nullptr, b));
    EXPECT_EQ(a, _vora_mem_list_insert_after(a, b));
    EXPECT_EQ(a, _vora_mem_list_insert_after(a, c));
    /* Any member as current still appends at the end. */
    EXPECT_EQ(b, _vora_mem_list_insert_after(b, d));
    std::vector<vora_mem_handle> order;
    for (vora_mem_handle h = a; h; h = _vora_mem_list_get_next(h)) order.push_back(h);
    EXPECT_EQ((std::vector<vora_mem_handle>{a, b, c, d}), order);
    // The sum covers the four rounded sizes: 64 + 128 + 192 + 256 = 640.
    EXPECT_EQ(640u, _vora_base_common_mem_list_size_get(a));
    EXPECT_EQ(c, _vora_base_common_mem_list_get_previous(d));

    EXPECT_EQ(c, _vora_mem_list_remove_item(d)); /* the last one gives its previous */
    EXPECT_EQ(nullptr, _vora_mem_list_remove_item(d)); /* alone */
    // Inserting before the head returns the new head, so the list is now d, a, b, c. A null new
    // member, as in the next call, changes nothing and returns the current one.
    EXPECT_EQ(d, _vora_base_common_mem_list_insert_before(a, d));
    EXPECT_EQ(a, _vora_base_common_mem_list_insert_before(a, nullptr));
    EXPECT_EQ(d, _vora_base_common_mem_list_get_previous(a));

    /* Freeing a member unlinks it first. */
    _vora_mem_free(b);
    EXPECT_EQ(c, _vora_mem_list_get_next(a));
    // Three blocks are left, d, a and c, and the total of zero shows that they all went. A null
    // list is accepted as well.
    _vora_mem_list_free(d);
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
    _vora_mem_list_free(nullptr);
}

TEST_F(Manager, CpuMappingIsHeldByTheAllocation)
{
    vora_mem_handle h = alloc(4096);
    void *cpu = h->cpu_address;
    ASSERT_NE(nullptr, cpu);
    // The allocation already holds one mapping, so this one only adds a reference and returns the
    // existing pointer moved by the offset of 16.
    u8 *p = static_cast<u8 *>(_vora_mem_ptr_map_area(h, 16, 8, 4, VORA_MEM_PTR_WRITABLE));
    EXPECT_EQ(static_cast<u8 *>(cpu) + 16, p);
    std::memcpy(p, "mapped", 7);
    _vora_mem_ptr_unmap_area(h);
    EXPECT_EQ(cpu, h->cpu_address);
    char seen[7] = {};
    _vora_mem_read(seen, h, 16, 7);
    EXPECT_STREQ("mapped", seen);
    // Reading through the GPU address shows that both sides see the same memory, not a CPU-side
    // copy.
    ASSERT_TRUE(model().gpu_read(h->vora_address + 16, seen, 7));
    EXPECT_STREQ("mapped", seen);

    /* The last unmap (the allocation's own) drops the pointer; the first map takes it again. */
    _vora_mem_ptr_unmap_area(h);
    EXPECT_EQ(nullptr, h->cpu_address);
    EXPECT_EQ(cpu, _vora_mem_ptr_map_area(h, 0, 0, 0, VORA_MEM_PTR_READABLE));
    _vora_mem_ptr_unmap_area(h);
    EXPECT_MEM_CHECK_FAILS(_vora_mem_ptr_map_area(h, 0, 0, 0, 0x4), "Failed to map memory");
    // No CPU mapping is held at this point, and the free must cope with that.
    _vora_mem_free(h);
}

TEST_F(Manager, TypedWritesAndCopies)
{
    vora_mem_handle a = alloc(256), b = alloc(256);
    const u32 words[2] = {0x11223344u, 0x55667788u};
    _vora_mem_write_cpu_to_vora_32(a, 8, words, 8, 4);
    _vora_mem_write_cpu_to_vora(a, 16, "xyz", 4, 1);
    // The words fill bytes 8 to 15 of a and the string with its terminator fills 16 to 19, so one
    // 12-byte copy from offset 8 takes both.
    _vora_mem_copy(b, 100, a, 8, 12);
    u8 seen[12] = {};
    _vora_mem_read(seen, b, 100, 12);
    EXPECT_EQ(0, std::memcmp(seen, words, 8));
    EXPECT_EQ(0, std::memcmp(seen + 8, "xyz", 4));
    EXPECT_MEM_CHECK_FAILS(_vora_mem_write_cpu_to_vora(a, 0, words, 4, 0), "typesize == 0");
    _vora_mem_free(a);
    _vora_mem_free(b);
}

TEST_F(Manager, MisuseHitsTheInternalChecks)
{
    vora_mem_handle h = alloc(64);
    // It also lies between h and the unused tail, so h has no free neighbour to merge with and
    // keeps its own descriptor.
    vora_mem_handle kept = alloc(64); /* keeps the kernel block, so h's descriptor stays on a free list */
    _vora_mem_free(h);
    // Each failing call runs in a child process, so the parent's blocks stay as they were and kept
    // can still be freed below.
    EXPECT_MEM_CHECK_FAILS(_vora_mem_free(h), "Double free of memory block 0x[0-9A-F]+ detected");
    EXPECT_MEM_CHECK_FAILS(_vora_mem_size_get(h), "Operation on free memory block 0x[0-9A-F]+ detected");
    EXPECT_MEM_CHECK_FAILS(_vora_mem_vora_addr_get_full(kept, 65), "mem_addr_get would result in address beyond end");
    EXPECT_MEM_CHECK_FAILS(_vora_mem_list_get_next(nullptr), "Can't get next for a NULL handle");
    EXPECT_MEM_CHECK_FAILS(_vora_base_common_mem_order_get(nullptr), "Can't get order of a NULL handle");
    _vora_mem_free(kept);
}

TEST_F(Manager, RelativeCompareOrdersBySubtype)
{
    vora_mem_handle normal = alloc(64);
    vora_mem_handle heap = _vora_mem_heap_alloc(nullptr, 4096, 8192, 4096);
    // The result is 1 only when the first argument belongs before the second. Zero covers both the
    // reverse order and equal subtypes, so it can't be read as equality.
    EXPECT_EQ(1, _vora_mem_relative_compare(normal, heap));
    EXPECT_EQ(0, _vora_mem_relative_compare(heap, normal));
    EXPECT_EQ(0, _vora_mem_relative_compare(normal, normal));
    _vora_mem_free(heap);
    _vora_mem_free(normal);
}

TEST_F(Manager, DumpListsEveryBlockOfEveryBank)
{
    vora_mem_handle h = alloc(64);
    StdoutCapture out;
    _vora_base_common_mem_debug_print_all(reinterpret_cast<vora_base_ctx_handle>(&out));
    const std::string text = out.finish();
    EXPECT_EQ(0u, text.find("- Memory usage dump -\n-- Legend: --\n-- \tA - allocated --\n-- \tF - free --\n-- Bank "));
    // The free part is 262144 - 64 = 262080. The searches start after the bank's printed
    // identifier, and the second one matches a bank with no blocks at all.
    EXPECT_NE(std::string::npos, text.find(" --\n\tA[64]\tF[262080]-- Bank end --\n-- Bank "));
    EXPECT_NE(std::string::npos, text.find(" --\n-- Bank end --\n- End of memory usage dump -\n"));
    _vora_mem_free(h);
}

TEST_F(Manager, CloseReportsAndFreesLeakedBlocks)
{
    vora_mem_handle h = alloc(100, 64, 0x15);
    ASSERT_NE(nullptr, h);
    char expected[256];
    // The report gives the rounded size, 128 for a request of 100, but the rights exactly as
    // requested.
    std::snprintf(expected, sizeof(expected),
                  "Leaked memory block\n\tHandle: 0x%X\n\tVora address: 0x%X\n\tEffective size: %d\n"
                  "\tRequested rights: 0x%08x\n",
                  (unsigned)(uintptr_t)h, 0x10000000u, 128, 0x15u);
    StdoutCapture out;
    // The fixture's close also clears open_, so tear-down doesn't close the system a second time.
    close();
    EXPECT_EQ(std::string(expected), out.finish());
    EXPECT_TRUE(model().mappings().empty());
}

TEST_F(Manager, OpenFailuresUndoWhatWasOpened)
{
    close();
    model().inject_errno(vora_sim::kRequestOpen, ENOENT);
    StdoutCapture out;
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_common_mem_open(nullptr));
    EXPECT_NE(std::string::npos, out.finish().find("Failed to open device file"));
    // A failed open must leave neither banks nor a device connection, or the open that follows
    // would not start clean.
    EXPECT_EQ(nullptr, bank(0));
    EXPECT_EQ(0u, model().open_connections());
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_common_mem_open(nullptr));
    // This open bypasses SetUp, so the flag is set by hand; without it TearDown would leave the
    // system open.
    open_ = true;
    EXPECT_NE(nullptr, bank(1));
    EXPECT_EQ(nullptr, bank(2));
}

} // namespace
