// Building the call graph from the syntax tree.
#include "frontend/callgraph.h"

#include "common/essl_list.h"

namespace essl {

namespace {

// Adds one call of `other` to the list: a new element goes to the front.
memerr add_to_list(mempool *pool, call_graph **list, symbol *other, node *call)
{
    call_graph *e = *list;
    while (e != nullptr && e->func != other) e = e->next;
    if (e == nullptr) {
        e = LIST_NEW(pool, call_graph);
        ESSL_CHECK(e);
        e->func = other;
        e->count = 0;
        LIST_INSERT_FRONT(list, e);
    }
    e->count += 1;
    call_node *cn = LIST_NEW(pool, call_node);
    ESSL_CHECK(cn);
    cn->caller = call;
    LIST_INSERT_BACK(&e->callers, cn);
    return MEM_OK;
}

memerr record_call(callgraph_context *ctx, node *call)
{
    symbol *from = ctx->curr_func;
    // Calls in global initialisers lie outside every body; the entry function reaches them.
    if (from == nullptr) return MEM_OK;
    symbol *to = call->expr.u.fun.sym;
    ESSL_CHECK(add_to_list(ctx->pool, &from->calls_to, to, call));
    ESSL_CHECK(add_to_list(ctx->pool, &to->calls_from, from, call));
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
        LIST_INSERT_BACK(&ctx->all_funcs, e);
        is_definition = true;
    }
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *child = n->hdr.children[i];
        if (child != nullptr) ESSL_CHECK(walk(ctx, child));
    }
    if (is_definition) ctx->curr_func = nullptr;
    return MEM_OK;
}

}  // namespace

callgraph_context *_essl_make_callgraph(mempool *pool, node *root)
{
    callgraph_context *ctx = static_cast<callgraph_context *>(_essl_mempool_alloc(pool, sizeof(callgraph_context)));
    ESSL_CHECK(ctx);
    ctx->pool = pool;
    ctx->all_funcs = nullptr;
    ctx->curr_func = nullptr;
    ESSL_CHECK(walk(ctx, root));
    return ctx;
}

}  // namespace essl
