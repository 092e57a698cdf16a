// The choice of the next operation with ranked operations: the same order as
// asking the priority of every available operation at every choice, with the
// priority asked a few times per choice, however many operations wait.
#include <random>
#include <set>

#include "backend/abstract_scheduler.h"
#include "backend/backend_common.h"
#include "gp_support.h"

using namespace essl;

namespace gp_test {
namespace {

int priority_calls = 0;

// The change in live values when the operation is placed: one less, and one
// more for each operand none of whose uses is placed yet.
int effect(node *n)
{
    int e = -1;
    for (unsigned i = 0; i < _essl_node_get_n_children(n); ++i) {
        node_extra *x = _essl_get_extra_info(_essl_node_get_child(n, i));
        if (x->unscheduled_use_count == x->original_use_count) ++e;
    }
    return e;
}

// Like the GP's: depth, and the effect scaled by the pressure.
int priority(node *n, int pressure)
{
    ++priority_calls;
    const int scale = pressure <= 3 ? 2 : pressure <= 7 ? 0 : pressure <= 11 ? -5 : -15;
    return _essl_get_extra_info(n)->operation_depth * 2 + effect(n) * scale;
}

int rank(node *n, int *rank_class)
{
    *rank_class = effect(n);
    return _essl_get_extra_info(n)->operation_depth;
}

class SchedulerCost : public GpTest {
protected:
    node *make(unsigned n_children, int depth, unsigned live_mask)
    {
        node *n = _essl_new_node(&pool, EXPR_KIND_BUILTIN_FUNCTION_CALL, n_children);
        n->expr.operation = EXPR_OP_FUN_MAX;
        n->hdr.live_mask = live_mask;
        n->expr.best_block = b;
        node_extra *ex = _essl_create_extra_info(&pool, n);
        ex->operation_depth = depth;
        return n;
    }
    void add_use(node *user, unsigned i, node *child)
    {
        _essl_node_set_child(user, i, child);
        node_extra *ex = _essl_get_extra_info(child);
        ex->unscheduled_use_count = ex->original_use_count = ex->original_use_count + 1;
    }

    // One block whose result has `width` operands, each reading three of
    // `leaves` shared leaves (constants, say) of random depths with many ties:
    // operands wait beside leaves, and their effect changes as they wait.
    void build(unsigned width, unsigned leaves, unsigned seed)
    {
        f = function("main", {0});
        b = block(f, 0);
        std::mt19937 rng(seed);
        std::vector<node *> leaf;
        for (unsigned i = 0; i < leaves; ++i) leaf.push_back(make(0, static_cast<int>(rng() % 8), 1u + rng() % 15));
        root = make(width, 100, 1);
        _essl_get_extra_info(root)->unscheduled_use_count = _essl_get_extra_info(root)->original_use_count = 1;
        for (unsigned i = 0; i < width; ++i) {
            node *mid = make(3, static_cast<int>(rng() % 40), 1u + rng() % 15);
            for (unsigned k = 0; k < 3; ++k) add_use(mid, k, leaf[rng() % leaves]);
            add_use(root, i, mid);
        }
        b->source = root;
    }

    // A chain of `length` operations below the block's result, each reading the
    // next and two of `leaves` shared leaves: the chain goes first, and the
    // leaves wait until its end.
    void build_chain(unsigned length, unsigned leaves)
    {
        f = function("main", {0});
        b = block(f, 0);
        std::vector<node *> leaf;
        for (unsigned i = 0; i < leaves; ++i) leaf.push_back(make(0, static_cast<int>(i % 5), 1));
        root = make(3, 100000, 1);
        _essl_get_extra_info(root)->unscheduled_use_count = _essl_get_extra_info(root)->original_use_count = 1;
        node *above = root;
        for (unsigned i = 0; i < length; ++i) {
            node *next = make(3, 100000 - 1 - static_cast<int>(i), 1);
            add_use(above, 0, next);
            add_use(above, 1, leaf[(2 * i) % leaves]);
            add_use(above, 2, leaf[(2 * i + 1) % leaves]);
            above = next;
        }
        add_use(above, 0, leaf[0]);
        add_use(above, 1, leaf[1]);
        add_use(above, 2, leaf[2]);
        b->source = root;
    }

    // Schedules the block, one operation per sub-cycle, and returns the order.
    std::vector<node *> run(bool ranked)
    {
        for (node *n : all_nodes()) {
            node_extra *ex = _essl_get_extra_info(n);
            ex->scheduled_use_count = 0;
            ex->unscheduled_use_count = ex->original_use_count;
            ex->earliest_use = 0;
            ex->latest_use = 1000000;
        }
        scheduler_context ctx;
        EXPECT_TRUE(_essl_scheduler_init(&ctx, &pool, f->control_flow_graph, priority, nullptr));
        const scheduler_release_guard release{&ctx};
        if (ranked) _essl_scheduler_set_operation_rank_callback(&ctx, rank);
        EXPECT_EQ(b, _essl_scheduler_begin_block(&ctx, 4));
        std::vector<node *> order;
        int subcycle = 8;
        while (_essl_scheduler_more_operations(&ctx)) {
            node *op = _essl_scheduler_next_operation(&ctx);
            EXPECT_NE(nullptr, op);
            if (op == nullptr) break;
            order.push_back(op);
            EXPECT_TRUE(_essl_scheduler_schedule_operation(&ctx, op, subcycle));
            subcycle += 4;
        }
        EXPECT_TRUE(_essl_scheduler_finish_block(&ctx));
        return order;
    }

    std::vector<node *> all_nodes()
    {
        std::vector<node *> out, todo{root};
        std::set<node *> seen{root};
        while (!todo.empty()) {
            node *n = todo.back();
            todo.pop_back();
            out.push_back(n);
            for (unsigned i = 0; i < _essl_node_get_n_children(n); ++i) {
                node *c = _essl_node_get_child(n, i);
                if (c != nullptr && seen.insert(c).second) todo.push_back(c);
            }
        }
        return out;
    }

    symbol *f = nullptr;
    basic_block *b = nullptr;
    node *root = nullptr;
};

TEST_F(SchedulerCost, RankedChoicesMatchAskingEveryOperation)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        build(8 + seed, 4 + seed % 7, seed);
        const std::vector<node *> asked = run(false);
        const std::vector<node *> ranked = run(true);
        ASSERT_EQ(asked, ranked) << "seed " << seed;
    }
}

TEST_F(SchedulerCost, WaitingLeavesAreNotAskedAtEveryChoice)
{
    // Asking every available operation at every choice would ask about 5 000
    // leaves at each of the chain's 2 500 choices; here each choice asks the
    // first of each effect class.
    const unsigned length = 2500, leaves = 5000;
    build_chain(length, leaves);
    priority_calls = 0;
    const std::vector<node *> order = run(true);
    ASSERT_EQ(1 + length + leaves, order.size());
    EXPECT_LE(priority_calls, 4 * static_cast<int>(order.size()));

    // The same choices as asking every one, on a smaller chain.
    build_chain(300, 600);
    EXPECT_EQ(run(false), run(true));
}

}  // namespace
}  // namespace gp_test
