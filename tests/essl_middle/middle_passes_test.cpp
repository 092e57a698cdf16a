// Shapes the middle-end passes and the back ends' clean-up give: branch folding,
// built-in expansion constants, dead-code removal and narrowing.
#include <algorithm>
#include <cstring>
#include <map>
#include <functional>
#include <set>

#include "middle/conditional_select.h"
#include "middle/control_deps.h"
#include "middle/expand_builtin_functions.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/optimise_basic_blocks.h"
#include "middle/middle.h"
#include "middle/optimise_constant_fold.h"
#include "middle/optimise_cse.h"
#include "middle/optimise_vector_ops.h"
#include "middle/remove_dead_code.h"
#include "middle/rewrite_operands_first.h"
#include "middle/rewrite_sampler_accesses.h"
#include "tests/support/essl/gp_end_to_end.h"
#include "tests/support/essl/lir_interpreter.h"
#include "tests/support/essl/middle_support.h"
#include "tests/support/essl/pp_end_to_end_support.h"

using namespace essl;
using mid_test::lowered;
using mid_test::stage;

namespace {

// Most tests here run single passes by hand and then count nodes or blocks. Global optimisation
// and the vertex output rewrites are therefore off, and inlining is on so that calls to user
// functions are expanded into the entry function. The loop-entry rewrite is the one choice left to
// the caller.
mid_test::lower_options plain(bool loop_entry = false)
{
    mid_test::lower_options o;
    o.inline_functions = true;
    o.loop_entry = loop_entry;
    o.optimise_globals = false;
    o.vertex_output_rewrites = false;
    return o;
}


// Every node reachable from the graph's roots (sources, operations, phis).
std::vector<node *> all_nodes(control_flow_graph *cfg)
{
    // A node goes into `seen` when it is pushed, not when it is popped, so a node shared by
    // several users or lying on a loop through a phi is pushed once and the walk ends.
    std::vector<node *> out, stack;
    std::set<node *> seen;
    auto add = [&](node *n) {
        if (n != nullptr && seen.insert(n).second) stack.push_back(n);
    };
    // Phi sources are not among a node's ordinary children, so they are gathered here from each
    // block's phi list. A phi reached as an operand but listed by no block still appears in the
    // result, although its sources are not followed. BranchBlockWithPhisStays depends on that to
    // notice such a phi.
    for (basic_block *b : mid_test::blocks(cfg)) {
        add(b->source);
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next) add(op->op);
        for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) {
            add(p->phi_node);
            for (phi_source *s = p->phi_node->expr.u.phi.sources; s != nullptr; s = s->next) add(s->source);
        }
    }
    // The stack makes the order of the result depend on the traversal. Callers may search it,
    // count in it or turn it into a set, but must not read an order into it.
    while (!stack.empty()) {
        node *n = stack.back();
        stack.pop_back();
        out.push_back(n);
        for (unsigned i = 0; i < n->hdr.n_children; ++i) add(n->hdr.children[i]);
    }
    return out;
}

unsigned conditional_blocks(control_flow_graph *cfg)
{
    unsigned count = 0;
    // Both conditions are needed: the block must end in a jump and have two ways out. A block with
    // one successor is plain fall-through and does not count as a branch.
    for (basic_block *b : mid_test::blocks(cfg))
        if (b->termination == TERM_KIND_JUMP && b->n_successors == 2) ++count;
    return count;
}

bool has_exit(control_flow_graph *cfg)
{
    // `exit_block` is a plain field that can still point at a block the graph no longer lists, so
    // the answer comes from searching the listed blocks and not from testing the pointer for null.
    for (basic_block *b : mid_test::blocks(cfg))
        if (b == cfg->exit_block) return true;
    return false;
}

}  // namespace

TEST(ConstantFoldGraph, FalseBranchIsRemovedAndItsPhiResolved)
{
    // At the join `v` is a phi of `a` and `a * 2.0`. Once the false side goes, one value is left
    // to come in, and the phi has to give way to `a` itself.
    lowered l("precision highp float; uniform vec4 a;\n"
              "void main() { vec4 v = a; if (false) { v = a * 2.0; } gl_FragColor = v; }",
              stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    control_flow_graph *cfg = l.entry()->control_flow_graph;
    unsigned before = cfg->n_blocks;
    // Checks that lowering left the branch in place. Without this the count of zero after the pass
    // would prove nothing about the pass.
    ASSERT_EQ(conditional_blocks(cfg), 1u);
    pass_run_context ctx = mid_test::pass_context(l);
    ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_optimise_constant_fold_nodes_and_blocks, "fold"));
    mid_test::check_graph(cfg);
    EXPECT_EQ(conditional_blocks(cfg), 0u);
    // Losing the two-way jump is not enough; the block that held `v = a * 2.0` must leave the
    // graph too, so the block count has to drop.
    EXPECT_LT(cfg->n_blocks, before);
    for (basic_block *b : mid_test::blocks(cfg)) EXPECT_EQ(b->phi_nodes, nullptr);
}

// A loop without any way out but its test (the loop-entry rewrite off) keeps the
// test, or the exit block would be cut off.
TEST(ConstantFoldGraph, EndlessLoopKeepsThePathToTheExit)
{
    // Neither loop has a break, so the write to gl_FragColor after it is never reached at run
    // time. The first loop has a constant condition and the second has none, which lets the test
    // cover both forms.
    const char *bodies[] = {"while (true) { x += s; }", "for (;;) { x = x * s; }"};
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        std::string src = std::string("precision highp float; uniform float s;\n"
                                      "void main() { float x = 1.0; ") +
                          body + " gl_FragColor = vec4(x); }";
        // `false` is the default already, but is written out because the case depends on the
        // loop-entry rewrite being off.
        lowered l(src, stage::fragment, plain(false));
        ASSERT_TRUE(l.ok()) << l.log();
        control_flow_graph *cfg = l.entry()->control_flow_graph;
        pass_run_context ctx = mid_test::pass_context(l);
        ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_optimise_constant_fold_nodes_and_blocks, "fold"));
        // Folding a constant true test to a plain jump would leave no edge to the code after the
        // loop, and the exit block would drop out of the listing.
        EXPECT_TRUE(has_exit(cfg));
        mid_test::check_graph(cfg);
    }
}

