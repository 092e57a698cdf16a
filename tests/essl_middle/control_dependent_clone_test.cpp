// Cloning control-dependent operations: what depended on the original also
// depends on the clone, wherever its block is, and a clone costs the entries it
// touches, not a walk over the whole function.
#include <vector>

#include "common/essl_list.h"
#include "tests/support/essl/middle_support.h"

using namespace essl;
using mid_test::lowered;
using mid_test::stage;

namespace {

struct op_graph {
    explicit op_graph(lowered &l) : pool(l.pool())
    {
        cfg = static_cast<control_flow_graph *>(_essl_mempool_alloc(pool, sizeof(control_flow_graph)));
        EXPECT_NE(cfg, nullptr);
        EXPECT_TRUE(_essl_ptrdict_init(&cfg->control_dependence, pool));
        const type_specifier *ft = _essl_get_type(l.ts(), TYPE_FLOAT, 1);
        address = _essl_new_dont_care_expression(pool, ft);
    }

    basic_block *block()
    {
        basic_block *b = _essl_new_basic_block(pool);
        if (!blocks.empty()) blocks.back()->next = b;
        blocks.push_back(b);
        return b;
    }

    // Numbers the blocks made so far, as a dominance computation would.
    void set_order()
    {
        cfg->entry_block = blocks.front();
        cfg->n_blocks = (unsigned)blocks.size();
        cfg->output_sequence = static_cast<basic_block **>(_essl_mempool_alloc(pool, blocks.size() * sizeof(basic_block *)));
        for (size_t i = 0; i < blocks.size(); ++i) {
            cfg->output_sequence[i] = blocks[i];
            blocks[i]->output_visit_number = (int)i;
        }
    }

    control_dependent_operation *op(basic_block *b, node *n, std::vector<control_dependent_operation *> on = {})
    {
        control_dependent_operation *o = mid_test::new_control_dependent_op(pool, cfg, b, n);
        operation_dependency **dt = &o->dependencies;
        for (control_dependent_operation *x : on) {
            *dt = LIST_NEW(pool, operation_dependency);
            (*dt)->dependent_on = x;
            dt = &(*dt)->next;
        }
        return o;
    }
    node *store() { return _essl_new_store_expression(pool, ADDRESS_SPACE_GLOBAL, address, address); }
    node *load() { return _essl_new_load_expression(pool, ADDRESS_SPACE_GLOBAL, address); }

    // n blocks, each with a store s, a load ld after it and a store t after both
    // (t depending on the load once more when twice_on_load), then the order.
    struct triple {
        control_dependent_operation *s, *ld, *t;
    };
    std::vector<triple> triples(unsigned n, bool twice_on_load)
    {
        std::vector<triple> ops;
        for (unsigned i = 0; i < n; ++i) {
            basic_block *b = block();
            triple x;
            x.s = op(b, store());
            x.ld = op(b, load(), {x.s});
            x.t = twice_on_load ? op(b, store(), {x.ld, x.s, x.ld}) : op(b, store(), {x.ld, x.s});
            ops.push_back(x);
        }
        set_order();
        return ops;
    }

    mempool *pool;
    control_flow_graph *cfg = nullptr;
    node *address = nullptr;
    std::vector<basic_block *> blocks;
};

std::vector<control_dependent_operation *> deps(const control_dependent_operation *o)
{
    std::vector<control_dependent_operation *> out;
    for (operation_dependency *d = o->dependencies; d != nullptr; d = d->next) out.push_back(d->dependent_on);
    return out;
}

const char SRC[] = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }";

}  // namespace

// One store, load and store per block, each depending on the one before; every
// store and every load is then split into two, as a back end splits vector
// accesses. The dependencies come out as a whole-function walk per clone would
// give them, for a number of entries looked at that grows with the function,
// not with its square.
TEST(ControlDependentClone, EveryCloneCostsWhatItTouches)
{
    lowered l(SRC, stage::fragment);
    ASSERT_TRUE(l.ok());
    for (unsigned n : {4u, 2000u}) {
        SCOPED_TRACE(n);
        op_graph g(l);
        using triple = op_graph::triple;
        const std::vector<triple> ops = g.triples(n, false);
        for (const triple &x : ops) {
            control_dependent_operation *s2 = _essl_clone_control_dependent_op(x.s->op, g.store(), g.cfg, g.pool);
            ASSERT_NE(s2, nullptr);
            control_dependent_operation *l2 = _essl_clone_control_dependent_op(x.ld->op, g.load(), g.cfg, g.pool);
            ASSERT_NE(l2, nullptr);
            // Each clone sits right behind its original, in the same block.
            EXPECT_EQ(x.s->next, s2);
            EXPECT_EQ(x.ld->next, l2);
            EXPECT_EQ(s2->block, x.s->block);
            EXPECT_EQ(deps(s2), std::vector<control_dependent_operation *>{});
            EXPECT_EQ(deps(x.ld), (std::vector<control_dependent_operation *>{x.s, s2}));
            EXPECT_EQ(deps(l2), (std::vector<control_dependent_operation *>{x.s, s2}));
            EXPECT_EQ(deps(x.t), (std::vector<control_dependent_operation *>{x.ld, l2, x.s, s2}));
            if (HasFailure()) return;
        }
        // One walk over the three entries per block before the first clone; then
        // each clone looks at the entries naming its original: two for a store,
        // one for a load.
        EXPECT_LE(_essl_control_dependents_examined(g.cfg), 8ul * n);
    }
}

