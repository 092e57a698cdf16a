// The call graph: for every function, the functions it calls and that call it,
// with the call nodes, and how often each function is called.
#ifndef ESSL_CALLGRAPH_H
#define ESSL_CALLGRAPH_H

#include "common/essl_node.h"
#include "common/essl_symbol.h"

namespace essl {

struct call_node {
    call_node *next;
    node *caller;
};

struct call_graph {
    call_graph *next;
    symbol *func;
    int count;
    call_node *callers;
};

struct callgraph_context {
    call_graph *all_funcs;
    symbol *curr_func;
    mempool *pool;
};

callgraph_context *_essl_make_callgraph(mempool *pool, node *root);

}  // namespace essl

#endif