TEST(ConstantFoldGraph, NodesOnlyFoldKeepsBothSuccessors)
{
    // The condition is a comparison of two literals, not a literal bool, so the pass has something
    // to compute: `1.0 > 2.0` must turn into a constant false.
    lowered l("precision highp float; uniform vec4 a;\n"
              "void main() { vec4 v = a; if (1.0 > 2.0) { v = a * 2.0; } gl_FragColor = v; }",
              stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    control_flow_graph *cfg = l.entry()->control_flow_graph;
    // This is the node-only entry point, called directly with its pool, function, target
    // description and error context and not through the pass runner.
    ASSERT_TRUE(_essl_optimise_constant_fold_nodes(l.pool(), l.entry(), l.desc(), l.err()));
    // The branch must survive even though its condition is now known. Asserting exactly one also
    // ensures that the loop below checks a block and does not pass by finding none.
    ASSERT_EQ(conditional_blocks(cfg), 1u);
    for (basic_block *b : mid_test::blocks(cfg))
        if (b->n_successors == 2) {
            // The source of a two-way block is its condition, so this shows that the comparison
            // was folded while the jump stayed as it was.
            EXPECT_EQ(b->source->hdr.kind, EXPR_KIND_CONSTANT);
        }
}

TEST(ExpandBuiltins, ConstantsHaveExactBits)
{
    // `bits` is the exact single-precision pattern that some constant in the graph must have after
    // the expansion of `call`. A value that is off by one in the last place fails.
    struct {
        const char *call;
        uint32_t bits;
    } cases[] = {{"radians(a)", 0x3C8EFA35u}, {"degrees(a)", 0x42652EE1u}, {"exp(a)", 0x3FB8AA3Bu},
                 {"log(a)", 0x3F317218u}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        // The operand is a uniform, whose value is unknown at compile time, so the call cannot
        // simply be folded to a result and its expansion stays visible in the graph.
        lowered l(std::string("uniform vec4 a;\nvoid main() { gl_Position = ") + c.call + "; }", stage::vertex, plain());
        ASSERT_TRUE(l.ok()) << l.log();
        pass_run_context ctx = mid_test::pass_context(l);
        ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_expand_builtin_functions, "expand_builtins"));
        bool found = false;
        for (node *n : all_nodes(l.entry()->control_flow_graph)) {
            // The built-in call itself has to be gone, and no transfer node may stand in the graph
            // in its place. ASSERT ends the whole test here, so a failure also skips the remaining
            // cases.
            ASSERT_FALSE(n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL &&
                         (n->expr.operation == EXPR_OP_FUN_RADIANS || n->expr.operation == EXPR_OP_FUN_DEGREES ||
                          n->expr.operation == EXPR_OP_FUN_EXP || n->expr.operation == EXPR_OP_FUN_LOG));
            ASSERT_NE(n->hdr.kind, EXPR_KIND_TRANSFER);
            if (n->hdr.kind != EXPR_KIND_CONSTANT) continue;
            // The target description converts its own scalar format to a float, and memcpy then
            // gives the bits without breaking aliasing rules. Comparing bits and not floats leaves
            // no room for a tolerance.
            float v = l.desc()->scalar_to_float(n->expr.u.value[0]);
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            if (bits == c.bits) {
                found = true;
                // One component of the call's scalar size, whatever the call's width.
                EXPECT_EQ(_essl_get_type_vec_size(n->hdr.type), 1u);
            }
        }
        // The graph may hold other constants, so one match is enough, but at least one is
        // required.
        EXPECT_TRUE(found);
    }
}

