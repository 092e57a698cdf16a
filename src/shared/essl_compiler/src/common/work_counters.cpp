/*
 * Holds one set of step counters per thread and hands it out, either whole by reference or one
 * field at a time by value. Code that does the counted work increments the fields of `thread_work`
 * directly, and the functions here just read them. Nothing here resets a counter, so a cost is the
 * difference between two readings taken on the thread that did the work.
 */
#include "common/work_counters.h"

#include "backend/abstract_scheduler.h"
#include "backend/extra_info.h"
#include "backend/liveness.h"
#include "common/error_reporting.h"
#include "common/essl_dict.h"
#include "common/essl_list.h"
#include "middle/basic_block.h"
#include "middle/optimise_basic_blocks.h"
#include "middle/optimise_constant_fold.h"

namespace essl {

thread_local work_counters thread_work = {};

// The reference is to the live counters: copy the struct to keep a "before" reading, or both
// readings will show the later values.
const work_counters &_essl_work_counters() { return thread_work; }

// The per-loop readers that the cost tests call.
unsigned long long _essl_dict_key_comparisons() { return thread_work.dict_key_comparisons; }
unsigned long long _essl_list_insert_back_steps() { return thread_work.list_insert_back_steps; }
unsigned long long _essl_error_position_walk_steps() { return thread_work.error_position_walk_steps; }
unsigned long long _essl_control_dependent_removal_steps() { return thread_work.control_dependent_removal_steps; }
unsigned long long _essl_optimise_basic_block_joins_walked() { return thread_work.block_joins_walked; }
unsigned long long _essl_optimise_constant_fold_phi_sources_walked()
{
    return thread_work.constant_fold_phi_sources_walked;
}
unsigned long long _essl_scheduler_phi_sources_walked() { return thread_work.scheduler_phi_sources_walked; }
unsigned long long _essl_calculate_extra_info_phi_sources_walked() { return thread_work.extra_info_phi_sources_walked; }
unsigned long long _essl_liveness_insertion_work() { return thread_work.liveness_insertion_work; }
unsigned long long _essl_liveness_insertion_correction_points() { return thread_work.liveness_insertion_corrections; }

}  // namespace essl
