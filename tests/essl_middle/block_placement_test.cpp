// Operation placement with joins of many predecessors: every value a
// predecessor hands to a phi of its successor is needed at the end of that
// predecessor, whichever phi and however many predecessors the join has.
#include <string>

#include "middle/find_blocks_for_operations.h"
#include "middle/middle.h"
#include "tests/support/essl/middle_support.h"

using namespace essl;
using mid_test::lowered;
using mid_test::stage;

namespace {

bool dominates(basic_block *a, basic_block *b)
{
    for (;;) {
        if (a == b) return true;
        if (b->immediate_dominator == nullptr || b->immediate_dominator == b) return false;
        b = b->immediate_dominator;
    }
}

// A loop left by n conditional breaks, each break handing values to the phis
// after the loop that only those phis use, with continues between them.
std::string breaks(unsigned n)
{
    std::string src = "precision mediump float;\nuniform float u;\nvarying vec2 v;\nvoid main() {\n"
                      "float a = v.x; float d = v.y; float e = u;\nfor (int i = 0; i < 4; i++) {\n";
    for (unsigned i = 0; i < n; ++i) {
        std::string k = std::to_string(i);
        src += "a = a * u + " + k + ".0;\nif (a > " + k + ".5) { d = a * 3.0 + " + k + ".25; e = d * u; break; }\n";
        if (i % 2 == 1) src += "if (a < u) { d = d * a; continue; }\n";
    }
    return src + "}\ngl_FragColor = vec4(a, d, e, 1.0);\n}\n";
}

TEST(BlockPlacement, PhiSourcesAreNeededAtTheEndOfTheirJoinBlocks)
{
    for (unsigned n : {1u, 6u, 300u}) {
        SCOPED_TRACE(n);
        lowered l(breaks(n), stage::fragment);
        ASSERT_TRUE(l.ok()) << l.log();
        ASSERT_TRUE(_essl_middle_transform(l.pool(), l.err(), l.ts(), l.desc(), l.options(), l.tu()));
        symbol *f = l.function("main");
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(_essl_find_blocks_for_operations_func(l.pool(), f));
        unsigned checked = 0, widest = 0;
        for (basic_block *b : mid_test::blocks(f->control_flow_graph)) {
            for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) {
                unsigned sources = 0;
                for (phi_source *s = p->phi_node->expr.u.phi.sources; s != nullptr; s = s->next, ++sources) {
                    node *v = s->source;
                    if (v->hdr.kind == EXPR_KIND_PHI) continue;
                    ASSERT_NE(v->expr.latest_block, nullptr);
                    ASSERT_NE(v->expr.best_block, nullptr);
                    EXPECT_TRUE(dominates(v->expr.latest_block, s->join_block));
                    EXPECT_TRUE(dominates(v->expr.best_block, v->expr.latest_block));
                    ++checked;
                }
                if (sources > widest) widest = sources;
            }
        }
        EXPECT_GE(checked, 2 * n);
        EXPECT_GT(widest, n);
    }
}

}  // namespace
