// Local rewrites of vector-shaped operations: swizzle chains, constant subvector
// accesses, zero operands, dot products with zero components, constant selects.
#ifndef ESSL_OPTIMISE_VECTOR_OPS_H
#define ESSL_OPTIMISE_VECTOR_OPS_H

#include "middle/basic_block.h"

namespace essl {

struct optimise_vector_ops_context {
    mempool *pool;
    control_flow_graph *cfg;
    target_descriptor *desc;
    ptrdict visited;
    typestorage_context *typestor_ctx;
};

memerr _essl_optimise_vector_ops(pass_run_context *pr_ctx, symbol *func);

}  // namespace essl

#endif
