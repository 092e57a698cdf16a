// Basic-block construction: the function frame, statements and branch conditions,
// block costs, and the block primitives the expression lowering appends to.
#include "middle/make_basic_blocks.h"

#include "common/essl_list.h"
#include "middle/make_basic_blocks_internal.h"

namespace essl {

namespace mbb {

// Lowers a function's statement tree into a control flow graph of basic blocks. A recursive walk
// appends operations to one current block, closes it with a jump, branch, discard or exit, and
// only then starts the next. The shared context holds that block, the tails of its two operation
// lists and the cost the next block will get. Predecessor counts grow as edges are made, and
// constructs read them to decide whether a continuation can be reached. Statements met while the
// current block is closed are dropped. The context must be initialized before a function is
// lowered.
memerr start_new_block(basic_block *block, make_basic_blocks_context *ctx)
{
    // The entry block has no forerunner. Later blocks are chained through next in the order they
    // are started, not in the order they are allocated.
    if (ctx->current != nullptr) {
        assert(ctx->current->termination != TERM_KIND_UNKNOWN);
        ctx->current->next = block;
    }
    // The cost is copied at the start of the block, so callers must set current_block_cost before
    // this call; a later change affects only blocks started afterwards.
    block->cost = ctx->current_block_cost;
    ctx->current = block;
    // Both tails now point into the new block, so operations can no longer be appended to the
    // previous one.
    ctx->next_local_p = &block->local_ops;
    ctx->next_control_dependent_p = &block->control_dependent_ops;
    return MEM_OK;
}

// Guards against appending to or terminating a block twice, which would lose the first termination
// while its predecessor counts stayed behind.
static void check_open(make_basic_blocks_context *ctx)
{
    assert(ctx->current != nullptr && ctx->current->termination == TERM_KIND_UNKNOWN);
    (void)ctx;
}

// The target may be unstarted: an edge needs only the allocated block, which is how forward jumps
// to a loop's end or the exit block are made.
void term_block_jump(make_basic_blocks_context *ctx, basic_block *target)
{
    check_open(ctx);
    basic_block *b = ctx->current;
    b->termination = TERM_KIND_JUMP;
    b->n_successors = 1;
    b->successors[0] = target;
    b->source = nullptr;
    target->predecessor_count += 1;
}

// The false target is successor 0 and the true target successor 1, the reverse of the parameter
// order. Code that reads successors must follow this order.
void term_block_conditional(make_basic_blocks_context *ctx, node *source, basic_block *true_target,
                            basic_block *false_target)
{
    check_open(ctx);
    basic_block *b = ctx->current;
    b->termination = TERM_KIND_JUMP;
    b->n_successors = 2;
    b->successors[0] = false_target;
    b->successors[1] = true_target;
    b->source = source;
    true_target->predecessor_count += 1;
    false_target->predecessor_count += 1;
}

// A discard still has an edge to the exit block, so it counts as a predecessor there just as a
// return does. The separate termination kind tells the two apart.
static void term_block_discard(make_basic_blocks_context *ctx)
{
    check_open(ctx);
    basic_block *b = ctx->current;
    basic_block *exit_block = ctx->function->control_flow_graph->exit_block;
    b->termination = TERM_KIND_DISCARD;
    b->n_successors = 1;
    b->successors[0] = exit_block;
    exit_block->predecessor_count += 1;
}

// Ends the graph: no successors, and source carries the value the function returns, or null for a
// void function.
static void term_block_exit(make_basic_blocks_context *ctx, node *return_value)
{
    check_open(ctx);
    ctx->current->termination = TERM_KIND_EXIT;
    ctx->current->n_successors = 0;
    ctx->current->source = return_value;
}

// Appends through the tail pointer, so the list keeps the order in which operations were lowered.
memerr add_local_op(node *op, make_basic_blocks_context *ctx)
{
    check_open(ctx);
    local_operation *l = LIST_NEW(ctx->pool, local_operation);
    ESSL_CHECK(l);
    l->op = op;
    *ctx->next_local_p = l;
    ctx->next_local_p = &l->next;
    return MEM_OK;
}

// Besides joining the block's ordered list, the operation is flagged and entered in the graph's
// control_dependence map, so its record, and through it its block, can be found from the node
// alone.
memerr add_control_dependent_op(node *op, make_basic_blocks_context *ctx)
{
    check_open(ctx);
    control_dependent_operation *c = LIST_NEW(ctx->pool, control_dependent_operation);
    ESSL_CHECK(c);
    c->op = op;
    c->block = ctx->current;
    // The flag, the map entry and the list link belong together; setting one without the others
    // would leave the node and the graph in disagreement.
    op->hdr.is_control_dependent = 1;
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->function->control_flow_graph->control_dependence, op, c));
    *ctx->next_control_dependent_p = c;
    ctx->next_control_dependent_p = &c->next;
    return MEM_OK;
}

