// Creation of PP instructions and words, placement of an instruction in the
// unit its schedule class names, and the opcode and output-modifier predicates.
#include "vorak3/vorak3_instruction.h"

#include <cassert>

namespace essl {

namespace {

// Builds instructions and words with defined starting values, turns a set of schedule classes into
// instructions placed in a word, and answers questions about opcodes and nodes. Placement is
// driven by a table ordered from the end of the word to its start, and takes one class off the
// caller's mask per call. The node predicates form a chain in which each stricter question first
// asks the looser one, so excluding a node in the base predicate excludes it from the others too.
// Several tests are ranges over enum values and depend on the order of those enums.
bool swizzle_is_identity(const swizzle_pattern &s, bool allow_undefined)
{
    for (int i = 0; i < 4; ++i) {
        if (s.indices[i] == i) continue;
        if (allow_undefined && s.indices[i] == -1) continue;
        return false;
    }
    return true;
}

struct slot_choice {
    vk3_schedule_classes bit;
    // Points to the word's field for the unit. It is null for an elided move and for reuse of a
    // load or varying, which get an instruction but occupy no field.
    vk3_instruction *vk3_instruction_word::*slot;
    int stage;
};

// From the last unit of a word to the first: a request's consumer is created
// before its producer.
constexpr slot_choice k_slot_order[] = {
    {VK3_SC_ELIDED_MOVE, nullptr, VK3_SUBCYCLE_LAST_STAGE},
    {VK3_SC_BRANCH, &vk3_instruction_word::branch, VK3_SUBCYCLE_LAST_STAGE},
    {VK3_SC_STORE, &vk3_instruction_word::store, VK3_SUBCYCLE_LAST_STAGE},
    {VK3_SC_LUT, &vk3_instruction_word::lut, VK3_SUBCYCLE_LAST_STAGE},
    {VK3_SC_ADD1, &vk3_instruction_word::add1, VK3_SUBCYCLE_ADD_STAGE},
    {VK3_SC_ADD4, &vk3_instruction_word::add4, VK3_SUBCYCLE_ADD_STAGE},
    {VK3_SC_MUL1, &vk3_instruction_word::mul1, VK3_SUBCYCLE_MUL_STAGE},
    {VK3_SC_MUL4, &vk3_instruction_word::mul4, VK3_SUBCYCLE_MUL_STAGE},
    {VK3_SC_TEX, &vk3_instruction_word::tex, VK3_SUBCYCLE_LOAD_STAGE},
    {VK3_SC_REUSE_VAR, nullptr, VK3_SUBCYCLE_LOAD_STAGE},
    {VK3_SC_VAR, &vk3_instruction_word::var, VK3_SUBCYCLE_LOAD_STAGE},
    {VK3_SC_REUSE_LOAD, nullptr, VK3_SUBCYCLE_LOAD_STAGE},
    {VK3_SC_LOAD, &vk3_instruction_word::load, VK3_SUBCYCLE_LOAD_STAGE},
};

}  // namespace

// Gives the fields values that mean "nothing chosen yet": registers are -1, input swizzles are
// undefined and the output swizzle is the identity. Returns null if the pool is exhausted.
vk3_instruction *_essl_new_vorak3_instruction(mempool *pool, vk3_schedule_classes sc, vk3_opcode opcode, int subcycle)
{
    assert(opcode != VK3_UNKNOWN);
    vk3_instruction *inst = static_cast<vk3_instruction *>(_essl_mempool_alloc(pool, sizeof(vk3_instruction)));
    if (inst == nullptr) return nullptr;
    inst->opcode = opcode;
    inst->opcode_flags = 0;
    inst->instr_node = nullptr;
    inst->schedule_class = sc;
    for (vk3_input_argument &a : inst->args) {
        a.arg = nullptr;
        a.reg_index = -1;
        for (signed char &c : a.swizzle.indices) c = -1;
        a.absolute_value = ESSL_FALSE;
        a.negate = ESSL_FALSE;
    }
    inst->address_offset = 0;
    inst->address_multiplier = 0;
    inst->out_reg = -1;
    inst->output_reg_prev_undefined = ESSL_FALSE;
    inst->output_mode = VK3_OUTPUT_NORMAL;
    for (int i = 0; i < 4; ++i) inst->output_swizzle.indices[i] = static_cast<signed char>(i);
    inst->lod_offset = 0.0f;
    inst->jump_target = nullptr;
    inst->call_target = nullptr;
    inst->compare_function = VK3_CMP_NEVER;
    inst->subcycle = subcycle;
    return inst;
}

// Sets the cycle and the four emission fields, where -1 stands for not yet known. The cycle is
// stored as a short and must fit one.
vk3_instruction_word *_essl_new_vorak3_instruction_word(mempool *pool, int cycle)
{
    vk3_instruction_word *w =
        static_cast<vk3_instruction_word *>(_essl_mempool_alloc(pool, sizeof(vk3_instruction_word)));
    if (w == nullptr) return nullptr;
    w->cycle = static_cast<short>(cycle);
    w->emit_adr = -1;
    w->emit_siz = -1;
    w->bran_wrd = -1;
    w->bran_bit = -1;
    return w;
}

// Serves one class per call, so a caller repeats it to place a request spanning several units. For
// cycle 3 and mask 0x28 (ADD4 and MUL4) the first call fills add4 at subcycle 13 and leaves 0x8;
// the second fills mul4 at subcycle 14 and leaves 0.
vk3_instruction *_essl_vorak3_create_slot_instruction(mempool *pool, vk3_instruction_word *word,
                                                      vk3_schedule_classes *maskp, vk3_opcode opcode)
{
    for (const slot_choice &c : k_slot_order) {
        if ((*maskp & c.bit) == 0) continue;
        // A word covers four subcycles, from cycle * 4 for its last stage to cycle * 4 + 3 for its
        // load stage, so larger numbers lie earlier within the word.
        vk3_instruction *inst = _essl_new_vorak3_instruction(pool, c.bit, opcode, word->cycle * 4 + c.stage);
        if (inst == nullptr) return nullptr;
        if (c.slot != nullptr) {
            // A unit holds one instruction; placing a second one would lose the first.
            assert(word->*c.slot == nullptr);
            word->*c.slot = inst;
        }
        *maskp &= ~c.bit;
        return inst;
    }
    // Reached when the mask is empty or has only bits without a table entry, such as
    // VK3_SC_LUT_STORE_SHARED. With assertions disabled the caller sees null, just as for a failed
    // allocation.
    assert(0 && "no unit class in the request");
    return nullptr;
}

// The ranges take in the scaled forms of add and multiply but stop before VK3_HADD3 and
// VK3_MUL_W1, so those count as not symmetric.
essl_bool _essl_vorak3_opcode_is_symmetric(vk3_opcode op)
{
    if (op >= VK3_ADD && op <= VK3_ADD_D8) return ESSL_TRUE;
    if (op >= VK3_MUL && op <= VK3_MUL_D8) return ESSL_TRUE;
    return op == VK3_AND || op == VK3_OR || op == VK3_XOR || op == VK3_MIN || op == VK3_MAX;
}

// The range runs from jumps through calls, return and kill to VK3_GLOB_END. Of the stores only the
// stack and relative ones count; the register stores do not.
essl_bool _essl_vorak3_opcode_has_side_effects(vk3_opcode op)
{
    if (op >= VK3_JMP && op <= VK3_GLOB_END) return ESSL_TRUE;
    return op == VK3_ST_STACK || op == VK3_ST_REL;
}

// Strict about the swizzle: (0, 1, -1, -1) is not an identity here, although the coalescing test
// below accepts it.
essl_bool _essl_vorak3_output_modifier_is_identity(const vk3_output_modifier_set *m)
{
    return m->mode == VK3_OUTPUT_NORMAL && m->exponent_adjust == 0 && swizzle_is_identity(m->swizzle, false);
}

essl_bool _essl_vorak3_output_modifiers_can_be_coalesced(const vk3_output_modifier_set *a,
                                                         const vk3_output_modifier_set *b)
{
    return a->mode == VK3_OUTPUT_NORMAL && b->mode == VK3_OUTPUT_NORMAL && a->exponent_adjust == 0 &&
           b->exponent_adjust == 0 && swizzle_is_identity(a->swizzle, true) && swizzle_is_identity(b->swizzle, true);
}

namespace {

// The operation field is consulted only for these kinds, so this check has to come before a
// comparison of the operation.
bool is_operation_kind(const node *n)
{
    node_kind k = static_cast<node_kind>(n->hdr.kind);
    return k == EXPR_KIND_UNARY || k == EXPR_KIND_BINARY || k == EXPR_KIND_TERNARY ||
           k == EXPR_KIND_BUILTIN_FUNCTION_CALL;
}

bool is_texture_op(expression_operator op) { return op >= EXPR_OP_FUN_TEXTURE1D && op <= EXPR_OP_FUN_TEXTURECUBELOD; }

}  // namespace

essl_bool _essl_vorak3_can_handle_redirection(node *n)
{
    switch (static_cast<node_kind>(n->hdr.kind)) {
    case EXPR_KIND_PHI:
    case EXPR_KIND_STORE:
        return ESSL_FALSE;
    case EXPR_KIND_LOAD:
        // Of the loads, only those from varyings qualify.
        return n->expr.u.load_store.address_space == ADDRESS_SPACE_FRAGMENT_VARYING;
    default:
        break;
    }
    if (is_operation_kind(n) && (n->expr.operation == EXPR_OP_FUN_CLAMP || is_texture_op(n->expr.operation)))
        return ESSL_FALSE;
    return ESSL_TRUE;
}

essl_bool _essl_vorak3_has_output_modifier_slot(node *n)
{
    if (!_essl_vorak3_can_handle_redirection(n)) return ESSL_FALSE;
    switch (static_cast<node_kind>(n->hdr.kind)) {
    case EXPR_KIND_CONSTANT:
    case EXPR_KIND_FUNCTION_CALL:
    case EXPR_KIND_BUILTIN_CONSTRUCTOR:
    case EXPR_KIND_DONT_CARE:
        return ESSL_FALSE;
    default:
        break;
    }
    if (is_operation_kind(n)) {
        switch (n->expr.operation) {
        case EXPR_OP_SUBVECTOR_ACCESS:
        case EXPR_OP_SUBVECTOR_UPDATE:
        case EXPR_OP_FUN_VK3_LD_RGB:
        case EXPR_OP_FUN_VK3_LD_ZS:
            return ESSL_FALSE;
        default:
            break;
        }
    }
    return ESSL_TRUE;
}

essl_bool _essl_vorak3_has_output_modifier_and_swizzle_slot(node *n, essl_bool scalar_swizzle)
{
    if (!_essl_vorak3_has_output_modifier_slot(n)) return ESSL_FALSE;
    // Only varying loads get this far, and they have a modifier slot but no swizzle, so they are
    // turned away here.
    if (n->hdr.kind == EXPR_KIND_LOAD) return ESSL_FALSE;
    if (n->hdr.kind != EXPR_KIND_BUILTIN_FUNCTION_CALL) return ESSL_TRUE;
    expression_operator op = n->expr.operation;
    switch (op) {
    case EXPR_OP_FUN_NORMALIZE:
    case EXPR_OP_FUN_VK3_ATAN_IT1:
    case EXPR_OP_FUN_VK3_HADD_PAIR:
    case EXPR_OP_FUN_VK3_POS:
    case EXPR_OP_FUN_VK3_POINT:
    case EXPR_OP_FUN_VK3_MISC_VAL:
        return ESSL_FALSE;
    case EXPR_OP_FUN_SIN:
    case EXPR_OP_FUN_COS:
    case EXPR_OP_FUN_RCP:
    case EXPR_OP_FUN_RCC:
    case EXPR_OP_FUN_SIN_0_1:
    case EXPR_OP_FUN_COS_0_1:
    case EXPR_OP_FUN_VK3_ATAN_IT2:
        // The answer depends on the caller: these operations accept the swizzle only when
        // scalar_swizzle is set.
        return scalar_swizzle;
    default:
        // The lookup unit swizzles only a scalar result.
        if (op >= EXPR_OP_FUN_EXP && op <= EXPR_OP_FUN_INVERSESQRT) return scalar_swizzle;
        return ESSL_TRUE;
    }
}

essl_bool _essl_vorak3_has_output_modifier_and_truncsat_slot(node *n)
{
    if (!_essl_vorak3_has_output_modifier_slot(n)) return ESSL_FALSE;
    if (n->hdr.kind == EXPR_KIND_LOAD) return ESSL_FALSE;
    if (n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && n->expr.operation == EXPR_OP_FUN_VK3_ATAN_IT2)
        return ESSL_FALSE;
    return ESSL_TRUE;
}

}  // namespace essl
