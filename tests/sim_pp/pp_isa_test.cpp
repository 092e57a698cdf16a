// Decoder, disassembler and interpreter of PP programs, on the system's hand-written programs and
// on malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/pp/pp_disasm.h"
#include "sim/pp/pp_interp.h"
#include "sim/pp/pp_isa.h"
#include "pp_programs.h"

namespace {

using namespace vora_sim::pp;

// Feeds instruction words to the decoder, the disassembler and the interpreter and compares
// lengths, fields, text, colours and error reasons with known values. kPrograms drives the length
// checks, while other tests use raw words so that a single damaged field can be tied to its
// message. run_program supplies the interpreter with memory through a callback and hands back a
// ProgramRun, so callers can examine failures as well as results. The last test goes through the
// command-line entry point with temporary files.
struct NamedProgram {
    const char *name;
    const std::vector<u32> *words;
    std::vector<u32> lengths; /* each instruction's length in words */
};

// The lengths also fix where instructions start: the heavy program's begin at words 0, 6, 13, 16,
// 26 and 33 of 38, and the branch and listing tests below depend on those offsets.
const NamedProgram kPrograms[] = {
    {"dummy", &pp_programs::kDummy, {5}},
    {"simple colour", &pp_programs::kSimpleBlue, {5}},
    {"heavy colour", &pp_programs::kHeavy, {6, 7, 3, 10, 7, 5}},
    {"texturing", &pp_programs::kTexturing, {6}},
    {"texturing alpha one", &pp_programs::kTexturingAlphaOne, {9}},
    {"z16", &pp_programs::kZ16, {6}},
};

TEST(PpDecode, HandWrittenProgramsDecodeWithConsistentLengths)
{
    for (const NamedProgram &p : kPrograms) {
        std::vector<Instruction> ins;
        std::string error;
        ASSERT_TRUE(decode_program(p.words->data(), p.words->size(), &ins, &error)) << p.name << ": " << error;
        std::vector<u32> lengths;
        u32 total = 0;
        for (size_t i = 0; i < ins.size(); ++i) {
            lengths.push_back(ins[i].length);
            total += ins[i].length;
            // An instruction carries its successor's length, and the last one must carry 0. In the
            // heavy program the first instruction is 6 words long and announces 7.
            u32 announced = i + 1 < ins.size() ? ins[i + 1].length : 0u;
            EXPECT_EQ(announced, ins[i].next_length) << p.name << " instruction " << i;
        }
        EXPECT_EQ(p.lengths, lengths) << p.name;
        EXPECT_EQ(p.words->size(), total) << p.name;
        EXPECT_TRUE(ins.back().end_of_program) << p.name;
    }
}

TEST(PpDecode, HeavyShaderFields)
{
    std::vector<Instruction> ins;
    std::string error;
    ASSERT_TRUE(decode_program(pp_programs::kHeavy.data(), pp_programs::kHeavy.size(), &ins, &error)) << error;
    /* Two conditional backward jumps, each naming its target's length. */
    const Instruction &inner = ins[3];
    ASSERT_TRUE(inner.has(Unit::Branch));
    EXPECT_EQ(0u, inner.branch.op);
    EXPECT_EQ(static_cast<u32>(kCmpLt), inner.branch.compare);
    // Targets count words from the start of the branching instruction: this one is at word 16, and
    // 16 - 3 = 13 is the start of ins[2], which is 3 words long.
    EXPECT_EQ(-3, inner.branch.target);
    EXPECT_EQ(3u, inner.branch.target_len);
    EXPECT_TRUE(inner.continues);
    const Instruction &outer = ins[4];
    // The outer loop's branch is at word 26, so it lands on word 6, the start of the 7-word
    // ins[1].
    EXPECT_EQ(-20, outer.branch.target);
    EXPECT_EQ(7u, outer.branch.target_len);
    /* The select takes its condition from the scalar multiplier's comparison. */
    EXPECT_EQ(23u, inner.add4.opcode);
    EXPECT_EQ(13u, inner.mul1.opcode);
    // The comparison names no destination register; its outcome reaches the select within the same
    // instruction.
    EXPECT_FALSE(inner.mul1.writes);
    EXPECT_EQ(50.0f, inner.consts[0][0]);
    EXPECT_EQ(-1.0f, inner.consts[0][3]);
}

TEST(PpDisassembler, OneLinePerUnitField)
{
    std::string text;
    ASSERT_TRUE(disassemble_program(pp_programs::kSimpleBlue.data(), pp_programs::kSimpleBlue.size(), &text));
    // The whole text is compared, so a change in spacing or field order fails here. The header
    // line gives the word offset, the raw header, both lengths and the markers; each constant is
    // shown as a value with its half-float bits, which keeps -0 apart from 0.
    EXPECT_EQ("@0000 00020425 len 5 next 0 eop stop\n"
              "  mul4   mov r0.xyzw, c0.xxyy\n"
              "  c0     0(0000), 1(3C00), 0(0000), -0(8000)\n",
              text);

    ASSERT_TRUE(disassemble_program(pp_programs::kHeavy.data(), pp_programs::kHeavy.size(), &text));
    // Offsets after @ are decimal word positions, so the branch at @0016 with -3 words points to
    // @0013. The lines are searched for separately, and their order is not checked.
    for (const char *line : {"@0016 023B3C0A len 10 next 7\n",
                             "  mul4   mul r0.x, r2.xxxx, c0.wwww\n",
                             "  mul1   cmpgt _, c0.y, r2.x\n",
                             "  add4   sel r2.xyzw, r0.xyzw, r2.xyzw\n",
                             "  branch jmp.lt r1.w, c0.x -> @0013 (-3 words, target length 3)\n",
                             "  branch jmp.lt r1.z, c0.x -> @0006 (-20 words, target length 7)\n",
                             "  add4   add r0.xyzw, c0.xxyy, -r2.xyzw\n"}) {
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin:\n" << text;
    }

    ASSERT_TRUE(disassemble_program(pp_programs::kTexturingAlphaOne.data(), pp_programs::kTexturingAlphaOne.size(), &text));
    EXPECT_NE(std::string::npos, text.find("rendezvous")) << text;
    EXPECT_NE(std::string::npos, text.find("  var    var _, varying[0] size 2\n")) << text;
    EXPECT_NE(std::string::npos, text.find("  tex    tex rt.xyzw, sampler[0]\n")) << text;
    EXPECT_NE(std::string::npos, text.find("  add1   mov r0.w, c0.y\n")) << text;
}

TEST(PpDecode, MalformedProgramsAreRefusedWithAReason)
{
    std::vector<u32> heavy = pp_programs::kHeavy;
    // Rows are shaped so that the intended check is the one that answers. The first supplies all
    // six words its header claims, so it cannot be refused as truncated, while the same units in
    // the simple shader take five. In the next-length row, 0x00180001 holds 3 from bit 19 upward,
    // but the word after it has length 1.
    struct Case {
        const char *name;
        std::vector<u32> words;
        const char *reason;
    } cases[] = {
        {"length field too long", {0x00020426, 0x0000000C, 0x01E007CF, 0xB0000000, 0x000005F5, 0}, "length field 6"},
        {"length field zero", {0x00000000}, "length field 0"},
        {"reserved header bit", {0x04000001}, "reserved header bits"},
        {"truncated", {0x00020425, 0x0000000C, 0x01E007CF}, "past the end"},
        {"unknown multiplier opcode", {0x00020425, 0x0000000C, 0x01E0048F, 0xB0000000, 0x000005F5}, "unknown vector multiplier opcode 18"},
        {"padding not zero", {0x00020425, 0x0000000C, 0x01E007CF, 0xB0000000, 0x800005F5}, "padding"},
        {"next length mismatch", {0x00180001, 0x00000001}, "announces 3"},
        {"empty", {}, "empty program"},
    };
    /* The heavy shader with its second instruction's length field damaged. */
    heavy[6] = (heavy[6] & ~0x1Fu) | 8u;
    std::vector<Instruction> ins;
    std::string error;
    // Word 6 is the header of the second instruction, because the first is 6 words long; its
    // length now reads 8 where its units take 7.
    EXPECT_FALSE(decode_program(heavy.data(), heavy.size(), &ins, &error));
    EXPECT_NE(std::string::npos, error.find("length field 8")) << error;
    for (const Case &c : cases) {
        // Clearing the string keeps the previous row's reason from satisfying this row's search.
        error.clear();
        EXPECT_FALSE(decode_program(c.words.data(), c.words.size(), &ins, &error)) << c.name;
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.name << ": " << error;
        std::string text;
        EXPECT_FALSE(disassemble_program(c.words.data(), c.words.size(), &text)) << c.name;
        // On failure the disassembler puts the reason into the output text, as it has no separate
        // error argument.
        EXPECT_NE(std::string::npos, text.find("error: ")) << c.name;
    }
}

TEST(PpDecode, RandomWordsNeverCrash)
{
    // The fixed seed makes the sequence repeatable, so a crash can be reproduced.
    std::mt19937 rng(7);
    std::vector<u32> words(24);
    size_t decoded = 0;
    for (int round = 0; round < 20000; ++round) {
        for (u32 &w : words) w = rng();
        /* A valid-looking length field makes the decoder go past the header. */
        words[0] = (words[0] & 0x03FFFFE0u) | (rng() % 20u);
        std::vector<Instruction> ins;
        std::string error;
        // The decoder is told of 1 to 24 words, so programs are also cut off at random places; the
        // listing below gets all 24. Neither return value is asserted, since surviving the input
        // is the whole check.
        if (decode_program(words.data(), 1 + rng() % words.size(), &ins, &error)) ++decoded;
        std::string text;
        disassemble_program(words.data(), words.size(), &text);
    }
    SUCCEED() << decoded << " decoded";
}

TEST(PpHalf, ConvertsTheConstantEncoding)
{
    struct Case {
        u16 bits;
        float value;
    } cases[] = {{0x3C00, 1.0f}, {0xC100, -2.5f}, {0x7BFF, 65504.0f}, {0x5240, 50.0f},
                 {0x0001, 5.9604645e-8f}, {0x7C00, INFINITY}, {0xBC00, -1.0f}};
    // Exact comparison is right because a float can hold every finite half value. For 0x5240 the
    // exponent field is 20, giving 2^5 = 32, and the fraction is 576/1024, so 32 x 1.5625 = 50.
    // 0x0001 is the smallest subnormal, 2^-24.
    for (const Case &c : cases) EXPECT_EQ(c.value, half_to_float(c.bits)) << std::hex << c.bits;
    // Negative zero compares equal to zero and NaN is unequal even to itself, so these two need
    // their own predicates.
    EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
    EXPECT_TRUE(std::isnan(half_to_float(0x7C01)));
}

/* Runs a program placed at GPU address 0x1000. */
struct ProgramRun {
    bool ok = false;
    std::string error;
    FragmentResult result;
};

// first_length is passed apart from the words so that a test can announce a length the header
// contradicts. The limit bounds executed instructions, 1048576 by default, which leaves room for
// the heavy shader's 5102.
ProgramRun run_program(const std::vector<u32> &words, u32 first_length, u64 limit = 1u << 20)
{
    Interpreter interp(
        [&words](u32 address, u32 *dst, u32 count) {
            // The lower bound has to be tested first: below 0x1000 the unsigned subtraction would
            // wrap. Returning false is how the interpreter learns that an address lies outside
            // memory.
            if (address < 0x1000u || (address - 0x1000u) / 4u + count > words.size()) return false;
            std::memcpy(dst, &words[(address - 0x1000u) / 4u], count * 4u);
            return true;
        },
        limit);
    ProgramRun run;
    // The default input brings no texture descriptors, which the sampler row of the fault test
    // relies on.
    FragmentInput in;
    run.ok = interp.run(0x1000u, first_length, in, &run.result, &run.error);
    return run;
}

TEST(PpInterpreter, KitShadersProduceTheirColours)
{
    struct Case {
        const char *name;
        const std::vector<u32> *words;
        float color[4];
        u64 instructions;
    } cases[] = {
        {"dummy", &pp_programs::kDummy, {1, 1, 1, 1}, 1},
        {"simple", &pp_programs::kSimpleBlue, {0, 0, 1, 1}, 1},
        /* 1 + 50 x (1 + 50 x 2 + 1) + 1 words. */
        {"heavy", &pp_programs::kHeavy, {1, 1, 0, 0}, 5102},
    };
    for (const Case &c : cases) {
        ProgramRun run = run_program(*c.words, (*c.words)[0] & 0x1Fu);
        ASSERT_TRUE(run.ok) << c.name << ": " << run.error;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.color[i], run.result.color[i]) << c.name << " component " << i;
        EXPECT_EQ(c.instructions, run.result.instructions) << c.name;
        EXPECT_FALSE(run.result.discarded);
    }
}

