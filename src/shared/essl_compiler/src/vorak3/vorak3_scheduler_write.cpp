// Instruction writing: one placed request becomes instructions in the units the
// slot allocation chose. Results are scheduled at their unit's sub-cycle and
// take their output modifiers; operands fold the swizzles, negations and
// absolute values their unit accepts, and constants go into the word's
// embedded-constant blocks where they fit.
#include <cassert>

#include "vorak3/vorak3_scheduler.h"
#include "vorak3/vorak3_slot_allocation.h"

namespace essl {

namespace {

// Each instruction spec of a request passes through three steps in the public writer: a slot is
// taken from the mask, handle_output binds the result node and its modifiers, and handle_input
// fills each operand the opcode reads. handle_output has to run before the operands, because the
// modifier swizzle it returns decides which components they read. The helpers share the word being
// filled, whose embedded-constant blocks grow as operands are folded, and the scheduler context,
// where each absorbed node is scheduled at the sub-cycle of the instruction that absorbed it.
typedef vorak3_scheduler_context sctx_t;

// What one operand of an instruction can absorb; handle_input folds a node into the operand only
// where the matching flag is set.
struct input_caps {
    // Covers negation and absolute value together.
    bool absneg;
    bool swizzle;
    // Replaces `swizzle` when the operand reads exactly one component, so a unit can accept
    // picking one component while refusing a full reordering.
    bool scalar_swizzle;
};

bool is_derivative(vk3_opcode op) { return op == VK3_DERX || op == VK3_DERY; }

// Operand `k` matters in two cases: a multiply in the LUT unit takes negation and absolute value
// on operand 0 only, and with the store workaround on, operand 1 of a store loses even the scalar
// swizzle. Output modes other than normal are asserted against for stores and for several LUT
// opcodes.
input_caps caps_for(const sctx_t *ctx, const vk3_instruction *inst, int k)
{
    switch (inst->schedule_class) {
    case VK3_SC_VAR:
        return {true, true, true};
    case VK3_SC_TEX:
    case VK3_SC_LOAD:
    case VK3_SC_BRANCH:
        return {false, false, true};
    case VK3_SC_MUL4:
    case VK3_SC_MUL1:
    case VK3_SC_ADD4:
    case VK3_SC_ADD1:
        // Derivatives run in the ordinary arithmetic units but fold nothing, so a swizzled or
        // negated source stays a separate node.
        if (is_derivative(inst->opcode)) return {false, false, false};
        return {true, true, true};
    case VK3_SC_LUT:
        switch (inst->opcode) {
        case VK3_MUL:
            assert(inst->output_mode == VK3_OUTPUT_NORMAL);
            return {k == 0, true, true};
        case VK3_MOV:
            assert(inst->output_mode == VK3_OUTPUT_NORMAL);
            return {false, true, true};
        case VK3_ATAN1_IT1:
        case VK3_ATAN2_IT1:
            assert(inst->output_mode == VK3_OUTPUT_NORMAL);
            return {true, true, true};
        case VK3_ATAN_IT2:
            return {false, true, true};
        default:
            // Relies on the enum order: the remaining LUT opcodes must lie between VK3_RCP and
            // VK3_COS.
            assert(inst->opcode >= VK3_RCP && inst->opcode <= VK3_COS);
            return {true, true, true};
        }
    case VK3_SC_STORE:
        assert(inst->output_mode == VK3_OUTPUT_NORMAL);
        return {false, false, !(k == 1 && ctx->desc->options->vorak3_store_workaround)};
    default:
        assert(0);
        return {false, false, false};
    }
}

// The low two bits of a sub-cycle are the stage within its word: sub-cycle 13 is stage 1, as 13 &
// 3 = 1.
int stage_of(const vk3_instruction *inst) { return inst->subcycle & 3; }

// True when the node's value is more than its own operation gives, through a modifier or another
// node that stands for the result. handle_input stops at such a node, since looking through it
// would lose that extra work.
bool has_redirected_output_or_output_modifiers(node *n)
{
    node_extra *ex = _essl_get_extra_info(n);
    if (ex == nullptr) return false;
    const vk3_output_modifier_set &m = ex->u.vk3_modifiers;
    return (m.trans_node != nullptr && m.trans_node != n) || !_essl_vorak3_output_modifier_is_identity(&m);
}

// Nodes without a vector type count as four components wide, so component reads of them are not
// narrowed.
unsigned node_vec_size(const node *n)
{
    if (n->hdr.type == nullptr || !_essl_type_has_vec_size(n->hdr.type)) return 4;
    return _essl_get_type_vec_size(n->hdr.type);
}

swizzle_pattern scalar_source() { return _essl_create_scalar_swizzle(0); }

// Compares bits because -0.0f == 0.0f holds; negative zero has its sign bit set and is rejected,
// which keeps a folded zero exact.
bool is_positive_zero(float f)
{
    u32 bits;
    __builtin_memcpy(&bits, &f, sizeof bits);
    return bits == 0;
}

// A zero read by the varying, texture or load unit is entry 2 of constant
// block 1 of its word. The word keeps that entry at 0 from here on (the free
// entries before it become shareable zeros), so no later constant of the word
// takes it; an entry that already holds another value refuses the fold.
bool reserve_first_stage_zero(vk3_instruction_word *word)
{
    constexpr unsigned ZERO_ENTRY = 2;
    // With one entry in use, entries 1 and 2 are filled with zeros and the count becomes 3; entry
    // 0 keeps its value. With three or more in use nothing is written, and entry 2 is only tested.
    const unsigned n = word->n_embedded_entries[1];
    if (n > ZERO_ENTRY) return is_positive_zero(word->embedded_constants[1][ZERO_ENTRY]);
    for (unsigned i = n; i <= ZERO_ENTRY; ++i) {
        word->embedded_constants[1][i] = 0.0f;
        word->is_embedded_constant_shareable[1][i] = ESSL_TRUE;
    }
    word->n_embedded_entries[1] = ZERO_ENTRY + 1;
    return true;
}

// The components an operand reads come from `source` (null: component 0 only).
memerr handle_input(sctx_t *ctx, vk3_instruction_word *word, vk3_instruction *inst, int k, node *n,
                    const swizzle_pattern *source, node *no_schedule_node)
{
    vk3_input_argument *a = &inst->args[k];
    a->arg = n;
    a->reg_index = -1;
    a->absolute_value = ESSL_FALSE;
    a->negate = ESSL_FALSE;
    const swizzle_pattern src = source != nullptr ? *source : scalar_source();
    const int max_component = n != nullptr ? static_cast<int>(node_vec_size(n)) - 1 : 3;
    int n_read = 0;
    for (int i = 0; i < 4; ++i) {
        int c = src.indices[i];
        if (c >= 0) {
            // Reads past the end repeat the last component: a scalar read as (0,1,2,3) becomes
            // (0,0,0,0), and component 3 of a two-component node becomes 1.
            if (c > max_component) c = max_component;
            ++n_read;
        }
        a->swizzle.indices[i] = static_cast<signed char>(c < 0 ? -1 : c);
    }
    if (n == nullptr) return MEM_OK;
    // Elided moves and reused loads or varyings keep the operand node as given: nothing is folded
    // into them, and caps_for has no case for their classes.
    if (inst->schedule_class == VK3_SC_ELIDED_MOVE || inst->schedule_class == VK3_SC_REUSE_LOAD ||
        inst->schedule_class == VK3_SC_REUSE_VAR)
        return MEM_OK;
    input_caps caps = caps_for(ctx, inst, k);
    // Has to follow the count above; one live component needs only the scalar form of the swizzle.
    if (n_read == 1) caps.swizzle = caps.scalar_swizzle;
    const int subcycle = inst->subcycle;

    node *cur = n;
    while (cur == no_schedule_node || !has_redirected_output_or_output_modifiers(cur)) {
        bool folded = false;
        if (cur->hdr.kind == EXPR_KIND_UNARY && cur->expr.operation == EXPR_OP_SWIZZLE) {
            if (!caps.swizzle) break;
            // Composes the two so that the indices refer to the child: component 1 of a node
            // swizzled (2,3) reads component 3 of its child.
            a->swizzle = _essl_combine_swizzles(a->swizzle, cur->expr.u.swizzle);
            folded = true;
        } else if (cur->hdr.kind == EXPR_KIND_UNARY && cur->expr.operation == EXPR_OP_NEGATE) {
            if (!caps.absneg) break;
            // The walk goes from the outermost node inwards, so a negation found after an absolute
            // value lies inside it and has no effect. For -abs(-x) the outer negation sets
            // `negate` and the inner one is skipped, giving -|x|; for -(-x) the flag toggles back
            // to false.
            if (!a->absolute_value) a->negate = !a->negate;
            folded = true;
        } else if (cur->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && cur->expr.operation == EXPR_OP_FUN_ABS) {
            if (!caps.absneg) break;
            a->absolute_value = ESSL_TRUE;
            folded = true;
        }
        if (!folded) break;
        // The folded node is computed as part of this instruction, hence scheduled at its
        // sub-cycle. The call takes `cur` by address, so the child is read from `cur` only
        // afterwards.
        if (cur != no_schedule_node) ESSL_CHECK(_essl_scheduler_schedule_extra_operation(ctx->sctx, &cur, subcycle));
        if (_essl_node_get_n_children(cur) == 0 || _essl_node_get_child(cur, 0) == nullptr) return MEM_ERROR;
        cur = _essl_node_get_child(cur, 0);
    }
    a->arg = cur;

    // Needs the swizzle capability because the constant's components may land at other positions
    // in the constant block than they have in the node.
    if (caps.swizzle && cur->hdr.kind == EXPR_KIND_CONSTANT) {
        if (stage_of(inst) != VK3_SUBCYCLE_LOAD_STAGE) {
            swizzle_pattern cswz;
            int reg;
            // If the constant doesn't fit, the operand keeps the node in `arg` and the constant
            // isn't scheduled here.
            if (_essl_vorak3_fit_constants(word, ctx->desc, cur, &cswz, &reg)) {
                a->swizzle = _essl_combine_swizzles(a->swizzle, cswz);
                a->reg_index = reg;
                if (cur != no_schedule_node)
                    ESSL_CHECK(_essl_scheduler_schedule_extra_operation(ctx->sctx, &cur, subcycle));
                // The value now comes from the constant register, so no node remains to be tied to
                // this operand.
                a->arg = nullptr;
            }
        } else {
            // In the load stage only zeros fold. All components of the constant are tested, not
            // just those read, so (0,1) is refused even when only its first component is used.
            bool all_zero = true;
            const unsigned size = node_vec_size(cur);
            for (unsigned i = 0; i < size && all_zero; ++i)
                all_zero = is_positive_zero(ctx->desc->scalar_to_float(cur->expr.u.value[i]));
            if (all_zero && reserve_first_stage_zero(word)) {
                // Points the live components at the reserved entry: (0,1,-1,-1) becomes
                // (2,2,-1,-1).
                for (signed char &c : a->swizzle.indices)
                    if (c >= 0) c = 2;
                a->reg_index = VK3_REG_CONSTANT1;
                if (cur != no_schedule_node)
                    ESSL_CHECK(_essl_scheduler_schedule_extra_operation(ctx->sctx, &cur, subcycle));
                a->arg = nullptr;
            }
        }
    }
    return MEM_OK;
}

// Output modifiers and relocations of the instruction that computes `out`;
// the modifier swizzle, which the operands of the instruction follow.
swizzle_pattern *handle_output(sctx_t *ctx, vk3_instruction *inst, node *out)
{
    node_extra *ex = _essl_get_extra_info(out);
    assert(ex != nullptr);
    if (ex == nullptr) return nullptr;
    inst->address_multiplier = ex->address_multiplier;
    inst->address_offset = ex->address_offset;
    if (ctx->relocation_context != nullptr) {
        bool first = true;
        for (const symbol_list *l = ex->address_symbols; l != nullptr; l = l->next) {
            if (!_essl_vorak3_add_address_offset_relocation(ctx->relocation_context, VK3_RELOC_VARIABLE, l->sym,
                                                            ctx->function, first ? 1 : ex->address_multiplier,
                                                            ex->address_multiplier, inst))
                return nullptr;
            first = false;
        }
    }
    vk3_output_modifier_set *m = &ex->u.vk3_modifiers;
    // When a modifier node was folded into `out`, the instruction delivers that node's value, and
    // its size decides how many lanes are written.
    inst->instr_node = m->trans_node != nullptr ? m->trans_node : out;
    const int size = static_cast<int>(node_vec_size(inst->instr_node));
    for (int i = 0; i < 4; ++i) {
        // A lane is written in place if the modifier swizzle reads something for it and it lies
        // within the result. With modifier swizzle (2,-1,0,1) and size 3, the output swizzle is
        // (0,-1,2,-1) and the modifier swizzle becomes (2,-1,0,-1), so operands don't read for the
        // dropped lane.
        signed char c = m->swizzle.indices[i] >= 0 && i < size ? static_cast<signed char>(i) : -1;
        inst->output_swizzle.indices[i] = c;
        if (c < 0) m->swizzle.indices[i] = -1;
    }
    inst->output_mode = m->mode;
    return &m->swizzle;
}

bool is_move_opcode(vk3_opcode op)
{
    switch (op) {
    case VK3_MOV:
    case VK3_REG_MOV:
    case VK3_CONST_MOV:
    case VK3_MOV_DIV_Y:
    case VK3_MOV_DIV_Z:
    case VK3_MOV_DIV_W:
    case VK3_MOV_CUBE:
        return true;
    default:
        return false;
    }
}

// Result lane i of a pair addition reads components 2i and 2i+1 of its first
// operand and component i of its second (`width` 4 and 2). A two-lane result
// with one lane dead reads nothing for that lane: dead-code removal left the
// components it would read undefined.
swizzle_pattern pair_addition_source(const node *out, int width)
{
    // A live mask with neither lane set, or a result that isn't two wide, is treated as both lanes
    // live, so the pattern is never empty.
    unsigned lanes = out != nullptr ? out->hdr.live_mask & 3u : 3u;
    if (out == nullptr || node_vec_size(out) != 2 || lanes == 0) lanes = 3u;
    swizzle_pattern p = _essl_create_undef_swizzle();
    const int per_lane = width / 2;
    for (int lane = 0; lane < 2; ++lane) {
        if ((lanes & (1u << lane)) == 0) continue;
        for (int k = 0; k < per_lane; ++k) {
            // With only lane 1 live, width 4 gives (-1,-1,2,3) and width 2 gives (-1,1,-1,-1).
            const int c = per_lane * lane + k;
            p.indices[c] = static_cast<signed char>(c);
        }
    }
    return p;
}

}  // namespace

// The specs must be in the order in which slots are taken from `inst_mask`, with at least one for
// each instruction the mask creates, and the units must still be free in the word. An error return
// undoes nothing: slots already marked and nodes already scheduled stay so.
memerr _essl_vorak3_write_instructions(sctx_t *ctx, vk3_instruction_word *word, vk3_schedule_classes inst_mask,
                                       const vk3_instruction_spec *list, unsigned n_instructions)
{
    assert((inst_mask & VK3_SC_ALL_RESOURCES & word->used_slots) == 0);
    word->used_slots |= inst_mask & VK3_SC_WORD_RECORDED;
    // A word can't hold both a request that needs derivatives and one that forbids them.
    assert(!((word->used_slots & VK3_SC_DERIVATIVE) && (word->used_slots & VK3_SC_NO_DERIVATIVE)));
    bool first_scheduled = true;
    unsigned next = 0;
    while (inst_mask & VK3_SC_CREATES_INSTRUCTION) {
        assert(next < n_instructions);
        // Keeps the list from being read past its end where asserts are compiled out.
        if (next >= n_instructions) return MEM_ERROR;
        const vk3_instruction_spec &s = list[next++];
        node *out = s.out != nullptr ? *s.out : nullptr;
        // The mask goes in by address and loses the slot taken, which is what moves the loop
        // forward; tests of `inst_mask` below see the reduced mask.
        vk3_instruction *inst = _essl_vorak3_create_slot_instruction(ctx->pool, word, &inst_mask, s.opcode);
        ESSL_CHECK(inst);
        const int subcycle = inst->subcycle;
        swizzle_pattern *out_swz = nullptr;
        if (out != nullptr) {
            out_swz = handle_output(ctx, inst, out);
            ESSL_CHECK(out_swz);
            // While the pseudo-move bit is set, a move fills its slot without scheduling `out`.
            // `first_scheduled` then stays true, so the main scheduling call is left to a later
            // instruction of the request.
            if (!((inst_mask & VK3_SC_PSEUDO_MOVE) && is_move_opcode(s.opcode))) {
                if (first_scheduled) {
                    ESSL_CHECK(_essl_scheduler_schedule_operation(ctx->sctx, out, subcycle));
                    first_scheduled = false;
                } else {
                    // Only one result per request is the scheduled operation proper; later ones
                    // are extras. This call may replace the node behind `s.out`, so `out` is read
                    // again, and `instr_node` follows unless it names a folded modifier node.
                    ESSL_CHECK(_essl_scheduler_schedule_extra_operation(ctx->sctx, s.out, subcycle));
                    if (inst->instr_node == out) inst->instr_node = *s.out;
                    out = *s.out;
                }
            }
            if (inst->schedule_class == VK3_SC_REUSE_VAR || inst->schedule_class == VK3_SC_REUSE_LOAD) {
                vk3_instruction *shared = inst->schedule_class == VK3_SC_REUSE_VAR ? word->var : word->load;
                assert(shared != nullptr && shared->instr_node != nullptr);
                if (shared == nullptr || shared->instr_node == nullptr) return MEM_ERROR;
                // The value already comes from the word's existing varying or load instruction, so
                // this result becomes a transfer from that node. Nothing is rewritten when both
                // are the same node.
                if (inst->instr_node != shared->instr_node)
                    _essl_rewrite_node_to_transfer(inst->instr_node, shared->instr_node);
            }
        }
        // Copied by value. Without a result node the operands read all four components, which
        // handle_input clamps to each operand's size.
        const swizzle_pattern out_source = out_swz != nullptr ? *out_swz : _essl_create_identity_swizzle(4);
        const swizzle_pattern id1 = _essl_create_identity_swizzle(1);
        const swizzle_pattern id3 = _essl_create_identity_swizzle(3);
        const swizzle_pattern id4 = _essl_create_identity_swizzle(4);
        switch (s.opcode) {
        case VK3_NOP:
        case VK3_LD_RGB:
        case VK3_LD_ZS:
        case VK3_POS:
        case VK3_POINT:
        case VK3_MISC_VAL:
            break;
        case VK3_ADD: case VK3_ADD_X2: case VK3_ADD_X4: case VK3_ADD_X8:
        case VK3_ADD_D2: case VK3_ADD_D4: case VK3_ADD_D8:
        case VK3_MUL: case VK3_MUL_X2: case VK3_MUL_X4: case VK3_MUL_X8:
        case VK3_MUL_D2: case VK3_MUL_D4: case VK3_MUL_D8: case VK3_MUL_W1:
        case VK3_AND: case VK3_OR: case VK3_XOR: case VK3_MIN: case VK3_MAX:
        case VK3_SEL: case VK3_VSEL:
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], &out_source, out));
            ESSL_CHECK(handle_input(ctx, word, inst, 1, s.nodes[1], &out_source, out));
            break;
        case VK3_HADD3:
            // A horizontal add reads a fixed number of components however few lanes its result
            // has, so the output swizzle isn't used here.
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], &id3, out));
            break;
        case VK3_HADD4:
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], &id4, out));
            break;
        case VK3_2X2ADD: {
            const swizzle_pattern pair_source = pair_addition_source(out, 4);
            const swizzle_pattern second_source = pair_addition_source(out, 2);
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], &pair_source, out));
            ESSL_CHECK(handle_input(ctx, word, inst, 1, s.nodes[1], &second_source, out));
            break;
        }
        case VK3_NOT: case VK3_DERX: case VK3_DERY: case VK3_FRAC: case VK3_FLOOR: case VK3_CEIL: case VK3_NORM3:
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], &out_source, out));
            break;
        case VK3_CMP:
            inst->compare_function = static_cast<vk3_comparison>(s.ints[0]);
            inst->opcode_flags = static_cast<unsigned>(s.ints[1]);
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], &out_source, out));
            ESSL_CHECK(handle_input(ctx, word, inst, 1, s.nodes[1], &out_source, out));
            // Bit 0 of the flags is a request to this writer for a condition without a register
            // result; it is cleared before the instruction is left. The operands are handled
            // first, while `out` is still in use.
            if (out == nullptr || (inst->opcode_flags & 1u)) {
                // Sets only the condition that a select or branch reads.
                inst->opcode_flags &= ~1u;
                inst->out_reg = VK3_REG_NONE;
                inst->instr_node = nullptr;
            }
            break;
        case VK3_TEX:
            inst->opcode_flags = static_cast<unsigned>(s.ints[0]);
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], nullptr, out));
            ESSL_CHECK(handle_input(ctx, word, inst, 1, s.nodes[1], nullptr, out));
            inst->lod_offset = static_cast<float>(s.lod_offset);
            inst->out_reg = VK3_REG_TEXTURE_RESULT;
            // Replaces the in-place lanes set by handle_output with the modifier swizzle itself.
            // The operands are read without it, so it has to act on the result: (2,1,0,3) is
            // stored as such instead of (0,1,2,3).
            if (out_swz != nullptr) inst->output_swizzle = *out_swz;
            break;
        case VK3_JMP:
            inst->jump_target = s.target;
            inst->compare_function = static_cast<vk3_comparison>(s.ints[0]);
            inst->address_multiplier = 1;
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], nullptr, out));
            ESSL_CHECK(handle_input(ctx, word, inst, 1, s.nodes[1], nullptr, out));
            // A branch yields no value, so no node may be recorded as its result; the same holds
            // for the other cases that clear this field.
            inst->instr_node = nullptr;
            break;
        case VK3_KILL:
        case VK3_GLOB_END:
        case VK3_RET:
            inst->compare_function = static_cast<vk3_comparison>(s.ints[0]);
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], nullptr, out));
            ESSL_CHECK(handle_input(ctx, word, inst, 1, s.nodes[1], nullptr, out));
            inst->instr_node = nullptr;
            break;
        case VK3_LOAD_RET:
            inst->call_target = s.function;
            inst->instr_node = nullptr;
            break;
        case VK3_ALT_KILL:
            inst->compare_function = VK3_CMP_ALWAYS;
            ESSL_CHECK(handle_input(ctx, word, inst, 2, s.nodes[0], nullptr, out));
            inst->instr_node = nullptr;
            break;
        case VK3_LD_UNIFORM:
        case VK3_LD_STACK:
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], nullptr, out));
            break;
        case VK3_LD_REL:
            inst->out_reg = VK3_REG_LOAD_RESULT;
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], nullptr, out));
            // The base goes to operand 2, although it is nodes[1] of the spec; operand 1 stays
            // unused.
            ESSL_CHECK(handle_input(ctx, word, inst, 2, s.nodes[1], nullptr, out));
            break;
        case VK3_LD_SUBREG: {
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], nullptr, out));
            // Checked before the vector's size is read from it. The component is picked by the
            // index operand, so the whole vector is read rather than selected lanes.
            if (s.nodes[1] == nullptr) return MEM_ERROR;
            const swizzle_pattern t_id = _essl_create_identity_swizzle(node_vec_size(s.nodes[1]));
            ESSL_CHECK(handle_input(ctx, word, inst, 1, s.nodes[1], &t_id, out));
            inst->address_multiplier = 1;
            break;
        }
        case VK3_ST_STACK:
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], nullptr, out));
            ESSL_CHECK(handle_input(ctx, word, inst, 1, s.nodes[1], &out_source, out));
            inst->instr_node = nullptr;
            break;
        case VK3_ST_REL:
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], nullptr, out));
            ESSL_CHECK(handle_input(ctx, word, inst, 1, s.nodes[1], &out_source, out));
            ESSL_CHECK(handle_input(ctx, word, inst, 2, s.nodes[2], nullptr, out));
            inst->instr_node = nullptr;
            break;
        case VK3_ST_SUBREG:
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], nullptr, out));
            // The instruction's own result node is also its operand 1, and is passed as
            // `no_schedule_node` so that it isn't scheduled a second time. The stored component
            // goes to operand 2. Unlike the other stores, this one keeps `instr_node`.
            ESSL_CHECK(handle_input(ctx, word, inst, 1, inst->instr_node, &out_source, inst->instr_node));
            ESSL_CHECK(handle_input(ctx, word, inst, 2, s.nodes[1], nullptr, out));
            inst->address_multiplier = 1;
            break;
        case VK3_MOV: case VK3_MOV_DIV_Y: case VK3_MOV_DIV_Z: case VK3_MOV_DIV_W: case VK3_MOV_CUBE: {
            node *t = s.nodes[0];
            if (t == nullptr) return MEM_ERROR;
            swizzle_pattern source = out_source;
            // A move without a result node writes no register and reads its source at full width.
            if (out == nullptr) {
                inst->out_reg = VK3_REG_NONE;
                source = _essl_create_identity_swizzle(node_vec_size(t));
            }
            ESSL_CHECK(handle_input(ctx, word, inst, 0, t, &source, out));
            break;
        }
        case VK3_REG_MOV:
            inst->opcode = VK3_MOV;
            ESSL_CHECK(handle_input(ctx, word, inst, 0, nullptr, &out_source, out));
            // Must come after handle_input, which resets the register index to -1.
            inst->args[0].reg_index = s.ints[0];
            break;
        case VK3_CONST_MOV:
            inst->opcode = VK3_MOV;
            // The constant is both result and operand. Passing it as `no_schedule_node` too lets
            // it go into the word's constants without being scheduled twice.
            ESSL_CHECK(handle_input(ctx, word, inst, 0, out, &out_source, out));
            break;
        case VK3_RCP: case VK3_RCC: case VK3_RSQ: case VK3_SQRT: case VK3_EXP: case VK3_LOG: case VK3_SIN:
        case VK3_COS: case VK3_ATAN1_IT1:
            // These functions work on one scalar, so component 0 is read whichever lanes the
            // result fills.
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], &id1, out));
            break;
        case VK3_ATAN2_IT1:
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], &id1, out));
            ESSL_CHECK(handle_input(ctx, word, inst, 1, s.nodes[1], &id1, out));
            break;
        case VK3_ATAN_IT2:
            // Takes a three-component operand, unlike the first arctangent step, whose operands
            // are scalars.
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], &id3, out));
            break;
        case VK3_VAR: case VK3_VAR_DIV_Y: case VK3_VAR_DIV_Z: case VK3_VAR_DIV_W: case VK3_VAR_CUBE:
            inst->opcode_flags = static_cast<unsigned>(s.ints[0]);
            ESSL_CHECK(handle_input(ctx, word, inst, 0, s.nodes[0], nullptr, out));
            break;
        default:
            assert(0 && "unknown opcode");
            // Reports the failure to the caller where the assert is compiled out.
            return MEM_ERROR;
        }
    }
    return MEM_OK;
}

}  // namespace essl
