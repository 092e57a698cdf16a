// Control dependences between memory operations and calls, in three sweeps:
// writes after writes and calls, reads after writes, writes after reads.
#include "middle/control_deps.h"

#include <cstdint>
#include <cstring>


namespace essl {

namespace {

struct deps_context {
    mempool *pool;
    mempool *tmp;
    ptrdict last;  // symbol -> operation record
    control_dependent_operation *call;
};

bool passed_over(const node *n)
{
    return n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL || n->hdr.kind == EXPR_KIND_DEPEND;
}

bool is_global(const symbol *s) { return s->address_space == ADDRESS_SPACE_GLOBAL || s->scope == SCOPE_ARGUMENT; }

memerr add_dependency(deps_context *ctx, control_dependent_operation *op, control_dependent_operation *on)
{
    operation_dependency *d = (operation_dependency *)_essl_mempool_alloc(ctx->pool, sizeof(operation_dependency));
    ESSL_CHECK(d);
    d->dependent_on = on;
    d->next = nullptr;
    operation_dependency **tail = &op->dependencies;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = d;
    return MEM_OK;
}

// Drops the global symbols from the dictionary; with `op` set, `op` first comes to
// depend on their recorded operations.
memerr forget_globals(deps_context *ctx, control_dependent_operation *op)
{
    unsigned n = _essl_ptrdict_size(&ctx->last);
    if (n == 0) return MEM_OK;
    symbol **keys = (symbol **)_essl_mempool_alloc(ctx->tmp, sizeof(symbol *) * n);
    ESSL_CHECK(keys);
    unsigned k = 0;
    ptrdict_iter it;
    _essl_ptrdict_iter_init(&it, &ctx->last);
    void *value;
    for (void *key; (key = _essl_ptrdict_next(&it, &value)) != nullptr;) {
        symbol *s = (symbol *)key;
        if (!is_global(s)) continue;
        if (op != nullptr) ESSL_CHECK(add_dependency(ctx, op, (control_dependent_operation *)value));
        keys[k++] = s;
    }
    for (unsigned i = 0; i < k; ++i) _essl_ptrdict_remove(&ctx->last, keys[i]);
    return MEM_OK;
}

memerr reset(deps_context *ctx)
{
    ctx->call = nullptr;
    return _essl_ptrdict_init(&ctx->last, ctx->tmp);
}

enum class op_class { skip, call, store, load };

// Classifies an operation and finds its symbol; 0 when a memory access has none.
memerr classify(control_dependent_operation *op, op_class *cls, symbol **sym)
{
    node *n = op->op;
    assert(n != nullptr);
    *sym = nullptr;
    if (passed_over(n)) {
        *cls = op_class::skip;
        return MEM_OK;
    }
    if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL) {
        *cls = op_class::call;
        return MEM_OK;
    }
    *cls = n->hdr.kind == EXPR_KIND_STORE ? op_class::store : op_class::load;
    *sym = _essl_symbol_for_node(n);
    return *sym != nullptr;
}

memerr writes(deps_context *ctx, basic_block *b)
{
    ESSL_CHECK(reset(ctx));
    for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) {
        op_class cls;
        symbol *sym;
        ESSL_CHECK(classify(op, &cls, &sym));
        if (cls == op_class::call) {
            if (ctx->call != nullptr) ESSL_CHECK(add_dependency(ctx, op, ctx->call));
            ESSL_CHECK(forget_globals(ctx, op));
            ctx->call = op;
        } else if (cls == op_class::store) {
            control_dependent_operation *prev = (control_dependent_operation *)_essl_ptrdict_lookup(&ctx->last, sym);
            if (prev == nullptr) prev = ctx->call;
            if (prev != nullptr) ESSL_CHECK(add_dependency(ctx, op, prev));
            ESSL_CHECK(_essl_ptrdict_insert(&ctx->last, sym, op));
        }
    }
    return MEM_OK;
}

// One step of a walk over a block's operations, forwards or backwards: stores and calls become the
// last write of their symbols, and a load is ordered after (forwards) or before (backwards) the last
// write met.
memerr link_load_to_last_write(deps_context *ctx, control_dependent_operation *op, bool backwards)
{
    op_class cls;
    symbol *sym;
    ESSL_CHECK(classify(op, &cls, &sym));
    if (cls == op_class::call) {
        ctx->call = op;
        ESSL_CHECK(forget_globals(ctx, nullptr));
    } else if (cls == op_class::store) {
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->last, sym, op));
    } else if (cls == op_class::load) {
        control_dependent_operation *write = (control_dependent_operation *)_essl_ptrdict_lookup(&ctx->last, sym);
        if (write == nullptr) write = ctx->call;
        if (write != nullptr) ESSL_CHECK(backwards ? add_dependency(ctx, write, op) : add_dependency(ctx, op, write));
    }
    return MEM_OK;
}

