// Room in scheduled PP code: empty words inserted before and after a word,
// crowded words split into three, and the moves of phi elimination.
#include <limits>

#include "backend/liveness.h"
#include "pp_support.h"
#include "vorak3/vorak3_regalloc.h"

using namespace essl;

namespace pp_test {
namespace {

// Exercises the code that makes room in an already scheduled function, using small graphs built by
// make() and inspected through helpers that read the graph afresh on each call. Cycles count down
// towards the end of the function, so inserting a word raises the cycle of what precedes it and
// leaves what follows alone. Two numberings must move along with the cycles: an instruction's
// subcycle, which is 4 * cycle + stage, and a live position, which advances by 10 per cycle. Call
// make() first in a test, because the other helpers use the g and liv it sets.
class PpWordSplitTest : public PpTest {
protected:
    // A function of the given blocks of fresh words; cycles, block bounds and
    // a liveness context over its graph.
    symbol *make(std::vector<unsigned> words_per_block)
    {
        std::vector<std::vector<vk3_instruction_word *>> blocks;
        for (unsigned n : words_per_block) {
            blocks.emplace_back();
            for (unsigned i = 0; i < n; ++i) blocks.back().push_back(word());
        }
        symbol *f = function(blocks);
        g = f->control_flow_graph;
        for (unsigned i = 0; i < g->n_blocks; ++i) {
            basic_block *b = g->output_sequence[i];
            b->output_visit_number = static_cast<int>(i);
            b->top_cycle = first(i)->cycle;
            b->bottom_cycle = last(i)->cycle;
            // Successor links run on into the next block, so the walk has to stop at this block's
            // last word instead of waiting for null.
            for (vk3_instruction_word *w = first(i);; w = w->successor) {
                w->original_cycle = w->cycle;
                if (w == last(i)) break;
            }
        }
        liv = _essl_liveness_create_context(&pool, g, desc, nullptr, nullptr, nullptr, &err);
        return f;
    }
    // The graph is read on each call, so after an insertion this returns the new first word; keep
    // the old pointer beforehand if a test still needs it.
    vk3_instruction_word *first(unsigned b)
    {
        return static_cast<vk3_instruction_word *>(g->output_sequence[b]->earliest_instruction_word);
    }
    vk3_instruction_word *last(unsigned b)
    {
        return static_cast<vk3_instruction_word *>(g->output_sequence[b]->latest_instruction_word);
    }
    basic_block *block(unsigned b) { return g->output_sequence[b]; }
    // Follows the successor links from block 0 across block borders, so one list shows the
    // numbering of the whole function and any break in the chain.
    std::vector<int> cycles()
    {
        std::vector<int> out;
        for (vk3_instruction_word *w = first(0); w != nullptr; w = w->successor) out.push_back(w->cycle);
        return out;
    }
    // Also records the unit in used_slots, so that the occupancy mask agrees with the instruction
    // placed in the word.
    vk3_instruction *put_at(vk3_instruction_word *w, vk3_schedule_classes unit, vk3_opcode op)
    {
        vk3_instruction *i = put(w, unit, op);
        w->used_slots |= unit;
        return i;
    }
    node *value(unsigned size)
    {
        node *n = _essl_new_dont_care_expression(&pool, fvec(size));
        _essl_create_extra_info(&pool, n);
        return n;
    }
    // Fields not set here stay zero. The context copies g and liv, so it has to be built after
    // make() and goes stale when make() runs again.
    regalloc_context regalloc()
    {
        regalloc_context r{};
        r.pool = &pool;
        r.cfg = g;
        r.desc = desc;
        r.liv_ctx = liv;
        return r;
    }

