// Bit-exact encoding of PP instruction words: a 32-bit header, the fields of
// the units present in fixed order, up to two blocks of half-precision
// constants and zero padding to a 32-bit boundary. Words are chained through
// their length fields; jumps and calls are patched once every word is placed.
#include "vorak3/vorak3_emit.h"

#include <cassert>
#include <cstring>

#include "middle/basic_block.h"

namespace essl {

namespace {

// Turns scheduled instruction words into the bits of a shader program. The two entry points at the
// end build a vorak3_emit_context and run emit_function, which walks the output sequence and
// passes words to emit_wide_instruction; that calls the emitter of each occupied unit, and the
// emitters write through put. An emitter's emit_property result becomes header bits. Positions are
// kept in the words themselves (emit_adr, emit_siz, bran_wrd, bran_bit), and fixup_jumps_calls
// reads them, so it must run after both the branching word and its target are emitted.
struct vorak3_emit_context {
    output_buffer *output_buf;
    error_context *err_ctx;
    // Set by emit_wide_instruction before its units are encoded; emit_lut and emit_emb_const find
    // the embedded constants through it.
    vk3_instruction_word *word;
    // Raised by VK3_ST_REL and VK3_ST_STACK in emit_store and read at the end by
    // print_store_warning. Stores to registers leave it clear.
    essl_bool store_emitted;
    translation_unit *tu;
};

// The values index the properties array in emit_wide_instruction. PROP_FAIL is caught by
// emit_check before that, so a failed unit never gets its header bit.
enum emit_property { PROP_FAIL = 0, PROP_NORMAL = 1, PROP_UNCONDITIONAL = 2, PROP_NEEDS_NEIGHBOURS = 3 };

// Joins word and bit into one count, so the difference of two positions is a width even across a
// word boundary: word 3, bit 5 is 101.
size_t bit_position(const output_buffer *buf)
{
    return _essl_output_buffer_get_word_position(buf) * 32 + _essl_output_buffer_get_bit_position(buf);
}

// Cuts the value to its low n bits without a report, which is why values that may be too large go
// through put_checked. A width of 32 skips the mask because shifting a 32-bit one by 32 is
// undefined.
memerr put(vorak3_emit_context *ctx, unsigned n, u32 value)
{
    return _essl_output_buffer_append_bits(ctx->output_buf, n, n == 32 ? value : value & ((1u << n) - 1u));
}

// A field whose value must fit: a value outside [lo, hi] would address the
// wrong memory once cut to the field, so it fails the emission instead.
memerr put_checked(vorak3_emit_context *ctx, unsigned n, int value, int lo, int hi, const char *what)
{
    // The caller picks signed or unsigned bounds. A negative value that passes is cut to two's
    // complement by put: -3 in 16 bits becomes 0xfffd. Without an error context the failure is
    // still returned, just with no message.
    if (value < lo || value > hi) {
        if (ctx->err_ctx != nullptr)
            (void)_essl_error(ctx->err_ctx, ERR_RESOURCES_EXHAUSTED, 0,
                              "%s %d does not fit its %u-bit instruction field.\n", what, value, n);
        return MEM_ERROR;
    }
    return put(ctx, n, static_cast<u32>(value));
}

memerr put_signed16(vorak3_emit_context *ctx, int value, const char *what)
{
    return put_checked(ctx, 16, value, -32768, 32767, what);
}

bool has_reg(const vk3_input_argument &a) { return a.reg_index >= 0; }

// VK3_REG_NONE encodes as 0, the same as register 0. A field that may be empty therefore needs a
// second sign, such as a zero mask, a valid bit or the last bit of the adders.
u32 reg4(int r) { return r == VK3_REG_NONE ? 0u : static_cast<u32>(r) & 0xfu; }

[[maybe_unused]] int n_defined(const swizzle_pattern &s)
{
    int n = 0;
    for (signed char c : s.indices) n += c >= 0 ? 1 : 0;
    return n;
}

// Packs four two-bit selectors, component 0 lowest. Undefined components repeat the last defined
// one, so the field names no component that the operand does not read: {0, 1, -1, -1} fills with 1
// and gives 0x54. With nothing defined the fill stays 3 and the result is 0xff.
u32 swizz_as_8(const swizzle_pattern &s)
{
    u32 fill = 3;
    for (int i = 0; i < 4; ++i)
        if (s.indices[i] >= 0) fill = static_cast<u32>(s.indices[i]);
    u32 v = 0;
    for (int i = 0; i < 4; ++i) {
        u32 c = s.indices[i] >= 0 ? static_cast<u32>(s.indices[i]) : fill;
        v |= (c & 3u) << (2 * i);
    }
    return v;
}

// Marks the positions that are defined, whatever index is stored there: {0, -1, 2, -1} gives 5.
u32 mask_as_4(const swizzle_pattern &s)
{
    u32 m = 0;
    for (int i = 0; i < 4; ++i)
        if (s.indices[i] >= 0) m |= 1u << i;
    return m;
}

// Encodes the power of two, so a multiplier of 3 has no code. The varying unit does not use this;
// it stores the multiplier minus one.
u32 scale_size(int multiplier)
{
    switch (multiplier) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: assert(0 && "address multiplier not encodable"); return 0;
    }
}

// Undefined components pass here, while swizzle_is_identity demands all four: {0, 1, -1, -1} is in
// place but not an identity.
[[maybe_unused]] bool swizzle_is_in_place(const swizzle_pattern &s)
{
    for (int i = 0; i < 4; ++i)
        if (s.indices[i] != i && s.indices[i] != -1) return false;
    return true;
}

bool swizzle_is_identity(const swizzle_pattern &s)
{
    for (int i = 0; i < 4; ++i)
        if (s.indices[i] != i) return false;
    return true;
}

// Gives the register times four plus a component. Scale 0 is a single scalar, so exactly one
// component must be defined, at whatever position: register 3 reading {2, -1, -1, -1} gives 14.
// Larger scales start at the register's first component, here 12.
u32 in_sub_reg(const vk3_input_argument &a, int scale)
{
    u32 base = reg4(a.reg_index) * 4;
    if (scale == 0) {
        assert(n_defined(a.swizzle) == 1);
        for (signed char c : a.swizzle.indices)
            if (c >= 0) return base + static_cast<u32>(c);
        return base;
    }
    // The result has no room for a swizzle, so a two-component access can only take components 0
    // and 1 from their own places.
    if (scale == 1) {
        assert((a.swizzle.indices[0] == 0 || a.swizzle.indices[0] == -1) &&
               (a.swizzle.indices[1] == 1 || a.swizzle.indices[1] == -1) && a.swizzle.indices[2] == -1 &&
               a.swizzle.indices[3] == -1);
    }
    return base;
}

// The component is the position of the defined entry, not its value, the reverse of in_sub_reg:
// register 3 with {-1, -1, 0, -1} gives 14. An empty swizzle is accepted only together with
// VK3_REG_NONE.
u32 out_sub_reg(const vk3_instruction *inst)
{
    assert(n_defined(inst->output_swizzle) <= 1);
    for (int i = 0; i < 4; ++i)
        if (inst->output_swizzle.indices[i] >= 0) return reg4(inst->out_reg) * 4 + static_cast<u32>(i);
    assert(inst->out_reg == VK3_REG_NONE);
    return 0;
}

// Index field of an access: the offset in units of the access scale.
int scaled_offset(const vk3_instruction *inst)
{
    // Offset 8 with multiplier 4 gives index 2. The division drops a remainder, so an offset has
    // to be a multiple of its multiplier. A multiplier of 0 yields index 0 instead of a division
    // by zero.
    return inst->address_multiplier == 0 ? 0 : inst->address_offset / inst->address_multiplier;
}

// These opcodes carry a varying index. The unit's other opcodes use the same eight bits for a full
// swizzle, so this test decides the layout.
bool is_var_form(vk3_opcode op)
{
    return op == VK3_VAR || op == VK3_VAR_DIV_Y || op == VK3_VAR_DIV_Z || op == VK3_VAR_DIV_W || op == VK3_VAR_CUBE;
}

int emit_varying(vorak3_emit_context *ctx, vk3_instruction *inst)
{
    u32 op;
    switch (inst->opcode) {
    case VK3_VAR: op = 0; break;
    case VK3_VAR_DIV_Y: op = 1; break;
    case VK3_VAR_DIV_Z: op = 2; break;
    case VK3_VAR_DIV_W: op = 3; break;
    case VK3_MOV: op = 4; break;
    case VK3_MOV_DIV_Y: op = 5; break;
    case VK3_MOV_DIV_Z: op = 6; break;
    case VK3_MOV_DIV_W: op = 7; break;
    case VK3_VAR_CUBE: op = 8; break;
    case VK3_MOV_CUBE: op = 9; break;
    case VK3_NORM3: op = 10; break;
    case VK3_POS: op = 11; break;
    case VK3_POINT: op = 12; break;
    case VK3_MISC_VAL: op = 13; break;
    default: assert(0 && "not a varying-unit opcode"); return PROP_FAIL;
    }
    const bool var_form = is_var_form(inst->opcode);
    const vk3_input_argument &a = inst->args[0];
    // Multipliers 1 to 4 are stored as 0 to 3.
    u32 siz = var_form ? static_cast<u32>(inst->address_multiplier - 1) : 0;
    u32 b7_8 = 0;
    if (var_form) {
        // The two low flag bits are stored swapped: flags 1 give 2, and flags 2 give 1.
        b7_8 = ((inst->opcode_flags >> 1) & 1u) | ((inst->opcode_flags & 1u) << 1);
    } else if (inst->opcode == VK3_NORM3) {
        // The lowest set bit among flag bits 3 to 6 gives a value from 0 to 3, so flag 0x20 gives
        // 2. With none of them set the value stays 1.
        b7_8 = 1;
        for (u32 i = 0; i < 4; ++i)
            if (inst->opcode_flags & (1u << (3 + i))) {
                b7_8 = i;
                break;
            }
    }
    u32 swz = has_reg(a) ? swizz_as_8(a.swizzle) : 0;
    ESSL_CHECK(put(ctx, 5, op));
    ESSL_CHECK(put(ctx, 2, siz));
    ESSL_CHECK(put(ctx, 2, b7_8));
    ESSL_CHECK(put(ctx, 1, 0));
    ESSL_CHECK(put(ctx, 4, a.reg_index == -1 ? 15u : reg4(a.reg_index)));
    ESSL_CHECK(put(ctx, 1, a.negate ? 1u : 0u));
    ESSL_CHECK(put(ctx, 1, a.absolute_value ? 1u : 0u));
    if (var_form) {
        // Only the first selector fits, because the other six bits hold the varying index; the
        // index register thus supplies a single component.
        ESSL_CHECK(put(ctx, 2, swz & 3u));
        ESSL_CHECK(put_checked(ctx, 6, scaled_offset(inst), 0, 63, "Varying index"));
    } else {
        ESSL_CHECK(put(ctx, 8, swz));
    }
    if (inst->out_reg == VK3_REG_NONE) {
        // Eight ones stand for no result here, unlike the vector units, which mark it with a zero
        // mask.
        ESSL_CHECK(put(ctx, 8, 0xff));
    } else {
        ESSL_CHECK(put(ctx, 4, reg4(inst->out_reg)));
        ESSL_CHECK(put(ctx, 4, mask_as_4(inst->output_swizzle)));
    }
    ESSL_CHECK(put(ctx, 2, inst->output_mode));
    return PROP_NORMAL;
}

int emit_texture(vorak3_emit_context *ctx, vk3_instruction *inst)
{
    assert(inst->opcode == VK3_TEX);
    const vk3_input_argument &sampler = inst->args[0];
    const vk3_input_argument &lod = inst->args[1];
    const unsigned flags = inst->opcode_flags;
    ESSL_CHECK(put(ctx, 6, has_reg(lod) ? in_sub_reg(lod, 0) : 0));
    ESSL_CHECK(put(ctx, 6, has_reg(sampler) ? in_sub_reg(sampler, 0) : 0));
    ESSL_CHECK(put(ctx, 5, 0));
    ESSL_CHECK(put(ctx, 1, (flags >> 2) & 1u));
    // Flag 8 takes precedence over a level-of-detail register, even though the register's number
    // has already been written at the start of the unit.
    ESSL_CHECK(put(ctx, 2, (flags & 8u) ? 2u : has_reg(lod) ? 1u : 0u));
    // The offset is stored in sixteenths and truncated towards zero: 1.5 becomes 24. Nine signed
    // bits cover -16 to just under 16, and values beyond that fail the emission.
    ESSL_CHECK(put_checked(ctx, 9, static_cast<int>(inst->lod_offset * 16.0f), -256, 255, "Level-of-detail offset"));
    ESSL_CHECK(put(ctx, 1, has_reg(sampler) ? 1u : 0u));
    ESSL_CHECK(put_checked(ctx, 12, scaled_offset(inst), 0, 4095, "Sampler index"));
    // Stored inverted: the bit is set when flag 2 is absent.
    ESSL_CHECK(put(ctx, 1, (flags & 2u) ? 0u : 1u));
    ESSL_CHECK(put(ctx, 1, flags & 1u));
    ESSL_CHECK(put(ctx, 8, 0));
    ESSL_CHECK(put(ctx, 8, swizz_as_8(inst->output_swizzle)));
    ESSL_CHECK(put(ctx, 2, inst->output_mode));
    // Without flag 4 the word gets header bit 6, as it does for derivatives.
    return (flags & 4u) ? PROP_NORMAL : PROP_NEEDS_NEIGHBOURS;
}

int emit_load(vorak3_emit_context *ctx, vk3_instruction *inst)
{
    if (inst->opcode == VK3_MOV) {
        assert(swizzle_is_identity(inst->args[0].swizzle) && swizzle_is_identity(inst->output_swizzle) &&
               inst->out_reg != VK3_REG_LOAD_RESULT);
        // One 25-bit write of 4 puts the same opcode as VK3_LD_REG in the low four bits and clears
        // all fields up to the displacement, which then carries the register number. The two
        // writes add up to the unit's 41 bits.
        ESSL_CHECK(put(ctx, 25, 4));
        ESSL_CHECK(put(ctx, 16, reg4(inst->args[0].reg_index)));
        return PROP_NORMAL;
    }
    u32 op;
    switch (inst->opcode) {
    case VK3_LD_UNIFORM: op = 0; break;
    case VK3_LD_REL: op = 2; break;
    case VK3_LD_STACK: op = 3; break;
    case VK3_LD_REG: op = 4; break;
    default: assert(0 && "not a load-unit opcode"); return PROP_FAIL;
    }
    ESSL_CHECK(put(ctx, 4, op));
    ESSL_CHECK(put(ctx, 6, 0));
    ESSL_CHECK(put(ctx, 2, inst->opcode == VK3_LD_REG ? 2u : scale_size(inst->address_multiplier)));
    ESSL_CHECK(put(ctx, 6, inst->opcode == VK3_LD_REL ? in_sub_reg(inst->args[2], 0) : 0));
    // The bit after the six-bit index says whether the index counts, since 0 also names the first
    // component of register 0. The other path clears the index and this bit in one seven-bit
    // write.
    if (has_reg(inst->args[0])) {
        ESSL_CHECK(put(ctx, 6, in_sub_reg(inst->args[0], 0)));
        ESSL_CHECK(put(ctx, 1, 1));
    } else {
        ESSL_CHECK(put(ctx, 7, 0));
    }
    ESSL_CHECK(put_signed16(ctx, scaled_offset(inst), "Address offset"));
    return PROP_NORMAL;
}

// Takes 14 bits. The callers write 14 zeros for a missing second operand so that later fields keep
// their places.
memerr put_vec_operand(vorak3_emit_context *ctx, const vk3_input_argument &a)
{
    ESSL_CHECK(put(ctx, 4, reg4(a.reg_index)));
    ESSL_CHECK(put(ctx, 8, swizz_as_8(a.swizzle)));
    ESSL_CHECK(put(ctx, 1, a.absolute_value ? 1u : 0u));
    return put(ctx, 1, a.negate ? 1u : 0u);
}

// Takes 8 bits. The operand must have exactly one defined component, as in_sub_reg asserts for
// scale 0.
memerr put_sca_operand(vorak3_emit_context *ctx, const vk3_input_argument &a)
{
    ESSL_CHECK(put(ctx, 6, in_sub_reg(a, 0)));
    ESSL_CHECK(put(ctx, 1, a.absolute_value ? 1u : 0u));
    return put(ctx, 1, a.negate ? 1u : 0u);
}

// The zero mask is what tells a missing result from a write to register 0, because the register
// field is 0 in both cases.
memerr put_vec_result(vorak3_emit_context *ctx, const vk3_instruction *inst)
{
    ESSL_CHECK(put(ctx, 4, reg4(inst->out_reg)));
    ESSL_CHECK(put(ctx, 4, inst->out_reg == VK3_REG_NONE ? 0u : mask_as_4(inst->output_swizzle)));
    return put(ctx, 2, inst->output_mode);
}

// Both paths write seven bits before the output mode: six for the sub-register and one that marks
// it as written.
memerr put_sca_result(vorak3_emit_context *ctx, const vk3_instruction *inst)
{
    if (inst->out_reg == VK3_REG_NONE) {
        ESSL_CHECK(put(ctx, 7, 0));
    } else {
        ESSL_CHECK(put(ctx, 6, out_sub_reg(inst)));
        ESSL_CHECK(put(ctx, 1, 1));
    }
    return put(ctx, 2, inst->output_mode);
}

// The multipliers and adders pass in their own numbers for the same four comparisons. VK3_CMP_LT
// has no code, so a < b must already have become b > a before emission.
int compare_code(vk3_comparison c, int ne, int gt, int ge, int eq)
{
    switch (c) {
    case VK3_CMP_NE: return ne;
    case VK3_CMP_GT: return gt;
    case VK3_CMP_GE: return ge;
    case VK3_CMP_EQ: return eq;
    default: assert(0 && "comparison not encodable"); return -1;
    }
}

// Shared by the vector and scalar multipliers. The numbering belongs to this kind of unit and must
// not be mixed with add_opcode: VK3_MIN is 16 here and 14 there.
u32 mul_opcode(const vk3_instruction *inst)
{
    switch (inst->opcode) {
    case VK3_MUL: return 0;
    case VK3_MUL_X2: return 1;
    case VK3_MUL_X4: return 2;
    case VK3_MUL_X8: return 3;
    case VK3_MUL_W1: return 4;
    case VK3_MUL_D8: return 5;
    case VK3_MUL_D4: return 6;
    case VK3_MUL_D2: return 7;
    case VK3_NOT: return 8;
    case VK3_AND: return 9;
    case VK3_OR: return 10;
    case VK3_XOR: return 11;
    case VK3_CMP: return static_cast<u32>(compare_code(inst->compare_function, 12, 13, 14, 15));
    case VK3_MIN: return 16;
    case VK3_MAX: return 17;
    case VK3_CONS31: return 28;
    case VK3_CONS22: return 29;
    case VK3_CONS13: return 30;
    case VK3_MOV: return 31;
    default: assert(0 && "not a multiplier opcode"); return 0;
    }
}

// Shared by both adders. Codes 28 to 31 mean the same as on the multipliers, but comparisons start
// at 8 instead of 12.
u32 add_opcode(const vk3_instruction *inst)
{
    switch (inst->opcode) {
    case VK3_ADD: return 0;
    case VK3_ADD_X2: return 1;
    case VK3_ADD_X4: return 2;
    case VK3_ADD_X8: return 3;
    case VK3_FRAC: return 4;
    case VK3_ADD_D8: return 5;
    case VK3_ADD_D4: return 6;
    case VK3_ADD_D2: return 7;
    case VK3_CMP: return static_cast<u32>(compare_code(inst->compare_function, 8, 9, 10, 11));
    case VK3_FLOOR: return 12;
    case VK3_CEIL: return 13;
    case VK3_MIN: return 14;
    case VK3_MAX: return 15;
    case VK3_HADD3: return 16;
    case VK3_HADD4: return 17;
    case VK3_2X2ADD: return 18;
    case VK3_VSEL: return 19;
    case VK3_DERX: return 20;
    case VK3_DERY: return 21;
    case VK3_SWZ: return 22;
    case VK3_SEL: return 23;
    case VK3_CONS31: return 28;
    case VK3_CONS22: return 29;
    case VK3_CONS13: return 30;
    case VK3_MOV: return 31;
    default: assert(0 && "not an adder opcode"); return 0;
    }
}

// Lists operations that must not name a second register. The derivatives are absent because
// prepare_adder gives them a second operand.
[[maybe_unused]] bool is_one_operand(vk3_opcode op)
{
    return op == VK3_NOT || op == VK3_MOV || op == VK3_HADD3 || op == VK3_HADD4 || op == VK3_FRAC ||
           op == VK3_FLOOR || op == VK3_CEIL;
}

// The fields add up to 14 + 14 + 10 + 5 = 43 bits, the width that emit_check asserts. A new field
// here needs the same change in the units table.
int emit_mul4(vorak3_emit_context *ctx, vk3_instruction *inst)
{
    assert(!is_one_operand(inst->opcode) || !has_reg(inst->args[1]));
    ESSL_CHECK(put_vec_operand(ctx, inst->args[0]));
    if (has_reg(inst->args[1])) {
        ESSL_CHECK(put_vec_operand(ctx, inst->args[1]));
    } else {
        ESSL_CHECK(put(ctx, 14, 0));
    }
    ESSL_CHECK(put_vec_result(ctx, inst));
    ESSL_CHECK(put(ctx, 5, mul_opcode(inst)));
    return PROP_NORMAL;
}

// Same field order and opcodes as emit_mul4 with scalar operands and result: 8 + 8 + 9 + 5 = 30
// bits.
int emit_mul1(vorak3_emit_context *ctx, vk3_instruction *inst)
{
    assert(!is_one_operand(inst->opcode) || !has_reg(inst->args[1]));
    ESSL_CHECK(put_sca_operand(ctx, inst->args[0]));
    if (has_reg(inst->args[1])) {
        ESSL_CHECK(put_sca_operand(ctx, inst->args[1]));
    } else {
        ESSL_CHECK(put(ctx, 8, 0));
    }
    ESSL_CHECK(put_sca_result(ctx, inst));
    ESSL_CHECK(put(ctx, 5, mul_opcode(inst)));
    return PROP_NORMAL;
}

bool is_derivative(vk3_opcode op) { return op == VK3_DERX || op == VK3_DERY; }

// A derivative reads its operand once plainly and once negated.
void prepare_adder(vk3_instruction *inst)
{
    // Together with the last assertion this means that a missing second operand carries a negative
    // index other than VK3_REG_NONE. On the adders VK3_REG_NONE belongs to operand 0, where it
    // selects the multiplier's result.
    assert(inst->args[1].reg_index != VK3_REG_NONE);
    if (is_derivative(inst->opcode)) {
        assert(inst->args[0].reg_index != VK3_REG_NONE);
        // The copy keeps swizzle and absolute value, and only the negation is flipped. This
        // changes the instruction itself, but operand 0 stays as it was, so emitting the
        // instruction again gives the same bits.
        inst->args[1] = inst->args[0];
        inst->args[1].negate = inst->args[0].negate ? ESSL_FALSE : ESSL_TRUE;
    }
    assert(!is_one_operand(inst->opcode) || !has_reg(inst->args[1]));
}

int emit_add4(vorak3_emit_context *ctx, vk3_instruction *inst)
{
    prepare_adder(inst);
    const vk3_input_argument &a = inst->args[0];
    // VK3_SWZ needs three bits per selector, so the usual eight swizzle bits stay zero and the
    // selectors, 4 * 3 bits plus 2 of filling, take the 14 bits of operand 1. Undefined components
    // select 0.
    if (inst->opcode == VK3_SWZ) {
        assert(has_reg(a));
        ESSL_CHECK(put(ctx, 4, reg4(a.reg_index)));
        ESSL_CHECK(put(ctx, 8, 0));
        ESSL_CHECK(put(ctx, 1, a.absolute_value ? 1u : 0u));
        ESSL_CHECK(put(ctx, 1, a.negate ? 1u : 0u));
        for (signed char c : a.swizzle.indices) ESSL_CHECK(put(ctx, 3, c >= 0 ? static_cast<u32>(c) : 0u));
        ESSL_CHECK(put(ctx, 2, 0));
    } else {
        ESSL_CHECK(put_vec_operand(ctx, a));
        if (has_reg(inst->args[1])) {
            ESSL_CHECK(put_vec_operand(ctx, inst->args[1]));
        } else {
            ESSL_CHECK(put(ctx, 14, 0));
        }
    }
    ESSL_CHECK(put_vec_result(ctx, inst));
    ESSL_CHECK(put(ctx, 5, add_opcode(inst)));
    // Set when operand 0 is the multiplier's result. Its register field then holds 0 just like
    // register 0, so this bit alone tells the two apart.
    ESSL_CHECK(put(ctx, 1, a.reg_index == VK3_REG_NONE ? 1u : 0u));
    // A derivative is a difference between neighbouring pixels, which the word has to announce in
    // its header.
    return is_derivative(inst->opcode) ? PROP_NEEDS_NEIGHBOURS : PROP_NORMAL;
}

int emit_add1(vorak3_emit_context *ctx, vk3_instruction *inst)
{
    // Must run before the operands are read, because for a derivative the second operand exists
    // only after this call.
    prepare_adder(inst);
    const vk3_input_argument &a = inst->args[0];
    if (a.reg_index == VK3_REG_NONE) {
        // The scalar multiplier's result: the operand field carries only its modifiers.
        ESSL_CHECK(put(ctx, 6, 0));
        ESSL_CHECK(put(ctx, 1, a.absolute_value ? 1u : 0u));
        ESSL_CHECK(put(ctx, 1, a.negate ? 1u : 0u));
    } else {
        ESSL_CHECK(put_sca_operand(ctx, a));
    }
    if (has_reg(inst->args[1])) {
        ESSL_CHECK(put_sca_operand(ctx, inst->args[1]));
    } else {
        ESSL_CHECK(put(ctx, 8, 0));
    }
    ESSL_CHECK(put_sca_result(ctx, inst));
    ESSL_CHECK(put(ctx, 5, add_opcode(inst)));
    ESSL_CHECK(put(ctx, 1, a.reg_index == VK3_REG_NONE ? 1u : 0u));
    return is_derivative(inst->opcode) ? PROP_NEEDS_NEIGHBOURS : PROP_NORMAL;
}

// The modifiers come before the sub-register, the reverse of put_sca_operand, so the two helpers
// cannot stand in for each other.
memerr put_lut_scalar(vorak3_emit_context *ctx, const vk3_input_argument &a)
{
    ESSL_CHECK(put(ctx, 1, a.absolute_value ? 1u : 0u));
    ESSL_CHECK(put(ctx, 1, a.negate ? 1u : 0u));
    return put(ctx, 6, in_sub_reg(a, 0));
}

// The first two bits pick one of four layouts, and each layout fills the unit's 30 bits. A change
// to one path has to keep that total.
int emit_lut(vorak3_emit_context *ctx, vk3_instruction *inst)
{
    const vk3_instruction_word *word = ctx->word;
    switch (inst->opcode) {
    case VK3_RCP:
    case VK3_RCC:
    case VK3_SQRT:
    case VK3_RSQ:
    case VK3_EXP:
    case VK3_LOG:
    case VK3_SIN:
    case VK3_COS: {
        static const u32 funcs[] = {0, 1, 3, 2, 4, 5, 6, 7}; // RCP RCC RSQ SQRT EXP LOG SIN COS
        ESSL_CHECK(put(ctx, 2, 0));
        // Indexed by the distance from VK3_RCP, so these eight opcodes must stay consecutive in
        // the enum, in the order that the table expects.
        ESSL_CHECK(put(ctx, 4, funcs[inst->opcode - VK3_RCP]));
        ESSL_CHECK(put(ctx, 8, 0));
        ESSL_CHECK(put_lut_scalar(ctx, inst->args[0]));
        ESSL_CHECK(put(ctx, 2, inst->output_mode));
        ESSL_CHECK(put(ctx, 6, out_sub_reg(inst)));
        return PROP_NORMAL;
    }
    case VK3_ATAN1_IT1:
    case VK3_ATAN2_IT1:
        ESSL_CHECK(put(ctx, 2, 1));
        ESSL_CHECK(put(ctx, 4, inst->opcode == VK3_ATAN1_IT1 ? 8u : 9u));
        // Operand 1 precedes operand 0 in the bits. The form with one argument leaves those eight
        // bits zero so that operand 0 stays in place.
        if (inst->opcode == VK3_ATAN2_IT1) {
            ESSL_CHECK(put_lut_scalar(ctx, inst->args[1]));
        } else {
            ESSL_CHECK(put(ctx, 8, 0));
        }
        ESSL_CHECK(put_lut_scalar(ctx, inst->args[0]));
        ESSL_CHECK(put(ctx, 4, mask_as_4(inst->output_swizzle)));
        ESSL_CHECK(put(ctx, 4, reg4(inst->out_reg)));
        return PROP_NORMAL;
    case VK3_ATAN_IT2:
        // This layout has no modifier bits for its vector, so a negation or absolute value would
        // be lost without notice.
        assert(!inst->args[0].negate && !inst->args[0].absolute_value);
        ESSL_CHECK(put(ctx, 2, 2));
        ESSL_CHECK(put(ctx, 8, swizz_as_8(inst->args[0].swizzle)));
        ESSL_CHECK(put(ctx, 4, reg4(inst->args[0].reg_index)));
        ESSL_CHECK(put(ctx, 8, 0));
        ESSL_CHECK(put(ctx, 2, inst->output_mode));
        ESSL_CHECK(put(ctx, 6, out_sub_reg(inst)));
        return PROP_NORMAL;
    case VK3_MUL:
    case VK3_MOV: {
        // A multiplication has its scalar in operand 0 and its vector in operand 1. A move has
        // only the vector, in operand 0, and is encoded as a multiplication by 1.0.
        const vk3_input_argument &vec = inst->opcode == VK3_MUL ? inst->args[1] : inst->args[0];
        assert(!vec.negate && !vec.absolute_value);
        u32 spec = 0;
        if (inst->opcode == VK3_MUL) {
            assert(inst->output_mode == VK3_OUTPUT_NORMAL);
            const vk3_input_argument &s = inst->args[0];
            int comp = -1;
            // The field holds a single component, so a scalar spread over several positions must
            // name the same one in each: {2, 2, 2, -1} gives 2.
            for (signed char c : s.swizzle.indices) {
                if (c < 0) continue;
                assert(comp == -1 || comp == c);
                comp = c;
            }
            // Bit 0 is the absolute value, bit 1 the negation, bits 2 and 3 the component, and
            // bits 4 to 7 the register.
            spec = (s.absolute_value ? 1u : 0u) | (s.negate ? 2u : 0u) |
                   (static_cast<u32>(comp < 0 ? 0 : comp) << 2) | (reg4(s.reg_index) << 4);
        } else {
            // Looks for a 1.0 among this word's own constants, which are addressed as registers 12
            // and 13. Entry 2 of the second block gives ((12 + 1) * 4 + 2) << 2 = 216, the layout
            // used above with both modifiers clear. If several entries match, the last one is
            // taken. Without a match there is no factor to multiply by, hence the assertion.
            bool found = false;
            for (u32 i = 0; i < 2; ++i)
                for (u32 j = 0; j < word->n_embedded_entries[i] && j < 4; ++j)
                    if (word->embedded_constants[i][j] == 1.0f) {
                        spec = ((12 + i) * 4 + j) << 2;
                        found = true;
                    }
            assert(found && "lookup move without a 1.0 constant");
            (void)found;
        }
        ESSL_CHECK(put(ctx, 2, 3));
        ESSL_CHECK(put(ctx, 8, swizz_as_8(vec.swizzle)));
        ESSL_CHECK(put(ctx, 4, reg4(vec.reg_index)));
        ESSL_CHECK(put(ctx, 8, spec));
        ESSL_CHECK(put(ctx, 4, mask_as_4(inst->output_swizzle)));
        ESSL_CHECK(put(ctx, 4, reg4(inst->out_reg)));
        return PROP_NORMAL;
    }
    default: assert(0 && "not a lookup-unit opcode"); return PROP_FAIL;
    }
}

// The switch only chooses field values; the writes after it are common to all opcodes of the unit.
// A field's role changes with the opcode: data_sub is the stored value for VK3_ST_REG but the
// destination register for VK3_ST_SUBREG.
int emit_store(vorak3_emit_context *ctx, vk3_instruction *inst)
{
    u32 op = 0, data_sub = 0, scale = 0, xtra_sub = 0;
    bool disp_given = false;
    u32 disp = 0;
    const vk3_input_argument &index = inst->args[0];
    switch (inst->opcode) {
    case VK3_ST_REG:
        assert(swizzle_is_identity(inst->args[1].swizzle));
        data_sub = reg4(inst->args[1].reg_index) * 4;
        scale = 2;
        break;
    case VK3_MOV:
        // A move of a whole register goes out as a register store with the destination number as
        // displacement. Any other move must be of one component and takes the VK3_ST_SUBREG form,
        // with the destination component as displacement: register 2 component 1 to register 5
        // component 3 gives data_sub 20, xtra_sub 9 and disp 3.
        if (swizzle_is_identity(inst->args[0].swizzle) && swizzle_is_identity(inst->output_swizzle)) {
            data_sub = reg4(inst->args[0].reg_index) * 4;
            scale = 2;
            disp = reg4(inst->out_reg);
        } else {
            assert(n_defined(inst->args[0].swizzle) == 1 && n_defined(inst->output_swizzle) == 1);
            op = 1;
            data_sub = reg4(inst->out_reg) * 4;
            xtra_sub = in_sub_reg(inst->args[0], 0);
            for (u32 i = 0; i < 4; ++i)
                if (inst->output_swizzle.indices[i] >= 0) disp = i;
        }
        disp_given = true;
        break;
    case VK3_ST_SUBREG:
        // The register is named whole; a vec2 or vec3 in it reads in place.
        assert(inst->out_reg == inst->args[1].reg_index && swizzle_is_in_place(inst->args[1].swizzle));
        op = 1;
        data_sub = reg4(inst->out_reg) * 4;
        xtra_sub = in_sub_reg(inst->args[2], 0);
        break;
    case VK3_ST_REL:
    case VK3_ST_STACK: {
        const vk3_input_argument &v = inst->args[1];
        scale = scale_size(inst->address_multiplier);
        // A scaled store writes the value's components from their own places;
        // components the value does not have are left undefined.
        assert(swizzle_is_in_place(v.swizzle) || (scale == 0 && n_defined(v.swizzle) == 1));
        op = inst->opcode == VK3_ST_REL ? 2 : 3;
        data_sub = in_sub_reg(v, static_cast<int>(scale));
        if (inst->opcode == VK3_ST_REL) xtra_sub = in_sub_reg(inst->args[2], 0);
        ctx->store_emitted = ESSL_TRUE;
        break;
    }
    case VK3_LD_SUBREG:
        assert(swizzle_is_in_place(inst->args[1].swizzle));
        op = 5;
        data_sub = reg4(inst->args[1].reg_index) * 4;
        xtra_sub = out_sub_reg(inst);
        break;
    case VK3_LEA:
        op = 6;
        data_sub = out_sub_reg(inst);
        scale = scale_size(inst->address_multiplier);
        break;
    case VK3_LD_ZS:
    case VK3_LD_RGB:
        op = inst->opcode == VK3_LD_ZS ? 14 : 15;
        data_sub = reg4(inst->out_reg) * 4;
        scale = 2;
        break;
    default: assert(0 && "not a store-unit opcode"); return PROP_FAIL;
    }
    // Operand 0 of a move is its source and already sits in data_sub or xtra_sub, so it must not
    // be written as an index as well.
    const bool mov = inst->opcode == VK3_MOV;
    ESSL_CHECK(put(ctx, 4, op));
    ESSL_CHECK(put(ctx, 6, data_sub));
    ESSL_CHECK(put(ctx, 2, scale));
    ESSL_CHECK(put(ctx, 6, xtra_sub));
    ESSL_CHECK(put(ctx, 6, !mov && has_reg(index) ? in_sub_reg(index, 0) : 0));
    ESSL_CHECK(put(ctx, 1, inst->opcode == VK3_ST_SUBREG ? 1u : !mov && has_reg(index) ? 1u : 0u));
    if (disp_given) {
        ESSL_CHECK(put(ctx, 16, disp));
    } else {
        ESSL_CHECK(put_signed16(ctx, scaled_offset(inst), "Address offset"));
    }
    return PROP_NORMAL;
}

// VK3_JMP and VK3_CALL leave index, distance and target size at zero for fixup_jumps_calls. The
// offsets used there follow from the widths here: 4 + 12 + 3 = 19 for the index, 19 + 16 + 6 = 41
// for the distance and 41 + 27 = 68 for the size. Changing a field here means changing them there.
int emit_branch(vorak3_emit_context *ctx, vk3_instruction *inst)
{
    u32 op;
    switch (inst->opcode) {
    case VK3_JMP: op = 0; break;
    case VK3_GLOB_END: op = 1; break;
    case VK3_KILL: op = 3; break;
    case VK3_CALL: op = 4; break;
    case VK3_RET: op = 5; break;
    case VK3_JMP_REL: op = 6; break;
    case VK3_CALL_REL: op = 7; break;
    case VK3_ALT_KILL: op = 8; break;
    default: assert(0 && "not a branch-unit opcode"); return PROP_FAIL;
    }
    const vk3_comparison cmp = inst->compare_function;
    ESSL_CHECK(put(ctx, 4, op));
    // Registers are read only for comparisons in this enum range. The enum value itself goes into
    // the three-bit field below, so the order of vk3_comparison is part of the encoding.
    if (cmp >= VK3_CMP_LT && cmp <= VK3_CMP_GE) {
        ESSL_CHECK(put(ctx, 6, in_sub_reg(inst->args[0], 0)));
        ESSL_CHECK(put(ctx, 6, in_sub_reg(inst->args[1], 0)));
    } else {
        ESSL_CHECK(put(ctx, 12, 0));
    }
    ESSL_CHECK(put(ctx, 3, cmp));
    if (inst->opcode == VK3_KILL) {
        ESSL_CHECK(put(ctx, 16, 15));
    } else if (inst->opcode == VK3_RET || inst->opcode == VK3_CALL_REL) {
        assert(scaled_offset(inst) != -1);
        ESSL_CHECK(put_signed16(ctx, scaled_offset(inst), "Address offset"));
    } else {
        ESSL_CHECK(put(ctx, 16, 0));
    }
    u32 b40_35 = 0, b72_68 = 0;
    if (inst->opcode == VK3_JMP_REL || inst->opcode == VK3_CALL_REL) b40_35 = in_sub_reg(inst->args[2], 0);
    if (inst->opcode == VK3_ALT_KILL) {
        const vk3_input_argument &a = inst->args[2];
        b40_35 = reg4(a.reg_index) * 4;
        // The kill tests the register components the operand reads: a scalar
        // condition value may sit in any component of its register.
        for (int i = 0; i < 4; ++i) {
            if (a.swizzle.indices[i] < 0) continue;
            assert(a.swizzle.indices[i] < 4);
            // A condition read as {2, -1, -1, -1} gives mask 4, while mask_as_4 would give 1 and
            // test the wrong component.
            b72_68 |= 1u << a.swizzle.indices[i];
        }
    }
    ESSL_CHECK(put(ctx, 6, b40_35));
    ESSL_CHECK(put(ctx, 27, 0));
    ESSL_CHECK(put(ctx, 5, b72_68));
    // An unconditional result keeps header bit 25 clear. VK3_ALT_KILL is left out because it still
    // depends on its register mask when the comparison is VK3_CMP_ALWAYS.
    const bool unconditional =
        inst->opcode == VK3_GLOB_END || (cmp == VK3_CMP_ALWAYS && inst->opcode != VK3_ALT_KILL);
    return unconditional ? PROP_UNCONDITIONAL : PROP_NORMAL;
}

// A block that is present takes 64 bits even with a single entry; unused entries are written as
// zero.
memerr emit_emb_const(vorak3_emit_context *ctx, unsigned block)
{
    const vk3_instruction_word *w = ctx->word;
    assert(w->n_embedded_entries[block] <= 4);
    for (unsigned j = 0; j < 4; ++j) {
        u32 h = j < w->n_embedded_entries[block] ? _essl_vorak3_to_float16(w->embedded_constants[block][j]) : 0;
        ESSL_CHECK(put(ctx, 16, h));
    }
    return MEM_OK;
}

typedef int (*unit_emitter)(vorak3_emit_context *, vk3_instruction *);

// Runs one emitter and sets its presence bit only if that succeeded. The width assertion catches
// an emitter path that writes too few or too many bits, which would shift all fields after it.
int emit_check(vorak3_emit_context *ctx, vk3_instruction *inst, unit_emitter emitter, unsigned header_bit,
               size_t header_word, unsigned width, bool *properties)
{
    size_t before = bit_position(ctx->output_buf);
    int prop = emitter(ctx, inst);
    if (prop == PROP_FAIL) return 0;
    assert(bit_position(ctx->output_buf) - before == width);
    (void)before;
    (void)width;
    _essl_output_buffer_replace_bits(ctx->output_buf, header_word, header_bit, 1, 1);
    properties[prop] = true;
    return 1;
}

memerr emit_wide_instruction(vorak3_emit_context *ctx, vk3_instruction_word *word)
{
    output_buffer *buf = ctx->output_buf;
    // Remembered before anything is written, because presence bits, properties and lengths are
    // patched into the header afterwards.
    const size_t header_word = _essl_output_buffer_get_word_position(buf);
    bool properties[5] = {false, false, false, false, false};
    ctx->word = word;

    // Header bits: 0 to 4 the word's own length, 5 the end marker, 6 the need for neighbours, 7 to
    // 16 the units, 17 and 18 the constant blocks, 19 to 23 the length of the next word, and 25
    // set when execution can go on to the next word. Both lengths stay zero until emit_function
    // knows them.
    ESSL_CHECK(put(ctx, 5, 0));
    ESSL_CHECK(put(ctx, 2, word->end_of_program_marker ? 1u : 0u));
    ESSL_CHECK(put(ctx, 10, 0));
    ESSL_CHECK(put(ctx, 1, word->n_embedded_entries[0] > 0 ? 1u : 0u));
    ESSL_CHECK(put(ctx, 1, word->n_embedded_entries[1] > 0 ? 1u : 0u));
    ESSL_CHECK(put(ctx, 13, 0));

    struct unit {
        vk3_instruction *inst;
        unit_emitter emit;
        unsigned width;
    };
    // The position in this table sets both the order of the bits and the header bit, from 7 for
    // var to 16 for branch, so entries cannot be moved.
    const unit units[] = {
        {word->var, emit_varying, 34}, {word->tex, emit_texture, 62}, {word->load, emit_load, 41},
        {word->mul4, emit_mul4, 43},   {word->mul1, emit_mul1, 30},   {word->add4, emit_add4, 44},
        {word->add1, emit_add1, 31},   {word->lut, emit_lut, 30},     {word->store, emit_store, 41},
        {word->branch, emit_branch, 73},
    };
    for (unsigned i = 0; i < 10; ++i) {
        if (i == 9) {
            // Taken before the branch is written, so it points at the branch's first bit, from
            // which replace_branch_bits counts.
            word->bran_wrd = static_cast<int>(_essl_output_buffer_get_word_position(buf));
            word->bran_bit = static_cast<int>(_essl_output_buffer_get_bit_position(buf));
        }
        // An explicit VK3_NOP counts as an empty unit and gets neither bits nor a presence bit.
        if (units[i].inst == nullptr || units[i].inst->opcode == VK3_NOP) continue;
        ESSL_CHECK(emit_check(ctx, units[i].inst, units[i].emit, 7 + i, header_word, units[i].width, properties));
    }
    for (unsigned b = 0; b < 2; ++b)
        if (word->n_embedded_entries[b] > 0) ESSL_CHECK(emit_emb_const(ctx, b));

    assert(!(properties[3] && properties[4]));
    if (!properties[PROP_UNCONDITIONAL]) _essl_output_buffer_replace_bits(buf, header_word, 25, 1, 1);
    if (properties[PROP_NEEDS_NEIGHBOURS]) _essl_output_buffer_replace_bits(buf, header_word, 6, 1, 1);

    // At bit 0 nothing may be added, as 32 - 0 would append a whole zero word. The padding comes
    // before emit_siz, which counts complete words. With all ten units and both constant blocks a
    // word has 32 + 429 + 128 = 589 bits, so 19 words after padding, which fits the five-bit
    // length.
    unsigned pad = static_cast<unsigned>(_essl_output_buffer_get_bit_position(buf));
    if (pad != 0) ESSL_CHECK(put(ctx, 32 - pad, 0));
    word->emit_adr = static_cast<int>(header_word);
    word->emit_siz = static_cast<int>(_essl_output_buffer_get_word_position(buf) - header_word);
    return MEM_OK;
}

memerr emit_function(vorak3_emit_context *ctx, symbol *fun)
{
    control_flow_graph *cfg = fun->control_flow_graph;
    assert(cfg != nullptr);
    output_buffer *buf = ctx->output_buf;
    cfg->start_address = static_cast<int>(_essl_output_buffer_get_word_position(buf));
    // Kept across block borders, so the length chain also links the last word of one block to the
    // first word of the next block that has any.
    vk3_instruction_word *previous = nullptr;
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        basic_block *block = cfg->output_sequence[b];
        assert(block != nullptr);
        for (vk3_instruction_word *w = static_cast<vk3_instruction_word *>(block->earliest_instruction_word);
             w != nullptr; w = w->successor) {
            assert(_essl_output_buffer_get_bit_position(buf) == 0);
            ESSL_CHECK(emit_wide_instruction(ctx, w));
            u32 len = static_cast<u32>(w->emit_siz);
            _essl_output_buffer_replace_bits(buf, static_cast<size_t>(w->emit_adr), 0, 5, len);
            if (previous != nullptr)
                _essl_output_buffer_replace_bits(buf, static_cast<size_t>(previous->emit_adr), 19, 5, len);
            previous = w;
            // Stops at the block's last word even if its successor link leads on, since following
            // it would emit words of another block here.
            if (w == block->latest_instruction_word) break;
        }
    }
    // Nothing follows the function's last word, so the bit that emit_wide_instruction may have set
    // is cleared again.
    if (previous != nullptr) _essl_output_buffer_replace_bits(buf, static_cast<size_t>(previous->emit_adr), 25, 1, 0);
    cfg->end_address = static_cast<int>(_essl_output_buffer_get_word_position(buf));
    return MEM_OK;
}

