// Interpreter of PP programs on a quad of fragments.
#include "sim/pp/pp_interp.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "sim/pp/pp_format.h"

namespace vora_sim {
namespace pp {

namespace {

// Executes programs for four fragments, together only where one fragment depends on another.
// run_quad lets each lane run alone, word by word, until it ends or reaches a word that needs its
// neighbours; the waiting lanes then run that word as a group. A word comes from instruction_at,
// which decodes, checks and caches it, then passes through the steps of Quad::run_word, and
// advance picks the lane's next address. Lanes share the environment, the decoded words and one
// error string, while registers, stack memory and return entries belong to each lane. The first
// failure stops the whole quad.
constexpr u32 kReturnStackDepth = 64;
/* Expected length of a relative jump's target: read from its own header. */
constexpr u32 kLengthFromHeader = 0xFFFFFFFFu;

// Starts at zero, and callers lean on that: components that a varying fetch, a uniform load past
// the end or a depth and stencil read does not fill come out as 0.
struct Vec4 {
    float v[4] = {0, 0, 0, 0};
    float &operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

// The clamps test for NaN first, because both comparisons are false for a NaN and it would
// otherwise pass through; it becomes 0. Truncation drops the fraction towards zero, so -1.7 gives
// -1.
float apply_mode(float x, u32 mode)
{
    switch (mode) {
    case kOutputClamp01: return std::isnan(x) ? 0.0f : (x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x));
    case kOutputClamp0Inf: return std::isnan(x) ? 0.0f : (x < 0.0f ? 0.0f : x);
    case kOutputTruncate: return std::trunc(x);
    default: return x;
    }
}

Vec4 apply_mode(Vec4 v, u32 mode)
{
    for (int i = 0; i < 4; ++i) v[i] = apply_mode(v[i], mode);
    return v;
}

// The absolute value comes before the negation, so with both flags set 3 and -3 both give -3. In
// the other order the negation would be lost.
float modifiers(float x, bool abs, bool neg)
{
    if (abs) x = std::fabs(x);
    return neg ? -x : x;
}

// With a NaN operand the ordered comparisons and equality are false and kCmpNe is true. A code
// outside the list compares as false, so a jump under it is not taken.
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

float scale_of(u32 code)
{
    /* The scaled forms share their codes in the multipliers and the adders. */
    static_assert(u32{kMulMulX2} == kAddAddX2 && u32{kMulMulX4} == kAddAddX4 && u32{kMulMulX8} == kAddAddX8 &&
                      u32{kMulMulD8} == kAddAddD8 && u32{kMulMulD4} == kAddAddD4 && u32{kMulMulD2} == kAddAddD2,
                  "scaled multiplier and adder codes differ");
    static_assert(kMulMul == 0 && kMulMulX2 == 1 && kMulMulX4 == 2 && kMulMulX8 == 3 && kMulMulD8 == 5 && kMulMulD4 == 6 &&
                      kMulMulD2 == 7,
                  "the factors below are indexed by the scaled forms' codes");
    // Indexed directly by the opcode. No scaled form has code 4, so that entry only keeps the
    // later factors in position; callers pass just the seven scaled codes. For example kMulMulD4
    // is 6 and selects 0.25.
    static const float k[kMulMulD2 + 1] = {1.0f, 2.0f, 4.0f, 8.0f, 0.0f, 0.125f, 0.25f, 0.5f};
    return k[code];
}

/* A register value used as an integer (index, component, jump distance). */
bool to_integer(float v, s64 limit, s64 *out)
{
    // Written as a negated range check so that a NaN, which fails both comparisons, is refused
    // along with values at or beyond the limit. It has to come before the cast, since converting
    // an out-of-range float to an integer is undefined. Rounding is downwards: 2.7 gives 2 and
    // -0.5 gives -1.
    if (!(v > -static_cast<float>(limit) && v < static_cast<float>(limit))) return false;
    *out = static_cast<s64>(std::floor(v));
    return true;
}

/* Varying opcodes that pass on their source register. */
bool reads_var_source(u32 op)
{
    return op == kVarMov || op == kVarMovDivY || op == kVarMovDivZ || op == kVarMovDivW || op == kVarMovCube ||
           op == kVarNorm3;
}

/* The time steps of a word, latest last. */
enum class Step { Inputs, Multipliers, Adders, Last };

// True for a word whose result depends on other lanes: a lookup that derives its level of detail
// from the coordinate footprint, or a derivative in either adder. run_quad uses this to decide
// whether a lane may run the word alone, so a new operation that reads another lane has to be
// added here.
bool needs_quad(const Instruction &w)
{
    auto derivative = [](u32 op) { return op == kAddDerx || op == kAddDery; };
    return (w.has(Unit::Tex) && !w.tex.explicit_lod) || (w.has(Unit::Add4) && derivative(w.add4.opcode)) ||
           (w.has(Unit::Add1) && derivative(w.add1.opcode));
}

/* The lookup unit's vector-result forms (the first arctangent steps, the vector-by-scalar multiply
 * and move) and the store unit's stack and relative stores, register moves and sub-register loads
 * and stores need one shared resource, so a word holds at most one of them. Store opcode 0 is the
 * whole-register move (a register store encodes the same), opcode 1 the one-component move and the
 * sub-register store. */
bool lut_and_store_share_a_resource(const Instruction &w)
{
    if (!w.has(Unit::Lut) || !w.has(Unit::Store)) return false;
    bool lut_vector = w.lut.form == kLutTwoInputVectorResult || w.lut.form == kLutVectorByScalar;
    u32 op = w.store.op;
    return lut_vector && (op == kStoreStReg || op == kStoreStSubreg || op == kStoreStRel || op == kStoreStStack ||
                          op == kStoreLdSubreg);
}

/* A word that needs the neighbouring fragments holds no access that may not share its word: a
 * stack or relative store, or a uniform, relative or varying read at a run-time index (stack
 * loads at an index may). Names the access, or null. */
const char *access_beside_neighbours(const Instruction &w)
{
    if (!needs_quad(w)) return nullptr;
    if (w.has(Unit::Store) && w.store.op == kStoreStStack) return "a stack store";
    if (w.has(Unit::Store) && w.store.op == kStoreStRel) return "a relative store";
    if (w.has(Unit::Load) && w.load.indexed && w.load.op == kLoadLdUniform) return "a uniform read at a run-time index";
    if (w.has(Unit::Load) && w.load.indexed && w.load.op == kLoadLdRel) return "a relative read at a run-time index";
    // A varying read uses a register only as its index, so the presence of an index register marks
    // the run-time access. A constant varying index is allowed beside the neighbours.
    if (w.has(Unit::Var) && var_op_reads_varying(w.var.op) && w.var.in.reg != kVarNoRegister)
        return "a varying read at a run-time index";
    return nullptr;
}

/* The pad-word rule: which register the varying, texture or load unit reads as an embedded
 * constant, or -1. */
int first_word_constant_read(const Instruction &w, const char **unit)
{
    // The units are checked in turn and the first offending register is returned. The unit name is
    // set for each unit examined, so it means something only when the result is not -1.
    auto is_const = [](u32 reg) { return reg == kRegConst0 || reg == kRegConst1; };
    if (w.has(Unit::Var)) {
        *unit = "varying";
        u32 op = w.var.op;
        bool reads = reads_var_source(op) || (var_op_reads_varying(op) && w.var.in.reg != kVarNoRegister);
        if (reads && is_const(w.var.in.reg)) return static_cast<int>(w.var.in.reg);
    }
    if (w.has(Unit::Tex)) {
        *unit = "texture";
        // A sub-register number packs the register in the upper bits and the component in the low
        // two, so shifting right by 2 leaves the register: 14 is component 2 of register 3.
        if (w.tex.lod_select == kLodSelectRegister && is_const(w.tex.lod_sub >> 2)) return static_cast<int>(w.tex.lod_sub >> 2);
        if (w.tex.sampler_reg && is_const(w.tex.sampler_sub >> 2)) return static_cast<int>(w.tex.sampler_sub >> 2);
    }
    if (w.has(Unit::Load)) {
        *unit = "load";
        const LoadField &f = w.load;
        if (f.indexed && is_const(f.index_sub >> 2)) return static_cast<int>(f.index_sub >> 2);
        if (f.op == kLoadLdRel && is_const(f.xtra_sub >> 2)) return static_cast<int>(f.xtra_sub >> 2);
        // For a register load the offset field is not an address but the number of the register to
        // copy.
        if (f.op == kLoadLdReg && is_const(static_cast<u32>(f.offset) & 0xFu)) return static_cast<int>(static_cast<u32>(f.offset) & 0xFu);
    }
    return -1;
}

// Where a return resumes and how many words the instruction there must have. The length is the
// calling word's next_length, so it is 0 when nothing follows the call; advance reports that only
// when the return is taken.
struct ReturnEntry {
    u32 address;
    u32 length;
};

/* One fragment's state. */
class Lane {
public:
    int index = 0;
    const FragmentInput *in = nullptr;
    Vec4 r[kRegisters];
    std::vector<float> memory; /* stack and relative space */
    // Counts rows of four components; stack accesses and kStoreLea multiply it by 4 to reach a
    // component of memory. With sp 2, a stack offset of 0 means component 8.
    u32 sp = 0;
    ReturnEntry returns[kReturnStackDepth];
    u32 return_depth = 0;
    // Byte address of the word to run next. Instruction::address counts words instead, so the
    // branch code multiplies that by 4.
    u32 pc = 0;
    // Number of words that the previous word or jump announced for the instruction at pc;
    // lane_word compares it with the decoded length unless it is kLengthFromHeader.
    u32 expected_length = 0;
    bool ended = false;
    bool discarded = false;
    // Set while the lane stands before a word that needs its neighbours. The lane does not move
    // until run_quad has run that word for the group.
    bool waiting = false;
    bool active = false; /* running the current word */
    u64 count = 0;

