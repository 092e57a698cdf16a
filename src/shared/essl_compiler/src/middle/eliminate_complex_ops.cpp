// Syntax-tree rewrites before lowering: struct and matrix results become out
// parameters; matrix arithmetic and comparisons, struct comparisons and compound
// assignments become per-column, per-member and plain operations.
#include "middle/eliminate_complex_ops.h"

#include "common/essl_list.h"
#include "common/unique_names.h"
#include "frontend/callgraph.h"
#include "middle/make_basic_blocks.h"

namespace essl {

namespace {

// State of the return rewrite. One name context serves the whole unit, and a name is looked up by
// call node, so each rewritten call gets a temporary of its own.
struct eliminate_complex_returns_context {
    mempool *pool;
    unique_name_context temp_names;
};

// State shared by the operator rewrites. Nodes and symbols that stay in the tree come from pool;
// the tables and work lists come from temp_pool, which is destroyed when the pass ends, so nothing
// in the tree may point into it.
struct eliminate_complex_ops_context {
    mempool *pool;
    translation_unit *tu;
    typestorage_context *typestor_ctx;
    // Maps a processed node to its replacement; a replacement maps to itself, so meeting it again
    // through another parent does not rewrite it twice.
    ptrdict visited;
    mempool temp_pool;
    // Nodes whose evaluation is known to call a function or to write a variable, and
    // nodes known not to.
    ptrset effectful;
    // A node in neither set has not been walked yet, which is why one set would not be enough.
    ptrset effect_free;
};

bool is_complex_type(const type_specifier *t) { return t->basic_type == TYPE_STRUCT || t->basic_type == TYPE_MATRIX_OF; }

// Turns each "return value;" below n into the compound "{ retval = value; return; }". The
// statement is changed in place, so its parent needs no update, and all the assignments share the
// single node retval_ref.
memerr replace_returns(mempool *pool, node *n, node *retval_ref)
{
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *c = n->hdr.children[i];
        // Return statements sit only under other statements, so expression children are not
        // searched.
        if (c != nullptr && _essl_node_kind_category(c) == NODE_KIND_STATEMENT)
            ESSL_CHECK(replace_returns(pool, c, retval_ref));
    }
    // A return without a value has nothing to store and stays as it is.
    if (n->hdr.kind != STMT_KIND_RETURN || n->hdr.n_children != 1 || n->hdr.children[0] == nullptr) return MEM_OK;
    node *value = n->hdr.children[0];
    node *assign = _essl_new_assign_expression(pool, retval_ref, EXPR_OP_ASSIGN, value);
    ESSL_CHECK(assign);
    assign->hdr.type = retval_ref->hdr.type;
    assign->hdr.source_offset = n->hdr.source_offset;
    node *ret = _essl_new_flow_control_statement(pool, STMT_KIND_RETURN, nullptr);
    ESSL_CHECK(ret);
    ret->hdr.source_offset = n->hdr.source_offset;
    // With no children the new return has the bare form that the test above leaves alone.
    ret->hdr.n_children = 0;
    // The old return node becomes the compound. Its operand was already taken into value, so the
    // child slots can be resized and overwritten.
    n->hdr.kind = STMT_KIND_COMPOUND;
    n->stmt.child_scope = nullptr;
    ESSL_CHECK(_essl_node_set_n_children(n, 2, pool));
    n->hdr.children[0] = assign;
    n->hdr.children[1] = ret;
    return MEM_OK;
}

// Makes f void and gives it a trailing out parameter for its result, then adapts the callers: with
// a temporary t, "m = f(x)" becomes "m = (f(x, t), t)". The declaration, the body and each
// recorded call have to change together, or argument and parameter counts no longer agree.
memerr eliminate_complex_return(eliminate_complex_returns_context *ctx, symbol *f)
{
    mempool *pool = ctx->pool;
    // Taken before f->type is replaced below; the parameter, the temporaries and the references to
    // them all use this copy.
    type_specifier *ret_type = _essl_clone_type(pool, f->type);
    ESSL_CHECK(ret_type);
    type_specifier *void_type = _essl_new_type(pool);
    ESSL_CHECK(void_type);
    void_type->basic_type = TYPE_VOID;
    f->type = void_type;
    // The result's qualifiers move to the parameter and the temporaries, so they are copied before
    // the function's own set is reset.
    qualifier_set qual = f->qualifier;
    qual.direction = DIR_OUT;
    _essl_init_qualifier_set(&f->qualifier);
    // A percent sign cannot occur in a shader identifier, so the name cannot clash with a variable
    // of the source.
    string name = _essl_cstring_to_string_nocopy("%retval");
    symbol *rv = _essl_new_variable_symbol(pool, name, ret_type, qual, SCOPE_FORMAL, ADDRESS_SPACE_THREAD_LOCAL, 0);
    ESSL_CHECK(rv);
    rv->opt.is_indexed_statically = ESSL_FALSE;
    single_declarator *sd = _essl_new_single_declarator(pool, ret_type, qual, &name, nullptr, 0);
    ESSL_CHECK(sd);
    sd->sym = rv;
    // The parameter goes last, which keeps the positions of the existing ones and matches the
    // argument that is appended to each call below.
    single_declarator **tail = &f->parameters;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = sd;
    node *ref = _essl_new_variable_reference_expression(pool, rv);
    ESSL_CHECK(ref);
    ref->hdr.type = ret_type;
    ESSL_CHECK(replace_returns(pool, f->body, ref));

    // Each entry stands for one calling function, caller->func, and its callers list holds the
    // call expressions found there.
    for (call_graph *caller = f->calls_from; caller != nullptr; caller = caller->next) {
        for (call_node *cn = caller->callers; cn != nullptr; cn = cn->next) {
            node *call = cn->caller;
            // One temporary per call: in f(f(x)) the inner result must not share storage with the
            // outer one.
            const char *tname = _essl_unique_name_get_or_create(&ctx->temp_names, call);
            ESSL_CHECK(tname);
            symbol *tmp = _essl_new_variable_symbol(pool, _essl_cstring_to_string_nocopy(tname), ret_type, qual,
                                                    SCOPE_LOCAL, ADDRESS_SPACE_THREAD_LOCAL, 0);
            ESSL_CHECK(tmp);
            tmp->opt.is_indexed_statically = ESSL_FALSE;
            node *arg = _essl_new_variable_reference_expression(pool, tmp);
            ESSL_CHECK(arg);
            arg->hdr.type = ret_type;
            arg->hdr.source_offset = call->hdr.source_offset;
            // The argument is added before the call is cloned, so that the clone carries it too.
            ESSL_CHECK(_essl_node_append_child(call, arg, pool));
            // The clone becomes the real call, and the original node is reused as the chain around
            // it. Whatever points at the original thus gets the value of the temporary without
            // being changed.
            node *clone = _essl_clone_node(pool, call);
            ESSL_CHECK(clone);
            clone->hdr.type = void_type;
            node *value = _essl_new_variable_reference_expression(pool, tmp);
            ESSL_CHECK(value);
            value->hdr.type = ret_type;
            value->hdr.source_offset = call->hdr.source_offset;
            // A chain evaluates its left child first and yields its right one, so the temporary is
            // read only after the call has filled it.
            call->hdr.kind = EXPR_KIND_BINARY;
            call->expr.operation = EXPR_OP_CHAIN;
            ESSL_CHECK(_essl_node_set_n_children(call, 2, pool));
            call->hdr.children[0] = clone;
            call->hdr.children[1] = value;
            call->hdr.type = ret_type;
            node *decl = _essl_new_variable_declaration(pool, tmp, nullptr);
            ESSL_CHECK(decl);
            decl->hdr.type = ret_type;
            // Placed at the front of the calling function's body, the declaration comes before any
            // use, however deeply the call is nested.
            ESSL_CHECK(_essl_node_prepend_child(caller->func->body, decl, pool));
        }
    }
    return MEM_OK;
}

// Declared ahead because the helpers below pass the nodes they build back through it: a new node
// can itself need a rewrite, such as the matrix product made from a compound assignment.
node *rewrite_node(eliminate_complex_ops_context *ctx, node *n);

// Builds an integer index in the target's own scalar representation, with the target's default
// integer size.
node *new_index_constant(eliminate_complex_ops_context *ctx, unsigned i)
{
    node *c = _essl_new_constant_expression(ctx->pool, 1);
    ESSL_CHECK(c);
    c->expr.u.value[0] = ctx->tu->desc->int_to_scalar((int)i);
    c->hdr.type = _essl_get_type_with_default_size_for_target(ctx->typestor_ctx, TYPE_INT, 1, ctx->tu->desc);
    ESSL_CHECK(c->hdr.type);
    return c;
}

// Builds m[index]. m is not copied, so the columns of one matrix all share the same operand node
// and the tree becomes a graph with shared parts.
node *column_of(eliminate_complex_ops_context *ctx, node *m, node *index, const node *like)
{
    node *c = _essl_new_binary_expression(ctx->pool, m, EXPR_OP_INDEX, index);
    ESSL_CHECK(c);
    _essl_ensure_compatible_node(c, like);
    // Set after the call above, so that the column type wins over anything taken from like.
    c->hdr.type = _essl_get_single_matrix_column_type(m->hdr.type);
    return c;
}

// Builds a one-component read of v, component k counting from 0; v is shared, not copied.
node *component_of(eliminate_complex_ops_context *ctx, node *v, unsigned k, const node *like)
{
    node *c = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, v);
    ESSL_CHECK(c);
    _essl_ensure_compatible_node(c, like);
    c->expr.u.swizzle = _essl_create_scalar_swizzle(k);
    c->hdr.type = _essl_get_type_with_given_vec_size(ctx->typestor_ctx, v->hdr.type, 1);
    ESSL_CHECK(c->hdr.type);
    return c;
}

