// The test platform's random generator: its sequence against the reference
// generator, skipping, ranges, buffers and floating-point helpers.
#include "vora_tpi_rand.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// Checks the generator by drawing words from it and comparing them with std::mt19937, with the
// tempering below, or with a second generator. Two states started from the same seed and skip stay
// in lockstep, so one can drive a helper while the other supplies the raw word the helper must
// have used. That works only while both consume equally many words, which is why the exact
// comparisons come before the loops that draw from one state alone.
uint32_t temper(uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

TEST(TpiRand, MatchesReferenceAfterFirstBlock)
{
    vora_tpi_rand_state s;
    vora_tpi_rand_init(&s, 5489, 624);
    // Skipped words count as generated, so the counter is already 624 before the first draw.
    EXPECT_EQ(s.generated, 624u);
    std::mt19937 reference(5489);
    for (int i = 0; i < 10000; i++) {
        ASSERT_EQ(_vora_tpi_rand_yield_32bit(&s), reference()) << "draw " << i;
    }
}

TEST(TpiRand, FirstBlockIsTheTemperedSeedState)
{
    vora_tpi_rand_state s;
    vora_tpi_rand_init(&s, 5489, 0);
    EXPECT_EQ(s.seed, 5489u);
    // The first state word is the seed itself, so the first output is the seed tempered, without
    // any mixing of the block.
    EXPECT_EQ(_vora_tpi_rand_yield_32bit(&s), temper(5489));
    for (int i = 1; i < 624; i++) {
        _vora_tpi_rand_yield_32bit(&s);
    }
    std::mt19937 reference(5489);
    // One draw plus the loop's 623 use up the block of 624, so draw 625 is the first one that
    // std::mt19937 also gives.
    EXPECT_EQ(_vora_tpi_rand_yield_32bit(&s), reference());
    EXPECT_EQ(s.generated, 625u);
}

TEST(TpiRand, SkipEqualsDrawing)
{
    // 623 skips up to the last word of the first block, 624 up to the first word after it, and
    // 1000 into the middle of the second.
    for (uint32_t n : {0u, 1u, 623u, 624u, 1000u}) {
        vora_tpi_rand_state skipped;
        vora_tpi_rand_state drawn;
        vora_tpi_rand_init(&skipped, 42, n);
        vora_tpi_rand_init(&drawn, 42, 0);
        for (uint32_t i = 0; i < n; i++) {
            _vora_tpi_rand_yield_32bit(&drawn);
        }
        EXPECT_EQ(_vora_tpi_rand_yield_32bit(&skipped), _vora_tpi_rand_yield_32bit(&drawn)) << n;
        EXPECT_EQ(skipped.generated, n + 1);
        EXPECT_EQ(drawn.generated, n + 1);
    }
}

TEST(TpiRand, Ranges)
{
    vora_tpi_rand_state s;
    vora_tpi_rand_state raw;
    vora_tpi_rand_init(&s, 7, 0);
    vora_tpi_rand_init(&raw, 7, 0);
    EXPECT_EQ(vora_tpi_rand_gen_uint32(&s, 0, 0xffffffffu), _vora_tpi_rand_yield_32bit(&raw));
    EXPECT_EQ(vora_tpi_rand_gen_uint64(&s, 0, UINT64_MAX), _vora_tpi_rand_yield_64bit(&raw));
    EXPECT_EQ(vora_tpi_rand_gen_int32(&s, INT32_MIN, INT32_MAX),
              (int32_t)(0x80000000u + _vora_tpi_rand_yield_32bit(&raw)));
    // Both ends belong to the range: 200 - 100 + 1 = 101 values, hence the remainder by 101.
    EXPECT_EQ(vora_tpi_rand_gen_uint16(&s, 100, 200), 100 + _vora_tpi_rand_yield_32bit(&raw) % 101);

    std::set<int> seen;
    for (int i = 0; i < 2000; i++) {
        EXPECT_EQ(vora_tpi_rand_gen_uint8(&s, 10, 10), 10);
        int8_t v8 = vora_tpi_rand_gen_int8(&s, -128, 127);
        (void)v8;
        int32_t v = vora_tpi_rand_gen_int32(&s, -5, 5);
        ASSERT_GE(v, -5);
        ASSERT_LE(v, 5);
        seen.insert(v);
        int64_t w = vora_tpi_rand_gen_int64(&s, -3, 3);
        ASSERT_GE(w, -3);
        ASSERT_LE(w, 3);
        int16_t h = vora_tpi_rand_gen_int16(&s, -1000, -990);
        ASSERT_GE(h, -1000);
        ASSERT_LE(h, -990);
    }
    // From -5 to 5 there are 11 values, and 2000 draws must reach each one, both ends included.
    EXPECT_EQ(seen.size(), 11u);
}

TEST(TpiRand, BufferUsesLowBytesFirst)
{
    vora_tpi_rand_state s;
    vora_tpi_rand_state raw;
    vora_tpi_rand_init(&s, 99, 0);
    vora_tpi_rand_init(&raw, 99, 0);
    // The seventh byte lies past the requested six and must keep its 0xee.
    unsigned char buf[7] = {0, 0, 0, 0, 0, 0, 0xee};
    vora_tpi_rand_gen_buffer(&s, buf, 6);
    // Six bytes take two words: four bytes from the first and the low two of the second.
    EXPECT_EQ(s.generated, 2u);
    uint32_t a = _vora_tpi_rand_yield_32bit(&raw);
    uint32_t b = _vora_tpi_rand_yield_32bit(&raw);
    const unsigned char want[7] = {(unsigned char)a,        (unsigned char)(a >> 8), (unsigned char)(a >> 16),
                                   (unsigned char)(a >> 24), (unsigned char)b,       (unsigned char)(b >> 8),
                                   0xee};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(buf[i], want[i]) << i;
    }
}

TEST(TpiRand, FloatingPointRanges)
{
    vora_tpi_rand_state s;
    vora_tpi_rand_state raw;
    vora_tpi_rand_init(&s, 1, 0);
    vora_tpi_rand_init(&raw, 1, 0);
    // Dividing by 2^32 - 1 makes the largest word give exactly 1.0, so the ranges below are
    // closed.
    EXPECT_EQ(vora_tpi_rand_gen_ufloat(&s), (float)(_vora_tpi_rand_yield_32bit(&raw) / 4294967295.0));
    for (int i = 0; i < 1000; i++) {
        float u = vora_tpi_rand_gen_ufloat(&s);
        float sf = vora_tpi_rand_gen_sfloat(&s);
        double ud = vora_tpi_rand_gen_udouble(&s);
        double sd = vora_tpi_rand_gen_sdouble(&s);
        ASSERT_TRUE(u >= 0.0f && u <= 1.0f);
        ASSERT_TRUE(sf >= -1.0f && sf <= 1.0f);
        ASSERT_TRUE(ud >= 0.0 && ud <= 1.0);
        ASSERT_TRUE(sd >= -1.0 && sd <= 1.0);
    }
}

} // namespace
