// The GP instruction model: constructors, opcode pairing rules, and the
// writer that turns a placed pattern into instructions.
#include "voragx/voragx_instruction.h"

#include "voragx/voragx_scheduler.h"

namespace essl {

voragx_instruction *_essl_new_voragx_instruction(mempool *pool, voragx_schedule_classes schedule_class,
                                                 voragx_opcode opcode, int subcycle)
{
    voragx_instruction *inst = static_cast<voragx_instruction *>(_essl_mempool_alloc(pool, sizeof(*inst)));
    if (inst == nullptr) return nullptr;
    inst->opcode = opcode;
    inst->schedule_class = schedule_class;
    inst->subcycle = subcycle;
    for (voragx_input_argument &a : inst->args) {
        a.arg = nullptr;
        a.reg_index = -1;
        a.negate = 0;
    }
    inst->address_offset = -1;
    inst->address_reg = -1;
    inst->jump_target = nullptr;
    inst->call_target = nullptr;
    inst->instr_node = nullptr;
    return inst;
}

voragx_instruction_word *_essl_new_voragx_instruction_word(mempool *pool, int cycle)
{
    voragx_instruction_word *word =
        static_cast<voragx_instruction_word *>(_essl_mempool_alloc(pool, sizeof(*word)));
    if (word == nullptr) return nullptr;
    word->cycle = static_cast<short>(cycle);
    word->used_slots = 0;
    word->predecessor = nullptr;
    word->successor = nullptr;
    word->n_moves_available = VORAGX_MAX_MOVES;
    word->n_moves_reserved = 0;
    word->emit_address = -1;
    word->add_opcodes[0] = word->add_opcodes[1] = VORAGX_NOP;
    word->mul_opcodes[0] = word->mul_opcodes[1] = VORAGX_NOP;
    return word;
}

int _essl_voragx_get_add_slot_opcode(voragx_opcode op0, voragx_opcode op1)
{
    if (op0 == VORAGX_SET_IF_BOTH && (op1 == VORAGX_NOP || op1 == VORAGX_MOV || op1 == VORAGX_MAX)) return 3;
    if ((op0 == VORAGX_NOP && op1 == VORAGX_NOP) || (op0 == VORAGX_MOV && op1 == VORAGX_MOV)) return 0;
    if (op0 == VORAGX_NOP || op0 == VORAGX_MOV) op0 = op1;
    if (op1 == VORAGX_NOP || op1 == VORAGX_MOV) op1 = op0;
    // A move beside a free adder runs under the plain add.
    if (op0 == VORAGX_NOP || op0 == VORAGX_MOV) return 0;
    if (op0 != op1) return -1;
    switch (op0) {
    case VORAGX_ADD: return 0;
    case VORAGX_FLOOR: return 1;
    case VORAGX_SIGN: return 2;
    case VORAGX_SET_IF_BOTH: return 3;
    case VORAGX_SGE: return 4;
    case VORAGX_SLT: return 5;
    case VORAGX_MIN: return 6;
    case VORAGX_MAX: return 7;
    default: return -1;
    }
}

int _essl_voragx_get_mul_slot_opcode(voragx_opcode op0, voragx_opcode op1)
{
    if (op0 == VORAGX_NOP && op1 == VORAGX_NOP) return 0;
    // A move counts as a multiply here too: the slot allocator pairs it with
    // the exponent wrap like any multiply.
    if (op0 == VORAGX_MUL_EXPWRAP && (op1 == VORAGX_MUL || op1 == VORAGX_MOV || op1 == VORAGX_NOP)) return 3;
    if (op0 == VORAGX_NOP) op0 = op1;
    if (op1 == VORAGX_NOP) op1 = op0;
    if (op0 == VORAGX_MOV) op0 = VORAGX_MUL;
    if (op1 == VORAGX_MOV) op1 = VORAGX_MUL;
    if (op0 != op1) return -1;
    switch (op0) {
    case VORAGX_MUL: return 0;
    case VORAGX_MUL_ADD: return 1;
    case VORAGX_OUTPUT_1: return 2;
    case VORAGX_MUL_EXPWRAP: return 3;
    case VORAGX_CSEL: return 4;
    default: return -1;
    }
}

essl_bool _essl_voragx_add_slot_move_needs_two_inputs(int common_opcode)
{
    switch (common_opcode) {
    case 0: return ESSL_FALSE;
    case 3:
    case 6:
    case 7: return ESSL_TRUE;
    default: assert(0 && "no move under this adder opcode"); return ESSL_FALSE;
    }
}

essl_bool _essl_voragx_inseparable(const voragx_instruction_word *word)
{
    return word->u.real_slots.mul0 != nullptr && word->u.real_slots.mul0->opcode == VORAGX_MUL_ADD &&
           word->u.real_slots.mul1 != nullptr;
}

essl_bool _essl_voragx_inseparable_from_successor(const voragx_instruction_word *word)
{
    return word->successor != nullptr && _essl_voragx_inseparable(word->successor);
}

essl_bool _essl_voragx_inseparable_from_predecessor(const voragx_instruction_word *word)
{
    return word->predecessor != nullptr && _essl_voragx_inseparable(word);
}

}  // namespace essl

