// Directives, macros, conditional compilation and #if arithmetic.
#include <string>

#include "frontend_test_support.h"

using namespace essl;
using essl_test::front_end;
using essl_test::stage;

namespace {

// Tokens and diagnostics are kept side by side because a run that reports an error can still yield
// tokens, and the tables check both.
struct result {
    std::string tokens;
    // An empty string means the run reported nothing. Otherwise it holds the complete messages
    // with their line ends, so expected logs must match to the last character.
    std::string log;
};

// Builds a new front_end for each call, so macros, conditionals and extension settings from one
// row cannot leak into the next.
result pp(const std::string &src, stage kind = stage::fragment)
{
    // The source goes in as a single string, numbered 0, which is why messages start with "0:"
    // followed by the line, unless a #line directive changes both numbers.
    front_end f(std::vector<std::string>{src}, kind);
    result r;
    // The run has to come before log() is read, since preprocessing is what fills the log. Tokens
    // come back joined by single spaces, whatever the spacing in the source.
    r.tokens = f.preprocess();
    r.log = f.log();
    return r;
}

// The value an #if expression selects: "1", "0", or the log when it is refused.
std::string if_value(const std::string &expr)
{
    result r = pp("#if " + expr + "\none\n#else\nzero\n#endif\n");
    // The log wins over the value, so an expression that merely warns would return its warning
    // here and hide which branch was taken.
    if (!r.log.empty()) return r.log;
    // Unexpected tokens, such as both branches or none, come back behind a "?", which matches no
    // expected value and shows the tokens in the failure message.
    return r.tokens == "one" ? "1" : r.tokens == "zero" ? "0" : "?" + r.tokens;
}

}  // namespace

// The rows pin 32-bit signed arithmetic that wraps: 65536 * 65536 is 2^32 and gives 0, 2147483647
// + 1 gives the lowest value, and 4294967295 reads as -1. Division truncates towards zero, so -7 /
// 2 is -3 with remainder -1. Shift counts past the width are defined too: 1 << 32 is 0, and -8 >>
// 40 fills with the sign and gives -1.
TEST(Preprocessor, IfArithmetic)
{
    struct row {
        const char *expr;
        const char *expected;
    };
    // A left operand that decides the result shields the right one: 0 && 7 / 0 is 0, although 7 /
    // 0 alone is refused, and 1 || UNDEF passes while UNDEF || 1 does not. The shield has a limit:
    // 0 && UNDEF > 1 is still refused. Dividing the lowest value by -1, which overflows in C++,
    // must give the lowest value again, with remainder 0.
    const row rows[] = {
        {"-7 / 2 == -3 && -7 % 2 == -1", "1"},
        {"(1 << 32) == 0", "1"},
        {"(-8 >> 40) == -1", "1"},
        {"(-8 >> 1) == -4", "1"},
        {"010 == 8 && 0x10 == 16", "1"},
        {"08", "0:1: P0001: Error parsing constant expression\n"},
        {"0 && 7 / 0", "0"},
        {"7 / 0", "0:1: P0001: Error parsing constant expression\n"},
        {"2 || UNDEF", "1"},
        {"1 || UNDEF", "1"},
        {"0 && UNDEF", "0"},
        {"UNDEF || 1", "0:1: P0001: Error parsing constant expression, unknown identifier 'UNDEF'\n"},
        {"UNDEF", "0:1: P0001: Error parsing constant expression, unknown identifier 'UNDEF'\n"},
        {"0 && UNDEF > 1", "0:1: P0001: Error parsing constant expression\n"},
        {"true", "1"},
        {"false", "0"},
        {"1.0", "0:1: P0001: Error parsing constant expression\n"},
        {"1 2", "0:1: P0001: Error parsing constant expression\n"},
        {"(1", "0:1: P0001: Error parsing constant expression\n"},
        {"-2147483647 - 1 == -2147483647 - 1 / 1 && (-2147483647 - 1) / -1 == -2147483647 - 1", "1"},
        {"(-2147483647 - 1) % -1 == 0", "1"},
        {"2147483647 + 1 == -2147483647 - 1", "1"},
        {"65536 * 65536 == 0", "1"},
        {"~0 == -1 && !5 == 0 && !!5 == 1 && - - 3 == 3", "1"},
        {"(3 | 4) == 7 && (6 & 3) == 2 && (6 ^ 3) == 5 && 2 < 3 && 3 >= 3 && 2 != 3", "1"},
        {"4294967295 == -1", "1"},
        {"defined GL_ES && defined(GL_ES) && defined ( GL_ES )", "1"},
        {"defined X", "0"},
        {"defined(X", "0:1: P0001: Illegal use of 'defined' operator\n"},
        {"defined 1", "0:1: P0001: Identifier required after 'defined' operator\n"},
        {"__QEX_VORA__ == 2 && GL_ES", "1"},
    };
    for (const row &r : rows) EXPECT_EQ(if_value(r.expr), r.expected) << "#if " << r.expr;
}

