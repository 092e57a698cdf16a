// 4x4 float matrices: projection matrices against the fixed-function
// formulas, product and transpose with aliasing, and inversion through both
// methods, including the singular and non-finite cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "base/vora_math.h"
#include "check_death.h"

namespace {

// Checks 4x4 float matrices stored column by column, so that m[3] holds the translation. Results
// are compared with known exact values, with references computed in double, or with the identity
// after multiplying a matrix by its inverse. The wrapper struct makes the raw array copyable, so
// tests can keep the input and run the same operation in place on a copy. Inversion is tested on
// ordinary, singular, non-finite, badly scaled and nearly singular matrices, to cover both the
// block method and Gauss-Jordan. Forbidden aliasing and bad row indices are tested in child
// processes.
struct Mat {
    vora_float_matrix4x4 m;
};

Mat identity()
{
    Mat r;
    __vora_float_matrix4x4_make_identity(r.m);
    return r;
}

Mat diag(float a, float b, float c, float d)
{
    Mat r = {};
    r.m[0][0] = a;
    r.m[1][1] = b;
    r.m[2][2] = c;
    r.m[3][3] = d;
    return r;
}

// Stricter than ==: 0 and -0 differ here. It suits comparing two runs of the same computation, not
// a computed result with a hand-written one.
bool bits_equal(const Mat &a, const Mat &b) { return 0 == memcmp(a.m, b.m, sizeof(a.m)); }

// Distance in units in the last place between two finite floats.
int64_t ulps(float a, float b)
{
    // Maps float bit patterns to integers that rise with the float's value. -0 has the pattern
    // INT32_MIN and maps to 0, the same as +0, and the smallest negative float maps to -1, so
    // distances across zero come out right. The 64-bit result keeps the later subtraction from
    // overflowing.
    auto ordered = [](float f) {
        int32_t i;
        memcpy(&i, &f, sizeof i);
        return i < 0 ? (int64_t)INT32_MIN - i : (int64_t)i;
    };
    return std::llabs(ordered(a) - ordered(b));
}

// Column-major product in double: (A x B)[a][b] = sum_k A[k][b] * B[a][k].
void product_ref(double out[4][4], const Mat &A, const Mat &B)
{
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            out[a][b] = 0;
            // The cast comes before the multiplication, so each product is formed in double and
            // not rounded to float first.
            for (int k = 0; k < 4; ++k) out[a][b] += (double)A.m[k][b] * B.m[a][k];
        }
}

void expect_identity_within(const Mat &p, float tol)
{
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) EXPECT_NEAR(a == b ? 1.0f : 0.0f, p.m[a][b], tol) << "[" << a << "][" << b << "]";
}

// Bounds of a view volume, used for the orthographic matrix as well as the perspective one.
struct Frustum {
    float l, r, b, t, n, f;
};

// Mixes symmetric, off-centre and very thin volumes. The second has a negative near value; the
// perspective formula is still compared there as plain arithmetic.
const Frustum kVolumes[] = {
    {-1, 1, -1, 1, 1, 3},          {0, 640, 0, 480, -1, 1},        {-3.7f, 2.1f, -0.5f, 9.25f, 0.1f, 100},
    {10, 20, 30, 45, 1, 1000},     {-0.1f, 0.1f, -0.075f, 0.075f, 0.1f, 100}, {-1e-3f, 3e-3f, -2, 7, 0.01f, 0.02f},
};

TEST(Matrix, IdentityAndCopy)
{
    Mat i = identity();
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) EXPECT_EQ(a == b ? 1.0f : 0.0f, i.m[a][b]);
    Mat c;
    __vora_float_matrix4x4_copy(c.m, i.m);
    EXPECT_TRUE(bits_equal(i, c));
}

