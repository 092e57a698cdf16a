// Recognises position calculations of uniform matrices times attributes and
// describes each as a CPU-computed attribute for the container.
#include "middle/vertex_cpu_calculations.h"

#include <stdio.h>
#include <string.h>

#include "common/essl_list.h"

namespace essl {

namespace {

// The loader holds at most this many items of the CPU-side program.
constexpr unsigned MAX_CPU_PROGRAM_ITEMS = 143;

// Looks for assignments to gl_Position whose value is built from matrix products of uniforms and
// attributes, and adds for each a new attribute symbol, with a copy of the calculation as its
// body, to the unit's cpu_processed list. Two walks over all functions first find the variables
// that merely stand for an attribute; a third collects candidate expressions, using those results;
// only then are the symbols made. The functions' own trees are not changed here: substitutions are
// made in the copies. Counters for slots and program items carry over from one symbol to the next.
struct vscpu_context {
    mempool *pool;
    mempool temp_pool;
    translation_unit *tu;
    target_descriptor *desc;
    symbol *func;
    // Candidate expression to the assignment or declaration that holds it.
    ptrdict cpu_attr;
    ptrset visited;
    // Variable to the attribute reference assigned to it; valid only if the variable is not in
    // `dropped`.
    ptrdict assigns;
    // Variables written otherwise than by one plain top-level assignment of an
    // attribute: their recorded attribute does not describe their value.
    ptrset dropped;
    // Serves two purposes in turn: first the set of recorded assignments, each mapped to itself,
    // then, after being cleared, original node to its copy.
    ptrdict copied;
    unsigned num_attrs;
    unsigned cpu_items;
};

bool is_statement(const node *n) { return _essl_node_kind_category(n) == NODE_KIND_STATEMENT; }

symbol *attribute_of(const node *ref)
{
    if (ref == nullptr || ref->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) return nullptr;
    symbol *s = ref->expr.u.sym;
    return s != nullptr && s->address_space == ADDRESS_SPACE_ATTRIBUTE ? s : nullptr;
}

memerr record_assignments(vscpu_context *ctx, node *n, node *body)
{
    // Nested statements are not entered, so an assignment inside an if or a loop is not recorded.
    // Since it is then missing from `copied`, find_other_writes treats it as an ordinary write and
    // drops its target.
    if (n != body && is_statement(n)) return MEM_OK;
    if (n->hdr.kind != EXPR_KIND_ASSIGN) {
        for (unsigned i = 0; i < n->hdr.n_children; ++i)
            if (n->hdr.children[i] != nullptr) ESSL_CHECK(record_assignments(ctx, n->hdr.children[i], body));
        return MEM_OK;
    }
    node *target = n->hdr.children[0];
    node *value = n->hdr.children[1];
    ESSL_CHECK(target);
    ESSL_CHECK(value);
    if (n->expr.operation != EXPR_OP_ASSIGN || target->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) return MEM_OK;
    if (value->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) return MEM_OK;
    ESSL_CHECK(value->expr.u.sym);
    if (attribute_of(value) == nullptr) return MEM_OK;
    symbol *p = target->expr.u.sym;
    ESSL_CHECK(p);
    // A parameter holds its argument before the assignment, and the function's
    // reads of it may come first.
    if (p->scope == SCOPE_FORMAL) return MEM_OK;
    if (_essl_ptrdict_lookup(&ctx->assigns, p) == nullptr && !_essl_ptrset_has(&ctx->dropped, p)) {
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->assigns, p, value));
        // The plain assignment itself is the one write that keeps the record.
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->copied, n, n));
    } else {
        // A second attribute assignment leaves it open which of the two a read sees, so the
        // variable is given up even if both name the same attribute.
        ESSL_CHECK(_essl_ptrset_insert(&ctx->dropped, p));
    }
    return MEM_OK;
}

memerr drop(vscpu_context *ctx, const node *target)
{
    if (target == nullptr) return MEM_OK;
    symbol *p = _essl_symbol_for_node(target);
    if (p != nullptr) ESSL_CHECK(_essl_ptrset_insert(&ctx->dropped, p));
    return MEM_OK;
}

