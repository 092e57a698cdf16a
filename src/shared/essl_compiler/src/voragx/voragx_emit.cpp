// The GP instruction word emitter: every scheduled word becomes 128 bits in
// the output buffer, functions in program order with the entry point last,
// then jump and call targets are patched in place.
#include "voragx/voragx_emit.h"

namespace essl {
namespace {

// Turns scheduled GP words into machine code in two passes. The first pass encodes each word's
// slots into a field struct, packs that into four 32-bit values, appends them to the buffer and
// notes the position in the word's emit_address. The second pass walks the same blocks again and
// overwrites the branch fields, since a target's position is known only once it has been emitted.
// Both passes share the emit context, whose start_address is the base for absolute targets.
// Anything that moves words in the buffer between the passes would make the patched addresses
// wrong.
constexpr unsigned SEL_UNUSED = 21;
// Takes the second input of a multiply or add slot that only moves a value, so that input differs
// from an unused one.
constexpr unsigned SEL_MOVE_SECOND = 22;
// Store selectors are three bits wide, so they have their own "nothing" code; 21 would not fit.
constexpr unsigned STORE_NONE = 7;

// The encoders write only what a slot actually uses, so every field needs a neutral value first.
// Register indices are copied straight into the selectors, which means a selector left at 0 could
// not be told from one that reads index 0.
void set_default_word(voragx_hardware_instruction_word *hw)
{
    *hw = voragx_hardware_instruction_word{};
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 2; ++i) {
            hw->mul_inputs[k][i] = SEL_UNUSED;
            hw->add_inputs[k][i] = SEL_UNUSED;
        }
    }
    hw->lut_input = SEL_UNUSED;
    hw->misc_input = SEL_UNUSED;
    // Stays 7 unless an indexed constant load replaces it with its address register.
    hw->address_register_select = 7;
    for (unsigned &s : hw->out_selects) s = STORE_NONE;
    // The same code misc_opcode gives for VORAGX_MOV, so an empty misc slot is encoded as a move
    // of an unused input.
    hw->misc_op = 2;
}

// The component that stands for a load unit; all occupied components agree.
const voragx_instruction *load_unit(voragx_instruction *const comps[4])
{
    const voragx_instruction *rep = nullptr;
    for (int i = 0; i < 4; ++i) {
        const voragx_instruction *c = comps[i];
        if (c == nullptr) continue;
        // A constant may start a unit or join other constants, but it may not follow a real load
        // in the same unit.
        assert(c->opcode != VORAGX_CONSTANT || rep == nullptr || rep->opcode == VORAGX_CONSTANT);
        if (rep == nullptr) {
            rep = c;
        } else {
            assert(rep->opcode == c->opcode);
            assert(rep->address_reg == c->address_reg);
            // Offsets count components, four to a register, so offsets 8 to 11 all give register 2
            // and may share a unit, while 11 and 12 may not. Embedded constants are exempt because
            // their offset is not encoded.
            assert(rep->opcode == VORAGX_CONSTANT || rep->address_offset / 4 == c->address_offset / 4);
        }
    }
    return rep;
}

// Codes 10 to 15 are missing here because encode_lut_misc derives them from the address register
// of a VORAGX_SET_ADDRESS.
unsigned lut_opcode(voragx_opcode op)
{
    switch (op) {
    case VORAGX_OUTPUT_1: return 0;
    case VORAGX_RCC: return 1;
    case VORAGX_EX2: return 2;
    case VORAGX_LG2: return 3;
    case VORAGX_RSQ: return 4;
    case VORAGX_RCP: return 5;
    case VORAGX_LOG: return 6;
    case VORAGX_EXP: return 7;
    case VORAGX_OUTPUT_0: return 8;
    case VORAGX_MOV: return 9;
    default: assert(0 && "not a lookup-unit opcode"); return 9;
    }
}

