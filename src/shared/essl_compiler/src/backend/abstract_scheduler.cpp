#include "backend/abstract_scheduler.h"

namespace essl {

namespace {

constexpr int LOWEST_PRIORITY = -2000000000;

void update_use_dominator(scheduler_context *ctx, node *op, basic_block *b, dependency_use_kind kind, essl_bool *oom)
{
    node_extra *ex = _essl_get_extra_info(op);
    basic_block *dom = static_cast<basic_block *>(_essl_ptrdict_lookup(&ctx->use_dominator, op));
    if (kind != CONTROL_DEPENDENCY_USE) {
        dom = dom == nullptr ? b : _essl_common_dominator(b, dom);
        if (!_essl_ptrdict_insert(&ctx->use_dominator, op, dom)) *oom = ESSL_TRUE;
    }
    if (op->hdr.kind == EXPR_KIND_PHI) return;
    if (ex->unscheduled_use_count == 0) {
        assert(dom != nullptr);
        _essl_ptrset_remove(&ctx->partially_scheduled_data_uses, op);
        if (dom == nullptr) return;
        ptrset *target = dom == ctx->current_block ? &ctx->available : &dom->ready_operations;
        if (!_essl_ptrset_insert(target, op)) *oom = ESSL_TRUE;
    } else if (kind == DATA_DEPENDENCY_USE && op->expr.best_block == b) {
        if (!_essl_ptrset_insert(&ctx->partially_scheduled_data_uses, op)) *oom = ESSL_TRUE;
    }
}

memerr mark_use(scheduler_context *ctx, node *op, basic_block *b, int subcycle, int extra_delay,
                dependency_use_kind kind)
{
    node_extra *ex = _essl_get_extra_info(op);
    assert(ex != nullptr);
    if (subcycle != -1) {
        if (subcycle + extra_delay > ex->earliest_use) ex->earliest_use = subcycle + extra_delay;
        if (subcycle < ex->latest_use) ex->latest_use = subcycle;
    }
    assert(ex->scheduled_use_count >= 0);
    assert(ex->unscheduled_use_count > 0);
    ex->scheduled_use_count += 1;
    ex->unscheduled_use_count -= 1;
    essl_bool oom = ESSL_FALSE;
    update_use_dominator(ctx, op, b, kind, &oom);
    return oom ? MEM_ERROR : MEM_OK;
}

unsigned definition_size(node *op)
{
    if (op->hdr.kind == EXPR_KIND_STORE) return 0;
    if (op->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) return 1;
    if (op->hdr.kind == EXPR_KIND_BINARY && op->expr.operation == EXPR_OP_INDEX) return 1;
    if (op->hdr.kind == EXPR_KIND_UNARY && op->expr.operation == EXPR_OP_MEMBER) return 1;
    unsigned n = 0;
    for (unsigned m = op->hdr.live_mask; m != 0; m &= m - 1) ++n;
    if (n != 0) return n;
    const type_specifier *t = op->hdr.type;
    if (t == nullptr) return 1;
    return _essl_type_has_vec_size(t) ? t->u.basic.vec_size : _essl_get_type_size(t);
}

unsigned sum_pressure(ptrset *set, essl_bool require_all_scheduled)
{
    unsigned sum = 0;
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, set);
    for (node *op; (op = static_cast<node *>(_essl_ptrset_next(&it))) != nullptr;) {
        node_extra *ex = _essl_get_extra_info(op);
        if (ex->scheduled_use_count == 0) {
            _essl_ptrset_remove(set, op);
            continue;
        }
        assert(!require_all_scheduled || ex->unscheduled_use_count == 0);
        (void)require_all_scheduled;
        sum += definition_size(op);
    }
    return sum;
}

}  // namespace

memerr _essl_scheduler_init(scheduler_context *ctx, mempool *pool, control_flow_graph *cfg,
                            operation_priority_fun operation_priority, void *user_ptr)
{
    ctx->pool = pool;
    ctx->cfg = cfg;
    ctx->operation_priority = operation_priority;
    ctx->user_ptr = user_ptr;
    ctx->current_block = nullptr;
    ctx->active_operation = nullptr;
    ctx->next_block_index = (int)cfg->n_blocks;
    ctx->remaining_control_dependent_ops = 0;
    ctx->data_dependency_callback = nullptr;
    ctx->control_dependency_callback = nullptr;
    ctx->phi_source_dependency_callback = nullptr;
    ESSL_CHECK(_essl_ptrset_init(&ctx->available, pool));
    ESSL_CHECK(_essl_ptrset_init(&ctx->partially_scheduled_data_uses, pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->use_dominator, pool));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        ESSL_CHECK(_essl_ptrset_init(&cfg->output_sequence[i]->ready_operations, pool));
    }
    return MEM_OK;
}