// Makes a new node on every call. Callers use this to get separate nodes for the target and the
// value of one assignment, even when both name the same symbol.
node *new_var_ref(make_basic_blocks_context *ctx, symbol *sym, const type_specifier *type, int source_offset)
{
    node *r = _essl_new_variable_reference_expression(ctx->pool, sym);
    ESSL_CHECK(r);
    r->hdr.type = type;
    r->hdr.source_offset = source_offset;
    return r;
}

static bool is_open(const make_basic_blocks_context *ctx) { return ctx->current->termination == TERM_KIND_UNKNOWN; }

// A block already closed by a return, break, continue or discard keeps its own edge, and the
// target's predecessor count is not raised.
static memerr jump_if_open(make_basic_blocks_context *ctx, basic_block *target)
{
    if (is_open(ctx)) term_block_jump(ctx, target);
    return MEM_OK;
}

// Starts the continuation of a construct when anything reaches it; otherwise the
// current block stays terminated and what follows is dropped.
static memerr resume_at(make_basic_blocks_context *ctx, basic_block *b, float saved)
{
    // The cost goes back even when nothing is started, since the enclosing construct goes on using
    // it.
    ctx->current_block_cost = saved;
    if (b->predecessor_count > 0) ESSL_CHECK(start_new_block(b, ctx));
    return MEM_OK;
}

// Lowers a condition as control flow. On success the current block is terminated and both targets
// have gained at least one edge, so the caller must start a block before lowering anything more.
// The cost may come back reduced, so callers set it again from their saved value.
memerr make_basic_blocks_cond(node *n, make_basic_blocks_context *ctx, basic_block *true_block,
                              basic_block *false_block)
{
    check_open(ctx);
    if (n->hdr.kind == EXPR_KIND_BINARY &&
        (n->expr.operation == EXPR_OP_LOGICAL_AND || n->expr.operation == EXPR_OP_LOGICAL_OR)) {
        // Holds the right operand, which runs only when the left one has not settled the result.
        // For a && b, a false goes straight to false_block and a true goes to second; for a || b,
        // a true goes straight to true_block.
        basic_block *second = _essl_new_basic_block(ctx->pool);
        ESSL_CHECK(second);
        node *left = _essl_node_get_child(n, 0);
        node *right = _essl_node_get_child(n, 1);
        assert(left != nullptr && right != nullptr);
        if (n->expr.operation == EXPR_OP_LOGICAL_AND) {
            ESSL_CHECK(make_basic_blocks_cond(left, ctx, second, false_block));
        } else {
            ESSL_CHECK(make_basic_blocks_cond(left, ctx, true_block, second));
        }
        // The right operand is taken to run half the time. From cost 1, a && b && c gives b a
        // block of cost 0.5 and c one of 0.25.
        ctx->current_block_cost *= 0.5f;
        ESSL_CHECK(start_new_block(second, ctx));
        return make_basic_blocks_cond(right, ctx, true_block, false_block);
    }
    if (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_NOT) {
        node *op = _essl_node_get_child(n, 0);
        assert(op != nullptr);
        // Negation emits no operation; it swaps the targets. For !(a && b), a being false
        // therefore leads to the original true_block.
        return make_basic_blocks_cond(op, ctx, false_block, true_block);
    }
    // A condition may declare a variable. The assignment is recorded first, and the branch then
    // tests the value already lowered for the initializer instead of lowering it a second time.
    if (n->hdr.kind == DECL_KIND_VARIABLE) {
        symbol *sym = n->decl.sym;
        node *init = n->hdr.n_children > 0 ? n->hdr.children[0] : nullptr;
        assert(sym != nullptr && init != nullptr);
        node *ref = new_var_ref(ctx, sym, sym->type, n->hdr.source_offset);
        ESSL_CHECK(ref);
        ESSL_CHECK(rewrite_and_record_assignment(ctx, ref, init, NO_VAR_IS_CONTROL_DEPENDENT));
        node *value = static_cast<node *>(_essl_ptrdict_lookup(&ctx->visited[0], init));
        ESSL_CHECK(value);
        term_block_conditional(ctx, value, true_block, false_block);
        return MEM_OK;
    }
    // The lowering takes a pointer to a node pointer, so it gets a local copy and the parent's
    // child slot stays unchanged.
    nodeptr np = n;
    node *value = make_basic_blocks_expr_p(&np, ctx, 0);
    ESSL_CHECK(value);
    term_block_conditional(ctx, value, true_block, false_block);
    return MEM_OK;
}

