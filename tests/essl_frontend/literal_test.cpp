// Exact conversion of floating-point literal texts, compared with the C library's
// correctly rounded conversion.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "frontend/data_type.h"
#include "frontend_test_support.h"
#include "tests/support/essl/test_kit.h"

using namespace essl;

namespace {

// Compares the compiler's text-to-double conversion with strtod bit for bit. convert_bits runs the
// compiler's conversion on the fixture's pool, reference_bits runs strtod, and expect_as_reference
// demands success and equal bits from the two. The tests feed these helpers edge values, seeded
// random literals and extreme lengths, while the accepted text forms and the behaviour on a failed
// allocation are checked by direct calls.
class LiteralTest : public essl_test::TargetTest {
protected:
    uint64_t convert_bits(const std::string &text, int *ok = nullptr)
    {
        // If the conversion leaves d unwritten, the caller gets the bits of 12345.0 instead of
        // those of an uninitialised double.
        double d = 12345.0;
        int r = _essl_convert_string_to_double(&pool, text.c_str(), &d);
        if (ok != nullptr) *ok = r;
        uint64_t bits;
        // Comparing bit patterns tells -0.0 from 0.0, which == on doubles would treat as equal.
        std::memcpy(&bits, &d, sizeof(bits));
        return bits;
    }
    static uint64_t reference_bits(const std::string &text)
    {
        double d = std::strtod(text.c_str(), nullptr);
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof(bits));
        return bits;
    }
    void expect_as_reference(const std::string &text)
    {
        int ok = 0;
        uint64_t got = convert_bits(text, &ok);
        EXPECT_EQ(ok, 1) << text;
        EXPECT_EQ(got, reference_bits(text)) << text;
    }
};

}  // namespace

TEST_F(LiteralTest, EdgeCasesMatchCorrectRounding)
{
    // 9007199254740993 is 2^53 + 1, a tie that goes to the even ...992, while the same number with
    // a far trailing 1 must go up to ...994. Near zero, 2.4e-324 lies under half the smallest
    // subnormal and gives 0, and 2.5e-324 lies over it and gives 4.9e-324.
    const char *texts[] = {
        "0.5", "1.5", "0.1", "123.456", "2.5e-3", "1e10", "-0.0", "0e99", "1e309", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.797693134862315807e308", "4.9e-324", "2.4e-324", "2.5e-324", "1e-400",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "2.225073858507201136057409796709131975934819546351645"
        "6484e-308",  // halfway between the largest subnormal and the smallest normal
        "9007199254740993", "9007199254740995", "9007199254740993.0000000000000000000001",
        "4.4501477170144022721148195934182639518696390927032912960468522194496444440421538910330590478162701758"
        "282983178e-308",
        "1234567890123456789.0", "0.000000000000000000000000000000000001", "123456789012345678901234567890e-40",
        "1e22", "1e23", "8.98846567431158e307", "5e-324", "7.4109846876186982e-323", "3.4028235677973366e38",
        "1e-320", "0.1e1", ".0001e+4"};
    for (const char *t : texts) expect_as_reference(t);
}

TEST_F(LiteralTest, RandomLiteralsMatchCorrectRounding)
{
    std::mt19937_64 rng(20261214);
    for (int i = 0; i < 3000; ++i) {
        int digits = 1 + (int)(rng() % 25);
        std::string mant;
        for (int k = 0; k < digits; ++k) mant += (char)('0' + rng() % 10);
        // The point may land at either end, so forms such as ".123" and "123." occur too.
        size_t point = rng() % (mant.size() + 1);
        mant.insert(point, ".");
        if (mant == ".") mant = "0.";
        // Exponents run from -350 to 349, past both ends of the double range, so overflow and
        // underflow are drawn as well.
        int exp = (int)(rng() % 700) - 350;
        expect_as_reference(mant + "e" + std::to_string(exp));
    }
    // Doubles printed with 17 digits, and the halfway points next to them.
    for (int i = 0; i < 2000; ++i) {
        // The mask clears the sign and the lowest exponent bit. The exponent field can then never
        // be all ones, which keeps infinities and NaNs out.
        uint64_t bits = rng() & 0x7fefffffffffffffull;
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%.17g", d);
        expect_as_reference(buf);
        double next = std::nextafter(d, INFINITY);
        // A midpoint needs one significand bit more than a double has, hence the sum in long
        // double.
        long double mid = ((long double)d + (long double)next) / 2;
        std::snprintf(buf, sizeof(buf), "%.40Lg", mid);
        expect_as_reference(buf);
    }
}

TEST_F(LiteralTest, TextForms)
{
    struct row {
        const char *text;
        int ok;
        double value;
    };
    // A valid prefix is enough: "1.2.3" stops at the second point and gives 1.2. "1e+" passes as
    // 1.0, but "1e" and "1ex" fail.
    const row rows[] = {
        {"1.2.3", 1, 1.2}, {"1e+", 1, 1.0}, {"  7", 1, 7.0}, {"+7", 1, 7.0}, {"1.5f", 1, 1.5}, {"5.", 1, 5.0},
        {".5", 1, 0.5},    {"1ex", 0, 0},   {".", 0, 0},     {"e5", 0, 0},  {"-x", 0, 0},   {"1e", 0, 0},
    };
    for (const row &r : rows) {
        double d = -1.0;
        EXPECT_EQ(_essl_convert_string_to_double(&pool, r.text, &d), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(d, r.value) << r.text;
        }
    }
}

TEST_F(LiteralTest, HugeExponentsAndDigitRunsAreDecidedQuickly)
{
    // The exponent does not fit an integer type, yet the result must be infinity, just as strtod
    // gives for 1e999999.
    EXPECT_EQ(convert_bits("1e999999999999999999999999"), reference_bits("1e999999"));
    EXPECT_EQ(convert_bits("1e-999999999999999999999999"), 0u);
    // A zero mantissa stays zero whatever the exponent.
    EXPECT_EQ(convert_bits("0.0000000000e999999999999"), 0u);
    std::string many(100000, '3');
    expect_as_reference(many);
    expect_as_reference("0." + many);
    expect_as_reference(many + "e-100000");
    // A tie broken only by a digit far behind the kept ones.
    expect_as_reference("9007199254740993" + std::string(2000, '0') + "1e-2001");
    // Without the trailing 1 this is an exact tie again and must round to the even neighbour,
    // 9007199254740992.
    expect_as_reference("9007199254740993" + std::string(2000, '0') + "e-2000");
}

TEST_F(LiteralTest, OutOfMemoryGivesFailure)
{
    // Counting from the allocations already made leaves the fixture's setup alone and aims the
    // failure at the conversion, which must return 0 and leave d at 3.0.
    tracker.fail_on_allocation = tracker.allocations + 1;
    double d = 3.0;
    EXPECT_EQ(_essl_convert_string_to_double(&pool, "123.456e-7", &d), 0);
    EXPECT_EQ(d, 3.0);
}