TEST(DeadCode, UnusedLookupIsRemovedAndPartlyUsedConstructorNarrowed)
{
    // `v` is (a.x, b.y, a.z, b.w), of which the output reads `v.y` and `v.w`. That leaves b.y and
    // b.w in use, while a.x, a.z and the whole texture lookup feed nothing.
    lowered l("precision highp float; uniform sampler2D t; uniform vec4 a; uniform vec4 b;\n"
              "void main() { vec4 unused = texture2D(t, a.xy); vec4 v = vec4(a.x, b.y, a.z, b.w);\n"
              "gl_FragColor = vec4(v.y, v.w, 0.0, 1.0); }",
              stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    // The complete middle end runs first, and dead-code removal is then called once more on its
    // result, so the checks see the graph as it stands after the last clean-up.
    ASSERT_TRUE(_essl_middle_transform(l.pool(), l.err(), l.ts(), l.desc(), l.options(), l.tu()));
    control_flow_graph *cfg = l.entry()->control_flow_graph;
    ASSERT_TRUE(_essl_remove_dead_code(l.pool(), l.entry(), l.ts()));
    // The only lookup in the shader feeds `unused`, so not a single texture operation may remain
    // among the control-dependent ones.
    for (basic_block *b : mid_test::blocks(cfg))
        for (node *op : mid_test::cd_ops(b)) EXPECT_FALSE(_essl_node_is_texture_operation(op));
    // No constructor of four operands is left: only two of v's components are read.
    for (node *n : all_nodes(cfg)) {
        if (n->hdr.kind != EXPR_KIND_BUILTIN_CONSTRUCTOR && n->hdr.kind != EXPR_KIND_VECTOR_COMBINE) continue;
        if (n->hdr.n_children != 4) continue;
        bool reads_a_x = false;
        // A live mask of 0 marks an operand of which no component is read. A constructor with four
        // operands is accepted as long as each of them is live, as for the output's (v.y, v.w,
        // 0.0, 1.0); one dead operand among the four fails the test.
        for (unsigned i = 0; i < 4; ++i)
            if (n->hdr.children[i]->hdr.live_mask == 0) reads_a_x = true;
        EXPECT_FALSE(reads_a_x);
    }
}

TEST(ControlDependence, LoadFollowsEarlierStoreOnlyOnTheVertexSide)
{
    // Cross-block ordering of a load after a store is a geometry-processor choice.
    for (stage kind : {stage::vertex, stage::fragment}) {
        SCOPED_TRACE(kind == stage::vertex ? "vertex" : "fragment");
        std::string out = kind == stage::vertex ? "gl_Position" : "gl_FragColor";
        // The index `n` is a uniform, so the load of `arr[n]` cannot be tied to one of the four
        // stores. The stores sit in the entry block and the load in a branch, which makes any
        // dependency between them cross a block border.
        lowered l(std::string(kind == stage::fragment ? "precision highp float;" : "") +
                      "uniform vec4 a; uniform int n;\n"
                      "void main() { float arr[4]; arr[0] = a.x; arr[1] = a.y; arr[2] = a.z; arr[3] = a.w;\n"
                      "if (a.x > 0.0) { " + out + " = vec4(arr[n]); } else { " + out + " = a; } }",
                  kind, plain());
        ASSERT_TRUE(l.ok()) << l.log();
        pass_run_context ctx = mid_test::pass_context(l);
        ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_control_dependencies_calc, "control_dependence"));
        bool load_with_dependency = false;
        for (basic_block *b : mid_test::blocks(l.entry()->control_flow_graph)) {
            // Operations in the entry block are skipped, because an order among them lies inside
            // one block and says nothing about ordering across blocks.
            if (b == l.entry()->control_flow_graph->entry_block) continue;
            for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
                if (op->op->hdr.kind == EXPR_KIND_LOAD && op->dependencies != nullptr) load_with_dependency = true;
        }
        // The comparison works in both directions: the vertex shader must have such a dependency,
        // and the fragment shader must not have one.
        EXPECT_EQ(load_with_dependency, kind == stage::vertex);
    }
}

// Joining the empty entry block into a loop head would leave an entry with
// predecessors and a foreign dominator.
TEST(BlockJoin, EntryBlockIsNeverJoined)
{
    // Both loops are the first statement of main, so the entry block has nothing of its own and
    // leads straight to the loop. One loop leaves by its condition, the other by a break.
    const char *shaders[] = {
        "precision highp float; uniform float s;\n"
        "void main() { while (s > 0.0) { gl_FragColor = vec4(s); } }",
        "precision highp float; uniform float s;\n"
        "void main() { for (;;) { if (s > 1.0) break; gl_FragColor = vec4(s); } }",
    };
    for (const char *src : shaders) {
        // The loop-entry rewrite changes the blocks around the loop's start, so each shader is
        // tried with and without it.
        for (bool loop_entry : {false, true}) {
            SCOPED_TRACE(src);
            lowered l(src, stage::fragment, plain(loop_entry));
            ASSERT_TRUE(l.ok()) << l.log();
            control_flow_graph *cfg = l.entry()->control_flow_graph;
            pass_run_context ctx = mid_test::pass_context(l);
            // The join pass expects blocks that are already merged and operations that are already
            // placed, so these two passes run first, as they do in the `diamond` helper further
            // down.
            ASSERT_TRUE(
                _essl_run_lir_function_pass(&ctx, _essl_optimise_basic_block_sequences, "optimise_basic_blocks"));
            ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_find_blocks_for_operations, "find_best_block"));
            ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_optimise_basic_block_joins, "optimise_basic_blocks"));
            // An entry block has no predecessors and is its own immediate dominator. Had it been
            // joined into the loop head, the loop's back edge would show up as a predecessor here.
            EXPECT_EQ(cfg->entry_block->predecessors, nullptr);
            EXPECT_EQ(cfg->entry_block->immediate_dominator, cfg->entry_block);
            mid_test::check_graph(cfg);
        }
    }
}

TEST(BlockMerge, ChainBecomesOneBlockAndExitStaysLast)
{
    // Once `if (true)` is folded, the blocks form a straight line without branches, which is what
    // the sequence pass can merge.
    lowered l("precision highp float; uniform vec4 a;\n"
              "void main() { vec4 v = a; if (true) { v = v * 2.0; } gl_FragColor = v; }",
              stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    control_flow_graph *cfg = l.entry()->control_flow_graph;
    pass_run_context ctx = mid_test::pass_context(l);
    // Folding must come before merging: while the two-way jump stands, the blocks around it are
    // not a simple chain.
    ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_optimise_constant_fold_nodes_and_blocks, "fold"));
    ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_optimise_basic_block_sequences, "optimise_basic_blocks"));
    mid_test::check_graph(cfg);
    EXPECT_EQ(cfg->n_blocks, 1u);
    // With one block left, entry and exit have to name that same block. A merge that forgot to
    // update either pointer would leave it on a block that is gone.
    EXPECT_EQ(cfg->entry_block, cfg->exit_block);
}

