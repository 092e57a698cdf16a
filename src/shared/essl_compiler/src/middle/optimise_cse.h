// Common subexpression elimination over one function's graph.
#ifndef ESSL_OPTIMISE_CSE_H
#define ESSL_OPTIMISE_CSE_H

#include "common/general_dict.h"
#include "middle/basic_block.h"

namespace essl {

struct optimise_cse_context {
    mempool *pool;
    control_flow_graph *cfg;
    target_descriptor *desc;
    ptrdict visited;
    typestorage_context *typestor_ctx;
    basic_block *current_block;
    general_dict nodes;
    ptrdict keys;        // node -> its tree key, for the dictionary
    mempool *tmp_pool;   // the call's temporary pool
};

memerr _essl_optimise_cse(mempool *pool, target_descriptor *desc, typestorage_context *ts_ctx,
                          control_flow_graph *cfg);

}  // namespace essl

#endif
