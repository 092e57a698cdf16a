// The test platform's formatting engine: the layout rules, the integer,
// string and floating-point conversions, the refused conversions, and a
// randomised comparison with the C library where both define the same output.
#include "vora_tpi.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Checks the formatting engine by passing it format strings and comparing the text and the
// returned length. F and R turn variable arguments into a va_list for the engine: F returns the
// text, or "<error>" for a negative result, and R returns the bare number. Fixed tables cover
// layout, rounding and refused conversions, and other tests cover cut output, a failing output
// callback and the stream functions. The last test builds random conversions and requires the same
// result from the C library, with floating point left to the fixed cases.
std::string F(const char* format, ...)
{
    std::vector<char> buf(4096);
    va_list ap;
    va_start(ap, format);
    int n = vora_tpi_vsnprintf(buf.data(), buf.size(), format, ap);
    va_end(ap);
    if (n < 0) {
        return "<error>";
    }
    return std::string(buf.data());
}

// Keeps the engine's own return value, which F would hide behind "<error>". The 64-byte buffer is
// enough because the text itself is dropped.
int R(const char* format, ...)
{
    char buf[64];
    va_list ap;
    va_start(ap, format);
    int n = vora_tpi_vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return n;
}

// The got text is produced while the table is being built, so all calls are made before the first
// comparison. The label tells which row failed.
struct format_case {
    const char* what;
    std::string got;
    std::string want;
};

