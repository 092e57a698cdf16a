// The fixed-function vertex shader generator: prebuilt GP code pieces glued
// behind a prebuilt compiled-shader container, the piece tables the piece
// selector chooses from, and the constant values the pieces expect.
#ifndef ESSL_SHADERGEN_VORAGX_H
#define ESSL_SHADERGEN_VORAGX_H

#include "essl/shadergen_interface.h"

namespace essl {

// One GP instruction word, instruction bit i in bit i % 32 of data[i / 32].
struct instruction {
    u32 data[4];
};

struct piece {
    unsigned id;
    unsigned len;
    const instruction *ptr;
};

// n_pieces 0: p is the single piece of the combination; otherwise p holds one
// piece per texture unit.
struct variant {
    const piece *p;
    unsigned n_pieces;
};

enum instruction_mask_flag : unsigned {
    INSTRUCTION_MASK_NONE = 0,
    INSTRUCTION_MASK_INPUT_REG = 1,
    INSTRUCTION_MASK_CONSTANT_REG = 2
};

struct piece_select {
    instruction_mask_flag merge_fields;
    const essl::piece *piece;
};

constexpr unsigned VERTEX_SHADERGEN_MAX_PIECES = 42;
constexpr unsigned PIECEGEN_N_PHASES = 11;

enum piecegen_phase : unsigned {
    PHASE_TRANSFORM = 0,
    PHASE_LIGHTING = 1,
    PHASE_TEXCOORDCOPY = 2,
    PHASE_TEXCOORDREAD = 3,
    PHASE_TEXCOORDWRITE = 4,
    PHASE_TEXCOORDTRANSFORM = 5,
    PHASE_TEXGENREFLECTION = 6,
    PHASE_TEXGENNORMAL = 7,
    PHASE_POINTSIZE = 8,
    PHASE_FOG = 9,
    PHASE_CLIPPLANE = 10
};

extern const u32 instruction_masks[3][4];

extern "C" {

// The piece selector of the platform: fills at most 42 entries in program
// order and returns non-zero, or 0 when it cannot make a shader for the state.
int _vertex_shadergen_select_pieces(const vertex_shadergen_state *state, piece_select *pieces, unsigned *n_pieces);

const piece *_piecegen_get_piece(unsigned phase, unsigned features);
const piece *_piecegen_get_indexed_piece(unsigned phase, unsigned features, unsigned index);
const uniform_initializer *_piecegen_get_uniform_initializers(u32 *n_inits);
const u32 *_piecegen_get_serialized_data(u32 *n_words);

u32 *_vertex_shadergen_generate_shader(const vertex_shadergen_state *state, u32 *size_out, alloc_func alloc,
                                       free_func free);
u32 *_vertex_shadergen_glue_pieces(const piece_select *pieces, unsigned n_pieces, u32 *size_out, alloc_func alloc,
                                   free_func free);
int _vertex_shadergen_states_equivalent(const vertex_shadergen_state *state1, const vertex_shadergen_state *state2);

}  // extern "C"

void _shadergen_voragx_merge_instructions(instruction *first, const instruction *second, instruction_mask_flag fields);
// Turns the relative branch target of `inst`, placed at instruction index
// `inst_address`, into an absolute one; false when the target is outside the
// 10-bit program address range.
bool _shadergen_voragx_correct_flow_address(instruction *inst, int inst_address);

// Lengths and sizes of the piece library and the container template.
constexpr unsigned PIECEGEN_N_PIECES = 72;
constexpr unsigned PIECEGEN_N_INSTRUCTIONS = 1165;
constexpr unsigned PIECEGEN_N_UNIFORM_INITIALIZERS = 108;
constexpr unsigned PIECEGEN_N_TEMPLATE_WORDS = 429;

// Every piece of the library by id (1 to 72), for checks over the whole library.
const piece *_piecegen_get_piece_by_id(unsigned id);

}  // namespace essl

#endif
