// Basic-block construction: expressions as values or addresses, value-producing
// logic and conditionals, increments and function calls.
#include <stdio.h>
#include <string.h>

#include "common/essl_list.h"
#include "middle/make_basic_blocks_internal.h"

namespace essl {
namespace mbb {

// Lowers expression trees into the current basic block, and opens new blocks where evaluation
// depends on a condition. Requests pass through a memoising wrapper that keeps separate results
// for a node as a value and as an address, so a shared node is evaluated once per mode and its
// parent's pointer is updated to the result. The dispatcher then picks a routine by node kind.
// Operations whose order matters, such as calls, are appended to the block's control-dependent
// list as they are met, so the order in which children are lowered becomes the order of execution.
node *make_basic_blocks_expr(node *n, make_basic_blocks_context *ctx, int is_address);

// Whether a call, or a store to the variable that `load` reads, came after the
// control-dependent operation `load`: in its block, or in a block started since (the
// blocks of the expression being lowered).
static bool memory_written_since(make_basic_blocks_context *ctx, const node *load)
{
    const control_dependent_operation *rec = static_cast<const control_dependent_operation *>(
        _essl_ptrdict_lookup(&ctx->function->control_flow_graph->control_dependence, load));
    // A load without a record has no known position to scan from, and is reported as unchanged.
    if (rec == nullptr) return false;
    const symbol *sym = _essl_symbol_for_node(load->hdr.children[0]);
    const control_dependent_operation *op = rec->next;
    // The scan starts just after the load in its own block and then covers whole blocks up to the
    // current one.
    for (const basic_block *b = rec->block;;) {
        for (; op != nullptr; op = op->next) {
            const node *x = op->op;
            if (x->hdr.kind == EXPR_KIND_FUNCTION_CALL) return true;
            // When the load's address has no known symbol, any store counts as a possible change.
            // With a known symbol only stores to that same symbol count, whichever part of it they
            // write.
            if (x->hdr.kind == EXPR_KIND_STORE && (sym == nullptr || _essl_symbol_for_node(x->hdr.children[0]) == sym))
                return true;
        }
        if (b == ctx->current) return false;
        b = b->next;
        // The chain ended without meeting the current block, so nothing is proved about the code
        // between and the answer is the cautious one.
        if (b == nullptr) return true;
        op = b->control_dependent_ops;
    }
}

// A copy of a shared access node, read for the components that a partial write keeps:
// the node's own read when memory cannot have changed since it, else a new read.
static node *lower_reread(node *n, node *shared, make_basic_blocks_context *ctx)
{
    node *earlier = static_cast<node *>(_essl_ptrdict_lookup(&ctx->visited[0], shared));
    // The shared node has not been read yet, so it is read now; its own later use then finds this
    // result in the table.
    if (earlier == nullptr) {
        nodeptr p = shared;
        return make_basic_blocks_expr_p(&p, ctx, 0);
    }
    // A result that is not a load, or a load with no write after it, can be used again. Otherwise
    // the copy `n` is lowered, which produces a separate read at the current point.
    if (earlier->hdr.kind != EXPR_KIND_LOAD || !memory_written_since(ctx, earlier)) return earlier;
    return make_basic_blocks_expr(n, ctx, 0);
}

// Entry point for lowering a child: it returns the result and also stores it through `np`. Since
// results are remembered per node, a tree that needs a second evaluation has to be given new
// nodes.
node *make_basic_blocks_expr_p(nodeptr *np, make_basic_blocks_context *ctx, int is_address)
{
    node *n = *np;
    assert(n != nullptr);
    node *res = static_cast<node *>(_essl_ptrdict_lookup(&ctx->visited[is_address], n));
    if (res == nullptr) {
        // Only value requests look for a reread; an address involves no read that could be out of
        // date.
        node *shared = is_address ? nullptr : static_cast<node *>(_essl_ptrdict_lookup(&ctx->rereads, n));
        res = shared != nullptr ? lower_reread(n, shared, ctx) : make_basic_blocks_expr(n, ctx, is_address);
        ESSL_CHECK(res);
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->visited[is_address], n, res));
        // The result maps to itself, so a pointer that already holds a lowered node is not lowered
        // a second time.
        if (res != n) ESSL_CHECK(_essl_ptrdict_insert(&ctx->visited[is_address], res, res));
    }
    if (res != n) {
        _essl_ensure_compatible_node(res, n);
        *np = res;
    }
    assert(res->hdr.type != nullptr);
    return res;
}

