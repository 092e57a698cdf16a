// The frame memory pool: bump allocation in 64 KiB blocks, own blocks for
// large pieces, nested maps, superblocks.
#include <cstring>

#include "mem_fixture.h"
#include "shared/mem_pool/vora_mem_pool.h"

namespace {

using namespace mem_test;

// The pool sits on top of the memory manager, so set-up opens the manager first and tear-down
// destroys the pool before closing it. Between those two steps the allocated total must be zero,
// which makes every test here a leak check for pool blocks. Pieces can be taken only while the
// pool is mapped.
class MemPool : public MemTest {
protected:
    void SetUp() override
    {
        MemTest::SetUp();
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_pool_init(&pool_, nullptr));
    }
    void TearDown() override
    {
        _vora_mem_pool_destroy(&pool_);
        EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
        MemTest::TearDown();
    }

    struct Piece {
        void *cpu;
        vora_addr gpu;
        vora_mem_handle handle;
        u32 offset;
    };
    // Returns everything the pool reports about one piece. A null pointer is recorded as a failure
    // without stopping the test, since a fatal assertion can't be used in a function that returns
    // a value.
    Piece piece(u32 size)
    {
        Piece p = {};
        p.cpu = _vora_mem_pool_alloc_with_handle_and_offset(&pool_, size, &p.gpu, &p.handle, &p.offset);
        EXPECT_NE(nullptr, p.cpu) << size;
        return p;
    }

    // Has no initializer; SetUp's init call gives it its state before any map or destroy.
    vora_mem_pool pool_;
};

TEST_F(MemPool, SmallPiecesFollowEachOtherInTheCurrentBlock)
{
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_pool_map(&pool_));
    Piece a = piece(1);
    EXPECT_EQ(a.handle->vora_address, a.gpu);
    EXPECT_EQ(a.handle->cpu_address, a.cpu);
    EXPECT_EQ(0u, a.offset);
    EXPECT_EQ(64 * KiB, _vora_mem_size_get(a.handle));
    EXPECT_EQ((u32)(VORA_PP_READ | VORA_GP_READ | VORA_GP_WRITE | VORA_CPU_WRITE), _vora_base_common_mem_usage_get(a.handle));
    // A one-byte piece still uses 64 bytes, so the second starts at offset 64 of the same block
    // and shares its handle.
    Piece b = piece(1);
    EXPECT_EQ(a.gpu + 64, b.gpu);
    EXPECT_EQ(static_cast<u8 *>(a.cpu) + 64, b.cpu);
    EXPECT_EQ(64u, b.offset);

    /* What the CPU writes the GPU reads at the piece's address. */
    std::memcpy(b.cpu, "rsw", 4);
    char seen[4] = {};
    ASSERT_TRUE(model().gpu_read(b.gpu, seen, 4));
    EXPECT_STREQ("rsw", seen);

    vora_addr gpu = 0;
    EXPECT_EQ(static_cast<u8 *>(b.cpu) + 64, _vora_mem_pool_alloc(&pool_, 10, &gpu));
    EXPECT_EQ(b.gpu + 64, gpu);
    _vora_mem_pool_unmap(&pool_);
}

TEST_F(MemPool, PiecesThatDoNotFitGetOwnOrNewBlocks)
{
    struct Case {
        u32 fill;      /* bytes used in the current block before the request */
        u32 request;
        bool own;      /* own block of the aligned size; the current block stays */
    };
    // With 5120 bytes free the current block stays and the request gets its own; with 3968 free
    // the block is given up. The limit lies somewhere between the two.
    const Case cases[] = {
        {0, 100 * KiB, true},          /* larger than a block */
        {64 * KiB - 5120, 6000, true}, /* 5120 free: worth keeping */
        {64 * KiB - 3968, 6000, false} /* 3968 free: a new current block */
    };
    for (const Case &c : cases) {
        // Destroying first gives each case an empty block, so the fill is exact. On the first pass
        // the pool has no blocks yet, which destroy accepts.
        _vora_mem_pool_destroy(&pool_);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_pool_map(&pool_));
        // With no fill asked for, a 64-byte piece is still taken, to learn the current block's
        // handle and address.
        Piece first = c.fill ? piece(c.fill) : piece(64);
        const u32 used = c.fill ? c.fill : 64;
        Piece big = piece(c.request);
        EXPECT_NE(first.handle, big.handle);
        EXPECT_EQ(0u, big.offset);
        Piece next = piece(64);
        if (c.own) {
            // The own block has the request rounded up to 64: 6000 becomes 6016, while 102400 is
            // already a multiple.
            EXPECT_EQ((c.request + 63) / 64 * 64, _vora_mem_size_get(big.handle)) << c.request;
            EXPECT_EQ(first.handle, next.handle);
            EXPECT_EQ(first.gpu + used, next.gpu);
        } else {
            EXPECT_EQ(64 * KiB, _vora_mem_size_get(big.handle));
            EXPECT_EQ(big.handle, next.handle);
            // The large piece took the first 6016 bytes of the new current block, so the next
            // piece follows it there.
            EXPECT_EQ(big.gpu + 6016, next.gpu);
        }
        _vora_mem_pool_unmap(&pool_);
    }
}

