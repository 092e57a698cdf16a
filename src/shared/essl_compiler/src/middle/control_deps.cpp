// Control dependences between memory operations and calls, in three sweeps:
// writes after writes and calls, reads after writes, writes after reads.
#include "middle/control_deps.h"

#include <cstring>

#include "middle/middle_tables.h"

namespace essl {

namespace {

struct deps_context {
    mempool *pool;
    mempool *tmp;
    ptrdict last;  // symbol -> operation record
    control_dependent_operation *call;
};

bool passed_over(const node *n)
{
    return n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL || n->hdr.kind == EXPR_KIND_DEPEND;
}

bool is_global(const symbol *s) { return s->address_space == ADDRESS_SPACE_GLOBAL || s->scope == SCOPE_ARGUMENT; }

memerr add_dependency(deps_context *ctx, control_dependent_operation *op, control_dependent_operation *on)
{
    operation_dependency *d = (operation_dependency *)_essl_mempool_alloc(ctx->pool, sizeof(operation_dependency));
    ESSL_CHECK(d);
    d->dependent_on = on;
    d->next = nullptr;
    operation_dependency **tail = &op->dependencies;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = d;
    return MEM_OK;
}

// Drops the global symbols from the dictionary; with `op` set, `op` first comes to
// depend on their recorded operations.
memerr forget_globals(deps_context *ctx, control_dependent_operation *op)
{
    unsigned n = _essl_ptrdict_size(&ctx->last);
    if (n == 0) return MEM_OK;
    symbol **keys = (symbol **)_essl_mempool_alloc(ctx->tmp, sizeof(symbol *) * n);
    ESSL_CHECK(keys);
    unsigned k = 0;
    ptrdict_iter it;
    _essl_ptrdict_iter_init(&it, &ctx->last);
    void *value;
    for (void *key; (key = _essl_ptrdict_next(&it, &value)) != nullptr;) {
        symbol *s = (symbol *)key;
        if (!is_global(s)) continue;
        if (op != nullptr) ESSL_CHECK(add_dependency(ctx, op, (control_dependent_operation *)value));
        keys[k++] = s;
    }
    for (unsigned i = 0; i < k; ++i) _essl_ptrdict_remove(&ctx->last, keys[i]);
    return MEM_OK;
}

memerr reset(deps_context *ctx)
{
    ctx->call = nullptr;
    return _essl_ptrdict_init(&ctx->last, ctx->tmp);
}

enum class op_class { skip, call, store, load };

// Classifies an operation and finds its symbol; 0 when a memory access has none.
memerr classify(control_dependent_operation *op, op_class *cls, symbol **sym)
{
    node *n = op->op;
    assert(n != nullptr);
    *sym = nullptr;
    if (passed_over(n)) {
        *cls = op_class::skip;
        return MEM_OK;
    }
    if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL) {
        *cls = op_class::call;
        return MEM_OK;
    }
    *cls = n->hdr.kind == EXPR_KIND_STORE ? op_class::store : op_class::load;
    *sym = _essl_symbol_for_node(n);
    return *sym != nullptr;
}

memerr writes(deps_context *ctx, basic_block *b)
{
    ESSL_CHECK(reset(ctx));
    for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) {
        op_class cls;
        symbol *sym;
        ESSL_CHECK(classify(op, &cls, &sym));
        if (cls == op_class::call) {
            if (ctx->call != nullptr) ESSL_CHECK(add_dependency(ctx, op, ctx->call));
            ESSL_CHECK(forget_globals(ctx, op));
            ctx->call = op;
        } else if (cls == op_class::store) {
            control_dependent_operation *prev = (control_dependent_operation *)_essl_ptrdict_lookup(&ctx->last, sym);
            if (prev == nullptr) prev = ctx->call;
            if (prev != nullptr) ESSL_CHECK(add_dependency(ctx, op, prev));
            ESSL_CHECK(_essl_ptrdict_insert(&ctx->last, sym, op));
        }
    }
    return MEM_OK;
}

