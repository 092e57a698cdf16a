// Interpreter of PP programs for one fragment.
#include "sim/pp/pp_interp.h"

#include <cmath>
#include <cstring>

#include "sim/pp/pp_format.h"

namespace vora_sim {
namespace pp {

namespace {

struct Vec4 {
    float v[4] = {0, 0, 0, 0};
    float &operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

float apply_mode(float x, u32 mode)
{
    switch (mode) {
    case 1: return std::isnan(x) ? 0.0f : (x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x));
    case 2: return std::isnan(x) ? 0.0f : (x < 0.0f ? 0.0f : x);
    case 3: return std::trunc(x);
    default: return x;
    }
}

float modifiers(float x, bool abs, bool neg)
{
    if (abs) x = std::fabs(x);
    return neg ? -x : x;
}

bool compare(u32 cmp, float a, float b)
{
    switch (cmp) {
    case kCmpLt: return a < b;
    case kCmpEq: return a == b;
    case kCmpLe: return a <= b;
    case kCmpGt: return a > b;
    case kCmpNe: return a != b;
    case kCmpGe: return a >= b;
    case kCmpAlways: return true;
    default: return false;
    }
}

float truth(bool b) { return b ? 1.0f : 0.0f; }

/* One fragment's registers; 12 and 13 are served from the current word's constants. */
class Registers {
public:
    const Instruction *word = nullptr;
    Vec4 r[16];
    /* Set when an operand read a constant block that the word does not carry. */
    mutable int missing_block = -1;

    float get(u32 reg, u32 comp) const
    {
        if (reg == kRegConst0 || reg == kRegConst1) {
            int b = static_cast<int>(reg - kRegConst0);
            if (!word->const_present[b]) {
                missing_block = b;
                return 0.0f;
            }
            return word->consts[b][comp];
        }
        return r[reg][static_cast<int>(comp)];
    }
    float sub(u32 s) const { return get(s >> 2, s & 3u); }
    float scalar(const ScalarOperand &op) const { return modifiers(sub(op.sub), op.abs, op.neg); }
    Vec4 vec(const VecOperand &op) const
    {
        Vec4 out;
        for (int i = 0; i < 4; ++i) out[i] = modifiers(get(op.reg, op.swizzle[i]), op.abs, op.neg);
        return out;
    }
};

/* Register writes of one step, applied together when the step ends. */
struct PendingWrites {
    struct Write {
        u32 reg;
        u32 comp;
        float value;
    };
    Write w[32];
    int n = 0;
    bool add(u32 reg, u32 comp, float value, std::string *error)
    {
        if (reg == kRegConst0 || reg == kRegConst1) {
            *error = fmt("write to the constant register %u", reg);
            return false;
        }
        if (n < 32) w[n++] = {reg, comp, value};
        return true;
    }
    bool add_vec(u32 reg, u32 mask, const Vec4 &value, std::string *error)
    {
        for (u32 i = 0; i < 4; ++i) {
            if ((mask & (1u << i)) && !add(reg, i, value[static_cast<int>(i)], error)) return false;
        }
        return true;
    }
    bool add_sub(u32 s, float value, std::string *error) { return add(s >> 2, s & 3u, value, error); }
    void commit(Registers &regs)
    {
        for (int i = 0; i < n; ++i) regs.r[w[i].reg][static_cast<int>(w[i].comp)] = w[i].value;
        n = 0;
    }
};

float scale_of(u32 code)
{
    /* _X2, _X4, _X8 at 1-3, _D8, _D4, _D2 at 5-7 (multipliers and adders alike). */
    static const float k[8] = {1.0f, 2.0f, 4.0f, 8.0f, 0.0f, 0.125f, 0.25f, 0.5f};
    return k[code];
}

/* A multiplier operation on one component. */
bool mul_op(u32 op, float a, float b, float *out, std::string *error, bool *unmodelled)
{
    switch (op) {
    case 0: case 1: case 2: case 3: case 5: case 6: case 7: *out = a * b * scale_of(op); return true;
    case 8: *out = truth(a == 0.0f); return true;
    case 9: *out = truth(a != 0.0f && b != 0.0f); return true;
    case 10: *out = truth(a != 0.0f || b != 0.0f); return true;
    case 11: *out = truth((a != 0.0f) != (b != 0.0f)); return true;
    case 12: *out = truth(a != b); return true;
    case 13: *out = truth(a > b); return true;
    case 14: *out = truth(a >= b); return true;
    case 15: *out = truth(a == b); return true;
    case 16: *out = std::fmin(a, b); return true;
    case 17: *out = std::fmax(a, b); return true;
    case 31: *out = a; return true;
    default:
        *unmodelled = true;
        *error = fmt("multiplier operation %s is not modelled", mul_op_name(op));
        return false;
    }
}

/* A component-wise adder operation; false for the operations that are not component-wise. */
bool add_op(u32 op, float a, float b, float *out, std::string *error, bool *unmodelled)
{
    switch (op) {
    case 0: case 1: case 2: case 3: case 5: case 6: case 7: *out = (a + b) * scale_of(op); return true;
    case 4: *out = a - std::floor(a); return true;
    case 8: *out = truth(a != b); return true;
    case 9: *out = truth(a > b); return true;
    case 10: *out = truth(a >= b); return true;
    case 11: *out = truth(a == b); return true;
    case 12: *out = std::floor(a); return true;
    case 13: *out = std::ceil(a); return true;
    case 14: *out = std::fmin(a, b); return true;
    case 15: *out = std::fmax(a, b); return true;
    case 31: *out = a; return true;
    default:
        *unmodelled = true;
        *error = fmt("adder operation %s is not modelled", add_op_name(op));
        return false;
    }
}

/* A component index held in a register, as the sub-register accesses use it. */
bool component_index(float v, u32 *out, std::string *error)
{
    if (!(v >= 0.0f && v < 4.0f)) {
        *error = fmt("component index %g out of range", static_cast<double>(v));
        return false;
    }
    *out = static_cast<u32>(v);
    return true;
}

class Fragment {
public:
    Fragment(const FragmentInput &in, std::string *error) : in_(in), error_(error) {}

