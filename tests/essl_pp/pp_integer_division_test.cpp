// Integer division on the pixel processor is a product with a reciprocal,
// truncated; exact multiples must come out whole whichever way the reciprocal
// rounds.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

// a / b with a = q * b for divisors whose nearest float reciprocal lies below
// 1/b (41, 49, 97), and quotients that are not whole.
const int PAIRS[][2] = {{41, 41},  {574, 41}, {-574, 41}, {-328, 41}, {984, -41}, {49, 49},   {-980, 49},
                        {97, 97},  {970, 97}, {7, 2},     {-7, 2},    {1000, 3},  {-1, 5},    {1023, 1024},
                        {1023, 1}, {-1023, 11}, {1022, 511}};

TEST(PpIntegerDivision, ExactMultiplesDivideExactly)
{
    const std::string src = "precision mediump float;\nvarying vec2 v1;\n"
                            "void main() {\n"
                            "  int a = int(v1.x); int b = int(v1.y);\n"
                            "  ivec2 v = ivec2(a, -a) / b;\n"
                            "  ivec2 w = ivec2(a, a) / ivec2(b, 41);\n"
                            "  gl_FragColor = vec4(float(a / b), float(v.y), float(w.y), 1.0);\n"
                            "}\n";
    for (const auto &p : PAIRS) {
        const int a = p[0], b = p[1];
        pp_e2e::inputs in;
        in["v1"] = {float(a), float(b)};
        const pp_e2e::outcome model = pp_e2e::run_on_model(src, in, {});
        ASSERT_TRUE(model.ran) << model.log << model.run_error;
        const std::string what = std::to_string(a) + " / " + std::to_string(b);
        EXPECT_EQ(float(a / b), model.color[0]) << what;
        EXPECT_EQ(float(-a / b), model.color[1]) << "-(" << what << ")";
        EXPECT_EQ(float(a / 41), model.color[2]) << a << " / 41";
    }
}

}  // namespace
