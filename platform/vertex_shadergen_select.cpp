// Stand-in for the platform's vertex piece selector, written from what the
// vertex shader generator's call expects of it: at most 42 non-null pieces in
// program order, merge flags only after the first entry and never on an empty
// piece, 0 for a state it cannot make a shader for.
//
// State layout of this selector. bits[0]: 0-3 transform index, 4-10 lighting
// index, 11-12 point-size index, 13-14 fog index, 15 clip plane 0.
// bits[1]: one nibble per texture unit u at bit 4u: bits 0-2 the coordinate
// source (0 unit off, 1 the coordinate attribute, 2 reflection texgen, 3 normal
// texgen; others are refused), bit 3 the texture matrix (refused with texgen,
// whose pieces write the unit's coordinate varying themselves).
// Later pieces read what the transform pieces hand over (shader_pieces_layout.h):
// lighting with lights and texture-coordinate generation need the eye-space
// normal, fog and point-size attenuation the eye-space position; states
// without them are refused, and so are positional lights and the clip plane
// with skinning.
#include "shared/essl_compiler/src/shadergen_voragx/shadergen_voragx.h"

namespace essl {

namespace {

struct selection {
    piece_select *out;
    unsigned n;
};

bool add(selection *s, const piece *p, instruction_mask_flag merge)
{
    if (p == nullptr) return false;
    // Empty pieces add nothing to the program.
    if (p->len == 0) return true;
    if (s->n >= VERTEX_SHADERGEN_MAX_PIECES) return false;
    if (s->n == 0) merge = INSTRUCTION_MASK_NONE;
    s->out[s->n].merge_fields = merge;
    s->out[s->n].piece = p;
    ++s->n;
    return true;
}

// Whether one of the last `n` words of a piece stores a work register: the
// store units' value selects (bits 71-82, 7 for none) and their registers
// (bits 90-94 and 95-99, below 16 for a work register).
bool stores_work_register_late(const piece *p, unsigned n)
{
    auto bits = [](const u32 *w, unsigned lo, unsigned width) {
        u32 v = 0;
        for (unsigned i = 0; i < width; ++i) v |= ((w[(lo + i) / 32] >> ((lo + i) % 32)) & 1u) << i;
        return v;
    };
    for (unsigned i = p->len > n ? p->len - n : 0; i < p->len; ++i) {
        const u32 *w = p->ptr[i].data;
        for (unsigned unit = 0; unit < 2; ++unit) {
            const bool stores = bits(w, 71 + 6 * unit, 3) != 7 || bits(w, 74 + 6 * unit, 3) != 7;
            if (stores && bits(w, 90 + 5 * unit, 5) < 16) return true;
        }
    }
    return false;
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
    case 3:
        // The texgen pieces write the unit's coordinate varying themselves and
        // hand nothing to the coordinate transform.
        if (matrix) return false;
        return add(s, _piecegen_get_indexed_piece(source == 2 ? PHASE_TEXGENREFLECTION : PHASE_TEXGENNORMAL, 0, unit),
                   INSTRUCTION_MASK_NONE);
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
    // The clip plane is likewise given in the object space of the model-view
    // matrix.
    const bool local_light = lights >= 2 && (((w0 >> 7) | (w0 >> 5)) & 1u) != 0;
    const bool clip_plane = (w0 & 0x8000u) != 0;
    if ((local_light || clip_plane) && (transform & 0x8u) != 0) return 0;
    selection s{pieces, 0};
    // A lighting piece's first word names the constant register the transform's
    // last word reads, so merging it saves the word. Its second word may read
    // what the transform hands over, which a load sees from the third word
    // after the store on: a transform that stores a work register in one of its
    // last two words keeps the lighting's first word apart.
    const piece *transform_piece = _piecegen_get_piece(PHASE_TRANSFORM, w0 & 0xFu);
    const instruction_mask_flag lighting_merge =
        transform_piece != nullptr && stores_work_register_late(transform_piece, 2) ? INSTRUCTION_MASK_NONE
                                                                                 : INSTRUCTION_MASK_CONSTANT_REG;
    bool ok = add(&s, transform_piece, INSTRUCTION_MASK_NONE) &&
              add(&s, _piecegen_get_piece(PHASE_LIGHTING, (w0 >> 4) & 0x7Fu), lighting_merge);
    for (unsigned unit = 0; ok && unit < 8; ++unit) ok = add_texture_unit(&s, unit, (w1 >> (4 * unit)) & 0xFu);
    ok = ok && add(&s, _piecegen_get_piece(PHASE_POINTSIZE, (w0 >> 11) & 3u), INSTRUCTION_MASK_NONE) &&
         add(&s, _piecegen_get_piece(PHASE_FOG, (w0 >> 13) & 3u), INSTRUCTION_MASK_NONE) &&
         add(&s, _piecegen_get_piece(PHASE_CLIPPLANE, (w0 >> 15) & 1u), INSTRUCTION_MASK_NONE);
    if (!ok || (w0 >> 16) != 0) return 0;
    *n_pieces = s.n;
    return 1;
}

}  // namespace essl
