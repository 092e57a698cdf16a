// Basic blocks: making, splitting and checking blocks, and the pass manager.
#include "middle/basic_block.h"
#include "common/work_counters.h"

#include "common/essl_list.h"
#include "frontend/frontend.h"

namespace essl {

basic_block *_essl_new_basic_block_with_n_successors(mempool *pool, unsigned n)
{
    unsigned room = n < 2 ? 2 : n;
    // The successor array lies right behind the record, in the same piece.
    size_t bytes = sizeof(basic_block) + room * sizeof(basic_block *);
    basic_block *b = static_cast<basic_block *>(_essl_mempool_alloc(pool, bytes));
    ESSL_CHECK(b);
    b->successors = reinterpret_cast<basic_block **>(reinterpret_cast<char *>(b) + sizeof(basic_block));
    b->n_successors = 0;
    b->termination = TERM_KIND_UNKNOWN;
    b->cost = -1.0f;
    return b;
}

basic_block *_essl_new_basic_block(mempool *pool) { return _essl_new_basic_block_with_n_successors(pool, 2); }

// A dependency entry, filed under the operation it names.
struct dependency_ref {
    dependency_ref *next;
    operation_dependency *dep;
};

struct control_dependents_index {
    // The order the index was made from: a new one means the graph has changed shape.
    basic_block **sequence;
    unsigned n_blocks;
    ptrdict named_by;  // control_dependent_operation -> dependency_ref list
    unsigned long examined;
    // Operations taken out of the graph since the last sweep: they stay in their
    // block's list, and the entries naming them in theirs, until the sweep.
    ptrset removed;
    bool has_removed_set;
};

namespace {

memerr file_dependency(control_dependents_index *index, mempool *pool, operation_dependency *d)
{
    dependency_ref *r = LIST_NEW(pool, dependency_ref);
    ESSL_CHECK(r);
    r->dep = d;
    r->next = static_cast<dependency_ref *>(_essl_ptrdict_lookup(&index->named_by, d->dependent_on));
    return _essl_ptrdict_insert(&index->named_by, d->dependent_on, r);
}

// Unlinks the removed operations from the lists of the blocks in the output
// order, and every entry naming one of them: one walk over the function for
// all the removals since the last sweep.
void sweep_removed(control_flow_graph *cfg, control_dependents_index *index)
{
    if (index == nullptr || !index->has_removed_set || _essl_ptrset_size(&index->removed) == 0) return;
    ptrset *removed = &index->removed;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        for (control_dependent_operation **p = &cfg->output_sequence[i]->control_dependent_ops; *p != nullptr;) {
            control_dependent_operation *op = *p;
            ++index->examined;
            if (_essl_ptrset_has(removed, op)) {
                *p = op->next;
                continue;
            }
            for (operation_dependency **d = &op->dependencies; *d != nullptr;) {
                ++index->examined;
                if (_essl_ptrset_has(removed, (*d)->dependent_on))
                    *d = (*d)->next;
                else
                    d = &(*d)->next;
            }
            p = &op->next;
        }
    }
    // The entries naming a removed operation are gone from the lists: the index
    // must not hand them out again.
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, removed);
    for (void *op; (op = _essl_ptrset_next(&it)) != nullptr;) _essl_ptrdict_remove(&index->named_by, op);
    (void)_essl_ptrset_clear(removed);
}

// The graph's index of dependents, made by one walk over the blocks when there
// is none yet or the orders have been recomputed since.
control_dependents_index *dependents_index(control_flow_graph *cfg, mempool *pool)
{
    control_dependents_index *index = cfg->dependents;
    if (index != nullptr && index->sequence == cfg->output_sequence && index->n_blocks == cfg->n_blocks)
        return index;
    // Removals pending in the old index are carried out before it is dropped.
    sweep_removed(cfg, index);
    unsigned long examined = index != nullptr ? index->examined : 0;
    index = static_cast<control_dependents_index *>(_essl_mempool_alloc(pool, sizeof(control_dependents_index)));
    ESSL_CHECK(index);
    ESSL_CHECK(_essl_ptrdict_init(&index->named_by, pool));
    index->sequence = cfg->output_sequence;
    index->n_blocks = cfg->n_blocks;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        for (control_dependent_operation *op = cfg->output_sequence[i]->control_dependent_ops; op != nullptr;
             op = op->next) {
            for (operation_dependency *d = op->dependencies; d != nullptr; d = d->next) {
                ++examined;
                ESSL_CHECK(file_dependency(index, pool, d));
            }
        }
    }
    index->examined = examined;
    cfg->dependents = index;
    return index;
}

}  // namespace