    /* Per-word state. */
    const Instruction *word = nullptr;
    // Kept so that get can refuse a read of the texture or load result before it exists.
    Step step = Step::Inputs;
    bool has_var = false;
    // Held apart from the registers because the texture unit and the footprint calculation take
    // their coordinate from here, whether or not the word also writes it to a register.
    Vec4 var_out;
    // Multiplier results after their output mode, held in full even if the mask writes fewer
    // components or none. The adders can take them directly and the select operations test them.
    // They are not cleared between words, so readers first check that the word has the unit.
    Vec4 mul4_out;
    float mul1_out = 0.0f;
    bool jumped = false;
    bool called = false;
    bool returned = false;
    u32 jump_address = 0;
    u32 jump_length = 0;

    // A register write waiting for commit. Queuing makes the units of one step read the values
    // from before that step, and keeps a derivative from seeing a neighbour's new result too
    // early.
    struct Write {
        u32 reg;
        u32 comp;
        float value;
    };
    // More than a step can queue: the input step is the largest, with up to four components each
    // from the varying, texture and load units, 12 in all.
    Write pending[40];
    int n_pending = 0;
};

// Runs one word at a time for a group of lanes. Methods that can fail record a message through
// fail and return false, which callers pass straight up; unmodelled and memory_fault tell run_quad
// the kind of failure. An object serves one run_quad call, since its flags are not reset.
class Quad {
public:
    Quad(const ProgramEnv &env, std::string *error) : env_(env), error_(error) {}

    Lane lane[4];
    bool unmodelled = false;
    bool memory_fault = false;

    /* Runs word `w` for the lanes in `set`. */
    bool run_word(const Instruction &w, Lane *const *set, int n)
    {
        // All lanes get the word and become active before the first unit runs, because the
        // footprint and the derivatives look at other lanes while one lane is being processed.
        for (int i = 0; i < n; ++i) begin(*set[i], w);
        Lane *const *end = set + n;
        // Finishes one unit for the whole group before the next unit starts. The texture unit
        // depends on this, as its footprint needs the varying results of the other lanes.
        auto each = [&](bool (Quad::*fn)(Lane &)) {
            for (Lane *const *l = set; l != end; ++l) {
                if (!(this->*fn)(**l)) return false;
            }
            return true;
        };
        auto commit_all = [&]() {
            for (Lane *const *l = set; l != end; ++l) commit(**l);
        };
        auto at_step = [&](Step s) {
            for (Lane *const *l = set; l != end; ++l) (*l)->step = s;
        };
        // Results become visible at step boundaries. The multipliers see registers loaded by this
        // word, the adders see what the multipliers wrote, and the lookup, store and branch units
        // see the adders' writes, while units of one step do not see each other's register writes.
        // Moving a commit would change what programs compute.
        at_step(Step::Inputs);
        if (!each(&Quad::run_var) || !each(&Quad::run_tex) || !each(&Quad::run_load)) return false;
        commit_all();
        at_step(Step::Multipliers);
        if (!each(&Quad::run_multipliers)) return false;
        commit_all();
        at_step(Step::Adders);
        if (!each(&Quad::run_adders)) return false;
        commit_all();
        at_step(Step::Last);
        if (!each(&Quad::run_last)) return false;
        commit_all();
        // Cleared so that a lane which ends here no longer lends its coordinate to a later
        // footprint.
        for (Lane *const *l = set; l != end; ++l) (*l)->active = false;
        return true;
    }

private:
    const ProgramEnv &env_;
    std::string *error_;

    bool fail(const std::string &what)
    {
        // Keeps the first message, so a later failure cannot hide the cause. This relies on
        // run_quad clearing the string before the run.
        if (error_->empty()) *error_ = what;
        return false;
    }

    // Marks the failure as a limit of the model rather than an error in the program; run_quad
    // turns the flag into RunFault::Unmodelled.
    bool not_modelled(const std::string &what)
    {
        unmodelled = true;
        return fail(what + " is not modelled");
    }

    void begin(Lane &l, const Instruction &w)
    {
        l.word = &w;
        l.active = true;
        l.has_var = false;
        l.jumped = l.called = l.returned = false;
        l.n_pending = 0;
    }

    /* Register read with the pseudo-register and constant-block rules. */
    bool get(const Lane &l, u32 reg, u32 comp, float *out)
    {
        const Instruction &w = *l.word;
        // Embedded constants belong to the word and not to the lane, so they are read from the
        // instruction. A block the word does not carry is an error and does not read as zero.
        if (reg == kRegConst0 || reg == kRegConst1) {
            int b = static_cast<int>(reg - kRegConst0);
            if (!w.const_present[b]) {
                return fail(fmt("an operand reads constant block %d, which the instruction does not carry", b));
            }
            *out = w.consts[b][comp];
            return true;
        }
        // The two result registers can be read only in a word that has the producing unit, and
        // only after the input step has committed. A read in a later word without that unit fails,
        // although the old value is still in r.
        if (reg == kRegTexResult || reg == kRegLoadResult) {
            bool tex = reg == kRegTexResult;
            if (!w.has(tex ? Unit::Tex : Unit::Load)) {
                return fail(fmt("reads the %s result %s in a word without a %s unit", tex ? "texture" : "load",
                                tex ? "r14" : "r15", tex ? "texture" : "load"));
            }
            if (l.step == Step::Inputs) {
                return fail(fmt("reads the %s result at the step that produces it", tex ? "texture" : "load"));
            }
        }
        *out = l.r[reg][static_cast<int>(comp)];
        return true;
    }
    bool sub(const Lane &l, u32 s, float *out) { return get(l, s >> 2, s & 3u, out); }
    bool scalar(const Lane &l, const ScalarOperand &op, float *out)
    {
        if (!sub(l, op.sub, out)) return false;
        *out = modifiers(*out, op.abs, op.neg);
        return true;
    }
    bool vec(const Lane &l, const VecOperand &op, Vec4 *out)
    {
        for (int i = 0; i < 4; ++i) {
            if (!get(l, op.reg, op.swizzle[i], &(*out)[i])) return false;
            (*out)[i] = modifiers((*out)[i], op.abs, op.neg);
        }
        return true;
    }
    bool whole(const Lane &l, u32 reg, Vec4 *out)
    {
        for (u32 i = 0; i < 4; ++i) {
            if (!get(l, reg, i, &(*out)[static_cast<int>(i)])) return false;
        }
        return true;
    }