    Registers regs;
    bool ended = false;
    bool discarded = false;
    bool jumped = false;
    bool unmodelled = false; /* the failure is a limit of the model, not of the program */
    s32 jump = 0;
    u32 jump_len = 0;

    bool run_word(const Instruction &w)
    {
        regs.word = &w;
        jumped = false;
        if (!(step_inputs(w) && step_multipliers(w) && step_adders(w) && step_last(w))) return false;
        if (regs.missing_block >= 0) {
            return fail(fmt("an operand reads constant block %d, which the instruction does not carry", regs.missing_block));
        }
        return true;
    }

private:
    const FragmentInput &in_;
    std::string *error_;
    PendingWrites pending_;
    Vec4 mul4_;
    float mul1_ = 0.0f;

    bool fail(const std::string &what)
    {
        *error_ = what;
        return false;
    }

    bool not_modelled(const std::string &what)
    {
        unmodelled = true;
        return fail(what + " is not modelled");
    }

    bool step_inputs(const Instruction &w)
    {
        if (w.has(Unit::Tex)) return not_modelled("texture unit");
        if (w.has(Unit::Var)) {
            const VarField &f = w.var;
            Vec4 value;
            switch (f.op) {
            case 4:
                if (f.in.reg == 15) return fail("varying mov without a source register");
                value = regs.vec(f.in);
                break;
            case 11:
                for (int i = 0; i < 4; ++i) value[i] = in_.position[i];
                break;
            case 13:
                value[0] = truth(in_.front_facing);
                break;
            default: return not_modelled(fmt("varying operation %s", var_op_name(f.op)));
            }
            if (f.writes) {
                for (int i = 0; i < 4; ++i) value[i] = apply_mode(value[i], f.out_mode);
                if (!pending_.add_vec(f.out_reg, f.mask, value, error_)) return false;
            }
        }
        if (w.has(Unit::Load)) {
            const LoadField &f = w.load;
            if (f.op != 4 || f.indexed || f.scale != 0 || f.offset < 0 || f.offset > 15) {
                return not_modelled(fmt("load operation %s", load_op_name(f.op)));
            }
            Vec4 value;
            for (u32 i = 0; i < 4; ++i) value[static_cast<int>(i)] = regs.get(static_cast<u32>(f.offset), i);
            if (!pending_.add_vec(kRegLoadResult, 0xF, value, error_)) return false;
        }
        pending_.commit(regs);
        return true;
    }

    bool step_multipliers(const Instruction &w)
    {
        if (w.has(Unit::Mul4)) {
            const AluField &f = w.mul4;
            Vec4 a = regs.vec(f.vin[0]);
            Vec4 b = regs.vec(f.vin[1]);
            for (int i = 0; i < 4; ++i) {
                if (!mul_op(f.opcode, a[i], b[i], &mul4_[i], error_, &unmodelled)) return false;
                mul4_[i] = apply_mode(mul4_[i], f.out_mode);
            }
            if (f.writes && !pending_.add_vec(f.out_reg, f.mask, mul4_, error_)) return false;
        }
        if (w.has(Unit::Mul1)) {
            const AluField &f = w.mul1;
            if (!mul_op(f.opcode, regs.scalar(f.sin[0]), regs.scalar(f.sin[1]), &mul1_, error_, &unmodelled)) return false;
            mul1_ = apply_mode(mul1_, f.out_mode);
            if (f.writes && !pending_.add_sub(f.out_sub, mul1_, error_)) return false;
        }
        pending_.commit(regs);
        return true;
    }