// This case cannot be a row of IfArithmetic, because if_value returns the log whenever there is
// one. Here the value and the message both matter.
TEST(Preprocessor, NegativeShiftWarnsAndGivesZero)
{
    result r = pp("#if (1 << -1) == 0\nyes\n#endif\n");
    // The token appears only if the shift gave 0 and evaluation went on after the message.
    EXPECT_EQ(r.tokens, "yes");
    EXPECT_EQ(r.log, "0:1: P0001: Right operand of shift has negative value\n");
}

// Expansion works from the inside out: F(F(2)) first makes 2 + 1, then the outer call adds its own
// + 1. A comma inside parentheses does not split an argument, so (1,2) counts as one. A name met
// again during its own expansion is left alone, so A to B to A ends as the token A, which #if then
// reports as an unknown identifier.
TEST(Preprocessor, MacroExpansion)
{
    struct row {
        const char *src;
        const char *tokens;
        const char *log;
    };
    const row rows[] = {
        {"#define F(a) a+1\nF(F(2))", "2 + 1 + 1", ""},
        {"#define F(a) a+1\nF((1,2))", "( 1 , 2 ) + 1", ""},
        {"#define F(a) a+1\nF(1,2) x\ny", "y", "0:2: P0001: Too many arguments for 'F' macro invocation\n"},
        {"#define F(a) a+1\nF(1,2) x\n#define Z 1\nZ", "1", "0:2: P0001: Too many arguments for 'F' macro invocation\n"},
        {"#define F(a) a+1\nF() x\ny", "y", "0:2: P0001: Unexpected end of macro invocation\n"},
        {"#define F(a) a+1\nF(,)\ny", "y", "0:2: P0001: Missing argument before ',' in 'F' macro invocation\n"},
        {"#define G() 7\nG() G(1)", "7", "0:2: P0001: Too many arguments for 'G' macro invocation\n"},
        {"#define A B\n#define B A\nA", "A", ""},
        {"#define A B\n#define B A\n#if A\n#endif\n", "",
         "0:3: P0001: Error parsing constant expression, unknown identifier 'A'\n"},
        {"#define F(a) a+1\nF(\n2)", "2 + 1", ""},
        {"#define F(a) a+1\nF\n(3)", "3 + 1", ""},
        {"#define F(a) a+1\nF\nx y", "F x y", ""},
        {"#define F(a) a+1\n#if F(\n1)\n#endif\n", "1 )", "0:2: P0001: Unterminated argument list\n"},
        // An error whose line end has already been read ahead leaves the next line alone.
        {"#define G() 7\n#if G(\nx\n#endif\n", "x", "0:2: P0001: Too many arguments for 'G' macro invocation\n"},
        {"#define F(a) a\n#if F\nx\n#endif\n", "x",
         "0:2: P0001: Error parsing constant expression, unknown identifier 'F'\n"},
        {"#define A (x)\nA", "( x )", ""},
        {"#define A(x) [x]\n#define B A\nB(1)", "[ 1 ]", ""},
        {"#define E\n# define D 2\nE D", "2", ""},
        {"#define P(x, y) y x\nP(a b, c)", "c a b", ""},
        {"__LINE__ __FILE__\n\n__LINE__ __VERSION__", "1 0 3 100", ""},
        {"#version 101\n__VERSION__", "101", ""},
        {"#line 10 3\n__LINE__ __FILE__", "10 3", ""},
        {"#line 10 3 4\n__LINE__", "10", "3:9: P0001: Unexpected text found after #line directive\n"},
        {"a\n\n\n\n#line __LINE__\n__LINE__", "a 5", ""},
        {"#define X 1\n#ifdef X y\nin\n#endif", "in", "0:2: P0001: Unexpected text found after #ifdef directive\n"},
    };
    for (const row &r : rows) {
        result got = pp(r.src);
        // Tokens are compared for failing rows as well, which shows how much of the source a
        // failed invocation drops and that the next line survives.
        EXPECT_EQ(got.tokens, r.tokens) << r.src;
        EXPECT_EQ(got.log, r.log) << r.src;
    }
}

