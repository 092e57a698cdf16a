// GP work-register loads and stores: the delays a load needs after a store of
// the same work register, at block boundaries and, on hardware with the
// read/write workaround, two words after the store.
#ifndef ESSL_VORAGX_REG_LOADSTORE_H
#define ESSL_VORAGX_REG_LOADSTORE_H

#include "backend/interference_graph.h"
#include "backend/liveness.h"
#include "common/compiler_options.h"
#include "voragx/voragx_virtual_regs.h"

namespace essl {

struct loadstore_context {
    mempool *pool;
    control_flow_graph *cfg;
    virtual_reg_context *vr_ctx;
    compiler_options *opts;
    liveness_context *liv_ctx;
};

struct voragx_instruction_word_conflict_list {
    voragx_instruction_word_conflict_list *next;
    voragx_instruction_word *sword;
    voragx_instruction_word *lword;
    basic_block *lblock;
};

// Appends empty words at the end of fall-through blocks whose last stores a
// load at the top of the next block would read too early.
memerr _essl_voragx_insert_work_register_delays(loadstore_context *ctx);
memerr _essl_voragx_produce_conflict_graph(loadstore_context *ctx, liveness_context *liv_ctx);

}  // namespace essl

#endif
