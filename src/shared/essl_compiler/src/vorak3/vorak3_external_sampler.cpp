// External-sampler rewrite: each external lookup splits its block into a
// diamond that branches on the sampler's conversion flag; the plain path keeps
// the lookup of the sampler's own slot, the conversion path samples the two
// following slots and combines Y, U and V with the sampler's coefficients.
#include "vorak3/vorak3_external_sampler.h"

#include <cassert>
#include <initializer_list>

#include "backend/backend_common.h"
#include "common/essl_list.h"
#include "common/essl_str.h"
#include "common/symbol_table.h"
#include "essl/essl_symbol_names.h"
#include "middle/dominator.h"
#include "middle/rewrite_operands_first.h"
#include "vorak3/vorak3_lowering.h"

namespace essl {

namespace {

// Replaces external texture lookups in one function's control flow graph, with this context
// carrying pools and substitution maps between the helpers. The lookups are gathered first,
// because converting one cuts its block and edits the entry lists being walked. Each conversion
// records which phi stands in for the lookup and which block now follows the cut one. Dominance is
// then recomputed over the enlarged graph. Only after that are the remaining uses redirected
// through the maps, since the chains of split blocks are complete by then.
struct rewrite_sampler_external_accesses_context {
    mempool *pool;
    // Backs the maps and the scratch data of the operand walk, and is destroyed when the pass
    // returns. Nodes, blocks and symbols that stay in the program must come from pool instead.
    mempool temp_pool;
    translation_unit *tu;
    typestorage_context *typestor_ctx;
    control_flow_graph *cfg;
    target_descriptor *desc;
    ptrdict sampler_subst_dict;
    // Maps a block to the one split off below it. A block cut more than once gives a chain, which
    // find_last_created_bb follows to its end.
    ptrdict bb_subst_dict;
    // Seeded by hand with each replaced lookup and its phi before the walks start, then shared by
    // the walks of the function's blocks.
    ptrdict visited;
    // Owned by the caller and kept after the pass, so a later call given the same map reuses the
    // symbols made here.
    ptrdict *fixup_symbols;
};
typedef rewrite_sampler_external_accesses_context ctx_t;

// Includes the terminator. The prefix takes 25 bytes, which leaves room for 74 characters of the
// sampler's name.
constexpr size_t FIXUP_NAME_SIZE = 100;

bool is_external_lookup(const node *n)
{
    if (n == nullptr || n->hdr.kind != EXPR_KIND_BUILTIN_FUNCTION_CALL) return false;
    const expression_operator op = n->expr.operation;
    return op == EXPR_OP_FUN_TEXTUREEXTERNAL || op == EXPR_OP_FUN_TEXTUREEXTERNALPROJ ||
           op == EXPR_OP_FUN_TEXTUREEXTERNALPROJ_W;
}

// Changes only the vector width of the reference node's type, so the helpers below derive their
// result types from an operand instead of naming one.
const type_specifier *sized(ctx_t *ctx, const node *ref, unsigned n)
{
    return _essl_get_type_with_given_vec_size(ctx->typestor_ctx, ref->hdr.type, n);
}

node *create_float_constant(ctx_t *ctx, float value, unsigned vec_size)
{
    node *c = _essl_new_constant_expression(ctx->pool, vec_size);
    ESSL_CHECK(c);
    c->hdr.type = _essl_get_type_with_default_size_for_target(ctx->typestor_ctx, TYPE_FLOAT, vec_size, ctx->desc);
    ESSL_CHECK(c->hdr.type);
    for (unsigned i = 0; i < vec_size; ++i) c->expr.u.value[i] = ctx->desc->float_to_scalar(value);
    return c;
}

// A null operand gives a null result, as in binary and builtin, so calls can be nested freely and
// a failed allocation is caught by one check at the end of the chain.
node *swizzle(ctx_t *ctx, node *x, std::initializer_list<int> idx, const node *ref, unsigned size)
{
    if (x == nullptr) return nullptr;
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, x);
    ESSL_CHECK(s);
    _essl_ensure_compatible_node(s, ref);
    s->hdr.type = sized(ctx, ref, size);
    ESSL_CHECK(s->hdr.type);
    s->expr.u.swizzle = _essl_create_undef_swizzle();
    int i = 0;
    // Positions beyond the list keep the undefined index: {3} with size 1 reads w into x and
    // leaves the other three undefined. The list should therefore be as long as size.
    for (int c : idx) s->expr.u.swizzle.indices[i++] = static_cast<signed char>(c);
    return s;
}

node *binary(ctx_t *ctx, node *a, expression_operator op, node *b, const node *ref, unsigned size)
{
    if (a == nullptr || b == nullptr) return nullptr;
    node *n = _essl_new_binary_expression(ctx->pool, a, op, b);
    ESSL_CHECK(n);
    _essl_ensure_compatible_node(n, ref);
    n->hdr.type = sized(ctx, ref, size);
    return n->hdr.type != nullptr ? n : nullptr;
}

node *builtin(ctx_t *ctx, expression_operator op, const node *ref, unsigned size, node *a0, node *a1 = nullptr,
              node *a2 = nullptr)
{
    // A null operand can mean either "not used" or "allocation failed". For clamp and max the
    // further operands are required, so null there counts as failure; abs has only the first one.
    if (a0 == nullptr || (op == EXPR_OP_FUN_CLAMP && (a1 == nullptr || a2 == nullptr)) ||
        (op == EXPR_OP_FUN_MAX && a1 == nullptr))
        return nullptr;
    node *n = _essl_new_builtin_function_call_expression(ctx->pool, op, a0, a1, a2);
    ESSL_CHECK(n);
    _essl_ensure_compatible_node(n, ref);
    n->hdr.type = sized(ctx, ref, size);
    return n->hdr.type != nullptr ? n : nullptr;
}

// Adds `in` as the next operand of the combine, supplying components
// start .. start + len - 1.
memerr append_child_to_combiner(mempool *pool, node *cmb, node *in, unsigned start, unsigned len)
{
    ESSL_CHECK(in);
    const unsigned size = _essl_get_type_vec_size(cmb->hdr.type);
    // The combiner reads component i of the result from component i of the chosen operand, so a
    // narrower input must first be shifted into place. With start 1 and len 2 the swizzle gets
    // indices[1] = 0 and indices[2] = 1. An input that fills the whole result needs no shift.
    if (start != 0 || len != size) {
        node *s = _essl_new_unary_expression(pool, EXPR_OP_SWIZZLE, in);
        ESSL_CHECK(s);
        _essl_ensure_compatible_node(s, cmb);
        s->expr.u.swizzle = _essl_create_undef_swizzle();
        for (unsigned i = start; i < start + len; ++i) s->expr.u.swizzle.indices[i] = static_cast<signed char>(i - start);
        in = s;
    }
    // Read before the append, so that it equals the position the new operand is about to take and
    // can go into the mask.
    const unsigned index = _essl_node_get_n_children(cmb);
    ESSL_CHECK(_essl_node_append_child(cmb, in, pool));
    for (unsigned i = start; i < start + len; ++i) cmb->expr.u.combiner.mask[i] = static_cast<signed char>(index);
    return MEM_OK;
}

// Starts with no operands and an undefined mask. The caller has to cover each component through
// append_child_to_combiner; the uses below fill 0 and 1-2 of three, and 0-2 and 3 of four.
node *new_combiner(ctx_t *ctx, const node *ref, unsigned size)
{
    node *c = _essl_new_vector_combine_expression(ctx->pool, 0);
    ESSL_CHECK(c);
    _essl_ensure_compatible_node(c, ref);
    c->hdr.type = sized(ctx, ref, size);
    ESSL_CHECK(c->hdr.type);
    c->expr.u.combiner = _essl_create_undef_combiner();
    return c;
}

// R = clamp(c0.x + |c0.w| Y + c1.x U + c2.x V, 0, 1),
// G, B = clamp(c0.yz + max(c0.w Y, 0) + c1.yz U + c2.yz V, 0, 1), A = 1.
node *make_color_space_conversion(ctx_t *ctx, node *e[3], node *coeff[3])
{
    node *Y = e[0], *U = e[1], *V = e[2];
    node *zero = create_float_constant(ctx, 0.0f, 1);
    node *one = create_float_constant(ctx, 1.0f, 1);
    node *r = binary(ctx, builtin(ctx, EXPR_OP_FUN_ABS, Y, 1, swizzle(ctx, coeff[0], {3}, Y, 1)), EXPR_OP_MUL,
                     swizzle(ctx, Y, {0}, Y, 1), Y, 1);
    node *gb = builtin(ctx, EXPR_OP_FUN_MAX, Y, 2,
                       binary(ctx, swizzle(ctx, coeff[0], {3, 3}, Y, 2), EXPR_OP_MUL, swizzle(ctx, Y, {0, 0}, Y, 2), Y,
                              2),
                       zero);
    node *l = new_combiner(ctx, Y, 3);
    ESSL_CHECK(l);
    ESSL_CHECK(append_child_to_combiner(ctx->pool, l, r, 0, 1));
    ESSL_CHECK(append_child_to_combiner(ctx->pool, l, gb, 1, 2));
    node *xyz[3];
    // The xyz parts of the three rows act as columns: the offset, the U weights and the V weights
    // for red, green and blue. The w of the first row was already used for Y above.
    for (int k = 0; k < 3; ++k) xyz[k] = swizzle(ctx, coeff[k], {0, 1, 2}, Y, 3);
    node *sum = binary(ctx, xyz[0], EXPR_OP_ADD, l, Y, 3);
    sum = binary(ctx, sum, EXPR_OP_ADD, binary(ctx, xyz[1], EXPR_OP_MUL, U, Y, 3), Y, 3);
    sum = binary(ctx, sum, EXPR_OP_ADD, binary(ctx, xyz[2], EXPR_OP_MUL, V, Y, 3), Y, 3);
    node *rgb = builtin(ctx, EXPR_OP_FUN_CLAMP, Y, 3, sum, zero, one);
    node *res = new_combiner(ctx, Y, 4);
    ESSL_CHECK(res);
    ESSL_CHECK(append_child_to_combiner(ctx->pool, res, rgb, 0, 3));
    ESSL_CHECK(append_child_to_combiner(ctx->pool, res, one, 3, 1));
    return res;
}

// Creates at most one symbol per sampler for a given map, so several lookups through the same
// sampler refer to the same fixup symbol.
symbol *row_fixup_symbol(ctx_t *ctx, symbol *sampler)
{
    symbol *fix = static_cast<symbol *>(_essl_ptrdict_lookup(ctx->fixup_symbols, sampler));
    if (fix != nullptr) return fix;
    // The symbol's string is made without a copy and points into this buffer, which is why it
    // comes from the lasting pool and not from temp_pool.
    char *name = static_cast<char *>(_essl_mempool_alloc(ctx->pool, FIXUP_NAME_SIZE));
    ESSL_CHECK(name);
    // The name is cut to fit the buffer, its last byte always the terminator.
    static const char prefix[] = "?external_last_row_fixup_";
    size_t k = 0;
    for (const char *p = prefix; *p != '\0' && k + 1 < FIXUP_NAME_SIZE; ++p) name[k++] = *p;
    for (int i = 0; i < sampler->name.len && k + 1 < FIXUP_NAME_SIZE; ++i) name[k++] = sampler->name.ptr[i];
    name[k] = '\0';
    const type_specifier *t = _essl_get_type_with_size(ctx->typestor_ctx, TYPE_FLOAT, 4, SIZE_FP16);
    ESSL_CHECK(t);
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    q.precision = PREC_MEDIUM;
    fix = _essl_new_variable_symbol(ctx->pool, _essl_cstring_to_string_nocopy(name), t, q, SCOPE_GLOBAL,
                                    ADDRESS_SPACE_FRAGMENT_SPECIAL, 0);
    ESSL_CHECK(fix);
    ESSL_CHECK(_essl_ptrdict_insert(ctx->fixup_symbols, sampler, fix));
    return fix;
}

// The run-time index of an element of an array of external samplers counts
// three slots per element: it is e * 3. The element's coefficient rows are
// four apart, so their loads take e * 4 instead; an index of another shape is
// kept.
node *coefficient_row_index(ctx_t *ctx, node *index)
{
    if (index == nullptr || index->hdr.kind != EXPR_KIND_BINARY || index->expr.operation != EXPR_OP_MUL) return index;
    // Multiplication commutes, so the constant 3 is looked for on both sides. The kind and the
    // width are tested before its value is read.
    for (unsigned k = 0; k < 2; ++k) {
        node *element = _essl_node_get_child(index, k), *three = _essl_node_get_child(index, 1 - k);
        if (element == nullptr || three == nullptr || three->hdr.kind != EXPR_KIND_CONSTANT ||
            _essl_get_type_vec_size(three->hdr.type) != 1 || ctx->desc->scalar_to_int(three->expr.u.value[0]) != 3)
            continue;
        node *four = _essl_new_constant_expression(ctx->pool, 1);
        ESSL_CHECK(four);
        _essl_ensure_compatible_node(four, three);
        four->expr.u.value[0] = ctx->desc->int_to_scalar(4);
        // Builds a new product and leaves the old one alone, because the texture lookups still use
        // it as their slot index. For element 2 the slot index stays 2 * 3 = 6 while the row index
        // becomes 2 * 4 = 8.
        node *rows = _essl_new_binary_expression(ctx->pool, element, EXPR_OP_MUL, four);
        ESSL_CHECK(rows);
        _essl_ensure_compatible_node(rows, index);
        return rows;
    }
    return index;
}

// Only the head pointer changes. The old list is the untouched tail of the new one, so it can go
// on being shared with the sampler's own address information.
memerr prepend_symbol(mempool *pool, symbol_list **list, symbol *sym)
{
    symbol_list *l = LIST_NEW(pool, symbol_list);
    ESSL_CHECK(l);
    l->sym = sym;
    l->next = *list;
    *list = l;
    return MEM_OK;
}

memerr set_successors(mempool *pool, basic_block *bb, basic_block *s0, basic_block *s1)
{
    basic_block **succ = static_cast<basic_block **>(_essl_mempool_alloc(pool, 2 * sizeof(basic_block *)));
    ESSL_CHECK(succ);
    succ[0] = s0;
    succ[1] = s1;
    bb->successors = succ;
    bb->n_successors = 2;
    return MEM_OK;
}

// Walks the links rather than the entries, so removing the head needs no special case. The entry's
// block field must follow the move, since it records where the operation lives.
void move_entry_to_front(basic_block *from, basic_block *to, control_dependent_operation *e)
{
    for (control_dependent_operation **p = &from->control_dependent_ops; *p != nullptr; p = &(*p)->next) {
        if (*p == e) {
            *p = e->next;
            break;
        }
    }
    e->block = to;
    e->next = to->control_dependent_ops;
    to->control_dependent_ops = e;
}

memerr add_color_space_conversion_code(ctx_t *ctx, control_dependent_operation *e)
{
    mempool *pool = ctx->pool;
    control_flow_graph *cfg = ctx->cfg;
    node *n = e->op;
    basic_block *bb = e->block;

    // Both cuts are made at the lookup's entry, which stays in bb. The first gives the join block
    // with what follows the lookup; the second puts the conversion block between the two.
    basic_block *false_bb = _essl_split_basic_block(pool, bb, e);
    ESSL_CHECK(false_bb);
    // If the cut block was the function's exit, the join block is the exit now. The conversion
    // block must not become it, so this is settled before the second split.
    if (cfg->exit_block == bb) cfg->exit_block = false_bb;
    basic_block *true_bb = _essl_split_basic_block(pool, bb, e);
    ESSL_CHECK(true_bb);
    // Slot 0 leads straight to the join and slot 1 to the conversion block, matching the condition
    // set further down.
    ESSL_CHECK(set_successors(pool, bb, false_bb, true_bb));
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->bb_subst_dict, bb, false_bb));

    node *s = _essl_node_get_child(n, 0);
    if (s == nullptr) return MEM_ERROR;
    node *operand = nullptr;
    symbol *sampler_sym = nullptr;
    // The vector simplification of the middle end may have dropped the swizzle
    // that wraps the sampler load.
    node_extra *sampler_info = _essl_vorak3_resolve_sampler(s, &operand, &sampler_sym, ESSL_TRUE);

    // Identity swizzles around the coordinate change nothing and are peeled off, so the new
    // lookups take the underlying node directly.
    node *c = _essl_node_get_child(n, 1);
    while (c != nullptr && c->hdr.kind == EXPR_KIND_UNARY && c->expr.operation == EXPR_OP_SWIZZLE &&
           _essl_is_identity_swizzle_sized(c->expr.u.swizzle, _essl_get_type_vec_size(c->hdr.type))) {
        c = _essl_node_get_child(c, 0);
        assert(c != nullptr);
    }
    if (c == nullptr) return MEM_ERROR;

    scope *global = ctx->tu->root->stmt.child_scope;
    symbol *coeffs = _essl_symbol_table_lookup(global, _essl_cstring_to_string_nocopy(ESSL_YUV_COEFFICIENTS_NAME));
    symbol *dummy = _essl_symbol_table_lookup(global, _essl_cstring_to_string_nocopy(ESSL_NEGATIVE_YUV_SAMPLER_START_NAME));
    if (coeffs == nullptr || dummy == nullptr) return MEM_ERROR;

    // An array of external samplers has its row fixup too: every element has
    // four rows of coefficients, so the rows must not follow from the slots
    // alone (three per sampler).
    symbol *fix = nullptr;
    // For an array the element type decides. Without a resolved symbol, or with another sampler
    // type, no fixup is added and the offset and index are used unscaled.
    const type_specifier *sampler_type = sampler_sym != nullptr ? sampler_sym->type : nullptr;
    if (sampler_type != nullptr && sampler_type->basic_type == TYPE_ARRAY_OF) sampler_type = sampler_type->child_type;
    if (sampler_type != nullptr && sampler_type->basic_type == TYPE_SAMPLER_EXTERNAL) {
        fix = row_fixup_symbol(ctx, sampler_sym);
        ESSL_CHECK(fix);
    }
    // The const_cast is harmless because entries are only put in front. The final order is
    // coefficients, dummy, fixup if there is one, then the sampler's own symbols, and the four
    // loads below share this one list.
    symbol_list *addr = sampler_info != nullptr ? const_cast<symbol_list *>(sampler_info->address_symbols) : nullptr;
    if (fix != nullptr) ESSL_CHECK(prepend_symbol(pool, &addr, fix));
    ESSL_CHECK(prepend_symbol(pool, &addr, dummy));
    ESSL_CHECK(prepend_symbol(pool, &addr, coeffs));
    int base = sampler_info != nullptr ? sampler_info->address_offset : 0;
    // A constant element index: three slots per element become four rows.
    if (fix != nullptr && base % 3 == 0) base = base / 3 * 16;
    node *row_index = operand;
    // The operand is known to be non-null here, so a null result can only mean that an allocation
    // failed.
    if (fix != nullptr && operand != nullptr) {
        row_index = coefficient_row_index(ctx, operand);
        ESSL_CHECK(row_index);
    }

    node *coeff[3];
    node *ld_op = nullptr;
    for (int j = 0; j < 4; ++j) {
        node *ld = _essl_new_load_expression(pool, ADDRESS_SPACE_UNIFORM, row_index);
        ESSL_CHECK(ld);
        _essl_ensure_compatible_node(ld, n);
        ld->hdr.type = coeffs->type->child_type;
        node_extra *x = _essl_create_extra_info(pool, ld);
        ESSL_CHECK(x);
        x->address_multiplier = 4;
        x->address_symbols = addr;
        x->address_offset = base + 4 * j;
        // The first three rows are the conversion coefficients; the fourth holds the flag in its x
        // component.
        if (j < 3) {
            coeff[j] = ld;
        } else {
            ld_op = ld;
        }
    }

    node *flag = swizzle(ctx, ld_op, {0}, ld_op, 1);
    // A non-zero flag selects the conversion. If the swizzle failed, binary returns null before it
    // touches flag as its reference, so the one check below covers both.
    node *cond = binary(ctx, flag, EXPR_OP_NE, create_float_constant(ctx, 0.0f, 1), flag, 1);
    ESSL_CHECK(cond);
    bb->termination = TERM_KIND_JUMP;
    bb->source = cond;
    // The conversion block is weighted as the less frequent path: a block of cost 10 gives it 4,
    // while the join block keeps the full 10.
    true_bb->cost = static_cast<float>(static_cast<double>(bb->cost) * 0.4);
    false_bb->cost = bb->cost;

    expression_operator plain;
    switch (n->expr.operation) {
    case EXPR_OP_FUN_TEXTUREEXTERNAL: plain = EXPR_OP_FUN_TEXTURE2D; break;
    case EXPR_OP_FUN_TEXTUREEXTERNALPROJ: plain = EXPR_OP_FUN_TEXTURE2DPROJ; break;
    case EXPR_OP_FUN_TEXTUREEXTERNALPROJ_W: plain = EXPR_OP_FUN_TEXTURE2DPROJ_W; break;
    default: assert(0 && "Unknown external sampler function"); return MEM_ERROR;
    }

    node *tex_lookup[3];
    control_dependent_operation *entries[3];
    // Lookup j reads slot offset + j, so a sampler at offset 6 uses 6, 7 and 8. The operand may be
    // null when there is no run-time index; the slot itself is carried by the extra information.
    for (int j = 0; j < 3; ++j) {
        node *t = _essl_new_builtin_function_call_expression(pool, plain, nullptr, c, nullptr);
        ESSL_CHECK(t);
        _essl_node_set_child(t, 0, operand);
        _essl_ensure_compatible_node(t, n);
        node_extra *x = _essl_create_extra_info(pool, t);
        ESSL_CHECK(x);
        x->address_multiplier = 1;
        if (sampler_info != nullptr) {
            x->address_symbols = sampler_info->address_symbols;
            x->address_offset = sampler_info->address_offset;
        }
        x->address_offset = x->address_offset + j;
        t->hdr.is_control_dependent = 1;
        entries[j] = _essl_clone_control_dependent_op(n, t, cfg, pool);
        ESSL_CHECK(entries[j]);
        tex_lookup[j] = t;
    }
    // Only the second and third lookups move to the conversion block. The first stays in bb ahead
    // of the branch, because its result serves both as the plain colour and as the source of Y.
    move_entry_to_front(bb, true_bb, entries[1]);
    move_entry_to_front(bb, true_bb, entries[2]);

    node *phi = _essl_new_phi_expression(pool, false_bb);
    ESSL_CHECK(phi);
    _essl_ensure_compatible_node(phi, n);
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->sampler_subst_dict, n, phi));
    // The lookup is marked as already rewritten to its phi, so the walk does not descend into it.
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->visited, n, phi));
    // The phi is marked finished as well. Its sources name bb and true_bb as the real join edges;
    // if finish_external_use handled it, bb would be mapped on to the join block itself.
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->visited, phi, phi));

    node *comps[3];
    for (int j = 0; j < 3; ++j) {
        // Each plane supplies a different component: Y is x of the first lookup, U is y of the
        // second and V is z of the third.
        comps[j] = swizzle(ctx, tex_lookup[j], {j}, n, 1);
        ESSL_CHECK(comps[j]);
    }
    node *yuv = make_color_space_conversion(ctx, comps, coeff);
    ESSL_CHECK(yuv);

    phi_source *src_plain = LIST_NEW(pool, phi_source);
    phi_source *src_yuv = LIST_NEW(pool, phi_source);
    phi_list *pl = LIST_NEW(pool, phi_list);
    if (src_plain == nullptr || src_yuv == nullptr || pl == nullptr) return MEM_ERROR;
    src_plain->source = tex_lookup[0];
    src_plain->join_block = bb;
    src_plain->next = phi->expr.u.phi.sources;
    phi->expr.u.phi.sources = src_plain;
    src_yuv->source = yuv;
    src_yuv->join_block = true_bb;
    src_yuv->next = phi->expr.u.phi.sources;
    phi->expr.u.phi.sources = src_yuv;
    pl->sym = nullptr;
    pl->phi_node = phi;
    pl->next = false_bb->phi_nodes;
    false_bb->phi_nodes = pl;

    // The original entry goes last, after the three clones have been made from it and the phi is
    // ready to take its place.
    _essl_remove_control_dependent_op_node(&bb->control_dependent_ops, n);
    return MEM_OK;
}

