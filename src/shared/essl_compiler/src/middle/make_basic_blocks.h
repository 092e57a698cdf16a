// Lowering of one function's checked syntax tree to a control-flow graph of basic
// blocks: the function frame, statements, conditions, variable accesses,
// assignments, expressions, calls and constructors.
#ifndef ESSL_MAKE_BASIC_BLOCKS_H
#define ESSL_MAKE_BASIC_BLOCKS_H

#include "common/error_reporting.h"
#include "middle/basic_block.h"

namespace essl {

enum var_control_dependent { NO_VAR_IS_CONTROL_DEPENDENT = 0, VAR_IS_CONTROL_DEPENDENT = 1 };
enum need_load_store { NO_NEED_LOAD_STORE = 0, NEED_LOAD_STORE = 1 };

namespace mbb {
struct aggregate_work;
}

struct make_basic_blocks_context {
    error_context *err;
    typestorage_context *typestor_context;
    mempool *pool;
    target_descriptor *desc;
    symbol *function;
    symbol *return_value_symbol;
    basic_block *current;
    float current_block_cost;
    local_operation **next_local_p;
    control_dependent_operation **next_control_dependent_p;
    ptrdict visited[2];
    // Copies of shared memory access nodes that a partial write of a vector reads back
    // (copy to the node it copies): they read memory again when it may have changed
    // since the node's own read.
    ptrdict rereads;
    // Items of finished aggregate walks, for the next walks (a walk per variable reference).
    mbb::aggregate_work *spare_work;
    // Parts of aggregates taken apart so far (array elements, matrix columns, struct
    // members), over every function lowered with this context.
    unsigned long aggregate_parts;
};

memerr _essl_make_basic_blocks_init(make_basic_blocks_context *ctx, error_context *err,
                                    typestorage_context *ts_ctx, mempool *pool, target_descriptor *desc);
memerr _essl_make_basic_blocks(make_basic_blocks_context *ctx, symbol *function);

var_control_dependent _essl_is_var_ref_control_dependent(const symbol *s);
essl_bool _essl_is_var_ref_load(const symbol *s);
memerr _essl_middle_split_lvalue(node *n, node **left, node **right, var_control_dependent is_control_dependent,
                                 mempool *pool);

}  // namespace essl

#endif
