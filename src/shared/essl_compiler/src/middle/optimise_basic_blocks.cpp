// Block merging (a block and its only-entered successor become one) and joining
// (an empty jump block disappears into its successor), and relinking of a graph's
// block list after blocks were removed.
#include "middle/optimise_basic_blocks.h"
#include "common/work_counters.h"

#include "middle/dominator.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/middle_tables.h"
#include "middle/node_walk_stack.h"

namespace essl {

namespace {

bool removed(const basic_block *b) { return b->output_visit_number == BLOCK_REMOVED; }

bool single_predecessor(const basic_block *b) { return b->predecessors != nullptr && b->predecessors->next == nullptr; }

// True when `later` comes directly after `earlier` in output order, removed blocks
// in between being skipped (it is then the fall-through of `earlier`).
bool follows(const control_flow_graph *cfg, const basic_block *later, const basic_block *earlier)
{
    int from = earlier->output_visit_number;
    int to = later->output_visit_number;
    if (removed(earlier) || removed(later) || from >= to) return false;
    for (int i = from + 1; i < to; ++i) {
        ESSL_COUNT_WORK(thread_work.block_joins_walked);
        if (!removed(cfg->output_sequence[i])) return false;
    }
    return true;
}

// What the sequence merge keeps for the block that takes in its successors: the
// first output slot after it that is not removed, and the end of its operation
// list. Both only move forward while a chain is merged into the block, so the chain
// costs time linear in its length.
struct merge_cursor {
    int next_kept;
    control_dependent_operation **tail;
};

// follows(cfg, later, earlier) for the block of the cursor.
bool follows_cursor(const control_flow_graph *cfg, const basic_block *later, const basic_block *earlier,
                    merge_cursor *cur)
{
    int to = later->output_visit_number;
    if (removed(earlier) || removed(later) || earlier->output_visit_number >= to) return false;
    while (cur->next_kept < to && removed(cfg->output_sequence[cur->next_kept])) ++cur->next_kept;
    return cur->next_kept >= to;
}

bool can_merge(const control_flow_graph *cfg, const basic_block *b, merge_cursor *cur)
{
    if (b->termination != TERM_KIND_JUMP || b->source != nullptr || b->n_successors < 1) return false;
    const basic_block *s = b->successors[0];
    if (s == nullptr || s == b || removed(s) || !single_predecessor(s)) return false;
    return follows_cursor(cfg, s, b, cur) || s->n_successors <= 1;
}

memerr merge(mempool *pool, control_flow_graph *cfg, basic_block *b, merge_cursor *cur)
{
    basic_block *s = b->successors[0];
    for (phi_list *phi = s->phi_nodes; phi != nullptr; phi = phi->next) {
        node *n = phi->phi_node;
        phi_source *src = n->expr.u.phi.sources;
        assert(src != nullptr && src->next == nullptr && "merged block's phi with other than one source");
        if (n->hdr.child_array_size < 1) ESSL_CHECK(_essl_node_set_n_children(n, 1, pool));
        _essl_rewrite_node_to_transfer(n, src->source);
    }
    s->phi_nodes = nullptr;
    control_dependent_operation **tail = cur->tail != nullptr ? cur->tail : &b->control_dependent_ops;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = s->control_dependent_ops;
    for (; *tail != nullptr; tail = &(*tail)->next) (*tail)->block = b;
    cur->tail = tail;
    s->control_dependent_ops = nullptr;
    assert(s->n_successors <= 2);
    b->termination = s->termination;
    b->n_successors = s->n_successors;
    b->successors = s->successors;
    b->source = s->source;
    for (unsigned i = 0; i < s->n_successors; ++i) {
        basic_block *x = s->successors[i];
        if (x == nullptr) continue;
        for (predecessor_list *p = x->predecessors; p != nullptr; p = p->next)
            if (p->block == s) p->block = b;
        for (phi_list *phi = x->phi_nodes; phi != nullptr; phi = phi->next)
            for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next)
                if (src->join_block == s) src->join_block = b;
    }
    s->output_visit_number = BLOCK_REMOVED;
    if (s == cfg->exit_block) cfg->exit_block = b;
    return MEM_OK;
}

memerr finish(pass_run_context *pr_ctx, symbol *func)
{
    control_flow_graph *cfg = func->control_flow_graph;
    _essl_correct_output_sequence_list(cfg);
    ESSL_CHECK(_essl_compute_dominance_information(pr_ctx->pool, func));
    _essl_validate_control_flow_graph(cfg);
    return MEM_OK;
}

// Per run of the block join: what it would otherwise find by walking lists that
// grow with the number of branches into one join point. Blocks are indexed by
// their output slot, which stays put while the pass runs.
struct join_entry {
    join_entry *next;
    phi_source *src;
    node *phi;
    basic_block *owner;  // the block whose phi it is
};

// A phi of a joined block whose sources went into a phi of its successor: entries
// of the moved sources now belong to `phi`, in `owner`.
struct phi_forward {
    node *phi;
    basic_block *owner;
};

// Where the current join put the sources of a phi of B: from `head` to `tail` in
// the phi that took them, for another phi that takes the same one.
struct moved_sources {
    phi_source *head;
    phi_source *tail;
};

struct join_tables {
    mempool *tmp;
    unsigned n;
    int *pred_count;                  // entries in the block's predecessor list
    predecessor_list **pred_tail;     // last entry of the block's predecessor list
    unsigned *kept_from;              // towards the first slot at or after it whose block is not removed
    predecessor_list **entry_in_succ;  // for a block with one successor: its entry there
    join_entry **first;               // phi sources whose join_block is the block, in
    join_entry **last;                // phi order and source order of their block
    ptrset done;                      // phis whose source was replaced by the current join
    ptrdict forward;                  // phi of a joined block -> phi_forward
    ptrdict tails;                    // phi -> last of its sources
    ptrdict moved;                    // phi of B -> moved_sources, for the current join
};

// The phi, and its block, that an entry's source belongs to now: sources move on
// with their nodes, from a joined block's phi to its successor's, without new entries.
phi_forward resolve(join_tables *t, node *phi, basic_block *owner)
{
    phi_forward r = {phi, owner};
    phi_forward *f;
    while ((f = (phi_forward *)_essl_ptrdict_lookup(&t->forward, r.phi)) != nullptr) {
        ESSL_COUNT_WORK(thread_work.block_joins_walked);
        phi_forward *next = (phi_forward *)_essl_ptrdict_lookup(&t->forward, f->phi);
        if (next != nullptr) *f = *next;  // halve the chain for later lookups
        r = *f;
    }
    return r;
}

// The last source of a phi whose first is `first`.
phi_source *tail_of(join_tables *t, node *phi, phi_source *first)
{
    phi_source *last = (phi_source *)_essl_ptrdict_lookup(&t->tails, phi);
    if (last != nullptr) return last;
    for (last = first; last->next != nullptr; last = last->next) ESSL_COUNT_WORK(thread_work.block_joins_walked);
    return last;
}

memerr set_tail(join_tables *t, node *phi, phi_source *last)
{
    if (last == nullptr) {
        (void)_essl_ptrdict_remove(&t->tails, phi);
        return MEM_OK;
    }
    return _essl_ptrdict_insert(&t->tails, phi, last);
}

int slot_of(const join_tables *t, const control_flow_graph *cfg, const basic_block *b)
{
    if (b == nullptr) return -1;
    int k = b->output_visit_number;
    if (k < 0 || (unsigned)k >= t->n || cfg->output_sequence[k] != b) return -1;
    return k;
}

memerr add_entry(join_tables *t, const control_flow_graph *cfg, phi_source *src, node *phi, basic_block *owner)
{
    int k = slot_of(t, cfg, src->join_block);
    if (k < 0) return MEM_OK;  // no block of the graph: never the block under test
    join_entry *e = (join_entry *)_essl_mempool_alloc(t->tmp, sizeof(join_entry));
    ESSL_CHECK(e);
    e->next = nullptr;
    e->src = src;
    e->phi = phi;
    e->owner = owner;
    if (t->last[k] == nullptr) t->first[k] = e;
    else t->last[k]->next = e;
    t->last[k] = e;
    return MEM_OK;
}

memerr init_tables(join_tables *t, mempool *tmp, const control_flow_graph *cfg)
{
    t->tmp = tmp;
    t->n = cfg->n_blocks;
    t->pred_count = (int *)_essl_mempool_alloc(tmp, (t->n + 1) * sizeof(int));
    t->entry_in_succ = (predecessor_list **)_essl_mempool_alloc(tmp, (t->n + 1) * sizeof(predecessor_list *));
    t->first = (join_entry **)_essl_mempool_alloc(tmp, (t->n + 1) * sizeof(join_entry *));
    t->last = (join_entry **)_essl_mempool_alloc(tmp, (t->n + 1) * sizeof(join_entry *));
    t->kept_from = (unsigned *)_essl_mempool_alloc(tmp, (t->n + 1) * sizeof(unsigned));
    t->pred_tail = (predecessor_list **)_essl_mempool_alloc(tmp, (t->n + 1) * sizeof(predecessor_list *));
    if (t->pred_count == nullptr || t->entry_in_succ == nullptr || t->first == nullptr || t->last == nullptr ||
        t->kept_from == nullptr || t->pred_tail == nullptr)
        return MEM_ERROR;
    for (unsigned i = 0; i < t->n; ++i) t->kept_from[i] = removed(cfg->output_sequence[i]) ? i + 1 : i;
    t->kept_from[t->n] = t->n;
    for (unsigned i = 0; i < t->n; ++i) {
        t->pred_count[i] = 0;
        t->entry_in_succ[i] = nullptr;
        t->first[i] = nullptr;
        t->last[i] = nullptr;
    }
    ESSL_CHECK(_essl_ptrset_init(&t->done, tmp));
    ESSL_CHECK(_essl_ptrdict_init(&t->forward, tmp));
    ESSL_CHECK(_essl_ptrdict_init(&t->tails, tmp));
    ESSL_CHECK(_essl_ptrdict_init(&t->moved, tmp));
    for (unsigned i = 0; i < t->n; ++i) {
        basic_block *b = cfg->output_sequence[i];
        for (predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
            ESSL_COUNT_WORK(thread_work.block_joins_walked);
            ++t->pred_count[i];
            t->pred_tail[i] = l;
            int k = slot_of(t, cfg, l->block);
            if (k >= 0 && l->block->n_successors == 1 && l->block->successors[0] == b) t->entry_in_succ[k] = l;
        }
        for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) {
            phi_source *last = nullptr;
            for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next) {
                ESSL_COUNT_WORK(thread_work.block_joins_walked);
                ESSL_CHECK(add_entry(t, cfg, src, phi->phi_node, b));
                last = src;
            }
            if (last != nullptr) ESSL_CHECK(_essl_ptrdict_insert(&t->tails, phi->phi_node, last));
        }
    }
    return MEM_OK;
}

