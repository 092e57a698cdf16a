// Debugging aid: a lowered translation unit as Graphviz dot text, one digraph per
// function, blocks as clusters.
#ifndef ESSL_MIDDLE_PRINTER_H
#define ESSL_MIDDLE_PRINTER_H

#include "common/essl_stringbuffer.h"
#include "common/unique_names.h"
#include "frontend/frontend.h"
#include "middle/basic_block.h"

namespace essl {

struct function_to_dot_context {
    mempool *pool;
    string_buffer *strbuf;
    unique_name_context node_names;
    unique_name_context subgraph_names;
    ptrset visited;
    ptrdict block_to_nodes;
    target_descriptor *desc;
    control_flow_graph *cfg;
    essl_bool display_extra_info;
};

char *_essl_debug_translation_unit_to_dot_buf(mempool *pool, target_descriptor *desc, translation_unit *tu,
                                              essl_bool display_extra_info);
const char *_essl_label_for_node(mempool *pool, target_descriptor *desc, node *n);

}  // namespace essl

#endif
