// Pilot shaders: which calculations move, where their results go, and that the
// shader computes the same values when the pilots run first.
#include <functional>
#include <set>

#include "tests/support/essl/lir_interpreter.h"
#include "middle/proactive_calculations.h"
#include "tests/support/essl/middle_support.h"

using namespace essl;
using mid_test::lowered;
using mid_test::stage;

namespace {

// Vertex outputs become locals of the entry, so their stores reach the varyings.
mid_test::lower_options plain(bool inline_functions = true, stage kind = stage::fragment)
{
    mid_test::lower_options o;
    o.inline_functions = inline_functions;
    o.optimise_globals = kind == stage::vertex;
    o.vertex_output_rewrites = false;
    return o;
}

bool run_pilot_pass(lowered &l)
{
    pass_run_context ctx = mid_test::pass_context(l);
    return _essl_run_lir_tu_pass(&ctx, _essl_optimise_constant_input_calculations, "pilot_shader") != 0;
}

std::vector<symbol *> pilots(lowered &l)
{
    std::vector<symbol *> out;
    for (symbol_list *p = l.tu()->proactive_funcs; p != nullptr; p = p->next) out.push_back(p->sym);
    return out;
}

symbol *find(symbol_list *list, const std::string &name)
{
    for (; list != nullptr; list = list->next)
        if (mid_test::name_of(list->sym) == name) return list->sym;
    return nullptr;
}

// Every node reachable from a graph's roots.
std::vector<node *> all_nodes(control_flow_graph *cfg)
{
    std::vector<node *> out, stack;
    std::set<node *> seen;
    auto add = [&](node *n) {
        if (n != nullptr && seen.insert(n).second) stack.push_back(n);
    };
    for (basic_block *b : mid_test::blocks(cfg)) {
        add(b->source);
        for (node *op : mid_test::cd_ops(b)) add(op);
        for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) {
            for (phi_source *s = p->phi_node->expr.u.phi.sources; s != nullptr; s = s->next) add(s->source);
        }
    }
    while (!stack.empty()) {
        node *n = stack.back();
        stack.pop_back();
        out.push_back(n);
        for (unsigned i = 0; i < n->hdr.n_children; ++i) add(n->hdr.children[i]);
    }
    return out;
}

// The variables the graph reads or writes, by name.
std::set<std::string> variables(control_flow_graph *cfg)
{
    std::set<std::string> out;
    for (node *n : all_nodes(cfg))
        if (n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) out.insert(mid_test::name_of(n->expr.u.sym));
    return out;
}

bool reads(control_flow_graph *cfg, address_space_kind as, const std::string &name)
{
    for (node *n : all_nodes(cfg))
        if (n->hdr.kind == EXPR_KIND_LOAD && n->expr.u.load_store.address_space == as && mid_test::var_name(n) == name)
            return true;
    return false;
}

// Runs the entry (after the pilots) and returns the fragment colour or position.
std::vector<float> outputs(lowered &l, const std::map<std::string, std::vector<float>> &in)
{
    lir_test::interpreter it(l.desc());
    for (const auto &kv : in) it.set_input(kv.first, kv.second);
    EXPECT_TRUE(it.run_pilot_shaders(l.tu())) << it.error();
    EXPECT_TRUE(it.run(l.entry())) << it.error();
    std::vector<float> r = it.output(l.desc()->kind == TARGET_VERTEX_SHADER ? "col" : "gl_FragColor");
    return r.empty() ? it.return_value() : r;
}

}  // namespace

TEST(PilotShaders, FragmentLookupAtAUniformCoordinateMovesIntoAPilot)
{
    const char *src = "precision highp float; uniform sampler2D t; uniform vec2 c; uniform float k; varying vec4 v;\n"
                      "void main() { gl_FragColor = texture2D(t, c * 2.0) * k + v; }";
    lowered l(src, stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    ASSERT_TRUE(run_pilot_pass(l));
    std::vector<symbol *> p = pilots(l);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(mid_test::name_of(p[0]), "__gl_vora_pilot_shader_0");
    EXPECT_TRUE(p[0]->opt.pilot.is_proactive_func);
    EXPECT_EQ(find(l.tu()->functions, "__gl_vora_pilot_shader_0"), p[0]);
    symbol *u = find(l.tu()->uniforms, "?__gl_vora_pilot_uniform_0");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->opt.pilot.proactive_uniform_num, 0);
    EXPECT_EQ(u->address_space, ADDRESS_SPACE_UNIFORM);
    EXPECT_EQ(_essl_get_type_size(u->type), 4u);

    // The lookup and the scaling run in the pilot; the shader reads the uniform
    // through a swizzle.
    control_flow_graph *pilot = p[0]->control_flow_graph;
    mid_test::check_graph(pilot);
    mid_test::check_graph(l.entry()->control_flow_graph);
    bool lookup = false;
    for (node *op : mid_test::cd_ops(pilot->entry_block)) lookup |= _essl_node_is_texture_operation(op);
    EXPECT_TRUE(lookup);
    EXPECT_TRUE(variables(pilot).count("k"));
    bool swizzled = false;
    for (node *n : all_nodes(l.entry()->control_flow_graph))
        if (n->hdr.kind == EXPR_KIND_UNARY && n->expr.operation == EXPR_OP_SWIZZLE &&
            n->hdr.children[0]->hdr.kind == EXPR_KIND_LOAD && mid_test::var_name(n) == "?__gl_vora_pilot_uniform_0")
            swizzled = true;
    EXPECT_TRUE(swizzled);
}

