// The target-independent list scheduler: ready operations, their choice by priority, use sub-cycles and postponement.
#include "backend/abstract_scheduler.h"
#include "common/work_counters.h"

namespace essl {

namespace {

// A priority has to be strictly above this value to be chosen; if every candidate were at or below
// it, _essl_scheduler_next_operation would find nothing and return null.
constexpr int LOWEST_PRIORITY = -2000000000;

// One phi source, filed under the block it leaves.
struct phi_feed {
    phi_feed *next;
    node *phi;
    phi_source *src;
    basic_block *owner;  // the block whose phi it is
};

// Sources are appended at the tail, so walking from first visits them in the order of
// index_phi_sources: by block, then phi, then source.
struct phi_feed_list {
    phi_feed *first;
    phi_feed *last;
};

// Walks every phi source of the graph once, so that beginning a block need not search all phis of
// its successors. The entries live in the scratch pool and point at the original sources; they
// hold no copies.
memerr index_phi_sources(scheduler_context *ctx)
{
    control_flow_graph *cfg = ctx->cfg;
    ESSL_CHECK(_essl_ptrdict_init(&ctx->phi_sources_by_join_block, ctx->scratch));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *t = cfg->output_sequence[i];
        for (phi_list *phi = t->phi_nodes; phi != nullptr; phi = phi->next) {
            for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next) {
                ESSL_COUNT_WORK(thread_work.scheduler_phi_sources_walked);
                // A source without a join block leaves no known block, so there is no key to file
                // it under.
                if (src->join_block == nullptr) continue;
                phi_feed *f = static_cast<phi_feed *>(_essl_mempool_alloc(ctx->scratch, sizeof(phi_feed)));
                ESSL_CHECK(f);
                f->next = nullptr;
                f->phi = phi->phi_node;
                f->src = src;
                f->owner = t;
                phi_feed_list *l =
                    static_cast<phi_feed_list *>(_essl_ptrdict_lookup(&ctx->phi_sources_by_join_block, src->join_block));
                if (l == nullptr) {
                    l = static_cast<phi_feed_list *>(_essl_mempool_alloc(ctx->scratch, sizeof(phi_feed_list)));
                    ESSL_CHECK(l);
                    l->first = f;
                    // Only a new list is inserted. Later feeds change the list in place through
                    // its pointer, so the dictionary entry stays right.
                    ESSL_CHECK(_essl_ptrdict_insert(&ctx->phi_sources_by_join_block, src->join_block, l));
                } else {
                    l->last->next = f;
                }
                l->last = f;
            }
        }
    }
    return MEM_OK;
}

// The register demand that an operation adds to the pressure sums, in components. A store defines
// nothing and counts 0; variable references, index and member operations count 1 whatever their
// type. Otherwise the live mask decides, and the type only when the mask is empty.
unsigned definition_size(node *op)
{
    if (op->hdr.kind == EXPR_KIND_STORE) return 0;
    if (op->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) return 1;
    if (op->hdr.kind == EXPR_KIND_BINARY && op->expr.operation == EXPR_OP_INDEX) return 1;
    if (op->hdr.kind == EXPR_KIND_UNARY && op->expr.operation == EXPR_OP_MEMBER) return 1;
    unsigned n = 0;
    // Each round clears the lowest set bit, so n ends as the number of live components: mask 1011
    // goes to 1010, 1000, 0 and gives 3.
    for (unsigned m = op->hdr.live_mask; m != 0; m &= m - 1) ++n;
    if (n != 0) return n;
    const type_specifier *t = op->hdr.type;
    if (t == nullptr) return 1;
    return _essl_type_has_vec_size(t) ? t->u.basic.vec_size : _essl_get_type_size(t);
}

// Makes room for one more element after the n in use: capacity goes 0, 16, 32, 64 and so on. The
// old array is not freed but stays in the pool, and *data moves, so pointers into the array must
// not be kept across a call.
template <typename T> memerr grow(mempool *pool, T **data, unsigned n, unsigned *capacity)
{
    if (n < *capacity) return MEM_OK;
    unsigned cap = *capacity == 0 ? 16 : 2 * *capacity;
    T *d = static_cast<T *>(_essl_mempool_alloc(pool, (size_t)cap * sizeof(T)));
    ESSL_CHECK(d);
    for (unsigned i = 0; i < n; ++i) d[i] = (*data)[i];
    *data = d;
    *capacity = cap;
    return MEM_OK;
}

// Empties a dictionary at a cost that does not grow with the blocks seen so
// far: clearing walks the whole table, which only grows, so a large one is
// replaced by a fresh one.
memerr reset_dict(ptrdict *d, mempool *pool)
{
    if (d->mask + 1u > 256u) return _essl_ptrdict_init(d, pool);
    return _essl_ptrdict_clear(d);
}

// Notes an operation whose scheduled uses may be zero, for drop_unused_members to look at.
// Duplicates do no harm, since removing an operation that is already gone changes neither the sets
// nor the sums.
memerr push_recheck(scheduler_context *ctx, node *op)
{
    ESSL_CHECK(grow(ctx->scratch, &ctx->recheck.data, ctx->recheck.n, &ctx->recheck.capacity));
    ctx->recheck.data[ctx->recheck.n++] = op;
    return MEM_OK;
}

struct available_info {
    unsigned seq;    // insertion number: the set's order
    unsigned stamp;  // of the operation's current heap entry
};

// One entry in the list kept for an operand: a ranked operation whose rank may change with that
// operand. The seq tells the stay in the available set it was made for, so an entry from an
// earlier stay can be recognised.
struct ranked_reader {
    node *op;
    unsigned seq;
    ranked_reader *next;
};

available_info *info_of(scheduler_context *ctx, const node *op)
{
    return static_cast<available_info *>(_essl_ptrdict_lookup(&ctx->available_info, op));
}