TEST(PpInterpreter, FaultsAreClearErrors)
{
    /* A branch back to itself, always taken: the instruction limit stops it. */
    std::vector<u32> loop = {0x00010004, 0x00070000, 0x00000000, 0x00000040};
    ProgramRun endless = run_program(loop, 4, 1000);
    EXPECT_FALSE(endless.ok);
    EXPECT_NE(std::string::npos, endless.error.find("runs past 1000 instructions")) << endless.error;

    std::vector<u32> jump_len = loop;
    jump_len[3] = 0x00000000u; /* target length 0 while the target is 4 words long */
    // Two rows differ just in the announced successor. 0x00000001 has no end marker and announces
    // nothing, so the program runs off its end; 0x00080001 announces one more word, and the fetch
    // at 0x1004 is refused by the callback.
    struct Case {
        const char *name;
        std::vector<u32> words;
        u32 first_length;
        const char *reason;
    } cases[] = {
        {"texture without descriptors", pp_programs::kTexturing, 6, "sampler 0 beyond the 0 texture descriptors"},
        {"wrong first length", pp_programs::kDummy, 4, "4 words were announced"},
        {"jump names a wrong length", jump_len, 4, "0 words were announced"},
        {"runs off the end", {0x00000001}, 1, "runs past its last instruction"},
        {"outside memory", {0x00080001}, 1, "outside GPU memory"},
        /* The simple shader's move reads block 0, here without its constants. */
        {"missing constant block", {0x00000423, 0x0000050C, 0x000007CF}, 3, "reads constant block 0"},
    };
    for (const Case &c : cases) {
        ProgramRun run = run_program(c.words, c.first_length, 1000);
        EXPECT_FALSE(run.ok) << c.name;
        EXPECT_NE(std::string::npos, run.error.find(c.reason)) << c.name << ": " << run.error;
    }
}

