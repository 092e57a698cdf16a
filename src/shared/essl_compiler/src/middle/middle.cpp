// Middle-end driver: the optimisation passes over every function's graph, in
// one fixed order.
#include "middle/middle.h"

#include "common/compiler_options.h"

#include "middle/conditional_select.h"
#include "middle/control_deps.h"
#include "middle/expand_builtin_functions.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/optimise_basic_blocks.h"
#include "middle/optimise_constant_fold.h"
#include "middle/optimise_vector_ops.h"
#include "middle/proactive_calculations.h"
#include "middle/rewrite_sampler_accesses.h"

namespace essl {

// Runs the middle-end passes in sequence over one translation unit, all through the same
// pass_run_context. Each pass works on the graphs as the earlier ones left them, so the order of
// the calls matters. The first failure ends the run and is returned, with the changes of the
// earlier passes still in place.
memerr _essl_middle_transform(mempool *pool, error_context *err, typestorage_context *ts_ctx,
                              target_descriptor *desc, compiler_options *opts, translation_unit *tu)
{
    pass_run_context ctx;
    ctx.pool = pool;
    ctx.tmp_pool = nullptr;
    ctx.err_ctx = err;
    ctx.ts_ctx = ts_ctx;
    ctx.desc = desc;
    ctx.opts = opts;
    ctx.tu = tu;
    ctx.pass_nr = 1;
    // This pass takes the whole unit, while those below go function by function; it runs first,
    // and just for targets that ask for it.
    if (desc->enable_proactive_shaders)
        ESSL_CHECK(_essl_run_lir_tu_pass(&ctx, _essl_optimise_constant_input_calculations, "pilot_shader"));
    ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_expand_builtin_functions, "expand_builtins"));
    ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_rewrite_sampler_accesses, "rewrite_image_sampler_accesses"));
    ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_optimise_constant_fold_nodes_and_blocks,
                                           "optimise_constant_fold"));
    ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_optimise_basic_block_sequences, "optimise_basic_blocks"));
    ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_find_blocks_for_operations, "find_best_block"));
    // A null opts skips this pass and the forwarding below, but none of the others.
    if (opts != nullptr && opts->optimise_conditional_select)
        ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_optimise_conditional_selects, "conditional_select"));
    // The target's veto wins over the option.
    if (!desc->no_store_load_forwarding_optimisation && opts != nullptr && opts->optimise_store_load_forwarding) {
        ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_forward_stores_to_loads_and_elide_stores,
                                               "store_load_forwarding"));
        // Placement is computed again for the graph that forwarding leaves, so it runs three times
        // with forwarding on and twice with it off.
        ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_find_blocks_for_operations, "find_best_block"));
    }
    ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_optimise_basic_block_joins, "optimise_basic_blocks"));
    ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_find_blocks_for_operations, "find_best_block"));
    ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_optimise_vector_ops, "optimise_vector_ops"));
    // Last in order, so no later pass here changes the graph these dependencies were computed
    // from.
    ESSL_CHECK(_essl_run_lir_function_pass(&ctx, _essl_control_dependencies_calc, "control_dependence"));
    return MEM_OK;
}

}  // namespace essl
