// Formatted output of the test platform: a printf-style engine of its own, so
// that every test program formats text (floating point included) the same way
// everywhere, plus the string, stream and standard-output wrappers around it.
#include "vora_tpi.h"

#include <assert.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

namespace {

// Turns a format string and its arguments into single characters handed to an output callback.
// vora_tpi_format_string copies plain text and passes each directive to format_conversion, which
// parses it, fetches the argument and calls one formatter; numbers then meet in
// format_string_emit_number for sign, padding and zeros. A shared format_string_state carries the
// callback and the count of characters delivered. A negative result from any step ends the run and
// reaches the caller, though text already delivered stays. The public wrappers differ in their
// callback: one fills a bounded buffer, the other writes to a stream.
enum : unsigned {
    flag_alternate = 1,
    flag_zero_pad = 2,
    flag_left = 4,
    flag_space = 8,
    flag_sign = 16
};

// Length modifier of a directive. It decides the type fetched by va_arg, so a wrong one would
// misread the arguments that follow too.
enum format_string_modifier {
    modifier_none = 0,
    modifier_hh = 1,
    modifier_h = 2,
    modifier_l = 3,
    modifier_ll = 4,
    modifier_z = 5,
    modifier_t = 6
};

enum : unsigned {
    float_type_neg = 1,
    float_type_inf = 2,
    float_type_nan = 4
};

// State of one formatting run. written counts only characters the callback accepted; it becomes
// the return value and is what %n stores.
struct format_string_state {
    size_t written;
    int (*output)(char, void*);
    void* arg;
};

// The number value x 10^exponent: the working form of a floating-point conversion.
struct decimal {
    uint64_t value;
    int32_t exponent;
};

// The unused rest of a string buffer: str is the next place to write, space the bytes left
// including the terminator.
struct string_formatter {
    char* str;
    size_t space;
};

const char prefix_minus[] = "-";
const char prefix_plus[] = "+";
const char prefix_space[] = " ";
const char prefix_none[] = "";
const char prefix_octal[] = "0";
const char prefix_hex_lower[] = "0x";
const char prefix_hex_upper[] = "0X";
const char digits_lower[] = "0123456789abcdef";
const char digits_upper[] = "0123456789ABCDEF";
const char digits_octal[] = "01234567";
const char word_inf[] = "inf";
const char word_nan[] = "nan";

// The largest 64-bit value has 20 decimal digits; signs and padding never enter this buffer.
const int decimal_buffer_size = 22;
const int radix_buffer_size = 65;
// The largest double has 309 digits before the point. Zeros past the last known fractional digit
// are counted and not stored, so a huge precision does not need more room.
const int float_buffer_size = 511;

int emit_char(format_string_state* st, char c)
{
    int r = st->output(c, st->arg);
    // A refused character is not counted, and the callback's own negative code is passed on.
    if (r < 0) {
        return r;
    }
    st->written++;
    return 0;
}

int emit_repeat(format_string_state* st, char c, uint64_t count)
{
    for (uint64_t i = 0; i < count; i++) {
        int r = emit_char(st, c);
        if (r < 0) {
            return r;
        }
    }
    return 0;
}

int emit_text(format_string_state* st, const char* text, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        int r = emit_char(st, text[i]);
        if (r < 0) {
            return r;
        }
    }
    return 0;
}

