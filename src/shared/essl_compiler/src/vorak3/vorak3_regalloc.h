// PP register allocation: live ranges coloured and given registers and
// component placements, crowded words split, values spilled to the stack, and
// the result written into the instructions (register integration).
#ifndef ESSL_VORAK3_REGALLOC_H
#define ESSL_VORAK3_REGALLOC_H

#include "backend/liveness.h"
#include "backend/reservation.h"
#include "common/unique_names.h"
#include "vorak3/vorak3_instruction.h"
#include "vorak3/vorak3_relocation.h"

namespace essl {

// A register number up to this one is a real register kept in the reservation
// table; larger ones (the load result) are recorded on the value only.
constexpr int VK3_MAX_RESERVED_REGISTER = 11;

struct regalloc_context {
    mempool *pool;
    symbol *function;
    control_flow_graph *cfg;
    target_descriptor *desc;
    int numregs;
    int used_regs;
    reservation_context *res_ctx;
    liveness_context *liv_ctx;
    vorak3_relocation_context *rel_ctx;
    int next_memory_reg_index;
    ptrset unallocated_ranges;
    live_range *failed_range;
    ptrdict hash_load_range;
    // Spill symbols, spill nodes and their ranges. A split starts the allocation
    // again with fresh live ranges, so it releases them; when the allocation ends
    // they go to the function's pool.
    mempool *spill_pool;
    // The live ranges computed after a split, released at the next split and
    // given to the function's pool when the allocation ends.
    mempool *liveness_pool;
    // Set once the allocation has not converged within its first rounds: unspillable ranges
    // then cost more than any spillable one, so colouring no longer prefers to leave one out.
    bool unspillable_costs_most;
};

memerr _essl_vorak3_allocate_registers(mempool *pool, symbol *function, target_descriptor *desc, int numregs,
                                       vorak3_relocation_context *rel_ctx, unique_name_context *names);
memerr _essl_vorak3_allocate_reg(regalloc_context *ctx, live_range *range, int reg, swizzle_pattern swz);
void _essl_vorak3_integrate_allocations(control_flow_graph *cfg);

// Word insertion and splitting, defined with the word-splitting pass.
vk3_instruction_word *_essl_vorak3_insert_word_before(liveness_context *liv_ctx, vk3_instruction_word *word,
                                                     basic_block *block);
vk3_instruction_word *_essl_vorak3_insert_word_after(liveness_context *liv_ctx, vk3_instruction_word *word,
                                                    basic_block *block);
// Starts batching the word insertions of liv_ctx: cycles and positions are
// renumbered once, at _essl_liveness_end_word_insertions.
memerr _essl_vorak3_begin_word_insertions(liveness_context *liv_ctx);
memerr _essl_vorak3_split_word(regalloc_context *ctx, vk3_instruction_word *word, basic_block *block);
memerr _essl_vorak3_phielim_insert_move(void *vctx, node *src, node *dst, int earliest, int latest,
                                        basic_block *block, essl_bool backward, int *src_position_p,
                                        int *dst_position_p, node ***src_ref_p, node ***dst_ref_p);

}  // namespace essl

#endif
