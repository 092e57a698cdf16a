// Interpreter of GP vertex programs.
#include "sim/gp/gp_interp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/gp/gp_disasm.h"

namespace vora_sim {
namespace gp {

namespace {

/* Why a value cannot be read. */
enum class Why : u8 {
    Ok,
    Idle,             /* the unit did nothing in that word */
    NoWord,           /* fewer words than that ran since the vertex started */
    NoResult,         /* the unit worked for its partner (CSEL, MUL_ADD) or set an address register */
    NotWritten,       /* register component never written */
    TooRecent,        /* register component stored too recently for the load to see it */
    RegisterHazard,   /* register stored at the read/write check's distance before (three cycles for a
                         constant register, two for a work register) */
    AddressUnset,     /* indexed constant load through an address register never set */
    AddressTooRecent, /* address register set less than four cycles before the load */
    AddressBad,       /* address register holds no usable register number */
    OutOfRange,       /* constant register beyond the file */
};

enum class Src : u8 { None, Add0, Add1, Mul0, Mul1, Lut, Misc, Work, Input, Const };
const char *const kSrcNames[] = {"?", "add0", "add1", "mul0", "mul1", "lut", "misc", "work register",
                                 "input register", "constant register"};
const char kComp[] = "xyzw";

/* One value in the bypass network or a load unit. Fixed-point values exist only between the
 * units that make and take them; `fixed` tells them apart from floats. */
struct Val {
    float f = 0.0f;
    Why why = Why::NoWord;
    bool fixed = false;
    Src src = Src::None;
    u32 word = 0;  /* producing word, or the loading word */
    s32 reg = 0;   /* register (or address register) */
    u8 comp = 0;
    s32 age = 0;   /* cycles since the store or address set */
};

Val ok(float f, Src src, u32 word, bool fixed = false)
{
    Val v;
    v.f = f;
    v.why = Why::Ok;
    v.fixed = fixed;
    v.src = src;
    v.word = word;
    return v;
}

/* Same kind and same bits (so -0 differs from 0); `magnitude` ignores the sign. */
bool same_value(const Val &a, const Val &b, bool magnitude = false)
{
    u32 x, y;
    std::memcpy(&x, &a.f, sizeof x);
    std::memcpy(&y, &b.f, sizeof y);
    if (magnitude) {
        x &= 0x7FFFFFFFu;
        y &= 0x7FFFFFFFu;
    }
    return a.fixed == b.fixed && x == y;
}

Val not_ok(Why why, Src src, u32 word)
{
    Val v;
    v.why = why;
    v.src = src;
    v.word = word;
    return v;
}

/* What one executed word produced. */
struct Results {
    bool ran = false;
    u32 word = 0;
    Val ld0[4], ld1[4], ldc[4];
    Val add[2], mul[2], lut, misc;
    bool mul0_mul_add = false;
    /* What a multiply-add of the next word refines: the operand of a reciprocal-like lookup (and
     * its opcode) and the two operands of mul0's exponent-wrapping product. */
    bool lut_refinable = false;
    u32 lut_op = 0;
    Val lut_in;
    bool mul0_wrapped = false;
    Val mul0_wrap_in[2];
};

/* One register component with the cycle of its last store. */
struct Cell {
    float f = 0.0f;
    bool written = false;
    s64 time = 0;
};

struct AddressReg {
    bool set = false;
    bool usable = false; /* the value was a finite number of reasonable size */
    s64 value = 0;
    float raw = 0.0f;
    s64 time = 0;
};

/* A work register becomes readable three cycles after a store, a constant register four; address
 * registers serve loads four cycles after they are set and stores in the same word. */
constexpr s64 kWorkStoreLatency = 3;
constexpr s64 kConstantStoreLatency = 4;
constexpr s64 kAddressLatency = 4;
/* With the constant-register read/write check, no constant-register access may come exactly this
 * many cycles after a store to the same register, whatever the components. */
constexpr s64 kConstantHazardDistance = 3;
/* With the work-register read/write check, no work-register load of x or y (z or w) may come
 * exactly this many cycles after a store unit wrote x or y (z or w) of the same register. */
constexpr s64 kWorkHazardDistance = 2;
/* A taken branch costs this many cycles on top of its word, as the compiler's cycle count has
 * it; stores and address sets complete during them, the bypass network keeps its results. */
constexpr s64 kTakenBranchCycles = 5;
/* Nested calls the model allows before it reports a runaway recursion. */
constexpr size_t kCallDepth = 64;
constexpr s64 kLongAgo = -(s64(1) << 40);

class Machine {
public:
    Machine(const ProgramRun &run) : run_(run) {}
    bool run_all(std::string *error, RunFault *fault);

private:
    const ProgramRun &run_;
    std::vector<Word> code_;
    u32 end_ = 0;
    u32 vertex_ = 0;
    u32 pc_ = 0;
    s64 time_ = 0;
    Results cur_, prev_, prev2_;
    Cell work_[kWorkRegisters][4];
    std::vector<Cell> consts_;
    std::vector<s64> const_stored_; /* per constant register: cycle of its last store */
    s64 work_stored_[kWorkRegisters][2]; /* per work register and half (xy, zw): cycle of its last store */
    bool consts_dirty_ = true;
    AddressReg addr_[kAddressRegisters];
    std::vector<u32> calls_;
    u64 written_ = 0;
    std::string msg_;
    RunFault fault_ = RunFault::None;