// Only child 0 inherits the address mode. In an access that child is the base, while an index
// beside it is needed as a value even when the access itself is an address.
memerr make_basic_blocks_expr_children(node *n, make_basic_blocks_context *ctx, int is_address)
{
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        if (n->hdr.children[i] == nullptr) continue;
        ESSL_CHECK(make_basic_blocks_expr_p(&n->hdr.children[i], ctx, i == 0 ? is_address : 0));
    }
    return MEM_OK;
}

// The representation of true and false comes from the target descriptor, so no host value is
// written directly.
static node *new_bool_constant(make_basic_blocks_context *ctx, int value)
{
    node *c = _essl_new_constant_expression(ctx->pool, 1);
    ESSL_CHECK(c);
    c->expr.u.value[0] = ctx->desc->bool_to_scalar(value);
    c->hdr.type = _essl_get_type_with_default_size_for_target(ctx->typestor_context, TYPE_BOOL, 1, ctx->desc);
    ESSL_CHECK(c->hdr.type);
    return c;
}

// The name is not copied, so it must live as long as the symbol; the callers pass string literals.
static symbol *new_temp(make_basic_blocks_context *ctx, const char *name, const type_specifier *type)
{
    return _essl_new_variable_symbol_with_default_qualifiers(ctx->pool, _essl_cstring_to_string_nocopy(name), type,
                                                             SCOPE_LOCAL, ADDRESS_SPACE_THREAD_LOCAL, 0);
}

// A new reference is created for each read because lowering results are remembered per node. The
// read belongs to the block that is current at the time of the call.
static node *read_temp(make_basic_blocks_context *ctx, symbol *tmp, int source_offset)
{
    node *ref = new_var_ref(ctx, tmp, tmp->type, source_offset);
    ESSL_CHECK(ref);
    return handle_variable(ctx, ref);
}

// The reference is new for each assignment, so the two branches that write the same temporary do
// not share a target node.
static memerr assign_temp(make_basic_blocks_context *ctx, symbol *tmp, node *value, int source_offset)
{
    node *ref = new_var_ref(ctx, tmp, tmp->type, source_offset);
    ESSL_CHECK(ref);
    return rewrite_and_record_assignment(ctx, ref, value, _essl_is_var_ref_control_dependent(tmp)) != nullptr
               ? MEM_OK
               : MEM_ERROR;
}

// Gives a short-circuit expression a value by branching on it: one block stores true in a
// temporary, the other stores false, and the join block reads it. The right operand is therefore
// evaluated only when the left one does not decide the result.
static node *lower_logic_value(node *n, make_basic_blocks_context *ctx)
{
    mempool *pool = ctx->pool;
    basic_block *t = _essl_new_basic_block(pool);
    ESSL_CHECK(t);
    basic_block *f = _essl_new_basic_block(pool);
    ESSL_CHECK(f);
    basic_block *join = _essl_new_basic_block(pool);
    ESSL_CHECK(join);
    symbol *tmp = new_temp(ctx, "%and_or_tmp", n->hdr.type);
    ESSL_CHECK(tmp);
    // Saved before the condition is lowered, since that can open blocks of its own.
    float saved = ctx->current_block_cost;
    ESSL_CHECK(make_basic_blocks_cond(n, ctx, t, f));
    // Each branch is given half the cost of the surrounding code and the join gets the full cost
    // back: 1.0 becomes 0.5, 0.5 and then 1.0. The value is set before the block is started.
    ctx->current_block_cost = saved * 0.5f;
    ESSL_CHECK(start_new_block(t, ctx));
    node *one = new_bool_constant(ctx, 1);
    ESSL_CHECK(one);
    ESSL_CHECK(assign_temp(ctx, tmp, one, n->hdr.source_offset));
    term_block_jump(ctx, join);
    ctx->current_block_cost = saved * 0.5f;
    ESSL_CHECK(start_new_block(f, ctx));
    node *zero = new_bool_constant(ctx, 0);
    ESSL_CHECK(zero);
    ESSL_CHECK(assign_temp(ctx, tmp, zero, n->hdr.source_offset));
    term_block_jump(ctx, join);
    ctx->current_block_cost = saved;
    ESSL_CHECK(start_new_block(join, ctx));
    node *value = read_temp(ctx, tmp, n->hdr.source_offset);
    ESSL_CHECK(value);
    // The node is turned in place into a pass-through of the joined value, so no logical operator
    // remains in it.
    _essl_rewrite_node_to_transfer(n, value);
    return n;
}

