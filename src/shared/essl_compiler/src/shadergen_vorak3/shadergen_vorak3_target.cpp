// The fragment generator's target descriptor and its driver, which joins the
// PP road at dead-code removal.
#include "shadergen_vorak3/shadergen_vorak3_target.h"

#include <cassert>

#include "backend/arithmetic.h"
#include "backend/backend_common.h"
#include "backend/serializer.h"
#include "common/compiler_options.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/remove_dead_code.h"
#include "vorak3/vorak3_driver.h"
#include "vorak3/vorak3_emit.h"
#include "vorak3/vorak3_regalloc.h"
#include "vorak3/vorak3_relocation.h"
#include "vorak3/vorak3_scheduler.h"
#include "vorak3/vorak3_target.h"

namespace essl {

namespace {

// Every symbol of a generated shader may be indexed.
essl_bool every_variable_indexable(symbol *) { return ESSL_TRUE; }

}  // namespace

// Lets the shared PP fill set up the descriptor and then overrides single fields, so the overrides
// have to stay after that call. Null means either that the pool had no room or that the hardware
// revision belongs to no supported core family; the caller cannot tell the two apart from the
// result.
target_descriptor *_essl_shadergen_vorak3_new_target_descriptor(mempool *pool, target_kind kind,
                                                                compiler_options *options)
{
    target_descriptor *d = static_cast<target_descriptor *>(_essl_mempool_alloc(pool, sizeof(target_descriptor)));
    ESSL_CHECK(d);
    assert(kind == TARGET_FRAGMENT_SHADER);
    // The family is bits 16 to 23 of the revision: 0x00030001 gives 3 and so the K5 core. Values
    // from 0x80 up turn negative in the signed char, match no case and end in null.
    const signed char family = static_cast<signed char>((options->hw_rev >> 16) & 0xFFu);
    vora_core core;
    if (family == 0) {
        core = CORE_VORA_K3;
    } else if (family == 1 || family == 3) {
        core = CORE_VORA_K5_PP;
    } else {
        return nullptr;
    }
    _essl_vorak3_fill_target_descriptor(d, kind, core, options);
    // The generator's programs: its own driver, no entry point or cycle counts, no proactive
    // shaders and no block elimination, every variable indexable.
    d->blockelim_weight_limit = 0;
    d->enable_proactive_shaders = 0;
    d->driver = _essl_shadergen_vorak3_driver;
    d->insert_entry_point = nullptr;
    d->cycles_for_block = nullptr;
    d->cycles_for_jump = nullptr;
    d->is_variable_in_indexable_memory = every_variable_indexable;
    return d;
}

// Turns the emitter's truth value into a memerr, so that it can serve as the serializer's callback
// in the driver below.
memerr _essl_shadergen_vorak3_write_shader_binary(error_context *err_ctx, output_buffer *buf, translation_unit *tu)
{
    return _essl_vorak3_emit_translation_unit(err_ctx, buf, tu) ? MEM_OK : MEM_ERROR;
}

// Works in two passes over the functions, with one relocation context shared by all of them. The
// output buffer is handed on only in the final call, so a failure in an earlier step leaves it
// untouched.
memerr _essl_shadergen_vorak3_driver(mempool *pool, error_context *err, typestorage_context *ts_ctx,
                                     target_descriptor *desc, translation_unit *tu, output_buffer *out_buf,
                                     compiler_options *opts)
{
    vorak3_relocation_context rel;
    ESSL_CHECK(_essl_vorak3_relocations_init(&rel, pool, tu, err));
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        symbol *function = l->sym;
        assert(function->control_flow_graph != nullptr && "function->control_flow_graph != 0");
        ESSL_CHECK(_essl_remove_dead_code(pool, function, ts_ctx));
        // Blocks are chosen after dead code has gone and before the weights and the schedule are
        // computed.
        ESSL_CHECK(_essl_find_blocks_for_operations_func(pool, function));
        ESSL_CHECK(_essl_calculate_extra_info(function->control_flow_graph, desc->get_op_weight_scheduler, pool));
        ESSL_CHECK(_essl_vorak3_schedule_function(pool, tu, function, &rel, err));
        ESSL_CHECK(_essl_vorak3_allocate_registers(pool, function, desc, opts->n_vorak3_registers, &rel, nullptr));
    }
    // Scheduling and register allocation of each function both receive the context, so resolving
    // waits until the last function has been through both.
    ESSL_CHECK(_essl_vorak3_relocations_resolve(&rel));
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        control_flow_graph *cfg = l->sym->control_flow_graph;
        // Empty instructions go first, so that the pad is placed in the sequence that is emitted.
        _essl_vorak3_remove_empty_instructions(cfg);
        ESSL_CHECK(_essl_vorak3_insert_pad_instruction(pool, cfg, err));
    }
    return _essl_serialize_translation_unit(pool, err, out_buf, tu, _essl_shadergen_vorak3_write_shader_binary,
                                            _essl_vorak3_emit_function, SERIALIZER_LITTLE_ENDIAN);
}

}  // namespace essl