void _essl_forget_control_dependents(control_flow_graph *cfg)
{
    sweep_removed(cfg, cfg->dependents);
    cfg->dependents = nullptr;
}

memerr _essl_remove_control_dependent_op(control_flow_graph *cfg, node *n, mempool *pool)
{
    control_dependent_operation *o =
        static_cast<control_dependent_operation *>(_essl_ptrdict_lookup(&cfg->control_dependence, n));
    if (o == nullptr) return MEM_ERROR;
    control_dependents_index *index = dependents_index(cfg, pool);
    ESSL_CHECK(index);
    _essl_ptrdict_remove(&cfg->control_dependence, n);
    if (!index->has_removed_set) {
        ESSL_CHECK(_essl_ptrset_init(&index->removed, pool));
        index->has_removed_set = true;
    }
    // Unlinking o here would need the entry in front of it in each list; the
    // sweep finds those on one walk for all removals.
    return _essl_ptrset_insert(&index->removed, o);
}

void _essl_sweep_removed_control_dependent_ops(control_flow_graph *cfg) { sweep_removed(cfg, cfg->dependents); }

unsigned long _essl_control_dependents_examined(const control_flow_graph *cfg)
{
    return cfg->dependents != nullptr ? cfg->dependents->examined : 0;
}

control_dependent_operation *_essl_clone_control_dependent_op(node *orig, node *clone, control_flow_graph *cfg,
                                                              mempool *pool)
{
    control_dependent_operation *o =
        static_cast<control_dependent_operation *>(_essl_ptrdict_lookup(&cfg->control_dependence, orig));
    if (o == nullptr) return nullptr;
    // Whatever depends on o is found through the index, so a clone costs what it
    // touches rather than a walk over the whole function.
    control_dependents_index *index = dependents_index(cfg, pool);
    ESSL_CHECK(index);
    control_dependent_operation *c = LIST_NEW(pool, control_dependent_operation);
    ESSL_CHECK(c);
    c->op = clone;
    c->block = o->block;
    c->next = o->next;
    o->next = c;
    ESSL_CHECK(_essl_ptrdict_insert(&cfg->control_dependence, clone, c));
    operation_dependency **tail = &c->dependencies;
    for (operation_dependency *d = o->dependencies; d != nullptr; d = d->next) {
        operation_dependency *nd = LIST_NEW(pool, operation_dependency);
        ESSL_CHECK(nd);
        nd->dependent_on = d->dependent_on;
        *tail = nd;
        tail = &nd->next;
        ESSL_CHECK(file_dependency(index, pool, nd));
    }
    // Everything that had to stay after o also stays after the clone: each entry
    // naming o gets one naming c right behind it.
    for (dependency_ref *r = static_cast<dependency_ref *>(_essl_ptrdict_lookup(&index->named_by, o)); r != nullptr;
         r = r->next) {
        ++index->examined;
        operation_dependency *d = r->dep;
        operation_dependency *nd = LIST_NEW(pool, operation_dependency);
        ESSL_CHECK(nd);
        nd->dependent_on = c;
        nd->next = d->next;
        d->next = nd;
        ESSL_CHECK(file_dependency(index, pool, nd));
    }
    return c;
}

basic_block *_essl_common_dominator(basic_block *b1, basic_block *b2)
{
    while (b1 != b2) {
        while (b1->postorder_visit_number < b2->postorder_visit_number) {
            assert(b1->immediate_dominator != nullptr && b1->immediate_dominator != b1);
            b1 = b1->immediate_dominator;
        }
        while (b2->postorder_visit_number < b1->postorder_visit_number) {
            assert(b2->immediate_dominator != nullptr && b2->immediate_dominator != b2);
            b2 = b2->immediate_dominator;
        }
    }
    return b1;
}