// Lays out a number: blanks, prefix, leading zeros, digits, trailing zeros, blanks.
int format_string_emit_number(format_string_state* st, const char* prefix, const char* digits, size_t ndigits,
                              unsigned flags, int width, int precision, uint64_t trailing_zeros)
{
    size_t prefix_len = strlen(prefix);
    uint64_t leading_zeros = 0;
    // Precision is the least number of digits here. This is also how zero gets printed: its digit
    // string is empty and a precision of 1 supplies the "0".
    if (precision > 0 && (uint64_t)precision > ndigits) {
        leading_zeros = (uint64_t)precision - ndigits;
    }
    // Summed in 64 bits, because width and precision can each be as large as INT_MAX.
    uint64_t total = prefix_len + ndigits + leading_zeros + trailing_zeros;
    uint64_t padding = 0;
    if (width > 0 && total < (uint64_t)width) {
        uint64_t diff = (uint64_t)width - total;
        // Zero padding goes between prefix and digits: 42 with %+06d has "+" and two digits, so
        // three zeros are added for "+00042". With %8.5d the flag is off and the gap becomes
        // blanks: "   00042".
        if (flags & flag_zero_pad) {
            leading_zeros += diff;
        } else {
            padding = diff;
        }
    }
    int r = 0;
    if (!(flags & flag_left)) {
        r = emit_repeat(st, ' ', padding);
    }
    if (r >= 0) r = emit_text(st, prefix, prefix_len);
    if (r >= 0) r = emit_repeat(st, '0', leading_zeros);
    if (r >= 0) r = emit_text(st, digits, ndigits);
    if (r >= 0) r = emit_repeat(st, '0', trailing_zeros);
    if (r >= 0 && (flags & flag_left)) r = emit_repeat(st, ' ', padding);
    return r;
}

// Common precision rule of the integer conversions: a given precision disables zero padding.
void integer_precision(unsigned* flags, int* precision)
{
    // The default of 1 makes zero print as "0"; an explicit precision of 0 prints no digit for it.
    if (*precision < 0) {
        *precision = 1;
    } else {
        *flags &= ~(unsigned)flag_zero_pad;
    }
}

// Takes sign and magnitude apart, so the most negative 64-bit value needs no special case.
int format_decimal(format_string_state* st, uint64_t magnitude, bool negative, bool is_signed, unsigned flags,
                   int width, int precision)
{
    char buf[decimal_buffer_size];
    int pos = decimal_buffer_size;
    integer_precision(&flags, &precision);
    // Digits come out lowest first, so the buffer is filled from its end. Zero leaves it empty.
    while (magnitude != 0) {
        buf[--pos] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    }
    const char* prefix = prefix_none;
    if (is_signed) {
        if (negative) {
            prefix = prefix_minus;
        } else if (flags & flag_sign) {
            prefix = prefix_plus;
        } else if (flags & flag_space) {
            prefix = prefix_space;
        }
    }
    return format_string_emit_number(st, prefix, buf + pos, (size_t)(decimal_buffer_size - pos), flags, width,
                                     precision, 0);
}

// Octal and hexadecimal digits, taken from the low bits of the value.
int format_radix(format_string_state* st, uint64_t value, unsigned shift, const char* table, const char* prefix,
                 unsigned flags, int width, int precision)
{
    char buf[radix_buffer_size];
    int pos = radix_buffer_size;
    // One digit is shift bits wide: 3 gives mask 7 for octal, 4 gives mask 15 for hexadecimal.
    uint64_t mask = ((uint64_t)1 << shift) - 1;
    while (value != 0) {
        buf[--pos] = table[value & mask];
        value >>= shift;
    }
    return format_string_emit_number(st, prefix, buf + pos, (size_t)(radix_buffer_size - pos), flags, width,
                                     precision, 0);
}

int format_octal(format_string_state* st, uint64_t value, unsigned flags, int width, int precision)
{
    integer_precision(&flags, &precision);
    const char* prefix = prefix_none;
    if (flags & flag_alternate) {
        prefix = prefix_octal;
        // The "0" prefix counts as one of the digits asked for: 8 with %#.3o becomes "0" and "10",
        // not "0010". For zero with %#o precision drops to 0, so the prefix alone prints "0".
        if (precision > 0) {
            precision--;
        }
    }
    return format_radix(st, value, 3, digits_octal, prefix, flags, width, precision);
}

int format_hex(format_string_state* st, uint64_t value, bool upper, unsigned flags, int width, int precision)
{
    integer_precision(&flags, &precision);
    const char* prefix = prefix_none;
    // Zero gets no "0x", as in C.
    if ((flags & flag_alternate) && value != 0) {
        prefix = upper ? prefix_hex_upper : prefix_hex_lower;
    }
    return format_radix(st, value, 4, upper ? digits_upper : digits_lower, prefix, flags, width, precision);
}

