// The shapes lowering gives: block costs, dominance, SSA, assignment forms, calls,
// constructors, the syntax-tree rewrites and inlining.
#include <algorithm>

#include "tests/support/essl/lir_interpreter.h"
#include "common/work_counters.h"
#include "middle/dominator.h"
#include "middle/eliminate_complex_ops.h"
#include "middle/optimise_loop_entry.h"
#include "tests/support/essl/middle_support.h"

using namespace essl;
using mid_test::lowered;
using mid_test::stage;

namespace {

// Options that leave each function with its own graph and its calls in place, so a test can fetch
// a function by name and look at the shapes lowering gave it. Tests that want calls expanded start
// from the same options and turn only inline_functions back on, which keeps optimise_globals off
// there too.
mid_test::lower_options no_inline()
{
    mid_test::lower_options o;
    o.inline_functions = false;
    o.optimise_globals = false;
    return o;
}

// Walks the linked frontier list of b and compares block pointers. A block with an empty frontier
// has a null list, so the answer is false without a special case.
bool in_frontier(const basic_block *b, const basic_block *x)
{
    for (const dominance_frontier_list *f = b->dominance_frontier; f != nullptr; f = f->next)
        if (f->block == x) return true;
    return false;
}

// Collects the costs in the order mid_test::blocks lists them, so a comparison with a literal
// vector checks the number of blocks and their order as well as each cost. The factors are 10 and
// 0.5, whose products here are exact in a float, so comparing with == is sound.
std::vector<float> costs(control_flow_graph *cfg)
{
    std::vector<float> out;
    for (basic_block *b : mid_test::blocks(cfg)) out.push_back(b->cost);
    return out;
}

// The assignments (after SSA: the definitions) of the named variable, in block order.
std::vector<node *> assignments_to(control_flow_graph *cfg, const std::string &name)
{
    std::vector<node *> out;
    // The match is by name, not by symbol, so two variables of the same name in one function would
    // be mixed together. For a variable with an initialiser, index 0 of the result is the initial
    // value and index 1 the first later write, which the tests below rely on.
    for (node *n : mid_test::operations(cfg))
        if (n->hdr.kind == EXPR_KIND_ASSIGN && mid_test::var_name(n->hdr.children[0]) == name) out.push_back(n);
    return out;
}

// Follows the first operand through any run of transfer nodes to the node that gives the value. It
// returns null if the run ends in a null operand or the argument is null, so callers that go on to
// read the result check it first.
node *skip_transfers(node *n)
{
    while (n != nullptr && n->hdr.kind == EXPR_KIND_TRANSFER) n = n->hdr.children[0];
    return n;
}

// Common start of the fragment shaders. The precision line is needed because GLSL ES has no
// default float precision in fragment shaders. The values tested and indexed by come from
// uniforms, so conditions such as s > 0.0 and an index such as q[n] can't be folded away and the
// branches under test stay in the graph.
const char PRE[] = "precision mediump float;\nuniform vec4 u;\nuniform float s;\nuniform int n;\n";

}  // namespace

// The loop multiplies the cost by 10, so the test costs 1 * 10. The second operand of && runs only
// when the first is true, so it gets half of that, 5. The body goes back to the full loop weight
// of 10 instead of carrying the half on. There is one test block and no second copy of the
// condition ahead of the loop.
TEST(BlockCosts, WhileWithLogicalAndWithoutLoopEntryRewrite)
{
    lowered l(std::string(PRE) +
                  "void main() { float x = s; float y = u.x; while (x > 0.0 && y > 0.0) { x -= 1.0; } "
                  "gl_FragColor = vec4(x); }",
              stage::fragment, no_inline());
    ASSERT_TRUE(l.ok()) << l.log();
    // entry, first block, test, second operand, body, continuation, exit
    EXPECT_EQ(costs(l.function("main")->control_flow_graph),
              (std::vector<float>{1.0f, 1.0f, 10.0f, 5.0f, 10.0f, 1.0f, 1.0f}));
}

// Inside the loop the cost is 10, and the then-block halves it to 5; the block after the if is
// back at 10 because both ways meet there. Past the loop the cost is 1 again, the two arms of ?:
// get 0.5 each, and their join returns to 1.
TEST(BlockCosts, BranchesHalveAndLoopsMultiply)
{
    lowered l(std::string(PRE) +
                  "void main() { float x = s; for (int i = 0; i < 3; i++) { if (x > 1.0) x = 0.0; } "
                  "gl_FragColor = vec4(x > 0.5 ? 1.0 : 0.0); }",
              stage::fragment, no_inline());
    ASSERT_TRUE(l.ok()) << l.log();
    // entry, first, test, body, then, after-if (with update), after-loop, ?: first, ?: second, join, exit
    EXPECT_EQ(costs(l.function("main")->control_flow_graph),
              (std::vector<float>{1.0f, 1.0f, 10.0f, 10.0f, 5.0f, 10.0f, 1.0f, 0.5f, 0.5f, 1.0f, 1.0f}));
}