basic_block *_essl_split_basic_block_keeping_labels(mempool *pool, basic_block *block,
                                                    control_dependent_operation *split_point)
{
    basic_block *b2 = _essl_new_basic_block_with_n_successors(pool, block->n_successors);
    ESSL_CHECK(b2);
    b2->n_successors = block->n_successors;
    for (unsigned i = 0; i < block->n_successors; ++i) b2->successors[i] = block->successors[i];
    b2->next = block->next;
    block->next = b2;
    b2->termination = block->termination;
    b2->source = block->source;
    b2->cost = block->cost;
    block->n_successors = 1;
    block->successors[0] = b2;
    block->termination = TERM_KIND_JUMP;
    block->source = nullptr;
    b2->control_dependent_ops = split_point->next;
    split_point->next = nullptr;
    return b2;
}

basic_block *_essl_split_basic_block(mempool *pool, basic_block *block, control_dependent_operation *split_point)
{
    basic_block *b2 = _essl_split_basic_block_keeping_labels(pool, block, split_point);
    ESSL_CHECK(b2);
    for (control_dependent_operation *op = b2->control_dependent_ops; op != nullptr; op = op->next) op->block = b2;
    return b2;
}

namespace {

}  // namespace

unsigned _essl_remove_control_dependent_op_nodes(control_dependent_operation **list, ptrdict *pending, unsigned count)
{
    unsigned removed = 0;
    for (control_dependent_operation **p = list; *p != nullptr && removed < count;) {
        ESSL_COUNT_WORK(thread_work.control_dependent_removal_steps);
        if (_essl_ptrdict_lookup(pending, (*p)->op) == static_cast<void *>(list)) {
            _essl_ptrdict_remove(pending, (*p)->op);
            *p = (*p)->next;
            ++removed;
        } else {
            p = &(*p)->next;
        }
    }
    return removed;
}

void _essl_remove_control_dependent_op_node(control_dependent_operation **list, node *n)
{
    for (control_dependent_operation **p = list; *p != nullptr; p = &(*p)->next) {
        ESSL_COUNT_WORK(thread_work.control_dependent_removal_steps);
        if ((*p)->op == n) {
            *p = (*p)->next;
            return;
        }
    }
    assert(0 && "operation not in the list");
}

void _essl_validate_control_flow_graph(control_flow_graph *cfg)
{
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        assert(b->output_visit_number == (int)i);
        assert(i == 0 || cfg->output_sequence[i - 1]->next == b);
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
            assert(op->block == b);
        for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) {
            assert(phi->phi_node->expr.u.phi.block == b);
            for (phi_source *s = phi->phi_node->expr.u.phi.sources; s != nullptr; s = s->next) {
                bool found = false;
                for (predecessor_list *p = b->predecessors; p != nullptr; p = p->next)
                    if (p->block == s->join_block) found = true;
                assert(found);
                for (phi_source *t = s->next; t != nullptr; t = t->next) assert(t->join_block != s->join_block);
                (void)found;
            }
        }
        (void)b;
    }
}

memerr _essl_run_lir_function_pass(pass_run_context *ctx, lir_func_pass pass, const char *)
{
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(ctx->pool)));
    ctx->tmp_pool = &tmp;
    if (pass != nullptr) {
        for (symbol_list *f = ctx->tu->functions; f != nullptr; f = f->next) {
            if (!pass(ctx, f->sym)) {
                ctx->tmp_pool = nullptr;
                _essl_mempool_destroy(&tmp);
                return MEM_ERROR;
            }
        }
    }
    ctx->tmp_pool = nullptr;
    _essl_mempool_destroy(&tmp);
    ctx->pass_nr += 1;
    return MEM_OK;
}

memerr _essl_run_lir_tu_pass(pass_run_context *ctx, lir_tu_pass pass, const char *)
{
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(ctx->pool)));
    ctx->tmp_pool = &tmp;
    if (pass != nullptr && !pass(ctx, ctx->tu)) {
        ctx->tmp_pool = nullptr;
        _essl_mempool_destroy(&tmp);
        return MEM_ERROR;
    }
    ctx->tmp_pool = nullptr;
    _essl_mempool_destroy(&tmp);
    ctx->pass_nr += 1;
    return MEM_OK;
}

}  // namespace essl