// One step of a walk over a block's operations, forwards or backwards: stores and calls become the
// last write of their symbols, and a load is ordered after (forwards) or before (backwards) the last
// write met.
memerr link_load_to_last_write(deps_context *ctx, control_dependent_operation *op, bool backwards)
{
    op_class cls;
    symbol *sym;
    ESSL_CHECK(classify(op, &cls, &sym));
    if (cls == op_class::call) {
        ctx->call = op;
        ESSL_CHECK(forget_globals(ctx, nullptr));
    } else if (cls == op_class::store) {
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->last, sym, op));
    } else if (cls == op_class::load) {
        control_dependent_operation *write = (control_dependent_operation *)_essl_ptrdict_lookup(&ctx->last, sym);
        if (write == nullptr) write = ctx->call;
        if (write != nullptr) ESSL_CHECK(backwards ? add_dependency(ctx, write, op) : add_dependency(ctx, op, write));
    }
    return MEM_OK;
}

memerr reads(deps_context *ctx, basic_block *b)
{
    for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
        ESSL_CHECK(link_load_to_last_write(ctx, op, false));
    return MEM_OK;
}

memerr writes_after_reads(deps_context *ctx, basic_block *b)
{
    ESSL_CHECK(reset(ctx));
    unsigned n = 0;
    for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) ++n;
    if (n == 0) return MEM_OK;
    control_dependent_operation **ops =
        (control_dependent_operation **)_essl_mempool_alloc(ctx->tmp, sizeof(control_dependent_operation *) * n);
    ESSL_CHECK(ops);
    n = 0;
    for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) ops[n++] = op;
    while (n-- > 0) ESSL_CHECK(link_load_to_last_write(ctx, ops[n], true));
    return MEM_OK;
}

bool is_dependent_op(const node *n)
{
    return n->hdr.kind == EXPR_KIND_LOAD || n->hdr.kind == EXPR_KIND_STORE || n->hdr.kind == EXPR_KIND_FUNCTION_CALL;
}

bool is_global_op(const node *n) { return n->hdr.kind == EXPR_KIND_FUNCTION_CALL; }

bool is_index(const node *n) { return n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == EXPR_OP_INDEX; }

bool is_member(const node *n) { return n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_MEMBER; }

// The variable reference an address path of member accesses and indexes ends in.
node *symbol_node_for_node(node *address)
{
    node *cur = address;
    while (cur != nullptr && cur->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) {
        if (!is_index(cur) && !is_member(cur)) return nullptr;
        cur = cur->hdr.children[0];
    }
    return cur;
}

symbol *symbol_for_node(node *address)
{
    node *v = symbol_node_for_node(address);
    if (v == nullptr) return nullptr;
    assert(v->expr.u.sym != nullptr);
    return v->expr.u.sym;
}

constexpr int64_t UNKNOWN_OFFSET = -1;

int64_t calc_offset_from_struct_start(const single_declarator *member)
{
    const type_specifier *parent = member->parent_type;
    assert(parent != nullptr && parent->basic_type == TYPE_STRUCT);
    int64_t offset = 0;
    for (const single_declarator *m = parent->members; m != nullptr && m->index < member->index; m = m->next)
        offset += _essl_get_type_size(m->type);
    return offset;
}

bool calc_memory_offset(target_descriptor *desc, node *address, address_space_kind as, int64_t *out)
{
    int64_t offset = 0;
    for (node *cur = address; cur->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE; cur = cur->hdr.children[0]) {
        if (is_member(cur)) {
            offset += calc_offset_from_struct_start(cur->expr.u.member);
        } else if (is_index(cur)) {
            node *idx = cur->hdr.children[1];
            if (idx->hdr.kind != EXPR_KIND_CONSTANT || desc->get_array_stride == nullptr) return false;
            offset += (int64_t)desc->scalar_to_int(idx->expr.u.value[0]) *
                      (int64_t)desc->get_array_stride(desc, cur->hdr.type, as);
        } else {
            return false;
        }
    }
    *out = offset;
    return true;
}