TEST(StoreLoadForwarding, SameAddressForwardsAndACallBlocks)
{
    // The shader loads `arr[2]` for `p` and `arr[1]` for `q`. `arr[2]` was not stored to, so its
    // load always stays. With nothing in between, `q` takes the stored `a.x` and one load is left;
    // with the call to `g` the load for `q` stays as well, which makes two.
    struct {
        const char *between;
        unsigned loads_left;
    } cases[] = {{"", 1u}, {"c = g(a.z);", 2u}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.between);
        // Statically indexed arrays stay arrays on the vertex side.
        std::string src = std::string("uniform vec4 a;\n"
                                      "float g(float x) { return x * 2.0; }\n"
                                      "void main() { float arr[3]; float c = 0.0; arr[1] = a.x; float p = arr[2]; ") +
                          c.between + " float q = arr[1]; gl_Position = vec4(p, q, c, 0.0); }";
        mid_test::lower_options o = plain();
        // With inlining on, the call to `g` would dissolve into main and nothing would be left to
        // block the forwarding.
        o.inline_functions = false;
        lowered l(src, stage::vertex, o);
        ASSERT_TRUE(l.ok()) << l.log();
        pass_run_context ctx = mid_test::pass_context(l);
        ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_forward_stores_to_loads_and_elide_stores, "forward"));
        unsigned loads = 0;
        // `g` exists as a function of its own here, so main is looked up by name. Loads are
        // counted by variable name to leave out those of the uniform `a`.
        for (basic_block *b : mid_test::blocks(l.function("main")->control_flow_graph))
            for (node *op : mid_test::cd_ops(b))
                if (op->hdr.kind == EXPR_KIND_LOAD && mid_test::var_name(op) == "arr") ++loads;
        EXPECT_EQ(loads, c.loads_left);
    }
}

TEST(ConditionalSelect, CheapDiamondBecomesSelectHeavyOneStays)
{
    // The geometry processor's limit is 65, the pixel processor's 7.
    struct {
        // `branches_left` is the number of two-way jumps after the pass: 0 when the diamond turned
        // into a select, 1 when it was kept. The else side merely passes on `y`, which is read
        // before the branch, so the then side decides the cost.
        stage kind;
        const char *then_part;
        unsigned branches_left;
    } cases[] = {{stage::vertex, "v = x + 1.0;", 0u},
                 {stage::fragment, "v = sin(x) * cos(y) + sin(x * y) / (cos(x) + 2.0) + sqrt(abs(y)) * x;", 1u}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.then_part);
        bool vertex = c.kind == stage::vertex;
        std::string src = std::string(vertex ? "" : "precision highp float;") +
                          " uniform vec4 a; uniform float s;\n"
                          "void main() { float x = a.x; float y = a.y; float v; if (s > 0.0) { " +
                          c.then_part + " } else { v = y; } " + (vertex ? "gl_Position" : "gl_FragColor") +
                          " = vec4(v); }";
        lowered l(src, c.kind, plain());
        ASSERT_TRUE(l.ok()) << l.log();
        pass_run_context ctx = mid_test::pass_context(l);
        // The select pass runs last, on blocks that are merged and operations that are placed, the
        // same preparation that the weight tests below use.
        ASSERT_TRUE(
            _essl_run_lir_function_pass(&ctx, _essl_optimise_basic_block_sequences, "optimise_basic_blocks"));
        ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_find_blocks_for_operations, "find_best_block"));
        ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_optimise_conditional_selects, "conditional_select"));
        control_flow_graph *cfg = l.entry()->control_flow_graph;
        mid_test::check_graph(cfg);
        EXPECT_EQ(conditional_blocks(cfg), c.branches_left);
    }
}

// A loop whose body always breaks loses its back edge to constant folding, and
// the loop's first block keeps phis with one source. Such a block, the only
// block of an outer branch, must not go with the branch: its phis would leave
// the graph while the new select still reads them. The geometry processor then
// failed with an internal error; both stages now keep every phi they read in
// the graph, and the compiled shaders give the interpreter's values.
TEST(ConditionalSelect, BranchBlockWithPhisStays)
{
    // The inner loop always breaks in its first round, so the declaration of `d` is dead. `t` is a
    // negated fraction and cannot exceed 0.5, yet the passes see an ordinary condition in the last
    // `if`, with `&&` supplying the nested branches.
    const std::string body =
        "void main() {\n"
        "    vec4 t = -fract(a0.xyyx);\n"
        "    for (int i = 0; i < 2; i++) {\n"
        "        while (a1.x >= -4.0) {\n"
        "            if (true) break;\n"
        "            vec4 d = vec4(a1, a0);\n"
        "        }\n"
        "    }\n"
        "    if (t.x > 0.5 && a0.x >= t.w) t = vec4(1.0);\n";
    const std::string vs = "attribute vec2 a0; attribute vec2 a1; varying vec4 v;\n" + body +
                           "    gl_Position = t; v = t + a1.xyxy;\n}\n";
    // The same body serves both stages: a0 and a1 are attributes in the vertex shader and varyings
    // in the fragment shader.
    const std::string fs = "precision mediump float; varying vec2 a0; varying vec2 a1;\n" + body +
                           "    gl_FragColor = t;\n}\n";
    for (stage kind : {stage::vertex, stage::fragment}) {
        SCOPED_TRACE(kind == stage::vertex ? "vertex" : "fragment");
        lowered l(kind == stage::vertex ? vs : fs, kind, plain(true));
        ASSERT_TRUE(l.ok()) << l.log();
        pass_run_context ctx = mid_test::pass_context(l);
        // The passes run one at a time with the check after each, so a phi that gets lost is
        // reported with the name of the pass that lost it and not just at the end.
        for (const mid_test::middle_pass &p : mid_test::middle_passes()) {
            ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, p.pass, p.name)) << p.name;
            control_flow_graph *cfg = l.entry()->control_flow_graph;
            std::set<basic_block *> in_graph;
            for (basic_block *b : mid_test::blocks(cfg)) in_graph.insert(b);
            // all_nodes also follows operand edges, so it finds a phi that some node still reads
            // even when its block has left the graph. Such a phi has a block that is not in
            // `in_graph`, and the count is 0 instead of 1.
            for (node *n : all_nodes(cfg)) {
                if (n->hdr.kind == EXPR_KIND_PHI) {
                    EXPECT_EQ(in_graph.count(n->expr.u.phi.block), 1u) << "after " << p.name;
                }
            }
        }
    }
    // With a0 = (0.25, -1.5) the fractions are 0.25 and 0.5, so t = (-0.25, -0.5, -0.5, -0.25).
    // The last `if` is not taken, gl_Position stays t, and v = t + (2, 0.75, 2, 0.75) = (1.75,
    // 0.25, 1.5, 0.5).
    gp_test::named_values in = {{"a0", {0.25f, -1.5f}}, {"a1", {2.0f, 0.75f}}};
    gp_test::e2e_result r = gp_test::compile_and_run(vs, in);
    ASSERT_TRUE(r.ok()) << r.message;
    std::string why;
    EXPECT_TRUE(gp_test::outputs_match(r, &why)) << why;
    pp_e2e::inputs fin = {{"a0", {0.25f, -1.5f}}, {"a1", {2.0f, 0.75f}}};
    // The same source and inputs go through the compiled path and through the interpreter. Both
    // have to have run before their results are compared, so either kind of failure shows its own
    // log.
    pp_e2e::outcome model = pp_e2e::run_on_model(fs, fin), oracle = pp_e2e::run_on_interpreter(fs, fin);
    ASSERT_TRUE(model.ran) << model.log << model.run_error;
    ASSERT_TRUE(oracle.ran) << oracle.log << oracle.run_error;
    EXPECT_TRUE(pp_e2e::agree(model, oracle, &why)) << why;
}

