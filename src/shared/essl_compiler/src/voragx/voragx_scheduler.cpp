// The GP scheduler: drives the generic bottom-up list scheduler, turning each
// operation into an instruction pattern placed in the lowest word of the block
// where it fits, and adding words on top when none does.
#include "voragx/voragx_scheduler.h"

#include <climits>
#include <cstdint>

#include "common/work_counters.h"

namespace essl {
namespace {

typedef voragx_scheduler_context gctx;
typedef voragx_pattern_element elem;

constexpr int MAX_WORDS = 10000;

bool is_rcp_like(const node *n)
{
    if (n == nullptr) return false;
    if (n->hdr.kind != EXPR_KIND_BINARY && n->hdr.kind != EXPR_KIND_BUILTIN_FUNCTION_CALL) return false;
    switch (n->expr.operation) {
    case EXPR_OP_FUN_INVERSESQRT:
    case EXPR_OP_FUN_RCP:
    case EXPR_OP_FUN_RCC:
    case EXPR_OP_FUN_VORAGX_FIXED_EXP2:
    case EXPR_OP_FUN_VORAGX_LOG2_FIXED: return true;
    default: return false;
    }
}

int pressure_of(node *child)
{
    if (child == nullptr) return 0;
    node_extra *x = _essl_get_extra_info(child);
    return x != nullptr && x->unscheduled_use_count == x->original_use_count ? 1 : 0;
}

// The change in live values when `n` is placed (bottom-up).
int pressure_effect(node *n)
{
    int effect;
    if (n->hdr.kind == EXPR_KIND_STORE) {
        effect = pressure_of(_essl_node_get_child(n, 0));
        node *v = _essl_node_get_child(n, 1);
        if (v != nullptr && v->hdr.kind == EXPR_KIND_VORAGX_STORE_CONSTRUCTOR) {
            for (unsigned i = 0; i < _essl_node_get_n_children(v); ++i) effect += pressure_of(_essl_node_get_child(v, i));
        } else {
            effect += pressure_of(v);
        }
    } else if (n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && n->expr.operation == EXPR_OP_FUN_CLAMP) {
        effect = -1 + pressure_of(_essl_node_get_child(n, 0));
    } else {
        effect = -1;
        for (unsigned i = 0; i < _essl_node_get_n_children(n); ++i) {
            node *c = _essl_node_get_child(n, i);
            bool seen = false;
            for (unsigned j = 0; j < i; ++j) seen |= _essl_node_get_child(n, j) == c;
            if (!seen) effect += pressure_of(c);
        }
    }
    return effect;
}

int operation_priority(node *n, int p)
{
    const int effect = pressure_effect(n);
    int scale = p <= 3 ? 2 : p <= 7 ? 0 : p <= 9 ? -2 : p <= 11 ? -5 : p <= 19 ? -10 : -15;
    node_extra *x = _essl_get_extra_info(n);
    return (x != nullptr ? x->operation_depth : 0) * 2 + effect * scale;
}

// Operations of equal effect are ordered by depth at any pressure. A store's
// effect also depends on the operands of its value, so it is asked every time.
int operation_rank(node *n, int *rank_class)
{
    if (n->hdr.kind == EXPR_KIND_STORE) return SCHEDULER_NO_RANK;
    *rank_class = pressure_effect(n);
    node_extra *x = _essl_get_extra_info(n);
    return x != nullptr ? x->operation_depth : 0;
}

int data_dependency_delay(node *n, node *dependency)
{
    int delay = 0;
    if (is_rcp_like(n)) delay += 4;
    if (n != nullptr && n->hdr.kind == EXPR_KIND_LOAD && dependency != nullptr) delay += 15;
    if (n != nullptr && n->hdr.kind == EXPR_KIND_STORE && dependency == _essl_node_get_child(n, 0)) delay += 1;
    if (is_rcp_like(dependency)) delay += 7;
    return delay;
}

int control_dependency_delay(node *n, node *dependency)
{
    return n != nullptr && n->hdr.kind == EXPR_KIND_LOAD && dependency != nullptr &&
                   dependency->hdr.kind == EXPR_KIND_STORE
               ? 13
               : 0;
}

int get_slack_for_node(node *n)
{
    if (n == nullptr || n->hdr.kind != EXPR_KIND_STORE) return A_LOT_OF_CYCLES;
    node_extra *x = _essl_get_extra_info(n);
    if (x == nullptr || x->operation_depth <= 2) return A_LOT_OF_CYCLES;
    node *v = _essl_node_get_child(n, 1);
    if (v != nullptr && v->hdr.kind == EXPR_KIND_LOAD) return A_LOT_OF_CYCLES;
    if (v != nullptr && v->hdr.kind == EXPR_KIND_VORAGX_STORE_CONSTRUCTOR) {
        bool all_loads = _essl_node_get_n_children(v) > 0;
        for (unsigned i = 0; i < _essl_node_get_n_children(v); ++i) {
            node *c = _essl_node_get_child(v, i);
            all_loads &= c != nullptr && c->hdr.kind == EXPR_KIND_LOAD;
        }
        if (all_loads) return A_LOT_OF_CYCLES;
    }
    return 25;
}

// The lowest cycle from `cycle` to `top` whose word is not `taken`, or top + 1,
// over runs of taken words recorded in until[c * stride] (a word's entry is the
// cycle after the run it starts, or its own cycle while not known to be taken; a
// taken word stays taken while the function is scheduled). Follows and then
// shortens the recorded runs; `taken` sees only words not yet known to be taken.
template <typename Taken>
int next_cycle_not_taken(gctx *ctx, unsigned short *until, int stride, int cycle, int top, Taken taken)
{
    int c = cycle;
    while (c <= top) {
        ESSL_COUNT_WORK(ctx->n_words_visited);
        const int next = until[c * stride];
        if (next > c) {
            c = next;
        } else if (taken(ctx->word_by_cycle[c])) {
            until[c * stride] = static_cast<unsigned short>(c + 1);
            c += 1;
        } else {
            break;
        }
    }
    for (int x = cycle; x < c;) {
        unsigned short &e = until[x * stride];
        const int next = e;
        e = static_cast<unsigned short>(c);
        x = next;
    }
    return c;
}

// The lowest cycle from `cycle` to `top` whose word has indexed unit `u` free,
// or top + 1.
int next_cycle_with_unit_free(gctx *ctx, int u, int cycle, int top)
{
    const voragx_schedule_classes bit = 1u << (VORAGX_FIRST_INDEXED_UNIT + u);
    return next_cycle_not_taken(ctx, ctx->unit_taken_until + u, VORAGX_N_INDEXED_UNITS, cycle, top,
                                [bit](const voragx_instruction_word *w) { return (w->used_slots & bit) != 0; });
}

// The lowest cycle from `cycle` to `top` whose word has one of `units` free, or
// top + 1. Each further unit is looked for only below the best cycle so far.
int next_cycle_with_room(gctx *ctx, voragx_schedule_classes units, int cycle, int top)
{
    int best = top + 1;
    for (int u = 0; u < VORAGX_N_INDEXED_UNITS; ++u) {
        if (units & (1u << (VORAGX_FIRST_INDEXED_UNIT + u))) {
            const int c = next_cycle_with_unit_free(ctx, u, cycle, best - 1);
            if (c < best) best = c;
        }
    }
    return best;
}

// A vector of constant memory: the first of the address symbols and offset / 4.
struct load_vector {
    const symbol *sym;
    int vec;
};

// The cycles of the words seen with the constant load unit taken reading one vector, ascending.
struct load_cycles {
    int n;
    int capacity;
    int *cycles;
};

essl_bool load_vectors_equal(const target_descriptor *, const void *a, const void *b)
{
    const load_vector *x = static_cast<const load_vector *>(a), *y = static_cast<const load_vector *>(b);
    return x->sym == y->sym && x->vec == y->vec ? ESSL_TRUE : ESSL_FALSE;
}

uint32_t load_vector_hash(const target_descriptor *, const void *key)
{
    const load_vector *x = static_cast<const load_vector *>(key);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(x->sym) >> 3) * 2654435761u ^
           static_cast<uint32_t>(x->vec) * 40503u;
}

// The vector the plain load res reads, false when it has no address information.
bool vector_of(const node *res, load_vector *v)
{
    const node_extra *x = _essl_get_extra_info(const_cast<node *>(res));
    if (x == nullptr) return false;
    v->sym = x->address_symbols != nullptr ? x->address_symbols->sym : nullptr;
    v->vec = x->address_offset / 4;
    return true;
}

memerr add_load_cycle(gctx *ctx, const load_vector &v, int cycle)
{
    load_cycles *l = static_cast<load_cycles *>(_essl_general_dict_lookup(&ctx->load_vectors, &v));
    if (l == nullptr) {
        load_vector *key = static_cast<load_vector *>(_essl_mempool_alloc(ctx->pool, sizeof(*key)));
        ESSL_CHECK(key);
        *key = v;
        l = static_cast<load_cycles *>(_essl_mempool_alloc(ctx->pool, sizeof(*l)));
        ESSL_CHECK(l);
        l->n = 0;
        l->capacity = 0;
        l->cycles = nullptr;
        ESSL_CHECK(_essl_general_dict_insert(&ctx->load_vectors, key, l));
    }
    int k = l->n;
    while (k > 0 && l->cycles[k - 1] >= cycle) --k;
    if (k < l->n && l->cycles[k] == cycle) return MEM_OK;
    if (l->n == l->capacity) {
        const int cap = l->capacity == 0 ? 4 : 2 * l->capacity;
        int *a = static_cast<int *>(_essl_mempool_alloc(ctx->pool, (size_t)cap * sizeof(*a)));
        ESSL_CHECK(a);
        for (int i = 0; i < l->n; ++i) a[i] = l->cycles[i];
        l->cycles = a;
        l->capacity = cap;
    }
    for (int i = l->n; i > k; --i) l->cycles[i] = l->cycles[i - 1];
    l->cycles[k] = cycle;
    l->n += 1;
    return MEM_OK;
}

// Records the vectors the loads in the word's constant load unit read.
memerr add_load_word(gctx *ctx, const voragx_instruction_word *w)
{
    for (const voragx_instruction *in : w->u.real_slots.load_const) {
        load_vector v;
        if (in != nullptr && in->instr_node != nullptr && vector_of(in->instr_node, &v))
            ESSL_CHECK(add_load_cycle(ctx, v, w->cycle));
    }
    return MEM_OK;
}

// The lowest cycle from `cycle` to `top` whose word has the constant load unit
// free, or top + 1, as next_cycle_with_unit_free; each word first found with
// the unit taken is recorded under the vectors it reads. False when memory ran out.
bool next_cycle_with_load_free(gctx *ctx, int cycle, int top, int *result)
{
    bool recorded = true;
    *result = next_cycle_not_taken(ctx, ctx->load_taken_until, 1, cycle, top,
                                   [ctx, &recorded](const voragx_instruction_word *w) {
                                       if (!(w->used_slots & VORAGX_SC_LOAD_CONST)) return false;
                                       // Where memory runs out the walk stops at the word.
                                       recorded = add_load_word(ctx, w) == MEM_OK;
                                       return recorded;
                                   });
    return recorded;
}

// The first recorded cycle at `cycle` or above of a word reading v, or INT_MAX.
int next_cycle_reading(gctx *ctx, const load_vector &v, int cycle)
{
    const load_cycles *l = static_cast<const load_cycles *>(_essl_general_dict_lookup(&ctx->load_vectors, &v));
    if (l == nullptr) return INT_MAX;
    int lo = 0, hi = l->n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (l->cycles[mid] < cycle) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < l->n ? l->cycles[lo] : INT_MAX;
}

// The load a pattern places when it is a plain constant load (with the move for
// a use in another word before it), else null.
node *plain_constant_load(const elem *pattern)
{
    const elem *e = pattern;
    if (e->opcode == VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD) ++e;
    if (e->opcode != VORAGX_LOAD_CONSTANT || e->out == nullptr || *e->out == nullptr) return nullptr;
    node *res = *e->out;
    for (unsigned k = 0; k < _essl_node_get_n_children(res); ++k) {
        if (_essl_node_get_child(res, k) != nullptr) return nullptr;
    }
    return res;
}

// The word at `cycle` with the pattern placed in it, or null where it does not fit.
voragx_instruction_word *place_in_word(gctx *ctx, int cycle, int earliest_use, int latest_use_cycle, int *slots,
                                       node **transfer_nodes, int *address, const elem *pattern)
{
    voragx_instruction_word *w = ctx->word_by_cycle[cycle];
    assert(w != nullptr && w->cycle == cycle);
    ESSL_COUNT_WORK(ctx->n_words_visited);
    const essl_bool same_cycle = cycle == latest_use_cycle ? ESSL_TRUE : ESSL_FALSE;
    if (!_essl_voragx_pattern_may_fit(ctx->desc, w, same_cycle, pattern)) return nullptr;
    ESSL_COUNT_WORK(thread_work.gp_slot_searches);
    if (!_essl_voragx_allocate_slots(ctx->cfg, ctx->desc, w, earliest_use, same_cycle, slots, transfer_nodes,
                                     VORAGX_RESERVATION_DELETE, VORAGX_PERFORM_CSE, address, pattern))
        return nullptr;
    return w;
}

// The lowest word from `first` to the top where the plain constant load res may
// go: one with the constant load unit free, or one whose loads read res's vector
// (a word with the unit taken by other loads or by constants cannot take it).
// Null with *done clear when the words cannot be told apart this way.
voragx_instruction_word *find_load_word(gctx *ctx, int first, int top, node *res, int earliest_use,
                                        int latest_use_cycle, int *slots, node **transfer_nodes, int *address,
                                        const elem *pattern, bool *done)
{
    *done = false;
    load_vector v;
    if (ctx->load_vectors_failed || !vector_of(res, &v)) return nullptr;
    if (!ctx->load_vectors_ready) {
        if (!_essl_general_dict_init(&ctx->load_vectors, ctx->pool, ctx->desc, load_vectors_equal,
                                     load_vector_hash)) {
            ctx->load_vectors_failed = ESSL_TRUE;
            return nullptr;
        }
        ctx->load_vectors_ready = ESSL_TRUE;
    }
    int cycle = first;
    while (cycle <= top) {
        int free_cycle;
        if (!next_cycle_with_load_free(ctx, cycle, top, &free_cycle)) {
            // The records below free_cycle may be incomplete from now on.
            ctx->load_vectors_failed = ESSL_TRUE;
            return nullptr;
        }
        const int reading = next_cycle_reading(ctx, v, cycle);
        cycle = reading < free_cycle ? reading : free_cycle;
        if (cycle > top) break;
        if (voragx_instruction_word *w = place_in_word(ctx, cycle, earliest_use, latest_use_cycle, slots,
                                                       transfer_nodes, address, pattern)) {
            *done = true;
            return w;
        }
        cycle += 1;
    }
    *done = true;
    return nullptr;
}

// Whether the word's constant load unit holds loads only, so that it takes no
// embedded constant (and stays so while the function is scheduled).
bool constants_blocked(const voragx_instruction_word *w)
{
    if (!(w->used_slots & VORAGX_SC_LOAD_CONST) || w->n_embedded_constants != 0) return false;
    for (const voragx_instruction *in : w->u.real_slots.load_const) {
        if (in != nullptr && (in->instr_node == nullptr || in->instr_node->hdr.kind != EXPR_KIND_LOAD)) return false;
    }
    return true;
}

// The lowest cycle from `cycle` to `top` whose word may take an embedded
// constant, or top + 1, as next_cycle_with_unit_free.
int next_cycle_for_constant(gctx *ctx, int cycle, int top)
{
    return next_cycle_not_taken(ctx, ctx->constants_blocked_until, 1, cycle, top, constants_blocked);
}

// The constant or variable a pattern places in the constant load unit (with the
// move for a use in another word before it), else null. Not a load, it reuses
// none of the loads a word holds.
node *embedded_constant(const elem *pattern)
{
    const elem *e = pattern;
    if (e->opcode == VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD) ++e;
    if (e->opcode != VORAGX_CONSTANT || e->out == nullptr || *e->out == nullptr) return nullptr;
    return (*e->out)->hdr.kind != EXPR_KIND_LOAD ? *e->out : nullptr;
}

}  // namespace

