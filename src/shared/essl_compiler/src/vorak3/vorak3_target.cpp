// The fragment (pixel-processor) target's descriptor and its type layout.
#include "vorak3/vorak3_target.h"

#include "backend/arithmetic.h"
#include "backend/backend_common.h"
#include "backend/struct_layout_memo.h"
#include "common/work_counters.h"

namespace essl {

namespace {

// A jump, taken or not, costs no cycle beyond its word.
int cycles_for_jump(jump_taken_enum) { return 0; }

// Words of the block: cycles count down towards the end of the function.
int cycles_for_block(basic_block *b)
{
    const instruction_word *first = static_cast<const instruction_word *>(b->earliest_instruction_word);
    const instruction_word *last = static_cast<const instruction_word *>(b->latest_instruction_word);
    if (first == nullptr || last == nullptr) return 0;
    // Both ends count: words from cycle 7 down to cycle 5 give 7 - 5 + 1 = 3.
    return first->cycle - last->cycle + 1;
}

essl_bool is_variable_in_indexable_memory(symbol *) { return ESSL_TRUE; }

// Spaces in which a three-component vector takes 4 slots. Uniforms and fragment varyings are not
// among them and keep its size at 3.
bool is_padded_space(address_space_kind kind)
{
    return kind == ADDRESS_SPACE_THREAD_LOCAL || kind == ADDRESS_SPACE_GLOBAL || kind == ADDRESS_SPACE_FRAGMENT_OUT;
}

bool is_sampler_type(type_basic t)
{
    return t == TYPE_SAMPLER_2D || t == TYPE_SAMPLER_3D || t == TYPE_SAMPLER_CUBE || t == TYPE_SAMPLER_2D_SHADOW ||
           t == TYPE_SAMPLER_EXTERNAL;
}

// Gives the next multiple of a: 5 with 4 becomes 8, and 8 with 4 stays 8. An alignment of 0 leaves
// v unchanged, which also avoids dividing by zero.
unsigned round_up(unsigned v, unsigned a) { return a == 0 ? v : (v + a - 1) / a * a; }

using layout_memo = struct_layout_memo;

// Declared ahead because sizes and struct layouts call each other: a struct asks for the sizes of
// its members, and a member may itself be a struct or an array of structs. desc, kind and memo
// pass through the recursion unchanged.
unsigned type_size(const target_descriptor *desc, const type_specifier *t, address_space_kind kind,
                   layout_memo *memo);
const layout_memo::entry &pp_struct_layout(const target_descriptor *desc, const type_specifier *t,
                                           address_space_kind kind, layout_memo *memo, layout_memo::entry *scratch);

unsigned internal_type_alignment(const target_descriptor *desc, const type_specifier *t, address_space_kind kind,
                                 layout_memo *memo)
{
    unsigned a;
    switch (t->basic_type) {
    case TYPE_ARRAY_OF:
        // The element's alignment is returned as it is, because the recursive call has already
        // applied the store workaround to it.
        return internal_type_alignment(desc, t->child_type, kind, memo);
    case TYPE_MATRIX_OF:
        return internal_type_alignment(desc, t->child_type, kind, memo);
    case TYPE_STRUCT: {
        layout_memo::entry scratch;
        a = pp_struct_layout(desc, t, kind, memo, &scratch).align;
        break;
    }
    default:
        // A three-component vector aligns to 4 even in spaces where its size is 3. With the store
        // workaround a scalar in thread-local space goes from 1 to 4 below.
        a = t->u.basic.vec_size == 3 ? 4 : t->u.basic.vec_size;
        break;
    }
    // The earliest revisions store whole rows outside uniform and varying space.
    if (desc->options->vorak3_store_workaround && kind != ADDRESS_SPACE_UNIFORM &&
        kind != ADDRESS_SPACE_FRAGMENT_VARYING)
        a = round_up(a, 4);
    return a;
}

// Size and raw alignment (before the store workaround) of a struct type.
const layout_memo::entry &pp_struct_layout(const target_descriptor *desc, const type_specifier *t,
                                           address_space_kind kind, layout_memo *memo, layout_memo::entry *scratch)
{
    // Member alignments arrive with the workaround applied; the struct's own is left for
    // internal_type_alignment to round. Callers own scratch and read one field of the result while
    // it is in scope.
    return struct_layout(
        t, 1, memo, scratch, [&](const type_specifier *m) { return internal_type_alignment(desc, m, kind, memo); },
        [&](const type_specifier *m) { return type_size(desc, m, kind, memo); });
}

unsigned address_multiplier(const target_descriptor *desc, const type_specifier *t, address_space_kind kind,
                            layout_memo *memo)
{
    // Has to come before the size is used, since an external sampler has size 3 and yet must get
    // multiplier 1. For other types the size is padded to the alignment: a three-component uniform
    // has size 3 and alignment 4, which gives 4.
    if (is_sampler_type(t->basic_type)) return 1;
    unsigned size = type_size(desc, t, kind, memo);
    unsigned align = internal_type_alignment(desc, t, kind, memo);
    return round_up(size, align);
}

unsigned array_stride(const target_descriptor *desc, const type_specifier *t, address_space_kind kind,
                      layout_memo *memo)
{
    // An external sampler takes three consecutive slots, so its array elements
    // must be three apart although a single one has multiplier 1.
    if (t->basic_type == TYPE_SAMPLER_EXTERNAL) return 3;
    unsigned stride = address_multiplier(desc, t, kind, memo);
    // In an array of arrays among varyings, each inner array starts on a multiple of four. Two
    // inner arrays of three scalars take 2 * 4 = 8 there, but 2 * 3 = 6 as uniforms.
    if (kind == ADDRESS_SPACE_FRAGMENT_VARYING && t->basic_type == TYPE_ARRAY_OF) stride = round_up(stride, 4);
    return stride;
}

unsigned type_size(const target_descriptor *desc, const type_specifier *t, address_space_kind kind,
                   layout_memo *memo)
{
    switch (t->basic_type) {
    case TYPE_ARRAY_OF:
        // The last element is padded like the others, so two three-component uniforms take 2 * 4 =
        // 8.
        return static_cast<unsigned>(t->u.array_size) * array_stride(desc, t->child_type, kind, memo);
    case TYPE_MATRIX_OF:
        // Columns lie one array stride apart (a three-component column takes
        // 4; with the store workaround a two-component one does too), and
        // members after the matrix must start past its last column.
        return array_stride(desc, t->child_type, kind, memo) * t->u.matrix_n_columns;
    case TYPE_STRUCT: {
        layout_memo::entry scratch;
        return pp_struct_layout(desc, t, kind, memo, &scratch).size;
    }
    case TYPE_SAMPLER_EXTERNAL:
        return 3;
    default:
        break;
    }
    assert(kind != ADDRESS_SPACE_UNKNOWN && kind != ADDRESS_SPACE_ATTRIBUTE && kind != ADDRESS_SPACE_VERTEX_VARYING);
    unsigned size = t->u.basic.vec_size;
    if (size == 3 && is_padded_space(kind)) size = 4;
    return size;
}

}  // namespace

void _essl_vorak3_fill_target_descriptor(target_descriptor *d, target_kind kind, vora_core core,
                                         compiler_options *options)
{
    d->name = "vorak3";
    d->kind = kind;
    d->core = core;
    d->options = options;
    d->has_high_precision = 0;
    d->fragment_side_has_high_precision = 0;
    d->has_multi_precision = 0;
    d->has_entry_point = 1;
    d->has_texturing_support = 1;
    d->csel_weight_limit = 7;
    d->blockelim_weight_limit = 4;
    d->branch_condition_subcycle = 0;
    d->control_dep_options = 0;
    d->expand_builtins_options = 2;
    d->no_store_load_forwarding_optimisation = 0;
    d->no_elimination_of_statically_indexed_arrays = 0;
    d->enable_proactive_shaders = 1;
    d->enable_vscpu_calc = 0;
    // Comes before the assignments below, so that a field set by both keeps the value given here.
    _essl_backend_set_scalar_hooks(d);
    d->driver = _essl_vorak3_driver;
    d->insert_entry_point = _essl_vorak3_insert_entry_point;
    d->get_type_alignment = _essl_vorak3_get_type_alignment;
    d->get_type_size = _essl_vorak3_get_type_size;
    d->get_type_member_offset = _essl_vorak3_get_type_member_offset;
    d->get_array_stride = _essl_vorak3_get_array_stride;
    d->get_address_multiplier = _essl_vorak3_get_address_multiplier;
    d->get_size_for_type_and_precision = SIZE_FP16;
    d->cycles_for_block = cycles_for_block;
    d->cycles_for_jump = cycles_for_jump;
    d->custom_cycle_count = nullptr;
    d->is_variable_in_indexable_memory = is_variable_in_indexable_memory;
    d->get_op_weight_scheduler = _essl_vorak3_op_weight;
    d->get_op_weight_realistic = _essl_vorak3_op_weight;
    d->serializer_opts = SERIALIZER_OPT_WRITE_STACK_USAGE;
    d->pointer_sized_integer = nullptr;
    d->uniform_buffer_address_stride = 0;
    d->max_uniform_buffers = 0;
}

target_descriptor *_essl_vorak3_new_target_descriptor(mempool *pool, target_kind kind, compiler_options *options)
{
    assert(kind == TARGET_FRAGMENT_SHADER);
    unsigned family = _essl_hw_rev_family(options->hw_rev);
    assert(family <= 1);
    target_descriptor *d = static_cast<target_descriptor *>(_essl_mempool_alloc(pool, sizeof(target_descriptor)));
    ESSL_CHECK(d);
    // Family 0 is CORE_VORA_K3 and family 1 is CORE_VORA_K5_PP. The descriptor keeps the options
    // pointer, and layout queries read the store workaround through it, so the options must live
    // as long as the descriptor and the flag must not change between queries whose results are
    // combined.
    _essl_vorak3_fill_target_descriptor(d, kind, family == 0 ? CORE_VORA_K3 : CORE_VORA_K5_PP, options);
    return d;
}

unsigned _essl_vorak3_get_type_alignment(const target_descriptor *desc, const type_specifier *t,
                                         address_space_kind kind)
{
    // Each query starts with a fresh memo, because layouts depend on desc and kind, which are
    // fixed within one query but may differ in the next.
    layout_memo memo;
    return internal_type_alignment(desc, t, kind, &memo);
}

unsigned _essl_vorak3_get_type_size(const target_descriptor *desc, const type_specifier *t, address_space_kind kind)
{
    layout_memo memo;
    return type_size(desc, t, kind, &memo);
}

int _essl_vorak3_get_type_member_offset(const target_descriptor *desc, const single_declarator *member,
                                        address_space_kind kind)
{
    assert(member->parent_type != nullptr && member->parent_type->basic_type == TYPE_STRUCT);
    layout_memo memo;
    // Works with the same alignment and size callbacks as pp_struct_layout, so that member offsets
    // and the size of the whole struct follow the same rules.
    return struct_member_offset(
        member, [&](const type_specifier *t) { return internal_type_alignment(desc, t, kind, &memo); },
        [&](const type_specifier *t) { return type_size(desc, t, kind, &memo); });
}

unsigned _essl_vorak3_get_array_stride(const target_descriptor *desc, const type_specifier *t, address_space_kind kind)
{
    layout_memo memo;
    return array_stride(desc, t, kind, &memo);
}

unsigned _essl_vorak3_get_address_multiplier(const target_descriptor *desc, const type_specifier *t,
                                             address_space_kind kind)
{
    layout_memo memo;
    return address_multiplier(desc, t, kind, &memo);
}

}  // namespace essl
