// Threads allocating, mapping, freeing and sharing GPU memory at once, with
// new periods and unused-memory releases in between: the banks, the
// descriptor pool and the address areas must stay consistent.
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/vora_mem_ref.h"
#include "mem_fixture.h"

namespace {

using namespace mem_test;

using ThreadedMem = MemTest;

// Runs several threads against one memory manager and checks that no block is lost, shared by
// mistake or damaged. Each worker keeps a private list of its blocks, tags them and compares the
// tag before freeing, while a further thread starts new periods or arms mmap refusals. Workers
// report through atomics, and the main thread asserts only after all of them have been joined.
// Another test lets several threads drop one shared reference and expects its memory to be gone
// after the last drop.
TEST_F(ThreadedMem, ConcurrentChurnKeepsBanksConsistent)
{
    constexpr int kThreads = 4;
    constexpr int kSteps = 1500;
    std::atomic<bool> failed{false};
    std::atomic<bool> done{false};

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &failed] {
            // Each thread has its own generator, so its draws repeat from run to run although the
            // interleaving does not.
            std::mt19937 rng(1000 + t);
            std::vector<std::pair<vora_mem_handle, u32>> mine;
            for (int i = 0; i < kSteps; ++i) {
                if (mine.empty() || rng() % 100 < 55) {
                    // One in eight is large, from 64 KiB to just below 576 KiB; the others are 1
                    // to 2048 bytes.
                    const u32 size = (rng() % 8 == 0) ? 64 * KiB + rng() % (512 * KiB) : 1 + rng() % 2048;
                    const u32 rights = (rng() % 4 == 0) ? (VORA_GP_READ | VORA_GP_L2_ALLOC) : kRightsAll;
                    vora_mem_handle h = _vora_mem_alloc(nullptr, size, 64u << (rng() % 5), rights);
                    if (h == nullptr) {
                        failed = true;
                        continue;
                    }
                    // Thread number in the top byte, step below it: thread 2 at step 5 gives
                    // 0x02000005. The steps stay far below 2^24, so no two blocks carry the same
                    // tag.
                    const u32 tag = (u32)(t << 24) | (u32)i;
                    _vora_mem_write(h, 0, &tag, 4);
                    mine.emplace_back(h, tag);
                } else {
                    size_t k = rng() % mine.size();
                    u32 seen = 0;
                    _vora_mem_read(&seen, mine[k].first, 0, 4);
                    if (seen != mine[k].second) failed = true;
                    void *p = _vora_mem_ptr_map_area(mine[k].first, 0, 4, 4, VORA_MEM_PTR_READABLE);
                    // A map at offset 0 must give the block's own CPU address, even while other
                    // threads map and unmap.
                    if (p != mine[k].first->cpu_address) failed = true;
                    _vora_mem_ptr_unmap_area(mine[k].first);
                    _vora_mem_free(mine[k].first);
                    mine.erase(mine.begin() + (long)k);
                }
            }
            // Each worker frees what it still holds, so the total must be zero once all are
            // joined.
            for (auto &m : mine) _vora_mem_free(m.first);
        });
    }
    std::thread periods([&done] {
        int n = 0;
        while (!done) {
            _vora_mem_new_period();
            (void)_vora_base_common_mem_get_total_allocated_size();
            // Unused memory is released on every eighth round only, so kernel blocks can be reused
            // in between.
            if (++n % 8 == 0) _vora_base_common_mem_free_unused_mem(nullptr);
            std::this_thread::yield();
        }
    });
    for (auto &w : workers) w.join();
    // Set only after the workers have ended, so the periods overlap their whole run.
    done = true;
    periods.join();

    EXPECT_FALSE(failed);
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
    // `bank` returns null past the last index, which ends the loop.
    for (u32 b = 0; bank(b) != nullptr; ++b) {
        EXPECT_EQ(0u, bank(b)->allocated_elements);
        // Recounts the free list and compares it with the running counter, which a lost update
        // would leave wrong.
        EXPECT_EQ(_vora_base_common_mem_debug_free_size(bank(b)), bank(b)->free_list_size);
    }
    close();
    EXPECT_TRUE(model().mappings().empty());
}

/* Threads allocate and free while another thread keeps arming mmap refusals: a refused kernel
 * block fails only the allocation that needed it, live blocks of all threads never overlap, and
 * everything goes back to the kernel at the end. */