    // Queues the write; commit applies it at the end of the step. Constants cannot be written at
    // all, and the texture and load results only by their own units, which pass pseudo_ok.
    bool put(Lane &l, u32 reg, u32 comp, float value, bool pseudo_ok = false)
    {
        if (reg == kRegConst0 || reg == kRegConst1) return fail(fmt("write to the constant register %u", reg));
        if (!pseudo_ok && (reg == kRegTexResult || reg == kRegLoadResult)) {
            return fail(fmt("write to the pseudo register %u", reg));
        }
        if (l.n_pending >= 40) return fail("too many register writes in one step");
        l.pending[l.n_pending++] = {reg, comp, value};
        return true;
    }
    bool put_vec(Lane &l, u32 reg, u32 mask, const Vec4 &v, bool pseudo_ok = false)
    {
        for (u32 i = 0; i < 4; ++i) {
            if ((mask & (1u << i)) && !put(l, reg, i, v[static_cast<int>(i)], pseudo_ok)) return false;
        }
        return true;
    }
    bool put_sub(Lane &l, u32 s, float value) { return put(l, s >> 2, s & 3u, value); }
    // Applies the queue in order, so when two units of a step write the same component the later
    // one wins: the scalar multiplier over the vector multiplier, the store unit over the lookup
    // unit.
    void commit(Lane &l)
    {
        for (int i = 0; i < l.n_pending; ++i) l.r[l.pending[i].reg][static_cast<int>(l.pending[i].comp)] = l.pending[i].value;
        l.n_pending = 0;
    }

    /* ---- varying unit ---- */

    bool run_var(Lane &l)
    {
        const Instruction &w = *l.word;
        if (!w.has(Unit::Var)) return true;
        const VarField &f = w.var;
        Vec4 v;
        switch (f.op) {
        case kVarVar: case kVarVarDivY: case kVarVarDivZ: case kVarVarDivW: case kVarVarCube: {
            if (!env_.has_varyings) return not_modelled("reading varyings here");
            // siz holds the component count less one, and the index counts groups of that size.
            // With siz 1 and index 3 the read covers components 6 and 7, and z and w of the result
            // stay 0.
            u32 size = f.siz + 1;
            // The upper bits are the constant index; the low two bits pick the component of the
            // index register, if there is one.
            s64 index = f.b23_16 >> 2;
            if (f.in.reg != kVarNoRegister) {
                float x;
                s64 extra;
                if (!get(l, f.in.reg, f.b23_16 & 3u, &x)) return false;
                /* The index is operand 0, read with its sign modifiers like any operand of the unit. */
                x = modifiers(x, f.in.abs, f.in.neg);
                if (!to_integer(x, 1 << 20, &extra)) return fail(fmt("varying index %g out of range", static_cast<double>(x)));
                index += extra;
            }
            s64 first = index * size;
            // Both ends are compared in signed 64-bit arithmetic, so a negative run-time index is
            // caught before it addresses the array.
            if (first < 0 || first + size > kVaryingComponents) {
                return fail(fmt("varying components %lld to %lld lie outside the %u varying components",
                                static_cast<long long>(first), static_cast<long long>(first + size - 1), kVaryingComponents));
            }
            for (u32 i = 0; i < size; ++i) v[static_cast<int>(i)] = l.in->varyings[first + i];
            break;
        }
        case kVarMov: case kVarMovDivY: case kVarMovDivZ: case kVarMovDivW: case kVarMovCube: case kVarNorm3:
            if (f.in.reg == kVarNoRegister) return fail(fmt("varying %s without a source register", var_op_name(f.op)));
            for (int i = 0; i < 4; ++i) {
                if (!get(l, f.in.reg, f.in.swizzle[i], &v[i])) return false;
                v[i] = modifiers(v[i], f.in.abs, f.in.neg);
            }
            break;
        case kVarPos:
            for (int i = 0; i < 4; ++i) v[i] = l.in->position[i];
            break;
        case kVarPoint:
            v[0] = l.in->point_coord[0];
            v[1] = l.in->point_coord[1];
            v[3] = 1.0f;
            break;
        case kVarMiscVal: v[0] = truth(l.in->front_facing); break;
        default: return not_modelled(fmt("varying operation %u", f.op));
        }
        // The first switch fetched the value and this one reshapes it, so the varying and register
        // forms of an operation share one path.
        switch (f.op) {
        case kVarVarDivY: case kVarMovDivY: divide(v, v[1]); break;
        case kVarVarDivZ: case kVarMovDivZ: divide(v, v[2]); break;
        case kVarVarDivW: case kVarMovDivW: divide(v, v[3]); break;
        case kVarVarCube: case kVarMovCube: cube(v); break;
        case kVarNorm3: {
            if (f.b7_8 != kNorm3DefaultMode) return not_modelled(fmt("norm3 mode %u", f.b7_8));
            // Normalises xyz and leaves the length in w: (3, 0, 4) becomes (0.6, 0, 0.8, 5),
            // whatever w was. A zero vector divides 0 by 0, which gives NaN in xyz and a length of
            // 0.
            float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int i = 0; i < 3; ++i) v[i] /= len;
            v[3] = len;
            break;
        }
        default: break;
        }
        v = apply_mode(v, f.out_mode);
        // Set even when nothing is written to a register, because run_tex refuses a lookup without
        // it.
        l.has_var = true;
        l.var_out = v;
        return !f.writes || put_vec(l, f.out_reg, f.mask, v);
    }

    // The divisor has to be a copy, as callers pass a component of v itself. Dividing (2, 4, 6, 8)
    // by its y gives (0.5, 1, 1.5, 2); through a reference the divisor would turn into 1 after the
    // second step and z and w would stay 6 and 8.
    static void divide(Vec4 &v, float d)
    {
        for (int i = 0; i < 4; ++i) v[i] /= d;
    }

    // Picks the axis of largest magnitude, ties going to x and then y, and maps the other two
    // components to 0..1 on that face. Faces 0 to 5 are +x, -x, +y, -y, +z, -z; z receives the
    // signed major component and w the face. For (2, 1, 0) the face is 0, s is 0.5 and t is 0.5 *
    // -1 / 2 + 0.5 = 0.25. A zero vector lands on face 0 with NaN coordinates.
    static void cube(Vec4 &v)
    {
        float x = v[0], y = v[1], z = v[2];
        float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
        float sc, tc, ma;
        int face;
        if (ax >= ay && ax >= az) {
            face = x >= 0.0f ? 0 : 1;
            ma = x;
            sc = x >= 0.0f ? -z : z;
            tc = -y;
        } else if (ay >= az) {
            face = y >= 0.0f ? 2 : 3;
            ma = y;
            sc = x;
            tc = y >= 0.0f ? z : -z;
        } else {
            face = z >= 0.0f ? 4 : 5;
            ma = z;
            sc = z >= 0.0f ? x : -x;
            tc = -y;
        }
        float m = std::fabs(ma);
        v[0] = 0.5f * sc / m + 0.5f;
        v[1] = 0.5f * tc / m + 0.5f;
        v[2] = ma;
        v[3] = static_cast<float>(face);
    }

    /* ---- texture unit ---- */

    bool descriptor(u32 index, u32 td[16])
    {
        // Descriptors handed over directly take precedence over the table in GPU memory. Either
        // way the result is 16 words, or 64 bytes.
        if (env_.descriptors != nullptr) {
            if (index >= env_.descriptor_count) {
                return fail(fmt("sampler %u beyond the %u texture descriptors", index, env_.descriptor_count));
            }
            std::memcpy(td, env_.descriptors[index], 64);
            return true;
        }
        if (index >= env_.td_count) return fail(fmt("sampler %u beyond the %u texture descriptors", index, env_.td_count));
        u32 address = 0;
        // The table holds 4-byte addresses, so a lookup takes two reads: the entry, then the
        // descriptor it points to. A missing memory callback counts as a failed read and is
        // reported as a memory fault too.
        u32 entry = env_.td_table_address + index * 4u;
        if (!env_.memory || !env_.memory(entry, &address, 4) || !env_.memory(address, td, 64)) {
            memory_fault = true;
            return fail(fmt("texture descriptor %u lies outside GPU memory", index));
        }
        return true;
    }

