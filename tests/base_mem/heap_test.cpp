// Tile heaps, wrapped external physical memory.
#include <errno.h>

#include <cstring>
#include <vector>

#include "mem_fixture.h"

namespace {

using namespace mem_test;

// Tests heaps that grow block by block, and external memory wrapped in a handle. The fixture gives
// each test a heap of one 64 KiB block that may grow to 1 MiB in steps of 64 KiB. Growing returns
// the new block's GPU range and moves the recorded GPU position to its start, which is what the
// used byte count is derived from. Offsets into a heap run through its blocks in order, although
// each block has a GPU address of its own.
class Heap : public MemTest {
protected:
    void SetUp() override
    {
        MemTest::SetUp();
        heap_ = _vora_mem_heap_alloc(nullptr, 64 * KiB, 1 * MiB, 64 * KiB);
        ASSERT_NE(nullptr, heap_);
    }
    void TearDown() override
    {
        // The handle is null if SetUp failed or a test has freed the heap itself, and the heap
        // must go before the memory manager is shut down.
        if (heap_) _vora_mem_free(heap_);
        MemTest::TearDown();
    }
    vora_mem_handle heap_ = nullptr;
};

TEST_F(Heap, NewHeapIsOneBlockThatTheCpuCannotMap)
{
    EXPECT_TRUE(_vora_base_common_mem_is_heap(heap_));
    EXPECT_EQ(64 * KiB, _vora_mem_size_get(heap_));
    EXPECT_EQ(64 * KiB, _vora_base_common_mem_heap_get_blocksize(heap_));
    EXPECT_EQ(1 * MiB, _vora_base_common_mem_heap_get_max_size(heap_));
    // The handle of a heap has no address of its own; addresses belong to its blocks and are asked
    // for through the heap functions.
    EXPECT_EQ(0u, heap_->vora_address);
    EXPECT_EQ(nullptr, heap_->cpu_address);
    const u32 start = _vora_mem_heap_get_start_address(heap_);
    EXPECT_EQ(0u, start % 1024);
    EXPECT_EQ(start + 64 * KiB, _vora_mem_heap_get_end_address_of_first_block(heap_));
    // With a single block the end of the first block and the end of the heap coincide; they part
    // as soon as the heap grows.
    EXPECT_EQ(start + 64 * KiB, _vora_base_common_mem_heap_get_end_address(heap_));
    EXPECT_EQ(0u, _vora_mem_heap_used_bytes_get(heap_));
    EXPECT_EQ(64 * KiB, _vora_base_common_mem_get_total_allocated_size());
    EXPECT_MEM_CHECK_FAILS(_vora_mem_ptr_map_area(heap_, 0, 4, 4, VORA_MEM_PTR_WRITABLE),
                           "Null pointer handle->cpu_address");
}

TEST_F(Heap, GrowsUpToItsMaximumAndNoFurther)
{
    const u32 first_start = _vora_mem_heap_get_start_address(heap_);
    const u32 first_end = _vora_mem_heap_get_end_address_of_first_block(heap_);
    // Fifteen steps of 64 KiB on top of the first block reach exactly 1 MiB.
    for (int i = 1; i <= 15; ++i) {
        u32 start = 0, end = 0;
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_common_mem_heap_out_of_memory(heap_, &start, &end)) << i;
        EXPECT_EQ(start + 64 * KiB, end);
        EXPECT_EQ((u32)(i + 1) * 64 * KiB, _vora_mem_size_get(heap_));
        EXPECT_EQ(end, _vora_base_common_mem_heap_get_end_address(heap_));
        /* The GP position is the start of the newest block. */
        EXPECT_EQ(_vora_mem_size_get(heap_) - 64 * KiB, _vora_mem_heap_used_bytes_get(heap_));
    }
    u32 start = 0, end = 0;
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, _vora_base_common_mem_heap_out_of_memory(heap_, &start, &end));
    EXPECT_EQ(1 * MiB, _vora_mem_size_get(heap_));
    // The heap is full here as well, yet the code differs from the line above, so the missing
    // pointer is noticed before the size limit.
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, _vora_base_common_mem_heap_out_of_memory(heap_, nullptr, &end));

    // Reset drops the added blocks and keeps the first one at its old address, so addresses inside
    // the first block stay valid.
    _vora_mem_heap_reset(heap_);
    EXPECT_EQ(64 * KiB, _vora_mem_size_get(heap_));
    EXPECT_EQ(first_start, _vora_mem_heap_get_start_address(heap_));
    EXPECT_EQ(first_end, _vora_mem_heap_get_end_address_of_first_block(heap_));
    EXPECT_EQ(first_end, _vora_base_common_mem_heap_get_end_address(heap_));
    EXPECT_EQ(64 * KiB, _vora_base_common_mem_get_total_allocated_size());
}

