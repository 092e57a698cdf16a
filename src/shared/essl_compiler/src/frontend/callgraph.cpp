// Building the call graph from the syntax tree.
#include "frontend/callgraph.h"

#include "common/essl_list.h"
#include "common/ptrset.h"

namespace essl {

namespace {

// A caller and a callee: the key of a calls_to element.
struct call_pair {
    const symbol *from;
    const symbol *to;
};

essl_bool pair_equals(const target_descriptor *, const void *a, const void *b)
{
    const call_pair *x = static_cast<const call_pair *>(a);
    const call_pair *y = static_cast<const call_pair *>(b);
    return x->from == y->from && x->to == y->to ? ESSL_TRUE : ESSL_FALSE;
}

uint32_t pair_hash(const target_descriptor *, const void *key)
{
    const call_pair *p = static_cast<const call_pair *>(key);
    uint64_t h = (uint64_t)reinterpret_cast<uintptr_t>(p->from) * 0x9e3779b97f4a7c15ull;
    h = (h ^ (uint64_t)reinterpret_cast<uintptr_t>(p->to)) * 0x9e3779b97f4a7c15ull;
    return (uint32_t)(h >> 32);
}

call_graph *new_element(mempool *pool, call_graph **list, symbol *other)
{
    call_graph *e = LIST_NEW(pool, call_graph);
    ESSL_CHECK(e);
    e->func = other;
    e->count = 0;
    LIST_INSERT_FRONT(list, e);
    return e;
}

// Counts one call in the element; its call nodes are gathered newest first and put
// in call order once the walk is done.
memerr add_call(mempool *pool, call_graph *e, node *call)
{
    e->count += 1;
    call_node *cn = LIST_NEW(pool, call_node);
    ESSL_CHECK(cn);
    cn->caller = call;
    LIST_INSERT_FRONT(&e->callers, cn);
    return MEM_OK;
}

// A new element goes to the front of each list. The caller's element for a callee is
// found through the context's table; all calls of one caller are met in one stretch
// of the walk, so the callee's element for that caller, if any, is its first.
memerr record_call(callgraph_context *ctx, node *call)
{
    symbol *from = ctx->curr_func;
    // Calls in global initialisers lie outside every body; the entry function reaches them.
    if (from == nullptr) return MEM_OK;
    symbol *to = call->expr.u.fun.sym;
    call_pair key = {from, to};
    call_graph *e = static_cast<call_graph *>(_essl_general_dict_lookup(&ctx->callees, &key));
    if (e == nullptr) {
        call_pair *stored = static_cast<call_pair *>(_essl_mempool_alloc(ctx->pool, sizeof(call_pair)));
        ESSL_CHECK(stored);
        *stored = key;
        e = new_element(ctx->pool, &from->calls_to, to);
        ESSL_CHECK(e);
        ESSL_CHECK(_essl_general_dict_insert(&ctx->callees, stored, e));
    }
    ESSL_CHECK(add_call(ctx->pool, e, call));
    call_graph *back = to->calls_from;
    if (back == nullptr || back->func != from) {
        back = new_element(ctx->pool, &to->calls_from, from);
        ESSL_CHECK(back);
    }
    ESSL_CHECK(add_call(ctx->pool, back, call));
    to->call_count += 1;
    return MEM_OK;
}

memerr walk(callgraph_context *ctx, node *n)
{
    bool is_definition = false;
    if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL) {
        ESSL_CHECK(record_call(ctx, n));
    } else if (n->hdr.kind == DECL_KIND_FUNCTION && n->decl.sym->body != nullptr) {
        if (ctx->curr_func != nullptr) return MEM_ERROR;
        ctx->curr_func = n->decl.sym;
        call_graph *e = LIST_NEW(ctx->pool, call_graph);
        ESSL_CHECK(e);
        e->func = n->decl.sym;
        *ctx->all_funcs_tail = e;
        ctx->all_funcs_tail = &e->next;
        is_definition = true;
    }
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *child = n->hdr.children[i];
        if (child != nullptr) ESSL_CHECK(walk(ctx, child));
    }
    if (is_definition) ctx->curr_func = nullptr;
    return MEM_OK;
}

void put_callers_in_call_order(call_graph *list)
{
    for (call_graph *e = list; e != nullptr; e = e->next)
        e->callers = reinterpret_cast<call_node *>(_essl_list_reverse(reinterpret_cast<generic_list *>(e->callers)));
}

}  // namespace

callgraph_context *_essl_make_callgraph(mempool *pool, node *root)
{
    callgraph_context *ctx = static_cast<callgraph_context *>(_essl_mempool_alloc(pool, sizeof(callgraph_context)));
    ESSL_CHECK(ctx);
    ctx->pool = pool;
    ctx->all_funcs = nullptr;
    ctx->all_funcs_tail = &ctx->all_funcs;
    ctx->curr_func = nullptr;
    ESSL_CHECK(_essl_general_dict_init(&ctx->callees, pool, nullptr, pair_equals, pair_hash));
    ESSL_CHECK(walk(ctx, root));
    // Every call was made by a definition met by the walk, to one of its callees.
    ptrset callees_done;
    ESSL_CHECK(_essl_ptrset_init(&callees_done, pool));
    for (call_graph *f = ctx->all_funcs; f != nullptr; f = f->next) {
        put_callers_in_call_order(f->func->calls_to);
        for (call_graph *c = f->func->calls_to; c != nullptr; c = c->next) {
            if (_essl_ptrset_has(&callees_done, c->func)) continue;
            ESSL_CHECK(_essl_ptrset_insert(&callees_done, c->func));
            put_callers_in_call_order(c->func->calls_from);
        }
    }
    return ctx;
}

}  // namespace essl