memerr _essl_voragx_add_word(gctx *ctx)
{
    if (ctx->earliest_cycle > MAX_WORDS - 1) {
        (void)_essl_error(ctx->error_context, ERR_RESOURCES_EXHAUSTED, 0,
                          "Maximum number of compiler supported instructions (%d) exceeded.\n", MAX_WORDS);
        return MEM_ERROR;
    }
    voragx_instruction_word *w = _essl_new_voragx_instruction_word(ctx->pool, ctx->earliest_cycle);
    if (w == nullptr) return MEM_ERROR;
    if (ctx->earliest_cycle >= ctx->word_by_cycle_capacity) {
        int cap = ctx->word_by_cycle_capacity == 0 ? 64 : 2 * ctx->word_by_cycle_capacity;
        while (cap <= ctx->earliest_cycle) cap *= 2;
        voragx_instruction_word **a =
            static_cast<voragx_instruction_word **>(_essl_mempool_alloc(ctx->pool, (size_t)cap * sizeof(*a)));
        if (a == nullptr) return MEM_ERROR;
        unsigned short *t = static_cast<unsigned short *>(
            _essl_mempool_alloc(ctx->pool, (size_t)cap * VORAGX_N_INDEXED_UNITS * sizeof(*t)));
        if (t == nullptr) return MEM_ERROR;
        unsigned short *l = static_cast<unsigned short *>(_essl_mempool_alloc(ctx->pool, (size_t)cap * sizeof(*l)));
        if (l == nullptr) return MEM_ERROR;
        for (int i = 0; i < ctx->word_by_cycle_capacity; ++i) l[i] = ctx->load_taken_until[i];
        unsigned short *b = static_cast<unsigned short *>(_essl_mempool_alloc(ctx->pool, (size_t)cap * sizeof(*b)));
        if (b == nullptr) return MEM_ERROR;
        for (int i = 0; i < ctx->word_by_cycle_capacity; ++i) b[i] = ctx->constants_blocked_until[i];
        for (int i = 0; i < ctx->word_by_cycle_capacity; ++i) a[i] = ctx->word_by_cycle[i];
        for (int i = 0; i < ctx->word_by_cycle_capacity * VORAGX_N_INDEXED_UNITS; ++i) t[i] = ctx->unit_taken_until[i];
        ctx->word_by_cycle = a;
        ctx->unit_taken_until = t;
        ctx->load_taken_until = l;
        ctx->constants_blocked_until = b;
        ctx->word_by_cycle_capacity = cap;
    }
    ctx->word_by_cycle[ctx->earliest_cycle] = w;
    for (int u = 0; u < VORAGX_N_INDEXED_UNITS; ++u)
        ctx->unit_taken_until[ctx->earliest_cycle * VORAGX_N_INDEXED_UNITS + u] =
            static_cast<unsigned short>(ctx->earliest_cycle);
    ctx->load_taken_until[ctx->earliest_cycle] = static_cast<unsigned short>(ctx->earliest_cycle);
    ctx->constants_blocked_until[ctx->earliest_cycle] = static_cast<unsigned short>(ctx->earliest_cycle);
    ctx->earliest_cycle += 1;
    w->original_cycle = w->cycle;
    w->successor = ctx->earliest_instruction_word;
    if (ctx->earliest_instruction_word != nullptr) {
        ctx->earliest_instruction_word->predecessor = w;
    } else {
        ctx->latest_instruction_word = w;
    }
    ctx->earliest_instruction_word = w;
    return MEM_OK;
}

