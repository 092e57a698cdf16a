// The call graph: for every function, the functions it calls and that call it,
// with the call nodes, and how often each function is called.
#ifndef ESSL_CALLGRAPH_H
#define ESSL_CALLGRAPH_H

#include "common/essl_node.h"
#include "common/general_dict.h"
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
    call_graph **all_funcs_tail;  // where the next definition is appended
    general_dict callees;         // (caller, callee) to the caller's calls_to element
};

callgraph_context *_essl_make_callgraph(mempool *pool, node *root);

}  // namespace essl

#endif
