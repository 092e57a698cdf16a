// Mersenne Twister MT19937 with caller-owned state. Initialisation leaves the
// index at 0, so the first 624 outputs are the tempered seed words and the
// first regeneration comes before output 625.
#include "vora_tpi_rand.h"

#include <assert.h>

namespace {

// Turns one stream of 32-bit words into integers, floating-point values and bytes. The generators
// draw from _vora_tpi_rand_yield_32bit, directly or through the 64-bit form, and that function
// alone advances the state and regenerates it when its words are used up. Results therefore depend
// on the seed and on the order and width of the draws. The state has no lock.
const vora_tpi_uint32 N = VORA_TPI_RAND_STATE_WORDS;
const vora_tpi_uint32 M = 397;

// Works in place, so later steps read words already replaced: from i = 227 on, (i + 397) % 624
// wraps to new words at the start, and the last step takes its low bits from the new word 0.
// Writing to a second array would change the sequence.
void regenerate(vora_tpi_rand_state* s)
{
    for (vora_tpi_uint32 i = 0; i < N; i++) {
        vora_tpi_uint32 y = (s->state[i] & 0x80000000u) | (s->state[(i + 1) % N] & 0x7fffffffu);
        s->state[i] = s->state[(i + M) % N] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
    }
}

// min + (output mod range) in the unsigned arithmetic of 32 bits; range 0 is the full range.
vora_tpi_uint32 range32(vora_tpi_rand_state* s, vora_tpi_uint32 min, vora_tpi_uint32 max)
{
    // Unsigned wrap-around makes this serve signed bounds too: for -5 to 5 the range is 5 + 5 + 1
    // = 11, and an output of 25 gives -5 + 25 % 11 = -2 after the caller's cast. Bounds that span
    // all 2^32 values wrap to 0, which must not reach the modulo.
    vora_tpi_uint32 range = max - min + 1u;
    vora_tpi_uint32 out = _vora_tpi_rand_yield_32bit(s);
    return range == 0 ? min + out : min + out % range;
}

vora_tpi_uint64 range64(vora_tpi_rand_state* s, vora_tpi_uint64 min, vora_tpi_uint64 max)
{
    vora_tpi_uint64 range = max - min + 1u;
    vora_tpi_uint64 out = _vora_tpi_rand_yield_64bit(s);
    return range == 0 ? min + out : min + out % range;
}

} // namespace

// A saved seed and generated count rebuild a state at the same point of its sequence: that many
// words are drawn and discarded, which also brings the generated field back to the count.
void vora_tpi_rand_init(vora_tpi_rand_state* state, vora_tpi_uint32 seed, vora_tpi_uint32 generated)
{
    state->index = 0;
    state->seed = seed;
    state->generated = 0;
    state->state[0] = seed;
    for (vora_tpi_uint32 i = 1; i < N; i++) {
        vora_tpi_uint32 prev = state->state[i - 1];
        state->state[i] = 1812433253u * (prev ^ (prev >> 30)) + i;
    }
    for (vora_tpi_uint32 i = 0; i < generated; i++) {
        (void)_vora_tpi_rand_yield_32bit(state);
    }
}

