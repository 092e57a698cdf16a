// Seeded random operation sequences over the memory manager, checked against a shadow copy of
// every live block: allocation of edge sizes (0, 1, page - 1, page, beyond the banks), frees,
// CPU map and unmap pairs, writes, block-to-block copies, tile-heap growth, reset and resize,
// wrapped external memory, and kernel refusals of mmap and external mappings injected at random. After every step the live blocks must not overlap and
// must keep their contents; at the end every kernel block must be back with the kernel.
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "mem_fixture.h"

namespace {

using namespace mem_test;

// Drives the memory manager with random operations and applies each one to a plain model as well,
// so that any disagreement shows up as a failed assertion. In the first half `run` draws the
// operations, and the maps of blocks, heaps and external memory, keyed by handle, hold what the
// manager should report. An entry has to leave its map together with the free of its handle. The
// second half does the same for linked block lists, with one vector standing for each list.
constexpr u32 kPage = 4096;

struct Block {
    // The rounded size the manager reports, not the requested one, so the shadow covers the
    // padding too.
    u32 size;
    std::vector<u8> shadow; /* the block's expected contents */
    u32 maps = 0;           /* CPU maps held on top of the allocation's own */
    // Stored as the address of offset 0, whatever offset was mapped first. It is kept when the map
    // count falls to zero, so later maps are compared with it as well.
    void *cpu = nullptr;    /* pointer the first map gave */
};

struct External {
    // Must not be resized once wrapped: the model and the manager both hold its data pointer.
    std::vector<u8> memory; /* the "physical" memory it wraps */
    u32 phys;
};

struct Heap {
    u32 block_size;
    u32 maximum;
    // Current size; it grows by `block_size` and may not pass `maximum`.
    u32 size;
    std::map<u32, u64> words; /* offset -> value written with write64 */
};

class MemSequence : public MemTest, public ::testing::WithParamInterface<u32> {
protected:
    // Every choice comes from this one generator, so a seed replays its sequence. Adding, dropping
    // or reordering a draw changes what all seeds do from that point on.
    std::mt19937 rng_;
    std::map<vora_mem_handle, Block> live_;
    std::map<vora_mem_handle, Heap> heaps_;
    std::map<vora_mem_handle, std::unique_ptr<External>> externals_;
    // Moves on with each wrap, refused ones included, so no two wraps share a physical range. A
    // wrap takes at most 1 MiB, which leaves room for 2048 of them below 2^32.
    u32 next_phys_ = 0x80000000u;
    u32 refused_ = 0; /* allocations the injected refusals turned down */

    // Both bounds are inclusive, so index draws pass size - 1. `lo` must not exceed `hi`.
    u32 pick(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng_); }

    // The container must not be empty: size - 1 would wrap to 0xFFFFFFFF and the iterator would
    // run past the end. Callers test for that first.
    template <class M> typename M::iterator any(M &m)
    {
        auto it = m.begin();
        std::advance(it, pick(0, (u32)m.size() - 1));
        return it;
    }

    u32 edge_size()
    {
        static const u32 sizes[] = {1, 63, 64, 65, kPage - 1, kPage, kPage + 1, 256 * KiB - 1, 256 * KiB, 256 * KiB + 64};
        // Four draws in ten take a listed edge, four a small size up to 2048 and two a size up to
        // 300 KiB.
        const u32 k = pick(0, 9);
        if (k < 4) return sizes[pick(0, 9)];
        if (k < 8) return pick(1, 2048);
        return pick(2048, 300 * KiB);
    }

    /* Runs `op`, with one mmap refusal armed when `refuse` is set; true when a request was refused. */
    template <class F> bool with_refusal(bool refuse, F op)
    {
        if (!refuse) {
            op();
            return false;
        }
        // Clearing the log first means that the scan below sees only requests made by `op`.
        model().clear_log();
        model().inject_errno(vora_sim::kRequestMmap, ENOMEM, 1);
        op();
        // `op` may not have needed a kernel block. A refusal left armed would then hit some later
        // step that does not expect one.
        model().inject_errno(vora_sim::kRequestMmap, 0, 0);
        // An armed refusal proves nothing by itself; only a logged mmap with an error shows that
        // it was spent.
        for (const auto &r : model().log()) {
            if (r.code == vora_sim::kRequestMmap && r.error != 0) return true;
        }
        return false;
    }