bool do_memory_operations_depend_on_each_other(target_descriptor *desc, node *a, node *b, bool *covers)
{
    *covers = false;
    address_space_kind as = a->expr.u.load_store.address_space;
    if (as != b->expr.u.load_store.address_space) return false;
    bool a_store = a->hdr.kind == EXPR_KIND_STORE, b_store = b->hdr.kind == EXPR_KIND_STORE;
    if (!a_store && !b_store) return false;
    symbol *sa = symbol_for_node(a->hdr.children[0]);
    symbol *sb = symbol_for_node(b->hdr.children[0]);
    if (sb == nullptr) {
        *covers = b_store;
        return true;
    }
    if (sa == nullptr) return true;
    if (sa != sb) return false;
    *covers = b_store;
    node *x = a->hdr.children[0], *y = b->hdr.children[0];
    while (x->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE && y->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) {
        if (x == y && !is_index(x)) return true;
        if (x->hdr.kind == y->hdr.kind && x->expr.operation == y->expr.operation) {
            if (is_member(x) && x->expr.u.member != y->expr.u.member) return false;
            if (is_index(x) && x->hdr.children[1]->hdr.kind != EXPR_KIND_CONSTANT &&
                y->hdr.children[1]->hdr.kind == EXPR_KIND_CONSTANT)
                *covers = false;
        }
        x = x->hdr.children[0];
        y = y->hdr.children[0];
    }
    int64_t ox, oy;
    if (!calc_memory_offset(desc, a->hdr.children[0], as, &ox) || !calc_memory_offset(desc, b->hdr.children[0], as, &oy))
        return true;
    return ox == oy || ox == UNKNOWN_OFFSET || oy == UNKNOWN_OFFSET;
}

// Whether B must stay ordered after A; `covers`: everything that conflicts with A
// conflicts with B.
bool do_nodes_depend_on_each_other(target_descriptor *desc, node *a, node *b, bool *covers)
{
    assert(is_dependent_op(a) && is_dependent_op(b));
    if (is_global_op(b)) {
        *covers = true;
        return true;
    }
    if (is_global_op(a)) {
        *covers = false;
        return true;
    }
    return do_memory_operations_depend_on_each_other(desc, a, b, covers);
}

bool addresses_identical(const node *a, const node *b)
{
    if (a == b) return true;
    if (a == nullptr || b == nullptr || a->hdr.kind != b->hdr.kind) return false;
    if (is_member(a) && is_member(b))
        return a->expr.u.member == b->expr.u.member && addresses_identical(a->hdr.children[0], b->hdr.children[0]);
    if (is_index(a) && is_index(b))
        return addresses_identical(a->hdr.children[1], b->hdr.children[1]) &&
               addresses_identical(a->hdr.children[0], b->hdr.children[0]);
    if (a->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) return a->expr.u.sym == b->expr.u.sym;
    if (a->hdr.kind == EXPR_KIND_CONSTANT) {
        unsigned size = _essl_get_type_size(a->hdr.type);
        return size == _essl_get_type_size(b->hdr.type) &&
               std::memcmp(a->expr.u.value, b->expr.u.value, 4u * size) == 0;
    }
    return false;
}

bool is_local_variable(const symbol *s)
{
    return s->scope == SCOPE_LOCAL && s->address_space == ADDRESS_SPACE_THREAD_LOCAL;
}

}  // namespace

