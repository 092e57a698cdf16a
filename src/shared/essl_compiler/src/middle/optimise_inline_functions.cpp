// Function inlining on SSA graphs: every user call is replaced by the callee's
// blocks, moved for the callee's last call and copied for the others.
#include "middle/optimise_inline_functions.h"

#include "common/essl_list.h"
#include "middle/make_basic_blocks.h"
#include "middle/node_walk_stack.h"
#include "middle/middle_tables.h"

namespace essl {

namespace {

basic_block *cloned_block(optimise_inline_functions_context *ctx, basic_block *b)
{
    return static_cast<basic_block *>(_essl_ptrdict_lookup(&ctx->cloned_blocks, b));
}

node *cloned_node(optimise_inline_functions_context *ctx, node *n)
{
    return static_cast<node *>(_essl_ptrdict_lookup(&ctx->cloned_nodes, n));
}

storeload_list *copy_storeload_list(optimise_inline_functions_context *ctx, storeload_list *l)
{
    storeload_list *head = nullptr;
    storeload_list **tail = &head;
    for (; l != nullptr; l = l->next) {
        storeload_list *e = LIST_NEW(ctx->pool, storeload_list);
        ESSL_CHECK(e);
        e->n = cloned_node(ctx, l->n);
        ESSL_CHECK(e->n);
        *tail = e;
        tail = &e->next;
    }
    return head;
}

// Copies of bodies made while inlining, at most. Every call site gets its own copy, so chains
// of calls grow the program exponentially; a program whose calls copy this many nodes (15
// per instruction word the back ends can emit) is refused before it is built, as the back
// ends would refuse it after far more work.
constexpr unsigned long MAX_COPIED_NODES = 150000;
constexpr int MAX_INSTRUCTION_WORDS = 10000;

// Copies everything reachable from the node. Two phases with an explicit stack:
// first every node gets its copy (entered before its operands, so phi cycles end),
// then the copies are pointed at the copies of their operands. SSA operand chains
// grow with the number of statements, so no recursion here.
node *copy_node(optimise_inline_functions_context *ctx, node *root)
{
    node *done = cloned_node(ctx, root);
    if (done != nullptr) return done;
    mempool *tmp = &ctx->temp_pool;
    struct work {
        work *next;
        node *n;
    };
    work *stack = nullptr;
    work *made = nullptr;
    auto push = [&](node *n) -> memerr {
        if (n == nullptr || cloned_node(ctx, n) != nullptr) return MEM_OK;
        work *w = LIST_NEW(tmp, work);
        ESSL_CHECK(w);
        w->n = n;
        w->next = stack;
        stack = w;
        return MEM_OK;
    };
    ESSL_CHECK(push(root));
    while (stack != nullptr) {
        work *w = stack;
        stack = w->next;
        node *n = w->n;
        if (cloned_node(ctx, n) != nullptr) continue;
        if (++ctx->copied_nodes > MAX_COPIED_NODES) {
            if (ctx->copied_nodes == MAX_COPIED_NODES + 1) {
                (void)_essl_error(ctx->err, ERR_RESOURCES_EXHAUSTED, 0,
                                  "Maximum number of compiler supported instructions (%d) exceeded.\n",
                                  MAX_INSTRUCTION_WORDS);
            }
            return nullptr;
        }
        node *c = _essl_clone_node(ctx->pool, n);
        ESSL_CHECK(c);
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->cloned_nodes, n, c));
        w->next = made;
        made = w;
        for (unsigned i = 0; i < n->hdr.n_children; ++i) ESSL_CHECK(push(n->hdr.children[i]));
        if (n->hdr.kind == EXPR_KIND_PHI) {
            for (phi_source *s = n->expr.u.phi.sources; s != nullptr; s = s->next) ESSL_CHECK(push(s->source));
        } else if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL) {
            for (parameter *a = n->expr.u.fun.arguments; a != nullptr; a = a->next) {
                for (storeload_list *l = a->store; l != nullptr; l = l->next) ESSL_CHECK(push(l->n));
                for (storeload_list *l = a->load; l != nullptr; l = l->next) ESSL_CHECK(push(l->n));
            }
        }
    }
    for (work *w = made; w != nullptr; w = w->next) {
        node *n = w->n;
        node *c = cloned_node(ctx, n);
        for (unsigned i = 0; i < n->hdr.n_children; ++i)
            if (n->hdr.children[i] != nullptr) c->hdr.children[i] = cloned_node(ctx, n->hdr.children[i]);
        if (n->hdr.kind == EXPR_KIND_PHI) {
            c->expr.u.phi.sources = nullptr;
            for (phi_source *s = n->expr.u.phi.sources; s != nullptr; s = s->next) {
                phi_source *ns = LIST_NEW(ctx->pool, phi_source);
                ESSL_CHECK(ns);
                ns->source = cloned_node(ctx, s->source);
                ns->join_block = cloned_block(ctx, s->join_block);
                ESSL_CHECK(ns->join_block);
                ns->next = c->expr.u.phi.sources;
                c->expr.u.phi.sources = ns;
            }
        } else if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL) {
            c->expr.u.fun.arguments = nullptr;
            parameter **tail = &c->expr.u.fun.arguments;
            for (parameter *a = n->expr.u.fun.arguments; a != nullptr; a = a->next) {
                parameter *na = LIST_NEW(ctx->pool, parameter);
                ESSL_CHECK(na);
                na->sym = a->sym;
                if (a->store != nullptr) ESSL_CHECK(na->store = copy_storeload_list(ctx, a->store));
                if (a->load != nullptr) ESSL_CHECK(na->load = copy_storeload_list(ctx, a->load));
                *tail = na;
                tail = &na->next;
            }
        }
    }
    return cloned_node(ctx, root);
}