// Every write to a variable anywhere, other than the recorded plain assignments,
// drops what was recorded for it.
memerr find_other_writes(vscpu_context *ctx, node *n)
{
    switch (n->hdr.kind) {
    case EXPR_KIND_ASSIGN:
        if (_essl_ptrdict_lookup(&ctx->copied, n) == nullptr) ESSL_CHECK(drop(ctx, n->hdr.children[0]));
        break;
    case EXPR_KIND_UNARY:
        // A range test that relies on the increment and decrement operations being neighbours in
        // the enum, from PRE_INC to POST_DEC.
        if (n->expr.operation >= EXPR_OP_PRE_INC && n->expr.operation <= EXPR_OP_POST_DEC)
            ESSL_CHECK(drop(ctx, n->hdr.children[0]));
        break;
    case EXPR_KIND_FUNCTION_CALL: {
        // Arguments and parameters are stepped through together; one passed as out or inout may be
        // written by the callee.
        const single_declarator *sd = n->expr.u.fun.sym != nullptr ? n->expr.u.fun.sym->parameters : nullptr;
        for (unsigned i = 0; i < n->hdr.n_children && sd != nullptr; ++i, sd = sd->next)
            if (sd->qualifier.direction == DIR_OUT || sd->qualifier.direction == DIR_INOUT)
                ESSL_CHECK(drop(ctx, n->hdr.children[i]));
        break;
    }
    // An initialiser counts as a write here, even if it is an attribute, so a variable declared
    // with one never stands for an attribute.
    case DECL_KIND_VARIABLE:
        if (n->decl.sym != nullptr && n->hdr.n_children > 0 && n->hdr.children[0] != nullptr)
            ESSL_CHECK(_essl_ptrset_insert(&ctx->dropped, n->decl.sym));
        break;
    default: break;
    }
    for (unsigned i = 0; i < n->hdr.n_children; ++i)
        if (n->hdr.children[i] != nullptr) ESSL_CHECK(find_other_writes(ctx, n->hdr.children[i]));
    return MEM_OK;
}

// `dropped` overrides the record, so the answer is final only when both walks have covered every
// function.
node *assigned_attribute(vscpu_context *ctx, symbol *s)
{
    if (_essl_ptrset_has(&ctx->dropped, s)) return nullptr;
    return static_cast<node *>(_essl_ptrdict_lookup(&ctx->assigns, s));
}

// Counts the operations that do real work. For mvp * pos the product gives 1 and the two
// references 0, so the total is 1; vec4(pos, 1.0) totals 0, and search does not make a candidate
// of it.
int cpu_weight(const node *n)
{
    switch (n->hdr.kind) {
    case EXPR_KIND_VARIABLE_REFERENCE:
    case EXPR_KIND_CONSTANT:
    case EXPR_KIND_BUILTIN_CONSTRUCTOR:
    case EXPR_KIND_PHI:
    case EXPR_KIND_DONT_CARE:
    case EXPR_KIND_TRANSFER:
    case EXPR_KIND_DEPEND: return 0;
    case EXPR_KIND_UNARY: return n->expr.operation == EXPR_OP_SWIZZLE ? 0 : 1;
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        return n->expr.operation == EXPR_OP_FUN_ABS || n->expr.operation == EXPR_OP_FUN_CLAMP ||
                       n->expr.operation == EXPR_OP_FUN_TRUNC
                   ? 0
                   : 1;
    default: return 1;
    }
}