    bool run_tex(Lane &l)
    {
        const Instruction &w = *l.word;
        if (!w.has(Unit::Tex)) return true;
        const TexField &f = w.tex;
        // The coordinate comes from the varying unit of the same word, not from a register. begin
        // clears has_var, so a result left from an earlier word cannot be used.
        if (!l.has_var) return fail("texture lookup without a coordinate from the varying unit");
        if (f.lod_select == kLodSelectReplace) return not_modelled("level-of-detail replacement");
        if (!f.bit42 || f.bit43) return not_modelled("texture flag bits 42/43 other than the default");
        s64 index = f.sampler_index;
        if (f.sampler_reg) {
            float x;
            s64 extra;
            if (!sub(l, f.sampler_sub, &x)) return false;
            if (!to_integer(x, 1 << 20, &extra)) return fail(fmt("sampler index %g out of range", static_cast<double>(x)));
            index += extra;
        }
        if (index < 0) return fail("negative sampler index");
        // The offset is in sixteenths of a level: 24 means 1.5. A register value and, without
        // explicit_lod, the footprint are added on top, so the terms combine and do not replace
        // each other.
        float lod = static_cast<float>(f.lod_offset16) / 16.0f;
        if (f.lod_select == kLodSelectRegister) {
            float x;
            if (!sub(l, f.lod_sub, &x)) return false;
            lod += x;
        }
        u32 td[16];
        if (!descriptor(static_cast<u32>(index), td)) return false;
        if (!f.explicit_lod) lod += footprint_lod(l, td);
        Vec4 rgba;
        std::string what;
        SampleFault fault = sample_texture(td, env_.memory ? env_.memory : MemoryRead(no_memory), l.var_out.v, lod, rgba.v, &what);
        if (fault != SampleFault::None) {
            // Carries the sampler's kind of fault over into the flags, so that run_quad can report
            // it by its cause and not as a program error.
            if (fault == SampleFault::Unmodelled) unmodelled = true;
            if (fault == SampleFault::Memory) memory_fault = true;
            return fail(fmt("sampler %lld: ", static_cast<long long>(index)) + what);
        }
        Vec4 out;
        for (int i = 0; i < 4; ++i) out[i] = apply_mode(rgba[static_cast<int>(f.swizzle[i])], f.out_mode);
        return put_vec(l, kRegTexResult, 0xF, out, true);
    }

    // Used when the environment has no memory callback. It refuses each read, so sample_texture
    // receives something it can call.
    static bool no_memory(u32, void *, size_t) { return false; }

    /* log2 of the coordinate's footprint in texels, from the lanes of the quad. */
    float footprint_lod(const Lane &l, const u32 td[16])
    {
        float w = static_cast<float>(td_field(td, 98, 86));
        float h = static_cast<float>(td_field(td, 111, 99));
        if (td_field(td, 41, 39) == 1) w = h = 1.0f; /* coordinates already in texels */
        // A lane that is not running this word lends no coordinate; the current lane's own is used
        // in its place, which makes that part of the difference 0.
        auto coord = [&](int i, int c) {
            const Lane &o = lane[i];
            return o.active && o.has_var ? o.var_out[c] : l.var_out[c];
        };
        int q = l.index;
        // Bit 0 of the lane number selects the x neighbour and bit 1 the y neighbour, so both
        // lanes of a pair compute the same difference. With w 256, s differing by 1/64 across x
        // and nothing else changing, dsdx is 4 and the level is 2.
        float dsdx = (coord(q | 1, 0) - coord(q & ~1, 0)) * w, dtdx = (coord(q | 1, 1) - coord(q & ~1, 1)) * h;
        float dsdy = (coord(q | 2, 0) - coord(q & ~2, 0)) * w, dtdy = (coord(q | 2, 1) - coord(q & ~2, 1)) * h;
        float rho = std::fmax(std::sqrt(dsdx * dsdx + dtdx * dtdx), std::sqrt(dsdy * dsdy + dtdy * dtdy));
        // The logarithm of 0 would be minus infinity; -128 keeps the sum with the offsets finite.
        // Lanes with equal coordinates end up here, as they do in Interpreter::run.
        return rho > 0.0f ? std::log2(rho) : -128.0f;
    }

    /* ---- load unit ---- */

    bool memory_address(Lane &l, s64 component, u32 count, const char *what, u64 *out)
    {
        u64 size = l.memory.size();
        // The whole range has to fit: in 8 rows, or 32 components, four components at 28 pass and
        // at 30 fail. The sign is tested first because the cast would turn a negative value into a
        // huge one.
        if (component < 0 || static_cast<u64>(component) + count > size) {
            return fail(fmt("%s at component %lld outside the %llu components of the stack", what,
                            static_cast<long long>(component), static_cast<unsigned long long>(size)));
        }
        *out = static_cast<u64>(component);
        return true;
    }

    /* (offset + index) * 2^scale, the component address of a load or store before its base. */
    bool scaled_address(const Lane &l, s32 offset, bool indexed, u32 index_sub, u32 scale, s64 *out)
    {
        // The index is added before scaling, so it counts units of 2^scale components: offset 3,
        // index 1 and scale 2 give component 16. The caller adds the stack pointer or base
        // afterwards, unscaled by this factor.
        s64 index = 0;
        if (indexed) {
            float x;
            if (!sub(l, index_sub, &x)) return false;
            if (!to_integer(x, 1 << 24, &index)) return fail(fmt("address index %g out of range", static_cast<double>(x)));
        }
        *out = (static_cast<s64>(offset) + index) * (1 << scale);
        return true;
    }

    bool run_load(Lane &l)
    {
        const Instruction &w = *l.word;
        if (!w.has(Unit::Load)) return true;
        const LoadField &f = w.load;
        u32 count = 1u << f.scale;
        Vec4 v;
        if (f.op == kLoadLdReg) {
            // Both accepted scales copy the whole register. Other forms are refused and not
            // approximated.
            if (f.indexed || f.xtra_sub != 0 || (f.scale != kScale1 && f.scale != kScale4) || f.offset < 0 ||
                static_cast<u32>(f.offset) >= kRegisters) {
                return not_modelled("indexed or partial register load");
            }
            if (!whole(l, static_cast<u32>(f.offset), &v)) return false;
            return put_vec(l, kRegLoadResult, 0xF, v, true);
        }
        s64 address;
        if (!scaled_address(l, f.offset, f.indexed, f.index_sub, f.scale, &address)) return false;
        if (f.op == kLoadLdUniform) {
            if (!env_.has_uniforms) return not_modelled("loading uniforms here");
            /* A row load may run past the last uniform (a vec3 at the end): those components read 0. */
            if (address < 0 || static_cast<u64>(address) >= env_.uniform_count) {
                return fail(fmt("uniform load at component %lld outside the %u uniform components",
                                static_cast<long long>(address), env_.uniform_count));
            }
            // With 7 uniform components, a row load at 4 reads components 4, 5 and 6 and leaves w
            // at 0. The start was checked above, so at least one component is read.
            for (u32 i = 0; i < count && static_cast<u64>(address) + i < env_.uniform_count; ++i) {
                v[static_cast<int>(i)] = env_.uniforms[address + i];
            }
        } else {
            if (f.op == kLoadLdStack) {
                address += static_cast<s64>(l.sp) * 4;
            } else {
                // A relative access takes its base from a register, as a component address of the
                // kind kStoreLea produces. Stack and relative accesses reach the same memory of
                // the lane.
                float base;
                s64 b;
                if (!sub(l, f.xtra_sub, &base)) return false;
                if (!to_integer(base, 1 << 24, &b)) return fail(fmt("base address %g out of range", static_cast<double>(base)));
                address += b;
            }
            u64 at;
            if (!memory_address(l, address, count, f.op == kLoadLdStack ? "stack load" : "relative load", &at)) return false;
            for (u32 i = 0; i < count; ++i) v[static_cast<int>(i)] = l.memory[at + i];
        }
        return put_vec(l, kRegLoadResult, 0xF, v, true);
    }