void _essl_scheduler_set_data_dependency_delay_callback(scheduler_context *ctx, data_dependency_fun f)
{
    ctx->data_dependency_callback = f;
}

void _essl_scheduler_set_control_dependency_delay_callback(scheduler_context *ctx, control_dependency_fun f)
{
    ctx->control_dependency_callback = f;
}

void _essl_scheduler_set_phi_source_dependency_delay_callback(scheduler_context *ctx, phi_source_dependency_fun f)
{
    ctx->phi_source_dependency_callback = f;
}

int _essl_scheduler_more_blocks(scheduler_context *ctx) { return ctx->next_block_index > 0; }

basic_block *_essl_scheduler_begin_block(scheduler_context *ctx, int subcycle)
{
    assert(ctx->current_block == nullptr && _essl_scheduler_more_blocks(ctx));
    ESSL_CHECK(_essl_ptrset_clear(&ctx->partially_scheduled_data_uses));
    ctx->next_block_index -= 1;
    basic_block *b = ctx->cfg->output_sequence[ctx->next_block_index];
    ctx->current_block = b;
    for (unsigned i = 0; i < b->n_successors; ++i) {
        for (phi_list *phi = b->successors[i]->phi_nodes; phi != nullptr; phi = phi->next) {
            for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next) {
                if (src->join_block != b) continue;
                int delay = ctx->phi_source_dependency_callback != nullptr
                                ? ctx->phi_source_dependency_callback(ctx->user_ptr, phi->phi_node, src)
                                : 0;
                ESSL_CHECK(mark_use(ctx, src->source, src->join_block, -999, delay + 999, DATA_DEPENDENCY_USE));
            }
        }
    }
    if (b->source != nullptr) {
        int delay = ctx->data_dependency_callback != nullptr ? ctx->data_dependency_callback(nullptr, b->source) : 0;
        ESSL_CHECK(mark_use(ctx, b->source, b, subcycle, delay, DATA_DEPENDENCY_USE));
        if (b->termination == TERM_KIND_EXIT) {
            node_extra *ex = _essl_get_extra_info(b->source);
            ex->earliest_use = -999;
            ex->latest_use = -999;
        }
    }
    int n = 0;
    for (control_dependent_operation *c = b->control_dependent_ops; c != nullptr; c = c->next) {
        ESSL_CHECK(mark_use(ctx, c->op, b, -1, 0, CONTROL_BLOCK_DEPENDENCY));
        ++n;
    }
    ctx->remaining_control_dependent_ops = n;
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, &b->ready_operations);
    for (void *op; (op = _essl_ptrset_next(&it)) != nullptr;) ESSL_CHECK(_essl_ptrset_insert(&ctx->available, op));
    ESSL_CHECK(_essl_ptrset_clear(&b->ready_operations));
    return b;
}

essl_bool _essl_scheduler_block_complete(scheduler_context *ctx)
{
    assert(ctx->current_block != nullptr && ctx->active_operation == nullptr);
    return ctx->remaining_control_dependent_ops == 0 ? ESSL_TRUE : ESSL_FALSE;
}

essl_bool _essl_scheduler_more_operations(scheduler_context *ctx)
{
    assert(ctx->current_block != nullptr && ctx->active_operation == nullptr);
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, &ctx->available);
    for (node *op; (op = static_cast<node *>(_essl_ptrset_next(&it))) != nullptr;) {
        if (_essl_get_extra_info(op)->scheduled_use_count == 0) {
            _essl_ptrset_remove(&ctx->available, op);
            continue;
        }
        return ESSL_TRUE;
    }
    return ESSL_FALSE;
}

node *_essl_scheduler_next_operation(scheduler_context *ctx)
{
    assert(ctx->current_block != nullptr && ctx->active_operation == nullptr);
    int pressure = (int)(sum_pressure(&ctx->partially_scheduled_data_uses, ESSL_FALSE) +
                         sum_pressure(&ctx->available, ESSL_TRUE));
    node *best = nullptr;
    int best_priority = LOWEST_PRIORITY;
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, &ctx->available);
    for (node *op; (op = static_cast<node *>(_essl_ptrset_next(&it))) != nullptr;) {
        if (_essl_get_extra_info(op)->scheduled_use_count == 0) {
            _essl_ptrset_remove(&ctx->available, op);
            continue;
        }
        int priority = ctx->operation_priority(op, pressure);
        if (priority > best_priority) {
            best_priority = priority;
            best = op;
        }
    }
    assert(best != nullptr);
    if (best == nullptr) return nullptr;
    _essl_ptrset_remove(&ctx->available, best);
    ctx->active_operation = best;
    assert(best->expr.earliest_block == nullptr || best->expr.latest_block == nullptr ||
           _essl_common_dominator(best->expr.earliest_block, best->expr.latest_block) == best->expr.earliest_block);
    return best;
}

