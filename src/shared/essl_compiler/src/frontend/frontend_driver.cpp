// Front-end driver: makes the log, the type storage, the language descriptor, the
// scanner, the preprocessor, the parser and the type checker; parses and checks
// the shader, collects its global variables into a translation unit, checks
// main and the outputs, has the target insert its entry function, orders the
// reachable functions callees first and starts global variable inlining.
#include "frontend/frontend.h"

#include "common/essl_list.h"
#include "common/ptrdict.h"
#include "common/symbol_table.h"
#include "frontend/callgraph.h"
#include "frontend/global_inline.h"
#include "middle/optimise_inline_functions.h"

namespace essl {

namespace {

// Takes shader text to a checked translation unit in two calls: _essl_new_frontend wires the
// stages together and _essl_run_frontend drives them. Both answer null on failure, and the stages
// share one error context and one memory pool. Logged errors don't always stop a step at once, so
// the run asks has_errors between stages and again at the end. For a target with an entry point,
// control passes through main's checks, the target's entry function, the call graph, the sort and
// the inlining, in that order. The helpers at the end build an entry function that runs global
// initializers before main.
enum visit_status { NOT_VISITED = 0, PARTIALLY_VISITED = 1, FULLY_VISITED = 2 };

// State of one sort. The visited dictionary stores the visit_status itself in the pointer value,
// so marking a function needs no extra object.
struct partial_sort_context {
    mempool *pool;
    ptrdict visited;
    translation_unit *tu;
    essl_bool recursion_found;
};

// One function on the path of the depth-first walk, with the callees still to look at.
struct sort_frame {
    sort_frame *next;
    symbol *func;
    call_graph *pending;
};

// Running out of memory counts as an error too, even when no message was logged for it.
bool has_errors(frontend_context *ctx)
{
    return _essl_error_get_n_errors(ctx->err_context) != 0 || ctx->pool->tracker->out_of_memory_encountered;
}

// Appends at *tail, the end of a list, and moves *tail past the new element.
memerr append_symbol(mempool *pool, symbol_list ***tail, symbol *sym)
{
    symbol_list *e = LIST_NEW(pool, symbol_list);
    ESSL_CHECK(e);
    e->sym = sym;
    **tail = e;
    *tail = &e->next;
    return MEM_OK;
}

// Sorts the variables of the global scope into one list per address space. Functions and other
// symbols are passed over; the function list is filled later by _essl_run_frontend.
translation_unit *translation_unit_from_root_node(mempool *pool, target_descriptor *desc, language_descriptor *lang,
                                                  node *root)
{
    translation_unit *tu = static_cast<translation_unit *>(_essl_mempool_alloc(pool, sizeof(translation_unit)));
    ESSL_CHECK(tu);
    tu->desc = desc;
    tu->lang_desc = lang;
    tu->root = root;
    tu->entry_point = nullptr;
    tu->buffer_usage.color_write = ESSL_TRUE;
    scope *global = root->stmt.child_scope;
    assert(global != nullptr);
    // Each of these points at the null link that ends its list, so an append needs no walk and
    // symbols stay in the order the symbol table gives them. The list heads aren't assigned here,
    // so the allocation has to deliver them as null.
    symbol_list **uniforms = &tu->uniforms;
    symbol_list **globals = &tu->globals;
    symbol_list **attributes = &tu->vertex_attributes;
    symbol_list **vertex_varyings = &tu->vertex_varyings;
    symbol_list **fragment_varyings = &tu->fragment_varyings;
    symbol_list **fragment_specials = &tu->fragment_specials;
    symbol_list **fragment_outputs = &tu->fragment_outputs;
    scope_iter it;
    _essl_symbol_table_iter_init(&it, global);
    for (symbol *s = _essl_symbol_table_next(&it); s != nullptr; s = _essl_symbol_table_next(&it)) {
        if (s->kind != SYM_KIND_VARIABLE) continue;
        symbol_list ***tail = nullptr;
        switch ((address_space_kind)s->address_space) {
        // Persistent globals travel with the uniforms, which also keeps them out of the
        // tu->globals list that start_global_inlining picks from.
        case ADDRESS_SPACE_GLOBAL: tail = s->is_persistent_variable ? &uniforms : &globals; break;
        case ADDRESS_SPACE_UNIFORM: tail = &uniforms; break;
        case ADDRESS_SPACE_ATTRIBUTE: tail = &attributes; break;
        case ADDRESS_SPACE_VERTEX_VARYING: tail = &vertex_varyings; break;
        case ADDRESS_SPACE_FRAGMENT_VARYING: tail = &fragment_varyings; break;
        case ADDRESS_SPACE_FRAGMENT_SPECIAL: tail = &fragment_specials; break;
        case ADDRESS_SPACE_FRAGMENT_OUT: tail = &fragment_outputs; break;
        // With asserts compiled out, a variable in an unexpected address space ends up in no list;
        // the continue belongs to the for loop and skips the append, where tail would be null.
        default: assert(!"global variable without a global address space"); continue;
        }
        ESSL_CHECK(append_symbol(pool, tail, s));
    }
    return tu;
}

// A function that was never entered looks up as null, which reads as NOT_VISITED because that
// enumerator is 0. Renumbering the enum would break this.
visit_status status_of(partial_sort_context *ctx, symbol *f)
{
    return (visit_status)(uintptr_t)_essl_ptrdict_lookup(&ctx->visited, f);
}

memerr set_status(partial_sort_context *ctx, symbol *f, visit_status s)
{
    return _essl_ptrdict_insert(&ctx->visited, f, reinterpret_cast<void *>((uintptr_t)s));
}

// Marks the function as it goes on the stack, so PARTIALLY_VISITED means exactly that it is on the
// current call path. The call graph must be built already, since pending starts at calls_to.
memerr push_frame(partial_sort_context *ctx, sort_frame **stack, symbol *f)
{
    sort_frame *fr = LIST_NEW(ctx->pool, sort_frame);
    ESSL_CHECK(fr);
    fr->func = f;
    fr->pending = f->calls_to;
    LIST_INSERT_FRONT(stack, fr);
    return set_status(ctx, f, PARTIALLY_VISITED);
}

// Depth-first from the entry function; a function goes to the front of the list
// once all its callees are done. Kept iterative: call chains can be long.
memerr function_partial_sort(partial_sort_context *ctx, symbol *entry)
{
    sort_frame *stack = nullptr;
    ESSL_CHECK(push_frame(ctx, &stack, entry));
    while (stack != nullptr) {
        sort_frame *top = stack;
        // Handles one callee per turn. The pending pointer moves on before the callee is pushed,
        // so this frame resumes at the next callee once it is on top again.
        if (top->pending != nullptr) {
            symbol *callee = top->pending->func;
            top->pending = top->pending->next;
            visit_status st = status_of(ctx, callee);
            // A callee still on the path closes a cycle. The edge is noted but not followed, so
            // the walk ends even for recursive shaders. A fully visited callee needs nothing, so a
            // function shared by two callers is listed once.
            if (st == PARTIALLY_VISITED)
                ctx->recursion_found = ESSL_TRUE;
            else if (st == NOT_VISITED)
                ESSL_CHECK(push_frame(ctx, &stack, callee));
            continue;
        }
        // No callee is left, and nothing was pushed in this turn, so top is still the head of the
        // stack and LIST_REMOVE below takes off the right frame.
        ESSL_CHECK(set_status(ctx, top->func, FULLY_VISITED));
        symbol_list *e = LIST_NEW(ctx->pool, symbol_list);
        ESSL_CHECK(e);
        e->sym = top->func;
        LIST_INSERT_FRONT(&ctx->tu->functions, e);
        LIST_REMOVE(&stack);
    }
    return MEM_OK;
}

// Front insertion leaves the entry function first, so the list is turned round. If entry calls
// main and main calls f, they finish as f, main, entry; the list reads entry, main, f and after
// the reversal f, main, entry. One recursion error is logged, however many cycles the walk met.
memerr fixup_functions(frontend_context *fctx, translation_unit *tu)
{
    partial_sort_context ctx;
    ctx.pool = fctx->pool;
    ctx.tu = tu;
    ctx.recursion_found = ESSL_FALSE;
    ESSL_CHECK(_essl_ptrdict_init(&ctx.visited, fctx->pool));
    ESSL_CHECK(function_partial_sort(&ctx, tu->entry_point));
    tu->functions =
        reinterpret_cast<symbol_list *>(_essl_list_reverse(reinterpret_cast<generic_list *>(tu->functions)));
    if (ctx.recursion_found)
        ESSL_CHECK(_essl_error(fctx->err_context, ERR_SEM_RECURSION_FOUND, 0, "Shader contains static recursion\n"));
    return MEM_OK;
}

symbol *lookup_global(node *root, const char *name)
{
    return _essl_symbol_table_lookup(root->stmt.child_scope, _essl_cstring_to_string_nocopy(name));
}

// The checks of main; null after logging when main is missing or malformed.
symbol *find_main(frontend_context *ctx, node *root)
{
    symbol *m = lookup_global(root, "main");
    // Prototypes that the type checker matched with a definition are that function;
    // any other symbol of the name is an overload.
    ptrdict *decl_to_def = &ctx->typecheck_context.fun_decl_to_def;
    symbol *function = nullptr;
    // Symbols of the same name hang together through next, and each is reduced to the function it
    // stands for. A prototype of main and its matching definition give the same symbol and pass; a
    // definition with other parameters gives a second one and counts as an overload.
    for (symbol *s = m; s != nullptr; s = s->next) {
        symbol *def = s->kind == SYM_KIND_FUNCTION && s->body == nullptr
                          ? static_cast<symbol *>(_essl_ptrdict_lookup(decl_to_def, s))
                          : nullptr;
        if (def == nullptr) def = s;
        if (function != nullptr && def != function) {
            (void)_essl_error(ctx->err_context, ERR_SEM_MAIN_SIGNATURE_MISMATCH, 0, "main() has been overloaded\n");
            return nullptr;
        }
        function = def;
    }
    m = function;
    // A prototype without a definition is no entry point either.
    if (m == nullptr || (m->kind == SYM_KIND_FUNCTION && m->body == nullptr)) {
        (void)_essl_error(ctx->err_context, ERR_LINK_NO_ENTRY_POINT, 0, "Missing main() function for shader\n");
        return nullptr;
    }
    // A variable named main gets past the missing-function test, which looks at functions only,
    // and is turned down here by its kind.
    if (m->kind != SYM_KIND_FUNCTION || m->type == nullptr || m->type->basic_type != TYPE_VOID ||
        m->parameters != nullptr) {
        (void)_essl_error(ctx->err_context, ERR_SEM_MAIN_SIGNATURE_MISMATCH, 0, "Signature mismatch for main()\n");
        return nullptr;
    }
    return m;
}

// Checks the output variables; false stops the front end without a message.
bool check_outputs(frontend_context *ctx, node *root)
{
    // Using both colour outputs logs an error yet answers true: the entry function, call graph and
    // sort still run, inlining is skipped, and the last has_errors test in _essl_run_frontend
    // rejects the shader. An unwritten gl_Position gives just a warning.
    if (ctx->desc->kind == TARGET_FRAGMENT_SHADER) {
        symbol *color = lookup_global(root, "gl_FragColor");
        symbol *data = lookup_global(root, "gl_FragData");
        if (color == nullptr || data == nullptr) return false;
        if (color->is_used && data->is_used)
            (void)_essl_error(ctx->err_context, ERR_SEM_GL_FRAGDATA_GL_POSITION_MIX, 0,
                              "gl_FragColor and gl_FragData both used in the same fragment shader\n");
        return true;
    }
    symbol *pos = lookup_global(root, "gl_Position");
    if (pos == nullptr) return false;
    if (!pos->is_used)
        (void)_essl_warning(ctx->err_context, ERR_WARNING, 0, "Vertex shader where gl_Position isn't written\n");
    return true;
}

// With function inlining on, a program whose calls are certain to grow past the bound
// of inlining is refused now, before the picked globals become arguments of every call:
// lowering those arguments would take kilobytes each.
memerr refuse_certain_overflow(frontend_context *ctx, translation_unit *tu, unsigned long n_picked_globals)
{
    // Without options, or with function inlining off, there is no bound to enforce and the program
    // passes.
    const compiler_options *opts = ctx->desc->options;
    if (opts == nullptr || !opts->optimise_inline_functions) return MEM_OK;
    return _essl_optimise_inline_functions_refuse_certain_overflow(ctx->err_context, tu, n_picked_globals, ctx->pool);
}

memerr start_global_inlining(frontend_context *ctx, translation_unit *tu)
{
    // Gathers globals and fragment outputs in one set, so its size is the number of arguments that
    // every rewritten call would gain: three eligible globals and one eligible output make four.
    // Constants and variables of control-dependent type stay as they are.
    ptrset candidates;
    ESSL_CHECK(_essl_ptrset_init(&candidates, ctx->pool));
    for (symbol_list *e = tu->globals; e != nullptr; e = e->next) {
        symbol *s = e->sym;
        if (_essl_is_type_control_dependent(s->type, s->opt.is_indexed_statically) ||
            s->qualifier.variable == VAR_QUAL_CONSTANT || s->is_persistent_variable)
            continue;
        ESSL_CHECK(_essl_ptrset_insert(&candidates, s));
    }
    for (symbol_list *e = tu->fragment_outputs; e != nullptr; e = e->next) {
        symbol *s = e->sym;
        if (_essl_is_type_control_dependent(s->type, s->opt.is_indexed_statically) ||
            s->qualifier.variable == VAR_QUAL_CONSTANT)
            continue;
        ESSL_CHECK(_essl_ptrset_insert(&candidates, s));
    }
    // Has to come before the inlining, which appends the arguments to the calls in the tree.
    ESSL_CHECK(refuse_certain_overflow(ctx, tu, _essl_ptrset_size(&candidates)));
    return _essl_inline_global_variables(ctx->pool, tu, &candidates);
}

}  // namespace

// Builds the stages in dependency order: the preprocessor is given the scanner, and the parser the
// preprocessor. They're linked by the addresses of members of ctx, so the context must stay where
// it was allocated. Nothing is freed on failure; the partial objects remain in the pool.
frontend_context *_essl_new_frontend(mempool *pool, target_descriptor *desc, const char *input_string,
                                     const int *source_string_lengths, unsigned n_source_strings)
{
    frontend_context *ctx = static_cast<frontend_context *>(_essl_mempool_alloc(pool, sizeof(frontend_context)));
    error_context *err = static_cast<error_context *>(_essl_mempool_alloc(pool, sizeof(error_context)));
    typestorage_context *ts =
        static_cast<typestorage_context *>(_essl_mempool_alloc(pool, sizeof(typestorage_context)));
    if (ctx == nullptr || err == nullptr || ts == nullptr) return nullptr;
    // The error context isn't initialised at this point. That works because creating the
    // descriptor just stores the pointer; logging from there would need _essl_error_init to run
    // first.
    language_descriptor *lang = _essl_create_language_descriptor(pool, err, desc);
    ESSL_CHECK(lang);
    ESSL_CHECK(_essl_error_init(err, pool, input_string, source_string_lengths, n_source_strings));
    ESSL_CHECK(_essl_typestorage_init(ts, pool));
    ESSL_CHECK(
        _essl_scanner_init(&ctx->scan_context, pool, err, input_string, source_string_lengths, n_source_strings));
    ESSL_CHECK(_essl_preprocessor_init(&ctx->prep_context, pool, err, &ctx->scan_context, lang));
    ESSL_CHECK(_essl_parser_init(&ctx->parse_context, pool, &ctx->prep_context, err, ts, desc, lang));
    ESSL_CHECK(_essl_typecheck_init(&ctx->typecheck_context, pool, err, ts, desc, lang));
    ctx->pool = pool;
    ctx->err_context = err;
    ctx->typestor_context = ts;
    ctx->desc = desc;
    ctx->lang_desc = lang;
    return ctx;
}

translation_unit *_essl_run_frontend(frontend_context *ctx)
{
    node *root = _essl_parse_translation_unit(&ctx->parse_context);
    // A stage can hand back a tree and still have logged errors, so both are tested before the
    // next stage sees the tree.
    if (root == nullptr || has_errors(ctx)) return nullptr;
    root = _essl_typecheck(&ctx->typecheck_context, root, nullptr);
    if (root == nullptr || has_errors(ctx)) return nullptr;
    translation_unit *tu = translation_unit_from_root_node(ctx->pool, ctx->desc, ctx->lang_desc, root);
    ESSL_CHECK(tu);
    // Without an entry point, the function declarations are listed in tree order. Main isn't
    // looked for, and there is no call graph, sorting or inlining.
    if (!ctx->desc->has_entry_point) {
        symbol_list **functions = &tu->functions;
        for (unsigned i = 0; i < root->hdr.n_children; ++i) {
            node *c = root->hdr.children[i];
            if (c != nullptr && c->hdr.kind == DECL_KIND_FUNCTION)
                ESSL_CHECK(append_symbol(ctx->pool, &functions, c->decl.sym));
        }
    } else {
        symbol *main_sym = find_main(ctx, root);
        ESSL_CHECK(main_sym);
        if (!check_outputs(ctx, root)) return nullptr;
        // The entry function must be in the tree before the call graph is made from root;
        // otherwise its call to main would be no edge, and the sort, which starts at the entry
        // function, would reach nothing.
        tu->entry_point = ctx->desc->insert_entry_point(ctx->pool, ctx->typestor_context, tu, root, main_sym);
        ESSL_CHECK(tu->entry_point);
        ESSL_CHECK(_essl_make_callgraph(ctx->pool, root));
        ESSL_CHECK(fixup_functions(ctx, tu));
        // Errors logged by the output checks or the sort, recursion among them, keep the tree from
        // being rewritten. With global inlining off, the size bound is still tested, with zero
        // added arguments.
        if (ctx->desc->options != nullptr && ctx->desc->options->optimise_global_variables && !has_errors(ctx))
            ESSL_CHECK(start_global_inlining(ctx, tu));
        else if (!has_errors(ctx))
            ESSL_CHECK(refuse_certain_overflow(ctx, tu, 0));
    }
    // Catches errors logged by steps that still reported success, such as the mix of colour
    // outputs.
    if (has_errors(ctx)) return nullptr;
    return tu;
}

// Turns initializers of globals into assignments at the end of compound, in declaration order, so
// a later one can read an earlier global: "float a = 1.0; float b = a;" becomes a = 1.0, then b =
// a. Constants are skipped and get no assignment.
memerr _essl_insert_global_variable_initializers(mempool *pool, node *root, node *compound)
{
    for (unsigned i = 0; i < root->hdr.n_children; ++i) {
        node *decl = root->hdr.children[i];
        // Child 0 of a variable declaration is its initializer; null means that there's nothing to
        // assign.
        if (decl == nullptr || decl->hdr.kind != DECL_KIND_VARIABLE || decl->hdr.children[0] == nullptr) continue;
        symbol *s = decl->decl.sym;
        if (s->qualifier.variable == VAR_QUAL_CONSTANT) continue;
        // Past the constants, only unqualified globals may carry an initializer; a uniform with
        // one would stop a debug build here.
        assert(s->qualifier.variable == VAR_QUAL_NONE);
        node *ref = _essl_new_variable_reference_expression(pool, s);
        ESSL_CHECK(ref);
        _essl_ensure_compatible_node(ref, decl);
        // The declaration keeps its link to the initializer, so the same node is passed to the
        // assignment while still hanging under the declaration.
        node *assign = _essl_new_assign_expression(pool, ref, EXPR_OP_ASSIGN, decl->hdr.children[0]);
        ESSL_CHECK(assign);
        _essl_ensure_compatible_node(assign, decl);
        ESSL_CHECK(_essl_node_append_child(compound, assign, pool));
    }
    return MEM_OK;
}

// Builds a void function without parameters whose body holds the global initializers followed by a
// call to main. Main therefore starts with its globals set. Null means that an allocation or
// insertion failed.
symbol *_essl_make_entry_function(mempool *pool, typestorage_context *ts, node *root, symbol *main_sym,
                                  const char *name)
{
    scope *global = root->stmt.child_scope;
    ESSL_CHECK(global);
    const type_specifier *void_type = _essl_get_type(ts, TYPE_VOID, 1);
    ESSL_CHECK(void_type);
    qualifier_set qual;
    _essl_init_qualifier_set(&qual);
    symbol *entry = _essl_new_function_symbol(pool, _essl_cstring_to_string_nocopy(name), void_type, qual, 0);
    ESSL_CHECK(entry);
    node *body = _essl_new_compound_statement(pool);
    ESSL_CHECK(body);
    // The body needs a scope of its own: global inlining later inserts the entry function's locals
    // there and asserts that it exists.
    body->stmt.child_scope = _essl_symbol_table_begin_scope(global);
    ESSL_CHECK(body->stmt.child_scope);
    ESSL_CHECK(_essl_insert_global_variable_initializers(pool, root, body));
    node *call = _essl_new_function_call_expression(pool, main_sym, 0);
    ESSL_CHECK(call);
    // Type checking is over by the time the target inserts its entry function, so types of new
    // nodes are filled in by hand.
    call->hdr.type = main_sym->type;
    ESSL_CHECK(_essl_node_append_child(body, call, pool));
    node *decl = _essl_new_function_declaration(pool, entry);
    ESSL_CHECK(decl);
    decl->hdr.type = void_type;
    _essl_node_set_child(decl, 0, body);
    // The symbol and the declaration share this body. Global inlining reaches it through the
    // symbol, while passes over the tree come through root.
    entry->body = body;
    ESSL_CHECK(_essl_symbol_scope_insert(global, entry->name, entry));
    ESSL_CHECK(_essl_node_append_child(root, decl, pool));
    return entry;
}

}  // namespace essl