// The eight codes fill the three-bit misc_op field completely. VORAGX_SET_ADDRESS must be handled
// before calling this, as it would hit the assertion.
unsigned misc_opcode(voragx_opcode op)
{
    switch (op) {
    case VORAGX_EXP_FLOOR: return 0;
    case VORAGX_FLOOR_LOG: return 1;
    case VORAGX_MOV: return 2;
    case VORAGX_DIV_EXP_FLOOR_LOG: return 3;
    case VORAGX_FLOAT_TO_FIXED: return 4;
    case VORAGX_FIXED_TO_FLOAT: return 5;
    case VORAGX_CLAMP: return 6;
    case VORAGX_FRAC_FIXED_TO_FLOAT: return 7;
    default: assert(0 && "not a misc-unit opcode"); return 2;
    }
}

// VORAGX_NOP is 0, which is also what a word without a branch instruction keeps from the default
// word. Jump and call targets are not set here; fixup_jumps_calls adds them later.
unsigned branch_opcode(voragx_opcode op)
{
    switch (op) {
    case VORAGX_NOP: return 0;
    case VORAGX_RET: return 1;
    case VORAGX_CALL: return 2;
    case VORAGX_JMP_COND_NOT_CONSTANT: return 3;
    case VORAGX_JMP: return 4;
    case VORAGX_CALL_COND: return 5;
    case VORAGX_LOOP_START: return 6;
    case VORAGX_REPEAT_START: return 7;
    case VORAGX_LOOP_END: return 8;
    case VORAGX_REPEAT_END: return 9;
    case VORAGX_STORE_SELECT_ADDRESS_REG: return 12;
    case VORAGX_JMP_COND: return 13;
    default: assert(0 && "not a branch-unit opcode"); return 0;
    }
}

// An empty slot counts as VORAGX_NOP, so the shared opcode of a slot pair can be looked up even
// when one or both slots are empty.
voragx_opcode slot_op(const voragx_instruction *inst) { return inst != nullptr ? inst->opcode : VORAGX_NOP; }

void encode_loads(const voragx_instruction_word *word, voragx_hardware_instruction_word *hw)
{
    const voragx_real_slots &s = word->u.real_slots;
    if (const voragx_instruction *l0 = load_unit(s.load0)) {
        if (l0->opcode == VORAGX_LOAD_INPUT_REG) {
            // This five-bit index covers two register files: work registers start at 0 and input
            // registers at 16. Offset 9 is register 2, so it becomes 2 for a work register and 18
            // for an input register.
            hw->input_indices[0] = static_cast<unsigned>(l0->address_offset / 4 + 16);
        } else {
            assert(l0->opcode == VORAGX_LOAD_WORK_REG);
            hw->input_indices[0] = static_cast<unsigned>(l0->address_offset / 4);
        }
    }
    if (const voragx_instruction *l1 = load_unit(s.load1)) {
        // The second load index has only four bits, which leaves no room for the +16 that marks an
        // input register.
        assert(l1->opcode == VORAGX_LOAD_WORK_REG && "load_index == 0");
        hw->input_indices[1] = static_cast<unsigned>(l1->address_offset / 4);
    }
    if (const voragx_instruction *lc = load_unit(s.load_const)) {
        // A unit holding VORAGX_CONSTANT falls through and keeps register index 0, because it has
        // no constant register to load.
        if (lc->opcode == VORAGX_LOAD_CONSTANT || lc->opcode == VORAGX_LOAD_CONSTANT_INDEXED) {
            hw->constant_register_index = lc->address_offset / 4;
            if (lc->opcode == VORAGX_LOAD_CONSTANT_INDEXED)
                hw->address_register_select = static_cast<unsigned>(lc->address_reg);
        }
    }
}

