// SSA construction for one function's control-flow graph.
#ifndef ESSL_SSA_H
#define ESSL_SSA_H

#include "middle/basic_block.h"

namespace essl {

memerr _essl_ssa_transform(mempool *pool, target_descriptor *desc, error_context *err, symbol *function);

}  // namespace essl

#endif
