// Phi elimination on live ranges: each phi node and its sources end up in one
// variable; where a source and the phi would live at the same time, the target
// inserts a move and the range is split at it.
#ifndef ESSL_ELIMINATE_PHI_NODES_H
#define ESSL_ELIMINATE_PHI_NODES_H

#include "backend/liveness.h"

namespace essl {

enum liveness_split_mode { LIVENESS_SPLIT_KEEP_TO_START = 0, LIVENESS_SPLIT_KEEP_ALL_EXCEPT_PHI_USE = 1 };

// Inserts in `block`, between positions `earliest` (upper) and `latest`, a move
// of `source` into `target` (as late as possible when `backward`), and reports
// the positions of its read and write and the addresses of its operand and
// result slots.
typedef memerr (*insert_move_callback)(void *callback_ctx, node *source, node *target, int earliest, int latest,
                                       basic_block *block, essl_bool backward, int *src_position,
                                       int *dst_position, node ***src_ref, node ***dst_ref);

memerr _essl_eliminate_phi_nodes(mempool *pool, liveness_context *ctx, insert_move_callback insert_move,
                                 void *callback_ctx);

}  // namespace essl

#endif