// Copies the callee's whole chain; every block is entered before any successor
// or phi source is looked up.
basic_block *copy_blocks(optimise_inline_functions_context *ctx, basic_block *first)
{
    basic_block *prev = nullptr;
    for (basic_block *x = first; x != nullptr; x = x->next) {
        basic_block *c = _essl_new_basic_block_with_n_successors(ctx->pool, x->n_successors);
        ESSL_CHECK(c);
        c->n_successors = x->n_successors;
        c->termination = x->termination;
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->cloned_blocks, x, c));
        if (prev != nullptr) prev->next = c;
        prev = c;
    }
    for (basic_block *x = first; x != nullptr; x = x->next) {
        basic_block *c = cloned_block(ctx, x);
        control_dependent_operation **tail = &c->control_dependent_ops;
        for (control_dependent_operation *op = x->control_dependent_ops; op != nullptr; op = op->next) {
            node *n = copy_node(ctx, op->op);
            ESSL_CHECK(n);
            control_dependent_operation *e = LIST_NEW(ctx->pool, control_dependent_operation);
            ESSL_CHECK(e);
            e->op = n;
            e->block = c;
            ESSL_CHECK(_essl_ptrdict_insert(ctx->control_dependence, n, e));
            *tail = e;
            tail = &e->next;
        }
        for (phi_list *p = x->phi_nodes; p != nullptr; p = p->next) {
            node *n = copy_node(ctx, p->phi_node);
            ESSL_CHECK(n);
            n->expr.u.phi.block = c;
            phi_list *e = LIST_NEW(ctx->pool, phi_list);
            ESSL_CHECK(e);
            e->sym = p->sym;
            e->phi_node = n;
            e->next = c->phi_nodes;
            c->phi_nodes = e;
        }
        c->immediate_dominator = x->immediate_dominator != nullptr ? cloned_block(ctx, x->immediate_dominator) : nullptr;
        for (unsigned i = 0; i < x->n_successors; ++i) {
            c->successors[i] = cloned_block(ctx, x->successors[i]);
            ESSL_CHECK(c->successors[i]);
        }
        if (x->source != nullptr) {
            c->source = copy_node(ctx, x->source);
            ESSL_CHECK(c->source);
        }
        c->cost = x->cost;
    }
    return cloned_block(ctx, first);
}

struct removed_operation {
    removed_operation *next;
    node *n;
};

// The operations a call's inlining takes out of block lists. They are unlinked
// together once the call is done, one walk per list that stops at the last of its
// operations: the stores of many arguments would otherwise walk their block once each.
struct pending_removals {
    struct entry {
        entry *next;
        node *n;
    };
    struct list_head {
        list_head *next;
        control_dependent_operation **list;
        unsigned count;
    };
    ptrdict lists;  // node -> the list it leaves
    entry *first;
    entry **tail;
    list_head *heads;
};

