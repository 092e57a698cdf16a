// The PP driver's checks and the word clean-up after address assignment.
#include "pp_support.h"

#include <algorithm>
#include <vector>

#include "tests/support/essl/pp_end_to_end_support.h"
#include "tests/support/essl/test_kit.h"

#include <cstring>

#include "middle/basic_block.h"
#include "vorak3/vorak3_driver.h"

using namespace essl;

namespace pp_test {
namespace {

using Compiled = essl_test::compile_result;

// Failing to create a compiler is a non-fatal check here, because a helper that returns a value
// cannot use ASSERT. The caller then goes on with whatever result and log came back.
Compiled compile(const char *src, std::initializer_list<essl_test::option_setting> options)
{
    Compiled c = essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, src, 0x10000, options);
    EXPECT_TRUE(c.created);
    return c;
}

const char k_blue[] = "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }\n";

// Only 1 to 12 registers exist; a larger count must not reach allocation.
TEST(PpDriver, RegisterCountMustExist)
{
    // Both ends of the range are tested with their neighbours: 12 compiles and 13 does not, 1
    // compiles and 0 does not. The negative count shows that the check is not only an upper bound.
    struct {
        int n;
        bool ok;
    } cases[] = {{1, true}, {6, true}, {12, true}, {13, false}, {0, false}, {-100, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        Compiled r = compile(k_blue, {{COMPILER_OPTION_NUM_VORAK3_REGISTERS, c.n}});
        EXPECT_EQ(c.ok, r.result == 0) << r.log;
        if (!c.ok) {
            // A refused count is reported under the code that pp_diff::differs accepts as a want
            // of registers, so the differential tests depend on this code staying as it is.
            EXPECT_NE(std::string::npos, r.log.find("F0002")) << r.log;
        }
    }
}

// Without inlining a user call would reach the back end, which cannot lower it.
TEST(PpDriver, UserCallsWithoutInliningFailCleanly)
{
    const char src[] =
        "precision mediump float;\n"
        "float half_of(float x) { return x * 0.5; }\n"
        "void main() { gl_FragColor = vec4(half_of(0.5)); }\n";
    // The same source is compiled first with default options. That proves the shader itself is
    // valid, so the failure below can only come from switching inlining off.
    Compiled inlined = compile(src, {});
    EXPECT_EQ(0, inlined.result) << inlined.log;
    Compiled called = compile(src, {{COMPILER_OPTION_ENABLE_FUNCTION_INLINING, 0}});
    EXPECT_NE(0, called.result);
    EXPECT_NE(std::string::npos, called.log.find("does not support function calls")) << called.log;
}

// The binary from the public entry carries the program the back end emits.
TEST(PpDriver, BinaryHoldsTheEmittedProgram)
{
    const char src[] = "precision mediump float;\nuniform vec4 a;\nvarying vec4 v;\n"
                       "void main() { gl_FragColor = a * v + vec4(0.5); }\n";
    const essl_test::compile_result c = essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, src, 0x10000);
    ASSERT_TRUE(c.created);
    ASSERT_EQ(0, c.result);
    const std::vector<unsigned char> &bin = c.binary;
    // The size is asserted before the bytes are used, since the memcmp at the end reads four bytes
    // from the start of the binary.
    ASSERT_GT(bin.size(), 16u);
    pp_e2e::inputs in;
    pp_e2e::outcome r = pp_e2e::run_on_model(src, in);
    ASSERT_TRUE(r.compiled) << r.log;
    ASSERT_FALSE(r.code.empty());
    // The back end gives 32-bit words and the binary is bytes, so each word is laid out least
    // significant byte first: 0x11223344 becomes 44 33 22 11. The search then needs the whole
    // program as one unbroken run.
    std::vector<unsigned char> code(r.code.size() * 4);
    for (size_t i = 0; i < r.code.size(); ++i)
        for (int b = 0; b < 4; ++b) code[i * 4 + b] = static_cast<unsigned char>(r.code[i] >> (8 * b));
    EXPECT_NE(bin.end(), std::search(bin.begin(), bin.end(), code.begin(), code.end()));
    EXPECT_EQ(0, std::memcmp(bin.data(), "QBC1", 4));
}

// A constant address offset beyond its 14-bit field must not wrap into other
// memory: the field takes what it can and the rest is added at run time (the
// values are checked against the interpreter in the differential tests).
TEST(PpDriver, ConstantOffsetsBeyondTheFieldCompile)
{
    // 2047 and 2048 lie on either side of a power of two, and 2999 is the last element of the
    // array. Only the compile result is checked here, not the colour.
    struct {
        const char *index;
        bool ok;
    } cases[] = {{"2047", true}, {"2048", true}, {"2999", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        const std::string src = std::string("precision mediump float;\nuniform vec4 big[3000];\n"
                                            "void main() { gl_FragColor = big[") + c.index + "]; }\n";
        Compiled r = compile(src.c_str(), {});
        EXPECT_EQ(c.ok, r.result == 0) << r.log;
    }
}

// Builds words and control flow graphs by hand, so the passes that delete empty words or insert a
// pad can be run alone on an exact layout, without the earlier compiler phases.
class PpCleanupTest : public PpTest {
protected:
    // A word the clean-up has to keep: its vector multiplier moves register 1 into all four
    // components of register 0. The used_slots mask is set by hand to match that one unit.
    vk3_instruction_word *busy()
    {
        vk3_instruction_word *w = word();
        vk3_instruction *m = put(w, VK3_SC_MUL4, VK3_MOV);
        set_vec(&m->args[0], 1);
        set_out(m, 0, 0xf);
        w->used_slots = VK3_SC_MUL4;
        return w;
    }
    // Blocks of `f` chained by fall-through, with predecessor lists and output numbers.
    void link_blocks(symbol *f)
    {
        // The output number equals the block's place in the sequence, and each block after the
        // first gets the block before it as predecessor. Jumps are not covered, so a test that
        // adds one must also call add_pred for its target.
        control_flow_graph *cfg = f->control_flow_graph;
        for (unsigned i = 0; i < cfg->n_blocks; ++i) {
            basic_block *b = cfg->output_sequence[i];
            b->output_visit_number = static_cast<int>(i);
            b->termination = TERM_KIND_JUMP;
            if (i > 0) add_pred(b, cfg->output_sequence[i - 1]);
        }
    }
    // Puts p at the head of the list and raises the count with it; the two must stay in step. The
    // node belongs to the test's pool and is not freed on its own.
    void add_pred(basic_block *b, basic_block *p)
    {
        auto *l = static_cast<predecessor_list *>(_essl_mempool_alloc(&pool, sizeof(predecessor_list)));
        l->block = p;
        l->next = b->predecessors;
        b->predecessors = l;
        b->predecessor_count++;
    }
    static unsigned count_words(symbol *f)
    {
        unsigned n = 0;
        control_flow_graph *cfg = f->control_flow_graph;
        for (unsigned i = 0; i < cfg->n_blocks; ++i) {
            basic_block *b = cfg->output_sequence[i];
            // The walk has to stop at the block's last word, because successor links run on into
            // later blocks: after the clean-up w0 in block 0 points to w2 in block 2. Without the
            // break those words would be counted again. A block with no words adds nothing.
            for (auto *w = static_cast<vk3_instruction_word *>(b->earliest_instruction_word); w != nullptr;
                 w = w->successor) {
                ++n;
                if (w == b->latest_instruction_word) break;
            }
        }
        return n;
    }
};

TEST_F(PpCleanupTest, EmptyWordsGoUnlessAJumpLandsOnThem)
{
    // Blocks: 0 = [busy], 1 = [empty], 2 = [busy, jump to 1? no], 3 = [empty], 4 = [busy eop]
    vk3_instruction_word *w0 = busy(), *e1 = word(), *w2 = busy(), *e3 = word(), *w4 = busy();
    w4->end_of_program_marker = ESSL_TRUE;
    symbol *f = function({{w0}, {e1}, {w2}, {e3}, {w4}});
    link_blocks(f);
    control_flow_graph *cfg = f->control_flow_graph;
    // Block 3 is also reached by a jump from block 0, which is not placed before it.
    vk3_instruction *j = put(w0, VK3_SC_BRANCH, VK3_JMP);
    j->jump_target = cfg->output_sequence[3];
    add_pred(cfg->output_sequence[3], cfg->output_sequence[0]);

    _essl_vorak3_remove_empty_instructions(cfg);
    EXPECT_EQ(nullptr, cfg->output_sequence[1]->earliest_instruction_word);
    EXPECT_EQ(e3, cfg->output_sequence[3]->earliest_instruction_word);
    EXPECT_EQ(4u, count_words(f));
    // Cycles count down to 1 at the last word, so they must be given out again once a word is
    // gone. Four words remain, hence 4, 3, 2, 1, and the first block's top_cycle follows its word.
    EXPECT_EQ(4, w0->cycle);
    EXPECT_EQ(3, w2->cycle);
    EXPECT_EQ(2, e3->cycle);
    EXPECT_EQ(1, w4->cycle);
    EXPECT_EQ(4, cfg->output_sequence[0]->top_cycle);
    EXPECT_EQ(w2, w0->successor);
}

TEST_F(PpCleanupTest, EndMarkerMovesUpUnlessThePreviousWordCalls)
{
    for (bool call : {false, true}) {
        SCOPED_TRACE(call);
        // The last word is empty apart from its end marker. Without a call it is dropped and the
        // marker passes to the word before it; with a call it stays, so that the call still has a
        // following word to return to.
        vk3_instruction_word *a = busy(), *last = word();
        last->end_of_program_marker = ESSL_TRUE;
        if (call) put(a, VK3_SC_BRANCH, VK3_CALL);
        symbol *f = function({{a, last}});
        link_blocks(f);
        _essl_vorak3_remove_empty_instructions(f->control_flow_graph);
        EXPECT_EQ(call ? 2u : 1u, count_words(f));
        EXPECT_EQ(!call, a->end_of_program_marker != 0);
    }
}

TEST_F(PpCleanupTest, PadWordBeforeAFirstStageConstantRead)
{
    struct {
        const char *what;
        vk3_schedule_classes unit;
        bool pads;
    } cases[] = {{"varying", VK3_SC_VAR, true}, {"load", VK3_SC_LOAD, true}, {"multiplier", VK3_SC_MUL4, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vk3_instruction_word *w = word();
        vk3_instruction *i = put(w, c.unit, c.unit == VK3_SC_VAR ? VK3_MOV : c.unit == VK3_SC_LOAD ? VK3_LD_UNIFORM : VK3_MOV);
        set_vec(&i->args[0], VK3_REG_CONSTANT1, {2, 2, 2, 2});
        // The leading empty block makes the pass look past it for the first real word, which is in
        // block 1. That word is at cycle 1, so a pad placed in front of it gets cycle 2.
        symbol *f = function({{}, {w}});
        control_flow_graph *cfg = f->control_flow_graph;
        cfg->output_sequence[1]->top_cycle = 1;
        ASSERT_TRUE(_essl_vorak3_insert_pad_instruction(&pool, cfg, &err));
        EXPECT_EQ(c.pads ? 2u : 1u, count_words(f));
        if (c.pads) {
            auto *pad = static_cast<vk3_instruction_word *>(cfg->output_sequence[1]->earliest_instruction_word);
            EXPECT_EQ(2, pad->cycle);
            EXPECT_EQ(w, pad->successor);
            EXPECT_EQ(0u, pad->used_slots);
        }
    }

    vk3_instruction_word *w = word();
    vk3_instruction *v = put(w, VK3_SC_VAR, VK3_MOV);
    set_vec(&v->args[0], VK3_REG_CONSTANT0);
    symbol *f = function({{w}});
    // The program already stands at the limit of 10000 cycles and its varying unit reads a
    // constant, so the pad it needs would be one too many. The pass must return failure and log
    // the reason.
    f->control_flow_graph->output_sequence[0]->top_cycle = 10000;
    EXPECT_FALSE(_essl_vorak3_insert_pad_instruction(&pool, f->control_flow_graph, &err));
    EXPECT_NE(std::string::npos,
              log().find("F0003: Maximum number of compiler supported instructions (10000) exceeded.")) << log();
}

}  // namespace
}  // namespace pp_test
