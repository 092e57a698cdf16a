// Options of one compilation: processor limits, optimisation switches and
// hardware-revision workarounds, set by code from the public interface.
#ifndef ESSL_COMPILER_OPTIONS_H
#define ESSL_COMPILER_OPTIONS_H

#include "common/essl_mem.h"

namespace essl {

// Holds the limits, switches and workaround flags of one compilation as plain fields. The
// structure is allocated from a pool by _essl_new_compiler_options, then adjusted by a hardware
// revision, by single options, or both. A setter overwrites what an earlier one stored in the same
// field.
struct compiler_options {
    unsigned hw_rev;
    int n_voragx_instruction_words;
    int n_voragx_work_registers;
    int n_voragx_constant_registers;
    int max_voragx_regalloc_iterations;
    int n_vorak3_registers;
    essl_bool optimise_inline_functions;
    essl_bool optimise_conditional_select;
    essl_bool optimise_global_variables;
    essl_bool optimise_loop_entry;
    essl_bool optimise_store_load_forwarding;
    essl_bool voragx_add_workaround;
    essl_bool voragx_exp2_workaround;
    essl_bool vorak3_store_workaround;
    essl_bool voragx_constant_store_workaround;
    essl_bool vorak3_unsafe_store_report;
    essl_bool vorak3_unsafe_store_error;
    essl_bool voragx_work_reg_readwrite_workaround;
    essl_bool voragx_constant_reg_readwrite_workaround;
    essl_bool vorak3_pointcoord_scalebias;
    essl_bool vorak3_fragcoord_scale;
    essl_bool vorak3_derivative_scale;
    essl_bool vorak3_add_with_scale_overflow_workaround;
};

// The revision family: bits 16 to 23 of a hardware revision.
constexpr unsigned _essl_hw_rev_family(unsigned hw_rev) { return (hw_rev >> 16) & 0xffu; }

compiler_options *_essl_new_compiler_options(mempool *pool);
// Returns ESSL_FALSE for an option it does not know, and then changes nothing.
essl_bool _essl_set_compiler_option_value(compiler_options *opts, compiler_option option, int value);
essl_bool _essl_validate_hw_rev(unsigned hw_rev);
// Needs a revision that _essl_validate_hw_rev accepts, and leaves options that the revision does
// not concern untouched.
void _essl_set_compiler_options_for_hw_rev(compiler_options *opts, unsigned hw_rev);

}  // namespace essl

#endif