// Each shader is lowered in a scope of its own, so block pointers taken from one graph never mix
// with those of the next. The three cases go from no join at all, to a join after two branches, to
// a join made by a loop's back edge.
TEST(Dominance, StraightLineIfElseAndLoop)
{
    {
        lowered l(std::string(PRE) + "void main() { gl_FragColor = u * s; }", stage::fragment, no_inline());
        ASSERT_TRUE(l.ok());
        control_flow_graph *cfg = l.function("main")->control_flow_graph;
        std::vector<basic_block *> b = mid_test::blocks(cfg);
        ASSERT_EQ(b.size(), 3u);
        // Postorder numbers a block after its successors, so the exit gets 0 and the entry the
        // highest number, here 2. With no join in the graph, no dominance ends at a shared
        // successor and each frontier stays empty.
        EXPECT_EQ(b[0]->postorder_visit_number, 2);
        EXPECT_EQ(b[1]->postorder_visit_number, 1);
        EXPECT_EQ(b[2]->postorder_visit_number, 0);
        EXPECT_EQ(b[1]->immediate_dominator, b[0]);
        EXPECT_EQ(b[2]->immediate_dominator, b[1]);
        for (basic_block *x : b) EXPECT_EQ(x->dominance_frontier, nullptr);
    }
    {
        lowered l(std::string(PRE) + "void main() { vec4 c; if (s > 0.0) c = u; else c = -u; gl_FragColor = c; }",
                  stage::fragment, no_inline());
        ASSERT_TRUE(l.ok());
        control_flow_graph *cfg = l.function("main")->control_flow_graph;
        std::vector<basic_block *> b = mid_test::blocks(cfg);
        // entry, condition, then, else, continuation, exit
        ASSERT_EQ(b.size(), 6u);
        basic_block *cond = b[1], *then_b = b[2], *else_b = b[3], *cont = b[4];
        EXPECT_EQ(then_b->immediate_dominator, cond);
        EXPECT_EQ(else_b->immediate_dominator, cond);
        EXPECT_EQ(cont->immediate_dominator, cond);
        EXPECT_TRUE(in_frontier(then_b, cont));
        EXPECT_TRUE(in_frontier(else_b, cont));
        // The three calls cover the ways two blocks can relate: siblings meet at the block above
        // them, a block paired with itself gives itself, and a block paired with its own dominator
        // gives that dominator, not something higher up.
        EXPECT_EQ(_essl_common_dominator(then_b, else_b), cond);
        EXPECT_EQ(_essl_common_dominator(then_b, then_b), then_b);
        EXPECT_EQ(_essl_common_dominator(then_b, cond), cond);
        // The join has a phi for c with one source per branch block.
        ASSERT_NE(cont->phi_nodes, nullptr);
        EXPECT_EQ(mid_test::name_of(cont->phi_nodes->sym), "c");
        std::vector<basic_block *> joins;
        // Each source names the block the value arrives from. The order of the sources is not part
        // of what is checked, so they are gathered first, then counted and searched. The count of
        // 2 together with both blocks being found rules out a duplicate or a missing source.
        for (phi_source *ps = cont->phi_nodes->phi_node->expr.u.phi.sources; ps != nullptr; ps = ps->next)
            joins.push_back(ps->join_block);
        EXPECT_EQ(joins.size(), 2u);
        EXPECT_NE(std::find(joins.begin(), joins.end(), then_b), joins.end());
        EXPECT_NE(std::find(joins.begin(), joins.end(), else_b), joins.end());
    }
    {
        lowered l(std::string(PRE) + "void main() { float x = 0.0; for (int i = 0; i < n; i++) x += s; "
                                     "gl_FragColor = vec4(x); }",
                  stage::fragment, no_inline());
        ASSERT_TRUE(l.ok());
        symbol *f = l.function("main");
        control_flow_graph *cfg = f->control_flow_graph;
        // Index 2 is the loop test, after the entry and the first block, as in the cost lists
        // above. It belongs to its own frontier: it dominates the body, the body jumps back to it,
        // and a block doesn't strictly dominate itself. That is why a variable changed in the loop
        // gets a phi at the test.
        basic_block *test = mid_test::blocks(cfg)[2];
        EXPECT_TRUE(in_frontier(test, test));
        // A second run on the unchanged graph gives the same result.
        std::vector<int> post;
        std::vector<basic_block *> idom;
        for (basic_block *b : mid_test::blocks(cfg)) {
            post.push_back(b->postorder_visit_number);
            idom.push_back(b->immediate_dominator);
        }
        // The pass writes its results into the blocks themselves, so the old numbers and
        // dominators have to be copied out before this call. Comparing afterwards through the
        // pointers alone would compare the new values with themselves.
        ASSERT_TRUE(_essl_compute_dominance_information(l.pool(), f));
        std::vector<basic_block *> all = mid_test::blocks(cfg);
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i]->postorder_visit_number, post[i]);
            EXPECT_EQ(all[i]->immediate_dominator, idom[i]);
        }
        EXPECT_TRUE(in_frontier(test, test));
        mid_test::check_graph(cfg);
    }
}

