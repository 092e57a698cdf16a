// Graph colouring of live ranges: interference by a sweep over the program,
// simplification by removing ranges certain to get a register, potential
// spills where none is certain, and the resulting allocation order.
#ifndef ESSL_GRAPH_COLORING_H
#define ESSL_GRAPH_COLORING_H

#include "backend/interference_graph.h"
#include "backend/liveness.h"
#include "common/unique_names.h"

namespace essl {

struct graph_node;

struct graph_edge {
    graph_edge *next;
    graph_node *target;
    unsigned this_mask : 4;
    unsigned other_mask : 4;
    // Edges made by graph colouring come in pairs, one direction of a pair of nodes after the
    // other in memory: whether this is the second of its pair, and whether the edge the other way
    // is in use (TWIN_NONE: not yet; TWIN_SELF: the edge of a node to itself is its own twin).
    unsigned second : 1;
    unsigned twin_kind : 2;
};

enum { TWIN_NONE = 0, TWIN_PAIRED = 1, TWIN_SELF = 2 };

struct graph_node {
    graph_node *next;
    // The link that points at this node in its current list, so that unlinking takes constant time.
    graph_node **pprev;
    graph_edge *edges;
    live_range *range;
    unsigned n_edges : 16;
    unsigned live_mask : 4;
    unsigned removed : 1;
    // Queued for removal by the counting form of the default colourability test.
    unsigned queued : 1;
    // While the graph is built: the node has been live, and its range comes alive again after
    // a dead stretch (only then are its edges looked up by pair).
    unsigned was_live : 1;
    unsigned restarts : 1;
    // Creation order while the graph is built, list order while it is simplified.
    unsigned index;
    // In a graph kept as a bit matrix: the node's row (its creation order), and the components
    // live at every point where it is live, which then stand for both masks of all its edges.
    unsigned row;
    unsigned steady_mask : 4;
    // In a byte matrix: the conflict graph gave the node a pair, which breaks the matrix's
    // symmetry for that pair (see add_conflicts).
    unsigned has_conflict : 1;
    // While the graph is built: the node's place among the live nodes, and a mark with the edge
    // that reaches it from the node whose neighbours are being matched.
    unsigned live_slot;
    unsigned mark;
    graph_edge *mark_edge;
    // For the counting form of the default test, over the edges to nodes not removed: the number
    // by component count of the edge's other_mask, and the number whose target is not locked or
    // whose masks share a component.
    unsigned n_by_comps[5];
    unsigned n_unlocked_or_clashing;
};

struct graph_coloring_context;

// The work of one call, for tests that bound it.
struct graph_coloring_work {
    // Entries of the spill-candidate queue moved or compared to keep its order, or looked at
    // when the candidates are scanned instead.
    unsigned long long spill_queue_steps;
    // For a graph kept as a bit matrix: live nodes walked one at a time and row words combined
    // while it is built, and row words and neighbours visited by the removals.
    unsigned long long build_steps;
    unsigned long long removal_steps;
};

typedef int (*spillcost_func)(graph_coloring_context *ctx, live_range *range);
typedef essl_bool (*is_definitely_colorable_fun)(graph_coloring_context *ctx, graph_node *n);

struct graph_coloring_context {
    mempool *pool;
    liveness_context *liv_ctx;
    int n_regs;
    spillcost_func spillcost;
    void *userdata;
    graph_node *nodes;
    ptrdict var_to_node;
    graph_node *removed_nodes;
    is_definitely_colorable_fun is_definitely_colorable;
    graph_coloring_work *work;
};

memerr _essl_sort_live_ranges_by_graph_coloring(mempool *pool, liveness_context *liv_ctx, int n_regs,
                                                spillcost_func spillcost, void *userdata, essl_bool *ok,
                                                is_definitely_colorable_fun is_definitely_colorable,
                                                interference_graph_context *conflict_vars, target_descriptor *desc,
                                                unique_name_context *names, graph_coloring_work *work = nullptr);
essl_bool _essl_graph_coloring_default_is_definitely_colorable(graph_coloring_context *ctx, graph_node *n);

}  // namespace essl

#endif