// Finds the heap of a class, or adds an empty one; null means out of memory. The result points
// into an array that moves when it grows, so use it before asking for another class.
scheduler_rank_class *rank_class(scheduler_context *ctx, int c)
{
    scheduler_rank_classes *cs = &ctx->rank_classes;
    for (unsigned i = 0; i < cs->n; ++i) {
        if (cs->data[i].rank_class == c) return &cs->data[i];
    }
    if (!grow(ctx->scratch, &cs->data, cs->n, &cs->capacity)) return nullptr;
    scheduler_rank_class *k = &cs->data[cs->n++];
    k->rank_class = c;
    k->n = 0;
    k->capacity = 0;
    k->heap = nullptr;
    return k;
}

// Adds an entry for op under its present rank. An older entry is not searched for: it stays in its
// heap, possibly that of another class, and goes stale because info->stamp no longer matches it.
memerr heap_push(scheduler_context *ctx, node *op, int rank, int c, available_info *info)
{
    scheduler_rank_class *k = rank_class(ctx, c);
    ESSL_CHECK(k);
    ESSL_CHECK(grow(ctx->scratch, &k->heap, k->n, &k->capacity));
    info->stamp = ctx->next_stamp++;
    scheduler_ranked_entry e;
    // Rank fills the high part and the inverted insertion number the low part, so rank decides and
    // the earlier insertion wins a tie. Rank 2 with seq 5 gives 12884901882, and seq 6 gives one
    // less. Negative ranks keep their order too: rank -1 with seq 0 gives -1, below every key of
    // rank 0.
    e.key = (long long)rank * 4294967296LL + (long long)(0xffffffffu - info->seq);
    e.op = op;
    e.stamp = info->stamp;
    unsigned i = k->n++;
    // Moves smaller parents down into the hole and writes the new entry once, where its parent is
    // no longer smaller.
    while (i > 0) {
        unsigned parent = (i - 1) / 2;
        if (!(e.key > k->heap[parent].key)) break;
        k->heap[i] = k->heap[parent];
        i = parent;
    }
    k->heap[i] = e;
    return MEM_OK;
}

// Removes the root of the max-heap: the last entry is taken out and sinks from the root, with the
// larger child moving up at each step until neither child is greater.
void heap_pop(scheduler_rank_class *k)
{
    assert(k->n > 0);
    scheduler_ranked_entry last = k->heap[--k->n];
    unsigned i = 0;
    for (;;) {
        unsigned c = 2 * i + 1;
        if (c >= k->n) break;
        if (c + 1 < k->n && k->heap[c + 1].key > k->heap[c].key) ++c;
        if (!(k->heap[c].key > last.key)) break;
        k->heap[i] = k->heap[c];
        i = c;
    }
    // When the popped entry was the only one, there is no slot left to fill.
    if (k->n > 0) k->heap[i] = last;
}

// The member of a class that goes first: highest rank, then the earliest
// inserted. Entries that are no longer their operation's are dropped.
node *class_first(scheduler_context *ctx, scheduler_rank_class *k)
{
    while (k->n > 0) {
        const scheduler_ranked_entry &e = k->heap[0];
        // Membership is tested first because available_info keeps its record after an operation
        // has left the set. The stamp then rejects entries from before a new ranking or a new
        // insertion. A valid first entry stays in the heap; it goes stale once the operation is
        // removed from the set.
        if (_essl_ptrset_has(&ctx->available, e.op) && info_of(ctx, e.op)->stamp == e.stamp) return e.op;
        heap_pop(k);
    }
    return nullptr;
}

// Makes op a reader of each operand of `of`.
memerr add_readers_of_operands(scheduler_context *ctx, node *of, node *op, unsigned seq)
{
    for (unsigned i = 0; i < of->hdr.n_children; ++i) {
        node *child = of->hdr.children[i];
        if (child == nullptr) continue;
        ranked_reader *r = static_cast<ranked_reader *>(_essl_mempool_alloc(ctx->scratch, sizeof(ranked_reader)));
        ESSL_CHECK(r);
        r->op = op;
        r->seq = seq;
        // The new entry goes in front of the operand's list. An operation that uses the same
        // operand twice is listed twice, which only means that it is ranked again twice.
        r->next = static_cast<ranked_reader *>(_essl_ptrdict_lookup(&ctx->ranked_readers, child));
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->ranked_readers, child, r));
    }
    return MEM_OK;
}

// A ranked member reads its operands, and those of the operand its rank also looks into.
memerr add_ranked_readers(scheduler_context *ctx, node *op, unsigned seq)
{
    ESSL_CHECK(add_readers_of_operands(ctx, op, op, seq));
    node *deeper = ctx->rank_operand != nullptr ? ctx->rank_operand(op) : nullptr;
    return deeper != nullptr ? add_readers_of_operands(ctx, deeper, op, seq) : MEM_OK;
}

// Whether the operand state a rank may depend on changed: asks the rank of the
// members that read `operand` again, and forgets readers that left.
memerr operand_changed(scheduler_context *ctx, node *operand)
{
    if (ctx->operation_rank == nullptr || ctx->ranked_readers.entries == nullptr) return MEM_OK;
    ranked_reader *r = static_cast<ranked_reader *>(_essl_ptrdict_lookup(&ctx->ranked_readers, operand));
    ranked_reader *kept = nullptr;
    for (ranked_reader *next; r != nullptr; r = next) {
        next = r->next;
        available_info *info = _essl_ptrset_has(&ctx->available, r->op) ? info_of(ctx, r->op) : nullptr;
        // Drops readers that left the set, and also those that left and came back: these have a
        // new seq and got a new entry at that insertion, so keeping the old one would only pile up
        // duplicates.
        if (info == nullptr || info->seq != r->seq) continue;
        int c = 0;
        const int rank = ctx->operation_rank(r->op, &c);
        // An operation that had a rank when it was inserted must go on having one, since it is not
        // in unranked_available and would otherwise never be offered for choice.
        assert(rank != SCHEDULER_NO_RANK);
        ESSL_CHECK(heap_push(ctx, r->op, rank, c, info));
        // This turns the list round, which does not matter: the order of choice comes from the
        // heap keys, not from the order of readers.
        r->next = kept;
        kept = r;
    }
    if (kept == nullptr) {
        _essl_ptrdict_remove(&ctx->ranked_readers, operand);
        return MEM_OK;
    }
    return _essl_ptrdict_insert(&ctx->ranked_readers, operand, kept);
}

