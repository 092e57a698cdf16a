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
    mempool *tmp_pool;  // the walk's scratch memory
    // The sources of each combine already handled, seen from its own components:
    // [0] with no type conversion met above it, [1] with one met. A chain of combines
    // is walked once instead of once for every combine above it.
    ptrdict combine_sources[2];
    // The components known to be 0.0 of each swizzle and combine already rewritten.
    ptrdict zero_components;
};

// One source of a vector combine: a node, the swizzle from the combine's result
// components to the node's components, and a type conversion met on the way.
struct node_swizzle_type_conv {
    node *n;
    swizzle_pattern swz;
    const type_specifier *type_conv;
};

struct combiner_source_info {
    node_swizzle_type_conv last;
    node_swizzle_type_conv first_after_last_vector_combine;
};

memerr _essl_optimise_vector_ops(pass_run_context *pr_ctx, symbol *func);

}  // namespace essl

#endif
