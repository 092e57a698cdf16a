// Store-to-load forwarding inside blocks, elision of stores nothing reads, and the
// ordering of memory operations and calls: which earlier operation each load,
// store and call must follow.
#ifndef ESSL_CONTROL_DEPS_H
#define ESSL_CONTROL_DEPS_H

#include "middle/basic_block.h"

namespace essl {

memerr _essl_forward_stores_to_loads_and_elide_stores(pass_run_context *pr_ctx, symbol *func);
memerr _essl_control_dependencies_calc(pass_run_context *pr_ctx, symbol *func);

}  // namespace essl

#endif