TEST(Matrix, ProjectionEdgeCasesAreExact)
{
    Mat o;
    __vora_float_matrix4x4_make_ortho(o.m, -1, 1, -1, 1, -1, 1);
    Mat expected = identity();
    // With bounds of -1 and 1, the x and y scales are 2 / 2 = 1 and the z scale is -2 / 2 = -1.
    // The translation terms are zero but may be negative zero, so values are compared and not
    // bits.
    expected.m[2][2] = -1;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) EXPECT_EQ(expected.m[a][b], o.m[a][b]) << a << b; // -0 == 0 here

    Mat f;
    __vora_float_matrix4x4_make_frustum(f.m, -1, 1, -1, 1, 1, 3);
    Mat ef = {};
    // From n = 1 and f = 3: the scales are 2 * 1 / 2 = 1, [2][2] is -(3 + 1) / (3 - 1) = -2, and
    // [3][2] is -2 * 3 * 1 / 2 = -3. [3][3] stays 0, unlike in the orthographic matrix.
    ef.m[0][0] = ef.m[1][1] = 1;
    ef.m[2][2] = -2;
    ef.m[2][3] = -1;
    ef.m[3][2] = -3;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) EXPECT_EQ(ef.m[a][b], f.m[a][b]) << a << b;
}

TEST(Matrix, ProjectionsMatchTheFixedFunctionFormulas)
{
    for (const Frustum &v : kVolumes) {
        SCOPED_TRACE(testing::Message() << v.l << " " << v.r << " " << v.b << " " << v.t << " " << v.n << " " << v.f);
        // Widening a float is exact, so the reference starts from the very values passed to the
        // functions, rounding of constants such as -3.7f included.
        const double l = v.l, r = v.r, b = v.b, t = v.t, n = v.n, f = v.f;
        double ortho[4][4] = {}, frustum[4][4] = {};
        ortho[0][0] = 2 / (r - l);
        ortho[1][1] = 2 / (t - b);
        ortho[2][2] = -2 / (f - n);
        ortho[3][0] = -(r + l) / (r - l);
        ortho[3][1] = -(t + b) / (t - b);
        ortho[3][2] = -(f + n) / (f - n);
        ortho[3][3] = 1;
        frustum[0][0] = 2 * n / (r - l);
        frustum[1][1] = 2 * n / (t - b);
        frustum[2][0] = (r + l) / (r - l);
        frustum[2][1] = (t + b) / (t - b);
        frustum[2][2] = -(f + n) / (f - n);
        frustum[2][3] = -1;
        frustum[3][2] = -2 * f * n / (f - n);

        Mat o, fr;
        __vora_float_matrix4x4_make_ortho(o.m, v.l, v.r, v.b, v.t, v.n, v.f);
        __vora_float_matrix4x4_make_frustum(fr.m, v.l, v.r, v.b, v.t, v.n, v.f);
        for (int a = 0; a < 4; ++a)
            for (int c = 0; c < 4; ++c) {
                // The reference is rounded to float once, at the end, while the tested code may
                // round at each step; four units in the last place leave room for that.
                EXPECT_LE(ulps((float)ortho[a][c], o.m[a][c]), 4) << "ortho [" << a << "][" << c << "]";
                EXPECT_LE(ulps((float)frustum[a][c], fr.m[a][c]), 4) << "frustum [" << a << "][" << c << "]";
            }
    }
}

// The seed fixes the engine's sequence, so a run repeats with the same standard library; the
// distribution's mapping to floats may differ between libraries.
Mat sample(unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    Mat r;
    for (auto &row : r.m)
        for (float &x : row) x = d(gen);
    // Pushing the diagonal away from zero gives it a magnitude of at least 8, while the other
    // three elements of a row add up to at most 6. Such a matrix is always invertible.
    for (int i = 0; i < 4; ++i) r.m[i][i] += (r.m[i][i] < 0 ? -8.0f : 8.0f); // diagonally dominant
    return r;
}

TEST(Matrix, MultiplyMatchesTheProductAndAllowsDstEqualSrc1)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        const Mat a = sample(seed), b = sample(seed + 100);
        Mat out;
        __vora_float_matrix4x4_multiply(out.m, a.m, b.m);
        double ref[4][4];
        product_ref(ref, a, b);
        // Elements can reach about 112, that is 10 * 10 plus three products of at most 4, so this
        // tolerance amounts to some ten float steps at that size.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(ref[i][j], out.m[i][j], 1e-4) << seed;

        // The destination may be the first source but not the second, which the death test at the
        // end covers.
        Mat aliased = a;
        __vora_float_matrix4x4_multiply(aliased.m, aliased.m, b.m);
        EXPECT_TRUE(bits_equal(out, aliased)) << seed;
    }
    // Ortho x translation moves the translation column as the fixed-function pipeline does.
    Mat o, tr = identity(), out;
    // The volume 0..4 by 0..2 has its centre at (2, 1), which must land on the origin: x is 2 *
    // 0.5 - 1 = 0 and y is 1 * 1 - 1 = 0.
    __vora_float_matrix4x4_make_ortho(o.m, 0, 4, 0, 2, -1, 1);
    tr.m[3][0] = 2;
    tr.m[3][1] = 1;
    __vora_float_matrix4x4_multiply(out.m, o.m, tr.m);
    EXPECT_EQ(0.0f, out.m[3][0]);
    EXPECT_EQ(0.0f, out.m[3][1]);
}

