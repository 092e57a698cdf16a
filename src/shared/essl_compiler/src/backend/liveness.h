// Live ranges of the variables of a scheduled function: per variable, the
// points (positions cycle * 10 + 0..9, growing towards the program start) where
// it is defined, used, stops or restarts, with the components live between them.
#ifndef ESSL_LIVENESS_H
#define ESSL_LIVENESS_H

#include "backend/backend_common.h"
#include "common/error_reporting.h"

namespace essl {

enum live_delimiter_kind { LIVE_UNKNOWN = 0, LIVE_DEF = 1, LIVE_USE = 2, LIVE_STOP = 3, LIVE_RESTART = 4 };

struct live_delimiter {
    live_delimiter *next;
    unsigned kind : 4;
    unsigned mask : 4;
    unsigned live_mask : 4;
    unsigned locked : 1;
    unsigned use_accepts_lut : 1;
    int position;
    node **var_ref;
};

struct live_range {
    live_range *next;
    node *var;
    int start_position;
    unsigned mask : 4;
    unsigned locked : 1;
    unsigned allocated : 1;
    unsigned potential_spill : 1;
    unsigned spilled : 1;
    unsigned spill_range : 1;
    unsigned fixed : 1;
    unsigned unspillable : 1;
    // Whether sort_weight holds the range's weight for the sort in progress.
    unsigned sort_weight_known : 1;
    // A back end's cached classification of var: 0 not yet known, else its own
    // code. Set only by the back end that reads it, for a var that stays put.
    unsigned var_class : 2;
    // While word insertions are batched: the points hold current positions
    // (the range is shifted at every insertion) instead of batch-start ones.
    unsigned batch_current : 1;
    // A current range that no insertion shifts until it is used again: its
    // points and start_position hold word handles (see liveness.cpp).
    unsigned batch_parked : 1;
    // While positions are deferred (see below): the points and start_position
    // hold position handles instead of positions, whether the range is on
    // the list of ranges kept current, and whether it is on the list of
    // released ranges that the next inserted cycle parks.
    unsigned parked : 1;
    unsigned deferred_listed : 1;
    unsigned deferred_pinned : 1;
    unsigned deferred_released : 1;
    live_delimiter *points;
    // The range's weight for _essl_liveness_sort_live_ranges, once worked out.
    unsigned sort_weight;
};

struct liveness_context;
struct liveness_batch;
struct liveness_sweep;
struct liveness_deferral;
struct word_cycle_ops;

typedef memerr (*block_liveness_handler)(liveness_context *ctx, basic_block *block, void *data);
typedef unsigned (*mask_from_node_fun)(node *n);
typedef void (*insert_cycle_callback)(basic_block *block, int position);

struct liveness_context {
    mempool *pool;
    control_flow_graph *cfg;
    target_descriptor *desc;
    block_liveness_handler block_func;
    void *block_func_data;
    struct error_context *error_context;
    mask_from_node_fun mask_from_node;
    live_range *var_ranges;
    ptrdict var_to_range;
    // Optional: the ranges that _essl_liveness_insert_cycle finds select()ed,
    // in list order, are left in selected[0 .. n_selected), so that a back end
    // can look at a few ranges after each inserted cycle without a walk of all.
    essl_bool (*select)(live_range *range);
    live_range **selected;
    unsigned n_selected;
    unsigned selected_capacity;
    // Non-null while word insertions are batched (see below).
    liveness_batch *batch;
    // Non-null while positions are deferred (see below).
    liveness_deferral *deferral;
    // The back end's words, for deferred renumbering (null: words are
    // renumbered at every inserted cycle).
    const word_cycle_ops *word_ops;
    // Non-null while _essl_liveness_calculate_live_ranges sweeps the blocks:
    // the variables that may be live at the sweep's point.
    liveness_sweep *sweep;
    // Test instrumentation (counted with ESSL_COUNT_WORK, see common/work_counters.h):
    // variables looked at by the transfers of liveness between blocks in the
    // last calculation, and phi sources looked at to mark the uses at block
    // ends (the sweep's cost beyond the points themselves).
    unsigned long long n_transfer_visits;
    // Test instrumentation: points, positions and phi sources looked at by phi elimination (its
    // cover tests and merges), summed over its runs on this context.
    unsigned long long n_phi_visits;
    // Changes that inserted cycles made to the points or live masks of ranges
    // (beyond moving positions), so that a user can tell whether what it knows
    // of the masks still holds.
    unsigned long long n_range_edits;
};

// What the batching of word insertions needs to know of a back end's words.
struct word_cycle_ops {
    // Whether every instruction of the word has a sub-cycle in the word's cycle.
    essl_bool (*instructions_in_cycle)(const instruction_word *w);
    // Adds 4 * cycles to the sub-cycle of every instruction of the word.
    void (*move_instructions)(instruction_word *w, int cycles);
};

inline int _essl_liveness_block_top(const basic_block *b) { return b->top_cycle * 10 + 9; }
inline int _essl_liveness_block_bottom(const basic_block *b) { return b->bottom_cycle * 10; }

liveness_context *_essl_liveness_create_context(mempool *pool, control_flow_graph *cfg, target_descriptor *desc,
                                                block_liveness_handler block_func, void *block_func_data,
                                                mask_from_node_fun mask_from_node, error_context *error_context);
memerr _essl_liveness_calculate_live_ranges(liveness_context *ctx);
memerr _essl_liveness_mark_use(liveness_context *ctx, node **var_ref, int position, unsigned mask, essl_bool locked,
                               essl_bool accepts_lut);
memerr _essl_liveness_mark_def(liveness_context *ctx, node **var_ref, int position, unsigned mask, essl_bool locked);
live_delimiter *_essl_liveness_new_delimiter(mempool *pool, node **var_ref, live_delimiter_kind kind, int position);
live_range *_essl_liveness_new_live_range(mempool *pool, node *var, live_delimiter *points);
memerr _essl_liveness_insert_range(liveness_context *ctx, live_range *range);
void _essl_liveness_remove_range(liveness_context *ctx, live_range *range);
essl_bool _essl_liveness_merge_live_ranges(live_range *range1, live_range *range2);
live_range *_essl_liveness_sort_live_ranges(live_range *ranges);
memerr _essl_liveness_fix_dead_definitions(mempool *pool, live_range *ranges, ptrset *var_refs);
memerr _essl_liveness_insert_cycle(liveness_context *ctx, int position, basic_block *insertion_block,
                                   insert_cycle_callback insert_into_instructions);
void _essl_liveness_correct_live_range(live_range *range);

// Points of ranges that word insertions on this thread have corrected so far
// (a phi source's use moved back to its block's bottom); it grows only.
unsigned long long _essl_liveness_insertion_correction_points();

// Word insertion. _essl_liveness_insert_word_cycle makes room for new_word
// directly before (or after) word in block: the cycle of 10 * cycle + 9 (or
// 10 * cycle + 1) of word is inserted as by _essl_liveness_insert_cycle; the
// caller links new_word into the block afterwards.
//
// Between _essl_liveness_begin_word_insertions and _essl_liveness_end_word_insertions
// the insertions are batched: word cycles, instruction sub-cycles, block cycles
// and the points of the ranges keep their batch-start values and are brought
// up to date once, at the end, to exactly what one insertion after the other
// gives. In between, _essl_liveness_word_cycle and _essl_liveness_position give
// current values, the ranges that `select` accepts are kept current, as is
// any range whose points do not lie by falling position within the words, and
// those passed to _essl_liveness_make_range_current are current from that call
// until the next insertion: a caller that reads or edits such a range after
// an insertion passes it to _essl_liveness_make_range_current again, which
// costs nothing while it is still current. No range may be added or removed. A function whose words do not have the shape this needs
// (cycles falling by one from word to word, every instruction in its word's
// cycle, no phi nodes) is handled one insertion at a time.
memerr _essl_liveness_begin_word_insertions(liveness_context *ctx, const word_cycle_ops *ops,
                                            essl_bool (*select)(live_range *range));
memerr _essl_liveness_insert_word_cycle(liveness_context *ctx, instruction_word *word, essl_bool before,
                                        instruction_word *new_word, basic_block *block,
                                        insert_cycle_callback insert_into_instructions);
void _essl_liveness_end_word_insertions(liveness_context *ctx);
int _essl_liveness_word_cycle(const liveness_context *ctx, const instruction_word *w);
int _essl_liveness_position(const liveness_context *ctx, const live_range *range, int position);
memerr _essl_liveness_make_range_current(liveness_context *ctx, live_range *range);

// Deferred positions, for a phase that inserts cycles one at a time while it
// works on a few ranges at a time (phi elimination). Between
// _essl_liveness_begin_deferred_positions and _essl_liveness_end_deferred_positions
// an inserted cycle renumbers only the ranges in use (those passed to
// _essl_liveness_use_range or inserted since the last
// _essl_liveness_release_ranges, and those `select` accepts); the others keep
// a handle of each position that follows the insertions and are given their
// positions back when next used. The words of a block are renumbered when
// _essl_liveness_sync_block_words asks for them (before its words are looked
// at), the block cycles at once. A range's positions may be read only while
// it is in use, and a range is in use only until the next release. At the end
// every range, word and instruction has what one insertion after the other
// gives.
memerr _essl_liveness_begin_deferred_positions(liveness_context *ctx);
void _essl_liveness_use_range(liveness_context *ctx, live_range *range);
void _essl_liveness_release_ranges(liveness_context *ctx);
void _essl_liveness_sync_block_words(liveness_context *ctx, basic_block *block);
void _essl_liveness_end_deferred_positions(liveness_context *ctx);
// Ranges, points and words that inserted cycles on this thread have
// renumbered or converted so far (the cost of insertions); it grows only.
unsigned long long _essl_liveness_insertion_work();

memerr _essl_liveness_mark_fixed_ranges(liveness_context *ctx);
live_delimiter *_essl_liveness_find_preceding_liveness(live_range *range, int position, int mask);
void _essl_liveness_assert_identical(liveness_context *ctx1, liveness_context *ctx2);

}  // namespace essl

#endif