// Writes a field counted from the branch unit's first bit, continuing into the
// next word past bit 31.
void replace_branch_bits(output_buffer *buf, const vk3_instruction_word *w, unsigned offset, unsigned n, u32 value)
{
    // With bran_bit 20, offset 41 is bit 61, that is bit 29 of the next word. A 27-bit field
    // starting there runs on into the word after it.
    unsigned bit = static_cast<unsigned>(w->bran_bit) + offset;
    size_t word = static_cast<size_t>(w->bran_wrd) + bit / 32;
    _essl_output_buffer_replace_bits(buf, word, bit % 32, n, value);
}

// Both ends of a branch need their emit_adr by now. A call may lead to a function emitted later,
// so this is a separate pass after emission.
void fixup_jumps_calls(vorak3_emit_context *ctx, symbol *fun)
{
    control_flow_graph *cfg = fun->control_flow_graph;
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        basic_block *block = cfg->output_sequence[b];
        for (vk3_instruction_word *w = static_cast<vk3_instruction_word *>(block->earliest_instruction_word);
             w != nullptr; w = w->successor) {
            vk3_instruction *br = w->branch;
            if (br != nullptr && (br->opcode == VK3_JMP || br->opcode == VK3_CALL)) {
                assert(w->emit_adr != -1);
                basic_block *target;
                if (br->opcode == VK3_JMP) {
                    target = br->jump_target;
                } else {
                    assert(br->call_target != nullptr && br->call_target->control_flow_graph != nullptr &&
                           br->call_target->control_flow_graph->n_blocks > 0);
                    target = br->call_target->control_flow_graph->output_sequence[0];
                }
                // A block without words has no address, so the search moves along successor 0
                // until it finds a block that has some. A chain that ends without one trips the
                // assertion below.
                while (target != nullptr && target->earliest_instruction_word == nullptr)
                    target = target->n_successors > 0 ? target->successors[0] : nullptr;
                assert(target != nullptr);
                const vk3_instruction_word *tw =
                    static_cast<const vk3_instruction_word *>(target->earliest_instruction_word);
                assert(tw->emit_adr != -1);
                // A jump gets index 0 whatever offset it carries; a call uses its offset in units
                // of the multiplier.
                int index = br->opcode == VK3_JMP || br->address_multiplier == 0
                                ? 0
                                : br->address_offset / br->address_multiplier;
                replace_branch_bits(ctx->output_buf, w, 19, 16, static_cast<u32>(index) & 0xffffu);
                // The distance counts 32-bit words from the header of the branching word to that
                // of the target, in 27-bit two's complement: from address 40 back to 12 is -28,
                // stored as 0x7ffffe4.
                replace_branch_bits(ctx->output_buf, w, 41, 27,
                                    static_cast<u32>(tw->emit_adr - w->emit_adr) & 0x7ffffffu);
                // The branch carries its target's length, as header bits 19 to 23 do for the word
                // that follows in sequence.
                replace_branch_bits(ctx->output_buf, w, 68, 5, static_cast<u32>(tw->emit_siz));
            }
            if (w == block->latest_instruction_word) break;
        }
    }
}