// True while the count of unscheduled uses equals the original count. mark_use and the other
// places that change the count compare this before and after, and have ranks asked again only when
// the answer flips.
essl_bool untouched(node *op)
{
    node_extra *ex = _essl_get_extra_info(op);
    return ex->unscheduled_use_count == ex->original_use_count ? ESSL_TRUE : ESSL_FALSE;
}

// Makes op a candidate in the current block and gives it a new place in the order. An operation
// already in the set keeps its old place, and its size is not added twice.
memerr available_insert(scheduler_context *ctx, node *op)
{
    if (_essl_ptrset_has(&ctx->available, op)) return MEM_OK;
    if (ctx->available_info.entries == nullptr) {
        // A context filled in by hand rather than by _essl_scheduler_init.
        ESSL_CHECK(_essl_ptrset_init(&ctx->unranked_available, ctx->scratch));
        ESSL_CHECK(_essl_ptrdict_init(&ctx->available_info, ctx->scratch));
        ESSL_CHECK(_essl_ptrdict_init(&ctx->ranked_readers, ctx->scratch));
    }
    ESSL_CHECK(_essl_ptrset_insert(&ctx->available, op));
    // available_remove subtracts what definition_size returns at that time, so the live mask and
    // type of a member must not change while it is in the set, or the sum drifts.
    ctx->available_pressure += definition_size(op);
    available_info *info = static_cast<available_info *>(_essl_mempool_alloc(ctx->scratch, sizeof(available_info)));
    ESSL_CHECK(info);
    info->seq = ctx->next_seq++;
    info->stamp = 0;
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->available_info, op, info));
    int c = 0;
    const int rank = ctx->operation_rank != nullptr ? ctx->operation_rank(op, &c) : SCHEDULER_NO_RANK;
    // An unranked operation is asked for its priority at every choice. A ranked one is asked only
    // when it leads its class, and must be filed under its operands so that its rank is renewed
    // when they change.
    if (rank == SCHEDULER_NO_RANK) {
        ESSL_CHECK(_essl_ptrset_insert(&ctx->unranked_available, op));
    } else {
        ESSL_CHECK(heap_push(ctx, op, rank, c, info));
        ESSL_CHECK(add_ranked_readers(ctx, op, info->seq));
    }
    // A new member may have no scheduled use at all, for instance when its last open use was
    // forgotten rather than scheduled; the next drop then takes it out again.
    return push_recheck(ctx, op);
}

// Takes op out of the set and the pressure sum only. Its heap entries and reader entries stay
// behind and are discarded by class_first and operand_changed when they come across them.
void available_remove(scheduler_context *ctx, node *op)
{
    if (!_essl_ptrset_remove(&ctx->available, op)) return;
    ctx->available_pressure -= definition_size(op);
    if (ctx->unranked_available.dict.entries != nullptr) _essl_ptrset_remove(&ctx->unranked_available, op);
}

// Counts a value as live while some of its uses in the block are scheduled and others are still
// open. The membership test keeps its size from being added once per use.
memerr partial_insert(scheduler_context *ctx, node *op)
{
    if (_essl_ptrset_has(&ctx->partially_scheduled_data_uses, op)) return MEM_OK;
    ESSL_CHECK(_essl_ptrset_insert(&ctx->partially_scheduled_data_uses, op));
    ctx->partial_pressure += definition_size(op);
    return push_recheck(ctx, op);
}

void partial_remove(scheduler_context *ctx, node *op)
{
    if (_essl_ptrset_remove(&ctx->partially_scheduled_data_uses, op)) ctx->partial_pressure -= definition_size(op);
}

// Members without scheduled uses leave both sets. Only operations on the
// recheck list can be such members: the others had scheduled uses at the last
// choice and have only gained some since.
void drop_unused_members(scheduler_context *ctx)
{
    for (unsigned i = 0; i < ctx->recheck.n; ++i) {
        node *op = ctx->recheck.data[i];
        if (_essl_get_extra_info(op)->scheduled_use_count != 0) continue;
        partial_remove(ctx, op);
        available_remove(ctx, op);
    }
    ctx->recheck.n = 0;
}

#ifndef NDEBUG
// The sums against a walk over the sets, while they are small enough for the
// walk not to change the cost of a debug build much.
void check_pressure(scheduler_context *ctx)
{
    if (_essl_ptrset_size(&ctx->available) + _essl_ptrset_size(&ctx->partially_scheduled_data_uses) > 64) return;
    unsigned partial = 0, available = 0, unranked = 0;
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, &ctx->partially_scheduled_data_uses);
    for (node *op; (op = static_cast<node *>(_essl_ptrset_next(&it))) != nullptr;) {
        assert(_essl_get_extra_info(op)->scheduled_use_count != 0);
        partial += definition_size(op);
    }
    _essl_ptrset_iter_init(&it, &ctx->available);
    for (node *op; (op = static_cast<node *>(_essl_ptrset_next(&it))) != nullptr;) {
        node_extra *ex = _essl_get_extra_info(op);
        assert(ex->scheduled_use_count != 0 && ex->unscheduled_use_count == 0);
        (void)ex;
        available += definition_size(op);
        if (_essl_ptrset_has(&ctx->unranked_available, op)) ++unranked;
    }
    assert(partial == ctx->partial_pressure && available == ctx->available_pressure);
    assert(unranked == _essl_ptrset_size(&ctx->unranked_available));
    (void)partial;
    (void)available;
    (void)unranked;
}
#endif