int format_pointer(format_string_state* st, uintptr_t value, unsigned flags, int width, int precision)
{
    flags |= flag_alternate;
    // Without a precision at least 8 digits are shown, so a null pointer prints as 0x00000000.
    // Zero padding to a larger width stays possible.
    if (precision < 0) {
        precision = 8;
    } else {
        flags &= ~(unsigned)flag_zero_pad;
    }
    return format_radix(st, value, 4, digits_lower, prefix_hex_lower, flags, width, precision);
}

int format_char(format_string_state* st, char c, unsigned flags, int width)
{
    // The character fills one column itself. A zero byte is output and counted like any other.
    uint64_t padding = width > 1 ? (uint64_t)width - 1 : 0;
    int r = 0;
    if (!(flags & flag_left)) r = emit_repeat(st, ' ', padding);
    if (r >= 0) r = emit_char(st, c);
    if (r >= 0 && (flags & flag_left)) r = emit_repeat(st, ' ', padding);
    return r;
}

int format_str(format_string_state* st, const char* s, unsigned flags, int width, int precision)
{
    if (s == nullptr) {
        s = "(null)";
    }
    // With a precision no byte beyond it is read, so the string then needs no terminator within
    // that length.
    size_t len = precision >= 0 ? strnlen(s, (size_t)precision) : strlen(s);
    uint64_t padding = (width > 0 && (uint64_t)width > len) ? (uint64_t)width - len : 0;
    int r = 0;
    if (!(flags & flag_left)) r = emit_repeat(st, ' ', padding);
    if (r >= 0) r = emit_text(st, s, len);
    if (r >= 0 && (flags & flag_left)) r = emit_repeat(st, ' ', padding);
    return r;
}

// Number of leading zero bits of a non-zero 64-bit value.
unsigned leading_zeros64(uint64_t v)
{
    unsigned n = 0;
    // The value must be non-zero: with no bit to find, the loop would not end.
    while (!(v & ((uint64_t)1 << 63))) {
        v <<= 1;
        n++;
    }
    return n;
}

// Arithmetic shift right of a signed 32-bit value (rounds towards minus infinity).
int32_t shift_right_arith(int32_t v, unsigned n)
{
    if (v >= 0) {
        return v >> n;
    }
    // Works on the magnitude, as shifting a negative number right is implementation-defined in
    // older C++. Adding 2^n - 1 rounds the magnitude up and so the result down: -5 shifted by 1
    // gives (5 + 1) >> 1 = 3, thus -3.
    return -(int32_t)((((uint32_t)-(int64_t)v) + ((1u << n) - 1)) >> n);
}

// Corrects the accumulated rounding error of raising or lowering.
void decimal_correct(decimal* d, int64_t error_sum)
{
    // Scales the error by the value's top 16 bits, then by 3 / 2^17. With a sum of 4 and top bits
    // 0x8000 this is 4 * 32768 * 3 >> 17 = 3. Negative sums work too, since the unsigned product
    // wraps and is read back as signed.
    uint32_t t = (uint32_t)error_sum * (uint32_t)(d->value >> 48);
    t = 3u * t;
    int32_t ts = shift_right_arith((int32_t)t, 17);
    if (ts >= 0) {
        uint64_t add = (uint64_t)ts;
        // Saturates at both ends, so a correction cannot wrap the value round.
        d->value = d->value > UINT64_MAX - add ? UINT64_MAX : d->value + add;
    } else {
        uint64_t sub = (uint64_t)(-(int64_t)ts);
        d->value = d->value < sub ? 0 : d->value - sub;
    }
}

