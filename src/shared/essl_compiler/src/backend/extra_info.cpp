// Scheduling information: use counts and critical-path depths of every
// operation of a control-flow graph, computed once before scheduling.
#include "backend/extra_info.h"
#include "common/work_counters.h"

#include "backend/backend_common.h"
#include "backend/phi_first_sources.h"

namespace essl {

namespace {

// Walks every block's dependencies from its end back to its start, so that each operation reached
// gets a count of its uses and the weight of the heaviest chain leading to it. Blocks are
// processed in descending postorder index, and each starts at the greatest end depth of its
// forward predecessors. Within a block, `process_block` hands the roots (phi sources, the block's
// source, control-dependent operations) to `add_dependency`, whose explicit stack finishes an
// operation's own inputs before passing its depth to the user. The `visited` flag in each node's
// record makes later dependencies add only a use and a depth.
struct extra_info_context {
    mempool *pool;
    control_flow_graph *cfg;
    ptrdict *control_dependence;
    op_weight_fun op_weight;
    // Block being processed; control-dependent operations without dependencies are tied to its
    // `top_depth`.
    basic_block *current_block;
    phi_first_sources first_sources;
};

// A control-dependent operation starts with one use, so it counts as used even if no operand
// refers to it. The depth starts at the node's own weight and is only raised by the walk.
void init_extra_info(extra_info_context *ctx, node *n, node_extra *ex)
{
    ex->unscheduled_use_count = ex->original_use_count = n->hdr.is_control_dependent ? 1 : 0;
    ex->scheduled_use_count = 0;
    ex->operation_depth = ctx->op_weight(n);
    ex->visited = 1;
}

// Handles nodes that need a record without a walk over their operands. A record that exists but is
// not yet visited still gets its starting counts.
memerr ensure_extra_info(extra_info_context *ctx, node *n)
{
    node_extra *ex = _essl_get_extra_info(n);
    if (ex == nullptr) {
        ex = _essl_create_extra_info(ctx->pool, n);
        ESSL_CHECK(ex);
    }
    if (!ex->visited) init_extra_info(ctx, n, ex);
    return MEM_OK;
}

// One pending dependency (s -> d) of the walk below. The walk keeps its own
// stack because operand chains grow with the shader, and it visits in the
// order a plain recursion over the operands would: the operands of s, then
// its control dependencies (or the block start), then s's own counts.
struct dependency_frame {
    dependency_frame *below;
    node *s;
    node *d;
    // Added to the use counts of s: 1 for a real use, 0 for a dependency that only orders s before
    // d and so only affects depth.
    int use;
    int w;
    unsigned next_child;
    operation_dependency *next_dep;
    enum { OPERANDS, CONTROL, BLOCK_START, FINISH } step;
};

// Finished frames move from `top` to `spare` and are taken from there first, so the pool holds no
// more frames than the deepest stack needed.
struct dependency_walk {
    extra_info_context *ctx;
    mempool *tmp;
    dependency_frame *top;
    dependency_frame *spare;
};

// Starts the dependency (s -> d): weighs d, gives s its record and, when this
// is s's first visit, leaves the frame to walk s's operands and control
// dependencies before s's counts are updated.
memerr push_dependency(dependency_walk *walk, node *s, node *d, int use)
{
    extra_info_context *ctx = walk->ctx;
    int w = ctx->op_weight(d);
    node_extra *sx = _essl_get_extra_info(s);
    if (sx == nullptr) {
        sx = _essl_create_extra_info(ctx->pool, s);
        ESSL_CHECK(sx);
    }
    essl_bool first_visit = ESSL_FALSE;
    if (!sx->visited) {
        init_extra_info(ctx, s, sx);
        first_visit = ESSL_TRUE;
    }
    assert(_essl_get_extra_info(d) != nullptr);
    dependency_frame *f = walk->spare;
    if (f != nullptr) {
        walk->spare = f->below;
    } else {
        f = static_cast<dependency_frame *>(_essl_mempool_alloc(walk->tmp, sizeof(dependency_frame)));
        ESSL_CHECK(f);
    }
    f->s = s;
    f->d = d;
    f->use = use;
    f->w = w;
    f->next_child = 0;
    f->next_dep = nullptr;
    // `init_extra_info` has already set `visited`, so a node shared by two users has its operands
    // walked once; the second dependency goes straight to FINISH.
    f->step = first_visit ? dependency_frame::OPERANDS : dependency_frame::FINISH;
    f->below = walk->top;
    walk->top = f;
    return MEM_OK;
}

memerr add_dependency(dependency_walk *walk, node *s0, node *d0, int use0)
{
    extra_info_context *ctx = walk->ctx;
    dependency_frame *bottom = walk->top;
    ESSL_CHECK(push_dependency(walk, s0, d0, use0));
    while (walk->top != bottom) {
        dependency_frame *f = walk->top;
        node *s = f->s;
        switch (f->step) {
        case dependency_frame::OPERANDS:
            if (f->next_child < s->hdr.n_children) {
                // The index advances before the push, because the child's frame becomes the top
                // and this one resumes later at the next operand.
                node *child = s->hdr.children[f->next_child++];
                if (child != nullptr) ESSL_CHECK(push_dependency(walk, child, s, 1));
                continue;
            }
            f->step = dependency_frame::FINISH;
            if (s->hdr.is_control_dependent) {
                control_dependent_operation *cd =
                    static_cast<control_dependent_operation *>(_essl_ptrdict_lookup(ctx->control_dependence, s));
                assert(cd != nullptr);
                assert(cd->block != nullptr && cd->block->postorder_visit_number >= 0);
                f->next_dep = cd->dependencies;
                f->step = cd->dependencies != nullptr ? dependency_frame::CONTROL : dependency_frame::BLOCK_START;
            }
            continue;
        case dependency_frame::CONTROL:
            if (f->next_dep != nullptr) {
                operation_dependency *dep = f->next_dep;
                f->next_dep = dep->next;
                // An operation that others must follow gains one use for each such dependency.
                ESSL_CHECK(push_dependency(walk, dep->dependent_on->op, s, 1));
                continue;
            }
            f->step = dependency_frame::FINISH;
            continue;
        case dependency_frame::BLOCK_START:
            f->step = dependency_frame::FINISH;
            // The use is 0: the block start only gives the operation a lower bound on its depth.
            ESSL_CHECK(push_dependency(walk, ctx->current_block->top_depth, s, 0));
            continue;
        case dependency_frame::FINISH:
            break;
        }
        node_extra *sx = _essl_get_extra_info(s);
        node_extra *dx = _essl_get_extra_info(f->d);
        sx->unscheduled_use_count += f->use;
        sx->original_use_count = sx->unscheduled_use_count;
        // The depth of s is final here, as its inputs finished first. If s has depth 3 and d
        // weighs 2, d becomes at least 5; a deeper chain found earlier is kept.
        if (sx->operation_depth + f->w > dx->operation_depth) dx->operation_depth = sx->operation_depth + f->w;
        walk->top = f->below;
        f->below = walk->spare;
        walk->spare = f;
    }
    return MEM_OK;
}

memerr process_block(dependency_walk *walk, basic_block *b)
{
    extra_info_context *ctx = walk->ctx;
    ctx->current_block = b;
    assert(b->cost >= 0.0f);
    assert(b->top_depth != nullptr && b->bottom_depth != nullptr);
    if (b->top_depth->expr.info == nullptr) {
        ESSL_CHECK(ensure_extra_info(ctx, b->top_depth));
        ESSL_CHECK(ensure_extra_info(ctx, b->bottom_depth));
    }
    node_extra *top = _essl_get_extra_info(b->top_depth);
    for (predecessor_list *p = b->predecessors; p != nullptr; p = p->next) {
        // Only predecessors with a higher postorder number have been processed already. For block
        // 3 with predecessors 5 and 1, block 5 counts and block 1, a back edge, is skipped.
        if (p->block->postorder_visit_number > b->postorder_visit_number) {
            node_extra *pb = _essl_get_extra_info(p->block->bottom_depth);
            if (pb != nullptr && pb->operation_depth > top->operation_depth) top->operation_depth = pb->operation_depth;
        }
    }
    for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) {
        ESSL_CHECK(ensure_extra_info(ctx, phi->phi_node));
        // A phi is available at the block start, so this replaces the starting depth that came
        // from its own weight.
        _essl_get_extra_info(phi->phi_node)->operation_depth = top->operation_depth;
    }
    for (unsigned i = 0; i < b->n_successors; ++i) {
        basic_block *succ = b->successors[i];
        for (phi_list *phi = succ->phi_nodes; phi != nullptr; phi = phi->next) {
            phi_source *src = nullptr;
            ESSL_CHECK(_essl_phi_first_source_from(&ctx->first_sources, phi->phi_node, b, &src));
            // A phi's value is needed at the end of the block it comes from, so the use is charged
            // to this block's `bottom_depth`, not to the phi.
            if (src != nullptr) ESSL_CHECK(add_dependency(walk, src->source, b->bottom_depth, 1));
        }
    }
    if (b->source != nullptr) ESSL_CHECK(add_dependency(walk, b->source, b->bottom_depth, 1));
    for (control_dependent_operation *c = b->control_dependent_ops; c != nullptr; c = c->next) {
        // The use is 0 because `init_extra_info` already counted one for a control-dependent
        // operation.
        ESSL_CHECK(add_dependency(walk, c->op, b->bottom_depth, 0));
    }
    // Ties the end to the start, so that even a block without operations passes its depth on to
    // its successors.
    return add_dependency(walk, b->top_depth, b->bottom_depth, 0);
}

}  // namespace

