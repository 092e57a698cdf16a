// Common subexpression elimination: structurally equal, mergeable nodes with the
// same placement range are replaced by one representative. Both walks keep their
// own stacks.
#include "middle/optimise_cse.h"

#include <cstring>

namespace essl {

namespace {

bool is_candidate(const node *n)
{
    if (n->hdr.is_control_dependent) return false;
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY:
    case EXPR_KIND_TERNARY:
    case EXPR_KIND_VARIABLE_REFERENCE:
    case EXPR_KIND_CONSTANT:
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
    case EXPR_KIND_VECTOR_COMBINE: return true;
    case EXPR_KIND_BINARY: return n->expr.operation == EXPR_OP_INDEX;
    case EXPR_KIND_LOAD: return n->expr.u.load_store.address_space == ADDRESS_SPACE_FRAGMENT_VARYING;
    default: return false;
    }
}

uint32_t tree_hash(const target_descriptor *, const void *key) { return ((const node *)key)->hdr.kind; }

essl_bool tree_equal(const target_descriptor *desc, const void *pa, const void *pb)
{
    const node *a = (const node *)pa, *b = (const node *)pb;
    if (a == b) return ESSL_TRUE;
    if (a == nullptr || b == nullptr) return ESSL_FALSE;
    if (a->hdr.kind != b->hdr.kind || a->hdr.is_control_dependent || b->hdr.is_control_dependent ||
        a->hdr.n_children != b->hdr.n_children || a->expr.earliest_block != b->expr.earliest_block ||
        a->expr.latest_block != b->expr.latest_block)
        return ESSL_FALSE;
    if (a->hdr.type == nullptr || b->hdr.type == nullptr || !_essl_type_with_scalar_size_equal(a->hdr.type, b->hdr.type))
        return ESSL_FALSE;
    switch ((node_kind)a->hdr.kind) {
    case EXPR_KIND_UNARY:
    case EXPR_KIND_BINARY:
    case EXPR_KIND_TERNARY:
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        if (a->expr.operation != b->expr.operation) return ESSL_FALSE;
        if (a->expr.operation == EXPR_OP_SWIZZLE &&
            std::memcmp(a->expr.u.swizzle.indices, b->expr.u.swizzle.indices, 4) != 0)
            return ESSL_FALSE;
        if (a->expr.operation == EXPR_OP_MEMBER && a->expr.u.member != b->expr.u.member) return ESSL_FALSE;
        break;
    case EXPR_KIND_VARIABLE_REFERENCE:
        if (a->expr.u.sym != b->expr.u.sym) return ESSL_FALSE;
        break;
    case EXPR_KIND_CONSTANT:
        if (std::memcmp(a->expr.u.value, b->expr.u.value, 4u * _essl_get_type_size(a->hdr.type)) != 0)
            return ESSL_FALSE;
        break;
    case EXPR_KIND_LOAD:
    case EXPR_KIND_STORE:
        if (a->expr.u.load_store.address_space != b->expr.u.load_store.address_space) return ESSL_FALSE;
        break;
    case EXPR_KIND_VECTOR_COMBINE:
        if (std::memcmp(a->expr.u.combiner.mask, b->expr.u.combiner.mask, 4) != 0) return ESSL_FALSE;
        break;
    case EXPR_KIND_BUILTIN_CONSTRUCTOR:
    case EXPR_KIND_STRUCT_CONSTRUCTOR:
    case EXPR_KIND_DONT_CARE:
    case EXPR_KIND_TYPE_CONVERT: break;
    default: return ESSL_FALSE;
    }
    for (unsigned i = 0; i < a->hdr.n_children; ++i)
        if (!tree_equal(desc, a->hdr.children[i], b->hdr.children[i])) return ESSL_FALSE;
    return ESSL_TRUE;
}

struct walk_frame {
    walk_frame *below;
    node *n;
    unsigned next_child;
    phi_source *next_source;
};

// Post-order walk over operands (phi operands are never entered from a user). With
// `rewrite` clear, candidates enter the dictionary; with it set, operands are
// replaced by their results and each node by its representative.
node *walk(optimise_cse_context *ctx, mempool *tmp, node *root, bool rewrite)
{
    assert(root != nullptr);
    if (_essl_ptrdict_has_key(&ctx->visited, root)) return (node *)_essl_ptrdict_lookup(&ctx->visited, root);
    walk_frame *top = nullptr, *spare = nullptr;
    node *result = nullptr;
    auto push = [&](node *n) -> bool {
        walk_frame *f = spare;
        if (f != nullptr) spare = f->below;
        else f = (walk_frame *)_essl_mempool_alloc(tmp, sizeof(walk_frame));
        if (f == nullptr) return false;
        f->n = n;
        f->next_child = 0;
        f->next_source = n->hdr.kind == EXPR_KIND_PHI ? n->expr.u.phi.sources : nullptr;
        f->below = top;
        top = f;
        return true;
    };
    ESSL_CHECK(push(root));
    while (top != nullptr) {
        node *n = top->n;
        bool pushed = false;
        if (n->hdr.kind == EXPR_KIND_PHI) {
            for (; top->next_source != nullptr; top->next_source = top->next_source->next) {
                node *s = top->next_source->source;
                if (s == nullptr || s->hdr.kind == EXPR_KIND_PHI) continue;
                if (!_essl_ptrdict_has_key(&ctx->visited, s)) {
                    ESSL_CHECK(push(s));
                    pushed = true;
                    break;
                }
                if (rewrite) top->next_source->source = (node *)_essl_ptrdict_lookup(&ctx->visited, s);
            }
        } else {
            for (; top->next_child < n->hdr.n_children; ++top->next_child) {
                node *c = n->hdr.children[top->next_child];
                if (c == nullptr || c->hdr.kind == EXPR_KIND_PHI) continue;
                if (!_essl_ptrdict_has_key(&ctx->visited, c)) {
                    ESSL_CHECK(push(c));
                    pushed = true;
                    break;
                }
                if (rewrite) n->hdr.children[top->next_child] = (node *)_essl_ptrdict_lookup(&ctx->visited, c);
            }
        }
        if (pushed) continue;
        node *r = n;
        if (!rewrite) {
            if (is_candidate(n)) ESSL_CHECK(_essl_general_dict_insert(&ctx->nodes, n, n));
        } else if (is_candidate(n)) {
            r = (node *)_essl_general_dict_lookup(&ctx->nodes, n);
            ESSL_CHECK(r);
        }
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->visited, n, r));
        walk_frame *f = top;
        top = f->below;
        f->below = spare;
        spare = f;
        result = r;
    }
    return result;
}