    bool fail(RunFault f, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    bool run_vertex();
    bool step(bool *taken);
    void load_units(const Word &w);
    Val load_cell(const Cell &c, Src src, s32 reg, u8 comp, s64 latency) const;
    bool constant_hazard(u32 reg) const;
    bool work_hazard(u32 reg, u8 comp) const;
    bool arithmetic(const Word &w);
    bool multipliers(const Word &w);
    bool adders(const Word &w);
    bool lookup_and_misc(const Word &w);
    bool stores(const Word &w);
    bool branch(const Word &w, bool *taken);

    /* Operand access: `what` names the reader in messages. */
    bool operand(u32 code, const char *what, Val *out);
    bool need(const Val &v, const char *what, u32 code, bool want_fixed, bool any_kind);
    bool read_float(u32 code, const char *what, Val *out) { return operand(code, what, out) && need(*out, what, code, false, false); }
    bool read_fixed(u32 code, const char *what, Val *out) { return operand(code, what, out) && need(*out, what, code, true, false); }
    bool read_any(u32 code, const char *what, Val *out) { return operand(code, what, out) && need(*out, what, code, false, true); }
    std::string describe(const Val &v) const;
    bool set_address(u32 reg, u32 code, const char *what);
    bool store_value(u32 code, const char *what, Val *out);
    bool unrefined_lookup(const Results &r, const char *what, const char *select);
};

bool Machine::fail(RunFault f, const char *fmt, ...)
{
    if (fault_ != RunFault::None) return false;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    fault_ = f;
    if (f == RunFault::Arguments) {
        msg_ = std::string(buf) + "\n";
        return false;
    }
    char where[64];
    std::snprintf(where, sizeof(where), "vertex %u, word %u: ", static_cast<unsigned>(vertex_), static_cast<unsigned>(pc_));
    msg_ = std::string(where) + buf + "\n";
    if (pc_ < code_.size()) msg_ += disassemble_word(code_[pc_], pc_);
    return false;
}

std::string Machine::describe(const Val &v) const
{
    char buf[200];
    const char *src = kSrcNames[static_cast<int>(v.src)];
    switch (v.why) {
    case Why::Ok: return "available";
    case Why::Idle: std::snprintf(buf, sizeof(buf), "%s of word %u computed nothing", src, static_cast<unsigned>(v.word)); break;
    case Why::NoWord: return "no word ran that long before in this vertex";
    case Why::NoResult:
        std::snprintf(buf, sizeof(buf), "%s of word %u has no result of its own", src, static_cast<unsigned>(v.word));
        break;
    case Why::NotWritten:
        std::snprintf(buf, sizeof(buf), "%s %d.%c, loaded in word %u, was never written", src, static_cast<int>(v.reg),
                      kComp[v.comp], static_cast<unsigned>(v.word));
        break;
    case Why::TooRecent:
        std::snprintf(buf, sizeof(buf),
                      "%s %d.%c, loaded in word %u, was stored %d cycle(s) before; loads see a store from the %s cycle on",
                      src, static_cast<int>(v.reg), kComp[v.comp], static_cast<unsigned>(v.word), static_cast<int>(v.age),
                      v.src == Src::Const ? "fourth" : "third");
        break;
    case Why::RegisterHazard:
        std::snprintf(buf, sizeof(buf),
                      "%s register %d, loaded in word %u, was stored exactly %d cycles before, which the "
                      "read/write workaround rules out",
                      v.src == Src::Const ? "constant" : "work", static_cast<int>(v.reg), static_cast<unsigned>(v.word),
                      static_cast<int>(v.src == Src::Const ? kConstantHazardDistance : kWorkHazardDistance));
        break;
    case Why::AddressUnset:
        std::snprintf(buf, sizeof(buf), "the constant load of word %u uses address register %d, which was never set",
                      static_cast<unsigned>(v.word), static_cast<int>(v.reg));
        break;
    case Why::AddressTooRecent:
        std::snprintf(buf, sizeof(buf),
                      "the constant load of word %u uses address register %d, set %d cycle(s) before; loads see it from the fourth cycle on",
                      static_cast<unsigned>(v.word), static_cast<int>(v.reg), static_cast<int>(v.age));
        break;
    case Why::AddressBad:
        std::snprintf(buf, sizeof(buf), "the constant load of word %u uses address register %d, which holds no register number",
                      static_cast<unsigned>(v.word), static_cast<int>(v.reg));
        break;
    case Why::OutOfRange:
        std::snprintf(buf, sizeof(buf), "the constant load of word %u reads constant register %d, beyond the %u given",
                      static_cast<unsigned>(v.word), static_cast<int>(v.reg), static_cast<unsigned>(run_.nconstants));
        break;
    }
    return buf;
}

bool Machine::operand(u32 code, const char *what, Val *out)
{
    const Results *r = nullptr;
    const Val *v = nullptr;
    if (code < 4) {
        v = &cur_.ld0[code];
    } else if (code < 8) {
        v = &cur_.ld1[code - 4];
    } else if (code < 12) {
        return fail(RunFault::Unmodelled, "%s: operand select %u is not modelled", what, static_cast<unsigned>(code));
    } else if (code < 16) {
        v = &cur_.ldc[code - 12];
    } else if (code == kSelUnused) {
        return fail(RunFault::Program, "%s: the operation needs an operand, but the select is 21 (unused)", what);
    } else if (code < 23) {
        r = &prev_;
        static const int kUnit[] = {0, 1, 2, 3, 4, -1, 5};
        int u = kUnit[code - 16];
        v = u < 2 ? &prev_.add[u] : u < 4 ? &prev_.mul[u - 2] : u == 4 ? &prev_.misc : &prev_.lut;
    } else if (code < 28) {
        r = &prev2_;
        v = code == kSelMiscPrev2 ? &prev2_.misc : code < 26 ? &prev2_.add[code - 24] : &prev2_.mul[code - 26];
    } else {
        r = &prev_;
        v = &prev_.ld0[code - 28];
    }
    if (r && !r->ran) {
        *out = not_ok(Why::NoWord, Src::None, 0);
        return true;
    }
    if (code == kSelMul0Prev && prev_.mul0_mul_add)
        return fail(RunFault::Program,
                    "%s reads mul0 of word %u (select 18), which runs MUL_ADD; its result is readable two words later (select 26)",
                    what, static_cast<unsigned>(prev_.word));
    if (code == kSelLutPrev && prev_.lut_refinable) {
        char buf[24];
        return unrefined_lookup(prev_, what, operand_name(code, buf, sizeof(buf)));
    }
    *out = *v;
    return true;
}

bool Machine::need(const Val &v, const char *what, u32 code, bool want_fixed, bool any_kind)
{
    char buf[24];
    if (v.why != Why::Ok)
        return fail(RunFault::Program, "%s (%s) reads a value that is not available: %s", what,
                    operand_name(code, buf, sizeof(buf)), describe(v).c_str());
    if (any_kind || v.fixed == want_fixed) return true;
    if (v.fixed)
        return fail(RunFault::Program, "%s (%s) reads a fixed-point value, which only EX2, FIXED_TO_FLOAT and moves take",
                    what, operand_name(code, buf, sizeof(buf)));
    return fail(RunFault::Program, "%s (%s) needs a fixed-point value (from FLOAT_TO_FIXED or LG2) but reads a float",
                what, operand_name(code, buf, sizeof(buf)));
}

/* The hardware's unrefined approximation of a reciprocal-like lookup is not known: only the
 * multiply-add that refines it may read it. */
bool Machine::unrefined_lookup(const Results &r, const char *what, const char *select)
{
    return fail(RunFault::Unmodelled,
                "%s (%s) reads the unrefined %s lookup of word %u, which only the MUL_ADD of the next word may read",
                what, select, lut_op_name(r.lut_op), static_cast<unsigned>(r.word));
}

Val Machine::load_cell(const Cell &c, Src src, s32 reg, u8 comp, s64 latency) const
{
    Val v = not_ok(Why::Ok, src, pc_);
    v.reg = reg;
    v.comp = comp;
    if (!c.written) {
        v.why = Why::NotWritten;
    } else if (time_ - c.time < latency) {
        v.why = Why::TooRecent;
        v.age = static_cast<s32>(time_ - c.time);
    } else {
        v.f = c.f;
    }
    return v;
}

/* Every word loads with all three load units; what the operands do not read is never checked. */
void Machine::load_units(const Word &w)
{
    u32 i0 = w.input_indices[0];
    for (u8 c = 0; c < 4; ++c) {
        if (i0 < 16) {
            cur_.ld0[c] = load_cell(work_[i0][c], Src::Work, static_cast<s32>(i0), c, kWorkStoreLatency);
            if (cur_.ld0[c].why == Why::Ok && work_hazard(i0, c)) cur_.ld0[c].why = Why::RegisterHazard;
        } else {
            const float *in = run_.inputs + (static_cast<size_t>(vertex_) * kInputRegisters + (i0 - 16)) * 4;
            cur_.ld0[c] = ok(in[c], Src::Input, pc_);
        }
        cur_.ld1[c] =
            load_cell(work_[w.input_indices[1]][c], Src::Work, static_cast<s32>(w.input_indices[1]), c, kWorkStoreLatency);
        if (cur_.ld1[c].why == Why::Ok && work_hazard(w.input_indices[1], c)) cur_.ld1[c].why = Why::RegisterHazard;
    }

    /* The constant address wraps at 512 registers, so the 9-bit index serves both as a register
     * number and, with an address register, as a signed offset. */
    Val base = not_ok(Why::Ok, Src::Const, pc_);
    u32 reg = w.constant_register_index & 511u;
    u32 a = w.address_register_select;
    if (a < kAddressRegisters) {
        const AddressReg &ar = addr_[a];
        base.reg = static_cast<s32>(a);
        if (!ar.set) {
            base.why = Why::AddressUnset;
        } else if (time_ - ar.time < kAddressLatency) {
            base.why = Why::AddressTooRecent;
            base.age = static_cast<s32>(time_ - ar.time);
        } else if (!ar.usable) {
            base.why = Why::AddressBad;
        } else {
            reg = static_cast<u32>((static_cast<u64>(ar.value) + reg) & 511u);
        }
    }
    for (u8 c = 0; c < 4; ++c) {
        if (base.why != Why::Ok) {
            cur_.ldc[c] = base;
        } else if (reg >= run_.nconstants) {
            cur_.ldc[c] = not_ok(Why::OutOfRange, Src::Const, pc_);
            cur_.ldc[c].reg = static_cast<s32>(reg);
        } else {
            cur_.ldc[c] = load_cell(consts_[reg * 4 + c], Src::Const, static_cast<s32>(reg), c, kConstantStoreLatency);
            if (cur_.ldc[c].why == Why::Ok && constant_hazard(reg)) cur_.ldc[c].why = Why::RegisterHazard;
        }
    }
}

bool Machine::constant_hazard(u32 reg) const
{
    return run_.constant_reg_readwrite_check && time_ - const_stored_[reg] == kConstantHazardDistance;
}

bool Machine::work_hazard(u32 reg, u8 comp) const
{
    return run_.work_reg_readwrite_check && time_ - work_stored_[reg][comp / 2] == kWorkHazardDistance;
}

bool Machine::multipliers(const Word &w)
{
    static const char *const kWhat[2][2] = {{"mul0 operand 0", "mul0 operand 1"}, {"mul1 operand 0", "mul1 operand 1"}};
    bool idle[2];
    for (int k = 0; k < 2; ++k) {
        idle[k] = w.mul_inputs[k][0] == kSelUnused && w.mul_inputs[k][1] == kSelUnused;
        cur_.mul[k] = not_ok(Why::Idle, k ? Src::Mul1 : Src::Mul0, pc_);
    }
    auto negate = [&w](int k, float f) { return w.mul_input0_negates[k] ? -f : f; };

    switch (w.mul_op) {
    case kMulMulAdd: {
        /* The multiply-add only finishes a reciprocal-like lookup: the lookup unit and mul0 of
         * the word before start it, and the lookup result, refined, is the answer. The model's
         * lookup results are exact, so the refinement passes the lookup result through; it is the
         * one reader of the lookup result, so it takes it directly. */
        if (w.mul_inputs[0][0] != kSelLutPrev || w.mul_inputs[0][1] != kSelMul0Prev || w.mul_inputs[1][0] != kSelLutPrev)
            return fail(RunFault::Unmodelled,
                        "MUL_ADD is modelled only as mul0 (lut@-1, mul0@-1) with mul1 (lut@-1, x) after a lookup");
        Val b, x;
        if (!read_any(w.mul_inputs[0][1], kWhat[0][1], &b) || !read_any(w.mul_inputs[1][1], kWhat[1][1], &x))
            return false;
        /* The refinement is known only when its three operands belong together: the lookup and
         * mul0's exponent-wrapping square of the word before were both taken of the value mul1
         * reads (the square's operands may carry folded negations). */
        if (!prev_.lut_refinable || !prev_.mul0_wrapped)
            return fail(RunFault::Unmodelled, "MUL_ADD is modelled only after a word whose lookup unit runs RCP, RCC, RSQ, "
                                              "EX2 or LG2 and whose mul0 runs MUL_EXPWRAP");
        if (!same_value(prev_.lut_in, x) || !same_value(prev_.mul0_wrap_in[0], x, true) ||
            !same_value(prev_.mul0_wrap_in[1], x, true))
            return fail(RunFault::Unmodelled,
                        "MUL_ADD of %g is not modelled after a lookup of %g and a MUL_EXPWRAP of %g and %g in word %u",
                        static_cast<double>(x.f), static_cast<double>(prev_.lut_in.f),
                        static_cast<double>(prev_.mul0_wrap_in[0].f), static_cast<double>(prev_.mul0_wrap_in[1].f),
                        static_cast<unsigned>(prev_.word));
        const Val &a = prev_.lut;
        cur_.mul[0] = ok(negate(0, a.f), Src::Mul0, pc_, a.fixed);
        cur_.mul[1] = not_ok(Why::NoResult, Src::Mul1, pc_);
        cur_.mul0_mul_add = true;
        return true;
    }
    case kMulCsel: {
        /* Conditional select: mul0's second operand is the condition (any non-zero value is
         * true), mul1's first operand the value if true, mul0's first the value if false; each
         * multiplier's negate bit negates its own value. */
        Val f, c, t;
        if (!read_float(w.mul_inputs[0][0], kWhat[0][0], &f) || !read_float(w.mul_inputs[0][1], kWhat[0][1], &c) ||
            !read_float(w.mul_inputs[1][0], kWhat[1][0], &t))
            return false;
        cur_.mul[0] = ok(c.f != 0.0f ? negate(1, t.f) : negate(0, f.f), Src::Mul0, pc_);
        cur_.mul[1] = not_ok(Why::NoResult, Src::Mul1, pc_);
        return true;
    }
    case kMulMul:
    case kMulExpWrap:
        for (int k = 0; k < 2; ++k) {
            if (idle[k]) continue;
            Src src = k ? Src::Mul1 : Src::Mul0;
            /* Select 22 as a multiplier's second operand is the neutral factor 1: that is how a
             * move through a multiplier is encoded. A move passes fixed-point values too. */
            if (w.mul_inputs[k][1] == kSelLutPrev) {
                Val a;
                if (!read_any(w.mul_inputs[k][0], kWhat[k][0], &a)) return false;
                cur_.mul[k] = ok(negate(k, a.f), src, pc_, a.fixed);
                continue;
            }
            /* The exponent-wrapping product of mul0 only prepares the multiply-add of the next
             * word, which the model does not need: it is modelled as the plain product of the
             * values, whatever their kind. mul1 multiplies under both opcodes. */
            bool wrap = w.mul_op == kMulExpWrap && k == 0;
            Val a, b;
            if (wrap) {
                if (!read_any(w.mul_inputs[k][0], kWhat[k][0], &a) || !read_any(w.mul_inputs[k][1], kWhat[k][1], &b))
                    return false;
            } else if (!read_float(w.mul_inputs[k][0], kWhat[k][0], &a) || !read_float(w.mul_inputs[k][1], kWhat[k][1], &b)) {
                return false;
            }
            cur_.mul[k] = ok(negate(k, a.f * b.f), src, pc_);
            if (wrap) {
                cur_.mul0_wrapped = true;
                cur_.mul0_wrap_in[0] = a;
                cur_.mul0_wrap_in[1] = b;
            }
        }
        return true;
    default:
        if (idle[0] && idle[1]) return true;
        return fail(RunFault::Unmodelled, "multiplier opcode %u (%s) is not modelled", static_cast<unsigned>(w.mul_op),
                    mul_op_name(w.mul_op) ? mul_op_name(w.mul_op) : "unknown");
    }
}

bool Machine::adders(const Word &w)
{
    static const char *const kWhat[2][2] = {{"add0 operand 0", "add0 operand 1"}, {"add1 operand 0", "add1 operand 1"}};
    for (int k = 0; k < 2; ++k) {
        Src src = k ? Src::Add1 : Src::Add0;
        cur_.add[k] = not_ok(Why::Idle, src, pc_);
        const u32 *in = w.add_inputs[k];
        const u32 *neg = w.add_input_negates[k];
        if (in[0] == kSelUnused && in[1] == kSelUnused) continue;
        auto sign = [neg](int i, float f) { return neg[i] ? -f : f; };
        Val a, b;
        switch (w.add_op) {
        case kAddFloor:
        case kAddSign:
            if (!read_float(in[0], kWhat[k][0], &a)) return false;
            if (w.add_op == kAddFloor) {
                cur_.add[k] = ok(std::floor(sign(0, a.f)), src, pc_);
            } else {
                /* Sign of zero and of NaN is 0. */
                float x = sign(0, a.f);
                cur_.add[k] = ok(x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f), src, pc_);
            }
            continue;
        case kAddAdd:
        case kAddSge:
        case kAddSlt:
        case kAddMin:
        case kAddMax:
            break;
        default:
            return fail(RunFault::Unmodelled, "adder opcode %u (%s) is not modelled", static_cast<unsigned>(w.add_op),
                        add_op_name(w.add_op));
        }
        /* A move through an adder: under ADD its second operand is select 22, which reads the
         * neutral 0 (negated, -0, so that x + -0 is x for every x); under MIN and MAX both
         * operands are the same. Moves pass fixed-point values. */
        bool move = (w.add_op == kAddAdd && in[1] == kSelLutPrev) ||
                    ((w.add_op == kAddMin || w.add_op == kAddMax) && in[0] == in[1] && neg[0] == neg[1]);
        if (move) {
            if (!read_any(in[0], kWhat[k][0], &a)) return false;
            float zero = neg[1] ? -0.0f : 0.0f;
            float x = sign(0, a.f);
            cur_.add[k] = ok(a.fixed || w.add_op != kAddAdd ? x : x + zero, src, pc_, a.fixed);
            continue;
        }
        if (!read_float(in[0], kWhat[k][0], &a)) return false;
        float x = sign(0, a.f), y;
        if (in[1] == kSelLutPrev) {
            y = sign(1, 0.0f);
        } else {
            if (!read_float(in[1], kWhat[k][1], &b)) return false;
            y = sign(1, b.f);
        }
        float r = 0.0f;
        switch (w.add_op) {
        case kAddAdd: r = x + y; break;
        case kAddSge: r = x >= y ? 1.0f : 0.0f; break;
        case kAddSlt: r = x < y ? 1.0f : 0.0f; break;
        /* With one NaN operand MIN and MAX give the other operand. */
        case kAddMin: r = std::fmin(x, y); break;
        default: r = std::fmax(x, y); break;
        }
        cur_.add[k] = ok(r, src, pc_);
    }
    return true;
}

bool Machine::set_address(u32 reg, u32 code, const char *what)
{
    Val v;
    if (!read_float(code, what, &v)) return false;
    AddressReg &ar = addr_[reg];
    ar.set = true;
    ar.time = time_;
    ar.raw = v.f;
    /* An address register takes the largest whole number not above the value. */
    ar.usable = std::isfinite(v.f) && std::fabs(v.f) < 1048576.0f;
    ar.value = ar.usable ? static_cast<s64>(std::floor(v.f)) : 0;
    return true;
}

bool Machine::lookup_and_misc(const Word &w)
{
    cur_.lut = not_ok(Why::Idle, Src::Lut, pc_);
    cur_.misc = not_ok(Why::Idle, Src::Misc, pc_);
    const char *lw = "lut operand";
    const char *mw = "misc operand";
    Val a;

    /* Lookup functions are exact: the model computes the function itself where the hardware
     * looks up an approximation that the multiply-add of the next word refines. That multiply-add
     * is the only reader of such a result the model allows (see unrefined_lookup). */
    switch (w.lut_op) {
    case kLutOutput1: cur_.lut = ok(1.0f, Src::Lut, pc_); break;
    case kLutOutput0: cur_.lut = ok(0.0f, Src::Lut, pc_); break;
    case kLutRcp:
        if (!read_float(w.lut_input, lw, &a)) return false;
        cur_.lut = ok(1.0f / a.f, Src::Lut, pc_);
        break;
    case kLutRcc: {
        /* RCC is the reciprocal clamped to finite values: an infinite reciprocal (of zero or of
         * a tiny value) becomes the largest float of its sign, so that 0 * RCC(0) is 0. */
        if (!read_float(w.lut_input, lw, &a)) return false;
        float r = 1.0f / a.f;
        if (std::isinf(r)) r = std::signbit(r) ? -FLT_MAX : FLT_MAX;
        cur_.lut = ok(r, Src::Lut, pc_);
        break;
    }
    case kLutRsq:
        if (!read_float(w.lut_input, lw, &a)) return false;
        cur_.lut = ok(1.0f / std::sqrt(a.f), Src::Lut, pc_);
        break;
    case kLutEx2:
        /* Fixed-point values carry their number at float precision (the fixed format's range
         * and resolution are not modelled); EX2 takes one and gives a float. */
        if (!read_fixed(w.lut_input, lw, &a)) return false;
        cur_.lut = ok(std::exp2(a.f), Src::Lut, pc_);
        break;
    case kLutLg2:
        /* LG2 takes a float and gives a fixed-point logarithm (-inf for 0, NaN below). */
        if (!read_float(w.lut_input, lw, &a)) return false;
        cur_.lut = ok(std::log2(a.f), Src::Lut, pc_, true);
        break;
    case kLutMov:
        if (!read_any(w.lut_input, lw, &a)) return false;
        cur_.lut = ok(a.f, Src::Lut, pc_, a.fixed);
        break;
    case kLutAddressPair01:
    case kLutAddressPair23: {
        u32 r = (w.lut_op - kLutAddressPair01) * 2;
        if (w.misc_op != kMiscMov)
            return fail(RunFault::Unmodelled, "an address register pair set with misc opcode %u is not modelled",
                        static_cast<unsigned>(w.misc_op));
        if (!set_address(r, w.lut_input, lw) || !set_address(r + 1, w.misc_input, mw)) return false;
        cur_.lut = not_ok(Why::NoResult, Src::Lut, pc_);
        cur_.misc = not_ok(Why::NoResult, Src::Misc, pc_);
        return true;
    }
    case kLutLog:
    case kLutExp:
        return fail(RunFault::Unmodelled, "lookup function %s (%u) is not modelled", lut_op_name(w.lut_op),
                    static_cast<unsigned>(w.lut_op));
    default:
        if (!set_address(w.lut_op - kLutSetAddress0, w.lut_input, lw)) return false;
        cur_.lut = not_ok(Why::NoResult, Src::Lut, pc_);
        break;
    }

    if (w.lut_op == kLutRcp || w.lut_op == kLutRcc || w.lut_op == kLutRsq || w.lut_op == kLutEx2 || w.lut_op == kLutLg2) {
        cur_.lut_refinable = true;
        cur_.lut_op = w.lut_op;
        cur_.lut_in = a;
    }

    if (w.misc_input == kSelUnused && w.misc_op == kMiscMov) return true;
    switch (w.misc_op) {
    case kMiscMov:
        if (!read_any(w.misc_input, mw, &a)) return false;
        cur_.misc = ok(a.f, Src::Misc, pc_, a.fixed);
        break;
    case kMiscFloatToFixed:
        if (!read_float(w.misc_input, mw, &a)) return false;
        cur_.misc = ok(a.f, Src::Misc, pc_, true);
        break;
    case kMiscFixedToFloat:
        if (!read_fixed(w.misc_input, mw, &a)) return false;
        cur_.misc = ok(a.f, Src::Misc, pc_);
        break;
    case kMiscClamp: {
        /* CLAMP takes its bounds from components x (low) and y (high) of this word's constant
         * load: max with the low bound first, then min with the high one. */
        Val lo = cur_.ldc[0], hi = cur_.ldc[1];
        if (!read_float(w.misc_input, mw, &a) || !need(lo, "CLAMP low bound", kSelLoadConst, false, false) ||
            !need(hi, "CLAMP high bound", kSelLoadConst + 1, false, false))
            return false;
        cur_.misc = ok(std::fmin(std::fmax(a.f, lo.f), hi.f), Src::Misc, pc_);
        break;
    }
    default:
        return fail(RunFault::Unmodelled, "misc function %s (%u) is not modelled", misc_op_name(w.misc_op),
                    static_cast<unsigned>(w.misc_op));
    }
    return true;
}

bool Machine::arithmetic(const Word &w)
{
    return multipliers(w) && adders(w) && lookup_and_misc(w);
}

bool Machine::store_value(u32 code, const char *what, Val *out)
{
    const Val *v = nullptr;
    switch (code) {
    case kStoreAdd0: v = &cur_.add[0]; break;
    case kStoreAdd1: v = &cur_.add[1]; break;
    case kStoreMul0:
        if (cur_.mul0_mul_add)
            return fail(RunFault::Program, "%s reads mul0 of its own word, which runs MUL_ADD (readable two words later)", what);
        v = &cur_.mul[0];
        break;
    case kStoreMul1: v = &cur_.mul[1]; break;
    case kStoreMisc: v = &cur_.misc; break;
    case kStoreLut:
        if (cur_.lut_refinable) return unrefined_lookup(cur_, what, store_select_name(code));
        v = &cur_.lut;
        break;
    default:
        if (!prev_.ran) {
            *out = not_ok(Why::NoWord, Src::None, 0);
            break;
        }
        if (prev_.mul0_mul_add)
            return fail(RunFault::Program,
                        "%s reads mul0 of word %u (store select 5), which runs MUL_ADD; its result is readable two words later",
                        what, static_cast<unsigned>(prev_.word));
        v = &prev_.mul[0];
        break;
    }
    if (v) *out = *v;
    if (out->why != Why::Ok)
        return fail(RunFault::Program, "%s (%s) stores a value that is not available: %s", what, store_select_name(code),
                    describe(*out).c_str());
    if (out->fixed)
        return fail(RunFault::Program, "%s (%s) stores a fixed-point value; those never leave the bypass network", what,
                    store_select_name(code));
    return true;
}

bool Machine::stores(const Word &w)
{
    static const char *const kWhat[4] = {"store0 x", "store0 y", "store1 z", "store1 w"};
    for (int s = 0; s < 2; ++s) {
        if (w.out_selects[2 * s] == kStoreNone && w.out_selects[2 * s + 1] == kStoreNone) continue;
        Cell *dst = nullptr;
        s32 out_reg = -1;
        if (w.out_register_constant_selects[s]) {
            /* A constant-register store writes the register that the address register named
             * by the branch unit holds; the store's own register field must be 0. */
            if (w.branch_op != kBranchStoreSelectAddressReg || w.branch_address >= kAddressRegisters ||
                w.out_register_selects[s] != 0)
                return fail(RunFault::Unmodelled,
                            "a constant-register store is modelled only with register field 0 and the branch unit's "
                            "STORE_SELECT_ADDRESS_REG naming address register 0-3");
            const AddressReg &ar = addr_[w.branch_address];
            if (!ar.set)
                return fail(RunFault::Program, "store%d writes through address register %u, which was never set", s,
                            static_cast<unsigned>(w.branch_address));
            if (!ar.usable || ar.value < 0 || ar.value >= static_cast<s64>(run_.nconstants))
                return fail(RunFault::Program, "store%d writes constant register %g (address register %u), beyond the %u given",
                            s, static_cast<double>(ar.raw), static_cast<unsigned>(w.branch_address),
                            static_cast<unsigned>(run_.nconstants));
            const size_t reg = static_cast<size_t>(ar.value);
            if (constant_hazard(static_cast<u32>(reg)))
                return fail(RunFault::Program,
                            "store%d writes constant register %u exactly %d cycles after a store to it, which the "
                            "read/write workaround rules out",
                            s, static_cast<unsigned>(reg), static_cast<int>(kConstantHazardDistance));
            dst = &consts_[reg * 4];
            consts_dirty_ = true;
            const_stored_[reg] = time_;
        } else if (w.out_register_selects[s] < 16) {
            dst = work_[w.out_register_selects[s]];
            work_stored_[w.out_register_selects[s]][s] = time_;
        } else {
            out_reg = static_cast<s32>(w.out_register_selects[s] - 16);
        }
        for (int i = 0; i < 2; ++i) {
            u32 code = w.out_selects[2 * s + i];
            if (code == kStoreNone) continue;
            Val v;
            if (!store_value(code, kWhat[2 * s + i], &v)) return false;
            int comp = 2 * s + i;
            if (dst) {
                dst[comp].f = v.f;
                dst[comp].written = true;
                dst[comp].time = time_;
            } else {
                float *o = run_.outputs + (static_cast<size_t>(vertex_) * kOutputRegisters + static_cast<size_t>(out_reg)) * 4;
                o[comp] = v.f;
                written_ |= u64(1) << (out_reg * 4 + comp);
            }
        }
    }
    return true;
}

bool Machine::branch(const Word &w, bool *taken)
{
    *taken = false;
    u32 next = pc_ + 1;
    switch (w.branch_op) {
    case kBranchNone:
    case kBranchStoreSelectAddressReg:
        pc_ = next;
        return true;
    case kBranchRet:
        if (calls_.empty()) return fail(RunFault::Program, "RET without a CALL");
        pc_ = calls_.back();
        calls_.pop_back();
        *taken = true;
        return true;
    case kBranchJmp:
    case kBranchJmpCond:
    case kBranchCall:
        break;
    default:
        return fail(RunFault::Unmodelled, "branch operation %u (%s) is not modelled", static_cast<unsigned>(w.branch_op),
                    branch_op_name(w.branch_op) ? branch_op_name(w.branch_op) : "unknown");
    }
    u32 target = 0;
    if (!absolute_branch_target(w, &target))
        return fail(RunFault::Unmodelled, "branch target bank 0 is not modelled (absolute targets use banks 3, 1 and 2)");
    if (target > end_)
        return fail(RunFault::Program, "branch to instruction %u, beyond the program's end %u", static_cast<unsigned>(target),
                    static_cast<unsigned>(end_));
    if (w.branch_op == kBranchJmpCond) {
        /* A conditional jump is taken when the misc result of its own word is not 0. */
        const Val &c = cur_.misc;
        if (c.why != Why::Ok)
            return fail(RunFault::Program, "the JMP_COND condition (misc of this word) is not available: %s", describe(c).c_str());
        if (c.fixed) return fail(RunFault::Program, "the JMP_COND condition (misc of this word) is a fixed-point value");
        if (c.f == 0.0f) {
            pc_ = next;
            return true;
        }
    } else if (w.branch_op == kBranchCall) {
        if (calls_.size() >= kCallDepth) return fail(RunFault::Program, "CALL nested deeper than %u", static_cast<unsigned>(kCallDepth));
        calls_.push_back(next);
    }
    pc_ = target;
    *taken = true;
    return true;
}

bool Machine::step(bool *taken)
{
    const Word &w = code_[pc_];
    prev2_ = prev_;
    prev_ = cur_;
    cur_ = Results();
    cur_.ran = true;
    cur_.word = pc_;
    if (w.address_register_select > 3 && w.address_register_select != 7)
        return fail(RunFault::Unmodelled, "address register select %u is not modelled",
                    static_cast<unsigned>(w.address_register_select));
    if (w.input_indices[0] >= 16 && pc_ >= run_.last_input_read)
        return fail(RunFault::Program, "loads input register %u after the program's last input read (%u)",
                    static_cast<unsigned>(w.input_indices[0] - 16), static_cast<unsigned>(run_.last_input_read));
    load_units(w);
    return arithmetic(w) && stores(w) && branch(w, taken);
}

bool Machine::run_vertex()
{
    prev2_ = Results();
    prev_ = Results();
    cur_ = Results();
    for (auto &reg : work_)
        for (Cell &c : reg) c = Cell();
    for (AddressReg &a : addr_) a = AddressReg();
    calls_.clear();
    written_ = 0;
    std::fill(const_stored_.begin(), const_stored_.end(), kLongAgo);
    for (auto &reg : work_stored_) reg[0] = reg[1] = kLongAgo;
    if (consts_dirty_) {
        for (u32 i = 0; i < run_.nconstants * 4; ++i) {
            consts_[i].f = run_.constants[i];
            consts_[i].written = true;
            consts_[i].time = kLongAgo;
        }
        consts_dirty_ = false;
    }
    time_ = 0;
    pc_ = run_.start;
    u64 count = 0;
    while (pc_ != end_) {
        if (pc_ >= code_.size())
            return fail(RunFault::Program, "execution left the program (%u instructions)", static_cast<unsigned>(code_.size()));
        if (++count > run_.word_limit)
            return fail(RunFault::Limit, "the vertex ran more than %llu words", static_cast<unsigned long long>(run_.word_limit));
        bool taken = false;
        if (!step(&taken)) return false;
        time_ += 1 + (taken ? kTakenBranchCycles : 0);
    }
    if (run_.written) run_.written[vertex_] = written_;
    return true;
}

bool Machine::run_all(std::string *error, RunFault *fault)
{
    auto report = [&]() {
        if (error) *error = msg_;
        if (fault) *fault = fault_;
        return fault_ == RunFault::None;
    };
    size_t n = run_.nwords / kWordsPerInstruction;
    pc_ = 0;
    if (!run_.words || run_.nwords == 0 || run_.nwords % kWordsPerInstruction != 0)
        fail(RunFault::Arguments, "the program must be a non-empty multiple of four 32-bit words (%zu given)", run_.nwords);
    else if (run_.nconstants > kConstantRegisters || (run_.nconstants && !run_.constants))
        fail(RunFault::Arguments, "%u constant registers given (at most %u)", static_cast<unsigned>(run_.nconstants),
             kConstantRegisters);
    else if (run_.nvertices && (!run_.inputs || !run_.outputs))
        fail(RunFault::Arguments, "inputs and outputs are needed for %u vertices", static_cast<unsigned>(run_.nvertices));
    if (fault_ != RunFault::None) return report();

    end_ = run_.end == ~0u ? static_cast<u32>(n) : run_.end;
    if (end_ > n || run_.start > n) {
        fail(RunFault::Arguments, "start %u or end %u beyond the %zu instructions", static_cast<unsigned>(run_.start),
             static_cast<unsigned>(end_), n);
        return report();
    }
    code_.resize(n);
    for (size_t i = 0; i < n; ++i) decode_word(run_.words + i * kWordsPerInstruction, &code_[i]);
    consts_.resize(static_cast<size_t>(run_.nconstants) * 4);
    const_stored_.resize(run_.nconstants);
    for (vertex_ = 0; vertex_ < run_.nvertices; ++vertex_)
        if (!run_vertex()) break;
    if (fault_ == RunFault::None && run_.constants_out) {
        for (size_t i = 0; i < consts_.size(); ++i)
            run_.constants_out[i] = run_.nvertices ? consts_[i].f : run_.constants[i];
    }
    return report();
}

} // namespace

bool run_program(const ProgramRun &run, std::string *error, RunFault *fault)
{
    Machine m(run);
    return m.run_all(error, fault);
}

} // namespace gp
} // namespace vora_sim

bool vora_sim_gp_run_program(const u32 *words, size_t nwords, const float *constants, u32 nconstants,
                             const float *inputs, u32 nvertices, float *outputs, std::string *error)
{
    vora_sim::gp::ProgramRun run;
    run.words = words;
    run.nwords = nwords;
    run.constants = constants;
    run.nconstants = nconstants;
    run.inputs = inputs;
    run.nvertices = nvertices;
    run.outputs = outputs;
    return vora_sim::gp::run_program(run, error);
}
