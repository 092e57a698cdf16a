// PP spilling: values that find no register live in a stack variable of their
// own between the words that use them, with a short range per word, a store
// after the last definition and a load before the first use of each word.
#ifndef ESSL_VORAK3_SPILL_H
#define ESSL_VORAK3_SPILL_H

#include "backend/graph_coloring.h"
#include "vorak3/vorak3_regalloc.h"

namespace essl {

vk3_instruction_word *_essl_vorak3_find_word_for_spill(regalloc_context *ctx, live_range *range, basic_block **block);
memerr _essl_vorak3_create_spill_ranges(regalloc_context *ctx);
int _essl_vorak3_spill_cost(graph_coloring_context *gc_ctx, live_range *range);
memerr _essl_vorak3_insert_spills(regalloc_context *ctx);

}  // namespace essl

#endif