// Builds "a op b" and rewrites it at once. The result need not be a binary node: for matrix
// operands it is the constructor that replaces the operation.
node *binary(eliminate_complex_ops_context *ctx, node *a, expression_operator op, node *b, const node *like,
             const type_specifier *type)
{
    node *r = _essl_new_binary_expression(ctx->pool, a, op, b);
    ESSL_CHECK(r);
    _essl_ensure_compatible_node(r, like);
    r->hdr.type = type;
    return rewrite_node(ctx, r);
}

bool is_matrix(const node *n) { return n->hdr.type->basic_type == TYPE_MATRIX_OF; }

// The constructor starts with n_cols slots, which the caller must fill, and takes its type from
// like.
node *new_matrix_constructor(eliminate_complex_ops_context *ctx, const node *like, unsigned n_cols)
{
    node *c = _essl_new_builtin_constructor_expression(ctx->pool, n_cols);
    ESSL_CHECK(c);
    _essl_ensure_compatible_node(c, like);
    return c;
}

// x stored into a fresh temporary (*assign) and a read of that temporary (*value).
memerr store_in_temporary(eliminate_complex_ops_context *ctx, node *x, node **assign, node **value)
{
    // These temporaries all have the same name; a reference is tied to its symbol object, so they
    // stay distinct.
    symbol *tmp = _essl_new_variable_symbol_with_default_qualifiers(
        ctx->pool, _essl_cstring_to_string_nocopy("%store_reload_temp"), x->hdr.type, SCOPE_LOCAL,
        ADDRESS_SPACE_THREAD_LOCAL, 0);
    ESSL_CHECK(tmp);
    tmp->opt.is_indexed_statically = ESSL_FALSE;
    node *target = _essl_new_variable_reference_expression(ctx->pool, tmp);
    ESSL_CHECK(target);
    _essl_ensure_compatible_node(target, x);
    *assign = _essl_new_assign_expression(ctx->pool, target, EXPR_OP_ASSIGN, x);
    ESSL_CHECK(*assign);
    _essl_ensure_compatible_node(*assign, x);
    *value = _essl_new_variable_reference_expression(ctx->pool, tmp);
    ESSL_CHECK(*value);
    _essl_ensure_compatible_node(*value, x);
    return MEM_OK;
}

