// Function inlining at the level of the SSA control-flow graphs.
#ifndef ESSL_OPTIMISE_INLINE_FUNCTIONS_H
#define ESSL_OPTIMISE_INLINE_FUNCTIONS_H

#include "middle/basic_block.h"

namespace essl {

struct optimise_inline_functions_context {
    error_context *err;
    mempool *pool;
    mempool temp_pool;
    ptrdict *control_dependence;
    ptrdict cloned_nodes;
    ptrdict cloned_blocks;
    // Functions whose own calls are all inlined: a body taken from one of them holds
    // no call to look for, so the walk goes on after it.
    ptrset done_functions;
};

memerr _essl_optimise_inline_functions_init(optimise_inline_functions_context *ctx, error_context *err,
                                            mempool *pool);
memerr _essl_optimise_inline_functions(optimise_inline_functions_context *ctx, symbol *function);

}  // namespace essl

#endif