// Lowers a conditional with the same diamond of blocks and temporary as the logical operators.
// Both arms write the temporary, and the result is a read of it in the join block.
static node *lower_conditional(node *n, make_basic_blocks_context *ctx)
{
    mempool *pool = ctx->pool;
    assert(n->hdr.children[1] != nullptr && n->hdr.children[2] != nullptr);
    basic_block *first = _essl_new_basic_block(pool);
    ESSL_CHECK(first);
    basic_block *second = _essl_new_basic_block(pool);
    ESSL_CHECK(second);
    basic_block *join = _essl_new_basic_block(pool);
    ESSL_CHECK(join);
    symbol *tmp = new_temp(ctx, "%ternary_tmp", n->hdr.type);
    ESSL_CHECK(tmp);
    float saved = ctx->current_block_cost;
    ESSL_CHECK(make_basic_blocks_cond(n->hdr.children[0], ctx, first, second));
    for (unsigned k = 1; k <= 2; ++k) {
        ctx->current_block_cost = saved * 0.5f;
        ESSL_CHECK(start_new_block(k == 1 ? first : second, ctx));
        // An arm is lowered only after its block has started, so its calls and stores run only
        // when that arm is chosen.
        ESSL_CHECK(make_basic_blocks_expr_p(&n->hdr.children[k], ctx, 0));
        ESSL_CHECK(assign_temp(ctx, tmp, n->hdr.children[k], n->hdr.source_offset));
        // The jump ends whichever block is current by now, which need not be the arm's first block
        // if the arm contained a conditional of its own.
        term_block_jump(ctx, join);
    }
    ctx->current_block_cost = saved;
    ESSL_CHECK(start_new_block(join, ctx));
    return read_temp(ctx, tmp, n->hdr.source_offset);
}