memerr _essl_scheduler_schedule_operation(scheduler_context *ctx, node *operation, int subcycle)
{
    assert(operation == ctx->active_operation);
    for (unsigned i = 0; i < operation->hdr.n_children; ++i) {
        node *child = operation->hdr.children[i];
        if (child == nullptr) continue;
        int delay = ctx->data_dependency_callback != nullptr ? ctx->data_dependency_callback(operation, child) : 0;
        ESSL_CHECK(mark_use(ctx, child, ctx->current_block, subcycle, delay, DATA_DEPENDENCY_USE));
    }
    if (operation->hdr.is_control_dependent) {
        control_dependent_operation *cd =
            static_cast<control_dependent_operation *>(_essl_ptrdict_lookup(&ctx->cfg->control_dependence, operation));
        assert(cd != nullptr);
        if (cd != nullptr) {
            for (operation_dependency *dep = cd->dependencies; dep != nullptr; dep = dep->next) {
                node *d = dep->dependent_on->op;
                int delay = ctx->control_dependency_callback != nullptr ? ctx->control_dependency_callback(operation, d) : 0;
                ESSL_CHECK(mark_use(ctx, d, ctx->current_block, subcycle, delay, CONTROL_DEPENDENCY_USE));
            }
        }
        ctx->remaining_control_dependent_ops -= 1;
    }
    _essl_ptrdict_remove(&ctx->use_dominator, operation);
    ctx->active_operation = nullptr;
    return MEM_OK;
}

memerr _essl_scheduler_schedule_extra_operation(scheduler_context *ctx, node **operation_ptr, int subcycle)
{
    assert(ctx->active_operation == nullptr);
    node *op = *operation_ptr;
    assert(!op->hdr.is_control_dependent);
    node_extra *ex = _essl_get_extra_info(op);
    if (ex->scheduled_use_count + ex->unscheduled_use_count < 2) {
        ex->scheduled_use_count -= 1;
        assert(ex->scheduled_use_count >= 0);
        ctx->active_operation = op;
        return _essl_scheduler_schedule_operation(ctx, op, subcycle);
    }
    node *copy = _essl_clone_node(ctx->pool, op);
    ESSL_CHECK(copy);
    *operation_ptr = copy;
    node_extra *cx = _essl_create_extra_info(ctx->pool, copy);
    ESSL_CHECK(cx);
    cx->unscheduled_use_count = 1;
    cx->scheduled_use_count = 0;
    cx->address_symbols = ex->address_symbols;
    cx->address_offset = ex->address_offset;
    cx->address_multiplier = ex->address_multiplier;
    cx->is_indexed = ex->is_indexed;
    for (unsigned i = 0; i < copy->hdr.n_children; ++i) {
        node *child = copy->hdr.children[i];
        if (child != nullptr) _essl_get_extra_info(child)->unscheduled_use_count += 1;
    }
    ex->scheduled_use_count -= 1;
    ctx->active_operation = copy;
    ESSL_CHECK(_essl_scheduler_schedule_operation(ctx, copy, subcycle));
    assert(cx->scheduled_use_count == 0);
    return MEM_OK;
}

memerr _essl_scheduler_postpone_operation(scheduler_context *ctx, node *operation)
{
    assert(operation == ctx->active_operation);
    basic_block *idom = ctx->current_block->immediate_dominator;
    basic_block *ud = static_cast<basic_block *>(_essl_ptrdict_lookup(&ctx->use_dominator, operation));
    assert(idom != nullptr && ud != nullptr);
    if (idom == nullptr || ud == nullptr) return MEM_ERROR;
    basic_block *d = _essl_common_dominator(ud, idom);
    basic_block *target = nullptr;
    for (int i = ctx->next_block_index - 1; i >= 0 && target == nullptr; --i) {
        basic_block *b = ctx->cfg->output_sequence[i];
        if (_essl_common_dominator(d, b) == b) target = b;
    }
    assert(target != nullptr);
    if (target == nullptr) return MEM_ERROR;
    ESSL_CHECK(_essl_ptrset_insert(&target->ready_operations, operation));
    ctx->active_operation = nullptr;
    return MEM_OK;
}