memerr reads(deps_context *ctx, basic_block *b)
{
    for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
        ESSL_CHECK(link_load_to_last_write(ctx, op, false));
    return MEM_OK;
}

memerr writes_after_reads(deps_context *ctx, basic_block *b)
{
    ESSL_CHECK(reset(ctx));
    unsigned n = 0;
    for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) ++n;
    if (n == 0) return MEM_OK;
    control_dependent_operation **ops =
        (control_dependent_operation **)_essl_mempool_alloc(ctx->tmp, sizeof(control_dependent_operation *) * n);
    ESSL_CHECK(ops);
    n = 0;
    for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) ops[n++] = op;
    while (n-- > 0) ESSL_CHECK(link_load_to_last_write(ctx, ops[n], true));
    return MEM_OK;
}

bool is_dependent_op(const node *n)
{
    return n->hdr.kind == EXPR_KIND_LOAD || n->hdr.kind == EXPR_KIND_STORE || n->hdr.kind == EXPR_KIND_FUNCTION_CALL;
}

bool is_global_op(const node *n) { return n->hdr.kind == EXPR_KIND_FUNCTION_CALL; }

bool is_index(const node *n) { return n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == EXPR_OP_INDEX; }

bool is_member(const node *n) { return n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_MEMBER; }

// The variable reference an address path of member accesses and indexes ends in.
node *symbol_node_for_node(node *address)
{
    node *cur = address;
    while (cur != nullptr && cur->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) {
        if (!is_index(cur) && !is_member(cur)) return nullptr;
        cur = cur->hdr.children[0];
    }
    return cur;
}

symbol *symbol_for_node(node *address)
{
    node *v = symbol_node_for_node(address);
    if (v == nullptr) return nullptr;
    assert(v->expr.u.sym != nullptr);
    return v->expr.u.sym;
}

constexpr int64_t UNKNOWN_OFFSET = -1;

int64_t calc_offset_from_struct_start(const single_declarator *member)
{
    const type_specifier *parent = member->parent_type;
    assert(parent != nullptr && parent->basic_type == TYPE_STRUCT);
    int64_t offset = 0;
    for (const single_declarator *m = parent->members; m != nullptr && m->index < member->index; m = m->next)
        offset += _essl_get_type_size(m->type);
    return offset;
}

bool calc_memory_offset(target_descriptor *desc, node *address, address_space_kind as, int64_t *out)
{
    int64_t offset = 0;
    for (node *cur = address; cur->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE; cur = cur->hdr.children[0]) {
        if (is_member(cur)) {
            offset += calc_offset_from_struct_start(cur->expr.u.member);
        } else if (is_index(cur)) {
            node *idx = cur->hdr.children[1];
            if (idx->hdr.kind != EXPR_KIND_CONSTANT || desc->get_array_stride == nullptr) return false;
            offset += (int64_t)desc->scalar_to_int(idx->expr.u.value[0]) *
                      (int64_t)desc->get_array_stride(desc, cur->hdr.type, as);
        } else {
            return false;
        }
    }
    *out = offset;
    return true;
}

bool do_memory_operations_depend_on_each_other(target_descriptor *desc, node *a, node *b, bool *covers)
{
    *covers = false;
    address_space_kind as = a->expr.u.load_store.address_space;
    if (as != b->expr.u.load_store.address_space) return false;
    bool a_store = a->hdr.kind == EXPR_KIND_STORE, b_store = b->hdr.kind == EXPR_KIND_STORE;
    if (!a_store && !b_store) return false;
    symbol *sa = symbol_for_node(a->hdr.children[0]);
    symbol *sb = symbol_for_node(b->hdr.children[0]);
    if (sb == nullptr) {
        *covers = b_store;
        return true;
    }
    if (sa == nullptr) return true;
    if (sa != sb) return false;
    *covers = b_store;
    node *x = a->hdr.children[0], *y = b->hdr.children[0];
    while (x->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE && y->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) {
        if (x == y && !is_index(x)) return true;
        if (x->hdr.kind == y->hdr.kind && x->expr.operation == y->expr.operation) {
            if (is_member(x) && x->expr.u.member != y->expr.u.member) return false;
            if (is_index(x) && x->hdr.children[1]->hdr.kind != EXPR_KIND_CONSTANT &&
                y->hdr.children[1]->hdr.kind == EXPR_KIND_CONSTANT)
                *covers = false;
        }
        x = x->hdr.children[0];
        y = y->hdr.children[0];
    }
    int64_t ox, oy;
    if (!calc_memory_offset(desc, a->hdr.children[0], as, &ox) || !calc_memory_offset(desc, b->hdr.children[0], as, &oy))
        return true;
    return ox == oy || ox == UNKNOWN_OFFSET || oy == UNKNOWN_OFFSET;
}