    void allocate(bool refuse)
    {
        const u32 size = edge_size();
        // One draw in thirty asks for 128 KiB to 2 MiB, the rest for 1 to 2048 bytes.
        const u32 alignment = pick(0, 29) == 0 ? 1u << pick(17, 21) : 1u << pick(0, 11);
        const u32 rights = pick(0, 3) == 0 ? (kRightsAll | VORA_GP_L2_ALLOC) : kRightsAll;
        vora_mem_handle h = nullptr;
        const bool refused = with_refusal(refuse, [&] { h = _vora_mem_alloc(nullptr, size, alignment, rights); });
        // A refusal excuses a null handle but does not demand one. If the manager still found
        // memory, the block is checked like any other; a null handle without a refusal fails the
        // test.
        if (refused && h == nullptr) {
            ++refused_;
            return;
        }
        ASSERT_NE(nullptr, h) << "size " << size << " alignment " << alignment << " rights " << rights << " refuse " << refuse
                              << " refused " << refused << " live " << live_.size() << " heaps " << heaps_.size();
        const u32 real = _vora_mem_size_get(h);
        // Sizes round up to whole units of 64: 63 gives 64, and 65 gives 128.
        ASSERT_EQ((size + 63) / 64 * 64, real);
        // 64 is also the least alignment, so a request for 1 must still land on a multiple of 64.
        ASSERT_EQ(0u, _vora_mem_vora_addr_get(h, 0) % (alignment < 64 ? 64 : alignment));
        Block b;
        b.size = real;
        b.shadow.resize(real);
        // The whole block is filled at once, so later comparisons never depend on what fresh
        // memory holds.
        for (auto &byte : b.shadow) byte = (u8)pick(0, 255);
        _vora_mem_write(h, 0, b.shadow.data(), real);
        live_.emplace(h, std::move(b));
    }

    void free_block()
    {
        if (live_.empty()) return;
        auto it = any(live_);
        // Gives back the extra maps before the free, leaving only the allocation's own.
        for (; it->second.maps > 0; --it->second.maps) _vora_mem_ptr_unmap_area(it->first);
        // Last chance to notice that another block's operation wrote into this one.
        check_contents(it->first, it->second);
        _vora_mem_free(it->first);
        // Erased after the free, because the handle is read from this entry.
        live_.erase(it);
    }

    void check_contents(vora_mem_handle h, const Block &b)
    {
        // Reads the whole block back through the manager, not through a mapped pointer. A mismatch
        // returns from this function only; the loop in `run` then stops on the recorded failure.
        std::vector<u8> now(b.size);
        _vora_mem_read(now.data(), h, 0, b.size);
        ASSERT_EQ(0, memcmp(now.data(), b.shadow.data(), b.size)) << "contents of block at 0x" << std::hex
                                                                   << _vora_mem_vora_addr_get(h, 0);
    }

    void write_some()
    {
        if (live_.empty()) return;
        auto it = any(live_);
        Block &b = it->second;
        // The offset may equal the size, which leaves n = 0 and tries an empty write at the very
        // end of the block.
        const u32 offset = pick(0, b.size);
        const u32 n = pick(0, b.size - offset);
        // The shadow changes first and is then the source of the write, so both sides get the same
        // bytes.
        for (u32 i = 0; i < n; ++i) b.shadow[offset + i] = (u8)pick(0, 255);
        _vora_mem_write(it->first, offset, b.shadow.data() + offset, n);
    }

    void copy_some()
    {
        if (live_.size() < 2) return;
        auto from = any(live_);
        auto to = any(live_);
        if (from == to) return; /* copies within one block are not overlap-safe */
        // The length is drawn first, limited by the smaller block, and the offsets then fit around
        // it. With sizes 128 and 64 and n = 40, the source offset is at most 88 and the target
        // offset at most 24.
        const u32 n = pick(0, std::min(from->second.size, to->second.size));
        const u32 from_offset = pick(0, from->second.size - n);
        const u32 to_offset = pick(0, to->second.size - n);
        _vora_mem_copy(to->first, to_offset, from->first, from_offset, n);
        memcpy(to->second.shadow.data() + to_offset, from->second.shadow.data() + from_offset, n);
    }