static memerr make_basic_blocks_stmt(node *n, make_basic_blocks_context *ctx, basic_block *continue_block,
                                     basic_block *break_block);

// Treats a missing trailing child and a null child alike, which lets optional parts such as an
// else branch be absent in either form.
static node *child_or_null(node *n, unsigned i) { return i < n->hdr.n_children ? n->hdr.children[i] : nullptr; }

// Lowers the five loop forms, which differ in child order and in where the test sits. All four
// blocks are allocated up front, but one that is never started stays out of the block chain.
// Blocks inside the loop cost ten times the surrounding cost, so a loop nested in a loop at cost 1
// reaches 100.
static memerr lower_loop(node *n, make_basic_blocks_context *ctx)
{
    mempool *pool = ctx->pool;
    basic_block *body = _essl_new_basic_block(pool);
    ESSL_CHECK(body);
    basic_block *update = _essl_new_basic_block(pool);
    ESSL_CHECK(update);
    basic_block *test = _essl_new_basic_block(pool);
    ESSL_CHECK(test);
    basic_block *after = _essl_new_basic_block(pool);
    ESSL_CHECK(after);
    float saved = ctx->current_block_cost;
    switch (n->hdr.kind) {
    case STMT_KIND_WHILE:
        // The test gets its own block because it is reached from above, from the end of the body
        // and from each continue.
        term_block_jump(ctx, test);
        ctx->current_block_cost = saved * 10.0f;
        ESSL_CHECK(start_new_block(test, ctx));
        ESSL_CHECK(make_basic_blocks_cond(child_or_null(n, 0), ctx, body, after));
        // The condition may have halved the cost for && or ||, so the body's cost is computed
        // again from saved.
        ctx->current_block_cost = saved * 10.0f;
        ESSL_CHECK(start_new_block(body, ctx));
        ESSL_CHECK(make_basic_blocks_stmt(child_or_null(n, 1), ctx, test, after));
        ESSL_CHECK(jump_if_open(ctx, test));
        break;
    case STMT_KIND_COND_WHILE:
        // Child 0 is tested once before entry, at the outer cost, and child 2 is tested at the
        // bottom after each pass. Both branch to the same body and after blocks.
        ESSL_CHECK(make_basic_blocks_cond(child_or_null(n, 0), ctx, body, after));
        ctx->current_block_cost = saved * 10.0f;
        ESSL_CHECK(start_new_block(body, ctx));
        ESSL_CHECK(make_basic_blocks_stmt(child_or_null(n, 1), ctx, test, after));
        ctx->current_block_cost = saved * 10.0f;
        // Only a continue can have reached test by now. Without one, no separate block is made and
        // the bottom test goes into the body's last open block.
        if (test->predecessor_count > 0) {
            ESSL_CHECK(jump_if_open(ctx, test));
            ESSL_CHECK(start_new_block(test, ctx));
        }
        // When the body ends closed and has no continue, the bottom test can't be reached and is
        // not lowered, so no back edge is made.
        if (is_open(ctx)) ESSL_CHECK(make_basic_blocks_cond(child_or_null(n, 2), ctx, body, after));
        break;
    case STMT_KIND_DO:
        // The body is entered without a test, so after is reached only through the bottom test or
        // a break. A body that always returns leaves after without predecessors, and resume_at
        // then drops what follows the loop.
        term_block_jump(ctx, body);
        ctx->current_block_cost = saved * 10.0f;
        ESSL_CHECK(start_new_block(body, ctx));
        ESSL_CHECK(make_basic_blocks_stmt(child_or_null(n, 0), ctx, test, after));
        ctx->current_block_cost = saved * 10.0f;
        if (test->predecessor_count > 0) {
            ESSL_CHECK(jump_if_open(ctx, test));
            ESSL_CHECK(start_new_block(test, ctx));
        }
        if (is_open(ctx)) ESSL_CHECK(make_basic_blocks_cond(child_or_null(n, 1), ctx, body, after));
        break;
    case STMT_KIND_FOR:
        // The initializer is outside the loop, so it runs at the outer cost and has no continue or
        // break target.
        ESSL_CHECK(make_basic_blocks_stmt(child_or_null(n, 0), ctx, nullptr, nullptr));
        if (!is_open(ctx)) break;
        term_block_jump(ctx, test);
        ctx->current_block_cost = saved * 10.0f;
        ESSL_CHECK(start_new_block(test, ctx));
        ESSL_CHECK(make_basic_blocks_cond(child_or_null(n, 1), ctx, body, after));
        ctx->current_block_cost = saved * 10.0f;
        ESSL_CHECK(start_new_block(body, ctx));
        // In this form the body is child 3 and the update is child 2. A continue goes to update
        // rather than test, so the update still runs before the next test.
        ESSL_CHECK(make_basic_blocks_stmt(child_or_null(n, 3), ctx, update, after));
        ctx->current_block_cost = saved * 10.0f;
        // As with a bottom test, the update gets its own block only if a continue jumps there;
        // otherwise it follows the body in the same block.
        if (update->predecessor_count > 0) {
            ESSL_CHECK(jump_if_open(ctx, update));
            ESSL_CHECK(start_new_block(update, ctx));
        }
        ESSL_CHECK(make_basic_blocks_stmt(child_or_null(n, 2), ctx, nullptr, nullptr));
        ESSL_CHECK(jump_if_open(ctx, test));
        break;
    // The children are ordered differently here: initializer, entry test, body, update, bottom
    // test.
    case STMT_KIND_COND_FOR:
        ESSL_CHECK(make_basic_blocks_stmt(child_or_null(n, 0), ctx, nullptr, nullptr));
        if (!is_open(ctx)) break;
        ESSL_CHECK(make_basic_blocks_cond(child_or_null(n, 1), ctx, body, after));
        ctx->current_block_cost = saved * 10.0f;
        ESSL_CHECK(start_new_block(body, ctx));
        ESSL_CHECK(make_basic_blocks_stmt(child_or_null(n, 2), ctx, update, after));
        ctx->current_block_cost = saved * 10.0f;
        if (update->predecessor_count > 0) {
            ESSL_CHECK(jump_if_open(ctx, update));
            ESSL_CHECK(start_new_block(update, ctx));
        }
        ESSL_CHECK(make_basic_blocks_stmt(child_or_null(n, 3), ctx, nullptr, nullptr));
        ESSL_CHECK(jump_if_open(ctx, test));
        ctx->current_block_cost = saved * 10.0f;
        // The test is reached from the end of the update. If the body closed with no continue, the
        // update was dropped too, and the bottom test is left out.
        if (test->predecessor_count > 0) {
            ESSL_CHECK(start_new_block(test, ctx));
            ESSL_CHECK(make_basic_blocks_cond(child_or_null(n, 4), ctx, body, after));
        }
        break;
    default: assert(0 && "not a loop"); return MEM_ERROR;
    }
    // Code after the loop returns to the cost that held before it.
    return resume_at(ctx, after, saved);
}

