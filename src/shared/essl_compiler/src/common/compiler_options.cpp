// Compiler options: their defaults, the setters behind the public interface and the hardware revisions.
#include "common/compiler_options.h"

namespace essl {

// Creates the options of a compilation and changes them by option number or by hardware revision.
// Both setters write straight into the same structure, so the later call wins where they touch the
// same field. _essl_validate_hw_rev decides which revisions _essl_set_compiler_options_for_hw_rev
// may be given.
compiler_options *_essl_new_compiler_options(mempool *pool)
{
    compiler_options *o = static_cast<compiler_options *>(_essl_mempool_alloc(pool, sizeof(compiler_options)));
    ESSL_CHECK(o);
    o->hw_rev = 0;
    o->n_voragx_instruction_words = 512;
    o->n_voragx_work_registers = 16;
    o->n_voragx_constant_registers = 304;
    o->max_voragx_regalloc_iterations = 20;
    o->n_vorak3_registers = 6;
    o->optimise_inline_functions = 1;
    o->optimise_conditional_select = 1;
    o->optimise_global_variables = 1;
    o->optimise_loop_entry = 1;
    o->optimise_store_load_forwarding = 1;
    o->vorak3_unsafe_store_error = 1;
    return o;
}

// Stores the value as given, with no range check. An option outside the switch returns ESSL_FALSE
// and leaves the structure unchanged.
essl_bool _essl_set_compiler_option_value(compiler_options *o, compiler_option option, int value)
{
    switch (option) {
    case COMPILER_OPTION_NUM_VORAGX_INSTRUCTIONS: o->n_voragx_instruction_words = value; break;
    case COMPILER_OPTION_NUM_VORAGX_WORK_REGISTERS: o->n_voragx_work_registers = value; break;
    case COMPILER_OPTION_NUM_VORAGX_CONSTANT_REGISTERS: o->n_voragx_constant_registers = value; break;
    case COMPILER_OPTION_MAX_VORAGX_REGALLOC_ITERATIONS: o->max_voragx_regalloc_iterations = value; break;
    case COMPILER_OPTION_NUM_VORAK3_REGISTERS: o->n_vorak3_registers = value; break;
    case COMPILER_OPTION_ENABLE_FUNCTION_INLINING: o->optimise_inline_functions = value; break;
    case COMPILER_OPTION_OPTIMISE_CONDITIONAL_SELECT: o->optimise_conditional_select = value; break;
    case COMPILER_OPTION_OPTIMISE_GLOBAL_VARIABLES: o->optimise_global_variables = value; break;
    case COMPILER_OPTION_OPTIMISE_LOOP_ENTRY: o->optimise_loop_entry = value; break;
    case COMPILER_OPTION_OPTIMISE_STORE_LOAD_FORWARDING: o->optimise_store_load_forwarding = value; break;
    case COMPILER_OPTION_VORAGX_ADD_WORKAROUND: o->voragx_add_workaround = value; break;
    case COMPILER_OPTION_VORAGX_EXP2_WORKAROUND: o->voragx_exp2_workaround = value; break;
    case COMPILER_OPTION_VORAK3_STORE_WORKAROUND: o->vorak3_store_workaround = value; break;
    case COMPILER_OPTION_VORAGX_CONSTANT_STORE_WORKAROUND: o->voragx_constant_store_workaround = value; break;
    case COMPILER_OPTION_VORAK3_UNSAFE_STORE_REPORT: o->vorak3_unsafe_store_report = value; break;
    case COMPILER_OPTION_VORAK3_UNSAFE_STORE_ERROR: o->vorak3_unsafe_store_error = value; break;
    case COMPILER_OPTION_VORAGX_WORK_REG_READWRITE_WORKAROUND: o->voragx_work_reg_readwrite_workaround = value; break;
    case COMPILER_OPTION_VORAGX_CONSTANT_REG_READWRITE_WORKAROUND:
        o->voragx_constant_reg_readwrite_workaround = value;
        break;
    case COMPILER_OPTION_VORAK3_POINTCOORD_SCALEBIAS: o->vorak3_pointcoord_scalebias = value; break;
    case COMPILER_OPTION_VORAK3_FRAGCOORD_SCALE: o->vorak3_fragcoord_scale = value; break;
    case COMPILER_OPTION_VORAK3_DERIVATIVE_SCALE: o->vorak3_derivative_scale = value; break;
    case COMPILER_OPTION_VORAK3_ADD_WITH_SCALE_OVERFLOW_WORKAROUND:
        o->vorak3_add_with_scale_overflow_workaround = value;
        break;
    default: return ESSL_FALSE;
    }
    return ESSL_TRUE;
}

// Family 0 takes every revision but 0 itself; families 1 to 3 are accepted whatever their low 16
// bits hold. So 0x00020005 (family 2) passes and 0x00040000 (family 4) does not.
essl_bool _essl_validate_hw_rev(unsigned hw_rev)
{
    unsigned family = _essl_hw_rev_family(hw_rev);
    if (family == 0) return hw_rev != 0 ? ESSL_TRUE : ESSL_FALSE;
    return family <= 3 ? ESSL_TRUE : ESSL_FALSE;
}

// Only switches workarounds on and never clears one, so a second call with another revision keeps
// what the first one set. After revision 1, a call with revision 5 still leaves the limit of 256
// instruction words.
void _essl_set_compiler_options_for_hw_rev(compiler_options *o, unsigned hw_rev)
{
    // Checked by assertion only, so a caller must validate a revision from outside first.
    assert(_essl_validate_hw_rev(hw_rev));
    o->hw_rev = hw_rev;
    // The other families record the revision and keep all other options as they are.
    if (_essl_hw_rev_family(hw_rev) != 0) return;
    o->vorak3_unsafe_store_error = 1;
    // The ranges below overlap and add up: revision 1 gets all three groups, revision 2 the last
    // two, revisions 3 to 5 only the last, and revision 6 none.
    if (hw_rev == 1) {
        o->n_voragx_instruction_words = 256;
        o->voragx_add_workaround = 1;
    }
    if (hw_rev >= 1 && hw_rev <= 2) {
        o->voragx_exp2_workaround = 1;
        o->vorak3_store_workaround = 1;
        o->voragx_constant_store_workaround = 1;
        o->vorak3_unsafe_store_report = 1;
    }
    if (hw_rev >= 1 && hw_rev <= 5) o->vorak3_add_with_scale_overflow_workaround = 1;
    // These three apply to every revision of family 0, not just the early ones.
    o->vorak3_pointcoord_scalebias = 1;
    o->vorak3_fragcoord_scale = 1;
    o->vorak3_derivative_scale = 1;
}

}  // namespace essl
