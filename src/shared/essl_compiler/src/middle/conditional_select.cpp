// Conditional selects: a branch whose sides only compute values for the phis of
// the join block is replaced by selects on the branch condition, when what would
// then run unconditionally weighs less than the target's limit.
#include "middle/conditional_select.h"

#include <initializer_list>

#include "middle/dominator.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/middle_tables.h"

namespace essl {

namespace {

struct csel_context {
    mempool *pool;
    mempool *tmp_pool;
    control_flow_graph *cfg;
    target_descriptor *desc;
    ptrset visited;
    ptrset walked;
};

struct csel_shape {
    basic_block *a;
    basic_block *t;  // true block or null
    basic_block *f;  // false block or null
    basic_block *j;
};

unsigned count_predecessors(const basic_block *b)
{
    unsigned n = 0;
    for (predecessor_list *p = b->predecessors; p != nullptr; p = p->next) ++n;
    return n;
}

// A branch block that can go. Its phis would go with it while their users stay:
// a block with one predecessor still holds phis when constant folding cut a dead
// loop back edge off it, so a block with phis keeps its branch.
bool plain_branch_block(const basic_block *b)
{
    return b->termination == TERM_KIND_JUMP && b->source == nullptr && b->n_successors == 1 &&
           b->control_dependent_ops == nullptr && b->phi_nodes == nullptr && count_predecessors(b) == 1;
}

bool can_be_optimised(basic_block *a, csel_shape *shape)
{
    if (a->termination != TERM_KIND_JUMP || a->source == nullptr || a->n_successors != 2) return false;
    basic_block *t = a->successors[1], *f = a->successors[0];
    basic_block *t2 = t->n_successors > 0 ? t->successors[0] : nullptr;
    basic_block *f2 = f->n_successors > 0 ? f->successors[0] : nullptr;
    shape->a = a;
    if (t2 == f) {
        shape->t = t;
        shape->f = nullptr;
        shape->j = f;
    } else if (f2 == t) {
        shape->t = nullptr;
        shape->f = f;
        shape->j = t;
    } else if (t2 != nullptr && t2 == f2) {
        shape->t = t;
        shape->f = f;
        shape->j = t2;
    } else {
        return false;
    }
    if (shape->t != nullptr && !plain_branch_block(shape->t)) return false;
    if (shape->f != nullptr && !plain_branch_block(shape->f)) return false;
    if (shape->t == shape->j || shape->f == shape->j || shape->j == a) return false;
    return count_predecessors(shape->j) == 2;
}

// Weight of what the branch blocks compute for J's phis; -1 on failure.
int calculate_phi_weights(csel_context *ctx, const csel_shape *shape)
{
    if (!_essl_middle_empty_ptrset(&ctx->visited)) return -1;
    int sum = 0;
    for (phi_list *phi = shape->j->phi_nodes; phi != nullptr && sum < ctx->desc->csel_weight_limit; phi = phi->next) {
        phi_source *src = phi->phi_node->expr.u.phi.sources;
        for (int k = 0; k < 2 && src != nullptr; ++k, src = src->next) {
            basic_block *from = src->join_block;
            if (from == nullptr || (from != shape->t && from != shape->f)) continue;
            int w = 0;
            if (!_essl_calc_op_weight(src->source, from, ctx->desc, &ctx->visited, &w)) return -1;
            sum += w;
        }
    }
    return sum;
}

// Blocks leave the graph lazily: they are marked here and unlinked once at the
// end, since compacting the block list and both sequences after every change
// would cost the whole graph each time. Output positions stay those from the
// start of the pass until then; a count of the removed blocks before each
// position (a Fenwick tree) gives the position a block would have after
// compaction. Marking allocates nothing, so a change is never left half done.
struct removals {
    unsigned char *gone;  // by output position
    unsigned *tree;       // n + 1 counters
    unsigned n;
};

memerr removals_init(removals *r, mempool *tmp, unsigned n)
{
    r->n = n;
    r->gone = (unsigned char *)_essl_mempool_alloc(tmp, n + 1);
    r->tree = (unsigned *)_essl_mempool_alloc(tmp, sizeof(unsigned) * (n + 1));
    ESSL_CHECK(r->gone && r->tree);
    return MEM_OK;
}

void remove_block(removals *r, basic_block *b)
{
    unsigned pos = (unsigned)b->output_visit_number;
    r->gone[pos] = 1;
    for (unsigned i = pos + 1; i <= r->n; i += i & (0u - i)) r->tree[i] += 1;
}

bool is_removed(const removals *r, const basic_block *b) { return r->gone[b->output_visit_number] != 0; }

struct gone_state {
    const control_flow_graph *cfg;
    const removals *r;
};

// Blocks are numbered by their output position from the start of the pass until its end.
bool gone_in_pass(const void *state, const basic_block *b)
{
    const gone_state *g = static_cast<const gone_state *>(state);
    return !_essl_in_output_sequence(g->cfg, b) || is_removed(g->r, b);
}

// Whether what a branch block alone computes for J's phis takes a vector component at a run-time
// index. As a select's operand it would run whichever way the branch goes, also with an index the
// branch guards against. -1 on failure.
int guards_component_index(csel_context *ctx, const removals *r, const csel_shape *shape)
{
    if (!_essl_middle_empty_ptrset(&ctx->walked)) return -1;
    const gone_state g = {ctx->cfg, r};
    for (phi_list *phi = shape->j->phi_nodes; phi != nullptr; phi = phi->next) {
        for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next) {
            basic_block *from = src->join_block;
            if (from == nullptr || (from != shape->t && from != shape->f)) continue;
            const int found = _essl_takes_component_at_run_time_index(src->source, from, gone_in_pass, &g,
                                                                      ctx->tmp_pool, &ctx->walked);
            if (found != 0) return found;
        }
    }
    return 0;
}

// The block's output position among the blocks not removed.
int live_position(const removals *r, const basic_block *b)
{
    unsigned removed_before = 0;
    for (unsigned i = (unsigned)b->output_visit_number; i > 0; i -= i & (0u - i)) removed_before += r->tree[i];
    return b->output_visit_number - (int)removed_before;
}

void fix_next_links(control_flow_graph *cfg, removals *r)
{
    basic_block **link = &cfg->entry_block;
    while (*link != nullptr) {
        if (is_removed(r, *link)) *link = (*link)->next;
        else link = &(*link)->next;
    }
}

void fix_postorder_sequence(control_flow_graph *cfg, removals *r)
{
    unsigned k = 0;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->postorder_sequence[i];
        if (is_removed(r, b)) continue;
        b->postorder_visit_number = (int)k;
        cfg->postorder_sequence[k++] = b;
    }
}