    /* ---- multipliers ---- */

    bool mul_op(u32 op, float a, float b, float *out)
    {
        switch (op) {
        case kMulMul: case kMulMulX2: case kMulMulX4: case kMulMulX8: case kMulMulD8: case kMulMulD4: case kMulMulD2:
            *out = a * b * scale_of(op);
            return true;
        // Logic works on floats: a nonzero value, NaN included, counts as true, and results are 1
        // or 0. With one NaN operand, fmin and fmax return the other one.
        case kMulNot: *out = truth(a == 0.0f); return true;
        case kMulAnd: *out = truth(a != 0.0f && b != 0.0f); return true;
        case kMulOr: *out = truth(a != 0.0f || b != 0.0f); return true;
        case kMulXor: *out = truth((a != 0.0f) != (b != 0.0f)); return true;
        case kMulCmpNe: *out = truth(a != b); return true;
        case kMulCmpGt: *out = truth(a > b); return true;
        case kMulCmpGe: *out = truth(a >= b); return true;
        case kMulCmpEq: *out = truth(a == b); return true;
        case kMulMin: *out = std::fmin(a, b); return true;
        case kMulMax: *out = std::fmax(a, b); return true;
        case kMulMov: *out = a; return true;
        default: return not_modelled(fmt("multiplier operation %s", mul_op_name(op)));
        }
    }

    static bool multiplier_one_operand(u32 op) { return op == kMulNot || op == kMulMov; }

    bool run_multipliers(Lane &l)
    {
        const Instruction &w = *l.word;
        if (w.has(Unit::Mul4)) {
            const AluField &f = w.mul4;
            Vec4 a, b;
            if (!vec(l, f.vin[0], &a)) return false;
            // One-operand operations leave operand 1 unread, since its unused fields could name a
            // constant block that the word lacks and fail the run for nothing.
            if (!multiplier_one_operand(f.opcode) && !vec(l, f.vin[1], &b)) return false;
            for (int i = 0; i < 4; ++i) {
                if (!mul_op(f.opcode, a[i], b[i], &l.mul4_out[i])) return false;
            }
            // The output mode is applied before the value is kept, so an adder that takes the
            // product directly sees it clamped or truncated.
            l.mul4_out = apply_mode(l.mul4_out, f.out_mode);
            if (f.writes && !put_vec(l, f.out_reg, f.mask, l.mul4_out)) return false;
        }
        if (w.has(Unit::Mul1)) {
            const AluField &f = w.mul1;
            float a, b = 0.0f;
            if (!scalar(l, f.sin[0], &a)) return false;
            if (!multiplier_one_operand(f.opcode) && !scalar(l, f.sin[1], &b)) return false;
            if (!mul_op(f.opcode, a, b, &l.mul1_out)) return false;
            l.mul1_out = apply_mode(l.mul1_out, f.out_mode);
            if (f.writes && !put_sub(l, f.out_sub, l.mul1_out)) return false;
        }
        return true;
    }

    /* ---- adders ---- */

    bool add_op(u32 op, float a, float b, float *out)
    {
        switch (op) {
        case kAddAdd: case kAddAddX2: case kAddAddX4: case kAddAddX8: case kAddAddD8: case kAddAddD4: case kAddAddD2:
            *out = (a + b) * scale_of(op);
            return true;
        // Measured from the floor, so a negative input also gives a fraction that counts upwards:
        // -1.25 gives 0.75.
        case kAddFrac: *out = a - std::floor(a); return true;
        case kAddCmpNe: *out = truth(a != b); return true;
        case kAddCmpGt: *out = truth(a > b); return true;
        case kAddCmpGe: *out = truth(a >= b); return true;
        case kAddCmpEq: *out = truth(a == b); return true;
        case kAddFloor: *out = std::floor(a); return true;
        case kAddCeil: *out = std::ceil(a); return true;
        case kAddMin: *out = std::fmin(a, b); return true;
        case kAddMax: *out = std::fmax(a, b); return true;
        case kAddMov: *out = a; return true;
        default: return not_modelled(fmt("adder operation %s", add_op_name(op)));
        }
    }

    // Names the horizontal sums and swz too, though add_op has no case for them: the vector adder
    // computes them itself, and in the scalar adder they end in not_modelled.
    static bool adder_one_operand(u32 op)
    {
        return op == kAddFrac || op == kAddFloor || op == kAddCeil || op == kAddHadd3 || op == kAddHadd4 || op == kAddSwz ||
               op == kAddMov;
    }

    /* Operands of a derivative: operand 0 at the upper lane, operand 1 at the lower lane. */
    bool derivative_lanes(const Lane &l, u32 op, const Lane **hi, const Lane **lo)
    {
        int q = l.index;
        // For lane 2, kAddDerx gives lanes 3 and 2, and kAddDery gives lanes 2 and 0. Both lanes
        // of a pair get the same two, so they compute the same derivative.
        int bit = op == kAddDerx ? 1 : 2;
        *hi = &lane[q | bit];
        *lo = &lane[q & ~bit];
        return true;
    }

    bool run_adders(Lane &l)
    {
        const Instruction &w = *l.word;
        if (w.has(Unit::Add4)) {
            const AluField &f = w.add4;
            Vec4 a, b, out;
            bool derivative = f.opcode == kAddDerx || f.opcode == kAddDery;
            if (derivative) {
                if (f.from_mul) return fail("a derivative reads the multiplier's direct result");
                const Lane *hi, *lo;
                derivative_lanes(l, f.opcode, &hi, &lo);
                // These reads reach into other lanes' registers. The values hold still here,
                // because the lanes committed their multiplier results before this step and adder
                // results wait in the queue until the whole group is done.
                if (!vec(*hi, f.vin[0], &a) || !vec(*lo, f.vin[1], &b)) return false;
                // The unit adds, so a difference appears only when operand 1 carries the negate
                // modifier: 5 at the upper lane and 3 at the lower one then give 2.
                for (int i = 0; i < 4; ++i) out[i] = a[i] + b[i];
            } else {
                // Only operand 0 can take the multiplier's result, still through its swizzle and
                // modifiers. The value does not pass through a register, so the multiplier need
                // not write one.
                if (f.from_mul) {
                    if (!w.has(Unit::Mul4)) return fail("vector adder reads a missing vector multiplier");
                    for (int i = 0; i < 4; ++i) a[i] = modifiers(l.mul4_out[f.vin[0].swizzle[i]], f.vin[0].abs, f.vin[0].neg);
                } else if (!vec(l, f.vin[0], &a)) {
                    return false;
                }
                if (!adder_one_operand(f.opcode) && !vec(l, f.vin[1], &b)) return false;
                switch (f.opcode) {
                case kAddHadd3:
                case kAddHadd4: {
                    // The sum goes to all four components and the write mask picks among them. (1,
                    // 2, 3, 4) gives 6 for hadd3 and 10 for hadd4.
                    float sum = a[0] + a[1] + a[2];
                    if (f.opcode == kAddHadd4) sum += a[3];
                    for (int i = 0; i < 4; ++i) out[i] = sum;
                    break;
                }
                case kAdd2x2Add:
                    if (f.mask & 0xCu) return fail("2x2add writes only two components");
                    // Adds the two pairs of operand 0 to x and y of operand 1: (1, 2, 3, 4) and
                    // (10, 20) give 13 and 27. z and w have no result, hence the mask check above.
                    for (int i = 0; i < 2; ++i) out[i] = a[2 * i] + a[2 * i + 1] + b[i];
                    break;
                case kAddVsel:
                    if (!w.has(Unit::Mul4)) return fail("vsel without a condition from the vector multiplier");
                    // Each component is chosen by its own condition, whereas kAddSel applies the
                    // scalar multiplier's single result to all four.
                    for (int i = 0; i < 4; ++i) out[i] = l.mul4_out[i] != 0.0f ? a[i] : b[i];
                    break;
                case kAddSwz: out = a; break;
                case kAddSel:
                    if (!w.has(Unit::Mul1)) return fail("select without a condition from the scalar multiplier");
                    for (int i = 0; i < 4; ++i) out[i] = l.mul1_out != 0.0f ? a[i] : b[i];
                    break;
                default:
                    for (int i = 0; i < 4; ++i) {
                        if (!add_op(f.opcode, a[i], b[i], &out[i])) return false;
                    }
                    break;
                }
            }
            out = apply_mode(out, f.out_mode);
            if (f.writes && !put_vec(l, f.out_reg, f.mask, out)) return false;
        }
        if (w.has(Unit::Add1)) {
            const AluField &f = w.add1;
            float a, b = 0.0f, out;
            if (f.opcode == kAddDerx || f.opcode == kAddDery) {
                if (f.from_mul) return fail("a derivative reads the multiplier's direct result");
                const Lane *hi, *lo;
                derivative_lanes(l, f.opcode, &hi, &lo);
                if (!scalar(*hi, f.sin[0], &a) || !scalar(*lo, f.sin[1], &b)) return false;
                out = a + b;
            } else {
                if (f.from_mul) {
                    if (!w.has(Unit::Mul1)) return fail("scalar adder reads a missing scalar multiplier");
                    a = modifiers(l.mul1_out, f.sin[0].abs, f.sin[0].neg);
                } else if (!scalar(l, f.sin[0], &a)) {
                    return false;
                }
                if (!adder_one_operand(f.opcode) && !scalar(l, f.sin[1], &b)) return false;
                if (f.opcode == kAddSel) {
                    if (!w.has(Unit::Mul1)) return fail("select without a condition from the scalar multiplier");
                    out = l.mul1_out != 0.0f ? a : b;
                } else if (!add_op(f.opcode, a, b, &out)) {
                    return false;
                }
            }
            if (f.writes && !put_sub(l, f.out_sub, apply_mode(out, f.out_mode))) return false;
        }
        return true;
    }