// ---- Pattern writer ----

namespace essl {
namespace {

struct slot_choice {
    voragx_schedule_classes bit;
    int offset;
};

constexpr slot_choice SLOT_ORDER[] = {
    {VORAGX_SC_STORE_XY, 0}, {VORAGX_SC_STORE_ZW, 0}, {VORAGX_SC_BRANCH, 0}, {VORAGX_SC_MISC, 1},
    {VORAGX_SC_LUT, 1},      {VORAGX_SC_ADD0, 1},     {VORAGX_SC_ADD1, 1},   {VORAGX_SC_MUL0, 1},
    {VORAGX_SC_MUL1, 1},     {VORAGX_SC_LOAD_CONST, 2}, {VORAGX_SC_LOAD0, 2}, {VORAGX_SC_LOAD1, 2}};

voragx_instruction **slot_of(voragx_instruction_word *w, voragx_schedule_classes bit, int vec_idx)
{
    voragx_real_slots &s = w->u.real_slots;
    switch (bit) {
    case VORAGX_SC_STORE_XY: return &s.store_xy;
    case VORAGX_SC_STORE_ZW: return &s.store_zw;
    case VORAGX_SC_BRANCH: return &s.branch;
    case VORAGX_SC_MISC: return &s.misc;
    case VORAGX_SC_LUT: return &s.lut;
    case VORAGX_SC_ADD0: return &s.add0;
    case VORAGX_SC_ADD1: return &s.add1;
    case VORAGX_SC_MUL0: return &s.mul0;
    case VORAGX_SC_MUL1: return &s.mul1;
    case VORAGX_SC_LOAD_CONST: return &s.load_const[vec_idx];
    case VORAGX_SC_LOAD0: return &s.load0[vec_idx];
    default: return &s.load1[vec_idx];
    }
}

memerr handle_input(voragx_scheduler_context *ctx, voragx_input_argument *a, node *n, int subcycle, node *no_schedule)
{
    a->arg = n;
    a->reg_index = -1;
    a->negate = 0;
    while (a->arg != nullptr && a->arg->hdr.kind == EXPR_KIND_UNARY && a->arg->expr.operation == EXPR_OP_NEGATE) {
        node *neg = a->arg;
        a->negate ^= 1u;
        if (neg != no_schedule) {
            node *ref = neg;
            ESSL_CHECK(_essl_scheduler_schedule_extra_operation(ctx->sctx, &ref, subcycle));
        }
        a->arg = _essl_node_get_child(neg, 0);
        if (a->arg == nullptr) return MEM_ERROR;
    }
    return MEM_OK;
}

void handle_no_modifier_input(voragx_input_argument *a, node *n)
{
    a->arg = n;
    a->reg_index = -1;
    a->negate = 0;
}

memerr handle_output(voragx_scheduler_context *ctx, voragx_instruction *inst, node *out)
{
    node_extra *x = _essl_get_extra_info(out);
    assert(x != nullptr);
    if (x == nullptr) return MEM_ERROR;
    inst->address_offset = 0;
    if (out->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) {
        inst->address_offset = x->address_offset;
        for (const symbol_list *l = x->address_symbols; l != nullptr; l = l->next) {
            ESSL_CHECK(_essl_voragx_add_address_offset_relocation(ctx->relocation_context, l->sym, inst));
        }
    }
    inst->instr_node = out;
    return MEM_OK;
}

voragx_instruction *copy_into(mempool *pool, voragx_instruction_word *w, voragx_instruction **slot,
                              const voragx_instruction *from, voragx_schedule_classes cls)
{
    assert(*slot == nullptr);
    voragx_instruction *c = _essl_new_voragx_instruction(pool, cls, from->opcode, from->subcycle);
    if (c == nullptr) return nullptr;
    *c = *from;
    c->schedule_class = cls;
    c->instr_node = nullptr;
    *slot = c;
    (void)w;
    return c;
}

bool is_store(voragx_opcode op)
{
    return op == VORAGX_STORE_WORK_REG || op == VORAGX_STORE_OUTPUT_REG || op == VORAGX_STORE_CONSTANT;
}

}  // namespace

voragx_instruction *_essl_voragx_create_slot_instruction(mempool *pool, voragx_instruction_word *word, int mask,
                                                         voragx_opcode opcode, node *out, int *subcycle, int vec_idx,
                                                         essl_bool *failed_alloc)
{
    *failed_alloc = ESSL_TRUE;
    (void)out;  // checked against the embedded constant only
    voragx_instruction **slot = nullptr;
    voragx_schedule_classes cls = 0;
    int offset = 0;
    if (opcode == VORAGX_CONSTANT || opcode == VORAGX_LOCKED_CONSTANT) {
        assert(mask >= 0 && mask < 4);
        assert(word->embedded_constants[mask] == out);
        slot = &word->u.real_slots.load_const[mask];
        cls = VORAGX_SC_LOAD_CONST;
        offset = 2;
    } else if ((opcode == VORAGX_SET_LOAD_ADDRESS || opcode == VORAGX_SET_STORE_ADDRESS) && mask == 0) {
        *failed_alloc = ESSL_FALSE;
        return nullptr;
    } else {
        for (const slot_choice &s : SLOT_ORDER) {
            if (static_cast<unsigned>(mask) & s.bit) {
                cls = s.bit;
                offset = s.offset;
                slot = slot_of(word, s.bit, vec_idx);
                break;
            }
        }
        if (slot == nullptr) {
            *failed_alloc = ESSL_FALSE;
            return nullptr;
        }
    }
    assert(*slot == nullptr && "slot already taken");
    *subcycle = word->cycle * 4 + offset;
    voragx_instruction *inst = _essl_new_voragx_instruction(pool, cls, opcode, *subcycle);
    if (inst == nullptr) return nullptr;
    *slot = inst;
    *failed_alloc = ESSL_FALSE;
    return inst;
}

memerr _essl_voragx_write_instructions(voragx_scheduler_context *ctx, voragx_instruction_word *word, const int *slots,
                                       node *const *transfer_nodes, int address_reg,
                                       const voragx_pattern_element *pattern)
{
    voragx_instruction_word *w = word;
    int idx = 0;
    int subcycle = 0;
    bool root_scheduled = false;
    for (const voragx_pattern_element *e = pattern;; ++e) {
        const voragx_opcode op = e->opcode;
        if (op == VORAGX_NEXT_CYCLE) {
            assert(w->predecessor != nullptr);
            w = w->predecessor;
            continue;
        }
        if (op == VORAGX_FINISH) return MEM_OK;
        if (op == VORAGX_SCHEDULE_EXTRA) {
            if (e->out != nullptr && *e->out != nullptr)
                ESSL_CHECK(_essl_scheduler_schedule_extra_operation(ctx->sctx, e->out, subcycle));
            continue;
        }
        if (op == VORAGX_RESERVE_MOV || op == VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD) {
            ++idx;
            continue;
        }
        node *out = e->out != nullptr ? *e->out : nullptr;
        int vec_idx = 0;
        if (out != nullptr && _essl_get_extra_info(out) != nullptr) vec_idx = _essl_get_extra_info(out)->address_offset & 3;
        voragx_instruction *inst = nullptr;
        if (transfer_nodes[idx] == nullptr) {
            essl_bool failed = ESSL_FALSE;
            inst = _essl_voragx_create_slot_instruction(ctx->pool, w, slots[idx], op, out, &subcycle, vec_idx, &failed);
            if (failed) return MEM_ERROR;
            assert(inst != nullptr || op == VORAGX_CONSTANT || op == VORAGX_SET_LOAD_ADDRESS ||
                   op == VORAGX_SET_STORE_ADDRESS);
        }
        if (out != nullptr) {
            if (inst != nullptr) ESSL_CHECK(handle_output(ctx, inst, out));
            if (!root_scheduled) {
                ESSL_CHECK(_essl_scheduler_schedule_operation(ctx->sctx, out, subcycle));
                root_scheduled = true;
            } else {
                ESSL_CHECK(_essl_scheduler_schedule_extra_operation(ctx->sctx, e->out, subcycle));
                out = *e->out;
                if (inst != nullptr) inst->instr_node = out;
            }
        }
        if (transfer_nodes[idx] != nullptr) {
            if (transfer_nodes[idx] != out && out != nullptr) {
                _essl_rewrite_node_to_transfer(out, transfer_nodes[idx]);
                out->hdr.is_control_dependent = 0;
            }
            ++idx;
            continue;
        }
        switch (op) {
        case VORAGX_ADD:
        case VORAGX_SET_IF_BOTH:
        case VORAGX_SGE:
        case VORAGX_SLT:
        case VORAGX_MIN:
        case VORAGX_MAX:
        case VORAGX_MUL:
        case VORAGX_MUL_EXPWRAP:
            ESSL_CHECK(handle_input(ctx, &inst->args[0], e->inputs[0], subcycle, out));
            ESSL_CHECK(handle_input(ctx, &inst->args[1], e->inputs[1], subcycle, out));
            break;
        case VORAGX_FLOOR:
        case VORAGX_SIGN: ESSL_CHECK(handle_input(ctx, &inst->args[0], e->inputs[0], subcycle, out)); break;
        case VORAGX_NEGATE:
            inst->opcode = VORAGX_MOV;
            ESSL_CHECK(handle_input(ctx, &inst->args[0], e->inputs[0], subcycle, out));
            inst->args[0].negate ^= 1u;
            break;
        case VORAGX_MOV:
        case VORAGX_MOV_MISC:
        case VORAGX_RESERVE_MOV_MISC:
            if (op == VORAGX_MOV_MISC) inst->opcode = VORAGX_MOV;
            handle_no_modifier_input(&inst->args[0], e->inputs[0]);
            break;
        case VORAGX_RCC:
        case VORAGX_EX2:
        case VORAGX_LG2:
        case VORAGX_RSQ:
        case VORAGX_RCP:
        case VORAGX_LOG:
        case VORAGX_EXP:
        case VORAGX_EXP_FLOOR:
        case VORAGX_FLOOR_LOG:
        case VORAGX_DIV_EXP_FLOOR_LOG:
        case VORAGX_FLOAT_TO_FIXED:
        case VORAGX_FIXED_TO_FLOAT:
        case VORAGX_CLAMP:
        case VORAGX_FRAC_FIXED_TO_FLOAT: handle_no_modifier_input(&inst->args[0], e->inputs[0]); break;
        case VORAGX_CONSTANT:
        case VORAGX_LOCKED_CONSTANT:
            w->embedded_constants[slots[idx]] = out;
            if (inst != nullptr) inst->opcode = VORAGX_CONSTANT;
            break;
        case VORAGX_OUTPUT_0:
        case VORAGX_OUTPUT_1:
        case VORAGX_RET:
        case VORAGX_LOOP_START:
        case VORAGX_REPEAT_START:
        case VORAGX_LOAD_INPUT_REG:
        case VORAGX_LOAD_WORK_REG:
        case VORAGX_LOAD_CONSTANT: break;
        case VORAGX_STORE_SELECT_ADDRESS_REG:
        case VORAGX_LOAD_CONSTANT_INDEXED: inst->address_reg = address_reg; break;
        case VORAGX_JMP_COND_NOT_CONSTANT:
        case VORAGX_JMP_COND:
        case VORAGX_JMP:
        case VORAGX_LOOP_END:
        case VORAGX_REPEAT_END: inst->jump_target = e->block; break;
        case VORAGX_SET_LOAD_ADDRESS:
        case VORAGX_SET_STORE_ADDRESS:
            if (inst == nullptr) break;
            handle_no_modifier_input(&inst->args[0], e->inputs[0]);
            inst->address_reg = address_reg;
            inst->opcode = VORAGX_SET_ADDRESS;
            if (inst->schedule_class == VORAGX_SC_MISC && address_reg >= 0 && address_reg % 2 == 0) {
                voragx_instruction *other = w->u.real_slots.lut;
                w->u.real_slots.lut = inst;
                w->u.real_slots.misc = other;
                inst->schedule_class = VORAGX_SC_LUT;
                if (other != nullptr) other->schedule_class = VORAGX_SC_MISC;
            }
            break;
        case VORAGX_MUL_ADD: {
            inst->args[0].reg_index = 22;
            inst->args[1].reg_index = 18;
            voragx_instruction *m1 = copy_into(ctx->pool, w, &w->u.real_slots.mul1, inst, VORAGX_SC_MUL1);
            if (m1 == nullptr) return MEM_ERROR;
            m1->args[0].arg = nullptr;
            m1->args[0].reg_index = 22;
            m1->args[0].negate = 0;
            handle_no_modifier_input(&m1->args[1], e->inputs[0]);
            break;
        }
        case VORAGX_CSEL: {
            voragx_instruction *m1 = copy_into(ctx->pool, w, &w->u.real_slots.mul1, inst, VORAGX_SC_MUL1);
            if (m1 == nullptr) return MEM_ERROR;
            handle_no_modifier_input(&inst->args[1], e->inputs[0]);
            ESSL_CHECK(handle_input(ctx, &m1->args[0], e->inputs[1], subcycle, out));
            ESSL_CHECK(handle_input(ctx, &inst->args[0], e->inputs[2], subcycle, out));
            break;
        }
        default:
            if (is_store(op)) {
                handle_no_modifier_input(&inst->args[0], e->inputs[0]);
                handle_no_modifier_input(&inst->args[1], e->inputs[1]);
                inst->instr_node = nullptr;
                inst->address_reg = address_reg;
                voragx_instruction *zw = copy_into(ctx->pool, w, &w->u.real_slots.store_zw, inst, VORAGX_SC_STORE_ZW);
                if (zw == nullptr) return MEM_ERROR;
                if (out != nullptr) ESSL_CHECK(handle_output(ctx, zw, out));
                zw->instr_node = nullptr;
                handle_no_modifier_input(&zw->args[0], e->inputs[2]);
                handle_no_modifier_input(&zw->args[1], e->inputs[3]);
                break;
            }
            assert(0 && "opcode not written by patterns");
            return MEM_ERROR;
        }
        ++idx;
    }
}

}  // namespace essl