// Whether B must stay ordered after A; `covers`: everything that conflicts with A
// conflicts with B.
bool do_nodes_depend_on_each_other(target_descriptor *desc, node *a, node *b, bool *covers)
{
    assert(is_dependent_op(a) && is_dependent_op(b));
    if (is_global_op(b)) {
        *covers = true;
        return true;
    }
    if (is_global_op(a)) {
        *covers = false;
        return true;
    }
    return do_memory_operations_depend_on_each_other(desc, a, b, covers);
}

bool addresses_identical(const node *a, const node *b)
{
    if (a == b) return true;
    if (a == nullptr || b == nullptr || a->hdr.kind != b->hdr.kind) return false;
    if (is_member(a) && is_member(b))
        return a->expr.u.member == b->expr.u.member && addresses_identical(a->hdr.children[0], b->hdr.children[0]);
    if (is_index(a) && is_index(b))
        return addresses_identical(a->hdr.children[1], b->hdr.children[1]) &&
               addresses_identical(a->hdr.children[0], b->hdr.children[0]);
    if (a->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) return a->expr.u.sym == b->expr.u.sym;
    if (a->hdr.kind == EXPR_KIND_CONSTANT) {
        unsigned size = _essl_get_type_size(a->hdr.type);
        return size == _essl_get_type_size(b->hdr.type) &&
               std::memcmp(a->expr.u.value, b->expr.u.value, 4u * size) == 0;
    }
    return false;
}

bool is_local_variable(const symbol *s)
{
    return s->scope == SCOPE_LOCAL && s->address_space == ADDRESS_SPACE_THREAD_LOCAL;
}

// The operations that forwarding tracks in one block, indexed so that each step
// looks only at the entries it can match or cover rather than at all of them:
// a load can take its value only from a store to an identical address, which
// has the same address space and the same hash of the address below; a store
// with a base symbol can cover only entries of its address space and symbol, and
// of those only the ones at its offset, the ones with an unknown offset and the
// ones that share a node of its address path at the same depth (that node is
// then also the deepest one above the variable, at the same depth); a store
// without base symbol covers every memory access of its address space; a call
// covers everything. Each candidate still goes through the full dependence test.
// Removed entries stay in the lists, marked dead, until a walk passes them.
struct fwd_entry {
    control_dependent_operation *op;
    unsigned seq;  // insertion order: of two matching stores the later one counts
    bool live;
    bool offset_known;
    fwd_entry *next_in_space;
    fwd_entry *next_in_symbol;
    fwd_entry *next_at_offset;  // or in the list of unknown offsets
    fwd_entry *next_at_anchor;
    fwd_entry *next_in_hash;
};

enum fwd_list_kind : unsigned {
    FWD_SPACE = 1,    // (address space)
    FWD_SYMBOL,       // (address space, symbol)
    FWD_OFFSET,       // (mix of address space and symbol, offset)
    FWD_UNKNOWN,      // (address space, symbol)
    FWD_ANCHOR,       // (node, path length)
    FWD_HASH,         // (address space, hash of the address)
};

struct fwd_slot {
    uint64_t a, b;
    unsigned kind;
    unsigned epoch;  // a slot of an older epoch is free
    fwd_entry *head;
};

// Open addressing with linear probing; emptying it starts a new epoch, in constant time.
struct fwd_table {
    mempool *pool;
    fwd_slot *slots;
    unsigned mask;
    unsigned count;
    unsigned epoch;
};

