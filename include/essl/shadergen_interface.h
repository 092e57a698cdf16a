/* Interface of the fixed-function shader generators for the graphics library:
 * vertex shaders glued from prebuilt pieces, fragment shaders generated from
 * the texture-environment state, and the state comparisons that tell whether
 * an already generated shader fits a new state. */
#ifndef ESSL_SHADERGEN_INTERFACE_H
#define ESSL_SHADERGEN_INTERFACE_H

#include "base/vora_types.h"
#include "essl/essl_compiler.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Word 0 holds the global settings, stage i its RGB word in bits[1 + 2i] and
 * its alpha word in bits[2 + 2i]. */
typedef struct fragment_shadergen_state {
    u32 bits[17];
} fragment_shadergen_state;

/* Read by the vertex piece selector. */
typedef struct vertex_shadergen_state {
    u32 bits[2];
} vertex_shadergen_state;

/* One initial value of the fixed-function vertex shader's constant registers,
 * at a scalar component address. */
typedef struct uniform_initializer {
    u32 address;
    float value;
} uniform_initializer;

VORA_EXPORT u32 *_gles_vertex_shadergen_generate_shader(const vertex_shadergen_state *state, u32 *size_out,
                                                         alloc_func alloc, free_func free);
VORA_EXPORT const uniform_initializer *_gles_piecegen_get_uniform_initializers(u32 *n_inits);
VORA_EXPORT u32 *_gles_fragment_shadergen_generate_shader(const fragment_shadergen_state *state, u32 *size_out,
                                                           unsigned hw_rev, alloc_func alloc, free_func free);
VORA_EXPORT int _gles_fragment_shadergen_states_equivalent(const fragment_shadergen_state *state1,
                                                           const fragment_shadergen_state *state2);
VORA_EXPORT int _gles_vertex_shadergen_states_equivalent(const vertex_shadergen_state *state1,
                                                         const vertex_shadergen_state *state2);

#ifdef __cplusplus
}
#endif

#endif
