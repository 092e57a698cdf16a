// The device model's view of pixel-processor (PP) machine code: one decoded instruction word with
// its header, the fields of every unit present and its embedded constants. Decoding is strict: a
// length field that disagrees with the units present, reserved bits that are set or a field
// value the model does not know make the decoder fail with a message, never guess.
#ifndef VORA_SIM_PP_ISA_H
#define VORA_SIM_PP_ISA_H

#include <cstddef>
#include <string>
#include <vector>

#include "base/vora_types.h"

namespace vora_sim {
namespace pp {

/* The ten units in encoding order. */
enum class Unit { Var, Tex, Load, Mul4, Mul1, Add4, Add1, Lut, Store, Branch };
constexpr int kUnitCount = 10;
/* Encoded width in bits of each unit's field, in Unit order. */
constexpr unsigned kUnitWidth[kUnitCount] = {34, 62, 41, 43, 30, 44, 31, 30, 41, 73};
const char *unit_name(Unit u);

/* Longest instruction: header, all ten units and both constant blocks, in words. */
constexpr unsigned kMaxInstructionWords = 19;

/* Header: the instruction's length in words sits in bits 0-4 of its first word; bits 24 and
 * 26-31 are always zero. */
constexpr u32 kHeaderLengthMask = 0x1Fu;
constexpr u32 kHeaderReservedMask = 0xFD000000u;

/* Registers: 16 of four components; 0-11 are work registers, the rest have a fixed meaning. */
constexpr u32 kRegisters = 16;
constexpr u32 kWorkRegisters = 12;
constexpr u32 kRegConst0 = 12;     /* the word's embedded-constant block 0 */
constexpr u32 kRegConst1 = 13;     /* the word's embedded-constant block 1 */
constexpr u32 kRegTexResult = 14;  /* the texture unit's result, this word only */
constexpr u32 kRegLoadResult = 15; /* the load unit's result, this word only */

/* Comparison codes of the branch unit and of the comparison opcodes. */
enum Compare : u32 { kCmpNever = 0, kCmpLt, kCmpEq, kCmpLe, kCmpGt, kCmpNe, kCmpGe, kCmpAlways };

/* Result modes of the units that clamp or truncate their result. */
enum OutputMode : u32 { kOutputNormal = 0, kOutputClamp01, kOutputClamp0Inf, kOutputTruncate };

/* Access scale codes of loads and stores: 2^code components. */
enum Scale : u32 { kScale1 = 0, kScale2 = 1, kScale4 = 2 };

/* Varying unit opcodes. */
enum VarOp : u32 {
    kVarVar = 0, kVarVarDivY, kVarVarDivZ, kVarVarDivW, kVarMov, kVarMovDivY, kVarMovDivZ, kVarMovDivW,
    kVarVarCube, kVarMovCube, kVarNorm3, kVarPos, kVarPoint, kVarMiscVal
};
constexpr u32 kVarOpCount = kVarMiscVal + 1;
/* Operand register code of a varying read without an index register. */
constexpr u32 kVarNoRegister = 15;
/* Result byte of a varying unit that writes no register. */
constexpr u32 kVarNoResult = 0xFFu;
/* The opcodes that read varyings; the others work on their source register or fixed inputs. */
inline bool var_op_reads_varying(u32 op)
{
    return op == kVarVar || op == kVarVarDivY || op == kVarVarDivZ || op == kVarVarDivW || op == kVarVarCube;
}
/* The kVarNorm3 mode field (bits 7-8) that compiled code always carries. */
constexpr u32 kNorm3DefaultMode = 1;

/* Texture unit level-of-detail select: the offset alone, plus a register, or replaced. */
enum LodSelect : u32 { kLodSelectOffset = 0, kLodSelectRegister = 1, kLodSelectReplace = 2 };

/* Load unit opcodes. */
enum LoadOp : u32 { kLoadLdUniform = 0, kLoadLdRel = 2, kLoadLdStack = 3, kLoadLdReg = 4 };
constexpr u32 kLoadOpCount = kLoadLdReg + 1;

/* Multiplier opcodes (vector and scalar multiplier). */
enum MulOp : u32 {
    kMulMul = 0, kMulMulX2, kMulMulX4, kMulMulX8, kMulMulW1, kMulMulD8, kMulMulD4, kMulMulD2,
    kMulNot, kMulAnd, kMulOr, kMulXor, kMulCmpNe, kMulCmpGt, kMulCmpGe, kMulCmpEq, kMulMin, kMulMax,
    kMulCons31 = 28, kMulCons22, kMulCons13, kMulMov
};

/* Adder opcodes (vector and scalar adder; kAddHadd3 to kAddVsel, kAddSwz and the kAddCons forms
 * exist only in the vector adder). */
enum AddOp : u32 {
    kAddAdd = 0, kAddAddX2, kAddAddX4, kAddAddX8, kAddFrac, kAddAddD8, kAddAddD4, kAddAddD2,
    kAddCmpNe, kAddCmpGt, kAddCmpGe, kAddCmpEq, kAddFloor, kAddCeil, kAddMin, kAddMax,
    kAddHadd3, kAddHadd4, kAdd2x2Add, kAddVsel, kAddDerx, kAddDery, kAddSwz, kAddSel,
    kAddCons31 = 28, kAddCons22, kAddCons13, kAddMov
};
/* Both ALU opcode fields are 5 bits wide. */
constexpr u32 kAluOpCount = 32;

/* Lookup unit forms (bits 0-1 of its field). */
enum LutForm : u32 { kLutScalarFunction = 0, kLutTwoInputVectorResult, kLutVectorInputScalarResult, kLutVectorByScalar };

/* Lookup unit functions: the scalar forms 0-7, the two-input vector-result forms 8 and 9. */
enum LutFunc : u32 {
    kLutRcp = 0, kLutRcc, kLutSqrt, kLutRsq, kLutExp, kLutLog, kLutSin, kLutCos, kLutAtan1It1, kLutAtan2It1
};
constexpr u32 kLutFuncCount = kLutAtan2It1 + 1;

/* Store unit opcodes. kStoreStReg also moves a whole register and kStoreStSubreg moves one
 * component when not indexed. */
enum StoreOp : u32 {
    kStoreStReg = 0, kStoreStSubreg = 1, kStoreStRel = 2, kStoreStStack = 3, kStoreLdSubreg = 5, kStoreLea = 6,
    kStoreLdZs = 14, kStoreLdRgb = 15
};
constexpr u32 kStoreOpCount = 16;

/* Branch unit opcodes. */
enum BranchOp : u32 {
    kBranchJmp = 0, kBranchGlobEnd = 1, kBranchKill = 3, kBranchCall = 4, kBranchRet = 5, kBranchJmpRel = 6,
    kBranchCallRel = 7, kBranchAltKill = 8
};
constexpr u32 kBranchOpCount = kBranchAltKill + 1;

/* A four-component operand: register, per-component source selectors and sign modifiers. */
struct VecOperand {
    u32 reg = 0;
    u32 swizzle[4] = {0, 1, 2, 3};
    bool abs = false;
    bool neg = false;
};

/* A one-component operand: register * 4 + component. */
struct ScalarOperand {
    u32 sub = 0;
    bool abs = false;
    bool neg = false;
};

struct VarField {
    u32 op = 0;      /* VarOp */
    u32 siz = 0;
    u32 b7_8 = 0;
    VecOperand in;   /* register kVarNoRegister encodes "no register" */
    u32 b23_16 = 0;  /* raw swizzle / varying-index byte */
    bool writes = false;
    u32 out_reg = 0;
    u32 mask = 0;
    u32 out_mode = 0;
};

struct TexField {
    u32 lod_sub = 0;
    u32 sampler_sub = 0;
    bool explicit_lod = false;
    u32 lod_select = 0; /* LodSelect */
    s32 lod_offset16 = 0; /* level-of-detail offset times 16 */
    bool sampler_reg = false;
    u32 sampler_index = 0;
    bool bit42 = false;
    bool bit43 = false;
    u32 swizzle[4] = {0, 1, 2, 3};
    u32 out_mode = 0;
};

struct LoadField {
    u32 op = 0; /* LoadOp */
    u32 scale = 0;
    u32 xtra_sub = 0;
    bool indexed = false;
    u32 index_sub = 0;
    s32 offset = 0;
};

/* Vector and scalar multipliers and adders share one record. */
struct AluField {
    u32 opcode = 0;       /* MulOp or AddOp */
    VecOperand vin[2];    /* vector units */
    ScalarOperand sin[2]; /* scalar units */
    bool writes = false;
    u32 out_reg = 0;      /* vector units */
    u32 mask = 0;         /* vector units */
    u32 out_sub = 0;      /* scalar units */
    u32 out_mode = 0;
    bool from_mul = false; /* adders: operand 0 is this word's multiplier result */
    /* kAddSwz in the vector adder: per-component sources of operand 0. */
    u32 ext_swizzle[4] = {0, 0, 0, 0};
};

struct LutField {
    u32 form = 0;           /* LutForm */
    u32 func = 0;           /* LutFunc, forms 0 and 1 */
    ScalarOperand in0;      /* forms 0 and 1 */
    ScalarOperand in1;      /* form 1 */
    VecOperand vin;         /* forms 2 and 3: the vector operand */
    ScalarOperand scalar;   /* form 3: the scalar factor */
    u32 out_mode = 0;
    u32 out_sub = 0;        /* forms 0 and 2 */
    u32 out_reg = 0;        /* forms 1 and 3 */
    u32 mask = 0;           /* forms 1 and 3 */
};

struct StoreField {
    u32 op = 0; /* StoreOp */
    u32 data_sub = 0;
    u32 scale = 0;
    u32 xtra_sub = 0;
    u32 index_sub = 0;
    bool index_en = false;
    u32 disp = 0; /* raw 16 bits */
};

struct BranchField {
    u32 op = 0; /* BranchOp */
    u32 sub0 = 0;
    u32 sub1 = 0;
    u32 compare = 0;
    u32 b34_19 = 0;
    u32 b40_35 = 0;
    s32 target = 0; /* signed distance in words from this instruction to the target */
    u32 target_len = 0;
};

struct Instruction {
    u32 address = 0;     /* word offset of the instruction in the program */
    u32 header = 0;
    u32 length = 0;      /* bits 0-4 */
    u32 next_length = 0; /* bits 19-23 */
    bool end_of_program = false;
    bool rendezvous = false;
    bool continues = false; /* bit 25: not an unconditional transfer */
    bool present[kUnitCount] = {};
    bool const_present[2] = {};
    u16 const_bits[2][4] = {};
    float consts[2][4] = {};

