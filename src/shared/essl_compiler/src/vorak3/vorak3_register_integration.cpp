// Register integration: the registers and component placements chosen by the
// allocator are written into the instructions, each instruction's operand
// swizzles rotated to match where its result lands, and dead ones dropped.
#include <cassert>

#include "vorak3/vorak3_regalloc.h"

namespace essl {

namespace {

enum swizzle_prop { SWZ_NO_INPUTS = 0, SWZ_IGNORE = 1, SWZ_PROPAGATE = 2, SWZ_OUTPUT = 3, SWZ_PROP_TO_MUL = 4, SWZ_EXTENDED = 5 };

swizzle_prop swizzle_kind(vk3_opcode op)
{
    if (op == VK3_UNKNOWN || op == VK3_NOP || op == VK3_POS || op == VK3_POINT || op == VK3_MISC_VAL)
        return SWZ_NO_INPUTS;
    if (op == VK3_TEX) return SWZ_OUTPUT;
    if (op == VK3_VSEL) return SWZ_PROP_TO_MUL;
    if (op == VK3_SWZ) return SWZ_EXTENDED;
    if ((op >= VK3_ADD && op <= VK3_ADD_D8) || (op >= VK3_MUL && op <= VK3_MUL_D8) || (op >= VK3_NOT && op <= VK3_SEL) ||
        (op >= VK3_DERX && op <= VK3_CEIL) || op == VK3_CONS31 || op == VK3_CONS22 || op == VK3_CONS13 || op == VK3_MOV)
        return SWZ_PROPAGATE;
    return SWZ_IGNORE;
}

bool writes_nothing(const vk3_instruction *i) { return _essl_mask_from_swizzle_output(i->output_swizzle) == 0; }

bool is_dead(const vk3_instruction *i)
{
    return writes_nothing(i) && !_essl_vorak3_opcode_has_side_effects(i->opcode);
}

node_extra *allocation_of(node *n)
{
    node_extra *x = _essl_get_extra_info(n);
    assert(x != nullptr && x->reg_allocated && x->out_reg != 16);
    return x;
}

// Returns the extra swizzle: for each register component written, the result
// component that goes there.
swizzle_pattern integrate_output(vk3_instruction *i)
{
    swizzle_pattern extra = _essl_create_undef_swizzle();
    if (i->instr_node == nullptr) {
        for (int c = 0; c < 4; ++c)
            if (i->output_swizzle.indices[c] != -1) extra.indices[c] = static_cast<signed char>(c);
        return extra;
    }
    node_extra *x = allocation_of(i->instr_node);
    i->out_reg = x->out_reg;
    swizzle_pattern out = _essl_create_undef_swizzle();
    for (int p = 0; p < 4; ++p) {
        if (i->output_swizzle.indices[p] == -1) continue;
        const int c = x->reg_swizzle.indices[p];
        if (c < 0) continue;
        extra.indices[c] = static_cast<signed char>(p);
        out.indices[c] = static_cast<signed char>(c);
    }
    i->output_swizzle = out;
    i->instr_node = nullptr;
    return extra;
}

void integrate_inputs(vk3_instruction *i, swizzle_pattern extra, swizzle_pattern old_output)
{
    const swizzle_prop kind = swizzle_kind(i->opcode);
    const bool propagate = kind == SWZ_PROPAGATE || kind == SWZ_PROP_TO_MUL;
    for (vk3_input_argument &a : i->args) {
        if (a.arg != nullptr) {
            assert(kind != SWZ_NO_INPUTS && kind != SWZ_EXTENDED);
            node_extra *x = allocation_of(a.arg);
            a.reg_index = x->out_reg;
            swizzle_pattern s = propagate ? _essl_combine_swizzles(extra, a.swizzle) : a.swizzle;
            a.swizzle = _essl_combine_swizzles(s, x->reg_swizzle);
            a.arg = nullptr;
        } else if (a.reg_index != -1 && propagate) {
            a.swizzle = _essl_combine_swizzles(extra, a.swizzle);
        }
    }
    // The texture unit writes computed components through its output swizzle:
    // each register component takes the component its result component came from.
    if (kind == SWZ_OUTPUT) i->output_swizzle = _essl_combine_swizzles(extra, old_output);
    assert(kind != SWZ_PROP_TO_MUL);
}

void integrate_slot(vk3_instruction_word *w, vk3_instruction **slot)
{
    vk3_instruction *i = *slot;
    if (i == nullptr) return;
    const bool feeds_texture = (i->schedule_class & VK3_SC_VAR) != 0 && w->tex != nullptr;
    assert(!(writes_nothing(i) && _essl_vorak3_opcode_has_side_effects(i->opcode) && i->instr_node != nullptr));
    if (is_dead(i) && !feeds_texture) {
        *slot = nullptr;
        return;
    }
    const swizzle_pattern old_output = i->output_swizzle;
    integrate_inputs(i, integrate_output(i), old_output);
    if (!is_dead(i)) return;
    if (feeds_texture) {
        i->out_reg = VK3_REG_NONE;
    } else {
        *slot = nullptr;
    }
}

}  // namespace

void _essl_vorak3_integrate_allocations(control_flow_graph *cfg)
{
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        basic_block *block = cfg->output_sequence[b];
        vk3_instruction_word *last = static_cast<vk3_instruction_word *>(block->latest_instruction_word);
        for (vk3_instruction_word *w = static_cast<vk3_instruction_word *>(block->earliest_instruction_word);
             w != nullptr; w = w == last ? nullptr : w->successor) {
            vk3_instruction **slots[10] = {&w->var,  &w->tex,  &w->load, &w->mul4,  &w->mul1,
                                           &w->add4, &w->add1, &w->lut,  &w->store, &w->branch};
            for (vk3_instruction **s : slots) integrate_slot(w, s);
        }
    }
}

}  // namespace essl