const char k_unsafe_store_message[] =
    "Emitted unsafe store instructions.\n"
    "            Due to VoraK3 hardware issue 3558, store instructions may hang\n"
    "            the core in VoraK3 hardware revisions r0p1 and r0p2. See the RW718\n"
    "            errata for more details. The compiler emits store instructions\n"
    "            whenever arrays are used or when compiling complex shaders.\n";

// Runs after all bits are written, so the buffer is already filled when the error mode returns
// MEM_ERROR. The message appears at most once per emit context, however many stores there were.
memerr print_store_warning(vorak3_emit_context *ctx)
{
    if (!ctx->store_emitted || ctx->err_ctx == nullptr || ctx->tu->desc == nullptr ||
        ctx->tu->desc->options == nullptr)
        return MEM_OK;
    const compiler_options *opts = ctx->tu->desc->options;
    if (!opts->vorak3_unsafe_store_report) return MEM_OK;
    if (opts->vorak3_unsafe_store_error) {
        (void)_essl_error(ctx->err_ctx, ERR_UNSAFE_CODE, 0,
                          "%s            To turn this error into a warning and risk a hardware hang, use \n"
                          "            \"#pragma QEX_issue_3558_error(off)\"\n",
                          k_unsafe_store_message);
        return MEM_ERROR;
    }
    (void)_essl_warning(ctx->err_ctx, ERR_WARNING, 0, "%s", k_unsafe_store_message);
    return MEM_OK;
}

