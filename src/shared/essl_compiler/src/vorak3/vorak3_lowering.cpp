// Address and texture lowering of the PP preschedule.
#include "vorak3/vorak3_lowering.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "common/essl_list.h"
#include "common/essl_str.h"
#include "common/symbol_table.h"

namespace essl {

namespace {

node *child(const node *n, unsigned i) { return _essl_node_get_child(n, i); }
unsigned vec_size(const node *n) { return _essl_get_type_vec_size(n->hdr.type); }

// Adds to a record's 14-bit signed address offset; false when the sum does
// not fit, which would address the wrong memory.
bool add_offset(node_extra *info, long long delta)
{
    // The sum is formed in 64 bits so that it cannot wrap before the range test. From 8190, adding
    // 1 gives 8191 and is accepted; adding 2 gives 8192 and is refused with the field unchanged.
    const long long v = static_cast<long long>(info->address_offset) + delta;
    if (v < -8192 || v > 8191) return false;
    info->address_offset = static_cast<int>(v);
    return true;
}

// Finishes a node built by hand: takes over the context of ref, if one is given, and lowers the
// node. Null passes through, so a failed construction is reported by the final return value.
node *fin(vorak3_preschedule_context *ctx, node *n, const node *ref)
{
    if (n == nullptr) return nullptr;
    if (ref != nullptr) _essl_ensure_compatible_node(n, ref);
    return vorak3_preschedule_single_node(ctx, n);
}

const type_specifier *with_size(vorak3_preschedule_context *ctx, const type_specifier *t, unsigned n)
{
    return _essl_get_type_with_given_vec_size(ctx->typestor_ctx, t, n);
}

const type_specifier *float_type(vorak3_preschedule_context *ctx, unsigned n)
{
    return _essl_get_type_with_default_size_for_target(ctx->typestor_ctx, TYPE_FLOAT, n, ctx->desc);
}

// Builds and lowers a swizzle of x with result type t. Components beyond the list stay undefined,
// and -1 in the list leaves a gap for another vector to fill, as in frag_coord. A null operand or
// type gives null, so calls can be nested and checked once at the end.
node *swizzle(vorak3_preschedule_context *ctx, node *x, std::initializer_list<int> idx, const type_specifier *t,
              const node *ref)
{
    if (x == nullptr || t == nullptr) return nullptr;
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, x);
    if (s == nullptr) return nullptr;
    _essl_ensure_compatible_node(s, ref);
    // The type is set after the node has been made compatible with ref, so that t stands and not a
    // type derived from ref.
    s->hdr.type = t;
    s->expr.u.swizzle = _essl_create_undef_swizzle();
    int i = 0;
    for (int c : idx) s->expr.u.swizzle.indices[i++] = static_cast<signed char>(c);
    return vorak3_preschedule_single_node(ctx, s);
}

node *component(vorak3_preschedule_context *ctx, node *x, int c, const node *ref)
{
    // The type of x is read to build the argument below, so null has to be caught before swizzle
    // could catch it.
    if (x == nullptr) return nullptr;
    return swizzle(ctx, x, {c}, with_size(ctx, x->hdr.type, 1), ref);
}

// Builds and lowers a binary operation. The caller names the result type because operands may
// differ from it, as in an index or a subvector access. If either operand is null the result is
// null, which carries an earlier failure outwards.
node *binary(vorak3_preschedule_context *ctx, node *a, expression_operator op, node *b, const type_specifier *t,
             const node *ref)
{
    if (a == nullptr || b == nullptr || t == nullptr) return nullptr;
    node *n = _essl_new_binary_expression(ctx->pool, a, op, b);
    if (n == nullptr) return nullptr;
    _essl_ensure_compatible_node(n, ref);
    n->hdr.type = t;
    return vorak3_preschedule_single_node(ctx, n);
}

node *call(vorak3_preschedule_context *ctx, expression_operator op, const type_specifier *t, const node *ref,
           node *a0 = nullptr, node *a1 = nullptr)
{
    if (t == nullptr) return nullptr;
    node *n = _essl_new_builtin_function_call_expression(ctx->pool, op, a0, a1, nullptr);
    if (n == nullptr) return nullptr;
    _essl_ensure_compatible_node(n, ref);
    n->hdr.type = t;
    return vorak3_preschedule_single_node(ctx, n);
}

// Puts the same value into each of the n components, converted to the target's scalar form.
node *float_constant(vorak3_preschedule_context *ctx, float value, unsigned n, const node *ref)
{
    node *c = _essl_new_constant_expression(ctx->pool, n);
    if (c == nullptr) return nullptr;
    _essl_ensure_compatible_node(c, ref);
    c->hdr.type = float_type(ctx, n);
    if (c->hdr.type == nullptr) return nullptr;
    for (unsigned i = 0; i < n; ++i) c->expr.u.value[i] = ctx->desc->float_to_scalar(value);
    return vorak3_preschedule_single_node(ctx, c);
}

symbol *global_symbol(vorak3_preschedule_context *ctx, const char *name)
{
    if (ctx->tu == nullptr || ctx->tu->root == nullptr) return nullptr;
    // The name is wrapped without a copy, so its characters must stay valid during the lookup; the
    // callers pass string literals.
    return _essl_symbol_table_lookup(ctx->tu->root->stmt.child_scope, _essl_cstring_to_string_nocopy(name));
}

// A load of a hidden uniform: the variable reference and the load, each lowered.
node *load_uniform(vorak3_preschedule_context *ctx, symbol *sym, node *address, const node *ref)
{
    // Without an address the whole variable is loaded through a fresh reference to sym. Callers
    // that want one table element pass an index expression instead, and sym is then not used.
    if (address == nullptr) {
        address = _essl_new_variable_reference_expression(ctx->pool, sym);
        if (address == nullptr) return nullptr;
        _essl_ensure_compatible_node(address, ref);
        address->hdr.type = sym->type;
        address = vorak3_preschedule_single_node(ctx, address);
        if (address == nullptr) return nullptr;
    }
    node *ld = _essl_new_load_expression(ctx->pool, ADDRESS_SPACE_UNIFORM, address);
    if (ld == nullptr) return nullptr;
    _essl_ensure_compatible_node(ld, ref);
    // The load takes the type of its address, so an indexed address yields one element of the
    // table and a plain reference yields the full variable.
    ld->hdr.type = address->hdr.type;
    return vorak3_preschedule_single_node(ctx, ld);
}

node *load_named_uniform(vorak3_preschedule_context *ctx, const char *name, const node *ref)
{
    symbol *sym = global_symbol(ctx, name);
    // A missing uniform gives null, which binary passes on, so the lowering of the input that
    // needs it fails as a whole.
    if (sym == nullptr) return nullptr;
    return load_uniform(ctx, sym, nullptr, ref);
}

node *int_constant(vorak3_preschedule_context *ctx, int value, const node *ref)
{
    node *c = _essl_new_constant_expression(ctx->pool, 1);
    if (c == nullptr) return nullptr;
    _essl_ensure_compatible_node(c, ref);
    // The constant takes the type of ref, here the index it will multiply, so both factors agree
    // in type.
    c->hdr.type = ref->hdr.type;
    c->expr.u.value[0] = ctx->desc->int_to_scalar(value);
    return vorak3_preschedule_single_node(ctx, c);
}

memerr append_symbol(mempool *pool, node_extra *info, symbol *sym)
{
    symbol_list *l = LIST_NEW(pool, symbol_list);
    ESSL_CHECK(l);
    l->sym = sym;
    l->next = nullptr;
    // The symbol goes to the end of the list, which keeps the order in which the address walk met
    // them. Working on the link itself makes an empty list the same case as a filled one; the cast
    // is needed because the record declares the list const.
    symbol_list **tail = const_cast<symbol_list **>(&info->address_symbols);
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = l;
    return MEM_OK;
}

// Walks an address: symbols and constant offsets into the record, the run-time
// part into *dyn (null when the address is constant). Constant offsets that the
// record's offset field cannot hold add up in *excess, which the caller moves
// into the run-time part.
memerr process_address(vorak3_preschedule_context *ctx, node_extra *info, address_space_kind as, node *address, node **dyn,
                       long long *excess)
{
    target_descriptor *desc = ctx->desc;
    // Each turn peels one member access or constant index off the outside of the address and goes
    // on with the aggregate below it, until a variable reference ends the walk.
    for (;;) {
        if (address == nullptr) return MEM_ERROR;
        if (address->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
            ESSL_CHECK(append_symbol(ctx->pool, info, address->expr.u.sym));
            *dyn = nullptr;
            return MEM_OK;
        }
        if (address->hdr.kind == EXPR_KIND_UNARY && address->expr.operation == EXPR_OP_MEMBER) {
            int member_offset;
            if (!_essl_cached_member_offset(ctx->member_offsets, desc, address->expr.u.member, as, &member_offset))
                return MEM_ERROR;
            const long long delta = member_offset;
            // A refused offset goes to the excess as a whole and the field keeps its value. With
            // 8000 in the field, a further 500 leaves 8000 there and puts 500 into the excess.
            if (!add_offset(info, delta)) *excess += delta;
            address = child(address, 0);
            continue;
        }
        if (address->hdr.kind == EXPR_KIND_BINARY && address->expr.operation == EXPR_OP_INDEX) {
            node *array = child(address, 0), *idx = child(address, 1);
            assert(array != nullptr && idx != nullptr && idx->hdr.type != nullptr);
            if (array == nullptr || idx == nullptr) return MEM_ERROR;
            info->is_indexed = 1;
            const unsigned stride = desc->get_array_stride(desc, address->hdr.type, as);
            if (idx->hdr.kind == EXPR_KIND_CONSTANT) {
                // A constant index costs no instruction: element 3 with a stride of 4 just adds 12
                // to the offset. The product is formed in 64 bits, so large arrays do not wrap
                // here.
                const long long k = desc->scalar_to_int(idx->expr.u.value[0]);
                if (!add_offset(info, k * stride)) *excess += k * stride;
                address = array;
                continue;
            }
            const int mult = info->address_multiplier;
            // The run-time part counts in units of the address multiplier, not of the offset. A
            // stride of 16 with a multiplier of 4 gives q = 4, so the index is multiplied by 4;
            // when q is 1 the index is used as it is.
            const unsigned q = mult > 0 ? stride / static_cast<unsigned>(mult) : stride;
            node *t = idx;
            if (q != 1) {
                t = binary(ctx, idx, EXPR_OP_MUL, int_constant(ctx, static_cast<int>(q), idx), idx->hdr.type, idx);
                ESSL_CHECK(t);
            }
            // The array may itself be an element or member of something larger. The recursive call
            // handles that part with the same record and excess, and its run-time part is then
            // added to this one, so a[i][j] becomes the scaled i plus the scaled j.
            ESSL_CHECK(process_address(ctx, info, as, array, dyn, excess));
            if (*dyn == nullptr) {
                *dyn = t;
            } else {
                *dyn = binary(ctx, *dyn, EXPR_OP_ADD, t, idx->hdr.type, idx);
                ESSL_CHECK(*dyn);
            }
            return MEM_OK;
        }
        return MEM_OK;
    }
}

// Builds a vector whose first three components are the position, scaled if the option asks for it,
// and whose fourth is the reciprocal of the position's fourth component.
node *frag_coord(vorak3_preschedule_context *ctx, node *n)
{
    node *p = call(ctx, EXPR_OP_FUN_VK3_POS, n->hdr.type, n);
    node *f = swizzle(ctx, p, {0, 1, 2}, with_size(ctx, n->hdr.type, 3), n);
    ESSL_CHECK(f);
    if (ctx->desc->options->vorak3_fragcoord_scale) {
        node *scale = load_named_uniform(ctx, "gl_vora_FragCoordScale", n);
        f = binary(ctx, f, EXPR_OP_MUL, scale, f->hdr.type, n);
        ESSL_CHECK(f);
    }
    node *w = call(ctx, EXPR_OP_FUN_RCP, with_size(ctx, n->hdr.type, 1), n, component(ctx, p, 3, n));
    // The two halves are laid out in the places they take in the result, each leaving the other's
    // components undefined, so that the combiner below can merge them without moving anything.
    node *fs = swizzle(ctx, f, {0, 1, 2, -1}, n->hdr.type, n);
    node *ws = swizzle(ctx, w, {-1, -1, -1, 0}, n->hdr.type, n);
    node *res = _essl_new_vector_combine_expression(ctx->pool, 2);
    if (res == nullptr || fs == nullptr || ws == nullptr) return nullptr;
    _essl_node_set_child(res, 0, fs);
    _essl_node_set_child(res, 1, ws);
    res->expr.u.combiner = _essl_create_undef_combiner();
    // The mask names the source for each component: child 0 supplies the first three and child 1
    // the last.
    res->expr.u.combiner.mask[0] = res->expr.u.combiner.mask[1] = res->expr.u.combiner.mask[2] = 0;
    res->expr.u.combiner.mask[3] = 1;
    return fin(ctx, res, n);
}

node *point_coord(vorak3_preschedule_context *ctx, node *n)
{
    node *p = call(ctx, EXPR_OP_FUN_VK3_POINT, n->hdr.type, n);
    // Without the option the raw coordinate is the result, and the hidden uniform is not looked
    // up.
    if (!ctx->desc->options->vorak3_pointcoord_scalebias) return p;
    node *sb = load_named_uniform(ctx, "gl_vora_PointCoordScaleBias", n);
    // One uniform holds both factors: the scale in its first two components and the bias in the
    // last two. A coordinate of 1.0 with scale 0.5 and bias 0.25 becomes 0.75.
    node *scale = swizzle(ctx, sb, {0, 1}, with_size(ctx, sb != nullptr ? sb->hdr.type : nullptr, 2), n);
    node *bias = swizzle(ctx, sb, {2, 3}, with_size(ctx, sb != nullptr ? sb->hdr.type : nullptr, 2), n);
    return binary(ctx, binary(ctx, p, EXPR_OP_MUL, scale, n->hdr.type, n), EXPR_OP_ADD, bias, n->hdr.type, n);
}

node *special_input(vorak3_preschedule_context *ctx, node *n, node_extra *info)
{
    const symbol_list *first = info->address_symbols;
    assert(first != nullptr);
    if (first == nullptr) return nullptr;
    // The first symbol only tells which input is meant. It is taken out of the record, since the
    // input is produced by an operation and not read from an address.
    info->address_symbols = first->next;
    const char *names[] = {"gl_FragCoord", "gl_PointCoord", "gl_FrontFacing", "gl_FBColor", "gl_FBDepth",
                           "gl_FBStencil"};
    // The index in the name table selects the case below, so the order of names and the case
    // numbers must change together. An unmatched name leaves -1 and ends in the default branch.
    int which = -1;
    for (int i = 0; i < 6; ++i) {
        if (_essl_string_cmp(first->sym->name, _essl_cstring_to_string_nocopy(names[i])) == 0) which = i;
    }
    switch (which) {
    case 0: return frag_coord(ctx, n);
    case 1: return point_coord(ctx, n);
    case 2: {
        const type_specifier *t = _essl_get_type_with_given_vec_size(ctx->typestor_ctx, n->hdr.type, 4);
        // The type is cloned before its basic type changes, because the type obtained above may be
        // shared with other nodes.
        type_specifier *ft = t != nullptr ? _essl_clone_type(ctx->pool, t) : nullptr;
        if (ft == nullptr) return nullptr;
        ft->basic_type = TYPE_FLOAT;
        node *m = call(ctx, EXPR_OP_FUN_VK3_MISC_VAL, ft, n);
        return swizzle(ctx, m, {0}, n->hdr.type, n);
    }
    case 3: return call(ctx, EXPR_OP_FUN_VK3_LD_RGB, n->hdr.type, n);
    case 4:
    case 5: {
        // Depth and stencil come from the same four-component read: component 0 is the depth and
        // component 1 the stencil.
        node *zs = call(ctx, EXPR_OP_FUN_VK3_LD_ZS, with_size(ctx, n->hdr.type, 4), n);
        return swizzle(ctx, zs, {which == 4 ? 0 : 1}, n->hdr.type, n);
    }
    default: assert(0 && "unknown special input"); return nullptr;
    }
}

bool is_simple_lookup(expression_operator op)
{
    // The test relies on the order of the operators in their enumeration. An operator inserted
    // inside one of these two spans would count as a simple lookup too.
    return (op >= EXPR_OP_FUN_TEXTURE1D && op <= EXPR_OP_FUN_TEXTURECUBELOD) ||
           (op >= EXPR_OP_FUN_TEXTURE2DLOD_EXT && op <= EXPR_OP_FUN_TEXTURECUBELOD_EXT);
}

bool is_swizzle(const node *n) { return n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_SWIZZLE; }

node *strip_coordinate(node *c)
{
    // Identity is judged over the swizzle's own width, so the first three components taken from a
    // four-component vector count as identity. The node returned can therefore be wider than the
    // coordinate was, which callers that do arithmetic on it must allow for.
    while (c != nullptr && c->hdr.kind == EXPR_KIND_UNARY && c->expr.operation == EXPR_OP_SWIZZLE &&
           _essl_is_identity_swizzle_sized(c->expr.u.swizzle, vec_size(c))) {
        c = child(c, 0);
        assert(c != nullptr);
    }
    return c;
}

// (width, height) of the sampler value v from the hidden size table.
node *texture_size(vorak3_preschedule_context *ctx, node *v, const node *ref)
{
    symbol *sizes = global_symbol(ctx, "gl_vora_textureGRADEXT_sizes");
    if (sizes == nullptr || v == nullptr) return nullptr;
    // The third component of the sampler value serves as the index into the size table.
    node *i = component(ctx, v, 2, ref);
    node *var = _essl_new_variable_reference_expression(ctx->pool, sizes);
    if (var == nullptr || i == nullptr) return nullptr;
    _essl_ensure_compatible_node(var, ref);
    var->hdr.type = sizes->type;
    var = vorak3_preschedule_single_node(ctx, var);
    node *a = binary(ctx, var, EXPR_OP_INDEX, i, sizes->type->child_type, ref);
    return load_uniform(ctx, sizes, a, ref);
}

// 0.5 * log2(max(dot(wh*wh, dx*dx), dot(wh*wh, dy*dy))).
node *lod_from_gradients(vorak3_preschedule_context *ctx, node *wh, node *dx, node *dy, const node *ref)
{
    if (wh == nullptr || dx == nullptr || dy == nullptr) return nullptr;
    const type_specifier *t1 = with_size(ctx, wh->hdr.type, 1);
    node *wh2 = binary(ctx, wh, EXPR_OP_MUL, wh, wh->hdr.type, ref);
    node *dx2 = binary(ctx, dx, EXPR_OP_MUL, dx, dx->hdr.type, ref);
    node *dy2 = binary(ctx, dy, EXPR_OP_MUL, dy, dy->hdr.type, ref);
    // The squares are taken per component first, so each dot product is the squared length of a
    // gradient in texels. For a 256 by 256 texture and dx = (1/64, 0) it is 65536 / 4096 = 16;
    // log2 gives 4, and half of that is level 2. Halving the logarithm replaces a square root.
    node *a = call(ctx, EXPR_OP_FUN_DOT, t1, ref, wh2, dx2);
    node *b = call(ctx, EXPR_OP_FUN_DOT, t1, ref, wh2, dy2);
    node *m = call(ctx, EXPR_OP_FUN_MAX, t1, ref, a, b);
    node *l = call(ctx, EXPR_OP_FUN_LOG2, t1, ref, m);
    return binary(ctx, float_constant(ctx, 0.5f, 1, ref), EXPR_OP_MUL, l, t1, ref);
}

node *gradient_lookup(vorak3_preschedule_context *ctx, node *n)
{
    const expression_operator op = n->expr.operation;
    node *sampler = child(n, 0);
    node_extra *info = _essl_create_extra_info(ctx->pool, n);
    ESSL_CHECK(info);
    info->address_multiplier = 1;
    node *coord = strip_coordinate(child(n, 1));
    node *s = is_swizzle(sampler) ? child(sampler, 0) : sampler;
    // The gradients are read here as children 2 and 3, before the child list is cut to three and
    // the level takes the place of the first one.
    node *lod = lod_from_gradients(ctx, texture_size(ctx, s, n), child(n, 2), child(n, 3), n);
    ESSL_CHECK(lod);
    // The lookup becomes its explicit-level counterpart. The last branch stands for the remaining
    // projective form, as the caller admits just these three operators.
    n->expr.operation = op == EXPR_OP_FUN_TEXTURE2DGRAD_EXT       ? EXPR_OP_FUN_TEXTURE2DLOD
                        : op == EXPR_OP_FUN_TEXTURE2DPROJGRAD_EXT ? EXPR_OP_FUN_TEXTURE2DPROJLOD
                                                                  : EXPR_OP_FUN_TEXTURE2DPROJLOD_W;
    ESSL_CHECK(_essl_node_set_n_children(n, 3, ctx->pool));
    _essl_node_set_child(n, 0, s);
    _essl_node_set_child(n, 1, coord);
    _essl_node_set_child(n, 2, lod);
    return n;
}

node *subvector(vorak3_preschedule_context *ctx, node *v, node *k, const node *ref)
{
    return binary(ctx, v, EXPR_OP_SUBVECTOR_ACCESS, k, with_size(ctx, v->hdr.type, 1), ref);
}

// The face-plane projection of v: (0.5, 0.5) * (v[s], v[t]) * sign / |v[major]|.
node *face_projection(vorak3_preschedule_context *ctx, node *v, node *rind, node *sgn, node *div, const node *ref)
{
    // The offset coordinates come from sums that may have failed, so null has to be caught before
    // the type of v is read.
    if (v == nullptr) return nullptr;
    const type_specifier *t2 = with_size(ctx, v->hdr.type, 2);
    node *s = subvector(ctx, v, component(ctx, rind, 0, ref), ref);
    node *t = subvector(ctx, v, component(ctx, rind, 1, ref), ref);
    node *pair = _essl_new_vector_combine_expression(ctx->pool, 2);
    // Each scalar is spread over both components, so the combiner can pick the first from one and
    // the second from the other.
    node *ss = swizzle(ctx, s, {0, 0}, t2, ref), *ts = swizzle(ctx, t, {0, 0}, t2, ref);
    if (pair == nullptr || ss == nullptr || ts == nullptr) return nullptr;
    _essl_node_set_child(pair, 0, ss);
    _essl_node_set_child(pair, 1, ts);
    pair->expr.u.combiner = _essl_create_undef_combiner();
    pair->expr.u.combiner.mask[0] = 0;
    pair->expr.u.combiner.mask[1] = 1;
    _essl_ensure_compatible_node(pair, ref);
    pair->hdr.type = t2;
    pair = vorak3_preschedule_single_node(ctx, pair);
    // For v = (4, 2, -1), rind = (2, 1), both signs -1 and div = 0, the pair is (-1, 2), the
    // signed half is (0.5, -1), and division by 4 gives (0.125, -0.25). No bias is added, since it
    // would cancel in the differences the caller forms.
    node *num = binary(ctx, float_constant(ctx, 0.5f, 2, ref), EXPR_OP_MUL, binary(ctx, pair, EXPR_OP_MUL, sgn, t2, ref),
                       t2, ref);
    node *major = subvector(ctx, v, div, ref);
    // The major component is spread to two components so that the division works on the pair, and
    // its magnitude is used because the direction is already in sgn.
    node *den = call(ctx, EXPR_OP_FUN_ABS, t2, ref, swizzle(ctx, major, {0, 0}, t2, ref));
    return binary(ctx, num, EXPR_OP_DIV, den, t2, ref);
}

node *cube_gradient_lookup(vorak3_preschedule_context *ctx, node *n)
{
    node *sampler = child(n, 0);
    node_extra *info = _essl_create_extra_info(ctx->pool, n);
    ESSL_CHECK(info);
    info->address_multiplier = 1;
    // The sums with the gradients below need the three components themselves: a coordinate that is
    // the first three of a wider vector keeps its swizzle.
    node *c = strip_coordinate(child(n, 1));
    if (vec_size(c) != 3) c = child(n, 1);
    assert(vec_size(c) == 3);
    node *dx = child(n, 2), *dy = child(n, 3);
    const type_specifier *t3 = c->hdr.type, *t2 = with_size(ctx, t3, 2), *t1 = with_size(ctx, t3, 1);
    // The gradients are turned into two neighbouring directions. These are projected like the
    // coordinate itself, and the differences on the face plane then serve as two-dimensional
    // gradients.
    node *tx = binary(ctx, c, EXPR_OP_ADD, dx, t3, n);
    node *ty = binary(ctx, c, EXPR_OP_ADD, dy, t3, n);
    node *m = call(ctx, EXPR_OP_FUN_VK3_MOV_CUBEMAP, with_size(ctx, t3, 4), n, swizzle(ctx, c, {0, 1, 2}, t3, n));
    // The fourth component of the cube map move selects the row of the constant table for the
    // face.
    node *face = component(ctx, m, 3, n);
    symbol *enc = global_symbol(ctx, "gl_vora_CubeGradEncConst");
    if (enc == nullptr || face == nullptr) return nullptr;
    node *var = _essl_new_variable_reference_expression(ctx->pool, enc);
    ESSL_CHECK(var);
    _essl_ensure_compatible_node(var, n);
    var->hdr.type = enc->type;
    var = vorak3_preschedule_single_node(ctx, var);
    node *e = load_uniform(ctx, enc, binary(ctx, var, EXPR_OP_INDEX, face, enc->type->child_type, n), n);
    ESSL_CHECK(e);
    // The table stores component numbers plus one, so that component 0 can carry a sign as well. A
    // row starting (-3, -2, 1) gives div = 0, sgn = (-1, -1) and rind = (2, 1).
    node *div = binary(ctx, component(ctx, e, 2, n), EXPR_OP_ADD, float_constant(ctx, -1.0f, 1, n), t1, n);
    node *ind = swizzle(ctx, e, {0, 1}, with_size(ctx, e->hdr.type, 2), n);
    node *sgn = call(ctx, EXPR_OP_FUN_SIGN, t2, n, ind);
    node *rind = binary(ctx, call(ctx, EXPR_OP_FUN_ABS, t2, n, ind), EXPR_OP_ADD, float_constant(ctx, -1.0f, 2, n), t2, n);
    if (div == nullptr || sgn == nullptr || rind == nullptr) return nullptr;
    // The neighbours use the constants of the coordinate's face even if they would fall on another
    // one, so that the three points lie on one plane and can be subtracted.
    node *pc = face_projection(ctx, c, rind, sgn, div, n);
    // The differences run from the neighbour to the centre. Their sign does not matter, because
    // lod_from_gradients squares them.
    node *dxp = binary(ctx, pc, EXPR_OP_SUB, face_projection(ctx, tx, rind, sgn, div, n), t2, n);
    node *dyp = binary(ctx, pc, EXPR_OP_SUB, face_projection(ctx, ty, rind, sgn, div, n), t2, n);
    node *s = is_swizzle(sampler) ? child(sampler, 0) : sampler;
    node *lod = lod_from_gradients(ctx, texture_size(ctx, s, n), dxp, dyp, n);
    ESSL_CHECK(lod);
    n->expr.operation = EXPR_OP_FUN_TEXTURECUBELOD;
    // The coordinate c stays the three-component direction; the projections served just for the
    // level, which replaces the gradients as the third child.
    ESSL_CHECK(_essl_node_set_n_children(n, 3, ctx->pool));
    _essl_node_set_child(n, 0, s);
    _essl_node_set_child(n, 1, c);
    _essl_node_set_child(n, 2, lod);
    return n;
}

}  // namespace

