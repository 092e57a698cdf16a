// Vector loads that the vertex back end splits into one load per component:
// the originals leave the control-dependence bookkeeping, the component loads
// take their place and their dependencies, and taking the originals out costs
// one walk over the function, not one per load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/essl_gp/lowered_vertex_test.h"
#include "voragx/voragx_preschedule.h"

using namespace essl;

namespace gp_test {
namespace {

class SplitLoadBookkeeping : public LoweredVertexTest {};

struct bookkeeping {
    unsigned ops = 0, entries = 0, vector_loads = 0, scalar_loads = 0;
};

// Counts the graph's operations and entries, checking that every operation of
// a list is the graph's record of its node and every entry names one of them.
bookkeeping count(control_flow_graph *cfg)
{
    bookkeeping k;
    ptrset listed;
    EXPECT_TRUE(_essl_ptrset_init(&listed, cfg->control_dependence.pool));
    for (unsigned i = 0; i < cfg->n_blocks; ++i)
        for (control_dependent_operation *op = cfg->output_sequence[i]->control_dependent_ops; op != nullptr;
             op = op->next)
            EXPECT_TRUE(_essl_ptrset_insert(&listed, op));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        for (control_dependent_operation *op = cfg->output_sequence[i]->control_dependent_ops; op != nullptr;
             op = op->next) {
            ++k.ops;
            EXPECT_EQ(op, _essl_ptrdict_lookup(&cfg->control_dependence, op->op));
            if (op->op->hdr.kind == EXPR_KIND_LOAD) ++(op->op->hdr.type->u.basic.vec_size > 1 ? k.vector_loads : k.scalar_loads);
            for (operation_dependency *d = op->dependencies; d != nullptr; d = d->next) {
                ++k.entries;
                EXPECT_TRUE(_essl_ptrset_has(&listed, d->dependent_on));
            }
        }
    }
    return k;
}

// A local array read with a dynamic index and then written, in n branches: a
// vec4 load and a store per branch, the store after the load.
std::string branches(unsigned n)
{
    std::string src = "attribute vec4 p;\nvoid main() {\nvec4 c = p; vec4 a[4];\n"
                      "a[0] = p; a[1] = p.yxzw; a[2] = p.zwxy; a[3] = p.wzyx;\n";
    for (unsigned i = 0; i < n; ++i)
        src += "if (c.x > " + std::to_string(i % 7) + ".5) { c += a[int(c.y)]; a[int(c.w)] = c.zyxw; }\n";
    return src + "gl_Position = c + a[int(c.z)];\n}\n";
}

TEST_F(SplitLoadBookkeeping, SplitLoadsReplaceTheOriginalsInOneWalk)
{
    for (unsigned n : {2u, 1500u}) {
        SCOPED_TRACE(n);
        control_flow_graph *cfg = lowered(branches(n));
        ASSERT_NE(cfg, nullptr);
        bookkeeping before = count(cfg);
        ASSERT_GE(before.vector_loads, n);
        ASSERT_TRUE(_essl_voragx_preschedule(&pool, desc, fe->typestor_context, cfg, opts, fe->err_context));
        bookkeeping after = count(cfg);
        EXPECT_EQ(after.vector_loads, 0u);
        EXPECT_EQ(after.scalar_loads, before.scalar_loads + 4 * before.vector_loads);
        EXPECT_EQ(after.ops, before.ops + 3 * before.vector_loads);
        // Making the index, the entries the clones add, and the sweep: a bounded
        // number of looks per operation and entry of the result.
        EXPECT_LE(_essl_control_dependents_examined(cfg), 4ul * (after.ops + after.entries));
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace gp_test
