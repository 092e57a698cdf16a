// 4x4 single-precision matrix utilities: identity, projection matrices,
// product, copy, transpose and inversion (2x2 block partitioning with a
// Gauss-Jordan fall-back).
#include <math.h>
#include <string.h>

#include "base/vora_debug.h"
#include "base/vora_math.h"

namespace {

/* A 2x2 block (x, y; z, w) by its first and second inner index. */
struct block2 {
    float m[2][2];
};

block2 block_mul(const block2 &x, const block2 &y)
{
    block2 r;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            r.m[i][j] = x.m[i][0] * y.m[0][j] + x.m[i][1] * y.m[1][j];
        }
    }
    return r;
}

block2 block_neg(const block2 &x)
{
    block2 r;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) r.m[i][j] = -x.m[i][j];
    }
    return r;
}

block2 block_sub(const block2 &x, const block2 &y)
{
    block2 r;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) r.m[i][j] = x.m[i][j] - y.m[i][j];
    }
    return r;
}

block2 block_get(const vora_float_matrix4x4 m, int a0, int b0)
{
    block2 r;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) r.m[i][j] = m[a0 + i][b0 + j];
    }
    return r;
}

void block_put(vora_float_matrix4x4 m, int a0, int b0, const block2 &x)
{
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) m[a0 + i][b0 + j] = x.m[i][j];
    }
}

bool block_finite(const block2 &x)
{
    return isfinite(x.m[0][0]) && isfinite(x.m[0][1]) && isfinite(x.m[1][0]) && isfinite(x.m[1][1]);
}

/* Largest element of m x x - I, in double: how far x is from an inverse of m. */
double inverse_residual(const vora_float_matrix4x4 m, const vora_float_matrix4x4 x)
{
    double worst = 0.0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = (i == j) ? -1.0 : 0.0;
            for (int k = 0; k < 4; ++k) sum += (double)m[i][k] * (double)x[k][j];
            worst = fmax(worst, fabs(sum));
        }
    }
    return worst;
}

/* Rows may be exchanged even when both are the same row. */
void swap_row(vora_float_matrix4x4 m, int r1, int r2)
{
    for (int k = 0; k < 4; ++k) {
        float tmp = m[r1][k];
        m[r1][k] = m[r2][k];
        m[r2][k] = tmp;
    }
}

} // namespace

VORA_API void __vora_float_matrix4x4_make_identity(vora_float_matrix4x4 dst)
{
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) dst[a][b] = (a == b) ? 1.0f : 0.0f;
    }
}

VORA_API void __vora_float_matrix4x4_make_frustum(vora_float_matrix4x4 dst, float left, float right, float bottom,
                                                  float top, float near, float far)
{
    const float wr = 1.0f / (right - left);
    const float hr = 1.0f / (top - bottom);
    const float lr = 1.0f / (far - near);

    memset(dst, 0, sizeof(vora_float_matrix4x4));
    dst[0][0] = (near + near) * wr;
    dst[1][1] = (near + near) * hr;
    dst[2][0] = (right + left) * wr;
    dst[2][1] = (top + bottom) * hr;
    dst[2][2] = -(far + near) * lr;
    dst[2][3] = -1.0f;
    dst[3][2] = -(2.0f * far * near) * lr;
}

VORA_API void __vora_float_matrix4x4_make_ortho(vora_float_matrix4x4 dst, float left, float right, float bottom,
                                                float top, float near, float far)
{
    const float wr = 1.0f / (right - left);
    const float hr = 1.0f / (top - bottom);
    const float lr = 1.0f / (far - near);

    memset(dst, 0, sizeof(vora_float_matrix4x4));
    dst[0][0] = wr + wr;
    dst[1][1] = hr + hr;
    dst[2][2] = -2.0f * lr;
    dst[3][0] = -(right + left) * wr;
    dst[3][1] = -(top + bottom) * hr;
    dst[3][2] = -(far + near) * lr;
    dst[3][3] = 1.0f;
}

VORA_API void __vora_float_matrix4x4_multiply(vora_float_matrix4x4 dst, const vora_float_matrix4x4 src1,
                                              const vora_float_matrix4x4 src2)
{
    VORA_DEBUG_ASSERT(src1 != src2, ("same pointer (%p) given for src1 and scr2!", (const void *)src1));
    VORA_DEBUG_ASSERT(dst != src2, ("same pointer (%p) given for dst and scr2!", (const void *)dst));

    for (int b = 0; b < 4; ++b) {
        /* The b-slice of src1 is read whole before the same slice of dst is
         * written, so dst may be src1. */
        const float s0 = src1[0][b];
        const float s1 = src1[1][b];
        const float s2 = src1[2][b];
        const float s3 = src1[3][b];
        for (int a = 0; a < 4; ++a) {
            dst[a][b] = src2[a][0] * s0 + src2[a][1] * s1 + src2[a][2] * s2 + src2[a][3] * s3;
        }
    }
}

VORA_API void __vora_float_matrix4x4_copy(vora_float_matrix4x4 dst, const vora_float_matrix4x4 src)
{
    memmove(dst, src, sizeof(vora_float_matrix4x4));
}

VORA_API void __vora_float_matrix4x4_transpose(vora_float_matrix4x4 dst, const vora_float_matrix4x4 src)
{
    if (dst == src) {
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < i; ++j) {
                float tmp = dst[i][j];
                dst[i][j] = dst[j][i];
                dst[j][i] = tmp;
            }
        }
        return;
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) dst[i][j] = src[j][i];
    }
}

