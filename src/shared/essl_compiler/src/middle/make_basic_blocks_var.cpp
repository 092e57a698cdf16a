// Basic-block construction: variable reads, assignments to every kind of target,
// target splitting and element reads from aggregate values.
#include <stdio.h>

#include "common/essl_list.h"
#include "middle/make_basic_blocks_internal.h"

namespace essl {

var_control_dependent _essl_is_var_ref_control_dependent(const symbol *s)
{
    switch (s->address_space) {
    case ADDRESS_SPACE_GLOBAL:
    case ADDRESS_SPACE_VERTEX_VARYING:
    case ADDRESS_SPACE_FRAGMENT_OUT: return VAR_IS_CONTROL_DEPENDENT;
    case ADDRESS_SPACE_THREAD_LOCAL:
        if (_essl_is_type_control_dependent(s->type, s->opt.is_indexed_statically) || s->scope == SCOPE_ARGUMENT)
            return VAR_IS_CONTROL_DEPENDENT;
        return NO_VAR_IS_CONTROL_DEPENDENT;
    default: return NO_VAR_IS_CONTROL_DEPENDENT;
    }
}

essl_bool _essl_is_var_ref_load(const symbol *s)
{
    return (_essl_is_var_ref_control_dependent(s) == VAR_IS_CONTROL_DEPENDENT ||
            s->address_space != ADDRESS_SPACE_THREAD_LOCAL)
               ? ESSL_TRUE
               : ESSL_FALSE;
}

static bool is_vector_index(const node *n)
{
    if (n->hdr.kind != EXPR_KIND_BINARY || n->expr.operation != EXPR_OP_INDEX) return false;
    const node *base = n->hdr.children[0];
    type_basic bt = base->hdr.type->basic_type;
    return bt != TYPE_ARRAY_OF && bt != TYPE_MATRIX_OF;
}

memerr _essl_middle_split_lvalue(node *n, node **left, node **right, var_control_dependent is_control_dependent,
                                 mempool *pool)
{
    *left = n;
    *right = n;
    if (is_control_dependent == VAR_IS_CONTROL_DEPENDENT) {
        switch (n->hdr.kind) {
        case EXPR_KIND_VARIABLE_REFERENCE: return MEM_OK;
        case EXPR_KIND_UNARY:
            if (n->expr.operation == EXPR_OP_MEMBER) return MEM_OK;
            break;
        case EXPR_KIND_BINARY:
            if (n->expr.operation == EXPR_OP_INDEX && !is_vector_index(n)) return MEM_OK;
            break;
        default: assert(0 && "unexpected assignment target"); return MEM_ERROR;
        }
    }
    node *r = _essl_clone_node(pool, n);
    ESSL_CHECK(r);
    if (is_vector_index(n)) r->expr.operation = EXPR_OP_SUBVECTOR_ACCESS;
    *right = r;
    if (n->hdr.n_children > 0 && n->hdr.children[0] != nullptr) {
        node *l0;
        node *r0;
        ESSL_CHECK(_essl_middle_split_lvalue(n->hdr.children[0], &l0, &r0, is_control_dependent, pool));
        n->hdr.children[0] = l0;
        r->hdr.children[0] = r0;
    }
    return MEM_OK;
}

namespace mbb {

bool scalar_part_differs(const type_specifier *a, const type_specifier *b)
{
    return a->basic_type != b->basic_type || a->u.basic.scalar_size != b->u.basic.scalar_size;
}

node *new_int_constant(make_basic_blocks_context *ctx, int value)
{
    node *c = _essl_new_constant_expression(ctx->pool, 1);
    ESSL_CHECK(c);
    c->expr.u.value[0] = ctx->desc->int_to_scalar(value);
    c->hdr.type = _essl_get_type_with_default_size_for_target(ctx->typestor_context, TYPE_INT, 1, ctx->desc);
    ESSL_CHECK(c->hdr.type);
    return c;
}

node *new_index_node(make_basic_blocks_context *ctx, node *base, node *index, const type_specifier *type)
{
    node *n = _essl_new_binary_expression(ctx->pool, base, EXPR_OP_INDEX, index);
    ESSL_CHECK(n);
    n->hdr.type = type;
    n->hdr.source_offset = base->hdr.source_offset;
    return n;
}

node *new_member_node(make_basic_blocks_context *ctx, node *base, single_declarator *member)
{
    node *n = _essl_new_unary_expression(ctx->pool, EXPR_OP_MEMBER, base);
    ESSL_CHECK(n);
    n->expr.u.member = member;
    n->hdr.type = member->type;
    n->hdr.source_offset = base->hdr.source_offset;
    return n;
}

static unsigned n_elements(const type_specifier *t)
{
    return t->basic_type == TYPE_ARRAY_OF ? (unsigned)t->u.array_size : t->u.matrix_n_columns;
}

// One pending piece of an aggregate walk: the access to read (or the target and
// value to assign) and where the result goes.
struct aggregate_work {
    aggregate_work *next;
    node *access;
    node *value;
    nodeptr *slot;
};

namespace {

/* A walk's own stack; its items come from and go back to the context's spare items, so a walk per
 * variable reference costs no pool of its own and nested walks do not disturb each other. */
struct work_stack {
    mempool *pool;
    aggregate_work *top;
    aggregate_work **free_items;
};

work_stack new_work_stack(make_basic_blocks_context *ctx) { return work_stack{ctx->pool, nullptr, &ctx->spare_work}; }

// Gives back what a walk that stopped early left on its stack.
void end_work_stack(work_stack *st)
{
    while (st->top != nullptr) {
        aggregate_work *w = st->top;
        st->top = w->next;
        w->next = *st->free_items;
        *st->free_items = w;
    }
}

memerr push_work(work_stack *st, node *access, node *value, nodeptr *slot)
{
    aggregate_work *w = *st->free_items;
    if (w != nullptr) {
        *st->free_items = w->next;
    } else {
        w = LIST_NEW(st->pool, aggregate_work);
        ESSL_CHECK(w);
    }
    w->access = access;
    w->value = value;
    w->slot = slot;
    w->next = st->top;
    st->top = w;
    return MEM_OK;
}

aggregate_work pop_work(work_stack *st)
{
    aggregate_work *w = st->top;
    st->top = w->next;
    w->next = *st->free_items;
    *st->free_items = w;
    return *w;
}

bool is_aggregate(const type_specifier *t)
{
    return t->basic_type == TYPE_ARRAY_OF || t->basic_type == TYPE_MATRIX_OF || t->basic_type == TYPE_STRUCT;
}

unsigned n_parts(const type_specifier *t)
{
    if (t->basic_type != TYPE_STRUCT) return n_elements(t);
    unsigned count = 0;
    for (single_declarator *m = t->members; m != nullptr; m = m->next) ++count;
    return count;
}

// Parts of aggregates that the lowering of one translation unit may take apart. Each part
// becomes nodes of its own at every read and write of the aggregate, and an array passed by
// value is read and stored element by element at every call and in the callee, so a few
// calls of a short shader could ask for gigabytes before the back ends refuse the program
// as too long. The bound leaves room for a call that passes an array of the largest size
// (65536 elements) with the copies around it; past it the program is refused with the
// message the inliner gives for a program that grows too long.
constexpr unsigned long MAX_AGGREGATE_PARTS = 400000;
constexpr int MAX_INSTRUCTION_WORDS = 10000;

// The pieces of an aggregate (array elements, matrix columns or struct members) are
// pushed last first, so the walk takes them in order.
memerr push_parts(make_basic_blocks_context *ctx, work_stack *st, node *access, node *value, node **parts_out,
                  unsigned count, const type_specifier *t)
{
    const unsigned long before = ctx->aggregate_parts;
    ctx->aggregate_parts += count;
    if (ctx->aggregate_parts > MAX_AGGREGATE_PARTS) {
        if (before <= MAX_AGGREGATE_PARTS) {
            (void)_essl_error(ctx->err, ERR_RESOURCES_EXHAUSTED, 0,
                              "Maximum number of compiler supported instructions (%d) exceeded.\n",
                              MAX_INSTRUCTION_WORDS);
        }
        return MEM_ERROR;
    }
    single_declarator **members = nullptr;
    if (t->basic_type == TYPE_STRUCT) {
        members = static_cast<single_declarator **>(_essl_mempool_alloc(st->pool, count * sizeof(*members)));
        ESSL_CHECK(members);
        unsigned k = 0;
        for (single_declarator *m = t->members; m != nullptr; m = m->next) members[k++] = m;
    }
    for (unsigned i = count; i-- > 0;) {
        node *a;
        node *v = nullptr;
        if (members != nullptr) {
            a = new_member_node(ctx, access, members[i]);
            ESSL_CHECK(a);
            if (value != nullptr) ESSL_CHECK(v = new_member_node(ctx, value, members[i]));
        } else {
            node *idx = new_int_constant(ctx, (int)i);
            ESSL_CHECK(idx);
            a = new_index_node(ctx, access, idx, t->child_type);
            ESSL_CHECK(a);
            if (value != nullptr) ESSL_CHECK(v = new_index_node(ctx, value, idx, t->child_type));
        }
        ESSL_CHECK(push_work(st, a, v, parts_out != nullptr ? &parts_out[i] : nullptr));
    }
    return MEM_OK;
}

}  // namespace

// Aggregates are read element by element into constructors; the walk keeps its own
// stack, as type chains can be as deep as the front end allows.
node *handle_variable_explicitly(make_basic_blocks_context *ctx, node *n, need_load_store need_ls,
                                 var_control_dependent is_control_dep)
{
    work_stack st = new_work_stack(ctx);
    node *result = nullptr;
    memerr ok = push_work(&st, n, nullptr, &result);
    while (ok && st.top != nullptr) {
        aggregate_work w = pop_work(&st);
        node *a = w.access;
        const type_specifier *t = a->hdr.type;
        assert(t != nullptr);
        if (is_aggregate(t)) {
            if (t->basic_type != TYPE_STRUCT && _essl_symbol_for_node(a) == nullptr) {
                ok = MEM_ERROR;
                break;
            }
            unsigned count = n_parts(t);
            node *cons = t->basic_type == TYPE_STRUCT ? _essl_new_struct_constructor_expression(ctx->pool, count)
                                                      : _essl_new_builtin_constructor_expression(ctx->pool, count);
            if (cons == nullptr) {
                ok = MEM_ERROR;
                break;
            }
            _essl_ensure_compatible_node(cons, a);
            *w.slot = cons;
            ok = push_parts(ctx, &st, a, nullptr, cons->hdr.children, count, t);
            continue;
        }
        if (need_ls == NEED_LOAD_STORE) {
            symbol *sym = _essl_symbol_for_node(a);
            nodeptr addr = a;
            node *load = nullptr;
            if (sym != nullptr && make_basic_blocks_expr_p(&addr, ctx, 1) != nullptr)
                load = _essl_new_load_expression(ctx->pool, (address_space_kind)sym->address_space, addr);
            if (load == nullptr) {
                ok = MEM_ERROR;
                break;
            }
            _essl_ensure_compatible_node(load, a);
            if (is_control_dep == VAR_IS_CONTROL_DEPENDENT) ok = add_control_dependent_op(load, ctx);
            *w.slot = load;
            continue;
        }
        ok = add_local_op(a, ctx);
        *w.slot = a;
    }
    end_work_stack(&st);
    ESSL_CHECK(ok);
    return result;
}

node *handle_variable(make_basic_blocks_context *ctx, node *n)
{
    symbol *sym = _essl_symbol_for_node(n);
    if (sym == nullptr) return handle_variable_explicitly(ctx, n, NO_NEED_LOAD_STORE, NO_VAR_IS_CONTROL_DEPENDENT);
    return handle_variable_explicitly(ctx, n, _essl_is_var_ref_load(sym) ? NEED_LOAD_STORE : NO_NEED_LOAD_STORE,
                                      _essl_is_var_ref_control_dependent(sym));
}

static storeload_list *new_storeload(make_basic_blocks_context *ctx, node *n)
{
    storeload_list *l = LIST_NEW(ctx->pool, storeload_list);
    ESSL_CHECK(l);
    l->n = n;
    return l;
}

// Assignment to a target that is neither a swizzle nor a vector component:
// aggregates pair up element by element, in index and declaration order.
static storeload_list *rewrite_plain_assignment(make_basic_blocks_context *ctx, node *n, node *rvalue,
                                                var_control_dependent is_control_dependent)
{
    work_stack st = new_work_stack(ctx);
    storeload_list *head = nullptr;
    storeload_list **tail = &head;
    memerr ok = push_work(&st, n, rvalue, nullptr);
    while (ok && st.top != nullptr) {
        aggregate_work w = pop_work(&st);
        nodeptr target = w.access;
        nodeptr value = w.value;
        if (make_basic_blocks_expr_p(&target, ctx, 1) == nullptr || make_basic_blocks_expr_p(&value, ctx, 0) == nullptr) {
            ok = MEM_ERROR;
            break;
        }
        const type_specifier *t = target->hdr.type;
        if (is_aggregate(t)) {
            ok = push_parts(ctx, &st, target, value, nullptr, n_parts(t), t);
            continue;
        }
        node *op = nullptr;
        if (is_control_dependent == VAR_IS_CONTROL_DEPENDENT) {
            symbol *sym = _essl_symbol_for_node(target);
            if (sym != nullptr)
                op = _essl_new_store_expression(ctx->pool, (address_space_kind)sym->address_space, target, value);
        } else {
            op = _essl_new_assign_expression(ctx->pool, target, EXPR_OP_ASSIGN, value);
        }
        storeload_list *l = op != nullptr ? new_storeload(ctx, op) : nullptr;
        if (l == nullptr) {
            ok = MEM_ERROR;
            break;
        }
        op->hdr.type = target->hdr.type;
        op->hdr.source_offset = target->hdr.source_offset;
        *tail = l;
        tail = &l->next;
    }
    end_work_stack(&st);
    ESSL_CHECK(ok);
    return head;
}

// A copy of the access path n down to its variable reference; index operands stay
// shared, so the copy names the same place.
static node *copy_access_path(mempool *pool, node *n)
{
    node *head = nullptr;
    nodeptr *slot = &head;
    for (node *x = n; x != nullptr;) {
        node *c = _essl_clone_node(pool, x);
        ESSL_CHECK(c);
        *slot = c;
        if (x->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE || x->hdr.n_children == 0) break;
        slot = &c->hdr.children[0];
        x = x->hdr.children[0];
    }
    return head;
}

// The old value of a vector that a partial write keeps in part. For a memory-resident
// variable the read copy shares its access node with the write copy, and that node may
// have been read before a store or call of the same expression (an inout argument
// written back after the call, a compound assignment whose value writes memory): the
// shared node is replaced in the read copy by a copy that reads memory again then.
static node *read_of_old_value(make_basic_blocks_context *ctx, node *wr, node *old)
{
    node **slot = &old;
    while (*slot != wr) {
        if ((*slot)->hdr.n_children == 0 || wr->hdr.n_children == 0 || wr->hdr.children[0] == nullptr) return old;
        slot = &(*slot)->hdr.children[0];
        wr = wr->hdr.children[0];
    }
    node *copy = copy_access_path(ctx->pool, wr);
    ESSL_CHECK(copy);
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->rereads, copy, wr));
    *slot = copy;
    return old;
}