memerr _essl_forward_stores_to_loads_and_elide_stores(pass_run_context *pr_ctx, symbol *func)
{
    control_flow_graph *cfg = func->control_flow_graph;
    ESSL_CHECK(cfg);
    // Stands for a load from an address without base symbol: any local may be read.
    static const char any_memory_marker = 0;
    const void *any_memory = &any_memory_marker;
    ptrset active, loaded;
    ESSL_CHECK(_essl_ptrset_init(&active, pr_ctx->tmp_pool));
    ESSL_CHECK(_essl_ptrset_init(&loaded, pr_ctx->tmp_pool));
    control_dependent_operation **drop = nullptr;
    unsigned drop_size = 0;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        ESSL_CHECK(_essl_middle_empty_ptrset(&active));
        for (control_dependent_operation **p = &b->control_dependent_ops; *p != nullptr;) {
            control_dependent_operation *op = *p;
            node *n = op->op;
            if (!is_dependent_op(n)) {
                p = &op->next;
                continue;
            }
            if (n->hdr.kind == EXPR_KIND_LOAD) {
                node *store = nullptr;
                ptrset_iter it;
                _essl_ptrset_iter_init(&it, &active);
                for (control_dependent_operation *a; (a = (control_dependent_operation *)_essl_ptrset_next(&it)) != nullptr;) {
                    node *s = a->op;
                    if (s->hdr.kind == EXPR_KIND_STORE &&
                        s->expr.u.load_store.address_space == n->expr.u.load_store.address_space &&
                        addresses_identical(s->hdr.children[0], n->hdr.children[0]))
                        store = s;
                }
                if (store != nullptr) {
                    _essl_ptrdict_remove(&cfg->control_dependence, n);
                    n->hdr.is_control_dependent = 0;
                    _essl_rewrite_node_to_transfer(n, store->hdr.children[1]);
                    *p = op->next;
                    continue;
                }
                symbol *sym = symbol_for_node(n->hdr.children[0]);
                if (sym == nullptr) ESSL_CHECK(_essl_ptrset_insert(&loaded, const_cast<void *>(any_memory)));
                else if (is_local_variable(sym)) ESSL_CHECK(_essl_ptrset_insert(&loaded, sym));
            }
            // Drop what this operation covers, then track it. One buffer serves
            // every operation, grown when the active set outgrows it.
            unsigned n_active = _essl_ptrset_size(&active);
            if (n_active > 0) {
                if (n_active > drop_size) {
                    drop_size = 2 * n_active;
                    drop = (control_dependent_operation **)_essl_mempool_alloc(
                        pr_ctx->tmp_pool, sizeof(control_dependent_operation *) * drop_size);
                    ESSL_CHECK(drop);
                }
                unsigned n_drop = 0;
                ptrset_iter it;
                _essl_ptrset_iter_init(&it, &active);
                for (control_dependent_operation *a; (a = (control_dependent_operation *)_essl_ptrset_next(&it)) != nullptr;) {
                    bool covers = false;
                    if (do_nodes_depend_on_each_other(pr_ctx->desc, a->op, n, &covers) && covers) drop[n_drop++] = a;
                }
                for (unsigned k = 0; k < n_drop; ++k) _essl_ptrset_remove(&active, drop[k]);
            }
            ESSL_CHECK(_essl_ptrset_insert(&active, op));
            p = &op->next;
        }
    }
    if (_essl_ptrset_has(&loaded, any_memory)) return MEM_OK;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        for (control_dependent_operation **p = &b->control_dependent_ops; *p != nullptr;) {
            node *n = (*p)->op;
            symbol *sym = n->hdr.kind == EXPR_KIND_STORE ? symbol_for_node(n->hdr.children[0]) : nullptr;
            if (sym != nullptr && is_local_variable(sym) && !_essl_ptrset_has(&loaded, sym)) *p = (*p)->next;
            else p = &(*p)->next;
        }
    }
    return MEM_OK;
}

memerr _essl_control_dependencies_calc(pass_run_context *pr_ctx, symbol *func)
{
    control_flow_graph *cfg = func->control_flow_graph;
    ESSL_CHECK(cfg);
    deps_context ctx;
    ctx.pool = pr_ctx->pool;
    ctx.tmp = pr_ctx->tmp_pool;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) ESSL_CHECK(writes(&ctx, cfg->output_sequence[i]));
    bool carry = (pr_ctx->desc->control_dep_options & 2u) != 0;
    ESSL_CHECK(reset(&ctx));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        if (!carry) ESSL_CHECK(reset(&ctx));
        ESSL_CHECK(reads(&ctx, cfg->output_sequence[i]));
    }
    for (unsigned i = cfg->n_blocks; i-- > 0;) ESSL_CHECK(writes_after_reads(&ctx, cfg->output_sequence[i]));
    return MEM_OK;
}

}  // namespace essl