TEST(SamplerRewrite, LookupsReadComponentZeroOfAFourComponentSampler)
{
    // Two lookups use the same sampler with different coordinates, so they stay two separate
    // operations.
    lowered l("precision highp float; uniform sampler2D t; uniform vec4 a;\n"
              "void main() { gl_FragColor = texture2D(t, a.xy) + texture2D(t, a.zw); }",
              stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    pass_run_context ctx = mid_test::pass_context(l);
    ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_rewrite_sampler_accesses, "rewrite_image_sampler_accesses"));
    unsigned lookups = 0;
    std::set<node *> swizzles;
    for (basic_block *b : mid_test::blocks(l.entry()->control_flow_graph)) {
        for (node *op : mid_test::cd_ops(b)) {
            if (!_essl_node_is_texture_operation(op)) continue;
            ++lookups;
            // Child 0 of a lookup is its sampler operand. After the rewrite it is a swizzle that
            // picks component 0; the -1 in the next index marks a component that is not used,
            // which fits the result width of 1 over an operand of width 4.
            node *s = op->hdr.children[0];
            ASSERT_EQ(s->hdr.kind, EXPR_KIND_UNARY);
            ASSERT_EQ(s->expr.operation, EXPR_OP_SWIZZLE);
            EXPECT_EQ(s->expr.u.swizzle.indices[0], 0);
            EXPECT_EQ(s->expr.u.swizzle.indices[1], -1);
            EXPECT_EQ(_essl_get_type_vec_size(s->hdr.type), 1u);
            EXPECT_EQ(_essl_get_type_vec_size(s->hdr.children[0]->hdr.type), 4u);
            swizzles.insert(s);
        }
    }
    EXPECT_EQ(lookups, 2u);
    // The set holds node addresses, so a size of 2 means that each lookup has its own swizzle
    // node, even though both read the same sampler.
    EXPECT_EQ(swizzles.size(), 2u);
}

TEST(VectorOps, SwizzleChainsFoldAndZeroDotComponentsDrop)
{
    // `v.zyx.zyx` turns the order round twice and gives plain `v`. The dot product has zeros in
    // its last two components, so its xy part is enough, and a power with base 1.0 is 1 whatever
    // `a.x` is.
    lowered l("uniform vec3 v; uniform vec4 a; uniform vec4 b;\n"
              "void main() { gl_Position = vec4(v.zyx.zyx, dot(a, vec4(b.xy, 0.0, 0.0))) + vec4(pow(1.0, a.x)); }",
              stage::vertex, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    pass_run_context ctx = mid_test::pass_context(l);
    ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_optimise_vector_ops, "optimise_vector_ops"));
    // The width check sits inside a condition, so this flag makes sure that a dot product was met
    // at all.
    bool reduced_dot = false;
    for (node *n : all_nodes(l.entry()->control_flow_graph)) {
        if (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_SWIZZLE) {
            node *operand = n->hdr.children[0];
            // No swizzle may have another swizzle directly as its operand, since two in a row can
            // be written as one.
            EXPECT_FALSE(operand->hdr.kind == EXPR_KIND_UNARY && operand->expr.operation == EXPR_OP_SWIZZLE);
        }
        EXPECT_FALSE(n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && n->expr.operation == EXPR_OP_FUN_POW);
        if (n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && n->expr.operation == EXPR_OP_FUN_DOT) {
            EXPECT_EQ(_essl_get_type_vec_size(n->hdr.children[0]->hdr.type), 2u);
            reduced_dot = true;
        }
    }
    EXPECT_TRUE(reduced_dot);
}