    bool step_adders(const Instruction &w)
    {
        if (w.has(Unit::Add4)) {
            const AluField &f = w.add4;
            Vec4 a;
            if (f.from_mul) {
                if (!w.has(Unit::Mul4)) return fail("vector adder reads a missing vector multiplier");
                for (int i = 0; i < 4; ++i) a[i] = modifiers(mul4_[f.vin[0].swizzle[i]], f.vin[0].abs, f.vin[0].neg);
            } else {
                a = regs.vec(f.vin[0]);
            }
            Vec4 b = regs.vec(f.vin[1]);
            Vec4 out;
            switch (f.opcode) {
            case 16:
            case 17: {
                float sum = a[0] + a[1] + a[2];
                if (f.opcode == 17) sum += a[3];
                for (int i = 0; i < 4; ++i) out[i] = sum;
                break;
            }
            case 18:
                if (f.mask & 0xCu) return fail("2x2add writes only two components");
                for (int i = 0; i < 2; ++i) out[i] = a[2 * i] + a[2 * i + 1] + b[i];
                break;
            case 22: out = a; break;
            case 23:
                if (!w.has(Unit::Mul1)) return fail("select without a condition from the scalar multiplier");
                for (int i = 0; i < 4; ++i) out[i] = mul1_ != 0.0f ? a[i] : b[i];
                break;
            default:
                for (int i = 0; i < 4; ++i) {
                    if (!add_op(f.opcode, a[i], b[i], &out[i], error_, &unmodelled)) return false;
                }
                break;
            }
            for (int i = 0; i < 4; ++i) out[i] = apply_mode(out[i], f.out_mode);
            if (f.writes && !pending_.add_vec(f.out_reg, f.mask, out, error_)) return false;
        }
        if (w.has(Unit::Add1)) {
            const AluField &f = w.add1;
            float a;
            if (f.from_mul) {
                if (!w.has(Unit::Mul1)) return fail("scalar adder reads a missing scalar multiplier");
                a = modifiers(mul1_, f.sin[0].abs, f.sin[0].neg);
            } else {
                a = regs.scalar(f.sin[0]);
            }
            float b = regs.scalar(f.sin[1]);
            float out;
            if (f.opcode == 23) {
                if (!w.has(Unit::Mul1)) return fail("select without a condition from the scalar multiplier");
                out = mul1_ != 0.0f ? a : b;
            } else if (!add_op(f.opcode, a, b, &out, error_, &unmodelled)) {
                return false;
            }
            out = apply_mode(out, f.out_mode);
            if (f.writes && !pending_.add_sub(f.out_sub, out, error_)) return false;
        }
        pending_.commit(regs);
        return true;
    }

    bool step_last(const Instruction &w)
    {
        if (w.has(Unit::Lut) && !run_lut(w.lut)) return false;
        if (w.has(Unit::Store) && !run_store(w.store)) return false;
        if (w.has(Unit::Branch) && !run_branch(w.branch)) return false;
        pending_.commit(regs);
        return true;
    }

    bool run_lut(const LutField &f)
    {
        if (f.form == 0) {
            float x = regs.scalar(f.in0);
            float y;
            const float two_pi = 6.283185307179586f;
            switch (f.func) {
            case 0: y = 1.0f / x; break;
            case 2: y = std::sqrt(x); break;
            case 3: y = 1.0f / std::sqrt(x); break;
            case 4: y = std::exp2(x); break;
            case 5: y = std::log2(x); break;
            case 6: y = std::sin(x * two_pi); break;
            case 7: y = std::cos(x * two_pi); break;
            default: return not_modelled(fmt("lookup function %s", lut_func_name(f.func)));
            }
            return pending_.add_sub(f.out_sub, apply_mode(y, f.out_mode), error_);
        }
        if (f.form == 3) {
            float s = regs.scalar(f.scalar);
            Vec4 v = regs.vec(f.vin);
            for (int i = 0; i < 4; ++i) v[i] *= s;
            return pending_.add_vec(f.out_reg, f.mask, v, error_);
        }
        return not_modelled("arctangent step");
    }