TEST(TpiFormat, EdgeCases)
{
    // The engine gives leading digits and then zeros, not the exact decimal expansion: 1 + 16 + 3
    // + 281 makes the 301 digits of 1e300. In the same way 2^64 ends in 610 below, where the exact
    // value ends in 616.
    const std::string e300 = "1" + std::string(16, '0') + "527" + std::string(281, '0');
    // Short types keep only their low bits: 300 - 256 = 44 and 70000 - 65536 = 4464. A prefix
    // counts towards the width, so %#08x leaves six digits after 0x. Pointers have at least eight
    // digits, even when null. Exact ties go to the even digit: 0.125 becomes 0.12, 0.375 becomes
    // 0.38 and -2.25 becomes -2.2.
    const format_case cases[] = {
        {"width", F("%8d", 42), "      42"},
        {"left", F("%-8d|", 42), "42      |"},
        {"zero pad", F("%08d", 42), "00000042"},
        {"precision beats zero pad", F("%08.3d", 42), "     042"},
        {"sign", F("%+d", 5), "+5"},
        {"sign beats space", F("% +d", 5), "+5"},
        {"space", F("% d", 5), " 5"},
        {"negative zero pad", F("%06d", -42), "-00042"},
        {"zero with precision 0", F("[%.0d]", 0), "[]"},
        {"int64 min", F("%lld", (long long)INT64_MIN), "-9223372036854775808"},
        {"uint64 max", F("%llu", (unsigned long long)UINT64_MAX), "18446744073709551615"},
        {"hh reduces", F("%hhd %hhu", 300, 300), "44 44"},
        {"h reduces", F("%hd %hu", 70000, 70000), "4464 4464"},
        {"z and t", F("%zu %td", (size_t)123, (ptrdiff_t)-7), "123 -7"},
        {"alternate octal", F("%#o %#o", 8u, 0u), "010 0"},
        {"alternate octal precision", F("%#.5o", 8u), "00010"},
        {"alternate hex", F("%#x %#X %#x", 255u, 255u, 0u), "0xff 0XFF 0"},
        {"hex zero pad after prefix", F("%#08x", 255u), "0x0000ff"},
        {"null pointer", F("%p", (void*)nullptr), "0x00000000"},
        {"null pointer width", F("%12p", (void*)nullptr), "  0x00000000"},
        {"pointer", F("%p", (void*)(uintptr_t)0xabcdu), "0x0000abcd"},
        {"string precision", F("%.3s|%.3s", "abcdef", "ab"), "abc|ab"},
        {"string width", F("%5s|%-5s|", "ab", "ab"), "   ab|ab   |"},
        {"null string", F("%s", (const char*)nullptr), "(null)"},
        {"star width char", F("%*c|", -5, 'x'), "x    |"},
        {"char width", F("%3c", 'y'), "  y"},
        {"star precision", F("%.*d", 4, 7), "0007"},
        {"percent", F("100%%"), "100%"},
        {"zero", F("%f", 0.0), "0.000000"},
        {"negative zero", F("%f", -0.0), "-0.000000"},
        {"half to even 2.5", F("%.0f", 2.5), "2"},
        {"half to even 0.5", F("%.0f", 0.5), "0"},
        {"half to even 1.5", F("%.0f", 1.5), "2"},
        {"0.125", F("%.2f", 0.125), "0.12"},
        {"0.375", F("%.2f", 0.375), "0.38"},
        {"alternate point", F("%#.0f", 1.0), "1."},
        {"0.1 at 20", F("%.20f", 0.1), "0.10000000000000000560"},
        {"2^64", F("%.0f", 18446744073709551616.0), "18446744073709551610"},
        {"1e300", F("%.0f", 1e300), e300},
        {"float layout", F("%+010.2f|%-8.1f|", 3.14159, -2.25), "+000003.14|-2.2    |"},
        {"small float", F("%.3f", 0.0005), "0.001"},
        {"long fraction", F("%.30f", 0.5), "0.500000000000000000000000000000"},
        {"float with l", F("%lf", 1.25), "1.250000"},
        {"inf", F("%f", INFINITY), "inf"},
        {"plus inf", F("%+f", INFINITY), "+inf"},
        {"inf ignores zero pad", F("%06f", INFINITY), "   inf"},
        {"negative inf", F("%-6f|", -INFINITY), "-inf  |"},
        {"nan", F("%f", NAN), "nan"},
    };
    for (const format_case& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

TEST(TpiFormat, RefusedConversionsReturnMinusOne)
{
    // The z modifier is accepted with unsigned conversions and t with signed ones, so %zd and %tu
    // are refused. "abc%" and "%5" end before a conversion letter is reached.
    const char* const refused[] = {"%zd", "%tu", "%lc", "%hn", "%hhn", "%e", "%g", "%Lf", "abc%", "%5", "%ls"};
    for (const char* f : refused) {
        EXPECT_EQ(R(f, 1, 2), -1) << f;
    }
    // What was emitted before the refused conversion stays emitted.
    char buf[16];
    EXPECT_EQ(vora_tpi_snprintf(buf, sizeof buf, "ab%e", 1.0), -1);
    EXPECT_STREQ(buf, "ab");
}

TEST(TpiFormat, CountConversionStoresCharactersWritten)
{
    int n = -1;
    long ln = -1;
    size_t zn = 0;
    // Each count covers what was written before it: 3 after "abc", then 8 once the padded number
    // has added 5. The counts themselves print nothing.
    EXPECT_EQ(F("abc%n%5d%ln%zn", &n, 1, &ln, &zn), "abc    1");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ln, 8);
    EXPECT_EQ(zn, 8u);
}

TEST(TpiFormat, SnprintfCutsButReportsWholeLength)
{
    char buf[8] = "xxxxxxx";
    // A size of 4 leaves room for three characters and the terminator. The result is still the
    // full length, so a caller can detect the cut by comparing it with the size.
    EXPECT_EQ(vora_tpi_snprintf(buf, 4, "%s", "1234567"), 7);
    EXPECT_STREQ(buf, "123");
    // A null buffer with size 0 only measures the text.
    EXPECT_EQ(vora_tpi_snprintf(nullptr, 0, "%s", "1234567"), 7);
    char one[1] = {'z'};
    EXPECT_EQ(vora_tpi_snprintf(one, 1, "%d", 42), 2);
    EXPECT_EQ(one[0], '\0');
}

TEST(TpiFormat, OutputErrorStopsTheEngine)
{
    // Takes three characters and then refuses the rest. It reaches the callback through the
    // argument pointer, since the callback captures nothing.
    struct sink {
        int accepted;
        std::string text;
    } s{3, ""};
    auto out = [](char c, void* arg) -> int {
        sink* k = static_cast<sink*>(arg);
        if (k->accepted == 0) {
            return -7;
        }
        k->accepted--;
        k->text += c;
        return 0;
    };
    auto call = [&](const char* format, ...) {
        va_list ap;
        va_start(ap, format);
        int r = vora_tpi_format_string(out, &s, format, ap);
        va_end(ap);
        return r;
    };
    // The callback's own code comes back unchanged, and nothing is emitted after the refusal.
    EXPECT_EQ(call("%s", "abcdef"), -7);
    EXPECT_EQ(s.text, "abc");
}

TEST(TpiFormat, HugeWidthsAndPrecisionsDoNotOverflow)
{
    // Neither a 20-digit precision nor a negative one may shorten the string. The digits must not
    // wrap to a small number, and INT32_MIN cannot be negated, so a negative precision has to be
    // treated as absent.
    EXPECT_EQ(F("%.99999999999999999999s", "abc"), "abc");
    EXPECT_EQ(F("%.*s|%.-4s", INT32_MIN, "abc", "xyz"), "abc|xyz");
    // One digit, the point and 1000 decimals make 1002 characters.
    EXPECT_EQ(vora_tpi_snprintf(nullptr, 0, "%.1000f", 1.0), 1002);
    EXPECT_EQ(F("%.340f", 4.9406564584124654e-324).substr(0, 8), "0.000000");
    // The largest double has 309 digits before the point, which the engine's working space has to
    // hold.
    EXPECT_EQ(F("%.0f", 1.7976931348623157e308).size(), 309u);
}

TEST(TpiFormat, StreamOutputAndPrintfResult)
{
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vora_tpi_fprintf(f, "%d-%s", 12, "ab"), 5);
    fflush(f);
    rewind(f);
    // The array is zeroed and one byte fewer is read, so the text is terminated for the
    // comparison.
    char buf[16] = {};
    ASSERT_EQ(fread(buf, 1, sizeof buf - 1, f), 5u);
    EXPECT_STREQ(buf, "12-ab");
    fclose(f);

    testing::internal::CaptureStdout();
    EXPECT_EQ(vora_tpi_printf("x=%03d\n", 7), 6);
    // Unlike the C function, this puts adds no line break, so "tail" ends the captured text.
    EXPECT_EQ(vora_tpi_puts("tail"), 1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x=007\ntail");
}

// Integer, string and character conversions compared with the C library, leaving
// out what is defined differently here (refused modifiers, negative precisions, a
// null string, zero padding of strings and characters).
TEST(TpiFormat, RandomisedComparisonWithCLibrary)
{
    // The fixed seed repeats the same sequence on each run, so a reported mismatch can be
    // reproduced.
    std::mt19937 rng(20261214);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const char flag_chars[] = " #+-0";
    const char* const strings[] = {"", "a", "hello", "tab\there", "a longer string of text"};
    for (int iter = 0; iter < 20000; iter++) {
        // The brackets make padding at both ends visible in the compared text.
        std::string spec = "[%";
        bool no_zero_flag = false;
        const char conversions[] = "diuoxXcs";
        char conv = conversions[pick(8)];
        no_zero_flag = conv == 'c' || conv == 's';
        int nflags = pick(4);
        for (int k = 0; k < nflags; k++) {
            char fc = flag_chars[pick(5)];
            // C leaves zero padding of strings and characters undefined, so there is no reference
            // output to compare with.
            if (fc == '0' && no_zero_flag) {
                continue;
            }
            // The same holds for # with these conversions.
            if (fc == '#' && (conv == 'c' || conv == 's' || conv == 'd' || conv == 'i' || conv == 'u')) {
                continue;
            }
            spec += fc;
        }
        bool star_width = pick(6) == 0;
        // A width given by argument runs from -12 to 12, and a negative one means left alignment.
        // A written width of 0 is left out, since that digit would be read as a flag.
        int width = pick(25) - (star_width ? 12 : 0);
        if (star_width) {
            spec += '*';
        } else if (width > 0) {
            spec += std::to_string(width);
        }
        bool star_precision = false;
        int precision = -1;
        if (conv != 'c' && pick(2) == 0) {
            spec += '.';
            // The precision stays between 0 and 21, so the star form passes no negative value.
            precision = pick(22);
            if (pick(5) == 0) {
                star_precision = true;
                spec += '*';
            } else {
                spec += std::to_string(precision);
            }
        }
        std::string mod;
        if (conv != 'c' && conv != 's') {
            // The lists differ in their last entry because the engine takes t only with signed
            // conversions and z only with unsigned ones.
            const char* const signed_mods[] = {"", "hh", "h", "l", "ll", "t"};
            const char* const unsigned_mods[] = {"", "hh", "h", "l", "ll", "z"};
            mod = (conv == 'd' || conv == 'i') ? signed_mods[pick(6)] : unsigned_mods[pick(6)];
        }
        spec += mod;
        spec += conv;
        spec += ']';

        uint64_t raw = ((uint64_t)rng() << 32) | rng();
        // About a third of the values are cut below 1000, so that width and precision often exceed
        // the number of digits.
        if (pick(3) == 0) {
            raw %= 1000;
        }
        const char* str = strings[pick(5)];

        char ours[256];
        char theirs[256];
        int n_ours = 0;
        int n_theirs = 0;
        // The type of value is deduced, so both functions receive exactly the type the modifier
        // calls for. Star arguments are read before the value, width first and then precision, so
        // each combination needs its own call.
        auto both = [&](auto value) {
            if (star_width && star_precision) {
                n_ours = vora_tpi_snprintf(ours, sizeof ours, spec.c_str(), width, precision, value);
                n_theirs = snprintf(theirs, sizeof theirs, spec.c_str(), width, precision, value);
            } else if (star_width) {
                n_ours = vora_tpi_snprintf(ours, sizeof ours, spec.c_str(), width, value);
                n_theirs = snprintf(theirs, sizeof theirs, spec.c_str(), width, value);
            } else if (star_precision) {
                n_ours = vora_tpi_snprintf(ours, sizeof ours, spec.c_str(), precision, value);
                n_theirs = snprintf(theirs, sizeof theirs, spec.c_str(), precision, value);
            } else {
                n_ours = vora_tpi_snprintf(ours, sizeof ours, spec.c_str(), value);
                n_theirs = snprintf(theirs, sizeof theirs, spec.c_str(), value);
            }
        };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        if (conv == 's') {
            both(str);
        } else if (conv == 'c') {
            // Gives codes 32 to 125, all of them printable, so no terminator can cut the
            // comparison short.
            both((int)(raw % 94 + 32));
        } else if (mod == "l") {
            both((long)raw);
        } else if (mod == "ll") {
            both((long long)raw);
        } else if (mod == "z") {
            both((size_t)raw);
        } else if (mod == "t") {
            both((ptrdiff_t)raw);
        } else {
            // hh and h also take an int, because shorter integers are promoted in variable
            // arguments; the reduction is left to the formatter.
            both((int)(uint32_t)raw);
        }
#pragma GCC diagnostic pop
        ASSERT_EQ(std::string(ours), std::string(theirs)) << spec << " raw=" << raw;
        // The lengths are compared too, since equal text alone would not reveal a wrong return
        // value.
        ASSERT_EQ(n_ours, n_theirs) << spec;
    }
}

} // namespace