    /* ---- lookup, store and branch ---- */

    bool run_last(Lane &l)
    {
        const Instruction &w = *l.word;
        // The three units read the registers as the adders left them, so a branch condition does
        // not see what the lookup or store unit writes in the same word. Stack memory is not
        // queued: run_store changes it at once, but a load in the same word has already read it in
        // the input step.
        if (w.has(Unit::Lut) && !run_lut(l, w.lut)) return false;
        if (w.has(Unit::Store) && !run_store(l, w.store)) return false;
        if (w.has(Unit::Branch) && !run_branch(l, w.branch)) return false;
        return true;
    }

    bool run_lut(Lane &l, const LutField &f)
    {
        switch (f.form) {
        case kLutScalarFunction: {
            float x, y;
            if (!scalar(l, f.in0, &x)) return false;
            // Sine and cosine take their argument in full turns, so 0.25 gives a sine of 1. The
            // product is formed in double to keep precision for larger arguments.
            const double two_pi = 6.283185307179586;
            switch (f.func) {
            case kLutRcp: y = 1.0f / x; break;
            case kLutRcc:
                y = 1.0f / x;
                // Only infinities are brought back into range: 1/0 becomes FLT_MAX and 1/-0
                // becomes -FLT_MAX. A NaN stays.
                if (std::isinf(y)) y = std::signbit(y) ? -FLT_MAX : FLT_MAX;
                break;
            case kLutSqrt: y = std::sqrt(x); break;
            case kLutRsq: y = 1.0f / std::sqrt(x); break;
            case kLutExp: y = std::exp2(x); break;
            case kLutLog: y = std::log2(x); break;
            case kLutSin: y = static_cast<float>(std::sin(static_cast<double>(x) * two_pi)); break;
            default: /* kLutCos */ y = static_cast<float>(std::cos(static_cast<double>(x) * two_pi)); break;
            }
            return put_sub(l, f.out_sub, apply_mode(y, f.out_mode));
        }
        case kLutTwoInputVectorResult: {
            Vec4 v;
            float y;
            if (!scalar(l, f.in0, &y)) return false;
            // Prepares an arctangent that kLutVectorInputScalarResult finishes as atan(x) + z,
            // once the program has multiplied x by y. For kLutAtan2It1 with inputs y = 1 and x =
            // -1 this gives (1, -1, pi); the product is -1, and atan(-1) + pi is 3 pi / 4. Another
            // function of this form keeps 1 in y and 0 in z.
            v[0] = y;
            v[1] = 1.0f;
            if (f.func == kLutAtan2It1) {
                float x;
                if (!scalar(l, f.in1, &x)) return false;
                v[1] = 1.0f / x;
                // The sign bit picks the half turn where a comparison with 0 could not, so a y of
                // -0 with a negative x gives -pi.
                if (x < 0.0f) v[2] = std::signbit(y) ? -3.14159265358979f : 3.14159265358979f;
            }
            return put_vec(l, f.out_reg, f.mask, v);
        }
        case kLutVectorInputScalarResult: {
            Vec4 v;
            if (!vec(l, f.vin, &v)) return false;
            return put_sub(l, f.out_sub, apply_mode(static_cast<float>(std::atan(static_cast<double>(v[0]))) + v[2], f.out_mode));
        }
        default: { /* kLutVectorByScalar */
            float s;
            Vec4 v;
            if (!scalar(l, f.scalar, &s) || !vec(l, f.vin, &v)) return false;
            for (int i = 0; i < 4; ++i) v[i] *= s;
            return put_vec(l, f.out_reg, f.mask, v);
        }
        }
    }

    bool component_index(const Lane &l, u32 s, u32 *out)
    {
        float v;
        if (!sub(l, s, &v)) return false;
        // Fractions are accepted and cut off, so 3.9 selects component 3. A NaN fails the test,
        // which has to precede the cast.
        if (!(v >= 0.0f && v < 4.0f)) return fail(fmt("component index %g out of range", static_cast<double>(v)));
        *out = static_cast<u32>(v);
        return true;
    }

    /* The value a stack or relative store writes: 2^scale components of `data_sub`. */
    bool store_data(const Lane &l, const StoreField &f, Vec4 *v)
    {
        if (f.scale == kScale1) return sub(l, f.data_sub, &(*v)[0]);
        if ((f.data_sub & 3u) != 0) return fail("a store of several components starts inside a register");
        for (u32 i = 0; i < (1u << f.scale); ++i) {
            if (!get(l, f.data_sub >> 2, i, &(*v)[static_cast<int>(i)])) return false;
        }
        return true;
    }