voragx_instruction_word *_essl_voragx_find_word(gctx *ctx, int first, int earliest_use, int latest_use_cycle,
                                                int *slots, node **transfer_nodes, int *address, const elem *pattern)
{
    if (ctx->earliest_instruction_word == nullptr) return nullptr;
    const int top = ctx->earliest_instruction_word->cycle;
    if (first < ctx->latest_instruction_word->cycle) first = ctx->latest_instruction_word->cycle;
    // Words without a free unit of those the pattern needs cannot take it.
    const voragx_schedule_classes units = _essl_voragx_pattern_units(pattern);
    if (units == 0) {
        if (node *res = plain_constant_load(pattern)) {
            bool done = false;
            voragx_instruction_word *w = find_load_word(ctx, first, top, res, earliest_use, latest_use_cycle, slots,
                                                        transfer_nodes, address, pattern, &done);
            if (done) return w;
        }
    }
    // A constant that reuses no load goes only where the unit takes constants.
    const bool constant = units == 0 && embedded_constant(pattern) != nullptr;
    int cycle = units != 0 ? next_cycle_with_room(ctx, units, first, top)
                : constant ? next_cycle_for_constant(ctx, first, top)
                           : first;
    while (cycle <= top) {
        if (voragx_instruction_word *w = place_in_word(ctx, cycle, earliest_use, latest_use_cycle, slots,
                                                       transfer_nodes, address, pattern))
            return w;
        cycle = units != 0 ? next_cycle_with_room(ctx, units, cycle + 1, top)
                : constant ? next_cycle_for_constant(ctx, cycle + 1, top)
                           : cycle + 1;
    }
    return nullptr;
}