// Lowers increment and decrement as a read, an addition or subtraction of one, and a write. The
// operand is split into a write copy and a read copy, so each can be lowered in its own mode.
static node *lower_increment(node *n, make_basic_blocks_context *ctx)
{
    node *operand = _essl_node_get_child(n, 0);
    symbol *sym = _essl_symbol_for_node(operand);
    ESSL_CHECK(sym);
    var_control_dependent cd = _essl_is_var_ref_control_dependent(sym);
    node *wr;
    node *rd;
    ESSL_CHECK(_essl_middle_split_lvalue(operand, &wr, &rd, cd, ctx->pool));
    const type_specifier *t = wr->hdr.type;
    unsigned size = _essl_get_type_size(t);
    // The constant has one component per component of the operand, so a vec3 is stepped by 1, 1,
    // 1.
    node *one = _essl_new_constant_expression(ctx->pool, size);
    ESSL_CHECK(one);
    one->hdr.type = t;
    one->hdr.source_offset = n->hdr.source_offset;
    for (unsigned i = 0; i < size; ++i) {
        if (t->basic_type == TYPE_FLOAT) {
            one->expr.u.value[i] = ctx->desc->float_to_scalar(1.0f);
        } else {
            assert(t->basic_type == TYPE_INT);
            one->expr.u.value[i] = ctx->desc->int_to_scalar(1);
        }
    }
    bool inc = n->expr.operation == EXPR_OP_PRE_INC || n->expr.operation == EXPR_OP_POST_INC;
    node *sum = _essl_new_binary_expression(ctx->pool, rd, inc ? EXPR_OP_ADD : EXPR_OP_SUB, one);
    ESSL_CHECK(sum);
    _essl_ensure_compatible_node(sum, rd);
    ESSL_CHECK(rewrite_and_record_assignment(ctx, wr, sum, cd));
    // Recording the assignment lowers its value, so the table now holds the lowered sum. The
    // result is taken from there and the variable is not read again.
    node *lowered = static_cast<node *>(_essl_ptrdict_lookup(&ctx->visited[0], sum));
    ESSL_CHECK(lowered);
    assert(lowered->hdr.kind == EXPR_KIND_BINARY);
    // The prefix forms yield the sum. The postfix forms yield its left operand, which is the value
    // read before the write: with x at 5, x++ stores 6 and gives 5.
    if (n->expr.operation == EXPR_OP_PRE_INC || n->expr.operation == EXPR_OP_PRE_DEC) return lowered;
    return _essl_node_get_child(lowered, 0);
}

// The place an out argument names is fixed at the call: its index expressions are
// lowered now, innermost first, and the copy-back after the call reuses them rather
// than reading index variables that the callee may have changed.
static memerr lower_lvalue_indexes(node *n, make_basic_blocks_context *ctx)
{
    // A variable reference is the root of the access and has no index to lower.
    if (n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) return 1;
    if (n->hdr.n_children > 0 && n->hdr.children[0] != nullptr)
        ESSL_CHECK(lower_lvalue_indexes(n->hdr.children[0], ctx));
    if (n->hdr.kind == EXPR_KIND_BINARY && n->expr.operation == EXPR_OP_INDEX)
        ESSL_CHECK(make_basic_blocks_expr_p(&n->hdr.children[1], ctx, 0));
    return 1;
}