static memerr lower_variable_declaration(node *n, make_basic_blocks_context *ctx)
{
    symbol *sym = n->decl.sym;
    assert(sym != nullptr);
    // Constants get no assignment of their own in the graph.
    if (sym->qualifier.variable == VAR_QUAL_CONSTANT) return MEM_OK;
    node *init = child_or_null(n, 0);
    var_control_dependent cd = _essl_is_var_ref_control_dependent(sym);
    if (init == nullptr) {
        // Without an initializer, a control dependent variable needs no store. Any other variable
        // is given a don't-care value below, so that its declaration still records an assignment.
        if (cd == VAR_IS_CONTROL_DEPENDENT) return MEM_OK;
        init = _essl_new_dont_care_expression(ctx->pool, sym->type);
        ESSL_CHECK(init);
        init->hdr.source_offset = n->hdr.source_offset;
    }
    node *ref = new_var_ref(ctx, sym, sym->type, n->hdr.source_offset);
    ESSL_CHECK(ref);
    return rewrite_and_record_assignment(ctx, ref, init, cd) != nullptr ? MEM_OK : MEM_ERROR;
}

// Lowers one statement into the current block and whatever blocks it needs. The two targets are
// where continue and break go; they are null outside a loop and are passed unchanged through if
// and compound statements.
static memerr make_basic_blocks_stmt(node *n, make_basic_blocks_context *ctx, basic_block *continue_block,
                                     basic_block *break_block)
{
    // Handles absent optional parts and also drops unreachable code: in { return; x = 1; } the
    // assignment finds the block closed and emits nothing.
    if (n == nullptr || !is_open(ctx)) return MEM_OK;
    if (_essl_node_kind_category(n) == NODE_KIND_EXPRESSION) {
        nodeptr np = n;
        return make_basic_blocks_expr_p(&np, ctx, 0) != nullptr ? MEM_OK : MEM_ERROR;
    }
    mempool *pool = ctx->pool;
    float saved = ctx->current_block_cost;
    switch (n->hdr.kind) {
    case STMT_KIND_CONTINUE:
        assert(continue_block != nullptr);
        term_block_jump(ctx, continue_block);
        return MEM_OK;
    case STMT_KIND_BREAK:
        assert(break_block != nullptr);
        term_block_jump(ctx, break_block);
        return MEM_OK;
    case STMT_KIND_DISCARD: term_block_discard(ctx); return MEM_OK;
    case STMT_KIND_RETURN: {
        node *value = child_or_null(n, 0);
        if (value != nullptr) {
            // Each return writes the same symbol and jumps to the exit block, where the value is
            // read once. A return without a value only jumps.
            symbol *rv = ctx->return_value_symbol;
            assert(rv != nullptr);
            node *ref = new_var_ref(ctx, rv, rv->type, n->hdr.source_offset);
            ESSL_CHECK(ref);
            ESSL_CHECK(rewrite_and_record_assignment(ctx, ref, value, _essl_is_var_ref_control_dependent(rv)));
        }
        term_block_jump(ctx, ctx->function->control_flow_graph->exit_block);
        return MEM_OK;
    }
    case STMT_KIND_IF: {
        node *then_part = child_or_null(n, 1);
        node *else_part = child_or_null(n, 2);
        basic_block *then_block = _essl_new_basic_block(pool);
        ESSL_CHECK(then_block);
        basic_block *else_block = nullptr;
        // Without an else part, the false edge goes directly to after, which is then always
        // reachable. With one, after is reached only if at least one branch ends open.
        if (else_part != nullptr) {
            else_block = _essl_new_basic_block(pool);
            ESSL_CHECK(else_block);
        }
        basic_block *after = _essl_new_basic_block(pool);
        ESSL_CHECK(after);
        ESSL_CHECK(make_basic_blocks_cond(child_or_null(n, 0), ctx, then_block,
                                          else_block != nullptr ? else_block : after));
        // Each branch costs half of the saved value, whatever the condition did to it. For if (a
        // && b) at cost 1, the then block gets 0.5, not 0.25.
        ctx->current_block_cost = saved * 0.5f;
        ESSL_CHECK(start_new_block(then_block, ctx));
        ESSL_CHECK(make_basic_blocks_stmt(then_part, ctx, continue_block, break_block));
        ESSL_CHECK(jump_if_open(ctx, after));
        if (else_block != nullptr) {
            ctx->current_block_cost = saved * 0.5f;
            ESSL_CHECK(start_new_block(else_block, ctx));
            ESSL_CHECK(make_basic_blocks_stmt(else_part, ctx, continue_block, break_block));
            ESSL_CHECK(jump_if_open(ctx, after));
        }
        return resume_at(ctx, after, saved);
    }
    case STMT_KIND_WHILE:
    case STMT_KIND_COND_WHILE:
    case STMT_KIND_DO:
    case STMT_KIND_FOR:
    case STMT_KIND_COND_FOR: return lower_loop(n, ctx);
    case STMT_KIND_COMPOUND:
        for (unsigned i = 0; i < n->hdr.n_children; ++i) {
            node *c = n->hdr.children[i];
            if (c != nullptr) ESSL_CHECK(make_basic_blocks_stmt(c, ctx, continue_block, break_block));
        }
        return MEM_OK;
    case DECL_KIND_VARIABLE: return lower_variable_declaration(n, ctx);
    case DECL_KIND_PRECISION: return MEM_OK;
    default: assert(0 && "unexpected statement kind"); return MEM_ERROR;
    }
}

}  // namespace mbb

