// GPU address areas: buddy ranges of the normal and the external area.
#include <cstring>
#include <vector>

#include "mem_fixture.h"

namespace {

using namespace mem_test;

// Exercises the buddy allocator that hands out GPU address ranges, using only descriptors and the
// two global areas. Each test starts from freshly created areas, allocates ranges into zeroed
// descriptors, compares the addresses and sizes written there, and frees the ranges again. The
// usual closing check is that the normal area has merged back into its single top block, which
// exposes a lost range or a missed merge.
class AddressArea : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VORA_ERR_NO_ERROR, vora_virtual_memory_area_create()); }
    void TearDown() override { vora_virtual_memory_area_destroy(); }

    // Zeroing leaves the cookie at 0, the state of a descriptor that holds no range; the subtype
    // decides which area serves it.
    static arch_mem descriptor(vora_mem_subtype subtype = VORA_MEM_TYPE_NORMAL)
    {
        arch_mem d;
        std::memset(&d, 0, sizeof(d));
        d.embedded_vora_mem.memory_subtype = subtype;
        return d;
    }

    /* Number of free blocks per order of an area. */
    static std::vector<u32> free_counts(const virtual_memory_area &area)
    {
        std::vector<u32> counts;
        // List 0 belongs to min_order, so the result is indexed from there: in the normal area
        // entry 0 counts 256 KiB blocks (order 18) and entry 13 the 2 GiB block (order 31).
        for (u32 o = area.min_order; o <= area.max_order; ++o) counts.push_back(list_length(&area.freelist[o - area.min_order]));
        return counts;
    }

    // Counts alone do not tell which slot is free, so the top list must also point at slot 0, the
    // one at the start of the area.
    static bool only_top_block_free()
    {
        const virtual_memory_area &a = vora_normal_memory_area;
        std::vector<u32> expected(a.max_order - a.min_order + 1, 0);
        expected.back() = 1;
        return free_counts(a) == expected &&
               a.freelist[a.max_order - a.min_order].next == &a.slots[0].link;
    }
};

TEST_F(AddressArea, AreasHaveTheirGeometry)
{
    EXPECT_EQ(18u, vora_normal_memory_area.min_order);
    EXPECT_EQ(31u, vora_normal_memory_area.max_order);
    EXPECT_EQ(0x10000000u, vora_normal_memory_area.start_addr);
    EXPECT_EQ(22u, vora_external_memory_area.min_order);
    EXPECT_EQ(30u, vora_external_memory_area.max_order);
    EXPECT_TRUE(only_top_block_free());
    EXPECT_EQ(1u, free_counts(vora_external_memory_area).back());
}

TEST_F(AddressArea, RangesComeLowestFirstAndRoundedToPowersOfTwo)
{
    struct Case {
        u32 request;
        vora_addr address;
        u32 size;
    };
    // The two 256 KiB ranges use up the first 512 KiB, so 1 MiB lands on its own alignment at
    // 0x10100000. 300 KiB rounds up to 512 KiB and fills the hole at 0x10080000. Zero is served as
    // the smallest block, cut from the next free one at 0x10200000.
    const Case cases[] = {
        {256 * KiB, 0x10000000u, 256 * KiB},
        {256 * KiB, 0x10040000u, 256 * KiB},
        {1 * MiB, 0x10100000u, 1 * MiB},
        {300 * KiB, 0x10080000u, 512 * KiB},
        {0, 0x10200000u, 256 * KiB},
    };
    std::vector<arch_mem> held;
    for (const Case &c : cases) {
        arch_mem d = descriptor();
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_mmu_virtual_address_range_allocate(&d, c.request)) << c.request;
        EXPECT_EQ(c.address, d.embedded_vora_mem.vora_addr) << c.request;
        EXPECT_EQ(c.size, d.embedded_vora_mem.size) << c.request;
        EXPECT_TRUE(d.is_head_of_block && d.is_tail_of_block);
        /* The cookie names the slot by index + 1. */
        EXPECT_EQ((c.address - 0x10000000u) / (256 * KiB) + 1, d.cookie);
        held.push_back(d);
    }
    // Ranges go back in the order they were taken, so a block often finds its buddy still in use
    // and must be merged later, when that buddy returns.
    for (arch_mem &d : held) {
        vora_mmu_virtual_address_range_free(&d);
        EXPECT_EQ(0u, d.cookie);
    }
    EXPECT_TRUE(only_top_block_free());
}