TEST_F(Heap, UsedBytesFollowTheRecordedGpuPosition)
{
    u32 start = 0, end = 0;
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_common_mem_heap_out_of_memory(heap_, &start, &end));
    struct Case {
        u32 position;
        u32 used;
    };
    // The earlier block counts in full and the last one up to the position: start + 100 gives 64
    // KiB + 100. The end address still belongs to the last block.
    const Case cases[] = {
        {start, 64 * KiB}, {start + 100, 64 * KiB + 100}, {end, 128 * KiB},
        {end + 64, 128 * KiB}, {start - 64, 128 * KiB}, /* outside the last block: everything */
    };
    for (const Case &c : cases) {
        _vora_base_common_heap_intern_set_last_heap_addr(heap_, c.position);
        EXPECT_EQ(c.used, _vora_mem_heap_used_bytes_get(heap_)) << c.position;
    }
    /* A block that is not a heap is ignored. */
    vora_mem_handle plain = _vora_mem_alloc(nullptr, 64, 64, kRightsAll);
    _vora_base_common_heap_intern_set_last_heap_addr(plain, 5);
    EXPECT_FALSE(_vora_base_common_mem_is_heap(plain));
    // Growing or resizing a plain block reports an error, while asking for its block size below is
    // a failed check.
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, _vora_base_common_mem_heap_out_of_memory(plain, &start, &end));
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, _vora_mem_heap_resize(nullptr, plain, 64));
    EXPECT_EQ(plain->vora_address, _vora_mem_heap_get_start_address(plain));
    EXPECT_MEM_CHECK_FAILS(_vora_base_common_mem_heap_get_blocksize(plain),
                           "Calling a heap function on a normal memory allocation");
    _vora_mem_free(plain);
}

TEST_F(Heap, OffsetsAddressAndAccessTheRightBlock)
{
    u32 start = 0, end = 0;
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_common_mem_heap_out_of_memory(heap_, &start, &end));
    EXPECT_EQ(_vora_mem_heap_get_start_address(heap_), _vora_mem_vora_addr_get(heap_, 0));
    // Offset 64 KiB + 8 passes over the first block and lands 8 bytes into the second, wherever
    // that lies in GPU space.
    EXPECT_EQ(start + 8, _vora_mem_vora_addr_get(heap_, 64 * KiB + 8));
    // An offset equal to the heap's size is already outside, and the result is an all-ones value
    // in place of an address.
    EXPECT_EQ(0xFFFFFFFFu, _vora_mem_vora_addr_get(heap_, 128 * KiB));

    _vora_base_common_heap_write64(heap_, 8, 0x1122334455667788ull);
    _vora_base_common_heap_write64(heap_, 64 * KiB + 16, 0xCAFEull);
    EXPECT_EQ(0x1122334455667788ull, _vora_base_common_heap_read64(heap_, 8));
    EXPECT_EQ(0xCAFEull, _vora_base_common_heap_read64(heap_, 64 * KiB + 16));
    u64 seen = 0;
    ASSERT_TRUE(model().gpu_read(start + 16, &seen, 8));
    EXPECT_EQ(0xCAFEull, seen);

    StdoutCapture out;
    _vora_base_common_heap_write64(heap_, 128 * KiB, 1);
    // An illegal write is reported and dropped, and the program goes on; the read has no value to
    // return and fails a check instead.
    EXPECT_EQ("Writing an illegal address: 0x00020000", out.finish());
    EXPECT_MEM_CHECK_FAILS(_vora_base_common_heap_read64(heap_, 128 * KiB), "Reading an illegal address: 0x00020000");
    /* Eight bytes across two blocks are outside the first block. */
    EXPECT_MEM_CHECK_FAILS(_vora_base_common_heap_read64(heap_, 64 * KiB - 4), "Would read outside memory block");
}

