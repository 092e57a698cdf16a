// Vertex results that must come out exact on the device model: the remainder
// of whole numbers, the length of a scalar, square roots of squares, the sides
// of a two-argument arctangent at signed zeros, and the side of the clip w of a
// zero position w.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/essl/gp_end_to_end.h"

namespace gp_test {
namespace {

const named_values VIEWPORT = {{"gl_vora_ViewportTransform", {10, 20, 0.5f, 0, 5, 6, 0.5f, 0}},
                               {"gl_vora_PointSizeParameters", {1, 64, 0, 0}}};

// x - y * floor(x / y) of integers, computed exactly.
float integer_mod(long long x, long long y)
{
    long long q = x / y;
    if (x % y != 0 && ((x < 0) != (y < 0))) --q;
    return static_cast<float>(x - y * q);
}

// mod of whole numbers is a whole number, for run-time and constant divisors,
// scalars and vectors, and agrees with the folded value (mod(6.0, 3.0) is 0).
TEST(GpExactValues, ModuloOfWholeNumbersIsExact)
{
    const struct {
        const char *body;  // o = mod((x, -x), d) for the divisor d
        long long divisor;  // 0: the run-time divisor y (an attribute and the uniform uy)
    } cases[] = {
        {"o = vec2(mod(x, y), mod(-x, uy));", 0},
        {"o = mod(vec2(x, -x), y);", 0},
        {"o = mod(vec2(x, -x), vec2(y, uy));", 0},
        {"o = vec2(mod(x, 3.0), mod(-x, 3.0));", 3},
        {"o = mod(vec2(x, -x), -7.0);", -7},
        {"o = vec2(ivec2(mod(vec2(x, -x), 7.0)));", 7},
        {"o = mod(vec2(x, -x), 41.0);", 41},
    };
    const long long run_time_divisors[] = {3, -3, 7, 41, 2047, 1000003};
    // Every whole x in [-25, 25], multiples of the divisors and their
    // neighbours up to 2^23.
    std::vector<long long> xs;
    for (long long x = -25; x <= 25; ++x) xs.push_back(x);
    for (long long x : {2047LL * 2047, 3LL * 2796201, 7LL * 1198372, 41LL * 204600, 1000003LL * 8}) {
        for (long long d = -1; d <= 1; ++d) xs.push_back(x + d);
    }
    for (const auto &c : cases) {
        for (long long d : run_time_divisors) {
            if (c.divisor != 0 && d != run_time_divisors[0]) break;
            const long long y = c.divisor != 0 ? c.divisor : d;
            std::vector<named_values> sets;
            for (long long x : xs) {
                named_values v = VIEWPORT;
                v["x"] = {float(x)};
                v["y"] = {float(d)};
                v["uy"] = {float(d)};
                sets.push_back(v);
            }
            const std::string src = std::string("uniform float uy; attribute float x; attribute float y; varying vec2 o;\n"
                                                "void main() {\n  ") +
                                    c.body + "\n  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n}\n";
            const e2e_result r = compile_and_run(src, sets);
            ASSERT_TRUE(r.ok()) << r.message;
            for (size_t i = 0; i < xs.size(); ++i) {
                const std::vector<float> &got = r.model[i].at("o");
                ASSERT_EQ(2u, got.size());
                EXPECT_EQ(integer_mod(xs[i], y), got[0]) << c.body << ": mod(" << xs[i] << ", " << y << ")";
                EXPECT_EQ(integer_mod(-xs[i], y), got[1]) << c.body << ": mod(" << -xs[i] << ", " << y << ")";
            }
        }
    }
}

// The position's w is 1/w clamped to +-1e10, so a zero w keeps its sign's
// side. A whole number has no sign of its own: an int zero converted to float
// is +0.0 however it was made, while a float keeps the sign of its zero (a sum
// of products that are all -0.0 is -0.0).
TEST(GpExactValues, ClipWOfZeroFollowsItsSign)
{
    const struct {
        const char *w;
        float a;
        float want;
    } cases[] = {
        {"float(-int(a))", 0.5f, 1e10f},
        {"float(int(a))", -0.5f, 1e10f},
        {"float(-int(a))", -0.75f, 1e10f},
        {"float(int(a) * -3)", 0.25f, 1e10f},
        {"float(ivec2(a, -a).y)", 0.0f, 1e10f},
        {"vec2(-ivec2(int(a))).x", -0.5f, 1e10f},
        /* Folded when compiled: the same rule. */
        {"float(-int(0.5))", 0.0f, 1e10f},
        {"float(0 * -3)", 0.0f, 1e10f},
        {"float((0 - 1) / 3)", 0.0f, 1e10f},
        {"vec2(-ivec2(0)).x", 0.0f, 1e10f},
        {"-a", 0.0f, -1e10f},
        {"a", -0.0f, -1e10f},
        {"a * -2.0", 0.0f, -1e10f},
        {"a - a", -0.0f, 1e10f},
        {"dot(vec2(a), vec2(-1.0, -2.0))", 0.0f, -1e10f},
        {"(vec2(a) * mat2(-1.0, -2.0, 3.0, 4.0)).x", 0.0f, -1e10f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.w) + " with a = " + std::to_string(c.a) + (std::signbit(c.a) ? " (-)" : ""));
        const std::string src = std::string("attribute float a;\nvoid main() { gl_Position = vec4(1.0, 2.0, 3.0, ") +
                                c.w + "); }\n";
        named_values v = VIEWPORT;
        v["a"] = {c.a};
        const e2e_result r = compile_and_run(src, v);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(c.want, r.model[0].at("gl_Position").at(3));
        EXPECT_EQ(c.want, r.oracle[0].at("gl_Position").at(3));
    }
}

// The length of a scalar is its magnitude exactly, so that floor(length(x))
// of a whole x is |x|.
TEST(GpExactValues, LengthOfAScalarIsItsMagnitude)
{
    const float values[] = {7.0f, -7.0f, 49.0f, -3.0f, 0.1f, -1e-3f, 0.0f, 1e30f};
    std::vector<named_values> sets;
    for (float a : values) {
        named_values v = VIEWPORT;
        v["a"] = {a};
        sets.push_back(v);
    }
    const std::string src = "attribute float a; varying vec2 o;\n"
                            "void main() { o = vec2(length(a), floor(length(-a)));\n"
                            "  gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
    const e2e_result r = compile_and_run(src, sets);
    ASSERT_TRUE(r.ok()) << r.message;
    for (size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(values[i]);
        EXPECT_EQ(std::fabs(values[i]), r.model[i].at("o").at(0));
        EXPECT_EQ(std::floor(std::fabs(values[i])), r.model[i].at("o").at(1));
    }
}

// atan(y, x) at signed zeros follows the two-argument arctangent's signs on
// the model as on the interpreter: x = -0.0 lies left of the y axis, y = -0.0
// below the x axis.
TEST(GpExactValues, TwoArgumentArcTangentOfSignedZeros)
{
    const float yx[][2] = {{0.0f, -0.0f}, {-0.0f, -0.0f}, {1.0f, -0.0f}, {-1.0f, -0.0f}, {0.0f, 0.0f},
                           {-0.0f, 0.0f}, {-0.0f, -1.0f}, {0.0f, -3.0f}, {-0.0f, 2.0f}, {0.5f, -0.25f}};
    std::vector<named_values> sets;
    for (const auto &p : yx) {
        named_values v = VIEWPORT;
        v["p"] = {p[0], p[1]};
        sets.push_back(v);
    }
    const std::string src = "attribute vec2 p; varying vec4 o;\n"
                            "void main() { o = vec4(atan(p.x, p.y), atan(p, p.yx), acos(clamp(-p.y, -1.0, 1.0)));\n"
                            "  gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
    const e2e_result r = compile_and_run(src, sets);
    ASSERT_TRUE(r.ok()) << r.message;
    for (size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE("y " + std::to_string(yx[i][0]) + (std::signbit(yx[i][0]) ? " (-)" : "") + ", x " +
                     std::to_string(yx[i][1]) + (std::signbit(yx[i][1]) ? " (-)" : ""));
        const std::vector<float> &got = r.model[i].at("o"), &want = r.oracle[i].at("o");
        EXPECT_NEAR(std::atan2(yx[i][0], yx[i][1]), want[0], 1e-6f);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(want[k], got[k], 1e-4f) << "component " << k;
    }
}

// sin and cos at the floats next to the multiples of pi/2 (pi/2 itself, a
// uniform or a computed angle): the side of the half turn and the polynomial's
// argument come from one reduction, so sin(pi/2) is 1 and cos(-pi) is -1.
TEST(GpExactValues, SineAndCosineAtQuarterTurns)
{
    std::vector<float> angles;
    for (int k = -6; k <= 6; ++k) {
        float v = static_cast<float>(k * 1.5707963267948966);
        for (int d = 0; d < 3; ++d) v = std::nextafter(v, -100.0f);
        for (int d = 0; d < 7; ++d, v = std::nextafter(v, 100.0f)) angles.push_back(v);
    }
    std::vector<named_values> sets;
    for (float a : angles) {
        named_values v = VIEWPORT;
        v["a"] = {a};
        v["ua"] = {a};
        sets.push_back(v);
    }
    const std::string src = "uniform float ua; attribute float a; varying vec4 o;\n"
                            "void main() { o = vec4(sin(a), cos(a), sin(ua), cos(-a * 0.5 - a * 0.5));\n"
                            "  gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
    for (const e2e_options &opts : {e2e_options(), e2e_options().without_pilots()}) {
        const e2e_result r = compile_and_run(src, sets, opts);
        ASSERT_TRUE(r.ok()) << r.message;
        for (size_t i = 0; i < angles.size(); ++i) {
            const double a = angles[i];
            const double want[4] = {std::sin(a), std::cos(a), std::sin(a), std::cos(a)};
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(want[k], r.model[i].at("o").at(k), 1e-4) << "angle " << angles[i] << ", component " << k;
        }
    }
}

// A float vector converted from an int one (a uniform ivec2, or a sum whose
// first operand is an int constant) splits into float components: a square
// root, mod or int() of a component no longer takes it for an int and
// truncates (sqrt(5.0) gave 2.0, mod(5.0, 2.0) 0.0, int(2.5) stayed 2.5).
TEST(GpExactValues, ComponentsOfAVectorConvertedFromIntsStayFloat)
{
    const struct {
        const char *value;  // o, from ui = (5, 7) and i = ivec2(1) + ivec2(a * -8.0) = (5, 29)
        float x, y;
    } cases[] = {
        {"sqrt(vec2(ui))", 2.2360680f, 2.6457513f},
        {"sqrt(vec2(i))", 2.2360680f, 5.3851648f},
        {"mod(vec2(i), 2.0)", 1.0f, 1.0f},
        {"mod(vec2(ui), vec2(3.0, -3.0))", 2.0f, -2.0f},
        {"vec2(float(int((vec2(i) * 0.5).x)), float(int((vec2(i) * 0.5).y)))", 2.0f, 14.0f},
        {"inversesqrt(vec2(ui)) * sqrt(vec2(ui))", 1.0f, 1.0f},
    };
    named_values in = VIEWPORT;
    in["a"] = {-0.5f, -3.5f};
    in["ui"] = {5.0f, 7.0f};
    for (const auto &c : cases) {
        const std::string src = std::string("uniform ivec2 ui; attribute vec2 a; varying vec2 o;\n"
                                            "void main() {\n  ivec2 i = ivec2(1) + ivec2(a * -8.0);\n  o = ") +
                                c.value + ";\n  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n}\n";
        for (const e2e_options &opts : {e2e_options(), e2e_options().without_pilots()}) {
            const e2e_result r = compile_and_run(src, in, opts);
            ASSERT_TRUE(r.ok()) << r.message;
            const std::vector<float> &got = r.model[0].at("o");
            EXPECT_NEAR(c.x, got.at(0), 1e-5f) << c.value;
            EXPECT_NEAR(c.y, got.at(1), 1e-5f) << c.value;
        }
    }
}

// A square root that is a whole number comes out whole, as folded: sqrt(49.0)
// is 7, not 6.9999995, so int() of a length or distance does not drop by one;
// zero keeps its sign and infinity stays infinite.
TEST(GpExactValues, SquareRootOfASquareIsExact)
{
    std::vector<float> roots;
    for (int k = 1; k <= 64; ++k) roots.push_back(float(k));
    for (float r : {255.0f, 1000.0f, 2047.0f, 4095.0f, 1.5f, 0.25f, 12.75f}) roots.push_back(r);
    std::vector<named_values> sets;
    for (float r : roots) {
        named_values v = VIEWPORT;
        v["a"] = {r * r, r};
        sets.push_back(v);
    }
    const std::string src = "attribute vec2 a; varying vec4 o;\n"
                            "void main() {\n"
                            "  o = vec4(sqrt(a.x), float(int(length(vec3(0.0, -a.y, 0.0)))),\n"
                            "           length(vec2(a.y * 0.6, a.y * 0.8)),\n"
                            "           distance(vec2(a.y, -3.0 * a.y), vec2(0.0, 0.0)));\n"
                            "  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n"
                            "}\n";
    const e2e_result r = compile_and_run(src, sets);
    ASSERT_TRUE(r.ok()) << r.message;
    for (size_t i = 0; i < roots.size(); ++i) {
        SCOPED_TRACE("root " + std::to_string(roots[i]));
        const std::vector<float> &got = r.model[i].at("o");
        EXPECT_EQ(roots[i], got[0]);
        EXPECT_EQ(std::trunc(roots[i]), got[1]);
        EXPECT_NEAR(roots[i], got[2], roots[i] * 3e-7f);
        EXPECT_NEAR(roots[i] * std::sqrt(10.0f), got[3], roots[i] * 1e-6f);
    }

    // Zero, negative zero and infinity, at run time and folded.
    const struct {
        const char *x;
        float a, want;
    } edges[] = {{"a", 0.0f, 0.0f}, {"a", -0.0f, -0.0f}, {"a", INFINITY, INFINITY}, {"-0.0", 0.0f, -0.0f}};
    for (const auto &c : edges) {
        SCOPED_TRACE(std::string(c.x) + " with a = " + std::to_string(c.a) + (std::signbit(c.a) ? " (-)" : ""));
        named_values v = VIEWPORT;
        v["a"] = {c.a};
        const std::string edge_src = std::string("attribute float a; varying vec2 o;\nvoid main() { o = vec2(sqrt(") + c.x +
                                     "), 1.0 / sqrt(" + c.x + "));\n  gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
        const e2e_result e = compile_and_run(edge_src, v);
        ASSERT_TRUE(e.ok()) << e.message;
        EXPECT_EQ(c.want, e.model[0].at("o").at(0));
        EXPECT_EQ(1.0f / c.want, e.model[0].at("o").at(1));
    }
}

}  // namespace
}  // namespace gp_test
