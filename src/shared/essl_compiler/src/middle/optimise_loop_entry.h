// Loop entry rewrite: while and for loops test their condition on entry and
// again at the end of each iteration.
#ifndef ESSL_OPTIMISE_LOOP_ENTRY_H
#define ESSL_OPTIMISE_LOOP_ENTRY_H

#include "common/essl_symbol.h"
#include "common/essl_target.h"

namespace essl {

memerr _essl_optimise_loop_entry(mempool *pool, symbol *function, target_descriptor *desc);

}  // namespace essl

#endif