// Stores a matrix of three or more columns in a temporary when each of its columns is an
// arithmetic expression, because the products below read a column many times. In A * B * C with
// four columns, A * B is already a constructor of four sums, so it is stored once and its columns
// are then read from the temporary.
node *store_reload_if_expensive(eliminate_complex_ops_context *ctx, node *x)
{
    if (!is_matrix(x) || x->hdr.type->u.matrix_n_columns <= 2 || x->hdr.kind != EXPR_KIND_BUILTIN_CONSTRUCTOR)
        return x;
    for (unsigned i = 0; i < x->hdr.n_children; ++i) {
        node *c = x->hdr.children[i];
        if (c == nullptr) continue;
        // One column of another form keeps the matrix as it is: a constructor of plain variables
        // is cheap to read again, and a negated matrix has unary columns.
        if (c->hdr.kind != EXPR_KIND_BINARY) return x;
        expression_operator op = c->expr.operation;
        if (op != EXPR_OP_ADD && op != EXPR_OP_SUB && op != EXPR_OP_MUL && op != EXPR_OP_DIV) return x;
    }
    node *assign = nullptr;
    node *value = nullptr;
    ESSL_CHECK(store_in_temporary(ctx, x, &assign, &value));
    node *chain = _essl_new_binary_expression(ctx->pool, assign, EXPR_OP_CHAIN, value);
    ESSL_CHECK(chain);
    _essl_ensure_compatible_node(chain, x);
    return chain;
}

// Builds cols[0]*v.x + cols[1]*v.y + ..., added from left to right; three columns give ((c0*v0 +
// c1*v1) + c2*v2). m supplies only the number of columns, and cols must hold at least that many.
node *sum_of_products(eliminate_complex_ops_context *ctx, node *m, node *v, const node *like,
                      const type_specifier *type, node **cols)
{
    unsigned n = m->hdr.type->u.matrix_n_columns;
    node *sum = nullptr;
    for (unsigned k = 0; k < n; ++k) {
        node *comp = component_of(ctx, v, k, like);
        ESSL_CHECK(comp);
        node *p = binary(ctx, cols[k], EXPR_OP_MUL, comp, like, type);
        ESSL_CHECK(p);
        // The first product starts the sum, so no zero constant is added.
        sum = sum == nullptr ? p : binary(ctx, sum, EXPR_OP_ADD, p, like, type);
        ESSL_CHECK(sum);
    }
    return sum;
}

// Fills only as many entries as m has columns; the rest of cols stays unset and must not be read.
memerr make_columns(eliminate_complex_ops_context *ctx, node *m, const node *like, node **cols, node **idx)
{
    for (unsigned k = 0; k < m->hdr.type->u.matrix_n_columns; ++k) {
        cols[k] = column_of(ctx, m, idx[k], like);
        ESSL_CHECK(cols[k]);
    }
    return MEM_OK;
}