    void map_or_unmap()
    {
        if (live_.empty()) return;
        auto it = any(live_);
        Block &b = it->second;
        // With maps held, half of the visits drop one; the others stack a further map on top.
        if (b.maps > 0 && pick(0, 1) == 0) {
            _vora_mem_ptr_unmap_area(it->first);
            --b.maps;
            return;
        }
        const u32 offset = pick(0, b.size - 1);
        u8 *p = static_cast<u8 *>(_vora_mem_ptr_map_area(it->first, offset, 1, 64, VORA_MEM_PTR_WRITABLE));
        ASSERT_NE(nullptr, p);
        // Steps back from the mapped byte to the block's start, so maps at different offsets can
        // be compared.
        if (b.cpu == nullptr) b.cpu = p - offset;
        ASSERT_EQ(static_cast<u8 *>(b.cpu) + offset, p) << "CPU pointer moved while the block was mapped";
        *p = b.shadow[offset] = (u8)pick(0, 255);
        ++b.maps;
    }

    void heap_step(bool refuse)
    {
        // Draw 0 creates a heap, 1 to 4 grow one, 5 and 6 write a word, 7 resets, 8 resizes and 9
        // frees. While there is no heap, each draw creates one.
        const u32 op = pick(0, 9);
        if (heaps_.empty() || op == 0) {
            const u32 block = 64 * KiB * pick(1, 2);
            const u32 first = 64 * KiB * pick(1, 3);
            // Leaves room for zero to five growths. With first = 128 KiB, block = 64 KiB and a
            // draw of 3, the maximum is 320 KiB.
            const u32 maximum = first + block * pick(0, 5);
            vora_mem_handle h = _vora_mem_heap_alloc(nullptr, first, maximum, block);
            ASSERT_NE(nullptr, h);
            heaps_[h] = Heap{block, maximum, first, {}};
            return;
        }
        auto it = any(heaps_);
        Heap &heap = it->second;
        // Runs before each operation on an existing heap, so it also shows that an earlier failed
        // growth left the size alone.
        ASSERT_EQ(heap.size, _vora_mem_size_get(it->first));
        if (op < 5) {
            u32 start = 0, end = 0;
            vora_err_code err = VORA_ERR_NO_ERROR;
            const bool refused = with_refusal(refuse, [&] { err = _vora_base_common_mem_heap_out_of_memory(it->first, &start, &end); });
            // Tested before the result, since growth past the maximum must fail whether or not a
            // refusal was armed. With 128 KiB blocks, a heap of 256 KiB and a maximum of 320 KiB
            // cannot grow.
            if (heap.size + heap.block_size > heap.maximum) {
                ASSERT_EQ(VORA_ERR_OUT_OF_MEMORY, err) << "growth beyond the maximum";
            } else if (err == VORA_ERR_NO_ERROR) {
                ASSERT_EQ(heap.block_size, end - start);
                // `heap.size` still holds the old size here, and that offset is where the new
                // block must begin. The end address is compared only after the size has been
                // raised.
                ASSERT_EQ(start, _vora_base_common_mem_addr_get_full(it->first, heap.size));
                heap.size += heap.block_size;
                ASSERT_EQ(end, _vora_base_common_mem_heap_get_end_address(it->first));
            } else {
                ASSERT_TRUE(refused) << "growth failed without a refusal";
                ASSERT_EQ(VORA_ERR_OUT_OF_MEMORY, err);
            }
        } else if (op < 7) {
            // Picks an 8-byte slot inside the current size: in a 64 KiB heap the last one is at
            // 65528.
            const u32 offset = pick(0, heap.size / 8 - 1) * 8;
            const u64 value = ((u64)pick(0, 0xFFFFFFFFu) << 32) | pick(0, 0xFFFFFFFFu);
            _vora_base_common_heap_write64(it->first, offset, value);
            heap.words[offset] = value;
            // All remembered words are read again, not just the new one, to catch a write that
            // landed in the wrong heap block.
            for (const auto &w : heap.words) ASSERT_EQ(w.second, _vora_base_common_heap_read64(it->first, w.first));
        } else if (op == 7) {
            // `heap.size` also counts grown blocks, so the length of the first block is taken from
            // its addresses.
            const u32 first = _vora_base_common_mem_heap_get_end_address_of_first_block(it->first) -
                              _vora_base_common_mem_heap_get_start_address(it->first);
            _vora_mem_heap_reset(it->first);
            heap.size = first;
            // Words in the dropped blocks are forgotten, while those in the first block must
            // survive the reset. If that block is 64 KiB, the word at 65528 stays and the one at
            // 65536 goes.
            for (auto w = heap.words.begin(); w != heap.words.end();) w = (w->first >= first) ? heap.words.erase(w) : std::next(w);
        } else if (op == 8) {
            const u32 size = 64 * KiB * pick(1, heap.maximum / (64 * KiB));
            vora_err_code err = VORA_ERR_NO_ERROR;
            const bool refused = with_refusal(refuse, [&] { err = _vora_mem_heap_resize(nullptr, it->first, size); });
            // Cleared on success and failure alike: contents are not expected to outlive a resize.
            heap.words.clear();
            if (err == VORA_ERR_NO_ERROR) {
                heap.size = size;
            } else {
                ASSERT_TRUE(refused);
                ASSERT_EQ(VORA_ERR_OUT_OF_MEMORY, err);
                /* A heap left without blocks may only be resized again or freed. */
                if (pick(0, 1) == 0) {
                    _vora_mem_free(it->first);
                    heaps_.erase(it);
                } else {
                    // Called outside `with_refusal`, which has disarmed the injection by now, so
                    // this second attempt has to succeed.
                    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_mem_heap_resize(nullptr, it->first, size));
                    heap.size = size;
                }
            }
        } else {
            _vora_mem_free(it->first);
            heaps_.erase(it);
        }
    }

    /* Wraps or releases external memory; the kernel refuses some wraps. */
    void external_step(bool refuse)
    {
        if (!externals_.empty() && pick(0, 1) == 0) {
            auto it = any(externals_);
            const External &e = *it->second;
            const u32 offset = pick(0, (u32)e.memory.size() - 1);
            u8 *p = static_cast<u8 *>(_vora_mem_ptr_map_area(it->first, offset, 1, 1, VORA_MEM_PTR_WRITABLE));
            // The mapped pointer must lead into the very buffer that was handed over, not to a
            // second mapping of it.
            ASSERT_EQ(e.memory.data() + offset, p) << "external memory is reached through its own mapping";
            _vora_mem_ptr_unmap_area(it->first);
            // The handle goes before the entry, because erasing the entry destroys the buffer that
            // the handle refers to.
            _vora_mem_free(it->first);
            externals_.erase(it);
            return;
        }
        auto e = std::make_unique<External>();
        e->memory.resize(64 * KiB * pick(1, 16));
        e->phys = next_phys_;
        next_phys_ += (u32)e->memory.size();
        // The range is made known to the model before the wrap that names it.
        model().add_physical_memory(e->phys, e->memory.data(), e->memory.size());
        if (refuse) model().inject_errno(VORA_IOC_MEM_MAP_EXT, EINVAL);
        vora_mem_handle h =
            _vora_mem_add_phys_mem(nullptr, e->phys, (u32)e->memory.size(), e->memory.data(), VORA_PP_WRITE | VORA_CPU_WRITE);
        if (refuse) {
            // Unlike a refused mmap, which may leave other memory to use, a refused wrap must
            // always come back as null.
            ASSERT_EQ(nullptr, h);
            return;
        }
        ASSERT_NE(nullptr, h);
        ASSERT_EQ((u32)e->memory.size(), _vora_mem_size_get(h));
        externals_[h] = std::move(e);
    }

    /* Live blocks do not overlap in GPU address space and lie inside kernel mappings. */
    void check_layout()
    {
        // Sorted by GPU address, so comparing each block with the end of the one before it is
        // enough to find an overlap.
        std::map<vora_addr, u32> spans;
        for (const auto &kv : live_) spans[_vora_mem_vora_addr_get(kv.first, 0)] = kv.second.size;
        for (const auto &kv : externals_) spans[_vora_mem_vora_addr_get(kv.first, 0)] = _vora_mem_size_get(kv.first);
        vora_addr end = 0;
        for (const auto &s : spans) {
            ASSERT_LE(end, s.first) << "live blocks overlap at 0x" << std::hex << s.first;
            ASSERT_TRUE(inside_kernel_mapping(s.first, s.second));
            end = s.first + s.second;
        }
        check_bank_structure();
    }

    void run(u32 steps)
    {
        for (u32 step = 0; step < steps && !HasFatalFailure(); ++step) {
            // Shares in percent: 30 allocate, 20 free, 10 write, 8 copy, 10 map or unmap, 13 heap,
            // 2 external, 3 new period, 1 release of unused memory and 3 impossible sizes.
            const u32 op = pick(0, 99);
            const bool refuse = pick(0, 9) == 0;
            if (op < 30) allocate(refuse);
            else if (op < 50) free_block();
            else if (op < 60) write_some();
            else if (op < 68) copy_some();
            else if (op < 78) map_or_unmap();
            else if (op < 91) heap_step(refuse);
            else if (op < 93) external_step(refuse);
            else if (op < 96) _vora_mem_new_period();
            else if (op < 97) _vora_base_common_mem_free_unused_mem(nullptr);
            else {
                /* Beyond every bank, or within 63 of 2^32: refused without touching a bank. */
                static const u32 huge[] = {0u, 0x80000000u, 0xFFFFFFC1u, 0xFFFFFFFFu};
                // In 32 bits the rounding itself would overflow: 0xFFFFFFC1 + 63 is 2^32, which
                // wraps to 0 and would look like a tiny request.
                ASSERT_EQ(nullptr, _vora_mem_alloc(nullptr, huge[pick(0, 3)], 64, kRightsAll));
            }
            // The check walks all blocks, so it runs on every 25th step only, and once more after
            // the loop.
            if (step % 25 == 0) check_layout();
        }
        check_layout();
        // Compares all surviving blocks before the first of them is freed, so the frees cannot
        // hide earlier damage.
        for (auto &kv : live_) {
            for (; kv.second.maps > 0; --kv.second.maps) _vora_mem_ptr_unmap_area(kv.first);
            check_contents(kv.first, kv.second);
        }
        while (!live_.empty()) free_block();
        for (auto &kv : heaps_) _vora_mem_free(kv.first);
        heaps_.clear();
        for (auto &kv : externals_) _vora_mem_free(kv.first);
        // The buffers are destroyed only once all handles wrapping them are gone.
        externals_.clear();
        check_bank_structure();
        EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
        // Free kernel blocks may have been held back for reuse, so they are released explicitly
        // before the count must be zero.
        _vora_base_common_mem_free_unused_mem(nullptr);
        EXPECT_EQ(0u, bank_mappings()) << "kernel blocks kept after everything was freed";
    }
};

