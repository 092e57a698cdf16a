// Packing and unpacking of GP instruction words, field by field at fixed bit positions.
#include "sim/gp/gp_isa.h"

#include <cstdio>

namespace vora_sim {
namespace gp {

namespace {

/* Bit position and width of every field, in encoding order. */
struct FieldPos {
    unsigned bit;
    unsigned width;
};

// Single table of the encoding, used for both directions: f receives each position together with a
// reference to the matching field, so decoding writes through it and encoding reads it. The
// entries cover bits 0 to 127 without gap or overlap; widening one field means moving all that
// follow.
template <class F> void for_each_field(F f, Word &w)
{
    f(FieldPos{0, 5}, w.mul_inputs[0][0]);
    f(FieldPos{5, 5}, w.mul_inputs[0][1]);
    f(FieldPos{10, 5}, w.mul_inputs[1][0]);
    f(FieldPos{15, 5}, w.mul_inputs[1][1]);
    f(FieldPos{20, 1}, w.mul_input0_negates[0]);
    f(FieldPos{21, 1}, w.mul_input0_negates[1]);
    f(FieldPos{22, 5}, w.add_inputs[0][0]);
    f(FieldPos{27, 5}, w.add_inputs[0][1]);
    f(FieldPos{32, 5}, w.add_inputs[1][0]);
    f(FieldPos{37, 5}, w.add_inputs[1][1]);
    f(FieldPos{42, 1}, w.add_input_negates[0][0]);
    f(FieldPos{43, 1}, w.add_input_negates[0][1]);
    f(FieldPos{44, 1}, w.add_input_negates[1][0]);
    f(FieldPos{45, 1}, w.add_input_negates[1][1]);
    f(FieldPos{46, 9}, w.constant_register_index);
    f(FieldPos{55, 3}, w.address_register_select);
    f(FieldPos{58, 5}, w.input_indices[0]);
    // Four bits wide where input_indices[0] has five, so only 0 to 15 survive encoding. The field
    // also crosses a word boundary: bit 63 is the top bit of word 1, and bits 64 to 66 are the
    // lowest three of word 2.
    f(FieldPos{63, 4}, w.input_indices[1]);
    f(FieldPos{67, 1}, w.out_register_constant_selects[0]);
    f(FieldPos{68, 1}, w.out_register_constant_selects[1]);
    f(FieldPos{69, 2}, w.ram_rom_select);
    f(FieldPos{71, 3}, w.out_selects[0]);
    f(FieldPos{74, 3}, w.out_selects[1]);
    f(FieldPos{77, 3}, w.out_selects[2]);
    f(FieldPos{80, 3}, w.out_selects[3]);
    f(FieldPos{83, 3}, w.add_op);
    f(FieldPos{86, 4}, w.lut_op);
    f(FieldPos{90, 5}, w.out_register_selects[0]);
    f(FieldPos{95, 5}, w.out_register_selects[1]);
    f(FieldPos{100, 3}, w.mul_op);
    f(FieldPos{103, 3}, w.misc_op);
    f(FieldPos{106, 5}, w.lut_input);
    f(FieldPos{111, 5}, w.misc_input);
    f(FieldPos{116, 4}, w.branch_op);
    f(FieldPos{120, 8}, w.branch_address);
}

// Collects the field one bit at a time, lowest first, so a field that straddles two words needs no
// special case. The caller keeps pos + width within 128.
u32 get_bits(const u32 bits[4], unsigned pos, unsigned width)
{
    u64 v = 0;
    for (unsigned i = 0; i < width; ++i) {
        unsigned b = pos + i;
        v |= static_cast<u64>((bits[b / 32] >> (b % 32)) & 1u) << i;
    }
    return static_cast<u32>(v);
}

// The inverse of get_bits. It clears bits as well as setting them, leaves the neighbours of the
// field alone and drops value bits at or above width: 0x25 in a 5-bit field is stored as 5.
void put_bits(u32 bits[4], unsigned pos, unsigned width, u32 value)
{
    for (unsigned i = 0; i < width; ++i) {
        unsigned b = pos + i;
        u32 m = 1u << (b % 32);
        if ((value >> i) & 1u)
            bits[b / 32] |= m;
        else
            bits[b / 32] &= ~m;
    }
}

// Indexed by opcode. A null entry marks a code without a name, so the lookup functions return null
// for it just as they do for a code beyond the table.
const char *const kMulOps[8] = {"MUL", "MUL_ADD", "OUTPUT_1", "MUL_EXPWRAP", "CSEL", nullptr, nullptr, nullptr};
const char *const kAddOps[8] = {"ADD", "FLOOR", "SIGN", "SET_IF_BOTH", "SGE", "SLT", "MIN", "MAX"};
const char *const kLutOps[16] = {"OUTPUT_1", "RCC", "EX2", "LG2", "RSQ", "RCP", "LOG", "EXP",
                                 "OUTPUT_0", "MOV", "SET_ADDRESS01", "SET_ADDRESS23", "SET_ADDRESS0",
                                 "SET_ADDRESS1", "SET_ADDRESS2", "SET_ADDRESS3"};
const char *const kMiscOps[8] = {"EXP_FLOOR", "FLOOR_LOG", "MOV", "DIV_EXP_FLOOR_LOG",
                                 "FLOAT_TO_FIXED", "FIXED_TO_FLOAT", "CLAMP", "FRAC_FIXED_TO_FLOAT"};
const char *const kBranchOps[16] = {"NOP", "RET", "CALL", "JMP_COND_NOT_CONSTANT", "JMP", "CALL_COND",
                                    "LOOP_START", "REPEAT_START", "LOOP_END", "REPEAT_END", nullptr, nullptr,
                                    "STORE_SELECT_ADDRESS_REG", "JMP_COND", nullptr, nullptr};
const char *const kStoreSelects[8] = {"add0", "add1", "mul0", "mul1", "misc", "mul0@-1", "lut", "-"};
const char *const kComp = "xyzw";

} // namespace

// Zero is a real operand select and a real store select, so zeroing alone would name load unit 0
// and add0 as sources. The selects are therefore overwritten with their unused codes.
Word empty_word()
{
    Word w{};
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 2; ++i) {
            w.mul_inputs[k][i] = kSelUnused;
            w.add_inputs[k][i] = kSelUnused;
        }
    w.lut_input = kSelUnused;
    w.misc_input = kSelUnused;
    w.address_register_select = 7;
    for (u32 &s : w.out_selects) s = kStoreNone;
    w.misc_op = kMiscMov;
    return w;
}

void decode_word(const u32 bits[kWordsPerInstruction], Word *out)
{
    for_each_field([bits](FieldPos p, u32 &field) { field = get_bits(bits, p.bit, p.width); }, *out);
}

void encode_word(const Word &w, u32 bits[kWordsPerInstruction])
{
    for (unsigned i = 0; i < kWordsPerInstruction; ++i) bits[i] = 0;
    // for_each_field hands out non-const references, so the fields are read from a copy of the
    // const argument.
    Word copy = w;
    for_each_field([bits](FieldPos p, u32 &field) { put_bits(bits, p.bit, p.width, field); }, copy);
}

// Leaves *target untouched on failure. Bank 3 stands for the lowest 256 instructions: bank 3 with
// address 44 gives 44, while bank 1 with address 44 gives 256 + 44 = 300.
bool absolute_branch_target(const Word &w, u32 *target)
{
    u32 bank = w.ram_rom_select & 3u;
    if (bank == 0) return false;
    *target = (bank == 3 ? 0u : bank << 8) | (w.branch_address & 0xFFu);
    return true;
}

// Sign-extends the 10-bit value by hand, giving -512 to 511. Select 3 with address 0xFE forms
// 1022, which becomes 1022 - 1024 = -2.
s32 relative_branch_offset(const Word &w)
{
    s32 v = static_cast<s32>(((w.ram_rom_select & 3u) << 8) | (w.branch_address & 0xFFu));
    return v >= 512 ? v - 1024 : v;
}

const char *mul_op_name(u32 op) { return op < 8 ? kMulOps[op] : nullptr; }
const char *add_op_name(u32 op) { return op < 8 ? kAddOps[op] : nullptr; }
const char *lut_op_name(u32 op) { return op < 16 ? kLutOps[op] : nullptr; }
const char *misc_op_name(u32 op) { return op < 8 ? kMiscOps[op] : nullptr; }
const char *branch_op_name(u32 op) { return op < 16 ? kBranchOps[op] : nullptr; }
// Unlike the opcode lookups, this returns "?" for an unknown code, so the result can be printed
// without a null check.
const char *store_select_name(u32 code) { return code < 8 ? kStoreSelects[code] : "?"; }

// Formats into the caller's buffer and returns that same buffer, so the text lasts only until the
// buffer is reused. Codes 8 to 11 and those from 32 up print as "?" and the number. Code 24 takes
// entry 24 - 16 = 8 of kPrev, "add0@-2".
const char *operand_name(u32 code, char *buf, size_t size)
{
    static const char *const kPrev[] = {"add0@-1", "add1@-1", "mul0@-1", "mul1@-1", "misc@-1", "-", "lut@-1",
                                        "misc@-2", "add0@-2", "add1@-2", "mul0@-2", "mul1@-2"};
    if (code < 4)
        std::snprintf(buf, size, "ld0.%c", kComp[code]);
    else if (code < 8)
        std::snprintf(buf, size, "ld1.%c", kComp[code - 4]);
    else if (code < 12)
        std::snprintf(buf, size, "?%u", static_cast<unsigned>(code));
    else if (code < 16)
        std::snprintf(buf, size, "c.%c", kComp[code - 12]);
    else if (code < 28)
        std::snprintf(buf, size, "%s", kPrev[code - 16]);
    else if (code < 32)
        std::snprintf(buf, size, "ld0.%c@-1", kComp[code - 28]);
    else
        std::snprintf(buf, size, "?%u", static_cast<unsigned>(code));
    return buf;
}

} // namespace gp
} // namespace vora_sim
