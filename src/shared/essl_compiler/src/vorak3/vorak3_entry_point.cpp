// The fragment program's entry function `__start`: it runs the global
// initialisers, calls `main` and hands out the fragment colour. The hidden
// uniforms and the special symbol that the PP lowering reads are declared here
// as well; only those an instruction reads get an address later.
#include <cassert>

#include "common/essl_str.h"
#include "common/symbol_table.h"
#include "essl/essl_symbol_names.h"
#include "frontend/frontend.h"
#include "vorak3/vorak3_target.h"

namespace essl {

namespace {

// Builds the syntax tree of the `__start` function, appends it to the program root and registers
// the symbols that later stages look up by name. The two smaller uniform helpers only build a type
// and then pass through this function, which puts each hidden uniform both on the translation
// unit's uniform list and in the global scope. Array lengths come from counting samplers on that
// same list. The `is_used` flags must therefore be settled beforehand, since they decide these
// lengths and also which colour variable is returned.
symbol *add_uniform_with_specific_type(mempool *pool, translation_unit *tu, scope *global_scope, const char *name,
                                       const type_specifier *type)
{
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    q.variable = VAR_QUAL_UNIFORM;
    q.precision = PREC_MEDIUM;
    string s = _essl_cstring_to_string_nocopy(name);
    symbol *sym = _essl_new_variable_symbol(pool, s, type, q, SCOPE_GLOBAL, ADDRESS_SPACE_UNIFORM, 0);
    ESSL_CHECK(sym);
    sym->opt.is_indexed_statically = ESSL_FALSE;
    symbol_list *l = static_cast<symbol_list *>(_essl_mempool_alloc(pool, sizeof(symbol_list)));
    ESSL_CHECK(l);
    l->sym = sym;
    // The new entry becomes the head of the list, so hidden uniforms end up ahead of those already
    // there, in reverse order of declaration.
    l->next = tu->uniforms;
    tu->uniforms = l;
    ESSL_CHECK(_essl_symbol_scope_insert(global_scope, s, sym));
    return sym;
}

symbol *add_uniform(mempool *pool, typestorage_context *ts, translation_unit *tu, scope *global_scope, const char *name,
                    unsigned size)
{
    const type_specifier *t = _essl_get_type_with_size(ts, TYPE_FLOAT, size, SIZE_FP16);
    ESSL_CHECK(t);
    return add_uniform_with_specific_type(pool, tu, global_scope, name, t);
}

// `size` is the width of one element and `n` the number of elements; `n` is 0 when the caller
// counted no matching samplers.
symbol *add_uniform_array(mempool *pool, typestorage_context *ts, translation_unit *tu, scope *global_scope,
                          const char *name, unsigned size, int n)
{
    const type_specifier *t = _essl_get_type_with_size(ts, TYPE_FLOAT, size, SIZE_FP16);
    ESSL_CHECK(t);
    const type_specifier *a = _essl_new_array_of_type(pool, t, n);
    ESSL_CHECK(a);
    return add_uniform_with_specific_type(pool, tu, global_scope, name, a);
}

// Sums the sampler count of each used uniform's type rather than counting uniforms, so one list
// entry can add more than one. Unused uniforms add nothing and take no room in the arrays sized
// from the result.
int count_specified_samplers(const translation_unit *tu, type_basic sampler_type)
{
    unsigned n = 0;
    for (const symbol_list *l = tu->uniforms; l != nullptr; l = l->next)
        if (l->sym != nullptr && l->sym->is_used) n += _essl_get_specified_samplers_num(l->sym->type, sampler_type);
    return static_cast<int>(n);
}

// Per cube face: signed one-based indices of the s and t coordinates and the
// one-based index of the major axis.
constexpr float k_cube_grad_enc[24] = {
    -3, -2, 1, -1, 3, -2, 1, -1, 1, 3, 2, -1, 1, -3, 2, -1, 1, -2, 3, -1, -1, -2, 3, -1,
};

}  // namespace

// Returns the `__start` symbol, which is not entered in the global scope here, so the caller has
// to keep the result. `root` must already have its global scope attached.
symbol *_essl_vorak3_insert_entry_point(mempool *pool, typestorage_context *ts, translation_unit *tu, node *root,
                                        symbol *main_sym)
{
    scope *global = root->stmt.child_scope;
    ESSL_CHECK(global);
    target_descriptor *desc = tu->desc;
    const type_specifier *vec4 = _essl_get_type_with_size(ts, TYPE_FLOAT, 4, SIZE_FP16);
    ESSL_CHECK(vec4);
    qualifier_set qual;
    _essl_init_qualifier_set(&qual);
    qual.precision = PREC_MEDIUM;

    node *call = _essl_new_function_call_expression(pool, main_sym, 0);
    ESSL_CHECK(call);
    call->hdr.type = main_sym->type;

    node *value = nullptr;
    symbol *frag_data = _essl_symbol_table_lookup(global, _essl_cstring_to_string_nocopy("gl_FragData"));
    if (frag_data != nullptr) {
        // Several render targets are not supported.
        assert(frag_data->type->basic_type == TYPE_ARRAY_OF && frag_data->type->u.array_size == 1);
    }
    // `gl_FragData` is chosen only if it is both declared and used. In every other case, even when
    // the shader writes neither variable, `gl_FragColor` is returned and so must be in scope.
    if (frag_data != nullptr && frag_data->is_used) {
        node *ref = _essl_new_variable_reference_expression(pool, frag_data);
        ESSL_CHECK(ref);
        ref->hdr.type = _essl_get_unqualified_type(pool, frag_data->type);
        ESSL_CHECK(ref->hdr.type);
        node *zero = _essl_new_constant_expression(pool, 1);
        ESSL_CHECK(zero);
        zero->hdr.type = _essl_get_type_with_size(ts, TYPE_INT, 1, SIZE_FP16);
        ESSL_CHECK(zero->hdr.type);
        // The index goes through the target descriptor because constants are stored in the
        // target's own scalar form.
        zero->expr.u.value[0] = desc->int_to_scalar(0);
        value = _essl_new_binary_expression(pool, ref, EXPR_OP_INDEX, zero);
        ESSL_CHECK(value);
    } else {
        symbol *frag_color = _essl_symbol_table_lookup(global, _essl_cstring_to_string_nocopy("gl_FragColor"));
        ESSL_CHECK(frag_color);
        value = _essl_new_variable_reference_expression(pool, frag_color);
        ESSL_CHECK(value);
    }
    value->hdr.type = vec4;

    node *ret = _essl_new_flow_control_statement(pool, STMT_KIND_RETURN, value);
    ESSL_CHECK(ret);
    ret->hdr.type = value->hdr.type;
    node *body = _essl_new_compound_statement(pool);
    ESSL_CHECK(body);
    body->stmt.child_scope = _essl_symbol_table_begin_scope(global);
    ESSL_CHECK(body->stmt.child_scope);
    // The order matters: initialisers run first so that `main` sees initialised globals, and the
    // return comes last so that it reads the colour after `main` has written it.
    ESSL_CHECK(_essl_insert_global_variable_initializers(pool, root, body));
    ESSL_CHECK(_essl_node_append_child(body, call, pool));
    ESSL_CHECK(_essl_node_append_child(body, ret, pool));

    symbol *start = _essl_new_function_symbol(pool, _essl_cstring_to_string_nocopy("__start"), vec4, qual, 0);
    ESSL_CHECK(start);
    node *decl = _essl_new_function_declaration(pool, start);
    ESSL_CHECK(decl);
    decl->hdr.type = vec4;
    _essl_node_set_child(decl, 0, body);
    // The body hangs off both the declaration node and the symbol; anything that replaces one must
    // update the other.
    start->body = body;
    ESSL_CHECK(_essl_node_append_child(root, decl, pool));

    ESSL_CHECK(add_uniform(pool, ts, tu, global, "gl_vora_PointCoordScaleBias", 4));
    ESSL_CHECK(add_uniform(pool, ts, tu, global, "gl_vora_FragCoordScale", 3));
    ESSL_CHECK(add_uniform(pool, ts, tu, global, "gl_vora_DerivativeScale", 2));
    int n_external = count_specified_samplers(tu, TYPE_SAMPLER_EXTERNAL);
    // Four vec4 entries for each used external sampler: a count of 2 gives an array of 8.
    ESSL_CHECK(add_uniform_array(pool, ts, tu, global, ESSL_YUV_COEFFICIENTS_NAME, 4, 4 * n_external));

    qualifier_set special_qual;
    _essl_init_qualifier_set(&special_qual);
    special_qual.precision = PREC_MEDIUM;
    string special_name = _essl_cstring_to_string_nocopy(ESSL_NEGATIVE_YUV_SAMPLER_START_NAME);
    symbol *special = _essl_new_variable_symbol(pool, special_name, vec4, special_qual, SCOPE_GLOBAL,
                                                ADDRESS_SPACE_FRAGMENT_SPECIAL, 0);
    ESSL_CHECK(special);
    // Entered in the scope only, not in `tu->uniforms`, because it lives in a different address
    // space.
    ESSL_CHECK(_essl_symbol_scope_insert(global, special_name, special));

    // 2D and cube samplers share one array with a vec2 for each: three 2D and one cube give 4
    // entries.
    int n_grad = count_specified_samplers(tu, TYPE_SAMPLER_2D) + count_specified_samplers(tu, TYPE_SAMPLER_CUBE);
    ESSL_CHECK(add_uniform_array(pool, ts, tu, global, "gl_vora_textureGRADEXT_sizes", 2, n_grad));

    symbol *cube = add_uniform_array(pool, ts, tu, global, "gl_vora_CubeGradEncConst", 4, 6);
    ESSL_CHECK(cube);
    node *init = _essl_new_constant_expression(pool, 24);
    ESSL_CHECK(init);
    init->hdr.type = _essl_get_type_with_size(ts, TYPE_FLOAT, 24, SIZE_FP16);
    ESSL_CHECK(init->hdr.type);
    // The 24 scalars lie flat, four to a face: index 9 is component 1 of face 2, value 3, so t on
    // that face comes from +z.
    for (unsigned i = 0; i < 24; ++i) init->expr.u.value[i] = desc->float_to_scalar(k_cube_grad_enc[i]);
    // Of the hidden uniforms, only this one carries its values as an initialiser.
    cube->body = init;
    return start;
}

}  // namespace essl