// Accepts constructors and a matrix times a four-component float vector, neither with an integer
// result. The grouping therefore matters: m1 * (m2 * v) passes at both products, while (m1 * m2) *
// v fails because the right operand of m1 * m2 is a matrix.
bool is_supported_arithmetic(const node *n)
{
    if (n->hdr.type == nullptr || n->hdr.type->basic_type == TYPE_INT) return false;
    if (n->hdr.kind == EXPR_KIND_BUILTIN_CONSTRUCTOR) return true;
    if (n->hdr.kind != EXPR_KIND_BINARY || n->expr.operation != EXPR_OP_MUL) return false;
    const node *l = n->hdr.children[0];
    const node *r = n->hdr.children[1];
    return l != nullptr && r != nullptr && l->hdr.type->basic_type == TYPE_MATRIX_OF &&
           r->hdr.type->basic_type == TYPE_FLOAT && _essl_get_type_vec_size(r->hdr.type) == 4;
}

// Checks the whole expression and adds up its weight on the way. A variable is accepted if it is a
// uniform, an attribute, or stands for an attribute by assigned_attribute; `attribute_seen` lets
// the caller refuse calculations on uniforms alone.
bool recognise(vscpu_context *ctx, const node *e, int *weight, bool *attribute_seen)
{
    *weight += cpu_weight(e);
    if (e->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
        symbol *s = e->expr.u.sym;
        if (s == nullptr) return false;
        if (s->address_space == ADDRESS_SPACE_UNIFORM) return true;
        if (s->address_space == ADDRESS_SPACE_ATTRIBUTE) {
            *attribute_seen = true;
            return true;
        }
        if (attribute_of(assigned_attribute(ctx, s)) != nullptr) {
            *attribute_seen = true;
            return true;
        }
        return false;
    }
    // The container describes a constant operand by one scalar: a folded vector or
    // matrix constant leaves the calculation to the shader.
    if (e->hdr.kind == EXPR_KIND_CONSTANT) return e->hdr.type != nullptr && _essl_get_type_size(e->hdr.type) == 1;
    bool ok = is_supported_arithmetic(e);
    for (unsigned i = 0; i < e->hdr.n_children; ++i) {
        const node *c = e->hdr.children[i];
        if (c == nullptr) continue;
        if (!recognise(ctx, c, weight, attribute_seen)) ok = false;
    }
    return ok;
}

memerr search(vscpu_context *ctx, node *n)
{
    if (_essl_ptrset_has(&ctx->visited, n)) return MEM_OK;
    ESSL_CHECK(_essl_ptrset_insert(&ctx->visited, n));
    node *candidate = nullptr;
    bool has_candidate = false;
    if (n->hdr.kind == EXPR_KIND_ASSIGN) {
        candidate = n->hdr.children[1];
        ESSL_CHECK(candidate);
        has_candidate = true;
    } else if (n->hdr.kind == DECL_KIND_VARIABLE) {
        if (n->hdr.n_children == 0 || n->hdr.children[0] == nullptr) return MEM_OK;
        candidate = n->hdr.children[0];
        has_candidate = true;
    }
    if (has_candidate) {
        int weight = 0;
        bool attribute_seen = false;
        // A compound assignment combines the value with the target's old one, which
        // the calculation alone does not describe.
        bool plain = n->hdr.kind != EXPR_KIND_ASSIGN || n->expr.operation == EXPR_OP_ASSIGN;
        if (recognise(ctx, candidate, &weight, &attribute_seen) && weight > 0 && attribute_seen && plain) {
            // An accepted expression is taken whole and not searched further, so nothing inside it
            // becomes a candidate of its own.
            ESSL_CHECK(_essl_ptrdict_insert(&ctx->cpu_attr, candidate, n));
            return MEM_OK;
        }
        // A refused value may still contain an assignment with a suitable value, so the search
        // continues inside it.
        return search(ctx, candidate);
    }
    for (unsigned i = 0; i < n->hdr.n_children; ++i)
        if (n->hdr.children[i] != nullptr) ESSL_CHECK(search(ctx, n->hdr.children[i]));
    return MEM_OK;
}

