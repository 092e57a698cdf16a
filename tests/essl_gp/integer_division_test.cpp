// Integer division on the vertex processor is a product with a reciprocal,
// truncated; exact multiples must come out whole whichever way the reciprocal
// rounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/essl/gp_end_to_end.h"

namespace gp_test {
namespace {

const named_values VIEWPORT = {{"gl_vora_ViewportTransform", {10, 20, 0.5f, 0, 5, 6, 0.5f, 0}},
                               {"gl_vora_PointSizeParameters", {1, 64, 0, 0}}};

struct division_case {
    const char *name;
    const char *body;  // sets o (vec2) from int a and int b; uniform int ub holds b as well
};

// Quotients a / b with a = q * b for divisors whose nearest float reciprocal
// lies below 1/b (41, 49, 97), and ones that are not multiples.
const int PAIRS[][2] = {{574, 41}, {-574, 41}, {41, 41}, {-328, 41}, {2296, -41}, {49, 49}, {-980, 49},
                        {97, 97}, {1940, 97}, {7, 2}, {-7, 2}, {1000, 3}, {-1, 5}, {65535, 257}, {100000, 7}};

TEST(GpIntegerDivision, ExactMultiplesDivideExactly)
{
    const division_case cases[] = {
        {"computed divisor", "o = vec2(float(a / b), 0.0);"},
        {"constant divisor 41", "o = vec2(float(a / 41), float((a * 2) / 41));"},
        {"uniform divisor", "o = vec2(float(a / ub), 0.0);"},
        {"vector by scalar", "o = vec2(ivec2(a, -a) / b);"},
        {"vector by vector", "o = vec2(ivec2(a, a) / ivec2(b, 41));"},
    };
    std::vector<named_values> sets;
    for (const auto &p : PAIRS) {
        named_values v = VIEWPORT;
        v["x"] = {float(p[0])};
        v["y"] = {float(p[1])};
        v["ub"] = {float(p[1])};
        sets.push_back(v);
    }
    for (const division_case &c : cases) {
        const std::string src = std::string("uniform int ub; attribute float x; attribute float y; varying vec2 o;\n"
                                            "void main() { int a = int(x); int b = int(y);\n  ") +
                                c.body + "\n  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n}\n";
        for (int regs : {16, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(regs) + " registers");
            e2e_result r = compile_and_run(src, sets, e2e_options::with_registers(regs));
            ASSERT_TRUE(r.ok()) << r.message;
            for (size_t i = 0; i < sets.size(); ++i) {
                const int a = PAIRS[i][0], b = PAIRS[i][1];
                const std::vector<float> &got = r.model[i]["o"];
                ASSERT_EQ(2u, got.size());
                const std::string what = std::to_string(a) + " / " + std::to_string(b);
                if (std::string(c.name) == "computed divisor" || std::string(c.name) == "uniform divisor") {
                    EXPECT_EQ(float(a / b), got[0]) << what;
                } else if (std::string(c.name) == "constant divisor 41") {
                    EXPECT_EQ(float(a / 41), got[0]) << a << " / 41";
                    EXPECT_EQ(float((a * 2) / 41), got[1]) << a * 2 << " / 41";
                } else if (std::string(c.name) == "vector by scalar") {
                    EXPECT_EQ(float(a / b), got[0]) << what;
                    EXPECT_EQ(float(-a / b), got[1]) << -a << " / " << b;
                } else {
                    EXPECT_EQ(float(a / b), got[0]) << what;
                    EXPECT_EQ(float(a / 41), got[1]) << a << " / 41";
                }
            }
        }
    }
}

}  // namespace
}  // namespace gp_test