namespace {

// Places one pattern (terminated by VORAGX_FINISH) for `root`.
memerr schedule(gctx *ctx, node *root, const elem *pattern)
{
    int slots[VORAGX_MAX_PATTERN_ENTRIES];
    node *transfers[VORAGX_MAX_PATTERN_ENTRIES];
    for (node *&t : transfers) t = nullptr;
    int address = -1;
    const int slack = get_slack_for_node(root);
    const int earliest_use = root != nullptr ? _essl_scheduler_get_earliest_use(root) : -1;
    const int latest_use = root != nullptr ? _essl_scheduler_get_latest_use(root) : -1;
    const int earliest_use_cycle = earliest_use >> 2;
    const int latest_use_cycle = latest_use >> 2;
    for (;;) {
        if (ctx->earliest_instruction_word != nullptr) {
            // Candidates: the block's words from the bottom up whose cycle is at
            // least the earliest use's and at most `slack` below the top word.
            const int e = ctx->earliest_instruction_word->cycle;
            const int first = earliest_use_cycle > e - slack ? earliest_use_cycle : e - slack;
            voragx_instruction_word *w =
                _essl_voragx_find_word(ctx, first, earliest_use, latest_use_cycle, slots, transfers, &address, pattern);
            if (w != nullptr) return _essl_voragx_write_instructions(ctx, w, slots, transfers, address, pattern);
        }
        if (!ctx->can_add_cycles) return _essl_scheduler_postpone_operation(ctx->sctx, root);
        ESSL_CHECK(_essl_voragx_add_word(ctx));
    }
}

elem E(voragx_opcode op, node **out = nullptr, node *a = nullptr, node *b = nullptr, node *c = nullptr,
       node *d = nullptr)
{
    elem e{};
    e.opcode = op;
    e.out = out;
    e.inputs[0] = a;
    e.inputs[1] = b;
    e.inputs[2] = c;
    e.inputs[3] = d;
    return e;
}

elem EI(voragx_opcode op, node **out, node *a, int int_arg)
{
    elem e = E(op, out, a);
    e.int_arg = int_arg;
    return e;
}

elem EB(voragx_opcode op, basic_block *b)
{
    elem e = E(op);
    e.block = b;
    return e;
}

elem FIN() { return E(VORAGX_FINISH); }
elem NEXT() { return E(VORAGX_NEXT_CYCLE); }

node *child(node *n, unsigned i) { return _essl_node_get_n_children(n) > i ? _essl_node_get_child(n, i) : nullptr; }

memerr add_uses(node *operand, int n)
{
    for (int i = 0; i < n; ++i) ESSL_CHECK(_essl_scheduler_add_scheduled_use(operand));
    return MEM_OK;
}

memerr handle_rcp_like(gctx *ctx, node **res, voragx_opcode lut_op)
{
    node *b = child(*res, 0);
    if (b == nullptr) return MEM_ERROR;
    ESSL_CHECK(add_uses(b, 3));
    elem p[] = {E(VORAGX_MUL_ADD, res, b), NEXT(), E(lut_op, nullptr, b), E(VORAGX_MUL_EXPWRAP, nullptr, b, b), FIN()};
    return schedule(ctx, *res, p);
}

memerr handle_store(gctx *ctx, node **res)
{
    node *n = *res;
    node *value = child(n, 1);
    if (value == nullptr) return MEM_ERROR;
    node *c[4] = {value, nullptr, nullptr, nullptr};
    node *cons = nullptr;
    if (value->hdr.kind == EXPR_KIND_VORAGX_STORE_CONSTRUCTOR) {
        unsigned k = _essl_node_get_n_children(value);
        assert(k >= 2 && k <= 4);
        if (k < 2 || k > 4) return MEM_ERROR;
        cons = value;
        for (unsigned i = 0; i < 4; ++i) c[i] = i < k ? _essl_node_get_child(value, i) : nullptr;
    }
    node_extra *x = _essl_get_extra_info(n);
    const symbol *first = x != nullptr && x->address_symbols != nullptr ? x->address_symbols->sym : nullptr;
    if (first != nullptr && first->address_space == ADDRESS_SPACE_VERTEX_VARYING) {
        elem p[] = {E(VORAGX_STORE_OUTPUT_REG, res, c[0], c[1], c[2], c[3]), E(VORAGX_SCHEDULE_EXTRA, &cons),
                    E(VORAGX_RESERVE_MOV, &c[0]), E(VORAGX_RESERVE_MOV, &c[1]), E(VORAGX_RESERVE_MOV, &c[2]),
                    E(VORAGX_RESERVE_MOV, &c[3]), FIN()};
        return schedule(ctx, n, p);
    }
    node *addr = child(n, 0);
    if (addr == nullptr) return MEM_ERROR;
    if (first != nullptr && first->is_persistent_variable && x->earliest_use < 13) x->earliest_use = 13;
    elem p[] = {E(VORAGX_STORE_CONSTANT, res, c[0], c[1], c[2], c[3]), E(VORAGX_SCHEDULE_EXTRA, &cons),
                E(VORAGX_STORE_SELECT_ADDRESS_REG), EI(VORAGX_SET_STORE_ADDRESS, nullptr, addr, 1),
                E(VORAGX_RESERVE_MOV, &c[0]), E(VORAGX_RESERVE_MOV, &c[1]), E(VORAGX_RESERVE_MOV, &c[2]),
                E(VORAGX_RESERVE_MOV, &c[3]), FIN()};
    return schedule(ctx, n, p);
}

memerr voragx_schedule_single_operation(gctx *ctx, node *n)
{
    if (n == nullptr) return MEM_ERROR;
    node *res = n;
    node *a = child(n, 0), *b = child(n, 1), *c = child(n, 2);
    switch (n->hdr.kind) {
    case EXPR_KIND_UNARY:
        if (a == nullptr) return MEM_ERROR;
        if (n->expr.operation == EXPR_OP_IDENTITY) {
            elem p[] = {E(VORAGX_MOV, &res, a), FIN()};
            return schedule(ctx, n, p);
        }
        if (n->expr.operation == EXPR_OP_NEGATE) {
            elem p[] = {E(VORAGX_NEGATE, &res, a), FIN()};
            return schedule(ctx, n, p);
        }
        break;
    case EXPR_KIND_BINARY: {
        if (a == nullptr || b == nullptr) return MEM_ERROR;
        voragx_opcode op = n->expr.operation == EXPR_OP_ADD   ? VORAGX_ADD
                           : n->expr.operation == EXPR_OP_MUL ? VORAGX_MUL
                           : n->expr.operation == EXPR_OP_LT  ? VORAGX_SLT
                           : n->expr.operation == EXPR_OP_GE  ? VORAGX_SGE
                                                              : VORAGX_UNKNOWN;
        if (op == VORAGX_UNKNOWN) break;
        elem p[] = {E(op, &res, a, b), FIN()};
        return schedule(ctx, n, p);
    }
    case EXPR_KIND_TERNARY: {
        if (n->expr.operation != EXPR_OP_CONDITIONAL_SELECT) break;
        if (a == nullptr || b == nullptr || c == nullptr) return MEM_ERROR;
        elem p[] = {E(VORAGX_CSEL, &res, a, b, c), FIN()};
        return schedule(ctx, n, p);
    }
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        if (_essl_node_is_texture_operation(n)) {
            (void)_essl_error(ctx->error_context, ERR_LP_UNDEFINED_IDENTIFIER, n->hdr.source_offset,
                              "Function '%s' not supported on target\n", "texture");
            return MEM_ERROR;
        }
        switch (n->expr.operation) {
        case EXPR_OP_FUN_MIN:
        case EXPR_OP_FUN_MAX: {
            if (a == nullptr || b == nullptr) return MEM_ERROR;
            elem p[] = {E(n->expr.operation == EXPR_OP_FUN_MIN ? VORAGX_MIN : VORAGX_MAX, &res, a, b), FIN()};
            return schedule(ctx, n, p);
        }
        case EXPR_OP_FUN_FLOOR:
        case EXPR_OP_FUN_SIGN: {
            if (a == nullptr) return MEM_ERROR;
            elem p[] = {E(n->expr.operation == EXPR_OP_FUN_FLOOR ? VORAGX_FLOOR : VORAGX_SIGN, &res, a), FIN()};
            return schedule(ctx, n, p);
        }
        case EXPR_OP_FUN_VORAGX_MUL_EXPWRAP: {
            if (a == nullptr || b == nullptr) return MEM_ERROR;
            elem p[] = {E(VORAGX_MUL_EXPWRAP, &res, a, b), FIN()};
            return schedule(ctx, n, p);
        }
        case EXPR_OP_FUN_CLAMP: {
            if (a == nullptr || b == nullptr || c == nullptr) return MEM_ERROR;
            assert(b->hdr.kind == EXPR_KIND_CONSTANT && c->hdr.kind == EXPR_KIND_CONSTANT);
            node *lo = b, *hi = c;
            elem p[] = {E(VORAGX_CLAMP, &res, a), EI(VORAGX_LOCKED_CONSTANT, &lo, nullptr, 0),
                        EI(VORAGX_LOCKED_CONSTANT, &hi, nullptr, 1), FIN()};
            return schedule(ctx, n, p);
        }
        case EXPR_OP_FUN_RCP: return handle_rcp_like(ctx, &res, VORAGX_RCP);
        case EXPR_OP_FUN_RCC: return handle_rcp_like(ctx, &res, VORAGX_RCC);
        case EXPR_OP_FUN_INVERSESQRT: return handle_rcp_like(ctx, &res, VORAGX_RSQ);
        case EXPR_OP_FUN_VORAGX_FIXED_EXP2: {
            node *f = a;
            node *x = f != nullptr ? child(f, 0) : nullptr;
            if (x == nullptr) return MEM_ERROR;
            // f is made inside the pattern: extra uses would make its producer
            // a copy and leave the original to be scheduled on its own.
            elem p[] = {E(VORAGX_MUL_ADD, &res, f), NEXT(), E(VORAGX_EX2, nullptr, f),
                        E(VORAGX_MUL_EXPWRAP, nullptr, f, f), E(VORAGX_RESERVE_MOV_MISC, nullptr, f), NEXT(),
                        E(VORAGX_FLOAT_TO_FIXED, &f, x), FIN()};
            return schedule(ctx, n, p);
        }
        case EXPR_OP_FUN_VORAGX_FIXED_TO_FLOAT: {
            node *f = a;
            node *x = f != nullptr ? child(f, 0) : nullptr;
            if (x == nullptr) return MEM_ERROR;
            ESSL_CHECK(add_uses(x, 3));
            elem p[] = {E(VORAGX_FIXED_TO_FLOAT, &res, f), NEXT(), E(VORAGX_RESERVE_MOV_MISC, nullptr, f), NEXT(),
                        E(VORAGX_MUL_ADD, &f, x), NEXT(), E(VORAGX_LG2, nullptr, x),
                        E(VORAGX_MUL_EXPWRAP, nullptr, x, x), FIN()};
            return schedule(ctx, n, p);
        }
        default: break;
        }
        break;
    case EXPR_KIND_VARIABLE_REFERENCE:
    case EXPR_KIND_CONSTANT: {
        elem p[] = {E(VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD, &res), E(VORAGX_CONSTANT, &res), FIN()};
        return schedule(ctx, n, p);
    }
    case EXPR_KIND_LOAD: {
        if (a != nullptr) {
            elem p[] = {E(VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD, &res), E(VORAGX_LOAD_CONSTANT_INDEXED, &res), NEXT(),
                        NEXT(), NEXT(), NEXT(), EI(VORAGX_SET_LOAD_ADDRESS, nullptr, a, 4), FIN()};
            return schedule(ctx, n, p);
        }
        voragx_opcode op =
            n->expr.u.load_store.address_space == ADDRESS_SPACE_ATTRIBUTE ? VORAGX_LOAD_INPUT_REG : VORAGX_LOAD_CONSTANT;
        elem p[] = {E(VORAGX_RESERVE_MOV_IF_NOT_SAME_WORD, &res), E(op, &res), FIN()};
        return schedule(ctx, n, p);
    }
    case EXPR_KIND_STORE: return handle_store(ctx, &res);
    case EXPR_KIND_DEPEND:
        return _essl_scheduler_schedule_operation(ctx->sctx, n, _essl_scheduler_get_earliest_use(n));
    default: break;
    }
    assert(0 && "operation the GP scheduler does not know");
    return MEM_ERROR;
}

// True when the function's exits return with RET, so a jump to an exit block
// may be replaced by an exit of its own.
bool exits_with_ret(gctx *ctx)
{
    return ctx->desc->has_entry_point && ctx->function != ctx->tu->entry_point &&
           !ctx->function->opt.pilot.is_proactive_func;
}

memerr schedule_exit(gctx *ctx)
{
    if (exits_with_ret(ctx)) {
        elem p[] = {E(VORAGX_RET), FIN()};
        return schedule(ctx, nullptr, p);
    }
    return _essl_voragx_add_word(ctx);
}

bool has_conditional_predecessor(basic_block *b)
{
    for (predecessor_list *p = b->predecessors; p != nullptr; p = p->next) {
        if (p->block->termination == TERM_KIND_JUMP && p->block->source != nullptr) return true;
    }
    return false;
}

memerr schedule_block_exit(gctx *ctx, basic_block *b)
{
    switch (b->termination) {
    case TERM_KIND_EXIT:
        if (b->control_dependent_ops == nullptr && !has_conditional_predecessor(b)) return MEM_OK;
        return schedule_exit(ctx);
    case TERM_KIND_JUMP: {
        if (b->source != nullptr) {
            node *cond = b->source;
            elem p[] = {EB(VORAGX_JMP_COND, b->successors[1]), E(VORAGX_MOV_MISC, nullptr, cond), FIN()};
            return schedule(ctx, nullptr, p);
        }
        basic_block *target = b->successors[0];
        // Only where exits end in RET: elsewhere the exit falls off the end of the
        // program, and a block turned into an exit would fall through instead.
        if (target->termination == TERM_KIND_EXIT && target->control_dependent_ops == nullptr && exits_with_ret(ctx)) {
            for (phi_list *phi = target->phi_nodes; phi != nullptr; phi = phi->next) {
                phi_source **s = &phi->phi_node->expr.u.phi.sources;
                while (*s != nullptr && (*s)->join_block != b) s = &(*s)->next;
                if (*s == nullptr) continue;
                b->source = (*s)->source;
                *s = (*s)->next;
                if (phi->phi_node->expr.u.phi.sources == nullptr) {
                    phi_list **l = &target->phi_nodes;
                    while (*l != phi) l = &(*l)->next;
                    *l = phi->next;
                    target->source = nullptr;
                }
                break;
            }
            b->termination = TERM_KIND_EXIT;
            return schedule_exit(ctx);
        }
        if (target->output_visit_number == b->output_visit_number + 1) return _essl_voragx_add_word(ctx);
        elem p[] = {EB(VORAGX_JMP, target), FIN()};
        return schedule(ctx, nullptr, p);
    }
    default: assert(0 && "block without a GP terminator"); return MEM_ERROR;
    }
}

}  // namespace

