// Operation placement: the earliest, latest and best block of every operation.
#ifndef ESSL_FIND_BLOCKS_FOR_OPERATIONS_H
#define ESSL_FIND_BLOCKS_FOR_OPERATIONS_H

#include "middle/basic_block.h"

namespace essl {

enum node_status { NS_NONE = 0, NS_CLEARED = 1, NS_PASS_1 = 2, NS_PASS_2 = 3 };

struct find_blocks_context {
    mempool *pool;
    control_flow_graph *cfg;
    basic_block *current_block;
    ptrdict visited_nodes;
};

memerr _essl_find_blocks_for_operations(pass_run_context *ctx, symbol *function);
// The back ends' form, which also keeps each vector component access at a run-time index, and what
// uses it, from moving above the block where its uses meet.
memerr _essl_find_blocks_for_operations_func(mempool *pool, symbol *function);
// Whether n reads or writes a vector component at an index known only at run time: an index the
// program guards against may then be out of the vector where the access runs unguarded.
bool _essl_component_index_at_run_time(const node *n);
// A block that a pass has taken out of the graph since operations were last placed; the work placed
// there went into a block that the pass keeps.
typedef bool (*block_gone_fun)(const void *state, const basic_block *b);
// Whether what root needs that only `block` needs (the operations whose latest block it is, or a
// block gone since) takes a vector component at a run-time index: once the block's branch goes,
// that would run unguarded. `walked` holds what was already looked at for the block. -1 on failure.
int _essl_takes_component_at_run_time_index(node *root, basic_block *block, block_gone_fun gone, const void *state,
                                            mempool *tmp, ptrset *walked);
memerr _essl_calc_op_weight(node *n, basic_block *block, target_descriptor *desc, ptrset *visited, int *out);

}  // namespace essl

#endif
