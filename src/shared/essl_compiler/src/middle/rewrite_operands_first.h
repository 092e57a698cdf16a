// Operands-first rewriting of a function's nodes: operands are rewritten before
// their users (phis are reached through their block's list only), and every node
// gets exactly one replacement, recorded in `visited`. The walk keeps its own stack,
// so deep operand chains cannot exhaust the call stack.
#ifndef ESSL_REWRITE_OPERANDS_FIRST_H
#define ESSL_REWRITE_OPERANDS_FIRST_H

#include "middle/basic_block.h"

namespace essl {

typedef node *(*node_rewrite_fn)(void *rewrite_ctx, node *n);

/* The replacement of root; null when out of memory or when the rewrite fails. */
node *_essl_rewrite_operands_first(mempool *tmp, ptrdict *visited, node *root, node_rewrite_fn rewrite, void *rewrite_ctx);

/* Rewrites a block's branch source, its control-dependent operations and its phis. */
memerr _essl_rewrite_block_operands_first(mempool *tmp, ptrdict *visited, basic_block *b, node_rewrite_fn rewrite,
                                          void *rewrite_ctx);

/* The same walks in record-only mode: every node is handed to `record` once,
   operands first, and its result is recorded in `visited`, but no operand, phi
   source or block entry is changed. */
node *_essl_record_operands_first(mempool *tmp, ptrdict *visited, node *root, node_rewrite_fn record, void *record_ctx);
memerr _essl_record_block_operands_first(mempool *tmp, ptrdict *visited, basic_block *b, node_rewrite_fn record,
                                         void *record_ctx);

}  // namespace essl

#endif
