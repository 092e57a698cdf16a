// Per-component liveness of a function's graph, and removal or narrowing of what
// nothing needs.
#ifndef ESSL_REMOVE_DEAD_CODE_H
#define ESSL_REMOVE_DEAD_CODE_H

#include "middle/basic_block.h"

namespace essl {

memerr _essl_remove_dead_code(mempool *pool, symbol *function, typestorage_context *ts_ctx);

}  // namespace essl

#endif
