// Render state word encoder and the dummy RSW.
#include <gtest/gtest.h>
#include <unistd.h>

#include "shared/vk3_rsw.h"

namespace {

TEST(RswEncode, ReplacesFieldsAndIgnoresShiftsOfThirtyTwoOrMore)
{
    struct Case {
        u32 before, subword, mask, shift, value, after;
    } cases[] = {
        {0xFFFFFFFFu, 3, 0xF, 12, 0x3, 0xFFFF3FFFu},
        {0x00000000u, 3, 0x1, 31, 0x1, 0x80000000u},
        {0x12345678u, 3, 0xFFFFFFC0u, 0, 0x40000000u, 0x40000038u},
        {0xFFFFFFFFu, 3, 0xF, 32, 0x0, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 3, 0xF, 40, 0x0, 0xFFFFFFFFu},
        /* The value is not masked: bits outside the field are combined by exclusive or. */
        {0x000000F0u, 3, 0x1, 0, 0x11, 0x000000E1u},
    };
    for (const Case &c : cases) {
        vk3_rsw rsw = {};
        rsw.words[c.subword] = c.before;
        __vk3_rsw_encode(&rsw, c.subword, c.mask, c.shift, c.value);
        EXPECT_EQ(c.after, rsw.words[c.subword]) << "shift " << c.shift;
        for (u32 w = 0; w < 16; ++w) {
            if (w != c.subword) {
                EXPECT_EQ(0u, rsw.words[w]);
            }
        }
    }
}

TEST(RswEncode, WordIndexPastTheRecordChangesNothing)
{
    vk3_rsw rsw[2] = {};
    __vk3_rsw_encode(&rsw[0], 16, 0xFFFFFFFFu, 0, 0xFFFFFFFFu);
    for (u32 w = 0; w < 16; ++w) {
        EXPECT_EQ(0u, rsw[0].words[w]);
        EXPECT_EQ(0u, rsw[1].words[w]);
    }
}

TEST(RswDummy, FillsShaderAddressLengthAndSamplePlanes)
{
    vk3_rsw rsw;
    for (u32 &w : rsw.words) w = 0xDEADBEEFu;
    /* The frame builder's block at 0x40000000 holds the dummy shader at byte 64. */
    __vk3_rsw_dummy(&rsw, 0x40000040u, 5);
    for (u32 w = 0; w < 16; ++w) {
        u32 expected = w == 8 ? 0x0000F008u : w == 9 ? 0x40000045u : w == 13 ? 0x00000100u : 0u;
        EXPECT_EQ(expected, rsw.words[w]) << "word " << w;
    }
}

TEST(RswDummyDeathTest, RefusesMissingShader)
{
    vk3_rsw rsw = {};
    /* The banner goes to standard output; the child sends it where the death test looks. */
    EXPECT_DEATH((dup2(2, 1), __vk3_rsw_dummy(&rsw, 0, 5)), "Invalid shader_addr");
    EXPECT_DEATH((dup2(2, 1), __vk3_rsw_dummy(&rsw, 0x40000000u, 0)), "Invalid first instruction length");
    EXPECT_DEATH((dup2(2, 1), __vk3_rsw_dummy(nullptr, 0x40000000u, 5)), "Null pointer rsw");
}

} // namespace
