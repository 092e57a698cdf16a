// PP preschedule: rewrites one function's graph, in SSA form, into operations
// the PP instruction selection and scheduler accept (division, subtraction,
// trigonometry, powers, vector equality, derivatives and the like become
// PP operations; loads, stores and texture lookups get their addresses).
#ifndef ESSL_VORAK3_PRESCHEDULE_H
#define ESSL_VORAK3_PRESCHEDULE_H

#include "backend/backend_common.h"
#include "backend/member_offset_cache.h"
#include "common/ptrdict.h"
#include "frontend/frontend.h"

namespace essl {

struct vorak3_walk_frame;

struct vorak3_preschedule_context {
    mempool *pool;
    control_flow_graph *cfg;
    target_descriptor *desc;
    ptrdict visited;
    typestorage_context *typestor_ctx;
    translation_unit *tu;
    // Frames of the operand walk, taken from the pool of the visited map and
    // kept for the next walk of the pass.
    vorak3_walk_frame *walk_frames;
    unsigned walk_capacity;
    // Offsets of the struct members the addresses pass; null asks the target each time.
    member_offset_cache *member_offsets;
};

memerr _essl_vorak3_preschedule(mempool *pool, target_descriptor *desc, typestorage_context *ts_ctx,
                                control_flow_graph *cfg, translation_unit *tu);

// The lowered replacement of one node whose operands are already lowered (the
// node itself when no rule applies); null on failure or for a null node.
node *vorak3_preschedule_single_node(vorak3_preschedule_context *ctx, node *n);

}  // namespace essl

#endif