TEST(PilotShaders, VertexVaryingFromUniformsIsStoredByThePilot)
{
    const char *src = "uniform mat4 m; uniform vec4 p; attribute vec4 pos; varying vec4 col;\n"
                      "void main() { col = m * p * 2.0 + p * 3.0; gl_Position = pos; }";
    lowered l(src, stage::vertex, plain(true, stage::vertex));
    ASSERT_TRUE(l.ok()) << l.log();
    std::map<std::string, std::vector<float>> in = {
        {"m", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}, {"p", {0.5f, -1, 2, 0.25f}}};
    std::vector<float> before = outputs(l, in);
    ASSERT_TRUE(run_pilot_pass(l));
    ASSERT_EQ(pilots(l).size(), 1u);
    symbol *g = find(l.tu()->globals, "?__gl_vora_pilot_gp_res_0");
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->is_persistent_variable);
    EXPECT_EQ(g->qualifier.variable, (unsigned)VAR_QUAL_PERSISTENT);
    EXPECT_EQ(g->address_space, ADDRESS_SPACE_GLOBAL);
    EXPECT_EQ(g->opt.pilot.proactive_uniform_num, 0);
    control_flow_graph *pilot = pilots(l)[0]->control_flow_graph;
    mid_test::check_graph(pilot);
    std::vector<node *> ops = mid_test::cd_ops(pilot->entry_block);
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back()->hdr.kind, EXPR_KIND_STORE);
    EXPECT_EQ(mid_test::var_name(ops.back()), "?__gl_vora_pilot_gp_res_0");
    EXPECT_TRUE(reads(l.entry()->control_flow_graph, ADDRESS_SPACE_GLOBAL, "?__gl_vora_pilot_gp_res_0"));
    EXPECT_EQ(outputs(l, in), before);
}

// A pilot is made only for a calculation heavier than 5. Storing a uniform
// times constants into a varying weighs one per store, load and multiplication;
// abs() and swizzles weigh nothing.
TEST(PilotShaders, WeightFiveStaysWeightSixMoves)
{
    struct {
        const char *calc;
        unsigned pilots;
    } cases[] = {{"u * 2.0 * 3.0 * 4.0", 0u},
                 {"u * 2.0 * 3.0 * 4.0 * 5.0", 1u},
                 {"abs(u * 2.0 * 3.0 * 4.0)", 0u},
                 {"(w * 2.0 * 3.0 * 4.0).y", 0u},
                 {"(w * 2.0 * 3.0 * 4.0 * 5.0).y", 1u}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.calc);
        std::string src = std::string("uniform float u; uniform vec2 w; attribute vec4 pos; varying float f;\n"
                                      "void main() { f = ") +
                          c.calc + "; gl_Position = pos; }";
        lowered l(src, stage::vertex, plain(true, stage::vertex));
        ASSERT_TRUE(l.ok()) << l.log();
        ASSERT_TRUE(run_pilot_pass(l));
        EXPECT_EQ(pilots(l).size(), c.pilots);
        EXPECT_EQ(find(l.tu()->globals, "?__gl_vora_pilot_gp_res_0") != nullptr, c.pilots == 1);
    }
}