VORA_API void __vora_float_matrix4x4_swap_rows(vora_float_matrix4x4 dst, int r1, int r2)
{
    VORA_DEBUG_ASSERT(r1 >= 0 && r1 <= 3, ("r1 out of range (%2.2f)", (double)r1));
    VORA_DEBUG_ASSERT(r2 >= 0 && r2 <= 3, ("r2 out of range (%2.2f)", (double)r2));
    swap_row(dst, r1, r2);
}

VORA_API vora_err_code __vora_float_matrix4x4_invert(vora_float_matrix4x4 dst, const vora_float_matrix4x4 src)
{
    if (dst != src) __vora_float_matrix4x4_copy(dst, src);
    return __vora_float_matrix4x4_invert_partitioning(dst);
}

VORA_API vora_err_code __vora_float_matrix4x4_invert_partitioning(vora_float_matrix4x4 dst)
{
    /* A determinant that overflows would turn the block inverses into zeros
     * and infinities: such matrices take the pivoting method as well. */
    vora_float_matrix4x4 original;
    memcpy(original, dst, sizeof(original));

    const float detP = dst[0][0] * dst[1][1] - dst[0][1] * dst[1][0];
    if (0.0f == detP || !isfinite(detP)) return __vora_float_matrix4x4_invert_gauss(dst);

    block2 Pi;
    Pi.m[0][0] = dst[1][1] / detP;
    Pi.m[0][1] = -dst[0][1] / detP;
    Pi.m[1][0] = -dst[1][0] / detP;
    Pi.m[1][1] = dst[0][0] / detP;

    const block2 Q = block_get(dst, 0, 2);
    const block2 R = block_get(dst, 2, 0);
    const block2 S = block_get(dst, 2, 2);

    const block2 PQ = block_mul(Pi, Q);
    const block2 T = block_sub(S, block_mul(R, PQ));

    const float detT = T.m[0][0] * T.m[1][1] - T.m[0][1] * T.m[1][0];
    if (0.0f == detT || !isfinite(detT)) return __vora_float_matrix4x4_invert_gauss(dst);

    block2 Sn;
    Sn.m[0][0] = T.m[1][1] / detT;
    Sn.m[0][1] = -T.m[0][1] / detT;
    Sn.m[1][0] = -T.m[1][0] / detT;
    Sn.m[1][1] = T.m[0][0] / detT;

    const block2 RP = block_mul(R, Pi);
    const block2 Rn = block_neg(block_mul(Sn, RP));
    const block2 Pn = block_sub(Pi, block_mul(PQ, Rn));
    const block2 Qn = block_neg(block_mul(PQ, Sn));

    /* A nearly singular block can overflow where the whole matrix is still
     * invertible: let the pivoting method decide rather than return
     * infinities. */
    if (!block_finite(Pn) || !block_finite(Qn) || !block_finite(Rn) || !block_finite(Sn)) {
        return __vora_float_matrix4x4_invert_gauss(dst);
    }

    block_put(dst, 0, 0, Pn);
    block_put(dst, 0, 2, Qn);
    block_put(dst, 2, 0, Rn);
    block_put(dst, 2, 2, Sn);

    /* An ill-conditioned upper-left block loses the inverse to cancellation
     * in single precision even when the whole matrix is well conditioned:
     * when the result is plainly not an inverse, the pivoting method is
     * tried on the original and kept if it does better. */
    const double residual = inverse_residual(original, dst);
    if (residual > 1e-4) {
        vora_float_matrix4x4 pivoted;
        memcpy(pivoted, original, sizeof(pivoted));
        if (VORA_ERR_NO_ERROR == __vora_float_matrix4x4_invert_gauss(pivoted) &&
            inverse_residual(original, pivoted) < residual) {
            memcpy(dst, pivoted, sizeof(pivoted));
        }
    }
    return VORA_ERR_NO_ERROR;
}

VORA_API vora_err_code __vora_float_matrix4x4_invert_gauss(vora_float_matrix4x4 dst)
{
    vora_float_matrix4x4 t;
    __vora_float_matrix4x4_make_identity(t);

    for (int i = 0; i < 4; ++i) {
        float maxval = dst[i][i];
        int maxrow = i;
        for (int j = i + 1; j < 4; ++j) {
            if (fabsf(dst[j][i]) > fabsf(maxval)) {
                maxval = dst[j][i];
                maxrow = j;
            }
        }
        if (maxrow != i) {
            swap_row(dst, i, maxrow);
            swap_row(t, i, maxrow);
        }

        if (!((double)fabsf(dst[i][i]) >= 1e-15)) return VORA_ERR_FUNCTION_FAILED;
        VORA_DEBUG_ASSERT((double)fabsf(maxval) > 1e-15, ("maxval out of range, singular matrix?"));

        const float inv = 1.0f / maxval;
        for (int k = 0; k < 4; ++k) {
            dst[i][k] *= inv;
            t[i][k] *= inv;
        }
        for (int j = i + 1; j < 4; ++j) {
            const float v = dst[j][i];
            for (int k = 0; k < 4; ++k) {
                dst[j][k] -= dst[i][k] * v;
                t[j][k] -= t[i][k] * v;
            }
        }
    }

    for (int i = 3; i >= 0; --i) {
        for (int j = i - 1; j >= 0; --j) {
            const float v = dst[j][i];
            for (int k = 0; k < 4; ++k) {
                dst[j][k] -= dst[i][k] * v;
                t[j][k] -= t[i][k] * v;
            }
        }
    }

    /* Infinite or undefined input elements give no usable inverse. */
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            if (!isfinite(t[a][b])) return VORA_ERR_FUNCTION_FAILED;
        }
    }

    __vora_float_matrix4x4_copy(dst, t);
    return VORA_ERR_NO_ERROR;
}