// Passes arguments through one variable each. The first loop lowers the arguments and prepares
// stores to these variables, then the stores and the call are recorded, and last the out values
// are copied back. The formal parameter list must be at least as long as the argument list.
static node *lower_call(node *n, make_basic_blocks_context *ctx)
{
    mempool *pool = ctx->pool;
    symbol *callee = n->expr.u.fun.sym;
    unsigned n_args = n->hdr.n_children;
    // Per argument: the write copy of an out argument and the argument variable's reference.
    nodeptr *write_copies = static_cast<nodeptr *>(_essl_mempool_alloc(pool, (n_args + 1) * sizeof(nodeptr)));
    ESSL_CHECK(write_copies);
    nodeptr *refs = static_cast<nodeptr *>(_essl_mempool_alloc(pool, (n_args + 1) * sizeof(nodeptr)));
    ESSL_CHECK(refs);
    parameter **records = static_cast<parameter **>(_essl_mempool_alloc(pool, (n_args + 1) * sizeof(parameter *)));
    ESSL_CHECK(records);
    single_declarator **formals =
        static_cast<single_declarator **>(_essl_mempool_alloc(pool, (n_args + 1) * sizeof(single_declarator *)));
    ESSL_CHECK(formals);
    // `tail` points at the link to fill next, which keeps the argument records in parameter order.
    parameter **tail = &n->expr.u.fun.arguments;
    single_declarator *sd = callee->parameters;
    for (unsigned i = 0; i < n_args; ++i, sd = sd->next) {
        assert(sd != nullptr);
        formals[i] = sd;
        node *arg = n->hdr.children[i];
        char *name = static_cast<char *>(_essl_mempool_alloc(pool, 16));
        ESSL_CHECK(name);
        char full[32];
        snprintf(full, sizeof(full), "argument%u", i + 1);
        memcpy(name, full, 15);
        name[15] = '\0';
        symbol *var = _essl_new_variable_symbol(pool, _essl_cstring_to_string_nocopy(name), arg->hdr.type,
                                                sd->qualifier, SCOPE_ARGUMENT, ADDRESS_SPACE_THREAD_LOCAL, 0);
        ESSL_CHECK(var);
        var->opt.is_indexed_statically = ESSL_FALSE;
        parameter *rec = LIST_NEW(pool, parameter);
        ESSL_CHECK(rec);
        rec->sym = var;
        *tail = rec;
        tail = &rec->next;
        records[i] = rec;
        parameter_qualifier dir = sd->qualifier.direction;
        node *value = arg;
        write_copies[i] = nullptr;
        // An argument that is written back is split here, before the call, into a copy to write
        // and a copy to read. Its symbol must be known, since that decides whether the access is
        // control dependent.
        if (dir == DIR_OUT || dir == DIR_INOUT) {
            symbol *target_sym = _essl_symbol_for_node(arg);
            ESSL_CHECK(target_sym);
            node *wr;
            ESSL_CHECK(_essl_middle_split_lvalue(arg, &wr, &value, _essl_is_var_ref_control_dependent(target_sym),
                                                 pool));
            write_copies[i] = wr;
        }
        node *ref = new_var_ref(ctx, var, value->hdr.type, n->hdr.source_offset);
        ESSL_CHECK(ref);
        refs[i] = ref;
        if (dir == DIR_IN || dir == DIR_INOUT) {
            // The stores are kept in the record and not yet added to the block, unlike the
            // assignments elsewhere in this code.
            rec->store = rewrite_assignment(ctx, ref, value, _essl_is_var_ref_control_dependent(var));
            ESSL_CHECK(rec->store);
        } else {
            ESSL_CHECK(lower_lvalue_indexes(write_copies[i], ctx));
            nodeptr addr = ref;
            ESSL_CHECK(make_basic_blocks_expr_p(&addr, ctx, 1));
        }
    }
    // Argument stores are recorded only after every argument is lowered. In f(a, g(b)), the call
    // to g and its own stores come first, so nothing from g falls between the stores for f and the
    // call that uses them.
    for (unsigned i = 0; i < n_args; ++i) {
        for (storeload_list *s = records[i]->store; s != nullptr; s = s->next)
            ESSL_CHECK(add_control_dependent_op(s->n, ctx));
    }
    // The call goes after its argument stores and before the copy-back. Its entry in this list is
    // also what makes earlier loads count as possibly changed.
    ESSL_CHECK(add_control_dependent_op(n, ctx));
    // Copy-back runs from the last argument to the first. If the same variable is passed to two
    // out parameters, it ends up with the value of the earlier one.
    for (unsigned i = n_args; i-- > 0;) {
        parameter_qualifier dir = formals[i]->qualifier.direction;
        if (dir != DIR_OUT && dir != DIR_INOUT) continue;
        symbol *target_sym = _essl_symbol_for_node(write_copies[i]);
        ESSL_CHECK(target_sym);
        ESSL_CHECK(rewrite_and_record_assignment(ctx, write_copies[i], refs[i],
                                                 _essl_is_var_ref_control_dependent(target_sym)));
        // The assignment has lowered the argument variable's reference as a value; the loads found
        // in that tree are what ties the out value to the call's record.
        node *read = static_cast<node *>(_essl_ptrdict_lookup(&ctx->visited[0], refs[i]));
        ESSL_CHECK(read);
        records[i]->load = extract_loads_from_tree(ctx, read);
        ESSL_CHECK(records[i]->load);
    }
    // The call no longer owns argument expressions; it reaches them through the argument records
    // built above.
    n->hdr.n_children = 0;
    return n;
}

// An expression with no symbol at its root, such as a computed value, is not memory resident.
static bool is_memory_resident_access(const node *n)
{
    symbol *sym = _essl_symbol_for_node(n);
    return sym != nullptr && _essl_is_var_ref_control_dependent(sym) == VAR_IS_CONTROL_DEPENDENT;
}

