/*
 * Builds small control-flow graphs with hand-set block costs and checks the shortest path, longest
 * path and word count that the static cycle counter reports; then applies single relocations to an
 * output buffer and checks the bits that change. Both fixtures share the pool, target descriptor,
 * translation unit and buffer of GpTest. In the cycle tests graph() must run before run(), because
 * it sets the entry point and the two cost hooks. In the relocation tests words() must run before
 * apply(), so that there are words to patch.
 */
#include <cstring>

#include "backend/relocation.h"
#include "backend/static_cycle_count.h"
#include "gp_support.h"

using namespace essl;

namespace gp_test {
namespace {

// The test blocks carry their cycle count in top_cycle.
int block_cycles(basic_block *b) { return b->top_cycle; }
// The two costs differ so that a total shows which edge of a branch was counted.
int jump_cycles(jump_taken_enum taken) { return taken == JUMP_TAKEN ? 3 : 1; }

class CycleCountTest : public GpTest {
protected:
    symbol *graph(std::vector<int> cycles)
    {
        // The blocks hold no instruction words, so the totals can come only from top_cycle and the
        // jump hook.
        symbol *f = function("main", std::vector<int>(cycles.size(), 0));
        for (unsigned i = 0; i < cycles.size(); ++i) block(f, i)->top_cycle = cycles[i];
        tu.entry_point = f;
        desc->cycles_for_block = block_cycles;
        desc->cycles_for_jump = jump_cycles;
        return f;
    }
    static_cycle_counts run()
    {
        static_cycle_counts r{};
        EXPECT_TRUE(_essl_calc_static_cycle_counts(&pool, &tu, &r));
        return r;
    }
};

TEST_F(CycleCountTest, SingleExitBlock)
{
    graph({7});
    static_cycle_counts r = run();
    EXPECT_EQ(7, r.min_number_of_cycles);
    EXPECT_EQ(7, r.max_number_of_cycles);
    EXPECT_EQ(7, r.n_instruction_words);
    EXPECT_FALSE(r.max_cycles_unknown);
}

// 0 -cond-> (1 not taken, 2 taken); 1 jumps to 3 over 2; 2 falls through to 3.
TEST_F(CycleCountTest, BranchesAndFallThrough)
{
    symbol *f = graph({2, 5, 1, 4});
    basic_block *b0 = block(f, 0), *b1 = block(f, 1);
    // A source and two successors make block 0 a conditional branch: successors[1] is the taken
    // edge, successors[0] stays on the next block.
    b0->source = _essl_new_constant_expression(&pool, 1);
    b0->successors[1] = block(f, 2);
    b0->n_successors = 2;
    b1->successors[0] = block(f, 3);
    static_cycle_counts r = run();
    // Not taken: 2 + 1 + 5 + 3 + 4 = 15; taken: 2 + 3 + 1 + 4 = 10 (fall-through costs nothing).
    EXPECT_EQ(10, r.min_number_of_cycles);
    EXPECT_EQ(15, r.max_number_of_cycles);
    // Each block counts once whichever path runs, and jumps add nothing: 2 + 5 + 1 + 4 = 12.
    EXPECT_EQ(12, r.n_instruction_words);
}

TEST_F(CycleCountTest, LoopMakesTheMaximumUnknown)
{
    // 0 -> 1; 1 cond: not taken 2 (exit), taken back to 1.
    symbol *f = graph({1, 2, 3});
    basic_block *b1 = block(f, 1);
    b1->source = _essl_new_constant_expression(&pool, 1);
    b1->successors[1] = b1;
    b1->n_successors = 2;
    static_cycle_counts r = run();
    EXPECT_EQ(1 + 2 + 1 + 3, r.min_number_of_cycles);
    // The back edge has no known bound, so the maximum is -1 together with the flag, while the
    // minimum above still holds.
    EXPECT_EQ(-1, r.max_number_of_cycles);
    EXPECT_TRUE(r.max_cycles_unknown);
}

TEST_F(CycleCountTest, MissingHooksAndEmptyFunction)
{
    graph({1});
    desc->cycles_for_jump = nullptr;
    static_cycle_counts r = run();
    EXPECT_EQ(-1, r.min_number_of_cycles);
    EXPECT_EQ(-1, r.n_instruction_words);
    EXPECT_TRUE(r.max_cycles_unknown);
    // Restored first, or the empty function would give the missing-hook result of -1 instead of 0.
    desc->cycles_for_jump = jump_cycles;
    tu.entry_point->control_flow_graph->n_blocks = 0;
    r = run();
    EXPECT_EQ(0, r.max_number_of_cycles);
    EXPECT_FALSE(r.max_cycles_unknown);
}

class BitFieldRelocationTest : public GpTest {
protected:
    void words(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) ASSERT_TRUE(_essl_output_buffer_append_int32(&buf, 0));
    }
    // The value is added to what the field already holds, so a test clears the words between calls
    // unless it wants the old contents to take part.
    void apply(relocation_kind kind, unsigned bytes, long long d, long long load = 0, int extra = 0)
    {
        relocation r{};
        r.kind = kind;
        r.bytes_from_start_of_section = bytes;
        r.extra_byte_offset = extra;
        unsigned section_buffer[1] = {0};
        long long section_load[1] = {load};
        _essl_apply_relocation_list(&r, d, &buf, section_buffer, section_load);
    }
    u32 *raw() { return _essl_output_buffer_get_raw_pointer(&buf); }
};

TEST_F(BitFieldRelocationTest, FieldsAcrossWordsAndBytes)
{
    words(8);
    apply(REL_VARNOTH_ATTR_INDEX_LS1, 0, 0x1FF);
    EXPECT_EQ(0xFF800000u, raw()[3]);  // bits 119..127: word 3 bits 23..31
    EXPECT_EQ(0u, raw()[4]);
    std::memset(raw(), 0, 32);
    apply(REL_VARNOTH_ABS8, 1, 0x5A);  // one byte in: 8 bits further
    EXPECT_EQ(0x5A00u, raw()[0]);
    std::memset(raw(), 0, 32);
    raw()[4] = 0xFFFFFFFFu;
    raw()[5] = 0x00000001u;
    apply(REL_VARNOTH_ABS64, 16, 1);  // the carry reaches the high word
    EXPECT_EQ(0u, raw()[4]);
    EXPECT_EQ(2u, raw()[5]);
    raw()[0] = 0xFFu;
    // 0xFF + 1 = 0x100, of which the 8-bit field keeps 0.
    apply(REL_VARNOTH_ABS8, 0, 1);  // the overflow drops out of the field
    EXPECT_EQ(0u, raw()[0]);
}

TEST_F(BitFieldRelocationTest, BranchDistances)
{
    words(4);
    // 0x100 - (0xF0 + 0x10) = 0, so the field stays zero.
    apply(REL_VARNOTH_PC_BRANCH_SHORT_UNCONDITIONAL, 0, 0x100, 0xF0, 0x10);
    EXPECT_EQ(0u, raw()[0]);
    // 0x100 - (0x100 + 0x20) = -0x20, which is -2 in units of 16 bytes; in seven bits that is
    // 0x7E, stored from bit 9 up.
    apply(REL_VARNOTH_PC_BRANCH_SHORT_UNCONDITIONAL, 0, 0x100, 0x100, 0x20);  // back 2 units
    EXPECT_EQ(0x7Eu << 9, raw()[0]);
}

}  // namespace
}  // namespace gp_test
