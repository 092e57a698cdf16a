// GP work-register loads and stores: spill code for the live ranges that do
// not fit the bypass network, the undoing of spills whose pieces could not be
// placed, and the delays a load needs after a store of the same work register,
// at block boundaries and, on hardware with the read/write workaround, two
// words after the store.
#ifndef ESSL_VORAGX_REG_LOADSTORE_H
#define ESSL_VORAGX_REG_LOADSTORE_H

#include "backend/interference_graph.h"
#include "backend/liveness.h"
#include "common/compiler_options.h"
#include "common/priority_queue.h"
#include "voragx/voragx_virtual_regs.h"

namespace essl {

struct loadstore_allocation {
    loadstore_allocation *next;
    node *var;
    live_delimiter *definition;
    voragx_instruction_word *def_word;
    voragx_instruction_word *result_word;
    voragx_instruction_word *store_word;
    basic_block *block;
    voragx_instruction *store;
    int index;
    live_range *range;  // the spilled scalar's range
    int position;       // the definition's position when the loads are placed
};

struct loadstore_context {
    mempool *pool;
    control_flow_graph *cfg;
    target_descriptor *desc;
    virtual_reg_context *vr_ctx;
    compiler_options *opts;
    mempool *temp_pool;
    liveness_context *liv_ctx;
    live_range *unallocated_ranges;
    priqueue var_defs;
    loadstore_allocation *stores;
    basic_block *current_block;
    int next_comp;
    // While the pass batches its word insertions: the live ranges of the
    // temporaries made in the pass, kept current and entered into the
    // liveness context when the batch ends (in order of creation), and a
    // position of the batch-start numbering (see _essl_liveness_make_range_current).
    ptrdict new_ranges;
    live_range *pending_first;
    live_range *pending_last;
    int anchor_position;
};

struct voragx_instruction_word_conflict_list {
    voragx_instruction_word_conflict_list *next;
    voragx_instruction_word *sword;
    voragx_instruction_word *lword;
    basic_block *lblock;
};

// Appends empty words at the end of fall-through blocks whose last stores a
// load at the top of the next block would read too early.
loadstore_context *_essl_voragx_create_loadstore_context(mempool *pool, control_flow_graph *cfg,
                                                         virtual_reg_context *vr_ctx, compiler_options *opts);
// One spill pass over the unallocated ranges; 0 only when out of memory.
memerr _essl_voragx_allocate_register_loadstores(mempool *temp_pool, loadstore_context *ctx, liveness_context *liv_ctx,
                                                 live_range *unallocated_ranges);
memerr _essl_voragx_insert_work_register_delays(loadstore_context *ctx);
memerr _essl_voragx_produce_conflict_graph(loadstore_context *ctx, liveness_context *liv_ctx);

}  // namespace essl

#endif
