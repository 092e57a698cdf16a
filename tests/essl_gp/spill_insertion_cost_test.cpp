// Words inserted for work-register spill code: every temporary the spill pass
// creates has its positions kept up to date while words go in. Shifting all of
// them at every insertion cost the insertions times the temporaries; a
// temporary that is not being worked on follows its words instead.
#include <gtest/gtest.h>

#include <string>

#include "backend/liveness.h"
#include "common/essl_list.h"
#include "tests/support/essl/loop_exits.h"
#include "tests/support/essl/test_kit.h"

namespace {

// n vectors live at once, far more than the bypass network holds: most are
// spilled, and their loads and stores need words of their own.
std::string values_live_at_once(int n)
{
    std::string src = "attribute vec4 a;\nuniform vec4 u;\nvoid main() {\n";
    for (int i = 0; i < n; ++i) src += "vec4 t" + std::to_string(i) + " = a * " + std::to_string(i) + ".5 + u;\n";
    src += "vec4 s = t0;\n";
    for (int i = 1; i < n; ++i) src += "s = s * t" + std::to_string(i) + " + t" + std::to_string(n - i) + ";\n";
    return src + "gl_Position = s;\n}\n";
}

// n loops one after the other, each with a break: many blocks, and a spilled value stored at the
// end of one block and loaded at the start of the next, which an empty word must part.
std::string loops_in_a_row(int n)
{
    std::string src = "attribute vec4 a;\nuniform vec4 u;\nvoid main() {\nvec4 x = a;\n";
    for (int i = 0; i < n; ++i) {
        const std::string k = "i" + std::to_string(i);
        src += "for (int " + k + " = 0; " + k + " < 3; " + k + "++) { x = x * 0.5 + u; if (x.y > 2.0) break; }\n";
    }
    return src + "gl_Position = x;\n}\n";
}

// The word insertion work of the vertex shader shape(n), which compiles, against that of
// shape(4 * n), which is refused after the passes that insert words: linear work grows fourfold.
void expect_fourfold_insertion_work(std::string (*shape)(int), int n)
{
    const unsigned long long small =
        essl_work::compile_counting(shape(n), false, essl::_essl_liveness_insertion_work, true);
    const unsigned long long large =
        essl_work::compile_counting(shape(4 * n), false, essl::_essl_liveness_insertion_work, false);
    EXPECT_GT(small, 0u);
    EXPECT_LE(large, 6 * small + 2000) << "small " << small << " large " << large;
}

}  // namespace

TEST(SpillInsertionCost, TemporariesFollowInsertedWordsInLinearWork)
{
    // The larger program runs out of work registers, after the spill passes. Shifting every
    // temporary at every insertion grew the work about fifteenfold.
    expect_fourfold_insertion_work(values_live_at_once, 30);
}

// Under the constant-register read/write workaround, stores and loads of one constant register
// three cycles apart are parted by empty words, one at a time. Moving every range at each such
// word, and searching for the next pair from the start of the function, cost the words times the
// program; so did appending each access of the interference graph's list at the end of a walk.
TEST(SpillInsertionCost, PartingConstantRegisterAccessesTakesLinearWork)
{
    struct counted {
        unsigned long long insertion, appends;
        size_t words;
    };
    const auto compile = [](int n, bool compiles) {
        const unsigned long long insertion = essl::_essl_liveness_insertion_work();
        const unsigned long long appends = essl::_essl_list_insert_back_steps();
        const essl_test::compile_result r =
            essl_test::compile(SHADER_KIND_VERTEX_SHADER, values_live_at_once(n), 0x10002,
                               {{COMPILER_OPTION_VORAGX_CONSTANT_REG_READWRITE_WORKAROUND, 1}});
        if (compiles) {
            EXPECT_EQ(r.result, 0) << r.log;
        }
        return counted{essl::_essl_liveness_insertion_work() - insertion, essl::_essl_list_insert_back_steps() - appends,
                       r.binary.size()};
    };
    // The workaround lengthens the smaller program: accesses were parted.
    const essl_test::compile_result plain = essl_test::compile(SHADER_KIND_VERTEX_SHADER, values_live_at_once(30), 0x10002);
    ASSERT_EQ(plain.result, 0) << plain.log;
    const counted small = compile(30, true), large = compile(120, false);
    EXPECT_GT(small.words, plain.binary.size());
    // Four times the values: linear work grows fourfold; the walks grew some twentyfold.
    EXPECT_LE(large.insertion, 6 * small.insertion + 2000) << "small " << small.insertion << " large " << large.insertion;
    EXPECT_LE(large.appends, 6 * small.appends + 2000) << "small " << small.appends << " large " << large.appends;
}

// The empty words that part a work-register store at the end of a block from a load at the start
// of the next went in one at a time, each moving every word and range of the function: a vertex
// shader of 1,000 such loops took six seconds before it was refused for its length.
TEST(SpillInsertionCost, DelaysBetweenBlocksTakeLinearWork)
{
    // The larger program is refused for its length. One insertion at a time grew the work
    // fourteenfold.
    expect_fourfold_insertion_work(loops_in_a_row, 25);
}
