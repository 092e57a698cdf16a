// Stand-in for the platform's vertex piece selector, written from what the
// vertex shader generator's call expects of it: at most 42 non-null pieces in
// program order, merge flags only after the first entry and never on an empty
// piece, 0 for a state it cannot make a shader for.
//
// State layout of this selector. bits[0]: 0-3 transform index, 4-10 lighting
// index, 11-12 point-size index, 13-14 fog index, 15 clip plane 0.
// bits[1]: one nibble per texture unit u at bit 4u: bits 0-2 the coordinate
// source (0 unit off, 1 the coordinate attribute, 2 reflection texgen, 3 normal
// texgen; others are refused), bit 3 the texture matrix (refused with normal
// texgen).
// Later pieces read what the transform pieces hand over (shader_pieces_layout.h):
// lighting with lights and texture-coordinate generation need the eye-space
// normal, fog and point-size attenuation the eye-space position; states
// without them are refused, and so are positional lights with skinning and
// states that need a piece of the library that holds no code yet
// (shader_pieces_layout.h).
#include "shared/essl_compiler/src/shadergen_voragx/shader_pieces_layout.h"
#include "shared/essl_compiler/src/shadergen_voragx/shadergen_voragx.h"

namespace essl {

namespace {

struct selection {
    piece_select *out;
    unsigned n;
};

bool add(selection *s, const piece *p, instruction_mask_flag merge)
{
    if (p == nullptr || !piece_id_is_built(p->id)) return false;
    // Empty pieces add nothing to the program.
    if (p->len == 0) return true;
    if (s->n >= VERTEX_SHADERGEN_MAX_PIECES) return false;
    if (s->n == 0) merge = INSTRUCTION_MASK_NONE;
    s->out[s->n].merge_fields = merge;
    s->out[s->n].piece = p;
    ++s->n;
    return true;
}

bool add_texture_unit(selection *s, unsigned unit, unsigned nibble)
{
    const unsigned source = nibble & 7u;
    const bool matrix = (nibble & 8u) != 0;
    switch (source) {
    case 0: return true;
    case 1:
        if (!matrix) return add(s, _piecegen_get_indexed_piece(PHASE_TEXCOORDCOPY, 0, unit), INSTRUCTION_MASK_NONE);
        // The read piece hands the coordinate and the unit's matrix address to
        // the transform (shader_pieces_layout.h).
        if (!add(s, _piecegen_get_indexed_piece(PHASE_TEXCOORDREAD, 0, unit), INSTRUCTION_MASK_NONE)) return false;
        break;
    case 2:
        // A reflection piece, once built, hands over as the read piece does.
        if (!add(s, _piecegen_get_indexed_piece(PHASE_TEXGENREFLECTION, 0, unit), INSTRUCTION_MASK_NONE))
            return false;
        break;
    case 3:
        // The normal texgen piece writes the unit's coordinate varying itself
        // and hands nothing to the coordinate transform.
        if (matrix) return false;
        return add(s, _piecegen_get_indexed_piece(PHASE_TEXGENNORMAL, 0, unit), INSTRUCTION_MASK_NONE);
    default: return false;
    }
    if (matrix && !add(s, _piecegen_get_piece(PHASE_TEXCOORDTRANSFORM, 0), INSTRUCTION_MASK_NONE)) return false;
    return add(s, _piecegen_get_indexed_piece(PHASE_TEXCOORDWRITE, 0, unit), INSTRUCTION_MASK_NONE);
}

}  // namespace

extern "C" int _vertex_shadergen_select_pieces(const vertex_shadergen_state *state, piece_select *pieces,
                                               unsigned *n_pieces)
{
    const u32 w0 = state->bits[0], w1 = state->bits[1];
    const u32 transform = w0 & 0xFu, lights = (w0 >> 9) & 3u, point_size = (w0 >> 11) & 3u, fog = (w0 >> 13) & 3u;
    const bool eye_position = (transform & 0xCu) != 0, eye_normal = eye_position && (transform & 0x2u) != 0;
    bool texgen = false;
    for (unsigned unit = 0; unit < 8; ++unit) {
        const u32 source = (w1 >> (4 * unit)) & 7u;
        texgen = texgen || source == 2 || source == 3;
    }
    if (((lights >= 2 || texgen) && !eye_normal) || ((fog == 1 || fog == 2 || point_size == 3) && !eye_position))
        return 0;
    // Positional lights make the eye-space position from the model-view rows,
    // which a skinned vertex does not follow.
    const bool local_light = lights >= 2 && (((w0 >> 7) | (w0 >> 5)) & 1u) != 0;
    if (local_light && (transform & 0x8u) != 0) return 0;
    selection s{pieces, 0};
    // A lighting piece's first word names the constant register the transform's
    // last word reads, so merging it saves the word.
    bool ok = add(&s, _piecegen_get_piece(PHASE_TRANSFORM, w0 & 0xFu), INSTRUCTION_MASK_NONE) &&
              add(&s, _piecegen_get_piece(PHASE_LIGHTING, (w0 >> 4) & 0x7Fu), INSTRUCTION_MASK_CONSTANT_REG);
    for (unsigned unit = 0; ok && unit < 8; ++unit) ok = add_texture_unit(&s, unit, (w1 >> (4 * unit)) & 0xFu);
    ok = ok && add(&s, _piecegen_get_piece(PHASE_POINTSIZE, (w0 >> 11) & 3u), INSTRUCTION_MASK_NONE) &&
         add(&s, _piecegen_get_piece(PHASE_FOG, (w0 >> 13) & 3u), INSTRUCTION_MASK_NONE) &&
         add(&s, _piecegen_get_piece(PHASE_CLIPPLANE, (w0 >> 15) & 1u), INSTRUCTION_MASK_NONE);
    if (!ok || (w0 >> 16) != 0) return 0;
    *n_pieces = s.n;
    return 1;
}

}  // namespace essl