    // Both stay null until make() runs, and each further call replaces them.
    control_flow_graph *g = nullptr;
    liveness_context *liv = nullptr;
};

TEST_F(PpWordSplitTest, InsertionKeepsCyclesSubcyclesAndLivePositions)
{
    make({2, 1});
    // Words: block 0 cycles 3, 2; block 1 cycle 1.
    vk3_instruction *mul = put_at(first(0), VK3_SC_MUL4, VK3_MUL);
    vk3_instruction *lut = put_at(last(0), VK3_SC_LUT, VK3_RCP);
    // Position 21 lies in cycle 2, as 10 * 2 + 1. The delimiter pointer is kept because the
    // insertion is expected to update the position in place.
    live_delimiter *d = _essl_liveness_new_delimiter(&pool, nullptr, LIVE_USE, 21);
    ASSERT_TRUE(_essl_liveness_insert_range(liv, _essl_liveness_new_live_range(&pool, value(4), d)));

    vk3_instruction_word *old_first = first(0);
    // The new word goes on top with cycle 4. Nothing below it moves, so mul stays at 4 * 3 + 2 =
    // 14 and lut at 4 * 2 + 0 = 8.
    vk3_instruction_word *w = _essl_vorak3_insert_word_before(liv, old_first, block(0));
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(w, first(0));
    EXPECT_EQ((std::vector<int>{4, 3, 2, 1}), cycles());
    EXPECT_EQ(4 * 3 + 2, mul->subcycle);
    EXPECT_EQ(4 * 2 + 0, lut->subcycle);

    // After the word of cycle 2: it and everything above move up one cycle.
    vk3_instruction_word *after = _essl_vorak3_insert_word_after(liv, last(0), block(0));
    // The new word takes over cycle 2 and the three words above it become 3, 4 and 5. Each
    // instruction there gains 4 subcycles, giving 18 for mul and 12 for lut, and the delimiter
    // gains 10, from 21 to 31.
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(after, last(0));
    EXPECT_EQ((std::vector<int>{5, 4, 3, 2, 1}), cycles());
    EXPECT_EQ(4 * 4 + 2, mul->subcycle);
    EXPECT_EQ(4 * 3 + 0, lut->subcycle);
    EXPECT_EQ(31, d->position);
    EXPECT_EQ(5, block(0)->top_cycle);
    EXPECT_EQ(2, block(0)->bottom_cycle);
    // Block 1 comes after the insertion point, so its cycle is unchanged.
    EXPECT_EQ(1, block(1)->top_cycle);
}

TEST_F(PpWordSplitTest, InsertAfterTheLastWordMovesTheBranchWithItsConstants)
{
    make({1});
    vk3_instruction_word *w = first(0);
    // The block's source and the jump's first argument are the same node, as for a conditional
    // jump.
    block(0)->source = value(1);
    vk3_instruction *jmp = put_at(w, VK3_SC_BRANCH, VK3_JMP);
    jmp->args[0].arg = block(0)->source;
    set_sca(&jmp->args[1], VK3_REG_CONSTANT1, 2);
    // Three entries are declared so that component 2, which the jump reads, counts as present. The
    // other two are not used by the jump and should stay behind.
    w->n_embedded_entries[1] = 3;
    w->embedded_constants[1][2] = 7.5f;
    const int subcycle = jmp->subcycle;

    // A branch has to remain in the block's last word, so the insertion moves it into the new
    // word, and the constant it reads has to follow because embedded constants belong to a word.
    vk3_instruction_word *n = _essl_vorak3_insert_word_after(liv, w, block(0));
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(n, last(0));
    EXPECT_EQ(nullptr, w->branch);
    EXPECT_EQ(jmp, n->branch);
    EXPECT_EQ(0u, w->used_slots & VK3_SC_BRANCH);
    EXPECT_EQ(VK3_SC_BRANCH, n->used_slots);
    EXPECT_EQ(subcycle, jmp->subcycle);  // lifted with its word, then back by one cycle
    // The single constant is packed into the first free place of the new word, so the operand
    // changes from CONSTANT1 component 2 to CONSTANT0 component 0. Without that rewrite it would
    // read an entry the new word does not have.
    EXPECT_EQ(VK3_REG_CONSTANT0, jmp->args[1].reg_index);
    EXPECT_EQ(0, jmp->args[1].swizzle.indices[0]);
    EXPECT_EQ(1u, n->n_embedded_entries[0]);
    EXPECT_EQ(7.5f, n->embedded_constants[0][0]);
    EXPECT_FALSE(n->is_embedded_constant_shareable[0][0]);
}

TEST_F(PpWordSplitTest, SplittingGivesInWordValuesRegisters)
{
    make({1});
    regalloc_context r = regalloc();
    // A word holding only a branch: two empty words come before it.
    put_at(first(0), VK3_SC_BRANCH, VK3_GLOB_END);
    vk3_instruction_word *w = first(0);
    // The original word object ends up last of the three and keeps the branch, while the empty
    // words take cycles 3 and 2 ahead of it.
    ASSERT_TRUE(_essl_vorak3_split_word(&r, w, block(0)));
    EXPECT_EQ((std::vector<int>{3, 2, 1}), cycles());
    EXPECT_EQ(0u, first(0)->used_slots);
    EXPECT_EQ(0u, first(0)->successor->used_slots);
    EXPECT_EQ(VK3_SC_BRANCH, w->used_slots);
}

TEST_F(PpWordSplitTest, SplittingMovesPseudoRegisterReadsIntoRegisters)
{
    make({1});
    regalloc_context r = regalloc();
    vk3_instruction_word *w = first(0);
    // The crowded word passes values between its units without real registers: the texture result
    // goes to add4, the load result to lut, and VK3_REG_NONE links each multiplier to its adder.
    // Such a link works only inside one word, so each one cut by the split needs a replacement.
    put_at(w, VK3_SC_TEX, VK3_TEX)->out_reg = VK3_REG_TEXTURE_RESULT;
    put_at(w, VK3_SC_LOAD, VK3_LD_UNIFORM);
    vk3_instruction *m4 = put_at(w, VK3_SC_MUL4, VK3_MUL);
    m4->out_reg = VK3_REG_NONE;
    vk3_instruction *a4 = put_at(w, VK3_SC_ADD4, VK3_ADD);
    set_vec(&a4->args[0], VK3_REG_NONE);
    set_vec(&a4->args[1], VK3_REG_TEXTURE_RESULT);
    vk3_instruction *m1 = put_at(w, VK3_SC_MUL1, VK3_MUL);
    m1->out_reg = VK3_REG_NONE;
    vk3_instruction *a1 = put_at(w, VK3_SC_ADD1, VK3_ADD);
    set_sca(&a1->args[0], VK3_REG_NONE, 0);
    vk3_instruction *lut = put_at(w, VK3_SC_LUT, VK3_RCP);
    set_sca(&lut->args[0], VK3_REG_LOAD_RESULT, 1);
    w->used_slots |= VK3_SC_DERIVATIVE;

    ASSERT_TRUE(_essl_vorak3_split_word(&r, w, block(0)));
    // From first to last the words are w2, w1 and the original w, at cycles 3, 2 and 1.
    vk3_instruction_word *w2 = first(0), *w1 = w2->successor;
    ASSERT_EQ(w, w1->successor);
    EXPECT_EQ(VK3_SC_MUL1 | VK3_SC_ADD4 | VK3_SC_ADD1, w1->used_slots);
    EXPECT_EQ(static_cast<vk3_schedule_classes>(VK3_SC_LUT), w->used_slots);
    EXPECT_EQ(4 * 3 + 2, m4->subcycle);
    // Now a4 runs in cycle 2 at subcycle 9 and m4 in cycle 3 at 14, so the direct link between
    // them is broken.
    EXPECT_EQ(4 * 2 + 1, a4->subcycle);

    // The texture result is moved into a variable in the first word.
    ASSERT_NE(nullptr, w2->add4);
    EXPECT_EQ(VK3_MOV, w2->add4->opcode);
    EXPECT_EQ(VK3_REG_TEXTURE_RESULT, w2->add4->args[0].reg_index);
    EXPECT_EQ(4 * 3 + 1, w2->add4->subcycle);
    // The reader now refers to the move's node, and a reg_index of -1 takes the place of the
    // pseudo register.
    EXPECT_EQ(w2->add4->instr_node, a4->args[1].arg);
    EXPECT_EQ(-1, a4->args[1].reg_index);
    // The load result: 1.0 from comparing a constant with itself, times the load.
    ASSERT_NE(nullptr, w2->add1);
    ASSERT_NE(nullptr, w2->lut);
    EXPECT_EQ(VK3_CMP, w2->add1->opcode);
    EXPECT_EQ(VK3_CMP_EQ, w2->add1->compare_function);
    // The compared constant is one the word carries (a block without entries is
    // not encoded): here 1.0 placed for it.
    EXPECT_EQ(VK3_REG_CONSTANT0, w2->add1->args[0].reg_index);
    EXPECT_EQ(VK3_REG_CONSTANT0, w2->add1->args[1].reg_index);
    ASSERT_EQ(1u, w2->n_embedded_entries[0]);
    // The operand's own swizzle is used to find the constant, so the check does not depend on
    // which component holds it.
    EXPECT_EQ(1.0f, w2->embedded_constants[0][w2->add1->args[0].swizzle.indices[0]]);
    EXPECT_EQ(VK3_MUL, w2->lut->opcode);
    EXPECT_EQ(w2->add1->instr_node, w2->lut->args[0].arg);
    EXPECT_EQ(VK3_REG_LOAD_RESULT, w2->lut->args[1].reg_index);
    EXPECT_EQ(w2->lut->instr_node, lut->args[0].arg);
    EXPECT_EQ(0x4c0u, w2->used_slots & 0x4c0u);
    // The vector channel becomes a variable; the scalar one stays within its word.
    EXPECT_EQ(-1, m4->out_reg);
    ASSERT_NE(nullptr, m4->instr_node);
    EXPECT_EQ(m4->instr_node, a4->args[0].arg);
    // Both m1 and a1 landed in cycle 2, so their link through VK3_REG_NONE remains valid.
    EXPECT_EQ(VK3_REG_NONE, m1->out_reg);
    EXPECT_EQ(VK3_REG_NONE, a1->args[0].reg_index);
}

// The 1.0 that moves a load result out of a split word comes from comparing an
// embedded constant with itself; a NaN entry would compare unequal.
TEST_F(PpWordSplitTest, TheLoadMoveComparesAConstantEqualToItself)
{
    make({1});
    regalloc_context r = regalloc();
    vk3_instruction_word *w = first(0);
    put_at(w, VK3_SC_LOAD, VK3_LD_UNIFORM);
    vk3_instruction *lut = put_at(w, VK3_SC_LUT, VK3_RCP);
    set_sca(&lut->args[0], VK3_REG_LOAD_RESULT, 0);
    // Component 0 is NaN and component 1 is 2.0, so a choice of simply the first entry would make
    // the comparison false and the factor 0 instead of 1.
    w->n_embedded_entries[0] = 2;
    w->embedded_constants[0][0] = std::numeric_limits<float>::quiet_NaN();
    w->embedded_constants[0][1] = 2.0f;
    ASSERT_TRUE(_essl_vorak3_split_word(&r, w, block(0)));
    vk3_instruction *one = first(0)->add1;
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(VK3_REG_CONSTANT0, one->args[0].reg_index);
    EXPECT_EQ(1, one->args[0].swizzle.indices[0]);
    EXPECT_EQ(1, one->args[1].swizzle.indices[0]);
    // The count stays at 2 because the existing 2.0 serves, and no extra 1.0 is placed.
    EXPECT_EQ(2u, first(0)->n_embedded_entries[0]);
}

TEST_F(PpWordSplitTest, PhiMovesUseVectorUnitsOnly)
{
    // A unit of 0 means that the word has no usable unit left and a new word is expected.
    struct Case {
        vk3_schedule_classes taken;
        unsigned size;
        vk3_schedule_classes unit;
    } cases[] = {
        {0, 1, VK3_SC_MUL4},
        {VK3_SC_MUL4, 1, VK3_SC_ADD4},
        {VK3_SC_MUL4 | VK3_SC_ADD4, 4, VK3_SC_LUT},
        // The scalar units are never used, even for a scalar.
        {VK3_SC_MUL4 | VK3_SC_ADD4 | VK3_SC_LUT, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.taken);
        make({1, 1});
        vk3_instruction_word *w = first(0);
        // Only the mask is filled, with no instructions behind it, so the search below can find no
        // move other than the inserted one.
        w->used_slots = c.taken;
        node *src = value(c.size), *dst = value(c.size);
        int sp = 0, dp = 0;
        node **sr = nullptr, **dr = nullptr;
        // The window covers the whole word of cycle 2.
        ASSERT_TRUE(_essl_vorak3_phielim_insert_move(liv, src, dst, 29, 20, block(0), ESSL_FALSE, &sp, &dp, &sr, &dr));
        if (c.unit == 0) {
            // No room: a new word after it takes the move.
            EXPECT_EQ((std::vector<int>{3, 2, 1}), cycles());
            // The original word rises to cycle 3 and the new one takes cycle 2 as the last word of
            // block 0, so the remaining checks switch to it.
            ASSERT_NE(w, last(0));
            w = last(0);
        }
        vk3_instruction *mov = nullptr;
        for (vk3_instruction *i : {w->mul4, w->mul1, w->add4, w->add1, w->lut})
            if (i != nullptr && i->opcode == VK3_MOV) mov = i;
        ASSERT_NE(nullptr, mov);
        // In a fresh word the exact unit is left open; the next check only demands a vector unit.
        if (c.unit != 0) {
            EXPECT_EQ(c.unit, mov->schedule_class);
        }
        EXPECT_TRUE(mov->schedule_class == VK3_SC_MUL4 || mov->schedule_class == VK3_SC_ADD4 ||
                    mov->schedule_class == VK3_SC_LUT);
        // The returned pointers lead to the references to source and destination, so reading
        // through them must give back the two nodes.
        EXPECT_EQ(src, *sr);
        EXPECT_EQ(dst, *dr);
        const int stage = mov->subcycle & 3;
        // For MUL4 in cycle 2 the subcycle is 10 and the stage 2, so the source is used at 20 + 4
        // + 2 = 26 and the destination defined at 25. ADD4 gives 24 and 23, LUT gives 22 and 21,
        // all inside the window from 29 to 20.
        EXPECT_EQ(10 * (mov->subcycle / 4) + 2 * stage + 2, sp);
        EXPECT_EQ(sp - 1, dp);
        // A move on the LUT unit brings a 1.0 with it, which lands in entry 0 because the word
        // held no constants.
        if (mov->schedule_class == VK3_SC_LUT) {
            EXPECT_EQ(1.0f, w->embedded_constants[0][0]);
        }
        // Each case gets a fresh fixture. The order of TearDown before SetUp keeps the calls
        // paired with the framework's own SetUp before the body and TearDown after it.
        TearDown();
        tu = nullptr;
        SetUp();
    }
}

TEST_F(PpWordSplitTest, InsertionBeyondTheWordLimitFails)
{
    make({1});
    // Setting the cycle by hand avoids building thousands of words; the block bounds are set to
    // match it.
    first(0)->cycle = 10000;
    block(0)->top_cycle = block(0)->bottom_cycle = 10000;
    // Inserting after the first word lifts it to cycle 10001.
    EXPECT_EQ(nullptr, _essl_vorak3_insert_word_after(liv, first(0), block(0)));
    // Failure is reported twice, as a null result and as an entry in the log: cycle 10001 is one
    // past the limit the message names.
    EXPECT_NE(std::string::npos, log().find("Maximum number of compiler supported instructions (10000) exceeded."));
}

}  // namespace
}  // namespace pp_test