memerr _essl_scheduler_finish_block(scheduler_context *ctx)
{
    assert(ctx->current_block != nullptr && ctx->active_operation == nullptr);
    while (_essl_scheduler_more_operations(ctx)) {
        node *op = _essl_scheduler_next_operation(ctx);
        ESSL_CHECK(op);
        assert(!op->hdr.is_control_dependent);
        ESSL_CHECK(_essl_scheduler_postpone_operation(ctx, op));
    }
    ctx->current_block = nullptr;
    return MEM_OK;
}

memerr _essl_scheduler_forget_unscheduled_use(scheduler_context *ctx, node *operation)
{
    node_extra *ex = _essl_get_extra_info(operation);
    assert(ex->unscheduled_use_count > 0);
    ex->unscheduled_use_count -= 1;
    essl_bool oom = ESSL_FALSE;
    update_use_dominator(ctx, operation, ctx->current_block, DATA_DEPENDENCY_USE, &oom);
    return oom ? MEM_ERROR : MEM_OK;
}

memerr _essl_scheduler_add_scheduled_use(node *operation)
{
    _essl_get_extra_info(operation)->scheduled_use_count += 1;
    return MEM_OK;
}

essl_bool _essl_scheduler_is_only_use_of_source(node *use, node *source)
{
    node_extra *ux = _essl_get_extra_info(use);
    node_extra *sx = _essl_get_extra_info(source);
    assert(ux->unscheduled_use_count == 0);
    assert(sx->scheduled_use_count + sx->unscheduled_use_count >= 1);
    (void)ux;
    return sx->scheduled_use_count + sx->unscheduled_use_count == 1 ? ESSL_TRUE : ESSL_FALSE;
}

int _essl_scheduler_get_earliest_use(node *op) { return _essl_get_extra_info(op)->earliest_use; }
int _essl_scheduler_get_latest_use(node *op) { return _essl_get_extra_info(op)->latest_use; }

essl_bool _essl_scheduler_is_operation_partially_scheduled_estimate(scheduler_context *ctx, node *op)
{
    return _essl_ptrset_has(&ctx->partially_scheduled_data_uses, op);
}

void *_essl_instruction_word_at_cycle(mempool *pool, control_flow_graph *cfg, int cycle, basic_block **block_out)
{
    essl_bool current = cfg->instruction_sequence != nullptr && cycle >= 0 && cycle <= cfg->n_instructions &&
                        cfg->instruction_sequence[cycle].word != nullptr &&
                        static_cast<instruction_word *>(cfg->instruction_sequence[cycle].word)->cycle == cycle;
    if (!current) {
        basic_block *first = nullptr;
        for (unsigned i = 0; i < cfg->n_blocks && first == nullptr; ++i) {
            if (cfg->output_sequence[i]->earliest_instruction_word != nullptr) first = cfg->output_sequence[i];
        }
        assert(first != nullptr);
        if (first == nullptr) return nullptr;
        int n = static_cast<instruction_word *>(first->earliest_instruction_word)->cycle;
        cfg->n_instructions = n;
        cfg->instruction_sequence =
            static_cast<word_block *>(_essl_mempool_alloc(pool, ((size_t)n + 1) * sizeof(word_block)));
        if (cfg->instruction_sequence == nullptr) cfg->n_instructions = 0;
        for (unsigned i = 0; i < cfg->n_blocks; ++i) {
            basic_block *b = cfg->output_sequence[i];
            // Words may be linked across blocks: stop at the block's last word.
            instruction_word *last = static_cast<instruction_word *>(b->latest_instruction_word);
            for (instruction_word *w = static_cast<instruction_word *>(b->earliest_instruction_word); w != nullptr;
                 w = w == last ? nullptr : w->successor) {
                if (cfg->instruction_sequence != nullptr) {
                    assert(w->cycle <= n && cfg->instruction_sequence[w->cycle].word == nullptr);
                    if (w->cycle < 0 || w->cycle > n) continue;
                    cfg->instruction_sequence[w->cycle].word = w;
                    cfg->instruction_sequence[w->cycle].block = b;
                } else if (w->cycle == cycle) {
                    *block_out = b;
                    return w;
                }
            }
        }
    }
    assert(cfg->instruction_sequence != nullptr);
    if (cfg->instruction_sequence == nullptr || cycle < 0 || cycle > cfg->n_instructions) return nullptr;
    *block_out = cfg->instruction_sequence[cycle].block;
    return cfg->instruction_sequence[cycle].word;
}

}  // namespace essl
