// SSA construction: phi placement on dominance frontiers, renaming over the
// dominator tree, and pruning of phis that nothing uses.
#include "middle/ssa.h"

#include "common/essl_list.h"
#include "common/general_dict.h"
#include "common/work_counters.h"
#include "middle/node_walk_stack.h"

namespace essl {

namespace {

// Turns the variable reads and writes in the blocks' local operations into direct uses of values.
// Access paths are first mapped to symbols, then phis are placed for assigned symbols, then a walk
// over the dominator tree keeps a stack of current values per symbol, rewrites reads, and fills in
// phi sources while counting the uses of each phi; the counts drive the final pruning. The steps
// share one context and must run in that order. Dominance frontiers, immediate dominators and the
// postorder numbering must already be in place, since they are read here and not computed.
struct value_list {
    value_list *next;
    node *value;
};

// The values of one symbol that are live on the current dominator tree path, newest first. A null
// list means that nothing has been written or read yet.
struct node_stack {
    value_list *lst;
};

struct rename_context {
    error_context *err_context;
    mempool *pool;
    ptrset visited;
    // Symbol to its node_stack.
    ptrdict value_stacks;
    // Phi node to its number of uses, stored as an integer in the value pointer; a missing entry
    // reads as 0.
    ptrdict used_phi_nodes;
    ptrdict phi_symbols;  // block to a table whose keys are the symbols that have a phi entry there
    ptrdict_recycler phi_symbol_tables;  // the tables those sets outgrow, for the others to take
    // Access path, compared by structure, to the symbol that stands for it.
    general_dict node_to_sym;
    // One set of dominated children per block, indexed by the block's postorder_visit_number.
    ptrset *dominator_tree;
    // The transform's own tables; what the graph keeps comes from `pool`.
    mempool *tmp;
};

[[maybe_unused]] bool is_path_node(const node *n)
{
    return n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE ||
           (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_MEMBER) ||
           (n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == EXPR_OP_INDEX);
}

// Compares two access paths from the outermost access down to the variable. Paths of different
// length fail when their kinds stop matching: s.a against s meets a member access on one side and
// a reference on the other. Indices match only if both are constants of the same size with equal
// components, so two accesses with a computed index never count as the same path.
essl_bool var_equal_fun(const target_descriptor *desc, const void *pa, const void *pb)
{
    const node *a = static_cast<const node *>(pa);
    const node *b = static_cast<const node *>(pb);
    while (true) {
        assert(is_path_node(a) && is_path_node(b));
        if (a->hdr.kind != b->hdr.kind) return ESSL_FALSE;
        if (a->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) return a->expr.u.sym == b->expr.u.sym;
        if (a->hdr.kind == EXPR_KIND_UNARY) {
            if (a->expr.u.member != b->expr.u.member) return ESSL_FALSE;
        } else {
            const node *ia = a->hdr.children[1];
            const node *ib = b->hdr.children[1];
            if (ia->hdr.kind != EXPR_KIND_CONSTANT || ib->hdr.kind != EXPR_KIND_CONSTANT) return ESSL_FALSE;
            unsigned sa = _essl_get_type_size(ia->hdr.type);
            if (sa != _essl_get_type_size(ib->hdr.type)) return ESSL_FALSE;
            for (unsigned i = 0; i < sa; ++i)
                if (desc->scalar_to_int(ia->expr.u.value[i]) != desc->scalar_to_int(ib->expr.u.value[i]))
                    return ESSL_FALSE;
        }
        a = a->hdr.children[0];
        b = b->hdr.children[0];
    }
}

uint32_t identity(const void *p) { return (uint32_t)(uintptr_t)p; }

// Must give equal hashes for paths that var_equal_fun calls equal. Hashing just the first
// component of an index respects that, as equal indices agree in it, and so does keeping only the
// low 32 bits of a pointer: collisions are left to the comparison. For a path ending in [2] the
// first step gives 1337 * 31337 + 2 = 41897571, and later steps wrap modulo 2^32.
uint32_t var_hash_fun(const target_descriptor *desc, const void *pn)
{
    const node *n = static_cast<const node *>(pn);
    uint32_t h = 1337;
    while (true) {
        if (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_MEMBER) {
            h = h * 31337u + identity(n->expr.u.member);
        } else if (n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == EXPR_OP_INDEX) {
            const node *idx = n->hdr.children[1];
            assert(idx->hdr.kind == EXPR_KIND_CONSTANT);
            h = h * 31337u + (uint32_t)desc->scalar_to_int(idx->expr.u.value[0]);
        } else {
            assert(n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE);
            return h * 31337u + identity(n->expr.u.sym);
        }
        n = n->hdr.children[0];
    }
}

// A deep copy of an access path, made along the chain: paths are as long as type
// chains are deep.
node *copy_path(mempool *pool, const node *n)
{
    node *head = nullptr;
    // Points to the place where the next copy has to be hooked in: first the head, then child 0 of
    // the copy just made.
    nodeptr *slot = &head;
    for (const node *x = n; x != nullptr; x = x->hdr.n_children > 0 ? x->hdr.children[0] : nullptr) {
        assert(is_path_node(x));
        node *c = _essl_clone_node(pool, x);
        ESSL_CHECK(c);
        if (x->hdr.kind == EXPR_KIND_BINARY) {
            const node *idx = x->hdr.children[1];
            assert(idx->hdr.kind == EXPR_KIND_CONSTANT);
            c->hdr.children[1] = _essl_clone_node(pool, idx);
            ESSL_CHECK(c->hdr.children[1]);
        }
        *slot = c;
        slot = c->hdr.n_children > 0 ? &c->hdr.children[0] : nullptr;
        if (slot == nullptr) break;
    }
    return head;
}

// A plain variable is its own symbol; every other distinct path gets one new symbol on first
// sight, so s.a and s.b are renamed independently. Nothing links the symbol of s to that of s.a: a
// write to one is not seen by a read of the other, so accesses must arrive already split to
// matching paths. The symbol comes from `pool` because phi entries in the graph refer to it.
symbol *symbol_for_path(rename_context *ctx, node *path)
{
    if (path->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) return _essl_symbol_for_node(path);
    symbol *s = static_cast<symbol *>(_essl_general_dict_lookup(&ctx->node_to_sym, path));
    if (s != nullptr) return s;
    s = _essl_new_variable_symbol_with_default_qualifiers(ctx->pool,
                                                          _essl_cstring_to_string_nocopy("<struct_elim_var>"),
                                                          path->hdr.type, SCOPE_LOCAL, ADDRESS_SPACE_THREAD_LOCAL, 0);
    ESSL_CHECK(s);
    // The key has to be a copy: renaming overwrites a read's own node with a transfer, and with
    // that node as the key later lookups of the same path would compare against something that is
    // no longer a path.
    node *key = copy_path(ctx->tmp, path);
    ESSL_CHECK(key);
    ESSL_CHECK(_essl_general_dict_insert(&ctx->node_to_sym, key, s));
    return s;
}

// Whether block b has a phi entry for v: one set lookup, however long b's phi list.
bool has_phi(rename_context *ctx, basic_block *b, symbol *v)
{
    ESSL_COUNT_WORK(thread_work.ssa_phi_placement_steps);
    ptrdict *syms = static_cast<ptrdict *>(_essl_ptrdict_lookup(&ctx->phi_symbols, b));
    return syms != nullptr && _essl_ptrdict_has_key(syms, v);
}

memerr note_phi(rename_context *ctx, basic_block *b, symbol *v)
{
    ptrdict *syms = static_cast<ptrdict *>(_essl_ptrdict_lookup(&ctx->phi_symbols, b));
    if (syms == nullptr) {
        syms = static_cast<ptrdict *>(_essl_mempool_alloc(ctx->tmp, sizeof(ptrdict)));
        ESSL_CHECK(syms);
        ESSL_CHECK(_essl_ptrdict_init_recycled(syms, ctx->tmp, &ctx->phi_symbol_tables));
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->phi_symbols, b, syms));
    }
    return _essl_ptrdict_insert(syms, v, v);
}