memerr _essl_voragx_schedule_function(mempool *pool, translation_unit *tu, symbol *function,
                                      voragx_relocation_context *relocation_context, error_context *error_context)
{
    voragx_scheduler_context ctx{};
    ctx.pool = pool;
    ctx.sctx = &ctx.schedule_ctx;
    ctx.desc = tu->desc;
    ctx.tu = tu;
    ctx.cfg = function->control_flow_graph;
    ctx.function = function;
    ctx.can_add_cycles = ESSL_TRUE;
    ctx.earliest_cycle = 1;
    ctx.relocation_context = relocation_context;
    ctx.error_context = error_context;
    // The scheduler's working sets go when the function is scheduled.
    const scheduler_release_guard release{ctx.sctx};
    ESSL_CHECK(_essl_scheduler_init(ctx.sctx, pool, ctx.cfg, operation_priority, &ctx));
    _essl_scheduler_set_data_dependency_delay_callback(ctx.sctx, data_dependency_delay);
    _essl_scheduler_set_control_dependency_delay_callback(ctx.sctx, control_dependency_delay);
    _essl_scheduler_set_operation_rank_callback(ctx.sctx, operation_rank);
    while (_essl_scheduler_more_blocks(ctx.sctx)) {
        basic_block *b = _essl_scheduler_begin_block(ctx.sctx, ctx.earliest_cycle * 4 + 1);
        if (b == nullptr) return MEM_ERROR;
        b->bottom_cycle = ctx.earliest_cycle;
        ctx.earliest_instruction_word = nullptr;
        ctx.latest_instruction_word = nullptr;
        ctx.can_add_cycles = ESSL_TRUE;
        ESSL_CHECK(schedule_block_exit(&ctx, b));
        while (!_essl_scheduler_block_complete(ctx.sctx)) {
            node *op = _essl_scheduler_next_operation(ctx.sctx);
            if (op == nullptr) return MEM_ERROR;
            ESSL_CHECK(voragx_schedule_single_operation(&ctx, op));
        }
        while (_essl_scheduler_more_operations(ctx.sctx)) {
            node *op = _essl_scheduler_next_operation(ctx.sctx);
            if (op == nullptr) return MEM_ERROR;
            ctx.can_add_cycles = (op->expr.earliest_block == nullptr || op->expr.earliest_block == b ||
                                  op->expr.best_block == b)
                                     ? ESSL_TRUE
                                     : ESSL_FALSE;
            ESSL_CHECK(voragx_schedule_single_operation(&ctx, op));
        }
        b->earliest_instruction_word = ctx.earliest_instruction_word;
        b->latest_instruction_word = ctx.latest_instruction_word;
        ESSL_CHECK(_essl_scheduler_finish_block(ctx.sctx));
        b->top_cycle = ctx.earliest_cycle - 1;
    }
    return MEM_OK;
}

}  // namespace essl