TEST_F(MemPool, MapsNestAndTheOutermostUnmapEndsThem)
{
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_pool_map(&pool_));
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_pool_map(&pool_));
    Piece own = piece(100 * KiB);
    _vora_mem_pool_unmap(&pool_);
    // Only the nesting count dropped; the block stays mapped and can still serve the next piece.
    EXPECT_NE(nullptr, pool_.current_block->mapped_address);
    Piece small = piece(64);
    _vora_mem_pool_unmap(&pool_);
    EXPECT_EQ(nullptr, pool_.current_block->mapped_address);
    // Index 0 is the block made by the first map, so index 1 is the 100 KiB own block.
    EXPECT_EQ(nullptr, pool_.last_superblock->blocks[1].mapped_address);

    /* Pieces keep their GPU addresses; the next map continues after them. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_pool_map(&pool_));
    Piece later = piece(64);
    // The fill position survives the unmap, so earlier pieces aren't overwritten.
    EXPECT_EQ(small.gpu + 64, later.gpu);
    EXPECT_NE(own.gpu, later.gpu);
    _vora_mem_pool_unmap(&pool_);

    EXPECT_MEM_CHECK_FAILS(_vora_mem_pool_unmap(&pool_), "Unmap of unmapped vora memory pool");
    vora_addr gpu = 0;
    EXPECT_MEM_CHECK_FAILS(_vora_mem_pool_alloc(&pool_, 4, &gpu), "Allocation from unmapped vora memory pool");
}

TEST_F(MemPool, OutermostUnmapUnmapsEveryBlockEvenPastAnUnmappedOne)
{
    /* Blocks in order: the first current block, an own block unmapped by the first unmap, and a
     * current block that replaces the first one after it was mapped again. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_pool_map(&pool_));
    Piece first = piece(64);
    piece(100 * KiB);
    _vora_mem_pool_unmap(&pool_);
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_pool_map(&pool_));
    // With the 64 bytes already used this fills the block to exactly 65536, so the next piece must
    // open a third block.
    piece(64 * KiB - 64);
    Piece next = piece(64);
    ASSERT_NE(first.handle, next.handle);
    ASSERT_EQ(3u, pool_.last_superblock->n_blocks);
    _vora_mem_pool_unmap(&pool_);

    // The middle block was already unmapped before this unmap. A walk that stopped there would
    // leave a block on its far side mapped.
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(nullptr, pool_.last_superblock->blocks[i].mapped_address) << i;
    EXPECT_EQ(1u, (u32)_vora_sys_atomic_get(&desc(first.handle)->cpu_map_ref_count)) << "only the allocation's own mapping";
}

TEST_F(MemPool, TheHundredTwentyNinthBlockStartsASuperblock)
{
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_pool_map(&pool_));
    // Each piece is 64 bytes too large for a pool block, so it gets its own. With the block from
    // the map that makes 1 + 127 = 128, a full superblock.
    for (int i = 0; i < 127; ++i) piece(64 * KiB + 64);
    EXPECT_EQ(128u, pool_.last_superblock->n_blocks);
    EXPECT_EQ(nullptr, pool_.last_superblock->prev);
    piece(64 * KiB + 64);
    ASSERT_NE(nullptr, pool_.last_superblock->prev);
    EXPECT_EQ(1u, pool_.last_superblock->n_blocks);
    // One 64 KiB block plus 128 own blocks of 64 KiB + 64 bytes.
    EXPECT_EQ(129u * 64 * KiB + 128 * 64, _vora_base_common_mem_get_total_allocated_size());
    /* Destroy while mapped unmaps first and frees both superblocks. */
    _vora_mem_pool_destroy(&pool_);
    EXPECT_EQ(0, pool_.map_nesting);
    EXPECT_EQ(nullptr, pool_.last_superblock);
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
    // Destroying an already empty pool does nothing, which TearDown relies on after tests that
    // destroy it themselves.
    _vora_mem_pool_destroy(&pool_);

    /* The next map starts afresh. */
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_pool_map(&pool_));
    EXPECT_NE(nullptr, pool_.current_block);
    _vora_mem_pool_unmap(&pool_);
}

TEST_F(MemPool, FailedFirstMapLeavesAnEmptyPool)
{
    // The refusal has to last: a single one would only send the request on to the second bank, and
    // the map would succeed.
    model().inject_errno(vora_sim::kRequestMmap, 12 /* ENOMEM */, -1);
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, _vora_mem_pool_map(&pool_));
    EXPECT_EQ(nullptr, pool_.last_superblock);
    // The nesting count must not stay raised after a failed map, or a later destroy would take the
    // pool for mapped.
    EXPECT_EQ(0, pool_.map_nesting);
    model().inject_errno(vora_sim::kRequestMmap, 0, 0);
}

} // namespace
