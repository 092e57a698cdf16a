// Shapes whose PP results must be exact, run on the device model: integer
// division by a constant gives the exact quotient (rounded towards zero), and
// the arccosine of a negative zero is +pi/2.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/essl/pp_end_to_end_support.h"

namespace {

std::string shader(const std::string &body)
{
    return "precision mediump float;\n"
           "uniform int a;\n"
           "uniform ivec3 v;\n"
           "uniform float z;\n"
           "void main() { gl_FragColor = " +
           body + "; }\n";
}

// Without pilot shaders, so that the uniform-only expressions run in the
// shader itself.
pp_e2e::compile_options no_pilots()
{
    pp_e2e::compile_options o;
    o.pilot_shaders = false;
    return o;
}

pp_e2e::outcome run(const std::string &body, const pp_e2e::inputs &in)
{
    return pp_e2e::run_on_model(shader(body), in, no_pilots());
}

TEST(PpExactValues, IntegerDivisionByConstantIsExact)
{
    const int divisors[] = {2, 3, -3, 4, 5, -5, 6, 7, -7, 9, 10, 11, -11, 13, 25, 100};
    for (int d : divisors) {
        for (int x = -130; x <= 130; ++x) {
            // Exact multiples and their neighbours are where rounding shows.
            if (x % d != 0 && (x + 1) % d != 0 && (x - 1) % d != 0) continue;
            SCOPED_TRACE(std::to_string(x) + " / " + std::to_string(d));
            pp_e2e::inputs in;
            in["a"] = {static_cast<float>(x)};
            in["v"] = {0.0f, 0.0f, 0.0f};
            in["z"] = {0.0f};
            const pp_e2e::outcome r = run("vec4(float(a / " + std::to_string(d) + "))", in);
            ASSERT_TRUE(r.compiled) << r.log;
            ASSERT_TRUE(r.ran) << r.run_error;
            EXPECT_EQ(static_cast<float>(x / d), r.color[0]);
        }
    }
}

TEST(PpExactValues, IntegerVectorDivisionByConstantIsExact)
{
    pp_e2e::inputs in;
    in["a"] = {0.0f};
    in["v"] = {7.0f, -7.0f, 9.0f};
    in["z"] = {0.0f};
    const struct {
        const char *body;
        float want[3];
    } cases[] = {
        {"vec4(vec3(v / -3), 1.0)", {-2.0f, 2.0f, -3.0f}},
        {"vec4(vec3(v / 3), 1.0)", {2.0f, -2.0f, 3.0f}},
        {"vec4(vec3(v / ivec3(7, -7, 9)), 1.0)", {1.0f, 1.0f, 1.0f}},
        {"vec4(vec3(v / ivec3(2, 5, 3)), 1.0)", {3.0f, -1.0f, 3.0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const pp_e2e::outcome r = run(c.body, in);
        ASSERT_TRUE(r.compiled) << r.log;
        ASSERT_TRUE(r.ran) << r.run_error;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.want[i], r.color[i]) << "component " << i;
    }
}

TEST(PpExactValues, ArcCosineOfSignedZero)
{
    const float half_pi = 1.5707963f;
    const struct {
        const char *body;
        float zero;
        float want;
    } cases[] = {
        {"vec4(acos(z))", 0.0f, half_pi},
        {"vec4(acos(z))", -0.0f, half_pi},
        {"vec4(acos(vec2(z, -z)), 0.0, 0.0)", -0.0f, half_pi},
        {"vec4(asin(z) + 1.0)", -0.0f, 1.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.body) + (std::signbit(c.zero) ? " with -0.0" : " with +0.0"));
        pp_e2e::inputs in;
        in["a"] = {0.0f};
        in["v"] = {0.0f, 0.0f, 0.0f};
        in["z"] = {c.zero};
        const pp_e2e::outcome r = run(c.body, in);
        ASSERT_TRUE(r.compiled) << r.log;
        ASSERT_TRUE(r.ran) << r.run_error;
        EXPECT_NEAR(c.want, r.color[0], 3e-3f);
    }
}

}  // namespace

namespace {

// One-argument atan on the model against the interpreter, over zero, small,
// unit, large and infinite arguments.
TEST(PpExactValues, OneArgumentArcTangentAgreesWithInterpreter)
{
    const float values[] = {0.0f, -0.0f, 1e-6f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -3.0f, 100.0f, -1e6f, 1e30f, -INFINITY};
    for (const char *body : {"vec4(atan(z))", "vec4(atan(vec2(z, -z)), atan(z * 0.5), 1.0)"}) {
        for (float x : values) {
            SCOPED_TRACE(std::string(body) + " with " + std::to_string(x));
            pp_e2e::inputs in;
            in["a"] = {0.0f};
            in["v"] = {0.0f, 0.0f, 0.0f};
            in["z"] = {x};
            const pp_e2e::outcome m = run(body, in);
            ASSERT_TRUE(m.compiled) << m.log;
            ASSERT_TRUE(m.ran) << m.run_error;
            const pp_e2e::outcome o = pp_e2e::run_on_interpreter(shader(body), in, no_pilots());
            ASSERT_TRUE(o.ran) << o.run_error;
            std::string why;
            EXPECT_TRUE(pp_e2e::agree(m, o, &why)) << why;
            EXPECT_NEAR(std::atan(x), o.color[0], 1e-6f);
        }
    }
}

}  // namespace

