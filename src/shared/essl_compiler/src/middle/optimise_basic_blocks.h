// Block merging and joining, and relinking of a graph's block list after blocks
// were removed.
#ifndef ESSL_OPTIMISE_BASIC_BLOCKS_H
#define ESSL_OPTIMISE_BASIC_BLOCKS_H

#include "middle/basic_block.h"

namespace essl {

// A block whose output_visit_number is this value has been removed from its graph.
constexpr int BLOCK_REMOVED = -1;

void _essl_correct_output_sequence_list(control_flow_graph *cfg);
memerr _essl_optimise_basic_block_sequences(pass_run_context *pr_ctx, symbol *func);
memerr _essl_optimise_basic_block_joins(pass_run_context *pr_ctx, symbol *func);

// List entries and output slots that block joins on this thread have walked so
// far; it grows with the size of each graph joined, not with its square.
unsigned long long _essl_optimise_basic_block_joins_walked();

}  // namespace essl

#endif