void fix_output_sequence(control_flow_graph *cfg, removals *r)
{
    unsigned k = 0;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        if (is_removed(r, b)) continue;
        b->output_visit_number = (int)k;
        cfg->output_sequence[k++] = b;
    }
}

// Returns the number of blocks removed, or -1 when out of memory.
int create_conditional_select(csel_context *ctx, removals *r, const csel_shape *shape)
{
    basic_block *a = shape->a, *j = shape->j;
    basic_block *true_from = shape->t != nullptr ? shape->t : a;
    basic_block *false_from = shape->f != nullptr ? shape->f : a;
    for (phi_list *phi = j->phi_nodes; phi != nullptr; phi = phi->next) {
        node *n = phi->phi_node;
        node *tv = nullptr, *fv = nullptr;
        for (phi_source *s = n->expr.u.phi.sources; s != nullptr; s = s->next) {
            if (s->join_block == true_from) tv = s->source;
            else if (s->join_block == false_from) fv = s->source;
        }
        assert(tv != nullptr && fv != nullptr && "phi without a source from each side");
        if (!_essl_node_set_n_children(n, 3, ctx->pool)) return -1;
        n->hdr.kind = EXPR_KIND_TERNARY;
        n->expr.operation = EXPR_OP_CONDITIONAL_SELECT;
        n->hdr.children[0] = a->source;
        n->hdr.children[1] = tv;
        n->hdr.children[2] = fv;
    }
    int pos_a = live_position(r, a), pos_j = live_position(r, j);
    int d = pos_j - pos_a;
    for (basic_block *x : {shape->t, shape->f}) {
        if (x == nullptr) continue;
        int pos_x = live_position(r, x);
        if (pos_x > pos_a && pos_x < pos_j) --d;
    }
    bool a_stays = false;
    if (d > 1) {
        for (predecessor_list *p = a->predecessors; p != nullptr; p = p->next)
            if (live_position(r, p->block) == pos_a - 1 && p->block->n_successors > 1) a_stays = true;
    }
    basic_block *gone[3];
    unsigned n_gone = 0;
    if (a_stays) {
        j->predecessors->block = a;
        j->predecessors->next = nullptr;
        j->predecessor_count = 1;
        a->source = nullptr;
        a->n_successors = 1;
        a->successors[0] = j;
        j->phi_nodes = nullptr;
    } else {
        j->predecessors = a->predecessors;
        j->predecessor_count = a->predecessor_count;
        for (predecessor_list *p = a->predecessors; p != nullptr; p = p->next)
            for (unsigned i = 0; i < p->block->n_successors; ++i)
                if (p->block->successors[i] == a) p->block->successors[i] = j;
        j->phi_nodes = a->phi_nodes;
        for (phi_list *phi = j->phi_nodes; phi != nullptr; phi = phi->next) phi->phi_node->expr.u.phi.block = j;
        if (a->control_dependent_ops != nullptr) {
            control_dependent_operation *last = a->control_dependent_ops;
            for (control_dependent_operation *op = a->control_dependent_ops; op != nullptr; op = op->next) {
                op->block = j;
                last = op;
            }
            last->next = j->control_dependent_ops;
            j->control_dependent_ops = a->control_dependent_ops;
            a->control_dependent_ops = nullptr;
        }
        gone[n_gone++] = a;
    }
    if (shape->t != nullptr) gone[n_gone++] = shape->t;
    if (shape->f != nullptr) gone[n_gone++] = shape->f;
    for (unsigned i = 0; i < n_gone; ++i) remove_block(r, gone[i]);
    return (int)n_gone;
}