// Multiplies by 2^exponent, dividing by 10 whenever the top bit would overflow.
void decimal_raise(decimal* d, int exponent)
{
    assert(exponent >= 0);
    int64_t error_sum = 0;
    for (int i = 0; i < exponent; i++) {
        // Doubling now would lose the top bit, so one decimal digit moves into the exponent first.
        // Until this happens the result is exact.
        if (d->value & ((uint64_t)1 << 63)) {
            int64_t r = (int64_t)(d->value % 10);
            d->value /= 10;
            d->exponent++;
            // Rounds to nearest and records what was dropped: a last digit of 7 rounds up and
            // leaves r = -3, a 3 rounds down and leaves 3. Errors of both signs largely cancel in
            // the sum.
            if (r > 4) {
                d->value += 1;
                r -= 10;
            }
            error_sum += r;
        }
        d->value <<= 1;
    }
    decimal_correct(d, error_sum);
}

// Divides by 2^(-exponent), multiplying by 10 whenever a bit would be lost and room is left.
void decimal_lower(decimal* d, int exponent)
{
    assert(exponent <= 0);
    int64_t error_sum = 0;
    for (int i = 0; i < -exponent; i++) {
        // An odd value would lose half a unit, while ten times it is even. So 1 becomes 10 with
        // exponent -1 and then halves to 5, which is 0.5 exactly. The limit keeps the product
        // within 64 bits.
        if ((d->value & 1) && d->value <= UINT64_MAX / 10) {
            d->value *= 10;
            d->exponent--;
        }
        // Still odd means there was no room to multiply. The value is then so large that it has at
        // most 3 leading zeros, and the lost bit weighs 1, 2, 4 or 8: the smaller the value, the
        // larger the loss in proportion.
        if (d->value & 1) {
            error_sum += (int64_t)((uint64_t)1 << leading_zeros64(d->value));
        }
        d->value >>= 1;
    }
    decimal_correct(d, error_sum);
}

int format_float(format_string_state* st, double v, unsigned flags, int width, int precision)
{
    if (precision < 0) {
        precision = 6;
    }
    uint64_t bits;
    // Copies the bits, as reading the double through an integer pointer would break the aliasing
    // rules. The sign is then cleared so that exponent and mantissa can be cut out.
    memcpy(&bits, &v, sizeof bits);
    unsigned type = 0;
    if (bits >> 63) {
        type |= float_type_neg;
        bits &= ~((uint64_t)1 << 63);
    }
    unsigned biased = (unsigned)(bits >> 52);
    uint64_t mantissa = bits & (((uint64_t)1 << 52) - 1);
    // An exponent field of all ones marks infinity if the mantissa is zero, otherwise a NaN.
    if (biased == 0x7ff) {
        type |= mantissa == 0 ? float_type_inf : float_type_nan;
    }

    const char* prefix = prefix_none;
    if (type & float_type_neg) {
        prefix = prefix_minus;
    } else if (flags & flag_sign) {
        prefix = prefix_plus;
    } else if (flags & flag_space) {
        prefix = prefix_space;
    }
    if (type & (float_type_inf | float_type_nan)) {
        const char* word = (type & float_type_inf) ? word_inf : word_nan;
        // Dropping zero padding keeps a word from being filled up as in "00inf"; blanks are used
        // instead.
        return format_string_emit_number(st, prefix, word, 3, flags & ~(unsigned)flag_zero_pad, width, 0, 0);
    }

    // A zero exponent field means zero or a subnormal number: the exponent is fixed at -1022 and
    // the hidden top bit is absent.
    int binary_exponent = biased != 0 ? (int)biased - 1023 : -1022;
    if (biased != 0) {
        mantissa |= (uint64_t)1 << 52;
    }
    // Treats the mantissa as an integer instead of a fraction with 52 bits: 1.0 is 2^52 times
    // 2^-52.
    binary_exponent -= 52;
    decimal d = {mantissa, 0};
    if (binary_exponent >= 0) {
        decimal_raise(&d, binary_exponent);
    } else {
        decimal_lower(&d, binary_exponent);
    }

    // Round half to even at the requested number of fractional digits.
    int64_t exponent = d.exponent;
    if (exponent < -(int64_t)precision) {
        int64_t k = -(int64_t)precision - exponent;
        // 10^19 still fits in 64 bits, 10^20 does not. A 64-bit value divided by 10^20 is below
        // one half, so it rounds to 0 anyway.
        if (k > 19) {
            d.value = 0;
        } else {
            uint64_t p = 1;
            for (int64_t i = 0; i < k; i++) {
                p *= 10;
            }
            uint64_t q = d.value / p;
            uint64_t r = d.value % p;
            // An odd q tips an exact half upwards. For %.0f, 2.5 has q = 2 and r = 5, and 5 > 5
            // fails, giving 2; 3.5 has q = 3, and 6 > 5 gives 4.
            if (r + (q & 1) > p / 2) {
                q++;
            }
            d.value = q;
        }
        exponent += k;
    }

    // Build the text from the right; fractional zeros beyond the digits are only counted.
    char buf[float_buffer_size];
    int pos = float_buffer_size;
    // i is the decimal place being written: -1 is tenths, 0 is units. For 0.5 with %.6f value is 5
    // and exponent is -1, so places -6 to -2 become five trailing zeros and the loop starts at -1.
    int64_t i = -(int64_t)precision;
    uint64_t trailing = 0;
    if (exponent > i && i < 0) {
        int64_t upto = exponent < 0 ? exponent : 0;
        trailing = (uint64_t)(upto - i);
        i = upto;
    }
    uint64_t value = d.value;
    // Runs at least through the units place, so 0.5 gets its "0" before the point, and then on
    // while digits remain.
    while (i <= 0 || value != 0) {
        // One pass can write two characters, a point and a digit.
        if (pos < 2) {
            assert(!"float buffer exhausted");
            break;
        }
        // Filling from the right, the point goes in just before the units digit. With precision 0
        // it needs the # flag.
        if (i == 0 && (precision > 0 || (flags & flag_alternate))) {
            buf[--pos] = '.';
        }
        // Places below the value's lowest digit hold zeros, as in large numbers with a positive
        // exponent. After that exponent rises together with i, so this branch is not taken again.
        if (i < exponent) {
            buf[--pos] = '0';
        } else {
            buf[--pos] = (char)('0' + value % 10);
            value /= 10;
            exponent++;
        }
        i++;
    }
    return format_string_emit_number(st, prefix, buf + pos, (size_t)(float_buffer_size - pos), flags, width, 0,
                                     trailing);
}

