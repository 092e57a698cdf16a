// Shared set-up of the GPU memory tests: the device model behind the
// user-kernel layer, and helpers to open the memory system and look into its
// banks and the model's mappings.
#ifndef TESTS_BASE_MEM_FIXTURE_H
#define TESTS_BASE_MEM_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/arch/arch_011_udd/base_arch_mem.h"
#include "base/arch/arch_011_udd/base_arch_virtual_mem.h"
#include "base/common/mem/base_common_mem.h"
#include "sim/kernel/sim_kernel.h"
#include "tests/support/vora_test_support.h"

namespace mem_test {

constexpr u32 KiB = 1024;
constexpr u32 MiB = 1024 * 1024;
constexpr u32 kRightsAll = 0x3F;

using vora_test::model;
using vora_test::ModelTest;
using vora_test::StdoutCapture;

/* Model mappings of bank memory (not external). */
inline size_t bank_mappings()
{
    size_t n = 0;
    for (const auto &m : model().mappings()) n += m.external ? 0 : 1;
    return n;
}

/* mmap requests the model has seen since the log was last cleared. */
inline size_t mmap_requests()
{
    size_t n = 0;
    for (const auto &r : model().log()) n += (r.code == vora_sim::kRequestMmap) ? 1 : 0;
    return n;
}

inline vora_mem *desc(vora_mem_handle h) { return reinterpret_cast<vora_mem *>(h); }
inline arch_mem *arch(vora_mem_handle h) { return reinterpret_cast<arch_mem *>(h); }

/* Entries on one free list. */
inline u32 list_length(const vora_embedded_list_link *head)
{
    u32 n = 0;
    for (const vora_embedded_list_link *l = head->next; l != head; l = l->next) ++n;
    return n;
}

/* Every bank's counters equal what its lists hold, its kernel blocks are cut without gaps and
 * start with their heads, and no two free neighbours are left unmerged. */
inline void check_bank_structure()
{
    for (u32 b = 0; _vora_base_common_mem_debug_get_bank(b) != nullptr; ++b) {
        vora_mem_bank *bk = _vora_base_common_mem_debug_get_bank(b);
        u32 elements = 0;
        for (u32 i = 0; i <= (u32)bk->order_maximum - bk->order_minimum; ++i) {
            elements += list_length(&bk->free_list_exact[i]) + list_length(&bk->free_list_bigger[i]);
        }
        EXPECT_EQ(elements, bk->free_list_elements);
        EXPECT_EQ(_vora_base_common_mem_debug_free_size(bk), bk->free_list_size);

        u32 allocated = 0, allocated_size = 0;
        const vora_mem *prev = nullptr;
        for (const vora_embedded_list_link *l = bk->all_memory.next; l != &bk->all_memory; l = l->next) {
            const vora_mem *m = reinterpret_cast<const vora_mem *>(reinterpret_cast<const u8 *>(l) - offsetof(vora_mem, memlink));
            const arch_mem *a = reinterpret_cast<const arch_mem *>(m);
            if (m->is_allocated) {
                ++allocated;
                allocated_size += m->size;
            }
            if (prev != nullptr && !reinterpret_cast<const arch_mem *>(prev)->is_tail_of_block) {
                EXPECT_EQ(reinterpret_cast<const arch_mem *>(prev)->cookie, a->cookie);
                EXPECT_EQ(prev->vora_addr + prev->size, m->vora_addr) << "gap inside a kernel block";
                EXPECT_FALSE(!prev->is_allocated && !m->is_allocated) << "free neighbours left unmerged";
            } else {
                EXPECT_TRUE(a->is_head_of_block) << "kernel block does not start with its head";
            }
            prev = m;
        }
        EXPECT_EQ(allocated, bk->allocated_elements);
        EXPECT_EQ(allocated_size, bk->size_allocated);
    }
}

/* True when [address, address + size) lies inside one of the model's mappings. */
inline bool inside_kernel_mapping(vora_addr address, u32 size)
{
    for (const auto &m : model().mappings()) {
        if (address >= m.gpu_address && (u64)address + size <= (u64)m.gpu_address + m.size) return true;
    }
    return false;
}

/* The whole memory system open over the model, with the free-size check on. */
class MemTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        _vora_base_common_mem_debug_set_free_size_check(VORA_TRUE);
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_base_common_mem_open(nullptr));
        open_ = true;
        model().clear_log();
    }
    void TearDown() override
    {
        if (open_) _vora_base_common_mem_close(nullptr);
        ModelTest::TearDown();
    }
    void close()
    {
        _vora_base_common_mem_close(nullptr);
        open_ = false;
    }
    static vora_mem_bank *bank(u32 i) { return _vora_base_common_mem_debug_get_bank(i); }

    bool open_ = false;
};

} // namespace mem_test

/* Internal checks print on standard output; death tests read standard error. */
#define EXPECT_MEM_CHECK_FAILS(statement, message_regex)                 \
    do {                                                                 \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                  \
        EXPECT_DEATH(                                                    \
            {                                                            \
                fflush(stdout);                                          \
                dup2(2, 1);                                              \
                statement;                                               \
            },                                                           \
            "ASSERT EXIT: In file: [^\n]*\n" message_regex);             \
    } while (0)

#endif
