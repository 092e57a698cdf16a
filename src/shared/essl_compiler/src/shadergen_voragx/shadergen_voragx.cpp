// The vertex generator's entry: the platform's piece selector chooses the
// pieces for a state, and they are glued into a little-endian container.
#include "shadergen_voragx/shadergen_voragx.h"

namespace essl {

extern "C" u32 *_vertex_shadergen_generate_shader(const vertex_shadergen_state *state, u32 *size_out,
                                                  alloc_func alloc, free_func free)
{
    piece_select pieces[VERTEX_SHADERGEN_MAX_PIECES] = {};
    unsigned n_pieces = 0;
    if (!_vertex_shadergen_select_pieces(state, pieces, &n_pieces)) return nullptr;
    // The selector's list is checked like any other glue list.
    if (n_pieces > VERTEX_SHADERGEN_MAX_PIECES) return nullptr;
    u32 size = 0;
    u32 *out = _vertex_shadergen_glue_pieces(pieces, n_pieces, &size, alloc, free);
    if (out == nullptr) return nullptr;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (u32 i = 0; i < size / 4; ++i) out[i] = __builtin_bswap32(out[i]);
#endif
    *size_out = size;
    return out;
}

}  // namespace essl