// Records where op may be placed after one more use in block b, and files op as ready once no use
// is open. The caller must have changed the use counts already, because the tests here read them.
// Running out of memory is reported through oom, which is never reset here.
void update_use_dominator(scheduler_context *ctx, node *op, basic_block *b, dependency_use_kind kind, essl_bool *oom)
{
    node_extra *ex = _essl_get_extra_info(op);
    basic_block *dom = static_cast<basic_block *>(_essl_ptrdict_lookup(&ctx->use_dominator, op));
    if (kind != CONTROL_DEPENDENCY_USE) {
        // The operation must dominate all its uses, so the common dominator is narrowed use by
        // use. With uses in both arms of a branch it ends at the block above them. Uses from
        // control dependencies on other operations do not move it.
        dom = dom == nullptr ? b : _essl_common_dominator(b, dom);
        if (!_essl_ptrdict_insert(&ctx->use_dominator, op, dom)) *oom = ESSL_TRUE;
    }
    // A phi has its dominator recorded but is not put in a ready or partial set here.
    if (op->hdr.kind == EXPR_KIND_PHI) return;
    if (ex->unscheduled_use_count == 0) {
        assert(dom != nullptr);
        partial_remove(ctx, op);
        if (dom == nullptr) return;
        // If the uses meet in the current block, the operation can be chosen at once; otherwise it
        // waits in the dominator's ready set until _essl_scheduler_begin_block reaches that block.
        memerr ok = dom == ctx->current_block ? available_insert(ctx, op) : _essl_ptrset_insert(&dom->ready_operations, op);
        if (!ok) *oom = ESSL_TRUE;
    } else if (kind == DATA_DEPENDENCY_USE && op->expr.best_block == b) {
        if (!partial_insert(ctx, op)) *oom = ESSL_TRUE;
    }
}

// Turns one open use of op into a scheduled one, and every scheduled use passes through here
// except those added by _essl_scheduler_add_scheduled_use. A subcycle of -1 means that the use has
// no position, so the time bounds stay as they are.
memerr mark_use(scheduler_context *ctx, node *op, basic_block *b, int subcycle, int extra_delay,
                dependency_use_kind kind)
{
    node_extra *ex = _essl_get_extra_info(op);
    assert(ex != nullptr);
    if (subcycle != -1) {
        // earliest_use keeps the largest subcycle plus delay, and latest_use the smallest subcycle
        // without delay. Uses at 8 with delay 4 and at 10 with delay 0 give 12 and 8, if the
        // starting values lie inside those.
        if (subcycle + extra_delay > ex->earliest_use) ex->earliest_use = subcycle + extra_delay;
        if (subcycle < ex->latest_use) ex->latest_use = subcycle;
    }
    assert(ex->scheduled_use_count >= 0);
    assert(ex->unscheduled_use_count > 0);
    const essl_bool was_untouched = untouched(op);
    ex->scheduled_use_count += 1;
    ex->unscheduled_use_count -= 1;
    // The first use to be scheduled ends the untouched state, which may alter the ranks of
    // available operations that read op.
    if (was_untouched != untouched(op)) ESSL_CHECK(operand_changed(ctx, op));
    essl_bool oom = ESSL_FALSE;
    update_use_dominator(ctx, op, b, kind, &oom);
    return oom ? MEM_ERROR : MEM_OK;
}

}  // namespace

memerr _essl_scheduler_init(scheduler_context *ctx, mempool *pool, control_flow_graph *cfg,
                            operation_priority_fun operation_priority, void *user_ptr)
{
    ctx->pool = pool;
    // Cleared before the pool is set up, so that _essl_scheduler_release after a failed setup does
    // not destroy a pool that was never initialised.
    ctx->scratch = nullptr;
    ESSL_CHECK(_essl_mempool_init(&ctx->own_scratch, 0, _essl_mempool_get_tracker(pool)));
    mempool *scratch = &ctx->own_scratch;
    ctx->scratch = scratch;
    ctx->cfg = cfg;
    ctx->operation_priority = operation_priority;
    ctx->user_ptr = user_ptr;
    ctx->current_block = nullptr;
    ctx->active_operation = nullptr;
    // Blocks are taken from the end of the output sequence to its start, so the index begins one
    // past the last block.
    ctx->next_block_index = (int)cfg->n_blocks;
    ctx->remaining_control_dependent_ops = 0;
    ctx->data_dependency_callback = nullptr;
    ctx->control_dependency_callback = nullptr;
    ctx->phi_source_dependency_callback = nullptr;
    ctx->operation_rank = nullptr;
    ctx->rank_operand = nullptr;
    ctx->available_pressure = 0;
    ctx->partial_pressure = 0;
    ctx->recheck.data = nullptr;
    ctx->recheck.n = 0;
    ctx->recheck.capacity = 0;
    ctx->rank_classes.data = nullptr;
    ctx->rank_classes.n = 0;
    ctx->rank_classes.capacity = 0;
    ctx->next_seq = 0;
    // Stamps start at 1 because 0 marks an available_info that has no heap entry yet.
    ctx->next_stamp = 1;
    ESSL_CHECK(_essl_ptrset_init(&ctx->unranked_available, scratch));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->available_info, scratch));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->ranked_readers, scratch));
    ESSL_CHECK(_essl_ptrset_init(&ctx->available, scratch));
    ESSL_CHECK(_essl_ptrset_init(&ctx->partially_scheduled_data_uses, scratch));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->use_dominator, scratch));
    // The ready sets hang on the blocks but are allocated from the scratch pool, so they must not
    // be used after _essl_scheduler_release.
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        ESSL_CHECK(_essl_ptrset_init(&cfg->output_sequence[i]->ready_operations, scratch));
    }
    ESSL_CHECK(index_phi_sources(ctx));
    return MEM_OK;
}