// Reads decimal digits, saturating at INT_MAX.
int read_number(const char** p)
{
    int64_t n = 0;
    while (**p >= '0' && **p <= '9') {
        // Once saturated, digits are still consumed, so parsing goes on after the number. No
        // digits give 0, which makes "%.f" mean precision 0.
        if (n < INT_MAX) {
            n = n * 10 + (**p - '0');
            if (n > INT_MAX) {
                n = INT_MAX;
            }
        }
        (*p)++;
    }
    return (int)n;
}

// Only the listed modifiers have a target type; %hn and %hhn take the default branch and end the
// run.
int store_written(format_string_modifier mod, va_list* ap, size_t written)
{
    switch (mod) {
    case modifier_none:
        *va_arg(*ap, int*) = (int)written;
        return 0;
    case modifier_l:
        *va_arg(*ap, long*) = (long)written;
        return 0;
    case modifier_ll:
        *va_arg(*ap, long long*) = (long long)written;
        return 0;
    case modifier_z:
        *va_arg(*ap, size_t*) = written;
        return 0;
    case modifier_t:
        *va_arg(*ap, ptrdiff_t*) = (ptrdiff_t)written;
        return 0;
    default:
        return -1;
    }
}

// Formats one conversion directive starting just after its "%"; advances *fmt past it.
int format_conversion(format_string_state* st, const char** fmt, va_list* ap)
{
    const char* p = *fmt;
    unsigned flags = 0;
    for (;; p++) {
        if (*p == ' ') flags |= flag_space;
        else if (*p == '#') flags |= flag_alternate;
        else if (*p == '+') flags |= flag_sign;
        else if (*p == '-') flags |= flag_left;
        else if (*p == '0') flags |= flag_zero_pad;
        else break;
    }

    int64_t width = 0;
    // Held in 64 bits, so that the most negative int from "*" can be negated below and then capped
    // at INT_MAX.
    if (*p == '*') {
        width = va_arg(*ap, int);
        p++;
    } else {
        width = read_number(&p);
    }

    int precision = -1;
    if (*p == '.') {
        p++;
        if (*p == '*') {
            precision = va_arg(*ap, int);
            p++;
        } else {
            bool negative = false;
            if (*p == '-') {
                negative = true;
                p++;
            }
            precision = read_number(&p);
            if (negative) {
                precision = -precision;
            }
        }
        // A negative precision counts as none given.
        if (precision < 0) {
            precision = -1;
        }
    }

    format_string_modifier mod = modifier_none;
    if (*p == 'h') {
        p++;
        mod = modifier_h;
        if (*p == 'h') {
            p++;
            mod = modifier_hh;
        }
    } else if (*p == 'l') {
        p++;
        mod = modifier_l;
        if (*p == 'l') {
            p++;
            mod = modifier_ll;
        }
    } else if (*p == 'z') {
        p++;
        mod = modifier_z;
    } else if (*p == 't') {
        p++;
        mod = modifier_t;
    }

    // A negative width, possible only through "*", means left alignment with its magnitude.
    if (width < 0) {
        flags |= flag_left;
        width = -width;
        if (width > INT_MAX) {
            width = INT_MAX;
        }
    }
    // Settles conflicts once for all formatters: "+" beats the blank, and "-" beats zero padding.
    if (flags & flag_sign) flags &= ~(unsigned)flag_space;
    if (flags & flag_left) flags &= ~(unsigned)flag_zero_pad;
    int w = (int)width;

    char conv = *p;
    // The format ended within a directive. Failing before *fmt moves keeps the caller from
    // stepping past the terminator.
    if (conv == '\0') {
        return -1;
    }
    *fmt = p + 1;

    switch (conv) {
    case 'd':
    case 'i': {
        int64_t v;
        switch (mod) {
        case modifier_none: v = va_arg(*ap, int); break;
        // Small types arrive promoted to int and are cut back here: 300 with %hhd prints 44.
        case modifier_hh: v = (int8_t)va_arg(*ap, int); break;
        case modifier_h: v = (int16_t)va_arg(*ap, int); break;
        case modifier_l: v = va_arg(*ap, long); break;
        case modifier_ll: v = va_arg(*ap, long long); break;
        case modifier_t: v = va_arg(*ap, ptrdiff_t); break;
        // Modifiers without a case, such as z with a signed conversion, are refused before any
        // argument is fetched.
        default: return -1;
        }
        // Negating in unsigned arithmetic is defined for the smallest 64-bit value as well.
        uint64_t magnitude = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
        return format_decimal(st, magnitude, v < 0, true, flags, w, precision);
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
        uint64_t v;
        switch (mod) {
        case modifier_none: v = va_arg(*ap, unsigned int); break;
        case modifier_hh: v = (uint8_t)va_arg(*ap, unsigned int); break;
        case modifier_h: v = (uint16_t)va_arg(*ap, unsigned int); break;
        case modifier_l: v = va_arg(*ap, unsigned long); break;
        case modifier_ll: v = va_arg(*ap, unsigned long long); break;
        case modifier_z: v = va_arg(*ap, size_t); break;
        default: return -1;
        }
        if (conv == 'u') return format_decimal(st, v, false, false, flags, w, precision);
        if (conv == 'o') return format_octal(st, v, flags, w, precision);
        return format_hex(st, v, conv == 'X', flags, w, precision);
    }
    case 'c':
        if (mod != modifier_none) return -1;
        return format_char(st, (char)(unsigned char)va_arg(*ap, int), flags, w);
    case 's':
        if (mod != modifier_none) return -1;
        return format_str(st, va_arg(*ap, const char*), flags, w, precision);
    case 'p':
        if (mod != modifier_none) return -1;
        return format_pointer(st, (uintptr_t)va_arg(*ap, void*), flags, w, precision);
    // The modifier is not looked at, so %lf and %f are the same.
    case 'f':
        return format_float(st, va_arg(*ap, double), flags, w, precision);
    case 'n':
        return store_written(mod, ap, st->written);
    default:
        return -1;
    }
}