    VarField var;
    TexField tex;
    LoadField load;
    AluField mul4, mul1, add4, add1;
    LutField lut;
    StoreField store;
    BranchField branch;

    bool has(Unit u) const { return present[static_cast<int>(u)]; }
};

/* Half-precision bit pattern to float (exact). */
float half_to_float(u16 h);

/* Decodes the instruction at word `at` of `words` (`count` words available). On failure returns
 * false and describes the fault in `error`. */
bool decode_instruction(const u32 *words, size_t count, u32 at, Instruction *out, std::string *error);

/* Decodes a whole program laid out word after word: from word 0, each instruction follows the
 * previous one up to the end of the words. End-of-program words do not stop the listing (a
 * program may end on several paths), and a word with a next-length of 0 ends a function that
 * the next one may follow. Checks that each non-zero next-length matches the following
 * instruction's length. On failure `out` holds the instructions decoded before the fault. */
bool decode_program(const u32 *words, size_t count, std::vector<Instruction> *out, std::string *error);

/* Mnemonics used by the disassembler and the interpreter's messages; null for unknown codes. */
const char *var_op_name(u32 op);
const char *mul_op_name(u32 op);
const char *add_op_name(u32 op);
const char *lut_func_name(u32 func);
const char *store_op_name(u32 op);
const char *branch_op_name(u32 op);
const char *load_op_name(u32 op);
const char *compare_name(u32 cmp);

} // namespace pp
} // namespace vora_sim

#endif