storeload_list *rewrite_assignment(make_basic_blocks_context *ctx, node *n, node *rvalue,
                                   var_control_dependent is_control_dependent)
{
    mempool *pool = ctx->pool;
    if (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_SWIZZLE) {
        node *v = _essl_node_get_child(n, 0);
        assert(v != nullptr);
        swizzle_pattern rev = _essl_create_undef_swizzle();
        for (int i = 0; i < 4; ++i) {
            int k = n->expr.u.swizzle.indices[i];
            if (k >= 0) {
                assert(rev.indices[k] == -1);
                rev.indices[k] = (signed char)i;
            }
        }
        unsigned vsize = _essl_get_type_vec_size(v->hdr.type);
        node *tmp = _essl_new_unary_expression(pool, EXPR_OP_SWIZZLE, rvalue);
        ESSL_CHECK(tmp);
        tmp->expr.u.swizzle = rev;
        tmp->hdr.source_offset = n->hdr.source_offset;
        tmp->hdr.type = _essl_get_type_with_given_vec_size(ctx->typestor_context, n->hdr.type, vsize);
        ESSL_CHECK(tmp->hdr.type);
        if (_essl_get_type_vec_size(n->hdr.type) == vsize) return rewrite_assignment(ctx, v, tmp, is_control_dependent);
        node *wr;
        node *old;
        ESSL_CHECK(_essl_middle_split_lvalue(v, &wr, &old, is_control_dependent, pool));
        if (is_control_dependent == VAR_IS_CONTROL_DEPENDENT) ESSL_CHECK(old = read_of_old_value(ctx, wr, old));
        node *comb = _essl_new_vector_combine_expression(pool, 2);
        ESSL_CHECK(comb);
        comb->hdr.source_offset = n->hdr.source_offset;
        comb->hdr.type = _essl_get_unqualified_type(pool, old->hdr.type);
        ESSL_CHECK(comb->hdr.type);
        _essl_node_set_child(comb, 0, tmp);
        _essl_node_set_child(comb, 1, old);
        for (int i = 0; i < 4; ++i) comb->expr.u.combiner.mask[i] = rev.indices[i] >= 0 ? 0 : 1;
        return rewrite_assignment(ctx, wr, comb, is_control_dependent);
    }
    if (is_vector_index(n)) {
        node *v = _essl_node_get_child(n, 0);
        node *wr;
        node *old;
        ESSL_CHECK(_essl_middle_split_lvalue(v, &wr, &old, is_control_dependent, pool));
        if (is_control_dependent == VAR_IS_CONTROL_DEPENDENT) ESSL_CHECK(old = read_of_old_value(ctx, wr, old));
        node *tmp = _essl_new_ternary_expression(pool, EXPR_OP_SUBVECTOR_UPDATE, _essl_node_get_child(n, 1), rvalue,
                                                 old);
        ESSL_CHECK(tmp);
        _essl_ensure_compatible_node(tmp, old);
        return rewrite_assignment(ctx, wr, tmp, is_control_dependent);
    }
    return rewrite_plain_assignment(ctx, n, rvalue, is_control_dependent);
}

