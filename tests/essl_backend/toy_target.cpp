/*
 * Builds small programs for the liveness code, runs it on them and compares the results. toy_build
 * turns successor lists and word specs into a control-flow graph with linked words, and
 * toy_renumber numbers the cycles downwards, so a higher position means earlier in the program.
 * Phis are added after toy_build because they need the graph's predecessor lists. toy_liveness
 * then runs the analysis with toy_block_handler as the callback that marks definitions and uses.
 * Nodes, words and graph live in the mempool; a toy_program only points at them, so the pool must
 * outlive it.
 */
#include "toy_target.h"

#include <sstream>

#include "common/essl_list.h"

using namespace essl;

namespace backend_test {

// The addition gets no operands: callers need only a distinct node with a size. That size sits in
// the basic type, where toy_mask_from_node reads it back.
node *toy_value(mempool *pool, unsigned n)
{
    node *v = _essl_new_node(pool, EXPR_KIND_BINARY, 0);
    v->expr.operation = EXPR_OP_ADD;
    v->hdr.type = _essl_new_basic_type(pool, TYPE_FLOAT, n, SIZE_FP32, INT_SIGNED);
    return v;
}

// One bit per component, starting at the lowest: size 3 gives (1 << 3) - 1 = 7. The node must
// already have a basic type.
unsigned toy_mask_from_node(node *n) { return (1u << n->hdr.type->u.basic.vec_size) - 1u; }

// Walks from the last word to the first, so positions are marked in rising order. A word at cycle
// 2 gives definition 23, uses 24, move target 25 and move source 26. In program order the move
// therefore runs first, the word's uses can read its target, and the definition comes last. Each
// mark gets the address of the word's own field, so a reference leads back to the operand in the
// word.
memerr toy_block_handler(liveness_context *ctx, basic_block *block, void *)
{
    for (instruction_word *w = static_cast<instruction_word *>(block->latest_instruction_word); w != nullptr;
         w = w->predecessor) {
        toy_word *t = reinterpret_cast<toy_word *>(w);
        if (t->def != nullptr) {
            ESSL_CHECK(_essl_liveness_mark_def(ctx, &t->def, 10 * w->cycle + 3, toy_mask_from_node(t->def), 0));
        }
        for (unsigned i = 0; i < 2; ++i) {
            if (t->uses[i] != nullptr) {
                ESSL_CHECK(_essl_liveness_mark_use(ctx, &t->uses[i], 10 * w->cycle + 4, t->use_masks[i], 0, 0));
            }
        }
        // move_dst alone tells whether the move slot is filled; toy_insert_move sets source and
        // target together.
        if (t->move_dst != nullptr) {
            ESSL_CHECK(_essl_liveness_mark_def(ctx, &t->move_dst, 10 * w->cycle + 5, toy_mask_from_node(t->move_dst), 0));
            ESSL_CHECK(_essl_liveness_mark_use(ctx, &t->move_src, 10 * w->cycle + 6, toy_mask_from_node(t->move_src), 0, 0));
        }
    }
    return MEM_OK;
}

void toy_insert_cycle(basic_block *block, int position)
{
    for (instruction_word *w = static_cast<instruction_word *>(block->earliest_instruction_word); w != nullptr;
         w = w->successor) {
        // Tests the lowest point of a word, its definition, so a word moves only if all its points
        // lie at or above the position. With position 43, cycle 4 becomes 5 and cycle 3 stays,
        // which leaves cycle 4 free. With position 44, the word at cycle 4 stays too. The block's
        // top_cycle and bottom_cycle are not touched.
        if (10 * w->cycle + 3 >= position) w->cycle += 1;
    }
}

// The index may run from 0 to the current word count, which appends. The word's cycle is not set
// here: the caller gives it one or calls toy_renumber.
void toy_link_word(toy_program &p, unsigned b, unsigned at, toy_word *w)
{
    std::vector<toy_word *> &ws = p.words[b];
    basic_block *blk = p.cfg->output_sequence[b];
    // The vector may reallocate here, but it holds pointers, so the header addresses linked below
    // stay valid.
    ws.insert(ws.begin() + at, w);
    w->hdr.predecessor = at > 0 ? &ws[at - 1]->hdr : nullptr;
    w->hdr.successor = at + 1 < ws.size() ? &ws[at + 1]->hdr : nullptr;
    if (w->hdr.predecessor != nullptr) w->hdr.predecessor->successor = &w->hdr;
    if (w->hdr.successor != nullptr) w->hdr.successor->predecessor = &w->hdr;
    blk->earliest_instruction_word = &ws.front()->hdr;
    blk->latest_instruction_word = &ws.back()->hdr;
}

static essl_bool toy_in_cycle(const instruction_word *) { return ESSL_TRUE; }
static void toy_move(instruction_word *, int) {}
const word_cycle_ops toy_word_ops = {toy_in_cycle, toy_move};

// Only size 2 gives the mask 3, binary 11.
essl_bool toy_two_components(live_range *r) { return toy_mask_from_node(r->var) == 3 ? ESSL_TRUE : ESSL_FALSE; }

// Needs at least one block and one entry in words for each block, even if that entry is empty. Any
// edge list goes in as given; a successor listed twice would also appear twice among the target's
// predecessors.
void toy_build(toy_program &p, mempool *pool, const std::vector<std::vector<unsigned>> &successors,
               const std::vector<std::vector<toy_word_spec>> &words)
{
    p.pool = pool;
    unsigned n = (unsigned)successors.size();
    control_flow_graph *cfg = static_cast<control_flow_graph *>(_essl_mempool_alloc(pool, sizeof(control_flow_graph)));
    _essl_ptrdict_init(&cfg->control_dependence, pool);
    cfg->n_blocks = n;
    cfg->output_sequence = static_cast<basic_block **>(_essl_mempool_alloc(pool, n * sizeof(basic_block *)));
    cfg->postorder_sequence = static_cast<basic_block **>(_essl_mempool_alloc(pool, n * sizeof(basic_block *)));
    for (unsigned i = 0; i < n; ++i) {
        basic_block *b = _essl_new_basic_block(pool);
        b->output_visit_number = (int)i;
        // Postorder is simply the output order reversed: with 4 blocks, block 0 gets number 3 and
        // block 3 gets 0.
        b->postorder_visit_number = (int)(n - 1 - i);
        cfg->output_sequence[i] = b;
        cfg->postorder_sequence[n - 1 - i] = b;
        if (i > 0) cfg->output_sequence[i - 1]->next = b;
    }
    // Edges need a second pass, because a successor may have a higher index and must exist before
    // it is linked.
    for (unsigned i = 0; i < n; ++i) {
        basic_block *b = cfg->output_sequence[i];
        b->n_successors = (unsigned)successors[i].size();
        for (unsigned s = 0; s < b->n_successors; ++s) {
            basic_block *t = cfg->output_sequence[successors[i][s]];
            b->successors[s] = t;
            predecessor_list *pl = LIST_NEW(pool, predecessor_list);
            pl->block = b;
            // Appending while i rises keeps each predecessor list in ascending block order.
            // toy_add_phi pairs its sources with predecessors by this order.
            LIST_INSERT_BACK(&t->predecessors, pl);
            t->predecessor_count += 1;
        }
        // Two successors also end in a plain jump; only a block without successors is an exit.
        b->termination = b->n_successors == 0 ? TERM_KIND_EXIT : TERM_KIND_JUMP;
    }
    cfg->entry_block = cfg->output_sequence[0];
    cfg->exit_block = cfg->output_sequence[n - 1];
    p.cfg = cfg;
    p.words.assign(n, {});
    for (unsigned i = 0; i < n; ++i) {
        for (const toy_word_spec &s : words[i]) {
            toy_word *w = static_cast<toy_word *>(_essl_mempool_alloc(pool, sizeof(toy_word)));
            w->def = s.def;
            w->uses[0] = s.use0;
            w->uses[1] = s.use1;
            w->use_masks[0] = s.mask0;
            w->use_masks[1] = s.mask1;
            p.words[i].push_back(w);
        }
    }
    toy_renumber(p);
}

// Starts at the total number of words and counts down to 1 over all blocks in output order. Blocks
// of 2 and 1 words get cycles 3, 2 and 1: the first has top 3 and bottom 2, the second has 1 for
// both. The total must fit in a short.
void toy_renumber(toy_program &p)
{
    int cycle = 0;
    for (auto &ws : p.words) cycle += (int)ws.size();
    for (unsigned i = 0; i < p.words.size(); ++i) {
        basic_block *b = p.cfg->output_sequence[i];
        auto &ws = p.words[i];
        b->earliest_instruction_word = ws.empty() ? nullptr : &ws.front()->hdr;
        b->latest_instruction_word = ws.empty() ? nullptr : &ws.back()->hdr;
        b->top_cycle = cycle;
        for (unsigned k = 0; k < ws.size(); ++k) {
            ws[k]->hdr.predecessor = k > 0 ? &ws[k - 1]->hdr : nullptr;
            ws[k]->hdr.successor = k + 1 < ws.size() ? &ws[k + 1]->hdr : nullptr;
            ws[k]->hdr.cycle = (short)cycle--;
        }
        // The counter has already passed the last word, hence the + 1. An empty block ends up with
        // a bottom one above its top.
        b->bottom_cycle = cycle + 1;
    }
}

// Call it after toy_build, which sets the pool, the graph and the predecessors. Source k belongs
// to the k-th predecessor.
node *toy_add_phi(toy_program &p, unsigned block, unsigned n, const std::vector<node *> &sources)
{
    basic_block *b = p.cfg->output_sequence[block];
    node *phi = _essl_new_phi_expression(p.pool, b);
    phi->hdr.type = _essl_new_basic_type(p.pool, TYPE_FLOAT, n, SIZE_FP32, INT_SIGNED);
    unsigned k = 0;
    for (predecessor_list *pl = b->predecessors; pl != nullptr; pl = pl->next, ++k) {
        phi_source *src = LIST_NEW(p.pool, phi_source);
        // at() throws when there are fewer sources than predecessors; surplus sources are ignored.
        src->source = sources.at(k);
        src->join_block = pl->block;
        LIST_INSERT_BACK(&phi->expr.u.phi.sources, src);
    }
    phi_list *pl = LIST_NEW(p.pool, phi_list);
    pl->phi_node = phi;
    LIST_INSERT_BACK(&b->phi_nodes, pl);
    return phi;
}

// For k = 3 the successors are {1}, {2, 4}, {3, 4}, {4} and none. The join, block 4, then has
// predecessors 1, 2, 3, in the same order as the returned values, so these serve directly as phi
// sources. k must be at least 1 for that match.
std::vector<node *> toy_exit_chain(toy_program &p, mempool *pool, unsigned k, unsigned n_phis)
{
    std::vector<std::vector<unsigned>> succ(k + 2);
    std::vector<std::vector<toy_word_spec>> words(k + 2);
    std::vector<node *> values;
    node *prev = toy_value(pool, 1);
    words[0].push_back({prev, nullptr, nullptr, 0, 0});
    succ[0] = {1};
    for (unsigned i = 1; i <= k; ++i) {
        node *v = toy_value(pool, 1);
        words[i].push_back({v, prev, nullptr, 1, 0});
        words[i].push_back({nullptr, nullptr, nullptr, 0, 0});
        succ[i] = i < k ? std::vector<unsigned>{i + 1, k + 1} : std::vector<unsigned>{k + 1};
        values.push_back(v);
        prev = v;
    }
    words[k + 1].push_back({nullptr, nullptr, nullptr, 0, 0});
    toy_build(p, pool, succ, words);
    // A word has two use slots, so a larger n_phis is cut to 2. The join's word was built without
    // uses because its phis need the finished graph.
    for (unsigned j = 0; j < n_phis && j < 2; ++j) {
        p.words[k + 1][0]->uses[j] = toy_add_phi(p, k + 1, 1, values);
        p.words[k + 1][0]->use_masks[j] = 1;
    }
    return values;
}

// Spilled ranges are counted too, whereas toy_compare skips them in its first context.
unsigned long long toy_count_points(const liveness_context *ctx)
{
    unsigned long long n = 0;
    for (const live_range *r = ctx->var_ranges; r != nullptr; r = r->next)
        for (const live_delimiter *d = r->points; d != nullptr; d = d->next) ++n;
    return n;
}

// Draws graphs until every block can be reached from block 0, then fills in words and phis.
// Nothing is taken from the pool before a graph is accepted, so rejected draws only advance the
// generator.
void toy_random_program(toy_program &p, mempool *pool, std::mt19937 &rng)
{
    auto uniform = [&rng](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
    for (;;) {
        unsigned n = uniform(2, 7);
        std::vector<std::vector<unsigned>> succ(n);
        for (unsigned i = 0; i + 1 < n; ++i) {
            // The first edge leads one or two blocks ahead, so each block has a forward path to
            // the last one, which gets no successors.
            succ[i].push_back(uniform(i + 1, std::min(n - 1, i + 2)));
            if (uniform(0, 1) == 1) {
                // The optional second edge may go back, forward or to the block itself, but never
                // to block 0, so the entry stays without predecessors.
                unsigned t = uniform(1, n - 1);
                if (t != succ[i][0]) succ[i].push_back(t);
            }
        }
        std::vector<bool> seen(n, false);
        std::vector<unsigned> stack{0};
        seen[0] = true;
        while (!stack.empty()) {
            unsigned b = stack.back();
            stack.pop_back();
            for (unsigned s : succ[b])
                if (!seen[s]) seen[s] = true, stack.push_back(s);
        }
        bool all = true;
        for (bool s : seen) all = all && s;
        if (!all) continue;

        std::vector<node *> globals;
        std::vector<std::vector<toy_word_spec>> words(n);
        unsigned n_globals = uniform(2, 5);
        for (unsigned g = 0; g < n_globals; ++g) {
            globals.push_back(toy_value(pool, uniform(1, 4)));
            words[0].push_back({globals.back(), nullptr, nullptr, 0, 0});
        }
        // Picks a value and a non-empty mask within its size. For a size of 2, drawing 12 gives 12
        // & 3 = 0, which is replaced by the full mask 3.
        auto random_use = [&](const std::vector<node *> &avail, node **v, unsigned *mask) {
            *v = avail[uniform(0, (unsigned)avail.size() - 1)];
            unsigned full = toy_mask_from_node(*v);
            *mask = uniform(0, 1) == 0 ? full : (uniform(1, 15) & full);
            if (*mask == 0) *mask = full;
        };
        for (unsigned b = 0; b < n; ++b) {
            // Each block starts from a fresh copy, so a local value is read only in its own block.
            // It joins the list after the word's uses are drawn, so no word reads its own
            // definition.
            std::vector<node *> avail = globals;
            unsigned k = uniform(1, 4);
            for (unsigned w = 0; w < k; ++w) {
                toy_word_spec s{nullptr, nullptr, nullptr, 0, 0};
                random_use(avail, &s.use0, &s.mask0);
                if (uniform(0, 1)) random_use(avail, &s.use1, &s.mask1);
                if (uniform(0, 2) == 0) {
                    s.def = toy_value(pool, uniform(1, 4));
                    avail.push_back(s.def);
                }
                words[b].push_back(s);
            }
        }
        toy_build(p, pool, succ, words);
        for (unsigned b = 1; b < n; ++b) {
            basic_block *blk = p.cfg->output_sequence[b];
            if (blk->predecessor_count < 2 || uniform(0, 1) == 0) continue;
            // Sources of one phi have its size.
            unsigned size = globals[uniform(0, n_globals - 1)]->hdr.type->u.basic.vec_size;
            // Never empty, since the size was taken from one of the globals. Globals are defined
            // in block 0 and so are available at the end of each predecessor.
            std::vector<node *> same;
            for (node *g : globals)
                if (g->hdr.type->u.basic.vec_size == size) same.push_back(g);
            std::vector<node *> sources;
            for (int k = 0; k < blk->predecessor_count; ++k) sources.push_back(same[uniform(0, (unsigned)same.size() - 1)]);
            node *phi = toy_add_phi(p, b, size, sources);
            toy_word *w = p.words[b].back();
            // Replaces whatever second use the last word had. No word is added, so the cycles stay
            // valid.
            w->uses[1] = phi;
            w->use_masks[1] = uniform(1, 15) & toy_mask_from_node(phi);
            if (w->use_masks[1] == 0) w->use_masks[1] = toy_mask_from_node(phi);
        }
        return;
    }
}

// Since positions fall as the program runs, earliest is the higher bound. With earliest 46 and
// latest 25, the words at cycles 4 (46 and 45), 3 and 2 (26 and 25) fit. The forward search takes
// cycle 4, the backward one cycle 2. Without a free fitting word it returns MEM_ERROR and changes
// nothing.
memerr toy_insert_move(void *, node *source, node *target, int earliest, int latest, basic_block *block,
                       essl_bool backward, int *src_position, int *dst_position, node ***src_ref, node ***dst_ref)
{
    toy_word *best = nullptr;
    for (instruction_word *w = static_cast<instruction_word *>(block->earliest_instruction_word); w != nullptr;
         w = w->successor) {
        toy_word *t = reinterpret_cast<toy_word *>(w);
        int r = 10 * w->cycle + 6, d = 10 * w->cycle + 5;
        if (t->move_dst != nullptr || r > earliest || d < latest) continue;
        // The walk runs in program order: forward keeps the first fit, backward overwrites it
        // until the last.
        if (best == nullptr || backward) best = t;
    }
    if (best == nullptr) return MEM_ERROR;
    best->move_src = source;
    best->move_dst = target;
    *src_position = 10 * best->hdr.cycle + 6;
    *dst_position = 10 * best->hdr.cycle + 5;
    *src_ref = &best->move_src;
    *dst_ref = &best->move_dst;
    return MEM_OK;
}

// Returns null if either the creation or the calculation fails.
liveness_context *toy_liveness(toy_program &p, error_context *err)
{
    liveness_context *ctx =
        _essl_liveness_create_context(p.pool, p.cfg, nullptr, toy_block_handler, &p, toy_mask_from_node, err);
    if (ctx == nullptr || !_essl_liveness_calculate_live_ranges(ctx)) return nullptr;
    return ctx;
}

namespace {

std::string describe(const live_delimiter *d)
{
    std::ostringstream s;
    s << "{pos " << d->position << " kind " << d->kind << " mask " << d->mask << " live " << d->live_mask << "}";
    return s.str();
}

}  // namespace

// Ranges are matched by node pointer and points also by reference pointer, so both contexts must
// describe the same nodes and words. Programs from toy_random_twins share neither and cannot be
// compared this way.
std::string toy_compare(liveness_context *a, liveness_context *b)
{
    unsigned n = 0;
    for (live_range *r1 = a->var_ranges; r1 != nullptr; r1 = r1->next) {
        if (r1->spilled) continue;
        ++n;
        live_range *r2 = static_cast<live_range *>(_essl_ptrdict_lookup(&b->var_to_range, r1->var));
        if (r2 == nullptr) return "a range is missing";
        const live_delimiter *d1 = r1->points, *d2 = r2->points;
        while (d1 != nullptr && d2 != nullptr) {
            // Points at one position may come in any order.
            int pos = d1->position;
            std::vector<const live_delimiter *> g1, g2;
            for (; d1 != nullptr && d1->position == pos; d1 = d1->next) g1.push_back(d1);
            for (; d2 != nullptr && d2->position == pos; d2 = d2->next) g2.push_back(d2);
            // If the second list is at another position, its group is empty and the sizes differ
            // here.
            if (g1.size() != g2.size()) return "point groups differ at " + describe(g1[0]);
            for (const live_delimiter *x : g1) {
                bool found = false;
                for (const live_delimiter *y : g2) {
                    found = found || (x->kind == y->kind && x->mask == y->mask && x->live_mask == y->live_mask &&
                                      x->var_ref == y->var_ref && x->locked == y->locked);
                }
                if (!found) return "no match for " + describe(x);
            }
        }
        if (d1 != nullptr || d2 != nullptr) {
            return "point lists end apart: " + (d1 ? describe(d1) : std::string("-")) + " / " +
                   (d2 ? describe(d2) : std::string("-"));
        }
        if (r1->mask != r2->mask) return "range masks differ";
    }
    // The loop finds ranges missing from the second context; this count finds extra ones there.
    if (n != _essl_ptrdict_size(&b->var_to_range)) return "range counts differ";
    return "";
}

// Equal seeds give equal draws, provided all randomness in toy_random_program comes from the
// generator passed in. The twins share the pool but no nodes.
void toy_random_twins(toy_program &a, toy_program &b, mempool *pool, unsigned seed)
{
    std::mt19937 rng_a(seed), rng_b(seed);
    toy_random_program(a, pool, rng_a);
    toy_random_program(b, pool, rng_b);
}

}  // namespace backend_test