// A pair of operands still to be compared, kept on a stack.
struct compare_work {
    compare_work *next;
    node *x;
    node *y;
};

// A finished comparison, kept in the order in which the leaves were reached.
struct part_list {
    part_list *next;
    node *part;
};

// One comparison of two leaves (or matrix columns), narrowed to the leaf's scalar size.
node *compare_leaf(eliminate_complex_ops_context *ctx, node *n, node *x, node *y)
{
    const type_specifier *part_type = x->hdr.type;
    // Cloning keeps the operator and the result type of n, and leaves n itself unchanged for the
    // leaves still to come.
    node *cmp = _essl_clone_node(ctx->pool, n);
    ESSL_CHECK(cmp);
    cmp->hdr.children[0] = x;
    cmp->hdr.children[1] = y;
    node *part = cmp;
    if (_essl_get_scalar_size_for_type(part_type) != _essl_get_scalar_size_for_type(n->hdr.type)) {
        cmp->hdr.type = _essl_get_type_with_given_size(ctx->typestor_ctx, n->hdr.type,
                                                       _essl_get_scalar_size_for_type(part_type));
        ESSL_CHECK(cmp->hdr.type);
        // Rewritten before it is wrapped, since rewrite_node looks only at the node it is given
        // and would not reach the comparison under the conversion.
        cmp = rewrite_node(ctx, cmp);
        ESSL_CHECK(cmp);
        part = _essl_new_type_convert_expression(ctx->pool, EXPR_OP_IMPLICIT_TYPE_CONVERT, cmp);
        ESSL_CHECK(part);
        _essl_ensure_compatible_node(part, n);
    }
    // When no conversion was needed, this is where a matrix member is split: its comparison comes
    // back to compare_aggregate with the member as the operand, and is then taken apart by
    // columns.
    return rewrite_node(ctx, part);
}

// Struct and matrix == and !=: one comparison per leaf member or column, in
// declaration order. The leaves are joined pairwise, so the joined expression is
// only as deep as the logarithm of their number; the order stays left to right.
node *compare_aggregate(eliminate_complex_ops_context *ctx, node *n, node *a, node *b)
{
    // Aggregates are equal when all their parts are equal, and differ as soon as one part differs.
    expression_operator join = n->expr.operation == EXPR_OP_EQ ? EXPR_OP_LOGICAL_AND : EXPR_OP_LOGICAL_OR;
    mempool *tmp = &ctx->temp_pool;
    compare_work *stack = nullptr;
    part_list *parts = nullptr;
    part_list **tail = &parts;
    unsigned n_parts = 0;
    auto push = [&](node *x, node *y) -> memerr {
        compare_work *w = LIST_NEW(tmp, compare_work);
        ESSL_CHECK(w);
        w->x = x;
        w->y = y;
        w->next = stack;
        stack = w;
        return MEM_OK;
    };
    ESSL_CHECK(push(a, b));
    while (stack != nullptr) {
        compare_work *w = stack;
        stack = w->next;
        const type_specifier *t = w->x->hdr.type;
        if (t->basic_type == TYPE_STRUCT) {
            unsigned count = 0;
            for (single_declarator *m = t->members; m != nullptr; m = m->next) ++count;
            // The member list can only be walked forwards, so it is copied to an array to be
            // pushed from the end. Members m0, m1, m2 are pushed as m2, m1, m0 and popped in
            // declaration order; a nested struct popped first is fully expanded before m1 is
            // reached.
            single_declarator **members =
                static_cast<single_declarator **>(_essl_mempool_alloc(tmp, (count + 1) * sizeof(*members)));
            ESSL_CHECK(members);
            count = 0;
            for (single_declarator *m = t->members; m != nullptr; m = m->next) members[count++] = m;
            for (unsigned i = count; i-- > 0;) {
                single_declarator *m = members[i];
                node *x = _essl_new_unary_expression(ctx->pool, EXPR_OP_MEMBER, w->x);
                ESSL_CHECK(x);
                node *y = _essl_new_unary_expression(ctx->pool, EXPR_OP_MEMBER, w->y);
                ESSL_CHECK(y);
                node *both[2] = {x, y};
                for (node *sel : both) {
                    _essl_ensure_compatible_node(sel, n);
                    sel->hdr.type = m->type;
                    // Both operands of a comparison have the same struct type, so the member found
                    // in x's type also selects from y.
                    sel->expr.u.member = m;
                }
                ESSL_CHECK(push(x, y));
            }
            continue;
        }
        // A matrix operand is compared column by column; a matrix member is a leaf, compared
        // by the matrix rule of the per-node rewrite.
        if (t->basic_type == TYPE_MATRIX_OF && w->x == a) {
            // Pushed from the last column to the first, for the same reason as the members above.
            for (unsigned i = t->u.matrix_n_columns; i-- > 0;) {
                node *idx = new_index_constant(ctx, i);
                ESSL_CHECK(idx);
                node *x = column_of(ctx, w->x, idx, n);
                ESSL_CHECK(x);
                node *y = column_of(ctx, w->y, idx, n);
                ESSL_CHECK(y);
                ESSL_CHECK(push(x, y));
            }
            continue;
        }
        node *part = compare_leaf(ctx, n, w->x, w->y);
        ESSL_CHECK(part);
        part_list *p = LIST_NEW(tmp, part_list);
        ESSL_CHECK(p);
        p->part = part;
        *tail = p;
        tail = &p->next;
        ++n_parts;
    }
    // The joining below needs at least one part to return.
    assert(n_parts > 0);
    // Each round joins neighbours and roughly halves the list: five parts become (p0 p1), (p2 p3),
    // p4, then (p0 p1 p2 p3), p4, and then one expression.
    while (n_parts > 1) {
        unsigned joined = 0;
        for (part_list *p = parts; p != nullptr; p = p->next, ++joined) {
            // An odd last part goes to the next round unchanged; the loop step still counts it in
            // joined.
            if (p->next == nullptr) continue;
            node *j = _essl_new_binary_expression(ctx->pool, p->part, join, p->next->part);
            ESSL_CHECK(j);
            _essl_ensure_compatible_node(j, n);
            p->part = j;
            p->next = p->next->next;
        }
        n_parts = joined;
    }
    return parts->part;
}

