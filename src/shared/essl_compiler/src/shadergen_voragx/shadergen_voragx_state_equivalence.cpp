// Two vertex generator states give the same shader exactly when they are equal.
#include "shadergen_voragx/shadergen_voragx.h"

namespace essl {

extern "C" int _vertex_shadergen_states_equivalent(const vertex_shadergen_state *state1,
                                                   const vertex_shadergen_state *state2)
{
    return state1->bits[0] == state2->bits[0] && state1->bits[1] == state2->bits[1] ? 1 : 0;
}

}  // namespace essl