// Redefinition is silent only when the replacement matches, and a trailing space already counts as
// a difference. Names are reserved if they begin with GL_ or contain a double underscore, even in
// the middle as in A__B. In #error text, runs of spaces shrink to one and a comment becomes a
// space.
TEST(Preprocessor, DefinitionsAndTheirErrors)
{
    struct row {
        const char *src;
        const char *log;
    };
    const row rows[] = {
        {"#define A 1\n#define A 1\n", ""},
        {"#define A 1\n#define A 2\n", "0:2: P0001: Macro 'A' redefined\n"},
        {"#define A 1\n#define A 1 \n", "0:2: P0001: Macro 'A' redefined\n"},
        {"#define F(x, x) x\n", "0:1: P0001: Token 'x' repeated in argument list\n"},
        {"#define F(x,) x\n", "0:1: P0001: Unexpected end of argument list\n"},
        {"#define F(x\n", "0:1: P0001: Unexpected end of argument list\n"},
        {"#define F(x y) x\n", "0:1: P0001: Unexpected token 'y' in argument list\n"},
        {"#define F(1) x\n", "0:1: P0001: Expected identifier, found '1'\n"},
        {"#define GL_X 1\n", "0:1: P0001: Macro name 'GL_X' reserved\n"},
        {"#define __X 1\n", "0:1: P0001: Macro name '__X' reserved\n"},
        {"#define A__B 1\n", "0:1: P0001: Macro name 'A__B' reserved\n"},
        {"#define 1 2\n", "0:1: P0001: Invalid identifier '1'\n"},
        {"#ifdef\n#endif\n", "0:1: P0001: Invalid identifier '\n'\n"},
        {"#undef GL_ES\n", "0:1: P0001: Cannot undefine a predefined macro 'GL_ES'\n"},
        {"#undef GL_OES_standard_derivatives\n#ifdef GL_OES_standard_derivatives\n#error no\n#endif\n", ""},
        {"#undef X Y\n", "0:1: P0001: Unexpected text found after #undef directive\n"},
        {"#\n# 123\n", "0:2: P0001: Unknown preprocessing directive '123'\n"},
        {"#  error  some   text\n", "0:1: P0002: #error: some text\n"},
        {"#error a /* c */\n", "0:1: P0002: #error: a \n"},
        {"#error\n#pragma\n", "0:1: P0002: #error:\n"},
    };
    // Only the log is compared, so a row that must show a macro is gone does it with an #error
    // that would appear in the log.
    for (const row &r : rows) EXPECT_EQ(pp(r.src).log, r.log) << r.src;
    // The space before the parenthesis makes B an object-like macro whose replacement is ( y ),
    // not a function-like macro with parameter y.
    EXPECT_EQ(pp("#define A +x\n#define B (y)\nA B").tokens, "+ x ( y )");
}

