// Store-to-load forwarding within a block: which loads of a local array take a
// stored value, over stores at constant and variable indexes and stores of a
// struct that share address nodes.
#include "middle/control_deps.h"
#include "tests/support/essl/middle_support.h"

using namespace essl;
using mid_test::lowered;
using mid_test::stage;

TEST(StoreLoadForwarding, LoadTakesAStoredValueOnlyWhenNothingBetweenMayOverwriteIt)
{
    struct {
        const char *body;
        unsigned loads_left;
    } cases[] = {
        // A later store at a constant index may hit a[k]: the load must read memory.
        {"a[k] = u; a[1] = 2.0; x = a[k];", 1u},
        {"a[1] = u; a[k] = 2.0; x = a[1];", 1u},
        {"a[k] = u; x = a[k];", 0u},
        {"a[1] = u; a[2] = 2.0; x = a[1];", 0u},
        {"a[0] = u; a[1] = 2.0; a[2] = 3.0; a[3] = u; a[4] = 5.0; a[5] = 6.0; x = a[3] + a[0];", 0u},
        {"a[0] = u; a[1] = 2.0; a[0] = 3.0; a[1] = u; x = a[0] + a[1];", 0u},
        {"a[2] = u; x = a[int(u)] + a[2];", 1u},
        // Stores of the members of one struct share the node above them.
        {"P s; S t; t.f = u; t.g = 2.0; s.p[1] = t; x = s.p[1].f + s.p[1].g;", 0u},
        {"P s; S t; t.f = u; t.g = 2.0; s.p[1] = t; s.p[k].f = 1.0; x = s.p[1].f;", 1u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        std::string src = std::string("precision highp float; uniform float u;\n"
                                      "struct S { float f; float g; }; struct P { S p[3]; };\n"
                                      "void main() { float a[6]; int k = int(u); float x = 0.0; ") +
                          c.body + " gl_FragColor = vec4(x); }";
        mid_test::lower_options o;
        o.optimise_globals = false;
        o.vertex_output_rewrites = false;
        lowered l(src, stage::fragment, o);
        ASSERT_TRUE(l.ok()) << l.log();
        pass_run_context ctx = mid_test::pass_context(l);
        // The driver's passes up to forwarding: folding drops the transfers, so that
        // both uses of k are one node.
        for (const mid_test::middle_pass &p : mid_test::middle_passes()) {
            ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, p.pass, p.name));
            if (p.pass == _essl_forward_stores_to_loads_and_elide_stores) break;
        }
        unsigned loads = 0;
        for (basic_block *b : mid_test::blocks(l.function("main")->control_flow_graph))
            for (node *op : mid_test::cd_ops(b))
                if (op->hdr.kind == EXPR_KIND_LOAD && (mid_test::var_name(op) == "a" || mid_test::var_name(op) == "s"))
                    ++loads;
        EXPECT_EQ(loads, c.loads_left);
    }
}
