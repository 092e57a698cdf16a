// PP liveness: the block handler that marks each unit's reads and writes at
// its position inside a word, the same-word channels that need no register,
// and the multiplier-to-adder channel chosen once all ranges are known.
#include "vorak3/vorak3_liveness.h"

#include <cassert>

namespace essl {

namespace {

// Sub-positions inside a word of cycle c (10c + k); higher runs first.
constexpr int POS_FIRST_STAGE_OUT = 8;
// The first stage is the one stage whose result position is higher than its operand position. In
// cycle 3 it defines at 38 and reads at 37, so its result is already live while its own operands
// are read and the two ranges overlap.
constexpr int POS_FIRST_STAGE_IN = 7;
// From here on each stage reads one step before it writes, and its write lies one step before the
// next stage's read. In cycle 3 the multipliers read at 36 and write at 35, and the adders read at
// 34 and write at 33, so a value can pass down through the units of a single word.
constexpr int POS_MUL_IN = 6;
constexpr int POS_MUL_OUT = 5;
constexpr int POS_ADD_IN = 4;
constexpr int POS_ADD_OUT = 3;
constexpr int POS_LAST_STAGE_IN = 2;
constexpr int POS_LAST_STAGE_OUT = 1;
// Position 0 is the last point of a word, so a branch can read what the adders or the last stage
// wrote in the same word. In cycle 3 it reads at 30, after the last stage's write at 31.
constexpr int POS_BRANCH_IN = 0;

// Follows a chain of transfer nodes down to the node that carries the value. Ranges are looked up
// by node, so a definition and its reads have to name the same one. A null argument comes back as
// null.
node *resolve(node *n)
{
    while (n != nullptr && n->hdr.kind == EXPR_KIND_TRANSFER) {
        n = _essl_node_get_child(n, 0);
        assert(n != nullptr);
    }
    return n;
}

bool use_locked(const vk3_instruction *i)
{
    return (i->schedule_class & VK3_SC_STORE) != 0 || i->opcode == VK3_ALT_KILL;
}

// Chooses the definitions that mark_def reports as locked. The store class is tested first and
// therefore wins over the exception made for VK3_MOV in the varying class; a VK3_MOV outside the
// store class falls through to the default and stays unlocked.
bool def_locked(const vk3_instruction *i)
{
    if ((i->schedule_class & VK3_SC_STORE) != 0) return true;
    if ((i->schedule_class & VK3_SC_VAR) != 0 && i->opcode != VK3_MOV) return true;
    switch (i->opcode) {
    case VK3_ATAN1_IT1:
    case VK3_ATAN2_IT1:
    case VK3_2X2ADD:
    case VK3_CONS13:
    case VK3_CONS22:
    case VK3_CONS31:
    case VK3_MUL_W1:
        return true;
    default:
        return false;
    }
}

// Marks each operand that names a node and reads at least one component. Operands without a node,
// such as those route_same_word_result has redirected, are skipped and extend no range.
memerr mark_uses(liveness_context *ctx, vk3_instruction *i, int cycle, int sub)
{
    if (i == nullptr) return MEM_OK;
    for (vk3_input_argument &a : i->args) {
        if (a.arg == nullptr) continue;
        // The resolved node is written back because the mark below receives the address of this
        // field, not a copy of the node. Operands must therefore be in their final slots before
        // they are marked.
        a.arg = resolve(a.arg);
        const unsigned mask = _essl_mask_from_swizzle_input(&a.swizzle);
        if (mask == 0) continue;
        ESSL_CHECK(_essl_liveness_mark_use(ctx, &a.arg, 10 * cycle + sub, mask, use_locked(i) ? ESSL_TRUE : ESSL_FALSE,
                                           ESSL_FALSE));
    }
    return MEM_OK;
}

memerr mark_def(liveness_context *ctx, vk3_instruction *i, int cycle, int sub)
{
    if (i == nullptr || i->instr_node == nullptr) return MEM_OK;
    i->instr_node = resolve(i->instr_node);
    // The mask holds the components the unit really writes. An empty mask leaves the result
    // without a definition point.
    const unsigned mask = _essl_mask_from_swizzle_output(i->output_swizzle);
    if (mask == 0) return MEM_OK;
    return _essl_liveness_mark_def(ctx, &i->instr_node, 10 * cycle + sub, mask,
                                   def_locked(i) ? ESSL_TRUE : ESSL_FALSE);
}

void swap_args(vk3_input_argument *a, vk3_input_argument *b)
{
    vk3_input_argument t = *a;
    *a = *b;
    *b = t;
}

// Puts a multiplier result read by the adder beside it into the adder's first
// operand, the only one that can take the multiplier channel.
void order_symmetric_adder_inputs(vk3_instruction *mul, vk3_instruction *add)
{
    if (mul == nullptr || add == nullptr || mul->instr_node == nullptr) return;
    // If the first operand already is the multiplier result there is nothing to gain from a swap,
    // even when the second operand reads it too.
    if (add->args[1].arg != mul->instr_node || add->args[0].arg == mul->instr_node) return;
    // Exchanging the operands of an opcode that is not symmetric would change its result, so such
    // an adder keeps its order and the multiplier result keeps its register.
    if (!_essl_vorak3_opcode_is_symmetric(add->opcode)) return;
    // The whole operand moves, swizzle included, so each value keeps its own component selection.
    swap_args(&add->args[0], &add->args[1]);
}

// A load or texture result consumed in its own word is read from the unit's
// result register and needs no work register.
void route_same_word_result(vk3_instruction_word *w, vk3_instruction *producer, int reg)
{
    // This has to run before the word is marked. It clears the nodes on both sides, so mark_def
    // and mark_uses pass over them and no live range arises for the value.
    if (producer == nullptr || producer->instr_node == nullptr) return;
    node *value = resolve(producer->instr_node);
    // These are the units behind the first stage, where the result register can be read. The
    // varying, load, texture and branch units are not searched.
    vk3_instruction *consumers[6] = {w->mul4, w->mul1, w->add4, w->add1, w->lut, w->store};
    for (vk3_instruction *c : consumers) {
        if (c == nullptr) continue;
        for (vk3_input_argument &a : c->args) {
            if (a.arg == nullptr || resolve(a.arg) != value) continue;
            a.arg = nullptr;
            a.reg_index = reg;
        }
    }
    // The node is cleared whether or not a consumer matched, so this relies on the readers of the
    // result being in this word.
    producer->instr_node = nullptr;
}

// Callback for the generic liveness pass. It walks the words from latest to earliest and, inside a
// word, marks from position 0 up to 8, so points are delivered in reverse execution order with
// positions that do not decrease within the word.
memerr mark_block(liveness_context *ctx, basic_block *block, void *)
{
    for (vk3_instruction_word *w = static_cast<vk3_instruction_word *>(block->latest_instruction_word); w != nullptr;
         w = w->predecessor) {
        const int c = w->cycle;
        // Operand order and same-word routing are settled before the first mark, since marks keep
        // the addresses of operand and result fields and would otherwise describe the earlier
        // arrangement.
        order_symmetric_adder_inputs(w->mul4, w->add4);
        order_symmetric_adder_inputs(w->mul1, w->add1);
        route_same_word_result(w, w->load, VK3_REG_LOAD_RESULT);
        route_same_word_result(w, w->tex, VK3_REG_TEXTURE_RESULT);

        ESSL_CHECK(mark_uses(ctx, w->branch, c, POS_BRANCH_IN));
        // The branch unit's own result is defined at 1, ahead of its operand read at 0, in the
        // same slot as the other last-stage results.
        ESSL_CHECK(mark_def(ctx, w->branch, c, POS_LAST_STAGE_OUT));
        ESSL_CHECK(mark_def(ctx, w->store, c, POS_LAST_STAGE_OUT));
        ESSL_CHECK(mark_def(ctx, w->lut, c, POS_LAST_STAGE_OUT));
        ESSL_CHECK(mark_uses(ctx, w->store, c, POS_LAST_STAGE_IN));
        ESSL_CHECK(mark_uses(ctx, w->lut, c, POS_LAST_STAGE_IN));
        ESSL_CHECK(mark_def(ctx, w->add1, c, POS_ADD_OUT));
        ESSL_CHECK(mark_def(ctx, w->add4, c, POS_ADD_OUT));
        ESSL_CHECK(mark_uses(ctx, w->add1, c, POS_ADD_IN));
        ESSL_CHECK(mark_uses(ctx, w->add4, c, POS_ADD_IN));
        ESSL_CHECK(mark_def(ctx, w->mul1, c, POS_MUL_OUT));
        ESSL_CHECK(mark_def(ctx, w->mul4, c, POS_MUL_OUT));
        ESSL_CHECK(mark_uses(ctx, w->mul1, c, POS_MUL_IN));
        ESSL_CHECK(mark_uses(ctx, w->mul4, c, POS_MUL_IN));
        ESSL_CHECK(mark_uses(ctx, w->load, c, POS_FIRST_STAGE_IN));
        ESSL_CHECK(mark_uses(ctx, w->tex, c, POS_FIRST_STAGE_IN));
        ESSL_CHECK(mark_uses(ctx, w->var, c, POS_FIRST_STAGE_IN));
        ESSL_CHECK(mark_def(ctx, w->load, c, POS_FIRST_STAGE_OUT));
        ESSL_CHECK(mark_def(ctx, w->tex, c, POS_FIRST_STAGE_OUT));
        ESSL_CHECK(mark_def(ctx, w->var, c, POS_FIRST_STAGE_OUT));

        // The varying unit's result is never read by the first stage of its own word.
        if (w->var != nullptr && w->var->instr_node != nullptr) {
            // The cast to void keeps builds with NDEBUG from warning about an unused variable,
            // because the asserts below vanish there.
            node *v = w->var->instr_node;
            (void)v;
            assert(w->var->args[0].arg != v);
            assert(w->tex == nullptr || (w->tex->args[0].arg != v && w->tex->args[1].arg != v));
            assert(w->load == nullptr ||
                   (w->load->args[0].arg != v && w->load->args[1].arg != v && w->load->args[2].arg != v));
        }
    }
    return MEM_OK;
}

// One bit per component of the node's type: a three-component value gives (1 << 3) - 1 = 7.
unsigned mask_from_node(node *n) { return (1u << _essl_get_type_vec_size(n->hdr.type)) - 1u; }

int count_points(const live_range *r)
{
    int n = 0;
    for (const live_delimiter *d = r->points; d != nullptr; d = d->next) ++n;
    return n;
}

// A multiplier result whose only reader is the first operand of the adder
// beside it goes through the channel between them. Its range is unmapped at
// once and collected in `dropped`, to be taken out of the range list in one
// pass (as _essl_liveness_remove_range would, one walk of the list each).
memerr use_multiplier_channel(liveness_context *ctx, vk3_instruction *mul, vk3_instruction *add, ptrset *dropped)
{
    if (mul == nullptr || add == nullptr || mul->instr_node == nullptr) return MEM_OK;
    node *value = mul->instr_node;
    if (add->args[0].arg != value) return MEM_OK;
    live_range *r = static_cast<live_range *>(_essl_ptrdict_lookup(&ctx->var_to_range, value));
    // Two points mean one definition and one read, and the test above has shown that the read is
    // this adder's first operand. If the second operand or a later word read the value as well,
    // there would be a third point and the value would need its register.
    if (r == nullptr || count_points(r) != 2) return MEM_OK;
    const unsigned read = _essl_mask_from_swizzle_input(&add->args[0].swizzle);
    const unsigned written = _essl_mask_from_swizzle_output(mul->output_swizzle);
    // The adder may take from the channel just what this multiplier writes. Reading mask 3 when
    // mask 1 is written leaves bit 2 over, so the value stays in a register.
    if ((read & ~written) != 0) return MEM_OK;
    mul->out_reg = VK3_REG_NONE;
    mul->instr_node = nullptr;
    add->args[0].arg = nullptr;
    add->args[0].reg_index = VK3_REG_NONE;
    // The map entry goes at once, while the range stays linked in var_ranges until unlink_dropped.
    // Until then its points refer to fields that have just been cleared.
    _essl_ptrdict_remove(&ctx->var_to_range, r->var);
    return _essl_ptrset_insert(dropped, r);
}

void unlink_dropped(liveness_context *ctx, ptrset *dropped)
{
    if (_essl_ptrset_size(dropped) == 0) return;
    // The walk holds the address of the link rather than the range, so the head needs no special
    // case. After a removal the link does not advance, which lets neighbouring dropped ranges go
    // one after another.
    for (live_range **p = &ctx->var_ranges; *p != nullptr;) {
        if (_essl_ptrset_has(dropped, *p)) {
            *p = (*p)->next;
        } else {
            p = &(*p)->next;
        }
    }
}

#ifndef NDEBUG
void check_instruction(liveness_context *ctx, const vk3_instruction *i)
{
    if (i == nullptr) return;
    if (i->instr_node != nullptr) assert(_essl_ptrdict_lookup(&ctx->var_to_range, i->instr_node) != nullptr);
    for (const vk3_input_argument &a : i->args) {
        // Operands that read no component were not marked, so they are not required to have a
        // range.
        if (a.arg != nullptr && _essl_mask_from_swizzle_input(&a.swizzle) != 0)
            assert(_essl_ptrdict_lookup(&ctx->var_to_range, a.arg) != nullptr);
    }
}

void check_consistency(liveness_context *ctx)
{
    control_flow_graph *cfg = ctx->cfg;
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        for (vk3_instruction_word *w =
                 static_cast<vk3_instruction_word *>(cfg->output_sequence[b]->earliest_instruction_word);
             w != nullptr; w = w->successor) {
            const vk3_instruction *units[10] = {w->var, w->tex,  w->load, w->mul4,  w->mul1,
                                                w->add4, w->add1, w->lut, w->store, w->branch};
            for (const vk3_instruction *i : units) check_instruction(ctx, i);
        }
    }
    for (live_range *r = ctx->var_ranges; r != nullptr; r = r->next) {
        // A point may lack a reference, but one that has a reference must lead to a node. Channel
        // values would break this if they were still listed.
        for (live_delimiter *d = r->points; d != nullptr; d = d->next) assert(d->var_ref == nullptr || *d->var_ref != nullptr);
    }
}
#endif

memerr collect_register_updates(ptrset *refs, vk3_instruction_word *w)
{
    vk3_instruction *s = w->store;
    if (s == nullptr || s->instr_node == nullptr) return MEM_OK;
    if (s->opcode != VK3_LD_RGB && s->opcode != VK3_LD_ZS && s->opcode != VK3_ST_SUBREG) return MEM_OK;
    // The set stores the address of the result field, the same address mark_def passed on, so a
    // definition point can be matched by its reference.
    return _essl_ptrset_insert(refs, &s->instr_node);
}

}  // namespace