TEST(Matrix, TransposeAndSwapRows)
{
    const Mat a = sample(7);
    Mat t, in_place = a;
    __vora_float_matrix4x4_transpose(t.m, a.m);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(a.m[j][i], t.m[i][j]);
    // In place, each pair of elements must be exchanged and not overwritten; the second transpose
    // has to restore the original bits.
    __vora_float_matrix4x4_transpose(in_place.m, in_place.m);
    EXPECT_TRUE(bits_equal(t, in_place));
    __vora_float_matrix4x4_transpose(in_place.m, in_place.m);
    EXPECT_TRUE(bits_equal(a, in_place));

    Mat s = a;
    // A row here is the first index, so whole m[0] and m[3] change places, which are columns in
    // the column-major reading.
    __vora_float_matrix4x4_swap_rows(s.m, 0, 3);
    EXPECT_EQ(0, memcmp(s.m[0], a.m[3], sizeof(a.m[0])));
    EXPECT_EQ(0, memcmp(s.m[3], a.m[0], sizeof(a.m[0])));
    EXPECT_EQ(0, memcmp(s.m[1], a.m[1], sizeof(a.m[0])));
    // Swapping a row with itself must change nothing, and the swap of 3 and 0 after it undoes the
    // first one whatever the argument order.
    __vora_float_matrix4x4_swap_rows(s.m, 2, 2);
    __vora_float_matrix4x4_swap_rows(s.m, 3, 0);
    EXPECT_TRUE(bits_equal(a, s));
}

// Rotation about an axis, scale and translation, column-major.
Mat transform(float angle, float sx, float tx)
{
    // The upper-left 2x2 block has determinant sx * (cos² + sin²) = sx, so the block is invertible
    // for any angle as long as sx is not 0.
    Mat r = identity();
    r.m[0][0] = sx * std::cos(angle);
    r.m[0][1] = sx * std::sin(angle);
    r.m[1][0] = -std::sin(angle);
    r.m[1][1] = std::cos(angle);
    r.m[2][2] = 0.5f;
    r.m[3][0] = tx;
    r.m[3][1] = -2 * tx;
    r.m[3][2] = 3;
    return r;
}

// First and third basis vectors swapped and scaled: the upper-left 2x2 block is singular.
Mat swapped_basis()
{
    Mat r = {};
    r.m[0][2] = 2;
    r.m[1][1] = 3;
    r.m[2][0] = 4;
    r.m[3][3] = 5;
    r.m[3][0] = 1; // a translation keeps it from being a pure permutation
    return r;
}

TEST(Matrix, InverseTimesOriginalIsTheIdentity)
{
    Mat ortho, frustum;
    __vora_float_matrix4x4_make_ortho(ortho.m, -3, 5, -2, 2, 0.5f, 50);
    __vora_float_matrix4x4_make_frustum(frustum.m, -0.1f, 0.1f, -0.075f, 0.075f, 0.1f, 10);
    // Every case but the last has an invertible upper-left block.
    const Mat cases[] = {identity(), transform(0.7f, 2, 5), ortho, frustum, sample(11), sample(12), swapped_basis()};
    int index = 0;
    for (const Mat &m : cases) {
        SCOPED_TRACE(index++);
        Mat inv, prod;
        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_float_matrix4x4_invert(inv.m, m.m));
        // Multiplying on both sides catches an inverse that holds on one side only through
        // rounding or a mixed-up index order.
        __vora_float_matrix4x4_multiply(prod.m, inv.m, m.m);
        expect_identity_within(prod, 1e-5f);
        __vora_float_matrix4x4_multiply(prod.m, m.m, inv.m);
        expect_identity_within(prod, 1e-5f);

        // Source and destination may be the same matrix, and the result must not depend on it,
        // down to the last bit.
        Mat in_place = m;
        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_float_matrix4x4_invert(in_place.m, in_place.m));
        EXPECT_TRUE(bits_equal(inv, in_place));
    }
    Mat inv;
    const Mat id = identity();
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_float_matrix4x4_invert(inv.m, id.m));
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) EXPECT_EQ(id.m[a][b], inv.m[a][b]); // -0 == 0
}

