// A toy target for the framework tests: instruction words with one optional
// definition and up to two uses, laid out over a control-flow graph, and the
// liveness handler that marks them (definitions at 10c + 3, uses at 10c + 4).
#ifndef ESSL_BACKEND_TOY_TARGET_H
#define ESSL_BACKEND_TOY_TARGET_H

#include <random>
#include <string>
#include <vector>

#include "backend/liveness.h"

namespace backend_test {

struct toy_word {
    essl::instruction_word hdr;
    essl::node *def;
    essl::node *uses[2];
    unsigned use_masks[2];
    // A move slot that phi elimination may fill: reads at 10c + 6, writes at 10c + 5.
    essl::node *move_src;
    essl::node *move_dst;
};

struct toy_program {
    essl::mempool *pool = nullptr;
    essl::control_flow_graph *cfg = nullptr;
    std::vector<std::vector<toy_word *>> words;  // per block, earliest first
};

// A value node of n components.
essl::node *toy_value(essl::mempool *pool, unsigned n);
unsigned toy_mask_from_node(essl::node *n);
essl::memerr toy_block_handler(essl::liveness_context *ctx, essl::basic_block *block, void *data);
// Renumbers the words of a block whose points lie at or above the position.
void toy_insert_cycle(essl::basic_block *block, int position);
// Links word w in at index `at` of block b's words, setting its neighbours and
// the block's first and last word, as a back end does after an insertion.
void toy_link_word(toy_program &p, unsigned b, unsigned at, toy_word *w);
// Word operations under which every word is in its cycle and moves are no-ops.
extern const essl::word_cycle_ops toy_word_ops;
// Selects the ranges of two-component values.
essl::essl_bool toy_two_components(essl::live_range *r);

// Builds the graph from successor lists (block 0 is the entry, the last block
// exits) and words per block; numbers cycles from the end.
struct toy_word_spec {
    essl::node *def;
    essl::node *use0, *use1;
    unsigned mask0, mask1;
};
void toy_build(toy_program &p, essl::mempool *pool, const std::vector<std::vector<unsigned>> &successors,
               const std::vector<std::vector<toy_word_spec>> &words);
// Renumbers word links and block cycles after words changed.
void toy_renumber(toy_program &p);
// Adds a phi node of n components to a block, one source per predecessor.
essl::node *toy_add_phi(toy_program &p, unsigned block, unsigned n, const std::vector<essl::node *> &sources);

// Block 0 defines v_0; block i (1 .. k) computes v_i from v_(i-1), has an
// empty word for a move, and may leave for the join k + 1, whose word uses
// n_phis (1 or 2) phis that each take v_i from block i. Returns v_1 .. v_k.
std::vector<essl::node *> toy_exit_chain(toy_program &p, essl::mempool *pool, unsigned k, unsigned n_phis);
// The points of all the context's ranges.
unsigned long long toy_count_points(const essl::liveness_context *ctx);

// A random program: values defined in the entry block, used anywhere, local
// values, phi nodes at joins, forward and backward edges.
void toy_random_program(toy_program &p, essl::mempool *pool, std::mt19937 &rng);
// The same random program twice, from one seed: for runs that must agree.
void toy_random_twins(toy_program &a, toy_program &b, essl::mempool *pool, unsigned seed);

// Places a move in the free move slot of a word of the block between the positions.
essl::memerr toy_insert_move(void *ctx, essl::node *source, essl::node *target, int earliest, int latest,
                             essl::basic_block *block, essl::essl_bool backward, int *src_position, int *dst_position,
                             essl::node ***src_ref, essl::node ***dst_ref);

essl::liveness_context *toy_liveness(toy_program &p, essl::error_context *err = nullptr);

// Empty when the two contexts agree point for point (kinds, masks, live masks,
// references, locks); otherwise a description of the first difference.
std::string toy_compare(essl::liveness_context *a, essl::liveness_context *b);

}  // namespace backend_test

#endif