memerr pending_init(optimise_inline_functions_context *ctx, pending_removals *pending)
{
    pending->first = nullptr;
    pending->tail = &pending->first;
    pending->heads = nullptr;
    return _essl_ptrdict_init(&pending->lists, &ctx->temp_pool);
}

memerr uncontrol(optimise_inline_functions_context *ctx, pending_removals *pending, control_dependent_operation **list,
                 node *n)
{
    if (!n->hdr.is_control_dependent) return MEM_OK;
    n->hdr.is_control_dependent = 0;
    mempool *tmp = &ctx->temp_pool;
    pending_removals::entry *e = LIST_NEW(tmp, pending_removals::entry);
    ESSL_CHECK(e);
    e->n = n;
    *pending->tail = e;
    pending->tail = &e->next;
    ESSL_CHECK(_essl_ptrdict_insert(&pending->lists, n, list));
    pending_removals::list_head *h = pending->heads;
    while (h != nullptr && h->list != list) h = h->next;
    if (h == nullptr) {
        h = LIST_NEW(tmp, pending_removals::list_head);
        ESSL_CHECK(h);
        h->list = list;
        h->next = pending->heads;
        pending->heads = h;
    }
    h->count += 1;
    return MEM_OK;
}

// Unlinks the pending operations and records, in the order they were taken out,
// those that were in their lists, for merge_operation_tables.
memerr finish_removals(optimise_inline_functions_context *ctx, pending_removals *pending)
{
    for (pending_removals::list_head *h = pending->heads; h != nullptr; h = h->next) {
        unsigned removed = _essl_remove_control_dependent_op_nodes(h->list, &pending->lists, h->count);
        assert(removed == h->count && "operation not in the list");
        (void)removed;
    }
    for (pending_removals::entry *e = pending->first; e != nullptr; e = e->next) {
        // What the walk unlinked it also took out of `lists`.
        if (_essl_ptrdict_has_key(&pending->lists, e->n)) continue;
        removed_operation *r = LIST_NEW(ctx->pool, removed_operation);
        ESSL_CHECK(r);
        r->n = e->n;
        r->next = static_cast<removed_operation *>(_essl_ptrdict_lookup(&ctx->removed_operations, ctx->function));
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->removed_operations, ctx->function, r));
    }
    return MEM_OK;
}

// The first variable reference below an address: the argument's memory becomes the parameter's.
void retarget(node *access, symbol *param)
{
    node *r = access->hdr.children[0];
    while (r->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) {
        assert(r->hdr.n_children > 0 && r->hdr.children[0] != nullptr);
        r = r->hdr.children[0];
    }
    r->expr.u.sym = param;
    access->expr.u.load_store.address_space = (address_space_kind)param->address_space;
}

// Puts the entries of the callee's operation table for the operations its blocks
// hold into the caller's. The larger table takes the smaller one's entries and
// becomes the caller's; the callee's graph is part of the caller from now on and
// keeps an empty table.
memerr merge_operation_tables(optimise_inline_functions_context *ctx, symbol *callee, ptrdict *into, ptrdict *from)
{
    for (removed_operation *r = static_cast<removed_operation *>(_essl_ptrdict_lookup(&ctx->removed_operations, callee));
         r != nullptr; r = r->next)
        _essl_ptrdict_remove(from, r->n);
    _essl_ptrdict_remove(&ctx->removed_operations, callee);
    if (_essl_ptrdict_size(from) > _essl_ptrdict_size(into)) {
        ptrdict t = *into;
        *into = *from;
        *from = t;
    }
    ptrdict_iter it;
    _essl_ptrdict_iter_init(&it, from);
    void *value;
    for (void *key; (key = _essl_ptrdict_next(&it, &value)) != nullptr;)
        ESSL_CHECK(_essl_ptrdict_insert(into, key, value));
    return _essl_middle_empty_ptrdict(from);
}