// Returns b itself if it was never split. If A was cut into A and B, and B into B and C, both A
// and B lead to C.
basic_block *find_last_created_bb(ctx_t *ctx, basic_block *b)
{
    for (;;) {
        basic_block *next = static_cast<basic_block *>(_essl_ptrdict_lookup(&ctx->bb_subst_dict, b));
        if (next == nullptr) return b;
        b = next;
    }
}

// Called for each node after its operands (and a phi's sources) have been
// substituted: a phi's sources now join from the block that ends each split
// block, and a rewritten lookup is replaced by its phi.
node *finish_external_use(void *vctx, node *n)
{
    ctx_t *ctx = static_cast<ctx_t *>(vctx);
    if (n->hdr.kind == EXPR_KIND_PHI) {
        for (phi_source *s = n->expr.u.phi.sources; s != nullptr; s = s->next)
            s->join_block = find_last_created_bb(ctx, s->join_block);
    }
    node *res = static_cast<node *>(_essl_ptrdict_lookup(&ctx->sampler_subst_dict, n));
    return res != nullptr ? res : n;
}

// The walk keeps its own stack: operand chains grow with the shader.
node *subst_external_use(ctx_t *ctx, node *n)
{
    assert(n != nullptr);
    return _essl_rewrite_operands_first(&ctx->temp_pool, &ctx->visited, n, finish_external_use, ctx);
}