namespace {

// x - y * floor(x / y) of integers, computed exactly.
float integer_mod(long long x, long long y)
{
    long long q = x / y;
    if (x % y != 0 && ((x < 0) != (y < 0))) --q;
    return static_cast<float>(x - y * q);
}

// mod of whole numbers is a whole number, for run-time and constant divisors,
// scalars and vectors, and agrees with the folded value (mod(6.0, 3.0) is 0).
TEST(PpExactValues, ModuloOfWholeNumbersIsExact)
{
    const struct {
        const char *body;  // a vec3 of mod(v.xyz, d) for the divisor d
        int divisor;       // 0: the run-time divisor v.w
    } cases[] = {
        {"mod(v.xyz, v.w)", 0},
        {"mod(v.xyz, vec3(v.w))", 0},
        {"vec3(mod(v.x, v.w), mod(v.y, v.w), mod(v.z, v.w))", 0},
        {"mod(v.xyz, 3.0)", 3},
        {"vec3(mod(v.x, 3.0), mod(v.y, 3.0), mod(v.z, 3.0))", 3},
        {"mod(v.xyz, vec3(-7.0))", -7},
        {"vec3(ivec3(mod(v.xyz, 7.0)))", 7},
        {"mod(v.xyz, 41.0)", 41},
        {"mod(v.xyz, 4.0)", 4},
    };
    const int run_time_divisors[] = {3, -3, 7, 41, 2047};
    for (const auto &c : cases) {
        const std::string src = "precision mediump float;\nvarying vec4 v;\n"
                                "void main() { gl_FragColor = vec4(" +
                                std::string(c.body) + ", 1.0); }\n";
        for (int d : run_time_divisors) {
            if (c.divisor != 0 && d != run_time_divisors[0]) break;
            const int y = c.divisor != 0 ? c.divisor : d;
            // Every whole x in [-22, 22], and some near the end of the range
            // half precision holds without gaps.
            std::vector<int> xs;
            for (int x = -22; x <= 22; ++x) xs.push_back(x);
            for (int x : {2046, 2047, 2048, -2046, -2047, -2048}) xs.push_back(x);
            for (size_t i = 0; i < xs.size(); i += 3) {
                pp_e2e::inputs in;
                in["v"] = {float(xs[i]), float(xs[i + 1]), float(xs[i + 2]), float(d)};
                const pp_e2e::outcome r = pp_e2e::run_on_model(src, in, no_pilots());
                ASSERT_TRUE(r.compiled) << r.log;
                ASSERT_TRUE(r.ran) << r.run_error;
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(integer_mod(xs[i + k], y), r.color[k])
                        << c.body << ": mod(" << xs[i + k] << ", " << y << ")";
                }
            }
        }
    }
}

// Near a multiple of y the remainder stays short of y, even where the
// half-precision reciprocal of a constant y puts the quotient just below the
// whole number (on the side of 0 it may pass 0 by a rounding error).
TEST(PpExactValues, ModuloNearMultiplesStaysBelowTheDivisor)
{
    const struct {
        const char *body;
        float y;
    } cases[] = {{"mod(v.xyz, 3.0)", 3.0f}, {"mod(v.xyz, v.w)", 3.0f}, {"mod(v.xyz, -7.0)", -7.0f}, {"mod(v.xyz, 0.75)", 0.75f}};
    const float xs[][3] = {{6.001f, -5.999f, 300.01f}, {-0.001f, 2.9999f, -299.99f}, {14.003f, -13.997f, 69.9f}};
    for (const auto &c : cases) {
        const std::string src = "precision mediump float;\nvarying vec4 v;\n"
                                "void main() { gl_FragColor = vec4(" +
                                std::string(c.body) + ", 1.0); }\n";
        for (const auto &x : xs) {
            pp_e2e::inputs in;
            in["v"] = {x[0], x[1], x[2], c.y};
            const pp_e2e::outcome r = pp_e2e::run_on_model(src, in, no_pilots());
            ASSERT_TRUE(r.ran) << r.log << r.run_error;
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(std::string(c.body) + " of " + std::to_string(x[k]));
                const double want = x[k] - c.y * std::floor(static_cast<double>(x[k]) / c.y);
                const double d = std::fabs(r.color[k] - want);
                EXPECT_TRUE(c.y > 0 ? r.color[k] > -0.02f && r.color[k] < c.y : r.color[k] < 0.02f && r.color[k] > c.y)
                    << r.color[k];
                EXPECT_LT(std::fmin(d, std::fabs(d - std::fabs(c.y))), 0.02) << r.color[k] << " for " << want;
            }
        }
    }
}

}  // namespace