// Inlines the call and gives the continuation block through *cont.
memerr inline_call(optimise_inline_functions_context *ctx, basic_block *b, control_dependent_operation *call_op,
                   basic_block **cont)
{
    mempool *pool = ctx->pool;
    node *call = call_op->op;
    symbol *callee = call->expr.u.fun.sym;
    control_flow_graph *g = callee->control_flow_graph;
    ESSL_CHECK(g);
    assert(callee->call_count > 0);
    bool moved = callee->call_count == 1;

    // The moved operations keep naming the old block until the walk in
    // _essl_optimise_inline_functions reaches them: relabelling them here would
    // walk the rest of the block once per call in it.
    basic_block *b2 = _essl_split_basic_block_keeping_labels(pool, b, call_op);
    ESSL_CHECK(b2);
    *cont = b2;
    basic_block *b3;
    if (moved) {
        b3 = g->entry_block;
    } else {
        ESSL_CHECK(_essl_ptrdict_init(&ctx->cloned_nodes, &ctx->temp_pool));
        ESSL_CHECK(_essl_ptrdict_init(&ctx->cloned_blocks, &ctx->temp_pool));
        b3 = copy_blocks(ctx, g->entry_block);
        ESSL_CHECK(b3);
    }
    auto from_callee = [&](node *n) -> node * { return moved ? n : cloned_node(ctx, n); };

    basic_block *last = nullptr;
    if (moved) {
        // A moved body brings its operations along in its own graph's table, which
        // already holds every one of them. A body moved into its caller carries the
        // bodies inlined into it, so walking it on every level of a call chain would
        // cost the square of the chain: take the last block as recorded, merge the
        // smaller table into the larger, and skip the scaling when it changes nothing.
        last = static_cast<basic_block *>(_essl_ptrdict_lookup(&ctx->last_blocks, callee));
        ESSL_CHECK(merge_operation_tables(ctx, callee, ctx->control_dependence, &g->control_dependence));
        if (last == nullptr || last->next != nullptr || b->cost != 1.0f) {
            for (basic_block *x = b3; x != nullptr; x = x->next) {
                x->cost *= b->cost;
                assert(x->cost >= 0.0f);
                last = x;
            }
        }
    } else {
        for (basic_block *x = b3; x != nullptr; x = x->next) {
            x->cost *= b->cost;
            assert(x->cost >= 0.0f);
            last = x;
        }
    }

    last->termination = TERM_KIND_JUMP;
    last->n_successors = 1;
    last->successors[0] = b2;
    last->next = b2;
    b->next = b3;
    b->successors[0] = b3;
    b3->immediate_dominator = b;
    b2->immediate_dominator = last;

    for (unsigned i = 0; i < b2->n_successors; ++i) {
        for (phi_list *p = b2->successors[i]->phi_nodes; p != nullptr; p = p->next)
            for (phi_source *s = p->phi_node->expr.u.phi.sources; s != nullptr; s = s->next)
                if (s->join_block == b) s->join_block = b2;
    }

    pending_removals pending;
    ESSL_CHECK(pending_init(ctx, &pending));
    parameter *param = g->parameters;
    for (parameter *arg = call->expr.u.fun.arguments; arg != nullptr && param != nullptr;
         arg = arg->next, param = param->next) {
        if (param->load != nullptr) {
            assert(arg->store != nullptr);
            storeload_list *ld = param->load;
            for (storeload_list *st = arg->store; st != nullptr; st = st->next, ld = ld->next) {
                assert(ld != nullptr);
                node *value = st->n->hdr.children[1];
                ESSL_CHECK(uncontrol(ctx, &pending, &b->control_dependent_ops, st->n));
                node *load = from_callee(ld->n);
                if (load == nullptr) continue;
                ESSL_CHECK(uncontrol(ctx, &pending, &b3->control_dependent_ops, load));
                _essl_rewrite_node_to_transfer(load, value);
            }
        } else {
            for (storeload_list *st = arg->store; st != nullptr && param->sym != nullptr; st = st->next)
                retarget(st->n, param->sym);
        }
        if (param->store != nullptr) {
            assert(arg->load != nullptr);
            storeload_list *st = param->store;
            for (storeload_list *ld = arg->load; ld != nullptr; ld = ld->next, st = st->next) {
                assert(st != nullptr);
                node *store = from_callee(st->n);
                if (store == nullptr) continue;
                node *value = store->hdr.children[1];
                ESSL_CHECK(uncontrol(ctx, &pending, &last->control_dependent_ops, store));
                ESSL_CHECK(uncontrol(ctx, &pending, &b2->control_dependent_ops, ld->n));
                _essl_rewrite_node_to_transfer(ld->n, value);
            }
        } else {
            for (storeload_list *ld = arg->load; ld != nullptr && param->sym != nullptr; ld = ld->next)
                retarget(ld->n, param->sym);
        }
    }

    ESSL_CHECK(uncontrol(ctx, &pending, &b->control_dependent_ops, call));
    ESSL_CHECK(finish_removals(ctx, &pending));
    if (last->source != nullptr) {
        if (call->hdr.child_array_size < 1) {
            ESSL_CHECK(_essl_node_set_n_children(call, 1, pool));
        }
        _essl_rewrite_node_to_transfer(call, last->source);
        last->source = nullptr;
    } else {
        call->hdr.kind = EXPR_KIND_UNKNOWN;
    }
    callee->call_count -= 1;
    return MEM_OK;
}

