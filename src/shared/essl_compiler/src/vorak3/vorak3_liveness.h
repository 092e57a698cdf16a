// Live ranges over scheduled PP words: where each unit reads and writes inside
// a word, which accesses are locked, and the values that travel through a
// fixed channel of one word (load and texture results, multiplier to adder).
#ifndef ESSL_VORAK3_LIVENESS_H
#define ESSL_VORAK3_LIVENESS_H

#include "backend/liveness.h"
#include "vorak3/vorak3_instruction.h"

namespace essl {

liveness_context *_essl_vorak3_calculate_live_ranges(mempool *pool, control_flow_graph *cfg, target_descriptor *desc,
                                                     error_context *err);
// How word insertion renumbers PP words (vorak3_word_split).
const word_cycle_ops *_essl_vorak3_word_cycle_ops();

}  // namespace essl

#endif