TEST(PpDisassemblerTool, PrintsFilesAndRefusesBadInput)
{
    // mkstemp writes the generated name over the X characters, so these must be writable arrays
    // and not pointers to literals.
    char good[] = "/tmp/pp_disasm_good_XXXXXX";
    char bad[] = "/tmp/pp_disasm_bad_XXXXXX";
    int fd_good = mkstemp(good), fd_bad = mkstemp(bad);
    ASSERT_GE(fd_good, 0);
    ASSERT_GE(fd_bad, 0);
    // Commas, blanks and newlines all separate words, and decimal is accepted beside hexadecimal:
    // 1024 is 0x400. The five words match the length 5 in the header.
    const char good_text[] = "0x00020425, 0x0000050C\n0x000007CF 0x000001E0 1024\n";
    const char bad_text[] = "0x00020425 zebra\n";
    // One byte less than sizeof leaves the terminating zero out of the file.
    ASSERT_EQ(static_cast<ssize_t>(sizeof good_text - 1), write(fd_good, good_text, sizeof good_text - 1));
    ASSERT_EQ(static_cast<ssize_t>(sizeof bad_text - 1), write(fd_bad, bad_text, sizeof bad_text - 1));
    close(fd_good);
    close(fd_bad);

    char prog[] = "pp_disasm";
    // The count of 2 covers the program name and the path; the null entry ends the array as it
    // does for main.
    char *argv_good[] = {prog, good, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, disasm_main(2, argv_good));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("  mul4   mov r0.xyzw, c0.xxyy\n")) << out;

    char *argv_bad[] = {prog, bad, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, disasm_main(2, argv_bad));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("not a 32-bit word: \"zebra\""));

    char missing[] = "/nonexistent/pp_program";
    char *argv_missing[] = {prog, missing, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, disasm_main(2, argv_missing));
    // The message is not checked here, but fetching it ends the capture and gives stderr back.
    testing::internal::GetCapturedStderr();
    unlink(good);
    unlink(bad);
}

} // namespace
