// Sparse interference graph over arbitrary objects; an object in the wildcard
// state conflicts with everything.
#ifndef ESSL_INTERFERENCE_GRAPH_H
#define ESSL_INTERFERENCE_GRAPH_H

#include "common/ptrdict.h"

namespace essl {

struct interference_graph_context {
    mempool *pool;
    ptrdict dict;
    // Some object is in the wildcard state: the pairs registered with it are kept one way only.
    bool has_wildcard;
};

struct interference_graph_iter {
    interference_graph_context *ctx;
    ptrdict_iter it1;
    ptrdict_iter it2;
    void *node1;
};

memerr _essl_interference_graph_init(interference_graph_context *ctx, mempool *pool);
memerr _essl_interference_graph_register_edge(interference_graph_context *ctx, void *a, void *b);
memerr _essl_interference_graph_register_wildcard_edge(interference_graph_context *ctx, void *a);
essl_bool _essl_interference_graph_has_edge(interference_graph_context *ctx, void *a, void *b);
void _essl_interference_graph_iter_init(interference_graph_iter *it, interference_graph_context *ctx);
void *_essl_interference_graph_next(interference_graph_iter *it, void **node2);
ptrdict *_essl_interference_graph_get_edges(interference_graph_context *ctx, void *a);

}  // namespace essl

#endif
