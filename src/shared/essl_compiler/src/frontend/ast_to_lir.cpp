// Lowering driver: the syntax-tree rewrites that precede lowering, then each
// function, callees first, to an SSA control-flow graph with dominance information.
#include "frontend/ast_to_lir.h"

#include "frontend/callgraph.h"
#include "middle/dominator.h"
#include "middle/eliminate_complex_ops.h"
#include "middle/make_basic_blocks.h"
#include "middle/optimise_inline_functions.h"
#include "middle/optimise_loop_entry.h"
#include "middle/ssa.h"
#include "middle/vertex_cpu_calculations.h"

namespace essl {

namespace {

memerr lower_functions(mempool *pool, mempool *tmp, error_context *err, typestorage_context *ts_ctx,
                       target_descriptor *desc, compiler_options *opts, translation_unit *tu)
{
    if (opts != nullptr && opts->optimise_loop_entry) {
        for (symbol_list *f = tu->functions; f != nullptr; f = f->next)
            ESSL_CHECK(_essl_optimise_loop_entry(pool, f->sym, desc));
        if (tu->entry_point != nullptr) {
            // The copied conditions may hold calls: the counts must be taken again.
            for (symbol_list *f = tu->functions; f != nullptr; f = f->next) {
                f->sym->calls_from = nullptr;
                f->sym->calls_to = nullptr;
                f->sym->call_count = 0;
            }
            ESSL_CHECK(_essl_make_callgraph(pool, tu->root));
        }
    }
    if (desc->enable_vscpu_calc) ESSL_CHECK(_essl_move_vertex_calculations_to_cpu(pool, tu));
    make_basic_blocks_context ctx;
    ESSL_CHECK(_essl_make_basic_blocks_init(&ctx, err, ts_ctx, pool, desc));
    // The lowering maps are needed only during this call: they go with the temporary pool.
    ESSL_CHECK(_essl_ptrdict_init(&ctx.visited[0], tmp));
    ESSL_CHECK(_essl_ptrdict_init(&ctx.visited[1], tmp));
    ESSL_CHECK(_essl_ptrdict_init(&ctx.rereads, tmp));
    bool inlining = opts != nullptr && opts->optimise_inline_functions;
    optimise_inline_functions_context inline_ctx;
    if (inlining) ESSL_CHECK(_essl_optimise_inline_functions_init(&inline_ctx, err, pool));
    ESSL_CHECK(_essl_eliminate_complex_returns(pool, tu));
    ESSL_CHECK(_essl_eliminate_complex_ops(pool, ts_ctx, tu));
    for (symbol_list *f = tu->functions; f != nullptr; f = f->next) {
        symbol *function = f->sym;
        assert(function->body != nullptr);
        ESSL_CHECK(_essl_make_basic_blocks(&ctx, function));
        ESSL_CHECK(_essl_compute_dominance_information(pool, function));
        ESSL_CHECK(_essl_ssa_transform(pool, desc, err, function));
        if (inlining) {
            ESSL_CHECK(_essl_optimise_inline_functions(&inline_ctx, function));
            // A function that its callers will still absorb gets its dominance there:
            // recomputing it here too would redo every inlined body once per caller level.
            if (function->call_count == 0 || !desc->has_entry_point || f->next == nullptr)
                ESSL_CHECK(_essl_compute_dominance_information(pool, function));
        }
    }
    if (inlining && desc->has_entry_point && tu->functions != nullptr) {
        symbol_list *last = tu->functions;
        while (last->next != nullptr) last = last->next;
        tu->functions = last;
    }
    return MEM_OK;
}

}  // namespace

memerr _essl_ast_to_lir(mempool *pool, error_context *err, typestorage_context *ts_ctx, target_descriptor *desc,
                        compiler_options *opts, translation_unit *tu)
{
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    memerr ok = lower_functions(pool, &tmp, err, ts_ctx, desc, opts, tu);
    _essl_mempool_destroy(&tmp);
    return ok;
}

}  // namespace essl
