// GP machine code before encoding: instructions, instruction words with their
// 21 unit slots, opcodes and schedule classes.
#ifndef ESSL_VORAGX_INSTRUCTION_H
#define ESSL_VORAGX_INSTRUCTION_H

#include "backend/backend_common.h"

namespace essl {

enum voragx_opcode {
    VORAGX_UNKNOWN = 0,
    VORAGX_NOP = 1,
    VORAGX_NEXT_CYCLE = 2,
    VORAGX_FINISH = 3,
    VORAGX_CONSTANT = 4,
    VORAGX_LOCKED_CONSTANT = 5,
    VORAGX_SCHEDULE_EXTRA = 6,
    VORAGX_OUTPUT_0 = 7,
    VORAGX_OUTPUT_1 = 8,
    VORAGX_NEGATE = 9,
    VORAGX_MOV = 10,
    VORAGX_RESERVE_MOV = 11,
    VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD = 12,
    VORAGX_MOV_MISC = 13,
    VORAGX_MOV_LUT = 14,
    VORAGX_RESERVE_MOV_MISC = 15,
    VORAGX_ADD = 16,
    VORAGX_FLOOR = 17,
    VORAGX_SIGN = 18,
    VORAGX_SET_IF_BOTH = 19,
    VORAGX_SGE = 20,
    VORAGX_SLT = 21,
    VORAGX_MIN = 22,
    VORAGX_MAX = 23,
    VORAGX_MUL = 24,
    VORAGX_MUL_ADD = 25,
    VORAGX_MUL_EXPWRAP = 26,
    VORAGX_CSEL = 27,
    VORAGX_RCC = 28,
    VORAGX_EX2 = 29,
    VORAGX_LG2 = 30,
    VORAGX_RSQ = 31,
    VORAGX_RCP = 32,
    VORAGX_LOG = 33,
    VORAGX_EXP = 34,
    VORAGX_SET_ADDRESS = 35,
    VORAGX_SET_LOAD_ADDRESS = 36,
    VORAGX_SET_STORE_ADDRESS = 37,
    VORAGX_EXP_FLOOR = 38,
    VORAGX_FLOOR_LOG = 39,
    VORAGX_DIV_EXP_FLOOR_LOG = 40,
    VORAGX_FLOAT_TO_FIXED = 41,
    VORAGX_FIXED_TO_FLOAT = 42,
    VORAGX_CLAMP = 43,
    VORAGX_FRAC_FIXED_TO_FLOAT = 44,
    VORAGX_RET = 45,
    VORAGX_CALL = 46,
    VORAGX_JMP_COND_NOT_CONSTANT = 47,
    VORAGX_JMP_COND = 48,
    VORAGX_JMP = 49,
    VORAGX_CALL_COND = 50,
    VORAGX_LOOP_START = 51,
    VORAGX_REPEAT_START = 52,
    VORAGX_LOOP_END = 53,
    VORAGX_REPEAT_END = 54,
    VORAGX_STORE_SELECT_ADDRESS_REG = 55,
    VORAGX_LOAD_INPUT_REG = 56,
    VORAGX_LOAD_WORK_REG = 57,
    VORAGX_LOAD_CONSTANT = 58,
    VORAGX_LOAD_CONSTANT_INDEXED = 59,
    VORAGX_STORE_WORK_REG = 60,
    VORAGX_STORE_OUTPUT_REG = 61,
    VORAGX_STORE_CONSTANT = 62
};

typedef unsigned voragx_schedule_classes;
constexpr voragx_schedule_classes VORAGX_SC_LOAD0 = 0x1;
constexpr voragx_schedule_classes VORAGX_SC_LOAD1 = 0x2;
constexpr voragx_schedule_classes VORAGX_SC_LOAD_CONST = 0x4;
constexpr voragx_schedule_classes VORAGX_SC_ADD0 = 0x8;
constexpr voragx_schedule_classes VORAGX_SC_ADD1 = 0x10;
constexpr voragx_schedule_classes VORAGX_SC_MUL0 = 0x20;
constexpr voragx_schedule_classes VORAGX_SC_MUL1 = 0x40;
constexpr voragx_schedule_classes VORAGX_SC_LUT = 0x80;
constexpr voragx_schedule_classes VORAGX_SC_MISC = 0x100;
constexpr voragx_schedule_classes VORAGX_SC_BRANCH = 0x200;
constexpr voragx_schedule_classes VORAGX_SC_STORE_XY = 0x400;
constexpr voragx_schedule_classes VORAGX_SC_STORE_ZW = 0x800;
constexpr voragx_schedule_classes VORAGX_SC_ADDRESS_0 = 0x1000;
constexpr voragx_schedule_classes VORAGX_SC_ADDRESS_1 = 0x2000;
constexpr voragx_schedule_classes VORAGX_SC_ADDRESS_2 = 0x4000;
constexpr voragx_schedule_classes VORAGX_SC_ADDRESS_3 = 0x8000;

// Sub-cycle offsets of the units inside a word.
constexpr int VORAGX_LOAD_SUBCYCLE = 2;
constexpr int VORAGX_ARITH_SUBCYCLE = 1;
constexpr int VORAGX_STORE_SUBCYCLE = 0;

struct voragx_input_argument {
    node *arg;
    int reg_index;
    unsigned negate : 1;
};

struct voragx_instruction {
    voragx_opcode opcode;
    node *instr_node;
    voragx_schedule_classes schedule_class;
    voragx_input_argument args[2];
    int address_offset;
    int address_reg;
    basic_block *jump_target;
    symbol *call_target;
    int subcycle;
};

constexpr int VORAGX_N_SLOTS = 21;
constexpr int VORAGX_MAX_MOVES = 5;

struct voragx_real_slots {
    voragx_instruction *load0[4];
    voragx_instruction *load1[4];
    voragx_instruction *load_const[4];
    voragx_instruction *add0;
    voragx_instruction *add1;
    voragx_instruction *mul0;
    voragx_instruction *mul1;
    voragx_instruction *lut;
    voragx_instruction *misc;
    voragx_instruction *store_xy;
    voragx_instruction *store_zw;
    voragx_instruction *branch;
};
static_assert(sizeof(voragx_real_slots) == VORAGX_N_SLOTS * sizeof(voragx_instruction *),
              "the two slot views must overlay");

struct voragx_instruction_word {
    voragx_instruction_word *predecessor;
    voragx_instruction_word *successor;
    short cycle;
    short original_cycle;
    voragx_schedule_classes used_slots;
    voragx_schedule_classes used_slots_before_reg_alloc;
    union {
        voragx_real_slots real_slots;
        struct {
            voragx_instruction *slot[VORAGX_N_SLOTS];
        } dummy_slots;
    } u;
    voragx_opcode add_opcodes[2];
    voragx_opcode mul_opcodes[2];
    node *reserved_moves[VORAGX_MAX_MOVES];
    bool move_reservation_fulfilled[VORAGX_MAX_MOVES];
    node *embedded_constants[4];
    bool embedded_constants_locked;
    signed n_moves_available : 4;
    signed n_moves_available_before_reg_alloc : 4;
    signed n_moves_reserved : 4;
    signed n_embedded_constants : 4;
    int emit_address;
};

voragx_instruction *_essl_new_voragx_instruction(mempool *pool, voragx_schedule_classes schedule_class,
                                                 voragx_opcode opcode, int subcycle);
voragx_instruction_word *_essl_new_voragx_instruction_word(mempool *pool, int cycle);

// Shared opcode field of the adder (0-7) and multiplier (0-4) pairs, -1 when
// the pair cannot be encoded.
int _essl_voragx_get_add_slot_opcode(voragx_opcode op0, voragx_opcode op1);
int _essl_voragx_get_mul_slot_opcode(voragx_opcode op0, voragx_opcode op1);
essl_bool _essl_voragx_add_slot_move_needs_two_inputs(int common_opcode);

essl_bool _essl_voragx_inseparable(const voragx_instruction_word *word);
essl_bool _essl_voragx_inseparable_from_successor(const voragx_instruction_word *word);
essl_bool _essl_voragx_inseparable_from_predecessor(const voragx_instruction_word *word);

}  // namespace essl

#endif