// The first slot at or after k whose block is not removed (t->n when there is none).
unsigned first_kept(join_tables *t, unsigned k)
{
    while (t->kept_from[k] != k) {
        ESSL_COUNT_WORK(thread_work.block_joins_walked);
        unsigned next = t->kept_from[k];
        t->kept_from[k] = t->kept_from[next];  // halve the path for later lookups
        k = next;
    }
    return k;
}

// follows() for a graph whose blocks are in the tables' slots: removed blocks in
// between are skipped in one step each over the whole pass.
bool follows_in(const control_flow_graph *cfg, join_tables *t, const basic_block *later, const basic_block *earlier)
{
    const int from = slot_of(t, cfg, earlier);
    const int to = slot_of(t, cfg, later);
    if (from < 0 || to < 0) return follows(cfg, later, earlier);
    if (removed(earlier) || removed(later) || from >= to) return false;
    return first_kept(t, (unsigned)from + 1) >= (unsigned)to;
}

// A phi source of S that still comes from B. Entries go stale when a join
// retargets or drops their source, or drops the phi's block; a source moved into
// another phi counts for the phi it is in now.
bool live_entry(join_tables *t, const join_entry *e, const basic_block *b, const basic_block *s)
{
    return e->src->join_block == b && resolve(t, e->phi, e->owner).owner == s;
}

