// Randomised allocation and free churn checked against a shadow model of the
// live blocks: no overlap in GPU address space, every block inside a kernel
// mapping, bank counters equal to what their lists hold, kernel blocks cut
// without gaps and merged once free, contents untouched by other blocks.
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "mem_fixture.h"

namespace {

using namespace mem_test;

// Allocates and frees blocks at random and marks the first and last word of each with a number of
// its own, which must still be there when the block is freed. Live blocks are kept in a map sorted
// by GPU address, so a new block needs comparing with its two neighbours only. `churn` mixes the
// steps, checks the banks every 50 of them and finally frees everything. The two tests run it
// without and with new periods and then expect the kernel blocks to be gone.
struct Live {
    vora_mem_handle handle;
    u32 size;
    u32 stamp;
};

class Stress : public MemTest {
protected:
    std::mt19937 rng_{12345};
    std::map<vora_addr, Live> live_; /* by GPU address */
    u32 next_stamp_ = 1;

    u32 pick(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng_); }

    void stamp(const Live &l)
    {
        _vora_mem_write(l.handle, 0, &l.stamp, 4);
        // Sizes are multiples of 64, so the two marks cannot overlap.
        _vora_mem_write(l.handle, l.size - 4, &l.stamp, 4);
    }
    void check_stamp(const Live &l)
    {
        u32 head = 0, tail = 0;
        _vora_mem_read(&head, l.handle, 0, 4);
        _vora_mem_read(&tail, l.handle, l.size - 4, 4);
        ASSERT_EQ(l.stamp, head);
        ASSERT_EQ(l.stamp, tail);
    }

    void allocate()
    {
        u32 size;
        // 60 percent are up to 512 bytes, 30 percent up to 64 KiB and the rest up to 2 MiB.
        const u32 kind = pick(0, 99);
        if (kind < 60) size = pick(1, 512);
        else if (kind < 90) size = pick(513, 64 * KiB);
        else size = pick(64 * KiB, 2 * MiB);
        u32 alignment = 1u << pick(0, 12);
        if (pick(0, 49) == 0) alignment = 1u << pick(17, 20);
        const u32 rights = pick(0, 4) == 0 ? (VORA_GP_READ | VORA_GP_L2_ALLOC | VORA_CPU_WRITE) : kRightsAll;

        vora_mem_handle h = _vora_mem_alloc(nullptr, size, alignment, rights);
        ASSERT_NE(nullptr, h);
        const u32 real = _vora_mem_size_get(h);
        ASSERT_EQ((size + 63) / 64 * 64, real);
        ASSERT_EQ(0u, h->vora_address % (alignment < 64 ? 64 : alignment));

        auto next = live_.lower_bound(h->vora_address);
        if (next != live_.end()) {
            // The sum is taken in 64 bits, so a block ending at the top of the 32-bit range does
            // not wrap to a small address.
            ASSERT_LE((u64)h->vora_address + real, next->first) << "overlaps the next block";
        }
        if (next != live_.begin()) {
            auto prev = std::prev(next);
            ASSERT_LE((u64)prev->first + prev->second.size, h->vora_address) << "overlaps the previous block";
        }
        Live l{h, real, next_stamp_++};
        stamp(l);
        live_[h->vora_address] = l;
        if (live_.size() > most_live_) most_live_ = live_.size();
    }
    size_t most_live_ = 0;

    void free_one()
    {
        if (live_.empty()) return;
        auto it = live_.begin();
        std::advance(it, pick(0, (u32)live_.size() - 1));
        check_stamp(it->second);
        _vora_mem_free(it->second.handle);
        live_.erase(it);
    }

    void check_banks()
    {
        check_bank_structure();
        for (const auto &entry : live_) {
            EXPECT_TRUE(inside_kernel_mapping(entry.first, entry.second.size)) << std::hex << entry.first;
        }
    }

    void churn(int steps, bool periods)
    {
        for (int step = 0; step < steps && !HasFatalFailure(); ++step) {
            // Allocations lead frees by 55 to 42, so about 390 blocks are live after 3000 steps.
            // Without periods, draws from 97 up do nothing.
            const u32 op = pick(0, 99);
            if (op < 55) allocate();
            else if (op < 97) free_one();
            else if (periods && op < 99) _vora_mem_new_period();
            else if (periods) _vora_base_common_mem_free_unused_mem(nullptr);
            if (step % 50 == 0) check_banks();
        }
        check_banks();
        // Guards the test itself: with few live blocks the overlap checks would prove little.
        EXPECT_GT(most_live_, 100u);
        while (!live_.empty()) free_one();
        check_banks();
    }
};

TEST_F(Stress, ChurnWithoutHoldbackReturnsEveryKernelBlock)
{
    churn(3000, false);
    // No new period has run, so no explicit release is needed before this count.
    EXPECT_EQ(0u, bank_mappings());
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
}

TEST_F(Stress, ChurnAcrossPeriodsGivesEverythingBackAtClose)
{
    rng_.seed(777);
    churn(3000, true);
    // Closed by hand, so that the mappings can be inspected afterwards.
    close();
    EXPECT_TRUE(model().mappings().empty());
}

} // namespace