TEST(Ssa, ReadsPhisAndPruning)
{
    // A read before any write reads a don't-care.
    {
        lowered l(std::string(PRE) + "float f() { float x; return x; }\nvoid main() { gl_FragColor = vec4(f()); }",
                  stage::fragment, no_inline());
        ASSERT_TRUE(l.ok());
        // The exit block's source holds the value the function returns. It may sit behind transfer
        // nodes, so these are skipped before the kind is checked.
        node *rv = skip_transfers(l.function("f")->control_flow_graph->exit_block->source);
        ASSERT_NE(rv, nullptr);
        EXPECT_EQ(rv->hdr.kind, EXPR_KIND_DONT_CARE);
    }
    // A phi whose only use is a pruned phi goes in the next sweep: no phi is left.
    {
        lowered l(std::string(PRE) + "void main() { float x = 0.0; if (s > 0.0) x = 1.0; if (u.x > 0.0) x = 2.0; "
                                     "gl_FragColor = u; }",
                  stage::fragment, no_inline());
        ASSERT_TRUE(l.ok());
        for (basic_block *b : mid_test::blocks(l.function("main")->control_flow_graph))
            EXPECT_EQ(b->phi_nodes, nullptr);
    }
    // A loop that does not read its variable keeps no phi for it; one that reads it does.
    {
        lowered l(std::string(PRE) + "void main() { float x = 0.0; float y = 0.0; for (int i = 0; i < 4; i++) "
                                     "{ x = s; y = y + s; } gl_FragColor = vec4(y); }",
                  stage::fragment, no_inline());
        ASSERT_TRUE(l.ok());
        std::vector<std::string> phis;
        for (basic_block *b : mid_test::blocks(l.function("main")->control_flow_graph))
            for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) phis.push_back(mid_test::name_of(p->sym));
        // Sorting makes the comparison independent of the block that holds each phi. The whole
        // list is compared, so a second phi for i or y would fail just as a leftover one for x
        // would. x is assigned in the loop on each pass but its value is not read, whereas y and i
        // read their own value from the pass before.
        std::sort(phis.begin(), phis.end());
        EXPECT_EQ(phis, (std::vector<std::string>{"i", "y"}));
    }
    // A struct member written in one branch gets a phi of its access path.
    {
        lowered l(std::string(PRE) + "struct S { float a; vec2 b; };\n"
                                     "void main() { S t = S(s, u.xy); if (s > 0.0) t.a = 3.0; "
                                     "gl_FragColor = vec4(t.a, t.b, 1.0); }",
                  stage::fragment, no_inline());
        ASSERT_TRUE(l.ok());
        std::vector<basic_block *> b = mid_test::blocks(l.function("main")->control_flow_graph);
        // With no else branch the blocks are entry, condition, then, join and exit, so the join is
        // index 3. Its phi is for the member path t.a and carries a symbol of its own instead of
        // t. t.b has the same value on both ways in and needs no phi, hence the null next pointer.
        basic_block *join = b[3];
        ASSERT_NE(join->phi_nodes, nullptr);
        EXPECT_EQ(mid_test::name_of(join->phi_nodes->sym), "<struct_elim_var>");
        EXPECT_EQ(join->phi_nodes->next, nullptr);
    }
}

// A variable written in each of a run of ifs and never read leaves a chain of phis,
// each used only by the next: pruning takes them all, passing each phi and source a
// bounded number of times rather than once for every link of the chain.
TEST(Ssa, PruningALongChainOfUnusedPhisPassesEachOnce)
{
    // The number is large enough to tell linear from quadratic work. The bound is 8 * 2000 = 16000
    // steps, while walking the rest of the chain again for each phi would take about 2000 * 2000 /
    // 2 = 2000000. Each condition compares s with a different constant, so the ifs stay separate.
    const int n = 2000;
    std::string src = std::string(PRE) + "void main() { float d = 0.0;\n";
    for (int i = 0; i < n; ++i) src += "if (s > " + std::to_string(i) + ".5) d = " + std::to_string(i) + ".0;\n";
    // Only the difference between two readings counts, so steps added by earlier compilations in
    // the same process don't matter. The reading has to be taken before l is constructed, because
    // the constructor does the compiling.
    const unsigned long long before = _essl_work_counters().ssa_prune_steps;
    lowered l(src + "gl_FragColor = u; }", stage::fragment, no_inline());
    ASSERT_TRUE(l.ok());
    for (basic_block *b : mid_test::blocks(l.function("main")->control_flow_graph)) EXPECT_EQ(b->phi_nodes, nullptr);
    EXPECT_LE(_essl_work_counters().ssa_prune_steps - before, 8ull * n);
}

// Copies of a wide struct in a loop make a phi for each member path at the loop's
// test and at every join: whether a block has a phi for a path is one look-up, not a
// walk of the block's phi list, so placing them costs in proportion to the members.
TEST(Ssa, PlacingPhisForManyPathsLooksEachUpOnce)
{
    // The bound is 8 * 1000 * 4 = 32000 steps. Searching a block's phi list for each of 1000 paths
    // would take about 1000 * 1000 / 2 = 500000 in a single block, so one such block is enough to
    // go past it.
    const int members = 1000, copies = 4;
    std::string src = std::string(PRE) + "struct S {";
    for (int i = 0; i < members; ++i) src += " float m" + std::to_string(i) + ";";
    src += " };\nuniform S w;\nvoid main() { S t = w; float y = 0.0;\nfor (int k = 0; k < 3; k++) {\n";
    for (int i = 0; i < copies; ++i) src += "if (y > " + std::to_string(i) + ".5) t = w;\n";
    src += "y += t.m" + std::to_string(members - 1) + "; }\ngl_FragColor = vec4(y); }";
    const unsigned long long before = _essl_work_counters().ssa_phi_placement_steps;
    lowered l(src, stage::fragment, no_inline());
    ASSERT_TRUE(l.ok());
    unsigned long phis = 0;
    for (basic_block *b : mid_test::blocks(l.function("main")->control_flow_graph))
        for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) ++phis;
    // Guards the bound that follows: it would hold trivially if few phis had been placed. More
    // than one per member must remain although a single member is read, because the phis at the
    // loop test and those at the joins feed each other round the loop.
    EXPECT_GT(phis, static_cast<unsigned long>(members));
    EXPECT_LE(_essl_work_counters().ssa_phi_placement_steps - before, 8ull * members * copies);
}

