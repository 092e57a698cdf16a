// Global variable inlining. The entry function gets one local per picked global;
// every other reachable function gets one inout parameter per picked global, in
// the same order, and every call passes the caller's copies along.
#include "frontend/global_inline.h"

#include <stdio.h>

#include "common/essl_list.h"
#include "common/ptrdict.h"
#include "common/symbol_table.h"
#include "frontend/callgraph.h"

namespace essl {

namespace {

// Turns state shared through globals into values handed along the call tree. A depth-first walk
// over calls_to starts at the entry point and rewrites a function on first arrival: new symbols
// are made for it, then the references and calls in its body are switched to them. Parameters and
// arguments line up only because both are produced by iterating the same set, so vars_to_inline
// must not change during the pass. The globals and their declarations are dropped last. The call
// graph must be ready beforehand.
constexpr size_t NAME_BUFFER_SIZE = 100;

// Walks the tree below n; map leads from each picked global to the current function's own copy.
// With two picked globals, a call f(x) ends up with three arguments.
memerr rewrite_uses(global_variable_inline_context *ctx, ptrdict *map, node *n)
{
    if (n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
        symbol *local = static_cast<symbol *>(_essl_ptrdict_lookup(map, n->expr.u.sym));
        if (local != nullptr) n->expr.u.sym = local;
    } else if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL) {
        ptrset_iter it;
        _essl_ptrset_iter_init(&it, ctx->vars_to_inline);
        for (symbol *g = static_cast<symbol *>(_essl_ptrset_next(&it)); g != nullptr;
             g = static_cast<symbol *>(_essl_ptrset_next(&it))) {
            symbol *local = static_cast<symbol *>(_essl_ptrdict_lookup(map, g));
            assert(local != nullptr);
            node *ref = _essl_new_variable_reference_expression(ctx->pool, local);
            ESSL_CHECK(ref);
            ref->hdr.type = local->type;
            ESSL_CHECK(_essl_node_append_child(n, ref, ctx->pool));
        }
    }
    // Arguments appended above are visited as well. They name the new copies, which aren't keys of
    // the map, so they stay unchanged.
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *child = n->hdr.children[i];
        if (child != nullptr) ESSL_CHECK(rewrite_uses(ctx, map, child));
    }
    return MEM_OK;
}

memerr rewrite_function(global_variable_inline_context *ctx, symbol *fun, global_variable_rewrite_method method)
{
    ptrdict map;
    ESSL_CHECK(_essl_ptrdict_init(&map, ctx->pool));
    node *body = fun->body;
    assert(body != nullptr && body->hdr.kind == STMT_KIND_COMPOUND && body->stmt.child_scope != nullptr);
    // Goes to the end of the parameter list first, so the original parameters keep their positions
    // and the new ones match the arguments appended to calls.
    single_declarator **param_tail = &fun->parameters;
    while (*param_tail != nullptr) param_tail = &(*param_tail)->next;
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, ctx->vars_to_inline);
    for (symbol *g = static_cast<symbol *>(_essl_ptrset_next(&it)); g != nullptr;
         g = static_cast<symbol *>(_essl_ptrset_next(&it))) {
        // The symbol's name points into this buffer, so it comes from the pool and not from the
        // stack.
        char *buf = static_cast<char *>(_essl_mempool_alloc(ctx->pool, NAME_BUFFER_SIZE));
        ESSL_CHECK(buf);
        // A negative precision would make snprintf ignore the limit and read up to a terminator,
        // so negative lengths become 0.
        int name_len = g->name.len > 0 ? g->name.len : 0;
        // The counter runs on across functions, which keeps the names distinct, and the question
        // mark can't occur in a shader identifier.
        int written = snprintf(buf, NAME_BUFFER_SIZE, "?inlined_global_var_%u_%.*s", ctx->var_count, name_len,
                               g->name.ptr != nullptr ? g->name.ptr : "");
        ctx->var_count += 1;
        string name;
        name.ptr = buf;
        // snprintf returns the length it wanted to write. A wanted length of 130 is cut to 99, the
        // last of the 100 bytes being the terminator; the counter survives, as it stands before
        // the global's name.
        name.len = written < 0 ? 0 : written < (int)NAME_BUFFER_SIZE ? written : (int)NAME_BUFFER_SIZE - 1;
        bool entry = method == GLOBAL_VARIABLE_TO_LOCAL_VARIABLE;
        symbol *s = _essl_new_variable_symbol(ctx->pool, name, g->type, g->qualifier,
                                              entry ? SCOPE_LOCAL : SCOPE_FORMAL, ADDRESS_SPACE_THREAD_LOCAL, 0);
        ESSL_CHECK(s);
        s->opt.is_indexed_statically = g->opt.is_indexed_statically;
        ESSL_CHECK(_essl_symbol_scope_insert(body->stmt.child_scope, name, s));
        ESSL_CHECK(_essl_ptrdict_insert(&map, g, s));
        if (entry) {
            node *decl = _essl_new_variable_declaration(ctx->pool, s, nullptr);
            ESSL_CHECK(decl);
            decl->hdr.type = s->type;
            // Prepended so that the declaration precedes the initializer assignments already in
            // the entry function's body. It has no initializer of its own.
            ESSL_CHECK(_essl_node_prepend_child(body, decl, ctx->pool));
        } else {
            qualifier_set qual;
            _essl_init_qualifier_set(&qual);
            // Inout carries a callee's writes back into the caller's copy, as a write to the
            // global would have been seen.
            qual.direction = DIR_INOUT;
            single_declarator *d = _essl_new_single_declarator(ctx->pool, s->type, qual, &s->name, nullptr, 0);
            ESSL_CHECK(d);
            d->sym = s;
            *param_tail = d;
            param_tail = &d->next;
        }
    }
    return rewrite_uses(ctx, &map, body);
}