// Gives x a phi entry for v unless it has one, then goes on to x's frontier only if the loop in
// create_phi_nodes has already taken up x. A block that loop has yet to reach needs no recursion,
// as the loop will find the new entry in its phi list and spread it then. A block in its own
// frontier, such as a loop header, is passed with `recursive` false, so the call for it stops
// there.
memerr insert_phi_node(rename_context *ctx, ptrset *placed_visited, symbol *v, basic_block *x, bool recursive)
{
    if (!has_phi(ctx, x, v)) {
        node *phi = _essl_new_phi_expression(ctx->pool, x);
        ESSL_CHECK(phi);
        phi->hdr.type = v->type;
        phi_list *e = LIST_NEW(ctx->pool, phi_list);
        ESSL_CHECK(e);
        e->sym = v;
        e->phi_node = phi;
        e->next = x->phi_nodes;
        x->phi_nodes = e;
        ESSL_CHECK(note_phi(ctx, x, v));
    }
    if (recursive && _essl_ptrset_has(placed_visited, x)) {
        for (dominance_frontier_list *f = x->dominance_frontier; f != nullptr; f = f->next)
            ESSL_CHECK(insert_phi_node(ctx, placed_visited, v, f->block, f->block != x));
    }
    return MEM_OK;
}

memerr create_phi_nodes(rename_context *ctx, control_flow_graph *cfg)
{
    ptrset placed;
    ESSL_CHECK(_essl_ptrset_init(&placed, ctx->tmp));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->phi_symbols, ctx->tmp));
    _essl_ptrdict_recycler_init(&ctx->phi_symbol_tables);
    // Entries that were there before the transform are noted first; otherwise has_phi would miss
    // them and a second phi for the same symbol would be added.
    for (basic_block *b = cfg->entry_block; b != nullptr; b = b->next) {
        for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next)
            if (p->sym != nullptr) ESSL_CHECK(note_phi(ctx, b, p->sym));
    }
    for (basic_block *b = cfg->entry_block; b != nullptr; b = b->next) {
        // Marked before its frontier is handled, for the case that b is in its own frontier. New
        // entries then go in at the head of the list read below, where that loop does not see
        // them, and insert_phi_node spreads them itself because b is marked.
        ESSL_CHECK(_essl_ptrset_insert(&placed, b));
        for (dominance_frontier_list *f = b->dominance_frontier; f != nullptr; f = f->next) {
            basic_block *c = f->block;
            for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next)
                if (p->sym != nullptr) ESSL_CHECK(insert_phi_node(ctx, &placed, p->sym, c, true));
            for (local_operation *l = b->local_ops; l != nullptr; l = l->next) {
                if (l->op->hdr.kind != EXPR_KIND_ASSIGN) continue;
                symbol *v = symbol_for_path(ctx, l->op->hdr.children[0]);
                ESSL_CHECK(v);
                ESSL_CHECK(insert_phi_node(ctx, &placed, v, c, true));
            }
        }
    }
    return MEM_OK;
}

