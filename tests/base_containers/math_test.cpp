// Integer power-of-two helpers.
#include <gtest/gtest.h>

#include <climits>

#include "base/vora_math.h"
#include "check_death.h"

namespace {

// Checks the integer power-of-two helpers against tables of edge values, and their refusal of
// invalid input in a child process.
TEST(MathHelpers, IsPow2)
{
    // Zero and INT_MIN count as powers of two here: neither has more than one bit set.
    const struct {
        s32 n;
        bool pow2;
    } cases[] = {{0, true},  {1, true},        {2, true},        {3, false},   {6, false},
                 {1024, true}, {0x40000000, true}, {0x40000001, false}, {-1, false}, {INT_MIN, true}};
    for (const auto &c : cases) EXPECT_EQ(c.pow2, _vora_is_pow2(c.n) == VORA_TRUE) << c.n;
}

TEST(MathHelpers, LogBase2OfEveryPowerOfTwo)
{
    // Stops at 30 because 1u << 31 becomes negative as an s32, which the logarithm refuses.
    for (s32 e = 0; e <= 30; ++e) EXPECT_EQ(e, _vora_log_base2((s32)(1u << e))) << e;
}

TEST(MathHelpers, CeilPow2)
{
    // Rounds up, so 5 gives 8. Above 0x80000000 no power of two fits in a u32, and the expected
    // result is 0.
    const struct {
        u32 x, expected;
    } cases[] = {{0, 0},          {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 1024}, {0x40000001u, 0x80000000u},
                 {0x80000000u, 0x80000000u}, {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
    for (const auto &c : cases) EXPECT_EQ(c.expected, _vora_ceil_pow2(c.x)) << c.x;
}

TEST(MathHelpersDeathTest, LogBase2RefusesWhatHasNoIntegerLogarithm)
{
    EXPECT_CHECK_FAILS(_vora_log_base2(0), "0 or negative numbers have no logrithm\n");
    EXPECT_CHECK_FAILS(_vora_log_base2(-8), "0 or negative numbers have no logrithm\n");
    // 12 is positive but has two bits set, so it passes the sign check and fails the second one.
    EXPECT_CHECK_FAILS(_vora_log_base2(12), "Non-power-of-two values have no integer logarithm\n");
}

} // namespace
