// The geometry-processor target descriptor and the type layout, cycle and
// memory hooks that live beside it. Layout units are scalar components; four
// make one GP register and array elements start on a register boundary.
#include "voragx/voragx_target.h"

#include "backend/arithmetic.h"
#include "backend/backend_common.h"
#include "backend/struct_layout_memo.h"
#include "common/work_counters.h"
#include "voragx/voragx_entry_point.h"

namespace essl {

namespace {

// Spaces the program writes into the constant registers: with the constant
// store workaround, their scalars take whole component pairs.
essl_bool is_writeable_constant_register_variable(address_space_kind kind)
{
    // Kinds that are not listed take the default and count as writeable, so a new address space
    // gets pair rounding under the workaround until it is added to the cases above.
    switch (kind) {
    case ADDRESS_SPACE_UNKNOWN:
    case ADDRESS_SPACE_UNIFORM:
    case ADDRESS_SPACE_ATTRIBUTE:
    case ADDRESS_SPACE_VERTEX_VARYING:
    case ADDRESS_SPACE_FRAGMENT_VARYING:
    case ADDRESS_SPACE_FRAGMENT_SPECIAL:
    case ADDRESS_SPACE_FRAGMENT_OUT: return ESSL_FALSE;
    default: return ESSL_TRUE;
    }
}

// Rounds up to an even component count only when the option is on and the space is writeable: 1
// becomes 2 and 3 becomes 4, while 2 and 4 stay. In all other cases v comes back unchanged.
unsigned round_even(const target_descriptor *desc, unsigned v, address_space_kind kind)
{
    if (desc->options->voragx_constant_store_workaround && is_writeable_constant_register_variable(kind)) {
        return (v + 1u) & ~1u;
    }
    return v;
}

// Divides instead of masking, so the alignment need not be a power of two; 5 rounded to 4 gives 8
// / 4 * 4 = 8. An alignment of 0 means no rounding and keeps the division from failing.
unsigned round_up(unsigned v, unsigned a) { return a == 0 ? v : (v + a - 1u) / a * a; }

// Cycle numbers fall as execution proceeds, so the earliest word has the larger one. With first at
// 7 and last at 3 the block takes 7 - 3 + 1 = 5 cycles, both ends counted. A block without words
// costs 0.
int cycles_for_block(basic_block *b)
{
    const instruction_word *first = static_cast<const instruction_word *>(b->earliest_instruction_word);
    const instruction_word *last = static_cast<const instruction_word *>(b->latest_instruction_word);
    if (first == nullptr || last == nullptr) return 0;
    return first->cycle - last->cycle + 1;
}

int cycles_for_jump(jump_taken_enum taken) { return taken == JUMP_TAKEN ? 5 : 0; }

essl_bool is_variable_in_indexable_memory(symbol *sym)
{
    return sym->address_space != ADDRESS_SPACE_ATTRIBUTE ? ESSL_TRUE : ESSL_FALSE;
}

// Weighs a node by its kind, then by its operation. Advanced functions are multiples of
// adv_fun_cost, so the two public weight hooks share this one table and differ only in that
// factor. Kinds and operations not named weigh 1.
int voragx_op_weight(node *n, int adv_fun_cost)
{
    switch (n->hdr.kind) {
    // These kinds weigh nothing, whatever adv_fun_cost is.
    case EXPR_KIND_PHI:
    case EXPR_KIND_DONT_CARE:
    case EXPR_KIND_TRANSFER:
    case EXPR_KIND_DEPEND:
    case EXPR_KIND_VORAGX_STORE_CONSTRUCTOR:
    case EXPR_KIND_VECTOR_COMBINE: return 0;
    // An attribute load weighs half as much as a load from any other address space.
    case EXPR_KIND_LOAD: return n->expr.u.load_store.address_space == ADDRESS_SPACE_ATTRIBUTE ? 1 : 2;
    case EXPR_KIND_UNARY:
    case EXPR_KIND_BINARY:
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        switch (n->expr.operation) {
        case EXPR_OP_NEGATE:
        case EXPR_OP_SWIZZLE: return 0;
        case EXPR_OP_DIV:
        case EXPR_OP_FUN_EXP:
        case EXPR_OP_FUN_LOG:
        case EXPR_OP_FUN_EXP2:
        case EXPR_OP_FUN_LOG2:
        case EXPR_OP_FUN_INVERSESQRT:
        case EXPR_OP_FUN_RCP:
        case EXPR_OP_FUN_RCC:
        case EXPR_OP_FUN_VORAGX_FIXED_EXP2:
        case EXPR_OP_FUN_VORAGX_LOG2_FIXED: return adv_fun_cost;
        case EXPR_OP_FUN_POW:
        case EXPR_OP_FUN_SQRT:
        case EXPR_OP_FUN_SIN:
        case EXPR_OP_FUN_COS: return 2 * adv_fun_cost;
        case EXPR_OP_FUN_TAN:
        case EXPR_OP_FUN_ASIN:
        case EXPR_OP_FUN_ACOS:
        case EXPR_OP_FUN_ATAN: return 3 * adv_fun_cost;
        default: return 1;
        }
    default: return 1;
    }
}

}  // namespace

// Builds the descriptor in `pool`. It keeps the options pointer rather than a copy, and
// round_even() reads through it on layout queries, so the options must live as long as the
// descriptor does.
target_descriptor *_essl_voragx_new_target_descriptor(mempool *pool, target_kind kind, compiler_options *options)
{
    assert(kind == TARGET_VERTEX_SHADER);
    target_descriptor *d = static_cast<target_descriptor *>(_essl_mempool_alloc(pool, sizeof(target_descriptor)));
    ESSL_CHECK(d);
    d->name = "voragx";
    d->kind = kind;
    // The core follows from the hardware revision family. An unknown family asserts, and yields a
    // null descriptor where asserts are compiled out.
    switch (_essl_hw_rev_family(options->hw_rev)) {
    case 0: d->core = CORE_VORA_GX; break;
    case 1: d->core = CORE_VORA_K5_GP; break;
    default: assert(0 && "Unknown core"); return nullptr;
    }
    d->options = options;
    d->has_high_precision = 1;
    d->fragment_side_has_high_precision = 0;
    d->has_entry_point = 1;
    d->has_texturing_support = 0;
    d->csel_weight_limit = 65;
    d->blockelim_weight_limit = 10;
    d->branch_condition_subcycle = 1;
    d->control_dep_options = 6;
    d->expand_builtins_options = 0;
    d->no_store_load_forwarding_optimisation = 1;
    d->no_elimination_of_statically_indexed_arrays = 1;
    d->enable_proactive_shaders = 1;
    d->enable_vscpu_calc = 1;
    // Runs before the hook assignments below, so those win for any field that both of them set.
    _essl_backend_set_scalar_hooks(d);
    d->driver = _essl_voragx_driver;
    d->insert_entry_point = _essl_voragx_insert_entry_point;
    d->get_type_alignment = _essl_voragx_get_type_alignment;
    d->get_type_size = _essl_voragx_get_type_size;
    d->get_type_member_offset = _essl_voragx_get_type_member_offset;
    d->get_array_stride = _essl_voragx_get_array_stride;
    d->get_address_multiplier = _essl_voragx_get_address_multiplier;
    d->get_size_for_type_and_precision = SIZE_FP32;
    d->cycles_for_block = cycles_for_block;
    d->cycles_for_jump = cycles_for_jump;
    d->custom_cycle_count = nullptr;
    d->is_variable_in_indexable_memory = is_variable_in_indexable_memory;
    d->get_op_weight_scheduler = _essl_voragx_op_weight_scheduler;
    d->get_op_weight_realistic = _essl_voragx_op_weight_realistic;
    d->serializer_opts = SERIALIZER_OPT_WRITE_PROGRAM_ADDRESSES;
    return d;
}

symbol *_essl_voragx_insert_entry_point(mempool *pool, typestorage_context *ts, translation_unit *tu, node *root,
                                        symbol *main_sym)
{
    return _essl_voragx_build_vertex_entry_point(pool, ts, tu, root, main_sym);
}

// With a factor of 5, a division weighs 5, a power 10 and a tangent 15.
int _essl_voragx_op_weight_realistic(node *n) { return voragx_op_weight(n, 5); }
// With a factor of 10 the same three weigh 10, 20 and 30 while plain operations stay at 1, so the
// scheduler sees advanced functions as twice as dear against the rest.
int _essl_voragx_op_weight_scheduler(node *n) { return voragx_op_weight(n, 10); }

namespace {

using layout_memo = struct_layout_memo;

// Declared ahead because size and alignment recurse into each other through the struct layout:
// aligning a struct needs the sizes of its members.
unsigned type_size(const target_descriptor *desc, const type_specifier *t, address_space_kind kind,
                   layout_memo *memo);
// Callers supply `scratch` and read the field they want in the same statement, while it is still
// alive.
const layout_memo::entry &gp_struct_layout(const target_descriptor *desc, const type_specifier *t,
                                           address_space_kind kind, layout_memo *memo, layout_memo::entry *scratch);

// Arrays and matrices take the alignment of their child type, so the recursion ends at a basic
// type or a struct.
unsigned type_alignment(const target_descriptor *desc, const type_specifier *t, address_space_kind kind,
                        layout_memo *memo)
{
    switch (t->basic_type) {
    case TYPE_ARRAY_OF: return type_alignment(desc, t->child_type, kind, memo);
    case TYPE_STRUCT: {
        layout_memo::entry scratch;
        return gp_struct_layout(desc, t, kind, memo, &scratch).align;
    }
    case TYPE_MATRIX_OF: return type_alignment(desc, t->child_type, kind, memo);
    default: {
        unsigned a = t->u.basic.vec_size;
        // Three components align like four, which leaves 1, 2 or 4. An attribute is forced to 4,
        // so each starts its own register. The final rounding then only matters for scalars, which
        // go from 1 to 2 in writeable spaces under the workaround.
        if (a == 3) a = 4;
        if (kind == ADDRESS_SPACE_ATTRIBUTE) a = 4;
        return round_even(desc, a, kind);
    }
    }
}

// Size and alignment of a struct type (at least 4).
const layout_memo::entry &gp_struct_layout(const target_descriptor *desc, const type_specifier *t,
                                           address_space_kind kind, layout_memo *memo, layout_memo::entry *scratch)
{
    // Both callbacks hand the same memo down, so nested structs share it with the outer one.
    return struct_layout(
        t, 4, memo, scratch, [&](const type_specifier *m) { return type_alignment(desc, m, kind, memo); },
        [&](const type_specifier *m) { return type_size(desc, m, kind, memo); });
}

// The outer rounding to 4 puts each element on a register boundary: a float has size 1 and
// alignment 1 but a stride of 4, and a three-component vector goes from 3 to 4.
unsigned array_stride(const target_descriptor *desc, const type_specifier *t, address_space_kind kind,
                      layout_memo *memo)
{
    unsigned a = type_alignment(desc, t, kind, memo);
    unsigned s = type_size(desc, t, kind, memo);
    return round_up(round_up(s, a), 4);
}

// A vector's size leaves out the padding its alignment implies: three components have size 3 with
// alignment 4, unless pair rounding makes the size 4. Code that places elements in a row must use
// array_stride() instead.
unsigned type_size(const target_descriptor *desc, const type_specifier *t, address_space_kind kind,
                   layout_memo *memo)
{
    switch (t->basic_type) {
    case TYPE_ARRAY_OF:
        return (unsigned)t->u.array_size * array_stride(desc, t->child_type, kind, memo);
    case TYPE_STRUCT: {
        layout_memo::entry scratch;
        return gp_struct_layout(desc, t, kind, memo, &scratch).size;
    }
    // Each column takes a full register whatever its row count, so two columns give 8. The product
    // is already even and the rounding leaves it alone.
    case TYPE_MATRIX_OF: return round_even(desc, 4u * t->u.matrix_n_columns, kind);
    default: return round_even(desc, t->u.basic.vec_size, kind);
    }
}

}  // namespace

unsigned _essl_voragx_get_type_alignment(const target_descriptor *desc, const type_specifier *t,
                                         address_space_kind kind)
{
    // A fresh memo per query means one memo sees a single descriptor and address space, both of
    // which affect the layout. Keep that if memos are ever made to live longer.
    layout_memo memo;
    return type_alignment(desc, t, kind, &memo);
}

unsigned _essl_voragx_get_type_size(const target_descriptor *desc, const type_specifier *t, address_space_kind kind)
{
    layout_memo memo;
    return type_size(desc, t, kind, &memo);
}

unsigned _essl_voragx_get_array_stride(const target_descriptor *desc, const type_specifier *t, address_space_kind kind)
{
    layout_memo memo;
    return array_stride(desc, t, kind, &memo);
}

// `sd` must be a member of a struct with its parent type set. The offset comes from the same
// alignment and size rules as the struct layout, so a change to those rules reaches both.
int _essl_voragx_get_type_member_offset(const target_descriptor *desc, const single_declarator *sd,
                                        address_space_kind kind)
{
    assert(sd->parent_type != ((void *)0) && sd->parent_type->basic_type == TYPE_STRUCT);
    layout_memo memo;
    return struct_member_offset(
        sd, [&](const type_specifier *t) { return type_alignment(desc, t, kind, &memo); },
        [&](const type_specifier *t) { return type_size(desc, t, kind, &memo); });
}

// One address step spans four components, one register, for every type and space. This fits
// array_stride(), whose results are multiples of 4.
unsigned _essl_voragx_get_address_multiplier(const target_descriptor *, const type_specifier *, address_space_kind)
{
    return 4;
}

}  // namespace essl
