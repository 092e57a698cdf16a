// Order-statistic tree: a sequence of nodes whose rank (place in the sequence)
// is found from the node and the node from its rank, both in logarithmic time,
// while nodes are inserted anywhere. A treap over nodes 0 .. n - 1 held in
// arrays from a pool; inserted nodes take xorshift priorities from a fixed seed,
// so the shape, like everything else the compiler does, is the same every run.
#ifndef ESSL_ORDER_TREE_H
#define ESSL_ORDER_TREE_H

#include "common/essl_mem.h"

namespace essl {

struct order_tree {
    int *left;      // child node, or -1
    int *right;
    int *parent;
    unsigned *priority;
    int *size;      // nodes in the subtree
    int n;          // nodes held
    int capacity;   // nodes the arrays have room for
    int root;       // -1 while empty
    unsigned seed;
};

// An empty tree with no arrays.
void _essl_order_tree_init(order_tree *t);
// Room for `n` nodes in all, copying the nodes held.
memerr _essl_order_tree_reserve(mempool *pool, order_tree *t, int n);
// Makes the tree a balanced one over nodes 0 .. n - 1 in order, node k at rank
// k; needs room for n nodes. The built nodes' priorities fall with their depth
// and stay above those of inserted nodes, so insertions keep the built shape.
void _essl_order_tree_build(order_tree *t, int n);
int _essl_order_tree_rank(const order_tree *t, int node);
// The node at `rank`, 0 <= rank < n.
int _essl_order_tree_select(const order_tree *t, int rank);
// Adds node n at `rank` (0 .. n), moving the nodes at that rank and above up
// by one, and returns it; needs room for one more node.
int _essl_order_tree_insert_at_rank(order_tree *t, int rank);

}  // namespace essl

#endif
