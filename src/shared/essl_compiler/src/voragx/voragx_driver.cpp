// The GP back-end driver: preschedule, scheduling and register allocation of
// each function, constants, addresses and bypass codes, then the container.
#include "voragx/voragx_driver.h"

#include "backend/function_calls.h"
#include "backend/serializer.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/optimise_constant_fold.h"
#include "middle/remove_dead_code.h"
#include "voragx/voragx_bypass.h"
#include "voragx/voragx_constant_register_spilling.h"
#include "voragx/voragx_emit.h"
#include "voragx/voragx_instruction.h"
#include "voragx/voragx_preschedule.h"
#include "voragx/voragx_regalloc.h"
#include "voragx/voragx_scheduler.h"
#include "voragx/voragx_target.h"

namespace essl {
namespace {

// Encodable ranges: 4-bit work register numbers, 9-bit constant register
// numbers, 10-bit instruction addresses with a 512-word program memory.
constexpr int MAX_WORK_REGISTERS = 16;
constexpr int MAX_CONSTANT_REGISTERS = 512;
constexpr int MAX_INSTRUCTION_WORDS = 512;

// Both bounds are inclusive. The result is also usable as a condition, which lets the caller chain
// several checks.
memerr check_range(error_context *err, const char *name, int value, int lo, int hi)
{
    if (value >= lo && value <= hi) return MEM_OK;
    (void)_essl_error(err, ERR_INTERNAL_COMPILER_ERROR, 0, "Option %s is %d, outside the supported range %d to %d.\n",
                      name, value, lo, hi);
    return MEM_ERROR;
}

// Cycles count down to the end of the function, so the top cycle of the entry block equals its
// length in words. A function without a graph or entry block has length 0.
int function_length(const symbol *fun)
{
    const control_flow_graph *cfg = fun->control_flow_graph;
    if (cfg == nullptr || cfg->entry_block == nullptr) return 0;
    return cfg->entry_block->top_cycle;
}

// Looks at the four lanes of load0 alone; the other units are not searched for input reads.
essl_bool reads_input(const voragx_instruction_word *w)
{
    for (const voragx_instruction *i : w->u.real_slots.load0) {
        if (i != nullptr && i->opcode == VORAGX_LOAD_INPUT_REG) return ESSL_TRUE;
    }
    return ESSL_FALSE;
}

}  // namespace

memerr _essl_voragx_validate_options(error_context *err, const compiler_options *opts)
{
    // The chain stops at the first option out of range, so one error is reported at a time. Zero
    // is accepted for the allocation iterations, while the register and word limits must be at
    // least 1.
    return check_range(err, "n_voragx_work_registers", opts->n_voragx_work_registers, 1, MAX_WORK_REGISTERS) &&
           check_range(err, "n_voragx_constant_registers", opts->n_voragx_constant_registers, 1,
                       MAX_CONSTANT_REGISTERS) &&
           check_range(err, "n_voragx_instruction_words", opts->n_voragx_instruction_words, 1,
                       MAX_INSTRUCTION_WORDS) &&
           check_range(err, "max_voragx_regalloc_iterations", opts->max_voragx_regalloc_iterations, 0, 1000000);
}

// Measures the final code, checks it against the word limit and fills in the program addresses.
// The lengths come from the schedule, so no words may be inserted or removed afterwards.
memerr _essl_voragx_check_length_and_addresses(error_context *err, const target_descriptor *desc,
                                               translation_unit *tu, const compiler_options *opts)
{
    long long n = 0;
    long long longest_pilot = 0;
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        symbol *f = l->sym;
        int len = function_length(f);
        // Pilot functions get their own end address and are left out of the sum; the other
        // functions add up to the length of the main program.
        if (f->opt.pilot.is_proactive_func) {
            f->opt.pilot.one_past_program_end_address = len;
            if (len > longest_pilot) longest_pilot = len;
        } else {
            n += len;
        }
    }
    const int limit = opts->n_voragx_instruction_words;
    // A pilot shader runs as a program of its own, so it has the same limit;
    // a longer one would be cut short by the program's end field and its
    // jump targets would wrap.
    if (n <= limit && longest_pilot > limit) n = longest_pilot;
    if (n > limit) {
        if (limit == 256) {
            (void)_essl_error(err, ERR_RESOURCES_EXHAUSTED, 0,
                              "Shader too long. This shader is %d instruction words long, but\n"
                              "            VoraGX hardware revision r0p1 only supports up to %d instruction\n"
                              "            words. Note that hardware revisions r0p2 and newer support up to\n"
                              "            512 instruction words.\n",
                              static_cast<int>(n), limit);
        } else {
            (void)_essl_error(err, ERR_RESOURCES_EXHAUSTED, 0,
                              "Shader too long. This shader is %d instruction words long, but\n"
                              "            %s only supports up to %d instruction words.\n",
                              static_cast<int>(n), _essl_vora_core_name(desc->core), limit);
        }
        return MEM_ERROR;
    }
    tu->program_address.program_start_address = 0;
    tu->program_address.one_past_program_end_address = static_cast<int>(n);
    // Starts at the program end and steps back once for each trailing word that reads no input.
    // With n at 10 and the last input read in the seventh word, three words are skipped and the
    // result is 7, one past index 6.
    int last_read = static_cast<int>(n);
    const control_flow_graph *cfg = tu->entry_point != nullptr ? tu->entry_point->control_flow_graph : nullptr;
    // An exit block without words (or no graph at all) leaves nothing to walk.
    const voragx_instruction_word *w =
        cfg != nullptr && cfg->exit_block != nullptr
            ? static_cast<const voragx_instruction_word *>(cfg->exit_block->latest_instruction_word)
            : nullptr;
    // The walk follows the words of the exit block and stops at its first word without testing it.
    // If no read is found, the result is one past that first word, which still covers reads in
    // earlier code.
    for (; w != nullptr && w->predecessor != nullptr; w = w->predecessor) {
        if (reads_input(w)) break;
        --last_read;
    }
    tu->program_address.one_past_last_input_read_address = last_read;
    return MEM_OK;
}

