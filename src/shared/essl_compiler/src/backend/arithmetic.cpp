// Scalar constant arithmetic shared by both targets. Every constant is a 32-bit
// float; the order of operations below is fixed so that folded values are the
// same bit for bit in every build (float arithmetic in single precision, the
// math library in double, narrowed).
#include "backend/arithmetic.h"

#include <math.h>
#include <string.h>

namespace essl {

namespace {

// Truncation toward zero that saturates instead of overflowing; NaN gives 0.
int saturating_trunc(float f)
{
    // This test comes first because each comparison with NaN is false, so a NaN would otherwise
    // reach the cast, which is undefined for it.
    if (isnan(f)) return 0;
    // The bound is 2^31, which a float holds exactly, while INT32_MAX itself has no float of its
    // own. The next float below it is 2147483520, which casts without trouble.
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return (int)f;
}

scalar_type from_float(float f)
{
    scalar_type s;
    s.voragp_float = f;
    return s;
}

float truth(bool b) { return b ? 1.0f : 0.0f; }

// Toggles bit 31 alone, so 0.0 becomes -0.0, where 0.0f - f would give +0.0. The copy through
// memcpy reads the bits without breaking the aliasing rules.
float flip_sign(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    bits ^= 0x80000000u;
    memcpy(&f, &bits, sizeof bits);
    return f;
}

float clear_sign(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    bits &= 0x7fffffffu;
    memcpy(&f, &bits, sizeof bits);
    return f;
}

float narrow(double d) { return (float)d; }

// The sum of a[i * as] * b[i * bs] for i below n, from the first product on:
// products that are all -0.0 sum to -0.0, as the code's own additions give,
// where a sum started at +0.0 would be +0.0.
float sum_of_products(const scalar_type *a, unsigned as, const scalar_type *b, unsigned bs, unsigned n)
{
    // The sum starts from the first product, so an empty range has to leave before a[0] and b[0]
    // are read.
    if (n == 0) return 0.0f;
    float sum = a[0].voragp_float * b[0].voragp_float;
    for (unsigned i = 1; i < n; ++i) sum = sum + a[i * as].voragp_float * b[i * bs].voragp_float;
    return sum;
}

float dot(const scalar_type *a, const scalar_type *b, unsigned n) { return sum_of_products(a, 1, b, 1, n); }

// The squares are summed in single precision before the root is taken in double, so a component of
// 1e20 already overflows the sum to infinity.
float length(const scalar_type *a, unsigned n) { return narrow(sqrt((double)dot(a, a, n))); }

bool is_matrix(const type_specifier *t) { return t->basic_type == TYPE_MATRIX_OF; }

// A matrix type's child is its column type, so the size of that vector is the number of rows.
unsigned rows_of(const type_specifier *t) { return t->child_type->u.basic.vec_size; }

// Matrices are stored column by column: row j of column i is at i * rows + j. Elements of ret are
// written while a and b are still being read, so ret must not overlap either operand.
void multiply(scalar_type *ret, const scalar_type *a, const scalar_type *b, const type_specifier *atype,
              const type_specifier *btype)
{
    assert(a != nullptr && b != nullptr && atype != nullptr && btype != nullptr);
    if (is_matrix(atype) && is_matrix(btype)) {
        unsigned r = rows_of(atype), k = atype->u.matrix_n_columns, m = btype->u.matrix_n_columns;
        assert(k == rows_of(btype));
        for (unsigned i = 0; i < m; ++i) {
            // Stepping a by r from a + j walks along row j, and b + i * k is column i. With a =
            // {1, 2, 3, 4} and b = {5, 6, 7, 8}, both 2x2, ret[0] is 1*5 + 3*6 = 23 and ret[1] is
            // 2*5 + 4*6 = 34.
            for (unsigned j = 0; j < r; ++j) ret[i * r + j] = from_float(sum_of_products(a + j, r, b + i * k, 1, k));
        }
    } else if (is_matrix(atype)) {
        unsigned r = rows_of(atype), k = atype->u.matrix_n_columns;
        assert(btype->u.basic.vec_size == k);
        for (unsigned j = 0; j < r; ++j) ret[j] = from_float(sum_of_products(a + j, r, b, 1, k));
    } else if (is_matrix(btype)) {
        unsigned r = rows_of(btype), m = btype->u.matrix_n_columns;
        assert(atype->u.basic.vec_size == r);
        // A vector on the left is taken as a row, so each result is its product with one column of
        // b, which lies contiguous in memory.
        for (unsigned i = 0; i < m; ++i) ret[i] = from_float(sum_of_products(a, 1, b + i * r, 1, r));
    } else {
        assert(!"product of two non-matrix operands");
    }
}

// Folds one component. A null type is allowed and means that no int rule applies; DIV is the only
// operator here that looks at it.
scalar_type fold_scalar(const type_specifier *type, expression_operator op, scalar_type sa, scalar_type sb,
                        scalar_type sc)
{
    const float a = sa.voragp_float, b = sb.voragp_float, c = sc.voragp_float;
    switch (op) {
    case EXPR_OP_NOT:
    case EXPR_OP_FUN_NOT: return from_float(truth(a == 0.0f));
    case EXPR_OP_NEGATE: return from_float(flip_sign(a));
    case EXPR_OP_PLUS: return sa;
    case EXPR_OP_ADD: return from_float(a + b);
    case EXPR_OP_SUB: return from_float(a - b);
    case EXPR_OP_MUL: return from_float(a * b);
    case EXPR_OP_DIV: {
        float q = a / b;
        // An int quotient drops its fraction toward zero: -7 / 2 gives -3.5, then -3.
        if (type != nullptr && type->basic_type == TYPE_INT) q = truncf(q);
        return from_float(q);
    }
    case EXPR_OP_LT:
    case EXPR_OP_FUN_LESSTHAN: return from_float(truth(a < b));
    case EXPR_OP_LE:
    case EXPR_OP_FUN_LESSTHANEQUAL: return from_float(truth(a <= b));
    case EXPR_OP_EQ:
    case EXPR_OP_FUN_EQUAL: return from_float(truth(a == b));
    case EXPR_OP_NE:
    // Written as the negation of EQ so that the two stay opposites; with a NaN operand EQ gives 0
    // and NE gives 1.
    case EXPR_OP_FUN_NOTEQUAL: return from_float(truth(!(a == b)));
    case EXPR_OP_GE:
    case EXPR_OP_FUN_GREATERTHANEQUAL: return from_float(truth(a >= b));
    case EXPR_OP_GT:
    case EXPR_OP_FUN_GREATERTHAN: return from_float(truth(a > b));
    case EXPR_OP_LOGICAL_AND: return from_float(truth(a != 0.0f && b != 0.0f));
    case EXPR_OP_LOGICAL_OR: return from_float(truth(a != 0.0f || b != 0.0f));
    case EXPR_OP_LOGICAL_XOR: return from_float(truth((a != 0.0f) != (b != 0.0f)));
    case EXPR_OP_FUN_RADIANS: return from_float(narrow((double)a * 0.017453292519943295));
    case EXPR_OP_FUN_DEGREES: return from_float(narrow((double)a * 57.29577951308232));
    case EXPR_OP_FUN_SIN: return from_float(narrow(sin((double)a)));
    case EXPR_OP_FUN_COS: return from_float(narrow(cos((double)a)));
    case EXPR_OP_FUN_TAN: return from_float(narrow(tan((double)a)));
    case EXPR_OP_FUN_ASIN: return from_float(narrow(asin((double)a)));
    case EXPR_OP_FUN_ACOS: return from_float(narrow(acos((double)a)));
    // The operands go in as y and x, so their signs pick the quadrant: a = 1, b = -1 gives about
    // 2.356, where an arctangent of a / b would give -0.785.
    case EXPR_OP_FUN_ATAN: return from_float(narrow(atan2((double)a, (double)b)));
    case EXPR_OP_FUN_POW: return from_float(narrow(pow((double)a, (double)b)));
    case EXPR_OP_FUN_EXP: return from_float(narrow(exp((double)a)));
    case EXPR_OP_FUN_LOG: return from_float(narrow(log((double)a)));
    case EXPR_OP_FUN_EXP2: return from_float(narrow(exp((double)a * 0.6931471805599453)));
    case EXPR_OP_FUN_LOG2: return from_float(narrow(log((double)a) / 0.6931471805599453));
    case EXPR_OP_FUN_SQRT: return from_float(narrow(sqrt((double)a)));
    // The root is narrowed before the division, which is then done in single precision. Dividing
    // in double and narrowing once could change the last bit.
    case EXPR_OP_FUN_INVERSESQRT: return from_float(1.0f / narrow(sqrt((double)a)));
    case EXPR_OP_FUN_ABS: return from_float(clear_sign(a));
    // NaN fails both comparisons and gives 0, and -0.0 gives +0.0.
    case EXPR_OP_FUN_SIGN: return from_float(a < 0.0f ? -1.0f : a > 0.0f ? 1.0f : 0.0f);
    case EXPR_OP_FUN_FLOOR: return from_float(narrow(floor((double)a)));
    case EXPR_OP_FUN_CEIL: return from_float(narrow(ceil((double)a)));
    case EXPR_OP_FUN_FRACT: return from_float(a - narrow(floor((double)a)));
    // Flooring the quotient makes the result take the sign of b: for a = -1, b = 3 the quotient
    // floors to -1, m is -3 and the result is 2. Each step is rounded to single precision in turn.
    case EXPR_OP_FUN_MOD: {
        float q = a / b;
        float f = narrow(floor((double)q));
        float m = f * b;
        return from_float(a - m);
    }
    // A NaN operand loses to the other one. On a tie the first operand is returned, which decides
    // the sign when the two are zeros of opposite sign.
    case EXPR_OP_FUN_MIN:
        if (isnan(a)) return sb;
        if (isnan(b)) return sa;
        return b < a ? sb : sa;
    case EXPR_OP_FUN_MAX:
        if (isnan(a)) return sb;
        if (isnan(b)) return sa;
        return a < b ? sb : sa;
    // The lower bound is tested first, so it wins when a lies below b, even if b is above c. A NaN
    // in a fails both tests and is returned unchanged.
    case EXPR_OP_FUN_CLAMP:
        if (a < b) return sb;
        if (a > c) return sc;
        return sa;
    // c is the weight of b: a = 2, b = 4, c = 0.25 gives 1.5 + 1 = 2.5.
    case EXPR_OP_FUN_MIX: {
        float left = (1.0f - c) * a;
        float right = b * c;
        return from_float(left + right);
    }
    // a is the edge and b the value; a value equal to the edge gives 1.
    case EXPR_OP_FUN_STEP: return from_float(b < a ? 0.0f : 1.0f);
    // a and b are the edges and c the value. For edges 0 and 4 and value 1, t is 0.25 and the
    // result 0.0625 * 2.5 = 0.15625.
    case EXPR_OP_FUN_SMOOTHSTEP: {
        float t = (c - a) / (b - a);
        if (t < 0.0f) t = 0.0f;
        if (t > 1.0f) t = 1.0f;
        float tt = t * t;
        return from_float(tt * (3.0f - (t + t)));
    }
    // The operand is a constant, so its screen-space derivatives are zero.
    case EXPR_OP_FUN_DFDX:
    case EXPR_OP_FUN_DFDY:
    case EXPR_OP_FUN_FWIDTH: return from_float(0.0f);
    case EXPR_OP_FUN_RCP: return from_float(1.0f / a);
    default: assert(!"operator without a scalar folding rule"); return sa;
    }
}

/* An int zero, however it was made, is +0.0, as the compiled code's conversions give it. */
scalar_type without_negative_int_zero(const type_specifier *type, scalar_type v)
{
    // The comparison holds for -0.0 as well, and the assignment then replaces it. Int -1 / 2 needs
    // this: -0.5 truncates to -0.0.
    if (type != nullptr && type->basic_type == TYPE_INT && v.voragp_float == 0.0f) v.voragp_float = 0.0f;
    return v;
}

}  // namespace

// Applying the int zero rule to the finished result covers every operator at once, including those
// that hand an operand straight back.
scalar_type _essl_backend_constant_fold(const type_specifier *type, expression_operator op, scalar_type sa,
                                        scalar_type sb, scalar_type sc)
{
    return without_negative_int_zero(type, fold_scalar(type, op, sa, sb, sc));
}

// Folds operators that need whole vectors or matrices. Comparisons, length, distance, dot, any and
// all write only ret[0]; the other vector operators write size elements. For MUL the operand types
// give the dimensions and size is not used.
void _essl_backend_constant_fold_sized(expression_operator op, scalar_type *ret, unsigned size, const scalar_type *a,
                                       const scalar_type *b, const scalar_type *c, const type_specifier *atype,
                                       const type_specifier *btype)
{
    assert(ret != nullptr && a != nullptr);
    switch (op) {
    case EXPR_OP_EQ:
    case EXPR_OP_NE: {
        assert(b != nullptr);
        bool all_equal = true;
        for (unsigned i = 0; i < size; ++i) {
            // Written as a negated equality so that a NaN component makes the vectors unequal,
            // even when a vector is compared with itself.
            if (!(a[i].voragp_float == b[i].voragp_float)) all_equal = false;
        }
        ret[0] = from_float(truth(op == EXPR_OP_EQ ? all_equal : !all_equal));
        return;
    }
    case EXPR_OP_FUN_LENGTH: ret[0] = from_float(length(a, size)); return;
    case EXPR_OP_FUN_NORMALIZE: {
        // The length is taken before any element is written, so ret may be the same array as a. A
        // zero vector divides 0 by 0 and gives NaN components.
        float len = length(a, size);
        for (unsigned i = 0; i < size; ++i) ret[i] = from_float(a[i].voragp_float / len);
        return;
    }
    case EXPR_OP_FUN_DISTANCE: {
        assert(b != nullptr);
        float sum = 0.0f;
        for (unsigned i = 0; i < size; ++i) {
            float d = a[i].voragp_float - b[i].voragp_float;
            sum = sum + d * d;
        }
        ret[0] = from_float(narrow(sqrt((double)sum)));
        return;
    }
    case EXPR_OP_FUN_DOT:
        assert(b != nullptr);
        ret[0] = from_float(dot(a, b, size));
        return;
    case EXPR_OP_FUN_CROSS: {
        assert(b != nullptr);
        assert(size == 3);
        // All six inputs are copied out first, since each result needs components that an earlier
        // write would have replaced if ret were a or b.
        float a0 = a[0].voragp_float, a1 = a[1].voragp_float, a2 = a[2].voragp_float;
        float b0 = b[0].voragp_float, b1 = b[1].voragp_float, b2 = b[2].voragp_float;
        ret[0] = from_float(a1 * b2 - b1 * a2);
        ret[1] = from_float(a2 * b0 - b2 * a0);
        ret[2] = from_float(a0 * b1 - b0 * a1);
        return;
    }
    case EXPR_OP_FUN_FACEFORWARD: {
        assert(b != nullptr && c != nullptr);
        // a is the vector returned, and the sign of dot(c, b) decides its direction. A product of
        // exactly zero flips it.
        bool keep = dot(c, b, size) < 0.0f;
        for (unsigned i = 0; i < size; ++i) ret[i] = keep ? a[i] : from_float(flip_sign(a[i].voragp_float));
        return;
    }
    case EXPR_OP_FUN_REFLECT: {
        assert(b != nullptr);
        // a is the incident vector and b the normal, expected to have unit length. For a = (1, -1)
        // and b = (0, 1), d is -1, twice is -2 and the result is (1, 1).
        float d = dot(b, a, size);
        float twice = d + d;
        for (unsigned i = 0; i < size; ++i) ret[i] = from_float(a[i].voragp_float - twice * b[i].voragp_float);
        return;
    }
    case EXPR_OP_FUN_REFRACT: {
        assert(b != nullptr && c != nullptr);
        // The ratio is one scalar, so only the first component of c is read.
        float eta = c[0].voragp_float;
        float d = dot(b, a, size);
        float k = 1.0f - eta * eta * (1.0f - d * d);
        // A negative k means total internal reflection, which yields the zero vector; leaving here
        // also keeps the root below from a negative argument.
        if (k < 0.0f) {
            for (unsigned i = 0; i < size; ++i) ret[i] = from_float(0.0f);
            return;
        }
        float scale = eta * d + narrow(sqrt((double)k));
        for (unsigned i = 0; i < size; ++i) ret[i] = from_float(a[i].voragp_float * eta - scale * b[i].voragp_float);
        return;
    }
    case EXPR_OP_FUN_MATRIXCOMPMULT:
        assert(b != nullptr);
        for (unsigned i = 0; i < size; ++i) ret[i] = from_float(a[i].voragp_float * b[i].voragp_float);
        return;
    // Returns the first nonzero component itself, not a fresh 1.0, so the result is a proper bool
    // only when the components are 0 or 1. An empty vector gives 0.
    case EXPR_OP_FUN_ANY:
        for (unsigned i = 0; i < size; ++i) {
            if (a[i].voragp_float != 0.0f) {
                ret[0] = a[i];
                return;
            }
        }
        ret[0] = from_float(0.0f);
        return;
    // The first component other than 1.0 is the answer, which is 0.0 for bools held as 0 or 1. An
    // empty vector gives 1.
    case EXPR_OP_FUN_ALL:
        for (unsigned i = 0; i < size; ++i) {
            if (a[i].voragp_float != 1.0f) {
                ret[0] = a[i];
                return;
            }
        }
        ret[0] = from_float(1.0f);
        return;
    case EXPR_OP_MUL: multiply(ret, a, b, atype, btype); return;
    default: assert(!"operator without a vector folding rule"); return;
    }
}

scalar_type _essl_backend_float_to_scalar(float value) { return from_float(value); }

// Ints beyond 2^24 in magnitude may round: 16777217 becomes 16777216.
scalar_type _essl_backend_int_to_scalar(int value) { return from_float((float)value); }

scalar_type _essl_backend_bool_to_scalar(int value) { return from_float(value != 0 ? 1.0f : 0.0f); }

float _essl_backend_scalar_to_float(scalar_type value) { return value.voragp_float; }

int _essl_backend_scalar_to_int(scalar_type value) { return saturating_trunc(value.voragp_float); }

int _essl_backend_scalar_to_bool(scalar_type value) { return value.voragp_float != 0.0f ? 1 : 0; }

// Conversion to int saturates at the 32-bit range and takes NaN to 0, as every
// float-to-int conversion of the compiler does.
scalar_type _essl_backend_convert_scalar(const type_specifier *type, scalar_type value)
{
    // Going through int also turns -0.5 into +0.0. A saturated INT32_MAX rounds up to
    // 2147483648.0f on the way back to float.
    if (type != nullptr && type->basic_type == TYPE_INT) return from_float((float)saturating_trunc(value.voragp_float));
    if (type != nullptr && type->basic_type == TYPE_BOOL) return from_float(value.voragp_float != 0.0f ? 1.0f : 0.0f);
    return value;
}

unsigned _essl_clz32(uint32_t x)
{
    unsigned n = 0;
    // Without this exit the loop would never end, as no shift of zero sets the top bit. For
    // 0x00010000 the loop shifts 15 times and returns 15.
    if (x == 0) return 32;
    while ((x & 0x80000000u) == 0) {
        x <<= 1;
        ++n;
    }
    return n;
}

// Sets only these nine fields; whatever else the descriptor holds is left as it was.
void _essl_backend_set_scalar_hooks(target_descriptor *desc)
{
    desc->constant_fold = _essl_backend_constant_fold;
    desc->constant_fold_sized = _essl_backend_constant_fold_sized;
    desc->float_to_scalar = _essl_backend_float_to_scalar;
    desc->int_to_scalar = _essl_backend_int_to_scalar;
    desc->bool_to_scalar = _essl_backend_bool_to_scalar;
    desc->scalar_to_float = _essl_backend_scalar_to_float;
    desc->scalar_to_int = _essl_backend_scalar_to_int;
    desc->scalar_to_bool = _essl_backend_scalar_to_bool;
    desc->convert_scalar = _essl_backend_convert_scalar;
}

}  // namespace essl