// Both multiply slots share one mul_op, so the opcode is looked up for the pair. A negative result
// means the two cannot run in the same word, which the scheduler has to prevent.
void encode_muls(const voragx_instruction_word *word, voragx_hardware_instruction_word *hw)
{
    const voragx_instruction *mul[2] = {word->u.real_slots.mul0, word->u.real_slots.mul1};
    int common_opcode = _essl_voragx_get_mul_slot_opcode(slot_op(mul[0]), slot_op(mul[1]));
    assert(common_opcode >= 0 && common_opcode < 5);
    hw->mul_op = static_cast<unsigned>(common_opcode);
    for (int k = 0; k < 2; ++k) {
        if (mul[k] == nullptr) continue;
        for (int i = 0; i < 2; ++i) {
            // An argument without a register keeps SEL_UNUSED.
            if (mul[k]->args[i].reg_index == -1) continue;
            hw->mul_inputs[k][i] = static_cast<unsigned>(mul[k]->args[i].reg_index);
            // Each multiplier has a single negate bit, so the signs of both arguments are folded
            // into it: one negated argument gives 1, two give 1 ^ 1 = 0, as (-a) * (-b) equals a *
            // b.
            hw->mul_input0_negates[k] ^= mul[k]->args[i].negate;
        }
        // Must come after the argument loop, which could otherwise overwrite the second input.
        if (mul[k]->opcode == VORAGX_MOV) hw->mul_inputs[k][1] = SEL_MOVE_SECOND;
    }
    assert(!(mul[1] != nullptr && mul[1]->opcode == VORAGX_MUL_ADD && mul[1]->args[1].negate));
}

// As with the multipliers, one add_op serves both slots. Here each input has its own negate bit,
// so signs are copied and not folded.
void encode_adds(const voragx_instruction_word *word, voragx_hardware_instruction_word *hw)
{
    const voragx_instruction *add[2] = {word->u.real_slots.add0, word->u.real_slots.add1};
    int common_opcode = _essl_voragx_get_add_slot_opcode(slot_op(add[0]), slot_op(add[1]));
    assert(common_opcode >= 0 && common_opcode < 8);
    hw->add_op = static_cast<unsigned>(common_opcode);
    for (int k = 0; k < 2; ++k) {
        if (add[k] == nullptr) continue;
        for (int i = 0; i < 2; ++i) {
            if (add[k]->args[i].reg_index == -1) continue;
            hw->add_inputs[k][i] = static_cast<unsigned>(add[k]->args[i].reg_index);
            hw->add_input_negates[k][i] = add[k]->args[i].negate;
        }
        if (add[k]->opcode == VORAGX_MOV) {
            // How a move is written depends on the opcode shared with the other slot. If that
            // opcode needs two real inputs, the source and its sign are repeated in the second
            // one; otherwise the second input takes the special move selector with its negate bit
            // set.
            if (_essl_voragx_add_slot_move_needs_two_inputs(common_opcode)) {
                hw->add_inputs[k][1] = hw->add_inputs[k][0];
                hw->add_input_negates[k][1] = hw->add_input_negates[k][0];
            } else {
                hw->add_inputs[k][1] = SEL_MOVE_SECOND;
                hw->add_input_negates[k][1] = 1;
            }
        }
    }
}

void encode_lut_misc(const voragx_instruction_word *word, voragx_hardware_instruction_word *hw)
{
    const voragx_instruction *lut = word->u.real_slots.lut;
    const voragx_instruction *misc = word->u.real_slots.misc;
    if (lut != nullptr) {
        if (lut->args[0].reg_index != -1) hw->lut_input = static_cast<unsigned>(lut->args[0].reg_index);
        if (lut->opcode == VORAGX_SET_ADDRESS) {
            assert(lut->address_reg >= 0 && "word->u.real_slots.lut->address_reg >= 0");
            // Setting one address register uses codes 12 to 15, so register 2 gives 14.
            unsigned op = 12u + static_cast<unsigned>(lut->address_reg);
            assert(op >= 12 && op < 16);
            hw->lut_op = op;
        } else {
            hw->lut_op = lut_opcode(lut->opcode);
            // These two opcodes take no input, so a register picked up above is dropped again.
            if (lut->opcode == VORAGX_OUTPUT_0 || lut->opcode == VORAGX_OUTPUT_1) hw->lut_input = SEL_UNUSED;
        }
    }
    if (misc != nullptr) {
        if (misc->args[0].reg_index != -1) hw->misc_input = static_cast<unsigned>(misc->args[0].reg_index);
        if (misc->opcode == VORAGX_SET_ADDRESS) {
            // Two address registers can be set in one word only as an even and odd pair, with the
            // even one in the lookup slot and the next one in the misc slot.
            assert(lut != nullptr && lut->opcode == VORAGX_SET_ADDRESS && lut->address_reg % 2 == 0 &&
                   misc->address_reg == lut->address_reg + 1);
            hw->misc_op = 2;
            // Replaces the single-register code written above: registers 0 and 1 give 10,
            // registers 2 and 3 give 11. For the second pair, lut_op goes from 14 to 11.
            hw->lut_op = 10u + static_cast<unsigned>(lut->address_reg) / 2;
            assert(hw->lut_op >= 10 && hw->lut_op < 12);
        } else {
            hw->misc_op = misc_opcode(misc->opcode);
        }
    }
}

