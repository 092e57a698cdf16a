// The GP bypass network: routing live ranges through it with moves, undoing
// the moves of a register-allocation attempt, and turning every operand into
// the input-select code of its source.
#ifndef ESSL_VORAGX_BYPASS_H
#define ESSL_VORAGX_BYPASS_H

#include "backend/liveness.h"
#include "frontend/frontend.h"
#include "voragx/voragx_instruction.h"

namespace essl {

struct voragx_prev_instructions {
    voragx_instruction_word *prev2_word;
    voragx_instruction_word *prev_word;
    voragx_instruction_word *curr_word;
};

struct bypass_move {
    voragx_instruction_word *def_word;
    voragx_schedule_classes def_schedule_class;
    int def_position;
    int n_successors;
    bypass_move *successors[2];
};

struct bypass_context {
    symbol *fun;
    control_flow_graph *cfg;
    mempool *move_pool;
    mempool *temp_pool;
    mempool *permanent_pool;
    target_descriptor *desc;
};

memerr _essl_voragx_allocate_bypass_network(mempool *pool, symbol *fun, target_descriptor *desc, live_range *ranges,
                                            live_range **out_allocated_ranges, live_range **out_unallocated_ranges);
void _essl_voragx_rollback_bypass_network(symbol *fun);
memerr _essl_voragx_integrate_bypass_allocations(mempool *tmp_pool, translation_unit *tu);

}  // namespace essl

#endif