// True when n is a chain of member accesses ending in a variable reference.
static bool is_member_path(const node *n)
{
    while (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_MEMBER) n = n->hdr.children[0];
    return n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE;
}

// A member path is read directly: lowering its struct operand as a value first would
// read every member of the struct for each member read.
// Otherwise the operand's value is lowered into a local and n keeps its operand: n
// may be shared (struct comparisons share the member nodes of their operands) and be
// the base of an address lowered elsewhere, which must still name the variable.
static node *lower_member_value(node *n, make_basic_blocks_context *ctx)
{
    // Both cases give handle_variable the complete access path, so just the named member is read.
    if (is_memory_resident_access(n) || is_member_path(n)) return handle_variable(ctx, n);
    nodeptr op = n->hdr.children[0];
    ESSL_CHECK(make_basic_blocks_expr_p(&op, ctx, 0));
    // The lowered operand may itself be a member path on a variable, and then the longer path can
    // be read as a variable access too.
    const node *bottom = op;
    while (bottom->hdr.kind == EXPR_KIND_UNARY && bottom->expr.operation == EXPR_OP_MEMBER)
        bottom = bottom->hdr.children[0];
    if (bottom->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
        n->hdr.children[0] = op;
        return handle_variable(ctx, n);
    }
    // What is left is a struct held as a value, so the member is picked out of that value.
    return resolve_struct_member(ctx, n, op);
}

// Reads an element in one of three ways: a component of a vector value, a memory access, or a
// selection from an aggregate held as a value.
static node *lower_index_value(node *n, make_basic_blocks_context *ctx)
{
    node *base = n->hdr.children[0];
    type_basic bt = base->hdr.type->basic_type;
    if (bt != TYPE_ARRAY_OF && bt != TYPE_MATRIX_OF) {
        ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, 0));
        node *index = n->hdr.children[1];
        // The test comes after the children are lowered, so it sees the final index. A constant
        // index becomes a one-component swizzle, so v[2] selects component 2 and the index child
        // is dropped; any other index stays as an operand.
        if (index->hdr.kind == EXPR_KIND_CONSTANT) {
            int i = ctx->desc->scalar_to_int(index->expr.u.value[0]);
            n->hdr.kind = EXPR_KIND_UNARY;
            n->expr.operation = EXPR_OP_SWIZZLE;
            n->hdr.n_children = 1;
            n->expr.u.swizzle = _essl_create_scalar_swizzle((unsigned)i);
        } else {
            n->expr.operation = EXPR_OP_SUBVECTOR_ACCESS;
        }
        return n;
    }
    symbol *sym = _essl_symbol_for_node(n);
    // In indexable memory the base is lowered as an address, so the whole array is not read to get
    // one element. The index is still lowered as a value.
    if (sym != nullptr && ctx->desc->is_variable_in_indexable_memory(sym)) {
        ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, 1));
        return handle_variable(ctx, n);
    }
    // Without indexable memory the aggregate has to be available as a value before an element can
    // be chosen from it.
    ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, 0));
    return resolve_array_matrix_access(ctx, n);
}

