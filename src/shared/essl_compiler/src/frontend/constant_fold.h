// Constant folding of one expression node whose operands are already folded,
// through the target's scalar hooks.
#ifndef ESSL_CONSTANT_FOLD_H
#define ESSL_CONSTANT_FOLD_H

#include "common/error_reporting.h"
#include "common/essl_node.h"
#include "common/essl_target.h"

namespace essl {

struct constant_fold_context {
    mempool *pool;
    target_descriptor *desc;
    error_context *err_context;
};

memerr _essl_constant_fold_init(constant_fold_context *ctx, mempool *pool, target_descriptor *desc,
                                error_context *e_ctx);
node *_essl_constant_fold_single_node(constant_fold_context *ctx, node *n);

}  // namespace essl

#endif
