// Exact decimal-to-binary conversion of floating-point literals: the digits become
// an arbitrary-precision integer, which is scaled by the power of ten with exact
// integer arithmetic and rounded once, to nearest with ties to even.
#include "frontend/data_type.h"

#include <string.h>

namespace essl {

namespace {

// Turns literal text into a binary64 bit pattern using integer arithmetic only. parse_front_end
// reduces the text to an integer mantissa and a power of ten. The conversion then multiplies by
// that power, or widens the mantissa and divides, noting whether a remainder was left. The result
// is cut to 55 bits plus a sticky flag, from which the exponent field, the 53-bit significand and
// the rounding decision follow. Shifts, subtraction and the by-int helpers change their operand in
// place, while bigint_mul, bigint_div_mod and bigint_copy build new numbers from the pool.
// Comparison, bit size and the zero test rely on minimal width.
typedef uint32_t u32_t;
typedef int32_t s32_t;
typedef uint64_t u64_t;
typedef int64_t s64_t;

// A non-negative big integer, least significant word first, kept at its minimal
// width (at least one word). Storage comes from the pool and grows by doubling.
struct frontend_bigint {
    u32_t *data;
    unsigned size;
    // Words allocated behind data. Those from size up to capacity may hold leftovers of an
    // earlier, wider value.
    unsigned capacity;
};

// Significant digits kept exactly; the digits after them only tell whether the
// value lies above the kept prefix, which a final 1 digit records. A decimal that
// decides a rounding between doubles never needs more than 768 digits.
constexpr int MAX_KEPT_DIGITS = 800;
// The largest decimal exponent read; any larger one gives infinity or zero anyway.
constexpr s64_t MAX_EXPONENT_MAGNITUDE = 1000000000000000LL;

// Only ever widens: a count at or below the current size changes nothing. Growth moves the words
// to new pool storage, so a data pointer read earlier must not be used afterwards.
memerr bigint_resize(mempool *pool, frontend_bigint *a, unsigned words)
{
    if (words <= a->capacity) {
        // Words that a right shift gave up can still be nonzero, so they are cleared before they
        // count as part of the number again.
        for (unsigned i = a->size; i < words; ++i) a->data[i] = 0;
        if (words > a->size) a->size = words;
        return MEM_OK;
    }
    unsigned cap = a->capacity * 2 > words ? a->capacity * 2 : words;
    u32_t *d = static_cast<u32_t *>(_essl_mempool_alloc(pool, (size_t)cap * sizeof(u32_t)));
    ESSL_CHECK(d);
    if (a->size > 0) memcpy(d, a->data, a->size * sizeof(u32_t));
    a->data = d;
    a->capacity = cap;
    a->size = words;
    return MEM_OK;
}

// Restores minimal width after an operation that may leave leading zero words. One word stays even
// for zero, so data[0] can be read at any time.
void bigint_trunc(frontend_bigint *a)
{
    while (a->size > 1 && a->data[a->size - 1] == 0) a->size -= 1;
}

frontend_bigint *new_frontend_bigint(mempool *pool)
{
    frontend_bigint *a = static_cast<frontend_bigint *>(_essl_mempool_alloc(pool, sizeof(frontend_bigint)));
    ESSL_CHECK(a);
    // Two words from the start let bigint_init store a 64-bit value without resizing.
    a->data = static_cast<u32_t *>(_essl_mempool_alloc(pool, 2 * sizeof(u32_t)));
    ESSL_CHECK(a->data);
    a->capacity = 2;
    // The number stands for zero although no word is written here; bigint_mul and bigint_div_mod
    // depend on fresh pool memory being zeroed.
    a->size = 1;
    return a;
}

void bigint_init(frontend_bigint *a, u64_t v)
{
    a->data[0] = (u32_t)v;
    a->data[1] = (u32_t)(v >> 32);
    a->size = 2;
    bigint_trunc(a);
}

frontend_bigint *bigint_copy(mempool *pool, const frontend_bigint *src)
{
    frontend_bigint *a = new_frontend_bigint(pool);
    ESSL_CHECK(a);
    ESSL_CHECK(bigint_resize(pool, a, src->size));
    memcpy(a->data, src->data, src->size * sizeof(u32_t));
    return a;
}

bool bigint_is_zero(const frontend_bigint *a) { return a->size == 1 && a->data[0] == 0; }

// Width in bits including one sign bit: the bit length plus 1 (0 gives 1).
s64_t bigint_bit_size(const frontend_bigint *a)
{
    u32_t top = a->data[a->size - 1];
    s64_t bits = (s64_t)(a->size - 1) * 32;
    while (top != 0) {
        bits += 1;
        top >>= 1;
    }
    return bits + 1;
}

memerr bigint_lshift(mempool *pool, frontend_bigint *a, u64_t b)
{
    if (bigint_is_zero(a) || b == 0) return MEM_OK;
    unsigned words = (unsigned)(b / 32);
    unsigned bits = (unsigned)(b % 32);
    unsigned old = a->size;
    ESSL_CHECK(bigint_resize(pool, a, old + words + 1));
    // Runs from the top word down because each result is built from words at the same or a lower
    // index, which must still hold their old values. Shifting 0x80000001 by 33 gives words = 1 and
    // bits = 1, and the result, lowest word first, is 0, 2, 1.
    for (unsigned i = old + words + 1; i-- > 0;) {
        u64_t hi = i >= words && i - words < old ? a->data[i - words] : 0;
        u64_t lo = i >= words + 1 && i - words - 1 < old ? a->data[i - words - 1] : 0;
        a->data[i] = bits == 0 ? (u32_t)hi : (u32_t)((hi << bits) | (lo >> (32 - bits)));
    }
    bigint_trunc(a);
    return MEM_OK;
}

// Shifts right by b bits; *sticky tells whether a 1 bit was shifted out.
void bigint_sticky_rshift(frontend_bigint *a, u64_t b, bool *sticky)
{
    *sticky = false;
    if (b == 0) return;
    u64_t words = b / 32;
    unsigned bits = (unsigned)(b % 32);
    for (u64_t i = 0; i < words && i < a->size; ++i) {
        if (a->data[i] != 0) *sticky = true;
    }
    // Every word is shifted out. The loop above has already looked at all of them for the sticky
    // flag, so only a canonical zero remains to be set.
    if (words >= a->size) {
        a->size = 1;
        a->data[0] = 0;
        return;
    }
    if (bits != 0 && (a->data[words] & ((1u << bits) - 1u)) != 0) *sticky = true;
    unsigned n = a->size - (unsigned)words;
    // Runs upwards, the reverse of the left shift, since each result reads only words at the same
    // or a higher index.
    for (unsigned i = 0; i < n; ++i) {
        u64_t lo = a->data[i + words];
        u64_t hi = i + words + 1 < a->size ? a->data[i + words + 1] : 0;
        a->data[i] = bits == 0 ? (u32_t)lo : (u32_t)((lo >> bits) | (hi << (32 - bits)));
    }
    a->size = n;
    bigint_trunc(a);
}

void bigint_rshift(frontend_bigint *a, u64_t b)
{
    bool sticky;
    bigint_sticky_rshift(a, b, &sticky);
}

// m must not be zero: the result is not trimmed, and a product of zero would leave a wide number
// with zero top words.
memerr bigint_mul_by_int(mempool *pool, frontend_bigint *a, u32_t m)
{
    u64_t carry = 0;
    for (unsigned i = 0; i < a->size; ++i) {
        u64_t p = (u64_t)a->data[i] * m + carry;
        a->data[i] = (u32_t)p;
        carry = p >> 32;
    }
    if (carry != 0) {
        unsigned n = a->size;
        ESSL_CHECK(bigint_resize(pool, a, n + 1));
        a->data[n] = (u32_t)carry;
    }
    return MEM_OK;
}

memerr bigint_add_by_int(mempool *pool, frontend_bigint *a, u32_t v)
{
    u64_t carry = v;
    for (unsigned i = 0; i < a->size && carry != 0; ++i) {
        u64_t s = (u64_t)a->data[i] + carry;
        a->data[i] = (u32_t)s;
        carry = s >> 32;
    }
    if (carry != 0) {
        unsigned n = a->size;
        ESSL_CHECK(bigint_resize(pool, a, n + 1));
        a->data[n] = (u32_t)carry;
    }
    return MEM_OK;
}

frontend_bigint *bigint_mul(mempool *pool, const frontend_bigint *a, const frontend_bigint *b)
{
    frontend_bigint *r = new_frontend_bigint(pool);
    ESSL_CHECK(r);
    if (bigint_is_zero(a) || bigint_is_zero(b)) return r;
    ESSL_CHECK(bigint_resize(pool, r, a->size + b->size));
    for (unsigned i = 0; i < a->size; ++i) {
        u64_t carry = 0;
        for (unsigned j = 0; j < b->size; ++j) {
            // Cannot overflow: the largest product plus two full 32-bit addends is exactly 2^64 -
            // 1. The result has its own storage, so a and b may be the same number, as when
            // compute_exp squares.
            u64_t t = (u64_t)a->data[i] * b->data[j] + r->data[i + j] + carry;
            r->data[i + j] = (u32_t)t;
            carry = t >> 32;
        }
        // Stored rather than added, because no earlier row has reached this word yet.
        r->data[i + b->size] = (u32_t)carry;
    }
    bigint_trunc(r);
    return r;
}

int bigint_compare(const frontend_bigint *a, const frontend_bigint *b)
{
    // A wider number is larger only because both operands are kept at minimal width.
    if (a->size != b->size) return a->size < b->size ? -1 : 1;
    for (unsigned i = a->size; i-- > 0;) {
        if (a->data[i] != b->data[i]) return a->data[i] < b->data[i] ? -1 : 1;
    }
    return 0;
}

bool bigint_ge(const frontend_bigint *a, const frontend_bigint *b) { return bigint_compare(a, b) >= 0; }
bool bigint_gt(const frontend_bigint *a, const frontend_bigint *b) { return bigint_compare(a, b) > 0; }

// a -= b, for a >= b.
void bigint_sub(frontend_bigint *a, const frontend_bigint *b)
{
    s64_t borrow = 0;
    for (unsigned i = 0; i < a->size; ++i) {
        s64_t d = (s64_t)a->data[i] - (i < b->size ? (s64_t)b->data[i] : 0) - borrow;
        borrow = d < 0 ? 1 : 0;
        // A negative difference is lifted by 2^32 and the borrow passes on. For 2^32 - 1, word 0
        // gives -1, stored as 0xFFFFFFFF, and the borrow turns word 1 into 0, which the trim
        // removes.
        a->data[i] = (u32_t)(d + (borrow << 32));
    }
    assert(borrow == 0);
    bigint_trunc(a);
}

// Quotient and remainder of a by a positive b.
memerr bigint_div_mod(mempool *pool, const frontend_bigint *a, const frontend_bigint *b, frontend_bigint **q_out,
                      frontend_bigint **r_out)
{
    assert(!bigint_is_zero(b));
    frontend_bigint *q = new_frontend_bigint(pool);
    ESSL_CHECK(q);
    // Short division by a single word. The remainder stays below the divisor, so cur stays below
    // 2^63 and each quotient part fits in 32 bits.
    if (b->size == 1 && b->data[0] < 0x80000000u) {
        ESSL_CHECK(bigint_resize(pool, q, a->size));
        u64_t rem = 0;
        for (unsigned i = a->size; i-- > 0;) {
            u64_t cur = (rem << 32) | a->data[i];
            q->data[i] = (u32_t)(cur / b->data[0]);
            rem = cur % b->data[0];
        }
        bigint_trunc(q);
        frontend_bigint *r = new_frontend_bigint(pool);
        ESSL_CHECK(r);
        bigint_init(r, rem);
        *q_out = q;
        *r_out = r;
        return MEM_OK;
    }
    frontend_bigint *r = bigint_copy(pool, a);
    ESSL_CHECK(r);
    frontend_bigint *d = bigint_copy(pool, b);
    ESSL_CHECK(d);
    // Lines up the top bits of divisor and dividend. With a of 100 bits and b of 40, shift is 60
    // and the loop yields 61 quotient bits, or 60 if the aligned divisor is still too large. A
    // dividend shorter than b gives shift 0, quotient 0 and remainder a.
    s64_t shift = bigint_bit_size(a) - bigint_bit_size(b);
    if (shift < 0) shift = 0;
    ESSL_CHECK(bigint_lshift(pool, d, (u64_t)shift));
    if (shift > 0 && bigint_gt(d, a)) {
        bigint_rshift(d, 1);
        shift -= 1;
    }
    // Binary long division, one quotient bit per pass. Before each pass r is below 2 * d, so at
    // most one subtraction is needed.
    for (s64_t i = 0; i <= shift; ++i) {
        ESSL_CHECK(bigint_lshift(pool, q, 1));
        if (bigint_ge(r, d)) {
            bigint_sub(r, d);
            q->data[0] |= 1u;
        }
        bigint_rshift(d, 1);
    }
    *q_out = q;
    *r_out = r;
    return MEM_OK;
}

u64_t bigint_to_u64(const frontend_bigint *a)
{
    assert(a->size <= 2);
    u64_t v = a->data[0];
    if (a->size > 1) v |= (u64_t)a->data[1] << 32;
    return v;
}

// 10 to the power e by binary exponentiation.
frontend_bigint *compute_exp(mempool *pool, u64_t e)
{
    frontend_bigint *p = new_frontend_bigint(pool);
    ESSL_CHECK(p);
    bigint_init(p, 1);
    frontend_bigint *square = new_frontend_bigint(pool);
    ESSL_CHECK(square);
    bigint_init(square, 10);
    // square holds 10^(2^j). For e = 5, bits 0 and 2 are set, so p becomes 10 and then 10 * 10^4.
    // The bound of 63 keeps the shift by j + 1 within 64 bits.
    for (unsigned j = 0; j < 63 && (e >> j) != 0; ++j) {
        if ((e >> j) & 1u) {
            p = bigint_mul(pool, p, square);
            ESSL_CHECK(p);
        }
        if ((e >> (j + 1)) != 0) {
            square = bigint_mul(pool, square, square);
            ESSL_CHECK(square);
        }
    }
    return p;
}

// Expects the significand with two extra bits below it: guard is worth half a unit of the last
// kept place, round a quarter, and odd is that last kept bit itself.
void get_RGObits_from_mantissa(const frontend_bigint *m, bool *round_bit, bool *guard_bit, bool *odd_bit)
{
    u32_t w = m->data[0];
    *round_bit = (w & 1u) != 0;
    *guard_bit = (w & 2u) != 0;
    *odd_bit = (w & 4u) != 0;
}

struct parsed_number {
    bool negative;
    frontend_bigint *mantissa;
    int n_digits;  // significant decimal digits in the mantissa
    // The value is mantissa * 10^exponent: "12.50" gives mantissa 1250, n_digits 4 and exponent
    // -2.
    s64_t exponent;
};

// Reads the literal text: 1 when it is a number, 0 when not, -1 when memory ran out.
int parse_front_end(mempool *pool, const char *in, parsed_number *out)
{
    const char *p = in;
    while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r' || *p == '\v') ++p;
    out->negative = false;
    if (*p == '+' || *p == '-') {
        out->negative = *p == '-';
        ++p;
    }
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return 0;
    frontend_bigint *m = new_frontend_bigint(pool);
    if (m == nullptr) return -1;
    bool seen_point = false;
    bool seen_digit = false;
    bool dropped_nonzero = false;
    int kept = 0;
    u32_t chunk = 0;
    u32_t chunk_scale = 1;
    s64_t e = 0;
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            seen_digit = true;
            int d = c - '0';
            // Leading zeros take no digit slot, yet after the point they still lower the exponent:
            // "0.0012" ends as 12 with exponent -4.
            if (kept == 0 && d == 0) {
                if (seen_point) e -= 1;
            } else if (kept < MAX_KEPT_DIGITS) {
                chunk = chunk * 10 + (u32_t)d;
                chunk_scale *= 10;
                kept += 1;
                if (seen_point) e -= 1;
                // Nine digits are gathered in a 32-bit chunk before the big integer is touched,
                // which saves a pass over its words for each digit.
                if (chunk_scale == 1000000000u) {
                    if (!bigint_mul_by_int(pool, m, chunk_scale) || !bigint_add_by_int(pool, m, chunk)) return -1;
                    chunk = 0;
                    chunk_scale = 1;
                }
            } else {
                if (d != 0) dropped_nonzero = true;
                // A dropped digit before the point still multiplies the value by ten; one after
                // the point does not change the scale.
                if (!seen_point) e += 1;
            }
        } else if (c == '.') {
            if (seen_point) break;
            seen_point = true;
        } else if (c == 'e' || c == 'E') {
            char n = p[1];
            // An exponent letter without a sign or digit after it makes the whole text no number,
            // whereas other unexpected characters merely end the reading.
            if (!(n == '+' || n == '-' || (n >= '0' && n <= '9'))) return 0;
            ++p;
            bool exp_negative = false;
            if (*p == '+' || *p == '-') {
                exp_negative = *p == '-';
                ++p;
            }
            s64_t x = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                // Later digits are consumed but ignored once x reaches the limit, so x cannot
                // overflow before the clamp below.
                if (x < MAX_EXPONENT_MAGNITUDE) x = x * 10 + (*p - '0');
            }
            if (x > MAX_EXPONENT_MAGNITUDE) x = MAX_EXPONENT_MAGNITUDE;
            e += exp_negative ? -x : x;
            break;
        } else {
            break;
        }
    }
    if (!seen_digit) return 0;
    if (chunk_scale > 1) {
        if (!bigint_mul_by_int(pool, m, chunk_scale) || !bigint_add_by_int(pool, m, chunk)) return -1;
    }
    if (dropped_nonzero) {
        if (!bigint_mul_by_int(pool, m, 10) || !bigint_add_by_int(pool, m, 1)) return -1;
        kept += 1;
        e -= 1;
    }
    out->mantissa = m;
    out->n_digits = kept;
    out->exponent = e;
    return 1;
}