memerr optimise_conditional_selects(csel_context *ctx)
{
    ESSL_CHECK(_essl_ptrset_init(&ctx->visited, ctx->tmp_pool));
    ESSL_CHECK(_essl_ptrset_init(&ctx->walked, ctx->tmp_pool));
    control_flow_graph *cfg = ctx->cfg;
    removals r;
    ESSL_CHECK(removals_init(&r, ctx->tmp_pool, cfg->n_blocks));
    // The blocks a change removes all come at or before the block under test in
    // postorder, so walking the sequence as it was and passing over removed
    // blocks meets the blocks in the order that compacting would give.
    unsigned live = cfg->n_blocks;
    memerr ok = MEM_OK;
    for (unsigned i = 0; i < cfg->n_blocks && ok; ++i) {
        basic_block *a = cfg->postorder_sequence[i];
        if (is_removed(&r, a)) continue;
        csel_shape shape;
        if (!can_be_optimised(a, &shape)) continue;
        int w = calculate_phi_weights(ctx, &shape);
        if (w < 0) {
            ok = MEM_ERROR;
            break;
        }
        if (w >= ctx->desc->csel_weight_limit) continue;
        const int guards = guards_component_index(ctx, &r, &shape);
        if (guards < 0) {
            ok = MEM_ERROR;
            break;
        }
        if (guards != 0) continue;
        int removed = create_conditional_select(ctx, &r, &shape);
        if (removed < 0) {
            ok = MEM_ERROR;
            break;
        }
        live -= (unsigned)removed;
        if (live <= 2) break;
    }
    fix_next_links(cfg, &r);
    fix_postorder_sequence(cfg, &r);
    fix_output_sequence(cfg, &r);
    cfg->n_blocks = live;
    return ok;
}

}  // namespace

memerr _essl_optimise_conditional_selects(pass_run_context *pr_ctx, symbol *func)
{
    csel_context ctx;
    ctx.pool = pr_ctx->pool;
    ctx.tmp_pool = pr_ctx->tmp_pool;
    ctx.cfg = func->control_flow_graph;
    ESSL_CHECK(ctx.cfg);
    ctx.desc = pr_ctx->desc;
    memerr result = optimise_conditional_selects(&ctx);
    ESSL_CHECK(_essl_compute_dominance_information(pr_ctx->pool, func));
    _essl_validate_control_flow_graph(ctx.cfg);
    return result;
}

}  // namespace essl
