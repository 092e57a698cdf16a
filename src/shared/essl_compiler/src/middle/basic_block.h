// Basic blocks and control-flow graphs shared by lowering, the middle end and
// the back ends, with the pass manager that runs the middle-end passes.
#ifndef ESSL_BASIC_BLOCK_H
#define ESSL_BASIC_BLOCK_H

#include "common/error_reporting.h"
#include "common/essl_node.h"
#include "common/essl_symbol.h"
#include "common/essl_target.h"
#include "common/ptrdict.h"
#include "common/ptrset.h"

namespace essl {

struct translation_unit;
struct control_dependents_index;

enum term_kind { TERM_KIND_UNKNOWN = 0, TERM_KIND_JUMP = 1, TERM_KIND_DISCARD = 2, TERM_KIND_EXIT = 3 };

struct predecessor_list {
    predecessor_list *next;
    basic_block *block;
};

struct phi_source {
    phi_source *next;
    node *source;
    basic_block *join_block;
};

struct phi_list {
    phi_list *next;
    symbol *sym;
    node *phi_node;
};

struct local_operation {
    local_operation *next;
    node *op;
};

struct control_dependent_operation;

struct operation_dependency {
    operation_dependency *next;
    control_dependent_operation *dependent_on;
};

struct control_dependent_operation {
    control_dependent_operation *next;
    node *op;
    operation_dependency *dependencies;
    basic_block *block;
};

// One block of a dominance frontier; a block's frontier lists the blocks in the
// order they were found.
struct dominance_frontier_list {
    dominance_frontier_list *next;
    basic_block *block;
};

struct preallocated_var {
    preallocated_var *next;
    node *var;
    register_allocation allocation;
};

struct basic_block {
    basic_block *next;
    predecessor_list *predecessors;
    int predecessor_count;
    basic_block **successors;
    unsigned n_successors;
    phi_list *phi_nodes;
    local_operation *local_ops;
    control_dependent_operation *control_dependent_ops;
    preallocated_var *preallocated_defs;
    preallocated_var *preallocated_uses;
    term_kind termination;
    node *source;
    void *branch_instruction;
    essl_bool end_of_program_marker;
    basic_block *immediate_dominator;
    dominance_frontier_list *dominance_frontier;
    int postorder_visit_number;
    int output_visit_number;
    float cost;
    node *top_depth;
    node *bottom_depth;
    ptrset ready_operations;
    void *earliest_instruction_word;
    void *latest_instruction_word;
    int top_cycle;
    int bottom_cycle;
    ptrdict var_live_mask_at_end;
};

struct storeload_list {
    storeload_list *next;
    node *n;
};

struct parameter {
    parameter *next;
    symbol *sym;
    storeload_list *load;
    storeload_list *store;
};

struct word_block {
    void *word;
    basic_block *block;
};

struct control_flow_graph {
    basic_block *entry_block;
    basic_block *exit_block;
    unsigned n_blocks;
    basic_block **postorder_sequence;
    basic_block **output_sequence;
    parameter *parameters;
    ptrdict control_dependence;
    int stack_frame_size;
    int start_address;
    int end_address;
    word_block *instruction_sequence;
    int n_instructions;
    // For each control-dependent operation, the dependency entries that name it:
    // made by the first clone after the orders were computed, kept current by the
    // clones and removals, dropped by `_essl_forget_control_dependents`.
    control_dependents_index *dependents;
};

struct pass_run_context {
    mempool *pool;
    mempool *tmp_pool;
    error_context *err_ctx;
    typestorage_context *ts_ctx;
    target_descriptor *desc;
    compiler_options *opts;
    translation_unit *tu;
    unsigned pass_nr;
};

typedef memerr (*lir_func_pass)(pass_run_context *ctx, symbol *function);
typedef memerr (*lir_tu_pass)(pass_run_context *ctx, translation_unit *tu);

basic_block *_essl_new_basic_block_with_n_successors(mempool *pool, unsigned n);
basic_block *_essl_new_basic_block(mempool *pool);
control_dependent_operation *_essl_clone_control_dependent_op(node *orig, node *clone, control_flow_graph *cfg,
                                                              mempool *pool);
// Takes n's operation out of `control_dependence` and marks it removed: it leaves
// its block's list, and every entry naming it leaves its list, at the next sweep
// below, which the caller runs before anything but clones and removals reads the
// lists. Fails when n has no operation or memory runs out.
memerr _essl_remove_control_dependent_op(control_flow_graph *cfg, node *n, mempool *pool);
// Unlinks the operations removed since the last sweep, and the entries naming
// them, in one walk over the blocks of `output_sequence`.
void _essl_sweep_removed_control_dependent_ops(control_flow_graph *cfg);
// Code that adds dependency entries other than through the clone above calls this
// first; removals still pending are swept before the index is dropped.
void _essl_forget_control_dependents(control_flow_graph *cfg);
// The dependency entries and operations the clones, removals and sweeps of this
// graph have looked at, for tests of their cost.
unsigned long _essl_control_dependents_examined(const control_flow_graph *cfg);
basic_block *_essl_common_dominator(basic_block *b1, basic_block *b2);
// Whether b is in the graph's output sequence at the position its number gives.
inline bool _essl_in_output_sequence(const control_flow_graph *cfg, const basic_block *b)
{
    const int k = b->output_visit_number;
    return k >= 0 && (unsigned)k < cfg->n_blocks && cfg->output_sequence[k] == b;
}
basic_block *_essl_split_basic_block(mempool *pool, basic_block *block, control_dependent_operation *split_point);
// The same split, but the moved operations keep naming the old block (for a
// caller that relabels them as it walks on).
basic_block *_essl_split_basic_block_keeping_labels(mempool *pool, basic_block *block,
                                                    control_dependent_operation *split_point);
void _essl_remove_control_dependent_op_node(control_dependent_operation **list, node *n);
// Unlinks from `list` the operations whose nodes `pending` maps to `list`, of which
// there are `count`: one walk that stops at the last of them, where removing them one
// by one would walk the list once per node. The nodes unlinked leave `pending`; gives
// their number.
unsigned _essl_remove_control_dependent_op_nodes(control_dependent_operation **list, ptrdict *pending, unsigned count);
// List entries the removals above have stepped over on this thread, for tests of their cost.
unsigned long long _essl_control_dependent_removal_steps();
void _essl_validate_control_flow_graph(control_flow_graph *cfg);
memerr _essl_run_lir_function_pass(pass_run_context *ctx, lir_func_pass pass, const char *name);
memerr _essl_run_lir_tu_pass(pass_run_context *ctx, lir_tu_pass pass, const char *name);

}  // namespace essl

#endif