    bool run_store(Lane &l, const StoreField &f)
    {
        // Sign-extended from 16 bits for the addressing forms, so 0xFFFC means -4. The register
        // forms below use the raw field as a register or component number.
        s32 disp = static_cast<s32>(static_cast<s16>(static_cast<u16>(f.disp)));
        switch (f.op) {
        case kStoreStReg:
            if (!f.index_en && f.scale == kScale4 && f.xtra_sub == 0 && f.disp < kRegisters) {
                Vec4 v;
                if (!whole(l, f.data_sub >> 2, &v)) return false;
                return put_vec(l, f.disp, 0xF, v);
            }
            break;
        case kStoreStSubreg: {
            // xtra_sub is the value to store, data_sub names the destination register, and the
            // component comes from the index register or the displacement. kStoreLdSubreg swaps
            // the roles: data_sub names the source and xtra_sub the destination.
            u32 comp = f.disp & 3u;
            if (f.index_en) {
                if (!component_index(l, f.index_sub, &comp)) return false;
            } else if (f.disp > 3) {
                break;
            }
            float v;
            if (!sub(l, f.xtra_sub, &v)) return false;
            return put(l, f.data_sub >> 2, comp, v);
        }
        case kStoreStRel:
        case kStoreStStack: {
            s64 address;
            if (!scaled_address(l, disp, f.index_en, f.index_sub, f.scale, &address)) return false;
            if (f.op == kStoreStStack) {
                address += static_cast<s64>(l.sp) * 4;
            } else {
                float base;
                s64 b;
                if (!sub(l, f.xtra_sub, &base)) return false;
                if (!to_integer(base, 1 << 24, &b)) return fail(fmt("base address %g out of range", static_cast<double>(base)));
                address += b;
            }
            u32 count = 1u << f.scale;
            Vec4 v;
            u64 at;
            // The data is gathered and the range checked before memory changes, so a failing store
            // leaves memory as it was.
            if (!store_data(l, f, &v)) return false;
            if (!memory_address(l, address, count, f.op == kStoreStStack ? "stack store" : "relative store", &at)) return false;
            for (u32 i = 0; i < count; ++i) l.memory[at + i] = v[static_cast<int>(i)];
            return true;
        }
        case kStoreLdSubreg: {
            u32 comp = 0;
            if (f.index_en && !component_index(l, f.index_sub, &comp)) return false;
            float v;
            if (!get(l, f.data_sub >> 2, comp, &v)) return false;
            return put_sub(l, f.xtra_sub, v);
        }
        case kStoreLea: {
            s64 address;
            if (!scaled_address(l, disp, f.index_en, f.index_sub, f.scale, &address)) return false;
            // Gives the component address of a stack slot as a float, ready to serve as the base
            // of a relative access. With sp 2, displacement 1 and scale 2 it is 4 + 8 = 12.
            return put_sub(l, f.data_sub, static_cast<float>(address + static_cast<s64>(l.sp) * 4));
        }
        case kStoreLdZs: {
            // Depth goes to x and stencil, as a plain number, to y. The full mask also overwrites
            // z and w, with 0.
            Vec4 v;
            v[0] = l.in->tile_depth;
            v[1] = static_cast<float>(l.in->tile_stencil);
            return put_vec(l, f.data_sub >> 2, 0xF, v);
        }
        case kStoreLdRgb: {
            Vec4 v;
            for (int i = 0; i < 4; ++i) v[i] = l.in->tile_color[i];
            return put_vec(l, f.data_sub >> 2, 0xF, v);
        }
        default: break;
        }
        return not_modelled(fmt("store operation %s in this form", store_op_name(f.op)));
    }

