// Block orders, immediate dominators and dominance frontiers of a function's graph.
#ifndef ESSL_DOMINATOR_H
#define ESSL_DOMINATOR_H

#include "middle/basic_block.h"

namespace essl {

typedef memerr (*block_visit_fun)(void *context, basic_block *b);

memerr _essl_compute_dominance_information(mempool *pool, symbol *s);
memerr _essl_basic_block_setup_postorder_sequence(control_flow_graph *fb, mempool *pool);
memerr _essl_postorder_visit(void *context, control_flow_graph *fb, block_visit_fun fun);
memerr _essl_reverse_postorder_visit(void *context, control_flow_graph *fb, block_visit_fun fun);
memerr _essl_compute_dominance_frontier(control_flow_graph *fb, mempool *pool);

}  // namespace essl

#endif