TEST_F(Heap, ResizeReplacesTheBlocksAndMayLeaveNone)
{
    u32 start = 0, end = 0;
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_common_mem_heap_out_of_memory(heap_, &start, &end));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_heap_resize(nullptr, heap_, 256 * KiB));
    EXPECT_EQ(256 * KiB, _vora_mem_size_get(heap_));
    // The two old blocks have become one: the distance from start to end covers the full 256 KiB.
    EXPECT_EQ(_vora_mem_heap_get_start_address(heap_) + 256 * KiB, _vora_base_common_mem_heap_get_end_address(heap_));
    EXPECT_EQ(256 * KiB, _vora_base_common_mem_get_total_allocated_size());

    /* No memory for the new block: the heap is left without blocks. */
    model().inject_errno(vora_sim::kRequestMmap, ENOMEM, -1);
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, _vora_mem_heap_resize(nullptr, heap_, 1 * MiB));
    // The old blocks are gone although the resize failed, so a caller cannot go on using the
    // previous heap.
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
    EXPECT_EQ(0u, _vora_mem_heap_used_bytes_get(heap_));
    // Ends the lasting failure, so that the teardown runs against a working kernel.
    model().inject_errno(vora_sim::kRequestMmap, 0, 0);
}

TEST_F(Heap, FailedAllocationReturnsEverythingItTook)
{
    /* Neither bank gets a kernel block for the first block: the heap's descriptor goes back to
     * the pool and no block or kernel mapping stays behind. */
    _vora_mem_free(heap_);
    // Keeps TearDown from freeing the heap a second time.
    heap_ = nullptr;
    // Memory still held by a bank could serve the request without an mmap, and the injected
    // failure would not be reached.
    ASSERT_EQ(0u, bank_mappings()) << "the banks hold no memory to serve it from";
    model().clear_log();
    // Counted after the old heap is gone, so its returned descriptor is part of the baseline.
    const u32 pooled = _vora_base_common_mem_debug_descriptor_pool_count();
    model().inject_errno(vora_sim::kRequestMmap, ENOMEM, -1);
    EXPECT_EQ(nullptr, _vora_mem_heap_alloc(nullptr, 64 * KiB, 1 * MiB, 64 * KiB));
    model().inject_errno(vora_sim::kRequestMmap, 0, 0);
    // One request per bank: the second bank is tried after the first fails.
    EXPECT_EQ(2u, mmap_requests()) << "both banks were tried";
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
    EXPECT_EQ(0u, bank_mappings());
    EXPECT_EQ(pooled, _vora_base_common_mem_debug_descriptor_pool_count());
}

TEST_F(Heap, ExternalMemoryIsWrappedWithoutTouchingIt)
{
    std::vector<u8> frame(1 * MiB, 0x5A);
    model().add_physical_memory(0x90000000u, frame.data(), frame.size());
    vora_mem_handle ext = _vora_mem_add_phys_mem(nullptr, 0x90000000u, 1 * MiB, frame.data(), VORA_PP_WRITE | VORA_CPU_WRITE);
    ASSERT_NE(nullptr, ext);
    EXPECT_EQ(1 * MiB, _vora_mem_size_get(ext));
    // The handle carries an address from the normal area, 0x10000000 up to 0x90000000, not the
    // physical one.
    EXPECT_GE(ext->vora_address, 0x10000000u);
    EXPECT_LT(ext->vora_address, 0x90000000u);
    EXPECT_EQ(ext->vora_address + 10, _vora_mem_vora_addr_get_full(ext, 10));
    // The CPU pointer leads straight into the caller's buffer.
    EXPECT_EQ(frame.data() + 100, _vora_mem_ptr_map_area(ext, 100, 4, 4, VORA_MEM_PTR_WRITABLE));
    _vora_mem_ptr_unmap_area(ext);
    EXPECT_EQ(64 * KiB, _vora_base_common_mem_get_total_allocated_size()); /* the heap's only */
    EXPECT_EQ(0x5A, frame[0]);
    _vora_mem_free(ext);
    // The heap may still have mappings here, so only external ones are ruled out.
    for (const auto &m : model().mappings()) EXPECT_FALSE(m.external);

    model().inject_errno(VORA_IOC_MEM_MAP_EXT, EINVAL);
    EXPECT_EQ(nullptr, _vora_mem_add_phys_mem(nullptr, 0x90000000u, 4096, frame.data(), 3));
}

} // namespace
