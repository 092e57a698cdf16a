// Block joining keeps a fall-through for every conditional branch: after the join
// pass one successor of each conditional branch comes directly after it in output
// order, also when the blocks between a branch and its successors were joined away.
#include "middle/conditional_select.h"
#include "middle/control_deps.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/middle.h"
#include "middle/optimise_basic_blocks.h"
#include "middle/optimise_constant_fold.h"
#include "middle/expand_builtin_functions.h"
#include "tests/support/essl/middle_support.h"

using namespace essl;
using mid_test::lowered;
using mid_test::stage;

namespace {


// Conditional branches of the graph without a successor directly after them.
unsigned branches_without_fall_through(control_flow_graph *cfg)
{
    unsigned count = 0;
    for (basic_block *b = cfg->entry_block; b != nullptr; b = b->next)
        if (b->termination == TERM_KIND_JUMP && b->source != nullptr && b->n_successors == 2 &&
            b->successors[0] != b->next && b->successors[1] != b->next)
            ++count;
    return count;
}

}  // namespace

TEST(BlockJoin, ConditionalBranchesKeepAFallThrough)
{
    const char *functions[] = {
        // Between a break and a return in a loop: joining the empty else-if block
        // must not leave the `i == 3` test with both successors further away.
        "float f(float a) { for (int i = 0; i < 6; i++) { if (i == 0) continue; else if (i == 1) { } "
        "else if (i == 3) break; else return a; a = -a; } return 1.0; }",
        "float f(float a) { for (int i = 0; i < 4; i++) { if (a > 2.0) { } else if (a < -1.0) break; "
        "else if (a == 0.5) continue; else return a * 3.0; a = a + 1.0; } return a; }",
        "float f(float a) { if (a < 0.0) { if (a < -1.0) { } else { return 2.0; } } else if (a > 1.0) { } "
        "else { return a + 4.0; } return a * a; }",
    };
    struct step {
        const char *name;
        lir_func_pass pass;
    };
    const step steps[] = {
        {"expand_builtins", _essl_expand_builtin_functions},
        {"optimise_constant_fold", _essl_optimise_constant_fold_nodes_and_blocks},
        {"optimise_basic_blocks", _essl_optimise_basic_block_sequences},
        {"find_best_block", _essl_find_blocks_for_operations},
        {"conditional_select", _essl_optimise_conditional_selects},
        {"store_load_forwarding", _essl_forward_stores_to_loads_and_elide_stores},
        {"find_best_block", _essl_find_blocks_for_operations},
        {"optimise_basic_blocks", _essl_optimise_basic_block_joins},
    };
    for (const stage kind : {stage::fragment, stage::vertex}) {
        for (const char *fn : functions) {
            SCOPED_TRACE(fn);
            SCOPED_TRACE(kind == stage::fragment ? "fragment" : "vertex");
            const std::string src =
                kind == stage::fragment
                    ? std::string("precision mediump float;\nuniform float x;\n") + fn +
                          "\nvoid main() { gl_FragColor = vec4(f(x)); }\n"
                    : std::string("uniform float x;\n") + fn + "\nvoid main() { gl_Position = vec4(f(x)); }\n";
            mid_test::lower_options o;
            o.inline_functions = true;
            lowered l(src, kind, o);
            ASSERT_TRUE(l.ok()) << l.log();
            pass_run_context ctx = mid_test::pass_context(l);
            for (const step &st : steps) ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, st.pass, st.name)) << st.name;
            for (symbol_list *f = l.tu()->functions; f != nullptr; f = f->next) {
                control_flow_graph *cfg = f->sym->control_flow_graph;
                if (cfg == nullptr) continue;
                mid_test::check_graph(cfg);
                EXPECT_EQ(branches_without_fall_through(cfg), 0u) << mid_test::name_of(f->sym);
            }
        }
    }
}
