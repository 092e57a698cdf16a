// Disassembler of GP programs.
#include "sim/gp/gp_disasm.h"

#include <cstdarg>
#include <cstdio>

namespace vora_sim {
namespace gp {

namespace {

// Turns decoded GP instruction words into readable text. disassemble_program cuts the stream into
// instructions, decodes each one and hands it to disassemble_word, which applies a separate idle
// test to each unit and appends a line where the unit does something. The helpers above it name
// operands and registers and tell whether a word reads a given load unit. No state is kept between
// words, so the interpreter can also print a single failing word in its error messages.
void appendf(std::string *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string *s, const char *fmt, ...)
{
    // Text beyond 255 characters is cut off, so each call should append no more than one short
    // line.
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    *s += buf;
}

std::string operand(u32 code, bool negate)
{
    char buf[24];
    std::string s = negate ? "-" : "";
    return s + operand_name(code, buf, sizeof(buf));
}

// Checks the multiplier, adder, lookup and misc selects of this word against the inclusive range
// lo to hi. Operands a unit takes without a select, such as the CLAMP bounds, are not seen here.
bool reads(const Word &w, u32 lo, u32 hi)
{
    auto in = [lo, hi](u32 c) { return c >= lo && c <= hi; };
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 2; ++i)
            if (in(w.mul_inputs[k][i]) || in(w.add_inputs[k][i])) return true;
    return in(w.lut_input) || in(w.misc_input);
}

const char *name_or(const char *name, const char *fallback) { return name ? name : fallback; }

// Selects 0 to 15 are work registers and higher ones are outputs, so 18 gives "out r2". A constant
// store prints "const[a]" because its address register is named by the branch unit, not by `sel`.
std::string register_name(u32 sel, bool constant)
{
    char buf[24];
    if (constant)
        std::snprintf(buf, sizeof(buf), "const[a]");
    else if (sel < 16)
        std::snprintf(buf, sizeof(buf), "work r%u", static_cast<unsigned>(sel));
    else
        std::snprintf(buf, sizeof(buf), "out r%u", static_cast<unsigned>(sel - 16));
    return buf;
}

} // namespace

std::string disassemble_word(const Word &w, u32 address)
{
    std::string s;
    appendf(&s, "word %u:\n", static_cast<unsigned>(address));
    size_t header = s.size();

    // Field value 0 is also work r0, so a zero field is listed only when an operand reads the
    // unit.
    if (w.input_indices[0] != 0 || reads(w, kSelLoad0, kSelLoad0 + 3)) {
        u32 r = w.input_indices[0];
        appendf(&s, "  load0   %s r%u\n", r < 16 ? "work" : "input", static_cast<unsigned>(r < 16 ? r : r - 16));
    }
    if (w.input_indices[1] != 0 || reads(w, kSelLoad1, kSelLoad1 + 3))
        appendf(&s, "  load1   work r%u\n", static_cast<unsigned>(w.input_indices[1]));
    // CLAMP takes its bounds from x and y of the constant load with no select naming them; without
    // this test, bounds held in const r0 would not be listed.
    bool clamp_reads = w.misc_op == kMiscClamp && w.misc_input != kSelUnused;
    if (w.constant_register_index != 0 || w.address_register_select != 7 || clamp_reads ||
        reads(w, kSelLoadConst, kSelLoadConst + 3)) {
        if (w.address_register_select == 7)
            appendf(&s, "  loadc   const r%u\n", static_cast<unsigned>(w.constant_register_index));
        else
            appendf(&s, "  loadc   const r%u + a%u\n", static_cast<unsigned>(w.constant_register_index),
                    static_cast<unsigned>(w.address_register_select));
    }

    for (int k = 0; k < 2; ++k) {
        const u32 *in = w.mul_inputs[k];
        if (in[0] == kSelUnused && in[1] == kSelUnused) continue;
        std::string b = in[1] == kSelUnused ? "-" : operand(in[1], false);
        // In a plain product, select 22 as second operand is the neutral factor 1, which is how a
        // move is encoded. MUL_ADD keeps the operand's name.
        if (in[1] == kSelLutPrev && w.mul_op != kMulMulAdd) b = "1";
        appendf(&s, "  mul%d    %s %s, %s%s\n", k, name_or(mul_op_name(w.mul_op), "?"), operand(in[0], false).c_str(),
                b.c_str(), w.mul_input0_negates[k] ? "  (negated)" : "");
    }
    for (int k = 0; k < 2; ++k) {
        const u32 *in = w.add_inputs[k];
        if (in[0] == kSelUnused && in[1] == kSelUnused) continue;
        std::string b = in[1] == kSelUnused ? "-" : operand(in[1], w.add_input_negates[k][1]);
        // For an adder the same select reads as 0. The sign is kept because x + -0 preserves a
        // negative zero, while x + 0 does not.
        if (in[1] == kSelLutPrev) b = w.add_input_negates[k][1] ? "-0" : "0";
        appendf(&s, "  add%d    %s %s, %s\n", k, name_or(add_op_name(w.add_op), "?"),
                operand(in[0], w.add_input_negates[k][0]).c_str(), b.c_str());
    }
    if (w.lut_op == kLutOutput1 || w.lut_op == kLutOutput0) {
        if (w.lut_op == kLutOutput0 || w.lut_input != kSelUnused)
            appendf(&s, "  lut     %s\n", lut_op_name(w.lut_op));
    } else if (w.lut_op == kLutAddressPair01 || w.lut_op == kLutAddressPair23) {
        // The lookup unit sets the even register of the pair and misc, further down, sets the next
        // one.
        unsigned r = (w.lut_op - kLutAddressPair01) * 2;
        appendf(&s, "  lut     SET_ADDRESS a%u = %s\n", r, operand(w.lut_input, false).c_str());
    } else if (w.lut_op >= kLutSetAddress0) {
        appendf(&s, "  lut     SET_ADDRESS a%u = %s\n", static_cast<unsigned>(w.lut_op - kLutSetAddress0),
                operand(w.lut_input, false).c_str());
    } else {
        appendf(&s, "  lut     %s %s\n", lut_op_name(w.lut_op), operand(w.lut_input, false).c_str());
    }
    if (w.lut_op == kLutAddressPair01 || w.lut_op == kLutAddressPair23) {
        unsigned r = (w.lut_op - kLutAddressPair01) * 2 + 1;
        appendf(&s, "  misc    SET_ADDRESS a%u = %s%s\n", r, operand(w.misc_input, false).c_str(),
                w.misc_op == kMiscMov ? "" : "  (misc op not MOV)");
    } else if (w.misc_input != kSelUnused || w.misc_op != kMiscMov) {
        appendf(&s, "  misc    %s %s\n", misc_op_name(w.misc_op), operand(w.misc_input, false).c_str());
    }

    for (int u = 0; u < 2; ++u) {
        u32 a = w.out_selects[2 * u], b = w.out_selects[2 * u + 1];
        if (a == kStoreNone && b == kStoreNone && !w.out_register_constant_selects[u]) continue;
        const char *comps = u == 0 ? "xy" : "zw";
        appendf(&s, "  store%d  %s.%s = %s, %s\n", u,
                register_name(w.out_register_selects[u], w.out_register_constant_selects[u] != 0).c_str(), comps,
                store_select_name(a), store_select_name(b));
    }
    if (w.branch_op != kBranchNone) {
        const char *name = name_or(branch_op_name(w.branch_op), "?");
        // This operation does not jump: it names the address register that a "const[a]" store of
        // the same word goes through.
        if (w.branch_op == kBranchStoreSelectAddressReg) {
            appendf(&s, "  branch  %s a%u\n", name, static_cast<unsigned>(w.branch_address));
        } else if (w.branch_op == kBranchRet) {
            appendf(&s, "  branch  %s\n", name);
        } else {
            u32 target = 0;
            if (absolute_branch_target(w, &target))
                appendf(&s, "  branch  %s %u\n", name, static_cast<unsigned>(target));
            else
                appendf(&s, "  branch  %s bank 0 address %u\n", name, static_cast<unsigned>(w.branch_address));
        }
    }
    // Nothing was added after the header line, so every unit was idle.
    if (s.size() == header) s += "  (empty)\n";
    return s;
}

std::string disassemble_program(const u32 *words, size_t nwords)
{
    std::string s;
    size_t n = nwords / kWordsPerInstruction;
    for (size_t i = 0; i < n; ++i) {
        Word w;
        decode_word(words + i * kWordsPerInstruction, &w);
        s += disassemble_word(w, static_cast<u32>(i));
    }
    // With four 32-bit words per instruction, nwords = 10 prints two instructions and then reports
    // 2 trailing words.
    if (nwords % kWordsPerInstruction)
        appendf(&s, "error: %u trailing 32-bit words do not make an instruction\n",
                static_cast<unsigned>(nwords % kWordsPerInstruction));
    return s;
}

} // namespace gp
} // namespace vora_sim