// -m, ++m and the like on a matrix: the operation on each column.
node *rewrite_matrix_unary(eliminate_complex_ops_context *ctx, node *n, node *a)
{
    unsigned nc = a->hdr.type->u.matrix_n_columns;
    node *res = new_matrix_constructor(ctx, n, nc);
    ESSL_CHECK(res);
    for (unsigned i = 0; i < nc; ++i) {
        node *idx = new_index_constant(ctx, i);
        ESSL_CHECK(idx);
        node *col = column_of(ctx, a, idx, n);
        ESSL_CHECK(col);
        node *u = _essl_new_unary_expression(ctx->pool, n->expr.operation, col);
        ESSL_CHECK(u);
        _essl_ensure_compatible_node(u, n);
        // The operation works on one column, so the matrix type taken from n is replaced.
        u->hdr.type = col->hdr.type;
        u = rewrite_node(ctx, u);
        ESSL_CHECK(u);
        res->hdr.children[i] = u;
    }
    return res;
}

// Index constants 0..3 and the columns of `a` at them.
memerr make_index_columns(eliminate_complex_ops_context *ctx, node *a, node *like, node *acols[4], node *idx[4])
{
    // All four constants are made even if a has fewer columns, because the matrix product also
    // uses them to index b, which can be wider than a.
    for (unsigned k = 0; k < 4; ++k) {
        idx[k] = new_index_constant(ctx, k);
        ESSL_CHECK(idx[k]);
    }
    return make_columns(ctx, a, like, acols, idx);
}

// Matrix times matrix: each result column is a's columns weighted by one column of b.
node *rewrite_matrix_times_matrix(eliminate_complex_ops_context *ctx, node *n, node *a, node *b)
{
    // Each column of a is read once for every column of the result, which is what makes storing an
    // expensive a worthwhile.
    a = store_reload_if_expensive(ctx, a);
    ESSL_CHECK(a);
    b = store_reload_if_expensive(ctx, b);
    ESSL_CHECK(b);
    node *idx[4];
    node *acols[4];
    ESSL_CHECK(make_index_columns(ctx, a, n, acols, idx));
    // The result has as many columns as b, each as long as a column of a: two columns of three
    // components times four columns of two give four columns of three.
    unsigned nc = b->hdr.type->u.matrix_n_columns;
    node *res = new_matrix_constructor(ctx, n, nc);
    ESSL_CHECK(res);
    for (unsigned j = 0; j < nc; ++j) {
        node *bcol = column_of(ctx, b, idx[j], n);
        ESSL_CHECK(bcol);
        node *s = sum_of_products(ctx, a, bcol, n, acols[0]->hdr.type, acols);
        ESSL_CHECK(s);
        res->hdr.children[j] = s;
    }
    return res;
}

// Matrix times vector: the columns weighted by the vector's components.
node *rewrite_matrix_times_vector(eliminate_complex_ops_context *ctx, node *n, node *a, node *b)
{
    // Only the matrix is considered for storing, as store_reload_if_expensive returns a vector
    // operand unchanged.
    a = store_reload_if_expensive(ctx, a);
    ESSL_CHECK(a);
    node *idx[4];
    node *acols[4];
    ESSL_CHECK(make_index_columns(ctx, a, n, acols, idx));
    return sum_of_products(ctx, a, b, n, n->hdr.type, acols);
}