node_stack *stack_of(rename_context *ctx, symbol *v)
{
    node_stack *s = static_cast<node_stack *>(_essl_ptrdict_lookup(&ctx->value_stacks, v));
    if (s != nullptr) return s;
    // `lst` is not set here, so the new stack is empty only if the pool hands out zeroed memory.
    s = static_cast<node_stack *>(_essl_mempool_alloc(ctx->tmp, sizeof(node_stack)));
    if (s == nullptr || !_essl_ptrdict_insert(&ctx->value_stacks, v, s)) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    return s;
}

memerr push_value(rename_context *ctx, symbol *v, node *value)
{
    node_stack *s = stack_of(ctx, v);
    ESSL_CHECK(s);
    value_list *cell = LIST_NEW(ctx->tmp, value_list);
    if (cell == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    cell->value = value;
    cell->next = s->lst;
    s->lst = cell;
    return MEM_OK;
}

void pop_value(rename_context *ctx, symbol *v)
{
    node_stack *s = static_cast<node_stack *>(_essl_ptrdict_lookup(&ctx->value_stacks, v));
    assert(s != nullptr && s->lst != nullptr);
    s->lst = s->lst->next;
}

// A use is a read that receives the phi or a phi source that names it. Reads count even if nothing
// needs their result, so pruning removes only phis that no read and no remaining phi refers to.
memerr count_use(rename_context *ctx, node *value)
{
    if (value->hdr.kind != EXPR_KIND_PHI) return MEM_OK;
    uintptr_t n = (uintptr_t)_essl_ptrdict_lookup(&ctx->used_phi_nodes, value);
    return _essl_ptrdict_insert(&ctx->used_phi_nodes, value, (void *)(n + 1));
}

// The current value of a variable; a read before any write gets a don't-care.
node *current_value(rename_context *ctx, symbol *v, const type_specifier *type)
{
    node_stack *s = stack_of(ctx, v);
    ESSL_CHECK(s);
    // The don't-care is pushed when the stack is empty, so it lies below any later value. Leaving
    // a block does not pop it, and it goes on to serve further reads that no write reaches,
    // including those in blocks outside this one's subtree.
    if (s->lst == nullptr) {
        assert(type->basic_type != TYPE_STRUCT);
        node *dc = _essl_new_dont_care_expression(ctx->pool, type);
        ESSL_CHECK(dc);
        ESSL_CHECK(push_value(ctx, v, dc));
    }
    node *value = s->lst->value;
    ESSL_CHECK(count_use(ctx, value));
    return value;
}

// For x = 1; if (c) x = 2; y = x; the entry block pushes 1 and gives the join's phi the source 1.
// The branch block pushes 2, gives the phi the source 2, and has its push undone on leaving. The
// join then pushes the phi itself, and the read of x receives it. Phis are pushed before the local
// operations because they hold their value from the start of the block.
memerr rename_block_enter(rename_context *ctx, basic_block *b)
{
    ESSL_CHECK(_essl_ptrset_insert(&ctx->visited, b));
    for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next)
        if (p->sym != nullptr) ESSL_CHECK(push_value(ctx, p->sym, p->phi_node));
    for (local_operation *l = b->local_ops; l != nullptr; l = l->next) {
        node *op = l->op;
        switch (op->hdr.kind) {
        case EXPR_KIND_VARIABLE_REFERENCE:
        case EXPR_KIND_UNARY:
        case EXPR_KIND_BINARY: {
            assert(op->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE || op->hdr.children[0] != nullptr);
            symbol *v = symbol_for_path(ctx, op);
            ESSL_CHECK(v);
            node *value = current_value(ctx, v, op->hdr.type);
            ESSL_CHECK(value);
            // Overwriting the read in place means that the nodes using it need no change.
            _essl_rewrite_node_to_transfer(op, value);
            break;
        }
        case EXPR_KIND_ASSIGN: {
            assert(op->hdr.children[1] != nullptr);
            symbol *v = symbol_for_path(ctx, op->hdr.children[0]);
            ESSL_CHECK(v);
            ESSL_CHECK(push_value(ctx, v, op->hdr.children[1]));
            break;
        }
        default: assert(0 && "unexpected local operation"); return MEM_ERROR;
        }
    }
    // Has to follow the local operations, so that the stacks hold the values at the end of b. A
    // source is added for each outgoing edge: a block with the same successor twice adds two
    // sources with the same join_block.
    for (unsigned i = 0; i < b->n_successors; ++i) {
        basic_block *s = b->successors[i];
        for (phi_list *p = s->phi_nodes; p != nullptr; p = p->next) {
            if (p->sym == nullptr) continue;
            node *value = current_value(ctx, p->sym, p->sym->type);
            ESSL_CHECK(value);
            phi_source *src = LIST_NEW(ctx->pool, phi_source);
            if (src == nullptr) {
                _essl_error_out_of_memory(ctx->err_context);
                return MEM_ERROR;
            }
            src->source = value;
            src->join_block = b;
            src->next = p->phi_node->expr.u.phi.sources;
            p->phi_node->expr.u.phi.sources = src;
        }
    }
    return MEM_OK;
}

