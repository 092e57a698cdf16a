// Raw tokens of the scanner and integer literal conversion.
#include <string>
#include <vector>

#include "frontend_test_support.h"

using namespace essl;
using essl_test::front_end;

namespace {

// One token with its own copy of the text, which the scanner hands out as a pointer and a length.
struct scanned {
    Token tok;
    std::string text;
};

// Collects tokens up to and including the end of file, which is why expected strings finish with
// "0:". The limit stops the loop should the scanner never report the end.
std::vector<scanned> scan_all(front_end &f, size_t limit = 100)
{
    std::vector<scanned> out;
    for (size_t i = 0; i < limit; ++i) {
        string s;
        Token t = _essl_scanner_get_token(&f.fe()->scan_context, &s);
        out.push_back({t, std::string(s.ptr, (size_t)s.len)});
        if (t == TOK_END_OF_FILE) break;
    }
    return out;
}

// Joins the tokens as "number:text" with single spaces. A blank token's own text comes before the
// separator, so it shows up as "32:" followed by two spaces.
std::string kinds(const std::vector<scanned> &v)
{
    std::string out;
    for (const scanned &s : v) {
        if (!out.empty()) out += ' ';
        out += std::to_string((int)s.tok) + ":" + s.text;
    }
    return out;
}

std::string scan(const std::string &src)
{
    front_end f(src);
    return kinds(scan_all(f));
}

}  // namespace

TEST(Scanner, TokenKindsAndTexts)
{
    struct row {
        const char *src;
        const char *expected;
    };
    // The rows pin down where tokens split. "\r\n" and "\n\r" are one newline each, "\r\r" is two,
    // and a "\r" right after a blank joins the whitespace. A block comment becomes one blank,
    // while a line comment leaves no token. "1.2.3" splits into 1.2 and .3, and "09" stays one
    // integer token although its conversion fails later.
    const row rows[] = {
        {"", "0:"},
        {"a\r\nb", "259:a 10:\r\n 259:b 0:"},
        {"a\n\nb", "259:a 10:\n 10:\n 259:b 0:"},
        {"a\n\rb\r\rc", "259:a 10:\n\r 259:b 10:\r 10:\r 259:c 0:"},
        {"a \rb", "259:a 32: \r 259:b 0:"},
        {"a//c\nb", "259:a 10:\n 259:b 0:"},
        {"a//c", "259:a 0:"},
        {"a/* x */b", "259:a 32:  259:b 0:"},
        {">>= <<= ^^ != ** ++", "355:>>= 32:  356:<<= 32:  363:^^ 32:  161:!= 32:  42:* 42:* 32:  359:++ 0:"},
        {".5 5. 1.2.3 .x", "256:.5 32:  256:5. 32:  256:1.2 256:.3 32:  46:. 259:x 0:"},
        {"1.0f 1abc 0x1F 09 1e+ 1.e", "256:1.0 259:f 32:  257:1 259:abc 32:  257:0x1F 32:  257:09 32:  256:1e+ 32:  256:1.e 0:"},
        {"centroid samplerExternalOES while", "259:centroid 32:  259:samplerExternalOES 32:  302:while 0:"},
        {"\\\n", "92:\\ 10:\n 0:"},
    };
    for (const row &r : rows) EXPECT_EQ(scan(r.src), r.expected) << "source: " << r.src;
}

TEST(Scanner, NulByteEndsTheInputForGood)
{
    // The explicit length is needed: built from the literal alone, the string would end at the NUL
    // and y and z would never be in the input.
    front_end f(std::string("x\0y z", 5));
    EXPECT_EQ(kinds(scan_all(f)), "259:x 0:");
    // Asking again after the end gives the end again, and a null text pointer is accepted.
    EXPECT_EQ(_essl_scanner_get_token(&f.fe()->scan_context, nullptr), TOK_END_OF_FILE);
}

TEST(Scanner, ErrorsAreLoggedAndScanningGoesOn)
{
    front_end f("a $b /* never closed");
    // The unknown character yields no token, and the unterminated comment still counts as a blank.
    EXPECT_EQ(kinds(scan_all(f)), "259:a 32:  259:b 32:  0:");
    EXPECT_EQ(f.log(), "0:1: L0001: Unknown character '$'(36)\n0:1: L0001: Unterminated comment\n");
    front_end high("\xc3");
    scan_all(high);
    // The byte is reported as 195, not as the -61 that a signed char would give.
    EXPECT_EQ(high.log(), "0:1: L0001: Unknown character '\xc3'(195)\n");
}