// Copy counts that the program certainly reaches, taken from the syntax trees before
// lowering. A call runs for sure when it stands in the straight-line start of a function
// body: in an expression statement, a variable declaration or a nested block met before
// the first other statement, and outside the operands of ?:, && and ||. The rewrites
// before lowering keep such a call in place, and lowering puts it in a block of the
// function's chain, so it is inlined. Of the calls of one callee all but one (the move)
// copy the callee's whole chain, whose entry block keeps a load of every part of every
// inout parameter that lives in registers: at least one copied node per such parameter
// and copy.
struct certain_copies {
    mempool *tmp;
    ptrdict seen;  // callee -> 1 + its inout parameters in registers, once one call is met
    ptrset calls;  // the call nodes counted: a node shared in the tree is lowered once
    unsigned long extra_parameters;
    unsigned long total;
};

unsigned long register_inout_parameters(const symbol *fun)
{
    unsigned long n = 0;
    for (const single_declarator *sd = fun->parameters; sd != nullptr; sd = sd->next) {
        if (sd->sym == nullptr || sd->qualifier.direction != DIR_INOUT) continue;
        if (_essl_is_var_ref_control_dependent(sd->sym) == VAR_IS_CONTROL_DEPENDENT) continue;
        ++n;
    }
    return n;
}

memerr count_certain_calls_in_expression(certain_copies *cc, node *expr)
{
    // The operands of ?:, && and || may not run: their calls are not counted.
    auto certain = [](const node *n) {
        return n->hdr.kind != EXPR_KIND_TERNARY &&
               !(n->hdr.kind == EXPR_KIND_BINARY &&
                 (n->expr.operation == EXPR_OP_LOGICAL_AND || n->expr.operation == EXPR_OP_LOGICAL_OR));
    };
    node_walk_stack stack(cc->tmp);
    if (expr != nullptr && certain(expr)) ESSL_CHECK(stack.push(expr));
    while (!stack.empty()) {
        node *n = stack.pop();
        if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL && !_essl_ptrset_has(&cc->calls, n)) {
            ESSL_CHECK(_essl_ptrset_insert(&cc->calls, n));
            symbol *callee = n->expr.u.fun.sym;
            if (callee != nullptr && callee->calls_from != nullptr) {
                uintptr_t seen = reinterpret_cast<uintptr_t>(_essl_ptrdict_lookup(&cc->seen, callee));
                if (seen == 0)
                    ESSL_CHECK(_essl_ptrdict_insert(&cc->seen, callee,
                                                    reinterpret_cast<void *>(1 + cc->extra_parameters +
                                                                             register_inout_parameters(callee))));
                else
                    cc->total += seen - 1;
            }
        }
        for (unsigned i = 0; i < n->hdr.n_children; ++i) {
            node *c = n->hdr.children[i];
            if (c != nullptr && certain(c)) ESSL_CHECK(stack.push(c));
        }
    }
    return MEM_OK;
}