    bool run_store(const StoreField &f)
    {
        switch (f.op) {
        case 0:
            if (!f.index_en && f.scale == 2 && f.xtra_sub == 0 && f.disp < 16) {
                Vec4 v;
                for (u32 i = 0; i < 4; ++i) v[static_cast<int>(i)] = regs.get(f.data_sub >> 2, i);
                return pending_.add_vec(f.disp, 0xF, v, error_);
            }
            break;
        case 1: {
            u32 comp = f.disp & 3u;
            if (f.index_en) {
                if (!component_index(regs.sub(f.index_sub), &comp, error_)) return false;
            } else if (f.disp > 3) {
                break;
            }
            return pending_.add((f.data_sub >> 2), comp, regs.sub(f.xtra_sub), error_);
        }
        case 5: {
            u32 comp = 0;
            if (f.index_en && !component_index(regs.sub(f.index_sub), &comp, error_)) return false;
            return pending_.add_sub(f.xtra_sub, regs.get(f.data_sub >> 2, comp), error_);
        }
        case 14: {
            Vec4 v;
            v[0] = in_.tile_depth;
            v[1] = static_cast<float>(in_.tile_stencil);
            return pending_.add_vec(f.data_sub >> 2, 0xF, v, error_);
        }
        case 15: {
            Vec4 v;
            for (int i = 0; i < 4; ++i) v[i] = in_.tile_color[i];
            return pending_.add_vec(f.data_sub >> 2, 0xF, v, error_);
        }
        default: break;
        }
        return not_modelled(fmt("store operation %s", store_op_name(f.op)));
    }

    bool run_branch(const BranchField &f)
    {
        bool taken = compare(f.compare, regs.sub(f.sub0), regs.sub(f.sub1));
        switch (f.op) {
        case 0:
            if (taken) {
                jumped = true;
                jump = f.target;
                jump_len = f.target_len;
            }
            return true;
        case 1:
            if (taken) ended = true;
            return true;
        case 3:
            if (taken) {
                discarded = true;
                ended = true;
            }
            return true;
        default: return not_modelled(fmt("branch operation %s", branch_op_name(f.op)));
        }
    }
};

} // namespace

Interpreter::Interpreter(WordFetch fetch, u64 instruction_limit) : fetch_(std::move(fetch)), limit_(instruction_limit) {}

const Instruction *Interpreter::instruction_at(u32 address, std::string *error)
{
    auto it = cache_.find(address);
    if (it != cache_.end()) return &it->second;
    if (address & 3u) {
        *error = fmt("instruction address 0x%08X is not word aligned", address);
        return nullptr;
    }
    u32 words[kMaxInstructionWords];
    if (!fetch_(address, words, 1)) {
        fault_ = RunFault::Memory;
        *error = fmt("instruction at 0x%08X lies outside GPU memory", address);
        return nullptr;
    }
    u32 length = words[0] & 0x1Fu;
    if (length == 0 || length > kMaxInstructionWords) {
        *error = fmt("instruction at 0x%08X: invalid length %u", address, length);
        return nullptr;
    }
    if (!fetch_(address, words, length)) {
        fault_ = RunFault::Memory;
        *error = fmt("instruction at 0x%08X runs past the end of GPU memory", address);
        return nullptr;
    }
    Instruction ins;
    std::string what;
    if (!decode_instruction(words, length, 0, &ins, &what)) {
        *error = fmt("at 0x%08X: ", address) + what;
        return nullptr;
    }
    ins.address = address / 4u;
    return &cache_.emplace(address, ins).first->second;
}

bool Interpreter::run(u32 address, u32 first_length, const FragmentInput &in, FragmentResult *out, std::string *error)
{
    fault_ = RunFault::Program;
    Fragment frag(in, error);
    FragmentResult result;
    u32 pc = address;
    u32 expected_length = first_length;
    for (;;) {
        const Instruction *w = instruction_at(pc, error);
        if (w == nullptr) return false;
        if (w->length != expected_length) {
            *error = fmt("instruction at 0x%08X is %u words long, but %u words were announced", pc, w->length, expected_length);
            return false;
        }
        if (++result.instructions > limit_) {
            *error = fmt("program at 0x%08X runs past %llu instructions", address, static_cast<unsigned long long>(limit_));
            return false;
        }
        if (!frag.run_word(*w)) {
            if (frag.unmodelled) fault_ = RunFault::Unmodelled;
            *error = fmt("at 0x%08X: ", pc) + *error;
            return false;
        }
        if (frag.ended || w->end_of_program) break;
        if (frag.jumped) {
            s64 target = static_cast<s64>(pc) + static_cast<s64>(frag.jump) * 4;
            if (target < 0 || target > 0xFFFFFFFFll) {
                *error = fmt("at 0x%08X: jump target outside the address space", pc);
                return false;
            }
            pc = static_cast<u32>(target);
            expected_length = frag.jump_len;
        } else {
            if (w->next_length == 0) {
                *error = fmt("at 0x%08X: the program runs past its last instruction", pc);
                return false;
            }
            if (pc > 0xFFFFFFFFu - w->length * 4u) {
                *error = fmt("at 0x%08X: the program runs past the end of the address space", pc);
                return false;
            }
            pc += w->length * 4u;
            expected_length = w->next_length;
        }
    }
    result.discarded = frag.discarded;
    for (u32 i = 0; i < 4; ++i) result.color[i] = frag.regs.get(0, i);
    *out = result;
    fault_ = RunFault::None;
    return true;
}

} // namespace pp
} // namespace vora_sim