TEST(Scanner, ExtensionKeywordsFollowTheBehaviours)
{
    front_end f("samplerExternalOES samplerExternalOES __groupQEX");
    EXPECT_EQ(_essl_scanner_get_token(&f.fe()->scan_context, nullptr), TOK_IDENTIFIER);
    f.fe()->lang_desc->extensions[EXTENSION_GL_OES_TEXTURE_EXTERNAL] = BEHAVIOR_WARN;
    // The changed behaviour takes effect through this reload, in the middle of the input: the same
    // word was an identifier before it and is a keyword after it.
    ASSERT_TRUE(_essl_scanner_load_extension_keywords(&f.fe()->scan_context, f.fe()->lang_desc));
    (void)_essl_scanner_get_token(&f.fe()->scan_context, nullptr);
    EXPECT_EQ(_essl_scanner_get_token(&f.fe()->scan_context, nullptr), TOK_SAMPLEREXTERNAL);
    (void)_essl_scanner_get_token(&f.fe()->scan_context, nullptr);
    // __groupQEX stays an identifier, because the test changed the behaviour of one other
    // extension.
    EXPECT_EQ(_essl_scanner_get_token(&f.fe()->scan_context, nullptr), TOK_IDENTIFIER);
}

TEST(Scanner, TokenTexts)
{
    EXPECT_STREQ(_essl_token_to_str(TOK_UNKNOWN), "unknown");
    EXPECT_STREQ(_essl_token_to_str(TOK_END_OF_FILE), "end of file");
    EXPECT_STREQ(_essl_token_to_str(TOK_WHITESPACE), " ");
    EXPECT_STREQ(_essl_token_to_str(TOK_IDENTIFIER), "identifier");
    EXPECT_STREQ(_essl_token_to_str(TOK_BACKSLASH), "\\");
    EXPECT_STREQ(_essl_token_to_str(TOK_SEMICOLON), ";");
    EXPECT_STREQ(_essl_token_to_str(TOK_XOR_ASSIGN), "^=");
    // These two sampler names come out in lower case, unlike samplerExternalOES below, and the
    // comparison is exact.
    EXPECT_STREQ(_essl_token_to_str(TOK_SAMPLER2DRECTSHADOW), "sampler2drectshadow");
    EXPECT_STREQ(_essl_token_to_str(TOK_SAMPLER2DSHADOW), "sampler2dshadow");
    EXPECT_STREQ(_essl_token_to_str(TOK_SAMPLEREXTERNAL), "samplerExternalOES");
    EXPECT_STREQ(_essl_token_to_str(TOK_CENTROID), "centroid");
    EXPECT_STREQ(_essl_token_to_str(TOK_PERSISTENT), "__persistentQEX");
    EXPECT_STREQ(_essl_token_to_str(TOK_WHILE), "while");
}

TEST(Scanner, IntegerLiteralConversion)
{
    struct row {
        const char *text;
        int ok;
        int value;
    };
    // A leading 0 means octal, so 017 is 1 * 8 + 7 = 15 and 08 is refused. "0x" without digits is
    // refused too. Large values keep their low 32 bits, so 4294967295 reads as -1.
    const row rows[] = {
        {"0", 1, 0},         {"00", 1, 0},       {"017", 1, 15},         {"08", 0, 0},
        {"019", 0, 0},       {"0x", 0, 0},       {"0x1F", 1, 31},        {"0X1f", 1, 31},
        {"123", 1, 123},     {"4294967295", 1, -1}, {"2147483648", 1, INT32_MIN}, {"99999999999", 1, 1215752191},
        {"12a", 0, 0},       {"0xg", 0, 0},
    };
    for (const row &r : rows) {
        // 77 is no row's expected value, so the check shows that the result is written even on
        // failure, as 0.
        int v = 77;
        EXPECT_EQ(_essl_string_to_integer(_essl_cstring_to_string_nocopy(r.text), 0, &v), r.ok) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
}