// Gives 1 when every statement of the block was taken, 0 when one that may change the
// flow stopped the walk, and MEM_ERROR on allocation failure through *ok.
bool count_certain_calls_in_block(certain_copies *cc, node *block, memerr *ok)
{
    for (unsigned i = 0; i < block->hdr.n_children && *ok; ++i) {
        node *c = block->hdr.children[i];
        if (c == nullptr) continue;
        if (_essl_node_kind_category(c) == NODE_KIND_EXPRESSION) {
            *ok = count_certain_calls_in_expression(cc, c);
        } else if (c->hdr.kind == DECL_KIND_VARIABLE) {
            // Lowering skips the initialisers of constants.
            if (c->decl.sym != nullptr && c->decl.sym->qualifier.variable != VAR_QUAL_CONSTANT &&
                c->hdr.n_children > 0)
                *ok = count_certain_calls_in_expression(cc, c->hdr.children[0]);
        } else if (c->hdr.kind == STMT_KIND_COMPOUND) {
            if (!count_certain_calls_in_block(cc, c, ok)) return false;
        } else if (c->hdr.kind != DECL_KIND_PRECISION) {
            return false;
        }
    }
    return true;
}

}  // namespace

memerr _essl_optimise_inline_functions_refuse_certain_overflow(error_context *err, translation_unit *tu,
                                                               unsigned long extra_parameters, mempool *pool)
{
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    certain_copies cc;
    cc.tmp = &tmp;
    cc.extra_parameters = extra_parameters;
    cc.total = 0;
    memerr ok = _essl_ptrdict_init(&cc.seen, &tmp) && _essl_ptrset_init(&cc.calls, &tmp) ? MEM_OK : MEM_ERROR;
    for (symbol_list *f = tu->functions; f != nullptr && ok && cc.total <= MAX_COPIED_NODES; f = f->next) {
        // The entry function holds the global initialisers, whose calls the call graph
        // may not count: it is left out.
        if (f->sym == tu->entry_point || f->sym->body == nullptr || f->sym->body->hdr.kind != STMT_KIND_COMPOUND)
            continue;
        (void)count_certain_calls_in_block(&cc, f->sym->body, &ok);
    }
    _essl_mempool_destroy(&tmp);
    ESSL_CHECK(ok);
    if (cc.total > MAX_COPIED_NODES) {
        (void)_essl_error(err, ERR_RESOURCES_EXHAUSTED, 0,
                          "Maximum number of compiler supported instructions (%d) exceeded.\n", MAX_INSTRUCTION_WORDS);
        return MEM_ERROR;
    }
    return MEM_OK;
}

memerr _essl_optimise_inline_functions_init(optimise_inline_functions_context *ctx, error_context *err, mempool *pool)
{
    ctx->err = err;
    ctx->pool = pool;
    ctx->function = nullptr;
    ctx->copied_nodes = 0;
    ESSL_CHECK(_essl_ptrdict_init(&ctx->last_blocks, pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->removed_operations, pool));
    return _essl_ptrset_init(&ctx->done_functions, pool);
}

memerr _essl_optimise_inline_functions(optimise_inline_functions_context *ctx, symbol *function)
{
    control_flow_graph *cfg = function->control_flow_graph;
    ESSL_CHECK(cfg);
    ctx->control_dependence = &cfg->control_dependence;
    ctx->function = function;
    basic_block *b = cfg->entry_block;
    while (b != nullptr) {
        control_dependent_operation *found = nullptr;
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) {
            op->block = b;  // it may have been moved here by a split
            node *n = op->op;
            if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL && n->expr.u.fun.sym->calls_from != nullptr) {
                found = op;
                break;
            }
        }
        if (found == nullptr) {
            if (b->next == nullptr) ESSL_CHECK(_essl_ptrdict_insert(&ctx->last_blocks, function, b));
            b = b->next;
            continue;
        }
        ESSL_CHECK(_essl_mempool_init(&ctx->temp_pool, 0, _essl_mempool_get_tracker(ctx->pool)));
        symbol *callee = found->op->expr.u.fun.sym;
        basic_block *cont = nullptr;
        memerr ok = inline_call(ctx, b, found, &cont);
        _essl_mempool_destroy(&ctx->temp_pool);
        ESSL_CHECK(ok);
        b = _essl_ptrset_has(&ctx->done_functions, callee) ? cont : b->next;
    }
    return _essl_ptrset_insert(&ctx->done_functions, function);
}

}  // namespace essl