// Undoes the pushes of rename_block_enter: one value for each assignment and one for each phi
// entry with a symbol. The path table yields the same symbol as on entry, so pushes and pops
// match. One pop too few would let a branch's value leak into its sibling.
memerr rename_block_leave(rename_context *ctx, basic_block *b)
{
    for (local_operation *l = b->local_ops; l != nullptr; l = l->next) {
        if (l->op->hdr.kind != EXPR_KIND_ASSIGN) continue;
        symbol *v = symbol_for_path(ctx, l->op->hdr.children[0]);
        ESSL_CHECK(v);
        pop_value(ctx, v);
    }
    for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next)
        if (p->sym != nullptr) pop_value(ctx, p->sym);
    return MEM_OK;
}

struct rename_frame {
    basic_block *block;
    ptrset_iter children;
};

// Renaming walks the dominator tree with its own stack: a run of `if`s makes the
// tree a chain as long as the function.
memerr ssa_rename(rename_context *ctx, control_flow_graph *cfg)
{
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(ctx->pool)));
    // A block is entered at most once, so the depth never exceeds n_blocks and the array needs no
    // growth.
    rename_frame *stack =
        static_cast<rename_frame *>(_essl_mempool_alloc(&tmp, (cfg->n_blocks + 1) * sizeof(rename_frame)));
    memerr ok = stack != nullptr ? MEM_OK : MEM_ERROR;
    unsigned depth = 0;
    auto enter = [&](basic_block *b) -> memerr {
        ESSL_CHECK(rename_block_enter(ctx, b));
        stack[depth].block = b;
        _essl_ptrset_iter_init(&stack[depth].children, &ctx->dominator_tree[b->postorder_visit_number]);
        ++depth;
        return MEM_OK;
    };
    if (ok) ok = enter(cfg->entry_block);
    while (ok && depth > 0) {
        rename_frame *f = &stack[depth - 1];
        basic_block *c = static_cast<basic_block *>(_essl_ptrset_next(&f->children));
        if (c != nullptr) {
            // Each block is filed under its immediate dominator, so an entry block recorded as its
            // own dominator is among its own children; this check keeps it from being entered
            // again.
            if (!_essl_ptrset_has(&ctx->visited, c)) ok = enter(c);
            continue;
        }
        // Reached when the block's children are used up. Its values have to stay on the stacks
        // until then, because the blocks it dominates read them.
        ok = rename_block_leave(ctx, f->block);
        --depth;
    }
    _essl_mempool_destroy(&tmp);
    return ok;
}

