// A stack of nodes for the walks over operand trees, which grow with the length of a function.
#ifndef ESSL_NODE_WALK_STACK_H
#define ESSL_NODE_WALK_STACK_H

#include "common/essl_mem.h"
#include "common/essl_node.h"

namespace essl {

// Items come from the pool and are kept for later pushes once popped.
struct node_walk_stack {
    struct item {
        item *below;
        node *n;
    };
    mempool *pool = nullptr;
    item *top = nullptr;
    item *spare = nullptr;

    node_walk_stack() = default;
    explicit node_walk_stack(mempool *p) : pool(p) {}

    bool empty() const { return top == nullptr; }
    // Pushes n; a null node is left out. False when out of memory.
    bool push(node *n)
    {
        if (n == nullptr) return true;
        item *it = spare;
        if (it != nullptr) {
            spare = it->below;
        } else {
            it = static_cast<item *>(_essl_mempool_alloc(pool, sizeof(item)));
            if (it == nullptr) return false;
        }
        it->n = n;
        it->below = top;
        top = it;
        return true;
    }
    node *pop()
    {
        item *it = top;
        top = it->below;
        it->below = spare;
        spare = it;
        return it->n;
    }
};

}  // namespace essl

#endif