// Covers three ways to write part or all of a vector: some components through a swizzle, all
// components through a swizzle, and one component at an index known only at run time. In each case
// the target gets a new definition of the whole vector, so the later definition at index 1 is the
// one examined.
TEST(Assignments, SwizzleAndIndexTargets)
{
    lowered l(std::string(PRE) + "void main() { vec4 v = u; v.zx = vec2(s, 2.0); vec4 w = u; w.wzyx = v; "
                                 "vec3 q = u.xyz; q[n] = s; gl_FragColor = v + w + vec4(q, 1.0); }",
              stage::fragment, no_inline());
    ASSERT_TRUE(l.ok()) << l.log();
    control_flow_graph *cfg = l.function("main")->control_flow_graph;
    std::vector<node *> v = assignments_to(cfg, "v");
    ASSERT_EQ(v.size(), 2u);
    // For v.zx = vec2(s, 2.0) the combine takes x and z from operand 0, the new value, and y and w
    // from operand 1, the old v; the mask 0, 1, 0, 1 says so. Since z is written first and x
    // second, the swizzle on the new value puts source component 1 into x and 0 into z.
    node *comb = v[1]->hdr.children[1];
    ASSERT_EQ(comb->hdr.kind, EXPR_KIND_VECTOR_COMBINE);
    EXPECT_EQ(comb->expr.u.combiner.mask[0], 0);
    EXPECT_EQ(comb->expr.u.combiner.mask[1], 1);
    EXPECT_EQ(comb->expr.u.combiner.mask[2], 0);
    EXPECT_EQ(comb->expr.u.combiner.mask[3], 1);
    // The old value must come from the earlier definition of v. If the operand were the node being
    // assigned here, the definition would read itself.
    EXPECT_NE(comb->hdr.children[1], v[1]->hdr.children[0]);
    EXPECT_EQ(comb->hdr.children[0]->expr.operation, EXPR_OP_SWIZZLE);
    EXPECT_EQ(comb->hdr.children[0]->expr.u.swizzle.indices[0], 1);
    EXPECT_EQ(comb->hdr.children[0]->expr.u.swizzle.indices[2], 0);

    std::vector<node *> w = assignments_to(cfg, "w");
    ASSERT_EQ(w.size(), 2u);
    // w.wzyx covers all four components, so nothing of the old w survives and no combine is
    // needed. The assignment is a plain reordering of v.
    EXPECT_EQ(w[1]->hdr.children[1]->hdr.kind, EXPR_KIND_UNARY);
    EXPECT_EQ(w[1]->hdr.children[1]->expr.operation, EXPR_OP_SWIZZLE);

    std::vector<node *> q = assignments_to(cfg, "q");
    ASSERT_EQ(q.size(), 2u);
    // The index n is a uniform, so no fixed mask can say which component changes. The write
    // becomes an operation with three operands that gives the updated vector.
    EXPECT_EQ(q[1]->hdr.children[1]->hdr.kind, EXPR_KIND_TERNARY);
    EXPECT_EQ(q[1]->hdr.children[1]->expr.operation, EXPR_OP_SUBVECTOR_UPDATE);
}

// A global lives in memory, not in SSA values, so writing g.y has to read the whole vector,
// replace one component and write the whole vector back. The load and the store must name the same
// address node, otherwise the three untouched components would come from somewhere else.
TEST(Assignments, GlobalComponentWriteIsOneStoreOfTheCombine)
{
    lowered l(std::string(PRE) + "vec4 g;\nvoid main() { g.y = s; gl_FragColor = g; }", stage::fragment, no_inline());
    ASSERT_TRUE(l.ok());
    std::vector<node *> stores;
    for (node *n : mid_test::operations(l.function("main")->control_flow_graph))
        if (n->hdr.kind == EXPR_KIND_STORE && mid_test::var_name(n->hdr.children[0]) == "g") stores.push_back(n);
    ASSERT_EQ(stores.size(), 1u);
    node *value = stores[0]->hdr.children[1];
    ASSERT_EQ(value->hdr.kind, EXPR_KIND_VECTOR_COMBINE);
    node *old = value->hdr.children[1];
    ASSERT_EQ(old->hdr.kind, EXPR_KIND_LOAD);
    EXPECT_EQ(old->hdr.children[0], stores[0]->hdr.children[0]);
}

// Arguments are passed through variables in memory, so the order of the operations carries the
// meaning: both stores must come before the call and the read back after it. a is only an input
// and is stored once; b is inout and is stored and then loaded again. The call node itself has no
// operands.
TEST(Calls, ArgumentsTravelThroughArgumentVariables)
{
    lowered l(std::string(PRE) + "void f(float a, inout float b) { b = b + a; }\n"
                                 "void main() { float x = s; float y = u.x; f(x, y); gl_FragColor = vec4(y); }",
              stage::fragment, no_inline());
    ASSERT_TRUE(l.ok()) << l.log();
    control_flow_graph *cfg = l.function("main")->control_flow_graph;
    std::vector<std::string> seen;
    node *call = nullptr;
    for (basic_block *b : mid_test::blocks(cfg)) {
        for (node *n : mid_test::cd_ops(b)) {
            if (n->hdr.kind == EXPR_KIND_STORE) seen.push_back("store " + mid_test::var_name(n->hdr.children[0]));
            if (n->hdr.kind == EXPR_KIND_LOAD) seen.push_back("load " + mid_test::var_name(n->hdr.children[0]));
            if (n->hdr.kind == EXPR_KIND_FUNCTION_CALL) {
                seen.push_back("call");
                call = n;
            }
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"store argument1", "store argument2", "call", "load argument2",
                                              "store gl_FragColor"}));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->hdr.n_children, 0u);
    // The value read back is what y holds afterwards.
    std::vector<node *> y = assignments_to(cfg, "y");
    ASSERT_EQ(y.size(), 2u);
    EXPECT_EQ(skip_transfers(y[1]->hdr.children[1])->hdr.kind, EXPR_KIND_LOAD);
}