void _essl_scheduler_release(scheduler_context *ctx)
{
    // Destroys the pool only if the context uses its own; a scratch pool set from elsewhere
    // belongs to someone else and is left alone.
    if (ctx->scratch == &ctx->own_scratch) _essl_mempool_destroy(&ctx->own_scratch);
    ctx->scratch = nullptr;
}

// The first argument passed to this callback is the using operation, and it is null when the use
// is a block's own source. Without a callback the delay is 0.
void _essl_scheduler_set_data_dependency_delay_callback(scheduler_context *ctx, data_dependency_fun f)
{
    ctx->data_dependency_callback = f;
}

void _essl_scheduler_set_control_dependency_delay_callback(scheduler_context *ctx, control_dependency_fun f)
{
    ctx->control_dependency_callback = f;
}

void _essl_scheduler_set_phi_source_dependency_delay_callback(scheduler_context *ctx, phi_source_dependency_fun f)
{
    ctx->phi_source_dependency_callback = f;
}

// Has to be set while nothing is available, because members are filed as ranked or unranked when
// they are inserted. Within a class, a higher rank must never go with a lower priority, and equal
// ranks must mean equal priorities: only the leader of each class is asked for its priority.
void _essl_scheduler_set_operation_rank_callback(scheduler_context *ctx, operation_rank_fun f, rank_operand_fun operand)
{
    assert(_essl_ptrset_size(&ctx->available) == 0);
    ctx->operation_rank = f;
    ctx->rank_operand = operand;
}

int _essl_scheduler_more_blocks(scheduler_context *ctx) { return ctx->next_block_index > 0; }

// Starts the next block, going backwards, and marks the uses that exist at its end: phi sources in
// successors, the block's own source, and one use for each control-dependent operation. Operations
// that were waiting for this block are then made available.
basic_block *_essl_scheduler_begin_block(scheduler_context *ctx, int subcycle)
{
    assert(ctx->current_block == nullptr && _essl_scheduler_more_blocks(ctx));
    ESSL_CHECK(reset_dict(&ctx->partially_scheduled_data_uses.dict, ctx->scratch));
    ctx->partial_pressure = 0;
    // The last block's choices left `available` empty: its heap entries are all stale.
    if (_essl_ptrset_size(&ctx->available) == 0) {
        // Setting the counts to zero empties the heaps but keeps their arrays for the next block.
        for (unsigned i = 0; i < ctx->rank_classes.n; ++i) ctx->rank_classes.data[i].n = 0;
        if (ctx->ranked_readers.entries != nullptr) ESSL_CHECK(reset_dict(&ctx->ranked_readers, ctx->scratch));
    }
    ctx->next_block_index -= 1;
    basic_block *b = ctx->cfg->output_sequence[ctx->next_block_index];
    // From here on, mark_use puts an operation whose uses meet in b straight into the available
    // set.
    ctx->current_block = b;
    // The sources that leave b, from the index when there is one: the back ends
    // only ever remove sources of blocks already started, so it still holds
    // every source that leaves b, in its phi's order within each successor.
    const bool indexed = ctx->phi_sources_by_join_block.entries != nullptr;
    const phi_feed_list *feeds =
        indexed ? static_cast<const phi_feed_list *>(_essl_ptrdict_lookup(&ctx->phi_sources_by_join_block, b))
                : nullptr;
    for (unsigned i = 0; i < b->n_successors; ++i) {
        basic_block *t = b->successors[i];
#ifndef NDEBUG
        if (indexed) {
            // The same sources as a walk over the successor's phis, where that is short.
            unsigned walked = 0, listed = 0, matched = 0;
            for (phi_list *phi = t->phi_nodes; phi != nullptr && walked <= 64; phi = phi->next)
                for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr && walked <= 64;
                     src = src->next, ++walked)
                    if (src->join_block == b) ++matched;
            for (const phi_feed *f = feeds != nullptr ? feeds->first : nullptr; f != nullptr; f = f->next)
                if (f->owner == t && f->src->join_block == b) ++listed;
            assert(walked > 64 || listed == matched);
        }
#endif
        if (indexed) {
            for (const phi_feed *f = feeds != nullptr ? feeds->first : nullptr; f != nullptr; f = f->next) {
                ESSL_COUNT_WORK(thread_work.scheduler_phi_sources_walked);
                // The list for b mixes the phis of all its successors, so the owner test picks
                // those of t. The join block is read again because the index was built at
                // initialisation and holds the value from then.
                if (f->owner != t || f->src->join_block != b) continue;
                int delay = ctx->phi_source_dependency_callback != nullptr
                                ? ctx->phi_source_dependency_callback(ctx->user_ptr, f->phi, f->src)
                                : 0;
                // The two 999s cancel in earliest_use: with a delay of 3, -999 + 1002 gives 3, the
                // delay alone. latest_use, which ignores the delay, drops to -999.
                ESSL_CHECK(mark_use(ctx, f->src->source, b, -999, delay + 999, DATA_DEPENDENCY_USE));
            }
            continue;
        }
        for (phi_list *phi = t->phi_nodes; phi != nullptr; phi = phi->next) {
            for (phi_source *src = phi->phi_node->expr.u.phi.sources; src != nullptr; src = src->next) {
                ESSL_COUNT_WORK(thread_work.scheduler_phi_sources_walked);
                if (src->join_block != b) continue;
                int delay = ctx->phi_source_dependency_callback != nullptr
                                ? ctx->phi_source_dependency_callback(ctx->user_ptr, phi->phi_node, src)
                                : 0;
                ESSL_CHECK(mark_use(ctx, src->source, src->join_block, -999, delay + 999, DATA_DEPENDENCY_USE));
            }
        }
    }
    if (b->source != nullptr) {
        int delay = ctx->data_dependency_callback != nullptr ? ctx->data_dependency_callback(nullptr, b->source) : 0;
        ESSL_CHECK(mark_use(ctx, b->source, b, subcycle, delay, DATA_DEPENDENCY_USE));
        // Overwrites what mark_use has just stored, so at an exit neither the subcycle nor the
        // delay counts for the source.
        if (b->termination == TERM_KIND_EXIT) {
            node_extra *ex = _essl_get_extra_info(b->source);
            ex->earliest_use = -999;
            ex->latest_use = -999;
        }
    }
    int n = 0;
    for (control_dependent_operation *c = b->control_dependent_ops; c != nullptr; c = c->next) {
        // This use ties the operation to b, as it takes part in the use dominator, but it carries
        // no time. If other control-dependent operations still depend on the operation, their open
        // uses keep it from being ready.
        ESSL_CHECK(mark_use(ctx, c->op, b, -1, 0, CONTROL_BLOCK_DEPENDENCY));
        ++n;
    }
    ctx->remaining_control_dependent_ops = n;
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, &b->ready_operations);
    // These come after the operations that became ready through the marks above, so they get
    // higher insertion numbers and lose ties to them.
    for (void *op; (op = _essl_ptrset_next(&it)) != nullptr;) ESSL_CHECK(available_insert(ctx, static_cast<node *>(op)));
    ESSL_CHECK(_essl_ptrset_clear(&b->ready_operations));
    return b;
}

