// GP preschedule: rewrites a function's graph so that every computing
// operation is scalar, memory accesses carry decomposed addresses, and every
// operator the GP lacks is expanded into ones it has.
#ifndef ESSL_VORAGX_PRESCHEDULE_H
#define ESSL_VORAGX_PRESCHEDULE_H

#include "backend/backend_common.h"
#include "backend/member_offset_cache.h"
#include "common/error_reporting.h"
#include "common/ptrdict.h"

namespace essl {

struct voragx_preschedule_context {
    mempool *pool;
    control_flow_graph *cfg;
    target_descriptor *desc;
    ptrdict visited;
    typestorage_context *typestor_ctx;
    compiler_options *opts;
    struct error_context *error_context;
    // Offsets of the struct members the addresses pass; null asks the target each time.
    member_offset_cache *member_offsets;
};

// Gives every conditional branch a successor to fall through to: where
// neither successor comes next in the block order, the edge to the first one
// is split by a new block placed right after the branch. Recomputes the
// block orders and dominators when it changes the graph.
memerr _essl_voragx_split_branches_without_fall_through(mempool *pool, symbol *function);

memerr _essl_voragx_preschedule(mempool *pool, target_descriptor *desc, typestorage_context *ts_ctx,
                                control_flow_graph *cfg, compiler_options *opts, struct error_context *error_context);

// The replacement of one node whose operands are already rewritten; null on failure.
node *voragx_preschedule_single_node(voragx_preschedule_context *ctx, node *n);

}  // namespace essl

#endif
