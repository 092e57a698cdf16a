// Global variable inlining: picked globals become locals of the entry function
// and inout parameters of every other reachable function.
#ifndef ESSL_GLOBAL_INLINE_H
#define ESSL_GLOBAL_INLINE_H

#include "common/ptrset.h"
#include "frontend/frontend.h"

namespace essl {

enum global_variable_rewrite_method { GLOBAL_VARIABLE_TO_LOCAL_VARIABLE = 0, GLOBAL_VARIABLE_TO_PARAMETER = 1 };

struct global_variable_inline_context {
    mempool *pool;
    ptrset *vars_to_inline;
    ptrset visited;
    unsigned var_count;
    translation_unit *tu;
};

memerr _essl_inline_global_variables(mempool *pool, translation_unit *tu, ptrset *vars_to_inline);

}  // namespace essl

#endif