// Only control-dependent operations must stay in their block. Others may still be available when
// this turns true, and _essl_scheduler_finish_block moves them on.
essl_bool _essl_scheduler_block_complete(scheduler_context *ctx)
{
    assert(ctx->current_block != nullptr && ctx->active_operation == nullptr);
    return ctx->remaining_control_dependent_ops == 0 ? ESSL_TRUE : ESSL_FALSE;
}

essl_bool _essl_scheduler_more_operations(scheduler_context *ctx)
{
    assert(ctx->current_block != nullptr && ctx->active_operation == nullptr);
    // Has to come before the size test, or members without a scheduled use would make the set look
    // non-empty.
    drop_unused_members(ctx);
    return _essl_ptrset_size(&ctx->available) != 0 ? ESSL_TRUE : ESSL_FALSE;
}

// Removes the chosen operation from the available set and makes it the active one. The caller must
// then schedule or postpone it before asking for another, and should check
// _essl_scheduler_more_operations first.
node *_essl_scheduler_next_operation(scheduler_context *ctx)
{
    assert(ctx->current_block != nullptr && ctx->active_operation == nullptr);
    drop_unused_members(ctx);
#ifndef NDEBUG
    check_pressure(ctx);
#endif
    const int pressure = (int)(ctx->partial_pressure + ctx->available_pressure);
    // The first operation in the set's order with the highest priority: the
    // unranked ones are asked in order, each class of ranked ones only through
    // its first, which ties with the best so far by insertion order.
    node *best = nullptr;
    int best_priority = LOWEST_PRIORITY;
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, &ctx->unranked_available);
    for (node *op; (op = static_cast<node *>(_essl_ptrset_next(&it))) != nullptr;) {
        int priority = ctx->operation_priority(op, pressure);
        // The strict comparison keeps the earliest inserted of several equal priorities.
        if (priority > best_priority) {
            best_priority = priority;
            best = op;
        }
    }
    for (unsigned i = 0; i < ctx->rank_classes.n; ++i) {
        node *ranked = class_first(ctx, &ctx->rank_classes.data[i]);
        if (ranked == nullptr) continue;
        int priority = ctx->operation_priority(ranked, pressure);
        // Example: an unranked operation with seq 7 and a ranked one with seq 3 both have priority
        // 10. The ranked one replaces it, as it would have been met first in a walk over the whole
        // set.
        if (priority > best_priority ||
            (priority == best_priority && best != nullptr && info_of(ctx, ranked)->seq < info_of(ctx, best)->seq)) {
            best_priority = priority;
            best = ranked;
        }
    }
#ifndef NDEBUG
    // The same choice as asking every member in the set's order.
    if (_essl_ptrset_size(&ctx->available) <= 64) {
        node *first = nullptr;
        int first_priority = LOWEST_PRIORITY;
        _essl_ptrset_iter_init(&it, &ctx->available);
        for (node *op; (op = static_cast<node *>(_essl_ptrset_next(&it))) != nullptr;) {
            // The priority function is called again for the same operation and pressure here, so
            // it must give the same answer each time and have no side effects.
            int priority = ctx->operation_priority(op, pressure);
            if (priority > first_priority) {
                first_priority = priority;
                first = op;
            }
        }
        assert(first == best);
    }
#endif
    assert(best != nullptr);
    if (best == nullptr) return nullptr;
    available_remove(ctx, best);
    ctx->active_operation = best;
    assert(best->expr.earliest_block == nullptr || best->expr.latest_block == nullptr ||
           _essl_common_dominator(best->expr.earliest_block, best->expr.latest_block) == best->expr.earliest_block);
    return best;
}