TEST_P(MemSequence, LiveBlocksKeepTheirContentsAndEverythingGoesBack)
{
    rng_.seed(GetParam());
    run(800);
}

/* A sweep over many seeds for local runs: VORA_SEQ_SEEDS="first count". */
using MemSequenceSweep = MemSequence;

// GoogleTest skips tests with the DISABLED_ prefix unless told to run them. The seeds come from
// the loop, so GetParam is not used here.
TEST_F(MemSequenceSweep, DISABLED_ManySeeds)
{
    u32 first = 1, count = 100;
    vora_test::sweep_seeds(&first, &count);
    u32 refused = 0;
    // HasFailure also stops the sweep on a failed EXPECT, which HasFatalFailure would pass over.
    for (u32 seed = first; seed < first + count && !HasFailure(); ++seed) {
        SCOPED_TRACE(seed);
        rng_.seed(seed);
        refused_ = 0;
        run(1500);
        refused += refused_;
        // Gives each seed a fresh fixture. The framework has already called SetUp once and calls
        // TearDown once more at the end, so this order keeps the pairs balanced.
        TearDown();
        SetUp();
    }
    printf("allocations refused by injected mmap failures: %u\n", refused);
}

/* Seeds that mixed refusals into heap resizes and growth, and the ordinary churn. */
INSTANTIATE_TEST_SUITE_P(Seeds, MemSequence, ::testing::Values(1u, 17u, 4242u));

} // namespace