TEST_F(ThreadedMem, ConcurrentChurnWithRefusedKernelBlocks)
{
    constexpr int kThreads = 3;
    constexpr int kSteps = 800;
    // Guards the `live` map only. It is not held during manager calls that allocate or free, so
    // those still race with each other.
    std::mutex live_mutex;
    std::map<vora_addr, u32> live; /* GPU start -> size, across all threads */
    // Also counts tags that were overwritten, since these point to the same kind of damage.
    std::atomic<int> overlaps{0};
    std::atomic<int> refused{0};
    std::atomic<bool> done{false};

    auto claim = [&](vora_mem_handle h) {
        const vora_addr a = _vora_mem_vora_addr_get(h, 0);
        const u32 size = _vora_mem_size_get(h);
        std::lock_guard<std::mutex> lk(live_mutex);
        auto next = live.lower_bound(a);
        if (next != live.end() && (u64)a + size > next->first) ++overlaps;
        // Sums are taken in 64 bits to avoid wrapping at the top of the address range. The map is
        // sorted, so the two neighbours are enough.
        if (next != live.begin() && (u64)std::prev(next)->first + std::prev(next)->second > a) ++overlaps;
        live[a] = size;
    };
    auto release = [&](vora_mem_handle h) {
        std::lock_guard<std::mutex> lk(live_mutex);
        live.erase(_vora_mem_vora_addr_get(h, 0));
    };

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 rng(2000 + t);
            std::vector<std::pair<vora_mem_handle, u32>> mine;
            // One heap per thread, with room for seven growths from 64 to 512 KiB. It may be null
            // if its first block was refused; the growth branch and the final free both test for
            // that.
            vora_mem_handle heap = _vora_mem_heap_alloc(nullptr, 64 * KiB, 512 * KiB, 64 * KiB);
            for (int i = 0; i < kSteps; ++i) {
                const u32 op = rng() % 100;
                if (op < 5 && heap != nullptr) {
                    u32 start = 0, end = 0;
                    // Growth fails at the maximum or on a refusal. Either way the reset returns to
                    // the first block, so later steps can grow again.
                    if (_vora_base_common_mem_heap_out_of_memory(heap, &start, &end) != VORA_ERR_NO_ERROR) {
                        _vora_mem_heap_reset(heap);
                    }
                } else if (mine.empty() || op < 55) {
                    const u32 size = (rng() % 6 == 0) ? 200 * KiB + rng() % (300 * KiB) : 1 + rng() % 4096;
                    vora_mem_handle h = _vora_mem_alloc(nullptr, size, 64u << (rng() % 5), kRightsAll);
                    if (h == nullptr) {
                        // A refusal is an accepted outcome here, so it is counted and the worker
                        // goes on.
                        ++refused;
                        continue;
                    }
                    claim(h);
                    const u32 tag = (u32)(t << 24) | (u32)i;
                    // The tag sits in the last four bytes, where a following block that started
                    // too early would overwrite it.
                    _vora_mem_write(h, _vora_mem_size_get(h) - 4, &tag, 4);
                    mine.emplace_back(h, tag);
                } else {
                    const size_t k = rng() % mine.size();
                    u32 seen = 0;
                    _vora_mem_read(&seen, mine[k].first, _vora_mem_size_get(mine[k].first) - 4, 4);
                    if (seen != mine[k].second) ++overlaps;
                    // Must come before the free. Otherwise another thread could be given the same
                    // address and claim it while the old entry is still there, which would count
                    // as an overlap.
                    release(mine[k].first);
                    _vora_mem_free(mine[k].first);
                    mine.erase(mine.begin() + (long)k);
                }
            }
            for (auto &m : mine) {
                release(m.first);
                _vora_mem_free(m.first);
            }
            if (heap != nullptr) _vora_mem_free(heap);
        });
    }
    std::thread refuser([&] {
        int n = 0;
        while (!done) {
            // Arms a single refusal again and again; whichever thread next needs a kernel block
            // runs into it.
            model().inject_errno(vora_sim::kRequestMmap, ENOMEM, 1);
            if (++n % 16 == 0) _vora_mem_new_period();
            std::this_thread::yield();
        }
        // Clears a refusal that nobody used, so that it cannot reach requests made after the join.
        model().inject_errno(vora_sim::kRequestMmap, 0, 0);
    });
    for (auto &w : workers) w.join();
    done = true;
    refuser.join();

    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
    check_bank_structure();
    // Free kernel blocks may still be held back after the new periods, so they are released before
    // the count.
    _vora_base_common_mem_free_unused_mem(nullptr);
    EXPECT_EQ(0u, bank_mappings());
    close();
    EXPECT_TRUE(model().mappings().empty());
}

TEST_F(ThreadedMem, SharedReferenceDroppedFromManyThreadsFreesOnce)
{
    for (int round = 0; round < 20; ++round) {
        vora_shared_mem_ref *ref = _vora_shared_mem_ref_alloc_mem(nullptr, 256, 64, kRightsAll);
        ASSERT_NE(nullptr, ref);
        constexpr int kHolders = 4;
        // All usages are taken before any thread starts. With the first owner this makes five
        // owners, so no early drop can reach zero.
        for (int i = 0; i < kHolders; ++i) _vora_shared_mem_ref_usage_addref(ref);
        std::vector<std::thread> holders;
        for (int i = 0; i < kHolders; ++i) holders.emplace_back([ref] { _vora_shared_mem_ref_usage_deref(ref); });
        // Races with the holders on purpose: whichever drop comes last frees the block. After this
        // line the main thread must not touch `ref`.
        _vora_shared_mem_ref_owner_deref(ref);
        for (auto &h : holders) h.join();
        // Meaningful only after the joins, since until then a holder may still keep the block
        // alive.
        EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
    }
}

} // namespace