// Marks a use of everything the active operation depends on, which is how its operands become
// available in turn. An operand that appears twice is marked twice, so its use count must include
// both.
memerr _essl_scheduler_schedule_operation(scheduler_context *ctx, node *operation, int subcycle)
{
    assert(operation == ctx->active_operation);
    for (unsigned i = 0; i < operation->hdr.n_children; ++i) {
        node *child = operation->hdr.children[i];
        if (child == nullptr) continue;
        int delay = ctx->data_dependency_callback != nullptr ? ctx->data_dependency_callback(operation, child) : 0;
        ESSL_CHECK(mark_use(ctx, child, ctx->current_block, subcycle, delay, DATA_DEPENDENCY_USE));
    }
    if (operation->hdr.is_control_dependent) {
        control_dependent_operation *cd =
            static_cast<control_dependent_operation *>(_essl_ptrdict_lookup(&ctx->cfg->control_dependence, operation));
        assert(cd != nullptr);
        if (cd != nullptr) {
            // Control dependencies also delay and count as uses, but with a kind that leaves the
            // use dominator of the other operation unchanged.
            for (operation_dependency *dep = cd->dependencies; dep != nullptr; dep = dep->next) {
                node *d = dep->dependent_on->op;
                int delay = ctx->control_dependency_callback != nullptr ? ctx->control_dependency_callback(operation, d) : 0;
                ESSL_CHECK(mark_use(ctx, d, ctx->current_block, subcycle, delay, CONTROL_DEPENDENCY_USE));
            }
        }
        ctx->remaining_control_dependent_ops -= 1;
    }
    // All uses of the operation are settled, so its dominator is no longer needed. Postponing
    // keeps the entry, because the operation is still to be placed.
    _essl_ptrdict_remove(&ctx->use_dominator, operation);
    ctx->active_operation = nullptr;
    return MEM_OK;
}

// Places an operation that did not come from _essl_scheduler_next_operation, on behalf of one of
// its scheduled uses. With a single use the operation itself is placed; with more, a copy takes
// over one use and *operation_ptr is changed to the copy.
memerr _essl_scheduler_schedule_extra_operation(scheduler_context *ctx, node **operation_ptr, int subcycle)
{
    assert(ctx->active_operation == nullptr);
    node *op = *operation_ptr;
    assert(!op->hdr.is_control_dependent);
    node_extra *ex = _essl_get_extra_info(op);
    if (ex->scheduled_use_count + ex->unscheduled_use_count < 2) {
        ex->scheduled_use_count -= 1;
        assert(ex->scheduled_use_count >= 0);
        // The operation may still be in the available set. With its count now at 0, the next drop
        // removes it, so it cannot be chosen a second time.
        ESSL_CHECK(push_recheck(ctx, op));
        ctx->active_operation = op;
        return _essl_scheduler_schedule_operation(ctx, op, subcycle);
    }
    node *copy = _essl_clone_node(ctx->pool, op);
    ESSL_CHECK(copy);
    *operation_ptr = copy;
    node_extra *cx = _essl_create_extra_info(ctx->pool, copy);
    ESSL_CHECK(cx);
    cx->unscheduled_use_count = 1;
    cx->scheduled_use_count = 0;
    cx->address_symbols = ex->address_symbols;
    cx->address_offset = ex->address_offset;
    cx->address_multiplier = ex->address_multiplier;
    cx->is_indexed = ex->is_indexed;
    for (unsigned i = 0; i < copy->hdr.n_children; ++i) {
        node *child = copy->hdr.children[i];
        if (child == nullptr) continue;
        const essl_bool was_untouched = untouched(child);
        // The copy is one more reader of each operand, and the mark_use that follows consumes
        // exactly this use. Without it the operand would look ready while the original still needs
        // it.
        _essl_get_extra_info(child)->unscheduled_use_count += 1;
        // An operand with original count 2 and one open use goes back to 2 here and looks
        // untouched again, so its readers are ranked again; mark_use then takes it back to 1.
        if (was_untouched != untouched(child)) ESSL_CHECK(operand_changed(ctx, child));
    }
    ex->scheduled_use_count -= 1;
    // If the copy took the only scheduled use, the original must leave the sets although it still
    // has open uses.
    ESSL_CHECK(push_recheck(ctx, op));
    ctx->active_operation = copy;
    ESSL_CHECK(_essl_scheduler_schedule_operation(ctx, copy, subcycle));
    assert(cx->scheduled_use_count == 0);
    return MEM_OK;
}

// Hands the active operation to a block that has not been started yet. The target must dominate
// both the operation's uses and the immediate dominator of the current block, so a block without a
// dominator cannot postpone and gives an error.
memerr _essl_scheduler_postpone_operation(scheduler_context *ctx, node *operation)
{
    assert(operation == ctx->active_operation);
    basic_block *idom = ctx->current_block->immediate_dominator;
    basic_block *ud = static_cast<basic_block *>(_essl_ptrdict_lookup(&ctx->use_dominator, operation));
    assert(idom != nullptr && ud != nullptr);
    if (idom == nullptr || ud == nullptr) return MEM_ERROR;
    basic_block *d = _essl_common_dominator(ud, idom);
    basic_block *target = nullptr;
    // next_block_index is the position of the current block, so the search begins at the block
    // that comes next. The first one found that dominates d is the latest possible place in the
    // sequence, and its ready set is still to be read.
    for (int i = ctx->next_block_index - 1; i >= 0 && target == nullptr; --i) {
        basic_block *b = ctx->cfg->output_sequence[i];
        if (_essl_common_dominator(d, b) == b) target = b;
    }
    assert(target != nullptr);
    if (target == nullptr) return MEM_ERROR;
    ESSL_CHECK(_essl_ptrset_insert(&target->ready_operations, operation));
    ctx->active_operation = nullptr;
    return MEM_OK;
}