// True when `p` is a predecessor of `of`: the predecessor lists follow the
// successor slots throughout the pass.
bool is_predecessor(const basic_block *p, const basic_block *of)
{
    for (unsigned i = 0; i < p->n_successors; ++i)
        if (p->successors[i] == of) return true;
    return false;
}

// Weight of what S's phis take from B, each shared node counted once; -1 on failure.
int phi_weight_from(pass_run_context *pr_ctx, join_tables *t, ptrset *visited, basic_block *b, basic_block *s,
                    int kb)
{
    if (!_essl_middle_empty_ptrset(visited)) return -1;
    int total = 0;
    for (const join_entry *e = t->first[kb]; e != nullptr; e = e->next) {
        ESSL_COUNT_WORK(thread_work.block_joins_walked);
        if (!live_entry(t, e, b, s)) continue;
        int w = 0;
        if (!_essl_calc_op_weight(e->src->source, b, pr_ctx->desc, visited, &w)) return -1;
        total += w;
    }
    return total;
}

// A block joined away in this pass, or one an earlier pass took out of the graph.
bool gone_from_graph(const void *state, const basic_block *b)
{
    const control_flow_graph *cfg = static_cast<const control_flow_graph *>(state);
    return removed(b) || !_essl_in_output_sequence(cfg, b);
}