TEST(PilotShaders, OfFiveCandidatesTheFourHeaviestMoveHeaviestFirst)
{
    // Chains of 4 to 8 multiplications on five uniforms, each stored to a varying.
    std::string src = "uniform float u0, u1, u2, u3, u4; attribute vec4 pos; varying float f0, f1, f2, f3, f4;\n"
                      "void main() {\n";
    for (int i = 0; i < 5; ++i) {
        std::string calc = "u" + std::to_string(i);
        for (int k = 0; k < 4 + i; ++k) calc += " * " + std::to_string(k + 2) + ".0";
        src += "f" + std::to_string(i) + " = " + calc + ";\n";
    }
    src += "gl_Position = pos; }";
    lowered l(src, stage::vertex, plain(true, stage::vertex));
    ASSERT_TRUE(l.ok()) << l.log();
    std::map<std::string, std::vector<float>> in = {
        {"u0", {0.5f}}, {"u1", {-1.5f}}, {"u2", {2.0f}}, {"u3", {0.25f}}, {"u4", {3.0f}}};
    auto run_all = [&]() {
        lir_test::interpreter it(l.desc());
        for (const auto &kv : in) it.set_input(kv.first, kv.second);
        EXPECT_TRUE(it.run_pilot_shaders(l.tu())) << it.error();
        EXPECT_TRUE(it.run(l.entry())) << it.error();
        std::vector<float> out;
        for (int i = 0; i < 5; ++i) out.push_back(it.output("f" + std::to_string(i)).at(0));
        return out;
    };
    std::vector<float> before = run_all();
    ASSERT_TRUE(run_pilot_pass(l));
    std::vector<symbol *> p = pilots(l);
    ASSERT_EQ(p.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(mid_test::name_of(p[k]), "__gl_vora_pilot_shader_" + std::to_string(k));
        EXPECT_NE(find(l.tu()->globals, "?__gl_vora_pilot_gp_res_" + std::to_string(k)), nullptr);
        // Pilot k computes the chain on u(4 - k).
        EXPECT_TRUE(variables(p[k]->control_flow_graph).count("u" + std::to_string(4 - k)));
        mid_test::check_graph(p[k]->control_flow_graph);
    }
    EXPECT_EQ(find(l.tu()->globals, "?__gl_vora_pilot_gp_res_4"), nullptr);
    EXPECT_EQ(run_all(), before);
}

TEST(PilotShaders, ThreeComponentsArePaddedWithZero)
{
    lowered l("precision highp float; uniform sampler2D t; uniform vec2 c; uniform float k; varying vec3 v;\n"
              "void main() { gl_FragColor = vec4(v * (texture2D(t, c).xyz * k), 1.0); }",
              stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    ASSERT_TRUE(run_pilot_pass(l));
    ASSERT_EQ(pilots(l).size(), 1u);
    node *body = pilots(l)[0]->control_flow_graph->exit_block->source;
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->hdr.kind, EXPR_KIND_VECTOR_COMBINE);
    EXPECT_EQ(_essl_get_type_vec_size(body->hdr.type), 4u);
    const signed char want[4] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(body->expr.u.combiner.mask[i], want[i]);
    node *zero = body->hdr.children[1];
    ASSERT_EQ(zero->hdr.kind, EXPR_KIND_CONSTANT);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.desc()->scalar_to_float(zero->expr.u.value[i]), 0.0f);
    EXPECT_EQ(_essl_get_type_vec_size(body->hdr.children[0]->hdr.type), 3u);
}