// At most one group of a conditional is kept, so a true #elif after a taken group is skipped.
// Nested conditionals are still paired inside skipped text, but their malformed directives are not
// reported. Unknown characters are reported even there. A missing #endif is logged where the
// source ends, not at the opening directive.
TEST(Preprocessor, ConditionalCompilation)
{
    struct row {
        const char *src;
        const char *tokens;
        const char *log;
    };
    const row rows[] = {
        {"#if 0\na\n#elif 1\nb\n#else\nc\n#endif\nd", "b d", ""},
        {"#if 1\na\n#elif 1\nb\n#else\nc\n#endif\nd", "a d", ""},
        {"#if 0\na\n#elif 0\nb\n#else\nc\n#endif\nd", "c d", ""},
        {"#if 0\n#if 1\na\n#else\nb\n#endif\n#else\nc\n#endif", "c", ""},
        {"#if 0\na\n#else junk\nb\n#endif", "b", "0:3: P0001: Expected end of line\n"},
        {"#if 0\n#if 0\n#else junk\n#endif\n#endif\nz", "z", ""},
        {"#if 1\na\n#else\n#else\n#endif\nz", "a z", "0:4: P0001: Illegal use of else\n"},
        {"#endif\nz", "z", "0:1: P0001: #endif directive found outside if-section\n"},
        {"#else\nz", "z", "0:1: P0001: #else directive found outside if-section\n"},
        {"#if 1\nz", "z", "0:2: P0001: Unterminated #if/#ifdef/#ifndef\n"},
        {"/*\n#if 0\n*/ a", "a", ""},
        {"#if 0\n/*\n#endif\n*/\n#endif\nb", "b", ""},
        {"#ifndef GL_ES\na\n#elif 1\nb\n#endif", "b", ""},
        {"#if 0\n$\n#endif\nq", "q", "0:2: L0001: Unknown character '$'(36)\n"},
    };
    for (const row &r : rows) {
        result got = pp(r.src);
        EXPECT_EQ(got.tokens, r.tokens) << r.src;
        EXPECT_EQ(got.log, r.log) << r.src;
    }
}

TEST(Preprocessor, VersionExtensionAndPragma)
{
    struct row {
        const char *src;
        const char *log;
    };
    const row rows[] = {
        {"// c\n\n/* c */\n#version 100\nfloat x;", ""},
        {"#define A 1\n#version 100\n", "0:2: P0005: #version must be the first directive/statement in a program\n"},
        {"#version\n", "0:1: P0001: Missing version after #version directive\n"},
        {"#version 102\n",
         "0:1: P0003: Language version '102' unknown, this compiler only supports up to version 101\n"},
        {"#version 100 es\n", "0:1: P0001: Unexpected text found after #version directive\n"},
        {"#extension GL_OES_standard_derivatives : require\n", ""},
        {"#extension all : enable\n",
         "0:1: P0003: Enabled extensions need to be listed explicitly, 'all' is not allowed\n"},
        {"#extension all : require\n",
         "0:1: P0003: Required extensions need to be listed explicitly, 'all' is not allowed\n"},
        {"#extension all : warn\n#extension all : disable\n#extension all : warn\n",
         "0:1: M0001: Set extension 'all': \"warn\"\n0:1: M0001: Extension 'debug_preprocessing_directives' used.\n"
         "0:3: M0001: Set extension 'all': \"warn\"\n0:3: M0001: Extension 'debug_preprocessing_directives' used.\n"},
        {"#extension GL_foo : warn\n", "0:1: P0003: Extension 'GL_foo' not supported\n"},
        {"#extension GL_foo : require\n", "0:1: P0003: Extension 'GL_foo' not supported\n"},
        {"#extension GL_OES_texture_3D : enable\n", "0:1: P0003: Extension 'GL_OES_texture_3D' not supported\n"},
        {"#extension GL_OES_standard_derivatives : maybe\n",
         "0:1: P0001: Unknown extension behavior 'maybe', expected one of: require, enable, warn, disable\n"},
        {"#extension GL_OES_standard_derivatives\n",
         "0:1: P0001: Expected ':' in #extension directive, found ''\n"},
        {"#extension if : enable\n", "0:1: P0001: Expected extension name after #extension directive, found 'if'\n"},
        {"#extension GL_OES_standard_derivatives : enable x\n",
         "0:1: P0001: Unexpected text found after #extension directive\n"},
        {"float x;\n#extension GL_OES_standard_derivatives : enable\n",
         "0:2: P0007: Extension directive must occur before any non-preprocessor tokens\n"},
        {"#extension debug_preprocessing_directives : warn\n#extension GL_OES_standard_derivatives : enable\n"
         "#pragma   allow_gl_names  \n",
         "0:1: M0001: Set extension 'debug_preprocessing_directives': \"warn\"\n"
         "0:1: M0001: Extension 'debug_preprocessing_directives' used.\n"
         "0:2: M0001: Set extension 'GL_OES_standard_derivatives': \"enable\"\n"
         "0:2: M0001: Extension 'debug_preprocessing_directives' used.\n"
         "0:3: M0001: Set pragma 'allow_gl_names'\n"
         "0:3: M0001: Extension 'debug_preprocessing_directives' used.\n"},
    };
    for (const row &r : rows) {
        front_end f(r.src);
        f.parse();
        EXPECT_EQ(f.log(), r.log) << r.src;
    }
}

