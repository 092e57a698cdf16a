// Integer power-of-two helpers (inline) and the exported 4x4 single-precision
// matrix utilities.
#ifndef VORA_BASE_MATH_H
#define VORA_BASE_MATH_H

#include "base/vora_debug.h"
#include "base/vora_types.h"

/* True when n has at most one bit set; 0 counts as a power of two. */
static inline vora_bool _vora_is_pow2(s32 n)
{
    u32 v = (u32)n;
    return (0 == (v & (v - 1u))) ? VORA_TRUE : VORA_FALSE;
}

/* The exponent of a power of two; anything else is a contract violation. */
static inline s32 _vora_log_base2(s32 n)
{
    u32 v;
    s32 result = 0;

    VORA_DEBUG_ASSERT(n >= 1, ("0 or negative numbers have no logrithm"));
    VORA_DEBUG_ASSERT(_vora_is_pow2(n), ("Non-power-of-two values have no integer logarithm"));

    /* One mask per result bit: the positions whose index has that bit set. */
    v = (u32)n;
    if (v & 0x7FFF0000u) result += 16;
    if (v & 0x7F00FF00u) result += 8;
    if (v & 0x70F0F0F0u) result += 4;
    if (v & 0x4CCCCCCCu) result += 2;
    if (v & 0x2AAAAAAAu) result += 1;

    VORA_DEBUG_ASSERT((1u << result) == v, ("log2(%d) is not %d", n, result));
    return result;
}

/* The smallest power of two not below x; 0 gives 0, values above 2^31 give 0. */
static inline u32 _vora_ceil_pow2(u32 x)
{
    x -= 1u;
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x + 1u;
}

/* ------------------------------------------------------ 4x4 float matrices */

typedef float vora_float;

/* 16 consecutive floats; m[a][b] is element 4a + b. For the projection
 * matrices m[a] is column a and m[a][b] the element of row b. */
typedef vora_float vora_float_matrix4x4[4][4];

VORA_API void __vora_float_matrix4x4_make_identity(vora_float_matrix4x4 dst);
VORA_API void __vora_float_matrix4x4_make_frustum(vora_float_matrix4x4 dst, float left, float right, float bottom,
                                                  float top, float near, float far);
VORA_API void __vora_float_matrix4x4_make_ortho(vora_float_matrix4x4 dst, float left, float right, float bottom,
                                                float top, float near, float far);
/* dst = src1 x src2; dst may be src1 but not src2, and src1 and src2 differ. */
VORA_API void __vora_float_matrix4x4_multiply(vora_float_matrix4x4 dst, const vora_float_matrix4x4 src1,
                                              const vora_float_matrix4x4 src2);
VORA_API void __vora_float_matrix4x4_copy(vora_float_matrix4x4 dst, const vora_float_matrix4x4 src);
/* dst may be src. */
VORA_API void __vora_float_matrix4x4_transpose(vora_float_matrix4x4 dst, const vora_float_matrix4x4 src);
/* Exchanges m[r1] and m[r2]; both in 0..3. */
VORA_API void __vora_float_matrix4x4_swap_rows(vora_float_matrix4x4 dst, int r1, int r2);
/* dst = inverse of src (dst may be src); VORA_ERR_FUNCTION_FAILED when singular. */
VORA_API vora_err_code __vora_float_matrix4x4_invert(vora_float_matrix4x4 dst, const vora_float_matrix4x4 src);
/* In-place inversions: 2x2 block partitioning (falling back to Gauss-Jordan)
 * and Gauss-Jordan with partial pivoting. */
VORA_API vora_err_code __vora_float_matrix4x4_invert_partitioning(vora_float_matrix4x4 dst);
VORA_API vora_err_code __vora_float_matrix4x4_invert_gauss(vora_float_matrix4x4 dst);

#endif
