// The vertex target's descriptor with its final values. The back end itself is
// not there yet: the driver, the entry point, the layout, cycle and weight hooks
// below are stand-ins (the driver writes nothing and succeeds).
#include "voragx/voragx_target.h"

#include "backend/arithmetic.h"

namespace essl {

namespace {

int cycles_for_block(basic_block *) { return 1; }
int cycles_for_jump(jump_taken_enum) { return 1; }
essl_bool is_variable_in_indexable_memory(symbol *sym)
{
    return sym->address_space != ADDRESS_SPACE_ATTRIBUTE ? ESSL_TRUE : ESSL_FALSE;
}

}  // namespace

target_descriptor *_essl_voragx_new_target_descriptor(mempool *pool, target_kind kind, compiler_options *options)
{
    assert(kind == TARGET_VERTEX_SHADER);
    unsigned family = _essl_hw_rev_family(options->hw_rev);
    assert(family <= 1);
    target_descriptor *d = static_cast<target_descriptor *>(_essl_mempool_alloc(pool, sizeof(target_descriptor)));
    ESSL_CHECK(d);
    d->name = "voragx";
    d->kind = kind;
    d->core = family == 0 ? CORE_VORA_GX : CORE_VORA_K5_GP;
    d->options = options;
    d->has_high_precision = 1;
    d->fragment_side_has_high_precision = 0;
    d->has_multi_precision = 0;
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
    d->pointer_sized_integer = nullptr;
    d->uniform_buffer_address_stride = 0;
    d->max_uniform_buffers = 0;
    return d;
}

memerr _essl_voragx_driver(mempool *, error_context *, typestorage_context *, target_descriptor *, translation_unit *,
                           output_buffer *, compiler_options *)
{
    return MEM_OK;
}

symbol *_essl_voragx_insert_entry_point(mempool *pool, typestorage_context *ts, translation_unit *, node *root, symbol *main_sym)
{
    return _essl_make_entry_function(pool, ts, root, main_sym, "%vertex_entry");
}

int _essl_voragx_op_weight_realistic(node *) { return 1; }
int _essl_voragx_op_weight_scheduler(node *) { return 1; }

unsigned _essl_voragx_get_type_alignment(const target_descriptor *, const type_specifier *, address_space_kind)
{
    return 1;
}

unsigned _essl_voragx_get_type_size(const target_descriptor *, const type_specifier *t, address_space_kind)
{
    return _essl_get_type_size(t);
}

int _essl_voragx_get_type_member_offset(const target_descriptor *, const single_declarator *member, address_space_kind)
{
    return _essl_get_type_member_offset(member->parent_type, member);
}

unsigned _essl_voragx_get_array_stride(const target_descriptor *, const type_specifier *t, address_space_kind)
{
    return _essl_get_type_size(t);
}

unsigned _essl_voragx_get_address_multiplier(const target_descriptor *, const type_specifier *t, address_space_kind)
{
    return _essl_get_type_size(t);
}

}  // namespace essl