// Runs the generic pass with mark_block, then removes the multiplier channel values, then repairs
// dead definitions. A channel can be chosen only after the pass, because the number of readers is
// unknown before. Failure at any step returns null.
liveness_context *_essl_vorak3_calculate_live_ranges(mempool *pool, control_flow_graph *cfg, target_descriptor *desc,
                                                     error_context *err)
{
    liveness_context *ctx = _essl_liveness_create_context(pool, cfg, desc, mark_block, nullptr, mask_from_node, err);
    if (ctx == nullptr || !_essl_liveness_calculate_live_ranges(ctx)) return nullptr;
    ctx->word_ops = _essl_vorak3_word_cycle_ops();

    ptrset dropped;
    if (!_essl_ptrset_init(&dropped, pool)) return nullptr;
    // The test comes before the decrement, so the unsigned counter runs 2, 1, 0 for three blocks
    // and the loop is skipped for none.
    for (unsigned b = cfg->n_blocks; b-- > 0;) {
        for (vk3_instruction_word *w =
                 static_cast<vk3_instruction_word *>(cfg->output_sequence[b]->earliest_instruction_word);
             w != nullptr; w = w->successor) {
            if (!use_multiplier_channel(ctx, w->mul4, w->add4, &dropped)) return nullptr;
            if (!use_multiplier_channel(ctx, w->mul1, w->add1, &dropped)) return nullptr;
        }
    }
    // Must come before the consistency check and the dead-definition pass, which both work on
    // var_ranges and should not meet ranges whose fields were cleared.
    unlink_dropped(ctx, &dropped);
#ifndef NDEBUG
    check_consistency(ctx);
#endif

    // Reads of the frame buffer and sub-register updates write their whole
    // result register even when nobody reads it.
    ptrset refs;
    if (!_essl_ptrset_init(&refs, pool)) return nullptr;
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        for (vk3_instruction_word *w =
                 static_cast<vk3_instruction_word *>(cfg->output_sequence[b]->earliest_instruction_word);
             w != nullptr; w = w->successor) {
            if (!collect_register_updates(&refs, w)) return nullptr;
        }
    }
    if (!_essl_liveness_fix_dead_definitions(pool, ctx->var_ranges, &refs)) return nullptr;
    return ctx;
}

}  // namespace essl