// The unit path leaves these functions out of both emission and fixup. The two loops must agree,
// because a fixup on words that were never placed has no addresses to work with.
bool is_proactive(const symbol *s) { return s->opt.pilot.is_proactive_func != 0; }

}  // namespace

// Moves the exponent bias from 127 to 15, a difference of 112, and rounds the mantissa from 23 to
// 10 bits, with ties going away from zero. For 1.0 the exponent 127 becomes 15 and the result is
// 0x3c00.
u32 _essl_vorak3_to_float16(float f)
{
    u32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    u32 sign = (bits >> 16) & 0x8000u;
    int e = static_cast<int>((bits >> 23) & 0xffu);
    u32 m = bits & 0x7fffffu;
    int h = e - 112;
    u32 n = (m + 0x1000u) >> 13;
    // Rounding can carry out of the mantissa into the exponent. 65520 has h 30 and n 0x400,
    // becomes h 31 and ends as infinity, 0x7c00, while 65504 still gives 0x7bff.
    h += static_cast<int>(n >> 10);
    n &= 0x3ffu;
    if (h > 30) {
        h = 31;
        // A NaN keeps a nonzero mantissa so that it stays a NaN; infinities and values too large
        // for the format get 0 and become infinity.
        n = (e == 255 && m != 0) ? 1u : 0u;
    } else if (h <= 0) {
        // Magnitudes still below 2^-14 after rounding become zero with their sign kept, so no
        // half-precision denormals are produced.
        h = 0;
        n = 0;
    }
    return (static_cast<u32>(h) << 10) | sign | n;
}

