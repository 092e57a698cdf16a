// The target descriptor: everything the shared phases learn about the processor
// a shader is compiled for, and the choice of the descriptor by kind and revision.
#ifndef ESSL_TARGET_H
#define ESSL_TARGET_H

#include "common/compiler_options.h"
#include "common/essl_node.h"
#include "common/essl_type.h"

namespace essl {

struct error_context;
struct translation_unit;
struct output_buffer;
struct basic_block;
struct symbol;

enum target_kind { TARGET_UNKNOWN = 0, TARGET_VERTEX_SHADER = 1, TARGET_FRAGMENT_SHADER = 2 };

enum vora_core {
    CORE_VORA_GP = 1,
    CORE_VORA_GX = 2,
    CORE_VORA_K1 = 3,
    CORE_VORA_K2 = 4,
    CORE_VORA_K3 = 5,
    CORE_VORA_K5_GP = 6,
    CORE_VORA_K5_PP = 7
};

// Passed to cycles_for_jump, so that a target can charge a taken jump differently from one that
// falls through.
enum jump_taken_enum { JUMP_NOT_TAKEN = 0, JUMP_TAKEN = 1 };

// Bit sets whose bits the control-dependence and built-in expansion passes define.
typedef unsigned control_dependency_options;
typedef unsigned expand_builtin_functions_options;

// Each option is one bit, combined with bitwise or: stack usage with register usage is 1 | 4 = 5.
// A further option needs a bit of its own, the next free one being 16.
typedef unsigned serializer_options;
constexpr serializer_options SERIALIZER_OPT_WRITE_STACK_USAGE = 1;
constexpr serializer_options SERIALIZER_OPT_WRITE_PROGRAM_ADDRESSES = 2;
constexpr serializer_options SERIALIZER_OPT_WRITE_REGISTER_USAGE = 4;
constexpr serializer_options SERIALIZER_OPT_WRITE_REGISTER_UNIFORM_MAPPING = 8;

// Takes three scalar operands by value and returns one scalar; the sized form below works on
// arrays, writes its result through ret and also gets the types of two operands.
typedef scalar_type (*constant_fold_fun)(const type_specifier *type, expression_operator op, scalar_type a,
                                         scalar_type b, scalar_type c);
typedef void (*constant_fold_sized_fun)(expression_operator op, scalar_type *ret, unsigned size,
                                        const scalar_type *a, const scalar_type *b, const scalar_type *c,
                                        const type_specifier *atype, const type_specifier *btype);
// This and the conversions that follow lead from C values to scalar_type and back. Shared code
// that goes through them needs no knowledge of how a target holds its constants. Truth values
// travel as int.
typedef scalar_type (*float_to_scalar_fun)(float value);
typedef scalar_type (*int_to_scalar_fun)(int value);
typedef scalar_type (*bool_to_scalar_fun)(int value);
typedef float (*scalar_to_float_fun)(scalar_type value);
typedef int (*scalar_to_int_fun)(scalar_type value);
typedef int (*scalar_to_bool_fun)(scalar_type value);
typedef scalar_type (*convert_scalar_fun)(const type_specifier *type, scalar_type value);
// The struct keyword introduces target_descriptor ahead of its definition, which lets these
// function types take it while the table below holds pointers to them.
typedef memerr (*driver_fun)(mempool *pool, error_context *err, typestorage_context *ts,
                             struct target_descriptor *desc, translation_unit *tu, output_buffer *out,
                             compiler_options *opts);
typedef symbol *(*insert_entry_point_fun)(mempool *pool, typestorage_context *ts, translation_unit *tu, node *root,
                                          symbol *main_sym);
// One signature serves alignment, size, array stride and address multiplier. The answer may depend
// on target and address space, unlike _essl_get_type_size, which counts scalar components from the
// type alone.
typedef unsigned (*type_layout_fun)(const struct target_descriptor *desc, const type_specifier *type,
                                    address_space_kind address_space);
typedef int (*member_offset_fun)(const struct target_descriptor *desc, const single_declarator *member,
                                 address_space_kind address_space);
typedef int (*cycles_for_block_fun)(basic_block *block);
typedef int (*cycles_for_jump_fun)(jump_taken_enum taken);
typedef void (*custom_cycle_count_fun)(mempool *pool, translation_unit *tu);
typedef essl_bool (*is_variable_in_indexable_memory_fun)(symbol *sym);
typedef int (*op_weight_fun)(node *n);

// A member added here has to be supplied for both shader kinds, since _essl_new_target_descriptor
// hands each of them to a different constructor.
struct target_descriptor {
    const char *name;
    target_kind kind;
    vora_core core;
    compiler_options *options;
    essl_bool has_high_precision;
    essl_bool fragment_side_has_high_precision;
    essl_bool has_multi_precision;
    int has_entry_point;
    int has_texturing_support;
    int csel_weight_limit;
    int blockelim_weight_limit;
    int branch_condition_subcycle;
    control_dependency_options control_dep_options;
    expand_builtin_functions_options expand_builtins_options;
    essl_bool no_store_load_forwarding_optimisation;
    essl_bool no_elimination_of_statically_indexed_arrays;
    essl_bool enable_proactive_shaders;
    essl_bool enable_vscpu_calc;
    constant_fold_fun constant_fold;
    constant_fold_sized_fun constant_fold_sized;
    float_to_scalar_fun float_to_scalar;
    int_to_scalar_fun int_to_scalar;
    bool_to_scalar_fun bool_to_scalar;
    scalar_to_float_fun scalar_to_float;
    scalar_to_int_fun scalar_to_int;
    scalar_to_bool_fun scalar_to_bool;
    convert_scalar_fun convert_scalar;
    driver_fun driver;
    insert_entry_point_fun insert_entry_point;
    type_layout_fun get_type_alignment;
    type_layout_fun get_type_size;
    member_offset_fun get_type_member_offset;
    type_layout_fun get_array_stride;
    type_layout_fun get_address_multiplier;
    // A value, not a function as the name suggests: one scalar size for whatever type is asked
    // about. _essl_get_type_with_default_size_for_target applies it to the 32-bit type it starts
    // from.
    scalar_size_specifier get_size_for_type_and_precision;
    cycles_for_block_fun cycles_for_block;
    cycles_for_jump_fun cycles_for_jump;
    custom_cycle_count_fun custom_cycle_count;
    is_variable_in_indexable_memory_fun is_variable_in_indexable_memory;
    op_weight_fun get_op_weight_scheduler;
    op_weight_fun get_op_weight_realistic;
    serializer_options serializer_opts;
    const type_specifier *pointer_sized_integer;
    unsigned uniform_buffer_address_stride;
    unsigned max_uniform_buffers;
};

// Reads options->hw_rev first, so options must not be null. nullptr comes back for a hardware
// family above 1 and for a kind other than vertex or fragment, so callers must test the result
// before they use it.
target_descriptor *_essl_new_target_descriptor(mempool *pool, target_kind kind, compiler_options *options);

}  // namespace essl

#endif
