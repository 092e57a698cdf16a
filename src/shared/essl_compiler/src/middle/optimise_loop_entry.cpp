// Loop entry rewrite on the syntax tree, loops rewritten from the inside out.
#include "middle/optimise_loop_entry.h"

namespace essl {

namespace {

// Rewrites the loops of one function's syntax tree in place. The walk goes down through ifs,
// compounds and do loops, and finishes a loop's body before the loop itself. A while then becomes
// a three-child node (entry test, body, repeat test) and a for a five-child one (init, entry test,
// body, update, repeat test). The entry test is a fresh copy and the repeat test is the original
// condition.
struct loop_entry_context {
    mempool *pool;
    target_descriptor *desc;
};

// A deep copy: the two tests are lowered in different blocks, and a node is lowered only once.
node *clone_exp(loop_entry_context *ctx, node *n)
{
    node *c = _essl_clone_node(ctx->pool, n);
    ESSL_CHECK(c);
    // The copied call is one more call to the same function, so its count must grow too, or it
    // would fall behind the calls in the tree.
    if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL && n->expr.u.fun.sym != nullptr) n->expr.u.fun.sym->call_count += 1;
    for (unsigned i = 0; i < c->hdr.n_children; ++i) {
        if (c->hdr.children[i] == nullptr) continue;
        c->hdr.children[i] = clone_exp(ctx, c->hdr.children[i]);
        ESSL_CHECK(c->hdr.children[i]);
    }
    return c;
}

memerr optimise_loop_entry_stmt(loop_entry_context *ctx, node *n)
{
    // An if without an else may hold null as its third child, so null counts as nothing to do.
    if (n == nullptr) return MEM_OK;
    switch (n->hdr.kind) {
    case STMT_KIND_IF:
        ESSL_CHECK(optimise_loop_entry_stmt(ctx, n->hdr.children[1]));
        return optimise_loop_entry_stmt(ctx, n->hdr.children[2]);
    case STMT_KIND_COMPOUND:
        for (unsigned i = 0; i < n->hdr.n_children; ++i) ESSL_CHECK(optimise_loop_entry_stmt(ctx, n->hdr.children[i]));
        return MEM_OK;
    case STMT_KIND_DO: return optimise_loop_entry_stmt(ctx, n->hdr.children[0]);
    case STMT_KIND_WHILE: {
        node *cond = n->hdr.children[0];
        node *body = n->hdr.children[1];
        ESSL_CHECK(optimise_loop_entry_stmt(ctx, body));
        node *copy = clone_exp(ctx, cond);
        ESSL_CHECK(copy);
        // Resizing can fail, so it comes before the kind changes: no node is left marked as the
        // new kind with too few children.
        ESSL_CHECK(_essl_node_set_n_children(n, 3, ctx->pool));
        n->hdr.kind = STMT_KIND_COND_WHILE;
        n->hdr.children[0] = copy;
        n->hdr.children[1] = body;
        n->hdr.children[2] = cond;
        return MEM_OK;
    }
    case STMT_KIND_FOR: {
        node *init = n->hdr.children[0];
        node *cond = n->hdr.children[1];
        node *update = n->hdr.children[2];
        node *body = n->hdr.children[3];
        ESSL_CHECK(optimise_loop_entry_stmt(ctx, body));
        node *copy = clone_exp(ctx, cond);
        ESSL_CHECK(copy);
        // All four children are already held in locals, since body and update change places: slot
        // 2 held the update and now takes the body.
        ESSL_CHECK(_essl_node_set_n_children(n, 5, ctx->pool));
        n->hdr.kind = STMT_KIND_COND_FOR;
        n->hdr.children[0] = init;
        n->hdr.children[1] = copy;
        n->hdr.children[2] = body;
        n->hdr.children[3] = update;
        n->hdr.children[4] = cond;
        return MEM_OK;
    }
    default: return MEM_OK;
    }
}

}  // namespace

memerr _essl_optimise_loop_entry(mempool *pool, symbol *function, target_descriptor *desc)
{
    loop_entry_context ctx = {pool, desc};
    return optimise_loop_entry_stmt(&ctx, function->body);
}

}  // namespace essl