// Postpones everything still available and then allows the next block to begin. Control-dependent
// operations must have been scheduled by now, since they cannot move to another block.
memerr _essl_scheduler_finish_block(scheduler_context *ctx)
{
    assert(ctx->current_block != nullptr && ctx->active_operation == nullptr);
    while (_essl_scheduler_more_operations(ctx)) {
        node *op = _essl_scheduler_next_operation(ctx);
        ESSL_CHECK(op);
        assert(!op->hdr.is_control_dependent);
        ESSL_CHECK(_essl_scheduler_postpone_operation(ctx, op));
    }
    ctx->current_block = nullptr;
    return MEM_OK;
}

// Drops an open use that will never be scheduled, so the scheduled count does not rise. If it was
// the last open use the operation becomes ready, and if it has no scheduled uses either, the next
// drop removes it. Needs a current block, as that is merged into the use dominator.
memerr _essl_scheduler_forget_unscheduled_use(scheduler_context *ctx, node *operation)
{
    node_extra *ex = _essl_get_extra_info(operation);
    assert(ex->unscheduled_use_count > 0);
    const essl_bool was_untouched = untouched(operation);
    ex->unscheduled_use_count -= 1;
    if (was_untouched != untouched(operation)) ESSL_CHECK(operand_changed(ctx, operation));
    essl_bool oom = ESSL_FALSE;
    update_use_dominator(ctx, operation, ctx->current_block, DATA_DEPENDENCY_USE, &oom);
    return oom ? MEM_ERROR : MEM_OK;
}

// Raises the count alone: readiness, use dominator and time bounds are not touched.
memerr _essl_scheduler_add_scheduled_use(node *operation)
{
    _essl_get_extra_info(operation)->scheduled_use_count += 1;
    return MEM_OK;
}

// Looks only at the total use count of source and does not check that use is the one; the caller
// must know that it is.
essl_bool _essl_scheduler_is_only_use_of_source(node *use, node *source)
{
    node_extra *ux = _essl_get_extra_info(use);
    node_extra *sx = _essl_get_extra_info(source);
    assert(ux->unscheduled_use_count == 0);
    assert(sx->scheduled_use_count + sx->unscheduled_use_count >= 1);
    (void)ux;
    return sx->scheduled_use_count + sx->unscheduled_use_count == 1 ? ESSL_TRUE : ESSL_FALSE;
}

int _essl_scheduler_get_earliest_use(node *op) { return _essl_get_extra_info(op)->earliest_use; }
int _essl_scheduler_get_latest_use(node *op) { return _essl_get_extra_info(op)->latest_use; }

// An estimate, because the set holds only operations with a data use marked in their best block,
// and it is emptied when a block begins. An operation with uses scheduled only in other blocks
// gives false.
essl_bool _essl_scheduler_is_operation_partially_scheduled_estimate(scheduler_context *ctx, node *op)
{
    return _essl_ptrset_has(&ctx->partially_scheduled_data_uses, op);
}

// Looks a word up in a table indexed by cycle that is stored in the graph and rebuilt on demand.
// Returns null for a cycle outside the table, in which case *block_out is not written.
void *_essl_instruction_word_at_cycle(mempool *pool, control_flow_graph *cfg, int cycle, basic_block **block_out)
{
    // The table counts as current if the word in this slot still carries this cycle number, so
    // renumbered words lead to a rebuild. An empty slot does so as well.
    essl_bool current = cfg->instruction_sequence != nullptr && cycle >= 0 && cycle <= cfg->n_instructions &&
                        cfg->instruction_sequence[cycle].word != nullptr &&
                        static_cast<instruction_word *>(cfg->instruction_sequence[cycle].word)->cycle == cycle;
    if (!current) {
        basic_block *first = nullptr;
        for (unsigned i = 0; i < cfg->n_blocks && first == nullptr; ++i) {
            if (cfg->output_sequence[i]->earliest_instruction_word != nullptr) first = cfg->output_sequence[i];
        }
        assert(first != nullptr);
        if (first == nullptr) return nullptr;
        // Cycle numbers are highest at the start of the program, so the first word in the sequence
        // gives the table size: a first word at cycle 12 needs 13 slots, 0 to 12.
        int n = static_cast<instruction_word *>(first->earliest_instruction_word)->cycle;
        cfg->n_instructions = n;
        cfg->instruction_sequence =
            static_cast<word_block *>(_essl_mempool_alloc(pool, ((size_t)n + 1) * sizeof(word_block)));
        // Without memory for the table, the walk below compares cycles directly and returns the
        // word as soon as it is found.
        if (cfg->instruction_sequence == nullptr) cfg->n_instructions = 0;
        for (unsigned i = 0; i < cfg->n_blocks; ++i) {
            basic_block *b = cfg->output_sequence[i];
            // Words may be linked across blocks: stop at the block's last word.
            instruction_word *last = static_cast<instruction_word *>(b->latest_instruction_word);
            for (instruction_word *w = static_cast<instruction_word *>(b->earliest_instruction_word); w != nullptr;
                 w = w == last ? nullptr : w->successor) {
                if (cfg->instruction_sequence != nullptr) {
                    assert(w->cycle <= n && cfg->instruction_sequence[w->cycle].word == nullptr);
                    if (w->cycle < 0 || w->cycle > n) continue;
                    cfg->instruction_sequence[w->cycle].word = w;
                    cfg->instruction_sequence[w->cycle].block = b;
                } else if (w->cycle == cycle) {
                    *block_out = b;
                    return w;
                }
            }
        }
    }
    assert(cfg->instruction_sequence != nullptr);
    if (cfg->instruction_sequence == nullptr || cycle < 0 || cycle > cfg->n_instructions) return nullptr;
    *block_out = cfg->instruction_sequence[cycle].block;
    return cfg->instruction_sequence[cycle].word;
}

}  // namespace essl