// An operation of a block split off after the orders were computed still has
// to follow the clone of what it depends on.
TEST(ControlDependentClone, DependentsInABlockSplitOffSinceTheOrders)
{
    lowered l(SRC, stage::fragment);
    ASSERT_TRUE(l.ok());
    op_graph g(l);
    basic_block *b = g.block();
    control_dependent_operation *s = g.op(b, g.store());
    control_dependent_operation *ld = g.op(b, g.load(), {s});
    g.set_order();
    ASSERT_NE(_essl_clone_control_dependent_op(s->op, g.store(), g.cfg, g.pool), nullptr);
    basic_block *b2 = _essl_split_basic_block(g.pool, b, s->next);
    ASSERT_NE(b2, nullptr);
    ASSERT_EQ(ld->block, b2);
    control_dependent_operation *s3 = _essl_clone_control_dependent_op(s->op, g.store(), g.cfg, g.pool);
    ASSERT_NE(s3, nullptr);
    control_dependent_operation *s2 = s->next->next;
    EXPECT_EQ(s->next, s3);
    EXPECT_EQ(deps(ld), (std::vector<control_dependent_operation *>{s, s3, s2}));
}

// Operations taken out of the graph leave their block's list, and every entry
// naming them leaves its list, at the sweep; the rest keeps its order. Each
// removal costs what it touches, and the sweep one walk for all of them.
TEST(ControlDependentRemoval, SweepUnlinksRemovedOperationsInOneWalk)
{
    lowered l(SRC, stage::fragment);
    ASSERT_TRUE(l.ok());
    for (unsigned n : {3u, 3000u}) {
        SCOPED_TRACE(n);
        op_graph g(l);
        using triple = op_graph::triple;
        const std::vector<triple> ops = g.triples(n, true);
        // Each load is split in two, as a back end splits a vector load, and the
        // original leaves the graph.
        std::vector<control_dependent_operation *> halves;
        for (const triple &x : ops) {
            control_dependent_operation *l1 = _essl_clone_control_dependent_op(x.ld->op, g.load(), g.cfg, g.pool);
            control_dependent_operation *l2 = _essl_clone_control_dependent_op(x.ld->op, g.load(), g.cfg, g.pool);
            ASSERT_TRUE(l1 != nullptr && l2 != nullptr);
            ASSERT_TRUE(_essl_remove_control_dependent_op(g.cfg, x.ld->op, g.pool));
            EXPECT_EQ(_essl_ptrdict_lookup(&g.cfg->control_dependence, x.ld->op), nullptr);
            halves.push_back(l2);
            halves.push_back(l1);
        }
        _essl_sweep_removed_control_dependent_ops(g.cfg);
        for (unsigned i = 0; i < n; ++i) {
            const triple &x = ops[i];
            control_dependent_operation *l2 = halves[2 * i], *l1 = halves[2 * i + 1];
            std::vector<control_dependent_operation *> list;
            for (control_dependent_operation *o = g.blocks[i]->control_dependent_ops; o != nullptr; o = o->next)
                list.push_back(o);
            EXPECT_EQ(list, (std::vector<control_dependent_operation *>{x.s, l2, l1, x.t}));
            EXPECT_EQ(deps(x.t), (std::vector<control_dependent_operation *>{l2, l1, x.s, l2, l1}));
            if (HasFailure()) return;
        }
        // The index no longer hands out the entries that named the removed loads:
        // a clone of a store adds entries behind the live ones only.
        const triple &x = ops[0];
        control_dependent_operation *s2 = _essl_clone_control_dependent_op(x.s->op, g.store(), g.cfg, g.pool);
        ASSERT_NE(s2, nullptr);
        EXPECT_EQ(deps(x.t), (std::vector<control_dependent_operation *>{halves[0], halves[1], x.s, s2, halves[0],
                                                                          halves[1]}));
        EXPECT_EQ(deps(halves[0]), (std::vector<control_dependent_operation *>{x.s, s2}));
        // The walk that makes the index, the clones' entries and one sweep: a
        // removal does not walk the function.
        EXPECT_LE(_essl_control_dependents_examined(g.cfg), 24ul * n);
    }
}

TEST(ControlDependentRemoval, UnknownOperationFailsAndPendingRemovalsSurviveAnIndexDrop)
{
    lowered l(SRC, stage::fragment);
    ASSERT_TRUE(l.ok());
    op_graph g(l);
    basic_block *b = g.block();
    control_dependent_operation *s = g.op(b, g.store());
    control_dependent_operation *ld = g.op(b, g.load(), {s});
    control_dependent_operation *t = g.op(b, g.store(), {ld, s});
    g.set_order();
    EXPECT_FALSE(_essl_remove_control_dependent_op(g.cfg, g.load(), g.pool));
    ASSERT_TRUE(_essl_remove_control_dependent_op(g.cfg, ld->op, g.pool));
    // A second removal of the same node finds no operation.
    EXPECT_FALSE(_essl_remove_control_dependent_op(g.cfg, ld->op, g.pool));
    // Dropping the index, as code that adds entries of its own does, carries the
    // removal out first.
    _essl_forget_control_dependents(g.cfg);
    EXPECT_EQ(s->next, t);
    EXPECT_EQ(deps(t), std::vector<control_dependent_operation *>{s});
    // So does a new index made for new orders.
    control_dependent_operation *t2 = g.op(b, g.store(), {t, s});
    ASSERT_TRUE(_essl_remove_control_dependent_op(g.cfg, t->op, g.pool));
    g.set_order();
    ASSERT_NE(_essl_clone_control_dependent_op(s->op, g.store(), g.cfg, g.pool), nullptr);
    EXPECT_EQ(s->next->next, t2);
    EXPECT_EQ(deps(t2), (std::vector<control_dependent_operation *>{s, s->next}));
}