TEST(Cse, VaryingLoadsMergeUniformLoadsAndSignedZerosDoNot)
{
    // `v` is read in the product, in the sum and as `v.x`, and `a` is read twice, so both address
    // spaces offer loads that look alike.
    lowered l("precision highp float; varying vec4 v; uniform vec4 a;\n"
              "void main() { vec4 x = v * a; vec4 y = v + a; gl_FragColor = x * y + vec4(0.0, -0.0, 1.0, 1.0) * v.x; }",
              stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    pass_run_context ctx = mid_test::pass_context(l);
    ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_find_blocks_for_operations, "find_best_block"));
    control_flow_graph *cfg = l.entry()->control_flow_graph;
    // Loads are counted over every reachable node and not just over the control-dependent
    // operations, so one that hangs on an expression as an operand counts too.
    auto count = [&](address_space_kind as) {
        unsigned c = 0;
        for (node *n : all_nodes(cfg))
            if (n->hdr.kind == EXPR_KIND_LOAD && n->expr.u.load_store.address_space == as) ++c;
        return c;
    };
    // The uniform count is taken before the pass and compared afterwards, so the test does not
    // depend on how many uniform loads lowering creates.
    unsigned uniforms = count(ADDRESS_SPACE_UNIFORM);
    // At least two varying loads must exist beforehand, or finding one afterwards would not show a
    // merge.
    ASSERT_GE(count(ADDRESS_SPACE_FRAGMENT_VARYING), 2u);
    ASSERT_TRUE(_essl_optimise_cse(l.pool(), l.desc(), l.ts(), cfg));
    mid_test::check_graph(cfg);
    EXPECT_EQ(count(ADDRESS_SPACE_FRAGMENT_VARYING), 1u);
    EXPECT_EQ(count(ADDRESS_SPACE_UNIFORM), uniforms);
    bool zero = false, negative_zero = false;
    for (node *n : all_nodes(cfg)) {
        if (n->hdr.kind != EXPR_KIND_CONSTANT || _essl_get_type_size(n->hdr.type) != 4) continue;
        // 0.0 and -0.0 compare equal as floats and differ only in the sign bit, so the check needs
        // the bits: 0 for the first component and 0x80000000 for the second. A merge of the two
        // zeros would lose the second pattern.
        uint32_t bits[2];
        const scalar_type *values = n->expr.u.value;
        float f0 = l.desc()->scalar_to_float(values[0]), f1 = l.desc()->scalar_to_float(values[1]);
        std::memcpy(&bits[0], &f0, 4);
        std::memcpy(&bits[1], &f1, 4);
        zero |= bits[0] == 0u;
        negative_zero |= bits[1] == 0x80000000u;
    }
    EXPECT_TRUE(zero);
    EXPECT_TRUE(negative_zero);
}

namespace {

// gl_Position of the lowered vertex shader run by the interpreter on the inputs.
std::vector<float> interpreted_position(lowered &l, const std::map<std::string, std::vector<float>> &inputs)
{
    // Each call builds a new interpreter, so no variable or output from the run before a pass can
    // leak into the run after it.
    lir_test::interpreter it(l.desc());
    for (const auto &in : inputs) it.set_input(in.first, in.second);
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one. A failed run is recorded, and the caller still gets whatever output there is.
    EXPECT_TRUE(it.run(l.entry())) << it.error();
    return it.output("gl_Position");
}

}  // namespace

// Sources of a vector combine that read the same value merge; the interpreter
// gives the same position before and after.
TEST(VectorOps, CombineSourcesOfOneValueMerge)
{
    // In the first case every source is `a`, so the combine dissolves into `a`. In the second,
    // four single writes add up to one constant. In the third, the two reads of `u[1]` become one
    // load, and one combine remains to bring it together with `a`.
    struct {
        const char *body;
        unsigned combines, uniform_array_loads;
        bool constant_vector;  // (1, 2, 3, 4) afterwards
    } cases[] = {
        {"gl_Position = vec4(a.x, a.y, a.zw);", 0u, 0u, false},
        {"vec4 v = a; v.x = 1.0; v.y = 2.0; v.z = 3.0; v.w = 4.0; gl_Position = v;", 0u, 0u, true},
        {"gl_Position = vec4(u[1].x, u[1].z, a.yw);", 1u, 1u, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        lowered l(std::string("uniform vec4 a; uniform vec4 u[2];\nvoid main() { ") + c.body + " }", stage::vertex,
                  plain());
        ASSERT_TRUE(l.ok()) << l.log();
        // The lambda interprets the graph as it stands at the time of the call, so the same code
        // gives the position before and after the pass. For the first case that is `a` itself, (1,
        // -2, 3.5, 0.25).
        auto position = [&]() {
            return interpreted_position(l, {{"a", {1.0f, -2.0f, 3.5f, 0.25f}}, {"u", {9, 8, 7, 6, 5, 4, 3, 2}}});
        };
        std::vector<float> before = position();
        pass_run_context ctx = mid_test::pass_context(l);
        ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_optimise_vector_ops, "optimise_vector_ops"));
        // Exact equality is fair here, because these shaders only move values around; with no
        // arithmetic there is no rounding that could differ.
        EXPECT_EQ(position(), before);
        unsigned combines = 0, loads = 0;
        bool constant_vector = false;
        for (node *n : all_nodes(l.entry()->control_flow_graph)) {
            // A bool adds as 0 or 1, so these two lines count the matching nodes.
            combines += n->hdr.kind == EXPR_KIND_VECTOR_COMBINE;
            loads += n->hdr.kind == EXPR_KIND_LOAD && mid_test::var_name(n) == "u";
            if (n->hdr.kind == EXPR_KIND_CONSTANT && _essl_get_type_size(n->hdr.type) == 4) {
                bool match = true;
                // The constant has to be (1, 2, 3, 4) in this order, as i + 1 runs along the
                // components; any one mismatch clears `match`.
                for (int i = 0; i < 4; ++i) match &= l.desc()->scalar_to_float(n->expr.u.value[i]) == (float)(i + 1);
                constant_vector |= match;
            }
        }
        EXPECT_EQ(combines, c.combines);
        EXPECT_EQ(loads, c.uniform_array_loads);
        EXPECT_EQ(constant_vector, c.constant_vector);
    }
}

