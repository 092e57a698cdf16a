// Work counters: test instrumentation. The tests of linear cost count the steps of
// the compiler's loops instead of timing them; nothing in the compiler reads a
// counter back to decide anything.
#ifndef ESSL_WORK_COUNTERS_H
#define ESSL_WORK_COUNTERS_H

namespace essl {

// Steps counted on one thread since it started, one field per loop whose cost a
// test bounds. Fields only grow; a test reads them before and after its work.
struct work_counters {
    unsigned long long dict_key_comparisons;         // live dictionary slots compared with a key
    unsigned long long list_insert_back_steps;       // elements passed by appends at a list's back
    unsigned long long error_position_walk_steps;    // characters and #line records passed by position walks
    unsigned long long control_dependent_removal_steps;  // entries passed by control-dependent op removals
    unsigned long long block_joins_walked;           // blocks and links passed by the block joins
    unsigned long long constant_fold_phi_sources_walked;  // phi sources passed by constant folding
    unsigned long long scheduler_phi_sources_walked;      // phi sources passed by the scheduler
    unsigned long long extra_info_phi_sources_walked;     // phi sources passed by the extra-info pass
    unsigned long long liveness_insertion_work;      // words, positions and tree nodes passed by cycle insertions
    unsigned long long liveness_insertion_corrections;  // range points passed when an insertion corrects ranges
    unsigned long long address_places_tried;         // places the address allocator tested a pattern at
    unsigned long long address_rows_cleared;         // pattern rows the address allocator cleared for reuse
    unsigned long long gp_slot_searches;             // words the GP scheduler ran its slot search in
    unsigned long long sort_weight_points;           // range points passed working out sort weights
    unsigned long long phi_elimination_points;       // range points and positions passed by phi elimination
    unsigned long long bypass_route_points;          // range points passed by the GP bypass routing
    unsigned long long type_layout_members_walked;   // struct members passed by the targets' type layout
    unsigned long long control_dependence_members_walked;  // struct members passed judging control dependence
    unsigned long long ssa_prune_steps;              // phi entries and sources passed pruning unused phis
    unsigned long long ssa_phi_placement_steps;      // phi entries passed, or sets asked, placing phis
};

extern thread_local work_counters thread_work;

// This thread's counters.
const work_counters &_essl_work_counters();

}  // namespace essl

// Marks a step of work: adds one to `counter`, a field of `essl::thread_work` or a
// per-object count kept for the tests of cost.
#define ESSL_COUNT_WORK(counter) (++(counter))

#endif
