// The device model's view of geometry-processor (GP) machine code: one 128-bit instruction word
// unpacked into its hardware fields, the field codes by name, and the branch-target convention.
// Every bit pattern unpacks (the word has no length or reserved bits); whether the interpreter
// models an opcode or an operand code is decided when the word runs.
#ifndef VORA_SIM_GP_ISA_H
#define VORA_SIM_GP_ISA_H

#include <cstddef>

#include "base/vora_types.h"

namespace vora_sim {
namespace gp {

/* One instruction is four consecutive 32-bit words; instruction bit i is bit (i mod 32) of word
 * (i div 32). */
constexpr unsigned kWordsPerInstruction = 4;

/* Register files. Input (attribute) and output (varying) registers are written and read per
 * vertex; constant registers hold uniforms and, through stores, globals. */
constexpr unsigned kInputRegisters = 16;
constexpr unsigned kOutputRegisters = 16;
constexpr unsigned kWorkRegisters = 16;
constexpr unsigned kConstantRegisters = 304;
constexpr unsigned kAddressRegisters = 4;

/* Operand select codes of the adders, multipliers, lookup and misc units. */
constexpr u32 kSelLoad0 = 0;      /* 0-3: load unit 0, this word */
constexpr u32 kSelLoad1 = 4;      /* 4-7: load unit 1, this word */
constexpr u32 kSelLoadConst = 12; /* 12-15: constant load unit, this word */
constexpr u32 kSelAdd0Prev = 16;  /* 16, 17: add0, add1 of the previous word */
constexpr u32 kSelMul0Prev = 18;  /* 18, 19: mul0, mul1 of the previous word */
constexpr u32 kSelMiscPrev = 20;
constexpr u32 kSelUnused = 21;
constexpr u32 kSelLutPrev = 22;   /* also the neutral second operand of moves */
constexpr u32 kSelMiscPrev2 = 23;
constexpr u32 kSelAdd0Prev2 = 24; /* 24, 25 */
constexpr u32 kSelMul0Prev2 = 26; /* 26, 27 */
constexpr u32 kSelLoad0Prev = 28; /* 28-31: load unit 0 of the previous word */

/* Store value selects (3 bits). */
constexpr u32 kStoreAdd0 = 0, kStoreAdd1 = 1, kStoreMul0 = 2, kStoreMul1 = 3, kStoreMisc = 4,
              kStoreMul0Prev = 5, kStoreLut = 6, kStoreNone = 7;

/* Unit opcodes. */
enum MulOp : u32 { kMulMul = 0, kMulMulAdd = 1, kMulOutput1 = 2, kMulExpWrap = 3, kMulCsel = 4 };
enum AddOp : u32 { kAddAdd = 0, kAddFloor, kAddSign, kAddSetIfBoth, kAddSge, kAddSlt, kAddMin, kAddMax };
enum LutOp : u32 {
    kLutOutput1 = 0, kLutRcc, kLutEx2, kLutLg2, kLutRsq, kLutRcp, kLutLog, kLutExp, kLutOutput0, kLutMov,
    kLutAddressPair01 = 10, kLutAddressPair23 = 11, kLutSetAddress0 = 12 /* 12-15 */
};
enum MiscOp : u32 {
    kMiscExpFloor = 0, kMiscFloorLog, kMiscMov, kMiscDivExpFloorLog, kMiscFloatToFixed, kMiscFixedToFloat,
    kMiscClamp, kMiscFracFixedToFloat
};
enum BranchOp : u32 {
    kBranchNone = 0, kBranchRet = 1, kBranchCall = 2, kBranchJmpCondNotConstant = 3, kBranchJmp = 4,
    kBranchCallCond = 5, kBranchLoopStart = 6, kBranchRepeatStart = 7, kBranchLoopEnd = 8, kBranchRepeatEnd = 9,
    kBranchStoreSelectAddressReg = 12, kBranchJmpCond = 13
};

/* The unpacked word: one unsigned field per hardware field, named as the compiler's emitter
 * names them. */
struct Word {
    u32 mul_inputs[2][2];
    u32 mul_input0_negates[2];
    u32 add_inputs[2][2];
    u32 add_input_negates[2][2];
    u32 constant_register_index; /* 9 bits */
    u32 address_register_select; /* 7: none */
    u32 input_indices[2];        /* load0: 0-15 work register, 16 + input register; load1: work register */
    u32 out_register_constant_selects[2];
    u32 ram_rom_select;          /* bits 8-9 of a branch target */
    u32 out_selects[4];          /* x, y by store unit 0; z, w by store unit 1 */
    u32 add_op;
    u32 lut_op;
    u32 out_register_selects[2]; /* 0-15 work register, 16 + output register */
    u32 mul_op;
    u32 misc_op;
    u32 lut_input;
    u32 misc_input;
    u32 branch_op;
    u32 branch_address;
};

/* The word an encoder starts from, and that an instruction without operations encodes:
 * every operand select 21, address register select 7, store selects 7, misc op 2, all else 0. */
Word empty_word();

/* Unpacks the four words at `bits`. */
void decode_word(const u32 bits[kWordsPerInstruction], Word *out);
/* Packs a word; fields are masked to their widths. */
void encode_word(const Word &w, u32 bits[kWordsPerInstruction]);

/* Branch targets. An absolute target is written as its low 8 bits in `branch_address` and a bank
 * in `ram_rom_select`: 3 for 0-255, 1 for 256-511, 2 for 512-767. A relative target is a 10-bit
 * two's-complement instruction offset split the same way. Decoding an absolute target fails
 * (returns false) on bank 0, which no encoder writes. */
bool absolute_branch_target(const Word &w, u32 *target);
s32 relative_branch_offset(const Word &w);

/* Names used by the disassembler and the interpreter's messages; null for unknown codes. */
const char *mul_op_name(u32 op);
const char *add_op_name(u32 op);
const char *lut_op_name(u32 op);
const char *misc_op_name(u32 op);
const char *branch_op_name(u32 op);
/* Operand select code as text ("ld0.x", "add1@-1", "misc@-2", ...); buffer of at least 16. */
const char *operand_name(u32 code, char *buf, size_t size);
const char *store_select_name(u32 code);

} // namespace gp
} // namespace vora_sim

#endif
