// The PP scheduler: drives the generic bottom-up list scheduler over one
// function, places each block's exit first (branch, return, discard or end of
// program), then each operation into the latest word of the block with room,
// adding words at the block's start when none has room. Also the PP operation
// weight: operations that the PP folds into their neighbours (swizzles,
// clamps, truncation, absolute values) or that produce no instruction weigh
// nothing.
#include "vorak3/vorak3_scheduler.h"

#include <cassert>

#include "vorak3/vorak3_slot_allocation.h"
#include "vorak3/vorak3_target.h"

namespace essl {

namespace {

constexpr int MAX_INSTRUCTION_WORDS = 10000;
// The word index keeps cycles in unsigned shorts.
static_assert(MAX_INSTRUCTION_WORDS < 65535, "cycles fit the word index");

typedef vorak3_scheduler_context sctx_t;

vk3_instruction_spec spec(vk3_opcode op, node **out = nullptr)
{
    vk3_instruction_spec s{};
    s.opcode = op;
    s.out = out;
    return s;
}

// Weight of a value for the register-pressure estimate.
int pressure_for_op_def(node *n)
{
    if (n->hdr.kind == EXPR_KIND_STORE) return 0;
    if (n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) return 1;
    if (n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == EXPR_OP_INDEX) return 1;
    if (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_MEMBER) return 1;
    unsigned mask = n->hdr.live_mask;
    if (mask == 0) return n->hdr.type != nullptr ? static_cast<int>(_essl_get_type_vec_size(n->hdr.type)) : 1;
    int bits = 0;
    for (; mask != 0; mask &= mask - 1) ++bits;
    return bits;
}

// An operand starts its live range (counts) when none of its uses is placed yet.
int count_unscheduled_child(node *c)
{
    if (c == nullptr) return 0;
    node_extra *ex = _essl_get_extra_info(c);
    if (ex == nullptr || ex->unscheduled_use_count != ex->original_use_count) return 0;
    return pressure_for_op_def(c);
}

node *child(node *n, unsigned i) { return i < _essl_node_get_n_children(n) ? _essl_node_get_child(n, i) : nullptr; }

bool is_select(const node *n)
{
    return n->hdr.kind == EXPR_KIND_TERNARY && n->expr.operation == EXPR_OP_CONDITIONAL_SELECT;
}

int count_distinct_children(node *n, unsigned from, unsigned skip)
{
    int effect = 0;
    const unsigned count = _essl_node_get_n_children(n);
    for (unsigned i = from; i < count; ++i) {
        if (i == skip) continue;
        node *c = child(n, i);
        bool later = false;
        for (unsigned j = i + 1; j < count && !later; ++j) later = j != skip && child(n, j) == c;
        if (!later) effect += count_unscheduled_child(c);
    }
    return effect;
}

bool is_unindexed_varying_load(node *n)
{
    return n != nullptr && n->hdr.kind == EXPR_KIND_LOAD &&
           n->expr.u.load_store.address_space == ADDRESS_SPACE_FRAGMENT_VARYING &&
           (_essl_node_get_n_children(n) == 0 || child(n, 0) == nullptr);
}

int get_register_pressure_effect_for_node(node *n)
{
    if (n == nullptr || n->hdr.kind == EXPR_KIND_DEPEND) return 0;
    if (n->hdr.kind == EXPR_KIND_STORE) return count_unscheduled_child(child(n, 0)) + count_unscheduled_child(child(n, 1));
    const int own = pressure_for_op_def(n);
    if (n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && n->expr.operation == EXPR_OP_FUN_CLAMP)
        return count_unscheduled_child(child(n, 0)) - own;
    if (_essl_node_is_texture_operation(n) && is_unindexed_varying_load(child(n, 1)))
        return count_distinct_children(n, 0, 1) - own;
    if (is_select(n)) {
        node *cond = child(n, 0);
        int effect = cond != nullptr ? count_distinct_children(cond, 0, ~0u) : 0;
        return effect + count_distinct_children(n, 1, ~0u) - own;
    }
    return count_distinct_children(n, 0, ~0u) - own;
}

bool is_entry_like(const sctx_t *ctx)
{
    return ctx->function == ctx->tu->entry_point || ctx->function->opt.pilot.is_proactive_func;
}

bool is_next_block(const basic_block *b, const basic_block *next)
{
    return next != nullptr && next->output_visit_number == b->output_visit_number + 1;
}

bool is_eliminatable_exit_block(const sctx_t *ctx, const basic_block *b)
{
    if (b->termination != TERM_KIND_EXIT || b->control_dependent_ops != nullptr) return false;
    if (b->source != nullptr && b->source->hdr.kind != EXPR_KIND_PHI) return false;
    if (is_entry_like(ctx) || b->output_visit_number == 0) return true;
    const basic_block *prev = ctx->cfg->output_sequence[b->output_visit_number - 1];
    return !(prev->termination == TERM_KIND_JUMP && prev->source != nullptr);
}

bool is_zero_constant(const sctx_t *ctx, const node *n)
{
    if (n == nullptr || n->hdr.kind != EXPR_KIND_CONSTANT) return false;
    const unsigned size = _essl_get_type_size(n->hdr.type);
    for (unsigned i = 0; i < size; ++i)
        if (ctx->desc->scalar_to_float(n->expr.u.value[i]) != 0.0f) return false;
    return true;
}

vk3_comparison invert_comparison(vk3_comparison c) { return static_cast<vk3_comparison>(~static_cast<unsigned>(c) & 7u); }

memerr make_comparison(sctx_t *ctx, node **cond_p, vk3_comparison *op, node **left, node **right)
{
    node *cond = *cond_p;
    if (cond->hdr.kind == EXPR_KIND_BINARY) {
        vk3_comparison c = VK3_CMP_NEVER;
        switch (cond->expr.operation) {
        case EXPR_OP_LT: c = VK3_CMP_LT; break;
        case EXPR_OP_LE: c = VK3_CMP_LE; break;
        case EXPR_OP_EQ: c = VK3_CMP_EQ; break;
        case EXPR_OP_NE: c = VK3_CMP_NE; break;
        case EXPR_OP_GE: c = VK3_CMP_GE; break;
        case EXPR_OP_GT: c = VK3_CMP_GT; break;
        default: break;
        }
        if (c != VK3_CMP_NEVER) {
            ESSL_CHECK(_essl_scheduler_schedule_extra_operation(ctx->sctx, cond_p, 4 * ctx->earliest_cycle));
            *left = child(*cond_p, 0);
            *right = child(*cond_p, 1);
            if (*left == nullptr || *right == nullptr) return MEM_ERROR;
            *op = c;
            return MEM_OK;
        }
    }
    *op = VK3_CMP_NE;
    *left = cond;
    *right = create_zero_node(ctx);
    ESSL_CHECK(*right);
    // Read as an embedded constant, never placed as an operation.
    node_extra *zx = _essl_get_extra_info(*right);
    zx->unscheduled_use_count -= 1;
    zx->scheduled_use_count += 1;
    return MEM_OK;
}

memerr place_return(sctx_t *ctx, vk3_comparison cmp, node *left, node *right)
{
    vk3_instruction_spec list[2] = {spec(VK3_RET), spec(VK3_LOAD_RET)};
    list[0].ints[0] = cmp;
    list[0].nodes[0] = left;
    list[0].nodes[1] = right;
    list[1].function = ctx->function;
    return schedule(ctx, nullptr, nullptr, nullptr, VK3_SC_LUT_STORE_SHARED | VK3_SC_BRANCH | VK3_SC_LOAD, list, 2);
}

memerr exit_as_end(sctx_t *ctx, vk3_schedule_classes exit_classes)
{
    if (ctx->desc->has_entry_point && !is_entry_like(ctx)) return place_return(ctx, VK3_CMP_ALWAYS, nullptr, nullptr);
    vk3_instruction_word *w = add_word(ctx);
    ESSL_CHECK(w);
    w->used_slots |= exit_classes;
    w->end_of_program_marker = ESSL_TRUE;
    return MEM_OK;
}

// A block that ends in an unconditional transfer to `target`: the end of the
// program or a return when the target is an exit that needs no word, nothing
// when it falls through, else a jump.
memerr place_unconditional_exit(sctx_t *ctx, basic_block *b, basic_block *target, vk3_schedule_classes exit_classes)
{
    if (is_eliminatable_exit_block(ctx, target)) return exit_as_end(ctx, exit_classes);
    if (is_next_block(b, target)) return add_word(ctx) != nullptr ? MEM_OK : MEM_ERROR;
    vk3_instruction_spec s = spec(VK3_JMP);
    s.target = target;
    s.ints[0] = VK3_CMP_ALWAYS;
    return schedule(ctx, nullptr, nullptr, nullptr, VK3_SC_BRANCH, &s, 1);
}

// A conditional jump of which neither successor follows in output order.
bool lacks_fall_through(const basic_block *b)
{
    return b->termination == TERM_KIND_JUMP && b->source != nullptr && b->n_successors == 2 &&
           !is_next_block(b, b->successors[0]) && !is_next_block(b, b->successors[1]);
}

memerr schedule_block_exit(sctx_t *ctx, basic_block *b)
{
    const vk3_schedule_classes exit_classes = ctx->program_does_conditional_discard ? VK3_SC_NO_DERIVATIVE : 0;
    if (is_eliminatable_exit_block(ctx, b)) return add_word(ctx) != nullptr ? MEM_OK : MEM_ERROR;
    switch (b->termination) {
    case TERM_KIND_UNKNOWN:
        assert(0);
        return MEM_ERROR;
    case TERM_KIND_JUMP:
        if (b->source != nullptr) {
            bool inverted = false;
            const bool separate_fall_through = lacks_fall_through(b);
            if (separate_fall_through) {
                // The graph gives this jump no fall-through successor: a word of
                // its own transfers to successors[0] after the conditional jump.
                ESSL_CHECK(place_unconditional_exit(ctx, b, b->successors[0], exit_classes));
            } else if (is_next_block(b, b->successors[1])) {
                basic_block *t = b->successors[0];
                b->successors[0] = b->successors[1];
                b->successors[1] = t;
                inverted = true;
            }
            assert(separate_fall_through || b->successors[0]->output_visit_number == b->output_visit_number + 1);
            const bool will_exit =
                !separate_fall_through && is_entry_like(ctx) && is_eliminatable_exit_block(ctx, b->successors[0]);
            vk3_comparison cmp;
            node *left, *right;
            ESSL_CHECK(make_comparison(ctx, &b->source, &cmp, &left, &right));
            if (inverted) cmp = invert_comparison(cmp);
            if (is_eliminatable_exit_block(ctx, b->successors[1])) {
                if (ctx->desc->has_entry_point && !is_entry_like(ctx)) {
                    ESSL_CHECK(place_return(ctx, cmp, left, right));
                } else {
                    vk3_instruction_spec s = spec(VK3_GLOB_END);
                    s.ints[0] = cmp;
                    s.nodes[0] = left;
                    s.nodes[1] = right;
                    ESSL_CHECK(schedule(ctx, nullptr, nullptr, nullptr, exit_classes | VK3_SC_BRANCH, &s, 1));
                }
            } else {
                vk3_instruction_spec s = spec(VK3_JMP);
                s.target = b->successors[1];
                s.ints[0] = cmp;
                s.nodes[0] = left;
                s.nodes[1] = right;
                ESSL_CHECK(schedule(ctx, nullptr, nullptr, nullptr, VK3_SC_BRANCH | (will_exit ? exit_classes : 0),
                                    &s, 1));
            }
            if (will_exit) {
                assert(ctx->latest_instruction_word != nullptr);
                ctx->latest_instruction_word->end_of_program_marker = ESSL_TRUE;
            }
            return MEM_OK;
        }
        return place_unconditional_exit(ctx, b, b->successors[0], exit_classes);
    case TERM_KIND_EXIT:
        return exit_as_end(ctx, exit_classes);
    case TERM_KIND_DISCARD:
        ctx->tu->discard_used = ESSL_TRUE;
        if (b->source == nullptr) {
            vk3_instruction_spec s = spec(VK3_KILL);
            s.ints[0] = VK3_CMP_ALWAYS;
            ESSL_CHECK(schedule(ctx, nullptr, nullptr, nullptr, exit_classes | VK3_SC_BRANCH, &s, 1));
            assert(ctx->latest_instruction_word != nullptr);
            ctx->latest_instruction_word->end_of_program_marker = ESSL_TRUE;
            return MEM_OK;
        }
        if (b->source->hdr.kind == EXPR_KIND_BINARY && b->source->expr.operation == EXPR_OP_LT &&
            is_zero_constant(ctx, child(b->source, 1))) {
            // Kill-if-negative needs no comparison.
            const int subcycle = 4 * ctx->earliest_cycle;
            ESSL_CHECK(_essl_scheduler_schedule_extra_operation(ctx->sctx, &b->source, subcycle));
            ESSL_CHECK(_essl_scheduler_schedule_extra_operation(ctx->sctx, _essl_node_get_child_address(b->source, 1),
                                                                subcycle));
            vk3_instruction_spec s = spec(VK3_ALT_KILL);
            s.nodes[0] = child(b->source, 0);
            if (s.nodes[0] == nullptr) return MEM_ERROR;
            return schedule(ctx, nullptr, nullptr, nullptr, VK3_SC_BRANCH, &s, 1);
        }
        assert(_essl_get_type_vec_size(b->source->hdr.type) == 1);
        {
            vk3_instruction_spec s = spec(VK3_KILL);
            vk3_comparison cmp;
            ESSL_CHECK(make_comparison(ctx, &b->source, &cmp, &s.nodes[0], &s.nodes[1]));
            s.ints[0] = cmp;
            return schedule(ctx, nullptr, nullptr, nullptr, VK3_SC_BRANCH, &s, 1);
        }
    default:
        return MEM_OK;
    }
}

}  // namespace

int _essl_vorak3_op_weight(node *op)
{
    switch (static_cast<node_kind>(op->hdr.kind)) {
    case EXPR_KIND_UNARY:
        return op->expr.operation == EXPR_OP_SWIZZLE ? 0 : 1;
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        switch (op->expr.operation) {
        case EXPR_OP_FUN_CLAMP:
        case EXPR_OP_FUN_TRUNC:
        case EXPR_OP_FUN_ABS:
            return 0;
        default:
            return 1;
        }
    case EXPR_KIND_PHI:
    case EXPR_KIND_DONT_CARE:
    case EXPR_KIND_TRANSFER:
    case EXPR_KIND_DEPEND:
        return 0;
    default:
        return 1;
    }
}

essl_bool is_vector_op(node *n)
{
    node_extra *ex = _essl_get_extra_info(n);
    assert(ex != nullptr && "(n)->expr.info != 0");
    if (ex == nullptr) return ESSL_FALSE;
    if (ex->u.vk3_modifiers.trans_node == nullptr && _essl_get_type_size(n->hdr.type) == 1) return ESSL_FALSE;
    int defined = 0;
    for (signed char c : ex->u.vk3_modifiers.swizzle.indices) defined += c >= 0;
    return defined > 1 ? ESSL_TRUE : ESSL_FALSE;
}

namespace {

// The part of the priority that does not depend on the register pressure:
// the depth, more for vector operations, far less for stores.
int pressure_free_priority(node *n)
{
    node_extra *ex = _essl_get_extra_info(n);
    assert(ex != nullptr);
    int depth = ex != nullptr ? ex->operation_depth : 0;
    if (ex != nullptr && is_vector_op(n)) {
        if (n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == EXPR_OP_MUL) {
            node *a = child(n, 0), *b = child(n, 1);
            const bool va = a != nullptr && a->expr.info != nullptr && is_vector_op(a);
            const bool vb = b != nullptr && b->expr.info != nullptr && is_vector_op(b);
            depth += va != vb ? 1 : 3;
        } else if (!(n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_IDENTITY)) {
            depth += 3;
        }
    }
    if (n->hdr.kind == EXPR_KIND_STORE) depth -= 10000;
    return depth;
}

int pressure_scale(int p) { return p <= 7 ? 8 : p <= 15 ? 0 : p <= 23 ? -10 : -30; }

}  // namespace

// The priority is the pressure-free part plus the pressure effect times a
// scale of the pressure: operations of equal effect are ordered by the
// pressure-free part at any pressure. The records the pressure-free part
// reads (depths, the modifiers of the operation and its operands) do not
// change while it waits: folding rewrites only the operands of the operation
// being placed. The effect of a select also counts the operands of its
// condition, which _essl_vorak3_rank_operand names for the scheduler to watch.
int _essl_vorak3_operation_rank(node *n, int *rank_class)
{
    *rank_class = get_register_pressure_effect_for_node(n);
    return pressure_free_priority(n);
}

node *_essl_vorak3_rank_operand(node *n)
{
    return is_select(n) ? child(n, 0) : nullptr;
}

int _essl_vorak3_operation_priority(node *n, int current_register_pressure)
{
    const int effect = get_register_pressure_effect_for_node(n);
    return pressure_free_priority(n) + effect * pressure_scale(current_register_pressure);
}

int data_dependency_delay(node *n, node *dependency)
{
    (void)dependency;
    if (n == nullptr || n->hdr.kind != EXPR_KIND_BUILTIN_FUNCTION_CALL) return 0;
    switch (n->expr.operation) {
    case EXPR_OP_FUN_DFDX:
    case EXPR_OP_FUN_DFDY:
    case EXPR_OP_FUN_VK3_DERX:
    case EXPR_OP_FUN_VK3_DERY:
        return 1;
    default:
        return 0;
    }
}

vk3_instruction_word *add_word(sctx_t *ctx)
{
    if (ctx->earliest_cycle > MAX_INSTRUCTION_WORDS - 1) {
        (void)_essl_error(ctx->error_context, ERR_RESOURCES_EXHAUSTED, 0,
                          "Maximum number of compiler supported instructions (%d) exceeded.\n",
                          MAX_INSTRUCTION_WORDS);
        return nullptr;
    }
    vk3_instruction_word *w = _essl_new_vorak3_instruction_word(ctx->pool, ctx->earliest_cycle);
    if (w == nullptr) return nullptr;
    if (ctx->word_at_cycle != nullptr) {
        if (ctx->earliest_cycle >= ctx->word_at_cycle_capacity) {
            const int cap = 2 * ctx->earliest_cycle;
            vk3_instruction_word **a = static_cast<vk3_instruction_word **>(
                _essl_mempool_alloc(ctx->pool, static_cast<size_t>(cap) * sizeof(*a)));
            if (a == nullptr) return nullptr;
            unsigned short *t = static_cast<unsigned short *>(
                _essl_mempool_alloc(ctx->pool, static_cast<size_t>(cap) * VK3_N_INDEXED_UNITS * sizeof(*t)));
            if (t == nullptr) return nullptr;
            for (int i = 0; i < ctx->word_at_cycle_capacity; ++i) a[i] = ctx->word_at_cycle[i];
            for (int i = 0; i < ctx->word_at_cycle_capacity * VK3_N_INDEXED_UNITS; ++i) t[i] = ctx->unit_taken_until[i];
            ctx->word_at_cycle = a;
            ctx->unit_taken_until = t;
            ctx->word_at_cycle_capacity = cap;
        }
        ctx->word_at_cycle[ctx->earliest_cycle] = w;
        for (int u = 0; u < VK3_N_INDEXED_UNITS; ++u)
            ctx->unit_taken_until[ctx->earliest_cycle * VK3_N_INDEXED_UNITS + u] =
                static_cast<unsigned short>(ctx->earliest_cycle);
    }
    ctx->earliest_cycle += 1;
    w->original_cycle = w->cycle;
    w->successor = ctx->earliest_instruction_word;
    if (ctx->earliest_instruction_word != nullptr)
        ctx->earliest_instruction_word->predecessor = w;
    else
        ctx->latest_instruction_word = w;
    ctx->earliest_instruction_word = w;
    return w;
}

namespace {

// The search for a word with room skips the block's words before the cycle of
// the earliest use. The block's words have consecutive cycles from its last
// word on, so the search is handed the block as if it ended at that cycle's
// word: the same words are tried in the same order, without the walk there.
vk3_instruction_word *find_free_slots_from_use(sctx_t *ctx, vk3_schedule_classes *maskp, node *n, node *constant,
                                               node *load_op, essl_bool is_vector)
{
    vk3_instruction_word *const latest = ctx->latest_instruction_word;
    if (ctx->word_at_cycle == nullptr || latest == nullptr)
        return _essl_vorak3_find_free_slots(ctx, maskp, n, constant, load_op, is_vector);
    const int use = _essl_scheduler_get_earliest_use(n);
    const int use_cycle = use >= 0 ? use / 4 : -((-use + 3) / 4);
    const int top = ctx->earliest_instruction_word->cycle;
    const int start = use_cycle <= latest->cycle ? latest->cycle : use_cycle > top ? top : use_cycle;
    vk3_instruction_word *from = ctx->word_at_cycle[start];
    assert(from != nullptr && from->cycle == start);
    ctx->latest_instruction_word = from;
    vk3_instruction_word *w = _essl_vorak3_find_free_slots(ctx, maskp, n, constant, load_op, is_vector);
    ctx->latest_instruction_word = latest;
    return w;
}

}  // namespace

memerr schedule(sctx_t *ctx, node *root, node *constant, node *load_op, vk3_schedule_classes mask,
                const vk3_instruction_spec *list, unsigned n_instructions)
{
    essl_bool is_vector = ESSL_FALSE;
    vk3_instruction_word *word = nullptr;
    if (root != nullptr) {
        is_vector = is_vector_op(root);
        word = find_free_slots_from_use(ctx, &mask, root, constant, load_op, is_vector);
    }
    if (word == nullptr) {
        if (!ctx->can_add_cycles) return _essl_scheduler_postpone_operation(ctx->sctx, root);
        word = add_word(ctx);
        ESSL_CHECK(word);
        mask = _essl_vorak3_allocate_slots(word, mask, 0, 0, load_op, 0, is_vector);
        if (mask == 0) return MEM_ERROR;
    }
    return _essl_vorak3_write_instructions(ctx, word, mask, list, n_instructions);
}

memerr make_node_schedulable(sctx_t *ctx, node *n, int depth)
{
    node_extra *ex = _essl_create_extra_info(ctx->pool, n);
    ESSL_CHECK(ex);
    ex->unscheduled_use_count = 1;
    ex->original_use_count = 1;
    ex->scheduled_use_count = 0;
    ex->operation_depth = depth;
    return MEM_OK;
}

node *create_mov_node(sctx_t *ctx, node *src)
{
    node *mov = _essl_new_unary_expression(ctx->pool, EXPR_OP_IDENTITY, src);
    if (mov == nullptr) return nullptr;
    _essl_ensure_compatible_node(mov, src);
    node_extra *sx = _essl_get_extra_info(src);
    if (!make_node_schedulable(ctx, mov, (sx != nullptr ? sx->operation_depth : 0) + 1)) return nullptr;
    return mov;
}

node *create_float_constant(sctx_t *ctx, float value, unsigned vec_size)
{
    node *c = _essl_new_constant_expression(ctx->pool, vec_size);
    if (c == nullptr) return nullptr;
    c->hdr.type = _essl_new_basic_type(ctx->pool, TYPE_FLOAT, vec_size, SIZE_FP32, INT_SIGNED);
    if (c->hdr.type == nullptr) return nullptr;
    for (unsigned i = 0; i < vec_size; ++i) c->expr.u.value[i] = ctx->desc->float_to_scalar(value);
    return c;
}

node *create_zero_node(sctx_t *ctx)
{
    node *c = create_float_constant(ctx, 0.0f, 1);
    if (c == nullptr || !make_node_schedulable(ctx, c, 1)) return nullptr;
    return c;
}

memerr _essl_vorak3_schedule_function(mempool *pool, translation_unit *tu, symbol *function,
                                      vorak3_relocation_context *relocation_context, error_context *error_context)
{
    sctx_t ctx{};
    ctx.pool = pool;
    ctx.sctx = &ctx.schedule_ctx;
    ctx.tu = tu;
    ctx.desc = tu->desc;
    ctx.can_add_cycles = ESSL_TRUE;
    ctx.earliest_cycle = 1;
    ctx.function = function;
    ctx.cfg = function->control_flow_graph;
    ctx.relocation_context = relocation_context;
    ctx.error_context = error_context;
    for (unsigned i = 0; i < ctx.cfg->n_blocks; ++i) {
        const basic_block *b = ctx.cfg->output_sequence[i];
        if (b->termination == TERM_KIND_DISCARD && b->source != nullptr) ctx.program_does_conditional_discard = ESSL_TRUE;
    }
    ctx.word_at_cycle_capacity = 64;
    ctx.word_at_cycle = static_cast<vk3_instruction_word **>(
        _essl_mempool_alloc(pool, static_cast<size_t>(ctx.word_at_cycle_capacity) * sizeof(*ctx.word_at_cycle)));
    ESSL_CHECK(ctx.word_at_cycle);
    ctx.unit_taken_until = static_cast<unsigned short *>(_essl_mempool_alloc(
        pool, static_cast<size_t>(ctx.word_at_cycle_capacity) * VK3_N_INDEXED_UNITS * sizeof(*ctx.unit_taken_until)));
    ESSL_CHECK(ctx.unit_taken_until);
    // The scheduler's working sets go when the function is scheduled.
    const scheduler_release_guard release{ctx.sctx};
    ESSL_CHECK(_essl_scheduler_init(ctx.sctx, pool, ctx.cfg, _essl_vorak3_operation_priority, &ctx));
    _essl_scheduler_set_data_dependency_delay_callback(ctx.sctx, data_dependency_delay);
    _essl_scheduler_set_operation_rank_callback(ctx.sctx, _essl_vorak3_operation_rank, _essl_vorak3_rank_operand);
    while (_essl_scheduler_more_blocks(ctx.sctx)) {
        // The branch condition is read in the block's last word, or in the word
        // before it when a jump of its own follows.
        const basic_block *upcoming = ctx.cfg->output_sequence[ctx.sctx->next_block_index - 1];
        const int condition_cycle = ctx.earliest_cycle + (lacks_fall_through(upcoming) ? 1 : 0);
        basic_block *b = _essl_scheduler_begin_block(ctx.sctx, 4 * condition_cycle);
        ESSL_CHECK(b);
        b->bottom_cycle = ctx.earliest_cycle;
        ctx.earliest_instruction_word = nullptr;
        ctx.latest_instruction_word = nullptr;
        ctx.can_add_cycles = ESSL_TRUE;
        ESSL_CHECK(schedule_block_exit(&ctx, b));
        while (!_essl_scheduler_block_complete(ctx.sctx)) {
            node *op = _essl_scheduler_next_operation(ctx.sctx);
            ESSL_CHECK(op);
            ESSL_CHECK(vorak3_schedule_single_operation(&ctx, op));
        }
        while (_essl_scheduler_more_operations(ctx.sctx)) {
            node *op = _essl_scheduler_next_operation(ctx.sctx);
            ESSL_CHECK(op);
            ctx.can_add_cycles = (op->expr.earliest_block == b || op->expr.best_block == b ||
                                  op->expr.earliest_block == nullptr)
                                     ? ESSL_TRUE
                                     : ESSL_FALSE;
            ESSL_CHECK(vorak3_schedule_single_operation(&ctx, op));
        }
        assert(_essl_scheduler_block_complete(ctx.sctx));
        b->earliest_instruction_word = ctx.earliest_instruction_word;
        b->latest_instruction_word = ctx.latest_instruction_word;
        ESSL_CHECK(_essl_scheduler_finish_block(ctx.sctx));
        b->top_cycle = ctx.earliest_cycle - 1;
    }
    return MEM_OK;
}

}  // namespace essl
