// Reproducible pseudo-random numbers for tests: a Mersenne Twister with
// caller-owned state, plus range and floating-point helpers.
#ifndef VORA_TPI_RAND_H
#define VORA_TPI_RAND_H

#include "vora_tpi.h"

// Declares a generator state that the caller allocates and the functions that draw from it.
// vora_tpi_rand_init has to fill the state first; after that each draw changes it, so a run
// repeats when the seed and the sequence of calls are the same.
#define VORA_TPI_RAND_STATE_WORDS 624

typedef struct vora_tpi_rand_state {
    // Position of the next word to hand out; at 624 the words are used up and the next draw
    // regenerates them.
    vora_tpi_uint32 index;
    vora_tpi_uint32 seed;
    // Counts 32-bit words, so a 64-bit draw adds 2. Together with seed it is enough to rebuild the
    // state through vora_tpi_rand_init.
    vora_tpi_uint32 generated;
    vora_tpi_uint32 state[VORA_TPI_RAND_STATE_WORDS];
} vora_tpi_rand_state;

void vora_tpi_rand_init(vora_tpi_rand_state* state, vora_tpi_uint32 seed, vora_tpi_uint32 generated);
void vora_tpi_rand_gen_buffer(vora_tpi_rand_state* state, void* buf, size_t len);

// Both bounds are inclusive, and max must not be below min.
vora_tpi_uint8 vora_tpi_rand_gen_uint8(vora_tpi_rand_state* state, vora_tpi_uint8 min, vora_tpi_uint8 max);
vora_tpi_uint16 vora_tpi_rand_gen_uint16(vora_tpi_rand_state* state, vora_tpi_uint16 min, vora_tpi_uint16 max);
vora_tpi_uint32 vora_tpi_rand_gen_uint32(vora_tpi_rand_state* state, vora_tpi_uint32 min, vora_tpi_uint32 max);
vora_tpi_uint64 vora_tpi_rand_gen_uint64(vora_tpi_rand_state* state, vora_tpi_uint64 min, vora_tpi_uint64 max);
vora_tpi_int8 vora_tpi_rand_gen_int8(vora_tpi_rand_state* state, vora_tpi_int8 min, vora_tpi_int8 max);
vora_tpi_int16 vora_tpi_rand_gen_int16(vora_tpi_rand_state* state, vora_tpi_int16 min, vora_tpi_int16 max);
vora_tpi_int32 vora_tpi_rand_gen_int32(vora_tpi_rand_state* state, vora_tpi_int32 min, vora_tpi_int32 max);
vora_tpi_int64 vora_tpi_rand_gen_int64(vora_tpi_rand_state* state, vora_tpi_int64 min, vora_tpi_int64 max);

float vora_tpi_rand_gen_ufloat(vora_tpi_rand_state* state);
float vora_tpi_rand_gen_sfloat(vora_tpi_rand_state* state);
double vora_tpi_rand_gen_udouble(vora_tpi_rand_state* state);
double vora_tpi_rand_gen_sdouble(vora_tpi_rand_state* state);

/* The raw 32- and 64-bit outputs behind the helpers above. */
vora_tpi_uint32 _vora_tpi_rand_yield_32bit(vora_tpi_rand_state* state);
vora_tpi_uint64 _vora_tpi_rand_yield_64bit(vora_tpi_rand_state* state);

#endif
