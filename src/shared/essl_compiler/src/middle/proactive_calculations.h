// Pilot shaders: calculations that depend only on uniforms and constants move
// into small extra functions that run once per draw call; the shader reads their
// results from a new uniform (fragment) or persistent global (vertex).
#ifndef ESSL_PROACTIVE_CALCULATIONS_H
#define ESSL_PROACTIVE_CALCULATIONS_H

#include "frontend/frontend.h"
#include "middle/basic_block.h"

namespace essl {

struct node_succs_list {
    node_succs_list *next;
    union node *succ;
};

struct run_time_nodes_list {
    run_time_nodes_list *next;
    union node *node;
};

// One candidate calculation: its current end point, the root it started from
// (null once disqualified) and the earlier end points, newest first.
struct run_time_constant_node {
    run_time_constant_node *next;
    union node *node;
    union node *orig_rt_node;
    run_time_nodes_list *prev_rt_nodes;
    basic_block *orig_rt_bb;
    int weight;
    symbol *orig_func;
};

// Frames of the pass's walks (defined with the pass).
struct pilot_user_frame;
struct pilot_rt_frame;

struct pilot_calculations_context {
    mempool *pool;
    mempool *temp_pool;
    target_descriptor *desc;
    translation_unit *tu;
    typestorage_context *ts_ctx;
    control_flow_graph *cfg;
    symbol *func;
    ptrdict node_succs;
    ptrdict rt_const_nodes;
    ptrset hoist_points;
    ptrdict copied;
    run_time_constant_node *rtc_nodes;
    essl_bool applied;
    // Nodes known not to be run-time constant; the answer never changes while the
    // graphs are examined, so shared operands are not walked again.
    ptrset not_rt_const;
    // Nodes already advanced from while advancing the current element, with the
    // end point reached, so shared operands are not advanced through twice.
    ptrdict advanced;
    // Arrays the tables above have outgrown, for reuse by any of them.
    ptrdict_recycler tables;
    // Frames of walks that ended, for the next walk of the same kind.
    pilot_user_frame *spare_user_frames;
    pilot_rt_frame *spare_rt_frames;
    int n_pilots;
};

// Weight of one node when sizing a calculation for a pilot shader.
int _essl_pilot_node_weight(const node *n);

memerr _essl_optimise_constant_input_calculations(pass_run_context *pr_ctx, translation_unit *tu);

}  // namespace essl

#endif