// Through chains of combines, each statement building on the vector before: a
// source read through several of them is found again, and a component known to be
// zero at the start of the chain still shortens the dot product at its end.
TEST(VectorOps, SourcesAndZerosFoundThroughCombineChains)
{
    // A `dot_size` of 0 stands for a shader without a dot product. In the second case zeros start
    // in z and w and are still there after every step, including the swap `c.wz`, so the dot
    // product needs two components.
    struct {
        const char *body;
        unsigned combines, dot_size;
    } cases[] = {
        {"vec4 v = a; v = vec4(v.x, v.yzw); v = vec4(v.xy, v.zw); v = vec4(v.xyz, v.w); gl_Position = v;", 0u, 0u},
        {"vec4 c = vec4(b.xy, 0.0, 0.0); c = vec4(c.yx, c.zw); c = vec4(c.x, c.y + 1.0, c.zw); "
         "c = vec4(c.xy, c.wz); gl_Position = vec4(dot(a, c));",
         4u, 2u},
        {"ivec4 i = ivec4(a); i = ivec4(i.xy, i.zw); gl_Position = vec4(vec2(i.xy), vec2(i.zw));", 0u, 0u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        lowered l(std::string("uniform vec4 a; uniform vec4 b;\nvoid main() { ") + c.body + " }", stage::vertex,
                  plain());
        ASSERT_TRUE(l.ok()) << l.log();
        // For the dot case, b.xy = (0.5, 4) becomes (4, 0.5) after the swap and (4, 1.5) after the
        // addition. With a.xy = (1, -2) the result is 4 - 3 = 1 in every component, with or
        // without the zero terms.
        auto position = [&]() {
            return interpreted_position(l, {{"a", {1.0f, -2.0f, 3.5f, 0.25f}}, {"b", {0.5f, 4.0f, -1.0f, 8.0f}}});
        };
        std::vector<float> before = position();
        pass_run_context ctx = mid_test::pass_context(l);
        ASSERT_TRUE(_essl_run_lir_function_pass(&ctx, _essl_optimise_vector_ops, "optimise_vector_ops"));
        EXPECT_EQ(position(), before);
        unsigned combines = 0, dot_size = 0;
        for (node *n : all_nodes(l.entry()->control_flow_graph)) {
            combines += n->hdr.kind == EXPR_KIND_VECTOR_COMBINE;
            // The width is read from the dot product's first operand. The value keeps its initial
            // 0 when the graph has no such node.
            if (n->hdr.kind == EXPR_KIND_BUILTIN_FUNCTION_CALL && n->expr.operation == EXPR_OP_FUN_DOT)
                dot_size = _essl_get_type_vec_size(n->hdr.children[0]->hdr.type);
        }
        EXPECT_EQ(combines, c.combines);
        EXPECT_EQ(dot_size, c.dot_size);
    }
}

namespace {

// A diamond whose then side computes `then_value` for the phi at the join, with
// the blocks placed as the middle end places them before the join and select
// passes. Gives the weight that the then block contributes to the join's phi.
struct diamond {
    // `l` owns the lowered shader that `then_block` points into, so the pointer is good for
    // comparison as long as the struct lives.
    lowered l;
    basic_block *then_block = nullptr;
    // Any early return in the constructor leaves -1, a weight no case in the table expects, so the
    // test's check of the weight also catches a failed set-up.
    int weight = -1;
    // x and y are also written to the output, so both are needed outside the branch and the then
    // side contains just the work of `then_value`.
    diamond(stage kind, const std::string &then_value)
        : l(std::string(kind == stage::vertex ? "" : "precision highp float;") +
                " uniform vec4 a; uniform float s;\n"
                "void main() { float x = a.x; float y = a.y; float v; if (s > 0.0) { v = " +
                then_value + "; } else { v = y; } " + (kind == stage::vertex ? "gl_Position" : "gl_FragColor") +
                " = vec4(v, x, y, 0.0); }",
            kind, plain())
    {
        if (!l.ok()) return;
        pass_run_context ctx = mid_test::pass_context(l);
        if (!_essl_run_lir_function_pass(&ctx, _essl_optimise_basic_block_sequences, "optimise_basic_blocks") ||
            !_essl_run_lir_function_pass(&ctx, _essl_find_blocks_for_operations, "find_best_block"))
            return;
        control_flow_graph *cfg = l.entry()->control_flow_graph;
        // The shader has one two-way block, and its successors[1] is the then side. The other
        // successor is the else side.
        for (basic_block *b : mid_test::blocks(cfg))
            if (b->termination == TERM_KIND_JUMP && b->n_successors == 2) then_block = b->successors[1];
        // The then block falls through to the join, which must hold a phi for `v`; without one
        // there is nothing to weigh.
        if (then_block == nullptr || then_block->successors[0]->phi_nodes == nullptr) return;
        ptrset visited;
        mempool tmp;
        // The short-circuit matters: the pool has to be initialised before the set, which takes
        // its memory from it.
        if (!_essl_mempool_init(&tmp, 0, l.tracker()) || !_essl_ptrset_init(&visited, &tmp)) return;
        weight = 0;
        for (phi_list *p = then_block->successors[0]->phi_nodes; p != nullptr; p = p->next)
            for (phi_source *s = p->phi_node->expr.u.phi.sources; s != nullptr; s = s->next) {
                int w = 0;
                // Phi sources that arrive from the else side are passed over, and `w` is added
                // only when the weight calculation succeeds.
                if (s->join_block == then_block &&
                    _essl_calc_op_weight(s->source, then_block, l.desc(), &visited, &w))
                    weight += w;
            }
        _essl_mempool_destroy(&tmp);
    }
    bool then_block_left()
    {
        // `then_block` is only compared by address and not followed, so this also works after a
        // pass has taken the block out of the graph.
        for (basic_block *b : mid_test::blocks(l.entry()->control_flow_graph))
            if (b == then_block) return true;
        return false;
    }
};

}  // namespace

// The weight limits are strict: a branch as heavy as the limit keeps its block.
TEST(WeightLimits, JoinAndSelectStopAtTheLimit)
{
    // A product of n factors weighs 2 (n - 1); floor() of one operand weighs 3.
    std::string gp64 = "x", gp65 = "floor(x)";
    // 32 more factors after `x` make 33, so the weight is 2 * 32 = 64, just below the select
    // limit.
    for (int i = 0; i < 32; ++i) gp64 += i % 2 ? " * x" : " * y";
    // Products alone give even weights. The floor() adds 3 to 31 multiplications, so the weight is
    // 3 + 2 * 31 = 65, exactly the limit.
    for (int i = 0; i < 31; ++i) gp65 += i % 2 ? " * x" : " * y";
    // The pointers are taken after the loops, since appending may move a string's buffer. The
    // strings must then stay unchanged while the table is in use.
    const char *GP_64 = gp64.c_str(), *GP_65 = gp65.c_str();
    // The weights add up from the parts: `x * y * x` has two products and weighs 4, `-x` weighs 3,
    // and `-(x * y) * x` weighs 3 + 2 + 2 = 7. `removed` says whether the then block should be
    // gone after the pass.
    struct {
        const char *what;
        stage kind;
        const char *then_value;
        int weight;
        bool select;  // else a block join
        bool removed;
    } cases[] = {
        // Pixel processor: joins below 4, selects below 7.
        {"join at the limit", stage::fragment, "x * y * x", 4, false, false},
        {"join below the limit", stage::fragment, "-x", 3, false, true},
        {"select at the limit", stage::fragment, "-(x * y) * x", 7, true, false},
        {"select below the limit", stage::fragment, "x * y * x * y", 6, true, true},
        // Geometry processor: joins below 10, selects below 65.
        {"join at the limit", stage::vertex, "x * y * x * y * x * y", 10, false, false},
        {"join below the limit", stage::vertex, "x * y * x * y * x", 8, false, true},
        {"select at the limit", stage::vertex, GP_65, 65, true, false},
        {"select below the limit", stage::vertex, GP_64, 64, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.then_value);
        // Each case lowers its own shader, because the pass under test changes the graph.
        diamond d(c.kind, c.then_value);
        ASSERT_TRUE(d.l.ok()) << d.l.log();
        // The weight is confirmed before the pass runs. If lowering or the weights change, this
        // line fails, and the result of the pass is not mistaken for a shifted limit.
        ASSERT_EQ(d.weight, c.weight);
        pass_run_context ctx = mid_test::pass_context(d.l);
        // Just one of the two passes runs, chosen by `select`, so a removed block can be put down
        // to that pass and its own limit.
        ASSERT_TRUE(_essl_run_lir_function_pass(&ctx,
                                                c.select ? _essl_optimise_conditional_selects
                                                         : _essl_optimise_basic_block_joins,
                                                "limit"));
        mid_test::check_graph(d.l.entry()->control_flow_graph);
        EXPECT_EQ(!d.then_block_left(), c.removed);
    }
}

// The record-only walk hands every node over once, operands before users, and
// changes nothing even when the callback answers with another node.
TEST(OperandsFirstWalk, RecordOnlyModeChangesNothing)
{
    // The branch gives `x` a phi at the join, and `x * x` uses one node as both operands, which
    // would show a walk that hands over a node once per use.
    lowered l("precision highp float; uniform vec4 a; varying vec4 v;\n"
              "void main() { vec4 x = v * a; if (x.x > 0.0) x = x + a; gl_FragColor = x * x; }",
              stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    control_flow_graph *cfg = l.entry()->control_flow_graph;
    std::vector<node *> before = all_nodes(cfg);
    // The operand lists are copied before the walk, because the nodes themselves would show a
    // change only in their new state.
    std::map<node *, std::vector<node *>> children;
    for (node *n : before) children[n] = std::vector<node *>(n->hdr.children, n->hdr.children + n->hdr.n_children);
    struct recorder {
        std::vector<node *> seen;
        node *other;
    } rec;
    // This constant belongs to no expression in the graph. If the walk stored the callback's
    // answer anywhere, it would appear among the nodes or children compared at the end.
    rec.other = _essl_new_constant_expression(l.pool(), 1);
    // The lambda captures nothing, so it can be passed as a plain function pointer; its state
    // comes in through the `void *` argument.
    auto record = [](void *c, node *n) -> node * {
        recorder *r = static_cast<recorder *>(c);
        for (unsigned i = 0; i < n->hdr.n_children; ++i) {
            node *ch = n->hdr.children[i];
            // Null operands are skipped, and phis are exempt from the order check, because a phi
            // belongs to its block's phi list and can take values round a loop.
            if (ch != nullptr && ch->hdr.kind != EXPR_KIND_PHI) {
                EXPECT_NE(std::find(r->seen.begin(), r->seen.end(), ch), r->seen.end()) << "operand after its user";
            }
        }
        r->seen.push_back(n);
        return r->other;
    };
    mempool tmp;
    ASSERT_TRUE(_essl_mempool_init(&tmp, 0, l.tracker()));
    ptrdict visited;
    ASSERT_TRUE(_essl_ptrdict_init(&visited, &tmp));
    // One `visited` dictionary serves all blocks, so a value used in several of them is still
    // handed over once. A new one per block would let it be recorded again.
    for (unsigned i = 0; i < cfg->n_blocks; ++i)
        ASSERT_TRUE(_essl_record_block_operands_first(&tmp, &visited, cfg->postorder_sequence[i], record, &rec));
    _essl_mempool_destroy(&tmp);
    // A set drops repeats, so equal sizes mean that no node was recorded twice.
    EXPECT_EQ(std::set<node *>(rec.seen.begin(), rec.seen.end()).size(), rec.seen.size());
    std::vector<node *> after = all_nodes(cfg);
    // The nodes are compared as sets, since the order from all_nodes carries no meaning. The
    // operand lists below are compared as vectors, because there both the order and the number
    // count.
    EXPECT_EQ(std::set<node *>(after.begin(), after.end()), std::set<node *>(before.begin(), before.end()));
    for (node *n : after)
        EXPECT_EQ(std::vector<node *>(n->hdr.children, n->hdr.children + n->hdr.n_children), children[n]);
}
