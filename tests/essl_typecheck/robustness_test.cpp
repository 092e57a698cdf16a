// Malformed and extreme shader text through the whole front end: an error or a
// checked unit, never a crash.
#include <string>

#include "typecheck_support.h"

using tc_test::run;
using tc_test::stage;

namespace {

const char REALISTIC[] =
    "precision mediump float;\n"
    "struct L { vec3 d; vec3 c; };\n"
    "uniform L lights[2];\n"
    "uniform sampler2D tex;\n"
    "varying vec2 uv;\n"
    "const int N = 2;\n"
    "float g = 1.0;\n"
    "vec3 shade(vec3 n, L l) { g += 1.0; return l.c * max(dot(n, -l.d), 0.0); }\n"
    "void main() {\n"
    "    vec3 n = normalize(vec3(uv, 1.0));\n"
    "    vec3 sum = vec3(0.1);\n"
    "    for (int i = 0; i < N; i++) { sum += shade(n, lights[i]); }\n"
    "    vec4 t = texture2D(tex, uv);\n"
    "    if (t.a < 0.5) discard;\n"
    "    gl_FragColor = vec4(sum * t.rgb / g, 1.0);\n"
    "}\n";

TEST(CheckedRobustness, EveryPrefixOfAShader)
{
    std::string text = REALISTIC;
    unsigned accepted = 0;
    // The bound is inclusive, so the lengths run from the empty string to the whole text. A
    // rejected prefix is fine; a crash is what would fail the test.
    for (size_t len = 0; len <= text.size(); ++len) {
        run r(text.substr(0, len));
        if (r.ok()) ++accepted;
    }
    // The full text is among the prefixes, so at least one must be accepted.
    EXPECT_GE(accepted, 1u);
    run whole(text);
    EXPECT_TRUE(whole.ok()) << whole.log();
}

TEST(CheckedRobustness, ExtremeConstants)
{
    struct extreme_case {
        const char *body;
        const char *error;
    };
    // Each row puts a constant outside its range. 1e10 is above 2147483647, the largest int, and
    // 2147483647 + 1 is just one past it. 1e38 * 1e38 exceeds the largest 32-bit float, about
    // 3.4e38, yet that shader must check, as must the one indexing with int(0.0 / 0.0).
    const extreme_case cases[] = {
        {"int i = int(1e10); float a[2]; a[int(1e30)] = 1.0;", "S0020: Array subscript too big"},
        {"float a[2]; a[int(-1e30)] = 1.0;", "S0021: Negative array subscript"},
        {"float a[2]; a[int(0.0 / 0.0)] = 1.0;", ""},
        {"float a[int(1e6)];", "S0015: Array size too large"},
        // int() saturates to the largest int, which as a 32-bit float is 2^31: no 32-bit size.
        {"float a[int(1e30)];", "S0015: Array size must be a constant integral expression"},
        {"float a[2147483647 + 1];", "S0015: Array size must be a constant integral expression"},
        {"float a[-2147483647 * 2];", "S0015: Array size must be a constant integral expression"},
        {"const float big = 1e38 * 1e38; float f = big - big;", ""},
        {"vec4 v = vec4(1.0); float f = v[int(1e10)];", "S0020: Vector subscript too big"},
    };
    for (const extreme_case &c : cases) {
        // Fragment shaders have no default precision for float, so without the first line the
        // bodies would fail for that reason instead.
        run r(std::string("precision mediump float;\nvoid main() {\n") + c.body + "\n}\n");
        if (c.error[0] == '\0') {
            EXPECT_TRUE(r.ok()) << c.body << "\n" << r.log();
        } else {
            EXPECT_NE(r.log().find(c.error), std::string::npos) << c.body << "\n" << r.log();
        }
    }
}

TEST(CheckedRobustness, DeepExpressions)
{
    std::string expr = "u";
    // Each round adds one pair of parentheses, a product and a sum around the previous text, so
    // 120 rounds nest 240 binary operators while the source grows only linearly.
    for (int i = 0; i < 120; ++i) expr = "(" + expr + " * u + sin(u))";
    run r("precision mediump float;\nuniform float u;\nvoid main() { gl_FragColor = vec4(" + expr + "); }\n");
    EXPECT_TRUE(r.ok()) << r.log().substr(0, 500);
}

TEST(CheckedRobustness, LongCallChains)
{
    // Each function calls the previous one: the ordering and inlining walks are not recursive.
    std::string text = "float g0(float x) { return x + gv; }\n";
    const int n = 3000;
    for (int i = 1; i < n; ++i)
        text += "float g" + std::to_string(i) + "(float x) { return g" + std::to_string(i - 1) + "(x) + 1.0; }\n";
    // gv must come before the functions because g0 reads it. The vertex stage has a default
    // precision for float, so no precision statement is needed.
    run r("float gv = 1.0;\n" + text + "void main() { gl_Position = vec4(g" + std::to_string(n - 1) + "(1.0)); }\n",
          stage::vertex);
    ASSERT_TRUE(r.ok()) << r.log().substr(0, 500);
    unsigned count = 0;
    for (essl::symbol_list *f = r.tu()->functions; f != nullptr; f = f->next) ++count;
    // The 3000 g functions and main make 3001; the list is expected to hold one entry more, 3002.
    EXPECT_EQ(count, (unsigned)n + 2);
    // g0 calls no other function and the rest of the chain depends on it, so it must head the
    // list.
    EXPECT_EQ(tc_test::name_of(r.tu()->functions->sym), "g0");
}

}  // namespace
