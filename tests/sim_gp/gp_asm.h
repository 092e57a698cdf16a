// A small assembler for hand-built GP test programs: a word builder over the model's field
// record, and a program that packs the words and runs them.
#ifndef VORA_TESTS_SIM_GP_ASM_H
#define VORA_TESTS_SIM_GP_ASM_H

#include <string>
#include <vector>

#include "sim/gp/gp_interp.h"
#include "sim/gp/gp_isa.h"

namespace gpasm {

using namespace vora_sim::gp;

/* Operand selects by name. */
constexpr u32 LD0 = kSelLoad0, LD1 = kSelLoad1, C = kSelLoadConst;
constexpr u32 ADD0_1 = 16, ADD1_1 = 17, MUL0_1 = 18, MUL1_1 = 19, MISC_1 = 20, LUT_1 = 22;
constexpr u32 MISC_2 = 23, ADD0_2 = 24, ADD1_2 = 25, MUL0_2 = 26, MUL1_2 = 27, LD0_1 = 28;
constexpr u32 X = 0, Y = 1, Z = 2, W = 3;

struct WordBuilder {
    Word w = empty_word();

    WordBuilder &load0_input(u32 r) { w.input_indices[0] = 16 + r; return *this; }
    WordBuilder &load0_work(u32 r) { w.input_indices[0] = r; return *this; }
    WordBuilder &load1(u32 r) { w.input_indices[1] = r; return *this; }
    WordBuilder &loadc(u32 r, u32 areg = 7) { w.constant_register_index = r; w.address_register_select = areg; return *this; }
    WordBuilder &mul(int k, u32 op, u32 a, u32 b, bool negate = false)
    {
        w.mul_op = op;
        w.mul_inputs[k][0] = a;
        w.mul_inputs[k][1] = b;
        w.mul_input0_negates[k] = negate;
        return *this;
    }
    WordBuilder &mul_mov(int k, u32 a, bool negate = false) { return mul(k, w.mul_op, a, kSelLutPrev, negate); }
    WordBuilder &add(int k, u32 op, u32 a, u32 b, bool na = false, bool nb = false)
    {
        w.add_op = op;
        w.add_inputs[k][0] = a;
        w.add_inputs[k][1] = b;
        w.add_input_negates[k][0] = na;
        w.add_input_negates[k][1] = nb;
        return *this;
    }
    /* A move under ADD: second operand select 22, negated. */
    WordBuilder &add_mov(int k, u32 a) { return add(k, w.add_op, a, kSelLutPrev, false, true); }
    WordBuilder &lut(u32 op, u32 in) { w.lut_op = op; w.lut_input = in; return *this; }
    WordBuilder &misc(u32 op, u32 in) { w.misc_op = op; w.misc_input = in; return *this; }
    /* dest: work register 0-15, or 16 + output register. */
    WordBuilder &store(int s, u32 dest, u32 a, u32 b = kStoreNone)
    {
        w.out_register_selects[s] = dest;
        w.out_selects[2 * s] = a;
        w.out_selects[2 * s + 1] = b;
        return *this;
    }
    WordBuilder &store_out(int s, u32 reg, u32 a, u32 b = kStoreNone) { return store(s, 16 + reg, a, b); }
    WordBuilder &store_const(int s, u32 areg, u32 a, u32 b = kStoreNone)
    {
        w.out_register_constant_selects[s] = 1;
        w.out_selects[2 * s] = a;
        w.out_selects[2 * s + 1] = b;
        w.branch_op = kBranchStoreSelectAddressReg;
        w.branch_address = areg;
        return *this;
    }
    /* Absolute target, as the compiler's emitter writes it. */
    WordBuilder &branch(u32 op, u32 target)
    {
        w.branch_op = op;
        w.branch_address = target & 0xFF;
        w.ram_rom_select = (target >> 8) == 0 ? 3 : (target >> 8);
        return *this;
    }
};

struct Program {
    std::vector<u32> words;

