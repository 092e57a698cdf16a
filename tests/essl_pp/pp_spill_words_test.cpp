// Words inserted for spills on hand-built PP functions: after allocation the
// cycles fall by one from word to word down to 1, every instruction lies in
// its word's cycle and the block spans its words' cycles.
#include "pp_alloc_support.h"

#include "vorak3/vorak3_regalloc.h"
#include "vorak3/vorak3_relocation.h"

using namespace essl;

namespace pp_test {
namespace {

class PpSpillWordsTest : public PpAllocTest {
protected:
    vk3_instruction_word *input(node *v)
    {
        vk3_instruction_word *w = word();
        write(put(w, VK3_SC_VAR, VK3_VAR), v, 0xf);
        return w;
    }
    // A word adding two values into r, its load unit taken, so that a spilled
    // operand is loaded in a word of its own.
    vk3_instruction_word *add(node *x, node *y, node *r)
    {
        vk3_instruction_word *w = word();
        vk3_instruction *i = put(w, VK3_SC_ADD4, VK3_ADD);
        read(i, 0, x, {0, 1, 2, 3});
        read(i, 1, y, {0, 1, 2, 3});
        write(i, r, 0xf);
        w->used_slots |= VK3_SC_LOAD;
        return w;
    }
    bool allocate(symbol *f, int numregs)
    {
        vorak3_relocation_context rel;
        if (!_essl_vorak3_relocations_init(&rel, &pool, tu, &err)) return false;
        return _essl_vorak3_allocate_registers(&pool, f, desc, numregs, &rel, nullptr) != 0;
    }
};

TEST_F(PpSpillWordsTest, InsertedWordsKeepCyclesConsistent)
{
    node *a = value(4), *b = value(4), *c = value(4), *d = value(4);
    node *s1 = value(4), *s2 = value(4), *s3 = value(4), *s4 = value(4), *r = value(4);
    symbol *f = graph({{input(a), input(b), input(c), input(d), add(a, b, s1), add(c, d, s2), add(s1, a, s3),
                        add(s3, s2, s4), add(s4, c, r)}});
    control_flow_graph *cfg = f->control_flow_graph;
    cfg->exit_block->source = r;
    ASSERT_TRUE(allocate(f, 3)) << log();

    std::vector<vk3_instruction_word *> words;
    for (unsigned k = 0; k < cfg->n_blocks; ++k) {
        basic_block *blk = cfg->output_sequence[k];
        auto *first = static_cast<vk3_instruction_word *>(blk->earliest_instruction_word);
        auto *last = static_cast<vk3_instruction_word *>(blk->latest_instruction_word);
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(first->cycle, blk->top_cycle) << "block " << k;
        EXPECT_EQ(last->cycle, blk->bottom_cycle) << "block " << k;
        for (vk3_instruction_word *w = first; w != nullptr; w = w == last ? nullptr : w->successor) words.push_back(w);
    }
    EXPECT_GT(words.size(), 9u) << "loads and stores got words of their own";
    for (size_t k = 0; k < words.size(); ++k) {
        vk3_instruction_word *w = words[k];
        EXPECT_EQ(static_cast<int>(words.size() - k), w->cycle) << "word " << k;
        vk3_instruction *units[10] = {w->var, w->tex, w->load, w->mul4, w->mul1,
                                      w->add4, w->add1, w->lut, w->store, w->branch};
        for (vk3_instruction *i : units) {
            if (i != nullptr) {
                EXPECT_EQ(w->cycle, i->subcycle / 4) << "word " << k;
            }
        }
    }
}

}  // namespace
}  // namespace pp_test
