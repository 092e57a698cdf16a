// Disassembler of PP programs.
#include "sim/pp/pp_disasm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/pp/pp_format.h"

namespace vora_sim {
namespace pp {

namespace {

// Turns a PP program, given as 32-bit words in text form, into a readable listing. disasm_main
// reads each input through read_words and hands the words to disassemble_program, which decodes
// them and prints each instruction with disassemble_instruction. That function writes a header
// line, then one line for each unit present, then the embedded constants. The line helpers share
// no state: each returns complete text ending in a newline, so the listing is plain concatenation
// in call order.
const char kComp[] = "xyzw";

// Four register numbers select embedded constants or the texture and load results and get names of
// their own. Any other number prints as rN with no range check.
std::string reg_name(u32 reg)
{
    switch (reg) {
    case kRegConst0: return "c0";
    case kRegConst1: return "c1";
    case kRegTexResult: return "rt";
    case kRegLoadResult: return "rl";
    default: return fmt("r%u", reg);
    }
}

// The bars go on before the minus sign, so an operand with both modifiers reads -|r1.x|: absolute
// value first, then negation.
std::string with_modifiers(const std::string &body, bool abs, bool neg)
{
    std::string s = abs ? "|" + body + "|" : body;
    return neg ? "-" + s : s;
}

// Each swizzle entry indexes kComp without a mask, so the entries must be 0 to 3.
std::string vec_operand(const VecOperand &op)
{
    std::string s = reg_name(op.reg) + ".";
    for (int i = 0; i < 4; ++i) s += kComp[op.swizzle[i]];
    return with_modifiers(s, op.abs, op.neg);
}

// A scalar operand number packs the register above a two-bit component: 14 is register 14 >> 2 =
// 3, component 14 & 3 = 2, which is z.
std::string sub_name(u32 sub)
{
    return reg_name(sub >> 2) + "." + kComp[sub & 3u];
}

std::string scalar_operand(const ScalarOperand &op)
{
    return with_modifiers(sub_name(op.sub), op.abs, op.neg);
}

// Bit 0 of the mask is x, so mask 0x5 gives "xz". A result that is not written prints as "_",
// which keeps the operand positions in the line the same.
std::string vec_result(bool writes, u32 reg, u32 mask)
{
    if (!writes) return "_";
    std::string s = reg_name(reg) + ".";
    for (int i = 0; i < 4; ++i) {
        if (mask & (1u << i)) s += kComp[i];
    }
    return s;
}

const char *mode_suffix(u32 mode)
{
    static const char *const k[4] = {"", ".sat", ".pos", ".trunc"};
    return k[mode & 3u];
}

// Nine significant digits are enough to tell any two finite 32-bit floats apart; 0.1f prints as
// 0.100000001.
std::string float_text(float v)
{
    return fmt("%.9g", static_cast<double>(v));
}

// Adders and multipliers number their opcodes separately, so the opcode means nothing without the
// adder flag. A new one-operand opcode must be listed here, or alu_line prints a second operand
// for it.
bool alu_one_operand(u32 op, bool adder)
{
    if (adder) {
        return op == kAddFrac || op == kAddFloor || op == kAddCeil || op == kAddHadd3 || op == kAddHadd4 || op == kAddDerx ||
               op == kAddDery || op == kAddSwz || op == kAddMov;
    }
    return op == kMulNot || op == kMulMov;
}

// Serves all four arithmetic units. The vector flag picks out_reg, mask and vin, or else out_sub
// and sin; the adder flag picks the opcode table and allows the from_mul input.
std::string alu_line(const char *unit, const AluField &f, bool vector, bool adder)
{
    const char *name = adder ? add_op_name(f.opcode) : mul_op_name(f.opcode);
    std::string dst = vector ? vec_result(f.writes, f.out_reg, f.mask)
                             : (f.writes ? sub_name(f.out_sub) : std::string("_"));
    std::string a;
    // An adder can take its first operand from the multiplier of its own width instead of a
    // register; the second operand still comes from the field.
    if (adder && f.from_mul) {
        a = vector ? "mul4" : "mul1";
    } else {
        a = vector ? vec_operand(f.vin[0]) : scalar_operand(f.sin[0]);
    }
    std::string line = fmt("  %-6s %s%s %s, %s", unit, name, mode_suffix(f.out_mode), dst.c_str(), a.c_str());
    if (!alu_one_operand(f.opcode, adder)) {
        line += ", " + (vector ? vec_operand(f.vin[1]) : scalar_operand(f.sin[1]));
    }
    return line + "\n";
}

std::string var_line(const VarField &f)
{
    std::string dst = vec_result(f.writes, f.out_reg, f.mask);
    std::string line = fmt("  %-6s %s%s %s", "var", var_op_name(f.op), mode_suffix(f.out_mode), dst.c_str());
    if (var_op_reads_varying(f.op)) {
        // The low two bits of b23_16 are dropped to get the varying's index, so 20 prints
        // varying[5]. siz holds the size minus one.
        line += fmt(", varying[%u] size %u", f.b23_16 >> 2, f.siz + 1);
        // For varying reads b7_8 is a pair of flags; for kVarNorm3 below the same field prints as
        // one mode number.
        if (f.b7_8 & 1u) line += " flat";
        if (f.b7_8 & 2u) line += " centroid";
        if (f.in.reg != kVarNoRegister) line += ", index " + reg_name(f.in.reg);
    } else if (f.op == kVarPos || f.op == kVarPoint || f.op == kVarMiscVal) {
        /* position, point and misc values take no operand */
    } else {
        line += ", " + (f.in.reg == kVarNoRegister ? std::string("-") : vec_operand(f.in));
        if (f.op == kVarNorm3) line += fmt(" mode %u", f.b7_8);
    }
    return line + "\n";
}

// The destination is always rt, so only its swizzle varies.
std::string tex_line(const TexField &f)
{
    std::string line = fmt("  %-6s tex%s rt.", "tex", mode_suffix(f.out_mode));
    for (int i = 0; i < 4; ++i) line += kComp[f.swizzle[i]];
    line += fmt(", sampler[%u]", f.sampler_index);
    if (f.sampler_reg) line += " + " + sub_name(f.sampler_sub);
    if (f.explicit_lod) line += " explicit-lod";
    if (f.lod_select == kLodSelectRegister) line += ", lod " + sub_name(f.lod_sub);
    if (f.lod_select == kLodSelectReplace) line += ", lod replace";
    // The offset counts sixteenths of a level: 24 prints as 1.5.
    if (f.lod_offset16 != 0) line += fmt(", lod offset %g", f.lod_offset16 / 16.0);
    // These two bits print only when they differ from 1 and 0 respectively, which keeps ordinary
    // lines short without hiding an unusual encoding.
    if (!f.bit42) line += " b42=0";
    if (f.bit43) line += " b43=1";
    return line + "\n";
}

std::string load_line(const LoadField &f)
{
    // The mov form is used only when index, scale and xtra_sub add nothing; otherwise the general
    // form below shows every field.
    if (f.op == kLoadLdReg && !f.indexed && f.scale == kScale1 && f.xtra_sub == 0) {
        return fmt("  %-6s mov rl, %s\n", "load", reg_name(static_cast<u32>(f.offset) & 0xFFFFu).c_str());
    }
    std::string line = fmt("  %-6s %s rl, [%d", "load", load_op_name(f.op), f.offset);
    if (f.indexed) line += " + " + sub_name(f.index_sub);
    if (f.op == kLoadLdRel) line += " + " + sub_name(f.xtra_sub);
    // scale is a shift count, so 2 prints as 4.
    line += fmt("] scale %u\n", 1u << f.scale);
    return line;
}

// The form decides which fields hold the operands and whether the result is a scalar or a masked
// vector. The instruction is needed as well because a multiply's scalar may be one of its embedded
// constants.
std::string lut_line(const LutField &f, const Instruction &ins)
{
    switch (f.form) {
    case kLutScalarFunction:
        return fmt("  %-6s %s%s %s, %s\n", "lut", lut_func_name(f.func), mode_suffix(f.out_mode), sub_name(f.out_sub).c_str(),
                   scalar_operand(f.in0).c_str());
    case kLutTwoInputVectorResult: {
        std::string line = fmt("  %-6s %s %s, %s", "lut", lut_func_name(f.func), vec_result(true, f.out_reg, f.mask).c_str(),
                               scalar_operand(f.in0).c_str());
        if (f.func == kLutAtan2It1) line += ", " + scalar_operand(f.in1);
        return line + "\n";
    }
    case kLutVectorInputScalarResult:
        return fmt("  %-6s atan_it2%s %s, %s\n", "lut", mode_suffix(f.out_mode), sub_name(f.out_sub).c_str(),
                   vec_operand(f.vin).c_str());
    default: { /* kLutVectorByScalar */
        /* A multiply by an embedded 1.0 without modifiers is the unit's move form. */
        u32 reg = f.scalar.sub >> 2;
        bool is_move = false;
        if (!f.scalar.abs && !f.scalar.neg && (reg == kRegConst0 || reg == kRegConst1)) {
            int b = static_cast<int>(reg - kRegConst0);
            // Presence is tested before the value, so a constant slot the instruction does not
            // carry cannot turn a multiply into a mov.
            is_move = ins.const_present[b] && ins.consts[b][f.scalar.sub & 3u] == 1.0f;
        }
        std::string dst = vec_result(true, f.out_reg, f.mask);
        if (is_move) return fmt("  %-6s mov %s, %s\n", "lut", dst.c_str(), vec_operand(f.vin).c_str());
        return fmt("  %-6s mul %s, %s, %s\n", "lut", dst.c_str(), scalar_operand(f.scalar).c_str(), vec_operand(f.vin).c_str());
    }
    }
}

// Register moves get short forms when the remaining fields are at their neutral values. Anything
// else breaks out of the switch to the general line, which prints the raw fields.
std::string store_line(const StoreField &f)
{
    std::string line = fmt("  %-6s ", "store");
    switch (f.op) {
    case kStoreStReg:
        if (!f.index_en && f.scale == kScale4 && f.xtra_sub == 0) {
            return line + fmt("mov %s, %s\n", reg_name(f.disp & 0xFu).c_str(), reg_name(f.data_sub >> 2).c_str());
        }
        break;
    case kStoreStSubreg:
        if (!f.index_en) {
            // The destination is split over two fields: data_sub gives the register and the low
            // bits of disp the component, so data_sub 8 with disp 1 writes register 2, component
            // y.
            return line + fmt("mov1 %s.%c, %s\n", reg_name(f.data_sub >> 2).c_str(), kComp[f.disp & 3u], sub_name(f.xtra_sub).c_str());
        }
        return line + fmt("st_subreg %s[%s], %s\n", reg_name(f.data_sub >> 2).c_str(), sub_name(f.index_sub).c_str(),
                          sub_name(f.xtra_sub).c_str());
    case kStoreLdSubreg:
        return line + fmt("ld_subreg %s, %s[%s]\n", sub_name(f.xtra_sub).c_str(), reg_name(f.data_sub >> 2).c_str(),
                          f.index_en ? sub_name(f.index_sub).c_str() : "0");
    case kStoreLdZs:
    case kStoreLdRgb:
        return line + fmt("%s %s\n", store_op_name(f.op), reg_name(f.data_sub >> 2).c_str());
    default: break;
    }
    line += fmt("%s data %s scale %u xtra %s disp %u", store_op_name(f.op), sub_name(f.data_sub).c_str(), 1u << f.scale,
                sub_name(f.xtra_sub).c_str(), f.disp);
    if (f.index_en) line += " index " + sub_name(f.index_sub);
    return line + "\n";
}

std::string branch_line(const BranchField &f, const Instruction &ins)
{
    std::string line = fmt("  %-6s %s", "branch", branch_op_name(f.op));
    if (f.compare != kCmpAlways) line += fmt(".%s", compare_name(f.compare));
    // The range test relies on the ordering comparisons lying together between kCmpLt and kCmpGe;
    // the operands are printed for these only.
    if (f.compare >= kCmpLt && f.compare <= kCmpGe) line += " " + sub_name(f.sub0) + ", " + sub_name(f.sub1);
    switch (f.op) {
    case kBranchJmp:
    case kBranchCall: {
        // Targets are relative to this instruction's own address, in words: address 40 with target
        // -12 gives @0028. The signed 64-bit sum keeps a target before word 0 negative instead of
        // wrapping.
        s64 target = static_cast<s64>(ins.address) + f.target;
        line += fmt(" -> @%04lld (%+d words, target length %u)", static_cast<long long>(target), f.target, f.target_len);
        if (f.op == kBranchCall) line += fmt(" frame %u", f.b34_19);
        break;
    }
    case kBranchRet:
    case kBranchCallRel: line += fmt(" offset %u", f.b34_19); break;
    // This operation reuses branch fields: target_len prints as the mask and b40_35 names a
    // register.
    case kBranchAltKill: line += fmt(" %s mask 0x%X", reg_name(f.b40_35 >> 2).c_str(), f.target_len); break;
    default: break;
    }
    if (f.op == kBranchJmpRel || f.op == kBranchCallRel) line += " base " + sub_name(f.b40_35);
    return line + "\n";
}

} // namespace

std::string disassemble_instruction(const Instruction &ins)
{
    std::string text = fmt("@%04u %08X len %u next %u", ins.address, ins.header, ins.length, ins.next_length);
    if (ins.end_of_program) text += " eop";
    if (ins.rendezvous) text += " rendezvous";
    if (!ins.continues) text += " stop";
    text += "\n";
    if (ins.has(Unit::Var)) text += var_line(ins.var);
    if (ins.has(Unit::Tex)) text += tex_line(ins.tex);
    if (ins.has(Unit::Load)) text += load_line(ins.load);
    if (ins.has(Unit::Mul4)) text += alu_line("mul4", ins.mul4, true, false);
    if (ins.has(Unit::Mul1)) text += alu_line("mul1", ins.mul1, false, false);
    if (ins.has(Unit::Add4)) text += alu_line("add4", ins.add4, true, true);
    if (ins.has(Unit::Add1)) text += alu_line("add1", ins.add1, false, true);
    if (ins.has(Unit::Lut)) text += lut_line(ins.lut, ins);
    if (ins.has(Unit::Store)) text += store_line(ins.store);
    if (ins.has(Unit::Branch)) text += branch_line(ins.branch, ins);
    for (int b = 0; b < 2; ++b) {
        if (!ins.const_present[b]) continue;
        text += fmt("  %-6s", b == 0 ? "c0" : "c1");
        for (int i = 0; i < 4; ++i) {
            // The raw bits follow each value because different encodings, such as NaNs with
            // different payloads, can print as the same text.
            text += fmt("%s%s(%04X)", i ? ", " : " ", float_text(ins.consts[b][i]).c_str(), ins.const_bits[b][i]);
        }
        text += "\n";
    }
    return text;
}

// On a decoding failure the instructions that decode_program left in the vector are still listed,
// followed by an error line, and the result is false.
bool disassemble_program(const u32 *words, size_t count, std::string *text)
{
    text->clear();
    std::vector<Instruction> program;
    std::string error;
    bool ok = decode_program(words, count, &program, &error);
    for (const Instruction &ins : program) *text += disassemble_instruction(ins);
    if (!ok) *text += "error: " + error + "\n";
    return ok;
}

namespace {

// Splits the input at commas and whitespace. Base 0 lets strtoull accept decimal, 0x hexadecimal
// and leading-zero octal, so 010 is 8. Empty input succeeds with no words.
bool read_words(FILE *in, std::vector<u32> *words, std::string *error)
{
    std::string token;
    int c;
    auto flush = [&]() -> bool {
        if (token.empty()) return true;
        // strtoull sets errno only on failure, so a stale value has to be cleared before the check
        // below.
        errno = 0;
        char *end = nullptr;
        unsigned long long v = std::strtoull(token.c_str(), &end, 0);
        if (errno != 0 || end == token.c_str() || *end != '\0' || v > 0xFFFFFFFFull) {
            *error = "not a 32-bit word: \"" + token + "\"";
            return false;
        }
        words->push_back(static_cast<u32>(v));
        token.clear();
        return true;
    };
    while ((c = std::fgetc(in)) != EOF) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!flush()) return false;
        } else {
            token += static_cast<char>(c);
        }
    }
    // The last word may end at the end of the input with no separator after it.
    return flush();
}

} // namespace