// The node must not have a record yet. Use counts and depth are left for `init_extra_info`, which
// runs when the pass finds `visited` at 0. Returns null when out of memory, leaving the node
// unchanged.
node_extra *_essl_create_extra_info(mempool *pool, node *n)
{
    assert(n->expr.info == 0);
    node_extra *ex = static_cast<node_extra *>(_essl_mempool_alloc(pool, sizeof(node_extra)));
    if (ex == nullptr) return nullptr;
    ex->earliest_use = -999999;
    ex->latest_use = 9999999;
    ex->visited = 0;
    ex->u.vk3_modifiers.exponent_adjust = 0;
    ex->u.vk3_modifiers.trans_node = nullptr;
    ex->u.vk3_modifiers.swizzle = _essl_create_identity_swizzle(4);
    ex->u.vk3_modifiers.mode = VK3_OUTPUT_NORMAL;
    n->expr.info = ex;
    return ex;
}

memerr _essl_calculate_extra_info(control_flow_graph *cfg, op_weight_fun op_weight, mempool *pool)
{
    extra_info_context ctx;
    ctx.pool = pool;
    ctx.cfg = cfg;
    ctx.control_dependence = &cfg->control_dependence;
    ctx.op_weight = op_weight;
    ctx.current_block = nullptr;
    // The walk's frames live in a pool of their own, released on every path.
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    dependency_walk walk = {&ctx, &tmp, nullptr, nullptr};
    memerr ok = _essl_phi_first_sources_init(&ctx.first_sources, &tmp, &thread_work.extra_info_phi_sources_walked);
    // Descending order puts forward predecessors first. A failure ends the loop but still reaches
    // the destroy below; the node records come from `pool` and outlive it.
    for (int i = (int)cfg->n_blocks - 1; ok && i >= 0; --i) ok = process_block(&walk, cfg->postorder_sequence[i]);
    _essl_mempool_destroy(&tmp);
    return ok;
}

// Compares symbols by pointer and in order: two empty lists are equal, while a list and its proper
// prefix, or the same symbols in another order, are not.
essl_bool _essl_address_symbol_lists_equal(const symbol_list *a, const symbol_list *b)
{
    while (a != nullptr && b != nullptr) {
        if (a->sym != b->sym) return ESSL_FALSE;
        a = a->next;
        b = b->next;
    }
    return a == nullptr && b == nullptr ? ESSL_TRUE : ESSL_FALSE;
}

}  // namespace essl