// Checks the settings that directives leave in the language descriptor, and that the stage
// matters: the same extension is refused for a fragment shader and accepted for a vertex shader.
TEST(Preprocessor, LanguageDescriptorState)
{
    front_end frag("#extension GL_QEX_persistent_globals : enable\n#pragma QEX_issue_3558_error(on)\n"
                   "#pragma allow_gl_names\n#pragma disable_vertex_shader_output_rewrites\nx");
    EXPECT_EQ(frag.preprocess(), "x");
    // Inspected after preprocess(), because the directives change these settings as the run
    // reaches them.
    language_descriptor *lang = frag.fe()->lang_desc;
    // The refused enable must leave the extension disabled, not half set.
    EXPECT_EQ(_essl_get_extension_behavior(lang, EXTENSION_GL_QEX_PERSISTENT_GLOBALS), BEHAVIOR_DISABLE);
    EXPECT_EQ(_essl_get_extension_behavior(lang, EXTENSION_NONE), BEHAVIOR_ENABLE);
    EXPECT_EQ(_essl_get_extension_behavior(lang, (extension)12), BEHAVIOR_DISABLE);
    EXPECT_EQ(lang->lang_version, 100);
    EXPECT_TRUE(lang->allow_gl_names);
    EXPECT_TRUE(lang->disable_vertex_shader_output_rewrites);
    EXPECT_TRUE(lang->target_desc->options->vorak3_unsafe_store_error);
    EXPECT_EQ(frag.log(), "0:1: P0003: Extension 'GL_QEX_persistent_globals' not supported\n");

    front_end vert(std::vector<std::string>{"#extension GL_QEX_persistent_globals : enable\n"
                                            "#pragma QEX_issue_3558_error ( on )\n#ifdef GL_QEX_persistent_globals\nyes\n#endif"},
                   stage::vertex);
    const essl_bool before = vert.fe()->lang_desc->target_desc->options->vorak3_unsafe_store_error;
    EXPECT_EQ(vert.preprocess(), "yes");
    EXPECT_EQ(_essl_get_extension_behavior(vert.fe()->lang_desc, EXTENSION_GL_QEX_PERSISTENT_GLOBALS),
              BEHAVIOR_ENABLE);
    EXPECT_EQ(vert.fe()->lang_desc->target_desc->options->vorak3_unsafe_store_error, before);
    // In the default fragment stage the extension's macro is not defined, so the group is dropped.
    EXPECT_EQ(pp("#ifdef GL_QEX_persistent_globals\nyes\n#endif").tokens, "");
}

TEST(Preprocessor, PredefinedMacrosFollowTheSourceStringsAndRevision)
{
    front_end f(std::vector<std::string>{"a\n", "__FILE__ __LINE__ __QEX_VORA_HW_REV_MAJOR__ __QEX_VORA_HW_REV_MINOR__"},
                stage::fragment, 0x10002);
    // __FILE__ counts source strings from 0 and __LINE__ restarts in each, so the second string
    // reports 1 and 1. Revision 0x10002 reads back as major 1 and minor 2.
    EXPECT_EQ(f.preprocess(), "a 1 1 1 2");
    // A prologue string does not fix the version: the directive in the body is still first.
    front_end g(std::vector<std::string>{"#define P 1\n", "#version 100\nx"}, stage::fragment, 0x10002, 12);
    // The 12 passed above is the length of the first string, so its #define lies wholly in the
    // prologue. In a body, a #define before #version is an error.
    EXPECT_EQ(g.preprocess(), "x");
    EXPECT_EQ(g.log(), "");
}