namespace {

using namespace mem_test;

/* Caller's block lists (the memory lists of jobs and sync handles) under random appends, inserts,
 * removals, frees of single blocks and of list tails, checked against plain vectors. */
class MemListSequence : public MemTest, public ::testing::WithParamInterface<u32> {
protected:
    std::mt19937 rng_;
    // Vector order is list order. Emptied vectors stay in place and can be filled again later.
    std::vector<std::vector<vora_mem_handle>> lists_;

    u32 pick(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng_); }

    vora_mem_handle block()
    {
        vora_mem_handle h = _vora_mem_alloc(nullptr, pick(1, 512), 64, kRightsAll);
        EXPECT_NE(nullptr, h);
        return h;
    }

    void check(const std::vector<vora_mem_handle> &l)
    {
        // An empty list has no member through which the manager could be asked.
        if (l.empty()) return;
        u32 size = 0;
        for (size_t i = 0; i < l.size(); ++i) {
            size += _vora_mem_size_get(l[i]);
            // Both directions are compared at each position, and the two ends must point to
            // nothing.
            ASSERT_EQ(i + 1 < l.size() ? l[i + 1] : nullptr, _vora_base_common_mem_list_get_next(l[i])) << i;
            ASSERT_EQ(i > 0 ? l[i - 1] : nullptr, _vora_base_common_mem_list_get_previous(l[i])) << i;
        }
        ASSERT_EQ(size, _vora_base_common_mem_list_size_get(l[0]));
    }