// mat3(mat2) is stored a column at a time, which gives three stores to m. The first column
// combines a column of m2 with a 0, and the third is the constant (0, 0, 1), since a matrix built
// from a smaller one is filled up from the identity matrix.
TEST(Constructors, MatrixFromMatrixAndMixedVector)
{
    lowered l(std::string(PRE) + "uniform mat2 m2;\nuniform ivec2 iv;\nuniform bool bb;\n"
                                 "void main() { mat3 m = mat3(m2); gl_FragColor = vec4(iv, s, bb) + vec4(m[0], 1.0); }",
              stage::fragment, no_inline());
    ASSERT_TRUE(l.ok()) << l.log();
    std::vector<node *> stores;
    node *colour = nullptr;
    for (node *n : mid_test::operations(l.function("main")->control_flow_graph)) {
        if (n->hdr.kind != EXPR_KIND_STORE) continue;
        if (mid_test::var_name(n->hdr.children[0]) == "m") stores.push_back(n);
        if (mid_test::var_name(n->hdr.children[0]) == "gl_FragColor") colour = n;
    }
    ASSERT_EQ(stores.size(), 3u);
    EXPECT_EQ(stores[0]->hdr.children[1]->hdr.kind, EXPR_KIND_VECTOR_COMBINE);
    node *last = stores[2]->hdr.children[1];
    ASSERT_EQ(last->hdr.kind, EXPR_KIND_CONSTANT);
    const scalar_type *values = last->expr.u.value;
    EXPECT_EQ(l.desc()->scalar_to_float(values[0]), 0.0f);
    EXPECT_EQ(l.desc()->scalar_to_float(values[2]), 1.0f);
    ASSERT_NE(colour, nullptr);
    node *sum = colour->hdr.children[1];
    node *mixed = sum->hdr.children[0];
    ASSERT_EQ(mixed->hdr.kind, EXPR_KIND_VECTOR_COMBINE);
    ASSERT_EQ(mixed->hdr.n_children, 3u);
    // In vec4(iv, s, bb), x and y come from operand 0 (iv), z from operand 1 (s) and w from
    // operand 2 (bb), which gives the mask 0, 0, 1, 2. The int and bool operands need a conversion
    // to float, found one level below each operand; s is a float already.
    signed char want[4] = {0, 0, 1, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mixed->expr.u.combiner.mask[i], want[i]);
    EXPECT_EQ(mixed->hdr.children[0]->hdr.children[0]->hdr.kind, EXPR_KIND_TYPE_CONVERT);
    EXPECT_EQ(mixed->hdr.children[2]->hdr.children[0]->hdr.kind, EXPR_KIND_TYPE_CONVERT);
}

// Lowering is switched off so that the syntax tree is still there and the pass can be run on it
// directly. That is also why front_end_ok is checked here instead of ok.
TEST(LoopEntry, ConditionIsCopiedWithItsCalls)
{
    mid_test::lower_options o = no_inline();
    o.run_lowering = false;
    lowered l(std::string(PRE) + "bool c(float x) { return x > 0.0; }\n"
                                 "void main() { float x = s; while (c(x)) { x -= 1.0; } do { while (x < 2.0) x += 1.0; } "
                                 "while (x < 0.0); gl_FragColor = vec4(x); }",
              stage::fragment, o);
    ASSERT_TRUE(l.front_end_ok()) << l.log();
    symbol *c = l.function("c");
    int before = c->call_count;
    symbol *main_fn = l.function("main");
    ASSERT_TRUE(_essl_optimise_loop_entry(l.pool(), main_fn, l.desc()));
    // The copied condition contains a call to c, so the count has to rise with it; the inliner
    // depends on these counts matching the calls in the tree. The inner loop's condition has no
    // call, so copying it adds nothing.
    EXPECT_EQ(c->call_count, before + 1);
    node *loop = nullptr;
    node *inner = nullptr;
    for (unsigned i = 0; i < main_fn->body->hdr.n_children; ++i) {
        node *st = main_fn->body->hdr.children[i];
        if (st->hdr.kind == STMT_KIND_COND_WHILE) loop = st;
        if (st->hdr.kind == STMT_KIND_DO) inner = st->hdr.children[0];
    }
    ASSERT_NE(loop, nullptr);
    // Child 0 is the test made once before the loop and child 2 the one made on each pass. They
    // must be separate nodes down to the arguments, so that changing one later doesn't change the
    // other, yet both call the same function symbol.
    ASSERT_EQ(loop->hdr.n_children, 3u);
    node *entry_test = loop->hdr.children[0];
    node *loop_test = loop->hdr.children[2];
    EXPECT_NE(entry_test, loop_test);
    EXPECT_EQ(entry_test->hdr.kind, loop_test->hdr.kind);
    EXPECT_EQ(entry_test->expr.u.fun.sym, loop_test->expr.u.fun.sym);
    EXPECT_NE(entry_test->hdr.children[0], loop_test->hdr.children[0]);
    ASSERT_NE(inner, nullptr);
    bool found = false;
    for (unsigned i = 0; i < inner->hdr.n_children; ++i)
        if (inner->hdr.children[i] != nullptr && inner->hdr.children[i]->hdr.kind == STMT_KIND_COND_WHILE) found = true;
    // The pass has to reach loops nested in other statements too. The do body may be a block
    // holding the rewritten loop or the loop itself, so either form is accepted.
    EXPECT_TRUE(found || inner->hdr.kind == STMT_KIND_COND_WHILE);
}