// Unlinks every entry with a symbol whose phi node nothing uses, and then those whose
// phi node only such entries used. A phi goes on a work list when its use count is or
// becomes 0, and its removal lowers the counts of the phis among its sources; the
// lists are swept once at the end. The entries that go are those that repeated sweeps
// of all the lists would unlink, without a sweep for each link of a chain of phis.
// Entries without a symbol are never removed.
memerr prune_phi_nodes(rename_context *ctx, control_flow_graph *cfg)
{
    ptrset prunable;
    ESSL_CHECK(_essl_ptrset_init(&prunable, ctx->tmp));
    node_walk_stack unused(ctx->tmp);
    for (basic_block *b = cfg->entry_block; b != nullptr; b = b->next) {
        for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) {
            ESSL_COUNT_WORK(thread_work.ssa_prune_steps);
            if (p->sym == nullptr) continue;
            // Phis whose entries have no symbol stay out of this set, so they are never put on the
            // work list even if their count drops to 0.
            ESSL_CHECK(_essl_ptrset_insert(&prunable, p->phi_node));
            if ((uintptr_t)_essl_ptrdict_lookup(&ctx->used_phi_nodes, p->phi_node) < 1)
                ESSL_CHECK(unused.push(p->phi_node));
        }
    }
    while (!unused.empty()) {
        node *phi = unused.pop();
        for (phi_source *s = phi->expr.u.phi.sources; s != nullptr; s = s->next) {
            ESSL_COUNT_WORK(thread_work.ssa_prune_steps);
            if (s->source->hdr.kind != EXPR_KIND_PHI) continue;
            uintptr_t n = (uintptr_t)_essl_ptrdict_lookup(&ctx->used_phi_nodes, s->source);
            // A count of 0 means that the phi is on the work list or has been there already;
            // lowering it again would wrap around. With p2 used only by an unused p3, taking p3
            // lowers p2 from 1 to 0 and puts it on the list, so both go. A phi used only by itself
            // keeps its count of 1 and stays.
            if (n == 0) continue;
            // Lowering a count never needs a new entry, so this cannot fail.
            (void)_essl_ptrdict_insert(&ctx->used_phi_nodes, s->source, (void *)(n - 1));
            if (n == 1 && _essl_ptrset_has(&prunable, s->source)) ESSL_CHECK(unused.push(s->source));
        }
    }
    for (basic_block *b = cfg->entry_block; b != nullptr; b = b->next) {
        phi_list **pp = &b->phi_nodes;
        while (*pp != nullptr) {
            phi_list *p = *pp;
            ESSL_COUNT_WORK(thread_work.ssa_prune_steps);
            if (p->sym != nullptr && (uintptr_t)_essl_ptrdict_lookup(&ctx->used_phi_nodes, p->phi_node) < 1)
                *pp = p->next;
            else
                pp = &p->next;
        }
    }
    return MEM_OK;
}

}  // namespace