uint64_t fwd_mix(uint64_t h, uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

memerr fwd_table_alloc(fwd_table *t, unsigned n)
{
    t->slots = (fwd_slot *)_essl_mempool_alloc(t->pool, sizeof(fwd_slot) * n);
    ESSL_CHECK(t->slots);
    std::memset(t->slots, 0, sizeof(fwd_slot) * n);
    t->mask = n - 1;
    t->count = 0;
    return MEM_OK;
}

memerr fwd_table_init(fwd_table *t, mempool *pool)
{
    t->pool = pool;
    t->epoch = 1;
    return fwd_table_alloc(t, 64);
}

void fwd_table_empty(fwd_table *t)
{
    ++t->epoch;
    t->count = 0;
}

fwd_slot *fwd_probe(fwd_table *t, unsigned kind, uint64_t a, uint64_t b)
{
    uint64_t h = fwd_mix(fwd_mix(kind, a), b);
    for (unsigned i = (unsigned)(h >> 32) & t->mask;; i = (i + 1) & t->mask) {
        fwd_slot *s = &t->slots[i];
        if (s->epoch != t->epoch || (s->kind == kind && s->a == a && s->b == b)) return s;
    }
}

// The list head of that key, or null when there is none.
fwd_entry **fwd_find(fwd_table *t, unsigned kind, uint64_t a, uint64_t b)
{
    fwd_slot *s = fwd_probe(t, kind, a, b);
    return s->epoch == t->epoch ? &s->head : nullptr;
}

// The list head of that key, made empty when new.
fwd_entry **fwd_get(fwd_table *t, unsigned kind, uint64_t a, uint64_t b)
{
    fwd_slot *s = fwd_probe(t, kind, a, b);
    if (s->epoch == t->epoch) return &s->head;
    if (2 * (t->count + 1) > t->mask + 1) {
        fwd_slot *old = t->slots;
        unsigned n = t->mask + 1;
        ESSL_CHECK(fwd_table_alloc(t, 2 * n));
        for (unsigned i = 0; i < n; ++i) {
            if (old[i].epoch != t->epoch) continue;
            fwd_slot *d = fwd_probe(t, old[i].kind, old[i].a, old[i].b);
            *d = old[i];
            ++t->count;
        }
        s = fwd_probe(t, kind, a, b);
    }
    s->kind = kind;
    s->a = a;
    s->b = b;
    s->epoch = t->epoch;
    s->head = nullptr;
    ++t->count;
    return &s->head;
}

uint64_t fwd_ptr(const void *p) { return (uint64_t)(uintptr_t)p; }

uint64_t constant_hash(const node *n)
{
    if (n->hdr.type == nullptr) return 0;
    unsigned size = _essl_get_type_size(n->hdr.type);
    uint64_t h = size;
    for (unsigned i = 0; i < size; ++i) {
        uint32_t v;
        std::memcpy(&v, &n->expr.u.value[i], 4);
        h = fwd_mix(h, v);
    }
    return h;
}

// An index operand in the address hash: alike whenever addresses_identical can
// call two of them identical.
uint64_t index_hash(const node *n)
{
    if (n == nullptr) return 1;
    if (is_member(n) || is_index(n)) return 2;
    if (n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) return fwd_mix(3, fwd_ptr(n->expr.u.sym));
    if (n->hdr.kind == EXPR_KIND_CONSTANT) return fwd_mix(4, constant_hash(n));
    return fwd_mix(5, fwd_ptr(n));
}

// Equal for any two addresses that addresses_identical calls identical.
uint64_t address_hash(const node *n)
{
    uint64_t h = 7;
    for (;;) {
        if (n == nullptr) return fwd_mix(h, 1);
        if (is_member(n)) {
            h = fwd_mix(fwd_mix(h, 2), fwd_ptr(n->expr.u.member));
        } else if (is_index(n)) {
            h = fwd_mix(fwd_mix(h, 3), index_hash(n->hdr.children[1]));
        } else if (n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
            return fwd_mix(fwd_mix(h, 4), fwd_ptr(n->expr.u.sym));
        } else if (n->hdr.kind == EXPR_KIND_CONSTANT) {
            return fwd_mix(fwd_mix(h, 5), constant_hash(n));
        } else {
            return fwd_mix(fwd_mix(h, 6), fwd_ptr(n));
        }
        n = n->hdr.children[0];
    }
}

struct forwarding {
    pass_run_context *pr;
    fwd_table table;
    unsigned seq;
};

// Where a memory access stands: its base symbol, its offset, and the deepest node
// of its address path above the variable with the path's length.
struct access_info {
    symbol *sym;
    bool offset_known;
    int64_t offset;
    node *anchor;
    unsigned length;
};

access_info describe(target_descriptor *desc, node *access)
{
    access_info info = {nullptr, false, 0, nullptr, 0};
    node *address = access->hdr.children[0];
    info.sym = symbol_for_node(address);
    if (info.sym == nullptr) return info;
    for (node *cur = address; cur->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE; cur = cur->hdr.children[0]) {
        info.anchor = cur;
        ++info.length;
    }
    info.offset_known = calc_memory_offset(desc, address, access->expr.u.load_store.address_space, &info.offset) &&
                        info.offset != UNKNOWN_OFFSET;
    return info;
}

// The live store of the block whose address is identical to the load's, or null.
node *matching_store(forwarding *f, node *load)
{
    address_space_kind as = load->expr.u.load_store.address_space;
    fwd_entry **head = fwd_find(&f->table, FWD_HASH, (uint64_t)as, address_hash(load->hdr.children[0]));
    if (head == nullptr) return nullptr;
    fwd_entry *best = nullptr;
    for (fwd_entry **p = head; *p != nullptr;) {
        fwd_entry *e = *p;
        if (!e->live) {
            *p = e->next_in_hash;
            continue;
        }
        node *s = e->op->op;
        if (s->expr.u.load_store.address_space == as && addresses_identical(s->hdr.children[0], load->hdr.children[0]) &&
            (best == nullptr || e->seq > best->seq))
            best = e;
        p = &e->next_in_hash;
    }
    return best != nullptr ? best->op->op : nullptr;
}

// Kills the live entries of one list that the store covers, and the stores it may
// overwrite: a store whose memory a later store may have changed can no longer give
// its value to a load (a[k] = x; a[1] = y; a[k] reads y when k is 1). Dead entries
// leave the list.
template <fwd_entry *fwd_entry::*next>
void drop_covered(forwarding *f, fwd_entry **head, node *store)
{
    if (head == nullptr) return;
    for (fwd_entry **p = head; *p != nullptr;) {
        fwd_entry *e = *p;
        bool covers = false;
        if (e->live && do_nodes_depend_on_each_other(f->pr->desc, e->op->op, store, &covers) &&
            (covers || e->op->op->hdr.kind == EXPR_KIND_STORE))
            e->live = false;
        if (!e->live) {
            *p = e->*next;
            continue;
        }
        p = &(e->*next);
    }
}

memerr track(forwarding *f, control_dependent_operation *op)
{
    node *n = op->op;
    if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL) {
        // A call covers everything, and nothing after it can match or cover it.
        fwd_table_empty(&f->table);
        return MEM_OK;
    }
    fwd_table *t = &f->table;
    address_space_kind as = n->expr.u.load_store.address_space;
    access_info info = describe(f->pr->desc, n);
    uint64_t sym = fwd_ptr(info.sym);
    if (n->hdr.kind == EXPR_KIND_STORE) {
        // A load covers nothing, so only stores look for what they cover.
        if (info.sym == nullptr) {
            drop_covered<&fwd_entry::next_in_space>(f, fwd_find(t, FWD_SPACE, (uint64_t)as, 0), n);
        } else if (!info.offset_known) {
            drop_covered<&fwd_entry::next_in_symbol>(f, fwd_find(t, FWD_SYMBOL, (uint64_t)as, sym), n);
        } else {
            drop_covered<&fwd_entry::next_at_offset>(
                f, fwd_find(t, FWD_OFFSET, fwd_mix((uint64_t)as, sym), (uint64_t)info.offset), n);
            drop_covered<&fwd_entry::next_at_offset>(f, fwd_find(t, FWD_UNKNOWN, (uint64_t)as, sym), n);
            if (info.anchor != nullptr)
                drop_covered<&fwd_entry::next_at_anchor>(f, fwd_find(t, FWD_ANCHOR, fwd_ptr(info.anchor), info.length),
                                                         n);
        }
    }
    fwd_entry *e = (fwd_entry *)_essl_mempool_alloc(f->pr->tmp_pool, sizeof(fwd_entry));
    ESSL_CHECK(e);
    e->op = op;
    e->seq = f->seq++;
    e->live = true;
    e->offset_known = info.offset_known;
    fwd_entry **head;
    ESSL_CHECK(head = fwd_get(t, FWD_SPACE, (uint64_t)as, 0));
    e->next_in_space = *head;
    *head = e;
    if (info.sym != nullptr) {
        fwd_entry **symbol_head;
        ESSL_CHECK(symbol_head = fwd_get(t, FWD_SYMBOL, (uint64_t)as, sym));
        e->next_in_symbol = *symbol_head;
        *symbol_head = e;
        if (info.offset_known)
            ESSL_CHECK(head = fwd_get(t, FWD_OFFSET, fwd_mix((uint64_t)as, sym), (uint64_t)info.offset));
        else ESSL_CHECK(head = fwd_get(t, FWD_UNKNOWN, (uint64_t)as, sym));
        e->next_at_offset = *head;
        *head = e;
        if (info.anchor != nullptr) {
            ESSL_CHECK(head = fwd_get(t, FWD_ANCHOR, fwd_ptr(info.anchor), info.length));
            e->next_at_anchor = *head;
            *head = e;
        }
    }
    if (n->hdr.kind == EXPR_KIND_STORE) {
        ESSL_CHECK(head = fwd_get(t, FWD_HASH, (uint64_t)as, address_hash(n->hdr.children[0])));
        e->next_in_hash = *head;
        *head = e;
    }
    return MEM_OK;
}

}  // namespace