// With inlining on, the entry function alone is left and holds no calls. With use_options off the
// inlining request has no effect: f, main and the entry function that calls main all stay listed,
// each with a graph.
TEST(Driver, FunctionListAndOptions)
{
    std::string src = std::string(PRE) + "float f(float x) { return x * 2.0; }\n"
                                         "void main() { gl_FragColor = vec4(f(s), f(u.x), 0.0, 1.0); }";
    {
        mid_test::lower_options o;
        o.inline_functions = true;
        lowered l(src, stage::fragment, o);
        ASSERT_TRUE(l.ok()) << l.log();
        ASSERT_EQ(l.function_names().size(), 1u);
        EXPECT_EQ(l.tu()->functions->sym, l.entry());
        for (node *n : mid_test::operations(l.entry()->control_flow_graph))
            EXPECT_NE(n->hdr.kind, EXPR_KIND_FUNCTION_CALL);
    }
    {
        mid_test::lower_options o;
        o.use_options = false;
        o.inline_functions = true;
        lowered l(src, stage::fragment, o);
        ASSERT_TRUE(l.ok());
        EXPECT_EQ(l.function_names().size(), 3u);
        for (symbol_list *f = l.tu()->functions; f != nullptr; f = f->next)
            EXPECT_NE(f->sym->control_flow_graph, nullptr);
    }
}

