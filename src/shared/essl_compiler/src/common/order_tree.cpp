/*
 * Keeps a sequence as a binary tree in parallel arrays, where a node's place in the tree, not a
 * stored key, gives its order. Rank climbs from a node to the root and select descends from the
 * root, both counting with the subtree sizes, so each change of links must keep those sizes exact.
 * Insertion hangs a new leaf at the right place and rotates it up while its priority exceeds its
 * parent's. Room must be reserved before building or inserting. Rotations change links but not
 * node numbers, so a node keeps its number while its rank may shift.
 */
#include "common/order_tree.h"

#include <cassert>

namespace essl {

namespace {

int subtree_size(const order_tree *t, int x) { return x >= 0 ? t->size[x] : 0; }

void update_size(order_tree *t, int x) { t->size[x] = 1 + subtree_size(t, t->left[x]) + subtree_size(t, t->right[x]); }

// Takes the half-open range lo to hi and makes its middle node the root. For five nodes, 2 is the
// root, 1 and 4 are its children, and 0 and 3 are the left children of those.
int build(order_tree *t, int lo, int hi, unsigned depth, int parent)
{
    if (lo >= hi) return -1;
    const int mid = lo + (hi - lo) / 2;
    t->parent[mid] = parent;
    t->priority[mid] = 0xffffffffu - depth;
    t->left[mid] = build(t, lo, mid, depth + 1, mid);
    t->right[mid] = build(t, mid + 1, hi, depth + 1, mid);
    update_size(t, mid);
    return mid;
}

// Needs x to have a parent. The subtree of x that lies between the two nodes passes to p, which
// keeps the sequence unchanged.
void rotate_up(order_tree *t, int x)
{
    const int p = t->parent[x];
    const int g = t->parent[p];
    if (x == t->left[p]) {
        t->left[p] = t->right[x];
        if (t->right[x] >= 0) t->parent[t->right[x]] = p;
        t->right[x] = p;
    } else {
        t->right[p] = t->left[x];
        if (t->left[x] >= 0) t->parent[t->left[x]] = p;
        t->left[x] = p;
    }
    t->parent[p] = x;
    t->parent[x] = g;
    if (g < 0) {
        t->root = x;
    } else if (t->left[g] == p) {
        t->left[g] = x;
    } else {
        t->right[g] = x;
    }
    // p first, because it is now a child of x and its size goes into that of x.
    update_size(t, p);
    update_size(t, x);
}

}  // namespace

void _essl_order_tree_init(order_tree *t)
{
    t->left = t->right = t->parent = t->size = nullptr;
    t->priority = nullptr;
    t->n = 0;
    t->capacity = 0;
    t->root = -1;
    t->seed = 0x9e3779b9u;
}

memerr _essl_order_tree_reserve(mempool *pool, order_tree *t, int n)
{
    if (n <= t->capacity) return MEM_OK;
    int cap = t->capacity > 0 ? t->capacity : 64;
    while (cap < n) cap *= 2;
    int *left = static_cast<int *>(_essl_mempool_alloc(pool, sizeof(int) * (size_t)cap));
    int *right = static_cast<int *>(_essl_mempool_alloc(pool, sizeof(int) * (size_t)cap));
    int *parent = static_cast<int *>(_essl_mempool_alloc(pool, sizeof(int) * (size_t)cap));
    int *size = static_cast<int *>(_essl_mempool_alloc(pool, sizeof(int) * (size_t)cap));
    unsigned *priority = static_cast<unsigned *>(_essl_mempool_alloc(pool, sizeof(unsigned) * (size_t)cap));
    // The tree still has its old arrays here, so a failure leaves it usable.
    if (left == nullptr || right == nullptr || parent == nullptr || size == nullptr || priority == nullptr) {
        return MEM_ERROR;
    }
    for (int i = 0; i < t->n; ++i) {
        left[i] = t->left[i];
        right[i] = t->right[i];
        parent[i] = t->parent[i];
        size[i] = t->size[i];
        priority[i] = t->priority[i];
    }
    t->left = left;
    t->right = right;
    t->parent = parent;
    t->size = size;
    t->priority = priority;
    t->capacity = cap;
    return MEM_OK;
}

void _essl_order_tree_build(order_tree *t, int n)
{
    assert(n <= t->capacity);
    t->n = n;
    t->seed = 0x9e3779b9u;
    t->root = build(t, 0, n, 0, -1);
}

int _essl_order_tree_rank(const order_tree *t, int x)
{
    int rank = subtree_size(t, t->left[x]);
    // Each step up from a right child passes the parent and its left subtree. For node 3 of five
    // built nodes, the step to 4 adds nothing and the step to 2 adds 2 + 1, giving 3.
    for (int p = t->parent[x]; p >= 0; x = p, p = t->parent[p]) {
        if (x == t->right[p]) rank += subtree_size(t, t->left[p]) + 1;
    }
    return rank;
}

int _essl_order_tree_select(const order_tree *t, int rank)
{
    int x = t->root;
    for (;;) {
        const int ls = subtree_size(t, t->left[x]);
        if (rank < ls) {
            x = t->left[x];
        } else if (rank == ls) {
            return x;
        } else {
            // Leaves out the left subtree and x itself, so the rank becomes relative to the right
            // subtree.
            rank -= ls + 1;
            x = t->right[x];
        }
    }
}

int _essl_order_tree_insert_at_rank(order_tree *t, int rank)
{
    assert(t->n < t->capacity && rank >= 0 && rank <= t->n);
    const int x = t->n++;
    t->left[x] = t->right[x] = -1;
    t->size[x] = 1;
    t->seed ^= t->seed << 13;
    t->seed ^= t->seed >> 17;
    t->seed ^= t->seed << 5;
    t->priority[x] = t->seed >> 8;  // below every built priority
    int p;
    if (x == 0) {
        t->parent[x] = -1;
        t->root = x;
        return x;
    }
    if (rank < x) {
        // In the empty slot just before the node now at `rank`.
        p = _essl_order_tree_select(t, rank);
        if (t->left[p] < 0) {
            t->left[p] = x;
        } else {
            // With a left subtree present, the slot just before p is to the right of that
            // subtree's last node.
            for (p = t->left[p]; t->right[p] >= 0;) p = t->right[p];
            t->right[p] = x;
        }
    } else {
        for (p = t->root; t->right[p] >= 0;) p = t->right[p];
        t->right[p] = x;
    }
    t->parent[x] = p;
    // Every ancestor gains one node before the rotations start, since rotate_up recomputes only
    // the two nodes it turns.
    for (; p >= 0; p = t->parent[p]) ++t->size[p];
    while (t->parent[x] >= 0 && t->priority[t->parent[x]] < t->priority[x]) rotate_up(t, x);
    return x;
}

}  // namespace essl