// Copies through a table, so a node that is used twice is copied once and the copy has the same
// sharing. The copies come from `pool` because the new symbol's body outlives the pass.
node *copy_tree(vscpu_context *ctx, node *n)
{
    node *done = static_cast<node *>(_essl_ptrdict_lookup(&ctx->copied, n));
    if (done != nullptr) return done;
    node *c = _essl_clone_node(ctx->pool, n);
    ESSL_CHECK(c);
    for (unsigned i = 0; i < c->hdr.n_children; ++i) {
        if (c->hdr.children[i] == nullptr) continue;
        c->hdr.children[i] = copy_tree(ctx, c->hdr.children[i]);
        ESSL_CHECK(c->hdr.children[i]);
    }
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->copied, n, c));
    return c;
}

// Must be given the copy, not the shader's tree, since it redirects references. With p = attr
// recorded, a reference to p in the body becomes one to attr, as the body has to be described by
// uniforms and attributes alone.
void mark_inputs(vscpu_context *ctx, node *n)
{
    if (n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE && n->expr.u.sym != nullptr) {
        symbol *s = n->expr.u.sym;
        if (s->address_space == ADDRESS_SPACE_UNIFORM || s->address_space == ADDRESS_SPACE_ATTRIBUTE) {
            s->keep_symbol = 1;
        } else {
            symbol *attr = attribute_of(assigned_attribute(ctx, s));
            if (attr != nullptr) {
                n->expr.u.sym = attr;
                attr->keep_symbol = 1;
            }
        }
    }
    for (unsigned i = 0; i < n->hdr.n_children; ++i)
        if (n->hdr.children[i] != nullptr) mark_inputs(ctx, n->hdr.children[i]);
}

// Items the container's CPU-side program spends on one body: one per node of its
// tree walk, shared nodes counted at each use.
unsigned tree_items(const node *n)
{
    unsigned count = 1;
    for (unsigned i = 0; i < n->hdr.n_children; ++i)
        if (n->hdr.children[i] != nullptr) count += tree_items(n->hdr.children[i]);
    return count;
}

unsigned n_slots(const type_specifier *t) { return t->basic_type == TYPE_MATRIX_OF ? t->u.matrix_n_columns : 1; }

memerr make_cpu_attribute(vscpu_context *ctx, node *e, node *holder)
{
    assert(ctx->desc->kind == TARGET_VERTEX_SHADER);
    // For a declaration, child 0 is the initialiser. As its weight is above 0 it cannot be a bare
    // variable reference, so candidates from declarations are passed over at the next test.
    node *target = holder->hdr.children[0];
    ESSL_CHECK(target);
    if (target->hdr.kind != EXPR_KIND_VARIABLE_REFERENCE) return MEM_OK;
    symbol *ts = target->expr.u.sym;
    ESSL_CHECK(ts);
    const char *name = _essl_string_to_cstring(ctx->pool, ts->name);
    ESSL_CHECK(name);
    // Matches any target whose name contains this text, not just the exact name.
    if (strstr(name, "gl_Position") == nullptr) return MEM_OK;
    // A description the loader could not hold is not made: the shader runs the calculation itself.
    unsigned items = tree_items(e) + 2;
    // The product mvp * pos has 3 nodes and so takes 5 items. 28 such bodies use 140 of the 143,
    // and the next would need 145 and is left out. A smaller calculation found later can still
    // fit, as this one is not counted.
    if (ctx->cpu_items + items > MAX_CPU_PROGRAM_ITEMS) return MEM_OK;
    char *attr_name = static_cast<char *>(_essl_mempool_alloc(ctx->pool, 50));
    ESSL_CHECK(attr_name);
    // The fixed text has 34 characters and the number at most 10 digits, so with the terminator 45
    // of the 50 bytes are enough. The string is not copied into the symbol, so the buffer has to
    // come from `pool`.
    snprintf(attr_name, 50, "?__gl_vora_vscpu_attr_gl_Position_%u", ctx->num_attrs);
    qualifier_set qual;
    _essl_init_qualifier_set(&qual);
    qual.variable = VAR_QUAL_ATTRIBUTE;
    qual.precision = PREC_HIGH;
    symbol *s = _essl_new_variable_symbol(ctx->pool, _essl_cstring_to_string_nocopy(attr_name), e->hdr.type, qual,
                                          SCOPE_GLOBAL, ADDRESS_SPACE_ATTRIBUTE, e->hdr.source_offset);
    ESSL_CHECK(s);
    s->is_persistent_variable = 0;
    s->opt.is_indexed_statically = ESSL_FALSE;
    s->keep_symbol = 1;
    s->address = 255;
    symbol_list *entry = LIST_NEW(ctx->pool, symbol_list);
    ESSL_CHECK(entry);
    entry->sym = s;
    LIST_INSERT_BACK(&ctx->tu->cpu_processed, entry);
    s->body = copy_tree(ctx, e);
    ESSL_CHECK(s->body);
    mark_inputs(ctx, s->body);
    // Grows by at least 1 for each symbol, which keeps the generated names distinct.
    ctx->num_attrs += n_slots(s->type);
    ctx->cpu_items += items;
    return MEM_OK;
}