    bool run_branch(Lane &l, const BranchField &f)
    {
        float a = 0.0f, b = 0.0f;
        // The operands are read only for codes from kCmpLt to kCmpGe, so a branch under another
        // code cannot fail over operand fields it does not use.
        if (f.compare >= kCmpLt && f.compare <= kCmpGe && (!sub(l, f.sub0, &a) || !sub(l, f.sub1, &b))) return false;
        bool taken = compare(f.compare, a, b);
        const Instruction &w = *l.word;
        u32 here = w.address * 4u;
        switch (f.op) {
        case kBranchJmp:
        case kBranchCall:
            // Tested before the condition, so such a word is refused even when the call is not
            // taken.
            if (f.op == kBranchCall && f.b34_19 != 0) return not_modelled("a call that moves the stack pointer");
            if (taken) {
                l.jumped = true;
                l.called = f.op == kBranchCall;
                // Targets count words from the branching instruction itself. Unsigned arithmetic
                // wraps, so a backward target works: -2 at 0x100 gives 0xF8. The move itself is
                // left to advance, after the step is committed.
                l.jump_address = here + static_cast<u32>(f.target) * 4u;
                l.jump_length = f.target_len;
            }
            return true;
        case kBranchGlobEnd:
            if (taken) l.ended = true;
            return true;
        case kBranchKill:
            if (taken) {
                // The lane ends, but the writes its word has queued are still committed.
                l.discarded = true;
                l.ended = true;
            }
            return true;
        case kBranchRet:
            if (f.b34_19 != 0) return not_modelled("a return that moves the stack pointer");
            if (taken) l.returned = true;
            return true;
        case kBranchJmpRel:
        case kBranchCallRel: {
            if (f.op == kBranchCallRel && f.b34_19 != 0) return not_modelled("a call that moves the stack pointer");
            float x;
            s64 distance;
            if (!sub(l, f.b40_35, &x)) return false;
            // The distance is read and checked whether or not the jump is taken, so a bad register
            // value fails the run either way.
            if (!to_integer(x, 1 << 26, &distance)) return fail(fmt("relative jump distance %g out of range", static_cast<double>(x)));
            if (taken) {
                l.jumped = true;
                l.called = f.op == kBranchCallRel;
                // The register value, rounded down, and the constant target add up to the distance
                // in words. No length is announced for such a target, so lane_word skips its
                // comparison there.
                l.jump_address = here + static_cast<u32>(distance + f.target) * 4u;
                l.jump_length = kLengthFromHeader;
            }
            return true;
        }
        case kBranchAltKill: {
            if (f.compare != kCmpAlways) return not_modelled("alt_kill under a comparison");
            Vec4 v;
            if (!whole(l, f.b40_35 >> 2, &v)) return false;
            for (int i = 0; i < 4; ++i) {
                // target_len serves as a component mask here. A selected component below zero
                // discards the fragment; -0 and NaN do not. With mask 5 and (0.5, -1, 0.2, -3) the
                // fragment survives, since y and w are not selected.
                if ((f.target_len & (1u << i)) && v[i] < 0.0f) {
                    l.discarded = true;
                    l.ended = true;
                }
            }
            return true;
        }
        default: return not_modelled(fmt("branch operation %s", branch_op_name(f.op)));
        }
    }
};

} // namespace

Interpreter::Interpreter(WordFetch fetch, u64 instruction_limit) : fetch_(std::move(fetch)), limit_(instruction_limit) {}

const Instruction *Interpreter::instruction_at(u32 address, std::string *error)
{
    // A word found here has passed the checks below and is returned without another fetch. Failed
    // words are not stored, so they are examined again on the next call.
    auto it = cache_.find(address);
    if (it != cache_.end()) return &it->second;
    if (address & 3u) {
        *error = fmt("instruction address 0x%08X is not word aligned", address);
        return nullptr;
    }
    u32 words[kMaxInstructionWords];
    // The length sits in the header, so one word is fetched first and the rest only once the
    // length is known to fit the buffer. Fetching the maximum at once could fail for a short
    // instruction at the end of memory.
    if (!fetch_(address, words, 1)) {
        fault_ = RunFault::Memory;
        *error = fmt("instruction at 0x%08X lies outside GPU memory", address);
        return nullptr;
    }
    u32 length = words[0] & kHeaderLengthMask;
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
    /* Rules of a single word, checked once when it is decoded. */
    if (const char *access = access_beside_neighbours(ins)) {
        *error = fmt("instruction at 0x%08X: a word that needs the neighbouring fragments holds %s", address, access);
        return nullptr;
    }
    if (lut_and_store_share_a_resource(ins)) {
        *error = fmt("instruction at 0x%08X: the lookup unit's %s and the store unit's %s need the same resource; "
                     "a word holds only one of them",
                     address, ins.lut.form == kLutVectorByScalar ? "vector-by-scalar form" : lut_func_name(ins.lut.func),
                     store_op_name(ins.store.op));
        return nullptr;
    }
    // Decoding was given address 0, so the real word address is filled in before caching;
    // run_branch computes its targets from it.
    ins.address = address / 4u;
    // Lane::word and run_quad keep pointers to the cached entry, so entries must stay in place
    // while a quad runs, also when new words are added.
    return &cache_.emplace(address, ins).first->second;
}

namespace {

/* Fetches, checks and decodes the word a lane is at. */
const Instruction *lane_word(Interpreter &interp, Lane &l, u64 limit, std::string *error)
{
    const Instruction *w = interp.instruction_at(l.pc, error);
    if (w == nullptr) return nullptr;
    // Compared at each visit and not once at decoding, because different predecessors can announce
    // different lengths for the same address.
    if (l.expected_length != kLengthFromHeader && w->length != l.expected_length) {
        *error = fmt("instruction at 0x%08X is %u words long, but %u words were announced", l.pc, w->length, l.expected_length);
        return nullptr;
    }
    // Tested before the word runs, against the lane's own count, so an endless loop ends in an
    // error. With a limit of 100 a lane runs 100 words and fails on reaching the next.
    if (l.count >= limit) {
        *error = fmt("the program runs past %llu instructions", static_cast<unsigned long long>(limit));
        return nullptr;
    }
    return w;
}

/* Pad-word rule at a program's or function's first word. */
bool check_first_word(const Instruction &w, u32 address, std::string *error)
{
    const char *unit = "";
    int reg = first_word_constant_read(w, &unit);
    if (reg < 0) return true;
    *error = fmt("at 0x%08X: the first word of a program or function reads the embedded constant register %d in its %s unit",
                 address, reg, unit);
    return false;
}

/* Moves a lane past the word it has just run. */
bool advance(Interpreter &interp, Lane &l, const Instruction &w, std::string *error)
{
    ++l.count;
    // The order of the tests below decides: an ended lane goes nowhere, a return or taken jump
    // wins over the end-of-program mark, and a branch not taken falls through to the next word.
    if (l.ended) return true;
    u32 next = l.pc + w.length * 4u;
    if (l.returned) {
        if (l.return_depth == 0) {
            *error = fmt("at 0x%08X: return without a call", l.pc);
            return false;
        }
        --l.return_depth;
        l.pc = l.returns[l.return_depth].address;
        l.expected_length = l.returns[l.return_depth].length;
        if (l.expected_length == 0) {
            *error = fmt("at 0x%08X: return past the last instruction", l.pc);
            return false;
        }
        return true;
    }
    if (l.jumped) {
        if (l.called) {
            // The limit equals the size of the returns array, so this test also guards the write
            // below.
            if (l.return_depth >= kReturnStackDepth) {
                *error = fmt("at 0x%08X: calls nest deeper than %u", l.pc, kReturnStackDepth);
                return false;
            }
            l.returns[l.return_depth++] = {next, w.next_length};
            std::string what;
            // Looked up here to apply the first-word rule to the called function. If fetching or
            // decoding fails, the lane still moves there, and lane_word then reports that failure
            // at the target address.
            const Instruction *target = interp.instruction_at(l.jump_address, &what);
            if (target != nullptr && !check_first_word(*target, l.jump_address, &what)) {
                *error = what;
                return false;
            }
        }
        l.pc = l.jump_address;
        l.expected_length = l.jump_length;
        return true;
    }
    if (w.end_of_program) {
        l.ended = true;
        return true;
    }
    if (w.next_length == 0) {
        *error = fmt("at 0x%08X: the program runs past its last instruction", l.pc);
        return false;
    }
    l.pc = next;
    l.expected_length = w.next_length;
    return true;
}

} // namespace

bool Interpreter::run_quad(u32 address, u32 first_length, const ProgramEnv &env, const QuadInput &in, QuadResult *out,
                           std::string *error)
{
    // Holds until something more specific is known: instruction_at may set Memory, and failed
    // translates the quad's flags. It becomes None only after all four lanes have ended.
    fault_ = RunFault::Program;
    error->clear();
    Quad quad(env, error);
    for (int i = 0; i < 4; ++i) {
        Lane &l = quad.lane[i];
        l.index = i;
        l.in = &in.lane[i];
        l.memory.assign(static_cast<size_t>(env.stack_rows) * 4u, 0.0f);
        l.sp = env.stack_pointer;
        l.pc = address;
        l.expected_length = first_length;
    }
    // Common exit for failures during the run. A memory fault takes precedence over an unmodelled
    // feature, and the message gains the lane and address unless it already begins with "at ". The
    // address is passed in because the lane may have moved on.
    auto failed = [&](const Lane *l, u32 pc) {
        if (quad.unmodelled) fault_ = RunFault::Unmodelled;
        if (quad.memory_fault) fault_ = RunFault::Memory;
        std::string where = l != nullptr ? fmt("lane %d at 0x%08X: ", l->index, pc) : fmt("at 0x%08X: ", pc);
        if (error->compare(0, 3, "at ") != 0) *error = where + *error;
        return false;
    };
    {
        std::string what;
        const Instruction *first = instruction_at(address, &what);
        if (first == nullptr) {
            *error = what;
            return false;
        }
        if (!check_first_word(*first, address, error)) return false;
    }
    // Alternates two phases: each lane runs alone as far as it can, then the waiting lanes run one
    // shared word. After the first phase a lane has either ended or is waiting, so an empty set
    // means that the quad is done.
    for (;;) {
        /* Run each lane alone up to its end or a word that needs the quad. */
        for (Lane &l : quad.lane) {
            while (!l.ended && !l.waiting) {
                const Instruction *w = lane_word(*this, l, limit_, error);
                if (w == nullptr) return failed(&l, l.pc);
                if (needs_quad(*w)) {
                    if (!w->rendezvous) {
                        *error = "a word that needs the neighbouring fragments lacks the rendezvous bit";
                        return failed(&l, l.pc);
                    }
                    l.waiting = true;
                    break;
                }
                Lane *set[1] = {&l};
                // Saved because advance can change the lane's pc and still fail, as on a return
                // past the last instruction.
                u32 pc = l.pc;
                if (!quad.run_word(*w, set, 1) || !advance(*this, l, *w, error)) return failed(&l, pc);
            }
        }
        Lane *set[4];
        int n = 0;
        for (Lane &l : quad.lane) {
            if (l.waiting) set[n++] = &l;
        }
        if (n == 0) break;
        // Lanes may have run different paths and numbers of words, as long as they stop at the
        // same word. Two different words would leave a derivative or footprint without a matching
        // neighbour. Lanes that have ended are not in the set.
        for (int i = 1; i < n; ++i) {
            if (set[i]->pc != set[0]->pc) {
                *error = fmt("the lanes of the quad meet different words that need their neighbours (0x%08X and 0x%08X)",
                             set[0]->pc, set[i]->pc);
                return failed(nullptr, set[0]->pc);
            }
        }
        u32 pc = set[0]->pc;
        const Instruction *w = instruction_at(pc, error);
        if (w == nullptr) return failed(nullptr, pc);
        if (!quad.run_word(*w, set, n)) return failed(nullptr, pc);
        for (int i = 0; i < n; ++i) {
            set[i]->waiting = false;
            if (!advance(*this, *set[i], *w, error)) return failed(set[i], pc);
        }
    }
    // Reached only when the whole quad has succeeded; on a failure the caller's results stay
    // untouched.
    for (int i = 0; i < 4; ++i) {
        const Lane &l = quad.lane[i];
        FragmentResult &r = out->lane[i];
        r = FragmentResult();
        r.discarded = l.discarded;
        r.instructions = l.count;
        // The colour is what register 0 holds at the end, also for a discarded fragment, so the
        // discarded flag has to be consulted before using it.
        for (int c = 0; c < 4; ++c) r.color[c] = l.r[0][c];
        for (u32 reg = 0; reg < kWorkRegisters; ++reg) {
            for (int c = 0; c < 4; ++c) r.registers[reg][c] = l.r[reg][c];
        }
    }
    fault_ = RunFault::None;
    return true;
}

// Runs a single fragment by giving all four lanes the same input. They follow the same path, so
// words that need neighbours still find them, with no difference between lanes. The environment is
// a default one, and only lane 0's result is passed on; on failure it is not written.
bool Interpreter::run(u32 address, u32 first_length, const FragmentInput &in, FragmentResult *out, std::string *error)
{
    QuadInput quad;
    for (int i = 0; i < 4; ++i) {
        quad.lane[i] = in;
        quad.covered[i] = i == 0;
    }
    QuadResult result;
    ProgramEnv env;
    if (!run_quad(address, first_length, env, quad, &result, error)) return false;
    *out = result.lane[0];
    return true;
}

} // namespace pp
} // namespace vora_sim
