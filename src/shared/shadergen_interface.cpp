// The fixed-function shader generators as the graphics library reaches them:
// each export passes its arguments on to the generator unchanged.
#include "essl/shadergen_interface.h"

#include "shared/essl_compiler/src/shadergen_vorak3/shadergen_vorak3.h"
#include "shared/essl_compiler/src/shadergen_voragx/shadergen_voragx.h"

extern "C" {

// C-linkage entry points forward to the generators in namespace essl, covering shader generation,
// uniform initializers and state comparison. Results come back exactly as the generators return
// them, with no checks or conversions in between, so the preconditions of a call are those of the
// generator behind it.
u32 *_gles_vertex_shadergen_generate_shader(const vertex_shadergen_state *state, u32 *size_out, alloc_func alloc,
                                            free_func free)
{
    return essl::_vertex_shadergen_generate_shader(state, size_out, alloc, free);
}

const uniform_initializer *_gles_piecegen_get_uniform_initializers(u32 *n_inits)
{
    return essl::_piecegen_get_uniform_initializers(n_inits);
}

// Unlike the vertex generator, this one also takes the hardware revision, so its callers must
// supply hw_rev.
u32 *_gles_fragment_shadergen_generate_shader(const fragment_shadergen_state *state, u32 *size_out, unsigned hw_rev,
                                              alloc_func alloc, free_func free)
{
    return essl::_fragment_shadergen_generate_shader(state, size_out, hw_rev, alloc, free);
}

// The int result is handed through as it is and not normalised to 0 or 1.
int _gles_fragment_shadergen_states_equivalent(const fragment_shadergen_state *state1,
                                               const fragment_shadergen_state *state2)
{
    return essl::_fragment_shadergen_states_equivalent(state1, state2);
}

int _gles_vertex_shadergen_states_equivalent(const vertex_shadergen_state *state1, const vertex_shadergen_state *state2)
{
    return essl::_vertex_shadergen_states_equivalent(state1, state2);
}

}  // extern "C"
