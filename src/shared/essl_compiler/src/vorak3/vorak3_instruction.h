// The pixel-processor back end's machine code before encoding: instructions,
// instruction words with their ten unit slots and two embedded-constant
// blocks, the opcode set, the schedule classes and the small opcode predicates.
#ifndef ESSL_VORAK3_INSTRUCTION_H
#define ESSL_VORAK3_INSTRUCTION_H

#include "backend/backend_common.h"
#include "common/essl_mem.h"

namespace essl {

// Defines the vocabulary shared by the scheduling and emission steps: what an instruction does,
// which unit it needs and how units are grouped into words. Schedule classes are bits, so one mask
// can describe a request for several units, while the opcode is a plain number. An instruction
// records its class and subcycle, and the word points to it through the field of its unit. Opcode
// values are compared as ranges by the predicates, so a new one must not be put inside a group it
// does not belong to.
enum vk3_opcode {
    VK3_UNKNOWN = 0,
    VK3_NOP = 1,
    // From here to VK3_ADD_D8 is treated as one symmetric group, as is VK3_MUL to VK3_MUL_D8.
    VK3_ADD = 2,
    VK3_ADD_X2 = 3,
    VK3_ADD_X4 = 4,
    VK3_ADD_X8 = 5,
    VK3_ADD_D2 = 6,
    VK3_ADD_D4 = 7,
    VK3_ADD_D8 = 8,
    VK3_HADD3 = 9,
    VK3_HADD4 = 10,
    VK3_2X2ADD = 11,
    VK3_MUL = 12,
    VK3_MUL_X2 = 13,
    VK3_MUL_X4 = 14,
    VK3_MUL_X8 = 15,
    VK3_MUL_D2 = 16,
    VK3_MUL_D4 = 17,
    VK3_MUL_D8 = 18,
    VK3_MUL_W1 = 19,
    VK3_NOT = 20,
    VK3_AND = 21,
    VK3_OR = 22,
    VK3_XOR = 23,
    VK3_CMP = 24,
    VK3_MIN = 25,
    VK3_MAX = 26,
    VK3_SEL = 27,
    VK3_VSEL = 28,
    VK3_DERX = 29,
    VK3_DERY = 30,
    VK3_FRAC = 31,
    VK3_FLOOR = 32,
    VK3_CEIL = 33,
    VK3_SWZ = 34,
    VK3_CONS31 = 35,
    VK3_CONS22 = 36,
    VK3_CONS13 = 37,
    VK3_TEX = 38,
    // First of the run up to VK3_GLOB_END that counts as having side effects.
    VK3_JMP = 39,
    VK3_JMP_REL = 40,
    VK3_CALL = 41,
    VK3_CALL_REL = 42,
    VK3_RET = 43,
    VK3_KILL = 44,
    VK3_ALT_KILL = 45,
    VK3_GLOB_END = 46,
    VK3_LD_UNIFORM = 47,
    VK3_LD_STACK = 48,
    VK3_LD_REL = 49,
    VK3_LD_REG = 50,
    VK3_LD_SUBREG = 51,
    VK3_LEA = 52,
    VK3_ST_STACK = 53,
    VK3_ST_REL = 54,
    VK3_ST_REG = 55,
    VK3_ST_SUBREG = 56,
    VK3_LD_RGB = 57,
    VK3_LD_ZS = 58,
    VK3_MOV = 59,
    VK3_REG_MOV = 60,
    VK3_CONST_MOV = 61,
    VK3_LOAD_RET = 62,
    VK3_RCP = 63,
    VK3_RCC = 64,
    VK3_RSQ = 65,
    VK3_SQRT = 66,
    VK3_EXP = 67,
    VK3_LOG = 68,
    VK3_SIN = 69,
    VK3_COS = 70,
    VK3_ATAN1_IT1 = 71,
    VK3_ATAN2_IT1 = 72,
    VK3_ATAN_IT2 = 73,
    VK3_VAR = 74,
    VK3_VAR_DIV_Y = 75,
    VK3_VAR_DIV_Z = 76,
    VK3_VAR_DIV_W = 77,
    VK3_VAR_CUBE = 78,
    VK3_MOV_DIV_Y = 79,
    VK3_MOV_DIV_Z = 80,
    VK3_MOV_DIV_W = 81,
    VK3_MOV_CUBE = 82,
    VK3_POS = 83,
    VK3_POINT = 84,
    VK3_MISC_VAL = 85,
    VK3_NORM3 = 86
};

// The values are combinations of three bits: 1 for less, 2 for equal and 4 for greater. Hence LE
// is 1 + 2 = 3, NE is 1 + 4 = 5 and GE is 2 + 4 = 6, and the opposite of a comparison is 7 minus
// its value.
enum vk3_comparison {
    VK3_CMP_NEVER = 0,
    VK3_CMP_LT = 1,
    VK3_CMP_EQ = 2,
    VK3_CMP_LE = 3,
    VK3_CMP_GT = 4,
    VK3_CMP_NE = 5,
    VK3_CMP_GE = 6,
    VK3_CMP_ALWAYS = 7
};

// A mask of the bits below. A request may set several, while an instruction made by the slot
// function stores the single bit it was placed by.
typedef unsigned vk3_schedule_classes;
constexpr vk3_schedule_classes VK3_SC_VAR = 0x1;
constexpr vk3_schedule_classes VK3_SC_TEX = 0x2;
constexpr vk3_schedule_classes VK3_SC_LOAD = 0x4;
constexpr vk3_schedule_classes VK3_SC_MUL4 = 0x8;
constexpr vk3_schedule_classes VK3_SC_MUL1 = 0x10;
constexpr vk3_schedule_classes VK3_SC_ADD4 = 0x20;
constexpr vk3_schedule_classes VK3_SC_ADD1 = 0x40;
constexpr vk3_schedule_classes VK3_SC_LUT = 0x80;
constexpr vk3_schedule_classes VK3_SC_STORE = 0x100;
constexpr vk3_schedule_classes VK3_SC_BRANCH = 0x200;
// Not a unit of its own: no word field corresponds to it, but it is part of VK3_SC_ALL_RESOURCES.
constexpr vk3_schedule_classes VK3_SC_LUT_STORE_SHARED = 0x400;
constexpr vk3_schedule_classes VK3_SC_DERIVATIVE = 0x1000;
constexpr vk3_schedule_classes VK3_SC_NO_DERIVATIVE = 0x2000;
constexpr vk3_schedule_classes VK3_SC_ELIDED_MOVE = 0x4000;
constexpr vk3_schedule_classes VK3_SC_PSEUDO_MOVE = 0x8000;
constexpr vk3_schedule_classes VK3_SC_REUSE_LOAD = 0x10000;
constexpr vk3_schedule_classes VK3_SC_REUSE_VAR = 0x20000;
// This bit and those after it lie outside the three combined masks below, so they neither occupy a
// resource nor create an instruction by themselves.
constexpr vk3_schedule_classes VK3_SC_VECTOR_ADD_OR_MUL = 0x40000;
constexpr vk3_schedule_classes VK3_SC_VECTOR_BY_SCALAR_MUL = 0x80000;
constexpr vk3_schedule_classes VK3_SC_ADD_OR_MUL = 0x100000;
constexpr vk3_schedule_classes VK3_SC_MUL_UNIT = 0x200000;
constexpr vk3_schedule_classes VK3_SC_PLAIN_MUL = 0x400000;
constexpr vk3_schedule_classes VK3_SC_ADD_UNIT = 0x800000;
constexpr vk3_schedule_classes VK3_SC_MOVE = 0x1000000;
constexpr vk3_schedule_classes VK3_SC_MOVE_WITH_MODIFIERS = 0x2000000;
constexpr vk3_schedule_classes VK3_SC_PSEUDO_REGISTER_MOVE = 0x4000000;

// The ten unit bits, 0x3ff, plus the shared lookup/store bit 0x400.
constexpr vk3_schedule_classes VK3_SC_ALL_RESOURCES = 0x7ff;
// Adds the two derivative bits, 0x1000 and 0x2000, to the resources.
constexpr vk3_schedule_classes VK3_SC_WORD_RECORDED = 0x37ff;
// The ten units plus the elided move and the two reuse classes, 0x4000 + 0x10000 + 0x20000. These
// are exactly the classes in the slot table, so a mask without one of them must not be passed to
// _essl_vorak3_create_slot_instruction.
constexpr vk3_schedule_classes VK3_SC_CREATES_INSTRUCTION = 0x343ff;

// Register numbers with a fixed meaning.
constexpr int VK3_REG_CONSTANT0 = 12;
constexpr int VK3_REG_CONSTANT1 = 13;
constexpr int VK3_REG_TEXTURE_RESULT = 14;
constexpr int VK3_REG_LOAD_RESULT = 15;
// As a result: writes no register; as an adder's first operand: the multiplier's result.
constexpr int VK3_REG_NONE = -16;

// Subcycle offsets of the units inside a word.
constexpr int VK3_SUBCYCLE_LOAD_STAGE = 3;
// Offsets fall as execution advances through the word: load 3, multiply 2, add 1, last 0.
constexpr int VK3_SUBCYCLE_MUL_STAGE = 2;
constexpr int VK3_SUBCYCLE_ADD_STAGE = 1;
constexpr int VK3_SUBCYCLE_LAST_STAGE = 0;

// A new argument has a null arg and reg_index -1, with an undefined swizzle and neither modifier
// set.
struct vk3_input_argument {
    node *arg;
    int reg_index;
    swizzle_pattern swizzle;
    essl_bool absolute_value;
    essl_bool negate;
};

struct vk3_instruction {
    vk3_opcode opcode;
    unsigned opcode_flags;
    node *instr_node;
    vk3_schedule_classes schedule_class;
    vk3_input_argument args[4];
    int address_offset;
    int address_multiplier;
    // Starts at -1, which is distinct from VK3_REG_NONE: the first means no register has been set,
    // the second that none is written.
    int out_reg;
    essl_bool output_reg_prev_undefined;
    vk3_output_mode output_mode;
    swizzle_pattern output_swizzle;
    float lod_offset;
    basic_block *jump_target;
    symbol *call_target;
    vk3_comparison compare_function;
    // Word cycle times four plus the stage offset, so the word's cycle can be recovered by
    // dividing by four.
    int subcycle;
};

struct vk3_instruction_word {
    vk3_instruction_word *predecessor;
    vk3_instruction_word *successor;
    short cycle;
    short original_cycle;
    // Holds schedule class bits, not a count.
    vk3_schedule_classes used_slots;
    // From here to branch there is one pointer per unit. Null means the unit is free, and the slot
    // function asserts this before it fills one.
    vk3_instruction *var;
    vk3_instruction *tex;
    vk3_instruction *load;
    vk3_instruction *mul4;
    vk3_instruction *mul1;
    vk3_instruction *add4;
    vk3_instruction *add1;
    vk3_instruction *lut;
    vk3_instruction *store;
    vk3_instruction *branch;
    // One counter for each of the two blocks of up to four constants that follow.
    unsigned n_embedded_entries[2];
    float embedded_constants[2][4];
    // Runs parallel to embedded_constants, with one flag for each constant, so the two must be
    // updated together.
    essl_bool is_embedded_constant_shareable[2][4];
    essl_bool end_of_program_marker;
    // This and the next three fields are -1 in a new word.
    int emit_adr;
    int emit_siz;
    int bran_wrd;
    int bran_bit;
};

vk3_instruction *_essl_new_vorak3_instruction(mempool *pool, vk3_schedule_classes sc, vk3_opcode opcode, int subcycle);
vk3_instruction_word *_essl_new_vorak3_instruction_word(mempool *pool, int cycle);
// Clears the bit it served in *maskp, so the mask must be the caller's own copy if the full
// request is needed later.
vk3_instruction *_essl_vorak3_create_slot_instruction(mempool *pool, vk3_instruction_word *word,
                                                      vk3_schedule_classes *maskp, vk3_opcode opcode);

essl_bool _essl_vorak3_opcode_is_symmetric(vk3_opcode op);
essl_bool _essl_vorak3_opcode_has_side_effects(vk3_opcode op);
essl_bool _essl_vorak3_output_modifier_is_identity(const vk3_output_modifier_set *m);
essl_bool _essl_vorak3_output_modifiers_can_be_coalesced(const vk3_output_modifier_set *a,
                                                         const vk3_output_modifier_set *b);
// The four node predicates narrow step by step: a yes from either of the last two implies a yes
// from the modifier slot test, which in turn implies a yes here.
essl_bool _essl_vorak3_can_handle_redirection(node *n);
essl_bool _essl_vorak3_has_output_modifier_slot(node *n);
essl_bool _essl_vorak3_has_output_modifier_and_swizzle_slot(node *n, essl_bool scalar_swizzle);
essl_bool _essl_vorak3_has_output_modifier_and_truncsat_slot(node *n);

}  // namespace essl

#endif