// With no arguments, or for "-", standard input is read. A failing input sets the exit status to 1
// but does not stop the ones after it.
int disasm_main(int argc, char **argv)
{
    std::vector<const char *> inputs;
    for (int i = 1; i < argc; ++i) inputs.push_back(argv[i]);
    if (inputs.empty()) inputs.push_back("-");
    int status = 0;
    for (const char *name : inputs) {
        bool is_stdin = std::strcmp(name, "-") == 0;
        FILE *in = is_stdin ? stdin : std::fopen(name, "r");
        if (in == nullptr) {
            std::fprintf(stderr, "%s: cannot open: %s\n", name, std::strerror(errno));
            status = 1;
            continue;
        }
        std::vector<u32> words;
        std::string error;
        bool ok = read_words(in, &words, &error);
        // Only streams opened here are closed; stdin is left open.
        if (!is_stdin) std::fclose(in);
        if (!ok) {
            std::fprintf(stderr, "%s: %s\n", name, error.c_str());
            status = 1;
            continue;
        }
        if (inputs.size() > 1) std::printf("%s:\n", name);
        std::string text;
        ok = disassemble_program(words.data(), words.size(), &text);
        // The text is printed even when decoding failed, so the part that did decode can still be
        // read.
        std::fputs(text.c_str(), stdout);
        if (!ok) {
            std::fprintf(stderr, "%s: cannot decode the program\n", name);
            status = 1;
        }
    }
    return status;
}

} // namespace pp
} // namespace vora_sim
