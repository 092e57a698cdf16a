// Register reservation table: which components of which register are taken
// over the positions of a function, and the search for a register and a
// component permutation under which a live range fits.
#ifndef ESSL_RESERVATION_H
#define ESSL_RESERVATION_H

#include "backend/interference_graph.h"
#include "backend/liveness.h"

namespace essl {

struct reg_reservation {
    reg_reservation *next;
    int start_position;
    unsigned char *masks;
};

struct reservation_context {
    mempool *pool;
    int numregs;
    unsigned permutation_masks[16][16];
    swizzle_pattern permutation_swizzles[24];
    reg_reservation *reservations;
    interference_graph_context *conflict_vars;
    ptrdict var_to_reg;
    // Index of the segment start positions over [0, index_size): seg_at[p] is
    // the segment starting at p, a bit per position in seg_bits and a bit per
    // word of seg_bits in seg_summary. It finds the segment a live range
    // starts in without walking the list; index_size is 0 once a segment
    // starts outside the indexed positions, and the list walk is used.
    int index_size;
    reg_reservation **seg_at;
    unsigned long long *seg_bits;
    unsigned long long *seg_summary;
    // While the index is in use and segments are only split, the taken
    // components as a function of position: per block of block_regs
    // registers (8 for a small table, else 64) a segment tree over
    // [0, tree_leaves), of which only the nodes that a reservation reached
    // exist. It answers which components of which registers of a block are
    // taken somewhere in a stretch of positions without visiting each segment
    // or each register there; 0 leaves when not in use. The nodes' type
    // belongs to reservation.cpp.
    int tree_leaves;
    int block_regs;
    void **tree;
    // While the tree is in use, reservations go into it alone and the
    // segments' masks lag behind (masks_stale) or are not allocated at all;
    // they are brought up to date from the tree before anything reads them.
    int masks_stale;
    // Tree nodes and variables visited by searches: a count of work for the
    // tests of cost.
    unsigned long long search_work;
    // Room for a flag per register, for the registers of a variable's
    // neighbours when there are too many registers for the stack.
    bool *neighbour_taken;
    int neighbour_capacity;
    // With conflict_vars: the variables given a register that conflict with
    // everything, in order of allocation.
    struct reservation_var_list *wildcard_vars;
};

struct reservation_var_list {
    reservation_var_list *next;
    void *var;
};

reservation_context *_essl_create_reservation_context(mempool *pool, int numregs, int first_position,
                                                      interference_graph_context *conflict_vars);
int _essl_reservation_find_available_reg(reservation_context *ctx, live_range *range, swizzle_pattern *swz_out);
int _essl_reservation_find_available_permutations(reservation_context *ctx, live_range *range, int reg);
memerr _essl_reservation_allocate_reg(reservation_context *ctx, live_range *range, int reg, swizzle_pattern *swz);
memerr _essl_new_reservation(reservation_context *ctx, reg_reservation **next_ptr, int position);
// Raises the number of registers to numregs (not below the present one); the
// new registers are free at every position. What the table holds and every
// search over the old registers stay as they were, so an allocator that ran
// out of registers can go on with more instead of starting again.
memerr _essl_reservation_add_registers(reservation_context *ctx, int numregs);
// Searches for a register (_essl_reservation_find_available_reg) made on this
// thread so far, for the tests of cost; it grows only.
unsigned long long _essl_reservation_searches();

}  // namespace essl

#endif