int string_append(char c, void* arg)
{
    string_formatter* sf = static_cast<string_formatter*>(arg);
    // Keeps one byte for the terminator. Returning 0 even when full lets the count run on, which
    // is how the caller learns the full length.
    if (sf->space > 1) {
        *sf->str++ = c;
        sf->space--;
    }
    return 0;
}

int stream_output(char c, void* arg)
{
    int r = fputc((unsigned char)c, static_cast<FILE*>(arg));
    return r == EOF ? -1 : 0;
}

} // namespace

int vora_tpi_format_string(int (*output)(char, void*), void* arg, const char* format, va_list ap)
{
    format_string_state st = {0, output, arg};
    va_list args;
    // Works on a copy, so the caller's list stays where it was. The copy is also a true local
    // va_list whose address can be passed on; a parameter may have decayed to a pointer.
    va_copy(args, ap);
    int result = 0;
    const char* p = format;
    while (*p != '\0' && result >= 0) {
        if (*p != '%') {
            // Literal text is handled here, so format_conversion sees only what follows a single
            // "%".
            result = emit_char(&st, *p++);
        } else if (p[1] == '%') {
            result = emit_char(&st, '%');
            p += 2;
        } else {
            p++;
            result = format_conversion(&st, &p, &args);
        }
    }
    va_end(args);
    if (result < 0) {
        return result;
    }
    // A length that an int cannot express counts as failure.
    return st.written > (size_t)INT_MAX ? -1 : (int)st.written;
}

