// Decoder of PP instruction words: a header, the present units in fixed order with fixed widths,
// up to two blocks of four half-precision constants and zero padding to a word boundary. Fields
// are read least significant bit first and may cross word boundaries.
#include "sim/pp/pp_isa.h"

#include <cmath>
#include <cstring>

#include "sim/pp/pp_format.h"

namespace vora_sim {
namespace pp {

namespace {

// The index is the unit number used everywhere here: header presence bit 7 + u, the entry in
// kUnitWidth, the order of the fields in the instruction and the Unit enumerators must all agree
// with this order.
const char *const kUnitNames[kUnitCount] = {"var", "tex", "load", "mul4", "mul1", "add4", "add1", "lut", "store", "branch"};

const char *const kVarOps[kVarOpCount] = {"var", "var_div_y", "var_div_z", "var_div_w", "mov", "mov_div_y", "mov_div_z",
                                 "mov_div_w", "var_cube", "mov_cube", "norm3", "pos", "point", "misc_val"};

// This table also decides what decodes: the ALU decoders reject an opcode whose entry is null, so
// adding a name here makes the decoder accept that opcode. The 32 entries cover the whole 5-bit
// opcode field, which is why those decoders index it without a range check.
const char *const kMulOps[kAluOpCount] = {"mul", "mul_x2", "mul_x4", "mul_x8", "mul_w1", "mul_d8", "mul_d4", "mul_d2",
                                 "not", "and", "or", "xor", "cmpne", "cmpgt", "cmpge", "cmpeq",
                                 "min", "max", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, "cons31", "cons22", "cons13", "mov"};

const char *const kAddOps[kAluOpCount] = {"add", "add_x2", "add_x4", "add_x8", "frac", "add_d8", "add_d4", "add_d2",
                                 "cmpne", "cmpgt", "cmpge", "cmpeq", "floor", "ceil", "min", "max",
                                 "hadd3", "hadd4", "2x2add", "vsel", "derx", "dery", "swz", "sel",
                                 nullptr, nullptr, nullptr, nullptr, "cons31", "cons22", "cons13", "mov"};

const char *const kLutFuncs[kLutFuncCount] = {"rcp", "rcc", "sqrt", "rsq", "exp", "log", "sin", "cos", "atan1_it1", "atan2_it1"};

// With 16 entries for a 4-bit opcode, decode_store can index this directly. The load and branch
// tables are shorter than their 4-bit field allows, so their decoders test the range first.
const char *const kStoreOps[kStoreOpCount] = {"st_reg", "mov1", "st_rel", "st_stack", nullptr, "ld_subreg", "lea", nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "ld_zs", "ld_rgb"};

const char *const kBranchOps[kBranchOpCount] = {"jmp", "glob_end", nullptr, "kill", "call", "ret", "jmp_rel", "call_rel", "alt_kill"};

const char *const kLoadOps[kLoadOpCount] = {"ld_uniform", nullptr, "ld_rel", "ld_stack", "ld_reg"};

// The index works as a set of accepted outcomes: 1 is less, 2 is equal, 4 is greater. So le is 1 +
// 2 = 3, ne is 1 + 4 = 5 and always is 7.
const char *const kCompareNames[kCmpAlways + 1] = {"never", "lt", "eq", "le", "gt", "ne", "ge", "always"};

/* Reads bit fields from a word array, least significant bit first, across word boundaries. */
class BitReader {
public:
    // Keeps the pointer without copying, so the word array must outlive the reader. The count is
    // that of the whole array, not of the words left after first_word.
    BitReader(const u32 *words, size_t count, u32 first_word) : words_(words), count_(count), base_(first_word) {}

    /* Bit position relative to the instruction's first bit. */
    u32 pos() const { return pos_; }
    bool overrun() const { return overrun_; }

    // Gathers n bits one at a time, so a field may straddle two words: at position 30, get(4)
    // takes bits 30 and 31 of one word as value bits 0 and 1, then bits 0 and 1 of the next as
    // value bits 2 and 3. n must not exceed 32, the width of the result.
    u32 get(unsigned n)
    {
        u32 value = 0;
        for (unsigned i = 0; i < n; ++i) {
            u32 bit = pos_ + i;
            size_t w = static_cast<size_t>(base_) + bit / 32u;
            if (w >= count_) {
                // Bits past the array read as 0 and leave a lasting mark instead of stopping. The
                // position still advances by n, so width accounting stays right.
                overrun_ = true;
                continue;
            }
            value |= ((words_[w] >> (bit % 32u)) & 1u) << i;
        }
        pos_ += n;
        return value;
    }