memerr run(optimise_cse_context *ctx, mempool *tmp)
{
    ESSL_CHECK(_essl_general_dict_init(&ctx->nodes, tmp, ctx->desc, tree_equal, tree_hash));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->visited, tmp));
    control_flow_graph *cfg = ctx->cfg;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = ctx->current_block = cfg->postorder_sequence[i];
        if (b->source != nullptr) ESSL_CHECK(walk(ctx, tmp, b->source, false));
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
            ESSL_CHECK(walk(ctx, tmp, op->op, false));
        for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) ESSL_CHECK(walk(ctx, tmp, phi->phi_node, false));
    }
    ESSL_CHECK(_essl_ptrdict_clear(&ctx->visited));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = ctx->current_block = cfg->postorder_sequence[i];
        if (b->source != nullptr) {
            node *r = walk(ctx, tmp, b->source, true);
            ESSL_CHECK(r);
            b->source = r;
        }
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) {
            node *r = walk(ctx, tmp, op->op, true);
            ESSL_CHECK(r);
            if (r->hdr.is_control_dependent) op->op = r;
        }
        for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) {
            node *r = walk(ctx, tmp, phi->phi_node, true);
            ESSL_CHECK(r);
            phi->phi_node = r;
        }
    }
    return MEM_OK;
}

}  // namespace

memerr _essl_optimise_cse(mempool *pool, target_descriptor *desc, typestorage_context *ts_ctx, control_flow_graph *cfg)
{
    optimise_cse_context ctx;
    ctx.pool = pool;
    ctx.cfg = cfg;
    ctx.desc = desc;
    ctx.typestor_ctx = ts_ctx;
    ctx.current_block = nullptr;
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    memerr result = run(&ctx, &tmp);
    _essl_mempool_destroy(&tmp);
    return result;
}

}  // namespace essl
