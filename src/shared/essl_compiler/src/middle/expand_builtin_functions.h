// Expansion of built-in functions that no back end implements into basic
// arithmetic, and removal of transfer nodes.
#ifndef ESSL_EXPAND_BUILTIN_FUNCTIONS_H
#define ESSL_EXPAND_BUILTIN_FUNCTIONS_H

#include "middle/basic_block.h"

namespace essl {

struct expand_builtin_functions_context {
    mempool *pool;
    control_flow_graph *cfg;
    target_descriptor *desc;
    ptrdict visited;
    typestorage_context *typestor_ctx;
    expand_builtin_functions_options flags;
};

memerr _essl_expand_builtin_functions(pass_run_context *pr_ctx, symbol *func);

}  // namespace essl

#endif