void encode_branch_stores(const voragx_instruction_word *word, voragx_hardware_instruction_word *hw)
{
    if (const voragx_instruction *br = word->u.real_slots.branch) {
        hw->branch_op = branch_opcode(br->opcode);
        // The address field holds a register number for this opcode only. Such an instruction must
        // have no jump target, or the fix-up would overwrite the number.
        if (br->opcode == VORAGX_STORE_SELECT_ADDRESS_REG) hw->branch_address = static_cast<unsigned>(br->address_reg);
    }
    const voragx_instruction *store[2] = {word->u.real_slots.store_xy, word->u.real_slots.store_zw};
    for (int s = 0; s < 2; ++s) {
        const voragx_instruction *st = store[s];
        if (st == nullptr) continue;
        for (int i = 0; i < 2; ++i) {
            // Selectors 0 and 1 belong to the xy store, 2 and 3 to the zw store. A component that
            // is not written stays at STORE_NONE.
            if (st->args[i].reg_index != -1) hw->out_selects[2 * s + i] = static_cast<unsigned>(st->args[i].reg_index);
        }
        switch (st->opcode) {
        case VORAGX_STORE_WORK_REG: hw->out_register_selects[s] = static_cast<unsigned>(st->address_offset / 4); break;
        case VORAGX_STORE_OUTPUT_REG:
            // Output registers follow the 16 work registers, as in the load index: offset 5 is
            // register 1 and is encoded as 17.
            hw->out_register_selects[s] = static_cast<unsigned>(st->address_offset / 4 + 16);
            break;
        case VORAGX_STORE_CONSTANT:
            // The constant flag is set only if at least one component is stored, so this check has
            // to follow the selector loop.
            if (hw->out_selects[2 * s] != STORE_NONE || hw->out_selects[2 * s + 1] != STORE_NONE)
                hw->out_register_constant_selects[s] = 1;
            break;
        default: assert(0 && "not a store opcode"); break;
        }
    }
}

struct field_pos {
    unsigned bit;
    unsigned width;
};

// Works bit by bit so that a field may cross a 32-bit boundary. It only ORs ones in, so `out` must
// start at zero, and value bits above the width are dropped.
void put_field(u32 out[4], field_pos f, unsigned value)
{
    for (unsigned i = 0; i < f.width; ++i) {
        unsigned b = f.bit + i;
        if ((value >> i) & 1u) out[b / 32] |= 1u << (b % 32);
    }
}

memerr emit_word(voragx_emit_context *ctx, voragx_instruction_word *word)
{
    voragx_hardware_instruction_word hw;
    _essl_voragx_encode_word(word, &hw);
    u32 bits[4];
    _essl_voragx_pack_word(&hw, bits);
    assert(_essl_output_buffer_get_bit_position(ctx->output_buf) % 32 == 0);
    // Counted in 32-bit units, so consecutive instructions are 4 apart. The fix-up relies on this
    // being set for each possible target.
    word->emit_address = static_cast<int>(_essl_output_buffer_get_word_position(ctx->output_buf));
    for (u32 b : bits) {
        if (!_essl_output_buffer_append_int32(ctx->output_buf, b)) return MEM_ERROR;
    }
    return MEM_OK;
}

// Both recorded addresses are absolute buffer positions in 32-bit units, and end_address is
// exclusive. A block with no words adds nothing.
memerr emit_function(voragx_emit_context *ctx, symbol *fun)
{
    control_flow_graph *cfg = fun->control_flow_graph;
    assert(cfg != 0 && "cfg != 0");
    cfg->start_address = static_cast<int>(_essl_output_buffer_get_word_position(ctx->output_buf));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        assert(b != 0 && "b != 0");
        for (voragx_instruction_word *w = static_cast<voragx_instruction_word *>(b->earliest_instruction_word);
             w != nullptr; w = w->successor) {
            if (!emit_word(ctx, w)) return MEM_ERROR;
        }
    }
    cfg->end_address = static_cast<int>(_essl_output_buffer_get_word_position(ctx->output_buf));
    return MEM_OK;
}