// Whether what S's phis take from B alone takes a vector component at a run-time index (see
// _essl_takes_component_at_run_time_index); -1 on failure.
int takes_component_from(pass_run_context *pr_ctx, const control_flow_graph *cfg, join_tables *t, ptrset *walked,
                         basic_block *b, basic_block *s, int kb)
{
    if (!_essl_middle_empty_ptrset(walked)) return -1;
    for (const join_entry *e = t->first[kb]; e != nullptr; e = e->next) {
        if (!live_entry(t, e, b, s)) continue;
        const int found = _essl_takes_component_at_run_time_index(e->src->source, b, gone_from_graph, cfg,
                                                                  pr_ctx->tmp_pool, walked);
        if (found != 0) return found;
    }
    return 0;
}

// Adds to `escaping` every phi that is read other than as a phi source leaving its
// own block: as an operand, a block's source, a control-dependent operation, or a
// phi source on another edge. Such a phi must stay in a block of the graph.
memerr find_escaping_phis(mempool *tmp, control_flow_graph *cfg, ptrset *escaping)
{
    ptrset seen;
    ESSL_CHECK(_essl_ptrset_init(&seen, tmp));
    node_walk_stack stack(tmp);
    auto push = [&](node *n) -> memerr {
        if (n == nullptr || _essl_ptrset_has(&seen, n)) return MEM_OK;
        ESSL_CHECK(_essl_ptrset_insert(&seen, n));
        return stack.push(n) ? MEM_OK : MEM_ERROR;
    };
    auto read = [&](node *n) -> memerr {
        if (n != nullptr && n->hdr.kind == EXPR_KIND_PHI) ESSL_CHECK(_essl_ptrset_insert(escaping, n));
        return push(n);
    };
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next) {
            for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next) {
                node *v = src->source;
                if (v != nullptr && v->hdr.kind == EXPR_KIND_PHI && v->expr.u.phi.block == src->join_block)
                    ESSL_CHECK(push(v));
                else
                    ESSL_CHECK(read(v));
            }
        }
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
            ESSL_CHECK(read(op->op));
        ESSL_CHECK(read(b->source));
    }
    while (!stack.empty()) {
        node *n = stack.pop();
        for (unsigned i = 0; i < n->hdr.n_children; ++i) ESSL_CHECK(read(n->hdr.children[i]));
    }
    return MEM_OK;
}

