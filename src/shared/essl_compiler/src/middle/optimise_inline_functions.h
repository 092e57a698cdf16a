// Function inlining at the level of the SSA control-flow graphs.
#ifndef ESSL_OPTIMISE_INLINE_FUNCTIONS_H
#define ESSL_OPTIMISE_INLINE_FUNCTIONS_H

#include "frontend/frontend.h"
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
    // The last block of each function's chain once its own calls are inlined, so
    // that moving a body needs no walk over it.
    ptrdict last_blocks;
    // Per function, the operations taken out of its blocks while calls were inlined
    // into it: they stay in its table, but a body moved into a caller brings only
    // the operations its blocks hold.
    ptrdict removed_operations;
    symbol *function;  // the function being inlined into
    // Nodes made by copying bodies so far; past a bound the program is refused (see copy_node).
    unsigned long copied_nodes;
};

memerr _essl_optimise_inline_functions_init(optimise_inline_functions_context *ctx, error_context *err,
                                            mempool *pool);
memerr _essl_optimise_inline_functions(optimise_inline_functions_context *ctx, symbol *function);
// Refuses, before global variables are inlined and any function is lowered, a program
// whose calls are certain to copy more nodes than the bound: logs the message the
// copying itself would give and fails. extra_parameters is the number of inout
// parameters that every function but the entry one is still to get.
memerr _essl_optimise_inline_functions_refuse_certain_overflow(error_context *err, translation_unit *tu,
                                                               unsigned long extra_parameters, mempool *pool);

}  // namespace essl

#endif