TEST(ComplexOps, ResultsProductsAndComparisons)
{
    mid_test::lower_options o = no_inline();
    o.run_lowering = false;
    lowered l(std::string(PRE) +
                  "uniform mat4 m1;\nuniform mat4 m2;\nuniform mat3 m3;\n"
                  "struct I { float q; vec2 r; };\nstruct S { vec2 p; I i; };\nuniform S sa;\nuniform S sb;\n"
                  "mat4 id(float x) { return mat4(x); }\n"
                  "void main() { mat4 a = id(1.0); mat4 b = id(2.0); mat4 c = id(3.0); vec3 v = u.xyz * m3; "
                  "vec4 w = m1 * m2 * u; bool e = sa == sb; bool ne = sa != sb; "
                  "gl_FragColor = (a * b * c)[0] + vec4(v, 1.0) + w + vec4(float(e), float(ne), 0.0, 0.0); }",
              stage::fragment, o);
    ASSERT_TRUE(l.front_end_ok()) << l.log();
    // The passes run in this order: the first turns id into a void function that hands its matrix
    // back through an added last parameter, %retval, and moves the three calls' results into
    // temporaries. The second then rewrites the matrix products and struct comparisons that remain
    // in the expressions.
    ASSERT_TRUE(_essl_eliminate_complex_returns(l.pool(), l.tu()));
    ASSERT_TRUE(_essl_eliminate_complex_ops(l.pool(), l.ts(), l.tu()));
    symbol *id = l.function("id");
    EXPECT_EQ(id->type->basic_type, TYPE_VOID);
    single_declarator *last = id->parameters;
    while (last->next != nullptr) last = last->next;
    EXPECT_EQ(mid_test::name_of(last->sym), "%retval");
    node *body = l.function("main")->body;
    std::vector<std::string> first;
    for (unsigned i = 0; i < 3; ++i) first.push_back(mid_test::name_of(body->hdr.children[i]->decl.sym));
    // The temporaries are declared ahead of the original statements, with the highest number
    // first.
    EXPECT_EQ(first, (std::vector<std::string>{"%temp003", "%temp002", "%temp001"}));

    auto init_of = [&](const std::string &name) -> node * {
        for (unsigned i = 0; i < body->hdr.n_children; ++i) {
            node *st = body->hdr.children[i];
            if (st->hdr.kind == DECL_KIND_VARIABLE && mid_test::name_of(st->decl.sym) == name)
                return st->hdr.children[0];
        }
        return nullptr;
    };
    node *v = init_of("v");
    ASSERT_NE(v, nullptr);
    // A row vector times a matrix has as component i the dot product of the vector and column i,
    // so u.xyz * m3 becomes a vec3 constructor of three dot products.
    ASSERT_EQ(v->hdr.kind, EXPR_KIND_BUILTIN_CONSTRUCTOR);
    ASSERT_EQ(v->hdr.n_children, 3u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(v->hdr.children[i]->expr.operation, EXPR_OP_FUN_DOT);

    // m1 * m2 * u: the product m1 * m2 is stored and reloaded before the vector product.
    node *w = init_of("w");
    ASSERT_NE(w, nullptr);
    bool reload = false;
    std::vector<node *> work = {w};
    while (!work.empty()) {
        node *x = work.back();
        work.pop_back();
        if (x->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE && mid_test::name_of(x->expr.u.sym) == "%store_reload_temp")
            reload = true;
        for (unsigned i = 0; i < x->hdr.n_children; ++i)
            if (x->hdr.children[i] != nullptr) work.push_back(x->hdr.children[i]);
    }
    EXPECT_TRUE(reload);

    // Struct comparisons: one comparison per leaf member, joined by && (==) or || (!=).
    for (const char *name : {"e", "ne"}) {
        node *cmp = init_of(name);
        ASSERT_NE(cmp, nullptr);
        expression_operator join = std::string(name) == "e" ? EXPR_OP_LOGICAL_AND : EXPR_OP_LOGICAL_OR;
        // S has three leaves: p, i.q and i.r, the nested struct being opened up into its own
        // members. The walk goes down through the joining operator only, so whatever else it meets
        // must be a comparison, and a struct compared as a whole would show up as too few leaves.
        unsigned leaves = 0;
        std::vector<node *> todo = {cmp};
        while (!todo.empty()) {
            node *x = todo.back();
            todo.pop_back();
            if (x->hdr.kind == EXPR_KIND_BINARY && x->expr.operation == join) {
                todo.push_back(x->hdr.children[0]);
                todo.push_back(x->hdr.children[1]);
            } else {
                EXPECT_TRUE(x->expr.operation == EXPR_OP_EQ || x->expr.operation == EXPR_OP_NE);
                ++leaves;
            }
        }
        EXPECT_EQ(leaves, 3u);
    }
}

// f is called three times, once inside a loop. The test checks the call count, the shape of the
// graph, the block costs and the computed result, because a graph can be well formed and still
// give the wrong value.
TEST(Inlining, CountsMovesAndCosts)
{
    mid_test::lower_options o = no_inline();
    o.inline_functions = true;
    std::string src = std::string(PRE) + "float f(float x) { float r = x; if (x > 0.0) r = x * 2.0; return r; }\n"
                                         "void main() { float acc = f(s) + f(u.x); for (int i = 0; i < 2; i++) "
                                         "acc += f(acc); gl_FragColor = vec4(acc); }";
    lowered l(src, stage::fragment, o);
    ASSERT_TRUE(l.ok()) << l.log();
    // f is gone from the function list; its declaration is still in the tree.
    symbol *f = nullptr;
    for (unsigned i = 0; i < l.tu()->root->hdr.n_children; ++i) {
        node *d = l.tu()->root->hdr.children[i];
        if (d->hdr.kind == DECL_KIND_FUNCTION && mid_test::name_of(d->decl.sym) == "f") f = d->decl.sym;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->call_count, 0);
    control_flow_graph *cfg = l.entry()->control_flow_graph;
    mid_test::check_graph(cfg);
    for (node *n : mid_test::operations(cfg)) EXPECT_NE(n->hdr.kind, EXPR_KIND_FUNCTION_CALL);
    // The last call took over f's own blocks; the two others got copies.
    std::vector<basic_block *> chain = mid_test::blocks(cfg);
    EXPECT_NE(std::find(chain.begin(), chain.end(), f->control_flow_graph->entry_block), chain.end());
    // Each inlined call splits its block and brings the callee's blocks, copied or moved.
    lowered separate(src, stage::fragment, no_inline());
    ASSERT_TRUE(separate.ok());
    size_t entry_n = mid_test::blocks(separate.entry()->control_flow_graph).size();
    size_t main_n = mid_test::blocks(separate.function("main")->control_flow_graph).size();
    size_t f_n = mid_test::blocks(separate.function("f")->control_flow_graph).size();
    // Each call adds one block for the split plus the blocks of its callee. f has 5 (entry,
    // condition, then, join, exit), so its three calls add 3 * (1 + 5) = 18. The entry function
    // calls main once, which adds 1 + main_n. The sizes come from a second compilation without
    // inlining, since this one has already taken the functions apart.
    EXPECT_EQ(chain.size(), entry_n + (1 + main_n) + 3 * (1 + f_n));
    // The inlined then-block inside the loop costs 10 * 0.5.
    bool found_five = false;
    for (basic_block *b : mid_test::blocks(cfg))
        if (b->cost == 5.0f) found_five = true;
    EXPECT_TRUE(found_five);
    lir_test::interpreter it(l.desc());
    it.set_input("s", {1.5f});
    it.set_input("u", {-2.0f, 0.0f, 0.0f, 0.0f});
    ASSERT_TRUE(it.run(l.entry())) << it.error();
    // f(1.5) = 3, f(-2) = -2: acc = 1, then 1 + f(1) = 3, then 3 + f(3) = 9.
    EXPECT_EQ(it.output("gl_FragColor"), (std::vector<float>{9.0f, 9.0f, 9.0f, 9.0f}));
}

// Several calls in one block, some of them brought in by inlining: every remaining
// operation names the block that holds it, and the value is unchanged.
TEST(Inlining, ManyCallsInOneBlock)
{
    // f changes the global gv as well as returning a value, so the loads and stores of gv must
    // keep their order across the inlined bodies. g calls f twice, which brings further calls into
    // a block that is already being worked on.
    mid_test::lower_options o = no_inline();
    o.inline_functions = true;
    std::string src = std::string(PRE) + "float gv;\nfloat f(float x) { gv += x; return x > 0.0 ? x * 2.0 : x; }\n"
                                         "float g(float x) { float a = f(x) + u.x; return f(a) * u.y; }\n"
                                         "void main() { float a = s; gv = u.z; a = g(a) + gv; a = f(a) - u.w; "
                                         "a = g(a) * gv; gl_FragColor = vec4(a, gv, 0.0, 1.0); }";
    lowered l(src, stage::fragment, o);
    ASSERT_TRUE(l.ok()) << l.log();
    control_flow_graph *cfg = l.entry()->control_flow_graph;
    size_t ops = 0;
    for (basic_block *b : mid_test::blocks(cfg))
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next, ++ops)
            EXPECT_EQ(op->block, b);
    // Makes sure the loop above had something to look at; with no operations its check would pass
    // without testing anything.
    EXPECT_GT(ops, 5u);
    lir_test::interpreter it(l.desc());
    // The inputs are chosen so that each intermediate value, such as 7.25 or 12.5, is exact in
    // binary, which lets the result be compared with == instead of a tolerance.
    it.set_input("s", {1.0f});
    it.set_input("u", {1.0f, 0.5f, 0.25f, 2.0f});
    ASSERT_TRUE(it.run(l.entry())) << it.error();
    // gv = 0.25; g(1): f(1) = 2 (gv 1.25), a = 3, f(3) = 6 (gv 4.25), 6 * 0.5 = 3; a = 3 + 4.25 = 7.25;
    // f(7.25) = 14.5 (gv 11.5), a = 12.5; g(12.5): f(12.5) = 25 (gv 24), a = 26, f(26) = 52 (gv 50), 26;
    // a = 26 * 50 = 1300.
    EXPECT_EQ(it.output("gl_FragColor"), (std::vector<float>{1300.0f, 50.0f, 0.0f, 1.0f}));
}