    // Two's complement of n bits, n at least 1. For n = 9, 0x1FF is 511 - 512 = -1 and 0x100 is
    // 256 - 512 = -256. The subtraction is done in 64 bits so that 1 << n cannot overflow for n =
    // 31.
    s32 get_signed(unsigned n)
    {
        u32 v = get(n);
        if (n < 32 && (v & (1u << (n - 1))) != 0) {
            return static_cast<s32>(static_cast<s64>(v) - (static_cast<s64>(1) << n));
        }
        return static_cast<s32>(v);
    }

private:
    const u32 *words_;
    size_t count_;
    u32 base_;
    u32 pos_ = 0;
    bool overrun_ = false;
};

// Result component 0 takes the lowest two bits. 0xE4 is 11 10 01 00 in binary and gives 0, 1, 2,
// 3, the identity.
void read_swizzle(u32 byte, u32 out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = (byte >> (2 * i)) & 3u;
}

// Takes 14 bits. The order of the reads is the bit layout, here and in all decoders below, so
// statements that call get must not be reordered or merged into one expression with unspecified
// evaluation order.
VecOperand read_vec_operand(BitReader &r)
{
    VecOperand op;
    op.reg = r.get(4);
    read_swizzle(r.get(8), op.swizzle);
    op.abs = r.get(1) != 0;
    op.neg = r.get(1) != 0;
    return op;
}

// Takes 8 bits, sub-register first and flags last; the lookup unit packs the same three fields the
// other way round and has its own reader.
ScalarOperand read_scalar_operand(BitReader &r)
{
    ScalarOperand op;
    op.sub = r.get(6);
    op.abs = r.get(1) != 0;
    op.neg = r.get(1) != 0;
    return op;
}

/* abs, neg, sub-register: the lookup unit's operand order. */
ScalarOperand read_lut_scalar(BitReader &r)
{
    ScalarOperand op;
    op.abs = r.get(1) != 0;
    op.neg = r.get(1) != 0;
    op.sub = r.get(6);
    return op;
}

bool decode_var(BitReader &r, VarField &f, std::string *error)
{
    f.op = r.get(5);
    f.siz = r.get(2);
    f.b7_8 = r.get(2);
    u32 bit9 = r.get(1);
    f.in.reg = r.get(4);
    f.in.neg = r.get(1) != 0;
    f.in.abs = r.get(1) != 0;
    // The same eight bits are kept raw and also split as a swizzle, so either view is available to
    // whoever interprets the opcode.
    f.b23_16 = r.get(8);
    read_swizzle(f.b23_16, f.in.swizzle);
    u32 out = r.get(8);
    f.out_mode = r.get(2);
    if (f.op >= kVarOpCount) {
        *error = fmt("unknown varying opcode %u", f.op);
        return false;
    }
    if (bit9 != 0) {
        *error = "varying unit: reserved bit 9 set";
        return false;
    }
    // One reserved byte value means that nothing is written. Otherwise the low nibble is the
    // register and the high nibble the component mask: 0x73 gives register 3 and mask 7. The split
    // is done in both cases, so test writes before using either.
    f.writes = out != kVarNoResult;
    f.out_reg = out & 0xFu;
    f.mask = out >> 4;
    return true;
}

bool decode_tex(BitReader &r, TexField &f, std::string *error)
{
    f.lod_sub = r.get(6);
    f.sampler_sub = r.get(6);
    u32 zero1 = r.get(5);
    f.explicit_lod = r.get(1) != 0;
    f.lod_select = r.get(2);
    // Signed, from -256 to 255.
    f.lod_offset16 = r.get_signed(9);
    f.sampler_reg = r.get(1) != 0;
    f.sampler_index = r.get(12);
    // These two flags are named after their bit positions in the field: 6 + 6 + 5 + 1 + 2 + 9 + 1
    // + 12 = 42 bits come before the first.
    f.bit42 = r.get(1) != 0;
    f.bit43 = r.get(1) != 0;
    u32 zero2 = r.get(8);
    read_swizzle(r.get(8), f.swizzle);
    f.out_mode = r.get(2);
    if (zero1 != 0 || zero2 != 0) {
        *error = "texture unit: reserved bits set";
        return false;
    }
    if (f.lod_select > kLodSelectReplace) {
        *error = "texture unit: unknown level-of-detail select 3";
        return false;
    }
    return true;
}

bool decode_load(BitReader &r, LoadField &f, std::string *error)
{
    f.op = r.get(4);
    u32 zero = r.get(6);
    f.scale = r.get(2);
    f.xtra_sub = r.get(6);
    f.index_sub = r.get(6);
    f.indexed = r.get(1) != 0;
    f.offset = r.get_signed(16);
    // The range test must come first, because the 4-bit opcode can exceed the table.
    if (f.op >= kLoadOpCount || kLoadOps[f.op] == nullptr) {
        *error = fmt("unknown load opcode %u", f.op);
        return false;
    }
    if (zero != 0) {
        *error = "load unit: reserved bits set";
        return false;
    }
    if (f.scale > kScale4) {
        *error = "load unit: unknown scale 3";
        return false;
    }
    return true;
}

// Serves both vector units, whose layouts differ only in a last bit that the adder has: 43 bits
// for the multiplier, 44 for the adder. There is no write enable; an empty mask means no result.
bool decode_vector_alu(BitReader &r, AluField &f, bool adder, std::string *error)
{
    f.vin[0] = read_vec_operand(r);
    f.vin[1] = read_vec_operand(r);
    u32 out_reg = r.get(4);
    u32 mask = r.get(4);
    f.out_mode = r.get(2);
    f.opcode = r.get(5);
    // Reading this bit for a multiplier would swallow the first bit of whatever follows it.
    if (adder) f.from_mul = r.get(1) != 0;
    const char *name = adder ? kAddOps[f.opcode] : kMulOps[f.opcode];
    if (name == nullptr) {
        *error = fmt("unknown %s opcode %u", adder ? "vector adder" : "vector multiplier", f.opcode);
        return false;
    }
    f.writes = mask != 0;
    f.out_reg = out_reg;
    f.mask = mask;
    return true;
}

bool decode_scalar_alu(BitReader &r, AluField &f, bool adder, std::string *error)
{
    f.sin[0] = read_scalar_operand(r);
    f.sin[1] = read_scalar_operand(r);
    f.out_sub = r.get(6);
    f.writes = r.get(1) != 0;
    f.out_mode = r.get(2);
    f.opcode = r.get(5);
    if (adder) f.from_mul = r.get(1) != 0;
    const char *name = adder ? kAddOps[f.opcode] : kMulOps[f.opcode];
    // Both adders share one name table, so a non-null name does not prove that the scalar adder
    // has the operation. These act on whole vectors and are refused here; derx, dery and sel
    // remain allowed. The range tests rely on the opcodes in between being consecutive.
    bool vector_only = adder && ((f.opcode >= kAddHadd3 && f.opcode <= kAddVsel) || f.opcode == kAddSwz ||
                                 (f.opcode >= kAddCons31 && f.opcode <= kAddCons13));
    if (name == nullptr || vector_only) {
        *error = fmt("unknown %s opcode %u", adder ? "scalar adder" : "scalar multiplier", f.opcode);
        return false;
    }
    if (!f.writes && f.out_sub != 0) {
        *error = "scalar unit: result register without write enable";
        return false;
    }
    return true;
}

// The first two bits choose one of four layouts. Each takes 30 bits in total, so the unit has one
// width whatever the form; a change to one layout must keep that sum.
bool decode_lut(BitReader &r, LutField &f, std::string *error)
{
    f.form = r.get(2);
    switch (f.form) {
    case kLutScalarFunction: {
        f.func = r.get(4);
        u32 zero = r.get(8);
        f.in0 = read_lut_scalar(r);
        f.out_mode = r.get(2);
        f.out_sub = r.get(6);
        // The functions after cos, the arctangent steps, yield vectors and are accepted only in
        // the two-input form below.
        if (f.func > kLutCos) {
            *error = fmt("unknown lookup function %u", f.func);
            return false;
        }
        if (zero != 0) {
            *error = "lookup unit: reserved bits set";
            return false;
        }
        return true;
    }
    case kLutTwoInputVectorResult:
        f.func = r.get(4);
        // Operand 1 comes before operand 0 in the bits; swapping these two reads would exchange
        // the operands.
        f.in1 = read_lut_scalar(r);
        f.in0 = read_lut_scalar(r);
        f.mask = r.get(4);
        f.out_reg = r.get(4);
        if (f.func != kLutAtan1It1 && f.func != kLutAtan2It1) {
            *error = fmt("unknown lookup function %u in the vector-result form", f.func);
            return false;
        }
        return true;
    case kLutVectorInputScalarResult: {
        read_swizzle(r.get(8), f.vin.swizzle);
        f.vin.reg = r.get(4);
        u32 zero = r.get(8);
        f.out_mode = r.get(2);
        f.out_sub = r.get(6);
        if (zero != 0) {
            *error = "lookup unit: reserved bits set";
            return false;
        }
        return true;
    }
    default: { /* kLutVectorByScalar */
        read_swizzle(r.get(8), f.vin.swizzle);
        f.vin.reg = r.get(4);
        // Same packing as read_lut_scalar, taken apart by hand: 0x0E gives abs 0, neg 1 and
        // sub-register 3.
        u32 spec = r.get(8);
        f.scalar.abs = (spec & 1u) != 0;
        f.scalar.neg = (spec & 2u) != 0;
        f.scalar.sub = spec >> 2;
        f.mask = r.get(4);
        f.out_reg = r.get(4);
        return true;
    }
    }
}

bool decode_store(BitReader &r, StoreField &f, std::string *error)
{
    f.op = r.get(4);
    f.data_sub = r.get(6);
    f.scale = r.get(2);
    f.xtra_sub = r.get(6);
    f.index_sub = r.get(6);
    f.index_en = r.get(1) != 0;
    // Read without sign extension, unlike the load unit's offset: 0xFFFF arrives as 65535, not -1.
    f.disp = r.get(16);
    if (kStoreOps[f.op] == nullptr) {
        *error = fmt("unknown store opcode %u", f.op);
        return false;
    }
    if (f.scale > kScale4) {
        *error = "store unit: unknown scale 3";
        return false;
    }
    return true;
}

bool decode_branch(BitReader &r, BranchField &f, std::string *error)
{
    f.op = r.get(4);
    f.sub0 = r.get(6);
    f.sub1 = r.get(6);
    f.compare = r.get(3);
    // This field and the next are kept raw and named after their bit ranges: 4 + 6 + 6 + 3 = 19
    // bits precede this one.
    f.b34_19 = r.get(16);
    f.b40_35 = r.get(6);
    f.target = r.get_signed(27);
    f.target_len = r.get(5);
    if (f.op >= kBranchOpCount || kBranchOps[f.op] == nullptr) {
        *error = fmt("unknown branch opcode %u", f.op);
        return false;
    }
    // Never and always compare nothing, so operand bits set beside them mark a malformed word.
    if ((f.compare == kCmpNever || f.compare == kCmpAlways) && (f.sub0 != 0 || f.sub1 != 0)) {
        *error = "branch unit: operands given for a comparison without operands";
        return false;
    }
    return true;
}

} // namespace

// Does no range check: u must be one of the real units.
const char *unit_name(Unit u)
{
    return kUnitNames[static_cast<int>(u)];
}

// Exact for every finite input, since a float holds all half values. 0x3C00 has exponent 15 and
// mantissa 0, giving 1024 * 2^-10 = 1; 0xC000 has exponent 16 and the sign set, giving -(1024 *
// 2^-9) = -2.
float half_to_float(u16 h)
{
    u32 sign = (h >> 15) & 1u;
    u32 e = (h >> 10) & 0x1Fu;
    u32 m = h & 0x3FFu;
    float v;
    if (e == 0) {
        // Zero and subnormals have no implicit leading bit: mantissa 1 is 2^-24.
        v = std::ldexp(static_cast<float>(m), -24);
    } else if (e == 31) {
        v = m == 0 ? INFINITY : NAN;
    } else {
        v = std::ldexp(static_cast<float>(m | 0x400u), static_cast<int>(e) - 25);
    }
    // Negating, rather than subtracting from zero, turns 0x8000 into -0.0.
    return sign ? -v : v;
}

// Decodes the one instruction that starts at word index `at`. The length is checked before any
// unit is read, then units, constants and padding are consumed in that order by a single reader.
// *out is assigned only on success; on failure *error says why and *out is untouched. Units that
// are absent keep the defaults of Instruction.
bool decode_instruction(const u32 *words, size_t count, u32 at, Instruction *out, std::string *error)
{
    Instruction ins;
    ins.address = at;
    if (static_cast<size_t>(at) >= count) {
        *error = fmt("instruction at word %u lies outside the program", at);
        return false;
    }
    BitReader r(words, count, at);
    ins.header = r.get(32);
    ins.length = ins.header & kHeaderLengthMask;
    ins.end_of_program = (ins.header >> 5) & 1u;
    ins.rendezvous = (ins.header >> 6) & 1u;
    for (int u = 0; u < kUnitCount; ++u) ins.present[u] = (ins.header >> (7 + u)) & 1u;
    ins.const_present[0] = (ins.header >> 17) & 1u;
    ins.const_present[1] = (ins.header >> 18) & 1u;
    ins.next_length = (ins.header >> 19) & 0x1Fu;
    ins.continues = (ins.header >> 25) & 1u;
    std::string what;
    if ((ins.header & kHeaderReservedMask) != 0) {
        *error = fmt("instruction at word %u: reserved header bits set (0x%08X)", at, ins.header);
        return false;
    }
    u32 bits = 32;
    for (int u = 0; u < kUnitCount; ++u) bits += ins.present[u] ? kUnitWidth[u] : 0;
    bits += (ins.const_present[0] ? 64 : 0) + (ins.const_present[1] ? 64 : 0);
    // Rounds up to whole words. A word with only a store unit has 32 + 41 = 73 bits, so (73 + 31)
    // / 32 = 3 words, with 23 bits of padding.
    u32 computed = (bits + 31) / 32;
    // Since the header alone makes one word, passing this test also proves that the length is not
    // zero, which decode_program needs to make progress.
    if (computed != ins.length) {
        *error = fmt("instruction at word %u: length field %u, but its units take %u words", at, ins.length, computed);
        return false;
    }
    // Widened to size_t so that the sum cannot wrap in 32 bits.
    if (static_cast<size_t>(at) + ins.length > count) {
        *error = fmt("instruction at word %u: %u words run past the end of the program", at, ins.length);
        return false;
    }
    // A non-empty message ends the loop, so the first bad unit is the one reported.
    for (int u = 0; u < kUnitCount && what.empty(); ++u) {
        if (!ins.present[u]) continue;
        u32 start = r.pos();
        bool ok = true;
        switch (static_cast<Unit>(u)) {
        case Unit::Var: ok = decode_var(r, ins.var, &what); break;
        case Unit::Tex: ok = decode_tex(r, ins.tex, &what); break;
        case Unit::Load: ok = decode_load(r, ins.load, &what); break;
        case Unit::Mul4: ok = decode_vector_alu(r, ins.mul4, false, &what); break;
        case Unit::Mul1: ok = decode_scalar_alu(r, ins.mul1, false, &what); break;
        case Unit::Add4: {
            // A copy of the reader remembers where the field starts. The normal decode moves r
            // over the whole field, and only then is the opcode, which lies behind the operands,
            // known. The swz layout fills the same 28 bits as two ordinary operands, so r needs no
            // correction.
            BitReader operands = r;
            ok = decode_vector_alu(r, ins.add4, true, &what);
            if (ok && ins.add4.opcode == kAddSwz) {
                /* swz re-reads the operand fields: register, 8 unused bits, abs, neg, four
                 * 3-bit sources and two zero bits. */
                VecOperand &in = ins.add4.vin[0];
                in.reg = operands.get(4);
                operands.get(8);
                in.abs = operands.get(1) != 0;
                in.neg = operands.get(1) != 0;
                for (int i = 0; i < 4; ++i) {
                    ins.add4.ext_swizzle[i] = operands.get(3);
                    // The low two bits also go into the ordinary swizzle, so for the accepted
                    // sources 0 to 3 both arrays agree.
                    in.swizzle[i] = ins.add4.ext_swizzle[i] & 3u;
                    if (ins.add4.ext_swizzle[i] > 3) {
                        what = fmt("vector adder swz: unknown source component %u", ins.add4.ext_swizzle[i]);
                        ok = false;
                    }
                }
                if (operands.get(2) != 0) {
                    what = "vector adder swz: reserved bits set";
                    ok = false;
                }
                // The second operand's bits held swz sources, so what was decoded from them is
                // meaningless and is reset.
                ins.add4.vin[1] = VecOperand();
            }
            break;
        }
        case Unit::Add1: ok = decode_scalar_alu(r, ins.add1, true, &what); break;
        case Unit::Lut: ok = decode_lut(r, ins.lut, &what); break;
        case Unit::Store: ok = decode_store(r, ins.store, &what); break;
        case Unit::Branch: ok = decode_branch(r, ins.branch, &what); break;
        }
        // Cross-checks the decoder against the width table. If the two drifted apart, every later
        // unit would be read from the wrong bit.
        if (ok && r.pos() - start != kUnitWidth[u]) {
            what = fmt("%s field decoded as %u bits, expected %u", kUnitNames[u], r.pos() - start, kUnitWidth[u]);
            ok = false;
        }
        // The message doubles as the failure flag after the loop, so a failure must never leave it
        // empty.
        if (!ok && what.empty()) what = "malformed field";
        if (!ok) what = std::string(kUnitNames[u]) + ": " + what;
    }
    if (!what.empty()) {
        *error = fmt("instruction at word %u: ", at) + what;
        return false;
    }
    // The blocks are packed without gaps: if only the second is present, its bits follow the units
    // directly but still land in index 1.
    for (int b = 0; b < 2; ++b) {
        if (!ins.const_present[b]) continue;
        for (int i = 0; i < 4; ++i) {
            ins.const_bits[b][i] = static_cast<u16>(r.get(16));
            ins.consts[b][i] = half_to_float(ins.const_bits[b][i]);
        }
    }
    /* The padding must be zero. */
    u32 pad = ins.length * 32 - r.pos();
    // After the length and width checks at most 31 bits remain; the chunks respect the 32-bit
    // limit of get.
    while (pad > 0) {
        unsigned n = pad > 32 ? 32 : pad;
        if (r.get(n) != 0) {
            *error = fmt("instruction at word %u: padding bits are not zero", at);
            return false;
        }
        pad -= n;
    }
    if (r.overrun()) {
        *error = fmt("instruction at word %u runs past the end of the program", at);
        return false;
    }
    *out = ins;
    return true;
}

// Decodes back to back from word 0 to the end of the array, so anything that is not an instruction
// makes it fail. *out is cleared first, and on failure keeps the instructions decoded before the
// bad one.
bool decode_program(const u32 *words, size_t count, std::vector<Instruction> *out, std::string *error)
{
    out->clear();
    u32 at = 0;
    while (static_cast<size_t>(at) < count) {
        Instruction ins;
        if (!decode_instruction(words, count, at, &ins, error)) return false;
        /* A word announcing no successor ends a function; another function may follow it. */
        if (!out->empty() && out->back().next_length != 0 && out->back().next_length != ins.length) {
            *error = fmt("instruction at word %u: length %u, but the previous instruction announces %u", at, ins.length,
                         out->back().next_length);
            return false;
        }
        out->push_back(ins);
        // The length is at least 1 here and was checked against count, so the loop ends exactly at
        // count.
        at += ins.length;
    }
    // Reached only when count is 0.
    if (out->empty()) {
        *error = "empty program";
        return false;
    }
    return true;
}

// These lookups accept any number and return null when it is out of range or, in the tables with
// gaps, unassigned; check the result before printing it.
const char *var_op_name(u32 op) { return op < kVarOpCount ? kVarOps[op] : nullptr; }
const char *mul_op_name(u32 op) { return op < kAluOpCount ? kMulOps[op] : nullptr; }
const char *add_op_name(u32 op) { return op < kAluOpCount ? kAddOps[op] : nullptr; }
const char *lut_func_name(u32 func) { return func < kLutFuncCount ? kLutFuncs[func] : nullptr; }
const char *store_op_name(u32 op) { return op < kStoreOpCount ? kStoreOps[op] : nullptr; }
const char *branch_op_name(u32 op) { return op < kBranchOpCount ? kBranchOps[op] : nullptr; }
const char *load_op_name(u32 op) { return op < kLoadOpCount ? kLoadOps[op] : nullptr; }
const char *compare_name(u32 cmp) { return cmp <= kCmpAlways ? kCompareNames[cmp] : nullptr; }

} // namespace pp
} // namespace vora_sim
