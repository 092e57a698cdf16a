// GP back-end driver pieces that run after register allocation.
#include "voragx/voragx_driver.h"

#include "voragx/voragx_emit.h"
#include "voragx/voragx_instruction.h"

namespace essl {
namespace {

// Encodable ranges: 4-bit work register numbers, 9-bit constant register
// numbers, 10-bit instruction addresses with a 512-word program memory.
constexpr int MAX_WORK_REGISTERS = 16;
constexpr int MAX_CONSTANT_REGISTERS = 512;
constexpr int MAX_INSTRUCTION_WORDS = 512;

memerr check_range(error_context *err, const char *name, int value, int lo, int hi)
{
    if (value >= lo && value <= hi) return MEM_OK;
    (void)_essl_error(err, ERR_INTERNAL_COMPILER_ERROR, 0, "Option %s is %d, outside the supported range %d to %d.\n",
                      name, value, lo, hi);
    return MEM_ERROR;
}

int function_length(const symbol *fun)
{
    const control_flow_graph *cfg = fun->control_flow_graph;
    if (cfg == nullptr || cfg->entry_block == nullptr) return 0;
    return cfg->entry_block->top_cycle;
}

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
    return check_range(err, "n_voragx_work_registers", opts->n_voragx_work_registers, 1, MAX_WORK_REGISTERS) &&
           check_range(err, "n_voragx_constant_registers", opts->n_voragx_constant_registers, 1,
                       MAX_CONSTANT_REGISTERS) &&
           check_range(err, "n_voragx_instruction_words", opts->n_voragx_instruction_words, 1,
                       MAX_INSTRUCTION_WORDS) &&
           check_range(err, "max_voragx_regalloc_iterations", opts->max_voragx_regalloc_iterations, 0, 1000000);
}

memerr _essl_voragx_check_length_and_addresses(error_context *err, const target_descriptor *desc,
                                               translation_unit *tu, const compiler_options *opts)
{
    long long n = 0;
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        symbol *f = l->sym;
        int len = function_length(f);
        if (f->opt.pilot.is_proactive_func) {
            f->opt.pilot.one_past_program_end_address = len;
        } else {
            n += len;
        }
    }
    const int limit = opts->n_voragx_instruction_words;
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
    int last_read = static_cast<int>(n);
    const control_flow_graph *cfg = tu->entry_point != nullptr ? tu->entry_point->control_flow_graph : nullptr;
    // An exit block without words (or no graph at all) leaves nothing to walk.
    const voragx_instruction_word *w =
        cfg != nullptr && cfg->exit_block != nullptr
            ? static_cast<const voragx_instruction_word *>(cfg->exit_block->latest_instruction_word)
            : nullptr;
    for (; w != nullptr && w->predecessor != nullptr; w = w->predecessor) {
        if (reads_input(w)) break;
        --last_read;
    }
    tu->program_address.one_past_last_input_read_address = last_read;
    return MEM_OK;
}

memerr _essl_voragx_write_shader_binary(error_context *err_ctx, output_buffer *buf, translation_unit *tu)
{
    return _essl_voragx_emit_translation_unit(err_ctx, buf, tu, ESSL_FALSE);
}

}  // namespace essl
