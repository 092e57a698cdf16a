// The PP scheduler's operation weight: operations that the PP folds into their
// neighbours (swizzles, clamps, truncation, absolute values) or that produce
// no instruction weigh nothing.
#include "vorak3/vorak3_target.h"

namespace essl {

int _essl_vorak3_op_weight(node *op)
{
    switch (static_cast<node_kind>(op->hdr.kind)) {
    case EXPR_KIND_UNARY:
        return op->expr.operation == EXPR_OP_SWIZZLE ? 0 : 1;
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        switch (op->expr.operation) {
        case EXPR_OP_FUN_CLAMP:
        case EXPR_OP_FUN_TRUNC:
        case EXPR_OP_FUN_ABS:
            return 0;
        default:
            return 1;
        }
    case EXPR_KIND_PHI:
    case EXPR_KIND_DONT_CARE:
    case EXPR_KIND_TRANSFER:
    case EXPR_KIND_DEPEND:
        return 0;
    default:
        return 1;
    }
}

}  // namespace essl
