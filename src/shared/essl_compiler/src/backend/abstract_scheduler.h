// The target-independent half of the bottom-up list scheduler: the operations
// that may be placed now, the choice among them by the target's priority, the
// sub-cycles at which values are used, and postponement to dominating blocks.
#ifndef ESSL_ABSTRACT_SCHEDULER_H
#define ESSL_ABSTRACT_SCHEDULER_H

#include "backend/backend_common.h"

namespace essl {

enum dependency_use_kind { DATA_DEPENDENCY_USE = 0, CONTROL_DEPENDENCY_USE = 1, CONTROL_BLOCK_DEPENDENCY = 2 };

typedef int (*operation_priority_fun)(node *op, int current_register_pressure);
typedef int (*data_dependency_fun)(node *op, node *operand);
typedef int (*control_dependency_fun)(node *op, node *dependency);
typedef int (*phi_source_dependency_fun)(void *user_ptr, node *phi, phi_source *source);

// Optional: a rank that orders operations of one class by priority at any
// register pressure: within a class, the higher rank has the higher priority
// and equal ranks have equal priorities. The class and rank may depend on the
// operation and on whether each of its operands' `unscheduled_use_count` still
// equals its `original_use_count`, nothing else; they are asked again when
// that changes for an operand. SCHEDULER_NO_RANK, always the
// same for an operation, leaves its priority to be asked at every choice.
constexpr int SCHEDULER_NO_RANK = -2147483647 - 1;
typedef int (*operation_rank_fun)(node *op, int *rank_class);
// Optional, beside a rank: the operand, if any, whose own operands count as
// operands of the operation for its class and rank (the same operand for as
// long as the operation waits), so that they are watched as well.
typedef node *(*rank_operand_fun)(node *op);

// Pool-backed bookkeeping for the choice of the next operation.
struct scheduler_node_list {
    node **data;
    unsigned n;
    unsigned capacity;
};

struct scheduler_ranked_entry {
    long long key;  // rank, then earlier insertion first
    node *op;
    unsigned stamp;
};

struct scheduler_rank_class {
    int rank_class;
    unsigned n;
    unsigned capacity;
    scheduler_ranked_entry *heap;
};

struct scheduler_rank_classes {
    scheduler_rank_class *data;
    unsigned n;
    unsigned capacity;
};

struct scheduler_context {
    // Copies of operations go to pool. The scheduler's own sets, heaps and records, and the
    // blocks' ready sets, go to scratch: a pool of its own (own_scratch) from
    // _essl_scheduler_init on, which _essl_scheduler_release gives back.
    mempool *pool;
    mempool *scratch;
    mempool own_scratch;
    control_flow_graph *cfg;
    operation_priority_fun operation_priority;
    basic_block *current_block;
    node *active_operation;
    int next_block_index;
    ptrset available;
    ptrset partially_scheduled_data_uses;
    int remaining_control_dependent_ops;
    ptrdict use_dominator;
    data_dependency_fun data_dependency_callback;
    control_dependency_fun control_dependency_callback;
    phi_source_dependency_fun phi_source_dependency_callback;
    void *user_ptr;
    // Kept up to date as the sets change, so that a choice costs no walk over
    // operations that wait: the summed definition sizes of the members of
    // `available` and of `partially_scheduled_data_uses`; the operations that
    // joined a set or lost a scheduled use since the last choice (the only ones
    // that may be members without scheduled uses); the members of `available`
    // without a rank, in the set's order; the ranked ones in a heap per class
    // (entries whose stamp is no longer the operation's are dropped when met);
    // per member its insertion number and stamp; per operand the ranked members
    // that read it.
    operation_rank_fun operation_rank;
    rank_operand_fun rank_operand;
    unsigned available_pressure;
    unsigned partial_pressure;
    scheduler_node_list recheck;
    ptrset unranked_available;
    scheduler_rank_classes rank_classes;
    ptrdict available_info;
    ptrdict ranked_readers;
    unsigned next_seq;
    unsigned next_stamp;
    // Per block, the phi sources that leave it, in the order of their phis'
    // blocks in the output sequence, their phis and their sources: a block's
    // start finds what its successors take from it without walking the sources
    // from every other predecessor of a join point.
    ptrdict phi_sources_by_join_block;
};

memerr _essl_scheduler_init(scheduler_context *ctx, mempool *pool, control_flow_graph *cfg,
                            operation_priority_fun operation_priority, void *user_ptr);
// Gives back the memory of the scheduler's own sets once the function is scheduled, or once
// _essl_scheduler_init failed; the blocks' ready sets go with it.
void _essl_scheduler_release(scheduler_context *ctx);

// Releases a scheduler initialised before it is made, on every way out of the scope.
struct scheduler_release_guard {
    scheduler_context *ctx;
    ~scheduler_release_guard() { _essl_scheduler_release(ctx); }
};
void _essl_scheduler_set_data_dependency_delay_callback(scheduler_context *ctx, data_dependency_fun f);
void _essl_scheduler_set_control_dependency_delay_callback(scheduler_context *ctx, control_dependency_fun f);
void _essl_scheduler_set_phi_source_dependency_delay_callback(scheduler_context *ctx, phi_source_dependency_fun f);
void _essl_scheduler_set_operation_rank_callback(scheduler_context *ctx, operation_rank_fun f,
                                                 rank_operand_fun operand = nullptr);
int _essl_scheduler_more_blocks(scheduler_context *ctx);
basic_block *_essl_scheduler_begin_block(scheduler_context *ctx, int subcycle);
essl_bool _essl_scheduler_block_complete(scheduler_context *ctx);
essl_bool _essl_scheduler_more_operations(scheduler_context *ctx);
node *_essl_scheduler_next_operation(scheduler_context *ctx);
memerr _essl_scheduler_schedule_operation(scheduler_context *ctx, node *operation, int subcycle);
memerr _essl_scheduler_schedule_extra_operation(scheduler_context *ctx, node **operation_ptr, int subcycle);
memerr _essl_scheduler_postpone_operation(scheduler_context *ctx, node *operation);
memerr _essl_scheduler_finish_block(scheduler_context *ctx);
memerr _essl_scheduler_forget_unscheduled_use(scheduler_context *ctx, node *operation);
memerr _essl_scheduler_add_scheduled_use(node *operation);
essl_bool _essl_scheduler_is_only_use_of_source(node *use, node *source);
int _essl_scheduler_get_earliest_use(node *op);
int _essl_scheduler_get_latest_use(node *op);
essl_bool _essl_scheduler_is_operation_partially_scheduled_estimate(scheduler_context *ctx, node *op);

// Phi sources that block starts have walked on this thread so far; it grows
// with the phi sources of each function scheduled, not with their product with
// the blocks.
unsigned long long _essl_scheduler_phi_sources_walked();

// The instruction word of a cycle and its block, through the graph's word table.
void *_essl_instruction_word_at_cycle(mempool *pool, control_flow_graph *cfg, int cycle, basic_block **block_out);

}  // namespace essl

#endif