bool can_join(pass_run_context *pr_ctx, control_flow_graph *cfg, join_tables *t, ptrset *visited, ptrset *walked,
              ptrset *escaping, basic_block *b)
{
    // The entry block stays: it has no predecessors, and its successor would become
    // an entry with predecessors.
    if (b == cfg->entry_block || b == cfg->exit_block) return false;
    if (b->control_dependent_ops != nullptr || b->termination != TERM_KIND_JUMP || b->source != nullptr ||
        b->n_successors != 1)
        return false;
    basic_block *s = b->successors[0];
    const int kb = slot_of(t, cfg, b);
    const int ks = slot_of(t, cfg, s);
    if (s == nullptr || s == b || kb < 0 || ks < 0 || t->pred_count[ks] == 1) return false;
    for (predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
        ESSL_COUNT_WORK(thread_work.block_joins_walked);
        basic_block *p = l->block;
        if (p->n_successors <= 1) continue;
        if (p->n_successors > 2) return false;
        basic_block *sibling = p->successors[0] == b ? p->successors[1] : p->successors[0];
        if (sibling != nullptr && !follows_in(cfg, t, sibling, p)) {
            if (!(follows_in(cfg, t, b, p) && (follows_in(cfg, t, s, b) || follows_in(cfg, t, sibling, b))))
                return false;
        }
        if (is_predecessor(p, s)) return false;
    }
    if (t->pred_count[kb] == 1 && b->phi_nodes == nullptr) {
        // What B computes for S then runs in B's predecessor; where that one branches, also on the other
        // way, where a component index B's branch guards against may be out of the vector.
        const basic_block *p = b->predecessors != nullptr ? b->predecessors->block : nullptr;
        const bool straight = p != nullptr && p->n_successors <= 1;
        int w = phi_weight_from(pr_ctx, t, visited, b, s, kb);
        if (w >= 0 && w < pr_ctx->desc->blockelim_weight_limit &&
            (straight || takes_component_from(pr_ctx, cfg, t, walked, b, s, kb) == 0))
            return true;
    }
    if (b->phi_nodes != nullptr && s->phi_nodes == nullptr) return false;
    // The join drops B's phis, passing their sources on to S's phis; a phi read
    // anywhere else (by operations in a loop that B enters, say) would be left
    // outside the graph.
    for (phi_list *phi = b->phi_nodes; phi != nullptr; phi = phi->next)
        if (_essl_ptrset_has(escaping, phi->phi_node)) return false;
    for (const join_entry *e = t->first[kb]; e != nullptr; e = e->next) {
        ESSL_COUNT_WORK(thread_work.block_joins_walked);
        if (!live_entry(t, e, b, s)) continue;
        node *v = e->src->source;
        if (v->hdr.kind != EXPR_KIND_PHI || v->expr.u.phi.block != b) return false;
    }
    return true;
}

// Takes B's entry out of S's predecessor list and puts B's own entries in its
// place. The order of the list does not matter: the dominance information
// rebuilds all lists from the successor slots at the end of the pass.
void move_predecessors(join_tables *t, const control_flow_graph *cfg, basic_block *b, basic_block *s, int kb, int ks)
{
    predecessor_list *at = t->entry_in_succ[kb];
    predecessor_list *head = b->predecessors;
    const bool found = at != nullptr && at->block == b;
    if (!found) {
        // B's entry was not where the graph's edges put it: walk S's list.
        int n = 0;
        predecessor_list **p = &s->predecessors;
        predecessor_list *last = nullptr;
        while (*p != nullptr) {
            ESSL_COUNT_WORK(thread_work.block_joins_walked);
            if ((*p)->block == b) *p = (*p)->next;
            else {
                ++n;
                last = *p;
                p = &(*p)->next;
            }
        }
        *p = head;
        t->pred_tail[ks] = head != nullptr ? t->pred_tail[kb] : last;
        t->pred_count[ks] = n + t->pred_count[kb];
    } else if (head != nullptr) {
        predecessor_list *tail = t->pred_tail[kb];
        if (tail == nullptr || tail->next != nullptr) {
            for (tail = head; tail->next != nullptr; tail = tail->next) ESSL_COUNT_WORK(thread_work.block_joins_walked);
        }
        const bool at_was_last = at->next == nullptr;
        at->block = head->block;
        int kh = slot_of(t, cfg, head->block);
        if (kh >= 0 && t->entry_in_succ[kh] == head) t->entry_in_succ[kh] = at;
        tail->next = at->next;
        at->next = head->next;
        if (at_was_last) t->pred_tail[ks] = tail == head ? at : tail;
    } else if (at->next != nullptr) {
        predecessor_list *gone = at->next;
        at->block = gone->block;
        at->next = gone->next;
        if (at->next == nullptr) t->pred_tail[ks] = at;
        int kg = slot_of(t, cfg, gone->block);
        if (kg >= 0 && t->entry_in_succ[kg] == gone) t->entry_in_succ[kg] = at;
    } else {
        predecessor_list **p = &s->predecessors;
        predecessor_list *last = nullptr;
        while (*p != at) {
            ESSL_COUNT_WORK(thread_work.block_joins_walked);
            last = *p;
            p = &(*p)->next;
        }
        *p = nullptr;
        t->pred_tail[ks] = last;
    }
    if (found) t->pred_count[ks] += t->pred_count[kb] - 1;
    b->predecessors = nullptr;
    t->pred_tail[kb] = nullptr;
    t->entry_in_succ[kb] = nullptr;
}