namespace {

// atan(y, x) at signed zeros follows the two-argument arctangent's signs,
// on the model, on the interpreter and folded: x = -0.0 lies left of the y axis.
TEST(PpExactValues, TwoArgumentArcTangentOfSignedZeros)
{
    const float pi = 3.14159265f;
    const float zeros_and_ones[][2] = {{0.0f, -0.0f}, {-0.0f, -0.0f}, {1.0f, -0.0f}, {-1.0f, -0.0f}, {0.0f, 0.0f},
                                       {-0.0f, 0.0f}, {2.0f, 0.0f},   {-2.0f, 0.0f}, {0.0f, -1.0f}, {-0.0f, -3.0f},
                                       {0.0f, 5.0f},  {-0.0f, 1.0f},  {0.5f, -0.25f}, {-1.0f, 2.0f}};
    const char *const bodies[] = {"vec4(atan(p.x, p.y))", "vec4(atan(p, p.yx), acos(-p.y), 1.0)"};
    for (const char *body : bodies) {
        const std::string src = std::string("precision mediump float;\nuniform vec2 p;\nvoid main() { gl_FragColor = ") +
                                body + "; }\n";
        for (const auto &yx : zeros_and_ones) {
            SCOPED_TRACE(std::string(body) + " with y " + std::to_string(yx[0]) + (std::signbit(yx[0]) ? " (-)" : "") +
                         ", x " + std::to_string(yx[1]) + (std::signbit(yx[1]) ? " (-)" : ""));
            pp_e2e::inputs in;
            in["p"] = {yx[0], yx[1]};
            const pp_e2e::outcome m = pp_e2e::run_on_model(src, in, no_pilots());
            ASSERT_TRUE(m.compiled) << m.log;
            ASSERT_TRUE(m.ran) << m.run_error;
            const pp_e2e::outcome o = pp_e2e::run_on_interpreter(src, in, no_pilots());
            ASSERT_TRUE(o.ran) << o.run_error;
            EXPECT_NEAR(std::atan2(yx[0], yx[1]), m.color[0], 2e-3f);
            EXPECT_NEAR(std::atan2(yx[0], yx[1]), o.color[0], 1e-6f);
            std::string why;
            EXPECT_TRUE(pp_e2e::agree(m, o, &why)) << why;
        }
    }
    // Folded: the constant folder gives the same signs.
    const struct {
        const char *body;
        float want;
    } folded[] = {{"atan(0.0, -0.0)", pi}, {"atan(-0.0, -0.0)", -pi}, {"atan(1.0, -0.0)", pi / 2}, {"atan(-0.0, 1.0)", 0.0f}};
    for (const auto &c : folded) {
        SCOPED_TRACE(c.body);
        const std::string src = std::string("precision mediump float;\nvoid main() { gl_FragColor = vec4(") + c.body +
                                "); }\n";
        const pp_e2e::outcome m = pp_e2e::run_on_model(src, {}, no_pilots());
        ASSERT_TRUE(m.ran) << m.log << m.run_error;
        EXPECT_NEAR(c.want, m.color[0], 2e-3f);
    }
}

}  // namespace

namespace {

// A whole number has no sign of its own: an int zero converted to float is
// +0.0 however it was made (int(-0.5), -i of 0, -1 / 2, 0 * -3), as folded, so
// the two-argument arctangent of (0, it) is 0, not pi.
TEST(PpExactValues, IntZeroConvertsToPositiveZero)
{
    const char *const values[] = {
        "float(int(p.x))", "vec2(ivec2(p)).x", "float(-int(p.y))", "float(int(p.x - 0.5) / 2)", "float(int(p.y) * -3)",
    };
    for (const char *value : values) {
        for (bool folded : {false, true}) {
            std::string x = value;
            if (folded) {
                // p = (-0.5, 0.25), spelled out so that the front end folds it.
                for (size_t at; (at = x.find("p.x")) != std::string::npos;) x.replace(at, 3, "(-0.5)");
                for (size_t at; (at = x.find("p.y")) != std::string::npos;) x.replace(at, 3, "0.25");
                for (size_t at; (at = x.find("(p)")) != std::string::npos;) x.replace(at, 3, "(-0.5, 0.25)");
            }
            SCOPED_TRACE(x);
            const std::string src = "precision mediump float;\nuniform vec2 p;\nvoid main() { float z = " + x +
                                    ";\n  gl_FragColor = vec4(atan(0.0, z), 1.0 / z, z, 1.0); }\n";
            pp_e2e::inputs in;
            in["p"] = {-0.5f, 0.25f};
            const pp_e2e::outcome m = pp_e2e::run_on_model(src, in, no_pilots());
            ASSERT_TRUE(m.compiled) << m.log;
            ASSERT_TRUE(m.ran) << m.run_error;
            EXPECT_NEAR(0.0f, m.color[0], 2e-3f);
            EXPECT_EQ(INFINITY, m.color[1]);
            EXPECT_EQ(0.0f, m.color[2]);
        }
    }
}

}  // namespace