// One function on the path of the depth-first walk, with the callees still to visit.
struct visit_frame {
    visit_frame *next;
    call_graph *pending;
};

// Marks the function before anything else; a second rewrite would add the parameters and arguments
// twice.
memerr enter(global_variable_inline_context *ctx, visit_frame **stack, symbol *fun)
{
    ESSL_CHECK(_essl_ptrset_insert(&ctx->visited, fun));
    ESSL_CHECK(rewrite_function(
        ctx, fun, fun == ctx->tu->entry_point ? GLOBAL_VARIABLE_TO_LOCAL_VARIABLE : GLOBAL_VARIABLE_TO_PARAMETER));
    visit_frame *fr = LIST_NEW(ctx->pool, visit_frame);
    ESSL_CHECK(fr);
    fr->pending = fun->calls_to;
    LIST_INSERT_FRONT(stack, fr);
    return MEM_OK;
}

// Rewrites the entry function and, depth first, every function reachable from
// it, each once. Kept iterative: call chains can be long.
memerr visit_all(global_variable_inline_context *ctx, symbol *entry)
{
    visit_frame *stack = nullptr;
    ESSL_CHECK(enter(ctx, &stack, entry));
    while (stack != nullptr) {
        call_graph *c = stack->pending;
        if (c == nullptr) {
            LIST_REMOVE(&stack);
            continue;
        }
        // Must move on before enter, which puts another frame on top of the stack.
        stack->pending = c->next;
        if (!_essl_ptrset_has(&ctx->visited, c->func)) ESSL_CHECK(enter(ctx, &stack, c->func));
    }
    return MEM_OK;
}

// Run after the rewriting, when reachable bodies no longer name the picked globals. After a
// removal link already addresses the following element, so it advances only past elements that
// stay.
memerr remove_globals(global_variable_inline_context *ctx)
{
    translation_unit *tu = ctx->tu;
    symbol_list **link = &tu->globals;
    while (*link != nullptr) {
        if (_essl_ptrset_has(ctx->vars_to_inline, (*link)->sym))
            LIST_REMOVE(link);
        else
            link = &(*link)->next;
    }
    node *root = tu->root;
    // Packs the kept children to the front in their old order: with g1 and g2 picked, [g1, f, g2,
    // main] becomes [f, main] and out ends at 2. Null children are kept.
    unsigned out = 0;
    for (unsigned i = 0; i < root->hdr.n_children; ++i) {
        node *c = root->hdr.children[i];
        if (c != nullptr && c->hdr.kind == DECL_KIND_VARIABLE && _essl_ptrset_has(ctx->vars_to_inline, c->decl.sym))
            continue;
        root->hdr.children[out++] = c;
    }
    if (out != root->hdr.n_children) ESSL_CHECK(_essl_node_set_n_children(root, out, ctx->pool));
    return MEM_OK;
}

}  // namespace

memerr _essl_inline_global_variables(mempool *pool, translation_unit *tu, ptrset *vars_to_inline)
{
    global_variable_inline_context ctx;
    ctx.pool = pool;
    ctx.vars_to_inline = vars_to_inline;
    ctx.var_count = 0;
    ctx.tu = tu;
    ESSL_CHECK(_essl_ptrset_init(&ctx.visited, pool));
    if (tu->entry_point != nullptr) ESSL_CHECK(visit_all(&ctx, tu->entry_point));
    return remove_globals(&ctx);
}

}  // namespace essl