memerr join(pass_run_context *pr_ctx, const control_flow_graph *cfg, join_tables *t, basic_block *b)
{
    basic_block *s = b->successors[0];
    const int kb = slot_of(t, cfg, b);
    const int ks = slot_of(t, cfg, s);
    b->output_visit_number = BLOCK_REMOVED;
    t->kept_from[kb] = (unsigned)kb + 1;
    basic_block *single_pred = b->predecessors != nullptr ? b->predecessors->block : nullptr;
    for (predecessor_list *l = b->predecessors; l != nullptr; l = l->next) {
        ESSL_COUNT_WORK(thread_work.block_joins_walked);
        basic_block *p = l->block;
        for (unsigned i = 0; i < p->n_successors; ++i)
            if (p->successors[i] == b) p->successors[i] = s;
        assert((p->source == nullptr || p->n_successors < 2 || follows(cfg, p->successors[0], p) ||
                follows(cfg, p->successors[1], p)) &&
               "conditional branch without fall-through after a join");
    }
    ESSL_CHECK(_essl_middle_empty_ptrset(&t->done));
    ESSL_CHECK(_essl_middle_empty_ptrdict(&t->moved));
    for (join_entry *e = t->first[kb]; e != nullptr; e = e->next) {
        ESSL_COUNT_WORK(thread_work.block_joins_walked);
        if (!live_entry(t, e, b, s)) continue;
        node *phi = resolve(t, e->phi, e->owner).phi;
        if (_essl_ptrset_has(&t->done, phi)) continue;
        ESSL_CHECK(_essl_ptrset_insert(&t->done, phi));
        phi_source *src = e->src;
        node *v = src->source;
        if (v->hdr.kind == EXPR_KIND_PHI && v->expr.u.phi.block == b) {
            // The source becomes the first of v's sources, the others following it
            // in their order: moved over from v, which goes with B, or copied when
            // an earlier phi of S took them.
            phi_source *o = v->expr.u.phi.sources;
            if (o == nullptr) {
                phi_source **p = &phi->expr.u.phi.sources;
                phi_source *before = nullptr;
                while (*p != src) {
                    ESSL_COUNT_WORK(thread_work.block_joins_walked);
                    before = *p;
                    p = &(*p)->next;
                }
                *p = src->next;
                if (src->next == nullptr) ESSL_CHECK(set_tail(t, phi, before));
                continue;
            }
            phi_source *after = src->next;
            moved_sources *m = (moved_sources *)_essl_ptrdict_lookup(&t->moved, v);
            if (m == nullptr) {
                src->source = o->source;
                src->join_block = o->join_block;
                ESSL_CHECK(add_entry(t, cfg, src, phi, s));
                // v's first source now lives on in src; its entry must not match.
                o->join_block = nullptr;
                phi_source *last = src;
                if (o->next != nullptr) {
                    last = tail_of(t, v, o);
                    src->next = o->next;
                    o->next = nullptr;
                }
                last->next = after;
                if (after == nullptr) ESSL_CHECK(set_tail(t, phi, last));
                phi_forward *f = (phi_forward *)_essl_mempool_alloc(t->tmp, sizeof(phi_forward));
                m = (moved_sources *)_essl_mempool_alloc(t->tmp, sizeof(moved_sources));
                if (f == nullptr || m == nullptr) return MEM_ERROR;
                f->phi = phi;
                f->owner = s;
                m->head = src;
                m->tail = last;
                ESSL_CHECK(_essl_ptrdict_insert(&t->forward, v, f));
                ESSL_CHECK(_essl_ptrdict_insert(&t->moved, v, m));
                continue;
            }
            src->source = m->head->source;
            src->join_block = m->head->join_block;
            ESSL_CHECK(add_entry(t, cfg, src, phi, s));
            phi_source *prev = src;
            for (phi_source *q = m->head; q != m->tail;) {
                q = q->next;
                ESSL_COUNT_WORK(thread_work.block_joins_walked);
                phi_source *c = (phi_source *)_essl_mempool_alloc(pr_ctx->pool, sizeof(phi_source));
                ESSL_CHECK(c);
                c->source = q->source;
                c->join_block = q->join_block;
                c->next = nullptr;
                prev->next = c;
                prev = c;
                ESSL_CHECK(add_entry(t, cfg, c, phi, s));
            }
            prev->next = after;
            if (after == nullptr) ESSL_CHECK(set_tail(t, phi, prev));
        } else {
            src->join_block = single_pred;
            if (single_pred != nullptr) ESSL_CHECK(add_entry(t, cfg, src, phi, s));
        }
    }
    move_predecessors(t, cfg, b, s, kb, ks);
    s->predecessor_count = t->pred_count[ks];
    return MEM_OK;
}

}  // namespace

