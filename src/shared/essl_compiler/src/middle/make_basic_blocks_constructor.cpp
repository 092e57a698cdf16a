// Basic-block construction of built-in constructors: broadcasts become swizzles,
// vectors become combines of argument slices, matrices become column lists.
#include "middle/make_basic_blocks_internal.h"

namespace essl {
namespace mbb {

namespace {

// Rewrites constructor calls for vectors and matrices into swizzles, combines and per-column
// lists. The entry point lowers the arguments first, treats a lone scalar specially, and otherwise
// reads the arguments as one flat run of components, with matrices taken column by column. Two
// cursors, the argument index and the component offset inside that argument, hold the position in
// the run and carry over from one result column to the next, so the columns have to be built in
// order. Conversion to the result's scalar type is done on each slice before it is placed.
const type_specifier *start_type_of(const node *cons)
{
    const type_specifier *t = cons->hdr.type;
    return t->basic_type == TYPE_MATRIX_OF ? t->child_type : t;
}

// Only the scalar part comes from `target`; the width stays that of the input, so an int vector of
// 2 going into a float vector of 4 becomes a float vector of 2. The type set last replaces
// whatever the node took from `cons`.
node *convert_to(make_basic_blocks_context *ctx, node *in, const type_specifier *target, const node *cons)
{
    node *c = _essl_new_type_convert_expression(ctx->pool, EXPR_OP_EXPLICIT_TYPE_CONVERT, in);
    ESSL_CHECK(c);
    _essl_ensure_compatible_node(c, cons);
    c->hdr.type = _essl_get_type_with_given_vec_size(ctx->typestor_context, target,
                                                     _essl_get_type_vec_size(in->hdr.type));
    ESSL_CHECK(c->hdr.type);
    return c;
}

// Gives all n components the same value; a caller can overwrite one component afterwards, as is
// done for identity columns. The element size follows the constructor's type, so the constant
// matches the columns it joins.
node *new_float_constant(make_basic_blocks_context *ctx, unsigned n, float value, const node *cons)
{
    node *c = _essl_new_constant_expression(ctx->pool, n);
    ESSL_CHECK(c);
    for (unsigned i = 0; i < n; ++i) c->expr.u.value[i] = ctx->desc->float_to_scalar(value);
    c->hdr.type =
        _essl_get_type_with_size(ctx->typestor_context, TYPE_FLOAT, n, _essl_get_scalar_size_for_type(cons->hdr.type));
    ESSL_CHECK(c->hdr.type);
    c->hdr.source_offset = cons->hdr.source_offset;
    return c;
}

// Components `offset` onwards of a vector, typed with the slice's length.
node *vector_slice(make_basic_blocks_context *ctx, node *arg, unsigned offset, unsigned len)
{
    unsigned size = _essl_get_type_size(arg->hdr.type);
    // A slice that covers the whole argument needs no new node, so the argument itself is returned
    // and stays shared.
    if (offset == 0 && len == size) return arg;
    assert(len <= 4);
    node *swz = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, arg);
    ESSL_CHECK(swz);
    swz->expr.u.swizzle = _essl_create_undef_swizzle();
    // Offset 1 with length 2 gives the indices 1, 2 and leaves the other two undefined.
    for (unsigned i = 0; i < len && i < 4; ++i) swz->expr.u.swizzle.indices[i] = (signed char)(offset + i);
    swz->hdr.source_offset = arg->hdr.source_offset;
    swz->hdr.type = _essl_get_type_with_given_vec_size(ctx->typestor_context, arg->hdr.type, len);
    ESSL_CHECK(swz->hdr.type);
    return swz;
}

// Places components 0 to len-1 of `in` at positions start_offset onwards of the combine. The
// caller must fill disjoint ranges, since a later call would overwrite the mask of an earlier one.
memerr append_child_to_combiner(mempool *pool, node *cmb, node *in, unsigned start_offset, unsigned len)
{
    // Read before the append, which raises the child count; the mask needs the number this child
    // will have.
    unsigned idx = cmb->hdr.n_children;
    unsigned size = _essl_get_type_vec_size(cmb->hdr.type);
    node *child = in;
    // A child has to line up with the result's positions. The second vec2 of a vec4 has start 2
    // and length 2, so its swizzle is undefined, undefined, 0, 1 and mask entries 2 and 3 name
    // child 1. A child that fills the result is used as it is.
    if (!(start_offset == 0 && len == size)) {
        child = _essl_new_unary_expression(pool, EXPR_OP_SWIZZLE, in);
        ESSL_CHECK(child);
        _essl_ensure_compatible_node(child, cmb);
        child->expr.u.swizzle = _essl_create_undef_swizzle();
        for (unsigned i = 0; i < len; ++i) child->expr.u.swizzle.indices[start_offset + i] = (signed char)i;
    }
    ESSL_CHECK(_essl_node_append_child(cmb, child, pool));
    for (unsigned i = 0; i < len; ++i) cmb->expr.u.combiner.mask[start_offset + i] = (signed char)idx;
    return MEM_OK;
}

node *new_combine(make_basic_blocks_context *ctx, const node *cons, const type_specifier *type)
{
    node *cmb = _essl_new_vector_combine_expression(ctx->pool, 0);
    ESSL_CHECK(cmb);
    _essl_ensure_compatible_node(cmb, cons);
    cmb->hdr.type = type;
    cmb->expr.u.combiner = _essl_create_undef_combiner();
    return cmb;
}

// `slicelen` is the wanted length on entry and the delivered length on return: it is cut to what
// the argument still has after `offset`, and the caller advances by the result.
node *create_slice_of_arg(make_basic_blocks_context *ctx, unsigned *slicelen, unsigned offset, node *arg,
                          const node *cons)
{
    unsigned size = _essl_get_type_size(arg->hdr.type);
    // An offset inside the argument keeps the cut length above zero, without which the caller's
    // loop would not advance.
    assert(offset < size);
    if (*slicelen > size - offset) *slicelen = size - offset;
    if (arg->hdr.type->basic_type != TYPE_MATRIX_OF) return vector_slice(ctx, arg, offset, *slicelen);
    const type_specifier *col_type = arg->hdr.type->child_type;
    unsigned rows = _essl_get_matrix_n_rows(arg->hdr.type);
    // Matrix components are counted down the columns. With 3 rows, offset 4 is column 1, row 1; a
    // slice of 4 from there takes 2 components of that column and then 2 from the top of column 2.
    unsigned col = offset / rows;
    unsigned row = offset % rows;
    const type_specifier *t = _essl_get_type_with_given_vec_size(ctx->typestor_context, col_type, *slicelen);
    ESSL_CHECK(t);
    node *cmb = new_combine(ctx, arg, t);
    ESSL_CHECK(cmb);
    unsigned pos = 0;
    while (pos < *slicelen) {
        unsigned take = *slicelen - pos;
        if (take > rows - row) take = rows - row;
        node *idx = new_int_constant(ctx, (int)col);
        ESSL_CHECK(idx);
        node *column = new_index_node(ctx, arg, idx, col_type);
        ESSL_CHECK(column);
        // The constructor's arguments are lowered already, so an index node created now has to be
        // lowered here.
        ESSL_CHECK(make_basic_blocks_expr_p(&column, ctx, 0));
        node *piece = vector_slice(ctx, column, row, take);
        ESSL_CHECK(piece);
        // This compares with the source matrix's own column type; conversion to the constructor's
        // scalar type is left to the caller.
        if (scalar_part_differs(piece->hdr.type, col_type)) {
            piece = convert_to(ctx, piece, col_type, cons);
            ESSL_CHECK(piece);
        }
        ESSL_CHECK(append_child_to_combiner(ctx->pool, cmb, piece, pos, take));
        pos += take;
        row = 0;
        col += 1;
    }
    // A single piece starts at 0 and has the full length, so it was appended without an aligning
    // swizzle and can stand for the combine.
    if (cmb->hdr.n_children == 1) return cmb->hdr.children[0];
    return cmb;
}

// Builds one vector of `veclen` components from the position the two cursors give, and leaves them
// at the first unused component. For a mat2 made from a vec3 and a float, the first call stops at
// component 2 of the vec3; the second takes that component and then the float.
node *create_vector_constructor_from_arglist(make_basic_blocks_context *ctx, const node *cons, unsigned veclen,
                                             unsigned *arg_offset, unsigned *elem_offset)
{
    assert(veclen <= 4);
    const type_specifier *start = start_type_of(cons);
    const type_specifier *t = _essl_get_type_with_given_vec_size(ctx->typestor_context, start, veclen);
    ESSL_CHECK(t);
    node *cmb = new_combine(ctx, cons, t);
    ESSL_CHECK(cmb);
    unsigned pos = 0;
    while (*arg_offset < cons->hdr.n_children && pos < veclen) {
        node *arg = cons->hdr.children[*arg_offset];
        unsigned len = veclen - pos;
        node *slice = create_slice_of_arg(ctx, &len, *elem_offset, arg, cons);
        ESSL_CHECK(slice);
        if (scalar_part_differs(slice->hdr.type, start)) {
            slice = convert_to(ctx, slice, start, cons);
            ESSL_CHECK(slice);
        }
        ESSL_CHECK(append_child_to_combiner(ctx->pool, cmb, slice, pos, len));
        pos += len;
        *elem_offset += len;
        // The cursor moves on only when the argument is used up. What remains of the last argument
        // is not read, as with the final component in a vec3 built from two vec2 values.
        if (*elem_offset >= _essl_get_type_size(arg->hdr.type)) {
            *arg_offset += 1;
            *elem_offset = 0;
        }
    }
    assert(pos == veclen);
    if (cmb->hdr.n_children == 1) return cmb->hdr.children[0];
    return cmb;
}

// Returns a constructor node with one child per column. This needs at least as many argument
// components as the matrix holds, or the length assertion in the vector builder fails.
node *create_matrix_constructor_from_arglist(make_basic_blocks_context *ctx, node *cons)
{
    const type_specifier *t = cons->hdr.type;
    unsigned n_cols = t->u.matrix_n_columns;
    unsigned rows = _essl_get_matrix_n_rows(t);
    node *res = _essl_new_builtin_constructor_expression(ctx->pool, n_cols);
    ESSL_CHECK(res);
    _essl_ensure_compatible_node(res, cons);
    // A matrix built from one matrix is matched by row and column rather than read as a flat run.
    // For a mat3 from a mat2, columns 0 and 1 take 2 rows each and get a zero below, and column 2
    // has no source and becomes 0, 0, 1.
    if (cons->hdr.n_children == 1 && cons->hdr.children[0]->hdr.type->basic_type == TYPE_MATRIX_OF) {
        node *src = cons->hdr.children[0];
        unsigned src_cols = src->hdr.type->u.matrix_n_columns;
        unsigned src_rows = _essl_get_matrix_n_rows(src->hdr.type);
        for (unsigned i = 0; i < n_cols; ++i) {
            node *col;
            if (i < src_cols) {
                unsigned arg_offset = 0;
                // Each column restarts the cursor at the top of the same source column, so surplus
                // source rows are skipped.
                unsigned elem_offset = i * src_rows;
                unsigned take = rows < src_rows ? rows : src_rows;
                col = create_vector_constructor_from_arglist(ctx, cons, take, &arg_offset, &elem_offset);
                ESSL_CHECK(col);
                if (src_rows < rows) {
                    node *ext = new_float_constant(ctx, rows - src_rows, 0.0f, cons);
                    ESSL_CHECK(ext);
                    if (i >= src_rows) ext->expr.u.value[i - src_rows] = ctx->desc->float_to_scalar(1.0f);
                    col = _essl_create_vector_combine_for_nodes(ctx->pool, ctx->typestor_context, col, ext, col);
                    ESSL_CHECK(col);
                }
            } else {
                col = new_float_constant(ctx, rows, 0.0f, cons);
                ESSL_CHECK(col);
                if (i < rows) col->expr.u.value[i] = ctx->desc->float_to_scalar(1.0f);
            }
            _essl_node_set_child(res, i, col);
        }
        return res;
    }
    unsigned arg_offset = 0;
    unsigned elem_offset = 0;
    // The cursors are declared outside the loop so that a column can begin in the middle of an
    // argument.
    for (unsigned i = 0; i < n_cols; ++i) {
        node *col = create_vector_constructor_from_arglist(ctx, cons, rows, &arg_offset, &elem_offset);
        ESSL_CHECK(col);
        _essl_node_set_child(res, i, col);
    }
    return res;
}

}  // namespace

node *make_basic_blocks_constructor(make_basic_blocks_context *ctx, node *n)
{
    // The arguments come first because the code below wraps or slices the child nodes exactly as
    // they stand.
    ESSL_CHECK(make_basic_blocks_expr_children(n, ctx, 0));
    const type_specifier *t = n->hdr.type;
    if (t->basic_type == TYPE_ARRAY_OF) return n;
    // A lone scalar would run out after one component in the general path, so it is spread over
    // the result here. Scalar results pass through to the general path, which returns the argument
    // or its conversion.
    if (n->hdr.n_children == 1 && _essl_get_type_size(n->hdr.children[0]->hdr.type) == 1) {
        node *scalar = n->hdr.children[0];
        if (t->basic_type == TYPE_MATRIX_OF) {
            const type_specifier *col_type = t->child_type;
            const type_specifier *one = _essl_get_type_with_given_vec_size(ctx->typestor_context, col_type, 1);
            ESSL_CHECK(one);
            if (scalar_part_differs(scalar->hdr.type, col_type)) {
                scalar = convert_to(ctx, scalar, one, n);
                ESSL_CHECK(scalar);
            }
            node *zero = _essl_new_constant_expression(ctx->pool, 1);
            ESSL_CHECK(zero);
            zero->expr.u.value[0] = ctx->desc->float_to_scalar(0.0f);
            zero->hdr.type = one;
            zero->hdr.source_offset = n->hdr.source_offset;
            unsigned rows = _essl_get_matrix_n_rows(t);
            unsigned cols = t->u.matrix_n_columns;
            // The matrix is written out as a full component list and then falls through to the
            // matrix path below. For a mat2 the children are s, 0, 0, s, which become the columns
            // (s, 0) and (0, s). The scalar and zero nodes are shared between positions.
            ESSL_CHECK(_essl_node_set_n_children(n, rows * cols, ctx->pool));
            for (unsigned j = 0; j < cols; ++j)
                for (unsigned i = 0; i < rows; ++i) n->hdr.children[j * rows + i] = i == j ? scalar : zero;
        } else if (_essl_get_type_vec_size(t) > 1) {
            if (scalar_part_differs(scalar->hdr.type, t)) {
                const type_specifier *one = _essl_get_type_with_given_vec_size(ctx->typestor_context, t, 1);
                ESSL_CHECK(one);
                scalar = convert_to(ctx, scalar, one, n);
                ESSL_CHECK(scalar);
            }
            // The node is changed in place into a swizzle that repeats component 0, so a vec3 gets
            // the indices 0, 0, 0 and an undefined fourth.
            n->hdr.kind = EXPR_KIND_UNARY;
            n->expr.operation = EXPR_OP_SWIZZLE;
            n->hdr.n_children = 1;
            n->hdr.children[0] = scalar;
            n->expr.u.swizzle = _essl_create_undef_swizzle();
            for (unsigned i = 0; i < _essl_get_type_vec_size(t) && i < 4; ++i) n->expr.u.swizzle.indices[i] = 0;
            return n;
        }
    }
    if (t->basic_type == TYPE_MATRIX_OF) {
        node *res = create_matrix_constructor_from_arglist(ctx, n);
        ESSL_CHECK(res);
        assert(res->hdr.n_children == t->u.matrix_n_columns);
        return res;
    }
    unsigned arg_offset = 0;
    unsigned elem_offset = 0;
    return create_vector_constructor_from_arglist(ctx, n, _essl_get_type_vec_size(t), &arg_offset, &elem_offset);
}

}  // namespace mbb
}  // namespace essl