vora_tpi_uint32 _vora_tpi_rand_yield_32bit(vora_tpi_rand_state* state)
{
    if (state->index >= N) {
        regenerate(state);
        state->index = 0;
    }
    vora_tpi_uint32 y = state->state[state->index];
    state->index++;
    state->generated++;
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

vora_tpi_uint64 _vora_tpi_rand_yield_64bit(vora_tpi_rand_state* state)
{
    // Separate statements fix the order, first word high; within one expression the two calls
    // could run in either order.
    vora_tpi_uint64 high = _vora_tpi_rand_yield_32bit(state);
    vora_tpi_uint64 low = _vora_tpi_rand_yield_32bit(state);
    return (high << 32) | low;
}

// Bytes leave each word lowest first, whatever the byte order of the host. A len of 5 draws two
// words and drops three bytes of the second; a len of 0 draws none.
void vora_tpi_rand_gen_buffer(vora_tpi_rand_state* state, void* buf, size_t len)
{
    unsigned char* out = static_cast<unsigned char*>(buf);
    vora_tpi_uint32 word = 0;
    for (size_t i = 0; i < len; i++) {
        if (i % 4 == 0) {
            word = _vora_tpi_rand_yield_32bit(state);
        }
        out[i] = (unsigned char)(word >> (8 * (i % 4)));
    }
}

vora_tpi_uint8 vora_tpi_rand_gen_uint8(vora_tpi_rand_state* state, vora_tpi_uint8 min, vora_tpi_uint8 max)
{
    assert(max >= min);
    return (vora_tpi_uint8)range32(state, min, max);
}

vora_tpi_uint16 vora_tpi_rand_gen_uint16(vora_tpi_rand_state* state, vora_tpi_uint16 min, vora_tpi_uint16 max)
{
    assert(max >= min);
    return (vora_tpi_uint16)range32(state, min, max);
}

vora_tpi_uint32 vora_tpi_rand_gen_uint32(vora_tpi_rand_state* state, vora_tpi_uint32 min, vora_tpi_uint32 max)
{
    assert(max >= min);
    return range32(state, min, max);
}

vora_tpi_uint64 vora_tpi_rand_gen_uint64(vora_tpi_rand_state* state, vora_tpi_uint64 min, vora_tpi_uint64 max)
{
    assert(max >= min);
    return range64(state, min, max);
}

vora_tpi_int8 vora_tpi_rand_gen_int8(vora_tpi_rand_state* state, vora_tpi_int8 min, vora_tpi_int8 max)
{
    assert(max >= min);
    return (vora_tpi_int8)range32(state, (vora_tpi_uint32)(vora_tpi_int32)min, (vora_tpi_uint32)(vora_tpi_int32)max);
}

vora_tpi_int16 vora_tpi_rand_gen_int16(vora_tpi_rand_state* state, vora_tpi_int16 min, vora_tpi_int16 max)
{
    assert(max >= min);
    return (vora_tpi_int16)range32(state, (vora_tpi_uint32)(vora_tpi_int32)min, (vora_tpi_uint32)(vora_tpi_int32)max);
}

vora_tpi_int32 vora_tpi_rand_gen_int32(vora_tpi_rand_state* state, vora_tpi_int32 min, vora_tpi_int32 max)
{
    assert(max >= min);
    return (vora_tpi_int32)range32(state, (vora_tpi_uint32)min, (vora_tpi_uint32)max);
}

vora_tpi_int64 vora_tpi_rand_gen_int64(vora_tpi_rand_state* state, vora_tpi_int64 min, vora_tpi_int64 max)
{
    assert(max >= min);
    return (vora_tpi_int64)range64(state, (vora_tpi_uint64)min, (vora_tpi_uint64)max);
}

float vora_tpi_rand_gen_ufloat(vora_tpi_rand_state* state)
{
    // Dividing by 2^32 - 1 includes both ends: word 0 gives 0.0 and word 0xffffffff gives 1.0.
    return (float)(_vora_tpi_rand_yield_32bit(state) / 4294967295.0);
}

float vora_tpi_rand_gen_sfloat(vora_tpi_rand_state* state)
{
    // Word 0 gives -1.0. The largest word comes out slightly above 1 in double, and the cast to
    // float rounds it to exactly 1.0.
    return (float)(_vora_tpi_rand_yield_32bit(state) / 2147483647.0 - 1.0);
}

double vora_tpi_rand_gen_udouble(vora_tpi_rand_state* state)
{
    // The divisor is 2^64, yet 1.0 can occur, because the largest outputs round up to 2^64 when
    // converted to double.
    return (double)_vora_tpi_rand_yield_64bit(state) / 18446744073709551616.0;
}

double vora_tpi_rand_gen_sdouble(vora_tpi_rand_state* state)
{
    return (double)_vora_tpi_rand_yield_64bit(state) / 9223372036854775808.0 - 1.0;
}