TEST_F(AddressArea, OversizedRequestFailsAndChangesNothing)
{
    arch_mem small = descriptor();
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_mmu_virtual_address_range_allocate(&small, 256 * KiB));
    const std::vector<u32> before = free_counts(vora_normal_memory_area);
    // The first two would round up to 2^32, which u32 cannot hold; the third is exactly the area's
    // size and fails because small occupies part of it.
    for (u32 request : {0x80000001u, 0xFFFFFFFFu, 0x80000000u}) {
        arch_mem d = descriptor();
        // A marker value: a refused request must not write the size.
        d.embedded_vora_mem.size = 123;
        EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, vora_mmu_virtual_address_range_allocate(&d, request)) << request;
        EXPECT_EQ(0u, d.cookie);
        EXPECT_EQ(123u, d.embedded_vora_mem.size);
        EXPECT_EQ(before, free_counts(vora_normal_memory_area));
    }
    vora_mmu_virtual_address_range_free(&small);

    /* The whole area is one range once everything is back. */
    arch_mem all = descriptor();
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_mmu_virtual_address_range_allocate(&all, 0x80000000u));
    EXPECT_EQ(0x80000000u, all.embedded_vora_mem.size);
    arch_mem more = descriptor();
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, vora_mmu_virtual_address_range_allocate(&more, 1));
    vora_mmu_virtual_address_range_free(&all);
    EXPECT_TRUE(only_top_block_free());
}

TEST_F(AddressArea, BuddiesMergeInEitherOrderButNotWithASplitBuddy)
{
    for (bool lower_first : {true, false}) {
        arch_mem a = descriptor(), b = descriptor();
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_mmu_virtual_address_range_allocate(&a, 256 * KiB));
        ASSERT_EQ(VORA_ERR_NO_ERROR, vora_mmu_virtual_address_range_allocate(&b, 256 * KiB));
        vora_mmu_virtual_address_range_free(lower_first ? &a : &b);
        EXPECT_FALSE(only_top_block_free());
        vora_mmu_virtual_address_range_free(lower_first ? &b : &a);
        EXPECT_TRUE(only_top_block_free()) << lower_first;
    }

    /* a (512 KiB) has buddy [512K, 1M) split into b and c: freeing a and b
     * leaves a unmerged until c comes back. */
    arch_mem a = descriptor(), b = descriptor(), c = descriptor();
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_mmu_virtual_address_range_allocate(&a, 512 * KiB));
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_mmu_virtual_address_range_allocate(&b, 256 * KiB));
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_mmu_virtual_address_range_allocate(&c, 256 * KiB));
    EXPECT_EQ(0x10080000u, b.embedded_vora_mem.vora_addr);
    // The buddy of a is split, so a waits on the order 19 list (512 KiB blocks). Freeing b adds a
    // 256 KiB block only; freeing c joins b and c to 512 KiB, which then merges with a and on up
    // to 2 GiB.
    vora_mmu_virtual_address_range_free(&a);
    const u32 order19 = 19 - vora_normal_memory_area.min_order;
    EXPECT_EQ(1u, list_length(&vora_normal_memory_area.freelist[order19]));
    vora_mmu_virtual_address_range_free(&b);
    EXPECT_EQ(1u, list_length(&vora_normal_memory_area.freelist[order19]));
    vora_mmu_virtual_address_range_free(&c);
    EXPECT_TRUE(only_top_block_free());
}

TEST_F(AddressArea, DmaBufMemoryUsesTheExternalArea)
{
    arch_mem d = descriptor(VORA_MEM_TYPE_DMA_BUF_EXTERNAL_MEMORY);
    // One byte costs 4 MiB here, because the external area's smallest order is 22.
    ASSERT_EQ(VORA_ERR_NO_ERROR, vora_mmu_virtual_address_range_allocate(&d, 1));
    EXPECT_EQ(0xA0000000u, d.embedded_vora_mem.vora_addr);
    EXPECT_EQ(4 * MiB, d.embedded_vora_mem.size);
    EXPECT_TRUE(only_top_block_free());
    vora_mmu_virtual_address_range_free(&d);
    EXPECT_EQ(1u, free_counts(vora_external_memory_area).back());
}

TEST_F(AddressArea, ReturningAnUnboundDescriptorIsACheck)
{
    arch_mem d = descriptor();
    // A cookie of 0 names no slot, so the free stops at a check instead of changing the lists.
    EXPECT_MEM_CHECK_FAILS(vora_mmu_virtual_address_range_free(&d), "Null pointer slot");
    EXPECT_MEM_CHECK_FAILS(vora_mmu_virtual_address_range_free(nullptr), "Null pointer descriptor");
}

} // namespace
