// The graph printer: node labels, and dot text that Graphviz accepts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "middle/middle.h"
#include "middle/middle_printer.h"
#include "middle/remove_dead_code.h"
#include "tests/support/essl/middle_support.h"

using namespace essl;
using mid_test::lowered;
using mid_test::stage;

namespace {

bool dot_available() { return std::system("command -v dot > /dev/null 2>&1") == 0; }

// Runs `dot -Tsvg` over the text: empty when it accepts it, else what dot
// printed. A failed run is tried once more, since dot can also fail for
// reasons of its own environment (its font set-up on a loaded machine); a
// text it cannot read fails both times.
std::string dot_rejects(const std::string &text, const std::string &tag)
{
    // Named per process: test programs of several build directories may run at once.
    const std::string base = ::testing::TempDir() + "essl_graph_" + std::to_string(getpid()) + "_" + tag;
    const std::string path = base + ".dot", log = base + ".log";
    {
        std::ofstream out(path);
        out << text;
    }
    std::string said;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string cmd = "dot -Tsvg " + path + " > /dev/null 2> " + log;
        const int status = std::system(cmd.c_str());
        if (status == 0) {
            said.clear();
            break;
        }
        std::ifstream in(log);
        said += "dot run " + std::to_string(attempt + 1) + " (status " + std::to_string(status) + "): " +
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) + "\n";
    }
    std::remove(path.c_str());
    std::remove(log.c_str());
    return said;
}

}  // namespace

TEST(GraphPrinter, NodeLabels)
{
    lowered l("uniform vec4 a;\nvoid main() { gl_Position = a; }", stage::vertex);
    ASSERT_TRUE(l.ok());
    mempool *pool = l.pool();
    node *sw = _essl_new_unary_expression(pool, EXPR_OP_SWIZZLE, nullptr);
    ASSERT_NE(sw, nullptr);
    sw->expr.u.swizzle = _essl_create_undef_swizzle();
    EXPECT_STREQ(_essl_label_for_node(pool, nullptr, sw), ".");
    sw->expr.u.swizzle.indices[0] = 0;
    sw->expr.u.swizzle.indices[1] = 1;
    EXPECT_STREQ(_essl_label_for_node(pool, nullptr, sw), ".xy");
    node *cmb = _essl_new_vector_combine_expression(pool, 2);
    ASSERT_NE(cmb, nullptr);
    cmb->expr.u.combiner = _essl_create_undef_combiner();
    cmb->expr.u.combiner.mask[1] = 1;
    cmb->expr.u.combiner.mask[0] = 0;
    EXPECT_STREQ(_essl_label_for_node(pool, nullptr, cmb), "combine 01-1-1");
    node *c = _essl_new_constant_expression(pool, 2);
    ASSERT_NE(c, nullptr);
    c->hdr.type = _essl_get_type(l.ts(), TYPE_FLOAT, 2);
    // A constant's values are stored behind its node.
    auto *values = c->expr.u.value;
    values[0] = l.desc()->float_to_scalar(1.5f);
    values[1] = l.desc()->float_to_scalar(2.0f);
    EXPECT_STREQ(_essl_label_for_node(pool, l.desc(), c), "1.500000, 2.000000");
    EXPECT_STREQ(_essl_label_for_node(pool, nullptr, c), "(3fc00000), (40000000)");
    node *cons = _essl_new_builtin_constructor_expression(pool, 0);
    ASSERT_NE(cons, nullptr);
    EXPECT_STREQ(_essl_label_for_node(pool, nullptr, cons), "<null type>");
}

// Every graph the printer writes goes through Graphviz; fallback labels such as
// "<null type>" are escaped inside the HTML-like labels.
TEST(GraphPrinter, GraphvizAcceptsTheGraphs)
{
    if (!dot_available()) GTEST_SKIP() << "dot is not installed";
    const char *shaders[] = {
        "precision highp float; uniform vec4 a; uniform float s; uniform sampler2D t;\n"
        "float f(float x) { return x < 0.0 ? -x : x; }\n"
        "void main() { vec4 v = a; for (int i = 0; i < 3; i++) { v.x += f(s); } if (v.y > 0.0) discard;\n"
        "gl_FragColor = texture2D(t, v.xy) + vec4(bvec2(true, false), 1.0, 2.0); }",
        "uniform vec4 a; uniform mat3 m;\nvoid main() { vec3 r = m * a.xyz; int k = int(a.w);\n"
        "float arr[3]; arr[0] = r.x; arr[1] = r.y; arr[2] = r.z; gl_Position = vec4(arr[k], r.yz, 1.0); }",
    };
    int tag = 0;
    for (const char *src : shaders) {
        for (bool inl : {false, true}) {
            SCOPED_TRACE(src);
            mid_test::lower_options o;
            o.inline_functions = inl;
            stage kind = src[0] == 'p' ? stage::fragment : stage::vertex;
            lowered l(src, kind, o);
            ASSERT_TRUE(l.ok()) << l.log();
            const char *raw = _essl_debug_translation_unit_to_dot_buf(l.pool(), l.desc(), l.tu(), ESSL_FALSE);
            ASSERT_NE(raw, nullptr);
            EXPECT_EQ("", dot_rejects(raw, std::to_string(tag++))) << raw;
            ASSERT_TRUE(_essl_middle_transform(l.pool(), l.err(), l.ts(), l.desc(), l.options(), l.tu()));
            const char *done = _essl_debug_translation_unit_to_dot_buf(l.pool(), nullptr, l.tu(), ESSL_TRUE);
            ASSERT_NE(done, nullptr);
            EXPECT_EQ("", dot_rejects(done, std::to_string(tag++))) << done;
        }
    }
    // Constructors without a type print the fallback "<null type>" in their label.
    lowered l("uniform vec4 a;\nvoid main() { gl_Position = vec4(a.xy, a.zw); }", stage::vertex);
    ASSERT_TRUE(l.ok());
    bool changed = false;
    node *untyped = _essl_new_builtin_constructor_expression(l.pool(), 0);
    ASSERT_NE(untyped, nullptr);
    control_flow_graph *cfg = l.function("main")->control_flow_graph;
    for (basic_block *b : mid_test::blocks(cfg))
        for (node *op : mid_test::cd_ops(b))
            if (!changed && op->hdr.kind == EXPR_KIND_STORE) {
                op->hdr.children[1] = untyped;
                changed = true;
            }
    for (basic_block *b : mid_test::blocks(cfg))
        if (!changed && b->source != nullptr) {
            b->source = untyped;
            changed = true;
        }
    ASSERT_TRUE(changed);
    std::string text = _essl_debug_translation_unit_to_dot_buf(l.pool(), nullptr, l.tu(), ESSL_FALSE);
    EXPECT_NE(text.find("&lt;null type&gt;"), std::string::npos);
    EXPECT_EQ("", dot_rejects(text, "fallback")) << text;
}