memerr run(vscpu_context *ctx)
{
    ESSL_CHECK(_essl_ptrdict_init(&ctx->cpu_attr, &ctx->temp_pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->copied, &ctx->temp_pool));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->assigns, &ctx->temp_pool));
    ESSL_CHECK(_essl_ptrset_init(&ctx->visited, &ctx->temp_pool));
    ESSL_CHECK(_essl_ptrset_init(&ctx->dropped, &ctx->temp_pool));
    for (symbol_list *f = ctx->tu->functions; f != nullptr; f = f->next)
        if (f->sym->body != nullptr) ESSL_CHECK(record_assignments(ctx, f->sym->body, f->sym->body));
    for (symbol_list *f = ctx->tu->functions; f != nullptr; f = f->next)
        if (f->sym->body != nullptr) ESSL_CHECK(find_other_writes(ctx, f->sym->body));
    // The recorded assignments were kept in the copy table only to be told apart.
    ESSL_CHECK(_essl_ptrdict_clear(&ctx->copied));
    // Has to wait until all functions have been through both walks above: a write in the last
    // function can drop a variable that the first one reads.
    for (symbol_list *f = ctx->tu->functions; f != nullptr; f = f->next) {
        ctx->func = f->sym;
        if (f->sym->body != nullptr) ESSL_CHECK(search(ctx, f->sym->body));
    }
    // Bodies already on the list take up room in the same program, so they are counted by the same
    // formula as new ones.
    for (const symbol_list *l = ctx->tu->cpu_processed; l != nullptr; l = l->next)
        if (l->sym->body != nullptr) ctx->cpu_items += tree_items(l->sym->body) + 2;
    ptrdict_iter it;
    _essl_ptrdict_iter_init(&it, &ctx->cpu_attr);
    void *holder;
    node *e;
    while ((e = static_cast<node *>(_essl_ptrdict_next(&it, &holder))) != nullptr)
        ESSL_CHECK(make_cpu_attribute(ctx, e, static_cast<node *>(holder)));
    return MEM_OK;
}

}  // namespace

memerr _essl_move_vertex_calculations_to_cpu(mempool *pool, translation_unit *tu)
{
    vscpu_context ctx;
    ctx.pool = pool;
    ctx.tu = tu;
    ctx.desc = tu->desc;
    ctx.func = nullptr;
    ctx.num_attrs = 0;
    ctx.cpu_items = 0;
    // Numbering starts after the slots of the existing attributes. With one vec4 and one
    // four-column matrix that is 1 + 4 = 5, so the first new name ends in _5.
    for (const symbol_list *a = tu->vertex_attributes; a != nullptr; a = a->next) ctx.num_attrs += n_slots(a->sym->type);
    ESSL_CHECK(_essl_mempool_init(&ctx.temp_pool, 0, _essl_mempool_get_tracker(pool)));
    // The result is held back instead of being checked at once, so that the temporary pool is
    // released on failure too.
    memerr ok = run(&ctx);
    _essl_mempool_destroy(&ctx.temp_pool);
    return ok;
}

}  // namespace essl