void _essl_correct_output_sequence_list(control_flow_graph *cfg)
{
    basic_block *exit = cfg->exit_block;
    basic_block *first = nullptr;
    basic_block *last = nullptr;
    unsigned kept = 0;
    for (basic_block *b = cfg->entry_block; b != nullptr; b = b->next) {
        if (b == exit || removed(b)) continue;
        if (last == nullptr) first = b;
        else last->next = b;
        last = b;
        ++kept;
    }
    if (last == nullptr) first = exit;
    else last->next = exit;
    exit->next = nullptr;
    cfg->entry_block = first;
    cfg->n_blocks = kept + 1;
}

memerr _essl_optimise_basic_block_sequences(pass_run_context *pr_ctx, symbol *func)
{
    control_flow_graph *cfg = func->control_flow_graph;
    ESSL_CHECK(cfg);
    for (basic_block *b = cfg->entry_block; b != nullptr; b = b->next) {
        if (removed(b)) continue;
        merge_cursor cur = {b->output_visit_number + 1, nullptr};
        while (can_merge(cfg, b, &cur)) ESSL_CHECK(merge(pr_ctx->pool, cfg, b, &cur));
    }
    return finish(pr_ctx, func);
}

memerr _essl_optimise_basic_block_joins(pass_run_context *pr_ctx, symbol *func)
{
    control_flow_graph *cfg = func->control_flow_graph;
    ESSL_CHECK(cfg);
    ptrset visited, walked;
    ESSL_CHECK(_essl_ptrset_init(&visited, pr_ctx->tmp_pool));
    ESSL_CHECK(_essl_ptrset_init(&walked, pr_ctx->tmp_pool));
    // Joins only copy phi sources with their edges, so which phis escape does not change.
    ptrset escaping;
    ESSL_CHECK(_essl_ptrset_init(&escaping, pr_ctx->tmp_pool));
    ESSL_CHECK(find_escaping_phis(pr_ctx->tmp_pool, cfg, &escaping));
    join_tables tables;
    ESSL_CHECK(init_tables(&tables, pr_ctx->tmp_pool, cfg));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        if (can_join(pr_ctx, cfg, &tables, &visited, &walked, &escaping, b)) ESSL_CHECK(join(pr_ctx, cfg, &tables, b));
    }
    return finish(pr_ctx, func);
}

}  // namespace essl