double encode_bits(u64_t bits)
{
    double d;
    memcpy(&d, &bits, sizeof(d));
    return d;
}

}  // namespace

int _essl_convert_string_to_double(mempool *pool, const char *in, double *res)
{
    parsed_number num;
    int parsed = parse_front_end(pool, in, &num);
    // Malformed text and exhausted memory both end as 0, with *res left untouched.
    if (parsed <= 0) return 0;
    u64_t sign = num.negative ? (u64_t)1 << 63 : 0;
    frontend_bigint *m = num.mantissa;
    if (bigint_is_zero(m)) {
        *res = encode_bits(sign);
        return 1;
    }
    // The two range checks that follow also bound the work: with at most 801 digits, compute_exp
    // is asked for no more than 10^308 when multiplying or 10^1124 when dividing.
    s64_t e = num.exponent;
    // Decided without arithmetic: at least 10^309, or below 10^-324.
    if (num.n_digits - 1 + e >= 309) {
        *res = encode_bits(sign | ((u64_t)2047 << 52));
        return 1;
    }
    if (num.n_digits + e <= -324) {
        *res = encode_bits(sign);
        return 1;
    }

    s64_t lshift = 0;
    bool sticky_bit = false;
    if (e > 0) {
        frontend_bigint *p = compute_exp(pool, (u64_t)e);
        if (p == nullptr) return 0;
        m = bigint_mul(pool, m, p);
        if (m == nullptr) return 0;
    } else if (e < 0) {
        frontend_bigint *p = compute_exp(pool, (u64_t)(-e));
        if (p == nullptr) return 0;
        // Widens the dividend so that the quotient has at least 54 bits, enough for 53 and the
        // guard bit, while the remainder feeds the sticky flag. For "0.1", p is 10 and m is 1, so
        // lshift is 5 - 2 + 54 = 57.
        lshift = bigint_bit_size(p) - bigint_bit_size(m) + 54;
        if (lshift < 0) lshift = 0;
        if (!bigint_lshift(pool, m, (u64_t)lshift)) return 0;
        frontend_bigint *q;
        frontend_bigint *r;
        if (!bigint_div_mod(pool, m, p, &q, &r)) return 0;
        m = q;
        if (!bigint_is_zero(r)) sticky_bit = true;
    }

    s64_t s = bigint_bit_size(m);
    // A bit size of 56 means 55 value bits: the 53-bit significand plus guard and round.
    if (s < 56) {
        if (!bigint_lshift(pool, m, (u64_t)(56 - s))) return 0;
    } else if (s > 56) {
        bool dropped;
        bigint_sticky_rshift(m, (u64_t)(s - 56), &dropped);
        if (dropped) sticky_bit = true;
    }
    s64_t rshift = s - 56;

    bool round_bit, guard_bit, odd_bit;
    get_RGObits_from_mantissa(m, &round_bit, &guard_bit, &odd_bit);
    bigint_rshift(m, 2);

    // Undoes both scalings and adds the bias; 52 accounts for the significand being an integer.
    // For "1", s is 2 and rshift -54, giving 1023; for "0.1", -1 + 2 - 57 + 52 + 1023 = 1019.
    s64_t biased = rshift + 2 - lshift + 52 + 1023;
    if (biased <= 0) {
        // Less than an eighth of the smallest denormal, so the result rounds to a signed zero.
        if (biased < -54) {
            *res = encode_bits(sign);
            return 1;
        }
        if (biased == 0) {
            // A denormal needs 1 - biased further right shifts. Here that is one, so each rounding
            // bit moves down a place and the old round bit joins the sticky flag.
            sticky_bit = sticky_bit || round_bit;
            round_bit = guard_bit;
            guard_bit = odd_bit;
            bigint_rshift(m, 1);
            odd_bit = (m->data[0] & 1u) != 0;
        } else {
            bool dropped;
            // Shifts two places short of the full distance, so that the new guard and round bits
            // can be read from the low end before the last shift by 2.
            bigint_sticky_rshift(m, (u64_t)(-biased - 1), &dropped);
            sticky_bit = sticky_bit || round_bit || guard_bit || dropped;
            get_RGObits_from_mantissa(m, &round_bit, &guard_bit, &odd_bit);
            bigint_rshift(m, 2);
        }
        biased = 0;
    }
    u64_t significand = bigint_to_u64(m);
    if (biased >= 2047) {
        biased = 2047;
        significand = 0;
        // Cleared so that the rounding step cannot add 1 to infinity and turn it into a NaN.
        round_bit = guard_bit = odd_bit = sticky_bit = false;
    }
    u64_t bits = sign | ((u64_t)biased << 52) | (significand & (((u64_t)1 << 52) - 1));
    // Rounds up above the halfway point, or on an exact tie when the last bit is odd:
    // 9007199254740993 is a tie with an even last bit and becomes 9007199254740992. A carry out of
    // the significand runs into the exponent field, which correctly gives the next power of two,
    // the smallest normal number or infinity.
    if (guard_bit && (round_bit || sticky_bit || odd_bit)) bits += 1;
    *res = encode_bits(bits);
    return 1;
}

}  // namespace essl
