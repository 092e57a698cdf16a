// The piece library of the fixed-function vertex shader generator: eleven
// phase tables whose entries name the piece of a feature combination (or one
// piece per texture unit), the constant-register initial values the pieces
// read, and the container template the glued code is appended to.
#include <array>

#include "shadergen_voragx/shadergen_voragx.h"

namespace essl {

namespace {

// Piece lengths by id (1 to 72). Transform: no eye-space position; eye-space
// position; with eye-space normal; normalized; skinning; skinning with normal;
// normalized. Lighting: off, no lights, one light (plain, specular, local,
// specular local), one light two-sided (plain, specular), several lights (plain,
// specular, local, specular local, then the same two-sided). Then the per-unit
// texture-coordinate copy, read and write pieces, the coordinate transform, the
// per-unit reflection and normal texgen pieces, point size (empty, copy,
// attenuation), fog (empty, distance, distance added) and clip plane (empty, on).
constexpr unsigned k_piece_lengths[PIECEGEN_N_PIECES] = {
    14, 23, 26, 30, 48, 84, 66,
    4, 13, 23, 31, 37, 46, 36, 48, 40, 48, 56, 68, 52, 65, 66, 74,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    23,
    9, 9, 9, 9, 9, 9, 9, 9,
    2, 2, 2, 2, 2, 2, 2, 2,
    0, 3, 19,
    0, 2, 3,
    0, 5,
};

constexpr unsigned total_length()
{
    unsigned n = 0;
    for (unsigned len : k_piece_lengths) n += len;
    return n;
}
static_assert(total_length() == PIECEGEN_N_INSTRUCTIONS, "piece lengths must add up to the library size");

constexpr unsigned ID_TRANSFORM = 1, ID_LIGHTING = 8, ID_TEXCOORDCOPY = 24, ID_TEXCOORDREAD = 32,
                   ID_TEXCOORDWRITE = 40, ID_TEXCOORDTRANSFORM = 48, ID_TEXGENREFLECTION = 49, ID_TEXGENNORMAL = 57,
                   ID_POINTSIZE = 65, ID_FOG = 68, ID_CLIPPLANE = 71;

// The pieces' words and the initial values, made by tools/vertex_pieces; the
// register conventions are those of shader_pieces_layout.h.
#include "shadergen_voragx/shader_pieces_data.inc"
#include "shadergen_voragx/shader_pieces_template.inc"

struct piece_code {
    std::array<instruction, PIECEGEN_N_INSTRUCTIONS> words;
};

constexpr piece_code make_code()
{
    piece_code c{};
    for (unsigned i = 0; i < PIECEGEN_N_INSTRUCTIONS; ++i)
        for (unsigned k = 0; k < 4; ++k) c.words[i].data[k] = k_piece_words[4 * i + k];
    return c;
}

constexpr piece_code k_code = make_code();

constexpr unsigned offset_of(unsigned id)
{
    unsigned n = 0;
    for (unsigned i = 1; i < id; ++i) n += k_piece_lengths[i - 1];
    return n;
}

struct piece_table {
    piece pieces[PIECEGEN_N_PIECES];
};

constexpr piece_table make_pieces()
{
    piece_table t{};
    for (unsigned id = 1; id <= PIECEGEN_N_PIECES; ++id) {
        const unsigned len = k_piece_lengths[id - 1];
        t.pieces[id - 1] = piece{id, len, len == 0 ? nullptr : &k_code.words[offset_of(id)]};
    }
    return t;
}

constexpr piece_table k_pieces = make_pieces();

constexpr const piece *by_id(unsigned id) { return &k_pieces.pieces[id - 1]; }

// Variants: the single pieces, then the per-unit groups.
constexpr variant single(unsigned id) { return variant{by_id(id), 0}; }
constexpr variant per_unit(unsigned first_id) { return variant{by_id(first_id), 8}; }

template <unsigned N> struct variant_run {
    variant v[N];
};

// The single pieces with ids first_id to first_id + N - 1.
template <unsigned N> constexpr variant_run<N> singles(unsigned first_id)
{
    variant_run<N> r{};
    for (unsigned i = 0; i < N; ++i) r.v[i] = single(first_id + i);
    return r;
}

constexpr variant_run<7> v_transform = singles<7>(ID_TRANSFORM);
constexpr variant_run<16> v_lighting = singles<16>(ID_LIGHTING);
constexpr variant v_texcoordcopy = per_unit(ID_TEXCOORDCOPY);
constexpr variant v_texcoordread = per_unit(ID_TEXCOORDREAD);
constexpr variant v_texcoordwrite = per_unit(ID_TEXCOORDWRITE);
constexpr variant v_texcoordtransform = single(ID_TEXCOORDTRANSFORM);
constexpr variant v_texgenreflection = per_unit(ID_TEXGENREFLECTION);
constexpr variant v_texgennormal = per_unit(ID_TEXGENNORMAL);
constexpr variant v_pointsize[3] = {single(ID_POINTSIZE), single(ID_POINTSIZE + 1), single(ID_POINTSIZE + 2)};
constexpr variant v_fog[3] = {single(ID_FOG), single(ID_FOG + 1), single(ID_FOG + 2)};
constexpr variant v_clipplane[2] = {single(ID_CLIPPLANE), single(ID_CLIPPLANE + 1)};

// Transform index: bit 3 skinning, bit 2 eye-space position, bit 1 eye-space
// normal, bit 0 normalize.
constexpr unsigned transform_piece(unsigned f)
{
    const bool skin = f & 8, eye = f & 4, normal = f & 2, normalize = f & 1;
    if (skin) return !normal ? 4 : normalize ? 6 : 5;
    if (!eye) return 0;
    return !normal ? 1 : normalize ? 3 : 2;
}

// Lighting index: bits 5-6 lights (off, none, one, several), bit 4 two-sided,
// bit 3 spot, bit 2 specular, bit 1 attenuation, bit 0 colour material (no
// piece of its own).
constexpr unsigned lighting_piece(unsigned f)
{
    const unsigned lights = (f >> 5) & 3;
    const unsigned two_sided = (f >> 4) & 1, specular = (f >> 2) & 1, local = ((f >> 3) | (f >> 1)) & 1;
    switch (lights) {
    case 0: return 0;
    case 1: return 1;
    case 2:
        if (!two_sided) return 2 + specular + 2 * local;
        if (!local) return 6 + specular;
        return 8 + specular + 2 * local + 4;
    default: return 8 + specular + 2 * local + 4 * two_sided;
    }
}

struct phase_tables {
    const variant *transform[16];
    const variant *lighting[128];
};

constexpr phase_tables make_phase_tables()
{
    phase_tables t{};
    for (unsigned f = 0; f < 16; ++f) t.transform[f] = &v_transform.v[transform_piece(f)];
    for (unsigned f = 0; f < 128; ++f) t.lighting[f] = &v_lighting.v[lighting_piece(f)];
    return t;
}

constexpr phase_tables k_tables = make_phase_tables();

constexpr const variant *_phase_transform[16] = {
    k_tables.transform[0],  k_tables.transform[1],  k_tables.transform[2],  k_tables.transform[3],
    k_tables.transform[4],  k_tables.transform[5],  k_tables.transform[6],  k_tables.transform[7],
    k_tables.transform[8],  k_tables.transform[9],  k_tables.transform[10], k_tables.transform[11],
    k_tables.transform[12], k_tables.transform[13], k_tables.transform[14], k_tables.transform[15]};
constexpr const variant *const *_phase_lighting = k_tables.lighting;
constexpr const variant *_phase_texcoordcopy[1] = {&v_texcoordcopy};
constexpr const variant *_phase_texcoordread[1] = {&v_texcoordread};
constexpr const variant *_phase_texcoordwrite[1] = {&v_texcoordwrite};
constexpr const variant *_phase_texcoordtransform[1] = {&v_texcoordtransform};
constexpr const variant *_phase_texgenreflection[1] = {&v_texgenreflection};
constexpr const variant *_phase_texgennormal[1] = {&v_texgennormal};
constexpr const variant *_phase_pointsize[4] = {&v_pointsize[0], &v_pointsize[0], &v_pointsize[1], &v_pointsize[2]};
constexpr const variant *_phase_fog[4] = {&v_fog[0], &v_fog[1], &v_fog[2], nullptr};
constexpr const variant *_phase_clipplane[2] = {&v_clipplane[0], &v_clipplane[1]};

constexpr unsigned _phase_size[PIECEGEN_N_PHASES] = {16, 128, 1, 1, 1, 1, 1, 1, 4, 4, 2};
constexpr const variant *const *_phases[PIECEGEN_N_PHASES] = {
    _phase_transform,        _phase_lighting,        _phase_texcoordcopy, _phase_texcoordread,
    _phase_texcoordwrite,    _phase_texcoordtransform, _phase_texgenreflection, _phase_texgennormal,
    _phase_pointsize,        _phase_fog,             _phase_clipplane};

const variant *find_variant(unsigned phase, unsigned features)
{
    if (phase >= PIECEGEN_N_PHASES || features >= _phase_size[phase]) return nullptr;
    return _phases[phase][features];
}

}  // namespace

const u32 instruction_masks[3][4] = {
    {0, 0, 0, 0},
    {0, 0xFC000000u, 0x00000007u, 0},
    {0, 0x007FC000u, 0, 0},
};

extern "C" {

const piece *_piecegen_get_piece(unsigned phase, unsigned features)
{
    const variant *v = find_variant(phase, features);
    if (v == nullptr || v->n_pieces != 0) return nullptr;
    return v->p;
}

const piece *_piecegen_get_indexed_piece(unsigned phase, unsigned features, unsigned index)
{
    const variant *v = find_variant(phase, features);
    if (v == nullptr || index >= v->n_pieces) return nullptr;
    return &v->p[index];
}

const uniform_initializer *_piecegen_get_uniform_initializers(u32 *n_inits)
{
    *n_inits = PIECEGEN_N_UNIFORM_INITIALIZERS;
    return _uniform_initializers;
}

const u32 *_piecegen_get_serialized_data(u32 *n_words)
{
    *n_words = PIECEGEN_N_TEMPLATE_WORDS;
    return _serialized;
}

}  // extern "C"

const piece *_piecegen_get_piece_by_id(unsigned id)
{
    return id >= 1 && id <= PIECEGEN_N_PIECES ? by_id(id) : nullptr;
}

}  // namespace essl