// Chooses the lowering by node kind and may change `n` in place or return another node. Call it
// through make_basic_blocks_expr_p, which remembers the result; a direct call, as in the reread
// case, repeats the work on purpose.
node *make_basic_blocks_expr(node *n, make_basic_blocks_context *ctx, int is_address)
{
    switch (n->hdr.kind) {
    case EXPR_KIND_UNARY:
        switch (n->expr.operation) {
        case EXPR_OP_MEMBER:
            // As an address a member access stays in the tree, and only its operand is lowered
            // below.
            if (is_address) break;
            return lower_member_value(n, ctx);
        case EXPR_OP_PRE_INC:
        case EXPR_OP_POST_INC:
        case EXPR_OP_PRE_DEC:
        case EXPR_OP_POST_DEC: return lower_increment(n, ctx);
        // Unary plus has no effect on the value, so the operand takes the node's place.
        case EXPR_OP_PLUS:
            ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, is_address));
            return n->hdr.children[0];
        default: break;
        }
        ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, is_address));
        return n;
    case EXPR_KIND_BINARY:
        switch (n->expr.operation) {
        case EXPR_OP_INDEX:
            if (is_address) break;
            return lower_index_value(n, ctx);
        // The left side is lowered for its effects and its value is dropped. It has to come first
        // so that the right side sees its writes.
        case EXPR_OP_CHAIN:
            ESSL_CHECK(make_basic_blocks_expr_p(&n->hdr.children[0], ctx, 0));
            return make_basic_blocks_expr_p(&n->hdr.children[1], ctx, is_address);
        case EXPR_OP_LOGICAL_AND:
        case EXPR_OP_LOGICAL_OR: return lower_logic_value(n, ctx);
        default: break;
        }
        ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, is_address));
        return n;
    case EXPR_KIND_ASSIGN: {
        // Compound assignments must have been expanded into plain ones before this point.
        assert(n->expr.operation == EXPR_OP_ASSIGN);
        node *target = n->hdr.children[0];
        symbol *sym = _essl_symbol_for_node(target);
        ESSL_CHECK(sym);
        node *value = n->hdr.children[1];
        ESSL_CHECK(rewrite_and_record_assignment(ctx, target, value, _essl_is_var_ref_control_dependent(sym)));
        // Used as an address, an assignment names its target, and this is resolved after the write
        // is recorded.
        if (is_address) return make_basic_blocks_expr_p(&n->hdr.children[0], ctx, 1);
        // The value of the assignment is the lowered right side, so the target is not read back.
        node *res = static_cast<node *>(_essl_ptrdict_lookup(&ctx->visited[0], value));
        ESSL_CHECK(res);
        return res;
    }
    case EXPR_KIND_TERNARY:
        if (n->expr.operation == EXPR_OP_CONDITIONAL) return lower_conditional(n, ctx);
        ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, is_address));
        return n;
    case EXPR_KIND_VARIABLE_REFERENCE:
        if (is_address) return n;
        return handle_variable(ctx, n);
    case EXPR_KIND_CONSTANT:
    case EXPR_KIND_LOAD:
    case EXPR_KIND_STORE:
        // For a load or a store child 0 is the address, and any other child is lowered as a value.
        // No new memory operation is created, because the node already is one.
        ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, 1));
        return n;
    case EXPR_KIND_FUNCTION_CALL: return lower_call(n, ctx);
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, is_address));
        // These depend on where they run, since derivatives compare neighbouring fragments that
        // must execute the same code. Recording them ties them to the current block; other
        // built-in functions are left as plain expressions.
        if (_essl_node_is_texture_operation(n) || n->expr.operation == EXPR_OP_FUN_DFDX ||
            n->expr.operation == EXPR_OP_FUN_DFDY || n->expr.operation == EXPR_OP_FUN_FWIDTH)
            ESSL_CHECK(add_control_dependent_op(n, ctx));
        return n;
    case EXPR_KIND_BUILTIN_CONSTRUCTOR: return make_basic_blocks_constructor(ctx, n);
    case EXPR_KIND_STRUCT_CONSTRUCTOR:
    case EXPR_KIND_DONT_CARE:
    case EXPR_KIND_TRANSFER:
    case EXPR_KIND_TYPE_CONVERT:
    case EXPR_KIND_VECTOR_COMBINE:
        ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, is_address));
        return n;
    case EXPR_KIND_DEPEND:
        // Operands are lowered first, so whatever they record precedes this node in the block's
        // list.
        ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, is_address));
        ESSL_CHECK(add_control_dependent_op(n, ctx));
        return n;
    default: assert(0 && "unexpected expression kind"); return nullptr;
    }
    // Member and index accesses as addresses.
    ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, is_address));
    return n;
}

}  // namespace mbb
}  // namespace essl
