// Vertex entry point construction on the checked syntax tree.
#include "voragx/voragx_entry_point.h"

#include <initializer_list>

#include "common/essl_list.h"
#include "common/essl_str.h"
#include "common/symbol_table.h"
#include "frontend/lang.h"

namespace essl {
namespace {

// Builds the vertex entry function as syntax tree nodes, and since the tree has already been
// checked, each expression gets its type by hand. Small helpers create typed nodes and mostly hand
// a null operand on, so a nested expression can be tested once at its end. The builder first fills
// a body with global initialisers and the call of main, then walks the varying list, turning each
// written output into a global plus a varying copy and appending the assignment between them.
// Along the way it changes the translation unit's uniform, global and varying lists and the root
// scope. This struct carries the pool, type storage and target that the helpers need.
struct entry_ctx {
    mempool *pool;
    typestorage_context *ts;
    const target_descriptor *desc;
};

const type_specifier *ftype(entry_ctx *c, unsigned n) { return _essl_get_type_with_size(c->ts, TYPE_FLOAT, n, SIZE_FP32); }

// Lets a constructor call be wrapped directly: if either the node or the type could not be
// allocated, the result is null.
node *typed(node *n, const type_specifier *t)
{
    if (n == nullptr || t == nullptr) return nullptr;
    n->hdr.type = t;
    return n;
}

// The value is repeated in each component, converted by the target's own scalar routine so that it
// has the target's representation.
node *create_float_constant(mempool *pool, const target_descriptor *desc, typestorage_context *ts, float value,
                            unsigned vec_size)
{
    node *c = _essl_new_constant_expression(pool, vec_size);
    if (c == nullptr) return nullptr;
    for (unsigned i = 0; i < vec_size; ++i) c->expr.u.value[i] = desc->float_to_scalar(value);
    return typed(c, _essl_get_type_with_size(ts, TYPE_FLOAT, vec_size, SIZE_FP32));
}

node *create_int_constant(mempool *pool, const target_descriptor *desc, typestorage_context *ts, int value,
                          unsigned vec_size)
{
    node *c = _essl_new_constant_expression(pool, vec_size);
    if (c == nullptr) return nullptr;
    for (unsigned i = 0; i < vec_size; ++i) c->expr.u.value[i] = desc->int_to_scalar(value);
    return typed(c, _essl_get_type_with_size(ts, TYPE_INT, vec_size, SIZE_FP32));
}

// Makes a new node on each call. Callers use that to avoid placing one node at two points of the
// tree.
node *ref(entry_ctx *c, symbol *s) { return typed(_essl_new_variable_reference_expression(c->pool, s), s->type); }

node *swz(entry_ctx *c, node *v, std::initializer_list<int> idx)
{
    if (v == nullptr) return nullptr;
    node *s = _essl_new_unary_expression(c->pool, EXPR_OP_SWIZZLE, v);
    if (s == nullptr) return nullptr;
    // Starts with all indices undefined, so components beyond the given list stay undefined. The
    // number of indices also sets the width of the result: {0, 1, 2} gives a three-component
    // float.
    s->expr.u.swizzle = _essl_create_undef_swizzle();
    unsigned i = 0;
    for (int k : idx) s->expr.u.swizzle.indices[i++] = static_cast<signed char>(k);
    return typed(s, ftype(c, i));
}

node *element(entry_ctx *c, symbol *array, int i)
{
    node *idx = create_int_constant(c->pool, c->desc, c->ts, i, 1);
    if (idx == nullptr) return nullptr;
    return typed(_essl_new_binary_expression(c->pool, ref(c, array), EXPR_OP_INDEX, idx), array->type->child_type);
}

// The result is typed as a float of n components whatever the operator, so a comparison needs its
// type corrected by the caller.
node *bin(entry_ctx *c, node *a, expression_operator op, node *b, unsigned n)
{
    if (a == nullptr || b == nullptr) return nullptr;
    return typed(_essl_new_binary_expression(c->pool, a, op, b), ftype(c, n));
}

// Here n is the component count of the result, not the number of parts: a two-component part and a
// scalar are two parts with n = 3.
node *ctor(entry_ctx *c, std::initializer_list<node *> parts, unsigned n)
{
    node *k = _essl_new_builtin_constructor_expression(c->pool, static_cast<unsigned>(parts.size()));
    if (k == nullptr) return nullptr;
    unsigned i = 0;
    for (node *p : parts) {
        if (p == nullptr) return nullptr;
        _essl_node_set_child(k, i++, p);
    }
    return typed(k, ftype(c, n));
}

node *clamp(entry_ctx *c, node *x, node *lo, node *hi)
{
    if (x == nullptr || lo == nullptr || hi == nullptr) return nullptr;
    return typed(_essl_new_builtin_function_call_expression(c->pool, EXPR_OP_FUN_CLAMP, x, lo, hi), x->hdr.type);
}

// vec4(((P.z == P.w) ? (vec3(P.xy, 1) * V0.xyz) * vec3(w, w, 1) : (P.xyz * V0.xyz) * w) + V1.xyz, w),
// with w = clamp(1 / P.w, -1e10, 1e10).
// w lives in a local declared ahead of the transform: the conditional becomes
// branches, and a node shared between a branch and the join would be
// computed in the branch only.
node *viewport_transform(entry_ctx *c, symbol *pos, symbol *viewport, node *body)
{
    node *one = create_float_constant(c->pool, c->desc, c->ts, 1.0f, 1);
    // The clamp keeps the reciprocal finite for a tiny P.w: 4 gives 0.25, while 1e-20 would give
    // 1e20 and is held at 1e10.
    node *w_value = clamp(c, bin(c, one, EXPR_OP_DIV, swz(c, ref(c, pos), {3}), 1),
                          create_float_constant(c->pool, c->desc, c->ts, -1.0e10f, 1),
                          create_float_constant(c->pool, c->desc, c->ts, 1.0e10f, 1));
    symbol *w = _essl_new_variable_symbol_with_default_qualifiers(c->pool, _essl_cstring_to_string_nocopy("?inv_w"),
                                                                  ftype(c, 1), SCOPE_LOCAL, ADDRESS_SPACE_THREAD_LOCAL, 0);
    if (w_value == nullptr || w == nullptr) return nullptr;
    w->qualifier.precision = PREC_HIGH;
    node *decl = _essl_new_variable_declaration(c->pool, w, w_value);
    // Appended to the body now, while the caller appends the assignment that uses it only after
    // this function returns. That order makes the local set before it is read.
    if (decl == nullptr || !_essl_node_append_child(body, decl, c->pool)) return nullptr;
    node *inv_w = ref(c, w);
    node *scale = swz(c, element(c, viewport, 0), {0, 1, 2});
    node *projected = bin(c, bin(c, swz(c, ref(c, pos), {0, 1, 2}), EXPR_OP_MUL, scale, 3), EXPR_OP_MUL, ref(c, w), 3);
    // When z equals w, the projected depth should be exactly 1, but z * (1 / w) may round to a
    // neighbouring value. This variant puts 1 in place of z and, in far_w, 1 in place of the
    // factor for z, so depth becomes exactly V0.z + V1.z.
    node *far_in = ctor(c, {swz(c, ref(c, pos), {0, 1}), create_float_constant(c->pool, c->desc, c->ts, 1.0f, 1)}, 3);
    node *far_w = ctor(c, {ref(c, w), ref(c, w), create_float_constant(c->pool, c->desc, c->ts, 1.0f, 1)}, 3);
    // Creates its own reference to the scale instead of reusing the node above, so the two
    // branches share nothing.
    node *projected_far =
        bin(c, bin(c, far_in, EXPR_OP_MUL, swz(c, element(c, viewport, 0), {0, 1, 2}), 3), EXPR_OP_MUL, far_w, 3);
    node *eq = bin(c, swz(c, ref(c, pos), {2}), EXPR_OP_EQ, swz(c, ref(c, pos), {3}), 1);
    if (eq == nullptr || projected == nullptr || projected_far == nullptr) return nullptr;
    // bin typed the comparison as a float; the conditional needs a boolean.
    eq->hdr.type = _essl_get_type_with_size(c->ts, TYPE_BOOL, 1, SIZE_FP32);
    eq->hdr.gl_pos_eq = 1;
    node *xyz = typed(_essl_new_ternary_expression(c->pool, EXPR_OP_CONDITIONAL, eq, projected_far, projected), ftype(c, 3));
    // With V0.xyz = V1.xyz = (400, 300, 0.5) and P = (2, 0, 2, 4), w is 0.25 and the result is
    // (600, 300, 0.75, 0.25). With P.z = 4 the other branch is taken and depth is 0.5 + 0.5 = 1.
    node *sum = bin(c, xyz, EXPR_OP_ADD, swz(c, element(c, viewport, 1), {0, 1, 2}), 3);
    return ctor(c, {sum, inv_w}, 4);
}

// Limits the size to the range params.x to params.y, then scales it by params.z. With (1, 64, 2) a
// size of 100 becomes 64 and then 128.
node *point_size_transform(entry_ctx *c, symbol *size, symbol *params)
{
    node *clamped = clamp(c, ref(c, size), swz(c, ref(c, params), {0}), swz(c, ref(c, params), {1}));
    return bin(c, clamped, EXPR_OP_MUL, swz(c, ref(c, params), {2}), 1);
}

// A uniform has to be known in three places: as a declaration under the root, in the global scope,
// and in the unit's uniform list. If one of the steps fails, the result is null.
symbol *hidden_uniform(entry_ctx *c, node *root, translation_unit *tu, const char *name, const type_specifier *t)
{
    if (t == nullptr) return nullptr;
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    q.variable = VAR_QUAL_UNIFORM;
    q.precision = PREC_HIGH;
    symbol *s = _essl_new_variable_symbol(c->pool, _essl_cstring_to_string_nocopy(name), t, q, SCOPE_GLOBAL,
                                          ADDRESS_SPACE_UNIFORM, 0);
    if (s == nullptr) return nullptr;
    node *decl = _essl_new_variable_declaration(c->pool, s, nullptr);
    symbol_list *l = LIST_NEW(c->pool, symbol_list);
    if (decl == nullptr || l == nullptr || !_essl_node_append_child(root, decl, c->pool) ||
        !_essl_symbol_scope_insert(root->stmt.child_scope, s->name, s))
        return nullptr;
    l->sym = s;
    LIST_INSERT_FRONT(&tu->uniforms, l);
    return s;
}

bool named(const symbol *s, const char *name)
{
    size_t n = __builtin_strlen(name);
    // The length is compared first, so a longer name that merely starts with the same text does
    // not match, and memcmp stays inside the name.
    return static_cast<size_t>(s->name.len) == n && __builtin_memcmp(s->name.ptr, name, n) == 0;
}

// Splits `s` into a global the shader writes and a varying copy; returns the copy.
symbol *split_varying(entry_ctx *c, node *root, translation_unit *tu, symbol *s)
{
    symbol *v = static_cast<symbol *>(_essl_mempool_alloc(c->pool, sizeof(symbol)));
    symbol_list *g = LIST_NEW(c->pool, symbol_list);
    if (v == nullptr || g == nullptr) return nullptr;
    *v = *s;
    // The struct copy also took over the link to the symbol after `s`, which the new symbol must
    // not keep.
    v->next = nullptr;
    // Done after the copy, so the copy keeps the varying address space. The shader's existing
    // references point to `s`, so its writes now land in the global.
    s->address_space = ADDRESS_SPACE_GLOBAL;
    g->sym = s;
    LIST_INSERT_FRONT(&tu->globals, g);
    node *decl = _essl_new_variable_declaration(c->pool, v, nullptr);
    if (decl == nullptr || !_essl_node_prepend_child(root, decl, c->pool) ||
        !_essl_symbol_scope_insert(root->stmt.child_scope, v->name, v))
        return nullptr;
    return v;
}

}  // namespace

// Returns the new function, or null on failure. By then the tree and the unit's lists may be
// partly changed, so a null result has to end the compilation.
symbol *_essl_voragx_build_vertex_entry_point(mempool *pool, typestorage_context *ts_ctx, translation_unit *tu,
                                              node *root, symbol *main_sym)
{
    scope *global = root->stmt.child_scope;
    if (global == nullptr) return nullptr;
    entry_ctx c = {pool, ts_ctx, tu->desc};
    const type_specifier *void_type = _essl_get_type_with_default_size_for_target(ts_ctx, TYPE_VOID, 1, tu->desc);
    if (void_type == nullptr) return nullptr;
    qualifier_set qual;
    _essl_init_qualifier_set(&qual);
    node *call = _essl_new_function_call_expression(pool, main_sym, 0);
    node *body = _essl_new_compound_statement(pool);
    if (call == nullptr || body == nullptr) return nullptr;
    call->hdr.type = main_sym->type;
    // Initialisers go in ahead of the call because main may read the globals they set.
    if (!_essl_insert_global_variable_initializers(pool, root, body) || !_essl_node_append_child(body, call, pool))
        return nullptr;

    const type_specifier *vec4 = ftype(&c, 4);
    // Both uniforms are created even when the rewrites are disabled or the shader never writes a
    // point size.
    symbol *viewport = hidden_uniform(&c, root, tu, "gl_vora_ViewportTransform", _essl_new_array_of_type(pool, vec4, 2));
    symbol *point = viewport != nullptr ? hidden_uniform(&c, root, tu, "gl_vora_PointSizeParameters", vec4) : nullptr;
    if (point == nullptr) return nullptr;

    // Without a language descriptor the rewrites stay on.
    const bool rewrite = !(tu->lang_desc != nullptr && tu->lang_desc->disable_vertex_shader_output_rewrites);
    symbol_list *list = tu->vertex_varyings;
    // The list is taken off the unit and rebuilt entry by entry. Inserting at the front reverses
    // it: A, B, C becomes C, B, A. Entries outside the varying address space are left out.
    tu->vertex_varyings = nullptr;
    while (list != nullptr) {
        symbol_list *l = list;
        list = list->next;
        symbol *s = l->sym;
        if (s->address_space != ADDRESS_SPACE_VERTEX_VARYING) continue;
        // gl_Position gets its copy even if it is not marked used. Other unused varyings stay in
        // the list with their original symbol and no assignment.
        if (s->is_used || named(s, "gl_Position")) {
            symbol *v = split_varying(&c, root, tu, s);
            if (v == nullptr) return nullptr;
            // From here the list names the copy, while `s` is in the list of globals.
            l->sym = v;
            node *value;
            if (rewrite && named(s, "gl_Position")) {
                value = viewport_transform(&c, s, viewport, body);
            } else if (rewrite && named(s, "gl_PointSize")) {
                value = point_size_transform(&c, s, point);
            } else {
                value = ref(&c, s);
            }
            node *assign = value != nullptr ? _essl_new_assign_expression(pool, ref(&c, v), EXPR_OP_ASSIGN, value) : nullptr;
            if (assign == nullptr || !_essl_node_append_child(body, typed(assign, s->type), pool)) return nullptr;
        }
        // The entry is relinked into the new list; the loop has already stepped past it, so its
        // old link is no longer needed.
        l->next = nullptr;
        LIST_INSERT_FRONT(&tu->vertex_varyings, l);
    }
    node *ret = _essl_new_flow_control_statement(pool, STMT_KIND_RETURN, nullptr);
    if (ret == nullptr || !_essl_node_append_child(body, ret, pool)) return nullptr;
    // The body gets its own scope nested in the global one, as a function body in the source would
    // have.
    body->stmt.child_scope = _essl_symbol_table_begin_scope(global);
    if (body->stmt.child_scope == nullptr) return nullptr;

    symbol *entry = _essl_new_function_symbol(pool, _essl_cstring_to_string_nocopy("__start"), void_type, qual, 0);
    node *decl = entry != nullptr ? _essl_new_function_declaration(pool, entry) : nullptr;
    if (decl == nullptr) return nullptr;
    decl->hdr.type = void_type;
    // The same body hangs under the declaration and in entry->body, so tree walks and symbol
    // lookups reach the same statements.
    _essl_node_set_child(decl, 0, body);
    entry->body = body;
    if (!_essl_symbol_scope_insert(global, entry->name, entry) || !_essl_node_append_child(root, decl, pool))
        return nullptr;
    return entry;
}

}  // namespace essl