memerr _essl_vorak3_emit_translation_unit(error_context *err_ctx, output_buffer *buf, translation_unit *tu)
{
    vorak3_emit_context ctx = {buf, err_ctx, nullptr, ESSL_FALSE, tu};
    // The entry point goes first, so it begins where the buffer stood on entry. The loop skips it
    // later to avoid emitting it twice.
    if (tu->entry_point != nullptr) ESSL_CHECK(emit_function(&ctx, tu->entry_point));
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        // This test also covers the fixup loop, which reads the symbol without one of its own.
        if (l->sym == nullptr) return MEM_ERROR;
        if (l->sym == tu->entry_point || is_proactive(l->sym)) continue;
        ESSL_CHECK(emit_function(&ctx, l->sym));
    }
    if (tu->entry_point != nullptr) fixup_jumps_calls(&ctx, tu->entry_point);
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next)
        if (l->sym != tu->entry_point && !is_proactive(l->sym)) fixup_jumps_calls(&ctx, l->sym);
    return print_store_warning(&ctx);
}

// Emits one function with a context of its own, so the store report applies to this function
// alone. Its jumps stay inside it, but a call needs a target that has been emitted before, as
// fixup_jumps_calls asserts.
memerr _essl_vorak3_emit_function(error_context *err_ctx, output_buffer *buf, translation_unit *tu, symbol *function)
{
    vorak3_emit_context ctx = {buf, err_ctx, nullptr, ESSL_FALSE, tu};
    ESSL_CHECK(emit_function(&ctx, function));
    fixup_jumps_calls(&ctx, function);
    return print_store_warning(&ctx);
}

}  // namespace essl