storeload_list *record_assignment(storeload_list *list, make_basic_blocks_context *ctx,
                                  var_control_dependent is_control_dep)
{
    for (storeload_list *l = list; l != nullptr; l = l->next) {
        if (is_control_dep == VAR_IS_CONTROL_DEPENDENT) {
            ESSL_CHECK(add_control_dependent_op(l->n, ctx));
        } else {
            ESSL_CHECK(add_local_op(l->n, ctx));
        }
    }
    return list;
}

storeload_list *rewrite_and_record_assignment(make_basic_blocks_context *ctx, node *n, node *rvalue,
                                              var_control_dependent is_control_dependent)
{
    storeload_list *l = rewrite_assignment(ctx, n, rvalue, is_control_dependent);
    ESSL_CHECK(l);
    return record_assignment(l, ctx, is_control_dependent);
}

storeload_list *extract_loads_from_tree(make_basic_blocks_context *ctx, node *n)
{
    work_stack st = new_work_stack(ctx);
    storeload_list *head = nullptr;
    storeload_list **tail = &head;
    memerr ok = push_work(&st, n, nullptr, nullptr);
    while (ok && st.top != nullptr) {
        node *x = pop_work(&st).access;
        assert(x->hdr.kind != EXPR_KIND_PHI);
        if (x->hdr.kind == EXPR_KIND_LOAD) {
            storeload_list *l = new_storeload(ctx, x);
            if (l == nullptr) {
                ok = MEM_ERROR;
                break;
            }
            *tail = l;
            tail = &l->next;
            continue;
        }
        for (unsigned i = x->hdr.n_children; ok && i-- > 0;)
            if (x->hdr.children[i] != nullptr) ok = push_work(&st, x->hdr.children[i], nullptr, nullptr);
    }
    end_work_stack(&st);
    ESSL_CHECK(ok);
    return head;
}

