// The scalar arithmetic hooks: the fixed formulas bit for bit, and the built-ins
// against their definitions computed in double within a tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "backend/arithmetic.h"
#include "common/essl_type.h"

using namespace essl;

namespace {

// Compares the constant folder's results with expected values, for scalars, whole vectors,
// matrices and conversions. Floats are wrapped into scalar_type by S, passed through the backend
// hooks and unwrapped by F, so the tests do not depend on how a scalar is stored. Results fixed by
// formula are compared by bit pattern, while built-ins that may differ slightly between math
// libraries are compared within a tolerance.
scalar_type S(float f) { return _essl_backend_float_to_scalar(f); }
float F(scalar_type s) { return _essl_backend_scalar_to_float(s); }

// Comparing patterns tells -0.0 from 0.0, which compare equal as floats. The copy through memcpy
// avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Members other than the kind and the vector size are zero. The type is returned by value, so
// callers keep it in a local before passing its address.
type_specifier basic(type_basic b, unsigned n)
{
    type_specifier t{};
    t.basic_type = b;
    t.u.basic.vec_size = n;
    return t;
}

// All three operands are passed whatever the operator's arity, with 0 for those left out. A null
// type means that no result type is given, as for the plain float cases.
float fold(expression_operator op, float a, float b = 0.0f, float c = 0.0f, const type_specifier *t = nullptr)
{
    return F(_essl_backend_constant_fold(t, op, S(a), S(b), S(c)));
}

struct bit_case {
    expression_operator op;
    float a, b, c;
    // Selects the integer result type for the fold, which makes 7 / 2 give 3 instead of 3.5.
    bool int_result;
    uint32_t expected;
};

TEST(ScalarArithmetic, FixedResultsBitForBit)
{
    // Integer division truncates towards zero, so -7 / 2 is -3 and not -4. MIN and MAX return the
    // other operand when one is NaN, on either side. MOD follows the sign of the divisor: -1 - 3 *
    // floor(-1 / 3) = 2. SMOOTHSTEP takes both edges before x, so x = 0.5 gives 0.25 * (3 - 1) =
    // 0.5, and STEP takes the edge first. Derivatives of a constant are 0.
    const bit_case cases[] = {
        {EXPR_OP_DIV, 7.0f, 2.0f, 0, true, bits(3.0f)},
        {EXPR_OP_DIV, -7.0f, 2.0f, 0, true, bits(-3.0f)},
        {EXPR_OP_DIV, 7.0f, 2.0f, 0, false, bits(3.5f)},
        {EXPR_OP_DIV, 1.0f, 0.0f, 0, false, bits(INFINITY)},
        {EXPR_OP_FUN_MIN, NaN, 2.0f, 0, false, bits(2.0f)},
        {EXPR_OP_FUN_MIN, 2.0f, NaN, 0, false, bits(2.0f)},
        {EXPR_OP_FUN_MAX, NaN, 2.0f, 0, false, bits(2.0f)},
        {EXPR_OP_FUN_MAX, 2.0f, NaN, 0, false, bits(2.0f)},
        {EXPR_OP_FUN_MIN, 1.0f, 2.0f, 0, false, bits(1.0f)},
        {EXPR_OP_FUN_MAX, 1.0f, 2.0f, 0, false, bits(2.0f)},
        {EXPR_OP_FUN_SIGN, -0.0f, 0, 0, false, bits(0.0f)},
        {EXPR_OP_FUN_SIGN, NaN, 0, 0, false, bits(0.0f)},
        {EXPR_OP_FUN_SIGN, -3.0f, 0, 0, false, bits(-1.0f)},
        {EXPR_OP_FUN_ABS, -0.0f, 0, 0, false, 0x00000000u},
        {EXPR_OP_NEGATE, 0.0f, 0, 0, false, 0x80000000u},
        {EXPR_OP_FUN_MOD, -1.0f, 3.0f, 0, false, bits(2.0f)},
        {EXPR_OP_FUN_FRACT, -1.25f, 0, 0, false, bits(0.75f)},
        {EXPR_OP_FUN_SMOOTHSTEP, 0.0f, 1.0f, 2.0f, false, bits(1.0f)},
        {EXPR_OP_FUN_SMOOTHSTEP, 0.0f, 1.0f, 0.5f, false, bits(0.5f)},
        {EXPR_OP_FUN_STEP, 1.0f, 1.0f, 0, false, bits(1.0f)},
        {EXPR_OP_FUN_STEP, 2.0f, 1.0f, 0, false, bits(0.0f)},
        {EXPR_OP_FUN_CLAMP, 5.0f, 0.0f, 1.0f, false, bits(1.0f)},
        {EXPR_OP_FUN_CLAMP, -5.0f, 0.0f, 1.0f, false, bits(0.0f)},
        {EXPR_OP_FUN_MIX, 2.0f, 4.0f, 0.25f, false, bits(2.5f)},
        {EXPR_OP_FUN_DFDX, 5.0f, 0, 0, false, bits(0.0f)},
        {EXPR_OP_FUN_FWIDTH, 5.0f, 0, 0, false, bits(0.0f)},
        {EXPR_OP_NOT, 0.0f, 0, 0, false, bits(1.0f)},
        {EXPR_OP_NE, NaN, NaN, 0, false, bits(1.0f)},
        {EXPR_OP_LOGICAL_XOR, 1.0f, 1.0f, 0, false, bits(0.0f)},
        {EXPR_OP_FUN_RCP, 4.0f, 0, 0, false, bits(0.25f)},
        {EXPR_OP_FUN_INVERSESQRT, 4.0f, 0, 0, false, bits(0.5f)},
    };
    type_specifier int_type = basic(TYPE_INT, 1);
    for (const bit_case &c : cases) {
        float r = fold(c.op, c.a, c.b, c.c, c.int_result ? &int_type : nullptr);
        EXPECT_EQ(bits(r), c.expected) << "operator " << c.op << " on " << c.a << ", " << c.b << ", " << c.c;
    }
}

// The contract is the order of operations: a few results recomputed the same way.
TEST(ScalarArithmetic, OrderOfOperationsIsTheContract)
{
    // None of these values is exact in binary, so a rearranged formula such as a + (b - a) * c can
    // round to different bits.
    const float a = 0.1f, b = 0.7f, c = 0.3f;
    EXPECT_EQ(bits(fold(EXPR_OP_FUN_MIX, a, b, c)), bits((1.0f - c) * a + b * c));
    // The float is widened first and multiplied by ln 2 in double; rounding to float happens once,
    // at the end.
    EXPECT_EQ(bits(fold(EXPR_OP_FUN_EXP2, 0.3f)), bits((float)std::exp((double)0.3f * 0.6931471805599453)));
    // The logarithm is divided by ln 2; multiplying by a rounded reciprocal could change the last
    // bit.
    EXPECT_EQ(bits(fold(EXPR_OP_FUN_LOG2, 3.0f)), bits((float)(std::log(3.0) / 0.6931471805599453)));
    EXPECT_EQ(bits(fold(EXPR_OP_FUN_RADIANS, 90.0f)), bits((float)(90.0 * 0.017453292519943295)));
    // Each step is stored as a float, so the quotient and the product are rounded before they are
    // used. Here the quotient is about 3.12, its floor 3, and the result about 5.3 - 5.1 = 0.2.
    float q = 5.3f / 1.7f;
    float f = (float)std::floor((double)q);
    float m = f * 1.7f;
    EXPECT_EQ(bits(fold(EXPR_OP_FUN_MOD, 5.3f, 1.7f)), bits(5.3f - m));
}

// The built-ins against their definitions in double precision.
TEST(ScalarArithmetic, BuiltinsAgreeWithDefinitionsWithinTolerance)
{
    // Expected values are doubles, so they carry no float rounding of their own. For ATAN, a and b
    // are y and x as in atan2.
    struct tol_case {
        expression_operator op;
        float a, b;
        double expected;
    };
    const double pi = 3.14159265358979323846;
    const tol_case cases[] = {
        {EXPR_OP_FUN_SIN, 1.0f, 0, std::sin(1.0)},
        {EXPR_OP_FUN_COS, 1.0f, 0, std::cos(1.0)},
        {EXPR_OP_FUN_TAN, 0.5f, 0, std::tan(0.5)},
        {EXPR_OP_FUN_ASIN, 0.5f, 0, std::asin(0.5)},
        {EXPR_OP_FUN_ACOS, 0.5f, 0, std::acos(0.5)},
        {EXPR_OP_FUN_ATAN, 1.0f, 2.0f, std::atan2(1.0, 2.0)},
        {EXPR_OP_FUN_POW, 2.0f, 10.0f, 1024.0},
        {EXPR_OP_FUN_EXP, 1.0f, 0, std::exp(1.0)},
        {EXPR_OP_FUN_LOG, 10.0f, 0, std::log(10.0)},
        {EXPR_OP_FUN_EXP2, 3.0f, 0, 8.0},
        {EXPR_OP_FUN_LOG2, 8.0f, 0, 3.0},
        {EXPR_OP_FUN_SQRT, 2.0f, 0, std::sqrt(2.0)},
        {EXPR_OP_FUN_INVERSESQRT, 2.0f, 0, 1 / std::sqrt(2.0)},
        {EXPR_OP_FUN_DEGREES, 1.0f, 0, 180.0 / pi},
        {EXPR_OP_FUN_RADIANS, 180.0f, 0, pi},
        {EXPR_OP_FUN_FLOOR, -1.5f, 0, -2.0},
        {EXPR_OP_FUN_CEIL, -1.5f, 0, -1.0},
        {EXPR_OP_FUN_FRACT, 2.75f, 0, 0.75},
        {EXPR_OP_FUN_MOD, 7.5f, 2.0f, 1.5},
    };
    for (const tol_case &c : cases) {
        double r = fold(c.op, c.a, c.b);
        // The relative part scales with the result, allowing about 0.001 for 1024, and the
        // absolute part keeps the bound above zero when the expected value is tiny.
        EXPECT_NEAR(r, c.expected, 1e-6 * std::fabs(c.expected) + 1e-7) << "operator " << c.op;
    }
}

TEST(VectorArithmetic, WholeVectorOperations)
{
    // Several calls below pass data() of a temporary made here; it lives until the end of the full
    // expression, which covers the call.
    auto sv = [](std::vector<float> v) {
        std::vector<scalar_type> out;
        for (float f : v) out.push_back(S(f));
        return out;
    };
    type_specifier v3 = basic(TYPE_FLOAT, 3);
    // One buffer serves all the calls, so each check reads only components that the operation just
    // before it produced.
    scalar_type r[4];
    std::vector<scalar_type> a = sv({1, 2, 2}), b = sv({0, 1, 0});
    // The size is that of the operand, 3, even though the length is a single value in r[0]: sqrt(1
    // + 4 + 4) = 3.
    _essl_backend_constant_fold_sized(EXPR_OP_FUN_LENGTH, r, 3, a.data(), nullptr, nullptr, &v3, nullptr);
    EXPECT_EQ(F(r[0]), 3.0f);
    // 1 * 0 + 2 * 1 + 2 * 0 = 2.
    _essl_backend_constant_fold_sized(EXPR_OP_FUN_DOT, r, 3, a.data(), b.data(), nullptr, &v3, &v3);
    EXPECT_EQ(F(r[0]), 2.0f);
    _essl_backend_constant_fold_sized(EXPR_OP_FUN_CROSS, r, 3, sv({1, 0, 0}).data(), sv({0, 1, 0}).data(), nullptr, &v3,
                                      &v3);
    EXPECT_EQ(std::vector<float>({F(r[0]), F(r[1]), F(r[2])}), std::vector<float>({0, 0, 1}));
    // Total internal reflection gives the zero vector.
    std::vector<scalar_type> incident = sv({0.8f, -0.6f, 0}), normal = sv({0, 1, 0}), eta = sv({1.5f});
    // With dot(N, I) = -0.6 and eta = 1.5, the term under the root is 1 - 2.25 * (1 - 0.36) =
    // -0.44. Being negative, it leaves no refracted ray.
    _essl_backend_constant_fold_sized(EXPR_OP_FUN_REFRACT, r, 3, incident.data(), normal.data(), eta.data(), &v3, &v3);
    EXPECT_EQ(std::vector<float>({F(r[0]), F(r[1]), F(r[2])}), std::vector<float>({0, 0, 0}));
    // Reflect: I - 2 dot(N, I) N.
    _essl_backend_constant_fold_sized(EXPR_OP_FUN_REFLECT, r, 3, incident.data(), normal.data(), nullptr, &v3, &v3);
    EXPECT_EQ(std::vector<float>({F(r[0]), F(r[1]), F(r[2])}), std::vector<float>({0.8f, 0.6f, 0}));
    // Faceforward keeps N when dot(Nref, I) < 0, else negates it.
    _essl_backend_constant_fold_sized(EXPR_OP_FUN_FACEFORWARD, r, 3, normal.data(), incident.data(), normal.data(), &v3,
                                      &v3);
    EXPECT_EQ(F(r[1]), 1.0f);
    _essl_backend_constant_fold_sized(EXPR_OP_FUN_ANY, r, 3, sv({0, 0, 1}).data(), nullptr, nullptr, &v3, nullptr);
    EXPECT_EQ(F(r[0]), 1.0f);
    type_specifier v2 = basic(TYPE_FLOAT, 2);
    _essl_backend_constant_fold_sized(EXPR_OP_FUN_ALL, r, 2, sv({1, 0}).data(), nullptr, nullptr, &v2, nullptr);
    EXPECT_EQ(F(r[0]), 0.0f);
    // The vector comparison yields one truth value in r[0], and a vector compared with itself is
    // not unequal.
    _essl_backend_constant_fold_sized(EXPR_OP_NE, r, 3, a.data(), a.data(), nullptr, &v3, &v3);
    EXPECT_EQ(F(r[0]), 0.0f);
}

TEST(VectorArithmetic, LinearAlgebraProducts)
{
    type_specifier col2 = basic(TYPE_FLOAT, 2), col3 = basic(TYPE_FLOAT, 3);
    // A matrix type points to its column type and stores the number of columns, so col2 and col3
    // have to outlive the matrix types built on them.
    type_specifier m2x3{};  // 3 columns of 2 rows
    m2x3.basic_type = TYPE_MATRIX_OF;
    m2x3.child_type = &col2;
    m2x3.u.matrix_n_columns = 3;
    type_specifier m3x2{};  // 2 columns of 3 rows
    m3x2.basic_type = TYPE_MATRIX_OF;
    m3x2.child_type = &col3;
    m3x2.u.matrix_n_columns = 2;
    // A (2 rows, 3 columns), column-major: [[1,2],[3,4],[5,6]]; B (3 rows, 2 columns): [[1,0,1],[0,1,0]].
    scalar_type a[6] = {S(1), S(2), S(3), S(4), S(5), S(6)};
    scalar_type b[6] = {S(1), S(0), S(1), S(0), S(1), S(0)};
    scalar_type r[4];
    _essl_backend_constant_fold_sized(EXPR_OP_MUL, r, 4, a, b, nullptr, &m2x3, &m3x2);
    // Column 0 of B selects columns 0 and 2 of A: [1,2] + [5,6] = [6,8]. Column 1 selects [3,4].
    EXPECT_EQ(std::vector<float>({F(r[0]), F(r[1]), F(r[2]), F(r[3])}), std::vector<float>({6, 8, 3, 4}));
    scalar_type v3[3] = {S(1), S(1), S(1)};
    // A vector of ones adds up the columns of A: 1 + 3 + 5 = 9 and 2 + 4 + 6 = 12. The size passed
    // is 3, although the product has 2 components.
    _essl_backend_constant_fold_sized(EXPR_OP_MUL, r, 3, a, v3, nullptr, &m2x3, &col3);
    EXPECT_EQ(std::vector<float>({F(r[0]), F(r[1])}), std::vector<float>({9, 12}));
    scalar_type v2[2] = {S(1), S(2)};
    // With the vector on the left, each result is its dot product with one column: 1 + 4 = 5, 3 +
    // 8 = 11 and 5 + 12 = 17. Three values are written although the size passed is 2, so r needs
    // room for them.
    _essl_backend_constant_fold_sized(EXPR_OP_MUL, r, 2, v2, a, nullptr, &col2, &m2x3);
    EXPECT_EQ(std::vector<float>({F(r[0]), F(r[1]), F(r[2])}), std::vector<float>({5, 11, 17}));
}

TEST(ScalarConversions, SaturateAndTakeNaNToZero)
{
    type_specifier i = basic(TYPE_INT, 1), b = basic(TYPE_BOOL, 1), f = basic(TYPE_FLOAT, 1);
    // Conversion truncates towards zero, where a floor would give -3.
    EXPECT_EQ(_essl_backend_scalar_to_int(S(-2.7f)), -2);
    EXPECT_EQ(_essl_backend_scalar_to_int(S(NaN)), 0);
    EXPECT_EQ(_essl_backend_scalar_to_int(S(1e10f)), INT32_MAX);
    EXPECT_EQ(_essl_backend_scalar_to_int(S(-INFINITY)), INT32_MIN);
    EXPECT_EQ(F(_essl_backend_convert_scalar(&i, S(-2.7f))), -2.0f);
    EXPECT_EQ(F(_essl_backend_convert_scalar(&i, S(NaN))), 0.0f);
    // The saturated value is 2147483647, which a float cannot hold, so it rounds to 2147483648.
    EXPECT_EQ(F(_essl_backend_convert_scalar(&i, S(1e10f))), 2147483648.0f);
    // NaN counts as true because it differs from zero, although the conversion to int takes it to
    // 0.
    EXPECT_EQ(F(_essl_backend_convert_scalar(&b, S(NaN))), 1.0f);
    EXPECT_EQ(F(_essl_backend_convert_scalar(&b, S(0.0f))), 0.0f);
    EXPECT_EQ(F(_essl_backend_convert_scalar(&f, S(2.5f))), 2.5f);
    EXPECT_EQ(_essl_backend_scalar_to_bool(S(NaN)), 1);
    // Any nonzero input has to become exactly 1.0, so 7 must not carry over as 7.0.
    EXPECT_EQ(F(_essl_backend_bool_to_scalar(7)), 1.0f);
    // Zero has a defined answer here, the full width of 32, which common compiler intrinsics leave
    // undefined.
    EXPECT_EQ(_essl_clz32(0), 32u);
    EXPECT_EQ(_essl_clz32(1), 31u);
    EXPECT_EQ(_essl_clz32(0x80000000u), 0u);
}

}  // namespace
