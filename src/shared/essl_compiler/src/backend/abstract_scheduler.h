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

struct scheduler_context {
    mempool *pool;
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
};

memerr _essl_scheduler_init(scheduler_context *ctx, mempool *pool, control_flow_graph *cfg,
                            operation_priority_fun operation_priority, void *user_ptr);
void _essl_scheduler_set_data_dependency_delay_callback(scheduler_context *ctx, data_dependency_fun f);
void _essl_scheduler_set_control_dependency_delay_callback(scheduler_context *ctx, control_dependency_fun f);
void _essl_scheduler_set_phi_source_dependency_delay_callback(scheduler_context *ctx, phi_source_dependency_fun f);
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

// The instruction word of a cycle and its block, through the graph's word table.
void *_essl_instruction_word_at_cycle(mempool *pool, control_flow_graph *cfg, int cycle, basic_block **block_out);

}  // namespace essl

#endif