static node *spill_and_reload(make_basic_blocks_context *ctx, node *n)
{
    node *base = _essl_node_get_child(n, 0);
    symbol *tmp = _essl_new_variable_symbol_with_default_qualifiers(
        ctx->pool, _essl_cstring_to_string_nocopy("%matrix_spill_temp"), base->hdr.type, SCOPE_LOCAL,
        ADDRESS_SPACE_THREAD_LOCAL, 0);
    ESSL_CHECK(tmp);
    tmp->opt.is_indexed_statically = ESSL_FALSE;
    node *target = new_var_ref(ctx, tmp, base->hdr.type, n->hdr.source_offset);
    ESSL_CHECK(target);
    ESSL_CHECK(rewrite_and_record_assignment(ctx, target, base, _essl_is_var_ref_control_dependent(tmp)));
    node *ref = new_var_ref(ctx, tmp, base->hdr.type, n->hdr.source_offset);
    ESSL_CHECK(ref);
    ref->hdr.is_invariant = n->hdr.is_invariant;
    _essl_node_set_child(n, 0, ref);
    ESSL_CHECK(make_basic_blocks_expr_p(_essl_node_get_child_address(n, 1), ctx, 0));
    nodeptr addr = ref;
    ESSL_CHECK(make_basic_blocks_expr_p(&addr, ctx, 1));
    return handle_variable(ctx, n);
}