// Runs only after the functions it may refer to have been emitted. It rewrites bits in the buffer
// directly; the instruction structures stay unchanged.
void fixup_jumps_calls(voragx_emit_context *ctx, symbol *fun, essl_bool relative)
{
    control_flow_graph *cfg = fun->control_flow_graph;
    assert(cfg != 0 && "cfg != 0");
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        for (voragx_instruction_word *w =
                 static_cast<voragx_instruction_word *>(cfg->output_sequence[i]->earliest_instruction_word);
             w != nullptr; w = w->successor) {
            const voragx_instruction *br = w->u.real_slots.branch;
            if (br == nullptr) continue;
            basic_block *target;
            if (br->opcode == VORAGX_CALL || br->opcode == VORAGX_CALL_COND) {
                control_flow_graph *tcfg = br->call_target != nullptr ? br->call_target->control_flow_graph : nullptr;
                assert(tcfg != 0 && tcfg->n_blocks > 0);
                // A call goes to the callee's first block in output order, which is where its code
                // starts.
                target = tcfg->output_sequence[0];
            } else {
                target = br->jump_target;
            }
            if (target == nullptr) continue;
            // An empty block has no address of its own, so control continues at the first block
            // with words along the first-successor chain.
            while (target->earliest_instruction_word == nullptr) {
                assert(target->n_successors > 0 && target->successors[0] != nullptr);
                target = target->successors[0];
            }
            const voragx_instruction_word *tw =
                static_cast<const voragx_instruction_word *>(target->earliest_instruction_word);
            assert(tw->emit_address >= 0 && "word->emit_address >= 0");
            // Relative to where this emission began, as the buffer may already hold other data. A
            // target placed before that point trips the assertion below.
            int address = tw->emit_address - ctx->start_address;
            assert(address >= 0 && "address >= 0");
            assert(address % 4 == 0 && "address % 4 == 0");
            // The start address cancels out, leaving target minus current word. This comes after
            // the sign check because a backward jump is rightly negative.
            if (relative) address += ctx->start_address - w->emit_address;
            // From 32-bit units to whole instructions. Absolute instruction 300 is 0x12C: low byte
            // 0x2C, bank 1. Two instructions back is -2: low byte 0xFE, bank 3.
            address /= 4;
            unsigned bits = static_cast<unsigned>(address);
            unsigned bank = (bits >> 8) & 3u;
            if (!relative && bank == 0) bank = 3;
            size_t base = static_cast<size_t>(w->emit_address);
            // Word 3, bit 24 is instruction bit 120, the branch_address field; word 2, bit 5 is
            // bit 69, ram_rom_select. Changing the layout in _essl_voragx_pack_word means changing
            // these positions too.
            _essl_output_buffer_replace_bits(ctx->output_buf, base + 3, 24, 8, bits & 0xFFu);
            _essl_output_buffer_replace_bits(ctx->output_buf, base + 2, 5, 2, bank);
        }
    }
}

essl_bool is_pilot(const symbol *fun) { return fun->opt.pilot.is_proactive_func; }

}  // namespace

void _essl_voragx_encode_word(const voragx_instruction_word *word, voragx_hardware_instruction_word *hw)
{
    // Has to come first, since it resets the whole struct. The encoders after it write separate
    // fields, so their own order does not matter.
    set_default_word(hw);
    encode_loads(word, hw);
    encode_muls(word, hw);
    encode_adds(word, hw);
    encode_lut_misc(word, hw);
    encode_branch_stores(word, hw);
}

