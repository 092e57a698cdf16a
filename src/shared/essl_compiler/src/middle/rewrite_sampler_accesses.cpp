// Sampler access rewrite: each texture lookup's sampler operand is wrapped in a
// swizzle of component 0, and the values feeding it down to the sampler load are
// retyped to four components. The retyping walk keeps its own stack.
#include "middle/rewrite_sampler_accesses.h"

namespace essl {

namespace {

// Scans each block's control-dependent operations and, for a texture lookup, puts a new swizzle
// between the lookup and its sampler operand, then gives that operand and the values behind it
// four-component types. One `visited` set serves both the scan and the retyping walk, so a value
// behind several lookups is widened once, and a value the walk has finished is passed over if the
// scan meets it later. Swizzles come from the pass's `pool` because the graph keeps them, walk
// frames from its temporary pool.
typedef rewrite_sampler_accesses_context ctx_t;

memerr retype(ctx_t *ctx, node *n)
{
    const type_specifier *t = _essl_get_type_with_given_vec_size(ctx->typestor_ctx, n->hdr.type, 4);
    ESSL_CHECK(t);
    n->hdr.type = t;
    return MEM_OK;
}

struct retype_frame {
    retype_frame *below;
    node *n;
    bool expanded;
};

// Retypes the sampler operand and everything it is computed from, down to the loads.
memerr change_types(ctx_t *ctx, mempool *tmp, node *root)
{
    retype_frame *top = nullptr;
    auto push = [&](node *n) -> bool {
        if (_essl_ptrset_has(&ctx->visited, n)) return true;
        retype_frame *f = (retype_frame *)_essl_mempool_alloc(tmp, sizeof(retype_frame));
        if (f == nullptr) return false;
        f->n = n;
        f->expanded = false;
        f->below = top;
        top = f;
        return true;
    };
    ESSL_CHECK(push(root));
    while (top != nullptr) {
        node *n = top->n;
        // A node with two users can be pushed twice before either frame is handled. The first
        // frame to finish marks the node, and the later one is dropped here.
        if (_essl_ptrset_has(&ctx->visited, n)) {
            top = top->below;
            continue;
        }
        assert(!_essl_node_is_texture_operation(n) && "texture lookup yielding a sampler");
        if (n->hdr.kind == EXPR_KIND_LOAD) {
            // A load ends the walk, and the operands of its address are not followed. Its type
            // changes only if it holds a sampler, while any other kind of node reached is widened
            // whatever its type.
            if (_essl_type_is_or_has_sampler(n->hdr.type)) ESSL_CHECK(retype(ctx, n));
            ESSL_CHECK(_essl_ptrset_insert(&ctx->visited, n));
            top = top->below;
            continue;
        }
        if (!top->expanded) {
            top->expanded = true;
            // If no frame was added above this one, the operands are all done or there are none,
            // and the node is retyped at once. Otherwise it is retyped when its frame comes to the
            // top again.
            retype_frame *mark = top;
            if (n->hdr.kind == EXPR_KIND_PHI) {
                for (phi_source *s = n->expr.u.phi.sources; s != nullptr; s = s->next) ESSL_CHECK(push(s->source));
            } else {
                for (unsigned i = n->hdr.n_children; i-- > 0;)
                    if (n->hdr.children[i] != nullptr) ESSL_CHECK(push(n->hdr.children[i]));
            }
            if (top != mark) continue;
        }
        ESSL_CHECK(retype(ctx, n));
        ESSL_CHECK(_essl_ptrset_insert(&ctx->visited, n));
        top = top->below;
    }
    return MEM_OK;
}

memerr process_node(ctx_t *ctx, mempool *tmp, node *n)
{
    if (_essl_ptrset_has(&ctx->visited, n)) return MEM_OK;
    if (_essl_node_is_texture_operation(n)) {
        node *sampler = n->hdr.children[0];
        node *swz = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, sampler);
        ESSL_CHECK(swz);
        _essl_ensure_compatible_node(swz, sampler);
        swz->expr.u.swizzle = _essl_create_scalar_swizzle(0);
        n->hdr.children[0] = swz;
        // The walk starts at the old operand, so the swizzle just placed above it is not widened.
        ESSL_CHECK(change_types(ctx, tmp, sampler));
    }
    return _essl_ptrset_insert(&ctx->visited, n);
}

}  // namespace

memerr _essl_rewrite_sampler_accesses(pass_run_context *pr_ctx, symbol *func)
{
    ctx_t ctx;
    ctx.pool = pr_ctx->pool;
    ctx.cfg = func->control_flow_graph;
    ESSL_CHECK(ctx.cfg);
    ctx.typestor_ctx = pr_ctx->ts_ctx;
    ESSL_CHECK(_essl_ptrset_init(&ctx.visited, pr_ctx->tmp_pool));
    for (unsigned i = 0; i < ctx.cfg->n_blocks; ++i)
        for (control_dependent_operation *op = ctx.cfg->postorder_sequence[i]->control_dependent_ops; op != nullptr;
             op = op->next)
            ESSL_CHECK(process_node(&ctx, pr_ctx->tmp_pool, op->op));
    return MEM_OK;
}

}  // namespace essl
