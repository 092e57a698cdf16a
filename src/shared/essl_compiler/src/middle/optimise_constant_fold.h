// Constant folding of a function's graph: expressions, and branches whose
// condition became constant.
#ifndef ESSL_OPTIMISE_CONSTANT_FOLD_H
#define ESSL_OPTIMISE_CONSTANT_FOLD_H

#include "frontend/constant_fold.h"
#include "middle/basic_block.h"

namespace essl {

struct optimise_constant_fold_context {
    constant_fold_context cf_ctx;
    mempool *temp_pool;
    control_flow_graph *cfg;
    ptrdict node_map;
    ptrdict phi_index;  // phi with many sources -> its sources by predecessor block
};

memerr _essl_optimise_constant_fold_nodes_and_blocks(pass_run_context *pr_ctx, symbol *func);
memerr _essl_optimise_constant_fold_nodes(mempool *pool, symbol *function, target_descriptor *desc,
                                          error_context *e_ctx);

// Phi sources that constant folding on this thread has walked so far; a
// measure of the folding's work for tests.
unsigned long long _essl_optimise_constant_fold_phi_sources_walked();

}  // namespace essl

#endif