TEST(Matrix, SingularUpperLeftBlockTakesGaussJordan)
{
    const Mat m = swapped_basis();
    // The Gauss-Jordan function overwrites its argument, so it gets a copy. Equal bits show that
    // the general function ends with the same result when the block cannot be inverted.
    Mat by_invert, by_gauss = m;
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_float_matrix4x4_invert(by_invert.m, m.m));
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_float_matrix4x4_invert_gauss(by_gauss.m));
    EXPECT_TRUE(bits_equal(by_gauss, by_invert));
    // Exchanged axes invert to exchanged reciprocals: m[2][0] = 4 gives 1/4 at [0][2], and m[0][2]
    // = 2 gives 1/2 at [2][0]. Both are exact in binary, so no tolerance is needed.
    EXPECT_EQ(0.25f, by_invert.m[0][2]);
    EXPECT_EQ(0.5f, by_invert.m[2][0]);
}

TEST(Matrix, SingularAndNonFiniteMatricesFail)
{
    Mat rank_two = identity(); // invertible upper-left block, singular complement
    // The last two rows become (0, 0, 1, 2) and (0, 0, 2, 4). One is twice the other, so the
    // determinant 1 * 4 - 2 * 2 is 0 although the upper-left block is the identity.
    rank_two.m[2][2] = 1;
    rank_two.m[2][3] = 2;
    rank_two.m[3][2] = 2;
    rank_two.m[3][3] = 4;
    Mat nan_element = sample(3), inf_element = sample(4), neg_inf_element = identity();
    // The bad elements sit in different 2x2 blocks, so checking only the upper-left block for
    // finite values would not be enough.
    nan_element.m[3][3] = std::numeric_limits<float>::quiet_NaN();
    inf_element.m[0][1] = std::numeric_limits<float>::infinity();
    neg_inf_element.m[2][0] = -std::numeric_limits<float>::infinity();
    const Mat cases[] = {Mat{}, rank_two, nan_element, inf_element, neg_inf_element};
    int index = 0;
    for (const Mat &m : cases) {
        Mat inv;
        EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, __vora_float_matrix4x4_invert(inv.m, m.m)) << index++;
    }
}

// Pivots below 1e-15 stop Gauss-Jordan, but block partitioning is tried first
// and inverts such a matrix on its own.
TEST(Matrix, PartitioningComesBeforeGaussJordan)
{
    // Each small pivot is under the Gauss-Jordan limit, but the block determinant, 1e-32, is still
    // a normal float, so the block method can divide by it.
    const Mat m = diag(1e-16f, 1e-16f, 2, 4);
    Mat by_gauss = m, inv;
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, __vora_float_matrix4x4_invert_gauss(by_gauss.m));
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_float_matrix4x4_invert(inv.m, m.m));
    EXPECT_FLOAT_EQ(1e16f, inv.m[0][0]);
    EXPECT_FLOAT_EQ(1e16f, inv.m[1][1]);
    EXPECT_EQ(0.5f, inv.m[2][2]);
    EXPECT_EQ(0.25f, inv.m[3][3]);
}

TEST(Matrix, LargeScalesInvertDespiteAnOverflowingBlockDeterminant)
{
    // The block determinant would be 1e40, beyond the float maximum of about 3.4e38, so it becomes
    // infinity. The inverse itself is representable and must still be found.
    const Mat m = diag(1e20f, 1e20f, 2, 4);
    Mat inv, prod;
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_float_matrix4x4_invert(inv.m, m.m));
    EXPECT_FLOAT_EQ(1e-20f, inv.m[0][0]);
    EXPECT_FLOAT_EQ(1e-20f, inv.m[1][1]);
    EXPECT_EQ(0.5f, inv.m[2][2]);
    EXPECT_EQ(0.25f, inv.m[3][3]);
    __vora_float_matrix4x4_multiply(prod.m, inv.m, m.m);
    expect_identity_within(prod, 1e-6f);
}