// Fixes the last argument of the emitter, which gives it the form the serializer expects for its
// callback in _essl_voragx_write_container.
memerr _essl_voragx_write_shader_binary(error_context *err_ctx, output_buffer *buf, translation_unit *tu)
{
    return _essl_voragx_emit_translation_unit(err_ctx, buf, tu, ESSL_FALSE);
}

// Compiles each function down to allocated words, then finishes the work that needs the whole
// unit. One relocation context and one name generator are shared by all functions, so addresses
// are settled together and the temporary names come from a single sequence.
memerr _essl_voragx_driver(mempool *pool, error_context *err, typestorage_context *ts_ctx, target_descriptor *desc,
                           translation_unit *tu, output_buffer *out_buf, compiler_options *opts)
{
    ESSL_CHECK(_essl_voragx_validate_options(err, opts));
    // Checked before any work is done: calls must have been inlined by now, since nothing below
    // handles them.
    if (_essl_has_user_function_calls(tu)) {
        (void)_essl_error(err, ERR_INTERNAL_COMPILER_ERROR, 0,
                          "%s does not support function calls; enable function inlining.\n",
                          _essl_vora_core_name(desc->core));
        return MEM_ERROR;
    }
    voragx_relocation_context relocation_context;
    ESSL_CHECK(_essl_voragx_relocations_init(&relocation_context, pool, tu, err, opts));
    unique_name_context *names = static_cast<unique_name_context *>(_essl_mempool_alloc(pool, sizeof(*names)));
    ESSL_CHECK(names);
    ESSL_CHECK(_essl_unique_name_init(names, pool, "temp"));
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        symbol *function = l->sym;
        assert(function->body != 0);
        assert(function->control_flow_graph != 0);
        control_flow_graph *cfg = function->control_flow_graph;
        // Repeats the assertion as a real check, so a build without assertions returns an error
        // instead of using a null graph.
        if (cfg == nullptr) return MEM_ERROR;
        ESSL_CHECK(_essl_voragx_split_branches_without_fall_through(pool, function));
        ESSL_CHECK(_essl_voragx_preschedule(pool, desc, ts_ctx, cfg, opts, err));
        // Folding and dead-code removal run after the preschedule so that they also see the nodes
        // it leaves behind. Blocks and extra info are then computed on the reduced graph, just
        // ahead of the scheduler.
        ESSL_CHECK(_essl_optimise_constant_fold_nodes(pool, function, desc, err));
        ESSL_CHECK(_essl_remove_dead_code(pool, function, ts_ctx));
        ESSL_CHECK(_essl_find_blocks_for_operations_func(pool, function));
        ESSL_CHECK(_essl_calculate_extra_info(cfg, desc->get_op_weight_scheduler, pool));
        ESSL_CHECK(_essl_voragx_schedule_function(pool, tu, function, &relocation_context, err));
        ESSL_CHECK(_essl_voragx_allocate_registers(pool, function, &relocation_context, tu, ts_ctx, err, opts, names));
    }
    // Runs once after the loop, when the words of all functions exist, and before the relocations
    // are resolved.
    ESSL_CHECK(_essl_voragx_fixup_constants(pool, &relocation_context, tu, ts_ctx));
    interference_graph_context *interference = nullptr;
    if (opts->voragx_constant_reg_readwrite_workaround) {
        // The graph is built only when the workaround is on. Otherwise the null pointer is handed
        // on, and addresses are assigned without these extra constraints.
        interference = _essl_voragx_calc_constant_register_interference(pool, tu, &relocation_context);
        ESSL_CHECK(interference);
    }
    ESSL_CHECK(_essl_voragx_relocations_resolve(&relocation_context, interference));
    ESSL_CHECK(_essl_voragx_integrate_bypass_allocations(pool, tu));
    // The length check has to wait until here, because register allocation can add words when it
    // spills.
    ESSL_CHECK(_essl_voragx_check_length_and_addresses(err, desc, tu, opts));
    return _essl_voragx_write_container(pool, err, out_buf, tu);
}

memerr _essl_voragx_write_container(mempool *pool, error_context *err, output_buffer *out_buf, translation_unit *tu)
{
    // Errors counted before the call let the code below tell whether the serializer reported one
    // itself.
    const unsigned errors_before = _essl_error_get_n_errors(err);
    if (_essl_serialize_translation_unit(pool, err, out_buf, tu, _essl_voragx_write_shader_binary,
                                         _essl_voragx_emit_function, SERIALIZER_LITTLE_ENDIAN))
        return MEM_OK;
    // Adds a general message only if the failure would otherwise be silent. An error already
    // reported by the serializer, or memory having run out, is left to speak for itself.
    if (_essl_error_get_n_errors(err) == errors_before && !_essl_mempool_get_tracker(pool)->out_of_memory_encountered) {
        (void)_essl_error(err, ERR_INTERNAL_COMPILER_ERROR, 0, "Writing the compiled shader failed.\n");
    }
    return MEM_ERROR;
}

}  // namespace essl