memerr _essl_forward_stores_to_loads_and_elide_stores(pass_run_context *pr_ctx, symbol *func)
{
    control_flow_graph *cfg = func->control_flow_graph;
    ESSL_CHECK(cfg);
    // Stands for a load from an address without base symbol: any local may be read.
    static const char any_memory_marker = 0;
    const void *any_memory = &any_memory_marker;
    ptrset loaded;
    ESSL_CHECK(_essl_ptrset_init(&loaded, pr_ctx->tmp_pool));
    forwarding f;
    f.pr = pr_ctx;
    f.seq = 0;
    ESSL_CHECK(fwd_table_init(&f.table, pr_ctx->tmp_pool));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        fwd_table_empty(&f.table);
        for (control_dependent_operation **p = &b->control_dependent_ops; *p != nullptr;) {
            control_dependent_operation *op = *p;
            node *n = op->op;
            if (!is_dependent_op(n)) {
                p = &op->next;
                continue;
            }
            if (n->hdr.kind == EXPR_KIND_LOAD) {
                node *store = matching_store(&f, n);
                if (store != nullptr) {
                    _essl_ptrdict_remove(&cfg->control_dependence, n);
                    n->hdr.is_control_dependent = 0;
                    _essl_rewrite_node_to_transfer(n, store->hdr.children[1]);
                    *p = op->next;
                    continue;
                }
                symbol *sym = symbol_for_node(n->hdr.children[0]);
                if (sym == nullptr) ESSL_CHECK(_essl_ptrset_insert(&loaded, const_cast<void *>(any_memory)));
                else if (is_local_variable(sym)) ESSL_CHECK(_essl_ptrset_insert(&loaded, sym));
            }
            // Drop what this operation covers, then track it.
            ESSL_CHECK(track(&f, op));
            p = &op->next;
        }
    }
    if (_essl_ptrset_has(&loaded, any_memory)) return MEM_OK;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        for (control_dependent_operation **p = &b->control_dependent_ops; *p != nullptr;) {
            node *n = (*p)->op;
            symbol *sym = n->hdr.kind == EXPR_KIND_STORE ? symbol_for_node(n->hdr.children[0]) : nullptr;
            if (sym != nullptr && is_local_variable(sym) && !_essl_ptrset_has(&loaded, sym)) *p = (*p)->next;
            else p = &(*p)->next;
        }
    }
    return MEM_OK;
}

memerr _essl_control_dependencies_calc(pass_run_context *pr_ctx, symbol *func)
{
    control_flow_graph *cfg = func->control_flow_graph;
    ESSL_CHECK(cfg);
    // The entries made below are not in the clones' index of dependents.
    _essl_forget_control_dependents(cfg);
    deps_context ctx;
    ctx.pool = pr_ctx->pool;
    ctx.tmp = pr_ctx->tmp_pool;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) ESSL_CHECK(writes(&ctx, cfg->output_sequence[i]));
    bool carry = (pr_ctx->desc->control_dep_options & 2u) != 0;
    ESSL_CHECK(reset(&ctx));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        if (!carry) ESSL_CHECK(reset(&ctx));
        ESSL_CHECK(reads(&ctx, cfg->output_sequence[i]));
    }
    for (unsigned i = cfg->n_blocks; i-- > 0;) ESSL_CHECK(writes_after_reads(&ctx, cfg->output_sequence[i]));
    return MEM_OK;
}

}  // namespace essl
