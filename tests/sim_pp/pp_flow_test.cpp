// Control flow of the interpreter and the listing of programs with several ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/pp/pp_disasm.h"
#include "sim/pp/pp_interp.h"
#include "pp_asm.h"

namespace {

using namespace vora_sim::pp;
using namespace pp_asm;

// Runs small assembled programs through the interpreter, the decoder and the listing to pin down
// what an end marker does when it shares a word with a jump or has more words after it. run_words
// places a program at address 0 behind a bounds-checked fetch callback and takes the first
// instruction's length from the low five bits of word 0, so the vector must not be empty. The
// tests build Word lists, assemble them, then check colours, instruction counts or decoded flags.
bool run_words(const std::vector<u32> &words, FragmentResult *out, std::string *error)
{
    Interpreter interp([&words](u32 address, u32 *dst, u32 count) {
        if (address / 4u + count > words.size()) return false;
        std::memcpy(dst, &words[address / 4u], count * 4u);
        return true;
    });
    FragmentInput in;
    return interp.run(0, words[0] & 0x1Fu, in, out, error);
}

/* r0.x += 1 until r0.x >= 5; the loop's closing word carries the end-of-program marker. */
std::vector<Word> closing_loop()
{
    Word body;
    // A scalar operand is numbered register times four plus component, and register 12 is constant
    // block 0, so 12 * 4 + 0 reads c0.x.
    body.units = {{Unit::Add1, sca_add(0, sca(0), sca(12 * 4 + 0), 0)}};
    body.c0 = {kOne};
    Word tail;
    tail.units = {{Unit::Branch, branch(0, kCmpLt, 0, 12 * 4 + 1)}};
    tail.c0 = {kOne, kFive};
    // A taken jump has to win over this marker. r0.x starts at 0 and the jump repeats while it is
    // below 5, so five passes of two words give the 10 instructions the test expects; obeying the
    // marker first would stop after one pass.
    tail.eop = true;
    tail.jump_to = 0;
    return {body, tail};
}

TEST(PpFlow, LoopClosingTheProgramRunsEveryIteration)
{
    std::vector<u32> words = assemble_program(closing_loop());
    FragmentResult out;
    std::string error;
    ASSERT_TRUE(run_words(words, &out, &error)) << error;
    EXPECT_EQ(5.0f, out.color[0]);
    EXPECT_EQ(10u, out.instructions);
}

TEST(PpFlow, ProgramWithSeveralEndsIsListedWhole)
{
    /* Word 0 jumps over word 1 when r0.x == 0; words 1 and 2 both end the program. */
    Word split;
    split.units = {{Unit::Branch, branch(0, kCmpEq, 0, 13 * 4 + 2)}};
    split.c1 = {0};
    split.jump_to = 2;
    Word end_a;
    end_a.units = {{Unit::Mul4, vec_alu(31, vec(12), vec(0), 0, 0xF)}};
    end_a.c0 = {kOne, kOne, kOne, kOne};
    end_a.eop = true;
    Word end_b;
    end_b.units = {{Unit::Mul4, vec_alu(31, vec(12), vec(0), 0, 0xF)}};
    end_b.c0 = {kTwo, kTwo, kTwo, kTwo};
    end_b.eop = true;
    end_b.stop = true;
    std::vector<u32> words = assemble_program({split, end_a, end_b});

    std::vector<Instruction> ins;
    std::string error;
    ASSERT_TRUE(decode_program(words.data(), words.size(), &ins, &error)) << error;
    ASSERT_EQ(3u, ins.size());
    EXPECT_TRUE(ins[1].end_of_program);
    EXPECT_TRUE(ins[2].end_of_program);

    std::string text;
    ASSERT_TRUE(disassemble_program(words.data(), words.size(), &text)) << text;
    size_t eops = 0;
    for (size_t at = text.find(" eop"); at != std::string::npos; at = text.find(" eop", at + 1)) ++eops;
    EXPECT_EQ(2u, eops) << text;

    FragmentResult out;
    ASSERT_TRUE(run_words(words, &out, &error)) << error;
    // r0.x is 0 at the start, so the jump is taken and end_b's 2.0 comes out; 1.0 would mean the
    // run fell into end_a.
    EXPECT_EQ(2.0f, out.color[0]);

    /* The closing loop's listing holds both words, the marker on the second. */
    std::vector<u32> loop = assemble_program(closing_loop());
    ASSERT_TRUE(decode_program(loop.data(), loop.size(), &ins, &error)) << error;
    ASSERT_EQ(2u, ins.size());
    EXPECT_TRUE(ins[1].end_of_program);
}

TEST(PpFlow, FunctionsFollowingEachOtherAreListed)
{
    /* Two one-word functions: the first announces no successor, the second follows it. */
    Word f;
    f.units = {{Unit::Mul4, vec_alu(31, vec(12), vec(0), 0, 0xF)}};
    f.c0 = {kOne};
    f.eop = true;
    f.stop = true;
    std::vector<u32> one = assemble_program({f});
    std::vector<u32> words = one;
    words.insert(words.end(), one.begin(), one.end());
    std::vector<Instruction> ins;
    std::string error;
    ASSERT_TRUE(decode_program(words.data(), words.size(), &ins, &error)) << error;
    // The first word's markers and zero next length do not stop the decoder, which goes on to the
    // copy behind it.
    EXPECT_EQ(2u, ins.size());
}

} // namespace
