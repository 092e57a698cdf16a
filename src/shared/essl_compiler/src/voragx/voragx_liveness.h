// GP liveness: where each value is defined and used in the scheduled words,
// and insertion of empty words that keeps cycles and live ranges consistent.
#ifndef ESSL_VORAGX_LIVENESS_H
#define ESSL_VORAGX_LIVENESS_H

#include "backend/liveness.h"
#include "voragx/voragx_instruction.h"

namespace essl {

liveness_context *_essl_voragx_calculate_live_ranges(mempool *pool, control_flow_graph *cfg, target_descriptor *desc,
                                                      error_context *err);
essl_bool _essl_voragx_is_fixedpoint_range(const live_range *range);
// Starts batching the word insertions of ctx: cycles and positions are renumbered
// once, at _essl_liveness_end_word_insertions.
memerr _essl_voragx_begin_word_insertions(liveness_context *ctx);
voragx_instruction_word *_essl_voragx_insert_word_before(mempool *pool, liveness_context *ctx,
                                                          voragx_instruction_word *word, basic_block *block);
voragx_instruction_word *_essl_voragx_insert_word_after(mempool *pool, liveness_context *ctx,
                                                         voragx_instruction_word *word, basic_block *block);

}  // namespace essl

#endif
