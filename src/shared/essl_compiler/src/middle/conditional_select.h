// Small if/else diamonds and if-then triangles that only choose phi values become
// conditional selects.
#ifndef ESSL_CONDITIONAL_SELECT_H
#define ESSL_CONDITIONAL_SELECT_H

#include "middle/basic_block.h"

namespace essl {

memerr _essl_optimise_conditional_selects(pass_run_context *pr_ctx, symbol *func);

}  // namespace essl

#endif
