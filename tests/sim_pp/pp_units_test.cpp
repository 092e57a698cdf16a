// The interpreter's units on one-word programs assembled field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim/pp/pp_interp.h"

namespace {

using namespace vora_sim::pp;
using Fields = std::vector<std::pair<u32, unsigned>>; /* (value, width), least significant first */

/* One end-of-program word with the given unit fields (unit index -> fields) and constants. */
std::vector<u32> assemble(const std::vector<std::pair<Unit, Fields>> &units, const std::vector<u16> &c0,
                          const std::vector<u16> &c1 = {})
{
    std::vector<bool> bits(32, false);
    auto put = [&bits](u32 value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) bits.push_back(((value >> i) & 1u) != 0);
    };
    u32 header = 1u << 5; /* end of program */
    for (const auto &u : units) {
        header |= 1u << (7 + static_cast<int>(u.first));
        for (const auto &f : u.second) put(f.first, f.second);
    }
    for (int b = 0; b < 2; ++b) {
        const std::vector<u16> &c = b == 0 ? c0 : c1;
        if (c.empty()) continue;
        header |= 1u << (17 + b);
        for (int i = 0; i < 4; ++i) put(i < static_cast<int>(c.size()) ? c[i] : 0, 16);
    }
    u32 length = static_cast<u32>((bits.size() + 31) / 32);
    header |= length;
    std::vector<u32> words(length, 0);
    for (size_t i = 0; i < bits.size(); ++i) words[i / 32] |= (bits[i] ? 1u : 0u) << (i % 32);
    words[0] |= header;
    return words;
}

std::vector<float> run(const std::vector<u32> &words)
{
    Interpreter interp([&words](u32 address, u32 *dst, u32 count) {
        if (address / 4u + count > words.size()) return false;
        std::memcpy(dst, &words[address / 4u], count * 4u);
        return true;
    });
    FragmentInput in;
    in.position[0] = 3.5f;
    in.position[1] = 7.5f;
    FragmentResult out;
    std::string error;
    EXPECT_TRUE(interp.run(0, words[0] & 0x1Fu, in, &out, &error)) << error;
    return std::vector<float>(out.color, out.color + 4);
}

/* Vector operand: register, swizzle byte, abs, neg. */
Fields vec(u32 reg, u32 swizzle = 0xE4, bool abs = false, bool neg = false)
{
    return {{reg, 4}, {swizzle, 8}, {abs ? 1u : 0u, 1}, {neg ? 1u : 0u, 1}};
}

Fields join(std::initializer_list<Fields> parts)
{
    Fields out;
    for (const Fields &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

constexpr u16 kOne = 0x3C00, kTwo = 0x4000, kHalf = 0x3800, kQuarter = 0x3400, kMinusOne = 0xBC00, kFour = 0x4400;

TEST(PpUnits, OperationsAndOutputModes)
{
    struct Case {
        const char *name;
        std::vector<u32> words;
        std::vector<float> expected;
    } cases[] = {
        {"mul4 saturated square",
         assemble({{Unit::Mul4, join({vec(12), vec(12), {{0, 4}, {0xF, 4}, {1, 2}, {0, 5}}})}}, {kTwo, kHalf, kMinusOne, kQuarter}),
         {1.0f, 0.25f, 1.0f, 0.0625f}},
        {"mul4 min with negated absolute operand",
         assemble({{Unit::Mul4, join({vec(12), vec(12, 0x00, true, true), {{0, 4}, {0xF, 4}, {0, 2}, {16, 5}}})}},
                  {kTwo, kHalf, kMinusOne, kQuarter}),
         {-2.0f, -2.0f, -2.0f, -2.0f}},
        {"add4 hadd4 replicated",
         assemble({{Unit::Add4, join({vec(12), vec(0), {{0, 4}, {0xF, 4}, {0, 2}, {17, 5}, {0, 1}}})}}, {kOne, kTwo, kHalf, kQuarter}),
         {3.75f, 3.75f, 3.75f, 3.75f}},
        {"add4 reads the multiplier directly",
         assemble({{Unit::Mul4, join({vec(12), vec(12), {{0, 4}, {0, 4}, {0, 2}, {0, 5}}})},
                   {Unit::Add4, join({vec(0), vec(12), {{0, 4}, {0xF, 4}, {0, 2}, {0, 5}, {1, 1}}})}},
                  {kOne, kTwo, kHalf, kQuarter}),
         {2.0f, 6.0f, 0.75f, 0.3125f}},
        {"add1 floor into r0.y, scalar multiplier feeding it",
         assemble({{Unit::Mul1, {{12 * 4 + 1, 6}, {0, 1}, {0, 1}, {12 * 4 + 3, 6}, {0, 1}, {0, 1}, {0, 6}, {0, 1}, {0, 2}, {0, 5}}},
                   {Unit::Add1, {{0, 6}, {0, 1}, {0, 1}, {0, 8}, {1, 6}, {1, 1}, {0, 2}, {12, 5}, {1, 1}}}},
                  {kOne, kFour, kHalf, kHalf}),
         {0.0f, 2.0f, 0.0f, 0.0f}},
        {"lut reciprocal",
         assemble({{Unit::Lut, {{0, 2}, {0, 4}, {0, 8}, {0, 1}, {0, 1}, {12 * 4 + 0, 6}, {0, 2}, {0, 6}}}}, {kFour}),
         {0.25f, 0.0f, 0.0f, 0.0f}},
        {"lut vector by scalar",
         assemble({{Unit::Lut, {{3, 2}, {0xE4, 8}, {13, 4}, {0, 1}, {1, 1}, {12 * 4 + 1, 6}, {0xF, 4}, {0, 4}}}}, {kOne, kTwo},
                  {kOne, kHalf, kQuarter, kMinusOne}),
         {-2.0f, -1.0f, -0.5f, 2.0f}},
        {"store moves a whole register",
         assemble({{Unit::Store, {{0, 4}, {13 * 4, 6}, {2, 2}, {0, 6}, {0, 6}, {0, 1}, {0, 16}}}}, {}, {kOne, kTwo, kHalf, kQuarter}),
         {1.0f, 2.0f, 0.5f, 0.25f}},
        {"varying unit position",
         assemble({{Unit::Var, {{11, 5}, {0, 2}, {0, 2}, {0, 1}, {15, 4}, {0, 1}, {0, 1}, {0, 8}, {0xF0, 8}, {0, 2}}}}, {}),
         {3.5f, 7.5f, 0.0f, 1.0f}},
        {"vector adder extended swizzle",
         assemble({{Unit::Add4, {{12, 4}, {0, 8}, {0, 1}, {1, 1}, {3, 3}, {2, 3}, {1, 3}, {0, 3}, {0, 2},
                                  {0, 4}, {0xF, 4}, {0, 2}, {22, 5}, {0, 1}}}},
                  {kOne, kTwo, kHalf, kQuarter}),
         {-0.25f, -0.5f, -2.0f, -1.0f}},
    };
    for (const Case &c : cases) EXPECT_EQ(c.expected, run(c.words)) << c.name;
}

} // namespace
