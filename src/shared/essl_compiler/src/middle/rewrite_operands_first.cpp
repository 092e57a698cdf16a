// Operands-first rewriting of a function's nodes with an explicit stack, shared by
// the passes that replace every node by the result of a per-node rewrite.
#include "middle/rewrite_operands_first.h"

namespace essl {

namespace {

// Visits the graph below a root depth first and hands a node to the callback once its operands
// have been dealt with. Each frame remembers how far it has got through its node's operands or phi
// sources, so the node resumes there when the frame pushed above it is done. `visited` maps an
// original node to its callback result; a caller that passes the same table for several roots or
// blocks gets shared operands processed once. The block walk feeds a block's entry points into
// this same loop, and record-only mode differs just in not storing results back.
struct walk_frame {
    walk_frame *below;
    node *n;
    unsigned next_child;
    phi_source *next_source;
};

}  // namespace

namespace {

node *walk(mempool *tmp, ptrdict *visited, node *root, node_rewrite_fn rewrite, void *rewrite_ctx, bool record_only)
{
    if (_essl_ptrdict_has_key(visited, root)) return (node *)_essl_ptrdict_lookup(visited, root);
    walk_frame *top = nullptr, *spare = nullptr;
    node *result = nullptr;
    auto push = [&](node *n) -> bool {
        // Popped frames wait on the spare list, so the pool supplies only as many frames as the
        // deepest chain needs, not one for each node.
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
                // Loops in the graph close through phis, so passing over a phi here and below is
                // what lets the walk end. The reference also stays as it is: if the callback
                // returns a different node for a phi, its other users still point to the old one.
                if (s == nullptr || s->hdr.kind == EXPR_KIND_PHI) continue;
                if (!_essl_ptrdict_has_key(visited, s)) {
                    ESSL_CHECK(push(s));
                    pushed = true;
                    break;
                }
                if (!record_only) top->next_source->source = (node *)_essl_ptrdict_lookup(visited, s);
            }
        } else {
            for (; top->next_child < n->hdr.n_children; ++top->next_child) {
                node *c = n->hdr.children[top->next_child];
                if (c == nullptr || c->hdr.kind == EXPR_KIND_PHI) continue;
                // The cursor does not move past an operand that gets pushed. For a + b with
                // nothing visited, a is pushed; when it is done, slot 0 is looked at again,
                // replaced from `visited`, and b is pushed; then slot 1 is replaced and the
                // callback receives the sum.
                if (!_essl_ptrdict_has_key(visited, c)) {
                    ESSL_CHECK(push(c));
                    pushed = true;
                    break;
                }
                if (!record_only) n->hdr.children[top->next_child] = (node *)_essl_ptrdict_lookup(visited, c);
            }
        }
        if (pushed) continue;
        node *r = rewrite(rewrite_ctx, n);
        ESSL_CHECK(r);
        // Keyed by the original node, because that is the pointer other users still hold when the
        // walk reaches them.
        ESSL_CHECK(_essl_ptrdict_insert(visited, n, r));
        walk_frame *f = top;
        top = f->below;
        f->below = spare;
        spare = f;
        result = r;
    }
    return result;
}

memerr walk_block(mempool *tmp, ptrdict *visited, basic_block *b, node_rewrite_fn rewrite, void *rewrite_ctx,
                  bool record_only)
{
    if (b->source != nullptr) {
        node *r = walk(tmp, visited, b->source, rewrite, rewrite_ctx, record_only);
        ESSL_CHECK(r);
        if (!record_only) b->source = r;
    }
    for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) {
        node *r = walk(tmp, visited, op->op, rewrite, rewrite_ctx, record_only);
        ESSL_CHECK(r);
        // If the replacement is not control dependent, the list keeps its old node; the
        // replacement can then be found only through `visited`.
        if (!record_only && r->hdr.is_control_dependent) op->op = r;
    }
    for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) {
        node *r = walk(tmp, visited, phi->phi_node, rewrite, rewrite_ctx, record_only);
        ESSL_CHECK(r);
        if (!record_only) phi->phi_node = r;
    }
    return MEM_OK;
}

}  // namespace

node *_essl_rewrite_operands_first(mempool *tmp, ptrdict *visited, node *root, node_rewrite_fn rewrite, void *rewrite_ctx)
{
    return walk(tmp, visited, root, rewrite, rewrite_ctx, false);
}

memerr _essl_rewrite_block_operands_first(mempool *tmp, ptrdict *visited, basic_block *b, node_rewrite_fn rewrite,
                                          void *rewrite_ctx)
{
    return walk_block(tmp, visited, b, rewrite, rewrite_ctx, false);
}

node *_essl_record_operands_first(mempool *tmp, ptrdict *visited, node *root, node_rewrite_fn record, void *record_ctx)
{
    return walk(tmp, visited, root, record, record_ctx, true);
}

memerr _essl_record_block_operands_first(mempool *tmp, ptrdict *visited, basic_block *b, node_rewrite_fn record,
                                         void *record_ctx)
{
    return walk_block(tmp, visited, b, record, record_ctx, true);
}

}  // namespace essl