// Vector times matrix: one dot product per column.
node *rewrite_vector_times_matrix(eliminate_complex_ops_context *ctx, node *n, node *a, node *b)
{
    mempool *pool = ctx->pool;
    b = store_reload_if_expensive(ctx, b);
    ESSL_CHECK(b);
    // The result is a vector with one component per column of b: component i is the dot product of
    // b[i] and a.
    unsigned nc = b->hdr.type->u.matrix_n_columns;
    node *res = _essl_new_builtin_constructor_expression(pool, nc);
    ESSL_CHECK(res);
    _essl_ensure_compatible_node(res, n);
    const type_specifier *scalar = _essl_get_type_with_given_vec_size(ctx->typestor_ctx, n->hdr.type, 1);
    ESSL_CHECK(scalar);
    for (unsigned i = 0; i < nc; ++i) {
        node *idx = new_index_constant(ctx, i);
        ESSL_CHECK(idx);
        node *col = _essl_new_binary_expression(pool, b, EXPR_OP_INDEX, idx);
        ESSL_CHECK(col);
        _essl_ensure_compatible_node(col, n);
        node *dot = _essl_new_builtin_function_call_expression(pool, EXPR_OP_FUN_DOT, col, a, nullptr);
        ESSL_CHECK(dot);
        _essl_ensure_compatible_node(dot, n);
        dot->hdr.type = scalar;
        res->hdr.children[i] = dot;
    }
    return res;
}

// The operator of a binary node; matrixCompMult multiplies.
expression_operator binary_operator(const node *n)
{
    // Only binary nodes and matrixCompMult calls reach this function, so anything that is not
    // binary is a multiplication.
    return n->hdr.kind == EXPR_KIND_BINARY ? n->expr.operation : EXPR_OP_MUL;
}

// +, -, * (component-wise) and / with a matrix operand: the operation on each column.
node *rewrite_componentwise(eliminate_complex_ops_context *ctx, node *n, node *a, node *b)
{
    const expression_operator op = binary_operator(n);
    const bool am = is_matrix(a);
    const bool bm = is_matrix(b);
    // With two matrices both have the same shape, so either can give the column count and type.
    node *mat = am ? a : b;
    unsigned nc = mat->hdr.type->u.matrix_n_columns;
    node *res = new_matrix_constructor(ctx, n, nc);
    ESSL_CHECK(res);
    for (unsigned i = 0; i < nc; ++i) {
        node *idx = new_index_constant(ctx, i);
        ESSL_CHECK(idx);
        // An operand that is not a matrix is used whole with each column: 2.0 * m becomes the
        // columns 2.0 * m[0], 2.0 * m[1] and so on.
        node *x = am ? column_of(ctx, a, idx, n) : a;
        ESSL_CHECK(x);
        node *y = bm ? column_of(ctx, b, idx, n) : b;
        ESSL_CHECK(y);
        node *r = binary(ctx, x, op, y, n, _essl_get_single_matrix_column_type(mat->hdr.type));
        ESSL_CHECK(r);
        res->hdr.children[i] = r;
    }
    return res;
}

// Looks at the node alone, not its children. A call to a function counts whatever its body does,
// while built-in functions have a node kind of their own and do not count. The range test relies
// on the increment and decrement operators being neighbours in the enumeration.
bool writes_by_itself(const node *n)
{
    if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL || n->hdr.kind == EXPR_KIND_ASSIGN) return true;
    return n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation >= EXPR_OP_PRE_INC &&
           n->expr.operation <= EXPR_OP_POST_DEC;
}

// Whether evaluating n calls a function or assigns, increments or decrements a
// variable. The answer is kept for every node walked (rewritten operands share their
// parts), and the walk keeps its own stack.
memerr find_side_effects(eliminate_complex_ops_context *ctx, node *n, bool *found)
{
    // One node being walked: child is the next child to look at, and effect gathers what has been
    // found so far. child is not set when a frame is made, so the walk relies on LIST_NEW
    // returning zeroed cells.
    struct frame {
        frame *next;
        node *n;
        unsigned child;
        bool effect;
    };
    // Returns whether the answer for x is already kept; only then does *effect mean anything.
    auto known = [ctx](node *x, bool *effect) {
        if (_essl_ptrset_has(&ctx->effectful, x)) return *effect = true;
        *effect = false;
        return _essl_ptrset_has(&ctx->effect_free, x) != ESSL_FALSE;
    };
    if (known(n, found)) return MEM_OK;
    frame *top = LIST_NEW(&ctx->temp_pool, frame);
    ESSL_CHECK(top);
    top->n = n;
    top->effect = writes_by_itself(n);
    while (top != nullptr) {
        node *x = top->n;
        if (top->child < x->hdr.n_children) {
            node *c = x->hdr.children[top->child++];
            bool effect;
            if (c == nullptr) continue;
            // A part shared by several parents is walked only once, which keeps the cost in step
            // with the number of nodes rather than the number of paths to them.
            if (known(c, &effect)) {
                top->effect = top->effect || effect;
                continue;
            }
            frame *f = LIST_NEW(&ctx->temp_pool, frame);
            ESSL_CHECK(f);
            f->n = c;
            f->effect = writes_by_itself(c);
            f->next = top;
            top = f;
            continue;
        }
        // Reached only when the children are done, so the answer recorded covers everything below
        // x.
        ESSL_CHECK(_essl_ptrset_insert(top->effect ? &ctx->effectful : &ctx->effect_free, x));
        bool effect = top->effect;
        top = top->next;
        // Hands the result up to the parent; without this a call deep inside an operand would go
        // unnoticed.
        if (top != nullptr) top->effect = top->effect || effect;
    }
    *found = _essl_ptrset_has(&ctx->effectful, n) != ESSL_FALSE;
    return MEM_OK;
}