node *resolve_array_matrix_access(make_basic_blocks_context *ctx, node *n)
{
    node *base = _essl_node_get_child(n, 0);
    node *index = _essl_node_get_child(n, 1);
    if (base->hdr.kind == EXPR_KIND_DONT_CARE) return _essl_new_dont_care_expression(ctx->pool, n->hdr.type);
    if (index->hdr.kind == EXPR_KIND_CONSTANT) {
        int i = ctx->desc->scalar_to_int(index->expr.u.value[0]);
        if (base->hdr.kind == EXPR_KIND_CONSTANT && base->hdr.type->basic_type == TYPE_MATRIX_OF) {
            unsigned rows = _essl_get_matrix_n_rows(base->hdr.type);
            node *c = _essl_new_constant_expression(ctx->pool, rows);
            ESSL_CHECK(c);
            _essl_ensure_compatible_node(c, n);
            for (unsigned r = 0; r < rows; ++r) c->expr.u.value[r] = base->expr.u.value[(unsigned)i * rows + r];
            return c;
        }
        if (base->hdr.kind == EXPR_KIND_BUILTIN_CONSTRUCTOR && (unsigned)i < base->hdr.n_children)
            return _essl_node_get_child(base, (unsigned)i);
    }
    // A dynamic index, or an aggregate value of another form: through memory.
    return spill_and_reload(ctx, n);
}

node *resolve_struct_member(make_basic_blocks_context *ctx, node *n, node *op)
{
    if (op->hdr.kind == EXPR_KIND_UNARY && op->expr.operation == EXPR_OP_MEMBER) {
        op = resolve_struct_member(ctx, op, _essl_node_get_child(op, 0));
        ESSL_CHECK(op);
    }
    if (op->hdr.kind == EXPR_KIND_STRUCT_CONSTRUCTOR) return _essl_node_get_child(op, (unsigned)n->expr.u.member->index);
    if (op->hdr.kind == EXPR_KIND_DONT_CARE) return _essl_new_dont_care_expression(ctx->pool, n->hdr.type);
    assert(0 && "member of an unexpected value");
    return nullptr;
}

}  // namespace mbb
}  // namespace essl