    Program &operator<<(const WordBuilder &b)
    {
        u32 bits[4];
        encode_word(b.w, bits);
        words.insert(words.end(), bits, bits + 4);
        return *this;
    }
    Program &empty(unsigned n = 1)
    {
        for (unsigned i = 0; i < n; ++i) *this << WordBuilder();
        return *this;
    }
};

/* Lookup `op` (RCP, RCC, RSQ, EX2 or LG2) of input register 0.x as the compiler's patterns lay it
 * out: the lookup beside mul0's exponent-wrapping square, the multiply-add that refines it in the
 * next word, and its result, two words later, to output register 0.x. EX2 takes its operand
 * through FLOAT_TO_FIXED, and LG2's result leaves through FIXED_TO_FLOAT. */
inline Program lookup_sequence(u32 op)
{
    Program p;
    if (op == kLutEx2) {
        p << WordBuilder().load0_input(0).misc(kMiscFloatToFixed, LD0 + X);
        p << WordBuilder().lut(kLutEx2, MISC_1).mul(0, kMulExpWrap, MISC_1, MISC_1).misc(kMiscMov, MISC_1);
        p << WordBuilder().mul(0, kMulMulAdd, LUT_1, MUL0_1).mul(1, kMulMulAdd, LUT_1, MISC_1);
    } else {
        p << WordBuilder().load0_input(0).lut(op, LD0 + X).mul(0, kMulExpWrap, LD0 + X, LD0 + X);
        p << WordBuilder().mul(0, kMulMulAdd, LUT_1, MUL0_1).mul(1, kMulMulAdd, LUT_1, LD0_1 + X);
    }
    p.empty();
    if (op == kLutLg2)
        p << WordBuilder().misc(kMiscFixedToFloat, MUL0_2).store_out(0, 0, kStoreMisc);
    else
        p << WordBuilder().add_mov(0, MUL0_2).store_out(0, 0, kStoreAdd0);
    return p;
}

/* Register files of a run, sized for the model. */
struct Regs {
    std::vector<float> constants = std::vector<float>(kConstantRegisters * 4, 0.0f);
    std::vector<float> inputs;
    std::vector<float> outputs;
    std::vector<u64> written;
    explicit Regs(unsigned nvertices = 1)
        : inputs(nvertices * kInputRegisters * 4, 0.0f), outputs(nvertices * kOutputRegisters * 4, -99.0f),
          written(nvertices, 0)
    {
    }
    unsigned vertices() const { return static_cast<unsigned>(written.size()); }
    void set_const(u32 r, float x, float y = 0, float z = 0, float w = 0)
    {
        float v[4] = {x, y, z, w};
        for (int i = 0; i < 4; ++i) constants[r * 4 + i] = v[i];
    }
    void set_input(unsigned vertex, u32 r, float x, float y = 0, float z = 0, float w = 0)
    {
        float v[4] = {x, y, z, w};
        for (int i = 0; i < 4; ++i) inputs[(vertex * kInputRegisters + r) * 4 + i] = v[i];
    }
    float out(unsigned vertex, u32 r, u32 c) const { return outputs[(vertex * kOutputRegisters + r) * 4 + c]; }
};

struct Result {
    bool ok = false;
    RunFault fault = RunFault::None;
    std::string error;
};

/* A run of p over every vertex of regs, for tests that set further fields before running it. */
inline ProgramRun program_run(const Program &p, Regs &regs, u32 nconstants = kConstantRegisters,
                              u64 word_limit = 1u << 20)
{
    ProgramRun r;
    r.words = p.words.data();
    r.nwords = p.words.size();
    r.constants = regs.constants.data();
    r.nconstants = nconstants;
    r.inputs = regs.inputs.data();
    r.outputs = regs.outputs.data();
    r.written = regs.written.data();
    r.nvertices = regs.vertices();
    r.word_limit = word_limit;
    return r;
}

inline Result run(const Program &p, Regs &regs, u32 nconstants = kConstantRegisters, u64 word_limit = 1u << 20)
{
    const ProgramRun r = program_run(p, regs, nconstants, word_limit);
    Result res;
    res.ok = run_program(r, &res.error, &res.fault);
    return res;
}

} // namespace gpasm

#endif