TEST(PilotShaders, ShapesThatStayInTheShader)
{
    struct {
        const char *what;
        stage kind;
        std::string source;
    } cases[] = {
        {"flows into a join after its block", stage::fragment,
         "precision highp float; uniform sampler2D t; uniform vec2 c; uniform float k; varying float v;\n"
         "void main() { float x = 0.5; if (v > 0.0) x = texture2D(t, c).x * k; gl_FragColor = vec4(x * v); }"},
        {"vertex uniforms over the constant-register budget", stage::vertex,
         "uniform vec4 big[300]; uniform vec4 p; varying vec4 col; attribute vec4 pos;\n"
         "void main() { col = p * 2.0 * 3.0 * 4.0 * 5.0 + big[1]; gl_Position = pos; }"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        lowered l(c.source, c.kind, plain(true, c.kind));
        ASSERT_TRUE(l.ok()) << l.log();
        ASSERT_TRUE(run_pilot_pass(l));
        EXPECT_TRUE(pilots(l).empty());
    }
    // Within the budget the same vertex calculation moves.
    lowered within("uniform vec4 big[200]; uniform vec4 p; varying vec4 col; attribute vec4 pos;\n"
                   "void main() { col = p * 2.0 * 3.0 * 4.0 * 5.0 + big[1]; gl_Position = pos; }",
                   stage::vertex, plain(true, stage::vertex));
    ASSERT_TRUE(within.ok()) << within.log();
    ASSERT_TRUE(run_pilot_pass(within));
    EXPECT_EQ(pilots(within).size(), 1u);
}

// The scaled lookup moves, but the function's result stays the node that
// returns it and now reads the pilot's uniform.
TEST(PilotShaders, FunctionResultIsNotReplaced)
{
    lowered l("precision highp float; uniform sampler2D t; uniform vec2 c; uniform float k; varying float v;\n"
              "vec4 f() { return texture2D(t, c) * k; }\n"
              "void main() { gl_FragColor = f() * v; }",
              stage::fragment, plain(false));
    ASSERT_TRUE(l.ok()) << l.log();
    control_flow_graph *cfg = l.function("f")->control_flow_graph;
    node *result = cfg->exit_block->source;
    ASSERT_TRUE(run_pilot_pass(l));
    ASSERT_EQ(pilots(l).size(), 1u);
    EXPECT_EQ(cfg->exit_block->source, result);
    ASSERT_GE(result->hdr.n_children, 1u);
    EXPECT_EQ(mid_test::var_name(result->hdr.children[0]), "?__gl_vora_pilot_uniform_0");
    EXPECT_TRUE(variables(pilots(l)[0]->control_flow_graph).count("k"));
}

// Both operands of every step share the previous value: the search and the copy
// visit each node once instead of once per path.
TEST(PilotShaders, SharedOperandChainsStayLinear)
{
    std::string src = "precision highp float; uniform sampler2D t; uniform vec2 c; varying float v;\n"
                      "void main() { float x = texture2D(t, c).x;\n";
    for (int i = 0; i < 60; ++i) src += "x = (x + 1.0) * (x * 0.5);\n";
    src += "gl_FragColor = vec4(x * v); }";
    lowered l(src, stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    ASSERT_TRUE(run_pilot_pass(l));
    ASSERT_EQ(pilots(l).size(), 1u);
    mid_test::check_graph(pilots(l)[0]->control_flow_graph);
}

// A fragment pilot returns one vector: a matrix-valued calculation either moves
// column by column or stays, and the shader computes the same colour.
TEST(PilotShaders, FragmentMatrixCalculationKeepsTheColour)
{
    lowered l("precision highp float; uniform sampler2D t; uniform vec2 c; uniform float k; varying vec2 v;\n"
              "void main() { mat2 m = mat2(texture2D(t, c) + vec4(1.0, 2.0, 3.0, 4.0)) * k; "
              "gl_FragColor = vec4(m * v, 0.0, 1.0); }",
              stage::fragment, plain());
    ASSERT_TRUE(l.ok()) << l.log();
    std::map<std::string, std::vector<float>> in = {{"c", {0.5f, 0.5f}}, {"k", {2.0f}}, {"v", {0.25f, -1.0f}}};
    std::vector<float> before = outputs(l, in);
    ASSERT_TRUE(run_pilot_pass(l));
    for (symbol *p : pilots(l)) {
        mid_test::check_graph(p->control_flow_graph);
        node *result = p->control_flow_graph->exit_block->source;
        ASSERT_NE(result, nullptr);
        ASSERT_TRUE(_essl_type_has_vec_size(result->hdr.type));
        EXPECT_EQ(_essl_get_type_vec_size(result->hdr.type), 4u);
    }
    EXPECT_EQ(outputs(l, in), before);
}

// The pass's tables and walks take memory in proportion to the graph, and little
// of it: the record of a node's users also marks it walked, the tables reuse the
// arrays they outgrow, and the walks reuse the frames of the walks before them.
TEST(PilotShaders, TemporariesStaySmallOnLongCalculations)
{
    const int n = 256;
    const struct {
        const char *name, *decls, *init, *statement, *result;
        size_t budget;  // bytes a statement
    } cases[] = {
        // About 11.5 KB a statement; 24 KB with a separate set of walked nodes, the
        // outgrown arrays left in the pool and new frames for every walk.
        {"matrix", "uniform mat4 m; uniform mat4 u;\n", "mat4 x = u;", "x = x * m + mat4(1.0);",
         "gl_FragColor = x[0];", 14000},
        // Many roots, each judged with a walk of its own: about 1.3 KB; 2.6 KB before.
        {"discard conditions", "uniform float u;\n", "float x = u;", "if (x > u) discard; x += u;",
         "gl_FragColor = vec4(x);", 1600},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::string src = std::string("precision highp float; ") + k.decls + "void main() {\n" + k.init + "\n";
        for (int i = 0; i < n; ++i) src += std::string(k.statement) + "\n";
        src += std::string(k.result) + "\n}\n";
        lowered l(src, stage::fragment);
        ASSERT_TRUE(l.ok()) << l.log();
        essl::mempool_tracker *t = l.tracker();
        const size_t start = t->size_allocated;
        t->peak_allocated = start;
        ASSERT_TRUE(run_pilot_pass(l));
        const size_t bytes = t->peak_allocated - start;
        EXPECT_LE(bytes, k.budget * n) << bytes / n << " bytes a statement";
    }
}