using binary_rewrite = node *(*)(eliminate_complex_ops_context *ctx, node *n, node *a, node *b);

// The rewrite that a binary operator or matrixCompMult on operands a and b needs, or
// nullptr when the node stays as it is.
binary_rewrite choose_binary_rewrite(const node *n, const node *a, const node *b)
{
    expression_operator op = binary_operator(n);
    const bool am = is_matrix(a);
    const bool bm = is_matrix(b);
    // matrixCompMult also reports a multiplication, but must not become a linear algebra product;
    // this flag sends it on to the component-wise rewrite.
    const bool plain_mul = op == EXPR_OP_MUL && n->hdr.kind == EXPR_KIND_BINARY;
    if ((op == EXPR_OP_EQ || op == EXPR_OP_NE) && (a->hdr.type->basic_type == TYPE_STRUCT || am))
        return compare_aggregate;
    if (plain_mul && am && bm) return rewrite_matrix_times_matrix;
    // Only true vectors are taken here. A scalar has size 1 and falls through to the
    // component-wise rewrite.
    if (plain_mul && am && !bm && b->hdr.type->basic_type == TYPE_FLOAT && _essl_get_type_vec_size(b->hdr.type) >= 2)
        return rewrite_matrix_times_vector;
    if (plain_mul && bm && !am && a->hdr.type->basic_type == TYPE_FLOAT && _essl_get_type_vec_size(a->hdr.type) >= 2)
        return rewrite_vector_times_matrix;
    // Tested after the products above, which would otherwise be caught here and multiplied
    // component by component.
    const bool arithmetic = op == EXPR_OP_ADD || op == EXPR_OP_SUB || op == EXPR_OP_DIV || op == EXPR_OP_MUL;
    if (arithmetic && (am || bm)) return rewrite_componentwise;
    return nullptr;
}

// Binary operators and matrixCompMult on matrices and structures. The rewrites read
// the operands part by part, interleaved; when evaluating an operand calls a function
// or writes a variable, the left operand is first evaluated whole into a temporary,
// so that it is read before the right one is evaluated and the right one cannot
// change it.
node *rewrite_binary(eliminate_complex_ops_context *ctx, node *n, node *a, node *b)
{
    if (a == nullptr || b == nullptr) return n;
    // Chosen before the search for side effects, so that ordinary scalar and vector operations do
    // not pay for that walk.
    binary_rewrite rewrite = choose_binary_rewrite(n, a, b);
    if (rewrite == nullptr) return n;
    bool effects_a;
    bool effects_b;
    ESSL_CHECK(find_side_effects(ctx, a, &effects_a));
    ESSL_CHECK(find_side_effects(ctx, b, &effects_b));
    if (!effects_a && !effects_b) return rewrite(ctx, n, a, b);
    node *assign = nullptr;
    node *value = nullptr;
    // If f changes m, "m + f()" becomes "(t = m, t + f())", and the columns read from t are the
    // ones m had before the call.
    ESSL_CHECK(store_in_temporary(ctx, a, &assign, &value));
    // The temporary has the type of a, so the rewrite chosen for a still fits.
    node *res = rewrite(ctx, n, value, b);
    ESSL_CHECK(res);
    node *chain = _essl_new_binary_expression(ctx->pool, assign, EXPR_OP_CHAIN, res);
    ESSL_CHECK(chain);
    _essl_ensure_compatible_node(chain, n);
    return chain;
}

// x op= y becomes x = x op y.
node *rewrite_compound_assign(eliminate_complex_ops_context *ctx, node *n, node *a, node *b)
{
    mempool *pool = ctx->pool;
    expression_operator op = n->expr.operation;
    // A plain assignment stays as it is. The compound operators must be neighbours in the
    // enumeration, both for this test and for the table index below.
    if (op < EXPR_OP_ADD_ASSIGN || op > EXPR_OP_DIV_ASSIGN) return n;
    symbol *sym = _essl_symbol_for_node(a);
    ESSL_CHECK(sym);
    node *lv;
    node *rv;
    // The target is needed twice: lv is the form that is written and rv the form that is read in
    // the operation.
    ESSL_CHECK(_essl_middle_split_lvalue(a, &lv, &rv, _essl_is_var_ref_control_dependent(sym), pool));
    // The order has to follow that of the compound operators, because the distance from
    // EXPR_OP_ADD_ASSIGN is the index: 0 gives the addition, 3 the division.
    static const expression_operator ops[4] = {EXPR_OP_ADD, EXPR_OP_SUB, EXPR_OP_MUL, EXPR_OP_DIV};
    // rv stays on the left, which matters for subtraction, division and matrix products. binary
    // also rewrites the new operation, so a matrix "m *= k" is split into columns here.
    node *value = binary(ctx, rv, ops[op - EXPR_OP_ADD_ASSIGN], b, rv, rv->hdr.type);
    ESSL_CHECK(value);
    node *assign = _essl_new_assign_expression(pool, lv, EXPR_OP_ASSIGN, value);
    ESSL_CHECK(assign);
    _essl_ensure_compatible_node(assign, n);
    assign->hdr.type = value->hdr.type;
    return assign;
}