// Recognises a sampler that is a uniform load of one optimized sampler symbol and returns that
// load's record, with the load's own index, or null, in *operand. In other cases it returns null
// and *operand stays the sampler itself, so the caller can use it unchanged.
node_extra *_essl_vorak3_resolve_sampler(node *sampler, node **operand, symbol **sampler_symbol,
                                         essl_bool accept_bare_load)
{
    *operand = sampler;
    if (sampler_symbol != nullptr) *sampler_symbol = nullptr;
    // A load without a swizzle around it counts just when the caller allows it.
    if (!is_swizzle(sampler) && !accept_bare_load) return nullptr;
    node *p = is_swizzle(sampler) ? child(sampler, 0) : sampler;
    if (p == nullptr || p->hdr.kind != EXPR_KIND_LOAD || p->expr.u.load_store.address_space != ADDRESS_SPACE_UNIFORM)
        return nullptr;
    node_extra *x = _essl_get_extra_info(p);
    assert(x != nullptr);
    // More than one symbol, or one that is not an optimized sampler, cannot be folded into the
    // lookup's record.
    if (x == nullptr || x->address_symbols == nullptr || x->address_symbols->next != nullptr ||
        !_essl_is_optimized_sampler_symbol(x->address_symbols->sym))
        return nullptr;
    *operand = _essl_node_get_n_children(p) > 0 ? child(p, 0) : nullptr;
    if (sampler_symbol != nullptr) *sampler_symbol = x->address_symbols->sym;
    return x;
}