namespace {

memerr transform(rename_context *ctx, control_flow_graph *cfg, target_descriptor *desc)
{
    mempool *tmp = ctx->tmp;
    ESSL_CHECK(_essl_ptrset_init(&ctx->visited, tmp));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->value_stacks, tmp));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->used_phi_nodes, tmp));
    ESSL_CHECK(_essl_general_dict_init(&ctx->node_to_sym, tmp, desc, var_equal_fun, var_hash_fun));
    ctx->dominator_tree = static_cast<ptrset *>(_essl_mempool_alloc(tmp, (cfg->n_blocks + 1) * sizeof(ptrset)));
    ESSL_CHECK(ctx->dominator_tree);
    // All sets are made ready before any is filled, because a block's dominator may have a higher
    // number than the block itself.
    for (unsigned j = 0; j < cfg->n_blocks; ++j) ESSL_CHECK(_essl_ptrset_init(&ctx->dominator_tree[j], tmp));
    for (unsigned j = 0; j < cfg->n_blocks; ++j) {
        basic_block *b = cfg->postorder_sequence[j];
        ESSL_CHECK(_essl_ptrset_insert(&ctx->dominator_tree[b->immediate_dominator->postorder_visit_number], b));
    }
    ESSL_CHECK(create_phi_nodes(ctx, cfg));
    ESSL_CHECK(ssa_rename(ctx, cfg));
    return prune_phi_nodes(ctx, cfg);
}

}  // namespace

// The tables live in a temporary pool that is destroyed on success and failure alike, so whatever
// the graph refers to must come from `pool`. The local operations stay in their lists, assignments
// unchanged and reads turned into transfers. After a failure the graph may be partly rewritten.
memerr _essl_ssa_transform(mempool *pool, target_descriptor *desc, error_context *err, symbol *function)
{
    control_flow_graph *cfg = function->control_flow_graph;
    ESSL_CHECK(cfg);
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    rename_context ctx;
    ctx.err_context = err;
    ctx.pool = pool;
    ctx.tmp = &tmp;
    memerr ok = transform(&ctx, cfg, desc);
    _essl_mempool_destroy(&tmp);
    return ok;
}

}  // namespace essl