// Rewrites this one node and returns it or its replacement, without going down into the children;
// these must already be in their final form. Statements and nodes without a type pass through
// unchanged.
node *rewrite_node(eliminate_complex_ops_context *ctx, node *n)
{
    if (_essl_node_kind_category(n) != NODE_KIND_EXPRESSION || n->hdr.type == nullptr) return n;
    node *a = n->hdr.n_children > 0 ? n->hdr.children[0] : nullptr;
    node *b = n->hdr.n_children > 1 ? n->hdr.children[1] : nullptr;
    switch (n->hdr.kind) {
    case EXPR_KIND_UNARY:
        // Relies on the enumeration order: the operators from EXPR_OP_PRE_INC to EXPR_OP_PLUS are
        // the ones applied to each column, while other unary operations, such as member selection,
        // stay.
        if (n->expr.operation >= EXPR_OP_PRE_INC && n->expr.operation <= EXPR_OP_PLUS && a != nullptr && is_matrix(a))
            return rewrite_matrix_unary(ctx, n, a);
        return n;
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        if (n->expr.operation != EXPR_OP_FUN_MATRIXCOMPMULT) return n;
        return rewrite_binary(ctx, n, a, b);
    case EXPR_KIND_BINARY: return rewrite_binary(ctx, n, a, b);
    case EXPR_KIND_ASSIGN: return rewrite_compound_assign(ctx, n, a, b);
    default: return n;
    }
}

// Post-order walk with one replacement per node, so a shared node is rewritten once.
node *process_node(eliminate_complex_ops_context *ctx, node *n)
{
    node *done = static_cast<node *>(_essl_ptrdict_lookup(&ctx->visited, n));
    if (done != nullptr) return done;
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *c = n->hdr.children[i];
        if (c == nullptr) continue;
        c = process_node(ctx, c);
        ESSL_CHECK(c);
        n->hdr.children[i] = c;
    }
    // Runs after the children have been replaced, so a matrix operand has already become a
    // constructor; store_reload_if_expensive depends on seeing that form.
    node *res = rewrite_node(ctx, n);
    ESSL_CHECK(res);
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->visited, n, res));
    if (res != n) ESSL_CHECK(_essl_ptrdict_insert(&ctx->visited, res, res));
    return res;
}

}  // namespace

// Needs the call graph to be built beforehand, since the calls to adapt are found through each
// function's calls_from list.
memerr _essl_eliminate_complex_returns(mempool *pool, translation_unit *tu)
{
    eliminate_complex_returns_context ctx;
    ctx.pool = pool;
    ESSL_CHECK(_essl_unique_name_init(&ctx.temp_names, pool, "%temp"));
    for (symbol_list *f = tu->functions; f != nullptr; f = f->next) {
        if (is_complex_type(f->sym->type)) ESSL_CHECK(eliminate_complex_return(&ctx, f->sym));
    }
    return MEM_OK;
}

// Rewrites the body of each function in the unit; the visited table and the effect sets are shared
// by all of them.
memerr _essl_eliminate_complex_ops(mempool *pool, typestorage_context *typestor_ctx, translation_unit *tu)
{
    eliminate_complex_ops_context ctx;
    // Nothing needs releasing if this fails, so it can return directly. From here on errors are
    // carried in ok, so that the temporary pool is destroyed on every path.
    ESSL_CHECK(_essl_mempool_init(&ctx.temp_pool, 0, _essl_mempool_get_tracker(pool)));
    ctx.pool = pool;
    ctx.tu = tu;
    ctx.typestor_ctx = typestor_ctx;
    memerr ok = _essl_ptrdict_init(&ctx.visited, &ctx.temp_pool) && _essl_ptrset_init(&ctx.effectful, &ctx.temp_pool) &&
                _essl_ptrset_init(&ctx.effect_free, &ctx.temp_pool);
    for (symbol_list *f = tu->functions; ok && f != nullptr; f = f->next) {
        // A function that is declared without a body has nothing to rewrite.
        if (f->sym->body == nullptr) continue;
        node *body = process_node(&ctx, f->sym->body);
        // A null result means that a step below failed; ok then ends the loop, and the remaining
        // bodies are left as they are.
        if (body == nullptr) ok = MEM_ERROR;
        else f->sym->body = body;
    }
    _essl_mempool_destroy(&ctx.temp_pool);
    return ok;
}

}  // namespace essl