node *vorak3_preschedule_memory_operation(vorak3_preschedule_context *ctx, node *n)
{
    const address_space_kind as = n->expr.u.load_store.address_space;
    node *address = _essl_node_get_n_children(n) > 0 ? child(n, 0) : nullptr;
    // The type decides the address multiplier. A store may have no type of its own, so the stored
    // value's type comes next and the address type last.
    const type_specifier *t = n->hdr.type;
    if (t == nullptr && n->hdr.kind == EXPR_KIND_STORE && _essl_node_get_n_children(n) > 1 && child(n, 1) != nullptr)
        t = child(n, 1)->hdr.type;
    if (t == nullptr && address != nullptr) t = address->hdr.type;
    assert(t != nullptr);
    if (t == nullptr) return nullptr;
    node_extra *info = _essl_create_extra_info(ctx->pool, n);
    ESSL_CHECK(info);
    // The multiplier is cut to its low five bits, so the record holds a value from 0 to 31. Zero
    // is treated as 1 or left out of divisions further on.
    info->address_multiplier = static_cast<int>(ctx->desc->get_address_multiplier(ctx->desc, t, as) & 0x1fu);
    info->is_indexed = 0;
    node *dyn = nullptr;
    long long excess = 0;
    if (address != nullptr) ESSL_CHECK(process_address(ctx, info, as, address, &dyn, &excess));
    if (excess != 0) {
        // Beyond the offset field (large arrays and structures): the field takes
        // what it still can, so that the run-time part stays small (registers
        // hold it as a float), and the rest is added at run time, in
        // address-multiplier units.
        const long long mult = info->address_multiplier > 0 ? info->address_multiplier : 1;
        // With 8000 in the field, an excess of 500 and a multiplier of 4, the room is 191. Rounded
        // down to a multiple of 4, 188 moves into the field, which becomes 8188, and the remaining
        // 312 turns into a run-time addend of 78.
        const long long room = excess > 0 ? 8191 - info->address_offset : -8192 - info->address_offset;
        const long long part = (excess > 0 ? std::min(room, excess) : std::max(room, excess)) / mult * mult;
        if (add_offset(info, part)) excess -= part;
        // What is left must be a whole number of multiplier units and fit an int, or the address
        // cannot be expressed and lowering fails.
        if (excess % mult != 0 || excess / mult < INT_MIN || excess / mult > INT_MAX) return nullptr;
    }
    if (excess != 0) {
        node *c = _essl_new_constant_expression(ctx->pool, 1);
        ESSL_CHECK(c);
        _essl_ensure_compatible_node(c, n);
        c->hdr.type = _essl_get_type_with_default_size_for_target(ctx->typestor_ctx, TYPE_INT, 1, ctx->desc);
        ESSL_CHECK(c->hdr.type);
        const long long mult = info->address_multiplier > 0 ? info->address_multiplier : 1;
        c->expr.u.value[0] = ctx->desc->int_to_scalar(static_cast<int>(excess / mult));
        c = vorak3_preschedule_single_node(ctx, c);
        ESSL_CHECK(c);
        // An address that was constant so far now has a run-time part, so the record has to say
        // that it is indexed.
        info->is_indexed = 1;
        dyn = dyn == nullptr ? c : binary(ctx, dyn, EXPR_OP_ADD, c, dyn->hdr.type, dyn);
        ESSL_CHECK(dyn);
    }
    // The address expression is replaced by its run-time part alone; null here means that symbols
    // and offset in the record describe the address completely.
    if (_essl_node_get_n_children(n) > 0) _essl_node_set_child(n, 0, dyn);
    // Special inputs are replaced by another expression, so the caller has to go on with the
    // returned node and not with n.
    if (n->hdr.kind == EXPR_KIND_LOAD && as == ADDRESS_SPACE_FRAGMENT_SPECIAL) {
        assert(dyn == nullptr);
        return special_input(ctx, n, info);
    }
    return n;
}

