// The fixed-function fragment shader generator: builds a lowered PP program
// for a texture-environment state and runs it through its own PP driver.
#ifndef ESSL_SHADERGEN_VORAK3_H
#define ESSL_SHADERGEN_VORAK3_H

#include "essl/shadergen_interface.h"

namespace essl {

struct mempool;
struct translation_unit;
struct typestorage_context;

enum arg_source {
    ARG_DISABLE = 0,
    ARG_CONSTANT_0 = 1,
    ARG_TFACTOR = 1,
    ARG_CONSTANT_7 = 8,
    ARG_CONSTANT_COLOR = 9,
    ARG_PRIMARY_COLOR = 10,
    ARG_DIFFUSE_COLOR = 10,
    ARG_SPECULAR_COLOR = 11,
    ARG_TEXTURE_0 = 12,
    ARG_TEXTURE_7 = 19,
    ARG_INPUT_COLOR = 20,
    ARG_STAGE_RESULT_0 = 21,
    ARG_STAGE_RESULT_7 = 28,
    ARG_PREVIOUS_STAGE_RESULT = 29,
    ARG_N_STAGES = 29
};

enum arg_operand {
    OPERAND_SRC_COLOR = 0,
    OPERAND_ONE_MINUS_SRC_COLOR = 1,
    OPERAND_SRC_ALPHA = 2,
    OPERAND_ONE_MINUS_SRC_ALPHA = 3,
    OPERAND_SRC = 4,
    OPERAND_ONE_MINUS_SRC = 5,
    OPERAND_N_OPERANDS = 6
};

enum texture_combiner {
    COMBINE_REPLACE = 0,
    COMBINE_MODULATE = 1,
    COMBINE_ADD = 2,
    COMBINE_ADD_SIGNED = 3,
    COMBINE_INTERPOLATE = 4,
    COMBINE_SUBTRACT = 5,
    COMBINE_DOT3_RGB = 6,
    COMBINE_DOT3_RGBA = 7
};

enum scale_kind { SCALE_ONE = 0, SCALE_TWO = 1, SCALE_FOUR = 2 };

enum texturing_kind {
    TEXTURE_2D = 0,
    TEXTURE_2D_PROJ_W = 1,
    TEXTURE_EXTERNAL = 2,
    TEXTURE_EXTERNAL_PROJ_W = 3,
    TEXTURE_CUBE = 4,
    TEXTURE_EXTERNAL_NO_TRANSFORM = 5,
    TEXTURE_EXTERNAL_NO_TRANSFORM_PROJ_W = 6
};

enum fog_kind { FOG_NONE = 0, FOG_LINEAR = 1, FOG_EXP = 2, FOG_EXP2 = 3 };

enum ff_symbol {
    UNIFORM_CONSTANT_COLOR = 0,
    UNIFORM_CONSTANT_0 = 1,
    UNIFORM_SAMPLER_0 = 9,
    UNIFORM_SAMPLER_8 = 17,
    UNIFORM_CLIP_PLANE_TIE = 25,
    UNIFORM_FOG_COLOR = 26,
    UNIFORM_POINTCOORD_SCALEBIAS = 27,
    UNIFORM_ADD_CONSTANT_TO_RES = 28,
    VARYING_TEXCOORD_0 = 29,
    VARYING_PRIMARY_COLOR = 37,
    VARYING_SPECULAR_COLOR = 38,
    VARYING_PRIMARY_COLOR_TWOSIDED = 39,
    VARYING_SPECULAR_COLOR_TWOSIDED = 40,
    VARYING_CLIP_DISTANCE = 41,
    VARYING_FOG_DISTANCE = 42,
    EXTERNAL_COEFFICIENTS = 43,
    FF_N_SYMBOLS = 44
};

// Every field of the state is read through this.
inline unsigned fragment_shadergen_decode(const fragment_shadergen_state *state, unsigned subword, unsigned mask,
                                          unsigned shift)
{
    return (state->bits[subword] >> shift) & mask;
}

u32 *_fragment_shadergen_generate_shader(const fragment_shadergen_state *state, u32 *size_out, unsigned hw_rev,
                                         alloc_func alloc, free_func free);
translation_unit *_fragment_shadergen_internal_generate_shader(mempool *pool, const fragment_shadergen_state *state,
                                                               u32 **data_out, u32 *size_out, unsigned hw_rev);
// Builds the generated program for a state up to the back end (the IR the
// driver receives), for tools and tests that inspect it; null when the
// revision or the state gives no shader, or the pool is exhausted.
translation_unit *_fragment_shadergen_build_program(mempool *pool, const fragment_shadergen_state *state,
                                                    unsigned hw_rev, typestorage_context **ts_out);
int _fragment_shadergen_states_equivalent(const fragment_shadergen_state *state1,
                                          const fragment_shadergen_state *state2);

}  // namespace essl

#endif