TEST(Statements, DroppedCodeUpdatesAndFrames)
{
    // Code after a return is dropped; a continuation nothing reaches is never started.
    {
        lowered l(std::string(PRE) + "float f(float x) { return x; x = 2.0; }\n"
                                     "void g() { if (s > 0.0) { return; } else { discard; } gl_FragColor = u; }\n"
                                     "void main() { g(); gl_FragColor = vec4(f(s)); }",
                  stage::fragment, no_inline());
        ASSERT_TRUE(l.ok()) << l.log();
        // The one assignment left is the parameter's own incoming value; x = 2.0 after the return
        // is gone.
        EXPECT_EQ(assignments_to(l.function("f")->control_flow_graph, "x").size(), 1u);
        control_flow_graph *g = l.function("g")->control_flow_graph;
        // entry, condition, then, else, exit
        std::vector<basic_block *> b = mid_test::blocks(g);
        // Both branches of g leave the function, one by return and one by discard, so no block is
        // made for the code after the if. The store to gl_FragColor goes with it, which the loop
        // over the operations confirms.
        ASSERT_EQ(b.size(), 5u);
        EXPECT_EQ(b[3]->termination, TERM_KIND_DISCARD);
        EXPECT_EQ(b[4], g->exit_block);
        EXPECT_EQ(b[4]->termination, TERM_KIND_EXIT);
        for (node *n : mid_test::operations(g)) EXPECT_NE(n->hdr.kind, EXPR_KIND_STORE);
    }
    // A for loop puts its update at the end of the body, or in a block of its own
    // when a continue jumps to it.
    for (bool with_continue : {false, true}) {
        std::string body = with_continue ? "if (x > 5.0) continue; x += s;" : "x += s;";
        lowered l(std::string(PRE) + "void main() { float x = 0.0; for (int i = 0; i < n; i++) { " + body +
                      " } gl_FragColor = vec4(x); }",
                  stage::fragment, no_inline());
        ASSERT_TRUE(l.ok()) << l.log();
        // Without continue the blocks are entry, first, test, body with update, after-loop and
        // exit. The continue adds three: the then-block that jumps, the rest of the body after the
        // if, and the separate update block.
        EXPECT_EQ(mid_test::blocks(l.function("main")->control_flow_graph).size(), with_continue ? 9u : 6u);
    }
    // Frames: an out parameter starts as a don't-care and is stored at the exit; a
    // local float without initialiser is a don't-care, a local mat4 gives nothing.
    {
        lowered l(std::string(PRE) + "void f(out float r) { float t; mat4 m; r = t + 1.0; }\n"
                                     "void main() { float y; f(y); gl_FragColor = vec4(y); }",
                  stage::fragment, no_inline());
        ASSERT_TRUE(l.ok()) << l.log();
        control_flow_graph *cfg = l.function("f")->control_flow_graph;
        std::vector<node *> r = assignments_to(cfg, "r");
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0]->hdr.children[1]->hdr.kind, EXPR_KIND_DONT_CARE);
        std::vector<node *> t = assignments_to(cfg, "t");
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0]->hdr.children[1]->hdr.kind, EXPR_KIND_DONT_CARE);
        for (node *n : mid_test::operations(cfg)) {
            // Operations without operands have no first child to look at. No remaining operation
            // may have m as its target, since the matrix is declared without a value and is not
            // used.
            if (n->hdr.n_children > 0) {
                EXPECT_NE(mid_test::var_name(n->hdr.children[0]), "m");
            }
        }
        ASSERT_NE(cfg->parameters, nullptr);
        ASSERT_NE(cfg->parameters->store, nullptr);
        // This store copies the final r out to the caller. It has to sit in the exit block, where
        // all returns meet, so that it runs once with the last value whichever way the function
        // was left.
        node *store = cfg->parameters->store->n;
        EXPECT_EQ(store->hdr.kind, EXPR_KIND_STORE);
        std::vector<node *> exit_ops = mid_test::cd_ops(cfg->exit_block);
        EXPECT_NE(std::find(exit_ops.begin(), exit_ops.end(), store), exit_ops.end());
    }
}