    void step()
    {
        if (lists_.empty() || pick(0, 9) == 0) lists_.emplace_back();
        const size_t li = pick(0, (u32)lists_.size() - 1);
        // This reference is valid only until `lists_` grows, so no branch below may add a list.
        std::vector<vora_mem_handle> &l = lists_[li];
        const u32 op = pick(0, 99);
        const size_t at = l.empty() ? 0 : pick(0, (u32)l.size() - 1);
        vora_mem_handle detached = nullptr; /* a removed block starts a list of its own */
        // An empty list always takes this branch, so the others can rely on `at` naming a real
        // member.
        if (op < 35 || l.empty()) {
            vora_mem_handle h = block();
            vora_mem_handle current = l.empty() ? nullptr : l[at];
            vora_mem_handle result = _vora_base_common_mem_list_insert_after(current, h);
            ASSERT_EQ(current ? current : h, result);
            l.push_back(h); /* appended at the end, whatever member was named */
        } else if (op < 50) {
            vora_mem_handle h = block();
            ASSERT_EQ(h, _vora_base_common_mem_list_insert_before(l[at], h));
            l.insert(l.begin() + (long)at, h);
        } else if (op < 65) {
            // Removal returns the next block, or the previous one at the tail. In a, b, c removing
            // b gives c, removing c gives b, and removing a lone block gives null.
            vora_mem_handle expected = at + 1 < l.size() ? l[at + 1] : (at > 0 ? l[at - 1] : nullptr);
            vora_mem_handle h = l[at];
            ASSERT_EQ(expected, _vora_base_common_mem_list_remove_item(h));
            l.erase(l.begin() + (long)at);
            ASSERT_EQ(nullptr, _vora_base_common_mem_list_get_next(h));
            ASSERT_EQ(nullptr, _vora_base_common_mem_list_get_previous(h));
            detached = h;
        } else if (op < 80) {
            _vora_mem_free(l[at]); /* leaves its list first */
            l.erase(l.begin() + (long)at);
        } else if (op < 88) {
            _vora_mem_list_free(l[at]); /* the block and every block after it */
            // With a, b, c, d and at = 1, only a is left; at = 0 empties the vector.
            l.resize(at);
        } else {
            for (auto &other : lists_) ASSERT_NO_FATAL_FAILURE(check(other));
        }
        // An ASSERT inside `check` returns from `check` alone; the wrapper makes the failure end
        // this step too.
        ASSERT_NO_FATAL_FAILURE(check(l));
        // Left until last because push_back may move the vectors and invalidate `l`.
        if (detached != nullptr) lists_.push_back({detached});
    }
};

TEST_P(MemListSequence, ListsAgreeWithVectors)
{
    rng_.seed(GetParam());
    for (int i = 0; i < 1500 && !HasFatalFailure(); ++i) step();
    for (auto &l : lists_) {
        ASSERT_NO_FATAL_FAILURE(check(l));
        // Freeing from the head takes the whole list. Blocks detached earlier have lists of their
        // own here, so a total of zero covers them too.
        if (!l.empty()) _vora_mem_list_free(l[0]);
    }
    EXPECT_EQ(0u, _vora_base_common_mem_get_total_allocated_size());
    check_bank_structure();
}

INSTANTIATE_TEST_SUITE_P(Seeds, MemListSequence, ::testing::Values(1u, 2u, 3u));

} // namespace