memerr subst_external_uses(ctx_t *ctx, basic_block *b)
{
    if (b->source != nullptr) {
        b->source = subst_external_use(ctx, b->source);
        ESSL_CHECK(b->source);
    }
    for (control_dependent_operation *e = b->control_dependent_ops; e != nullptr; e = e->next) {
        assert(e->op->hdr.is_control_dependent);
        // The returned node can be dropped: replaced lookups have already left these lists, so an
        // entry's own node stays and only its operands change.
        ESSL_CHECK(subst_external_use(ctx, e->op));
    }
    for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) {
        p->phi_node = subst_external_use(ctx, p->phi_node);
        ESSL_CHECK(p->phi_node);
    }
    return MEM_OK;
}

memerr handle_function(ctx_t *ctx, symbol *fun)
{
    ptrset lookups;
    ESSL_CHECK(_essl_ptrset_init(&lookups, ctx->pool));
    for (unsigned i = 0; i < ctx->cfg->n_blocks; ++i) {
        for (control_dependent_operation *e = ctx->cfg->postorder_sequence[i]->control_dependent_ops; e != nullptr;
             e = e->next) {
            if (is_external_lookup(e->op)) ESSL_CHECK(_essl_ptrset_insert(&lookups, e));
        }
    }
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, &lookups);
    for (void *e; (e = _essl_ptrset_next(&it)) != nullptr;)
        ESSL_CHECK(add_color_space_conversion_code(ctx, static_cast<control_dependent_operation *>(e)));
    // Needed before the loops below, which go through the block sequences and must see the blocks
    // added by the splits.
    ESSL_CHECK(_essl_compute_dominance_information(ctx->pool, fun));
    // The dominance pass rebuilds the predecessor lists, not their counts,
    // which later phases (phi elimination, word clean-up) read.
    for (unsigned i = 0; i < ctx->cfg->n_blocks; ++i) {
        basic_block *b = ctx->cfg->output_sequence[i];
        b->predecessor_count = 0;
        for (predecessor_list *p = b->predecessors; p != nullptr; p = p->next) ++b->predecessor_count;
    }
    for (unsigned i = 0; i < ctx->cfg->n_blocks; ++i) ESSL_CHECK(subst_external_uses(ctx, ctx->cfg->postorder_sequence[i]));
    return MEM_OK;
}

}  // namespace

memerr _essl_rewrite_sampler_external_accesses(mempool *pool, symbol *fun, target_descriptor *desc,
                                               typestorage_context *ts_ctx, translation_unit *tu,
                                               ptrdict *fixup_symbols)
{
    ctx_t ctx;
    ESSL_CHECK(_essl_mempool_init(&ctx.temp_pool, 0, _essl_mempool_get_tracker(pool)));
    ctx.pool = pool;
    ctx.tu = tu;
    ctx.typestor_ctx = ts_ctx;
    ctx.cfg = fun->control_flow_graph;
    ctx.desc = desc;
    ctx.fixup_symbols = fixup_symbols;
    // The && chain stops at the first failure without leaving the function, so the temporary pool
    // is destroyed on success and failure alike.
    memerr ok = _essl_ptrdict_init(&ctx.visited, &ctx.temp_pool) &&
                _essl_ptrdict_init(&ctx.sampler_subst_dict, &ctx.temp_pool) &&
                _essl_ptrdict_init(&ctx.bb_subst_dict, &ctx.temp_pool) && handle_function(&ctx, fun);
    _essl_mempool_destroy(&ctx.temp_pool);
    return ok;
}

}  // namespace essl