node *vorak3_preschedule_texture_operation(vorak3_preschedule_context *ctx, node *n)
{
    // A lookup without a sampler operand is returned as it came.
    if (_essl_node_get_n_children(n) == 0 || child(n, 0) == nullptr) return n;
    const expression_operator op = n->expr.operation;
    // Gradient lookups leave early because they build their own record and rewrite their children
    // to the explicit-level form.
    if (op >= EXPR_OP_FUN_TEXTURE2DGRAD_EXT && op <= EXPR_OP_FUN_TEXTURE2DPROJGRAD_W_EXT) return gradient_lookup(ctx, n);
    if (op == EXPR_OP_FUN_TEXTURECUBEGRAD_EXT) return cube_gradient_lookup(ctx, n);
    if (!is_simple_lookup(op)) return n;
    node_extra *info = _essl_create_extra_info(ctx->pool, n);
    ESSL_CHECK(info);
    // This value holds when the sampler is not folded; otherwise the load's multiplier replaces it
    // below.
    info->address_multiplier = 1;
    node *operand = nullptr;
    // The vector simplification of the middle end may have dropped the swizzle
    // that wraps the sampler load.
    node_extra *sx = _essl_vorak3_resolve_sampler(child(n, 0), &operand, nullptr, ESSL_TRUE);
    if (sx != nullptr) {
        // The lookup takes over the address of the sampler load, so the load itself is no longer
        // needed as its operand. The symbol list is shared with the load's record, not copied.
        info->address_offset = sx->address_offset;
        info->address_multiplier = sx->address_multiplier;
        info->address_symbols = sx->address_symbols;
    }
    // The sampler operand is now the load's run-time index, null for a constant sampler, or the
    // original sampler value if nothing was folded.
    _essl_node_set_child(n, 0, operand);
    if (_essl_node_get_n_children(n) > 1) _essl_node_set_child(n, 1, strip_coordinate(child(n, 1)));
    // The extension forms with an explicit level are mapped to the plain ones, so later steps see
    // a single operator for each; other lookups keep theirs.
    switch (op) {
    case EXPR_OP_FUN_TEXTURE2DLOD_EXT: n->expr.operation = EXPR_OP_FUN_TEXTURE2DLOD; break;
    case EXPR_OP_FUN_TEXTURE2DPROJLOD_EXT: n->expr.operation = EXPR_OP_FUN_TEXTURE2DPROJLOD; break;
    case EXPR_OP_FUN_TEXTURE2DPROJLOD_W_EXT: n->expr.operation = EXPR_OP_FUN_TEXTURE2DPROJLOD_W; break;
    case EXPR_OP_FUN_TEXTURECUBELOD_EXT: n->expr.operation = EXPR_OP_FUN_TEXTURECUBELOD; break;
    default: break;
    }
    return n;
}

}  // namespace essl