using namespace mbb;

// Prepares a context for lowering functions. The visited and rereads maps are created here and not
// by _essl_make_basic_blocks, which resets only the fields that belong to one function.
memerr _essl_make_basic_blocks_init(make_basic_blocks_context *ctx, error_context *err,
                                    typestorage_context *ts_ctx, mempool *pool, target_descriptor *desc)
{
    ctx->err = err;
    ctx->typestor_context = ts_ctx;
    ctx->pool = pool;
    ctx->desc = desc;
    ctx->spare_work = nullptr;
    ctx->aggregate_parts = 0;
    ctx->function = nullptr;
    ctx->current = nullptr;
    ctx->return_value_symbol = nullptr;
    ctx->next_local_p = nullptr;
    ctx->next_control_dependent_p = nullptr;
    ctx->current_block_cost = 1.0f;
    ESSL_CHECK(_essl_ptrdict_init(&ctx->visited[0], pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->visited[1], pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->rereads, pool));
    return MEM_OK;
}

// Builds the graph in three stages: an entry block that sets up the return value and parameters,
// the body, and an exit block that stores out parameters back and reads the return value.
memerr _essl_make_basic_blocks(make_basic_blocks_context *ctx, symbol *function)
{
    mempool *pool = ctx->pool;
    assert(function->body != nullptr);
    ctx->function = function;
    ctx->current = nullptr;
    ctx->return_value_symbol = nullptr;
    ctx->next_local_p = nullptr;
    ctx->next_control_dependent_p = nullptr;
    ctx->current_block_cost = 1.0f;
    control_flow_graph *cfg = static_cast<control_flow_graph *>(_essl_mempool_alloc(pool, sizeof(control_flow_graph)));
    ESSL_CHECK(cfg);
    // The map must exist before any control dependent operation is added, since
    // add_control_dependent_op inserts into it through function->control_flow_graph.
    ESSL_CHECK(_essl_ptrdict_init(&cfg->control_dependence, pool));
    function->control_flow_graph = cfg;
    cfg->entry_block = _essl_new_basic_block(pool);
    ESSL_CHECK(cfg->entry_block);
    cfg->exit_block = _essl_new_basic_block(pool);
    ESSL_CHECK(cfg->exit_block);
    ESSL_CHECK(start_new_block(cfg->entry_block, ctx));

    if (function->type->basic_type != TYPE_VOID) {
        symbol *rv = _essl_new_variable_symbol(pool, _essl_cstring_to_string_nocopy("%retval"), function->type,
                                               function->qualifier, SCOPE_LOCAL, ADDRESS_SPACE_THREAD_LOCAL, 0);
        ESSL_CHECK(rv);
        ctx->return_value_symbol = rv;
        node *ref = new_var_ref(ctx, rv, rv->type, 0);
        ESSL_CHECK(ref);
        // Gives the return value an assignment on every path, so the read in the exit block has
        // one to find even when the body ends without a return or by a discard.
        node *dc = _essl_new_dont_care_expression(pool, rv->type);
        ESSL_CHECK(dc);
        ESSL_CHECK(rewrite_and_record_assignment(ctx, ref, dc, _essl_is_var_ref_control_dependent(rv)));
    }

    parameter **ptail = &cfg->parameters;
    // A list entry is made for each declarator, even one without a symbol, so that the exit
    // block's loop can walk both lists in step.
    for (single_declarator *sd = function->parameters; sd != nullptr; sd = sd->next) {
        parameter *p = LIST_NEW(pool, parameter);
        ESSL_CHECK(p);
        *ptail = p;
        ptail = &p->next;
        symbol *sym = sd->sym;
        if (sym == nullptr) continue;
        p->sym = sym;
        if (_essl_is_var_ref_control_dependent(sym) == VAR_IS_CONTROL_DEPENDENT) continue;
        node *value;
        parameter_qualifier dir = sd->qualifier.direction;
        // An out parameter has no incoming value to load and starts as don't-care; the other
        // directions load the caller's value here.
        if (dir == DIR_OUT) {
            value = _essl_new_dont_care_expression(pool, sym->type);
            ESSL_CHECK(value);
        } else {
            node *src = new_var_ref(ctx, sym, sym->type, sym->source_offset);
            ESSL_CHECK(src);
            value = handle_variable_explicitly(ctx, src, NEED_LOAD_STORE,
                                               dir == DIR_INOUT ? VAR_IS_CONTROL_DEPENDENT
                                                                : NO_VAR_IS_CONTROL_DEPENDENT);
            ESSL_CHECK(value);
            // Maps the loaded value to itself, marking it as already lowered before the assignment
            // below uses it.
            ESSL_CHECK(_essl_ptrdict_insert(&ctx->visited[0], value, value));
            p->load = extract_loads_from_tree(ctx, value);
            ESSL_CHECK(p->load);
        }
        node *target = new_var_ref(ctx, sym, sym->type, sym->source_offset);
        ESSL_CHECK(target);
        // From here on the body works on this assigned value; for out and inout parameters the
        // exit block writes the result back.
        ESSL_CHECK(rewrite_and_record_assignment(ctx, target, value, NO_VAR_IS_CONTROL_DEPENDENT));
    }

    // The body starts in a block of its own, so the entry block holds only the setup.
    basic_block *first = _essl_new_basic_block(pool);
    ESSL_CHECK(first);
    term_block_jump(ctx, first);
    ESSL_CHECK(start_new_block(first, ctx));
    ESSL_CHECK(make_basic_blocks_stmt(function->body, ctx, nullptr, nullptr));
    // Covers a body that runs off its end; one that already closed its last block needs no further
    // edge.
    if (is_open(ctx)) term_block_jump(ctx, cfg->exit_block);
    // The exact comparison holds because constructs put back a saved copy of the cost instead of
    // undoing their multiplications.
    assert(ctx->current_block_cost == 1.0f);
    // Started last and without looking at its predecessor count, unlike the continuation of a
    // construct, because the stores and the exit below need an open block.
    ESSL_CHECK(start_new_block(cfg->exit_block, ctx));

    parameter *p = cfg->parameters;
    // p advances in the loop header, so the skips below keep it matched with sd.
    for (single_declarator *sd = function->parameters; sd != nullptr; sd = sd->next, p = p->next) {
        symbol *sym = sd->sym;
        parameter_qualifier dir = sd->qualifier.direction;
        if (sym == nullptr || (dir != DIR_OUT && dir != DIR_INOUT)) continue;
        if (_essl_is_var_ref_control_dependent(sym) == VAR_IS_CONTROL_DEPENDENT) continue;
        node *target = new_var_ref(ctx, sym, sym->type, sym->source_offset);
        ESSL_CHECK(target);
        node *value = new_var_ref(ctx, sym, sym->type, sym->source_offset);
        ESSL_CHECK(value);
        // The target is treated as control dependent to force a real store, while the value is an
        // ordinary read of the variable as it stands on reaching the exit.
        storeload_list *stores = rewrite_assignment(ctx, target, value, VAR_IS_CONTROL_DEPENDENT);
        ESSL_CHECK(stores);
        ESSL_CHECK(record_assignment(stores, ctx, VAR_IS_CONTROL_DEPENDENT));
        // The new stores go after any already in the parameter's list, keeping their order.
        storeload_list **tail = &p->store;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = stores;
    }

    node *retval = nullptr;
    if (ctx->return_value_symbol != nullptr) {
        symbol *rv = ctx->return_value_symbol;
        node *ref = new_var_ref(ctx, rv, rv->type, 0);
        ESSL_CHECK(ref);
        // Reads the value left by whichever return was taken; it becomes the source of the exit
        // termination.
        retval = handle_variable(ctx, ref);
        ESSL_CHECK(retval);
    }
    term_block_exit(ctx, retval);
    return MEM_OK;
}

}  // namespace essl