// Inverse in double by Gauss-Jordan with partial pivoting.
void inverse_ref(double out[4][4], const Mat &m)
{
    double a[4][8];
    // Puts the identity to the right of m; the steps that turn the left half into the identity
    // turn the right half into the inverse.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? m.m[i][j] : (j - 4 == i ? 1.0 : 0.0);
    for (int i = 0; i < 4; ++i) {
        int p = i;
        // Picks the largest remaining element of the column as pivot, which avoids needless zero
        // pivots and limits rounding error. m must be invertible, since the pivot is divided by
        // without a check.
        for (int j = i + 1; j < 4; ++j)
            if (std::fabs(a[j][i]) > std::fabs(a[p][i])) p = j;
        for (int k = 0; k < 8; ++k) std::swap(a[i][k], a[p][k]);
        // Copied first, because the loop overwrites a[i][i] with 1 on its way; f below is copied
        // for the same reason.
        const double v = a[i][i];
        for (int k = 0; k < 8; ++k) a[i][k] /= v;
        for (int j = 0; j < 4; ++j) {
            if (j == i) continue;
            const double f = a[j][i];
            for (int k = 0; k < 8; ++k) a[j][k] -= f * a[i][k];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = a[i][j + 4];
}

// A nearly singular upper-left block in a well-conditioned matrix: the block
// method alone cancels the inverse away in single precision.
TEST(Matrix, IllConditionedUpperLeftBlockStillInvertsAccurately)
{
    std::vector<Mat> cases;
    // The upper-left block has determinant 1 * 2.0001 - 2 * 1 = 0.0001, while the whole matrix is
    // far from singular.
    cases.push_back(Mat{{{1, 2, 3, 4}, {1, 2.0001f, 5, 6}, {0.1f, 0.1f, 1, 2}, {0.1f, 1, 3, 1}}});
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    while (cases.size() < 200) {
        Mat m;
        for (auto &row : m.m)
            for (float &x : row) x = d(gen);
        m.m[1][0] = m.m[0][0];
        // Makes the second row of the block almost a copy of the first, leaving a determinant of
        // m[0][0] * m[0][1] * 2^-e, with e from 0 to 19. The exponent follows the number of
        // accepted cases, so a rejected candidate is redrawn with the same e.
        m.m[1][1] = m.m[0][1] * (1.0f + std::ldexp(1.0f, -(int)(cases.size() % 20)));
        double ref[4][4], norm = 0;
        inverse_ref(ref, m);
        for (auto &row : ref)
            for (double x : row) norm = std::fmax(norm, std::fabs(x));
        // A small largest element in the inverse means that errors come from the method and not
        // from the matrix, so a tight limit is fair.
        if (norm < 50) cases.push_back(m); // well conditioned only
    }
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const Mat &m = cases[c];
        double ref[4][4];
        inverse_ref(ref, m);
        Mat inv;
        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_float_matrix4x4_invert(inv.m, m.m));
        double worst = 0;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) worst = std::fmax(worst, std::fabs(inv.m[a][b] - ref[a][b]));
        // An absolute bound on the worst element; the generated cases have inverse elements below
        // 50.
        EXPECT_LT(worst, 1e-3);
    }
}

TEST(MatrixDeathTest, ContractViolationsEndTheProcess)
{
    Mat a = identity(), b = identity();
    // First equal sources, then a destination equal to the second source.
    EXPECT_CHECK_FAILS(__vora_float_matrix4x4_multiply(b.m, a.m, a.m),
                       "same pointer \\(0x[0-9a-f]+\\) given for src1 and scr2!\n");
    EXPECT_CHECK_FAILS(__vora_float_matrix4x4_multiply(b.m, a.m, b.m),
                       "same pointer \\(0x[0-9a-f]+\\) given for dst and scr2!\n");
    // Valid rows are 0 to 3, so 4 and -1 are the nearest values outside. The message prints the
    // index with two decimals, hence 4.00.
    EXPECT_CHECK_FAILS(__vora_float_matrix4x4_swap_rows(a.m, 4, 0), "r1 out of range \\(4\\.00\\)\n");
    EXPECT_CHECK_FAILS(__vora_float_matrix4x4_swap_rows(a.m, 0, -1), "r2 out of range \\(-1\\.00\\)\n");
}

} // namespace