// The fields cover all 128 bits without gap or overlap, so widening one means moving every field
// after it.
void _essl_voragx_pack_word(const voragx_hardware_instruction_word *hw, u32 out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    put_field(out, {0, 5}, hw->mul_inputs[0][0]);
    put_field(out, {5, 5}, hw->mul_inputs[0][1]);
    put_field(out, {10, 5}, hw->mul_inputs[1][0]);
    put_field(out, {15, 5}, hw->mul_inputs[1][1]);
    put_field(out, {20, 1}, hw->mul_input0_negates[0]);
    put_field(out, {21, 1}, hw->mul_input0_negates[1]);
    put_field(out, {22, 5}, hw->add_inputs[0][0]);
    put_field(out, {27, 5}, hw->add_inputs[0][1]);
    put_field(out, {32, 5}, hw->add_inputs[1][0]);
    put_field(out, {37, 5}, hw->add_inputs[1][1]);
    put_field(out, {42, 1}, hw->add_input_negates[0][0]);
    put_field(out, {43, 1}, hw->add_input_negates[0][1]);
    put_field(out, {44, 1}, hw->add_input_negates[1][0]);
    put_field(out, {45, 1}, hw->add_input_negates[1][1]);
    put_field(out, {46, 9}, static_cast<unsigned>(hw->constant_register_index) & 0x1FFu);
    put_field(out, {55, 3}, hw->address_register_select);
    put_field(out, {58, 5}, hw->input_indices[0]);
    // Crosses a word boundary: its lowest bit is bit 31 of out[1], the other three are bits 0 to 2
    // of out[2].
    put_field(out, {63, 4}, hw->input_indices[1]);
    put_field(out, {67, 1}, hw->out_register_constant_selects[0]);
    put_field(out, {68, 1}, hw->out_register_constant_selects[1]);
    put_field(out, {69, 2}, hw->ram_rom_select);
    put_field(out, {71, 3}, hw->out_selects[0]);
    put_field(out, {74, 3}, hw->out_selects[1]);
    put_field(out, {77, 3}, hw->out_selects[2]);
    put_field(out, {80, 3}, hw->out_selects[3]);
    put_field(out, {83, 3}, hw->add_op);
    put_field(out, {86, 4}, hw->lut_op);
    put_field(out, {90, 5}, hw->out_register_selects[0]);
    put_field(out, {95, 5}, hw->out_register_selects[1]);
    put_field(out, {100, 3}, hw->mul_op);
    put_field(out, {103, 3}, hw->misc_op);
    put_field(out, {106, 5}, hw->lut_input);
    put_field(out, {111, 5}, hw->misc_input);
    put_field(out, {116, 4}, hw->branch_op);
    put_field(out, {120, 8}, hw->branch_address);
}

memerr _essl_voragx_emit_translation_unit(error_context *err_ctx, output_buffer *buf, translation_unit *tu,
                                          essl_bool relative_jumps)
{
    (void)err_ctx;
    voragx_emit_context ctx = {buf, static_cast<int>(_essl_output_buffer_get_word_position(buf))};
    // Targets are patched in a separate loop below, because a function may call one that is
    // emitted after it.
    for (symbol_list *fl = tu->functions; fl != nullptr; fl = fl->next) {
        if (fl->sym == nullptr) return MEM_ERROR;
        if (fl->sym == tu->entry_point || is_pilot(fl->sym)) continue;
        if (!emit_function(&ctx, fl->sym)) return MEM_ERROR;
    }
    if (tu->entry_point != nullptr && !emit_function(&ctx, tu->entry_point)) return MEM_ERROR;
    for (symbol_list *fl = tu->functions; fl != nullptr; fl = fl->next) {
        if (is_pilot(fl->sym)) continue;
        fixup_jumps_calls(&ctx, fl->sym, relative_jumps);
    }
    return MEM_OK;
}

// Emits and patches one function with absolute targets counted from its own start. Any function it
// calls must already have its emit addresses, at or after that start.
memerr _essl_voragx_emit_function(error_context *err_ctx, output_buffer *buf, translation_unit *tu,
                                  symbol *function)
{
    (void)err_ctx;
    (void)tu;
    voragx_emit_context ctx = {buf, static_cast<int>(_essl_output_buffer_get_word_position(buf))};
    if (!emit_function(&ctx, function)) return MEM_ERROR;
    fixup_jumps_calls(&ctx, function, ESSL_FALSE);
    return MEM_OK;
}

}  // namespace essl