int vora_tpi_vsnprintf(char* str, size_t size, const char* format, va_list ap)
{
    string_formatter sf = {str, size};
    int result = vora_tpi_format_string(string_append, &sf, format, ap);
    // Terminates after a failed format too. With size 0 nothing is written, so str may then be
    // null.
    if (size > 0) {
        *sf.str = '\0';
    }
    return result;
}

int vora_tpi_snprintf(char* str, size_t size, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = vora_tpi_vsnprintf(str, size, format, ap);
    va_end(ap);
    return result;
}

int vora_tpi_vfprintf(vora_tpi_file* stream, const char* format, va_list ap)
{
    // Holds the stream for the whole text, so output of other threads cannot mix into it character
    // by character; the lock is recursive, so fputc can take it again.
    flockfile(stream);
    int result = vora_tpi_format_string(stream_output, stream, format, ap);
    funlockfile(stream);
    return result;
}

int vora_tpi_fprintf(vora_tpi_file* stream, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = vora_tpi_vfprintf(stream, format, ap);
    va_end(ap);
    return result;
}

int vora_tpi_vprintf(const char* format, va_list ap)
{
    vora_tpi_file* out = vora_tpi_stdout();
    int result = vora_tpi_vfprintf(out, format, ap);
    // Flushes at once so that text is not left in the buffer if the process dies. A failed flush
    // turns success into -1.
    if (result > 0 && vora_tpi_fflush(out) != 0) {
        return -1;
    }
    return result;
}

int vora_tpi_printf(const char* format, ...)
{
    assert(vora_tpi_stdout() != nullptr);
    va_list ap;
    va_start(ap, format);
    int result = vora_tpi_vprintf(format, ap);
    va_end(ap);
    return result;
}

int vora_tpi_puts(const char* str)
{
    // Bypasses the engine, so "%" has no special meaning in str.
    return vora_tpi_fputs(str, vora_tpi_stdout());
}

vora_tpi_bool _vora_tpi_init_internal(void)
{
    return VORA_TPI_TRUE;
}

vora_tpi_bool _vora_tpi_shutdown_internal(void)
{
    return VORA_TPI_TRUE;
}
